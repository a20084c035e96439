// What the executor lends the subsystems below it: the event pump and the
// expansion of report templates.
#include "core/common.h"
#include "measure/Meas6483.h"
#include "steps/StepCommon.h"

void RegisterStepsHooks() {
    RegisterMeasureHooks();
    CoreHooks.pumpEvents = PumpEvents;
    CoreHooks.pumpEventsIfDue = PumpEventsIfDue;
    CoreHooks.pumpEventsWait = PumpEventsWait;
    CoreHooks.expandTemplate = ExpandTemplate;
    CoreHooks.logExpandedTemplate = LogExpandedTemplate;
}
