// The RF cable steps on the analyser's stand-in: the band parser's cases,
// the two steps' files and texts, the band editor (lines kept, keys, the
// check without measuring), the sweeps through the run loop judged against
// norms worked from the stand-in's cable, the report table against a golden
// file, the ways a sweep fails or is stopped, and the calibration on its
// parallel task (once, on request, given up, stopped); both editors drawn.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hardware/common.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "script/Script.h"
#include "stepCalibrVELSA.h"
#include "stepTestVELSA.h"
#include "steps_measure/VelsaSteps.h"
#include "test_paths.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The stand-ins' own exports, their libraries loaded once and kept for the
// life of the process (as the binding keeps the drivers).
HMODULE SimLibrary(const char* library) {
    static auto* loaded = new std::map<std::string, HMODULE>;
    HMODULE& h = (*loaded)[library];
    if (!h) h = LoadLibrary(library);
    return h;
}
template <class Fn>
Fn Sim(const char* library, const char* name) {
    HMODULE h = SimLibrary(library);
    return h ? reinterpret_cast<Fn>(GetProcAddress(h, name)) : nullptr;
}
void Station(const char* statement) {
    auto fn = Sim<int32_t (*)(const char*)>("vqsimcore.dll", "vqsim_set");
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(statement), 0) << statement;
}
// The calls of a journal that entered the export name (exactly that name).
size_t Calls(const std::string& journal, const std::string& name) {
    return Count(";" + journal + ";", ";+" + name + ";");
}
bool Called(const std::string& journal, const std::string& name) { return Calls(journal, name) > 0; }
// Where the export's first entry (or exit, with sign '-') stands; npos when none.
size_t CallAt(const std::string& journal, const std::string& name, char sign = '+') {
    const size_t at = (";" + journal + ";").find(std::string(";") + sign + name + ";");
    return at;
}
// The end of a journal, enough to see where it went wrong.
std::string Tail(const std::string& journal) {
    return journal.size() > 400 ? "..." + journal.substr(journal.size() - 400) : journal;
}

// The analyser's call journal since the last read (cleared unless keep).
std::string Journal(bool keep = false) {
    auto fn = Sim<int32_t (*)(char*, int32_t, int32_t)>("vqvelsa_32.dll", "vqvelsasim_journal");
    // A peek (keep) needs only the start, where the marks waited for stand.
    std::string text(keep ? 1 << 16 : 1 << 22, '\0');
    if (fn) fn(text.data(), static_cast<int32_t>(text.size()), keep ? 0 : 1);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The stand-in's cable (a = 2, b = 0.5): the transmission in dB at f Hz.
double CableDb(double f, double a = 2.0, double b = 0.5) {
    const double g = f / 1e9;
    return -(a * std::sqrt(g) + b * g);
}

// Three bands over the setup's sweep (100 points, 60 MHz apart from 60 MHz),
// their norms worked by hand from the cable: band 1 holds 120..960 MHz
// (-0.753 .. -2.440 dB), band 2 1020..3000 MHz (-2.530 .. -4.964 dB), band 3
// 3000..6000 MHz (-4.964 .. -7.899 dB); the 3 GHz point lies on the edge of
// both, and belongs to both.
const char kBands[] = "100МГц;1ГГц;>-3 <0;\n1ГГц;3ГГц;>-6 <-2;\n3ГГц;6ГГц;>-9 <-4;\n";

class VelsaTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        // The editable copies, as an editor asks for them: the types were
        // registered before any station with the analyser, and the end of
        // every run puts the types not offered into their read-only copies.
        for (const char* key : {"testvelsa", "setupvelsa"})
            if (StepTypeMethods* t = FindStepType(key); t && t->setViewMode) t->setViewMode(0);
        RfScanSettings = RfScanSettingsRecord{"", 100, 1, 60e6, 6e9, 0};
        Station("CLEAR");
        Station("TIME_SCALE 0");
        Journal();
    }
    void TearDown() override {
        StopRequested = 0;
        if (stopper_.joinable()) stopper_.join();
        Station("TIME_SCALE 0");
        if (velsa_ && velsa_->session) {
            EXPECT_TRUE(UiTestPumpUntil([] { return BusyParallelTaskCount() == 0; }, 30000));
            auto overlaps = Sim<int32_t (*)(uint32_t)>("vqvelsa_32.dll", "vqvelsasim_overlaps");
            ASSERT_NE(overlaps, nullptr);
            // The binding never lets two calls meet inside the analyser.
            EXPECT_EQ(overlaps(velsa_->session), 0);
            vqvelsa_close(velsa_->session);
            velsa_->session = 0;
        }
        MeasStepsTest::TearDown();
    }
    // The station of the sample configuration: the main unit and the analyser, both open.
    void OpenVelsaStation(bool openAnalyser = true) {
        setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
        setenv("VQ6483_TIME_SCALE", "0", 1);
        OpenMainUnit(Cp1251Path(QRX_TEST_DATA_DIR, "/velsa_instruments.cfg").c_str());
        if (HasFatalFailure()) return;
        velsa_ = FindInstrByName("RF1");
        ASSERT_NE(velsa_, nullptr);
        ASSERT_STREQ(velsa_->typeName, "VELSA");
        if (!openAnalyser) return;
        ASSERT_NE(velsa_->init, nullptr);
        ASSERT_EQ(reinterpret_cast<DrvInitFn>(velsa_->init)(velsa_->resource, 1, 1, &velsa_->session), 0)
            << velsa_->resource;
        ASSERT_NE(velsa_->session, 0u);
    }
    int32_t Cable(const std::string& statement) {
        auto set = Sim<int32_t (*)(uint32_t, const char*)>("vqvelsa_32.dll", "vqvelsasim_set");
        return set && velsa_ ? set(velsa_->session, statement.c_str()) : -1;
    }
    StepRecord* Setup(const std::string& params) { return Loaded("setupvelsa", params); }
    StepRecord* Test(const char* table, const std::string& more = "onerror=\"0\" nCycles=\"1\"") {
        StepRecord* s = Loaded("testvelsa", more);
        if (s) SetTable(s, table);
        return s;
    }
    static void SetTable(StepRecord* s, const char* table) {
        auto* r = reinterpret_cast<TestVelsaRecord*>(s);
        MemFree(r->table);
        r->table = nullptr;
        if (table) {
            r->table = static_cast<char*>(MemAlloc(MEM_HERE, std::strlen(table) + 1));
            std::strcpy(r->table, table);
        }
    }
    // The report rows of the bands: number -> the row.
    static std::map<int, std::string> BandRows(const std::string& protocol) {
        std::map<int, std::string> rows;
        size_t at = 0;
        while ((at = protocol.find("\n| ", at)) != std::string::npos) {
            ++at;
            const size_t end = protocol.find('\n', at);
            const std::string line = protocol.substr(at, end - at);
            int n = 0;
            if (std::sscanf(line.c_str(), "| %d |", &n) == 1) rows[n] = line;
        }
        return rows;
    }
    // The cells of a report row, blanks trimmed.
    static std::vector<std::string> Cells(const std::string& row) {
        std::vector<std::string> cells;
        size_t from = 1;
        for (size_t bar = row.find('|', from); bar != std::string::npos; bar = row.find('|', from)) {
            std::string c = row.substr(from, bar - from);
            c.erase(0, c.find_first_not_of(' '));
            c.erase(c.find_last_not_of(' ') + 1);
            cells.push_back(c);
            from = bar + 1;
        }
        return cells;
    }
    static double Num(const std::string& s) { return std::atof(s.c_str()); }
    // Sets StopRequested once the journal shows the call's exit (or entry).
    void StopAfter(const std::string& mark) {
        stopper_ = std::thread([mark] {
            const double end = Timer() + 30.0;
            while (Timer() < end && !Has(Journal(true), mark)) Sleep(2);
            StopRequested = 1;
        });
    }
    StepTypeMethods* T(const char* key) { return FindStepType(key); }
    struct Outcome {
        int32_t result;
        std::string report;
    };
    // The step's run slot as the run loop calls it, with what it wrote into the protocol.
    Outcome RunStep(StepRecord* s, int withoutHardware = 0) {
        Outcome o{0, ""};
        o.report = ProtocolOf([&] {
            WithoutHardware = withoutHardware;
            o.result = T(s->typeKey)->run(s);
            WithoutHardware = 1;
        });
        return o;
    }
    // The clicks on "Транслировать" and what each shows.
    void CheckTranslate(StepRecord* s, int p);
    InstrRecord* velsa_ = nullptr;
    std::thread stopper_;
};

