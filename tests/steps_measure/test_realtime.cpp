// The high-voltage tests over time, in real time (the stand-in at TIME_SCALE
// 1, as the sample station runs) or on the stand-in's clock: the dielectric
// hold counts from the voltage reached, so a breakdown just below the test
// voltage is found whatever the rise and the hold, and a voltage that never
// comes up is an execution error; the insulation reading's settling fit
// reports the leakage of a capacitive harness, or says it did not settle.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "stepSetupPRIZ.h"
#include "stepTestPRIZ.h"
#include "steps_measure/StepsMeasure.h"

namespace {

constexpr int kHotSwitches = 12;

class RealTime : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        // In real time, or at once with this thread on the stand-in's clock.
        timeScale_ = standInClock_ ? "0" : "1";
    }
    // The rises, holds and charging curves on the stand-in's clock, each
    // reading its aperture of it.
    void OnStandInClock() {
        UseStandInClock();
        timeScale_ = "0";
        clockSleep_ = "0";
    }
    void TearDown() override {
        unsetenv("VQ6483_HV_SOURCE_MAX");
        unsetenv("VQ6483_ABSORPTION");
        MeasStepsTest::TearDown();
        chains_.clear();
    }
    StepRecord* Loaded(const char* key, const std::string& params) {
        StepRecord* s = Add(key);
        const std::string xml = "<params " + params + "/>";
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        EXPECT_NE(doc, 0);
        FindStepType(key)->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    void Open(const std::string& extra, int chains) {
        std::string net = "CONNECTOR X1 0 4\nCONNECTOR X2 4 4\n";
        for (int k = 1; k <= chains; ++k) net += "WIRE X1:" + std::to_string(k) + " X2:" + std::to_string(k) + "\n";
        net += extra;
        netlistPath_ = WriteTempFile("rt.net", net);
        OpenHarness(netlistPath_, "P1C1 = X1:1-4\nP1C2 = X2:1-4\n", 8);
        for (int k = 1; k <= chains; ++k) AddChain(k, {"X1:" + std::to_string(k), "X2:" + std::to_string(k)});
    }
    // setuppriz and testpriz against the chassis, chain by chain.
    void Priz(double U, double rise, double hold) {
        AddUutStep();
        StepRecord* s = Add("setuppriz");
        int p = FindStepType("setuppriz")->show(s);
        SetCtrlVal(p, SETUPPRIZP_U, U);
        SetCtrlVal(p, SETUPPRIZP_URIZE, rise);
        SetCtrlVal(p, SETUPPRIZP_T, hold);
        SetCtrlVal(p, SETUPPRIZP_GND, 1);
        FindStepType("setuppriz")->readPanel(s);
        StepRecord* t = Add("testpriz");
        p = FindStepType("testpriz")->show(t);
        SetCtrlVal(p, TESTPRIZP_ALG, 2);
        SetCtrlVal(p, TESTPRIZP_MAXCHAINS, 1);
        SetCtrlVal(p, TESTPRIZP_DOFAST, 0);
        SetCtrlVal(p, TESTPRIZP_ONERROR, 0);
        FindStepType("testpriz")->readPanel(t);
    }
    void ExpectOff(const std::string& tag) {
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0) << tag;
        EXPECT_EQ(Counter(kHotSwitches), 0) << tag;
    }
};

TEST_F(RealTime, ABreakdownJustBelowTheTestVoltageIsFoundWhateverTheRiseAndHold) {
    OnStandInClock();
    for (double rise : {0.0, 0.2, 1.0, 2.0})
        for (double hold : {0.5, 1.0}) {
            const std::string tag = "rise " + std::to_string(rise) + " s, hold " + std::to_string(hold) + " s";
            Open("BREAKDOWN X1:1 GND 950\n", 1);
            Priz(1000, rise, hold);
            const std::string log = RunWithProtocol();
            EXPECT_NE(log.find("Пробой изоляции"), std::string::npos) << tag << "\n" << U(log);
            EXPECT_GT(allNotNorm.load(), 0) << tag;
            EXPECT_EQ(log.find("Все проверки в норме."), std::string::npos) << tag;
            ExpectOff(tag);
            TearDown();
            SetUp();
        }
}

