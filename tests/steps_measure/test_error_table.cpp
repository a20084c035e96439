// The error table: each measuring test run on the sample harness and on its
// fault-free twin with one driver error injected through the stand-in's
// fault keys (VQ6483_FAIL, VQ6483_LINK_LOSS) at each of the first calls of
// every export the test uses, and at calls spread over the rest so that
// every phase is reached. Whatever the error hits, the run is never a pass:
// the step ends with an execution error or a fail, the protocol never ends
// "Все проверки в норме.", the voltage is off and nothing was switched
// under it.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "autofind_fixture.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "stepSetupPRIZ.h"
#include "stepTestPRIZ.h"
#include "stepTestR.h"
#include "steps_measure/StepsMeasure.h"
#include "test_paths.h"

namespace {

constexpr int kHotSwitches = 12;
const char* const kSampleChannels = kAutoFindChannels;

// The exports of the meter that a lost link answers (the others still work).
bool MeterExport(const std::string& name) {
    static const char* const kMeter[] = {"vq6483_measure", "vq6483_measure_autorange", "vq6483_measure_start",
                                         "vq6483_measure_result", "vq6483_OnU", "vq6483_OnCurr",
                                         "vq6483_check_state", "vq6483_check_state_ext", "vq6483_set_meas_mode"};
    for (const char* m : kMeter)
        if (name == m) return true;
    return false;
}

// The stand-ins' core, loaded once for the process and unloaded at its end.
HMODULE StandInCore() {
    static struct Core {
        HMODULE m = LoadLibrary("vqsimcore.dll");
        ~Core() { if (m) FreeLibrary(m); }
    } core;
    return core.m;
}
using Journal = int32_t (*)(int32_t, char*, int32_t, uint32_t*, double*);
Journal JournalFn() {
    HMODULE lib = StandInCore();
    return lib ? reinterpret_cast<Journal>(GetProcAddress(lib, "vqsim_journal")) : nullptr;
}
// The main unit's calls per export in the journal's entries [first, end).
std::map<std::string, int> JournalCalls(int first, int end, uint32_t session) {
    std::map<std::string, int> calls;
    Journal j = JournalFn();
    if (!j) return calls;
    const int n = std::min(end, static_cast<int>(j(-1, nullptr, 0, nullptr, nullptr)));
    for (int i = first; i < n; ++i) {
        char fn[64] = "";
        uint32_t vi = 0;
        j(i, fn, sizeof fn, &vi, nullptr);
        if (vi == session && std::strncmp(fn, "vq6483_", 7) == 0) ++calls[fn];
    }
    return calls;
}
// The station's journal emptied (it keeps a bounded number of calls).
void ClearJournal() {
    using SetFn = int32_t (*)(const char*);
    HMODULE lib = StandInCore();
    auto set = lib ? reinterpret_cast<SetFn>(GetProcAddress(lib, "vqsim_set")) : nullptr;
    if (set) set("CLEAR");
}
int JournalSize() {
    Journal j = JournalFn();
    return j ? j(-1, nullptr, 0, nullptr, nullptr) : 0;
}

// One injected error: way 0 a status on the call, way 1 the meter's link
// lost from it on (never repaired). The fault key's text.
std::string InjectError(const std::string& fn, int call, int way) {
    char fault[128];
    if (way == 0) {
        std::snprintf(fault, sizeof fault, "%s:%d:0xBFFF0015", fn.c_str(), call);
        setenv("VQ6483_FAIL", fault, 1);
    } else {
        std::snprintf(fault, sizeof fault, "0xBFFC080C@%s:%d", fn.c_str(), call);
        setenv("VQ6483_LINK_LOSS", fault, 1);
        setenv("VQ6483_LINK_REPAIR", "0", 1);
    }
    return fault;
}

struct Program {
    const char* name;
    int kind;  // 0 continuity, 1 shorts, 2 insulation, 3 dielectric, 4 voltage absence, 5 measurement program
    const char* params;
};

// The measurement program: two wires, the bad crimp X1:5 - X2:5, the open
// loop-back X3:9 - X3:10 and the termination resistor, each against its
// norm; a branch on the value read.
const char kMeasProgram[] = "режим R;\n"
                            "X1:1, X2:1 ? &lt;1;\n"
                            "X1:5, X2:5 ? &lt;1;\n"
                            "X3:9, X3:10 ? &lt;1;\n"
                            "$r = измерить X3:5, X3:6;\n"
                            "если ($r &gt; 1050) печать мало\n"
                            "X3:5, X3:6 ? 1k +-5%;\n";

// Continuity; shorts (screening, matrix and final search); insulation
// screening, matrix, detailed and against the chassis; dielectric
// screening and group tests; the voltage absence against the shield.
const Program kPrograms[] = {
    {"целостность", 0, nullptr},
    {"КЗ", 1, "RN=\"1e5\" alg=\"0\" dofast=\"1\" mxcheck=\"1\" onerror=\"0\""},
    {"изоляция: отбраковка", 2, "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"1\" mxcheck=\"0\""},
    {"изоляция: матрица", 2, "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\""},
    {"изоляция: детально", 2, "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\""},
    {"изоляция: от GND", 2, "alg=\"2\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\""},
    {"прочность: отбраковка", 3, "1"},
    {"прочность: группы", 3, "0"},
    {"отсутствие напряжения", 4, "UN=\"0.5\" alg=\"2\" basepoint=\"X3:12\" onerror=\"0\""},
    {"программа измерений", 5, kMeasProgram},
};

const char kSetupRiz[] = "U=\"100\" GND=\"0\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" measdelay=\"0\" "
                         "dontAboveMom=\"0\"";

const char kSetupRizGnd[] = "U=\"100\" GND=\"1\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" "
                            "measdelay=\"0\" dontAboveMom=\"0\"";

struct Totals {
    int cases = 0, execErrors = 0, fails = 0, passes = 0;
    // One case, by how it ended (-1 execution error, 1 fail, 0 pass).
    void Count(int r) {
        if (r == 2) return;
        ++cases;
        if (r < 0) ++execErrors;
        else if (r > 0) ++fails;
        else ++passes;
    }
    // One program's share added to the whole table's; none of its cases passed.
    void Add(const Totals& part) {
        cases += part.cases;
        execErrors += part.execErrors;
        fails += part.fails;
        passes += part.passes;
        EXPECT_EQ(part.passes, 0);
        EXPECT_GT(part.cases, 5);
    }
};

// The sample station's unit (the stand-in's hardware type 4: a meter with
// its own current source), whatever a test before left: the exports a test
// calls, and so the table's cases, depend on it.
constexpr int32_t kSampleHwType = 4;

class ErrorTable : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        HwType = kSampleHwType;
        // The settles, holds and link repairs of every run on the stand-in's
        // clock; the runs wait on nothing but the unit.
        clockSleep_ = "0";
        UseStandInClock();
    }
    void TearDown() override {
        unsetenv("VQ6483_FAIL");
        unsetenv("VQ6483_LINK_LOSS");
        unsetenv("VQ6483_LINK_REPAIR");
        HwType = savedHwType_;
        MeasStepsTest::TearDown();
        chains_.clear();
        pairs_.clear();
    }
    const int32_t savedHwType_ = HwType;
    StepRecord* Loaded(const char* key, const std::string& params) {
        StepRecord* s = Add(key);
        const std::string xml = "<params " + params + "/>";
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        EXPECT_NE(doc, 0);
        FindStepType(key)->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    void SampleChains() { AddSampleChains(); }
    // The journal's size at the two markers around the measuring steps.
    int atStart_ = 0, atEnd_ = 0;
    void Build(const Program& p) {
        AddUutStep();
        auto uut = RecAction;
        RecAction = [this, uut](const std::string& name) {
            if (name == "начало") atStart_ = JournalSize();
            if (name == "конец") atEnd_ = JournalSize();
            return uut ? uut(name) : 0;
        };
        Rec("начало");
        BuildSteps(p);
        Rec("конец");
    }
    void BuildSteps(const Program& p) {
        switch (p.kind) {
        case 0: {
            StepRecord* t = Add("testr");
            const int panel = FindStepType("testr")->show(t);
            SetCtrlVal(panel, TESTRP_RN, "1");
            SetCtrlVal(panel, TESTRP_ONERROR, 0);
            FindStepType("testr")->readPanel(t);
            break;
        }
        case 1: Loaded("testkz", p.params); break;
        case 5: {
            StepRecord* s = Add("program");
            const std::string xml = std::string("<params onerror=\"0\" mode=\"PROGUSERMODE\">") + p.params + "</params>";
            XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
            EXPECT_NE(doc, 0);
            FindStepType("program")->load(s, xmldoc_Root(doc));
            xmldoc_Close(doc);
            break;
        }
        case 4: Loaded("checknou", p.params); break;
        case 2:
            // The ground terminal in use for the test against it.
            Loaded("setupriz", std::strstr(p.params, "alg=\"2\"") ? kSetupRizGnd : kSetupRiz);
            Loaded("testriz", p.params);
            break;
        default: {
            StepRecord* s = Add("setuppriz");
            int panel = FindStepType("setuppriz")->show(s);
            SetCtrlVal(panel, SETUPPRIZP_U, 500.0);
            SetCtrlVal(panel, SETUPPRIZP_URIZE, 0.0);
            SetCtrlVal(panel, SETUPPRIZP_T, 0.02);
            SetCtrlVal(panel, SETUPPRIZP_GND, 0);
            FindStepType("setuppriz")->readPanel(s);
            StepRecord* t = Add("testpriz");
            panel = FindStepType("testpriz")->show(t);
            SetCtrlVal(panel, TESTPRIZP_ALG, 0);
            SetCtrlVal(panel, TESTPRIZP_MAXCHAINS, 0);
            SetCtrlVal(panel, TESTPRIZP_DOFAST, p.params[0] == '1' ? 1 : 0);
            SetCtrlVal(panel, TESTPRIZP_ONERROR, 0);
            FindStepType("testpriz")->readPanel(t);
            break;
        }
        }
        // "Да" to a detailed test, "Прервать" to a failed repair.
        for (int i = 0; i < 8; ++i) popups_->Answer(1);
    }
    std::map<std::string, int> Calls(int first, int end) { return JournalCalls(first, end, Session()); }
    // One run; how it ended: -1 execution error, 1 fail, 0 pass.
    // A case whose call k of `fn` the run never made (a time-driven export
    // called fewer times) injected nothing: 2. The journal holds the call
    // the error answered.
    int RunCase(const Program& p, const char* netlist, const std::string& tag, std::map<std::string, int>* calls,
                const std::string& fn = "", int k = 0) {
        ClearJournal();
        OpenHarness(netlist, kSampleChannels, 40);
        SampleChains();
        Build(p);
        const std::string log = RunWithProtocol();
        if (calls) *calls = Calls(atStart_, atEnd_);
        if (k > 0 && Calls(0, JournalSize())[fn] < k) {
            std::printf("  %s: call never made, nothing injected\n", tag.c_str());
            TearDown();
            SetUp();
            return 2;
        }
        const bool exec = LastStepResult < 0 || StopRequested || hw_errors.load() > 0;
        const bool fail = allNotNorm.load() > 0;
        EXPECT_EQ(log.find("Все проверки в норме."), std::string::npos) << tag << "\n" << U(log);
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0) << tag;
        EXPECT_EQ(Counter(kHotSwitches), 0) << tag;
        EXPECT_EQ(d6483->meas.hvOn, 0) << tag;
        EXPECT_TRUE(exec || fail) << tag << "\n" << U(log);
        TearDown();
        SetUp();
        return exec ? -1 : fail ? 1 : 0;
    }
};

