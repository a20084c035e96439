// File-name pattern lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/common.h"

namespace {

// Checks the wildcard matcher from two sides. The table runs through one parameterised test, which
// compiles a list, asks whether a name matches and frees the set. The plain tests then look inside
// a compiled set and at its limits. Compilation writes into the list text, so each test hands it a
// writable buffer.
struct Matches {
    const char* list;
    const char* name;
    int expected;
};

// The name "\xD3" "3" is split in two because a \x escape takes in every hexadecimal digit after
// it, so "\xD33" would be read as one oversized character.
const Matches kMatches[] = {
    {"*.qrx, *.txt", "report.TXT", 1},
    {"*.qrx, *.txt", "PROG.QRX", 1},
    {"*.qrx, *.txt", "prog.qrx.bak", 0},
    {"*.qrx; *.txt", "a.txt", 1},        // ';' separates when there is no ','
    {"?x", "ax", 1},
    {"?x", "x", 0},
    {"*", "", 1},
    {"*", "anything.at.all", 1},
    {"a*b*c", "aXXbYYc", 1},
    {"a*b*c", "aXXbYYcd", 0},
    {"*Y*", "\xD3" "3", 1},              // Latin Y matches the Cyrillic У
    {"*y", "\xF3", 1},                   // ... and its small letter
    {"протокол*.log", "ПРОТОКОЛ_1.LOG", 1},
    {"№*", "#12", 1},
    {"ab", "abc", 0},
    {"abc", "ab", 0},
    {"  spaced.txt  ", "spaced.txt", 1}, // blanks around an element dropped
    {"a;b,c", "a;b", 1},                 // a ',' anywhere takes precedence
    {"a;b,c", "c", 1},
    {"a;b,c", "a", 0},
    {"", "x", 0},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Matches; without it a failing row is shown as raw bytes.
void PrintTo(const Matches& m, std::ostream* os) { *os << "\"" << m.list << "\" / \"" << m.name << "\""; }

class Wildcards : public ::testing::TestWithParam<Matches> {};

TEST_P(Wildcards, MatchWholeNames) {
    const Matches& m = GetParam();
    std::string list = m.list;
    WildcardSet* set = CompileWildcards(list.data());
    // The row with the empty list passes here too: an empty list still compiles to a set, one that
    // matches nothing.
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(MatchWildcards(set, m.name), m.expected) << m.list << " / " << m.name;
    FreeWildcards(set);
}

INSTANTIATE_TEST_SUITE_P(Table, Wildcards, ::testing::ValuesIn(kMatches));

TEST(WildcardSets, CompiledCodeAndCounts) {
    char list[] = "a;b,c, ,*?";
    WildcardSet* set = CompileWildcards(list);
    ASSERT_NE(set, nullptr);
    // Four elements stand between the commas, but the blank one is dropped, leaving "a;b", "c" and
    // "*?".
    EXPECT_EQ(set->count, 3);
    const uint8_t first[] = {1, 'a', 1, ';', 1, 'b', 0};
    EXPECT_EQ(std::memcmp(set->start[0], first, sizeof first), 0);
    const uint8_t third[] = {3, 2, 0, 2, 0};
    EXPECT_EQ(set->start[2], set->start[1] + 3);
    EXPECT_EQ(std::memcmp(set->start[2], third, sizeof third), 0);
    // The entry after the last pattern marks the end of the used code, so start holds one more
    // entry than count.
    EXPECT_EQ(set->start[3], set->start[2] + sizeof third);
    EXPECT_STREQ(list, "a;b");  // cut in place
    FreeWildcards(set);
    FreeWildcards(nullptr);
    EXPECT_EQ(MatchWildcards(nullptr, "a"), 0);
}

TEST(WildcardSets, OnlyThirtyOnePatternsAndTheCodeAreaLimit) {
    std::string list;
    // The first 31 names need 9 * 5 + 22 * 7 = 199 bytes of code, far below the 801 that fit
    // further down, so it is the pattern count that stops this list.
    for (int i = 1; i <= 40; ++i) list += "n" + std::to_string(i) + ",";
    WildcardSet* set = CompileWildcards(list.data());
    EXPECT_EQ(set->count, 31);
    EXPECT_EQ(MatchWildcards(set, "n31"), 1);
    EXPECT_EQ(MatchWildcards(set, "n32"), 0);
    FreeWildcards(set);

    // A pattern of 400 literals takes 801 bytes: the next no longer fits.
    std::string big(400, 'x');
    std::string two = big + "," + big + "y,z";
    set = CompileWildcards(two.data());
    // The second pattern would need 2 * 401 + 1 = 803 bytes more. Compilation ends there instead
    // of skipping it, so the short "z" is lost as well.
    EXPECT_EQ(set->count, 1);
    EXPECT_EQ(MatchWildcards(set, big.c_str()), 1);
    EXPECT_EQ(MatchWildcards(set, "z"), 0);
    FreeWildcards(set);
}

}  // namespace
