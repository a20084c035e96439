// PROVISIONAL: the panel state and the probe form that the run reads, until
// measure/Multimeter.cpp and measure/MultimeterLists.cpp define them. Weak,
// so that the panel's own definitions take their place when they are linked.
#include "measure/Multimeter.h"

#include "core/common.h"
#include "platform/ui/ui.h"

#define MRUN_WEAK __attribute__((weak))

MRUN_WEAK int MultimeterProbeForm = 0;
MRUN_WEAK int MultimeterKeepConnections = 0;
MRUN_WEAK int MultimeterRunning = 0;
MRUN_WEAK int MultimeterBusy = 0;
MRUN_WEAK MeasModeIndex MultimeterLastMode = 0;
MRUN_WEAK int MultimeterR4XState = 0;
MRUN_WEAK int SelectionChanged = 0;

// The probe form is the panel's: until it is built the operator is told so.
MRUN_WEAK void DisplayMultimeterProbes(MeasModeIndex) { MessagePopup(ProductTitle, "Не построено"); }
