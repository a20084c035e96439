// The control's automation properties over its editor widget, as the log,
// the report viewer, find/replace and the clipboard copy use them.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextEdit>

#include <climits>
#include <memory>

#include "platform/rtf/richtext.h"
#include "platform/rtf/rtf_qt.h"
#include "tests/platform/rtf/rtf_test_support.h"

namespace {

// Each test gets a new e_, so text, selection and caret format do not carry over from one to the
// next.
class RichTextProps : public ::testing::Test {
protected:
    // A widget needs the application object to exist, and e_ is built with the fixture, before
    // SetUp would run. The suite-wide hook runs earlier, ahead of the first fixture.
    static void SetUpTestSuite() { EnsureApp(); }

    // The text comes back in CP1251, one byte a character, with each line end as CR LF. Its byte
    // offsets are therefore the control's positions, which the other helpers rely on.
    std::string Text() {
        std::string t;
        EXPECT_EQ(rtf::GetText(&e_, t), 0);
        return t;
    }
    std::string SelText() {
        std::string t;
        EXPECT_EQ(rtf::GetSelText(&e_, t), 0);
        return t;
    }
    std::pair<int, int> Sel() {
        // -9 is no valid answer, so a getter that writes nothing shows up in the comparison.
        int s = -9, l = -9;
        rtf::GetSelStart(&e_, &s);
        rtf::GetSelLength(&e_, &l);
        return {s, l};
    }
    // The start goes first because the length is counted from it. The ASSERTs end just this
    // helper: after a failure the test itself goes on.
    void Select(int start, int length) {
        ASSERT_EQ(rtf::SetSelStart(&e_, start), 0);
        ASSERT_EQ(rtf::SetSelLength(&e_, length), 0);
    }
    // Selects the first occurrence of a word of Text, as find does.
    void SelectWord(const char *word) {
        size_t at = Text().find(word);
        ASSERT_NE(at, std::string::npos) << cp1251::ToUtf8(word);
        Select(static_cast<int>(at), static_cast<int>(std::strlen(word)));
    }
    // The size of the text is the offset behind its last character, with every line end counted as
    // two.
    void CaretAtEnd() { rtf::SetSelStart(&e_, static_cast<int>(Text().size())); }

    QTextEdit e_;
};

// CR LF, LF and CR each become one line end and read back as CR LF, which makes 14 characters:
// "cd" starts at 4, "ef" at 8 and "gh" at 12.
TEST_F(RichTextProps, PositionsAreOffsetsIntoTextWithCrLf) {
    ASSERT_EQ(rtf::SetText(&e_, "ab\r\ncd\nef\rgh"), 0);
    EXPECT_EQ(Text(), "ab\r\ncd\r\nef\r\ngh");
    // gotStart and gotLength are what the control reports, which differs from what was asked when
    // a position had to be moved. Start 3 lies between CR and LF and goes back to 2, and the
    // length of 3 then covers CR, LF and "c". Start 100 ends up at 14, where nothing is left to
    // select.
    struct Case { int start, length; const char *sel; int gotStart, gotLength; };
    const Case cases[] = {
        {0, 2, "ab", 0, 2},
        {1, 4, "b\r\nc", 1, 4},
        {2, 2, "\r\n", 2, 2},
        {4, 2, "cd", 4, 2},
        {3, 3, "\r\nc", 2, 3},    // between CR and LF: the end of the line
        {12, 2, "gh", 12, 2},
        {13, 100, "h", 13, 1},    // clamped to the end
        {100, 5, "", 14, 0},
        {0, INT_MAX, "ab\r\ncd\r\nef\r\ngh", 0, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.length));
        Select(c.start, c.length);
        EXPECT_EQ(SelText(), c.sel);
        EXPECT_EQ(Sel(), std::make_pair(c.gotStart, c.gotLength));
    }
    // Too large a value is clamped, but a negative one is refused, as is a missing editor.
    EXPECT_EQ(rtf::SetSelStart(&e_, -1), rtf::kErrArgument);
    EXPECT_EQ(rtf::SetSelLength(&e_, -1), rtf::kErrArgument);
    EXPECT_EQ(rtf::GetSelStart(nullptr, nullptr), rtf::kErrArgument);
}

