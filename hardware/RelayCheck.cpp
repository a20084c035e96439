// The relay check: a UUT relay's contacts at rest, switched by its coil
// through the command lines and released again, with the switching times
// taken by a sampler thread that measures the watched contacts as fast as
// the main unit allows while the main thread drives the coil.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"

namespace {

constexpr double kOpen = 100000.0;          // a contact above this is open
constexpr double kSamplerOpen = 1e9;        // runs above this are compressed
constexpr double kReadingLimit = 5.0;       // one reading at most, s
constexpr double kDefaultNorm = 50.0;       // closed-contact norm without a usable one
constexpr double kShortest = 0.001;         // shortest reported time
// Times under 2.5 ms are logged as below 2 ms: 0.0024 s takes that form, while 0.0025 s is printed
// as a duration.
constexpr double kBelowResolution = 0.0025; // shown as "<2 мс"
// AverageResistance tests the elapsed time after a reading, so one reading is taken however long
// it lasts; after that, this window or kAverageMax readings, whichever comes first, ends the
// average.
constexpr double kAverageWindow = 0.0199;
constexpr int kAverageMax = 32;

// CMD_NONE doubles as the acknowledgement: the sampler stores it after acting on a restart or a
// pause. CMD_END is left standing, and ST_ENDED answers it instead.
enum : int32_t { CMD_NONE = 0, CMD_RESTART = 1, CMD_PAUSE = 2, CMD_END = 3 };
enum : int32_t { ST_STARTED = 0, ST_SAMPLING = 1, ST_PAUSED = 2, ST_ENDED = 3 };

}  // namespace

// The sampler's control words and samples. A sample is written completely
// before the count is released; the main thread reads only below the count
// it acquired, and each command is taken (0) before the next is written.
std::atomic<int32_t> RelaySamplerCommand{CMD_NONE};
// While the sampler runs, it alone writes the state. TestRelay presets ST_ENDED before the thread
// exists, so the first wait must tell that preset from a sampler that has gone.
std::atomic<int32_t> RelaySamplerState{ST_ENDED};
std::atomic<int32_t> RelaySampleCount{0};
RelaySample RelaySamples[RELAY_SAMPLE_MAX];

namespace {

// The sampler rewrites the time of its last kept sample while it compresses
// an open run, so samples are written and read under this lock.
std::mutex g_samplesLock;

// Returns a copy, so time and value belong together after the lock is released. The index must lie
// below a count acquired from RelaySampleCount; there is no range check.
RelaySample SampleAt(int32_t i) {
    std::lock_guard<std::mutex> hold(g_samplesLock);
    return RelaySamples[i];
}

}  // namespace

