// PROVISIONAL: the end of the run's report without report templates, until
// the templates and the quality passport are built.
#include "core/provisional_steps.h"

#include "core/common.h"
#include "steps/StepCommon.h"

void LogRunSummary(int runResult) {
    if (runResult == 0 && allNotNorm == 0) {
        LogMsg(LOG_TEXT, "%s", FaultWords[4]);
        return;
    }
    LogMsg(LOG_TEXT, "%s: %d", FaultWords[2], static_cast<int>(allNotNorm));
}
