// The manual measurement panel: its file, its three forms, the mode ring and
// the controls each mode shows with their limits, the present connections
// of a run marked on opening, closing, and the tools' small services.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "panel_test_util.h"
#include "stepTranslateCha.h"
#include "stepTranslateInstrCon.h"
#include "steps_uut/StepsUut.h"
#include "tests/platform/ui/panel_fit.h"

namespace {

const char kNet[] = "CONNECTOR A 0 6\nCONNECTOR B 0 1\nWIRE A:1 A:2 0.1\nWIRE A:3 A:4 0.2\n";
const char kChannels[] = "P1C1 = A:1-6\nP1C2 = B:1\nP1C3 = КОРПУС\n";

class Multimeter : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        OpenStationWith(kNet, kChannels, 8);
        WithoutHardware = 0;
    }
};

// Every panel of the file loads with its callbacks bound, under its title.
TEST_F(Multimeter, FileLoadsWithEveryCallbackBound) {
    ASSERT_EQ(UiRegisterCallbacks_Multimeter(), 0);
    const struct {
        int id;
        const char* title;
    } panels[] = {
        {MEASP, "Мультиметр"},
        {MEASLP, "Определение расстояния до обрыва  (*экспериментальный режим)"},
        {MEASTP, "Проверка витых пар (*экспериментальный режим)"},
        {MEASJACKP, "Выбор контактов по разъемам"},
    };
    for (const auto& p : panels) {
        int h = LoadPanel(0, "Multimeter.uir", p.id);
        ASSERT_GT(h, 0) << GetUILastErrorText();
        char title[256] = "";
        GetPanelAttribute(h, ATTR_TITLE, title);
        EXPECT_STREQ(title, p.title);
        DiscardPanel(h);
    }
}

TEST_F(Multimeter, ContactFormListsTheUnitsNamedContactsInPointOrder) {
    DisplayMultimeter(0, 0);
    ASSERT_GT(MultimeterPanel, 0);
    int visible = 0;
    GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    char caption[64] = "";
    GetCtrlVal(MultimeterPanel, MEASP_BASE_MSG, caption);
    EXPECT_STREQ(caption, "Опорные контакты (+)");
    GetCtrlVal(MultimeterPanel, MEASP_CUR_MSG, caption);
    EXPECT_STREQ(caption, "Текущие контакты (-)");
    const std::vector<std::string> expected = {"КОРПУС", "A:1", "A:2", "A:3", "A:4", "A:5", "A:6", "B:1"};
    EXPECT_EQ(RowTexts(MEASP_BASE_CONTS), expected);
    EXPECT_EQ(RowTexts(MEASP_CUR_CONTS), expected);
    // the break tool's case-contact ring gets the same rows
    EXPECT_EQ(RowTexts(MEASLP_CONTS, MultimeterBreakPanel), expected);
    EXPECT_EQ(MultimeterChainForm, 0);
    EXPECT_EQ(MultimeterProbeForm, 0);
    // the row value is the contact's index
    int v = -1;
    GetValueFromIndex(MultimeterPanel, MEASP_BASE_CONTS, 1, &v);
    EXPECT_EQ(v, ContactByName("A:1"));
    // the ring ends with the two tools
    const std::vector<double> ring = RingValues(MEASP_MEASMODE);
    ASSERT_GE(ring.size(), 3u);
    EXPECT_EQ(ring[ring.size() - 2], 256);
    EXPECT_EQ(ring.back(), 257);
    SavePicture(MultimeterPanel, "MEASP_contacts");
}


