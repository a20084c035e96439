// The verdict table: test programs written as the station keeps them, read
// through the program's reader and run through the run loop on the sample
// station (its configuration, the stand-in, the sample harness with its
// faults and its fault-free twin), one row per way a run can leave the
// harness unmeasured. Whatever the row does, the run is never a pass where
// something was left unmeasured, and the twin with everything measured
// still passes.
//
// A row is a program (its steps after the main parameters, by harness),
// the station's [OPTSTEPS] entries and the stand-in's keys, what is done
// before START and during the run (a stop at a traced line), and what the
// verdict and the protocol must be on each harness. A new case is one more
// row in the table of its kind (or a new TEST_F calling RunTable): the steps
// are written with the helpers below, as a test program file holds them.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "shell/Main.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasure.h"
#include "test_paths.h"

namespace {

enum Verdict {
    kPass,     // "Все проверки в норме." and the PASS panel
    kFail,     // the FAIL panel, never a pass line
    kError,    // an execution error ends the run
    kStopped,  // the run was stopped, no panel
};
const char* VerdictName(Verdict v) {
    static const char* const kNames[] = {"pass", "fail", "execution error", "stopped"};
    return kNames[v];
}

// What one run must show: its verdict, lines the protocol holds and lines
// it never holds.
struct Expect {
    Verdict verdict;
    std::vector<std::string> lines = {};
    std::vector<std::string> absent = {};
};

struct Row;
class VerdictTable;
using Action = std::function<void(VerdictTable&)>;

// The operator's STOP (the stop request the button and its question leave)
// once the engine's trace has passed a line beginning with `at` `count` times.
struct StopAt {
    const char* at = nullptr;
    int count = 1;
};

// A statement to the stand-ins' station (a fault from then on) once the
// trace has passed a line beginning with `at` `count` times, on both
// harnesses.
struct FaultAt {
    const char* at = nullptr;
    int count = 1;
    const char* statement = nullptr;
};

struct Row {
    const char* name;
    // The program's steps after the main parameters, for the faulty harness
    // (true) and for its twin (false).
    std::function<std::string(bool faulty)> steps;
    Expect faulty, twin;
    const char* optSteps = "";  // the station's [OPTSTEPS] entries
    bool dry = false;            // SIMULATE checked: no instrument is called
    Action arrange = nullptr;    // after the station opened, before START
    StopAt stop = {};            // on the faulty harness
    StopAt twinStop = {};        // on the twin; none: as on the faulty one
    // The stand-in's keys (VQ6483_...), set before the station opens: on
    // both harnesses, and on the faulty one only.
    std::vector<std::pair<const char*, const char*>> env = {};
    std::vector<std::pair<const char*, const char*>> faultyEnv = {};
    // The unit prepared as the program's start prepares it (its parasitic
    // capacitance, its relays released, its self-test) before the program
    // is read.
    bool startUp = false;
    FaultAt fault = {};
    // Points (first, count) whose relays the run never closes, and points
    // (first, count) of which it must close some.
    std::vector<std::pair<int, int>> untouched = {};
    std::vector<std::pair<int, int>> touched = {};
    // Texts no line the run logs holds, at any level (the detail of values
    // in norm too), on both harnesses.
    std::vector<std::string> neverLogged = {};
    // The row's own fault: netlist statements added to the twin's netlist,
    // which the faulty harness is then in place of the sample's faults.
    const char* faultyNet = nullptr;
};

// ---- the steps the rows are written of -----------------------------------------

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}
// A step element: its attributes as written, its text escaped.
std::string Step(const char* key, const std::string& params, const char* comment = "",
                 const std::string& text = "") {
    std::string s = std::string("    <step steptag=\"") + key + "\" flags=\"0\" comment=\"" + comment + "\">\n";
    if (text.empty()) s += "        <params " + params + "/>\n";
    else s += "        <params " + params + ">" + XmlText(text) + "</params>\n";
    return s + "    </step>\n";
}
// The sample harness's connections and chains, from the station's files.
std::string Connections() { return Step("translinstrcon", "use_file=\"1\" use_file_q=\"0\" file=\"harness.con\""); }
// skip: "не все переходники", the contacts that are no UUT points left out.
std::string Chains(bool skip = false) {
    return Step("translcha",
                std::string("use_file=\"1\" use_file_q=\"0\" file=\"harness.cha\" add_chains=\"0\" add_points=\"0\" "
                            "add_cross=\"0\" log_info=\"0\" skipnfound=\"") +
                    (skip ? "1" : "0") + "\"");
}
// A jump to the label (its comment) when the condition holds ("" always).
std::string Goto(const char* label, const char* cond = "") {
    return Step("gotostep", std::string("todo=\"\" cond=\"") + cond + "\" label=\"" + label + "\"");
}
std::string Label(const char* name) { return Step("label", "", name); }
// The connectors of the list taken out of the model; log 1 names them.
std::string Excluded(const char* list, int log = 1) {
    return Step("excljacks", "mode=\"0\" log=\"" + std::to_string(log) + "\"", "", list);
}
std::string Uut() { return Connections() + Chains(); }
std::string SetupR() { return Step("setupr", "range=\"0\" aper=\"0.02\" measdelay=\"-1\""); }
std::string TestR(const char* rn = "1") {
    return Step("testr", std::string("RN=\"") + rn +
                             "\" onerror=\"0\" alg=\"0\" polarity=\"0\" longtime=\"0\" meastime=\"0\" "
                             "log_min=\"0\" log_max=\"0\" log_mean=\"0\"");
}
std::string TestKZ(const char* mxcheck = "1") {
    return Step("testkz", std::string("RN=\"1000\" alg=\"0\" onerror=\"0\" chgpolarity=\"0\" dofast=\"0\" mxcheck=\"") +
                              mxcheck + "\" allpoints=\"0\" longtime=\"0\" meastime=\"0\"");
}
// The insulation set-up; `twostep`: each group reading compensated by the
// background read before it.
std::string SetupRiz(bool twostep = false) {
    return Step("setupriz", std::string("U=\"500\" GND=\"0\" uselowvolt=\"0\" URize=\"0.2\" UFallAdd=\"0\" "
                                        "aper=\"0.02\" measdelay=\"-1\" dontAboveMom=\"0\"") +
                                (twostep ? " twostep=\"1\"" : ""));
}
std::string TestRiz(const char* rn = "1e8") {
    return Step("testriz", std::string("alg=\"0\" RN=\"") + rn +
                               "\" onerror=\"0\" RNpair=\"0\" warnLowU=\"0\" chgpolarity=\"0\" "
                               "dofast=\"0\" mxcheck=\"1\" allpoints=\"0\" maxChains=\"0\" maxChainsGrp=\"0\" "
                               "longtime=\"0\" log_min=\"0\"");
}

// The sample harness's wiring in the chain-list language: the faulty one
// with its open loop-back X3:9 - X3:10 and the short of X1:9 with X1:10.
const char kFaultedWiring[] =
    "№1 = X1:1, X2:1;\n№2 = X1:2, X2:2;\n№3 = X1:3, X2:3;\n№4 = X1:4, X2:4, X3:4;\n№5 = X1:5, X2:5;\n"
    "№6 = X1:6, X2:6;\n№7 = X1:7, X3:7;\n№8 = X1:8, X3:8;\n№9 = X2:7, X4:1;\n№10 = X2:8, X4:2;\n"
    "№11 = X3:1, X4:3;\n№12 = X3:2, X4:4;\n№13 = X3:12;\n№14 = X1:9, X1:10;\n";
const char kTwinWiring[] =
    "№1 = X1:1, X2:1;\n№2 = X1:2, X2:2;\n№3 = X1:3, X2:3;\n№4 = X1:4, X2:4, X3:4;\n№5 = X1:5, X2:5;\n"
    "№6 = X1:6, X2:6;\n№7 = X1:7, X3:7;\n№8 = X1:8, X3:8;\n№9 = X2:7, X4:1;\n№10 = X2:8, X4:2;\n"
    "№11 = X3:1, X4:3;\n№12 = X3:2, X4:4;\n№13 = X3:9/10;\n№14 = X3:12;\n";

