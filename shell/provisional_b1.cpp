// PROVISIONAL: what start-up and shutdown call of the options, the log-in,
// the information panel and the libraries, until their
// owners are built. Each does the least its caller relies on.
#include "core/common.h"
#include "shell/Main.h"

// No machine-wide options, administration values or operator list yet:
// the options keep their defaults and nobody has to log in.
void GetGlobalRegistryOptions() {}
void GetHiddenRegistryOptions() {}
int OperatorLogin(int) { return 0; }

// No information panel or libraries yet.
void FillInfoPanel() {}
void InitLibraries() {}
