// The cross test of chains: the screening, the pre-check of every point
// against the rest, the matrix phase and the halving search that finds the
// exact partners of each faulty point, with the report of every fault.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"

// Least value the halving search has measured. FinMxChainsCross sets it back to 9.99e38 before
// each point, so that a short gets its own value, and at its end stores the least of the whole run
// here, the value found on entry included.
double SearchMinR = 9.99e38;
double SearchMaxR = 0.0;
// Counts reports written, not pairs measured: LogCrossFault and LogCrossFaultChains raise it, the
// pre-check and the final search start it at zero. The searches here skip those calls in contact
// and silent runs, so such runs do not raise it.
int32_t CrossFaultCount = 0;
// Indexed by contact, up to MaxPoints. While it is null, NoteShortAt does nothing.
double* PointShortR = nullptr;

namespace {

// Start value of ctx->worst. The phases only take the minimum with it, so a result still at this
// value means nothing lower was measured.
constexpr double kWorstStart = 9.999e9;

int32_t MaxRelaysNow() { return d6483 ? d6483->relayCapacity : 0; }
int32_t AllPointsNow() { return d6483 ? d6483->allPoints : 0; }
int32_t ModeNow() { return d6483 ? d6483->meas.current.mode : 0; }
bool Stopped() { return StopRequested.load() != 0; }
bool ContactMode(const CrossTestCtx* ctx) { return (ctx->flags & CROSS_CONTACTS) != 0; }
// Contact runs are as quiet as silent ones. Their list entries are contact numbers and not points,
// so the report functions, which look up points, could not name them.
bool Quiet(const CrossTestCtx* ctx) { return (ctx->flags & (CROSS_CONTACTS | CROSS_SILENT)) != 0; }

// The disconnect after a failed measurement leaves its error to be read.
void DisconnectAll() {
    const uint32_t vi = MainHandle();
    if (WithoutHardware || !vi) return;
    MeterErrorKeep keep;
    SetMeterStatus(vq6483_conn_off_all(vi));
    SetMeterStatus(vq6483_do_connect(vi));
}

// The check functions get only the settings here; the lists themselves travel in the globals
// GroupList1 and GroupList2. The measured value goes to the caller's variable, which must outlive
// the check. Fields not named below stay zero.
GroupCheckParams Params(const CrossTestCtx* ctx, int32_t maxChains, int32_t nPoints, double* value) {
    GroupCheckParams p{};
    p.measure = ctx->measure;
    p.simulate = ctx->simulate;
    p.maxRelays = MaxRelaysNow();
    p.maxChains = maxChains;
    p.nPoints = nPoints;
    p.allPoints = AllPointsNow();
    p.norm = ctx->norm;
    p.value = value;
    return p;
}

// Cuts the list at CheckListRoom. The source may overlap the target, hence memmove, and when it is
// the target itself only the count is set.
void SetList(int32_t* list, int32_t& count, const int32_t* items, int32_t n) {
    count = std::min(n, CheckListRoom);
    if (count > 0 && list != items) std::memmove(list, items, sizeof(int32_t) * count);
}

// The contacts of all points (with all contacts), else their number.
int32_t PointsNeed(const int32_t* a, int32_t na, const int32_t* b = nullptr, int32_t nb = 0) {
    if (!AllPointsNow()) return na + nb;
    return CountPointsContacts(a, na) + (b ? CountPointsContacts(b, nb) : 0);
}

// Spreads the rest of the progress bar over the work of one phase. With StepProgress at 40 and a
// total of 12 each unit is worth 5, so At(6) shows 70. A total of zero gives step 0 and the bar
// stays where it was.
struct Progress {
    double start, step;
    Progress(double total) : start(StepProgress), step(total > 0 ? (100.0 - StepProgress) / total : 0.0) {}
    void At(double done) const { SetStepProgress(start + done * step); }
};

// The described chain of a working chain.
int32_t DescribedOf(int32_t work) { return XChains && work >= 0 && work < XChainCount ? XChains[work].index : -1; }

// Null for an index out of range or while the table is absent, so the helpers built on it accept
// any number and only have to test the pointer.
const GroupEquivRecord* GePoint(int32_t p) {
    return GroupEquivPoints && p >= 0 && p < GroupEquivCount ? &GroupEquivPoints[p] : nullptr;
}

// Tells GoBTree that two points are pieces of the same described chain, whose connection is no
// fault between chains. One common chain is enough. The test for >= 0 keeps two unknown chains,
// both -1, from counting as the same.
bool SharesDescribedChain(int32_t a, int32_t b) {
    const GroupEquivRecord* pa = GePoint(a);
    const GroupEquivRecord* pb = GePoint(b);
    if (!pa || !pb) return false;
    for (int32_t i = 0; i < pa->chainCount; ++i)
        for (int32_t j = 0; j < pb->chainCount; ++j)
            if (DescribedOf(pa->chains[i]) >= 0 && DescribedOf(pa->chains[i]) == DescribedOf(pb->chains[j])) return true;
    return false;
}

// The fault bits of a point's record of account: the described chain of
// its first chain, or the point itself.
uint32_t* FaultWord(int32_t p) {
    // The pointer leads into the live tables, so GoBTree can read the bits before its search and
    // clear them there afterwards.
    const GroupEquivRecord* g = GePoint(p);
    if (!g) return nullptr;
    if (g->chainCount > 0) {
        const int32_t d = DescribedOf(g->chains[0]);
        if (d >= 0 && d6483 && d6483->chains && d < d6483->chainCount) return &d6483->chains[d].checkStatus;
    }
    return &GroupEquivPoints[p].flags;
}

void LowerLine(int32_t contact, double v) {
    if (SwitchChans && contact >= 0 && contact < SwitchChanCount && v < SwitchChans[contact].lowestR)
        SwitchChans[contact].lowestR = v;
}

// In contact mode p is itself a contact. Otherwise it is a point and is spread over its members:
// the first contact of each chain and both contacts of each element. LowerLine keeps the least
// value per contact, so the order of calls does not matter.
void LowerLinesOf(const CrossTestCtx* ctx, int32_t p, double v) {
    if (ContactMode(ctx)) {
        LowerLine(p, v);
        return;
    }
    const GroupEquivRecord* g = GePoint(p);
    if (!g) return;
    for (int32_t k = 0; k < g->chainCount && GroupEquivChains; ++k) {
        const ChainRecord& c = GroupEquivChains[g->chains[k]];
        if (c.contactCount > 0 && c.contacts) LowerLine(c.contacts[0], v);
    }
    for (int32_t k = 0; k < g->elementCount && GroupEquivElements; ++k) {
        LowerLine(GroupEquivElements[g->elements[k]].contact1, v);
        LowerLine(GroupEquivElements[g->elements[k]].contact2, v);
    }
}

void MarkFault(int32_t p, int32_t r) {
    if (GroupEquivPoints && p >= 0 && p < GroupEquivCount) MarkPointFaults(&GroupEquivPoints[p], r);
}

void ShowPoint(int32_t p) { ShowStatusPointChain(p, nullptr, nullptr); }

}  // namespace

// ---- the tests ------------------------------------------------------------------------------

