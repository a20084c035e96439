// The executor's per-call state and the helpers its sources share; private
// to script/ (translate.cpp, points.cpp, measure_stmt.cpp, waits.cpp).
#pragma once
#include <string>
#include <vector>

#include "core/common.h"
#include "script/executor.h"
#include "script/translate.h"

// What a measuring statement is about to do with its value.
enum : int {
    ACT_NONE = 0,
    ACT_ASSIGN_MEASURE = 1,
    ACT_COMPARE_VAR = 2,
};

// What follows a comparison or a condition.
enum : int {
    TAIL_NONE = 0,
    TAIL_PRINT = 1,
    TAIL_ERROR = 2,
    TAIL_NO_ERRORS = 3,
    TAIL_STOP = 4,
    TAIL_GOTO = 5,
    TAIL_GOTO2 = 6,
    TAIL_ASSIGN = 7,
    TAIL_BLOCK = 8,
};

// The kind of the operand(s) of a measuring statement.
enum : int {
    OPND_POINTS = 0,   // points of the switching system (or a one-channel module)
    OPND_PROBES = 1,   // the main meter's own probes
    OPND_MB_CMD = 2,   // a command to a message-based slot
    OPND_POWER = 3,    // a power-supply output
    OPND_MB_VALUE = 4, // a measured value of a described message-based instrument
};

// The statement loop's answer for one statement.
enum : int {
    STMT_NEXT = 0,   // go on with the next statement
    STMT_END = 1,    // this call ends normally
    STMT_ERROR = -1, // this call ends with st.result (negative)
    STMT_MEASURE = 2, // an instrument statement asks for a reading: the measuring statement goes on
};

struct MeasProgState {
    // The call.
    MeasModeIndex mode = 0;
    const char* (*formatter)(double) = nullptr;
    MeasProgMeasureFn measure = nullptr;
    const NormCriterion* commonNorm = nullptr;
    int32_t flags = 0;
    const char* text = nullptr;
    size_t textLength = 0;
    const char* pos = nullptr;
    const char* stmtStart = nullptr;
    int result = 0;

    // Operands.
    std::string name1, name2;
    ContactRecord** list1 = nullptr;
    int count1 = 0;
    ContactRecord** list2 = nullptr;
    int count2 = 0;
    int operandKind = OPND_POINTS;
    InstrRecord* instr = nullptr;  // power supply or described message-based instrument
    int instrChan = 0;             // 1-based channel of that instrument
    int mbSlot = -1;               // message-based slot of a command operand
    std::string mbCommand;
    int powerRequest = 0;          // 1 voltage, 2 current
    int mbValueIndex = 0;

    // The statement.
    int pending = ACT_NONE;
    NumVar* target = nullptr;
    int targetIndex = 1;
    char op = '=';
    NormCriterion own{};
    NormCriterion merged{};
    const NormCriterion* crit = nullptr;
    char critText[256] = "";
    const char* critEnd = nullptr;
    double value = 0.0, value2 = 0.0;
    int twoValues = 0;
    char valueText[64] = "";
    int r1 = 0, r2 = 0;
    int tail = TAIL_NONE;

    // Block of a condition or comparison.
    bool blockOpen = false;
    const char* blockPos = nullptr;
    int savedR1 = 0, savedR2 = 0;

    // "ждать" and the time measurements.
    double waitDeadline = 0.0;
    bool waitEndless = false;
    double waitStart = 0.0;
    std::string waitMessage;
    bool waitPopupShown = false;
    double maxWait = -1.0, maxPulseStart = -1.0;
    int pulseTime = 0;
    int timeMeasure = 0;  // 1 "время ожидания", 2 "время импульса"
    double timerStart = 0.0;
    bool waitPanelShown = false;

    // Measuring buses.
    std::vector<ContactRecord*> plus, minus;
    int busKind = 0;

    // The meter state the caller had saved (kept per call level).
    int32_t outerSaved = 0;
    int32_t outerMode = 0;
    std::vector<unsigned char> outerSettings;

    bool progress = false;

    // The mode statement and the compensation blocks (mode_stmt.cpp).
    int rSourceMode = -1;        // the R source the mode statements return to; -1 not yet known
    int compKind = 0;            // 1 insulation, 2 two-terminal, 3 three-terminal capacitance
    int compPass = 0;            // 0 none, 1 without the UUT, 2 with it
    const char* compStart = nullptr;
    std::string compMsgOn, compMsgOff;  // at connection, at disconnection
    std::vector<double> compValues;     // the first pass's readings
    size_t compIndex = 0, compCount = 0;
    bool compRef100 = false;     // the 100 MOhm reference switched in by the block
    bool corrSaved = false;      // the capacitance correction taken aside (value below)
    double corrValue = 0.0;
    // Pulses of the main meter: kept for the whole call.
    double pulseVolts = 5.0, pulseAmps = 0.1;
};

// Errors: the text in the status line (red), the position kept for the
// error offset; the statement's answer STMT_ERROR with st.result = -1.
int ScriptError(MeasProgState& st, const char* at, const char* format, ...) QRX_PRINTF(3, 4);

