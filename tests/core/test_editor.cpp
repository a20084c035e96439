// The text editor panels, PaginateText and PrintTextPages to a PDF.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "test_util.h"

namespace {

// Checks how text is cut into pages, how those pages look once printed to a PDF, and how the
// editor panels open, save and close. Paged takes over the buffer that PaginateText returns,
// copies it and gives it back with MemFree, so the cases can compare plain strings. The printing
// test reads its PDF back page by page with the pdftotext tool. The editor test drives real panels
// with simulated keys and clicks, and queues its answers to the popups before the click that
// raises them.
std::string Paged(const char* text, int width, int height, int* pages) {
    char* p = PaginateText(text, width, height, pages);
    std::string s = p ? p : "";
    MemFree(p);
    return s;
}

TEST(PaginateText, BreaksLinesAndPages) {
    // A form feed closes every page, the last one too: ten lines at height 4 give pages of 4, 4
    // and 2. A long line goes back to just after a blank or punctuation mark, which stays on the
    // upper line: "ab,cdefg" at width 5 takes "ab,cd", retreats to "ab," and leaves "cdefg",
    // exactly five. An empty line counts towards the height.
    struct Case {
        const char* text;
        int width, height;
        const char* out;
        int pages;
    } cases[] = {
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 80, 4, "1\n2\n3\n4\n\f5\n6\n7\n8\n\f9\n10\n\f", 3},
        {"abcdefghij", 4, 10, "abcd\nefgh\nij\n\f", 1},             // no blank: cut at the width
        {"ab cd ef", 4, 10, "ab \ncd \nef\n\f", 1},                   // back to the blank
        {"ab,cdefg", 5, 10, "ab,\ncdefg\n\f", 1},                     // back after punctuation
        {"a\r\nb\n\rc\rd", 80, 10, "a\nb\nc\nd\n\f", 1},             // either pair is one break
        {"a\n\nb", 80, 2, "a\n\n\fb\n\f", 2},
        {"", 80, 10, "\f", 1},
        {"abcd\nx", 4, 10, "abcd\nx\n\f", 1},                         // exactly the width
    };
    for (auto& c : cases) {
        int pages = 0;
        EXPECT_EQ(Paged(c.text, c.width, c.height, &pages), c.out) << c.text;
        EXPECT_EQ(pages, c.pages) << c.text;
    }
    // one-character lines on one-line pages need more than twice the room
    int pages = 0;
    std::string many(3000, '\n');
    // Each line break comes out with a form feed after it, 3000 x 2 = 6000 bytes, before the
    // terminator.
    EXPECT_EQ(Paged(many.c_str(), 10, 1, &pages).size(), 6000u);
    EXPECT_EQ(pages, 3000);
}

