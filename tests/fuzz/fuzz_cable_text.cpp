// The cable step's text (blocks, merge, connections) over the small
// station; the first byte picks the one-point chains. A failure names a
// message and, when it has a place, a position inside the text; a success
// leaves every chain's points on the main unit, each point in one chain
// and mapped to it.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "steps/StepCommon.h"
#include "steps_uut/uut_internal.h"
#include "uut_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    if (size == 0) return 0;
    StopRequested = 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    char msg[256] = "";
    int pos = -2;
    const int rc = TranslateCableText(text.c_str(), data[0] & 1, &pos, msg);
    if (rc < 0) {
        if (!msg[0] || pos < -1 || pos > static_cast<int>(text.size())) std::abort();
        FreeCableModel();
        return 0;
    }
    if (rc != 0 || !CableModel.merged) std::abort();
    std::set<int> seen;
    for (int c = 0; c < d6483->chainCount; ++c) {
        const ChainRecord& ch = d6483->chains[c];
        if (ch.index != c || ch.contactCount <= 0 || ch.number <= 0) std::abort();
        for (int k = 0; k < ch.contactCount; ++k) {
            const int p = ch.contacts[k];
            if (p < 0 || p >= instr6483->chanCount || !seen.insert(p).second) std::abort();
            if (d6483->pointChain[p] != c || !instr6483->chans[p].uutName[0]) std::abort();
        }
    }
    // Every map entry was used up.
    const CableDescr* m = CableModel.merged;
    if ((data[0] & 1))
        for (int k = 0; k < m->contactCount; ++k)
            if (m->contactChains[k] != CABLE_NO_CHAIN) std::abort();
    FreeCableModel();
    return 0;
}
