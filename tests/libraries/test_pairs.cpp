// Point pairs and chain points from a sheet: remembered connectors, merged
// connectors and contacts, bounds texts, colons in connector cells, the name
// cleaners, and the column checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hardware/common.h"
#include "lib_test_util.h"

namespace {

// Checks how sheet rows become point pairs or chain points, and how the name cleaners rewrite
// connector and contact texts. The fixture points the global CurrentImportSettings at its own
// settings, so a test picks columns by assigning settings_ before it parses. Sheet() turns text
// into rows, Pairs() or Chains() reads them under those settings, and PairNames() renders pairs as
// strings to compare. Results stay in members that TearDown frees. The cleaner table needs no
// sheet and calls the functions directly.
class PairsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two-column style: connectors in columns 1 and 3, their contacts in 2 and 4, reading from
        // row 1. Columns count from 1.
        settings_ = {1, ':', 1, 3, 2, 4, 1, 0, 0, 0, 0};
        CurrentImportSettings = &settings_;
    }
    void TearDown() override {
        FreeImportedPairs(pairs_);
        FreeImportedChainPoints(chains_);
        FreeImportedSheet(&sheet_);
        // settings_ dies with the fixture, so the global must not keep pointing at it.
        CurrentImportSettings = &ImpPairsChains;
    }
    void Sheet(const char* text) {
        text_ = text;
        ParseDelimitedText(&sheet_, text_.data());
        ASSERT_GT(sheet_.rows, 0);
    }
    // Overwrites pairs_ without freeing it: a test that parses twice must free the first list
    // itself.
    ImportedPairList* Pairs() { return pairs_ = ParseImportedPairs(&sheet_); }
    ImportedChainList* Chains() { return chains_ = ParseImportedChainPoints(&sheet_); }
    std::string PointName(int p) const {
        const ImportedPoint& pt = pairs_->points[p];
        std::string s = pairs_->conns[pt.conn].name;
        // A negative contact marks a bare connector; otherwise it indexes that connector's own
        // contact list.
        if (pt.contact >= 0) s += ":" + std::string(pairs_->conns[pt.conn].contacts[pt.contact]);
        return s;
    }
    std::vector<std::string> PairNames() const {
        std::vector<std::string> out;
        for (int i = 0; i < pairs_->pairCount; ++i) {
            std::string s = PointName(pairs_->pairs[i].p1) + " " + PointName(pairs_->pairs[i].p2);
            if (pairs_->pairs[i].bounds) s += " ? " + std::string(pairs_->pairs[i].bounds);
            out.push_back(s);
        }
        return out;
    }
    ImportSettings settings_{};
    std::string text_;
    ImportedSheet sheet_{};
    ImportedPairList* pairs_ = nullptr;
    ImportedChainList* chains_ = nullptr;
};

TEST_F(PairsTest, RememberedConnectorsAndContactOrder) {
    Sheet("X1;1;X2;5\n;2;X2;6\n;;;\n;3;X2;7\nx1;a;X2;5\nX1;A;x2;6\n");
    ASSERT_NE(Pairs(), nullptr);
    // The empty row drops the remembered X1: the row with only a contact gives no pair.
    EXPECT_EQ(PairNames(), (std::vector<std::string>{"X1:1 X2:5", "X1:2 X2:6", "X1:a X2:5", "X1:A X2:6"}));
    ASSERT_EQ(pairs_->connCount, 2);
    // Connector names fold case, so x2 adds no third entry; contact names do not.
    const ImportedConnector& x2 = pairs_->conns[1];
    ASSERT_EQ(x2.contactCount, 2);
    EXPECT_STREQ(x2.contacts[0], "5");
    EXPECT_STREQ(x2.contacts[1], "6");
    EXPECT_EQ(pairs_->conns[0].contactCount, 4);  // 1, 2, a and A are four points
    EXPECT_EQ(pairs_->pointCount, 6);
    EXPECT_EQ(pairs_->boundsText, nullptr);
    for (int i = 0; i < pairs_->pointCount; ++i) EXPECT_EQ(pairs_->points[i].mark, 0);
}