// A run's present connections: '+' contacts on the first bus, '-' on the
// second, marked on opening with the connections kept, with their counts.
TEST_F(Multimeter, KeptConnectionsAreMarkedOnOpening) {
    ConnectOnUnit({"A:2", "A:3"}, {"A:6"});
    DisplayMultimeter(1, 1);
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{2, 3}));
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{6}));
    EXPECT_EQ(IntOf(MEASP_NBASE), 2);
    EXPECT_EQ(IntOf(MEASP_NCUR), 1);
    int cursor = -1;
    GetCtrlIndex(MultimeterPanel, MEASP_BASE_CONTS, &cursor);
    EXPECT_EQ(cursor, 2);
    GetCtrlIndex(MultimeterPanel, MEASP_CUR_CONTS, &cursor);
    EXPECT_EQ(cursor, 6);
    EXPECT_EQ(IntOf(MEASP_MEASMODE), 1);
    EXPECT_EQ(MultimeterKeepConnections, 1);
    // closing keeps the unit as it is
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_COMMANDBUTTON), 0);
    int32_t count = MaxPoints;
    std::vector<uint32_t> routes(static_cast<size_t>(MaxPoints));
    ASSERT_EQ(vq6483_route_q(Session(), &count, routes.data()), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(MultimeterKeepConnections, 0);
}

// Opening again while shown stops a continuous run; the instruments are
// reset unless the new opening keeps the connections.
TEST_F(Multimeter, ReopeningStopsTheRunAndResetsUnlessKept) {
    auto connections = [this] {
        int32_t count = MaxPoints;
        std::vector<uint32_t> routes(static_cast<size_t>(MaxPoints));
        EXPECT_EQ(vq6483_route_q(Session(), &count, routes.data()), 0);
        return count;
    };
    ConnectOnUnit({"A:1"}, {"A:2"});
    DisplayMultimeter(0, 1);
    MultimeterRunning = 1;
    MultimeterBusy = 1;
    DisplayMultimeter(0, 1);
    EXPECT_EQ(MultimeterRunning, 0);
    EXPECT_EQ(MultimeterBusy, 0);
    EXPECT_EQ(connections(), 2);
    EXPECT_EQ(MultimeterKeepConnections, 1);
    MultimeterRunning = 1;
    DisplayMultimeter(0, 0);
    EXPECT_EQ(MultimeterRunning, 0);
    EXPECT_EQ(connections(), 0);
    int visible = 0;
    GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
}

// The out-of-norm popup of a run: the operator is told, the panel opens on
// the present contacts in the current mode, and the caller waits until it
// is closed.
TEST_F(Multimeter, OutOfNormPopupOpensThePanelAndWaitsForIt) {
    ConnectOnUnit({"A:1"}, {"A:4"});
    d6483->meas.current.mode = 1;
    MmPopupOnShort = 1;
    bool sawPanel = false;
    std::vector<int> base, cur;
    struct Probe {
        Multimeter* self;
        bool* saw;
        std::vector<int>*b, *c;
    } probe{this, &sawPanel, &base, &cur};
    static void (*check)(void*) = [](void* data) {
        auto* p = static_cast<Probe*>(data);
        int visible = 0;
        if (MultimeterPanel <= 0 || GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible) < 0 || !visible) {
            PostDeferredCall(check, data);
            return;
        }
        *p->saw = true;
        *p->b = p->self->MarkedRows(MEASP_BASE_CONTS);
        *p->c = p->self->MarkedRows(MEASP_CUR_CONTS);
        UiTestClick(MultimeterPanel, MEASP_COMMANDBUTTON);
    };
    PostDeferredCall(check, &probe);
    popups_->Answer(1);
    // A short found at the test voltage: the operator is asked with it off.
    d6483->meas.hvOn = 1;
    const int32_t offs = HighVoltOperatorOffs.load();
    dbgPupupKZ_MM(1, 1);
    MmPopupOnShort = 0;
    EXPECT_EQ(d6483->meas.hvOn, 0);
    EXPECT_EQ(HighVoltOperatorOffs.load(), offs + 1);
    ASSERT_TRUE(sawPanel);
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_NE(popups_->Shown()[0].text.find("Сопротивление ниже нормы."), std::string::npos);
    EXPECT_EQ(base, (std::vector<int>{1}));
    EXPECT_EQ(cur, (std::vector<int>{4}));
    int visible = 1;
    GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

