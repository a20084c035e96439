// The detailed tests of the insulation test: between all chains through the
// cross tests, every point against the reference or the ground terminal,
// and every pair of points on its own (a chain cap of 1).
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "steps_measure/TestRIZ.h"

namespace {

// Larger than the readings the minimum searches expect: a search starts from it, so the first real
// reading replaces it, and a passed-over pair that carries it never counts as a new minimum,
// because the comparison is strict.
constexpr double kNoValue = 9.99e38;

// Returns a copy, so the text stays valid through the log call that uses its c_str(). The buffer
// starts as an empty string.
std::string PendingText() {
    char text[EXEC_ERROR_TEXT_SIZE] = "";
    ExecErrorText.Get(text, sizeof text);
    return text;
}

const MeasModeSettings& Riz() { return d6483->meas.blocks[MEAS_KIND_RIZ]; }

void EndPass() {
    DisconnectAllPoints(1);
}

// The next polarity pass, or false when this was the last one.
bool NextPolarity(RizRunContext* ctx) {
    // Only polarity mode 2 has a reverse pass. A busMode of 2 is taken as the sign that this pass
    // has already run, which is what ends the callers' loops.
    if (StopRequested || ctx->polarityMode != 2 || d6483->busMode == 2) return false;
    ShowStatus("%s", "Смена полярности");
    RizSetPolarity(2, 2);
    return true;
}

// The ground terminal is not a point with a chain of its own, so it is shown as a text prefix to
// the second point.
void ShowStatusPointPair(int32_t first, int32_t second) {
    if (first == GndPointCode) ShowStatusPointChain(second, "GND - ", nullptr);
    else ShowStatusPointChains(first, second, nullptr, nullptr);
}

// Connects one point against the reference point or the ground terminal,
// applies and measures; the result (negative after a failed apply).
int32_t MeasureAgainst(RizRunContext* ctx, int32_t first, int32_t second, double* value) {
    // The order matters: collect the contacts, stage them, apply, let the circuit settle, and only
    // then measure. Any meter error on the way returns -1 before a measurement is made, and *value
    // is then left untouched.
    const uint32_t vi = MainSession();
    const int32_t all = d6483->allPoints;
    if (first == GndPointCode) {
        // Against ground only the point's own contacts are collected, as the other side is the
        // terminal and not a second group.
        CollectOneGroupContacts(all, GroupEquivPoints, &second, 1);
        if (WithoutHardware) {
            *value = 9.0e9;
            return 0;
        }
        if (SetMeterStatus(UnitStageGroup(vi, 1, StagedContacts1, StagedContacts1Count)) < 0) return -1;
    } else {
        CollectTwoGroupsContacts(all, GroupEquivPoints, &first, 1, &second, 1);
        // The simulation works on the two contact lists just collected, so it can only come after
        // the collecting step.
        if (WithoutHardware)
            return SimMeasGroupToGroup(StagedContacts1, StagedContacts1Count, StagedContacts2, StagedContacts2Count,
                                       ctx->cross.norm, value);
        if (SetMeterStatus(UnitStageGroups(vi, d6483->busMode, StagedContacts1, StagedContacts1Count, StagedContacts2,
                                           StagedContacts2Count)) < 0)
            return -1;
    }
    if (SetMeterStatus(UnitApply(vi)) < 0) return -1;
    SettleAfterConnect();
    return RizMeasureCallback(ctx->cross.norm, value);
}

// A pair the run history passes over on a repeat: sound, with no value.
bool PassedOver(double* value) {
    // Zero from the run history means the pair has to be measured now.
    if (RunHistNextRepeat() == 0) return false;
    // The callers read LastMeterStatus right after this, so an old negative status would turn a
    // passed-over pair into an execution error.
    LastMeterStatus = 0;
    *value = kNoValue;
    return true;
}

// A reading taken: false when it failed (the run then stopped); else a fault
// told to the run history and, for a value below *least, *least set and
// note() called while the value is within the meter's range.
template <class Note>
bool TakeReading(int32_t result, double value, double* least, Note note) {
    // A negative result is a failed measurement, zero is sound, and a positive one is a fault.
    // After a failure *least stays as it was.
    if (result < 0) {
        StopRequested = 1;
        return false;
    }
    if (result != 0) RunHistStopSkip();
    // The minimum also follows readings beyond the range, but these leave no text. With a
    // fullScale of 1e9, the readings 9e9, 5e8 and 7e8 leave *least at 5e8 and call note() once,
    // for the second.
    if (value < *least) {
        *least = value;
        if (value < Riz().fullScale) note();
    }
    return true;
}

// A null b selects the one-name form, so both formats must then hold one name and one value;
// otherwise two names and one value.
void NormLine(const char* format, const char* formatOver, const char* a, const char* b, double value) {
    // A reading the stop cut short measured nothing: no norm to tell.
    if (StopRequested) return;
    // At or beyond full scale the number itself means nothing, so the range limit is printed with
    // the "more than" format. Passed-over pairs end up here too.
    if (value >= Riz().fullScale) {
        if (b) LogMsg(LOG_DETAIL, formatOver, a, b, FormatOhms(RizRangeLimit()));
        else LogMsg(LOG_DETAIL, formatOver, a, FormatOhms(RizRangeLimit()));
    } else {
        if (b) LogMsg(LOG_DETAIL, format, a, b, FormatOhms(value));
        else LogMsg(LOG_DETAIL, format, a, FormatOhms(value));
    }
}

}  // namespace

