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

// ---- the panel and its lists, until measure/Multimeter.cpp and
// measure/MultimeterLists.cpp hold them ----------------------------------------
int MultimeterPanel = 0;
#define MEASP_NOT_BUILT(name)                                  \
    int CVICALLBACK name(int, int, int event, void*, int, int) { \
        if (event == EVENT_COMMIT) NotBuilt();                 \
        return 0;                                              \
    }
MEASP_NOT_BUILT(measp_SelectMeasMode)
MEASP_NOT_BUILT(measp_SelectRange)
MEASP_NOT_BUILT(measp_R4X)
MEASP_NOT_BUILT(measp_DelayAuto)
MEASP_NOT_BUILT(measp_UrizeAuto)
MEASP_NOT_BUILT(measp_Close)
MEASP_NOT_BUILT(measp_ClickCont)
MEASP_NOT_BUILT(measp_SelectAllBase)
MEASP_NOT_BUILT(measp_SelectAllCur)
MEASP_NOT_BUILT(measp_UnSelectBase)
MEASP_NOT_BUILT(measp_UnSelectCur)
MEASP_NOT_BUILT(measp_SelectOddEven)
MEASP_NOT_BUILT(measp_Swap)
MEASP_NOT_BUILT(measp_GND)
MEASP_NOT_BUILT(measp_BaseJacks)
MEASP_NOT_BUILT(measp_CurJacks)
MEASP_NOT_BUILT(measlp_Conts)
MEASP_NOT_BUILT(measlp_Len)
MEASP_NOT_BUILT(measjackp_ClickJack)
MEASP_NOT_BUILT(measjackp_ClickConts)
MEASP_NOT_BUILT(measjackp_SelectAll)
MEASP_NOT_BUILT(measjackp_UnSelect)
MEASP_NOT_BUILT(measjackp_Close)
void HideMultimeter() {}
void DisplayMultimeter(MeasModeIndex, int) { NotBuilt(); }