// Takes a pending command at the top of a pass, then makes one reading and publishes it. As
// commands are looked at between readings, an acknowledged pause means that no reading is in
// progress and the main thread may use the meter. A failed or overlong reading ends the thread
// with ST_ENDED.
static DWORD RelaySampler(void*) {
    const uint32_t vi = instr6483 ? instr6483->session : 0;
    RelaySampleCount.store(0, std::memory_order_release);
    for (;;) {
        const int32_t command = RelaySamplerCommand.load(std::memory_order_acquire);
        if (command == CMD_END) {
            RelaySamplerState.store(ST_ENDED, std::memory_order_release);
            return 0;
        }
        if (command == CMD_RESTART) {
            // State and count are reset before the command is cleared. Once Command returns,
            // WaitState(ST_SAMPLING) cannot be satisfied by the previous run, and no old sample
            // lies below the count.
            RelaySamplerState.store(ST_STARTED, std::memory_order_release);
            RelaySampleCount.store(0, std::memory_order_release);
            RelaySamplerCommand.store(CMD_NONE, std::memory_order_release);
        } else if (command == CMD_PAUSE) {
            RelaySamplerState.store(ST_PAUSED, std::memory_order_release);
            RelaySamplerCommand.store(CMD_NONE, std::memory_order_release);
        }
        int32_t n = RelaySampleCount.load(std::memory_order_relaxed);
        // A full array pauses the sampling, which keeps the write at index n in bounds and leaves
        // the samples readable. A restart zeroes the count earlier in the pass and so gets past
        // this test.
        if (n >= RELAY_SAMPLE_MAX) RelaySamplerState.store(ST_PAUSED, std::memory_order_release);
        if (RelaySamplerState.load(std::memory_order_relaxed) == ST_PAUSED) {
            Sleep(1);
            continue;
        }
        if (SetMeterStatus(vq6483_measure_start(vi)) < 0) {
            RelaySamplerState.store(ST_ENDED, std::memory_order_release);
            return 0;
        }
        double t = Timer();
        int32_t pending = 1;
        double value = 0.0, value2 = 0.0;
        while (pending) {
            const int32_t s = SetMeterStatus(vq6483_measure_result(vi, &pending, &value, &value2));
            if (s < 0) {
                RelaySamplerState.store(ST_ENDED, std::memory_order_release);
                return 0;
            }
            // The limit applies while the reading is still pending, so one that completes late is
            // kept. As an int32_t the status stored below is negative, which is how this code
            // recognises a failure.
            if (pending && Timer() - t > kReadingLimit) {
                SetMeterStatus(static_cast<int32_t>(0xBFFC0805));
                RelaySamplerState.store(ST_ENDED, std::memory_order_release);
                return 0;
            }
        }
        // A sample is stamped with the middle of its reading: started at 1.000 s and finished at
        // 1.004 s, it gets 1.002 s. The stamp is taken before the post-processing, whose duration
        // therefore does not shift it.
        t = (t + Timer()) / 2.0;
        HardwareHooks.postProcessMeasValue(1, 0, &value);
        std::unique_lock<std::mutex> hold(g_samplesLock);
        // Two open samples must already be stored, so a run keeps its first time and its latest:
        // open readings at 1.00, 1.01 and 1.02 s leave samples at 1.00 and 1.02 s. Sample 0 is
        // never rewritten, and Switch relies on its time.
        if (n >= 2 && value > kSamplerOpen && RelaySamples[n - 1].value > kSamplerOpen &&
            RelaySamples[n - 2].value > kSamplerOpen) {
            // A long open run keeps one sample whose time moves on.
            RelaySamples[n - 1].time = t;
            RelaySampleCount.store(n, std::memory_order_release);
        } else {
            RelaySamples[n] = RelaySample{t, value};
            RelaySampleCount.store(n + 1, std::memory_order_release);
        }
        // Set after the sample is published, so a main thread that sees ST_SAMPLING following a
        // restart finds at least one sample of the new run.
        RelaySamplerState.store(ST_SAMPLING, std::memory_order_release);
    }
}

// Measures one pair on its own: connect, settle, average, then take the connection off whether or
// not the readings succeeded. The sampler has to be paused, since both use the same session. On
// failure *out is left untouched, so callers test the returned status before the value.
int32_t AverageResistance(int32_t point1, int32_t point2, double norm, double* out) {
    const uint32_t vi = instr6483 ? instr6483->session : 0;
    int32_t s = SetMeterStatus(vq6483_conn_2p(vi, 1, point1, point2));
    if (s >= 0) s = SetMeterStatus(vq6483_do_connect(vi));
    if (s >= 0) {
        HardwareHooks.settleAfterConnect();
        double sum = 0.0;
        int n = 0;
        const double first = Timer();
        do {
            double v = 0.0;
            s = SetMeterStatus(HardwareHooks.measureInCurrentMode(0, norm, &v));
            if (s < 0) break;
            sum += v;
            ++n;
        } while (Timer() - first <= kAverageWindow && n < kAverageMax);
        // A non-negative status here means the first reading succeeded, so n is at least 1 and the
        // division is defined.
        if (s >= 0 && out) *out = sum / n;
    }
    vq6483_conn_off_all(vi);
    return LastMeterStatus.load();
}

