// The break location by capacitance on a simulated bundle: a wire broken at
// a known fraction of its length among its neighbours, the verdict's place
// against the true one, the two end cases, the refusals and the stop.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "tool_test_util.h"
#include "test_paths.h"

namespace {

const char kChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\n";

// Ten 10 m wires X1:i - X2:i in one bundle, the fifth broken at `at` of its
// length from X1:5.
std::string Bundle(double at, const std::string& extra = "") {
    std::string net = "CONNECTOR X1 0 10\nCONNECTOR X2 10 10\n";
    for (int i = 1; i <= 10; ++i) {
        const std::string a = "X1:" + std::to_string(i), b = "X2:" + std::to_string(i);
        if (i == 5) net += "BROKEN " + a + " " + b + " 10 " + std::to_string(at) + "\n";
        else net += "WIRE " + a + " " + b + " 0.05 10\n";
    }
    return net + extra;
}

class BreakLocation : public ToolTest {
protected:
    // Opens the bundle, marks X1:5 '+' and X2:5 '-', runs the tool.
    void Locate(double at, const std::string& extra = "", const char* caseContact = "") {
        OpenStationWith(Bundle(at, extra), kChannels, 40);
        OpenPanel(MEAS_RING_BREAK);
        Mark(MEASP_BASE_CONTS, "X1:5");
        Mark(MEASP_CUR_CONTS, "X2:5");
        SetCtrlVal(MultimeterBreakPanel, MEASLP_GND, caseContact);
        Start();
    }
    double Percent() {
        double p = 0.0;
        GetCtrlVal(MultimeterBreakPanel, MEASLP_PROCENT, &p);
        return p;
    }
    std::string Result() { return Text(MultimeterBreakPanel, MEASLP_RESULT); }
};

// The place within 5 % of the wire of the true one; the verdict names both
// ends, the indices are the ends' lines.
TEST_F(BreakLocation, FindsTheBreakWithinFivePercent) {
    for (double at : {0.25, 0.5, 0.75}) {
        SCOPED_TRACE(at);
        Locate(at);
        EXPECT_TRUE(Popups().empty()) << U(Popups().front());
        EXPECT_NEAR(Percent(), 100.0 * at, 5.0);
        EXPECT_EQ(U(Result()), U("Расположение обрыва:\n" + std::to_string(std::lround(Percent())) +
                                 "% расстояния от X1:5 до X2:5"));
        int a = -1, b = -1;
        GetCtrlVal(MultimeterBreakPanel, MEASLP_CONT_IDX_1, &a);
        GetCtrlVal(MultimeterBreakPanel, MEASLP_CONT_IDX_2, &b);
        EXPECT_EQ(a, ContactByName("X1:5"));
        EXPECT_EQ(b, ContactByName("X2:5"));
        EXPECT_EQ(Text(MultimeterBreakPanel, MEASLP_MSG), "");
        // What the operator reads, and a picture of it to look at.
        EXPECT_EQ(U(UiTestShownText(MultimeterBreakPanel, MEASLP_RESULT)), U(Result()));
        if (at == 0.25) {
            MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
            EXPECT_EQ(UiTestSavePanelImage(MultimeterPanel, Cp1251Path(QRX_PNG_DIR, "/MEASLP_break.png").c_str()), 0);
        }
        TearDown();
        SetUp();
    }
}

// With the wire's length given, the place becomes a distance, from the
// nearer end.
TEST_F(BreakLocation, LengthGivesTheDistanceFromTheNearerEnd) {
    Locate(0.25);
    const double p = Percent();
    ASSERT_EQ(UiTestType(MultimeterBreakPanel, MEASLP_LEN, "40"), 0);
    ASSERT_EQ(UiTestKey(MultimeterBreakPanel, MEASLP_LEN, VAL_ENTER_VKEY), 0);
    char expected[128];
    std::snprintf(expected, sizeof expected, "Обрыв находится на расстоянии\n%.1f метров от X1:5", p * 40 / 100);
    EXPECT_EQ(U(Text(MultimeterBreakPanel, MEASLP_RESULT_2)), U(expected));
    EXPECT_NEAR(p * 40 / 100, 10.0, 2.0);  // the true place: 10 m from X1:5
    TearDown();
    SetUp();
    Locate(0.75);
    const double q = Percent();
    ASSERT_EQ(UiTestType(MultimeterBreakPanel, MEASLP_LEN, "40"), 0);
    ASSERT_EQ(UiTestKey(MultimeterBreakPanel, MEASLP_LEN, VAL_ENTER_VKEY), 0);
    std::snprintf(expected, sizeof expected, "Обрыв находится на расстоянии\n%.1f метров от X2:5", 40 - q * 40 / 100);
    EXPECT_EQ(U(Text(MultimeterBreakPanel, MEASLP_RESULT_2)), U(expected));
}

// A piece of no length: the reading of the other end alone is the whole
// wire's. The verdict names the end the formula points to.
TEST_F(BreakLocation, BreakAtAnEndNamesThatEnd) {
    Locate(0.0);
    EXPECT_EQ(U(Result()), U("обрыв совсем рядом с к X1:5"));
    EXPECT_EQ(Percent(), 0.0);
}
TEST_F(BreakLocation, BreakAtTheOtherEndNamesIt) {
    Locate(1.0);
    EXPECT_EQ(U(Result()), U("обрыв совсем рядом с X2:5"));
    EXPECT_EQ(Percent(), 100.0);
}

// The range steps down by tens until one of the three capacitances is at
// least a twentieth of it (the bundle reads about 1.2 nF: 100 nF does not
// fit, 10 nF does), then the values are averaged (the second trace). The
// meters with their own ranging take the first, automatic, range.
TEST_F(BreakLocation, RangeStepsDownUntilAReadingFitsThenAverages) {
    const struct {
        int hwType;
        size_t passes;
    } cases[] = {{5, 2}, {4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hwType);
        OpenStationWith(Bundle(0.25), kChannels, 40);
        HwType = c.hwType;
        OpenPanel(MEAS_RING_BREAK);
        Mark(MEASP_BASE_CONTS, "X1:5");
        Mark(MEASP_CUR_CONTS, "X2:5");
        Start();
        size_t passes = 0, averaged = 0;
        for (const std::string& l : TraceLines) {
            passes += l.rfind("1)X1:5+X2:5=", 0) == 0;
            averaged += l.rfind("2)X1:5+X2:5=", 0) == 0;
        }
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(averaged, 1u);
        EXPECT_NEAR(Percent(), 25.0, 5.0);
        TearDown();
        SetUp();
    }
}

// What the tool refuses before it measures, and what it says on the way.
TEST_F(BreakLocation, RefusesWithoutOnePointEachSide) {
    OpenStationWith(Bundle(0.25), kChannels, 40);
    OpenPanel(MEAS_RING_BREAK);
    Mark(MEASP_BASE_CONTS, "X1:5");
    Mark(MEASP_BASE_CONTS, "X1:6");
    Mark(MEASP_CUR_CONTS, "X2:5");
    ResetCounters();
    Start();
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_EQ(U(Popups()[0]), U("Для измерения необходимо выбрать\nпо одной точке '+' и '-'"));
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
    EXPECT_LT(Percent(), 0.0);  // no place
}

TEST_F(BreakLocation, CaseContactMustExistAndMustNotBeAnEnd) {
    Locate(0.25, "", "X9:1");
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_EQ(U(Popups()[0]), U("Корпусной контакт X9:1 не найден!"));
    EXPECT_EQ(Result(), "");
    TearDown();
    SetUp();
    // An end named as the case contact: said, dropped, and the search goes on.
    Locate(0.75, "", "  X2:5");
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_EQ(U(Popups()[0]), U("Один из контактов совпадает с корпусным,\nПоэтому корпусной контакт использоваться не будет!"));
    EXPECT_NEAR(Percent(), 75.0, 5.0);
}

TEST_F(BreakLocation, WholeWireIsNoBreak) {
    // The two ends joined through 20 Ohm.
    Locate(0.5, "RES X1:5 X2:5 20\n");
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_EQ(U(Popups()[0]), U("Между этими точками обрыва нет!"));
    EXPECT_EQ(Result(), "");
    EXPECT_LT(Percent(), 0.0);  // no place
}

TEST_F(BreakLocation, NeighboursJoinedToTheWireAreLeftOut) {
    // X1:4 is shorted to the wire's piece at X1:5: left out, the rest serve.
    Locate(0.25, "SHORT X1:4 X1:5\n");
    EXPECT_TRUE(Popups().empty()) << U(Popups().front());
    EXPECT_GE(Percent(), 0.0);
    // With no other neighbour at all there is nothing to measure against.
    TearDown();
    SetUp();
    OpenStationWith("BROKEN 0 1 10 0.5\nSHORT 2 0\n", "P1C1 = X1:1-3\n", 8);
    OpenPanel(MEAS_RING_BREAK);
    Mark(MEASP_BASE_CONTS, "X1:1");
    Mark(MEASP_CUR_CONTS, "X1:2");
    Start();
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_EQ(U(Popups()[0]), U("Нет вспомогательных контактов,\nотносительно которых можно измерять емкость!"));
}

TEST_F(BreakLocation, StopEndsItWithItsNotice) {
    OpenStationWith(Bundle(0.25), kChannels, 40);
    OpenPanel(MEAS_RING_BREAK);
    Mark(MEASP_BASE_CONTS, "X1:5");
    Mark(MEASP_CUR_CONTS, "X2:5");
    StopWhenRunning();
    Start();
    EXPECT_EQ(U(Result()), U("Операция прервана\n"));
    EXPECT_LT(Percent(), 0.0);  // no place
    EXPECT_EQ(Text(MultimeterBreakPanel, MEASLP_MSG), "");
}

// A meter error in the capacitance phase: its own text, no verdict, the
// unit left disconnected.
TEST_F(BreakLocation, MeterErrorEndsItWithTheMetersText) {
    // The third free run is the first capacitance reading.
    setenv("VQ6483_FAIL", "vq6483_measure_start:3:0xBFFC0801", 1);
    Locate(0.25);
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_EQ(U(Popups()[0]), U(MeterText(static_cast<int32_t>(0xBFFC0801))));
    EXPECT_EQ(Result(), "");
    EXPECT_LT(Percent(), 0.0);
    EXPECT_EQ(AppliedRoutes(), 0);
}

// The neighbours: 20 below and up to 40 in all above the first end, then
// those of the second end, named channels only, neither end, no repeats;
// the case contact last.
TEST_F(BreakLocation, AuxiliaryContactsAroundBothEnds) {
    OpenStationWith("", "P1C1 = X1:1-60\n", 64);
    std::vector<int32_t> out(200, -1);
    const int n = BuildBreakAuxList(0, 50, 63, out.data());
    std::vector<int32_t> expected;
    for (int c = 1; c <= 40; ++c) expected.push_back(c);
    for (int c = 49; c >= 41; --c) expected.push_back(c);
    for (int c = 51; c <= 59; ++c) expected.push_back(c);
    expected.push_back(63);
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n), expected);
    // In the middle: 20 below the first end, 20 more above it (over the
    // second end), the rest below the second end down to the table's start
    // and above it up to the unnamed channels.
    const int m = BuildBreakAuxList(25, 45, -1, out.data());
    expected.clear();
    for (int c = 24; c >= 5; --c) expected.push_back(c);
    for (int c = 26; c <= 44; ++c) expected.push_back(c);
    expected.push_back(46);
    for (int c = 4; c >= 0; --c) expected.push_back(c);
    for (int c = 47; c <= 59; ++c) expected.push_back(c);
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + m), expected);
}

