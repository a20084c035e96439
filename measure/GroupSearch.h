// Measurement engine: the group searches. Working chains and their
// group-equivalent points, the splitting rules, the group checks, the cross
// test of chains, the matrix group finder and the connected-point search.
// Main thread only.
#pragma once
#include <utility>
#include <vector>
#include <cstddef>
#include <cstdint>

#include "hardware/common.h"

// ===== Working chains and group equivalents =====================================

// Allocates the lists of the current check for MaxPoints entries (and at
// least `points` entries); 0, or -1 when memory ran out. The builders and
// the searches call it; the lists live until ReleaseCheckLists.
int EnsureCheckLists(int32_t points = 0);
void ReleaseCheckLists();
// The room of the point and contact lists (GroupList1/2, StagedContacts1/2,
// CheckPointList, FaultyPoints, ZChainPool); ResultPool holds twice that.
extern int32_t CheckListRoom;

void BuildWorkChains();
void BuildWorkChainsExcept(uint32_t exclusionFlags);
// The chain and element arrays the current points were built from; the
// checks read the chains' contacts and the elements' ends through them.
extern ChainRecord* GroupEquivChains;
extern ElementRecord* GroupEquivElements;
int32_t BuildGE_ChainsInPlace(ChainRecord* chains, int32_t chainCount, ElementRecord* elements,
                              int32_t elementCount, GroupEquivRecord** points, int32_t* pointCount);
int32_t BuildGE_ChainsExt(ChainRecord* chains, int32_t chainCount, ElementRecord* elements,
                          int32_t elementCount, GroupEquivRecord** points, int32_t* pointCount);
// Frees a point array with its separate lists.
void FreeGroupEquivArray(GroupEquivRecord* points, int32_t count);
// Points the single-entry lists of each record at its own inline field
// again (after the array moved).
void FixGroupEquivSelfPointers(GroupEquivRecord* points, int32_t count);
int32_t CountPointsContacts(const int32_t* points, int32_t n);
void CollectTwoGroupsContacts(int32_t allContacts, const GroupEquivRecord* points, const int32_t* group1,
                              int32_t n1, const int32_t* group2, int32_t n2);
void CollectOneGroupContacts(int32_t allContacts, const GroupEquivRecord* points, const int32_t* group,
                             int32_t n);

// ===== Group splitting ============================================================

struct SubGroup {
    int32_t count;
    int32_t* items;
};
extern int32_t SizeHint;

void SplitIntoAlternateBlocks(const int32_t* items, int32_t n, int32_t m, int32_t* listA, int32_t* countA,
                              int32_t* listB, int32_t* countB);
int32_t SplitEvenChunks(int32_t m, const int32_t* items, int32_t n, SubGroup* out);
int32_t SplitEvenChunksCapped(int32_t m, const int32_t* items, int32_t n, SubGroup* out);
// plan: (start, count) pairs.
int32_t PlanEvenChunksCapped(int32_t m, int32_t n, int32_t* plan);
void SplitTwoGroupsBalanced(int32_t capacity, const int32_t* items1, int32_t n1, const int32_t* items2,
                            int32_t n2, SubGroup* out1, SubGroup* out2, int32_t* k1, int32_t* k2);
int32_t SplitPointsByBox(int32_t perBox, int32_t total, const int32_t* points, int32_t n, SubGroup* out);
int32_t SplitContactsByBox(int32_t perBox, int32_t total, const int32_t* contacts, int32_t n, SubGroup* out);
void SplitTwoPointGroupsByBox(int32_t capacity, const int32_t* points1, int32_t n1, const int32_t* points2,
                              int32_t n2, SubGroup* out1, SubGroup* out2, int32_t* k1, int32_t* k2);
void SplitTwoContactGroupsByBox(int32_t capacity, const int32_t* contacts1, int32_t n1,
                                const int32_t* contacts2, int32_t n2, SubGroup* out1, SubGroup* out2,
                                int32_t* k1, int32_t* k2);
int32_t PackPointsByWeight(int32_t capacity, const int32_t* points, int32_t n, SubGroup* out);
SubGroup* FreeSubGroups(int32_t k, SubGroup* groups);
// The switching box of a contact and of a point (its first contact), and
// the number of boxes the box rules walk (at least one).
int32_t ContactBox(int32_t contact);
int32_t PointBox(int32_t point);
int32_t SplitBoxCount();

// ===== Group checks =================================================================

using GroupMeasureFn = int32_t (*)(double norm, double* value);
using GroupSimulateFn = int32_t (*)(const int32_t* contacts1, int32_t n1, const int32_t* contacts2, int32_t n2,
                                    double norm, double* value);
