// Stand-in of the DOREK8A measuring module's driver: eight ADC channels
// reading the harness where the netlist wires them (ADC statements of the
// main unit's netlist), or a fixed voltage a test sets (drivers/README.md).
#define VQ_LIST_ONLY
#include "hardware/vqdorek8a.h"

#include <cmath>

#include "drivers/simcore/simcore.h"

// Serves the DOREK8A calls from simulated ADC modules held in memory. Init hands a new Dorek8a to
// OpenDevice; later calls go through On, which looks the module up by handle, runs a short lambda
// on it and remembers a negative status in lastError. Setters check their arguments and store them
// in the module, and the read calls pass that same module to AdcSample or AdcBlock. Nothing runs
// in the background: start stamps the time, and the state calls compare Now() with ReadyAt().
// Choosing a mode clears the started flag, so the mode has to be set before start.
#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
// Expands the header's list into one prototype per entry; kind and args go unused in this
// expansion. The definitions below do not repeat VQ_EXPORT, so their signatures must match the
// list to be the functions declared here.
VQDOREK8A_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

using namespace vqcore;

namespace {

constexpr char kFamily[] = "vqdorek8a";
// Keep these ascending: vqdorek8a_range takes the first entry that is large enough, so a big value
// placed early would hide the smaller ones after it. Adding an entry also lengthens what
// vqdorek8a_dorek6a_ranges_q writes to its caller.
constexpr double kRanges[] = {0.1, 1.0, 10.0};  // the module's full scales, volts
constexpr int kBits = 16;

// State of one module. Mode, block size, period, ranges and start time come from AdcModule; the
// members added here are stored and handed back by the calls below.
struct Dorek8a : AdcModule {
    Dorek8a() {
        family = kFamily;
        // Setup has to come first, because the two level arrays are sized from channels. The
        // starting levels of -10 V and 10 V span the 10 V full scale given here.
        Setup(VQDOREK8A_CHANNELS, 10.0);
        low.assign(size_t(channels), -10.0);
        high.assign(size_t(channels), 10.0);
    }
    std::vector<double> low, high;   // interrupt levels
    int32_t masks[4] = {};
    void* handler = nullptr;
    void* handlerData = nullptr;
};

// Shared path of the calls that work on a module. Only a negative status is recorded, so a later
// successful call does not wipe an earlier error; it stays until vqdorek8a_error_query reads it or
// another failure replaces it.
template <class F>
Status On(uint32_t vi, const char* fn, F&& body) {
    return Call<Dorek8a>(vi, kFamily, fn, [&](Dorek8a& m) {
        Status st = body(m);
        if (st < 0) m.lastError = st;
        return st;
    });
}

bool BadChannel(const Dorek8a& m, uint16_t c) { return c >= m.channels; }  // channels 0-based

// For actions that have nothing to refuse. f is a plain function pointer, so the lambda passed in
// must not capture; a call that needs its own arguments has to use On.
Status Simple(uint32_t vi, const char* fn, void (*f)(Dorek8a&)) {
    return On(vi, fn, [&](Dorek8a& m) {
        f(m);
        return Status(0);
    });
}

}  // namespace

// The two unnamed arguments have no effect. The module is held by shared_ptr, so it is freed when
// its last holder lets go and needs no delete here.
int32_t vqdorek8a_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    return OpenDevice(std::make_shared<Dorek8a>(), "vqdorek8a_init", resource, vi);
}

int32_t vqdorek8a_connect(uint32_t vi, uint32_t carrier, uint16_t position, uint16_t, uint16_t) {
    return On(vi, "vqdorek8a_connect", [&](Dorek8a& m) { return ConnectDevice(m, carrier, position); });
}

int32_t vqdorek8a_mode_once(uint32_t vi) {
    // blockSize keeps its old value, since mode 0 counts as one sample wherever the ready amount
    // is worked out.
    return Simple(vi, "vqdorek8a_mode_once", [](Dorek8a& m) { m.mode = 0, m.started = false; });
}

int32_t vqdorek8a_mode_block(uint32_t vi, uint32_t blockSize) {
    return On(vi, "vqdorek8a_mode_block", [&](Dorek8a& m) {
        // Param's number counts the arguments after vi from 1, here and in the other calls. The
        // upper bound also keeps the cast to int32_t exact.
        if (blockSize < 1 || blockSize > 1000000) return Param(1);
        m.mode = 1, m.blockSize = int32_t(blockSize), m.started = false;
        return Status(0);
    });
}

