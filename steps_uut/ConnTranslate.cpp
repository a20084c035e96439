// The connection description language: which instrument channels carry
// which UUT points, the command-line names, messages and the highlight
// section of the connectors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/systime.h"
#include "script/Script.h"
#include "measure/Measure.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kTooLong[] = "Слишком велика длина имени";
constexpr char kMemory[] = "Недостаточно памяти для выполнения операции!";

// Carries no data: the message is already in err when it is thrown, and TranslateInstrConn takes
// the error offset from p.
struct ConnFail {};

// Parser state for one translation. The left list of a statement fills points, then each name on
// the right takes the next point in order, so the two sides pair by position. Statement() is
// called until it returns false.
struct ConnTranslator {
    const char* text = nullptr;
    int quiet = 0;
    char* err = nullptr;
    // Read position; it also becomes the reported error offset, so it must stand near the fault
    // when a failure is thrown.
    const char* p = nullptr;
    size_t length = 0;
    bool progress = false;
    int assignments = 0;
    std::vector<ContactRecord> points;  // the left points of the statement
    // Channels assigned so far in this statement, which is also the index of the next point to
    // receive one.
    int channels = 0;
    bool add = false;
    bool stopped = false;
    bool highlighted = false;

    [[noreturn]] void Fail(const char* message) {
        std::snprintf(err, 256, "%s", message);
        throw ConnFail{};
    }
    [[noreturn]] void Mismatch(int pts, int chans) {
        std::snprintf(err, 256, "Не совпадает количество контактов ОК (%d) и инструментов (%d)", pts, chans);
        throw ConnFail{};
    }
    void Progress() {
        SetStepProgress(progress ? 100.0 * static_cast<double>(p - text) / static_cast<double>(length) : 0.0);
    }
    // A token of at most 63 characters; len 0 at the end.
    std::string Token(int* len) {
        char t[64];
        p = NextToken(p, t, 63, len);
        return std::string(t, static_cast<size_t>(*len));
    }
    std::string PeekToken(int* len, const char** after) {
        char t[64];
        *after = NextToken(p, t, 63, len);
        return std::string(t, static_cast<size_t>(*len));
    }

    // A name at the start of a list item, joined over '-' and '.' directly
    // followed by a name character; the delimiter token after it.
    std::string ItemName(char* delimiter, bool* end) {
        int len = 0;
        std::string name = Token(&len);
        *end = false;
        *delimiter = 0;
        if (len == 0) {
            *end = true;
            return name;
        }
        if (!IsNameStart(name[0])) Fail(kSyntax);
        // The separator and the token after it are added in turn, so "X1-A.2" becomes one name.
        // The length is checked on the joined result, since each part alone may be short enough.
        while ((*p == '-' || *p == '.') && IsNameStart(p[1])) {
            name += *p++;
            int l2 = 0;
            char t[64];
            p = NextToken(p, t, 63, &l2);
            name += t;
        }
        if (name.size() > 31) Fail(kTooLong);
        int l = 0;
        std::string d = Token(&l);
        if (l == 0) {
            *end = true;
            return name;
        }
        if (l != 1) Fail(kSyntax);
        *delimiter = d[0];
        return name;
    }

