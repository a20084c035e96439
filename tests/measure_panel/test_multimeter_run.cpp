// The manual measurement run on the driver stand-in: a value between the
// marked '+' and '-' points, between chains and against the meter's ground
// terminal; the refusals; the continuous run that rewires when the marks
// change and plots; the PRIZ loop ended by "СТОП"; PNP both ways; the
// fixture capacitance of one pair; the probe form on the meter's own inputs.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Multimeter.h"
#include "measure/MultimeterPanel.h"
#include "measure_test_util.h"
#include "panel_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "steps_uut/StepsUut.h"
#include "shell/Main.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

namespace {

const char kNetlist[] =
    "CONNECTOR X1 0 12\n"
    "RES X1:1 X1:2 470\n"
    "RES X1:1 X1:3 1k\n"
    "LEAK X1:4 GND 20M\n"
    "CAP X1:5 X1:6 10n\n"
    "DIODE X1:7 X1:8 0.65 1\n"
    "RES X1:9 X1:10 330\n"
    "BREAKDOWN X1:12 GND 300\n";

void When(std::function<bool()> cond, std::function<void()> action) { UiTestWhen(std::move(cond), std::move(action)); }

class RunTest : public PanelTest {
protected:
    // The continuous dielectric loop at 500 V, no rise, X1:4 against the
    // chassis, on the stand-in in real time; the counters cleared.
    void ContinuousPrizOnX1_4() {
        Station(1.0);
        OpenContactForm(3);
        Set(MEASP_GND, 1);
        SetCtrlVal(P, MEASP_U, 500.0);
        SetCtrlVal(P, MEASP_URIZE, 0.0);
        Set(MEASP_CYCLE, 1);
        Marks({"X1:4"}, {});
        ResetCounters();
    }
    void SetUp() override {
        PanelTest::SetUp();
        HwType = 2;
    }
    void TearDown() override {
        if (d6483) {
            d6483->fixtureCapCount = 0;
            d6483->fixtureCaps = nullptr;
        }
        unsetenv("VQ6483_FAIL");
        // The panel lives on to the next test: what these tests switched goes back.
        if (MultimeterPanel > 0) {
            for (int c : {MEASP_GND, MEASP_CYCLE, MEASP_R4X}) SetCtrlVal(MultimeterPanel, c, 0);
            for (int list : {MEASP_BASE_CONTS, MEASP_CUR_CONTS})
                for (int r : MarkedRows(list)) CheckListItem(MultimeterPanel, list, r, 0);
        }
        PanelTest::TearDown();
    }

    // The unit on the netlist above (X1:1-12 on points 0-11); a time scale
    // above 0 makes readings take their aperture, as continuous runs need.
    void Station(double timeScale = 0.0) {
        OpenStationWith(kNetlist, "P1C1 = X1:1-12\n", 12);
        if (timeScale > 0.0) {
            instr6483->close(instr6483->session);
            setenv("VQ6483_TIME_SCALE", std::to_string(timeScale).c_str(), 1);
            using InitEx = int32_t (*)(const char*, const char*, int32_t*, int32_t*, int32_t*, uint32_t*);
            int32_t p = 0, meters = 0, modules = 0;
            ASSERT_EQ(reinterpret_cast<InitEx>(instr6483->initEx)("vxi6483.ini", nullptr, &p, &meters, &modules,
                                                                  &instr6483->session),
                      0);
        }
    }

    // The panel in one of its forms, as its openers show it.
    void OpenContactForm(MeasModeIndex mode) { Opened([&] { DisplayMultimeter(mode, 0); }, mode); }
    void OpenChainForm(MeasModeIndex mode) { Opened([&] { DisplayMultimeterChains(mode, 0); }, mode); }
    void OpenProbeForm(MeasModeIndex mode) { Opened([&] { DisplayMultimeterProbes(mode); }, mode); }
    void Opened(const std::function<void()>& open, MeasModeIndex mode) {
        open();
        P = MultimeterPanel;
        ASSERT_GT(P, 0);
        int visible = 0;
        GetPanelAttribute(P, ATTR_VISIBLE, &visible);
        ASSERT_EQ(visible, 1);
        ASSERT_EQ(IntOf(MEASP_MEASMODE), mode);
        if (Visible(MEASP_MEASDELAY_AUTO)) Set(MEASP_MEASDELAY_AUTO, 1);
        if (Visible(MEASP_CYCLE) && !Dimmed(MEASP_CYCLE)) Set(MEASP_CYCLE, 0);  // single unless a test asks
    }
    // A switch or check box set as a person sets it: clicked when it is not
    // as wanted, so that its callback follows.
    void Set(int control, int on) {
        if (IntOf(control) != on) {
            ASSERT_EQ(UiTestClick(P, control), 0);
        }
        ASSERT_EQ(IntOf(control), on);
    }
    // A ring entry chosen by its value, as a person chooses it.
    void Choose(int control, double value) {
        int index = -1;
        ASSERT_EQ(GetIndexFromValue(P, control, &index, value), 0) << value;
        ASSERT_EQ(UiTestChooseRingItem(P, control, index), 0);
    }

