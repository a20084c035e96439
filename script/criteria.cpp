// Norm criteria: ">min <max", "N +- D", "N +D1 -D2", the same in percent,
// a second pair after '/', and "есть цепь" / "нет цепи".
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hardware/common.h"
#include "script/translate.h"

namespace {

// Leading letters of a word compared on n characters (case and look-alikes
// ignored).
bool StartsWithWord(const char* p, const char* word, int n) { return CompareNamesNoCaseN(p, word, n) == 0; }

}  // namespace

// Reads an optional nominal, then bounds in up to two pairs split by '/'. The loop puts a pair's
// upper bound in slot 2k and its lower one in slot 2k+1. Answers 1 for a criterion, 0 for none, -1
// for bad syntax and -2 for a bound given twice or an empty range. With 0, *pos still moves past a
// lone nominal. text may be null; otherwise it needs 128 bytes, as the source is cut at 127
// characters.
int ParseCriterion(int varsAllowed, const char** pos, NormCriterion* out, char* text) {
    std::memset(out, 0, sizeof *out);
    if (text) text[0] = '\0';
    const char* p = SkipBlanks(*pos);
    if (!*p) return 0;
    bool paren = false;
    if (*p == '(') {
        paren = true;
        p = SkipBlanks(p + 1);
    }
    const char* start = p;
    // The code goes into slot 0 whichever side it limits, which works because CheckCriterion goes
    // by the code, not the slot. n counts the characters compared and also the bytes skipped, so
    // the phrases need one byte per letter. A missing ')' gives -1 with *pos moved to where it was
    // expected.
    auto fixedWord = [&](const char* word, int n, int code, double value) {
        out->boundCodes[0] = code;
        out->bounds[0] = value;
        std::strcpy(out->source, word);
        if (text) std::strcpy(text, word);
        p = SkipBlanks(p + n);
        if (paren) {
            if (*p != ')') {
                *pos = p;
                return -1;
            }
            p = SkipBlanks(p + 1);
        }
        *pos = p;
        return 1;
    };
    // The two phrases overlap around 50: a reading of exactly 50 meets both, while 51 fails this
    // one and 49 fails the next.
    if (StartsWithWord(p, "есть цепь", 9)) return fixedWord("есть цепь", 9, NORM_MAX, 50.0000001);
    if (StartsWithWord(p, "нет цепи", 8)) return fixedWord("нет цепи", 8, NORM_MIN, 49.9999999);

    char token[64];
    int len = 0, ok = 0;
    double v = 0.0;
    auto readValue = [&](const char* at, double* value) -> const char* {
        int good = 0;
        const char* q = varsAllowed ? ParseNumOperand(at, token, 63, &len, &good, value)
                                    : ParseValueOrToken(at, token, 63, &len, &good, value);
        return good ? q : nullptr;
    };
    // Kind 2 is a deviation without a nominal; p stays put so that the loop reads the "+-" itself.
    // Kind 0 accepts absolute limits alone, so a leading "+5" ends with -1.
    if (p[0] == '+' && p[1] == '-') {
        out->kind = 2;
    } else if (const char* q = *p == '+' ? nullptr : readValue(p, &v)) {
        out->kind = 1;
        out->nominal = v;
        p = q;
    }
    int pair = 0;
    const char* slash = nullptr;  // a '/' with no bound after it is not read
    bool relative = false;
    bool any = false;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') ++p;
        const char* tokenStart = p;
        int side = 0;  // 1 minimum, 2 maximum
        const char* after = NextToken(p, token, 63, &len);
        // MatchKeyword answers with the place in the list, counted from 1: places 1 to 3 are
        // minimum words, 4 to 6 maximum words. Added words must keep this split.
        int word = len > 1 ? MatchKeyword(token, "от", "больше", "более", "до", "меньше", "менее", nullptr) : 0;
        if (word) {
            side = word <= 3 ? 1 : 2;
            p = after;
        } else {
            p = tokenStart;
            if (*p == '+' && p[1] == '-') {
                const char* q = readValue(p + 2, &v);
                if (!q || out->kind == 0) return -1;
                out->boundCodes[pair * 2] = out->boundCodes[pair * 2 + 1] = NORM_NOM_PLUSMINUS;
                out->bounds[pair * 2] = out->bounds[pair * 2 + 1] = v;
                p = q;
            } else if (*p == '+') {
                const char* q = readValue(p + 1, &v);
                if (!q || out->kind == 0) return -1;
                if (out->boundCodes[pair * 2]) return -2;
                out->boundCodes[pair * 2] = NORM_NOM_PLUS;
                out->bounds[pair * 2] = v;
                p = q;
            } else if (*p == '-') {
                const char* q = readValue(p + 1, &v);
                if (!q || out->kind == 0) return -1;
                if (out->boundCodes[pair * 2 + 1]) return -2;
                out->boundCodes[pair * 2 + 1] = NORM_NOM_MINUS;
                out->bounds[pair * 2 + 1] = v;
                p = q;
            } else if (*p == '/') {
                if (pair == 1) return -1;  // a third pair
                pair = 1;
                slash = p;
                ++p;
                continue;
            } else if (*p == '<') {
                side = 2;
                ++p;
            } else if (*p == '>') {
                side = 1;
                ++p;
            } else {
                break;
            }
        }
        if (side) {
            const char* q = readValue(p, &v);
            // Absolute limits and a nominal exclude each other: ">5 <10" stores 5 in slot 1 and 10
            // in slot 0, but "7 <10" ends with -1.
            if (!q || out->kind != 0) return -1;
            const int slot = pair * 2 + (side == 1 ? 1 : 0);
            if (out->boundCodes[slot]) return -2;
            out->boundCodes[slot] = side == 1 ? NORM_MIN : NORM_MAX;
            out->bounds[slot] = v;
            p = q;
        }
        any = true;
        // One '%' makes the whole criterion relative: in "100 +5 -3%" both deviations become
        // percentages.
        if (*p == '%') {
            relative = true;
            ++p;
        }
    }
    (void)ok;
    if (slash && !out->boundCodes[2] && !out->boundCodes[3]) p = slash;
    auto fillText = [&](const char* end) {
        size_t n = static_cast<size_t>(end - start);
        while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t' || start[n - 1] == '\r' ||
                         start[n - 1] == '\n'))
            --n;
        if (n > 127) n = 127;
        std::memcpy(out->source, start, n);
        out->source[n] = '\0';
        if (text) std::memcpy(text, out->source, n + 1);
    };
    bool codeSet = false;
    for (int i = 0; i < 4; ++i) codeSet = codeSet || out->boundCodes[i] != 0;
    if (!any || !codeSet) {
        if (out->kind == 1) {
            // The nominal is consumed: the callers read what follows it.
            fillText(p);
            *pos = p;
        }
        return 0;
    }
    if (relative) {
        for (int i = 0; i < 4; ++i) {
            int32_t& c = out->boundCodes[i];
            if (c == 0) continue;
            // The deviation codes must form one range from NORM_NOM_MINUS to NORM_NOM_PLUSMINUS,
            // with the absolute codes outside it, so that "<5%" is refused.
            if (c < NORM_NOM_MINUS || c > NORM_NOM_PLUSMINUS) return -1;
            c += NORM_REL;
        }
    }
    if (paren) {
        p = SkipBlanks(p);
        if (*p != ')') return -1;
        ++p;
        fillText(p);
        p = SkipBlanks(p);
    } else {
        fillText(p);
    }
    // Absolute limits must leave room between them: ">6 <5" and also ">5 <5" give -2, with *pos
    // not yet moved.
    for (int k = 0; k < 2; ++k)
        if (out->boundCodes[2 * k] == NORM_MAX && out->boundCodes[2 * k + 1] == NORM_MIN &&
            !(out->bounds[2 * k + 1] < out->bounds[2 * k]))
            return -2;
    *pos = p;
    return 1;
}

