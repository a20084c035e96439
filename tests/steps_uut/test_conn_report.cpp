// The connection report (the sample harness against its golden text, the
// free instrument connectors, the З/3 warnings) and the connection
// statements built from tables of point pairs: the range and wrapping
// rules, the rows left out, a workbook written by openpyxl imported
// through the step's editor, and the statements translated back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include "libraries/Libraries.h"
#include "stepTranslateInstrCon.h"
#include "uut_test_util.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

std::string ReportText() {
    const int p = ConnectionReportPanel();
    return p > 0 ? UiTestCtrlValText(p, ICP_TEXTBOX) : std::string();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find('\n', at);
        if (e == std::string::npos) e = text.size();
        lines.push_back(text.substr(at, e - at));
        at = e + 1;
    }
    return lines;
}

class ReportTest : public UutTest {
protected:
    void Translate(const char* text) { ASSERT_GE(Conn(text), 0) << U(err_); }
};

// Checked by hand: samples/harness.con gives the four connectors of
// samples/harness.net their 10, 10, 12 and 8 channels of the main unit,
// which has those 40 channels only, so no instrument connector stays free.
TEST_F(ReportTest, TheSampleHarnessMatchesItsGoldenText) {
    ReleaseInstrumentsCfg();
    ASSERT_EQ(Load(UutSamplePath("instruments.cfg").c_str()), 0);
    char* con = ReadWholeFile(nullptr, UutSamplePath("harness.con").c_str());
    ASSERT_NE(con, nullptr);
    Translate(con);
    MemFree(con);
    ShowConnectionReport();
    const int p = ConnectionReportPanel();
    ASSERT_GT(p, 0);
    EXPECT_EQ(U(ReportText()), U("   Назначено разъемов ОК: 4:\n"
                                 "X1 [10]\nX2 [10]\nX3 [12]\nX4 [8]\n"
                                 "   Использовано разъемов инструментов: 4, всего контактов: 40\n"));
    int visible = 0;
    GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    char title[128] = "";
    GetPanelAttribute(p, ATTR_TITLE, title);
    EXPECT_EQ(U(title), U("Информация о соединениях"));
    std::filesystem::create_directories(Utf8Path(QRX_PNG_DIR).c_str());
    EXPECT_EQ(UiTestSavePanelImage(p, Cp1251Path(QRX_PNG_DIR, "/connection_report.png").c_str()), 0);
    // "Закрыть" hides the window; the next report shows it again, refilled.
    icpClose(p, ICP_COMMANDBUTTON, EVENT_COMMIT, nullptr, 0, 0);
    GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    // Enter and Esc close it as "Закрыть" does, the focus in its text.
    for (int key : {VAL_ENTER_VKEY, VAL_ESC_VKEY}) {
        ShowConnectionReport();
        GetPanelAttribute(p, ATTR_VISIBLE, &visible);
        ASSERT_EQ(visible, 1);
        ASSERT_EQ(UiTestKey(p, ICP_TEXTBOX, key), 0);
        GetPanelAttribute(p, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 0) << key;
    }
}

// One-contact connectors without a count, the command instrument's own
// points counted on their connectors, the free connector listed; a point
// carried by two channels counts once, on the channel it owns.
TEST_F(ReportTest, CountsUsedAndFreeInstrumentConnectors) {
    Translate("X1:1-4 = 1X1:1-4;\nX1:5 = 1X2:3;\nКОРПУС = 1X2:1;\nX1:1 += 2X1:3;\n");
    ShowConnectionReport();
    // Checked by hand: the points КОРПУС, 2X1:1-2, K1 and X1:1-5 (2X1:3 left
    // its own point for X1:1, whose first channel 1X1:1 is the one counted);
    // 1X1 carries four, 1X2 two, 2X1 two, K1 one; only 1X3 is left.
    EXPECT_EQ(U(ReportText()), U("   Назначено разъемов ОК: 4:\n"
                                 "КОРПУС\n2X1 [2]\nK1\nX1 [5]\n"
                                 "   Использовано разъемов инструментов: 4, всего контактов: 9\n"
                                 "   Свободные разъемы инструментов: 1:\n1X3\n"));
}

