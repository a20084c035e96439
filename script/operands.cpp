// Operand readers of the script language and the expression evaluation over
// the expression library with every numeric variable bound.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "script/translate.h"
#include "zolvex/Zolvex.h"

namespace {

// Reads the operands of script statements: a literal, a parenthesised expression or a numeric
// variable, from a text position to a value and the position after it. The literal readers run
// first and leave an unrecognised token in the buffer; the operand readers then test that token
// for a variable. Parenthesised text goes to EvalExpression, which binds the global and local
// tables to a fresh Zolvex handle for that one call. Success is told through ok, because the
// returned position can move on failure as well.
const char* TokenInto(const char* p, char* token, int maximum, int* length) {
    char local[64];
    int len = 0;
    const char* q = token ? NextToken(p, token, maximum, &len) : NextToken(p, local, 63, &len);
    if (length) *length = len;
    return q;
}

// Casting an out-of-range double to int32_t is undefined in C++, so the limits are tested first:
// NaN gives 0, 3e9 gives 2147483647, and -2.7 gives -2.
int32_t TruncToInt(double v) {
    if (!(v == v)) return 0;
    double t = std::trunc(v);
    if (t > 2147483647.0) return 2147483647;
    if (t < -2147483648.0) return static_cast<int32_t>(-2147483647 - 1);
    return static_cast<int32_t>(t);
}

// Steps 2 and 3 of the numeric operand: "-$x" or "$x" (with "[i]") after
// a reader left the token at q. ok 1 with the value when the variable and
// its element exist.
const char* VariableOperand(const char* q, char* token, int maximum, int* length, int* ok,
                            double* value) {
    char local[64];
    char* tok = token ? token : local;
    int max = token ? maximum : 63;
    bool negate = false;
    // A minus counts as a sign only when it is a token by itself with '$' directly behind it. The
    // variable name then replaces it in tok, so the sign survives only in negate.
    if (tok[0] == '-' && tok[1] == '\0' && *q == '$') {
        negate = true;
        q = TokenInto(q, tok, max, length);
    }
    // From here on, each early return leaves ok and value untouched. Callers must have set ok to 0
    // beforehand, as both literal readers do.
    if (tok[0] != '$') return q;
    NumVar* v = LookupNumVar(tok, 0);
    if (!v) return q;
    double x = 0.0;
    int found = 0;
    q = GetNumElement(q, v, &found, &x);
    if (!found) return q;
    *value = negate ? -x : x;
    *ok = 1;
    return q;
}

// The hexadecimal digit of a character after the look-alike fold; -1 for none.
int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    switch (c) {
        case 0xC0: case 0xE0: return 10;  // А а
        case 0xC2: case 0xE2: return 11;  // В в
        case 0xD1: case 0xF1: return 12;  // С с
        case 0xC5: case 0xE5: return 14;  // Е е
        default: return -1;
    }
}

}  // namespace

// 0x93 and 0x94 are the curly double quotes of Windows-1251. The cast to unsigned char at the call
// sites matters, since a signed char would never equal them.
int IsQuoteChar(unsigned char c) { return c == '"' || c == 0x93 || c == 0x94; }

// On failure the position comes back unchanged with ok 0, so the caller can try another reading of
// the same text. The match is found by depth: in "(a+(b))" the count runs 1, 2, 1, 0 and the scan
// stops at the last parenthesis.
const char* ParseParenExpr(const char* pos, int* ok, double* value) {
    *ok = 0;
    if (!pos || *pos != '(') return pos;
    int depth = 0;
    const char* q = pos;
    for (; *q; ++q) {
        if (*q == '(') ++depth;
        else if (*q == ')' && --depth == 0) break;
    }
    if (*q != ')') return pos;
    std::string expr(pos, q + 1);
    char error[256];
    double v = EvalExpression(expr.c_str(), error);
    // Only the error text tells failure from a genuine result of 0, which is why EvalExpression
    // empties it before doing anything else.
    if (error[0]) return pos;
    *value = v;
    *ok = 1;
    return q + 1;
}

// Tries an expression, then a number through ParseSiValue, then a plain token; ok stays 0 for the
// token. After an expression the token buffer is empty and length is 0, so callers must not take
// an empty token for a missing operand.
const char* ParseValueOrToken(const char* pos, char* token, int maximum, int* length, int* ok,
                              double* value) {
    *ok = 0;
    if (length) *length = 0;
    if (token) token[0] = '\0';
    if (!pos) return pos;
    const char* p = SkipBlanks(pos);
    if (*p == '(') {
        const char* q = ParseParenExpr(p, ok, value);
        if (*ok) return q;
    }
    if (!*p) return p;
    double v = 0.0;
    int n = ParseSiValue(p, &v);
    if (n > 0) {
        // A number too long for the buffer still yields its value; just its text is left out, with
        // length staying 0.
        if (token && maximum > n) {
            std::memcpy(token, p, static_cast<size_t>(n));
            token[n] = '\0';
            if (length) *length = n;
        }
        *value = v;
        *ok = 1;
        return p + n;
    }
    return TokenInto(p, token, maximum, length);
}