int32_t TestRIZ_AllChains(TestRIZRecord* r, RizRunContext* ctx) {
    ctx->cross.worst = 0.0;
    ShowStatus("%s", kRizTitle);
    if (ctx->polarityMode == 2) RizSetPolarity(1, 1);
    int32_t faults = 0;
    // Every way out goes through here, so the points are disconnected, the counter cleared and the
    // sleep policy set after an error or a stop as well. A negative meter status overrides the
    // fault count.
    auto end = [&]() {
        EndPass();
        if (SpyTrace) SpyTrace(32, "RIZ tested with %d meas\n", MeasCounter);
        MeasCounter = 0;
        SetSleepPolicy(2);
        return LastMeterStatus.load() < 0 ? AbortMeasurement() : faults;
    };
    // True for a meter error and also for a plain stop. In the second case the status is not
    // negative, so end() still returns the faults counted so far.
    auto failed = [&]() {
        if (LastMeterStatus.load() < 0) {
            StopRequested = 1;
            return true;
        }
        return StopRequested != 0;
    };
    if (ctx->matrix) {
        MatrixTestChainsCross(&ctx->cross, ctx->polarityMode);
        // The matrix test handles the polarity mode itself, so the first polarity is set again
        // before the loop below starts.
        if (ctx->polarityMode == 2) RizSetPolarity(1, 1);
        if (failed()) return end();
    } else if (r->mxcheck) {
        // One result group holding every point.
        MemFree(ResultGroups);
        ResultGroups = static_cast<CheckResultGroup*>(MemCalloc(MEM_HERE, sizeof(CheckResultGroup)));
        if (ResultGroups) {
            ResultPoolUsed = 0;
            // The group only points into ResultPool, so the points are copied there first. With 3
            // check points the result is one group with a count of 3.
            for (int32_t i = 0; i < CheckPointCount; ++i) ResultPool[ResultPoolUsed++] = CheckPointList[i];
            ResultGroups[0] = {0, CheckPointCount, ResultPool};
            ResultGroupCount = 1;
        }
    }
    for (;;) {
        // Only the plain mode runs this pretest at the start of each pass; the other two come to
        // the loop with their groups already prepared.
        if (!ctx->matrix && !r->mxcheck) {
            PreTestChainsVsRest(&ctx->cross);
            if (failed()) {
                // A stop without a meter error reports the size of the first group as the faults
                // found so far.
                if (LastMeterStatus.load() >= 0) faults = ResultGroupCount > 0 ? ResultGroups[0].count : 0;
                return end();
            }
        }
        if (ResultGroupCount > 0) {
            // One group with all the points singles out no chain, so it is dropped and each chain
            // is tested against the rest instead. With 40 check points, a group of 40 is redone,
            // while a group of 12 is kept.
            if (ctx->matrix && ResultGroupCount == 1 && ResultGroups[0].count == CheckPointCount) {
                DropResultGroups();
                RizMinValue = kNoValue;
                RizMinText[0] = '\0';
                PreTestChainsVsRest(&ctx->cross);
                if (failed()) return end();
            }
            // Tested again because the repeat above may have left no groups at all.
            if (ResultGroupCount > 0) {
                if (r->mxcheck || r->RNpair) {
                    if (r->RNpair) ClearChainFlags(0x8004);
                    // The minimum is cleared before the cross test, so that a value from an
                    // earlier stage does not stand as its result.
                    RizMinValue = kNoValue;
                    RizMinText[0] = '\0';
                    const int32_t found = FinMxChainsCross(&ctx->cross);
                    // Faults add up over the polarity passes, 3 and then 2 giving 5; zero or a
                    // negative return adds nothing.
                    if (found > 0) faults += found;
                } else {
                    faults = ResultGroups[0].count;
                }
                if (failed()) return end();
            }
        }
        EndPass();
        if (!NextPolarity(ctx)) break;
        // The group is built anew, so the reverse pass does not depend on what the first one left
        // in the pool. Without a group array the count is 0 and the pass tests nothing.
        if (r->mxcheck && !ctx->matrix) {
            // The whole list again for the reverse pass.
            ResultPoolUsed = 0;
            for (int32_t i = 0; i < CheckPointCount; ++i) ResultPool[ResultPoolUsed++] = CheckPointList[i];
            if (ResultGroups) ResultGroups[0] = {0, CheckPointCount, ResultPool};
            ResultGroupCount = ResultGroups ? 1 : 0;
        }
    }
    return end();
}