// ---- the band table ---------------------------------------------------------------

TEST_F(VelsaTest, BandTableParsesAsItsCasesSay) {
    NormCriterion common{};
    const char* limits = "+-1";
    ASSERT_EQ(ParseCriterion(0, &limits, &common, nullptr), 1);
    struct Band {
        uint32_t line;
        double fmin, fmax;
        int normResult;
        const char* norm;
    };
    struct Case {
        const char* text;
        bool withCommon;
        int result;
        const char* status;  // "" when none
        int column, row;     // where it stopped
        std::vector<Band> bands;
    } cases[] = {
        {"53.125МГц;100МГц;-1", true, 1, "", 3, 1, {{1, 53.125e6, 100e6, 1, "-1 +-1"}}},
        {"53МГц;100МГц;-1", true, -1, "Неверное определение диапазона частот!", 1, 1, {}},
        {"100МГц;7ГГц;-1", true, -1, "Неверное определение диапазона частот!", 2, 1, {}},
        {"6.8ГГц;6800 MHz;>-3", false, 1, "", 3, 1, {{1, 6.8e9, 6.8e9, 1, ">-3"}}},
        {"100M;200МГц", false, -1, "Неверное определение диапазона частот!", 1, 1, {}},  // M is milli
        {"abc;200МГц", false, -1, "Неверное определение диапазона частот!", 1, 1, {}},
        // An empty Fmax is the next band's Fmin; an empty Fmin the last band's Fmax.
        {"100МГц;;-1\n200МГц;300МГц;-2", true, 2, "", 3, 2,
         {{1, 100e6, 200e6, 1, "-1 +-1"}, {2, 200e6, 300e6, 1, "-2 +-1"}}},
        {"100МГц;200МГц;>-3\n;300МГц;>-4;\n", false, 2, "", 3, 3,
         {{1, 100e6, 200e6, 1, ">-3"}, {2, 200e6, 300e6, 1, ">-4"}}},
        {";200МГц;-1", true, -1, "Неверное определение диапазона частот!", 1, 1, {}},
        // A last band without Fmax keeps 0.0; blank lines and norm-only lines are no bands but count.
        {"\n  \n;;>-3\n 1ГГц ; 2ГГц ;\n3ГГц", false, 2, "", 3, 5,
         {{4, 1e9, 2e9, 0, ""}, {5, 3e9, 0.0, 0, ""}}},
        {"1ГГц;2ГГц;-3", false, -1, "Определено только значение, но нет критерия нормы!", 3, 1, {}},
        {"1ГГц;2ГГц;+-1", true, -1, "Неверное определение нормы!", 3, 1, {}},
        {"1ГГц;2ГГц;>-3 <-4 >-5", false, -1, "Неверное определение нормы!", 3, 1, {}},
        // A norm that reads as nothing would let everything pass.
        {"1ГГц;2ГГц;норма", false, -1, "Неверное определение нормы!", 3, 1, {}},
        {"1 GHz;2 GHz;<0 >-6;junk after the norm", false, 1, "", 3, 1, {{1, 1e9, 2e9, 1, "<0 >-6"}}},
        {"1ГГц;2ГГц;>-3\r\n2ГГц;3ГГц;>-4\r\n", false, 2, "", 3, 3,
         {{1, 1e9, 2e9, 1, ">-3"}, {2, 2e9, 3e9, 1, ">-4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.text));
        ShowStatus(nullptr);
        RfParseErrorPos at{0, 0};
        EXPECT_EQ(ParseRfBandTable(c.text, c.withCommon ? &common : nullptr, &at), c.result);
        EXPECT_EQ(U(StatusText), U(c.status));
        EXPECT_EQ(at.column, c.column);
        EXPECT_EQ(at.row, c.row);
        if (c.result < 0) continue;
        ASSERT_EQ(RfBandTable.count, static_cast<int>(c.bands.size()));
        for (size_t i = 0; i < c.bands.size(); ++i) {
            const RfBandRow& b = RfBandTable.rows[i];
            EXPECT_EQ(b.line, c.bands[i].line) << i;
            EXPECT_DOUBLE_EQ(b.fmin, c.bands[i].fmin) << i;
            EXPECT_DOUBLE_EQ(b.fmax, c.bands[i].fmax) << i;
            EXPECT_EQ(b.normResult, c.bands[i].normResult) << i;
            EXPECT_EQ(U(b.norm.source), U(c.bands[i].norm)) << i;
        }
    }
    // A value with the common limits takes their bounds around its own nominal.
    ASSERT_EQ(ParseRfBandTable("1ГГц;2ГГц;-3", &common, nullptr), 1);
    const NormCriterion& n = RfBandTable.rows[0].norm;
    EXPECT_EQ(CheckCriterion(n.boundCodes, n.bounds, n.nominal, -3.9), 0);
    EXPECT_EQ(CheckCriterion(n.boundCodes, n.bounds, n.nominal, -4.1), -1);
    EXPECT_EQ(CheckCriterion(n.boundCodes, n.bounds, n.nominal, -1.9), 1);
}

TEST_F(VelsaTest, MagnitudesBecomeDecibelsWithTheFloorAsGiven) {
    EXPECT_DOUBLE_EQ(RfMagnitudeDb(1.0), 0.0);
    EXPECT_NEAR(RfMagnitudeDb(0.5), -6.0206, 1e-4);
    EXPECT_NEAR(RfMagnitudeDb(1e-9), -180.0, 1e-9);
    EXPECT_DOUBLE_EQ(RfMagnitudeDb(0.9e-9), -120.0);
    EXPECT_DOUBLE_EQ(RfMagnitudeDb(0.0), -120.0);
}

// ---- files and texts --------------------------------------------------------------

TEST_F(VelsaTest, NewStepsDescribeThemselvesAndFilesLoadAsWritten) {
    StepRecord* setup = Add("setupvelsa");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(U(Describe(setup)),
              U("    (Настройка проверки ВЧ кабелей)\nПроверяемый параметр: S21\n"
                "Измерение 100 точек по 1 мс, от 60 МГц до 6 ГГц Калибровка проводится по запросу оператора\n"));
    EXPECT_EQ(U(Saved(setup)), U("param=S21 alg=3 nFreq=100 aper=1 Fmin=60000000 Fmax=6e+09 Message= "));
    StepRecord* test = Add("testvelsa");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(U(Describe(test)), U("    (Проверка ВЧ кабелей)\nЗаголовок: \nТаблица:\n<отсутствует>\n"));
    EXPECT_EQ(Saved(test), "onerror=0 nCycles=0 header= colw1=0 colw2=0 colw3=0 ");

    // Absent settings: never calibrate, 100 points of 1 ms, no range.
    StepRecord* old = Setup("param=\"\"");
    EXPECT_EQ(U(Describe(old)),
              U("    (Настройка проверки ВЧ кабелей)\nПроверяемый параметр: S21\n"
                "Измерение 100 точек по 1 мс, от 0 Гц до 0 Гц "));
    StepRecord* full = Setup("param=\"S21\" alg=\"2\" nFreq=\"20\" aper=\"4\" Fmin=\"1e8\" Fmax=\"2.5e9\" "
                             "Message=\"Подключите кабель $$n\"");
    full->comment[0] = 'c';
    full->comment[1] = '\0';
    EXPECT_EQ(U(Describe(full)),
              U("    c\n    (Настройка проверки ВЧ кабелей)\nПроверяемый параметр: S21\n"
                "Измерение 20 точек по 4 мс, от 100 МГц до 2.5 ГГц Калибровка проводится однократно\n"
                "Сообщение оператору:\nПодключите кабель $$n\n"));

    // The test step: its text ends in a line feed, cycles 0 read as 1, the
    // common limits saved only while on.
    XmlDocHandle doc = xmldoc_FromText(
        "<params onerror=\"2\" header=\"Кабель %s\" chkstr=\"+-1\" commonnorm=\"1\">1ГГц;2ГГц;-3;</params>", 0);
    ASSERT_NE(doc, 0);
    StepRecord* loaded = Add("testvelsa");
    T("testvelsa")->load(loaded, xmldoc_Root(doc));
    xmldoc_Close(doc);
    EXPECT_EQ(U(Describe(loaded)),
              U("    (Проверка ВЧ кабелей)\nЗаголовок: Кабель %s\nГраницы проверки: +-1\n"
                "При ненорма - запрос действия.\nТаблица:\n1ГГц;2ГГц;-3;\n\n"));
    EXPECT_EQ(U(Saved(loaded)),
              U("onerror=2 nCycles=1 header=Кабель %s commonnorm=1 chkstr=+-1 colw1=0 colw2=0 colw3=0 "));
    auto* t = reinterpret_cast<TestVelsaRecord*>(loaded);
    t->nCycles = 3;
    t->onerror = 1;
    EXPECT_TRUE(Has(Describe(loaded), "Количество циклов проверки: 3\n"));
    EXPECT_TRUE(Has(Describe(loaded), "При ненорме - останов.\n"));
    // A copy has its own table.
    StepRecord* copy = T("testvelsa")->clone(loaded);
    ASSERT_NE(copy, nullptr);
    auto* c = reinterpret_cast<TestVelsaRecord*>(copy);
    ASSERT_NE(c->table, nullptr);
    EXPECT_NE(c->table, t->table);
    EXPECT_STREQ(c->table, t->table);
    T("testvelsa")->free(copy);
    EXPECT_EQ(T("testvelsa")->weight(loaded), 100.0);
    EXPECT_EQ(T("setupvelsa")->weight, nullptr);
}

// ---- the editor -------------------------------------------------------------------

TEST_F(VelsaTest, EditorKeepsEveryLineOfTheBandTable) {
    StepRecord* s = Add("testvelsa");
    ASSERT_NE(s, nullptr);
    auto* r = reinterpret_cast<TestVelsaRecord*>(s);
    std::string text;
    for (int i = 0; i < 25; ++i) text += std::to_string(100 + 100 * i) + "МГц;" + std::to_string(150 + 100 * i) +
                                         "МГц;>-" + std::to_string(i) + ";\n";
    SetTable(s, text.c_str());
    StepTypeMethods* type = T("testvelsa");
    const int p = type->show(s);
    ASSERT_GT(p, 0);
    int rows = 0;
    GetNumTableRows(p, TVELSAP_TABLE, &rows);
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(type->readPanel(s), 0);  // nothing changed, nothing lost
    EXPECT_EQ(std::string(r->table), text);

    // A line with only Fmin, blank lines and lines in another form keep their bands.
    const char* loose = "100МГц;200МГц;>-3\n\n300МГц\n400МГц;500МГц;<0 >-6;tail";
    SetTable(s, loose);
    ASSERT_EQ(ParseRfBandTable(loose, nullptr, nullptr), 3);
    std::vector<RfBandRow> before(RfBandTable.rows, RfBandTable.rows + RfBandTable.count);
    type->show(s);
    GetNumTableRows(p, TVELSAP_TABLE, &rows);
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(type->readPanel(s), 1);
    EXPECT_EQ(U(r->table), U("100МГц;200МГц;>-3;\n;;;\n300МГц;;;\n400МГц;500МГц;<0 >-6;\n"));
    ASSERT_EQ(ParseRfBandTable(r->table, nullptr, nullptr), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RfBandTable.rows[i].line, before[i].line);
        EXPECT_EQ(RfBandTable.rows[i].fmin, before[i].fmin);
        EXPECT_EQ(RfBandTable.rows[i].fmax, before[i].fmax);
        EXPECT_STREQ(RfBandTable.rows[i].norm.source, before[i].norm.source);
    }
    // A ';' typed into a cell ends it; an empty table is none.
    SetTableCellVal(p, TVELSAP_TABLE, MakePoint(3, 1), ">-2;<0");
    EXPECT_EQ(type->readPanel(s), 1);
    EXPECT_EQ(U(std::string(r->table).substr(0, std::strlen("100МГц;200МГц;>-2;\n"))), U("100МГц;200МГц;>-2;\n"));
    ClearTableCellRange(p, TVELSAP_TABLE, VAL_TABLE_ENTIRE_RANGE);
    EXPECT_EQ(type->readPanel(s), 1);
    EXPECT_EQ(r->table, nullptr);
}

TEST_F(VelsaTest, TableKeysDeleteInsertClearAndFindTheEnd) {
    StepRecord* s = Add("testvelsa");
    SetTable(s, "1ГГц;2ГГц;>-1;\n2ГГц;3ГГц;>-2;\n3ГГц;4ГГц;>-3;\n4ГГц;5ГГц;;\n");
    StepTypeMethods* type = T("testvelsa");
    const int p = type->show(s);
    ASSERT_GT(p, 0);
    auto cell = [&](int col, int row) {
        char text[256] = "";
        GetTableCellVal(p, TVELSAP_TABLE, MakePoint(col, row), text);
        return std::string(text);
    };
    // Whole rows: deleted, the table topped up to 20, the cursor in their place.
    SetTableSelection(p, TVELSAP_TABLE, MakeRect(2, 1, 1, 3));
    ASSERT_EQ(UiTestKey(p, TVELSAP_TABLE, VAL_BACKSPACE_VKEY), 0);
    int rows = 0;
    GetNumTableRows(p, TVELSAP_TABLE, &rows);
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(U(cell(1, 2)), U("3ГГц"));
    Point active{};
    GetActiveTableCell(p, TVELSAP_TABLE, &active);
    EXPECT_EQ(active.y, 2);
    Rect sel{};
    GetTableSelection(p, TVELSAP_TABLE, &sel);
    EXPECT_EQ(sel.height * sel.width, 0);
    // A narrower block: emptied.
    SetTableSelection(p, TVELSAP_TABLE, MakeRect(1, 2, 2, 2));
    ASSERT_EQ(UiTestKey(p, TVELSAP_TABLE, VAL_BACKSPACE_VKEY), 0);
    EXPECT_EQ(U(cell(1, 1)), U("1ГГц"));
    EXPECT_EQ(cell(2, 1), "");
    EXPECT_EQ(cell(3, 2), "");
    // Ctrl+Insert: an empty row at the active row.
    SetTableSelection(p, TVELSAP_TABLE, VAL_EMPTY_RECT);
    SetActiveTableCell(p, TVELSAP_TABLE, MakePoint(1, 1));
    ASSERT_EQ(UiTestKey(p, TVELSAP_TABLE, VAL_MENUKEY_MODIFIER | VAL_INSERT_VKEY), 0);
    EXPECT_EQ(cell(1, 1), "");
    EXPECT_EQ(U(cell(1, 2)), U("1ГГц"));
    // Ctrl+End: the last non-empty cell, from the bottom and from the right.
    ASSERT_EQ(UiTestKey(p, TVELSAP_TABLE, VAL_MENUKEY_MODIFIER | VAL_END_VKEY), 0);
    GetActiveTableCell(p, TVELSAP_TABLE, &active);
    EXPECT_EQ(active.y, 4);
    EXPECT_EQ(active.x, 2);
    // Ctrl+C on the active cell: its text, marked Russian.
    ASSERT_EQ(UiTestKey(p, TVELSAP_TABLE, VAL_MENUKEY_MODIFIER | 'C'), 0);
    char* clip = nullptr;
    int available = 0;
    ClipboardGetText(&clip, &available);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(U(clip), U("5ГГц"));
    free(clip);
    // The down button moves the active row.
    SetActiveTableCell(p, TVELSAP_TABLE, MakePoint(1, 2));
    ASSERT_EQ(UiTestClick(p, TVELSAP_DOWN), 0);
    EXPECT_EQ(U(cell(1, 2)), U("3ГГц"));
    EXPECT_EQ(U(cell(1, 3)), U("1ГГц"));
}

TEST_F(VelsaTest, TranslatePutsTheCursorOnTheFaultOrSaysOkAndWritesNothing) {
    StepRecord* s = Add("testvelsa");
    SetTable(s, "1ГГц;2ГГц;>-3;\n2ГГц;3ГГц;>-4;\n3ГГц;7ГГц;>-5;\n");
    StepTypeMethods* type = T("testvelsa");
    const int p = type->show(s);
    ASSERT_GT(p, 0);
    const std::string report = ProtocolOf([&] { CheckTranslate(s, p); });
    EXPECT_EQ(U(report), "");
    EXPECT_EQ(LogSuppressed, 0);
}

void VelsaTest::CheckTranslate(StepRecord* s, int p) {
    ASSERT_EQ(UiTestClick(p, TVELSAP_TRANSLATE), 0);
    EXPECT_EQ(U(StatusText), U("Неверное определение диапазона частот!"));
    Point active{};
    GetActiveTableCell(p, TVELSAP_TABLE, &active);
    EXPECT_EQ(active.x, 2);
    EXPECT_EQ(active.y, 3);
    EXPECT_EQ(GetActiveCtrl(p), TVELSAP_TABLE);
    // Mended on the panel only; the record is not read.
    SetTableCellVal(p, TVELSAP_TABLE, MakePoint(2, 3), "6ГГц");
    ASSERT_EQ(UiTestClick(p, TVELSAP_TRANSLATE), 0);
    EXPECT_STREQ(StatusText, "OK");
    EXPECT_TRUE(Has(reinterpret_cast<TestVelsaRecord*>(s)->table, "7ГГц"));
    // A value needs the common limits; wrong limits are named as such.
    SetTableCellVal(p, TVELSAP_TABLE, MakePoint(3, 2), "-4");
    ASSERT_EQ(UiTestClick(p, TVELSAP_TRANSLATE), 0);
    EXPECT_EQ(U(StatusText), U("Определено только значение, но нет критерия нормы!"));
    GetActiveTableCell(p, TVELSAP_TABLE, &active);
    EXPECT_EQ(active.x, 3);
    EXPECT_EQ(active.y, 2);
    SetCtrlVal(p, TVELSAP_COMMONNORM, 1);
    SetCtrlVal(p, TVELSAP_CHKSTR, "+-1 x");
    ASSERT_EQ(UiTestClick(p, TVELSAP_TRANSLATE), 0);
    EXPECT_EQ(U(StatusText), U("Ошибка в указании общих границ проверки"));
    SetCtrlVal(p, TVELSAP_CHKSTR, "-2");
    ASSERT_EQ(UiTestClick(p, TVELSAP_TRANSLATE), 0);
    EXPECT_EQ(U(StatusText), U("Не указаны общие границы проверки"));
    SetCtrlVal(p, TVELSAP_CHKSTR, "+-1");
    ASSERT_EQ(UiTestClick(p, TVELSAP_TRANSLATE), 0);
    EXPECT_STREQ(StatusText, "OK");
    // A field beyond its limit is refused, the cursor on it.
    SetTableCellVal(p, TVELSAP_TABLE, MakePoint(1, 3), std::string(70, '1').c_str());
    ASSERT_EQ(UiTestClick(p, TVELSAP_TRANSLATE), 0);
    EXPECT_EQ(U(StatusText), U("Слишком длинные строки в таблице"));
    GetActiveTableCell(p, TVELSAP_TABLE, &active);
    EXPECT_EQ(active.x, 1);
    EXPECT_EQ(active.y, 3);
}

TEST_F(VelsaTest, BothEditorsDrawn) {
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    StepRecord* t = Add("testvelsa");
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += std::to_string(100 + 200 * i) + "МГц;" + std::to_string(300 + 200 * i) + "МГц;>-" +
                std::to_string(3 + i / 5) + " <0;\n";
    SetTable(t, text.c_str());
    std::strcpy(reinterpret_cast<TestVelsaRecord*>(t)->chkstr, "+-1.5");  // kept while off, shown dimmed
    StepTypeMethods* type = T("testvelsa");
    int p = type->show(t);
    ASSERT_GT(p, 0);
    int dimmed = 0;
    GetCtrlAttribute(p, TVELSAP_CHKSTR, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    int w = 0, h = 0;
    ASSERT_EQ(UiTestSavePanelImage(p, Cp1251Path(QRX_PNG_DIR, "/testvelsa_limits_off.png").c_str(), &w, &h), 0);
    EXPECT_GT(w, 500);
    // The check box undims the common limits at once.
    ASSERT_EQ(UiTestClick(p, TVELSAP_COMMONNORM), 0);
    GetCtrlAttribute(p, TVELSAP_CHKSTR, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    ASSERT_EQ(UiTestSavePanelImage(p, Cp1251Path(QRX_PNG_DIR, "/testvelsa_limits_on.png").c_str()), 0);
    // The move buttons say what the main menu's move items say.
    char tip[256] = "";
    GetCtrlAttribute(p, TVELSAP_UP, ATTR_TOOLTIP_TEXT, tip);
    EXPECT_EQ(U(tip), U("Переместить выше"));
    // Relayout: the table spans the panel and ends above the bottom row.
    SetPanelAttribute(p, ATTR_HEIGHT, 600);
    T("testvelsa")->relayout(t);
    int tableTop = 0, tableHeight = 0, tableWidth = 0, ringTop = 0, buttonTop = 0;
    GetCtrlAttribute(p, TVELSAP_TABLE, ATTR_TOP, &tableTop);
    GetCtrlAttribute(p, TVELSAP_TABLE, ATTR_HEIGHT, &tableHeight);
    GetCtrlAttribute(p, TVELSAP_TABLE, ATTR_WIDTH, &tableWidth);
    GetCtrlAttribute(p, TVELSAP_ONERROR, ATTR_TOP, &ringTop);
    GetCtrlAttribute(p, TVELSAP_TRANSLATE, ATTR_TOP, &buttonTop);
    EXPECT_EQ(tableHeight, 600 - 146);
    EXPECT_LT(tableTop + tableHeight, 600 - 26);
    EXPECT_EQ(tableWidth, 600 - 2);
    EXPECT_EQ(ringTop, 600 - 24);
    EXPECT_EQ(buttonTop, 600 - 26);
    SetPanelAttribute(p, ATTR_HEIGHT, 480);
    T("testvelsa")->relayout(t);

    StepRecord* setup = Setup("param=\"S21\" alg=\"3\" nFreq=\"100\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\" "
                              "Message=\"Подключите нормализатор к портам 1 и 2\"");
    const int q = T("setupvelsa")->show(setup);
    ASSERT_GT(q, 0);
    char fmin[64] = "";
    GetCtrlVal(q, CVELSAP_FMIN, fmin);
    EXPECT_EQ(U(fmin), U("60 МГц"));
    ASSERT_EQ(UiTestSavePanelImage(q, Cp1251Path(QRX_PNG_DIR, "/setupvelsa.png").c_str()), 0);
    // "F мин" takes a typed frequency as frequency text; anything else stays.
    SetCtrlVal(q, CVELSAP_FMIN, "");
    ASSERT_EQ(UiTestType(q, CVELSAP_FMIN, "1.5ГГц"), 0);
    ASSERT_EQ(UiTestKey(q, CVELSAP_FMIN, VAL_ENTER_VKEY), 0);
    GetCtrlVal(q, CVELSAP_FMIN, fmin);
    EXPECT_EQ(U(fmin), U(FormatHertz(1.5e9)));
    SetCtrlVal(q, CVELSAP_FMIN, "");
    ASSERT_EQ(UiTestType(q, CVELSAP_FMIN, "около 1ГГц"), 0);
    ASSERT_EQ(UiTestKey(q, CVELSAP_FMIN, VAL_ENTER_VKEY), 0);
    GetCtrlVal(q, CVELSAP_FMIN, fmin);
    EXPECT_EQ(U(fmin), U("около 1ГГц"));
    // Read back: the typed frequency is the step's.
    SetCtrlVal(q, CVELSAP_FMIN, "1.5 ГГц");
    EXPECT_GE(T("setupvelsa")->readPanel(setup), 1);
    EXPECT_TRUE(Has(Describe(setup), "от 1.5 ГГц до 6 ГГц"));
}

// ---- the run ----------------------------------------------------------------------

TEST_F(VelsaTest, FaultFreeCablePassesAndANotchFailsOnlyItsBand) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    Setup("param=\"S21\" alg=\"1\" nFreq=\"100\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\"");
    Test(kBands);
    std::string protocol = RunWithProtocol(1);
    std::map<int, std::string> rows = BandRows(protocol);
    ASSERT_EQ(rows.size(), 3u) << U(protocol);
    const double expected[3][2] = {{CableDb(960e6), CableDb(120e6)},
                                   {CableDb(3e9), CableDb(1020e6)},
                                   {CableDb(6e9), CableDb(3e9)}};
    for (int b = 1; b <= 3; ++b) {
        std::vector<std::string> c = Cells(rows[b]);
        ASSERT_EQ(c.size(), 7u) << U(rows[b]);
        EXPECT_NEAR(Num(c[4]), expected[b - 1][0], 0.002) << U(rows[b]);
        EXPECT_NEAR(Num(c[5]), expected[b - 1][1], 0.002) << U(rows[b]);
        EXPECT_EQ(c[6], "") << U(rows[b]);
    }
    EXPECT_TRUE(Has(protocol, "  Проверка завершена без ошибок.")) << U(protocol);
    // Calibrated once before the sweep, the sweep set up as the setup said.
    const std::string j = Journal();
    EXPECT_EQ(Calls(j, "vqvelsa_calibration_S_step"), 1u) << Tail(j);
    EXPECT_EQ(Calls(j, "vqvelsa_scan_start"), 1u) << Tail(j);
    EXPECT_LT(CallAt(j, "vqvelsa_calibration_S_finish", '-'), CallAt(j, "vqvelsa_scan_start")) << Tail(j);

    // A notch at 1.98 GHz, 20 dB deep: band 2 alone is outside its norm.
    const double metres = 0.66 * 299792458.0 / (4.0 * 1.98e9);
    char fault[64];
    std::snprintf(fault, sizeof fault, "FAULT %.9f 20", metres);
    ASSERT_EQ(Cable(fault), 0);
    protocol = RunWithProtocol(1);
    rows = BandRows(protocol);
    ASSERT_EQ(rows.size(), 3u) << U(protocol);
    EXPECT_EQ(Cells(rows[1])[6], "");
    EXPECT_EQ(U(Cells(rows[2])[6]), U("НЕНОРМА"));
    EXPECT_EQ(Cells(rows[3])[6], "");
    EXPECT_NEAR(Num(Cells(rows[2])[4]), CableDb(1.98e9) - 20.0, 0.05) << U(rows[2]);
    EXPECT_TRUE(Has(protocol, "  Общее количество ненорм - 1.")) << U(protocol);
}

TEST_F(VelsaTest, ReportTableAtLevelFourMatchesTheGoldenFile) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    Setup("param=\"S21\" alg=\"0\" nFreq=\"100\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\"");
    Test(kBands, "onerror=\"0\" nCycles=\"1\" header=\"Кабель ВЧ-1 (%d)\"");
    const std::string protocol = RunWithProtocol(4);
    const size_t from = protocol.find("----");
    const size_t last = protocol.rfind("----");
    ASSERT_NE(from, std::string::npos) << U(protocol);
    const size_t begin = protocol.rfind('\n', from) == std::string::npos ? 0 : protocol.rfind('\n', from) + 1;
    const size_t end = protocol.find('\n', last);
    std::string table = protocol.substr(begin, end + 1 - begin);
    table.erase(std::remove(table.begin(), table.end(), '\r'), table.end());
    std::string golden;
    ASSERT_EQ(SysReadWholeFile(Cp1251Path(QRX_TEST_DATA_DIR, "/velsa_report.txt").c_str(), &golden, 1), 0);
    golden.erase(std::remove(golden.begin(), golden.end(), '\r'), golden.end());
    EXPECT_EQ(U(table), U(golden));
}

TEST_F(VelsaTest, CyclesCombineTheirMinimaAndMaxima) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    Station("TIME_SCALE 1");
    // Four sweeps of 100 points of 1 ms: a second each, each within its own time.
    Setup("param=\"S21\" alg=\"0\" nFreq=\"100\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\"");
    StepRecord* s = Test("100МГц;1ГГц;>-3 <0;\n");
    reinterpret_cast<TestVelsaRecord*>(s)->nCycles = 4;
    // After the first sweep the cable loses less: its maxima come from the
    // later sweeps, its minima from the first.
    stopper_ = std::thread([this] {
        const double end = Timer() + 30.0;
        while (Timer() < end && !Has(Journal(true), "-vqvelsa_scan_read")) Sleep(2);
        Cable("LOSS 1 0.25");
    });
    const std::string protocol = RunWithProtocol(1);
    stopper_.join();
    std::map<int, std::string> rows = BandRows(protocol);
    ASSERT_EQ(rows.size(), 1u) << U(protocol);
    EXPECT_NEAR(Num(Cells(rows[1])[4]), CableDb(960e6), 0.002) << U(rows[1]);
    EXPECT_NEAR(Num(Cells(rows[1])[5]), CableDb(120e6, 1.0, 0.25), 0.002) << U(rows[1]);
    EXPECT_EQ(Calls(Journal(), "vqvelsa_scan_start"), 4u);
    EXPECT_FALSE(Has(protocol, "Сканирование не завершено!")) << U(protocol);
}

TEST_F(VelsaTest, SlowPointsHaveTheirTimeAndAStuckSweepIsReset) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    Station("TIME_SCALE 1");
    // 20 points of 4 ms take 0.8 s of the analyser's time, beyond 20 x 35 ms.
    RfScanSettings = RfScanSettingsRecord{"S21", 20, 4, 60e6, 6e9, 1};
    StepRecord* s = Test("100МГц;6ГГц;<0;\n");
    Outcome o = RunStep(s);
    EXPECT_EQ(o.result, 0) << U(StatusText);
    EXPECT_TRUE(Has(o.report, "  Проверка завершена без ошибок.")) << U(o.report);
    std::string j = Journal();
    EXPECT_TRUE(Called(j, "vqvelsa_scan_frequency_q")) << Tail(j);
    EXPECT_FALSE(Called(j, "vqvelsa_reset")) << Tail(j);

    // A sweep that never ends: given up after its time, the analyser reset.
    ASSERT_EQ(Cable("STUCK 1"), 0);
    RfScanSettings.aperture = 1;
    o = RunStep(s);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(U(StatusText), U("Сканирование не завершено!"));
    EXPECT_TRUE(Has(o.report, "  Ошибка процесса исполнения проверки!")) << U(o.report);
    j = Journal();
    ASSERT_TRUE(Called(j, "vqvelsa_scan_start")) << Tail(j);
    ASSERT_TRUE(Called(j, "vqvelsa_reset")) << Tail(j);
    EXPECT_GT(CallAt(j, "vqvelsa_reset"), CallAt(j, "vqvelsa_scan_start")) << Tail(j);
    EXPECT_FALSE(Called(j, "vqvelsa_scan_read")) << Tail(j);
    int visible = 1;
    GetPanelAttribute(DelayPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    ASSERT_EQ(Cable("STUCK 0"), 0);
}

TEST_F(VelsaTest, DriverErrorsAndMissingPiecesEndTheTest) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    RfScanSettings = RfScanSettingsRecord{"S21", 100, 1, 60e6, 6e9, 1};
    StepRecord* s = Test(kBands);
    // The driver refuses the sweep's start: its own text.
    Station("FAIL vqvelsa_scan_start:0:0xBFFC0804");
    char driverText[256] = "";
    vqvelsa_error_message(velsa_->session, static_cast<int32_t>(0xBFFC0804), driverText);
    ASSERT_NE(driverText[0], '\0');
    Outcome o = RunStep(s);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(U(StatusText), U(std::string("Ошибка VELSA: ") + driverText));
    EXPECT_TRUE(Has(o.report, "  Ошибка процесса исполнения проверки!")) << U(o.report);
    EXPECT_FALSE(Called(Journal(), "vqvelsa_reset"));
    Station("CLEAR");
    // No open analyser.
    const uint32_t session = velsa_->session;
    velsa_->session = 0;
    EXPECT_EQ(RunStep(s).result, -1);
    EXPECT_EQ(U(StatusText), U("Инструмент VELSA не найден!"));
    velsa_->session = session;
    // No setup since the program started.
    RfScanSettings.measParam[0] = '\0';
    EXPECT_EQ(RunStep(s).result, -1);
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_EQ(U(popups_->Shown().back().text), U("Неподдерживаемый проверяемый параметр!"));
}

