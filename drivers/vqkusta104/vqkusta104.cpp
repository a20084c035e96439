// Stand-in of the KUSTA104 control unit's driver: 104 channels, each
// switched onto line 1 ("+") or line 2 ("-") on the station the stand-ins
// share, directly or by stored sequences (cyclograms) that the unit plays
// on the simulated clock (drivers/README.md).
#define VQ_LIST_ONLY
#include "hardware/vqkusta104.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "drivers/simcore/simcore.h"

#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
VQKUSTA104_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

// Tests' control: the stored sequence as text, "route 0.1 1:5 2:6;delay 0.2;repeat 0 3".
VQ_EXPORT int32_t vqkusta104sim_seq(uint32_t vi, int32_t sequence, char* text, int32_t size);

using namespace vqcore;

namespace {

constexpr char kFamily[] = "vqkusta104";
constexpr int kChannels = 104;
constexpr int kLines = 2;
// A sequence that goes round without ever waiting is cut off after this
// many items at one instant.
constexpr int kItemsPerInstant = 100000;

enum Kind { kRoute, kDelay, kRepeat, kGoto };

struct SeqItem {
    int kind;
    double delay;  // seconds before the item acts
    std::vector<std::pair<int, int>> routes;  // (line, channel)
    int arg;
};

struct Kusta : Device {
    std::map<int, std::vector<SeqItem>> seqs;
    int defining = 0;  // the sequence being defined, 0 none
    // The sequence playing.
    bool running = false;
    int seq = 0;
    size_t item = 0;
    double due = 0.0;  // when the item acts
    int repeats = 0;   // repetitions done
    Kusta() { family = kFamily; }
};

// Line 0 switches off, as state 0 does; channel 0 means every channel (off
// from that line, or from any with line 0); a line alone switched on moves
// nothing.
void Route(Kusta& k, int line, int channel, int state) {
    const bool off = state == 0 || line == 0;
    const int from = off && state == 0 ? line : 0;  // the line to take channels from, 0 any
    if (channel == 0) {
        if (off)
            for (int c = 1; c <= kChannels; ++c)
                if (from == 0 || LineOf(k.tag, c) == from) SetLine(k, c, 0);
        return;
    }
    if (!off) SetLine(k, channel, line);
    else if (from == 0 || LineOf(k.tag, channel) == from) SetLine(k, channel, 0);
}

// Plays the running sequence up to the present moment.
void CatchUp(Kusta& k) {
    const double now = Now();
    int guard = 0;
    while (k.running && k.due <= now) {
        if (++guard > kItemsPerInstant) {
            k.running = false;
            break;
        }
        auto it = k.seqs.find(k.seq);
        if (it == k.seqs.end() || k.item >= it->second.size()) {
            k.running = false;
            break;
        }
        const SeqItem& s = it->second[k.item];
        const double at = k.due;
        bool restart = false;
        switch (s.kind) {
            case kRoute:
                for (auto [line, channel] : s.routes) Route(k, line, channel, 1);
                break;
            case kRepeat:
                if (k.repeats < s.arg) {
                    ++k.repeats;
                    restart = true;
                }
                break;
            case kGoto:
                k.seq = s.arg;
                k.repeats = 0;
                restart = true;
                break;
            default:
                break;
        }
        k.item = restart ? 0 : k.item + 1;
        auto next = k.seqs.find(k.seq);
        if (next == k.seqs.end() || k.item >= next->second.size()) {
            k.running = false;
            break;
        }
        k.due = at + next->second[k.item].delay;
    }
}

template <class F>
Status On(uint32_t vi, const char* fn, F&& body) {
    return Call<Kusta>(vi, kFamily, fn, [&](Kusta& k) {
        CatchUp(k);
        return body(k);
    });
}

Status Unsupported(uint32_t vi, const char* fn) {
    return On(vi, fn, [](Kusta&) { return kNotSupported; });
}

bool ValidChannel(int c) { return c >= 0 && c <= kChannels; }
bool ValidLine(int l) { return l >= 0 && l <= kLines; }

Status Add(Kusta& k, int32_t sequence, SeqItem item) {
    if (sequence != k.defining || sequence == 0) return Param(1);
    if (!(item.delay >= 0.0)) return Param(2);
    k.seqs[sequence].push_back(std::move(item));
    return 0;
}

const ErrorText kErrors[] = {
    {Param(1), "Неверный номер линии или циклограммы"},
    {Param(2), "Неверный номер канала или задержка"},
};

}  // namespace

