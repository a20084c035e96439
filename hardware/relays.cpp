// The relay description language: the bodies of relay types, of relays
// described with their own contacts and of relays of a type.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"

namespace {

constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kTooManyCoil[] = "Контактов обмотки одной полярности не может быть более 4";
constexpr char kTwoGroups[] = "Ожидается не более двух контактов (или групп контактов)";
constexpr char kTooManyPairs[] = "Пар контактов НО или НР не может быть более 12";

// Carries nothing, because Fail and Failf write the message into err before throwing it.
// ParseRelayType and ParseRelayDirect catch it, so it does not reach their callers.
struct RelayFail {};

// The reader of one body; `direct` reads contact references instead of numbers.
struct BodyReader {
    // The reading position. The entry functions return it after a failure too, where it tells how
    // far reading got.
    const char* p;
    // The caller's buffer; messages are cut to 256 bytes with the terminator, so it must hold that
    // many.
    char* err;
    bool direct;
    RelayDescr* r;
    // Shared by all the readers below. A mere Peek or PeekIs overwrites it as well, so a token
    // needed later has to be copied first, as Contact does with the name.
    char tok[128];
    int len = 0;

    [[noreturn]] void Fail(const char* message) {
        std::snprintf(err, 256, "%s", message);
        throw RelayFail{};
    }
    [[noreturn]] void Failf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list a;
        va_start(a, format);
        std::vsnprintf(err, 256, format, a);
        va_end(a);
        throw RelayFail{};
    }
    // Leaves p where it is; the returned position lies behind the token, so a caller accepts the
    // token by assigning it to p.
    const char* Peek(int* l) { return NextToken(p, tok, 127, l); }
    void Next() { p = NextToken(p, tok, 127, &len); }
    bool PeekIs(char c) {
        int l = 0;
        const char* q = NextToken(p, tok, 127, &l);
        (void)q;
        return l == 1 && tok[0] == c;
    }
    void Take(char c) {
        if (!PeekIs(c)) {
            // The wrong token is stepped over first, so the position handed back lies behind it.
            Next();
            Fail(kSyntax);
        }
        Next();
    }
    // Takes one separator at most and does not require any.
    void SkipSeparator() {
        int l = 0;
        const char* q = NextToken(p, tok, 127, &l);
        if (l == 1 && (tok[0] == '=' || tok[0] == ':' || tok[0] == '-')) p = q;
    }

    // A type's contact number 1..64.
    int32_t Number() {
        int isNum = 0, l = 0;
        int32_t v = 0;
        p = HardwareHooks.parseIntOperand(p, tok, 127, &l, &isNum, &v);
        // 0 marks an empty slot in RelayDescr, so it cannot be a contact number.
        if (!isNum || v < 1 || v > 64) Fail(kSyntax);
        return v;
    }
    // One contact of a direct relay: its number, checked for its role.
    int32_t Contact(bool coil) {
        std::string name;
        int l = 0;
        p = NextToken(p, tok, 127, &l);
        if (l == 0 || !NameCharClass(static_cast<unsigned char>(tok[0]))) Fail(kSyntax);
        name = tok;
        // A name may be several tokens joined by '-', '.' or ':'. p moves on only when a name
        // character follows the separator; otherwise the separator stays unread for the caller.
        while (*p == '-' || *p == '.' || *p == ':') {
            char sep = *p;
            const char* q = NextToken(p + 1, tok, 127, &l);
            if (l == 0 || !NameCharClass(static_cast<unsigned char>(tok[0]))) break;
            name += sep;
            name += tok;
            p = q;
        }
        ContactRecord* c = FindContactByName(name.c_str());
        if (!c) Failf("Контакт \"%s\" не определен", name.c_str());
        // The slot gets the table index plus 1: the first contact of ContactTable gives 1, and 0
        // still means an empty slot.
        const int index = static_cast<int>(c - ContactTable);
        // For a coil any of the contact's instruments may be the command one; for a switched
        // contact only the first instrument is looked at, and it must be the matrix.
        // ParseRelayOfType applies the same two rules.
        if (coil) {
            for (int s = 0; s < 4 && c->instr[s]; ++s)
                if (c->instr[s]->flags & (INSTR_CMD | INSTR_CMD_MULTI | INSTR_CMD_MAIN)) return index + 1;
            Failf("Контакт '%s' не подключен ни к какому командному инструменту!", name.c_str());
        }
        if (!c->instr[0] || !(c->instr[0]->flags & INSTR_MAIN))
            Failf("Контакт '%s' не подключен к измерительной матрице!", name.c_str());
        return index + 1;
    }
    int32_t Member(bool coil) { return direct ? Contact(coil) : Number(); }

