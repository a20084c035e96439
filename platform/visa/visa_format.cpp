// Formatted writes and reads (viPrintf, viScanf and the query). Numbers
// are written and read with '.' whatever locale the program runs in.
#include <locale.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/visa/visa_internal.h"

namespace visa_detail {
namespace {

// Switches the calling thread to the C locale for its lifetime.
class CLocale {
public:
    CLocale() {
        // The locale is made once, on first use, and never freed, so later instances only pay for
        // the switch. If it could not be made, old_ stays zero and the destructor restores
        // nothing.
        static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (c) old_ = uselocale(c);
    }
    ~CLocale() {
        if (old_) uselocale(old_);
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

private:
    locale_t old_ = static_cast<locale_t>(0);
};

enum class Len { None, hh, h, l, ll, L };

// One parsed conversion of either direction. A width or prec of -1 means none was written;
// starWidth and starPrec mark values that FormatWrite must still fetch from the argument list,
// which ParseConv does not see.
struct Conv {
    std::string flags;
    bool starWidth = false, starPrec = false, hasPrec = false, suppress = false;
    int width = -1, prec = -1;
    Len len = Len::None;
    char conv = 0;
    std::string set;  // %[...] of the reads
};

// Parses the conversion after '%'; p is left on its last character.
// Returns false for a malformed one.
bool ParseConv(const char*& p, Conv& sp, bool reading) {
    if (reading && *p == '*') {
        sp.suppress = true;
        ++p;
    }
    // strchr also finds the terminating zero, so *p is tested first; otherwise the loop would run
    // past the end of the format.
    if (!reading)
        while (*p && std::strchr("-+ #0", *p)) sp.flags += *p++;
    if (*p == '*' && !reading) {
        sp.starWidth = true;
        ++p;
    } else if (std::isdigit(static_cast<unsigned char>(*p))) {
        long w = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            w = w * 10 + (*p++ - '0');
            // Testing after each digit keeps w far from overflow however many digits follow:
            // 100000 passes, 100001 is refused.
            if (w > 100000) return false;
        }
        sp.width = static_cast<int>(w);
    }
    if (*p == '.' && !reading) {
        ++p;
        sp.hasPrec = true;
        if (*p == '*') {
            sp.starPrec = true;
            ++p;
        } else {
            long v = 0;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                v = v * 10 + (*p++ - '0');
                if (v > 100000) return false;
            }
            sp.prec = static_cast<int>(v);
        }
    }
    if (*p == 'h') {
        ++p;
        sp.len = Len::h;
        if (*p == 'h') {
            ++p;
            sp.len = Len::hh;
        }
    } else if (*p == 'l') {
        ++p;
        sp.len = Len::l;
        if (*p == 'l') {
            ++p;
            sp.len = Len::ll;
        }
    } else if (*p == 'L') {
        ++p;
        sp.len = Len::L;
    }
    sp.conv = *p;
    if (!sp.conv) return false;
    // A '^' and then a ']' right at the start belong to the set and do not close it: for [^]a] the
    // set becomes ^]a and p moves to the final ']'. A set that is never closed is malformed.
    if (reading && sp.conv == '[') {
        const char* q = p + 1;
        if (*q == '^') sp.set += *q++;
        if (*q == ']') sp.set += *q++;
        while (*q && *q != ']') sp.set += *q++;
        if (*q != ']') return false;
        p = q;
    }
    return true;
}

bool IsInt(char c) { return std::strchr("diuxXo", c) != nullptr; }
bool IsFloat(char c) { return std::strchr("fFeEgGaA", c) != nullptr; }

// Formats one conversion with the C library, lenText giving the size of
// the value.
template <class T>
void Append(std::string& out, const Conv& sp, const char* lenText, int width, int prec, T value) {
    // The specification is rebuilt with the star values already filled in, so snprintf gets a
    // single argument: %-*.2lf with width 8 becomes %-8.2f. T must be the type that lenText and
    // sp.conv announce.
    std::string f = "%" + sp.flags;
    if (width >= 0) f += std::to_string(width);
    if (sp.hasPrec) f += "." + std::to_string(prec < 0 ? 0 : prec);
    f += lenText;
    f += sp.conv;
    int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n <= 0) return;
    // One byte more than n leaves room for the terminator snprintf writes; the resize then drops
    // it. As n sets the length, a zero byte printed by %c is kept.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), f.c_str(), value);
    text.resize(static_cast<size_t>(n));
    out += text;
}

