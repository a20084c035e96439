// The insulation setup and test steps against the stand-in: their texts and
// files, the run on the sample harness (its leak to the chassis and a low
// insulation between two chains found, the fault-free twin passed), the
// ways out of a run with the voltage on, a generated corpus of leaks, and
// the two editors drawn.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <cmath>
#include <cstdarg>
#include <functional>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "stepSetupRIZ.h"
#include "stepTestRIZ.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

namespace {

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

std::string ReadText(const std::string& path) {
    std::string text;
    EXPECT_EQ(SysReadWholeFile(path.c_str(), &text, 1), 0) << path;
    return text;
}

class InsulationTest : public MeasStepsTest {
protected:
    // The readings, settles and repairs on the stand-in's clock; the runs
    // wait on nothing but the unit.
    void SetUp() override {
        MeasStepsTest::SetUp();
        clockSleep_ = "0";
        UseStandInClock();
    }
    void TearDown() override {
        unsetenv("VQ6483_LINK_LOSS");
        unsetenv("VQ6483_LINK_REPAIR");
        unsetenv("VQ6483_ABSORPTION");
        unsetenv("VQ6483_STALL");
        MeasStepsTest::TearDown();
    }
    // The sample harness's chains, and X2:9 (the pin whose insulation to the
    // shield is damaged) as a chain of its own.
    void SampleChains() {
        const std::vector<std::vector<std::string>> chains = {
            {"X1:1", "X2:1"}, {"X1:2", "X2:2"}, {"X1:3", "X2:3"}, {"X1:4", "X2:4", "X3:4"},
            {"X1:5", "X2:5"}, {"X1:6", "X2:6"}, {"X1:7", "X3:7"}, {"X1:8", "X3:8"},
            {"X2:7", "X4:1"}, {"X2:8", "X4:2"}, {"X3:1", "X4:3"}, {"X3:2", "X4:4"},
            {"X3:9", "X3:10"}, {"X3:12"}, {"X2:9"}};
        for (size_t i = 0; i < chains.size(); ++i) AddChain(static_cast<int>(i) + 1, chains[i]);
    }
    // The UUT step, "setupriz" and "testriz" with the given attributes.
    StepRecord* Program(const std::string& setup, const std::string& test) {
        AddUutStep();
        Loaded("setupriz", setup);
        Rec("счетчики");
        StepRecord* t = Loaded("testriz", test);
        Rec("итог");
        return t;
    }
    // The report lines of the insulation test.
    static std::string Section(const std::string& protocol) {
        size_t from = protocol.find("Проверка сопротивления изоляции цепей.");
        return from == std::string::npos ? "" : protocol.substr(from);
    }
    // After every way out: the stand-in's source off and the station restored.
    void ExpectVoltageOff() {
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
        EXPECT_EQ(d6483->meas.hvOn, 0);
        EXPECT_EQ(HighVoltWarning.load(), 0);
        EXPECT_EQ(HvLampState, 0);
        EXPECT_EQ(d6483->busMode, 1);
        EXPECT_EQ(ActiveHighVoltGuard, nullptr);
        int32_t a21 = -1, mode = -1;
        vq6483_attr32_q(Session(), 0, 21, &a21);
        vq6483_get_meas_mode(Session(), &mode);
        EXPECT_EQ(a21, 0);
        EXPECT_EQ(mode, 0);
    }
    // Between the cases of one test: the model, the program and the run's
    // flags as a new case wants them (the unit stays open).
    void NextCase() {
        ClearChainModel();
        chains_.clear();
        ASSERT_EQ(NewTestProgram(), 0);
        StopRequested = 0;
        SetMeterStatus(0);
        ExecErrorText.Clear();
    }
    static void Keep(const char* name, const std::string& text) {
        MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
        SysWriteWholeFile((Cp1251Path(QRX_PNG_DIR) + "/" + name).c_str(), text.data(), text.size(), 0);
    }
};

const char kSetup500[] = "U=\"500\" GND=\"0\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" measdelay=\"-1\" "
                         "dontAboveMom=\"0\"";

TEST_F(InsulationTest, SampleHarnessFindsItsLeakToTheShieldAndTheLowInsulationBetweenTwoChains) {
    // In real time on the host's clock, as at a station: the settling fit
    // times each sample when the worker had it, so that a loaded machine
    // that wakes the run late does not skew it.
    timeScale_ = "1";
    SysSetThreadClock(nullptr);
    const std::string net = ReadText(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str()) + "LEAK X1:2 X1:3 30M\n";
    OpenHarness(WriteTempFile("riz.net", net), kSampleChannels, 40);
    SampleChains();
    Program(kSetup500, "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\" log_min=\"1\"");
    const std::string report = Section(RunWithProtocol());
    Keep("riz.report.txt", report);
    // 20 MOhm from X2:9 to the chassis, where the shield X3:12 lies at
    // 0.02 Ohm: 20 MOhm between the two chains. The 30 MOhm leak between
    // chains 2 and 3 is read after the settling fit, within 1 %.
    const std::string shield = "НЕНОРМА: Низкое сопротивление изоляции между цепями №15 (X2:9) и №14 (X3:12) (R=";
    const size_t sat = report.find(shield);
    ASSERT_NE(sat, std::string::npos) << U(report);
    EXPECT_NEAR(std::atof(report.c_str() + sat + shield.size()), 20.0, 0.2) << U(report);
    const std::string unit = " МОм)\n";
    EXPECT_EQ(report.compare(report.find(' ', sat + shield.size()), unit.size(), unit), 0) << U(report);
    const std::string pair = "между цепями №2 (X1:2, X2:2) и №3 (X1:3, X2:3) (R=";
    const size_t at = report.find(pair);
    ASSERT_NE(at, std::string::npos) << U(report);
    const double mohm = std::atof(report.c_str() + at + pair.size());
    EXPECT_NEAR(mohm, 30.0, 0.3);
    EXPECT_NE(report.find("Цепей с сопротивлением изоляции ниже нормы: 4."), std::string::npos);
    // The lowest value, the 20 MOhm leak as the settling fit reads it (within 1 %).
    const std::string least = "    минимальное сопротивление изоляции между цепями: ";
    const size_t lat = report.find(least);
    ASSERT_NE(lat, std::string::npos) << U(report);
    EXPECT_NEAR(std::atof(report.c_str() + lat + least.size()), 20.0, 0.2) << U(report);
    EXPECT_GT(allNotNorm.load(), 0);
    EXPECT_EQ(FaultyPointCount, 4);
    // Read within 1 %, both leaks settled: no settling notice.
    EXPECT_EQ(report.find("не установилось"), std::string::npos) << U(report);
    ExpectVoltageOff();
}

// A leak between chains 2 and 3 that swings between 25 and 35 MOhm from one
// reading to the next never settles: the notice names the chain, once for
// each chain however often it was read (against the rest, then as a pair),
// and no reading of groups of chains adds one.
TEST_F(InsulationTest, TheSettlingNoticeNamesEachUnsettledChainOnce) {
    // The fit times its samples on the host's clock: without absorption the
    // sound chains read the same at any moment, so a loaded machine cannot
    // make them drift.
    setenv("VQ6483_ABSORPTION", "0", 1);
    const std::string net = ReadText(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str()) + "WOBBLE X1:2 X1:3 25M 35M 0.04\n";
    OpenHarness(WriteTempFile("riz.net", net), kSampleChannels, 40);
    SampleChains();
    Program(kSetup500, "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\"");
    const std::string report = Section(RunWithProtocol());
    const std::string head = "  Сопротивление изоляции ";
    std::map<std::string, int> named;
    int lines = 0;
    for (size_t at = report.find(" не установилось (R="); at != std::string::npos;
         at = report.find(" не установилось (R=", at + 1)) {
        const size_t from = report.rfind('\n', at) + 1;
        const std::string line = report.substr(from, at - from);
        ++lines;
        ASSERT_EQ(line.rfind(head, 0), 0u) << U(line);
        // "цепи №n (...)" or "между цепями №n (...) и №m (...)": every chain named.
        size_t k = 0;
        int chains = 0;
        while ((k = line.find("№", k)) != std::string::npos) {
            const size_t end = line.find(')', k);
            ++named[line.substr(k, end - k + 1)];
            ++chains;
            k = end;
        }
        EXPECT_GE(chains, 1) << U(line);
    }
    Keep("riz-unsettled.report.txt", report);
    EXPECT_EQ(lines, 2) << U(report);
    EXPECT_EQ(named, (std::map<std::string, int>{{"№2 (X1:2, X2:2)", 1}, {"№3 (X1:3, X2:3)", 1}})) << U(report);
    // The leak is still found.
    EXPECT_NE(report.find("НЕНОРМА: Цепь №2 (X1:2, X2:2): Низкое сопротивление изоляции"), std::string::npos)
        << U(report);
    ExpectVoltageOff();
}

// The norm line after a resistance set-up (whose range and over-range text
// are still in force when the line is written): the norm itself, never
// "более" and a range.
TEST_F(InsulationTest, TheNormLineShowsTheNormWhateverWasSetUpBefore) {
    struct Case {
        const char* rn;
        const char* line;
    } cases[] = {{"1e8", "  Норма сопротивления изоляции: не менее 100 МОм.\n"},
                 {"1e9", "  Норма сопротивления изоляции: не менее 1 ГОм.\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rn);
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
        SampleChains();
        AddUutStep();
        // A step that leaves the resistance mode set up in its 100 Ohm range.
        auto uut = RecAction;
        RecAction = [uut](const std::string& name) {
            if (name != "R 100") return uut ? uut(name) : 0;
            d6483->meas.blocks[MEAS_KIND_R].range = 100.0;
            return SetupMeasMode(1) < 0 ? -1 : 0;
        };
        Rec("R 100");
        Loaded("setupriz", kSetup500);
        Loaded("testriz", std::string("alg=\"0\" RN=\"") + c.rn + "\" onerror=\"0\" dofast=\"1\" mxcheck=\"0\"");
        const std::string report = Section(RunWithProtocol());
        EXPECT_NE(report.find(c.line), std::string::npos) << U(report);
        EXPECT_EQ(report.find("не менее более"), std::string::npos) << U(report);
        TearDown();
        SetUp();
    }
}

TEST_F(InsulationTest, TheFaultFreeTwinPasses) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    SampleChains();
    Program(kSetup500, "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\"");
    const std::string report = Section(RunWithProtocol());
    EXPECT_EQ(report.find("НЕНОРМА"), std::string::npos) << U(report);
    EXPECT_EQ(allNotNorm.load(), 0);
    EXPECT_EQ(LastStepResult, 0);
    EXPECT_GT(Counter(VQ6483SIM_MEASUREMENTS), 0);
    ExpectVoltageOff();
}

}  // namespace
namespace {

// The action a way out takes the first time a reading runs with the
// voltage on (the engine's trace of the settling reading).
std::function<void()> g_onReading;
SpyTraceFn g_baseTrace = nullptr;
void ReadingTrace(int level, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_baseTrace) g_baseTrace(level, "%s", text);
    if (g_onReading && std::strncmp(text, "MeasRIZ", 7) == 0) {
        auto act = std::move(g_onReading);
        g_onReading = nullptr;
        act();
    }
}