TEST_F(RichTextProps, FindUsesTextOffsetsAsSelStart) {
    // Find searches Text from SelStart + 1 and selects the match by offset.
    rtf::SetTextRTF(&e_, "{\\rtf1 \\'d6\\'e5\\'ef\\'fc 1\\par \\'d6\\'e5\\'ef\\'fc 2\\par\\par \\'d6\\'e5\\'ef\\'fc 3\\par}");
    std::string text = Text();
    // The matches lie at 0, 8 and 18: six characters and CR LF for each of the first two lines,
    // and two more for the empty line. The closing \par adds no line.
    ASSERT_EQ(text, "Цепь 1\r\nЦепь 2\r\n\r\nЦепь 3");
    bool first = true;
    for (const char *want : {"Цепь 1", "Цепь 2", "Цепь 3"}) {
        int start = 0;
        rtf::GetSelStart(&e_, &start);
        // The first search starts at 0, since start + 1 would step over a match at the very
        // beginning. Later ones need the + 1, or they would find the selected match again.
        size_t at = text.find("Цепь", first ? 0 : static_cast<size_t>(start) + 1);
        first = false;
        ASSERT_NE(at, std::string::npos);
        Select(static_cast<int>(at), 6);
        EXPECT_EQ(SelText(), want);
    }
}

// A selection whose characters differ gives -1 for colour, bold and italic, 0 for the size and ""
// for the font name.
TEST_F(RichTextProps, SelectionFormatsWithMixedAsNull) {
    rtf::SetTextRTF(&e_,
                    "{\\rtf1{\\fonttbl{\\f0\\fnil\\fcharset204 Lucida Console;}{\\f1\\fswiss\\fcharset204 Arial;}}"
                    "{\\colortbl;\\red208\\green0\\blue0;\\red0\\green0\\blue255;}"
                    "\\f0\\fs20 plain {\\b\\cf1 bold} {\\i\\f1\\fs29 ital} {\\cf2 blue}\\par}");
    ASSERT_EQ(Text(), "plain bold ital blue");
    // RTF sizes are in half points, so \fs20 is 10 and \fs29 is 14.5. The words start at 0, 6, 11
    // and 16. Range 0 to 10 covers "plain bold", mixed in colour and bold but not in italic, size
    // or font; range 6 to 15 covers "bold ital", where everything differs.
    struct Case { int start, length; int color, bold, italic; double points; const char *font; };
    const Case cases[] = {
        {0, 5, 0, 0, 0, 10, "Lucida Console"},
        {6, 4, RichTextColor(208, 0, 0), 1, 0, 10, "Lucida Console"},
        {11, 4, 0, 0, 1, 14.5, "Arial"},
        {16, 4, RichTextColor(0, 0, 255), 0, 0, 10, "Lucida Console"},
        {8, 0, RichTextColor(208, 0, 0), 1, 0, 10, "Lucida Console"},  // caret: the character before it
        {0, 10, -1, -1, 0, 10, "Lucida Console"},
        {6, 9, -1, -1, -1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.length));
        Select(c.start, c.length);
        // Preset to -9 because -1 is a real answer here and means mixed.
        int color = -9, bold = -9, italic = -9;
        double points = -9;
        std::string font;
        rtf::GetSelColor(&e_, &color);
        rtf::GetSelBold(&e_, &bold);
        rtf::GetSelItalic(&e_, &italic);
        rtf::GetSelFontSize(&e_, &points);
        rtf::GetSelFontName(&e_, font);
        EXPECT_EQ(color, c.color);
        EXPECT_EQ(bold, c.bold);
        EXPECT_EQ(italic, c.italic);
        EXPECT_DOUBLE_EQ(points, c.points);
        EXPECT_EQ(font, c.font);
    }
}

