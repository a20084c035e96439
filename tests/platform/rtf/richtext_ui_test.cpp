// The control's properties on (panel, control), as program code calls them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/rtf/richtext.h"
#include "platform/ui/ui.h"
#include "tests/platform/rtf/rtf_test_support.h"

namespace {

class RichTextCtrl : public ::testing::Test {
protected:
    void SetUp() override {
        // No widget is a member here, so the application can be made in SetUp, as long as it comes
        // before the first panel.
        EnsureApp();
        panel_ = NewPanel(0, "Протокол", 10, 10, 300, 500);
        ASSERT_GT(panel_, 0);
        // The rich-text control and, beside it, an ordinary text box that the calls have to tell
        // apart from it.
        rich_ = NewCtrl(panel_, CTRL_ACTIVEX, "", 5, 5);
        box_ = NewCtrl(panel_, CTRL_TEXT_BOX, "", 5, 250);
        ASSERT_GT(rich_, 0);
        ASSERT_GT(box_, 0);
    }
    void TearDown() override { DiscardPanel(panel_); }

    std::string Text() {
        std::string t;
        EXPECT_EQ(RichTextGetText(panel_, rich_, t), 0);
        return t;
    }

    // Valid handles are above 0, as the checks in SetUp require, so 0 stands for not created.
    int panel_ = 0, rich_ = 0, box_ = 0;
};

TEST_F(RichTextCtrl, OnlyTheRichTextHostAnswers) {
    EXPECT_EQ(IsRichTextCtrl(panel_, rich_), 1);
    EXPECT_EQ(IsRichTextCtrl(panel_, box_), 0);
    // An unknown control or panel is answered with 0 like any other control that is not rich text,
    // not with an error code.
    EXPECT_EQ(IsRichTextCtrl(panel_, 999), 0);
    EXPECT_EQ(IsRichTextCtrl(-5, rich_), 0);
    std::string s;
    int v = 0;
    EXPECT_EQ(RichTextSetTextRTF(panel_, box_, "{\\rtf1 x}"), RICHTEXT_ERR_NOT_RICHTEXT);
    EXPECT_EQ(RichTextGetText(panel_, box_, s), RICHTEXT_ERR_NOT_RICHTEXT);
    // A control that does not exist gives the same code as one of the wrong kind. The argument
    // errors below come from a control that is rich text.
    EXPECT_EQ(RichTextGetSelStart(panel_, 999, &v), RICHTEXT_ERR_NOT_RICHTEXT);
    EXPECT_EQ(RichTextSetSelStart(panel_, rich_, -1), RICHTEXT_ERR_ARGUMENT);
    EXPECT_EQ(RichTextSetSelColor(panel_, rich_, -1), RICHTEXT_ERR_ARGUMENT);
}

TEST_F(RichTextCtrl, ClearedWrittenReadAndCopied) {
    // Cleared as the text helpers do it, with a first text in black.
    ASSERT_EQ(RichTextSetTextRTF(panel_, rich_, kSystemEmptyRtf), 0);
    ASSERT_EQ(RichTextSetSelStart(panel_, rich_, INT_MAX), 0);
    // With nothing selected, colour and boldness apply to the text inserted next, so they are set
    // after the caret is placed and before SetSelText.
    RichTextSetSelColor(panel_, rich_, 0);
    RichTextSetSelBold(panel_, rich_, 0);
    RichTextSetSelText(panel_, rich_, "Проверка 1\n");
    // An error line in the options' error colour, bold.
    RichTextSetSelStart(panel_, rich_, INT_MAX);
    RichTextSetSelColor(panel_, rich_, RichTextColor(208, 0, 0));
    RichTextSetSelBold(panel_, rich_, 1);
    RichTextSetSelText(panel_, rich_, "НЕНОРМА\n");
    EXPECT_EQ(Text(), "Проверка 1\r\nНЕНОРМА\r\n");

    // "Проверка 1" has 10 characters and its CR LF two more, so the second line starts at 12; its
    // word is 7 long.
    ASSERT_EQ(RichTextSetSelStart(panel_, rich_, 12), 0);
    ASSERT_EQ(RichTextSetSelLength(panel_, rich_, 7), 0);
    std::string sel, font;
    int start = -1, length = -1, color = -1, bold = -1, italic = -1;
    double points = 0;
    RichTextGetSelText(panel_, rich_, sel);
    RichTextGetSelStart(panel_, rich_, &start);
    RichTextGetSelLength(panel_, rich_, &length);
    RichTextGetSelColor(panel_, rich_, &color);
    RichTextGetSelBold(panel_, rich_, &bold);
    RichTextGetSelItalic(panel_, rich_, &italic);
    EXPECT_EQ(sel, "НЕНОРМА");
    EXPECT_EQ(start, 12);
    EXPECT_EQ(length, 7);
    // 208 is 0xD0 and sits in the lowest byte, where red belongs.
    EXPECT_EQ(color, 0xD0);
    EXPECT_EQ(bold, 1);
    EXPECT_EQ(italic, 0);

    // These setters work on the selection made above, which reading its properties has left in
    // place.
    ASSERT_EQ(RichTextSetSelFontName(panel_, rich_, "Courier New"), 0);
    ASSERT_EQ(RichTextSetSelFontSize(panel_, rich_, 11), 0);
    ASSERT_EQ(RichTextSetSelItalic(panel_, rich_, 1), 0);
    RichTextGetSelFontName(panel_, rich_, font);
    RichTextGetSelFontSize(panel_, rich_, &points);
    RichTextGetSelItalic(panel_, rich_, &italic);
    EXPECT_EQ(font, "Courier New");
    EXPECT_DOUBLE_EQ(points, 11);
    EXPECT_EQ(italic, 1);

    // Copied as the view extension copies, pasted at the start.
    std::string fragment, back, whole;
    ASSERT_EQ(RichTextGetSelRTF(panel_, rich_, fragment), 0);
    ASSERT_EQ(ClipboardPutRichText(fragment.c_str(), sel.c_str()), 0);
    ASSERT_EQ(ClipboardGetRichText(back), 0);
    EXPECT_EQ(back, fragment);
    // Placing the caret also drops the selection, so the paste inserts and replaces nothing. The
    // fragment holds a word without its line end, and so it runs straight into "Проверка 1".
    RichTextSetSelStart(panel_, rich_, 0);
    ASSERT_EQ(RichTextSetSelRTF(panel_, rich_, back.c_str()), 0);
    EXPECT_EQ(Text(), "НЕНОРМАПроверка 1\r\nНЕНОРМА\r\n");

    // The whole text written and read back gives the same text.
    ASSERT_EQ(RichTextGetTextRTF(panel_, rich_, whole), 0);
    // Overwrites the content first; otherwise a load that did nothing would still leave the
    // expected text.
    RichTextSetText(panel_, rich_, "x");
    ASSERT_EQ(RichTextSetTextRTF(panel_, rich_, whole.c_str()), 0);
    EXPECT_EQ(Text(), "НЕНОРМАПроверка 1\r\nНЕНОРМА\r\n");
    // A null text is accepted and empties the control.
    EXPECT_EQ(RichTextSetText(panel_, rich_, nullptr), 0);
    EXPECT_EQ(Text(), "");
}

TEST_F(RichTextCtrl, ClipboardAgreesWithThePanelLayer) {
    // The copy puts RTF and text, then the locale mark; both layers read
    // the same "Rich Text Format".
    const std::string fragment = "{\\rtf1 {\\b \\'c6\\'e3\\'f3\\'f2}\\par}";
    ASSERT_EQ(ClipboardPutRichText(fragment.c_str(), "Жгут"), 0);
    // Adds its mark to what is already on the clipboard; the RTF and the text put there before
    // must still be readable afterwards.
    ASSERT_EQ(ClipboardSetLocale(0x19), 0);
    std::string back;
    ASSERT_EQ(ClipboardGetRichText(back), 0);
    EXPECT_EQ(back, fragment);
    char *text = nullptr;
    int available = 0;
    ASSERT_EQ(ClipboardGetText(&text, &available), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Жгут");
    // The text is a copy that belongs to the caller and is released with free.
    std::free(text);

    const std::string other = "{\\rtf1 other}";
    // Put by the panel layer under the format's name and with an explicit size, and then read
    // through the rich-text call: both must use the same clipboard entry.
    ASSERT_EQ(ClipboardPutData("Rich Text Format", other.data(), other.size()), 0);
    ASSERT_EQ(ClipboardGetRichText(back), 0);
    EXPECT_EQ(back, other);
    // Putting plain text replaces the earlier content, so the RTF from the step before is no
    // longer found.
    ASSERT_EQ(ClipboardPutText("plain"), 0);
    EXPECT_EQ(ClipboardGetRichText(back), RICHTEXT_ERR_NO_DATA);
}

}  // namespace
