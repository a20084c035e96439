// The writer: round trips through the reader, the tables it builds, and
// what readers we did not write make of its output.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/rtf/rtf_qt.h"
#include "tests/platform/rtf/rtf_test_support.h"

namespace {

// Builds documents through Qt cursors, writes them as RTF and checks the result in three ways: by
// searching the raw output, by reading it back with the project's own reader, and by giving it to
// outside programs. FillReport makes the sample page shared by the round trip and the outside
// checks, and Fmt and Para build its formats. The derived fixture RtfJudges saves that page to a
// temporary file before each of its tests, because python3 and unrtf need a path. It inherits the
// suite setup, so the application exists before fonts and documents are used.
class RtfWriter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
};

QTextCharFormat Fmt(double pt, const char *family, bool bold = false, bool italic = false, bool underline = false,
                    QColor fg = QColor(), QColor bg = QColor()) {
    QTextCharFormat f;
    f.setFontPointSize(pt);
    f.setFontFamilies({QString::fromLatin1(family)});
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(italic);
    f.setFontUnderline(underline);
    // An invalid colour leaves the brush unset, which Runs reports as -1. Setting a default colour
    // instead would make it an explicit one and change the expected runs.
    if (fg.isValid()) f.setForeground(fg);
    if (bg.isValid()) f.setBackground(bg);
    return f;
}

// Lengths are in pixels. The report uses values that are whole numbers of twips, such as 48 for
// 720 and 8 for 120, so they can come back exactly equal.
QTextBlockFormat Para(Qt::Alignment a, double li = 0, double ri = 0, double fi = 0, double sb = 0, double sa = 0) {
    QTextBlockFormat f;
    f.setAlignment(a);
    f.setLeftMargin(li);
    f.setRightMargin(ri);
    f.setTextIndent(fi);
    f.setTopMargin(sb);
    f.setBottomMargin(sa);
    return f;
}

// A protocol page: headings, coloured bold verdicts, several fonts and
// sizes, Cyrillic, characters outside the code page, RTF's own special
// characters, indents and alignments, and an empty last paragraph.
void FillReport(QTextDocument &doc) {
    doc.setDefaultFont(QFont("Lucida Console", 9));
    QTextCursor c(&doc);
    // A new document already has one block, so the first paragraph is formatted in place;
    // insertBlock here would leave an empty one above it.
    c.setBlockFormat(Para(Qt::AlignHCenter, 0, 0, 0, 8, 16));
    c.insertText(QString::fromUtf16(u"Протокол проверки"), Fmt(14, "Arial", true));
    c.insertBlock(Para(Qt::AlignLeft, 48, 24, -24));
    c.insertText(QString::fromUtf16(u"Цепь 1-2: R = 0.5 Ом "), Fmt(10, "Courier New"));
    c.insertText(QString::fromUtf16(u"НЕНОРМА"), Fmt(10, "Courier New", true, false, false, QColor(208, 0, 0)));
    // None of these three characters is in Windows-1251, and the emoji takes two UTF-16 units.
    // 10.5 points is 21 half-points, so \fs can still hold the size exactly.
    c.insertText(QString::fromUtf16(u" ∞ 中 😀"), Fmt(10.5, "Courier New", false, true, true, QColor(0, 0, 255)));
    c.insertBlock(Para(Qt::AlignJustify));
    // Braces and the backslash would be taken as RTF syntax if written bare. № and € are outside
    // ASCII but inside the code page, so they go out as \'xx bytes.
    c.insertText(QString::fromUtf16(u"{скобки} \\ и\tтаб\u2028строка\u00A0№ €"),
                 Fmt(9, "Lucida Console", false, false, false, QColor(224, 112, 0), QColor(255, 255, 0)));
    c.insertBlock(Para(Qt::AlignRight));
    c.insertText(QString::fromUtf16(u"Итог: НОРМА"), Fmt(12, "Arial", true, true));
    // With nothing in the last paragraph, a writer or reader that lost a closing paragraph mark
    // would show up as a different block count.
    c.insertBlock(Para(Qt::AlignLeft), Fmt(12, "Arial"));
}

