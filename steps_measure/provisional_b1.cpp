// PROVISIONAL until the setup steps are built: the notices their load slots
// raise, never raised while no such step exists.
#include "steps_measure/StepsMeasure.h"

SetupClampNotice SetupClampNotices[4] = {};
