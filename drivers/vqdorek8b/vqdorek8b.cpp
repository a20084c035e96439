// Stand-in of the DOREK8B measuring module's driver: eight ADC channels on
// the same inputs as DOREK8A (drivers/README.md), ranges chosen by index.
#define VQ_LIST_ONLY
#include "hardware/vqdorek8b.h"

#include <cmath>

#include "drivers/simcore/simcore.h"

// Serves the DOREK8B calls from simulated ADC modules, each a Dorek8b found by its handle. On
// wraps the work and records failures in lastError; Simple and Answer build on it for plain
// actions and for one-value queries. One range index applies to all channels, and the setters keep
// it in step with the per-channel range values that the sample width and code conversion use. Mode
// calls clear the started flag, start stamps the time, and readiness is then judged by comparing
// Now() with ReadyAt().
#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
// Turns the header's list into prototypes that carry VQ_EXPORT. The definitions below leave it
// out, so each has to keep the signature given in the list.
VQDOREK8B_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

using namespace vqcore;

namespace {

constexpr char kFamily[] = "vqdorek8b";
// The position of a value is what callers pass to vqdorek8b_diap and get from vqdorek8b_diap_q, so
// reordering the table would change the meaning of their indexes. Entry 0 is also the range after
// opening and after reset.
constexpr double kRanges[] = {10.0, 5.0, 2.5, 1.25};  // index 0..3, volts full scale
constexpr int kBits = 14;

// One module's state on top of AdcModule. rangeIndex and the inherited range array describe the
// same setting, so whatever changes one must change the other.
struct Dorek8b : AdcModule {
    Dorek8b() {
        family = kFamily;
        Setup(VQDOREK8B_CHANNELS, kRanges[0]);
    }
    int32_t rangeIndex = 0;
    int32_t masks[3] = {};
    void* handler = nullptr;
};

// Runs body on the module behind vi and keeps a negative status for vqdorek8b_error_query. Success
// does not clear an earlier error.
template <class F>
Status On(uint32_t vi, const char* fn, F&& body) {
    return Call<Dorek8b>(vi, kFamily, fn, [&](Dorek8b& m) {
        Status st = body(m);
        if (st < 0) m.lastError = st;
        return st;
    });
}

// Takes a function pointer, so only lambdas without captures fit; the status is 0 once f has run.
Status Simple(uint32_t vi, const char* fn, void (*f)(Dorek8b&)) {
    return On(vi, fn, [&](Dorek8b& m) {
        f(m);
        return Status(0);
    });
}

// One-value query: get reads the field, and a null out is reported as argument 1. Callers must
// spell out T, because it cannot be deduced from a lambda; once it is given, the lambda converts
// to the function pointer.
template <class T>
Status Answer(uint32_t vi, const char* fn, T* out, T (*get)(const Dorek8b&)) {
    return On(vi, fn, [&](Dorek8b& m) {
        if (!out) return Param(1);
        *out = get(m);
        return Status(0);
    });
}

}  // namespace

int32_t vqdorek8b_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    return OpenDevice(std::make_shared<Dorek8b>(), "vqdorek8b_init", resource, vi);
}

int32_t vqdorek8b_connect(uint32_t vi, uint32_t carrier, uint16_t position, uint16_t, uint16_t) {
    return On(vi, "vqdorek8b_connect", [&](Dorek8b& m) { return ConnectDevice(m, carrier, position); });
}

int32_t vqdorek8b_mode_1(uint32_t vi) {
    // The block size is left alone; mode 0 reports one ready sample whatever it holds.
    return Simple(vi, "vqdorek8b_mode_1", [](Dorek8b& m) { m.mode = 0, m.started = false; });
}