    // The row whose text ends with the contact's name.
    int Row(const char* name) {
        const std::vector<std::string> rows = RowTexts(MEASP_BASE_CONTS);
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string& r = rows[i];
            const size_t n = std::strlen(name);
            if (r.size() >= n && r.compare(r.size() - n, n, name) == 0 && (r.size() == n || r[r.size() - n - 1] == ' '))
                return static_cast<int>(i);
        }
        ADD_FAILURE() << name;
        return 0;
    }
    // A mark clicked as a person clicks it, when it is not as wanted.
    void Mark(int list, const char* name, int on) {
        const int row = Row(name);
        int checked = 0;
        IsListItemChecked(P, list, row, &checked);
        if (checked != on) {
            EXPECT_EQ(UiTestMarkListItem(P, list, row), 0) << name;
        }
    }
    void Marks(std::vector<const char*> plus, std::vector<const char*> minus) {
        EXPECT_EQ(UiTestClick(P, MEASP_UNSELBASE), 0);
        if (!Dimmed(MEASP_UNSELCUR)) {
            EXPECT_EQ(UiTestClick(P, MEASP_UNSELCUR), 0);
        }
        for (const char* n : plus) Mark(MEASP_BASE_CONTS, n, 1);
        for (const char* n : minus) Mark(MEASP_CUR_CONTS, n, 1);
    }

    void Press() { ASSERT_EQ(UiTestClick(P, MEASP_STARTSTOP), 0); }
    std::string Shown() { return UiTestShownText(P, MEASP_VAL); }
    std::string Label(int control) {
        char text[256] = "";
        GetCtrlAttribute(P, control, ATTR_LABEL_TEXT, text);
        return text;
    }
    // The unit's applied relays: point and bus bits.
    std::vector<std::pair<int, int>> Routes() {
        std::vector<uint32_t> r(64);
        int32_t n = 0;
        EXPECT_EQ(vq6483_route_q(Session(), &n, r.data()), 0);
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < n; ++i) out.push_back({int(r[i] >> 16) - 1, int(r[i] & 3)});
        return out;
    }
    double ShownNumber() {
        double v = -1.0;
        ParseSiValue(Shown().c_str(), &v);
        return v;
    }

    int P = 0;
};

// Chain rows: the marked rows of each chain are its side.
TEST_F(RunTest, ChainRowsMeasureBetweenChains) {
    Station();
    AddChain(1, {"X1:1"});
    AddChain(2, {"X1:2", "X1:3"});
    OpenChainForm(1);
    Marks({"X1:1"}, {"X1:2", "X1:3"});
    Press();
    EXPECT_TRUE(popups_->Shown().empty());
    EXPECT_NEAR(ShownNumber(), 470.0 * 1000.0 / 1470.0, 1e-3) << U(Shown());
    EXPECT_TRUE(Routes().empty());
}

