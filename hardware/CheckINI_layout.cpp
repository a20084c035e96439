// The layout of the high-voltage switch modules (LOBRA) of "vxi6483.ini",
// printed against the connectors of the main unit's channels: a check for
// the people who wire a tester.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/console.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"

namespace {

// A hexadecimal value, with or without "0x"; false when there is none.
bool ReadHex(IniText ini, const char* section, const char* key, int32_t* value) {
    char text[64] = "";
    // A missing or empty entry returns before the assignment, so the caller's value stays as it
    // was.
    if (Ini_GetRawStringIntoBuffer(ini, section, key, text, sizeof text) <= 0) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 16);
    // strtoul leaves end at the start of the text when it finds no hex digit; that is how "no
    // number" is told from a real 0.
    if (end == text) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// One connector and the span of channels it covers. Both ends are zero-based channel indexes and
// inclusive, and stay -1 until a matching channel is found.
struct Connector {
    std::string name;
    int first = -1, last = -1;
};

// The connector a channel name belongs to: the part before ':', or the
// whole name.
std::string ConnectorOf(const char* name, bool* withPin) {
    const char* colon = std::strchr(name, ':');
    *withPin = colon != nullptr;
    return colon ? std::string(name, colon) : std::string(name);
}

}  // namespace

// Returns 0 on success and 1 on failure. Only entries found in the file are written, so the caller
// must pass a layout that is already initialised.
int ReadSwitchModuleLayout(const char* fileName, SwitchModuleLayout* layout) {
    if (!fileName || !layout) return 1;
    IniText ini = Ini_New(0);
    if (!ini) return 1;
    Ini_SetDuplicateChecking(ini, 0);
    int st = Ini_ReadFromFile(ini, fileName);
    // The name is tried as given first, then its bare file name in the project folder. The second
    // try starts with a new Ini object, so nothing from the failed read carries over.
    if (st < 0) {
        char folder[MAX_PATHNAME_LEN] = "", path[MAX_PATHNAME_LEN + 256] = "";
        GetProjectDir(folder);
        MakePathname(folder, PathFileName(fileName), path);
        Ini_Dispose(ini);
        ini = Ini_New(0);
        if (!ini) return 1;
        Ini_SetDuplicateChecking(ini, 0);
        st = Ini_ReadFromFile(ini, path);
    }
    if (st < 0) {
        Ini_Dispose(ini);
        return 1;
    }
    char key[32];
    // Both arrays are indexed by the MF number itself, so this loop leaves element 0 alone.
    for (int n = 1; n <= 31; ++n) {
        std::snprintf(key, sizeof key, "MF%d_LA", n);
        ReadHex(ini, "MF_LA", key, &layout->mfAddress[n]);
        std::snprintf(key, sizeof key, "MF%d_INTF", n);
        ReadHex(ini, "MF_LA", key, &layout->mfInterface[n]);
    }
    int32_t next = 0;  // the channel after the last module's range
    for (int n = 1; n <= SWITCH_LAYOUT_MODULES; ++n) {
        char section[32];
        std::snprintf(section, sizeof section, "LOBRA_%d", n);
        int32_t slot = 0, mf = 0;
        // A module needs both Slot and MF_No to count as present. A skipped one doesn't move next,
        // so the following module carries on from the last one present.
        if (Ini_GetInt(ini, section, "Slot", &slot) <= 0 || Ini_GetInt(ini, section, "MF_No", &mf) <= 0) continue;
        SwitchModuleEntry& m = layout->modules[n - 1];
        m.slot = slot;
        m.mfNo = mf;
        // Defaults for a section without Chan1 or nChans: 200 channels directly after the previous
        // module. If LOBRA_1 has neither, it gets firstChannel 0 and next becomes 200; LOBRA_2
        // then defaults to Chan1 201, stored as firstChannel 200.
        int32_t chan1 = next + 1, count = 200;
        Ini_GetInt(ini, section, "Chan1", &chan1);
        Ini_GetInt(ini, section, "nChans", &count);
        m.firstChannel = chan1 - 1;
        m.channelCount = count;
        m.present = 1;
        next = m.firstChannel + m.channelCount;
        // This ends up as the highest module number present, not how many there are. With only
        // LOBRA_1 and LOBRA_3 it is 3, so readers must test present for each entry.
        layout->moduleCount = n;
    }
    Ini_Dispose(ini);
    return 0;
}

void PrintSwitchModuleLayout() {
    auto layout = std::make_unique<SwitchModuleLayout>();
    if (ReadSwitchModuleLayout("vxi6483.ini", layout.get()) != 0) return;

    std::vector<Connector> connectors;
    const InstrRecord* unit = instr6483;
    // Without a unit or its channel table the count is 0, which keeps the loops below from
    // dereferencing either pointer.
    const int chanCount = unit && unit->chans ? unit->chanCount : 0;
    const size_t room = MaxPoints > 0 ? static_cast<size_t>(MaxPoints) : 0;
    for (int c = 0; c < chanCount; ++c) {
        const char* name = unit->chans[c].cfgName;
        if (!name[0]) continue;
        bool withPin = false;
        std::string conn = ConnectorOf(name, &withPin);
        // Pins of one connector share a single entry, so the list is searched first. A name
        // without ':' is a connector of its own and is added without a search.
        if (withPin) {
            bool known = false;
            for (const Connector& k : connectors)
                if (CollateChanNames(k.name.c_str(), conn.c_str()) == 0) {
                    known = true;
                    break;
                }
            if (known) continue;
        }
        if (connectors.size() >= room) break;
        connectors.push_back(Connector{conn});
    }
    // The second pass widens each span from the first to the last matching channel. Matches at
    // indexes 0 and 5 give 0 to 5, whatever the channels between them belong to.
    for (Connector& k : connectors)
        for (int c = 0; c < chanCount; ++c) {
            const char* name = unit->chans[c].cfgName;
            if (!name[0]) continue;
            bool withPin = false;
            std::string conn = ConnectorOf(name, &withPin);
            if (CollateChanNames(k.name.c_str(), conn.c_str()) != 0) continue;
            if (k.first < 0) k.first = c;
            k.last = c;
        }

    for (int i = 0; i < layout->moduleCount; ++i) {
        const SwitchModuleEntry& m = layout->modules[i];
        if (!m.present) continue;
        // Channels are stored from 0 but printed from 1: firstChannel 200 with 200 channels prints
        // as 201-400.
        ConsolePrintf("LOBRA %2d:%2d (%5d-%5d)  ", m.mfNo, m.slot, m.firstChannel + 1,
                      m.firstChannel + m.channelCount);
        long total = 0;
        for (const Connector& k : connectors) {
            // Only connectors lying wholly inside the module are listed. For a module covering
            // indexes 200 to 399, a connector spanning 390 to 405 is left out.
            if (k.first < m.firstChannel || k.last >= m.firstChannel + m.channelCount) continue;
            ConsolePrintf("%6s[%5d-%5d] ", k.name.c_str(), k.first + 1, k.last + 1);
            total += m.channelCount;
        }
        if (total) ConsolePrintf("   %ld points", total);
        ConsolePrintf("\n");
    }
}
