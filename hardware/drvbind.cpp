// Loading a driver library and resolving its exports into the entry table.
#include "hardware/drvbind.h"

#include <cstring>

namespace {

void CopyName(char* out, const char* name) {
    if (!out) return;
    std::strncpy(out, name, 31);
    out[31] = '\0';
}

}  // namespace

HMODULE DrvBindingLoad(DrvBinding& b, char* nameOut) {
    CopyName(nameOut, b.fileName);
    HMODULE h = b.handle.load(std::memory_order_acquire);
    if (!h) {
        h = LoadLibrary(b.fileName);
        bool fallback = false;
        if (!h && b.fallbackName) {
            h = LoadLibrary(b.fallbackName);
            fallback = h != nullptr;
        }
        if (!h) return nullptr;
        b.onFallback.store(fallback, std::memory_order_relaxed);
        b.handle.store(h, std::memory_order_release);
    }
    if (b.onFallback.load(std::memory_order_relaxed)) CopyName(nameOut, b.fallbackName);
    // Every load looks the names up again: the entries follow the library.
    for (int i = 0; i < b.exportCount; ++i)
        b.entries[i].store(GetProcAddress(h, b.exportNames[i]), std::memory_order_release);
    return h;
}

void DrvBindingForget(DrvBinding& b) {
    b.handle.store(nullptr, std::memory_order_release);
    b.onFallback.store(false, std::memory_order_relaxed);
    for (int i = 0; i < b.exportCount; ++i) b.entries[i].store(nullptr, std::memory_order_release);
}
