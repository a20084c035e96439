// Step framework and executor: the step types' method tables and registry,
// the step list and the current step, the run loop, the event pump and the
// parallel tasks. Everything here belongs to the main thread unless a
// comment says otherwise.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "script/Script.h"
#include "platform/sys/systime.h"
#include "platform/sys/wintypes.h"
#include "qelxml/qelxml.h"

// ===== Step records and step types ===========================================

// The common header of every step record (StepRecord) is in script/Script.h.

enum : uint32_t {
    STEP_FLAG_COMMENTED = 0x1,    // commented out
    STEP_FLAG_NOT_OFFERED = 0x2,  // type not offered here (never written to a file)
    STEP_FLAG_BREAKPOINT = 0x100,
};

// What a run slot gives: below 0 an execution error (the run stops), 0 in
// norm, above 0 the count of results out of norm, or the jump to GotoLabel.
// The values are those the run loop and the stored run histories keep.
enum StepResult : int32_t {
    STEP_RESULT_ERROR = -1,
    STEP_RESULT_OK = 0,
    STEP_RESULT_GOTO = 0x76543210,
};

// A run slot's value read apart: the kind of its end and, out of norm, the
// count of results. The loop decides on the kind; the value goes back to
// the slot's form for what keeps it (LastStepResult, $$БылаОшибка, the run
// histories).
struct StepOutcome {
    enum Kind : int32_t { kError, kInNorm, kOutOfNorm, kJump };
    Kind kind = kInNorm;
    int32_t faults = 0;                 // above 0 only out of norm
    int32_t error = STEP_RESULT_ERROR;  // the slot's own error value (below 0)

    static constexpr StepOutcome Of(int32_t value) {
        if (value == STEP_RESULT_GOTO) return {kJump, 0};
        if (value < STEP_RESULT_OK) return {kError, 0, value};
        if (value == STEP_RESULT_OK) return {kInNorm, 0};
        return {kOutOfNorm, value};
    }
    static constexpr StepOutcome Error() { return {kError, 0}; }
    static constexpr StepOutcome InNorm() { return {kInNorm, 0}; }
    constexpr int32_t Value() const {
        switch (kind) {
            case kError: return error;
            case kJump: return STEP_RESULT_GOTO;
            case kOutOfNorm: return faults;
            default: return STEP_RESULT_OK;
        }
    }
};

// A step type's query: a pointer-sized answer for each index below, NULL for
// any it does not know. The indexes are the slots of the method table, in
// the order every type's query answers them.
using StepTypeQuery = intptr_t (*)(int index);
enum StepQueryIndex : int {
    STEP_QUERY_TITLE = 0,
    STEP_QUERY_KEY = 1,
    STEP_QUERY_INSTRUMENTS = 2,  // the instruments the type needs (a NULL-ended list)
    STEP_QUERY_ENABLES = 3,      // the instruments that offer it
    STEP_QUERY_CREATE = 4,
    STEP_QUERY_FREE = 5,
    STEP_QUERY_CLONE = 6,
    STEP_QUERY_SET_VIEW_MODE = 7,
    STEP_QUERY_SHOW = 8,
    STEP_QUERY_READ_PANEL = 9,
    STEP_QUERY_DESCRIBE = 10,
    STEP_QUERY_RELAYOUT = 11,
    STEP_QUERY_SAVE = 12,
    STEP_QUERY_LOAD = 13,
    STEP_QUERY_RUN = 14,
    STEP_QUERY_WEIGHT = 15,
    STEP_QUERY_CHECK = 16,
};

using StepCreateFn = StepRecord* (*)(int parentPanel);
using StepFreeFn = void (*)(StepRecord* step);
using StepCloneFn = StepRecord* (*)(const StepRecord* step);
using StepSetViewModeFn = void (*)(int viewOnly);
using StepRelayoutFn = void (*)(StepRecord* step);
// Writes the step's description into buffer (size bytes, the end NUL
// included) and gives its end; a text too long for the buffer is cut with a
// closing line saying so.
using StepDescribeFn = char* (*)(StepRecord* step, char* buffer, size_t size);
using StepShowFn = int (*)(StepRecord* step);
using StepReadPanelFn = int (*)(StepRecord* step);
using StepSaveFn = int (*)(StepRecord* step, XmlElemHandle params);
using StepLoadFn = int (*)(StepRecord* step, XmlElemHandle params);
using StepRunFn = int (*)(StepRecord* step);
using StepWeightFn = double (*)(StepRecord* step);