// The calls to hit: the first few, then spread up to the last one.
std::vector<int> Picks(int count) {
    std::vector<int> k;
    for (int i = 1; i <= std::min(count, 2); ++i) k.push_back(i);
    if (count > 4) k.push_back((count + 1) / 2);
    if (count > 2) k.push_back(count);
    return k;
}

Totals g_total;

// One program of the table, on the faulted sample and on its twin.
class ErrorTableCase : public ErrorTable, public ::testing::WithParamInterface<int> {
protected:
    static void TearDownTestSuite() {
        std::printf("Error table: cases %d, execution errors %d, fails %d, passes %d\n", g_total.cases,
                    g_total.execErrors, g_total.fails, g_total.passes);
    }
};

TEST_P(ErrorTableCase, NoInjectedErrorEverPassesAHarness) {
    Totals& total = g_total;
    const std::string nets[] = {Cp1251Path(QRX_SAMPLES_DIR, "/harness.net"), Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net")};
    {
        const Program& p = kPrograms[GetParam() / 2];
        Totals mine;
        for (const char* net : {nets[GetParam() % 2].c_str()}) {
            const bool good = std::strstr(net, "good") != nullptr;
            // The clean run tells which exports the test calls, and how often.
            // The calls before the measuring steps shift the call numbers.
            std::map<std::string, int> calls, before;
            {
                ClearJournal();
                OpenHarness(net, kSampleChannels, 40);
                SampleChains();
                Build(p);
                const std::string log = RunWithProtocol();
                calls = Calls(atStart_, atEnd_);
                before = Calls(0, atStart_);
                // Against the chassis the shield X3:12 reads its own bond to it,
                // on the twin too.
                const bool shieldToChassis = p.kind == 2 && std::strstr(p.params, "alg=\"2\"");
                if (good && !shieldToChassis) {
                    EXPECT_EQ(allNotNorm.load(), 0) << U(p.name) << "\n" << U(log);
                    EXPECT_EQ(LastStepResult, 0) << U(p.name) << "\n" << U(log);
                    EXPECT_NE(log.find("Все проверки в норме."), std::string::npos) << U(p.name) << "\n" << U(log);
                } else {
                    EXPECT_GT(allNotNorm.load(), 0) << U(p.name) << "\n" << U(log);
                }
                TearDown();
                SetUp();
            }
            ASSERT_FALSE(calls.empty()) << p.name;
            std::string exports;
            for (const auto& [fn, count] : calls) exports += " " + fn + "x" + std::to_string(count);
            std::printf("  %s%s: calls%s\n", U(p.name).c_str(), good ? " (twin)" : "", exports.c_str());
            for (const auto& [fn, n] : calls) {
                if (fn == "vq6483_error_message") continue;
                // The voltage absence samples each connection for a time: only
                // its six samples a connection are sure to come in every run.
                const int count = p.kind == 4 && fn == "vq6483_measure" ? std::min(n, 6 * calls["vq6483_conn_2p"]) : n;
                // The picked calls, then every call of the export (call 0).
                std::vector<int> ks;
                for (int j : Picks(count)) ks.push_back(before[fn] + j);
                ks.push_back(0);
                for (int k : ks)
                    for (int way = 0; way < 2; ++way) {
                        if (way == 1 && (!MeterExport(fn) || k == 0)) continue;
                        const std::string fault = InjectError(fn, k, way);
                        const std::string tag = std::string(U(p.name)) + (good ? " (исправный) " : " ") + fault;
                        mine.Count(RunCase(p, net, tag, nullptr, fn, k));
                    }
            }
        }
        std::printf("  %-24s %s cases %4d, execution errors %4d, fails %4d, passes %d\n", U(p.name).c_str(), GetParam() % 2 ? "(twin)  " : "(faulted)", mine.cases,
                    mine.execErrors, mine.fails, mine.passes);
        total.Add(mine);
    }
}

// Each program on the faulted sample (even) and on its fault-free twin (odd).
INSTANTIATE_TEST_SUITE_P(Programs, ErrorTableCase, ::testing::Range(0, 2 * static_cast<int>(std::size(kPrograms))));

// The connected-point search as the chain-list editor runs it (the whole
// list, the matrix pre-check, from a reference point), on the faulted
// sample and its twin, with one driver error, a lost meter link or the
// operator's stop at calls spread over the search: it never ends as a
// finished search ("Автопоиск завершен."); the chains it gives are only
// chains it really found (the lines of the clean search), the list is
// marked as incomplete and the status line names the error; the current
// source is off and nothing was switched under the test voltage.
struct SearchMode {
    const char* name;
    int basePoint, matrix;
};
const SearchMode kSearches[] = {{"автопоиск", 0, 0}, {"автопоиск: матрица", 0, 1}, {"автопоиск от точки X2:4", 1, 0}};

// The operator's stop after the k-th window the search measured (its
// "aFind" trace lines).
int g_stopAtTrace = 0, g_traces = 0;
void StopAtTrace(int, const char* format, ...) {
    if (std::strncmp(format, "aFind", 5) == 0 && ++g_traces == g_stopAtTrace) StopRequested = 1;
}

class SearchErrorTable : public AutoFindTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        AutoFindTest::SetUp();
        HwType = kSampleHwType;
        // The search's settles and link repairs on the stand-in's clock; it
        // waits on nothing but the unit.
        clockSleep_ = "0";
        UseStandInClock();
    }
    void TearDown() override {
        unsetenv("VQ6483_FAIL");
        unsetenv("VQ6483_LINK_LOSS");
        unsetenv("VQ6483_LINK_REPAIR");
        SpyTrace = nullptr;
        HwType = savedHwType_;
        AutoFindTest::TearDown();
    }
    const int32_t savedHwType_ = HwType;
    static void TearDownTestSuite() {
        std::printf("Search error table: cases %d, errors %d, passes %d\n", total_.cases, total_.execErrors,
                    total_.passes);
    }
    // One search; its text, the journal's entries around it.
    std::string Search(const SearchMode& m, const char* net, int* from = nullptr, int* to = nullptr) {
        ClearJournal();
        SampleStation(net);
        popups_->Answer(1);
        if (from) *from = JournalSize();
        const std::string text = SearchFromEditor([&m](int dlg) {
            SetBox(dlg, AFP_USEBASEPOINT, 0);
            SetBox(dlg, AFP_MXCHECK, m.matrix);
            if (m.basePoint) {
                SetBox(dlg, AFP_USEBASEPOINT, 1);
                SetCtrlVal(dlg, AFP_X1, "X2");
                SetCtrlVal(dlg, AFP_X1_C1, "4");
            }
        });
        if (to) *to = JournalSize();
        return text;
    }
    bool SummaryShown() const {
        for (const UiPopupRequest& r : popups_->Shown())
            if (r.text.find("Автопоиск завершен.") != std::string::npos) return true;
        return false;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t nl; from < text.size(); from = nl + 1) {
            nl = text.find('\n', from);
            if (nl == std::string::npos) nl = text.size();
            out.push_back(text.substr(from, nl - from));
        }
        return out;
    }
    // One case judged: 1 when it read as a finished search.
    int Judge(const std::string& text, const std::vector<std::string>& truth, const std::string& tag) {
        const bool finished = SummaryShown();
        EXPECT_FALSE(finished) << tag << "\n" << U(text);
        const std::vector<std::string> lines = Lines(text);
        EXPECT_FALSE(lines.empty()) << tag;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i], i < truth.size() ? truth[i] : "") << tag << ": line " << i + 1 << "\n" << U(text);
        if (!lines.empty()) {
            EXPECT_EQ(lines.back().rfind("!!! Автопоиск не завершен, список цепей неполон: ", 0), 0u) << tag << "\n" << U(text);
        }
        EXPECT_NE(StatusText[0], '\0') << tag;
        EXPECT_EQ(StopRequested.load(), 1) << tag;
        EXPECT_EQ(Counter(kHotSwitches), 0) << tag;
        EXPECT_EQ(d6483->meas.hvOn, 0) << tag;
        EXPECT_EQ(d6483->meas.currentSourceOn, 0) << tag;
        int dimmed = -1;
        GetCtrlAttribute(editor_, TCHP_AUTOFIND, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 0) << tag << ": the editor is usable again";
        return finished ? 1 : 0;
    }
    static Totals total_;
};
Totals SearchErrorTable::total_;

