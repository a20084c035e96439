// The DOCX library, loaded at run time from the program's folder on the
// first attempt to open a document. Every entry does nothing while the
// library or its export is missing; the callers report a failed open.
#include "platform/sys/dynlib.h"
#include "script/Script.h"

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

void LoadDocxLibrary() {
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
}

}  // namespace

int Docx_Open(const char* path) {
    if (!g_open) LoadDocxLibrary();
    if (!g_open) return 0;
    return g_open(path);
}

void Docx_ReplaceAll(const char* find, const char* replacement) {
    if (g_replaceAll) g_replaceAll(find, replacement);
}

void Docx_Save() {
    if (g_save) g_save();
}

void Docx_Close() {
    if (g_close) g_close();
}

void Docx_Exit() {
    if (g_exit) g_exit();
}

const char* DocxLibraryError() {
    if (!g_module) return "нет библиотеки libQuillrep.dll";
    if (!g_open) return "в библиотеке libQuillrep.dll нет Docx_Open";
    return g_lastError ? g_lastError() : "";
}

int DocxLibraryLoadAttempts() { return g_loadAttempts; }
