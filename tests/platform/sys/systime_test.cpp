#include "platform/sys/systime.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "platform/sys/threads.h"

namespace {

// A clock the test moves by hand: its seconds, and how often it was waited on.
struct FakeClock {
    double now;
    int waits = 0;
    const SysClock clock{[](void* d) { return static_cast<FakeClock*>(d)->now; },
                         [](double s, void* d) {
                             static_cast<FakeClock*>(d)->now += s;
                             ++static_cast<FakeClock*>(d)->waits;
                         },
                         this};
    explicit FakeClock(double start) : now(start) {}
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
};

}  // namespace

TEST(SysTime, TimerAndDelayAgree) {
    double t0 = Timer();
    uint64_t k0 = GetTickCount64();
    Delay(0.05);
    double dt = Timer() - t0;
    EXPECT_GE(dt, 0.05);
    EXPECT_LT(dt, 1.0);
    EXPECT_GE(GetTickCount64() - k0, 49u);
    Delay(-1.0);  // nothing to wait for
    EXPECT_LT(Timer() - t0, 1.0);
}

// A clock given to a thread times its Timer, Delay, DelayUntil and Sleep,
// and no other thread's; taken back, the host's clock is there again.
TEST(SysTime, AThreadsOwnClockTimesItsWaitsAlone) {
    FakeClock fake(1000.0);
    SysSetThreadClock(&fake.clock);
    EXPECT_EQ(Timer(), 1000.0);
    Delay(30.0);  // half a minute of the clock, none of the host's
    Sleep(500);
    Delay(0.0);   // nothing to wait for, as on the host's clock
    EXPECT_DOUBLE_EQ(Timer(), 1030.5);
    EXPECT_EQ(fake.waits, 2);
    DelayUntil(1040.0);
    DelayUntil(1000.0);  // passed already
    EXPECT_DOUBLE_EQ(Timer(), 1040.0);
    EXPECT_EQ(fake.waits, 3);
    double other = 0.0;
    bool otherOwn = true;
    std::thread([&] {
        other = Timer();
        otherOwn = SysThreadHasOwnClock();
        Delay(0.01);
    }).join();
    EXPECT_LT(other, 1000.0);  // the host's seconds since the process began
    EXPECT_FALSE(otherOwn);
    EXPECT_TRUE(SysThreadHasOwnClock());
    EXPECT_EQ(fake.waits, 3);
    SysSetThreadClock(nullptr);
    EXPECT_FALSE(SysThreadHasOwnClock());
    const double host = Timer();
    EXPECT_LT(host, 1000.0);
    Delay(0.02);
    EXPECT_GE(Timer() - host, 0.02);
    EXPECT_EQ(fake.waits, 3);
}

// A simulation's clock for the whole process: every thread without a clock
// of its own reads and waits on it, a thread's own clock still comes first,
// and the time goes on from where it stood when the clock came and went,
// never back.
TEST(SysTime, AProcessClockTimesEveryThreadWithoutOneOfItsOwn) {
    FakeClock fake(5.0);
    const double before = Timer();
    SysSetProcessClock(&fake.clock);
    EXPECT_TRUE(SysThreadHasOwnClock());
    const double start = Timer();
    EXPECT_GE(start, before);
    Delay(60.0);  // a minute of the clock, none of the host's
    EXPECT_DOUBLE_EQ(Timer() - start, 60.0);
    double other = 0.0;
    bool otherOwn = false;
    std::thread([&] {
        Sleep(1500);
        other = Timer();
        otherOwn = SysThreadHasOwnClock();
    }).join();
    EXPECT_TRUE(otherOwn);
    EXPECT_DOUBLE_EQ(other - start, 61.5);
    EXPECT_EQ(fake.waits, 2);
    // A thread's own clock is its own still.
    FakeClock mine(5.0);
    SysSetThreadClock(&mine.clock);
    EXPECT_EQ(Timer(), 5.0);
    SysSetThreadClock(nullptr);
    const double last = Timer();
    SysSetProcessClock(nullptr);
    EXPECT_FALSE(SysThreadHasOwnClock());
    const double host = Timer();
    EXPECT_GE(host, last);  // the host's seconds go on from there
    Delay(0.02);
    EXPECT_GE(Timer() - host, 0.02);
    EXPECT_EQ(fake.waits, 2);
}

TEST(SysTime, DateAndTimeTexts) {
    int m = 0, d = 0, y = 0, h = 0, mi = 0, s = 0;
    std::string date, time;
    // Read again when an hour began between the texts and the numbers.
    for (int hour = -1; hour != h;) {
        GetSystemTime(&hour, &mi, &s);
        date = DateStr();
        time = TimeStr();
        GetSystemDate(&m, &d, &y);
        GetSystemTime(&h, &mi, &s);
    }
    char want[16];
    snprintf(want, sizeof want, "%02d-%02d-%04d", m, d, y);
    EXPECT_EQ(date, want);
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time.substr(0, 2), (h < 10 ? "0" : "") + std::to_string(h));

    SysDateTime u{};
    UnixTimeToUtc(86400 * 365, &u);  // 1971-01-01, a Friday
    EXPECT_EQ(u.year, 1971);
    EXPECT_EQ(u.month, 1);
    EXPECT_EQ(u.day, 1);
    EXPECT_EQ(u.dayOfWeek, 5);
    SysDateTime now{};
    std::tm g{}, after{};
    do {  // a new year between the readings: once more
        std::time_t t = std::time(nullptr);
        gmtime_r(&t, &g);
        GetUtcDateTime(&now);
        t = std::time(nullptr);
        gmtime_r(&t, &after);
    } while (after.tm_year != g.tm_year);
    EXPECT_EQ(now.year, g.tm_year + 1900);
}

int Policy() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

// The priority is the thread's own, held only where the system grants it,
// and given back as it was: ordinary again after a raise, a real-time one
// the thread had before kept.
TEST(SysTime, ATimeCriticalThreadIsOrdinaryAgainAfterwards) {
    std::thread([] {
        const int granted = SetTimeCritical(1);
        EXPECT_EQ(granted != 0, Policy() == SCHED_FIFO);
        SetTimeCritical(0);
        EXPECT_EQ(Policy(), SCHED_OTHER);
        EXPECT_EQ(SetTimeCritical(0), 0);  // given back once only
        EXPECT_EQ(Policy(), SCHED_OTHER);
    }).join();
    // The other threads of the process were left alone.
    EXPECT_EQ(Policy(), SCHED_OTHER);

    std::thread([] {
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_RR);
        if (sched_setscheduler(0, SCHED_RR, &p) != 0) return;  // not granted here: nothing to keep
        EXPECT_EQ(SetTimeCritical(1), 1);
        SetTimeCritical(0);
        EXPECT_EQ(Policy(), SCHED_RR);
    }).join();
}
