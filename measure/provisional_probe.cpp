// PROVISIONAL: what the active probe and the probe short search call of
// the panel, its lists and its run until those are built.
#include "measure/Multimeter.h"

#include <Multimeter.h>

#include "hardware/common.h"
#include "platform/ui/ui.h"

int MultimeterChainForm = 0;
int MultimeterProbeForm = 0;
int MultimeterRunning = 0;
int MultimeterBusy = 0;
MeasModeIndex MultimeterLastMode = 0;
int MultimeterR4XState = 0;
int MultimeterDesignWidth = 0, MultimeterDesignHeight = 0;

// PROVISIONAL: contact rows: the named main-unit contacts in point order.
int FillContactList(int panel, int list) {
    ClearListCtrl(panel, list);
    int rows = 0;
    for (int32_t i = 0; i < NamedContactCount; ++i) {
        const ContactRecord* k = SortedContacts[i];
        if (!k || !k->name[0] || !k->instr[0] || !(k->instr[0]->flags & INSTR_MAIN)) continue;
        InsertListItem(panel, list, -1, k->name, static_cast<int>(k - ContactTable));
        ++rows;
    }
    return rows;
}

// PROVISIONAL: the measure button's two states, label only.
int ShowStopButton() {
    if (MultimeterPanel <= 0) return 0;
    SetCtrlAttribute(MultimeterPanel, MEASP_STARTSTOP, ATTR_LABEL_TEXT, "СТОП");
    return 1;
}
void ShowMeasureButton() {
    if (MultimeterPanel > 0) SetCtrlAttribute(MultimeterPanel, MEASP_STARTSTOP, ATTR_LABEL_TEXT, "Измерить");
}