std::vector<QTextBlockFormat> Paras(const QTextDocument &doc) {
    std::vector<QTextBlockFormat> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) out.push_back(b.blockFormat());
    return out;
}

void ExpectSameParas(const QTextDocument &a, const QTextDocument &b) {
    auto pa = Paras(a), pb = Paras(b);
    // The sizes must match before the loop, which indexes both lists by the length of the first.
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
        SCOPED_TRACE("paragraph " + std::to_string(i));
        EXPECT_EQ(pa[i].alignment() & Qt::AlignHorizontal_Mask, pb[i].alignment() & Qt::AlignHorizontal_Mask);
        EXPECT_DOUBLE_EQ(pa[i].leftMargin(), pb[i].leftMargin());
        EXPECT_DOUBLE_EQ(pa[i].rightMargin(), pb[i].rightMargin());
        EXPECT_DOUBLE_EQ(pa[i].textIndent(), pb[i].textIndent());
        EXPECT_DOUBLE_EQ(pa[i].topMargin(), pb[i].topMargin());
        EXPECT_DOUBLE_EQ(pa[i].bottomMargin(), pb[i].bottomMargin());
    }
}

TEST_F(RtfWriter, RoundTripKeepsTextRunsAndParagraphs) {
    QTextDocument doc;
    FillReport(doc);
    const std::string rtf = rtf::WriteDocument(doc);
    std::string why;
    EXPECT_TRUE(WellFormed7Bit(rtf, &why)) << why;
    // rfind with position 0 can match only at the very start, so this tests the prefix without
    // searching the rest.
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1251", 0), 0u);
    // These are the bytes of "Прот", in lower-case hex.
    EXPECT_NE(rtf.find("\\'cf\\'f0\\'ee\\'f2"), std::string::npos) << "Cyrillic as \\'xx";
    EXPECT_NE(rtf.find("\\u20013?"), std::string::npos) << "a character outside the code page";

    QTextDocument back;
    // The writer puts the document's default font into the font table as entry 0. With another
    // default here, the second writing would differ from the first even if the text came back
    // perfectly.
    back.setDefaultFont(doc.defaultFont());  // the control's own font, not the text's
    ASSERT_EQ(rtf::ReadDocument(back, rtf), 0);
    EXPECT_EQ(RawText(back), RawText(doc));
    EXPECT_EQ(Runs(back), Runs(doc));
    ExpectSameParas(back, doc);
    // And again: the second writing is the first.
    EXPECT_EQ(rtf::WriteDocument(back), rtf);
}

TEST_F(RtfWriter, TablesHoldWhatIsUsed) {
    QTextDocument doc;
    doc.setDefaultFont(QFont("Lucida Console", 9));
    QTextCursor c(&doc);
    c.insertText("a", Fmt(10, "Arial", false, false, false, QColor(255, 0, 0)));
    c.insertText("b", Fmt(10, "Arial", false, false, false, QColor(0, 0, 255)));
    c.insertText("c", Fmt(10, "Arial", false, false, false, QColor(255, 0, 0)));
    const std::string rtf = rtf::WriteDocument(doc);
    // Lucida Console is listed although no text uses it, because it is the document's default
    // font. Arial follows once, though three insertions name it.
    EXPECT_NE(rtf.find("{\\fonttbl{\\f0\\fnil\\fcharset204 Lucida Console;}{\\f1\\fnil\\fcharset204 Arial;}}"),
              std::string::npos) << rtf;
    // Colours stand in order of first use, and the red of "c" reuses the entry made for "a". The
    // empty entry in front is index 0, the automatic colour.
    EXPECT_NE(rtf.find("{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"), std::string::npos) << rtf;
}