// The bounded writer of a describe slot: keeps room for the closing line
// that says the text was cut, so no description writes past its buffer.
class DescribeOut {
public:
    DescribeOut(char* buffer, size_t size);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Put(const char* text, size_t length);
    void Put(const char* text);
    void Put(char c) { Put(&c, 1); }
    // The end NUL written (after the closing line when something was cut);
    // the end's place.
    char* End();
    bool Cut() const { return cut_; }

private:
    char* begin_;
    char* at_;
    char* limit_;  // where text stops, leaving room for the closing line
    char* end_;    // the last byte of the buffer (for the NUL)
    bool cut_ = false;
};
// The closing line of a cut description.
extern const char* const DescribeCutLine;

// The sixteen slots of a step type, in their fixed order.
struct StepTypeMethods {
    const char* title;           // 0
    const char* typeKey;         // 1
    intptr_t reserved;           // 2: left zero
    int32_t notOffered;          // 3
    StepCreateFn create;         // 4
    StepFreeFn free;             // 5
    StepCloneFn clone;           // 6
    StepSetViewModeFn setViewMode;  // 7
    StepRelayoutFn relayout;     // 8  (query 11)
    StepDescribeFn describe;     // 9  (query 10)
    StepShowFn show;             // 10 (query 8)
    StepReadPanelFn readPanel;   // 11 (query 9)
    StepSaveFn save;             // 12
    StepLoadFn load;             // 13
    StepRunFn run;               // 14
    StepWeightFn weight;         // 15
    // Beyond the sixteen: kept by RegisterStepTypes from the registry.
    int32_t notInMenu;           // the add-step list and menu leave it out
    uint32_t traits;             // STEP_TRAIT_... of its registry record
};

// What a registry record says of its type beyond being offered.
enum : uint32_t {
    // Its steps load, edit and run from files although the registry leaves
    // it out of the add-step menu (an override offers it there).
    STEP_TRAIT_FROM_FILES = 0x1,
    // It measures or describes the unit under test: a run that leaves one
    // of its steps unrun or unfinished has not tested the unit.
    STEP_TRAIT_HARNESS = 0x2,
    // It checks the unit under test (a measuring test, a measurement
    // program): a run in which none of them ran has checked nothing.
    STEP_TRAIT_CHECK = 0x4,
};

// The add-step list's and menu's groups, in their order; a separator ends
// every group from the first to the one before the last, whether or not a
// type of the program fills it (the list shows a run of them as one).
enum StepMenuGroup : int32_t {
    STEP_MENU_FLOW = 1,       // comments, labels and jumps, the operator's windows, the protocol
    STEP_MENU_UUT = 2,        // the description of the unit under test
    STEP_MENU_MEASURE = 3,    // the meters' set-ups and the basic tests
    STEP_MENU_PROGRAMS = 4,   // measurement programs, table checks, the special tests
    STEP_MENU_SELFTEST = 5,   // the station's own checks
    STEP_MENU_TIME = 6,       // times and waits
    STEP_MENU_ANALYSER = 7,   // the network analyser
    STEP_MENU_ASPEL = 8,      // the ASPEL command modules
    STEP_MENU_GURON = 9,      // the GURON24 command modules
    STEP_MENU_RESERVED = 10,  // holds no type: its separator stands beside the next one
    STEP_MENU_KUSTA104 = 11,  // the control unit's cyclograms
    STEP_MENU_MBASED = 12,    // message-based instruments
};

// One record of the registry; query STEP_REG_SEPARATOR marks a separator,
// NULL ends the table.
struct StepTypeRegEntry {
    StepTypeQuery query;
    // Its place in the add-step list and menu: its group, then lowest place first.
    int32_t menuGroup = 0;
    int32_t menuPlace = 0;
    int32_t offered = 1;        // 0: not in the add-step menu unless an override enables it
    int32_t hwOptionIndex = 0;  // 0 none; k: measurement-mode row whose absence withdraws it
    uint32_t traits = 0;        // STEP_TRAIT_...
};
inline const StepTypeQuery STEP_REG_SEPARATOR = reinterpret_cast<StepTypeQuery>(0x12345);

