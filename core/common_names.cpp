// Name comparison through the fold tables, natural order, hash and tokenizer.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"

namespace {

using FoldTable = std::array<unsigned char, 256>;

// Windows-1251 bytes of the letters the tables name.
constexpr unsigned char kCyrA = 0xC0, kCyrYa = 0xDF, kCyrSmallA = 0xE0, kCyrSmallYa = 0xFF;
// These three bytes lie below 0xC0, outside the run of letters that the folds walk in a loop, so
// each needs its own table entry or test.
constexpr unsigned char kYo = 0xA8, kSmallYo = 0xB8, kNumero = 0xB9;
constexpr unsigned char kZe = 0xC7, kSmallZe = 0xE7;

// Cyrillic capitals that look like Latin ones: А В Е К М Н О Р С Т У Х.
struct LookAlike {
    unsigned char cyrillic;
    char latin;
};
// Adding 32 to both halves of a pair gives the small letters: 0xC0 and 'A' become 0xE0 and 'a'.
// Both folds depend on this.
constexpr LookAlike kLookAlikes[] = {{0xC0, 'A'}, {0xC2, 'B'}, {0xC5, 'E'}, {0xCA, 'K'},
                                     {0xCC, 'M'}, {0xCD, 'H'}, {0xCE, 'O'}, {0xD0, 'P'},
                                     {0xD1, 'C'}, {0xD2, 'T'}, {0xD3, 'Y'}, {0xD5, 'X'}};
// Small letters that keep their look in the case-keeping fold: а е к о р с х.
constexpr unsigned char kSmallLookAlikes[] = {0xE0, 0xE5, 0xEA, 0xEE, 0xF0, 0xF1, 0xF5};

// Both folds start from this table, so these merges hold even where case is kept: a tab equals a
// blank, small Yo equals capital Yo, and the numero sign equals '#'.
constexpr FoldTable Identity() {
    FoldTable t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
    t['\t'] = ' ';
    t[kSmallYo] = kYo;
    t[kNumero] = '#';
    return t;
}

constexpr FoldTable NoCaseFold(bool ze) {
    FoldTable t = Identity();
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 32);
    for (int c = kCyrSmallA; c <= kCyrSmallYa; ++c) t[c] = static_cast<unsigned char>(c - 32);
    // This must follow the loop above, whose result it replaces: 0xE0 first becomes 0xC0 and only
    // here becomes 'A', like 0xC0 itself.
    for (const auto& l : kLookAlikes) {
        t[l.cyrillic] = static_cast<unsigned char>(l.latin);
        t[l.cyrillic + 32] = static_cast<unsigned char>(l.latin);
    }
    if (ze) t[kZe] = t[kSmallZe] = '3';
    return t;
}

// Capitals take the Latin letter for all pairs, small letters only for those listed: 0xE0 becomes
// 'a', while 0xE2 stays itself although its capital 0xC2 becomes 'B'.
constexpr FoldTable CaseFold(bool ze) {
    FoldTable t = Identity();
    for (const auto& l : kLookAlikes) t[l.cyrillic] = static_cast<unsigned char>(l.latin);
    for (unsigned char c : kSmallLookAlikes) {
        for (const auto& l : kLookAlikes)
            if (l.cyrillic + 32 == c) t[c] = static_cast<unsigned char>(l.latin + 32);
    }
    if (ze) t[kZe] = t[kSmallZe] = '3';
    return t;
}

// Bytes up to the blank hash as 0; every other byte as the number of its
// class under the case-ignoring fold, counted from 1 in byte order.
constexpr FoldTable HashFold() {
    FoldTable noCase = NoCaseFold(false);
    FoldTable t{};
    std::array<unsigned char, 256> classOf{};
    int classes = 0;
    for (int b = 0x21; b < 256; ++b) {
        unsigned char f = noCase[b];
        // A class gets its number when its first byte turns up, so 'a' takes no new one and reuses
        // that of 'A'. Zero marks a class not numbered yet; the 151 classes fit into a byte.
        if (classOf[f] == 0) classOf[f] = static_cast<unsigned char>(++classes);
        t[b] = classOf[f];
    }
    return t;
}