TEST_F(RealTime, ASoundCableHeldAtItsVoltagePassesAndAVoltageThatNeverComesUpIsAnExecutionError) {
    Open("", 1);
    Priz(1000, 0.5, 0.5);
    std::string log = RunWithProtocol();
    EXPECT_EQ(allNotNorm.load(), 0) << U(log);
    EXPECT_EQ(LastStepResult, 0) << U(log);
    EXPECT_NE(log.find("Все проверки в норме."), std::string::npos) << U(log);
    ExpectOff("sound");
    TearDown();
    SetUp();
    // A weak source that stops at 600 V.
    setenv("VQ6483_HV_SOURCE_MAX", "600", 1);
    Open("", 1);
    Priz(1000, 0.5, 0.5);
    log = RunWithProtocol();
    EXPECT_LT(LastStepResult, 0) << U(log);
    EXPECT_EQ(allNotNorm.load(), 0) << "no breakdown was seen" << U(log);
    EXPECT_NE(log.find("не достигнуто"), std::string::npos) << U(log);
    EXPECT_EQ(log.find("Все проверки в норме."), std::string::npos) << U(log);
    ExpectOff("weak source");
}

// The insulation test against the chassis with a source that stops short
// of its voltage or never comes up: a sound cable read at a few volts is no
// pass; the step ends with an execution error that names the voltage.
TEST_F(RealTime, AnInsulationReadingBelowTheTestVoltageIsAnExecutionError) {
    for (const char* sourceMax : {"300", "1m"}) {
        SCOPED_TRACE(sourceMax);
        setenv("VQ6483_HV_SOURCE_MAX", sourceMax, 1);
        Open("", 1);
        AddUutStep();
        Loaded("setupriz", "U=\"500\" GND=\"1\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" "
                           "measdelay=\"-1\" dontAboveMom=\"0\"");
        Loaded("testriz", "alg=\"2\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\"");
        const std::string log = RunWithProtocol();
        EXPECT_LT(LastStepResult, 0) << U(log);
        EXPECT_NE(log.find("Испытательное напряжение 500 В не достигнуто"), std::string::npos) << U(log);
        EXPECT_EQ(log.find("Все проверки в норме."), std::string::npos) << U(log);
        ExpectOff(sourceMax);
        TearDown();
        SetUp();
    }
}

// The insulation of one chain to the chassis: a leak R across a capacitance
// C, read against a norm above it so that its value is written out.
TEST_F(RealTime, TheSettlingFitReportsTheLeakOfACapacitiveHarness) {
    struct Totals {
        int cases = 0, within = 0, unsettled = 0, top = 0;
    } t;
    OnStandInClock();
    for (const char* absorption : {"0", "0.05"})
        for (double C : {1e-9, 1e-7, 1e-6})
            for (double R : {1e8, 1e9, 5e9}) {
                setenv("VQ6483_ABSORPTION", absorption, 1);
                char extra[128], tag[96];
                std::snprintf(extra, sizeof extra, "LEAK X1:1 GND %g\nCAP X1:1 GND %g\n", R, C);
                std::snprintf(tag, sizeof tag, "R %g, C %g, absorption %s", R, C, absorption);
                Open(extra, 1);
                AddUutStep();
                Loaded("setupriz", "U=\"500\" GND=\"1\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" "
                                   "measdelay=\"-1\" dontAboveMom=\"0\"");
                // The norm at the top of the range (5 GOhm at 500 V): every
                // leak below it is reported with its value.
                Loaded("testriz", "alg=\"2\" RN=\"5e9\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\"");
                const std::string log = RunWithProtocol();
                const std::string mark = "сопр. изоляции ниже нормы (";
                const size_t at = log.find(mark);
                if (log.find("не установилось") != std::string::npos) {
                    ++t.unsettled;
                    std::printf("  %s: не установилось\n", tag);
                } else if (at != std::string::npos) {
                    double v = std::atof(log.c_str() + at + mark.size());
                    const std::string unit = log.substr(log.find(' ', at + mark.size()) + 1, 4);
                    if (unit.rfind("ГОм", 0) == 0) v *= 1e9;
                    else if (unit.rfind("МОм", 0) == 0) v *= 1e6;
                    else if (unit.rfind("кОм", 0) == 0) v *= 1e3;
                    // The samples' times are the stand-in's: no load bends the curve.
                    const bool ok = std::fabs(v - R) <= 0.05 * R;
                    t.within += ok;
                    EXPECT_TRUE(ok) << tag << ": " << v << "\n" << U(log);
                } else if (R >= 0.95 * 5e9) {
                    // At the top of the range: read as the norm or above it, in norm.
                    ++t.top;
                } else {
                    ADD_FAILURE() << tag << "\n" << U(log);
                }
                ++t.cases;
                TearDown();
                SetUp();
            }
    std::printf("Settling fit: cases %d, within 5 %% %d, not settled %d, above the range %d\n", t.cases, t.within,
                t.unsettled, t.top);
    EXPECT_EQ(t.within + t.unsettled + t.top, t.cases);
    EXPECT_GT(t.within, 0);
}

}  // namespace
