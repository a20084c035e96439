// The DOCX library loaded at run time (libQuillrep): one open document at a
// time behind five exports, and the reason of the last failure.
#include <string>

#include "platform/docx/docx.h"
#include "platform/rtf/rtf_qt.h"

#define QUILLREP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
docx::Document* g_doc = nullptr;
std::string g_error;  // Windows-1251
}  // namespace

// Non-zero when the document was opened; a document open before is
// forgotten unsaved.
QUILLREP_EXPORT int Docx_Open(const char* path) {
    docx::Close(g_doc);
    g_doc = nullptr;
    g_error.clear();
    g_doc = docx::Open(path, &g_error);
    return g_doc ? 1 : 0;
}

// "^c" as the replacement pastes the clipboard's rich text, as Word's
// replace does.
QUILLREP_EXPORT void Docx_ReplaceAll(const char* find, const char* replacement) {
    if (!g_doc) return;
    if (replacement && std::string(replacement) == "^c") {
        std::string rtf;
        if (rtf::GetClipboard(rtf) != rtf::kOk) {
            g_error = "в буфере обмена нет текста RTF";
            return;
        }
        if (docx::ReplaceAllRtf(g_doc, find, rtf) < 0) g_error = "текст RTF не прочитан";
        return;
    }
    docx::ReplaceAll(g_doc, find, replacement);
}

QUILLREP_EXPORT void Docx_Save() {
    if (g_doc && docx::Save(g_doc, &g_error) != 0) return;
}

QUILLREP_EXPORT void Docx_Close() {
    docx::Close(g_doc);
    g_doc = nullptr;
}

QUILLREP_EXPORT void Docx_Exit() {
    Docx_Close();
    g_error.clear();
}

// Why the last operation failed, "" when it did not (Windows-1251).
QUILLREP_EXPORT const char* Docx_LastError() { return g_error.c_str(); }
