// Step framework and executor: what the lower subsystems may call or read.
// PROVISIONAL: only the few entries the core services use, until the step
// framework is built; steps/provisional.cpp defines them.
#pragma once
#include <cstdint>

// A run is in progress; written only through SetRunActive.
extern int32_t IsRunning;

// Processes pending user-interface events once (nested at most 5 deep) and
// writes the queued log lines. Main thread only.
void PumpEvents();
// Runs the event pump once when at least 0.099 s have passed since the last
// pump, else returns at once. Main thread only.
void PumpEventsIfDue();

// Not 0 while the system works without hardware (1 while idle).
extern int32_t WithoutHardware;

// The loaded test program, as far as the core services read it.
struct TestProgram {
    int32_t stepCount;
    int32_t modified;  // 0: no change since the program was loaded, made or saved
};
extern TestProgram Program;
