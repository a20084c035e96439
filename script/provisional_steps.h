// Script interpreter: the entries the step framework calls (translate.h)
// and the output file's close, which the run end calls.
#pragma once
#include "script/translate.h"

void CloseScriptFile();