namespace {

// The window in which a direction's switching is awaited.
double SwitchWindow(double wait, const NormCriterion& norm) {
    // Without a norm the given wait is the window, or 0.1 s when no wait is given.
    if (norm.kind == 0) return wait > 0.0 ? wait : 0.1;
    double m = 0.0;
    HardwareHooks.criterionMaxMagnitude(&norm.boundCodes[0], &norm.bounds[0], norm.nominal, &m);
    if (wait > m) return wait;
    // The margin over the largest bound lets a late switching still be timed and compared with the
    // norm: 0.05 s gives 0.15, 1 s gives 1.6, 10 s gives 12.5 and 100 s gives 111.
    if (m < 0.1) return m + 0.1;
    if (m < 5.0) return m + 0.5 * m + 0.1;
    if (m < 50.0) return m + 0.2 * m + 0.5;
    return m + 0.1 * m + 1.0;
}

// Takes a one-based number, so callers holding zero-based points add 1. A missing table or a
// number out of range gives "?", so the message can still be printed.
const char* ChannelUutName(int32_t contactNumber) {
    const int32_t p = contactNumber - 1;
    return SwitchChans && p >= 0 && p < SwitchChanCount ? SwitchChans[p].uutName : "?";
}

// Waits, yielding, until the sampler took the command; false when it ended.
bool Command(int32_t command) {
    RelaySamplerCommand.store(command, std::memory_order_release);
    while (RelaySamplerCommand.load(std::memory_order_acquire) != CMD_NONE) {
        // An ended sampler clears no command, so without this test the loop would spin for good.
        if (RelaySamplerState.load(std::memory_order_acquire) == ST_ENDED) return false;
        SwitchToThread();
    }
    return true;
}

// The first command (pause) taken by a sampler just started.
bool WaitTaken() {
    // ST_ENDED alone is no failure here: TestRelay stores it before the thread has run, and
    // Command would give up on it at once.
    while (RelaySamplerCommand.load(std::memory_order_acquire) != CMD_NONE) {
        if (RelaySamplerState.load(std::memory_order_acquire) == ST_ENDED &&
            RelaySamplerCommand.load(std::memory_order_acquire) == CMD_END)
            return false;
        SwitchToThread();
    }
    return true;
}

// Has no timeout of its own. A sampler that stays paused would keep it waiting for ST_SAMPLING, so
// callers send CMD_RESTART first.
bool WaitState(int32_t state) {
    for (;;) {
        const int32_t s = RelaySamplerState.load(std::memory_order_acquire);
        if (s == state) return true;
        if (s == ST_ENDED) return false;
        SwitchToThread();
    }
}

struct Coil {
    int32_t lines[2] = {0, 0};
    int32_t counts[2] = {0, 0};
    ContactRecord* contacts[2][4] = {};
    ContactRecord* const* lists[2] = {contacts[0], contacts[1]};
    int nLines = 2;
};

// Turns one-based contact slots into the arrays the command task takes. A group's count runs to
// its last used slot, so gaps stay in place as null: slots 5, 0, 7, 0 give a count of 3 with a
// null in the middle.
Coil CoilOf(const RelayDescr& r, const int32_t (&slots)[2][4]) {
    Coil c;
    c.nLines = 0;
    for (int g = 0; g < 2; ++g) {
        c.lines[g] = r.lines[g];
        int last = 0;
        for (int k = 0; k < 4; ++k)
            if (slots[g][k] > 0) last = k + 1;
        c.counts[g] = last;
        for (int k = 0; k < last; ++k) {
            const int32_t point = slots[g][k] - 1;
            c.contacts[g][k] = point >= 0 && point < ContactCount ? &ContactTable[point] : nullptr;
        }
        // The number of lines reaches to the last group with a line set, so a line in the second
        // group alone still gives 2.
        if (r.lines[g]) c.nLines = g + 1;
    }
    if (c.nLines == 0) c.nLines = 2;
    return c;
}

bool HasSlots(const int32_t (&slots)[2][4]) {
    for (const auto& g : slots)
        for (int32_t v : g)
            if (v > 0) return true;
    return false;
}

struct Pairs {
    int32_t a[12], b[12];
    int n = 0;
};

// Converts one-based pairs to zero-based points and stops at the first incomplete pair: (3,4),
// (0,0), (5,6) yields just points 2 and 3.
Pairs PairsOf(const int32_t (&pairs)[12][2]) {
    Pairs p;
    for (const auto& q : pairs) {
        if (q[0] <= 0 || q[1] <= 0) break;
        p.a[p.n] = q[0] - 1;
        p.b[p.n++] = q[1] - 1;
    }
    return p;
}

// One check of one relay. Prepare must succeed and the sampler must be running but paused before
// Run is called. Relay faults are counted, while failures of the equipment are kept apart in the
// flags and LastMeterStatus, so that TestRelay can tell a bad relay from a check that did not
// finish. The descriptor is held by reference and must outlive the object.
class RelayCheck {
public:
    RelayCheck(void* owner, const RelayDescr& r) : owner_(owner), r_(r) {}
    // The norms, windows and the meter's resistance mode; false when the
    // mode could not be set up.
    bool Prepare();
    int Run();
    bool TaskFailed() const { return taskFailed_; }
    bool SamplerEnded() const { return samplerEnded_; }

private:
    void Fault(const char* format, ...) QRX_PRINTF(2, 3);
    int32_t Measure(int32_t a, int32_t b, double* v) { return AverageResistance(a, b, rn_, v); }
    bool ConnectWatched();
    // Drives the coil and polls the samples within the window; false when
    // the task could not be started or the sampler ended.
    bool Switch(const char* task, bool on, double window, double* dt, double* lastR);
    // Faults are left out on purpose of this test: the remaining pairs are still measured and
    // reported after a fault, but not after the meter, the task or the sampler has failed.
    bool Stopped() const { return LastMeterStatus.load() < 0 || taskFailed_ || samplerEnded_; }

