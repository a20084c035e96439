// Pair texts into the pair table and the chains: messages and status,
// excluded lines, merging, duplicates, the ground-first order and a stop.
#include <algorithm>
#include <set>
#include <utility>

#include "steps_uut/uut_internal.h"
#include "uut_test_util.h"

namespace {

using Names = std::vector<std::string>;

// The tests work on global state: the pair and chain tables of d6483, the status line, the list of
// excluded lines and the stop flag. Setup and teardown put back what the base class is not relied
// on for, so that no test sees the leavings of another.
class PairTest : public UutTest {
protected:
    void SetUp() override {
        UutTest::SetUp();
        StopRequested = 0;
        // Y:1 is carried by the command instrument only.
        ASSERT_EQ(Conn("X1:1-32 = 1X1:1-32;\nX2:1-7 = 1X2:1-7;\nGND = 1X2:8;\nX3:1-8 = 1X3:1-8;\nY:1 = 2X1:1;\n"), 49)
            << U(err_);
    }
    void TearDown() override {
        ReleaseExcludedPairs();
        StopRequested = 0;
        UutTest::TearDown();
    }
    // Clears the status line and sets both status numbers to -1 before translating, so whatever a
    // test reads afterwards comes from this call. Flag 1 adds to the chains and pairs already
    // held; flag 2 excludes lines with unusable contacts instead of failing.
    int Pairs(const std::string& text, int flags = 0) {
        StatusText[0] = '\0';
        status_[0] = status_[1] = -1;
        return TranslatePairs(text.c_str(), flags, status_);
    }
    // The set drops the order of the table and would hide a repeated entry, so it shows only which
    // pairs are present. The two points keep their order within a pair.
    std::set<std::pair<int, int>> PairSet() const {
        std::set<std::pair<int, int>> s;
        for (int i = 0; i < d6483->pairCount; ++i) s.insert({d6483->pairs[i].point1, d6483->pairs[i].point2});
        return s;
    }
    int32_t status_[2] = {-1, -1};
};

// Flag 2 does not excuse an empty contact field: ";X1:2;" still fails, whereas an unknown name
// would only be excluded. The status numbers give the contact, 1 or 2, and the line counted from
// 1.
TEST_F(PairTest, Failures) {
    struct Case {
        const char* text;
        int flags;
        const char* message;  // the status line; "" for none
        int field, line;
    } cases[] = {
        {"X1:1;X1:2;\nX1:3;X1:3;\n", 0, "Контакты 1 и 2 должны быть разными", 2, 2},
        {"X1:1;X9:99;\n", 0, "Контакт 2: Контакт \"X9:99\" не определен", 2, 1},
        {";X1:2;\n", 2, "Контакт 1 не определен", 1, 1},
        {"X1:2;;\n", 2, "Контакт 2 не определен", 2, 1},
        {"X1:1;X1:2;\nY:1;X1:4;\n", 0, "Контакт 1: Контакт Y:1 не подключен к коммутатору MAIN", 1, 2},
        {"X1:1; Y:1\n", 0, "Контакт 2: Контакт Y:1 не подключен к коммутатору MAIN", 2, 1},
    };
    for (const Case& c : cases) {
        // A chain is loaded before each case so that the zero chain count below shows a real
        // clearing.
        ASSERT_EQ(Cha("№5 = X3:1, X3:2;\n"), 1);
        EXPECT_EQ(Pairs(c.text, c.flags), -1) << c.text;
        EXPECT_EQ(U(StatusText), U(c.message)) << c.text;
        EXPECT_EQ(status_[0], c.field) << c.text;
        EXPECT_EQ(status_[1], c.line) << c.text;
        // Nothing is appended; without addchains the model stays cleared.
        EXPECT_EQ(d6483->pairCount, 0) << c.text;
        EXPECT_EQ(d6483->chainCount, 0) << c.text;
    }
}

TEST_F(PairTest, SkippedLinesAreExcludedAndTheRestTranslated) {
    // Three of the four lines are excluded: two for unknown names and one for Y:1, which exists
    // but is not on the commutator.
    ASSERT_EQ(Pairs("X1:1;X9:99;\n  X8:1 ; X1:3;comment\nX1:4;X1:5;\nY:1;X1:6;\n", 2), 0) << U(StatusText);
    EXPECT_EQ(ExcludedPairCount, 3);
    ASSERT_NE(ExcludedPairs, nullptr);
    // Leading blanks and the comment after the second semicolon are dropped, while the blank
    // behind X8:1 stays.
    EXPECT_STREQ(ExcludedPairs, "X1:1, X9:99\nX8:1 , X1:3\nY:1, X1:6\n");
    EXPECT_EQ(PairSet(), (std::set<std::pair<int, int>>{{Point("X1:4"), Point("X1:5")}}));
    ASSERT_EQ(d6483->chainCount, 1);
    EXPECT_EQ(ChainPoints(0), (Names{"X1:4", "X1:5"}));
    // The next translation starts without the old excluded lines.
    ASSERT_EQ(Pairs("X1:7;X1:8;\n", 2), 0);
    EXPECT_EQ(ExcludedPairCount, 0);
    EXPECT_EQ(ExcludedPairs, nullptr);
}

TEST_F(PairTest, TheExcludedLinesAreAllKeptHoweverMany) {
    // Far more than any fixed buffer of excluded lines would hold.
    std::string text, expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string unknown = "НЕТ_ТАКОГО_РАЗЪЕМА_" + std::to_string(i) + ":" + std::to_string(i % 97);
        text += "X1:1;" + unknown + ";\n";
        expected += "X1:1, " + unknown + "\n";
    }
    text += "X1:4;X1:5;\n";
    ASSERT_EQ(Pairs(text, 2), 0) << U(StatusText);
    EXPECT_EQ(ExcludedPairCount, 3000);
    ASSERT_NE(ExcludedPairs, nullptr);
    // Checks the test's own data: the expected text must really exceed 64 KB for the comparison to
    // say anything about long lists.
    EXPECT_GT(expected.size(), 65536u);
    EXPECT_EQ(std::string(ExcludedPairs), expected);
    EXPECT_EQ(d6483->pairCount, 1);
}

