// PROVISIONAL: the run helper the measurement engine calls, until the core
// services give it.
#include "core/common.h"
#include "hardware/bu6483l.h"
#include "hardware/common.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"

int32_t HvLampState = 0;

void SetHvLamp(int on) {
    HvLampState = on ? 1 : 0;
    if (WithoutHardware) return;
    InstrRecord* unit = ControlUnitState.instr;
    if (!unit || !unit->session) return;
    int32_t lamp = ControlUnitState.lamps[2];  // CHV
    if (lamp > 0) bu6483l_set_chan(unit->session, lamp, on ? 1 : 0);
    int32_t beeper = ControlUnitState.lamps[5];  // CBEEP
    if (on && beeper > 0) {
        bu6483l_set_chan(unit->session, beeper, 1);
        Delay(0.1);
        bu6483l_set_chan(unit->session, beeper, 0);
    }
}
