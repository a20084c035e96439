// Stand-in of the GURON24 command unit's driver: 24 channels, each on its
// one command line or off, on the station the stand-ins share
// (drivers/README.md).
#define VQ_LIST_ONLY
#include "hardware/vqguron24.h"

#include "drivers/simcore/simcore.h"

#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
VQGURON24_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

using namespace vqcore;

namespace {

constexpr char kFamily[] = "vqguron24";

// The second Setup argument is the number of lines per channel; with 1, the only line number the
// calls below ask for is 1.
struct Guron24 : CmdModule {
    Guron24() {
        family = kFamily;
        Setup(VQGURON24_CHANNELS, 1);
    }
};

// Runs body on the unit behind vi. A failure replaces the remembered error, a success leaves it.
template <class F>
Status On(uint32_t vi, const char* fn, F&& body) {
    return Call<Guron24>(vi, kFamily, fn, [&](Guron24& m) {
        Status st = body(m);
        if (st < 0) m.lastError = st;
        return st;
    });
}

// Channels count from 1 here, unlike the DOREK8A's, so 1 to 24 pass. The signed type lets the
// lower test catch 0 and negative numbers.
bool ValidChannel(const Guron24& m, int16_t c) { return c >= 1 && c <= m.channels; }

// A group array names channels by any non-zero entry: the unit's one line.
std::vector<uint16_t> OneLine(const uint16_t* lines, int channels) {
    // Reads exactly channels entries, so the caller's array must be that long. Entries 0, 5, 1
    // become 0, 1, 1.
    std::vector<uint16_t> out(size_t(channels), 0);
    for (int c = 0; c < channels; ++c) out[size_t(c)] = lines[c] ? 1 : 0;
    return out;
}

}  // namespace

int32_t vqguron24_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    return OpenDevice(std::make_shared<Guron24>(), "vqguron24_init", resource, vi);
}

int32_t vqguron24_connect(uint32_t vi, uint32_t carrier, uint16_t position, uint16_t, uint16_t) {
    return On(vi, "vqguron24_connect", [&](Guron24& m) { return ConnectDevice(m, carrier, position); });
}

int32_t vqguron24_set_cmd_time(uint32_t vi, int16_t channel, double seconds) {
    return On(vi, "vqguron24_set_cmd_time", [&](Guron24& m) {
        if (!ValidChannel(m, channel)) return Param(1);
        // Zero is allowed here, though the timed commands demand more than zero. The negated test
        // refuses NaN.
        if (!(seconds >= 0.0)) return Param(2);
        // Indexed by the channel number itself, so cmdTime needs channels + 1 entries and entry 0
        // is not reached from here.
        m.cmdTime[size_t(channel)] = seconds;
        return Status(0);
    });
}

int32_t vqguron24_config_trigger(uint32_t vi, uint16_t source) {
    return On(vi, "vqguron24_config_trigger", [&](Guron24& m) {
        if (source > 7) return Param(1);
        m.trigger = source;
        return Status(0);
    });
}

int32_t vqguron24_cmd_time_q(uint32_t vi, int16_t channel, double* seconds) {
    return On(vi, "vqguron24_cmd_time_q", [&](Guron24& m) {
        if (!ValidChannel(m, channel)) return Param(1);
        if (!seconds) return Param(2);
        *seconds = m.cmdTime[size_t(channel)];
        return Status(0);
    });
}

int32_t vqguron24_config_trigger_q(uint32_t vi, int32_t* source) {
    return On(vi, "vqguron24_config_trigger_q", [&](Guron24& m) {
        if (!source) return Param(1);
        *source = m.trigger;
        return Status(0);
    });
}

int32_t vqguron24_start(uint32_t vi, uint32_t channels) {
    return On(vi, "vqguron24_start", [&](Guron24& m) { return CmdStart(m, channels); });
}

int32_t vqguron24_gstart_q(uint32_t vi, int32_t* running) {
    return On(vi, "vqguron24_gstart_q", [&](Guron24& m) {
        if (!running) return Param(1);
        *running = CmdRunning(m) ? 1 : 0;
        return Status(0);
    });
}

int32_t vqguron24_stop(uint32_t vi) {
    return On(vi, "vqguron24_stop", [&](Guron24& m) { return CmdStop(m); });
}

int32_t vqguron24_state(uint32_t vi, uint16_t* states) {
    return On(vi, "vqguron24_state", [&](Guron24& m) { return CmdStates(m, states); });
}

int32_t vqguron24_command(uint32_t vi, int16_t channel, double seconds) {
    return On(vi, "vqguron24_command", [&](Guron24& m) {
        // The duration must be positive; 0, negative values and NaN give Param(2) before anything
        // is switched.
        if (!(seconds > 0.0)) return Param(2);
        return CmdSwitch(m, channel, 1, seconds);
    });
}

int32_t vqguron24_group_command(uint32_t vi, double seconds, const uint16_t* lines) {
    return On(vi, "vqguron24_group_command", [&](Guron24& m) {
        if (!(seconds > 0.0)) return Param(1);
        if (!lines) return Param(2);
        // The temporary vector lives until the end of this statement, so the pointer is valid
        // during CmdGroup but must not be kept after it returns.
        return CmdGroup(m, 1, OneLine(lines, m.channels).data(), seconds);
    });
}

int32_t vqguron24_manual_cmd(uint32_t vi, int16_t channel, int16_t state) {
    return On(vi, "vqguron24_manual_cmd", [&](Guron24& m) {
        // State 0 or 1 doubles as the line number given to CmdSwitch, which is why nothing else is
        // let through.
        if (state != 0 && state != 1) return Param(2);
        return CmdSwitch(m, channel, state);
    });
}

int32_t vqguron24_manual_group_cmd(uint32_t vi, int16_t command, const uint16_t* lines) {
    return On(vi, "vqguron24_manual_group_cmd", [&](Guron24& m) {
        // A null array is passed on and not refused here, because OneLine would read through it;
        // CmdGroup decides the answer.
        if (!lines) return CmdGroup(m, command, nullptr);
        return CmdGroup(m, command, OneLine(lines, m.channels).data());
    });
}

int32_t vqguron24_reset(uint32_t vi) {
    return On(vi, "vqguron24_reset", [&](Guron24& m) {
        // Commands are stopped and the lines cleared before Setup runs again with the same channel
        // and line counts. The status of CmdStop is dropped, so reset itself answers 0.
        CmdStop(m);
        ClearLines(m);
        m.Setup(m.channels, m.lines);
        m.trigger = 0;
        return Status(0);
    });
}

int32_t vqguron24_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqguron24_self_test", [&](Guron24&) { return SelfTest(result, message); });
}

int32_t vqguron24_error_query(uint32_t vi, int32_t* code, char* message) {
    // Call is used without On so that a null argument does not overwrite the stored error; a
    // successful query resets it to 0.
    return Call<Guron24>(vi, kFamily, "vqguron24_error_query", [&](Guron24& m) {
        if (!code || !message) return Param(code ? 2 : 1);
        *code = m.lastError;
        ErrorMessage(m.lastError, message, nullptr, 0);
        m.lastError = 0;
        return Status(0);
    });
}

int32_t vqguron24_error_message(uint32_t, int32_t status, char* message) {
    return ErrorMessage(status, message, nullptr, 0);
}

int32_t vqguron24_revision_query(uint32_t, char* driverRev, char* instrRev) {
    return RevisionQuery(driverRev, instrRev);
}

int32_t vqguron24_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqguron24_close"); }
