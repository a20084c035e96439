// The main menu dispatcher: one callback for every item of MNU, the step
// table's context menu and the toolbar; the step-list editing commands are
// carried out here.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "QRX.h"
#include "core/common.h"
#include "libraries/Libraries.h"
#include "measure/MultimeterPanel.h"
#include "platform/ui/ui.h"
#include "script/provisional_steps.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

StepRecord* StepClipboard[4096];
int32_t StepClipboardCount = 0;

namespace {

int Page() { return StepTablePanel(); }

// The selected block of rows; without a selection the active cell's row.
void Block(int* first, int* count) {
    int page = Page();
    Rect sel{};
    if (page > 0) GetTableSelection(page, TEST_TSTTABLE, &sel);
    if (sel.height > 0 && sel.width > 0) {
        *first = sel.top;
        *count = sel.height;
        return;
    }
    Point cell{0, 0};
    if (page > 0) GetActiveTableCell(page, TEST_TSTTABLE, &cell);
    *first = cell.y;
    *count = cell.y > 0 ? 1 : 0;
}

// The block without row 1, the fixed first step; limited to the program.
void BlockWithoutFirst(int* first, int* count) {
    Block(first, count);
    if (*first == 1) {
        *first = 2;
        --*count;
    }
    if (*first < 1) *count = 0;
    if (*first + *count - 1 > Program.stepCount) *count = Program.stepCount - *first + 1;
    if (*count < 0) *count = 0;
}

StepTypeMethods* TypeOf(const StepRecord* s) { return s ? FindStepType(s->typeKey) : nullptr; }

void CommitShownPanel() {
    if (!OperatorMode && CurrentStep && CurrentStepType && CurrentStepPanel > 0 && CurrentStepType->readPanel) {
        int n = CurrentStepType->readPanel(CurrentStep);
        if (n > 0) Program.modified += n;
    }
}

void HideShownPanel() {
    if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
    CurrentStepPanel = 0;
}

void FreeStep(StepRecord* s) {
    StepTypeMethods* t = TypeOf(s);
    if (t && t->free) t->free(s);
    else MemFree(s);
}

void FreeClipboard() {
    for (int i = 0; i < StepClipboardCount; ++i) FreeStep(StepClipboard[i]);
    StepClipboardCount = 0;
}

void RowLooks(int row) {
    StepRecord* s = Program.steps[row - 1];
    StepTypeMethods* t = TypeOf(s);
    StepTableInsertRow(row, t && t->title ? t->title : s->typeKey, s->comment);
}

void SelectRows(int first, int count, int activeRow, int column) {
    int page = Page();
    if (page <= 0) return;
    if (count > 1) SetTableSelection(page, TEST_TSTTABLE, MakeRect(first, 1, count, 2));
    else SetTableSelection(page, TEST_TSTTABLE, MakeRect(1, 1, 0, 0));
    if (activeRow >= 1 && activeRow <= Program.stepCount)
        SetActiveTableCell(page, TEST_TSTTABLE, MakePoint(column, activeRow));
}

// Takes the rows first..first+count-1 out of the program and the table;
// their records go to out (when given) or are freed.
void RemoveBlock(int first, int count, StepRecord** out) {
    int page = Page();
    HideShownPanel();
    if (page > 0) DeleteTableRows(page, TEST_TSTTABLE, first, count);
    for (int i = 0; i < count; ++i) {
        StepRecord* s = Program.steps[first - 1 + i];
        if (out) {
            out[i] = s;
        } else {
            SetCurrentStep(s);
            FreeStep(s);
        }
    }
    CurrentStep = nullptr;
    CurrentStepType = nullptr;
    std::memmove(&Program.steps[first - 1], &Program.steps[first - 1 + count],
                 sizeof(StepRecord*) * static_cast<size_t>(Program.stepCount - (first - 1 + count)));
    Program.stepCount -= count;
    Program.modified = std::max(Program.modified, 1);
    int at = std::min(first, Program.stepCount);
    if (at >= 1) {
        SetCurrentStep(Program.steps[at - 1]);
        SelectRows(at, 1, at, 1);
        ShowCurrentStepPanel();
    }
}

void MoveBlock(int direction) {
    if (OperatorMode || !CurrentStep) return;
    int first = 0, count = 0;
    Block(&first, &count);
    if (count <= 0) return;
    int last = first + count - 1;
    if (direction < 0) {
        if (first < 3) return;
        // the step above the block goes below it
        StepRecord* moved = Program.steps[first - 2];
        std::memmove(&Program.steps[first - 2], &Program.steps[first - 1], sizeof(StepRecord*) * count);
        Program.steps[last - 1] = moved;
        DeleteTableRows(Page(), TEST_TSTTABLE, first - 1, 1);
        RowLooks(last);
    } else {
        if (first == 1 || last >= Program.stepCount) return;
        StepRecord* moved = Program.steps[last];
        std::memmove(&Program.steps[first], &Program.steps[first - 1], sizeof(StepRecord*) * count);
        Program.steps[first - 1] = moved;
        DeleteTableRows(Page(), TEST_TSTTABLE, last + 1, 1);
        RowLooks(first);
    }
    Point cell{1, 0};
    GetActiveTableCell(Page(), TEST_TSTTABLE, &cell);
    SelectRows(first + direction, count, cell.y + direction, cell.x > 0 ? cell.x : 1);
    Program.modified = std::max(Program.modified, 1);
}

void SetCommentFlag(bool on) {
    if (OperatorMode) return;
    int first = 0, count = 0;
    BlockWithoutFirst(&first, &count);
    for (int r = first; r < first + count; ++r) {
        if (on) Program.steps[r - 1]->flags |= STEP_FLAG_COMMENTED;
        else Program.steps[r - 1]->flags &= ~STEP_FLAG_COMMENTED;
    }
    if (count > 0) Program.modified = std::max(Program.modified, 1);
}

void CopyBlock() {
    int first = 0, count = 0;
    BlockWithoutFirst(&first, &count);
    if (count <= 0) return;
    CommitShownPanel();
    FreeClipboard();
    for (int r = first; r < first + count; ++r) {
        StepTypeMethods* t = TypeOf(Program.steps[r - 1]);
        StepRecord* copy = t && t->clone ? t->clone(Program.steps[r - 1]) : nullptr;
        if (copy) StepClipboard[StepClipboardCount++] = copy;
    }
}

void CutBlock() {
    if (OperatorMode) return;
    int first = 0, count = 0;
    BlockWithoutFirst(&first, &count);
    if (count <= 0) return;
    CommitShownPanel();
    FreeClipboard();
    RemoveBlock(first, count, StepClipboard);
    StepClipboardCount = count;
}

void Paste() {
    if (OperatorMode || StepClipboardCount <= 0) return;
    CommitShownPanel();
    int at = -1;
    for (int i = 0; i < Program.stepCount; ++i)
        if (Program.steps[i] == CurrentStep) at = i;
    int position = at >= 0 ? at + 1 : Program.stepCount;
    int pasted = 0;
    for (int k = 0; k < StepClipboardCount && Program.stepCount < PROGRAM_STEP_MAX; ++k) {
        StepTypeMethods* t = TypeOf(StepClipboard[k]);
        StepRecord* copy = t && t->clone ? t->clone(StepClipboard[k]) : nullptr;
        if (!copy) break;
        std::memmove(&Program.steps[position + 1], &Program.steps[position],
                     sizeof(StepRecord*) * static_cast<size_t>(Program.stepCount - position));
        Program.steps[position] = copy;
        ++Program.stepCount;
        SetCurrentStep(copy);
        RowLooks(position + 1);
        ++position;
        ++pasted;
    }
    if (!pasted) return;
    SelectRows(position, 1, position, 2);
    ShowCurrentStepPanel();
    Program.modified = std::max(Program.modified, 1);
}

void ToggleBreakpoint() {
    Point cell{0, 0};
    GetActiveTableCell(Page(), TEST_TSTTABLE, &cell);
    if (cell.y >= 1 && cell.y <= Program.stepCount) Program.steps[cell.y - 1]->flags ^= STEP_FLAG_BREAKPOINT;
}

void SaveReadOnly() {
    int saved = OperatorMode;
    OperatorMode = 1;
    if (SaveProgramAs() < 0) {
        OperatorMode = saved;
        return;
    }
    DimEditControls(1);
    SetStepPanelsMode();
}

// The file the finder chose (its index, negative when none) replaces the
// program, after the question whether changes may be lost.
void OpenFoundProgram(int index) {
    char path[1024] = "";
    if (index >= 0 && ProgramFileFullPath(index, path, sizeof path) == 0) ReopenTestProgram(path);
}

}  // namespace

