#include "platform/sys/systime.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();

void fromTm(const std::tm& t, int ms, SysDateTime* out) {
    out->year = t.tm_year + 1900;
    out->month = t.tm_mon + 1;
    out->day = t.tm_mday;
    out->hour = t.tm_hour;
    out->minute = t.tm_min;
    out->second = t.tm_sec;
    out->millisecond = ms;
    out->dayOfWeek = t.tm_wday;
}

uint64_t monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void nowParts(bool local, SysDateTime* out) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t{};
    time_t s = ts.tv_sec;
    if (local) localtime_r(&s, &t);
    else gmtime_r(&s, &t);
    fromTm(t, static_cast<int>(ts.tv_nsec / 1000000), out);
}

}  // namespace

static thread_local const SysClock* t_clock = nullptr;

namespace {

// The process's clock while a simulation sets one: Timer() is `base` plus
// the seconds the clock has moved since it read `clockBase`. Records are
// kept for the process's life (it sets one once or twice), so that a thread
// reading the one just replaced still reads a valid one.
struct ProcessClock {
    const SysClock* clock;
    double base, clockBase;
};
std::atomic<const ProcessClock*> g_processClock{nullptr};
// Added to the host's seconds once a process clock is taken away, so that
// the time goes on from where that clock left it.
std::atomic<double> g_hostOffset{0.0};
// The process clock's latest reading: where the host's seconds go on from,
// without asking a clock that is being taken away (its library may be
// leaving the process).
std::atomic<double> g_lastPaced{0.0};

double HostNow() { return std::chrono::duration<double>(Clock::now() - g_start).count() + g_hostOffset.load(); }

// The calling thread's clock: its own, else the process's; nullptr: the host's.
struct Paced {
    const SysClock* clock = nullptr;
    const ProcessClock* process = nullptr;
};
Paced PacedBy() {
    if (const SysClock* c = t_clock) return {c, nullptr};
    if (const ProcessClock* p = g_processClock.load(std::memory_order_acquire)) return {p->clock, p};
    return {};
}

}  // namespace

double Timer() {
    const Paced p = PacedBy();
    if (p.process) {
        const double t = p.process->base + (p.clock->now(p.clock->data) - p.process->clockBase);
        g_lastPaced.store(t, std::memory_order_relaxed);
        return t;
    }
    if (p.clock) return p.clock->now(p.clock->data);
    return HostNow();
}

void Delay(double seconds) {
    if (!(seconds > 0)) return;
    if (const Paced p = PacedBy(); p.clock) {
        p.clock->wait(seconds, p.clock->data);
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void DelayUntil(double moment) {
    const double left = moment - Timer();
    if (!(left > 0)) return;
    if (const Paced p = PacedBy(); p.clock) {
        p.clock->wait(left, p.clock->data);
        return;
    }
    // An absolute wake-up on the same clock as Timer(): a signal that ends
    // the sleep early does not stretch it.
    const auto at = g_start + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(moment - g_hostOffset.load()));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int SetFineSleep(int on) {
    const long was = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // 0 gives the thread its default slack again.
    prctl(PR_SET_TIMERSLACK, on ? 1000UL : 0UL, 0, 0, 0);
    return was > 0 && was <= 1000 ? 1 : 0;
}

namespace {

// The kernel's sched_attr (sched_setattr has no wrapper in this glibc).
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};

// An ordinary thread's time slice: the shortest the scheduler takes
// (0.1 ms), or its own again with 0. A thread with a short slice is run at
// once when it wakes, ahead of a process that keeps the core busy through
// its longer slices; a kernel without slices of a thread's own ignores it.
bool SetSlice(uint64_t nanoseconds) {
    SchedAttr a{};
    if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0 || a.policy != SCHED_OTHER) return false;
    a.size = sizeof a;
    a.flags &= 0x01;  // SCHED_FLAG_RESET_ON_FORK kept, nothing else
    a.runtime = nanoseconds;
    return syscall(SYS_sched_setattr, 0, &a, 0) == 0;
}

}  // namespace

