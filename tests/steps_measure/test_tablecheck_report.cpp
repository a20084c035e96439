// The table check's report tables against golden files (checked by hand
// once), and the same files read by a Python reader of Windows-1251 text:
// equal line lengths, the '|' columns in place, the verdicts following from
// the rows' norms and values.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_measure/TableCheck.h"
#include "test_paths.h"

namespace {

// Runs small tables through ProcessCheckTable with invented readings and checks the printed text.
// For one case, Report sets the shared ActiveTableReportConfig, fills g_values, points g_lines at
// its own vector and puts Capture in SpyTrace; the engine then calls Measure for readings and its
// table lines land in the vector. The tests compare the joined text with golden files, hand it to
// a Python script, or look for particular lines. The fixture, Capture and Measure share these
// globals, so reports have to be made one at a time.
std::vector<std::string>* g_lines = nullptr;
// Stands in for the trace function while a report is made. Each call becomes one vector entry,
// text beyond 8191 characters is cut, and nothing is kept while g_lines is null.
void Capture(int, const char* format, ...) {
    char text[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The table's own lines; the engine's traces go by.
    if (g_lines && (text[0] == '|' || text[0] == '_')) g_lines->push_back(text);
}

// Values by the first cell; a status by the first cell in mode 3.
std::map<std::string, double> g_values;
// Replaces the real measurement: no relay or meter is used, and the reading depends on name1
// alone.
int32_t Measure(MeasModeIndex mode, double, int, ContactRecord**, int, ContactRecord**, const char* name1,
                const char*, double* value, double* value2, int* two, char* text) {
    // The count comes first because operator[] would insert 0.0 for an unknown name; such names
    // read 0.5 instead.
    const double v = g_values.count(name1) ? g_values[name1] : 0.5;
    *value = v;
    *value2 = 0.0;
    *two = 0;
    std::snprintf(text, 64, "%s", FormatOhms(v));
    // In mode 3 the number stored for the contact doubles as the returned status, so 1.0 comes
    // back as 1; in other modes the measurement itself reports success.
    return mode == 3 ? static_cast<int32_t>(v) : 0;
}

// One report to produce. The configure hook runs after the defaults are restored, so a case states
// just its differences from them.
struct ReportCase {
    const char* name;  // the golden file's name
    const char* header;
    int32_t mode;
    const char* common;  // NULL: none
    const char* table;
    void (*configure)(TableReportConfig&);
};

// With the fixture's values the rows cover both outcomes: 0.05 meets <1 and 2.0 does not, 7.5 has
// no norm, 1000 lies within 1k +-5% (950 to 1050), and 150 exceeds the upper limit of >10 <100.
const char kRows[] =
    ";;Провода;\nX1:1;X1:2;<1;\nX1:3;X1:4;<1;\nX1:5;X1:6;;\n;;Резистор;\nX1:7;X1:8;1k +-5%;\nX1:9;X1:10;>10 <100;\n";

// The other tests pick cases by index (0 and 3 to 6), so add new ones at the end or adjust those
// indexes. Each name needs a golden file of the same name.
const ReportCase kCases[] = {
    {"default", "Проверка пар", 1, nullptr, kRows, [](TableReportConfig&) {}},
    {"swapped", "", 1, nullptr, kRows, [](TableReportConfig& c) { c.swapcheckval = 1; }},
    {"numbered", "Пары", 1, nullptr, kRows, [](TableReportConfig& c) { std::snprintf(c.col_line, 32, "N"); }},
    {"header100", "Проверка сопротивлений проводов жгута между контактами разъемов X1 и X2 после сборки и монтажа изделия", 1,
     nullptr, kRows, [](TableReportConfig&) {}},
    {"header_wide",
     "Проверка сопротивлений проводов жгута между контактами разъемов X1 и X2 после сборки, монтажа и "
     "перекладки изделия в технологическую тару согласно карте контроля номер 12",
     1, nullptr, "X1:1;X1:2;<1;\nX1:3;X1:4;<1;\n", [](TableReportConfig&) {}},
    {"contacts20", "Группа", 1, nullptr,
     "X1:1,X1:2,X1:3,X1:4,X1:5,X1:6,X1:7,X1:8,X1:9,X1:10,X1:11,X1:12,X1:13,X1:14,X1:15,X1:16,X1:17,X1:18,X1:19,"
     "X1:20;X1:21;>1e6;\nX1:22;X1:23;<1;\n",
     [](TableReportConfig&) {}},
    {"strength", "Электрическая прочность", 3, nullptr, "X1:1;X1:2;>1;\nX1:3;X1:4;>1;\n", [](TableReportConfig&) {}},
    {"nonorm", "Без норм", 1, nullptr, "X1:1;X1:2;;\nX1:3;X1:4;;\n", [](TableReportConfig&) {}},
    {"common", "Общая норма", 1, "<1", "X1:1;X1:2;;\nX1:3;X1:4;;\n", [](TableReportConfig&) {}},
};

// Gives each test an open harness with a 40-contact connector X1 and the means to turn a
// ReportCase into text.
class TableReportTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        netlistPath_ = WriteTempFile("tc-report.net", "CONNECTOR X1 0 40\n");
        OpenHarness(netlistPath_, "P1C1 = X1:1-40\n", 40);
        g_values = {{"X1:1", 0.05}, {"X1:3", 2.0}, {"X1:5", 7.5}, {"X1:7", 1000.0}, {"X1:9", 150.0}, {"X1:22", 0.2}};
    }
    void TearDown() override {
        // The report configuration is global, so a case's changes would otherwise reach later
        // tests.
        SetTableCheckDefaults(&ActiveTableReportConfig);
        MeasStepsTest::TearDown();
    }
    // The report of one case, a line each.
    std::string Report(const ReportCase& c) {
        // Defaults are restored before every case, since one test makes many reports and a swapped
        // or numbered column must not carry over.
        SetTableCheckDefaults(&ActiveTableReportConfig);
        c.configure(ActiveTableReportConfig);
        TableCheckRecord r{};
        std::snprintf(r.header, sizeof r.header, "%s", c.header);
        NormCriterion common{};
        if (c.common) {
            EXPECT_EQ(ParseCommonNorm(c.common, &common, true, false), 0);
        }
        g_values = {{"X1:1", 0.05}, {"X1:3", 2.0}, {"X1:5", 7.5}, {"X1:7", 1000.0}, {"X1:9", 150.0}, {"X1:22", 0.2}};
        // Here the values are statuses: X1:1 returns 0 and X1:3 returns 1, which gives the
        // strength table one row of each kind.
        if (c.mode == 3) g_values = {{"X1:1", 0.0}, {"X1:3", 1.0}};
        std::vector<std::string> lines;
        g_lines = &lines;
        // The previous spy is put back straight after the run, and g_lines is cleared because it
        // points at a local vector that dies on return.
        SpyTraceFn saved = SpyTrace;
        SpyTrace = Capture;
        TableErrorPos pos;
        const int32_t total =
            ProcessCheckTable(&r, TBL_MEASURE, c.mode, c.table, 0, Measure, c.common ? &common : nullptr, &pos);
        SpyTrace = saved;
        g_lines = nullptr;
        // A row outside its norm is an expected result here; only a negative total fails the test.
        // EXPECT is used because ASSERT cannot appear in a function that returns a value.
        EXPECT_GE(total, 0) << c.name << " " << U(StatusText);
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }
};

