// What the sources of the step framework share among themselves: the other
// floors reach the framework through steps/StepCommon.h alone, and nothing
// here is theirs to call.
#pragma once
#include <cstdint>
#include <string>

#include "steps/StepCommon.h"

// ===== The registry (StepTypes.cpp) ==========================================

// The main parameters' type, entry 0 of the method table; every other type
// registers itself.
intptr_t mainparams_Query(int index);
void FillStepMethods(StepTypeQuery query, StepTypeMethods* table);
// The key the records of a step of an unknown type carry, which no file
// names; FindStepType finds their table by it.
#define UNKNOWN_STEP_KEY "?unknown"
// "Неизвестный тип проверки: <tag>" (a static buffer); "" for other steps.
const char* UnknownStepTitle(const StepRecord* step);

// ===== What the step types of this folder share ===============================

// The command steps' choice after a pass: with faults (result 1 or more)
// and the run going on, onerror 0 goes on, 1 stops the run, any other asks
// the operator; true to repeat the pass.
bool RepeatAfterFaults(int32_t onerror, int32_t result, const char* title, const char* question);
// The step's result with the jump a pass asked for: a failed pass drops the
// jump and keeps its result; else STEP_RESULT_GOTO. Without a jump, result.
int32_t ResultWithJump(int32_t result);
// The model names (Russian and English) of the command-capable instruments,
// NULL-terminated: the instruments the command-module steps ask for.
const char* const* CmdInstrModelNames();
// The number a line text is when it is only a number (leading blanks
// skipped, a blank or the end after the digits), else 0.
int ParsePlainLineNumber(const char* text);
// The command step's check of a text: no instrument, no protocol, no jump.
// The errors counted, or -1 with errorOffset at the fault.
int CheckMBCommandsText(const char* text, int* errorOffset);
// Not 0 when the main parameters ask for step comments in the protocol.
int MainParamsLogComments();
// The buffer must have room for one more character.
void EndTextWithSemicolon(char* text);
// Removes the indentation all lines share, in place.
void RemoveCommonIndent(char* text);
// At most size - 1 characters, each run of blanks and tabs cut to its first.
void CopyCollapsingBlanks(char* dst, const char* src, int size);

// ===== The step list, the run-row mark and the run state =====================

extern int32_t RunRowIndex;
extern double LastRowMarkTime;
void InsertStep(StepTypeMethods* type);
int HighlightStepRow(int index, int force);
void RefreshRunRowMark();
int CommitStepEditor();
void SetRunView(int running);

extern int32_t StepNext;
extern int32_t InAbortSection;
extern int32_t AbortTagIndex;
extern double WeightDone;
// Steps passed over as commented out in the last run, and those passed
// over as not offered on this station.
extern int32_t SkippedStepCount;
extern int32_t NotOfferedStepCount;

// ===== Event pump, delays and parallel tasks ==================================

// PumpEvents, PumpEventsIfDue, PumpEventsWait, PumpEventsUntilWoken and
// AttentionHighVolt (measure/Measure.h) call these through their hooks.
void ExecPumpEvents();
void ExecPumpEventsIfDue();
void ExecPumpEventsWait(double seconds);
void ExecPumpEventsUntilWoken(double seconds);
void ExecAttentionHighVolt(int on, int applied);
// StopRequested at the end; waits the time unless a stop is requested.
int DelayWithCountdown(double seconds);
int MainCallback(int panel, int control, int event, void* callbackData, int eventData1,
                 int eventData2);
extern int32_t PumpDepth;
extern double LastPumpTime;

