// What the engine's sources share and nobody else calls.
#pragma once
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "measure/Measure.h"

#define MEAS_TRACE(...)                           \
    do {                                          \
        if (SpyTrace) SpyTrace(32, __VA_ARGS__);  \
    } while (0)

// The record of the main switching system, NULL without one.
inline InstrRecord* MainUnitRecord() {
    return instr6483 && (instr6483->flags & INSTR_MAIN) ? instr6483 : nullptr;
}
inline uint32_t MainHandle() {
    InstrRecord* r = MainUnitRecord();
    return r ? r->session : 0;
}
// Waits until the worker is idle or the seconds have passed; pumps the
// interface only when asked (the main thread).
void WaitWorkerIdleFor(double seconds, bool pump);

// The caption of the engine's popups.
extern const char* ProgramTitle;
