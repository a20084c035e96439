// The find panel of the table editors through Ctrl+F, F3 and FIND: from the
// active cell on and wrapping round, within a selected block, and the cases
// that find nothing.
// The main panel file's tab page TEST would stand in for GoogleTest's TEST.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib_test_util.h"
#include "platform/ui/ui_test.h"

namespace {

class FindPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterLibraryPanelCallbacks(); }
    void SetUp() override {
        panel_ = NewPanel(0, "t", 10, 10, 300, 400);
        table_ = NewCtrl(panel_, CTRL_TABLE, "", 0, 0);
        InsertTableColumns(panel_, table_, -1, 3, VAL_CELL_STRING);
        InsertTableRows(panel_, table_, -1, 3, VAL_CELL_STRING);
        const char* cells[] = {"X1", "a", "b", "c", "x1:2", "d", "e", "f", "X1A"};
        SetTableCellRangeVals(panel_, table_, MakeRect(1, 1, 3, 3), cells, 1);
        InstallCtrlCallback(panel_, table_, ptblimp_Table, nullptr);
        DisplayPanel(panel_);
    }
    void TearDown() override { DiscardPanel(panel_); }
    Point Active() {
        Point p{};
        GetActiveTableCell(panel_, table_, &p);
        return p;
    }
    void Key(int key) { UiTestKey(panel_, table_, key); }
    void Find(const char* text, int caseSens = 0, int whole = 0) {
        const int fp = TblFindPanel();
        SetCtrlVal(fp, TBLFP_TXT, text);
        SetCtrlVal(fp, TBLFP_CASE_SENS, caseSens);
        SetCtrlVal(fp, TBLFP_WHOLE_WORD, whole);
        UiTestClick(fp, TBLFP_FIND);
    }
    int panel_ = 0, table_ = 0;
};

TEST_F(FindPanelTest, CtrlFThenFindThenF3WrapsRound) {
    SetActiveTableCell(panel_, table_, MakePoint(1, 1));
    Key(VAL_MENUKEY_MODIFIER | 'F');
    ASSERT_GT(TblFindPanel(), 0);
    int visible = 0;
    GetPanelAttribute(TblFindPanel(), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    char title[64] = "";
    GetPanelAttribute(TblFindPanel(), ATTR_TITLE, title);
    EXPECT_STREQ(title, "Поиск");
    Find("x1");  // the active cell itself comes first; case and look-alikes folded
    EXPECT_EQ(Active().x, 1);
    EXPECT_EQ(Active().y, 1);
    GetPanelAttribute(TblFindPanel(), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    Key(VAL_F3_VKEY);
    EXPECT_EQ(Active().x, 2);
    EXPECT_EQ(Active().y, 2);
    Key(VAL_F3_VKEY);
    EXPECT_EQ(Active().x, 3);
    EXPECT_EQ(Active().y, 3);
    Key(VAL_F3_VKEY);  // from the last cell round to the first
    EXPECT_EQ(Active().x, 1);
    EXPECT_EQ(Active().y, 1);
}

TEST_F(FindPanelTest, CaseWholeWordSingleMatchAndEmptyText) {
    TblStartFind(panel_, table_);
    SetActiveTableCell(panel_, table_, MakePoint(2, 1));
    Find("x1", 1);  // with case: only "x1:2"
    EXPECT_EQ(Active().x, 2);
    EXPECT_EQ(Active().y, 2);
    Key(VAL_F3_VKEY);  // the single match is found again after a whole round
    EXPECT_EQ(Active().x, 2);
    EXPECT_EQ(Active().y, 2);
    SetActiveTableCell(panel_, table_, MakePoint(1, 1));
    Find("X1", 0, 1);  // whole word: X1 and x1:2, not X1A
    Key(VAL_F3_VKEY);
    Key(VAL_F3_VKEY);
    EXPECT_EQ(Active().x, 1);
    EXPECT_EQ(Active().y, 1);
    SetActiveTableCell(panel_, table_, MakePoint(3, 2));
    Find("");
    EXPECT_EQ(Active().x, 3);
    EXPECT_EQ(Active().y, 2);
    Find("nowhere");
    EXPECT_EQ(Active().x, 3);
}

TEST_F(FindPanelTest, ABlockIsSearchedAloneAndF3WaitsForIt) {
    TblStartFind(panel_, table_);
    SetActiveTableCell(panel_, table_, MakePoint(1, 1));
    SetTableSelection(panel_, table_, MakeRect(2, 2, 2, 2));
    Find("X1");
    EXPECT_EQ(Active().x, 2);
    EXPECT_EQ(Active().y, 2);
    SetActiveTableCell(panel_, table_, MakePoint(1, 1));
    Key(VAL_F3_VKEY);
    EXPECT_EQ(Active().x, 1);
    EXPECT_EQ(Active().y, 1);
    SetTableSelection(panel_, table_, MakeRect(3, 1, 1, 2));  // "e", "f": nothing
    Find("X1");
    EXPECT_EQ(Active().x, 1);
    EXPECT_EQ(Active().y, 1);
}

TEST_F(FindPanelTest, CtrlCCopiesTheCellOrTheBlockAsRussianText) {
    SetActiveTableCell(panel_, table_, MakePoint(2, 2));
    Key(VAL_MENUKEY_MODIFIER | 'C');
    char* text = nullptr;
    int available = 0, locale = 0;
    ClipboardGetText(&text, &available);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "x1:2");
    std::free(text);
    ClipboardGetLocale(&locale);
    EXPECT_EQ(locale, 0x19);
    SetTableSelection(panel_, table_, MakeRect(1, 1, 2, 2));
    Key(VAL_MENUKEY_MODIFIER | 'C');
    text = nullptr;
    ClipboardGetText(&text, &available);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("X1\ta"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("c\tx1:2"), std::string::npos) << text;
    std::free(text);
}

TEST_F(FindPanelTest, ATableWithoutCellsFindsNothing) {
    const int empty = NewCtrl(panel_, CTRL_TABLE, "", 100, 0);
    SetActiveTableCell(panel_, table_, MakePoint(3, 2));
    TblStartFind(panel_, empty);
    Find("X1");
    TblFindFrom(panel_, empty, 1, 1);
    TblFindNext(panel_, empty);
    int rows = -1;
    GetNumTableRows(panel_, empty, &rows);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(Active().x, 3);  // the other table is left alone
    EXPECT_EQ(Active().y, 2);
}

}  // namespace