int32_t TestTwoGroups(CrossTestCtx* ctx, const int32_t* list1, int32_t n1, const int32_t* list2, int32_t n2) {
    // The checks read these two globals, so both must be filled before the call. The second list
    // must not lie inside GroupList1, since the first copy would overwrite it.
    SetList(GroupList1, GroupList1Count, list1, n1);
    SetList(GroupList2, GroupList2Count, list2, n2);
    double v = OverRangeValue;
    int32_t r;
    // The contacts that connecting both lists needs decide the split, so
    // that all contacts of the chains never pass the relay budget.
    if (ContactMode(ctx)) r = check6483_2gp(Params(ctx, ctx->maxChains, n1 + n2, &v));
    else r = check6483_2gc(Params(ctx, ctx->maxChains, PointsNeed(list1, n1, list2, n2), &v));
    // Callers take a positive result for a fault. If the meter failed during the check, its
    // negative status replaces the result, so that an error is not searched as a short. A result
    // of zero is left as it is.
    if (r != 0 && LastMeterStatus.load() < 0) r = LastMeterStatus.load();
    DisconnectAll();
    ctx->worst = std::min(ctx->worst, v);
    return r;
}

namespace {

// Common body of TestPointVsList and TestChainVsList: one point against a list, returning positive
// for a fault, zero for clean and negative for a failed measurement. The two differ only in how
// many contacts they declare as needed. The value is also folded into ctx->worst, and value itself
// may be null.
int32_t PointTest(CrossTestCtx* ctx, int32_t point, const int32_t* list, int32_t n, double* value, bool chainForm) {
    DisconnectAll();
    double v = OverRangeValue;
    int32_t r;
    // Fills the global lists anew on each call, because the measurement may be run twice with
    // different ranges. Outside contact mode the list goes into GroupList1 and the point is passed
    // as an argument; in contact mode the point takes GroupList1 and the list GroupList2.
    auto once = [&]() {
        if (ContactMode(ctx)) {
            GroupList1[0] = point;
            GroupList1Count = 1;
            SetList(GroupList2, GroupList2Count, list, n);
            return check6483_2gp(Params(ctx, ctx->maxChains, n + 1, &v));
        }
        SetList(GroupList1, GroupList1Count, list, n);
        int32_t need;
        if (!chainForm) {
            const int32_t self[1] = {point};
            need = CountPointsContacts(list, n) + CountPointsContacts(self, 1);
        } else if (AllPointsNow()) {
            need = CountPointsContacts(list, n) +
                   (d6483 && d6483->chains && point >= 0 && point < d6483->chainCount ? d6483->chains[point].contactCount : 0);
        } else {
            // Counts the list alone, without the point. GoBTree uses this form for its windows and
            // passes the relay capacity less one to the split, which leaves a relay for the point.
            need = n;
        }
        const int32_t hint = ctx->flags & CROSS_NO_HINT ? 0 : ctx->maxChains;
        const int32_t res = check6483_c_gc(Params(ctx, hint, need, &v), point);
        MarkFault(point, res);
        return res;
    };
    r = once();
    MeasModeSettings* rs = GetModeSettings(1);
    // A single pair that reads below 100 on a range above 900 is measured again on range 101, and
    // the second result replaces the first. With range 1000 a reading of 47 is repeated and one of
    // 150 is kept. SetupMeasMode must follow each change of the range, the restoring one included,
    // or the later tests would run on the narrow range.
    if (!chainForm && n == 1 && (ctx->flags & CROSS_REMEASURE) && ModeNow() == 1 && v < 100.0 && rs && rs->range > 900.0) {
        const double saved = rs->range;
        rs->range = 101.0;
        SetupMeasMode(1);
        r = once();
        rs->range = saved;
        SetupMeasMode(1);
    }
    DisconnectAll();
    ctx->worst = std::min(ctx->worst, v);
    if (value) *value = v;
    return r;
}

}  // namespace

int32_t TestPointVsList(CrossTestCtx* ctx, int32_t point, const int32_t* list, int32_t n, double* value) {
    return PointTest(ctx, point, list, n, value, false);
}

int32_t TestChainVsList(CrossTestCtx* ctx, int32_t point, const int32_t* list, int32_t n, double* value) {
    return PointTest(ctx, point, list, n, value, true);
}

// ---- screening ----------------------------------------------------------------------------------

ScreenPlan::ScreenPlan(bool contacts, int32_t hint, int32_t n) : n_(n) {
    // Blocks by chain count are used for points only, with a hint above 16 that fits at least four
    // times into n. For n = 200 a hint of 40 gives blocks of 40; for n = 100 it does not, since 40
    // is more than 25.
    const int32_t partBlocks = !contacts && hint > 16 && hint <= n / 4 ? hint : 0;
    // A capacity of one counts as two, so that two points of weight one are still screened as a
    // whole. Zero means no limit.
    int32_t cap = MaxRelaysNow() == 1 ? 2 : MaxRelaysNow();
    // Blocks are weighed by what the checks will stage.
    const bool all = !contacts && GroupChecksStageAll(AllPointsNow());
    auto weight = [&](int32_t pos) {
        if (!all) return 1;
        const int32_t one[1] = {CheckPointList[pos]};
        return std::max(1, CountPointsContacts(one, 1));
    };
    int32_t need = 0;
    // Stops as soon as the capacity is passed, so need is not the full sum; it only answers
    // whether everything fits at once.
    for (int32_t i = 0; i < n && cap > 0 && need <= cap; ++i) need += weight(i);
    const bool capped = cap > 0 && need > cap;
    if (partBlocks || capped) {
        const int32_t most = partBlocks ? partBlocks : hint > 0 ? hint : n;
        // Half the capacity for each block, since a test connects two blocks together. With cap 32
        // the room is 16, and weights 10, 5, 4 give a block of 10 + 5 and start the next one at 4.
        const int32_t room = capped ? std::max(1, cap / 2) : 0;
        for (int32_t i = 0; i < n;) {
            Block b{i, 0};
            int32_t w = 0;
            // The first point of a block is taken whatever it weighs. Without that, a point
            // heavier than the room would leave an empty block and the loop would not advance.
            while (i < n && b.count < most && (room == 0 || b.count == 0 || w + weight(i) <= room)) {
                w += weight(i++);
                ++b.count;
            }
            blocks_.push_back(b);
        }
    }
    if (blocks_.empty()) {
        // Without blocks each test splits all points by one bit of their position. For n = 10 the
        // sizes 1, 2, 4 and 8 give four tests.
        for (int32_t k = 1; k < n; k *= 2) tests_.push_back({kWhole, 0, k});
        return;
    }
    const int32_t nb = static_cast<int32_t>(blocks_.size());
    // Pairs of blocks that share a window, 0 with 1 or 2 with 3, are left out here, because the
    // window tests below separate their points. With four blocks the pairs are 0-2, 0-3, 1-2 and
    // 1-3, followed by the windows at 0 and 2.
    for (int32_t x = 0; x < nb; ++x)
        for (int32_t y = x + (x % 2 ? 1 : 2); y < nb; ++y) tests_.push_back({kBlocks, x, y});
    for (int32_t x = 0; x < nb; x += 2)
        for (int32_t k = 1; k < Window(x).count; k *= 2) tests_.push_back({kWindow, x, k});
}

// Gives positions in CheckPointList, not points; PointsAt translates them. The two sides never
// overlap, and together they hold every position of the window or of the two blocks.
void ScreenPlan::Sides(int32_t t, std::vector<int32_t>& a, std::vector<int32_t>& b) const {
    a.clear();
    b.clear();
    const Test& x = tests_[t];
    if (x.kind == kBlocks) {
        Span(blocks_[x.x], a);
        Span(blocks_[x.y], b);
        return;
    }
    const Block w = x.kind == kWindow ? Window(x.x) : Block{0, n_};
    // The alternate blocks of size k: any two positions differ in some k.
    bool toA = true;
    int32_t i = 0;
    // For 10 positions and size 4, positions 0-3 go to a, 4-7 to b, and the rest, 8 and 9, to a. A
    // final run of exactly the block size is left to the loop below as well. As the size is always
    // less than the count, the first round runs and something remains after it, so neither side is
    // empty.
    while (w.count - i >= x.y + 1) {
        for (int32_t j = 0; j < x.y; ++j) (toA ? a : b).push_back(w.start + i + j);
        i += x.y;
        toA = !toA;
    }
    for (; i < w.count; ++i) (toA ? a : b).push_back(w.start + i);
}

