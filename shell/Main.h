// Application shell: what the lower subsystems may call or read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "script/Script.h"
#include "platform/ui/ui.h"
#include "qelxml/qelxml.h"
#include "steps/StepCommon.h"


// Writes the busy entry of this instance's slot of the instance table when
// the table is mapped; nothing otherwise.
void SetInstanceBusy(uint32_t flag);




// The relay self-test item SELFTEST_RELAYS of the main menu bar, after a
// build of the contact index: with a count above 0 it is named
// "Самоконтроль реле %d каналов коммутаторов" and enabled, else named
// "Самоконтроль реле коммутаторов" and dimmed. The name and state are also
// kept in the two values below (a menu bar loaded later takes them).
void UpdateSelfTestRelaysItem(int mainChannelCount);
extern char SelfTestRelaysItemName[128];
extern int32_t SelfTestRelaysItemDimmed;

// For the instrument opening:
// Writes this process's id as the holder of the hardware into the instance
// table; 0 when written, -1 when the table is not mapped (nothing written).
// Any thread.
int SetInstanceHardwareHolder(uint32_t processId);
// Takes the CONNECT_HW item ("Подключить аппаратуру") off the main menu bar;
// the removal is also kept in the value below.
void RemoveConnectHwItem();
extern int32_t ConnectHwItemRemoved;

// The measurement engine's caption, ready picture and time plot are in
// measure/Measure.h. The ready picture and step gauge as the shell shows
// them (what SetTestReadyPictVisible and SetStepProgress call).
void ShowTestReadyPict(int visible);
void ShowStepProgress(double percent);
// ===== Main window, as the run loop and the step list steer it ===============
// The main window's controls, menu items and step table (shell/UIR_*.cpp),
// addressed by their panel-file numbers. Without a main panel (MainPanel 0)
// the calls do nothing and read 0; add-step items made before the window
// exists are kept and put in as soon as it does.

// ATTR_VISIBLE, ATTR_DIMMED, ATTR_LEFT, ATTR_WIDTH, ATTR_CTRL_VAL or ATTR_CALLBACK_DATA
// (as an int: the add-step list's on/off state) of a main-panel control.
int GetMainCtrlAttr(int control, int attr);
void SetMainCtrlAttr(int control, int attr, int value);
const char* GetMainCtrlLabel(int control);
void SetMainCtrlLabel(int control, const char* label);
// Lays the main window out again (its panel callback with EVENT_PANEL_SIZE).
void LayoutMainWindow();
extern int32_t MainLayoutCount;  // layouts asked for

// ATTR_DIMMED of an item; -1 once the item was discarded.
int GetMainMenuItemDimmed(int bar, int item);
void SetMainMenuItemDimmed(int bar, int item, int dimmed);
void DiscardMainMenuItem(int bar, int item);
// The add-step list and the add-step items of the STEPS menu.
void AddStepListAppend(const char* title, int value);
void AddStepMenuAppend(const char* title, void* callbackData);  // NULL title: a separator
void AddStepsClear();  // the list and the menu emptied for a new registration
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
// The run's elapsed time in RUNTIMER, as the event pump formats it.
void ShowRunClock(const char* text);
extern double RunProgressDone;
extern int32_t HVPictShown;
extern int32_t ReadyPanelShown;
// The run protocol's path (RunProtocolPath) and the DOCX library (Docx_Open,
// ..., DocxLibraryError) are in script/Script.h.
// The end of a run: the report viewer's protocol pasted at the DOCX
// statements' mark (as "^c"), the document saved and closed, and forgotten.
void FinishDocxProtocol();
// Shows the run protocol in the report viewer (0: the current one).
void ViewLogFile(int which);
// STOP's "Текущий протокол": the run's protocol so far in the report viewer,
// waited on until the viewer is closed; the run goes on. -1 when the
// protocol cannot be read.
int ViewRunProtocolSoFar();
// The end of a run that wrote a summary: the summary shown in the report
// viewer, scrolled to its end, displayed and made active.
void ShowRunSummary();

// (The registry options the run reads: steps/StepCommon.h.)
// Whether the switching system's self-test is skipped at start-up
// (SkipSelfTest), from the current folder's "vxi6483.ini" and
// "instruments.cfg" and the hardware type read at opening.
void DecideSkipSelfTest();

