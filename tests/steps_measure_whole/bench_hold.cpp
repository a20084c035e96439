// The processor time the program spends while the unit works on its own:
// a dielectric strength hold of 5 s and the vibration test's sampling at
// 2 kHz over 5 s, both on the stand-in in real time (TIME_SCALE 1), in the
// program as a station runs it: the shell linked, its main window set up
// and on screen with its floating panels, the hold showing the shell's wait
// panel and high-voltage picture. On a desktop: the one DISPLAY names, or
// else a desk of its own (Xvfb with openbox) when both are installed, since
// a window manager is where drawing and raising windows cost; offscreen
// only when neither is there (the verdict says which). The figure is the
// process's processor seconds (every thread: the program, the measurement
// worker, the stand-in) per second of the dielectric test step (switch-on,
// rise, hold, switch-off: the run's summary and verdict after it are no
// part of a hold) or of the sampling, and what the
// hold made of the wait panel: its paints (its text changes ten times a
// second; a change paints the message and the panel under it) and the
// windows raised from the test's start to the run's end (the wait panel
// coming up, the verdict; one raise at each poll of the unit would be 250).
// Limits: a hold costs under 0.02 of a core (the median of the
// repetitions) beyond its floor: what a bare timer and a hand-off to a
// second thread at the hold's poll rate cost on the same cores just before
// it (a virtual machine wakes an idle processor through its host, tens of
// microseconds a wake: there the floor alone comes to 0.002-0.010 of a core,
// the more the idler the cores, and moves with the host's load; both figures
// are printed). The wait panel is painted at most 25 times a second and a
// window raised at most 4 times; the sampling keeps 99 % of its set rate or
// more (its best repetition); a hold whose test did not pass fails.
// Built, not run by the tests: build/bin/bench_hold --benchmark_repetitions=5;
// on a shared machine run it pinned to two processors (the desk runs on the
// others). The samples are timed on the host: the sampling takes a real-time
// priority of its own where the system grants one (as root, or with an
// RLIMIT_RTPRIO), so that a process sharing its core does not cost samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "stepSetupPRIZ.h"
#include "stepTestPRIZ.h"
#include "steps_measure/PRIZ.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "tests/bench/verdict.h"

namespace {

constexpr double kHoldLimit = 0.02;      // of a core, beyond the machine's price of the poll rate
constexpr double kFloorSeconds = 2.0;  // the floor's own run before each hold
constexpr double kPaintLimit = 25.0;     // paints of the wait panel a second of the hold
constexpr double kRaiseLimit = 4.0;      // windows raised during the hold and the run's end
constexpr double kRateLimit = 0.99;      // of the set sampling rate
constexpr double kHoldSeconds = 5.0, kSampleSeconds = 5.0;
constexpr int kVibroRate = 2000;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// What this machine charges for the hold's poll rate alone, on the cores the
// benchmark runs on: a thread asleep on a timer at that rate, handing each
// tick to a second thread and waiting for its answer (the hold's main
// thread and its measurement worker), and nothing else done. Where a wake is
// cheap this is a few ten-thousandths of a core; a virtual machine wakes an
// idle processor through its host, and there it alone comes near the limit.
double HandOffFloor(double seconds) {
    std::mutex m;
    std::condition_variable cv;
    uint64_t asked = 0, answered = 0;
    bool done = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> hold(m);
        for (;;) {
            cv.wait(hold, [&] { return asked > answered || done; });
            if (done) return;
            answered = asked;
            cv.notify_all();
        }
    });
    const auto period = std::chrono::duration<double>(kHoldPollPeriod);
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    auto next = start;
    for (int k = 0; k < static_cast<int>(seconds / kHoldPollPeriod); ++k) {
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
        std::unique_lock<std::mutex> hold(m);
        ++asked;
        cv.notify_all();
        cv.wait(hold, [&] { return answered == asked; });
    }
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard<std::mutex> hold(m);
        done = true;
    }
    cv.notify_all();
    other.join();
    return wall > 0 ? cpu / wall : 0.0;
}

class Station : public MeasStepsTest {
public:
    void TestBody() override {}
    void Open(const std::string& netlist, const std::string& channels, int points) {
        SetUp();
        // The main window as the program sets it up and shows it.
        static bool shown = false;
        if (!shown) {
            shown = true;
            UiSetMainPanel(MainPanel);
            SetupMainWindow(MainPanel);
            LoadFloatingPanels();
            SetupToolButtons();
            DisplayPanel(MainPanel);
            SetActivePanel(MainPanel);
            UiTestPump(300);
        }
        timeScale_ = "1";
        netlistPath_ = WriteTempFile("bench-hold.net", netlist);
        OpenHarness(netlistPath_, channels, points);
        HwType = 4;
    }
    void Close() { TearDown(); }
    using MeasStepsTest::AddChain;
    using MeasStepsTest::Add;
    using MeasStepsTest::AddUutStep;
    using MeasStepsTest::Rec;
    using MeasStepsTest::RunWithProtocol;
};

