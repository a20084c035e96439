// The chain-table reader (ReadChainTables) on generated tables: the input cut
// at lines "--" into the chain table, the connector list and the program
// folder's connector types, each written as its file; the settings panel
// closed as it shows. A set it gives has a connection, every text inside its
// pool, every row in a group of the set, at most 29 + 1 groups per distinct
// row, at most 32 shields a connector, and the connectors of kind Д or Н
// after the others, packed into positions 1..26 (a wider one alone).
#include <cstdint>
#include <cstring>
#include <string>

#include "ImpTOLMEX.h"
#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"

namespace {

bool InPool(const ChainTableSet* s, const char* t) {
    if (!t) return true;
    if (t < s->pool || t >= s->poolEnd) return false;
    return std::memchr(t, 0, static_cast<size_t>(s->poolEnd - t)) != nullptr;
}

bool Packed(const char* kind) { return std::strcmp(kind, "Д") == 0 || std::strcmp(kind, "Н") == 0; }

void Check(const ChainTableSet* s) {
    if (s->rowCount <= 0 || !s->pool || s->poolPos > s->poolEnd) __builtin_trap();
    if (!InPool(s, s->uutName) || !InPool(s, s->connListTitle)) __builtin_trap();
    if (s->groupCount < 1 || s->groupCount > s->rowCount) __builtin_trap();
    for (int i = 0; i < s->rowCount; ++i) {
        const ChainTableRow& r = s->rows[i];
        if (!r.point1 || !r.point2 || !InPool(s, r.point1) || !InPool(s, r.point2) || !InPool(s, r.norm)) __builtin_trap();
        if (r.group < 0 || r.group >= s->groupCount || r.kind < 0 || r.kind > CHAIN_ROW_PPI) __builtin_trap();
        const ChainTableGroup& g = s->groups[r.group];
        if (g.rizU != r.rizU || g.prizU != r.prizU || g.rizNorm != r.rizNorm) __builtin_trap();
    }
    bool packedSeen = false;
    for (int i = 0; i < s->connCount; ++i) {
        const ChainTableConn& c = s->conns[i];
        if (!InPool(s, c.name) || !InPool(s, c.type) || !InPool(s, c.kind) || !InPool(s, c.pinNames)) __builtin_trap();
        if (c.shieldCount < 0 || c.shieldCount > CHAIN_CONN_SHIELDS_MAX || c.contactCount < 1) __builtin_trap();
        if (Packed(c.kind)) {
            packedSeen = true;
            if (c.position < 1 || (c.position + c.contactCount - 1 > 26 && c.position != 1)) __builtin_trap();
        } else if (packedSeen || c.position != 0) {
            __builtin_trap();
        }
    }
    for (int i = 0; i < s->typeCount; ++i)
        if (!InPool(s, s->types[i].name) || !InPool(s, s->types[i].text2) || !InPool(s, s->types[i].text3) ||
            !InPool(s, s->types[i].pinNames))
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    const std::string folder = std::string(base) + "fuzz-cha-" + std::to_string(GetCurrentProcessId());
    MakeDir(folder.c_str());
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        size_t end = k < 2 ? bytes.find("\n--\n", at) : std::string::npos;
        if (end == std::string::npos) end = bytes.size();
        if (at < bytes.size()) parts[k] = bytes.substr(at, end - at);
        at = end + 4;
        if (at > bytes.size()) at = bytes.size();
    }
    const std::string names[3] = {folder + "/T-Цепи.txt", folder + "/T-ПС.txt", folder + "/Соединители.txt"};
    for (int k = 0; k < 3; ++k) SysWriteWholeFile(names[k].c_str(), parts[k].data(), parts[k].size(), 0);
    std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", folder.c_str());
    char path[MAX_PATHNAME_LEN];
    std::snprintf(path, sizeof path, "%s", (size & 1) ? names[1].c_str() : names[0].c_str());
    UiTestWhen(
        [] {
            int v = 0;
            return ChainTablesPanel() > 0 && GetPanelAttribute(ChainTablesPanel(), ATTR_VISIBLE, &v) >= 0 && v;
        },
        [] { HidePanel(ChainTablesPanel()); });
    ChainTableSet* set = nullptr;
    const int rc = ReadChainTables(path, &set);
    if (rc != 0 && rc != -1) __builtin_trap();
    if (rc != 0 && set) __builtin_trap();
    if (std::strcmp(path, names[0].c_str()) != 0) __builtin_trap();
    if (set) Check(set);
    FreeChainTables(set);
    for (const std::string& n : names) DeleteFile(n.c_str());
    DeleteDir(folder.c_str());
    return 0;
}
