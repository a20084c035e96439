// The high-voltage guard of the insulation and dielectric-strength tests:
// the one way the steps switch the test voltage on, and the one release that
// switches it off and restores the station on every way out of a run.
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"

#include <atomic>

static int32_t HighVoltOnCount = 0;
int32_t HighVoltOffCount = 0;
HighVoltGuard* ActiveHighVoltGuard = nullptr;

static void ReportSwitchOffFailure();

int32_t HighVoltSourceOn() {
    ++HighVoltOnCount;
    return VoltSourceOn();
}

void HighVoltSourceOff() {
    ++HighVoltOffCount;
    if (!d6483) return;
    // Straight at the unit, not through the worker: the status of the run's
    // last call must survive for its report, and a worker still busy with a
    // reading must not delay the switch-off.
    if (!WithoutHardware && MainSession()) UnitSourceOff(MainSession());
    std::atomic_ref<int32_t>(d6483->meas.hvOn).store(0);
    std::atomic_ref<double>(d6483->meas.hvEndTime).store(-1.0);
}

HighVoltGuard::HighVoltGuard(Order order) : order_(order) { ActiveHighVoltGuard = this; }

HighVoltGuard::~HighVoltGuard() {
    // An exception of our own code unwinding through the run still takes
    // the voltage down; nothing here may throw.
    try {
        Release();
    } catch (...) {
    }
    if (ActiveHighVoltGuard == this) ActiveHighVoltGuard = nullptr;
}

void HighVoltGuard::LampOn() {
    SetHvLamp(1);
    lamp_ = true;
}

void HighVoltGuard::Attr21On() {
    if (WithoutHardware) return;
    UnitSetAttribute(MainSession(), 0, 21, 1);
    attr21_ = true;
}

int32_t HighVoltGuard::SetMode(int32_t mode) {
    mode_ = true;
    return SetMeterStatus(SetupMeasMode(mode));
}

void HighVoltGuard::ReadyPictOn() {
    SetTestReadyPictVisible(1);
    pict_ = true;
}

void HighVoltGuard::LongFlags(int32_t allPoints, int32_t longTime, double measTime) {
    if (!d6483) return;
    d6483->allPoints = allPoints;
    d6483->meas.timeWindowOn = longTime;
    d6483->meas.timeWindow = measTime;
    flags_ = true;
}

void HighVoltGuard::Warning(int applied) { AttentionHighVolt(1, applied); }

void HighVoltGuard::Release() {
    if (released_) return;
    released_ = true;
    HighVoltSourceOff();
    AttentionHighVolt(0, 0);
    if (pict_) SetTestReadyPictVisible(0);
    if (flags_ && d6483) {
        d6483->meas.timeWindowOn = 0;
        d6483->allPoints = 0;
    }
    // The lamp, attribute 21 and the meter's mode are put back whatever the
    // run reached: an early end may have left any of them half set.
    if (order_ == HV_ORDER_STRENGTH) SetHvLamp(0);
    if (!WithoutHardware && MainSession()) UnitSetAttribute(MainSession(), 0, 21, 0);
    // The meter's mode goes off without touching the status the run reports.
    const int32_t kept = LastMeterStatus.load();
    SetupMeasMode(0);
    if (kept < 0) LastMeterStatus = kept;
    if (d6483) d6483->busMode = 1;
    if (order_ == HV_ORDER_INSULATION) SetHvLamp(0);
    if (ActiveHighVoltGuard == this) ActiveHighVoltGuard = nullptr;
    if (HvSwitchOffFailed.load() < 0) ReportSwitchOffFailure();
}

// After a switch-off of the test voltage that failed: the run's stop, the
// execution error and the high-voltage warning left on.
static void ReportSwitchOffFailure() {
    // The run ends here with the warning kept on: the voltage may still be there.
    StopRequested = 1;
    SetMeterStatus(HvSwitchOffFailed.load());
    ExecErrorText.Set("Не удалось выключить высокое напряжение! Исполнение прервано, коммутация остановлена.\n"
                      "Не прикасайтесь к изделию до выключения аппаратуры!");
    AttentionHighVolt(1, 1);
}