std::string Pairs(const char* text) {
    return Step("translpairs", "colw1=\"0\" colw2=\"0\" logchains=\"0\" skipnfound=\"0\" addchains=\"0\"",
                "Провода парами", text);
}
// The sample harness's wires as pairs of points (the loop-back X3:9 - X3:10
// one of them).
const char kHarnessPairs[] =
    "X1:1;X2:1;\nX1:2;X2:2;\nX1:3;X2:3;\nX1:4;X2:4;\nX2:4;X3:4;\nX1:5;X2:5;\nX1:6;X2:6;\nX1:7;X3:7;\n"
    "X1:8;X3:8;\nX2:7;X4:1;\nX2:8;X4:2;\nX3:1;X4:3;\nX3:2;X4:4;\nX3:9;X3:10;\n";
std::string RealChains(bool faulty) {
    return Step("translrealcha", "skipnfound=\"0\" use_file=\"0\"", "Реальные цепи",
                faulty ? kFaultedWiring : kTwinWiring);
}
// The topology of the chains (the elements left to the element checks).
std::string Topology() {
    return Step("testtopology", "RN=\"1\" RNKZ=\"1000\" onerror=\"0\" kz_precision=\"0\" chk_elem=\"0\" "
                                "simple_log=\"0\" log_min=\"0\" log_max=\"0\" log_mean=\"0\"");
}

// A measurement program: the loop-back measured into a variable and a
// branch taken on it, the loop-back against its norm, the resistor against
// its own.
const char kMeasProgram[] = "режим R;\n$r = измерить X3:9, X3:10;\nесли ($r < 1) печать ЦЕПЬ ЦЕЛА\n"
                            "X3:9, X3:10 ? <1;\nX3:5, X3:6 ? 1k +-5%;\n";
std::string MeasProgram() {
    return Step("program", "onerror=\"0\" mode=\"PROGUSERMODE\" nolog=\"0\" use_file=\"0\"", "Программа", kMeasProgram);
}

// The four-wire fixture of X1:1-10 (partners on points 200-209) and its check.
const char kFourWire[] = "0:200, 1:201, 2:202, 3:203, 4:204, 5:205, 6:206, 7:207, 8:208, 9:209";
std::string FourWire() { return Step("check4w", "onerror=\"0\" check=\"1\""); }

std::string SetupPriz() {
    return Step("setuppriz", "U=\"1500\" GND=\"0\" T=\"1\" URize=\"0.5\" UFallAdd=\"0\" acdc=\"0\"");
}
std::string TestPriz() {
    return Step("testpriz", "alg=\"0\" onerror=\"0\" chgpolarity=\"0\" dofast=\"0\" allpoints=\"0\" maxChains=\"0\" "
                            "maxChainsGrp=\"0\" meascurr=\"0\" logfull=\"0\"");
}
std::string Vibration() {
    return Step("testrvibro", "RN=\"1\" DRN=\"0.5\" freq=\"500\" onerror=\"0\" alg=\"0\" polarity=\"0\" waitoper=\"0\" "
                              "meastime=\"1\" dRtime=\"0\" log_min=\"0\" log_max=\"0\" log_mean=\"0\"");
}
std::string TwistedPairs(const char* text) { return Step("testtwistedpairs", "log_good=\"0\" use_file=\"0\"", "", text); }
std::string TableCheck(const char* rows = "X1:5;X2:5;<1;\nX3:9;X3:10;<1;\n") {
    return Step("tablecheck", "onerror=\"0\" measonfail=\"0\" runmode=\"0\" logchains=\"0\" skipnfound=\"0\" "
                              "addchains=\"0\" mode=\"R\" header=\"Пары\" colw1=\"0\" colw2=\"0\" colw3=\"0\"",
                "", rows);
}
std::string ActiveProbe() {
    return Step("actprobe", "probe=\"X2:10\" aper=\"0.002\" diam=\"10\" bmpExt=\"bmp\" table=\"X1:1;10;10;&#10;\"");
}
std::string CheckNoU() {
    return Step("checknou", "UN=\"0.5\" alg=\"2\" full=\"0\" basepoint=\"X3:12\" onerror=\"0\"");
}

// The station folder's files, from samples/.
const std::vector<std::pair<std::string, std::string>> kStationFiles = {
    {"instruments.cfg", "instruments.cfg"}, {"vxi6483.ini", "vxi6483.ini"}, {"harness.net", "harness.net"},
    {"harness_good.net", "harness_good.net"}, {"harness.con", "harness.con"}, {"harness.cha", "harness.cha"}};

// The action the trace hook takes once its line has come often enough.
std::function<void(const char*)> g_onTrace;
SpyTraceFn g_baseTrace = nullptr;
void TableTrace(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_baseTrace) g_baseTrace(level, "%s", text);
    if (g_onTrace) g_onTrace(text);
}

class VerdictTable : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        station_ = MakeStationFolder(Cp1251Path(QRX_TEST_OUT_DIR).c_str(), "verdict_");
        CopySampleFiles(station_, kStationFiles);
        if (HasFatalFailure()) return;
        ASSERT_EQ(SysReadWholeFile((station_ + "/instruments.cfg").c_str(), &baseCfg_, 0), 0);
        // The runs wait on the unit's clock alone (no parallel task, no
        // module): its settling, link repairs and searches take none of the
        // host's time, whatever its pace.
        UseStandInClock();
        // Whatever the station asks is answered with its first button, as
        // an operator goes on; what it asked is kept.
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            a = UiPopupAnswer{};
            a.result = 1;
        });
    }
    void TearDown() override {
        UiSetPopupHook(nullptr);
        g_onTrace = nullptr;
        if (g_baseTrace) SpyTrace = g_baseTrace;
        g_baseTrace = nullptr;
        CloseStation();
        unsetenv("VQ6483_CONFIG");
        MeasStepsTest::TearDown();
        RemoveStationFolder(station_);
        // The other tests of this program see the registry of no station.
        RegisterStepTypes();
    }

