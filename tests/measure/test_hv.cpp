// The interlocks of the meter's switching board, the test voltage, and the
// repair of a lost link with its dialogue.
#include <vector>

#include "meas_test_util.h"
#include "measure/meas_internal.h"
#include "platform/sys/dynlib.h"
#include "platform/ui/ui_test.h"
#include "platform/visa/visa.h"
#include "hardware/vq6483vxi_32.h"
#include "drivers/vq6483vxi_32/counters.h"

namespace {

class Hv : public MeasTest {
protected:
    // 1 while the stand-in's source is on, read as it stands.
    static uint64_t SourceOn(uint32_t vi) {
        using CountersFn = int32_t (*)(uint32_t, int32_t, int32_t, uint64_t*);
        auto fn = reinterpret_cast<CountersFn>(GetProcAddress(LoadLibrary("vq6483vxi_32.dll"), "vq6483sim_counters"));
        uint64_t values[VQ6483SIM_HV_ON + 1] = {};
        if (!fn || fn(vi, 0, VQ6483SIM_HV_ON + 1, values) != 0) return 99;
        return values[VQ6483SIM_HV_ON];
    }
    void Board(bool door, bool button) {
        d6483->useXcomm = 1;
        d6483->xcommDoorEna = door ? 1 : 0;
        d6483->xcommButtonEna = button ? 1 : 0;
        d6483->xcommDoorPolar = 1;
    }
    void ClearSink() {
        LastMeterStatus = 0;
        ExecErrorText.Clear();
        StopRequested = 0;
    }
};

TEST_F(Hv, WithoutTheBoardNothingIsRead) {
    setenv("VQ6483_INTERLOCK", "6", 1);
    uint32_t vi = Open();
    d6483->useXcomm = 0;
    d6483->xcommDoorEna = d6483->xcommButtonEna = 1;
    EXPECT_EQ(ConfigureInterlocks(), 0);
    EXPECT_EQ(ReadInterlocks(), 0);
    EXPECT_EQ(WaitInterlocksClosed(), 0);
    EXPECT_EQ(Counters(vi)[SIM_CALLS], 0u);
}

TEST_F(Hv, ConfiguredInputsAndTheirBits) {
    setenv("VQ6483_INTERLOCK", "6", 1);  // door open and button released
    uint32_t vi = Open();
    Board(true, true);
    EXPECT_EQ(ConfigureInterlocks(), 3);
    EXPECT_EQ(Attr32(vi, 0, 42), 2);
    EXPECT_EQ(Attr32(vi, 0, 43), 1);
    Board(true, false);
    EXPECT_EQ(ConfigureInterlocks(), 1);
    EXPECT_EQ(Attr32(vi, 0, 42), 0);
    Board(false, true);
    EXPECT_EQ(ReadInterlocks(), 2);
}

TEST_F(Hv, TheOperatorKeepsTheDoorOpen) {
    setenv("VQ6483_INTERLOCK", "4", 1);
    Open();
    Board(true, false);
    HvLampState = 1;
    TestReadyPictVisible = 1;
    popups_.Answer(1);  // "Продолжить": the door is still open, asked again; then no answer
    EXPECT_EQ(WaitInterlocksClosed(), MEAS_ERR_INTERLOCK);
    ASSERT_EQ(popups_.Shown().size(), 2u);
    const UiPopupRequest& p = popups_.Shown()[0];
    EXPECT_EQ(p.title, ProgramTitle);
    EXPECT_EQ(p.text, "Нельзя подавать высокое напряжение при открытой дверке аппаратуры!\n\nДля продолжения закройте дверку\n\n");
    ASSERT_EQ(p.buttons.size(), 2u);
    EXPECT_EQ(p.buttons[0], "Продолжить");
    EXPECT_EQ(p.buttons[1], "Прервать");
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_EQ(HvLampState, 0);
    EXPECT_EQ(TestReadyPictVisible, 0);
    ClearSink();
}

TEST_F(Hv, AnOpenDoorKeepsTheVoltageOff) {
    setenv("VQ6483_INTERLOCK", "4", 1);
    uint32_t vi = Open();
    MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
    riz.voltage = 500;
    d6483->useXcomm = 0;  // the set-up's pre-charge is refused by the unit itself
    SetupMeasMode(2);
    ClearSink();
    Board(true, false);
    Counters(vi, 1);
    EXPECT_EQ(VoltSourceOn(), MEAS_ERR_INTERLOCK);
    EXPECT_EQ(d6483->meas.hvOn, 0);
    EXPECT_EQ(HighVoltWarning(), 0);
    EXPECT_EQ(NumVar("$$UMeas"), 0.0);
    ClearSink();
}

TEST_F(Hv, TheTestVoltageOnAndOffThroughTheWorker) {
    uint32_t vi = Open();
    MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
    riz.voltage = 26.0;  // no warning at exactly 26 V
    ASSERT_EQ(SetupMeasMode(2), 0);
    EXPECT_EQ(VoltSourceOn(), 0);
    EXPECT_EQ(d6483->meas.hvOn, 1);
    EXPECT_EQ(HighVoltWarning(), 0);
    EXPECT_EQ(d6483->meas.hvEndTime, -1.0);
    EXPECT_EQ(VoltSourceOff(), 0);
    EXPECT_EQ(d6483->meas.hvOn, 0);
    (void)vi;
}

// STOP in the pump of a switch-on: while the worker is in the unit's call
// (stalled), and once the call came back but before the poster saw it. The
// operator is asked with the source off, and it stays off.
TEST_F(Hv, AStopAtAnyMomentOfASwitchOnLeavesTheSourceOff) {
    enum Moment { kWhileTheCall, kAfterTheCall };
    // Reached by the pump's deferred calls, which may outlive a case that
    // went wrong: kept for the whole test, and idle once a case is over.
    static struct Probe {
        uint32_t vi = 0;
        Moment moment = kWhileTheCall;
        bool active = false;
        int fired = 0;
        uint64_t onWhileAsked = 99;
    } probe;
    static void (*stop)(void*) = [](void*) {
        if (!probe.active) return;
        if (MeasWorker.command.load() != WORKER_HV_ON) {
            PostDeferredCall(stop, nullptr);
            return;
        }
        // After the call: the worker done with the unit, the source on and
        // not yet marked so.
        if (probe.moment == kAfterTheCall)
            while (MeasWorker.command.load() == WORKER_HV_ON) Sleep(1);
        probe.active = false;
        ++probe.fired;
        HighVoltOffForOperator();
        // The question comes now.
        probe.onWhileAsked = SourceOn(probe.vi);
    };
    for (const Moment moment : {kWhileTheCall, kAfterTheCall}) {
        SCOPED_TRACE(moment);
        // The unit's switch-on stalls 0.3 s before it switches on: the pump
        // runs meanwhile.
        setenv("VQ6483_STALL", "vq6483_OnU:0:0.3", 1);
        uint32_t vi = Open();
        unsetenv("VQ6483_STALL");
        MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
        riz.voltage = 500.0;
        ASSERT_EQ(SetupMeasMode(2), 0);
        probe = Probe{vi, moment, true};
        PostDeferredCall(stop, nullptr);
        VoltSourceOn();
        probe.active = false;
        EXPECT_EQ(probe.fired, 1);
        EXPECT_EQ(probe.onWhileAsked, 0u) << "the source is on while the operator is asked";
        EXPECT_EQ(SourceOn(vi), 0u);
        EXPECT_EQ(d6483->meas.hvOn, 0);
        VoltSourceOff();
        ClearSink();
        TearDown();
        SetUp();
    }
}

TEST_F(Hv, ALossStatusMarksTheLinkWithoutADialogue) {
    Open();
    d6483->meas.LinkRepairState = 0;
    SetMeterStatus(MEAS_ERR_LINK_METER);
    EXPECT_EQ(CheckRepairLink(MEAS_ERR_LINK_METER), 1);
    // The loss marks the state and stays the error for the step to read.
    EXPECT_EQ(LastMeterStatus.load(), MEAS_ERR_LINK_METER);
    EXPECT_TRUE(popups_.Shown().empty());
    double v = 5.0;
    PostProcessMeasValue(1, MEAS_ERR_LINK_METER, &v);
    EXPECT_EQ(v, 0.0);  // the replaced reading is no reading: its error stays
    EXPECT_EQ(LastMeterStatus.load(), MEAS_ERR_LINK_METER);
    // A reading that comes back: the link is back, the state is left.
    ClearSink();
    v = 5.0;
    PostProcessMeasValue(1, 0, &v);
    EXPECT_EQ(d6483->meas.LinkRepairState, 0);
    EXPECT_EQ(v, 5.0);
    d6483->meas.LinkRepairState = 0;
}

TEST_F(Hv, RepairOfALinkTheUnitLost) {
    setenv("VQ6483_LINK_LOSS", "0xBFFC080D", 1);
    setenv("VQ6483_LINK_REPAIR", "1", 1);
    uint32_t vi = Open();
    ASSERT_LT(vq6483_check_instruments_link(vi), 0);
    d6483->meas.current.mode = 2;
    d6483->meas.blocks[MEAS_KIND_RIZ].voltage = 100;
    // Repaired; setting the mode up again charges the cable, and that
    // switch-on clears the state.
    EXPECT_EQ(CheckRepairLink(0), 0);
    EXPECT_EQ(vq6483_check_instruments_link(vi), 0);
    EXPECT_EQ(d6483->meas.repairErrMeas, 0);
    EXPECT_EQ(d6483->meas.repairErrMux, 0);
    EXPECT_TRUE(popups_.Shown().empty());
    EXPECT_EQ(d6483->meas.current.mode, 2);  // the mode set up again
    EXPECT_EQ(DriverMode(vi), 9);
    EXPECT_EQ(VoltSourceOn(), 0);  // the next switch-on clears the state
    EXPECT_EQ(d6483->meas.LinkRepairState, 0);
    VoltSourceOff();
}

// A repair call that fails repaired nothing, though it reported no errors:
// the operator is asked, and giving up leaves the link lost.
TEST_F(Hv, ARepairCallThatFailsIsNoRepair) {
    setenv("VQ6483_LINK_LOSS", "0xBFFC080D", 1);
    setenv("VQ6483_LINK_REPAIR", "1", 1);
    setenv("VQ6483_FAIL", "vq6483_repair_instruments_link:0:0xBFFF0015", 1);
    Open();
    unsetenv("VQ6483_FAIL");  // read by the opening
    d6483->meas.current.mode = 2;
    popups_.Answer(2);  // "Прервать"
    EXPECT_EQ(CheckRepairLink(0), 3);
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_EQ(popups_.Shown()[0].buttons[0], "Повторить");
    EXPECT_EQ(StopRequested.load(), 1);
    d6483->meas.LinkRepairState = 0;
    ClearSink();
}

TEST_F(Hv, AbortLeavesTheLinkLost) {
    setenv("VQ6483_LINK_LOSS", "0xBFFC080D", 1);
    setenv("VQ6483_LINK_REPAIR", "0", 1);
    uint32_t vi = Open();
    d6483->meas.current.mode = 2;
    popups_.Answer(1).Answer(2);  // "Повторить" once, then "Прервать"
    EXPECT_EQ(CheckRepairLink(0), 3);
    ASSERT_EQ(popups_.Shown().size(), 2u);
    EXPECT_EQ(popups_.Shown()[0].buttons[0], "Повторить");
    EXPECT_EQ(popups_.Shown()[0].text,
              "Потеряна связь с аппаратурой!\nПроверьте подключение аппаратуры и повторите попытку подключения или\n"
              "закройте программу и перезагрузите аппаратуру (выключите и вновь включите)\n");
    EXPECT_LT(vq6483_check_instruments_link(vi), 0);
    EXPECT_EQ(StopRequested.load(), 1);
    // Nothing switches the voltage on after a failed repair.
    EXPECT_EQ(vq6483_OnU(vi), MEAS_ERR_NO_UNIT);
    d6483->meas.LinkRepairState = 0;
    ClearSink();
}

// Driver entries of a record reopened around the repair.
int g_closes = 0, g_inits = 0;
int32_t FakeClose(uint32_t) {
    ++g_closes;
    return 0;
}
int32_t FakeInit(char*, int32_t, int32_t, uint32_t* session) {
    ++g_inits;
    *session = 0x5150;
    return 0;
}
int32_t FailingRm(uint32_t* rm) {
    *rm = 0;
    return static_cast<int32_t>(0xBFFF0011);
}

TEST_F(Hv, AFailedReopenLeavesEveryHandleClosed) {
    LoadMain();
    InstrRecord dmm{}, kept{};
    dmm.session = 0x77;
    dmm.close = FakeClose;
    dmm.init = reinterpret_cast<DrvProc>(FakeInit);
    kept.session = 0x88;
    kept.flags = INSTR_LCR;  // the LCR meter stays open
    InstrRecord* list[2] = {&dmm, &kept};
    InstrRecord** savedList = InstrList;
    const int32_t savedCount = InstrCount;
    InstrList = list;
    InstrCount = 2;
    auto* savedOpener = RepairRmOpener;
    g_closes = g_inits = 0;

    CloseInstrumentsForRepair();
    EXPECT_EQ(dmm.session, REPAIR_HANDLE_MARK);
    EXPECT_EQ(kept.session, 0x88u);
    EXPECT_EQ(g_closes, 1);
    RepairRmOpener = FailingRm;
    ReopenInstrumentsAfterRepair();
    EXPECT_EQ(dmm.session, 0u);  // closed, not the marker
    EXPECT_EQ(g_inits, 0);

    RepairRmOpener = savedOpener;
    dmm.session = 0x77;
    CloseInstrumentsForRepair();
    ReopenInstrumentsAfterRepair();
    EXPECT_EQ(dmm.session, 0x5150u);
    EXPECT_EQ(g_inits, 1);
    EXPECT_NE(VisaRM, 0u);
    viClose(VisaRM);
    VisaRM = 0;

    InstrList = savedList;
    InstrCount = savedCount;
}

}  // namespace

