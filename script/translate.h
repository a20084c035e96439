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
// The text viewer of the help and of the chain lists (panel VIEWHLP); with a
// text it shows that text.
void mnu_RuntimeHelp(int menuBar, int menuItem, const char* text, int panel);