TEST_F(RichTextProps, SettersChangeOnlyTheSelection) {
    rtf::SetText(&e_, "один два три");
    Select(5, 3);
    // Red sits in the lowest byte: 0x70E0 is red 0xE0 (224), green 0x70 (112), blue 0. The run
    // below holds it the other way round as 0xE07000, and the RTF colour table as
    // \red224\green112\blue0.
    ASSERT_EQ(rtf::SetSelColor(&e_, 0x70E0), 0);  // the warning colour as the options hold it
    ASSERT_EQ(rtf::SetSelBold(&e_, 1), 0);
    ASSERT_EQ(rtf::SetSelItalic(&e_, 1), 0);
    ASSERT_EQ(rtf::SetSelFontSize(&e_, 10.5f * 0.91f), 0);
    ASSERT_EQ(rtf::SetSelFontName(&e_, "Courier New"), 0);
    EXPECT_EQ(Sel(), std::make_pair(5, 3)) << "the selection stays";
    QTextDocument &doc = *e_.document();
    // The same float product widened to double. Multiplying 10.5 by 0.91 as doubles gives slightly
    // different digits and would not match what the setter received.
    const double pts = static_cast<double>(10.5f * 0.91f);
    std::vector<TextRun> runs = Runs(doc);
    // "один ", "два" and " три": the format must begin and end exactly at the selection, and the
    // neighbours must have taken neither the bold nor a colour.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1], (TextRun{"два", true, true, false, 0xE07000, pts, "Courier New"}));
    EXPECT_FALSE(runs[0].bold || runs[2].bold || runs[0].rgb >= 0 || runs[2].rgb >= 0);
    std::string rtfText;
    rtf::GetTextRTF(&e_, rtfText);
    EXPECT_NE(rtfText.find("\\red224\\green112\\blue0;"), std::string::npos);

    // A colour lies between 0 and 0xFFFFFF. -1, size 0 and an empty font name are what the getters
    // return for a mixed selection, so passing such an answer straight back is refused.
    EXPECT_EQ(rtf::SetSelColor(&e_, -1), rtf::kErrArgument);
    EXPECT_EQ(rtf::SetSelColor(&e_, 0x1000000), rtf::kErrArgument);
    EXPECT_EQ(rtf::SetSelFontSize(&e_, 0), rtf::kErrArgument);
    EXPECT_EQ(rtf::SetSelFontName(&e_, ""), rtf::kErrArgument);
}

TEST_F(RichTextProps, ProtocolViewWrittenAsTheLogDoes) {
    // Cleared with the empty document; the first text inserted, then the
    // whole content given its look; later lines appended at the caret,
    // each with the colour and boldness of its level.
    rtf::SetTextRTF(&e_, kSystemEmptyRtf);
    CaretAtEnd();
    EXPECT_EQ(Sel().first, 0) << "an empty view has its end at 0";
    rtf::SetSelText(&e_, "Начало\n");
    // INT_MAX as a length means up to the end, so the whole content is selected without asking for
    // its size.
    Select(0, INT_MAX);
    rtf::SetSelColor(&e_, 0);
    rtf::SetSelBold(&e_, 0);
    rtf::SetSelFontSize(&e_, 9);
    // Drops the selection as well; otherwise the next text would replace the first line.
    CaretAtEnd();
    struct Line { const char *text; int color, bold; };
    const Line lines[] = {
        {"Ошибка: R = 12 Ом\n", 0xD0, 1},
        {"Предупреждение\n", 0x70E0, 0},
        {"Норма\n", 0, 0},
    };
    for (const Line &l : lines) {
        // The caret has to be placed before the look is set: with nothing selected, the setters
        // decide the format of the text inserted next at that spot, and moving the caret takes on
        // the format found there.
        CaretAtEnd();
        rtf::SetSelColor(&e_, l.color);
        rtf::SetSelBold(&e_, l.bold);
        rtf::SetSelText(&e_, l.text);
    }
    EXPECT_EQ(Text(), "Начало\r\nОшибка: R = 12 Ом\r\nПредупреждение\r\nНорма\r\n");
    for (const Line &l : lines) {
        // Cuts off the '\n', which reads back as CR LF, so the word with its bare LF would not be
        // found in Text.
        std::string word(l.text, std::strlen(l.text) - 1);
        SCOPED_TRACE(cp1251::ToUtf8(word));
        SelectWord(word.c_str());
        int color = -9, bold = -9;
        double points = 0;
        rtf::GetSelColor(&e_, &color);
        rtf::GetSelBold(&e_, &bold);
        rtf::GetSelFontSize(&e_, &points);
        EXPECT_EQ(color, l.color);
        EXPECT_EQ(bold, l.bold);
        // The size was set once, on the first text; the appended lines take it over from the
        // caret.
        EXPECT_DOUBLE_EQ(points, 9) << "lines after the first keep the view's size";
    }
}

