// Message texts: variables, unit prefixes, contact names and report-template
// parameters expanded into SharedTextBuffer, every literal '%' doubled.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hardware/common.h"
#include "script/translate.h"

namespace {

constexpr unsigned char kNumberSign = 0xB9;  // '№'

// The output of one expansion, cut at SHARED_TEXT_MAX characters.
struct Out {
    // Number of characters stored so far. Put drops characters once n reaches SHARED_TEXT_MAX, so
    // n never passes it; End then writes at index n, which means SharedTextBuffer needs
    // SHARED_TEXT_MAX + 1 bytes.
    int n = 0;
    void Put(char c) {
        if (n < SHARED_TEXT_MAX) SharedTextBuffer[n++] = c;
    }
    // A literal: '%' doubled.
    void Text(const char* s) {
        for (; s && *s; ++s) {
            if (*s == '%') Put('%');
            Put(*s);
        }
    }
    void Literal(char c) {
        if (c == '%') Put('%');
        Put(c);
    }
    void End() { SharedTextBuffer[n] = '\0'; }
};

// The byte values 0xD1, 0xF1, 0xD2 and 0xF2 match only because c is unsigned; a plain char that is
// signed would be negative here and fall to the default. nullptr means the character after '#' is
// no unit prefix.
ValueFormatter PrefixFormatter(unsigned char c) {
    switch (c) {
        case ':': case '-': return FormatFixed3;
        case 'U': case 'u': return FormatVolts;
        case 'I': case 'i': return FormatAmps;
        case 'R': case 'r': return FormatOhmsOutOfRange;
        case 'C': case 'c': case 0xD1: case 0xF1: return FormatFarads;
        case 'L': case 'l': return FormatHenries;
        case 'T': case 't': case 0xD2: case 0xF2: return FormatSeconds;
        default: return nullptr;
    }
}

// The position in GlobalNumVars picks the unit, but only while the slot still carries its
// predefined name. Slot 4 under its own name gives FormatVolts; the same slot under another name
// gives nullptr, and the caller goes on to its next choice of format.
ValueFormatter PredefinedFormatter(const NumVar* v) {
    if (v < GlobalNumVars || v >= GlobalNumVars + 6) return nullptr;
    static const ValueFormatter formatters[6] = {FormatSeconds, FormatFixed3, FormatFixed3,
                                                 FormatFixed3,  FormatVolts,  FormatAmps};
    const int slot = static_cast<int>(v - GlobalNumVars);
    return CompareNamesNoCase(v->name, PredefinedGlobals[slot]) == 0 ? formatters[slot] : nullptr;
}

// The test c < 11 takes in the terminating zero, '\n' and also tab (9), so code that wants to pass
// over tabs must skip them before asking. A '\r' counts only in front of '\n' or the end of the
// string.
bool IsLineEnd(const char* p) {
    unsigned char c = static_cast<unsigned char>(*p);
    return c < 11 || (c == '\r' && (p[1] == '\n' || p[1] == '\0'));
}

// '#' or '№' and a contact reference at p: the reference resolved to one
// contact is appended with the contact's name; the position after it, or
// NULL when it is no such reference.
const char* ContactReference(const char* p, Out& out) {
    const char* q = p + 1;
    if (*q == ' ' || *q == '\t' || IsLineEnd(q)) return nullptr;
    char token[32];
    int len = 0, ok = 0;
    int32_t number = 0, second = 0;
    q = ParseIntOperand(q, token, 31, &len, &ok, &number);
    if (!ok) return nullptr;
    char ref[80];
    int n = std::snprintf(ref, sizeof ref, "%c%d", *p, number);
    if (*q == '[') {
        const char* r = ParseIntOperand(q + 1, token, 31, &len, &ok, &second);
        r = ok ? SkipBlanks(r) : nullptr;
        // A '[' that does not lead to a number and ']' rejects the whole reference, not just the
        // index.
        if (!r || *r != ']') return nullptr;
        std::snprintf(ref + n, sizeof ref - static_cast<size_t>(n), "[%d]", second);
        q = r + 1;
    }
    ContactRecord** list = nullptr;
    int errPos = 0;
    char error[256] = "";
    int count = ResolveContactRef(0, ref, &list, &errPos, error);
    bool one = count == 1 && list && list[0];
    if (one) {
        out.Text(ref);
        out.Text(" (");
        out.Text(list[0]->name);
        out.Text(")");
    }
    // The list is released even when several contacts matched, and only after the name has been
    // copied out of it.
    if (list) MemFree(list);
    return one ? q : nullptr;
}

// '<' at p: a report-template parameter with a value replaces its marker.
const char* TemplateParameter(const char* p, Out& out) {
    const char* e = p + 1;
    while (*e && *e != '>' && e - p < 31 && !IsLineEnd(e)) ++e;
    // The scan stops at e - p == 31, so a marker has at most 32 characters with both brackets and
    // fits name[40] with its terminator.
    if (*e != '>') return nullptr;
    char name[40];
    size_t n = static_cast<size_t>(e - p + 1);
    std::memcpy(name, p, n);
    name[n] = '\0';
    ReportTemplateParam* t = ScriptHooks.findTemplateParam(name);
    if (!t || !t->value) return nullptr;
    // A value that is itself this placeholder prints nothing, yet the marker is still consumed.
    if (std::strcmp(t->value, "<имя оператора>") != 0) out.Text(t->value);
    return e + 1;
}

// Two texts that read as numbers of equal value.
bool SameNumber(const char* a, const char* b) {
    double x = 0.0, y = 0.0;
    if (ParseSiValue(a, &x) <= 0 || ParseSiValue(b, &y) <= 0) return false;
    // The tolerance is relative: 1000 and 1000.0000000005 are equal, since 5e-10 is below 1e-9.
    // The exact comparison covers two zeros, where the tolerance is zero too.
    return x == y || std::fabs(x - y) <= 1e-12 * std::fabs(x);
}

}  // namespace

