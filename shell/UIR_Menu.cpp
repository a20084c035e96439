// The main menu dispatcher: one callback for every item of MNU, the step
// table's context menu and the toolbar; the step-list editing commands are
// carried out here.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/files.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"

// The clipboard owns its records: CopyBlock fills it with clones, CutBlock moves the program's own
// records in, and FreeClipboard must release them before the slots are reused. Only the first
// StepClipboardCount entries are valid.
StepRecord* StepClipboard[4096];
int32_t StepClipboardCount = 0;

char SelfTestRelaysItemName[128] = "";
int32_t SelfTestRelaysItemDimmed = 1;
// Stays set after the item is discarded, so the removal is remembered even when no menu bar was
// loaded at the time.
int32_t ConnectHwItemRemoved = 0;

// Kept as well as shown, so that a menu bar loaded later (and a test without
// one) sees the same name and state.
void UpdateSelfTestRelaysItem(int mainChannelCount) {
    // A positive count puts the number of channels into the name and enables the item; zero or
    // less gives the plain name and dims it. With 64 the name reads "Самоконтроль реле 64 каналов
    // коммутаторов".
    if (mainChannelCount > 0) {
        std::snprintf(SelfTestRelaysItemName, sizeof SelfTestRelaysItemName,
                      "Самоконтроль реле %d каналов коммутаторов", mainChannelCount);
        SelfTestRelaysItemDimmed = 0;
    } else {
        std::snprintf(SelfTestRelaysItemName, sizeof SelfTestRelaysItemName, "%s",
                      "Самоконтроль реле коммутаторов");
        SelfTestRelaysItemDimmed = 1;
    }
    // Without a main panel or menu bar only the two variables above are updated.
    int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0;
    if (bar > 0) {
        SetMenuBarAttribute(bar, MNU_OPTIONS_SELFTEST_RELAYS, ATTR_ITEM_NAME, SelfTestRelaysItemName);
        SetMenuBarAttribute(bar, MNU_OPTIONS_SELFTEST_RELAYS, ATTR_DIMMED, SelfTestRelaysItemDimmed);
    }
}

void RemoveConnectHwItem() {
    ConnectHwItemRemoved = 1;
    int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0;
    if (bar > 0) DiscardMenuItem(bar, MNU_OPTIONS_CONNECT_HW);
}