public:
    // The station opened as the program opens it at its start: its
    // configuration (with the row's [OPTSTEPS]), the main unit on the
    // harness, the step types offered as on that station.
    void OpenStation(const char* netlist, const char* optSteps, bool startUp = false) {
        std::string cfg = baseCfg_;
        if (optSteps && *optSteps) cfg += std::string("\r\n[OPTSTEPS]\r\n") + optSteps;
        ASSERT_EQ(SysWriteWholeFile((station_ + "/instruments.cfg").c_str(), cfg.data(), cfg.size(), 0), 0);
        setenv("VQ6483_CONFIG", SysDiskPath((station_ + "/vxi6483.ini").c_str()).c_str(), 1);
        setenv("VQ6483_NETLIST", SysDiskPath((station_ + "/" + netlist).c_str()).c_str(), 1);
        setenv("VQ6483_TIME_SCALE", "0", 1);
        setenv("VQ6483_CLOCK_SLEEP", "0", 1);
        ASSERT_EQ(LoadInstrumentsCfg((station_ + "/instruments.cfg").c_str()), 0);
        ASSERT_EQ(OpenAllInstruments(), 1);
        ASSERT_NE(Session(), 0u);
        RegisterStepTypes();
        HwType = 4;  // as the station's set-up reads it from the unit
        if (startUp) {
            const int32_t skip = SkipSelfTest;
            SkipSelfTest = 0;
            SetupSwitchSystem();
            SkipSelfTest = skip;
        }
    }
    void CloseStation() {
        FreeTestProgramSteps();
        CloseAllInstruments();
        if (instr6483) instr6483->session = 0;
        ClearChainModel();
        FreeRealChains();
        ReleaseInstrumentsCfg();
        for (const auto& [key, value] : env_) unsetenv(key);
        env_.clear();
        if (stationFaulted_) StationSet("CLEAR");
        stationFaulted_ = false;
    }
    // The program file of the row's steps, stamped with its checksum, read
    // through the program's reader; the popups it showed.
    std::vector<UiPopupRequest> Load(const std::string& steps) {
        std::string text = "<?xml version=\"1.0\"?>\r\n<VIR6483 CRC32=\"00000000\">\r\n"
                           "    <step steptag=\"mainparams\" flags=\"0\" comment=\"\">\r\n"
                           "        <params OKname=\"Жгут Ж-6483 (таблица вердиктов)\"/>\r\n    </step>\r\n" +
                           steps + "</VIR6483>\r\n";
        // The program's files are UTF-8.
        std::string bytes = cp1251::ToUtf8(text);
        uint32_t crc = 0;
        EXPECT_TRUE(ProgramFileCrc(bytes.data(), bytes.size(), &crc));
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X", crc);
        bytes.replace(bytes.find("CRC32=") + 7, 8, digits);
        const std::string path = station_ + "/verdict.qrx";
        EXPECT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0);
        shown_.clear();
        EXPECT_EQ(LoadTestProgram(path.c_str(), 1), 0);
        std::snprintf(Program.path, sizeof Program.path, "%s", path.c_str());
        std::snprintf(Program.folder, sizeof Program.folder, "%s/", station_.c_str());
        std::vector<UiPopupRequest> shown;
        shown.swap(shown_);
        return shown;
    }
    // The row run on one harness: its protocol (the trace of a dry run,
    // which writes no file).
    std::string RunRow(const Row& row, bool faulty) {
        for (const auto* keys : {&row.env, faulty ? &row.faultyEnv : nullptr})
            for (const auto& [key, value] : keys ? *keys : std::vector<std::pair<const char*, const char*>>{}) {
                setenv(key, value, 1);
                env_.emplace_back(key, value);
            }
        std::string netlist = faulty ? "harness.net" : "harness_good.net";
        if (faulty && row.faultyNet) {
            std::string net;
            EXPECT_EQ(SysReadWholeFile((station_ + "/harness_good.net").c_str(), &net, 0), 0);
            net += row.faultyNet;
            netlist = "harness_fault.net";
            EXPECT_EQ(SysWriteWholeFile((station_ + "/" + netlist).c_str(), net.data(), net.size(), 0), 0);
        }
        OpenStation(netlist.c_str(), row.optSteps, row.startUp);
        if (HasFatalFailure()) return "";
        Load(row.steps(faulty));
        SetMainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL, row.dry ? 1 : 0);
        if (row.arrange) row.arrange(*this);
        // The engine traces from its worker too.
        std::atomic<int> seen{0}, faultSeen{0};
        const StopAt stop = faulty || !row.twinStop.at ? row.stop : row.twinStop;
        const auto passed = [](const char* line, const char* at, std::atomic<int>& n, int count) {
            return at && std::strncmp(line, at, std::strlen(at)) == 0 && ++n == count;
        };
        const FaultAt fault = row.fault;
        if (stop.at || fault.at) {
            stationFaulted_ = fault.at != nullptr;
            g_onTrace = [stop, fault, passed, &seen, &faultSeen](const char* line) {
                if (passed(line, stop.at, seen, stop.count)) StopRequested = 1;
                if (passed(line, fault.at, faultSeen, fault.count)) {
                    EXPECT_EQ(StationSet(fault.statement), 0) << fault.statement;
                }
            };
        }
        g_baseTrace = SpyTrace;
        SpyTrace = TableTrace;
        TraceLines.clear();
        HideResultPanel();
        std::string protocol = row.dry ? std::string() : RunProgramProtocol();
        if (row.dry) {
            Run();

            for (const std::string& l : TraceLines) protocol += l;
        }
        SpyTrace = g_baseTrace;
        g_baseTrace = nullptr;
        g_onTrace = nullptr;
        if (stop.at) {
            EXPECT_GE(seen.load(), stop.count) << "the stop never came at " << stop.at;
        }
        if (fault.at) {
            EXPECT_GE(faultSeen.load(), fault.count) << "the fault never came at " << fault.at;
        }
        for (const std::string& text : row.neverLogged)
            for (const std::string& line : TraceLines) {
                EXPECT_EQ(line.find(text), std::string::npos) << U(text) << " in " << U(line);
            }
        for (const auto& [first, count] : row.untouched) {
            const std::vector<uint64_t> closes = PointCloses(Session(), first, count);
            for (int k = 0; k < count; ++k)
                EXPECT_EQ(closes[static_cast<size_t>(k)], 0u) << "point " << first + k << " was switched";
        }
        for (const auto& [first, count] : row.touched) {
            uint64_t closes = 0;
            for (uint64_t c : PointCloses(Session(), first, count)) closes += c;
            EXPECT_GT(closes, 0u) << "no point of " << first << ".." << first + count - 1 << " was switched";
        }
        return protocol;
    }
    // What the run showed, as a verdict. A dry run shows no panel: its
    // verdict is its protocol's.
    void Check(const Row& row, bool faulty, const std::string& protocol) {
        const Expect& e = faulty ? row.faulty : row.twin;
        SCOPED_TRACE(U(row.name) + " / " + HarnessName(row, faulty));
        const bool passLine = protocol.find("Все проверки в норме.") != std::string::npos;
        const bool failLine =
            protocol.find("НЕНОРМ - ") != std::string::npos || protocol.find("Не проверено") != std::string::npos;
        const bool passPanel = ResultPanelShows == 1;
        const bool failPanel = ResultPanelShows == 2;
        const bool execError = protocol.find("Была обнаружена ошибка процесса исполнения!") != std::string::npos;
        const bool stopped = protocol.find("Исполнение программы прервано") != std::string::npos;
        // A pass is a pass in both places or in none.
        if (!row.dry) {
            EXPECT_EQ(passLine, passPanel) << U(protocol);
        }
        switch (e.verdict) {
        case kPass:
            EXPECT_TRUE(passLine && (row.dry || passPanel)) << U(protocol);
            EXPECT_FALSE(failLine) << U(protocol);
            EXPECT_EQ(LastStepResult, 0);
            break;
        case kFail:
            EXPECT_TRUE(failLine && (row.dry || failPanel)) << U(protocol);
            break;
        case kError:
            EXPECT_TRUE(execError) << U(protocol);
            EXPECT_LT(LastStepResult, 0);
            break;
        case kStopped:
            EXPECT_TRUE(stopped) << U(protocol);
            EXPECT_EQ(StopRequested.load(), 1);
            break;
        }
        if (e.verdict != kPass) {
            EXPECT_FALSE(passLine) << VerdictName(e.verdict) << "\n" << U(protocol);
            EXPECT_FALSE(passPanel);
        }
        // The report's and the passport's verdict agree with the protocol.
        const char* result = ReportTemplateParams[TP_RESULT].value;
        EXPECT_STREQ(result ? result : "", e.verdict == kPass ? "соответствует" : "не соответствует");
        for (const std::string& l : e.lines) {
            EXPECT_NE(protocol.find(l), std::string::npos) << U(l) << "\n" << U(protocol);
        }
        for (const std::string& l : e.absent) {
            EXPECT_EQ(protocol.find(l), std::string::npos) << U(l) << "\n" << U(protocol);
        }
    }
    // Each row on both harnesses; the table of what the runs showed is
    // printed (QRX_VERDICT_DUMP set: the protocols of failing runs too, "a"
    // of every run).
    void RunTable(const std::vector<Row>& rows) {
        const char* dump = getenv("QRX_VERDICT_DUMP");
        std::string table;
        for (const Row& row : rows)
            for (const bool faulty : {true, false}) {
                const bool failedBefore = HasFailure();
                const std::string protocol = RunRow(row, faulty);
                Check(row, faulty, protocol);
                const bool failed = HasFailure() && !failedBefore;
                if (dump && (failed || *dump == 'a')) std::printf("%s\n", U(protocol).c_str());
                char line[256];
                std::snprintf(line, sizeof line, "  %-18s %-16s %s\n", HarnessName(row, faulty),
                              VerdictName(Shown(row, protocol)), failed ? "FAILED" : "");
                table += "  " + U(row.name) + "\n" + line;
                CloseStation();
                StopRequested = 0;
                ExecErrorText.Clear();
                SetMeterStatus(0);
            }
        std::printf("\n%s", table.c_str());
    }
    static const char* HarnessName(const Row& row, bool faulty) {
        return !faulty ? "harness_good.net" : row.faultyNet ? "harness_fault.net" : "harness.net";
    }
    // The verdict a run showed: an execution error, a stop, a pass or a fail.
    static Verdict Shown(const Row& row, const std::string& protocol) {
        if (protocol.find("Была обнаружена ошибка процесса исполнения!") != std::string::npos) return kError;
        if (protocol.find("Исполнение программы прервано") != std::string::npos) return kStopped;
        if (protocol.find("Все проверки в норме.") != std::string::npos && (row.dry || ResultPanelShows == 1)) return kPass;
        return kFail;
    }
    // The main unit's session closed as a unit that failed to open leaves it.
    void CloseMainSession() {
        if (instr6483 && instr6483->session && instr6483->close) instr6483->close(instr6483->session);
        if (instr6483) instr6483->session = 0;
    }

    std::string station_;
    std::string baseCfg_;
    std::vector<UiPopupRequest> shown_;
    std::vector<std::pair<const char*, const char*>> env_;
    bool stationFaulted_ = false;
};