    // One coil group into slots: a number, or up to four in parentheses.
    void Group(int32_t* slots) {
        if (PeekIs('(')) {
            Next();
            int n = 0;
            while (true) {
                if (PeekIs(')')) {
                    Next();
                    break;
                }
                // Commas within the parentheses are skipped wherever they stand, so "(1,2)" and
                // "(1 2)" fill the slots alike.
                if (PeekIs(',')) {
                    Next();
                    continue;
                }
                // Tested after ')' has been ruled out, so four members pass and only a fifth one
                // fails.
                if (n == 4) Fail(kTooManyCoil);
                slots[n++] = Member(true);
            }
            if (n == 0) Fail(kSyntax);
            return;
        }
        slots[0] = Member(true);
    }
    // Reads one or two groups: "1,2" puts 1 into the first group and 2 into the second, while
    // "(1,2),(3,4)" gives {1,2} and {3,4}. A comma after the second group is refused.
    void Coil(int32_t (*groups)[4]) {
        Group(groups[0]);
        if (PeekIs(',')) {
            Next();
            Group(groups[1]);
            if (PeekIs(',')) Fail(kTwoGroups);
        }
    }
    // Each statement adds one pair at the first free place, so repeated statements of one kind
    // collect up to 12 pairs. The arrays must have been zeroed before the body is read.
    void Pair(int32_t (*pairs)[2]) {
        int k = 0;
        while (k < 12 && pairs[k][0]) ++k;
        if (k == 12) Fail(kTooManyPairs);
        int32_t a = Member(false);
        if (!PeekIs(',')) {
            if (!direct) Fail("Второй контакт пары не определен");
            Fail("Ожидается пара контактов");
        }
        Next();
        int l = 0;
        Peek(&l);
        // Looked at ahead of Member, which would report a missing contact as a plain syntax error.
        if (l == 0 || (l == 1 && (tok[0] == ';' || tok[0] == '}'))) {
            if (!direct) Fail("Второй контакт пары не определен");
            Fail("Ожидается пара контактов");
        }
        int32_t b = Member(false);
        if (direct && PeekIs(',')) Fail("Ожидается пара контактов");
        // Stored only when both contacts have been accepted, so a failed statement leaves no half
        // pair behind.
        pairs[k][0] = a;
        pairs[k][1] = b;
    }
    double Value() {
        int isNum = 0, l = 0;
        double v = 0.0;
        p = HardwareHooks.parseNumOperand(p, tok, 127, &l, &isNum, &v);
        if (!isNum) Fail(kSyntax);
        return v;
    }
    // 1 on, 2 off, 0 no qualifier word at p.
    int Qualifier() {
        int l = 0;
        const char* q = Peek(&l);
        if (l == 0) return 0;
        // The result is the word's place in the list, counted from 1: 1 and 2 mean on, 3 to 6 mean
        // off. p moves only when a word matched.
        int k = MatchKeyword(tok, "включения", "вкл", "выключения", "выкл", "отключения", "откл", nullptr);
        if (!k) return 0;
        p = q;
        return k <= 2 ? 1 : 2;
    }
    // The two forms differ. A type may leave out the on/off word, which then means on, and may
    // give a wait in parentheses, closed by ")" and "=". A direct relay must have the word, has no
    // wait, and may put the norm itself in parentheses.
    void TimeNorm(int which) {
        // -1 stands for no wait given, since 0 is an accepted wait.
        double wait = -1.0;
        int q = Qualifier();
        if (direct && !q) Fail(kSyntax);
        if (!q) q = 1;
        if (!direct && PeekIs('(')) {
            Next();
            int l = 0;
            Next();
            (void)l;
            if (MatchKeyword(tok, "ждать", nullptr) != 1) Fail(kSyntax);
            wait = Value();
            if (wait < 0.0 || wait > 36000.0) Fail(kSyntax);
            Take(')');
            Take('=');
        } else {
            SkipSeparator();
        }
        bool paren = false;
        if (direct && PeekIs('(')) {
            Next();
            paren = true;
        }
        (void)which;
        NormCriterion n;
        char source[128];
        // The criterion is read through a copy, so after a failure p still stands at the start of
        // the norm.
        const char* at = p;
        int rc = HardwareHooks.parseCriterion(0, &at, &n, source);
        if (rc == -2) Fail("Ошибка указания границ больше/меньше");
        if (rc < 0) Fail(kSyntax);
        p = at;
        // A nominal without bounds becomes an upper bound: a bare 5 gives NORM_MAX with the bound
        // 5, and for a direct relay the source text becomes "< 5".
        if (n.kind == 1 && !n.boundCodes[0] && !n.boundCodes[1] && !n.boundCodes[2] && !n.boundCodes[3]) {
            n.boundCodes[0] = NORM_MAX;  // a time alone is the longest allowed
            n.bounds[0] = n.nominal;
            if (direct) std::snprintf(n.source, sizeof n.source, "< %s", source);
        }
        // A time norm has one or two bounds: the first must be present, the third and fourth must
        // not.
        if (!n.boundCodes[0] || n.boundCodes[2] || n.boundCodes[3]) Fail("Ожидается описание нормы времени");
        if (paren) Take(')');
        if (q == 1) {
            r->onNorm = n;
            r->onWait = wait;
        } else {
            r->offNorm = n;
            r->offWait = wait;
        }
    }