int32_t vqdorek8a_mode_cycle(uint32_t vi, uint32_t blockSize) {
    return On(vi, "vqdorek8a_mode_cycle", [&](Dorek8a& m) {
        if (blockSize < 1 || blockSize > 1000000) return Param(1);
        // Modes 1 and 2 differ only in the stored number as far as the readiness calls here go:
        // both report blockSize samples once ready.
        m.mode = 2, m.blockSize = int32_t(blockSize), m.started = false;
        return Status(0);
    });
}

int32_t vqdorek8a_mode_q(uint32_t vi, int32_t* mode, int32_t* blockSize) {
    return On(vi, "vqdorek8a_mode_q", [&](Dorek8a& m) {
        if (!mode) return Param(1);
        *mode = m.mode;
        // The size is optional: a null blockSize is skipped, while a null mode is an error.
        if (blockSize) *blockSize = m.blockSize;
        return Status(0);
    });
}

int32_t vqdorek8a_alloc(uint32_t vi, uint32_t samples) {
    return On(vi, "vqdorek8a_alloc", [&](Dorek8a& m) {
        // The limit is 16777216 samples, which fits int32_t. No buffer is allocated here, only the
        // number is kept, and zero is accepted.
        if (samples > 16u * 1024 * 1024) return kAlloc;
        m.allocated = int32_t(samples);
        return Status(0);
    });
}

int32_t vqdorek8a_alloc_q(uint32_t vi, int32_t* samples) {
    return On(vi, "vqdorek8a_alloc_q", [&](Dorek8a& m) {
        if (!samples) return Param(1);
        *samples = m.allocated;
        return Status(0);
    });
}

int32_t vqdorek8a_level(uint32_t vi, uint16_t channel, double low, double high) {
    return On(vi, "vqdorek8a_level", [&](Dorek8a& m) {
        if (BadChannel(m, channel)) return Param(1);
        // The negated comparison also refuses NaN in either level, which low > high would let
        // through. Equal levels pass.
        if (!(low <= high)) return Param(2);
        m.low[channel] = low, m.high[channel] = high;
        return Status(0);
    });
}

int32_t vqdorek8a_level_q(uint32_t vi, uint16_t channel, double* low, double* high) {
    return On(vi, "vqdorek8a_level_q", [&](Dorek8a& m) {
        if (BadChannel(m, channel)) return Param(1);
        // Reports the first missing pointer: 2 when low is null, 3 when only high is.
        if (!low || !high) return Param(low ? 3 : 2);
        *low = m.low[channel], *high = m.high[channel];
        return Status(0);
    });
}

// A range is rounded up to the next the module has.
int32_t vqdorek8a_range(uint32_t vi, uint16_t channel, double range) {
    return On(vi, "vqdorek8a_range", [&](Dorek8a& m) {
        if (BadChannel(m, channel)) return Param(1);
        // Takes the first full scale that covers the request: 0.5 gives 1.0, and 12 fits none and
        // ends in Param(2). The factor 1.000001 forgives rounding in the caller's number, so
        // 1.0000005 still gets 1.0 and not 10.0. Zero, negative values and NaN fail the test for
        // each entry.
        for (double r : kRanges)
            if (range > 0.0 && range <= r * 1.000001) {
                m.range[channel] = r;
                return Status(0);
            }
        return Param(2);
    });
}

int32_t vqdorek8a_range_q(uint32_t vi, uint16_t channel, double* range) {
    return On(vi, "vqdorek8a_range_q", [&](Dorek8a& m) {
        if (BadChannel(m, channel)) return Param(1);
        if (!range) return Param(2);
        *range = m.range[channel];
        return Status(0);
    });
}

int32_t vqdorek8a_dorek6a_ranges_q(uint32_t vi, uint16_t channel, double* ranges) {
    return On(vi, "vqdorek8a_dorek6a_ranges_q", [&](Dorek8a& m) {
        if (BadChannel(m, channel)) return Param(1);
        if (!ranges) return Param(2);
        // Writes three doubles with no length to check against, so the caller's array must hold
        // the whole table.
        for (size_t i = 0; i < std::size(kRanges); ++i) ranges[i] = kRanges[i];
        return Status(0);
    });
}

