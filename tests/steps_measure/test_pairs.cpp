// Chains built from point pairs: joining, merging, duplicates, numbering,
// the order of a chain's points and the chain lines of the report.
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "steps_measure/StepsMeasureInternal.h"

namespace {

// Each test builds pairs by point name, passes them to BuildChainsFromPairs and reads the result
// back from d6483->chains as names.
class PairsTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        // 60 connector points from 0 and КОРПУС at 60 make the 61 points opened below. No WIRE
        // lines, so the chains come from the tests alone.
        netlistPath_ = WriteTempFile("pairs-empty.net", "CONNECTOR X1 0 60\nPOINT КОРПУС 60\n");
        OpenHarness(netlistPath_, "P1C1 = X1:1-60\nP1C2 = КОРПУС\n", 61);
    }
    // Looks the names up among the contacts of the open harness, so it can be called only after
    // SetUp has opened one.
    PairRecord P(const char* a, const char* b) {
        PairRecord p{};
        p.state = 7;  // the caller's marks are overwritten
        p.point1 = FindContactIndexSorted(a);
        p.point2 = FindContactIndexSorted(b);
        return p;
    }
    // Takes a zero-based position in the chain table, not the chain's number, and keeps the stored
    // order, so comparing the result checks the order of points too.
    std::vector<std::string> Points(int chain) {
        std::vector<std::string> names;
        const ChainRecord& c = d6483->chains[chain];
        for (int i = 0; i < c.contactCount; ++i) names.push_back(ContactTable[c.contacts[i]].name);
        return names;
    }
    using Names = std::vector<std::string>;
};

TEST_F(PairsTest, PairsJoinAndMerge) {
    // 1-2 and 3-4 start as separate chains until 2-3 merges them; 5-5 joins a point to itself and
    // yields no chain; 7-6 repeats 6-7 reversed. Six pairs leave two chains.
    PairRecord pairs[] = {P("X1:1", "X1:2"), P("X1:3", "X1:4"), P("X1:2", "X1:3"), P("X1:5", "X1:5"),
                          P("X1:6", "X1:7"), P("X1:7", "X1:6")};
    BuildChainsFromPairs(pairs, 6, 0);
    ASSERT_EQ(d6483->chainCount, 2);
    EXPECT_EQ(Points(0), (Names{"X1:1", "X1:2", "X1:3", "X1:4"}));
    EXPECT_EQ(Points(1), (Names{"X1:6", "X1:7"}));
    EXPECT_EQ(d6483->chains[0].number, 1);
    EXPECT_EQ(d6483->chains[1].number, 2);
    EXPECT_EQ(d6483->chains[1].index, 1);
    for (const PairRecord& p : pairs) EXPECT_EQ(p.state, 1u);
    // pointChain holds the zero-based chain index, one less than the chain's number here.
    EXPECT_EQ(d6483->pointChain[FindContactIndexSorted("X1:4")], 0);
    EXPECT_EQ(d6483->pointChain[FindContactIndexSorted("X1:7")], 1);
    EXPECT_EQ(XChainCount, 2);  // the working chains rebuilt
}

TEST_F(PairsTest, NewChainsAreNumberedAfterTheDescribedOnes) {
    for (int i = 0; i < 5; ++i) AddChain(i + 1, {"X1:" + std::to_string(10 + 2 * i), "X1:" + std::to_string(11 + 2 * i)});
    // Only two of the pairs start chains: X1:11 is already in the first chain, so X1:30 is added
    // there. 5 + 2 = 7.
    PairRecord pairs[] = {P("X1:1", "X1:2"), P("X1:11", "X1:30"), P("X1:3", "X1:4")};
    BuildChainsFromPairs(pairs, 3, 0);
    ASSERT_EQ(d6483->chainCount, 7);
    EXPECT_EQ(d6483->chains[0].number, 1);
    EXPECT_EQ(Points(0), (Names{"X1:10", "X1:11", "X1:30"}));  // keeps its number
    EXPECT_EQ(d6483->chains[5].number, 6);
    EXPECT_EQ(d6483->chains[6].number, 7);
}

TEST_F(PairsTest, GroundNamesComeFirstAndDigitsCompareByValue) {
    // Compared as plain text, X1:10 would come before X1:2.
    PairRecord pairs[] = {P("X1:2", "КОРПУС"), P("КОРПУС", "X1:10")};
    BuildChainsFromPairs(pairs, 2, 0);
    ASSERT_EQ(d6483->chainCount, 1);
    EXPECT_EQ(U(Points(0)[0]), U("КОРПУС"));
    EXPECT_EQ(Points(0)[1], "X1:2");
    EXPECT_EQ(Points(0)[2], "X1:10");
}

TEST_F(PairsTest, ALongChainIsWrittenOnSeveralLines) {
    std::vector<PairRecord> pairs;
    // 39 pairs sharing X1:1 give one chain of 40 points.
    for (int i = 1; i < 40; ++i) pairs.push_back(P("X1:1", ("X1:" + std::to_string(i + 1)).c_str()));
    // Only the size is used, to skip lines traced earlier.
    std::vector<std::string> before = TraceLines;
    BuildChainsFromPairs(pairs.data(), static_cast<int32_t>(pairs.size()), 1);
    std::vector<std::string> lines(TraceLines.begin() + static_cast<long>(before.size()), TraceLines.end());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(U(lines[0]), U("  Цепи:"));
    EXPECT_EQ(lines[1].rfind("№1 = X1:1,X1:2,", 0), 0u) << U(lines[1]);
    EXPECT_LE(lines[1].size(), 82u);
    // Continuation lines carry an indent and no chain number.
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("  X1:", 0), 0u) << U(lines[i]);
    EXPECT_EQ(lines.back().back(), ';');
    EXPECT_NE(lines.back().find("X1:40;"), std::string::npos);
}

TEST_F(PairsTest, NoPairsNothingChanges) {
    AddChain(3, {"X1:1", "X1:2"});
    BuildChainsFromPairs(nullptr, 0, 1);
    EXPECT_EQ(d6483->chainCount, 1);
    // The number stays 3, not renumbered to 1 by position.
    EXPECT_EQ(d6483->chains[0].number, 3);
}

}  // namespace