namespace {

// The bounds one deviation code gives around the nominal.
double LowerOf(int32_t code, double d, double nominal) {
    if (code == NORM_NOM_MINUS || code == NORM_NOM_PLUSMINUS) return nominal - d;
    // For a negative nominal the factors swap so that the result is still the lower end: with d =
    // 5, nominal 100 gives 95 and -100 gives -105. Any code not named above lands here, so callers
    // must pass deviation codes.
    return nominal >= 0 ? nominal * (100.0 - d) / 100.0 : nominal * (100.0 + d) / 100.0;
}
// Mirror of LowerOf: 5 percent on nominal 100 gives 105, on -100 it gives -95.
double UpperOf(int32_t code, double d, double nominal) {
    if (code == NORM_NOM_PLUS || code == NORM_NOM_PLUSMINUS) return nominal + d;
    return nominal >= 0 ? nominal * (100.0 + d) / 100.0 : nominal * (100.0 - d) / 100.0;
}

}  // namespace

// Judges value against one pair: -1 below, 1 above, 0 in norm. The first slot that fails decides.
// A value equal to a limit passes, because the comparisons are strict. Zero or unknown codes set
// no limit, and null arrays give 0.
int CheckCriterion(const int32_t* codes, const double* values, double nominal, double value) {
    if (!codes || !values) return 0;
    for (int k = 0; k < 2; ++k) {
        const int32_t c = codes[k];
        const double d = values[k];
        switch (c) {
            case NORM_MIN:
                if (value < d) return -1;
                break;
            case NORM_MAX:
                if (value > d) return 1;
                break;
            case NORM_NOM_MINUS:
            case NORM_NOM_MINUS + NORM_REL:
                if (value < LowerOf(c, d, nominal)) return -1;
                break;
            case NORM_NOM_PLUS:
            case NORM_NOM_PLUS + NORM_REL:
                if (value > UpperOf(c, d, nominal)) return 1;
                break;
            case NORM_NOM_PLUSMINUS:
                if (value < LowerOf(c, d, nominal)) return -1;
                if (value > UpperOf(c, d, nominal)) return 1;
                return 0;  // both codes at once
            case NORM_NOM_PLUSMINUS + NORM_REL:
                if (value > UpperOf(c, d, nominal)) return 1;
                if (value < LowerOf(c, d, nominal)) return -1;
                return 0;
            default:
                break;
        }
    }
    return 0;
}

