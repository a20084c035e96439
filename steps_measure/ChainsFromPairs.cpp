// The UUT chains a list of linked point pairs describes: two points of a
// pair in one chain, chains that share a point merged, new chains
// numbered after the described ones. The joining is the pair step's.
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_uut/StepsUut.h"

void BuildChainsFromPairs(PairRecord* pairs, int32_t count, int32_t report) {
    if (!pairs || count <= 0 || !d6483 || !d6483->chains) return;
    std::vector<int32_t> list(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        pairs[i].state = 1;
        list[2 * static_cast<size_t>(i)] = pairs[i].point1;
        list[2 * static_cast<size_t>(i) + 1] = pairs[i].point2;
    }
    JoinPairsIntoChains(list.data(), count, report);
    if (PrepareTopologyTables() == 0) BuildWorkChains();
}