TEST_F(ReportTest, NothingWithoutConnectors) {
    ReleaseInstrumentsCfg();
    ASSERT_EQ(Load(UutSamplePath("instruments.cfg").c_str()), 0);
    BuildContactTable(1);
    ASSERT_EQ(JackCount, 0);
    const std::string before = ReportText();
    ShowConnectionReport();
    EXPECT_EQ(ReportText(), before);
}

// A connector pair that differs by З/3 is warned once however many of its
// contacts clash; a contact clash every time, also when the connector
// pair was warned already, and again in the next report.
TEST_F(ReportTest, ZeAndDigitThreeClashes) {
    Translate("XЗ:1-3 = 1X1:1-3;\nX3:1-3 = 1X1:4-6;\n"
              "X1:З = 1X1:7;\nX1:3 = 1X1:8;\nX1:1З = 1X1:9;\nX1:13 = 1X1:10;\n"
              "XЗ:З = 1X1:11;\n"
              "ЗZ:1 = 1X1:13;\nX1:4З = 1X1:14;\n");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ShowConnectionReport();
        std::vector<std::string> warnings;
        for (const std::string& l : Lines(ReportText()))
            if (l.rfind("ПРЕДУПРЕЖДЕНИЕ", 0) == 0) warnings.push_back(l);
        std::sort(warnings.begin(), warnings.end());
        std::vector<std::string> expected = {
            "ПРЕДУПРЕЖДЕНИЕ: Разъем X3 есть разный: с буквой З и цифрой 3!",
            "ПРЕДУПРЕЖДЕНИЕ: Контакт X1:3 есть разный: с буквой З и цифрой 3!",
            "ПРЕДУПРЕЖДЕНИЕ: Контакт X1:13 есть разный: с буквой З и цифрой 3!",
            "ПРЕДУПРЕЖДЕНИЕ: Контакт X3:3 есть разный: с буквой З и цифрой 3!",
        };
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(warnings, expected);
        for (int j = 0; j < JackCount; ++j) EXPECT_EQ(JackTable[j].flags & JACK_MARK, 0u) << U(JackTable[j].name);
    }
    // The warnings stand between the usage line and the free connectors.
    const std::vector<std::string> lines = Lines(ReportText());
    const auto used = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.find("Использовано") != std::string::npos; });
    ASSERT_NE(used, lines.end());
    EXPECT_EQ(used[1].rfind("ПРЕДУПРЕЖДЕНИЕ", 0), 0u);
    EXPECT_NE(used[5].find("Свободные"), std::string::npos);
    std::filesystem::create_directories(Utf8Path(QRX_PNG_DIR).c_str());
    EXPECT_EQ(UiTestSavePanelImage(ConnectionReportPanel(), Cp1251Path(QRX_PNG_DIR, "/connection_report_clashes.png").c_str()), 0);
}

// ---- statements from tables -------------------------------------------------------

// A sheet of rows "UUT connector;contact;instrument connector;contact"
// under a header row, read as the connection import reads it.
class TableTest : public UutTest {
protected:
    void SetUp() override {
        UutTest::SetUp();
        static bool registered = false;
        if (!registered) {
            registered = true;
            UiRegisterCtrlCallback("anypanel_CloseHide", anypanel_CloseHide);
            UiRegisterCallbacks_stepTranslateInstrCon();
        }
        panel_ = LoadPanel(0, "stepTranslateInstrCon.uir", TICP);
        ASSERT_GT(panel_, 0);
        settings_ = ImpPairsConns;
        CurrentImportSettings = &settings_;
    }
    void TearDown() override {
        if (panel_ > 0) DiscardPanel(panel_);
        FreeAllImportedSheets();
        CurrentImportSettings = &ImpPairsChains;
        UutTest::TearDown();
    }
    // The statements the rows give, appended to what the box holds.
    std::string Build(const std::vector<std::string>& rows) {
        std::string text = "UUT;конт;инстр;конт\n";
        for (const std::string& r : rows) text += r + "\n";
        ImportedSheet sheet{};
        ParseDelimitedText(&sheet, text.data());
        EXPECT_GT(sheet.rows, 0);
        BuildConnTextFromTable(&sheet, panel_, TICP_TEXTBOX);
        EXPECT_EQ(sheet.row, nullptr);  // released, and may be released again
        EXPECT_EQ(sheet.text, nullptr);
        FreeImportedSheet(&sheet);
        return UiTestCtrlValText(panel_, TICP_TEXTBOX);
    }
    int panel_ = 0;
    ImportSettings settings_{};
};