TEST_F(PairsTest, OneCellStyleMergesRepeatsAndClearsContactColumns) {
    // Contact columns 7 and 8 lie outside this two-column sheet, yet parsing works: in style 0 the
    // contact comes from the connector cell, and the parser writes 0 back into both settings.
    settings_ = {0, ':', 1, 2, 7, 8, 1, 0, 0, 0, 0};
    Sheet("X1:1;X2:2\nX1:1;X2:2\nX1;X3:(4)\n");
    ASSERT_NE(Pairs(), nullptr);
    EXPECT_EQ(settings_.cnum1, 0);
    EXPECT_EQ(settings_.cnum2, 0);
    EXPECT_EQ(PairNames(), (std::vector<std::string>{"X1:1 X2:2", "X1:1 X2:2", "X1 X3:4)"}));
    EXPECT_EQ(pairs_->pointCount, 4);
    EXPECT_EQ(pairs_->points[pairs_->pairs[2].p1].contact, -1);
    EXPECT_EQ(pairs_->points[pairs_->pairs[2].p1].contactText, nullptr);
}

TEST_F(PairsTest, BoundsTexts) {
    settings_.usevnum = 1;
    settings_.vnum = 5;
    // A range comes out with the smaller limit first, so "10 - 5" and "5-10" both give >5 <10.
    // When the second half is no number, as in "3 - x", the first value stands alone; "abc" leaves
    // bounds null.
    Sheet("X1;1;X2;1;10 - 5\nX1;2;X2;2;2k\nX1;3;X2;3;1.5\nX1;4;X2;4;abc\nX1;5;X2;5;5-10\nX1;6;X2;6;10%\n"
          "X1;7;X2;7;3 - x\nX1;8;X2;8;\n");
    ASSERT_NE(Pairs(), nullptr);
    EXPECT_EQ(PairNames(), (std::vector<std::string>{"X1:1 X2:1 ? >5 <10", "X1:2 X2:2 ? 2k", "X1:3 X2:3 ? 1.5",
                                                     "X1:4 X2:4", "X1:5 X2:5 ? >5 <10", "X1:6 X2:6 ? 10%",
                                                     "X1:7 X2:7 ? 3", "X1:8 X2:8"}));
}

TEST_F(PairsTest, ColonsInConnectorCells) {
    // A tail after the colon that equals the contact cell is a repeat and is cut: X1:5 with
    // contact 5 gives X1:5. Otherwise the colon becomes an underscore: X1:5 with contact 6 gives
    // X1_5:6.
    Sheet("X1:5;5;X2:1;6\nX1:5;6;X3;1\n");
    ASSERT_NE(Pairs(), nullptr);
    EXPECT_EQ(PairNames(), (std::vector<std::string>{"X1:5 X2_1:6", "X1_5:6 X3:1"}));
}

