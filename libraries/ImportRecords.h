// The imported descriptions' records are the executor's (its step constructors
// read them).
#pragma once
#include "steps/StepCommon.h"