namespace {

// May be zero or less while the step table is not loaded, so several callers test it before they
// touch the table.
int Page() { return StepTablePanel(); }

// The selected block of rows; without a selection the active cell's row.
void Block(int* first, int* count) {
    // Without a table both sel and cell keep their zeros, and the result is first 0 and count 0,
    // which callers take as nothing to do.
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
    // Rows 1 to 4 selected give first 2 and count 3; row 1 alone gives first 2 and count 0, so
    // callers must test the count before they use first.
    Block(first, count);
    if (*first == 1) {
        *first = 2;
        --*count;
    }
    if (*first < 1) *count = 0;
    // Cuts off rows past the last step: with 10 steps, a block from row 9 with count 5 becomes 10
    // - 9 + 1 = 2 rows.
    if (*first + *count - 1 > Program.stepCount) *count = Program.stepCount - *first + 1;
    // The line above can go below zero when the block starts past the end: an empty program with
    // first 2 gives 0 - 2 + 1 = -1.
    if (*count < 0) *count = 0;
}

// Null both for a null record and for a type key that FindStepType does not know; callers must
// handle either.
StepTypeMethods* TypeOf(const StepRecord* s) { return s ? FindStepType(s->typeKey) : nullptr; }

// Zeroing CurrentStepPanel tells later code that no step panel is on screen, so it is not hidden
// twice.
void HideShownPanel() {
    if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
    CurrentStepPanel = 0;
}

// The type's own free routine goes first, because it knows what else the record holds; a record
// without one is released as a plain block.
void FreeStep(StepRecord* s) {
    StepTypeMethods* t = TypeOf(s);
    if (t && t->free) t->free(s);
    else MemFree(s);
}

// Leaves stale pointers in the array, harmless only because the count drops to zero with them.
void FreeClipboard() {
    for (int i = 0; i < StepClipboardCount; ++i) FreeStep(StepClipboard[i]);
    StepClipboardCount = 0;
}

// Rows count from 1 and Program.steps from 0. The record must already stand in its new place in
// Program.steps, since title and comment are read from there.
void RowLooks(int row) {
    StepRecord* s = Program.steps[row - 1];
    StepTableInsertRow(row, StepRowTitle(s), s->comment);
}

void SelectRows(int first, int count, int activeRow, int column) {
    int page = Page();
    if (page <= 0) return;
    // A block of several rows is selected over columns 1 and 2; for a single row the selection is
    // emptied and the active cell alone marks it, which Block reads back as a count of 1.
    if (count > 1) SetTableSelection(page, TEST_TSTTABLE, MakeRect(first, 1, count, 2));
    else SetTableSelection(page, TEST_TSTTABLE, MakeRect(1, 1, 0, 0));
    if (activeRow >= 1 && activeRow <= Program.stepCount)
        SetActiveTableCell(page, TEST_TSTTABLE, MakePoint(column, activeRow));
}

// Takes the rows first..first+count-1 out of the program and the table;
// their records go to out (when given) or are freed.
void RemoveBlock(int first, int count, StepRecord** out) {
    // Expects a block already limited to the program, as BlockWithoutFirst returns it. With out
    // given, ownership of the records passes to the caller, who needs room for count pointers.
    int page = Page();
    HideShownPanel();
    if (page > 0) DeleteTableRows(page, TEST_TSTTABLE, first, count);
    for (int i = 0; i < count; ++i) {
        StepRecord* s = Program.steps[first - 1 + i];
        if (out) {
            out[i] = s;
        } else {
            // The step is made current before its record is freed, so the type's free routine runs
            // with its own step selected.
            SetCurrentStep(s);
            FreeStep(s);
        }
    }
    // The current step may be one of the records just freed or handed over, so both pointers are
    // cleared before anything can use them.
    CurrentStep = nullptr;
    CurrentStepType = nullptr;
    // Closes the gap. With 6 steps, first 3 and count 2, the pointers at indexes 4 and 5 move to 2
    // and 3, and 6 - (3 - 1 + 2) = 2 of them are copied.
    std::memmove(&Program.steps[first - 1], &Program.steps[first - 1 + count],
                 sizeof(StepRecord*) * static_cast<size_t>(Program.stepCount - (first - 1 + count)));
    Program.stepCount -= count;
    // Taking the maximum marks the program as changed without lowering a higher value that is
    // already there.
    Program.modified = std::max(Program.modified, 1);
    // The step that moved up into the gap becomes current, or the new last one when the tail was
    // removed: taking rows 5 and 6 out of 6 leaves row 4 current.
    int at = std::min(first, Program.stepCount);
    if (at >= 1) {
        SetCurrentStep(Program.steps[at - 1]);
        SelectRows(at, 1, at, 1);
        ShowCurrentStepPanel();
    }
}

// Moves the block by one row by carrying the single neighbouring step to its other side, so only
// one table row is deleted and inserted whatever the size of the block. Direction is -1 for up and
// 1 for down.
void MoveBlock(int direction) {
    if (OperatorMode || !CurrentStep) return;
    int first = 0, count = 0;
    Block(&first, &count);
    if (count <= 0) return;
    int last = first + count - 1;
    if (direction < 0) {
        // Row 1 is fixed: a block starting at row 2 would push the first step down, and one
        // holding row 1 has nothing above it.
        if (first < 3) return;
        // the step above the block goes below it
        StepRecord* moved = Program.steps[first - 2];
        // For rows 4 and 5 going up, the step of row 3 is kept aside, indexes 3 and 4 move to 2
        // and 3, and the kept step lands at index 4, which is row 5.
        std::memmove(&Program.steps[first - 2], &Program.steps[first - 1], sizeof(StepRecord*) * count);
        Program.steps[last - 1] = moved;
        DeleteTableRows(Page(), TEST_TSTTABLE, first - 1, 1);
        RowLooks(last);
    } else {
        // The fixed first step may not move down, and a block that ends at the last row has no
        // step below it to change places with.
        if (first == 1 || last >= Program.stepCount) return;
        StepRecord* moved = Program.steps[last];
        // For rows 2 and 3 going down, the step of row 4 is kept aside, indexes 1 and 2 move to 2
        // and 3, and the kept step lands at index 1, which is row 2.
        std::memmove(&Program.steps[first], &Program.steps[first - 1], sizeof(StepRecord*) * count);
        Program.steps[first - 1] = moved;
        DeleteTableRows(Page(), TEST_TSTTABLE, last + 1, 1);
        RowLooks(first);
    }
    Point cell{1, 0};
    GetActiveTableCell(Page(), TEST_TSTTABLE, &cell);
    // The selection follows the block, so the command can be repeated: rows 4 and 5 moved up are
    // selected as rows 3 and 4.
    SelectRows(first + direction, count, cell.y + direction, cell.x > 0 ? cell.x : 1);
    Program.modified = std::max(Program.modified, 1);
}

// Sets or clears STEP_FLAG_COMMENTED on the whole block. The first step is left out, so it cannot
// be commented out this way.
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

// Allowed in the read-only mode too, because the program itself is not changed.
void CopyBlock() {
    int first = 0, count = 0;
    BlockWithoutFirst(&first, &count);
    // Tested before the clipboard is freed, so a copy with nothing selected keeps the earlier
    // contents.
    if (count <= 0) return;
    // Edits still on the step's panel must reach the record before it is cloned, or the copy would
    // miss them.
    ReadShownStepEditor();
    FreeClipboard();
    for (int r = first; r < first + count; ++r) {
        StepTypeMethods* t = TypeOf(Program.steps[r - 1]);
        StepRecord* copy = t && t->clone ? t->clone(Program.steps[r - 1]) : nullptr;
        // A step whose type has no clone routine, or whose clone fails, is left out, so the
        // clipboard can hold fewer steps than the block had.
        if (copy) StepClipboard[StepClipboardCount++] = copy;
    }
}

void CutBlock() {
    if (OperatorMode) return;
    int first = 0, count = 0;
    BlockWithoutFirst(&first, &count);
    if (count <= 0) return;
    ReadShownStepEditor();
    // RemoveBlock writes over the slots from index 0, so the old records have to be freed first.
    FreeClipboard();
    RemoveBlock(first, count, StepClipboard);
    // Set only now, when the records have left the program and belong to the clipboard.
    StepClipboardCount = count;
}

// Inserts clones after the current step and leaves the clipboard's records where they are, so the
// same block can be pasted again.
void Paste() {
    if (OperatorMode || StepClipboardCount <= 0) return;
    ReadShownStepEditor();
    int at = -1;
    for (int i = 0; i < Program.stepCount; ++i)
        if (Program.steps[i] == CurrentStep) at = i;
    // With the current step at index 2 the first copy goes to index 3, which is row 4. When the
    // current step is not in the program, the copies are appended.
    int position = at >= 0 ? at + 1 : Program.stepCount;
    int pasted = 0;
    // Stops at the program's limit or at the first step that cannot be cloned; the steps pasted up
    // to then stay.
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
    // After the loop position equals the row of the last pasted step: two copies inserted from
    // index 3 leave it at 5, and they stand in rows 4 and 5.
    SelectRows(position, 1, position, 2);
    ShowCurrentStepPanel();
    Program.modified = std::max(Program.modified, 1);
}

// Acts on the active cell's row alone, not on the selected block, and row 1 is allowed.
void ToggleBreakpoint() {
    Point cell{0, 0};
    GetActiveTableCell(Page(), TEST_TSTTABLE, &cell);
    if (cell.y >= 1 && cell.y <= Program.stepCount) Program.steps[cell.y - 1]->flags ^= STEP_FLAG_BREAKPOINT;
}

void SaveReadOnly() {
    int saved = OperatorMode;
    // The mode is switched before the save because SaveTestProgram goes by it: in this mode it
    // asks for a password, writes the enableMM mark and sets the file read-only. A failed or
    // cancelled save puts the old mode back.
    OperatorMode = 1;
    if (SaveProgramAs() < 0) {
        OperatorMode = saved;
        return;
    }
    DimEditControls(1);
    SetStepPanelsMode();
}

// "Редактировать (снять пароль)": the file's password makes a read-only
// program editable again.
void AskFileEditPassword() {
    if (WorkOnlyMode) return;
    char typed[64] = "";
    if (AskPassword("Введите пароль доступа к файлу для редактирования", typed, sizeof typed, nullptr, 0) != 1)
        return;
    // ProgramPassword holds the scrambled form, so the typed text is scrambled in place and the
    // two are compared in that form.
    ScramblePassword(typed);
    if (std::strcmp(typed, ProgramPassword) != 0) {
        MsgBoxError("%s", "Неверный пароль доступа к файлу!");
        return;
    }
    // Kept because the loop below makes every step current in turn; the step shown before is
    // selected and shown again at the end.
    StepRecord* before = CurrentStep;
    OperatorMode = 0;
    SetStepPanelsMode();
    HideShownPanel();
    for (int i = 0; i < Program.stepCount; ++i) {
        SetCurrentStep(Program.steps[i]);
        if (CurrentStepType && CurrentStepType->setViewMode) CurrentStepType->setViewMode(0);
    }
    for (int r = 1; r <= Program.stepCount; ++r) StepTableSetCommentEditable(r, 1);
    DimEditControls(0);
    if (before) {
        SetCurrentStep(before);
        ShowCurrentStepPanel();
    }
}

// The relay statistics of the LOBRA modules, in the summary panel.
void ShowRelayStatsPopup() {
    // Needs the module table and the report panels; without either the command ends quietly.
    if (!d6483 || !d6483->ModuleTable || LoadReportViewerPanels() < 0) return;
    const int p = ProgramSummaryPanel;
    const std::string rule(50, '-');
    const std::string head = "Общая статистика переключений реле модулей LOBRA\n" + rule + "\n";
    // The reset replaces the box's old text, and the later writes add to it, so the order of the
    // calls is the order of the text: totals first, then the present session.
    ResetTextBox(p, SUMMP_LOG, head.c_str());
    ShowRelayStatistics(p, SUMMP_LOG, 1);
    const std::string middle = rule + "\nСтатистика переключений реле модулей LOBRA в текущем сеансе\n" + rule + "\n";
    SetCtrlVal(p, SUMMP_LOG, middle.c_str());
    ShowRelayStatistics(p, SUMMP_LOG, 0);
    SetPanelAttribute(p, ATTR_TITLE, "Статистика переключений реле");
    FitPanelToMonitor(p);
    InstallPopup(p);
}

std::string ResCorrFilePath() { return std::string(CommonDataDir()) + "/vxi6483_DR.cfg"; }

// Also false when there is no menu bar or the attribute cannot be read.
bool Checked(int bar, int item) {
    int checked = 0;
    return bar > 0 && GetMenuBarAttribute(bar, item, ATTR_CHECKED, &checked) >= 0 && checked;
}

// Keeps the two source items exclusive, exactly one checked, and enables the update item only
// while the file is the source.
void MarkResCorrSource(int bar, bool fromFile) {
    if (bar <= 0) return;
    SetMenuBarAttribute(bar, MNU_OPTIONS_6483_DR_FILE, ATTR_CHECKED, fromFile ? 1 : 0);
    SetMenuBarAttribute(bar, MNU_OPTIONS_6483_DR_EEPROM, ATTR_CHECKED, fromFile ? 0 : 1);
    SetMenuBarAttribute(bar, MNU_OPTIONS_SAVE_6483_DR, ATTR_DIMMED, fromFile ? 0 : 1);
}

// The switching modules' resistance corrections read from their memory
// into the station's calibration file.
void UpdateResCorrFile(int bar, int item) {
    if (!instr6483 || !instr6483->session) return;
    // Choosing the file when it is already the source does nothing; the separate save item runs
    // the same code and reads the corrections again.
    if (item == MNU_OPTIONS_6483_DR_FILE && Checked(bar, item)) return;
    MarkResCorrSource(bar, true);
    ShowStatus("%s", "Подождите, идет обновление файла поправок сопротивлений...");
    const int32_t status = UnitNewRelayFile(instr6483->session, ResCorrFilePath().c_str());
    ShowStatus(nullptr);
    if (status == 0) {
        MsgBoxInfo("%s", "Новые поправки сопротивлений прочитаны из РПЗУ коммутаторов\nи сохранены для дальнейшего "
                         "использования.\n\nВ следующий раз требуется файл калибровки сопротивлений\nпри замене "
                         "или калибровке модулей-коммутаторов.");
    } else if (status == 0x3FFC0803) {
        MsgBoxInfo("%s", "Новые поправки сопротивлений сохранены\nдля дальнейшего использования, однако есть "
                         "некалиброванные\nмодули-коммутаторы, в результате чего были сохранены усредненные\n"
                         "стандартные поправки!\n\n\nНастоятельно рекомендуется провести калибровку "
                         "модулей-коммутаторов\nи вновь обновить файл поправок!");
    } else {
        SetMeterStatus(status);
        if (ExecErrorText.Pending()) {
            char text[EXEC_ERROR_TEXT_SIZE];
            // The text is copied out and cleared before the box opens, so the same error is not
            // reported again by a later command.
            ExecErrorText.Get(text, sizeof text);
            ExecErrorText.Clear();
            MsgBoxError("Ошибка при чтении поправок сопротивлений из РПЗУ коммутаторов:\n\n%s", text);
        } else {
            MsgBoxError("%s", "Неопознанная ошибка при чтении поправок сопротивлений из РПЗУ коммутаторов");
        }
    }
}

void UseResCorrFromEeprom(int bar) {
    // The memory is already the source, so there is nothing to switch and no question to ask.
    if (Checked(bar, MNU_OPTIONS_6483_DR_EEPROM)) return;
    const std::string path = ResCorrFilePath();
    long size = 0;
    const bool exists = FileExists(path.c_str(), &size) == 1;
    // The question comes up only when there is a saved file to lose; a refusal leaves both the
    // file and the menu marks as they were.
    if (exists && !MsgBoxYesNo("%s", "Удалить сохраненный файл калибровки сопротивлений и\nиспользовать данные из "
                                     "РПЗУ коммутаторов?"))
        return;
    if (instr6483 && instr6483->session) {
        ShowStatus("%s", "Подождите, идет чтение РПЗУ коммутаторов...");
        UnitNewRelayFile(instr6483->session, path.c_str());
        ShowStatus(nullptr);
    }
    if (exists) DeleteFile(path.c_str());
    MarkResCorrSource(bar, false);
}

// The file the finder chose (its index, negative when none) replaces the
// program, after the question whether changes may be lost.
void OpenFoundProgram(int index) {
    char path[1024] = "";
    if (index >= 0 && ProgramFileFullPath(index, path, sizeof path) == 0) ReopenTestProgram(path);
}

// The "Проверки" page's label, marked while the last relay self-test of
// the menu asked for a stop.
void MarkSelfTestStop(bool stop) {
    if (MainPanel <= 0) return;
    SetTabPageAttribute(MainPanel, MP_TAB, 0, ATTR_LABEL_TEXT,
                        stop ? "Проверки (ОСТАНОВ)" : "Проверки");
}

// The relay self-test of every main-unit channel wired to a UUT contact,
// outside a run, all marks cleared first.
void SelfTestRelaysCommand() {
    if (IsRunning || !instr6483) return;
    bool wired = false;
    // The search ends at the first channel with a contact name, since one is enough to make the
    // test worthwhile.
    for (int c = 0; c < instr6483->chanCount && !wired; ++c) wired = instr6483->chans[c].uutName[0] != '\0';
    if (!wired || !(instr6483->flags & INSTR_MAIN)) return;
    SelfTestWhat = 0;
    SelfTestAlg = 0;
    SelfTestNorm = 1.0;
    // Cleared before the test, so that the value read for the page label afterwards comes from
    // this test alone.
    StopRequested = 0;
    WithoutHardware = 0;
    RunRelaySelfTest(1);
    ShowStatus(nullptr);
    // A test that could not start (no session) says why.
    if (ExecErrorText.Pending()) {
        char text[EXEC_ERROR_TEXT_SIZE];
        ExecErrorText.Get(text, sizeof text);
        ExecErrorText.Clear();
        MsgBoxError("%s", text);
    }
    MarkSelfTestStop(StopRequested != 0);
    // Both selectors go back to -1 once the test is over, after the 0 they held while it ran.
    SelfTestWhat = -1;
    SelfTestAlg = -1;
}

// Closes and opens the instruments again, unless another copy of the
// program holds the hardware. False when the command ended early.
bool ConnectHardwareCommand() {
    // The station's claim first: another copy, of any user, may drive it.
    const bool claimed = StationClaimed();
    // Nothing is closed or opened until the claim succeeds; otherwise the note about the claim is
    // shown and the instruments stay as they are.
    if (ClaimStation() != 0) {
        MsgBoxInfo("%s", StationClaimNote());
        return false;
    }
    // ChangeOperator is called only when CloseAllInstruments returned 0; if it fails too, the
    // command ends.
    if (CloseAllInstruments() == 0 && !ChangeOperator(1)) {
        // Only a claim made by this command is given back; one held before it is kept.
        if (!claimed) ReleaseStation();
        MsgBoxInfo("%s", "Аппаратура не была подключена!");
        return false;
    }
    if (!AdminLogFile) OpenAdminLog();
    OpenAllInstruments();
    DisplayState(0, 0);
    // The switch system is set up only over an open session, so a failed opening skips it.
    if (instr6483 && instr6483->session) SetupSwitchSystem();
    StoreDefaultMeasSettings();
    FinishStartPanel();
    return true;
}

}  // namespace

