// Programs made from "ПО АСК FERDO" chain tables: the sample harness's
// tables written by Python's csv module (tab and semicolon copies) give one
// golden program whichever of the two files is chosen; the serial flag and
// the program's name; a missing connector list; the reader's rules on small
// tables of the test's own; the chain list built from the rows; the settings
// panel as drawn; and the imported program run on the stand-in.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "ImpTOLMEX.h"
#include "QRX.h"
#include "libraries/Libraries.h"
#include "import_test_util.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "shell/Main.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"
#include "stepConnCrossJacks.h"
#include "test_paths.h"

namespace {

using import_test::ReadFile;
using import_test::SavedText;

// The harness test station: K1:1-20 on points 0-19, K2:1-20 on points 20-39.
const char kStation[] = "P1C1 = K1:1-20\nP1C2 = K2:1-20\n[COMMON]\nMAX_PRIZ_UDC = 1500\n";

bool PanelShown() {
    int v = 0;
    return ChainTablesPanel() > 0 && GetPanelAttribute(ChainTablesPanel(), ATTR_VISIBLE, &v) >= 0 && v;
}

class TolmexTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        std::snprintf(savedFolder_, sizeof savedFolder_, "%s", ProgramFolder);
        dir_ = Cp1251Path(QRX_TEST_OUT_DIR) + "/tolmex_" + std::to_string(::getpid());
        std::filesystem::remove_all(SysDiskPath(dir_.c_str()));
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + Utf8Path(QRX_PYTHON_DIR, "/chain_tables.py") + "' '" + SysDiskPath(dir_.c_str()) + "' '" +
                               Utf8Path(QRX_SAMPLES_DIR) + "'")
                                  .c_str()),
                  0);
        // "Соединители.txt" is the program folder's: the test's own, never build/bin's.
        std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", Path("prog").c_str());
    }
    void TearDown() override {
        UiSetPopupHook(nullptr);
        if (ChainTablesPanel() > 0) HidePanel(ChainTablesPanel());
        Defaults();
        std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", savedFolder_);
        MeasStepsTest::TearDown();
        std::filesystem::remove_all(SysDiskPath(dir_.c_str()));
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The panel's defaults again (it keeps its values from one import to the next).
    static void Defaults() {
        const int p = ChainTablesPanel();
        if (p <= 0) return;
        for (int c : {TOLMEX_ENA_SHORT, TOLMEX_ENA_OB, TOLMEX_ENA_GND_OB, TOLMEX_ENA_PAR}) SetCtrlVal(p, c, 1);
        SetCtrlVal(p, TOLMEX_UNUSED_RIZ, 0);
        SetCtrlVal(p, TOLMEX_UNUSED_PRIZ, 0);
    }
    // The settings panel, once it shows, set by the test and closed with its button.
    void OnSettings(std::function<void(int)> set = {}) {
        UiTestWhen(PanelShown, [set] {
            if (set) set(ChainTablesPanel());
            UiTestClick(ChainTablesPanel(), TOLMEX_CLOSE);
        });
    }
    // The command with the file dialog answered by the file.
    void Import(const std::string& path, std::function<void(int)> set = {}) {
        Program.modified = 0;
        popups_->Answer(VAL_EXISTING_FILE_SELECTED, path);
        OnSettings(set);
        ImportChainTables();
    }
    static StepRecord* Step(const char* key, int nth = 0) { return import_test::FindStep(key, nth); }
    // "key[comment]" of every step.
    std::string StepList() {
        std::string out;
        for (int i = 0; i < Program.stepCount; ++i) {
            StepRecord* s = Program.steps[i];
            if (!out.empty()) out += ' ';
            out += s->typeKey;
            if (s->comment[0]) out += std::string("[") + s->comment + "]";
        }
        return out;
    }
    // Every step saved: its attributes and text.
    std::string WholeProgram() {
        std::string out;
        for (int i = 0; i < Program.stepCount; ++i)
            out += std::string(Program.steps[i]->typeKey) + ": " + Saved(Program.steps[i]) + "\n" +
                   SavedText(Program.steps[i]) + "\n";
        return out;
    }
    // A table file of the test's own: rows of cells joined by tabs.
    void WriteTable(const std::string& path, const std::vector<std::vector<std::string>>& rows) {
        std::string text;
        for (const auto& row : rows) {
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "\t" : "") + row[i];
            text += "\r\n";
        }
        std::filesystem::create_directories(std::filesystem::path(SysDiskPath(path.c_str())).parent_path());
        ASSERT_EQ(SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0), 0);
    }
    // A chain table "T-Цепи.txt" in its own folder of the rows (connector,
    // pin, connector, pin, resistance, type, ППИ mark, insulation voltage)
    // and the connector list of the connectors (name, kind, count).
    std::string Tables(const std::string& folder, const std::vector<std::vector<std::string>>& rows,
                       const std::vector<std::vector<std::string>>& conns) {
        std::vector<std::vector<std::string>> chain = {
            {"T-Цепи"},
            {"Обозначение элемента кабеля (о)", "Контакт (о)", "Обозначение элемента кабеля (к)", "Контакт (к)",
             "Сопротивление цепи", "Тип цепи", "", "Uсопр, В", "Uпроб, В", "Т, с"},
            {""},
            {""}};
        for (const auto& r : rows) chain.push_back(r);
        std::vector<std::vector<std::string>> list = {{"T-ПС"}, {"a", "b", "c"}, {""}, {""}};
        for (const auto& c : conns) list.push_back({c[0], "", c[1], c[2]});
        WriteTable(Path(folder + "/T-Цепи.txt"), chain);
        WriteTable(Path(folder + "/T-ПС.txt"), list);
        return Path(folder + "/T-Цепи.txt");
    }
    // The set read from the tables (the settings panel set by the test).
    ChainTableSet* Read(const std::string& path, std::function<void(int)> set = {}) {
        char p[MAX_PATHNAME_LEN];
        std::snprintf(p, sizeof p, "%s", path.c_str());
        OnSettings(set);
        ChainTableSet* s = nullptr;
        EXPECT_EQ(ReadChainTables(p, &s), 0);
        return s;
    }
    const ChainTableConn* Conn(const ChainTableSet* s, const char* name) {
        for (int i = 0; i < s->connCount; ++i)
            if (std::strcmp(s->conns[i].name, name) == 0) return &s->conns[i];
        return nullptr;
    }

    std::string dir_;
    char savedFolder_[MAX_PATHNAME_LEN] = "";
};

