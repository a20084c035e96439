// Application shell: what the lower subsystems may call or read.
// PROVISIONAL: only the few entries the core services use, until the shell
// is built; shell/provisional.cpp defines them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qelxml/qelxml.h"

// Entry of the optional trace library ("vqFSpyLog"), NULL while it is absent.
// Called as (level, printf format, arguments), always with level 32.
using SpyTraceFn = void (*)(int level, const char* format, ...);
extern SpyTraceFn SpyTrace;

// Writes the busy entry of this instance's slot of the instance table when
// the table is mapped; nothing otherwise.
void SetInstanceBusy(uint32_t flag);

// Root folders of the registry section COMMON; each may be empty.
extern char OK_FILES_ROOT[260];
extern char LOG_FILES_ROOT[260];
extern char LOG_FILES_XROOT[260];

// CRC-32 of the test-program file last read or written.
extern uint32_t ProgramCrc;

// The main panel (0 until it is loaded); its status line MSG, its Stop control
// and the protocol views of its tab pages.
extern int MainPanel;
// The user-interface text size (12 at start), changed by the main panel's
// text-size ring.
extern int32_t UiTextSize;

// PROVISIONAL: the relay self-test item SELFTEST_RELAYS of the main menu bar,
// after a build of the contact index: with a count above 0 it is named
// "Самоконтроль реле %d каналов коммутаторов" and enabled, else named
// "Самоконтроль реле коммутаторов" and dimmed. Until the main menu bar
// exists the name and state are kept in the two values below.
void UpdateSelfTestRelaysItem(int mainChannelCount);
extern char SelfTestRelaysItemName[128];
extern int32_t SelfTestRelaysItemDimmed;

// PROVISIONAL, for the instrument opening until the shell is built:
// Writes this process's id as the holder of the hardware into the instance
// table; 0 when written, -1 when the table is not mapped (nothing written).
// Any thread.
int SetInstanceHardwareHolder(uint32_t processId);
// The path of the resistance calibration file "vxi6483_DR.cfg" worked out
// at start-up: below the common data folder.
const char* ResistanceCalibrationFile();
// Takes the CONNECT_HW item ("Подключить аппаратуру") off the main menu bar.
// Until the main menu bar exists the removal is kept in the value below.
void RemoveConnectHwItem();
extern int32_t ConnectHwItemRemoved;

// ===== What the measurement engine uses =================================
// PROVISIONAL, until the shell is built (shell/provisional.cpp).

// The caption of the engine's popups.
extern const char* ProgramTitle;
// Shows or hides the test-ready picture of the ready panel; until the ready
// panel exists the state is kept in the value below.
void SetTestReadyPictVisible(int visible);
extern int32_t TestReadyPictVisible;
// The time plot of a measurement (panel GRP of "MeasPlot.uir": graph, value
// label, STOP), a child of the main panel when there is one; loaded on the
// first call. The panel handle, or a negative user-interface error.
int GetPlotPanel();
extern int PlotPanel;
// ===== Main window, as the run loop and the step list steer it ===============
// PROVISIONAL: until the main window exists, its controls, menu items and
// step table are kept as a model of their states (shell/provisional_steps.cpp);
// the main window will keep the same functions over its real controls.

// Controls of the main panel MP (its file numbers).
enum : int {
    MPC_TOOL_SAVE = 6, MPC_TOOL_OPEN_BARCODE = 7, MPC_TOOL_OPEN = 8, MPC_TOOL_MOVEDOWN = 9,
    MPC_TOOL_MOVEUP = 10, MPC_TOOL_PASTE = 11, MPC_TOOL_CUT = 12, MPC_TOOL_COPY = 13,
    MPC_SIMULATE = 14, MPC_CTRL_X = 15, MPC_CTRL_C = 16, MPC_TSTLIST = 17, MPC_CONTINUE = 18,
    MPC_SKIP = 19, MPC_PAUSE = 20, MPC_STOP = 21, MPC_START = 22, MPC_STEP = 23, MPC_PITCH = 24,
    MPC_USE_TSTLIST = 25, MPC_PITCHMSG = 26, MPC_HIGHVOLT = 27, MPC_LOGO_MSG = 28,
    MPC_TESTPICRING = 3,
};
constexpr int MP_CTRL_MODEL_SIZE = 32;
// ATTR_VISIBLE, ATTR_DIMMED, ATTR_LEFT, ATTR_WIDTH, ATTR_CTRL_VAL or ATTR_CALLBACK_DATA
// (as an int: the add-step list's on/off state) of a main-panel control.
int GetMainCtrlAttr(int control, int attr);
void SetMainCtrlAttr(int control, int attr, int value);
const char* GetMainCtrlLabel(int control);
void SetMainCtrlLabel(int control, const char* label);
// Lays the main window out again (its panel callback with EVENT_PANEL_SIZE).
void LayoutMainWindow();
extern int32_t MainLayoutCount;  // PROVISIONAL: layouts asked for

