// A window of the program's kind that opens Qt's own dialogs when told:
// its main window, then a message box once the first file named on the
// command line exists and a file selection once the second does, each until
// it is closed. Prints "up" once the main window is shown and "done" at the
// end. Started by the desk test under a window manager, never by a person.
#include <unistd.h>

#include <cstdio>

#include "platform/ui/ui.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int main = NewPanel(0, "Main window", 60, 60, 400, 600);
    if (main <= 0) return 1;
    UiSetMainPanel(main);
    DisplayPanel(main);
    std::printf("up\n");
    std::fflush(stdout);
    while (access(argv[1], F_OK) != 0) ProcessSystemEventsWait(0.05);
    MessagePopup("Qt message", "Over the main window");
    while (access(argv[2], F_OK) != 0) ProcessSystemEventsWait(0.05);
    char path[1024] = "";
    FileSelectPopup("", "*.txt", "", "Pick a file", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    std::printf("done\n");
    return 0;
}