int32_t vqkusta104_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    return OpenDevice(std::make_shared<Kusta>(), "vqkusta104_init", resource, vi);
}
int32_t vqkusta104_start(uint32_t vi) { return vqkusta104_seq_start(vi, 1, 0); }
int32_t vqkusta104_stop(uint32_t vi) {
    return On(vi, "vqkusta104_stop", [](Kusta& k) {
        k.running = false;
        return Status(0);
    });
}
int32_t vqkusta104_state(uint32_t vi, int32_t* state) {
    return On(vi, "vqkusta104_state", [&](Kusta& k) {
        if (!state) return Param(1);
        *state = k.running ? 1 : 0;
        return Status(0);
    });
}
int32_t vqkusta104_reset(uint32_t vi) {
    return On(vi, "vqkusta104_reset", [](Kusta& k) {
        k.running = false;
        k.defining = 0;
        k.seqs.clear();
        ClearLines(k);
        return Status(0);
    });
}
int32_t vqkusta104_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqkusta104_self_test", [&](Kusta&) { return SelfTest(result, message); });
}
int32_t vqkusta104_error_message(uint32_t, int32_t status, char* message) {
    return ErrorMessage(status, message, kErrors, 2);
}
int32_t vqkusta104_revision_query(uint32_t, char* driverRev, char* instrRev) {
    return RevisionQuery(driverRev, instrRev);
}
int32_t vqkusta104_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqkusta104_close"); }

int32_t vqkusta104_route_off_all(uint32_t vi, int32_t) {
    return On(vi, "vqkusta104_route_off_all", [](Kusta& k) {
        ClearLines(k);
        return Status(0);
    });
}
int32_t vqkusta104_route_off_line(uint32_t vi, int32_t line, int32_t) {
    return On(vi, "vqkusta104_route_off_line", [&](Kusta& k) {
        if (line < 1 || line > kLines) return Param(1);
        Route(k, line, 0, 0);
        return Status(0);
    });
}
int32_t vqkusta104_route_off_chan(uint32_t vi, int32_t channel, int32_t) {
    return On(vi, "vqkusta104_route_off_chan", [&](Kusta& k) {
        if (channel < 1 || channel > kChannels) return Param(1);
        SetLine(k, channel, 0);
        return Status(0);
    });
}
int32_t vqkusta104_route_p(uint32_t vi, int32_t line, int32_t channel, int32_t state, int32_t) {
    return On(vi, "vqkusta104_route_p", [&](Kusta& k) {
        if (!ValidLine(line)) return Param(1);
        if (!ValidChannel(channel)) return Param(2);
        Route(k, line, channel, state);
        return Status(0);
    });
}
int32_t vqkusta104_route_gp(uint32_t vi, int32_t count, const uint16_t* entries, int32_t state, int32_t) {
    return On(vi, "vqkusta104_route_gp", [&](Kusta& k) {
        if (count < 0 || (count > 0 && !entries)) return Param(1);
        // Checked whole before anything moves.
        for (int32_t i = 0; i < count; ++i)
            if (!ValidLine(entries[2 * i]) || !ValidChannel(entries[2 * i + 1])) return Param(2);
        for (int32_t i = 0; i < count; ++i) Route(k, entries[2 * i], entries[2 * i + 1], state);
        return Status(0);
    });
}
int32_t vqkusta104_route_q(uint32_t vi, int32_t* count, uint16_t* entries) {
    return On(vi, "vqkusta104_route_q", [&](Kusta& k) {
        if (!count || !entries) return Param(count ? 2 : 1);
        int32_t n = 0;
        for (int c = 1; c <= kChannels; ++c) {
            const int line = LineOf(k.tag, c);
            if (!line) continue;
            entries[2 * n] = static_cast<uint16_t>(line);
            entries[2 * n + 1] = static_cast<uint16_t>(c);
            ++n;
        }
        *count = n;
        return Status(0);
    });
}
int32_t vqkusta104_do_route(uint32_t vi) {
    return On(vi, "vqkusta104_do_route", [](Kusta&) { return Status(0); });  // switching acts at once
}

