// Working without hardware on a described real wiring: the real-wiring step
// tells the dry-run model how the sample harness is wired, the chain list
// and the continuity test then measure it without calling an instrument.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <string>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "stepTestR.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"
#include "test_paths.h"

namespace {

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

// The wiring of samples/harness.net as the chain-list language gives it:
// the open loop-back X3:9 - X3:10 has no wire, X1:9 and X1:10 are shorted.
const char kFaultedWiring[] =
    "№1 = X1:1, X2:1;\n№2 = X1:2, X2:2;\n№3 = X1:3, X2:3;\n№4 = X1:4, X2:4, X3:4;\n№5 = X1:5, X2:5;\n"
    "№6 = X1:6, X2:6;\n№7 = X1:7, X3:7;\n№8 = X1:8, X3:8;\n№9 = X2:7, X4:1;\n№10 = X2:8, X4:2;\n"
    "№11 = X3:1, X4:3;\n№12 = X3:2, X4:4;\n№13 = X3:12;\n№14 = X1:9, X1:10;\nR1 (1000) = X3:5/6;\n";
// samples/harness_good.net: the loop-back is there, no short.
const char kTwinWiring[] =
    "№1 = X1:1, X2:1;\n№2 = X1:2, X2:2;\n№3 = X1:3, X2:3;\n№4 = X1:4, X2:4, X3:4;\n№5 = X1:5, X2:5;\n"
    "№6 = X1:6, X2:6;\n№7 = X1:7, X3:7;\n№8 = X1:8, X3:8;\n№9 = X2:7, X4:1;\n№10 = X2:8, X4:2;\n"
    "№11 = X3:1, X4:3;\n№12 = X3:2, X4:4;\n№13 = X3:9/10;\n№14 = X3:12;\nR1 (1000) = X3:5/6;\n";

class RealWiringTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        // The stand-in holds the fault-free twin: a fault found can only
        // come from the dry-run model.
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
        SetCtrlVal(MainPanel, MP_SIMULATE, 1);
    }
    void TearDown() override {
        FreeRealChains();
        MeasStepsTest::TearDown();
    }
    StepRecord* Text(const char* key, const std::string& text) {
        StepRecord* s = Add(key);
        StepTypeMethods* t = Type(key);
        const int p = t->show(s);
        EXPECT_GT(p, 0);
        ResetTextBox(p, 2, text.c_str());  // TEXTBOX is the first control of the description panels
        t->readPanel(s);
        return s;
    }
    static std::string Sample(const char* name) {
        std::string text;
        EXPECT_EQ(SysReadWholeFile((Cp1251Path(QRX_SAMPLES_DIR) + "/" + name).c_str(), &text, 1), 0);
        return text;
    }
    void Connections() { Text("translinstrcon", Sample("harness.con")); }
    void Chains() { Text("translcha", Sample("harness.cha")); }
    void Measuring() {
        Add("setupr");
        StepRecord* t = Add("testr");
        const int p = Type("testr")->show(t);
        SetCtrlVal(p, TESTRP_RN, "1");
        Type("testr")->readPanel(t);
    }
    // The run's continuity section; the stand-in's readings checked to be none.
    std::string RunDry() {
        ResetCounters();
        // A dry run writes no protocol file: its log lines are read.
        TraceLines.clear();
        Run();
        std::string protocol;
        for (const std::string& l : TraceLines) protocol += l;
        const std::string section = ContinuitySection(protocol);
        EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0) << "the run read the stand-in's meter";
        return section;
    }
};

TEST_F(RealWiringTest, TheOpenLoopBackIsReportedFromTheDryRunModel) {
    Connections();
    Text("translrealcha", kFaultedWiring);
    Chains();
    Measuring();
    const std::string report = RunDry();
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.find("НЕНОРМА: Цепь №13 \"петля\":\n   X3:9 - X3:10 обрыв\n"), std::string::npos) << U(report);
    EXPECT_EQ(report.find("НЕНОРМА"), report.rfind("НЕНОРМА")) << U(report);
    // X1:5 - X2:5 reads as the model's wire, not as the stand-in's bad crimp.
    EXPECT_NE(report.find("Цепь №5:   X1:5 - X2:5 (R=0.13 Ом)"), std::string::npos) << U(report);
    EXPECT_NE(report.find("найдено\n  ненорм - 1."), std::string::npos) << U(report);
    EXPECT_EQ(FaultyPointCount, 1);
    EXPECT_GT(allNotNorm.load(), 0);
}

TEST_F(RealWiringTest, TheTwinsWiringPasses) {
    Connections();
    Text("translrealcha", kTwinWiring);
    Chains();
    Measuring();
    const std::string report = RunDry();
    EXPECT_NE(report.find("Цепь №13 \"петля\":   X3:9 - X3:10 (R=0.13 Ом)"), std::string::npos) << U(report);
    EXPECT_EQ(report.find("НЕНОРМА"), std::string::npos) << U(report);
    EXPECT_EQ(FaultyPointCount, 0);
    EXPECT_EQ(allNotNorm.load(), 0);
}

TEST_F(RealWiringTest, AChainListBeforeTheRealWiringIsTranslatedAgainByTheMeasuringStep) {
    Connections();
    Chains();
    Text("translrealcha", kFaultedWiring);
    Measuring();
    const int before = ChainTranslationCount;
    const std::string report = RunDry();
    // The chain step, the real wiring, and the chain list again for testr:
    // the real wiring left no translated chains behind it.
    EXPECT_EQ(ChainTranslationCount, before + 3);
    EXPECT_NE(report.find("X3:9 - X3:10 обрыв"), std::string::npos) << U(report);
    EXPECT_EQ(FaultyPointCount, 1);
}

}  // namespace
