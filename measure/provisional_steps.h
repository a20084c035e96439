// Measurement engine: the manual measurement panel the step framework calls.
// PROVISIONAL: until the manual measurement panel is built;
// measure/provisional_steps.cpp defines them.
#pragma once

#include "measure/Meas6483.h"

// Closes the manual measurement panel (none is open before it is built).
void HideMultimeter();
// The manual measurement panel on the present connections; 0 when shown,
// -1 when it cannot be.
int DisplayMultimeter(int mode);
// The manual measurement panel MEASP (0 while not loaded).
extern int MultimeterPanel;
