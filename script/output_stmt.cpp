// The "Файл" and "DOCX" statements: a text file of the script's choosing,
// and a DOCX document made from a template, filled and closed, with the
// mark where the run protocol goes at the end of the run.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/zip/zip.h"
#include "script/translate.h"

FILE* ScriptOutFile = nullptr;
char ScriptOutFileName[SCRIPT_OUT_NAME_MAX + 1] = "";
char DocxDocPath[DOCX_PATH_MAX + 1] = "";
char DocxProtocolMark[DOCX_MARK_MAX + 1] = "";

void ForgetDocxDocument() {
    DocxDocPath[0] = '\0';
    DocxProtocolMark[0] = '\0';
}

// What marks a DOCX document this program made from a template (the zip
// comment, outside every part): only such a file is written over.
const char DocxOwnMarker[] = "QRX6483 DOCX protocol";

namespace {

using Formatter = ValueFormatter;

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

const char* SkipSpaces(const char* p) {
    while (IsBlank(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The word at p (up to a blank, a control character or a quote).
const char* ReadWord(const char* p, std::string* word) {
    p = SkipSpaces(p);
    const char* start = p;
    while (static_cast<unsigned char>(*p) > ' ' && !IsQuoteChar(static_cast<unsigned char>(*p))) ++p;
    word->assign(start, static_cast<size_t>(p - start));
    return p;
}

// The quoted name at p (blanks before it skipped) into name; the position
// after the closing quote, or NULL when no quote opens it. closed tells
// whether the closing quote was there; an overlong name gives length above
// the limit.
const char* ReadQuotedName(const char* p, std::string* name, bool* closed) {
    p = SkipSpaces(p);
    if (!IsQuoteChar(static_cast<unsigned char>(*p))) return nullptr;
    static char buffer[4097];
    int length = 0;
    const char* end = CopyQuotedText(p + 1, buffer, 4096, &length);
    name->assign(buffer, static_cast<size_t>(length));
    // CopyQuotedText stops copying at its limit, not reading: a name that
    // filled the buffer is taken as too long.
    if (length >= 4096) name->append(1, '?');
    *closed = *end != '\0' && IsQuoteChar(static_cast<unsigned char>(*end));
    return *closed ? end + 1 : end;
}

// The path of a file a statement names: a relative name lies beside the
// test program, as the description files it names are found; an absolute
// one, or any name while the program has no file yet, stands as it is.
std::string BesideProgram(const std::string& name) {
    std::string path = name;
    if (!NormalizePath(path.data()) && Program.folder[0]) {
        std::string folder = Program.folder;
        NormalizePath(folder.data());
        if (folder.back() != '/') folder += '/';
        path = folder + path;
    }
    return path;
}

// The expanded message text at *p, with the doubled percent signs of the
// expansion single again (the text is written, never used as a format).
int ExpandPlain(int modeIndex, Formatter formatter, const char** p, std::string* out) {
    if (ExpandMessageText(modeIndex, formatter, p, nullptr) != 0) return -1;
    *out = UndoublePercent(SharedTextBuffer);
    return 0;
}

}  // namespace

void CloseScriptFile() {
    if (ScriptOutFile) std::fclose(ScriptOutFile);
    ScriptOutFile = nullptr;
    ScriptOutFileName[0] = '\0';
}

int ExecFileStatement(int checkOnly, const char** position, int modeIndex, const char* (*formatter)(double)) {
    std::string word;
    const char* p = ReadWord(*position, &word);
    const int which = MatchKeyword(word.c_str(), "Создать", "Открыть", "Печать", nullptr);
    if (which == 1 || which == 2) {
        std::string name;
        bool closed = false;
        const char* after = ReadQuotedName(p, &name, &closed);
        if (!after) {
            *position = p;
            ShowStatusError("%s", "Ожидается имя файла в кавычках!");
            return -1;
        }
        if (name.size() > SCRIPT_OUT_NAME_MAX) {
            *position = p;
            ShowStatusError("Слишком длинное имя файла (более %d символов)!", SCRIPT_OUT_NAME_MAX);
            return -1;
        }
        CloseScriptFile();
        std::snprintf(ScriptOutFileName, sizeof ScriptOutFileName, "%s", name.c_str());
        *position = after;
        // A check only reads the statement: the file stays as it is.
        if (checkOnly) return 1;
        const std::string path = BesideProgram(ScriptOutFileName);
        ScriptOutFile = SysFopen(path.c_str(), which == 1 ? "w" : "a");
        if (!ScriptOutFile) {
            ShowStatusError("Ошибка %s файла \"%s\" !", which == 1 ? "создания" : "открытия", path.c_str());
            return -1;
        }
        return 1;
    }
    if (which == 3) {
        if (!checkOnly && !ScriptOutFile) {
            *position = p;
            ShowStatusError("%s", "Файл не открыт!");
            return -1;
        }
        std::string text;
        if (ExpandPlain(modeIndex, formatter, &p, &text) != 0) {
            *position = p;
            ShowStatusError("%s", "Нет закрывающих кавычек!");
            return -1;
        }
        *position = p;
        if (!checkOnly) {
            text += '\n';
            std::fwrite(text.data(), 1, text.size(), ScriptOutFile);
            std::fflush(ScriptOutFile);
        }
        return 1;
    }
    *position = p;
    ShowStatusError("%s", "Ожидается \"Создать\", \"Открыть\" или \"Печать\" !");
    return -1;
}

namespace {

// The document's name for a template: the protocol's, its own name without
// '(' and ')' and with '_' for blanks, and the template's extension. Only
// the name changes, so the document stays in the protocol's folder.
std::string TemplateCopyName(const std::string& protocol, const std::string& templ) {
    const size_t nameAt = protocol.find_last_of("\\/") == std::string::npos ? 0 : protocol.find_last_of("\\/") + 1;
    std::string name;
    for (char c : protocol.substr(nameAt)) {
        if (c == '(' || c == ')') continue;
        name.push_back(c == ' ' ? '_' : c);
    }
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    const size_t tsep = templ.find_last_of("\\/");
    const size_t tdot = templ.rfind('.');
    if (tdot != std::string::npos && (tsep == std::string::npos || tdot > tsep)) name += templ.substr(tdot);
    return protocol.substr(0, nameAt) + name;
}

bool Exists(const char* path) {
    long size = 0;
    return FileExists(path, &size) == 1;
}

void ReplaceTemplateParams() {
    for (int i = 0; i < REPORT_TEMPLATE_PARAM_MAX && ReportTemplateParams[i].name[0]; ++i) {
        const ReportTemplateParam& tp = ReportTemplateParams[i];
        const char* value = tp.value ? tp.value : "";
        if (std::strcmp(value, "<имя оператора>") == 0) value = "";
        Docx_ReplaceAll(tp.name, value);
    }
}

int OpenFailed(const char* path) {
    const char* why = DocxLibraryError();
    if (why && why[0]) ShowStatusError("Ошибка открытия \"%s\" в MsWord!\n%s", path, why);
    else ShowStatusError("Ошибка открытия \"%s\" в MsWord!", path);
    return -1;
}

}  // namespace

int ExecDocxStatement(int checkOnly, const char** position, int modeIndex, const char* (*formatter)(double)) {
    // A check is always without hardware: no document is touched.
    const bool touch = !checkOnly && !WithoutHardware;
    std::string word;
    const char* p = ReadWord(*position, &word);
    const int which = MatchKeyword(word.c_str(), "Шаблон", "Открыть", "Закрыть", "Замена", "Протокол", nullptr);
    *position = p;
    if (which == 1 || which == 2) {
        std::string name;
        bool closed = false;
        const char* after = ReadQuotedName(p, &name, &closed);
        if (!after || !closed || name.size() > DOCX_PATH_MAX) {
            ShowStatusError("%s", "Ожидается имя файла DOC/DOCX в кавычках!");
            return -1;
        }
        *position = after;
        if (touch) Docx_Close();
        DocxProtocolMark[0] = '\0';
        const std::string path = BesideProgram(name);
        long size = 0;
        if (FileExists(path.c_str(), &size) != 1 || size <= 0) {
            ShowStatusError("Файл \"%s\" не найден!", path.c_str());
            return -1;
        }
        if (which == 1) {
            if (!RunProtocolPath[0]) {
                std::snprintf(DocxDocPath, sizeof DocxDocPath, "%s", path.c_str());
                return 1;
            }
            std::string protocol = RunProtocolPath;
            NormalizePath(protocol.data());
            const std::string copy = TemplateCopyName(protocol, path);
            if (copy.size() > DOCX_PATH_MAX) {
                ShowStatusError("Ошибка копирования в \"%s\"!", copy.c_str());
                return -1;
            }
            if (touch) {
                // Only a document of our own is written over; a link, or any
                // other file under that name, stays as it is.
                if (Exists(copy.c_str())) {
                    if (!zipio::HasArchiveComment(copy.c_str(), DocxOwnMarker)) {
                        ShowStatusError("Файл \"%s\" уже есть и создан не программой: он не перезаписан!",
                                        copy.c_str());
                        return -1;
                    }
                }
                std::string bytes;
                std::string error;
                if (SysReadWholeFile(path.c_str(), &bytes, 0) != 0 ||
                    SysReplaceFile(copy.c_str(), bytes.data(), bytes.size(), 0) != 0) {
                    ShowStatusError("Ошибка копирования в \"%s\"!", copy.c_str());
                    return -1;
                }
                zipio::SetArchiveComment(copy.c_str(), DocxOwnMarker, &error);
                Delay(0.5);
                if (!Docx_Open(copy.c_str())) {
                    std::snprintf(DocxDocPath, sizeof DocxDocPath, "%s", copy.c_str());
                    return OpenFailed(copy.c_str());
                }
            }
            std::snprintf(DocxDocPath, sizeof DocxDocPath, "%s", copy.c_str());
        } else {
            std::snprintf(DocxDocPath, sizeof DocxDocPath, "%s", path.c_str());
            if (touch && !Docx_Open(path.c_str())) return OpenFailed(path.c_str());
        }
        if (touch) ReplaceTemplateParams();
        return 1;
    }
    if (which == 3) {
        if (touch) {
            Docx_Save();
            Docx_Close();
            Docx_Exit();
        }
        DocxDocPath[0] = '\0';
        DocxProtocolMark[0] = '\0';
        return 1;
    }
    if (which == 4) {
        if (!DocxDocPath[0]) {
            ShowStatusError("%s", "Файл не открыт!");
            return -1;
        }
        p = SkipSpaces(p);
        const char* start = p;
        while (*p && *p != '=' && static_cast<unsigned char>(*p) >= ' ') ++p;
        std::string find(start, static_cast<size_t>(p - start));
        while (!find.empty() && IsBlank(static_cast<unsigned char>(find.back()))) find.pop_back();
        if (*p != '=' || find.empty()) {
            *position = p;
            ShowStatusError("%s", "ожидается \"строка_поиска=строка_замены\" ");
            return -1;
        }
        p = SkipSpaces(p + 1);
        std::string text;
        if (ExpandPlain(modeIndex, formatter, &p, &text) != 0) {
            *position = p;
            ShowStatusError("%s", "Нет закрывающих кавычек!");
            return -1;
        }
        *position = p;
        if (touch) Docx_ReplaceAll(find.c_str(), text.c_str());
        return 1;
    }
    if (which == 5) {
        if (!DocxDocPath[0]) {
            ShowStatusError("%s", "Файл не открыт!");
            return -1;
        }
        std::string mark;
        p = SkipSpaces(p);
        const char* start = p;
        while (static_cast<unsigned char>(*p) > ' ') ++p;
        mark.assign(start, static_cast<size_t>(p - start));
        std::snprintf(DocxProtocolMark, sizeof DocxProtocolMark, "%s", mark.c_str());
        *position = p;
        return 1;
    }
    ShowStatusError("%s", "Ожидается \"Шаблон\", \"Открыть\", \"Закрыть\" или \"Замена\" !");
    return -1;
}
