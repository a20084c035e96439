// The dielectric strength test: what its run (stepTestPRIZ.cpp), its group
// tests (TestPRIZGroups.cpp) and its setup step share. Private to this
// folder. Main thread only.
#pragma once
#include <cstdint>

// The largest leakage current of the current pass (amperes).
extern double PrizMaxLeak;
// What the state query fills during the hold: an extra value (the voltage)
// and the leakage current in amperes.
extern double LeakCurrentSample[2];
// The run history's skip id, taken at the start of the run.
extern uint32_t RunHistSkipping;
// Matrix contacts the points of the current check cover.
extern int32_t ContactsNeeded;
// How often the hold asks the unit for its state (seconds): a breakdown
// trips the source in the unit itself, the poll only reports it.
constexpr double kHoldPollPeriod = 0.02;

// "999.9 мА", "%.1f мА", "%.3f мА" or "%.1f мкА": one static text, so one
// per log line.
const char* FormatLeakCurrent(double amperes);
// The chain cap of the group operations at the AC test voltage U.
int32_t MaxChainsForVoltage(double U, int32_t cap);
// Appends the point to FaultyPoints unless it is there.
void TestPRIZ_AddFaultyPoint(int32_t point);
// The leakage mark of the described chain of the point's first chain:
// status bit 0x20000 and the value (the larger one kept when asked).
void MarkPointLeakage(int32_t point, double amperes, int keepLarger);
// The recorded leakage current of a described chain (0.0 when none).
double ChainLeakCurrent(int32_t chainIndex);
void ResetChainLeakCurrents();

// The statuses that stop the run wherever they are reported.
inline bool IsStopStatus(int32_t s) {
    return s == static_cast<int32_t>(0xBFFC0804) || s == static_cast<int32_t>(0xBFFC0805) ||
           s == static_cast<int32_t>(0xBFFC0813) || s == static_cast<int32_t>(0xBFFC0814);
}

// The protection current (milliamperes) for a capacitive current I
// (amperes); 200 when none is usable.
int32_t ProtectionCurrentLevel(double I);
// The largest capacitance the capacitive-current check measured (farads).
extern double MaxGroupCapacitance;
// 1 when the last RampHoldHighVolt was cut short by a stop request.
extern int32_t PrizHoldInterrupted;
// The highest voltage the unit reported in the last RampHoldHighVolt and the
// time it held the test voltage (0 when it never reached it).
extern double PrizHoldReached, PrizHoldTime;
// " (U=..., выдержка ...)" for a line of the last test when the voltage
// reached or the time held differ from the set ones, else "".
const char* PrizHoldNote();

int32_t TestPRIZ_PairByPair(int32_t reference, int32_t polarityMode, int32_t meascurr, int32_t logfull);
int32_t TestPRIZ_Groups(int32_t reference, int32_t polarityMode, int32_t screening, int32_t chainCap,
                        int32_t groupOnly, int32_t meascurr, int32_t logfull);