TEST_F(RichTextProps, SelTextReplacesWithTheFormatOfTheSelection) {
    rtf::SetTextRTF(&e_, "{\\rtf1{\\colortbl;\\red0\\green128\\blue0;}a {\\b\\cf1 old} z\\par}");
    SelectWord("old");
    ASSERT_EQ(rtf::SetSelText(&e_, "новый\r\nтекст"), 0);
    EXPECT_EQ(Text(), "a новый\r\nтекст z");
    // The inserted text starts at 2 and has 5 + 2 + 5 = 12 characters, so the caret stands at 14.
    EXPECT_EQ(Sel(), std::make_pair(14, 0)) << "the caret follows the inserted text";
    SelectWord("новый\r\nтекст");
    int bold = -9, color = -9;
    rtf::GetSelBold(&e_, &bold);
    rtf::GetSelColor(&e_, &color);
    EXPECT_EQ(bold, 1);
    EXPECT_EQ(color, RichTextColor(0, 128, 0));
    // An empty text removes the selection.
    Select(1, INT_MAX);
    // The selection from 1 with the length INT_MAX reaches to the end. The sum of the two does not
    // fit in an int, so the end has to be limited before it is added up.
    rtf::SetSelText(&e_, "");
    EXPECT_EQ(Text(), "a");
}

TEST_F(RichTextProps, SelRtfInsertsRichTextAtTheSelection) {
    rtf::SetText(&e_, "Hello World");
    SelectWord("World");
    ASSERT_EQ(rtf::SetSelRTF(&e_, "{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}\\cf1\\b \\'cc\\'e8\\'f0\\b0\\par}"), 0);
    EXPECT_EQ(Text(), "Hello Мир") << "the closing \\par is the inserted text's end, not a new line";
    // "World" began at 6 and the three letters put in its place end at 9.
    EXPECT_EQ(Sel(), std::make_pair(9, 0));
    SelectWord("Мир");
    int bold = -9, color = -9;
    rtf::GetSelBold(&e_, &bold);
    rtf::GetSelColor(&e_, &color);
    EXPECT_EQ(bold, 1);
    EXPECT_EQ(color, RichTextColor(0, 0, 255));
    // Paragraphs inside the inserted text split the line around it.
    Select(5, 0);
    // The first inserted paragraph joins the text before the caret and the last one the text
    // behind it. "two" has no closing \par and so runs on into " Мир".
    rtf::SetSelRTF(&e_, "{\\rtf1 ,\\par one\\par two}");
    EXPECT_EQ(Text(), "Hello,\r\none\r\ntwo Мир");
    // SelRTF of a selection pastes back the same text and looks.
    SelectWord("one\r\ntwo Мир");
    std::string fragment;
    rtf::GetSelRTF(&e_, fragment);
    QTextEdit other;
    rtf::SetText(&other, "[]");
    // Between the two brackets, which then show that the fragment brings no extra line end on
    // either side.
    rtf::SetSelStart(&other, 1);
    rtf::SetSelRTF(&other, fragment);
    std::string t;
    rtf::GetText(&other, t);
    EXPECT_EQ(t, "[one\r\ntwo Мир]");
}

