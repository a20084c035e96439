// Table checks run through the run loop on the simulated station: the
// sample program on the faulty harness and on its twin, faults put on the
// harness while running (each fails exactly its rows), the switching they
// cost, a closed unit, stops and errors with the voltage off, chains made
// from the table and measured by a following continuity test.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "shell/Main.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_measure/TableCheck.h"
#include "MeasPlot.h"
#include "test_paths.h"

namespace {

// Index Hot() hands to Counter(). The tests that read it expect zero, so one counted switch fails
// them.
constexpr int kHotSwitches = 12;
// Contacts the harness offers: X1 and X2 have 1 to 10, X3 has 1 to 12, X4 has 1 to 8. Rows that
// are meant to be measured must stay inside these ranges; X9:9 lies outside and serves as a row
// error further down.
const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

// The table travels as the text of an XML element, and its limits, such as <1 or >100k, hold
// characters that XML reads as markup. Going character by character over the input, it never
// escapes its own output a second time.
std::string XmlEscape(const std::string& t) {
    std::string out;
    for (char c : t) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Splits at line feeds and drops one carriage return before each, so both line-end styles compare
// alike. Empty lines inside the text are kept, while a final line feed adds no empty line:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        // When the last line has no line feed, end equals the text size, so this steps past the
        // size and the loop ends.
        at = end + 1;
    }
    return out;
}

// The result column of every line of the report tables.
std::vector<std::string> Verdicts(const std::string& protocol) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(protocol)) {
        // A table line must begin and end with a bar. The length check comes first because l[0]
        // needs a character and the search below subtracts 2 from the size.
        if (l.size() < 2 || l[0] != '|' || l.back() != '|') continue;
        if (l.find_first_not_of("|_") == std::string::npos) continue;  // a rule
        // Starts one before the closing bar to find the bar that opens the last cell. For "|a| ok
        // |", of size 8, the search from index 6 stops at 2, and the cell is the 4 characters " ok
        // ".
        const size_t bar = l.rfind('|', l.size() - 2);
        if (bar == std::string::npos) continue;
        std::string cell = l.substr(bar + 1, l.size() - bar - 2);
        // For a cell of blanks find_first_not_of gives npos, so erase empties it, and it still
        // goes into the result as an empty string.
        cell.erase(0, cell.find_first_not_of(' '));
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        // The heading row of a table passes the same filters, so its last cell is in the result
        // too; callers compare it or skip it.
        out.push_back(cell);
    }
    return out;
}
// The data rows of the report tables that name the verdict.
int CountRows(const std::string& protocol, const std::string& word) {
    // Compares whole cells, since "НЕ ПРОЙДЕН" contains "ПРОЙДЕН" and a substring search would
    // count failed rows as passed.
    const std::vector<std::string> v = Verdicts(protocol);
    return static_cast<int>(std::count(v.begin(), v.end(), word));
}