// A last band without an upper edge: no sweep point falls into it, so it
// was not measured; its cells say so within the table's columns and, having
// a norm, it is a fault. Every line of the table is as long as its dashes.
// A driver error after the head closes the table all the same.
TEST_F(VelsaTest, AnUnreachedBandIsAFaultAndTheTableStaysClosed) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    RfScanSettings = RfScanSettingsRecord{"S21", 100, 1, 60e6, 6e9, 1};
    StepRecord* s = Test("100МГц;1ГГц;>-3 <0;\n3ГГц;;>-9 <-4;\n");
    Outcome o = RunStep(s);
    EXPECT_EQ(o.result, 1) << U(o.report);
    std::map<int, std::string> rows = BandRows(o.report);
    ASSERT_EQ(rows.size(), 2u) << U(o.report);
    EXPECT_EQ(Cells(rows[1])[6], "") << U(rows[1]);
    const std::vector<std::string> unreached = Cells(rows[2]);
    ASSERT_EQ(unreached.size(), 7u) << U(rows[2]);
    EXPECT_EQ(U(unreached[4]), U("нет"));
    EXPECT_EQ(U(unreached[5]), U("нет"));
    EXPECT_EQ(U(unreached[6]), U("НЕНОРМА"));
    const size_t dash = o.report.find("----");
    ASSERT_NE(dash, std::string::npos);
    const size_t width = o.report.find_first_of("\r\n", dash) - dash;
    for (const auto& row : rows) EXPECT_EQ(row.second.size(), width) << U(row.second);
    // without a norm an unreached band reports, and does not count
    SetTable(s, "3ГГц;;;\n");
    o = RunStep(s);
    EXPECT_EQ(o.result, 0) << U(o.report);
    EXPECT_EQ(U(Cells(BandRows(o.report)[1])[4]), U("нет"));

    // The driver refuses the sweep: the report's table ends with its dashes.
    SetTable(s, kBands);
    Station("FAIL vqvelsa_scan_start:0:0xBFFC0804");
    o = RunStep(s);
    Station("CLEAR");
    EXPECT_EQ(o.result, -1);
    const size_t head = o.report.find("Fmin");
    ASSERT_NE(head, std::string::npos) << U(o.report);
    const size_t last = o.report.rfind("----");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(last, head) << "the table is closed after its head: " << U(o.report);
    EXPECT_EQ(o.report.find("| 1 |"), std::string::npos) << U(o.report);
}

