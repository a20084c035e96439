// The continuity test end to end: the sample harness and its fault-free
// twin through the run loop on the stand-in, the report against golden
// files, the frame's reaction to faults, the algorithms and the cost in
// connections.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "stepSetupR.h"
#include "stepTestR.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "test_paths.h"

namespace {

// What the step costs beside its pairs: the connections of the meter's
// set-up and of the disconnections after the pass and at the end, the
// readings of the set-up.
constexpr int64_t kConnectOverhead = 2;
constexpr int64_t kReadingOverhead = 2;

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

class ContinuityTest : public MeasStepsTest {
protected:
    // The sample harness's chains, as harness_good.net wires them.
    void SampleChains() { AddSampleChains(false); }
    // The sample program's two measuring steps: setupr (automatic range),
    // testr with the given norm, algorithm and reaction.
    StepRecord* Program(const char* norm, int alg = 0, int onerror = 0, int polarity = 0) {
        AddUutStep();
        Add("setupr");
        Rec("счетчики");
        StepRecord* t = Add("testr");
        StepTypeMethods* type = FindStepType("testr");
        int p = type->show(t);
        SetCtrlVal(p, TESTRP_RN, norm);
        SetCtrlVal(p, TESTRP_ALG, alg);
        SetCtrlVal(p, TESTRP_ONERROR, onerror);
        SetCtrlVal(p, TESTRP_POLARITY, polarity);
        type->readPanel(t);
        Rec("итог");
        return t;
    }
    static std::string Golden(const char* name) {
        std::string text;
        EXPECT_EQ(SysReadWholeFile((Cp1251Path(QRX_TEST_DATA_DIR) + "/" + name).c_str(), &text, 1), 0) << name;
        return text;
    }
    // Writes the report where a person can compare it (build folder).
    static void Keep(const char* name, const std::string& text) {
        MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
        SysWriteWholeFile((Cp1251Path(QRX_PNG_DIR) + "/" + name).c_str(), text.data(), text.size(), 0);
    }
};

TEST_F(ContinuityTest, TheFaultedSampleHarnessReportsItsOpenAndItsRaisedResistance) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str(), kSampleChannels, 40);
    SampleChains();
    Program("1");
    std::string report = ContinuitySection(RunWithProtocol());
    Keep("harness.report.txt", report);
    EXPECT_EQ(U(report), U(Golden("harness.report.txt")));
    // The run is not in norm: the step reported two chains.
    EXPECT_EQ(numBadTests, 1);
    EXPECT_GT(allNotNorm.load(), 0);
    EXPECT_EQ(FaultyPointCount, 2);
    EXPECT_EQ(ResultPanelShows, 2);
    // One connection applied and one reading per measured pair (13 chains
    // of two or more points: 14 pairs); beside them the meter's set-up, the
    // disconnection at the end of the pass and at the step's end.
    std::printf("testr on the sample harness: %lld connections, %lld readings for 14 pairs\n",
                static_cast<long long>(stepConnects_), static_cast<long long>(stepReadings_));
    EXPECT_EQ(stepConnects_, 14 + kConnectOverhead);
    EXPECT_EQ(stepReadings_, 14 + kReadingOverhead);
}

TEST_F(ContinuityTest, TheFaultFreeTwinPasses) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    SampleChains();
    Program("1");
    std::string report = ContinuitySection(RunWithProtocol());
    Keep("harness_good.report.txt", report);
    EXPECT_EQ(U(report), U(Golden("harness_good.report.txt")));
    EXPECT_EQ(allNotNorm.load(), 0);
    EXPECT_EQ(LastStepResult, 0);
    EXPECT_EQ(ResultPanelShows, 1);
}

