// The reader: the RTF the system writes, the vocabulary around it, and
// malformed input.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <random>

#include "platform/rtf/richtext.h"
#include "platform/rtf/rtf_qt.h"
#include "tests/platform/rtf/rtf_test_support.h"

namespace {

// Feeds RTF to the reader and checks what lands in a Qt document. Two routes are used:
// ReadDocument fills a bare QTextDocument, whose text, runs and block formats are then inspected,
// and SetTextRTF fills a QTextEdit, which is then questioned through its selection and the
// control's getters. Narrow literals hold Windows-1251 bytes, one per character, while u literals
// hold the UTF-16 that the document stores. The application has to exist before a QTextEdit is
// made, so the fixture creates it ahead of the tests. Broken and random input comes last, where
// the reader must still return 0.
class RtfReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
};

// Reads into a fresh document, so no state passes from one case to the next. The check is EXPECT
// because ASSERT needs a function that returns void.
QString ReadText(const std::string &rtf) {
    QTextDocument doc;
    EXPECT_EQ(rtf::ReadDocument(doc, rtf), 0);
    return RawText(doc);
}

// Selects [start, start + length) in control positions.
void Select(QTextEdit &e, int start, int length) {
    // A failed ASSERT leaves only this helper; the calling test goes on with whatever selection
    // there was.
    ASSERT_EQ(rtf::SetSelStart(&e, start), 0);
    ASSERT_EQ(rtf::SetSelLength(&e, length), 0);
}

TEST_F(RtfReader, SystemProtocolShowsItsColoursBoldRunsAndSizes) {
    SystemRtf w;
    // The numbers are a colour table index and a size in half-points: 2 picks
    // \red208\green0\blue0, and 20 gives 10 points. The last call also picks font 1, Arial.
    w.Text("Проверка 1: ", 1, false, 20)
        .Text("НЕНОРМА", 2, true, 20)
        .Text(" R=", 1, false, 20)
        .Unicode(0x221E)  // ∞ is not in the code page
        .Text("\nПредупреждение\n", 3, false, 24)
        .Text("Итог {1} \\ ok", 1, true, 28, 1);
    // Done() closes the text with one more \par, yet the expected text has no fourth, empty
    // paragraph: the \par that ends the document only ends its last line.
    QTextEdit e;
    ASSERT_EQ(rtf::SetTextRTF(&e, w.Done()), 0);

    std::string text;
    ASSERT_EQ(rtf::GetText(&e, text), 0);
    // GetText answers in the code page, with \r\n between paragraphs and ? for a character the
    // page lacks. The document itself keeps the real ∞, which the stored text below shows.
    EXPECT_EQ(text, "Проверка 1: НЕНОРМА R=?\r\nПредупреждение\r\nИтог {1} \\ ok");
    const QString stored = QString::fromUtf16(u"Проверка 1: НЕНОРМА R=∞\nПредупреждение\nИтог {1} \\ ok");
    EXPECT_EQ(RawText(*e.document()), stored);

    // Each run where the text puts it, through the control's own properties.
    struct Expect { const char *word; int color, bold; double points; const char *font; };
    const Expect cases[] = {
        {"Проверка 1: ", 0x000000, 0, 10, "Lucida Console"},
        {"НЕНОРМА", RichTextColor(208, 0, 0), 1, 10, "Lucida Console"},
        {"Предупреждение", RichTextColor(224, 112, 0), 0, 12, "Lucida Console"},
        {"Итог {1} \\ ok", 0x000000, 1, 14, "Arial"},
    };
    for (const Expect &c : cases) {
        SCOPED_TRACE(cp1251::ToUtf8(c.word));
        // A byte offset in this text serves as a control position because a paragraph break counts
        // as two in both. "Предупреждение" is found at 12 + 7 + 3 + 1 + 2 = 25, though it starts
        // at 24 in the document, where a break is one position.
        size_t at = text.find(c.word);
        ASSERT_NE(at, std::string::npos);
        Select(e, static_cast<int>(at), static_cast<int>(std::strlen(c.word)));
        std::string sel, font;
        // No case expects -2, so a getter that leaves its output untouched fails. Starting at 0
        // would pass for black and for not bold.
        int color = -2, bold = -2;
        double points = 0;
        rtf::GetSelText(&e, sel);
        rtf::GetSelColor(&e, &color);
        rtf::GetSelBold(&e, &bold);
        rtf::GetSelFontSize(&e, &points);
        rtf::GetSelFontName(&e, font);
        EXPECT_EQ(sel, c.word);
        EXPECT_EQ(color, c.color);
        EXPECT_EQ(bold, c.bold);
        EXPECT_DOUBLE_EQ(points, c.points);
        EXPECT_EQ(font, c.font);
    }
}

