// PROVISIONAL: the script interpreter's entries that the step framework
// calls, until the interpreter is built. Variables are the two tables of 256
// slots; expressions go to the expression library; the only common
// statements are assignments ("=", "+=", "-=", "*=", "/=") and "++"/"--" of
// numeric variables.
#include "script/provisional_steps.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"
#include "zolvex/Zolvex.h"

// Keeps script variables in two fixed tables and runs assignments on them. A statement is split
// into target, operator and expression; the expression is evaluated with both tables as its
// variables, and the result is written through the target slot's value pointer. Slots fill from
// the front, so the first empty name ends a table and no gap may be left in it. Clock and error
// counts are copied into their variables before each lookup or evaluation.
NumVar GlobalNumVars[NUM_VAR_MAX] = {};
// Holds names with a single '$'; those with "$$" belong to the global table.
NumVar LocalNumVars[NUM_VAR_MAX] = {};
int32_t SyntaxCheckMode = 0;

namespace {

// Overwrites whatever a script assigned to these three names. With an origin of 100 and a timer at
// 112.5, the elapsed value is 12.5.
void RefreshPredefined() {
    for (NumVar& v : GlobalNumVars) {
        if (!v.name[0]) break;
        if (CompareNamesNoCase(v.name, "$$Таймер") == 0) *v.value = Timer() - RunTimeOrigin;
        else if (CompareNamesNoCase(v.name, "$$ВсеОшибки") == 0) *v.value = allNotNorm.load();
        else if (CompareNamesNoCase(v.name, "$$Ошибки") == 0) *v.value = notNorm.load();
    }
}

void ClearTable(NumVar* table) {
    for (int i = 0; i < NUM_VAR_MAX; ++i) table[i] = NumVar{};
}

// Bytes from 0x80 count as letters so that Cyrillic names are accepted; isalnum needs the unsigned
// value.
bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

}  // namespace

// Returns null for a name without '$', for an unknown one when create is 0, and when the table is
// full.
NumVar* LookupNumVar(const char* name, int create) {
    if (!name || name[0] != '$') return nullptr;
    NumVar* table = name[1] == '$' ? GlobalNumVars : LocalNumVars;
    RefreshPredefined();
    for (int i = 0; i < NUM_VAR_MAX; ++i) {
        if (!table[i].name[0]) {
            if (!create) return nullptr;
            NumVar& v = table[i];
            std::snprintf(v.name, sizeof v.name, "%s", name);
            v.count = 1;
            v.inlineValue = 0.0;
            // The pointer refers into the slot itself, so a copied NumVar would still read and
            // write the original slot.
            v.value = &v.inlineValue;
            return &v;
        }
        if (CompareNamesNoCase(table[i].name, name) == 0) return &table[i];
    }
    return nullptr;
}

void ResetGlobalVars(int createPredefined) {
    ClearTable(GlobalNumVars);
    // Set before the variables are created, because each LookupNumVar call refreshes the timer
    // variable from it.
    RunTimeOrigin = Timer();
    if (createPredefined)
        for (const char* n : {"$$Таймер", "$$БылаОшибка", "$$ВсеОшибки", "$$Ошибки", "$$UMeas", "$$IMeas"})
            LookupNumVar(n, 1);
}

void ResetLocalVars() { ClearTable(LocalNumVars); }

// The caller's errorText needs 256 bytes. It is empty on success, and only then is the result
// meaningful.
double EvalExpression(const char* expression, char* errorText) {
    errorText[0] = '\0';
    RefreshPredefined();
    ZolvexHandle z = Zolvex_Create();
    if (!z) {
        std::snprintf(errorText, 256, "%s", "Недостаточно памяти для выполнения операции!");
        return 0.0;
    }
    for (NumVar* table : {GlobalNumVars, LocalNumVars})
        for (int i = 0; i < NUM_VAR_MAX && table[i].name[0]; ++i) Zolvex_AddVar(z, table[i].name, table[i].value);
    double value = 0.0;
    char err[ZOLVEX_ERROR_BUFFER_MIN] = "";
    // Evaluation is skipped when the expression cannot be set; the handle is closed in either
    // case.
    if (!Zolvex_Setexpr(z, expression, err) || !Zolvex_Evaluate(z, &value, err))
        std::snprintf(errorText, 256, "%s", err[0] ? err : "Ошибка");
    Zolvex_Close(z);
    return value;
}