int32_t vqdorek8b_mode_block(uint32_t vi, uint32_t blockSize) {
    return On(vi, "vqdorek8b_mode_block", [&](Dorek8b& m) {
        // Accepts 1 to 1000000, so the cast to int32_t below cannot overflow.
        if (blockSize < 1 || blockSize > 1000000) return Param(1);
        m.mode = 1, m.blockSize = int32_t(blockSize), m.started = false;
        return Status(0);
    });
}

int32_t vqdorek8b_mode_cycle(uint32_t vi, uint32_t blockSize) {
    return On(vi, "vqdorek8b_mode_cycle", [&](Dorek8b& m) {
        if (blockSize < 1 || blockSize > 1000000) return Param(1);
        // Clearing started drops a measurement in progress, so a new start is needed after each
        // mode change.
        m.mode = 2, m.blockSize = int32_t(blockSize), m.started = false;
        return Status(0);
    });
}

int32_t vqdorek8b_mode_q(uint32_t vi, int32_t* mode, int32_t* blockSize) {
    return On(vi, "vqdorek8b_mode_q", [&](Dorek8b& m) {
        if (!mode) return Param(1);
        *mode = m.mode;
        if (blockSize) *blockSize = m.blockSize;
        return Status(0);
    });
}

int32_t vqdorek8b_diap(uint32_t vi, uint16_t range) {
    return On(vi, "vqdorek8b_diap", [&](Dorek8b& m) {
        // Valid indexes are 0 to 3; 4 is already refused. The type is unsigned, so no lower check
        // is needed.
        if (range >= std::size(kRanges)) return Param(1);
        m.rangeIndex = range;
        // Fills the value for every channel: index 2 puts 2.5 V on all of them.
        // vqdorek8b_read_packet relies on this when it scales all channels by range[0].
        m.range.assign(size_t(m.channels), kRanges[range]);
        return Status(0);
    });
}

int32_t vqdorek8b_diap_q(uint32_t vi, int32_t* range) {
    return Answer<int32_t>(vi, "vqdorek8b_diap_q", range, [](const Dorek8b& m) { return m.rangeIndex; });
}

int32_t vqdorek8b_sample_period(uint32_t vi, double seconds, uint16_t numSum) {
    return On(vi, "vqdorek8b_sample_period", [&](Dorek8b& m) {
        // Both arguments are checked before either is stored, so a refused call leaves the old
        // period and sum count in place. NaN fails this negated test.
        if (!(seconds >= 1e-6 && seconds <= 10.0)) return Param(1);
        if (numSum < 1) return Param(2);
        m.period = seconds, m.numSum = numSum;
        return Status(0);
    });
}

int32_t vqdorek8b_sample_period_q(uint32_t vi, double* seconds, int32_t* numSum) {
    return On(vi, "vqdorek8b_sample_period_q", [&](Dorek8b& m) {
        if (!seconds) return Param(1);
        *seconds = m.period;
        if (numSum) *numSum = m.numSum;
        return Status(0);
    });
}

int32_t vqdorek8b_input_trigger(uint32_t vi, uint16_t on) {
    return On(vi, "vqdorek8b_input_trigger", [&](Dorek8b& m) {
        if (on > 1) return Param(1);
        m.inputOn = on;
        return Status(0);
    });
}

int32_t vqdorek8b_input_trigger_q(uint32_t vi, int32_t* on) {
    return Answer<int32_t>(vi, "vqdorek8b_input_trigger_q", on, [](const Dorek8b& m) { return int32_t(m.inputOn); });
}

int32_t vqdorek8b_alloc(uint32_t vi, uint32_t samples) {
    return On(vi, "vqdorek8b_alloc", [&](Dorek8b& m) {
        // Above 16777216 samples the call answers kAlloc; otherwise only the number is remembered,
        // with no memory reserved here.
        if (samples > 16u * 1024 * 1024) return kAlloc;
        m.allocated = int32_t(samples);
        return Status(0);
    });
}

