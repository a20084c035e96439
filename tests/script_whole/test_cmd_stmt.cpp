// Command lines against the stand-ins: an ASPEL, a GURON24 and the main
// unit's own command lines switched by programs of the measurement
// language, read back, pulsed on the simulated clock, run as a timing
// diagram, switched off by the reset; a harness relay operated through a
// line and its contact measured; the meter's pulses, the lamp check and
// the relay statement with their report lines and refusals.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"
#include "script/executor.h"
#include "script/translate.h"
#include "test_paths.h"

namespace {

// The relays of the harness: one on the ASPEL's channel 1 line 1, one on
// the main unit's command line (mask 1, channel 1).
const char kNetlist[] =
    "CONNECTOR X1 0 10\n"
    "CONNECTOR X2 10 10\n"
    "WIRE X1:1 X2:1 0.05\n"
    "RELAY ASP1/1/1 X1:3 X1:4 no 1 1\n"
    "RELAY 1:1 X1:5 X1:6 no 1 1\n";
const char kInstruments[] =
    "P1C1 = X1:1-10\nP1C2 = X2:1-10\n"
    "[INSTR2]\nTYPENAME = ASPEL\nMODEL = ASPEL\nDriver = vqaspel_32.dll\nPrefix = vqaspel\nP1 = CMD1 STATIC ASP1\nP1ID = asp\nP1NCHANS = 4\nP1NLINES = 2\n"
    "P1C1 = W1,W2,W3,W4\n"
    "[INSTR3]\nTYPENAME = GURON24\nMODEL = GURON24\nDriver = vqguron24_32.dll\nPrefix = vqguron24\nP1 = CMD2 STATIC GUR1\nP1ID = gur\nP1NCHANS = 2\nP1NLINES = 1\n"
    "P1LINES = 3\nP1C1 = G1,G2\n"
    "[INSTR4]\nTYPENAME = CMD6483VXI\nMODEL = CMD6483VXI\nNODRIVER = 1\nP1 = CMD3 1:1\nP1ID = vxi\nP1NCHANS = 2\n"
    "P1NLINES = 1\nP1LINES = 5\nP1C1 = M1,M2\n";

template <class F>
F* SimCore(const char* name) {
    static void* h = dlopen(Utf8Path(QRX_BIN_DIR, "/vqsimcore.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = dlopen(Utf8Path(QRX_BIN_DIR, "/vqsimcore.so").c_str(), RTLD_NOW);
    return h ? reinterpret_cast<F*>(dlsym(h, name)) : nullptr;
}
int SimLine(const char* tag, int channel) {
    auto f = SimCore<int32_t(const char*, int32_t)>("vqsim_line");
    return f ? f(tag, channel) : -99;
}
std::vector<std::pair<double, int>> SimEvents(const char* tag, int channel) {
    std::vector<std::pair<double, int>> out;
    auto f = SimCore<int32_t(const char*, int32_t, double*, int32_t*, int32_t)>("vqsim_line_events");
    if (!f) return out;
    double t[256];
    int32_t l[256];
    int n = std::min(f(tag, channel, t, l, 256), 256);
    for (int i = 0; i < n; ++i) out.push_back({t[i], l[i]});
    return out;
}
void SimSet(const char* statement) {
    auto f = SimCore<int32_t(const char*)>("vqsim_set");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f(statement), 0) << statement;
}

class CmdStatements : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        netlist_ = WriteTempFile("cmd.net", kNetlist);
        OpenHarness(netlist_, kInstruments, 20);
        SimSet("CLEAR");
        SimSet("TIME_SCALE 1");
        for (const char* name : {"CMD1", "CMD2"}) {
            InstrRecord* r = FindInstrByName(name);
            ASSERT_NE(r, nullptr) << name;
            ASSERT_NE(r->init, nullptr) << name;
            auto init = reinterpret_cast<DrvInitFn>(r->init);
            ASSERT_EQ(init(r->resource, 1, 1, &r->session), 0) << name;
        }
        aspel_ = FindInstrByName("CMD1");
        guron_ = FindInstrByName("CMD2");
        vxi_ = FindInstrByName("CMD3");
        vxi_->session = instr6483->session;
        LogFlags |= 4;
        QuietCmdLog = 0;
    }
    void TearDown() override {
        WaitAllParallelTasks(5.0);
        for (ParallelTask& t : ParallelTasks)
            while (t.busy.load()) Sleep(1);
        for (InstrRecord* r : {aspel_, guron_})
            if (r && r->session && r->close) {
                r->close(r->session);
                r->session = 0;
            }
        if (vxi_) vxi_->session = 0;
        CheckOnly = 1;
        DeleteFile(netlist_.c_str());
        MeasStepsTest::TearDown();
    }
    int Exec(const std::string& program) {
        CheckOnly = 0;
        WithoutHardware = 0;
        StopRequested = 0;
        CheckErrorCount = 0;
        TraceLines.clear();
        StatusText[0] = '\0';
        offset_ = -1;
        int r = RunMeasProgram(1, program.c_str(), MeasureBetweenGroups, nullptr, 0, &offset_);
        return r;
    }
    std::string Report() const {
        std::string all;
        for (const std::string& l : TraceLines)
            if (l.compare(0, 3, "pos") != 0) all += l;
        return all;
    }
    double Var(const char* name) {
        NumVar* v = LookupNumVar(name, 0);
        return v && v->count ? v->values[0] : NAN;
    }
    std::string netlist_;
    int offset_ = -1;
    InstrRecord* aspel_ = nullptr;
    InstrRecord* guron_ = nullptr;
    InstrRecord* vxi_ = nullptr;
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(CmdStatements, LinesOnEachEncodingSwitchedAndReadBack) {
    int r = Exec(
        "включить W1 на линию 1, W2 на линию 2;\n"
        "включить G2 на линию 3;\n"
        "включить M1 на линию 5;\n"
        "$a = состояние W2;\n$g = состояние G2;\n");
    ASSERT_EQ(r, 0) << cp1251::ToUtf8(StatusText);
    EXPECT_EQ(SimLine("ASP1", 1), 1);
    EXPECT_EQ(SimLine("ASP1", 2), 2);
    EXPECT_EQ(SimLine("GUR1", 2), 1);
    EXPECT_EQ(Var("$a"), 2.0);  // read back from the module: its line 2 is global line 2
    EXPECT_EQ(Var("$g"), 3.0);  // the GURON's only line is global line 3
    const std::string report = Report();
    EXPECT_TRUE(Has(report, "Включение каналов:\n линия 1: W1\n линия 2: W2\n")) << cp1251::ToUtf8(report);

    r = Exec("отключить W1;\nотключить от линии 3 G2;\n$a = состояние W1;\n");
    ASSERT_EQ(r, 0) << cp1251::ToUtf8(StatusText);
    EXPECT_EQ(SimLine("ASP1", 1), 0);
    EXPECT_EQ(SimLine("ASP1", 2), 2);  // W2 stays
    EXPECT_EQ(SimLine("GUR1", 2), 0);
    EXPECT_EQ(Var("$a"), 0.0);
    EXPECT_TRUE(Has(Report(), "Отключение каналов: \n  W1\n")) << cp1251::ToUtf8(Report());

    // "отключить" with a line and no points: that line off everywhere.
    ASSERT_EQ(Exec("отключить линию 2;\n"), 0);
    EXPECT_EQ(SimLine("ASP1", 2), 0);
    // "всё": every line of every command instrument, as the reset does.
    ASSERT_EQ(Exec("включить W3 на линию 1;\nвключить G1 на линию 3;\nотключить всё;\n"), 0);
    EXPECT_EQ(SimLine("ASP1", 3), 0);
    EXPECT_EQ(SimLine("GUR1", 1), 0);
    EXPECT_TRUE(Has(Report(), "Отключение всех каналов\n"));
}

TEST_F(CmdStatements, AHarnessRelayOperatedThroughCommandLines) {
    // Open before, closed while the coil's line is on, open again after.
    int r = Exec(
        "X1:3, X1:4 ? >1k печать разомкнут\n"
        "включить W1 на линию 1;\nзадержка 0.05;\n"
        "X1:3, X1:4 ? <1 печать замкнут\n"
        "включить M1 на линию 5;\nзадержка 0.05;\n"
        "X1:5, X1:6 ? <1 печать замкнут второй\n"
        "отключить W1;\nотключить M1;\nзадержка 0.05;\n"
        "X1:3, X1:4 ? >1k печать разомкнут снова\n"
        "X1:5, X1:6 ? >1k печать разомкнут второй снова\n");
    EXPECT_EQ(r, 0) << cp1251::ToUtf8(StatusText);
    const std::string report = Report();
    for (const char* line : {"Норма, X1:3 и X1:4", "Норма, X1:5 и X1:6"}) EXPECT_TRUE(Has(report, line)) << line;
    EXPECT_FALSE(Has(report, "НЕНОРМА")) << cp1251::ToUtf8(report);
}

TEST_F(CmdStatements, PulsesAndTrainsOnTheSimulatedClock) {
    ASSERT_EQ(Exec("импульс \"пуск\" 0.01 W1 на линию 1;\n"), 0) << cp1251::ToUtf8(StatusText);
    WaitAllParallelTasks(5.0);
    for (ParallelTask& t : ParallelTasks)
        while (t.busy.load()) Sleep(1);
    auto ev = SimEvents("ASP1", 1);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].second, 1);
    EXPECT_EQ(ev[1].second, 0);
    // The length is centred on the switching call: a call slowed by a
    // loaded machine (or the sanitizers) gives up to half its own time.
    EXPECT_GE(ev[1].first - ev[0].first, 0.001);
    EXPECT_LT(ev[1].first - ev[0].first, 0.15);  // room for a loaded machine's preemption
    EXPECT_TRUE(Has(Report(), "Импульс 10 мс на каналах:\n")) << cp1251::ToUtf8(Report());

    // A train of four pulses of 20 ms every 50 ms on the GURON.
    const int32_t line = 3;
    const char* texts[1] = {"G1"};
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "train", CMD_KIND_TRAIN, 0.02, 0.05, 4, 1, &line, texts), 0);
    WaitAllParallelTasks(5.0);
    for (ParallelTask& t : ParallelTasks)
        while (t.busy.load()) Sleep(1);
    ev = SimEvents("GUR1", 1);
    ASSERT_EQ(ev.size(), 8u);
    for (size_t i = 0; i < ev.size(); i += 2) {
        EXPECT_EQ(ev[i].second, 1);
        // The off is timed from the pulse's slot, so a slow switching-on call
        // (a loaded machine) shortens the pulse.
        EXPECT_GE(ev[i + 1].first - ev[i].first, 0.01) << i;
        EXPECT_LT(ev[i + 1].first - ev[i].first, 0.15) << i;
        // The train keeps its period from its start: no pulse comes well before
        // its slot (the first may itself be late), and a late one (a preempted
        // thread) does not shift the next.
        const double slot = 0.05 * static_cast<double>(i / 2);
        EXPECT_GE(ev[i].first - ev[0].first, slot - 0.02) << i;
        EXPECT_LT(ev[i].first - ev[0].first, slot + 0.1) << i;
    }
}