// Replaces the program by the "step" elements under the root, as the
// test-program reader takes them (unknown keys and types this program cannot
// make are reported once each with "Неизвестный тип проверки: %s..." and
// passed over; types not offered here are kept read-only). 0 once a step tag
// was read, else -1; a file refused whole leaves the program as it was.
int ReadProgramSteps(XmlElemHandle root);

// ===== What the main parameters and the run summary read =====================
// The registry options (shell/RegOptions.cpp), the names as the options'.

// Waits for a scanned bar code in the bar-code popup into code (size bytes,
// 128 as a rule): 0 with the code, -1 when the operator cancelled (the
// buffer is then empty). shell/FileFinder.cpp.
int WaitBarCodeScan(char* code, int size = 128);
// ===== What the UUT description steps use ====================================
// (SetStepProgress and StepProgress: measure/Measure.h.)
// The text reports as RTF documents (ConvertLogToRtf, ...) are in
// steps/StepCommon.h.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/sys/systime.h"

// ===== Options and operator state the viewers read ===========================
// shell/RegOptions.cpp and shell/Operators.cpp.
extern int32_t OpersNoDelLog;    // operators may not delete reports
extern int32_t AdminLogDays;     // administration logs older than this are deleted
extern int32_t CurPrivilege;     // 0 administrator, 1 programmer, 2 operator