TEST_F(ContinuityTest, TheOperatorRepeatsTheCheckAndOnlyTheLastPassCounts) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str(), kSampleChannels, 40);
    SampleChains();
    Program("1", 0, 2);
    popups_->Answer(2).Answer(1);  // repeat once, then continue
    std::string protocol = RunWithProtocol();
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(U(popups_->Shown()[0].title), U("Проверка целостности цепей"));
    EXPECT_NE(popups_->Shown()[0].text.find("При проверке обнаружены ненормы.\nВыберите необходимое действие:"),
              std::string::npos);
    size_t repeat = protocol.find("===========Повтор проверки по запросу оператора===========\n");
    ASSERT_NE(repeat, std::string::npos);
    EXPECT_NE(protocol.find("X3:9 - X3:10 обрыв", repeat), std::string::npos);
    EXPECT_EQ(CheckErrorCount, 2);
    EXPECT_EQ(FaultyPointCount, 2);  // not 4: the first pass does not count
}

TEST_F(ContinuityTest, StopOnFaultsEndsTheRun) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str(), kSampleChannels, 40);
    SampleChains();
    Program("1", 0, 1);
    Rec("after");
    RunWithProtocol();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"описание ОК", "счетчики"}));
    EXPECT_EQ(StopRequested.load(), 1);
}

TEST_F(ContinuityTest, AutomaticSearchCutsTheBrokenChainIntoFragments) {
    // A chain of five points whose wire to the last two is cut: the first
    // three stay one fragment, the last two another.
    std::string net = "CONNECTOR A 0 10\nWIRE A:1 A:2 0.05\nWIRE A:2 A:3 0.05\nWIRE A:4 A:5 0.05\n";
    netlistPath_ = WriteTempFile("frag.net", net);
    OpenHarness(netlistPath_, "P1C1 = A:1-10\n", 10);
    AddChain(7, {"A:1", "A:2", "A:3", "A:4", "A:5"});
    Program("1", 2);
    std::string protocol = RunWithProtocol();
    EXPECT_EQ(BrokenChainCount, 1);
    EXPECT_EQ(FaultyPointCount, 1);
    ASSERT_EQ(XChainCount, 2);
    EXPECT_EQ(XChains[0].contactCount, 3);
    EXPECT_EQ(XChains[1].contactCount, 2);
    EXPECT_EQ(XChains[0].checkStatus & 0x0801, 0x0801u);
    EXPECT_NE(protocol.find("НЕНОРМА: Обрыв и повышенное сопротивление в цепи №7 между сегментами:\n - A:1/2/3;\n"
                            " - A:4/5;\n"),
              std::string::npos)
        << U(protocol);
}

TEST_F(ContinuityTest, AutomaticSearchReportsAChainOpenAtEveryPoint) {
    // No wire at all: three one-point fragments, every contact open.
    netlistPath_ = WriteTempFile("open.net", "CONNECTOR A 0 10\nWIRE A:5 A:6 0.05\n");
    OpenHarness(netlistPath_, "P1C1 = A:1-10\n", 10);
    AddChain(4, {"A:1", "A:2", "A:3"});
    AddChain(5, {"A:5", "A:6"});
    Program("1", 2);
    std::string protocol = RunWithProtocol();
    EXPECT_EQ(BrokenChainCount, 1);
    ASSERT_EQ(XChainCount, 4);  // three fragments of №4, №5 whole
    EXPECT_NE(protocol.find("НЕНОРМА: Все контакты цепи №4 в обрыве:\n - A:1/2/3;\n"), std::string::npos)
        << U(protocol);
    EXPECT_EQ(protocol.find("№5 "), std::string::npos);
}