TEST_F(InsulationTest, EveryWayOutOfARunLeavesTheVoltageOffAndIsNoPass) {
    struct Way {
        const char* name;
        const char* linkLoss;  // VQ6483_LINK_LOSS, or NULL
        const char* repair;    // VQ6483_LINK_REPAIR
        std::function<void(InsulationTest*)> act;
        const char* expected;  // a text the protocol shows
    } const ways[] = {
        {"operator's stop", nullptr, nullptr, [](InsulationTest*) { StopRequested = 1; },
         "Исполнение программы прервано"},
        {"door opened", nullptr, nullptr,
         [](InsulationTest*) { EXPECT_EQ(SimFault(instr6483->session, "DOOR 1"), 0); },
         "Сработала блокировка высокого напряжения"},
        // The meter's link lost from its third reading on: one execution
        // error, never a pass, and never a breakdown reported for each later
        // reading.
        {"lost link", "0xBFFC080C@vq6483_measure:3", "0", nullptr, "Потеряна связь с измерителем"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (way.linkLoss) {
            setenv("VQ6483_LINK_LOSS", way.linkLoss, 1);
            setenv("VQ6483_LINK_REPAIR", way.repair, 1);
        }
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
        // The door input in use, as a station with interlocks has it.
        d6483->useXcomm = 1;
        d6483->xcommDoorEna = 1;
        d6483->xcommDoorPolar = 1;
        vq6483_attr32(Session(), 0, 43, 1);
        SampleChains();
        AddUutStep();
        Loaded("setupriz", kSetup500);
        Loaded("testriz", "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\"");
        // The repair that fails asks the operator: "Прервать".
        for (int i = 0; i < 4; ++i) popups_->Answer(2);
        g_baseTrace = SpyTrace;
        SpyTrace = ReadingTrace;
        g_onReading = way.act ? [this, &way]() { way.act(this); } : std::function<void()>();
        const std::string protocol = RunWithProtocol();
        SpyTrace = g_baseTrace;
        g_onReading = nullptr;
        EXPECT_NE(protocol.find(way.expected), std::string::npos) << U(Section(protocol));
        EXPECT_EQ(protocol.find("Пробой или замыкание"), std::string::npos) << U(Section(protocol));
        ExpectVoltageOff();
        // Never a pass: a fault or an execution error counted, or the run stopped.
        EXPECT_TRUE(allNotNorm.load() > 0 || allErrors > 0 || hw_errors.load() > 0 || StopRequested)
            << U(protocol);
        unsetenv("VQ6483_LINK_LOSS");
        unsetenv("VQ6483_LINK_REPAIR");
        SimFault(Session(), "DOOR 0");
        NextCase();
    }
}

// STOP during an insulation reading: the operator is asked with the source
// switched off (the unit's own state read while the question is open);
// "Нет" applies the voltage again, says so and reads again, so the leak is
// still found and the twin still passes; "Да" stops with no verdict and no
// execution error of the reading cut short.
TEST_F(InsulationTest, StopAsksWithTheVoltageOffAndGoingOnReadsAgain) {
    struct Case {
        const char* what;
        int answer;
        std::string netlist;
    } const cases[] = {
        {"go on, twin", 2, Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net")},
        {"go on, faulted", 2, Cp1251Path(QRX_SAMPLES_DIR, "/harness.net")},
        {"stop", 1, Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net")},
    };
    const std::string again = "Испытательное напряжение снято по команде СТОП; после продолжения оно подано вновь, "
                              "измерение повторено.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenHarness(c.netlist.c_str(), kSampleChannels, 40);
        SampleChains();
        Program(kSetup500, "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\"");
        int asked = 0;
        int64_t hvOnAsked = -1;
        UiSetPopupHook([&](const UiPopupRequest& r, UiPopupAnswer& a) {
            a.result = 1;
            if (r.text != "Прервать исполнение?") return;
            ++asked;
            hvOnAsked = Counter(VQ6483SIM_HV_ON);
            a.result = c.answer;
        });
        g_baseTrace = SpyTrace;
        SpyTrace = ReadingTrace;
        g_onReading = [] { mp_Stop(MainPanel, MP_STOP, EVENT_COMMIT, nullptr, 0, 0); };
        const std::string protocol = RunWithProtocol();
        SpyTrace = g_baseTrace;
        g_onReading = nullptr;
        const std::string report = Section(protocol);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(hvOnAsked, 0) << "the source is on while the operator is asked";
        EXPECT_EQ(protocol.find("ОШИБКА ИСПОЛНЕНИЯ"), std::string::npos) << U(report);
        if (c.answer == 1) {
            EXPECT_NE(protocol.find("Исполнение программы прервано"), std::string::npos) << U(report);
            EXPECT_EQ(protocol.find(again), std::string::npos);
            EXPECT_EQ(report.find("НЕНОРМА"), std::string::npos) << U(report);
        } else {
            EXPECT_NE(report.find(again), std::string::npos) << U(report);
            if (std::string(c.netlist).find("good") != std::string::npos) {
                EXPECT_EQ(report.find("НЕНОРМА"), std::string::npos) << U(report);
                EXPECT_EQ(LastStepResult, 0);
            } else {
                EXPECT_NE(report.find("между цепями №14 (X3:12) и №15 (X2:9)"), std::string::npos) << U(report);
            }
        }
        EXPECT_EQ(Counter(12), 0) << "switched under voltage";
        ExpectVoltageOff();
        NextCase();
    }
    // The scripted answers again, not the hook of this test's locals.
    popups_.reset();
    popups_ = std::make_unique<UiPopupScript>();
}

}  // namespace

namespace {

const std::string kRizHead = "    (Проверка сопротивления изоляции)\n";
const std::string kSetupHead = "    (Настройка измерителя сопротивления изоляции)\n";

TEST_F(InsulationTest, DescribeTextsAndStoredAttributes) {
    struct Case {
        const char* key;
        const char* params;  // NULL: a new step
        std::string text;
        std::string saved;
    } const cases[] = {
        {"testriz", nullptr,
         kRizHead + "Норма сопротивления: не менее " + FormatOhms(1e8) + "\nПри ненорме - запрос действия.\n",
         "alg=0 RN=1e+08 onerror=2 RNpair=0 warnLowU=0 chgpolarity=0 dofast=1 mxcheck=1 allpoints=0 maxChains=0 "
         "maxChainsGrp=0 longtime=0 log_min=0 "},
        // The reference chain is kept only with algorithm 1; 0.02 s of warning is written, 0.01 s not.
        {"testriz",
         "alg=\"1\" basecha=\"№3\" RN=\"5e8\" RNpair=\"1\" warnLowU=\"1\" chgpolarity=\"1\" dofast=\"0\" mxcheck=\"0\" "
         "allpoints=\"1\" maxChains=\"5\" maxChainsGrp=\"1\" longtime=\"1\" meastime=\"2\" hvattentime=\"0.02\" "
         "onerror=\"1\"",
         kRizHead + "Норма сопротивления между парами цепей: не менее " + FormatOhms(5e8) +
             "\nПредупреждать, если напряжение измерения меньше требуемого\nПроверка относительно опорной цепи: №3\n"
             "Проверка со сменой полярности.\nРежим отбраковки запрещен.\nРежим матричной проверки запрещен.\n"
             "Подключение всех точек цепей.\nОдновременное подключение не более 5 цепей.\n(только при групповых "
             "операциях)\nДлительная проверка в течении " + FormatSeconds(2) + ".\nПредупреждение о подаче "
             "напряжения за " + FormatSeconds(0.02) + ".\nПри ненорме - останов.\n",
         "alg=1 basecha=№3 RN=5e+08 onerror=1 RNpair=1 warnLowU=1 chgpolarity=1 dofast=0 mxcheck=0 allpoints=1 "
         "maxChains=5 maxChainsGrp=1 longtime=1 meastime=2 hvattentime=0.02 log_min=0 "},
        // Against GND the polarity change is dropped; a missing "mxcheck" is on,
        // a missing "dofast" off, a missing "onerror" continues.
        {"testriz", "alg=\"2\" basecha=\"№3\" chgpolarity=\"1\" RN=\"1e6\" maxChains=\"1\" hvattentime=\"0.01\"",
         kRizHead + "Норма сопротивления: не менее " + FormatOhms(1e6) +
             "\nПроверка относительно клемма Ix (GND)\nРежим отбраковки запрещен.\nОдновременное подключение не "
             "более 1 цепь.\n",
         "alg=2 RN=1000000 onerror=0 RNpair=0 warnLowU=0 chgpolarity=0 dofast=0 mxcheck=1 allpoints=0 maxChains=1 "
         "maxChainsGrp=0 longtime=0 log_min=0 "},
        {"setupriz",
         "U=\"500\" GND=\"1\" twostep=\"1\" uselowvolt=\"1\" Ulow=\"50\" URize=\"2\" UFallAdd=\"0.5\" aper=\"0.02\" "
         "measdelay=\"-1\" dontAboveMom=\"1\" AboveMom=\"500\"",
         kSetupHead + "Напряжение проверки 500 В\nНапряжение предварительной проверки 50 В\nНарастание напряжения: " +
             FormatSeconds(2) + ".\nДобавочная задержка снятия напряжения: " + FormatSeconds(0.5) +
             ".\nЗадержка перед измерением: автоматическая\nАпертура " + FormatSeconds(0.02) +
             ".\nИспользуется измерение относительноклеммы Ix (GND)\nДвухэтапное измерение\n",
         "U=500 GND=1 twostep=1 uselowvolt=1 Ulow=50 URize=2 UFallAdd=0.5 aper=0.02 measdelay=-1 dontAboveMom=1 "
         "AboveMom=500 "},
        // The ohmmeter mode has no low voltage, rise or fall times in the file;
        // a missing delay is a manual one of 0 s.
        {"setupriz", "U=\"250\" usemodeR=\"1\" uselowvolt=\"1\" Ulow=\"50\" URize=\"2\" aper=\"0.2\"",
         kSetupHead + "Напряжение проверки 250 В\nИспользуется режим омметра (для измерителя OMRIK4/CUDRA1000 "
                      "напряжение = 8 В!)\nЗадержка перед измерением: " + FormatSeconds(0) + ".\nАпертура " +
             FormatSeconds(0.2) + ".\n",
         "U=250 GND=0 usemodeR=1 aper=0.2 measdelay=0 dontAboveMom=0 "},
    };
    // Read without a described unit: no voltage limit, nothing lowered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params ? c.params : c.key);
        StepRecord* s = c.params ? Loaded(c.key, c.params) : Add(c.key);
        EXPECT_EQ(U(Describe(s)), U(c.text));
        EXPECT_EQ(U(Saved(s)), U(c.saved));
    }
}

TEST_F(InsulationTest, SetupRunChecksTheVoltageLimitAndFillsTheRizSettings) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
    riz.riz.minU = 10.0;
    riz.riz.maxU = 1000.0;
    d6483->megohmmeterMaxU = 0.0;
    const int32_t hw = HwType;
    HwType = 1;
    struct Case {
        const char* params;
        int result;
        double voltage;  // the working voltage after the run (kept when refused)
        double low;
    } const cases[] = {
        {"U=\"1000.0009\" aper=\"0.02\"", 0, 1000.0009, 0.0},
        {"U=\"1000.002\" aper=\"0.02\"", -1, 1000.0009, 0.0},
        // The ohmmeter mode of a meter without its own source measures at 8 V.
        {"U=\"5000\" usemodeR=\"1\" aper=\"0.02\"", 0, 8.0, 0.0},
        {"U=\"500\" uselowvolt=\"1\" Ulow=\"0\"", 0, 500.0, 0.0},
        {"U=\"500\" uselowvolt=\"1\" Ulow=\"50\"", 0, 500.0, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        StepRecord* s = Add("setupriz");
        std::string xml = std::string("<params ") + c.params + "/>";
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        riz.riz.maxU = 5000.0;  // loaded under a wider limit, run under the present one
        Type("setupriz")->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        riz.riz.maxU = 1000.0;
        TraceLines.clear();
        EXPECT_EQ(Type("setupriz")->run(s), c.result);
        EXPECT_DOUBLE_EQ(riz.voltage, c.voltage);
        EXPECT_DOUBLE_EQ(riz.riz.stage1Voltage, c.low);
        if (c.result < 0) {
            ASSERT_FALSE(TraceLines.empty());
            EXPECT_TRUE(Traced("ОШИБКА: Напряжение измерения 1000 больше допустимого 1000!\n"));
        }
    }
    // A file's voltage above the limit is lowered to it and reported once.
    SetupClampNotices[2] = {};
    StepRecord* high = Loaded("setupriz", "U=\"2500\" aper=\"0.02\"");
    EXPECT_EQ(SetupClampNotices[2].raised, 1);
    EXPECT_DOUBLE_EQ(SetupClampNotices[2].high, 1000.0);
    EXPECT_NE(Describe(high).find("Напряжение проверки 1000 В\n"), std::string::npos);
    // The program's megohmmeter limit inside the hardware's range lowers it.
    d6483->megohmmeterMaxU = 600.0;
    EXPECT_DOUBLE_EQ(RizVoltageLimit(), 600.0);
    d6483->megohmmeterMaxU = 5.0;
    EXPECT_DOUBLE_EQ(RizVoltageLimit(), 1000.0);
    SetupClampNotices[2] = {};
    HwType = hw;
}

TEST_F(InsulationTest, NoFalsePassOnLeaksFromOneKiloohmToJustBelowTheNorm) {
    // 20 chains of two points; each chain leaks to the chassis, from 1 kOhm
    // up to 99 % of the 100 MOhm norm.
    std::string net = "CONNECTOR A 0 40\n";
    std::vector<double> leaks;
    for (int i = 0; i < 20; ++i) {
        const double R = 1e3 * std::pow(0.99e8 / 1e3, i / 19.0);
        leaks.push_back(R);
        char line[128];
        std::snprintf(line, sizeof line, "WIRE A:%d A:%d 0.1\nLEAK A:%d GND %.6g\n", 2 * i + 1, 2 * i + 2, 2 * i + 1, R);
        net += line;
    }
    OpenHarness(WriteTempFile("corpus.net", net), "P1C1 = A:1-40\n", 40);
    for (int i = 0; i < 20; ++i)
        AddChain(i + 1, {"A:" + std::to_string(2 * i + 1), "A:" + std::to_string(2 * i + 2)});
    struct Pass {
        const char* name;
        const char* test;
    } const passes[] = {
        {"screening and matrix", "alg=\"2\" RN=\"1e8\" RNpair=\"1\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\""},
        {"one by one", "alg=\"2\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\" maxChains=\"1\""},
    };
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.name);
        ASSERT_EQ(NewTestProgram(), 0);
        AddUutStep();
        Loaded("setupriz", "U=\"500\" GND=\"1\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" measdelay=\"-1\"");
        Loaded("testriz", pass.test);
        const std::string report = Section(RunWithProtocol());
        int reported = 0, missed = 0;
        for (int i = 0; i < 20; ++i) {
            const std::string chain = "Цепь №" + std::to_string(i + 1) + " (";
            const std::string pair = "между цепями №" + std::to_string(i + 1) + " (";
            bool found = false;
            for (size_t at = report.find("НЕНОРМА"); at != std::string::npos; at = report.find("НЕНОРМА", at + 1)) {
                const std::string line = report.substr(at, report.find('\n', at) - at);
                if (line.find(chain) != std::string::npos || line.find(pair) != std::string::npos) found = true;
            }
            found ? ++reported : ++missed;
            EXPECT_TRUE(found) << "leak " << leaks[i] << " at chain " << i + 1 << "\n" << U(report);
        }
        std::printf("insulation corpus (%s): %d leaks, %d reported, %d missed\n", pass.name, 20, reported, missed);
        ExpectVoltageOff();
    }
}