TEST_P(SearchErrorTable, NoInjectedErrorOrStopReadsAsAFinishedSearch) {
    const SearchMode& m = kSearches[GetParam() / 2];
    const char* net = GetParam() % 2 ? "harness_good.net" : "harness.net";
    int from = 0, to = 0;
    const std::string clean = Search(m, net, &from, &to);
    ASSERT_TRUE(SummaryShown()) << U(clean);
    std::vector<std::string> truth = Lines(clean);
    ASSERT_FALSE(truth.empty());
    const std::map<std::string, int> calls = JournalCalls(from, to, Session());
    const std::map<std::string, int> before = JournalCalls(0, from, Session());
    int traces = 0;
    {
        // The clean search's trace lines, for the stops.
        g_stopAtTrace = 0;
        g_traces = 0;
        TearDown();
        SetUp();
        SpyTrace = StopAtTrace;
        Search(m, net);
        traces = g_traces;
        TearDown();
        SetUp();
    }
    ASSERT_FALSE(calls.empty());
    std::string exports;
    for (const auto& [fn, n] : calls) exports += " " + fn + "x" + std::to_string(n);
    std::printf("  %s %s: windows %d, calls%s\n", U(m.name).c_str(), net, traces, exports.c_str());
    Totals mine;
    auto count = [&](int finished) {
        ++mine.cases;
        if (finished) ++mine.passes;
        else ++mine.execErrors;
    };
    for (const auto& [fn, n] : calls) {
        // The unit's reset brings the station to rest after the search, as
        // the run's end does after the run's steps: not part of the search.
        if (fn == "vq6483_error_message" || fn == "vq6483_reset") continue;
        auto at = before.find(fn);
        for (int j : Picks(n))
            for (int way = 0; way < 2; ++way) {
                if (way == 1 && !MeterExport(fn)) continue;
                const std::string fault = InjectError(fn, (at == before.end() ? 0 : at->second) + j, way);
                const std::string tag = std::string(U(m.name)) + " " + net + " " + fault;
                const std::string text = Search(m, net);
                count(Judge(text, truth, tag));
                TearDown();
                SetUp();
            }
    }
    for (int k : Picks(traces)) {
        g_stopAtTrace = k;
        g_traces = 0;
        SpyTrace = StopAtTrace;
        const std::string text = Search(m, net);
        count(Judge(text, truth, std::string(U(m.name)) + " " + net + " стоп после окна " + std::to_string(k)));
        TearDown();
        SetUp();
    }
    std::printf("  %-28s %-17s cases %4d, errors %4d, passes %d\n", U(m.name).c_str(), net, mine.cases, mine.execErrors,
                mine.passes);
    total_.Add(mine);
}