TEST_F(Multimeter, ChainFormListsChainAndElementRows) {
    AddChain(1, {"A:1", "A:2"});
    AddChain(2, {"A:3", "A:4", "A:5"});
    DisplayMultimeterChains(0, 0);
    EXPECT_EQ(MultimeterChainForm, 1);
    char caption[64] = "";
    GetCtrlVal(MultimeterPanel, MEASP_BASE_MSG, caption);
    EXPECT_STREQ(caption, "Опорные цепи (+)");
    GetCtrlVal(MultimeterPanel, MEASP_CUR_MSG, caption);
    EXPECT_STREQ(caption, "Текущие цепи (-)");
    const std::vector<std::string> rows = {"№1:    A:1", "       A:2", "№2:    A:3", "       A:4", "       A:5"};
    EXPECT_EQ(RowTexts(MEASP_BASE_CONTS), rows);
    EXPECT_EQ(RowTexts(MEASP_CUR_CONTS), rows);
}

// The probe form: no lists (the panel ends right of the value), no PNPI and
// no tools in the ring; on the extended meters PNP falls back to R.
TEST_F(Multimeter, ProbeFormHasNoListsAndNoTools) {
    HwType = 4;
    DisplayMultimeterProbes(0);
    EXPECT_EQ(MultimeterProbeForm, 1);
    int width = 0, left = 0, valWidth = 0;
    GetPanelAttribute(MultimeterPanel, ATTR_WIDTH, &width);
    GetCtrlAttribute(MultimeterPanel, MEASP_VAL, ATTR_LEFT, &left);
    GetCtrlAttribute(MultimeterPanel, MEASP_VAL, ATTR_WIDTH, &valWidth);
    EXPECT_EQ(width, left + valWidth + 8);
    Rect drawn{};
    ASSERT_EQ(UiTestCtrlRect(MultimeterPanel, MEASP_BASE_CONTS, &drawn), 0);
    EXPECT_GE(drawn.left, width);  // outside what the panel shows
    const std::vector<double> ring = RingValues(MEASP_MEASMODE);
    for (double v : ring) {
        EXPECT_NE(v, 10);
        EXPECT_LT(v, 256);
    }
    int pnp = -1;
    ASSERT_EQ(GetIndexFromValue(MultimeterPanel, MEASP_MEASMODE, &pnp, 9), 0);
    UiTestChooseRingItem(MultimeterPanel, MEASP_MEASMODE, pnp);  // the ring does not keep it
    EXPECT_EQ(IntOf(MEASP_MEASMODE), 1);
    EXPECT_TRUE(Visible(MEASP_TWOSTEP));
    EXPECT_FALSE(Visible(MEASP_4W));  // no four-wire on the probes
    SavePicture(MultimeterPanel, "MEASP_probes");
    // the contact form afterwards has its width and its tools again
    DisplayMultimeter(0, 0);
    GetPanelAttribute(MultimeterPanel, ATTR_WIDTH, &width);
    EXPECT_EQ(width, MultimeterDesignWidth);
    EXPECT_EQ(RingValues(MEASP_MEASMODE).back(), 257);
}

// Every form shows its "закрыть" inside the panel, and the panel closes by
// it, by Esc from any of its controls and by its close box (Alt+F4).
TEST_F(Multimeter, EveryFormClosesByItsButtonEscAndTheCloseBox) {
    struct Form {
        const char* name;
        void (*open)();
    } forms[] = {{"contacts", [] { DisplayMultimeter(0, 0); }},
                 {"chains", [] { DisplayMultimeterChains(0, 0); }},
                 {"probes", [] { DisplayMultimeterProbes(0); }}};
    struct Close {
        const char* name;
        int (*close)();
    } closes[] = {{"the button", [] { return UiTestClick(MultimeterPanel, MEASP_COMMANDBUTTON); }},
                  {"Esc in the mode ring", [] { return UiTestKey(MultimeterPanel, MEASP_MEASMODE, VAL_ESC_VKEY); }},
                  {"Esc in the value", [] { return UiTestKey(MultimeterPanel, MEASP_VAL, VAL_ESC_VKEY); }},
                  {"the close box", [] { return UiTestClosePanel(MultimeterPanel); }}};
    for (const Form& f : forms)
        for (const Close& c : closes) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            f.open();
            ASSERT_GT(MultimeterPanel, 0);
            int width = 0, left = 0, buttonWidth = 0;
            GetPanelAttribute(MultimeterPanel, ATTR_WIDTH, &width);
            GetCtrlAttribute(MultimeterPanel, MEASP_COMMANDBUTTON, ATTR_LEFT, &left);
            GetCtrlAttribute(MultimeterPanel, MEASP_COMMANDBUTTON, ATTR_WIDTH, &buttonWidth);
            EXPECT_GE(left, 0);
            EXPECT_LE(left + buttonWidth, width) << "\"закрыть\" is cut off";
            EXPECT_TRUE(Visible(MEASP_COMMANDBUTTON));
            ASSERT_EQ(c.close(), 0);
            int visible = 1;
            GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
            EXPECT_EQ(visible, 0);
        }
    DisplayMultimeter(0, 0);
    int left = 0;
    GetCtrlAttribute(MultimeterPanel, MEASP_COMMANDBUTTON, ATTR_LEFT, &left);
    EXPECT_EQ(left, 772) << "the wide forms keep the button where it was designed";
    HideMultimeter();
}

