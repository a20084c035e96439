// Stand-in of the ASPEL multifunction command module's driver: 32
// channels, each switched onto one of four command lines on the station
// the stand-ins share (drivers/README.md).
#define VQ_LIST_ONLY
#include "hardware/vqaspel.h"

#include "drivers/simcore/simcore.h"

// Gives a simulated command module its C entry points, each a thin wrapper that checks arguments
// and then reads or changes one module object found through the session. Configuration calls store
// a line and a time per channel in that object, while starting, stopping and direct switching are
// handed to the shared Cmd functions. A session begins with the init call and ends with the close
// call. Failures inside most wrappers are kept in the object's last error, which the error query
// reports and then clears.
#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
VQASPEL_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

using namespace vqcore;

namespace {

// Identifies the module kind both in the object and in every session call, so the two must stay
// the same string.
constexpr char kFamily[] = "vqaspel";

struct Aspel : CmdModule {
    Aspel() {
        family = kFamily;
        Setup(VQASPEL_CHANNELS, VQASPEL_LINES);
    }
};

// Runs the body on the session's module and remembers a negative status. Success and positive
// warnings leave an earlier error in place until it is queried.
template <class F>
Status On(uint32_t vi, const char* fn, F&& body) {
    return Call<Aspel>(vi, kFamily, fn, [&](Aspel& m) {
        Status st = body(m);
        if (st < 0) m.lastError = st;
        return st;
    });
}

// Channels count from 1 and index the per-channel arrays directly, so this test has to come before
// the cast to size_t: -1 would turn into a huge index.
bool ValidChannel(const Aspel& m, int16_t c) { return c >= 1 && c <= m.channels; }

}  // namespace

int32_t vqaspel_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    return OpenDevice(std::make_shared<Aspel>(), "vqaspel_init", resource, vi);
}

int32_t vqaspel_connect(uint32_t vi, uint32_t carrier, uint16_t position, uint16_t, uint16_t) {
    return On(vi, "vqaspel_connect", [&](Aspel& m) { return ConnectDevice(m, carrier, position); });
}

int32_t vqaspel_cmd_config(uint32_t vi, int16_t channel, int16_t line, double seconds) {
    return On(vi, "vqaspel_cmd_config", [&](Aspel& m) {
        if (!ValidChannel(m, channel)) return Param(1);
        if (line < 1 || line > m.lines) return Param(2);
        // The negated comparison also rejects NaN, which a plain `seconds < 0.0` would let
        // through. Zero is accepted.
        if (!(seconds >= 0.0)) return Param(3);
        m.cmdLine[size_t(channel)] = line;
        m.cmdTime[size_t(channel)] = seconds;
        return Status(0);
    });
}

int32_t vqaspel_cmd_config_q(uint32_t vi, int16_t channel, int16_t* line, double* seconds) {
    return On(vi, "vqaspel_cmd_config_q", [&](Aspel& m) {
        if (!ValidChannel(m, channel)) return Param(1);
        // With both pointers null the line, parameter 2, is the one reported.
        if (!line || !seconds) return Param(line ? 3 : 2);
        *line = m.cmdLine[size_t(channel)];
        *seconds = m.cmdTime[size_t(channel)];
        return Status(0);
    });
}

int32_t vqaspel_set_cmd_time(uint32_t vi, int16_t channel, double seconds) {
    return On(vi, "vqaspel_set_cmd_time", [&](Aspel& m) {
        if (!ValidChannel(m, channel)) return Param(1);
        if (!(seconds >= 0.0)) return Param(2);
        m.cmdTime[size_t(channel)] = seconds;
        return Status(0);
    });
}

int32_t vqaspel_cmd_time_q(uint32_t vi, int16_t channel, double* seconds) {
    return On(vi, "vqaspel_cmd_time_q", [&](Aspel& m) {
        if (!ValidChannel(m, channel)) return Param(1);
        if (!seconds) return Param(2);
        *seconds = m.cmdTime[size_t(channel)];
        return Status(0);
    });
}

int32_t vqaspel_set_line(uint32_t vi, int16_t channel, int16_t line) {
    return On(vi, "vqaspel_set_line", [&](Aspel& m) {
        if (!ValidChannel(m, channel)) return Param(1);
        if (line < 1 || line > m.lines) return Param(2);
        m.cmdLine[size_t(channel)] = line;
        return Status(0);
    });
}

int32_t vqaspel_line_q(uint32_t vi, int16_t channel, int16_t* line) {
    return On(vi, "vqaspel_line_q", [&](Aspel& m) {
        if (!ValidChannel(m, channel)) return Param(1);
        if (!line) return Param(2);
        *line = m.cmdLine[size_t(channel)];
        return Status(0);
    });
}