// Joins a block with the one after it, which works because blocks follow each other without gaps.
// With an odd number of blocks the last window is a single block.
ScreenPlan::Block ScreenPlan::Window(int32_t x) const {
    Block w = blocks_[x];
    if (x + 1 < static_cast<int32_t>(blocks_.size())) w.count += blocks_[x + 1].count;
    return w;
}

void ScreenPlan::Span(const Block& b, std::vector<int32_t>& out) {
    for (int32_t i = 0; i < b.count; ++i) out.push_back(b.start + i);
}


namespace {

// Where the last screening found its first fault, so that the pair search
// that follows it goes on from there: the tests before it were clean for
// the same points, callback, norm and polarity.
struct ScreenStop {
    bool valid = false;
    int32_t test = 0, n = 0, busMode = 0, relays = 0, allPoints = 0, maxChains = 0;
    uint32_t flags = 0;
    GroupMeasureFn measure = nullptr;
    double norm = 0.0;
    uint64_t points = 0;  // digest of the point list
};
// Written by MassTestChainsCross and used at most once by PairSearch::Run, which clears it after
// comparing.
ScreenStop g_screenStop;

// Depends on the order as well as on the values, as it must: a test number refers to positions, so
// the same points in another order make a different plan.
uint64_t PointsDigest(const int32_t* points, int32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < n; ++i) h = (h ^ static_cast<uint32_t>(points[i])) * 1099511628211ull;
    return h;
}

// Serves both sides of the comparison: the screening stores one with its faulty test, and the pair
// search builds one from its own state to match it against. Anything new that changes the plan or
// the outcome of a test has to be added here and to that comparison.
ScreenStop StopHere(const CrossTestCtx* ctx, int32_t t) {
    ScreenStop s;
    s.valid = true;
    s.test = t;
    s.n = CheckPointCount;
    s.busMode = d6483 ? d6483->busMode : 0;
    s.relays = MaxRelaysNow();
    s.allPoints = AllPointsNow();
    s.maxChains = ctx->maxChains;
    s.flags = ctx->flags;
    s.measure = ctx->measure;
    s.norm = ctx->norm;
    s.points = PointsDigest(CheckPointList, CheckPointCount);
    return s;
}

std::vector<int32_t> PointsAt(const std::vector<int32_t>& positions) {
    std::vector<int32_t> out;
    out.reserve(positions.size());
    for (int32_t p : positions) out.push_back(CheckPointList[p]);
    return out;
}

}  // namespace

int32_t MassTestChainsCross(CrossTestCtx* ctx) {
    ctx->worst = kWorstStart;
    // Cleared before the early return, so that a stop left by an earlier list cannot be taken up
    // after a screening that measured nothing.
    g_screenStop.valid = false;
    const int32_t n = CheckPointCount;
    if (n < 2 || !CheckPointList) return 0;
    double v = OverRangeValue;
    int32_t r = 0;
    const ScreenPlan plan(ContactMode(ctx), ctx->maxChains, n);
    if (!plan.Blocked()) ShowStatus("%s: Отбраковка", ctx->title ? ctx->title : "");
    Progress progress(plan.Count());
    // In an undivided plan each test holds all points on its two sides, so one count serves every
    // test. With blocks only part of the points is connected, and the need is counted anew for
    // each test.
    const int32_t whole = ContactMode(ctx) ? n : PointsNeed(CheckPointList, n);
    std::vector<int32_t> a, b;
    int32_t t = 0;
    for (; t < plan.Count() && r == 0 && !Stopped(); ++t) {
        plan.Sides(t, a, b);
        const std::vector<int32_t> pa = PointsAt(a), pb = PointsAt(b);
        SetList(GroupList1, GroupList1Count, pa.data(), static_cast<int32_t>(pa.size()));
        SetList(GroupList2, GroupList2Count, pb.data(), static_cast<int32_t>(pb.size()));
        int32_t need = whole;
        if (plan.Blocked()) {
            if (plan.BlockPair(t)) {
                MEAS_TRACE("a)check %d[%d] - %d[%d]\n", plan.First(t).start, plan.First(t).count, plan.Second(t).start,
                           plan.Second(t).count);
            } else if (plan.OpensWindow(t)) {
                MEAS_TRACE("b)check %d[%d]\n", plan.First(t).start, plan.First(t).count);
            }
            need = PointsNeed(GroupList1, GroupList1Count, GroupList2, GroupList2Count);
        }
        progress.At(t);
        PumpEventsIfDue();
        if (ContactMode(ctx)) r = check6483_2gp(Params(ctx, ctx->maxChains, need, &v));
        else r = check6483_2gc(Params(ctx, ctx->maxChains, need, &v));
        PumpEventsIfDue();
        DisconnectAll();
        ctx->worst = std::min(ctx->worst, v);
        if (r != 0 && LastMeterStatus.load() < 0) r = LastMeterStatus.load();
    }
    // The loop has already stepped t past the faulty test when it ends: a fault in test 3 leaves t
    // at 4. A negative result stores nothing, because a failed measurement says nothing about the
    // tests.
    if (r > 0) g_screenStop = StopHere(ctx, t - 1);
    return r;
}

// ---- pre-check ----------------------------------------------------------------------------------