// ---- the rows ----------------------------------------------------------------------

// The programs that measure everything they describe: a fail on the faults,
// a pass on the twin.
TEST_F(VerdictTable, MeasuredProgramsFailTheFaultsAndPassTheTwin) {
    RunTable({
        {.name = "целостность и КЗ",
         .steps = [](bool) { return Uut() + SetupR() + TestR() + TestKZ(); },
         .faulty = {kFail, {"НЕНОРМА: Цепь №5:\n", "НЕНОРМА: Цепь №15 (X1:9) замкнута с цепью №16 (X1:10)"}},
         .twin = {kPass}},
        {.name = "сопротивление изоляции",
         .steps = [](bool) { return Uut() + SetupRiz() + TestRiz(); },
         .faulty = {kFail, {"НЕНОРМА: Низкое сопротивление изоляции"}},
         .twin = {kPass}},
        {.name = "программа измерений",
         .steps = [](bool) { return Uut() + MeasProgram(); },
         .faulty = {kFail, {"НЕНОРМА: X3:9 и X3:10 = обрыв"}, {"ЦЕПЬ ЦЕЛА"}},
         .twin = {kPass, {"ЦЕПЬ ЦЕЛА (0.05 Ом)\n"}}},
        {.name = "4-проводная оснастка",
         .steps = [](bool) { return Uut() + FourWire(); },
         .faulty = {kFail, {"Обрыв 4-проводной оснастки между X1:4 и канал 204\n"}},
         .twin = {kPass},
         .env = {{"VQ6483_FOURWIRE", kFourWire}},
         .faultyEnv = {{"VQ6483_SENSE_OPEN", "3"}}},
        {.name = "самоконтроль реле",
         .steps = [](bool) { return Step("sftrelays", "what=\"0\" alg=\"0\" fourwire=\"0\"") + Uut() + SetupR() + TestR(); },
         .faulty = {kStopped, {"канал 4, реле шины 1: не замыкается\n"}},
         .twin = {kPass},
         .faultyEnv = {{"VQ6483_DEAD_RELAYS", "3"}}},
        {.name = "самоконтроль реле: реле не размыкается",
         .steps = [](bool) { return Step("sftrelays", "what=\"0\" alg=\"0\" fourwire=\"0\"") + Uut() + SetupR() + TestR(); },
         .faulty = {kStopped,
                    {"канал 4, реле шины 1: не размыкается\n", "канал 4, реле шины 2: не размыкается\n",
                     "Самоконтроль реле коммутаторов выявил неисправности, продолжение невозможно!"},
                    {"Проверка целостности цепей.\n"}},
         .twin = {kPass},
         .faultyEnv = {{"VQ6483_STUCK_RELAYS", "3"}}},
    });
}

// The description types the add-step menu leaves out run from files: the
// real wiring of a dry run tells its model how the harness is wired, and
// pairs of points alone give the chains the continuity test measures.
TEST_F(VerdictTable, DescriptionsLoadedFromFilesRunWithoutAMenuEntry) {
    RunTable({
        {.name = "реальные цепи: топология без аппаратуры",
         .steps = [](bool faulty) { return Uut() + RealChains(faulty) + Topology(); },
         .faulty = {kFail, {"Цепь №13 \"петля\" в обрыве: X3:9 и X3:10"}},
         .twin = {kPass},
         .dry = true},
        {.name = "пары точек, затем целостность",
         .steps = [](bool) { return Connections() + Pairs(kHarnessPairs) + SetupR() + TestR(); },
         .faulty = {kFail, {"   X3:9 - X3:10 обрыв\n"}},
         .twin = {kPass}},
    });
}

// A connector taken out of the model is never switched, whether the chain
// list came before the exclusion or after it (then only with "не все
// переходники", which leaves its contacts out; without it the list names
// points that are gone, an execution error). The checks measure the rest of
// the harness: the faults on the connector's wires are not found, those
// elsewhere are, and no line names a point without its name. The protocol
// says once which connectors were left out.
TEST_F(VerdictTable, ExcludedConnectorsAreNeverSwitched) {
    const auto tests = [] { return SetupR() + TestR() + TestKZ() + SetupRiz() + TestRiz(); };
    // Every place a point's name stands in a report line, left empty.
    const std::vector<std::string> blank = {"X2:", " -  (", " - )", "( - ", "(, ", ", )", "   - \n", ":   - ", " - \n"};
    std::vector<std::string> blankX4(blank.begin() + 1, blank.end());
    blankX4.push_back("X4:");
    const std::vector<std::string> told = {"    Отключены и не участвуют в проверках разъемы:\n", "X2; \n",
                                           "    Их контакты не коммутируются.\n"};
    const auto faults = [&](std::vector<std::string> more = {}) {
        std::vector<std::string> lines = told;
        lines.insert(lines.end(), {"НЕНОРМА: Цепь №13", "НЕНОРМА: Цепь №15 (X1:9) замкнута с цепью №16 (X1:10)"});
        lines.insert(lines.end(), more.begin(), more.end());
        // Chain №5's raised resistance lies on the wire to X2:5.
        std::vector<std::string> absent = blank;
        absent.push_back("НЕНОРМА: Цепь №5:");
        return Expect{kFail, lines, absent};
    };
    const Expect twin{kPass, told, blank};
    const std::vector<std::pair<int, int>> x2 = {{10, 10}}, x1 = {{0, 10}};
    const Expect unknown{kError, {"Контакт ОК \"X2:1\" не определен\n"}, {"Проверка целостности цепей.\n"}};
    // A translation of the connections after it builds the model anew and
    // brings the connector back, which the protocol says.
    const std::string back =
        "    Отключение разъемов X2 снято: соединения ОК описаны заново, их контакты проверяются.\n";
    RunTable({
        {.name = "после списка цепей",
         .steps = [&](bool) { return Uut() + Excluded("X2\n") + tests(); },
         .faulty = faults(),
         .twin = twin,
         .untouched = x2,
         .touched = x1,
         .neverLogged = blank},
        {.name = "после списка цепей с \"не все переходники\"",
         .steps = [&](bool) { return Connections() + Chains(true) + Excluded("X2\n") + tests(); },
         .faulty = faults(),
         .twin = twin,
         .untouched = x2,
         .touched = x1,
         .neverLogged = blank},
        {.name = "до списка цепей с \"не все переходники\"",
         .steps = [&](bool) { return Connections() + Excluded("X2\n") + Chains(true) + tests(); },
         .faulty = faults(),
         .twin = twin,
         .untouched = x2,
         .touched = x1,
         .neverLogged = blank},
        {.name = "до списка цепей без \"не все переходники\"",
         .steps = [&](bool) { return Connections() + Excluded("X2\n") + Chains(false) + tests(); },
         .faulty = unknown,
         .twin = unknown,
         .untouched = x2},
        {.name = "соединения описаны заново",
         .steps = [&](bool) { return Uut() + Excluded("X2\n") + Uut() + tests(); },
         .faulty = {kFail, {told[0], back, "НЕНОРМА: Цепь №5:"}},
         .twin = {kPass, {told[0], back}},
         .touched = x2},
        // The diode and the capacitor on X4 leave the element checks and
        // the element groups of the searches with it; the resistor on X3
        // stays. The vibration test measures what is left of the chains.
        {.name = "X4 с элементами после списка цепей",
         .steps =
             [&](bool) {
                 return Uut() + Excluded("X4\n", 2) + SetupR() + TestKZ() +
                        Step("testtopology", "RN=\"1\" RNKZ=\"1000\" onerror=\"0\" kz_precision=\"0\" chk_elem=\"1\" "
                                             "simple_log=\"0\" log_min=\"0\" log_max=\"0\" log_mean=\"0\"") +
                        Vibration();
             },
         .faulty = {kFail, {"    Проверяемые разъемы:\n", "X1; X2; X3; \n", "    Не коммутируются контакты отключенных разъемов:\n",
                            "X4; \n", "НЕНОРМА: Цепь №15 (X1:9) замкнута с цепью №16 (X1:10)"},
                    {"X4:", "D1", "C1"}},
         .twin = {kPass, {"X4; \n"}, {"X4:", "D1", "C1"}},
         .untouched = {{32, 8}},
         .touched = {{20, 12}},
         .neverLogged = blankX4},
        // The topology and the dielectric strength of what is left.
        {.name = "топология и прочность после списка цепей",
         .steps = [&](bool) { return Uut() + Excluded("X2\n", 0) + SetupR() + Topology() + SetupPriz() + TestPriz(); },
         .faulty = {kFail, {"    Не коммутируются контакты отключенных разъемов:\n", "X2; \n"}, blank},
         .twin = {kPass, {"    Не коммутируются контакты отключенных разъемов:\n", "X2; \n"}, blank},
         .untouched = x2,
         .touched = x1,
         .neverLogged = blank},
    });
}