INSTANTIATE_TEST_SUITE_P(Searches, SearchErrorTable, ::testing::Range(0, 2 * static_cast<int>(std::size(kSearches))));

// The operator pauses the run and skips the continuity test of the faulted
// sample ("Пропустить" in step mode): the harness was not tested, so the
// run is not in norm, the protocol names the skipped step at its end and
// the verdict is "не соответствует"; the same run without the skip finds
// the faults, and a run that skips nothing measuring still passes.
void SkipNextStep(void*) {
    StepSkip = 1;
    StepMode = 0;
}

TEST_F(ErrorTable, ASkippedMeasuringStepIsNeverAPass) {
    for (const std::string& net : {Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net"), Cp1251Path(QRX_SAMPLES_DIR, "/harness.net")}) {
        OpenHarness(net.c_str(), kSampleChannels, 40);
        SampleChains();
        AddUutStep();
        auto uut = RecAction;
        RecAction = [uut](const std::string& name) {
            if (name == "пауза") {
                StepMode = 1;
                PostDeferredCall(SkipNextStep, nullptr);
            }
            return uut ? uut(name) : 0;
        };
        Rec("пауза");
        StepRecord* t = Add("testr");
        const int panel = FindStepType("testr")->show(t);
        SetCtrlVal(panel, TESTRP_RN, "1");
        SetCtrlVal(panel, TESTRP_ONERROR, 0);
        FindStepType("testr")->readPanel(t);
        Rec("после");
        const std::string log = RunWithProtocol();
        EXPECT_NE(log.find("пропущен..."), std::string::npos) << U(log);
        EXPECT_EQ(log.find("Проверка целостности цепей."), std::string::npos) << "the step ran\n" << U(log);
        EXPECT_EQ(log.find("Все проверки в норме."), std::string::npos) << U(log);
        EXPECT_NE(log.find("Не проверено: проверки пропущены оператором (1):\n  шаг 4 \"Проверка целостности цепей\""),
                  std::string::npos)
            << U(log);
        EXPECT_EQ(OperatorSkippedCount, 1);
        EXPECT_STREQ(ReportTemplateParams[TP_RESULT].value, "не соответствует");
        RecAction = nullptr;
        TearDown();
        SetUp();
    }
    // The fault-free twin without the skip passes: the skip alone made the difference.
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    SampleChains();
    AddUutStep();
    Rec("пауза");
    StepRecord* t = Add("testr");
    const int panel = FindStepType("testr")->show(t);
    SetCtrlVal(panel, TESTRP_RN, "1");
    SetCtrlVal(panel, TESTRP_ONERROR, 0);
    FindStepType("testr")->readPanel(t);
    const std::string log = RunWithProtocol();
    EXPECT_NE(log.find("Все проверки в норме."), std::string::npos) << U(log);
    EXPECT_EQ(OperatorSkippedCount, 0);
    EXPECT_STREQ(ReportTemplateParams[TP_RESULT].value, "соответствует");
}

// A resumed run (the run history of an interrupted run, "Да" to its
// question) runs again a measuring step the operator skipped, though later
// steps passed, and still passes over what passed before the skip. The
// chain list joins X1:9 and X1:10, so the shorts test passes on the faulted
// sample; its continuity and insulation tests fail there.
TEST_F(ErrorTable, AResumedRunTestsTheSkippedStepAndPassesOverWhatPassed) {
    const std::string folder = Cp1251Path(QRX_TEST_OUT_DIR) + "/runhist-" + std::to_string(GetCurrentProcessId());
    MakePath(folder.c_str());
    std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", folder.c_str());
    const std::string record = folder + "/runhist6483.bin";
    const char kContinuity[] = "Проверка целостности цепей.";
    const char kShorts[] = "Проверка замыканий между цепями.";
    struct Case {
        const char* name;
        bool skipFirst;  // the skipped continuity test before the shorts test, else after it
    };
    for (const Case& c : {Case{"пропуск, затем проверки в норме и ненорма", true}, Case{"проверка в норме, затем пропуск", false}}) {
        SCOPED_TRACE(c.name);
        DeleteFile(record.c_str());
        bool skip = true;
        auto build = [&] {
            OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str(), kSampleChannels, 40);
            SampleChains();
            chains_.pop_back();
            chains_.pop_back();
            chains_.push_back({16, {"X1:9", "X1:10"}, 0});
            AddUutStep();
            auto uut = RecAction;
            RecAction = [uut, &skip](const std::string& name) {
                if (name == "пауза" && skip) {
                    StepMode = 1;
                    PostDeferredCall(SkipNextStep, nullptr);
                }
                return uut ? uut(name) : 0;
            };
            Add("starthist");
            auto continuity = [&] {
                Rec("пауза");
                StepRecord* t = Add("testr");
                const int panel = FindStepType("testr")->show(t);
                SetCtrlVal(panel, TESTRP_RN, "1");
                SetCtrlVal(panel, TESTRP_ONERROR, 0);
                FindStepType("testr")->readPanel(t);
            };
            if (c.skipFirst) continuity();
            Loaded("testkz", "RN=\"1e5\" alg=\"0\" dofast=\"1\" mxcheck=\"1\" onerror=\"0\"");
            if (!c.skipFirst) continuity();
            Loaded("setupriz", kSetupRiz);
            Loaded("testriz", "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"1\" mxcheck=\"0\"");
            ProgramCrc = 0x6483A001u + (c.skipFirst ? 1u : 0u);
            ::Program.modified = 0;
        };
        build();
        const std::string first = RunWithProtocol();
        EXPECT_NE(first.find("пропущен..."), std::string::npos) << U(first);
        EXPECT_EQ(first.find(kContinuity), std::string::npos) << U(first);
        EXPECT_NE(first.find(kShorts), std::string::npos) << U(first);
        EXPECT_EQ(OperatorSkippedCount, 1);
        EXPECT_STREQ(ReportTemplateParams[TP_RESULT].value, "не соответствует");
        EXPECT_EQ(FileExists(record.c_str(), nullptr), 1) << "the run history is kept for a resumed run";
        RecAction = nullptr;
        TearDown();
        SetUp();

        // The resumed run: "Да" to the history's question, nothing skipped.
        skip = false;
        build();
        popups_->Answer(1);
        const std::string resumed = RunWithProtocol();
        ASSERT_FALSE(popups_->Shown().empty());
        EXPECT_NE(popups_->Shown()[0].text.find("Пропустить дальнейшие успешные проверки"), std::string::npos);
        EXPECT_NE(resumed.find("дальнейшие успешные проверки пропускаются"), std::string::npos) << U(resumed);
        // The skipped test runs now and finds the faults.
        EXPECT_NE(resumed.find(kContinuity), std::string::npos) << U(resumed);
        EXPECT_NE(resumed.find("сопротивление выше нормы (R=2.5 Ом)"), std::string::npos) << U(resumed);
        // The shorts test passed before the skip: passed over; after it: run again.
        EXPECT_EQ(resumed.find(kShorts) == std::string::npos, !c.skipFirst) << U(resumed);
        EXPECT_EQ(OperatorSkippedCount, 0);
        EXPECT_EQ(resumed.find("Все проверки в норме."), std::string::npos) << U(resumed);
        EXPECT_STREQ(ReportTemplateParams[TP_RESULT].value, "не соответствует");
        RecAction = nullptr;
        TearDown();
        SetUp();
    }
    DeleteFile(record.c_str());
    DeleteDir(folder.c_str());
    CommonDataFolder[0] = '\0';
}

}  // namespace

