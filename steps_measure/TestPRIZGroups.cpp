// The dielectric strength test over groups of chains: a screening between
// large groups at once, then (after a finding, when the operator agrees, or
// with the screening off) every chain on its own against the rest, the
// reference chain or the ground terminal; and the pair-by-pair test for a
// chain cap of 1. Each single measurement is RampHoldHighVolt.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "platform/sys/systime.h"
#include "measure/Measure.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/PRIZ.h"

namespace {

const MeasModeSettings& Priz() { return d6483->meas.blocks[MEAS_KIND_PRIZ]; }

int32_t AllPointsFlag() { return d6483->allPoints ? 1 : 0; }

// An opened interlock means a person may be at the harness: nothing more
// is switched on in this run.
bool StopsRun(int32_t s) { return IsStopStatus(s) || s == MEAS_ERR_INTERLOCK; }

const char* PendingErrorLine() {
    static char text[EXEC_ERROR_TEXT_SIZE];
    text[0] = '\0';
    ExecErrorText.Get(text, sizeof text);
    return text;
}

void SetGroup1(const int32_t* list, int32_t n) {
    GroupList1Count = std::min(n, CheckListRoom);
    std::copy(list, list + GroupList1Count, GroupList1);
}

GroupCheckParams Params(int32_t cap, int32_t contacts, double norm, double* value) {
    return GroupCheckParams{RampHoldHighVolt, SimMeasGroupToGroup, d6483->relayCapacity, cap, contacts,
                            AllPointsFlag(),  norm,                value};
}

const char* AllPointsNote() { return d6483->allPoints ? "(all points)" : ""; }

void NextPolarity() {
    ShowStatus("Смена полярности");
    d6483->busMode = 2;
    PendingPolarityHeading = PolarityHeadingReverse;
}

// One dielectric test over groups: its settings and what its phases share.
struct PrizGroupsRun {
    int32_t reference, polarityMode, chainCap, meascurr, logfull;
    bool gnd;
    int32_t oneCap, groupCap;
    double norm;
    int32_t n;
    char refLine[128] = "";
    double value = 0.0;
    bool detailed = false, done = false;
    // The detailed test by the halving search rather than chain by chain.
    bool search = false;
    // The chains still tested against the rest in the detailed test.
    std::vector<int32_t> remaining{};
    int32_t remainingCount = 0;
    double lastStatusTime = -1.0;
    // Per bus mode (1, 2): where the screening found its breakdown (the
    // test of its plan, or 0 against the terminal or the reference chain),
    // kClean when it found none, kUnscreened when it did not run.
    static constexpr int32_t kClean = -1, kUnscreened = -2;
    int32_t screenedAt[2] = {kUnscreened, kUnscreened};