TEST_F(VelsaTest, StopsEndTheSweepWithNothingAndTheBandsWithTheFaultsSoFar) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    Station("TIME_SCALE 1");
    RfScanSettings = RfScanSettingsRecord{"S21", 100, 1, 60e6, 6e9, 1};
    // Every band fails ">0" on the cable.
    StepRecord* s = Test("100МГц;1ГГц;>0;\n1ГГц;3ГГц;>0;\n3ГГц;6ГГц;>0;\n");
    StopAfter("+vqvelsa_scan_state");
    Outcome o = RunStep(s);
    stopper_.join();
    EXPECT_EQ(o.result, 0);
    EXPECT_FALSE(Called(Journal(), "vqvelsa_scan_read"));
    EXPECT_FALSE(Has(o.report, "НЕНОРМА")) << U(o.report);
    StopRequested = 0;

    // Without hardware every band reads 1.234 .. 3.456: a band norm of -3
    // with the common limits +-1 fails them all.
    auto* r = reinterpret_cast<TestVelsaRecord*>(s);
    r->commonnorm = 1;
    std::strcpy(r->chkstr, "+-1");
    SetTable(s, "100МГц;1ГГц;-3;\n1ГГц;3ГГц;-3;\n3ГГц;6ГГц;-3;\n4ГГц;5ГГц;-3;\n");
    o = RunStep(s, 1);
    EXPECT_EQ(o.result, 4);
    EXPECT_EQ(Count(o.report, "НЕНОРМА"), 4u) << U(o.report);
    EXPECT_EQ(Count(o.report, "|    1.234 |    3.456 |"), 4u) << U(o.report);
    // A stop among the bands: the faults so far, then the closing dash line.
    static int pumps;
    pumps = 0;
    struct Stopper {
        static void Call(void*) {
            if (++pumps >= 3) StopRequested = 1;
            else PostDeferredCall(Call, nullptr);
        }
    };
    PostDeferredCall(Stopper::Call, nullptr);
    o = RunStep(s, 1);
    EXPECT_GT(o.result, 0);
    EXPECT_LT(o.result, 4);
    EXPECT_EQ(static_cast<int>(Count(o.report, "НЕНОРМА")), o.result) << U(o.report);
    const size_t lastRow = o.report.rfind("НЕНОРМА");
    ASSERT_NE(lastRow, std::string::npos);
    const size_t next = o.report.find('\n', lastRow) + 1;
    EXPECT_EQ(o.report.substr(next, 4), "----") << U(o.report);
    StopRequested = 0;
}