namespace {

// The start-up table: the unit opened and prepared as the program's start
// does it (the opening of every instrument, then the preparation of the
// switching system with its self-test), one driver error injected at the
// first calls of the unit's session, at calls spread over the rest, and at
// every call of each export the start-up makes, then the continuity test
// run on the faulted sample and on its twin. A failure before the run is
// named and the run measures nothing: never a pass. A failure the start-up
// recovers from itself (a reading that holds on the next range, a failed
// query of the mode that is then set up anew) leaves the unit prepared, and
// the run is the clean one; the sound start-up of the twin still passes.
class StartupErrorTable : public ErrorTable, public ::testing::WithParamInterface<int> {
protected:
    // The journal's size once the unit is prepared.
    int prepared_ = 0;
    void OpenStartUp(const char* netlist) {
        setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
        setenv("VQ6483_NETLIST", SysDiskPath(netlist).c_str(), 1);
        setenv("VQ6483_TIME_SCALE", "0", 1);
        setenv("VQ6483_CLOCK_SLEEP", clockSleep_.c_str(), 1);
        cfgPath_ = WriteTempFile("unit.cfg", std::string("[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\n"
                                                         "P1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 40\n") +
                                                 kSampleChannels);
        ASSERT_EQ(LoadInstrumentsCfg(cfgPath_.c_str()), 0);
        OpenAllInstruments();
        ASSERT_NE(instr6483, nullptr);
        ASSERT_NE(instr6483->session, 0u);
        NameMainContacts();
        SkipSelfTest = 0;
        SetupSwitchSystem();
        HwType = kSampleHwType;
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
        prepared_ = JournalSize();
    }
    // A run that stopped before its first measuring step with the error
    // named (the text it shows): how it ended (-1 execution error, 1 fail, 0 pass).
    int NothingMeasured(const std::string& log, const std::string& named, const std::string& tag) {
        EXPECT_NE(log.find(named), std::string::npos) << tag << "\n" << U(log);
        EXPECT_EQ(log.find("Проверка целостности цепей."), std::string::npos) << tag << ": nothing measured";
        EXPECT_EQ(log.find("Все проверки в норме."), std::string::npos) << tag << "\n" << U(log);
        const bool exec = LastStepResult < 0 || StopRequested;
        EXPECT_TRUE(exec) << tag;
        return exec ? -1 : allNotNorm.load() > 0 ? 1 : 0;
    }
    // One start-up and run; its protocol.
    std::string StartAndRun(const char* net) {
        ClearJournal();
        OpenStartUp(net);
        SampleChains();
        Build(kPrograms[0]);
        return RunWithProtocol();
    }
};

TEST_P(StartupErrorTable, NoErrorOfTheStartUpEverPassesAHarness) {
    const std::string net = Cp1251Path(QRX_SAMPLES_DIR, GetParam() ? "/harness_good.net" : "/harness.net");
    const bool good = GetParam() != 0;
    std::map<std::string, int> calls, runStart;
    {
        const std::string log = StartAndRun(net.c_str());
        calls = JournalCalls(0, prepared_, Session());
        runStart = JournalCalls(prepared_, atStart_, Session());
        EXPECT_STREQ(MainUnitPrepError, "");
        if (good) EXPECT_NE(log.find("Все проверки в норме."), std::string::npos) << U(log);
        else EXPECT_GT(allNotNorm.load(), 0) << U(log);
        TearDown();
        SetUp();
    }
    ASSERT_FALSE(calls.empty());
    std::string exports;
    for (const auto& [fn, n] : calls) exports += " " + fn + "x" + std::to_string(n);
    std::printf("  старт%s: calls%s\n", good ? " (twin)" : "", exports.c_str());
    Totals mine;
    int recovered = 0;
    for (const auto& [fn, n] : calls) {
        // The texts of statuses answer; an opening that fails leaves no
        // session at all, a case of its own.
        if (fn == "vq6483_error_message" || fn == "vq6483_init_ex") continue;
        std::vector<int> ks = Picks(n);
        ks.push_back(0);
        for (int k : ks) {
            const std::string fault = InjectError(fn, k, 0);
            const std::string tag = std::string("старт") + (good ? " (исправный) " : " ") + fault;
            ClearJournal();
            const std::string log = StartAndRun(net.c_str());
            EXPECT_EQ(d6483->meas.hvOn, 0) << tag;
            if (!MainUnitPrepError[0]) {
                // Recovered within the start-up (a reading held on the next
                // range, a mode query failed and the mode was set up anew):
                // the path was measured and the run is the clean one, unless
                // the error goes on in the run itself (every call), which is
                // then never a pass.
                EXPECT_NEAR(d6483->ParasiticCap, 30e-12, 1e-15) << tag;
                EXPECT_NE(log.find("Проверка целостности цепей."), std::string::npos) << tag;
                EXPECT_EQ(log.find("Все проверки в норме.") != std::string::npos, good && k != 0) << tag << "\n" << U(log);
                ++recovered;
            } else {
                // The unit knows it was not prepared; the run says why and
                // measures nothing.
                mine.Count(NothingMeasured(log, "Проверки невозможны до повторного подключения аппаратуры.", tag));
            }
            TearDown();
            SetUp();
        }
    }
    // The run's own start (the link check, the reset, the relays off): a
    // failed call there leaves the unit in an unknown state, and the run
    // stops before its first measuring step.
    std::string startExports;
    for (const auto& [fn, n] : runStart) startExports += " " + fn + "x" + std::to_string(n);
    std::printf("  начало исполнения%s: calls%s\n", good ? " (twin)" : "", startExports.c_str());
    for (const auto& [fn, n] : runStart) {
        if (fn == "vq6483_error_message") continue;
        for (int j : Picks(n)) {
            const std::string fault = InjectError(fn, calls[fn] + j, 0);
            const std::string tag = std::string("начало исполнения") + (good ? " (исправный) " : " ") + fault;
            const std::string log = StartAndRun(net.c_str());
            EXPECT_STREQ(MainUnitPrepError, "") << tag;
            mine.Count(NothingMeasured(log, "Ошибка подготовки аппаратуры к исполнению:\n" + fn + ": ", tag));
            TearDown();
            SetUp();
        }
    }
    std::printf("  %-24s %s cases %4d, execution errors %4d, fails %4d, passes %d, recovered in the start-up %d\n",
                "старт", good ? "(twin)  " : "(faulted)", mine.cases, mine.execErrors, mine.fails, mine.passes, recovered);
    EXPECT_EQ(mine.passes, 0);
    EXPECT_GT(mine.cases, 5);
    EXPECT_LE(recovered, 3) << "the range retry and the mode query only";
}

INSTANTIATE_TEST_SUITE_P(Nets, StartupErrorTable, ::testing::Range(0, 2));

}  // namespace
