// Stand-in of the VELSA network analyser's driver: it sweeps a band and
// answers the transmission of a simulated cable (attenuation rising with
// frequency, a fault at a distance as a notch); its calibration takes time
// on the simulated clock (drivers/README.md).
//
// Like a real driver it does not serialise its calls: a wait inside the
// calibration releases the session, a call that comes in meanwhile is
// counted as an overlap and a reset cuts the calibration short. Its own
// journal records every call's entry and exit.
#define VQ_LIST_ONLY
#include "hardware/vqvelsa.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "drivers/simcore/simcore.h"

#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
VQVELSA_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

// Tests' controls: the cable ("LOSS a b", "FAULT metres depth_db", "NOFAULT",
// "CALTIME seconds_per_point", "STUCK 1|0"); the journal ("+name" on entry, "-name" on
// exit, ';' between) and how many calls overlapped another on a session.
VQ_EXPORT int32_t vqvelsasim_set(uint32_t vi, const char* statement);
VQ_EXPORT int32_t vqvelsasim_journal(char* text, int32_t size, int32_t clear);
VQ_EXPORT int32_t vqvelsasim_overlaps(uint32_t vi);
VQ_EXPORT int32_t vqvelsasim_descriptors(uint32_t vi);

using namespace vqcore;

namespace {

constexpr char kFamily[] = "vqvelsa";
// About 1.98e8 m/s, two thirds of the speed of light; Response uses it to turn a distance to the
// fault into a frequency.
constexpr double kVelocity = 0.66 * 299792458.0;  // in the cable
constexpr int32_t kAbort = static_cast<int32_t>(0xBFFF0007);  // VI_ERROR_ABORT

// State of one analyser session. The plain fields are read and changed under the session's lock m;
// inside, overlaps and resets are atomic because they are also touched without it.
struct Velsa : Device {
    // The cable: loss in dB = a * sqrt(f / 1 GHz) + b * f / 1 GHz.
    double lossA = 2.0, lossB = 0.5;
    double faultMetres = 0.0, faultDepthDb = 0.0;  // no fault
    double calTimePerPoint = 0.05;                 // simulated seconds
    int32_t sampleCount = 40000;
    double power = 0.0;
    uint16_t mode = 0;
    int32_t format = 0;
    double start = 0.0, stop = 0.0;
    // Zero means no band is set: sweeps and calibrations are refused until vqvelsa_add_scan_lin
    // fills it.
    int32_t points = 0;
    bool scanning = false;
    bool stuck = false;  // a sweep never ends until a reset
    double scanEnd = 0.0;
    uint32_t nextDescriptor = 1;
    // The buffers belong to the caller and only their addresses are kept, so each must stay valid
    // until its last vqvelsa_scan_read. A null entry is a descriptor with no buffer yet.
    std::map<uint32_t, float*> descriptors;  // registered value buffers
    // Empty when no calibration is under way; the step, finish and write calls test it.
    std::string calibrating;                  // name of the calibration begun
    std::map<std::string, bool> stored;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<uint64_t> resets{0};
    Velsa() { family = kFamily; }

