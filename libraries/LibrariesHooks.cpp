// What the libraries lend the subsystems below them.
#include "libraries/Libraries.h"
#include "steps/StepCommon.h"

void RegisterLibrariesHooks() {
    RegisterStepsHooks();
    // The table import the program step offers (the libraries' dialog).
    StepsHooks.importPairLines = ImportPairLines;
}