TEST_F(PairTest, EmptyTextsAndEmptyLines) {
    ASSERT_EQ(Cha("№5 = X3:1, X3:2;\n"), 1);
    // A text without any semicolon still counts as one line here, although the line numbers in
    // error reports pass over such lines.
    EXPECT_EQ(CountPairLines("X1:1 X1:2"), 1);
    for (const char* text : {"", "\n\n   \n"}) {
        EXPECT_EQ(CountPairLines(text), 0);
        EXPECT_EQ(Pairs(text), 0);
        EXPECT_EQ(d6483->chainCount, 1) << "the model is left alone for " << text;
    }
    EXPECT_EQ(CountPairLines(";;\n;;\nX1:1;X1:2"), 3);
    // Unlike a blank text, one made of empty pairs counts as a translation: it adds nothing but
    // clears the loaded chain.
    EXPECT_EQ(Pairs(";;\n ; \n"), 0);
    EXPECT_EQ(d6483->chainCount, 0);
    EXPECT_EQ(d6483->pairCount, 0);
    // Line numbers count empty pair lines but not lines without ';'.
    EXPECT_EQ(Pairs(";;\nno pair here\nX1:1;X1:1;\n"), -1);
    // The line ";;" is number 1, the line without a semicolon is not counted, and the faulty pair
    // is therefore number 2.
    EXPECT_EQ(status_[1], 2);
}