// Fixture for table checks: Open() prepares the station, Table() adds a check step, and the test
// then runs the program and reads its protocol. Tests with several cases rebuild the station by
// calling StepsTest::TearDown and SetUp by name, which bypasses the override below; HwType and the
// environment variable are therefore put back here once, at the end of the test.
class TableRunTest : public MeasStepsTest {
protected:
    void TearDown() override {
        HwType = savedHwType_;
        // The environment belongs to the whole process, so a limit left set would weaken the
        // source in later tests.
        unsetenv("VQ6483_HV_SOURCE_MAX");
        MeasStepsTest::TearDown();
    }
    // Taken when the fixture object is built, before Open() changes the global; GoogleTest builds
    // a new object for each test.
    int32_t savedHwType_ = HwType;
    // Call this before Table(), Add() or SimFault(): it opens the harness the faults act on and
    // adds the unit step ahead of the steps the test adds.
    void Open(const char* netlist) {
        OpenHarness(netlist, kSampleChannels, 40);
        HwType = 4;  // a meter that measures PN junctions at its own current
        AddUutStep();
    }
    // Builds a params element and passes it to the step type's own load, so the settings are
    // parsed by the step and not set field by field. The params string goes in as it stands and
    // must be well-formed attributes; the table text is escaped.
    StepRecord* Table(const std::string& params, const std::string& table) {
        StepRecord* s = Add("tablecheck");
        EXPECT_NE(s, nullptr);
        // EXPECT_NE records the failure but does not leave the function, so the null step has to
        // be stopped here, before load gets it.
        if (!s) return nullptr;
        std::string xml = "<params " + params + ">" + XmlEscape(table) + "</params>";
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        EXPECT_NE(doc, 0);
        Type("tablecheck")->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    int64_t Hot() { return Counter(kHotSwitches); }
    std::string RunSampleCopy();
};

const char kRTable[] =
    ";;Провода;\nX1:1;X2:1;<1;\nX1:2;X2:2;<1;\nX1:5;X2:5;<1;\nX3:9;X3:10;<1;\n"
    ";;Замыкания;\nX1:9;X1:10;>100k;\n";

// The sample program with its description files, copied into a folder of
// the build, run there (its protocol beside it); the protocol's text.
std::string TableRunTest::RunSampleCopy() {
    const std::string folder = Cp1251Path(QRX_TEST_OUT_DIR) + "/tc-sample";
    MakeDir(folder.c_str());
    for (const char* name : {"tablecheck.qrx", "harness.con", "harness.cha"}) {
        std::string bytes;
        EXPECT_EQ(SysReadWholeFile((Cp1251Path(QRX_SAMPLES_DIR) + "/" + name).c_str(), &bytes, 0), 0) << name;
        EXPECT_EQ(SysWriteWholeFile((folder + "/" + name).c_str(), bytes.data(), bytes.size(), 0), 0);
    }
    const std::string program = folder + "/tablecheck.qrx";
    // The loader and the run work with the global Program, so path and folder must point at the
    // copy before loading. The folder is stored with a closing slash, which the local string
    // lacks.
    std::snprintf(Program.path, sizeof Program.path, "%s", program.c_str());
    std::snprintf(Program.folder, sizeof Program.folder, "%s/", folder.c_str());
    EXPECT_EQ(LoadTestProgram(Program.path, 1), 0);
    EXPECT_GE(Program.stepCount, 6);
    const std::string text = RunProgramProtocol();
    // Removes the copied inputs once the run is over, then empties the global path and folder so
    // that later tests do not refer to deleted files.
    for (const char* name : {"tablecheck.qrx", "harness.con", "harness.cha"}) DeleteFile((folder + "/" + name).c_str());
    Program.path[0] = Program.folder[0] = '\0';
    return text;
}

TEST_F(TableRunTest, TheSampleProgramFailsItsFaultsAndItsTwinPasses) {
    for (const std::string& net : {Cp1251Path(QRX_SAMPLES_DIR, "/harness.net"), Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net")}) {
        SCOPED_TRACE(net);
        // Tells the two nets apart by file name; the expected counts follow from it. Both runs
        // must give nine verdicts: 3 failed and 6 passed on the faulty harness, 0 and 9 on its
        // twin.
        const bool faulty = net.find("good") == std::string::npos;
        OpenHarness(net.c_str(), kSampleChannels, 40);
        const std::string protocol = RunSampleCopy();
        // Raised resistance, open loop-back and short: three rows, nothing else.
        EXPECT_EQ(CountRows(protocol, "НЕ НОРМА"), faulty ? 3 : 0) << U(protocol);
        EXPECT_EQ(CountRows(protocol, "НОРМА"), faulty ? 6 : 9) << U(protocol);
        if (faulty) {
            EXPECT_NE(protocol.find("  По данной таблице общее количество"), std::string::npos);
        } else {
            EXPECT_NE(protocol.find("  Проверка по данной таблице завершена без ошибок."), std::string::npos);
        }
        EXPECT_NE(protocol.find("|  Режим измерения: " + std::string(MeasModeTable[1].longDescr)), std::string::npos);
        EXPECT_NE(protocol.find("Режим измерения таблицы проверок: " + std::string(MeasModeTable[8].longDescr)),
                  std::string::npos);
        EXPECT_EQ(Hot(), 0);
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
        NewTestProgram();
        // Both nets run inside one test body, so the station is torn down and set up by hand. The
        // program is replaced with a new one first, while the station still stands.
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

// Runs one table per case and compares the numbers of the failed rows, so a fault that fails a
// wrong or an extra row is caught as well as one that goes unnoticed.
TEST_F(TableRunTest, EachHarnessFaultFailsExactlyItsRows) {
    struct Case {
        const char* fault;  // nullptr: the sound harness
        const char* mode;
        const char* table;
        std::vector<int> failing;  // row numbers
    };
    // The faults below aim at rows by number: the cut at X1:2 hits row 2, the raised resistance
    // row 3, and the short of X1:9 to X1:10 row 4, where more than 100k is demanded.
    const char* rTable = "X1:1;X2:1;<1;\nX1:2;X2:2;<1;\nX1:3;X2:3;<1;\nX1:9;X1:10;>100k;\nX3:5;X3:6;1k +-5%;\n";
    // The band is 80n to 120n and the sound harness passes it. A further 100n in parallel brings
    // the pair to at least 180n, so the added capacitor must fail the row.
    const char* cTable = "X4:7;X4:8;100n +-20%;\n";
    const char* dTable = "X4:5;X4:6;>0.4 <0.9;\n";
    const Case cases[] = {
        {nullptr, "R", rTable, {}},
        {"CUT X1:2 X2:2", "R", rTable, {2}},
        {"RAISED 2:1 5", "R", rTable, {3}},
        {"SHORT X1:9 X1:10 0.3", "R", rTable, {4}},
        {nullptr, "C", cTable, {}},
        {"CAP X4:7 X4:8 100n", "C", cTable, {1}},
        {nullptr, "PNP", dTable, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + (c.fault ? c.fault : "-"));
        Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
        if (c.fault) {
            ASSERT_EQ(SimFault(Session(), c.fault), 0) << c.fault;
        }
        Table(std::string("mode=\"") + c.mode + "\"", c.table);
        const std::string protocol = RunWithProtocol();
        std::vector<int> failing;
        int row = 0;
        // Both verdicts advance the row number, which starts at 1; other cells, such as the
        // heading, do not. Passed, failed, passed gives {2}.
        for (const std::string& v : Verdicts(protocol)) {
            if (v == "ПРОЙДЕН") ++row;
            else if (v == "НЕ ПРОЙДЕН") failing.push_back(++row);
        }
        EXPECT_EQ(failing, c.failing) << U(protocol);
        // The run's own error count must agree with the rows in the protocol.
        EXPECT_EQ(CheckErrorCount, static_cast<int32_t>(c.failing.size()));
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

TEST_F(TableRunTest, AReversedDiodeFails) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    // Reversal is made of two faults: the sound path is cut, then a diode is put in with its
    // contacts swapped. Its 0.65 would lie between the limits 0.4 and 0.9, so the direction alone
    // fails the row.
    ASSERT_EQ(SimFault(Session(), "CUT X4:5 X4:6"), 0);
    ASSERT_EQ(SimFault(Session(), "DIODE X4:6 X4:5 0.65 1"), 0);
    Table("mode=\"PNP\"", "X4:5;X4:6;>0.4 <0.9;\n");
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(CountRows(protocol, "НЕ ПРОЙДЕН"), 1) << U(protocol);
}

TEST_F(TableRunTest, EveryRowConnectsOnceAndTheEndDisconnects) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    Rec("счетчики");
    Table("mode=\"R\"", "X1:1;X2:1;<1;\nX1:2;X2:2;<1;\n;;заголовок;\nX1:3;X2:3;<1;\n");
    Rec("итог");
    RunWithProtocol();
    // One connection for each of the three contact rows and one more for the disconnect at the
    // end. The heading row between them must not add any.
    EXPECT_EQ(stepConnects_, 3 + 1);
}

TEST_F(TableRunTest, AClosedUnitEndsTheRunBeforeAnyCheckRow) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    Table("mode=\"R\"", ";;заголовок;\nX1:1;X2:1;<1;\nX1:2;X2:2;<1;\n");
    // The capture copies the old hook before the assignment replaces it, so prev is the earlier
    // action and not this lambda calling itself. Clearing the session after prev lets the steps up
    // to this record run on an open unit.
    RecAction = [this, prev = RecAction](const std::string& name) {
        int rc = prev(name);
        if (name == "описание ОК") instr6483->session = 0;  // closed as a lost unit leaves it
        return rc;
    };
    // Read before the run, because the hook zeroes it, and put back afterwards so that teardown
    // finds the unit's session again.
    const uint32_t session = Session();
    const std::string protocol = RunWithProtocol();
    instr6483->session = session;
    EXPECT_EQ(CountRows(protocol, "ПРОЙДЕН"), 0) << U(protocol);
    // Not even the table's heading may appear: the session has to be checked before the first line
    // of the table is written.
    EXPECT_EQ(protocol.find("заголовок"), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\nНет сеанса связи с коммутатором MAIN: измерение невозможно!"),
              std::string::npos)
        << U(protocol);
    EXPECT_LT(LastStepResult, 0);
}

TEST_F(TableRunTest, WithoutTheUnitADryRunShowsTheModelValue) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    // Empty limits, so the row shows a value without judging it.
    Table("mode=\"R\"", "X1:1;X2:1;;\n");
    RecAction = [this, prev = RecAction](const std::string& name) {
        int rc = prev(name);
        if (name == "описание ОК") instr6483->session = 0;
        return rc;
    };
    const uint32_t session = Session();
    SetMainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL, 1);
    Run();
    instr6483->session = session;
    std::string lines;
    for (const std::string& l : TraceLines) lines += l + "\n";
    // The expected text comes from FormatOhms, so the test does not fix the number of digits; the
    // closing bar ties the match to the end of a table cell.
    EXPECT_NE(lines.find(std::string(FormatOhms(1.23456456456456)) + " |"), std::string::npos) << U(lines);
}

// The operator's stop, as it arrives while the first row is written.
SpyTraceFn g_forward = nullptr;
// Stands in for the trace function: it formats the line, passes it on so the protocol stays
// complete, and raises the stop flag while the run is still inside the row's output.
void StopAfterFirstRow(int level, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes on through "%s", so a percent sign in it, as in a tolerance, is not
    // read as a format again.
    if (g_forward) g_forward(level, "%s", text);
    // The leading space also lets "НЕ ПРОЙДЕН |" match, so a failed row would stop the run too;
    // the rows used here pass.
    if (text[0] == '|' && std::strstr(text, " ПРОЙДЕН |")) StopRequested = 1;
}

TEST_F(TableRunTest, AStopMidTableEndsBeforeTheNextRowAndSaysSo) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    Table("mode=\"R\"", "X1:1;X2:1;<1;\nX1:2;X2:2;<1;\nX1:3;X2:3;<1;\n");
    Rec("после");
    // The old function is saved before it is replaced, as the replacement forwards to it, and
    // restored right after the run because the pointer is global.
    g_forward = SpyTrace;
    SpyTrace = StopAfterFirstRow;
    const std::string protocol = RunWithProtocol();
    SpyTrace = g_forward;
    EXPECT_EQ(CountRows(protocol, "ПРОЙДЕН"), 1) << U(protocol);
    EXPECT_EQ(protocol.find("  Проверка по данной таблице завершена без ошибок."), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("  Проверка по данной таблице прервана."), std::string::npos) << U(protocol);
    EXPECT_EQ(std::count(RecCalls.begin(), RecCalls.end(), "после"), 0);
    EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
}