    void WriteRefLine() {
        if (refLine[0]) LogMsg(LOG_INFO, "%s\n", refLine);
        refLine[0] = '\0';
    }
};

int32_t BusIndex() { return d6483->busMode == 2 ? 1 : 0; }

// The points at positions of the check list.
std::vector<int32_t> PointsAt(const std::vector<int32_t>& positions) {
    std::vector<int32_t> out;
    out.reserve(positions.size());
    for (int32_t i : positions) out.push_back(CheckPointList[i]);
    return out;
}

int32_t ContactsOf(const std::vector<int32_t>& points) {
    const int32_t n = static_cast<int32_t>(points.size());
    return d6483->allPoints ? CountPointsContacts(points.data(), n) : n;
}

// The test voltage between the chains at positions a (bus 1) and b
// (bus 2), split as the caps ask; contacts -1: those of both sides. The
// group check's result, everything disconnected after it.
int32_t CheckSides(PrizGroupsRun& g, const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                   int32_t contacts) {
    const std::vector<int32_t> pa = PointsAt(a), pb = PointsAt(b);
    SetGroup1(pa.data(), static_cast<int32_t>(pa.size()));
    GroupList2Count = std::min(static_cast<int32_t>(pb.size()), CheckListRoom);
    std::copy(pb.begin(), pb.begin() + GroupList2Count, GroupList2);
    if (contacts < 0) contacts = ContactsOf(pa) + ContactsOf(pb);
    const int32_t r = check6483_2gc(Params(g.groupCap, contacts, g.norm, &g.value));
    DisconnectAllPoints(0);
    return r;
}

// One screening pass in the current polarity: against the ground terminal,
// the reference chain, or the chains among themselves in alternate blocks
// (the block scheme for a mid-sized cap). The group check's result.
int32_t ScreeningPass(PrizGroupsRun& g) {
    const int32_t n = g.n;
    if (g.gnd) {
        SetGroup1(CheckPointList, n);
        RunTrace("Mass HIPOT gnd_gc: MaxRelays=%d, MaxChains=%d, nPoints=%d %s\n", d6483->relayCapacity, g.chainCap,
                 n, AllPointsNote());
        GroupCheckParams p = Params(g.chainCap, ContactsNeeded, g.norm, &g.value);
        p.simulate = nullptr;
        const int32_t r = check6483_gnd_gc(p);
        g.screenedAt[BusIndex()] = r != 0 ? 0 : PrizGroupsRun::kClean;
        return r;
    }
    if (g.reference >= 0) {
        SetGroup1(CheckPointList, n);
        RunTrace("Mass HIPOT c_gc: MaxRelays=%d, MaxChains=%d, nPoints=%d %s\n", d6483->relayCapacity, g.oneCap, n,
                 AllPointsNote());
        const int32_t r = check6483_c_gc(Params(g.oneCap, ContactsNeeded, g.norm, &g.value), g.reference);
        g.screenedAt[BusIndex()] = r != 0 ? 0 : PrizGroupsRun::kClean;
        return r;
    }
    RunTrace("Mass HIPOT 2gc: MaxRelays=%d, MaxChains=%d, nPoints=%d %s\n", d6483->relayCapacity, g.groupCap, n,
             AllPointsNote());
    // The tests of the shorts test's screening: under a relay cap blocks of
    // half the capacity, so that every application separates as many pairs
    // of chains as the cap allows.
    const ScreenPlan plan(false, g.groupCap, n);
    std::vector<int32_t> a, b;
    for (int32_t t = 0; t < plan.Count(); ++t) {
        SetStepProgress(100.0 * t / plan.Count());
        PumpEventsIfDue();
        if (StopRequested) return 0;
        plan.Sides(t, a, b);
        if (plan.Blocked() && plan.BlockPair(t))
            RunTrace("a)check %d[%d] - %d[%d]\n", plan.First(t).start, plan.First(t).count, plan.Second(t).start,
                     plan.Second(t).count);
        else if (plan.Blocked() && plan.OpensWindow(t))
            RunTrace("b)check %d[%d]\n", plan.First(t).start, plan.First(t).count);
        const int32_t r = CheckSides(g, a, b, plan.Blocked() ? -1 : ContactsNeeded);
        if (r != 0) {
            g.screenedAt[BusIndex()] = t;
            return r;
        }
    }
    g.screenedAt[BusIndex()] = PrizGroupsRun::kClean;
    return 0;
}

// The screening, in each polarity asked for: it ends the test (cut short,
// failed, nothing found, or the operator declines the search) or leads to
// the detailed test after a finding.
void Screening(PrizGroupsRun& g) {
    ShowStatus("Отбраковка по пробою изоляции");
    for (;;) {
        const int32_t r = ScreeningPass(g);
        DisconnectAllPoints(1);
        RunTrace("  HIPOT result %d\n", r);
        if (StopRequested && (PrizHoldInterrupted || r == 0)) {
            g.done = true;  // cut short: nothing found counts, nothing passed
            return;
        }
        // A failed screening is an execution error, never a breakdown to search for.
        if (r < 0 || LastMeterStatus.load() < 0) {
            SearchFailure(r);
            StopRequested = 1;
            g.done = true;
            return;
        }
        if (r != 0) {
            if (LastMeterStatus.load() >= 0 && StopsRun(LastMeterStatus.load())) {
                g.done = true;
                return;
            }
            if (LastMeterStatus.load() >= 0 &&
                !MsgBoxYesNo("%s", "Проверка прочности изоляции.\n\nПри отбраковке обнаружен возможный пробой "
                                   "изоляции.Продолжить детальную проверку?")) {
                LogMsg(LOG_WARNING, "%s", "\n  В процессе отбраковки обнаружен пробой изоляции.\n\n");
                SetSleepPolicy(2);
                CheckErrorCount = 1;
                FaultyPointCount = 1;
                g.done = true;
                return;
            }
            g.detailed = true;
            return;
        }
        if (g.polarityMode == 2 && d6483->busMode == 1) {
            NextPolarity();
            continue;
        }
        g.done = true;  // the screening found nothing: no detailed test
        return;
    }
}

// How the detailed test goes on after a chain.
enum class ChainEnd { Next, Done, Failed };

// The test voltage on one chain: against the ground terminal or the
// reference chain it is switched here and held; against the rest, the
// group check of the chain against the remaining chains. Failed when the
// switching failed.
int32_t HoldChain(PrizGroupsRun& g, int32_t p, uint32_t vi, bool& failed) {
    if (!(g.gnd || g.reference >= 0)) {
        SetGroup1(g.remaining.data(), g.remainingCount);
        const int32_t contacts =
            d6483->allPoints ? CountPointsContacts(g.remaining.data(), g.remainingCount) : g.remainingCount;
        return check6483_c_gc(Params(g.oneCap, contacts, g.norm, &g.value), p);
    }
    if (WithoutHardware) return 0;
    int32_t s = 0;
    if (g.gnd) {
        CollectOneGroupContacts(AllPointsFlag(), GroupEquivPoints, &p, 1);
        s = SetMeterStatus(UnitStageGroup(vi, 1, StagedContacts1, StagedContacts1Count));
    } else {
        CollectTwoGroupsContacts(AllPointsFlag(), GroupEquivPoints, &g.reference, 1, &p, 1);
        s = SetMeterStatus(UnitStageGroups(vi, d6483->busMode, StagedContacts1, StagedContacts1Count,
                                           StagedContacts2, StagedContacts2Count));
    }
    if (s >= 0) s = SetMeterStatus(UnitApply(vi));
    if (s < 0) {
        failed = true;
        return 0;
    }
    SettleAfterConnect();
    return RampHoldHighVolt(0.0, &g.value);
}

// The chain's leakage, its line in the protocol and its verdict.
void ReportChain(PrizGroupsRun& g, int32_t p, int32_t r) {
    MarkPointLeakage(p, g.value, 0);
    if (r == 0 && LastMeterStatus.load() >= 0) {
        if (g.meascurr)
            LogMsg(LOG_INFO, "Цепь %s: ток утечки %s\n", PointChainDescr(p), FormatLeakCurrent(g.value));
        else if (g.logfull)
            LogMsg(LOG_DETAIL, "Цепь %s: пробоя нет\n", PointChainDescr(p));
        if (g.reference < 0 && g.remainingCount > 2)
            g.remainingCount = IntArrayRemove(g.remaining.data(), g.remainingCount, p);
    }
    DisconnectAllPoints(0);
    RunTrace("  HIPOT chain %d result %d\n", p, r);
    const int32_t status = LastMeterStatus.load();
    if (status < 0) {
        // A failed test (a lost link included) says nothing of the chain:
        // the step ends with an execution error.
        LogPolarityHeading(4);
        CheckRepairLink(status);
        g.WriteRefLine();
        LogMsg(LOG_ERROR, "Цепь %s: %s\n", PointChainDescr(p), PendingErrorLine());
        StopRequested = 1;
    } else if (r != 0) {
        TestPRIZ_AddFaultyPoint(p);
        g.WriteRefLine();
        ++CheckErrorCount;
        LogPolarityHeading(4);
        LogMsg(LOG_ERROR, "%s: Пробой изоляции цепи %s%s\n", FaultWordNoun(), PointChainDescr(p), PrizHoldNote());
    } else {
        LogPolarityHeading(0);
    }
}

// The i-th chain of the list tested on its own.
ChainEnd TestChain(PrizGroupsRun& g, int32_t i, uint32_t vi) {
    const int32_t p = CheckPointList[i];
    if (p == g.reference) return ChainEnd::Next;
    SetStepProgress(100.0 / g.n * i);
    if (!WithoutHardware || Timer() - g.lastStatusTime >= 0.1) {
        g.lastStatusTime = Timer();
        if (g.gnd) ShowStatusPointChain(p, "клемма Ix (GND) - ", nullptr);
        else if (g.reference < 0) ShowStatusPointChain(p, nullptr, " с прочими");
        else ShowStatusPointChains(g.reference, p, nullptr, nullptr);
    }
    PumpEvents();
    if (StopRequested) return ChainEnd::Done;
    g.value = 0.0;
    bool failed = false;
    const int32_t r = HoldChain(g, p, vi, failed);
    if (failed) return ChainEnd::Failed;
    if (StopRequested && PrizHoldInterrupted) {
        DisconnectAllPoints(0);
        return ChainEnd::Done;
    }
    ReportChain(g, p, r);
    return StopRequested ? ChainEnd::Done : ChainEnd::Next;
}

// The detailed test after a screening finding, in one polarity: the chains
// the chain-by-chain test would name (each whose own application breaks
// down, against the rest, the ground terminal or the reference chain),
// found by halving within the groups that broke down. Against the rest it
// goes through the screening's tests from the one that found the
// breakdown: a test that breaks down is halved on one side against the
// other down to one chain, that chain's partner is halved out of the other
// side, and the test is repeated until it holds; a pair of two chains
// already named says nothing more, so it is never put across the buses
// again. Against the terminal or the reference the groups of the chains
// are halved down to single chains, each named only on its own
// application. The applications it takes are the screening's tests after
// the finding and some 2 log2 q per breakdown, where the chain-by-chain
// test takes one per chain (under a relay cap one per 63 chains after it).
class BreakdownSearch {
public:
    enum class Outcome { Done, Stopped, Failed, Astray };

