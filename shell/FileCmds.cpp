// The file commands on the test program as a whole: new, open, new from a
// template, open by name, save, save as, the question before changes are
// lost, the step table rebuilt and the program freed.
#include <cstdio>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {

const char kNewFile[] = "<Новый файл>";

bool IsExistingFile(const char* path) {
    long size = 0;
    return path && *path && FileExists(path, &size) == 1 && size >= 0;
}

// The default folder and name of a file popup from the current path.
void SplitCurrentPath(char* folder, char* name, const char* fallbackName) {
    folder[0] = '\0';
    std::snprintf(name, MAX_FILENAME_LEN, "%s", fallbackName);
    if (!Program.path[0] || CompareNamesNoCase(Program.path, kNewFile) == 0) return;
    char drive[8], dir[MAX_PATHNAME_LEN], file[MAX_PATHNAME_LEN];
    SplitPath(Program.path, drive, dir, file);
    // Both parts of the path, which has room: together they fit.
    const std::string where = std::string(drive) + dir;
    std::snprintf(folder, MAX_PATHNAME_LEN, "%s", where.c_str());
    // A name the disk cannot hold is never offered cut.
    const size_t n = std::strlen(file);
    if (n > 0 && n < size_t{MAX_FILENAME_LEN}) std::memcpy(name, file, n + 1);
}

void ApplyPitch() { mp_Pitch(MainPanel, MP_PITCH, EVENT_COMMIT, nullptr, 0, 0); }

void ActivateStart() {
    if (MainPanel <= 0) return;
    SetActivePanel(MainPanel);
}

// Reads the file in place of the open program and makes it the current
// path. A file that does not open leaves the program on screen as it was,
// its path, title and unsaved edits too: false.
bool ReadInPlaceOfProgram(const char* path) {
    if (!path[0] || LoadTestProgram(path, 0) != 0) return false;
    if (path != Program.path) std::snprintf(Program.path, sizeof Program.path, "%s", path);
    AddRecentFile(Program.path);
    SetProgramTitle();
    return true;
}

}  // namespace

void SetProgramTitle() {
    if (!Program.path[0] || CompareNamesNoCase(Program.path, kNewFile) == 0)
        std::snprintf(MainTitle, sizeof MainTitle, "%s", kNewFile);
    else
        std::snprintf(MainTitle, sizeof MainTitle, "%s (CRC32=%s)", Program.path, ProgramCrcText);
    if (MainPanel > 0) SetPanelAttribute(MainPanel, ATTR_TITLE, MainTitle);
}

int AskSaveModified() {
    ReadShownStepEditor();
    if (Program.modified == 0) return 0;
    switch (MsgBoxYesNoCancel("Текущий файл не сохранялся.\nСохранить его сейчас?")) {
        case 1: return SaveProgramAs();
        case 2: return 0;
        default: return -1;
    }
}

void FreeTestProgram() {
    FreeTestProgramSteps();
    CurrentStep = nullptr;
    CurrentStepType = nullptr;
    CurrentStepPanel = 0;
    Program.modified = 0;
    ProgramPathUnconfirmed = 0;
    // The UUT description the steps had made goes with them.
    if (d6483) BuildContactTable(1);
    mtstp_SelChange(MainPanel, 0);
    ProgramHistoryCount = 0;
    std::memset(ProgramHistory, 0, sizeof ProgramHistory);
}

int FileNewTestProgram() {
    if (!OperatorMode && AskSaveModified() != 0) return -1;
    CloseRunLogFile();
    FreeTestProgram();
    if (!WorkOnlyMode) {
        OperatorMode = 0;
        SetStepPanelsMode();
        DimEditControls(0);
    }
    NewTestProgram();  // the fixed first step "mainparams"
    Program.path[0] = '\0';
    SetProgramTitle();
    RefreshStepTable();
    ApplyPitch();
    Program.modified = 0;
    return 0;
}

int OpenTestProgram() {
    if (!OperatorMode && AskSaveModified() != 0) return -1;
    char folder[MAX_PATHNAME_LEN], name[MAX_FILENAME_LEN], chosen[MAX_PATHNAME_LEN] = "";
    SplitCurrentPath(folder, name, "*.qrx");
    int r = FileSelectPopup(folder, name, "*.qrx", "Выберите файл", VAL_LOAD_BUTTON, 0, 1, 1, 0, chosen);
    if (r != VAL_EXISTING_FILE_SELECTED || !IsExistingFile(chosen)) return -1;
    if (!ReadInPlaceOfProgram(chosen)) return -1;
    SetCurrentFileFolder();
    RefreshStepTable();
    ActivateStart();
    Program.modified = 0;
    return 0;
}

int NewFromTemplate() {
    if (!OperatorMode && AskSaveModified() != 0) return -1;
    char current[MAX_PATHNAME_LEN] = "";
    GetDir(current);
    char folder[MAX_PATHNAME_LEN], name[MAX_FILENAME_LEN], chosen[MAX_PATHNAME_LEN] = "";
    SplitCurrentPath(folder, name, "*.qrx");
    int r = FileSelectPopup(folder, name, "*.qrx", "Выберите файл шаблона", VAL_LOAD_BUTTON, 0, 1, 1, 0, chosen);
    if (r != VAL_EXISTING_FILE_SELECTED || !IsExistingFile(chosen)) return -1;
    // A template that does not open leaves the program on screen as it was.
    if (LoadTestProgram(chosen, 1) != 0) return -1;
    Program.path[0] = '\0';
    SetProgramTitle();
    if (current[0]) SetDir(current);
    RefreshStepTable();
    ApplyPitch();
    Program.modified = 0;
    return 0;
}