// One reading for each way of wiring the two sides, read as the operator
// reads it; the unit is disconnected afterwards and the button restored.
TEST_F(RunTest, SingleValuesBetweenTheMarkedSides) {
    Station();
    struct Case {
        const char* what;
        MeasModeIndex mode;
        std::vector<const char*> plus, minus;
        int ground;
        double value, tolerance;
        const char* unit;
    } cases[] = {
        {"one '+' and one '-' contact", 1, {"X1:1"}, {"X1:2"}, 0, 470.0, 1e-9, "Ом"},
        {"two '+' contacts in parallel", 1, {"X1:2", "X1:3"}, {"X1:1"}, 0, 470.0 * 1000.0 / 1470.0, 1e-3, "Ом"},
        {"against the ground terminal", 2, {"X1:4"}, {}, 1, 20e6, 0.03, "Ом"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenContactForm(c.mode);
        if (Visible(MEASP_GND)) Set(MEASP_GND, c.ground);
        Marks(c.plus, c.minus);
        ResetCounters();
        Press();
        EXPECT_TRUE(popups_->Shown().empty()) << U(popups_->Shown().empty() ? "" : popups_->Shown().back().text);
        const std::string shown = Shown();
        EXPECT_NE(shown.find(c.unit), std::string::npos) << U(shown);
        EXPECT_NEAR(ShownNumber() / c.value, 1.0, c.tolerance) << U(shown);
        if (c.mode == 1) {
            EXPECT_EQ(U(shown), U(FormatOhmsRangeLimited(c.value)));
        }
        EXPECT_GE(Counter(VQ6483SIM_CONNECTS), 2);  // connected, then disconnected
        EXPECT_TRUE(Routes().empty());
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
        EXPECT_EQ(U(Label(MEASP_STARTSTOP)), U("Измерить"));
        EXPECT_FALSE(Dimmed(MEASP_MEASMODE));
        EXPECT_EQ(MultimeterBusy, 0);
    }
}

// A side with nothing on it is refused before anything is switched; with
// "Ix (GND)" in RIZ only the '+' side is needed.
TEST_F(RunTest, IncompleteSidesAreRefused) {
    Station();
    struct Case {
        MeasModeIndex mode;
        int ground;
        std::vector<const char*> plus, minus;
        const char* text;
    } cases[] = {
        {1, 0, {"X1:1"}, {}, "Для измерения необходимо выбрать\nхотя бы по одной точке '+' и '-'"},
        {1, 0, {}, {"X1:1"}, "Для измерения необходимо выбрать\nхотя бы по одной точке '+' и '-'"},
        {2, 1, {}, {}, "Для измерения необходимо выбрать\nхотя бы одну точку '+'"},
        // "Ix (GND)" counts only in the insulation modes.
        {1, 1, {"X1:1"}, {}, "Для измерения необходимо выбрать\nхотя бы по одной точке '+' и '-'"},
    };
    for (const Case& c : cases) {
        OpenContactForm(c.mode);
        if (Visible(MEASP_GND)) Set(MEASP_GND, c.ground);
        Marks(c.plus, c.minus);
        ResetCounters();
        const size_t before = popups_->Shown().size();
        Press();
        ASSERT_EQ(popups_->Shown().size(), before + 1);
        EXPECT_EQ(U(popups_->Shown().back().text), U(c.text));
        EXPECT_EQ(popups_->Shown().back().title, "QRX-6483");
        EXPECT_EQ(Counter(VQ6483SIM_CONNECTS), 1);  // only the end's disconnection
        EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
        EXPECT_EQ(MultimeterBusy, 0);
    }
}

// Continuous R: the value is plotted; moving the '-' mark rewires the unit
// and the plot starts again with the new value; "СТОП" ends the run and the
// controls come back as they were.
TEST_F(RunTest, ContinuousRunRewiresWhenTheMarksChangeAndPlots) {
    Station(1.0);
    OpenContactForm(1);
    Set(MEASP_R4X, 0);  // the meter's own source, whatever the panel kept
    Choose(MEASP_RANGE, 0.0);
    EXPECT_TRUE(Dimmed(MEASP_CYCLE));  // the automatic range: no continuous measuring
    Choose(MEASP_RANGE, 1000.0);
    Set(MEASP_CYCLE, 1);
    SetCtrlAttribute(P, MEASP_TWOSTEP, ATTR_DIMMED, 1);  // dimmed before: stays dimmed after
    Marks({"X1:1"}, {"X1:2"});
    std::vector<double> before, after;
    std::vector<std::pair<int, int>> routesBefore, routesAfter;
    int graphVisible = 0, modeDimmed = 0;
    std::string stopLabel, shownBefore, shownAfter;
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/MEASP_continuous.png";
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    auto plotted = [](double v, int n) {
        if (!MeasPlot || MeasPlot->count < n) return false;
        for (int i = 0; i < MeasPlot->count; ++i)
            if (std::fabs(MeasPlot->values[i] - v) > 1e-6 * v) return false;
        return true;
    };
    When([&] { return plotted(470.0, 5); },
         [&] {
             before.assign(MeasPlot->values, MeasPlot->values + MeasPlot->count);
             routesBefore = Routes();
             shownBefore = Shown();
             graphVisible = Visible(MEASP_GRAPH);
             modeDimmed = Dimmed(MEASP_MEASMODE);
             stopLabel = Label(MEASP_STARTSTOP);
             // In continuous measuring a new click moves the single '-' point.
             Mark(MEASP_CUR_CONTS, "X1:3", 1);
             EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), std::vector<int>{Row("X1:3")});
             EXPECT_EQ(IntOf(MEASP_NCUR), 1);
             When([&] { return plotted(1000.0, 5); },
                  [&] {
                      after.assign(MeasPlot->values, MeasPlot->values + MeasPlot->count);
                      for (int i = 1; i < MeasPlot->count; ++i) EXPECT_GT(MeasPlot->times[i], MeasPlot->times[i - 1]);
                      routesAfter = Routes();
                      shownAfter = Shown();
                      EXPECT_EQ(UiTestSavePanelImage(P, png.c_str()), 0);
                      if (const char* shot = std::getenv("QRX_XVFB_SHOT")) {
                          // Under Xvfb: the screen as it stands, for a person to look at.
                          const std::string cmd = std::string("import -window root '") + shot + "'";
                          EXPECT_EQ(std::system(cmd.c_str()), 0);
                      }
                      EXPECT_EQ(UiTestClick(P, MEASP_STARTSTOP), 0);  // "СТОП"
                  });
         });
    Press();
    EXPECT_GE(before.size(), 5u);
    EXPECT_GE(after.size(), 5u);
    EXPECT_EQ(routesBefore, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
    EXPECT_EQ(routesAfter, (std::vector<std::pair<int, int>>{{0, 1}, {2, 2}}));
    EXPECT_EQ(U(shownBefore), U(FormatOhmsRangeLimited(470.0)));
    EXPECT_EQ(U(shownAfter), U(FormatOhmsRangeLimited(1000.0)));
    EXPECT_EQ(graphVisible, 1);
    EXPECT_EQ(modeDimmed, 1);
    EXPECT_EQ(U(stopLabel), U("СТОП"));
    // Over: the unit disconnected, the controls as they were before the run.
    EXPECT_TRUE(Routes().empty());
    EXPECT_EQ(MultimeterRunning, 0);
    EXPECT_EQ(MultimeterBusy, 0);
    EXPECT_EQ(U(Label(MEASP_STARTSTOP)), U("Измерить"));
    EXPECT_FALSE(Dimmed(MEASP_MEASMODE));
    EXPECT_TRUE(Dimmed(MEASP_TWOSTEP));
    EXPECT_TRUE(popups_->Shown().empty());
}