    explicit BreakdownSearch(PrizGroupsRun& g)
        : g_(g), named_(static_cast<size_t>(g.n), 0), resolved_(static_cast<size_t>(g.n), 0), notes_(g.n),
          partners_(g.n) {}

    bool Named(int32_t i) const { return named_[i] != 0; }
    const std::string& Note(int32_t i) const { return notes_[i]; }

    Outcome Run() {
        const int32_t at = g_.screenedAt[BusIndex()];
        if (at == PrizGroupsRun::kClean) return Outcome::Done;  // the screening's tests all held here
        if (g_.gnd || g_.reference >= 0) return Singles();
        return Pairs(at >= 0 ? at : 0, at >= 0);
    }

private:
    // < 0: the search ends (status_ says why), else whether it broke down.
    int32_t Check(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
        g_.value = 0.0;
        const int32_t r = CheckSides(g_, a, b, -1);
        return Judge(r, a, b);
    }

    int32_t Judge(int32_t r, const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
        PumpEventsIfDue();
        if (r < 0 || LastMeterStatus.load() < 0) {
            status_ = Outcome::Failed;
            failure_ = r < 0 ? r : LastMeterStatus.load();
            return -1;
        }
        if (StopRequested) {
            status_ = Outcome::Stopped;
            return -1;
        }
        // What a chain leaked at most in the applications it took part in.
        for (const auto* side : {&a, &b})
            for (int32_t i : *side) MarkPointLeakage(CheckPointList[i], g_.value, 1);
        note_ = PrizHoldNote();
        return r > 0 ? 1 : 0;
    }