std::vector<std::string> Pins(const char* conn, std::initializer_list<const char*> contacts, const char* instr,
                             int firstPin) {
    std::vector<std::string> rows;
    int pin = firstPin;
    for (const char* c : contacts) rows.push_back(std::string(conn) + ";" + c + ";" + instr + ";" + std::to_string(pin++));
    return rows;
}

struct TableCase {
    const char* what;
    std::vector<std::string> rows;
    const char* text;
};

TEST_F(TableTest, RangesRowsLeftOutAndStatements) {
    const TableCase cases[] = {
        {"a run", Pins("X1", {"1", "2", "3", "4"}, "1X1", 1), "X1:1-4 = 1X1:1-4;\n"},
        {"a gap", Pins("X1", {"1", "2", "5"}, "1X1", 1), "X1:1-2/5 = 1X1:1-3;\n"},
        {"letters", Pins("X1", {"A", "B", "C"}, "1X1", 1), "X1:A-C = 1X1:1-3;\n"},
        {"Cyrillic letters", Pins("X1", {"А", "Б", "В", "Д"}, "1X1", 1), "X1:А-В/Д = 1X1:1-4;\n"},
        {"numbers after a prefix", Pins("X1", {"A1", "A2", "A3", "B4"}, "1X1", 1), "X1:A1-3/B4 = 1X1:1-4;\n"},
        {"letters after a run", Pins("X1", {"1", "2", "A", "B"}, "1X1", 1), "X1:1-2/A-B = 1X1:1-4;\n"},
        {"downwards", Pins("X1", {"3", "2", "1"}, "1X1", 1), "X1:3/2/1 = 1X1:1-3;\n"},
        // Written by the letter of the rule, "A5" followed by "6" would read
        // back as the range A5-6, naming A6 for 6.
        {"a number after a prefixed one", Pins("X1", {"1", "A5", "6", "7"}, "1X1", 1), "X1:1/A5/6-7 = 1X1:1-4;\n"},
        {"a reserved contact inside a run",
         {"X1;1;1X1;1", "X1;reserved;1X1;2", "X1;2;1X1;3", "X1;RESERV;1X1;4", "X1;reserve;1X1;5", "X1;-;1X1;6",
          "X1;3;1X1;7"},
         "X1:1-3 = 1X1:1/3/7;\n"},
        {"rows left out name other connectors",
         {"X1;1;1X1;1", "X9;5;K9;Экран", "X8;5;K8;NC", "X7;5;K7;A", "X6;5;K6;", "X1;2;1X1;2"},
         "X1:1-2 = 1X1:1-2;\n"},
        {"the instrument connector alone changes", {"X1;1;1X1;1", "X1;2;1X2;1", "X1;3;1X2;2"},
         "X1:1 = 1X1:1;\nX1:2-3 = 1X2:1-2;\n"},
        {"the UUT connector changes", {"X1;1;1X1;1", "X2;1;1X1;2"}, "X1:1 = 1X1:1;\nX2:1 = 1X1:2;\n"},
        {"a short left side", Pins("X1", {"1", "3", "5", "7", "9", "11", "13", "15", "17", "19"}, "1X1", 1),
         "X1:1/3/5/7/9/11/13/15/17/19 = 1X1:1-10;\n"},
        {"a left side of 30 columns",
         Pins("X1", {"1", "3", "5", "7", "9", "11", "13", "15", "17", "19", "21"}, "1X1", 1),
         "X1:1/3/5/7/9/11/13/15/17/19/21\n = 1X1:1-11;\n"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        ResetTextBox(panel_, TICP_TEXTBOX, "");
        EXPECT_EQ(U(Build(c.rows)), U(c.text));
    }
}

std::vector<std::string> OddRun(const char* conn, int last, const char* instr) {
    std::vector<std::string> rows;
    for (int n = 1, pin = 1; n <= last; n += 2, ++pin)
        rows.push_back(std::string(conn) + ";" + std::to_string(n) + ";" + instr + ";" + std::to_string(pin));
    return rows;
}

// Long lists break after the first '/' at or beyond column 75, indented to
// the column after the first ':' (6 at least); the right side wraps alike.
TEST_F(TableTest, LongStatementsAreWrapped) {
    EXPECT_EQ(U(Build(OddRun("X1", 59, "1X1"))),
              U("X1:1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31/33/35/37/39/41/43/45/47/49/51/\n"
                "      53/55/57/59\n = 1X1:1-30;\n"));
    ResetTextBox(panel_, TICP_TEXTBOX, "");
    EXPECT_EQ(U(Build(OddRun("XS12345", 59, "1X1"))),
              U("XS12345:1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31/33/35/37/39/41/43/45/47/49/\n"
                "        51/53/55/57/59\n = 1X1:1-30;\n"));
    // After a broken left side the right one starts at column 3 and is
    // indented to its own ':'.
    ResetTextBox(panel_, TICP_TEXTBOX, "");
    std::vector<std::string> odd;
    for (int n = 1; n <= 59; n += 2) odd.push_back("X1;" + std::to_string(n) + ";1X1;" + std::to_string(n));
    EXPECT_EQ(U(Build(odd)),
              U("X1:1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31/33/35/37/39/41/43/45/47/49/51/\n"
                "      53/55/57/59\n"
                " = 1X1:1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31/33/35/37/39/41/43/45/47/49/\n"
                "       51/53/55/57/59;\n"));
    // After a short left side the right one is indented by 6.
    ResetTextBox(panel_, TICP_TEXTBOX, "");
    std::vector<std::string> rows;
    for (int n = 1; n <= 26; ++n) rows.push_back("X2;" + std::to_string(n) + ";1X1;" + std::to_string(2 * n - 1));
    EXPECT_EQ(U(Build(rows)), U("X2:1-26 = 1X1:1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31/33/35/37/39/41/43/45/\n"
                                "      47/49/51;\n"));
}

TEST_F(TableTest, AStatementFollowsTheTextAndNothingComesOfNoPairs) {
    ResetTextBox(panel_, TICP_TEXTBOX, "X9:1 = 1X3:8;");
    EXPECT_EQ(U(Build({"X1;1;1X1;1"})), U("X9:1 = 1X3:8;\nX1:1 = 1X1:1;\n"));
    // Only rows left out, and a sheet without the settings' columns.
    ResetTextBox(panel_, TICP_TEXTBOX, "keep\n");
    EXPECT_EQ(Build({"X1;reserved;1X1;1", "X1;2;1X1;nc"}), "keep\n");
    settings_.jnum2 = 9;
    EXPECT_EQ(Build({"X1;1;1X1;1"}), "keep\n");
    // The statement writer alone: nothing without both sides.
    std::string left = "X5:1", right;
    AppendConnStatement(panel_, TICP_TEXTBOX, left, right);
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "keep\n");
    right = "1X1:9";
    AppendConnStatement(panel_, TICP_TEXTBOX, left, right);
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "keep\nX5:1 = 1X1:9;\n");
    EXPECT_TRUE(left.empty() && right.empty());
}

