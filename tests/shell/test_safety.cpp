// The station's last line of defence, as it fails in service: the built
// program on a virtual desktop (Xvfb with openbox), the stand-in's counters
// read from outside the process, faults planted from outside through the
// stand-in's faults file. Every way the program can end during a dielectric
// hold leaves the source off; a stop during the insulation test reads as a
// stop; a stalled process passes no hold on unwatched time; a second copy
// leaves the running copy's warning in sight; a hold takes no focus from
// another application.
#include "desk.h"
#include "test_paths.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>

namespace {

// One way out of a hold: a signal sent, or a statement for the stand-in
// (a crash of the caller of its next call); how the program must end; whether
// it lived to close the unit and the protocol, and the reason the protocol
// then gives.
struct WayOut {
    const char* what;
    int signal;
    const char* planted;
    const char* status;
    const char* reason;  // nullptr: a crash or an exit on another thread, nothing closed but the source and the relays
    long coreLimit;
};

const char kPrevious[] = "предыдущее исполнение завершилось аварийно";
const char kQuarterTime[] = "VQ6483_TIME_SCALE=0.25 ";

class SafetyTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
        counters_ = Temp("counters.bin");
        faults_ = Temp("faults.txt");
        out_ = Temp("console.txt");
        status_ = Temp("status.txt");
    }
    void TearDown() override {
        // The waiter writes how the program ended after it ends: the folder
        // is removed once that is written, not while it is.
        for (const auto& started : started_) Desktop::End(started.first, 0);
        for (const auto& started : started_)
            WaitUntil([&] { return !Desktop::Read(started.second).empty(); }, 5, 20);
        ProgramTest::TearDown();
    }
    // The sample's dielectric hold made the seconds given long on the
    // unit's clock (a ramp of 0.5 s before it).
    void HoldOf(const std::string& seconds) {
        ASSERT_TRUE(EditProgram(station_ + "/demo.qrx", "T=\"1\" URize=\"0.5\"", "T=\"" + seconds + "\" URize=\"0.5\""));
    }
    // A program of the station started on one of its test programs (the
    // environment words before it), as a station's shell starts it, through
    // the waiter that tells how it ended; its console into out_. A core dump
    // is allowed up to coreLimit bytes (-1: any size). Its process id.
    pid_t Start(const std::string& extra, const std::string& program = "QRX6483_autorun",
                const std::string& file = "demo.qrx", long coreLimit = 0, const std::string& tag = "") {
        const std::string pidFile = Temp(("pid" + tag + ".txt").c_str()), status = status_ + tag;
        std::remove(SysDiskPath(pidFile.c_str()).c_str());
        std::remove(SysDiskPath(status.c_str()).c_str());
        Write(faults_, "");
        if (Shell((before_ + env_ + extra + " VQ6483_COUNTERS_FILE='" + counters_ + "' VQ6483_FAULTS_FILE='" + faults_ +
                         "' /usr/bin/python3 '" + Cp1251Path(QRX_SHELL_TEST_DIR, "/wait_status.py") + "' '" + pidFile + "' '" + status +
                         "' " + std::to_string(coreLimit) + " '" + station_ + "/" + program + "' /R '" + station_ +
                         "/" + file + "' > '" + out_ + tag + "' 2>&1 &")
                            .c_str()) != 0)
            return 0;
        pid_t pid = 0;
        WaitUntil([&] { return (pid = NotedPid(Desktop::Read(pidFile))) > 0; }, 10, 20);
        if (pid > 0) started_.emplace_back(pid, status);
        return pid;
    }
    // How it ended ("exit N", "signal N core C"), waited for; empty when it did not.
    std::string Status(int seconds, const std::string& tag = "") {
        std::string s;
        WaitUntil([&] { return !(s = Desktop::Read(status_ + tag)).empty(); }, seconds, 50);
        return s;
    }
    // The unattended run of the sample on the fault-free twin, its
    // dielectric holds the seconds given long on the unit's clock: its
    // environment words (the stand-in's time scale to come after them).
    std::string Unattended(const std::string& hold) {
        HoldOf(hold);
        return "QRX6483_AUTORUN='" + Temp("shot.png") + "' VQ6483_NETLIST='" + station_ + "/harness_good.net' ";
    }
    // The same at a quarter of real time, the holds 20 s long: 5 s on the
    // wall's clock.
    std::string HoldsOfFiveSeconds() { return Unattended("20") + kQuarterTime; }
    Vq6483CountersFile Unit() const { return Vq6483CountersFile::Read(SysDiskPath(counters_.c_str())); }
    // A statement for the stand-in, taken at its next call.
    void Plant(const std::string& statement) {
        Write(faults_, Bytes(faults_) + statement + "\n");
    }
    std::string Protocol(size_t from = 0) const { return ProtocolText(station_ + "/demo.log", from); }
    std::string Console(const std::string& tag = "") const { return Desktop::Read(out_ + tag); }
    // What the next start of the station's program in work mode says of the
    // run before it: its console.
    std::string NextStart() {
        const std::string out = Temp("next-start.txt");
        Shell(("timeout 120 " + env_ + "QT_QPA_PLATFORM=offscreen QRX6483_EXIT_WHEN_READY=1 '" + station_ +
                     "/QRX6483' /R '" + station_ + "/demo.qrx' > '" + out + "' 2>&1")
                        .c_str());
        return Desktop::Read(out);
    }
    // Each way out in its own run of the sample, at the desk, during a
    // dielectric hold (the fault-free twin, the stand-in at a quarter of real
    // time, the hold 5 s long): the source off (HV_ON 0, a switch-off counted),
    // the relays open, the unit's session closed where the program lived long
    // enough, the protocol's cut ending where it could be written, and the next
    // start telling of a run that ended without it.
    void RunWaysOut(const std::vector<WayOut>& ways, const std::string& env) {
        std::string core;
        SysReadWholeFile("/proc/sys/kernel/core_pattern", &core, 0);
        bool coreFiles = !core.empty() && core[0] != '|';
#if defined(__SANITIZE_ADDRESS__)
        coreFiles = false;  // the address sanitizer makes no core dumps
#endif
        for (const WayOut& w : ways) {
            SCOPED_TRACE(w.what);
            const size_t from = Protocol().size();
            const pid_t pid = Start(env, "QRX6483_autorun", "demo.qrx", w.coreLimit);
            ASSERT_GT(pid, 0);
            ASSERT_GT(WaitForAHold(counters_, 0.7, 90), 0u) << "no hold: " << Console();
            const Vq6483CountersFile before = Unit();
            ASSERT_EQ(before.counters[VQ6483SIM_HV_ON], 1u);
            if (w.signal) Signal(pid, w.signal);
            if (w.planted) Plant(w.planted);
            std::string status = Status(40), expected = w.status;
            if (!coreFiles && expected.find(" core 1") != std::string::npos) {
                // Where the system makes no core files, only the signal tells.
                status = status.substr(0, status.find(" core"));
                expected = expected.substr(0, expected.find(" core"));
            }
            EXPECT_EQ(status, expected) << Console();
            const Vq6483CountersFile after = Unit();
            ASSERT_TRUE(after.valid);
            EXPECT_EQ(after.counters[VQ6483SIM_HV_ON], 0u) << "the source was left on";
            EXPECT_GT(after.counters[VQ6483SIM_HV_OFFS], before.counters[VQ6483SIM_HV_OFFS]) << "no switch-off";
            EXPECT_EQ(after.counters[VQ6483SIM_HOT_SWITCHES], 0u);
            EXPECT_EQ(after.closedRelays, 0u) << "relays were left closed";
            const std::string lines = Protocol(from);
            if (w.reason) {
                EXPECT_FALSE(after.sessionOpen) << "the unit was not closed";
                EXPECT_NE(lines.find(std::string("Исполнение прервано: ") + w.reason + "."), std::string::npos) << U(lines);
                EXPECT_NE(lines.find("Исполнение программы прервано !!!"), std::string::npos) << U(lines);
            } else {
                // Nothing but the driver's switch-off ran: the protocol stops
                // where the crash cut it.
                EXPECT_EQ(lines.find("Исполнение программы"), std::string::npos) << U(lines);
            }
            if (std::strstr(w.status, "core 1")) {
                if (coreFiles) {
                    EXPECT_EQ(Shell(("ls '" + station_ + "'/core* > /dev/null 2>&1").c_str()), 0);
                }
                Shell(("rm -f '" + station_ + "'/core*").c_str());
            }
            const std::string next = NextStart();
            if (w.reason) {
                EXPECT_EQ(next.find(U(kPrevious)), std::string::npos) << next;
            } else {
                EXPECT_NE(next.find(U(kPrevious)), std::string::npos) << next;
            }
            EXPECT_EQ(NextStart().find(U(kPrevious)), std::string::npos) << "told twice";
        }
    }
    std::string counters_, faults_, out_, status_;
    // Run by the shell before the program is started (a limit it inherits).
    std::string before_;
    std::vector<std::pair<pid_t, std::string>> started_;  // and where its waiter writes how it ended
};

