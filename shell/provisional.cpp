// PROVISIONAL stand-ins for the application shell, until it is built.
#include "shell/Main.h"

SpyTraceFn SpyTrace = nullptr;  // no trace library bound

char OK_FILES_ROOT[260] = "";
char LOG_FILES_ROOT[260] = "";
char LOG_FILES_XROOT[260] = "";

uint32_t ProgramCrc = 0;

// No instance table is mapped yet: nothing to write.
void SetInstanceBusy(uint32_t) {}
