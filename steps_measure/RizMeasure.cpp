// The insulation measurement of what is connected, against a norm: the
// measure of the insulation test's one-by-one tests and of the engine's
// group checks and cross tests.
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasureInternal.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

double RizMinValue = 9.99e38;
char RizMinText[256] = "";
int32_t UncheckedChainCount = 0;
int32_t RizReducedReadings = 0;

namespace {

bool SourceLeftOn() { return d6483 && std::atomic_ref<int32_t>(d6483->meas.hvOn).load() != 0; }

// A reading in norm counts only where the cable saw the test voltage: a
// weak or dead source reads a sound-looking value at a few volts. The
// source's own resistance drops some voltage across a low leak, so a
// reading below its norm stays a fail whatever the voltage was.
constexpr double kRizReachedShare = 0.9;
// The largest source resistance a drop below the share is put down to: the
// voltage a reading of R reached across a source of Rs is U * R / (R + Rs).
// A drop the reading explains with no more than this is the load's (the
// reading kept, not checked at full voltage); a larger one is the source's.
constexpr double kRizSourceRMax = 10e6;

// The chains of one side of the reading, named ("№1 (X1:1), №2 ..."); empty
// for none.
std::string SideChainsText(const int32_t* points, int32_t n, int* count) {
    std::vector<int32_t> seen;
    for (int32_t i = 0; points && d6483 && d6483->pointChain && i < n; ++i) {
        const int32_t p = points[i];
        const int32_t c = p >= 0 && p < MaxPoints ? d6483->pointChain[p] : NO_CHAIN;
        if (c < 0 || c >= d6483->chainCount) continue;
        bool known = false;
        for (int32_t k : seen) known = known || k == c;
        if (!known) seen.push_back(c);
    }
    *count = static_cast<int>(seen.size());
    std::string text;
    const size_t shown = seen.size() < 8 ? seen.size() : 8;
    for (size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + std::string(ChainDescr(seen[i]));
    if (shown < seen.size()) text += " и еще " + std::to_string(seen.size() - shown);
    return text;
}

// A reading in norm below the voltage share that the reading itself
// explains: named in the protocol and counted, never a pass.
void NoteReducedVoltage(double U, double reached, double v) {
    ++RizReducedReadings;
    int na = 0, nb = 0;
    const std::string a = SideChainsText(StagedContacts1, StagedContacts1Count, &na);
    const std::string b = SideChainsText(StagedContacts2, StagedContacts2Count, &nb);
    char volts[64];
    std::snprintf(volts, sizeof volts, "%s", FormatVolts(reached));
    const char* full = FormatVolts(U);
    if (!a.empty() && !b.empty())
        LogMsg(LOG_ERROR, "  Не проверено при полном напряжении: между %s %s и %s%s (достигнуто %s из %s, R=%s)\n",
               na + nb > 2 ? "группами цепей" : "цепями", a.c_str(), b.c_str(), "", volts, full, FormatOhms(v));
    else if (!a.empty() || !b.empty())
        LogMsg(LOG_ERROR, "  Не проверено при полном напряжении: %s %s (достигнуто %s из %s, R=%s)\n",
               na + nb > 1 ? "цепи" : "цепь", (a.empty() ? b : a).c_str(), volts, full, FormatOhms(v));
    else
        LogMsg(LOG_ERROR, "  Не проверено при полном напряжении (достигнуто %s из %s, R=%s)\n", volts, full,
               FormatOhms(v));
}

// A reading in norm of v: true when it stands as a check at the test
// voltage; false when it was not (noted as not checked at full voltage, or
// the source's failure set as the meter status).
bool CheckRizVoltageReached(double v) {
    const MeasModeSettings& cur = d6483->meas.current;
    if (cur.mode != 2 || d6483->meas.blocks[MEAS_KIND_RIZ].riz.viaResistanceMode) return true;
    // A run that stops judges no more readings (STOP may have taken the
    // voltage off under this one).
    if (StopRequested) return true;
    const double U = cur.voltage;
    if (RizReachedVoltage >= kRizReachedShare * U) return true;
    const double reached = RizReachedVoltage > 0.0 ? RizReachedVoltage : 0.0;
    if (reached > 0.0 && std::isfinite(v) && v * (U - reached) <= kRizSourceRMax * reached) {
        NoteReducedVoltage(U, reached, v);
        return false;
    }
    SetMeterStatus(MEAS_ERR_NO_SOURCE);
    char text[EXEC_ERROR_TEXT_SIZE];
    std::snprintf(text, sizeof text, "Испытательное напряжение %s не достигнуто (достигнуто %s)", FormatVolts(U),
                  FormatVolts(reached));
    ExecErrorText.Set(text);
    return false;
}

// The chains whose settling notice this insulation test has given.
std::vector<char> g_noticed;

// The one chain of a side of the reading: -1 for none, -2 for several.
int32_t SideChain(const int32_t* points, int32_t n) {
    int32_t chain = -1;
    for (int32_t i = 0; points && d6483 && d6483->pointChain && i < n; ++i) {
        const int32_t p = points[i];
        const int32_t c = p >= 0 && p < MaxPoints ? d6483->pointChain[p] : NO_CHAIN;
        if (c < 0 || c >= d6483->chainCount) continue;
        if (chain == -1) chain = c;
        else if (chain != c) return -2;
    }
    return chain;
}

bool Noticed(int32_t chain) {
    if (g_noticed.size() < static_cast<size_t>(d6483->chainCount)) g_noticed.resize(d6483->chainCount, 0);
    return g_noticed[chain] != 0;
}

// A reading that did not settle, named once for each chain it concerns. A
// reading of groups of chains names none: the readings that follow it
// decide which chain it was.
void NoteUnsettled(double v) {
    const int32_t a = SideChain(StagedContacts1, StagedContacts1Count);
    const int32_t b = SideChain(StagedContacts2, StagedContacts2Count);
    if (a >= 0 && b >= 0) {
        if (Noticed(a) && Noticed(b)) return;
        g_noticed[a] = g_noticed[b] = 1;
        const std::string first = ChainDescr(a);
        LogMsg(LOG_WARNING, "  Сопротивление изоляции между цепями %s и %s не установилось (R=%s)\n", first.c_str(),
               ChainDescr(b), FormatOhms(v));
    } else if (const int32_t c = a >= 0 ? a : b; c >= 0) {
        if (Noticed(c)) return;
        g_noticed[c] = 1;
        LogMsg(LOG_WARNING, "  Сопротивление изоляции цепи %s не установилось (R=%s)\n", ChainDescr(c), FormatOhms(v));
    }
}

}  // namespace

void ResetRizSettleNotices() { g_noticed.clear(); }

int32_t MeasRizAgainstNorm(double norm, double* value) {
    const uint32_t troubles = LinkTroubleCount.load();
    double v = 0.0;
    int32_t result = 0;
    MeasModeSettings* riz = d6483 ? &d6483->meas.blocks[MEAS_KIND_RIZ] : nullptr;
    const double keptU = riz ? riz->voltage : 0.0;
    const double keptLow = riz ? riz->riz.stage1Voltage : 0.0;
    for (int step = keptLow > 0.0 ? 0 : 1; step < 2; ++step) {
        if (keptLow > 0.0) {
            riz->voltage = step == 0 ? keptLow : keptU;
            SetMeterStatus(SetupMeasMode(2));
            if (LastMeterStatus.load() < 0) {
                result = 1;
                break;
            }
        }
        if (WithoutHardware || !d6483) {
            v = 9.0e9;
        } else {
            RizUnsettled = 0;
            SetMeterStatus(MeasureInCurrentMode(1, norm, &v));
            // A reading the stop cut short measured nothing: neither a leak
            // nor a test voltage that did not come up.
            if (StopRequested && LastMeterStatus.load() >= 0) {
                v = OverRangeValue;
                result = 0;
                break;
            }
            if (LastMeterStatus.load() >= 0 && v >= norm) CheckRizVoltageReached(v);
            if (LastMeterStatus.load() < 0) v = 0.0;
            // The reading never settled: what it shows is no leakage value.
            else if (RizUnsettled) NoteUnsettled(v);
        }
        if (riz) {
            if (step == 0) {
                riz->riz.stage1Result = v;
            } else if (riz->riz.stage1Result > 0.0 && v > riz->riz.stage1Result) {
                riz->riz.stage1Result = v <= 1.0e9 ? 1.173 * v : 9.999e9;
            }
        }
        result = v < norm ? 1 : 0;
        if (result == 1) {
            if (step == 0 && riz) riz->riz.stage1Result = -1000.0;
            break;
        }
        if (StopRequested) break;
    }
    if (riz) {
        riz->voltage = keptU;
        riz->riz.stage1Voltage = keptLow;
    }
    if (!SourceLeftOn()) {
        AttentionHighVolt(0, 0);
        ProcessDrawEvents();
    }
    if (d6483) {
        std::atomic_ref<int32_t> repair(d6483->meas.LinkRepairState);
        if (LastMeterStatus.load() < 0 && repair.load() == 0) CheckRepairLink(LastMeterStatus.load());
        // A link in trouble read nothing: an execution error, never a fault.
        if (repair.load() != 0 || LinkTroubleCount.load() != troubles) {
            v = 0.0;
            result = LinkTroubleError();
        }
    }
    if (value) *value = v;
    return result;
}

int32_t SearchFailure(int32_t result) {
    if (LastMeterStatus.load() >= 0) SetMeterStatus(result < 0 ? result : -1);
    return LastMeterStatus.load();
}

int32_t RizMeasureCallback(double norm, double* value) {
    double v = 0.0;
    const int32_t result = MeasRizAgainstNorm(norm, &v);
    if (result >= 0 && v < RizMinValue) RizMinValue = v;
    if (!SourceLeftOn()) {
        AttentionHighVolt(0, 0);
        ProcessDrawEvents();
    }
    if (value) *value = v;
    return result;
}

void AddFaultyPoint(int32_t point) {
    if (!FaultyPoints) return;
    for (int32_t i = 0; i < FaultyPointCount; ++i)
        if (FaultyPoints[i] == point) return;
    if (FaultyPointCount < CheckListRoom) FaultyPoints[FaultyPointCount++] = point;
}
