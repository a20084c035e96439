// PROVISIONAL: the close of the script's output file, until the output
// file statements are built; nothing is ever opened before that.
#include "script/provisional_steps.h"

void CloseScriptFile() {}
