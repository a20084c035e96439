// The insulation setup and test steps against the stand-in: their texts and
// files, the run on the sample harness (its leak to the chassis and a low
// insulation between two chains found, the fault-free twin passed), the
// ways out of a run with the voltage on, a generated corpus of leaks, and
// the two editors drawn.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Meas6483.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "stepSetupRIZ.h"
#include "stepTestRIZ.h"
#include "steps_measure/StepsMeasure.h"

namespace {

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

int32_t SimFault(uint32_t session, const char* statement) {
    using FaultFn = int32_t (*)(uint32_t, const char*);
    auto fault = reinterpret_cast<FaultFn>(
        GetProcAddress(static_cast<HMODULE>(LoadMainDriver(nullptr)), "vq6483sim_fault"));
    return fault ? fault(session, statement) : -1;
}

std::string ReadText(const std::string& path) {
    std::string text;
    EXPECT_EQ(SysReadWholeFile(path.c_str(), &text, 1), 0) << path;
    return text;
}

class InsulationTest : public MeasStepsTest {
protected:
    void TearDown() override {
        unsetenv("VQ6483_LINK_LOSS");
        unsetenv("VQ6483_LINK_REPAIR");
        MeasStepsTest::TearDown();
    }
    StepTypeMethods* Type(const char* key) { return FindStepType(key); }
    std::string Describe(StepRecord* s) {
        static char text[8192];
        char* end = Type(s->typeKey)->describe(s, text);
        return std::string(text, end);
    }
    StepRecord* Loaded(const char* key, const std::string& params) {
        StepRecord* s = Add(key);
        std::string xml = "<params " + params + "/>";
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        EXPECT_NE(doc, 0);
        Type(key)->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    std::string Saved(StepRecord* s) {
        XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
        Type(s->typeKey)->save(s, xmldoc_Root(doc));
        std::string out;
        for (XmlAttrHandle a = xmlelem_FirstAttr(xmldoc_Root(doc)); a; a = xmlattr_Next(a))
            out += std::string(xmlattr_Name(a)) + "=" + xmlattr_Val(a) + " ";
        xmldoc_Close(doc);
        return out;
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
    static void Keep(const char* name, const std::string& text) {
        MakeDir(QRX_PNG_DIR);
        SysWriteWholeFile((std::string(QRX_PNG_DIR) + "/" + name).c_str(), text.data(), text.size(), 0);
    }
};

const char kSetup500[] = "U=\"500\" GND=\"0\" uselowvolt=\"0\" URize=\"0\" UFallAdd=\"0\" aper=\"0.02\" measdelay=\"-1\" "
                         "dontAboveMom=\"0\"";

TEST_F(InsulationTest, SampleHarnessFindsItsLeakToTheShieldAndTheLowInsulationBetweenTwoChains) {
    const std::string net = ReadText(QRX_SAMPLES_DIR "/harness.net") + "LEAK X1:2 X1:3 30M\n";
    OpenHarness(WriteTempFile("riz.net", net), kSampleChannels, 40);
    SampleChains();
    Program(kSetup500, "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\" log_min=\"1\"");
    const std::string report = Section(RunWithProtocol());
    Keep("riz.report.txt", report);
    // 20 MOhm from X2:9 to the chassis, where the shield X3:12 lies at
    // 0.02 Ohm: 20 MOhm between the two chains. The 30 MOhm leak between
    // chains 2 and 3 is read after the settling fit, within 1 %.
    EXPECT_NE(report.find("НЕНОРМА: Низкое сопротивление изоляции между цепями №15 (X2:9) и №14 (X3:12) (R=20 МОм)\n"),
              std::string::npos) << U(report);
    const std::string pair = "между цепями №2 (X1:2, X2:2) и №3 (X1:3, X2:3) (R=";
    const size_t at = report.find(pair);
    ASSERT_NE(at, std::string::npos) << U(report);
    const double mohm = std::atof(report.c_str() + at + pair.size());
    EXPECT_NEAR(mohm, 30.0, 0.3);
    EXPECT_NE(report.find("Цепей с сопротивлением изоляции ниже нормы: 4."), std::string::npos);
    EXPECT_NE(report.find("    минимальное сопротивление изоляции между цепями: 20 МОм\n"), std::string::npos);
    EXPECT_GT(allNotNorm.load(), 0);
    EXPECT_EQ(FaultyPointCount, 4);
    ExpectVoltageOff();
}

TEST_F(InsulationTest, TheFaultFreeTwinPasses) {
    OpenHarness(QRX_SAMPLES_DIR "/harness_good.net", kSampleChannels, 40);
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
