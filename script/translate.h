// Script interpreter: what the other subsystems may call.
//
// Variables (vars.cpp), operands and expressions (operands.cpp), procedures,
// labels and conditions (procs.cpp), message texts (msgtext.cpp), norm
// criteria (criteria.cpp) and the statements all scripts share
// (common_stmt.cpp). The executor's entries are declared further down by
// their own sources.
//
// Texts are Windows-1251. Readers take a text position and return the
// position after what they consumed; on failure the position comes back as
// it was and the caller chooses the message.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <string>

#include "core/common.h"
#include "script/Script.h"

struct NormCriterion;  // hardware/common.h

// ===== Run flags the interpreter reads ========================================

// The current depth of procedure calls; 0 at the top level. Variables
// remember the depth they were created at.
extern int32_t ProcNestingDepth;
// The error counter of the whole run (the run loop's; it leaves out the
// current check); that of the current check is in script/Script.h.
extern std::atomic<int32_t>& TotalErrorCount;

// ===== Variables ================================================================

constexpr int VAR_TABLE_SIZE = 256;
constexpr int NUM_VAR_MAX = VAR_TABLE_SIZE;
constexpr int STR_VAR_TEXT = 256;  // one string element: 255 characters and the terminator
constexpr int VAR_NAME_MAX = 30;   // a name read from a text, prefix included

// A numeric variable. count 0: created, no value yet; 1 a scalar (values ->
// inlineValue); N an array of N elements (values -> a heap block).
struct NumVar {
    char name[32];  // with its "$" or "$$"; empty = free slot
    int32_t level;  // ProcNestingDepth at creation
    int32_t count;
    double* values;
    double inlineValue;
};

// A string variable: elements of STR_VAR_TEXT characters each.
struct StrVar {
    char name[32];
    int32_t level;
    int32_t count;
    char* values;  // inlineText for a scalar, else a heap block of count x 256
    char inlineText[STR_VAR_TEXT];
};

// "$$" names are global, any other "$" name local.
extern NumVar GlobalNumVars[VAR_TABLE_SIZE];
extern NumVar LocalNumVars[VAR_TABLE_SIZE];
extern StrVar GlobalStrVars[VAR_TABLE_SIZE];
extern StrVar LocalStrVars[VAR_TABLE_SIZE];

// The predefined globals, slots 1..6 of GlobalNumVars after every reset.
extern const char* const PredefinedGlobals[6];

// Lookup by name (case and look-alike letters ignored). With create, a
// missing variable is made (count 0) and a variable of the other kind with
// the same name in the same scope is removed. NULL when absent (or the table
// is full: "Недостаточно памяти для выполнения операции!").
NumVar* LookupNumVar(const char* name, int create);
StrVar* LookupStrVar(const char* name, int create);
// The variable whose name stands at pos ('$' or "$$" and name characters);
// the position is not moved: the caller steps over VarNameLength(pos).
NumVar* TakeNumVarRef(const char* pos, int create);
StrVar* TakeStrVarRef(const char* pos, int create);
// The length of the variable name at pos (0 when none or 31 and more).
int VarNameLength(const char* pos);
// Element readers: no '[' at pos gives element 1; "[i]" with i in 1..count
// selects element i and moves past ']'. ok 0 (position unchanged) otherwise.
const char* GetNumElement(const char* pos, const NumVar* var, int* ok, double* value);
const char* GetStrElement(const char* pos, StrVar* var, int* ok, char** text);
// index 0 without '['; i - 1 for "[i]" in 1..count; -2 above count; -1 for a
// malformed index or one below 1 (position unchanged in both errors).
const char* ParseArrayIndex(const char* pos, int count, int* index);
// buffer holds a string variable's name; at pos may stand "[i]". When the
// variable exists its element's text replaces the buffer (at most maximum
// characters) and the position after the index is returned; otherwise pos
// (or, for a bad index, the position reached).
const char* SubstStrVar(const char* pos, char* buffer, int maximum);

// Frees every local, numeric or string, created deeper than level.
void DropLocalsAbove(int level);
// Removes the globals that received a value since the same owner's last
// call, then records the counts for this owner (the checks of a step).
void DropGlobalsSinceSnapshot(uintptr_t owner);
// All globals cleared, the six predefined made; RunTimeOrigin := now.
void ResetGlobalVars();
// All locals cleared and the loop table emptied.
void ResetLocalVars();
// Values of every variable saved; restored values keep names and counts.
void SaveVarSnapshot();
void RestoreVarSnapshot();

// ===== Operands and expressions ================================================

// At '(' : the parenthesised expression's value; ok 0 when it does not
// close or does not evaluate. The position after ')' when ok.
const char* ParseParenExpr(const char* pos, int* ok, double* value);
// A number with an optional SI prefix and unit, or a parenthesised
// expression; else the next token goes to token (maximum characters).
const char* ParseValueOrToken(const char* pos, char* token, int maximum, int* length, int* ok,
                              double* value);