int32_t vqdorek8a_sample_period(uint32_t vi, double seconds) {
    return On(vi, "vqdorek8a_sample_period", [&](Dorek8a& m) {
        // Accepts 1 microsecond to 10 seconds inclusive; the negated form makes NaN fail too.
        if (!(seconds >= 1e-6 && seconds <= 10.0)) return Param(1);
        m.period = seconds;
        return Status(0);
    });
}

int32_t vqdorek8a_sample_period_q(uint32_t vi, double* seconds, int32_t* numSum) {
    return On(vi, "vqdorek8a_sample_period_q", [&](Dorek8a& m) {
        if (!seconds) return Param(1);
        *seconds = m.period;
        if (numSum) *numSum = m.numSum;
        return Status(0);
    });
}

int32_t vqdorek8a_num_sum(uint32_t vi, uint16_t count) {
    return On(vi, "vqdorek8a_num_sum", [&](Dorek8a& m) {
        // The uint16_t type already caps the count at 65535, so zero is the one value to refuse.
        if (count < 1) return Param(1);
        m.numSum = count;
        return Status(0);
    });
}

int32_t vqdorek8a_input_trigger(uint32_t vi, uint16_t on) {
    return On(vi, "vqdorek8a_input_trigger", [&](Dorek8a& m) {
        if (on > 1) return Param(1);
        m.inputOn = on;
        return Status(0);
    });
}

int32_t vqdorek8a_dorek6a_input_trigger(uint32_t vi, uint16_t channel, uint16_t on) {
    return On(vi, "vqdorek8a_dorek6a_input_trigger", [&](Dorek8a& m) {
        // The channel is checked but selects nothing: the value lands in the same inputOn that
        // vqdorek8a_input_trigger sets, so the last of the two calls wins.
        if (BadChannel(m, channel)) return Param(1);
        if (on > 1) return Param(2);
        m.inputOn = on;  // one input relay serves every channel
        return Status(0);
    });
}

int32_t vqdorek8a_input_trigger_q(uint32_t vi, int16_t* on) {
    return On(vi, "vqdorek8a_input_trigger_q", [&](Dorek8a& m) {
        if (!on) return Param(1);
        *on = int16_t(m.inputOn);
        return Status(0);
    });
}

int32_t vqdorek8a_sample_width_q(uint32_t vi, int32_t* bits, double* lsb) {
    return On(vi, "vqdorek8a_sample_width_q", [&](Dorek8a& m) {
        if (!bits) return Param(1);
        *bits = kBits;
        // The span runs from minus to plus full scale, hence the factor 2. At 10 V the step is 20
        // / 65536, about 0.000305 V.
        if (lsb) *lsb = 2.0 * m.range[0] / double(1 << kBits);
        return Status(0);
    });
}

int32_t vqdorek8a_mask_interrupt(uint32_t vi, uint16_t m1, uint16_t m2, uint16_t m3, uint16_t m4) {
    return On(vi, "vqdorek8a_mask_interrupt", [&](Dorek8a& m) {
        m.masks[0] = m1, m.masks[1] = m2, m.masks[2] = m3, m.masks[3] = m4;
        return Status(0);
    });
}

int32_t vqdorek8a_mask_interrupt_chan(uint32_t vi, uint32_t channels, uint16_t m1, uint16_t m2) {
    return On(vi, "vqdorek8a_mask_interrupt_chan", [&](Dorek8a& m) {
        // Refuses a mask with a bit beyond the last channel: with eight channels 0xFF shifts to 0
        // and passes, 0x100 shifts to 1 and fails. masks[3] is left as it was.
        if (channels >> m.channels) return Param(1);
        m.masks[0] = int32_t(channels), m.masks[1] = m1, m.masks[2] = m2;
        return Status(0);
    });
}

int32_t vqdorek8a_mask_interrupt_q(uint32_t vi, int32_t* m1, int32_t* m2, int32_t* m3, int32_t* m4) {
    return On(vi, "vqdorek8a_mask_interrupt_q", [&](Dorek8a& m) {
        if (!m1 || !m2 || !m3 || !m4) return Param(1);
        *m1 = m.masks[0], *m2 = m.masks[1], *m3 = m.masks[2], *m4 = m.masks[3];
        return Status(0);
    });
}