struct GroupCheckParams {
    GroupMeasureFn measure;
    GroupSimulateFn simulate;
    int32_t maxRelays;
    int32_t maxChains;
    int32_t nPoints;
    int32_t allPoints;
    double norm;
    double* value;
};
int32_t check6483_2gc(GroupCheckParams params);
int32_t check6483_2gp(GroupCheckParams params);
int32_t check6483_c_gc(GroupCheckParams params, int32_t point);
int32_t check6483_gnd_gc(GroupCheckParams params);
// Whether the checks stage every contact of each chain: with the all-points
// flag, and in dry run on a simulated model that holds chains or elements.
int32_t GroupChecksStageAll(int32_t allPoints);
// The dry-run answer of a group check from the simulated UUT model: 1 when
// the two contact lists are joined below the norm.
int32_t SimGroupCheck(const int32_t* contacts1, int32_t n1, const int32_t* contacts2, int32_t n2, double norm,
                      double* value);

// ===== Cross test of chains ============================================================

enum : uint32_t {
    CROSS_CONTACTS = 1,
    CROSS_SILENT = 2,
    CROSS_REFERENCE = 4,
    CROSS_NO_HINT = 8,
    CROSS_REMEASURE = 16,
};
struct CrossTestCtx {
    GroupMeasureFn measure;
    GroupSimulateFn simulate;
    double norm;
    int32_t preliminary;
    double worst;
    int32_t maxChains;
    uint32_t flags;
    const char* title;
};
// The measuring steps hand this record to the cross tests under this name;
// `preliminary` is their pair-norm flag, `worst` the lowest value seen.
using CrossTestParams = CrossTestCtx;
extern double SearchMinR, SearchMaxR;
extern int32_t CrossFaultCount;
// Per point of the system, the resistance of the short the last cross test
// found at it (9.99e38 when none); NULL until a topology check sizes it.
// The final search writes it at the first point of each member's fragment
// or element.
extern double* PointShortR;

// The tests of a screening: bipartitions of the point list (positions in
// CheckPointList) that together separate every pair of points. Without
// blocks they are the alternate splits of the whole list with block sizes
// 1, 2, 4 ...; with blocks every block is tested against every block
// outside its double block, and each double block by its own alternate
// splits. Blocks come from the size hint (16 < hint <= n / 4), and from the
// relay capacity when the whole list needs more contacts than one
// measurement may connect: then a block takes at most half the capacity,
// so that two fit one measurement and every test covers as many pairs as
// it can. contacts: the points are plain contacts (no weights, no hint).
class ScreenPlan {
public:
    struct Block {
        int32_t start, count;
    };
    ScreenPlan(bool contacts, int32_t hint, int32_t n);

    bool Blocked() const { return !blocks_.empty(); }
    int32_t Count() const { return static_cast<int32_t>(tests_.size()); }
    // The first test of a double block's splits (its trace names it).
    bool OpensWindow(int32_t t) const { return tests_[t].kind == kWindow && tests_[t].y == 1; }
    // The positions of test t on bus 1 and bus 2.
    void Sides(int32_t t, std::vector<int32_t>& a, std::vector<int32_t>& b) const;
    // For the traces: start and size of test t's blocks, or of its window.
    Block First(int32_t t) const { return tests_[t].kind == kBlocks ? blocks_[tests_[t].x] : Window(tests_[t].x); }
    Block Second(int32_t t) const { return blocks_[tests_[t].y]; }
    bool BlockPair(int32_t t) const { return tests_[t].kind == kBlocks; }

private:
    enum Kind { kWhole, kBlocks, kWindow };
    struct Test {
        Kind kind;
        int32_t x, y;  // blocks; or the window's first block and the split; or 0 and the split
    };
    Block Window(int32_t x) const;
    static void Span(const Block& b, std::vector<int32_t>& out);
    int32_t n_;
    std::vector<Block> blocks_;
    std::vector<Test> tests_;
};

// The screening: tests that separate every pair of points, up to the first
// that finds a fault (non-zero). Under a relay capacity that one measurement
// of all points would pass, blocks of half the capacity are tested against
// each other.
int32_t MassTestChainsCross(CrossTestCtx* ctx);
int32_t PreTestChainsVsRest(CrossTestCtx* ctx);
// The result groups of the final search. Points: the pair search, the
// screening's tests each followed through by halving (going on from the
// fault where a screening of the same points just stopped), whose result
// groups are the points found joined; plain contacts: the matrix finder.
int32_t MatrixTestChainsCross(CrossTestCtx* ctx, int32_t polarityMode);
int32_t FinMxChainsCross(CrossTestCtx* ctx);
int32_t GoBTree(CrossTestCtx* ctx, int32_t point, const int32_t* candidates, int32_t n, int32_t* out);
int32_t TestTwoGroups(CrossTestCtx* ctx, const int32_t* list1, int32_t n1, const int32_t* list2, int32_t n2);
int32_t TestPointVsList(CrossTestCtx* ctx, int32_t point, const int32_t* list, int32_t n, double* value);
int32_t TestChainVsList(CrossTestCtx* ctx, int32_t point, const int32_t* list, int32_t n, double* value);
void LogCrossFault(int level, int32_t point, int32_t partner, int32_t partnerOnly, double value);
// The pair line of a fault between two working chains (of one point, which
// the group searches measure as one), counted as LogCrossFault counts.
void LogCrossFaultChains(int level, int32_t chainA, int32_t chainB, double value);
void LogPointMembers(int level, int32_t point);
int CompareResultPoints(const void* a, const void* b);

