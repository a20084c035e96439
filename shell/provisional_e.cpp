// PROVISIONAL: the step progress gauge, until the run view is built.
#include "shell/Main.h"

double StepProgressPercent = 0.0;

void SetStepProgress(double percent) { StepProgressPercent = percent; }
