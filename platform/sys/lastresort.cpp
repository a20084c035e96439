// Crashes and exits: the handlers of platform/sys/lastresort.h.
#include "platform/sys/lastresort.h"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<void (*)(void)> g_crashHandler{nullptr};
std::atomic<int> g_crashSignal{0};
std::atomic<bool> g_crashing{false};
std::terminate_handler g_previousTerminate = nullptr;

// A stack of its own for the main thread's handler: an overflow of its own
// stack is a crash too.
alignas(16) char g_altStack[256 * 1024];

// The crash handler hangs (a driver call that never returns): the crash's
// own default action ends the process now.
extern "C" void OnCrashHandlerTimeout(int) {
  const int sig = g_crashSignal.load();
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

// Once per process, whatever crashes after.
void RunCrashHandler(int sig) {
  if (g_crashing.exchange(true)) return;
  g_crashSignal = sig;
  struct sigaction t = {};
  t.sa_handler = OnCrashHandlerTimeout;
  sigemptyset(&t.sa_mask);
  sigaction(SIGALRM, &t, nullptr);
  alarm(kCrashHandlerSeconds);
  if (void (*fn)(void) = g_crashHandler.load()) fn();
  alarm(0);
}

extern "C" void OnCrashSignal(int sig) {
  RunCrashHandler(sig);
  // The handler was reset to the default as it was entered: the fault's
  // own end, a core dump where the system makes them.
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnTerminate() {
  RunCrashHandler(SIGABRT);
  // The run time's own handler says what was thrown, then aborts.
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

}  // namespace

bool SysIsCrashSignal(int sig) {
  for (int s : kCrashSignals)
    if (s == sig) return true;
  return false;
}

void SysInstallCrashHandler(void (*handler)(void)) {
  g_crashHandler = handler;
  static bool installed = false;
  if (installed) return;
  installed = true;
  stack_t alt = {};
  alt.ss_sp = g_altStack;
  alt.ss_size = sizeof g_altStack;
  sigaltstack(&alt, nullptr);
  struct sigaction sa = {};
  sa.sa_handler = OnCrashSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (int s : kCrashSignals) sigaction(s, &sa, nullptr);
  g_previousTerminate = std::set_terminate(OnTerminate);
}

namespace {
void (*g_exitHandler)(void) = nullptr;
std::atomic<int> g_exitStatus{-1};

// exit's own status goes with it (on_exit), so that a handler may end the
// process with it at once.
void OnExitWithStatus(int status, void*) {
  g_exitStatus = status & 0xFF;
  if (g_exitHandler) g_exitHandler();
}
void OnQuickExit() {
  if (g_exitHandler) g_exitHandler();
}
}  // namespace

void SysInstallExitHandler(void (*handler)(void)) {
  g_exitHandler = handler;
  SysExitHandlerFirst();
}

void SysExitHandlerFirst(void) {
  if (!g_exitHandler) return;
  on_exit(OnExitWithStatus, nullptr);
  std::at_quick_exit(OnQuickExit);
}

int SysExitingStatus(void) { return g_exitStatus.load(); }

namespace {
sem_t g_terminationSem;
std::atomic<bool> g_watchStarted{false};
std::atomic<int> g_terminationSignal{0};
}  // namespace

void SysStartTerminationWatch(void) {
  if (g_watchStarted.exchange(true)) return;
  if (sem_init(&g_terminationSem, 0, 0) != 0) {
    g_watchStarted = false;
    return;
  }
  try {
    std::thread([] {
      while (sem_wait(&g_terminationSem) != 0) {
      }
      std::this_thread::sleep_for(std::chrono::seconds(kTerminationBoundSeconds));
      const int sig = g_terminationSignal.load();
      char line[128];
      const int n = std::snprintf(line, sizeof line,
                                  "QRX6483: signal %d not answered within %u s, the unit is switched off and the program ends\n",
                                  sig, kTerminationBoundSeconds);
      if (n > 0) {
        ssize_t w = write(2, line, static_cast<size_t>(n));
        (void)w;
      }
      // The crash handler's own bound applies: a driver that hangs on the
      // switch-off too ends the process by the signal itself.
      RunCrashHandler(sig);
      _exit(128 + sig);
    }).detach();
  } catch (...) {
    g_watchStarted = false;
  }
}

void SysNoteTerminationSignal(int sig) {
  if (!g_watchStarted.load()) return;
  int expected = 0;
  if (g_terminationSignal.compare_exchange_strong(expected, sig)) sem_post(&g_terminationSem);
}