void mnuCallback(int, int menuItem, void*, int) {
    if (MsgPopupPoll()) return;  // an operator popup still waits for its answer
    int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0;
    if (!MenuItemHasOwner(menuItem)) {
        ShowStatus("%s", "Эта команда в данной версии программы недоступна");
        return;
    }
    int dimmed = 0;
    if (bar > 0 && GetMenuBarAttribute(bar, menuItem, ATTR_DIMMED, &dimmed) >= 0 && dimmed) return;
    switch (menuItem) {
        case MNU_FILE_NEW: NewTestProgram(); break;
        case MNU_FILE_NEW_STD_TEMPLATE: NewFromTemplate(); break;
        case MNU_FILE_OPEN: OpenTestProgram(); break;
        case MNU_FILE_SAVE:
            if (!OperatorMode) SaveCurrentProgram();
            break;
        case MNU_FILE_SAVE_AS:
            if (!OperatorMode) SaveProgramAs();
            break;
        case MNU_FILE_SAVE_READONLY: SaveReadOnly(); break;
        case MNU_FILE_EXIT: mp_Exit(MainPanel, MP_EXIT, EVENT_COMMIT, nullptr, 0, 0); break;
        case MNU_LOG_CLEAR: ClearLogWindows(); break;
        case MNU_STEPS_EDIT_UP: MoveBlock(-1); break;
        case MNU_STEPS_EDIT_DOWN: MoveBlock(1); break;
        case MNU_STEPS_EDIT_DEL: {
            if (OperatorMode || !CurrentStep) break;
            int first = 0, count = 0;
            BlockWithoutFirst(&first, &count);
            if (count > 0) RemoveBlock(first, count, nullptr);
            break;
        }
        case MNU_STEPS_EDIT_FIND:
            if (!IsRunning && Program.stepCount > 2) ShowStepSearch();
            break;
        case MNU_STEPS_EDIT_SETCOMMENT: SetCommentFlag(true); break;
        case MNU_STEPS_EDIT_CLEARCOMMENT: SetCommentFlag(false); break;
        case MNU_STEPS_EDIT_BREAKPOINT: ToggleBreakpoint(); break;
        case MNU_STEPS_EDIT_CLEARBREAKPOINTS:
            for (int i = 0; i < Program.stepCount; ++i) Program.steps[i]->flags &= ~STEP_FLAG_BREAKPOINT;
            break;
        case MNU_STEPS_EDIT_COPY: CopyBlock(); break;
        case MNU_STEPS_EDIT_CUT: CutBlock(); break;
        case MNU_STEPS_EDIT_PASTE: Paste(); break;
        case MNU_FILE_OPEN_BARCODE: OpenFoundProgram(FindProgramByBarCode(0, nullptr)); break;
        case MNU_FILE_LIST: OpenFoundProgram(FindProgramFiles(0, 0)); break;
        case MNU_FILE_LIST_FIND: OpenFoundProgram(FindProgramFiles(0, 1)); break;
        case MNU_FILE_BROWSE_LIST: OpenFoundProgram(FindProgramFiles(1, 0)); break;
        case MNU_FILE_BROWSE_LIST_FIND: OpenFoundProgram(FindProgramFiles(1, 1)); break;
        case MNU_FILE_ADMLOG: ShowAdminLogs(); break;
        case MNU_FILE_DADAVIZAV: ShowPassports(); break;
        case MNU_FILE_SUMMARY: ShowProgramSummary(); break;
        case MNU_HELP_CHANS: ShowChannelList(nullptr); break;
        case MNU_HELP_ABOUT:
            if (LoadInfoPanel() > 0) InstallPopup(InfoPanel);
            break;
        case MNU_OPTIONS_CFG: ShowConfigDialog(); break;
        case MNU_OPTIONS_DB_JACKS: ShowJacksLibrary(); break;
        case MNU_OPTIONS_DB_CROSS: ShowCrossLibrary(); break;
        case MNU_OPTIONS_CHANGE_OPER: ChangeOperator(0); break;
        case MNU_OPTIONS_CLEAR_VARS:
            ResetGlobalVars();
            ResetLocalVars();
            FillVarsPanel();
            break;
        case MNU_OPTIONS_VARSP: ShowVarsPanel(); break;
        case MNU_OPTIONS_DIRECT_MEAS: DisplayMultimeterProbes(0); break;
        case MNU_OPTIONS_BREAKPOINTS_ENABLE:
            BreakpointsOn = BreakpointsOn ? 0 : 1;
            if (bar > 0) SetMenuBarAttribute(bar, menuItem, ATTR_CHECKED, BreakpointsOn);
            break;
        default:
            break;
    }
    mtstp_SelChange(Page(), TEST_TSTTABLE);
    RefreshStepRowColors();
}

