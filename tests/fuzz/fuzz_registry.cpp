// The registry store's parser: the input is the user's store file; every
// key and value is then walked and read, and one value written, so the
// store is written out and read again. A first line "#size N" is taken off
// and the store filled up to N bytes with empty lines: one at the size
// bound is read, one past it is refused with the bound named.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/sys/bounds.h"
#include "platform/sys/registry.h"
#include "size_edge.h"

namespace {

// Two store files used in turn: a changed store path makes the store read
// its file anew, whatever the file's time stamps say.
struct Stores {
    std::string path[2];
    int turn = 0;
    Stores()
    {
        const char* tmp = std::getenv("TMPDIR");
        for (std::string& p : path) {
            std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/qrx-fuzz-registry-XXXXXX";
            const int fd = mkstemp(name.data());
            if (fd < 0) std::abort();
            close(fd);
            p = name;
        }
        // The machine's store is kept apart from the real one too.
        setenv("QRX_REGISTRY_MACHINE", (path[0] + "-machine").c_str(), 1);
    }
    ~Stores()
    {
        for (const std::string& p : path) unlink(p.c_str());
        unlink((path[0] + "-machine").c_str());
    }
};

void Walk(HKEY key, int depth)
{
    DWORD subKeys = 0, values = 0;
    if (RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                        nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0; i < values; ++i) {
        char name[300];
        DWORD nameLen = sizeof name;
        DWORD type = 0;
        BYTE data[64];
        DWORD dataLen = sizeof data;
        if (RegEnumValue(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
            continue;
        DWORD size = 0;
        RegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
    }
    for (DWORD i = 0; i < subKeys && depth < 32; ++i) {
        char name[300];
        DWORD nameLen = sizeof name;
        if (RegEnumKeyEx(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        HKEY sub = nullptr;
        if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            Walk(sub, depth + 1);
            RegCloseKey(sub);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Stores stores;
    const std::string& path = stores.path[stores.turn ^= 1];
    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t want = SizeEdgeOf(text, SETTINGS_STORE_SIZE_MAX);
    if (want) {
        text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
        if (want > text.size()) text.resize(want, '\n');
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    setenv("QRX_REGISTRY_USER", path.c_str(), 1);
    if (want && (RegStoreProblems().find("больше " + BoundSizeText(SETTINGS_STORE_SIZE_MAX)) != std::string::npos) !=
                    (text.size() > SETTINGS_STORE_SIZE_MAX))
        std::abort();
    Walk(RegRootKey(REGKEY_HKCU), 0);
    RegWriteString(REGKEY_HKCU, "Software\\Fuzz", "written", "x");
    Walk(RegRootKey(REGKEY_HKCU), 0);
    return 0;
}
