// The measurement worker: a reading made for the main thread while it pumps
// events, no command written over a running one, the interlock watch, and a
// stop that joins the thread.
#include <atomic>

#include "child_run.h"
#include "meas_test_util.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "hardware/vq6483vxi_32.h"

namespace {

class Worker : public MeasTest {};

std::atomic<int> g_deferredRuns{0};
void CountDeferred(void*) { ++g_deferredRuns; }

TEST_F(Worker, ReadingForTheMainThreadWhileItPumps) {
    uint32_t vi = Open();
    ASSERT_EQ(MeasWorkerStarted.load(), 1);
    StartMeasWorker();  // a second start makes no second thread
    ASSERT_EQ(SetupMeasMode(1), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_conn_2p(vi, 1, harness::X1_1, harness::X2_1)), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    Counters(vi, 1);
    g_deferredRuns = 0;
    PostDeferredCall(CountDeferred, nullptr);
    double v = 0.0, v2 = 0.0;
    EXPECT_EQ(WorkerMeasureOnce(&v, &v2), 0);
    EXPECT_NEAR(v, 0.05, 1e-6);  // one wire
    EXPECT_EQ(Counters(vi)[SIM_MEASUREMENTS], 1u);
    EXPECT_EQ(IsMeasWorkerIdle(), 1);

    // Averaging on the worker: three readings, their mean.
    d6483->meas.current.averageCount = 3;
    Counters(vi, 1);
    EXPECT_EQ(PostWorkerCommand(WORKER_MEASURE, &v, nullptr), 0);
    EXPECT_NEAR(v, 0.05, 1e-6);
    EXPECT_EQ(Counters(vi)[SIM_MEASUREMENTS], 3u);
    d6483->meas.current.averageCount = 0;
}

TEST_F(Worker, ACommandStillRunningIsNeverOverwritten) {
    Open();
    // The worker looks busy with a reading that never ends.
    int32_t idle = WORKER_IDLE;
    ASSERT_TRUE(MeasWorker.command.compare_exchange_strong(idle, WORKER_MEASURE));
    const double t0 = Timer();
    MeasWorkerBusyLimit = 0.3;
    EXPECT_EQ(PostWorkerCommand(WORKER_HV_OFF, nullptr, nullptr), MEAS_ERR_NOT_READY);
    MeasWorkerBusyLimit = 30.0;
    EXPECT_GE(Timer() - t0, 1.0);
    EXPECT_EQ(MeasWorker.command.load(), WORKER_MEASURE);  // still the running one
    MeasWorker.command = WORKER_IDLE;
    ExecErrorText.Clear();
    LastMeterStatus = 0;
    StopRequested = 0;
}

TEST_F(Worker, StopJoinsTheThreadAndAStartMakesANewOne) {
    uint32_t vi = Open();
    ASSERT_EQ(SetupMeasMode(1), 0);
    Counters(vi, 1);
    // A reading posted just before the stop: the stop lets it finish and
    // then ends the thread; nothing is written over it.
    int32_t idle = WORKER_IDLE;
    ASSERT_TRUE(MeasWorker.command.compare_exchange_strong(idle, WORKER_MEASURE));
    SetEvent(MeasWorker.event.load());
    StopMeasWorker();
    EXPECT_EQ(MeasWorker.command.load(), WORKER_ENDED);
    EXPECT_EQ(MeasWorker.event.load(), nullptr);
    EXPECT_EQ(MeasWorkerStarted.load(), 0);
    EXPECT_EQ(Counters(vi)[SIM_MEASUREMENTS], 1u);
    // Without a worker a command is refused at once.
    EXPECT_EQ(PostWorkerCommand(WORKER_MEASURE, nullptr, nullptr), MEAS_ERR_NO_UNIT);
    ExecErrorText.Clear();
    LastMeterStatus = 0;
    StartMeasWorker();
    EXPECT_EQ(MeasWorkerStarted.load(), 1);
    double v = 0.0;
    EXPECT_EQ(PostWorkerCommand(WORKER_MEASURE, &v, nullptr), 0);
    EXPECT_EQ(Counters(vi)[SIM_MEASUREMENTS], 2u);
}

// A reading that never returns (a driver that hangs, the stand-in's HANG)
// holds the stop no longer than its bound: the worker is left to the
// process's end and a second stop (the one at exit) does not wait again.
// In a child, whose session stays held to its end.
TEST_F(Worker, AStopDoesNotWaitForEverOnAReadingThatNeverReturns) {
    const ChildRun run = RunInChild(
        [this] {
            setenv("VQ6483_HANG", "vq6483_measure:1", 1);
            Open();
            unsetenv("VQ6483_HANG");
            // The host's clock: the unit's own would ask the held session.
            SysSetThreadClock(nullptr);
            int32_t idle = WORKER_IDLE;
            if (!MeasWorker.command.compare_exchange_strong(idle, WORKER_MEASURE)) return std::string("busy");
            SetEvent(MeasWorker.event.load());
            Sleep(200);  // the worker is in the call
            const double t0 = Timer();
            StopMeasWorker();
            const double first = Timer() - t0;
            StopMeasWorker();
            const double second = Timer() - t0 - first;
            char said[64];
            std::snprintf(said, sizeof said, "%.1f %.1f", first, second);
            return std::string(said);
        },
        0, 120);
    ASSERT_TRUE(run.exited) << run.status;
    double first = -1, second = -1;
    ASSERT_EQ(std::sscanf(run.said.c_str(), "%lf %lf", &first, &second), 2) << run.said;
    EXPECT_GE(first, MEAS_WORKER_STOP_SECONDS - 0.5);
    EXPECT_LT(first, MEAS_WORKER_STOP_SECONDS + 20.0);  // room for a loaded machine
    EXPECT_LT(second, 1.0);
}

TEST_F(Worker, AnIgnoredCommandWordWaitsForTheNextSignal) {
    Open();
    MeasWorker.command = 77;
    SetEvent(MeasWorker.event.load());
    Sleep(50);
    EXPECT_EQ(MeasWorker.command.load(), 77);
    MeasWorker.command = WORKER_IDLE;
    // The next command is taken: a reading with the meter off is refused by it.
    EXPECT_EQ(PostWorkerCommand(WORKER_MEASURE, nullptr, nullptr), static_cast<int32_t>(0xBFFC0806));
    EXPECT_EQ(IsMeasWorkerIdle(), 1);
    ExecErrorText.Clear();
    LastMeterStatus = 0;
}

}  // namespace