// Meter type 5 has neither PNPI nor the voltage drop, and R has its range
// ring but no manual source switch.
TEST_F(Multimeter, MeterTypeFiveLacksPnpiVdropAndTheSourceSwitch) {
    HwType = 5;
    DisplayMultimeter(0, 0);
    FillMeasModeRing();
    for (double v : RingValues(MEASP_MEASMODE)) {
        EXPECT_NE(v, 10);
        EXPECT_NE(v, 11);
    }
    ChooseMode(1);
    EXPECT_TRUE(Visible(MEASP_RANGE));
    EXPECT_FALSE(Visible(MEASP_R4X));
    EXPECT_FALSE(Visible(MEASP_R4X_U));
    HwType = savedHwType_;
    FillMeasModeRing();
}

// Outside the extended group R needs a fixed range for continuous
// measuring; the manual source gives one.
TEST_F(Multimeter, AutomaticRangeDimsTheCycleBox) {
    HwType = 1;
    DisplayMultimeter(0, 0);
    ChooseMode(2);
    SetCtrlVal(MultimeterPanel, MEASP_CYCLE, 1);
    ChooseMode(1);
    EXPECT_EQ(RingValues(MEASP_RANGE), (std::vector<double>{0, 10, 100, 1000, 10000, 100000, 1e6, 1e7, 1e8}));
    EXPECT_TRUE(Dimmed(MEASP_CYCLE));
    EXPECT_EQ(IntOf(MEASP_CYCLE), 0);
    ASSERT_EQ(UiTestChooseRingItem(MultimeterPanel, MEASP_RANGE, 3), 0);
    EXPECT_FALSE(Dimmed(MEASP_CYCLE));
    ASSERT_EQ(UiTestChooseRingItem(MultimeterPanel, MEASP_RANGE, 0), 0);
    EXPECT_TRUE(Dimmed(MEASP_CYCLE));
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_R4X), 0);
    EXPECT_FALSE(Dimmed(MEASP_CYCLE));
    EXPECT_FALSE(Visible(MEASP_RANGE));
    EXPECT_TRUE(Visible(MEASP_R4X_I));
    EXPECT_TRUE(Visible(MEASP_R4X_U));
    EXPECT_EQ(MultimeterR4XState, 1);
}

