// The readers of the operator list and the administration values over any
// text: the input is cut at lines "--" into GLOBAL_OPERS, GOPSP, NGOPS, F0
// and AP, written into a store of its own, and read as at start-up. Every
// name read must be a trimmed line of at most 127 characters, every password
// empty or no longer than a digest, and a second read of what the first one
// left (converted forms written back) must give the same list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/pwhash.h"
#include "platform/sys/registry.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"

namespace {

std::string g_store;

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    g_store = std::string(base) + "fuzz-admin-" + std::to_string(GetCurrentProcessId()) + ".reg";
    setenv("QRX_REGISTRY_MACHINE", SysDiskPath(g_store.c_str()).c_str(), 1);  // the environment is the disk's
    SetPasswordHashCost(1);
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
}

void Check() {
    for (const OperatorRecord& o : GlobalOpers) {
        size_t n = strnlen(o.name, sizeof o.name);
        if (n == 0 || n > 127) std::abort();
        if (o.name[0] == ' ' || o.name[0] == '\t' || o.name[n - 1] == ' ' || o.name[n - 1] == '\t') std::abort();
        if (std::strchr(o.name, '\n')) std::abort();
        if (strnlen(o.password, sizeof o.password) >= sizeof o.password) std::abort();
        if (o.privilege < 0 || o.privilege > 9) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (size_t pos = 0;;) {
        size_t cut = text.find("\n--\n", pos);
        parts.push_back(text.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos));
        if (cut == std::string::npos) break;
        pos = cut + 4;
    }
    parts.resize(5);
    for (std::string& p : parts) p = p.substr(0, p.find('\0'));
    DeleteFile(g_store.c_str());
    RegWriteString(REGKEY_HKLM, "Software\\Korvant\\DIDO6483\\QRX6483\\COMMON", "GLOBAL_OPERS", parts[0].c_str());
    uintptr_t key = NtRegOpenKey(1, RegAdminKeyPath);
    if (!key) return 0;
    const char* names[] = {"GOPSP", "NGOPS", "F0", "AP"};
    for (int i = 0; i < 4; ++i)
        if (!parts[i + 1].empty()) NtRegSetString(key, names[i], parts[i + 1].c_str());
    NtRegCloseKey(key);

    if (GetGlobalRegistryOptions() != 0) std::abort();
    GetHiddenRegistryOptions();
    Check();
    std::vector<OperatorRecord> first = GlobalOpers;
    if (GetGlobalRegistryOptions() != 0) std::abort();
    GetHiddenRegistryOptions();
    Check();
    if (GlobalOpers.size() != first.size()) std::abort();
    for (size_t i = 0; i < first.size(); ++i)
        if (std::strcmp(first[i].name, GlobalOpers[i].name) != 0 || first[i].privilege != GlobalOpers[i].privilege)
            std::abort();
    GlobalOpers.clear();
    return 0;
}
