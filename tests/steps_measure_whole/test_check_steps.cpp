// The checks around a test on the stand-in: the relay self-test with its
// configuration step and menu command, the voltage-absence check and the
// four-wire fixture check.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QRX.h"
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "stepCheck4W.h"
#include "stepCheckNoU.h"
#include "stepSelfTestRelays.h"
#include "stepTranslateExCal.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_uut/StepsUut.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

void mnuCallback(int menuBar, int menuItem, void* callbackData, int panel);

namespace {

using JournalFn = int32_t (*)(int32_t, char*, int32_t, uint32_t*, double*);

JournalFn Journal() {
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    return lib ? reinterpret_cast<JournalFn>(GetProcAddress(lib, "vqsim_journal")) : nullptr;
}

// The driver calls journalled since the mark, by export name.
class JournalMark {
public:
    JournalMark() : fn_(Journal()), from_(fn_ ? fn_(-1, nullptr, 0, nullptr, nullptr) : 0) {}
    int Count(const char* name) const {
        int n = 0;
        const int32_t to = fn_ ? fn_(-1, nullptr, 0, nullptr, nullptr) : 0;
        for (int32_t i = from_; i < to; ++i) {
            char f[64] = "";
            fn_(i, f, sizeof f, nullptr, nullptr);
            if (std::strcmp(f, name) == 0) ++n;
        }
        return n;
    }

private:
    JournalFn fn_;
    int32_t from_;
};

std::string BoxTextOf(int panel) {
    char* t = DescrBoxText(panel, STEP4WP_TEXTBOX);
    std::string s = t ? t : "";
    MemFree(t);
    return s;
}

// Every log line of the test so far (the trace sees them all, kept or not).
std::string LoggedLines() {
    std::string all;
    for (const std::string& l : TraceLines) all += l;
    return all;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const char kSelfTestFault[] = "Самоконтроль реле коммутаторов выявил неисправности, продолжение невозможно!";

// ===== The relay self-test ====================================================

class SelfTestRelays : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        netlistPath_ = WriteTempFile("selftest.net", "CONNECTOR M 0 150\n");
        OpenHarness(netlistPath_, "P1C1 = M:1-150\n", 150);
        WithoutHardware = 0;
        MemFree(RelayTestedMarks);
        RelayTestedMarks = nullptr;
        RelayTestedMarkCount = 0;
        LastSelfTestTime = 0.0;
    }
    void TearDown() override {
        SelfTestWhat = SelfTestAlg = -1;
        MemFree(RelayTestedMarks);
        RelayTestedMarks = nullptr;
        RelayTestedMarkCount = 0;
        MarkSelfTestStopShown();
        MeasStepsTest::TearDown();
    }
    static void MarkSelfTestStopShown() {
        if (MainPanel > 0) SetTabPageAttribute(MainPanel, MP_TAB, 0, ATTR_LABEL_TEXT, "Проверки");
    }
    // A "sftrelays" step with the attributes, then the translation of the
    // instrument connections that starts the test.
    StepRecord* Configure(const std::string& params) {
        StepRecord* s = Loaded("sftrelays", params);
        Translation();
        return s;
    }
    void Translation() {
        StepRecord* t = TranslateInstrCon_NewWithText("M:1-150 = M:1-150;", StepTablePanel());
        ASSERT_NE(t, nullptr);
        Program.steps[Program.stepCount++] = t;
        StepTableInsertRow(Program.stepCount, "translinstrcon", "");
    }
    int Marked() const {
        int n = 0;
        for (int i = 0; i < RelayTestedMarkCount; ++i) n += RelayTestedMarks[i];
        return n;
    }
};

TEST_F(SelfTestRelays, SixPortionsOf25AndARaisedRelayInTheThirdLeavesOnlyItsPortionUntested) {
    ASSERT_EQ(SimFault(Session(), "RAISED 60:1 5"), 0);  // channel 61, in the third portion
    Configure("what=\"0\" alg=\"1\"");
    Rec("после самоконтроля");
    JournalMark journal;
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(journal.Count("vq6483_check_common_relay_gp"), 1);
    EXPECT_EQ(journal.Count("vq6483_check_relay_r_gp"), 6);
    EXPECT_TRUE(Has(protocol, "Самоконтроль реле коммутаторов.\n")) << U(protocol);
    EXPECT_TRUE(Has(protocol, "канал 61, реле шины 1: 5.100 Ом больше нормы 1.000 Ом\n")) << U(protocol);
    EXPECT_TRUE(Has(protocol, kSelfTestFault)) << U(protocol);
    EXPECT_TRUE(RecCalls.empty());  // the stop request ended the run
    ASSERT_NE(RelayTestedMarks, nullptr);
    EXPECT_EQ(Marked(), 125);
    for (int ch = 50; ch < 75; ++ch) EXPECT_EQ(RelayTestedMarks[ch], 0) << ch;
    EXPECT_EQ(RelayTestedMarks[49], 1);
    EXPECT_EQ(RelayTestedMarks[75], 1);
    EXPECT_EQ(RelayTestedMarks[149], 1);

    // Mended, the next run's translation tests those 25 only ("once" keeps the marks).
    ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
    JournalMark again;
    const std::string second = RunWithProtocol();
    EXPECT_EQ(again.Count("vq6483_check_relay_r_gp"), 3);  // 25 channels in portions of 10
    EXPECT_FALSE(Has(second, kSelfTestFault)) << U(second);
    EXPECT_EQ(RecCalls.size(), 1u);
    EXPECT_EQ(Marked(), 150);
}