TEST_F(InsulationTest, BothEditorsAreDrawn) {
    StepRecord* t = Loaded("testriz", "alg=\"1\" basecha=\"№3\" RN=\"5e8\" longtime=\"1\" meastime=\"5\" onerror=\"2\"");
    StepRecord* s = Loaded("setupriz", "U=\"500\" usemodeR=\"1\" aper=\"0.02\" measdelay=\"-1\"");
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    struct Editor {
        StepRecord* step;
        const char* file;
        const char* panel;
    } const editors[] = {{t, "stepTestRIZ.uir", "TESTRIZP"}, {s, "stepSetupRIZ.uir", "SETUPRIZP"}};
    for (const Editor& e : editors) {
        ASSERT_GT(Type(e.step->typeKey)->show(e.step), 0);
        std::string png = Cp1251Path(QRX_PNG_DIR) + "/" + e.panel + ".png";
        DeleteFile(png.c_str());
        std::string cmd = "'" + Utf8Path(QRX_BIN_DIR) + "/uirender' '" + Utf8Path(QRX_BIN_DIR) + "/" + e.file + "' " + e.panel +
                          " '" + SysDiskPath(png.c_str()) + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        long size = 0;
        EXPECT_GT(FileExists(png.c_str(), &size), 0) << png;
        EXPECT_GT(size, 1000);
    }
    // The dependents as shown: the reference chain open with algorithm 1,
    // the matrix search dimmed; the ohmmeter mode dims the voltage shape.
    int p = Type("testriz")->show(t);
    int dimmed = -1;
    GetCtrlAttribute(p, TESTRIZP_BASECHA, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    GetCtrlAttribute(p, TESTRIZP_MXCHECK, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    GetCtrlAttribute(p, TESTRIZP_MEASTIME, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    p = Type("setupriz")->show(s);
    int visible = 0;
    GetCtrlAttribute(p, SETUPRIZP_URIZE_AUTO, ATTR_DIMMED, &dimmed);
    GetCtrlAttribute(p, SETUPRIZP_MODE_R_MSG, ATTR_VISIBLE, &visible);
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(visible, 1);
    GetCtrlAttribute(p, SETUPRIZP_MEASDELAY, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
}

}  // namespace

namespace {

TEST_F(InsulationTest, DetailedTestsByAlgorithmAndChainCap) {
    // Five chains of two points; chains 1 and 3 joined by 10 MOhm.
    const std::string net = "CONNECTOR K 0 10\nWIRE K:1 K:2\nWIRE K:3 K:4\nWIRE K:5 K:6\nWIRE K:7 K:8\nWIRE K:9 K:10\n"
                            "LEAK K:1 K:5 10M\n";
    const std::string chain1 = "№1 (K:1, K:2)", chain3 = "№3 (K:5, K:6)";
    struct Case {
        const char* name;
        const char* test;
        int answer;                      // the screening question's answer, -1 none asked
        int readings;                    // settling readings, -1 not counted
        std::vector<std::string> shown;  // lines the protocol holds
        std::vector<std::string> absent;
    } const cases[] = {
        {"every pair on its own", "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"1\" maxChains=\"1\"", -1, 10,
         {"Проверка сопротивления изоляции между всеми парами цепей\n",
          "НЕНОРМА: Низкое сопр. изоляции между цепями " + chain3 + " и " + chain1 + " ("},
         {"Отбраковка"}},
        {"against the reference, reverse only", "alg=\"1\" basecha=\"№1\" RN=\"1e8\" onerror=\"0\" dofast=\"0\"", -1, 4,
         {"  Относительно опорной цепи: " + chain1 + "\n", "  Обратная полярность подключения\n",
          "НЕНОРМА: Цепь " + chain3 + ": сопр. изоляции ниже нормы ("},
         {}},
        {"every pair, both polarities", "alg=\"0\" RN=\"1e8\" onerror=\"0\" chgpolarity=\"1\" maxChains=\"1\"", -1, 20,
         {"  Подключение со сменой полярности\n", "  При подключении в прямой полярности:\n",
          "  При подключении в обратной полярности:\n"},
         {}},
        // Declining the detailed test after the screening: no single
        // measurements and no summary line.
        {"screening declined", "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"1\" mxcheck=\"0\"", 0, -1,
         {"\n  В процессе отбраковки обнаружено низкое сопротивление изоляции между цепями.\n\n"},
         {"Цепей с сопротивлением изоляции ниже нормы"}},
        {"screening, then the detailed test", "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"1\" mxcheck=\"0\"", 1, -1,
         {"Цепей с сопротивлением изоляции ниже нормы: 2.", chain3}, {"В процессе отбраковки"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenHarness(WriteTempFile("five.net", net), "P1C1 = K:1-10\n", 10);
        for (int i = 0; i < 5; ++i)
            AddChain(i + 1, {"K:" + std::to_string(2 * i + 1), "K:" + std::to_string(2 * i + 2)});
        AddUutStep();
        Loaded("setupriz", kSetup500);
        Loaded("testriz", c.test);
        if (c.answer >= 0) popups_->Answer(c.answer);
        TraceLines.clear();
        const std::string report = Section(RunWithProtocol());
        for (const std::string& line : c.shown) EXPECT_NE(report.find(line), std::string::npos) << U(line) << "\n" << U(report);
        for (const std::string& line : c.absent) EXPECT_EQ(report.find(line), std::string::npos) << U(line) << "\n" << U(report);
        if (c.answer >= 0) {
            ASSERT_FALSE(popups_->Shown().empty());
            const std::string text = popups_->Shown().back().text;
            const std::string head = "Проверка сопротивления изоляции.\n\nПри отбраковке обнаружено возможное низкое "
                                     "сопротивление изоляции (";
            const std::string tail = ").\nПродолжить детальную проверку?";
            EXPECT_EQ(text.rfind(head, 0), 0u) << U(text);
            EXPECT_EQ(text.size() >= tail.size() ? text.substr(text.size() - tail.size()) : "", tail) << U(text);
        }
        if (c.readings >= 0) {
            int n = 0;
            for (const std::string& l : TraceLines) n += l.rfind("MeasRIZ", 0) == 0;
            EXPECT_EQ(n, c.readings);
        }
        ExpectVoltageOff();
        ClearChainModel();
        chains_.clear();
        ASSERT_EQ(NewTestProgram(), 0);
        StopRequested = 0;
    }
}

// A reference named in quotes is found run after run: the lookup trims and
// unquotes its own copy and the step keeps the text as it was written.
TEST_F(InsulationTest, AQuotedReferenceNameIsFoundInEveryRunAndKeptAsWritten) {
    OpenHarness(WriteTempFile("five.net", "CONNECTOR K 0 10\nWIRE K:1 K:2\nWIRE K:3 K:4\nWIRE K:5 K:6\n"
                                          "LEAK K:1 K:5 10M\n"),
                "P1C1 = K:1-10\n", 10);
    for (int i = 0; i < 3; ++i) AddChain(i + 1, {"K:" + std::to_string(2 * i + 1), "K:" + std::to_string(2 * i + 2)});
    AddUutStep();
    // The model is rebuilt by the UUT step: its first chain gets a name there.
    RecAction = [this, model = RecAction](const std::string& name) {
        const int result = model(name);
        if (name == "описание ОК") std::snprintf(d6483->chains[0].name, sizeof d6483->chains[0].name, "%s", "ОПОРА");
        return result;
    };
    Loaded("setupriz", kSetup500);
    StepRecord* t = Loaded("testriz", "alg=\"1\" basecha=\"&quot;ОПОРА&quot; \" RN=\"1e8\" onerror=\"0\" dofast=\"0\"");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string report = Section(RunWithProtocol());
        EXPECT_NE(report.find("  Относительно опорной цепи: "), std::string::npos) << U(report);
        EXPECT_NE(report.find("сопр. изоляции ниже нормы"), std::string::npos) << U(report);
        EXPECT_EQ(U(StatusText).find("опорная цепь"), std::string::npos) << U(StatusText);
        EXPECT_NE(Saved(t).find("basecha=\"ОПОРА\"  RN="), std::string::npos) << U(Saved(t));
        ExpectVoltageOff();
        StopRequested = 0;
    }
}

TEST_F(InsulationTest, AWrongReferenceChainStopsTheRunBeforeAnyVoltage) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    SampleChains();
    AddUutStep();
    Loaded("setupriz", kSetup500);
    Loaded("testriz", "alg=\"1\" basecha=\"№99\" RN=\"1e8\" onerror=\"0\"");
    ResetCounters();
    const std::string protocol = RunWithProtocol();
    EXPECT_NE(protocol.find("Неверно определена опорная цепь!"), std::string::npos) << U(protocol);
    EXPECT_EQ(protocol.find("Исполнение программы завершено"), std::string::npos);
    EXPECT_EQ(Counter(VQ6483SIM_HV_ONS), 0);
    ExpectVoltageOff();
}

}  // namespace

namespace {

// A link check of the unit that fails (the unit itself still measures) is
// an instrument failure: the run ends with one execution error naming the
// check's status, after one repair at most, and never reports a breakdown
// or a low insulation for the chains it did not measure. Failing from the
// station's start it stops the run at its start; failing from the
// insulation test on, it stops that test at its first reading.
TEST_F(InsulationTest, AFailingLinkCheckIsAnExecutionErrorNeverAHarnessFault) {
    struct Way {
        const char* name;
        bool fromStart;
        const char* expected;
    } const ways[] = {
        {"every call from the start", true,
         "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\nОшибка подготовки аппаратуры к исполнению:\n"
         "vq6483_check_instruments_link: Истекло время ожидания"},
        {"from the insulation test on", false, "Ошибка проверки связи с аппаратурой: Истекло время ожидания"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const char kFail[] = "vq6483_check_instruments_link:0:0xBFFF0015";
        if (way.fromStart) setenv("VQ6483_FAIL", kFail, 1);
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
        SampleChains();
        AddUutStep();
        Loaded("setupriz", kSetup500);
        auto uut = RecAction;
        RecAction = [uut, &kFail](const std::string& name) {
            if (name == "сбой связи") EXPECT_EQ(StationSet((std::string("FAIL ") + kFail).c_str()), 0);
            return uut ? uut(name) : 0;
        };
        Rec("сбой связи");
        Loaded("testriz", "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\"");
        popups_->Answer(2);  // a repair that fails asks: "Прервать"
        const int64_t before = Counter(VQ6483SIM_MEASUREMENTS);
        const std::string protocol = RunWithProtocol();
        const std::string report = Section(protocol);
        EXPECT_NE(protocol.find(way.expected), std::string::npos) << U(protocol);
        EXPECT_EQ(protocol.find("Пробой или замыкание"), std::string::npos) << U(report);
        EXPECT_EQ(protocol.find("Низкое сопр"), std::string::npos) << U(report);
        EXPECT_EQ(protocol.find("Все проверки в норме."), std::string::npos) << U(protocol);
        EXPECT_EQ(allNotNorm.load(), 0);
        EXPECT_LT(LastStepResult, 0);
        if (way.fromStart) {
            EXPECT_EQ(report, "") << "nothing measured on a unit whose link failed";
            EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), before);
        } else {
            EXPECT_NE(report, "");
            // One reading saw the failure; no chain was measured after it.
            EXPECT_LE(Counter(VQ6483SIM_MEASUREMENTS) - before, 20);
        }
        ExpectVoltageOff();
        RecAction = nullptr;
        unsetenv("VQ6483_FAIL");
        StationSet("CLEAR");
        TearDown();
        SetUp();
    }
}

// The settling fit's samples are timed when the unit gave each reading, not
// when the run's thread woke to it. In real time on the host's clock, as at
// a station, the door check after one reading of a long cable's charging
// stalls the host for 0.3 s: what that reading shows is what the cable held
// before the pause, so across the pause the curve rises no steeper than it
// does after it (it charges ever slower). A sample stamped after the pause
// instead bends the curve and the fit reads another leak.
TEST_F(InsulationTest, AReadingTheHostWakesLateToKeepsTheTimeTheUnitGaveIt) {
    timeScale_ = "1";
    SysSetThreadClock(nullptr);
    setenv("VQ6483_STALL", "vq6483_attr32_q:30:0.3", 1);
    OpenHarness(WriteTempFile("riz.net", "CONNECTOR A 0 4\nWIRE A:1 A:2 0.1 1000\nLEAK A:1 GND 20M\n"), "P1C1 = A:1-4\n", 4);
    d6483->useXcomm = 1;
    d6483->xcommDoorEna = 1;
    AddChain(1, {"A:1", "A:2"});
    AddUutStep();
    Loaded("setupriz", "U=\"500\" GND=\"1\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" measdelay=\"-1\"");
    Loaded("testriz", "alg=\"2\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\" maxChains=\"1\"");
    const std::string report = Section(RunWithProtocol());
    EXPECT_NE(report.find("НЕНОРМА: Низкое сопр. изоляции между цепями №1 (A:1, A:2) и клемма Ix (GND)"), std::string::npos)
        << U(report);
    // The pause: the longest step between two samples, neither the first nor the last.
    ASSERT_GE(RizSampleCount, 6);
    int gap = 1;
    for (int i = 2; i < RizSampleCount; ++i)
        if (RizSampleTimes[i] - RizSampleTimes[i - 1] > RizSampleTimes[gap] - RizSampleTimes[gap - 1]) gap = i;
    ASSERT_GT(RizSampleTimes[gap] - RizSampleTimes[gap - 1], 0.25) << "the stall fell outside the series";
    ASSERT_LT(gap + 1, RizSampleCount) << "the stall fell on the last reading";
    auto slope = [](int i) {
        return (RizSampleValues[i] - RizSampleValues[i - 1]) / (RizSampleTimes[i] - RizSampleTimes[i - 1]);
    };
    // Room for a reading the worker itself was late to time on a loaded machine.
    EXPECT_LT(slope(gap + 1), 3 * slope(gap)) << "sample " << gap << " of " << RizSampleCount;
}

}  // namespace