// The sample harness's chains with a chain of its own for each contact of
// its elements (the resistor R1 1 kOhm +-5 %, the diode D1, the capacitor
// C1): the elements join chains.
std::string ElementChains() {
    return Connections() +
           Step("translcha", "use_file=\"0\" add_chains=\"0\" add_points=\"0\" add_cross=\"0\" log_info=\"0\" skipnfound=\"0\"",
                "Цепи",
                std::string(kTwinWiring) +
                    "№15 = X1:9;\n№16 = X1:10;\n№17 = X2:9;\n№18 = X3:5;\n№19 = X3:6;\n№20 = X4:5;\n№21 = X4:6;\n"
                    "№22 = X4:7;\n№23 = X4:8;\nR1 (1 кОм +-5%) = X3:5, X3:6;\nD1 (от 0.5 до 0.8) = X4:5, X4:6;\n"
                    "C1 (100 нФ +-20%) = X4:7, X4:8;\n");
}

// The shorts test measures the two chains of each element as one point of
// its group searches; a short across the element (0 Ohm beside it, the one
// fault of the harness) is found as a short between the two chains, with
// the matrix check and without. The twin passes.
TEST_F(VerdictTable, AShortAcrossAnElementFailsWithItsChainsNamed) {
    struct Across {
        const char* name[2];  // with the matrix check, without it
        const char* net;
        const char* line;
    };
    const Across elements[] = {
        {{"КЗ в обход резистора", "КЗ в обход резистора без матричной проверки"}, "SHORT X3:5 X3:6\n",
         "НЕНОРМА: Цепь №18 (X3:5) замкнута с цепью №19 (X3:6) (R="},
        {{"КЗ в обход диода", "КЗ в обход диода без матричной проверки"}, "SHORT X4:5 X4:6\n",
         "НЕНОРМА: Цепь №20 (X4:5) замкнута с цепью №21 (X4:6) (R="},
        {{"КЗ в обход конденсатора", "КЗ в обход конденсатора без матричной проверки"}, "SHORT X4:7 X4:8\n",
         "НЕНОРМА: Цепь №22 (X4:7) замкнута с цепью №23 (X4:8) (R="},
    };
    std::vector<Row> rows;
    for (const int matrix : {1, 0})
        for (const Across& e : elements)
            rows.push_back({.name = e.name[1 - matrix],
                            .steps = [matrix](bool) { return ElementChains() + SetupR() + TestR() + TestKZ(matrix ? "1" : "0"); },
                            .faulty = {kFail, {e.line, "замыканий между цепями найдено\n  ненорм - 1.\n"}, {"НЕНОРМА: Цепь №15"}},
                            .twin = {kPass},
                            .faultyNet = e.net});
    RunTable(rows);
}

// A jump passes over steps of the program. A run that executed no check of
// the harness (every test jumped over, or none there at all) has checked
// nothing: never in norm, on the faulty harness or on its twin. A variant
// that jumps over some tests lists them and keeps the verdict of the tests
// it ran.
TEST_F(VerdictTable, ARunThatJumpedOverEveryTestIsNeverInNorm) {
    const std::string nothing = "Не проверено: ни одна проверка не исполнена, все пропущены переходом.\n";
    const Expect jumpedAll{kFail,
                           {"Пропущены переходом (1):\n  шаг 6 \"Проверка целостности цепей\"\n", nothing},
                           {"Проверка целостности цепей.\n", "Все проверки в норме."}};
    const Expect describedOnly{kFail, {"Не проверено: ни одна проверка ОК не исполнялась.\n"}, {"Пропущены переходом"}};
    const std::string variant = "Пропущены переходом (1):\n  шаг 7 \"Проверка на КЗ\"\n";
    RunTable({
        {.name = "переход через единственную проверку",
         .steps = [](bool) { return Uut() + SetupR() + Goto("конец") + TestR() + Label("конец"); },
         .faulty = jumpedAll,
         .twin = jumpedAll},
        {.name = "переход по условию через описание и проверку",
         .steps = [](bool) { return Goto("конец", "1 > 0") + Uut() + SetupR() + TestR() + Label("конец"); },
         .faulty = {kFail,
                    {"Пропущены переходом (4):\n  шаг 3 \"Соединения ОК c инструментами\"\n  шаг 4 \"Цепи ОК\"\n"
                     "  шаг 5 \"Настройка измерителя сопротивления\"\n  шаг 6 \"Проверка целостности цепей\"\n",
                     nothing}},
         .twin = {kFail, {nothing}}},
        {.name = "только описание ОК", .steps = [](bool) { return Uut(); }, .faulty = describedOnly, .twin = describedOnly},
        {.name = "вариант без проверки на КЗ",
         .steps = [](bool) { return Uut() + SetupR() + TestR() + Goto("конец") + TestKZ() + Label("конец"); },
         .faulty = {kFail, {variant, "НЕНОРМА: Цепь №5:\n"}, {"Не проверено"}},
         .twin = {kPass, {variant}, {"Не проверено"}}},
        // A condition that does not hold: nothing passed over.
        {.name = "переход по условию не состоялся",
         .steps = [](bool) { return Uut() + SetupR() + Goto("конец", "0") + TestR() + Label("конец"); },
         .faulty = {kFail, {"НЕНОРМА: Цепь №5:\n"}, {"Пропущены переходом", "Не проверено"}},
         .twin = {kPass, {}, {"Пропущены переходом", "Не проверено"}}},
    });
}

