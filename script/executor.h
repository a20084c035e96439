// Script interpreter: the measurement-program executor, its point operands
// and measuring buses, and the extension statements it offers statements to.
#pragma once
#include <cstdint>

#include "hardware/common.h"

// The measure function of a measurement between points: MeasureBetweenGroups'
// shape (mode, range, the two groups, their display names, out values, out
// two-values flag, out value text of 64 bytes).
using MeasProgMeasureFn = int32_t (*)(MeasModeIndex mode, double range, int count1, ContactRecord** list1,
                                      int count2, ContactRecord** list2, const char* name1,
                                      const char* name2, double* value, double* value2, int* twoValues,
                                      char* text);

// The measure function's answers beside 0, negative and a count of faults.
constexpr int32_t MEASFN_NOTHING_MORE = 0x1AAA0000;  // the rest of the statement is skipped
constexpr int32_t MEASFN_COUNT_ONCE = 0x1AAABAAD;    // one error counted, the rest skipped

// Flags of RunMeasProgram: bit 0 norm lines show the criterion text; bits 8
// to 15 the 1-based procedure index of a procedure's call (0 at the top).
constexpr int32_t MEASPROG_SHOW_CRITERION = 0x1;
inline int32_t MeasProgProcIndex(int32_t flags) { return (flags >> 8) & 0xFF; }

// Runs a measurement program. The number of results outside their norms and
// of errors counted by statements (procedures included), or a negative value
// on an error already shown; errorOffset receives the offset of the failing
// statement (the end of the text otherwise; 0 without memory). measure NULL:
// a check without hardware.
int RunMeasProgram(MeasModeIndex mode, const char* text, MeasProgMeasureFn measure,
                   const NormCriterion* commonNorm, int32_t flags, int* errorOffset);

// The 1-based index of the running procedure (0 at the top level).
extern int32_t CurrentProcIndex;
// The program text box of the current step's panel (the measurement-program
// step sets it), where a debug pause shows the statement; 0 when none.
extern int32_t ProgramTextBoxCtrl;

// ===== Statement hooks ========================================================

// An extension statement handler: (check only, context 0 a statement / 1 the
// right side of "=", "+=" or "-=", the position, the token buffer of 128
// bytes with the statement's first word, its length, the mode, the mode's
// value formatter). 0 not its own, 1 done, -1 error already shown, 7 (only
// in context 1) a value left in HookValue.
using StatementHookFn = int (*)(int checkOnly, int context, const char** position, char* token, int* length,
                                MeasModeIndex mode, const char* (*formatter)(double));
constexpr int STATEMENT_HOOK_MAX = 8;
struct StatementHookTable {
    int32_t count;
    StatementHookFn handlers[STATEMENT_HOOK_MAX];
};
extern StatementHookTable StatementHooks;
extern double HookValue;
constexpr int HOOK_RESULT_VALUE = 7;

// The TELBO 1-Wire statements (the executor's only installed hook).
int ExecTelboStatement(int checkOnly, int context, const char** position, char* token, int* length,
                       MeasModeIndex mode, const char* (*formatter)(double));
// What the TELBO statements keep between runs (channels 1..4 at index 0..3).
struct TelboStateRecord {
    uint32_t session;  // 0 until the module is found
    InstrRecord* instr;
    uint16_t channelOn[4];
    int32_t deviceCount[4];
    uint8_t romCodes[4][256][8];
    int32_t supply5V[4];  // 1: 5 V, 0: 3 V
    int32_t dopFlag[4];
    int32_t longLine;
    double coefficient;
};
extern TelboStateRecord TelboState;
// A driver status's text from vqtelbo_error_message, shown as an error.
void ReportTelboError(int32_t status);
// The 8 bytes of a 1-Wire ROM code as hexadecimal pairs (a static text).
const char* FormatRomId(const uint8_t* rom);
// The mean of the samples once the outliers are dropped down to keep + 1
// valid ones (at least one is dropped; samples below -9e9 do not count).
// The samples are marked as it goes.
double RobustMean(double* samples, int count, int keep);

// ===== Point operands, measuring buses and the meter state ====================

// One operand at pos: display text (128 bytes), the contacts (a heap array the
// caller frees with MemFree) and their count; count -1 with the error text in
// errorText (256 bytes) on failure. The position after the operand.
const char* ParsePointOperand(const char* pos, char* display, ContactRecord*** list, int* count, char* errorText);
// A single contact of one list is removed from the other when that one holds
// at least two (a point is never measured against itself).
void DropSelfFromGroup(ContactRecord** list1, int* count1, ContactRecord** list2, int* count2);
// Stages the lists on the main unit's buses (bus 0: list 1 on bus 1 and list
// 2 on bus 2) and applies them; 0, or -1 after the message.
int ConnectContactsToMeter(int bus, int count1, ContactRecord** list1, int count2, ContactRecord** list2);
// The meter's mode and R settings saved before a statement changes them, and
// put back (with all points disconnected) by the call level that saved them.
extern int32_t MeterStateSaved;
void SaveMeterState();
void RestoreMeterState();