TEST_F(RtfReader, SystemEmptyDocumentIsEmpty) {
    // The log decides a view is empty by its end being at position 0.
    QTextEdit e;
    // Old content shows that loading replaces the text instead of adding to it.
    e.setPlainText("old text");
    ASSERT_EQ(rtf::SetTextRTF(&e, kSystemEmptyRtf), 0);
    std::string text;
    rtf::GetText(&e, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(e.document()->blockCount(), 1);
    // A position far past the end is brought back to the end, which is 0 in an empty document. The
    // \par in the RTF must therefore not leave a second block.
    EXPECT_EQ(rtf::DocFromCtrl(*e.document(), 2147483647LL), 0);
    // Text typed or inserted now takes the document's font.
    std::string font;
    rtf::GetSelFontName(&e, font);
    EXPECT_EQ(font, "Lucida Console");
    // The first check asked about the insertion point; this one stores a character and selects it,
    // so the font is read from the text itself.
    rtf::SetSelText(&e, "x");
    rtf::SetSelStart(&e, 0);
    rtf::SetSelLength(&e, 1);
    rtf::GetSelFontName(&e, font);
    EXPECT_EQ(font, "Lucida Console");
}

TEST_F(RtfReader, Vocabulary) {
    // Font 0 has the Cyrillic charset and font 1 the Latin one, so the same byte decodes
    // differently under each: \'e9 is й under \f0 and é under \f1.
    const char *head = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}"
                       "{\\f1\\froman\\fcharset0 Times;}}";
    struct Case { const char *name; std::string body; std::u16string text; };
    const Case cases[] = {
        {"hex bytes are Windows-1251", "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2", u"Привет"},
        {"raw 8-bit bytes too", "Привет", u"Привет"},
        {"hex under a Latin font is 1252", "\\f1\\'e9\\'80\\f0\\'e9", u"é€й"},
        {"unicode with its fallback", "\\u20013?x", u"中x"},
        {"uc0: no fallback", "\\uc0\\u1055\\u1088x", u"Прx"},
        {"uc2: two fallback bytes", "\\uc2\\u1055\\'cf\\'cfx", u"Пx"},
        {"fallback as a hex byte", "\\u1055\\'cfx", u"Пx"},
        {"negative unicode, surrogates", "\\u-10179?\\u-8704?", u"\U0001F600"},
        {"a group ends the fallback", "{\\uc3\\u1055}x", u"Пx"},
        {"special symbols", "a\\~b\\-c\\_d", u"a\u00A0b\u00ADc\u2011d"},
        {"escaped braces and backslash", "\\{x\\}\\\\", u"{x}\\"},
        {"tab and line", "a\\tab b\\line c", u"a\tb\u2028c"},
        {"named characters", "\\lquote\\rquote\\ldblquote\\rdblquote\\emdash\\endash\\bullet",
         u"‘’“”—–•"},
        {"ignorable destination", "a{\\*\\unknowndest bar{\\b baz}}b", u"ab"},
        {"unknown words ignored", "a\\foobar12 \\zzz b", u"ab"},
        {"known destinations skipped", "{\\info{\\title T}{\\author A}}{\\stylesheet{\\s0 Normal;}}x", u"x"},
        {"page header skipped", "{\\header head}body", u"body"},
        {"field shows its result", "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}", u"link"},
        {"hidden text", "a{\\v hidden}b", u"ab"},
        {"binary data skipped", "a\\bin3 {}\\b", u"ab"},
        {"picture skipped", "a{\\pict\\wmetafile8 0a0b{}0c}b", u"ab"},
        {"source line ends ignored", "a\r\nb\rc\n", u"abc"},
        {"backslash-newline is par", "a\\\nb", u"a\nb"},
        {"par, par at the end", "a\\par b\\par\\par", u"a\nb\n"},
        {"sect and page break", "a\\sect b\\page c", u"a\nb\nc"},
        {"page break after a par adds no line", "a\\par\\page b\\par\\sect c", u"a\nb\nc"},
        {"table cells as tabs", "\\trowd\\cellx1000\\cellx2000 a\\cell b\\cell\\row c", u"a\tb\t\nc"},
        {"text after the document", "x}tail", u"x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The brace closes the group opened in head. In the last case the body closes it first, so
        // "tail" and this brace fall after the document's end.
        std::string rtf = head + c.body + "}";
        const QString want = QString::fromStdU16String(c.text);
        EXPECT_EQ(ReadText(rtf), want);
    }
    // Without \ansicpg1251 the document's code page rules a font without one.
    const QString eAcute = QString::fromUtf16(u"\u00E9");
    // There is no font table here, so only \ansicpg can decide; under 1251 the same byte would be
    // й.
    EXPECT_EQ(ReadText("{\\rtf1\\ansi\\ansicpg1252 \\'e9}"), eAcute);
}

TEST_F(RtfReader, GroupsSaveCharacterState) {
    QTextDocument doc;
    // The empty first entry of the colour table is index 0, the automatic colour, so \cf1 is the
    // red. The closing braces bring back the state from before their group, and \plain drops bold,
    // colour and size together.
    rtf::ReadDocument(doc, "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\fs20 {\\b bold {\\i both}} plain "
                           "\\b\\cf1\\fs30 on\\plain off {\\ul u}\\ulnone}");
    // The family stays empty because this RTF has no font table to name one.
    TextRun plain{"", false, false, false, -1, 10, ""};
    auto r = [&](const char *t, bool b, bool i, bool u, int rgb, double pt) {
        TextRun x = plain;
        x.text = t; x.bold = b; x.italic = i; x.underline = u; x.rgb = rgb; x.points = pt;
        return x;
    };
    // \fs30 is 15 points, and after \plain the size is RTF's default of 12, not the 10 set at the
    // start. Runs joins neighbours of equal format, so an entry here marks a real change of
    // format.
    std::vector<TextRun> want = {
        r("bold ", true, false, false, -1, 10), r("both", true, true, false, -1, 10),
        r(" plain ", false, false, false, -1, 10), r("on", true, false, false, 0xFF0000, 15),
        r("off ", false, false, false, -1, 12), r("u", false, false, true, -1, 12),
    };
    EXPECT_EQ(Runs(doc), want);
}

TEST_F(RtfReader, ParagraphPropertiesAreMapped) {
    QTextDocument doc;
    rtf::ReadDocument(doc,
                      "{\\rtf1\\pard\\qc\\li720\\ri360\\fi-360\\sb120\\sa240 centre\\par "
                      "\\qr right\\par\\pard\\qj\\sl360\\slmult1 just\\par{\\pard\\ql left\\par}"
                      "\\sl-300\\slmult0 fixed\\par}");
    // Five \par give five blocks: the last one ends "fixed" and opens nothing after it.
    ASSERT_EQ(doc.blockCount(), 5);
    struct Want { Qt::Alignment align; double li, ri, fi, sb, sa; int lhType; double lh; };
    // Lengths come in twips and are stored in pixels at 96 per inch, 15 twips to a pixel: \li720
    // is 48, \fi-360 is -24, \sb120 is 8. With \slmult1 the line height is a share of 240, so 360
    // is 150 percent; a negative \sl with \slmult0 is an exact height, and 300 twips are 20
    // pixels.
    const Want want[] = {
        {Qt::AlignHCenter, 48, 24, -24, 8, 16, QTextBlockFormat::SingleHeight, 0},
        {Qt::AlignRight, 48, 24, -24, 8, 16, QTextBlockFormat::SingleHeight, 0},  // \qr alone keeps the indents
        {Qt::AlignJustify, 0, 0, 0, 0, 0, QTextBlockFormat::ProportionalHeight, 150},
        {Qt::AlignLeft, 0, 0, 0, 0, 0, QTextBlockFormat::SingleHeight, 0},
        {Qt::AlignJustify, 0, 0, 0, 0, 0, QTextBlockFormat::FixedHeight, 20},  // the group gave back \qj
    };
    QTextBlock b = doc.begin();
    for (const Want &w : want) {
        SCOPED_TRACE(b.text().toStdString());
        QTextBlockFormat f = b.blockFormat();
        // The mask leaves vertical alignment bits out of the comparison.
        EXPECT_EQ(f.alignment() & Qt::AlignHorizontal_Mask, w.align);
        EXPECT_DOUBLE_EQ(f.leftMargin(), w.li);
        EXPECT_DOUBLE_EQ(f.rightMargin(), w.ri);
        EXPECT_DOUBLE_EQ(f.textIndent(), w.fi);
        EXPECT_DOUBLE_EQ(f.topMargin(), w.sb);
        EXPECT_DOUBLE_EQ(f.bottomMargin(), w.sa);
        EXPECT_EQ(f.lineHeightType(), w.lhType);
        // A single-height paragraph has no height of its own to compare, so the 0 in the table
        // goes unchecked.
        if (w.lhType != QTextBlockFormat::SingleHeight) {
            EXPECT_DOUBLE_EQ(f.lineHeight(), w.lh);
        }
        b = b.next();
    }
}

TEST_F(RtfReader, PagedReportFromTemplates) {
    // The text report converted into page frames: an information group,
    // page parts with their own words, and lines of raw Windows-1251 bytes
    // with escaped braces and backslashes under font 2.
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\froman\\fcharset204 Times New Roman;}"
        "{\\f1\\fswiss\\fcharset204 Arial;}{\\f2\\fmodern\\fcharset204 Courier New;}}\n"
        "{\\info\n{\\title Жгут 12}\n{\\subject TEST-6483-VXI}\n{\\author Иванов}\n{\\operator Иванов}\n"
        "{\\creatim\\yr2024\\mo3\\dy5\\hr10\\min7}\n{\\revtim\\yr2024\\mo3\\dy5\\hr10\\min9}\n"
        "{\\*\\company Korvant}\n}\n"
        "\\paperw11906\\paperh16838\\margl1134\\margr567 {\\header \\pard\\qr\\f1\\fs16 Лист\\par}\n"
        "\\pard\\plain\\fs20\n"
        "\\f2 Цепь 1-2: R = 0.5 Ом\\par\n"
        "\\f2 \\\\ \\{x\\} \\par\n"
        "\\f2 \\par\n"
        "\\page\n"
        "\\f2 Итого: НОРМА\\par\n"
        "}";
    QTextEdit e;
    rtf::SetTextRTF(&e, rtf);
    std::string text;
    rtf::GetText(&e, text);
    // Nothing from the information group or the page header may show. The one empty line comes
    // from the bare "\f2 \par"; \page right after it adds no other, and the line ends of the
    // source count for nothing.
    EXPECT_EQ(text, "Цепь 1-2: R = 0.5 Ом\r\n\\ {x} \r\n\r\nИтого: НОРМА");
    // The four characters of "Цепь" must have font 2 and the body's \fs20. The \f1\fs16 of the
    // header ends with its group.
    rtf::SetSelStart(&e, 0);
    rtf::SetSelLength(&e, 4);
    std::string font;
    double points = 0;
    rtf::GetSelFontName(&e, font);
    rtf::GetSelFontSize(&e, &points);
    EXPECT_EQ(font, "Courier New");
    EXPECT_DOUBLE_EQ(points, 10);
}