namespace {

using FaultFn = int32_t (*)(uint32_t, const char*);
constexpr int SIM_HV_ON = 11, SIM_HOT_SWITCHES = 12;
std::vector<uint64_t> AllCounters(uint32_t vi) {
    using CountersFn = int32_t (*)(uint32_t, int32_t, int32_t, uint64_t*);
    auto fn = reinterpret_cast<CountersFn>(GetProcAddress(LoadLibrary("vq6483vxi_32.dll"), "vq6483sim_counters"));
    std::vector<uint64_t> values(13, 0);
    if (fn) fn(vi, 0, 13, values.data());
    return values;
}
FaultFn SimFaultExport() {
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    return lib ? reinterpret_cast<FaultFn>(GetProcAddress(lib, "vq6483sim_fault")) : nullptr;
}

// The door input with either polarity, as ConfigureInterlocks sets it up:
// an open door is read open and the voltage is refused.
TEST_F(Hv, AnOpenDoorStopsTheVoltageWithEitherPolarity) {
    for (int polarity : {0, 1}) {
        SCOPED_TRACE(polarity);
        uint32_t vi = Open();
        Board(true, false);
        d6483->xcommDoorPolar = polarity;
        FaultFn fault = SimFaultExport();
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(ConfigureInterlocks(), 0);
        EXPECT_EQ(Attr32(vi, 0, 43), polarity);
        ASSERT_EQ(SetupMeasMode(2), 0);
        ASSERT_EQ(fault(vi, "DOOR 1"), 0);
        EXPECT_EQ(ReadInterlocks(), 1);
        EXPECT_EQ(vq6483_OnU(vi), MEAS_ERR_INTERLOCK);
        ASSERT_EQ(fault(vi, "DOOR 0"), 0);
        EXPECT_EQ(ReadInterlocks(), 0);
        EXPECT_EQ(vq6483_OnU(vi), 0);
        EXPECT_EQ(vq6483_OffU(vi), 0);
        SetupMeasMode(0);
        ClearSink();
        TearDown();
        SetUp();
    }
}

// A switch-off that fails is tried again; when it keeps failing the unit is
// stopped, the run's stop raised, and no relay moves until a switch-off
// succeeds.
TEST_F(Hv, AFailedSwitchOffStopsAllSwitching) {
    uint32_t vi = Open();
    ASSERT_EQ(SetupMeasMode(2), 0);
    ASSERT_EQ(vq6483_OnU(vi), 0);
    using SetFn = int32_t (*)(const char*);
    HMODULE core = LoadLibrary("vqsimcore.dll");
    struct Unload {
        HMODULE m;
        ~Unload() { if (m) FreeLibrary(m); }
    } unload{core};
    auto set = reinterpret_cast<SetFn>(GetProcAddress(core, "vqsim_set"));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set("FAIL vq6483_OffU:0:0xBFFF0015"), 0);
    EXPECT_EQ(AllCounters(vi)[SIM_HV_ON], 1u);
    const uint64_t connects = AllCounters(vi)[SIM_CONNECTS];
    EXPECT_LT(vq6483_OffU(vi), 0);
    EXPECT_LT(HvSwitchOffFailed.load(), 0);
    EXPECT_EQ(StopRequested.load(), 1);
    // The unit was stopped: its source is off.
    EXPECT_EQ(AllCounters(vi)[SIM_HV_ON], 0u);
    ASSERT_EQ(vq6483_conn_p(vi, 1, 3), 0);
    EXPECT_LT(vq6483_do_connect(vi), 0);
    EXPECT_EQ(AllCounters(vi)[SIM_CONNECTS], connects) << "a relay moved after the failed switch-off";
    EXPECT_EQ(AllCounters(vi)[SIM_HOT_SWITCHES], 0u);
    // Once a switch-off succeeds again, switching resumes.
    ASSERT_EQ(set("CLEAR"), 0);
    EXPECT_EQ(vq6483_do_connect(vi), 0);
    EXPECT_EQ(HvSwitchOffFailed.load(), 0);
    ClearSink();
}

}  // namespace
