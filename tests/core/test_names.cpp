// Name folding, natural order, hash and tokenizer. Cyrillic look-alike
// letters are written as Windows-1251 escapes, so the reader can tell them
// from the Latin ones: \xD5 Х, \xF5 х, \xD0 Р, \xF0 р, \xC5 Е, \xCC М,
// \xEC м, \xC7 З, \xE7 з, \xD3 У.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"

namespace {

struct PairCase {
    const char* a;
    const char* b;
    int noCase;    // CompareNamesNoCase
    int withCase;  // CompareNamesCase
};

const PairCase kPairs[] = {
    {"XP1", "\xD5\xF0" "1", 0, 1},        // Latin XP1 and Cyrillic Хр1
    {"XP1", "\xD5\xD0" "1", 0, 0},        // ... and Cyrillic ХР1
    {"X1", "\xD5" "1", 0, 0},             // Latin X1, Cyrillic Х1
    {"x1", "\xF5" "1", 0, 0},             // Latin x1, Cyrillic х1
    {"X1", "x1", 0, 1},
    {"m1", "\xEC" "1", 0, 1},             // small м stays Cyrillic with case
    {"M1", "\xCC" "1", 0, 0},
    {"Y2", "\xD3" "2", 0, 0},             // Cyrillic У reads as Y
    {"X1\tA", "X1 A", 0, 0},              // tab as a blank
    {"№5", "#5", 0, 0},
    {"ёж", "ЁЖ", 0, 1},                   // ё is Ё in both; ж keeps its case
    {"ёЖ", "ЁЖ", 0, 0},
    {"Шина", "ШИНА", 0, 1},
    {"X1", "X10", 1, 1},                  // a name that ends earlier differs
    {"", "", 0, 0},
    {"\xC5" "ND", "END", 0, 0},
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << "\"" << c.a << "\" / \"" << c.b << "\""; }

class NamePairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(NamePairs, FoldLookAlikesAndCase) {
    const PairCase& c = GetParam();
    EXPECT_EQ(CompareNamesNoCase(c.a, c.b), c.noCase);
    EXPECT_EQ(CompareNamesNoCase(c.b, c.a), c.noCase);
    EXPECT_EQ(CompareNamesCase(c.a, c.b), c.withCase);
    if (c.noCase == 0) {
        EXPECT_EQ(HashName(c.a), HashName(c.b)) << "equal names hash alike";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NamePairs, ::testing::ValuesIn(kPairs));

TEST(Names, ZeReadsAsThreeOnlyInTheZeFolds) {
    EXPECT_EQ(CompareNamesNoCaseZe("\xD5" "3", "\xD5\xC7"), 0);
    EXPECT_EQ(CompareNamesNoCase("\xD5" "3", "\xD5\xC7"), 1);
    EXPECT_EQ(CompareNamesCaseZe("K3", "K\xE7"), 0);
    EXPECT_EQ(CompareNamesCase("K3", "K\xE7"), 1);
    EXPECT_EQ(CompareNamesNoCaseZe("a3", "A\xC7"), 0);
}

TEST(Names, CountedComparisons) {
    EXPECT_EQ(CompareNamesNoCaseN("abcX", "ABCY", 3), 0);
    EXPECT_EQ(CompareNamesNoCaseN("ab", "abc", 3), 1);
    EXPECT_EQ(CompareNamesNoCaseN("ab", "ab", 5), 0);
    EXPECT_EQ(CompareNamesCaseN("Xa", "\xD5" "b", 1), 0);
    EXPECT_EQ(CompareNamesCaseN("xa", "Xa", 2), 1);
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Names, NaturalOrder) {
    struct {
        const char* a;
        const char* b;
        int noCase;
        int contacts;
    } cases[] = {
        {"X2", "X10", -1, -1},
        {"X10", "x11", -1, -1},
        {"x10", "X10", 0, 1},            // case kept for contacts
        {"X02", "X2", 0, 0},             // equal numbers, the runs skipped
        {"a", "ab", -1, -1},
        {"\xD5" "2", "X10", -1, -1},     // Cyrillic Х2 before Latin X10
        {"X1:Z", "X1:AA", 1, -1},        // the pin rule: AA after Z ...
        {"X1:", "X1:AA", -1, -1},        // ... and after nothing
        {"X1:AA", "X1:BB", -1, -1},      // letter by letter otherwise
        {"X1:AA", "X1:AB", -1, -1},
        {"X1:A", "X1:AA", -1, -1},
        {"\xD5" "1:AA", "X1:Z", -1, 1},
        {"K5", "K5", 0, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Sign(CollateNamesNoCase(c.a, c.b)), c.noCase > 0 ? 1 : c.noCase < 0 ? -1 : 0)
            << c.a << " " << c.b;
        EXPECT_EQ(Sign(CollateContactNames(c.a, c.b)), c.contacts) << c.a << " " << c.b;
        EXPECT_EQ(Sign(CollateContactNames(c.b, c.a)), -c.contacts) << c.b << " " << c.a;
    }
}

TEST(Names, SortedContactsFollowNaturalOrderAndThePinRule) {
    std::vector<std::string> names = {"X1:AA", "X10:1", "X1:B", "X2:1", "X1:Z", "X1:A"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CollateContactNames(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"X1:A", "X1:B", "X1:Z", "X1:AA", "X2:1", "X10:1"}));
}

TEST(Names, Keywords) {
    EXPECT_EQ(MatchKeyword("end", "BEGIN", "END", nullptr), 2);
    EXPECT_EQ(MatchKeyword("\xC5" "ND", "BEGIN", "END", nullptr), 2);
    EXPECT_EQ(MatchKeyword("begin", "BEGIN", "END", nullptr), 1);
    EXPECT_EQ(MatchKeyword("loop", "BEGIN", "END", nullptr), 0);
    EXPECT_EQ(MatchKeywordCase("end", "BEGIN", "END", nullptr), 0);
    const char* const list[] = {"реле", "тип", "линия", nullptr};
    EXPECT_EQ(MatchKeywordList("ТИП", list), 2);
    EXPECT_EQ(MatchKeywordListCase("ТИП", list), 0);
    EXPECT_EQ(MatchKeywordListCase("линия", list), 3);
}

TEST(Names, HashValues) {
    // Worked out by hand and by a separate reading of the rule.
    EXPECT_EQ(HashName(""), 0xAAAAAAAAu);
    EXPECT_EQ(HashName("!"), 0x12002u);
    EXPECT_EQ(HashName("A"), 0x252042u);
    EXPECT_EQ(HashName("a"), 0x252042u);
    EXPECT_EQ(HashName("\xC0"), 0x252042u);  // Cyrillic А
    EXPECT_EQ(HashName("X1"), 0x4090092u);
    EXPECT_EQ(HashName("ХР1"), 0x173E40F2u);
    EXPECT_EQ(HashName("xp1"), 0x173E40F2u);
    EXPECT_EQ(HashName("Контакт_12"), 0x4E002330u);
    EXPECT_EQ(HashName("XP1:AA"), 0x9EE5A1CCu);
    EXPECT_EQ(HashName("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), 0xBC9B2F2Au);
    EXPECT_NE(HashName("X1"), HashName("X2"));
    // Only the first 32 characters count.
    EXPECT_EQ(HashName("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345_tail"), HashName("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
}

TEST(Names, CharacterClasses) {
    EXPECT_EQ(NameCharClass('5'), 2);
    for (int c : {int{'_'}, int{'A'}, int{'z'}, 0xC0, 0xFF, 0xA8, 0xB8}) EXPECT_EQ(NameCharClass(static_cast<unsigned char>(c)), 1) << c;
    for (int c : {int{'$'}, int{'-'}, int{' '}, 0xB9, 0x80}) EXPECT_EQ(NameCharClass(static_cast<unsigned char>(c)), 0) << c;
    EXPECT_EQ(TokenCharClass('$'), 3);
    EXPECT_EQ(TokenCharClass('7'), 2);
}

std::vector<std::string> Tokens(const char* text, int n = 63) {
    std::vector<std::string> out;
    char token[64];
    int length = -1;
    for (const char* p = text;;) {
        p = NextToken(p, token, n, &length);
        EXPECT_EQ(length, static_cast<int>(std::strlen(token)));
        if (length == 0) break;
        out.push_back(token);
    }
    return out;
}

TEST(Tokenizer, SplitsSmallTexts) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Tokens("12abc+1.5"), (V{"12abc", "+", "1", ".", "5"}));
    EXPECT_EQ(Tokens("  ИМЯ_1 = $x1 * $$y;"), (V{"ИМЯ_1", "=", "$x1", "*", "$$y", ";"}));
    EXPECT_EQ(Tokens("$ x"), (V{"$", "x"}));
    EXPECT_EQ(Tokens("a\n; a comment line\nb ; c"), (V{"a", "b", ";", "c"}));
    EXPECT_EQ(Tokens(""), V{});
}

TEST(Tokenizer, TokenLengthLimit) {
    char token[8];
    int length = 0;
    const char* rest = NextToken("  $$abcdef = 1", token, 4, &length);
    EXPECT_STREQ(token, "$$ab");
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(rest, "cdef = 1");
    rest = NextToken("$$abc", token, 2, &length);
    EXPECT_STREQ(token, "$$");
    EXPECT_STREQ(rest, "abc");
    EXPECT_EQ(NextToken(static_cast<const char*>(nullptr), token, 4, &length), nullptr);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(length, 0);
}

TEST(Tokenizer, CommentLinesAndBlanks) {
    char token[16];
    NextToken("\n; note\nx", token, 15, nullptr);
    EXPECT_STREQ(token, "x");
    const char* text = "a ; b";
    EXPECT_EQ(SkipBlanks(text + 1), text + 2);  // a ';' inside a line is no comment
    const char* start = ";x\n y";
    EXPECT_EQ(SkipBlanks(start), start);        // nor one at the very start
    EXPECT_STREQ(SkipCommentBlanks(start), "y");
    EXPECT_STREQ(SkipBlanks("  \n;c1\n;c2\n  z"), "z");
    EXPECT_EQ(SkipCommentBlanks(static_cast<const char*>(nullptr)), nullptr);
}

TEST(Tokenizer, LineTokensKeepLineEnds) {
    std::vector<std::string> out;
    char token[16];
    int length;
    const char* p = "  a b\n;c\r\nd\r\n";
    for (int guard = 0; guard < 20; ++guard) {
        p = NextLineToken(p, token, 15, &length);
        if (length == 0) break;
        out.push_back(token);
    }
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "\n", "\n", "\n", "d", "\n"}));
}

TEST(Tokenizer, SignedNumbers) {
    double v = 0;
    EXPECT_EQ(ParseSignedNumber("-1.5e3", &v), 1);
    EXPECT_DOUBLE_EQ(v, -1500);
    EXPECT_EQ(ParseSignedNumber("+7", &v), 1);
    EXPECT_DOUBLE_EQ(v, 7);
    v = 99;
    EXPECT_EQ(ParseSignedNumber("-.5", &v), 0);
    EXPECT_EQ(ParseSignedNumber("x1", &v), 0);
    EXPECT_EQ(v, 99);
}

}  // namespace