// ----- the sample harness -----------------------------------------------------------

// Either file of the pair, tab or semicolon separated, gives the same
// program: its steps in order, the connections packed into K1 and K2, the
// chains of harness.cha, the resistor and ППИ elements, the norms.
// The adapter step's popup, once the run shows it, confirmed with OK.
void ConfirmAdapters() {
    UiTestWhen(
        [] {
            const int p = ConnCrossJacksRunPanel();
            int visible = 0;
            if (p > 0) GetPanelAttribute(p, ATTR_VISIBLE, &visible);
            return visible != 0;
        },
        [] { UiTestClick(ConnCrossJacksRunPanel(), CROSSJRUNP_OK); });
}

TEST_F(TolmexTest, EitherFileOfTheSampleTablesGivesTheGoldenProgram) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    std::string first;
    for (const char* file : {"tab/X-Цепи.txt", "tab/X-ПС.txt", "semi/X-Цепи.txt", "semi/X-ПС.txt"}) {
        SCOPED_TRACE(file);
        Import(Path(file), [](int p) { SetCtrlVal(p, TOLMEX_ENA_SHORT, 0); });
        EXPECT_EQ(U(Program.path), U(Path(std::string(file).substr(0, std::string(file).find('/')) + "/X.qrx")));
        EXPECT_EQ(Program.modified, 1);
        const std::string whole = WholeProgram();
        if (first.empty()) first = whole;
        else EXPECT_EQ(U(whole), U(first));
    }
    EXPECT_EQ(U(StepList()), U("mainparams conncrossjacks translinstrcon translcha setupr program[параметрический контроль] "
                               "chainopts[Выбор всех цепей и неиспользуемых контактов] testtopology "
                               "chainopts[Выбор без неиспользуемых контактов] setupriz[500 В, 100 МОм] testriz"));
    EXPECT_EQ(U(SavedText(Step("translinstrcon"))), U("X1:1-10, X2:1-10 = K1:1-20;\nX3:1-12, X4:1-8 = K2:1-20;\n"));
    const std::string chains = SavedText(Step("translcha"));
    for (const char* line : {"C1 = X4:5, X4:6;\n", "C2 = X4:7, X4:8;\n", "№1 = X1:1,X2:1;\n",
                             "№4 = X1:4,X2:4,X3:4;\n", "; Незадействованные контакты\n", "(30) = X1:9;\n",
                             "(30) = X3:12;\n", "(30) = X4:5;\n", "R1 (1000.000 +-25%) = X3:5, X3:6;\n"})
        EXPECT_NE(chains.find(line), std::string::npos) << U(line) << "\n" << U(chains);
    const std::string program = SavedText(Step("program"));
    for (const char* line : {"X1:1, X2:1   ? 0.050 +-100%;\n", "X2:7, X4:1   ? 0.100 +-50%;\n", "X3:9, X3:10  ? 0.050 +-100%;\n"})
        EXPECT_NE(program.find(line), std::string::npos) << U(line) << "\n" << U(program);
    EXPECT_EQ(program.find("X4:5"), std::string::npos) << "a ППИ row without a value has no norm";
    EXPECT_EQ(U(Saved(Step("chainopts", 1))), U("optnum=1 elems=1 opts=*,1-29; "));
    EXPECT_EQ(U(Saved(Step("chainopts"))), U("optnum=1 elems=1 opts=все; "));
}

// "№" in the path: the serial number is asked for; the program is named
// after the tables less their suffix.
TEST_F(TolmexTest, ANumberSignInThePathSetsTheSerialFlag) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    Import(Path("serial/X №5-Цепи.txt"));
    EXPECT_EQ(U(Program.path), U(Path("serial/X №5.qrx")));
    EXPECT_NE(Saved(Program.steps[0]).find("areItogLogSN=1"), std::string::npos) << Saved(Program.steps[0]);
    EXPECT_EQ(U(MainParamsUutName()), U("X №5"));
    Import(Path("tab/X-Цепи.txt"));
    EXPECT_EQ(Saved(Program.steps[0]).find("areItogLogSN=1"), std::string::npos) << Saved(Program.steps[0]);
}