// Starts from an endless range and narrows it by each code, so the result is the overlap of the
// pair. A side without a limit stays infinite, and callers must be ready for that. Either output
// may be null.
void CriterionSpan(const int32_t* codes, const double* values, double nominal, double* least, double* greatest) {
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    for (int k = 0; codes && values && k < 2; ++k) {
        const int32_t c = codes[k];
        const double d = values[k];
        switch (c) {
            case NORM_MIN: lo = std::max(lo, d); break;
            case NORM_MAX: hi = std::min(hi, d); break;
            case NORM_NOM_MINUS:
            case NORM_NOM_MINUS + NORM_REL: lo = std::max(lo, LowerOf(c, d, nominal)); break;
            case NORM_NOM_PLUS:
            case NORM_NOM_PLUS + NORM_REL: hi = std::min(hi, UpperOf(c, d, nominal)); break;
            case NORM_NOM_PLUSMINUS:
            case NORM_NOM_PLUSMINUS + NORM_REL:
                lo = std::max(lo, LowerOf(c, d, nominal));
                hi = std::min(hi, UpperOf(c, d, nominal));
                k = 2;  // both codes at once
                break;
            default: break;
        }
    }
    if (least) *least = lo;
    if (greatest) *greatest = hi;
}

// *maximum is input as well as output: it must be set before the call, and a larger magnitude
// already there stays. Starting from 50, nominal 100 with +5 percent stores 105 and answers 1. The
// stored figure keeps its sign.
int CriterionMaxMagnitude(const int32_t* codes, const double* values, double nominal, double* maximum) {
    if (!codes || !values || !maximum) return 0;
    int raised = 0;
    for (int k = 0; k < 2; ++k) {
        const int32_t c = codes[k];
        const double d = values[k];
        double candidate;
        switch (c) {
            case NORM_NOM_MINUS:
            case NORM_NOM_MINUS + NORM_REL: candidate = nominal; break;
            case NORM_NOM_PLUS:
            case NORM_NOM_PLUSMINUS: candidate = nominal + d; break;
            case NORM_MIN:
            case NORM_MAX: candidate = d; break;
            case NORM_NOM_PLUS + NORM_REL:
            case NORM_NOM_PLUSMINUS + NORM_REL: candidate = nominal * (100.0 + std::fabs(d)) / 100.0; break;
            default: continue;
        }
        if (std::fabs(*maximum) < std::fabs(candidate)) {
            *maximum = candidate;
            raised = 1;
        }
        // This break stands outside the switch, so it ends the loop; the parser stored the same
        // code and value in the second slot.
        if (c == NORM_NOM_PLUSMINUS || c == NORM_NOM_PLUSMINUS + NORM_REL) break;
    }
    return raised;
}