    // Both ends of the band are points: from 1 to 2 GHz with 5 points the step is 0.25 GHz and i =
    // 4 gives stop. The test on points avoids dividing by zero.
    double Frequency(int i) const { return points > 1 ? start + (stop - start) * i / (points - 1) : start; }
    // Transmission (magnitude) of the cable at f hertz.
    double Response(double f) const {
        const double g = f / 1e9;
        // With the default cable, 1 GHz gives 2.0 + 0.5 = 2.5 dB, a magnitude of about 0.75.
        double db = lossA * std::sqrt(std::max(g, 0.0)) + lossB * g;
        if (faultMetres > 0.0) {
            // A reflection at the fault: the first quarter-wave notch.
            const double fn = kVelocity / (4.0 * faultMetres);
            // The notch is a Gaussian whose width is 3 % of its centre. A fault at 10 m centres it
            // near 4.95 MHz with w about 0.15 MHz: the full depth is added at the centre, and
            // about 37 % of it one w away.
            const double w = 0.03 * fn;
            db += faultDepthDb * std::exp(-((f - fn) / w) * ((f - fn) / w));
        }
        // Dividing by 20 gives an amplitude ratio, not a power ratio: 20 dB of loss becomes 0.1,
        // and 0 dB becomes 1.
        return std::pow(10.0, -db / 20.0);
    }
};

// The journal is shared by all sessions, so it has a lock of its own instead of a session's.
std::mutex g_journalLock;
std::string g_journal;
void Journal(char sign, const char* fn) {
    std::lock_guard<std::mutex> lock(g_journalLock);
    // The separator goes before every entry but the first, so one finished reset reads
    // "+vqvelsa_reset;-vqvelsa_reset".
    if (!g_journal.empty()) g_journal += ';';
    g_journal += sign;
    g_journal += fn;
}

// Runs a call unserialised: counted and journalled by the core, entry and
// exit in the own journal, an overlap counted; the body takes the session's
// lock for what it changes.
template <class F>
Status On(uint32_t vi, const char* fn, F&& body) noexcept {
    try {
        std::shared_ptr<Device> base = FindSession(vi);
        // The family is compared before the cast: a session opened by another driver holds a
        // different type, and the static_cast below would not notice.
        if (!base || std::strcmp(base->family, kFamily) != 0) return kInvSession;
        auto& v = static_cast<Velsa&>(*base);
        {
            // The lock covers only Enter. It has to be released before the body runs, because most
            // bodies take the same non-recursive mutex again through LOCKED. When Enter returns a
            // status, the call ends here, with no journal entry and no overlap counted.
            std::lock_guard<std::mutex> lock(v.m);
            if (std::optional<Status> st = Enter(v, fn)) return *st;
        }
        Journal('+', fn);
        // fetch_add returns the count before this call, so above zero means another call is still
        // inside. The later arrival is the one counted: two calls at once add 1, three add 2.
        if (v.inside.fetch_add(1) > 0) v.overlaps.fetch_add(1);
        Status st = body(v);
        v.inside.fetch_sub(1);
        Journal('-', fn);
        return st;
    } catch (...) {
        // An exception leaving a noexcept function would end the process, so it becomes a status
        // here.
        return kHardware;
    }
}

// Holds the session's lock to the end of the enclosing block and expects the session to be named
// v. Where a body waits, the block must close first, or the calls that should overlap would be
// held up instead.
#define LOCKED std::lock_guard<std::mutex> lock_(v.m)

// The refusal still passes through On, so the call shows in the journal and can count as an
// overlap.
Status Unsupported(uint32_t vi, const char* fn) {
    return On(vi, fn, [](Velsa&) { return kNotSupported; });
}

// vqvelsa_error_message passes the number of entries as 3; keep the two in step.
const ErrorText kErrors[] = {
    {Param(1), "Неверный параметр 1"},
    {kAbort, "Операция прервана сбросом анализатора"},
    {kBadState, "Не задан диапазон сканирования"},
};

}  // namespace

int32_t vqvelsa_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    return OpenDevice(std::make_shared<Velsa>(), "vqvelsa_init", resource, vi);
}
int32_t vqvelsa_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqvelsa_close"); }
int32_t vqvelsa_reset(uint32_t vi) {
    return On(vi, "vqvelsa_reset", [](Velsa& v) {
        LOCKED;
        // Only the activity ends: the band, the descriptors and their buffers, the stored
        // calibrations and the cable settings all stay.
        v.scanning = false;
        v.calibrating.clear();
        // A calibration step waiting without the lock notices the reset by this counter. It only
        // grows, so a reset is seen even if a new calibration has been started before the step
        // looks again.
        v.resets.fetch_add(1);
        return Status(0);
    });
}
int32_t vqvelsa_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqvelsa_self_test", [&](Velsa&) { return SelfTest(result, message); });
}
int32_t vqvelsa_error_query(uint32_t vi, int32_t* code, char* message) {
    return On(vi, "vqvelsa_error_query", [&](Velsa&) {
        // The simulated analyser holds no error queue, so the answer is no error each time; code
        // may be null.
        if (code) *code = 0;
        CopyText(message, "Нет ошибок");
        return Status(0);
    });
}
int32_t vqvelsa_error_message(uint32_t, int32_t status, char* message) {
    return ErrorMessage(status, message, kErrors, 3);
}
int32_t vqvelsa_revision_query(uint32_t, char* driverRev, char* instrRev) { return RevisionQuery(driverRev, instrRev); }

