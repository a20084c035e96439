// PROVISIONAL: what start-up and shutdown call of the options, the log-in,
// the information panel, the libraries and the DOCX library, until their
// owners are built. Each does the least its caller relies on.
#include "core/common.h"
#include "shell/Main.h"

// No information panel, libraries or DOCX library yet.
void FillInfoPanel() {}
void InitLibraries() {}
int Docx_Exit() { return -1; }
