// The event pump: the interface stays alive while a step runs, the staged
// disconnection is applied after 1.0 s, nesting is bounded, the control
// unit's buttons are served, delays and the high-voltage indications.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/sys/systime.h"
#include "script/Script.h"
#include "steps_test_util.h"
#include "steps/StepsInternal.h"

namespace {

class PumpTest : public StepsTest {};

int g_ticks = 0;
int TimerTick(int, int, int event, void*, int, int) {
    if (event == EVENT_TIMER_TICK) ++g_ticks;
    return 0;
}

TEST_F(PumpTest, ATimerCallbackFiresWhileALongRunSlotPumps) {
    int panel = NewPanel(0, "timer", 10, 10, 50, 50);
    ASSERT_GT(panel, 0);
    int timer = NewCtrl(panel, CTRL_TIMER, "", 0, 0);
    SetCtrlAttribute(panel, timer, ATTR_INTERVAL, 0.02);
    SetCtrlAttribute(panel, timer, ATTR_ENABLED, 1);
    InstallCtrlCallback(panel, timer, TimerTick, nullptr);
    g_ticks = 0;
    int ticksDuringRun = -1;
    RecAction = [&](const std::string&) {
        double end = Timer() + 0.6;
        while (Timer() < end) PumpEventsIfDue();
        ticksDuringRun = g_ticks;
        return 0;
    };
    Rec("long");
    Run();
    EXPECT_GE(ticksDuringRun, 2);
    DiscardPanel(panel);
}

TEST_F(PumpTest, AStagedDisconnectionIsAppliedAfterOneSecond) {
    OpenStation();
    WithoutHardware = 0;
    uint32_t vi = Session();
    ASSERT_EQ(vq6483_conn_2p(vi, 1, 3, 7), 0);
    ASSERT_EQ(vq6483_do_connect(vi), 0);
    auto routes = [&] {
        std::vector<uint32_t> r(MaxPoints + 1);
        int32_t count = MaxPoints;
        EXPECT_EQ(vq6483_route_q(vi, &count, r.data()), 0);
        return count;
    };
    ASSERT_EQ(routes(), 2);
    double staged = Timer();
    ASSERT_EQ(vq6483_conn_off_all(vi), 0);  // staged, not applied
    EXPECT_GT(StagedSwitchTime.load(), 0.001);
    while (Timer() - staged < 0.7) PumpEvents();
    EXPECT_EQ(routes(), 2);
    while (Timer() - staged < 1.2) PumpEvents();
    EXPECT_EQ(routes(), 0);
    EXPECT_EQ(StagedSwitchTime.load(), 0.0);
}

int g_deepest = 0;
int g_nested = 0;
void Nest(void*) {
    if (PumpDepth > g_deepest) g_deepest = PumpDepth;
    if (++g_nested > 12) return;
    PostDeferredCall(Nest, nullptr);
    PumpEvents();  // a callback that itself pumps
}

TEST_F(PumpTest, NestedPumpsStopAtSixFullPasses) {
    g_deepest = g_nested = 0;
    PostDeferredCall(Nest, nullptr);
    double end = Timer() + 3.0;
    while (g_nested <= 12 && Timer() < end) PumpEvents();
    EXPECT_GT(g_nested, 12);
    EXPECT_EQ(g_deepest, 6);
    EXPECT_EQ(PumpDepth, 0);
}

TEST_F(PumpTest, APumpFromAnotherThreadDoesNothing) {
    PumpEvents();  // this thread is the pumping one
    std::atomic<int> depthSeen{-1};
    std::thread other([&] {
        PumpEvents();
        depthSeen = PumpDepth;
    });
    other.join();
    EXPECT_EQ(depthSeen, 0);
}

class ButtonsTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        ControlUnitState = ControlUnit{};
        ControlUnitState.buttonCount = 4;
        ControlUnitState.buttons[0] = 1;  // START
        ControlUnitState.buttons[1] = 2;  // STOP
        ControlUnitState.userButtons[3] = 1;
        std::snprintf(ControlUnitState.userButtonNames[3], 32, "%s", "$$Кнопка");
    }
    void TearDown() override {
        ControlUnitState = ControlUnit{};
        SetCtrlAttribute(MainPanel, MP_START, ATTR_DIMMED, 0);
        SetCtrlAttribute(MainPanel, MP_CONTINUE, ATTR_VISIBLE, 0);
        StepsTest::TearDown();
    }
    // The driver's thread raising a button event.
    void Press(int number, int events) {
        std::thread([=] {
            std::atomic_ref<uint8_t>(ControlUnitState.buttonsPressed[number - 1]).store(1);
            std::atomic_ref<int32_t>(ControlUnitState.buttonEvents).fetch_add(events);
        }).join();
    }
};

