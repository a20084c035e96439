// What the executor lends the subsystems below it: the event pump, the
// expansion of report templates, the parallel tasks and the high-voltage
// attention.
#include "core/common.h"
#include "hardware/common.h"
#include "script/translate.h"
#include "steps/StepCommon.h"

constinit StepsHookTable StepsHooks;

void RegisterStepsHooks() {
    RegisterScriptHooks();
    CoreHooks.pumpEvents = PumpEvents;
    CoreHooks.pumpEventsIfDue = PumpEventsIfDue;
    CoreHooks.pumpEventsWait = PumpEventsWait;
    CoreHooks.expandTemplate = ExpandTemplate;
    CoreHooks.logExpandedTemplate = LogExpandedTemplate;
    HardwareHooks.startParallelTask = StartParallelTask;
    HardwareHooks.stopParallelTask = StopParallelTask;
    HardwareHooks.waitParallelTask = WaitParallelTask;
    HardwareHooks.attentionHighVolt = AttentionHighVolt;
}