    // Reads statements up to the closing brace, each a keyword with optional words before it.
    // Results go straight into r as they are read, so a failure leaves it partly filled; rules
    // that span several statements are left to EndChecks.
    void Body() {
        Take('{');
        bool ac = false;
        while (true) {
            int l = 0;
            Next();
            l = len;
            if (l == 0) Fail(kSyntax);
            if (l == 1 && tok[0] == '}') break;
            if (l == 1 && tok[0] == ';') continue;
            bool contacts = false, variable = false;
            if (MatchKeyword(tok, "контакты", nullptr)) {
                contacts = true;
                Next();
            }
            if (MatchKeyword(tok, "переменное", nullptr)) {
                variable = true;
                Next();
            }
            if (MatchKeyword(tok, "постоянное", nullptr)) {
                ac = false;
                variable = false;
                Next();
                if (MatchKeyword(tok, "переменное", nullptr)) {
                    variable = true;
                    Next();
                }
            }
            // k is the word's place in this list, and the branches below go by ranges of it: 1-3
            // on, 4-9 off, 10 pulse, 11 time, 12-13 resistance, 14-17 voltage, 18-19 normally
            // open, 20-21 normally closed. Adding or moving a word shifts them all.
            int k = MatchKeyword(tok, "включение", "включения", "вкл", "выключение", "выключения", "выкл",
                                 "отключение", "отключения", "откл", "импульс", "время", "сопротивление", "R",
                                 "напряжение", "U", "UDC", "UAC", "НР", "NO", "НЗ", "NC", nullptr);
            if (!k) Fail(kSyntax);
            const bool isVoltage = k >= 14 && k <= 17;
            if (variable && !isVoltage) Fail(kSyntax);
            if (contacts && (k == 10 || k == 12 || k == 13 || isVoltage)) Fail(kSyntax);
            if (k <= 3) {
                SkipSeparator();
                Coil(r->onContacts);
            } else if (k <= 9) {
                SkipSeparator();
                Coil(r->offContacts);
            } else if (k == 10) {
                int q = Qualifier();
                if (!q) SkipSeparator();
                double v = Value();
                // Without a qualifier the value goes to both pulses: 0.05 alone sets onPulse and
                // offPulse, with "вкл" only onPulse, with "откл" only offPulse.
                if (q != 2) r->onPulse = v;
                if (q != 1) r->offPulse = v;
            } else if (k == 11) {
                TimeNorm(0);
            } else if (k == 12 || k == 13) {
                int l2 = 0;
                const char* q = Peek(&l2);
                int which = l2 ? MatchKeyword(tok, "coil", "contacts", nullptr) : 0;
                if (which) p = q;
                else SkipSeparator();
                double v = Value();
                // Without either word the value is the contact resistance.
                if (which == 1) r->coilResistance = v;
                else r->contactResistance = v;
            } else if (isVoltage) {
                int l2 = 0;
                const char* q = Peek(&l2);
                if (l2 && MatchKeyword(tok, "coil", nullptr)) p = q;
                else SkipSeparator();
                r->coilVoltage = Value();
                // Only UAC or the word "переменное" makes the voltage alternating; U, "напряжение"
                // and UDC alone leave the flag 0.
                ac = variable || k == 17;
                r->coilVoltageAc = ac ? 1 : 0;
            } else if (k <= 19) {
                SkipSeparator();
                Pair(r->noPairs);
            } else {
                SkipSeparator();
                Pair(r->ncPairs);
            }
            // The semicolon after a statement may be left out.
            if (PeekIs(';')) Next();
        }
    }
};