// Closing the panel ends a continuous run: the run's loop sees it at its
// next check, and the unit ends disconnected with the button restored.
TEST_F(RunTest, ClosingThePanelEndsAContinuousRun) {
    Station(1.0);
    OpenContactForm(1);
    Set(MEASP_R4X, 0);
    Choose(MEASP_RANGE, 1000.0);
    Set(MEASP_CYCLE, 1);
    Marks({"X1:1"}, {"X1:2"});
    When([] { return MeasPlot && MeasPlot->count >= 3; }, [&] { UiTestClick(P, MEASP_COMMANDBUTTON); });
    Press();
    int visible = 1;
    GetPanelAttribute(P, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(MultimeterRunning, 0);
    EXPECT_EQ(MultimeterBusy, 0);
    EXPECT_TRUE(Routes().empty());
    EXPECT_EQ(U(Label(MEASP_STARTSTOP)), U("Измерить"));
}

// Unmarking the last '-' point empties the value and the run waits; marking
// one again goes on measuring.
TEST_F(RunTest, AnIncompleteSelectionWaitsForTheOperator) {
    Station(1.0);
    OpenContactForm(1);
    Choose(MEASP_RANGE, 1000.0);
    Set(MEASP_CYCLE, 1);
    Marks({"X1:1"}, {"X1:2"});
    std::string emptied;
    int64_t readingsWhileWaiting = -1;
    When([] { return MeasPlot && MeasPlot->count >= 3; },
         [&] {
             Mark(MEASP_CUR_CONTS, "X1:2", 0);
             const double since = Timer();
             When([&, since] { return Timer() - since > 0.3; },
                  [&] {
                      emptied = Shown();
                      ResetCounters();
                      const double mark = Timer();
                      When([mark] { return Timer() - mark > 0.3; },
                           [&] {
                               readingsWhileWaiting = Counter(VQ6483SIM_MEASUREMENTS);
                               Mark(MEASP_CUR_CONTS, "X1:3", 1);
                               When([] { return MeasPlot && MeasPlot->count >= 3 &&
                                                std::fabs(MeasPlot->values[MeasPlot->count - 1] - 1000.0) < 1e-3; },
                                    [&] { UiTestClick(P, MEASP_STARTSTOP); });
                           });
                  });
         });
    Press();
    EXPECT_EQ(emptied, "");
    EXPECT_EQ(readingsWhileWaiting, 0);
    EXPECT_EQ(U(Shown()), U(FormatOhmsRangeLimited(1000.0)));
    EXPECT_TRUE(Routes().empty());
}

// Continuous PRIZ holds its voltage with a test time of 995 s until "СТОП",
// shows the voltage and the leakage current, and ends with the source off.
TEST_F(RunTest, ThePrizLoopRunsUntilStop) {
    ContinuousPrizOnX1_4();
    int passes = 0;
    int64_t hvWhileRunning = -1;
    std::string shownWhileRunning;
    When([&] { return Shown().find(" В, ") != std::string::npos && ++passes > 20; },
         [&] {
             hvWhileRunning = Counter(VQ6483SIM_HV_ON);
             shownWhileRunning = Shown();
             UiTestClick(P, MEASP_STARTSTOP);
         });
    const double start = Timer();
    Press();
    EXPECT_LT(Timer() - start, 60.0);  // ended by the stop, not by the test time
    const MeasModeSettings* priz = GetModeSettings(3);
    ASSERT_NE(priz, nullptr);
    EXPECT_EQ(priz->priz.holdTime, 995.0);
    EXPECT_EQ(hvWhileRunning, 1);
    // 500 V over the 20 MOhm leak.
    char expected[128];
    std::snprintf(expected, sizeof expected, "500.0 В, %s", FormatAmps4(25e-6));
    EXPECT_EQ(U(shownWhileRunning), U(expected));
    EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
    EXPECT_EQ(Counter(VQ6483SIM_HV_ONS), 1);
    EXPECT_EQ(MultimeterRunning, 0);
    EXPECT_TRUE(Routes().empty());
}

// "СТОП" while a state query of the continuous PRIZ loop stalls 3 s in the
// driver: the voltage is off at once, while the query still stalls, and the
// loop ends with it off.
TEST_F(RunTest, AStopWhileAPrizQueryStallsSwitchesTheVoltageOffAtOnce) {
    ContinuousPrizOnX1_4();
    int passes = 0;
    int64_t hvAfterStop = -1;
    bool stalledAtStop = false;
    When([&] { return Shown().find(" В, ") != std::string::npos && ++passes > 5; },
         [&] {
             EXPECT_EQ(SimFault(Session(), "STALL vq6483_check_state_ext 3"), 0);
             When([&] { return Counter(VQ6483SIM_STALLS) > 0; },
                  [&] {
                      UiTestClick(P, MEASP_STARTSTOP);
                      stalledAtStop = MeasWorker.command.load() == WORKER_STATE;
                      hvAfterStop = Counter(VQ6483SIM_HV_ON);
                  });
         });
    const double start = Timer();
    Press();
    EXPECT_LT(Timer() - start, 60.0);
    EXPECT_TRUE(stalledAtStop) << "the query did not stall when STOP came";
    EXPECT_EQ(hvAfterStop, 0) << "STOP waited for the stalled query";
    EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
    EXPECT_EQ(MultimeterRunning, 0);
    EXPECT_TRUE(Routes().empty());
}

// A single PRIZ test holds its voltage for its test time, not only until
// its first look: a gap that flashes over at the top of a 0.5 s ramp is
// found, a sound insulation shows the voltage held and its current; either
// way the voltage is off afterwards.
TEST_F(RunTest, ASinglePrizTestHoldsForItsTestTime) {
    Station();
    char held[128];
    std::snprintf(held, sizeof held, "500.0 В, %s", FormatAmps4(25e-6));
    const struct {
        const char* point;
        const char* shown;
    } cases[] = {{"X1:4", held}, {"X1:12", "ПРОБОЙ"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        OpenContactForm(3);
        Set(MEASP_GND, 1);
        SetCtrlVal(P, MEASP_U, 500.0);
        SetCtrlVal(P, MEASP_URIZE, 0.5);
        Marks({c.point}, {});
        ResetCounters();
        Press();
        EXPECT_EQ(U(Shown()), U(c.shown));
        EXPECT_EQ(GetModeSettings(3)->priz.holdTime, 1.0);
        EXPECT_EQ(Counter(VQ6483SIM_HV_ONS), 1);
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
        EXPECT_TRUE(Routes().empty());
    }
}

// The manual source of R is held to its bounds, and the panel shows what
// the run used.
TEST_F(RunTest, AManualSourceAboveItsBoundIsClampedAndShown) {
    Station();
    OpenContactForm(1);
    Set(MEASP_R4X, 1);
    SetCtrlVal(P, MEASP_R4X_I, 20.0);  // mA
    SetCtrlVal(P, MEASP_R4X_U, 10.0);
    ASSERT_DOUBLE_EQ(DblOf(MEASP_R4X_I), 20.0);
    d6483->meas.blocks[MEAS_KIND_R].r.maxI = 0.008;  // a bound below the panel's value
    Marks({"X1:1"}, {"X1:2"});
    Press();
    EXPECT_DOUBLE_EQ(DblOf(MEASP_R4X_I), 8.0);
    EXPECT_EQ(GetModeSettings(1)->current, 0.008);
    EXPECT_EQ(GetModeSettings(1)->r.sourceMode, 1);
    EXPECT_NEAR(ShownNumber(), 470.0, 0.5) << U(Shown());
    for (const auto& p : popups_->Shown()) ADD_FAILURE() << U(p.text);
}

// A failed reading shows the meter's own text, empties the value and leaves
// the unit disconnected.
TEST_F(RunTest, AReadingErrorEndsTheRunWithTheMetersText) {
    setenv("VQ6483_FAIL", "vq6483_measure:0:0xBFFC0801,vq6483_measure_autorange:0:0xBFFC0801", 1);
    Station();
    OpenContactForm(1);
    Marks({"X1:1"}, {"X1:2"});
    Press();
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].title), U("ОШИБКА !"));
    char text[256] = "";
    vq6483_error_message(Session(), static_cast<int32_t>(0xBFFC0801), text);
    EXPECT_EQ(U(popups_->Shown()[0].text), U(text));
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(Routes().empty());
    EXPECT_EQ(U(Label(MEASP_STARTSTOP)), U("Измерить"));
}