// ---- reading ----------------------------------------------------------------------------

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Walks the set text once, treating x-y as a range and a '-' with nothing after it as itself: in
// 0-9- the first three characters form a range and the last is a literal. A leading '^' inverts
// the result.
bool InSet(const std::string& set, int c) {
    size_t i = 0;
    bool negate = false;
    if (i < set.size() && set[i] == '^') {
        negate = true;
        ++i;
    }
    bool found = false;
    for (; i < set.size(); ++i) {
        unsigned char lo = static_cast<unsigned char>(set[i]);
        if (i + 2 < set.size() && set[i + 1] == '-') {
            unsigned char hi = static_cast<unsigned char>(set[i + 2]);
            if (c >= lo && c <= hi) found = true;
            i += 2;
        } else if (c == lo) {
            found = true;
        }
    }
    return found != negate;
}

bool IsDigitIn(int c, int base) {
    if (c < 0) return false;
    if (base == 8) return c >= '0' && c <= '7';
    if (base == 16) return std::isxdigit(c) != 0;
    return std::isdigit(c) != 0;
}

// Gathers an integer's text; base 0 decides from its prefix.
bool IntToken(AnswerReader& r, int limit, int& base, std::string& tok) {
    // The sign and the 0x prefix count towards the width too. tok keeps what was taken even when
    // the result is false, because the reader cannot put bytes back and FormatRead adds its length
    // to the %n count.
    auto room = [&] { return static_cast<int>(tok.size()) < limit; };
    int c = r.Peek();
    if ((c == '+' || c == '-') && room()) {
        tok += static_cast<char>(c);
        r.Take();
    }
    bool digits = false;
    if ((base == 0 || base == 16) && r.Peek() == '0' && room()) {
        tok += '0';
        r.Take();
        digits = true;
        c = r.Peek();
        if ((c == 'x' || c == 'X') && room()) {
            tok += static_cast<char>(c);
            r.Take();
            base = 16;
            // After 0x at least one more digit is needed, so the zero no longer counts. 0x1F with
            // base 0 yields base 16 and later 31; 017 takes the other branch, becomes octal and
            // yields 15.
            digits = false;
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0) base = 10;
    // room() is asked first: once the width is used up, Peek could wait for a byte the conversion
    // does not need.
    while (room() && IsDigitIn(r.Peek(), base)) {
        tok += static_cast<char>(r.Peek());
        r.Take();
        digits = true;
    }
    return digits;
}

bool FloatToken(AnswerReader& r, int limit, std::string& tok) {
    auto room = [&] { return static_cast<int>(tok.size()) < limit; };
    auto takeIf = [&](auto pred) {
        int c = r.Peek();
        if (room() && c >= 0 && pred(c)) {
            tok += static_cast<char>(c);
            r.Take();
            return true;
        }
        return false;
    };
    auto sign = [](int c) { return c == '+' || c == '-'; };
    auto digit = [](int c) { return std::isdigit(c) != 0; };
    takeIf(sign);
    bool digits = false;
    while (takeIf(digit)) digits = true;
    if (takeIf([](int c) { return c == '.'; }))
        while (takeIf(digit)) digits = true;
    // 5. and .5 both pass; a lone '.' or sign does not, and neither do inf and nan, which begin
    // with no digit.
    if (!digits) return false;
    if (takeIf([](int c) { return c == 'e' || c == 'E'; })) {
        takeIf(sign);
        while (takeIf(digit)) {
        }
    }
    return true;
}

// Takes the next pointer from the list and writes through it, so it is called once per conversion
// that is not suppressed. The value is cut to the size asked for: 300 stored for %hhu leaves 44.
template <class T>
void StoreInt(VaArgs& va, Len len, T v) {
    switch (len) {
    case Len::hh: *va_arg(va.ap, signed char*) = static_cast<signed char>(v); break;
    case Len::h: *va_arg(va.ap, short*) = static_cast<short>(v); break;
    case Len::l: *va_arg(va.ap, long*) = static_cast<long>(v); break;
    case Len::ll: *va_arg(va.ap, long long*) = static_cast<long long>(v); break;
    default: *va_arg(va.ap, int*) = static_cast<int>(v); break;
    }
}

}  // namespace

