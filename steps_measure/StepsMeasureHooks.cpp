// The hooks the measurement steps call above them, with their safe
// defaults, and what these steps lend the subsystems below them: the chains
// from pairs, the relay self-test and their run state as a run starts.
#include "measure/Measure.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_uut/StepsUut.h"

namespace {

void ResetMeasuringRun() {
    // The relay self-test waits for this run's own "sftrelays" step.
    SelfTestWhat = -1;
    SelfTestAlg = -1;
    SetTableCheckDefaults(&ActiveTableReportConfig);
}

void NoHighVoltCountdown(double) {}

}  // namespace

constinit StepsMeasureHookTable StepsMeasureHooks = {
    .highVoltCountdown = NoHighVoltCountdown,
};

void RegisterStepsMeasureHooks() {
    RegisterStepsUutHooks();
    StepsUutHooks.buildChainsFromPairs = BuildChainsFromPairs;
    StepsUutHooks.runRelaySelfTest = RunRelaySelfTest;
    StepsHooks.resetMeasuringRun = ResetMeasuringRun;
    // The insulation readings and the high-voltage hold of the engine's modes.
    MeasureHooks.measRizAgainstNorm = MeasRizAgainstNorm;
    MeasureHooks.rizMeasureCallback = RizMeasureCallback;
    MeasureHooks.rampHoldHighVolt = RampHoldHighVolt;
}