TEST_F(RichTextProps, RtfTextsAreTakenAsRichText) {
    // A report file's text goes in through SelText after the empty document.
    rtf::SetTextRTF(&e_, kSystemEmptyRtf);
    // The line end before the brace does not keep the text from being recognised as RTF, and it
    // does not appear in the result.
    rtf::SetSelText(&e_, "\r\n{\\rtf1 {\\b \\'c6\\'e8\\'f0\\'ed\\'fb\\'e9} \\'f2\\'e5\\'ea\\'f1\\'f2\\par}");
    EXPECT_EQ(Text(), "Жирный текст");
    SelectWord("Жирный");
    int bold = -9;
    rtf::GetSelBold(&e_, &bold);
    EXPECT_EQ(bold, 1);
    // And a plain text set as TextRTF is plain text.
    rtf::SetTextRTF(&e_, "not {rtf}\nline");
    EXPECT_EQ(Text(), "not {rtf}\r\nline");
}

TEST_F(RichTextProps, SummaryAppendedAndCutAgain) {
    // The summary's RTF copy: the existing file's RTF loaded, the new run's
    // RTF inserted at the end, whose position is remembered; deleting the
    // last run cuts the text from there.
    QTextEdit run1, run2;
    rtf::SetTextRTF(&run1, kSystemEmptyRtf);
    rtf::SetSelText(&run1, "Запуск 1\nНОРМА\n");
    rtf::SetTextRTF(&run2, kSystemEmptyRtf);
    rtf::SetSelText(&run2, "Запуск 2\n");
    std::string file, added;
    rtf::GetTextRTF(&run1, file);
    rtf::GetTextRTF(&run2, added);

    rtf::SetTextRTF(&e_, file);
    CaretAtEnd();
    int offset = 0;
    // Has to be read before the insertion, which moves the caret behind the new text. It is 17
    // here: "Запуск 1" and "НОРМА" make 13 characters and their two line ends 4.
    rtf::GetSelStart(&e_, &offset);
    rtf::SetSelRTF(&e_, added);
    EXPECT_EQ(Text(), "Запуск 1\r\nНОРМА\r\nЗапуск 2\r\n");
    EXPECT_EQ(offset, 17);

    std::string saved;
    rtf::GetTextRTF(&e_, saved);
    QTextEdit reopened;
    // The remembered offset is used on another editor that loaded the saved RTF, so it holds only
    // if writing and reading keep every character and line end.
    rtf::SetTextRTF(&reopened, saved);
    rtf::SetSelStart(&reopened, offset);
    rtf::SetSelLength(&reopened, INT_MAX);
    rtf::SetSelText(&reopened, "");
    std::string t;
    rtf::GetText(&reopened, t);
    EXPECT_EQ(t, "Запуск 1\r\nНОРМА\r\n");
}

TEST_F(RichTextProps, CaretIsScrolledIntoView) {
    // Showing an offset in the rich-text view is only placing the caret.
    e_.resize(300, 200);
    e_.show();
    std::string text;
    for (int i = 0; i < 300; ++i) text += "строка " + std::to_string(i) + "\n";
    rtf::SetText(&e_, text);
    // End, start, middle: 300 lines do not fit into a height of 200, so each step has to scroll.
    // The middle is just some offset inside the text, as the LF counted here are CR LF in the
    // control.
    for (int at : {INT_MAX, 0, static_cast<int>(text.size() / 2)}) {
        SCOPED_TRACE(at);
        rtf::SetSelStart(&e_, at);
        // Lets pending layout and scrolling finish before the position is read. cursorRect is in
        // viewport coordinates, hence the comparison with the viewport's own rectangle.
        QCoreApplication::processEvents();
        EXPECT_TRUE(e_.viewport()->rect().contains(e_.cursorRect()));
    }
}