constexpr FoldTable kNoCase = NoCaseFold(false);
constexpr FoldTable kNoCaseZe = NoCaseFold(true);
constexpr FoldTable kCase = CaseFold(false);
constexpr FoldTable kCaseZe = CaseFold(true);
constexpr FoldTable kHash = HashFold();
// A changed fold can shift the numbering and with it the hash of names; this stops the build if
// these sample classes move.
static_assert(kHash['!'] == 1 && kHash['A'] == 33 && kHash[0xE0] == 33, "hash classes");

// Where char is signed, a Cyrillic byte is negative and would index before the start of a table.
unsigned char U(char c) { return static_cast<unsigned char>(c); }

// Tells equal (0) from different (1) and gives no order. Only byte 0 folds to 0, so a terminator
// matches nothing but another terminator and neither name is read past its end. A limit of zero or
// less compares as equal.
int CompareThrough(const FoldTable& t, const char* a, const char* b, long n) {
    for (long i = 0; i < n; ++i) {
        if (t[U(a[i])] != t[U(b[i])]) return 1;
        if (a[i] == '\0') return 0;  // both ended together
    }
    return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Moves the caller's pointer past the digit run. Leading zeros vanish, so "007" gives 7; a value
// beyond 64 bits wraps around.
unsigned long long ReadDigits(const char*& p) {
    unsigned long long v = 0;
    while (IsDigit(*p)) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    return v;
}

// After a ':' of both names: is the rest exactly two equal capital letters?
bool IsDoublePin(const char* rest) {
    // The tests run in this order so that no byte behind the terminator is read.
    return rest[0] >= 'A' && rest[0] <= 'Z' && rest[1] == rest[0] && rest[2] == '\0';
}
bool IsShortPin(const char* rest) { return rest[0] == '\0' || rest[1] == '\0'; }

// The sign of the result gives the order. Where both names have digits, whole runs compare by
// value, so "R9" comes before "R10" and "R01" equals "R1"; a digit against another character goes
// through the table.
int Collate(const FoldTable& t, const char* a, const char* b, bool pinRule) {
    while (*a && *b) {
        if (IsDigit(*a) && IsDigit(*b)) {
            unsigned long long va = ReadDigits(a), vb = ReadDigits(b);
            if (va != vb) return va < vb ? -1 : 1;
            continue;
        }
        int d = t[U(*a)] - t[U(*b)];
        if (d != 0) return d;
        // Single letters come before doubled ones: "X1:Z" sorts before "X1:AA", which plain byte
        // order would reverse. Two names of the same kind fall through to the ordinary comparison.
        if (pinRule && t[U(*a)] == ':') {
            if (IsDoublePin(a + 1) && IsShortPin(b + 1)) return 1;
            if (IsDoublePin(b + 1) && IsShortPin(a + 1)) return -1;
        }
        ++a;
        ++b;
    }
    if (!*a && !*b) return 0;
    return !*a ? -1 : 1;
}

// The arguments must end with a null const char pointer, as nothing else stops the search. The
// first match wins and counts from 1, so 0 is free to mean no match.
int MatchIn(int (*compare)(const char*, const char*), const char* token, va_list args) {
    for (int index = 1;; ++index) {
        const char* keyword = va_arg(args, const char*);
        if (!keyword) return 0;
        if (compare(token, keyword) == 0) return index;
    }
}

int MatchInList(int (*compare)(const char*, const char*), const char* token,
                const char* const* keywords) {
    for (int i = 0; keywords[i]; ++i)
        if (compare(token, keywords[i]) == 0) return i + 1;
    return 0;
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Stops on the newline without passing it, so that SkipBlanks can look at what begins the next
// line.
const char* ToLineEnd(const char* p) {
    while (*p && *p != '\n') ++p;
    return p;
}

// Steps 3 to 5 of a token, from its first character on.
const char* TakeToken(const char* p, char* buffer, int n, int* length) {
    int k = 0;
    bool pump = false;
    // The first character is taken whatever its class, so an operator or bracket becomes a token
    // of its own. The limit n leaves out the terminator: the buffer needs n + 1 bytes, and at
    // least two.
    buffer[k++] = *p++;
    if (*p && n > 1 && TokenCharClass(U(buffer[0])) != 0) {
        bool names = true;
        // A '$' joins the token only if a name character or a second '$' follows, as in "$A1";
        // otherwise it stands alone.
        if (buffer[0] == '$') {
            if (TokenCharClass(U(*p)) != 0) {
                buffer[k++] = *p++;
                if (n < 3) names = false;
            } else {
                names = false;
            }
        }
        if (names) {
            while (k < n && NameCharClass(U(*p)) != 0) buffer[k++] = *p++;
            pump = k < n;  // stopped at a character that is no name character
        }
    }
    if (pump) CoreHooks.pumpEventsIfDue();
    buffer[k] = '\0';
    if (length) *length = k;
    return p;
}

const char* EmptyToken(const char* p, char* buffer, int* length) {
    buffer[0] = '\0';
    if (length) *length = 0;
    return p;
}

}  // namespace

// ---- equality ---------------------------------------------------------------------

int CompareNamesNoCase(const char* a, const char* b) { return CompareThrough(kNoCase, a, b, -1UL >> 1); }
// The unsigned shift clears the top bit and yields the largest long, so in practice only the
// terminator ends the comparison.
int CompareNamesNoCaseZe(const char* a, const char* b) { return CompareThrough(kNoCaseZe, a, b, -1UL >> 1); }
int CompareNamesCase(const char* a, const char* b) { return CompareThrough(kCase, a, b, -1UL >> 1); }
int CompareNamesCaseZe(const char* a, const char* b) { return CompareThrough(kCaseZe, a, b, -1UL >> 1); }
int CompareNamesNoCaseN(const char* a, const char* b, int n) { return CompareThrough(kNoCase, a, b, n); }
int CompareNamesCaseN(const char* a, const char* b, int n) { return CompareThrough(kCase, a, b, n); }

// ---- order ----------------------------------------------------------------------------

int CollateNamesNoCase(const char* a, const char* b) { return Collate(kNoCase, a, b, false); }
int CollateContactNames(const char* a, const char* b) { return Collate(kCase, a, b, true); }

// Names that collate as equal get the same key: "R01" and "R1" both give R, 0x01, 1, 0x02. Sorting
// keys as plain strings is not the natural order, since the key of "R10" comes before that of
// "R9".
std::string CollationKey(const char* name, bool caseSensitive) {
    const FoldTable& t = caseSensitive ? kCase : kNoCase;
    std::string key;
    for (const char* p = name; *p;) {
        if (IsDigit(*p)) {
            // A digit run counts by its value, as the collation compares it.
            key += '\x01';
            key += std::to_string(ReadDigits(p));
            key += '\x02';
            continue;
        }
        key += static_cast<char>(t[U(*p)]);
        ++p;
    }
    return key;
}

// ---- keywords -------------------------------------------------------------------------

int MatchKeyword(const char* token, ...) {
    va_list args;
    va_start(args, token);
    int r = MatchIn(CompareNamesNoCase, token, args);
    va_end(args);
    return r;
}

int MatchKeywordList(const char* token, const char* const* keywords) {
    return MatchInList(CompareNamesNoCase, token, keywords);
}

int MatchKeywordCase(const char* token, ...) {
    va_list args;
    va_start(args, token);
    int r = MatchIn(CompareNamesCase, token, args);
    va_end(args);
    return r;
}

int MatchKeywordListCase(const char* token, const char* const* keywords) {
    return MatchInList(CompareNamesCase, token, keywords);
}

// ---- hash -----------------------------------------------------------------------------

uint32_t HashName(const char* name) {
    // 32-bit two's-complement arithmetic; right shifts copy the sign bit.
    auto rotateLike = [](uint32_t h, int left) {
        // This is no true rotation: with the top bit set, copies of the sign fill the upper bits
        // too. 0x80000000 moved by 3 gives 0xFFFFFFFC, not 4.
        return (h << left) | static_cast<uint32_t>(static_cast<int32_t>(h) >> (32 - left));
    };
    uint8_t f[32] = {};
    uint32_t h = 0;
    // Only the first 32 bytes count, and shorter names leave zeros behind. For "A" the class 33
    // makes h 264 here, 297 after the pair loop, 2433024 after the shift by 13 and 2433090 at the
    // end.
    for (int i = 0; i < 32 && name[i]; ++i) {
        f[i] = kHash[U(name[i])];
        h += static_cast<uint32_t>(f[i]) * static_cast<uint32_t>(i + 1);
        h = rotateLike(h, 3);
    }
    for (int j = 0; j < 16; ++j) {
        // The pair is read as a signed 16-bit number, low byte first, so a class of 128 or more in
        // the high byte makes the term negative.
        auto w = static_cast<int16_t>(f[2 * j] | (f[2 * j + 1] << 8));
        h += static_cast<uint32_t>(static_cast<int32_t>(w) * (j + 1));
    }
    h = rotateLike(h, 13);
    for (int j = 0; j < 16; ++j) h += 2u * f[j] + 4u * f[16 + j];
    // Zero is never returned; an empty name ends up here.
    return h == 0 ? 0xAAAAAAAAu : h;
}

// ---- character classes and scanning ------------------------------------------------------

int NameCharClass(unsigned char c) {
    if (c >= '0' && c <= '9') return 2;
    if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0 || c == kYo ||
        c == kSmallYo)
        return 1;
    return 0;
}