const char* MissingSafetyTool() {
    if (const char* tool = MissingDeskTool()) return tool;
    for (const char* tool : {"xprop", "xmessage"})
        if (Shell((std::string("command -v ") + tool + " > /dev/null").c_str()) != 0) return tool;
    return nullptr;
}

// SIGPIPE (a write to a closed connection) during a hold at the desk ends
// nothing: the hold goes on; a SIGTERM then ends the program in order.
TEST_F(SafetyTest, SigpipeDuringAHoldEndsNothing) {
    if (const char* tool = MissingSafetyTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    const std::string env = HoldsOfFiveSeconds();
    const pid_t pid = Start(desk.Env() + env);
    ASSERT_GT(pid, 0);
    const uint64_t ons = WaitForAHold(counters_, 0.7, 90);
    ASSERT_GT(ons, 0u) << Console();
    Signal(pid, SIGPIPE);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(Ended(pid)) << "SIGPIPE ended the program";
    const Vq6483CountersFile held = Unit();
    EXPECT_EQ(held.counters[VQ6483SIM_HV_ON], 1u);
    EXPECT_EQ(held.counters[VQ6483SIM_HV_ONS], ons) << "the hold did not go on";
    Signal(pid, SIGTERM);
    EXPECT_EQ(Status(40), "exit 143");
    EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 0u);
}

// The signals whose default action ends a process, as this system has
// them: each one raised in a child of its own with the default action
// (SIGKILL and SIGSTOP take no action but their own).
std::vector<int> DefaultFatalSignals() {
    std::vector<int> fatal;
    for (int sig = 1; sig < NSIG; ++sig) {
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            const struct rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            if (sigaction(sig, &dfl, nullptr) != 0) _exit(2);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            sigprocmask(SIG_UNBLOCK, &one, nullptr);
            kill(getpid(), sig);
            _exit(0);
        }
        int status = 0;
        if (waitpid(child, &status, WUNTRACED) != child) continue;
        if (WIFSTOPPED(status)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            continue;
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == sig) fatal.push_back(sig);
    }
    return fatal;
}

// The name the protocol gives a signal: the system's own abbreviation, the
// real-time ones counted from SIGRTMIN.
std::string SignalName(int sig) {
    if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
    return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
}

// The faults' own signals, which end the program by the crash path.
bool CrashSignal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT;
}

class EverySignalTest : public SafetyTest, public ::testing::WithParamInterface<int> {};

