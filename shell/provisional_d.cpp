// PROVISIONAL: the main window's entries the UUT description steps use,
// until the main window is built.
#include "core/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"

int32_t ProgramEnableMM = 0;