const char* ParseNumOperand(const char* pos, char* token, int maximum, int* length, int* ok,
                            double* value) {
    char local[64];
    // The variable step has to look at the token that was read, so a local buffer stands in when
    // the caller passes none.
    char* tok = token ? token : local;
    int max = token ? maximum : 63;
    const char* q = ParseValueOrToken(pos, tok, max, length, ok, value);
    if (*ok || !pos) return q;
    return VariableOperand(q, tok, max, length, ok, value);
}

const char* ParseIntLiteral(const char* pos, char* token, int maximum, int* length, int* ok,
                            int32_t* value) {
    *ok = 0;
    if (length) *length = 0;
    char local[64];
    char* tok = token ? token : local;
    int max = token ? maximum : 63;
    tok[0] = '\0';
    if (!pos) return pos;
    const char* p = SkipBlanks(pos);
    if (*p == '(') {
        double v = 0.0;
        const char* q = ParseParenExpr(p, ok, &v);
        if (*ok) {
            *value = TruncToInt(v);
            return q;
        }
    }
    int len = 0;
    bool negative = false;
    // The minus is consumed only before a digit. For "-$x" it stays in the text, so the token
    // reader returns it and VariableOperand can apply it.
    if (p[0] == '-' && p[1] >= '0' && p[1] <= '9') {
        negative = true;
        if (len < max) tok[len++] = '-';
        ++p;
    }
    // The character after a leading 0 names the base; past the end there is none.
    const unsigned char x = p[0] == '0' ? static_cast<unsigned char>(p[1]) : 0;
    int64_t acc = 0;
    bool done = false;
    // 0xF5 and 0xD5 are the Cyrillic letters that look like x and X in Windows-1251, accepted like
    // the Latin ones.
    if (p[0] == '0' && (x == 'x' || x == 'X' || x == 0xF5 || x == 0xD5)) {
        // Hexadecimal: up to 31 characters with the prefix.
        const char* q = p + 2;
        int digits = 0;
        while (q - p < 31 && HexDigit(static_cast<unsigned char>(*q)) >= 0) {
            // The mask keeps the low 32 bits, and the later cast reinterprets them as signed:
            // 0xFFFFFFFF gives -1.
            acc = (acc << 4 | HexDigit(static_cast<unsigned char>(*q))) & 0xFFFFFFFFLL;
            ++q;
            ++digits;
        }
        // Without a digit after the prefix nothing is consumed here, and the decimal branch below
        // reads just the 0, stopping at the x.
        if (digits > 0) {
            for (const char* c = p; c < q && len < max; ++c) tok[len++] = *c;
            p = q;
            *value = static_cast<int32_t>(static_cast<uint32_t>(acc));
            *ok = 1;
            done = true;
        }
    } else if (p[0] == '0' && (x == 'b' || x == 'B' || x == 0xC2)) {
        const char* q = p + 2;
        for (const char* c = p; c < q && len < max; ++c) tok[len++] = *c;
        while ((*q == '0' || *q == '1') && len < max) {
            acc = (acc << 1 | (*q - '0')) & 0xFFFFFFFFLL;
            tok[len++] = *q++;
        }
        p = q;
        *value = static_cast<int32_t>(static_cast<uint32_t>(acc));
        *ok = 1;
        done = true;
    }
    if (!done && *p >= '0' && *p <= '9') {
        // Decimal; values beyond 32 bits saturate.
        while (*p >= '0' && *p <= '9' && len < max) {
            // Accumulation stops once acc reaches 2^32, so it cannot overflow 64 bits, while the
            // remaining digits are still consumed.
            if (acc < 0x100000000LL) acc = acc * 10 + (*p - '0');
            tok[len++] = *p++;
        }
        // The negative limit is one larger, so -2147483648 is kept exactly and -9999999999
        // saturates to it.
        if (acc > 2147483647LL) acc = negative ? 2147483648LL : 2147483647LL;
        *value = static_cast<int32_t>(negative ? -acc : acc);
        *ok = 1;
        tok[len] = '\0';
        if (length) *length = len;
        return p;
    }
    if (done) {
        tok[len] = '\0';
        if (length) *length = len;
        if (negative) *value = -*value;
        return p;
    }
    return TokenInto(p, tok, max, length);
}

