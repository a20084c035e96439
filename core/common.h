// Core services: what the other subsystems may call.
//
// Every text is Windows-1251. Results: 0 success, negative failure, positive
// counts, unless a function says otherwise. Only the heap requests and LogMsg
// may be called from any thread; everything else belongs to the main thread.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/sys/files.h"
#include "qelxml/qelxml.h"

#define QRX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))


// ===== Process-wide state that higher subsystems set ========================
// Kept here, the lowest subsystem that reads it; the subsystem that owns its
// meaning (the executor, the shell's options, the hardware configuration)
// sets it.

// The main window's panel (0 while there is none) and its text size.
// Every floor touches the main window in one way: directly, its controls
// and its menu bar by the numbers of the generated QRX.h
// (SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 1)); a call without the
// panel does nothing. MainCtrlAttr reads a control's int attribute (0
// without the panel), MainMenuBar is the panel's menu bar (0 without).
// Only what runs the shell's own code goes through slots (steps/StepCommon.h
// and the hardware's menu items): the window's layout, the step table's
// popup menu, the add-step list's items, the step table and the menu items
// the shell keeps for a bar loaded later.
extern int MainPanel;
int MainCtrlAttr(int control, int attribute);
int MainMenuBar();
extern int32_t UiTextSize;
// The trace library's entry, bound at start-up when it is there.
using SpyTraceFn = void (*)(int level, const char* format, ...);
extern SpyTraceFn SpyTrace;
// The check sum of the loaded test-program file.
extern uint32_t ProgramCrc;

// Options of the registry that core reads (loaded by the shell).
extern char OK_FILES_ROOT[MAX_PATHNAME_LEN];
extern char LOG_FILES_ROOT[MAX_PATHNAME_LEN];
extern char LOG_FILES_XROOT[MAX_PATHNAME_LEN];
extern int32_t ShowResultPanel;   // the PASS/FAIL panel after a run
extern char RES_MSG_ALLNORM[4096];      // verdict texts of the report ("" default)
extern char RES_MSG_NOTNORM[4096];
extern int32_t POSPRINT_LEVEL;          // 0 never, 1 always, 2 all in norm, 3 ask
extern int32_t POSPRINT_SAVE;           // 0 never, 1 always, 2 all in norm
extern int32_t POSPRINT_SAVEMODE;       // bit 0 DAdavizav, bit 1 POSPRINT_FOLDER, bit 2 current folder
extern char POSPRINT_FOLDER[MAX_PATHNAME_LEN];
extern char POSPRINT_MSG_ALLNORM[4096]; // verdict texts of the passport
extern char POSPRINT_MSG_NOTNORM[4096];
// The receipt printer of the hardware configuration ("" when none).
extern char PosPrinterName[256];

// The executor's run state (steps/ runs the program and sets it).
// A run is in progress; written only through SetRunActive.
extern int32_t IsRunning;
// The stop request: raised by STOP, the control unit, failing steps, tasks
// and the status sink. Any thread.
extern std::atomic<int32_t> StopRequested;
// Not 0 while the system works without hardware (1 while idle).
extern int32_t WithoutHardware;
extern std::atomic<int32_t> allNotNorm;
extern int32_t numBadTests;
extern std::atomic<int32_t> hw_errors;
// Measuring steps the operator skipped in the last run (pause, then
// "Пропустить"): their count and their lines for the protocol's end. Such a
// run tested less than its program: it never ends in norm.
extern int32_t OperatorSkippedCount;
extern std::string OperatorSkippedSteps;

// The loaded test program; its steps are the executor's.
struct StepRecord;
constexpr int PROGRAM_STEP_MAX = 4096;
struct TestProgram {
    int32_t stepCount;
    int32_t modified;  // 0: no change since the program was loaded, made or saved
    StepRecord* steps[PROGRAM_STEP_MAX];  // steps[0] is "mainparams"
    char path[MAX_PATHNAME_LEN];
    char folder[MAX_PATHNAME_LEN];  // the file's folder with its final separator; "" when new
};
extern TestProgram Program;

// Report-template parameters: the table and the templates that the executor
// loads and the run summary fills and expands at the end.
// One parameter: its name with the angle brackets, flags, value. A standard
// entry's value is its own buffer of capacity bytes (0: it keeps none and is
// pointed at a text the system owns); a user entry's value is a heap text.
struct ReportTemplateParam {
    char name[32];
    uint32_t flags;  // TEMPLATE_PARAM_*
    char* value;     // NULL: not set
    int32_t capacity;
};
enum : uint32_t {
    TEMPLATE_PARAM_HEAP = 0x1,     // the value is a heap text of the table
    TEMPLATE_PARAM_AT_END = 0x2,   // known only at the end of the run
    TEMPLATE_PARAM_VERDICT = 0x4,  // the verdict text chosen at the end
};
// The standard entries, in table order.
enum : int {
    TP_QRX_VER, TP_QRX_DATE, TP_QRX_TIME, TP_OPER, TP_OK_FPNAME, TP_OK_FNAME, TP_OK_FDATE,
    TP_OK_FTIME, TP_OK_FCRC32, TP_OK_NAME, TP_OK_SERNUM, TP_OK_LOGTXT, TP_START_DATE,
    TP_START_TIME, TP_END_DATE, TP_END_TIME, TP_ERRORS, TP_ERRTESTS, TP_RESULT,
};
constexpr int REPORT_TEMPLATE_PARAM_MAX = 256;
// The first entry with an empty name ends the list: 255 entries at most.
extern ReportTemplateParam ReportTemplateParams[REPORT_TEMPLATE_PARAM_MAX];
extern int StdTemplateParamCount;  // 19
// An output line of the expansion holds at most this many characters
// before its line break; a longer line goes out in pieces of this size.
constexpr int TEMPLATE_LINE_MAX = 49150;
// A template file must be smaller than this.
constexpr long TEMPLATE_FILE_MAX = 0x40000;

// The report template cut at the line of "<PROGRAM_ACTIONS>" (the tail points
// into the same heap text) and the passport template; NULL when none.
extern char* ReportTemplateText;
extern char* ReportTemplateTail;
extern char* PassportTemplateText;
// A standard entry's value, copied into its buffer within its capacity
// (NULL clears it).
void SetStdTemplateParam(int index, const char* value);

// The report and passport templates and their parameters
// (core/ReportTemplate.cpp).
void FreeReportTemplates();  // report and passport templates

