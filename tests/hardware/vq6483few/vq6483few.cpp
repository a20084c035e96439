// A driver library with only a few of the main unit's exports, for the
// binding tests: it answers them at once and keeps a journal of the calls,
// which vq6483few_journal hands out.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex g_lock;
std::string g_journal;

int32_t Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
int32_t Note(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_journal.empty()) g_journal += ';';
    g_journal += line;
    return 0;
}
}  // namespace

EXPORT int32_t vq6483_attr32(uint32_t vi, int32_t channel, int32_t attr, int32_t value) {
    return Note("attr32 %u %d %d %d", vi, channel, attr, value);
}
EXPORT int32_t vq6483_check_state(uint32_t vi, int32_t* state) {
    if (state) *state = 7;
    return Note("check_state %u", vi);
}
EXPORT int32_t vq6483_set_meas_mode(uint32_t vi, int32_t mode) { return Note("set_meas_mode %u %d", vi, mode); }
EXPORT int32_t vq6483_mode_RIZ(uint32_t vi, double voltage, double range) {
    return Note("mode_RIZ %u %g %g", vi, voltage, range);
}
EXPORT int32_t vq6483_OnU(uint32_t vi) { return Note("OnU %u", vi); }
EXPORT int32_t vq6483_OffU(uint32_t vi) { return Note("OffU %u", vi); }
EXPORT int32_t vq6483_OnCurr(uint32_t vi) { return Note("OnCurr %u", vi); }
EXPORT int32_t vq6483_stop(uint32_t vi) { return Note("stop %u", vi); }
EXPORT int32_t vq6483_close(uint32_t vi) { return Note("close %u", vi); }
EXPORT int32_t vq6483_conn_2p(uint32_t vi, int32_t state, int32_t a, int32_t b) {
    return Note("conn_2p %u %d %d %d", vi, state, a, b);
}
EXPORT int32_t vq6483_do_connect(uint32_t vi) { return Note("do_connect %u", vi); }

// The journal since the last clear, the calls separated by ';'.
EXPORT int32_t vq6483few_journal(char* out, int32_t size, int32_t clear) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (out && size > 0) {
        std::strncpy(out, g_journal.c_str(), static_cast<size_t>(size) - 1);
        out[size - 1] = '\0';
    }
    if (clear) g_journal.clear();
    return 0;
}
