// The indicator control step: its record in a program file, its texts, its
// editor (drawn), and its runs against a GLIMO308 unit played by
// route_peer.py on a loopback port.
#include <memory>

#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "../hardware/route_peer.h"
#include "stepLedsCtrl.h"
#include "step_query.h"
#include "steps_test_util.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

// Loads indicator control steps from XML, checks their records, descriptions and editor, and runs
// them against a simulated unit that logs the commands it receives. Make puts a step into the
// Program and loads it; OpenUnit must come before a run that is to reach the unit. After each run
// Fresh gives the commands sent since the last call. Lit builds the pattern expected in
// ROUTE:SETUP, 308 digits with lamps counted from 1, so that Lit({2, 6}) sets the digits at
// indexes 1 and 5.
std::string Lit(std::initializer_list<int> leds) {
    std::string s(308, '0');
    for (int n : leds) s[static_cast<size_t>(n - 1)] = '1';
    return s;
}

class LedsCtrlTest : public StepsTest {
protected:
    // The sessions are closed here while the peer still answers, since peer_ is destroyed only
    // after TearDown. Each is zeroed so that it is not taken for an open one later.
    void TearDown() override {
        for (int i = 0; i < InstrCount; ++i)
            if (InstrList[i]->session && InstrList[i]->close) {
                InstrList[i]->close(InstrList[i]->session);
                InstrList[i]->session = 0;
            }
        StepsTest::TearDown();
    }
    StepTypeMethods* Type() { return FindStepType("ledsctrl"); }
    // Add makes the step with its defaults and puts it into the Program, and load then reads the
    // attributes over them. The document is closed as soon as the record is filled.
    StepRecord* Make(const char* xml) {
        StepRecord* s = Add("ledsctrl");
        XmlDocHandle doc = xmldoc_FromText(xml, 0);
        EXPECT_NE(doc, 0);
        Type()->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    std::string Saved(StepRecord* s) {
        return SaveStep(s).attrs;
    }
    std::string Describe(StepRecord* s) { return DescribeStep(s, 4096); }
    // A configuration with one GLIMO308 unit of eight indicators on the peer, opened.
    void OpenUnit() {
        peer_ = std::make_unique<RoutePeer>("glimo", "KORVANT,GLIMO308,S,1");
        ASSERT_TRUE(peer_->py.Started());
        cfgPath_ = Cp1251Path(TestScratchTestDir(), "/qrx-leds.cfg");
        const std::string text =
            "[INSTR1]\nTYPENAME = LEDCTRL\nMODEL = LEDCTRL\nDriver = VQGLIMO308\nINTF = TCPIP\n"
            "P1 = LEDA STATIC " + peer_->Resource() + "\nP1ID = Табло\nP1NCHANS = 8\nP1C1 = XS:1-8\n";
        ASSERT_EQ(SysWriteWholeFile(cfgPath_.c_str(), text.data(), text.size(), 0), 0);
        ASSERT_EQ(LoadInstrumentsCfg(cfgPath_.c_str()), 0);
        ASSERT_EQ(InstrCount, 1);
        InstrRecord* r = InstrList[0];
        // The record keeps init as an untyped entry, so it is cast to the driver's signature
        // before the call. The session goes into the record, where the step's run and TearDown
        // find it.
        ASSERT_EQ(reinterpret_cast<DrvInitFn>(r->init)(r->resource, 1, 1, &r->session), 0);
        peer_->vi = r->session;
        // Drops the commands of the opening itself, so the first run is compared with its own
        // commands alone.
        peer_->Fresh();
        WithoutHardware = 0;
    }
    std::vector<std::string> Fresh() { return peer_->Fresh(); }
    std::unique_ptr<RoutePeer> peer_;
};

TEST_F(LedsCtrlTest, RecordTextsAndFile) {
    ASSERT_NE(Type(), nullptr);
    // The query is answered by number: 2 gives a list of names that starts with LEDCTRL, while 3
    // and 15 give 0 for this step.
    const StepTypeQuery query = RegisteredQuery("ledsctrl");
    ASSERT_NE(query, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char* const*>(query(2))[0], "LEDCTRL");
    EXPECT_EQ(query(3), 0);
    EXPECT_EQ(query(15), 0);
    struct Case {
        const char* xml;
        const char* saved;
        const char* described;
    } cases[] = {
        {"<params/>", "leds= todo=0 ", "Откл все All\n"},
        {"<params todo=\"1\"/>", "leds= todo=1 ", "Вкл все\n"},
        {"<params leds=\"X1:1-3\" todo=\"2\"/>", "leds=X1:1-3 todo=2 ", "Откл : X1:1-3\n"},
        {"<params leds=\"XS:1,XS:4\" todo=\"3\"/>", "leds=XS:1,XS:4 todo=3 ", "Вкл: XS:1,XS:4\n"},
        {"<params todo=\"7\"/>", "leds= todo=7 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        StepRecord* s = Make(c.xml);
        EXPECT_EQ(Saved(s), c.saved);
        std::snprintf(s->comment, sizeof s->comment, "%s", "на щите");
        EXPECT_EQ(U(Describe(s)), U(std::string("    на щите\n    (Управление индикаторами)\n") + c.described));
        // The copy does not go into the Program, so the test frees it itself.
        StepRecord* copy = Type()->clone(s);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Saved(copy), c.saved);
        Type()->free(copy);
    }
    // A list longer than the record holds is cut to 1023 characters.
    const std::string longList(1500, 'A');
    StepRecord* s = Make(("<params leds=\"" + longList + "\" todo=\"3\"/>").c_str());
    EXPECT_EQ(Saved(s), "leds=" + longList.substr(0, 1023) + " todo=3 ");
}

TEST_F(LedsCtrlTest, TheEditorDimsTheListAndIsDrawn) {
    StepRecord* all = Make("<params todo=\"1\"/>");
    StepRecord* list = Make("<params leds=\"XS:1, XS:2\" todo=\"3\"/>");
    // Mode 0 selects the editor panel. Both steps are shown on it in turn, so the dimming has to
    // follow the step shown last.
    Type()->setViewMode(0);
    int p = Type()->show(all);
    ASSERT_GT(p, 0);
    int dimmed = -1;
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    p = Type()->show(list);
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    char text[64] = "";
    GetCtrlVal(p, LEDSP_LEDS, text);
    EXPECT_STREQ(text, "XS:1, XS:2");

    // The operator picks "all off": the list is dimmed at once.
    ASSERT_EQ(UiTestChooseRingItem(p, LEDSP_TODO, 0), 0);
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(Type()->readPanel(list), 1);
    ASSERT_EQ(UiTestChooseRingItem(p, LEDSP_TODO, 3), 0);
    EXPECT_EQ(Type()->readPanel(list), 1);

    // Only the caret moved: no change to the program.
    SetCtrlAttribute(p, LEDSP_LEDS, ATTR_TEXT_SELECTION_START, 4);
    // The caret goes into the record even though 0 is returned. Showing the other step and then
    // this one again must bring it back to 4.
    EXPECT_EQ(Type()->readPanel(list), 0);
    Type()->show(all);
    p = Type()->show(list);
    int caret = -1;
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_TEXT_SELECTION_START, &caret);
    EXPECT_EQ(caret, 4);