// Every signal whose default ends the process, sent during a dielectric
// hold of the sample: the source off and the relays open. One of a crash
// ends by the crash path (the driver's switch-off alone, then the signal's
// own end); every other ends in order with 128 + the signal, the protocol
// naming it. SIGPIPE stays ignored (above).
TEST_P(EverySignalTest, DuringAHoldEndsTheProgramWithTheSourceOff) {
    const int sig = GetParam();
    const std::string name = SignalName(sig);
    const std::string status = CrashSignal(sig) ? "signal " + std::to_string(sig) + " core 0"
                                                : "exit " + std::to_string(128 + sig);
    const std::string reason = "программа получила сигнал " + name + " и завершается";
    RunWaysOut({{name.c_str(), sig, nullptr, status.c_str(), CrashSignal(sig) ? nullptr : reason.c_str(), 0}},
               "QT_QPA_PLATFORM=offscreen " + HoldsOfFiveSeconds());
}

std::vector<int> SignalsToSend() {
    std::vector<int> sent;
    for (int sig : DefaultFatalSignals())
        if (sig != SIGPIPE) sent.push_back(sig);
    return sent;
}

INSTANTIATE_TEST_SUITE_P(Default, EverySignalTest, ::testing::ValuesIn(SignalsToSend()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string n = SignalName(info.param);
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The table itself: what the system ends a process with by default is more
// than the usual few, and the real-time signals are among them.
TEST(DefaultFatalSignals, HoldTheUsualAndTheRealTimeOnes) {
    const std::vector<int> fatal = DefaultFatalSignals();
    for (int sig : {SIGTERM, SIGHUP, SIGXFSZ, SIGXCPU, SIGSYS, SIGTRAP, SIGRTMIN, SIGRTMAX, SIGSEGV})
        EXPECT_NE(std::find(fatal.begin(), fatal.end(), sig), fatal.end()) << SignalName(sig);
    for (int sig : {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGTSTP, SIGWINCH})
        EXPECT_EQ(std::find(fatal.begin(), fatal.end(), sig), fatal.end()) << SignalName(sig);
}

// A file-size limit reached (SIGXFSZ; with it caught a write past the
// limit fails with EFBIG): the program ends in order, never hangs, and
// leaves the source off. The protocol file stands at the limit, so the
// run's first write to it meets it.
TEST_F(SafetyTest, AFileSizeLimitReachedEndsTheProgramInOrder) {
    const int kLimitKb = 256;
    Write(station_ + "/demo.log", std::string(kLimitKb * 1024, 'x'));
    before_ = "ulimit -f " + std::to_string(kLimitKb) + "; ";
    const pid_t pid = Start("QT_QPA_PLATFORM=offscreen " + Unattended("1") + kQuarterTime);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Status(120), "exit " + std::to_string(128 + SIGXFSZ)) << Console();
    const Vq6483CountersFile after = Unit();
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.counters[VQ6483SIM_HV_ON], 0u) << "the source was left on";
    EXPECT_EQ(after.closedRelays, 0u) << "relays were left closed";
    EXPECT_FALSE(after.sessionOpen) << "the unit was not closed";
    EXPECT_NE(Console().find("SIGXFSZ"), std::string::npos) << Console();
}