TEST_F(CmdStatements, TwoRequestsOnOneChannelAndTheReset) {
    CheckOnly = 0;
    WithoutHardware = 0;
    const int32_t line = 1;
    const char* texts[1] = {"W4"};
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "a", CMD_KIND_PULSE, 0.2, 0, 0, 1, &line, texts), 0);
    EXPECT_EQ(StartCmdTaskByChannels(nullptr, "b", CMD_KIND_PULSE, 0.2, 0, 0, 1, &line, texts), -1);
    EXPECT_STREQ(StatusText, "W4 (asp) уже используется!");
    WaitAllParallelTasks(5.0);
    for (ParallelTask& t : ParallelTasks)
        while (t.busy.load()) Sleep(1);
    EXPECT_EQ(SimEvents("ASP1", 4).size(), 2u);  // one pulse only

    ASSERT_EQ(Exec("включить W1 на линию 2;\nвключить G2 на линию 3;\n"), 0);
    ResetAllInstruments();
    EXPECT_EQ(SimLine("ASP1", 1), 0);
    EXPECT_EQ(SimLine("GUR1", 2), 0);
    EXPECT_EQ(aspel_->chans[0].lineMask, 0u);
}

TEST_F(CmdStatements, ATimingDiagramRunsWhileTheMainThreadPumps) {
    CheckOnly = 0;
    WithoutHardware = 0;
    const double start = Timer();
    ASSERT_EQ(StartTimingDiagram(0, "diagram", "0.02 линия 1 - W2;\n0.03 0 W2;\nповтор 3;\n", nullptr), 0);
    int pumps = 0;
    for (;;) {
        bool busy = false;
        for (ParallelTask& t : ParallelTasks) busy = busy || t.busy.load();
        if (!busy) break;
        PumpEvents();
        ++pumps;
    }
    EXPECT_GE(Timer() - start, 0.15);
    EXPECT_GT(pumps, 2);
    auto ev = SimEvents("ASP1", 2);
    ASSERT_EQ(ev.size(), 6u);
    for (size_t i = 0; i < ev.size(); i += 2) {
        EXPECT_GE(ev[i + 1].first - ev[i].first, 0.029) << i;
        EXPECT_LT(ev[i + 1].first - ev[i].first, 0.1) << i;
    }
    EXPECT_EQ(SimLine("ASP1", 2), 0);
}