TEST_F(ButtonsTest, StopDuringARunSetsTheRequestOnceAndIsIgnoredWhilePaused) {
    SetCtrlAttribute(MainPanel, MP_START, ATTR_DIMMED, 1);  // a run is going on
    Press(2, 3);
    PumpEvents();
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(ControlUnitState.buttonEvents, 0);
    EXPECT_EQ(ControlUnitState.buttonsPressed[1], 0);
    int stops = 0;
    for (const std::string& l : TraceLines) stops += l == "STOP Button\n";
    EXPECT_EQ(stops, 1);
    StopRequested = 0;
    SetCtrlAttribute(MainPanel, MP_CONTINUE, ATTR_VISIBLE, 1);  // paused: CONTINUE offered
    SetCtrlAttribute(MainPanel, MP_CONTINUE, ATTR_DIMMED, 0);
    Press(2, 1);
    PumpEvents();
    EXPECT_EQ(StopRequested, 0);
    EXPECT_EQ(ControlUnitState.buttonsPressed[1], 0);  // served all the same
}

TEST_F(ButtonsTest, AUserButtonSetsItsVariable) {
    ResetGlobalVars();
    NumVar* v = LookupNumVar("$$Кнопка", 1);
    ASSERT_NE(v, nullptr);
    Press(4, 1);
    PumpEvents();
    EXPECT_EQ(*v->values, 1.0);
    EXPECT_EQ(ControlUnitState.buttonsPressed[3], 0);
}

TEST_F(PumpTest, DelaysSkipWithoutHardwareAndStopEarly) {
    WithoutHardware = 1;
    double t0 = Timer();
    EXPECT_EQ(DelayWithCountdown(10.0), 0);
    EXPECT_LT(Timer() - t0, 3.0);  // not the ten seconds
    WithoutHardware = 0;
    t0 = Timer();
    EXPECT_EQ(DelayWithCountdown(0.3), 0);
    EXPECT_GE(Timer() - t0, 0.29);
    EXPECT_EQ(DelayPanel, 0);  // no countdown for a short delay
    struct Stopper {
        static void Tick(void*) {
            int visible = 0;
            if (DelayPanel > 0) GetPanelAttribute(DelayPanel, ATTR_VISIBLE, &visible);
            if (visible) StopRequested = 1;
            else PostDeferredCall(Tick, nullptr);
        }
    };
    PostDeferredCall(Stopper::Tick, nullptr);
    t0 = Timer();
    EXPECT_EQ(DelayWithCountdown(3.0), 1);
    EXPECT_LT(Timer() - t0, 2.0);
    WithoutHardware = 1;
}

// On a thread's own clock, which moves only while it is waited on, a wait
// for events passes all its time, also the rest below a wait's grain, so
// that a loop waiting by that clock out to its moment ends.
TEST_F(PumpTest, AWaitForEventsPassesItsTimeOnTheThreadsOwnClock) {
    static double now = 100.0;
    const SysClock clock{[](void*) { return now; }, [](double s, void*) { now += s; }, nullptr};
    SysSetThreadClock(&clock);
    for (const double seconds : {0.0001, 0.0002, 0.003}) {
        const double from = Timer();
        ExecPumpEventsWait(seconds);
        EXPECT_GE(Timer() - from, seconds) << seconds;
    }
    const double end = Timer() + 0.0105;
    int waits = 0;
    while (Timer() < end && ++waits < 1000) ExecPumpEventsWait(std::min(0.01, end - Timer()));
    EXPECT_LT(waits, 1000);
    SysSetThreadClock(nullptr);
}