// Every step type registers itself from its own source with a static
// registrar, beside its query:
//     intptr_t testr_Query(int index) { return StepType<TestR>::Query(index); }
//     static const StepTypeRegistrar registered({.query = testr_Query, .menuGroup = STEP_MENU_MEASURE,
//                                                .menuPlace = 80, .hwOptionIndex = 1,
//                                                .traits = STEP_TRAIT_HARNESS});
// The records are kept as the program loads (its subsystems with step types
// are linked whole); RegisterStepTypes orders them by group and place.
// `grep -rn StepTypeRegistrar` lists every type's source with its place.
struct StepTypeRegistrar {
    explicit StepTypeRegistrar(const StepTypeRegEntry& entry);
};

constexpr int STEP_TYPE_TABLE_SIZE = 256;
// The registry as RegisterStepTypes ordered it, separators between the
// groups: StepTypeRegistrySize records and the terminator.
extern StepTypeRegEntry StepTypeRegistry[STEP_TYPE_TABLE_SIZE];
extern int32_t StepTypeRegistrySize;
extern StepTypeMethods StepTypeTable[STEP_TYPE_TABLE_SIZE];
extern int32_t AddStepListWidth;
// The first free entry of StepTypeTable after RegisterStepTypes (57).
extern int32_t StepTypeCount;

// A type whose run translates a text of the step (connections, a chain
// list, a measurement program) answers the query index STEP_QUERY_CHECK
// with its check: the text translated as the run translates it, the UUT
// model changed alike, but nothing shown, asked, switched or measured. 0,
// or -1 with the message (256 bytes) and the line of the fault (from 1; 0
// when no line is to blame). The importers check what they made with it.
using StepCheckFn = int (*)(StepRecord* step, char* error, int* line);
// The check of the type of that key; NULL when the type has none.
StepCheckFn FindStepCheck(const char* key);
// The line (from 1) of a byte offset into a text.
int TextLineOfOffset(const char* text, int offset);
void RegisterStepTypes();
StepTypeMethods* FindStepType(const char* key);
int SelectStepType(const char* key, int forget);
int mp_TstList(int panel, int control, int event, void* callbackData, int eventData1,
               int eventData2);
void mnuAddStepCallback(int menuBar, int menuItem, void* callbackData, int panel);

// Test hook: a type registered after the registry's types (tests' own
// recording types), with its STEP_TRAIT_... Its table index, -1 when the
// table is full.
int AddExtraStepType(StepTypeQuery query, uint32_t traits = 0);

// ---- the importers' constructors ---------------------------------------------------
// A step type lends the importers (libraries) its constructors from imported
// descriptions under its key, one per shape (the constructor's type, named
// in steps/ImportRecords.h), with a static registrar in its own source:
//     static const ImportMakerRegistrar<StepFromOk> fromOk("testr", TestR_NewFromOk);
// and an importer makes a step by key and shape:
//     MakeImportedStep<StepFromOk>("testr", ok, parent)
// NULL when this program has no such constructor (the type's subsystem is not
// linked) or it made no step.
template <typename Shape>
class ImportMakers {
public:
    static void Add(const char* key, Shape* make) { List().push_back({key, make}); }
    static Shape* Find(const char* key) {
        for (const Entry& e : List())
            if (std::strcmp(e.key, key) == 0) return e.make;
        return nullptr;
    }

private:
    struct Entry {
        const char* key;
        Shape* make;
    };
    static std::vector<Entry>& List() {
        static std::vector<Entry> list;
        return list;
    }
};
template <typename Shape>
struct ImportMakerRegistrar {
    ImportMakerRegistrar(const char* key, Shape* make) { ImportMakers<Shape>::Add(key, make); }
};
template <typename Shape, typename... Args>
StepRecord* MakeImportedStep(const char* key, Args&&... args) {
    Shape* make = ImportMakers<Shape>::Find(key);
    return make ? make(std::forward<Args>(args)...) : nullptr;
}


