// The dielectric strength test over groups of chains: a screening between
// large groups at once, then (after a finding, when the operator agrees, or
// with the screening off) every chain on its own against the rest, the
// reference chain or the ground terminal; and the pair-by-pair test for a
// chain cap of 1. Each single measurement is RampHoldHighVolt.
#include <algorithm>
#include <cstdio>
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

int32_t Doublings(int32_t n) {
    int32_t k = 0;
    for (int32_t s = 1; s < n; s *= 2) ++k;
    return std::max(k, 1);
}

// The block scheme of the all-chains screening: blocks of c points against
// each other, then within each pair of neighbouring blocks.
int32_t BlockScreening(int32_t c, double norm, double* value) {
    const int32_t n = CheckPointCount;
    const int32_t* pts = CheckPointList;
    const int32_t blocks = (n + c - 1) / c;
    const int32_t k = Doublings(2 * c);
    int32_t pairsA = 0;
    for (int32_t d = 0; d < blocks; ++d)
        for (int32_t e = d + ((d % 2 == 0) ? 2 : 1); e < blocks; ++e) ++pairsA;
    const double total = std::max(1, pairsA + blocks * k);
    double progress = 0.0;
    const double step = 100.0 / total;
    auto contactsOf = [](const int32_t* list, int32_t m) {
        return d6483->allPoints ? CountPointsContacts(list, m) : m;
    };
    int32_t r = 0;
    // Stage a: block against block, even blocks first.
    for (int parity = 0; parity < 2 && r == 0; ++parity)
        for (int32_t d = parity; d < blocks && r == 0; d += 2) {
            const int32_t startD = d * c, sizeD = std::min(c, n - startD);
            for (int32_t e = d + (parity == 0 ? 2 : 1); e < blocks; ++e) {
                SetStepProgress(progress);
                progress += step;
                PumpEventsIfDue();
                if (StopRequested) return r;
                const int32_t startE = e * c, sizeE = std::min(c, n - startE);
                SetGroup1(pts + startD, sizeD);
                GroupList2Count = std::min(sizeE, CheckListRoom);
                std::copy(pts + startE, pts + startE + GroupList2Count, GroupList2);
                const int32_t contacts = contactsOf(GroupList1, GroupList1Count) + contactsOf(GroupList2, GroupList2Count);
                RunTrace("a)check %d[%d] - %d[%d]\n", startD, sizeD, startE, sizeE);
                r = check6483_2gc(Params(c, contacts, norm, value));
                DisconnectAllPoints(0);
                if (r != 0) return r;
            }
        }
    // Stage b: within each window of two neighbouring blocks.
    std::vector<int32_t> a(static_cast<size_t>(2 * c) + 1), b(static_cast<size_t>(2 * c) + 1);
    for (int32_t start = 0; start < n && r == 0; start += 2 * c) {
        const int32_t m = std::min(2 * c, n - start);
        const int32_t contacts = contactsOf(pts + start, m);
        RunTrace("b)check %d[%d]\n", start, m);
        for (int32_t s = 1; s < m; s *= 2) {
            SetStepProgress(std::min(progress, 100.0));
            progress += step;
            PumpEventsIfDue();
            if (StopRequested) return r;
            int32_t na = 0, nb = 0;
            SplitIntoAlternateBlocks(pts + start, m, s, a.data(), &na, b.data(), &nb);
            SetGroup1(a.data(), na);
            GroupList2Count = std::min(nb, CheckListRoom);
            std::copy(b.data(), b.data() + GroupList2Count, GroupList2);
            r = check6483_2gc(Params(c, contacts, norm, value));
            DisconnectAllPoints(0);
            if (r != 0) return r;
        }
    }
    return r;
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
    // The chains still tested against the rest in the detailed test.
    std::vector<int32_t> remaining{};
    int32_t remainingCount = 0;
    double lastStatusTime = -1.0;

    void WriteRefLine() {
        if (refLine[0]) LogMsg(LOG_INFO, "%s\n", refLine);
        refLine[0] = '\0';
    }
};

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
        return check6483_gnd_gc(p);
    }
    if (g.reference >= 0) {
        SetGroup1(CheckPointList, n);
        RunTrace("Mass HIPOT c_gc: MaxRelays=%d, MaxChains=%d, nPoints=%d %s\n", d6483->relayCapacity, g.oneCap, n,
                 AllPointsNote());
        return check6483_c_gc(Params(g.oneCap, ContactsNeeded, g.norm, &g.value), g.reference);
    }
    RunTrace("Mass HIPOT 2gc: MaxRelays=%d, MaxChains=%d, nPoints=%d %s\n", d6483->relayCapacity, g.groupCap, n,
             AllPointsNote());
    if (!(g.groupCap < 17 || g.groupCap > n / 4)) return BlockScreening(g.groupCap, g.norm, &g.value);
    const int32_t k = Doublings(n);
    std::vector<int32_t> a(static_cast<size_t>(n) + 1), b(static_cast<size_t>(n) + 1);
    int32_t r = 0;
    int32_t pass = 0;
    for (int32_t s = 1; s < n && !StopRequested; s *= 2, ++pass) {
        SetStepProgress(100.0 / k * pass);
        int32_t na = 0, nb = 0;
        SplitIntoAlternateBlocks(CheckPointList, n, s, a.data(), &na, b.data(), &nb);
        SetGroup1(a.data(), na);
        GroupList2Count = std::min(nb, CheckListRoom);
        std::copy(b.data(), b.data() + GroupList2Count, GroupList2);
        r = check6483_2gc(Params(g.groupCap, ContactsNeeded, g.norm, &g.value));
        DisconnectAllPoints(0);
        if (r != 0) break;
    }
    return r;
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
        SetGroup1(CheckPointList, g.n);
        g.remaining.assign(CheckPointList, CheckPointList + g.n);
        g.remainingCount = g.n;
        SetStepProgress(0.0);
        ChainEnd end = ChainEnd::Next;
        for (int32_t i = 0; i < g.n && end == ChainEnd::Next; ++i) end = TestChain(g, i, vi);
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
