// Measurement steps: what the lower subsystems may call.
// PROVISIONAL: only the insulation and strength sequences the measurement
// modes run, until the measurement steps are built;
// steps_measure/provisional.cpp defines them. Main thread only.
#pragma once
#include <cstdint>

// Insulation of the chains on the buses against the norm: with a first-stage
// voltage set, first at that voltage (ending there when the value is already
// below the norm), else at the working voltage; the voltage settings are put
// back. 9e9 without hardware. 1 when below the norm or failed, else 0.
int32_t MeasRizAgainstNorm(double norm, double* value);
// MeasRizAgainstNorm, keeping the smallest value in RizMinimum and taking the
// warning down unless RizKeepWarning is set.
int32_t RizMeasureCallback(double norm, double* value);
extern double RizMinimum;
extern int32_t RizKeepWarning;
// The dielectric-strength sequence of the chains on the buses: ramp, hold
// while polling the test state, voltage off on a breakdown. 0 without a
// breakdown, else the breakdown's status.
int32_t RampHoldHighVolt(double norm, double* value);

// The notices of the setup steps' load slots: a value read from a file was
// moved inside the present hardware limits. 0 current and 1 voltage of the
// resistance checks, 2 insulation test voltage, 3 dielectric strength test
// voltage; each with the bounds used. The loaders raise them, the
// test-program reader clears and reports them.
struct SetupClampNotice {
    int32_t raised;
    double low;
    double high;
};
extern SetupClampNotice SetupClampNotices[4];
