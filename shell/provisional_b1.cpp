// PROVISIONAL: what start-up and shutdown call of the libraries and the DOCX
// library, until their owners are built. Each does the least its caller
// relies on.
#include "core/common.h"
#include "shell/Main.h"

// No libraries or DOCX library yet.
void InitLibraries() {}
int Docx_Exit() { return -1; }
