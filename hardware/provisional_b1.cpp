// PROVISIONAL until the opening of the main unit and the firmware update
// are built.
#include "hardware/common.h"

// Not known yet: start-up then runs the self-test only where the
// configuration asks for it (COMMON ENABLE6483TEST).
int32_t HardwareType = 0;

// No firmware files are compared yet: the firmware counts as unchanged (0).
int CheckInstrFirmware(InstrRecord*) { return 0; }
