// PROVISIONAL: what the main-parameters step will set for the measurement
// steps, until it is built; the not-norm count of the current check.
#include "steps/StepCommon.h"

int32_t CheckErrorCount = 0;
int32_t LogSetupsNoDetail = 0;
double MainParamsRMaxU = 0.0;
double MainParamsRMaxI = 0.0;
