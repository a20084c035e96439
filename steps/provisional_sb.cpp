// PROVISIONAL: the step framework's entries that the measurement-program
// executor calls, until the variables panel is built.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/visa/visa.h"
#include "steps/StepCommon.h"

// PROVISIONAL: without the variables panel the pause asks Continue or Stop.
int DebugPause() {
    if (MsgBoxContAbort("Отладка", "%s", "Точка останова программы измерений.") != 1) StopRequested = 1;
    return StopRequested;
}
