// PROVISIONAL stand-ins for the step framework, until it is built.
#include "steps/StepCommon.h"

int32_t IsRunning = 0;
TestProgram Program = {1, 0};

// No event pump exists yet: there is nothing to process.
void PumpEventsIfDue() {}
