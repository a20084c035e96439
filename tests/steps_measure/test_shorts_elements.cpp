// The shorts test on a harness whose described elements join chains: a
// resistor R2 (4.7 kOhm) between chains 3 and 6, a diode D1 between 7 and 8,
// a capacitor C1 between 9 and 10. The group searches measure each of
// those pairs as one point; a short between its chains is found across the
// element when the reading lies below what the element's norm admits by
// more than the short norm leaves room for, and named as a pair of chains;
// a short from a chain of such a point to another chain names every chain
// of the point. Run through the run loop, as the operator starts it, with
// the screening and matrix search on and off.
#include <string>
#include <utility>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"

namespace {

class ShortsAcrossElementsTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        clockSleep_ = "0";
        UseStandInClock();
    }
    // The harness with the statements of one case added to its netlist.
    void Open(const std::string& faults) {
        std::string net = "CONNECTOR A 0 12\nCONNECTOR B 12 12\n";
        for (int i = 1; i <= 12; ++i) net += "WIRE A:" + std::to_string(i) + " B:" + std::to_string(i) + " 0.05\n";
        net += "RES A:3 A:6 4.7k\nDIODE A:7 A:8 0.65\nCAP A:9 A:10 100n\n" + faults;
        netlistPath_ = WriteTempFile("elements.net", net);
        OpenHarness(netlistPath_, "P1C1 = A:1-12\nP1C2 = B:1-12\n", 24);
        d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
        HwType = 4;
    }
    StepRecord* Text(const char* key, const std::string& text) {
        StepRecord* s = Add(key);
        const int p = Type(key)->show(s);
        EXPECT_GT(p, 0);
        ResetTextBox(p, 2, text.c_str());  // TEXTBOX is the first control of the description panels
        Type(key)->readPanel(s);
        return s;
    }
    // The program: connections, chain list with the elements, continuity,
    // shorts.
    void Program(const std::string& shortsParams) {
        Text("translinstrcon", "A:1-12 = A:1-12;\nB:1-12 = B:1-12;\n");
        std::string chains;
        for (int i = 1; i <= 12; ++i) chains += "№" + std::to_string(i) + " = A:" + std::to_string(i) + ", B:" + std::to_string(i) + ";\n";
        chains += "R2 (4.7 кОм +-5%) = A:3, A:6;\nD1 (от 0.5 до 0.8) = A:7, A:8;\nC1 (100 нФ +-20%) = A:9, A:10;\n";
        Text("translcha", chains);
        Add("setupr");
        Loaded("testr", "RN=\"1\" onerror=\"0\"");
        Loaded("testkz", "RN=\"1e5\" onerror=\"0\" " + shortsParams);
    }
    static std::string ShortsSection(const std::string& protocol) {
        const size_t at = protocol.find("Проверка замыканий");
        return at == std::string::npos ? "" : protocol.substr(at);
    }
};

const char* const kFastModes[] = {"dofast=\"1\" mxcheck=\"1\"", "dofast=\"0\" mxcheck=\"0\""};

// Each element with a short across it at 0 Ohm, at a tenth and at half of
// 4.7 kOhm: one fault, the pair of chains named, the run not in norm; the
// twin passes. A leak above the norm across the capacitor is no short.
// Across R2 (at least 4465 Ohm by its norm, short norm 100 kOhm) a reading
// is a short below 4465 * 1e5 / (4465 + 1e5) = 4274 Ohm: 39 kOhm beside it
// reads 4194 Ohm, a short; 56 kOhm reads 4336 Ohm, which R2 at the low end
// of its norm could give with more than 100 kOhm beside it.
TEST_F(ShortsAcrossElementsTest, AShortAcrossAnElementIsFoundAndItsChainsNamed) {
    struct Case {
        int a, b;
        std::string statement;
    };
    std::vector<Case> cases;
    for (const auto& [a, b] : {std::pair{3, 6}, {7, 8}, {9, 10}})
        for (const char* form : {"SHORT B:%d B:%d\n", "RES B:%d B:%d 470\n", "RES B:%d B:%d 2350\n"}) {
            char statement[64];
            std::snprintf(statement, sizeof statement, form, a, b);
            cases.push_back({a, b, statement});
        }
    cases.push_back({3, 6, "RES B:3 B:6 39k\n"});
    auto pins = [](int c) { return "(A:" + std::to_string(c) + ", B:" + std::to_string(c) + ")"; };
    for (const char* fast : kFastModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fast) + " " + c.statement);
            const std::string line = "НЕНОРМА: Цепь №" + std::to_string(c.a) + " " + pins(c.a) + " замкнута с цепью №" +
                                     std::to_string(c.b) + " " + pins(c.b) + " (R=";
            Open(c.statement);
            Program(fast);
            const std::string shortsPart = ShortsSection(RunWithProtocol());
            EXPECT_NE(shortsPart.find(line), std::string::npos) << U(shortsPart);
            EXPECT_EQ(shortsPart.find("НЕНОРМА"), shortsPart.rfind("НЕНОРМА")) << U(shortsPart);
            EXPECT_NE(shortsPart.find("найдено\n  ненорм - 1."), std::string::npos) << U(shortsPart);
            EXPECT_EQ(shortsPart.find("Все проверки в норме."), std::string::npos) << U(shortsPart);
            TearDown();
            SetUp();
        }
    for (const char* fast : kFastModes)
        for (const char* twin : {"", "RES B:9 B:10 200k\n", "RES B:3 B:6 56k\n"}) {
            SCOPED_TRACE(std::string(fast) + " twin " + twin);
            Open(twin);
            Program(fast);
            const std::string shortsPart = ShortsSection(RunWithProtocol());
            EXPECT_EQ(shortsPart.find("НЕНОРМА"), std::string::npos) << U(shortsPart);
            EXPECT_NE(shortsPart.find("не найдено."), std::string::npos) << U(shortsPart);
            EXPECT_NE(shortsPart.find("Все проверки в норме."), std::string::npos) << U(shortsPart);
            TearDown();
            SetUp();
        }
}

