// Measurement engine's chief header: what it calls in the subsystems above
// it (its hook table), and the records and state it reads that those
// subsystems fill or set; at its end the engine's headers the others may
// call (the engine, the group search, the manual measurement panel).
#pragma once
#include <cstdint>

// ===== Records the engine reads ===============================================

// The fixture capacitance between two switch channels (the UUT description's).
struct FixtureCapEntry {
    int32_t channel1;
    int32_t channel2;
    double farads;
};

// ===== The shell's indications =================================================

// The progress gauge of the current step (values above 100 taken as 100);
// the last value asked for is kept in StepProgress.
void SetStepProgress(double percent);
extern double StepProgress;
// Shows or hides the test-ready picture of the ready panel; the last state
// asked for is kept in the value below.
void SetTestReadyPictVisible(int visible);
extern int32_t TestReadyPictVisible;
// The time plot of a measurement (panel GRP of "MeasPlot.uir": graph, value
// label, STOP), a child of the main panel when there is one; loaded on the
// first call. The panel handle, or a negative user-interface error.
int GetPlotPanel();
extern int PlotPanel;

// ===== The executor's event pump and high-voltage attention ===================

// One pass of the housekeeping and the window events; the reduced pump
// beyond six nested passes. Main thread (its first caller) only.
void PumpEvents();
// PumpEvents when more than 0.099 s have passed since the last pump.
void PumpEventsIfDue();
// What a loop that waits (for a person, a thread, the time) calls: one pass
// of PumpEvents, then the sleep between events until the seconds given have
// passed (an event that comes is served at once). The wait slice of such
// loops: a waiting program costs next to no processor time.
void PumpEventsWait(double seconds);
// The same, ended early by another thread's WakeSystemEvents: a wait for that
// thread's work (a loop checks what it waits for after each call).
void PumpEventsUntilWoken(double seconds);
// The high-voltage indications on (applied: the voltage is on the UUT) or off.
void AttentionHighVolt(int on, int applied);

// ===== Hooks: what the engine calls in the subsystems above it =================
// Each entry has a safe default; the subsystem that implements it fills it in
// its registration function at start-up, and a test fills what it needs.
// The pump and the attention above go through CoreHooks and HardwareHooks.
struct MeasureHookTable {
    // The shell's step gauge and ready picture (default: the value kept in
    // StepProgress or TestReadyPictVisible, nothing shown).
    void (*setStepProgress)(double percent);
    void (*setTestReadyPictVisible)(int visible);
    // The executor's wait ended by a wake (default: the platform's events
    // waited through until a wake or the time).
    void (*pumpEventsUntilWoken)(double seconds);
    // The interpreter's numeric variable of that name := value (default:
    // nothing set, -1).
    int (*setNumVarValue)(const char* name, double value);
    // The instrument connections translated before a probe list is built
    // (default: 1, nothing to translate).
    int (*ensureInstrConnTranslated)();
    // The measuring steps' insulation readings and high-voltage hold
    // (default: not available, -1).
    int32_t (*measRizAgainstNorm)(double norm, double* value);
    int32_t (*rizMeasureCallback)(double norm, double* value);
    int32_t (*rampHoldHighVolt)(double norm, double* value);
};
extern MeasureHookTable MeasureHooks;

// ===== The engine, the group search, the manual measurement panel ===============
#include "measure/Meas6483.h"

// Meter types with their own measuring source (4, 8 and 9); on the manual
// panel also their voltage ranges, short and long apertures, four-wire
// capacitance, and PNP measured both ways but never continuously.
inline bool MeterHasOwnSource() { return HwType == 4 || HwType == 8 || HwType == 9; }
