// What the engine's sources share and nobody else calls.
#pragma once
#include "hardware/common.h"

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
// Meter types with their own measuring source (4, 8 and 9); on the manual
// panel also their voltage ranges, short and long apertures, four-wire
// capacitance, and PNP measured both ways but never continuously.
inline bool MeterHasOwnSource() { return HwType == 4 || HwType == 8 || HwType == 9; }
// Waits until the worker is idle or the seconds have passed; pumps the
// interface only when asked (the main thread).
void WaitWorkerIdleFor(double seconds, bool pump);