// Opened as the out-of-norm popups open it (the present connections marked
// and kept), the run measures on them and leaves the relays as they were;
// only the sources go off.
TEST_F(RunTest, KeptConnectionsStayAfterTheRun) {
    Station();
    ConnectOnUnit({"X1:1"}, {"X1:2"});
    Opened([] { DisplayMultimeter(1, 1); }, 1);
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), std::vector<int>{Row("X1:1")});
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), std::vector<int>{Row("X1:2")});
    Press();
    EXPECT_EQ(U(Shown()), U(FormatOhmsRangeLimited(470.0)));
    EXPECT_EQ(Routes(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
    EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
}

// PNP on the extended meter group: forward and reverse, the blocking way
// held to 9.999 V.
TEST_F(RunTest, PnJunctionBothWaysOnTheExtendedMeter) {
    Station();
    HwType = 4;
    OpenContactForm(9);
    EXPECT_FALSE(Visible(MEASP_U));  // PNP shows only its current
    SetCtrlVal(P, MEASP_I, 1.0);
    Marks({"X1:7"}, {"X1:8"});
    Press();
    const std::string shown = Shown();
    const size_t slash = shown.find(" / ");
    ASSERT_NE(slash, std::string::npos) << U(shown);
    double forward = 0.0;
    ParseSiValue(shown.c_str(), &forward);
    EXPECT_NEAR(forward, 0.651, 0.01) << U(shown);
    EXPECT_EQ(U(shown.substr(slash + 3)), U(FormatModeValueRaw(9, 9.999)));
}

// In C one pair has its fixture capacitance subtracted; two '+' points have none.
TEST_F(RunTest, FixtureCapacitanceOfASinglePair) {
    Station();
    FixtureCapEntry entry{4, 5, 1e-9};
    d6483->fixtureCaps = &entry;
    d6483->fixtureCapCount = 1;
    OpenContactForm(8);
    Choose(MEASP_RANGE, 1e-7);  // 100 nF
    Marks({"X1:5"}, {"X1:6"});
    Press();
    const double single = ShownNumber();
    EXPECT_NE(Shown().find("нФ"), std::string::npos) << U(Shown());
    Marks({"X1:5", "X1:11"}, {"X1:6"});
    Press();
    const double two = ShownNumber();
    // 10 nF and the measuring path's 30 pF, less the pair's 1 nF.
    EXPECT_NEAR(single, 9.03e-9, 1e-12);
    EXPECT_NEAR(two, 10.03e-9, 1e-12);
}

// The table the fixture capacitance step installs is the one the panel takes off.
TEST_F(RunTest, FixtureCapacitanceFromTheFixtureStep) {
    Station();
    char err[256] = "";
    int pos = 0;
    BuildContactTable(1);
    ASSERT_GT(TranslateInstrConn("X1:1-12 = X1:1-12;", 1, &pos, err), 0) << err;
    ASSERT_EQ(TranslateExCal_C("X1:5, X1:6;\nЕМКОСТИ\nX1:6, X1:5 = 1n;\n", 4, &pos, err), 0) << err;
    ASSERT_EQ(d6483->fixtureCapCount, 1);
    OpenContactForm(8);
    Choose(MEASP_RANGE, 1e-7);
    Marks({"X1:5"}, {"X1:6"});
    Press();
    EXPECT_NEAR(ShownNumber(), 9.03e-9, 1e-12);
    MemFree(d6483->fixtureCaps);
}

// The probe form measures what the meter's own probes touch and switches nothing.
TEST_F(RunTest, TheProbeFormMeasuresOnTheMetersOwnInputs) {
    Station();
    ASSERT_EQ(SimFault(Session(), "PROBES X1:9 X1:10"), 0);
    OpenContactForm(1);
    Marks({"X1:1"}, {"X1:2"});  // marks of the contact form count for nothing there
    // The main menu's "Измерение на щупах мультиметра".
    mnuCallback(GetPanelMenuBar(MainPanel), MNU_OPTIONS_DIRECT_MEAS, nullptr, MainPanel);
    P = MultimeterPanel;
    ASSERT_EQ(MultimeterProbeForm, 1);
    int visible = 0;
    GetPanelAttribute(P, ATTR_VISIBLE, &visible);
    ASSERT_EQ(visible, 1);
    ChooseMode(1);
    ResetCounters();
    Press();
    EXPECT_EQ(U(Shown()), U(FormatOhmsRangeLimited(330.0)));
    EXPECT_EQ(Counter(0 /* relay operations */), 0);
    SavePicture(P, "MEASP_probe_form");
    EXPECT_TRUE(popups_->Shown().empty());
}

}  // namespace

