// What the shell lends the subsystems below it; the program's start-up
// fills every subsystem's hooks through here.
#include "core/common.h"
#include "hardware/common.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"

void RegisterShellHooks() {
    RegisterStepsMeasureHooks();
    CoreHooks.setInstanceBusy = SetInstanceBusy;
    HardwareHooks.updateSelfTestRelaysItem = UpdateSelfTestRelaysItem;
    HardwareHooks.removeConnectHwItem = RemoveConnectHwItem;
    HardwareHooks.setInstanceHardwareHolder = SetInstanceHardwareHolder;
    HardwareHooks.resistanceCalibrationFile = ResistanceCalibrationFile;
}