TEST_F(TableReportTest, TablesAreTheGoldenOnesAndReadAsTables) {
    const bool update = std::getenv("QRX_UPDATE_GOLDEN") != nullptr;
    std::vector<std::string> files;
    for (const ReportCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string report = Report(c);
        const std::string golden = Cp1251Path(QRX_GOLDEN_DIR) + "/" + c.name + ".txt";
        // With QRX_UPDATE_GOLDEN set, the file is rewritten before it is read back, so the
        // comparison then passes by construction and the new files need checking by eye.
        if (update) {
            ASSERT_EQ(SysWriteWholeFile(golden.c_str(), report.data(), report.size(), 0), 0);
        }
        std::string expected;
        ASSERT_EQ(SysReadWholeFile(golden.c_str(), &expected, 0), 0) << golden;
        EXPECT_EQ(report, expected) << U(report);
        files.push_back(golden);
    }
    // Checked after the loop, so the golden comparisons still run on a machine without Python.
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
    std::string command = "python3 '" + Cp1251Path(QRX_PYTHON_DIR, "/tablecheck_report.py") + "'";
    for (const std::string& f : files) command += " '" + f + "'";
    EXPECT_EQ(SystemCp1251(command), 0);
}

TEST_F(TableReportTest, TheReaderCatchesAMovedColumnAndAWrongVerdict) {
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
    std::string report = Report(kCases[0]);
    // A verdict turned round and a row one character short: both refused.
    const size_t at = report.find("|   ПРОЙДЕН |");
    ASSERT_NE(at, std::string::npos);
    std::string wrong = report;
    // Both strings are 13 bytes in Windows-1251, one per character, so the line keeps its length
    // and only the verdict contradicts the row's value.
    wrong.replace(at, 13, "|НЕ ПРОЙДЕН |");
    std::string shorter = report;
    // Removes the single character after the first "X1:3", leaving that row one shorter than its
    // neighbours.
    shorter.erase(report.find("X1:3") + 4, 1);
    for (const std::string& bad : {wrong, shorter}) {
        const std::string path = Cp1251Path(QRX_TEST_OUT_DIR) + "/tc-bad-report.txt";
        ASSERT_EQ(SysWriteWholeFile(path.c_str(), bad.data(), bad.size(), 0), 0);
        // A non-zero exit status is the refusal being tested; the reader's output is discarded
        // because complaints are expected.
        EXPECT_NE(std::system(("python3 '" + Utf8Path(QRX_PYTHON_DIR, "/tablecheck_report.py") + "' '" + SysDiskPath(path.c_str()) + "' > /dev/null").c_str()), 0);
        DeleteFile(path.c_str());
    }
}