// Each mode shows exactly its controls.
TEST_F(Multimeter, EachModeShowsItsControls) {
    HwType = 4;
    DisplayMultimeter(0, 0);
    SetCtrlVal(MultimeterPanel, MEASP_R4X, 0);
    ChooseMode(4);
    const int all[] = {MEASP_TWOSTEP, MEASP_4W,   MEASP_AC,         MEASP_GND,   MEASP_U,         MEASP_I,
                       MEASP_RANGE,   MEASP_APER, MEASP_URIZE_AUTO, MEASP_URIZE, MEASP_LCR_FREQ,  MEASP_R4X,
                       MEASP_R4X_I,   MEASP_R4X_U, MEASP_MEASDELAY, MEASP_CYCLE, MEASP_CHECK_ONE_KZ};
    struct Case {
        int mode;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {1, {MEASP_TWOSTEP, MEASP_4W, MEASP_RANGE, MEASP_APER, MEASP_R4X, MEASP_MEASDELAY, MEASP_CYCLE,
             MEASP_CHECK_ONE_KZ}},
        {2, {MEASP_TWOSTEP, MEASP_GND, MEASP_U, MEASP_URIZE_AUTO, MEASP_URIZE, MEASP_APER, MEASP_MEASDELAY,
             MEASP_CYCLE}},
        {3, {MEASP_AC, MEASP_GND, MEASP_U, MEASP_URIZE_AUTO, MEASP_URIZE, MEASP_CYCLE}},
        {4, {MEASP_APER, MEASP_RANGE, MEASP_MEASDELAY, MEASP_CYCLE}},
        {8, {MEASP_TWOSTEP, MEASP_RANGE, MEASP_4W, MEASP_MEASDELAY, MEASP_CYCLE}},
        {9, {MEASP_I, MEASP_MEASDELAY}},
        {11, {MEASP_4W, MEASP_R4X_I, MEASP_R4X_U, MEASP_APER, MEASP_MEASDELAY, MEASP_CYCLE}},
    };
    for (const Case& c : cases) {
        int index = -1;
        if (GetIndexFromValue(MultimeterPanel, MEASP_MEASMODE, &index, c.mode) < 0) continue;  // not offered
        SCOPED_TRACE(c.mode);
        ChooseMode(c.mode);
        for (int ctrl : all) {
            bool want = false;
            for (int s : c.shown) want = want || s == ctrl;
            EXPECT_EQ(Visible(ctrl), want) << "control " << ctrl << " in mode " << c.mode;
        }
        EXPECT_EQ(MultimeterLastMode, c.mode);
    }
    // PRIZ shows the voltage rise switch as an indicator, off
    ChooseMode(3);
    int ctrlMode = -1;
    GetCtrlAttribute(MultimeterPanel, MEASP_URIZE_AUTO, ATTR_CTRL_MODE, &ctrlMode);
    EXPECT_EQ(ctrlMode, VAL_INDICATOR);
    EXPECT_EQ(IntOf(MEASP_URIZE_AUTO), 0);
    // C on the extended meters: the long apertures, the first one chosen
    ChooseMode(8);
    EXPECT_EQ(RingValues(MEASP_RANGE).size(), 8u);
    EXPECT_EQ(RingValues(MEASP_APER), (std::vector<double>{0.1, 0.2, 0.4, 0.8}));
}

// From RIZ to an LCR mode the voltage becomes 1 V within 0.001..10 V;
// between two LCR modes the voltage and the aperture ring stay.
TEST_F(Multimeter, LcrModesHaveTheirOwnVoltage) {
    HwType = 1;
    // an LCR meter offers its modes
    const int lcr[2] = {12, 13};
    const int32_t was[2] = {MeasModeTable[12].available, MeasModeTable[13].available};
    MeasModeTable[12].available = MeasModeTable[13].available = 1;
    DisplayMultimeter(0, 0);
    FillMeasModeRing();
    ChooseMode(2);
    ChooseMode(lcr[0]);
    EXPECT_DOUBLE_EQ(DblOf(MEASP_U), 1.0);
    double lo = 0, hi = 0;
    GetCtrlAttribute(MultimeterPanel, MEASP_U, ATTR_MIN_VALUE, &lo);
    GetCtrlAttribute(MultimeterPanel, MEASP_U, ATTR_MAX_VALUE, &hi);
    EXPECT_DOUBLE_EQ(lo, 0.001);
    EXPECT_DOUBLE_EQ(hi, 10.0);
    EXPECT_EQ(RingValues(MEASP_APER), (std::vector<double>{0.025, 0.1, 1}));
    EXPECT_TRUE(Visible(MEASP_LCR_FREQ));
    SetCtrlVal(MultimeterPanel, MEASP_U, 2.5);
    SetCtrlIndex(MultimeterPanel, MEASP_APER, 2);
    ChooseMode(lcr[1]);
    EXPECT_DOUBLE_EQ(DblOf(MEASP_U), 2.5);
    EXPECT_DOUBLE_EQ(DblOf(MEASP_APER), 1.0);
    // back to R: the insulation limits again, no decimals
    ChooseMode(1);
    EXPECT_FALSE(Visible(MEASP_LCR_FREQ));
    int precision = -1;
    GetCtrlAttribute(MultimeterPanel, MEASP_U, ATTR_PRECISION, &precision);
    EXPECT_EQ(precision, 0);
    MeasModeTable[12].available = was[0];
    MeasModeTable[13].available = was[1];
    FillMeasModeRing();
}