TEST(TrailingNumber, DigitsAtTheEnd) {
    struct {
        const char* name;
        int number, position;
    } cases[] = {{"12", 12, 0}, {"A5", 5, 1}, {"15А1", 1, 3}, {"X01", 1, 1}, {"A", -1, 1}, {"", -1, 0},
                 {"0", -1, 0},   {"A00", -1, 1}, {"1A", -1, 2}, {"99999999999999999999", -1, 0}};
    for (const auto& c : cases) {
        int position = -7;
        EXPECT_EQ(TrailingNumber(c.name, &position), c.number) << c.name;
        EXPECT_EQ(position, c.position) << c.name;
    }
}

// ---- a workbook through the step's editor ---------------------------------------------

// The 40 rows, written by openpyxl with numbers as numbers: runs, a gap on
// the instrument side, reserved contacts, shields, nc, a letter pin on a
// station of numeric pins, letters and connector changes on both sides.
const char kWorkbook[] = R"PY(
import sys, openpyxl
rows = [('Разъем', 'Конт', 'Прибор', 'Канал')]
rows += [('X1', n, '1X1', n) for n in range(1, 9)]
rows += [('X1', 'reserved', '1X1', 9)]
rows += [(None, n, '1X1', n + 1) for n in range(9, 13)]
rows += [('X1', 13, '1X1', 'Экран'), ('X1', 14, '1X1', 'nc')]
rows += [('X2', c, '1X2', i) for i, c in enumerate('ABCD', 1)]
rows += [('X2', '-', '1X2', 5), ('X2', 'E', '1X2', 5)]
rows += [('X2', c, '1X3', i) for i, c in enumerate('FGH', 1)]
rows += [('X3', n, '1X1', p) for n, p in zip((1, 2, 5, 6, 7, 10), range(20, 26))]
rows += [('X3', 'reserve', '1X1', 26), ('X3', 'RESERV', '1X1', 27), ('X3', 11, '1X1', 'A')]
rows += [('X4', n, '1X3', n + 3) for n in range(1, 6)]
rows += [('X4', n, '1X2', n) for n in (6, 7)]
assert len(rows) == 41
wb = openpyxl.Workbook()
ws = wb.active
for r, row in enumerate(rows, 1):
    for c, v in enumerate(row, 1):
        if v is not None:
            ws.cell(r, c, v)
