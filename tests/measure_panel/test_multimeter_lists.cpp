// The manual panel's point lists: marks kept apart between '+' and '-',
// the rows of a contact moving together in chain rows, the bulk selections,
// the ground rule, the box limit of "Все", and the connector popup.
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "panel_test_util.h"

namespace {

const char kNet[] = "CONNECTOR A 0 6\nCONNECTOR B 0 1\nWIRE A:1 A:2 0.1\n";
const char kChannels[] = "P1C1 = A:1-6\nP1C2 = B:1\nP1C3 = КОРПУС\n";
// Rows of the contact form: КОРПУС, A:1..A:6, B:1.
constexpr int kRows = 8;

class PointLists : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        OpenStationWith(kNet, kChannels, 8);
        WithoutHardware = 0;
    }
    void TearDown() override {
        if (d6483 && d6483->elements) {
            MemFree(d6483->elements);
            d6483->elements = nullptr;
            d6483->elementCount = 0;
        }
        MultimeterRunning = 0;
        PanelTest::TearDown();
    }
    void Mark(int list, int row) { ASSERT_EQ(UiTestMarkListItem(MultimeterPanel, list, row), 0); }
    // An element of the model between two contacts.
    void AddElement(const char* name, const char* a, const char* b) {
        const int n = d6483->elementCount;
        auto* list = static_cast<ElementRecord*>(MemRealloc(MEM_HERE, d6483->elements, sizeof(ElementRecord) * (n + 1)));
        ASSERT_NE(list, nullptr);
        d6483->elements = list;
        list[n] = ElementRecord{};
        std::snprintf(list[n].name, sizeof list[n].name, "%s", name);
        list[n].number = 0x10000000 | (n + 1);
        list[n].index = n;
        list[n].kind = 1;
        list[n].contact1 = ContactByName(a);
        list[n].contact2 = ContactByName(b);
        ASSERT_GE(list[n].contact1, 0);
        ASSERT_GE(list[n].contact2, 0);
        for (int c : {list[n].contact1, list[n].contact2})
            if (d6483->pointChain[c] == NO_CHAIN) d6483->pointChain[c] = ELEMENT_CODE_BIT | n;
        d6483->elementCount = n + 1;
    }
};

TEST_F(PointLists, AContactIsNeverOnBothSides) {
    DisplayMultimeter(0, 0);
    Mark(MEASP_CUR_CONTS, 2);
    Mark(MEASP_CUR_CONTS, 3);
    SelectionChanged = 0;
    Mark(MEASP_BASE_CONTS, 2);
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{2}));
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{3}));
    EXPECT_EQ(SelectionChanged, 1);
    Mark(MEASP_CUR_CONTS, 2);
    EXPECT_TRUE(MarkedRows(MEASP_BASE_CONTS).empty());
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{2, 3}));
    EXPECT_EQ(IntOf(MEASP_NBASE), 0);
    EXPECT_EQ(IntOf(MEASP_NCUR), 2);
    // the short search wants exactly one '+' point
    EXPECT_TRUE(Dimmed(MEASP_CHECK_ONE_KZ));
    Mark(MEASP_BASE_CONTS, 5);
    EXPECT_FALSE(Dimmed(MEASP_CHECK_ONE_KZ));
    EXPECT_EQ(MeasSingleBaseRow, 5);
    EXPECT_EQ(MeasSingleCurRow, -1);
    Mark(MEASP_BASE_CONTS, 6);
    EXPECT_TRUE(Dimmed(MEASP_CHECK_ONE_KZ));
    EXPECT_EQ(MeasSingleBaseRow, -1);
}

