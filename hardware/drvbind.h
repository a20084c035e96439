// The binding of an instrument-driver library loaded at run time.
//
// A binding is a loader, an entry table with one entry per export, and one
// forwarding function per export named like it. The exports of a library
// are listed once, as an X-macro of rows
//     X(kind, result, name, (parameters), (arguments))
// from which the entry indexes, the export names, the declarations and the
// plain forwarding functions are generated; kind selects a hook that runs
// before the driver is called, or OWN for a function written by hand.
//
// Libraries come from the program's own folder only (LoadLibrary of
// platform/sys) and stay loaded until the process ends. The entries are
// written by the loader on the main thread and read by any thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "hardware/common.h"
#include "platform/sys/dynlib.h"

// VISA's library-not-found status: the answer of an empty entry.
constexpr int32_t DRV_NO_ENTRY = static_cast<int32_t>(0xBFFF009E);

// The binding state of one library; static storage, zero at start.
struct DrvBinding {
    const char* fileName;             // "x.dll", as the system names it
    const char* fallbackName;         // tried when fileName cannot be loaded; NULL for none
    const char* const* exportNames;   // in entry-table order
    int32_t exportCount;
    std::atomic<DrvProc>* entries;    // exportCount entries
    std::atomic<HMODULE> handle;      // NULL until a load succeeds
    std::atomic<bool> onFallback;     // the library in use came by the fallback name
};

// Writes the file name into nameOut when given (at most 31 characters and
// the terminator: the driver-file field of a record); loads the library
// when it is not loaded yet, by its fallback name when the first cannot be
// loaded, and then names the file in use in nameOut; with the library
// loaded, looks every export up again (a missing one leaves its entry
// empty). The handle, NULL when the library cannot be loaded (the next call
// tries again).
HMODULE DrvBindingLoad(DrvBinding& binding, char* nameOut);

// The entry of an export, cast to its type; NULL while empty.
template <class Fn>
inline Fn DrvBindingEntry(const DrvBinding& binding, int index) {
    return reinterpret_cast<Fn>(binding.entries[index].load(std::memory_order_acquire));
}

// For tests only: forgets the handle and empties the entries, so that the
// next load binds anew (under another file name, when a test changed it).
// The library itself stays loaded.
void DrvBindingForget(DrvBinding& binding);

// ---- generators over an export list ---------------------------------------------

// Entry index of an export: DRV_ENTRY(name) inside the binding's namespace.
#define DRV_ENTRY(name) entry_##name
#define DRVBIND_GEN_INDEX(kind, result, name, params, args) DRV_ENTRY(name),
#define DRVBIND_GEN_NAME(kind, result, name, params, args) #name,
#define DRVBIND_GEN_DECLARE(kind, result, name, params, args) result name params;

// The storage of a binding named var over the export list LIST, loading
// the library file (or fallback, NULL for none): an index enumeration, the
// names and the entries in namespace ns, and the binding itself.
#define DRVBIND_DEFINE_BINDING(ns, var, LIST, file, fallback)                          \
    namespace ns {                                                                     \
    enum : int { LIST(DRVBIND_GEN_INDEX) entryCount };                                 \
    const char* const exportNames[] = {LIST(DRVBIND_GEN_NAME)};                        \
    std::atomic<DrvProc> entries[entryCount];                                          \
    }                                                                                  \
    DrvBinding var = {file, fallback, ns::exportNames, ns::entryCount, ns::entries, {nullptr}, {false}};

// A forwarding function: empty entry 0xBFFF009E; otherwise the hook pre
// (a statement that may use the arguments by name), then the driver with
// the same arguments and its status.
#define DRVBIND_FORWARD(ns, var, pre, result, name, params, args)                      \
    result name params {                                                               \
        auto entry = DrvBindingEntry<result(*) params>(var, ns::DRV_ENTRY(name));      \
        if (!entry) return static_cast<result>(DRV_NO_ENTRY);                          \
        pre;                                                                           \
        return entry args;                                                             \
    }