TEST_F(ContinuityTest, AlgorithmOneMeasuresOnFromThePointAfterTheBreak) {
    // A:1-A:2-A:3 | A:4-A:5: with the first algorithm A:4 and A:5 are both
    // reported open; the second measures A:5 against A:4 and finds it whole.
    std::string net = "CONNECTOR A 0 10\nWIRE A:1 A:2 0.05\nWIRE A:2 A:3 0.05\nWIRE A:4 A:5 0.05\n";
    netlistPath_ = WriteTempFile("alg1.net", net);
    OpenHarness(netlistPath_, "P1C1 = A:1-10\n", 10);
    AddChain(3, {"A:1", "A:2", "A:3", "A:4", "A:5"});
    Program("1", 1);
    std::string protocol = RunWithProtocol();
    EXPECT_NE(protocol.find("   A:1 - A:4 обрыв\n"), std::string::npos) << U(protocol);
    EXPECT_EQ(protocol.find("A:5 обрыв"), std::string::npos) << U(protocol);
    ASSERT_EQ(XChainCount, 1);  // the fragment from the break on
    EXPECT_EQ(XChains[0].contactCount, 2);
    EXPECT_EQ(XChains[0].contacts[0], FindContactIndexSorted("A:4"));
}

TEST_F(ContinuityTest, BothPolaritiesMeasureEveryChainTwice) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str(), kSampleChannels, 40);
    SampleChains();
    Program("1", 0, 0, 2);
    std::string protocol = RunWithProtocol();
    // Each pass connects each pair once and disconnects once at its end.
    EXPECT_EQ(stepConnects_, 28 + kConnectOverhead + 1);
    EXPECT_EQ(stepReadings_, 28 + kReadingOverhead);
    size_t reverse = protocol.find("  При подключении в обратной полярности:\n");
    ASSERT_NE(reverse, std::string::npos);
    EXPECT_NE(protocol.find("X3:9 - X3:10 обрыв", reverse), std::string::npos);
    EXPECT_EQ(FaultyPointCount, 4);  // each faulty chain once per pass
}

TEST_F(ContinuityTest, PairsOfTheModelAreMeasuredAsTheyStand) {
    // A chain of three points all linked by pairs: the pairs are measured
    // (A:2-A:3 as a pair, not against A:1).
    std::string net = "CONNECTOR A 0 10\nWIRE A:1 A:2 0.05\nWIRE A:2 A:3 3\n";
    netlistPath_ = WriteTempFile("pairs.net", net);
    OpenHarness(netlistPath_, "P1C1 = A:1-10\n", 10);
    AddChain(1, {"A:1", "A:2", "A:3"});
    AddPair("A:1", "A:2");
    AddPair("A:2", "A:3");
    Program("1");
    std::string protocol = RunWithProtocol();
    EXPECT_NE(protocol.find("   A:2 - A:3 сопротивление выше нормы (R=3"), std::string::npos) << U(protocol);
    EXPECT_EQ(protocol.find("A:1 - A:3"), std::string::npos);
}

// The operator's stop, pressed while the third chain is measured (seen in
// the trace of its first line).
void StopInThirdChain(int, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (std::strstr(text, "Цепь №3: ")) StopRequested = 1;
}

TEST_F(ContinuityTest, AStopDuringTheThirdOfTenChainsLeavesEightUnchecked) {
    std::string net = "CONNECTOR A 0 40\n";
    for (int i = 0; i < 10; ++i)
        for (int k = 1; k < 3; ++k)
            net += "WIRE A:" + std::to_string(3 * i + k) + " A:" + std::to_string(3 * i + k + 1) + "\n";
    netlistPath_ = WriteTempFile("ten.net", net);
    OpenHarness(netlistPath_, "P1C1 = A:1-40\n", 40);
    for (int i = 0; i < 10; ++i)
        AddChain(i + 1, {"A:" + std::to_string(3 * i + 1), "A:" + std::to_string(3 * i + 2),
                         "A:" + std::to_string(3 * i + 3)});
    Program("1");
    LogFlags |= 4;  // the in-norm lines are traced and kept
    SpyTrace = StopInThirdChain;
    std::string protocol = RunWithProtocol();
    EXPECT_NE(protocol.find("\n Проверка прервана, осталось непроверенных цепей: 8 !\n"), std::string::npos)
        << U(protocol);
}

}  // namespace
