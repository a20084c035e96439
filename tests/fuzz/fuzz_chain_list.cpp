// The chain-list translator over a named station; the first byte picks the
// translation flags. A failure names a place inside the text and leaves the
// model empty; a success leaves every chain's points mapped to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "steps_uut/uut_internal.h"
#include "uut_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    NameUutFuzzPoints("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nКОРПУС = 1X3:1;\nX3:2-8 = 1X3:2-8;");
    char err[256] = "";
    if (size == 0) return 0;
    static const int32_t flags[8] = {0, 1, 3, 7, 0x80, 0x83, 0x18, 0x98};
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    int32_t pos = -1;
    const int rc = TranslateCha(flags[data[0] & 7], text.c_str(), &pos, err);
    if (rc < 0) {
        if (pos < 0 || pos > static_cast<int32_t>(text.size()) || d6483->chainCount != 0) std::abort();
    } else {
        if (rc != d6483->chainCount) std::abort();
        for (int i = 0; i < d6483->chainCount; ++i) {
            const ChainRecord& c = d6483->chains[i];
            if (c.contactCount < 1 || c.index != i) std::abort();
            for (int k = 0; k < c.contactCount; ++k)
                if (d6483->pointChain[c.contacts[k]] != i) std::abort();
        }
        if (ExcludedContactCount) {
            char* report = BuildExcludedContactsText(ExcludedContactCount, DroppedChainCount, ExcludedContacts);
            MemFree(report);
        }
        BuildChainsInfoText();
    }
    ReleaseExcludedContacts();
    return 0;
}
