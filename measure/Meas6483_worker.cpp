// The measurement worker: one background thread that makes the long driver
// calls (readings, autorange readings, the test voltage on and off) while
// the main thread keeps the interface alive and watches the interlocks.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/console.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"

MeasWorkerBlock MeasWorker;
std::atomic<int32_t> MeasWorkerStarted{0};
double MeasWorkerBusyLimit = 30.0;

namespace {

HANDLE g_workerThread = nullptr;
std::atomic<std::thread::id> g_workerThreadId{};
std::atomic<bool> g_workerExit{false};
// A worker that did not end within MEAS_WORKER_STOP_SECONDS: in a driver
// call that never returned. It keeps its block and event to the process's end.
std::atomic<bool> g_workerAbandoned{false};
// The worker ends the process from its own thread (an exit in a driver's
// call): no command it runs comes back, and nothing waits for one.
std::atomic<bool> g_workerLeaving{false};

void RunCommand(MeasWorkerBlock* b, int32_t command) {
    const uint32_t vi = MainHandle();
    double v = 0.0, v2 = 0.0;
    switch (command) {
    case WORKER_MEASURE: {
        int32_t s = SetMeterStatus(vq6483_measure(vi, &v, &v2));
        const int32_t count = d6483 ? d6483->meas.current.averageCount : 0;
        if (s >= 0 && count > 1) {
            double sum = v;
            int n = 1;
            while (s >= 0 && n < count) {
                double reading = 0.0;
                s = SetMeterStatus(vq6483_measure(vi, &reading, nullptr));
                sum += reading;
                ++n;
            }
            v = sum / n;
        }
        b->value = v;
        b->value2 = v2;
        break;
    }
    case WORKER_AUTORANGE:
        SetMeterStatus(vq6483_measure_autorange(vi, 0, &v, &v2));
        b->value = v;
        b->value2 = v2;
        break;
    case WORKER_HV_ON: {
        // STOP may switch the source off while the switch-on is under way
        // (a call that stalls): a source that then comes on goes off at once.
        const int32_t offs = b->operatorOffs.load();
        if (HighVoltOperatorOffs.load() != offs) break;
        SetMeterStatus(vq6483_OnU(vi));
        if (HighVoltOperatorOffs.load() != offs) vq6483_OffU(vi);
        break;
    }
    case WORKER_STATE: {
        int32_t state = 0;
        SetMeterStatus(vq6483_check_state_ext(vi, &state, &v, &v2));
        b->state = state;
        b->value = v;
        b->value2 = v2;
        break;
    }
    case WORKER_HV_OFF:
        SetMeterStatus(vq6483_OffU(vi));
        break;
    case WORKER_READING:
        SetMeterStatus(vq6483_measure(vi, &v, &v2));
        b->value = v;
        b->value2 = v2;
        break;
    }
    b->doneAt = Timer();
    b->status = LastMeterStatus.load();
}

DWORD MeasWorkerThread(void* arg) {
    g_workerThreadId = std::this_thread::get_id();
    MeasWorkerBlock* b = static_cast<MeasWorkerBlock*>(arg);
    for (;;) {
        WaitObjectTimed(b->event.load(), 1000000);
        const int32_t command = b->command.load();
        if (command == WORKER_EXIT) break;
        if (command >= WORKER_MEASURE && command <= WORKER_READING) {
            RunCommand(b, command);
            b->command = WORKER_IDLE;
            // The main thread sleeps in its pump until this is done.
            WakeSystemEvents();
        }
        if (g_workerExit.load()) {
            // A command posted while the stop was on its way is still run:
            // the worker ends only from idle, never over a posted command.
            int32_t idle = WORKER_IDLE;
            if (b->command.compare_exchange_strong(idle, WORKER_ENDED)) return 0;
            const int32_t next = b->command.load();
            if (next < WORKER_MEASURE || next > WORKER_READING) break;
        }
    }
    b->command = WORKER_ENDED;
    return 0;
}

// Posts the command and waits for it, calling watch before each pump.
int32_t PostAndWait(int32_t command, double* value, double* value2, const std::function<void()>& watch) {
    MeasWorkerBlock& b = MeasWorker;
    // Without hardware nothing is called: no reading, no source.
    if (WithoutHardware) {
        if (value) *value = 0.0;
        if (value2) *value2 = 0.0;
        return 0;
    }
    if (!b.event.load() || b.command.load() == WORKER_ENDED) return SetMeterStatus(MEAS_ERR_NO_UNIT);
    WaitMeasWorkerIdle();
    if (!IsMeasWorkerIdle()) WaitWorkerIdleFor(MeasWorkerBusyLimit, true);
    int32_t idle = WORKER_IDLE;
    // A command still running is never overwritten.
    if (!b.command.compare_exchange_strong(idle, command)) return SetMeterStatus(MEAS_ERR_NOT_READY);
    SetEvent(b.event.load());
    while (b.command.load() == command) {
        if (watch) watch();
        // Woken when the worker is done; the watch at least every 5 ms.
        if (b.command.load() == command) PumpEventsUntilWoken(0.005);
    }
    if (value) *value = b.value.load();
    if (value2) *value2 = b.value2.load();
    return LastMeterStatus.load();
}

}  // namespace