// Arguments leave the list in the order width, precision, value. When a conversion is refused, out
// still holds the text formatted up to that point and the list has already moved on.
ViStatus FormatWrite(const char* fmt, VaArgs& va, std::string& out) {
    if (!fmt) return VI_ERROR_USER_BUF;
    CLocale cLocale;
    out.clear();
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // A '%' at the end of the format leaves p on the terminator; ParseConv then returns false,
        // so the loop's own ++p never steps beyond it.
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        Conv sp;
        if (!ParseConv(p, sp, false)) return VI_ERROR_INV_FMT;
        int width = sp.width, prec = sp.prec;
        if (sp.starWidth) {
            width = va_arg(va.ap, int);
            if (width < 0) {
                sp.flags += '-';
                width = -width;
            }
            if (width > 100000) return VI_ERROR_INV_FMT;
        }
        if (sp.starPrec) {
            prec = va_arg(va.ap, int);
            if (prec > 100000) return VI_ERROR_INV_FMT;
            // A negative star precision counts as none, so Append leaves the '.' out altogether.
            if (prec < 0) sp.hasPrec = false;
        }
        if (IsInt(sp.conv)) {
            bool isSigned = sp.conv == 'd' || sp.conv == 'i';
            if (sp.len == Len::L) return VI_ERROR_NSUP_FMT;
            if (sp.len == Len::ll) {
                if (isSigned) Append(out, sp, "ll", width, prec, va_arg(va.ap, long long));
                else Append(out, sp, "ll", width, prec, va_arg(va.ap, unsigned long long));
            } else if (sp.len == Len::l) {
                if (isSigned) Append(out, sp, "l", width, prec, va_arg(va.ap, long));
                else Append(out, sp, "l", width, prec, va_arg(va.ap, unsigned long));
            } else {
                // Variable arguments promote short and char to int, so an int is fetched and
                // narrowed here; Append then needs no length text. 70000 with %hd prints 4464.
                int v = va_arg(va.ap, int);
                if (sp.len == Len::h) v = isSigned ? static_cast<short>(v) : static_cast<unsigned short>(v);
                if (sp.len == Len::hh) v = isSigned ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
                if (isSigned) Append(out, sp, "", width, prec, v);
                else Append(out, sp, "", width, prec, static_cast<unsigned int>(v));
            }
        } else if (IsFloat(sp.conv)) {
            if (sp.len == Len::L) return VI_ERROR_NSUP_FMT;
            if (sp.len == Len::h || sp.len == Len::hh || sp.len == Len::ll) return VI_ERROR_INV_FMT;
            Append(out, sp, "", width, prec, va_arg(va.ap, double));
        } else if (sp.conv == 'c') {
            if (sp.len != Len::None) return VI_ERROR_INV_FMT;
            Append(out, sp, "", width, prec, va_arg(va.ap, int));
        } else if (sp.conv == 's') {
            if (sp.len != Len::None) return VI_ERROR_INV_FMT;
            const char* s = va_arg(va.ap, const char*);
            Append(out, sp, "", width, prec, s ? s : "(null)");
        } else {
            return VI_ERROR_INV_FMT;
        }
    }
    return VI_SUCCESS;
}

// Must accept a format before FormatRead sees it: that function ignores ParseConv's result and
// does not test fmt for null. It touches neither arguments nor answer, so a bad format is found
// before anything is consumed.
ViStatus CheckScanFormat(const char* fmt) {
    if (!fmt) return VI_ERROR_USER_BUF;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        Conv sp;
        if (!ParseConv(p, sp, true)) return VI_ERROR_INV_FMT;
        if (sp.len == Len::L && !IsFloat(sp.conv)) return VI_ERROR_INV_FMT;
        if (IsInt(sp.conv)) continue;
        if (IsFloat(sp.conv)) {
            if (sp.len != Len::None && sp.len != Len::l && sp.len != Len::L) return VI_ERROR_INV_FMT;
            continue;
        }
        if (std::strchr("tsc[n", sp.conv)) {
            if (sp.len != Len::None && sp.conv != 'n') return VI_ERROR_INV_FMT;
            continue;
        }
        return VI_ERROR_INV_FMT;
    }
    return VI_SUCCESS;
}