// Parses template-parameter definitions into the table; 0 when done (also
// when the operator stopped the run at a question), -1 after the message.
int ParseTemplateParams(const char* text);
void ClearUserTemplateParams();
// 0 with a new heap text, -1 on failure.
int ReadTemplateFile(const char* path, char** text);
// Cuts ReportTemplateText at the marker's line; -1 when there is no tail.
int SplitTemplateAtActions();
// Sets a value by name: a user entry gets a new heap value, a standard one
// a copy within its buffer, a new name becomes a user entry. 0, -1 when the
// table is full or the entry keeps no text of its own (the verdict).
int SetTemplateParamValue(const char* name, const char* value);
// The entry of that name that has a value, NULL when none.
ReportTemplateParam* FindTemplateParam(const char* name);

// ExpandTemplate with every line written to the log at level 4.
int LogExpandedTemplate(const char* text, int head);

// An expansion of a template part.
// Receives each expanded line (its line break included).
using TemplateLineSink = void (*)(void* context, const char* line, int length);
struct TemplateExpansion {
    int head = 0;                       // the head of a report: end-of-run entries refused
    const char* verdictText = nullptr;  // not NULL: the value of verdict entries
    int verdictSeen = 0;                // out: a marker of a verdict entry occurred
};
// Expands a template part line by line; 0, or -1 after the message when the
// head names an end-of-run parameter.
int ExpandTemplate(const char* text, TemplateExpansion* how, TemplateLineSink sink, void* context);

// The wait slice of the loops that wait through the pump's wait: a waiting
// program costs next to no processor time.
constexpr double kPumpWaitSlice = 0.02;

