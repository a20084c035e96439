// Script interpreter: the entries the step framework calls.
// PROVISIONAL: the numeric variables, expressions over the expression
// library and the assignments of the common statements, until the script
// interpreter is built; script/provisional_steps.cpp defines them.
#pragma once
#include <cstdint>

// A numeric variable: a plain one keeps its value inline.
struct NumVar {
    char name[32];
    int32_t count;   // 1 for a plain variable
    double* value;   // &inlineValue for a plain variable
    double inlineValue;
};
constexpr int NUM_VAR_MAX = 256;
extern NumVar GlobalNumVars[NUM_VAR_MAX];
extern NumVar LocalNumVars[NUM_VAR_MAX];

// While set, statements are only checked; the run start clears it.
extern int32_t SyntaxCheckMode;

// "$$" names among the globals, others among the locals (names compared
// without case and look-alike letters); NULL when absent and not created,
// or when the table is full.
NumVar* LookupNumVar(const char* name, int create);
// Clears the globals; sets RunTimeOrigin; with 1 creates the predefined ones.
void ResetGlobalVars(int createPredefined);
void ResetLocalVars();
// errorText: 256 bytes, empty on success.
double EvalExpression(const char* expression, char* errorText);
// One statement at *cursor (advanced past it): 1 done, -1 error (reported in
// the status line), 0 not a common statement.
int ExecCommonStatement(int mode, const char** cursor, char* keyword, int* length, int modeIndex,
                        const char* (*formatter)(double));
void CloseScriptFile();
// Expands the line at *position into ScratchText ('%' doubled); 0, or -1.
int ExpandMessageText(int mode, const char* (*formatter)(double), const char** position,
                      const char* suffix);