// The R settings of the run shown again: source, current and voltage.
TEST_F(Multimeter, SettingsOfTheModeAreLoadedIntoThePanel) {
    HwType = 1;
    MeasModeSettings* r = GetModeSettings(1);
    ASSERT_NE(r, nullptr);
    r->r.sourceMode = 1;
    r->current = 0.002;
    r->voltage = 5.0;
    r->r.minU = 0.1;
    r->r.maxU = 12.0;
    r->r.minI = 0.0001;
    r->r.maxI = 0.01;
    d6483->meas.baseOnR = 1;
    DisplayMultimeter(1, 1);
    EXPECT_EQ(IntOf(MEASP_R4X), 1);
    EXPECT_EQ(IntOf(MEASP_TWOSTEP), 1);
    EXPECT_DOUBLE_EQ(DblOf(MEASP_R4X_I), 2.0);
    EXPECT_DOUBLE_EQ(DblOf(MEASP_R4X_U), 5.0);
    EXPECT_TRUE(Visible(MEASP_R4X_I));
    double hi = 0;
    GetCtrlAttribute(MultimeterPanel, MEASP_R4X_U, ATTR_MAX_VALUE, &hi);
    EXPECT_DOUBLE_EQ(hi, 12.0);
    GetCtrlAttribute(MultimeterPanel, MEASP_R4X_I, ATTR_MAX_VALUE, &hi);
    EXPECT_DOUBLE_EQ(hi, 10.0);
    // the program's limit lowers the panel's
    d6483->ohmmeterMaxU = 6.0;
    ShowMeasModeControls();
    GetCtrlAttribute(MultimeterPanel, MEASP_R4X_U, ATTR_MAX_VALUE, &hi);
    EXPECT_DOUBLE_EQ(hi, 6.0);
    d6483->ohmmeterMaxU = 0.0;
    r->r.sourceMode = 0;
    d6483->meas.baseOnR = 0;
}

// The distance to the break from the nearer contact.
TEST_F(Multimeter, BreakDistanceFromTheNearerContact) {
    DisplayMultimeter(0, 0);
    const int lp = MultimeterBreakPanel;
    SetCtrlVal(lp, MEASLP_CONT_IDX_1, ContactByName("A:1"));
    SetCtrlVal(lp, MEASLP_CONT_IDX_2, ContactByName("A:2"));
    struct Case {
        double percent;
        const char* text;
    };
    const Case cases[] = {
        {50, "Обрыв находится на расстоянии\n10.0 метров от A:1"},
        {51, "Обрыв находится на расстоянии\n9.8 метров от A:2"},
        {150, "Обрыв находится на расстоянии\n0.0 метров от A:2"},
        {25, "Обрыв находится на расстоянии\n5.0 метров от A:1"},
    };
    for (const Case& c : cases) {
        SetCtrlVal(lp, MEASLP_PROCENT, c.percent);
        ASSERT_EQ(UiTestType(lp, MEASLP_LEN, "20\n"), 0);
        char text[256] = "";
        GetCtrlVal(lp, MEASLP_RESULT_2, text);
        EXPECT_STREQ(text, c.text) << c.percent;
        SetCtrlVal(lp, MEASLP_LEN, 0.0);
    }
    // without a measured place nothing is written
    ResetTextBox(lp, MEASLP_RESULT_2, "");
    SetCtrlVal(lp, MEASLP_PROCENT, -1.0);
    ASSERT_EQ(UiTestType(lp, MEASLP_LEN, "20\n"), 0);
    char text[256] = "x";
    GetCtrlVal(lp, MEASLP_RESULT_2, text);
    EXPECT_STREQ(text, "");
}

