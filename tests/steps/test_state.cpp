// The state word and its lamps on an indicator instrument, and the result
// panel after a passing and a failing run (written as PNG files).
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <dlfcn.h>

#include <cstring>

#include "hardware/common.h"
#include "script/Script.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "steps_test_util.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

// An indicator of four lamps on the command line of a GURON24 module (its
// stand-in), beside the main unit.
class StateTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
        cfgPath_ = Cp1251Path(TestScratchTestDir(), "/qrx-state.cfg");
        const std::string text =
            "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 400\n"
            "[INSTR2]\nTYPENAME = GURON24\nMODEL = GURON24\nDriver = vqguron24_32.dll\nPrefix = vqguron24\n"
            "P1 = LAMPS STATIC LAMPS\nP1ID = lamps\nP1NCHANS = 4\nP1C1 = LRUN,LHV,LPASS,LFAIL\n";
        ASSERT_EQ(SysWriteWholeFile(cfgPath_.c_str(), text.data(), text.size(), 0), 0);
        ASSERT_EQ(LoadInstrumentsCfg(cfgPath_.c_str()), 0);
        lamps_ = FindInstrByName("LAMPS");
        ASSERT_TRUE(lamps_ && lamps_->init);
        ASSERT_EQ(reinterpret_cast<DrvInitFn>(lamps_->init)(lamps_->resource, 1, 1, &lamps_->session), 0);
        StateInstr = lamps_;
        StateLine = 1;
        StateRun = 1, StateHv = 2, StatePass = 3, StateFail = 4;
        SystemStateWord = 0;
    }
    void OpenStationWithLamps() {
        using InitEx = int32_t (*)(const char*, const char*, int32_t*, int32_t*, int32_t*, uint32_t*);
        auto init = reinterpret_cast<InitEx>(instr6483->initEx);
        ASSERT_NE(init, nullptr);
        int32_t points = 0, meters = 0, modules = 0;
        ASSERT_EQ(init("vxi6483.ini", nullptr, &points, &meters, &modules, &instr6483->session), 0);
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
    }
    void TearDown() override {
        CheckOnly = 1;
        StateInstr = nullptr;
        if (lamps_ && lamps_->session && lamps_->close) lamps_->close(lamps_->session);
        if (lamps_) lamps_->session = 0;
        SystemStateWord = 0;
        if (ResultPanel > 0) HidePanel(ResultPanel);
        ResultPanelShows = 0;
        StepsTest::TearDown();
    }
    // The lamp's channel on the module, as the stand-in has it.
    uint32_t Lamp(int i) const {
        using LineFn = int32_t (*)(const char*, int32_t);
        static void* core = dlopen(Utf8Path(QRX_BIN_DIR, "/vqsimcore.so").c_str(), RTLD_NOW);
        auto f = core ? reinterpret_cast<LineFn>(dlsym(core, "vqsim_line")) : nullptr;
        return f ? static_cast<uint32_t>(f("LAMPS", i + 1)) : 99u;
    }
    InstrRecord* lamps_ = nullptr;
};

TEST_F(StateTest, TheWordDrivesTheLampOfTheBitGivenOnce) {
    WithoutHardware = 0;
    DisplayState(0x08, 1);
    EXPECT_EQ(SystemStateWord, 0x08u);
    EXPECT_EQ(Lamp(2), 1u);
    vqguron24_manual_cmd(lamps_->session, 3, 0);  // so that a second drive would show
    DisplayState(0x08, 1);
    EXPECT_EQ(Lamp(2), 0u);
    DisplayState(0x01, 1);
    EXPECT_EQ(SystemStateWord, 0x09u);
    EXPECT_EQ(Lamp(0), 1u);
    DisplayState(0x01, 0);
    EXPECT_EQ(Lamp(0), 0u);
    EXPECT_EQ(SystemStateWord, 0x08u);
}

TEST_F(StateTest, WithoutHardwareOnlyTheClearingActs) {
    CheckOnly = 0;  // in a run: between runs, the no-hardware model is only checked
    WithoutHardware = 0;
    DisplayState(0x10, 1);
    DisplayState(0x02, 1);
    WithoutHardware = 1;
    DisplayState(0x01, 1);
    EXPECT_EQ(SystemStateWord, 0x12u);
    EXPECT_EQ(Lamp(0), 0u);
    DisplayState(0, 0);
    EXPECT_EQ(SystemStateWord, 0u);
    // Nothing reaches the module without hardware; the lamps' lines are off in the system's own state.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lamps_->chans[i].lineMask, 0u) << i;
    ShowFailResult();  // no verdict without hardware
    EXPECT_EQ(SystemStateWord, 0u);
    EXPECT_EQ(ResultPanelShows, 0);
}

