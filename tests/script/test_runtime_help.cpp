// The run-time help viewer: the markup tags as bold and italic runs, the
// viewer's own copy of the text, one panel brought up again, and the help
// as it is drawn.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/rtf/richtext.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "script/translate.h"
#include "test_paths.h"

namespace {

// Bold and italic of the control's character at pos.
std::pair<int, int> StyleAt(int panel, int control, int pos) {
    int bold = -2, italic = -2;
    RichTextSetSelStart(panel, control, pos);
    RichTextSetSelLength(panel, control, 1);
    RichTextGetSelBold(panel, control, &bold);
    RichTextGetSelItalic(panel, control, &italic);
    return {bold, italic};
}

TEST(RuntimeHelp, MarkupTagsBecomeBoldAndItalicRuns) {
    int panel = NewPanel(0, "help", 10, 10, 300, 400);
    ASSERT_GT(panel, 0);
    int rich = NewCtrl(panel, CTRL_ACTIVEX, "", 5, 5);
    ASSERT_GT(rich, 0);
    AppendMarkupText(panel, rich, "a<b>B<i>C</b>D</i>e <B>f</B> <c> <i");
    std::string text;
    RichTextGetText(panel, rich, text);
    // Capitals and other bracketed text are no tags.
    EXPECT_EQ(text, "aBCDe <B>f</B> <c> <i");
    struct {
        char ch;
        int bold, italic;
    } const want[] = {{'a', 0, 0}, {'B', 1, 0}, {'C', 1, 1}, {'D', 0, 1}, {'e', 0, 0}, {'f', 0, 0}};
    for (const auto& w : want) {
        SCOPED_TRACE(std::string(1, w.ch));
        int pos = static_cast<int>(text.find(w.ch));
        EXPECT_EQ(StyleAt(panel, rich, pos), std::make_pair(w.bold, w.italic));
    }
    // Appending adds to what stands there.
    AppendMarkupText(panel, rich, "<i>!</i>");
    RichTextGetText(panel, rich, text);
    EXPECT_EQ(text.back(), '!');
    EXPECT_EQ(StyleAt(panel, rich, static_cast<int>(text.size()) - 1).second, 1);
    DiscardPanel(panel);
}

TEST(RuntimeHelp, ViewerKeepsItsCopyAndComesUpAgain) {
    char* text = static_cast<char*>(std::malloc(64));
    std::strcpy(text, "<b>Первый</b> текст");
    mnu_RuntimeHelp(0, 0, text, 0);
    std::memset(text, 'x', 63);  // the caller's text is gone
    std::free(text);
    const int panel = HelpViewerPanel;
    ASSERT_GT(panel, 0);
    int visible = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    std::string shown;
    RichTextGetText(panel, VIEWHLP_TEXT, shown);
    EXPECT_EQ(shown, "Первый текст");
    // The text view fills the panel but for 2 in both directions.
    int pw = 0, ph = 0, cw = 0, ch = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &pw);
    GetPanelAttribute(panel, ATTR_HEIGHT, &ph);
    GetCtrlAttribute(panel, VIEWHLP_TEXT, ATTR_WIDTH, &cw);
    GetCtrlAttribute(panel, VIEWHLP_TEXT, ATTR_HEIGHT, &ch);
    EXPECT_EQ(cw, pw - 2);
    EXPECT_EQ(ch, ph - 2);

    HidePanel(panel);
    mnu_RuntimeHelp(0, 0, static_cast<void*>(const_cast<char*>("Второй")), 0);  // as a menu callback
    EXPECT_EQ(HelpViewerPanel, panel);
    RichTextGetText(panel, VIEWHLP_TEXT, shown);
    EXPECT_EQ(shown, "Второй");
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
}

// Every topic is shown whole, without a tag left in it; the DOCX topic is
// drawn for a look.
TEST(RuntimeHelp, TopicsShowWithoutTheirTags) {
    const HelpTopic* topics[] = {&HelpTopicReport, &HelpTopicFlow, &HelpTopicDialogs, &HelpTopicChecks,
                                 &HelpTopicVars,   &HelpTopicDocx, &HelpTopicProcs};
    for (const HelpTopic* t : topics) {
        SCOPED_TRACE(t->title);
        mnu_RuntimeHelp(0, 0, t->text, 0);
        std::string shown;
        RichTextGetText(HelpViewerPanel, VIEWHLP_TEXT, shown);
        EXPECT_NE(shown.find(t->title), std::string::npos);
        for (const char* tag : {"<b>", "</b>", "<i>", "</i>"}) EXPECT_EQ(shown.find(tag), std::string::npos);
        // The title is the bold first line.
        EXPECT_EQ(StyleAt(HelpViewerPanel, VIEWHLP_TEXT, 1).first, 1);
    }
    mnu_RuntimeHelp(0, 0, HelpTopicDocx.text, 0);
    std::filesystem::create_directories(Utf8Path(QRX_PNG_DIR).c_str());
    int w = 0, h = 0;
    EXPECT_EQ(UiTestSavePanelImage(HelpViewerPanel, Cp1251Path(QRX_PNG_DIR, "/help_docx.png").c_str(), &w, &h), 0);
    EXPECT_GT(w, 300);
}

}  // namespace
