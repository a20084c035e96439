/*
 * Keeps two process-wide on/off settings as atomics and raises a breakpoint signal only while a
 * debugger traces the process.
 */
#include "platform/sys/utility.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>

namespace {
std::atomic<int> g_breakOnLibraryErrors{1};
std::atomic<int> g_breakOnProtectionErrors{1};

bool debuggerAttached() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool attached = false;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            // Skips the 10 characters of the tag; atoi passes over the tab, and a tracer id of 0
            // means none.
            attached = atoi(line + 10) != 0;
            break;
        }
    }
    fclose(f);
    return attached;
}
}  // namespace

int SetBreakOnLibraryErrors(int on) { return g_breakOnLibraryErrors.exchange(on ? 1 : 0); }
int GetBreakOnLibraryErrors() { return g_breakOnLibraryErrors.load(); }
int SetBreakOnProtectionErrors(int on) { return g_breakOnProtectionErrors.exchange(on ? 1 : 0); }

void Breakpoint() {
    // Without a tracer, SIGTRAP's default action would end the process.
    if (debuggerAttached()) raise(SIGTRAP);
}