int32_t PreTestChainsVsRest(CrossTestCtx* ctx) {
    // ResultPool collects the faulty points during the loop and then becomes the one result group,
    // so both it and the old groups are emptied first. The return value is the number of groups, 0
    // or 1, and not the number of faulty points.
    CrossFaultCount = 0;
    FaultyPointCount = 0;
    ResultPoolUsed = 0;
    DropResultGroups();
    ctx->worst = kWorstStart;
    const int32_t n = CheckPointCount;
    const int32_t need = ContactMode(ctx) ? n : PointsNeed(CheckPointList, n);
    const int32_t mode = ModeNow();
    const bool insulation = mode == 2 || mode == 3;
    bool headed = false;
    // Called just before a line is written, so a run with nothing to report prints no heading. The
    // preliminary title appears once, while the polarity heading is asked for every time.
    auto heading = [&]() {
        LogPolarityHeading(4);
        if (!headed && ctx->preliminary) LogMsg(0, "%s", "Предварительная проверка между одной цепью и остальными\n");
        headed = true;
    };
    for (int32_t i = 0; i < n && !Stopped(); ++i) {
        PumpEvents();
        if (Stopped()) break;
        const int32_t P = CheckPointList[i];
        if (!ContactMode(ctx)) ShowPoint(P);
        // The points after P, then the faulty points found so far.
        int32_t c = 0;
        // Earlier clean points can be left out, as they were measured against everything after
        // them. Earlier faulty ones must come back, or their partners would look clean. With a
        // short between A and C among A, B, C, D: A fails against B, C, D; B passes against C, D,
        // A; C fails against D, A; D passes. The pool ends as A, C.
        for (int32_t j = i + 1; j < n && c < CheckListRoom; ++j) GroupList1[c++] = CheckPointList[j];
        for (int32_t j = 0; j < ResultPoolUsed && c < CheckListRoom; ++j) GroupList1[c++] = ResultPool[j];
        GroupList1Count = c;
        double v = OverRangeValue;
        int32_t r = 0;
        if (ContactMode(ctx)) {
            // The rest has to be copied out first, because the next line overwrites the start of
            // GroupList1 with P.
            std::vector<int32_t> rest(GroupList1, GroupList1 + c);
            GroupList1[0] = P;
            GroupList1Count = 1;
            SetList(GroupList2, GroupList2Count, rest.data(), c);
            r = c > 0 ? check6483_2gp(Params(ctx, ctx->maxChains, c + 1, &v)) : 0;
        } else if (RunHistNextRepeat()) {
            // The point passes without a measurement. Clearing the status keeps an old error from
            // ending the loop at the check below.
            r = 0;
            LastMeterStatus = 0;
        } else {
            const int32_t hint = ctx->flags & CROSS_NO_HINT ? 0 : ctx->maxChains;
            // The last point has nothing after it; if no faulty point was found either, the list
            // is empty and the point counts as clean without a measurement.
            r = c > 0 ? check6483_c_gc(Params(ctx, hint, need, &v), P) : 0;
            if (r > 0) RunHistStopSkip();
        }
        if (!ContactMode(ctx)) MarkFault(P, r);
        PumpEventsIfDue();
        DisconnectAll();
        ctx->worst = std::min(ctx->worst, v);
        // A failed measurement is turned into a stop request, which ends this loop and also the
        // later phases, since they test the same flag.
        if (LastMeterStatus.load() < 0) StopRequested = 1;
        if (r > 0) {
            bool known = false;
            for (int32_t j = 0; j < ResultPoolUsed; ++j) known = known || ResultPool[j] == P;
            if (!known && ResultPoolUsed < 2 * CheckListRoom) ResultPool[ResultPoolUsed++] = P;
            if (insulation && !Quiet(ctx)) {
                heading();
                LogCrossFault(ctx->preliminary ? 0 : 2, P, -1, 0, v);
            }
        } else if (r == 0 && (LogFlags & 4) && !Quiet(ctx) && insulation) {
            heading();
            const MeasStats& st = MeasStat;
            const bool window = d6483 && d6483->meas.timeWindowOn;
            if (mode == 2 && window && st.mean > 0.0 && st.min < OverRangeValue) {
                LogMsg(4, "Цепь %s: Rиз=%s, норма\n", PointChainDescr(P), FormatOhms(v));
                // The extremes are compared as printed text, so values that differ only beyond the
                // shown digits give the short line with one R.
                std::string mx = FormatOhms(st.max), mn = FormatOhms(st.min);
                if (mx == mn) LogMsg(4, "   (R=%s)\n", mx.c_str());
                else LogMsg(4, "   (Rмакс=%s, Rмин=%s, Rср=%s)\n", mx.c_str(), mn.c_str(), FormatOhms(st.mean));
            } else {
                LogMsg(0, "Цепь %s: Rиз=%s, норма\n", PointChainDescr(P), FormatOhms(v));
            }
        }
    }
    if (ResultPoolUsed > 0) {
        ResultGroups = static_cast<CheckResultGroup*>(MemCalloc(MEM_HERE, sizeof(CheckResultGroup)));
        if (ResultGroups) {
            ResultGroups[0].count = ResultPoolUsed;
            // The group points into ResultPool and holds no copy, so the pool must not be refilled
            // while the group is in use.
            ResultGroups[0].items = ResultPool;
            ResultGroupCount = 1;
        }
        if (insulation && !Quiet(ctx) && ctx->preliminary)
            LogMsg(1, "%s", "\nПоиск пар цепей с неисправной изоляцией.\n\n");
    }
    DisconnectAll();
    return ResultGroupCount;
}

// ---- matrix phase -------------------------------------------------------------------------------

namespace {

// Adapter for MxFindGroups, which hands back the context pointer unchanged; it must be a
// CrossTestCtx.
int32_t MatrixTest(void* context, const int32_t* l1, int32_t n1, const int32_t* l2, int32_t n2) {
    return TestTwoGroups(static_cast<CrossTestCtx*>(context), l1, n1, l2, n2);
}

// The pair search of the points: the screening's tests, each followed
// through. A test that finds a fault between its two sides is searched by
// halving, one side against the other, down to one point of each; the two
// are joined, the higher of them leaves the later tests (what is joined to
// it is joined to the other), and the test is repeated until it is clean.
// Every pair of points lies on the two sides of some test, so at the end
// no two points still in the tests are joined, and the joined sets are
// the result groups. Its cost: the screening's tests and, per short, a
// halving of each side and one repeat of its test.
class PairSearch {
public:
    PairSearch(CrossTestCtx* ctx, int32_t polarity) : ctx_(ctx), polarity_(polarity) {
        // The bus mode already set is kept, or 1 when there is none. With polarity 2 this start
        // does not matter, since Flag goes through both modes itself.
        bus_ = d6483 && d6483->busMode ? d6483->busMode : 1;
    }

    // The result groups in ResultGroups; their number, or a negative status.
    int32_t Run() {
        const int32_t n = CheckPointCount;
        if (n < 2 || !CheckPointList) return 0;
        const ScreenPlan plan(ContactMode(ctx_), ctx_->maxChains, n);
        int32_t from = 0;
        // Built only for the comparison, so its test number 0 has no meaning. Polarity 2 is
        // excluded from resuming because the screening measures in one bus mode, and its clean
        // tests say nothing about the other.
        const ScreenStop here = StopHere(ctx_, 0);
        const ScreenStop& s = g_screenStop;
        // The screening before it stopped at a fault of this very plan.
        const bool resumed = polarity_ != 2 && s.valid && s.n == n && s.points == here.points &&
                             s.busMode == here.busMode && s.relays == here.relays && s.allPoints == here.allPoints &&
                             s.maxChains == here.maxChains && s.flags == here.flags && s.measure == here.measure &&
                             s.norm == here.norm && s.test < plan.Count();
        if (resumed) from = s.test;
        g_screenStop.valid = false;
        // Both tables are indexed by position. active_ tells which positions still take part in
        // tests; parent_ holds the joined sets, with each position a set of its own at first.
        active_.assign(static_cast<size_t>(n), 1);
        parent_.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) parent_[i] = i;
        Progress progress(plan.Count() - from);
        std::vector<int32_t> a, b;
        for (int32_t t = from; t < plan.Count() && !Stopped(); ++t) {
            progress.At(t - from);
            plan.Sides(t, a, b);
            bool known = resumed && t == from;  // the screening found it faulty
            // Each round either leaves the loop or joins a pair, and a join takes one position out
            // of the tests, so the loop ends at the latest when one side is empty. The saved
            // result of the screening is used for the first round only; later rounds must measure.
            for (;;) {
                std::vector<int32_t> sa = Active(a), sb = Active(b);
                if (sa.empty() || sb.empty()) break;
                if (!known) {
                    const int32_t r = Flag(sa, sb);
                    if (r < 0) return Fail(r);
                    if (r == 0 || Stopped()) break;
                }
                known = false;
                int32_t x = -1, y = -1;
                const int32_t r = Locate(sa, sb, &x, &y);
                if (r < 0) return Fail(r);
                if (Stopped()) break;
                if (x < 0 || y < 0) {
                    MEAS_TRACE("WARNING: pair search found %d[%d] - %d[%d] bad, but can't find pair!!!\n",
                               a.empty() ? -1 : a[0], static_cast<int>(a.size()), b.empty() ? -1 : b[0],
                               static_cast<int>(b.size()));
                    // Goes on to the next test. Repeating this one would find the same fault
                    // without a pair and never end.
                    break;
                }
                Join(x, y);
            }
            if (polarity_ == 2 && d6483) d6483->busMode = 1;
        }
        if (polarity_ == 2 && d6483) d6483->busMode = 1;
        // After a stop the pairs joined so far are dropped and no groups are written, since the
        // untested rest could still extend them.
        if (Stopped()) return 0;
        return WriteGroups(n);
    }

private:
    std::vector<int32_t> Active(const std::vector<int32_t>& positions) const {
        std::vector<int32_t> out;
        for (int32_t p : positions)
            if (active_[p]) out.push_back(p);
        return out;
    }