TEST_F(TableRunTest, HighVoltageIsOffAtEveryEnd) {
    struct Case {
        const char* params;
        const char* table;
        const char* fault;
    };
    // Three ways for the step to end: all rows pass, a row fails with onerror 1 (1M of leakage
    // against a limit above 100 MOhm), and a row names X9:9, which the harness does not have. The
    // last is an error and not a verdict, so no failed row is expected for it.
    const Case cases[] = {
        {"mode=\"RIZ\" onerror=\"0\"", "X1:1;X1:2;>1МОм;\nX2:9;X2:10;>100МОм;\n", nullptr},
        {"mode=\"RIZ\" onerror=\"1\"", "X2:9;X2:10;>100МОм;\nX1:1;X1:2;>1МОм;\n", "LEAK X2:9 X2:10 1M"},
        {"mode=\"RIZ\" onerror=\"0\"", "X1:1;X1:2;>1МОм;\nX1:1;X9:9;>1МОм;\n", nullptr},  // a row error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
        if (c.fault) {
            ASSERT_EQ(SimFault(Session(), c.fault), 0);
        }
        Add("setupriz");
        Table(c.params, c.table);
        const std::string protocol = RunWithProtocol();
        // Shows that a table was written, so the zero counts below do not come from a run that did
        // nothing.
        EXPECT_NE(protocol.find("|"), std::string::npos) << U(protocol);
        EXPECT_EQ(CountRows(protocol, "НЕ ПРОЙДЕН"), c.fault ? 1 : 0) << U(protocol);
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
        EXPECT_EQ(Hot(), 0);
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

TEST_F(TableRunTest, ChainsFromTheTableAreThoseOfTheChainListAndAreMeasured) {
    // With runmode 1 the table only makes chains and no verdict rows may appear; with runmode 2
    // its rows are measured as well.
    for (int runmode : {1, 2}) {
        for (int add : {0, 1}) {
            SCOPED_TRACE(std::to_string(runmode) + "/" + std::to_string(add));
            Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str());
            // The four passes share one fixture object, so pairs described in the previous pass
            // would otherwise still be in these lists.
            pairs_.clear();
            chains_.clear();
            AddPair("X3:1", "X4:3");  // a pair described before: kept only when adding
            // Duplicates and reversed pairs give one pair each.
            Table("mode=\"R\" runmode=\"" + std::to_string(runmode) + "\" addchains=\"" + std::to_string(add) + "\"",
                  "X1:1;X2:1;<1;\nX2:1;X1:1;<1;\nX1:4;X2:4;<1;\nX2:4;X3:4;<1;\nX1:4;X2:4;<1;\nX1:5;X2:5;<1;\n");
            Add("testr");
            const std::string protocol = RunWithProtocol();
            // Three chains from the table, the described one kept only when adding.
            EXPECT_EQ(d6483->chainCount, add ? 4 : 3);
            // The six rows hold four different pairs: X1:1-X2:1, X1:4-X2:4, X2:4-X3:4 and
            // X1:5-X2:5. The two that share X2:4 join into one chain, hence three chains; the
            // described pair adds one to each number.
            EXPECT_EQ(d6483->pairCount, add ? 5 : 4);
            std::vector<std::string> first;
            // Collects the contacts of every three-contact chain, so a second such chain would
            // lengthen the list and fail the comparison, as would another order.
            for (const ChainRecord* c = d6483->chains; c < d6483->chains + d6483->chainCount; ++c)
                if (c->contactCount == 3)
                    for (int k = 0; k < 3; ++k) first.push_back(ContactTable[c->contacts[k]].name);
            EXPECT_EQ(first, (std::vector<std::string>{"X1:4", "X2:4", "X3:4"}));
            // The continuity test measures them: the raised X1:5-X2:5 is found.
            EXPECT_NE(ContinuitySection(protocol).find("X1:5"), std::string::npos) << U(protocol);
            // Chains only: no measuring table.
            EXPECT_EQ(CountRows(protocol, "ПРОЙДЕН") + CountRows(protocol, "НЕ ПРОЙДЕН") > 0, runmode == 2);
            StepsTest::TearDown();
            StepsTest::SetUp();
        }
    }
}

TEST_F(TableRunTest, ARunWithoutTheSetupStepUsesTheDefaults) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    // Three settings that differ from the defaults: no mode line, another column heading and
    // another pass word. The second run shows whether any of them survives without the step.
    StepRecord* setup = Loaded("tablechecksetup", "logmode=\"0\" col_cont1=\"K1\" msg_pass=\"ХОРОШО\"");
    Table("mode=\"R\"", "X1:1;X2:1;<1;\n");
    std::string first = RunWithProtocol();
    EXPECT_EQ(CountRows(first, "ХОРОШО"), 1) << U(first);
    EXPECT_EQ(first.find("Режим измерения таблицы проверок"), std::string::npos);
    // The next run without the step: defaults, the mode line included.
    setup->flags |= STEP_FLAG_COMMENTED;
    std::string second = RunWithProtocol();
    EXPECT_EQ(CountRows(second, "ПРОЙДЕН"), 1) << U(second);
    EXPECT_NE(second.find("Режим измерения таблицы проверок: "), std::string::npos);
    EXPECT_NE(second.find("|Контакт 1"), std::string::npos);
}

