// PROVISIONAL until the opening of the main unit is built.
#include "hardware/common.h"

// Not known yet: start-up then runs the self-test only where the
// configuration asks for it (COMMON ENABLE6483TEST).
int32_t HardwareType = 0;
