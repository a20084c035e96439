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

// ---- the probe short search and the active probe -------------------------------
int CVICALLBACK measp_CheckOneKZ(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) NotBuilt();
    return 0;
}
int CVICALLBACK aprobep_Start(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) NotBuilt();
    return 0;
}
int CVICALLBACK aprobep_Base(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) NotBuilt();
    return 0;
}
int CVICALLBACK aprobep_Close(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) NotBuilt();
    return 0;
}
int CVICALLBACK okppic_Picture(int, int, int event, void*, int, int) {
    if (event == EVENT_LEFT_CLICK || event == EVENT_RIGHT_CLICK) NotBuilt();
    return 0;
}
void DisplayActiveProbe(double) { NotBuilt(); }