    int32_t Test(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
        // Set before every test, so the halving runs in the polarity in which Flag found the
        // fault.
        if (d6483) d6483->busMode = bus_;
        const std::vector<int32_t> pa = PointsAt(a), pb = PointsAt(b);
        const int32_t r = TestTwoGroups(ctx_, pa.data(), static_cast<int32_t>(pa.size()), pb.data(),
                                        static_cast<int32_t>(pb.size()));
        PumpEventsIfDue();
        return r;
    }

    // A test of the plan, in both polarities when asked (the first that
    // finds the fault is the one searched).
    int32_t Flag(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
        if (polarity_ != 2) return Test(a, b);
        // On a fault bus_ stays at the polarity that showed it, and Locate depends on that. When
        // both are clean the loop leaves bus_ at 3, which is why it is set back to 1 below.
        for (bus_ = 1; bus_ <= 2; ++bus_) {
            const int32_t r = Test(a, b);
            if (r != 0 || Stopped()) return r;
        }
        bus_ = 1;
        return 0;
    }

    // One position of s whose test against t finds the fault: each step
    // tests the first half and takes the second when that is clean, so one
    // test halves what is left. *tested: the position found was itself
    // tested faulty alone.
    int32_t Halve(std::vector<int32_t> s, const std::vector<int32_t>& t, bool* tested, int32_t* status) {
        *tested = false;
        // With eight positions and the fault at 5: 0-3 is clean, so 4-7 remains; 4-5 is faulty; 4
        // is clean, so 5 is the answer after three tests. As 5 was only inferred, *tested stays
        // false. A list of one is returned without any measurement. *status is written only on an
        // error or a stop, so the caller must set it to 0 before.
        while (s.size() > 1) {
            const size_t half = s.size() / 2;
            std::vector<int32_t> lo(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(half));
            const int32_t r = Test(lo, t);
            if (r < 0 || Stopped()) {
                *status = r < 0 ? r : 0;
                return -1;
            }
            if (r > 0) {
                s.swap(lo);
                *tested = s.size() == 1;
            } else {
                s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(half));
            }
        }
        return s.empty() ? -1 : s[0];
    }

    // As Halve, testing both halves, for a fault the halving lost (one
    // that only the whole side shows); -1 when no single position has it.
    int32_t Thorough(const std::vector<int32_t>& s, const std::vector<int32_t>& t, int32_t* status) {
        // Measures the side itself before dividing it, so a position is returned only after a
        // faulty test of its own. The answer -1 can mean not found, stopped or failed; *status
        // tells a failure from the others.
        const int32_t r = Test(s, t);
        if (r < 0 || Stopped()) {
            *status = r < 0 ? r : 0;
            return -1;
        }
        if (r == 0) return -1;
        if (s.size() == 1) return s[0];
        const size_t half = s.size() / 2;
        const std::vector<int32_t> lo(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(half));
        const std::vector<int32_t> hi(s.begin() + static_cast<std::ptrdiff_t>(half), s.end());
        const int32_t x = Thorough(lo, t, status);
        // The upper half is searched only if the lower one gave nothing and neither an error nor a
        // stop came in between.
        if (x >= 0 || *status < 0 || Stopped()) return x;
        return Thorough(hi, t, status);
    }

    // One joined pair across the sides of a faulty test; 0 (x, y -1 when
    // none was found) or a negative status.
    int32_t Locate(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int32_t* x, int32_t* y) {
        // The report pass measures each pair found again, point to point:
        // the multimeter of a single-point short opens there, once.
        struct Held {
            // Bound to the scope, so that the count comes down again on each of the returns below.
            Held() { ++MmPopupSingleHeld; }
            ~Held() { --MmPopupSingleHeld; }
        } held;
        int32_t status = 0;
        bool tested = false;
        *x = Halve(a, b, &tested, &status);
        if (*x >= 0) {
            *y = Halve(b, {*x}, &tested, &status);
            if (*y >= 0 && !tested) {
                // When y was reached by inference, or b had a single position, the pair itself has
                // not been measured yet. A clean result here discards y and leads to the thorough
                // search. If tested is true, the last halving step was this very pair and the test
                // is saved.
                const int32_t r = Test({*x}, {*y});
                if (r < 0) return r;
                if (r == 0) *y = -1;
            }
        }
        // After a stop this returns 0 and x and y may be unfinished, so the caller has to look at
        // Stopped() before using them.
        if (status < 0 || Stopped()) return status;
        if (*x >= 0 && *y >= 0) return 0;
        // The halving went astray: search both halves at every step.
        *x = Thorough(a, b, &status);
        *y = *x >= 0 ? Thorough(b, {*x}, &status) : -1;
        return status;
    }

    // Shortens the path while walking up. Join hangs the higher root under the lower, so the root
    // of a set is its lowest position.
    int32_t Root(int32_t p) {
        while (parent_[p] != p) p = parent_[p] = parent_[parent_[p]];
        return p;
    }

    // The sets are joined by their roots, while the position leaving the tests is the higher of
    // the two measured. Joining 2 and 5 takes out 5; a later join of 0 and 2 takes out 2 and
    // leaves 0 for all three. Each set thus keeps exactly one position in the tests, its lowest,
    // which is also its root.
    void Join(int32_t x, int32_t y) {
        const int32_t rx = Root(x), ry = Root(y);
        const int32_t keep = std::min(rx, ry), other = std::max(rx, ry);
        parent_[other] = keep;
        active_[std::max(x, y)] = 0;
    }

    // The joined sets of two points or more, each in list order, by their
    // first point.
    int32_t WriteGroups(int32_t n) {
        std::vector<std::vector<int32_t>> groups;
        // Maps a root to the number of its group. Going through the positions upwards puts the
        // groups in the order of their first point and keeps list order inside each.
        std::vector<int32_t> at(static_cast<size_t>(n), -1);
        for (int32_t p = 0; p < n; ++p) {
            const int32_t r = Root(p);
            if (at[r] < 0) {
                at[r] = static_cast<int32_t>(groups.size());
                groups.emplace_back();
            }
            groups[at[r]].push_back(CheckPointList[p]);
        }
        std::vector<CheckResultGroup> out;
        int32_t used = 0;
        for (const auto& g : groups) {
            // Points joined to nothing form no group. A group that would not fit into the pool is
            // left out whole and not cut.
            if (g.size() < 2 || used + static_cast<int32_t>(g.size()) > 2 * CheckListRoom) continue;
            CheckResultGroup rg{0, static_cast<int32_t>(g.size()), ResultPool + used};
            std::copy(g.begin(), g.end(), rg.items);
            used += rg.count;
            out.push_back(rg);
        }
        ResultPoolUsed = used;
        if (out.empty()) return 0;
        ResultGroups = static_cast<CheckResultGroup*>(MemAlloc(MEM_HERE, sizeof(CheckResultGroup) * out.size()));
        if (!ResultGroups) {
            ResultPoolUsed = 0;
            // The caller turns this into meter status -1 when no negative status is set, so that
            // running out of memory is not read as no faults.
            return -1;
        }
        std::copy(out.begin(), out.end(), ResultGroups);
        ResultGroupCount = static_cast<int32_t>(out.size());
        return ResultGroupCount;
    }

    int32_t Fail(int32_t r) {
        if (polarity_ == 2 && d6483) d6483->busMode = 1;
        return r;
    }

    CrossTestCtx* ctx_;
    int32_t polarity_;
    int32_t bus_ = 1;
    std::vector<char> active_;
    std::vector<int32_t> parent_;
};

}  // namespace

