// PROVISIONAL stand-ins for the step framework, until it is built.
#include "steps/StepCommon.h"

#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

int32_t IsRunning = 0;
TestProgram Program = {1, 0};
int32_t WithoutHardware = 1;

namespace {
int g_pumpDepth = 0;
double g_lastPump = -1.0;
}  // namespace

// PROVISIONAL: only the events and the log; the hardware duties of the pump
// come with the step framework.
void PumpEvents() {
    g_lastPump = Timer();
    if (g_pumpDepth >= 5) {
        ProcessSystemEvents();
        return;
    }
    ++g_pumpDepth;
    ProcessSystemEvents();
    FlushLog();
    --g_pumpDepth;
}

void PumpEventsIfDue() {
    if (Timer() - g_lastPump >= 0.099) PumpEvents();
}