    void Name(int32_t i) {
        named_[i] = 1;
        if (notes_[i].empty()) notes_[i] = note_;
    }

    Outcome End() {
        if (status_ == Outcome::Failed) {
            SearchFailure(failure_);
            StopRequested = 1;
        }
        return status_;
    }

    // One position of s whose application against t breaks down: each step
    // tries the first half and takes the second when that held. *tested:
    // the position found broke down alone.
    int32_t Halve(std::vector<int32_t> s, const std::vector<int32_t>& t, bool* tested) {
        *tested = false;
        while (s.size() > 1) {
            const size_t half = s.size() / 2;
            std::vector<int32_t> lo(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(half));
            const int32_t r = Check(lo, t);
            if (r < 0) return -1;
            if (r > 0) {
                s.swap(lo);
                *tested = s.size() == 1;
            } else {
                s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(half));
            }
        }
        return s.empty() ? -1 : s[0];
    }

    // The pair across a and b that breaks down: false when the search ended
    // or found none (a breakdown only the whole sides show).
    bool Locate(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int32_t* x, int32_t* y) {
        bool tested = false;
        *x = Halve(a, b, &tested);
        if (*x < 0) return false;
        *y = Halve(b, {*x}, &tested);
        if (*y < 0) return false;
        if (tested) return true;
        const int32_t r = Check({*x}, {*y});
        return r > 0;
    }