// Without the connector list nothing is read: the error names the path and
// the program stays as it was.
TEST_F(TolmexTest, AMissingConnectorListKeepsTheProgram) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    Import(Path("tab/X-Цепи.txt"));
    const std::string before = WholeProgram();
    std::filesystem::create_directories(SysDiskPath(Path("alone").c_str()));
    const std::string table = ReadFile(Path("tab/X-Цепи.txt"));
    ASSERT_EQ(SysWriteWholeFile(Path("alone/Y-Цепи.txt").c_str(), table.data(), table.size(), 0), 0);
    Import(Path("alone/Y-Цепи.txt"));
    ASSERT_FALSE(popups_->Shown().empty());
    const UiPopupRequest& last = popups_->Shown().back();
    EXPECT_EQ(U(last.text), U("Ошибка импорта файла ПО АСК FERDO:\n" + Path("alone/Y-ПС.txt")));
    EXPECT_EQ(U(WholeProgram()), U(before));
    EXPECT_FALSE(PanelShown());
}

// The menu item runs the command; a cancelled file dialog keeps the program.
TEST_F(TolmexTest, TheMenuItemImportsAndACancelledDialogKeepsTheProgram) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    const int bar = GetPanelMenuBar(MainPanel);
    ASSERT_GT(bar, 0);
    Program.modified = 0;
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, Path("tab/X-ПС.txt"));
    OnSettings();
    mnuCallback(bar, MNU_FILE_IMP_TOLMEX, nullptr, MainPanel);
    ASSERT_GT(Program.stepCount, 5);
    const std::string before = WholeProgram();
    Program.modified = 0;
    popups_->Answer(VAL_NO_FILE_SELECTED);
    mnuCallback(bar, MNU_FILE_IMP_TOLMEX, nullptr, MainPanel);
    EXPECT_EQ(U(WholeProgram()), U(before));
    EXPECT_FALSE(PanelShown()) << "no settings without a file";
}

// ----- the reader's rules --------------------------------------------------------------

// The norm of a row: one value with the tolerance of its range, two values
// as bounds, a jumper by the type cell only while jumpers are recognised,
// the ППИ mark over everything.
TEST_F(TolmexTest, TheNormOfARow) {
    const std::string path = Tables("norms",
                                    {{"A", "1", "B", "1", "0.5"},
                                     {"A", "2", "B", "2", "1 - 2"},
                                     {"A", "3", "B", "3", "0.005"},
                                     {"A", "4", "B", "4", "0.02"},
                                     {"A", "5", "B", "5", "40"},
                                     {"A", "6", "B", "6", "0.1", "Перемычка"},
                                     {"A", "7", "B", "7", "5", "", "ППИ"},
                                     {"A", "8", "B", "8", "abc"}},
                                    {{"A", "Д", "8"}, {"B", "Д", "8"}});
    struct Case {
        int shortOn;
        int row;
        const char* norm;
        double R;
        int kind;
    } cases[] = {
        {1, 0, "0.500 +-50%", 0.5, CHAIN_ROW_PLAIN}, {1, 1, ">1 <2", 2.0, CHAIN_ROW_PLAIN},
        {1, 2, "0.005 +-100%", 0.005, CHAIN_ROW_PLAIN}, {1, 3, "0.020 +-100%", 0.02, CHAIN_ROW_PLAIN}, {1, 4, "40.000 +-25%", 40.0, CHAIN_ROW_PLAIN},
        {1, 5, "<1.000", 0.0, CHAIN_ROW_JUMPER},     {0, 5, "0.100 +-50%", 0.1, CHAIN_ROW_PLAIN},
        {1, 6, "5.000 +-25%", 5.0, CHAIN_ROW_PPI},    {1, 7, nullptr, 0.0, CHAIN_ROW_PLAIN},
    };
    for (int shortOn : {1, 0}) {
        ChainTableSet* s = Read(path, [shortOn](int p) { SetCtrlVal(p, TOLMEX_ENA_SHORT, shortOn); });
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->rowCount, 8);
        for (const Case& c : cases) {
            if (c.shortOn != shortOn && c.row == 5) continue;
            SCOPED_TRACE(c.row);
            const ChainTableRow& r = s->rows[c.row];
            EXPECT_EQ(U(r.norm ? r.norm : "<none>"), U(c.norm ? c.norm : "<none>"));
            EXPECT_DOUBLE_EQ(r.R, c.R);
            EXPECT_EQ(r.kind, c.kind);
        }
        EXPECT_DOUBLE_EQ(s->minR, 0.005);
        EXPECT_DOUBLE_EQ(s->maxR, 40.0);
        FreeChainTables(s);
    }
}

