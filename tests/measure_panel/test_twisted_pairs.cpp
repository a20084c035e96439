// The twisted-pair search on simulated harnesses: a bundle with three pairs
// among other wires, small sets of three and four points, shorted points,
// a partner that would be found twice, and the refusals and the stop.
#include <string>
#include <vector>

#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "tool_test_util.h"
#include "test_paths.h"

namespace {

// Ten 10 m wires X1:i - X2:i in one bundle (each beside the one before it),
// and the twists given.
std::string Bundle(const std::string& extra) {
    std::string net = "CONNECTOR X1 0 10\nCONNECTOR X2 10 10\n";
    for (int i = 1; i <= 10; ++i)
        net += "WIRE X1:" + std::to_string(i) + " X2:" + std::to_string(i) + " 0.05 10\n";
    return net + extra;
}

class TwistedPairs : public ToolTest {
protected:
    void Search(const std::string& netlist, const std::vector<std::string>& marked,
                const std::string& channels = "P1C1 = X1:1-10\nP1C2 = X2:1-10\n", int points = 40) {
        OpenStationWith(netlist, channels, points);
        OpenPanel(MEAS_RING_TWIST);
        for (const std::string& m : marked) Mark(MEASP_BASE_CONTS, m);
        Start();
    }
    std::string Result() { return Text(MultimeterTwistPanel, MEASTP_RESULT); }
    static std::vector<std::string> Pins(int from, int to) {
        std::vector<std::string> v;
        for (int i = from; i <= to; ++i) v.push_back("X1:" + std::to_string(i));
        return v;
    }
};

const char kHead[] = "Обнаруженные витые пары:\n";

// Three pairs among ten wires of one bundle, two of them not neighbours:
// each found once, after the first row gave the threshold.
TEST_F(TwistedPairs, FindsEachOfThreePairsOnce) {
    Search(Bundle("TWIST X1:1 X1:2\nTWIST X1:4 X1:7\nTWIST X1:6 X1:10\n"), Pins(1, 10));
    EXPECT_TRUE(Popups().empty()) << U(Popups().front());
    EXPECT_EQ(U(Result()), U(std::string(kHead) + "X1:1 - X1:2\nX1:4 - X1:7\nX1:6 - X1:10"));
    EXPECT_EQ(Text(MultimeterTwistPanel, MEASTP_MSG), "");
    EXPECT_EQ(U(UiTestShownText(MultimeterTwistPanel, MEASTP_RESULT)), U(Result()));
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    EXPECT_EQ(UiTestSavePanelImage(MultimeterPanel, Cp1251Path(QRX_PNG_DIR, "/MEASTP_pairs.png").c_str()), 0);
    // The first row is read whole; after it only points not yet paired are
    // read, and a paired point heads no row.
    size_t firstRow = 0;
    for (const std::string& l : TraceLines) {
        firstRow += l.rfind("2)X1:1-", 0) == 0;
        if (l.rfind("3)", 0) != 0) continue;
        EXPECT_EQ(l.find("X1:2"), std::string::npos) << U(l);
        EXPECT_NE(l.rfind("3)X1:7-", 0), 0u) << U(l);
    }
    EXPECT_EQ(firstRow, 9u);
}

// Three and four points: every pair read, the pairs above the middle of
// the readings reported.
TEST_F(TwistedPairs, SmallSetsReportThePairsAboveTheMiddle) {
    const char kChannels[] = "P1C1 = X1:1-4\n";
    const struct {
        const char* netlist;
        int points;
        const char* result;
    } cases[] = {
        // 200 and 210 pF pairs among 20 to 30 pF.
        {"CAP 0 1 200p\nCAP 2 3 210p\nCAP 0 2 20p\nCAP 0 3 25p\nCAP 1 2 30p\nCAP 1 3 22p\n", 4,
         "X1:1 - X1:2\nX1:3 - X1:4"},
        // X1:1 stands out with two partners: one pair, X1:1 in it once.
        {"CAP 0 1 200p\nCAP 0 2 190p\n", 4, "X1:1 - X1:2"},
        {"CAP 0 2 300p\nCAP 0 1 20p\n", 3, "X1:1 - X1:3"},
        // A reading over 1 uF counts for nothing: no evaluation at all.
        {"CAP 0 1 2u\nCAP 1 2 100p\nCAP 0 2 50p\n", 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.netlist);
        Search(c.netlist, Pins(1, c.points), kChannels, 8);
        EXPECT_TRUE(Popups().empty()) << U(Popups().front());
        EXPECT_EQ(U(Result()), c.result ? U(std::string(kHead) + c.result) : "");
        TearDown();
        SetUp();
    }
}

// A partner already paired is no row head: it is not reported again with
// another partner.
TEST_F(TwistedPairs, PartnerFoundTwiceIsReportedOnce) {
    // X1:4 is strongly coupled to X1:1 (the first pair) and to X1:6.
    Search("CAP 0 3 2n\nCAP 3 5 1.5n\n", Pins(1, 6), "P1C1 = X1:1-6\n", 8);
    EXPECT_EQ(U(Result()), U(std::string(kHead) + "X1:1 - X1:4"));
}

// Shorted points take part by their first contact only, after the report.
TEST_F(TwistedPairs, ShortedPointsAreReportedAndJoinByTheirFirst) {
    Search(Bundle("SHORT X1:2 X1:4\nTWIST X1:1 X1:5\n"), Pins(1, 5));
    EXPECT_EQ(U(Result()), U("Обнаружены замыкания контактов, в поиске пар будут\nучаствовать только первые контакты "
                             "замкнутых групп:\nX1:2 замкнута с X1:4\n\n" +
                             std::string(kHead) + "X1:1 - X1:5"));
    for (const std::string& l : TraceLines) EXPECT_EQ(l.find("X1:4="), std::string::npos) << U(l);
}

TEST_F(TwistedPairs, ShortReportNamesEveryMemberOfTheGroup) {
    const struct {
        const char* shorts;
        const char* entry;
    } cases[] = {
        // The group's first point, then the others as the short search found them.
        {"SHORT X1:1 X1:2\nSHORT X1:1 X1:3\n", "X1:1 замкнута с X1:3 и X1:2"},
        {"SHORT X1:1 X1:2\nSHORT X1:1 X1:3\nSHORT X1:1 X1:4\n", "X1:1 замкнута с X1:4, X1:3 и X1:2"},
        {"SHORT X1:2 X1:3\nSHORT X1:2 X1:4\nSHORT X1:2 X1:5\nSHORT X1:2 X1:6\n",
         "X1:2 замкнута с:\n    X1:6\n    X1:5\n    X1:4\n    X1:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shorts);
        Search(Bundle(c.shorts), Pins(1, 10));
        const std::string result = Result();
        EXPECT_NE(result.find(std::string("групп:\n") + c.entry + "\n\n"), std::string::npos) << U(result);
        TearDown();
        SetUp();
    }
}

// A first row with nothing in it (no measuring path either): no pair can
// stand out, the search ends after it and says nothing.
TEST_F(TwistedPairs, EmptyFirstRowEndsTheSearch) {
    setenv("VQ6483_PARASITIC_C", "0", 1);
    Search("", Pins(1, 6), "P1C1 = X1:1-6\n", 8);
    unsetenv("VQ6483_PARASITIC_C");
    EXPECT_EQ(Result(), "");
    EXPECT_TRUE(Popups().empty()) << U(Popups().front());
    size_t rows = 0;
    for (const std::string& l : TraceLines) rows += l.rfind("2)", 0) == 0 || l.rfind("3)", 0) == 0;
    EXPECT_EQ(rows, 5u);
}

TEST(TwistEstimate, SumsEveryOtherRow) {
    const int cases[][2] = {{3, 2}, {4, 4}, {10, 25}, {12, 36}, {50, 625}};
    for (const auto& c : cases) EXPECT_EQ(TwistEstimateSeconds(c[0]), c[1]) << c[0];
}

// The point counts, and the question of a long search answered "Нет":
// nothing is measured.
TEST_F(TwistedPairs, RefusesTooFewOrTooManyPointsAndAsksBeforeALongRun) {
    const char kMany[] = "P1C1 = X1:1-60\n";
    const struct {
        int points;
        const char* text;
    } cases[] = {
        {2, "Для определения витых пар необходимо выбрать\nне менее трех точек"},
        {51, "Для определения витых пар выберите\nне более 50 точек"},
        {12, "Для определения витых пар\nпотребуется более 24 секунд\n\nПродолжить?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        popups_->Answer(2);  // "Нет" where it asks
        OpenStationWith("", kMany, 64);
        ResetCounters();
        Search("", Pins(1, c.points), kMany, 64);
        ASSERT_EQ(Popups().size(), 1u);
        EXPECT_EQ(U(Popups()[0]), U(c.text));
        EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
        EXPECT_EQ(Result(), "");
        TearDown();
        SetUp();
    }
}

// A meter error among the pair readings: its own text, what was written
// stays, the unit is left disconnected.
TEST_F(TwistedPairs, MeterErrorEndsItWithTheMetersText) {
    setenv("VQ6483_FAIL", "vq6483_measure_result:5:0xBFFC0801", 1);
    Search(Bundle("TWIST X1:1 X1:2\n"), Pins(1, 10));
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_EQ(U(Popups()[0]), U(MeterText(static_cast<int32_t>(0xBFFC0801))));
    EXPECT_EQ(Result(), "");
    EXPECT_EQ(AppliedRoutes(), 0);
}

TEST_F(TwistedPairs, StopEndsItWithItsNotice) {
    OpenStationWith(Bundle(""), "P1C1 = X1:1-10\nP1C2 = X2:1-10\n", 40);
    OpenPanel(MEAS_RING_TWIST);
    for (const std::string& m : Pins(1, 10)) Mark(MEASP_BASE_CONTS, m);
    StopWhenRunning();
    Start();
    EXPECT_EQ(U(Result()), U("Операция прервана\n"));
}

}  // namespace