wb.save(sys.argv[1])
)PY";

const char kWorkbookText[] =
    "X1:1-12 = 1X1:1-8/10-13;\n"
    "X2:A-E = 1X2:1-5;\n"
    "X2:F-H = 1X3:1-3;\n"
    "X3:1-2/5-7/10 = 1X1:20-25;\n"
    "X4:1-5 = 1X3:4-8;\n"
    "X4:6-7 = 1X2:6-7;\n";

// Each accepted row: UUT point and channel.
const std::map<std::string, std::string>& AcceptedRows() {
    static const std::map<std::string, std::string> rows = [] {
        std::map<std::string, std::string> m;
        for (int n = 1; n <= 8; ++n) m["X1:" + std::to_string(n)] = "1X1:" + std::to_string(n);
        for (int n = 9; n <= 12; ++n) m["X1:" + std::to_string(n)] = "1X1:" + std::to_string(n + 1);
        const char* letters[] = {"A", "B", "C", "D", "E"};
        for (int i = 0; i < 5; ++i) m[std::string("X2:") + letters[i]] = "1X2:" + std::to_string(i + 1);
        m["X2:F"] = "1X3:1";
        m["X2:G"] = "1X3:2";
        m["X2:H"] = "1X3:3";
        const int x3[] = {1, 2, 5, 6, 7, 10};
        for (int i = 0; i < 6; ++i) m["X3:" + std::to_string(x3[i])] = "1X1:" + std::to_string(20 + i);
        for (int n = 1; n <= 5; ++n) m["X4:" + std::to_string(n)] = "1X3:" + std::to_string(n + 3);
        m["X4:6"] = "1X2:6";
        m["X4:7"] = "1X2:7";
        return m;
    }();
    return rows;
}

int WritePython(const std::string& script, const std::string& arg) {
    const std::string file = TestScratchDir() + "/conn_table.py";
    {
        std::ofstream f(file);
        f << "# -*- coding: cp1251 -*-\n" << script;
    }
    const int rc = std::system(("/usr/bin/python3 '" + file + "' '" + arg + "'").c_str());
    std::remove(file.c_str());
    return rc;
}

class WorkbookTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        book_ = TestScratchDir() + "/conn_table.xlsx";
        csv_ = TestScratchDir() + "/conn_table.csv";
        ASSERT_EQ(WritePython(kWorkbook, book_), 0);
        std::ofstream(csv_) << "a;b;c;d\nX7;1;1X3;8\n";
        ImpPairsConns = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
    }
    void TearDown() override {
        std::remove(book_.c_str());
        std::remove(csv_.c_str());
        TableTest::TearDown();
    }
    // The IMPORT ring's item with the popups answered; the import dialog,
    // when it opens, imports its first sheet.
    void Import(int item) {
        UiTestWhen([] { return ImportDialogPanel() > 0; },
                   [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
        SetCtrlVal(panel_, TICP_IMPORT, item);
        ticp_Import(panel_, TICP_IMPORT, EVENT_COMMIT, nullptr, 0, 0);
        int value = -1;
        GetCtrlVal(panel_, TICP_IMPORT, &value);
        EXPECT_EQ(value, 0);
    }
    std::string book_, csv_;
};

TEST_F(WorkbookTest, FortyRowsBecomeStatementsThatTranslateBackToTheRows) {
    popups_.Answer(VAL_EXISTING_FILE_SELECTED, SysProgramPath(std::filesystem::absolute(book_).string()));
    Import(2);
    const std::string text = UiTestCtrlValText(panel_, TICP_TEXTBOX);
    ASSERT_EQ(U(text), U(kWorkbookText));
    ASSERT_EQ(popups_.Shown().size(), 1u);  // the file only: the box was empty

    // Translated back: every accepted row puts its contact on its channel
    // and nothing else is named on the switching system.
    ASSERT_EQ(Conn(text), static_cast<int>(AcceptedRows().size())) << U(err_);
    int named = 0;
    for (int c = 0; c < instr6483->chanCount; ++c) {
        const ChannelRecord& ch = instr6483->chans[c];
        if (!ch.uutName[0]) continue;
        ++named;
        const auto it = AcceptedRows().find(ch.uutName);
        ASSERT_NE(it, AcceptedRows().end()) << U(ch.uutName);
        EXPECT_EQ(U(ch.cfgName), U(it->second)) << U(ch.uutName);
        const ContactRecord& k = ContactTable[ch.contactIndex];
        EXPECT_EQ(U(k.name), U(ch.uutName));
        EXPECT_EQ(k.instr[1], nullptr);  // one channel per point
    }
    EXPECT_EQ(named, static_cast<int>(AcceptedRows().size()));
}

TEST_F(WorkbookTest, TheQuestionBeforeATextReplacesAddsOrCancels) {
    const std::string csv = SysProgramPath(std::filesystem::absolute(csv_).string());
    // A box of one character asks nothing and keeps it.
    ResetTextBox(panel_, TICP_TEXTBOX, "x");
    popups_.Answer(VAL_EXISTING_FILE_SELECTED, csv);
    Import(2);
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "x\nX7:1 = 1X3:8;\n");
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_FALSE(popups_.Shown()[0].typeList.empty());  // the file popup only
    ResetTextBox(panel_, TICP_TEXTBOX, "X9:1 = 1X3:7;");
    // "Отмена": no file is asked for, the text stays.
    popups_.Answer(3);
    Import(2);
    ASSERT_EQ(popups_.Shown().size(), 2u);
    EXPECT_EQ(U(popups_.Shown()[1].title), U("QRX-6483"));
    EXPECT_EQ(popups_.Shown()[1].buttons, (std::vector<std::string>{"Заменить", "Добавить", "Отмена"}));
    EXPECT_EQ(U(popups_.Shown()[1].text),
              U("Уже есть описание соединений.\nВыберите действие с вновь импортируемыми соединениями:\n"));
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "X9:1 = 1X3:7;");
    // "Добавить" keeps the text, "Заменить" empties it first.
    popups_.Answer(2).Answer(VAL_EXISTING_FILE_SELECTED, csv);
    Import(2);
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "X9:1 = 1X3:7;\nX7:1 = 1X3:8;\n");
    // "Заменить" and then no file chosen keeps the text.
    popups_.Answer(1).Answer(VAL_NO_FILE_SELECTED);
    Import(2);
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "X9:1 = 1X3:7;\nX7:1 = 1X3:8;\n");
    popups_.Answer(1).Answer(VAL_EXISTING_FILE_SELECTED, csv);
    Import(2);
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "X7:1 = 1X3:8;\n");
    // The clipboard item reads the clipboard; a table too narrow for the
    // settings' columns is dropped without a word.
    ASSERT_EQ(ClipboardPutText("a\tb\tc\td\nX6\t2\t1X3\t6\n"), 0);
    popups_.Answer(2);
    Import(3);
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "X7:1 = 1X3:8;\nX6:2 = 1X3:6;\n");
    ASSERT_EQ(ClipboardPutText("a\tb\nX6\t2\n"), 0);
    const size_t shown = popups_.Shown().size();
    popups_.Answer(2);
    Import(3);
    EXPECT_EQ(UiTestCtrlValText(panel_, TICP_TEXTBOX), "X7:1 = 1X3:8;\nX6:2 = 1X3:6;\n");
    EXPECT_EQ(popups_.Shown().size(), shown + 1);  // the question, no message
}

}  // namespace
