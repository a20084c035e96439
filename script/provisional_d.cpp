// PROVISIONAL: the operand, quoted-text and norm readers of the measurement
// language that the UUT description languages use, until the script
// interpreter is built.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "script/provisional_steps.h"
#include "script/translate.h"

namespace {

// Takes an unsigned char because a signed one would make the codes above 0x7F negative and never
// equal.
bool IsQuote(unsigned char c) { return c == '"' || c == 0x93 || c == 0x94 || c == 0xAB || c == 0xBB; }

// A parenthesised expression at p ('('): its value; the position after ')'.
const char* ReadParenExpr(const char* p, double* value, bool* ok) {
    // Counts nesting to find the matching ')', so "(2*(3+1))" passes "2*(3+1)" to EvalExpression.
    // Without a match the value is not written.
    int depth = 0;
    const char* q = p;
    for (; *q; ++q) {
        if (*q == '(') ++depth;
        else if (*q == ')' && --depth == 0) break;
    }
    if (*q != ')') {
        *ok = false;
        return p;
    }
    std::string expr(p + 1, q);
    char err[256];
    *value = EvalExpression(expr.c_str(), err);
    *ok = err[0] == '\0';
    return q + 1;
}

// "$name" at p: its value.
const char* ReadVariable(const char* p, double* value, bool* ok) {
    char name[64];
    int len = 0;
    // A lone '$' has length 1 and is refused. The lookup goes to the provisional map, whereas a
    // variable inside parentheses is resolved by EvalExpression from the slot tables.
    const char* q = NextToken(p, name, 63, &len);
    *ok = len > 1 && GetNumVarProvisional(name, value);
    return *ok ? q : p;
}

}  // namespace

// Tries a parenthesised expression, a variable or an SI value, chosen by the first character. If
// that fails, the text is read as an ordinary token with isNumber 0. Use value only when isNumber
// is 1, because a failed expression may have written to it. For a number, token stays empty.
const char* ParseNumOperand(const char* text, char* token, int maximum, int* length, int* isNumber,
                            double* value) {
    *isNumber = 0;
    if (token) token[0] = '\0';
    if (length) *length = 0;
    if (!text) return text;
    const char* p = SkipBlanks(text);
    bool ok = false;
    if (*p == '(') {
        const char* q = ReadParenExpr(p, value, &ok);
        if (ok) {
            *isNumber = 1;
            if (length) *length = static_cast<int>(q - p);
            return q;
        }
    } else if (*p == '$') {
        const char* q = ReadVariable(p, value, &ok);
        if (ok) {
            *isNumber = 1;
            if (length) *length = static_cast<int>(q - p);
            return q;
        }
    } else {
        int n = ParseSiValue(p, value);
        if (n > 0) {
            *isNumber = 1;
            if (length) *length = n;
            return p + n;
        }
    }
    int len = 0;
    char local[64];
    // The token is read even when the caller wants none, since the returned position and length
    // depend on it.
    char* buf = token ? token : local;
    const char* q = NextToken(p, buf, token ? maximum : 63, &len);
    if (length) *length = len;
    return q;
}

// Works like ParseNumOperand but yields a rounded integer and accepts a leading minus before any
// of the number forms.
const char* ParseIntOperand(const char* text, char* token, int maximum, int* length, int* isNumber,
                            int32_t* value) {
    *isNumber = 0;
    if (token) token[0] = '\0';
    if (length) *length = 0;
    if (!text) return text;
    const char* p = SkipBlanks(text);
    const char* start = p;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        p = SkipBlanks(p + 1);
    }
    double v = 0.0;
    bool ok = false;
    const char* q = p;
    if (*p == '(') {
        q = ReadParenExpr(p, &v, &ok);
    } else if (*p == '$') {
        q = ReadVariable(p, &v, &ok);
    } else if (*p >= '0' && *p <= '9') {
        unsigned char x = static_cast<unsigned char>(p[1]);
        int base = 10;
        if (p[0] == '0' && (x == 'x' || x == 'X' || x == 0xF5 || x == 0xD5)) base = 16;
        else if (p[0] == '0' && (x == 'b' || x == 'B' || x == 0xC2 || x == 0xE2)) base = 2;
        // The two prefix characters are skipped: "0x1F" gives 31 and "0b101" gives 5.
        const char* digits = base == 10 ? p : p + 2;
        char* end = nullptr;
        long n = std::strtol(digits, &end, base);
        // A decimal number running straight into a name character, as in "12abc", is not a number
        // and is read as a token instead. A prefix without digits also falls through.
        if (end != digits && !(NameCharClass(static_cast<unsigned char>(*end)) && base == 10 &&
                               !(*end >= '0' && *end <= '9'))) {
            v = static_cast<double>(n);
            ok = true;
            q = end;
        }
    }
    if (ok) {
        // Halves round away from zero and the sign is applied afterwards, so "-(2.5)" gives -3.
        long r = std::lround(v);
        *value = static_cast<int32_t>(neg ? -r : r);
        *isNumber = 1;
        if (length) *length = static_cast<int>(q - start);
        return q;
    }
    int len = 0;
    char local[64];
    char* buf = token ? token : local;
    // Reads again from the start so that a minus sign already passed is not lost.
    q = NextToken(start, buf, token ? maximum : 63, &len);
    if (length) *length = len;
    return q;
}