// In chain rows a contact of a chain and of an element has two rows that
// carry one mark and count once.
TEST_F(PointLists, ChainRowsOfOneContactMoveTogether) {
    AddChain(1, {"A:1", "A:2"});
    AddElement("R1", "A:2", "A:3");
    DisplayMultimeterChains(0, 0);
    EXPECT_EQ(RowTexts(MEASP_BASE_CONTS),
              (std::vector<std::string>{"№1:    A:1", "       A:2", "R1:    A:2", "       A:3"}));
    Mark(MEASP_BASE_CONTS, 1);
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{1, 2}));
    EXPECT_EQ(IntOf(MEASP_NBASE), 1);
    EXPECT_FALSE(Dimmed(MEASP_CHECK_ONE_KZ));
    Mark(MEASP_BASE_CONTS, 0);
    EXPECT_EQ(IntOf(MEASP_NBASE), 2);
    // the same contact marked on the other side leaves this one
    Mark(MEASP_CUR_CONTS, 2);
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{1, 2}));
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{0}));
    EXPECT_EQ(IntOf(MEASP_NCUR), 1);
    // unmarking one row unmarks its twin
    Mark(MEASP_CUR_CONTS, 1);
    EXPECT_TRUE(MarkedRows(MEASP_CUR_CONTS).empty());
}

// Kept connections in chain rows mark every row of the contact.
TEST_F(PointLists, KeptConnectionsMarkEveryChainRowOfAContact) {
    AddChain(1, {"A:1", "A:2"});
    AddElement("R1", "A:2", "A:3");
    ConnectOnUnit({"A:2"}, {"A:3"});
    DisplayMultimeterChains(0, 1);
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{1, 2}));
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{3}));
    EXPECT_EQ(IntOf(MEASP_NBASE), 1);
    EXPECT_EQ(IntOf(MEASP_NCUR), 1);
}

TEST_F(PointLists, CheckerboardSplitsRowsByOneBitOfTheirIndex) {
    DisplayMultimeter(0, 0);
    struct Case {
        int bit;
        std::vector<int> plus, minus;
    };
    const Case cases[] = {
        {1, {0, 2, 4, 6}, {1, 3, 5, 7}},
        {2, {0, 1, 4, 5}, {2, 3, 6, 7}},
        {3, {0, 1, 2, 3}, {4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        SetCtrlVal(MultimeterPanel, MEASP_ODDEVENBIT, c.bit);
        ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_SELODDEVEN), 0);
        EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), c.plus);
        EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), c.minus);
        EXPECT_EQ(IntOf(MEASP_NBASE), 4);
        EXPECT_EQ(IntOf(MEASP_NCUR), 4);
    }
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_SWAP), 0);
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_UNSELBASE), 0);
    EXPECT_TRUE(MarkedRows(MEASP_BASE_CONTS).empty());
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS).size(), 4u);
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_UNSELCUR), 0);
    EXPECT_TRUE(MarkedRows(MEASP_CUR_CONTS).empty());
    EXPECT_EQ(IntOf(MEASP_NCUR), 0);
}

// While measuring continuously a click moves the single point.
TEST_F(PointLists, ContinuousMeasuringMovesASinglePoint) {
    DisplayMultimeter(0, 0);
    Mark(MEASP_CUR_CONTS, 3);
    MultimeterRunning = 1;
    Mark(MEASP_CUR_CONTS, 5);
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{5}));
    EXPECT_EQ(IntOf(MEASP_NCUR), 1);
    // with two points marked a click adds one
    MultimeterRunning = 0;
    Mark(MEASP_CUR_CONTS, 6);
    MultimeterRunning = 1;
    Mark(MEASP_CUR_CONTS, 7);
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{5, 6, 7}));
}

// "Ix (GND)" in RIZ: the meter's ground is the one '-' point.
TEST_F(PointLists, GroundTerminalReplacesTheMinusList) {
    DisplayMultimeter(0, 0);
    ChooseMode(2);
    SetCtrlVal(MultimeterPanel, MEASP_GND, 0);
    Mark(MEASP_CUR_CONTS, 4);
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_GND), 0);
    EXPECT_EQ(IntOf(MEASP_GND), 1);
    EXPECT_TRUE(MarkedRows(MEASP_CUR_CONTS).empty());
    EXPECT_EQ(IntOf(MEASP_NCUR), 1);
    for (int c : {MEASP_CUR_CONTS, MEASP_CURJACKS, MEASP_UNSELCUR, MEASP_SWAP, MEASP_SELALLCUR})
        EXPECT_TRUE(Dimmed(c)) << c;
    Mark(MEASP_BASE_CONTS, 1);
    EXPECT_EQ(IntOf(MEASP_NCUR), 1);
    SavePicture(MultimeterPanel, "MEASP_riz_gnd");
    ChooseMode(1);
    for (int c : {MEASP_CUR_CONTS, MEASP_CURJACKS, MEASP_UNSELCUR, MEASP_SWAP, MEASP_SELALLCUR})
        EXPECT_FALSE(Dimmed(c)) << c;
    EXPECT_EQ(IntOf(MEASP_NCUR), 0);
    SetCtrlVal(MultimeterPanel, MEASP_GND, 0);
}

