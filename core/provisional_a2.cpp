// PROVISIONAL: page printing of a text through the run time's text printing,
// until the page printing of the core services is built.
#include <string>

#include "core/common.h"
#include "platform/ui/ui.h"

int PrintTextPages(const char* text, const char* title, const char* /*fontName*/, int pointSize) {
    if (!text || !*text) return 0;
    SetPrintAttribute(ATTR_PRINT_FONT_NAME, "Lucida Console");
    SetPrintAttribute(ATTR_PRINT_POINT_SIZE, pointSize < 8 ? 8 : pointSize);
    std::string page = std::string(" ") + (title ? title : "") + " \n\n" + text;
    return PrintTextBuffer(page.c_str(), nullptr) == 0 ? 1 : 0;
}

// No receipt printer is driven yet: the text goes to the default printer.
int PrintOnPosPrinter(const char* /*printerName*/, const char* text, int /*cut*/) {
    if (!text || !*text) return -1;
    return PrintTextBuffer(text, nullptr) == 0 ? 0 : -1;
}