    void* owner_;
    const RelayDescr& r_;
    double rn_ = kDefaultNorm;
    double onWindow_ = 0.1, offWindow_ = 0.1;
    Pairs no_, nc_;
    // Make pairs are watched when the relay has them, break pairs otherwise. The choice holds for
    // both directions, so the release time too comes from the make pairs where they exist.
    bool watchNo_ = false;
    int faults_ = 0;
    bool taskFailed_ = false, samplerEnded_ = false;
};

// Logging and counting go together, because Run returns the count and TestRelay takes zero as the
// sign of a good relay. Text beyond 511 bytes is cut.
void RelayCheck::Fault(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogMsg(2, "%s", text);
    ++faults_;
}

// Connects the whole watched group for the sampler, so one reading covers its pairs together. It
// is called again before each switching because the measurements of single pairs take the
// connection off.
bool RelayCheck::ConnectWatched() {
    const uint32_t vi = instr6483 ? instr6483->session : 0;
    const Pairs& w = watchNo_ ? no_ : nc_;
    int32_t s = SetMeterStatus(vq6483_conn_2gp(vi, 1, w.a, w.n, w.b, w.n));
    if (s >= 0) s = SetMeterStatus(vq6483_do_connect(vi));
    if (s < 0) return false;
    HardwareHooks.settleAfterConnect();
    return true;
}

bool RelayCheck::Switch(const char* task, bool on, double window, double* dt, double* lastR) {
    // Waiting for the first sample before the coil is driven means the run starts with the
    // contacts' state before switching, and that a working sampler is there to time the change.
    if (!Command(CMD_RESTART) || !WaitState(ST_SAMPLING)) {
        samplerEnded_ = true;
        return false;
    }
    const double pulse = on ? r_.onPulse : r_.offPulse;
    // A pulse length below a microsecond counts as none, and the coil is then switched steadily on
    // or off.
    const bool pulsed = pulse >= 1e-6;
    // A release uses the relay's own off contacts when at least one slot is filled; otherwise it
    // goes through the same contacts as the switching on.
    const bool ownOffCoil = !on && HasSlots(r_.offContacts);
    Coil coil = CoilOf(r_, ownOffCoil ? r_.offContacts : r_.onContacts);
    const int kind = pulsed ? CMD_KIND_PULSE : (on ? CMD_KIND_ON : CMD_KIND_OFF);
    if (StartCmdTaskByContacts(owner_, task, kind, pulsed ? pulse : 0.0, 0.0, 1, coil.nLines, coil.lines,
                               coil.counts, coil.lists) < 0) {
        taskFailed_ = true;
        return false;
    }
    double t0 = Timer();
    bool first = true;
    *dt = kShortest;
    while (Timer() - t0 <= window) {
        const int32_t n = RelaySampleCount.load(std::memory_order_acquire);
        if (RelaySamplerState.load(std::memory_order_acquire) == ST_ENDED) {
            samplerEnded_ = true;
            break;
        }
        if (n > 0) {
            if (first) {
                // The coil was driven somewhere between the first sample and the return of the
                // start call, so the middle is taken as the origin: a sample at 10.000 s and a
                // return at 10.004 s give 10.002 s. This is done once.
                t0 = (t0 + SampleAt(0).time) / 2.0;
                first = false;
            }
            const RelaySample last = SampleAt(n - 1);
            *lastR = last.value;
            *dt = std::max(last.time - t0, kShortest);
            // Closing for a make pair, opening for a break pair, ends early.
            const bool closing = on == watchNo_;
            // Switching on closes make pairs and opens break pairs, and the release does the
            // reverse. If the threshold is not reached in the window, dt stays at the last
            // sample's time and no fault is raised here; Run's measurements of the pairs decide.
            if (closing ? last.value < rn_ : last.value > kOpen) break;
        }
        SwitchToThread();
    }
    // The wait is given the pulse length plus half a second, so a 0.2 s pulse is given 0.7 s.
    HardwareHooks.waitParallelTask(task, pulse + 0.5);
    Delay(0.01);
    // The pause has to be taken before the pairs are measured, since the sampler and Measure use
    // the same meter.
    Command(CMD_PAUSE);
    // The watched pairs go with the next connection: each pair is then
    // measured on its own, not in parallel with them.
    vq6483_conn_off_all(instr6483 ? instr6483->session : 0);
    return !samplerEnded_;
}

bool RelayCheck::Prepare() {
    // The upper limit of 50000 keeps the norm below kOpen, so there is always a band between
    // "closed within the norm" and "open" for contacts with too high a resistance.
    rn_ = r_.contactResistance >= 0.001 && r_.contactResistance <= 50000.0 ? r_.contactResistance : kDefaultNorm;
    if (MeasModeSettings* R = HardwareHooks.getModeSettings(1)) {
        R->aperture = 0.002;
        R->r.sourceMode = 0;
        const double x = rn_ * 1.9;
        // The range leaves room above the norm: a norm of 50 gives 95 and so the range 100, while
        // 600 gives 1140, which is used as it is. The settings are changed in place before
        // setupMeasMode is called for this mode.
        R->range = x < 10.0 ? 10.0 : x < 100.0 ? 100.0 : x < 1000.0 ? 1000.0 : x;
    }
    onWindow_ = SwitchWindow(r_.onWait, r_.onNorm);
    offWindow_ = SwitchWindow(r_.offWait, r_.offNorm);
    no_ = PairsOf(r_.noPairs);
    nc_ = PairsOf(r_.ncPairs);
    watchNo_ = no_.n > 0;
    LogMsg(1, "Проверка реле %s\n", r_.name);
    return SetMeterStatus(HardwareHooks.setupMeasMode(1)) >= 0;
}

// Checks the pairs at rest, then after switching on, then after the release. The return value is
// the number of faults found so far, also when the check breaks off early, so the caller must look
// at the failure flags before trusting a zero.
int RelayCheck::Run() {
    const double onWindow = onWindow_, offWindow = offWindow_;

    // Rest state.
    for (int i = 0; i < nc_.n && !Stopped(); ++i) {
        double v = 0.0;
        if (Measure(nc_.a[i], nc_.b[i], &v) < 0) break;
        if (v > kOpen)
            Fault(" - нормально замкнутые контакты %s,%s исходно разомкнуты!\n", ChannelUutName(nc_.a[i] + 1),
                  ChannelUutName(nc_.b[i] + 1));
        else if (v > rn_)
            Fault(" - нормально замкнутые контакты %s,%s\nисходно имеют сопротивление выше нормы: %s!\n",
                  ChannelUutName(nc_.a[i] + 1), ChannelUutName(nc_.b[i] + 1), FormatOhms(v));
    }
    for (int i = 0; i < no_.n && !Stopped(); ++i) {
        double v = 0.0;
        if (Measure(no_.a[i], no_.b[i], &v) < 0) break;
        if (v < kOpen)
            Fault(" - нормально разомкнутые контакты %s,%s\nисходно заммкнуты: R=%s!\n", ChannelUutName(no_.a[i] + 1),
                  ChannelUutName(no_.b[i] + 1), FormatOhms(v));
    }
    // A relay that is wrong at rest is not switched: its coil is left undriven and the times are
    // not taken.
    if (faults_ || Stopped()) return faults_;

    // Switching on.
    double dt = 0.0, lastR = 0.0;
    if (!ConnectWatched() || !Switch("testrelayon", true, onWindow, &dt, &lastR)) return faults_;
    // Logs a good pair with its own resistance but with the time of the watched group, as the
    // sampler does not time pairs singly.
    auto inNorm = [&](int32_t a, int32_t b, double v, double t) {
        if (t < kBelowResolution)
            LogMsg(0, " - %s,%s: R=%s (<%s)\n", ChannelUutName(a + 1), ChannelUutName(b + 1), FormatOhms(v),
                   FormatDuration(0.002));
        else
            LogMsg(0, " - %s,%s: R=%s (%s)\n", ChannelUutName(a + 1), ChannelUutName(b + 1), FormatOhms(v), FormatDuration(t));
    };
    for (int i = 0; i < nc_.n && !Stopped(); ++i) {
        double v = 0.0;
        if (Measure(nc_.a[i], nc_.b[i], &v) < 0) break;
        if (v < kOpen)
            Fault(" - нормально замкнутые контакты %s,%s\nне размыкаются: R=%s!\n", ChannelUutName(nc_.a[i] + 1),
                  ChannelUutName(nc_.b[i] + 1), FormatOhms(v));
    }
    for (int i = 0; i < no_.n && !Stopped(); ++i) {
        double v = 0.0;
        if (Measure(no_.a[i], no_.b[i], &v) < 0) break;
        if (v > kOpen)
            Fault(" - нормально разомкнутые контакты %s,%s не замыкаются!\n", ChannelUutName(no_.a[i] + 1),
                  ChannelUutName(no_.b[i] + 1));
        else if (v > rn_)
            Fault(" - нормально разомкнутые контакты %s,%s\nпри замыкании имеют сопротивление выше нормы: %s!\n",
                  ChannelUutName(no_.a[i] + 1), ChannelUutName(no_.b[i] + 1), FormatOhms(v));
        else
            inNorm(no_.a[i], no_.b[i], v, dt);
    }
    if (Stopped()) return faults_;
    // The time is judged only if no fault was found and the norm is long enough to be measured: a
    // nominal of 0.005 s with a window of 0.106 s is passed over.
    if (!faults_ && (onWindow > 0.2 || r_.onNorm.nominal > 0.009) && r_.onNorm.kind != 0 &&
        HardwareHooks.checkCriterion(&r_.onNorm.boundCodes[0], &r_.onNorm.bounds[0], r_.onNorm.nominal, dt) != 0)
        Fault(" - время включения не в норме - %s (должно быть %s)\n", FormatDuration(dt), r_.onNorm.source);

    // Switching off.
    if (!ConnectWatched() || !Switch("testrelayoff", false, offWindow, &dt, &lastR)) return faults_;
    for (int i = 0; i < nc_.n && !Stopped(); ++i) {
        double v = 0.0;
        if (Measure(nc_.a[i], nc_.b[i], &v) < 0) break;
        if (v > kDefaultNorm)
            Fault(" - нормально замкнутые контакты %s,%s\nне замыкаются после переключения!\n",
                  ChannelUutName(nc_.a[i] + 1), ChannelUutName(nc_.b[i] + 1));
        else if (r_.contactResistance > 0.001 && v > r_.contactResistance)
            Fault(" - нормально замкнутые контакты %s,%s\nимеют сопротивление выше нормы после переключения: %s!\n",
                  ChannelUutName(nc_.a[i] + 1), ChannelUutName(nc_.b[i] + 1), FormatOhms(v));
        else
            inNorm(nc_.a[i], nc_.b[i], v, dt);
    }
    for (int i = 0; i < no_.n && !Stopped(); ++i) {
        double v = 0.0;
        if (Measure(no_.a[i], no_.b[i], &v) < 0) break;
        if (v < kOpen)
            Fault(" - нормально разомкнутые контакты %s,%s\nне размыкаются после отключения: R=%s!\n",
                  ChannelUutName(no_.a[i] + 1), ChannelUutName(no_.b[i] + 1), FormatOhms(v));
    }
    if (Stopped()) return faults_;
    // Unlike the switching on, the release time is also logged when it has no norm, provided the
    // window or the nominal is long enough.
    if (!faults_ && (offWindow > 0.2 || r_.offNorm.nominal > 0.009)) {
        if (r_.offNorm.kind != 0 &&
            HardwareHooks.checkCriterion(&r_.offNorm.boundCodes[0], &r_.offNorm.bounds[0], r_.offNorm.nominal, dt) != 0)
            Fault(" - время отключения не в норме - %s (должно быть %s)!\n", FormatDuration(dt), r_.offNorm.source);
        else if (dt < kBelowResolution)
            LogMsg(0, " - время отключения  < 2 мс\n");
        else
            LogMsg(0, " - время отключения  %s\n", FormatDuration(dt));
    }
    return faults_;
}

}  // namespace