TEST_F(RtfReader, MalformedInputKeepsWhatCanBeRead) {
    // Groups this deep would exhaust the stack of a reader that recursed per group. The x after
    // them must still appear, so braces beyond the kept depth have to be counted: otherwise the
    // closing ones would end the document before it.
    const std::string deep = std::string(100000, '{') + "deep" + std::string(100000, '}');
    struct Case { const char *name; std::string rtf; std::u16string text; };
    const Case cases[] = {
        {"empty", "", u""},
        {"lone brace", "{", u""},
        {"not closed", "{\\rtf1 abc", u"abc"},
        {"inner group not closed", "{\\rtf1 {\\b abc", u"abc"},
        {"stray closing braces first", "}}}{\\rtf1 abc}", u"abc"},
        {"truncated hex", "{\\rtf1 ab\\'", u"ab"},
        {"one hex digit", "{\\rtf1 ab\\'4", u"ab"},
        {"hex without digits", "{\\rtf1 ab\\'zzc}", u"abzzc"},
        {"truncated unicode", "{\\rtf1 ab\\u", u"ab"},
        {"unicode with a bare minus", "{\\rtf1 ab\\u-", u"ab"},
        {"trailing backslash", "{\\rtf1 a\\", u"a"},
        {"binary length past the end", "{\\rtf1 ab\\bin999999 cd}", u"ab"},
        {"negative binary length", "{\\rtf1 ab\\bin-5 cd}", u"abcd"},
        {"font table cut off", "{\\rtf1{\\fonttbl{\\f0 Arial", u""},
        {"font name without ;", "{\\rtf1{\\fonttbl{\\f0 Arial}}\\f0 x}", u"x"},
        {"colours out of range", "{\\rtf1{\\colortbl;\\red300\\green-5;}\\cf99 x\\cf1 y\\cf-3 z}", u"xyz"},
        {"huge and negative sizes", "{\\rtf1\\fs99999999999999 a\\fs-5 b\\fs0 c}", u"abc"},
        {"very long control word", "{\\rtf1 a\\" + std::string(300, 'x') + "123456789012345678901234567890 b}", u"ab"},
        {"skip count out of range", "{\\rtf1\\uc99999 \\u1055 abc}", u"П"},
        {"unicode zero and control codes", "{\\rtf1\\uc0 a\\u0 \\u7 \\u13 b}", u"ab"},
        {"embedded NUL", std::string("{\\rtf1 a\0b}", 11), u"ab"},
        {"groups deeper than the reader keeps", "{\\rtf1 " + deep + " x}", u"deep x"},
        {"plain text", "just text\r\nline", u"just textline"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString want = QString::fromStdU16String(c.text);
        EXPECT_EQ(ReadText(c.rtf), want);
    }
}

TEST_F(RtfReader, RandomGarbageNeverBreaksTheDocument) {
    // Tokens of RTF thrown together: every result must still be a document
    // the writer can write and the reader read again.
    const char *tokens[] = {"{", "}", "\\", "\\'", "\\'e", "\\'ff", "\\u", "\\u-1", "\\u65535", "\\uc5",
                            "\\bin2 ", "\\par", "\\pard", "\\plain", "\\b", "\\fs", "\\f9", "\\cf7",
                            "{\\*", "{\\fonttbl", "{\\colortbl", ";", "\\red9", "x", "Ж", " ", "\\~",
                            "\\line", "\\tab", "\r\n"};
    // The fixed seed gives the same 300 documents on each run, so a failure can be repeated. Plain
    // % is used because the library's distributions may differ between implementations.
    std::mt19937 rng(6483);
    for (int n = 0; n < 300; ++n) {
        // Only the opening is sound. No closing brace is added, so most input also ends with
        // groups open or closes the document early.
        std::string rtf = "{\\rtf1 ";
        int len = static_cast<int>(rng() % 80);
        for (int k = 0; k < len; ++k) rtf += tokens[rng() % std::size(tokens)];
        QTextDocument doc;
        ASSERT_EQ(rtf::ReadDocument(doc, rtf), 0) << rtf;
        std::string out = rtf::WriteDocument(doc), why;
        ASSERT_TRUE(WellFormed7Bit(out, &why)) << why << "\n" << rtf;
        QTextDocument again;
        rtf::ReadDocument(again, out);
        // Only the text is compared after the second reading. ASSERT stops at the first bad
        // document and prints the RTF that made it.
        ASSERT_EQ(RawText(again), RawText(doc)) << rtf;
    }
}

}  // namespace