TEST_F(PointLists, SelectAllTakesWhatTheOtherSideLeaves) {
    DisplayMultimeter(0, 0);
    Mark(MEASP_CUR_CONTS, 2);
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_SELALLBASE), 0);
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{0, 1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(IntOf(MEASP_NBASE), kRows - 1);
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_SELALLCUR), 0);
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{2}));
}

// In chain rows "Все" marks one row per chain with no point on the other
// side, and the free elements whose contacts are in no chain.
TEST_F(PointLists, SelectAllInChainRowsTakesOneRowPerFreeChain) {
    AddChain(1, {"A:1", "A:2"});
    AddChain(2, {"A:3", "A:4"});
    AddChain(3, {"A:5", "A:6"});
    AddElement("R1", "B:1", "КОРПУС");
    DisplayMultimeterChains(0, 0);
    // rows: 0 A:1, 1 A:2, 2 A:3, 3 A:4, 4 A:5, 5 A:6, 6 B:1, 7 КОРПУС
    ASSERT_EQ(RowTexts(MEASP_BASE_CONTS).size(), 8u);
    Mark(MEASP_CUR_CONTS, 3);
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_SELALLBASE), 0);
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{0, 4, 6, 7}));
    EXPECT_EQ(IntOf(MEASP_NBASE), 4);
}

// A box that would close more relays than allowed offers no "Все".
TEST_F(PointLists, BoxLimitDimsSelectAll) {
    const int saved = MaxBoxRelays;
    MaxBoxRelays = kRows - 2;  // eight contacts in box 0, limit + 1 = 7
    DisplayMultimeter(1, 0);
    EXPECT_EQ(MultimeterSelectAllAllowed, 0);
    EXPECT_TRUE(Dimmed(MEASP_SELALLBASE));
    EXPECT_TRUE(Dimmed(MEASP_SELALLCUR));
    ShowMeasModeControls();
    EXPECT_FALSE(Visible(MEASP_CHECK_ONE_KZ));
    MaxBoxRelays = kRows - 1;
    DisplayMultimeter(1, 0);
    EXPECT_EQ(MultimeterSelectAllAllowed, 1);
    EXPECT_FALSE(Dimmed(MEASP_SELALLBASE));
    MaxBoxRelays = saved;
}