// A shield cell names the connector's shield; Д connectors take the pin's
// digits, Н connectors pin 1; the contact counts follow the pins used.
TEST_F(TolmexTest, PointNamesShieldsAndContactCounts) {
    const std::string path = Tables("points",
                                    {{"Э2(X5)", "", "X5", "1", "0.1"},
                                     {"Э2(#X5)", "", "X6", "1", "0.1"},
                                     {"Э3(X5)", "", "X6", "1", "0.1", "", "ППИ"},
                                     {"D1", "К3", "N1", "любой", "0.1"},
                                     {"Z0", "1", "Z8", "1", "0.1"},
                                     {"Z8", "8", "W", "", "0.1"},
                                     {"X7", "КОР", "X5", "2", "0.1"}},
                                    {{"X5", "", "2"}, {"X6", "", "0"}, {"D1", "Д", "4"}, {"N1", "Н", "1"},
                                     {"Z0", "", "0"}, {"Z8", "", "0"}, {"X7", "", "3"}});
    ChainTableSet* s = Read(path);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->rowCount, 7);
    EXPECT_EQ(U(s->rows[0].point1), U("X5:Э2"));
    EXPECT_EQ(U(s->rows[1].point1), U("X5:Э2")) << "'#' after '(' dropped";
    EXPECT_EQ(U(s->rows[3].point1), U("D1:3"));
    EXPECT_EQ(U(s->rows[3].point2), U("N1:1"));
    EXPECT_EQ(U(s->rows[5].point2), U("W")) << "an empty pin: the connector alone";
    EXPECT_EQ(s->rows[6].kind, CHAIN_ROW_UNION_CASE) << "a КОР pin with unions with the case on";
    const ChainTableConn* x5 = Conn(s, "X5");
    ASSERT_NE(x5, nullptr);
    ASSERT_EQ(x5->shieldCount, 1) << "shield 2 once, the ППИ row's shield 3 not";
    EXPECT_EQ(x5->shields[0], 2);
    EXPECT_EQ(Conn(s, "X7")->hasCase, 1);
    EXPECT_EQ(Conn(s, "Z0")->contactCount, 1) << "count 0 and one pin used";
    EXPECT_EQ(Conn(s, "Z8")->contactCount, 8) << "count 0 and pins 1 and 8 used";
    EXPECT_EQ(Conn(s, "X6")->contactCount, 1);
    EXPECT_EQ(Conn(s, "X5")->contactCount, 2);
    FreeChainTables(s);
}

// Connectors of kind Д or Н share instrument connectors of 26 positions,
// after every connector of its own.
TEST_F(TolmexTest, PackedConnectorsTakeBlocksAndPositions) {
    const std::string path = Tables("pack", {{"A", "1", "B", "1", "0.1"}},
                                    {{"A", "Д", "10"}, {"S", "РС", "3"}, {"B", "Д", "10"}, {"C", "Д", "10"},
                                     {"E", "Дш", "2"}});
    ChainTableSet* s = Read(path);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->connCount, 5);
    struct Expect {
        const char* name;
        int block, position;
    } order[] = {{"S", 0, 0}, {"E", 0, 0}, {"A", 0, 1}, {"B", 0, 11}, {"C", 1, 1}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(U(s->conns[i].name), U(order[i].name));
        EXPECT_EQ(s->conns[i].block, order[i].block);
        EXPECT_EQ(s->conns[i].position, order[i].position);
    }
    FreeChainTables(s);
}

// The connector types of the program folder give counts and pin names,
// cleaned and cut to the connector's count.
TEST_F(TolmexTest, ConnectorTypesGiveCountsAndPinNames) {
    const std::string path = Tables("types", {{"P", "А", "Q", "Б_1", "0.1"}}, {{"P", "", "0"}, {"Q", "", "3"}});
    std::string list = ReadFile(Path("types/T-ПС.txt"));
    list.replace(list.find("P\t\t"), 3, "P\tШР4\t");
    list.replace(list.find("Q\t\t"), 3, "Q\tшр4\t");
    ASSERT_EQ(SysWriteWholeFile(Path("types/T-ПС.txt").c_str(), list.data(), list.size(), 0), 0);
    ChainTableSet* s = Read(path);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->typeCount, 4);
    EXPECT_EQ(U(s->types[3].pinNames), U("А/Б_1/В2/PГ"));
    EXPECT_EQ(U(s->types[3].text3), U("ШР4")) << "an empty third cell: the type's name";
    EXPECT_EQ(s->types[0].pinNames, nullptr) << "a no-break space: no names";
    EXPECT_EQ(Conn(s, "P")->contactCount, 4);
    EXPECT_EQ(U(Conn(s, "P")->pinNames), U("А/Б_1/В2/PГ"));
    EXPECT_EQ(U(Conn(s, "Q")->pinNames), U("А/Б_1/В2"));
    EXPECT_EQ(U(s->rows[0].point1), U("P:А"));
    FreeChainTables(s);
}

// Paths that name no table pair, and tables without a connection.
TEST_F(TolmexTest, WhatGivesNoSet) {
    char path[MAX_PATHNAME_LEN];
    ChainTableSet* s = reinterpret_cast<ChainTableSet*>(1);
    std::snprintf(path, sizeof path, "%s", Path("tab/X.txt").c_str());
    EXPECT_EQ(ReadChainTables(path, &s), -1);
    EXPECT_EQ(s, nullptr);
    std::snprintf(path, sizeof path, "%s", Path("tab/-Цепи.txt").c_str());
    EXPECT_EQ(ReadChainTables(path, &s), -1) << "a suffix with fewer than two characters before it";
    const std::string empty = Tables("empty", {{"A", "1", "", "", "0.1"}}, {{"A", "Д", "2"}});
    s = Read(empty);
    EXPECT_EQ(s, nullptr) << "a row needs both connector cells";
}