extern int32_t TaskBreakRequested;
void WaitParallelTask(const char* name, double timeout);
int wtp_Close(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// ===== Message-based slots (the open step's table) ============================

// Clears the slots and gives the names the open steps before the current
// step declare to the free ones, opening nothing: the check of a
// measurement program finds its instruments by name.
void DeclareMBasedSlotNames();
// A message-based slot's command (the slot NULL: nothing is sent and the
// answer is "1.23"); with '?' in the command the answer (at most 256 bytes,
// a buffer of 257) is read. A status, negative on failure; no message shown.
int32_t MBInstrQuery(MBasedSlot* slot, const char* command, char* answer);

// ===== Main parameters of the run (stepMainParams.cpp) ========================

// The popups' callbacks; the answer word: 0 waiting, 1 OK, -1 cancelled.
extern int32_t InfoPopupAnswer;
int ilpOK(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int ilpCancel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// The summary-log file mode of the run: 0 a new file per run, 1 continued, 2 replaced.
extern int32_t RunSummaryMode;
// The full summary log's size when opened.
extern long FullSummaryLogStartPos;
// Operators log in (AskOperatorName): the protocol header names the operator.
extern int32_t& OperatorsLogIn;

// ===== The debug pause and the variables panel (VarsPanel.cpp) ===============

// The debug pause of a program's "отладка": shows the variables and waits
// for Continue or Stop; the stop request.
int DebugPause();
struct NumVar;
struct StrVar;
// Panel VARSP of "QRX.uir" (0 until first shown); 1 while it is shown; the
// pause word: 0 while a debug pause waits, 1 continue, -1 stop.
extern int VarsPanel;
extern int VarsPanelShown;
extern int32_t VarsPauseWord;
void HideVarsPanel();
// Each does nothing while the panel is not shown.
void RefreshVarsNumCell(NumVar* var, int index);
void RefreshVarsStrCell(StrVar* var, int index);
void RefreshVarsPanelValues();
// The pump's turn: rows built anew when variables came or went, else the
// changed values written.
void VarsPanelPumpDuty();
// The panel's text of a numeric value (a static buffer).
const char* FormatVarValue(double v);
int varsp_Callback(int panel, int event, void* callbackData, int eventData1, int eventData2);
int varsp_Continue(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int varsp_Stop(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int varsp_Close(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int varsp_Vars(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int varsp_SVars(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// ===== Operator-dialog steps ==================================================

// One variant of the choice window: the radio button's text and what the
// choice does (empty: go on; "$$var=value": assign; else a label to jump to).
struct MultiSelectVariant {
    char text[128];
    char label[64];
};
// The index (from 0) of the variant chosen, -1 when count is 0.
int ShowMultiSelectPanel(const char* title, const char* message, uint32_t msgflags, int count,
                         const MultiSelectVariant* variants);
// One query of the variable query window.
struct SetVarsEntry {
    char text[128];
    int32_t kind;        // 0 yes/no (check box), 1 a number (input line)
    char variable[64];   // "$$name" or "$$name[i]"
    char value[64];      // default: empty, a number or a "$$" reference
};
// 0 when every answer was stored, -1 on an error (shown) or when count is 0.
int ShowSetVarsPanel(const char* title, const char* message, uint32_t msgflags, int nolog, int count,
                     const SetVarsEntry* entries);
// The input window of the template query: 0, the text typed or chosen in
// LogVarAnswer (LOG_VAR_ANSWER_SIZE bytes).
constexpr int LOG_VAR_ANSWER_SIZE = 1024;
extern char LogVarAnswer[LOG_VAR_ANSWER_SIZE];
int ShowLogVarPanel(const char* title, const char* message, uint32_t msgflags, int count,
                    const char (*variants)[128]);
// The message texts of the operator windows: the "$$" numeric variables
// replaced by their values, every character else as written (a '%' once).
// A heap text the caller frees; NULL when there is no memory (the operator
// was told).
char* ExpandOperatorMessage(const char* text);
// The shared message popup shown (the text is shown as it stands) and waited
// for: the answer 1..2, or 0 when a stop request closed it. countdown > 0
// continues by itself after so many seconds (answer 1).
int AskOperatorPopup(uint32_t msgflags, const char* title, const char* button1, const char* button2, int escAnswer,
                     double countdown, const char* text);

// ===== Text reports as RTF documents (Log2rtf.cpp) ============================

// The RTF path of a text file; isRtf set when it already has "rtf".
std::string RtfPathOf(const char* textPath, bool* isRtf);