int32_t MatrixTestChainsCross(CrossTestCtx* ctx, int32_t polarityMode) {
    ctx->worst = kWorstStart;
    ResultPoolUsed = 0;
    ShowStatus("%s", ctx->title ? ctx->title : "");
    DropResultGroups();
    // Points: the pair search; plain contacts (the chain search, where most
    // points are joined to others) keep the grid of lines.
    if (ContactMode(ctx)) MxFindGroups(CheckPointList, CheckPointCount, MatrixTest, ctx, polarityMode);
    else if (PairSearch(ctx, polarityMode).Run() < 0 && LastMeterStatus.load() >= 0) SetMeterStatus(-1);
    // Failures of both searches are read from the status here. They raise the stop flag and drop
    // the groups, so that the final search does not work on a partial result. Otherwise the number
    // of groups is returned.
    const int32_t s = LastMeterStatus.load();
    if (s < 0) {
        StopRequested = 1;
        DropResultGroups();
        return s;
    }
    DisconnectAll();
    return ResultGroupCount;
}

// ---- halving search -------------------------------------------------------------------------------

int32_t GoBTree(CrossTestCtx* ctx, int32_t P, const int32_t* c, int32_t n, int32_t* out) {
    // Finds the partners of P among the n candidates in c and writes them to out, which needs room
    // for n. Returns their number or a negative status. Zero can also mean that a stop ended a
    // search in windows, and then the partners found before it are not counted.
    if (n <= 0) return 0;
    uint32_t* word = ContactMode(ctx) ? nullptr : FaultWord(P);
    // The bits set before the search. The measurements below mark P as faulty on their own, and
    // only marks that were not there before may be taken back at the end.
    const uint32_t earlier = word ? (*word & 0xE) : 0;
    int32_t found = 0;
    bool anyFault = false;
    // More candidates than relays are searched in windows, each by itself. When all contacts are
    // connected this split is not used, since the need then depends on the contacts and not on the
    // number of candidates.
    const bool windows = n > MaxRelaysNow() && MaxRelaysNow() > 0 && !AllPointsNow();
    std::vector<SubGroup> subs;
    int32_t k = 0;
    if (windows) {
        subs.resize(static_cast<size_t>(n));
        k = SplitContactsByBox(std::max(1, MaxRelaysNow() - 1), 0, c, n, subs.data());
    }
    // Works from the end of the list to its start; everything at or after start + len is settled.
    // For eight candidates with partners 5 and 2 the tests are 0-7, 4-7, 6-7 (clean), 5 (found),
    // 0-4, 2-4, 3-4 (clean), 2 (found) and 0-1 (clean). Returns 0 when done, 1 on a stop between
    // window tests, or a negative status.
    auto search = [&](const int32_t* w, int32_t m) -> int32_t {
        int32_t start = 0, len = m;
        while (len > 0) {
            if (windows) {
                PumpEvents();
                if (Stopped()) return 1;
            }
            double v = OverRangeValue;
            int32_t r;
            // A piece of P's own chain counts as clean without a measurement. This can only be
            // decided for a single candidate: a longer span holding it still measures as faulty
            // and has to be halved down to it.
            if (!windows && len == 1 && !ContactMode(ctx) && SharesDescribedChain(P, w[start])) {
                r = 0;
                LastMeterStatus = 0;
            } else if (windows) {
                r = TestChainVsList(ctx, P, w + start, len, &v);
            } else {
                r = TestPointVsList(ctx, P, w + start, len, &v);
            }
            const int32_t s = SetMeterStatus(r);
            if (s < 0) return s;
            SearchMinR = std::min(SearchMinR, v);
            if (s == 0) {
                // A clean span that begins at 0 leaves nothing before it, so the search is
                // complete. Otherwise the next span ends where this one began.
                if (start == 0) break;
                if (len == 1) {
                    start -= 1;
                    if (start < 0) break;
                } else {
                    len = (len + 1) / 2;
                    start -= len;
                    if (start < 0) {
                        start = 0;
                        len -= 1;
                    }
                }
            } else if (len > 1) {
                anyFault = true;
                // A faulty span is narrowed to its upper half, the larger one when the length is
                // odd: start 0 and length 5 become start 2 and length 3. The lower half is not
                // lost, as the search comes back to everything before the span.
                start = start + len - (len + 1) / 2;
                len = (len + 1) / 2;
            } else {
                anyFault = true;
                const int32_t partner = w[start];
                // A partner listed twice is found and reported once.
                bool seen = false;
                for (int32_t i = 0; i < found; ++i) seen = seen || out[i] == partner;
                if (!seen) {
                    out[found++] = partner;
                    // Readings of 1e8 and above are still reported as faults but not noted on the
                    // lines.
                    if (v < 1e8) {
                        LowerLinesOf(ctx, P, v);
                        LowerLinesOf(ctx, partner, v);
                    }
                    if (!Quiet(ctx)) {
                        MarkFault(partner, 1);
                        LogCrossFault(2, P, partner, ctx->flags & CROSS_REFERENCE ? 1 : 0, v);
                    }
                }
                // The partner and everything after it are settled, so the search starts again on
                // the whole part before it. This is how several partners of one point are found.
                len = start;
                start = 0;
            }
            // The operator's stop ends the search between measurements.
            if (!windows && Stopped()) break;
        }
        return 0;
    };
    int32_t status = 0;
    if (windows) {
        for (int32_t i = 0; i < k && status == 0; ++i) {
            status = search(subs[i].items, subs[i].count);
            if (status == 1) {
                FreeSubGroups(k, subs.data());
                return 0;
            }
        }
        // The windows must be released on every way out; the stop inside the loop does it
        // separately, and an error leaves the loop and passes here.
        FreeSubGroups(k, subs.data());
    } else {
        status = search(c, n);
    }
    if (status < 0) return status;
    // Faults were measured but no partner came out, for instance when the only connection was to a
    // piece of P's own chain. The marks made during this search are then removed from the working
    // chain and from the record of account. With marks from before the search nothing is cleared.
    if (anyFault && found == 0 && earlier == 0 && !ContactMode(ctx)) {
        MEAS_TRACE("%s", "WARNING: GoBTree found only bad, but can't find pair!!!\n");
        const GroupEquivRecord* g = GePoint(P);
        if (g && g->chainCount > 0) {
            if (XChains && g->chains[0] < XChainCount) XChains[g->chains[0]].checkStatus &= ~0xEu;
            if (word) *word &= ~0xEu;
        } else if (word) {
            *word &= ~0xEu;
        }
    }
    return found;
}

// ---- final search ----------------------------------------------------------------------------------

int CompareResultPoints(const void* a, const void* b) {
    // Order for qsort: unknown points first, then points made of elements only, then points with
    // chains, each kind by the number of its first member. This decides the order of the points in
    // a stored short.
    const GroupEquivRecord* pa = GePoint(*static_cast<const int32_t*>(a));
    const GroupEquivRecord* pb = GePoint(*static_cast<const int32_t*>(b));
    if (!pa || !pb) return (pa != nullptr) - (pb != nullptr);
    const bool ca = pa->chainCount > 0, cb = pb->chainCount > 0;
    if (ca != cb) return ca ? 1 : -1;
    auto key = [](const GroupEquivRecord* g) {
        // Without the table the index itself serves as the key, so the order stays defined.
        if (g->chainCount > 0) return XChains ? XChains[g->chains[0]].number : g->chains[0];
        return GroupEquivElements ? GroupEquivElements[g->elements[0]].number : g->elements[0];
    };
    const int32_t ka = key(pa), kb = key(pb);
    return ka < kb ? -1 : ka > kb;
}