void ReopenTestProgram(const char* path) {
    if (!path || !*path || !IsExistingFile(path)) return;
    if (AskSaveModified() != 0) return;
    char copy[MAX_PATHNAME_LEN];
    std::snprintf(copy, sizeof copy, "%s", path);
    if (!ReadInPlaceOfProgram(copy)) return;
    SetCurrentFileFolder();
    RefreshStepTable();
    Program.modified = 0;
    ApplyPitch();
    ActivateStart();
}

int SaveCurrentProgram() {
    if (!Program.path[0] || CompareNamesNoCase(Program.path, kNewFile) == 0) return SaveProgramAs();
    // A name the program was given, not chosen, never overwrites a file unasked.
    if (ProgramPathUnconfirmed && IsExistingFile(Program.path) &&
        !MsgBoxYesNo("Такой файл уже существует.\nЗаменить имеющийся файл?"))
        return SaveProgramAs();
    SetCurrentFileFolder();
    char path[sizeof Program.path + 8];
    std::snprintf(path, sizeof path, "%s", Program.path);
    if (SaveTestProgram(path) != 0) return -1;
    ProgramPathUnconfirmed = 0;
    AddRecentFile(Program.path);
    SetProgramTitle();
    return 0;
}

int SaveProgramAs() {
    if (!Program.path[0]) std::snprintf(Program.path, sizeof Program.path, "%s", "*.qrx");
    char folder[MAX_PATHNAME_LEN], name[MAX_FILENAME_LEN], chosen[MAX_PATHNAME_LEN] = "";
    SplitCurrentPath(folder, name, "*.qrx");
    int r = FileSelectPopup(folder, name, "*.qrx", "Сохранить как", VAL_OK_BUTTON, 0, 1, 1, 1, chosen);
    if (r == VAL_NO_FILE_SELECTED || r < 0 || !chosen[0]) {
        if (std::strcmp(Program.path, "*.qrx") == 0) Program.path[0] = '\0';
        return -1;
    }
    // A name without an extension gets the program's own: only ".qrx" files open again.
    const char* base = PathFileName(chosen);
    if (!std::strchr(base, '.') && std::strlen(chosen) + 4 < sizeof chosen) std::strcat(chosen, ".qrx");
    if (IsExistingFile(chosen) && CompareNamesNoCase(chosen, Program.path) != 0 &&
        !MsgBoxYesNo("Такой файл уже существует.\nЗаменить имеющийся файл?")) {
        if (std::strcmp(Program.path, "*.qrx") == 0) Program.path[0] = '\0';
        return -1;
    }
    // The program takes the new name only once its file is written: a save
    // refused (no password, a write error) leaves name, folder and title.
    char oldPath[sizeof Program.path], oldFolder[sizeof Program.folder];
    std::memcpy(oldPath, Program.path, sizeof oldPath);
    std::memcpy(oldFolder, Program.folder, sizeof oldFolder);
    if (std::strcmp(oldPath, "*.qrx") == 0) oldPath[0] = '\0';
    std::snprintf(Program.path, sizeof Program.path, "%s", chosen);
    SetCurrentFileFolder();
    char path[sizeof Program.path + 8];
    std::snprintf(path, sizeof path, "%s", Program.path);
    if (SaveTestProgram(path) != 0) {
        std::memcpy(Program.path, oldPath, sizeof Program.path);
        std::memcpy(Program.folder, oldFolder, sizeof Program.folder);
        SetProgramTitle();
        return -1;
    }
    ProgramPathUnconfirmed = 0;
    AddRecentFile(Program.path);
    SetProgramTitle();
    return 0;
}

void RefreshStepTable() {
    StepTableClear();
    for (int i = 0; i < Program.stepCount; ++i) {
        StepRecord* s = Program.steps[i];
        if (!s) continue;
        SetCurrentStep(s);
        StepTableInsertRow(i + 1, StepRowTitle(s), s->comment);
        StepTableSetCommentEditable(i + 1, OperatorMode || IsUnknownStep(s) ? 0 : 1);
    }
    if (Program.stepCount > 0 && Program.steps[0]) {
        SetCurrentStep(Program.steps[0]);
        SetMainCtrlAttr(MP_LOGO_MSG, ATTR_VISIBLE, IsRunning ? 0 : 1);
        ShowCurrentStepPanel();
        RefreshStepRowColors();
    }
    mtstp_SelChange(MainPanel, 0);
}

void RefreshStepRowColors() {
    for (int row = 1; row <= Program.stepCount && row <= StepTableRowCount(); ++row) {
        StepRecord* s = Program.steps[row - 1];
        if (!s) continue;
        int colour = 0x000000;
        if ((s->flags & STEP_FLAG_COMMENTED) || IsUnknownStep(s)) colour = 0xC0C0C0;
        else if (s->flags & STEP_FLAG_NOT_OFFERED) colour = 0xE08080;
        else if (s->flags & STEP_FLAG_BREAKPOINT) colour = BreakpointsOn ? 0xFF0000 : 0xFF8000;
        if (StepTableRowColor(row) != colour) StepTableSetRowColor(row, colour);
    }
}
