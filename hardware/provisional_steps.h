// Hardware configuration: the command-line entry the state lamps call.
// PROVISIONAL: until the command instruments are built;
// hardware/provisional_steps.cpp defines it.
#pragma once
#include <cstdint>

// Switches command-instrument lines named by their channels' system contact
// names (comma-separated in each group's text): action 0 off, 1 on. 0 done;
// -1 after "Не определены каналы" (StopRequested set), or for the pulse
// actions 2 and 3, which need the command instruments' tasks.
int StartCmdTaskByChannels(void* owner, const char* taskName, int action, double width, double period,
                           int count, int groups, const int32_t* lines, const char* const* texts);