// '$' can begin a token but does not continue a name, so "A$B" splits into "A" and "$B".
int TokenCharClass(unsigned char c) { return c == '$' ? 3 : NameCharClass(c); }

// A ';' opens a comment only directly after a newline. ToLineEnd stops on the next newline, which
// the loop examines again, so successive comment lines are all skipped.
const char* SkipBlanks(const char* p) {
    while (IsWhite(*p)) {
        if (*p != '\n') ++p;
        else if (p[1] == ';') p = ToLineEnd(p + 1);
        else ++p;
    }
    return p;
}

// Covers a comment at the very start of a text, which SkipBlanks would miss for lack of a newline
// before it.
const char* SkipCommentBlanks(const char* p) {
    if (!p) return nullptr;
    if (*p == ';') p = ToLineEnd(p);
    return SkipBlanks(p);
}

// The returned pointer is where the next call goes on. At the end of the text it stays on the
// terminator, so further calls keep giving empty tokens.
const char* NextToken(const char* p, char* buffer, int n, int* length) {
    if (!p) return EmptyToken(nullptr, buffer, length);
    p = SkipBlanks(p);
    if (!*p) {
        CoreHooks.pumpEventsIfDue();
        return EmptyToken(p, buffer, length);
    }
    return TakeToken(p, buffer, n, length);
}