int32_t vqvelsa_sample_count(uint32_t vi, int32_t count) {
    return On(vi, "vqvelsa_sample_count", [&](Velsa& v) {
        // The count sets how long each point takes in vqvelsa_scan_start, so it must be at least
        // 1.
        if (count < 1) return Param(1);
        LOCKED;
        v.sampleCount = count;
        return Status(0);
    });
}
int32_t vqvelsa_sample_count_q(uint32_t vi, int32_t* count) {
    return On(vi, "vqvelsa_sample_count_q", [&](Velsa& v) {
        if (!count) return Param(1);
        LOCKED;
        *count = v.sampleCount;
        return Status(0);
    });
}
int32_t vqvelsa_generator_power(uint32_t vi, double power) {
    return On(vi, "vqvelsa_generator_power", [&](Velsa& v) {
        LOCKED;
        v.power = power;
        return Status(0);
    });
}
int32_t vqvelsa_generator_power_q(uint32_t vi, double* power) {
    return On(vi, "vqvelsa_generator_power_q", [&](Velsa& v) {
        if (!power) return Param(1);
        LOCKED;
        *power = v.power;
        return Status(0);
    });
}
int32_t vqvelsa_mode_sa(uint32_t vi, uint16_t mode) {
    return On(vi, "vqvelsa_mode_sa", [&](Velsa& v) {
        if (mode != 0) return kNotSupported;  // only the network analyser is simulated
        LOCKED;
        v.mode = mode;
        return Status(0);
    });
}
int32_t vqvelsa_mode_sa_q(uint32_t vi, uint16_t* mode) {
    return On(vi, "vqvelsa_mode_sa_q", [&](Velsa& v) {
        if (!mode) return Param(1);
        LOCKED;
        *mode = v.mode;
        return Status(0);
    });
}
int32_t vqvelsa_reset_scan(uint32_t vi) {
    return On(vi, "vqvelsa_reset_scan", [](Velsa& v) {
        LOCKED;
        // Zeroing points is what lets vqvelsa_add_scan_lin accept a new band; start and stop keep
        // their old values, unused while points is 0.
        v.points = 0;
        v.scanning = false;
        return Status(0);
    });
}
int32_t vqvelsa_add_scan_lin(uint32_t vi, double start, double stop, int32_t points) {
    return On(vi, "vqvelsa_add_scan_lin", [&](Velsa& v) {
        // The comparisons are written negated so that NaN, for which every comparison is false, is
        // refused as well.
        if (!(start > 0.0)) return Param(1);
        if (!(stop > start)) return Param(2);
        if (points < 2 || points > 100000) return Param(3);
        LOCKED;
        // A second segment is refused, not merged or swapped in; to change the band, call
        // vqvelsa_reset_scan first.
        if (v.points) return kNotSupported;  // one linear segment
        v.start = start;
        v.stop = stop;
        v.points = points;
        return Status(0);
    });
}
int32_t vqvelsa_read_format(uint32_t vi, int32_t format) {
    return On(vi, "vqvelsa_read_format", [&](Velsa& v) {
        if (format != 2) return Param(1);  // 32-bit floats only
        LOCKED;
        v.format = format;
        return Status(0);
    });
}
int32_t vqvelsa_read_format_q(uint32_t vi, int32_t* format) {
    return On(vi, "vqvelsa_read_format_q", [&](Velsa& v) {
        if (!format) return Param(1);
        LOCKED;
        *format = v.format;
        return Status(0);
    });
}
int32_t vqvelsa_create_descriptor(uint32_t vi, uint32_t* descriptor) {
    return On(vi, "vqvelsa_create_descriptor", [&](Velsa& v) {
        if (!descriptor) return Param(1);
        LOCKED;
        *descriptor = v.nextDescriptor++;
        // Numbers count up from 1 and are not handed out again after a free, so a stale descriptor
        // does not come to name a newer one. The null entry makes vqvelsa_scan_read refuse it
        // until a buffer is registered.
        v.descriptors[*descriptor] = nullptr;
        return Status(0);
    });
}
int32_t vqvelsa_free_descriptor(uint32_t vi, uint32_t descriptor) {
    return On(vi, "vqvelsa_free_descriptor", [&](Velsa& v) {
        LOCKED;
        // erase returns how many entries it removed, so an unknown or already freed descriptor
        // gives Param(1). Only the address is forgotten; the caller's memory is not touched.
        return v.descriptors.erase(descriptor) ? Status(0) : Param(1);
    });
}
int32_t vqvelsa_read_buffer(uint32_t vi, uint32_t descriptor, int32_t code, float* buffer) {
    return On(vi, "vqvelsa_read_buffer", [&](Velsa& v) {
        LOCKED;
        auto it = v.descriptors.find(descriptor);
        if (it == v.descriptors.end()) return Param(1);
        if (code != 0x603) return Param(2);  // the transmission magnitude
        if (!buffer) return Param(3);
        // Nothing is written to the buffer yet, and a second call replaces the first address. No
        // size is passed, so the buffer must hold as many floats as vqvelsa_scan_read will be
        // asked for.
        it->second = buffer;
        return Status(0);
    });
}
int32_t vqvelsa_scan_start(uint32_t vi) {
    return On(vi, "vqvelsa_scan_start", [](Velsa& v) {
        LOCKED;
        if (!v.points) return kBadState;
        v.scanning = true;
        // A point takes its samples at 4 MS/s.
        v.scanEnd = Now() + v.points * (v.sampleCount / 4e6);
        return Status(0);
    });
}
int32_t vqvelsa_scan_stop(uint32_t vi) {
    return On(vi, "vqvelsa_scan_stop", [](Velsa& v) {
        LOCKED;
        // Clearing the flag is enough for vqvelsa_scan_read to stop answering kBusy, whatever
        // scanEnd says.
        v.scanning = false;
        return Status(0);
    });
}
// The state now (1 running, 0 ended); a poll at time scale 0 then moves the
// clock to the sweep's end.
int32_t vqvelsa_scan_state(uint32_t vi, int16_t* state, uint32_t*) {
    // The time left is worked out under the lock but waited for after On has returned. The session
    // is then free and the call's exit is already in the journal, so the wait does not make other
    // calls overlap.
    double wait = 0.0;
    Status st = On(vi, "vqvelsa_scan_state", [&](Velsa& v) {
        if (!state) return Param(1);
        LOCKED;
        // Nothing ends a sweep in the background: the first poll at or after scanEnd clears the
        // flag. A stuck sweep skips this and goes on reporting 1.
        if (v.scanning && !v.stuck && Now() >= v.scanEnd) v.scanning = false;
        *state = v.scanning ? 1 : 0;
        if (v.scanning && !v.stuck) wait = v.scanEnd - Now();
        return Status(0);
    });
    // The caller has already been given 1 for this poll; the next one finds the clock at the end
    // and reports 0, so a polling loop finishes without real time passing.
    if (st == 0 && wait > 0.0 && TimeScale() <= 0.0) Wait(wait);
    return st;
}
int32_t vqvelsa_scan_read(uint32_t vi, uint32_t descriptor, int32_t points, uint32_t* count) {
    return On(vi, "vqvelsa_scan_read", [&](Velsa& v) {
        LOCKED;
        auto it = v.descriptors.find(descriptor);
        // Refuses both an unknown descriptor and one that has no buffer yet.
        if (it == v.descriptors.end() || !it->second) return Param(1);
        if (points < 1) return Param(2);
        if (!count) return Param(3);
        // The clock is compared here as well as the flag, because scanning stays true after the
        // end until someone polls. A read straight after the end therefore works without a poll.
        if (v.scanning && (v.stuck || Now() < v.scanEnd)) return kBusy;
        // Asking for more points than the band has is allowed; count tells how many were written.
        // With 201 points in the band, a request for 500 fills 201 and leaves the rest of the
        // buffer alone.
        const int n = std::min(points, v.points);
        // The values are computed now, not during the sweep, so a cable changed through
        // vqvelsasim_set after the sweep shows in this read. Index i is the same point as in
        // vqvelsa_scan_frequency_q, so the two arrays pair up.
        for (int i = 0; i < n; ++i) it->second[i] = static_cast<float>(v.Response(v.Frequency(i)));
        *count = static_cast<uint32_t>(n);
        return Status(0);
    });
}
int32_t vqvelsa_scan_frequency_q(uint32_t vi, uint32_t* count, float* frequencies) {
    return On(vi, "vqvelsa_scan_frequency_q", [&](Velsa& v) {
        // When both pointers are null the first is reported, Param(1).
        if (!count || !frequencies) return Param(count ? 2 : 1);
        LOCKED;
        // count works both ways: the caller passes the room in frequencies and gets back the
        // number written. A room of 100 for a band of 201 points returns the first 100.
        const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(v.points));
        for (uint32_t i = 0; i < n; ++i) frequencies[i] = static_cast<float>(v.Frequency(static_cast<int>(i)));
        *count = n;
        return Status(0);
    });
}