// The multimeter an out-of-norm reading opened: whatever the operator
// connects and measures there, the check goes on on the relays and in the
// mode it had when the panel opened, as the unit's route query tells.
TEST_F(RunTest, ThePopupLeavesTheChecksRelaysAndModeAsTheyWere) {
    Station();
    struct Case {
        const char* what;
        std::vector<const char*> plus, minus;  // none: closed untouched
        MeasModeIndex panelMode;
    } cases[] = {
        {"closed untouched", {}, {}, 1},
        {"other contacts measured", {"X1:9"}, {"X1:10"}, 1},
        {"several, in another mode", {"X1:1", "X1:4"}, {"X1:9", "X1:10"}, 3},
    };
    MmPopupOnBreak = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectOnUnit({"X1:1"}, {"X1:3"});
        ASSERT_GE(SetupMeasMode(1), 0);
        const auto before = Routes();
        ASSERT_FALSE(before.empty());
        std::vector<std::pair<int, int>> inPanel;
        bool opened = false;
        popups_->Answer(1);
        When([] {
            int visible = 0;
            return MultimeterPanel > 0 && GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible) >= 0 && visible;
        },
             [&] {
                 opened = true;
                 P = MultimeterPanel;
                 if (!c.plus.empty()) {
                     Choose(MEASP_MEASMODE, c.panelMode);
                     Marks(c.plus, c.minus);
                     Press();
                     inPanel = Routes();
                 }
                 EXPECT_EQ(UiTestClick(P, MEASP_COMMANDBUTTON), 0);
             });
        dbgPopupBreak_MM();
        ASSERT_TRUE(opened);
        if (!c.plus.empty()) EXPECT_NE(inPanel, before) << "the panel measured on the check's own relays";
        EXPECT_EQ(Routes(), before);
        EXPECT_EQ(d6483->meas.current.mode, 1);
    }
    MmPopupOnBreak = 0;
}
