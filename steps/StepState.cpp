// The executor's process-wide state, the pending execution-error text, the
// message-based slots and the run trace.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

// The registry options and the shell's state the executor reads; the shell
// reads and sets them.
int32_t LOG_WIN_CLEAR = 1;
int32_t LOG_COMMON_CLEAR = 0;
int32_t LOG_FILES_TXTRTF = 1;
int32_t THEME_HV_MSG = 1;
int32_t THEME_HV_PICT = 1;
int32_t THEME_TESTPICRING = 1;
int32_t LOG_TEMPLATE = 0;
char LOG_TEMPL_FILE[MAX_PATHNAME_LEN] = "";
char POSPRINT_TEMPL_FILE[MAX_PATHNAME_LEN] = "";
int32_t WorkOnlyMode = 0;
int32_t AskOperatorName = 0;
int32_t LOG_ENCODE = 0;
// Being a reference, this has no storage of its own: a write through either name is seen through
// the other.
int32_t& OperatorsLogIn = AskOperatorName;
char AdminHeaderLine[4096] = "";
int32_t QuitRequested = 0;
const char ProgramVersionLine[] = "QRX6483 1.0.0\n";
int32_t TextPitch = 12;
int32_t RtfTemplatesState = 0;

int32_t StepMode = 0;
int32_t StepNext = 0;
int32_t StepSkip = 0;
int32_t InAbortSection = 0;
int32_t OperatorMode = 0;
int32_t RunOperatorModeSaved = 0;
// Atomic, so threads may load and store it concurrently; the plain integers around it give no such
// guarantee.
std::atomic<int32_t> notNorm{0};
int32_t allErrors = 0;
int32_t RunStepIndex = 0;
int32_t AbortTagIndex = -1;
int32_t LastStepResult = 0;
double LastFinishTime = -10.0;
double WeightTotal = 0.0, WeightDone = 0.0;
double RunStartTime = 0.0;
int32_t SkippedStepCount = 0;
int32_t NotOfferedStepCount = 0;
std::atomic<int32_t> HighVoltWarning{0};

void RunTrace(const char* format, ...) {
    // The hook is copied once, so the null test and the call below use the same pointer even if
    // SpyTrace changes in between.
    SpyTraceFn trace = SpyTrace;
    if (!trace) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text, cut to 1023 characters, goes through "%s" so that percent signs in it are
    // not read as format directives again.
    trace(32, "%s", text);
}

int RequestGotoLabel(const char* label) {
    if (!label || !label[0]) return STEP_RESULT_ERROR;
    // The label is stored before the goto code is returned; a null or empty label has already left
    // with an error, keeping the previous GotoLabel.
    std::snprintf(GotoLabel, sizeof GotoLabel, "%s", label);
    return STEP_RESULT_GOTO;
}