// Tests the points one by one against ctx->reference and returns the fault count, or -1 after a
// failed reading. The count runs over both polarity passes, so a point below the norm in both adds
// 2. The minimum is also kept across passes, while cross.worst restarts with each.
int32_t TestRIZ_AgainstRef(TestRIZRecord*, RizRunContext* ctx) {
    double localMin = kNoValue;
    ShowStatus("%s", kRizTitle);
    int32_t faults = 0;
    int32_t reached = 0;
    const int32_t n = CheckPointCount;
    bool stop = false;
    for (;;) {
        ctx->cross.worst = 0.0;
        std::memcpy(GroupList1, CheckPointList, sizeof(int32_t) * n);
        GroupList1Count = n;
        std::memcpy(GroupList2, CheckPointList, sizeof(int32_t) * n);
        GroupList2Count = n;
        for (reached = 0; reached < n; ++reached) {
            const int32_t p = CheckPointList[reached];
            // The reference is not measured against itself, yet it still counts as reached.
            if (p == ctx->reference) continue;
            int32_t result = 0;
            double value = 0.0;
            if (!PassedOver(&value)) {
                if (ctx->reference == GndPointCode) ShowStatusPointChain(p, "GND - ", nullptr);
                else ShowStatusPointChains(ctx->reference, p, nullptr, nullptr);
                // Events are handled before connecting, so a stop requested by the operator takes
                // effect before the next point is switched on.
                PumpEvents();
                if (StopRequested) {
                    stop = true;
                    break;
                }
                result = MeasureAgainst(ctx, ctx->reference, p, &value);
            }
            // On a failed reading the loop leaves without advancing reached, so this point counts
            // as unchecked.
            if (!TakeReading(result, value, &localMin, [&] {
                    std::snprintf(RizMinText, sizeof RizMinText, "%s, R=%s", PointChainDescr(p), FormatOhms(value));
                })) {
                faults = -1;
                stop = true;
                break;
            }
            MarkPointFaults(&GroupEquivPoints[p], result);
            ShowStatus(nullptr);
            StageAllRelaysOff(MainSession());
            // Below 0.1 the log gets a text about a possible short or breakdown instead of a
            // number: 0.05 gives the text, 0.5 the formatted value.
            if (value >= 0.1) std::snprintf(ctx->valueText, sizeof ctx->valueText, "%s", FormatOhms(value));
            else std::snprintf(ctx->valueText, sizeof ctx->valueText, "%s", "возможно КЗ или пробой");
            const int32_t status = LastMeterStatus.load();
            // The status is looked at before the result, otherwise a meter error with a result of
            // 0 would be logged as sound.
            if (status < 0) {
                // A failed reading is an execution error of the step, not a fault of the chain.
                LogPolarityHeading(4);
                RizLogReferenceLine(ctx);
                LogMsg(LOG_ERROR, "Цепь %s: %s\n", PointChainDescr(p), PendingText().c_str());
                StopRequested = 1;
                faults = -1;
            } else if (result != 0) {
                AddFaultyPoint(p);
                ++faults;
                ++CheckErrorCount;
                RizLogReferenceLine(ctx);
                LogPolarityHeading(4);
                LogMsg(LOG_ERROR, "%s: Цепь %s: сопр. изоляции ниже нормы (%s)\n", FaultWordNoun(), PointChainDescr(p),
                       ctx->valueText);
            } else {
                LogPolarityHeading(0);
                NormLine("Норма: Цепь %s, сопр. изоляции = %s\n", "Норма: Цепь %s, сопр. изоляции = более %s\n",
                         PointChainDescr(p), nullptr, value);
            }
            if (StopRequested) {
                stop = true;
                // This point was dealt with, so it is counted before leaving. Of 10 points, a stop
                // here at index 4 leaves 5 unchecked, while a failed reading at the same index
                // leaves 6.
                ++reached;
                break;
            }
        }
        EndPass();
        if (stop || !NextPolarity(ctx)) break;
    }
    RizMinValue = localMin;
    UncheckedChainCount = n - reached;
    return faults;
}