    // Whether the chains at x and y are a pair found already.
    bool KnownPair(int32_t x, int32_t y) const {
        const std::vector<int32_t>& k = partners_[x];
        return std::find(k.begin(), k.end(), y) != k.end();
    }

    void Pair(int32_t x, int32_t y) {
        RunTrace("  HIPOT search: chains %d and %d\n", CheckPointList[x], CheckPointList[y]);
        Name(x);
        Name(y);
        partners_[x].push_back(y);
        partners_[y].push_back(x);
    }

    // Every partner of x among the chains not named yet, where x against
    // all of them is one application: x then leaves the later tests.
    bool Resolve(int32_t x) {
        for (;;) {
            std::vector<int32_t> rest;
            for (int32_t i = 0; i < g_.n; ++i)
                if (i != x && !Named(i) && !resolved_[i] && !KnownPair(x, i) && CheckPointList[i] != g_.reference)
                    rest.push_back(i);
            if (!rest.empty()) {
                const int32_t r = Check({x}, rest);
                if (r < 0) return false;
                if (r > 0) {
                    bool tested = false;
                    const int32_t z = Halve(rest, {x}, &tested);
                    if (z < 0) return false;
                    const int32_t c = tested ? 1 : Check({x}, {z});
                    if (c < 0) return false;
                    if (c > 0 && !KnownPair(x, z)) {
                        Pair(x, z);
                        continue;
                    }
                    // Only the whole group breaks down against x: x stays in the tests.
                    return true;
                }
            }
            resolved_[x] = 1;
            return true;
        }
    }

    Outcome Pairs(int32_t from, bool known) {
        const ScreenPlan plan(false, g_.groupCap, g_.n);
        // Without blocks or a chain cap a chain against all the others is one
        // application: a chain found is resolved at once.
        const bool whole = !plan.Blocked() && (g_.groupCap == 0 || g_.groupCap >= g_.n);
        std::vector<int32_t> a, b;
        for (int32_t t = from; t < plan.Count(); ++t) {
            SetStepProgress(100.0 * t / plan.Count());
            if (StopRequested) return Outcome::Stopped;
            plan.Sides(t, a, b);
            for (bool found = true; found;) {
                found = false;
                const auto live = [&](std::vector<int32_t>& v) {
                    v.erase(std::remove_if(v.begin(), v.end(), [&](int32_t i) { return resolved_[i] != 0; }), v.end());
                };
                live(a);
                live(b);
                // A pair found already is never put across the buses again:
                // its chains on side a go against the chains of b not named.
                std::vector<int32_t> a0, a1, b0;
                for (int32_t i : a) {
                    bool across = false;
                    for (int32_t j : partners_[i]) across = across || std::find(b.begin(), b.end(), j) != b.end();
                    (across ? a1 : a0).push_back(i);
                }
                for (int32_t i : b)
                    if (!Named(i)) b0.push_back(i);
                std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> sides;
                if (a1.empty()) {
                    sides.emplace_back(a, b);
                } else {
                    sides.emplace_back(a0, b);
                    sides.emplace_back(a1, b0);
                }
                for (const auto& [s, u] : sides) {
                    if (s.empty() || u.empty()) continue;
                    if (!known) {
                        const int32_t r = Check(s, u);
                        if (r < 0) return End();
                        if (r == 0) continue;
                    }
                    known = false;
                    int32_t x = -1, y = -1;
                    if (!Locate(s, u, &x, &y)) {
                        if (status_ != Outcome::Done) return End();
                        RunTrace("HIPOT search: test %d broke down, but no pair of chains does\n", t);
                        return Outcome::Astray;
                    }
                    if (KnownPair(x, y)) {
                        RunTrace("HIPOT search: test %d found chains %d and %d again\n", t, CheckPointList[x],
                                 CheckPointList[y]);
                        return Outcome::Astray;
                    }
                    Pair(x, y);
                    if (whole && (!Resolve(x) || !Resolve(y))) return End();
                    found = true;
                    break;
                }
                known = false;
            }
        }
        return Outcome::Done;
    }

