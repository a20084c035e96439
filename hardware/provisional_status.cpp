// PROVISIONAL: the last status of the main meter until its status sink
// exists.
#include "hardware/common.h"

int32_t LastMeterStatus = 0;