int32_t vqdorek8b_alloc_q(uint32_t vi, int32_t* samples) {
    return Answer<int32_t>(vi, "vqdorek8b_alloc_q", samples, [](const Dorek8b& m) { return m.allocated; });
}

int32_t vqdorek8b_sample_width_q(uint32_t vi, int32_t* bits, double* lsb) {
    return On(vi, "vqdorek8b_sample_width_q", [&](Dorek8b& m) {
        if (!bits) return Param(1);
        *bits = kBits;
        // Full span over 2^14 steps: range index 0 gives 20 / 16384, about 0.00122 V, and index 3
        // gives an eighth of that.
        if (lsb) *lsb = 2.0 * m.range[0] / double(1 << kBits);
        return Status(0);
    });
}

int32_t vqdorek8b_mask_interrupt(uint32_t vi, uint16_t m1, uint16_t m2, uint16_t m3) {
    return On(vi, "vqdorek8b_mask_interrupt", [&](Dorek8b& m) {
        m.masks[0] = m1, m.masks[1] = m2, m.masks[2] = m3;
        return Status(0);
    });
}

int32_t vqdorek8b_mask_interrupt_q(uint32_t vi, int32_t* m1, int32_t* m2, int32_t* m3) {
    return On(vi, "vqdorek8b_mask_interrupt_q", [&](Dorek8b& m) {
        // All three pointers are required, and a missing one is reported as argument 1 whichever
        // it is.
        if (!m1 || !m2 || !m3) return Param(1);
        *m1 = m.masks[0], *m2 = m.masks[1], *m3 = m.masks[2];
        return Status(0);
    });
}

int32_t vqdorek8b_set_user_ihandle(uint32_t vi, void* handler) {
    return On(vi, "vqdorek8b_set_user_ihandle", [&](Dorek8b& m) {
        m.handler = handler;  // kept, never called: no interrupts here
        return Status(0);
    });
}

int32_t vqdorek8b_displacement(uint32_t vi) { return Simple(vi, "vqdorek8b_displacement", [](Dorek8b&) {}); }

int32_t vqdorek8b_config_trigger(uint32_t vi, uint16_t source) {
    return On(vi, "vqdorek8b_config_trigger", [&](Dorek8b& m) {
        if (source > 7) return Param(1);
        m.triggerSource = source;
        return Status(0);
    });
}

int32_t vqdorek8b_set_attribute(uint32_t vi, uint32_t attr, int32_t value) {
    return On(vi, "vqdorek8b_set_attribute", [&](Dorek8b& m) {
        // Stores any attribute number without checking it and replaces an earlier value.
        // vqdorek8b_reset empties this map.
        m.attrs[attr] = value;
        return Status(0);
    });
}

int32_t vqdorek8b_get_attribute(uint32_t vi, uint32_t attr, int32_t* value) {
    return On(vi, "vqdorek8b_get_attribute", [&](Dorek8b& m) {
        if (!value) return Param(2);
        auto it = m.attrs.find(attr);
        *value = it == m.attrs.end() ? 0 : it->second;
        return Status(0);
    });
}

int32_t vqdorek8b_start(uint32_t vi) {
    return Simple(vi, "vqdorek8b_start", [](Dorek8b& m) { m.started = true, m.startAt = Now(); });
}

int32_t vqdorek8b_state(uint32_t vi, int32_t* running) {
    return On(vi, "vqdorek8b_state", [&](Dorek8b& m) {
        // Reads 0 both before a start and after completion; vqdorek8b_numReadyData tells the two
        // apart.
        if (!running) return Param(1);
        *running = m.started && Now() < m.ReadyAt() ? 1 : 0;
        return Status(0);
    });
}

int32_t vqdorek8b_stop(uint32_t vi) { return Simple(vi, "vqdorek8b_stop", [](Dorek8b& m) { m.started = false; }); }

