// What the module families' bindings share: plain forwarding, and the
// error-message functions that name the missing driver in their buffer.
#pragma once
#include <cstring>

#include "hardware/drvbind.h"

// The text an error-message function writes when its driver is missing.
inline constexpr char kNoDriverText[] = "Драйвер управления инструментом не установлен!";

inline void DrvNoDriverMessage(char* message) {
    if (message) std::memcpy(message, kNoDriverText, sizeof kNoDriverText);
}

// Generators for an export list whose rows are PLAIN or ERRMSG.
#define MODBIND_FORWARD_PLAIN(ns, var, result, name, params, args) \
    DRVBIND_FORWARD(ns, var, (void)0, result, name, params, args)
#define MODBIND_FORWARD_ERRMSG(ns, var, result, name, params, args)               \
    result name params {                                                          \
        auto entry = DrvBindingEntry<result(*) params>(var, ns::DRV_ENTRY(name)); \
        if (!entry) {                                                             \
            DrvNoDriverMessage(message);                                          \
            return static_cast<result>(DRV_NO_ENTRY);                             \
        }                                                                         \
        return entry args;                                                        \
    }
