// The DOCX library, loaded at run time from the program's folder on the
// first attempt to open a document. Every entry does nothing while the
// library or its export is missing; the callers report a failed open.
#include <cstring>
#include <string>

#include "QRX.h"
#undef TEST

#include "shell/Main.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "script/translate.h"
#include "steps/StepCommon.h"

const char* DocxLibraryName = "libQuillrep.dll";

namespace {

using OpenFn = int (*)(const char*);
using ReplaceFn = void (*)(const char*, const char*);
using VoidFn = void (*)();
using ErrorFn = const char* (*)();

HMODULE g_module = nullptr;
OpenFn g_open = nullptr;
ReplaceFn g_replaceAll = nullptr;
VoidFn g_save = nullptr, g_close = nullptr, g_exit = nullptr;
ErrorFn g_lastError = nullptr;
int g_loadAttempts = 0;

}  // namespace

HMODULE LoadDocxLibrary() {
    if (!g_module) {
        ++g_loadAttempts;
        g_module = LoadLibrary(DocxLibraryName);
    }
    if (g_module) {
        g_open = reinterpret_cast<OpenFn>(GetProcAddress(g_module, "Docx_Open"));
        g_close = reinterpret_cast<VoidFn>(GetProcAddress(g_module, "Docx_Close"));
        g_save = reinterpret_cast<VoidFn>(GetProcAddress(g_module, "Docx_Save"));
        g_exit = reinterpret_cast<VoidFn>(GetProcAddress(g_module, "Docx_Exit"));
        g_replaceAll = reinterpret_cast<ReplaceFn>(GetProcAddress(g_module, "Docx_ReplaceAll"));
        // Not one of the five: our own library tells why an open failed.
        g_lastError = reinterpret_cast<ErrorFn>(GetProcAddress(g_module, "Docx_LastError"));
    }
    return g_module;
}

int DocxLib_Open(const char* path) {
    if (!g_open) LoadDocxLibrary();
    if (!g_open) return 0;
    return g_open(path);
}

void DocxLib_ReplaceAll(const char* find, const char* replacement) {
    if (g_replaceAll) g_replaceAll(find, replacement);
}

void DocxLib_Save() {
    if (g_save) g_save();
}

void DocxLib_Close() {
    if (g_close) g_close();
}

void DocxLib_Exit() {
    if (g_exit) g_exit();
}

const char* DocxLib_Error() {
    if (!g_module) return "нет библиотеки libQuillrep.dll";
    if (!g_open) return "в библиотеке libQuillrep.dll нет Docx_Open";
    return g_lastError ? g_lastError() : "";
}

int DocxLibraryLoadAttempts() { return g_loadAttempts; }

// ---- the run's DOCX protocol ---------------------------------------------------

namespace {

// The run's protocol as its file holds it (decoded), "" without one.
std::string RunProtocolText() {
    if (!RunProtocolPath[0]) return "";
    std::string bytes;
    if (SysReadWholeFile(RunProtocolPath, &bytes, 0) != 0) return "";
    if (IsEncodedFile(RunProtocolPath) == 1) {
        UnscrambleLine(bytes.data());
        bytes.resize(std::strlen(bytes.c_str()));
    }
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Pastes the run's protocol at the mark: the viewer's summary as rich text
// when it is shown, else the protocol the run wrote; false when there is
// nothing to paste.
bool PasteProtocolAtMark() {
    int visible = 0;
    if (ReportViewerPanel > 0) GetPanelAttribute(ReportViewerPanel, ATTR_VISIBLE, &visible);
    if (visible && IsRichTextCtrl(ReportViewerPanel, ILOGP_LOG)) {
        std::string rtf, text;
        if (RichTextGetTextRTF(ReportViewerPanel, ILOGP_LOG, rtf) == 0 &&
            RichTextGetText(ReportViewerPanel, ILOGP_LOG, text) == 0 &&
            ClipboardPutRichText(rtf.c_str(), text.c_str()) == 0) {
            Docx_ReplaceAll(DocxProtocolMark, "^c");
            return true;
        }
    }
    const std::string text = RunProtocolText();
    if (text.empty()) return false;
    if (text.rfind("{\\rtf", 0) == 0) {
        if (ClipboardPutRichText(text.c_str(), "") != 0) return false;
        Docx_ReplaceAll(DocxProtocolMark, "^c");
    } else {
        Docx_ReplaceAll(DocxProtocolMark, text.c_str());
    }
    return true;
}

}  // namespace

void FinishDocxProtocol() {
    if (DocxDocPath[0]) {
        if (!WithoutHardware && DocxProtocolMark[0] && !PasteProtocolAtMark())
            ShowStatusWarning("В документе \"%s\" метка %s не заполнена: протокол проверки не записан", DocxDocPath,
                              DocxProtocolMark);
        Docx_Save();
        Docx_Close();
    }
    ForgetDocxDocument();
}