// A norm the station's meter cannot judge (an insulation norm above the top
// of its readings at the test voltage, a continuity norm below the
// resolution of its lowest range, a capacitance beyond its ranges) is
// refused before anything is measured: an execution error naming the norm
// and the range, on the faulty harness and on its twin, never a pass on
// readings that cannot tell. A norm within what it judges is kept.
TEST_F(VerdictTable, NormsTheMeterCannotJudgeAreRefused) {
    const auto refused = [](const char* line) {
        return Expect{kError, {std::string("ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\n") + line + "\n"},
                      {"Ненорм не найдено.", "НЕНОРМА", "Все проверки в норме."}};
    };
    const Expect insulation = refused(
        "Норма сопротивления изоляции не менее 1000000 ГОм вне диапазона измерителя: при напряжении 500 В он "
        "измеряет до 20 ГОм");
    const Expect continuity = refused(
        "Норма сопротивления не более 0.000001 Ом вне диапазона измерителя: разрешение нижнего диапазона 0.0001 Ом");
    // The sample chains with the filter capacitor's norm written in farads.
    const std::string farad =
        Connections() +
        Step("translcha", "use_file=\"0\" add_chains=\"0\" add_points=\"0\" add_cross=\"0\" log_info=\"0\" skipnfound=\"0\"",
             "Цепи", "№1 = X1:1, X2:1;\n№2 = X4:7;\n№3 = X4:8;\nC1 (1000000 мкФ +-20%) = X4:7/8;\n");
    const std::string elements = Step("testtopology", "RN=\"1\" RNKZ=\"1000\" onerror=\"0\" kz_precision=\"0\" "
                                                      "chk_elem=\"1\" simple_log=\"0\" log_min=\"0\" log_max=\"0\" log_mean=\"0\"");
    RunTable({
        {.name = "изоляция: норма 1e15 Ом",
         .steps = [](bool) { return Uut() + SetupRiz() + TestRiz("1e15"); },
         .faulty = insulation,
         .twin = insulation},
        {.name = "изоляция: норма в диапазоне",
         .steps = [](bool) { return Uut() + SetupRiz() + TestRiz("2e9"); },
         .faulty = {kFail, {"  Норма сопротивления изоляции: не менее 2 ГОм.\n", "Низкое сопротивление изоляции"}},
         .twin = {kPass, {"  Норма сопротивления изоляции: не менее 2 ГОм.\n"}}},
        {.name = "целостность: норма 1 мкОм",
         .steps = [](bool) { return Uut() + SetupR() + TestR("1e-6"); },
         .faulty = continuity,
         .twin = continuity},
        {.name = "целостность под вибрацией: норма 1 мкОм",
         .steps = [](bool) {
             return Uut() + SetupR() +
                    Step("testrvibro", "RN=\"1e-6\" DRN=\"0.5\" freq=\"500\" onerror=\"0\" alg=\"0\" polarity=\"0\" "
                                       "waitoper=\"0\" meastime=\"1\" dRtime=\"0\" log_min=\"0\" log_max=\"0\" log_mean=\"0\"");
         },
         .faulty = continuity,
         .twin = continuity},
        {.name = "пары точек: норма пары 1 мкОм",
         .steps =
             [](bool) {
                 // The table makes the chains of its pairs, with their norms.
                 return Connections() +
                        Step("tablecheck", "onerror=\"0\" measonfail=\"0\" runmode=\"1\" logchains=\"0\" skipnfound=\"0\" "
                                           "addchains=\"0\" mode=\"R\" header=\"Пары\" colw1=\"0\" colw2=\"0\" colw3=\"0\"",
                             "", "X1:1;X2:1;<0.000001;\nX1:2;X2:2;<1;\n") +
                        SetupR() + TestR();
             },
         .faulty = refused("Норма пары X1:1 - X2:1 (<0.000001) вне диапазона измерителя: разрешение нижнего диапазона 0.0001 Ом"),
         .twin = refused("Норма пары X1:1 - X2:1 (<0.000001) вне диапазона измерителя: разрешение нижнего диапазона 0.0001 Ом")},
        {.name = "табличная проверка: норма строки 1 мкОм",
         .steps = [](bool) { return Uut() + TableCheck("X1:1;X2:1;<0.000001;\n"); },
         .faulty = {kError, {"Норма строки 1 (<0.000001) вне диапазона измерителя: разрешение нижнего диапазона 0.0001 Ом"}},
         .twin = {kError, {"Норма строки 1 (<0.000001) вне диапазона измерителя"}}},
        {.name = "элементы: емкость 1 Ф",
         .steps = [=](bool) { return farad + SetupR() + elements; },
         .faulty = refused("Норма емкости C1 (1000000 мкФ +-20%) вне диапазонов измерителя: он измеряет от 0.1 пФ до 100000 мкФ"),
         .twin = refused("Норма емкости C1 (1000000 мкФ +-20%) вне диапазонов измерителя: он измеряет от 0.1 пФ до 100000 мкФ")},
    });
}

// A step of a type this station does not offer is passed over, greyed and
// read-only, as the reader marks it: what it measures or describes was not
// tested, so the run is not in norm, whatever the steps after it find; the
// closing warning says why, never that it was commented out.
TEST_F(VerdictTable, StepsThisStationDoesNotOfferLeaveTheHarnessUntested) {
    const std::string notOffered = "Предупреждение:\n  1 проверка не предусмотрено на этой станции и не исполнялось!";
    const std::string commented = "закомментировано";
    RunTable({
        {.name = "цепи не предусмотрены, затем целостность",
         .steps = [](bool) { return Uut() + SetupR() + TestR(); },
         // The continuity test then has no chain: an execution error.
         .faulty = {kError,
                    {notOffered, "Не проверено: проверки не предусмотрены на этой станции (1):\n  шаг 3 \"Цепи ОК\"\n",
                     "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\nНе описано ни одной цепи: проверять нечего!\n"},
                    {commented}},
         .twin = {kError, {notOffered, "Не проверено: проверки не предусмотрены на этой станции (1):\n"}, {commented}},
         .optSteps = "TAG1 = translcha\r\nENA1 = 0\r\n"},
        // The voltage-absence check is registered as not offered.
        {.name = "отсутствие напряжения не предусмотрено",
         .steps =
             [](bool) {
                 return Uut() + SetupR() + TestR() +
                        Step("checknou", "UN=\"0.5\" alg=\"2\" full=\"0\" basepoint=\"X3:12\" onerror=\"0\"");
             },
         .faulty = {kFail, {"НЕНОРМА: Цепь №5:\n", notOffered}, {commented}},
         .twin = {kFail, {"шаг 6 \"Проверка отсутствия напряжения\"\n", notOffered}, {commented}}},
        // A dialog the station does not offer measures nothing: passed over,
        // it leaves the harness as tested as before.
        {.name = "окно индикаторов не предусмотрено",
         .steps =
             [](bool) {
                 return Uut() + SetupR() + TestR() +
                        Step("msgledpopup", "Title=\"Индикаторы\" leds=\"H1:1-3\" Message=\"Разъёмы\" type=\"0\" "
                                            "msgflags=\"0\" butt1=\"\" butt2=\"\" label=\"\"");
             },
         .faulty = {kFail, {notOffered}},
         .twin = {kPass, {notOffered}}},
    });
}

// The program of every type opened on the sample station: the types it
// does not offer are named in one message, each with its count.
TEST_F(VerdictTable, OneMessageNamesEveryTypeNotOfferedWithItsCount) {
    OpenStation("harness_good.net", "");
    std::string bytes;
    ASSERT_EQ(SysReadWholeFile(Cp1251Path(QRX_SAMPLES_DIR, "/alltypes.qrx").c_str(), &bytes, 0), 0);
    const std::string path = station_ + "/alltypes.qrx";
    ASSERT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0);
    shown_.clear();
    ASSERT_EQ(LoadTestProgram(path.c_str(), 1), 0);
    std::vector<std::string> refused;
    for (const UiPopupRequest& r : shown_)
        if (r.text.find("Запрещенн") != std::string::npos) refused.push_back(r.text);
    ASSERT_EQ(refused.size(), 1u) << shown_.size();
    const std::string& text = refused[0];
    EXPECT_EQ(text.rfind("Запрещенные типы проверок:\n", 0), 0u) << U(text);
    // The station has neither the instruments nor the entries of these.
    for (const char* line : {"  Старт записи истории исполнения (1)\n", "  Проверка отсутствия напряжения (1)\n",
                             "  Окно сообщения + индикаторы (1)\n", "  Управление индикаторами (2)\n",
                             "  Управление GURON24 (2)\n", "  Проверка ВЧ кабелей (1)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << U(line) << "\n" << U(text);
    // The description types that run from files are not among them.
    for (const char* title : {"Реальные цепи", "Связанные пары точек", "ОК из описаний кабелей", "Замена имен каналов"})
        EXPECT_EQ(text.find(title), std::string::npos) << U(title) << "\n" << U(text);
    EXPECT_NE(text.find("Данные проверки будут запрещены к редактированию!"), std::string::npos);
    int marked = 0;
    for (int i = 0; i < Program.stepCount; ++i) marked += (Program.steps[i]->flags & STEP_FLAG_NOT_OFFERED) ? 1 : 0;
    int listed = 0;
    for (size_t at = text.find(" ("); at != std::string::npos; at = text.find(" (", at + 1))
        listed += std::atoi(text.c_str() + at + 2);
    EXPECT_EQ(listed, marked) << U(text);
    int types = 0;
    for (size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at + 1)) ++types;
    std::printf("\n  the program of every type on the sample station: %d steps of %d types not offered, %zu message\n%s\n",
                marked, types, refused.size(), U(text).c_str());
}

