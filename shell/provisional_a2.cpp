// PROVISIONAL: the registry options, the operator's privilege, the program's
// change history and the shortcut replay that the viewers use, until the
// options, the log-in, the program files and the main window are built.
#include <cstdio>

#include "shell/Main.h"

#include "platform/ui/ui.h"

int32_t OpersNoDelLog = 0;
int32_t AdminLogDays = 100;
int32_t CurPrivilege = 2;  // the least rights until someone logs in
ProgramChange ProgramHistory[PROGRAM_HISTORY_MAX];
int32_t ProgramHistoryCount = 0;

const char* ProgramCrcText() {
    static char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(ProgramCrc));
    return text;
}