    // The pins of one pin item after "connector:"; numbered tells whether it
    // was a numbered pin item. Names built as connector ':' pin.
    std::vector<std::string> PinItemPins(const std::string& connector, bool* numbered, int maxLen) {
        std::vector<std::string> out;
        int len = 0;
        std::string t = Token(&len);
        if (len == 0 || !IsNameStart(t[0])) Fail(kSyntax);
        if (len > 31) Fail(kTooLong);
        // An item ending in a digit is a numbered pin, split into prefix and number: "A12" gives
        // "A" and 12. Names are rebuilt from the value, so leading zeros disappear and "A01"
        // yields "A1".
        if (IsDigit(t.back())) {
            *numbered = true;
            size_t d = t.size();
            while (d > 0 && IsDigit(t[d - 1])) --d;
            std::string prefix = t.substr(0, d);
            // A number too long for its value would make a name too long.
            size_t lead = d;
            while (lead + 1 < t.size() && t[lead] == '0') ++lead;
            // Leading zeros are not counted; nine significant digits at most keep the value within
            // a 32-bit long.
            if (t.size() - lead > 9) Fail(kTooLong);
            long from = std::strtol(t.c_str() + d, nullptr, 10), to = from;
            const char* after = nullptr;
            int l2 = 0;
            std::string n = PeekToken(&l2, &after);
            // A range is a dash and digits, or simply digits as the next token; otherwise the
            // peeked token is left for the caller. "A1-3" gives A1, A2, A3.
            if (l2 == 1 && n[0] == '-') {
                p = after;
                std::string second = Token(&l2);
                if (l2 == 0 || !AllDigits(second.c_str())) Fail(kSyntax);
                if (second.size() > 9) Fail(kTooLong);
                to = std::strtol(second.c_str(), nullptr, 10);
            } else if (l2 > 0 && AllDigits(n.c_str())) {
                p = after;
                to = std::strtol(n.c_str(), nullptr, 10);
            }
            // Ranges may run downwards: 5-3 gives 5, 4, 3, which matters because pins are paired
            // by position.
            const long step = to >= from ? 1 : -1;
            // Stops a huge range before any name is built. It still lets through one name more
            // than ContactCount; the exact limits are applied by the callers.
            if (std::labs(to - from) >= static_cast<long>(ContactCount) + 1) {
                std::snprintf(err, 256, "Количество контактов ОК превышает максимально возможное (%d)", ContactCount);
                throw ConnFail{};
            }
            for (long k = from;; k += step) {
                std::string name = connector + ":" + prefix + std::to_string(k);
                if (static_cast<int>(name.size()) > maxLen) Fail(kTooLong);
                out.push_back(name);
                if (k == to) break;
            }
            return out;
        }
        *numbered = false;
        char names[4096 + 64];
        const char* q = p;
        int count = ExpandNameRange(&q, t.c_str(), len, names);
        p = q;
        if (count < 0) Fail(kSyntax);
        // ExpandNameRange packs the names one after another, each with its terminator; an empty
        // name ends the list.
        for (const char* n = names; *n; n += std::strlen(n) + 1) {
            std::string name = connector + ":" + n;
            if (name.size() > 31) Fail(kTooLong);
            out.push_back(name);
        }
        return out;
    }

    void AddPoint(const std::string& name) {
        if (static_cast<int>(points.size()) >= ContactCount) {
            std::snprintf(err, 256, "Количество контактов ОК превышает максимально возможное (%d)", ContactCount);
            throw ConnFail{};
        }
        ContactRecord c = {};
        std::snprintf(c.name, sizeof c.name, "%s", name.c_str());
        c.hash = HashName(c.name);
        points.push_back(c);
    }

    // One item's channels, in order; pending counts the rest of the item.
    void Assign(const std::vector<std::string>& names) {
        for (size_t i = 0; i < names.size(); ++i) {
            // The message counts the whole current item: with 3 points, 2 channels assigned and an
            // item of 4 names, the second name fails and reports 3 against 3 + 3 = 6.
            if (channels >= static_cast<int>(points.size()))
                Mismatch(static_cast<int>(points.size()), channels + static_cast<int>(names.size() - i));
            // Assignment is immediate, name by name, so names before a failing one have already
            // been passed on. AssignUutPoint gets err for its message, hence the bare throw.
            if (AssignUutPoint(names[i].c_str(), &points[static_cast<size_t>(channels)], add ? 1 : 0, err) < 0)
                throw ConnFail{};
            ++channels;
            ++assignments;
        }
    }

