// The hooks the measurement steps call above them, with their safe
// defaults, and what these steps lend the subsystems below them: their types
// and the importers' constructors through the step registry, the chains from
// pairs, the relay self-test and their run state as a run starts.
#include "measure/Measure.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"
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
    StepTypeSlotTable& s = StepTypeSlots;
    s.TestTopology_NewFromChainTables = ::TestTopology_NewFromChainTables;
    s.TestTopology_NewFromAcs = ::TestTopology_NewFromAcs;
    s.TestTopology_NewFromTask = ::TestTopology_NewFromTask;
    s.TestR_NewFromOk = ::TestR_NewFromOk;
    s.SetupR_NewFromOk = ::SetupR_NewFromOk;
    s.SetupR_NewFromTask = ::SetupR_NewFromTask;
    s.SetupR_NewFromChainTables = ::SetupR_NewFromChainTables;
    s.SetupR_NewFromAcs = ::SetupR_NewFromAcs;
    s.SetupPNP_NewFromOk = ::SetupPNP_NewFromOk;
    s.TestRIZ_NewFromOk = ::TestRIZ_NewFromOk;
    s.TestRIZ_NewFromTask = ::TestRIZ_NewFromTask;
    s.TestRIZ_NewFromChainTables = ::TestRIZ_NewFromChainTables;
    s.TestRIZ_NewFromAcs = ::TestRIZ_NewFromAcs;
    s.SetupRIZ_NewFromOk = ::SetupRIZ_NewFromOk;
    s.SetupRIZ_NewFromTask = ::SetupRIZ_NewFromTask;
    s.SetupRIZ_NewFromChainTables = ::SetupRIZ_NewFromChainTables;
    s.SetupRIZ_NewFromAcs = ::SetupRIZ_NewFromAcs;
    s.TestKZ_NewFromOk = ::TestKZ_NewFromOk;
    s.TestPRIZ_NewFromOk = ::TestPRIZ_NewFromOk;
    s.TestPRIZ_NewFromTask = ::TestPRIZ_NewFromTask;
    s.TestPRIZ_NewFromChainTables = ::TestPRIZ_NewFromChainTables;
    s.TestPRIZ_NewFromAcs = ::TestPRIZ_NewFromAcs;
    s.SetupPRIZ_NewFromOk = ::SetupPRIZ_NewFromOk;
    s.SetupPRIZ_NewFromTask = ::SetupPRIZ_NewFromTask;
    s.SetupPRIZ_NewFromChainTables = ::SetupPRIZ_NewFromChainTables;
    s.SetupPRIZ_NewFromAcs = ::SetupPRIZ_NewFromAcs;
}
