// The state word and its lamps on an indicator instrument, and the result
// panel after a passing and a failing run (written as PNG files).
#include <cstring>

#include "platform/sys/systime.h"
#include "steps_test_util.h"

namespace {

// An indicator instrument of four lamps, entered as the only instrument.
class StateTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        std::memset(&lamp_, 0, sizeof lamp_);
        std::memset(chans_, 0, sizeof chans_);
        const char* names[4] = {"LRUN", "LHV", "LPASS", "LFAIL"};
        for (int i = 0; i < 4; ++i) std::snprintf(chans_[i].uutName, 32, "%s", names[i]);
        lamp_.chans = chans_;
        lamp_.chanCount = 4;
        lamp_.flags = INSTR_CMD;
        list_[0] = &lamp_;
        savedList_ = InstrList;
        savedCount_ = InstrCount;
        InstrList = list_;
        InstrCount = 1;
        StateInstr = &lamp_;
        StateRun = 1, StateHv = 2, StatePass = 3, StateFail = 4;
        SystemStateWord = 0;
    }
    // The lamps are no instruments of the configuration: the loader frees
    // its own list, so the lamps leave it while it loads and join it after.
    void OpenStationWithLamps() {
        InstrList = savedList_;
        InstrCount = savedCount_;
        OpenStation();
        UseLampsWithConfig();
    }
    // After a configuration was loaded: the lamps join its instruments.
    void UseLampsWithConfig() {
        configList_ = InstrList;
        configCount_ = InstrCount;
        combined_.assign(InstrList, InstrList + InstrCount);
        combined_.push_back(&lamp_);
        InstrList = combined_.data();
        InstrCount = static_cast<int32_t>(combined_.size());
        StateInstr = &lamp_;
        StateRun = 1, StateHv = 2, StatePass = 3, StateFail = 4;
    }
    void TearDown() override {
        StateInstr = nullptr;
        InstrList = configList_ ? configList_ : savedList_;
        InstrCount = configList_ ? configCount_ : savedCount_;
        SystemStateWord = 0;
        if (ResultPanel > 0) HidePanel(ResultPanel);
        ResultPanelShows = 0;
        StepsTest::TearDown();
    }
    uint32_t Lamp(int i) const { return chans_[i].lineState; }
    InstrRecord lamp_;
    ChannelRecord chans_[4];
    InstrRecord* list_[1];
    InstrRecord** savedList_ = nullptr;
    InstrRecord** configList_ = nullptr;
    int32_t configCount_ = 0;
    std::vector<InstrRecord*> combined_;
    int32_t savedCount_ = 0;
};

TEST_F(StateTest, TheWordDrivesTheLampOfTheBitGivenOnce) {
    WithoutHardware = 0;
    DisplayState(0x08, 1);
    EXPECT_EQ(SystemStateWord, 0x08u);
    EXPECT_EQ(Lamp(2), 1u);
    chans_[2].lineState = 0;  // so that a second drive would show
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
    WithoutHardware = 0;
    DisplayState(0x10, 1);
    DisplayState(0x02, 1);
    WithoutHardware = 1;
    DisplayState(0x01, 1);
    EXPECT_EQ(SystemStateWord, 0x12u);
    EXPECT_EQ(Lamp(0), 0u);
    DisplayState(0, 0);
    EXPECT_EQ(SystemStateWord, 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Lamp(i), 0u) << i;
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
    SaveVerdictUir(ResultPanel, SystemStateWord, QRX_PNG_DIR "/verdict_pass.uir");
    // A click on the panel takes it down.
    pfp_Callback(ResultPanel, EVENT_LEFT_CLICK, nullptr, 0, 0);
    GetPanelAttribute(ResultPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(SystemStateWord, 0u);

    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    RecAction = [](const std::string&) { return 2; };
    Rec("bad");
    SetMainCtrlAttr(MPC_SIMULATE, ATTR_CTRL_VAL, 0);
    Run();
    EXPECT_EQ(ResultPanelShows, 2);
    GetCtrlAttribute(ResultPanel, PFP_PASS, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    GetCtrlAttribute(ResultPanel, PFP_FAIL, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(SystemStateWord, 0x10u);
    EXPECT_EQ(Lamp(3), 1u);
    EXPECT_EQ(Lamp(2), 0u);
    SaveVerdictUir(ResultPanel, SystemStateWord, QRX_PNG_DIR "/verdict_fail.uir");
    pfp_Close(ResultPanel, PFP_OK, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(ResultPanelShows, 0);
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
