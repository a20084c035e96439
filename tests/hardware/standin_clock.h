// A test's thread timed on the main unit stand-in's simulated clock
// (vq6483sim_clock): its Timer, Delay, DelayUntil and Sleep read and move
// that clock, so that what the system does by the clock comes out the same
// on a loaded machine as on an idle one.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "hardware/vq6483vxi_32.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/systime.h"

namespace standin_clock {

using ClockFn = int32_t (*)(uint32_t, double, double*);
inline ClockFn Export() {
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    return lib ? reinterpret_cast<ClockFn>(GetProcAddress(lib, "vq6483sim_clock")) : nullptr;
}

// A unit opened anew starts its clock at 0: the thread's clock goes on from
// where the last one stood; without a unit it moves by the thread's waits.
struct State {
    uint32_t (*session)() = nullptr;  // the main unit's session now, 0 none
    bool (*hostPaced)() = nullptr;    // another thread timed by the host's clock is at work
    uint32_t last_session = 0;
    double offset = 0.0, last = 0.0;
    std::thread::id owner;  // the thread put on the clock
};
inline State g_state;
// A thread the system starts on the caller's clock (the vibration sampler)
// reads and moves it too.
inline std::mutex g_lock;

inline double Now(void*) {
    double t = 0.0;
    ClockFn f = Export();
    std::lock_guard<std::mutex> hold(g_lock);
    const uint32_t session = g_state.session ? g_state.session() : 0;
    if (!f || f(session, 0.0, &t) != 0) return g_state.last;
    if (session != g_state.last_session || t + g_state.offset < g_state.last) {  // never back
        g_state.last_session = session;
        g_state.offset = g_state.last - t;
    }
    g_state.last = t + g_state.offset;
    return g_state.last;
}

// At TIME_SCALE 0 a wait sleeps the share of its seconds that CLOCK_SLEEP
// gives: the unit sleeps it itself, and without a unit this clock sleeps as
// one opened now would. While another thread timed by the host's clock is at
// work (a parallel task) every wait sleeps all its seconds, so that the
// other thread gets on as far as this clock moves; so does a wait on a
// thread the system started on the clock, beside the thread that was put on
// it, which works on (its events wait for) the host's clock meanwhile.
inline double SleepShare() {
    const char* share = std::getenv("VQ6483_CLOCK_SLEEP");
    return share ? std::atof(share) : 1.0;
}
inline void Wait(double seconds, void*) {
    // As on a real clock every wait takes some time (the system's loops wait
    // out what remains in ever smaller steps).
    seconds = std::max(seconds, 1e-6);
    const double share = SleepShare();
    ClockFn f = Export();
    const bool onUnit = f && f(g_state.session ? g_state.session() : 0, seconds, nullptr) == 0;
    if (!onUnit) {
        std::lock_guard<std::mutex> hold(g_lock);
        g_state.last += seconds;
    }
    const bool beside = std::this_thread::get_id() != g_state.owner;
    const double paced = beside || (g_state.hostPaced && g_state.hostPaced()) ? std::max(share, 1.0) : share;
    const double owed = paced - (onUnit ? share : 0.0);
    if (owed > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds * owed));
    else if (!onUnit) std::this_thread::yield();
}

inline const SysClock kClock{Now, Wait, nullptr};

// Puts the calling thread on the clock until SysSetThreadClock(nullptr).
inline void Use(uint32_t (*session)(), bool (*hostPaced)() = nullptr) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_state = State{};
    g_state.session = session;
    g_state.hostPaced = hostPaced;
    g_state.owner = std::this_thread::get_id();
    SysSetThreadClock(&kClock);
}

}  // namespace standin_clock
