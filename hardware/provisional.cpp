// PROVISIONAL stand-ins for the hardware configuration, until it is built.
#include "hardware/common.h"

ConfigBlock* d6483 = nullptr;  // no configuration loaded