// A crash (a fault signal, an abort, std::terminate) calls nothing but the
// driver's switch-off and then ends as the crash would, a core dump made
// where the system makes them. An exit or quick_exit from a driver's call
// in the hold comes on the measuring worker: the main thread ends in order
// and the exit goes on with its own status. An exit from a library's own
// thread while the main thread holds switches the source off and ends with
// its status, the protocol left as a crash leaves it.
TEST_F(SafetyTest, ACrashOrAnExitDuringAHoldLeavesTheSourceOff) {
    if (const char* tool = MissingSafetyTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    const std::string env = HoldsOfFiveSeconds();
    const char* const past = "программа завершается, минуя свое завершение";
    RunWaysOut({{"SIGSEGV", 0, "CRASH SEGV", "signal 11 core 1", nullptr, -1},
                {"abort", 0, "CRASH ABRT", "signal 6 core 0", nullptr, 0},
                {"std::terminate", 0, "CRASH TERMINATE", "signal 6 core 0", nullptr, 0},
                {"exit", 0, "CRASH EXIT 3", "exit 3", past, 0},
                {"quick_exit", 0, "CRASH QUICK_EXIT 4", "exit 4", past, 0},
                {"exit on another thread", 0, "CRASH THREAD_EXIT 5", "exit 5", nullptr, 0}},
               desk.Env() + env);
}

// The display server killed during a hold: the program ends in order before
// the window system's layer would end it, the protocol says why.
TEST_F(SafetyTest, TheDisplayKilledDuringAHoldEndsTheProgramWithTheSourceOff) {
    if (const char* tool = MissingSafetyTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    const std::string env = HoldsOfFiveSeconds();
    const size_t from = Protocol().size();
    const pid_t pid = Start(desk.Env() + env);
    ASSERT_GT(pid, 0);
    ASSERT_GT(WaitForAHold(counters_, 0.7, 90), 0u) << Console();
    const Vq6483CountersFile before = Unit();
    desk.KillDisplay();
    EXPECT_EQ(Status(40), "exit 1") << Console();
    const Vq6483CountersFile after = Unit();
    EXPECT_EQ(after.counters[VQ6483SIM_HV_ON], 0u) << "the source was left on";
    EXPECT_GT(after.counters[VQ6483SIM_HV_OFFS], before.counters[VQ6483SIM_HV_OFFS]);
    EXPECT_EQ(after.closedRelays, 0u);
    EXPECT_FALSE(after.sessionOpen) << "the unit was not closed";
    const std::string lines = Protocol(from);
    EXPECT_NE(lines.find("Исполнение прервано: потеряна связь с дисплеем, программа завершается."), std::string::npos)
        << U(lines);
    EXPECT_NE(lines.find("Исполнение программы прервано !!!"), std::string::npos) << U(lines);
    EXPECT_NE(Console().find(U("потеряна связь с дисплеем")), std::string::npos) << Console();
    EXPECT_EQ(NextStart().find(U(kPrevious)), std::string::npos);
}

// The process stopped (SIGSTOP) for 3 s during a dielectric hold and let go
// (SIGCONT): the unit ended its own hold meanwhile, and the program, which
// did not watch that time, holds again from the rise instead of passing;
// a flash-over planted in the gap is found by the query after it. Stopped
// during an insulation switch-on, it reads on at its interval before the
// voltage's period may end, where it would else end on the next reading.
TEST_F(SafetyTest, AStalledProcessPassesNoHoldOnUnwatchedTime) {
    const std::string good = "QT_QPA_PLATFORM=offscreen " + Unattended("6");  // 1.5 s on the wall's clock
    const std::string again = "Выдержка напряжения не прослежена (ОК не опрашивался";
    for (const char* planted : {static_cast<const char*>(nullptr), "FLASHOVER"}) {
        SCOPED_TRACE(planted ? planted : "nothing planted");
        const size_t from = Protocol().size();
        const pid_t pid = Start(good + kQuarterTime);
        ASSERT_GT(pid, 0);
        const uint64_t ons = WaitForAHold(counters_, 0.4, 90);
        ASSERT_GT(ons, 0u) << Console();
        Signal(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (planted) Plant(planted);
        Signal(pid, SIGCONT);
        // The hold the gap was in decided once the next one is under way.
        EXPECT_TRUE(WaitUntil([&] { return Unit().counters[VQ6483SIM_HV_ONS] >= ons + 2; }, 30, 20)) << Console();
        Signal(pid, SIGTERM);
        EXPECT_EQ(Status(40), "exit 143") << Console();
        const std::string lines = Protocol(from);
        if (planted) {
            EXPECT_NE(lines.find("НЕНОРМА: Пробой изоляции"), std::string::npos) << U(lines);
            EXPECT_EQ(lines.find(again), std::string::npos) << U(lines);
        } else {
            // Held again and passed: no breakdown, no error before the signal's.
            EXPECT_EQ(lines.find("Пробой"), std::string::npos) << U(lines);
            EXPECT_EQ(lines.find("не прослежена:"), std::string::npos) << U(lines);
            EXPECT_LT(lines.find(again), lines.find("ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ")) << U(lines);
        }
        EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 0u);
        EXPECT_EQ(Unit().counters[VQ6483SIM_HOT_SWITCHES], 0u);
    }
    {
        SCOPED_TRACE("insulation");
        const pid_t pid = Start(good + "VQ6483_TIME_SCALE=1");
        ASSERT_GT(pid, 0);
        // Twenty readings into a switch-on of the insulation test, near
        // where its readings settle.
        uint64_t readings = 0, offs = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const Vq6483CountersFile c = Unit();
                if (!c.counters[VQ6483SIM_HV_ON]) {
                    readings = 0;
                    return false;
                }
                if (!readings) {
                    readings = c.counters[VQ6483SIM_MEASUREMENTS];
                    offs = c.counters[VQ6483SIM_HV_OFFS];
                }
                return c.counters[VQ6483SIM_MEASUREMENTS] >= readings + 20;
            },
            60, 1))
            << Console();
        Signal(pid, SIGSTOP);
        const Vq6483CountersFile stopped = Unit();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Signal(pid, SIGCONT);
        ASSERT_TRUE(WaitUntil([&] { return Unit().counters[VQ6483SIM_HV_OFFS] > offs; }, 30, 1));
        const uint64_t after = Unit().counters[VQ6483SIM_MEASUREMENTS] - stopped.counters[VQ6483SIM_MEASUREMENTS];
        std::printf("insulation readings after the gap: %llu\n", static_cast<unsigned long long>(after));
        EXPECT_GE(after, 10u) << "the switch-on ended on the readings after the gap";
        Signal(pid, SIGTERM);
        EXPECT_EQ(Status(40), "exit 143");
    }
}

// A second start during a hold (QRX6483 /R with another program): the
// running copy is busy, so a new copy starts, in editing mode beside the
// copy that holds the unit, and neither its start-up window nor its main
// window covers the running copy's high-voltage warning or progress panel.
TEST_F(SafetyTest, ASecondCopyLeavesTheRunningCopysWarningInSight) {
    if (const char* tool = MissingSafetyTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    const std::string fb = Temp("desk-fb");
    ASSERT_EQ(Shell(("mkdir -p '" + fb + "'").c_str()), 0);
    ASSERT_TRUE(desk.Start(fb)) << "no virtual desktop: " << desk.Trouble();
    const std::string env = Unattended("40") + kQuarterTime;
    Write(station_ + "/other.qrx", Bytes(station_ + "/demo.qrx"));
    const pid_t first = Start(desk.Env() + env);
    ASSERT_GT(first, 0);
    ASSERT_GT(WaitForAHold(counters_, 0.7, 90), 0u) << Console();
    const Desktop::Window warning = desk.Find(U("Высокое напряжение"), 10), progress = desk.Find(U("Выполнение"), 10);
    ASSERT_TRUE(warning.box.found);
    ASSERT_TRUE(progress.box.found);
    const pid_t second = Start(desk.Env(), "QRX6483", "other.qrx", 0, "-second");
    ASSERT_GT(second, 0);
    // What the second copy covers: the first copy's own windows lie as they lie.
    auto inSight = [&](const char* when, const char* picture) {
        const std::vector<std::string> own = desk.WindowsOf(first);
        const double w = desk.Uncovered(warning.id, own), p = desk.Uncovered(progress.id, own);
        Picture shot;
        desk.Screen(picture, &shot);
        std::printf("%s: the warning %.0f %% uncovered, the progress panel %.0f %%\n", when, 100 * w, 100 * p);
        EXPECT_GE(w, 0.9) << when;
        EXPECT_GE(p, 0.9) << when;
    };
    // Its start-up window, placed.
    ASSERT_TRUE(WaitUntil([&] { return !desk.WindowsOf(second).empty(); }, 30)) << Console("-second");
    const std::string start = desk.WindowsOf(second).front();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    inSight("its start-up window up", "second-copy-start.png");
    EXPECT_NE(Console("-second").find(U("на станции идет проверка другой копией программы")), std::string::npos)
        << Console("-second");
    // The operator takes it up and closes it: its main window comes, below too.
    desk.Do("xdotool windowactivate --sync " + start);
    desk.KeysTo(Desktop::Window{start, "", {}}, "Return");
    ASSERT_TRUE(WaitUntil([&] { return Console("-second").find(U("готово (редактирование)")) != std::string::npos; },
                          30))
        << Console("-second");
    const Desktop::Window editor = desk.Find("other.qrx", 20);
    ASSERT_TRUE(editor.box.found);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    inSight("its main window up", "second-copy-main.png");
    EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 1u) << "the hold went on";
    auto below = [&] { return desk.Output("xprop -id " + editor.id + " _NET_WM_STATE").find("_NET_WM_STATE_BELOW"); };
    EXPECT_NE(below(), std::string::npos);
    // The test over, the second copy's windows stack as any other.
    Signal(first, SIGTERM);
    EXPECT_EQ(Status(40), "exit 143");
    EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 0u);
    EXPECT_TRUE(WaitUntil([&] { return below() == std::string::npos; }, 10)) << "still below";
    Signal(second, SIGTERM);
    EXPECT_EQ(Status(40, "-second"), "exit 143") << Console("-second");
}

