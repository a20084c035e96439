// PROVISIONAL: the log windows' and run protocol's helpers
// and the options the run reads, until the report viewer and the registry
// options are built.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

void ClearLogWindows() {
    for (const ProtocolWindow& w : ProtocolWindows)
        if (w.panel && *w.panel > 0) ClearTextCtrl(*w.panel, w.control, nullptr);
    if (FullProtocolView.panel > 0) ClearTextCtrl(FullProtocolView.panel, FullProtocolView.control, nullptr);
}

char RunProtocolPath[260] = "";

void CloseRunLogFile() {
    FlushLog();
    if (RunProtocolFile) std::fclose(RunProtocolFile);
    RunProtocolFile = nullptr;
    RunProtocolEncoded = 0;
    LogFlags &= ~1;
}


void SetCurrentFileFolder() {
    std::snprintf(Program.folder, sizeof Program.folder, "%s", Program.path);
    char* cut = nullptr;
    for (char* p = Program.folder; *p; ++p)
        if (*p == '\\' || *p == '/') cut = p;
    if (cut) cut[1] = '\0';
    else Program.folder[0] = '\0';
}



int32_t QuitRequested = 0;
const char ProgramVersionLine[] = "QRX6483 1.0.0\n";
