// The preparation of the switching system and the reset of all
// instruments, against the stand-in: what they switch, measure and report.
#include <cstdarg>
#include <cstring>

#include "bind_test_util.h"
#include "platform/sys/systime.h"
#include "platform/visa/visa.h"
#include "scpi_peer.h"
#include "hardware/vq6483vxi_32.h"

namespace {

std::vector<std::string> g_traces;
void Trace(int level, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_traces.push_back(std::to_string(level) + ":" + text);
}

bool Traced(const std::string& line) {
    return std::find(g_traces.begin(), g_traces.end(), line) != g_traces.end();
}

std::string Pending() {
    char text[EXEC_ERROR_TEXT_SIZE] = "";
    ExecErrorText.Get(text, sizeof text);
    return text;
}

class PrepTest : public MainUnitTest {
protected:
    void SetUp() override {
        MainUnitTest::SetUp();
        g_traces.clear();
        SpyTrace = Trace;
    }
    // The last lines of the start-up log.
    static std::vector<std::string> LogTail(size_t n) {
        auto log = StartLog();
        if (log.size() > n) log.erase(log.begin(), log.end() - static_cast<long>(n));
        return log;
    }
};

TEST_F(PrepTest, PreparationMeasuresTheMeasuringPathAndPassesTheSelfTest) {
    LoadMain();
    uint32_t vi = OpenUnit();
    ASSERT_NE(vi, 0u);
    const MeasSettingsImage& m = d6483->meas;
    ClearStartLog();
    Counters(vi, 1);
    SetupSwitchSystem();

    EXPECT_EQ(WithoutHardware, 0);
    // The source limits reach the driver.
    const std::pair<int, double> limits[] = {{60, m.blocks[MEAS_KIND_R].r.maxU},
                                             {61, m.blocks[MEAS_KIND_R].r.maxI},
                                             {62, m.blocks[MEAS_KIND_RIZ].riz.maxU},
                                             {63, m.blocks[MEAS_KIND_PRIZ].priz.maxUdc},
                                             {64, m.blocks[MEAS_KIND_PRIZ].priz.maxUac}};
    for (const auto& [attr, value] : limits) {
        double got = -1.0;
        EXPECT_EQ(vq6483_attr64_q(vi, 0, attr, &got), 0) << attr;
        EXPECT_EQ(got, value) << attr;
    }
    // The module table of the two switch modules of the sample unit.
    ASSERT_NE(d6483->ModuleTable, nullptr);
    int32_t modules = 0;
    std::memcpy(&modules, static_cast<const uint8_t*>(d6483->ModuleTable) + 4, sizeof modules);
    EXPECT_EQ(modules, 2);

    // The measuring path of the stand-in holds 30 pF.
    EXPECT_NEAR(d6483->ParasiticCap, 30e-12, 1e-15);
    EXPECT_TRUE(Traced(std::string("32:Measure parasitC=") + FormatFarads(d6483->ParasiticCap) + "\n"))
        << (g_traces.empty() ? "" : g_traces.back());
    EXPECT_EQ(m.blocks[MEAS_KIND_C].range, 0.0);
    EXPECT_EQ(m.blocks[MEAS_KIND_C].aperture, 0.8);
    EXPECT_EQ(d6483->parasiticCap2, 0.0);
    EXPECT_EQ(StagedSwitchTime, 0.0);  // everything applied
    EXPECT_EQ(Counters(vi)[SIM_MEASUREMENTS], 1u);  // the first range held the reading

    EXPECT_STREQ(StartStatusText, "ТЕСТ-6483-XXX: самоконтроль...");
    auto tail = LogTail(2);
    EXPECT_EQ(tail, (std::vector<std::string>{"", "Cамоконтроль ТЕСТ-6483-XXX пройден."})) << Utf8(tail);
    EXPECT_TRUE(popups_.Shown().empty());
}

TEST_F(PrepTest, ConfiguredParasiticCapacitanceSkipsTheMeasurement) {
    LoadMain("vq6483vxi_32.dll", "PARAZIT_C = 2e-12\n");
    uint32_t vi = OpenUnit();
    SkipSelfTest = 1;
    ClearStartLog();
    Counters(vi, 1);
    SetupSwitchSystem();
    EXPECT_EQ(d6483->ParasiticCap, 2e-12);
    EXPECT_EQ(Counters(vi)[SIM_MEASUREMENTS], 0u);
    // Neither the measurement nor the self-test said anything.
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
    EXPECT_TRUE(g_traces.empty());
}

TEST_F(PrepTest, FailedSelfTestIsLoggedAndShown) {
    setenv("VQ6483_DEAD_RELAYS", "7", 1);
    LoadMain("vq6483vxi_32.dll", "PARAZIT_C = 2e-12\n");
    uint32_t vi = OpenUnit();
    int16_t result = 0;
    char message[256] = "";
    vq6483_self_test(vi, &result, message);
    ASSERT_NE(result, 0);
    ClearStartLog();
    SetupSwitchSystem();
    auto tail = LogTail(3);
    EXPECT_EQ(tail, (std::vector<std::string>{"", "Ошибка самоконтроля ТЕСТ-6483-XXX:", message})) << Utf8(tail);
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_EQ(popups_.Shown()[0].title, "ОШИБКА !");
    EXPECT_NE(popups_.Shown()[0].text.find(std::string("Ошибка самоконтроля ТЕСТ-6483-XXX:\n") + message +
                                          "\n\nПри продолжении работы проверки могут быть недостоверными!"),
              std::string::npos);
}

TEST_F(PrepTest, SelfTestThatCouldNotRunHasNotPassed) {
    // The call fails without running: no result, no message.
    setenv("VQ6483_FAIL", "vq6483_self_test:0:0xBFFC080D", 1);
    LoadMain("vq6483vxi_32.dll", "PARAZIT_C = 2e-12\n");
    uint32_t vi = OpenUnit();
    char text[256] = "";
    vq6483_error_message(vi, static_cast<int32_t>(0xBFFC080D), text);
    ClearStartLog();
    SetupSwitchSystem();
    auto tail = LogTail(2);
    EXPECT_EQ(tail, (std::vector<std::string>{"Ошибка самоконтроля ТЕСТ-6483-XXX:", text})) << Utf8(tail);
    EXPECT_EQ(popups_.Shown().size(), 1u);
}

// Every call of the preparation counts: a failed switching call, a limit
// the unit did not take, a capacitance reading that failed on every range,
// a self-test that did not pass leave the unit unprepared, named in the
// start-up log and in a popup; with the relays in an unknown state the
// parasitic capacitance is not measured at all. A reading that fails on the
// first range and holds on the next one, and a limit the unit has no
// attribute for, are no failure.
TEST_F(PrepTest, AFailedCallOfThePreparationLeavesTheUnitUnprepared) {
    struct Case {
        const char* fail;      // VQ6483_FAIL
        const char* prepared;  // the start of MainUnitPrepError, "" when prepared
        int readings;          // capacitance readings made
    } const cases[] = {
        {"vq6483_conn_off_all:1:0xBFFF0015", "Ошибка подготовки ТЕСТ-6483-XXX:\nvq6483_conn_off_all: ", 0},
        {"vq6483_do_connect:1:0xBFFF0015", "Ошибка подготовки ТЕСТ-6483-XXX:\nvq6483_do_connect: ", 0},
        {"vq6483_do_connect:2:0xBFFF0015", "Ошибка подготовки ТЕСТ-6483-XXX:\nvq6483_do_connect: ", 1},
        {"vq6483_do_connect:3:0xBFFF0015", "Ошибка подготовки ТЕСТ-6483-XXX:\nvq6483_do_connect: ", 1},
        {"vq6483_conn_off_all:0:0xBFFF0015", "Ошибка подготовки ТЕСТ-6483-XXX:\nvq6483_conn_off_all: ", 0},
        {"vq6483_measure:0:0xBFFF0015", "Ошибка подготовки ТЕСТ-6483-XXX:\nизмерение паразитной емкости: ", 0},
        {"vq6483_conn_p:1:0xBFFF0015", "Ошибка подготовки ТЕСТ-6483-XXX:\nvq6483_conn_p: ", 0},
        {"vq6483_attr64:3:0xBFFF0015", "Ошибка подготовки ТЕСТ-6483-XXX:\nvq6483_attr64: ", 1},
        {"vq6483_self_test:1:0xBFFC0801", "Ошибка самоконтроля ТЕСТ-6483-XXX:\n", 1},
        {"vq6483_measure:1:0xBFFF0015", "", 1},   // the next range holds the reading
        {"vq6483_attr64:2:0xBFFC0003", "", 1},    // a unit without that limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        setenv("VQ6483_FAIL", c.fail, 1);
        LoadMain();
        uint32_t vi = OpenUnit();
        ASSERT_NE(vi, 0u);
        ClearStartLog();
        Counters(vi, 1);
        const size_t shown = popups_.Shown().size();
        SetupSwitchSystem();
        const std::string error = MainUnitPrepError;
        EXPECT_EQ(error.rfind(c.prepared, 0), 0u) << Utf8({error});
        EXPECT_EQ(Counters(vi)[SIM_MEASUREMENTS], static_cast<uint64_t>(c.readings));
        if (c.prepared[0]) {
            EXPECT_GT(error.size(), std::strlen(c.prepared)) << "the driver's text follows";
            ASSERT_GT(popups_.Shown().size(), shown);
            EXPECT_NE(popups_.Shown()[shown].text.find(error.substr(error.find('\n') + 1)), std::string::npos)
                << Utf8({popups_.Shown()[shown].text});
            bool logged = false;
            for (const std::string& line : StartLog()) logged |= error.find(line) != std::string::npos && !line.empty();
            EXPECT_TRUE(logged) << Utf8(StartLog());
        } else {
            EXPECT_EQ(popups_.Shown().size(), shown);
            EXPECT_NEAR(d6483->ParasiticCap, 30e-12, 1e-15);
        }
        // Prepared again on a sound unit, it is ready.
        unsetenv("VQ6483_FAIL");
        CloseUnit();
        ResetBindingState();
        LoadMain();
        ASSERT_NE(OpenUnit(), 0u);
        SetupSwitchSystem();
        EXPECT_STREQ(MainUnitPrepError, "");
        CloseUnit();
        ResetBindingState();
    }
}

TEST_F(PrepTest, PreparationNeedsAnOpenUnit) {
    LoadMain();
    ClearStartLog();
    SetupSwitchSystem();
    EXPECT_EQ(WithoutHardware, 1);
    EXPECT_TRUE(StartLog().empty());
}

// A message-based slot on a loopback instrument.
struct SlotPeer {
    ScpiPeer peer;
    ViSession rm = 0, session = 0;
    SlotPeer() {
        EXPECT_EQ(viOpenDefaultRM(&rm), 0);
        EXPECT_EQ(viOpen(rm, peer.Resource().c_str(), VI_NULL, 2000, &session), 0);
    }
    ~SlotPeer() {
        if (session) viClose(session);
        if (rm) viClose(rm);
    }
    bool Got(const std::string& line, int ms) {
        double end = Timer() + ms / 1000.0;
        do {
            auto lines = peer.Received();
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
            Delay(0.01);
        } while (Timer() < end);
        return false;
    }
};

TEST_F(PrepTest, ResetBringsTheUnitAndTheSlotsToRest) {
    LoadMain();
    uint32_t vi = OpenUnit();
    WithoutHardware = 0;
    for (int c = 0; c < instr6483->chanCount; ++c) {
        instr6483->chans[c].lineState = 5;
        instr6483->chans[c].lineState2 = 6;
    }
    ASSERT_EQ(vq6483_set_meas_mode(vi, 5), 0);
    ASSERT_EQ(vq6483_conn_2p(vi, 1, 3, 4), 0);
    ASSERT_EQ(vq6483_do_connect(vi), 0);
    SlotPeer plain, serial;
    MBasedSlots[0] = {plain.session, 0, "A", '\n'};
    MBasedSlots[1] = {serial.session, 1, "B", '\n'};
    Counters(vi, 1);

    ResetAllInstruments();

    // The unit's reset entry opened the relays; the meter is off.
    int32_t count = -1, mode = -1;
    std::vector<uint32_t> routes(400);
    EXPECT_EQ(vq6483_route_q(vi, &count, routes.data()), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Counters(vi)[SIM_RELAY_OPENS], 2u);
    EXPECT_EQ(vq6483_get_meas_mode(vi, &mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(d6483->meas.current.mode, 0);
    for (int c = 0; c < instr6483->chanCount; ++c) {
        EXPECT_EQ(instr6483->chans[c].lineState, 0u);
        EXPECT_EQ(instr6483->chans[c].lineState2, 6u);  // no command lines on the main unit
    }
    EXPECT_TRUE(plain.Got("*RST", 2000));
    EXPECT_FALSE(serial.Got("*RST", 100));  // serial slots are not written
    // The wait message came and went; the link was good.
    ASSERT_GT(MsgpPanel, 0);
    int visible = 1;
    GetPanelAttribute(MsgpPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_FALSE(Traced("32:vq6483_check_instruments_link ERROR!\n"));
    EXPECT_EQ(d6483->meas.LinkRepairState, 0);
}

TEST_F(PrepTest, ResetHandsALostLinkToTheRepairFirst) {
    setenv("VQ6483_LINK_LOSS", "0xBFFC080D", 1);
    LoadMain();
    uint32_t vi = OpenUnit();
    WithoutHardware = 0;
    char text[256] = "";
    vq6483_error_message(vi, static_cast<int32_t>(0xBFFC080D), text);
    ResetAllInstruments();
    EXPECT_TRUE(Traced("32:vq6483_check_instruments_link ERROR!\n"));
    // The loss has become the repair state; the sink is clear of it.
    EXPECT_EQ(d6483->meas.LinkRepairState, 1);
    EXPECT_EQ(LastMeterStatus, 0);
    EXPECT_EQ(Pending(), "");

    // After a failed repair the link is not asked again.
    g_traces.clear();
    d6483->meas.LinkRepairState = 3;
    ResetAllInstruments();
    EXPECT_FALSE(Traced("32:vq6483_check_instruments_link ERROR!\n"));
    EXPECT_EQ(d6483->meas.LinkRepairState, 3);
}

TEST_F(PrepTest, ResetWithoutHardwareTouchesNoInstrument) {
    setenv("VQ6483_LINK_LOSS", "0xBFFC080D", 1);
    LoadMain();
    uint32_t vi = OpenUnit();
    for (int c = 0; c < instr6483->chanCount; ++c) instr6483->chans[c].lineState = 5;
    SlotPeer plain;
    MBasedSlots[3] = {plain.session, 0, "A", 0};
    WithoutHardware = 1;
    Counters(vi, 1);
    ResetAllInstruments();
    EXPECT_EQ(Counters(vi)[SIM_CALLS], 0u);  // no link check, no reset entry, no mode
    EXPECT_EQ(d6483->meas.LinkRepairState, 0);
    for (int c = 0; c < instr6483->chanCount; ++c) EXPECT_EQ(instr6483->chans[c].lineState, 0u);
    // A slot without a termination character gets the four bytes alone;
    // the next line shows where they ended.
    const char more[] = "X\n";
    ViUInt32 n = 0;
    viWrite(plain.session, reinterpret_cast<ViConstBuf>(more), 2, &n);
    EXPECT_TRUE(plain.Got("*RSTX", 2000));
}

}  // namespace