// Another application's window (xmessage) activated during a hold keeps
// the focus: read 1 s and 5 s after, in three holds.
TEST_F(SafetyTest, AHoldTakesNoFocusFromAnotherApplication) {
    if (const char* tool = MissingSafetyTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    const pid_t pid = Start(desk.Env() + Unattended("40") + kQuarterTime);
    ASSERT_GT(pid, 0);
    const std::string messagePid = Temp("xmessage.pid");
    ASSERT_EQ(Shell((desk.Env() + "xmessage -geometry +900+850 'another application' > /dev/null 2>&1 & echo $! > '" +
                           messagePid + "'")
                              .c_str()),
              0);
    NotedPid(Desktop::Read(messagePid));
    std::string other;
    WaitUntil([&] {
        other = desk.Output("xdotool search --onlyvisible --class xmessage");
        other = other.substr(0, other.find('\n'));
        return !other.empty();
    }, 20);
    ASSERT_FALSE(other.empty());
    uint64_t last = 0;
    for (int hold = 0; hold < 3; ++hold) {
        SCOPED_TRACE("hold " + std::to_string(hold + 1));
        // A new hold, the program's own window activated first as the
        // operator's click on it would.
        uint64_t ons = 0;
        ASSERT_TRUE(WaitUntil([&] { return (ons = WaitForAHold(counters_, 0.7, 5)) > last; }, 90)) << Console();
        last = ons;
        if (const Desktop::Window main = desk.Find("demo.qrx", 10); main.box.found)
            desk.Do("xdotool windowactivate --sync " + main.id);
        desk.Do("xdotool windowactivate --sync " + other);
        ASSERT_TRUE(WaitUntil([&] { return desk.Active() == other; }, 10))
            << "the active window: " << desk.Output("xdotool getactivewindow getwindowname");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(desk.Active(), other) << "1 s later: " << desk.Output("xdotool getactivewindow getwindowname");
        std::this_thread::sleep_for(std::chrono::seconds(4));
        EXPECT_EQ(desk.Active(), other) << "5 s later: " << desk.Output("xdotool getactivewindow getwindowname");
        EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ONS], ons) << "the hold was over before the reading";
    }
    Signal(pid, SIGTERM);
    EXPECT_EQ(Status(40), "exit 143");
    const pid_t message = static_cast<pid_t>(std::atoi(Desktop::Read(messagePid).c_str()));
    Signal(message, SIGTERM);
    Desktop::End(message);
}

