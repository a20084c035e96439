// A driver library with a few exports of the matrix, analyser and control
// unit families, built under each family's second file name ("vqmatrix",
// "vqvelsa", "vqkusta104") for the loaders' fallback: it answers at once
// and keeps a journal of the calls, which few29_journal hands out.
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
uint32_t g_nextDescriptor = 100;
}  // namespace

EXPORT int32_t vqmatrix_route_off_all(uint32_t vi, int32_t option) { return Note("route_off_all %u %d", vi, option); }
EXPORT int32_t vqkusta104_route_off_all(uint32_t vi, int32_t option) {
    return Note("route_off_all %u %d", vi, option);
}
EXPORT int32_t vqvelsa_reset(uint32_t vi) { return Note("reset %u", vi); }
EXPORT int32_t vqvelsa_create_descriptor(uint32_t vi, uint32_t* d) {
    *d = g_nextDescriptor++;
    return Note("create_descriptor %u %u", vi, *d);
}
EXPORT int32_t vqvelsa_free_descriptor(uint32_t vi, uint32_t d) { return Note("free_descriptor %u %u", vi, d); }
EXPORT int32_t vqvelsa_close(uint32_t vi) { return Note("close %u", vi); }

// The journal since the last clear, the calls separated by ';'.
EXPORT int32_t few29_journal(char* out, int32_t size, int32_t clear) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (out && size > 0) {
        std::strncpy(out, g_journal.c_str(), static_cast<size_t>(size) - 1);
        out[size - 1] = '\0';
    }
    if (clear) g_journal.clear();
    return 0;
}
