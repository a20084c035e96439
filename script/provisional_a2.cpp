// PROVISIONAL: the interpreter's text viewer, until its help view is built:
// a given text is shown in a message popup.
#include "platform/ui/ui.h"
#include "script/translate.h"

void mnu_RuntimeHelp(int, int, const char* text, int) {
    if (text) MessagePopup("QRX-6483", text);
}