int32_t vqdorek8a_overlevel_q(uint32_t vi, int32_t* flags, int32_t* channel) {
    return On(vi, "vqdorek8a_overlevel_q", [&](Dorek8a& m) {
        if (!flags) return Param(1);
        *flags = m.overlevel;
        int first = -1;
        // Finds the lowest flagged channel: flags of 20 (binary 10100) give channel 2, and no
        // flags give -1. Reading does not clear the flags; vqdorek8a_reset_flag does.
        for (int c = 0; c < m.channels && first < 0; ++c)
            if (m.overlevel & (1 << c)) first = c;
        if (channel) *channel = first;
        return Status(0);
    });
}

int32_t vqdorek8a_installHandler(uint32_t vi, void* handler, void* userData) {
    return On(vi, "vqdorek8a_installHandler", [&](Dorek8a& m) {
        m.handler = handler, m.handlerData = userData;  // kept, never called: no interrupts here
        return Status(0);
    });
}

int32_t vqdorek8a_reset_flag(uint32_t vi) {
    return Simple(vi, "vqdorek8a_reset_flag", [](Dorek8a& m) { m.overlevel = 0; });
}

int32_t vqdorek8a_config_trigger(uint32_t vi, uint16_t source) {
    return On(vi, "vqdorek8a_config_trigger", [&](Dorek8a& m) {
        if (source > 7) return Param(1);
        m.triggerSource = source;
        return Status(0);
    });
}

int32_t vqdorek8a_config_trigger_q(uint32_t vi, int32_t* source) {
    return On(vi, "vqdorek8a_config_trigger_q", [&](Dorek8a& m) {
        if (!source) return Param(1);
        *source = m.triggerSource;
        return Status(0);
    });
}

int32_t vqdorek8a_get_attribute(uint32_t vi, uint32_t attr, int32_t* value) {
    return On(vi, "vqdorek8a_get_attribute", [&](Dorek8a& m) {
        if (!value) return Param(2);
        // find is used instead of [] so that asking for an unset attribute answers 0 without
        // adding an entry to the map.
        auto it = m.attrs.find(attr);
        *value = it == m.attrs.end() ? 0 : it->second;
        return Status(0);
    });
}

int32_t vqdorek8a_start(uint32_t vi) {
    // Starting again while a measurement runs simply moves startAt to the present moment.
    return Simple(vi, "vqdorek8a_start", [](Dorek8a& m) { m.started = true, m.startAt = Now(); });
}

int32_t vqdorek8a_state(uint32_t vi, int32_t* running, int32_t* ready) {
    return On(vi, "vqdorek8a_state", [&](Dorek8a& m) {
        if (!running) return Param(1);
        // started stays true after completion, so "finished" has to be worked out from the clock.
        // With a block of 100, running/ready read 1/0 before ReadyAt() and 0/100 from then on; a
        // module that was not started reads 0/0.
        bool done = m.started && Now() >= m.ReadyAt();
        *running = m.started && !done ? 1 : 0;
        if (ready) *ready = done ? (m.mode == 0 ? 1 : m.blockSize) : 0;
        return Status(0);
    });
}

int32_t vqdorek8a_stop(uint32_t vi) {
    // Dropping the flag also makes the ready count 0, even for a block that had finished.
    return Simple(vi, "vqdorek8a_stop", [](Dorek8a& m) { m.started = false; });
}

int32_t vqdorek8a_read_sample(uint32_t vi, double* values, int32_t* channels, int32_t* overlevel) {
    return On(vi, "vqdorek8a_read_sample", [&](Dorek8a& m) { return AdcSample(m, values, channels, overlevel); });
}

int32_t vqdorek8a_read_block(uint32_t vi, uint32_t count, double* values, int32_t* read) {
    // Channel -1 asks AdcBlock for all channels; the packet calls pass a single channel index
    // instead.
    return On(vi, "vqdorek8a_read_block", [&](Dorek8a& m) { return AdcBlock(m, -1, count, values, read); });
}