// Returns the number of faulty pairs, not of points, or -1 after a failed reading. The lambda does
// one pair and sets stop, which both the pair loops and the polarity loop watch.
int32_t TestRIZ_AllPairs(TestRIZRecord*, RizRunContext* ctx) {
    double localMin = kNoValue;
    ShowStatus("%s", "Проверка сопротивления изоляции между всеми парами цепей");
    LogMsg(LOG_TEXT, "%s", "Проверка сопротивления изоляции между всеми парами цепей\n");
    if (ctx->polarityMode == 2) RizSetPolarity(1, 1);
    FaultyPointCount = 0;
    int32_t faults = 0;
    const int32_t n = CheckPointCount;
    bool stop = false;
    auto pair = [&](int32_t first, int32_t second) {
        ShowStatusPointPair(first, second);
        PumpEvents();
        if (StopRequested) {
            stop = true;
            return;
        }
        int32_t result = 0;
        double value = 0.0;
        if (!PassedOver(&value)) {
            result = MeasureAgainst(ctx, first, second, &value);
            if (!TakeReading(result, value, &localMin, [&] {
                    // The first description is copied before the second call, so the text holds
                    // even if both calls share one buffer.
                    const std::string a = PointChainDescr(second);
                    std::snprintf(RizMinText, sizeof RizMinText, "%s - %s, R=%s", a.c_str(), PointChainDescr(first),
                                  FormatOhms(value));
                })) {
                faults = -1;
                stop = true;
                return;
            }
            // Only a measured pair needs its relays released; a passed-over one connected nothing.
            StageAllRelaysOff(MainSession());
        }
        const std::string a = PointChainDescr(second);
        const std::string b = PointChainDescr(first);
        const int32_t status = LastMeterStatus.load();
        if (status < 0) {
            // A failed reading (a lost link reads 0) is one execution error, never a breakdown.
            LogPolarityHeading(4);
            LogMsg(LOG_ERROR, "Пара цепей %s и %s: %s\n", a.c_str(), b.c_str(), PendingText().c_str());
            StopRequested = 1;
            faults = -1;
            stop = true;
        } else if (result != 0) {
            AddFaultyPoint(second);
            // Ground is not a check point, so against it only the second point is marked faulty.
            if (first != GndPointCode) AddFaultyPoint(first);
            ++faults;
            ++CheckErrorCount;
            RizLogReferenceLine(ctx);
            LogPolarityHeading(4);
            // Below 0.01 the pair is reported as a breakdown or short without a value.
            if (value >= 0.01)
                LogMsg(LOG_ERROR, "%s: Низкое сопр. изоляции между цепями %s и %s (%s)\n", FaultWordNoun(), a.c_str(),
                       b.c_str(), FormatOhms(value));
            else
                LogMsg(LOG_ERROR, "%s: Пробой или замыкание между цепями %s и %s\n", FaultWordNoun(), a.c_str(),
                       b.c_str());
        } else {
            LogPolarityHeading(0);
            NormLine("Норма: между цепями %s и %s сопр. изоляции = %s\n",
                     "Норма: между цепями %s и %s сопр. изоляции = более %s\n", a.c_str(), b.c_str(), value);
        }
        if (StopRequested) stop = true;
    };
    for (;;) {
        ctx->cross.worst = 0.0;
        if (ctx->reference == -1) {
            // Each unordered pair comes once, as j starts after i: 4 points give 6 pairs, and an
            // empty list or a single point gives none.
            for (int32_t i = 0; i + 1 < n && !stop; ++i)
                for (int32_t j = i + 1; j < n && !stop; ++j) pair(CheckPointList[i], CheckPointList[j]);
        } else {
            // With a reference set, only the pairs that contain it are measured, so the number of
            // pairs grows with n and not with its square.
            for (int32_t j = 0; j < n && !stop; ++j)
                if (CheckPointList[j] != ctx->reference) pair(ctx->reference, CheckPointList[j]);
        }
        if (stop || !NextPolarity(ctx)) break;
    }
    // Puts the bus mode back after a possible reverse pass; left at 2, it would make NextPolarity
    // refuse the second pass of a later test.
    d6483->busMode = 1;
    RizMinValue = localMin;
    return faults;
}