    // Returns false at the end of the text with nothing read.
    bool Statement() {
        points.clear();
        channels = 0;
        add = false;
        // Left list.
        while (true) {
            Progress();
            p = SkipBlanks(p);
            if (!*p) {
                if (points.empty()) return false;
                Fail(kSyntax);
            }
            // Keywords count only at the start of a statement. False ends the outer loop, either
            // at the end of the text or after the user stopped at a message.
            if (points.empty() && Keyword()) return !stopped && *p;
            char delim = 0;
            bool end = false;
            std::string name = ItemName(&delim, &end);
            if (end) {
                if (name.empty() && points.empty()) return false;
                Fail(kSyntax);
            }
            if (delim == '=' || delim == ',') {
                AddPoint(name);
                if (delim == '=') break;
                continue;
            }
            if (delim != ':') Fail(kSyntax);
            bool leftDone = false;
            while (true) {
                bool numbered = false;
                // A '/' adds pins of the same connector and a ',' starts a new item:
                // "X1:1-3/5,X2:1=" gives X1:1, X1:2, X1:3, X1:5, X2:1.
                std::vector<std::string> pins = PinItemPins(name, &numbered, 30);
                if (static_cast<int>(points.size() + pins.size()) > ContactCount) {
                    std::snprintf(err, 256, "Количество контактов ОК превышает максимально возможное (%d)",
                                  ContactCount);
                    throw ConnFail{};
                }
                for (const std::string& n : pins) AddPoint(n);
                int l = 0;
                std::string d = Token(&l);
                if (l != 1) Fail(kSyntax);
                if (d[0] == '/') continue;
                if (d[0] == ',') break;
                if (d[0] == '=') {
                    leftDone = true;
                    break;
                }
                // "+=" is accepted only after a numbered pin item, with '=' directly after '+'. It
                // sets add for the whole statement, so every channel on the right is assigned with
                // that flag.
                if (d[0] == '+' && numbered && *p == '=') {
                    ++p;
                    add = true;
                    leftDone = true;
                    break;
                }
                Fail(kSyntax);
            }
            if (leftDone) break;
        }
        // Right list.
        while (true) {
            char delim = 0;
            bool end = false;
            std::string name = ItemName(&delim, &end);
            // The text may end after '=' or ',', but the counts must still agree: "A=" fails with
            // 1 contact against 0 channels.
            if (end && name.empty()) {
                if (channels != static_cast<int>(points.size())) Mismatch(static_cast<int>(points.size()), channels);
                return false;
            }
            // A name without pins is one channel by itself, and the end of the text may close the
            // statement after it. A pin list needs a delimiter.
            if (end || delim == ',' || delim == ';') {
                Assign({name});
                if (end || delim == ';') {
                    if (channels != static_cast<int>(points.size()))
                        Mismatch(static_cast<int>(points.size()), channels);
                    return !end;
                }
                continue;
            }
            if (delim != ':') Fail(kSyntax);
            while (true) {
                bool numbered = false;
                std::vector<std::string> pins = PinItemPins(name, &numbered, 31);
                Assign(pins);
                int l = 0;
                std::string d = Token(&l);
                if (l != 1) Fail(kSyntax);
                if (d[0] == '/') continue;
                if (d[0] == ',') break;
                if (d[0] == ';') {
                    if (channels != static_cast<int>(points.size()))
                        Mismatch(static_cast<int>(points.size()), channels);
                    return true;
                }
                Fail(kSyntax);
            }
        }
    }

    // The keyword statements; true when one was read.
    bool Keyword() {
        auto begins = [&](const char* word) {
            const int n = static_cast<int>(std::strlen(word));
            for (int i = 0; i < n; ++i)
                if (!p[i]) return false;
            return CompareNamesNoCaseN(p, word, n) == 0;
        };
        // The character after the word decides: without a separator the text is parsed as an
        // ordinary name, so a connector may begin with a keyword. The fixed offsets rely on one
        // byte per letter.
        if (begins("ПОДСВЕТКА") && (p[9] == ' ' || p[9] == '\t')) {
            const char* q = p + 10;
            bool ok = true;
            for (int i = 0; i < 8 && ok; ++i)  // never past the text's end
                if (!q[i]) ok = false;
            if (ok && CompareNamesNoCaseN(q, "РАЗЪЕМОВ", 8) == 0) {
                p = q + 8;
                Highlight();
                return true;
            }
        }
        if (begins("сообщение")) {
            unsigned char c = static_cast<unsigned char>(p[9]);
            if (c == ' ' || c < 0x20 || c == '"') {
                Message();
                return true;
            }
        }
        if (begins("линия") && (p[5] == ' ' || p[5] == '=' || p[5] == '\t')) {
            CommandLine();
            return true;
        }
        return false;
    }

    void Message() {
        const char* q = p + 9;
        while (*q == ' ' || *q == '\t') ++q;
        if (ExpandMessageText(0, nullptr, &q, nullptr) < 0) {
            p = q;
            Fail(kSyntax);
        }
        p = q;
        // Checked only after the text was expanded, so a quiet run reports the same syntax errors
        // and moves p past the message.
        if (quiet) return;
        // The expansion doubles '%' for a format; the message is shown as text.
        std::string message;
        for (const char* c = SharedTextBuffer; *c; ++c) {
            message += *c;
            if (c[0] == '%' && c[1] == '%') ++c;
        }
        int answer = MsgBoxCustom(0, ProductTitle, "Продолжить", "Прервать", nullptr, 1, 1, 2, "%s", message.c_str());
        // Any answer other than 1 stops the translation without an error: the outer loop ends, the
        // index is still built and the assignments made so far are counted in the result.
        if (answer != 1) {
            StopRequested = 1;
            stopped = true;
        }
    }

    void CommandLine() {
        p += 5;
        int len = 0, isNum = 0;
        int32_t line = 0;
        char t[64];
        p = ParseIntOperand(p, t, 63, &len, &isNum, &line);
        // Lines are numbered 1 to 32 in the text and stored from 0: "линия 3 = START;" writes
        // CmdLineNames[2]. Nothing is stored until the closing ';' is read.
        if (!isNum || line < 1 || line > 32) Fail(kSyntax);
        std::string d = Token(&len);
        if (len != 1 || d[0] != '=') Fail(kSyntax);
        std::string name = Token(&len);
        if (len == 0 || !IsNameStart(name[0]) || IsDigit(name[0]) || len > 31) Fail(kSyntax);
        d = Token(&len);
        if (len != 1 || d[0] != ';') Fail(kSyntax);
        std::snprintf(CmdLineNames[line - 1], sizeof CmdLineNames[0], "%s", name.c_str());
    }

