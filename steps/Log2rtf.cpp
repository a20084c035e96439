// Text reports as RTF documents that look like printed forms: the text is cut
// into pages by counting rows of 67 characters (44 rows on the first page,
// 49 on the others) and each page is wrapped into the frame of the page
// templates beside the program.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

namespace {

constexpr int ROW_CHARS = 67;
constexpr int FIRST_PAGE_ROWS = 44;
constexpr int PAGE_ROWS = 49;

// In reading order; the page end serves page 1 and every later page.
const char* const TemplateNames[RTF_TEMPLATE_COUNT] = {
    "FormatPage1Start.rtfpart", "FormatPageEnd.rtfpart", "FormatPageStart.rtfpart",
    "FormatPageEnd.rtfpart", "FormatEnd.rtfpart"};

std::string Templates[RTF_TEMPLATE_COUNT];
// The information group of template 1: [InfoBegin, InfoEnd), InfoBegin -1 when none.
long InfoBegin = -1, InfoEnd = -1;

void FindInfoGroup() {
    InfoBegin = InfoEnd = -1;
    const std::string& t = Templates[0];
    size_t at = t.find("{\\info");
    if (at == std::string::npos) return;
    int depth = 1;
    size_t i = at + 1;
    for (; i < t.size() && depth > 0; ++i) {
        if (t[i] == '{') ++depth;
        else if (t[i] == '}') --depth;
    }
    if (depth != 0) return;
    InfoBegin = static_cast<long>(at);
    InfoEnd = static_cast<long>(i);
}

void AppendInfoLine(std::string& out, const char* head, const char* text) {
    out += head;
    AppendRtfEscaped(out, text ? text : "", text ? std::strlen(text) : 0);
    out += "}\n";
}

void AppendTime(std::string& out, const char* head, const SysDateTime& t) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s\\yr%d\\mo%d\\dy%d\\hr%d\\min%d}\n", head, t.year,
                  t.month, t.day, t.hour, t.minute);
    out += buffer;
}

// The beginning of the document and of page 1, with the document's own
// information group in place of the template's.
std::string FirstPageStart(const RtfDocInfo& info) {
    const std::string& t = Templates[0];
    if (InfoBegin < 0) return t;
    std::string out = t.substr(0, static_cast<size_t>(InfoBegin));
    out += "{\\info\n";
    AppendInfoLine(out, "{\\title ", info.title);
    AppendInfoLine(out, "{\\subject ", info.subject);
    AppendInfoLine(out, "{\\author ", info.author);
    AppendInfoLine(out, "{\\operator ", info.author);
    AppendTime(out, "{\\creatim", info.created);
    AppendTime(out, "{\\revtim", info.revised);
    AppendInfoLine(out, "{\\*\\company ", info.company);
    out += "}\n";
    out += t.substr(static_cast<size_t>(InfoEnd));
    return out;
}

// A text that is one character repeated: a rule line, not worth a row.
bool IsRuleLine(const char* line, size_t n) {
    if (n == 0) return false;
    for (size_t i = 1; i < n; ++i)
        if (line[i] != line[0]) return false;
    return true;
}

struct Writer {
    RtfSink sink;
    void* context;
    bool ok = true;
    void Put(const char* bytes, size_t n) {
        if (ok && n) ok = sink(context, bytes, n);
    }
    void Put(const std::string& s) { Put(s.data(), s.size()); }
};

// The escaped body of one output line, with its "\f2 " and "\par". A piece
// of a line cut to a page breaks after every row of characters, so that no
// word wrap can make it take more rows than the page has.
void PutLine(Writer& w, std::string& buffer, const char* line, size_t n, bool hardRows = false) {
    buffer.assign("\\f2 ");
    if (!hardRows) {
        AppendRtfEscaped(buffer, line, n);
    } else {
        for (size_t at = 0; at < n; at += ROW_CHARS) {
            if (at) buffer += "\\line ";
            AppendRtfEscaped(buffer, line + at, std::min<size_t>(ROW_CHARS, n - at));
        }
    }
    buffer += "\\par\n";
    w.Put(buffer);
}

bool FileSink(void* context, const char* bytes, size_t n) {
    FILE* f = static_cast<FILE*>(context);
    return std::fwrite(bytes, 1, n, f) == n && !std::ferror(f);
}

void SetMessage(char* message, const char* text) {
    if (message) std::snprintf(message, RTF_MESSAGE_SIZE, "%s", text);
}

}  // namespace