// ===== Hooks: what core calls in the subsystems above it ====================
// Each entry has a safe default (nothing happens, or the answer "not
// available"); the subsystem that implements it fills it in its registration
// function at start-up, and a test fills what it needs.
struct CoreHookTable {
    // The executor's event pump (default: the platform's event processing,
    // and a plain sleep for the wait).
    void (*pumpEvents)();
    void (*pumpEventsIfDue)();
    void (*pumpEventsWait)(double seconds);
    // The instance table's busy entry (default: nothing).
    void (*setInstanceBusy)(uint32_t flag);
    // The chain namers of the hardware configuration (default: "").
    const char* (*chainName)(int32_t code);
    const char* (*workChainName)(int32_t entry);
    const char* (*pointChainName)(int32_t point);
    // The insulation limit taken from the setting: its value and whether the
    // setting is on; switched off and back on around a text conversion
    // (default: no setting).
    bool (*rizLimitFromSetting)(int* limitMOhm);
    int32_t (*switchRizLimitFromSetting)(int32_t on);  // the previous setting
    // The state lamps of the indicator instrument and the control unit
    // (default: no lamps, nothing driven).
    bool (*stateLampsPresent)();
    void (*driveStateLamps)(uint32_t bits, int on);
    void (*driveHvLamp)(int on);
    // The multimeter opened on the contacts the switching system has
    // connected, after the message (default: nothing).
    void (*multimeterOnPresentContacts)(const char* text);
    // The run's record was lost (the text of ProtocolLoss): the operator is
    // told at once (default: nothing beyond the status line).
    void (*protocolLost)(const char* text);
    // The start-up window's OK button (default: none).
    int (*startPanelOk)(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
};
extern CoreHookTable CoreHooks;

// ===== Private heap and base helpers =======================================

// Every request names its source file and line; a refused request is traced
// to the optional trace library and answers NULL. Any thread.
void* MemAlloc(const char* file, int line, size_t size);
void* MemCalloc(const char* file, int line, size_t size);
// NULL block: as MemCalloc. Growing zero-fills the new part. NULL while no
// MemAlloc or MemCalloc has run yet, and on refusal (the block stays valid).
void* MemRealloc(const char* file, int line, void* block, size_t size);
int MemFree(void* block);  // NULL ignored; 0
// Non-zero while the heap is consistent, 0 when it is corrupt.
int CheckHeap();

// The call site of a heap request: MemAlloc(MEM_HERE, size).
#define MEM_HERE __FILE__, __LINE__

void MemCopy(void* dst, const void* src, size_t count);  // ranges must not overlap
void MemZero(void* dst, size_t count);
void MemFillOnes(void* dst, size_t count);
void MemFillDwords(void* dst, uint32_t value, size_t count);
// 0 when equal, else the number of bytes left from the first unequal unit.
int MemCompare(const void* a, const void* b, size_t count);

// Decimal digits of the value and a NUL; the number of digits.
int UIntToText(char* buffer, uint32_t value);
// Waits until the seconds have passed since start (a Timer reading),
// keeping the interface alive. Main thread only.
void DelaySince(double start, double seconds);
void SetRunActive(int32_t flag);

// The termination signal the program got (SIGTERM, SIGHUP, SIGINT: a
// log-out, a shutdown, a kill), 0 while none: from then on no one is asked
// anything, a run ends as an execution error, and the program ends.
extern std::atomic<int32_t> TerminationSignal;

// The program's standard folders (MAX_PATHNAME_LEN bytes each), filled at start-up.
extern char UserDocsFolder[MAX_PATHNAME_LEN];
extern char CommonDocsFolder[MAX_PATHNAME_LEN];
extern char CommonDataFolder[MAX_PATHNAME_LEN];
// Builds "<shell folder>/Korvant/<sub>" into buffer (MAX_PATHNAME_LEN bytes): the first
// sub-folder when it exists, else the second when it exists, else the path
// is created (the second sub-folder when given, else the first).
void GetUserDocsPath(char* buffer, const char* sub1, const char* sub2);
void GetCommonDocsPath(char* buffer, const char* sub1, const char* sub2);
void GetCommonDataPath(char* buffer, const char* sub1, const char* sub2);
// The user's documents and the common data folder for a file to be written
// in: one still empty (start-up has not worked it out yet) is worked out
// here as start-up does, so a file meant for it never lands in the file
// system's root. Main thread.
const char* UserDocsDir();
const char* CommonDataDir();
void SetHiddenAttr(const char* path);

// ===== Log, protocol windows and encoded log files ==========================

// The level of a log line.
using LogMsgLevel = int32_t;
enum : LogMsgLevel {
    LOG_DETAIL = 0,   // queued only while the full summary is wanted
    LOG_TEXT = 1,     // headings, separators, statistics, found items
    LOG_ERROR = 2,    // not-norm results, failed operations; error colour
    LOG_WARNING = 3,  // repeats, corrected settings, interruptions; warning colour
    LOG_INFO = 4,     // kept in the protocol even when only errors are kept
};

// Formats the text and queues it for FlushLog. Any thread.
void LogMsg(LogMsgLevel level, const char* format, ...) QRX_PRINTF(2, 3);
// Writes the queued lines to the protocol windows and the open files.
void FlushLog();
// A line feed, the text (as text) when given, then "  <fault words> не найдено.".
void LogNotFound(const char* text);

// The fault-word sets: the fault word in capitals (singular), in capitals
// (plural), capitalised (plural), in lower case (plural), and the sentence
// for a run without faults.
extern const char* const FaultWordTable[9][5];
// The current set (chosen by the protocol-style option), set 0 at start.
extern const char* const* FaultWords;

// The program's protocol level (1 keeps every level, 2 only levels 2 to 4).
extern int32_t ProtocolLevel;
// Bit 0 run protocol open, bit 1 summary wanted, bit 2 full summary wanted.
extern int32_t LogFlags;
// Bit 0 the summary is kept, bit 1 the full summary is kept.
extern int32_t SummaryOptions;
// While not 0, LogMsg does nothing at all.
extern int32_t LogSuppressed;

// Files the log writes into (NULL when closed); their owners open them in
// text mode and decide the encoded flags.
extern FILE* RunProtocolFile;
extern int32_t RunProtocolEncoded;
extern FILE* SummaryFile;
extern int32_t SummaryEncoded;
extern FILE* FullSummaryFile;
extern int32_t FullSummaryEncoded;
extern FILE* AdminLogFile;  // always encoded

// The run's record written through: each batch of lines the main thread
// writes into the run protocol and the summaries is handed to the system at
// once, and every write is checked. Their owners name each file they open,
// so that a file removed meanwhile (or its folder) is found too.
void WatchLogFile(FILE* f, const char* path);
// The first loss of the run's record since ClearProtocolLoss: "Протокол не
// записан: ..." with the cause and the file, "" while none. From the loss on
// nothing more is written into that file; the text is logged, shown in the
// status line and handed to CoreHooks.protocolLost.
const char* ProtocolLoss();
void ClearProtocolLoss();

// A text control: a plain text box or the rich-text control.
struct TextCtrlRef {
    int panel;    // 0: none
    int control;
};
// The protocol windows: a pointer to a panel-handle variable and a control;
// the list ends at the first entry without a panel variable.
struct ProtocolWindow {
    int* panel;
    int control;
};
constexpr int PROTOCOL_WINDOW_COUNT = 3;
extern ProtocolWindow ProtocolWindows[PROTOCOL_WINDOW_COUNT];
// Adds a protocol window; -1 when all are taken.
int RegisterProtocolWindow(int* panel, int control);
// The full-protocol view, written while SummaryOptions bit 1 is set.
extern TextCtrlRef FullProtocolView;
// The protocol windows and the full-protocol view emptied.
void ClearLogWindows();

// Colours of error and warning lines: Windows colour values (red in the
// lowest byte), as the options LOG_ERRCOLOR and LOG_WARNCOLOR hold them.
extern int32_t LogErrColor;
extern int32_t LogErrBold;
extern int32_t LogWarnColor;
extern int32_t LogWarnBold;

// The marker an encoded file begins with (9 bytes, no terminator in the file).
constexpr char ENCODED_MARKER[] = "<encoded>";
constexpr int ENCODED_MARKER_LEN = 9;
// 1 encoded, 0 not (or shorter than the marker), -1 unreadable.
int IsEncodedFile(const char* path);
// Encodes the text in place; its length + 1. No zero byte results.
int ScrambleLine(char* text);
// Decodes in place, dropping a leading marker; the decoded length + 1.
int UnscrambleLine(char* text);

// ===== Message popup, its wrappers and the password popup ====================

// Message popup flags.
enum : int32_t {
    MSGPOPUP_LEFT = 0x01,       // message aligned left (else centred)
    MSGPOPUP_COURIER = 0x02,    // "Courier New" (else "Arial")
    MSGPOPUP_BOLD = 0x04,       // message and countdown bold
    MSGPOPUP_DARKRED = 0x08,    // message dark red
    MSGPOPUP_COUNTDOWN = 0x10,  // continue by itself after AutoContinueSeconds
    MSGPOPUP_SIZE_MASK = 0xFF00,  // point size << 8; 0: the interface text size
};
constexpr int32_t MsgPopupPointSize(int points) { return (points & 0xFF) << 8; }

// -1 while the popup is open and unanswered; 1..3 the position of the button
// pressed (1 also when the countdown ran out); 0 closed without an answer.
extern int32_t MsgPopupAnswer;
// Set before showing a popup with MSGPOPUP_COUNTDOWN; -1 after a show without.
extern double AutoContinueSeconds;
// "QRX-6483", the title of the system's own popups.
extern const char ProductTitle[];

// The least width of a window whose title bar shows title whole: the title
// in the title bar's bold face beside the window system's icon and buttons.
int WindowWidthForTitle(const char* title);
// Builds and shows the popup and returns at once (answer -1); the panel.
int MsgPopupShow(int32_t flags, const char* title, const char* button1, const char* button2,
                 const char* button3, int focusA, int focusB, int escAnswer, const char* format,
                 va_list args);
// Waits for the answer and closes the popup; the answer.
int MsgPopupWait();
// While a popup waits for its answer the main window's Stop is dimmed, when
// it is shown and offered: true when it was dimmed here, for
// UndimStopAfterPopup(true) to offer it again after the answer.
bool DimStopWhilePopupWaits();
void UndimStopAfterPopup(bool dimmed);
int MsgBoxCustom(int32_t flags, const char* title, const char* button1, const char* button2,
                 const char* button3, int focusA, int focusB, int escAnswer, const char* format, ...)
    QRX_PRINTF(9, 10);
// One button, answers 1 on it or Esc; returns at once.
void MsgPopupNoWait(const char* title, const char* button, const char* format, ...) QRX_PRINTF(3, 4);
// A new message for the open popup (not resized).
void MsgPopupSetText(const char* format, ...) QRX_PRINTF(1, 2);
// 1 while the popup is unanswered (after one pass of the event pump), else 0.
int MsgPopupPoll();
void MsgPopupClose();
int msgpopup_Button(int panel, int control, int event, void* callbackData, int eventData1,
                    int eventData2);

void MsgBoxTitled(const char* title, const char* format, ...) QRX_PRINTF(2, 3);
void MsgBoxTitledMono(const char* title, const char* format, ...) QRX_PRINTF(2, 3);
void MsgBoxInfo(const char* format, ...) QRX_PRINTF(1, 2);
// The error popup ("ОШИБКА !", one "OK" button); waits for the answer.
void MsgBoxError(const char* format, ...) QRX_PRINTF(1, 2);
// true for "Да"; "Нет" and Esc give false.
bool MsgBoxYesNo(const char* format, ...) QRX_PRINTF(1, 2);
int MsgBoxYesNoCancel(const char* format, ...) QRX_PRINTF(1, 2);  // 1 Да, 2 Нет, 3 Отмена/Esc
int MsgBoxYesNoAbort(const char* format, ...) QRX_PRINTF(1, 2);   // 1 Да, 2 Нет, 3 Прервать/Esc
int MsgBoxContRetryStop(const char* title, const char* format, ...) QRX_PRINTF(2, 3);
int MsgBoxContAbort(const char* title, const char* format, ...) QRX_PRINTF(2, 3);

// Asks for a password (masked) into password (size bytes); checkValue, when
// given, shows the check box and receives its value. 1 OK, 0 Cancel (the
// buffer is then empty).
int AskPassword(const char* prompt, char* password, int size, int* checkValue, int nonEmptyRequired);
int pswp_PswString(int panel, int control, int event, void* callbackData, int eventData1,
                   int eventData2);
int pswOK(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int pswCancel(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);

// ===== Status line, wait panel and start-up window ===========================

// What the status line shows (every status function formats into it).
constexpr int STATUS_TEXT_SIZE = 1024;
extern char StatusText[STATUS_TEXT_SIZE];

// NULL empties the status line (its colour kept); else the text in black.
void ShowStatus(const char* format, ...) QRX_PRINTF(1, 2);
// The status line in dark red; logs the text at level 2 unless working
// without hardware.
void ShowStatusError(const char* format, ...) QRX_PRINTF(1, 2);
// As ShowStatusError, the text written to the protocol as a warning
// ("Предупреждение:") rather than an error: something left undone that
// is no fault of the unit under test.
void ShowStatusWarning(const char* format, ...) QRX_PRINTF(1, 2);
// Prefix, name(s), suffix as plain text (each may be NULL); colour kept.
void ShowStatusChainName(int32_t code, const char* prefix, const char* suffix);
void ShowStatusChainNames(int32_t code1, int32_t code2, const char* prefix, const char* suffix);
void ShowStatusChain(int32_t workEntry, const char* prefix, const char* suffix);
void ShowStatusPointChain(int32_t point, const char* prefix, const char* suffix);
void ShowStatusPointChains(int32_t point1, int32_t point2, const char* prefix, const char* suffix);

// The wait panel MSGP (0 until its first show): the text is not a format.
extern int MsgpPanel;
void MsgpShow(const char* text);
void MsgpHide();
// Set by the wait panel's Esc button, cleared by every fresh show.
extern int32_t MsgpCancelled;
int msgp_ESC(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// The start-up window, built in code by the first CreateStartPanel (0 until then).
extern int StartPanel;
extern int StartLogBox;     // text box: the start-up log
extern int StartStatusBox;  // text box: what is going on now (StartStatusText)
extern int StartOkButton;   // "OK" (also Esc and the close box); calls startp_OK
constexpr int START_STATUS_TEXT_SIZE = 8192;
// The text of the status box; written directly, then ShowStartStatus.
extern char* StartStatusText;
// Builds the window on the first call, else sets its title; then dims OK,
// shows the status box, empties the log and displays the window.
void CreateStartPanel(const char* title);
void ShowStartStatus();

// A place and size on the screen.
struct ScreenBox {
    int top, left, height, width;
};
// The monitor a panel lies on (the primary one without the panel); 768 x
// 1024 at 0, 0 where the monitor does not say.
ScreenBox MonitorOfPanel(int panel);
void CenterPanelOverPanel(int basePanel, int panel);
// Shortens the panel to the main panel's monitor and centres it.
void FitPanelToMonitor(int panel);

// ===== Text, rich-text and picture control helpers ===========================

// The rich-text point size of an interface text size (7..21).
double RichTextFontSize(int uiTextSize);
// The text a control holds (a string, a text box, a ring's string value);
// "" when it holds none.
std::string CtrlText(int panel, int control);
// Empties a plain text box or the rich-text control (then the first text, when given).
void ClearTextCtrl(int panel, int control, const char* firstText);
// Shows the character offset in the control and puts the caret there.
void ScrollTextToOffset(int panel, int control, int offset);

// Adds the Russian locale mark to the clipboard's present contents.
void SetClipboardLocaleRu();

// An image extension that may become part of a file name: 1..15 Latin
// letters and digits.
bool PictureExtensionIsSafe(const char* ext);
// Shows a step's picture bytes in a picture control through a private
// temporary file, removed at once; false when they cannot be shown (no
// bytes, an unsafe extension, an unreadable image).
bool ShowPictureBytes(int panel, int control, const void* bytes, int size, const char* ext);

// ===== File, path, date, text and registry helpers ==========================

// Process-wide result buffer of several helpers; copy it before the next use.
constexpr int SCRATCH_TEXT_SIZE = 32768 + 1024;
extern char ScratchText[SCRATCH_TEXT_SIZE];
// The shared text buffer (49,151 characters and the terminator, and a
// margin) that message expansion, conditions and many reports write; its
// last writer owns it. The second one holds copies of a line before it is
// expanded and error texts.
constexpr int SHARED_TEXT_SIZE = 49152 + 1024;
constexpr int SHARED_TEXT_MAX = 49151;
extern char SharedTextBuffer[SHARED_TEXT_SIZE];
extern char SecondTextBuffer[SHARED_TEXT_SIZE];

// The part after the last separator (one in the first position does not
// count); the path itself when there is none.
const char* PathFileName(const char* path);
char* PathFileName(char* path);
// Makes every separator '/' in place; 1 for an absolute path, else 0.
int NormalizePath(char* path);
// NormalizePath on a copy in ScratchText; returns ScratchText.
char* NormalizePathCopy(const char* path);
// The protocol path of a test program (out: MAX_PATHNAME_LEN bytes); its
// folders are made. Returns out.
char* MakeProtocolPath(const char* programPath, char* out, const char* extension);
// Size in bytes, -1 when it cannot be read.
long QueryFileSize(const char* path);
// Opens a text file for reading and stores its size; NULL after an error
// popup. Close it with fclose.
FILE* OpenTextFileRead(const char* path, long* size);
// The whole text file in a heap block (the old buffer reused or freed); NULL
// after telling the operator. A name beginning with '@' is below the user's
// documents folder of the program. A regular file of at most
// TEXT_FILE_SIZE_MAX bytes, read as Windows-1251 text (CR LF as LF): UTF-8
// and UTF-16 with its byte-order mark converted and logged, UTF-16 without
// one refused, a NUL read as a blank; what the reading changed (NULs,
// characters the code page lacks) is shown as an error in the status line.
char* ReadWholeFile(char* oldBuffer, const char* name);
// A text file read as ReadWholeFile reads it, with nothing shown: a regular
// file of at most bound bytes, UTF-8 and UTF-16 after its mark made
// Windows-1251, a NUL a blank (nothing after it lost), CR LF as LF. 0 with
// *text and *notes (what the decoding changed, FileTextNotes; "" when
// nothing), or a FILE_ERR code with *why, a sentence naming the file and the
// cause (FILE_ERR_IO for UTF-16 without its mark).
int ReadDecodedTextFile(const char* path, size_t bound, std::string* text, std::string* why, std::string* notes);
// Why the last file call that failed on path could not write it, as a line
// for the operator ("Недостаточно места на диске: /data"); empty when the
// system said nothing a person can act on. Valid until the next call.
const char* FileWriteErrorCause(const char* path);
// 0, or negative after telling the operator why not.
int DeleteFileMsg(const char* path, int readOnlyAllowed);
// Tabs to blanks at columns of 4; the text is a heap block and may be
// replaced (the old one freed).
char* ExpandTabs(char* text);

// Today as "DD-MM-YYYY", in the next of four ring buffers.
const char* DateTextDMY();
// Byte order, digit runs by value.
int CollateNatural(const char* a, const char* b);
// Russian endings after a count.
const char* PluralEndingOv(int n);
const char* PluralEndingEi(int n);
const char* PluralEndingOk(int n);
const char* PluralEndingAh(int n);
int IntArrayRemove(int32_t* array, int count, int32_t value);
int IntArrayAddUnique(int32_t* array, int count, int32_t value);
int IntArrayCopyExcept(int32_t* dst, const int32_t* src, int count, int32_t value);

// Native registry calls on "\REGISTRY\MACHINE\..." keys (the administration
// values). Results are native statuses, 0 success.
uintptr_t NtRegOpenKey(int writeAccess, const char* keyPath);
int NtRegCloseKey(uintptr_t key);
int NtRegSetString(uintptr_t key, const char* valueName, const char* text);
int NtRegGetString(uintptr_t key, const char* valueName, int bufferSize, char* buffer);

// ===== Run-history record ====================================================

// The file "runhist6483.bin": 12 bytes, little-endian, no header.
struct RunHistRecord {
    uint32_t programId;    // CRC-32 of the test-program file that was run
    int32_t checkNumber;   // checks counted when counting stopped (1 = the first)
    int32_t repeatNumber;  // repeats counted within that check
};
static_assert(sizeof(RunHistRecord) == 12, "the run-history file holds 12 bytes");

extern int32_t RunHistEnabled;
extern int32_t RunHistCounting;
uint32_t RunHistLoad();
void RunHistStopSkip();
void RunHistFinish(int keep);
uint32_t RunHistSkipId();
uint32_t RunHistNextStep();
uint32_t RunHistNextRepeat();

// ===== Value texts with units ================================================

// The ring the formatters write into: a text stays valid for 16 more calls.
struct ValueTextRing {
    char text[16][64];
    int index;
};
extern ValueTextRing ValueTexts;

// Over-range settings, rewritten by the measurement engine at each mode setup.
extern char OhmsOverText[32];
extern double OhmsOverBound;
extern char VoltsOverText[48];
extern char FaradsOverText[48];

int GetValueDigits();
void SetValueDigits(int digits);  // clamped to 4..6
char* TrimValueZeros(char* text);

const char* FormatFixed3(double v);
const char* FormatFixed3Dec(double v);
const char* FormatPlainValueRaw(double v);
const char* FormatPlainValue(double v);
const char* FormatExpValueRaw(double v);
const char* FormatExpValue(double v);
const char* FormatSiValueRaw(double v);
const char* FormatSiValue(double v);
const char* FormatSiValueTeraRaw(double v);
const char* FormatSiValueTera(double v);
const char* FormatOhmsRaw(double v);
const char* FormatOhms(double v);
const char* FormatOhmsRangeLimited(double v);
// The text of a set value (a norm, a range asked for): exact, in the unit's
// prefixes as the texts read back (resistances Г, М, к and none, below 1 Ohm
// plain decimals; capacitances мк, н, п; voltages к, none down to 1 mV, then
// мк to п; currents and times к or none down to п; frequencies Г down to
// none), with as many digits as the value needs, so
// that ParseOhms or ParseSiValue gives the value back; without the range
// marks of the mode set up last. 1e-9 reads "0.000000001 Ом", 1e15 "1000000
// ГОм".
enum NormUnit { NORM_OHMS, NORM_FARADS, NORM_VOLTS, NORM_AMPS, NORM_SECONDS, NORM_HERTZ };
const char* FormatNormValue(double v, NormUnit unit);
// FormatNormValue of a resistance.
const char* FormatOhmsValue(double v);
const char* FormatOhmsOutOfRange(double v);
const char* FormatOhmsOrAuto(double v);
const char* FormatFaradsRaw(double v);
const char* FormatFarads(double v);
const char* FormatFaradsOrAuto(double v);
const char* FormatVolts(double v);
const char* FormatAmps(double v);
const char* FormatHenries(double v);
const char* FormatHertz(double v);
const char* FormatSiemens(double v);
const char* FormatSeconds(double v);
const char* FormatDuration(double v);
const char* FormatVoltsFixed(double v);
const char* FormatMilliamps(double v);
const char* FormatDegrees(double v);
const char* FormatModeValueRaw(int mode, double v);
const char* FormatModeValue(int mode, double v);
// The trimmed formatter of a measurement mode's values.
using ValueFormatter = const char* (*)(double);
ValueFormatter ModeValueFormatter(int mode);

// Characters read (0 when no number starts the text).
int ScanNumber(const char* text, double* value);
int ParseSiValue(const char* text, double* value);
int ParseOhms(const char* text, double* value);

// ===== Name comparison, hash and tokenizer ===================================

// 0 when equal, 1 when not.
int CompareNamesNoCase(const char* a, const char* b);
int CompareNamesNoCaseZe(const char* a, const char* b);
int CompareNamesCase(const char* a, const char* b);
int CompareNamesCaseZe(const char* a, const char* b);
int CompareNamesNoCaseN(const char* a, const char* b, int n);
int CompareNamesCaseN(const char* a, const char* b, int n);
// Natural order: below 0, 0, above 0.
int CollateNamesNoCase(const char* a, const char* b);
int CollateContactNames(const char* a, const char* b);
// Equal for names and only for names that CollateNamesNoCase (caseSensitive:
// CollateContactNames) finds equal: a key for hashed lookups.
std::string CollationKey(const char* name, bool caseSensitive);
// 1-based index of the first keyword equal to the token, 0 when none; the
// variadic forms end their keywords with NULL.
int MatchKeyword(const char* token, ...);
int MatchKeywordList(const char* token, const char* const* keywords);
int MatchKeywordCase(const char* token, ...);
int MatchKeywordListCase(const char* token, const char* const* keywords);
// Never 0; names equal under CompareNamesNoCase hash alike.
uint32_t HashName(const char* name);
int NameCharClass(unsigned char c);
int TokenCharClass(unsigned char c);
const char* SkipBlanks(const char* p);
const char* SkipCommentBlanks(const char* p);
// The token goes into buffer (n + 1 bytes); the position after it.
const char* NextToken(const char* p, char* buffer, int n, int* length);
const char* NextLineToken(const char* p, char* buffer, int n, int* length);
int ParseSignedNumber(const char* text, double* value);

inline char* SkipBlanks(char* p) { return const_cast<char*>(SkipBlanks(static_cast<const char*>(p))); }
inline char* SkipCommentBlanks(char* p) {
    return const_cast<char*>(SkipCommentBlanks(static_cast<const char*>(p)));
}
inline char* NextToken(char* p, char* buffer, int n, int* length) {
    return const_cast<char*>(NextToken(static_cast<const char*>(p), buffer, n, length));
}
inline char* NextLineToken(char* p, char* buffer, int n, int* length) {
    return const_cast<char*>(NextLineToken(static_cast<const char*>(p), buffer, n, length));
}

// ===== CRC-32, embedded check sums and file version texts ====================

uint32_t CalcCrc32(const void* bytes, size_t count);
const char* FindBytes(const char* buffer, size_t length, const char* text);
// 0 when the file cannot be opened or is empty, 0xFFFFFFFF when no memory.
uint32_t FileCrc32(const char* path);
// 0 match, 1 differs, -1 no file, empty, unreadable or no marker.
int CheckEmbeddedCrc(const char* path, uint32_t* stored, uint32_t* computed,
                     uint32_t* whole);
int EmbedCrc(const char* path);
// version: 32 bytes, name: 128 bytes; any output may be NULL.
int GetFileVersionText(const char* path, char* version, char* date, char* time, char* name);
struct PathSearchList;
PathSearchList* PathFileSearch(const char* extraFolders, const char* fileName, char* fullPath);
int PathFileSearchNext(PathSearchList* list, const char* fileName, char* fullPath);
void PathFileSearchEnd(PathSearchList* list);

// ===== Wildcard patterns =====================================================

struct WildcardSet {
    int32_t count;
    uint8_t code[1024];
    uint8_t* start[32];
};
// Cuts the list text in place; NULL when no memory.
WildcardSet* CompileWildcards(char* list);
int MatchWildcards(const WildcardSet* set, const char* name);
void FreeWildcards(WildcardSet* set);

// ===== XML helpers ===========================================================

extern int32_t XmlNonPrintableCount;

// A regular file of at most XML_FILE_SIZE_MAX bytes, read as text (CR LF as
// LF), Windows-1251 when it declares so, else UTF-8. 0 when it is no
// document; why (when given) then gets the reason (ParseXmlBytes).
XmlDocHandle LoadXmlFile(const char* path, std::string* why = nullptr);
int SaveXmlFile(XmlDocHandle doc, const char* path);
int CheckXmlFile(const char* path);
// The document of an XML file's bytes, UTF-8 when utf8 is set (converted),
// else Windows-1251; 0 when they are none, and why (when given) the reason in
// Windows-1251: a NUL byte or UTF-16 (which the parser would read as an end
// of text or as noise), or the parser's own reason with its line ("строка
// 12: XML_ERROR_MISMATCHED_ELEMENT: ...").
XmlDocHandle ParseXmlBytes(const std::string& bytes, int utf8, std::string* why);

// A negative status shows "XML Error: " with where it was found, then the
// reason when one is given.
int CheckXmlStatus(int status, const char* sourceFile, int line, const char* reason = nullptr);
int ExpectXmlName(const char* name, const char* expected);
void ReportXmlUnknownName(const char* name);

int XmlSetAttrStr(XmlElemHandle elem, const char* name, const char* text);
int XmlSetAttrInt(XmlElemHandle elem, const char* name, int value);
int XmlSetAttrDbl(XmlElemHandle elem, const char* name, double value);
int XmlGetAttrStr(XmlElemHandle elem, const char* name, char* buffer, int size);
int XmlNeedAttrStr(XmlElemHandle elem, const char* name, char* buffer, int size);
// A path into buffer (MAX_PATHNAME_LEN bytes). A longer one is never cut:
// the buffer stays empty and the popup names the path. 0, or -1 when the
// attribute is missing or refused.
int XmlGetAttrPath(XmlElemHandle elem, const char* name, char* buffer);
int XmlGetAttrAlloc(XmlElemHandle elem, const char* name, char** text);
int XmlNeedAttrAlloc(XmlElemHandle elem, const char* name, char** text);
int XmlGetAttrInt(XmlElemHandle elem, const char* name, int* value);
int XmlNeedAttrInt(XmlElemHandle elem, const char* name, int* value);
int XmlGetAttrDbl(XmlElemHandle elem, const char* name, double* value);
int XmlNeedAttrDbl(XmlElemHandle elem, const char* name, double* value);
int XmlGetAttrLen(XmlElemHandle elem, const char* name, int* length);
XmlAttrHandle XmlNextAttr(XmlAttrHandle attr);
XmlElemHandle XmlNextElem(XmlElemHandle elem);

int XmlSetText(XmlElemHandle elem, const char* text);
int XmlGetText(XmlElemHandle elem, char* buffer, int size);
int XmlGetTextLen(XmlElemHandle elem, int* length);
int XmlSetHexText(XmlElemHandle elem, const void* data, int count);
int XmlGetHexText(XmlElemHandle elem, void* buffer, int* capacity);
// Removes the common indentation of the lines in place; the number of
// control characters inside lines. A tab of the indentation may become up
// to four blanks, so the text can grow: it is cut to fit the buffer of size
// bytes (4 x its length + 1 bytes always hold it whole).
int DedentText(char* text, size_t size);


// ===== State lamps, result panel and out-of-norm multimeter popups =========

// Bit 0x01 run, 0x02 high voltage, 0x04 faults found, 0x08 pass, 0x10 fail.
extern uint32_t SystemStateWord;
// Sets (on) or clears the bits and drives the lamps of the one bit given;
// (0, 0) clears the word and every lamp. Kept only with an indicator
// instrument or a control unit; bits other than 0 only with hardware.
void DisplayState(uint32_t bits, int on);
// The control unit's high-voltage lamp with "LONGHV" set; HvLampState keeps
// the last state asked for.
void SetHvLamp(int on);
extern int32_t HvLampState;
void ShowPassResult();
void ShowFailResult();
void HideResultPanel();
// The result panel PFP (0 until first used) and what it shows (0 nothing,
// 1 pass, 2 fail).
extern int ResultPanel;
extern int32_t ResultPanelShows;
int pfp_Callback(int panel, int event, void* callbackData, int eventData1, int eventData2);
int pfp_Close(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// The menu's multimeter popups: on every short, on a short between single
// points, on an open circuit.
extern int32_t MmPopupOnShort;
extern int32_t MmPopupOnShort11;
extern int32_t MmPopupOnBreak;
// While set, a short between single points opens no popup of its own: a
// search whose pairs the report pass measures once more (and shows there).
extern int32_t MmPopupSingleHeld;
void dbgPupupKZ_MM(int count1, int count2);
void dbgPopupBreak_MM();


// ===== Text boxes: undo history, search, find panels, extension ============

// The undo history of one text box (undo.cpp); kept as the box's callback
// data by the text-box extension.
struct UndoHistory;
UndoHistory* NewUndoHistory(int panel, int control, int size, int entries);
void FreeUndoHistory(UndoHistory* history);  // NULL ignored
int ResetUndoHistory(UndoHistory* history);
// A box whose text was put there as loaded: the history starts again at it,
// unless it already stands at that text (the same record shown again keeps
// its changes). 1 when it started again.
int FollowBoxText(UndoHistory* history);
int IsUndoModified(UndoHistory* history);
void ClearUndoModified(UndoHistory* history);
int CanUndo(UndoHistory* history);
int CanRedo(UndoHistory* history);
void SaveUndoView(UndoHistory* history);
int RecordTextChange(UndoHistory* history);
// As RecordTextChange, the records it makes undone and redone as one.
int RecordTextChangeAsOne(UndoHistory* history);
int UndoTextChange(UndoHistory* history);
int RedoTextChange(UndoHistory* history);
void MergeLastChange(UndoHistory* history);
int FitUndoBuffer(UndoHistory* history, char** buffer, int capacity, int needed);
// Position and count of the history (what undo and redo can reach).
int UndoPosition(UndoHistory* history);
int UndoCount(UndoHistory* history);

// Search primitives and the find panels' histories (TxtBlockExts.cpp).
int CompareTextNoCase(const char* a, const char* b, int n);
int IsWordChar(int byte);
enum { FIND_MATCH_CASE = 1, FIND_WHOLE_WORD = 2, FIND_LINE_START = 4 };
int FindInText(const char* pattern, int flags, const char* text, int start, int end);
enum { SEARCH_HISTORY_SLOTS = 16, SEARCH_HISTORY_TEXT = 256 };
extern char SearchHistory[SEARCH_HISTORY_SLOTS][SEARCH_HISTORY_TEXT];
extern char ReplaceHistory[SEARCH_HISTORY_SLOTS][SEARCH_HISTORY_TEXT];
void AddSearchHistory(const char* text);
void AddReplaceHistory(const char* text);
// The two histories in the per-user settings: section "Editor", keys
// "FINDHIST%d" and "REPLHIST%d" (slots 0 to 15).
struct IniStruct;
void LoadFindHistoriesFromIni(IniStruct* ini);
void SaveFindHistoriesToIni(IniStruct* ini);

// The find panels and the text-box extension.
struct RichTextBoxRec {
    uint32_t tag;  // RICH_TEXT_BOX_TAG
    uint32_t object;
};
enum : uint32_t { RICH_TEXT_BOX_TAG = 0xA098ADBAu };
void BuildFindPanels();
int BuildViewMenu();
void PrepareFindField(int panel, int searchField);
int AskReplace();
// The panels (0 until built) and the target box they work on.
extern int FindPanel, ReplacePanel, ReplaceAskPanel;
extern int FindTargetPanel, FindTargetCtrl;
// The replace question: -1 none open, 0 waiting, 1 replace, 2 skip, 3 close.
extern int ReplaceAnswer;
void OpenFindPanel(int panel, int control, int replace);
int findp_Find(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int replp_Find(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int replp_CrossReplace(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
UndoHistory* InitTextBox(int panel, int control, int bufferSize, int entries);
RichTextBoxRec* InitViewTextBox(int panel, int control);
void CloseTextBox(int panel, int control);
int TextBoxExtCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// What a tool wrote into an extended box (a builder's statement, an import)
// becomes one change of its undo history, undone and redone as one.
void RecordToolTextChange(int panel, int control);
// The undo history of a box with the full extension, NULL for any other box.
UndoHistory* TextBoxHistory(int panel, int control);
// A box's text as loaded from a record or a file (an editor filled): its
// undo history starts at this text, so undo never goes past it.
void LoadTextCtrl(int panel, int control, const char* text);
// A tool's or an import's text put in place of the box's: one undo step
// brings back the text before it.
void PutToolText(int panel, int control, const char* text);
int ViewTextBoxCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
void CopyRichSelection(int panel, int control);
// Whole lines first..last of a box selected (to the start of the line after).
void SelectWholeLines(int panel, int control, int first, int last);

// ===== Table-control popup menu (TableUtils.cpp) ==========================

// Control callbacks of a table: rows (TblContextMenu), rows and columns,
// columns; they act on the right click only.
int TblContextMenu(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int TblContextMenuRowsCols(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int TblContextMenuCols(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
struct Point;
Point TblSelectCellAtMouse(int panel, int control);
// Whole rows and columns, 1-based; the table keeps its size.
void TblRowsUp(int panel, int control, int first, int count);
void TblRowsDown(int panel, int control, int first, int count);
void TblColsLeft(int panel, int control, int first, int count);
void TblColsRight(int panel, int control, int first, int count);
void TblDeleteRows(int panel, int control, int first, int count);
void TblDeleteCols(int panel, int control, int first, int count);
void TblReverseRows(int panel, int control, int first, int count);
void TblReverseCols(int panel, int control, int first, int count);
void TblInsertRow(int panel, int control, int index);
void TblInsertCol(int panel, int control, int index);
void TblSwapRows(int panel, int control, int a, int b);
void TblSwapCols(int panel, int control, int a, int b);

// ===== Menu lists and settings in the registry (menuutil_w32.cpp) =========

typedef void (*MenuListCallbackPtr)(int listId, int position, int event, void* itemData);
enum {
    MENULIST_EVENT_CHOSEN = 1,
    MENULIST_EVENT_REMOVED = 16,
    ATTR_ML_MAX_ITEMS = 1, ATTR_ML_SEPARATOR_ABOVE, ATTR_ML_SEPARATOR_BELOW, ATTR_ML_SINGLE_CHECK,
    ATTR_ML_CHECK_NEW, ATTR_ML_ALLOW_DUPLICATES, ATTR_ML_MENU_BAR, ATTR_ML_MENU_ID, ATTR_ML_BEFORE_ITEM,
    ATTR_ML_CALLBACK, ATTR_ML_NUMBERING, ATTR_ML_ITEM_ID, ATTR_ML_ITEM_TEXT, ATTR_ML_ITEM_TEXT_LENGTH,
    ATTR_ML_ITEM_DATA, ATTR_ML_ITEM_CHECKED
};
int CreateMenuList(int menuBar, int menuId, int beforeItem, int maxItems, MenuListCallbackPtr callback);
int DiscardMenuList(int listId);
int GetMenuListCount(int listId);
int AddMenuListItem(int listId, int position, const char* text, void* itemData);
// Texts (13) are read into / given as char*; the callback (10) and user data
// (15) as pointers; everything else as int.
int GetMenuListAttr(int listId, int position, int attr, void* value);
int SetMenuListAttr(int listId, int position, int attr, intptr_t value);
int SaveMenuListToIni(int listId, IniStruct* ini, const char* section, const char* prefix);
int LoadMenuListFromIni(int listId, IniStruct* ini, const char* section, const char* prefix);
int SaveDirHistoryToIni(IniStruct* ini, const char* section, const char* prefix);
int LoadDirHistoryFromIni(IniStruct* ini, const char* section, const char* prefix);
int ReadRegIntoIni(IniStruct* ini, int root, const char* keyPath);
int WriteIniIntoReg(IniStruct* ini, int root, const char* keyPath, int deleteFirst);
bool LoadIniFromUserReg(IniStruct* ini, const char* keyPath);
bool SaveIniToUserReg(IniStruct* ini, const char* keyPath);
char* ShortenPathText(char* out, const char* path, int n);

// ===== Scroll panel (QelScroll.cpp) =======================================

typedef void (*ScrollValueCallbackPtr)(int parentPanel, void* parentData, double value);
enum { SCROLL_ATTR_VALUE = 1, SCROLL_ATTR_MAX, SCROLL_ATTR_MIN, SCROLL_ATTR_PAGE };
int ScrollPanelCreate(int parentPanel);
void ScrollPanelSetCallback(int scrollPanel, ScrollValueCallbackPtr callback);
int ScrollPanelSetAttr(int scrollPanel, int attr, double value);
int ScrollPanelGetAttr(int scrollPanel, int attr, double* value);
void ScrollPanelDiscard(int scrollPanel);

// ===== Text editor panels and page printing ===============================

enum { EDITOR_SLOTS = 8 };
struct EditorSlot {
    int panel;  // 0: free
    UndoHistory* history;
    void* boxData;
    char path[MAX_PATHNAME_LEN];
};
extern EditorSlot EditorSlots[EDITOR_SLOTS];
int OpenTextEditor(const char* path);
int SaveEditorFile(int slot);
int editpSave(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int editpClose(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
char* PaginateText(const char* text, int width, int height, int* pages);
int PrintTextPages(const char* text, const char* title, const char* fontName, int pointSize);
int AskPrinterDC(int owner);
void DrawHLine(int dc, int x, int y, int length);
void DrawVLine(int dc, int x, int y, int length);
// ===== Run summary, quality passport and receipt printing ====================

// Fifty underscores and a line feed.
extern const char ReportSeparator[];
// Closes the run's protocol: end-of-run template values, closing lines, the
// verdict, then the quality passport as the options ask. errors: the run's
// result (below 0 an execution error, 0 in norm, above 0 out of norm).
void LogRunSummary(int errors);
// The closing lines of a run that was cut short: its end time and
// "Исполнение программы прервано !!!" between separators.
void LogRunCutLines();
// Why a step that measures or describes the unit under test left it
// untested in the run, beside the operator's skips.
enum UntestedReason {
    UNTESTED_NOT_OFFERED,  // this station does not offer its type: passed over
    UNTESTED_STOPPED,      // the run was stopped while it ran or before it
    UNTESTED_JUMPED,       // a jump passed over it: listed, the verdict is the executed checks'
    UNTESTED_REDUCED_VOLTAGE,  // readings in norm that did not reach the test voltage
    UNTESTED_REASON_COUNT
};
// Notes such a step for the protocol's end: its number in the program
// (1-based), its title, and what became of it (NULL: nothing to add). A
// step noted again for the same reason counts once.
void NoteUntestedStep(UntestedReason why, int number, const char* title, const char* what);
// The steps noted for the reason in this run.
int UntestedStepCount(UntestedReason why);
// A run that ended without executing any check of the unit: why (our text),
// closing the protocol as "Не проверено: ..." and never in norm.
void NoteNothingChecked(const char* why);
// The run has left the unit untested: a measuring step the operator skipped
// or the station does not offer, or no check executed at all.
bool RunLeftUntested();
// The run's start forgets the last run's notes.
void ClearUntestedSteps();
// Expands the passport template, saves and prints it as asked.
void WriteQualityPassport(int faults, int print, int save);
// The passport file's path (folder or NULL) in ScratchText; returns it.
char* MakePassportPath(const char* folder);
// Prints the text on the named printer in "Arial" 11 points, then feeds and
// cuts when asked; the printer chosen before is chosen again. 0.
int PrintOnPosPrinter(const char* printerName, const char* text, int cut);
// Two line feeds and the ESC/POS full cut as a raw job; 0, -1 when the
// printer cannot be reached.
int PosPrinterFeedCut(const char* printerName);
