// The channel renaming language: new names = configured names, so that one
// connection text fits several fixtures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "steps_uut/StepsUut.h"
#include "platform/sys/systime.h"
#include "steps_uut/uut_internal.h"

// Reads statements of the form new names = configured names and writes the new names into the
// instrument channel records. TranslateInstrChans restores the configured names, builds the
// contact table for the size limit, then calls Renamer::Statement until it returns false.
// Statement collects the whole left list first, then pairs the right list with it name by name
// through RenameInstrChannel. All reading moves the one cursor p, and a RenameFail is thrown only
// once its message is in the caller's buffer. The name index is rebuilt last, after success and
// failure alike.
static int RenameInstrChannel(const char* configuredName, const char* newName, char* errorText);

namespace {

constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kMemory[] = "Недостаточно памяти для выполнения операции!";
// Carries no data, since the message is already in err; TranslateInstrChans turns it into -1.
struct RenameFail {};

struct Renamer {
    const char* text = nullptr;
    const char* p = nullptr;
    char* err = nullptr;
    int limit = 0;
    int renamed = 0;

    [[noreturn]] void Fail(const char* message) {
        std::snprintf(err, 256, "%s", message);
        throw RenameFail{};
    }
    [[noreturn]] void Mismatch(size_t left, size_t right) {
        std::snprintf(err, 256, "Не совпадает количество каналов (%d и %d)", static_cast<int>(left),
                      static_cast<int>(right));
        throw RenameFail{};
    }
    // Blanks, line ends and comment lines (a ';' in the first column).
    void Skip() {
        while (true) {
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
            // Testing p == text first keeps p[-1] from reading before the text. A ';' elsewhere
            // stays for Delimiter, because it closes a statement; one at the start of a line is a
            // comment and closes nothing.
            if (*p == ';' && (p == text || p[-1] == '\n')) {
                while (*p && *p != '\n') ++p;
                continue;
            }
            return;
        }
    }
    std::string Token(int* len) {
        Skip();
        char t[64];
        p = NextToken(p, t, 63, len);
        return std::string(t, static_cast<size_t>(*len));
    }
    std::string Peek(int* len, const char** after) {
        const char* keep = p;
        std::string t = Token(len);
        *after = p;
        // Putting the cursor back leaves the token for the next reader: in X1:5=A, Contacts peeks
        // at '=' and Delimiter still gets it.
        p = keep;
        return t;
    }
    // A word joined over '-' and '.' directly followed by a name character.
    std::string Word(bool* end) {
        int len = 0;
        std::string name = Token(&len);
        *end = len == 0;
        if (*end) return name;
        if (!IsNameStart(name[0])) Fail(kSyntax);
        while ((*p == '-' || *p == '.') && IsNameStart(p[1])) {
            name += *p++;
            char t[64];
            int l2 = 0;
            p = NextToken(p, t, 63, &l2);
            name += t;
        }
        if (name.size() > 31) Fail(kSyntax);
        return name;
    }
    // One contact item after "connector:".
    std::vector<std::string> Contacts(const std::string& connector) {
        std::vector<std::string> out;
        int len = 0;
        std::string t = Token(&len);
        if (len == 0 || !IsNameStart(t[0]) || len > 31) Fail(kSyntax);
        auto add = [&](const std::string& contact) {
            std::string name = connector + ":" + contact;
            if (name.size() > 31) Fail(kSyntax);
            out.push_back(name);
        };
        if (IsDigit(t.back())) {
            size_t d = t.size();
            while (d > 0 && IsDigit(t[d - 1])) --d;
            const std::string prefix = t.substr(0, d);
            // Nine digits at most keep the value, and the difference of two such values, within a
            // 32-bit long.
            if (t.size() - d > 9) Fail(kSyntax);
            long from = std::strtol(t.c_str() + d, nullptr, 10), to = from;
            const char* after = nullptr;
            int l2 = 0;
            std::string n = Peek(&l2, &after);
            // Without a '-', to stays equal to from and the loop below yields one contact. The
            // second end must be digits alone: A1-3 is a range, A1-A3 a syntax error.
            if (l2 == 1 && n[0] == '-') {
                p = after;
                std::string second = Token(&l2);
                if (!AllDigits(second.c_str()) || second.size() > 9) Fail(kSyntax);
                to = std::strtol(second.c_str(), nullptr, 10);
            }
            // A range longer than the whole name buffer can fit no side.
            if (std::labs(to - from) > static_cast<long>(limit) + 1) {
                std::snprintf(err, 256, "Количество контактов ОК превышает максимально возможное (%d)", limit);
                throw RenameFail{};
            }
            const long step = to >= from ? 1 : -1;
            // The end test follows add, so both ends are included and falling ranges work: A3-1
            // gives A3, A2, A1. Names are rebuilt from the number, so leading zeros vanish: 01
            // becomes 1.
            for (long k = from;; k += step) {
                add(prefix + std::to_string(k));
                if (k == to) break;
            }
            return out;
        }
        char names[4096 + 64];
        const char* q = p;
        const int count = ExpandNameRange(&q, t.c_str(), len, names);
        p = q;
        if (count < 0) Fail(kSyntax);
        for (const char* n = names; *n; n += std::strlen(n) + 1) add(n);
        return out;
    }
    char Delimiter(bool* end) {
        int l = 0;
        std::string d = Token(&l);
        *end = l == 0;
        if (*end) return 0;
        if (l != 1) Fail(kSyntax);
        return d[0];
    }