// Returns true for every item it knows, even when a mode check made the command do nothing, and
// false only for an unknown one. It does not look at dimming; mnuCallback does that.
bool RunMenuCommand(int menuItem) {
    int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0;
    switch (menuItem) {
        case MNU_FILE_NEW: FileNewTestProgram(); break;  // asks first: NewTestProgram drops the program
        case MNU_FILE_NEW_STD_BLENK: CreateTypicalProgram(); break;
        case MNU_FILE_NEW_STD_TEMPLATE: NewFromTemplate(); break;
        case MNU_FILE_IMP_BLENK3: ImportOkFile(); break;
        case MNU_FILE_IMP_ULVENA: ImportTaskFile(); break;
        case MNU_FILE_IMP_TOLMEX: ImportChainTables(); break;
        case MNU_FILE_IMP_ASKJORVA: ImportAcsFile(); break;
        case MNU_FILE_OPEN: OpenTestProgram(); break;
        case MNU_FILE_SAVE:
            // The save commands test the mode here and do nothing for a read-only program.
            if (!OperatorMode) SaveCurrentProgram();
            break;
        case MNU_FILE_SAVE_AS:
            if (!OperatorMode) SaveProgramAs();
            break;
        case MNU_FILE_SAVE_READONLY:
            if (!OperatorMode) SaveReadOnly();
            break;
        case MNU_FILE_EDIT_READONLY: AskFileEditPassword(); break;
        case MNU_LOG_2_VIEW: ViewLogFile(1); break;
        case MNU_FILE_TESTCHAINS: ViewChainListFile(0); break;
        case MNU_FILE_REALCHAINS: ViewChainListFile(1); break;
        case MNU_FILE_DIFFCHAINS: ViewChainListFile(2); break;
        case MNU_OPTIONS_STAT6483: ShowRelayStatsPopup(); break;
        case MNU_OPTIONS_SELFTEST_RELAYS: SelfTestRelaysCommand(); break;
        case MNU_OPTIONS_CONNECT_HW:
            // A refused connection returns at once, without the table refresh that follows the
            // switch.
            if (!ConnectHardwareCommand()) return true;
            break;
        case MNU_OPTIONS_6483_DR_EEPROM: UseResCorrFromEeprom(bar); break;
        case MNU_OPTIONS_6483_DR_FILE:
        case MNU_OPTIONS_SAVE_6483_DR: UpdateResCorrFile(bar, menuItem); break;
        // Leaves through the Exit button's own callback, so menu and button share one way out.
        case MNU_FILE_EXIT: mp_Exit(MainPanel, MP_EXIT, EVENT_COMMIT, nullptr, 0, 0); break;
        case MNU_LOG_CLEAR: ClearLogWindows(); break;
        case MNU_STEPS_EDIT_UP: MoveBlock(-1); break;
        case MNU_STEPS_EDIT_DOWN: MoveBlock(1); break;
        case MNU_STEPS_EDIT_DEL: {
            if (OperatorMode || !CurrentStep) break;
            // The records are freed, not put on the clipboard, which keeps its contents.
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
            // Goes over the whole program, whatever is selected.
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
            // Normalised to 0 or 1, because the same value serves as the item's check mark.
            BreakpointsOn = BreakpointsOn ? 0 : 1;
            if (bar > 0) SetMenuBarAttribute(bar, menuItem, ATTR_CHECKED, BreakpointsOn);
            break;
        default:
            return false;
    }
    // Run after every known command, since many of them change the steps, the selection or the
    // flags that the table shows.
    mtstp_SelChange(Page(), TEST_TSTTABLE);
    RefreshStepRowColors();
    return true;
}

void mnuCallback(int, int menuItem, void*, int) {
    if (MsgPopupPoll()) return;  // an operator popup still waits for its answer
    int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0;
    int dimmed = 0;
    // A dimmed item is refused here as well, because a command can also arrive from the toolbar or
    // the context menu.
    if (bar > 0 && GetMenuBarAttribute(bar, menuItem, ATTR_DIMMED, &dimmed) >= 0 && dimmed) return;
    RunMenuCommand(menuItem);
}

// Every step type takes the view of the present mode; the active control, its
// selection and scroll position are the same afterwards.
void SetStepPanelsMode() {
    // Everything to be restored is read first, because switching the views and showing the step's
    // panel again can move the focus and the text selection.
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
        // A type this station does not offer stays in view mode even when the program is editable.
        if (t.setViewMode) t.setViewMode(OperatorMode || t.notOffered ? 1 : 0);
    }
    if (step) {
        SetCurrentStep(step);
        if (CurrentStepPanel > 0 || step) ShowCurrentStepPanel();
    }
    if (panel > 0) {
        int visible = 0;
        GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
        // A panel hidden in the meantime is not brought forward again, though its active control
        // is still restored.
        if (visible) SetActivePanel(panel);
        if (control > 0) SetActiveCtrl(panel, control);
        if (text) {
            SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_START, start);
            SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_LENGTH, length);
            if (style == CTRL_TEXT_BOX) SetCtrlAttribute(panel, control, ATTR_FIRST_VISIBLE_LINE, first);
        }
    }
}

