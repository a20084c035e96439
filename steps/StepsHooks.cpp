// What the executor lends the subsystems below it: the event pump, the
// expansion of report templates, the parallel tasks and the high-voltage
// attention.
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "script/translate.h"
#include "steps/StepCommon.h"

constinit StepsHookTable StepsHooks;

void RegisterStepsHooks() {
    RegisterScriptHooks();
    CoreHooks.pumpEvents = ExecPumpEvents;
    CoreHooks.pumpEventsIfDue = ExecPumpEventsIfDue;
    CoreHooks.pumpEventsWait = ExecPumpEventsWait;
    MeasureHooks.pumpEventsUntilWoken = ExecPumpEventsUntilWoken;
    CoreHooks.expandTemplate = ExpandTemplate;
    CoreHooks.logExpandedTemplate = LogExpandedTemplate;
    HardwareHooks.startParallelTask = StartParallelTask;
    HardwareHooks.stopParallelTask = StopParallelTask;
    HardwareHooks.waitParallelTask = WaitParallelTask;
    HardwareHooks.attentionHighVolt = ExecAttentionHighVolt;
    ScriptHooks.delayWithCountdown = DelayWithCountdown;
    ScriptHooks.showCurrentStepPanel = ShowCurrentStepPanel;
    ScriptHooks.debugPause = DebugPause;
    ScriptHooks.mbInstrQuery = MBInstrQuery;
    ScriptHooks.findTemplateParam = FindTemplateParam;
}