// Pulse times of up to 1e-6 count as not given.
bool HasPulse(double v) { return v > 1e-6; }

// Checks what no single statement can show, and keeps a message that is already there. Looking at
// the first slots is enough, as groups and pairs are filled from slot 0. The rules on pulses and
// off contacts hold for types only.
void EndChecks(const RelayDescr& r, bool type, char* err) {
    if (err[0]) return;
    if (!r.onContacts[0][0]) {
        std::snprintf(err, 256, "%s",
                      type && HasPulse(r.onPulse) ? "Не определены контакты включения" : "Не определены контакты обмотки");
        return;
    }
    if (!(r.noPairs[0][0] && r.noPairs[0][1]) && !(r.ncPairs[0][0] && r.ncPairs[0][1])) {
        std::snprintf(err, 256, "%s", "Не определены переключаемые контакты");
        return;
    }
    if (!type) return;
    const bool off = r.offContacts[0][0] != 0;
    // Off contacts and pulses go together: off contacts need both pulse times, and either pulse
    // time needs off contacts. A type with only onPulse set fails here if it has off contacts, and
    // in the next check if it has none.
    if (off && !(HasPulse(r.onPulse) && HasPulse(r.offPulse))) {
        std::snprintf(err, 256, "%s", "Контакты отключения допустимо указывать только совместно с временем импульса");
        return;
    }
    if ((HasPulse(r.onPulse) || HasPulse(r.offPulse)) && !off) {
        std::snprintf(err, 256, "%s", "Не указаны контакты отключения");
        return;
    }
}

// Empty slots hold 0 and do not affect the result: a coil on 1 and 2 with a pair 3,4 gives 4.
int32_t MaxOf(const RelayDescr& r) {
    int32_t m = 0;
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < 4; ++i) m = std::max({m, r.onContacts[g][i], r.offContacts[g][i]});
    for (int k = 0; k < 12; ++k)
        m = std::max({m, r.noPairs[k][0], r.noPairs[k][1], r.ncPairs[k][0], r.ncPairs[k][1]});
    return m;
}

}  // namespace

// Reads one number or a list in parentheses and returns how many were stored, -1 for a bad number,
// -2 for more than max. *text moves only on success, though numbers may be partly filled on
// failure. max must be at least 1, as a single number is stored without comparing; "()" returns 0.
int ParseContactNumbers(const char** text, char* token, int max, int32_t* numbers) {
    const char* p = *text;
    int l = 0, isNum = 0;
    int32_t v = 0;
    const char* q = NextToken(p, token, 127, &l);
    if (!(l == 1 && token[0] == '(')) {
        p = HardwareHooks.parseIntOperand(p, token, 127, &l, &isNum, &v);
        if (!isNum || v < 1 || v > 64) return -1;
        numbers[0] = v;
        *text = p;
        return 1;
    }
    p = q;
    int n = 0;
    while (true) {
        q = NextToken(p, token, 127, &l);
        if (l == 1 && token[0] == ')') {
            p = q;
            break;
        }
        if (l == 1 && token[0] == ',') {
            p = q;
            continue;
        }
        p = HardwareHooks.parseIntOperand(p, token, 127, &l, &isNum, &v);
        if (!isNum || v < 1 || v > 64) return -1;
        // Reached only with one more valid number in hand, so exactly max numbers still pass.
        if (n == max) return -2;
        numbers[n++] = v;
    }
    *text = p;
    return n;
}