TEST_F(RtfWriter, EmptyDocumentReadsBackEmpty) {
    QTextDocument doc;
    const std::string rtf = rtf::WriteDocument(doc);
    EXPECT_NE(rtf.find("\\par\r\n}"), std::string::npos) << "closed like the system's empty document";
    QTextDocument back;
    // The old text makes sure that the emptiness below comes from the reading.
    back.setPlainText("x");
    rtf::ReadDocument(back, rtf);
    EXPECT_TRUE(back.isEmpty());
    EXPECT_EQ(back.blockCount(), 1);
}

TEST_F(RtfWriter, RangesKeepTheirParagraphMarks) {
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText("Hello", Fmt(10, "Arial", true));
    c.insertBlock();
    c.insertText("World", Fmt(12, "Arial", false, true));
    // (from, to) in document positions -> the text they hold.
    struct Case { int from, to; const char *text; };
    // "Hello" fills positions 0 to 4, its paragraph mark is at 5 and "World" starts at 6. So (3,
    // 9) holds l, o, the mark, W, o, r.
    const Case cases[] = {
        {1, 4, "ell"},
        {3, 9, "lo\nWor"},
        {0, 6, "Hello\n"},   // the paragraph mark is part of the range
        {5, 5, ""},
        {0, 11, "Hello\nWorld"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        std::string rtf = rtf::WriteRange(doc, k.from, k.to), why;
        EXPECT_TRUE(WellFormed7Bit(rtf, &why)) << why;
        // Read into the middle of other text: the range comes in exactly.
        QTextDocument into;
        QTextCursor ic(&into);
        ic.insertText("[]");
        // Between the brackets, a paragraph break too many or too few shows at once: "ell" must
        // give [ell] on one line, while "Hello\n" must push the closing bracket to the next.
        ic.setPosition(1);
        rtf::Read(ic, rtf);
        EXPECT_EQ(RawText(into), QString("[") + k.text + "]");
        // The cursor ends just after what was read. The texts are ASCII, so bytes equal positions:
        // "lo\nWor" is 6 long and leaves the cursor at 7.
        EXPECT_EQ(ic.position(), 1 + static_cast<int>(std::strlen(k.text)));
    }
    // The formats travel with the range.
    QTextDocument part;
    rtf::ReadDocument(part, rtf::WriteRange(doc, 3, 9));
    // Runs adds a paragraph break to the run before it, so the newline belongs to the bold "lo".
    std::vector<TextRun> want = {{"lo\n", true, false, false, -1, 10, "Arial"}, {"Wor", false, true, false, -1, 12, "Arial"}};
    EXPECT_EQ(Runs(part), want);
}

// Readers we did not write. Each is skipped where the machine lacks it.
class RtfJudges : public RtfWriter {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without its file.
        ASSERT_TRUE(dir_.isValid());
        QTextDocument doc;
        FillReport(doc);
        rtf_ = rtf::WriteDocument(doc);
        path_ = dir_.filePath("report.rtf").toStdString();
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before another program opens it. Binary mode keeps the \r\n pairs as written.
        std::ofstream(path_, std::ios::binary) << rtf_;
    }

    // The shell returns non-zero when the program is missing, so running a harmless command tells
    // whether it is installed.
    static bool Have(const char *probe) { return std::system(probe) == 0; }

    // Reads the output to its end before pclose, since a child with a full pipe would otherwise
    // never finish. The status is the raw one from pclose, where 0 means a clean exit, or -1 if
    // the command could not be started.
    static std::string Capture(const std::string &cmd, int *status) {
        std::string out;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) { *status = -1; return out; }
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        *status = pclose(p);
        return out;
    }

    // The folder and the report in it are deleted with the fixture object, which is made anew for
    // each test.
    QTemporaryDir dir_;
    std::string rtf_, path_;
};