// A row of the chain table that cannot be read as written (a quote that
// never closes) is read as it stands and named with its file and line in
// the import's report; the rows after it are all there.
TEST_F(TolmexTest, ARowReadNotAsWrittenIsTold) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    const std::string path =
        Tables("quote", {{"X1", "1", "X2", "1", "0.05"}, {"X1", "\"2", "X2", "2", "0.05"}, {"X1", "3", "X2", "3", "0.05"}},
               {{"X1", "Д", "10"}, {"X2", "Д", "10"}});
    Import(path);
    ASSERT_GT(Program.stepCount, 3);
    std::string report;
    for (const UiPopupRequest& r : popups_->Shown())
        if (r.title == "Импорт файла ПО АСК FERDO") report += U(r.text);
    EXPECT_EQ(report.find(U(path + ":\nСтрока 6: кавычка не закрыта до конца текста, поле прочитано без кавычек\n")), 0u)
        << report;
    const std::string chains = SavedText(Step("translcha"));
    EXPECT_NE(chains.find("X1:3"), std::string::npos) << U(chains);
}

// Parameter groups: one group without an option step, two with theirs;
// more than 29 are refused and the program stays.
TEST_F(TolmexTest, ParameterGroupsGetTheirOptionSteps) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    auto rows = [](int groups) {
        std::vector<std::vector<std::string>> r;
        for (int i = 0; i < std::max(10, groups); ++i)
            r.push_back({"X1", std::to_string(1 + i % 10), "X2", std::to_string(1 + i % 10), "0.05", "", "",
                         std::to_string(100 * (1 + i % groups)), "0", "0"});
        return r;
    };
    const std::vector<std::vector<std::string>> conns = {{"X1", "Д", "10"}, {"X2", "Д", "10"}, {"X3", "Д", "12"},
                                                         {"X4", "Д", "8"}};
    // Every contact of the station in a chain or in a row.
    auto all = rows(1);
    for (int p = 1; p <= 10; ++p) all.push_back({"X3", std::to_string(p), "X4", std::to_string(1 + (p - 1) % 8), "0.05", "", "", "100", "0", "0"});
    all.push_back({"X3", "11", "X3", "12", "0.05", "", "", "100", "0", "0"});
    Import(Tables("one", all, conns));
    EXPECT_EQ(U(StepList()), U("mainparams conncrossjacks translinstrcon translcha setupr program[параметрический контроль] "
                               "testtopology setupriz[100 В, 0 МОм] testriz"));
    Import(Tables("two", rows(2), conns));
    EXPECT_EQ(U(StepList()),
              U("mainparams conncrossjacks translinstrcon translcha setupr program[параметрический контроль] "
                "chainopts[Выбор всех цепей и неиспользуемых контактов] testtopology "
                "chainopts[Выбор цепей для проверки по параметрам группы 1] setupriz[100 В, 0 МОм] testriz "
                "chainopts[Выбор цепей для проверки по параметрам группы 2] setupriz[200 В, 0 МОм] testriz"));
    EXPECT_EQ(U(Saved(Step("chainopts", 1))), U("optnum=1 elems=1 opts=1; "));
    EXPECT_EQ(U(Saved(Step("chainopts", 2))), U("optnum=1 elems=1 opts=2; "));
    const std::string chains = SavedText(Step("translcha"));
    EXPECT_NE(chains.find("№1(1) = X1:1,X2:1;"), std::string::npos) << U(chains);
    EXPECT_NE(chains.find("№2(2) = X1:2,X2:2;"), std::string::npos) << U(chains);
    const std::string before = WholeProgram();
    Import(Tables("many", rows(30), conns));
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_EQ(U(popups_->Shown().back().text), U("Ошибка импорта файла ПО АСК FERDO:\n" + Path("many/T-Цепи.txt")));
    EXPECT_EQ(U(WholeProgram()), U(before));
}

// The unused contacts tested when asked for: all chains chosen again, then
// the panel's insulation and dielectric values.
TEST_F(TolmexTest, UnusedContactsTestedWhenAsked) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    Import(Path("tab/X-Цепи.txt"), [](int p) {
        SetCtrlVal(p, TOLMEX_UNUSED_RIZ, 1);
        SetCtrlVal(p, TOLMEX_UNUSED_PRIZ, 1);
    });
    const std::string list = StepList();
    EXPECT_NE(list.find("testriz chainopts[Выбор всех цепей и неиспользуемых контактов] setupriz[100 В, 50 МОм] testriz "
                        "setuppriz[250 В, 1 с] testpriz"),
              std::string::npos)
        << U(list);
}

// ----- the chain list of the rows -----------------------------------------------------