    void Highlight() {
        while (*p == ' ' || *p == ':') ++p;
        // The heading must end its line: after blanks and colons a control character such as a
        // newline is required.
        if (!*p || static_cast<unsigned char>(*p) >= 0x20) Fail(kSyntax);
        // No statements follow this section, which reads to the end of the text, so the points are
        // released before the index is built. The lookups in JackTable below come after that
        // build.
        points.clear();
        points.shrink_to_fit();
        BuildContactIndex();
        highlighted = true;
        while (true) {
            int len = 0;
            std::string conn = Token(&len);
            if (len == 0) return;
            if (!IsNameStart(conn[0])) Fail(kSyntax);
            while ((*p == '-' || *p == '.') && IsNameStart(p[1])) {
                conn += *p++;
                char t[64];
                int l2 = 0;
                p = NextToken(p, t, 63, &l2);
                conn += t;
            }
            std::string d = Token(&len);
            if (len != 1 || d[0] != '=') Fail(kSyntax);
            std::string indicator = Token(&len);
            if (len == 0 || !IsNameStart(indicator[0])) Fail(kSyntax);
            if (*p == ':') {
                ++p;
                std::string pin = Token(&len);
                if (len == 0) Fail(kSyntax);
                indicator += ":" + pin;
                while (*p == ' ') ++p;
                if (*p != ';') Fail(kSyntax);
            }
            if (indicator.size() > 31) Fail(kSyntax);
            d = Token(&len);
            if (len != 1 || d[0] != ';') Fail(kSyntax);
            JackRecord* jack = nullptr;
            for (int j = 0; j < JackCount && !jack; ++j)
                if (CompareNamesNoCase(JackTable[j].name, conn.c_str()) == 0) jack = &JackTable[j];
            if (!jack) {
                std::snprintf(err, 256, "Разъем %s не определен", conn.c_str());
                throw ConnFail{};
            }
            std::snprintf(jack->highlight, sizeof jack->highlight, "%s", indicator.c_str());
        }
    }
};

}  // namespace

void TraceTranslation(const char* what, double seconds) {
    if (SpyTrace) SpyTrace(32, "%s time=%.3f\n", what, seconds);
}

// Returns the number of assigned channels, or -1 with a message in errorText and, if errorOffset
// is not null, the position reached. A failure undoes none of the assignments already made.
int TranslateInstrConn(const char* text, int quiet, int* errorOffset, char* errorText) {
    const double start = Timer();
    if (!text) text = "";
    ConnTranslator T;
    T.text = T.p = text;
    T.quiet = quiet;
    T.err = errorText;
    T.length = std::strlen(text);
    // Progress is shown for texts over 5000 characters, or over 1000 when there are more than 5000
    // contacts: 2000 characters with 6000 contacts qualify.
    T.progress = T.length > 5000 || (ContactCount > 5000 && T.length > 1000);
    if (T.progress) {
        SetStepProgress(0.0);
        SetTestReadyPictVisible(1);
    }
    ++ConnTranslationCount;
    bool highlight = false;
    BeginPointIndex();
    // Its destructor closes the index on every return, including after an exception, and only
    // after BuildContactIndex below has run.
    struct IndexEnd {
        ~IndexEnd() { EndPointIndex(); }
    } indexEnd;
    try {
        // Reserving the full limit at once keeps AddPoint from reallocating; lack of memory for it
        // shows up here, inside the try, as bad_alloc.
        T.points.reserve(static_cast<size_t>(ContactCount > 0 ? ContactCount : 1));
        T.p = SkipCommentBlanks(text);
        while (T.Statement()) {
            if (T.stopped) break;
        }
        // The highlight section ran the index rebuild itself.
        highlight = T.highlighted;
    } catch (const ConnFail&) {
        if (errorOffset) *errorOffset = static_cast<int>(T.p - text);
        TraceTranslation("TranslateInstrConn", Timer() - start);
        return -1;
    } catch (const std::bad_alloc&) {
        std::snprintf(errorText, 256, "%s", kMemory);
        if (errorOffset) *errorOffset = static_cast<int>(T.p - text);
        TraceTranslation("TranslateInstrConn", Timer() - start);
        return -1;
    }
    if (!highlight) BuildContactIndex();
    TraceTranslation("TranslateInstrConn", Timer() - start);
    return T.assignments;
}
