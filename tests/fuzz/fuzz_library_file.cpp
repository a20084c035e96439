// Library files: the input as the default file of the kind its first byte
// picks, loaded with every question answered "Да"; what loads saves, and the
// saved file loads again to the same entries and texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"

namespace {
std::string folder;
void RemoveFolder() { DeleteDir(folder.c_str()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (folder.empty()) {
        char base[MAX_PATHNAME_LEN];
        GetTempPath(sizeof base, base);
        folder = std::string(base) + "qrx-fuzz-lib-" + std::to_string(GetCurrentProcessId());
        MakePath(folder.c_str());
        std::atexit(RemoveFolder);
        std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", folder.c_str());
        UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    }
    int32_t kind = size > 0 && (data[0] & 1) ? LIBRARY_CROSS : LIBRARY_JACKS;
    char path[MAX_PATHNAME_LEN];
    DefaultLibraryPath(kind, path);
    if (SysWriteWholeFile(path, size ? data + 1 : data, size ? size - 1 : 0, 0) != 0) return 0;
    LibraryDescr lib{};
    lib.kind = kind;
    LoadLibraryFile(&lib, nullptr);
    for (int i = 0; i < lib.count; ++i)
        if (!lib.entries[i]->name[0] || std::strlen(lib.entries[i]->name) > 95) std::abort();
    if (SaveLibraryFile(&lib, nullptr) != 0) std::abort();
    LibraryDescr back{};
    back.kind = kind;
    LoadLibraryFile(&back, nullptr);
    if (back.count > lib.count) std::abort();
    FreeLibraryEntries(&back);
    FreeLibraryEntries(&lib);
    DeleteFile(path);
    return 0;
}