// The operator's STOP during a test: the step says that it was stopped and
// how far it got, never that it found nothing; a reading the stop cut short
// is no fault and no failing instrument; the run ends stopped, naming what
// it left untested.
TEST_F(VerdictTable, AStopNeverReadsAsNothingFound) {
    // The faulty harness's leak may be read before the stop; on the twin a
    // fault is a reading cut short.
    const std::vector<std::string> cutShort = {"Ненорм не найдено.", "не достигнуто", "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ"};
    std::vector<std::string> twinAbsent = cutShort;
    for (const char* line : {"НЕНОРМА", "Пробой или замыкание"}) twinAbsent.push_back(line);
    const std::vector<std::string> rizLines = {
        "Проверка сопротивления изоляции цепей.\n", "\n Проверка прервана, осталось непроверенных цепей: ",
        "\n  До останова ненорм не найдено.\n",
        "Не проверено: исполнение прервано (3):\n  шаг 5 \"Проверка сопротивления изоляции\" - прерван\n"
        "  шаг 6 \"Настройка измерителя сопротивления\" - не исполнялся\n"
        "  шаг 7 \"Проверка целостности цепей\" - не исполнялся\n"};
    std::vector<Row> rows;
    // At each of the first readings of the insulation test (the engine
    // traces each before it reads): on the twin its group tests read five
    // times.
    for (int k = 1; k <= 5; ++k)
        rows.push_back({.name = "останов при изоляции",
                        .steps = [](bool) { return Uut() + SetupRiz() + TestRiz() + SetupR() + TestR(); },
                        .faulty = {kStopped, rizLines, cutShort},
                        .twin = {kStopped, rizLines, twinAbsent},
                        .stop = {"MeasRIZ", k}});
    const std::string kzSteps = "  шаг 5 \"Проверка на КЗ\" - прерван\n"
                                "  шаг 6 \"Проверка целостности цепей\" - не исполнялся\n";
    const Expect matrixStop{kStopped, {"\n Проверка прервана на этапе матричной проверки!\n"}, twinAbsent};
    // In the matrix check, the group tests and the halving of the pair they
    // find on the faulty harness (the twin's five tests find nothing).
    for (int k : {1, 3, 6})
        rows.push_back({.name = "останов при поиске КЗ",
                        .steps = [](bool) { return Uut() + SetupR() + TestKZ() + TestR(); },
                        .faulty = {kStopped,
                                   {"\n Проверка прервана на этапе матричной проверки!\n",
                                    "\n  До останова ненорм не найдено.\n", kzSteps},
                                   cutShort},
                        .twin = matrixStop,
                        .stop = {"check6483_2gc", k},
                        .twinStop = {"check6483_2gc", std::min(k, 4)}});
    // In the final search, at the pair the matrix check found: the reading
    // under way ends, its short is reported, and the search stops.
    rows.push_back({.name = "останов при поиске КЗ",
                    .steps = [](bool) { return Uut() + SetupR() + TestKZ() + TestR(); },
                    .faulty = {kStopped,
                               {"НЕНОРМА: Цепь №15 (X1:9) замкнута с цепью №16 (X1:10)",
                                "\n Проверка прервана при поиске замыканий!\n", kzSteps},
                               cutShort},
                    .twin = matrixStop,
                    .stop = {"check6483_c_gc", 1},
                    .twinStop = {"check6483_2gc", 1}});
    RunTable(rows);
}

// The station's own failures: a preparation that failed at the start-up, a
// link check that fails, a background reading that fails. Each is one
// execution error naming what failed, on the faulty harness and on its
// twin alike, never a verdict on the harness; nothing is measured after it.
TEST_F(VerdictTable, TheStationsOwnFailuresAreExecutionErrorsNeverAVerdict) {
    const std::vector<std::string> harnessFaults = {"НЕНОРМА", "Пробой или замыкание", "Низкое сопротивление изоляции",
                                                    "Ненорм не найдено."};
    const auto error = [&](std::vector<std::string> lines, std::vector<std::string> absent = {}) {
        absent.insert(absent.end(), harnessFaults.begin(), harnessFaults.end());
        return Expect{kError, std::move(lines), std::move(absent)};
    };
    // The start-up's first calls: the path's parasitic capacitance is read
    // with every relay released, then they are released again.
    const Expect unprepared = error({"Ошибка подготовки ТЕСТ-6483-XXX:\n",
                                     "\nПроверки невозможны до повторного подключения аппаратуры.\n"},
                                    {"Проверка целостности цепей.\n"});
    std::vector<Row> rows;
    const std::pair<const char*, const char*> prepFailures[] = {
        {"подготовка: отказ vq6483_do_connect", "vq6483_do_connect:1:0xBFFF0015"},
        {"подготовка: отказ vq6483_conn_off_all", "vq6483_conn_off_all:1:0xBFFF0015"},
        {"подготовка: паразитная емкость не измерена", "vq6483_measure:0:0xBFFF0015"}};
    for (const auto& [name, fail] : prepFailures)
        rows.push_back({.name = name,
                        .steps = [](bool) { return Uut() + SetupR() + TestR(); },
                        .faulty = unprepared,
                        .twin = unprepared,
                        .env = {{"VQ6483_FAIL", fail}},
                        .startUp = true});
    const auto insulation = [](bool) { return Uut() + SetupRiz() + TestRiz() + SetupR() + TestR(); };
    // The link check of every call: the run's own start fails.
    const Expect linkAtStart =
        error({"ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\nОшибка подготовки аппаратуры к исполнению:\n"
               "vq6483_check_instruments_link: Истекло время ожидания"},
              {"Проверка сопротивления изоляции цепей.\n", "Проверка целостности цепей.\n"});
    rows.push_back({.name = "проверка связи: каждый вызов",
                    .steps = insulation,
                    .faulty = linkAtStart,
                    .twin = linkAtStart,
                    .env = {{"VQ6483_FAIL", "vq6483_check_instruments_link:0:0xBFFF0015"}}});
    // From the insulation test on: that test ends at its first reading.
    const std::string norm = "  Норма сопротивления изоляции: не менее 100 МОм.\n";
    const Expect linkInInsulation =
        error({norm + "Ошибка проверки связи с аппаратурой: Истекло время ожидания\n"}, {"Проверка целостности цепей.\n"});
    rows.push_back({.name = "проверка связи: с проверки изоляции",
                    .steps = insulation,
                    .faulty = linkInInsulation,
                    .twin = linkInInsulation,
                    .fault = {"Start step 5:testriz", 1, "FAIL vq6483_check_instruments_link:0:0xBFFF0015"}});
    // The background before the first group reading, its attribute refused
    // (the first call after the group is staged): the test ends there.
    const Expect noBackground = error({norm + "Истекло время ожидания\n"});
    rows.push_back({.name = "фон: отказ атрибута",
                    .steps = [](bool) { return Uut() + SetupRiz(true) + TestRiz(); },
                    .faulty = noBackground,
                    .twin = noBackground,
                    .fault = {"   conn_2gp", 1, "FAIL vq6483_attr32:0:0xBFFF0015"}});
    RunTable(rows);
}

