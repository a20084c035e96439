// PROVISIONAL: the manual measurement panel's entries that the step
// framework calls, until that panel is built.
#include "measure/provisional_steps.h"

int MultimeterPanel = 0;

void HideMultimeter() {}

// No manual measurement panel yet: the caller is told it cannot be shown.
int DisplayMultimeter(int) { return -1; }