TEST_F(TableRunTest, ABreakdownFailsItsRowInTheStrengthMode) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    // The pair breaks down at 1000, below the 1500 set for the test, so the voltage cannot be
    // reached on it.
    ASSERT_EQ(SimFault(Session(), "BREAKDOWN X2:9 X2:10 1000"), 0);
    Loaded("setuppriz", "U=\"1500\" GND=\"0\" T=\"0.5\" URize=\"0.1\" UFallAdd=\"0\" acdc=\"0\"");
    Table("mode=\"PRIZ\"", "X1:1;X1:2;;\nX2:9;X2:10;;\nX3:1;X3:2;;\n");
    const std::string protocol = RunWithProtocol();
    // The first entry is the column heading. The passed third row shows that the table goes on
    // after a breakdown.
    EXPECT_EQ(Verdicts(protocol), (std::vector<std::string>{"Результат", "Норма", "ПРОБОЙ", "Норма"})) << U(protocol);
    EXPECT_NE(protocol.find("  По данной таблице общее количество"), std::string::npos);
    EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
    EXPECT_EQ(Hot(), 0);
    // Unlike HV_ON, which must be back at zero, this counts the times the voltage came on: at
    // least once for each of the three rows.
    EXPECT_GE(Counter(VQ6483SIM_HV_ONS), 3);
}