// Below 10 ohms a row joins its points, from 10 to 99.9999999 it is left
// out, above it is a resistor; a ППИ row is an element without a value
// (and a resistor when above); a long chain is written on several lines.
TEST_F(TolmexTest, TheChainListOfTheRows) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    std::vector<std::vector<std::string>> rows = {{"X2", "1", "X2", "2", "9.9"},
                                                  {"X2", "3", "X2", "4", "50"},
                                                  {"X2", "5", "X2", "6", "150"},
                                                  {"X2", "7", "X2", "8", "150", "", "ППИ"},
                                                  {"X2", "9", "Q9", "1", "0.1"}};
    for (int p = 1; p < 10; ++p) rows.push_back({"X1", std::to_string(p), "X1", std::to_string(p + 1), "0.01"});
    rows.push_back({"X1", "10", "X3", "1", "0.01"});
    for (int p = 1; p < 12; ++p) rows.push_back({"X3", std::to_string(p), "X3", std::to_string(p + 1), "0.01"});
    for (int p = 1; p <= 8; ++p) rows.push_back({"X3", "12", "X4", std::to_string(p), "0.01"});
    ChainTableSet* s = Read(Tables("chains", rows, {{"X1", "Д", "10"}, {"X2", "Д", "10"}, {"X3", "Д", "12"},
                                                    {"X4", "Д", "8"}}),
                            [](int p) { SetCtrlVal(p, TOLMEX_ENA_SHORT, 0); });
    ASSERT_NE(s, nullptr);
    StepRecord* con = TranslateInstrCon_NewFromChainTables(s, StepTablePanel());
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(s->rows[4].uutPoint2, -1) << "Q9 is no UUT point";
    EXPECT_GE(s->rows[0].uutPoint1, 0);
    StepRecord* cha = TranslateCha_NewFromChainTables(s, StepTablePanel());
    ASSERT_NE(cha, nullptr);
    const std::string text = TranslateCha_RecordText(cha);
    EXPECT_EQ(text.find("; Пары точек, маркированные как ППИ, обозначаются как элементы без номиналов,\n"
                        "; для участия в проверках замыканий и изолцяии, но без параметрического контроля\n"
                        "C1 = X2:7, X2:8;\n\n"),
              0u)
        << U(text);
    EXPECT_NE(text.find("= X2:1,X2:2;\n"), std::string::npos) << U(text);
    EXPECT_EQ(text.find("X2:3,X2:4"), std::string::npos) << U(text);
    EXPECT_NE(text.find("R1 (150.000 +-25%) = X2:5, X2:6;\nR2 (150.000 +-25%) = X2:7, X2:8;\n"), std::string::npos)
        << U(text);
    EXPECT_NE(text.find("(30) = X2:9;"), std::string::npos) << "a row whose other end is no point joins nothing";
    EXPECT_EQ(s->unusedContacts, 1);
    // The long chain: continuation lines begin with two blanks, none much longer than 75.
    const size_t at = text.find("X1:1,X1:2");
    ASSERT_NE(at, std::string::npos) << U(text);
    const std::string statement = text.substr(text.rfind('\n', at) + 1, text.find(';', at) - text.rfind('\n', at));
    int lines = 0;
    for (size_t b = 0; b < statement.size();) {
        const size_t e = std::min(statement.find('\n', b), statement.size());
        const std::string line = statement.substr(b, e - b);
        if (lines++) EXPECT_EQ(line.substr(0, 2), "  ") << U(line);
        EXPECT_LE(line.size(), 75u + 8u) << U(line);
        b = e + 1;
    }
    EXPECT_GT(lines, 2) << U(statement);
    // The text reads back into the chains it was written from.
    char err[256] = "";
    int32_t pos = 0;
    EXPECT_EQ(TranslateCha(0, text.c_str(), &pos, err) >= 0, true) << U(err) << " at " << pos << "\n" << U(text);
    // Every point is in a chain or listed: no free points are left.
    EXPECT_EQ(NewFreeContactsChainStep(cha, StepTablePanel()), nullptr);
    for (StepRecord* st : {con, cha}) FindStepType(st->typeKey)->free(st);
    FreeChainTables(s);
}

// A connector of its own takes its pins, its shields by number and the
// case pin; packed ones share an instrument connector; the adapter list
// names both; every row end finds its UUT point.
TEST_F(TolmexTest, TheConnectionsOfTheTables) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    ChainTableSet* s = Read(Tables("conns",
                                   {{"Э2(X5)", "", "X5", "1", "0.1"},
                                    {"X5", "3", "A", "2", "0.1"},
                                    {"B", "1", "A", "1", "0.1"}},
                                   {{"X5", "РС", "3"}, {"A", "Д", "2"}, {"B", "Н", "1"}}));
    ASSERT_NE(s, nullptr);
    StepRecord* con = TranslateInstrCon_NewFromChainTables(s, StepTablePanel());
    ASSERT_NE(con, nullptr);
    const std::string text = SavedText(con);
    EXPECT_EQ(U(text), U("X5:1-3/Э2/КОР = K1:1-5;\nA:1-2, B       = K2:1-3;\n"));
    ASSERT_EQ(s->adapterCount, 2);
    EXPECT_EQ(U(s->adapters[0].uutConn), U("X5"));
    EXPECT_EQ(U(s->adapters[0].instrConns[0]), U("K1"));
    EXPECT_EQ(s->adapters[0].instrConns[1], nullptr);
    EXPECT_EQ(U(s->adapters[1].uutConn), U("A:1-2(к.1-2),B(к.3)"));
    EXPECT_EQ(U(s->rows[2].point1), U("B")) << "a one-pin connector is its name alone";
    for (int r = 0; r < 3; ++r) {
        EXPECT_GE(s->rows[r].uutPoint1, 0) << r;
        EXPECT_GE(s->rows[r].uutPoint2, 0) << r;
    }
    EXPECT_EQ(Conn(s, "X5")->hasCase, 1) << "a connector of another kind gets the case pin";
    // The adapter step lists each adapter with its switching-panel connector.
    StepRecord* cross = ConnCrossJacks_NewFromChainTables(s, StepTablePanel());
    ASSERT_NE(cross, nullptr);
    EXPECT_STREQ(cross->typeKey, "conncrossjacks");
    EXPECT_NE(U(SavedText(cross)).find(U("№1;X5;K1\n")), std::string::npos) << U(SavedText(cross));
    FindStepType(cross->typeKey)->free(cross);
    FindStepType(con->typeKey)->free(con);
    FreeChainTables(s);
}