namespace {

// The points are fragments of one described chain: every point has chains
// and one chain of the first shares its described chain with each other.
bool OneChainFragments(const int32_t* pts, int32_t k) {
    for (int32_t i = 0; i < k; ++i) {
        const GroupEquivRecord* g = GePoint(pts[i]);
        if (!g || g->chainCount == 0) return false;
    }
    const GroupEquivRecord* first = GePoint(pts[0]);
    // Only the chains of the first point need trying, since a chain common to all must be among
    // them. Sharing chains in pairs is not enough: the same one has to be found in every point.
    for (int32_t a = 0; a < first->chainCount; ++a) {
        const int32_t d = DescribedOf(first->chains[a]);
        bool all = true;
        for (int32_t i = 1; i < k && all; ++i) {
            const GroupEquivRecord* g = GePoint(pts[i]);
            bool has = false;
            for (int32_t b = 0; b < g->chainCount && !has; ++b) has = DescribedOf(g->chains[b]) == d;
            all = has;
        }
        if (all) return true;
    }
    return false;
}

// The short's resistance at the first point of each member's fragment (or
// of its first element), kept at the least value found there.
void NoteShortAt(const int32_t* pts, int32_t k, double R) {
    // Values are only ever lowered, so one contact can be noted for several shorts and keeps the
    // least. Points without a usable contact are passed over.
    if (!PointShortR) return;
    for (int32_t i = 0; i < k; ++i) {
        const GroupEquivRecord* g = GePoint(pts[i]);
        if (!g) continue;
        int32_t p = -1;
        if (g->chainCount > 0 && XChains && XChains[g->chains[0]].contactCount > 0)
            p = XChains[g->chains[0]].contacts[0];
        else if (g->elementCount > 0 && GroupEquivElements)
            p = GroupEquivElements[g->elements[0]].contact1;
        if (p >= 0 && p < MaxPoints && R < PointShortR[p]) PointShortR[p] = R;
    }
}

}  // namespace

int32_t FinMxChainsCross(CrossTestCtx* ctx) {
    // SearchMinR is reset for every point below, so its value on entry is kept in lowest and
    // joined with the results at the end.
    const double savedMin = SearchMinR;
    double lowest = savedMin;
    CrossFaultCount = 0;
    ctx->worst = kWorstStart;
    FaultyPointCount = 0;
    int32_t totalPoints = 0;
    for (int32_t g = 0; g < ResultGroupCount; ++g) totalPoints += ResultGroups[g].count;
    Progress progress(totalPoints);
    std::vector<int32_t> work(256);
    int32_t doneBefore = 0;
    for (int32_t g = 0; g < ResultGroupCount && !Stopped(); ++g) {
        const CheckResultGroup& rg = ResultGroups[g];
        if (static_cast<int32_t>(work.size()) < rg.count) work.resize(static_cast<size_t>(rg.count) + 256);
        // The search removes entries as it goes, so it works on a copy and the result group stays
        // whole.
        std::copy(rg.items, rg.items + rg.count, work.begin());
        int32_t n = rg.count;
        if (n >= 2) {
            while (n > 0) {
                PumpEvents();
                if (Stopped()) break;
                if (n <= 1) {
                    n = 0;
                    break;
                }
                const int32_t P = work[0];
                if (!ContactMode(ctx)) ShowPoint(P);
                SearchMinR = 9.99e38;
                // One slot is left free before the partners, for P itself, which is written there
                // only once a partner has been found.
                int32_t* out = FaultyPoints + FaultyPointCount + 1;
                // In the worst case P and all the others are joined, which makes n entries. If
                // these would not fit, the rest of this group is not searched.
                if (FaultyPointCount + n > CheckListRoom) break;
                const int32_t found = GoBTree(ctx, P, work.data() + 1, n - 1, out);
                lowest = std::min(lowest, SearchMinR);
                ctx->worst = std::min(ctx->worst, SearchMinR);
                if (found < 0 || LastMeterStatus.load() < 0) StopRequested = 1;
                progress.At(doneBefore + rg.count - n);
                PumpEvents();
                if (Stopped()) break;
                // P has no partner among the rest, so it is dropped and the next point takes its
                // place at the front.
                if (found <= 0) {
                    std::copy(work.begin() + 1, work.begin() + n, work.begin());
                    --n;
                } else {
                    const int32_t k = found + 1;
                    FaultyPoints[FaultyPointCount] = P;
                    if (!ContactMode(ctx)) MarkFault(P, 1);
                    // Each removed entry takes the last entry that stays.
                    std::vector<int32_t> group(FaultyPoints + FaultyPointCount, FaultyPoints + FaultyPointCount + k);
                    // With 3, 7, 9, 12 and a short of 3 and 9, removing 3 moves 12 to the front
                    // and leaves 12, 7, 9; removing 9 leaves 12, 7. The search then goes on with
                    // 12. Taking out the whole short keeps it from being found again from its
                    // other members.
                    for (int32_t x : group) {
                        for (int32_t i = 0; i < n; ++i)
                            if (work[i] == x) {
                                work[i] = work[n - 1];
                                --n;
                                break;
                            }
                    }
                    std::qsort(group.data(), group.size(), sizeof(int32_t), CompareResultPoints);
                    SetList(GroupList1, GroupList1Count, group.data(), k);
                    if (ZChainPoolUsed + k <= CheckListRoom && ZChainCount < CheckListRoom) {
                        ZChainRecord& z = ZChains[ZChainCount];
                        z.count = k;
                        z.items = ZChainPool + ZChainPoolUsed;
                        std::copy(group.begin(), group.end(), z.items);
                        // The least value met in the whole search for P, so one value stands for
                        // the short however many partners it has.
                        z.value = SearchMinR;
                        // The record is filled first and counted only here. Points that are all
                        // pieces of one described chain make no short between chains, so the
                        // counts stay and the next short overwrites the slot.
                        if (ContactMode(ctx) || !OneChainFragments(group.data(), k)) {
                            ++ZChainCount;
                            ZChainPoolUsed += k;
                            if (!ContactMode(ctx)) NoteShortAt(group.data(), k, SearchMinR);
                        }
                    }
                    FaultyPointCount += k;
                }
                // With CROSS_REFERENCE only the first point of each group is searched against the
                // others, so one round is enough.
                if (ctx->flags & CROSS_REFERENCE) break;
            }
        }
        doneBefore += rg.count;
        progress.At(doneBefore);
    }
    DisconnectAll();
    SearchMinR = lowest;
    return CrossFaultCount;
}

// ---- fault report ---------------------------------------------------------------------------------

namespace {

const char* ContactText(int32_t c) {
    // Contacts without a name are shown by number counted from one, contact 11 as "12". The four
    // buffers are used in turn, so a result stays valid for the next three unnamed contacts; keep
    // it longer only as a copy.
    if (c >= 0 && c < ContactCount && ContactTable && ContactTable[c].name[0]) return ContactTable[c].name;
    static char buf[4][16];
    static int at = 0;
    at = (at + 1) % 4;
    std::snprintf(buf[at], sizeof buf[at], "%d", c + 1);
    return buf[at];
}

// The contact names of a chain line: all of them when fewer than `all`,
// else the first two and ",...".
std::string ContactNames(const int32_t* contacts, int32_t n, int32_t all) {
    std::string s;
    // With a limit of 5, four contacts are all listed, while five become the first two and ",...".
    const int32_t shown = n < all ? n : std::min(n, 2);
    for (int32_t i = 0; i < shown; ++i) {
        if (i) s += ",";
        s += ContactText(contacts[i]);
    }
    if (shown < n) s += ",...";
    return s;
}

// A point with at most one member fits the one-line report forms. Others need a heading and member
// lines. An unknown point also counts as simple and is named by PointChainDescr.
bool SimplePoint(int32_t p) {
    const GroupEquivRecord* g = GePoint(p);
    return !g || g->chainCount + g->elementCount < 2;
}

const char* PointText(int32_t p) { return PointChainDescr(p); }

}  // namespace