// The case contact chosen in the ring goes into the break tool's field.
TEST_F(Multimeter, CaseContactFromTheRing) {
    DisplayMultimeter(0, 0);
    ChooseMode(256);
    ASSERT_EQ(UiTestChooseRingItem(MultimeterBreakPanel, MEASLP_CONTS, 1), 0);
    char text[64] = "";
    GetCtrlVal(MultimeterBreakPanel, MEASLP_GND, text);
    EXPECT_STREQ(text, "A:1");
}

// The tools' entries show their panels over the settings; "Цикл" goes.
TEST_F(Multimeter, ToolEntriesShowTheirPanels) {
    DisplayMultimeter(0, 0);
    CheckListItem(MultimeterPanel, MEASP_CUR_CONTS, 3, 1);
    auto shown = [](int panel) {
        int v = 0;
        GetPanelAttribute(panel, ATTR_VISIBLE, &v);
        return v != 0;
    };
    ChooseMode(256);
    EXPECT_TRUE(shown(MultimeterBreakPanel));
    EXPECT_FALSE(Visible(MEASP_CYCLE));
    EXPECT_FALSE(Visible(MEASP_TWPAIR_DECO));
    SavePicture(MultimeterPanel, "MEASP_break");
    ChooseMode(257);
    EXPECT_TRUE(shown(MultimeterTwistPanel));
    EXPECT_FALSE(shown(MultimeterBreakPanel));
    EXPECT_TRUE(Visible(MEASP_TWPAIR_DECO));
    EXPECT_TRUE(MarkedRows(MEASP_CUR_CONTS).empty());
    SavePicture(MultimeterPanel, "MEASP_twisted");
    ChooseMode(1);
    EXPECT_FALSE(shown(MultimeterTwistPanel));
    EXPECT_TRUE(Visible(MEASP_CYCLE));
    EXPECT_EQ(MultimeterLastMode, 1);
}

// The tools' abort check and their animated progress text.
TEST_F(Multimeter, ToolServices) {
    DisplayMultimeter(0, 0);
    ChooseMode(256);
    ResetTextBox(MultimeterBreakPanel, MEASLP_RESULT, "");
    MultimeterRunning = 1;
    StopRequested = 0;
    EXPECT_EQ(CheckBreakAborted(), 0);
    char text[256] = "";
    GetCtrlVal(MultimeterBreakPanel, MEASLP_RESULT, text);
    EXPECT_STREQ(text, "");
    StopRequested = 1;
    EXPECT_EQ(CheckBreakAborted(), 1);
    GetCtrlVal(MultimeterBreakPanel, MEASLP_RESULT, text);
    EXPECT_STREQ(text, "Операция прервана\n");
    StopRequested = 0;
    MultimeterRunning = 0;
    ResetTextBox(MultimeterTwistPanel, MEASTP_RESULT, "");
    EXPECT_EQ(CheckTwistAborted(), 1);
    GetCtrlVal(MultimeterTwistPanel, MEASTP_RESULT, text);
    EXPECT_STREQ(text, "Операция прервана\n");

    StartProgressText(MultimeterBreakPanel, MEASLP_MSG, "Измерение");
    GetCtrlVal(MultimeterBreakPanel, MEASLP_MSG, text);
    EXPECT_STREQ(text, "Измерение...");
    StepProgressText();  // too soon: unchanged
    GetCtrlVal(MultimeterBreakPanel, MEASLP_MSG, text);
    EXPECT_STREQ(text, "Измерение...");
    for (int k = 1; k <= 18; ++k) {
        const double t0 = Timer();
        while (Timer() - t0 < 0.06) {
        }
        StepProgressText();
        GetCtrlVal(MultimeterBreakPanel, MEASLP_MSG, text);
        const int blanks = k <= 16 ? k : k - 17;
        EXPECT_EQ(std::string(text), "Измерение" + std::string(static_cast<size_t>(blanks), ' ') + "...") << k;
    }
}

