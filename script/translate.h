// Script interpreter: what the other subsystems may call.
//
// PROVISIONAL: only the two name readers that the contact references use,
// over a small table of variables, until the script interpreter is built;
// script/provisional.cpp defines them.
#pragma once
#include <cstdint>

// At pos stands what follows the name of a string variable held in buffer
// (its "$" name). When the variable exists, its text replaces the buffer
// (at most maximum characters) and the position after the name is
// returned; otherwise pos comes back and the buffer stays.
const char* SubstStrVar(const char* pos, char* buffer, int maximum);

// A name token into buffer: a "$" numeric variable, or a token directly
// followed by one, has the variable's integer value (in decimal) in its
// place. The position after what was read.
const char* ExpandNameToken(const char* pos, char* buffer, int maximum, int* length);

// PROVISIONAL: the variable table behind the two readers; names with "$".
void SetStrVarProvisional(const char* name, const char* value);
void SetNumVarProvisional(const char* name, double value);
void ClearVarsProvisional();
// PROVISIONAL: reads a variable of that table; 1 when it exists.
int GetNumVarProvisional(const char* name, double* value);

// ===== Operands, quoted texts and norm criteria ==============================
// PROVISIONAL: the readers the UUT description languages use, until the
// script interpreter is built; script/provisional_d.cpp defines them.
struct NormCriterion;
// A numeric operand at text (blanks skipped): a number with an optional SI
// prefix and unit, a parenthesised expression or a "$" variable. isNumber 0
// when none stands there: the next token is then in token (at most maximum
// characters). The position after what was read.
const char* ParseNumOperand(const char* text, char* token, int maximum, int* length, int* isNumber,
                            double* value);
// An integer operand: decimal, "0x" hexadecimal, "0b" binary, an optional
// '-', a parenthesised expression (rounded) or a "$" variable (rounded).
const char* ParseIntOperand(const char* text, char* token, int maximum, int* length, int* isNumber,
                            int32_t* value);
// text at an opening quote ('"' or a typographic one): the characters up to
// the closing quote into out (at most n; a doubled quote is one quote); the
// position of the closing quote, or of the end of the text when none.
const char* CopyQuotedText(const char* text, char* out, int n, int* length);
// A norm criterion at *text (advanced past it) into out, its text into
// sourceText (128 bytes): 0 or 1 read, -1 syntax error, -2 a bound given
// twice or a lower bound not below the upper.
int ParseCriterion(int mode, const char** text, NormCriterion* out, char* sourceText);
// ===== Norm criteria, as the measurement steps check values ===================
// PROVISIONAL (script/provisional_e.cpp) until the interpreter is built.
// The first bound pair of a criterion (codes 1 minimum, 2 maximum, 17
// nominal minus, 18 nominal plus, 19 nominal plus or minus, 49..51 the same
// in percent): -1 below a lower bound, 1 above an upper one, 0 in norm.
int CheckCriterion(const int32_t* codes, const double* values, double nominal, double value);
// Raises the running maximum to the largest magnitude the first bound pair
// reaches; 1 when it raised it.
int CriterionMaxMagnitude(const int32_t* codes, const double* values, double nominal, double* maximum);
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

// ===== Output file and DOCX statements =====================================
#include <cstdio>
// The text file of the "Файл" statements: open from "Создать"/"Открыть" to
// the next of them or the end of the run (CloseScriptFile).
constexpr int SCRIPT_OUT_NAME_MAX = 260;
extern FILE* ScriptOutFile;
extern char ScriptOutFileName[SCRIPT_OUT_NAME_MAX + 1];
// The current DOCX document ("" none) and the text the run protocol
// replaces in it at the end of the run ("" none).
constexpr int DOCX_PATH_MAX = 511;
constexpr int DOCX_MARK_MAX = 127;
extern char DocxDocPath[DOCX_PATH_MAX + 1];
extern char DocxProtocolMark[DOCX_MARK_MAX + 1];
// The zip comment that marks a document made here from a template.
extern const char DocxOwnMarker[];
// The statements after their keywords "Файл" and "DOCX", position just after
// the keyword: 1 done, -1 after the message (ShowStatusError). While
// checkOnly is set no file is created, emptied, opened, written or copied.
int ExecFileStatement(int checkOnly, const char** position, int modeIndex, const char* (*formatter)(double));
int ExecDocxStatement(int checkOnly, const char** position, int modeIndex, const char* (*formatter)(double));