// Menu items of the menu bar MNU and the context menu POPUPMNU.
enum : int {
    MNUC_FILE = 2, MNUC_NEW = 3, MNUC_NEW_STD_BLENK = 4, MNUC_SAVE = 8, MNUC_SAVE_AS = 9,
    MNUC_SAVE_READONLY = 11, MNUC_EDIT_READONLY = 12, MNUC_SEPARATOR_6483 = 27, MNUC_BLENK3 = 30,
    MNUC_ULVENA = 31, MNUC_ASKJORVA = 32, MNUC_LOG = 37, MNUC_STEPS = 40, MNUC_UP = 43, MNUC_DOWN = 44,
    MNUC_DEL = 45, MNUC_SEPARATOR_4 = 47, MNUC_SEPARATOR_5 = 53, MNUC_COPY = 54, MNUC_CUT = 55,
    MNUC_PASTE = 56, MNUC_LINE0 = 57, MNUC_OPTIONS = 58, MNUC_DB_JACKS = 67, MNUC_DB_CROSS = 68,
    MNUC_SEPARATOR_DB = 69, MNUC_6483_DR_EEPROM = 75, MNUC_6483_DR_FILE = 76, MNUC_SAVE_6483_DR = 77,
    MNUC_SEPARATOR_6483_DR = 78,
};
enum : int {
    POPUPC_STEPS_EDIT = 2, POPUPC_UP = 3, POPUPC_DOWN = 4, POPUPC_DEL = 5,
    POPUPC_SEPARATOR_4 = 7, POPUPC_SETCOMMENT = 8, POPUPC_CLEARCOMMENT = 9,
    POPUPC_SEPARATOR_3 = 13, POPUPC_COPY = 14, POPUPC_CUT = 15, POPUPC_PASTE = 16,
};
enum : int { MENU_MAIN = 1, MENU_POPUP = 2 };
// ATTR_DIMMED of an item; -1 once the item was discarded.
int GetMainMenuItemDimmed(int bar, int item);
void SetMainMenuItemDimmed(int bar, int item, int dimmed);
void DiscardMainMenuItem(int bar, int item);
// The add-step list and the add-step items of the STEPS menu.
void AddStepListAppend(const char* title, int value);
void AddStepMenuAppend(const char* title, void* callbackData);  // NULL title: a separator
int AddStepListCount();
// The list item's title and value (value -1 for a separator); 0, -1 when no such item.
int AddStepListItem(int index, const char** title, int* value);
int AddStepMenuCount();
// The width in pixels of the text in "NIAppMetaFont".
int MeasureListText(const char* text);

// The step table TSTTABLE: row r + 1 shows step r.
int StepTablePanel();  // the step panels' parent
void StepTableInsertRow(int row, const char* title, const char* comment);
void StepTableClear();
int StepTableRowCount();
void StepTableSetMark(int row, int marked);
int StepTableMarkedRow();  // the marked row, 0 when none
void StepTableSetActiveRow(int row);
void StepTableSetCommentEditable(int row, int editable);
// The step table's selection-dependent tools.
void mtstp_SelChange(int panel, int control);

// Every step type's setViewMode with OperatorMode; the current step shown again.
void SetStepPanelsMode();
// The run progress gauge, and the ready indications of the run.
void SetRunProgress(double done, double next);
void SetAllReadyPictVisible(int visible);
void SetHVPictVisible(int visible, int applied);
extern double RunProgressDone;
extern int32_t HVPictShown;
extern int32_t ReadyPanelShown;
// The log windows emptied.
void ClearLogWindows();
// Closes the run protocol file (and forgets its path).
void CloseRunLogFile();
extern char RunProtocolPath[260];
// The DOCX protocol of the run; PROVISIONAL: no DOCX library bound yet.
int Docx_Save();
int Docx_Close();
// The folder of the program's file (Program.folder) from its path.
void SetCurrentFileFolder();
// Shows the run protocol in the report viewer (0: the current one).
void ViewLogFile(int which);

// Registry options the run reads.
extern int32_t LOG_FILES_TXTRTF;  // bit 0 text, bit 1 RTF copies
extern int32_t LOG_WIN_CLEAR;
extern int32_t LOG_ENCODE;        // protocols encoded
extern int32_t THEME_HV_MSG;
extern int32_t THEME_HV_PICT;
extern int32_t THEME_TESTPICRING;
extern int32_t ShowResultPanel;   // the PASS/FAIL panel after a run
extern int32_t WorkOnlyMode;
extern int32_t QuitRequested;
extern const char ProgramVersionLine[];

// Replaces the program by the "step" elements under the root, as the
// test-program reader takes them (unknown keys and types this program cannot
// make are reported once each with "Неизвестный тип проверки: %s..." and
// passed over; types not offered here are kept read-only). 0 once a step tag
// was read, else -1; a file refused whole leaves the program as it was.
int ReadProgramSteps(XmlElemHandle root);

// ===== Start-up, instance table, command line (shell/Main.cpp, shell/Instances.cpp) =====