// Two operators of one station, each an account made for the test (and
// removed with it), start the sample 0.3 s apart on the one station folder,
// each with a home, a table of copies and a stand-in's counters file of its
// own. The first drives the unit to its verdict and writes the protocol;
// the second is told in the program's words which process of which user
// holds the station, opens for editing, never opens the unit, and does not
// say that it wrote a protocol.
TEST_F(SafetyTest, TwoUsersStartingTheStationTogetherDriveItOneAtATime) {
    if (geteuid() != 0) GTEST_SKIP() << "the station's two users are made with useradd, which needs root";
    const std::string base = "qrxsf" + std::to_string(getpid() % 1000000);
    struct User {
        std::string name, home, counters, out, status;
        uid_t uid = 0;
        gid_t gid = 0;
        pid_t pid = 0;
    } users[2];
    struct Accounts {
        User* users;
        ~Accounts() {
            for (int i = 0; i < 2; ++i)
                if (!users[i].name.empty()) Shell("userdel " + users[i].name + " > /dev/null 2>&1");
        }
    } accounts{users};
    for (int i = 0; i < 2; ++i) {
        const std::string name = base + (i ? "b" : "a");
        if (Shell("useradd -M -N -d /nonexistent -s /usr/sbin/nologin " + name + " > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "useradd could not make the test's users here";
        users[i].name = name;
        const passwd* pw = getpwnam(name.c_str());
        ASSERT_NE(pw, nullptr);
        users[i].uid = pw->pw_uid;
        users[i].gid = pw->pw_gid;
    }
    // The folders above the station open for the operators to pass, as they
    // were afterwards; the station folder theirs to write.
    // The programs as well: the build may lie in a home of mode 700.
    const PassableFolders passable(SysDiskPath(dir_.c_str())), programs(Utf8Path(QRX_BIN_DIR, ""));
    ASSERT_EQ(chmod(SysDiskPath(station_.c_str()).c_str(), 0777), 0);
    // At a quarter of the unit's own pace the first run holds the station for seconds
    // after the second copy starts, however loaded the machine.
    HoldOf("1");
    for (int i = 0; i < 2; ++i) {
        User& u = users[i];
        u.home = Temp(("home-" + u.name).c_str());
        ASSERT_EQ(Shell("mkdir -p '" + u.home + "/runtime' && chmod 0700 '" + u.home + "/runtime' && chown -R " + u.name +
                        " '" + u.home + "'"),
                  0);
        u.counters = u.home + "/counters.bin";
        u.out = Temp(("console-" + u.name + ".txt").c_str());
        u.status = Temp(("status-" + u.name + ".txt").c_str());
        const std::string pidFile = u.status + ".pid";
        const std::string env = "env HOME='" + u.home + "' XDG_RUNTIME_DIR='" + u.home + "/runtime' TMPDIR='" + u.home +
                                "' XDG_CONFIG_HOME='" + u.home + "/.config' XDG_DATA_HOME='" +
                                u.home + "/.local/share' QRX_REGISTRY_MACHINE='" + u.home +
                                "/machine-registry' QRX6483_INSTANCE_TABLE=" + table_ + u.name +
                                " QT_QPA_PLATFORM=offscreen QRX6483_AUTORUN='" + u.home + "/shot.png' VQ6483_NETLIST='" +
                                station_ + "/harness_good.net' VQ6483_TIME_SCALE=0.25 VQ6483_COUNTERS_FILE='" + u.counters +
                                "' ";
        ASSERT_EQ(Shell(env + "/usr/bin/python3 '" + Cp1251Path(QRX_SHELL_TEST_DIR, "/wait_status.py") + "' '" +
                        pidFile + "' '" + u.status + "' 0 /usr/bin/setpriv --reuid=" + std::to_string(u.uid) +
                        " --regid=" + std::to_string(u.gid) + " --clear-groups '" + station_ + "/QRX6483_autorun' /R '" +
                        station_ + "/demo.qrx' > '" + u.out + "' 2>&1 &"),
                  0);
        WaitUntil([&] { return (u.pid = NotedPid(Desktop::Read(pidFile))) > 0; }, 10, 20);
        ASSERT_GT(u.pid, 0);
        started_.emplace_back(u.pid, u.status);
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (const User& u : users) {
        SCOPED_TRACE(u.name);
        std::string status;
        WaitUntil([&] { return !(status = Desktop::Read(u.status)).empty(); }, 240, 50);
        EXPECT_EQ(status, "exit 0") << Desktop::Read(u.out);
    }
    const std::string first = Desktop::Read(users[0].out), second = Desktop::Read(users[1].out);
    // The first: the unit driven to the verdict, the protocol written.
    const Vq6483CountersFile a = Vq6483CountersFile::Read(SysDiskPath(users[0].counters.c_str()));
    ASSERT_TRUE(a.valid) << first;
    EXPECT_GT(a.counters[VQ6483SIM_HV_ONS], 0u);
    EXPECT_EQ(a.counters[VQ6483SIM_HV_ON], 0u);
    EXPECT_FALSE(a.sessionOpen);
    EXPECT_NE(first.find("QRX6483: verdict PASS"), std::string::npos) << first;
    EXPECT_NE(first.find("QRX6483: run ended, protocol " + station_ + "/demo.log"), std::string::npos) << first;
    EXPECT_NE(Protocol().find("Все проверки в норме."), std::string::npos) << U(Protocol());
    struct stat st;
    ASSERT_EQ(stat(SysDiskPath((station_ + "/demo.log").c_str()).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, users[0].uid) << "the protocol is not the first user's";
    // The second: told who holds the station, opened for editing, the unit
    // never opened, no protocol said to be written.
    const std::string held = "Аппаратура уже подключена другим процессом QRX6483!\nЕе держит процесс " +
                             std::to_string(users[0].pid) + " пользователя " + users[0].name + ".";
    EXPECT_NE(second.find(U("QRX6483: " + held + " Копия открыта для редактирования.")), std::string::npos) << second;
    EXPECT_NE(second.find(U("QRX6483: готово (редактирование)")), std::string::npos) << second;
    EXPECT_FALSE(Vq6483CountersFile::Read(SysDiskPath(users[1].counters.c_str())).valid) << "the second opened the unit";
    EXPECT_NE(second.find("QRX6483: run ended, no protocol written"), std::string::npos) << second;
    EXPECT_EQ(second.find("protocol " + station_), std::string::npos) << second;
    EXPECT_EQ(first.find(U("Аппаратура уже подключена")), std::string::npos) << first;
    for (const User& u : users) SysRemoveNamedObjects((table_ + u.name).c_str());
}

// The operator at the desk: the sample started for a person (its popups
// written to the console), its start-up window closed, СТАРТ and STOP
// clicked on its main window, the question answered with a click.
class DeskSafetyTest : public SafetyTest {
protected:
    // The program started on the desk in work mode, its main window found.
    bool StartAtTheDesk(const Desktop& desk, const std::string& extra) {
        if (Start(desk.Env() + "QRX6483_WATCH_POPUPS=1 " + extra) <= 0) return false;
        console_.path = out_;
        if (!desk.PassStartWindow([&] { return console_.Said(U("готово (работа с ОК)")) > 0; })) return false;
        main_ = desk.Find("demo.qrx", 20, "", true);
        return main_.box.found;
    }
    // СТАРТ pressed until the run's progress panel shows: the program takes
    // no СТАРТ in the second after a run ended.
    bool StartRun(const Desktop& desk) const {
        for (int i = 0; i < 30; ++i) {
            desk.Press(main_.box.x + 285, main_.box.y + 41);
            if (desk.Find(U("Выполнение"), 1).box.found) return true;
        }
        return false;
    }
    // STOP pressed until the question is asked the n-th time: a click that
    // comes while the window is busy can be lost on a loaded machine.
    bool Stop(const Desktop& desk, size_t n) const {
        for (int i = 0; i < 6; ++i) {
            desk.Press(main_.box.x + 590, main_.box.y + 41);
            if (console_.WaitSaid(U("Прервать исполнение? | [Да] [Нет] [Текущий протокол]"), n, 10)) return true;
        }
        return false;
    }
    // The button of the question (1-based, of so many) clicked.
    bool Answer(const Desktop& desk, int button, int of) const {
        const Desktop::Window popup = desk.Find("QRX-6483", 10);
        if (!popup.box.found) return false;
        desk.Click(popup.box.x + popup.box.width * (2 * button - 1) / (2 * of), popup.box.y + popup.box.height - 24);
        return desk.Gone(popup.id, 10);
    }
    ConsoleFile console_;
    Desktop::Window main_;
};

// STOP during the insulation test of the sample, answered "Да", at several
// moments: early and late in a switch-on, and between two readings with the
// source off. Every time the run reads as stopped, the insulation step named
// as cut, and never as an execution error, though the reading in flight
// found the source that STOP had switched off.
TEST_F(DeskSafetyTest, AStopDuringTheInsulationTestReadsAsAStop) {
    if (const char* tool = MissingSafetyTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    ASSERT_TRUE(StartAtTheDesk(desk, "VQ6483_TIME_SCALE=1")) << Console();
    struct Moment {
        const char* what;
        int onsInto;     // the switch-on of the insulation test to stop in (1 the first)
        double after;    // seconds into it
        bool betweenReadings;  // after its switch-off, before the next one
    } const moments[] = {
        {"at the first switch-on", 1, 0.05, false},
        {"late in the second", 2, 0.5, false},
        {"early in the fourth", 4, 0.15, false},
        {"between the third and the fourth", 3, 0.0, true},
    };
    size_t asked = 0;
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        const size_t from = Protocol().size();
        const uint64_t ons0 = Unit().counters[VQ6483SIM_HV_ONS], offs0 = Unit().counters[VQ6483SIM_HV_OFFS];
        ASSERT_TRUE(StartRun(desk)) << Console();
        // The switch-on counted from the run's start; between readings, its
        // switch-off.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const Vq6483CountersFile c = Unit();
                if (m.betweenReadings)
                    return c.counters[VQ6483SIM_HV_OFFS] >= offs0 + m.onsInto && !c.counters[VQ6483SIM_HV_ON];
                return c.counters[VQ6483SIM_HV_ONS] >= ons0 + m.onsInto && c.counters[VQ6483SIM_HV_ON];
            },
            120, 5))
            << Console();
        std::this_thread::sleep_for(std::chrono::duration<double>(m.after));
        ASSERT_TRUE(Stop(desk, ++asked)) << Console();
        EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 0u) << "the source is on while the operator is asked";
        ASSERT_TRUE(Answer(desk, 1, 3));
        ASSERT_TRUE(WaitUntil([&] { return Protocol(from).find("Исполнение программы прервано") != std::string::npos; },
                              30, 50))
            << U(Protocol(from));
        // The run's verdict panel, if the stopped run shows one, closed.
        WaitUntil([&] { return console_.Said(U("готово")) > 0 && !Unit().counters[VQ6483SIM_HV_ON]; }, 5);
        const std::string lines = Protocol(from);
        EXPECT_NE(lines.find("Не проверено: исполнение прервано"), std::string::npos) << U(lines);
        EXPECT_NE(lines.find("  шаг 9 \"Проверка сопротивления изоляции\" - прерван"), std::string::npos) << U(lines);
        EXPECT_EQ(lines.find("Была обнаружена ошибка процесса исполнения"), std::string::npos) << U(lines);
        EXPECT_EQ(lines.find("ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ"), std::string::npos) << U(lines);
        EXPECT_EQ(lines.find("Испытательное напряжение не включено"), std::string::npos) << U(lines);
        EXPECT_EQ(lines.find("Все проверки в норме"), std::string::npos) << U(lines);
        EXPECT_EQ(Unit().counters[VQ6483SIM_HOT_SWITCHES], 0u);
    }
}