// One chain against the chassis at 1 kV DC: a rise of 0.2 s and the hold.
void BM_DielectricHold(benchmark::State& state) {
    Station s;
    s.Open("CONNECTOR X1 0 1\nCONNECTOR X2 1 1\nWIRE X1:1 X2:1\n", "P1C1 = X1:1\nP1C2 = X2:1\n", 2);
    s.AddChain(1, {"X1:1", "X2:1"});
    s.AddUutStep();
    StepRecord* setup = s.Add("setuppriz");
    int p = FindStepType("setuppriz")->show(setup);
    SetCtrlVal(p, SETUPPRIZP_U, 1000.0);
    SetCtrlVal(p, SETUPPRIZP_URIZE, 0.2);
    SetCtrlVal(p, SETUPPRIZP_T, kHoldSeconds);
    SetCtrlVal(p, SETUPPRIZP_GND, 1);
    FindStepType("setuppriz")->readPanel(setup);
    s.Rec("начало");
    StepRecord* test = s.Add("testpriz");
    p = FindStepType("testpriz")->show(test);
    SetCtrlVal(p, TESTPRIZP_ALG, 2);
    SetCtrlVal(p, TESTPRIZP_DOFAST, 0);
    SetCtrlVal(p, TESTPRIZP_ONERROR, 0);
    FindStepType("testpriz")->readPanel(test);
    s.Rec("конец");
    // The wait panel made once, so that its paints are counted from the start
    // (the main window's apart from it).
    ShowWaitMessage(1, "", -1.0);
    HideWaitMessage();
    UiTestPaintCount(MainPanel);
    UiTestPaintCount(WaitMessagePanel);
    // The marks around the test take the clocks: the figure is the
    // dielectric test's own, from its switch-on to its switch-off, not the
    // run's end (its summary and verdict); the raises go on to the verdict.
    struct Marks {
        double cpu = 0.0, wall = 0.0;
        int paints = 0, mainPaints = 0;
    } begin, end;
    int raises0 = 0;
    const auto take = [](Marks& m) {
        m.cpu = CpuSeconds();
        m.wall = Timer();
        m.paints = UiTestPaintCount(WaitMessagePanel);
        m.mainPaints = UiTestPaintCount(MainPanel);
    };
    auto describe = RecAction;
    RecAction = [&, describe](const std::string& name) {
        if (name == "начало") {
            take(begin);
            raises0 = UiTestActivations();
        } else if (name == "конец") {
            take(end);
        } else {
            return describe(name);
        }
        return 0;
    };
    std::string protocol;
    double floor = 0.0;
    for (auto _ : state) {
        // Taken beside each hold, on the same cores at the same hour.
        state.PauseTiming();
        floor = HandOffFloor(kFloorSeconds);
        state.ResumeTiming();
        protocol = s.RunWithProtocol();
    }
    // BENCH_HOLD_PROTOCOL=1: the run's protocol (Windows-1251) to look at.
    if (std::getenv("BENCH_HOLD_PROTOCOL")) std::printf("%s\n", protocol.c_str());
    const double cpu = end.cpu - begin.cpu, wall = end.wall - begin.wall;
    const int paints = end.paints - begin.paints, raises = UiTestActivations() - raises0;
    const int mainPaints = end.mainPaints - begin.mainPaints;
    const bool passed = protocol.find("Все проверки в норме") != std::string::npos;
    state.counters["hold_s"] = PrizHoldTime;
    state.counters["step_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["core"] = wall > 0 ? cpu / wall : -1.0;
    state.counters["floor_core"] = floor;
    state.counters["wait_paints_per_s"] = PrizHoldTime > 0 ? paints / PrizHoldTime : -1.0;
    state.counters["main_paints_per_s"] = PrizHoldTime > 0 ? mainPaints / PrizHoldTime : -1.0;
    state.counters["raises"] = raises;
    state.counters["passed"] = passed ? 1 : 0;
    if (!passed || wall <= 0) state.SkipWithError("the hold's test did not pass");
    RecAction = nullptr;
    s.Close();
}
BENCHMARK(BM_DielectricHold)->Unit(benchmark::kSecond)->Iterations(1);

// A contact under vibration read at 2 kHz.
void BM_VibrationSampling(benchmark::State& state) {
    Station s;
    s.Open("CONNECTOR A 0 40\nWIRE A:1 A:2 0.05\n", "P1C1 = A:1-40\n", 40);
    s.AddChain(1, {"A:1", "A:2"});
    d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
    auto* r = reinterpret_cast<RvibroStepRecord*>(s.Add("testrvibro"));
    r->freq = kVibroRate;
    r->meastime = kSampleSeconds;
    r->onerror = 0;
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        StopRequested = 0;
        WithoutHardware = 0;
        const double c0 = CpuSeconds(), t0 = Timer();
        FindStepType("testrvibro")->run(&r->head);
        cpu = CpuSeconds() - c0;
        wall = Timer() - t0;
        WithoutHardware = 1;
    }
    const double rate = static_cast<double>(VibroSampleCount) / kSampleSeconds;
    state.counters["rate_hz"] = rate;
    state.counters["of_set_rate"] = rate / kVibroRate;
    state.counters["cpu_s"] = cpu;
    state.counters["core"] = wall > 0 ? cpu / wall : -1.0;
    if (VibroSampleCount <= 0 || wall <= 0) state.SkipWithError("no sample taken");
    s.Close();
}
BENCHMARK(BM_VibrationSampling)->Unit(benchmark::kSecond)->Iterations(1);


