// The process's last line of defence: what runs however it ends, besides the
// program's own shutdown and the termination signals it hears (ui.h).
//
// A crash (a fault signal: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, or
// std::terminate with an uncaught exception) calls the crash handler in the
// thread that crashed, once, at most kCrashHandlerSeconds; then the signal's
// default action ends the process as it would have (a core dump). The
// handler may make only async-signal-safe calls: through function pointers
// resolved beforehand, no heap, no stdio, no locks of the program's.
//
// exit and quick_exit, from wherever they are called, call the exit
// handler first among the process's exit handlers, in the calling thread;
// when it returns, the exit goes on with its own status.
#pragma once

constexpr unsigned kCrashHandlerSeconds = 3;
// A termination signal that the program's own end has not answered within
// this time (its main thread in a driver call that never returns): the
// crash handler switches the unit off and the process ends with 128 + the
// signal.
constexpr unsigned kTerminationBoundSeconds = 22;

void SysInstallCrashHandler(void (*handler)(void));
// The fault signals the crash handler takes; every other signal that ends
// the process by default is a termination signal (ui.h).
bool SysIsCrashSignal(int sig);
// Registered with atexit and at_quick_exit: it runs before the exit
// handlers registered before it, and after those registered after it (the
// destructors of the statics constructed since, a library's loaded since).
// Install it once what it calls is loaded, and bring it to the front again
// (SysExitHandlerFirst) before a time it matters in; it must bear being
// called more than once.
void SysInstallExitHandler(void (*handler)(void));
void SysExitHandlerFirst(void);
// The status exit was called with, from the exit handler; -1 in quick_exit,
// whose status is not told.
int SysExitingStatus(void);
// Starts the watch behind every termination signal (once); then
// SysNoteTerminationSignal, which is async-signal-safe, arms it from the
// signal handler itself, so that it runs whatever the main thread does.
void SysStartTerminationWatch(void);
void SysNoteTerminationSignal(int sig);