// The host's monotonic clock in microseconds, as the stand-in stamps its
// switch-off.
uint64_t MonotonicMicroseconds() {
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec / 1000);
}

// A state query of the dielectric hold stalls 6 s in the driver (the host
// stalled in the call, the unit's session free meanwhile), and the
// operator presses STOP 1.5 s into it: the source is off within 0.5 s of
// the press, while the query still stalls, and before the question; "Да"
// then ends the run as stopped, with no breakdown read from the voltage
// STOP took off.
TEST_F(DeskSafetyTest, AStopWhileTheHoldsStateQueryStallsSwitchesTheSourceOffAtOnce) {
    if (const char* tool = MissingSafetyTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    HoldOf("30");
    ASSERT_TRUE(StartAtTheDesk(desk, "VQ6483_TIME_SCALE=1 VQ6483_NETLIST='" + station_ + "/harness_good.net'"))
        << Console();
    const size_t from = Protocol().size();
    ASSERT_TRUE(StartRun(desk)) << Console();
    ASSERT_GT(WaitForAHold(counters_, 1.0, 120), 0u) << Console();
    const uint64_t stalls = Unit().counters[VQ6483SIM_STALLS];
    Plant("STALL vq6483_check_state_ext 6");
    ASSERT_TRUE(WaitUntil([&] { return Unit().counters[VQ6483SIM_STALLS] > stalls; }, 10, 2)) << "no stall";
    const uint64_t stalledAt = MonotonicMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(Unit().counters[VQ6483SIM_HV_ON], 1u);
    const uint64_t pressedAt = MonotonicMicroseconds();
    desk.Press(main_.box.x + 590, main_.box.y + 41);
    ASSERT_TRUE(WaitUntil([&] { return Unit().counters[VQ6483SIM_HV_ON] == 0; }, 10, 2)) << "the source stayed on";
    const Vq6483CountersFile off = Unit();
    const double afterPress = (static_cast<double>(off.counters[VQ6483SIM_HV_OFF_AT_US]) - pressedAt) / 1e6;
    std::printf("the source off %.3f s after STOP, %.3f s into a stall of 6 s\n", afterPress,
                (static_cast<double>(off.counters[VQ6483SIM_HV_OFF_AT_US]) - stalledAt) / 1e6);
    EXPECT_GT(afterPress, 0.0);
    EXPECT_LE(afterPress, 0.5) << "STOP waited for the stalled call";
    // The question comes once the source is off.
    ASSERT_TRUE(console_.WaitSaid(U("Прервать исполнение? | [Да] [Нет] [Текущий протокол]"), 1, 20)) << Console();
    EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 0u) << "the source is on while the operator is asked";
    ASSERT_TRUE(Answer(desk, 1, 3));
    ASSERT_TRUE(WaitUntil([&] { return Protocol(from).find("Исполнение программы прервано") != std::string::npos; },
                          40, 50))
        << U(Protocol(from));
    const std::string lines = Protocol(from);
    EXPECT_NE(lines.find("Не проверено: исполнение прервано"), std::string::npos) << U(lines);
    EXPECT_EQ(lines.find("Пробой"), std::string::npos) << U(lines);
    EXPECT_EQ(lines.find("ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ"), std::string::npos) << U(lines);
    EXPECT_EQ(lines.find("Все проверки в норме"), std::string::npos) << U(lines);
    EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 0u);
    EXPECT_EQ(Unit().counters[VQ6483SIM_HOT_SWITCHES], 0u);
}