// A desk of this process's own (Xvfb with openbox), ended with it; false
// when either is missing or it did not come up.
pid_t g_xvfb = 0, g_wm = 0;
void EndDesk() {
    for (pid_t p : {g_wm, g_xvfb})
        if (p > 0) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    g_wm = g_xvfb = 0;
}
// The desk runs on any processor of the machine, not on those the benchmark
// was pinned to: its server's drawing is no work of the program's.
pid_t Spawn(const char* file, const std::vector<const char*>& argv, int keepFd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t any;
        CPU_ZERO(&any);
        for (long c = 0; c < sysconf(_SC_NPROCESSORS_ONLN) && c < CPU_SETSIZE; ++c) CPU_SET(c, &any);
        sched_setaffinity(0, sizeof any, &any);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keepFd) close(fd);
        std::vector<char*> args;
        for (const char* a : argv) args.push_back(const_cast<char*>(a));
        args.push_back(nullptr);
        execvp(file, args.data());
        _exit(127);
    }
    return pid;
}
bool StartDesk() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    g_xvfb = Spawn("Xvfb", {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, fds[1]);
    close(fds[1]);
    char number[16] = "";
    const ssize_t n = g_xvfb > 0 ? read(fds[0], number, sizeof number - 1) : -1;
    close(fds[0]);
    if (n <= 0) {
        EndDesk();
        return false;
    }
    number[n] = '\0';
    const std::string display = ":" + std::to_string(std::atoi(number));
    setenv("DISPLAY", display.c_str(), 1);
    g_wm = Spawn("openbox", {"openbox"});
    // Ready once the window manager has taken the screen.
    for (int k = 0; k < 100; ++k) {
        if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EndDesk();
    unsetenv("DISPLAY");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* given = std::getenv("DISPLAY");
    std::string where;
    if (given && *given) {
        where = std::string("on the display ") + given;
    } else if (StartDesk()) {
        where = std::string("on a desk of its own (Xvfb ") + std::getenv("DISPLAY") + " with openbox)";
        std::atexit(EndDesk);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        where = "offscreen (no Xvfb with openbox here: no window manager's costs)";
    }
    if (std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    char against[512];
    std::snprintf(against, sizeof against,
                  "a dielectric hold under %.2f of a core beyond what a bare hand-off between two threads at its "
                  "poll rate costs on the same cores, the wait panel painted at most %.0f times a second and a "
                  "window raised at most %.0f times, %s; the vibration sampling at %d Hz at %.0f %% of its rate or more",
                  kHoldLimit, kPaintLimit, kRaiseLimit, where.c_str(), kVibroRate, kRateLimit * 100);
    bench::Verdict v(against);
    v.CounterWithin("BM_DielectricHold", "core", "floor_core + 0.02",
                    [](const std::map<std::string, double>& c) { return c.at("floor_core") + kHoldLimit; },
                    bench::kMedian);
    v.Counter("BM_DielectricHold", "wait_paints_per_s", kPaintLimit);
    v.Counter("BM_DielectricHold", "raises", kRaiseLimit);
    v.Counter("BM_VibrationSampling", "of_set_rate", kRateLimit, false, bench::kDisturbed);
    const int status = v.Run(argc, argv);
    EndDesk();
    return status;
}
