// The binding of the GURON24 command unit's library "vqguron24_32.dll".
//
// The unit has 24 channels (1-based) and one command line: a channel is on
// (1) or off (0). The per-channel arrays hold one u16 per channel:
//   vqguron24_state(vi, states)              each channel's state
//   vqguron24_manual_group_cmd(vi, 1, lines) every channel whose entry is
//                                            not 0 on; others unchanged
//   vqguron24_manual_group_cmd(vi, 0, lines) every channel whose entry is
//                                            not 0 off; others unchanged
//   vqguron24_manual_group_cmd(vi, 0, NULL)  every channel off
//   vqguron24_manual_cmd(vi, channel, state) one channel
//
// Every function returns the export's VISA status, or 0xBFFF009E while the
// library or the export is missing; vqguron24_error_message then also
// writes "Драйвер управления инструментом не установлен!" into its buffer.
#pragma once
#include <cstdint>

#define VQGURON24_EXPORTS(X)                                                                        \
    X(PLAIN, int32_t, vqguron24_init, (const char* resource, uint16_t idQuery, uint16_t reset,     \
                                       uint32_t* vi),                                               \
      (resource, idQuery, reset, vi))                                                               \
    X(PLAIN, int32_t, vqguron24_connect, (uint32_t vi, uint32_t carrier, uint16_t position,        \
                                          uint16_t idQuery, uint16_t reset),                        \
      (vi, carrier, position, idQuery, reset))                                                      \
    X(PLAIN, int32_t, vqguron24_set_cmd_time, (uint32_t vi, int16_t channel, double seconds),      \
      (vi, channel, seconds))                                                                       \
    X(PLAIN, int32_t, vqguron24_config_trigger, (uint32_t vi, uint16_t source), (vi, source))      \
    X(PLAIN, int32_t, vqguron24_cmd_time_q, (uint32_t vi, int16_t channel, double* seconds),       \
      (vi, channel, seconds))                                                                       \
    X(PLAIN, int32_t, vqguron24_config_trigger_q, (uint32_t vi, int32_t* source), (vi, source))    \
    X(PLAIN, int32_t, vqguron24_start, (uint32_t vi, uint32_t channels), (vi, channels))           \
    X(PLAIN, int32_t, vqguron24_gstart_q, (uint32_t vi, int32_t* running), (vi, running))          \
    X(PLAIN, int32_t, vqguron24_stop, (uint32_t vi), (vi))                                          \
    X(PLAIN, int32_t, vqguron24_state, (uint32_t vi, uint16_t* states), (vi, states))              \
    X(PLAIN, int32_t, vqguron24_command, (uint32_t vi, int16_t channel, double seconds),           \
      (vi, channel, seconds))                                                                       \
    X(PLAIN, int32_t, vqguron24_group_command, (uint32_t vi, double seconds,                       \
                                                const uint16_t* lines),                             \
      (vi, seconds, lines))                                                                         \
    X(PLAIN, int32_t, vqguron24_manual_cmd, (uint32_t vi, int16_t channel, int16_t state),         \
      (vi, channel, state))                                                                         \
    X(PLAIN, int32_t, vqguron24_manual_group_cmd, (uint32_t vi, int16_t command,                   \
                                                   const uint16_t* lines),                          \
      (vi, command, lines))                                                                         \
    X(PLAIN, int32_t, vqguron24_reset, (uint32_t vi), (vi))                                         \
    X(PLAIN, int32_t, vqguron24_self_test, (uint32_t vi, int16_t* result, char* message),          \
      (vi, result, message))                                                                        \
    X(PLAIN, int32_t, vqguron24_error_query, (uint32_t vi, int32_t* code, char* message),          \
      (vi, code, message))                                                                          \
    X(ERRMSG, int32_t, vqguron24_error_message, (uint32_t vi, int32_t status, char* message),      \
      (vi, status, message))                                                                        \
    X(PLAIN, int32_t, vqguron24_revision_query, (uint32_t vi, char* driverRev, char* instrRev),    \
      (vi, driverRev, instrRev))                                                                    \
    X(PLAIN, int32_t, vqguron24_close, (uint32_t vi), (vi))

constexpr int VQGURON24_CHANNELS = 24;

// VQ_LIST_ONLY: the lists alone, for the stand-in libraries that define
// the exports themselves.
#ifndef VQ_LIST_ONLY
#define VQGURON24_DECLARE(kind, result, name, params, args) result name params;
VQGURON24_EXPORTS(VQGURON24_DECLARE)
#undef VQGURON24_DECLARE

// Writes "vqguron24_32.dll" into driverName when given (32 bytes), loads
// the library once and resolves its exports; the handle, NULL when absent.
void* LoadGuron24Driver(char* driverName);

struct DrvBinding;
extern DrvBinding Guron24Binding;
#endif  // VQ_LIST_ONLY