// Returns one page's text in UTF-8. The result is empty when the tool gives no output, as for a
// page past the end, and the page count below relies on that.
std::string PdfText(const std::string& pdf, int page) {
    std::string cmd = "pdftotext -layout -enc UTF-8 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                      " '" + SysDiskPath(pdf.c_str()) + "' - 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

TEST(PrintTextPages, PagesWithHeaderNumbersAndRulings) {
    TempDir dir;
    const char* shots = std::getenv("QRX_SHOT_DIR");  // kept there to be looked at
    std::string pdf = shots ? cp1251::FromUtf8(shots) + "/print.pdf" : dir / "print.pdf";
    ASSERT_EQ(SetPrintOutputFile(pdf.c_str()), 0);
    std::string text;
    // 120 lines are more than one page holds, so the break and the page total get tested.
    for (int i = 1; i <= 120; ++i) text += "Цепь " + std::to_string(i) + " X1:" + std::to_string(i) + "\n";
    text += "|----|----|\n|Итог| 120|\n|----|----|\n|Всего|  1|\n=====\n";
    EXPECT_EQ(PrintTextPages("", "t", "Courier", 10), 0);
    EXPECT_EQ(PrintTextPages(text.c_str(), "Протокол", "Courier", 10), 1);
    SetPrintOutputFile("");
    std::string p1 = cp1251::FromUtf8(PdfText(pdf, 1));
    // Stops here if nothing could be read back; the searches for absent text further down would
    // pass on an empty string.
    ASSERT_FALSE(p1.empty());
    EXPECT_NE(p1.find("Протокол"), std::string::npos);
    EXPECT_NE(p1.find("Цепь 1 X1:1"), std::string::npos);
    EXPECT_EQ(p1.find("Цепь 120 "), std::string::npos);
    int pages = 0;
    // Counts pages by the header word that each must carry, and stops at the first page without
    // it.
    for (int p = 1; p < 10; ++p) {
        std::string t = cp1251::FromUtf8(PdfText(pdf, p));
        if (t.find("листов") == std::string::npos) break;
        pages = p;
    }
    ASSERT_GE(pages, 2);
    char numbers[64];
    // The total printed on page one has to agree with the pages counted, so it must be known
    // before the first header is drawn.
    std::snprintf(numbers, sizeof numbers, "лист 1, листов %d", pages);
    EXPECT_NE(p1.find(numbers), std::string::npos) << p1.substr(0, 200);
    std::string last = cp1251::FromUtf8(PdfText(pdf, pages));
    EXPECT_NE(last.find("Цепь 120 X1:120"), std::string::npos);
    EXPECT_NE(last.find("Итог"), std::string::npos);
    // bars and rulings are drawn, not printed
    EXPECT_EQ(last.find('|'), std::string::npos);
    EXPECT_EQ(last.find("----"), std::string::npos);
    EXPECT_EQ(last.find("====="), std::string::npos);
}

TEST(TextEditor, OpensSavesAndAsksBeforeClosingAChangedText) {
    TempDir dir;
    std::string path = dir / "notes.txt";
    WriteBytes(path, "первая строка\r\nвторая\r\n");
    UiPopupScript popups;
    ASSERT_EQ(OpenTextEditor(path.c_str()), 0);
    EditorSlot& s = EditorSlots[0];
    ASSERT_GT(s.panel, 0);
    char title[300] = {0};
    GetPanelAttribute(s.panel, ATTR_TITLE, title);
    EXPECT_EQ(path, title);
    // Moves the caret to the end first, so that the typed word lands after the last line break.
    UiTestKey(s.panel, EDITP_TEXTBOX, VAL_MENUKEY_MODIFIER | VAL_END_VKEY);
    UiTestType(s.panel, EDITP_TEXTBOX, "третья");
    EXPECT_EQ(IsUndoModified(s.history), 1);
    // Cancel keeps the panel; Yes saves under the chosen name and closes
    popups.Answer(3);
    UiTestClick(s.panel, EDITP_CLOSE);
    EXPECT_GT(EditorSlots[0].panel, 0);
    std::string saved = dir / "saved.txt";
    // Two answers for one click: the first agrees to save, the second picks the file name.
    popups.Answer(1).Answer(VAL_NEW_FILE_SELECTED, saved);
    UiTestClick(s.panel, EDITP_CLOSE);
    EXPECT_EQ(EditorSlots[0].panel, 0);
    // The CR LF line ends of the opened file come back unchanged on saving.
    EXPECT_EQ(ReadBytes(saved), "первая строка\r\nвторая\r\nтретья");
    ASSERT_GE(popups.Shown().size(), 3u);
    // Popup 0 is the question that was cancelled, 1 the question repeated, 2 the file dialog.
    EXPECT_EQ(popups.Shown()[2].title, "Сохранить файл");
    // a new file opens empty; eight editors at most
    for (int i = 0; i < 8; ++i) EXPECT_EQ(OpenTextEditor((dir / ("new" + std::to_string(i))).c_str()), 0);
    // All eight slots are taken, including slot 0 which was freed above, so a ninth text is
    // refused.
    EXPECT_EQ(OpenTextEditor(path.c_str()), -1);
    char text[16] = "x";
    GetCtrlVal(EditorSlots[3].panel, EDITP_TEXTBOX, text);
    EXPECT_STREQ(text, "");
    // unchanged editors close without a question
    size_t asked = popups.Shown().size();
    // Closing sets each slot's panel to 0, which marks it free.
    for (auto& e : EditorSlots) UiTestClick(e.panel, EDITP_CLOSE);
    EXPECT_EQ(popups.Shown().size(), asked);
    for (auto& e : EditorSlots) EXPECT_EQ(e.panel, 0);
}

}  // namespace