void WaitWorkerIdleFor(double seconds, bool pump) {
    if (!MeasWorker.event.load()) return;
    const double start = Timer();
    while (MeasWorker.command.load() != WORKER_IDLE && Timer() - start < seconds) {
        if (MeasWorker.command.load() == WORKER_ENDED || g_workerLeaving.load()) return;
        if (pump) ProcessSystemEventsWait(0.005);
        else Sleep(1);
    }
}

void StartMeasWorker() {
    if (MeasWorker.event.load()) return;
    HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
    if (!event) return;
    g_workerExit = false;
    MeasWorker.command = WORKER_IDLE;
    MeasWorker.event = event;
    g_workerThread = CreateThread(nullptr, 0, MeasWorkerThread, &MeasWorker, 0, nullptr);
    if (!g_workerThread) {
        MeasWorker.event = nullptr;
        MeasWorker.command = WORKER_ENDED;
        CloseHandle(event);
        return;
    }
    MeasWorkerStarted = 1;
    // A program that ends without its shutdown still ends the worker first:
    // the event it waits on must outlive it.
    static bool atExit = false;
    if (!atExit) {
        atExit = true;
        std::atexit(StopMeasWorker);
    }
}

void StopMeasWorker() {
    HANDLE event = MeasWorker.event.load();
    if (!event || g_workerAbandoned.load() || g_workerLeaving.load()) return;
    // An exit called on the worker's own thread: it cannot wait for itself.
    if (std::this_thread::get_id() == g_workerThreadId.load()) return;
    // The worker ends after the command it runs; nothing is written over it.
    g_workerExit = true;
    WaitWorkerIdleFor(1.0, false);
    int32_t idle = WORKER_IDLE;
    MeasWorker.command.compare_exchange_strong(idle, WORKER_EXIT);
    SetEvent(event);
    if (g_workerThread) {
        // A driver that hangs never ends its call: the shutdown does not
        // wait for it for ever, and goes on without the worker.
        if (WaitForSingleObject(g_workerThread, static_cast<DWORD>(MEAS_WORKER_STOP_SECONDS * 1000)) != WAIT_OBJECT_0) {
            g_workerAbandoned = true;
            ConsoleErrorPrintf("QRX6483: поток измерений не завершился за %d с (вызов драйвера не вернулся), "
                               "программа завершается без него\n",
                               MEAS_WORKER_STOP_SECONDS);
            return;
        }
        CloseHandle(g_workerThread);
        g_workerThread = nullptr;
    }
    MeasWorker.event = nullptr;
    CloseHandle(event);
    MeasWorker.command = WORKER_ENDED;
    MeasWorkerStarted = 0;
}

std::atomic<int32_t> StepReadingRunning{0};

bool OnMeasWorker() { return std::this_thread::get_id() == g_workerThreadId.load(); }

void MeasWorkerLeaves() {
    g_workerLeaving = true;
    WakeSystemEvents();
}

int IsMeasWorkerIdle() { return MeasWorker.command.load() == WORKER_IDLE ? 1 : 0; }

void WaitMeasWorkerIdle() { WaitWorkerIdleFor(1.0, true); }

DWORD WaitObjectTimed(HANDLE handle, DWORD milliseconds) {
    DWORD r = WaitForSingleObject(handle, milliseconds);
    return r == WAIT_ABANDONED ? WAIT_OBJECT_0 : r;
}

int32_t PostWorkerCommand(int32_t command, double* value, double* value2) {
    return PostAndWait(command, value, value2, nullptr);
}

int32_t WorkerStateQuery(int32_t* state, double* value1, double* value2) {
    double v = 0.0, v2 = 0.0;
    // Without hardware nothing is asked: the state of a source that is off.
    MeasWorker.state = 0;
    const int32_t s = PostAndWait(WORKER_STATE, &v, &v2, nullptr);
    if (state) *state = WithoutHardware ? 0 : MeasWorker.state.load();
    if (value1) *value1 = v;
    if (value2) *value2 = v2;
    return s;
}

double WorkerDoneAt() {
    // A thread timed on a clock of its own (a simulated station's) reads
    // that clock: the worker keeps the process's.
    return SysThreadHasOwnClock() ? Timer() : MeasWorker.doneAt.load();
}

namespace {

// A reading on the worker while the interlocks are watched: a door opened
// under the test voltage switches it off.
int32_t WatchedReading(int32_t command, double* value, double* value2) {
    bool tripped = false;
    double v = 0.0, v2 = 0.0;
    auto watch = [&]() {
        if (!tripped && d6483 && std::atomic_ref<int32_t>(d6483->meas.hvOn).load() && ReadInterlocks())
            tripped = true;
    };
    PostAndWait(command, &v, &v2, watch);
    // A reading that ends before the first pass of the wait, or a door opened
    // after the last one, is still seen: the voltage must not stay marked on.
    watch();
    if (value) *value = v;
    if (value2) *value2 = v2;
    if (tripped) {
        vq6483_OffU(MainHandle());
        SetMeterStatus(MEAS_ERR_INTERLOCK);
    }
    return LastMeterStatus.load();
}

}  // namespace

int32_t WorkerMeasureOnce(double* value, double* value2) { return WatchedReading(WORKER_MEASURE, value, value2); }

int32_t WorkerSingleReading(double* value, double* value2) { return WatchedReading(WORKER_READING, value, value2); }