// ---- the calibration --------------------------------------------------------------

TEST_F(VelsaTest, CalibrationOncePerProgramStartAndOnRequestWithWriting) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    Setup("param=\"S21\" alg=\"2\" nFreq=\"20\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\"");
    Test("100МГц;6ГГц;<0;\n");
    RunWithProtocol(1);
    RunWithProtocol(1);
    std::string j = Journal();
    EXPECT_EQ(Calls(j, "vqvelsa_calibration_S_step"), 1u) << Tail(j);
    EXPECT_EQ(Calls(j, "vqvelsa_scan_start"), 2u) << Tail(j);
    EXPECT_EQ(Calls(j, "vqvelsa_calibration_S_write"), 0u) << Tail(j);
    EXPECT_EQ(RfScanSettings.calibrated, 1);

    // On request: asked, then calibrated and written into the analyser.
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    Setup("param=\"S21\" alg=\"3\" nFreq=\"20\" aper=\"4\" Fmin=\"6e7\" Fmax=\"6e9\"");
    popups_->Answer(1);
    RunWithProtocol(1);
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Провести калибровку инструмента проверки ВЧ кабелей?"));
    j = Journal();
    EXPECT_EQ(Calls(j, "vqvelsa_calibration_S_step"), 1u) << Tail(j);
    ASSERT_TRUE(Called(j, "vqvelsa_calibration_S_write")) << Tail(j);
    EXPECT_LT(CallAt(j, "vqvelsa_calibration_S_finish", '-'), CallAt(j, "vqvelsa_calibration_S_write")) << Tail(j);
    // "Нет": no calibration.
    popups_->Answer(0);
    RunWithProtocol(1);
    EXPECT_EQ(Calls(Journal(), "vqvelsa_calibration_S_step"), 0u);
}