// Success shows in an empty errorText, not in the returned position, which is set either way. On
// success the slots hold the type's own contact numbers, 1 to 64, which ParseRelayOfType later
// replaces.
const char* ParseRelayType(const char* text, char* token, RelayDescr* out, const char* typeName, char* errorText) {
    (void)token;
    std::memset(out, 0, sizeof *out);
    // Set after the clearing, because a zero would read as a given wait of 0.
    out->onWait = out->offWait = -1.0;
    std::snprintf(out->typeName, sizeof out->typeName, "%s", typeName ? typeName : "");
    BodyReader b{text, errorText, false, out, {}};
    errorText[0] = '\0';
    try {
        b.Body();
    } catch (const RelayFail&) {
        return b.p;
    }
    EndChecks(*out, true, errorText);
    if (!errorText[0]) out->maxContact = MaxOf(*out);
    return b.p;
}

// Works as ParseRelayType does, but the slots receive ContactTable indexes plus 1 at once, so no
// translation follows and maxContact stays 0.
const char* ParseRelayDirect(const char* text, char* token, RelayDescr* out, const char* relayName,
                             char* errorText) {
    (void)token;
    std::memset(out, 0, sizeof *out);
    out->onWait = out->offWait = -1.0;
    std::snprintf(out->name, sizeof out->name, "%s", relayName ? relayName : "");
    BodyReader b{text, errorText, true, out, {}};
    errorText[0] = '\0';
    try {
        b.Body();
    } catch (const RelayFail&) {
        return b.p;
    }
    EndChecks(*out, false, errorText);
    return b.p;
}