// Both high-voltage modes with a test source that stops short of the test
// voltage (a weak one) or never comes up at all: no row read below the
// test voltage passes; the step ends with an execution error, and the
// voltage is off with nothing switched under it. With a sound source the
// same tables pass, so the source alone makes the difference.
TEST_F(TableRunTest, ARowReadBelowTheTestVoltageIsAnExecutionErrorInBothHighVoltageModes) {
    struct Case {
        const char* mode;
        const char* sourceMax;  // VQ6483_HV_SOURCE_MAX; nullptr: a sound source
    };
    const char kRizSetup[] = "U=\"500\" GND=\"0\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" "
                             "measdelay=\"0\" dontAboveMom=\"0\"";
    const char kPrizSetup[] = "U=\"1500\" GND=\"0\" T=\"0.5\" URize=\"0.1\" UFallAdd=\"0\" acdc=\"0\"";
    // The weak limits lie below the set voltages: 300 against 500 for RIZ, 900 against 1500 for
    // PRIZ. The cases without a limit are the control for each mode.
    const Case cases[] = {
        {"RIZ", nullptr}, {"RIZ", "300"}, {"RIZ", "1m"},
        {"PRIZ", nullptr}, {"PRIZ", "900"}, {"PRIZ", "1m"},
    };
    for (const Case& c : cases) {
        const bool riz = std::strcmp(c.mode, "RIZ") == 0;
        SCOPED_TRACE(std::string(c.mode) + " source max " + (c.sourceMax ? c.sourceMax : "-"));
        if (c.sourceMax) setenv("VQ6483_HV_SOURCE_MAX", c.sourceMax, 1);
        Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
        Loaded(riz ? "setupriz" : "setuppriz", riz ? kRizSetup : kPrizSetup);
        Table(std::string("mode=\"") + c.mode + "\" onerror=\"0\"",
              riz ? "X1:1;X1:2;>1МОм;\nX2:9;X2:10;>100МОм;\n" : "X1:1;X1:2;;\nX2:9;X2:10;;\n");
        Rec("после");
        const std::string protocol = RunWithProtocol();
        // The RIZ rows are judged against limits and the PRIZ rows have none, so the two modes use
        // different pass words.
        const std::string pass = riz ? "ПРОЙДЕН" : "Норма";
        if (!c.sourceMax) {
            EXPECT_EQ(CountRows(protocol, pass), 2) << U(protocol);
            EXPECT_NE(protocol.find("  Проверка по данной таблице завершена без ошибок."), std::string::npos) << U(protocol);
            EXPECT_NE(protocol.find("Все проверки в норме."), std::string::npos) << U(protocol);
        } else {
            EXPECT_EQ(CountRows(protocol, pass), 0) << U(protocol);
            EXPECT_LT(LastStepResult, 0) << U(protocol);
            EXPECT_NE(protocol.find("  Ошибка процесса исполнения табличной проверки!"), std::string::npos) << U(protocol);
            EXPECT_NE(protocol.find("не достигнуто"), std::string::npos) << U(protocol);
            EXPECT_EQ(protocol.find("завершена без ошибок"), std::string::npos) << U(protocol);
            EXPECT_EQ(protocol.find("Все проверки в норме."), std::string::npos) << U(protocol);
        }
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
        EXPECT_EQ(Hot(), 0);
        // The program's own flag must agree with the simulator's counter that the voltage is off.
        EXPECT_EQ(d6483->meas.hvOn, 0);
        // Cleared after each case, or the sound PRIZ case would run with the limit of the RIZ case
        // before it.
        unsetenv("VQ6483_HV_SOURCE_MAX");
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

TEST_F(TableRunTest, TheOperatorRepeatsAfterFaultsThenStops) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str());
    Table("mode=\"R\" onerror=\"2\"", "X1:1;X2:1;<1;\nX1:5;X2:5;<1;\n");
    Rec("после");
    // With onerror 2 the operator is asked after a pass with faults. X1:5-X2:5 fails in both
    // passes, which makes two failed rows; the second answer stops the program, so the recorder
    // step after the table must not run.
    popups_->Answer(2).Answer(3);  // "Повторить", then "Стоп"
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(CountRows(protocol, "НЕ ПРОЙДЕН"), 2) << U(protocol);
    EXPECT_NE(protocol.find("===========Повтор проверки по запросу оператора==========="), std::string::npos);
    EXPECT_EQ(std::count(RecCalls.begin(), RecCalls.end(), "после"), 0);
    // Both prepared answers were used, so the question came up twice.
    EXPECT_EQ(popups_->Pending(), 0u);
}