// A relay stuck closed never passes: on either bus of channel 61 (the
// third portion) the run stops before the step after the translation and
// the portion stays untested; sound, the same run goes on (above).
TEST_F(SelfTestRelays, ARelayStuckClosedNeverPasses) {
    struct Case {
        const char* fault;
        std::vector<std::string> lines;
    } cases[] = {
        {"STUCK 60:1", {"канал 61, реле шины 1: не размыкается\n"}},
        {"STUCK 60:2", {"канал 61, реле шины 2: не размыкается\n"}},
        {"STUCK 60", {"канал 61, реле шины 1: не размыкается\n", "канал 61, реле шины 2: не размыкается\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(SimFault(Session(), c.fault), 0);
        Configure("what=\"0\" alg=\"0\"");
        Rec("после самоконтроля");
        const std::string protocol = RunWithProtocol();
        for (const std::string& line : c.lines) EXPECT_TRUE(Has(protocol, line)) << U(protocol);
        EXPECT_TRUE(Has(protocol, kSelfTestFault)) << U(protocol);
        EXPECT_FALSE(Has(protocol, "Все проверки в норме.")) << U(protocol);
        EXPECT_TRUE(RecCalls.empty());
        EXPECT_EQ(Marked(), 125);
        EXPECT_EQ(RelayTestedMarks[60], 0);
        TearDown();
        SetUp();
    }
}

TEST_F(SelfTestRelays, AFailedCommonRelayStopsBeforeTheResistances) {
    ASSERT_EQ(SimFault(Session(), "COMMON_FAIL 1:2"), 0);
    Configure("what=\"0\" alg=\"0\"");
    JournalMark journal;
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(journal.Count("vq6483_check_common_relay_gp"), 1);
    EXPECT_EQ(journal.Count("vq6483_check_relay_r_gp"), 0);
    EXPECT_TRUE(Has(protocol, "модуль 1, общее реле шины 2: не замыкается\n")) << U(protocol);
    EXPECT_TRUE(Has(protocol, kSelfTestFault)) << U(protocol);
    EXPECT_EQ(Marked(), 0);
}

TEST_F(SelfTestRelays, ADriverErrorIsAFaultNeverAPass) {
    ASSERT_EQ(StationSet("FAIL vq6483_check_relay_r_gp:2:0xBFFC080C"), 0);
    Configure("what=\"0\" alg=\"0\"");
    JournalMark journal;
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(journal.Count("vq6483_check_relay_r_gp"), 2);  // the loop ends at the error
    EXPECT_TRUE(Has(protocol, kSelfTestFault)) << U(protocol);
    EXPECT_EQ(Marked(), 25);  // only the first portion passed
    StationSet("CLEAR");
}

TEST_F(SelfTestRelays, OnRequestAnsweredNoMarksEverythingUntilTheStepClearsTheMarks) {
    Configure("what=\"0\" alg=\"3\"");
    Translation();  // a second translation in the same run asks nothing
    JournalMark journal;
    popups_->Answer(2);  // "Нет"
    RunWithProtocol();
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Выполнить самоконтроль реле коммутаторов?"));
    EXPECT_EQ(journal.Count("vq6483_check_common_relay_gp"), 0);
    EXPECT_EQ(Marked(), 150);
    // The next run's step clears them: asked again, and answered yes it tests.
    popups_.reset();  // the old script's end would clear the new one's hook
    popups_ = std::make_unique<UiPopupScript>();
    popups_->Answer(1);
    JournalMark second;
    RunWithProtocol();
    EXPECT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(second.Count("vq6483_check_relay_r_gp"), 6);
    EXPECT_EQ(Marked(), 150);
}

TEST_F(SelfTestRelays, APeriodClearsTheMarksOncePerPeriod) {
    Configure("what=\"0\" alg=\"2\" period=\"1\"");
    JournalMark first;
    RunWithProtocol();
    EXPECT_EQ(first.Count("vq6483_check_relay_r_gp"), 6);
    struct Case {
        double ago;  // seconds since the last self-test
        int calls;
    } cases[] = {{30.0, 0}, {61.0, 6}, {5.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ago);
        LastSelfTestTime = Timer() - c.ago;
        JournalMark journal;
        RunWithProtocol();
        EXPECT_EQ(journal.Count("vq6483_check_relay_r_gp"), c.calls);
    }
}

TEST_F(SelfTestRelays, AProgramWithoutTheStepNeverTests) {
    Translation();
    SelfTestWhat = 0;  // left from an earlier run: the run start clears it
    SelfTestAlg = 0;
    JournalMark journal;
    RunWithProtocol();
    EXPECT_EQ(journal.Count("vq6483_check_common_relay_gp"), 0);
    EXPECT_EQ(journal.Count("vq6483_check_relay_r_gp"), 0);
    EXPECT_EQ(SelfTestWhat, -1);
}

TEST_F(SelfTestRelays, WithoutHardwareEveryChannelIsMarkedAndNothingReported) {
    Configure("what=\"0\" alg=\"0\"");
    SetMainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL, 1);
    JournalMark journal;
    TraceLines.clear();
    Run();
    EXPECT_EQ(journal.Count("vq6483_check_common_relay_gp"), 0);
    EXPECT_EQ(journal.Count("vq6483_check_relay_r_gp"), 0);
    EXPECT_FALSE(Has(LoggedLines(), "Самоконтроль")) << U(LoggedLines());
    EXPECT_EQ(StopRequested, 0);
    EXPECT_EQ(Marked(), 150);
}

TEST_F(SelfTestRelays, TheChainScopeTestsTheChannelsOfTheChains) {
    AddChain(1, {"M:1", "M:2"});
    AddChain(2, {"M:7", "M:9", "M:2"});
    SelfTestWhat = 1;
    SelfTestAlg = 0;
    SelfTestNorm = 1.0;
    ASSERT_EQ(SimFault(Session(), "DEAD 8"), 0);  // M:9
    JournalMark journal;
    EXPECT_EQ(RunRelaySelfTest(0), 0);
    EXPECT_EQ(journal.Count("vq6483_check_relay_r_gp"), 1);  // four channels, one portion
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(Marked(), 0);
    ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
    StopRequested = 0;
    EXPECT_EQ(RunRelaySelfTest(0), 0);
    EXPECT_EQ(StopRequested, 0);
    EXPECT_EQ(Marked(), 4);
    for (int ch : {0, 1, 6, 8}) EXPECT_EQ(RelayTestedMarks[ch], 1) << ch;
}

TEST_F(SelfTestRelays, TheMenuCommandTestsEveryChannelAndFindsADeadRelay) {
    ASSERT_EQ(SimFault(Session(), "DEAD 100:2"), 0);
    SelfTestWhat = SelfTestAlg = -1;
    WithoutHardware = 1;  // the command works with the hardware whatever the run last used
    JournalMark journal;
    mnuCallback(0, MNU_OPTIONS_SELFTEST_RELAYS, nullptr, MainPanel);
    EXPECT_EQ(journal.Count("vq6483_check_relay_r_gp"), 6);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(WithoutHardware, 0);
    EXPECT_EQ(Marked(), 125);
    EXPECT_EQ(RelayTestedMarks[100], 0);
    EXPECT_EQ(SelfTestWhat, -1);
    EXPECT_EQ(SelfTestAlg, -1);
    char label[64] = "";
    GetTabPageAttribute(MainPanel, MP_TAB, 0, ATTR_LABEL_TEXT, label);
    EXPECT_EQ(U(label), U("Проверки (ОСТАНОВ)"));
    // Mended, the command clears the marks and tests everything again.
    ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
    JournalMark again;
    mnuCallback(0, MNU_OPTIONS_SELFTEST_RELAYS, nullptr, MainPanel);
    EXPECT_EQ(again.Count("vq6483_check_relay_r_gp"), 6);
    EXPECT_EQ(StopRequested, 0);
    EXPECT_EQ(Marked(), 150);
    GetTabPageAttribute(MainPanel, MP_TAB, 0, ATTR_LABEL_TEXT, label);
    EXPECT_EQ(U(label), U("Проверки"));
}

TEST_F(SelfTestRelays, TheStepSavesLoadsAndDescribesItsSettings) {
    struct Case {
        const char* params;
        const char* saved;
        const char* described;
    } cases[] = {
        {"what=\"0\" alg=\"1\"", "what=0 alg=1 fourwire=0 ",
         "    (Конфигурация самоконтроля реле коммутаторов)\nПроверка реле каналов из 'Соединений ОК с "
         "инструметнами'\nпроводится однократно\nRn = "},
        {"what=\"1\" alg=\"2\" period=\"15\" RN=\"2.5\" fourwire=\"1\"", "what=1 alg=2 period=15 RN=2.5 fourwire=1 ",
         "    (Конфигурация самоконтроля реле коммутаторов)\nПроверка реле каналов из 'Цепей ОК'\nпроводится каждые 15 "
         "минут\nRn = "},
        // A period without alg 2 is not read; a norm at or below 0.99 is not written.
        {"what=\"0\" alg=\"3\" period=\"15\" RN=\"0.5\"", "what=0 alg=3 fourwire=0 ",
         "    (Конфигурация самоконтроля реле коммутаторов)\nПроверка реле каналов из 'Соединений ОК с "
         "инструметнами'\nпроводится по запросу оператора\nRn = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        StepRecord* s = Loaded("sftrelays", c.params);
        EXPECT_EQ(Saved(s), c.saved);
        EXPECT_EQ(U(Describe(s).substr(0, std::strlen(c.described))), U(c.described));
    }
    StepRecord* four = Loaded("sftrelays", "what=\"1\" alg=\"2\" period=\"15\" RN=\"2.5\" fourwire=\"1\"");
    EXPECT_TRUE(Has(Describe(four), std::string("Rn = ") + FormatOhms(2.5) + "\nтакже проверять реле соседних модулей"));
    EXPECT_TRUE(Has(Describe(Program.steps[Program.stepCount - 2]), std::string("Rn = ") + FormatOhms(TestRelayR) + "\n"));
    // The editor shows the effective norm; reading it back changes nothing.
    StepRecord* fresh = Add("sftrelays");
    StepTypeMethods* t = Type("sftrelays");
    SetCurrentStep(fresh);
    const int p = t->show(fresh);
    double shown = 0.0;
    GetCtrlVal(p, SFTRELP_RN, &shown);
    EXPECT_DOUBLE_EQ(shown, TestRelayR);
    int dimmed = 0;
    GetCtrlAttribute(p, SFTRELP_PERIOD, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(t->readPanel(fresh), 0);
    EXPECT_EQ(Saved(fresh), "what=0 alg=1 fourwire=0 ");
}

// ===== The voltage-absence check ==================================================

class CheckNoUTest : public MeasStepsTest {
protected:
    void TearDown() override {
        unsetenv("VQ6483_FAIL");
        MeasStepsTest::TearDown();
    }
    // settling: the voltmeter's delay after a connection (ms), as the
    // station's configuration gives it; none: the built-in one.
    void Open(const std::string& netlist, const char* settling = nullptr) {
        netlistPath_ = WriteTempFile("nou.net", "CONNECTOR X 0 10\n" + netlist);
        OpenHarness(netlistPath_, "P1C1 = X:1-10\n" + (settling ? "[DEFAULT]\nUDC_DELAY = " + std::string(settling) + "\n" : std::string()), 10);
        // The samples span one mains period of the meter's readings.
        UseStandInClock();
        WithoutHardware = 0;
        AddUutStep();
    }
    StepRecord* Step(const std::string& params) { return Loaded("checknou", params); }
    std::string Section(const std::string& protocol) {
        size_t at = protocol.find("Проверка отсутствия напряжения.");
        return at == std::string::npos ? "" : protocol.substr(at);
    }
    double UdcRange() {
        double v = 0.0;
        vq6483_attr64_q(Session(), 1, 1, &v);
        return v;
    }
};

TEST(CheckNoUJudge, TheMeanAndTheSpanAgainstTheNorm) {
    struct Case {
        std::vector<double> samples;
        double dc, ac;
        int fault;
    } cases[] = {
        {{0.3, 0.0, 0.3, 0.6, 0.3, 0.0, 0.3, 0.6}, 0.3, 0.6, 1},  // the span faults, the mean alone would not
        {{-0.4, -0.4, -0.4, -0.4, -0.4, -0.4}, 0.4, 0.0, 0},       // the sign of the mean does not count
        {{-0.6, -0.6, -0.6, -0.6, -0.6, -0.6}, 0.6, 0.0, 1},
        {{0.25, -0.25, 0.25, -0.25, 0.25, -0.25}, 0.0, 0.5, 0},    // exactly the norm is within it
        {{12.0, 12.0, 12.0, 12.0, 12.0, 12.0}, 12.0, 0.0, 1},
        // The meter's overflow answer (beyond the range) never enters the
        // mean or the span; the part the other samples show more of is
        // reported as over-range, and it is always a fault.
        {{11.5, 9.9e37, 10.0, 9.9e37, 9.5, 11.0}, OverRangeValue, 2.0, 1},
        {{9.9e37, 9.9e37, 9.9e37, 9.9e37, 9.9e37, 9.9e37}, OverRangeValue, 0.0, 1},
        {{9.9e37, 8.0, -8.0, 9.9e37, 7.0, -7.0}, 0.0, OverRangeValue, 1},
        {{0.0, 0.0, 0.0, 0.0, 0.0, 9.9e37}, OverRangeValue, 0.0, 1},  // one overflow against a norm it hides
    };
    for (const Case& c : cases) {
        double dc = -1.0, ac = -1.0;
        EXPECT_EQ(CheckNoU_Judge(c.samples.data(), static_cast<int>(c.samples.size()), 0.5, &dc, &ac), c.fault);
        EXPECT_NEAR(dc, c.dc, 1e-12);
        EXPECT_NEAR(ac, c.ac, 1e-12);
    }
    char line[64];
    double dc = 0.0, ac = 0.0;
    const double samples[] = {0.3, 0.0, 0.3, 0.6};
    CheckNoU_Judge(samples, 4, 0.5, &dc, &ac);
    std::snprintf(line, sizeof line, "UAC=%.3f", ac);
    EXPECT_STREQ(line, "UAC=0.600");
}

TEST_F(CheckNoUTest, BackFedPinsAreReportedByTheirDirectPartOrTheirSpan) {
    // The samples' aperture, and what a sample of it keeps of a 50 Hz sine:
    // each the mean over its share of the period, the grid of them at most
    // half a share off the peak.
    // 12 V DC; 2 V AC (RMS); 0.3 V DC with an AC part spanning at most 0.6 V, against 0.5 V.
    // A station whose voltmeter needs no settling delay: the 0.02 s of
    // sampling are all readings, one whole mains period of them.
    Open("VSOURCE X:5 X:1 12\nVSOURCE X:6 X:1 0 2\n", "0");
    const double aperture = MeterSetsItself() ? 0.001 : 0.002;
    const double half = M_PI * aperture * 50.0;
    const double keep = std::sin(half) / half;
    const double rms = 0.6 / (2.0 * std::sqrt(2.0) * keep);
    ASSERT_EQ(SimFault(Session(), ("VSOURCE X:7 X:1 0.3 " + std::to_string(rms)).c_str()), 0);
    Step("UN=\"0.5\" alg=\"2\" basepoint=\"X:1\" onerror=\"0\"");
    const std::string section = Section(RunWithProtocol());
    EXPECT_TRUE(Has(section, "  Норма напряжения: не более 0.5 В.\n")) << U(section);
    EXPECT_TRUE(Has(section, "X:5 - X:1: UDC=12.000 В\n")) << U(section);
    double given = 0.0;
    vq6483_attr64_q(Session(), 1, 2, &given);
    EXPECT_DOUBLE_EQ(given, aperture);
    // The AC source's span: twice its peak, seen through the samples.
    size_t at = section.find("X:6 - X:1: UAC=");
    ASSERT_NE(at, std::string::npos) << U(section);
    const double span = std::atof(section.c_str() + at + std::strlen("X:6 - X:1: UAC="));
    EXPECT_GE(span, 2.0 * 2.0 * std::sqrt(2.0) * keep * std::cos(half) - 0.0005);
    EXPECT_LE(span, 2.0 * 2.0 * std::sqrt(2.0) * keep + 0.0005);
    at = section.find("X:7 - X:1: UAC=");
    ASSERT_NE(at, std::string::npos) << U(section);
    const double small = std::atof(section.c_str() + at + std::strlen("X:7 - X:1: UAC="));
    EXPECT_GE(small, 0.6 * std::cos(half) - 0.0005);
    EXPECT_LE(small, 0.6005);
    EXPECT_TRUE(Has(section, "\n  Найдены нежелательные напряжения!\n")) << U(section);
    EXPECT_EQ(CheckErrorCount, 3);
    EXPECT_EQ(CountOf(section, " - X:1: U"), 3) << U(section);
    EXPECT_EQ(UdcRange(), 10.0);
}

// Voltages beyond the range (here 10 V): the back-fed pin of the sample
// harness (12 V DC, 2 V AC through 100 Ohm), a steady 50 V and an AC of
// 15 V about nothing are each reported with the over-range text, never as
// the meter's overflow number, and fail the step.
TEST_F(CheckNoUTest, VoltagesBeyondTheRangeAreReportedAsOverRange) {
    Open("VSOURCE X:5 X:1 12 2 100\nVSOURCE X:6 X:1 50\nVSOURCE X:7 X:1 0 15\nWIRE X:8 X:9\n");
    Step("UN=\"0.5\" alg=\"2\" basepoint=\"X:1\" onerror=\"0\"");
    const std::string section = Section(RunWithProtocol());
    EXPECT_TRUE(Has(section, "X:5 - X:1: UDC=более 10 В\n")) << U(section);
    EXPECT_TRUE(Has(section, "X:6 - X:1: UDC=более 10 В\n")) << U(section);
    EXPECT_TRUE(Has(section, "X:7 - X:1: UAC=более 10 В\n")) << U(section);
    EXPECT_EQ(CountOf(section, " - X:1: U"), 3) << U(section);
    EXPECT_FALSE(Has(section, "000000")) << U(section);
    EXPECT_TRUE(Has(section, "\n  Найдены нежелательные напряжения!\n")) << U(section);
    EXPECT_EQ(LastStepResult, 3);
    EXPECT_EQ(allNotNorm.load(), 1);
}

// The samples of a point: as many as the readings' apertures fit into the
// 0.02 s from before the voltmeter's settling delay, and never fewer than six,
// on the meter's own time whatever the host's pace.
TEST_F(CheckNoUTest, ThePointsSamplesFillTheMainsPeriodButAreNeverFewerThanSix) {
    struct Case {
        const char* settling;  // ms; nullptr: the built-in 10 ms
        int fast, slow;        // readings per point at 1 ms and at 2 ms aperture
    } cases[] = {{"0", 20, 10}, {"4", 16, 8}, {nullptr, 10, 6}, {"30", 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settling ? c.settling : "built-in");
        Open("", c.settling);
        Step("UN=\"0.5\" alg=\"2\" basepoint=\"X:1\" onerror=\"0\"");
        ResetCounters();
        RunWithProtocol();
        EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 9 * (MeterSetsItself() ? c.fast : c.slow));
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

TEST_F(CheckNoUTest, TheTwinPassesAndTheReferenceIsNeverMeasured) {
    Open("WIRE X:2 X:3\n");
    Step("UN=\"0.5\" alg=\"2\" basepoint=\"X:1\" full=\"1\" onerror=\"1\"");
    ResetCounters();
    TraceLines.clear();
    const std::string section = Section(RunWithProtocol());
    EXPECT_TRUE(Has(section, "не найдено")) << U(section);
    EXPECT_FALSE(Has(section, "Найдены нежелательные")) << U(section);
    EXPECT_EQ(allNotNorm.load(), 0);
    // The in-norm lines of the full protocol (level 0): every point but the reference.
    const std::string logged = LoggedLines();
    EXPECT_EQ(CountOf(logged, " - X:1: UDC=0.000 В, UAC=0.000 В\n"), 9) << U(logged);
    EXPECT_FALSE(Has(logged, "X:1 - X:1")) << U(logged);
    EXPECT_GE(Counter(VQ6483SIM_MEASUREMENTS), 9 * 6);
}

TEST_F(CheckNoUTest, TheNormChoosesTheRange) {
    Open("");
    struct Case {
        const char* un;
        double range;
    } cases[] = {{"8.99", 10.0}, {"9.0", 100.0}, {"89.9", 100.0}, {"90.0", 1000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.un);
        FreeTestProgramSteps();
        AddUutStep();
        Step(std::string("UN=\"") + c.un + "\" alg=\"2\" basepoint=\"X:1\"");
        RunWithProtocol();
        EXPECT_EQ(UdcRange(), c.range);  // what the unit was given
        EXPECT_EQ(CheckNoU_RangeFor(std::atof(c.un)), c.range);
    }
}

TEST_F(CheckNoUTest, AWrongReferenceStopsTheRunAndShowsTheStep) {
    Open("VSOURCE X:5 X:1 12\n");
    // The editor's own size and scrolling, which placing it in the main
    // window's room below changes: the next test to show it finds them back.
    SetCurrentStep(Step("UN=\"0.5\" alg=\"2\" basepoint=\"X:1\""));
    const int editor = Type("checknou")->show(CurrentStep);
    ASSERT_GT(editor, 0);
    int height = 0, width = 0, bars = 0;
    GetPanelAttribute(editor, ATTR_HEIGHT, &height);
    GetPanelAttribute(editor, ATTR_WIDTH, &width);
    GetPanelAttribute(editor, ATTR_SCROLL_BARS, &bars);
    InstrRecord other{};  // an instrument that is not the main unit
    for (const char* reference : {"Y:1", "X:9"}) {
        SCOPED_TRACE(reference);
        FreeTestProgramSteps();
        AddUutStep();
        Rec("чужой опорный");
        Step(std::string("UN=\"0.5\" alg=\"2\" basepoint=\"") + reference + "\"");
        Rec("после");
        RecAction = [&, uut = RecAction](const std::string& name) {
            if (name != "чужой опорный") return uut(name);
            // X:9 carried first by another instrument.
            if (std::strcmp(reference, "X:9") == 0) ContactTable[FindContactIndex("X:9")].instr[0] = &other;
            return 0;
        };
        RecCalls.clear();
        ResetCounters();
        StatusText[0] = '\0';
        RunWithProtocol();
        EXPECT_EQ(U(StatusText), U("Неверно определен опорный контакт!"));
        EXPECT_LT(LastStepResult, 0);
        EXPECT_EQ(std::count(RecCalls.begin(), RecCalls.end(), "после"), 0);
        EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
        for (const int p : {editor, CurrentStepPanel})
            if (p > 0) {
                SetPanelSize(p, height, width);
                SetPanelAttribute(p, ATTR_SCROLL_BARS, bars);
            }
    }
}

TEST_F(CheckNoUTest, NothingIsMeasuredWithoutHardware) {
    Open("VSOURCE X:5 X:1 12\n");
    Step("UN=\"0.5\" alg=\"2\" basepoint=\"X:1\"");
    SetMainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL, 1);
    ResetCounters();
    TraceLines.clear();
    Run();
    const std::string section = Section(LoggedLines());
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
    EXPECT_TRUE(Has(section, "не найдено")) << U(section);
    EXPECT_FALSE(Has(section, "UDC")) << U(section);
}

TEST_F(CheckNoUTest, AMeterErrorIsReportedAndStopsTheRun) {
    setenv("VQ6483_FAIL", "vq6483_measure:20:0xBFFC080C", 1);
    Open("");
    Step("UN=\"0.5\" alg=\"2\" basepoint=\"X:1\" onerror=\"0\"");
    Rec("после");
    const std::string section = Section(RunWithProtocol());
    EXPECT_TRUE(Has(section, " - X:1: ")) << U(section);
    EXPECT_LT(LastStepResult, 0);
    EXPECT_TRUE(RecCalls.size() == 1 && RecCalls[0] == "описание ОК");
    EXPECT_FALSE(Has(section, "не найдено")) << U(section);
}

TEST_F(CheckNoUTest, FilesAndDescribe) {
    Open("");
    // Without "onerror" a stored step continues after faults; a new one stops.
    StepRecord* old = Step("UN=\"1.5\" alg=\"1\" basepoint=\"X:2\"");
    EXPECT_EQ(Saved(old), "UN=1.5 alg=1 full=0 basepoint=X:2 onerror=0 ");
    EXPECT_EQ(U(Describe(old)), U("    (Проверка отсутствия напряжения)\nПроверять - опорные точки всех цепей\n"
                                  "Норма напряжения: не более 1.5 В\nПроверка относительно контакта: X:2\n"));
    // The norm as set, however small.
    EXPECT_TRUE(Has(Describe(Step("UN=\"0.05\" alg=\"1\" basepoint=\"X:2\"")), "Норма напряжения: не более 0.05 В\n"));
    EXPECT_TRUE(Has(Describe(Step("UN=\"0.0002\" alg=\"1\" basepoint=\"X:2\"")), "Норма напряжения: не более 200 мкВ\n"));
    StepRecord* fresh = Add("checknou");
    EXPECT_EQ(Saved(fresh), "UN=0.5 alg=0 full=0 basepoint= onerror=1 ");
    EXPECT_TRUE(Has(Describe(fresh), "При ненорме - останов.\n"));
    // The editor shows "continue" and reading it back keeps it.
    StepTypeMethods* t = Type("checknou");
    SetCurrentStep(old);
    const int p = t->show(old);
    int onerror = -1;
    GetCtrlVal(p, CHECKNOUP_ONERROR, &onerror);
    EXPECT_EQ(onerror, 0);
    EXPECT_EQ(t->readPanel(old), 0);
    EXPECT_EQ(Saved(old), "UN=1.5 alg=1 full=0 basepoint=X:2 onerror=0 ");
}

// ===== The four-wire fixture check =================================================

const char kChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";
// The readings of the meter's set-up in the resistance mode (its base level).
constexpr int64_t kSetupReadings = 7;

class Check4WTest : public MeasStepsTest {
protected:
    void TearDown() override {
        unsetenv("VQ6483_FOURWIRE");
        unsetenv("VQ6483_RELAY_R");
        unsetenv("VQ6483_FAIL");
        MeasStepsTest::TearDown();
    }
    // The sample twin with the points X1:1-10 four-wire (partners 200-209),
    // or without a four-wire fixture.
    void Open(const std::string& extra = "", bool fourWire = true) {
        std::string pairs;
        for (int i = 0; i < 10; ++i) pairs += (i ? ", " : "") + std::to_string(i) + ":" + std::to_string(200 + i);
        if (fourWire) setenv("VQ6483_FOURWIRE", pairs.c_str(), 1);
        else unsetenv("VQ6483_FOURWIRE");
        std::string twin;
        SysReadWholeFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), &twin, 0);
        netlistPath_ = WriteTempFile("c4w.net", twin + extra);
        OpenHarness(netlistPath_, kChannels, 40);
        WithoutHardware = 0;
        AddUutStep();
    }
    // The step between the counter marks; Readings() then gives its readings.
    StepRecord* Step(int check, const char* text = "", int onerror = 0) {
        Rec("счетчики");
        StepRecord* s = Add("check4w");
        Rec("итог");
        StepTypeMethods* t = Type("check4w");
        SetCurrentStep(s);
        const int p = t->show(s);
        SetCtrlVal(p, STEP4WP_CHECK, check);
        SetCtrlVal(p, STEP4WP_ONERROR, onerror);
        ClearTextCtrl(p, STEP4WP_TEXTBOX, text);
        t->readPanel(s);
        return s;
    }
    int64_t Readings() const { return stepReadings_; }
};

TEST_F(Check4WTest, ABrokenSenseLineIsABreakOfItsPairOnlyAndTheTwinPasses) {
    Open();
    Step(1);
    ResetCounters();
    std::string protocol = RunWithProtocol();
    EXPECT_FALSE(Has(protocol, "Обрыв 4-проводной оснастки")) << U(protocol);
    EXPECT_EQ(allNotNorm.load(), 0);
    EXPECT_EQ(Readings(), kSetupReadings + 10);  // the 30 channels without partner are skipped
    ASSERT_EQ(SimFault(Session(), "SENSE_OPEN 203"), 0);
    protocol = RunWithProtocol();
    EXPECT_EQ(CountOf(protocol, "Обрыв 4-проводной оснастки между "), 1) << U(protocol);
    EXPECT_TRUE(Has(protocol, "Обрыв 4-проводной оснастки между X1:4 и канал 204\n")) << U(protocol);
    EXPECT_EQ(allNotNorm.load(), 1);
}

// A break found: "onerror" goes on (0), stops the run (1) or asks (2), where
// "Повтор" measures the fixture again and "Стоп" stops the run.
TEST_F(Check4WTest, AfterABreakTheRunRepeatsStopsOrGoesOnAsTheStepSays) {
    Open();
    StepRecord* s = Step(1);
    Rec("после");
    ASSERT_EQ(SimFault(Session(), "SENSE_OPEN 203"), 0);
    struct Case {
        int onerror;
        std::vector<int> answers;  // 2 repeat, 1 continue, 3 stop
        int passes;
        bool stopped;
    } cases[] = {
        {0, {}, 1, false}, {1, {}, 1, true}, {2, {2, 1}, 2, false}, {2, {3}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onerror);
        SetCurrentStep(s);
        const int p = Type("check4w")->show(s);
        SetCtrlVal(p, STEP4WP_ONERROR, c.onerror);
        Type("check4w")->readPanel(s);
        const size_t shownBefore = popups_->Shown().size();
        const auto afterBefore = std::count(RecCalls.begin(), RecCalls.end(), "после");
        for (int a : c.answers) popups_->Answer(a);
        const std::string protocol = RunWithProtocol();
        EXPECT_EQ(popups_->Pending(), 0u);
        ASSERT_EQ(popups_->Shown().size() - shownBefore, c.answers.size());
        for (size_t i = shownBefore; i < popups_->Shown().size(); ++i) {
            EXPECT_EQ(U(popups_->Shown()[i].title), U("Проверка 4-проводной оснастки"));
            EXPECT_TRUE(Has(popups_->Shown()[i].text, "При проверке обнаружены неисправности."));
        }
        EXPECT_EQ(CountOf(protocol, "Обрыв 4-проводной оснастки между X1:4 и канал 204\n"), c.passes) << U(protocol);
        EXPECT_EQ(CountOf(protocol, "Повтор проверки по запросу оператора"), c.passes - 1) << U(protocol);
        EXPECT_EQ(StopRequested.load() != 0, c.stopped);
        EXPECT_EQ(std::count(RecCalls.begin(), RecCalls.end(), "после") - afterBefore, c.stopped ? 0 : 1);
        EXPECT_GT(allNotNorm.load(), 0);  // a faulty fixture never passes
    }
}

TEST_F(Check4WTest, LeadsOfExactlyFiftyOhmsAreABreak) {
    setenv("VQ6483_RELAY_R", "0", 1);
    Open();
    Step(0, "X1:2");
    struct Case {
        const char* lead;  // of X1:2, beside 25 ohms of its partner
        int breaks;
    } cases[] = {{"LEAD X1:2 25", 1}, {"LEAD X1:2 24.75", 0}, {"LEAD X1:2 0", 0}};
    ASSERT_EQ(SimFault(Session(), "LEAD 201 25"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lead);
        ASSERT_EQ(SimFault(Session(), c.lead), 0);
        const std::string protocol = RunWithProtocol();
        EXPECT_EQ(CountOf(protocol, "Обрыв 4-проводной оснастки между X1:2 и канал 202\n"), c.breaks) << U(protocol);
        EXPECT_EQ(allNotNorm.load(), c.breaks);
    }
}

TEST_F(Check4WTest, TheThreeSourcesMeasureTheirChannels) {
    Open();
    AddChain(1, {"X1:1", "X2:1"});
    AddChain(2, {"X1:5", "X1:6", "X3:2"});
    struct Case {
        int check;
        const char* text;
        int64_t readings;
    } cases[] = {{0, "X1:1-3, X2:5", 3}, {1, "", 10}, {2, "", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        FreeTestProgramSteps();
        AddUutStep();
        Step(c.check, c.text);
        ResetCounters();
        stepReadings_ = -1;
        RunWithProtocol();
        EXPECT_EQ(Readings(), kSetupReadings + c.readings);
        EXPECT_EQ(allNotNorm.load(), 0);
    }
}

// The operator's stop, pressed at the first pump once the stand-in has made
// the given number of readings.
int64_t g_stopAtReadings = 0;
std::function<int64_t()> g_readings;
void CVICALLBACK StopAfterReadings(void*) {
    if (g_readings() >= g_stopAtReadings) StopRequested = 1;
    else PostDeferredCall(StopAfterReadings, nullptr);
}

TEST_F(Check4WTest, AStopDuringTheChainsMeasuresNoFurtherPoint) {
    Open();
    AddChain(1, {"X1:1", "X1:2", "X1:3", "X1:4", "X1:5", "X1:6"});
    Step(2);
    g_readings = [this] { return Counter(VQ6483SIM_MEASUREMENTS); };
    g_stopAtReadings = kSetupReadings + 2;
    RecAction = [uut = RecAction](const std::string& name) {
        const int r = uut(name);
        if (name == "счетчики") PostDeferredCall(StopAfterReadings, nullptr);
        return r;
    };
    RunWithProtocol();
    EXPECT_EQ(stepReadings_, -1);  // the run ended with the step
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), kSetupReadings + 2);  // of six four-wire points
    g_readings = nullptr;
}