TEST_F(RtfJudges, PythonFindsItWellFormedAndItsBytesWindows1251) {
    if (!Have("python3 -c pass >/dev/null 2>&1")) GTEST_SKIP() << "python3 not installed";
    // Python's own cp1251 codec decodes the \'xx bytes; the Cyrillic of
    // the document, in order, must come out.
    const char *script =
        "import re,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "if any(b>=0x80 for b in d): sys.exit('8-bit byte')\n"
        "if not d.startswith(b'{\\\\rtf1'): sys.exit('no header')\n"
        "depth=0;i=0;end=None\n"
        "while i<len(d):\n"
        "  c=d[i:i+1]\n"
        "  if c==b'\\\\': i+=2; continue\n"
        "  if c==b'{': depth+=1\n"
        "  if c==b'}':\n"
        "    depth-=1\n"
        "    if depth<0: sys.exit('unbalanced')\n"
        "    if depth==0: end=i\n"
        "  i+=1\n"
        "if depth or end!=len(d)-1: sys.exit('groups not closed at the end')\n"
        "t=bytes(int(h,16) for h in re.findall(rb\"\\\\'([0-9a-f]{2})\",d)).decode('cp1251')\n"
        "w=bytes.fromhex(sys.argv[2]).decode('utf-8')\n"
        "if t!=w: sys.exit('decoded %r, wanted %r'%(t,w))\n";
    const std::string cyrillic = cp1251::ToUtf8("ПротоколпроверкиЦепьОмНЕНОРМАскобкиитабстрока№€ИтогНОРМА");
    std::string hex;
    // The unsigned type keeps bytes from 0x80 up from being sign-extended, which would print more
    // than two digits. As hex, the text crosses the command line in plain ASCII, whatever the
    // locale.
    for (unsigned char b : cyrillic) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    std::ofstream(dir_.filePath("judge.py").toStdString()) << script;
    int status = 0;
    // sys.exit with a message writes it to stderr and exits with 1; joining stderr to the output
    // puts that reason into the failure below.
    std::string out = Capture("python3 '" + dir_.filePath("judge.py").toStdString() + "' '" + path_ + "' " + hex + " 2>&1",
                              &status);
    EXPECT_EQ(status, 0) << out;
}

TEST_F(RtfJudges, UnrtfShowsTheTextColoursAndBold) {
    if (!Have("unrtf --version >/dev/null 2>&1")) GTEST_SKIP() << "unrtf not installed";
    int status = 0;
    std::string html = Capture("unrtf --html '" + path_ + "' 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    // Characters as HTML entities: "Протокол", "НЕНОРМА", "∞", "中".
    const char *protocol = "&#1055;&#1088;&#1086;&#1090;&#1086;&#1082;&#1086;&#1083;";
    // The entities carry decimal code points: 1053 is Н, the first letter of the verdict.
    const char *verdict = "&#1053;&#1045;&#1053;&#1054;&#1056;&#1052;&#1040;";
    EXPECT_NE(html.find(protocol), std::string::npos) << html;
    EXPECT_NE(html.find("&#20013;"), std::string::npos);
    EXPECT_NE(html.find("&infin;"), std::string::npos);
    // The verdict is bold and in the error red.
    size_t at = html.find(verdict);
    ASSERT_NE(at, std::string::npos);
    std::string before = html.substr(0, at);
    // The heading before the verdict is bold too, so finding some <b> proves nothing. The last <b>
    // must come after the last </b>, which means bold is still open here.
    size_t bold = before.rfind("<b>"), unbold = before.rfind("</b>");
    EXPECT_NE(bold, std::string::npos);
    EXPECT_TRUE(unbold == std::string::npos || unbold < bold);
    // The nearest colour before the verdict is taken as the one in force. The 15 characters cover
    // color="#d00000" with both quotes, and d0 is 208, the red that FillReport sets.
    size_t color = before.rfind("color=\"");
    ASSERT_NE(color, std::string::npos);
    EXPECT_EQ(before.substr(color, 15), "color=\"#d00000\"");
}

}  // namespace