// The bounds of what the constructors add to a set: a full pool gives no
// text and writes nothing past its end; a connection text beyond 64 KB gives
// no step and says why.
TEST_F(TolmexTest, TheSetsBoundsHold) {
    char pool[12];
    std::memset(pool, 'x', sizeof pool);
    ChainTableSet set = {};
    set.pool = set.poolPos = pool;
    set.poolEnd = pool + 8;
    EXPECT_STREQ(ChainTablesPoolText(&set, "abc", 3), "abc");
    EXPECT_EQ(ChainTablesPoolText(&set, "abcd", 4), nullptr) << "4 + 1 bytes where 4 are left";
    EXPECT_STREQ(ChainTablesPoolText(&set, "abc", 3), "abc");
    EXPECT_EQ(ChainTablesPoolText(&set, "", 0), nullptr);
    EXPECT_EQ(std::string(pool + 8, 4), "xxxx");
    FreeChainTables(nullptr);

    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    std::vector<ChainTableConn> conns(3000);
    std::vector<std::string> names(conns.size());
    for (size_t i = 0; i < conns.size(); ++i) {
        names[i] = "LONGNAME_OF_CONNECTOR_" + std::to_string(i);
        conns[i].name = names[i].data();
        conns[i].type = conns[i].kind = const_cast<char*>("РС");
        conns[i].contactCount = 2;
    }
    ChainTableSet big = {};
    big.connCount = static_cast<int32_t>(conns.size());
    big.conns = conns.data();
    ShowStatus(nullptr);
    EXPECT_EQ(TranslateInstrCon_NewFromChainTables(&big, StepTablePanel()), nullptr);
    EXPECT_EQ(U(UiTestShownText(MainPanel, MP_MSG)), U("Описание соединений не помещается в 64 Кбайт: импорт отменен"));
}

// The free-contacts step lists what a chain list leaves out, numbered on.
TEST_F(TolmexTest, TheFreeContactsStep) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    StepRecord* con = TranslateInstrCon_NewWithText("X1:1-10, X2:1-10 = K1:1-20;\n", StepTablePanel());
    ASSERT_NE(con, nullptr);
    BuildContactTable(1);
    char err[256] = "";
    int offset = 0;
    ASSERT_GT(TranslateInstrConn("X1:1-10, X2:1-10 = K1:1-20;\n", 1, &offset, err), 0) << U(err);
    std::string chains;
    for (int p = 1; p <= 10; ++p) chains += "№" + std::to_string(p) + " = X1:" + std::to_string(p) + ", X2:" + std::to_string(p) + ";\n";
    chains.erase(chains.find("№10"));
    StepRecord* cha = TranslateCha_NewWithText(chains.c_str(), StepTablePanel());
    StepRecord* free = NewFreeContactsChainStep(cha, StepTablePanel());
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(U(TranslateCha_RecordText(free)), U("№10 = X1:10;\n№11 = X2:10;\n"));
    EXPECT_EQ(U(free->comment), U("свободные контакты"));
    EXPECT_NE(Saved(free).find("add_chains=1"), std::string::npos) << Saved(free);
    StepRecord* bad = TranslateCha_NewWithText("№1 = Q5:1;\n", StepTablePanel());
    EXPECT_EQ(NewFreeContactsChainStep(bad, StepTablePanel()), nullptr);
    EXPECT_EQ(ChainTextCrc, 0u);
    for (StepRecord* st : {con, cha, free, bad}) FindStepType(st->typeKey)->free(st);
}

// ----- the settings panel ---------------------------------------------------------------