// As ParseValueOrToken, and numeric variables (also "-$x" and "$a[i]").
const char* ParseNumOperand(const char* pos, char* token, int maximum, int* length, int* ok,
                            double* value);
// Integers: decimal, 0x / 0х hexadecimal, 0b / 0В binary, '-', a
// parenthesised expression (truncated).
const char* ParseIntLiteral(const char* pos, char* token, int maximum, int* length, int* ok,
                            int32_t* value);
// As ParseIntLiteral, and numeric variables (truncated toward zero).
const char* ParseIntOperand(const char* pos, char* token, int maximum, int* length, int* ok,
                            int32_t* value);
// A name token with a numeric variable suffix ("X$n" -> "X3"), or a bare
// numeric variable's value, into buffer.
const char* ExpandNameToken(const char* pos, char* buffer, int maximum, int* length);
// pos just after an opening quote: the characters up to the closing quote
// (a doubled quote is one) into out, at most maximum; returns the position
// of the closing quote, or where copying stopped (then no quote stands there).
const char* CopyQuotedText(const char* pos, char* out, int maximum, int* length);
// 1 for '"' and the typographic quotes 0x93 / 0x94.
int IsQuoteChar(unsigned char c);
// Evaluates over every numeric variable; errorText (256 bytes) empty on
// success, else the library's error text and the value 0.
double EvalExpression(const char* expression, char* errorText);

// ===== Procedures, labels and conditions ========================================

constexpr int PROC_TABLE_SIZE = 64;
constexpr int PROC_PARAM_MAX = 8;
struct ProcRecord {
    char name[128];
    const char* text;    // the program text the table was built from
    int32_t bodyOffset;  // from the start of text; 0 = free record
    int32_t bodyLength;  // up to the start of the "конец процедуры" line
    char params[PROC_PARAM_MAX][32];  // "$x" numeric, "@x" text; empty ends
};
extern ProcRecord ProcTable[PROC_TABLE_SIZE];
// Status of BuildProcTable for a 65th definition; the executor shows
// ProcTableFullText (a plain "Ошибка синтаксиса" for -1).
constexpr int PROC_TABLE_FULL = -2;
extern const char ProcTableFullText[];
// Fills ProcTable; status = procedures found, -1 on a syntax error, or
// PROC_TABLE_FULL; on failure the position of the offending line.
// Otherwise the position where the program's own statements begin.
const char* BuildProcTable(const char* text, int* status);
// A line ":name": the position after its name; NULL when there is none.
const char* FindLocalLabel(const char* text, const char* label);
// *pos at '(': the text inside the parentheses into SharedTextBuffer, *pos
// after ')'. 0, or -1 (a ';', line feed or the end before the ')').
int CopyCondition(const char** pos);

// ===== Message texts ============================================================

// The text of a message: the rest of the line or a quoted text over lines,
// with variables, unit prefixes, contact names and report-template
// parameters expanded into SharedTextBuffer; every literal '%' doubled, so
// the result is a printf format. *pos moves to the line end or after the
// closing quote. 0, or -1 when a quoted text does not close. note (may be
// NULL) is appended as " (note)".
int ExpandMessageText(int modeIndex, ValueFormatter formatter, const char** pos, const char* note);
// The rest of the line without its last ';' (unless a '"' stands after it);
// *pos to the line end or to that ';'.
int ExpandMessageLine(int modeIndex, ValueFormatter formatter, const char** pos, const char* note);
// An expanded text as plain text: every doubled '%' single again, for the
// report, the status line and popups, which get it through "%s".
std::string UndoublePercent(const char* expanded);
// Copies text into out (size bytes) with its "$$" numeric globals replaced
// by their values; every '%' doubled.
void ExpandGlobalVarsText(const char* text, char* out, int size);

// ===== Norm criteria ============================================================

// A criterion at *pos into out (its text into text, 128 bytes, or NULL):
// 1 read, 0 none (or only a nominal), -1 syntax error, -2 a bound given twice
// or a minimum not below its maximum. varsAllowed lets values be numeric
// variables.
int ParseCriterion(int varsAllowed, const char** pos, NormCriterion* out, char* text);
// One bound pair against value: -1 below, 0 in norm, 1 above.
int CheckCriterion(const int32_t* codes, const double* values, double nominal, double value);
// Raises *maximum to the largest magnitude the pair admits; 1 when raised.
int CriterionMaxMagnitude(const int32_t* codes, const double* values, double nominal, double* maximum);
// The least and the greatest value the pair admits (-inf and +inf where it
// sets no bound).
void CriterionSpan(const int32_t* codes, const double* values, double nominal, double* least, double* greatest);

// ===== Common statements ========================================================