// ===== Matrix group finder ===============================================================

using MxTestFn = int32_t (*)(void* context, const int32_t* list1, int32_t n1, const int32_t* list2, int32_t n2);
int32_t MxFindGroups(const int32_t* points, int32_t n, MxTestFn test, void* context, int32_t polarityMode);
int32_t BuildCandidateGroups(const CheckResultGroup* familyA, const CheckResultGroup* familyB, int32_t lines,
                             CheckResultGroup* output, int32_t* itemPool, int32_t* itemsUsed);

// ===== Connected-point search ================================================================

using PointMeasureFn = int32_t (*)(double threshold, int32_t point, int32_t* group, int32_t count, double* value);
// The POPUP keys AFIND and AFIND1 of "instruments.cfg".
inline int32_t& AfindStopAll = PopupAfind;
inline int32_t& AfindStopOne = PopupAfind1;
int32_t FindConnectedPoints(double threshold, int32_t point, int32_t* list, int32_t count, int32_t* found,
                            PointMeasureFn measure);
int32_t MeasPointToGroup(double threshold, int32_t point, int32_t* group, int32_t count, double* value);
int32_t FindPointShorts(int32_t point, int32_t* list, int32_t count, int32_t* found, int32_t* foundCount);
void StopWithLiveMeasure(const char* format, ...) QRX_HW_PRINTF(1, 2);
// qsort order of two point indices by their UUT names, the chassis and
// shield names first.
int CompareFoundPoints(const void* a, const void* b);

// ===== Twisted-pair analysis ================================================================
// The manual panel's search and the twisted-pair test step read the same
// rows of mutual capacitances: readings of 1e-6 F and above are not used, a
// stored value counts above 1e-16 F, a row whose greatest reading is below
// 5 pF has no pair left in it.
constexpr double TwistReadingLimit = 1e-6;
constexpr double TwistStoredFloor = 1e-16;
constexpr double TwistEmptyRow = 5e-12;
// The kept readings of a row (or of a small set): count, sum, least, greatest.
struct TwistStats {
    int count = 0;
    double sum = 0.0, lo = 1e9, hi = -1e9;
    // Keeps v when it is below the reading limit; whether it was kept.
    bool Add(double v) {
        if (!(v < TwistReadingLimit)) return false;
        sum += v;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        ++count;
        return true;
    }
    double Mean() const { return count ? sum / count : 0.0; }
    double Mid() const { return lo + (hi - lo) / 2.0; }
};
// The pairs of a set of 3 or 4 points (value[i * n + j] for i < j, 0.0 where
// no reading was kept), only when every pair gave a kept value: four points
// with exactly two values above the middle give both, otherwise exactly one
// value above it gives its pair. The index pairs found appended; the mean,
// the middle and the counts go to the trace.
void TwistSmallSetPairs(const double* value, int n, const TwistStats& st, std::vector<std::pair<int, int>>& found);
// The one j of from..n-1 whose stored value is above limit; -1 when none
// or more than one.
int TwistOnlyAbove(const double* row, int from, int n, double limit);

// ===== Automatic chain search ============================================================

// Chains and points found by the last search.
extern int32_t FoundChainCount, FoundPointCount;
// Searches the named switching points (all chains, or only startChannel's
// when it is not -1; matrix: the group pre-check first) and writes one
// chain-list line per chain into the text box. 0, -1 when memory is short,
// or the abort's status after a measurement error.
int32_t AutoFindChains(int panel, int control, int32_t matrix, int32_t startChannel, double threshold,
                       double aperture);
// The matrix pre-check's measure callback: 1 below the threshold.
int32_t ChainSearchMeasure(double threshold, double* value);
// The points of one chain as a chain-list line from `column` on; the end of
// what was written (room bytes at most, NUL included). NULL work arrays
// (count + 1 entries) are allocated for the call.
char* FormatChainLine(int32_t* work1, int32_t* work2, char* text, size_t room, int column, const int32_t* channels,
                      int32_t count);
// "точка", "точки" or "точек" for n points.
const char* PointsWord(int32_t n);