    // Against the terminal or the reference chain.
    int32_t CheckGroup(const std::vector<int32_t>& s) {
        g_.value = 0.0;
        const std::vector<int32_t> pts = PointsAt(s);
        SetGroup1(pts.data(), static_cast<int32_t>(pts.size()));
        int32_t r = 0;
        if (g_.gnd) {
            GroupCheckParams p = Params(g_.chainCap, ContactsOf(pts), g_.norm, &g_.value);
            p.simulate = nullptr;
            r = check6483_gnd_gc(p);
        } else {
            const int32_t one[1] = {g_.reference};
            const int32_t own = d6483->allPoints ? CountPointsContacts(one, 1) : 1;
            r = check6483_c_gc(Params(g_.oneCap, ContactsOf(pts) + own, g_.norm, &g_.value), g_.reference);
        }
        DisconnectAllPoints(0);
        return Judge(r, s, {});
    }

    // Every chain of s that breaks down alone; false when the search ended.
    bool AllOf(const std::vector<int32_t>& s, bool known) {
        if (!known) {
            const int32_t r = CheckGroup(s);
            if (r < 0) return false;
            if (r == 0) return true;
        }
        if (s.size() == 1) {
            // Named on its own application only.
            if (known) {
                const int32_t r = CheckGroup(s);
                if (r < 0) return false;
                if (r == 0) return true;
            }
            Name(s[0]);
            return true;
        }
        const size_t half = s.size() / 2;
        const std::vector<int32_t> lo(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(half));
        const std::vector<int32_t> hi(s.begin() + static_cast<std::ptrdiff_t>(half), s.end());
        const size_t before = std::count(named_.begin(), named_.end(), 1);
        if (!AllOf(lo, false)) return false;
        const bool loBroke = static_cast<size_t>(std::count(named_.begin(), named_.end(), 1)) > before;
        // When the first half held, the breakdown is in the second.
        return AllOf(hi, !loBroke);
    }

    Outcome Singles() {
        std::vector<int32_t> all;
        for (int32_t i = 0; i < g_.n; ++i)
            if (CheckPointList[i] != g_.reference) all.push_back(i);
        // Groups the checks measure in one application.
        const int32_t relays = d6483->relayCapacity;
        int32_t m = static_cast<int32_t>(all.size());
        if (relays > 0) m = std::min(m, g_.gnd ? relays : std::max(1, relays - 1));
        const int32_t cap = g_.gnd ? g_.chainCap : g_.oneCap;
        if (cap > 0) m = std::min(m, cap);
        m = std::max(m, 1);
        for (size_t at = 0; at < all.size(); at += static_cast<size_t>(m)) {
            SetStepProgress(100.0 * static_cast<double>(at) / static_cast<double>(all.size()));
            if (StopRequested) return Outcome::Stopped;
            const std::vector<int32_t> s(all.begin() + static_cast<std::ptrdiff_t>(at),
                                         all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + m)));
            if (!AllOf(s, false)) return End();
        }
        return Outcome::Done;
    }

    PrizGroupsRun& g_;
    std::vector<char> named_, resolved_;
    std::vector<std::string> notes_;
    // The pairs found, per chain.
    std::vector<std::vector<int32_t>> partners_;
    std::string note_;
    Outcome status_ = Outcome::Done;
    int32_t failure_ = 0;
};

// The lines of a pass the search made, in the order of the chains.
void ReportSearch(PrizGroupsRun& g, const BreakdownSearch& search) {
    for (int32_t i = 0; i < g.n; ++i) {
        const int32_t p = CheckPointList[i];
        if (p == g.reference) continue;
        if (search.Named(i)) {
            TestPRIZ_AddFaultyPoint(p);
            g.WriteRefLine();
            ++CheckErrorCount;
            LogPolarityHeading(4);
            LogMsg(LOG_ERROR, "%s: Пробой изоляции цепи %s%s\n", FaultWordNoun(), PointChainDescr(p),
                   search.Note(i).c_str());
        } else {
            if (g.logfull) LogMsg(LOG_DETAIL, "Цепь %s: пробоя нет\n", PointChainDescr(p));
            LogPolarityHeading(0);
        }
    }
}