int32_t vqdorek8a_read_packet(uint32_t vi, uint16_t channel, uint32_t count, int16_t* codes, int32_t* read) {
    return On(vi, "vqdorek8a_read_packet", [&](Dorek8a& m) {
        if (BadChannel(m, channel)) return Param(1);
        if (!codes) return Param(3);
        // At least one element is allocated so that v.data() is a real pointer even for a count of
        // 0.
        std::vector<double> v(std::max<uint32_t>(count, 1));
        int32_t n = 0;
        Status st = AdcBlock(m, channel, count, v.data(), &n);
        // Any non-zero status ends the call here, before codes or read is written.
        if (st) return st;
        double full = m.range[channel];
        // Scales volts so that full scale becomes 32767: on the 10 V range, 5 V is 16383.5 and
        // lround takes it to 16384, while -10 V gives -32767. The divisor must be this channel's
        // own range, as ranges are set per channel.
        for (int32_t i = 0; i < n; ++i) codes[i] = int16_t(std::lround(v[size_t(i)] / full * 32767.0));
        if (read) *read = n;
        return Status(0);
    });
}

int32_t vqdorek8a_read_packet_float(uint32_t vi, uint16_t channel, uint32_t count, double* values, int32_t* read) {
    return On(vi, "vqdorek8a_read_packet_float", [&](Dorek8a& m) {
        if (BadChannel(m, channel)) return Param(1);
        return AdcBlock(m, channel, count, values, read);
    });
}

int32_t vqdorek8a_num_ready_data(uint32_t vi, int32_t* count) {
    return On(vi, "vqdorek8a_num_ready_data", [&](Dorek8a& m) {
        // Same rule as the ready output of vqdorek8a_state, so keep the two in step.
        if (!count) return Param(1);
        *count = m.started && Now() >= m.ReadyAt() ? (m.mode == 0 ? 1 : m.blockSize) : 0;
        return Status(0);
    });
}

int32_t vqdorek8a_displacement(uint32_t vi) {
    return Simple(vi, "vqdorek8a_displacement", [](Dorek8a&) {});  // the zero offset: none to take here
}

int32_t vqdorek8a_displacement_range(uint32_t vi) {
    return Simple(vi, "vqdorek8a_displacement_range", [](Dorek8a&) {});
}

int32_t vqdorek8a_reset(uint32_t vi) {
    // Puts the measuring settings back and has Setup restore the 10 V scale. lastError is not
    // touched, so an error from before the reset can still be queried.
    return Simple(vi, "vqdorek8a_reset", [](Dorek8a& m) {
        m.mode = 0, m.blockSize = 1, m.period = 0.001, m.numSum = 1, m.inputOn = 0;
        m.triggerSource = 0, m.started = false, m.overlevel = 0;
        m.Setup(m.channels, 10.0);
    });
}

int32_t vqdorek8a_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqdorek8a_self_test", [&](Dorek8a&) { return SelfTest(result, message); });
}

int32_t vqdorek8a_sft_interface(uint32_t vi, uint32_t command, int32_t* answer) {
    return On(vi, "vqdorek8a_sft_interface", [&](Dorek8a&) {
        if (!answer) return Param(2);
        *answer = int32_t(command);  // the interface test echoes its word
        return Status(0);
    });
}

int32_t vqdorek8a_error_query(uint32_t vi, int32_t* code, char* message) {
    // Uses Call directly and not On, so a null pointer passed here does not overwrite the very
    // error being asked for. The stored error is cleared only after it has been handed out, so a
    // second query reports 0.
    return Call<Dorek8a>(vi, kFamily, "vqdorek8a_error_query", [&](Dorek8a& m) {
        if (!code || !message) return Param(code ? 2 : 1);
        *code = m.lastError;
        ErrorMessage(m.lastError, message, nullptr, 0);
        m.lastError = 0;
        return Status(0);
    });
}

int32_t vqdorek8a_error_message(uint32_t, int32_t status, char* message) {
    // Supplies this driver's own text for kBadState on top of what ErrorMessage knows. The handle
    // is ignored, so a status can be turned into text without an open module.
    static const ErrorText own[] = {{kBadState, "Измерение не запущено"}};
    return ErrorMessage(status, message, own, 1);
}

int32_t vqdorek8a_revision_query(uint32_t, char* driverRev, char* instrRev) {
    return RevisionQuery(driverRev, instrRev);
}

int32_t vqdorek8a_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqdorek8a_close"); }