TEST_F(Check4WTest, ADriverErrorIsReportedAndStops) {
    setenv("VQ6483_FAIL", "vq6483_measure:2:0xBFFC080C", 1);
    Open();
    Step(1);
    Rec("после");
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(U(protocol).find("Обрыв 4-проводной"), std::string::npos) << U(protocol);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(std::count(RecCalls.begin(), RecCalls.end(), "итог"), 0);  // the run stopped with the step
}

// Channels none of which has a four-wire partner leave the fixture
// unchecked: an execution error that says so, never a pass.
void ExpectNothingToCheck(const std::string& protocol) {
    EXPECT_TRUE(Has(protocol, "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:")) << U(protocol);
    EXPECT_TRUE(Has(protocol, "Среди выбранных каналов нет ни одного с 4-проводным подключением: проверять нечего!"))
        << U(protocol);
    EXPECT_LT(LastStepResult, 0);
    EXPECT_EQ(std::count(RecCalls.begin(), RecCalls.end(), "итог"), 0);
}

TEST_F(Check4WTest, NoChannelWithAPartnerIsNothingToCheck) {
    Open();
    AddChain(1, {"X2:1", "X3:1"});
    struct Case {
        int check;
        const char* text;
    } cases[] = {{0, ""}, {0, "X2:1-5, X3:1"}, {2, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.check) + " " + c.text);
        FreeTestProgramSteps();
        AddUutStep();
        Step(c.check, c.text);
        RecCalls.clear();
        ExpectNothingToCheck(RunWithProtocol());
    }
}