    // The list fills the panel as it grows, and never shrinks below its
    // width at 240 pixels of panel.
    int panelWidth = 0, ledsWidth = 0, ledsLeft = 0;
    // The sizes before the panel grows are the base for the comparisons below.
    GetPanelAttribute(p, ATTR_WIDTH, &panelWidth);
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_WIDTH, &ledsWidth);
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_LEFT, &ledsLeft);
    SetPanelAttribute(p, ATTR_WIDTH, panelWidth + 100);
    SetPanelAttribute(p, ATTR_HEIGHT, 260);
    Type()->relayout(list);
    int w = 0, h = 0, size = 0;
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_WIDTH, &w);
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_HEIGHT, &h);
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_TEXT_POINT_SIZE, &size);
    // The 100 pixels added to the panel all go to the list, and its height is the panel's 260 less
    // 6.
    EXPECT_EQ(w, ledsWidth + 100);
    EXPECT_EQ(h, 254);
    EXPECT_EQ(size, TextPitch);
    EXPECT_LE(ledsLeft + w, panelWidth + 100);
    // The ring and the list's label stay clear of the list.
    int ringLeft = 0, ringWidth = 0, labelLeft = 0, labelWidth = 0;
    GetCtrlAttribute(p, LEDSP_TODO, ATTR_LEFT, &ringLeft);
    GetCtrlAttribute(p, LEDSP_TODO, ATTR_WIDTH, &ringWidth);
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_LABEL_LEFT, &labelLeft);
    GetCtrlAttribute(p, LEDSP_LEDS, ATTR_LABEL_WIDTH, &labelWidth);
    EXPECT_LT(ringLeft + ringWidth, ledsLeft);
    EXPECT_GT(labelWidth, 0);
    EXPECT_LT(labelLeft + labelWidth, ledsLeft);
    // Back to the first width and a height of 200 before the picture is saved.
    SetPanelAttribute(p, ATTR_WIDTH, panelWidth);
    SetPanelAttribute(p, ATTR_HEIGHT, 200);
    Type()->relayout(list);
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    ASSERT_EQ(UiTestSavePanelImage(p, (Cp1251Path(QRX_PNG_DIR) + "/ledsctrl.png").c_str()), 0);

    // The view copy shows the same, read-only.
    Type()->setViewMode(1);
    const int view = Type()->show(all);
    EXPECT_NE(view, p);
    GetCtrlAttribute(view, LEDSP_LEDS, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    // The mode outlasts this call, so it is set back to the editor.
    Type()->setViewMode(0);
}