// Walks the text in two modes: inside quotes characters are copied literally, outside them
// references are expanded. Returns 0 with *pos where the message ended, or -1 when a quote is
// still open at the end of the string. Output goes to SharedTextBuffer while *pos and note are
// being read, so neither may point into it.
int ExpandMessageText(int modeIndex, ValueFormatter formatter, const char** pos, const char* note) {
    Out out;
    const char* p = *pos;
    bool noteShown = false;  // a formatted value already equals the note
    bool inQuote = false;
    bool startedQuoted = false;
    const char* q = p;
    while (*q == ' ' || *q == '\t') ++q;
    if (IsQuoteChar(static_cast<unsigned char>(*q))) {
        const char* r = q + 1;
        if (IsQuoteChar(static_cast<unsigned char>(*r))) {
            const char* s = r + 1;
            while (*s == ' ' || *s == '\t') ++s;
            // An empty pair of quotes alone on its line gives an empty message, without the note.
            if (IsLineEnd(s)) {
                out.End();
                *pos = s;
                return 0;
            }
        }
        p = q;
        startedQuoted = true;
        if (*r == '\n' || (*r == '\r' && r[1] == '\n')) {
            // The quoted text begins on the next line.
            p = *r == '\n' ? r + 1 : r + 2;
            // The opening quote has been stepped over along with the line break, so the loop must
            // start in quoted mode.
            inQuote = true;
        }
    } else if (*p == ' ' || *p == '\t') {
        ++p;  // one blank after the keyword
    }
    for (;;) {
        if (inQuote) {
            if (!*p) {
                out.End();
                *pos = p;
                return -1;
            }
            if (IsQuoteChar(static_cast<unsigned char>(*p))) {
                // A doubled quote prints one quote and still leaves quoted mode; outside quotes
                // the same pair prints one and enters it. So "a ""$x"" b" puts quotes around the
                // expanded value, because $x is read outside the quotes.
                if (IsQuoteChar(static_cast<unsigned char>(p[1]))) out.Put(p[1]), ++p;
                ++p;
                inQuote = false;
                if (startedQuoted) {
                    // A quoted message ends with its closing quote when only
                    // blanks and ';' follow on its line.
                    const char* s = p;
                    while (*s == ' ' || *s == '\t' || *s == ';') ++s;
                    if (IsLineEnd(s)) break;
                }
                continue;
            }
            out.Literal(*p++);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsLineEnd(p)) break;
        if (c == '#' || c == kNumberSign) {
            // Contact references come first; a prefix such as "#U$x" is tried only when no contact
            // resolves.
            if (const char* after = ContactReference(p, out)) {
                p = after;
                continue;
            }
            ValueFormatter prefix = PrefixFormatter(static_cast<unsigned char>(p[1]));
            if (prefix && p[2] == '$') {
                const char* v = p + 2;
                if (NumVar* var = TakeNumVarRef(v, 0)) {
                    int ok = 0;
                    double x = 0.0;
                    const char* after = GetNumElement(v + VarNameLength(v), var, &ok, &x);
                    if (ok) {
                        const char* text = prefix(x);
                        out.Text(text);
                        if (note && note[0] && SameNumber(text, note)) noteShown = true;
                        p = after;
                        continue;
                    }
                }
            }
            out.Literal(*p++);
            continue;
        }
        if (c == '<') {
            if (const char* after = TemplateParameter(p, out)) {
                p = after;
                continue;
            }
            // Only the bracket is copied, so a variable inside an unknown marker is still expanded
            // on the following passes.
            out.Put(*p++);
            continue;
        }
        if (c == '$') {
            const int len = VarNameLength(p);
            // String variables take precedence over numeric ones. If the element cannot be read,
            // just the '$' is printed and the name follows as ordinary text.
            if (StrVar* s = len ? TakeStrVarRef(p, 0) : nullptr) {
                int ok = 0;
                char* text = nullptr;
                const char* after = GetStrElement(p + len, s, &ok, &text);
                if (ok) {
                    out.Text(text);
                    p = after;
                    continue;
                }
            } else if (NumVar* var = len ? TakeNumVarRef(p, 0) : nullptr) {
                int ok = 0;
                double x = 0.0;
                const char* after = GetNumElement(p + len, var, &ok, &x);
                if (ok) {
                    ValueFormatter f = PredefinedFormatter(var);
                    // The percent sign is only looked at, not consumed; the loop copies it later,
                    // doubled.
                    if (!f && (*after == '%' || (after[0] == ' ' && after[1] == '%'))) f = FormatFixed3;
                    if (!f) f = formatter;
                    const char* text = f ? f(x) : FormatModeValue(modeIndex, x);
                    out.Text(text);
                    // Only a value printed through a formatter can suppress the note; one from
                    // FormatModeValue leaves noteShown alone.
                    if (f && note && note[0] && SameNumber(text, note)) noteShown = true;
                    p = after;
                    continue;
                }
            }
            out.Put(*p++);
            continue;
        }
        if (IsQuoteChar(c)) {
            if (IsQuoteChar(static_cast<unsigned char>(p[1]))) {
                out.Put(p[1]);  // one quote; the second begins a quoted text
                ++p;
            }
            ++p;
            inQuote = true;
            continue;
        }
        out.Literal(*p++);
    }
    if (note && note[0] && !noteShown) {
        out.Text(" (");
        out.Text(note);
        out.Put(')');
    }
    out.End();
    *pos = p;
    return 0;
}