TEST_F(VelsaTest, TheMessageShowsItsVariablesAndAbortStopsTheRun) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    StepRecord* s = Setup("param=\"S21\" alg=\"1\" nFreq=\"20\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\" "
                          "Message=\"Подключите кабель $$n (100%s)\"");
    SetNumVarValue("$$n", 7.0);
    popups_->Answer(1);
    EXPECT_EQ(RunStep(s).result, 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    const UiPopupRequest shown = popups_->Shown()[0];
    EXPECT_EQ(U(shown.title), U("Калибровка инструмента проверки ВЧ кабелей"));
    EXPECT_EQ(U(shown.text), U("Подключите кабель 7 (100%s)"));
    EXPECT_EQ(Calls(Journal(), "vqvelsa_calibration_S_step"), 1u);
    EXPECT_EQ(StopRequested.load(), 0);

    // "Прервать": no calibration, and the run stops.
    Rec("after");
    popups_->Answer(2);
    RunWithProtocol(1);
    EXPECT_TRUE(RecCalls.empty());
    EXPECT_EQ(Calls(Journal(), "vqvelsa_calibration_S_start"), 0u);
}

TEST_F(VelsaTest, CalibrationGivenUpReturnsAtOnceAndTheResetFollowsTheStep) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    Station("TIME_SCALE 1");
    ASSERT_EQ(Cable("CALTIME 1"), 0);
    StepRecord* s = Setup("param=\"S21\" alg=\"1\" nFreq=\"20\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\"");
    const Outcome o = RunStep(s);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(U(StatusText), U("Калибровка не завершена!"));
    std::string j = Journal(true);
    EXPECT_TRUE(Called(j, "vqvelsa_calibration_S_step")) << Tail(j);
    EXPECT_EQ(CallAt(j, "vqvelsa_calibration_S_step", '-'), std::string::npos) << Tail(j);
    EXPECT_FALSE(Called(j, "vqvelsa_reset")) << Tail(j);
    EXPECT_EQ(RfScanSettings.calibrated, 0);
    // The step's remaining time passes at once; the task resets on its way out.
    Station("TIME_SCALE 0");
    ASSERT_TRUE(UiTestPumpUntil([] { return BusyParallelTaskCount() == 0; }, 30000));
    j = Journal();
    const size_t exit = CallAt(j, "vqvelsa_calibration_S_step", '-');
    ASSERT_NE(exit, std::string::npos) << Tail(j);
    ASSERT_TRUE(Called(j, "vqvelsa_reset")) << Tail(j);
    EXPECT_LT(exit, CallAt(j, "vqvelsa_reset")) << Tail(j);
    EXPECT_FALSE(Called(j, "vqvelsa_calibration_S_finish")) << Tail(j);
    EXPECT_EQ(StopRequested.load(), 0);
}

