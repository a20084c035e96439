// PROVISIONAL: the report destinations of the main-parameters step, until
// that step keeps them itself.
#include <cstring>

#include "steps/StepCommon.h"

char SummaryLogPath[260] = "";
char FullSummaryLogPath[260] = "";
long SummaryLogStartPos = 0;
int32_t LogDestFlags = 0;

// The UUT name is the first field after the step header of "mainparams".
const char* MainParamsUutName() {
    if (Program.stepCount < 1 || !Program.steps[0] ||
        std::strcmp(Program.steps[0]->typeKey, "mainparams") != 0)
        return "";
    return reinterpret_cast<const char*>(Program.steps[0]) + sizeof(StepRecord);
}