// Blank skipping between statements: blanks and the comment lines that a
// ';' at the start of the text or of a line begins.
const char* SkipStatementBlanks(const char* text, const char* p);
// The next word (letters, digits, '_') or one other character.
const char* PeekWord(const char* p, char* word, int n);
// p at blanks (not line feeds) skipped.
const char* SkipLineBlanks(const char* p);
// The end of the line (at the line feed or the terminator).
const char* LineEnd(const char* p);

// Operands of a measuring statement (points.cpp): fills st.name1/2,
// lists/counts, operandKind. STMT_NEXT, or STMT_ERROR after the message.
int ParseStatementOperands(MeasProgState& st, int forBus);
void FreeOperandLists(MeasProgState& st);
// The saved meter state taken out of (and put back into) the process-wide
// cells, so that each call level keeps its own.
void StashMeterState(int32_t* mode, std::vector<unsigned char>* settings);
void UnstashMeterState(int32_t mode, const std::vector<unsigned char>& settings);
// Bus statements "плюс6483", "минус6483", "линии6483" (kind 1..3).
int ExecBusStatement(MeasProgState& st, int kind);
// Drops the bus lists and restores the switching (before the next statement).
void DropBusLists(MeasProgState& st);

// Measuring statements (measure_stmt.cpp): after the operands, or a
// variable statement that ExecCommonStatement handed over (result 5).
int ExecMeasuringStatement(MeasProgState& st);
int ExecVariableStatement(MeasProgState& st);
// The tail after a comparison or condition, run (out of norm / true) or
// skipped (in norm / false).
int RunTail(MeasProgState& st, bool active);
int SkipTail(MeasProgState& st);
// A jump to a label (the label name read at st.pos, or given).
int ExecJump(MeasProgState& st, const char* label);

// Waits (waits.cpp).
int ParseWaitClause(MeasProgState& st);
// The "ждать" loop for a value out of norm: 1 the value came into norm, 0
// the wait ended (time-out or cancel, report done as the table says; the
// tail, if any, is still to run: *runTail set), STMT_ERROR on errors.
int WaitLoop(MeasProgState& st, bool* runTail, bool* reported);
void CloseWaitPopup(MeasProgState& st);
void WaitEndedInNorm(MeasProgState& st);
int ParseTimeMeasure(MeasProgState& st, int pulse);
int RunTimeMeasure(MeasProgState& st);

// One measurement of the statement's operands into st.value/value2/valueText;
// the measure function's answer (negative ends the call).
int32_t MeasureOperands(MeasProgState& st, double range);
// The verdicts of st.crit for st.value (and value2).
void CheckValues(MeasProgState& st);
// The statement's target variable (element st.targetIndex, the first when
// it is out of range) := value, or += / -= it by st.op; a variable without
// elements gets its first. Nothing without a target.
void AssignValue(MeasProgState& st, double value);
// The largest magnitude the applied criterion reaches (0 when none).
double CriterionRange(const NormCriterion* c);

// Power-supply outputs and described message-based instruments (instr_stmt.cpp).
// The single operand at p is such an output (parsed, nothing kept).
bool InstrumentOperandAt(const char* p);
// "включить"/"отключить" and the like before such an operand (on 1 or 0).
int ExecInstrSwitchStatement(MeasProgState& st, int on);
// After the operand: settings, switching and commands (STMT_NEXT), or a
// request for a reading (STMT_MEASURE, st.powerRequest set), or STMT_ERROR.
int ExecPowerStatement(MeasProgState& st);
int ExecMBasedStatement(MeasProgState& st);
// The reading asked for into st.value/valueText; 0 or STMT_ERROR.
int32_t MeasureInstrValue(MeasProgState& st);

// The mode statement and the compensation blocks (mode_stmt.cpp).
// "режим" (st.pos after the keyword).
int ExecModeStatement(MeasProgState& st);
// "проверить"/"проверка" followed by a block keyword at st.pos: true and the
// statement's answer in *answer; false when the word is not a block keyword.
bool ExecCompensationStart(MeasProgState& st, int* answer);
// Inside a block, a "конец" at p: true and the answer in *answer.
bool ExecCompensationEnd(MeasProgState& st, const char* p, int* answer);
// The measurement of a measuring statement inside a block (pass 1 stores
// the reading and answers MEASFN_NOTHING_MORE; pass 2 gives the difference
// in st.value / st.valueText), as MeasureOperands answers.
int32_t MeasureCompensated(MeasProgState& st, double range);
// However the call ends: the correction, the insulation-compensation flag
// and the 100 MOhm reference as they were before the block.
void EndCompensation(MeasProgState& st);
// Command lines, pulses, lamp and relay statements (cmd_stmt.cpp).
constexpr int CMD_STMT_NOT_MINE = -100;
// A statement whose first word is token (the rest at at); CMD_STMT_NOT_MINE
// when it is none of these.
int ExecCmdStatement(MeasProgState& st, const char* token, const char* at);
// "состояние" and one point on the right side of an assignment.
int ExecLineStateStatement(MeasProgState& st);
// The line clause at position: the position after it, position itself
// when none stands there (line left -1), NULL when it is malformed.
const char* ParseLineNumber(const char* position, int action, int32_t* line);
