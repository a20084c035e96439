// The pair text (TranslatePairs) over a named station; the first byte picks
// the flags. A failure names a line and field within the text and adds no
// pair; a success leaves no pair twice, every pair inside one chain and
// every chain's points mapped to it.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "core/common.h"
#include "steps/StepCommon.h"
#include "steps_uut/uut_internal.h"
#include "uut_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    NameUutFuzzPoints("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nКОРПУС = 1X3:1;\nX3:2-8 = 1X3:2-8;");
    if (size == 0) return 0;
    StopRequested = 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    const int32_t flags = data[0] & 7;
    const int lines = CountPairLines(text.c_str());
    const int before = d6483->pairCount;
    int32_t status[2] = {0, 0};
    const int rc = TranslatePairs(text.c_str(), flags, status);
    if (rc < 0) {
        if (status[0] < 1 || status[0] > 2 || status[1] < 1 || status[1] > lines) std::abort();
        if (d6483->pairCount != ((flags & 1) ? before : 0)) std::abort();
    } else if (rc == 0) {
        std::set<std::pair<int, int>> seen;
        for (int i = 0; i < d6483->pairCount; ++i) {
            const PairRecord& p = d6483->pairs[i];
            if (p.point1 == p.point2 || !seen.insert({std::min(p.point1, p.point2), std::max(p.point1, p.point2)}).second)
                std::abort();
            if (d6483->pointChain[p.point1] != d6483->pointChain[p.point2]) std::abort();
        }
        for (int i = 0; i < d6483->chainCount; ++i) {
            const ChainRecord& c = d6483->chains[i];
            if (c.contactCount < 1 || c.index != i) std::abort();
            for (int k = 0; k < c.contactCount; ++k)
                if (d6483->pointChain[c.contacts[k]] != i) std::abort();
        }
    } else {
        std::abort();
    }
    ReleaseExcludedPairs();
    return 0;
}