// Against a reference chain only the shorts across elements to it count.
TEST_F(ShortsAcrossElementsTest, AgainstTheReferenceOnlyItsOwnShortAcrossAnElement) {
    for (const char* net : {"SHORT B:3 B:6\n", "SHORT B:7 B:8\n"}) {
        SCOPED_TRACE(net);
        Open(net);
        Program("alg=\"1\" basecha=\"№6\"");
        const std::string shortsPart = ShortsSection(RunWithProtocol());
        const bool own = std::string(net).find("B:6") != std::string::npos;
        EXPECT_EQ(shortsPart.find("НЕНОРМА: Цепь №3 (A:3, B:3) замкнута с цепью №6 (A:6, B:6) (R=") != std::string::npos, own)
            << U(shortsPart);
        EXPECT_EQ(shortsPart.find("Все проверки в норме.") == std::string::npos, own) << U(shortsPart);
        EXPECT_EQ(shortsPart.find("№8"), std::string::npos) << U(shortsPart);
        TearDown();
        SetUp();
    }
}

// A short from chain 6 to chain 11: the point of R2 is named with both its
// chains, so the shorted chain 6 is among them.
TEST_F(ShortsAcrossElementsTest, AShortToAChainOfAnElementGroupNamesEveryChainOfTheGroup) {
    for (const char* fast : kFastModes) {
        SCOPED_TRACE(fast);
        Open("SHORT B:6 B:11\n");
        Program(fast);
        const std::string shortsPart = ShortsSection(RunWithProtocol());
        EXPECT_NE(shortsPart.find("НЕНОРМА: Замыкание (R="), std::string::npos) << U(shortsPart);
        EXPECT_NE(shortsPart.find(" - цепь №11 (A:11,B:11)\n"), std::string::npos) << U(shortsPart);
        EXPECT_NE(shortsPart.find(" - цепь №3 (A:3,B:3), цепь №6 (A:6,B:6), элемент R2 (A:3,A:6)\n"),
                  std::string::npos)
            << U(shortsPart);
        EXPECT_NE(shortsPart.find("найдено\n  ненорм - 1."), std::string::npos) << U(shortsPart);
        TearDown();
        SetUp();
    }
}

}  // namespace

namespace {

// The readings across the elements are the last of the test: an error of
// the meter there ends the step as an execution error, never in norm.
TEST_F(ShortsAcrossElementsTest, AMeterErrorAcrossTheElementsIsAnExecutionError) {
    Open("");
    std::string chains;
    for (int i = 1; i <= 12; ++i) chains += "№" + std::to_string(i) + " = A:" + std::to_string(i) + ", B:" + std::to_string(i) + ";\n";
    chains += "R2 (4.7 кОм +-5%) = A:3, A:6;\n";
    int32_t pos = 0;
    char err[512] = "";
    ASSERT_GE(TranslateCha(0, chains.c_str(), &pos, err), 1) << U(err);
    StepRecord* s = Loaded("testkz", "RN=\"1e5\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\"");
    // The group search reads in the fixed way; across the elements the
    // automatic range is used: only those readings fail.
    ASSERT_EQ(StationSet("FAIL vq6483_measure_autorange:0:0xBFFC0806"), 0);
    int32_t result = 0;
    const std::string report = ProtocolOf([&] {
        StopRequested = 0;
        WithoutHardware = 0;
        result = Type("testkz")->run(s);
        WithoutHardware = 1;
    });
    StationSet("CLEAR");
    EXPECT_LT(result, 0) << U(report);
    EXPECT_EQ(report.find("не найдено"), std::string::npos) << U(report);
    EXPECT_EQ(report.find("замкнута"), std::string::npos) << U(report);
}

}  // namespace
