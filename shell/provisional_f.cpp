// PROVISIONAL: the step progress gauge of the main window, until the main
// window is built: the value is kept for the searches to count on from.
#include "shell/Main.h"

double StepProgress = 0.0;

void SetStepProgress(double percent) {
    StepProgress = percent;
}
