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
    char refLine[128] = "";
    if (gnd) {
        if (ProtocolLevel >= 2) std::snprintf(refLine, sizeof refLine, "%s", "Относительно клеммы Ix (GND)");
        polarityMode = 0;
    } else if (reference >= 0 && ProtocolLevel >= 2) {
        std::snprintf(refLine, sizeof refLine, "Относительно опорной цепи: %s", PointChainDescr(reference));
    }
    auto writeRefLine = [&] {
        if (refLine[0]) LogMsg(LOG_INFO, "%s\n", refLine);
        refLine[0] = '\0';
    };
    const int32_t n = CheckPointCount;
    std::vector<int32_t> remaining;
    double value = 0.0;
    bool detailed = !screening;
    bool done = false;

    if (screening) {
        ShowStatus("Отбраковка по пробою изоляции");
        for (;;) {
            int32_t r = 0;
            if (gnd) {
                SetGroup1(CheckPointList, n);
                RunTrace("Mass HIPOT gnd_gc: MaxRelays=%d, MaxChains=%d, nPoints=%d %s\n", d6483->relayCapacity,
                         chainCap, n, AllPointsNote());
                GroupCheckParams p = Params(chainCap, ContactsNeeded, norm, &value);
                p.simulate = nullptr;
                r = check6483_gnd_gc(p);
            } else if (reference >= 0) {
                SetGroup1(CheckPointList, n);
                RunTrace("Mass HIPOT c_gc: MaxRelays=%d, MaxChains=%d, nPoints=%d %s\n", d6483->relayCapacity, oneCap,
                         n, AllPointsNote());
                r = check6483_c_gc(Params(oneCap, ContactsNeeded, norm, &value), reference);
            } else {
                RunTrace("Mass HIPOT 2gc: MaxRelays=%d, MaxChains=%d, nPoints=%d %s\n", d6483->relayCapacity,
                         groupCap, n, AllPointsNote());
                if (groupCap < 17 || groupCap > n / 4) {
                    const int32_t k = Doublings(n);
                    std::vector<int32_t> a(static_cast<size_t>(n) + 1), b(static_cast<size_t>(n) + 1);
                    int32_t pass = 0;
                    for (int32_t s = 1; s < n && !StopRequested; s *= 2, ++pass) {
                        SetStepProgress(100.0 / k * pass);
                        int32_t na = 0, nb = 0;
                        SplitIntoAlternateBlocks(CheckPointList, n, s, a.data(), &na, b.data(), &nb);
                        SetGroup1(a.data(), na);
                        GroupList2Count = std::min(nb, CheckListRoom);
                        std::copy(b.data(), b.data() + GroupList2Count, GroupList2);
                        r = check6483_2gc(Params(groupCap, ContactsNeeded, norm, &value));
                        DisconnectAllPoints(0);
                        if (r != 0) break;
                    }
                } else {
                    r = BlockScreening(groupCap, norm, &value);
                }
            }
            DisconnectAllPoints(1);
            RunTrace("  HIPOT result %d\n", r);
            if (StopRequested && (PrizHoldInterrupted || r == 0)) {
                done = true;  // cut short: nothing found counts, nothing passed
                break;
            }
            // A failed screening is an execution error, never a breakdown to search for.
            if (r < 0 || LastMeterStatus.load() < 0) {
                SearchFailure(r);
                StopRequested = 1;
                done = true;
                break;
            }
            if (r != 0) {
                if (LastMeterStatus.load() >= 0 && StopsRun(LastMeterStatus.load())) {
                    done = true;
                    break;
                }
                if (LastMeterStatus.load() >= 0 &&
                    !MsgBoxYesNo("%s", "Проверка прочности изоляции.\n\nПри отбраковке обнаружен возможный пробой "
                                       "изоляции.Продолжить детальную проверку?")) {
                    LogMsg(LOG_WARNING, "%s", "\n  В процессе отбраковки обнаружен пробой изоляции.\n\n");
                    SetSleepPolicy(2);
                    CheckErrorCount = 1;
                    FaultyPointCount = 1;
                    done = true;
                    break;
                }
                detailed = true;
                break;
            }
            if (polarityMode == 2 && d6483->busMode == 1) {
                NextPolarity();
                continue;
            }
            done = true;  // the screening found nothing: no detailed test
            break;
        }
    }

    if (detailed && !done) {
        if (polarityMode == 2) {
            d6483->busMode = 1;
            PendingPolarityHeading = PolarityHeadingDirect;
        }
        ShowStatus("Проверка прочности изоляции");
        const uint32_t vi = MainSession();
        double lastStatusTime = -1.0;
        for (;;) {
            RunTrace("HIPOT Test: MaxRelays=%d, MaxChains=%d, nTestBuf=%d %s\n", d6483->relayCapacity, oneCap, n,
                     AllPointsNote());
            SetGroup1(CheckPointList, n);
            remaining.assign(CheckPointList, CheckPointList + n);
            int32_t remainingCount = n;
            SetStepProgress(0.0);
            bool failed = false;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t p = CheckPointList[i];
                if (p == reference) continue;
                SetStepProgress(100.0 / n * i);
                if (!WithoutHardware || Timer() - lastStatusTime >= 0.1) {
                    lastStatusTime = Timer();
                    if (gnd) ShowStatusPointChain(p, "клемма Ix (GND) - ", nullptr);
                    else if (reference < 0) ShowStatusPointChain(p, nullptr, " с прочими");
                    else ShowStatusPointChains(reference, p, nullptr, nullptr);
                }
                PumpEvents();
                if (StopRequested) {
                    done = true;
                    break;
                }
                int32_t r = 0;
                value = 0.0;
                if (gnd || reference >= 0) {
                    if (!WithoutHardware) {
                        int32_t s = 0;
                        if (gnd) {
                            CollectOneGroupContacts(AllPointsFlag(), GroupEquivPoints, &p, 1);
                            s = SetMeterStatus(vq6483_conn_gp(vi, 1, StagedContacts1, StagedContacts1Count));
                        } else {
                            CollectTwoGroupsContacts(AllPointsFlag(), GroupEquivPoints, &reference, 1, &p, 1);
                            s = SetMeterStatus(vq6483_conn_2gp(vi, d6483->busMode, StagedContacts1, StagedContacts1Count,
                                                               StagedContacts2, StagedContacts2Count));
                        }
                        if (s >= 0) s = SetMeterStatus(vq6483_do_connect(vi));
                        if (s < 0) {
                            failed = true;
                            break;
                        }
                        SettleAfterConnect();
                        r = RampHoldHighVolt(0.0, &value);
                    }
                } else {
                    SetGroup1(remaining.data(), remainingCount);
                    const int32_t contacts =
                        d6483->allPoints ? CountPointsContacts(remaining.data(), remainingCount) : remainingCount;
                    r = check6483_c_gc(Params(oneCap, contacts, norm, &value), p);
                }
                if (StopRequested && PrizHoldInterrupted) {
                    DisconnectAllPoints(0);
                    done = true;
                    break;
                }
                MarkPointLeakage(p, value, 0);
                if (r == 0 && LastMeterStatus.load() >= 0) {
                    if (meascurr)
                        LogMsg(LOG_INFO, "Цепь %s: ток утечки %s\n", PointChainDescr(p), FormatLeakCurrent(value));
                    else if (logfull)
                        LogMsg(LOG_DETAIL, "Цепь %s: пробоя нет\n", PointChainDescr(p));
                    if (reference < 0 && remainingCount > 2)
                        remainingCount = IntArrayRemove(remaining.data(), remainingCount, p);
                }
                DisconnectAllPoints(0);
                RunTrace("  HIPOT chain %d result %d\n", p, r);
                const int32_t status = LastMeterStatus.load();
                if (status < 0) {
                    // A failed test (a lost link included) says nothing of the
                    // chain: the step ends with an execution error.
                    LogPolarityHeading(4);
                    CheckRepairLink(status);
                    writeRefLine();
                    LogMsg(LOG_ERROR, "Цепь %s: %s\n", PointChainDescr(p), PendingErrorLine());
                    StopRequested = 1;
                } else if (r != 0) {
                    TestPRIZ_AddFaultyPoint(p);
                    writeRefLine();
                    ++CheckErrorCount;
                    LogPolarityHeading(4);
                    LogMsg(LOG_ERROR, "%s: Пробой изоляции цепи %s%s\n", FaultWordNoun(), PointChainDescr(p),
                           PrizHoldNote());
                } else {
                    LogPolarityHeading(0);
                }
                if (StopRequested) {
                    done = true;
                    break;
                }
            }
            if (failed) {
                StopRequested = 1;
                break;
            }
            if (done) break;
            DisconnectAllPoints(1);
            if (polarityMode == 2 && d6483->busMode == 1) {
                NextPolarity();
                continue;
            }
            break;
        }
    }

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
                        s = SetMeterStatus(vq6483_conn_gp(vi, 1, StagedContacts1, StagedContacts1Count));
                } else {
                    CollectTwoGroupsContacts(AllPointsFlag(), GroupEquivPoints, &first, 1, &second, 1);
                    if (!WithoutHardware)
                        s = SetMeterStatus(vq6483_conn_2gp(vi, d6483->busMode, StagedContacts1, StagedContacts1Count,
                                                           StagedContacts2, StagedContacts2Count));
                }
                if (!WithoutHardware) {
                    if (s >= 0) s = SetMeterStatus(vq6483_do_connect(vi));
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