// Expects r to hold the type's description already, with its contact numbers in the slots. The
// contacts listed in braces take the numbers 1, 2, 3 and so on, and each replaces its number by
// its table index plus 1. After an early error return the slots are a mixture of both, so r must
// not be used.
const char* ParseRelayOfType(const char* text, RelayDescr* r, const char* relayName, char* errorText) {
    // Marks a translated slot. If number 1 becomes table value 3, the mark keeps it from being
    // taken for the type's contact 3 when that number's turn comes.
    constexpr uint32_t kMark = 0x80000000u;
    errorText[0] = '\0';
    std::snprintf(r->name, sizeof r->name, "%s", relayName ? relayName : "");
    const char* p = SkipBlanks(text);
    if (*p != '{') {
        std::snprintf(errorText, 256, "%s", "Ожидается '{'");
        return p;
    }
    ++p;
    int number = 1;
    auto isCoilNumber = [&](int n) {
        for (int g = 0; g < 2; ++g)
            for (int i = 0; i < 4; ++i)
                if (r->onContacts[g][i] == n || r->offContacts[g][i] == n) return true;
        return false;
    };
    auto isPairNumber = [&](int n) {
        for (int k = 0; k < 12; ++k)
            for (int s = 0; s < 2; ++s)
                if (r->noPairs[k][s] == n || r->ncPairs[k][s] == n) return true;
        return false;
    };
    while (true) {
        p = SkipBlanks(p);
        if (!*p) {
            std::snprintf(errorText, 256, "%s", "Ошибка синтаксиса");
            return p;
        }
        if (*p == '}') {
            ++p;
            break;
        }
        const char* start = p;
        while (*p && *p != ',' && *p != '}') ++p;
        std::string item(start, p);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
        if (*p == ',') ++p;
        // A lone dash leaves a number without a contact: in "{A, -, B}" A is number 1 and B is
        // number 3. If the type uses number 2, the checks after the loop report it.
        if (item == "-") {
            ++number;
            continue;
        }
        if (item.empty() || item.size() > 127 || item.find('-') != std::string::npos) {
            std::snprintf(errorText, 256, "%s", "Ошибка синтаксиса");
            return start;
        }
        ContactRecord** list = nullptr;
        int errPos = 0;
        int n = ResolveContactRef(1, item.c_str(), &list, &errPos, errorText);
        // The item begins at start, so an offset within it is also an offset from start.
        if (n < 0) return start + errPos;
        // One item may stand for several contacts, and each of them uses up a number.
        for (int i = 0; i < n; ++i, ++number) {
            ContactRecord* c = list[i];
            const int32_t translated = static_cast<int32_t>(c - ContactTable) + 1;
            bool cmd = false;
            for (int s = 0; s < 4 && c->instr[s]; ++s)
                cmd = cmd || (c->instr[s]->flags & (INSTR_CMD | INSTR_CMD_MULTI | INSTR_CMD_MAIN));
            const bool matrix = c->instr[0] && (c->instr[0]->flags & INSTR_MAIN);
            bool taken = false;
            if (cmd)
                for (int g = 0; g < 2; ++g)
                    for (int k = 0; k < 4; ++k) {
                        if (r->onContacts[g][k] == number) r->onContacts[g][k] = translated | kMark, taken = true;
                        if (r->offContacts[g][k] == number) r->offContacts[g][k] = translated | kMark, taken = true;
                    }
            if (matrix)
                for (int k = 0; k < 12; ++k)
                    for (int s = 0; s < 2; ++s) {
                        if (r->noPairs[k][s] == number) r->noPairs[k][s] = translated | kMark, taken = true;
                        if (r->ncPairs[k][s] == number) r->ncPairs[k][s] = translated | kMark, taken = true;
                    }
            if (!taken) {
                // Nothing was replaced, so the message is chosen by the number's role in the type.
                // The last one covers a number without a role, as when the list is longer than the
                // type, and one with both roles whose contact has neither connection.
                const bool coilRole = isCoilNumber(number), pairRole = isPairNumber(number);
                if (coilRole && !pairRole && !cmd)
                    std::snprintf(errorText, 256, "Контакт №%d '%s' не подключен ни к какому командному инструменту!",
                                  number, c->name);
                else if (pairRole && !coilRole && !matrix)
                    std::snprintf(errorText, 256, "Контакт №%d '%s' не подключен к измерительной матрице!", number,
                                  c->name);
                else
                    std::snprintf(errorText, 256, "Контакт №%d '%s' не определен в типе реле!", number, c->name);
                MemFree(list);
                return start;
            }
        }
        MemFree(list);
    }
    const char* q = SkipBlanks(p);
    if (*q == ';') p = q + 1;
    // Every slot must have been translated; then the marks go.
    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 4; ++k)
            for (int32_t* v : {&r->onContacts[g][k], &r->offContacts[g][k]})
                if (*v && !(static_cast<uint32_t>(*v) & kMark) && !errorText[0])
                    std::snprintf(errorText, 256, "Контакт №%d не подключен ни к какому командному инструменту!", *v);
    // An unmarked slot here is a number that got no contact, or one whose contact lacks the
    // connection for this role. With a pair 3,4 and three listed contacts, number 4 is reported.
    // Only the first such message is kept.
    for (int k = 0; k < 12; ++k)
        for (int s = 0; s < 2; ++s)
            for (int32_t* v : {&r->noPairs[k][s], &r->ncPairs[k][s]})
                if (*v && !(static_cast<uint32_t>(*v) & kMark) && !errorText[0])
                    std::snprintf(errorText, 256,
                                  "Контакт №%d не подключен к измерительному коммутатору ТЕСТ-6483-ХХХ!", *v);
    // Clearing the top bit leaves the table index plus 1 and does not change unmarked or empty
    // slots.
    auto clear = [&](int32_t* v) { *v = static_cast<int32_t>(static_cast<uint32_t>(*v) & ~kMark); };
    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 4; ++k) clear(&r->onContacts[g][k]), clear(&r->offContacts[g][k]);
    for (int k = 0; k < 12; ++k)
        for (int s = 0; s < 2; ++s) clear(&r->noPairs[k][s]), clear(&r->ncPairs[k][s]);
    return p;
}