TEST_F(Check4WTest, AStationWithoutAFourWireFixtureHasNothingToCheck) {
    Open("", false);
    Step(1);
    ExpectNothingToCheck(RunWithProtocol());
}

// A partner query that fails is a driver error, never a channel without a
// partner passed over: the run ends with an execution error.
TEST_F(Check4WTest, APartnerQueryThatFailsIsAnExecutionError) {
    Open();
    ASSERT_EQ(SimFault(Session(), "SENSE_OPEN 203"), 0);
    Step(1);
    RecAction = [uut = RecAction](const std::string& name) {
        const int r = uut(name);
        if (name == "счетчики") {
            EXPECT_EQ(StationSet("FAIL vq6483_attr32_q:0:0xBFFF0015"), 0);
        }
        return r;
    };
    const std::string protocol = RunWithProtocol();
    StationSet("CLEAR");
    EXPECT_TRUE(Has(protocol, "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "проверять нечего")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "Обрыв 4-проводной")) << U(protocol);
    EXPECT_LT(LastStepResult, 0);
    EXPECT_EQ(Readings(), -1);  // the run ended with the step
    EXPECT_EQ(std::count(RecCalls.begin(), RecCalls.end(), "итог"), 0);
}

TEST_F(Check4WTest, NoUutPointsIsAnExecutionError) {
    Open();
    FreeTestProgramSteps();  // nothing names the contacts in this run
    RecAction = nullptr;
    Step(1);
    popups_->Answer(1);
    RunWithProtocol();
    ASSERT_GE(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Не описаны соединения с ОК!"));
    EXPECT_LT(LastStepResult, 0);
}

TEST_F(Check4WTest, TheFixtureValuesOfATranslationLowerTheReadings) {
    setenv("VQ6483_RELAY_R", "0", 1);
    Open("LEAD X1:2 25\nLEAD 201 25\n");
    ASSERT_EQ(SimFault(Session(), "SENSE_OPEN 204"), 0);
    StepRecord* fixture = Add("translexcal");
    {
        StepTypeMethods* t = Type("translexcal");
        SetCurrentStep(fixture);
        const int p = t->show(fixture);
        ClearTextCtrl(p, TXCP_TEXTBOX, "СОПРОТИВЛЕНИЯ\nX1:2 = 1.0;\nX1:5 = 1.0;\n");
        t->readPanel(fixture);
    }
    Step(0, "X1:2, X1:5");
    std::string protocol = RunWithProtocol();
    // 50 ohms of leads less the 1 ohm handed over: within; the open pair stays a break.
    EXPECT_FALSE(Has(protocol, "между X1:2 и")) << U(protocol);
    EXPECT_TRUE(Has(protocol, "Обрыв 4-проводной оснастки между X1:5 и канал 205\n")) << U(protocol);
    fixture->flags |= STEP_FLAG_COMMENTED;
    protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "Обрыв 4-проводной оснастки между X1:2 и канал 202\n")) << U(protocol);
    EXPECT_TRUE(Has(protocol, "Обрыв 4-проводной оснастки между X1:5 и канал 205\n")) << U(protocol);
}

TEST_F(Check4WTest, TranslateListsTheContactsWithoutPartnerAndTheChannelListPastes) {
    Open();
    ApplyModel();
    StepRecord* s = Step(0, "");  // no connection step: the contacts stand as named
    const int p = Type("check4w")->show(s);
    DisplayPanel(p);
    // Every contact with a partner: a message with the count.
    ClearTextCtrl(p, STEP4WP_TEXTBOX, "X1:1-10");
    popups_->Answer(1);
    ASSERT_EQ(UiTestClick(p, STEP4WP_TRANSLATE), 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Всего каналов для проверки: 10"));
    EXPECT_EQ(U(StatusText), "OK");
    // Without partners: the list in the contacts panel, wrapped past 70 characters.
    ClearTextCtrl(p, STEP4WP_TEXTBOX, "X1:8-10, X2:1-10, X3:1-12");
    ASSERT_EQ(UiTestClick(p, STEP4WP_TRANSLATE), 0);
    EXPECT_EQ(popups_->Shown().size(), 1u);
    int icp = 0;
    for (int panel = 1; panel < 4096 && !icp; ++panel) {
        char title[128] = "";
        if (GetPanelAttribute(panel, ATTR_TITLE, title) >= 0 && U(title) == U("Информация о контактах")) icp = panel;
    }
    ASSERT_GT(icp, 0);
    char* shown = DescrBoxText(icp, ICP_TEXTBOX);
    ASSERT_NE(shown, nullptr);
    const std::string text = shown;
    MemFree(shown);
    EXPECT_EQ(U(text.substr(0, text.find('\n', text.find('\n') + 1) + 1)),
              U("Всего каналов для проверки: 3\nКаналы, не имеющие 4-проводного подключения: 22:\n"));
    const std::string list = text.substr(text.find(":\n", text.find("подключения")) + 2);
    EXPECT_EQ(list.substr(0, 12), "X2:1, X2:2, ");
    EXPECT_EQ(CountOf(list, ", "), 22 - CountOf(list, ",\n"));
    for (size_t from = 0, nl; (nl = list.find('\n', from)) != std::string::npos; from = nl + 1) {
        EXPECT_GT(nl - from, 70u);
        EXPECT_LE(nl - from, 70u + 7u);
    }
    EXPECT_FALSE(Has(list, "X1:"));
    MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
    EXPECT_EQ(UiTestSavePanelImage(icp, Cp1251Path(QRX_PNG_DIR, "/check4w_contacts.png").c_str()), 0);
    // An unknown contact: its error in the status line, nothing shown.
    ClearTextCtrl(p, STEP4WP_TEXTBOX, "X1:1, Q9:1");
    ASSERT_EQ(UiTestClick(p, STEP4WP_TRANSLATE), 0);
    EXPECT_NE(U(StatusText), "OK");
    EXPECT_EQ(popups_->Shown().size(), 1u);

    // " о каналах...": the channel chosen in the list is pasted into the text.
    ClearTextCtrl(p, STEP4WP_TEXTBOX, "");
    PostDeferredCall(
        [](void*) {
            const int sel = ChannelSelectPanel;
            int index = -1;
            GetCtrlIndex(sel, SELCP_MODEL, &index);
            char model[64] = "";
            GetCtrlVal(sel, SELCP_MODEL, model);
            EXPECT_STREQ(model, "VQ6483VXI");
            UiTestDoubleClickListItem(sel, SELCP_LISTBOX, 3);
        },
        nullptr);
    ASSERT_GT(LoadChannelPanels(), 0);
    ASSERT_EQ(UiTestClick(p, STEP4WP_CHANHELP), 0);
    UiTestPumpUntil([&] { return BoxTextOf(p).size() > 0; }, 3000);
    EXPECT_EQ(BoxTextOf(p), LastPickedChannel ? std::string(LastPickedChannel->uutName) : std::string("?"));
}

}  // namespace

namespace {

// The three editors drawn for a person to look at; the four-wire editor's
// layout follows its panel's size.
TEST_F(Check4WTest, TheEditorsAreDrawn) {
    Open();
    MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string dir = Cp1251Path(QRX_PNG_DIR);
    StepRecord* c4w = Step(0, "X1:1-10\nX2:1, X2:2\n", 2);
    StepRecord* nou = Loaded("checknou", "UN=\"0.5\" alg=\"2\" basepoint=\"X3:12\" onerror=\"1\"");
    StepRecord* sft = Loaded("sftrelays", "what=\"1\" alg=\"2\" period=\"15\" RN=\"2.5\" fourwire=\"1\"");
    for (StepRecord* s : {c4w, nou, sft}) {
        SCOPED_TRACE(s->typeKey);
        StepTypeMethods* t = Type(s->typeKey);
        SetCurrentStep(s);
        const int p = t->show(s);
        ASSERT_GT(p, 0);
        int w = 0, h = 0;
        EXPECT_EQ(UiTestSavePanelImage(p, (dir + "/" + s->typeKey + ".png").c_str(), &w, &h), 0);
        EXPECT_GE(w, 600);
        EXPECT_GE(h, 300);
    }
    // Sized to 800 x 400, the four-wire editor puts its controls on the edges.
    const int p = Type("check4w")->show(c4w);
    int height = 0, width = 0;
    GetPanelAttribute(p, ATTR_HEIGHT, &height);
    GetPanelAttribute(p, ATTR_WIDTH, &width);
    SetPanelSize(p, 400, 800);
    Type("check4w")->relayout(c4w);
    auto attr = [&](int control, int a) {
        int v = 0;
        GetCtrlAttribute(p, control, a, &v);
        return v;
    };
    EXPECT_EQ(attr(STEP4WP_ONERROR, ATTR_TOP), 400 - 24);
    EXPECT_EQ(attr(STEP4WP_CHANHELP, ATTR_LEFT) + attr(STEP4WP_CHANHELP, ATTR_WIDTH), 800 - 2);
    EXPECT_EQ(attr(STEP4WP_TEXTBOX, ATTR_WIDTH), 800 - 2);
    EXPECT_EQ(attr(STEP4WP_TEXTBOX, ATTR_TOP) + attr(STEP4WP_TEXTBOX, ATTR_HEIGHT), 400 - 32);
    EXPECT_EQ(attr(STEP4WP_TEXTBOX, ATTR_TEXT_POINT_SIZE), UiTextSize);
    EXPECT_EQ(UiTestSavePanelImage(p, (dir + "/check4w_800x400.png").c_str()), 0);
    // A too small panel keeps the editor at 120 high.
    SetPanelSize(p, 60, 600);
    Type("check4w")->relayout(c4w);
    EXPECT_EQ(attr(STEP4WP_ONERROR, ATTR_TOP), 120 - 24);
    // The editor is the process's own: the next one to show it finds its size.
    SetPanelSize(p, height, width);
    Type("check4w")->relayout(c4w);
}

// The four-wire step's files, describe and copies.
TEST_F(Check4WTest, FilesDescribeAndClone) {
    Open();
    StepRecord* fresh = Add("check4w");
    EXPECT_EQ(Saved(fresh), "onerror=0 check=0 ");  // a new step continues after faults
    EXPECT_EQ(U(Describe(fresh)), U("    Проверка точек:\n<описание отсутствует>\n"));
    // The editor's ring shows "continue" and reading it back keeps it.
    SetCurrentStep(fresh);
    const int p = Type("check4w")->show(fresh);
    int onerror = -1;
    GetCtrlVal(p, STEP4WP_ONERROR, &onerror);
    EXPECT_EQ(onerror, 0);
    EXPECT_EQ(Type("check4w")->readPanel(fresh), 0);
    struct Case {
        int check, onerror;
        const char* text;
        const char* described;
    } cases[] = {
        {0, 2, "X1:1-3 %s %n\n", "При ненорма - запрос действия.\n    Проверка точек:\nX1:1-3 %s %n\n\n"},
        {1, 1, "", "При ненорме - останов.\n    Проверка точек, описанных в соединениях:\n"},
        {2, 0, "", "    Проверка точек, описанных в цепях:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        StepRecord* s = Step(c.check, c.text, c.onerror);
        std::snprintf(s->comment, sizeof s->comment, "%s", "примечание");
        EXPECT_EQ(U(Describe(s)), U(std::string("    примечание\n") + c.described));
        // Through a file element and back.
        XmlElemHandle root = 0;
        XmlDocHandle doc = xmldoc_Create("VIR6483", "Windows-1251", &root);
        XmlElemHandle params = xmlelem_AddElem(doc, root, "params");
        Type("check4w")->save(s, params);
        StepRecord* back = Add("check4w");
        Type("check4w")->load(back, params);
        std::snprintf(back->comment, sizeof back->comment, "%s", "примечание");
        EXPECT_EQ(U(Describe(back)), U(Describe(s)));
        xmldoc_Close(doc);
        // A copy has its own text and no flags of the original.
        s->flags |= STEP_FLAG_COMMENTED;
        StepRecord* copy = Type("check4w")->clone(s);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->flags & STEP_FLAG_COMMENTED, 0u);
        EXPECT_EQ(U(Describe(copy)), U(Describe(s)));
        Type("check4w")->free(copy);
    }
}

}  // namespace