int32_t vqkusta104_seq_start(uint32_t vi, int32_t sequence, int32_t) {
    return On(vi, "vqkusta104_seq_start", [&](Kusta& k) {
        auto it = k.seqs.find(sequence);
        if (it == k.seqs.end() || it->second.empty()) return Param(1);
        k.defining = 0;
        k.running = true;
        k.seq = sequence;
        k.item = 0;
        k.repeats = 0;
        k.due = Now() + it->second[0].delay;
        CatchUp(k);
        return Status(0);
    });
}
int32_t vqkusta104_seq_stop(uint32_t vi, int32_t) {
    return On(vi, "vqkusta104_seq_stop", [](Kusta& k) {
        k.running = false;
        return Status(0);
    });
}
// The state now; then the clock moves on to the next item, so that a
// polling loop ends after a few calls at any time scale.
int32_t vqkusta104_seq_state(uint32_t vi, int32_t* state, int32_t* sequence, int32_t* item, int32_t* repeats) {
    double wait = 0.0;
    Status st = On(vi, "vqkusta104_seq_state", [&](Kusta& k) {
        if (!state) return Param(1);
        *state = k.running ? 1 : 0;
        if (sequence) *sequence = k.seq;
        if (item) *item = static_cast<int32_t>(k.item);
        if (repeats) *repeats = k.repeats;
        if (k.running) wait = k.due - Now();
        return Status(0);
    });
    if (st == 0 && wait > 0.0 && TimeScale() <= 0.0) Wait(wait);
    return st;
}
int32_t vqkusta104_seq_par_start(uint32_t vi, int32_t) { return Unsupported(vi, "vqkusta104_seq_par_start"); }
int32_t vqkusta104_seq_par_stop(uint32_t vi, int32_t) { return Unsupported(vi, "vqkusta104_seq_par_stop"); }
int32_t vqkusta104_seq_par_state(uint32_t vi, int32_t*) { return Unsupported(vi, "vqkusta104_seq_par_state"); }
int32_t vqkusta104_seq_define(uint32_t vi, int32_t sequence, int32_t items) {
    return On(vi, "vqkusta104_seq_define", [&](Kusta& k) {
        if (sequence < 1) return Param(1);
        if (items < 0) return Param(2);
        if (k.running && k.seq == sequence) return kBusy;
        k.seqs[sequence].clear();
        k.defining = sequence;
        return Status(0);
    });
}
int32_t vqkusta104_seq_def_abort(uint32_t vi, int32_t sequence) {
    return On(vi, "vqkusta104_seq_def_abort", [&](Kusta& k) {
        if (sequence != k.defining) return Param(1);
        k.seqs.erase(sequence);
        k.defining = 0;
        return Status(0);
    });
}
// Sequence 0 ends the definition under way, which stays stored like every
// other (the system sends it before each definition); n deletes n.
int32_t vqkusta104_seq_delete(uint32_t vi, int32_t sequence) {
    return On(vi, "vqkusta104_seq_delete", [&](Kusta& k) {
        if (sequence < 0) return Param(1);
        if (sequence == 0) {
            k.defining = 0;
            return Status(0);
        }
        if (k.running && sequence == k.seq) k.running = false;
        k.seqs.erase(sequence);
        if (sequence == k.defining) k.defining = 0;
        return Status(0);
    });
}
int32_t vqkusta104_seq_add_route(uint32_t vi, int32_t sequence, double delay, int32_t count,
                                 const uint16_t* entries) {
    return On(vi, "vqkusta104_seq_add_route", [&](Kusta& k) {
        if (count < 1 || !entries) return Param(3);
        SeqItem item{kRoute, delay, {}, 0};
        for (int32_t i = 0; i < count; ++i) {
            if (!ValidLine(entries[2 * i]) || !ValidChannel(entries[2 * i + 1])) return Param(4);
            item.routes.emplace_back(entries[2 * i], entries[2 * i + 1]);
        }
        return Add(k, sequence, std::move(item));
    });
}
int32_t vqkusta104_seq_add_delay(uint32_t vi, int32_t sequence, double delay) {
    return On(vi, "vqkusta104_seq_add_delay", [&](Kusta& k) { return Add(k, sequence, {kDelay, delay, {}, 0}); });
}
int32_t vqkusta104_seq_add_repeat(uint32_t vi, int32_t sequence, double delay, int32_t count) {
    return On(vi, "vqkusta104_seq_add_repeat", [&](Kusta& k) {
        if (count < 0) return Param(3);
        return Add(k, sequence, {kRepeat, delay, {}, count});
    });
}
int32_t vqkusta104_seq_add_goto(uint32_t vi, int32_t sequence, double delay, int32_t target) {
    return On(vi, "vqkusta104_seq_add_goto", [&](Kusta& k) {
        if (target < 1) return Param(3);
        return Add(k, sequence, {kGoto, delay, {}, target});
    });
}
int32_t vqkusta104_seq_add_flag(uint32_t vi, int32_t, double, int32_t, int32_t) {
    return Unsupported(vi, "vqkusta104_seq_add_flag");
}