// The connector popup marks one connector's contacts in its target list.
TEST_F(PointLists, ConnectorPopupMarksItsTargetList) {
    DisplayMultimeter(0, 0);
    const int jp = MultimeterJackPanel;
    EXPECT_EQ(RowTexts(MEASJACKP_JACKS, jp), (std::vector<std::string>{"КОРПУС", "A", "B"}));
    Mark(MEASP_BASE_CONTS, 2);  // A:2 on '+'
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_CURJACKS), 0);
    int visible = 0;
    GetPanelAttribute(jp, ATTR_VISIBLE, &visible);
    ASSERT_EQ(visible, 1);
    // placed left of the lists when there is room
    int pTop = 0, pLeft = 0, jTop = 0, jLeft = 0, jWidth = 0, listLeft = 0;
    GetPanelAttribute(MultimeterPanel, ATTR_TOP, &pTop);
    GetPanelAttribute(MultimeterPanel, ATTR_LEFT, &pLeft);
    GetPanelAttribute(jp, ATTR_TOP, &jTop);
    GetPanelAttribute(jp, ATTR_LEFT, &jLeft);
    GetPanelAttribute(jp, ATTR_WIDTH, &jWidth);
    GetCtrlAttribute(MultimeterPanel, MEASP_BASE_CONTS, ATTR_LEFT, &listLeft);
    if (pLeft + listLeft - (jWidth + 8) >= 0) {
        EXPECT_EQ(jLeft, pLeft + listLeft - (jWidth + 8));
        EXPECT_EQ(jTop, pTop + 12);
    }
    // a connector of one contact without a pin part: one row
    ASSERT_EQ(UiTestSelectListItem(jp, MEASJACKP_JACKS, 0), 0);
    EXPECT_EQ(RowTexts(MEASJACKP_CONTS, jp), (std::vector<std::string>{"КОРПУС"}));
    ASSERT_EQ(UiTestSelectListItem(jp, MEASJACKP_JACKS, 1), 0);
    EXPECT_EQ(RowTexts(MEASJACKP_CONTS, jp), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    ASSERT_EQ(UiTestMarkListItem(jp, MEASJACKP_CONTS, 2), 0);  // A:3
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{3}));
    EXPECT_EQ(IntOf(MEASP_NCUR), 1);
    // the popup's "Все" leaves the other side's contacts alone
    ASSERT_EQ(UiTestClick(jp, MEASJACKP_SELALL), 0);
    EXPECT_EQ(MarkedRows(MEASJACKP_CONTS, jp), (std::vector<int>{0, 2, 3, 4, 5}));
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS), (std::vector<int>{1, 3, 4, 5, 6}));
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{2}));
    // marking A:2 here moves it from '+' to '-'
    ASSERT_EQ(UiTestMarkListItem(jp, MEASJACKP_CONTS, 1), 0);
    EXPECT_TRUE(MarkedRows(MEASP_BASE_CONTS).empty());
    EXPECT_EQ(MarkedRows(MEASP_CUR_CONTS).size(), 6u);
    SavePicture(jp, "MEASJACKP");
    ASSERT_EQ(UiTestClick(jp, MEASJACKP_UNSEL), 0);
    EXPECT_TRUE(MarkedRows(MEASJACKP_CONTS, jp).empty());
    EXPECT_TRUE(MarkedRows(MEASP_CUR_CONTS).empty());
    ASSERT_EQ(UiTestClick(jp, MEASJACKP_COMMANDBUTTON), 0);
    GetPanelAttribute(jp, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    // opened for '+', it shows the '+' marks
    Mark(MEASP_BASE_CONTS, 6);
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_BASEJACKS), 0);
    ASSERT_EQ(UiTestSelectListItem(jp, MEASJACKP_JACKS, 1), 0);
    EXPECT_EQ(MarkedRows(MEASJACKP_CONTS, jp), (std::vector<int>{5}));
    ASSERT_EQ(UiTestClick(jp, MEASJACKP_COMMANDBUTTON), 0);
}

// In chain rows the popup lists only chained contacts, with their chain or
// element after the pin.
TEST_F(PointLists, ConnectorPopupInChainRowsNamesTheChain) {
    AddChain(7, {"A:1", "A:2"});
    AddElement("R1", "A:4", "B:1");
    DisplayMultimeterChains(0, 0);
    const int jp = MultimeterJackPanel;
    EXPECT_EQ(RowTexts(MEASJACKP_JACKS, jp), (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_BASEJACKS), 0);
    ASSERT_EQ(UiTestSelectListItem(jp, MEASJACKP_JACKS, 0), 0);
    EXPECT_EQ(RowTexts(MEASJACKP_CONTS, jp),
              (std::vector<std::string>{"1           №7", "2           №7", "4           R1"}));
    ASSERT_EQ(UiTestMarkListItem(jp, MEASJACKP_CONTS, 2), 0);
    // A:4's row among the element's rows
    EXPECT_EQ(MarkedRows(MEASP_BASE_CONTS), (std::vector<int>{2}));
    ASSERT_EQ(UiTestClick(jp, MEASJACKP_COMMANDBUTTON), 0);
}

}  // namespace
