// Script interpreter's chief header: what it calls in the subsystems above
// it (its hook table), and the records and run state it reads that those
// subsystems fill or set; at its end the interpreter's and the executor's
// headers the others may call.
#pragma once
#include <cstdint>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"

// ===== Records the interpreter reads ==========================================

// The common header of every step record; the type's own fields follow.
struct StepRecord {
    char typeKey[32];  // the type's key; the record's first bytes
    uint32_t flags;    // STEP_FLAG_*
    char comment[256];
};
static_assert(sizeof(StepRecord) == 292, "the step header is 292 bytes");

// ===== Run state the interpreter reads (the executor sets it) =================

// The error counter of the current check: the measuring steps clear it
// before each pass and leave their not-norm count in it.
extern int32_t CheckErrorCount;
extern int32_t BreakpointsOn;
// The label a run slot asks the run loop to jump to.
extern char GotoLabel[256];
// The Timer reading "$$Таймер" counts from.
extern double RunTimeOrigin;
// The panel of the current step (0 when none).
extern int CurrentStepPanel;
// The parallel tasks of the run.
constexpr int PARALLEL_TASK_MAX = 64;
extern ParallelTask ParallelTasks[PARALLEL_TASK_MAX];
// The run protocol's path, worked out by the run loop at a run's start.
extern char RunProtocolPath[MAX_PATHNAME_LEN];

// ===== The wait message (script/WaitMessage.cpp) ================================

// The panel HVP over the main window (nothing without one): the text, its
// picture when showPicture, and "осталось ... с" when secondsLeft >= 0.
void ShowWaitMessage(int showPicture, const char* text, double secondsLeft);
void HideWaitMessage();
// The wait-message panel once loaded, else 0.
extern int WaitMessagePanel;
// When (Timer) the panel's text last changed, -1 never: the run's busy ring
// in the same window steps with it, so that both are drawn in one pass.
extern double WaitMessageChangedAt;

// ===== The DOCX library (script/DocxLibrary.cpp) ================================

// libQuillrep beside the program, bound at the first Docx_Open; without it
// Docx_Open gives 0 and the others do nothing.
int Docx_Open(const char* path);
void Docx_ReplaceAll(const char* find, const char* replacement);
void Docx_Save();
void Docx_Close();
void Docx_Exit();
// Why the last open failed (Windows-1251): the library missing, or its reason.
const char* DocxLibraryError();
// The file name Docx_Open loads; tests name a missing one.
extern const char* DocxLibraryName;
// How often the library was looked for.
int DocxLibraryLoadAttempts();

// ===== Hooks: what the interpreter calls in the subsystems above it ============
// Each entry has a safe default; the subsystem that implements it fills it in
// its registration function at start-up, and a test fills what it needs.
struct ScriptHookTable {
    // The executor's delay with its countdown: StopRequested at the end
    // (default: no delay, StopRequested).
    int (*delayWithCountdown)(double seconds);
    // The current step's panel brought up, and the debug pause that waits
    // on it: the stop request (default: nothing shown, StopRequested).
    void (*showCurrentStepPanel)();
    int (*debugPause)();
    // A message-based slot's command (default: not available, -1).
    int32_t (*mbInstrQuery)(MBasedSlot* slot, const char* command, char* answer);
    // The report-template entry of that name with a value (default: none).
    ReportTemplateParam* (*findTemplateParam)(const char* name);
};
extern ScriptHookTable ScriptHooks;

// ===== The interpreter and the executor ============================================
#include "script/translate.h"
#include "script/executor.h"
