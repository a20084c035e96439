// Small switches of the run time that the system's code sets around calls.
#pragma once

// The run time stops in a debugger on library errors unless told not to.
// Here nothing ever stops; the setting is only kept, so that code that saves
// and restores it reads the same. Each returns the previous setting.
int SetBreakOnLibraryErrors(int on);
int GetBreakOnLibraryErrors();
int SetBreakOnProtectionErrors(int on);

// A stop in an attached debugger; nothing when none is attached.
void Breakpoint();
