// PROVISIONAL stand-ins for the measurement steps' sequences, until they
// are built.
#include "steps_measure/StepsMeasure.h"

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"

// Takes one reading through MeasureInCurrentMode, or two when a first stage voltage is configured,
// and turns it into 1 for a fault and 0 for a pass. RizMeasureCallback wraps this and keeps the
// lowest reading in RizMinimum.
double RizMinimum = 9.99e38;
int32_t RizKeepWarning = 0;

int32_t MeasRizAgainstNorm(double norm, double* value) {
    double v = 0.0;
    if (WithoutHardware || !d6483) {
        v = 9e9;
        if (value) *value = v;
        return v < norm ? 1 : 0;
    }
    MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
    int32_t status = 0;
    double stage1 = riz.riz.stage1Voltage;
    // The first stage borrows riz.voltage, which must be back at the working value before
    // SetupMeasMode(2) runs again. A failed call or a reading below norm returns 1 here, without
    // the second measurement.
    if (stage1 > 0.0) {
        const double working = riz.voltage;
        riz.voltage = stage1;
        status = SetupMeasMode(2);
        if (status >= 0) status = MeasureInCurrentMode(1, norm, &v);
        riz.riz.stage1Result = status >= 0 ? v : -1.0;
        riz.voltage = working;
        SetupMeasMode(2);
        if (status < 0 || v < norm) {
            if (status < 0) CheckRepairLink(status);
            if (value) *value = v;
            return 1;
        }
    }
    status = MeasureInCurrentMode(1, norm, &v);
    if (status < 0) CheckRepairLink(status);
    if (value) *value = v;
    return status < 0 || v < norm ? 1 : 0;
}

int32_t RizMeasureCallback(double norm, double* value) {
    double v = 0.0;
    int32_t r = MeasRizAgainstNorm(norm, &v);
    if (v < RizMinimum) RizMinimum = v;
    if (!RizKeepWarning) AttentionHighVolt(0, 0);
    if (value) *value = v;
    return r;
}