// A calibration goes start, step, finish, write. The name given here marks it as under way, and
// write must repeat it. The band has to be set first, since the number of points decides how long
// the step takes.
int32_t vqvelsa_calibration_S_start(uint32_t vi, const char* name) {
    return On(vi, "vqvelsa_calibration_S_start", [&](Velsa& v) {
        if (!name || !name[0]) return Param(1);
        LOCKED;
        if (!v.points) return kBadState;
        v.calibrating = name;
        return Status(0);
    });
}
// Measures the standards over the band: calTimePerPoint a point, in steps
// of at most 10 ms between which the session is free; a reset meanwhile
// aborts it.
int32_t vqvelsa_calibration_S_step(uint32_t vi, int32_t step, int32_t standard) {
    return On(vi, "vqvelsa_calibration_S_step", [&](Velsa& v) {
        if (step != 1) return Param(1);
        if (standard != 3) return Param(2);
        double total = 0.0;
        uint64_t resets = 0;
        {
            // The inputs are copied and the lock released before the first wait. The inner block
            // matters: a lock held across the loop would keep the reset out that is meant to abort
            // it.
            LOCKED;
            if (v.calibrating.empty()) return kBadState;
            // With the default 0.05 s a point, 201 points take 10.05 s, about a thousand waits. If
            // the time per point was set to 0 the loop is skipped and the step succeeds at once.
            total = v.points * v.calTimePerPoint;
            resets = v.resets.load();
        }
        for (double done = 0.0; done < total; done += 0.01) {
            // The last wait is shortened to what is left: 0.025 s is waited as 0.01, 0.01 and
            // 0.005.
            Wait(std::min(0.01, total - done));
            // Checked after every wait, so a reset is noticed within one step of simulated time,
            // even during the last one.
            if (v.resets.load() != resets) return kAbort;
        }
        return Status(0);
    });
}
int32_t vqvelsa_calibration_S_finish(uint32_t vi) {
    return On(vi, "vqvelsa_calibration_S_finish", [](Velsa& v) {
        LOCKED;
        // Changes nothing: it only confirms that a calibration is under way, and fails if a reset
        // has cleared it. Storing is left to write.
        return v.calibrating.empty() ? kBadState : Status(0);
    });
}
int32_t vqvelsa_calibration_S_write(uint32_t vi, const char* name) {
    return On(vi, "vqvelsa_calibration_S_write", [&](Velsa& v) {
        LOCKED;
        // Null is tested first, since comparing a std::string with a null pointer is undefined.
        // After a reset the name is gone, so writing the aborted calibration is refused.
        if (!name || v.calibrating != name) return Param(1);
        v.stored[name] = true;
        // Once stored, the calibration is no longer under way, so a second write of the same name
        // gets Param(1).
        v.calibrating.clear();
        return Status(0);
    });
}
int32_t vqvelsa_calibration_S_clear(uint32_t vi) {
    return On(vi, "vqvelsa_calibration_S_clear", [](Velsa& v) {
        LOCKED;
        v.stored.clear();
        // A calibration under way is dropped together with the stored ones, so it can no longer be
        // finished or written.
        v.calibrating.clear();
        return Status(0);
    });
}

