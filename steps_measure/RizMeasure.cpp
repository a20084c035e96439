// The insulation measurement of what is connected, against a norm: the
// measure of the insulation test's one-by-one tests and of the engine's
// group checks and cross tests.
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"

#include <atomic>
#include <cstdio>

double RizMinValue = 9.99e38;
char RizMinText[256] = "";
int32_t UncheckedChainCount = 0;

namespace {

bool SourceLeftOn() { return d6483 && std::atomic_ref<int32_t>(d6483->meas.hvOn).load() != 0; }

// A reading in norm counts only where the cable saw the test voltage: a
// weak or dead source reads a sound-looking value at a few volts. The
// source's own resistance drops some voltage across a low leak, so a
// reading below its norm stays a fail whatever the voltage was.
constexpr double kRizReachedShare = 0.9;

void CheckRizVoltageReached() {
    const MeasModeSettings& cur = d6483->meas.current;
    if (cur.mode != 2 || d6483->meas.blocks[MEAS_KIND_RIZ].riz.viaResistanceMode) return;
    // A run that stops judges no more readings (STOP may have taken the
    // voltage off under this one).
    if (StopRequested) return;
    const double U = cur.voltage;
    if (RizReachedVoltage >= kRizReachedShare * U) return;
    SetMeterStatus(MEAS_ERR_NO_SOURCE);
    char text[EXEC_ERROR_TEXT_SIZE];
    std::snprintf(text, sizeof text, "Испытательное напряжение %s не достигнуто (достигнуто %s)", FormatVolts(U),
                  FormatVolts(RizReachedVoltage > 0.0 ? RizReachedVoltage : 0.0));
    ExecErrorText.Set(text);
}

}  // namespace

int32_t MeasRizAgainstNorm(double norm, double* value) {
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
            if (LastMeterStatus.load() >= 0 && v >= norm) CheckRizVoltageReached();
            if (LastMeterStatus.load() < 0) v = 0.0;
            // The reading never settled: what it shows is no leakage value.
            else if (RizUnsettled) LogMsg(LOG_WARNING, "  Сопротивление изоляции не установилось (R=%s)\n", FormatOhms(v));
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
        if (repair.load() != 0) {
            v = 0.0;
            result = 1;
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