TEST_F(RichTextProps, LargeProtocolKeepsEveryLine) {
    // A long run's protocol: lines appended one by one at the end, then the
    // whole text written, read into another view and resized at once.
    for (int i = 0; i < 20000; ++i) {
        // INT_MAX is clamped to the end. CaretAtEnd would read the whole text for every line, and
        // the cost would grow with the square of the line count.
        rtf::SetSelStart(&e_, INT_MAX);
        // Every seventh line, starting with the first, is red and bold, so the text keeps changing
        // format and cannot collapse into a single run.
        rtf::SetSelColor(&e_, i % 7 ? 0 : 0xD0);
        rtf::SetSelBold(&e_, i % 7 ? 0 : 1);
        rtf::SetSelText(&e_, "Проверка цепи: R = 0.5 Ом, в норме\n");
    }
    std::string rtfText;
    rtf::GetTextRTF(&e_, rtfText);
    QTextEdit other;
    rtf::SetTextRTF(&other, rtfText);
    rtf::SetSelStart(&other, 0);
    rtf::SetSelLength(&other, INT_MAX);
    rtf::SetSelFontSize(&other, 9);
    // Each line ends with a line feed, so an empty block follows the last of the 20000.
    EXPECT_EQ(other.document()->blockCount(), 20001);
}

TEST_F(RichTextProps, ProgramChangesRaiseNoEvents) {
    int changes = 0;
    // Connected before the first change, so the setters of text, selection and format below are
    // all counted.
    QObject::connect(&e_, &QTextEdit::textChanged, [&] { ++changes; });
    rtf::SetTextRTF(&e_, kSystemEmptyRtf);
    rtf::SetSelText(&e_, "x");
    rtf::SetSelRTF(&e_, "{\\rtf1 y}");
    rtf::SetText(&e_, "z");
    Select(0, 1);
    rtf::SetSelBold(&e_, 1);
    EXPECT_EQ(changes, 0);
    // Goes through Qt's own cursor and not the rtf calls. It shows that the signals are held back
    // during a call and work again afterwards.
    e_.textCursor().insertText("typed");  // what the user does still counts
    EXPECT_GT(changes, 0);
}

TEST_F(RichTextProps, ClipboardCarriesRichTextFormat) {
    rtf::SetTextRTF(&e_, "{\\rtf1 {\\b \\'c0\\'e1\\'e2} rest\\par}");
    Select(0, 3);
    std::string fragment, plain;
    rtf::GetSelRTF(&e_, fragment);
    rtf::GetSelText(&e_, plain);
    ASSERT_EQ(rtf::PutClipboard(fragment, plain), 0);

    // The clipboard owns this object, so it is not deleted here.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("text/rtf"));
    // The plain text went in as CP1251 and must be offered to other programs as Unicode.
    EXPECT_EQ(data->text(), QString::fromUtf16(u"Абв"));
    std::string back;
    ASSERT_EQ(rtf::GetClipboard(back), 0);
    EXPECT_EQ(back, fragment);

    // Pasted into another view: the same text, bold.
    QTextEdit other;
    rtf::SetSelRTF(&other, back);
    std::string t;
    rtf::GetText(&other, t);
    EXPECT_EQ(t, "Абв");
    std::vector<TextRun> runs = Runs(*other.document());
    // One run, so the pasted text has the same look throughout.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].bold);

    // Replaces everything on the clipboard, the RTF too. Reading then reports that there is no
    // data and does not pass the plain text off as RTF.
    QGuiApplication::clipboard()->setText("plain only");
    EXPECT_EQ(rtf::GetClipboard(back), rtf::kErrNoData);
}

TEST_F(RichTextProps, MimeDataAsOtherProgramsOfferIt) {
    // Desktop editors offer RTF under one of these names.
    for (const char *type : {"text/rtf", "application/rtf", "text/richtext"}) {
        SCOPED_TRACE(type);
        QMimeData data;
        data.setData(type, QByteArray("{\\rtf1 x}"));
        std::string rtfText;
        EXPECT_EQ(rtf::ReadMimeData(&data, rtfText), 0);
        EXPECT_EQ(rtfText, "{\\rtf1 x}");
    }
    // The caller owns the object that MakeMimeData returns.
    std::unique_ptr<QMimeData> made(rtf::MakeMimeData("{\\rtf1 y}", "Ж"));
    EXPECT_EQ(made->data("text/rtf"), QByteArray("{\\rtf1 y}"));
    EXPECT_EQ(made->text(), QString::fromUtf16(u"Ж"));
    QMimeData none;
    std::string ignored;
    EXPECT_EQ(rtf::ReadMimeData(&none, ignored), rtf::kErrNoData);
}

}  // namespace