// Expands a single line from a copy in SecondTextBuffer, so a quoted text left open on that line
// returns -1. *pos is set in the caller's text, at the line end or at the ';' that cuts the
// message.
int ExpandMessageLine(int modeIndex, ValueFormatter formatter, const char** pos, const char* note) {
    const char* p = *pos;
    const char* e = p;
    while (*e && *e != '\n') ++e;
    const char* lineEnd = e;
    if (e > p && e[-1] == '\r') --e;
    size_t n = static_cast<size_t>(e - p);
    if (n > static_cast<size_t>(SHARED_TEXT_MAX)) n = SHARED_TEXT_MAX;
    std::memcpy(SecondTextBuffer, p, n);
    SecondTextBuffer[n] = '\0';
    *pos = lineEnd;
    // Searching backwards and stopping at '"' keeps semicolons inside quotes. In "x;y" ;z with its
    // quotes, the cut falls at offset 6 and the ';' at offset 2 stays in the text.
    for (size_t i = n; i-- > 0;) {
        if (SecondTextBuffer[i] == '"') break;
        if (SecondTextBuffer[i] == ';') {
            SecondTextBuffer[i] = '\0';
            *pos = p + i;
            break;
        }
    }
    const char* at = SecondTextBuffer;
    return ExpandMessageText(modeIndex, formatter, &at, note);
}

// Expands only numeric variables written with "$$" and copies the rest, doubling '%'. size
// includes the terminator, and longer results are cut; a null text gives an empty string.
void ExpandGlobalVarsText(const char* text, char* out, int size) {
    if (!out || size <= 0) return;
    int n = 0;
    auto put = [&](char c) {
        if (n < size - 1) out[n++] = c;
    };
    for (const char* p = text; p && *p;) {
        if (p[0] == '$' && p[1] == '$') {
            const int len = VarNameLength(p);
            if (NumVar* v = len ? TakeNumVarRef(p, 0) : nullptr) {
                int ok = 0;
                double x = 0.0;
                const char* after = GetNumElement(p + len, v, &ok, &x);
                if (ok) {
                    const bool percent = *after == '%' || (after[0] == ' ' && after[1] == '%');
                    for (const char* t = percent ? FormatFixed3(x) : FormatModeValue(0, x); *t; ++t) {
                        if (*t == '%') put('%');
                        put(*t);
                    }
                    p = after;
                    continue;
                }
            }
        }
        // A "$$" name that could not be read arrives here too: its first '$' is copied, and the
        // second no longer starts a pair unless another '$' follows.
        if (*p == '%') put('%');
        put(*p++);
    }
    out[n] = '\0';
}

std::string UndoublePercent(const char* expanded) {
    std::string s;
    for (const char* c = expanded; c && *c; ++c) {
        s += *c;
        // Skipping the second of a pair turns "50%%" into "50%"; a single '%' stays as it is, and
        // "%%%" becomes "%%".
        if (c[0] == '%' && c[1] == '%') ++c;
    }
    return s;
}