// STOP while a call of the insulation test stalls, its readings in a time
// window of 3 s: a switch-on that stalls as its voltage comes up (the
// source on meanwhile), and a reading of the window. Each time the source
// is off within 0.5 s of the press, while the call still stalls; the
// question comes once it is off, and "Да" ends the run as stopped.
TEST_F(DeskSafetyTest, AStopWhileACallOfTheInsulationTestStallsSwitchesTheSourceOffAtOnce) {
    if (const char* tool = MissingSafetyTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    ASSERT_TRUE(EditProgram(station_ + "/demo.qrx", "maxChainsGrp=\"0\" longtime=\"0\"",
                            "maxChainsGrp=\"0\" longtime=\"1\" meastime=\"3\""));
    ASSERT_TRUE(StartAtTheDesk(desk, "VQ6483_TIME_SCALE=1 VQ6483_NETLIST='" + station_ + "/harness_good.net'"))
        << Console();
    struct Stalled {
        const char* what;
        const char* planted;
        bool onceOn;  // planted once the insulation test's voltage is on
    } const rows[] = {
        {"a switch-on as its voltage comes up", "STALL vq6483_OnU 6 AFTER", false},
        {"a reading of the time window", "STALL vq6483_measure 6", true},
    };
    size_t asked = 0;
    for (const Stalled& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t from = Protocol().size();
        const uint64_t stalls = Unit().counters[VQ6483SIM_STALLS];
        if (!row.onceOn) Plant(row.planted);
        ASSERT_TRUE(StartRun(desk)) << Console();
        if (row.onceOn) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const Vq6483CountersFile c = Unit();
                    return c.counters[VQ6483SIM_HV_ON] && !c.counters[VQ6483SIM_HV_PRIZ];
                },
                120, 2))
                << Console();
            // Past the switch-on's delay, inside the window.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            Plant(row.planted);
        }
        ASSERT_TRUE(WaitUntil([&] { return Unit().counters[VQ6483SIM_STALLS] > stalls; }, 120, 2)) << "no stall";
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_EQ(Unit().counters[VQ6483SIM_HV_ON], 1u) << "the stalled call holds no voltage";
        const uint64_t pressedAt = MonotonicMicroseconds();
        desk.Press(main_.box.x + 590, main_.box.y + 41);
        ASSERT_TRUE(WaitUntil([&] { return Unit().counters[VQ6483SIM_HV_ON] == 0; }, 10, 2)) << "the source stayed on";
        const double afterPress =
            (static_cast<double>(Unit().counters[VQ6483SIM_HV_OFF_AT_US]) - static_cast<double>(pressedAt)) / 1e6;
        std::printf("%s: the source off %.3f s after STOP\n", row.what, afterPress);
        EXPECT_GT(afterPress, 0.0);
        EXPECT_LE(afterPress, 0.5) << "STOP waited for the stalled call";
        ASSERT_TRUE(console_.WaitSaid(U("Прервать исполнение? | [Да] [Нет] [Текущий протокол]"), ++asked, 20))
            << Console();
        EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 0u) << "the source is on while the operator is asked";
        ASSERT_TRUE(Answer(desk, 1, 3));
        ASSERT_TRUE(WaitUntil(
            [&] { return Protocol(from).find("Исполнение программы прервано") != std::string::npos; }, 40, 50))
            << U(Protocol(from));
        WaitUntil([&] { return console_.Said(U("готово")) > 0 && !Unit().counters[VQ6483SIM_HV_ON]; }, 5);
        const std::string lines = Protocol(from);
        EXPECT_NE(lines.find("Не проверено: исполнение прервано"), std::string::npos) << U(lines);
        EXPECT_NE(lines.find("\"Проверка сопротивления изоляции\" - прерван"), std::string::npos) << U(lines);
        EXPECT_EQ(lines.find("ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ"), std::string::npos) << U(lines);
        EXPECT_EQ(lines.find("Все проверки в норме"), std::string::npos) << U(lines);
        EXPECT_EQ(Unit().counters[VQ6483SIM_HV_ON], 0u);
        EXPECT_EQ(Unit().counters[VQ6483SIM_HOT_SWITCHES], 0u);
    }
}

}  // namespace
