// The probe short search of the manual panel on the stand-in: the
// hand-held probe (the netlist's PROBE) on the single '+' contact touches
// the harness while the search polls; every contact joined to the touched
// point is found and marked, the found list accumulates, the live value
// follows; the refusals and a meter error.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "measure/GroupSearch.h"
#include "measure/probe_internal.h"
#include "panel_test_util.h"
#include "probe_test_util.h"
#include "hardware/vq6483vxi_32.h"

namespace {

// X1:2 - X2:2 - X1:3 one chain, X1:1 - X2:1 another; the probe on X2:10.
const char kNet[] =
    "CONNECTOR X1 0 10\nCONNECTOR X2 10 10\n"
    "WIRE X1:1 X2:1\nWIRE X1:2 X2:2\nWIRE X2:2 X1:3\n"
    "PROBE X2:10\n";
const char kChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\n";

class ProbeShorts : public PanelTest {
protected:
    void Open() {
        OpenStationWith(kNet, kChannels, 20);
        WithoutHardware = 0;
        DisplayMultimeter(1, 0);
        ASSERT_GT(MultimeterPanel, 0);
        FreshPopups();
    }
    // What the next popups show (the old script lets go of the hook first).
    void FreshPopups() {
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    }
    void TearDown() override {
        unsetenv("VQ6483_FAIL");
        MultimeterRunning = 0;
        PanelTest::TearDown();
    }
    int Row(const char* name) {
        const auto rows = RowTexts(MEASP_BASE_CONTS);
        return static_cast<int>(std::find(rows.begin(), rows.end(), name) - rows.begin());
    }
    void MarkBase(const char* name) { ASSERT_EQ(UiTestMarkListItem(MultimeterPanel, MEASP_BASE_CONTS, Row(name)), 0); }
    std::string Text(int control) {
        char text[256] = "";
        GetCtrlVal(MultimeterPanel, control, text);
        return text;
    }
    std::string Label(int control) {
        char text[256] = "";
        GetCtrlAttribute(MultimeterPanel, control, ATTR_LABEL_TEXT, text);
        return text;
    }
    std::set<std::string> Marked(int control) {
        std::set<std::string> names;
        const auto texts = RowTexts(control);
        for (int r : MarkedRows(control)) names.insert(texts[static_cast<size_t>(r)]);
        return names;
    }
    int Width() {
        int w = 0;
        GetPanelAttribute(MultimeterPanel, ATTR_WIDTH, &w);
        return w;
    }
    int Mode(int control) {
        int m = -1;
        GetCtrlAttribute(MultimeterPanel, control, ATTR_CTRL_MODE, &m);
        return m;
    }
    int32_t Hand(const char* statement) { return SimFault(Session(), statement); }
    std::vector<uint32_t> Routes() {
        std::vector<uint32_t> r(64);
        int32_t n = -1;
        EXPECT_EQ(vq6483_route_q(Session(), &n, r.data()), 0);
        r.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return r;
    }
};

TEST_F(ProbeShorts, EachTouchMarksTheContactsJoinedToItAndTheFoundListKeepsThemAll) {
    Open();
    MarkBase("X2:10");
    ASSERT_FALSE(Dimmed(MEASP_CHECK_ONE_KZ));
    SetCtrlVal(MultimeterPanel, MEASP_APER, 0.2);
    const int design = Width();
    int listLeft = 0, listWidth = 0;
    GetCtrlAttribute(MultimeterPanel, MEASP_FOUND_CONTS, ATTR_LEFT, &listLeft);
    GetCtrlAttribute(MultimeterPanel, MEASP_FOUND_CONTS, ATTR_WIDTH, &listWidth);
    Operator op;
    int64_t readings = 0;
    std::string live;
    op.Then([&] { return Text(MEASP_STATUSTXT) == "ожидание подключения щупа..."; },
            [&] {
                // Widened to show the found list, every row in it unmarked.
                EXPECT_EQ(Width(), listLeft + listWidth + 4);
                EXPECT_EQ(RowTexts(MEASP_FOUND_CONTS), RowTexts(MEASP_BASE_CONTS));
                EXPECT_TRUE(MarkedRows(MEASP_FOUND_CONTS).empty());
                EXPECT_EQ(Text(MEASP_FOUND_MSG), "0 из 19");
                EXPECT_EQ(MultimeterRunning, 1);
                EXPECT_EQ(Mode(MEASP_BASE_CONTS), VAL_INDICATOR);  // the lists wait
                // The panel's 0.2 s aperture is too slow for a probe.
                EXPECT_DOUBLE_EQ(GetModeSettings(1)->aperture, 0.02);
                readings = Counter(VQ6483SIM_MEASUREMENTS);
            })
        .Then([&] { return Counter(VQ6483SIM_MEASUREMENTS) > readings + 20; },
              [&] {
                  // Nothing joined: it keeps waiting, one reading a pass, no search.
                  EXPECT_EQ(Text(MEASP_STATUSTXT), "ожидание подключения щупа...");
                  EXPECT_TRUE(MarkedRows(MEASP_CUR_CONTS).empty());
                  EXPECT_EQ(IntOf(MEASP_NCUR), 0);
                  ASSERT_EQ(Hand("TOUCH X1:2"), 0);
              })
        .Then([&] { return Text(MEASP_STATUSTXT) == "НАЙДЕНО, ожидание отключения..."; },
              [&] {
                  const std::set<std::string> three{"X1:2", "X1:3", "X2:2"};
                  EXPECT_EQ(Marked(MEASP_CUR_CONTS), three);
                  EXPECT_EQ(Marked(MEASP_FOUND_CONTS), three);
                  EXPECT_EQ(IntOf(MEASP_NCUR), 3);
                  EXPECT_EQ(Text(MEASP_FOUND), "X1:2, X1:3 ...");
                  EXPECT_EQ(Text(MEASP_FOUND_MSG), "3 из 19");
              })
        .Then([&] {
                  // The live value: the probe's tip on the touched contact.
                  live = Text(MEASP_VAL);
                  return live != "...";
              },
              [&] {
                  EXPECT_EQ(live, FormatOhmsRangeLimited(0.1)) << U(live);
                  ASSERT_EQ(Hand("LIFT"), 0);
              })
        .Then([&] { return Text(MEASP_STATUSTXT) == "отключено, ожидание подключения..."; },
              [&] {
                  EXPECT_EQ(Text(MEASP_VAL), "...");
                  ASSERT_EQ(Hand("TOUCH X2:1"), 0);
              })
        .Then([&] { return Text(MEASP_STATUSTXT) == "НАЙДЕНО, ожидание отключения..."; },
              [&] {
                  // The '-' list shows this touch; the found list both.
                  EXPECT_EQ(Marked(MEASP_CUR_CONTS), (std::set<std::string>{"X1:1", "X2:1"}));
                  EXPECT_EQ(Marked(MEASP_FOUND_CONTS).size(), 5u);
                  EXPECT_EQ(Text(MEASP_FOUND_MSG), "5 из 19");
                  EXPECT_EQ(Text(MEASP_FOUND), "X1:1, X2:1");
                  EXPECT_EQ(IntOf(MEASP_NCUR), 2);
                  SavePicture(MultimeterPanel, "MEASP_probe_shorts");
                  // The measure button shows "СТОП" while the tool runs; pressing it ends the tool.
                  EXPECT_EQ(Label(MEASP_STARTSTOP), "СТОП");
                  EXPECT_EQ(UiTestClick(MultimeterPanel, MEASP_STARTSTOP), 0);
              });
    op.Start();
    EXPECT_EQ(UiTestClick(MultimeterPanel, MEASP_CHECK_ONE_KZ), 0);
    EXPECT_EQ(op.Done(), op.Count());
    // Ended: the unit disconnected, the panel back to its size, the lists free.
    EXPECT_TRUE(Routes().empty());
    EXPECT_EQ(Width(), design);
    EXPECT_EQ(MultimeterRunning, 0);
    EXPECT_EQ(MultimeterBusy, 0);
    EXPECT_FALSE(Visible(MEASP_FOUND));
    EXPECT_EQ(Text(MEASP_STATUSTXT), "");
    EXPECT_EQ(Mode(MEASP_BASE_CONTS), VAL_HOT);
    EXPECT_EQ(Mode(MEASP_CUR_CONTS), VAL_HOT);
    EXPECT_TRUE(popups_->Shown().empty());
}

// Not exactly one '+' point: the message and nothing else.
TEST_F(ProbeShorts, NeedsExactlyOneReferenceContact) {
    Open();
    const int design = Width();
    for (const std::vector<const char*>& plus : {std::vector<const char*>{}, {"X1:5", "X2:10"}}) {
        ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_UNSELBASE), 0);
        for (const char* name : plus) MarkBase(name);
        FreshPopups();
        const int64_t readings = Counter(VQ6483SIM_MEASUREMENTS);
        measp_CheckOneKZ(MultimeterPanel, MEASP_CHECK_ONE_KZ, EVENT_COMMIT, nullptr, 0, 0);
        ASSERT_EQ(popups_->Shown().size(), 1u);
        EXPECT_EQ(popups_->Shown()[0].text,
                  "Для поиска замкнутых контактов\nдолжен быть указан один опорный контакт!");
        EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), readings);
        EXPECT_EQ(Width(), design);
    }
}