// One polarity pass by the search; Next when it ran through, Failed or
// Done when the run ends, and false in *astray when the halving found no
// chain for a breakdown (the pass then goes chain by chain).
ChainEnd SearchPass(PrizGroupsRun& g, bool* astray) {
    *astray = false;
    BreakdownSearch search(g);
    switch (search.Run()) {
        case BreakdownSearch::Outcome::Done:
            ReportSearch(g, search);
            return ChainEnd::Next;
        case BreakdownSearch::Outcome::Astray:
            *astray = true;
            return ChainEnd::Next;
        case BreakdownSearch::Outcome::Stopped:
            return ChainEnd::Done;
        case BreakdownSearch::Outcome::Failed:
            break;
    }
    return ChainEnd::Done;
}

// The detailed test: every chain on its own, in each polarity asked for.
void Detailed(PrizGroupsRun& g) {
    if (g.polarityMode == 2) {
        d6483->busMode = 1;
        PendingPolarityHeading = PolarityHeadingDirect;
    }
    ShowStatus("Проверка прочности изоляции");
    const uint32_t vi = MainSession();
    for (;;) {
        RunTrace("HIPOT Test: MaxRelays=%d, MaxChains=%d, nTestBuf=%d %s\n", d6483->relayCapacity, g.oneCap, g.n,
                 AllPointsNote());
        SetStepProgress(0.0);
        ChainEnd end = ChainEnd::Next;
        bool chainByChain = !g.search;
        if (g.search) end = SearchPass(g, &chainByChain);
        if (chainByChain) {
            SetGroup1(CheckPointList, g.n);
            g.remaining.assign(CheckPointList, CheckPointList + g.n);
            g.remainingCount = g.n;
            for (int32_t i = 0; i < g.n && end == ChainEnd::Next; ++i) end = TestChain(g, i, vi);
        }
        if (end == ChainEnd::Failed) {
            StopRequested = 1;
            return;
        }
        if (end == ChainEnd::Done) {
            g.done = true;
            return;
        }
        DisconnectAllPoints(1);
        if (g.polarityMode == 2 && d6483->busMode == 1) {
            NextPolarity();
            continue;
        }
        return;
    }
}

}  // namespace

int32_t TestPRIZ_Groups(int32_t reference, int32_t polarityMode, int32_t screening, int32_t chainCap,
                        int32_t groupOnly, int32_t meascurr, int32_t logfull) {
    const MeasModeSettings& P = Priz();
    const bool ac = P.priz.ac != 0;
    const bool gnd = reference == GND_CHAIN_CODE;
    if (RunHistSkipping != 0) screening = 0;
    int32_t oneCap = chainCap;
    if (groupOnly) oneCap = ac && MaxPrizChains ? MaxPrizChainsUac : MaxPrizChains;
    const int32_t groupCap = ac ? MaxChainsForVoltage(P.voltage, chainCap) : chainCap;
    const double norm = WithoutHardware ? 9.0e9 : 0.0;
    if (gnd) polarityMode = 0;
    PrizGroupsRun g{reference, polarityMode, chainCap, meascurr, logfull, gnd, oneCap, groupCap, norm, CheckPointCount};
    if (gnd) {
        if (ProtocolLevel >= 2) std::snprintf(g.refLine, sizeof g.refLine, "%s", "Относительно клеммы Ix (GND)");
    } else if (reference >= 0 && ProtocolLevel >= 2) {
        std::snprintf(g.refLine, sizeof g.refLine, "Относительно опорной цепи: %s", PointChainDescr(reference));
    }
    g.detailed = !screening;
    if (screening) Screening(g);
    // After a screening finding the broken-down chains are searched for by
    // halving; chain by chain where each chain's leakage is to be reported,
    // and where without hardware only the test against the rest measures.
    g.search = screening && !meascurr && !(WithoutHardware && (gnd || reference >= 0));
    if (g.detailed && !g.done) Detailed(g);

    DisconnectAllPoints(1);
    d6483->busMode = 1;
    PendingPolarityHeading = nullptr;
    SetSleepPolicy(2);
    if (LastMeterStatus.load() < 0) return AbortMeasurement();
    return FaultyPointCount;
}

