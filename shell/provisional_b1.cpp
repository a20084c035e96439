// PROVISIONAL: what start-up calls of the connector libraries, until they
// are built. It does the least its caller relies on.
#include "core/common.h"
#include "shell/Main.h"

// No connector libraries yet.
void InitLibraries() {}