    // One statement; false at the end of the text.
    bool Statement() {
        std::vector<std::string> left;
        auto addLeft = [&](const std::vector<std::string>& names) {
            if (left.size() + names.size() > static_cast<size_t>(limit)) {
                std::snprintf(err, 256, "Количество контактов ОК превышает максимально возможное (%d)", limit);
                throw RenameFail{};
            }
            left.insert(left.end(), names.begin(), names.end());
        };
        // Left list: items split by ',' up to '='.
        bool afterComma = false;
        while (true) {
            bool end = false;
            std::string name = Word(&end);
            if (end) {
                // Nothing, or an unfinished statement after a ',': ignored.
                if (left.empty() || afterComma) return false;
                Fail(kSyntax);
            }
            char d = Delimiter(&end);
            if (end) Fail(kSyntax);
            if (d == ':') {
                // A '/' adds contacts of the same connector: X1:1-3/5 yields X1:1, X1:2, X1:3 and
                // X1:5.
                while (true) {
                    addLeft(Contacts(name));
                    d = Delimiter(&end);
                    if (end) Fail(kSyntax);
                    if (d != '/') break;
                }
            } else {
                addLeft({name});
            }
            if (d == '=') break;
            if (d != ',') Fail(kSyntax);
            afterComma = true;
        }
        // Right list: each name renames its partner at once.
        size_t right = 0;
        auto pair = [&](const std::vector<std::string>& names) {
            for (const std::string& n : names) {
                if (right >= left.size()) Mismatch(left.size(), right + 1);
                // The lookup goes by configured name, which renaming leaves alone, so two names
                // can be swapped: after A=B;B=A the channel configured as B is called A, and the
                // other one B.
                if (RenameInstrChannel(n.c_str(), left[right].c_str(), err) < 0) throw RenameFail{};
                ++right;
                ++renamed;
            }
        };
        while (true) {
            bool end = false;
            std::string name = Word(&end);
            if (end) {
                // Reached after '=' or ',': A= fails with the counts 1 and 0, while a trailing
                // comma in A=B, is accepted.
                if (right != left.size()) Mismatch(left.size(), right);
                return false;
            }
            char d = Delimiter(&end);
            std::vector<std::string> names;
            if (!end && d == ':') {
                std::vector<std::string> item;
                while (true) {
                    std::vector<std::string> c = Contacts(name);
                    item.insert(item.end(), c.begin(), c.end());
                    d = Delimiter(&end);
                    if (end || d != '/') break;
                }
                names = item;
            } else {
                names.push_back(name);
            }
            // right cannot exceed left.size() here, so the subtraction below does not wrap. With
            // three names on the left, one already paired and a range of four next, two more are
            // renamed and the message then gives 3 and 5.
            const size_t before = right;
            // The whole range in which the overflow happens is counted.
            if (before + names.size() > left.size()) {
                std::vector<std::string> partnered(names.begin(), names.begin() + (left.size() - before));
                pair(partnered);
                Mismatch(left.size(), before + names.size());
            }
            pair(names);
            if (end || d == ';') {
                if (right != left.size()) Mismatch(left.size(), right);
                return !end;
            }
            if (d != ',') Fail(kSyntax);
        }
    }
};

}  // namespace

// The first channel with that configured name takes the new current name;
// 0, or -1 with errorText (256 bytes).
static int RenameInstrChannel(const char* configuredName, const char* newName, char* errorText) {
    // The hash only rules out mismatches quickly; ChanCollate decides, so names with equal hashes
    // are not confused.
    const uint32_t h = HashName(configuredName);
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        for (int c = 0; c < r->chanCount; ++c) {
            ChannelRecord& ch = r->chans[c];
            if (ch.cfgHash != h || ChanCollate(ch.cfgName, configuredName) != 0) continue;
            std::snprintf(ch.curName, sizeof ch.curName, "%s", newName);
            // Hashed from the stored copy, not from newName, because snprintf may have shortened
            // it.
            ch.curHash = HashName(ch.curName);
            return 0;
        }
    }
    std::snprintf(errorText, 256, "Контакт \"%s\" не определен ни в одном из инструментов", configuredName);
    return -1;
}

// Returns the number of renames made, or -1. A null text counts as empty, which puts the
// configured names back and renames nothing; errorPosition may be null, but errorText must hold
// 256 bytes.
int TranslateInstrChans(const char* text, int* errorPosition, char* errorText) {
    const double start = Timer();
    if (!text) text = "";
    if (errorPosition) *errorPosition = 0;
    errorText[0] = '\0';
    Renamer R;
    R.text = R.p = text;
    R.err = errorText;
    int result = 0;
    // Has to come before the statements run, or names from the previous translation would stay on
    // channels this text does not mention.
    RestoreConfiguredChannelNames();
    if (BuildContactTable(1) < 0) {
        std::snprintf(errorText, 256, "%s", kMemory);
        result = -1;
    } else {
        R.limit = ContactCount;
        try {
            while (R.Statement()) {
            }
            result = R.renamed;
        } catch (const RenameFail&) {
            result = -1;
        } catch (const std::bad_alloc&) {
            std::snprintf(errorText, 256, "%s", kMemory);
            result = -1;
        }
        // The offset where reading stopped, usually just behind the faulty token; 0 when the
        // contact table could not be built.
        if (result < 0 && errorPosition) *errorPosition = static_cast<int>(R.p - text);
    }
    // Names given before a failure stay until the next translation: the
    // index follows them either way.
    RebuildChannelNameIndex();
    TraceTranslation("TranslateInstrChans", Timer() - start);
    return result;
}