// Works through the format until it ends or the answer does not fit. Bytes taken and values stored
// before a mismatch stay so, and bytes the format does not reach remain in the session's buffer.
ViStatus FormatRead(AnswerReader& r, const char* fmt, VaArgs& va) {
    CLocale cLocale;
    bool mismatch = false;
    int taken = 0;  // for %n
    auto take = [&] {
        r.Take();
        ++taken;
    };
    auto skipSpace = [&] {
        while (IsSpace(r.Peek())) take();
    };
    for (const char* p = fmt; *p && !mismatch; ++p) {
        if (IsSpace(static_cast<unsigned char>(*p))) {
            skipSpace();
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            if (*p == '%') ++p;
            // Peek returns a negative value at the end or on failure, which equals no byte, so a
            // literal past the end is a mismatch.
            if (r.Peek() != static_cast<unsigned char>(*p)) mismatch = true;
            else take();
            continue;
        }
        ++p;
        Conv sp;
        ParseConv(p, sp, true);  // checked by CheckScanFormat
        int limit = sp.width > 0 ? sp.width : INT_MAX;
        switch (sp.conv) {
        case 't': {
            // The answer through its end, the terminator included.
            std::string text;
            while (static_cast<int>(text.size()) < limit) {
                int c = r.Peek();
                if (c < 0) break;
                text += static_cast<char>(c);
                take();
            }
            // The caller's buffer needs room for the text and a zero byte; without a width only
            // the answer's own length bounds the text. When nothing came, an empty string is
            // stored and the conversion still succeeds, unlike %s.
            if (!sp.suppress) {
                char* dst = va_arg(va.ap, char*);
                std::memcpy(dst, text.c_str(), text.size() + 1);
            }
            break;
        }
        case 's':
        case '[': {
            if (sp.conv == 's') skipSpace();
            std::string text;
            while (static_cast<int>(text.size()) < limit) {
                int c = r.Peek();
                if (c < 0 || (sp.conv == 's' ? IsSpace(c) : !InSet(sp.set, c))) break;
                text += static_cast<char>(c);
                take();
            }
            if (text.empty()) {
                mismatch = true;
                break;
            }
            if (!sp.suppress) {
                char* dst = va_arg(va.ap, char*);
                std::memcpy(dst, text.c_str(), text.size() + 1);
            }
            break;
        }
        case 'c': {
            int n = sp.width > 0 ? sp.width : 1;
            std::string text;
            while (static_cast<int>(text.size()) < n) {
                int c = r.Peek();
                if (c < 0) break;
                text += static_cast<char>(c);
                take();
            }
            // All n bytes are required, and white space counts as data. The copy below adds no
            // terminating zero.
            if (static_cast<int>(text.size()) < n) {
                mismatch = true;
                break;
            }
            if (!sp.suppress) std::memcpy(va_arg(va.ap, char*), text.data(), text.size());
            break;
        }
        case 'n':
            if (!sp.suppress) StoreInt(va, sp.len, taken);
            break;
        default:
            if (IsInt(sp.conv)) {
                skipSpace();
                int base = sp.conv == 'i' ? 0 : (sp.conv == 'x' || sp.conv == 'X') ? 16 : sp.conv == 'o' ? 8 : 10;
                std::string tok;
                bool ok = IntToken(r, limit, base, tok);
                // IntToken takes bytes from the reader directly, past the counting lambda, so they
                // are added here, for a failed token too.
                taken += static_cast<int>(tok.size());
                if (!ok) {
                    mismatch = true;
                    break;
                }
                if (sp.suppress) break;
                // Values too large for 64 bits stop at the limit of strtoll or strtoull before
                // StoreInt cuts them to size. A minus sign with %u wraps: -1 stores 4294967295.
                if (sp.conv == 'd' || sp.conv == 'i')
                    StoreInt(va, sp.len, std::strtoll(tok.c_str(), nullptr, base));
                else
                    StoreInt(va, sp.len, std::strtoull(tok.c_str(), nullptr, base));
            } else {
                skipSpace();
                std::string tok;
                bool ok = FloatToken(r, limit, tok);
                taken += static_cast<int>(tok.size());
                if (!ok) {
                    mismatch = true;
                    break;
                }
                if (sp.suppress) break;
                // CLocale matters here: under a locale with a decimal comma, strtod would stop at
                // the '.' and read 1.5 as 1.
                double v = std::strtod(tok.c_str(), nullptr);
                if (sp.len == Len::l) *va_arg(va.ap, double*) = v;
                else if (sp.len == Len::L) *va_arg(va.ap, long double*) = v;
                else *va_arg(va.ap, float*) = static_cast<float>(v);
            }
        }
    }
    // To the conversions a failed Peek looks like the end of the input, so the reader's error is
    // checked first: a time-out is then reported as such and not as a bad response.
    if (r.Error() < 0) return r.Error();
    return mismatch ? VI_ERROR_INV_RESP : VI_SUCCESS;
}

}  // namespace visa_detail
