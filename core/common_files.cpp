// Paths, the protocol path of a test program, whole-file reading and file
// deletion with the operator told why.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/bounds.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A null path becomes the empty string, which MakeProtocolPath reads as a root that is not set.
std::string Normalized(const char* path) {
    std::string s = path ? path : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// ASCII letters compared without case; separators of either kind alike.
bool StartsWithFolder(const std::string& path, const std::string& root) {
    // An empty root matches nothing, so an unset setting can't claim a program. Both arguments
    // come here through Normalized, which is why separators need no folding below. Letters outside
    // a to z, Cyrillic included, must match byte for byte.
    if (root.empty() || path.size() < root.size()) return false;
    for (size_t i = 0; i < root.size(); ++i) {
        char a = path[i], b = root[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

// The caller's buffer must hold MAX_PATHNAME_LEN bytes. A longer text is cut to fit and still gets
// its terminator.
void CopyOut(char* out, const std::string& text) {
    std::snprintf(out, MAX_PATHNAME_LEN, "%s", text.c_str());
}

}  // namespace

// Returns a pointer into the caller's text, not a copy, so it lives as long as the path does. The
// scan starts at the second character: "/a" comes back whole, "/a/b" gives "b", and "a/" gives the
// empty string at its end.
const char* PathFileName(const char* path) {
    const char* name = path;
    for (const char* p = path + (*path ? 1 : 0); *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    return name;
}

char* PathFileName(char* path) { return const_cast<char*>(PathFileName(static_cast<const char*>(path))); }

// Works in place, since swapping one separator for another keeps the length. The result is 1 for a
// path that stands by itself and 0 for a relative one: "a\b" becomes "a/b" and gives 0, "D:\a"
// becomes "D:/a" and gives 1.
int NormalizePath(char* path) {
    for (char* p = path; *p; ++p)
        if (*p == '\\') *p = '/';
    // A drive, a network prefix or a root folder.
    return std::strchr(path, ':') || std::strstr(path, "//") || path[0] == '/' ? 1 : 0;
}

// The result lives in the shared ScratchText, so the next use of that buffer overwrites it. Copy
// it out before calling anything that may use it too, as ReadWholeFile does. A path longer than
// the buffer is cut.
char* NormalizePathCopy(const char* path) {
    std::snprintf(ScratchText, sizeof ScratchText, "%s", path);
    NormalizePath(ScratchText);
    return ScratchText;
}

// The extension comes without its dot, and out must hold MAX_PATHNAME_LEN bytes. With roots D:/ok
// and D:/log, the program d:\ok\a\t.prg and the extension "txt" give D:/log/a/t.txt. Outside the
// first root the name alone goes under LOG_FILES_XROOT, and if that is empty the protocol lands
// beside the program.
char* MakeProtocolPath(const char* programPath, char* out, const char* extension) {
    // A program not saved yet has no name to derive from, so its protocols share one fixed name in
    // the user's folder.
    if (!programPath || !*programPath) {
        std::snprintf(out, MAX_PATHNAME_LEN, "%s/_временный_.%s", UserDocsDir(), extension);
        return out;
    }
    std::string program = Normalized(programPath);
    std::string okRoot = Normalized(OK_FILES_ROOT);
    std::string logRoot = Normalized(LOG_FILES_ROOT);
    std::string xRoot = Normalized(LOG_FILES_XROOT);
    std::string path;
    if (!okRoot.empty() && !logRoot.empty() && StartsWithFolder(program, okRoot))
        path = logRoot + program.substr(okRoot.size());
    else if (!xRoot.empty())
        path = xRoot + "/" + PathFileName(program.c_str());
    else
        path = program;

    // The name's start tells a dot in the name from one in a folder. In D:/v1.2/test the name
    // starts at 8 and the last dot is at 5, so a dot is appended instead of the path being cut
    // inside the folder. The edits below touch nothing before nameAt, so it still marks the
    // folder's end afterwards.
    size_t nameAt = path.size() - std::strlen(PathFileName(path.c_str()));
    size_t dot = path.rfind('.');
    // A name without a dot gets the extension added, so the protocol never
    // takes the program's own path.
    if (dot == std::string::npos || dot < nameAt) path += ".";
    else path.erase(dot + 1);
    path += extension;
    CopyOut(out, path);

    std::string folder = path.substr(0, nameAt);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The folder is made now, so that whoever opens the protocol next finds it there. A bare file
    // name leaves the folder empty and makes nothing.
    if (!folder.empty()) MakePath(folder.c_str());
    return out;
}

// Any failure comes back as -1, so callers can tell it from an empty file, which gives 0.
long QueryFileSize(const char* path) {
    long size = -1;
    if (GetFileSize(path, &size) != 0) return -1;
    return size;
}

// The size is asked for first, and a failure there skips the open, so both failures end in the
// same message and a null result. On success the caller has to close the stream.
FILE* OpenTextFileRead(const char* path, long* size) {
    FILE* f = nullptr;
    if (GetFileSize(path, size) == 0) f = SysFopen(path, "rt");
    if (!f) MsgBoxError("Ошибка открытия файла:\n   %s", path);
    return f;
}

// Takes over oldBuffer: it is resized into the result or freed on failure, so the caller must
// replace its pointer with the returned one, null included. A leading '@' means a file in the
// user's documents folder. The result is a zero-terminated Windows-1251 text with LF line ends.
char* ReadWholeFile(char* oldBuffer, const char* name) {
    const char* shownName = name[0] == '@' ? name + 1 : name;
    char path[MAX_PATHNAME_LEN];
    if (name[0] == '@') std::snprintf(path, sizeof path, "%s/%s", UserDocsDir(), name + 1);
    else std::snprintf(path, sizeof path, "%s", NormalizePathCopy(name));

    auto refuse = [&](const std::string& why) -> char* {
        ShowStatusError("%s", why.c_str());
        MsgBoxError("%s", why.c_str());
        MemFree(oldBuffer);
        return nullptr;
    };
    std::string bytes;
    const int r = SysReadRegularFile(path, &bytes, TEXT_FILE_SIZE_MAX);
    if (r == FILE_ERR_NOT_FOUND || r == FILE_ERR_INVALID_PATH) {
        ShowStatusError("%s не найден!", path);
        MsgBoxError("%s\nне найден!", path);
        MemFree(oldBuffer);
        return nullptr;
    }
    // Access denied gets the detailed text only if the file can be seen to exist; otherwise it
    // falls through to the general read error below.
    if (r == FILE_ERR_NO_MEMORY || r == FILE_ERR_IS_FOLDER || (r == FILE_ERR_ACCESS_DENIED && FileExists(path, nullptr)))
        return refuse(FileRefusalText(path, r, TEXT_FILE_SIZE_MAX));
    // An empty file is refused here like a failed read. ReadDecodedTextFile has no such check.
    if (r != 0 || bytes.empty()) {
        ShowStatusError("%s - ошибка чтения!", shownName);
        MsgBoxError("%s\nошибка чтения!", shownName);
        MemFree(oldBuffer);
        return nullptr;
    }
    std::string text;
    cp1251::FileText info;
    if (!cp1251::DecodeFileText(bytes, &text, &info))
        return refuse(std::string("Файл ") + path +
                      " записан в кодировке UTF-16 без метки порядка байтов и не прочитан: сохраните его в UTF-8, "
                      "в UTF-16 с меткой или в Windows-1251.");
    // Text mode: CR LF as LF.
    size_t out = 0;
    // Compacts in place: out never passes i, so no unread byte is overwritten. "a\r\nb" shrinks
    // from 4 bytes to 3, while a CR without an LF after it, or at the very end, is kept.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[out++] = text[i];
    text.resize(out);
    char* buffer = static_cast<char*>(oldBuffer ? MemRealloc(MEM_HERE, oldBuffer, text.size() + 1)
                                                : MemAlloc(MEM_HERE, text.size() + 1));
    if (!buffer) {
        // A failed resize leaves the old block valid, so it has to be freed here to keep the
        // promise that a null result leaves nothing to release.
        MemFree(oldBuffer);
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (info.form != cp1251::FileText::kCp1251)
        LogMsg(LOG_ERROR, "Файл %s записан в кодировке %s: прочитан с переводом в Windows-1251\n", shownName,
               info.form == cp1251::FileText::kUtf8 ? "UTF-8" : "UTF-16");
    const std::string notes = cp1251::FileTextNotes(info);
    if (!notes.empty()) {
        // The first line in the status line (which logs it while working
        // with hardware), every line in the log.
        const size_t first = notes.find('\n') + 1;
        // With no line feed in the notes, find gives npos and adding one wraps first to 0. Then
        // first - 1 is npos again and the whole text is shown.
        ShowStatusError("%s: %s", shownName, notes.substr(0, first - 1).c_str());
        // Without hardware the status line does not log, so the log gets all the notes; otherwise
        // it gets what follows the first line, which would else appear twice.
        const std::string rest = WithoutHardware ? notes : notes.substr(first);
        if (!rest.empty()) LogMsg(LOG_ERROR, "%s: %s", shownName, rest.c_str());
    }
    return buffer;
}

// The quiet counterpart of ReadWholeFile: no message boxes, the reason goes to why and remarks on
// the decoding go to notes, and either may be null. The result is 0 or a file error code, with
// undecodable UTF-16 reported as FILE_ERR_IO.
int ReadDecodedTextFile(const char* path, size_t bound, std::string* text, std::string* why, std::string* notes) {
    text->clear();
    if (notes) notes->clear();
    std::string bytes;
    if (const int r = SysReadRegularFile(path, &bytes, bound)) {
        if (why) *why = FileRefusalText(path, r, bound);
        return r;
    }
    cp1251::FileText info;
    if (!cp1251::DecodeFileText(bytes, text, &info)) {
        if (why)
            *why = std::string("Файл ") + path +
                   " записан в кодировке UTF-16 без метки порядка байтов и не прочитан: сохраните его в UTF-8, "
                   "в UTF-16 с меткой или в Windows-1251.";
        return FILE_ERR_IO;
    }
    size_t out = 0;
    for (size_t i = 0; i < text->size(); ++i)
        if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) (*text)[out++] = (*text)[i];
    text->resize(out);
    if (notes) *notes = cp1251::FileTextNotes(info);
    return 0;
}

// Returns 0 once the file is gone and a nonzero code after telling the operator why not, so
// callers need no message of their own.
int DeleteFileMsg(const char* path, int readOnlyAllowed) {
    long size = 0;
    if (!FileExists(path, &size)) {
        MsgBoxError("Файл\n%s\nне найден", path);
        return -1;
    }
    // FileExists reports a folder by a size of -1.
    if (size == -1) {
        MsgBoxError("Ошибка удаления файла\n%sЭто папка, а не файл", path);
        return -1;
    }
    int readOnly = 0, system = 0, hidden = 0, archive = 0;
    if (GetFileAttrs(path, &readOnly, &system, &hidden, &archive) == 0 && readOnly) {
        if (!readOnlyAllowed) {
            MsgBoxError("Ошибка удаления файла\n%s\nФайл имеет атрибут \"Только для чтения\"", path);
            return -1;
        }
        // A read-only file can refuse deletion, so the attribute is cleared first; the other three
        // are passed as -1 to stay as they are. Whether it helped shows in the result of
        // DeleteFile.
        SetFileAttrs(path, 0, -1, -1, -1);
    }
    int code = DeleteFile(path);
    switch (code) {
    case FILE_OK:
        return 0;
    // The file can still vanish between the check above and the deletion, so this case gets the
    // same answer as the early one.
    case FILE_ERR_NOT_FOUND:
        MsgBoxError("Файл\n%s\nне найден", path);
        return -1;
    case FILE_ERR_IS_FOLDER:
        MsgBoxError("Ошибка удаления файла\n%sЭто папка, а не файл", path);
        return code;
    case FILE_ERR_ACCESS_DENIED:
        MsgBoxError("Ошибка удаления файла\n%s\nНедостаточно прав для удаления файла", path);
        return code;
    case FILE_ERR_INVALID_PATH:
        MsgBoxError("Ошибка удаления файла\n%s\nПуть или имя файла некорректны", path);
        return code;
    case FILE_ERR_NO_MEMORY:
        MsgBoxError("Ошибка удаления файла\n%s\nНедостаточно памяти", path);
        return code;
    default:
        MsgBoxError("Ошибка удаления файла\n%s", path);
        // Keeps the result negative for unlisted codes: -9 stays -9, while 5 becomes -1.
        return code < 0 ? code : -1;
    }
}

// Tab stops are every 4 columns. A text with tabs must be a MemAlloc block, as it is freed once
// the new one is filled. Without tabs, or without memory, the same pointer comes back unchanged,
// so the caller just keeps whatever is returned.
char* ExpandTabs(char* text) {
    size_t length = 0, tabs = 0;
    for (const char* p = text; *p; ++p, ++length)
        if (*p == '\t') ++tabs;
    if (tabs == 0) return text;
    // A tab grows to 4 blanks at most, so this is an upper bound: "ab\tc" reserves 4 + 4 + 1 = 9
    // bytes and uses 6.
    char* out = static_cast<char*>(MemAlloc(MEM_HERE, length + 4 * tabs + 1));
    if (!out) return text;
    size_t at = 0;
    int column = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '\t') {
            // At least one blank is written even on a tab stop: from column 2 a tab gives two
            // blanks, from column 4 it gives four.
            do {
                out[at++] = ' ';
                ++column;
            } while (column % 4 != 0);
        } else {
            out[at++] = *p;
            column = *p == '\n' ? 0 : column + 1;
        }
    }
    out[at] = '\0';
    MemFree(text);
    return out;
}

// The text sits in a static string that the next call replaces, so use or copy it at once. A cause
// not listed gives an empty text, never null.
const char* FileWriteErrorCause(const char* path) {
    static std::string text;
    const FileErrorCause cause = SysLastFileErrorCause(path);
    std::string folder = path ? path : "";
    const size_t slash = folder.find_last_of("/\\");
    // "D:/x/a.txt" gives "D:/x" and a bare name gives ".". For "/a.txt" the slash is at 0, and one
    // character is kept so that the root doesn't become an empty name.
    folder = slash == std::string::npos ? "." : folder.substr(0, slash ? slash : 1);
    const char* what = nullptr;
    switch (cause) {
        case FILE_CAUSE_NO_FOLDER: what = "Папка не найдена: "; break;
        case FILE_CAUSE_READ_ONLY_FOLDER: what = "Папка только для чтения: "; break;
        case FILE_CAUSE_NO_PERMISSION: what = "Нет прав на запись в папку: "; break;
        case FILE_CAUSE_READ_ONLY_DISK: what = "Диск только для чтения: "; break;
        case FILE_CAUSE_DISK_FULL: what = "Недостаточно места на диске: "; break;
        default: break;
    }
    text = what ? what + folder : std::string();
    return text.c_str();
}
