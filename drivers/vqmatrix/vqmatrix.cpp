// Stand-in of the switch-matrix driver: the HOSKE matrices and the NARVI
// relay commutators, sized by the resource (drivers/README.md). A closed
// crosspoint puts its channel onto that line on the station the stand-ins
// share.
#define VQ_LIST_ONLY
#include "hardware/vqmatrix.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "drivers/simcore/simcore.h"

#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
VQMATRIX_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

using namespace vqcore;

namespace {

constexpr char kFamily[] = "vqmatrix";

struct Matrix : Device {
    int lines = 16, channels = 64;
    std::vector<uint32_t> closed;  // per channel (1-based): the mask of lines closed
    Matrix() { family = kFamily; }
    void Size(const std::string& resource) {
        std::string r;
        for (char c : resource) r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (r.find("NARVI100X4") != std::string::npos) lines = 4, channels = 100;
        else if (r.find("NARVI50X8") != std::string::npos) lines = 8, channels = 50;
        else if (r.find("HOSKE-04") != std::string::npos || r.find("HOSKE04") != std::string::npos) lines = 4, channels = 64;
        closed.assign(static_cast<size_t>(channels) + 1, 0);
    }
    uint32_t AllLines() const { return lines >= 32 ? 0xFFFFFFFFu : (1u << lines) - 1u; }
};

// The channel's crosspoints; the station sees the lowest closed line.
void Apply(Matrix& m, int channel, uint32_t mask) {
    m.closed[static_cast<size_t>(channel)] = mask;
    int line = 0;
    for (int l = 0; l < m.lines && !line; ++l)
        if (mask & (1u << l)) line = l + 1;
    SetLine(m, channel, line);
}

template <class F>
Status On(uint32_t vi, const char* fn, F&& body) {
    return Call<Matrix>(vi, kFamily, fn, body);
}

Status Unsupported(uint32_t vi, const char* fn) {
    return On(vi, fn, [](Matrix&) { return kNotSupported; });
}

const ErrorText kErrors[] = {
    {Param(2), "Неверная маска линий"},
    {Param(3), "Неверный номер канала"},
};

}  // namespace

int32_t vqmatrix_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    auto m = std::make_shared<Matrix>();
    m->Size(resource ? resource : "");
    return OpenDevice(m, "vqmatrix_init", resource, vi);
}
int32_t vqmatrix_reset(uint32_t vi) {
    return On(vi, "vqmatrix_reset", [](Matrix& m) {
        for (int c = 1; c <= m.channels; ++c) Apply(m, c, 0);
        return Status(0);
    });
}
int32_t vqmatrix_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqmatrix_self_test", [&](Matrix&) { return SelfTest(result, message); });
}
int32_t vqmatrix_error_query(uint32_t vi, int32_t* code, char* message) {
    return On(vi, "vqmatrix_error_query", [&](Matrix&) {
        if (code) *code = 0;
        CopyText(message, "Нет ошибок");
        return Status(0);
    });
}
int32_t vqmatrix_error_message(uint32_t, int32_t status, char* message) {
    return ErrorMessage(status, message, kErrors, 2);
}
int32_t vqmatrix_revision_query(uint32_t, char* driverRev, char* instrRev) { return RevisionQuery(driverRev, instrRev); }
int32_t vqmatrix_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqmatrix_close"); }
int32_t vqmatrix_conf_nlines_q(uint32_t vi, int32_t* lines, int32_t* reserved) {
    return On(vi, "vqmatrix_conf_nlines_q", [&](Matrix& m) {
        if (!lines) return Param(1);
        *lines = m.lines;
        if (reserved) *reserved = 0;
        return Status(0);
    });
}
int32_t vqmatrix_conf_nchans_q(uint32_t vi, int32_t* channels, int32_t* reserved) {
    return On(vi, "vqmatrix_conf_nchans_q", [&](Matrix& m) {
        if (!channels) return Param(1);
        *channels = m.channels;
        if (reserved) *reserved = 0;
        return Status(0);
    });
}
int32_t vqmatrix_conf_options_q(uint32_t vi, uint32_t* options) {
    return On(vi, "vqmatrix_conf_options_q", [&](Matrix&) {
        if (!options) return Param(1);
        *options = 0;
        return Status(0);
    });
}
int32_t vqmatrix_route_off_all(uint32_t vi, int32_t) {
    return On(vi, "vqmatrix_route_off_all", [](Matrix& m) {
        for (int c = 1; c <= m.channels; ++c) Apply(m, c, 0);
        return Status(0);
    });
}
int32_t vqmatrix_route_off_line(uint32_t vi, uint32_t mask, int32_t) {
    return On(vi, "vqmatrix_route_off_line", [&](Matrix& m) {
        if (mask & ~m.AllLines()) return Param(1);
        for (int c = 1; c <= m.channels; ++c)
            if (m.closed[size_t(c)] & mask) Apply(m, c, m.closed[size_t(c)] & ~mask);
        return Status(0);
    });
}
int32_t vqmatrix_route_off_chan(uint32_t vi, int32_t channel, int32_t) {
    return On(vi, "vqmatrix_route_off_chan", [&](Matrix& m) {
        if (channel < 1 || channel > m.channels) return Param(1);
        Apply(m, channel, 0);
        return Status(0);
    });
}
int32_t vqmatrix_route_p(uint32_t vi, uint32_t mask, int32_t channel, int32_t state, int32_t) {
    return On(vi, "vqmatrix_route_p", [&](Matrix& m) {
        if (mask & ~m.AllLines()) return Param(2);
        if (channel < 1 || channel > m.channels) return Param(3);
        const uint32_t now = m.closed[size_t(channel)];
        Apply(m, channel, state ? now | mask : now & ~mask);
        return Status(0);
    });
}
// Channel 0 in an entry: every channel.
int32_t vqmatrix_route_gp(uint32_t vi, int32_t count, const uint32_t* entries, int32_t state, int32_t) {
    return On(vi, "vqmatrix_route_gp", [&](Matrix& m) {
        if (count < 0 || (count > 0 && !entries)) return Param(2);
        for (int32_t i = 0; i < count; ++i) {
            if (entries[2 * i] & ~m.AllLines()) return Param(2);
            if (entries[2 * i + 1] > uint32_t(m.channels)) return Param(3);
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t mask = entries[2 * i];
            const int first = entries[2 * i + 1] ? int(entries[2 * i + 1]) : 1;
            const int last = entries[2 * i + 1] ? first : m.channels;
            for (int c = first; c <= last; ++c) {
                const uint32_t now = m.closed[size_t(c)];
                Apply(m, c, state ? now | mask : now & ~mask);
            }
        }
        return Status(0);
    });
}
int32_t vqmatrix_route_q(uint32_t vi, int32_t* count, uint16_t* entries) {
    return On(vi, "vqmatrix_route_q", [&](Matrix& m) {
        if (!count || !entries) return Param(count ? 3 : 2);
        int32_t n = 0;
        for (int c = 1; c <= m.channels; ++c) {
            if (!m.closed[size_t(c)]) continue;
            entries[2 * n] = static_cast<uint16_t>(m.closed[size_t(c)]);
            entries[2 * n + 1] = static_cast<uint16_t>(c);
            ++n;
        }
        *count = n;
        return Status(0);
    });
}
int32_t vqmatrix_do_route(uint32_t vi) {
    return On(vi, "vqmatrix_do_route", [](Matrix&) { return Status(0); });  // crosspoints act at once
}