struct Refusal {
    const char* program;
    const char* message;
};

TEST_F(CmdStatements, StatementRefusals) {
    const Refusal cases[] = {
        {"включить W1, W2;\n", "Ошибка синтаксиса"},
        {"включить на линию 1 W1, W2;\n",
         "Для одной линии должен быть определен только один контакт (или одна группа контактов)"},
        {"импульс 0.0005 W1;\n", "Неверно определена длительность импульса!"},
        {"включить W1 на линию нет;\n", "Должен быть описан номер линии или 0(отключить)!"},
        {"включить X1:1 на линию 1;\n", "Контакт X1:1 не подключен ни к какому командному инструменту!"},
        {"включить W1 на линию 3;\n", "Контакт W1 не подключен к линии 3 ни одного командного инструмента!"},
        {"$s = состояние W1, W2;\n", "Для опроса состояния должен быть определен только один контакт"},
        {"импульсы6483 3 0.005 0.01 X1:1, X2:1;\n", "Неверное время импульса, должно быть от 10 мс до 600 с"},
        {"импульсы6483 3 0.01 0 X1:1, X2:1;\n", "Неверное время паузы, должно быть от 1 мс до 600 с"},
        {"импульс6483 0.0001 X1:1, X2:1;\n", "Неверное время импульса, должно быть от 1 мс до 600 с"},
        {"импульс6483 X1:1, X2:1;\n", "Ожидается число или переменная"},
        {"проверить реле \"R9\";\n", "Реле 'R9' не определено!"},
        {"проверить реле \"R9\" тип \"T9\" {\n}\n", "Тип реле 'T9' не определен!"},
        {"проверить реле \"R9\" линия 1 вот;\n", "Ожидается '{'"},
        {"проверить реле \"R9\" линия 7;\n", "Линии 7 не определена ни в одном из командных инструментов!"},
    };
    for (const Refusal& c : cases) {
        EXPECT_EQ(Exec(c.program), -1) << c.program;
        EXPECT_STREQ(StatusText, c.message) << cp1251::ToUtf8(c.program) << " -> " << cp1251::ToUtf8(StatusText);
    }
}

