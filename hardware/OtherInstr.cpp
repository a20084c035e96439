// Other instrument types (the module families with their own driver
// libraries) and contact references.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"

// Each row ties a loader to the keywords and the driver base name that select it.
// LoadOtherInstrDriver stops at the row whose loader is null, so new rows must go above it. The
// matrix rows share one loader and one base name; a look-up by file name stops at the first of
// them, which makes no difference because only the loader is taken from the row.
const OtherInstrType OtherInstrTypes[] = {
    {LoadBelvoDriver, "BELVO", "BELVO", "vqmbase"},
    {LoadAspelDriver, "ASPEL", "ASPEL", "vqaspel"},
    {LoadGuron24Driver, "GURON24", "GURON24", "vqguron24"},
    {LoadDorek8aDriver, "DOREK8A", "DOREK8A", "vqdorek8a"},
    {LoadDorek8bDriver, "DOREK8B", "DOREK8B", "vqdorek8b"},
    {LoadTelboDriver, "TELBO", "TELBO", "vqtelbo"},
    {LoadKusta104Driver, "KUSTA104", "KUSTA104", "vqkusta104"},
    {LoadVelsaDriver, "VELSA", "VELSA", "vqvelsa"},
    {LoadMatrixDriver, "HOSKE-04", "HOSKE-04", "vqmatrix"},
    {LoadMatrixDriver, "HOSKE-16", "HOSKE-16", "vqmatrix"},
    {LoadMatrixDriver, "NARVI100x4", "NARVI100x4", "vqmatrix"},
    {LoadMatrixDriver, "NARVI50x8", "NARVI50x8", "vqmatrix"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Tries the type keyword first and falls back to the driver's file name only when no row has that
// keyword. The result is whatever the chosen loader returns, or null when nothing matches.
void* LoadOtherInstrDriver(const char* typeKeyword, char* driverName) {
    void* handle = nullptr;
    bool matched = false;
    for (const OtherInstrType* t = OtherInstrTypes; t->loader; ++t) {
        if (t->loader == OTHER_INSTR_NO_LOADER) continue;
        if (CompareNamesNoCase(typeKeyword, t->keywordRu) == 0 ||
            CompareNamesNoCase(typeKeyword, t->keywordEn) == 0) {
            handle = t->loader(driverName);
            matched = true;
            break;
        }
    }
    // A known keyword whose loader returned null ends here too, so a failed load is not retried
    // through a family guessed from the file name.
    if (handle || matched || !driverName || !driverName[0]) return handle;
    // An unknown type: the driver's file name chooses the family.
    for (const OtherInstrType* t = OtherInstrTypes; t->loader; ++t) {
        if (t->loader == OTHER_INSTR_NO_LOADER || !t->driverBase || !t->driverBase[0]) continue;
        size_t n = std::strlen(t->driverBase);
        bool prefix = true;
        // The loop condition stops at the first mismatch. A driverName shorter than the base
        // differs at its terminator, so nothing is read beyond it.
        for (size_t i = 0; i < n && prefix; ++i)
            prefix = std::toupper(static_cast<unsigned char>(driverName[i])) ==
                     std::toupper(static_cast<unsigned char>(t->driverBase[i]));
        if (!prefix) continue;
        const char* rest = driverName + n;
        // The whole remainder has to match, so that a base name cannot claim a longer, different
        // name: "vqtelbo_32.dll" leaves "_32.dll" and is accepted, while "vqtelbo2.dll" leaves
        // "2.dll" and is passed over.
        if (!*rest || EqualNoCaseAscii(rest, ".dll") || EqualNoCaseAscii(rest, "_32.dll"))
            return t->loader(driverName);
    }
    return handle;
}

// Linear search ignoring ASCII case; the first instrument with the name wins, and a null or
// unknown name gives null.
InstrRecord* FindInstrByName(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < InstrCount; ++i)
        if (EqualNoCaseAscii(InstrList[i]->name, name)) return InstrList[i];
    return nullptr;
}

namespace {

// The length rule and the trailing ';' of the contact look-ups; false when
// the name is out of bounds.
bool TrimContactName(const char* name, char* out) {
    if (!name) return false;
    size_t n = std::strlen(name);
    // Up to 32 characters are let in because the last may be the ';' removed below. The caller's
    // buffer therefore needs 33 bytes, terminator included.
    if (n < 1 || n > 32) return false;
    std::memcpy(out, name, n + 1);
    if (out[n - 1] == ';') out[--n] = '\0';
    // The length is tested again after trimming: a lone ";" becomes empty and fails, and 32
    // characters without a ';' are one too many.
    return n > 0 && n < 32;
}

}  // namespace

// Looks the trimmed name up through FindContactIndexSorted and returns a pointer into
// ContactTable, not a copy. A rejected or unknown name gives null.
ContactRecord* FindContactByName(const char* name) {
    char n[33];
    if (!TrimContactName(name, n)) return nullptr;
    int i = FindContactIndexSorted(n);
    return i >= 0 ? &ContactTable[i] : nullptr;
}

// Returns the index in ContactTable, or -1 when the name is rejected or unknown.
int FindContactIndex(const char* name) {
    char n[33];
    if (!TrimContactName(name, n)) return -1;
    uint32_t h = HashName(n);
    for (int i = 0; i < NamedContactCount; ++i) {
        ContactRecord* c = SortedContacts[i];
        // The hash comparison is a cheap filter before the collating one. SortedContacts holds
        // pointers in another order, so the table index comes from the pointer difference and not
        // from i.
        if (c->hash == h && CollateUutNames(c->name, n) == 0) return static_cast<int>(c - ContactTable);
    }
    return -1;
}

// Finds the contact, then the first of its instrument slots whose type has the given name. *slot
// is written only on success, and slot may be null.
ContactRecord* FindContactOnInstrType(const char* name, const char* typeName, int* slot) {
    int i = FindContactIndex(name);
    if (i < 0 || !typeName) return nullptr;
    ContactRecord* c = &ContactTable[i];
    // Slots are filled from the front: the first null one ends the scan, so an instrument stored
    // behind a gap would not be found.
    for (int s = 0; s < 4 && c->instr[s]; ++s)
        if (CollateUutNames(c->instr[s]->typeName, typeName) == 0) {
            if (slot) *slot = s;
            return c;
        }
    return nullptr;
}

// Writes the names as consecutive zero-terminated strings closed by an empty one, and returns
// their count or -1. *p must stand just behind the first name; it moves past the second name only
// when a range was expanded, and stays put for a single name or an error.
int ExpandNameRange(const char** p, const char* first, int firstLength, char* out) {
    const char* pos = *p;
    if (*pos != '-') {
        std::memcpy(out, first, firstLength);
        out[firstLength] = '\0';
        out[firstLength + 1] = '\0';
        return 1;
    }
    char second[32];
    int len = 0;
    const char* after = NextToken(pos + 1, second, 31, &len);
    if (len != firstLength || len == 0 || NameCharClass(static_cast<unsigned char>(second[0])) == 0)
        return -1;
    // Bit 0x20 tells upper from lower case in the letter codes. Together with the distance limit
    // of 30 it keeps a range inside one alphabet run and bounds the output to 31 names.
    auto sameCase = [](unsigned char a, unsigned char b) { return (a & 0x20) == (b & 0x20); };
    auto u = [](char c) { return static_cast<unsigned char>(c); };
    int at = 0, count = 0;
    // Doubled letters advance together: "AA-CC" gives AA, BB, CC. "AA-AC" fails this test and
    // takes the other branch, where only the last character moves: AA, AB, AC.
    if (len == 2 && first[0] == first[1] && second[0] == second[1]) {
        unsigned char a = u(first[0]), b = u(second[0]);
        if (!sameCase(a, b) || std::abs(a - b) > 30) return -1;
        int step = b >= a ? 1 : -1;
        for (int c = a;; c += step) {
            out[at++] = static_cast<char>(c);
            out[at++] = static_cast<char>(c);
            out[at++] = '\0';
            ++count;
            // The end is tested after the name is written and before the step, so equal ends give
            // one name and a descending range such as "C-A" works as well.
            if (c == b) break;
        }
    } else {
        // Everything but the last character must be identical, case included: "XA-XC" is a range,
        // "XA-YC" is an error.
        if (std::memcmp(first, second, len - 1) != 0) return -1;
        unsigned char a = u(first[len - 1]), b = u(second[len - 1]);
        if (!sameCase(a, b) || std::abs(a - b) > 30) return -1;
        int step = b >= a ? 1 : -1;
        for (int c = a;; c += step) {
            std::memcpy(out + at, first, len - 1);
            at += len - 1;
            out[at++] = static_cast<char>(c);
            out[at++] = '\0';
            ++count;
            if (c == b) break;
        }
    }
    // The empty string that ends the list; PinList walks the names until it meets it.
    out[at] = '\0';
    *p = after;
    return count;
}

// ===== contact references =====================================================

namespace {

// Accepts plain decimal digits only, so the strtol calls that follow never see a sign, a blank or
// an empty text.
bool IsDigitText(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

bool EndsInDigit(const char* s, int len) { return len > 0 && s[len - 1] >= '0' && s[len - 1] <= '9'; }

// Carries no data: Fail has already stored the message and the position when it throws this.
struct RefError {};

// Recursive-descent reader for one contact reference. Run splits the text into items and hands
// chains to ChainItem and connector pins to PinList; contacts gather in out in the order written,
// duplicates included. Errors leave by exception, so no method has to pass a failure code up.
struct RefResolver {
    // Start of the text being parsed; error positions are offsets from it, so the text must
    // outlive the resolver.
    const char* base;
    // 0 stops at the first ';'; any other value goes on through further items to the end of the
    // text.
    int mode;
    int* errPos;
    char* errText;
    std::vector<ContactRecord*> out;

    // The caller's errText must hold 256 bytes. Since this never returns, code after a failed
    // check may rely on the check having passed.
    [[noreturn]] void Fail(const char* at, const char* format, ...) QRX_HW_PRINTF(3, 4) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(errText, 256, format, args);
        va_end(args);
        *errPos = static_cast<int>(at - base);
        throw RefError{};
    }
    void Syntax(const char* at) { Fail(at, "%s", "Ошибка синтаксиса"); }

    void Push(ContactRecord* c, const char* at) {
        // The limit is tested before adding, so a reference yields at most CONTACT_REF_MAX
        // contacts.
        if (out.size() >= static_cast<size_t>(CONTACT_REF_MAX)) Syntax(at);
        out.push_back(c);
    }
    void AddByName(const std::string& name, const char* at) {
        ContactRecord* c = FindContactByName(name.c_str());
        if (!c) Fail(at, "Контакт \"%s\" не определен", name.c_str());
        Push(c, at);
    }
    void AddChainContact(const ChainRecord& ch, int k, const char* at) {
        // k counts from 0. A chain without a contact array yields -1 and so ends in the same
        // syntax error as an index outside ContactTable.
        int idx = ch.contacts ? ch.contacts[k] : -1;
        if (idx < 0 || idx >= ContactCount) Syntax(at);
        Push(&ContactTable[idx], at);
    }
    const char* Token(const char* p, char* tok, int* len) { return NextToken(p, tok, 31, len); }

    // A number token ("$" variables allowed); its value.
    long Number(const char** p) {
        char tok[32];
        int len = 0;
        // *p advances only once the token has proved to be a number.
        const char* q = HardwareHooks.expandNameToken(*p, tok, 31, &len);
        if (!IsDigitText(tok)) Syntax(q);
        *p = q;
        return std::strtol(tok, nullptr, 10);
    }

    // "#n" or "№n" and what follows; the delimiter that ended the item.
    char ChainItem(const char** pp) {
        const char* p = *pp;
        char num[32];
        int len = 0;
        p = HardwareHooks.expandNameToken(p, num, 31, &len);
        if (!IsDigitText(num)) Syntax(p);
        long number = std::strtol(num, nullptr, 10);
        const ChainRecord* chain = nullptr;
        if (d6483 && d6483->chains)
            for (int i = 0; i < d6483->chainCount; ++i)
                if (d6483->chains[i].number == number) {
                    chain = &d6483->chains[i];
                    break;
                }
        if (!chain) Fail(p, "Цепь %s не определена", num);
        char tok[32];
        const char* q = Token(p, tok, &len);
        if (len == 1 && (tok[0] == ',' || tok[0] == ';')) {
            // Without allPoints a bare chain number stands for its first contact alone; an empty
            // chain adds nothing and is no error.
            int n = d6483->allPoints ? chain->contactCount : (chain->contactCount > 0 ? 1 : 0);
            for (int k = 0; k < n; ++k) AddChainContact(*chain, k, q);
            *pp = q;
            return tok[0];
        }
        if (!(len == 1 && tok[0] == '[')) Syntax(q);
        p = q;
        q = Token(p, tok, &len);
        if (len == 1 && tok[0] == '*') {
            for (int k = 0; k < chain->contactCount; ++k) AddChainContact(*chain, k, q);
            p = Token(q, tok, &len);
            if (!(len == 1 && tok[0] == ']')) Syntax(p);
        } else {
            // Positions in the text count from 1, and both ends of a range are checked before any
            // contact is added.
            auto check = [&](long i, const char* at) {
                if (i < 1) Fail(at, "%s", "Индекс цепи должен начинаться с единицы");
                if (i > chain->contactCount)
                    Fail(at, "В цепи №%d определено только %d контакт%s", chain->number,
                         chain->contactCount, PluralEndingOv(chain->contactCount));
            };
            while (true) {
                long i = Number(&p);
                check(i, p);
                long j = i;
                q = Token(p, tok, &len);
                if (len == 1 && tok[0] == '-') {
                    p = q;
                    j = Number(&p);
                    // A range within a chain must ascend: "3-3" and "5-3" are rejected, unlike pin
                    // ranges, which may run either way.
                    if (j <= i) Syntax(p);
                    check(j, p);
                    q = Token(p, tok, &len);
                }
                // Shifts to the 0-based array: "3-5" reads elements 2, 3 and 4.
                for (long k = i; k <= j; ++k) AddChainContact(*chain, static_cast<int>(k - 1), q);
                p = q;
                if (len == 1 && tok[0] == ',') continue;
                if (len == 1 && tok[0] == ']') break;
                Syntax(p);
            }
        }
        q = Token(p, tok, &len);
        if (!(len == 1 && (tok[0] == ',' || tok[0] == ';'))) Syntax(q);
        *pp = q;
        return tok[0];
    }

    // The pins after "connector:"; the delimiter that ended the item.
    char PinList(const char** pp, const std::string& connector) {
        const char* p = *pp;
        char tok[32], tok2[32];
        int len = 0, len2 = 0;
        while (true) {
            p = HardwareHooks.expandNameToken(p, tok, 31, &len);
            if (len == 0 || NameCharClass(static_cast<unsigned char>(tok[0])) == 0) Syntax(p);
            // A pin ending in digits counts numerically and its range end is a bare number: "A1-3"
            // gives A1, A2, A3. Other pins go by letters through ExpandNameRange.
            if (EndsInDigit(tok, len)) {
                int d = len;
                while (d > 0 && tok[d - 1] >= '0' && tok[d - 1] <= '9') --d;
                std::string prefix(tok, d);
                long from = std::strtol(tok + d, nullptr, 10), to = from;
                const char* q = Token(p, tok2, &len2);
                if (len2 == 1 && tok2[0] == '-') {
                    p = q;
                    to = Number(&p);
                }
                const int step = to >= from ? 1 : -1;
                // Rejects an oversized range before the first look-up. Both numbers are
                // non-negative, so the subtraction cannot overflow.
                if (std::labs(to - from) >= CONTACT_REF_MAX) Syntax(p);
                for (long n = from;; n += step) {
                    AddByName(connector + ":" + prefix + std::to_string(n), p);
                    if (n == to) break;
                }
            } else {
                // Large enough for the longest expansion: 31 names of 31 characters with their
                // terminators take 992 bytes, plus the closing empty string.
                char names[32 * 34];
                int count = ExpandNameRange(&p, tok, len, names);
                if (count < 0) Syntax(p);
                for (const char* n = names; *n; n += std::strlen(n) + 1)
                    AddByName(connector + ":" + n, p);
            }
            const char* q = Token(p, tok2, &len2);
            if (len2 == 1 && tok2[0] == '/') {
                p = q;
                continue;
            }
            if (len2 == 1 && (tok2[0] == ',' || tok2[0] == ';')) {
                *pp = q;
                return tok2[0];
            }
            Syntax(q);
        }
    }

    void Run(const char* p) {
        char tok[32];
        int len = 0;
        {
            const char* q = SkipBlanks(p);
            // A leading '*' means the contacts of all chains, and is recognised only at the start
            // of the text and only with allPoints set.
            if (d6483 && d6483->allPoints && *q == '*') {
                for (int i = 0; i < d6483->chainCount; ++i)
                    for (int k = 0; k < d6483->chains[i].contactCount; ++k)
                        AddChainContact(d6483->chains[i], k, q + 1);
                p = Token(q + 1, tok, &len);
                if (!(len == 1 && (tok[0] == ',' || tok[0] == ';'))) Syntax(p);
                if (tok[0] == ';' && mode == 0) return;
            }
        }
        while (true) {
            const char* q = Token(p, tok, &len);
            if (len == 0) return;
            if (len == 1 && tok[0] == ';') {  // an empty item
                if (mode == 0) return;
                p = q;
                continue;
            }
            // The variable's text replaces the token, so len is measured again; the tests below
            // then treat it as if it had been written in place.
            if (tok[0] == '$') q = HardwareHooks.substStrVar(q, tok, 31), len = static_cast<int>(std::strlen(tok));
            char end = 0;
            // 0xB9 is the '№' sign in the single-byte Cyrillic code page; the cast is needed
            // because a plain char may be negative.
            if (len == 1 && (tok[0] == '#' || static_cast<unsigned char>(tok[0]) == 0xB9)) {
                end = ChainItem(&q);
            } else if (NameCharClass(static_cast<unsigned char>(tok[0])) != 0) {
                std::string name = tok;
                char d[32];
                int dl = 0;
                const char* r = Token(q, d, &dl);
                // The tokenizer splits at '-' and '.', so a name such as "A-1.2" is glued together
                // again here. Once a ':' has been read, PinList treats '-' as a range instead.
                while (dl == 1 && (d[0] == '-' || d[0] == '.')) {
                    char part[32];
                    int pl = 0;
                    const char* s = Token(r, part, &pl);
                    if (pl == 0 || NameCharClass(static_cast<unsigned char>(part[0])) == 0) Syntax(s);
                    name += d[0];
                    name += part;
                    // Longer names could not pass the length rule of TrimContactName.
                    if (name.size() > 31) Syntax(s);
                    q = s;
                    r = Token(q, d, &dl);
                }
                if (dl == 1 && (d[0] == ',' || d[0] == ';')) {
                    // Added while q still points behind the name, so an unknown contact is
                    // reported there and not behind the delimiter.
                    AddByName(name, q);
                    q = r;
                    end = d[0];
                } else if (dl == 1 && d[0] == ':') {
                    q = r;
                    end = PinList(&q, name);
                } else {
                    Syntax(r);
                }
            } else {
                Syntax(q);
            }
            p = q;
            if (end == ';' && mode == 0) return;
        }
    }
};

}  // namespace

// Returns the number of contacts, 0 for a null, blank or contactless text, or -1 with errText and
// *errPos filled. *list is non-null only for a positive result; the array then belongs to the
// caller, while the records stay in ContactTable.
int ResolveContactRef(int mode, const char* text, ContactRecord*** list, int* errPos,
                      char* errText) {
    *list = nullptr;
    *errPos = 0;
    errText[0] = '\0';
    if (!text) return 0;
    std::string s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t firstNonBlank = s.find_first_not_of(" \t\r\n");
    if (firstNonBlank == std::string::npos) return 0;
    // A closing ';' is guaranteed so that the last item ends like the others; the item readers
    // demand a delimiter.
    if (s.back() != ';') s += ';';
    const char* base = s.c_str();
    const char* p = base + firstNonBlank;
    if (*p == ';') {  // a comment line at the start
        while (*p && *p != '\n') ++p;
    }
    // Filled by position, so the order of the first fields of RefResolver matters.
    RefResolver R{base, mode, errPos, errText, {}};
    try {
        R.Run(p);
    } catch (const RefError&) {
        // An error at the ';' added above is placed at the text's own end.
        const int end = static_cast<int>(std::strlen(text));
        // For "A1" the parsed text is "A1;", and an error behind the added ';' at offset 3 is
        // moved back to 2.
        if (*errPos > end) *errPos = end;
        return -1;
    } catch (...) {
        // Reached when a string or the vector cannot grow during parsing; no place in the text is
        // to blame, so the position is reset.
        std::strcpy(errText, "Недостаточно памяти для выполнения операции!");
        *errPos = 0;
        return -1;
    }
    if (R.out.empty()) return 0;
    // The vector dies with the resolver, so the pointers are copied into a block that outlives
    // this call.
    auto* array = static_cast<ContactRecord**>(MemAlloc(MEM_HERE, sizeof(ContactRecord*) * R.out.size()));
    if (!array) {
        std::strcpy(errText, "Недостаточно памяти для выполнения операции!");
        return -1;
    }
    std::memcpy(array, R.out.data(), sizeof(ContactRecord*) * R.out.size());
    *list = array;
    return static_cast<int>(R.out.size());
}