// The text must point at the opening quote, which is skipped unchecked. The result points at the
// closing quote, not behind it, or at the end of the text if there is none. The output needs n + 1
// bytes.
const char* CopyQuotedText(const char* text, char* out, int n, int* length) {
    int k = 0;
    const char* p = text + 1;
    while (*p) {
        if (IsQuote(static_cast<unsigned char>(*p))) {
            // A doubled plain quote stands for one quote character inside the text.
            if (*p == '"' && p[1] == '"') {
                if (k < n) out[k++] = '"';
                p += 2;
                continue;
            }
            break;
        }
        // Excess characters are dropped but still scanned, so the closing quote is found for a cut
        // text too.
        if (k < n) out[k++] = *p;
        ++p;
    }
    out[k] = '\0';
    if (length) *length = k;
    return p;
}

// Reads a nominal with tolerances, or bare bounds, into up to two lower/upper pairs separated by
// '/'. Returns 1 with a nominal, 0 with bounds only, -1 for bad syntax and -2 for repeated or
// contradictory bounds. The text position moves only on success, while out may be partly filled
// after an error.
int ParseCriterion(int mode, const char** text, NormCriterion* out, char* sourceText) {
    std::memset(out, 0, sizeof *out);
    const char* p = SkipBlanks(*text);
    const char* start = p;
    int pair = 0;  // 0 first bound pair, 1 after '/'
    bool any = false;
    char tok[64];
    int len = 0, isNum = 0;
    double v = 0.0;
    auto num = [&](double* value) {
        const char* q = mode == 0 && *SkipBlanks(p) == '$' ? p : p;
        q = ParseNumOperand(q, tok, 63, &len, &isNum, value);
        if (!isNum) return false;
        p = q;
        return true;
    };
    auto setBound = [&](int which, double value) {  // which 0 lower, 1 upper
        // Slots 0 and 1 are the first pair, 2 and 3 the second. A slot already in use is refused,
        // so no bound silently replaces another.
        int i = pair * 2 + which;
        if (out->boundCodes[i]) return false;
        out->boundCodes[i] = which == 0 ? 1 : 2;
        out->bounds[i] = value;
        return true;
    };
    while (true) {
        p = SkipBlanks(p);
        if (!*p || *p == ')' || *p == ';' || *p == ',') break;
        if (*p == '/') {
            if (pair == 1) return -1;
            pair = 1;
            ++p;
            continue;
        }
        if (*p == '<' || *p == '>') {
            int which = *p == '>' ? 0 : 1;
            ++p;
            // The '=' makes no difference to the stored code; CheckCriterion accepts a value equal
            // to its bound either way.
            if (*p == '=') ++p;
            if (!num(&v)) return -1;
            if (!setBound(which, v)) return -2;
            any = true;
            continue;
        }
        // The word is read on trial; if it is no keyword, the position goes back for the sign and
        // number branches.
        const char* save = p;
        p = NextToken(p, tok, 63, &len);
        int kw = len > 0 ? MatchKeyword(tok, "от", "больше", "более", "до", "меньше", "менее", nullptr) : 0;
        if (kw) {
            if (!num(&v)) return -1;
            // The first three keywords set a lower bound, the last three an upper one.
            if (!setBound(kw <= 3 ? 0 : 1, v)) return -2;
            any = true;
            continue;
        }
        p = save;
        if (*p == '+' || *p == '-') {
            // Tolerances around the nominal: "+-x", "+x", "-x", '%' relative.
            if (!out->kind) return -1;
            bool plus = false, minus = false;
            if (p[0] == '+' && p[1] == '-') plus = minus = true, p += 2;
            else if (p[0] == '-' && p[1] == '+') plus = minus = true, p += 2;
            else if (*p == '+') plus = true, ++p;
            else minus = true, ++p;
            if (!num(&v)) return -1;
            p = SkipBlanks(p);
            if (*p == '%') {
                // Percentages become absolute here: "10+-5%" gives 0.5 and the bounds 9.5 and
                // 10.5. The magnitude of the nominal is used so that a negative one does not swap
                // the bounds.
                v = std::fabs(out->nominal) * v / 100.0;
                ++p;
            }
            if (minus && !setBound(0, out->nominal - v)) return -2;
            if (plus && !setBound(1, out->nominal + v)) return -2;
            any = true;
            continue;
        }
        if (num(&v)) {
            // One nominal serves both pairs and must precede the '/': "10+-1/+-2" gives 9 to 11
            // and 8 to 12.
            if (out->kind || pair) return -1;
            out->kind = 1;
            out->nominal = v;
            any = true;
            continue;
        }
        return -1;
    }
    if (!any) return -1;
    // Equal bounds are refused as well, so "5+-0" returns -2.
    for (int k = 0; k < 2; ++k)
        if (out->boundCodes[2 * k] && out->boundCodes[2 * k + 1] && out->bounds[2 * k] >= out->bounds[2 * k + 1])
            return -2;
    size_t n = static_cast<size_t>(p - start);
    while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t')) --n;
    // With its terminator the source text takes at most 128 bytes, which sourceText must be able
    // to hold.
    if (n > 127) n = 127;
    std::memcpy(out->source, start, n);
    out->source[n] = '\0';
    if (sourceText) std::memcpy(sourceText, out->source, n + 1);
    *text = p;
    return out->kind ? 1 : 0;
}