// Callbacks the panel files name on any panel: a hidden Ctrl+C / Ctrl+X
// button hands its key to the focused control; a close button hides its
// panel; a panel that loses the focus presses its close control.
int panel_CtrlShortcut(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int anypanel_CloseHide(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int panel_CancelOnLostFocus(int panel, int event, void* callbackData, int eventData1, int eventData2);

// The operator's answer to a pass of a checking step that found faults (the
// dialog's title and question): true to repeat the pass, the repeat's line
// logged; "Стоп" sets StopRequested.
bool AskRepeatAfterFaults(const char* title, const char* question);

// ---- steps of a type this program does not know --------------------------------------
// Such a step is kept as it was read and written back unchanged in its place;
// it is shown dimmed with "Неизвестный тип проверки: <tag>" and a run that
// reaches it stops with that text as an execution error.
StepTypeMethods* UnknownStepType();
// A record keeping a copy of the "step" element e whose "steptag" is tag
// (its flags and comment in the record's head); NULL when it cannot be made.
StepRecord* UnknownStep_Keep(XmlElemHandle e, const char* tag, int parentPanel);
bool IsUnknownStep(const StepRecord* step);
// The kept element appended to parent as it was read; flags and comment
// changed in the step table written anew. 0, or -1 for no kept element.
int UnknownStep_Write(const StepRecord* step, XmlDocHandle doc, XmlElemHandle parent);
// The title of a step's row in the step table: its type's, the unknown
// type's text, or the key of a type without a table.
const char* StepRowTitle(const StepRecord* step);

// ===== Editor field helpers (1 when the field changed) ======================

int UpdateStrFromCtrl(int panel, int control, char* field, int capacity);
int UpdateIntFromCtrl(int panel, int control, int32_t* field);
int UpdateDblFromCtrl(int panel, int control, double* field);
// The two number-in-text helpers refuse a text that is no number: the field
// keeps its value, the control shows it again marked, the status line says
// why (and 0 is returned).
int UpdateDblFromCtrlText(int panel, int control, double* field);
// (format: how the kept value is shown again, FormatSiValue when NULL)
int UpdateDblFromCtrlUnits(int panel, int control, double* field, const char* (*format)(double) = nullptr);
// On commit of a number-in-text control: a number is written again by format
// (1); any other text is marked and the status line says why (0).
int CommitNumberField(int panel, int control, int (*parse)(const char*, double*), const char* (*format)(double));
int UpdateHeapTextFromCtrl(int panel, int control, char** field);
void EndTextWithNewline(char* text);
void MakePanelReadOnly(int panel);
// path: 260 bytes. Always 0.
int MakeOKRelativePath(char* path);
// The folder of the program's file (Program.folder, with its final
// separator) from its path; a bare file name leaves it as it was.
void SetCurrentFileFolder();
// The path a step's file name stands for: a relative name is taken from the
// program's folder (as the editor saved it), so a program folder copied
// anywhere finds its files; other names as they are. out of size bytes.
const char* ProgramFilePath(const char* name, char* out, size_t size);

// A comment step made by the importers: the comment (blanks collapsed, 255
// characters at most) and the text without its common indentation, ending
// in a line feed. NULL when the step cannot be made.
StepRecord* Comment_NewWithText(const char* comment, const char* text, int parentPanel);
// A comment step of a task file's free-text section: its statements, each
// on a line of its own, under the comment "комментарий".
struct TaskSection;
StepRecord* Comment_NewFromTask(const TaskSection* task, int parentPanel);

// ===== The test program, the current step and the run-row mark ==============


// Frees every step through its type and leaves a program of one new
// "mainparams" step (parent: the step-table panel). 0, -1 when the first step
// could not be made.
int NewTestProgram();
void FreeTestProgramSteps();

extern StepRecord* CurrentStep;
extern StepTypeMethods* CurrentStepType;
extern int32_t MarkedRowIndex;

void SetCurrentStep(StepRecord* step);
void ShowCurrentStepPanel();
void ClearStepRowHighlight();
// Reads the shown step editor into its step (edit mode), its changes counted
// in Program.modified, so nothing typed is lost to a command that follows.
void ReadShownStepEditor();
void EnterOperatorMode();
void DimEditControls(int dim);

// ===== Run state ==============================================================

extern int32_t StepMode;
extern int32_t StepSkip;
extern int32_t OperatorMode;
extern int32_t RunOperatorModeSaved;
extern std::atomic<int32_t> notNorm;
extern int32_t allErrors;
extern int32_t RunStepIndex;
extern int32_t LastStepResult;
extern double LastFinishTime;
extern double WeightTotal;
extern double RunStartTime;


int mp_Start(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int mp_Stop(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int mp_Pause(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int mp_Exit(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// Closes the run protocol file when open: deleted with LOG_COMMON_CLEAR,
// else made read-only (archive set). The path stays for the report viewer.
void CloseRunLogFile();
// 1 when the last run (from its start on) opened its protocol file: a run
// without the unit, or one whose file could not be opened, wrote none.
int RunProtocolOpened();
// A run cut short by the program's end (a signal, the display lost, an
// exit past its shutdown): its protocol gets the execution error with the
// reason given ("программа получила сигнал SIGTERM и завершается") and the
// closing lines of a cut run, and is closed.
void CloseCutRun(const char* why);
// A run whose protocol was opened and never got its closing lines: a start
// after a crash finds it, with the protocol's path (the note is cleared). 1
// when there was one, 0 else (also while the copy that runs it lives).
int PreviousRunLeftOpen(char* protocol, size_t size);
// STEP_RESULT_GOTO with the label kept (255 characters at most); STEP_RESULT_ERROR
// for an empty one.
int RequestGotoLabel(const char* label);
// A trace line to the optional trace library (level 32).
void RunTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ===== Event pump, delays and high-voltage attention =========================

// 1 from AttentionHighVolt on to AttentionHighVolt off (the indications
// themselves are hidden by the pump 0.25 s later).
extern std::atomic<int32_t> HighVoltWarning;
extern std::atomic<double> HvIndicationOffTime;
// The delay panel DELAYP (0 until first use).
extern int DelayPanel;

// ===== Parallel tasks ==========================================================

// (ParallelTasks, PARALLEL_TASK_MAX: script/Script.h.)
extern int32_t TaskListShown;
extern int32_t WaitPanelActive;
// The wait panel WTP (0 until first use) and its loading; the panel, 0 when
// it cannot be loaded.
extern int TaskWaitPanel;
int LoadTaskWaitPanel();

ParallelTask* StartParallelTask(uintptr_t param, ParallelTaskRoutine routine, uintptr_t userValue);
// timeout in ms; a task that does not end in time is given up (never killed).
void StopParallelTask(ParallelTask* slot, int wait, int timeout);
void WaitAllParallelTasks(double timeout);
// For task routines: waits up to the seconds on the slot's stop event; 1 when
// the task is asked to end (now or earlier), 0 when the time passed. Any thread.
int ParallelTaskWait(ParallelTask* slot, double seconds);
// Slots whose task has not ended yet (listed or given up).
int BusyParallelTaskCount();

// ===== Main parameters of the run (stepMainParams.cpp) ========================

// The measurement-setup steps write their settings without detail.
extern int32_t LogSetupsNoDetail;
// The summary logs of the run ("" when none) and their sizes when opened
// (MAX_PATHNAME_LEN bytes each).
extern char SummaryLogPath[MAX_PATHNAME_LEN];
extern char FullSummaryLogPath[MAX_PATHNAME_LEN];
extern long SummaryLogStartPos;
// ===== What the measurement steps share with the executor ====================
// (CheckErrorCount, the not-norm count of the current check: script/Script.h.)
// The UUT name of the first step ("" when there is none).
const char* MainParamsUutName();
// The importers fill the new program's "mainparams" step (other steps are
// left alone): from a BLENK UUT record, from the chain tables' names (the
// first is the UUT's), from the passports of a task file's sections.
struct OkFileRecord;
struct TaskSection;
void MainParams_FillFromOk(const OkFileRecord* ok, StepRecord* mainparams);
void MainParams_FillFromChainTables(const char* const* names, int serialFlag, StepRecord* mainparams);
void MainParams_FillFromTask(TaskSection* const* sections, int count, StepRecord* mainparams);
// ===== The variables panel (VarsPanel.cpp) ====================================
// Per variable table (global and local numeric, global and local string):
// the first table row of the variable in each slot, 0 for none.
extern int32_t VarsRowMaps[4][256];
void ShowVarsPanel();
// Each does nothing while the panel is not shown.
void FillVarsPanel();
// The importers' measurement-program steps (stepProgram.cpp; NULL when the
// step cannot be made). From a test description: the text and mode given.
// From a BLENK UUT: the diode check of every described chain of two or more
// contacts. From task-file statements: the program converted from them, run
// as written ("PROGUSERMODE"). From chain tables: the resistance checks of
// the rows with a norm.
struct OkFileRecord;
struct TaskRecord;
struct ChainTableSet;
StepRecord* Program_NewFromAcs(const char* text, const char* mode, int parentPanel);
StepRecord* Program_NewFromOk(const OkFileRecord* ok, int parentPanel);
StepRecord* Program_NewFromTask(const TaskRecord* records, int count, int parentPanel);
StepRecord* Program_NewFromChainTables(const ChainTableSet* tables, int parentPanel);
// ===== Operator-dialog steps: choice, variable and template queries, report ===

// The variants (128 bytes each) of a variants file in a heap block, count
// set; NULL and 0 when the file cannot be read or holds none. A name
// beginning with '@' is below the user's documents folder of the program.
char (*ReadVariantsFile(const char* name, int* count))[128];
// ===== Operator message windows (stepMessagePopup.cpp) =========================

// A section of an imported task file (steps/ImportRecords.h).
struct TaskSection;

// The message step the importers make: type "Продолжить / Прервать", left
// aligned in Courier New, the title also as its comment (both cut to 255
// characters). NULL when it cannot be made.
StepRecord* MessagePopup_NewWithText(int parentPanel, const char* title, const char* text);
// The same from a task section: the first line of the first statement is the
// title, the rest of the statements the text.
StepRecord* MessagePopup_NewFromTask(const TaskSection* task, int parentPanel);

// ===== What the executor reaches above it ====================================
// The main window's layout, its step table and popup menu, the log windows
// and the report viewer (the shell), the table import (the libraries), the
// UUT model and the measuring steps' run state, filled by those subsystems'
// registrations.
// Without them (a program of the executor alone) the calls do nothing and
// read 0, a wait is cancelled, a check reports "not done".

// One imported pair of the program step's table import: its two points as
// "connector[:contact]" and its bounds (empty when the row gives none).
struct ImportedPairLine {
    std::string first;
    std::string second;
    std::string bounds;
    bool hasBounds = false;
};

enum : int { MENU_MAIN = 1, MENU_POPUP = 2 };

struct StepsHookTable {
    // The main window laid out again by the shell, and the items of the
    // step table's popup menu (MENU_POPUP), which the shell loads with its
    // callbacks; the window's controls and menu bar are touched directly
    // (MainPanel in core/common.h).
    void (*layoutMainWindow)();
    void (*setMainMenuItemDimmed)(int bar, int item, int dimmed);
    void (*discardMainMenuItem)(int bar, int item);
    // The add-step list and menu, and the width of a text in the list's font.
    void (*addStepListAppend)(const char* title, int value);
    void (*addStepMenuAppend)(const char* title, void* callbackData);
    void (*addStepsClear)();
    int (*measureListText)(const char* text);
    // The step table: row r + 1 shows step r; its panel is the step panels' parent.
    int (*stepTablePanel)();
    void (*stepTableInsertRow)(int row, const char* title, const char* comment);
    void (*stepTableClear)();
    void (*stepTableSetMark)(int row, int marked);
    void (*stepTableSetActiveRow)(int row);
    void (*stepTableSetCommentEditable)(int row, int editable);
    void (*mtstpSelChange)(int panel, int control);
    // Every step type's view mode with OperatorMode, the current step shown again.
    void (*setStepPanelsMode)();
    // The run gauge and the ready and high-voltage pictures.
    void (*setRunProgress)(double done, double next);
    void (*setAllReadyPictVisible)(int visible);
    void (*setHVPictVisible)(int visible, int applied);
    // The run clock's text into the progress panel.
    void (*showRunClock)(const char* text);
    // The channel list of those instrument types (NULL: all); 1 when a
    // contact name was copied.
    int (*showChannelList)(const char* const* typeNames);
    // A scanned bar code into code (size bytes): 0, or -1 cancelled (code empty).
    int (*waitBarCodeScan)(char* code, int size);
    // The run protocol's RTF summary and its DOCX form.
    int (*saveRichTextAsRtf)(int panel, int control, const char* reportPath, int append, int* written);
    void (*finishDocxProtocol)();
    // The report viewer: a protocol, the run's protocol so far (-1 when it
    // cannot be read), the run's summary.
    void (*viewLogFile)(int which);
    int (*viewRunProtocolSoFar)();
    void (*showRunSummary)();
    // The program step's table import: the pairs of a table chosen from a
    // file or the clipboard; false when nothing was imported.
    bool (*importPairLines)(int fromClipboard, std::vector<ImportedPairLine>* lines);
    // The UUT model's chains translated for the shown step: 0, or -1.
    int (*ensureChainsTranslated)();
    // A run's start: the chain options' norms and the measuring steps' run
    // state (the relay self-test's plan, the table checks' report form) as
    // a fresh run has them.
    void (*resetChainNorms)();
    void (*resetMeasuringRun)();
};
extern StepsHookTable StepsHooks;

// ===== Options and state the executor reads, set by the shell =================
// The registry options (their names as the options').
extern int32_t LOG_FILES_TXTRTF;  // bit 0 text, bit 1 RTF copies
extern int32_t LOG_WIN_CLEAR;
extern int32_t LOG_COMMON_CLEAR;
extern int32_t LOG_ENCODE;        // protocols encoded (the rights flag EncodeLogs)
extern int32_t THEME_HV_MSG;
extern int32_t THEME_HV_PICT;
extern int32_t THEME_TESTPICRING;
extern int32_t WorkOnlyMode;
extern int32_t LOG_TEMPLATE;            // the registry's report template is used
extern char LOG_TEMPL_FILE[MAX_PATHNAME_LEN];        // the registry's report template file
extern char POSPRINT_TEMPL_FILE[MAX_PATHNAME_LEN];   // the passport template file
// The standard report header (ADMIN SLHDR, several lines), "" when none.
extern char AdminHeaderLine[4096];
// Operators log in: the protocol header names the operator.
extern int32_t AskOperatorName;
extern int32_t QuitRequested;
extern const char ProgramVersionLine[];
// The point size of step editors, the step table and the log views (PITCH).
extern int32_t TextPitch;
// The RTF page templates: 0 never loaded, 1 loaded, -1 not to be had.
extern int32_t RtfTemplatesState;

// ===== Text reports as RTF documents (steps/Log2rtf.cpp) =====================

// The page templates, read from the program's folder: the beginning of the
// document and of page 1, the end of page 1, the beginning and end of every
// later page (one file serves both ends) and the end of the document.
constexpr int RTF_TEMPLATE_COUNT = 5;
// RtfTemplatesState: 0 never loaded, 1 loaded, -1 a template could not be
// had (never retried).
// 1 when all five were read, else -1.
int LoadRtfTemplates();
int LoadRtfTemplatesFrom(const char* folder);
// A message buffer given to ConvertLogToRtf holds at least this many bytes.
constexpr int RTF_MESSAGE_SIZE = 128;
// Writes the text file's RTF form beside it (extension "rtf"), read-only.
// 0, or -1 unreadable or empty, -2 the RTF cannot be written, -3 no memory,
// -4 already RTF, -10 no templates; message (may be NULL) gets its text.
int ConvertLogToRtf(const char* textPath, const char* company, const char* subject,
                    const char* title, const char* author, char* message);
// The document's information group.
struct RtfDocInfo {
    const char* company;
    const char* subject;
    const char* title;
    const char* author;
    SysDateTime created;  // the text's last write
    SysDateTime revised;  // now
};
// Takes the next bytes of the document; false stops the conversion.
using RtfSink = bool (*)(void* context, const char* bytes, size_t count);
// The conversion of a text in memory, written through the sink piece by
// piece. 0 (pages and rows counted), -2 the sink refused, -3 no memory,
// -10 no templates.
int ConvertTextToRtf(const char* text, size_t length, const RtfDocInfo& info, RtfSink sink,
                     void* context, int* pages, int* rows);
// Appends the text as RTF text: '\', '{' and '}' escaped, bytes above 127
// and control characters as \'xx.
void AppendRtfEscaped(std::string& out, const char* text, size_t count);

// Fills the hooks of the subsystems below that the executor serves (and
// those of the lower subsystems first); called at start-up.
void RegisterStepsHooks();

// ===== What every step type builds on ==============================================

// The step skeleton (the template of every step type) with the operator's
// dialogs on it, and the imported descriptions' records the step
// constructors read.
#include "steps/StepSkeleton.h"
#include "steps/ImportRecords.h"