// ===== Report viewer and program summary (shell/Quillrep.cpp) ================
extern int ReportViewerPanel;    // ILOGP, 0 until loaded
extern int ProgramSummaryPanel;  // SUMMP, 0 until loaded
extern int FullSummaryViewPanel; // SUPLOGP (hidden), 0 until loaded
// Writes the control's RTF beside the report (its extension made "rtf"),
// read-only, appended to the RTF already there when asked; the position in
// the joined text where the new part begins (0 for a new file or when
// nothing was written). written is set once the file is written.
int SaveRichTextAsRtf(int panel, int control, const char* reportPath, int append, int* written);
extern char* ViewedReportPath;   // SummaryLogPath or FullSummaryLogPath
extern double ReportViewerScale;
extern int32_t ReportViewerPrinted;
// Loads the viewer and the summary popup (once, at start-up); 0 or negative.
int LoadReportViewerPanels();
// Shows the chain list of the last topology check (0 test, 1 real, 2 difference).
void ViewChainListFile(int kind);
void ShowProgramSummary();
int ilogpClose(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int ilogpCloseDelete(int panel, int control, int event, void* callbackData, int eventData1,
                     int eventData2);
int ilogpPrint(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int ilogpPitch(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// The pages summpPrint prints: 69 lines each under the header line, each
// page within 64 KiB.
std::vector<std::string> SummaryPrintPages(const std::string& text, const char* uutName);
int summpClose(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int summpSave(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int summpPrint(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int summpCopyClipboard(int panel, int control, int event, void* callbackData, int eventData1,
                       int eventData2);

// ===== Administration log and quality passports (shell/AdminLog.cpp) =========
// The open log of the day ("<common data>/AdminLOG/DD-MM-YYYY.log").
extern char AdminLogPath[MAX_PATHNAME_LEN];
extern int AdminLogsPanel;  // ADMLOGSP, 0 until first shown
extern int PassportsPanel;  // QPASSP, 0 until first shown
// Opens the day's log for appending (a new or empty one gets the marker)
// into AdminLogFile, then purges old logs; 0, -1 when it cannot be opened.
int OpenAdminLog();
// Closes it: deleted when shorter than 32 bytes, else made read-only.
void CloseAdminLog();
// Deletes the logs older than AdminLogDays whole days.
void PurgeAdminLogs();
// The viewers: filled and put up as modal popups (0), or -1 when there is
// nothing to show; Show... also wait until the viewer is closed.
int OpenAdminLogViewer();
void ShowAdminLogs();
int OpenPassportViewer();
void ShowPassports();
struct PassportEntry {
    int64_t writeTime = 0;  // seconds since 1970
    std::string name;       // without ".txt"
    std::string file;       // as it is named in the folder
    bool deleted = false;   // deleted during this opening
};
// Below, at or above 0.
int CompareDateNames(const std::string* a, const std::string* b);  // newest first
int ComparePassportNames(const PassportEntry* a, const PassportEntry* b);
int ComparePassportTimes(const PassportEntry* a, const PassportEntry* b);  // oldest first
int admlogspList(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int admlogspClose(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int qpasspDelete(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int qpasspExport(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int qpasspPrint(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int qpasspClose(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int qpasspSort(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int qpasspList(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// ===== Main window, step table, progress, user settings and menus ==========
// shell/UIR_*.cpp. Main thread only.

// Installs the main window's callbacks on MP (panel handle) and its menu bar,
// applies the pending add-step list and menu items, gives the toolbar its
// tooltips and dims the menu items whose commands this build does not hold.
// Sets MainPanel. 0, or a negative user-interface error.
int SetupMainWindow(int panel);
// Registers the callbacks that the shell's panels name (once).
void RegisterShellUiCallbacks();
// The popup menu bar POPUPMNU (loaded on first use).
int PopupMenuBar();

int mpPanelCallback(int panel, int event, void* callbackData, int eventData1, int eventData2);
int mptabCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int mp_UseTstlist(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int mp_Tool(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int mp_Pitch(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int transp_Callback(int panel, int event, void* callbackData, int eventData1, int eventData2);
void DummyPopupMenuCallback(int menuBar, int menuItem, void* callbackData, int panel);
int callCtrlCallback(int panel, int control, int event);
void SetupToolButtons();
void SetPanelOpacity(int panel, double percent);
void SetEllipticRegion(int panel);
void SetHVPictRegion(int panel);
void LayoutHVPict();
void GetClientRectInWindow(int panel, Rect* rect);
// The floating panels (0 until loaded by LoadFloatingPanels).
extern int ReadyPanel;
extern int HVPictPanel;
// Loads READYP and HVPICTP and gives them their looks; 0 or an error.
int LoadFloatingPanels();

// Step table and step search.
int mtstp_Table(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int mtstp_Splitter(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int fsp_Find(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// The step-search panel FSP (loaded on first use).
int StepSearchPanel();
void ShowStepSearch();
// The page "Проверки" that holds the step table; 0 without the main window.
// (StepTablePanel gives the same page: the step panels' parent.)

// Run progress and ready indicators (SetStepProgress, SetTestReadyPictVisible:
// measure/Measure.h; the wait message, ShowWaitMessage: script/Script.h).
void HighVoltCountdown(double seconds);
int hvwp_Cancel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int hvwp_Continue(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
extern double RunSpanStart, RunSpanEnd;
extern int32_t RunGaugeRed, StepGaugeRed;
extern int32_t HVPictBright;
extern int32_t THEME_ALLREADY;
extern int32_t THEME_TESTREADY;

// User window settings and recent files (registry of the current user).
int LoadUserSettings();
int SaveUserSettings();
int AddRecentFile(const char* path);
int RecentFileCount();
// The full path of recent file i (0 the most recent), NULL past the end.
const char* RecentFilePath(int index);
void mnuRecentFileCallback(int menuBar, int menuItem, void* callbackData, int panel);
extern int32_t StartMaximized;  // "MAXIMIZE" read at start-up
extern const char UserSettingsKey[];

// The start panel: the choice (1 work with the UUT, 2 editing) and the path.
extern int StartChoicePanel;  // the panel STARTP while it is loaded
extern int32_t StartPanelChoice;
int ShowStartPanel(char* path);
int startp_FList(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int startp_Work(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int startp_Edit(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int startp_FileBrowse(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int startp_ScanBarCode(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Main menu dispatcher. RunMenuCommand carries out one item's command,
// dimmed or not, and answers false for an item no command owns.
void mnuCallback(int menuBar, int menuItem, void* callbackData, int panel);
bool RunMenuCommand(int menuItem);
struct StepRecord;
extern StepRecord* StepClipboard[4096];
extern int32_t StepClipboardCount;

// ----- Test-program file commands and the instance table (shell, Main) -----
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

// The table's name: QRX6483_INSTANCE_TABLE when set, else INSTANCE_TABLE_NAME
// in the session's own name space (the user id and the display or login
// session in the name), so that two people on one computer never meet.
const char* InstanceTableName();
// Creates or opens the named block (size rounded up to 256 bytes) for the
// user's own copies only (0600); the handle, 0 on failure. A created block is
// zero-filled.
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
// The hardware holder is another live copy: of this user's table, or of
// any user on this station (the station's claim, below).
int HardwareHeldElsewhere();

// The station's claim: one copy on the computer drives the unit of a
// station folder, whoever runs it. A lock file of the station folder
// (STATION_CLAIM_FILE in ProgramFolder), taken before the unit is opened
// and held until the copy ends; the end of the process drops it however it
// ends. ClaimStation: 0 taken (or held already); otherwise the copy must not
// open the unit and StationClaimNote() says why in the operator's words:
// which copy (process, user) holds the station, or which file could not be
// taken. ReleaseStation drops it (LeaveInstanceTable does too).
constexpr const char STATION_CLAIM_FILE[] = "QRX6483.lock";
std::string StationClaimPath();
int ClaimStation();
int StationClaimed();  // this copy holds it
void ReleaseStation();
const char* StationClaimNote();
// What was refused of the instance table at the join (a block made by
// another user, or open wider than the user's own), "" when nothing.
const char* InstanceTableNote();
// Another live copy of the table runs a test (its busy flag is set).
int AnotherCopyRunsATest();
void ActivateInstanceWindow(uint32_t pid);

// The arguments after the program's name (Windows-1251): mode 0 none, 1 work
// with the UUT, 2 editing; the file name as given, "" when none.
std::string ParseCommandLine(int count, const char* const* args, int* mode);
int IsProcessElevated();
void EnableProcessPrivileges();
int GrantCommonDataAccess(const char* path);
extern int32_t ProcessElevated;

// Start-up: <QRX_VER>, <QRX_DATE> and <QRX_TIME> from the program's version
// line and the date and time of its file exe.
void FillProgramFileParams(const char* exe);
extern char StartupText[4096];

// Fills every subsystem's hooks: the program's first act at start-up.
void RegisterShellHooks();
// The program's entry, with start-up, the main loop and shutdown.
int QrxMain(int argc, char** argv);
// What a test build of the program (QRX6483_autorun) sets before QrxMain to
// run the station unattended: start once the run time is up, run in place
// of the main loop once the main window is ready. The station's own program
// leaves both empty, so nothing outside can press its buttons.
struct QrxTestRunHooks {
    void (*start)();
    void (*run)();
};
extern QrxTestRunHooks QrxTestRun;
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
// The installation's default file password (registry COMMON DEFAULT_FILE_PASSWORD).
extern char DefaultFilePassword[64];
void LoadDefaultFilePassword();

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
void RefreshStepRowColors();
// The countdown panel HVWP while it counts.
extern int HighVoltCountdownPanel;
void ResetProgressState();  // test hook: the progress throttle back to its start
int RecentFileMenuItem(int index);  // its item of the menu "Файл", 0 when none
int AskSaveModified();
void RefreshStepTable();
void RefreshStepRowColors();
void FreeTestProgram();
// The title of the main window (MainTitle): "<Новый файл>" or "%s (CRC32=%s)".
void SetProgramTitle();

// The text colour of a step-table row (0xRRGGBB).
int StepTableRowColor(int row);
void StepTableSetRowColor(int row, int colour);

// Called by start-up and shutdown.
void InitLibraries();
void FillInfoPanel();
void mnuMmPopupsCallback(int menuBar, int menuItem, void* callbackData, int panel);
// The options menu's three check items of the multimeter popups, above
// "Измерение на щупах мультиметра" with a separator; 0, or below 0 without
// the main window's menu bar.
int AddMultimeterPopupItems();
// The ".qrx" file type for the desktop: a MIME type and a .desktop entry
// under the user's XDG data folder that open the file with this program.
// 0 written, -1 not.
int RegisterQrxFileType();

// ===== Information panel (shell/InfoPanel.cpp) ================================
extern int InfoPanel;  // INFOP, 0 until loaded
// Loads INFOP (once) with the program's name and version; the handle or an error.
int LoadInfoPanel();
// The names the make-up line gives a switch-module type code and a
// measuring module (by the main unit's hardware type).
const char* SwitchModuleName(int32_t code);
const char* MeasModuleName(int32_t hardwareType);
int infop_Close(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// ===== Channel list, chain and range builders (shell/ChanSelect.cpp) ==========
struct ChannelRecord;
// PointPickRequest, LastPickedChannel and UnusedContactsPanel: steps_uut/StepsUut.h.
struct PointPickRequest;
// 0 while SELCP waits, 1 OK (or a double click when selecting), -1 Cancel,
// 2 a channel was copied (list mode).
extern int32_t ChannelPickResult;
extern int ChannelSelectPanel;   // SELCP
extern int CreateChainPanel;     // CHONE
extern int CreateRangePanel;     // CHDIAP
// SELCP and UNUSEDP, loaded at start-up; the last handle or an error.
int LoadChannelPanels();
// typeNames: instrument type names ending with NULL or "", or NULL. The
// chosen channel, NULL when cancelled or a header line was chosen.
ChannelRecord* SelectChannel(const char* const* typeNames);
// 1 when a channel's contact name was copied (LastPickedChannel), else 0.
int ShowChannelList(const char* const* typeNames);
// Modal popups that return at once; their callbacks deliver the result.
int ShowCreateChainPanel(PointPickRequest* request);  // 0
int ShowCreateRangePanel(PointPickRequest* request);  // the panel handle
// The chain line with one more point (the chain builder's ADD).
std::string ChainLineAddPoint(const std::string& text, const std::string& connector, const std::string& contact);
// The lines of the range builder; none when a point is not usable.
std::vector<std::string> RangeLines(const std::string& x1, const std::string& c1, const std::string& step1,
                                    const std::string& x2, const std::string& c2, const std::string& step2,
                                    int count, int chainNumber);
int selcp_OK(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int selcp_Cancel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int selcp_ListBox(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int selcp_Model(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int choneAdd(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int choneCreate(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int choneListChange(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int chdiapClose(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int chdiapCreate(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int chdiapChange(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int chdiapListChange(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int unusedp_Create1Pchains(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int unusedp_Close(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// ===== Test-program file finder and bar-code popup (shell/FileFinder.cpp) =====
// One listed file: date and time of its last write (local time), the CRC-32
// of its CRC32 attribute, then its texts: the relative path ("\sub\f.qrx"),
// the UUT name, the bar code, each terminated. Allocated at its used size.
struct ProgramFileEntry {
    uint32_t date;           // (year % 100) << 16 | month << 8 | day
    uint32_t time;           // hour << 16 | minute << 8 | second
    uint32_t crc;
    uint32_t nameOffset;     // of the UUT name in texts
    uint32_t barCodeOffset;  // of the bar code in texts
    char texts[1];
    const char* path() const { return texts; }
    const char* name() const { return texts + nameOffset; }
    const char* barCode() const { return texts + barCodeOffset; }
};
struct ProgramFileListRec {
    ProgramFileEntry** entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t barCodeCount = 0;  // listed files with a bar code
    int64_t totalSize = 0;     // bytes of every candidate opened
};
extern ProgramFileListRec ProgramFileList;
extern char ProgramSearchRoot[MAX_PATHNAME_LEN];
extern int32_t ProgramFileSortKey;  // 0 date, 1 UUT name, 2 bar code, 3 path, 4 file name
extern char FileSearchText[260];    // empty: no search
extern int32_t FileSearchFlags;     // FIND_MATCH_CASE | FIND_WHOLE_WORD
extern int32_t BarCodeScanState;    // 1 waiting, 0 a code entered, -1 cancelled
extern int ScanBarCodePanel;        // PSCANBAR, 0 until loaded
extern int FileSearchPanel;         // FFSP, 0 until loaded
extern int ProgramFilesPanel;       // ALLFILESP while shown
// The index chosen in ProgramFileList, or -1.
int FindProgramFiles(int askRoot, int searchInFiles);
int FindProgramByBarCode(int askRoot, char* code);
// Lists the test-program files below ProgramSearchRoot (with FileSearchText).
void ScanProgramFiles();
void FreeProgramFileList();
void SortProgramFiles(int key);
int ShowProgramFileTable(const char* root);
// UTF-8 XML text to Windows-1251 with the entities the files use; source and
// destination may be the same. The length, or -1 (destination emptied).
int DecodeXmlText(const char* source, char* destination, int maximum);
// ProgramSearchRoot joined to the entry's relative path; 0, -1 no such entry.
int ProgramFileFullPath(int index, char* path, int size);
int ffsp_StepName(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int ffsp_Find(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int pscanbar_Cancel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int pscanbar_EnterCode(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int allfilesp_OpenFile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int allfilesp_Close(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int allfilesp_Table(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int allfilespPanelCallback(int panel, int event, void* callbackData, int eventData1, int eventData2);
// ===== Registry options, operators and log-in, configuration dialog ==========
// shell/RegOptions.cpp, shell/Operators.cpp, shell/ConfigDlg.cpp. Main thread.

// The machine's key (HKEY_LOCAL_MACHINE) and the native path of its ADMIN part.
extern const char RegOptionsKey[];    // "Software\\Korvant\\DIDO6483\\QRX6483"
extern const char RegAdminKeyPath[];  // "\\REGISTRY\\MACHINE\\...\\QRX6483\\ADMIN"

// Options of COMMON not declared above (colours are core's LogErrColor ...).
extern int32_t LOG_STYLE;  // index into FaultWordTable; FaultWords is the current style

// The operators (OperatorRecord, GlobalOpers) are kept by the libraries.
#include <vector>
extern std::vector<OperatorRecord> OpersWorkCopy;  // while the configuration dialog is open
// The administrator password's digest ("" none), and the digest the password
// typed last in this run matched ("" none): equal, the password was given.
extern char AdminPassword[128];
extern char EnteredAdminPassword[128];
// The rights flags (OpersNoDelLog, WorkOnlyMode and LOG_ENCODE declared above).
extern int32_t LoginAlways;
extern int32_t AdminEditsOpers;
extern int32_t OperPasswords;
// Set when the stored passwords did not belong to the operator list: every
// operator then has no password and privilege 2 until they are set again.
extern int32_t OperPasswordsLost;

// 0 done, -1 failed (nothing changed on a failed read).
int GetGlobalRegistryOptions();
int SetGlobalRegistryOptions();
int GetHiddenRegistryOptions();
int SetHiddenRegistryOptions();
// Writes COMMON GLOBAL_OPERATOR alone; 0 or -1.
int SetCurGlobalOperator();
// Writes the operator list's names (COMMON GLOBAL_OPERS) with their passwords
// and privileges (ADMIN NGOPS, GOPSP) and the current operator in one write.
int SaveOperatorList();
// The rights flags as the word F0 holds them, and back.
int32_t RightsFlagsWord();
void SetRightsFlags(int32_t word);
// The texts of the stored forms (also what a test reads back).
std::string MaskRightsWord(int32_t word);             // F0 text
int32_t UnmaskRightsWord(const char* text);
std::string ScrambleHeaderText(const std::string& s);  // SLHDR, both ways

// Operators.
int ParseOperatorNames(std::vector<OperatorRecord>* opers, const char* text);
// inConfigList: labels "(%c) %s", else the bare names; item values are
// record indexes. The index of CurGlobalOperator's record, or -1.
int FillOperatorList(int panel, int control, const std::vector<OperatorRecord>& opers, int inConfigList);
// 1 when typed is the password whose digest is stored ("" matches only "").
int PasswordMatches(const char* digest, const char* typed);
// The letter of a privilege ("А", "П", "О"; '?' for another).
char PrivilegeLetter(int privilege);
int OperatorLogin();
// 1 when no log-in asks for the operators' passwords (askName: the flag
// "Запрос имени оператора") although some operator has one.
int OperatorPasswordsUnused(const std::vector<OperatorRecord>& opers, int askName);
// The start-up rules of the log-in for the chosen mode (1 work with the UUT):
// 0 go on, -1 the log-in was cancelled (the program ends).
int StartupLogin(int mode);
int ChangeOperator(int afterConnect);
extern int LoginPanel;  // OPERS while it is shown, else 0
extern int32_t LoginRound;  // counts the showings of OPERS
int opers_List(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int opers_Name(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int opers_OK(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int opers_ScanBarCode(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Configuration dialog.
extern int ConfigPanel;  // CFGP once loaded
extern int ConfigPages[6];  // CFGPP, CFGPF, CFGPL, CFGPL2, CFGPL3, CFGPO
extern int OperEditPanel;   // OPERP while shown
extern int AdminPswPanel;   // ADMINPSWP while shown
int ShowConfigDialog();
int AskAdminPassword(int newPassword);
// Rebuilds the array from the dialog's operators list; the count.
int CfgpGetOpers(std::vector<OperatorRecord>* opers);