const char* ParseIntOperand(const char* pos, char* token, int maximum, int* length, int* ok,
                            int32_t* value) {
    char local[64];
    char* tok = token ? token : local;
    int max = token ? maximum : 63;
    const char* q = ParseIntLiteral(pos, tok, max, length, ok, value);
    if (*ok || !pos) return q;
    double v = 0.0;
    q = VariableOperand(q, tok, max, length, ok, &v);
    // The variable's double is truncated toward zero and clamped by TruncToInt, so $x holding 2.9
    // reads as 2.
    if (*ok) *value = TruncToInt(v);
    return q;
}

// Builds a name whose tail or whole may come from a numeric variable: with n at 5, "X$n" becomes
// "X5". If the variable or element can't be read, the token stays as read. The buffer needs
// maximum + 1 bytes.
const char* ExpandNameToken(const char* pos, char* buffer, int maximum, int* length) {
    int len = 0;
    const char* p = SkipBlanks(pos);
    if (*p == '$') {
        int ok = 0;
        int32_t v = 0;
        const char* q = ParseIntOperand(p, buffer, maximum, &len, &ok, &v);
        if (ok) len = std::snprintf(buffer, static_cast<size_t>(maximum) + 1, "%d", v);
        // snprintf returns the length it wanted to write, so a cut number would otherwise report
        // more characters than the buffer holds.
        if (len > maximum) len = maximum;
        if (length) *length = len;
        return q;
    }
    const char* q = NextToken(p, buffer, maximum, &len);
    if (len > 0 && *q == '$') {
        int n = VarNameLength(q);
        if (n > 0 && n <= 32) {
            if (NumVar* var = TakeNumVarRef(q, 0)) {
                int ok = 0;
                double x = 0.0;
                const char* after = GetNumElement(q + n, var, &ok, &x);
                if (ok) {
                    len += std::snprintf(buffer + len, static_cast<size_t>(maximum - len) + 1, "%d",
                                         TruncToInt(x));
                    if (len > maximum) len = maximum;
                    q = after;
                }
            }
        }
    }
    if (length) *length = len;
    return q;
}

// Expects pos just after the opening quote and returns the closing quote itself, not the position
// after it. Two adjacent quotes stand for one: a""b" gives a"b with length 3. It also stops at the
// end of the text or at maximum, so the caller must check what it stopped on. out needs maximum +
// 1 bytes.
const char* CopyQuotedText(const char* pos, char* out, int maximum, int* length) {
    int k = 0;
    const char* p = pos;
    while (*p && k < maximum) {
        if (IsQuoteChar(static_cast<unsigned char>(*p))) {
            if (!IsQuoteChar(static_cast<unsigned char>(p[1]))) break;
            out[k++] = p[1];
            p += 2;
            continue;
        }
        out[k++] = *p++;
    }
    out[k] = '\0';
    if (length) *length = k;
    return p;
}

// errorText must hold 256 bytes. An empty text afterwards means success; on failure the result is
// 0.0.
double EvalExpression(const char* expression, char* errorText) {
    errorText[0] = '\0';
    ZolvexHandle z = Zolvex_Create();
    if (!z) {
        std::snprintf(errorText, 256, "%s", "Недостаточно памяти для выполнения операции!");
        return 0.0;
    }
    // A lookup refreshes the timer and the error counters.
    LookupNumVar(PredefinedGlobals[0], 0);
    char name[48];
    for (NumVar* table : {GlobalNumVars, LocalNumVars}) {
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            NumVar& v = table[i];
            if (!v.name[0]) continue;
            // A scalar keeps its value inside the record and is bound by its bare name. An array
            // is bound with its size in the name, so X with 5 values goes in as "X[5]".
            if (v.values == &v.inlineValue) {
                Zolvex_AddVar(z, v.name, v.values);
            } else {
                std::snprintf(name, sizeof name, "%s[%d]", v.name, v.count);
                Zolvex_AddVar(z, name, v.values);
            }
        }
    }
    double value = 0.0;
    char error[256] = "";
    // Evaluation runs only if the expression was accepted. Both outcomes reach the Zolvex_Close
    // below, so the handle is released either way.
    if (!Zolvex_Setexpr(z, expression ? expression : "", error) || !Zolvex_Evaluate(z, &value, error)) {
        std::snprintf(errorText, 256, "%s", error[0] ? error : "Ошибка синтаксиса");
        value = 0.0;
    }
    Zolvex_Close(z);
    return value;
}