int32_t TestPRIZ_PairByPair(int32_t reference, int32_t polarityMode, int32_t meascurr, int32_t logfull) {
    ShowStatus("Проверка прочности изоляции между всеми парами цепей");
    LogMsg(LOG_TEXT, "%s", "Проверка прочности изоляции между всеми парами цепей\n");
    if (polarityMode == 2) {
        d6483->busMode = 1;
        PendingPolarityHeading = PolarityHeadingDirect;
    }
    FaultyPointCount = 0;
    const int32_t n = CheckPointCount;
    const uint32_t vi = MainSession();
    bool stop = false;
    for (;;) {
        const int32_t firsts = reference < 0 ? n - 1 : 1;
        for (int32_t i = 0; i < firsts && !stop; ++i) {
            const int32_t first = reference < 0 ? CheckPointList[i] : reference;
            for (int32_t j = reference < 0 ? i + 1 : 0; j < n; ++j) {
                const int32_t second = CheckPointList[j];
                if (first == second) continue;
                ShowStatusPointChains(first, second, nullptr, nullptr);
                PumpEvents();
                if (StopRequested) {
                    stop = true;
                    break;
                }
                const bool gnd = first == GND_CHAIN_CODE;
                int32_t s = 0;
                if (gnd) {
                    CollectOneGroupContacts(AllPointsFlag(), GroupEquivPoints, &second, 1);
                    if (!WithoutHardware)
                        s = SetMeterStatus(UnitStageGroup(vi, 1, StagedContacts1, StagedContacts1Count));
                } else {
                    CollectTwoGroupsContacts(AllPointsFlag(), GroupEquivPoints, &first, 1, &second, 1);
                    if (!WithoutHardware)
                        s = SetMeterStatus(UnitStageGroups(vi, d6483->busMode, StagedContacts1, StagedContacts1Count,
                                                           StagedContacts2, StagedContacts2Count));
                }
                if (!WithoutHardware) {
                    if (s >= 0) s = SetMeterStatus(UnitApply(vi));
                    if (s < 0) {
                        StopRequested = 1;
                        stop = true;
                        break;
                    }
                    SettleAfterConnect();
                }
                double value = 0.0;
                int32_t r = RampHoldHighVolt(0.0, &value);
                DisconnectAllPoints(0);
                if (CheckRepairLink(LastMeterStatus.load()) != 0) {
                    LinkTroubleError();
                    r = 1;
                }
                if (StopRequested && PrizHoldInterrupted) {
                    stop = true;
                    break;
                }
                const int32_t status = LastMeterStatus.load();
                if (status < 0) {
                    LogMsg(LOG_ERROR, "Пара цепей %s и %s: %s\n", PointChainDescr(second), PointChainDescr(first),
                           PendingErrorLine());
                    StopRequested = 1;
                } else {
                    MarkPointLeakage(gnd ? second : first, value, 1);
                    if (r == 0) {
                        if (meascurr)
                            LogMsg(LOG_INFO, "Между цепями %s и %s: ток утечки %s\n", PointChainDescr(second),
                                   PointChainDescr(first), FormatLeakCurrent(value));
                        else if (logfull)
                            LogMsg(LOG_DETAIL, "Между цепями %s и %s: пробоя нет\n", PointChainDescr(second),
                                   PointChainDescr(first));
                        LogPolarityHeading(0);
                    } else {
                        if (!gnd) TestPRIZ_AddFaultyPoint(first);
                        TestPRIZ_AddFaultyPoint(second);
                        ++CheckErrorCount;
                        LogPolarityHeading(4);
                        LogMsg(LOG_ERROR, "%s: Пробой изоляции между цепями %s и %s%s\n", FaultWordNoun(),
                               PointChainDescr(second), PointChainDescr(first), PrizHoldNote());
                    }
                }
                if (StopRequested) {
                    stop = true;
                    break;
                }
            }
        }
        if (stop || polarityMode != 2 || d6483->busMode == 2) break;
        NextPolarity();
    }
    DisconnectAllPoints(1);
    d6483->busMode = 1;
    PendingPolarityHeading = nullptr;
    if (LastMeterStatus.load() < 0) return AbortMeasurement();
    return FaultyPointCount;
}