// The formula's limits: a combined reading not above one end's is all that
// end's piece, so the break lies at the other end.
TEST(BreakVerdictTable, EachCaseNamesTheEndItsFormulaPointsTo) {
    const struct {
        double cab, ca, cb;
        BreakVerdict::Where where;
        double percent;
        const char* text;
    } cases[] = {
        {400e-12, 300e-12, 100e-12, BreakVerdict::Along, 75.0, "Расположение обрыва:\n75% расстояния от A до B"},
        {380e-12, 390e-12, 12e-12, BreakVerdict::AtB, 100.0, "обрыв совсем рядом с B"},
        {380e-12, 12e-12, 390e-12, BreakVerdict::AtA, 0.0, "обрыв совсем рядом с к A"},
        {300e-12, 300e-12, 40e-12, BreakVerdict::AtB, 100.0, "обрыв совсем рядом с B"},
        {100e-12, 200e-12, 300e-12, BreakVerdict::Middle, 50.0, "обрыв примерно посередине между A и B"},
    };
    for (const auto& c : cases) {
        const BreakVerdict v = EvaluateBreak(c.cab, c.ca, c.cb);
        EXPECT_EQ(v.where, c.where) << c.ca;
        EXPECT_NEAR(v.percent, c.percent, 1e-9) << c.ca;
        EXPECT_EQ(U(FormatBreakVerdict(v, "A", "B")), U(c.text));
    }
}

}  // namespace