// The ranges are dimmed by their boxes; at access level 2 every value is
// shown and cannot be changed. Both drawn for a person to look at.
TEST_F(TolmexTest, TheSettingsPanelAsDrawn) {
    const std::string path = Tables("panel", {{"A", "1", "B", "1", "0.1"}}, {{"A", "Д", "2"}, {"B", "Д", "2"}});
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    int dimmed = -1, mode = -1;
    ChainTableSet* s = Read(path, [&](int p) {
        SetCtrlVal(p, TOLMEX_ENA_PAR, 0);
        tolmex_Ena(p, TOLMEX_ENA_PAR, EVENT_COMMIT, nullptr, 0, 0);
        GetCtrlAttribute(p, TOLMEX_RMAX_PAR, ATTR_DIMMED, &dimmed);
        GetCtrlAttribute(p, TOLMEX_PROC_1, ATTR_CTRL_MODE, &mode);
        UiTestSavePanelImage(p, (Cp1251Path(QRX_PNG_DIR) + "/tolmex-settings.png").c_str());
    });
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(mode, VAL_HOT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->enable[3], 0);
    EXPECT_EQ(s->enable[0], 1);
    EXPECT_EQ(s->tolerances[2], 50);
    FreeChainTables(s);
    // An operator of access level 2.
    const auto savedOpers = GlobalOpers;
    char savedName[256];
    std::snprintf(savedName, sizeof savedName, "%s", CurGlobalOperator);
    OperatorRecord op = {};
    std::snprintf(op.name, sizeof op.name, "%s", "Иванов");
    op.privilege = 2;
    GlobalOpers = {op};
    std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", "Иванов");
    int procMode = -1, enaMode = -1, closeMode = -1;
    s = Read(path, [&](int p) {
        GetCtrlAttribute(p, TOLMEX_PROC_1, ATTR_CTRL_MODE, &procMode);
        GetCtrlAttribute(p, TOLMEX_ENA_SHORT, ATTR_CTRL_MODE, &enaMode);
        GetCtrlAttribute(p, TOLMEX_CLOSE, ATTR_CTRL_MODE, &closeMode);
        UiTestSavePanelImage(p, (Cp1251Path(QRX_PNG_DIR) + "/tolmex-settings-level2.png").c_str());
    });
    GlobalOpers = savedOpers;
    std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", savedName);
    EXPECT_EQ(procMode, VAL_INDICATOR);
    EXPECT_EQ(enaMode, VAL_INDICATOR);
    EXPECT_NE(closeMode, VAL_INDICATOR) << "the button still closes the panel";
    EXPECT_EQ(s->enable[3], 0) << "the values stay from one import to the next";
    FreeChainTables(s);
    // The next operator, a programmer, may change them again.
    s = Read(path, [&](int p) { GetCtrlAttribute(p, TOLMEX_PROC_1, ATTR_CTRL_MODE, &procMode); });
    EXPECT_EQ(procMode, VAL_HOT);
    FreeChainTables(s);
}

// ----- the imported program on the stand-in ---------------------------------------------

// The sample harness's program finds the raised resistance, the open
// loop-back, a short between chains 1 and 2 and a leak of 10 MOhm; the
// fault-free twin passes.
TEST_F(TolmexTest, TheImportedProgramFindsTheHarnessFaults) {
    const std::string net =
        ReadFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str()) + "SHORT X1:1 X1:2 0.2\nLEAK X1:3 X1:8 10M\n";
    // Nothing but the unit is waited for: its waits cost no time.
    clockSleep_ = "0";
    OpenHarness(WriteTempFile("tolmex.net", net), kStation, 40);
    // The insulation readings are fitted over the times the stand-in took them.
    UseStandInClock();
    Import(Path("tab/X-Цепи.txt"), [](int p) { SetCtrlVal(p, TOLMEX_ENA_SHORT, 0); });
    ASSERT_GT(Program.stepCount, 5);
    // Translated at the import: every step does; the topology test's norms,
    // which the tables do not give, are named.
    std::string report;
    for (const UiPopupRequest& r : popups_->Shown())
        if (r.title == "Импорт файла ПО АСК FERDO") report += U(r.text);
    const StepRecord* topology = Step("testtopology");
    ASSERT_NE(topology, nullptr);
    int row = 0;
    while (Program.steps[row] != topology) ++row;
    EXPECT_EQ(report, U("Шаг " + std::to_string(row + 1) +
                        " (Проверка топологии цепей): норм сопротивления в таблицах нет, приняты: цепь не более 10 Ом, "
                        "между цепями не менее 100 кОм\n"));
    // Every question of the run answered with its first button ("Продолжить", "Да"),
    // the adapters confirmed as shown.
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    ConfirmAdapters();
    const std::string protocol = RunWithProtocol();
    import_test::KeepRunLog("tolmex-run.log", protocol);
    const char* const faults[] = {
        "НЕНОРМА: X1:5 и X2:5 = 2.5 Ом (должно быть 0.050 +-100%)",
        "НЕНОРМА: X3:9 и X3:10 = обрыв (должно быть 0.050 +-100%)",
        "Цепь №13 в обрыве: X3:9 и X3:10",
        "Низкое сопротивление изоляции между цепями №1 (X1:1, X2:1) и №2 (X1:2, X2:2) (R=0.2",
        "Низкое сопротивление изоляции между цепями №3 (X1:3, X2:3) и №8 (X1:8, X3:8) (R=",
    };
    for (const char* f : faults) EXPECT_NE(protocol.find(f), std::string::npos) << U(f) << "\n" << U(protocol);
    // The leak's value, about 10 MOhm.
    const size_t leak = protocol.find(faults[4]);
    if (leak != std::string::npos) {
        const std::string value = protocol.substr(leak + std::strlen(faults[4]), 16);
        EXPECT_NEAR(std::atof(value.c_str()), 10.0, 0.5) << U(value);
        EXPECT_NE(value.find("МОм"), std::string::npos) << U(value);
    }
    EXPECT_EQ(protocol.find("Все проверки в норме."), std::string::npos);
    EXPECT_GT(allNotNorm.load(), 0);

    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kStation, 40);
    ConfirmAdapters();
    const std::string good = RunWithProtocol();
    import_test::KeepRunLog("tolmex-good-run.log", good);
    EXPECT_EQ(good.find("НЕНОРМА"), std::string::npos) << U(good);
    EXPECT_EQ(allNotNorm.load(), 0) << U(good);
    EXPECT_NE(good.find("Все проверки в норме."), std::string::npos) << U(good);
}

}  // namespace