TEST_F(StateTest, NoLampsNoWord) {
    StateInstr = nullptr;
    WithoutHardware = 0;
    DisplayState(0x08, 1);
    EXPECT_EQ(SystemStateWord, 0u);
}

TEST_F(StateTest, PassingAndFailingRunsShowTheirVerdicts) {
    OpenStationWithLamps();
    ShowResultPanel = 1;
    Rec("ok");
    Run();
    ASSERT_GT(ResultPanel, 0);
    EXPECT_EQ(ResultPanelShows, 1);
    int visible = 0;
    GetPanelAttribute(ResultPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    GetCtrlAttribute(ResultPanel, PFP_PASS, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    GetCtrlAttribute(ResultPanel, PFP_FAIL, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(SystemStateWord, 0x08u);  // the run lamp went off, the pass lamp is on
    EXPECT_EQ(Lamp(2), 1u);
    EXPECT_EQ(Lamp(0), 0u);
    SaveVerdictUir(ResultPanel, SystemStateWord, Cp1251Path(QRX_PNG_DIR, "/verdict_pass.uir").c_str());
    // A click on the panel takes it down.
    pfp_Callback(ResultPanel, EVENT_LEFT_CLICK, nullptr, 0, 0);
    GetPanelAttribute(ResultPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(SystemStateWord, 0u);

    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    RecAction = [](const std::string&) { return 2; };
    Rec("bad");
    SetCtrlVal(MainPanel, MP_SIMULATE, 0);
    Run();
    EXPECT_EQ(ResultPanelShows, 2);
    GetCtrlAttribute(ResultPanel, PFP_PASS, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    GetCtrlAttribute(ResultPanel, PFP_FAIL, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(SystemStateWord, 0x10u);
    EXPECT_EQ(Lamp(3), 1u);
    EXPECT_EQ(Lamp(2), 0u);
    SaveVerdictUir(ResultPanel, SystemStateWord, Cp1251Path(QRX_PNG_DIR, "/verdict_fail.uir").c_str());
    pfp_Close(ResultPanel, PFP_OK, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(ResultPanelShows, 0);
}

// A pass left up unacknowledged: the next run that ends in an execution
// error or a stop shows no verdict of its own, so it must not show the
// earlier one either.
TEST_F(StateTest, ARunNeverShowsAnEarlierRunsVerdict) {
    OpenStationWithLamps();
    ShowResultPanel = 1;
    struct Case {
        const char* name;
        int (*action)();
    } cases[] = {
        {"execution error",
         [] {
             ExecErrorText.Set("сбой");
             return 0;
         }},
        {"negative result", [] { return -1; }},
        {"stop",
         [] {
             StopRequested = 1;
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeTestProgramSteps();
        ASSERT_EQ(NewTestProgram(), 0);
        RecAction = nullptr;
        Rec("ok");
        Run();
        ASSERT_EQ(ResultPanelShows, 1);
        ASSERT_EQ(SystemStateWord, 0x08u);

        FreeTestProgramSteps();
        ASSERT_EQ(NewTestProgram(), 0);
        RecAction = [&c](const std::string&) { return c.action(); };
        Rec("bad");
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
        Run();
        EXPECT_EQ(ResultPanelShows, 0);
        int visible = 1;
        GetPanelAttribute(ResultPanel, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 0);
        GetCtrlAttribute(ResultPanel, PFP_PASS, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 0);
        EXPECT_EQ(SystemStateWord, 0u);
        EXPECT_EQ(Lamp(2), 0u);  // the pass lamp is off
        ExecErrorText.Clear();
        StopRequested = 0;
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
    }
}

TEST_F(StateTest, AStoppedRunShowsNoVerdict) {
    OpenStationWithLamps();
    RecAction = [](const std::string&) {
        StopRequested = 1;
        return 0;
    };
    Rec("stop");
    Run();
    EXPECT_EQ(ResultPanelShows, 0);
    EXPECT_EQ(SystemStateWord, 0u);
}

}  // namespace