// Returns 0 for a good relay, the number of faults for a bad one, and -1 when the check could not
// be carried out. Apart from the early return for a missing relay or meter, failures also set
// StopRequested.
int TestRelay(void* owner, const RelayDescr* relay) {
    if (!relay || !instr6483) return -1;
    QuietCmdLog = 1;
    RelaySamplerState.store(ST_ENDED, std::memory_order_release);
    // The pause is placed before the thread is created, so it is the first thing the sampler takes
    // and no reading starts until the restart is sent.
    RelaySamplerCommand.store(CMD_PAUSE, std::memory_order_release);
    RelayCheck check(owner, *relay);
    HANDLE sampler = check.Prepare() ? CreateThread(nullptr, 0, RelaySampler, nullptr, 0, nullptr) : nullptr;
    bool started = false;
    if (sampler) {
        // A first reading proves the meter works before anything is switched.
        started = WaitTaken() && Command(CMD_RESTART) && WaitState(ST_SAMPLING) && Command(CMD_PAUSE);
    }
    int result = started ? check.Run() : 0;
    // This comes before the verdict because Run may return 0 after breaking off, which must not be
    // reported as a good relay.
    if (!started || check.SamplerEnded() || check.TaskFailed() || LastMeterStatus.load() < 0) {
        StopRequested = 1;
        result = -1;
    } else if (result == 0) {
        LogMsg(1, "  Реле %s исправно.\n", relay->name);
    } else {
        LogMsg(2, "  Реле %s неисправно!\n", relay->name);
    }
    // The sampler ends; every contact is released.
    RelaySamplerCommand.store(CMD_END, std::memory_order_release);
    const uint32_t vi = instr6483->session;
    vq6483_conn_off_all(vi);
    vq6483_do_connect(vi);
    if (sampler) {
        // The control words and samples are shared globals that the next check presets again, so
        // the old thread must be gone before this function returns.
        WaitForSingleObject(sampler, INFINITE);
        CloseHandle(sampler);
    }
    QuietCmdLog = 0;
    return result;
}