TEST_F(CmdStatements, MeterPulsesAndTheLampCheck) {
    int r = Exec("импульс6483 0.01 U=4 I=0.05 X1:1, X2:1;\nимпульс6483 0.02 X1:1, X2:1;\n"
                 "импульсы6483 2 0.01 0.01 X1:1, X2:1;\n");
    ASSERT_EQ(r, 0) << cp1251::ToUtf8(StatusText);
    const std::string report = Report();
    EXPECT_TRUE(Has(report, "Импульс 10 мс (4 В, 50 мА) на: X1:1, X2:1\n")) << cp1251::ToUtf8(report);
    // The voltage and current given once stay for the call.
    EXPECT_TRUE(Has(report, "Импульс 20 мс (4 В, 50 мА) на: X1:1, X2:1\n")) << cp1251::ToUtf8(report);
    EXPECT_TRUE(Has(report, "2 импульсов 10 мс/10 мс (4 В, 50 мА) на: X1:1, X2:1\n")) << cp1251::ToUtf8(report);

    UiPopupScript popups;
    popups.Answer(2).Answer(1).Answer(3);
    r = Exec("проверить лампочку \"Лампа\" X1:1, X2:1;\nпроверить лампочку \"Лампа\" X1:1, X2:1;\n"
             "проверить лампочку \"Лампа\" X1:1, X2:1;\nпечать не дошли\n");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(StopRequested.load(), 1);
    ASSERT_EQ(popups.Shown().size(), 3u);
    EXPECT_EQ(popups.Shown()[0].text, "Лампа\nгорит?");
    const std::string lamps = Report();
    EXPECT_TRUE(Has(lamps, "НЕНОРМА: Лампа не горит\n")) << cp1251::ToUtf8(lamps);
    EXPECT_TRUE(Has(lamps, "Лампа: горит нормально\n"));
    EXPECT_FALSE(Has(lamps, "не дошли"));
}

}  // namespace