void AppendRtfEscaped(std::string& out, const char* text, size_t n) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x80 || c < 0x20) {
            // Windows-1251 bytes and control characters: the document stays 7-bit.
            out += "\\'";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

int LoadRtfTemplatesFrom(const char* folder) {
    RtfTemplatesState = -1;
    for (int i = 0; i < RTF_TEMPLATE_COUNT; ++i) {
        char path[MAX_PATHNAME_LEN + MAX_FILENAME_LEN];
        std::snprintf(path, sizeof path, "%s/%s", folder ? folder : ".", TemplateNames[i]);
        std::string text;
        try {
            if (SysReadWholeFile(path, &text, 1) != 0) return -1;
        } catch (const std::bad_alloc&) {
            return -1;
        }
        if (text.empty()) return -1;
        Templates[i].swap(text);
    }
    FindInfoGroup();
    RtfTemplatesState = 1;
    return 1;
}

// From the program's folder, whatever the current folder is.
int LoadRtfTemplates() {
    char folder[MAX_PATHNAME_LEN];
    if (GetProjectDir(folder) != 0) {
        RtfTemplatesState = -1;
        return -1;
    }
    return LoadRtfTemplatesFrom(folder);
}

int ConvertTextToRtf(const char* text, size_t length, const RtfDocInfo& info, RtfSink sink,
                     void* context, int* pagesOut, int* rowsOut) {
    if (RtfTemplatesState <= 0) return -10;
    Writer w{sink, context};
    std::string line;
    const char* end = text + length;
    // The text ends at its first terminator, as a C text does.
    if (const void* nul = std::memchr(text, 0, length)) end = static_cast<const char*>(nul);
    const char* p = text;
    int pages = 0, total = 0;
    bool continuing = false;  // the rest of a line cut at the end of the last page
    try {
        // An empty text still makes a whole document of one empty page.
        do {
            const bool first = pages == 0;
            const int limit = first ? FIRST_PAGE_ROWS : PAGE_ROWS;
            w.Put(first ? FirstPageStart(info) : Templates[2]);
            int rows = 0;
            while (p < end && rows < limit && w.ok) {
                const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
                const char* lineEnd = eol ? eol : end;
                size_t n = static_cast<size_t>(lineEnd - p);
                if (rows == 0 && !continuing && IsRuleLine(p, n)) {
                    p = eol ? eol + 1 : end;
                    continue;
                }
                int wraps = static_cast<int>(n / ROW_CHARS);
                if (rows + wraps >= limit) {
                    if (rows > 0) break;  // given back: it begins the next page
                    // Longer than a whole page: the page takes what it holds,
                    // the rest goes on at the top of the next page.
                    size_t piece = static_cast<size_t>(limit) * ROW_CHARS - 1;
                    PutLine(w, line, p, piece, true);
                    rows = limit;
                    p += piece;
                    continuing = true;
                    break;
                }
                PutLine(w, line, p, n, continuing);
                continuing = false;
                rows += 1 + wraps;
                p = eol ? eol + 1 : end;
            }
            w.Put(first ? Templates[1] : Templates[3]);
            total += rows;
            ++pages;
        } while (p < end && w.ok);
        w.Put(Templates[4]);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    if (pagesOut) *pagesOut = pages;
    if (rowsOut) *rowsOut = total;
    return w.ok ? 0 : -2;
}

// The RTF path: the extension replaced by ".rtf", or ".rtf" appended; a dot
// in a folder name is no extension.
std::string RtfPathOf(const char* textPath, bool* isRtf) {
    std::string path(textPath);
    size_t nameAt = path.find_last_of(":\\/");
    nameAt = nameAt == std::string::npos ? 0 : nameAt + 1;
    size_t dot = path.rfind('.');
    *isRtf = false;
    if (dot != std::string::npos && dot >= nameAt) {
        *isRtf = strcasecmp(path.c_str() + dot, ".rtf") == 0;
        path.erase(dot);
    }
    return path + ".rtf";
}

int ConvertLogToRtf(const char* textPath, const char* company, const char* subject,
                    const char* title, const char* author, char* message) {
    if (RtfTemplatesState == 0) LoadRtfTemplates();
    if (RtfTemplatesState < 0) {
        SetMessage(message, "Ошибка конфигурации конвертера в формат RTF");
        return -10;
    }
    long size = 0;
    if (!textPath || GetFileSize(textPath, &size) != 0 || size < 0) {
        SetMessage(message, "Ошибка чтения файла");
        return -1;
    }
    RtfDocInfo info{company, subject, title, author, {}, {}};
    int64_t written = 0;
    GetFileWriteTime(textPath, &written, &info.created, nullptr);
    GetLocalDateTime(&info.revised);
    std::string text;
    try {
        if (SysReadWholeFile(textPath, &text, 1) != 0 || text.empty() || text[0] == '\0') {
            SetMessage(message, "Ошибка чтения файла");
            return -1;
        }
    } catch (const std::bad_alloc&) {
        SetMessage(message, "Недостаточно памяти для выполнения операции");
        return -3;
    }
    bool isRtf = false;
    std::string rtfPath = RtfPathOf(textPath, &isRtf);
    if (isRtf) {
        SetMessage(message, "Файл уже формата RTF");
        return -4;
    }
    // The whole document goes into a new file that replaces the old one only
    // once every byte of it is written: a full disk leaves no broken report.
    SysReplacement rep;
    if (SysBeginReplacement(rtfPath.c_str(), 1, &rep) != 0) {
        SetMessage(message, "Ошибка записи файла");
        return -2;
    }
    int pages = 0, rows = 0;
    int result = ConvertTextToRtf(text.data(), text.size(), info, FileSink, rep.stream, &pages, &rows);
    if (result != 0) {
        SysAbandonReplacement(&rep);
        SetMessage(message, result == -3 ? "Недостаточно памяти для выполнения операции"
                                         : "Ошибка записи файла");
        return result;
    }
    if (SysCommitReplacement(&rep) != 0) {
        SetMessage(message, "Ошибка записи файла");
        return -2;
    }
    SetFileAttrs(rtfPath.c_str(), 1, -1, -1, -1);
    if (message)
        std::snprintf(message, RTF_MESSAGE_SIZE, "Страниц = %d\nСтрок = %d\n", pages, rows);
    return 0;
}