int32_t vqdorek8b_numReadyData(uint32_t vi, int32_t* count) {
    return On(vi, "vqdorek8b_numReadyData", [&](Dorek8b& m) {
        // Non-zero only once the started measurement has reached ReadyAt(): 1 in mode 0, otherwise
        // the block size.
        if (!count) return Param(1);
        *count = m.started && Now() >= m.ReadyAt() ? (m.mode == 0 ? 1 : m.blockSize) : 0;
        return Status(0);
    });
}

int32_t vqdorek8b_read_sample(uint32_t vi, double* values, int32_t* channels, int32_t* overlevel) {
    return On(vi, "vqdorek8b_read_sample", [&](Dorek8b& m) { return AdcSample(m, values, channels, overlevel); });
}

int32_t vqdorek8b_read_block(uint32_t vi, uint32_t count, double* values, int32_t* read) {
    return On(vi, "vqdorek8b_read_block", [&](Dorek8b& m) { return AdcBlock(m, -1, count, values, read); });
}

int32_t vqdorek8b_read_packet(uint32_t vi, uint32_t count, int16_t* codes, int32_t* read) {
    return On(vi, "vqdorek8b_read_packet", [&](Dorek8b& m) {
        if (!codes) return Param(2);
        // count is per channel, so 3 samples on eight channels need 24 values. Converting to
        // size_t before multiplying keeps the product out of 32-bit arithmetic where size_t is
        // wider, and the minimum of 1 avoids an empty buffer.
        std::vector<double> v(size_t(std::max<uint32_t>(count, 1)) * size_t(m.channels));
        int32_t n = 0;
        Status st = AdcBlock(m, -1, count, v.data(), &n);
        if (st) return st;
        // One divisor is enough because all channels share a range.
        double full = m.range[0];
        // n also counts samples per channel, so codes must have room for n times the number of
        // channels. Full scale maps to 8191: 1.25 V on the 10 V range is 1023.875 and rounds to
        // 1024.
        for (size_t i = 0; i < size_t(n) * size_t(m.channels); ++i)
            codes[i] = int16_t(std::lround(v[i] / full * 8191.0));
        if (read) *read = n;
        return Status(0);
    });
}

int32_t vqdorek8b_reset(uint32_t vi) {
    return Simple(vi, "vqdorek8b_reset", [](Dorek8b& m) {
        m.mode = 0, m.blockSize = 1, m.period = 0.001, m.numSum = 1, m.inputOn = 0;
        // rangeIndex goes back to 0 together with the Setup call on kRanges[0]; changing only one
        // would make vqdorek8b_diap_q disagree with the range in use.
        m.triggerSource = 0, m.started = false, m.overlevel = 0, m.rangeIndex = 0;
        m.Setup(m.channels, kRanges[0]);
        m.attrs.clear();
    });
}

int32_t vqdorek8b_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqdorek8b_self_test", [&](Dorek8b&) { return SelfTest(result, message); });
}

int32_t vqdorek8b_error_query(uint32_t vi, int32_t* code, char* message) {
    // Goes past On on purpose of the result: a bad pointer here must not replace the error waiting
    // to be read. A successful query clears it.
    return Call<Dorek8b>(vi, kFamily, "vqdorek8b_error_query", [&](Dorek8b& m) {
        if (!code || !message) return Param(code ? 2 : 1);
        *code = m.lastError;
        ErrorMessage(m.lastError, message, nullptr, 0);
        m.lastError = 0;
        return Status(0);
    });
}

// Works without a module, as the handle is unused; the one-entry table adds the text for
// kBadState.
int32_t vqdorek8b_error_message(uint32_t, int32_t status, char* message) {
    static const ErrorText own[] = {{kBadState, "Измерение не запущено"}};
    return ErrorMessage(status, message, own, 1);
}

int32_t vqdorek8b_revision_query(uint32_t, char* driverRev, char* instrRev) {
    return RevisionQuery(driverRev, instrRev);
}

int32_t vqdorek8b_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqdorek8b_close"); }