TEST_F(PairsTest, ColumnsOutsideTheSheetGiveNothing) {
    Sheet("X1;1;X2\n");
    EXPECT_EQ(Pairs(), nullptr);  // cols 3 below jnum2... cnum2 4
    settings_ = {0, ':', 1, 4, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(Pairs(), nullptr);
    settings_ = {0, ':', 0, 2, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(Pairs(), nullptr);
    settings_ = {1, ':', 1, 2, 3, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(Chains(), nullptr);  // chanum 0
}

TEST_F(PairsTest, ChainPoints) {
    settings_ = {1, ':', 1, 0, 2, 0, 1, 1, 3, 0, 0};
    // The second row repeats a point of chain 7 and adds nothing. The fourth holds only contact 2
    // and inherits both connector X1 and chain 8.
    Sheet("X1;1;7\nX1;1;7\nX1;1;8\n;2;\nx1;1;8\n;;\n;3;9\nX2;;9\n");
    ASSERT_NE(Chains(), nullptr);
    ASSERT_EQ(chains_->chainCount, 3);
    EXPECT_STREQ(chains_->chains[0].name, "7");
    EXPECT_EQ(chains_->chains[0].pointCount, 1);
    EXPECT_STREQ(chains_->chains[0].points[0], "X1:1");
    ASSERT_EQ(chains_->chains[1].pointCount, 2);  // x1:1 collates with X1:1
    EXPECT_STREQ(chains_->chains[1].points[1], "X1:2");
    ASSERT_EQ(chains_->chains[2].pointCount, 1);  // after the empty row: no connector for contact 3
    EXPECT_STREQ(chains_->chains[2].points[0], "X2");
    // Points are counted per chain: X1:1 stands in both 7 and 8, so the total is 1 + 2 + 1.
    EXPECT_EQ(chains_->pointCount, 4);
    EXPECT_EQ(chains_->points[3].chain, 2);
    EXPECT_STREQ(chains_->points[3].chainName, "9");
}

struct CleanCase {
    const char* source;
    const char* connector;
    const char* part;  // up to ':'
    const char* contact;
};

TEST(NameCleaners, Table) {
    const CleanCase cases[] = {
        {"  X 1", "X_1", "X_1", "X_1"},
        {"N+", "NP", "NP", "NP"},
        {"1(A)", "1(A)", "1(A)", "1A)"},
        {"X\xB9" "1", "X_1", "X_1", "X_1"},
        {"a.b,c/d;e$f#g", "a_b_c_d_e_f_g", "a_b_c_d_e_f_g", "ab_c_d_e_f_g"},
        {"X=1:5", "X=1:5", "X_1", "X_1:5"},
        {"{K}-2", "{K}-2", "{K}-2", "K_2"},
    };
    for (const CleanCase& c : cases) {
        SCOPED_TRACE(c.source);
        char out[128];
        char* end = CleanConnectorName(out, c.source);
        EXPECT_STREQ(out, c.connector);
        EXPECT_EQ(end, out + std::strlen(out));
        CleanConnectorPart(out, c.source, ':');
        EXPECT_STREQ(out, c.part);
        // Source and target are one buffer here. The string keeps its old size when the name
        // shrinks, hence the comparison through c_str().
        std::string inPlace = c.source;
        CleanContactName(inPlace.data(), inPlace.c_str());
        EXPECT_STREQ(inPlace.c_str(), c.contact);
    }
    // Long connector names are cut to their buffers.
    const std::string longName(200, 'Z');
    char buffer[76];
    // One byte goes to the terminating zero: 76 leaves 75 characters, 68 leaves 67.
    EXPECT_EQ(CleanConnectorName(buffer, longName.c_str(), sizeof buffer) - buffer, 75);
    char small[68];
    EXPECT_EQ(CleanConnectorPart(small, longName.c_str(), ':', sizeof small) - small, 67);
}

TEST_F(PairsTest, LongConnectorNamesAreCut) {
    const std::string name(100, 'Q');
    std::string text = name + ";1;X2;1\n";
    Sheet(text.c_str());
    ASSERT_NE(Pairs(), nullptr);
    EXPECT_EQ(std::strlen(pairs_->conns[0].name), 75u);
    FreeImportedPairs(pairs_);
    pairs_ = nullptr;
    settings_ = {1, ':', 1, 0, 2, 0, 1, 1, 3, 0, 0};
    text_ = name + ";1;7\n";
    FreeImportedSheet(&sheet_);
    ParseDelimitedText(&sheet_, text_.data());
    ASSERT_NE(Chains(), nullptr);
    EXPECT_EQ(std::strlen(chains_->points[0].name), 67u + 2);  // the cut connector, ":1"
}

}  // namespace
