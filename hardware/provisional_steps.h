// Hardware configuration: the command-line entry the state lamps call
// (StartCmdTaskByChannels, declared with the command lines).
#pragma once
#include "hardware/common.h"
