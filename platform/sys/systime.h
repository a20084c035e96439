// Timer, delays, tick counts and the date and time texts of the run time.
// Named systime.h so that it never stands in for <time.h>.
#pragma once
#include <cstdint>

#include "platform/sys/wintypes.h"

// Seconds on a monotonic clock since an arbitrary origin (the process start),
// as the run time's Timer gives them.
double Timer();

// Blocks the calling thread for the given seconds (nothing for <= 0).
void Delay(double seconds);

// Blocks the calling thread until Timer() reaches the moment (nothing when
// it has passed).
void DelayUntil(double moment);

// With 1 the calling thread's sleeps end within microseconds of their moment
// (the system otherwise lets them run some 50 us late to bunch wake-ups);
// with 0 they take the usual slack again. Gives the previous setting.
int SetFineSleep(int on);

// With 1 the calling thread runs ahead of the ordinary work of the machine
// (a low real-time priority, where the system grants one: as root or with
// an RLIMIT_RTPRIO), so that a process sharing its core cannot hold it past
// a moment it waits for; where the priority is refused (an ordinary user)
// the thread asks the scheduler's shortest slice instead, so that it is
// still run at once when it wakes. With 0 it is an ordinary thread again.
// Meant for a thread that sleeps most of the time. Gives whether the
// priority is held.
int SetTimeCritical(int on);

// Another clock for the calling thread's Timer, Delay, DelayUntil and Sleep,
// for a test that times what the system does on a simulated station's clock
// instead of the host's (whose pace a loaded machine changes): now() gives
// the clock's seconds, wait(s) lets s of them pass. Other threads keep the
// host's clock. nullptr puts the host's back. The clock must outlive its use.
struct SysClock {
    double (*now)(void* data);
    void (*wait)(double seconds, void* data);
    void* data;
};
void SysSetThreadClock(const SysClock* clock);
// The calling thread's own clock, nullptr when it keeps the host's (or the
// process's): a thread started to work for it is put on the same one.
const SysClock* SysThreadClock();
// Lets the seconds pass on the calling thread's own clock; false (and nothing
// done) when the thread keeps the host's.
bool SysWaitOnThreadClock(double seconds);
// True while the calling thread is timed on a clock of its own (or the
// process on the clock of a simulation).
bool SysThreadHasOwnClock();

// The clock of every thread that has none of its own: a simulated station
// whose unit runs at no pace of its own (the main unit's stand-in at time
// scale 0) paces the whole program by the unit's clock, so that the program
// waits for nothing the unit does not make it wait for. The time goes on
// from where it stood when the clock is set and when it is taken away
// (nullptr); the clock must outlive its use. Exported from the program's
// executable under this name for the library that simulates the unit.
extern "C" void SysSetProcessClock(const SysClock* clock);

// Milliseconds on a monotonic clock; wraps after 49.7 days like Win32's.
DWORD GetTickCount();
uint64_t GetTickCount64();

// One broken-down date and time.
struct SysDateTime {
    int year;
    int month;        // 1..12
    int day;          // 1..31
    int hour;         // 0..23
    int minute;
    int second;
    int millisecond;
    int dayOfWeek;    // 0 Sunday .. 6 Saturday
};

// The present moment, local and UTC.
void GetLocalDateTime(SysDateTime* out);
void GetUtcDateTime(SysDateTime* out);

// Seconds since 1970-01-01 UTC into local or UTC parts.
void UnixTimeToLocal(int64_t unixSeconds, SysDateTime* out);
void UnixTimeToUtc(int64_t unixSeconds, SysDateTime* out);
// Seconds since 1970-01-01 UTC, now.
int64_t UnixTimeNow();

// "MM-DD-YYYY" and "HH:MM:SS" of the local date and time. The text lives in
// a buffer of the calling thread until its next call.
char* DateStr();
char* TimeStr();

// Local date and time through out-parameters; 0.
int GetSystemDate(int* month, int* day, int* year);
int GetSystemTime(int* hours, int* minutes, int* seconds);

// Seeds srand() from the timer and the clock, so that two starts in the same
// second still draw different numbers.
void SeedRandomFromTimer();
