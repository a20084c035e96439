// PROVISIONAL stand-in for the dielectric-strength sequence, until its step
// is built.
#include "steps_measure/StepsMeasure.h"

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"

int32_t RampHoldHighVolt(double, double* value) {
    if (value) *value = 0.0;
    if (WithoutHardware || !instr6483 || !instr6483->session) return 0;
    uint32_t vi = instr6483->session;
    AttentionHighVolt(1, 1);
    int32_t status = VoltSourceOn();
    int32_t result = 0;
    if (status >= 0) {
        ShowStatus("Нарастание напряжения...");
        const double until = Timer() + 600.0;  // the driver ends the hold itself
        for (;;) {
            int32_t state = 1;
            double u = 0.0, i = 0.0;
            status = SetMeterStatus(vq6483_check_state_ext(vi, &state, &u, &i));
            if (status < 0) { result = status; break; }
            if (state < 0) { result = state; break; }
            if (state == 0 || StopRequested || Timer() > until) break;
            ShowStatus("Выдержка напряжения...");
            PumpEvents();
            Delay(0.01);
        }
        ShowStatus(nullptr);
    } else {
        result = status;
    }
    VoltSourceOff();
    vq6483_OffU(vi);
    AttentionHighVolt(0, 0);
    return result;
}
