// PROVISIONAL: what the probe short search calls of the panel's run until
// the run is built: the measure button's two states, its label only.
#include "measure/Multimeter.h"

#include <Multimeter.h>

#include "platform/ui/ui.h"

int ShowStopButton() {
    if (MultimeterPanel <= 0) return 0;
    SetCtrlAttribute(MultimeterPanel, MEASP_STARTSTOP, ATTR_LABEL_TEXT, "СТОП");
    return 1;
}

void ShowMeasureButton() {
    if (MultimeterPanel > 0) SetCtrlAttribute(MultimeterPanel, MEASP_STARTSTOP, ATTR_LABEL_TEXT, "Измерить");
}
