// The BLENK UUT file reader (ReadOkFile) on the input as a temporary "*.ok"
// file, popups answered: a file it accepts is an [OK] file plain or under
// one XOR mask, its texts are terminated, its style is 0 or 1, the current
// folder becomes the file's, and nothing is written beside it.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"

namespace {

bool HasOk(const std::string& bytes) {
    IniText ini = Ini_New(0);
    const bool ok = Ini_ReadFromBuffer(ini, bytes.data(), bytes.size()) == 0 && Ini_SectionExists(ini, "OK");
    Ini_Dispose(ini);
    return ok;
}

void CheckText(const char* text) {
    if (text && std::strlen(text) > OK_FILE_SIZE_MAX) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& answer) { answer.result = 0; });
    }
    char base[MAX_PATHNAME_LEN], cwd[MAX_PATHNAME_LEN] = "";
    GetTempPath(sizeof base, base);
    GetDir(cwd);
    const std::string folder = std::string(base) + "fuzz-ok-" + std::to_string(GetCurrentProcessId());
    MakeDir(folder.c_str());
    const std::string path = folder + "/uut.ok";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0) != 0) return 0;
    OkFileRecord* r = ReadOkFile(path.c_str());
    if (FileExists((path + "~tmp").c_str(), nullptr)) __builtin_trap();
    if (r) {
        bool plain = HasOk(bytes), masked = false;
        if (!plain && !bytes.empty()) {
            std::string x = bytes;
            const unsigned char mask = static_cast<unsigned char>(bytes[0]) ^ '[';
            for (char& c : x) c = static_cast<char>(static_cast<unsigned char>(c) ^ mask);
            masked = HasOk(x);
        }
        if (!plain && !masked) __builtin_trap();
        if (r->style != 0 && r->style != 1) __builtin_trap();
        if (std::strcmp(r->path, path.c_str()) != 0) __builtin_trap();
        if (strnlen(r->name, sizeof r->name) == sizeof r->name) __builtin_trap();
        if (strnlen(r->ITOGLOG_TXT, sizeof r->ITOGLOG_TXT) == sizeof r->ITOGLOG_TXT) __builtin_trap();
        CheckText(r->comment);
        CheckText(r->connectText);
        for (const char* t : r->chainTexts) CheckText(t);
        if (r->style == 1)
            for (const char* t : r->chainTexts)
                if (t && std::strlen(t) > OK_EMBEDDED_TEXT_MAX) __builtin_trap();
        FreeOkFile(r);
    }
    DeleteFile(path.c_str());
    DeleteDir(folder.c_str());
    SetDir(cwd);
    return 0;
}
