// The last line of defence: a crash calls the handler once in the crashing
// thread and then ends as the crash would; a handler that hangs is cut short
// by its time; an exit calls the exit handler, brought before what was
// registered after it when asked, and told the status exit was given.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/sys/lastresort.h"

namespace {

void Say(const char* text) {
    ssize_t n = write(2, text, __builtin_strlen(text));
    (void)n;
}

void SwitchOff() { Say("switched off\n"); }
void HangForever() {
    Say("hanging\n");
    for (;;) pause();
}
void ThrowOut() noexcept(false) { throw std::runtime_error("uncaught"); }

// The faults are meant: no sanitizer reports them in place of the signal.
__attribute__((no_sanitize("undefined"))) void WriteThroughNull() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}
__attribute__((no_sanitize("undefined"))) void DivideByZero() {
    volatile int zero = 0, one = 1;
    volatile int q = one / zero;
    (void)q;
}
// An illegal instruction (ud2 on x86), not a SIGILL sent.
__attribute__((no_sanitize("undefined"))) void IllegalInstruction() { __builtin_trap(); }

// Each crash, also on another thread: the handler says it ran, and the
// process dies by the crash's own signal.
TEST(LastResortDeathTest, ACrashCallsTheHandlerThenEndsAsTheCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        int signal;
        void (*crash)();
    } const cases[] = {
        {"a write through a null pointer", SIGSEGV, WriteThroughNull},
        {"a division by zero", SIGFPE, DivideByZero},
        {"an illegal instruction", SIGILL, IllegalInstruction},
        {"abort", SIGABRT, [] { std::abort(); }},
        {"an uncaught exception", SIGABRT, [] { std::thread([] { ThrowOut(); }).join(); }},
        {"SIGBUS raised on another thread", SIGBUS, [] { std::thread([] { raise(SIGBUS); }).join(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                SysInstallCrashHandler(SwitchOff);
                c.crash();
                std::_Exit(0);
            },
            testing::KilledBySignal(c.signal), "switched off");
    }
}

TEST(LastResortDeathTest, AHandlerThatHangsIsCutShortByTheCrashsOwnEnd) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer holds a signal back while a handler runs: the
    // alarm cannot cut one short there.
    GTEST_SKIP() << "under the thread sanitizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SysInstallCrashHandler(HangForever);
            raise(SIGSEGV);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "hanging");
}

void First() { Say("first "); }
void Later() { Say("later "); }
// Ends the process at once with what exit was given, plus ten.
void AtOnce() {
    Say("at once ");
    std::_Exit(SysExitingStatus() + 10);
}

TEST(LastResortDeathTest, TheExitHandlerRunsOnExitAndQuickExitBeforeWhatCameLater) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SysInstallExitHandler(First);
            std::atexit(Later);
            SysExitHandlerFirst();
            std::exit(5);
        },
        testing::ExitedWithCode(5), "^first later first $");
    EXPECT_EXIT(
        {
            SysInstallExitHandler(First);
            std::quick_exit(6);
        },
        testing::ExitedWithCode(6), "^first $");
    // exit's status reaches the handler, also from another thread.
    EXPECT_EXIT(
        {
            std::atexit(Later);
            SysInstallExitHandler(AtOnce);
            std::thread([] { std::exit(5); }).join();
        },
        testing::ExitedWithCode(15), "^at once $");
}

}  // namespace