TEST_F(PairTest, DuplicatesMergesAndOrder) {
    ASSERT_EQ(Cha("№1 = X3:1, X3:2;\n№4 = X3:3;\n№7 = X3:5, X3:6;\n"), 3);
    // A chain-list chain joined with another by a pair, with addchains.
    ASSERT_EQ(Pairs("X1:1;X1:2;\nX1:1;X1:2;\nX1:2;X1:1;\n"
                    "X1:10;X1:9;\nX1:20;X1:21;\nX1:9;X1:20;\nX1:21;GND;\n"
                    "X3:2;X3:5;\nX3:3;X1:30;\n",
                    1 | 4),
              0)
        << U(StatusText);
    // Nine lines give seven pairs, because the first three are the same pair, once in reverse.
    EXPECT_EQ(d6483->pairCount, 7);
    ASSERT_EQ(d6483->chainCount, 4);
    // The pair X3:2, X3:5 joins chains 1 and 7; the one earlier in the table takes the contacts
    // and keeps its number.
    EXPECT_EQ(ChainPoints(0), (Names{"X3:1", "X3:2", "X3:5", "X3:6"}));
    EXPECT_EQ(d6483->chains[0].number, 1);
    EXPECT_EQ(ChainPoints(1), (Names{"X3:3", "X1:30"}));  // two contacts keep their order
    EXPECT_EQ(d6483->chains[1].number, 4);
    // №7 was merged away: the new chains follow the greatest number kept.
    EXPECT_EQ(ChainPoints(2), (Names{"X1:1", "X1:2"}));
    // The greatest number left is 4, so the new chains get 5 and 6.
    EXPECT_EQ(d6483->chains[2].number, 5);
    EXPECT_EQ(ChainPoints(3), (Names{"GND", "X1:9", "X1:10", "X1:20", "X1:21"}));
    EXPECT_EQ(d6483->chains[3].number, 6);
    // Each chain must know its own place, and each of its contacts must lead back to it through
    // pointChain, also after a merge has moved the chains up.
    for (int c = 0; c < d6483->chainCount; ++c) {
        EXPECT_EQ(d6483->chains[c].index, c);
        for (int k = 0; k < d6483->chains[c].contactCount; ++k)
            EXPECT_EQ(d6483->pointChain[d6483->chains[c].contacts[k]], c);
    }
    EXPECT_TRUE(Logged("  Цепи:"));
    EXPECT_TRUE(Logged("№6 = GND,X1:9,X1:10,X1:20,X1:21;"));
    // A second translation with addchains keeps the pairs it already holds.
    ASSERT_EQ(Pairs("X1:2;X1:1;\nX2:1;X2:2;\n", 1), 0);
    // Only X2:1, X2:2 is new; the other pair is already held in reverse, so 7 becomes 8.
    EXPECT_EQ(d6483->pairCount, 8);
}

TEST_F(PairTest, GroundNamesFirstUnderTheCollation) {
    ASSERT_EQ(Conn("X1:1-10 = 1X1:1-10;\ngnd = 1X2:1;\nКорпус = 1X2:2;\n"), 12) << U(err_);
    ASSERT_EQ(Pairs("X1:10;X1:2;\nX1:2;gnd;\nКорпус;X1:10;\n"), 0) << U(StatusText);
    ASSERT_EQ(d6483->chainCount, 1);
    const Names got = ChainPoints(0);
    ASSERT_EQ(got.size(), 4u);
    // Which of the two ground names comes first is left open; they only have to precede the rest,
    // where X1:2 comes before X1:10 by number.
    EXPECT_TRUE(IsGroundName(got[0].c_str()) && IsGroundName(got[1].c_str()));
    EXPECT_EQ(got[2], "X1:2");
    EXPECT_EQ(got[3], "X1:10");
}

TEST_F(PairTest, AStopEndsTheReadingAtALine) {
    ASSERT_EQ(Cha("№5 = X3:1, X3:2;\n"), 1);
    // The flag is set before the reading starts, so no line is taken; the result is still 0 and
    // the loaded chain survives.
    StopRequested = 1;
    EXPECT_EQ(Pairs("X1:1;X1:2;\n", 1), 0);
    EXPECT_EQ(d6483->pairCount, 0);
    EXPECT_EQ(d6483->chainCount, 1);
}