// What the system never calls is not simulated.
#define VV_UNSUPPORTED(name, params) \
    int32_t name params { return Unsupported(vi, #name); }
// Each line defines one exported function. The first parameter must be called vi, since the
// macro's body uses that name; the others stay unnamed because they are not read. #name puts the
// function's own name in the journal.
VV_UNSUPPORTED(vqvelsa_sample_period_q, (uint32_t vi, double*))
VV_UNSUPPORTED(vqvelsa_config_trigger, (uint32_t vi, int32_t))
VV_UNSUPPORTED(vqvelsa_config_trigger_q, (uint32_t vi, int32_t*))
VV_UNSUPPORTED(vqvelsa_temperature_q, (uint32_t vi, int32_t, double*))
VV_UNSUPPORTED(vqvelsa_add_scan_log, (uint32_t vi, double, double, int32_t))
VV_UNSUPPORTED(vqvelsa_sa_carrier_frequency, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_sa_carrier_frequency_q, (uint32_t vi, double*))
VV_UNSUPPORTED(vqvelsa_sa_config_port, (uint32_t vi, int32_t, uint16_t))
VV_UNSUPPORTED(vqvelsa_sa_config_port_q, (uint32_t vi, int32_t*, uint16_t*))
VV_UNSUPPORTED(vqvelsa_sa_generator_frequency, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_sa_generator_frequency_q, (uint32_t vi, double*))
VV_UNSUPPORTED(vqvelsa_sa_receiver_switch, (uint32_t vi, int32_t, uint16_t))
VV_UNSUPPORTED(vqvelsa_sa_receiver_switch_q, (uint32_t vi, int32_t, uint16_t*))
VV_UNSUPPORTED(vqvelsa_read_offset, (uint32_t vi, uint32_t, int32_t))
VV_UNSUPPORTED(vqvelsa_read_offset_q, (uint32_t vi, uint32_t, int32_t*))
VV_UNSUPPORTED(vqvelsa_sa_start, (uint32_t vi))
VV_UNSUPPORTED(vqvelsa_sa_state, (uint32_t vi, int16_t*))
VV_UNSUPPORTED(vqvelsa_sa_read, (uint32_t vi, uint32_t, int32_t, uint32_t*))
VV_UNSUPPORTED(vqvelsa_calibration_S_kit_set_F, (uint32_t vi, int32_t, const double*))
VV_UNSUPPORTED(vqvelsa_calibration_S_kit_set_S, (uint32_t vi, int32_t, const float*, int32_t, const float*))
VV_UNSUPPORTED(vqvelsa_calibration_from_string, (uint32_t vi, const char*))
VV_UNSUPPORTED(vqvelsa_calibration_to_string, (uint32_t vi, const char*, int32_t, char*, uint32_t*))
VV_UNSUPPORTED(vqvelsa_att_calibrations, (uint32_t vi, float*, int32_t, uint32_t*))
VV_UNSUPPORTED(vqvelsa_att_calibrations_enable, (uint32_t vi, uint16_t))
VV_UNSUPPORTED(vqvelsa_att_calibrations_enable_q, (uint32_t vi, uint16_t*))
VV_UNSUPPORTED(vqvelsa_t_intermediate_frequency, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_t_intermediate_frequency_q, (uint32_t vi, double*))
VV_UNSUPPORTED(vqvelsa_t_set_reference_frequency_source, (uint32_t vi, int32_t))
VV_UNSUPPORTED(vqvelsa_t_start, (uint32_t vi))
VV_UNSUPPORTED(vqvelsa_t_set_port, (uint32_t vi, int32_t))
VV_UNSUPPORTED(vqvelsa_t_get_port, (uint32_t vi, int32_t*))
VV_UNSUPPORTED(vqvelsa_t_set_generator_range, (uint32_t vi, int32_t))
VV_UNSUPPORTED(vqvelsa_t_set_generator_att, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_t_set_generator_att_help, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_t_set_receiver_range, (uint32_t vi, int32_t, int32_t))
VV_UNSUPPORTED(vqvelsa_t_set_receiver_att, (uint32_t vi, int32_t, double))
VV_UNSUPPORTED(vqvelsa_t_set_samples, (uint32_t vi, int32_t))
VV_UNSUPPORTED(vqvelsa_t_get_samples, (uint32_t vi, int32_t*))
VV_UNSUPPORTED(vqvelsa_t_write_DDR, (uint32_t vi, const uint32_t*, int32_t))
VV_UNSUPPORTED(vqvelsa_t_read_DDR, (uint32_t vi, uint32_t, uint32_t, uint32_t*, uint32_t*))
VV_UNSUPPORTED(vqvelsa_t_func_in, (uint32_t vi, uint32_t*, uint32_t*))
VV_UNSUPPORTED(vqvelsa_t_func_out, (uint32_t vi, uint32_t*, uint32_t*))
VV_UNSUPPORTED(vqvelsa_t_iq_switch, (uint32_t vi, int16_t))
VV_UNSUPPORTED(vqvelsa_t_test_mode, (uint32_t vi, int16_t))
VV_UNSUPPORTED(vqvelsa_t_set_frequency_nco, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_t_set_iq_filter, (uint32_t vi, int32_t))
VV_UNSUPPORTED(vqvelsa_t_add_scan_lin, (uint32_t vi, double, double, int32_t))
VV_UNSUPPORTED(vqvelsa_t_add_scan_log, (uint32_t vi, double, double, int32_t))
VV_UNSUPPORTED(vqvelsa_t_reset_scan, (uint32_t vi))
VV_UNSUPPORTED(vqvelsa_t_read_scan, (uint32_t vi, int32_t, int32_t, float*, uint32_t*))
VV_UNSUPPORTED(vqvelsa_t_config_filter, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_t_recv_frequency, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_t_gen_frequency, (uint32_t vi, double))
VV_UNSUPPORTED(vqvelsa_calibration_reset_factory, (uint32_t vi))
VV_UNSUPPORTED(vqvelsa_calibration_set_factory, (uint32_t vi))
VV_UNSUPPORTED(vqvelsa_t_ref_calibr, (uint32_t vi, uint32_t))
VV_UNSUPPORTED(vqvelsa_t_ref_calibr_q, (uint32_t vi, uint32_t*))
#undef VV_UNSUPPORTED

int32_t vqvelsasim_set(uint32_t vi, const char* statement) {
    std::shared_ptr<Device> base = FindSession(vi);
    // The controls do not go through On, so a test can change the cable during a call without
    // adding to the journal or the overlap count. A null statement gets the same status as a bad
    // session.
    if (!base || std::strcmp(base->family, kFamily) != 0 || !statement) return kInvSession;
    auto& v = static_cast<Velsa&>(*base);
    char word[16] = "";
    double a = 0.0, b = 0.0;
    // n is the number of fields read, and each statement below asks for its exact number: "LOSS 2"
    // gives 2 and is refused, "LOSS 2 0.5" gives 3. The width 15 leaves room for the terminator in
    // word.
    const int n = std::sscanf(statement, "%15s %lf %lf", word, &a, &b);
    std::lock_guard<std::mutex> lock(v.m);
    const std::string w = word;
    if (w == "LOSS" && n == 3 && a >= 0.0 && b >= 0.0) {
        v.lossA = a;
        v.lossB = b;
    } else if (w == "FAULT" && n == 3 && a > 0.0) {
        v.faultMetres = a;
        v.faultDepthDb = b;
    } else if (w == "NOFAULT" && n == 1) {
        // Zero metres is what Response takes as no fault; the old depth stays but is not used.
        v.faultMetres = 0.0;
    } else if (w == "STUCK" && n == 2 && (a == 0.0 || a == 1.0)) {
        v.stuck = a != 0.0;
    } else if (w == "CALTIME" && n == 2 && a >= 0.0) {
        // A step already running has copied its total, so the new time counts from the next step.
        v.calTimePerPoint = a;
    } else {
        return Param(2);
    }
    return 0;
}

int32_t vqvelsasim_journal(char* text, int32_t size, int32_t clear) {
    // Copying and clearing happen under one lock, so no entry written in between is lost. Text
    // longer than the buffer is cut and still terminated; with a null text the call can be used
    // just to clear.
    std::lock_guard<std::mutex> lock(g_journalLock);
    if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", g_journal.c_str());
    if (clear) g_journal.clear();
    return 0;
}

int32_t vqvelsasim_overlaps(uint32_t vi) {
    std::shared_ptr<Device> base = FindSession(vi);
    // Counts are never below zero, so -1 cannot be mistaken for one.
    if (!base || std::strcmp(base->family, kFamily) != 0) return -1;
    // The counter is atomic, so it can be read while calls are running and without the session's
    // lock.
    return static_cast<Velsa&>(*base).overlaps.load();
}

int32_t vqvelsasim_descriptors(uint32_t vi) {
    std::shared_ptr<Device> base = FindSession(vi);
    if (!base || std::strcmp(base->family, kFamily) != 0) return -1;
    auto& v = static_cast<Velsa&>(*base);
    std::lock_guard<std::mutex> lock(v.m);
    // Counts the descriptors not yet freed, with or without a buffer, so a test can check that its
    // caller released them all.
    return static_cast<int32_t>(v.descriptors.size());
}