TEST_F(TableReportTest, LayoutRules) {
    // The header centred on two lines split at a blank near its middle.
    const std::string two = Report(kCases[3]);
    std::vector<std::string> lines;
    // Relies on Report ending every line with a newline. Without the last one, find would give
    // npos, b + 1 would wrap to 0 and the loop would start over.
    for (size_t a = 0, b; a < two.size(); a = b + 1) {
        b = two.find('\n', a);
        lines.push_back(two.substr(a, b - a));
    }
    ASSERT_GE(lines.size(), 4u);
    const size_t T = lines[0].size();
    EXPECT_EQ(lines[1].size(), T);
    EXPECT_EQ(lines[2].size(), T);
    EXPECT_NE(lines[1].find("Проверка сопротивлений"), std::string::npos);
    // rfind with position 0 is a prefix test: the mode line must follow directly after the two
    // header lines.
    EXPECT_EQ(lines[3].rfind("|  Режим измерения: ", 0), 0u);
    // A header wider than the columns widens them until it fits.
    const std::string wide = Report(kCases[4]);
    const size_t firstLine = wide.find('\n');
    // The second line without its newline. firstLine is the offset of the first newline and
    // therefore also the length of the first line, the table's width.
    const std::string header1 = wide.substr(firstLine + 1, wide.find('\n', firstLine + 1) - firstLine - 1);
    EXPECT_EQ(header1.size(), firstLine);
    // Index 0 is the '|' border, so the text may begin at 1 or 2, that is, after one blank at
    // most.
    EXPECT_LE(header1.find_first_not_of("| "), 2u);  // the line fills the table
    // Twenty contacts wrap at commas onto lines with the other columns empty.
    const std::string many = Report(kCases[5]);
    // The column is 30 characters wide. X1:1 to X1:6 with their commas take 6 * 5 = 30 and fill
    // it; X1:17 to X1:20 take 23 and are padded with 7 blanks.
    EXPECT_NE(many.find("\n|X1:1,X1:2,X1:3,X1:4,X1:5,X1:6,|X1:21    |"), std::string::npos) << U(many);
    EXPECT_NE(many.find("\n|X1:17,X1:18,X1:19,X1:20       |         |     |             |           |\n"),
              std::string::npos)
        << U(many);
    // Mode 3 puts the breakdown into the result column.
    const std::string strength = Report(kCases[6]);
    // Both outcomes must appear: the first text for the row with status 0, the second for the row
    // with status 1.
    EXPECT_NE(strength.find("Норма |"), std::string::npos) << U(strength);
    EXPECT_NE(strength.find("ПРОБОЙ |"), std::string::npos) << U(strength);
}

}  // namespace
