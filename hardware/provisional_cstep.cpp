// PROVISIONAL until the timing diagrams of the command instruments are
// built: a diagram cannot be played or checked yet, and says so.
#include "core/common.h"
#include "hardware/common.h"
#include "steps/StepCommon.h"

int StartTimingDiagram(void*, const char*, const char* text, int* errorOffset) {
    if (errorOffset) *errorOffset = text && text[0] ? 0 : -1;
    ShowStatusError("%s", "Временные диаграммы недоступны");
    StopRequested = 1;
    return -1;
}
