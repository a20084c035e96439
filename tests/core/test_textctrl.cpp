// Emptying and scrolling text controls of both kinds, and the rich-text sizes.
#include "qrx_panel_constants.h"

#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"

namespace {

int g_changes = 0;
void* g_changeData = nullptr;
// Counts only value changes and keeps the callback data of the last one, so a test can tell that
// its own data came through. Returns 0, leaving the event to the control's normal handling.
int CountChanges(int, int, int event, void* data, int, int) {
    if (event == EVENT_VAL_CHANGED) {
        ++g_changes;
        g_changeData = data;
    }
    return 0;
}

int Attr(int panel, int control, int attr) {
    int v = -1;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}

TEST(RichTextFontSize, FollowsTheInterfaceSizeWithinItsRange) {
    // Three less than the interface size, held between 7 and 21: 12 gives 9, 8 would give 5 and is
    // raised to 7, 30 would give 27 and is lowered to 21.
    const int sizes[][2] = {{12, 9}, {10, 7}, {8, 7}, {24, 21}, {30, 21}, {17, 14}};
    for (auto& s : sizes) EXPECT_EQ(RichTextFontSize(s[0]), s[1]) << s[0];
}

TEST(ClearTextCtrl, EmptiesBothKindsAndTellsTheCallback) {
    int data = 0;
    int panel = NewPanel(0, "тексты", 10, 10, 300, 400);
    int box = NewCtrl(panel, CTRL_TEXT_BOX, "", 0, 0);
    InstallCtrlCallback(panel, box, CountChanges, &data);
    int mp = LoadPanel(0, "QRX.uir", MP);
    ASSERT_GT(mp, 0) << GetUILastErrorText();
    int page = 0;
    GetPanelHandleFromTabPage(mp, MP_TAB, 1, &page);
    InstallCtrlCallback(page, LOG_LOG, CountChanges, &data);

    struct Case {
        int panel, control;
        const char* first;
    };
    for (const Case& c : {Case{panel, box, nullptr}, Case{panel, box, "Первая строка"}, Case{page, LOG_LOG, nullptr},
                          Case{page, LOG_LOG, "Первая строка"}}) {
        SCOPED_TRACE(std::string(c.panel == panel ? "text box, " : "rich text, ") + (c.first ? c.first : "NULL"));
        // Both controls get old text again before each case, and the counter is zeroed after that,
        // so that only the change made by ClearTextCtrl is counted.
        ResetTextBox(panel, box, "старое\nсодержимое");
        RichTextSetText(page, LOG_LOG, "старое");
        g_changes = 0;
        ClearTextCtrl(c.panel, c.control, c.first);
        EXPECT_EQ(g_changes, 1);
        EXPECT_EQ(g_changeData, &data);
        if (c.panel == panel) {
            EXPECT_EQ(UiTestCtrlValText(panel, box), c.first ? c.first : "");
        } else {
            std::string text, rtf;
            RichTextGetText(page, LOG_LOG, text);
            RichTextGetTextRTF(page, LOG_LOG, rtf);
            // The rich text may end in line breaks of its own, which are cut before comparing. For
            // a text of nothing but breaks find_last_not_of gives npos, and npos + 1 is 0, so the
            // empty string remains.
            EXPECT_EQ(text.substr(0, text.find_last_not_of("\r\n") + 1), c.first ? c.first : "");
            // Emptying must keep the font and the code page; without ansicpg1251 the Cyrillic
            // bytes would have no stated reading.
            EXPECT_NE(rtf.find("Lucida Console"), std::string::npos) << rtf;
            EXPECT_NE(rtf.find("ansicpg1251"), std::string::npos) << rtf;
        }
    }
    InstallCtrlCallback(panel, box, CountChanges, nullptr);
    g_changes = 0;
    ClearTextCtrl(panel, box, "x");
    EXPECT_EQ(g_changes, 0) << "no callback data: the box has no extension to tell";
    DiscardPanel(panel);
    DiscardPanel(mp);
}

// A hidden panel with a text box 150 high and a hundred lines in it, so that it must scroll. The
// box reports its own line and visible-line counts, so the tests do not depend on the font.
class Scroll : public ::testing::Test {
protected:
    void SetUp() override {
        panel_ = NewPanel(0, "прокрутка", 10, 10, 300, 400);
        box_ = NewCtrl(panel_, CTRL_TEXT_BOX, "", 0, 0);
        SetCtrlAttribute(panel_, box_, ATTR_HEIGHT, 150);
        SetCtrlAttribute(panel_, box_, ATTR_WIDTH, 300);
        std::string text;
        for (int i = 0; i < 100; ++i) text += "строка " + std::to_string(i) + "\n";
        ResetTextBox(panel_, box_, text.c_str());
        GetNumTextBoxLines(panel_, box_, &lines_);
        GetCtrlAttribute(panel_, box_, ATTR_VISIBLE_LINES, &visible_);
    }
    void TearDown() override { DiscardPanel(panel_); }
    int OffsetOfLine(int line) {
        int offset = 0;
        GetTextBoxLineOffset(panel_, box_, line, &offset);
        return offset;
    }
    int First() { return Attr(panel_, box_, ATTR_FIRST_VISIBLE_LINE); }
    int panel_ = 0, box_ = 0, lines_ = 0, visible_ = 0;
};

TEST_F(Scroll, ShowsTheLineOfTheOffsetOnAHiddenPanelWithoutTheHighlight) {
    ASSERT_GT(visible_, 2);
    ASSERT_GT(lines_, visible_ + 50);
    double start = Timer();
    ScrollTextToOffset(panel_, box_, OffsetOfLine(2) + 3);
    EXPECT_EQ(First(), 0) << "a visible line does not scroll";
    ScrollTextToOffset(panel_, box_, OffsetOfLine(50));
    EXPECT_EQ(First(), 50);
    ScrollTextToOffset(panel_, box_, OffsetOfLine(10));
    EXPECT_EQ(First(), 10) << "a line above comes to the top";
    ScrollTextToOffset(panel_, box_, OffsetOfLine(99) + 2);
    EXPECT_EQ(First(), lines_ - visible_) << "the last screenful";
    EXPECT_LT(Timer() - start, 1.5);  // four highlights would take 2.7 s
    EXPECT_EQ(Attr(panel_, box_, ATTR_TEXT_SELECTION_START), OffsetOfLine(99) + 2);
    EXPECT_EQ(Attr(panel_, box_, ATTR_TEXT_SELECTION_LENGTH), 0);
}

TEST_F(Scroll, LightsTheLineForAMomentOnAVisiblePanel) {
    // Showing the panel is what brings the highlight: the call then holds for at least 0.6 s,
    // which the hidden case must not spend.
    DisplayPanel(panel_);
    double start = Timer();
    ScrollTextToOffset(panel_, box_, OffsetOfLine(40) + 1);
    EXPECT_GE(Timer() - start, 0.6);
    EXPECT_EQ(Attr(panel_, box_, ATTR_NO_EDIT_TEXT), 0) << "editable again";
    EXPECT_EQ(Attr(panel_, box_, ATTR_TEXT_SELECTION_START), OffsetOfLine(40) + 1);
    EXPECT_EQ(Attr(panel_, box_, ATTR_TEXT_SELECTION_LENGTH), 0);
    EXPECT_EQ(GetActiveCtrl(panel_), box_);
}

TEST(ScrollRichText, PutsTheCaretAtTheOffset) {
    int mp = LoadPanel(0, "QRX.uir", MP);
    ASSERT_GT(mp, 0);
    int page = 0;
    GetPanelHandleFromTabPage(mp, MP_TAB, 1, &page);
    RichTextSetText(page, LOG_LOG, "первая\r\nвторая\r\nтретья");
    // Each line end counts as two characters: 6 letters and \r\n put the second line at 8, so
    // offset 10 falls after its first two letters.
    ScrollTextToOffset(page, LOG_LOG, 10);
    int start = -1, length = -1;
    RichTextGetSelStart(page, LOG_LOG, &start);
    RichTextGetSelLength(page, LOG_LOG, &length);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(length, 0);
    DiscardPanel(mp);
}

}  // namespace