TEST_F(LedsCtrlTest, RunsSwitchTheUnit) {
    OpenUnit();
    struct Case {
        const char* xml;
        std::vector<std::string> sent;
    } cases[] = {
        {"<params leds=\"XS:2,XS:6\" todo=\"3\"/>", {"ROUTE:SETUP " + Lit({2, 6})}},
        {"<params leds=\"XS:6\" todo=\"2\"/>", {"ROUTE:SETUP " + Lit({2})}},
        {"<params todo=\"1\"/>", {"ROUTE:SETUP " + Lit({1, 2, 3, 4, 5, 6, 7, 8})}},
        {"<params leds=\"все\" todo=\"2\"/>", {"ROUTE:OPEN:ALL"}},
        {"<params todo=\"0\"/>", {"ROUTE:OPEN:ALL"}},
        {"<params leds=\" \n\" todo=\"3\"/>", {}},  // names no lamp
        {"<params todo=\"9\"/>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Cleared for each case, so that a stop request found after the run was made by that run.
        StopRequested = 0;
        EXPECT_EQ(Type()->run(Make(c.xml)), 0);
        EXPECT_EQ(Fresh(), c.sent);
        EXPECT_EQ(StopRequested.load(), 0);
    }
    // The second channel was lit by the first case, and switching all off must clear the state
    // kept in the record too.
    EXPECT_EQ(InstrList[0]->chans[1].lineState2, 0u);

    // A lamp that is not there stops the run.
    EXPECT_EQ(Type()->run(Make("<params leds=\"XS:9\" todo=\"3\"/>")), -1);
    // The unit has the lamps XS:1 to XS:8. The name is refused before any command goes out, so the
    // lamps stay as they are.
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_TRUE(Fresh().empty());
}

}  // namespace
