// PROVISIONAL: the measurement engine's entries that the step framework
// calls, until the engine is built. Everything runs on the calling thread.
#include "measure/provisional_steps.h"

#include <atomic>
#include <cstring>

#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "steps/StepCommon.h"

int MultimeterPanel = 0;

void LoadDefaultMeasSettings() {
    if (!d6483 || !d6483->measDefault) return;
    d6483->meas = *d6483->measDefault;
    if (!WithoutHardware) SetupMeasMode(d6483->meas.current.mode);
}

// No worker thread yet: every reading runs on the calling thread.
bool IsMeasWorkerIdle() { return MeasWorkerCommand == 255; }

void VoltSourceOff() {
    if (!d6483) return;
    if (!WithoutHardware && instr6483 && instr6483->session) vq6483_OffU(instr6483->session);
    std::atomic_ref<int32_t>(d6483->meas.currentSourceOn).store(0);
    std::atomic_ref<double>(d6483->meas.currentOnTime).store(0.0);
}

void HideMultimeter() {}

void SetProgUserMode(int row) {
    MeasModeRow& r0 = MeasModeTable[0];
    if (row <= 0 || row >= MEAS_MODE_COUNT) {
        r0.driverMode = 0;
        r0.formatter = nullptr;
        r0.twoValues = 0;
        return;
    }
    r0.driverMode = MeasModeTable[row].driverMode;
    r0.formatter = MeasModeTable[row].formatter;
    r0.twoValues = MeasModeTable[row].twoValues;
}

// No manual measurement panel before the engine is built.
int DisplayMultimeter(int) { return -1; }

namespace {
MeasSettingsImage g_saved;
bool g_haveSaved = false;
}  // namespace

void SaveMeasSettings() {
    if (!d6483) return;
    g_saved = d6483->meas;
    g_haveSaved = true;
}

void RestoreMeasSettings() {
    if (!d6483 || !g_haveSaved) return;
    d6483->meas = g_saved;
}