const char* NextLineToken(const char* p, char* buffer, int n, int* length) {
    if (!p) return EmptyToken(nullptr, buffer, length);
    // Tabs and the CR of a CR LF line end count as blanks here.
    while (*p == ' ' || *p == '\t' || (*p == '\r' && p[1] == '\n')) ++p;
    if (!*p) {
        CoreHooks.pumpEventsIfDue();
        return EmptyToken(p, buffer, length);
    }
    // Here a ';' opens a comment wherever a token could start. It yields a "\n" token and leaves
    // the real line end for the next call, so "a;x\nb" gives a, "\n", "\n", b.
    if (*p == ';' || *p == '\n') {
        if (*p == ';') {
            // The comment is passed over, its line end is not.
            ++p;
            while (U(*p) >= 0x20 || *p == '\t') ++p;
        } else {
            ++p;
        }
        buffer[0] = '\n';
        buffer[1] = '\0';
        if (length) *length = 1;
        return p;
    }
    return TakeToken(p, buffer, n, length);
}

// Requiring a digit after the optional sign keeps strtod from accepting blanks, a second sign or
// "inf". On 0 the value is left untouched; text after the number is ignored, so "12abc" gives 12.
int ParseSignedNumber(const char* text, double* value) {
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!IsDigit(*p)) return 0;
    double v = std::strtod(p, nullptr);
    *value = negative ? -v : v;
    return 1;
}