// The joining as a plain scan of the chain table, pair by pair: the
// mapped joining must give the same chains in the same order.
std::vector<std::vector<int32_t>> JoinByScan(std::vector<std::vector<int32_t>> chains, const std::vector<int32_t>& pairs) {
    const size_t n = pairs.size() / 2;
    std::vector<char> voided(n, 0);
    // Marks later repeats of a pair in either order. The loop stops before the last pair, so a
    // last pair of two equal points is caught by the p == q test further down.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (pairs[2 * i] == pairs[2 * i + 1]) {
            voided[i] = 1;
            continue;
        }
        for (size_t j = i + 1; j < n; ++j)
            if ((pairs[2 * j] == pairs[2 * i] && pairs[2 * j + 1] == pairs[2 * i + 1]) ||
                (pairs[2 * j] == pairs[2 * i + 1] && pairs[2 * j + 1] == pairs[2 * i]))
                voided[j] = 1;
    }
    auto holds = [](const std::vector<int32_t>& c, int32_t p) { return std::find(c.begin(), c.end(), p) != c.end(); };
    for (size_t i = 0; i < n; ++i) {
        int32_t p = pairs[2 * i], q = pairs[2 * i + 1];
        if (voided[i] || p == q) continue;
        size_t c = 0;
        bool found = false;
        for (; c < chains.size() && !found; ++c)
            for (int32_t x : chains[c])
                if (x == p || x == q) {
                    // After the swap p is the contact found in this chain and q the one still to
                    // be placed. With chains {1,2,3} and {10}, the pair 10, 3 is found at 3,
                    // becomes p = 3, q = 10, and gives {1,2,3,10}.
                    if (x == q) std::swap(p, q);
                    found = true;
                    break;
                }
        if (!found) {
            chains.push_back({p, q});
            continue;
        }
        // The loop steps once more after a hit, so the index has to go back by one.
        --c;
        if (holds(chains[c], q)) continue;
        // Earlier chains need no search: the first scan found neither contact in them.
        size_t d = c + 1;
        while (d < chains.size() && !holds(chains[d], q)) ++d;
        if (d < chains.size()) {
            chains[c].insert(chains[c].end(), chains[d].begin(), chains[d].end());
            // The joined chain is emptied rather than erased, which keeps the positions of the
            // others; empty ones are left out at the end.
            chains[d].clear();
        } else {
            chains[c].push_back(q);
        }
    }
    std::vector<std::vector<int32_t>> out;
    for (auto& c : chains) {
        // A chain of two contacts keeps the order in which it was written; only longer ones are
        // sorted.
        if (c.size() > 2)
            std::sort(c.begin(), c.end(), [](int32_t a, int32_t b) { return ComparePointsGroundFirst(&a, &b) < 0; });
        if (!c.empty()) out.push_back(c);
    }
    return out;
}

TEST_F(PairTest, MappedJoiningMatchesThePlainScan) {
    // A fixed seed makes every run use the same pairs, so a failing round can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper bits, since the low bits of such a generator repeat after short periods.
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(Cha("№2 = X1:1, X1:2, X1:3;\n№9 = X1:10;\n№4 = X2:1, X2:2;\n"), 3);
        std::vector<std::vector<int32_t>> before;
        // The contacts are copied out because the joining under test changes the chain table
        // itself.
        for (int c = 0; c < d6483->chainCount; ++c)
            before.emplace_back(d6483->chains[c].contacts, d6483->chains[c].contacts + d6483->chains[c].contactCount);
        std::vector<int32_t> pairs;
        const int count = 1 + next(60);
        for (int i = 0; i < count; ++i) {
            pairs.push_back(Point(("X1:" + std::to_string(1 + next(24))).c_str()));
            // With 24 names for up to 60 pairs, repeats and pairs of equal points can occur; about
            // one second contact in five is GND, to exercise the ground-first order.
            pairs.push_back(next(5) == 0 ? Point("GND") : Point(("X1:" + std::to_string(1 + next(24))).c_str()));
        }
        const auto expected = JoinByScan(before, pairs);
        BuildChainsFromPairList(pairs.data(), count, 0);
        // Fatal on purpose: the loop below indexes the expected chains by the actual count.
        ASSERT_EQ(d6483->chainCount, static_cast<int>(expected.size())) << round;
        for (int c = 0; c < d6483->chainCount; ++c) {
            const ChainRecord& ch = d6483->chains[c];
            EXPECT_EQ(std::vector<int32_t>(ch.contacts, ch.contacts + ch.contactCount), expected[static_cast<size_t>(c)])
                << "round " << round << " chain " << c;
        }
    }
}

}  // namespace