// The description editors' "Мультиметр" buttons open the panel: the
// connections' editor on the contacts, the chain list's on the chains.
TEST_F(Multimeter, DescriptionEditorsOpenThePanel) {
    auto place = [](StepRecord* st) {
        EXPECT_NE(st, nullptr);
        if (st) Program.steps[Program.stepCount++] = st;
        return st;
    };
    StepRecord* con = place(TranslateInstrCon_NewWithText("A:1-6 = A:1-6;\nB:1 = B:1;\n", 0));
    ASSERT_NE(con, nullptr);
    int panel = FindStepType(con->typeKey)->show(con);
    ASSERT_GT(panel, 0);
    ConnectOnUnit({"A:1"}, {"A:2"});
    ASSERT_EQ(UiTestClick(panel, TICP_MULTIMETER), 0);
    // the instruments are reset before the panel opens
    int32_t count = MaxPoints;
    std::vector<uint32_t> routes(static_cast<size_t>(MaxPoints));
    ASSERT_EQ(vq6483_route_q(Session(), &count, routes.data()), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(WithoutHardware, 0);
    ASSERT_GT(MultimeterPanel, 0);
    int visible = 0;
    GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(MultimeterChainForm, 0);
    EXPECT_EQ(MultimeterKeepConnections, 0);
    EXPECT_EQ(RowTexts(MEASP_BASE_CONTS), (std::vector<std::string>{"A:1", "A:2", "A:3", "A:4", "A:5", "A:6", "B:1"}));
    HideMultimeter();

    StepRecord* cha = place(TranslateCha_NewWithText("№1 = A:1/2;\n№2 = A:3-5;\n", 0));
    ASSERT_NE(cha, nullptr);
    panel = FindStepType(cha->typeKey)->show(cha);
    ASSERT_GT(panel, 0);
    ASSERT_EQ(UiTestClick(panel, TCHP_MULTIMETER), 0);
    GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(MultimeterChainForm, 1);
    EXPECT_EQ(RowTexts(MEASP_BASE_CONTS).size(), 5u);
}

}  // namespace

// The panel as each mode lays it out, on a meter of each group, in the
// contact and chain forms, with the manual source on and off, and the probe
// form: no text cut, no two controls over each other, all inside the panel.
TEST_F(Multimeter, EveryModeFitsThePanel) {
    const int32_t was[2] = {MeasModeTable[12].available, MeasModeTable[13].available};
    MeasModeTable[12].available = MeasModeTable[13].available = 1;
    panelfit::Faults found;
    int checked = 0;
    for (int hw : {1, 4, 5}) {
        HwType = hw;
        for (int form = 0; form < 3; ++form) {
            if (form == 0) {
                DisplayMultimeter(0, 0);
            } else if (form == 1) {
                DisplayMultimeterChains(0, 0);
            } else {
                DisplayMultimeterProbes(0);
            }
            const std::vector<double> modes = RingValues(MEASP_MEASMODE);
            for (size_t index = 0; index < modes.size(); ++index) {
                const int mode = static_cast<int>(modes[index]);
                for (int manual = 0; manual < (mode == 1 ? 2 : 1); ++manual) {
                    // a mode the meter cannot measure here falls back to another one
                    const int rc = UiTestChooseRingItem(MultimeterPanel, MEASP_MEASMODE, static_cast<int>(index));
                    ASSERT_NE(rc, UIE_BLOCKED_BY_POPUP);
                    if (manual && Visible(MEASP_R4X)) {
                        ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_R4X), 0);
                    }
                    UiTestPump(5);
                    const std::string where = "meter " + std::to_string(hw) + " form " + std::to_string(form) +
                                              " mode " + std::to_string(mode) + (manual ? " manual" : "");
                    panelfit::Panel(UiPanelWidget(MultimeterPanel), where, true, &found);
                    ++checked;
                }
            }
        }
    }
    HwType = savedHwType_;
    MeasModeTable[12].available = was[0];
    MeasModeTable[13].available = was[1];
    FillMeasModeRing();
    EXPECT_GT(checked, 30);
    for (const std::string& f : panelfit::Unique(found)) ADD_FAILURE() << f;
}
