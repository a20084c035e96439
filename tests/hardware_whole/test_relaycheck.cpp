// The relay check on the stand-ins: a harness relay whose coil hangs on an
// ASPEL module's channel and whose contact the main unit measures, with its
// operate and release times from the netlist.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "bind_test_util.h"
#include "hardware/vqaspel.h"
#include "platform/sys/cp1251.h"
#include "measure/Measure.h"
#include "script/Script.h"
#include "steps/StepCommon.h"

namespace {

std::string g_log;
void CatchLog(int, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_log += text;
}

class RelayCheckTest : public MainUnitTest {
protected:
    void SetUp() override {
        MainUnitTest::SetUp();
        setenv("VQ6483_TIME_SCALE", "1", 1);  // the check times the relay on the clock
        g_log.clear();
        CheckOnly = 0;  // as in a run
    }
    void TearDown() override {
        WaitAllParallelTasks(5.0);
        CloseAllInstruments();
        CheckOnly = 1;
        QuietCmdLog = 0;
        unsetenv("VQ6483_NETLIST");
        SpyTrace = nullptr;
        MainUnitTest::TearDown();
    }
    // The harness: relay K1 (coil on the ASPEL's channel 1, line 1) with a
    // make contact X1:3-X1:4 and a break contact X1:5-X1:6; extra lines too.
    void Station(const std::string& relayLines) {
        net_ = std::make_unique<CfgFile>("CONNECTOR X1 0 10\n" + relayLines);
        setenv("VQ6483_NETLIST", SysDiskPath(net_->path()).c_str(), 1);
        cfg_ = std::make_unique<CfgFile>(
            "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nP1 = MAIN 1:1\nP1ID = m\n"
            "P1NCHANS = 10\nP1C1 = X1:1-10\n"
            "[INSTR2]\nTYPENAME = ASPEL\nMODEL = ASPEL\nDriver = vqaspel_32.dll\nPrefix = vqaspel\nP1 = CMD1 STATIC ASP1\nP1ID = asp\nP1NCHANS = 2\n"
            "P1NLINES = 1\nP1LINES = 1\nP1C1 = K1,K2\n");
        ASSERT_EQ(Load(cfg_->path()), 0);
        // Every channel wired to the UUT contact of its own name.
        for (int i = 0; i < InstrCount; ++i)
            for (int c = 0; InstrList[i] && c < InstrList[i]->chanCount; ++c) {
                ChannelRecord& ch = InstrList[i]->chans[c];
                if (!ch.cfgName[0] || ch.contactIndex < 0 || ch.contactIndex >= ContactCount) continue;
                ContactRecord& k = ContactTable[ch.contactIndex];
                std::snprintf(k.name, sizeof k.name, "%s", ch.cfgName);
                k.hash = HashName(k.name);
                std::snprintf(ch.uutName, sizeof ch.uutName, "%s", ch.cfgName);
                ch.uutHash = k.hash;
            }
        BuildContactIndex();
        ASSERT_GE(OpenAllInstruments(), 2);
        ASSERT_NE(Instr("CMD1"), nullptr);
        ASSERT_NE(Instr("CMD1")->session, 0u);
        WithoutHardware = 0;
        SpyTrace = CatchLog;
        LogFlags = 1;
    }
    int32_t Point(const char* name) {
        for (int c = 0; c < SwitchChanCount; ++c)
            if (std::string(SwitchChans[c].uutName) == name) return c;
        ADD_FAILURE() << name;
        return 0;
    }
    // Relay K1 on line 1 as the description language gives its body.
    RelayDescr Relay(const std::string& body) {
        RelayDescr r{};
        char token[128] = "", err[256] = "";
        const char* end = ParseRelayDirect(body.c_str(), token, &r, "K1", err);
        EXPECT_EQ(err[0], '\0') << U(err) << " in " << U(body);
        EXPECT_NE(end, nullptr);
        r.lines[0] = 1;
        return r;
    }
    static std::string U(const std::string& s) { return cp1251::ToUtf8(s); }
    std::unique_ptr<CfgFile> net_;
    uint16_t states_[32] = {};
};

TEST_F(RelayCheckTest, ARelayWithinItsNormsPasses) {
    Station("RELAY ASP1/1/1 X1:3 X1:4 no 30 5\nRELAY ASP1/1/1 X1:5 X1:6 nc 30 5\n");
    RelayDescr r = Relay("{ вкл = K1; НР = X1:3, X1:4; НЗ = X1:5, X1:6 }");
    EXPECT_EQ(TestRelay(nullptr, &r), 0) << U(g_log);
    EXPECT_NE(g_log.find("Проверка реле K1\n"), std::string::npos) << U(g_log);
    EXPECT_NE(g_log.find(" - X1:3,X1:4: R=" + std::string(FormatOhms(0.05)) + " ("), std::string::npos) << U(g_log);
    EXPECT_NE(g_log.find("  Реле K1 исправно.\n"), std::string::npos) << U(g_log);
    EXPECT_EQ(StopRequested.load(), 0);
    EXPECT_EQ(QuietCmdLog, 0);
    EXPECT_EQ(RelaySamplerState.load(), 3);  // the sampler has ended
    // Every line is off and every contact released afterwards.
    EXPECT_EQ(vqaspel_state(Instr("CMD1")->session, states_), 0);
    EXPECT_EQ(states_[0], 0);
}

// Each fault with its report line; the relay's verdict and fault count.
TEST_F(RelayCheckTest, FaultsAreReportedWithTheirLines) {
    const struct Case {
        const char* what;
        const char* netlist;
        const char* body;
        const char* line;
    } cases[] = {
        {"too slow", "RELAY ASP1/1/1 X1:3 X1:4 no 120 5\n", "{ вкл = K1; время включения = 50 мс +- 20%; НР = X1:3, X1:4 }",
         " - время включения не в норме - "},
        {"does not release", "RELAY ASP1/1/1 X1:3 X1:4 no 20 3000\n", "{ вкл = K1; НР = X1:3, X1:4 }",
         " - нормально разомкнутые контакты X1:3,X1:4\nне размыкаются после отключения: R="},
        {"contact stays open", "RELAY ASP1/2/1 X1:3 X1:4 no 20 5\n", "{ вкл = K1; НР = X1:3, X1:4 }",
         " - нормально разомкнутые контакты X1:3,X1:4 не замыкаются!\n"},
        {"break contact open at rest", "RELAY ASP1/1/1 X1:3 X1:4 no 20 5\n",
         "{ вкл = K1; НР = X1:3, X1:4; НЗ = X1:5, X1:6 }",
         " - нормально замкнутые контакты X1:5,X1:6 исходно разомкнуты!\n"},
        {"break contact does not open", "RELAY ASP1/1/1 X1:3 X1:4 no 20 5\nWIRE X1:5 X1:6\n",
         "{ вкл = K1; НР = X1:3, X1:4; НЗ = X1:5, X1:6 }",
         " - нормально замкнутые контакты X1:5,X1:6\nне размыкаются: R="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseAllInstruments();
        g_log.clear();
        StopRequested = 0;
        Station(c.netlist);
        RelayDescr r = Relay(c.body);
        EXPECT_EQ(TestRelay(nullptr, &r), 1) << U(g_log);
        EXPECT_NE(g_log.find(c.line), std::string::npos) << U(g_log);
        EXPECT_NE(g_log.find("  Реле K1 неисправно!\n"), std::string::npos) << U(g_log);
        EXPECT_EQ(StopRequested.load(), 0);
    }
}

// A reading that fails ends the check: -1 and the stop request raised.
TEST_F(RelayCheckTest, AMeterErrorEndsTheCheck) {
    setenv("VQ6483_FAIL", "vq6483_measure_result:4:-1074001919", 1);
    Station("RELAY ASP1/1/1 X1:3 X1:4 no 20 5\n");
    RelayDescr r = Relay("{ вкл = K1; НР = X1:3, X1:4 }");
    EXPECT_EQ(TestRelay(nullptr, &r), -1) << U(g_log);
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_EQ(g_log.find("  Реле K1 "), std::string::npos) << U(g_log);
    EXPECT_EQ(QuietCmdLog, 0);
    unsetenv("VQ6483_FAIL");
}

// A coil switched through the command line operates in its own time, also
// while the main unit is not measuring: read once afterwards, the contact
// is closed; released, it opens again.
TEST_F(RelayCheckTest, AHarnessRelayFollowsItsCommandLine) {
    Station("RELAY ASP1/1/1 X1:3 X1:4 no 30 5\n");
    ASSERT_EQ(SetupMeasMode(1), 0);
    ContactRecord* coil[1] = {FindContactByName("K1")};
    ASSERT_NE(coil[0], nullptr);
    ContactRecord* const* lists[1] = {coil};
    int32_t lines[1] = {1}, counts[1] = {1};
    double v = 0.0;
    ASSERT_EQ(AverageResistance(Point("X1:3"), Point("X1:4"), 50.0, &v), 0);
    EXPECT_GT(v, 1e5);
    ASSERT_EQ(StartCmdTaskByContacts(nullptr, "coil", CMD_KIND_ON, 0, 0, 1, 1, lines, counts, lists), 0);
    Delay(0.1);
    ASSERT_EQ(AverageResistance(Point("X1:3"), Point("X1:4"), 50.0, &v), 0);
    EXPECT_LT(v, 1.0);
    EXPECT_NE(g_log.find("K1"), std::string::npos) << U(g_log);  // the switching is reported
    ASSERT_EQ(StartCmdTaskByContacts(nullptr, "coil", CMD_KIND_OFF, 0, 0, 1, 1, lines, counts, lists), 0);
    Delay(0.1);
    ASSERT_EQ(AverageResistance(Point("X1:3"), Point("X1:4"), 50.0, &v), 0);
    EXPECT_GT(v, 1e5);
}

}  // namespace