TEST_F(VelsaTest, StoppedCalibrationReturnsAndItsTaskEndsLater) {
    ASSERT_NO_FATAL_FAILURE(OpenVelsaStation());
    Station("TIME_SCALE 1");
    ASSERT_EQ(Cable("CALTIME 0.05"), 0);
    StepRecord* s = Setup("param=\"S21\" alg=\"1\" nFreq=\"20\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\"");
    StopAfter("+vqvelsa_calibration_S_step");
    EXPECT_EQ(RunStep(s).result, 0);
    stopper_.join();
    EXPECT_EQ(CallAt(Journal(true), "vqvelsa_calibration_S_step", '-'), std::string::npos);
    EXPECT_GT(BusyParallelTaskCount(), 0);
    ASSERT_TRUE(UiTestPumpUntil([] { return BusyParallelTaskCount() == 0; }, 30000));
    // Left to itself the task calibrates to the end.
    EXPECT_TRUE(Called(Journal(), "vqvelsa_calibration_S_finish"));
    EXPECT_EQ(RfScanSettings.calibrated, 0);
    StopRequested = 0;
    // Without hardware a calibration counts as done.
    EXPECT_EQ(RunStep(s, 1).result, 0);
    EXPECT_EQ(RfScanSettings.calibrated, 1);
    EXPECT_EQ(Journal(), "");
}

}  // namespace