// A relay self-test that finds a dead relay ends the run before anything is
// measured: the protocol ends with what it left untested.
TEST_F(VerdictTable, ARelaySelfTestFailureEndsWithAVerdictLine) {
    const Expect stopped{kStopped,
                         {"Самоконтроль реле коммутаторов выявил неисправности, продолжение невозможно!",
                          "Не проверено: исполнение прервано (4):\n  шаг 3 \"Соединения ОК c инструментами\" - прерван\n",
                          "  шаг 6 \"Проверка целостности цепей\" - не исполнялся\n"},
                         {"Проверка целостности цепей.\n"}};
    RunTable({
        {.name = "неисправное реле",
         .steps = [](bool) { return Step("sftrelays", "what=\"0\" alg=\"0\" fourwire=\"0\"") + Uut() + SetupR() + TestR(); },
         .faulty = stopped,
         .twin = stopped,
         .env = {{"VQ6483_DEAD_RELAYS", "3"}}},
    });
}

// The main unit's session not open (a unit that failed to open without a
// message), the run with hardware: every measuring step, the measurement
// program and the relay self-test end with an execution error before any
// value is compared, logged or branched on. The station's faults (a dead
// relay, a broken sense lead) would pass unseen otherwise.
TEST_F(VerdictTable, WithoutTheUnitsSessionNothingIsMeasuredOrMadeUp) {
    const std::vector<std::string> madeUp = {"НЕНОРМА", "Ненорм не найдено.", "ЦЕПЬ ЦЕЛА", "завершена без ошибок",
                                             "Норма,", "Самоконтроль реле коммутаторов.\n"};
    const Expect error{kError, {"Нет сеанса связи с коммутатором MAIN: измерение невозможно!\n"},
                       madeUp};
    struct Measuring {
        const char* name;
        std::string steps;
    };
    const std::vector<Measuring> steps = {
        {"целостность", Uut() + SetupR() + TestR()},
        {"КЗ", Uut() + SetupR() + TestKZ()},
        {"топология", Uut() + SetupR() + Topology()},
        {"изоляция", Uut() + SetupRiz() + TestRiz()},
        {"прочность изоляции", Uut() + SetupPriz() + TestPriz()},
        {"целостность под вибрацией", Uut() + SetupR() + Vibration()},
        {"витые пары", Uut() + TwistedPairs("X1:1, X1:2;\n")},
        {"табличная проверка", Uut() + TableCheck()},
        {"программа измерений", Uut() + MeasProgram()},
        {"4-проводная оснастка", Uut() + FourWire()},
        {"самоконтроль реле", Step("sftrelays", "what=\"0\" alg=\"0\" fourwire=\"0\"") + Uut() + SetupR() + TestR()},
        {"активный щуп", Uut() + ActiveProbe()},
    };
    std::vector<Row> rows;
    for (const Measuring& m : steps) {
        const std::string text = m.steps;
        rows.push_back({.name = m.name,
                        .steps = [text](bool) { return text; },
                        .faulty = error,
                        .twin = error,
                        .arrange = [](VerdictTable& t) { t.CloseMainSession(); },
                        .env = {{"VQ6483_DEAD_RELAYS", "3"}, {"VQ6483_FOURWIRE", kFourWire}, {"VQ6483_SENSE_OPEN", "3"}}});
    }
    // The voltage-absence check on a station that offers it.
    rows.push_back({.name = "отсутствие напряжения",
                    .steps = [](bool) { return Uut() + CheckNoU(); },
                    .faulty = error,
                    .twin = error,
                    .optSteps = "TAG1 = checknou\r\nENA1 = 1\r\n",
                    .arrange = [](VerdictTable& t) { t.CloseMainSession(); }});
    RunTable(rows);
}

// A step that had nothing to measure is no pass: an empty chain list, a
// table of no pairs and a twisted-pair step without pairs end with an
// execution error that says what was missing; pairs that cannot be told
// apart (fewer than three contacts) are each a fault.
Expect Nothing(const char* what) {
    return Expect{kError, {std::string("ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\n") + what + ": проверять нечего!\n"},
                  {"Ненорм не найдено.", "без ошибок", "Все проверки в норме."}};
}

TEST_F(VerdictTable, NothingToMeasureIsNeverAPass) {
    const auto nothing = Nothing;
    // A chain list of nothing but a comment.
    const std::string noChains =
        Connections() + Step("translcha", "use_file=\"0\" add_chains=\"0\" add_points=\"0\" add_cross=\"0\" "
                                          "log_info=\"0\" skipnfound=\"0\"",
                             "Цепи", "; цепей нет\n");
    const Expect noChain = nothing("Не описано ни одной цепи");
    const Expect twoContacts{kFail,
                             {"НЕНОРМА: Витая пара X1:1 - X1:2: не проверена (для проверки необходимо не менее трех "
                              "контактов)\n",
                              "НЕНОРМ - 1 в 1 проверке"},
                             {"Ненорм не найдено."}};
    RunTable({
        {.name = "пустой список цепей: целостность", .steps = [=](bool) { return noChains + SetupR() + TestR(); },
         .faulty = noChain, .twin = noChain},
        {.name = "пустой список цепей: КЗ", .steps = [=](bool) { return noChains + SetupR() + TestKZ(); },
         .faulty = noChain, .twin = noChain},
        {.name = "пустой список цепей: изоляция", .steps = [=](bool) { return noChains + SetupRiz() + TestRiz(); },
         .faulty = noChain, .twin = noChain},
        {.name = "пустой список цепей: прочность", .steps = [=](bool) { return noChains + SetupPriz() + TestPriz(); },
         .faulty = noChain, .twin = noChain},
        {.name = "пустой список цепей: топология", .steps = [=](bool) { return noChains + SetupR() + Topology(); },
         .faulty = noChain, .twin = noChain},
        {.name = "таблица без пар",
         .steps = [](bool) { return Uut() + TableCheck(";;Только заголовок;\n"); },
         .faulty = nothing("В таблице не измерено ни одной пары точек"),
         .twin = nothing("В таблице не измерено ни одной пары точек")},
        {.name = "витые пары без пар",
         .steps = [](bool) { return Uut() + TwistedPairs("; пар нет\n"); },
         .faulty = nothing("Не описано ни одной витой пары"),
         .twin = nothing("Не описано ни одной витой пары")},
        {.name = "витая пара из двух контактов",
         .steps = [](bool) { return Uut() + TwistedPairs("X1:1, X1:2;\n"); },
         .faulty = twoContacts, .twin = twoContacts},
    });
}

// The run with no chain to pass a current through: a chain list of nothing
// under the vibration test, and chains of one contact each (their points
// still count for the short-circuit test, not for continuity).
TEST_F(VerdictTable, ARunWithoutChainsToMeasureNeverPasses) {
    const std::string noChains =
        Connections() + Step("translcha", "use_file=\"0\" add_chains=\"0\" add_points=\"0\" add_cross=\"0\" "
                                          "log_info=\"0\" skipnfound=\"0\"",
                             "Цепи", "; цепей нет\n");
    const std::string singles =
        Connections() + Step("translcha", "use_file=\"0\" add_chains=\"0\" add_points=\"0\" add_cross=\"0\" "
                                          "log_info=\"0\" skipnfound=\"0\"",
                             "Цепи", "№1 = X1:1;\n№2 = X1:2;\n№3 = X3:12;\n");
    const Expect noChain = Nothing(kNoChainsDescribed), noPair = Nothing(kNoChainsOfTwo);
    RunTable({
        {.name = "пустой список цепей: вибрация", .steps = [=](bool) { return noChains + SetupR() + Vibration(); },
         .faulty = noChain, .twin = noChain},
        {.name = "цепи из одного контакта: целостность", .steps = [=](bool) { return singles + SetupR() + TestR(); },
         .faulty = noPair, .twin = noPair},
        {.name = "цепи из одного контакта: вибрация",
         .steps = [=](bool) { return singles + SetupR() + Vibration(); }, .faulty = noPair, .twin = noPair},
    });
}

}  // namespace
