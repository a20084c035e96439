// PROVISIONAL: the callbacks and entry points of the manual measurement
// panel's tools until they are built. Each tells the operator it is not
// built and does nothing else; whoever builds one deletes it here.
#include "measure/Multimeter.h"

#include <Multimeter.h>

#include "core/common.h"
#include "platform/ui/ui.h"

namespace {
void NotBuilt() { MessagePopup(ProductTitle, "Не построено"); }
}  // namespace

// ---- the run ----------------------------------------------------------------
int CVICALLBACK measp_Start(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) NotBuilt();
    return 0;
}

// ---- the break location and the twisted pairs ---------------------------------
void LocateBreakByCapacitance() { NotBuilt(); }
void FindTwistedPairs() { NotBuilt(); }