// Returns 1 for a handled statement, 0 for one it does not know and -1 after showing an error. The
// keyword buffer, 128 bytes, receives the leading word or variable name even with 0, when the
// cursor stays put. On success the cursor stops at the ';', not behind it.
int ExecCommonStatement(int mode, const char** cursor, char* keyword, int* length, int, const char* (*)(double)) {
    const char* p = SkipBlanks(*cursor);
    const char* start = p;
    keyword[0] = '\0';
    if (*p != '$') {
        int n = 0;
        while (p[n] && IsNameChar(static_cast<unsigned char>(p[n])) && n < 127) keyword[n] = p[n], ++n;
        keyword[n] = '\0';
        return 0;
    }
    std::string name(1, '$');
    ++p;
    if (*p == '$') name += *p++;
    while (IsNameChar(static_cast<unsigned char>(*p))) name += *p++;
    std::snprintf(keyword, 128, "%s", name.c_str());
    p = SkipBlanks(p);
    const char* end = std::strchr(p, ';');
    if (!end) end = p + std::strlen(p);
    char op = 0;
    // The later operator search tests p[0] first because strchr would also find the terminating
    // zero.
    if ((p[0] == '+' && p[1] == '+') || (p[0] == '-' && p[1] == '-')) {
        op = p[0] == '+' ? 'i' : 'd';
        p += 2;
    } else if (p[0] && std::strchr("+-*/", p[0]) && p[1] == '=') {
        op = p[0];
        p += 2;
    } else if (p[0] == '=' && p[1] != '=') {
        // A double "==" is a comparison, not an assignment, and is left unhandled.
        op = '=';
        ++p;
    } else {
        return 0;
    }
    double value = 0.0;
    if (op != 'i' && op != 'd') {
        std::string expr(p, end);
        char err[256];
        value = EvalExpression(expr.c_str(), err);
        if (err[0]) {
            ShowStatusError("%s", err);
            return -1;
        }
    }
    *cursor = end;
    if (length) *length = static_cast<int>(end - start);
    // In a non-zero mode the expression has been evaluated, but no variable is looked up, created
    // or changed.
    if (mode != 0) return 1;
    // Only a plain '=' may create its target. With $a at 5, "$a+=2" stores 7, but on an unknown $a
    // it is an error.
    NumVar* v = LookupNumVar(name.c_str(), op == '=');
    if (!v) {
        ShowStatusError("Переменная %s не определена", name.c_str());
        return -1;
    }
    switch (op) {
        case '=': *v->value = value; break;
        case '+': *v->value += value; break;
        case '-': *v->value -= value; break;
        case '*': *v->value *= value; break;
        case '/': *v->value /= value; break;
        case 'i': *v->value += 1.0; break;
        case 'd': *v->value -= 1.0; break;
    }
    return 1;
}

// Copies up to the line end into ScratchText and doubles each '%', so that the result can serve as
// a printf format: "50% ok" becomes "50%% ok". The suffix is appended unchanged and cut to the
// space left.
int ExpandMessageText(int, const char* (*)(double), const char** position, const char* suffix) {
    const char* p = *position;
    size_t n = 0;
    // Each pass may add two characters, and the terminator must still fit.
    while (*p && *p != '\n' && n + 3 < sizeof ScratchText) {
        if (*p == '%') ScratchText[n++] = '%';
        ScratchText[n++] = *p++;
    }
    ScratchText[n] = '\0';
    if (suffix) std::strncat(ScratchText, suffix, sizeof ScratchText - n - 1);
    *position = p;
    return 0;
}