TEST_F(PumpTest, TheHighVoltageMessageGoesAQuarterSecondAfterTheVoltage) {
    THEME_HV_MSG = 1;
    AttentionHighVolt(1, 0);
    EXPECT_EQ(MainCtrlAttr(MP_HIGHVOLT, ATTR_VISIBLE), 1);
    EXPECT_EQ(HighVoltWarning, 1);
    double off = Timer();
    AttentionHighVolt(0, 0);
    EXPECT_EQ(HighVoltWarning, 0);
    PumpEvents();
    EXPECT_EQ(MainCtrlAttr(MP_HIGHVOLT, ATTR_VISIBLE), Timer() - off < 0.25 ? 1 : 0);
    while (Timer() - off < 0.3) PumpEvents();
    EXPECT_EQ(MainCtrlAttr(MP_HIGHVOLT, ATTR_VISIBLE), 0);
}

// The busy ring shown during a run advances one picture per 0.1 s of the
// pump and wraps after its own last picture, whatever count the panel file
// gives it; a picture the ring lacks would stall it and log a ui error.
TEST_F(PumpTest, TheRunAnimationCyclesThroughTheRingsOwnPicturesAndWraps) {
    int pictures = 0;
    ASSERT_EQ(GetNumListItems(MainPanel, MP_TESTPICRING, &pictures), 0);
    ASSERT_GE(pictures, 2);
    THEME_TESTPICRING = 1;
    auto shown = [] {
        int index = -1;
        EXPECT_EQ(GetCtrlIndex(MainPanel, MP_TESTPICRING, &index), 0);
        return index;
    };
    // The pictures a pump moves the ring by, the given seconds after its last move.
    auto stepsFor = [](double seconds) { return static_cast<int>(std::trunc(seconds / 0.1 + 0.49)); };

    std::set<int> seen;
    int wraps = 0, pumps = 0, visibleDuringRun = -1;
    std::vector<std::string> faults;
    std::string log;
    RecAction = [&](const std::string&) {
        testing::internal::CaptureStderr();
        int last = shown();
        double lastBefore = 0, lastAfter = 0;  // around the last pump that moved the ring
        bool tracking = false;
        while (pumps < 80 && (seen.size() < size_t(pictures) || wraps < 2)) {
            Delay(0.12);
            double before = Timer();
            PumpEvents();
            double after = Timer();
            ++pumps;
            int now = shown();
            if (tracking) {
                // More than 0.1 s since the last move: this pump must move it.
                int least = stepsFor(before - lastAfter), most = stepsFor(after - lastBefore);
                bool inOrder = false;
                for (int s = least; s <= most; ++s) inOrder |= now == (last + s) % pictures;
                if (!inOrder)
                    faults.push_back(std::to_string(last) + " -> " + std::to_string(now) + " after " +
                                     std::to_string(least) + ".." + std::to_string(most) + " steps");
            }
            if (now != last || tracking) {
                if (tracking && now < last) ++wraps;
                tracking = true;
                seen.insert(now);
                lastBefore = before;
                lastAfter = after;
            }
            last = now;
        }
        visibleDuringRun = MainCtrlAttr(MP_TESTPICRING, ATTR_VISIBLE);
        log = testing::internal::GetCapturedStderr();
        return 0;
    };
    Rec("animated");
    PumpEvents();  // an idle pump, as the start-up makes one
    EXPECT_EQ(MainCtrlAttr(MP_TESTPICRING, ATTR_VISIBLE), 0);
    Run();
    ASSERT_EQ(RecCalls.size(), 1u);
    EXPECT_TRUE(faults.empty()) << faults.size() << " moves out of order, the first "
                                << (faults.empty() ? std::string() : faults.front());
    EXPECT_EQ(seen.size(), size_t(pictures));
    EXPECT_GE(wraps, 2);
    EXPECT_EQ(log.find("no item of the list has that value"), std::string::npos) << log;
    EXPECT_EQ(visibleDuringRun, 1);
    PumpEvents();  // the run is over
    EXPECT_EQ(MainCtrlAttr(MP_TESTPICRING, ATTR_VISIBLE), 0);
}

}  // namespace