// A reading that fails ends the tool with the meter's text.
TEST_F(ProbeShorts, AMeterErrorEndsTheSearchWithItsText) {
    setenv("VQ6483_FAIL", "vq6483_measure:5:0xBFFC0801", 1);
    Open();
    MarkBase("X2:10");
    const int design = Width();
    EXPECT_EQ(UiTestClick(MultimeterPanel, MEASP_CHECK_ONE_KZ), 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    char meter[256] = "";
    ASSERT_EQ(vq6483_error_message(Session(), static_cast<int32_t>(0xBFFC0801), meter), 0);
    EXPECT_NE(popups_->Shown()[0].text.find(meter), std::string::npos) << U(popups_->Shown()[0].text);
    EXPECT_EQ(Text(MEASP_VAL), "");
    EXPECT_EQ(MultimeterRunning, 0);
    EXPECT_EQ(Width(), design);
    EXPECT_TRUE(Routes().empty());
}

TEST(FoundContactsText, NamesTheFirstTwoAndHintsAtMore) {
    const struct {
        std::vector<std::string> labels;
        const char* shown;
    } cases[] = {
        {{}, ""},
        {{"X1:1"}, "X1:1"},
        {{"X1:1", "X1:2"}, "X1:1, X1:2"},
        {{"X1:1", "X1:2", "X1:3"}, "X1:1, X1:2 ..."},
        {{"РАЗЪЕМ1:1", "X1:2"}, "РАЗЪЕМ1:1 ..."},           // a first name of 8 or more
        {{"ABCDEFG", "HIJKLMNOPQ"}, "ABCDEFG ..."},          // the two would pass 16
        {{"ABCDEFG", "HIJKLMN"}, "ABCDEFG, HIJKLMN"},        // exactly 16
    };
    for (const auto& c : cases) EXPECT_EQ(FoundContactsText(c.labels), c.shown) << U(c.shown);
}

}  // namespace
