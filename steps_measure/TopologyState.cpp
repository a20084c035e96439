// The working state the continuity and topology checks share: the
// fragment list and its pool, the per-point least resistances, the scratch
// lists, the statistics and the range limit.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_measure/TopologyTest.h"

ChainRStatsRecord ChainRStats = {0, 9.99e38, -9.99e38, 0.0, "", ""};
double* PointLeastR = nullptr;
int32_t* PointNearest = nullptr;
int32_t* CandidateList = nullptr;
int32_t CandidateCount = 0;
int32_t* FoundList = nullptr;
int32_t FoundCount = 0;
int32_t* BrokenChains = nullptr;
int32_t BrokenChainCount = 0;
int32_t XChainCapacity = 0;
int32_t XChainPoolCapacity = 0;
double RangeLimitOhms = 9e12;
static char RangeLimitText[64] = ">>";
int32_t TopologyMeasCount = 0;
TopologyStepRecord* CurTopologyStep = nullptr;

namespace {

// The tables made here, with their room; a table made elsewhere is kept.
struct Owned {
    void* block = nullptr;
    int32_t room = 0;
};
Owned g_least, g_nearest, g_short, g_cand, g_found, g_broken;

template <class T>
bool Ensure(T*& table, Owned& own, int32_t room) {
    if (table && table != own.block) return true;  // the engine's own
    if (table && own.room >= room) return true;
    T* fresh = static_cast<T*>(MemRealloc(MEM_HERE, table, sizeof(T) * static_cast<size_t>(room)));
    if (!fresh) return false;
    table = fresh;
    own.block = fresh;
    own.room = room;
    return true;
}

}  // namespace

void ResetChainRStats() {
    ChainRStats.count = 0;
    ChainRStats.least = 9.99e38;
    ChainRStats.greatest = -9.99e38;
    ChainRStats.sum = 0.0;
    ChainRStats.leastText[0] = ChainRStats.greatestText[0] = '\0';
}

int PrepareTopologyTables() {
    // Two polarity passes may each leave a fragment per point.
    const int32_t points = (MaxPoints > ContactCount ? MaxPoints : ContactCount) + 1;
    const int32_t room = 2 * points;
    // The fragment list, its pool and the faulty points are the engine's
    // lists: one owner, so that its searches and these checks never free
    // each other's tables.
    if (EnsureCheckLists(room) < 0) return -1;
    bool ok = Ensure(PointLeastR, g_least, points) &&
              Ensure(PointNearest, g_nearest, points) && Ensure(PointShortR, g_short, points) &&
              Ensure(CandidateList, g_cand, points) && Ensure(FoundList, g_found, points) &&
              Ensure(BrokenChains, g_broken, room);
    if (!ok) return -1;
    XChainCapacity = CheckListRoom;
    XChainPoolCapacity = CheckListRoom;
    return 0;
}

void ResetPointLeastR() {
    const int32_t n = g_least.block == PointLeastR ? g_least.room : 0;
    for (int32_t i = 0; i < n; ++i) {
        PointLeastR[i] = 9.99e38;
        PointNearest[i] = -1;
        PointShortR[i] = 9.99e38;
    }
}

void SetRangeLimitFromSettings() {
    double limit = 1e8;
    if (d6483) {
        const MeasModeSettings& r = d6483->meas.blocks[MEAS_KIND_R];
        limit = r.range > 0.0 ? r.range : (r.autoLimit > 1.0 ? r.autoLimit : 100000.0);
    }
    std::snprintf(RangeLimitText, sizeof RangeLimitText, "более %s", FormatOhmsOrAuto(limit));
    double v = limit;
    if (ParseOhms(RangeLimitText + 6, &v) <= 0) v = limit;
    RangeLimitOhms = v;
}

ChainRecord* AppendXChain(const ChainRecord* chain, const int32_t* points, int count) {
    if (!XChains || !XChainContactPool || XChainCount >= XChainCapacity ||
        XChainContactPoolUsed + count > XChainPoolCapacity)
        return nullptr;
    ChainRecord* x = &XChains[XChainCount++];
    int32_t* store = XChainContactPool + XChainContactPoolUsed;
    if (points == store) {  // the list was kept where the fragment begins
        *x = *chain;
        x->contacts = store;
        x->contactCount = count;
    } else {
        CopyChainRecord(x, store, chain, points, count);
    }
    XChainContactPoolUsed += count;
    return x;
}

void NoteNearestPartner(int32_t p, int32_t q, double R) {
    if (!PointLeastR || p < 0 || q < 0) return;
    if (R < PointLeastR[p]) {
        PointLeastR[p] = R;
        PointNearest[p] = q;
    }
    if (R < PointLeastR[q]) {
        PointLeastR[q] = R;
        PointNearest[q] = p;
    }
}

void MarkChainReported(ChainRecord* chain) {
    if (chain) chain->checkStatus |= 0x8000;
}

void MarkElementReported(ElementRecord* element) {
    if (element) element->checkStatus |= 0x8000;
}

void ClearForeignShortSets() {
    ZChainCount = 0;
    ZChainPoolUsed = 0;
    FreeGroupEquivArray(GroupEquivPoints, GroupEquivCount);
    GroupEquivPoints = nullptr;
    GroupEquivCount = 0;
}