// The table of running copies in the shared block "QRX6483_GlobalData":
// 524 bytes, little-endian, each field written by one writer by convention.
constexpr int INSTANCE_SLOTS = 32;
struct InstanceTable {
    uint32_t pid[INSTANCE_SLOTS];   // 0: free slot
    uint32_t busy[INSTANCE_SLOTS];  // running a program or another long operation
    uint32_t hardwarePid;           // the copy that holds the hardware; 0 none
    uint32_t openRequestPid;        // the copy asked to open openPath; 0 none
    char openPath[260];
};
static_assert(sizeof(InstanceTable) == 524, "the instance table holds 524 bytes");
constexpr const char INSTANCE_TABLE_NAME[] = "QRX6483_GlobalData";

extern InstanceTable* Instances;  // NULL while no table is mapped
extern int32_t OwnSlot;           // -1 while no slot is held
extern uint32_t OwnProcessId;

// Creates or opens the named block (size rounded up to 256 bytes) for the
// station's users only; the handle, 0 on failure. A created block is zero-filled.
void* OpenSharedTable(const char* name, int size, void** view, int* created);
void CloseSharedTable(void* handle, void* view);
// Joining at start-up: 0 joined (or no table: run without one), 1 the file was
// handed to another copy, 2 the table is full; for 1 and 2 the table is left.
int JoinInstanceTable(const char* fileName);
void LeaveInstanceTable();
// The main loop's part: serves a valid open request addressed to this copy;
// one that comes during a run is kept until the run has ended.
void ServeOpenRequest();
extern char PendingOpenPath[260];
// The hardware holder is another live copy.
int HardwareHeldElsewhere();
void ActivateInstanceWindow(uint32_t pid);

// Mode 0 none, 1 work with the UUT, 2 editing; the file name points into the
// text (changed in place), NULL when none.
char* ParseCommandLine(char* text, int* mode);
int IsProcessElevated();
void EnableProcessPrivileges();
int GrantCommonDataAccess(const char* path);
extern int32_t ProcessElevated;

extern char ProgramFolder[260];
extern char StartupText[4096];

// The program's entry, with start-up, the main loop and shutdown.
int QrxMain(int argc, char** argv);
// One pass of the main loop after its sleep: pump, open request, quit question.
void MainLoopPass();

// ===== Test-program files (shell/TstFile.cpp, shell/FileCmds.cpp) =====

struct ProgramChange {
    char date[12];
    char oper[256];
};
constexpr int PROGRAM_HISTORY_MAX = 32;
extern ProgramChange ProgramHistory[PROGRAM_HISTORY_MAX];
extern int32_t ProgramHistoryCount;
extern char ProgramPassword[64];  // scrambled, as read or last written
extern char ProgramCrcText[9];
extern int32_t EnableMMFlag;
// The installation's default file password (registry COMMON DEFAULT_FILE_PASSWORD).
extern char DefaultFilePassword[64];
void LoadDefaultFilePassword();
// The operator's name the change history records.
extern char CurGlobalOperator[256];

int LoadTestProgram(const char* path, int ignorePassword);
// path: room for five more characters. 0 written and re-read, else negative.
int SaveTestProgram(char* path);
void PatchEnableMM(const char* path);
void ScramblePassword(char* text);
// The checksum of a file's bytes as the "CRC32" attribute covers them; false
// when the text holds no "CRC32=" with room for its value.
bool ProgramFileCrc(const char* bytes, size_t size, uint32_t* crc);

// The file commands: 0 done, -1 cancelled or failed.
int FileNewTestProgram();  // "New": asks before changes are lost
int OpenTestProgram();
int NewFromTemplate();
void ReopenTestProgram(const char* path);
int SaveCurrentProgram();
int SaveProgramAs();
int AskSaveModified();
void RefreshStepTable();
void RefreshStepRowColors();
void FreeTestProgram();
// The title of the main window: "<Новый файл>" or "%s (CRC32=%s)".
void SetProgramTitle();
extern char MainTitle[600];

// Provided by the main window (shell/UIR_*.cpp); PROVISIONAL in
// shell/provisional_b1.cpp until it stands.
void LoadUserSettings();
void SaveUserSettings();
int ShowStartPanel(char* fileName);  // the mode chosen; fileName (260) the file or ""
void AddRecentFile(const char* path);
int mp_Pitch(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int mpPanelCallback(int panel, int event, void* callbackData, int eventData1, int eventData2);
// The text colour of a step-table row (0xRRGGBB).
int StepTableRowColor(int row);
void StepTableSetRowColor(int row, int colour);

// Called by start-up and shutdown; PROVISIONAL in shell/provisional_b1.cpp
// until their owners are built.
int LoadRtfTemplates();
void SetupToolButtons();
void PurgeAdminLogs();
void GetGlobalRegistryOptions();
void GetHiddenRegistryOptions();
void InitLibraries();
// 0 go on, negative: the log-in was cancelled.
int OperatorLogin(int mode);
void OpenAdminLog();
void CloseAdminLog();
void FillInfoPanel();
int Docx_Exit();
void mnuMmPopupsCallback(int menuBar, int menuItem, void* callbackData, int panel);
// The ".qrx" file type for the desktop: a MIME type and a .desktop entry
// under the user's XDG data folder that open the file with this program.
// 0 written, -1 not.
int RegisterQrxFileType();