// Triggers, pulses and sequences of the matrix are not simulated.
#define VQM_UNSUPPORTED(name, params) \
    int32_t name params { return Unsupported(vi, #name); }
VQM_UNSUPPORTED(vqmatrix_conf_trigger, (uint32_t vi, int32_t, int32_t))
VQM_UNSUPPORTED(vqmatrix_conf_trigger_q, (uint32_t vi, int32_t*, int32_t*))
VQM_UNSUPPORTED(vqmatrix_trigger, (uint32_t vi))
VQM_UNSUPPORTED(vqmatrix_stop, (uint32_t vi))
VQM_UNSUPPORTED(vqmatrix_state, (uint32_t vi, int32_t*))
VQM_UNSUPPORTED(vqmatrix_pulse_p, (uint32_t vi, uint32_t, int32_t, double, double))
VQM_UNSUPPORTED(vqmatrix_pulse_gp, (uint32_t vi, int32_t, const uint32_t*, double, double))
VQM_UNSUPPORTED(vqmatrix_generate_p, (uint32_t vi, uint32_t, int32_t, int32_t, int32_t, double, double))
VQM_UNSUPPORTED(vqmatrix_generate_gp, (uint32_t vi, int32_t, const uint32_t*, int32_t, int32_t, double, double))
VQM_UNSUPPORTED(vqmatrix_pulse_start, (uint32_t vi))
VQM_UNSUPPORTED(vqmatrix_pulse_stop, (uint32_t vi))
VQM_UNSUPPORTED(vqmatrix_pulse_abort, (uint32_t vi))
VQM_UNSUPPORTED(vqmatrix_arm_pulses_clear, (uint32_t vi))
VQM_UNSUPPORTED(vqmatrix_arm_pulse_p, (uint32_t vi, uint32_t, int32_t, double, double))
VQM_UNSUPPORTED(vqmatrix_arm_pulse_gp, (uint32_t vi, int32_t, const uint32_t*, double, double))
VQM_UNSUPPORTED(vqmatrix_arm_generate_p, (uint32_t vi, uint32_t, int32_t, int32_t, int32_t, double, double))
VQM_UNSUPPORTED(vqmatrix_arm_generate_gp, (uint32_t vi, int32_t, const uint32_t*, int32_t, int32_t, double, double))
VQM_UNSUPPORTED(vqmatrix_seq_start, (uint32_t vi, int32_t, int32_t))
VQM_UNSUPPORTED(vqmatrix_seq_stop, (uint32_t vi, int32_t))
VQM_UNSUPPORTED(vqmatrix_seq_state, (uint32_t vi, int32_t*, int32_t*, int32_t*, int32_t*))
VQM_UNSUPPORTED(vqmatrix_seq_par_start, (uint32_t vi, int32_t))
VQM_UNSUPPORTED(vqmatrix_seq_par_stop, (uint32_t vi, int32_t))
VQM_UNSUPPORTED(vqmatrix_seq_par_state, (uint32_t vi, int32_t*))
VQM_UNSUPPORTED(vqmatrix_seq_define, (uint32_t vi, int32_t, int32_t))
VQM_UNSUPPORTED(vqmatrix_seq_def_abort, (uint32_t vi, int32_t))
VQM_UNSUPPORTED(vqmatrix_seq_delete, (uint32_t vi, int32_t))
VQM_UNSUPPORTED(vqmatrix_seq_add_route, (uint32_t vi, int32_t, double, int32_t, const uint32_t*))
VQM_UNSUPPORTED(vqmatrix_seq_add_delay, (uint32_t vi, int32_t, double))
VQM_UNSUPPORTED(vqmatrix_seq_add_repeat, (uint32_t vi, int32_t, double, int32_t))
VQM_UNSUPPORTED(vqmatrix_seq_add_goto, (uint32_t vi, int32_t, double, int32_t))
#undef VQM_UNSUPPORTED