// The unit's measuring and checking functions are not simulated.
#define VQK_UNSUPPORTED(name, params) \
    int32_t name params { return Unsupported(vi, #name); }
VQK_UNSUPPORTED(vqkusta104_meas_mode, (uint32_t vi, uint32_t))
VQK_UNSUPPORTED(vqkusta104_meas_mode_q, (uint32_t vi, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_block_size, (uint32_t vi, uint32_t))
VQK_UNSUPPORTED(vqkusta104_meas_block_size_q, (uint32_t vi, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_packet_size, (uint32_t vi, uint32_t))
VQK_UNSUPPORTED(vqkusta104_meas_packet_size_q, (uint32_t vi, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_start, (uint32_t vi))
VQK_UNSUPPORTED(vqkusta104_meas_stop, (uint32_t vi))
VQK_UNSUPPORTED(vqkusta104_meas_state, (uint32_t vi, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_sample, (uint32_t vi, int32_t, uint32_t))
VQK_UNSUPPORTED(vqkusta104_meas_sample_q, (uint32_t vi, uint32_t*, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_rsample, (uint32_t vi, int32_t, uint32_t))
VQK_UNSUPPORTED(vqkusta104_meas_rsample_q, (uint32_t vi, uint32_t*, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_route, (uint32_t vi, int32_t))
VQK_UNSUPPORTED(vqkusta104_meas_route_q, (uint32_t vi, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_period, (uint32_t vi, double))
VQK_UNSUPPORTED(vqkusta104_meas_period_q, (uint32_t vi, double*))
VQK_UNSUPPORTED(vqkusta104_meas_clock, (uint32_t vi, double))
VQK_UNSUPPORTED(vqkusta104_meas_clock_q, (uint32_t vi, double*))
VQK_UNSUPPORTED(vqkusta104_meas_config, (uint32_t vi, uint32_t))
VQK_UNSUPPORTED(vqkusta104_meas_nready_q, (uint32_t vi, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_read_last, (uint32_t vi, uint32_t*, uint32_t*, uint32_t*, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_read_block, (uint32_t vi, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_read_packet, (uint32_t vi, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_meas_read_last_packet,
                (uint32_t vi, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_check_translate, (uint32_t vi, uint32_t*, uint32_t*, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_check_clear, (uint32_t vi))
VQK_UNSUPPORTED(vqkusta104_check_enable, (uint32_t vi, int32_t))
VQK_UNSUPPORTED(vqkusta104_check_enable_q, (uint32_t vi, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_check_q, (uint32_t vi, uint32_t*, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_check_flags, (uint32_t vi, uint32_t, uint32_t))
VQK_UNSUPPORTED(vqkusta104_check_flags_q, (uint32_t vi, uint32_t*))
VQK_UNSUPPORTED(vqkusta104_check_add, (uint32_t vi, uint32_t*))
#undef VQK_UNSUPPORTED

int32_t vqkusta104sim_seq(uint32_t vi, int32_t sequence, char* text, int32_t size) {
    return Call<Kusta>(vi, kFamily, "vqkusta104sim_seq", [&](Kusta& k) {
        std::string out;
        auto it = k.seqs.find(sequence);
        if (it == k.seqs.end()) return Param(1);
        char buf[64];
        for (const SeqItem& s : it->second) {
            if (!out.empty()) out += ';';
            static const char* const kNames[] = {"route", "delay", "repeat", "goto"};
            std::snprintf(buf, sizeof buf, "%s %g", kNames[s.kind], s.delay);
            out += buf;
            for (auto [line, channel] : s.routes) {
                std::snprintf(buf, sizeof buf, " %d:%d", line, channel);
                out += buf;
            }
            if (s.kind == kRepeat || s.kind == kGoto) out += " " + std::to_string(s.arg);
        }
        if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", out.c_str());
        return Status(0);
    });
}
