// Script interpreter: what the other subsystems may call.
//
// PROVISIONAL: only the two name readers that the contact references use,
// over a small table of variables, until the script interpreter is built;
// script/provisional.cpp defines them.
#pragma once
#include <cstdint>

// At pos stands what follows the name of a string variable held in buffer
// (its "$" name). When the variable exists, its text replaces the buffer
// (at most maximum characters) and the position after the name is
// returned; otherwise pos comes back and the buffer stays.
const char* SubstStrVar(const char* pos, char* buffer, int maximum);

// A name token into buffer: a "$" numeric variable, or a token directly
// followed by one, has the variable's integer value (in decimal) in its
// place. The position after what was read.
const char* ExpandNameToken(const char* pos, char* buffer, int maximum, int* length);

// PROVISIONAL: the variable table behind the two readers; names with "$".
void SetStrVarProvisional(const char* name, const char* value);
void SetNumVarProvisional(const char* name, double value);
void ClearVarsProvisional();
// PROVISIONAL: reads a variable of that table; 1 when it exists.
int GetNumVarProvisional(const char* name, double* value);

// The text viewer of the help and of the chain lists (panel VIEWHLP); with a
// text it shows that text.
void mnu_RuntimeHelp(int menuBar, int menuItem, const char* text, int panel);
