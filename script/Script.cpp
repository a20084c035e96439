// The interpreter's hooks into the subsystems above it with their defaults,
// the calls that keep their names while their work lies above, and the run
// state the interpreter reads that the executor sets.
#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/systime.h"
#include "script/translate.h"

int32_t CheckErrorCount = 0;
int32_t BreakpointsOn = 0;
char GotoLabel[256] = "";
double RunTimeOrigin = 0.0;
int CurrentStepPanel = 0;
ParallelTask ParallelTasks[PARALLEL_TASK_MAX];
char RunProtocolPath[MAX_PATHNAME_LEN] = "";

namespace {

int NoDelay(double) { return StopRequested; }
void NoStepPanel() {}
int NoPause() { return StopRequested; }
int32_t NoQuery(MBasedSlot*, const char*, char*) { return -1; }
ReportTemplateParam* NoTemplateParam(const char*) { return nullptr; }

}  // namespace

constinit ScriptHookTable ScriptHooks = {
    .delayWithCountdown = NoDelay,
    .showCurrentStepPanel = NoStepPanel,
    .debugPause = NoPause,
    .mbInstrQuery = NoQuery,
    .findTemplateParam = NoTemplateParam,
};