// The operator watching a failed pair: the two cells on the plot, then STOP.
std::string g_cell1, g_cell2;
// Runs from the event loop while the test is blocked in the run. Until the plot is visible and its
// first cell filled, it posts itself again; then it copies both cells and clicks STOP, which lets
// the run go on.
void WatchAndStop(void*) {
    const int p = GetPlotPanel();
    int visible = 0;
    if (p > 0) GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    char text[256] = "";
    if (p > 0) GetCtrlVal(p, GRP_CELL1, text);
    if (!visible || !text[0]) {
        PostDeferredCall(WatchAndStop, nullptr);
        return;
    }
    g_cell1 = text;
    GetCtrlVal(p, GRP_CELL2, text);
    g_cell2 = text;
    UiTestClick(p, GRP_STOP);
}

TEST_F(TableRunTest, AFailedPairIsWatchedUntilStop) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str());
    Table("mode=\"R\" measonfail=\"1\"", "X1:1;X2:1;<1;\nX1:5;X2:5;<1;\nX1:2;X2:2;<1;\n");
    g_cell1.clear();
    g_cell2.clear();
    // The height is taken before the run and compared afterwards, as the watch must leave the plot
    // panel at its former size.
    const int p = GetPlotPanel();
    int height = 0;
    GetPanelAttribute(p, ATTR_HEIGHT, &height);
    // Posted before the run, because RunWithProtocol returns only when the program has ended and
    // the watch waits for STOP.
    PostDeferredCall(WatchAndStop, nullptr);
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(g_cell1, "X1:5");
    EXPECT_EQ(g_cell2, "X2:5");
    // The pass goes on after the window: the third row is measured too.
    EXPECT_EQ(CountRows(protocol, "ПРОЙДЕН"), 2) << U(protocol);
    EXPECT_EQ(CountRows(protocol, "НЕ ПРОЙДЕН"), 1);
    int after = 0;
    GetPanelAttribute(p, ATTR_HEIGHT, &after);
    EXPECT_EQ(after, height);
    EXPECT_EQ(d6483->meas.timeWindowOn, 0);
}

// The row fails with measonfail set, which opens the watch in the R mode. No deferred click is
// posted here, and the empty cell on the plot shows that no pair was put up for watching.
TEST_F(TableRunTest, NoWatchInTheHighVoltageModes) {
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    ASSERT_EQ(SimFault(Session(), "LEAK X2:9 X2:10 1M"), 0);
    Add("setupriz");
    Table("mode=\"RIZ\" measonfail=\"1\"", "X2:9;X2:10;>100МОм;\n");
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(CountRows(protocol, "НЕ ПРОЙДЕН"), 1) << U(protocol);
    char text[64] = "";
    GetCtrlVal(GetPlotPanel(), GRP_CELL1, text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
}

}  // namespace