// The results of ExecCommonStatement.
enum : int {
    COMMON_NOT_MINE = 0,  // position after the first token (in the token buffer)
    COMMON_ERROR = -1,    // message shown
    COMMON_DONE = 1,
    COMMON_ERROR_STMT = 2,  // "ошибка": the caller counts one error
    COMMON_ABORT = 3,       // "сообщение" answered "Прервать"
    COMMON_STOP = 4,        // "стоп": the program or procedure ends
    COMMON_ASSIGN = 5,      // AssignTarget / AssignTargetIndex; position before the operator
    COMMON_JUMP = 6,        // the token holds the label
    COMMON_DEBUG = 8,       // "отладка" with breakpoints on
};
constexpr int COMMON_TOKEN_MAX = 127;  // the token buffer holds 128 bytes

constexpr int LOOP_SLOT_COUNT = 16;
struct LoopSlot {
    char name[32];      // the loop variable; empty = free
    const char* start;  // just after the loop's "цикл (...)"
};
extern LoopSlot LoopTable[LOOP_SLOT_COUNT];

// Set just before result 5: the variable and its 1-based element.
extern NumVar* AssignTarget;
extern int32_t AssignTargetIndex;

// One statement at *pos. With checkOnly set every result but 0, -1 and 5
// comes back as 1. modeIndex and formatter go to the message expansion.
int ExecCommonStatement(int checkOnly, const char** pos, char* token, int* length, int modeIndex,
                        ValueFormatter formatter);

// The "Файл" and "DOCX" statements; *pos just after the keyword, moved past
// the statement. 1, or -1 after the message.
int ExecFileStatement(int checkOnly, const char** pos, int modeIndex, ValueFormatter formatter);
int ExecDocxStatement(int checkOnly, const char** pos, int modeIndex, ValueFormatter formatter);

// ===== Run-time help and the text viewer ====================================
// A help topic of the script language: its menu title and its text, marked
// up with <b>, </b>, <i> and </i>.
struct HelpTopic {
    const char* title;
    const char* text;
    int32_t reserved[2];
};
// The topics the step editors' help menus list.
extern const HelpTopic HelpTopicReport;   // "Работа с протоколом"
extern const HelpTopic HelpTopicFlow;     // "Управление исполнением"
extern const HelpTopic HelpTopicDialogs;  // "Окна сообщений и запросов"
extern const HelpTopic HelpTopicChecks;   // "Операции проверок"
extern const HelpTopic HelpTopicVars;     // "Переменные и математика"
extern const HelpTopic HelpTopicDocx;     // "Работа с шаблоном DOCX"
extern const HelpTopic HelpTopicProcs;    // "Процедуры"
extern const HelpTopic HelpTopicTelbo;    // "Работа с датчиками 1-Wire через TELBO"
// The viewer panel VIEWHLP, loaded on first use (0 before).
extern int HelpViewerPanel;
// Shows the text (tags as bold and italic) in the viewer and brings it up;
// the viewer keeps its own copy. Called directly with the text, or as a
// menu callback with the text as callback data.
void mnu_RuntimeHelp(int menuBar, int menuItem, const char* text, int panel);
void mnu_RuntimeHelp(int menuBar, int menuItem, void* callbackData, int panel);
// Appends text at the end of a rich-text control, its tags turned into
// bold and italic runs; other text in angle brackets stays as it is.
void AppendMarkupText(int panel, int control, const char* text);

// ===== Output file and DOCX documents (output_stmt.cpp) =====================
// The text file of the "Файл" statements: open from "Создать"/"Открыть" to
// the next of them or the end of the run (CloseScriptFile, which a second
// time finds nothing open). While checking no file is created, emptied,
// opened or written.
constexpr int SCRIPT_OUT_NAME_MAX = 260;
extern FILE* ScriptOutFile;
extern char ScriptOutFileName[SCRIPT_OUT_NAME_MAX + 1];
void CloseScriptFile();
// The current DOCX document ("" none) and the text the run protocol
// replaces in it at the end of the run ("" none).
constexpr int DOCX_PATH_MAX = 511;
constexpr int DOCX_MARK_MAX = 127;
extern char DocxDocPath[DOCX_PATH_MAX + 1];
extern char DocxProtocolMark[DOCX_MARK_MAX + 1];
// The start of a run: the document and its mark forgotten.
void ForgetDocxDocument();
// The zip comment that marks a document made here from a template: only
// such a file is written over by the next copy of a template.
extern const char DocxOwnMarker[];

// ===== Small conveniences over the variables ===================================

// Element 1 of the numeric variable of that name := value (made a scalar
// when absent or without a value); 0, -1 when the table is full.
int SetNumVarValue(const char* name, double value);
// Element 1 of that numeric variable; 1 when it exists and has a value.
int GetNumVarValue(const char* name, double* value);
// Element 1 of the string variable of that name := text (cut to 255).
int SetStrVarValue(const char* name, const char* text);

// Fills the hooks of the subsystems below that the interpreter serves (and
// those of the lower subsystems first); called at start-up.
void RegisterScriptHooks();