int SetTimeCritical(int on) {
    thread_local bool raised = false, shortened = false;
    sched_param param{};
    if (!on) {
        // Only a priority raised here is given back: one the thread was
        // started with (chrt) stays.
        if (raised) sched_setscheduler(0, SCHED_OTHER, &param);
        if (shortened) SetSlice(0);
        raised = shortened = false;
        return 0;
    }
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) return 1;
    // The lowest real-time priority: above every ordinary process, below
    // the system's own real-time threads. A child forked meanwhile starts
    // ordinary.
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    raised = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
    // Refused (an ordinary user): the next best an ordinary thread may ask.
    if (!raised && !shortened) shortened = SetSlice(100000);
    return raised ? 1 : 0;
}

void SysSetThreadClock(const SysClock* clock) { t_clock = clock; }

const SysClock* SysThreadClock() { return t_clock; }

extern "C" __attribute__((visibility("default"))) void SysSetProcessClock(const SysClock* clock) {
    static std::mutex setting;
    std::lock_guard<std::mutex> hold(setting);
    const ProcessClock* was = g_processClock.load();
    const double now = was ? std::max(was->base, g_lastPaced.load()) : HostNow();
    if (clock) {
        // Kept for the process's life, where a thread may still read one.
        static auto* kept = new std::deque<ProcessClock>;
        kept->push_back({clock, now, clock->now(clock->data)});
        g_processClock.store(&kept->back(), std::memory_order_release);
        g_lastPaced.store(now);
        return;
    }
    g_processClock.store(nullptr, std::memory_order_release);
    // The host's seconds go on from here, never back.
    const double host = HostNow();
    if (now > host) g_hostOffset.store(g_hostOffset.load() + (now - host));
}

bool SysWaitOnThreadClock(double seconds) {
    const Paced p = PacedBy();
    if (!p.clock) return false;
    p.clock->wait(seconds, p.clock->data);
    return true;
}

bool SysThreadHasOwnClock() { return PacedBy().clock != nullptr; }

DWORD GetTickCount() { return static_cast<DWORD>(monotonicMs()); }
uint64_t GetTickCount64() { return monotonicMs(); }

void GetLocalDateTime(SysDateTime* out) { nowParts(true, out); }
void GetUtcDateTime(SysDateTime* out) { nowParts(false, out); }

void UnixTimeToLocal(int64_t unixSeconds, SysDateTime* out) {
    time_t s = static_cast<time_t>(unixSeconds);
    std::tm t{};
    localtime_r(&s, &t);
    fromTm(t, 0, out);
}

void UnixTimeToUtc(int64_t unixSeconds, SysDateTime* out) {
    time_t s = static_cast<time_t>(unixSeconds);
    std::tm t{};
    gmtime_r(&s, &t);
    fromTm(t, 0, out);
}

int64_t UnixTimeNow() { return static_cast<int64_t>(time(nullptr)); }

char* DateStr() {
    thread_local char buf[16];
    SysDateTime d;
    GetLocalDateTime(&d);
    snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.month, d.day, d.year);
    return buf;
}

char* TimeStr() {
    thread_local char buf[16];
    SysDateTime d;
    GetLocalDateTime(&d);
    snprintf(buf, sizeof buf, "%02d:%02d:%02d", d.hour, d.minute, d.second);
    return buf;
}

int GetSystemDate(int* month, int* day, int* year) {
    SysDateTime d;
    GetLocalDateTime(&d);
    if (month) *month = d.month;
    if (day) *day = d.day;
    if (year) *year = d.year;
    return 0;
}

int GetSystemTime(int* hours, int* minutes, int* seconds) {
    SysDateTime d;
    GetLocalDateTime(&d);
    if (hours) *hours = d.hour;
    if (minutes) *minutes = d.minute;
    if (seconds) *seconds = d.second;
    return 0;
}

void SeedRandomFromTimer() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    auto mixed = static_cast<unsigned>(Timer() * 1e6) ^ static_cast<unsigned>(ts.tv_nsec) ^
                 static_cast<unsigned>(ts.tv_sec) ^ (static_cast<unsigned>(getpid()) << 16);
    srand(mixed);
}