namespace {

// A working chain as a short's member line names it: the chain, one of its
// contacts, or a segment of it.
std::string MemberChainText(const ChainRecord& w) {
    const ChainRecord* d = d6483 && d6483->chains && w.index >= 0 && w.index < d6483->chainCount
                               ? &d6483->chains[w.index] : nullptr;
    // The segment forms need the described chain with its contacts; without it the text falls back
    // to the whole chain.
    const bool segment = (w.checkStatus & 0x800) != 0;
    if (!segment || !d || d->contactCount == 0)
        return std::string("цепь ") + ChainName(w.index) + " (" + ContactNames(w.contacts, w.contactCount, 5) + ")";
    if (w.contactCount == 1) {
        const char* uut = SwitchChans && w.contacts[0] >= 0 && w.contacts[0] < SwitchChanCount
                              ? SwitchChans[w.contacts[0]].uutName : ContactText(w.contacts[0]);
        return std::string(uut) + " (контакт цепи " + ChainName(w.index) + ")";
    }
    return std::string("сегмент цепи ") + ChainName(w.index) + " (" + ContactNames(w.contacts, w.contactCount, 4) + ")";
}

}  // namespace

// Every chain of the point is named: a short to any of the chains that its
// elements join is a short to each of them.
void LogPointMembers(int level, int32_t p) {
    const GroupEquivRecord* g = GePoint(p);
    if (!g) return;
    std::string line;
    // Past 72 characters the line so far is written and the next goes on.
    auto wrap = [&]() {
        // Checked before a member is added, so a line can pass 72 characters by the length of one
        // member.
        if (line.size() > 72) {
            LogMsg(level, "%s", (line + "\n").c_str());
            line = "   ";
        }
    };
    for (int32_t k = 0; XChains && k < g->chainCount; ++k) {
        if (g->chains[k] < 0 || g->chains[k] >= XChainCount) continue;
        if (line.empty()) {
            line = " - ";
        } else {
            line += ", ";
            wrap();
        }
        line += MemberChainText(XChains[g->chains[k]]);
    }
    if (g->elementCount > 0) {
        // An empty line gets the dash without a space after it, because the word that follows
        // brings its own.
        line += line.empty() ? " -" : ",";
        line += g->elementCount == 1 ? " элемент " : " элементы ";
        for (int32_t k = 0; k < g->elementCount; ++k) {
            if (k) line += ", ";
            wrap();
            line += ChainDescr(g->elements[k] | ELEMENT_CODE_BIT);
        }
    }
    LogMsg(level, "%s\n", line.c_str());
}

namespace {

// The report forms by mode: dielectric strength; insulation from 1 mOhm;
// insulation below it; every other mode.
int FaultForm(double* value) {
    // The form number is the index into all the text tables below, so their entries must keep this
    // order.
    const int32_t mode = ModeNow();
    int form = 3;
    if (mode == 3) form = 0;
    else if (mode == 2) form = *value >= 0.001 ? 1 : 2;
    // These two forms print no resistance. The value is replaced by a negative one, which
    // LogCrossFault tests with value > -1.0.
    if (form == 0 || form == 2) *value = -9e9;
    return form;
}

// Only the texts of forms 1 and 3 take an R at the end. LogPairLine passes the value for just
// these two, so a changed text must keep its placeholders.
const char* const kPairForm[] = {"%sПробой между цепями %s и %s\n",
                                 "%sНизкое сопротивление изоляции между цепями %s и %s (R=%s)\n",
                                 "%sПробой или замыкание между цепями %s и %s\n",
                                 "%sЦепь %s замкнута с цепью %s (R=%s)\n"};

std::string FaultPrefix() {
    return std::string(FaultWords && FaultWords[0] ? FaultWords[0] : "") + ": ";
}

void LogPairLine(int level, int form, const std::string& prefix, const std::string& a, const std::string& b,
                 double value) {
    const bool withValue = form == 1 || form == 3;
    if (withValue) LogMsg(level, kPairForm[form], prefix.c_str(), a.c_str(), b.c_str(), FormatOhms(value));
    else LogMsg(level, kPairForm[form], prefix.c_str(), a.c_str(), b.c_str());
}

}  // namespace

// For callers that hold working chains and not points. It counts and words the fault as
// LogCrossFault does for a simple pair.
void LogCrossFaultChains(int level, int32_t chainA, int32_t chainB, double value) {
    LogPolarityHeading(level != 0 ? 4 : 1);
    ++CrossFaultCount;
    const int form = FaultForm(&value);
    LogPairLine(level, form, FaultPrefix(), WorkChainDescr(chainA), WorkChainDescr(chainB), value);
}

// The report has three shapes. Without a partner, as in the pre-check, P alone is named; with
// partnerOnly, used for a search with a reference, only the partner; otherwise both. Each shape
// has a one-line form for simple points and a heading with member lines for the others.
void LogCrossFault(int level, int32_t P, int32_t partner, int32_t partnerOnly, double value) {
    LogPolarityHeading(level != 0 ? 4 : 1);
    ++CrossFaultCount;
    const int form = FaultForm(&value);
    static const char* const kOne[] = {"%sЦепь %s: Пробой\n", "%sЦепь %s: Низкое сопротивление изоляции (R=%s)\n",
                                       "%sЦепь %s: Пробой или замыкание\n", "%sЦепь %s: замыкание с прочими (R=%s)\n"};
    static const char* const kPartner[] = {"%sПробой с цепью %s\n", "%sНизкое сопротивление изоляции с цепью %s (R=%s)\n",
                                           "%sПробой или замыкание с цепью %s\n", "%sЗамыкание с цепью %s (R=%s)\n"};
    static const char* const kHead[] = {"%sПробой:\n", "%sНизкое сопротивление изоляции (R=%s):\n",
                                        "%sПробой или замыкание:\n", "%sЗамыкание (R=%s):\n"};
    const bool withValue = form == 1 || form == 3;
    const std::string prefixText = FaultPrefix();
    const char* prefix = prefixText.c_str();
    const std::string val = FormatOhms(value);
    // Writes the line above the member lists. The resistance appears only if the form has one and
    // the caller wants it shown.
    auto heading = [&](bool showValue) {
        if (withValue && showValue) LogMsg(level, kHead[form], prefix, val.c_str());
        else if (withValue) LogMsg(level, "%s%s:\n", prefix, form == 1 ? "Низкое сопротивление изоляции" : "Замыкание");
        else LogMsg(level, kHead[form], prefix);
    };
    if (partner < 0) {
        if (SimplePoint(P)) {
            const std::string a = PointText(P);
            if (withValue) LogMsg(level, kOne[form], prefix, a.c_str(), val.c_str());
            else LogMsg(level, kOne[form], prefix, a.c_str());
        } else {
            heading(true);
            LogPointMembers(level, P);
        }
        return;
    }
    if (partnerOnly) {
        if (SimplePoint(partner)) {
            const std::string b = PointText(partner);
            if (withValue) LogMsg(level, kPartner[form], prefix, b.c_str(), val.c_str());
            else LogMsg(level, kPartner[form], prefix, b.c_str());
        } else {
            heading(true);
            LogPointMembers(level, partner);
        }
        return;
    }
    // The one-line pair form needs both points to be simple. If either has several members, both
    // are listed under the heading, P first.
    if (SimplePoint(P) && SimplePoint(partner)) {
        LogPairLine(level, form, prefixText, PointText(P), PointText(partner), value);
        return;
    }
    heading(value > -1.0);
    LogPointMembers(level, P);
    LogPointMembers(level, partner);
}
