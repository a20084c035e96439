// PROVISIONAL: what start-up, the file commands and shutdown call of the
// main window, the start panel, the window settings, the options, the
// log-in, the report templates and the DOCX library, until their owners are
// built. Each does the least its caller relies on.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {
std::vector<std::string> g_recent;
std::vector<int> g_rowColours;
}  // namespace

// No per-user window settings yet; saving registers the file type.
void LoadUserSettings() {}
void SaveUserSettings() { RegisterQrxFileType(); }

// No start panel yet: the choice the start panel offers, without its file
// list; work with the UUT is not offered while another copy holds the hardware.
int ShowStartPanel(char* fileName) {
    if (fileName) fileName[0] = '\0';
    if (HardwareHeldElsewhere()) return 2;
    return MsgBoxCustom(0, "QRX-6483", "Работа с ОК", "Редактирование", nullptr, 1, 1, 2,
                        "Выберите вариант работы с программой:");
}

// The recent files kept in memory, latest first, ten at most.
void AddRecentFile(const char* path) {
    if (!path || !*path) return;
    for (size_t i = 0; i < g_recent.size(); ++i)
        if (CompareNamesNoCase(g_recent[i].c_str(), path) == 0) {
            g_recent.erase(g_recent.begin() + static_cast<long>(i));
            break;
        }
    g_recent.insert(g_recent.begin(), path);
    if (g_recent.size() > 10) g_recent.resize(10);
}

int mp_Pitch(int, int, int, void*, int, int) { return 0; }

int mpPanelCallback(int, int event, void*, int, int) {
    if (event == EVENT_PANEL_SIZE) LayoutMainWindow();
    return 0;
}

void SetupToolButtons() {}

int StepTableRowColor(int row) {
    return row >= 1 && row <= static_cast<int>(g_rowColours.size()) ? g_rowColours[row - 1] : 0;
}
void StepTableSetRowColor(int row, int colour) {
    if (row < 1 || row > PROGRAM_STEP_MAX) return;
    if (static_cast<int>(g_rowColours.size()) < row) g_rowColours.resize(row, 0);
    g_rowColours[row - 1] = colour;
}

// No machine-wide options, administration values or operator list yet:
// the options keep their defaults and nobody has to log in.
void GetGlobalRegistryOptions() {}
void GetHiddenRegistryOptions() {}
int OperatorLogin(int) { return 0; }

// No RTF page templates, information panel, libraries or DOCX library yet.
int LoadRtfTemplates() { return -1; }
void FillInfoPanel() {}
void InitLibraries() {}
void PurgeAdminLogs() {}
int Docx_Exit() { return -1; }