int32_t vqaspel_config_trigger(uint32_t vi, uint16_t source) {
    return On(vi, "vqaspel_config_trigger", [&](Aspel& m) {
        // The source is unsigned, so this one test limits it to 0..7.
        if (source > 7) return Param(1);
        m.trigger = source;
        return Status(0);
    });
}

int32_t vqaspel_config_trigger_q(uint32_t vi, int32_t* source) {
    return On(vi, "vqaspel_config_trigger_q", [&](Aspel& m) {
        if (!source) return Param(1);
        *source = m.trigger;
        return Status(0);
    });
}

int32_t vqaspel_start(uint32_t vi, uint32_t channels) {
    return On(vi, "vqaspel_start", [&](Aspel& m) { return CmdStart(m, channels); });
}

int32_t vqaspel_gstart_q(uint32_t vi, int32_t* running) {
    return On(vi, "vqaspel_gstart_q", [&](Aspel& m) {
        if (!running) return Param(1);
        *running = CmdRunning(m) ? 1 : 0;
        return Status(0);
    });
}

int32_t vqaspel_stop(uint32_t vi) {
    return On(vi, "vqaspel_stop", [&](Aspel& m) { return CmdStop(m); });
}

int32_t vqaspel_state(uint32_t vi, uint16_t* states) {
    return On(vi, "vqaspel_state", [&](Aspel& m) { return CmdStates(m, states); });
}

int32_t vqaspel_command(uint32_t vi, int16_t channel, int16_t line, double seconds) {
    return On(vi, "vqaspel_command", [&](Aspel& m) {
        // Only the line's lower bound is tested here; the channel and the line then go to
        // CmdSwitch as given.
        if (line < 1) return Param(2);
        if (!(seconds > 0.0)) return Param(3);
        return CmdSwitch(m, channel, line, seconds);
    });
}

int32_t vqaspel_group_command(uint32_t vi, double seconds, const uint16_t* lines) {
    return On(vi, "vqaspel_group_command", [&](Aspel& m) {
        // Unlike the stored time, which may be 0, a direct command needs a time above zero; NaN
        // fails too.
        if (!(seconds > 0.0)) return Param(1);
        if (!lines) return Param(2);
        return CmdGroup(m, 1, lines, seconds);
    });
}

int32_t vqaspel_manual_cmd(uint32_t vi, int16_t channel, int16_t line, int16_t state) {
    return On(vi, "vqaspel_manual_cmd", [&](Aspel& m) {
        if (state != 0 && state != 1) return Param(3);
        if (state && line < 1) return Param(2);
        return CmdSwitch(m, channel, state ? line : 0);
    });
}

int32_t vqaspel_manual_group_cmd(uint32_t vi, int16_t command, const uint16_t* lines) {
    return On(vi, "vqaspel_manual_group_cmd", [&](Aspel& m) { return CmdGroup(m, command, lines); });
}

int32_t vqaspel_reset_trig(uint32_t vi, int16_t) {
    return On(vi, "vqaspel_reset_trig", [&](Aspel& m) {
        // Clears the trigger state alone; the configured source stays.
        m.trigState = 0;
        return Status(0);
    });
}

int32_t vqaspel_trig_state(uint32_t vi, int32_t* state) {
    return On(vi, "vqaspel_trig_state", [&](Aspel& m) {
        if (!state) return Param(1);
        *state = m.trigState;
        return Status(0);
    });
}

int32_t vqaspel_reset(uint32_t vi) {
    return On(vi, "vqaspel_reset", [&](Aspel& m) {
        // Stopping and clearing the lines come before Setup, while the module still holds its
        // current settings. The status of the stop is not passed on.
        CmdStop(m);
        ClearLines(m);
        m.Setup(m.channels, m.lines);
        m.trigger = m.trigState = 0;
        return Status(0);
    });
}

int32_t vqaspel_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqaspel_self_test", [&](Aspel&) { return SelfTest(result, message); });
}

int32_t vqaspel_error_query(uint32_t vi, int32_t* code, char* message) {
    // Goes through Call rather than On, so a null pointer here is returned without overwriting the
    // stored error the caller is trying to read.
    return Call<Aspel>(vi, kFamily, "vqaspel_error_query", [&](Aspel& m) {
        if (!code || !message) return Param(code ? 2 : 1);
        *code = m.lastError;
        ErrorMessage(m.lastError, message, nullptr, 0);
        // Cleared only after the code and its text are handed out, so a second query in a row
        // reports 0.
        m.lastError = 0;
        return Status(0);
    });
}

// Ignores the session, so a status can be turned into text even when init failed and left none.
int32_t vqaspel_error_message(uint32_t, int32_t status, char* message) {
    return ErrorMessage(status, message, nullptr, 0);
}

int32_t vqaspel_revision_query(uint32_t, char* driverRev, char* instrRev) {
    return RevisionQuery(driverRev, instrRev);
}

int32_t vqaspel_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqaspel_close"); }