// Every step type takes the view of the present mode; the active control, its
// selection and scroll position are the same afterwards.
void SetStepPanelsMode() {
    StepRecord* step = CurrentStep;
    int panel = GetActivePanel();
    int control = panel > 0 ? GetActiveCtrl(panel) : 0;
    int style = 0, start = 0, length = 0, first = 0;
    if (control > 0) GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style);
    bool text = style == CTRL_STRING || style == CTRL_TEXT_BOX;
    if (text) {
        GetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_START, &start);
        GetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_LENGTH, &length);
        if (style == CTRL_TEXT_BOX) GetCtrlAttribute(panel, control, ATTR_FIRST_VISIBLE_LINE, &first);
    }
    for (StepTypeMethods& t : StepTypeTable) {
        if (!t.typeKey) continue;
        if (t.setViewMode) t.setViewMode(OperatorMode || t.notOffered ? 1 : 0);
    }
    if (step) {
        SetCurrentStep(step);
        if (CurrentStepPanel > 0 || step) ShowCurrentStepPanel();
    }
    if (panel > 0) {
        int visible = 0;
        GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
        if (visible) SetActivePanel(panel);
        if (control > 0) SetActiveCtrl(panel, control);
        if (text) {
            SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_START, start);
            SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_LENGTH, length);
            if (style == CTRL_TEXT_BOX) SetCtrlAttribute(panel, control, ATTR_FIRST_VISIBLE_LINE, first);
        }
    }
}

int OMstr_Callback(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char text[256] = "";
    GetCtrlVal(panel, control, text);
    double ohms = 0;
    if (ParseOhms(text, &ohms) == 0) SetCtrlVal(panel, control, FormatOhmsOutOfRange(ohms));
    return 0;
}
