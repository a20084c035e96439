// The binding of the ASPEL multifunction command module's library
// "vqaspel_32.dll".
//
// The module's channels (1-based) are switched onto its command lines
// (1-based line index, 0 none); a channel holds one line at a time. The
// per-channel arrays hold one u16 per channel:
//   vqaspel_state(vi, states)              each channel's line index, 0 off
//   vqaspel_manual_group_cmd(vi, 1, lines) every channel whose entry is not
//                                          0 onto that line; others unchanged
//   vqaspel_manual_group_cmd(vi, 0, lines) every channel whose entry is not
//                                          0 off; others unchanged
//   vqaspel_manual_group_cmd(vi, 0, NULL)  every channel off
//   vqaspel_manual_cmd(vi, channel, line, state)  one channel on (1) or off (0)
//
// Every function returns the export's VISA status, or 0xBFFF009E while the
// library or the export is missing; vqaspel_error_message then also writes
// "Драйвер управления инструментом не установлен!" into its buffer.
#pragma once
#include <cstdint>

#define VQASPEL_EXPORTS(X)                                                                          \
    X(PLAIN, int32_t, vqaspel_init, (const char* resource, uint16_t idQuery, uint16_t reset,       \
                                     uint32_t* vi),                                                 \
      (resource, idQuery, reset, vi))                                                               \
    X(PLAIN, int32_t, vqaspel_connect, (uint32_t vi, uint32_t carrier, uint16_t position,          \
                                        uint16_t idQuery, uint16_t reset),                          \
      (vi, carrier, position, idQuery, reset))                                                      \
    X(PLAIN, int32_t, vqaspel_cmd_config, (uint32_t vi, int16_t channel, int16_t line,             \
                                           double seconds),                                         \
      (vi, channel, line, seconds))                                                                 \
    X(PLAIN, int32_t, vqaspel_cmd_config_q, (uint32_t vi, int16_t channel, int16_t* line,          \
                                             double* seconds),                                      \
      (vi, channel, line, seconds))                                                                 \
    X(PLAIN, int32_t, vqaspel_set_cmd_time, (uint32_t vi, int16_t channel, double seconds),        \
      (vi, channel, seconds))                                                                       \
    X(PLAIN, int32_t, vqaspel_cmd_time_q, (uint32_t vi, int16_t channel, double* seconds),         \
      (vi, channel, seconds))                                                                       \
    X(PLAIN, int32_t, vqaspel_set_line, (uint32_t vi, int16_t channel, int16_t line),              \
      (vi, channel, line))                                                                          \
    X(PLAIN, int32_t, vqaspel_line_q, (uint32_t vi, int16_t channel, int16_t* line),               \
      (vi, channel, line))                                                                          \
    X(PLAIN, int32_t, vqaspel_config_trigger, (uint32_t vi, uint16_t source), (vi, source))        \
    X(PLAIN, int32_t, vqaspel_config_trigger_q, (uint32_t vi, int32_t* source), (vi, source))      \
    X(PLAIN, int32_t, vqaspel_start, (uint32_t vi, uint32_t channels), (vi, channels))             \
    X(PLAIN, int32_t, vqaspel_gstart_q, (uint32_t vi, int32_t* running), (vi, running))            \
    X(PLAIN, int32_t, vqaspel_stop, (uint32_t vi), (vi))                                            \
    X(PLAIN, int32_t, vqaspel_state, (uint32_t vi, uint16_t* states), (vi, states))                \
    X(PLAIN, int32_t, vqaspel_command, (uint32_t vi, int16_t channel, int16_t line,                \
                                        double seconds),                                            \
      (vi, channel, line, seconds))                                                                 \
    X(PLAIN, int32_t, vqaspel_group_command, (uint32_t vi, double seconds, const uint16_t* lines), \
      (vi, seconds, lines))                                                                         \
    X(PLAIN, int32_t, vqaspel_manual_cmd, (uint32_t vi, int16_t channel, int16_t line,             \
                                           int16_t state),                                          \
      (vi, channel, line, state))                                                                   \
    X(PLAIN, int32_t, vqaspel_manual_group_cmd, (uint32_t vi, int16_t command,                     \
                                                 const uint16_t* lines),                            \
      (vi, command, lines))                                                                         \
    X(PLAIN, int32_t, vqaspel_reset_trig, (uint32_t vi, int16_t source), (vi, source))             \
    X(PLAIN, int32_t, vqaspel_trig_state, (uint32_t vi, int32_t* state), (vi, state))              \
    X(PLAIN, int32_t, vqaspel_reset, (uint32_t vi), (vi))                                           \
    X(PLAIN, int32_t, vqaspel_self_test, (uint32_t vi, int16_t* result, char* message),            \
      (vi, result, message))                                                                        \
    X(PLAIN, int32_t, vqaspel_error_query, (uint32_t vi, int32_t* code, char* message),            \
      (vi, code, message))                                                                          \
    X(ERRMSG, int32_t, vqaspel_error_message, (uint32_t vi, int32_t status, char* message),        \
      (vi, status, message))                                                                        \
    X(PLAIN, int32_t, vqaspel_revision_query, (uint32_t vi, char* driverRev, char* instrRev),      \
      (vi, driverRev, instrRev))                                                                    \
    X(PLAIN, int32_t, vqaspel_close, (uint32_t vi), (vi))

// The module's channels and command lines.
constexpr int VQASPEL_CHANNELS = 32;
constexpr int VQASPEL_LINES = 4;

// VQ_LIST_ONLY: the lists alone, for the stand-in libraries that define
// the exports themselves.
#ifndef VQ_LIST_ONLY
#define VQASPEL_DECLARE(kind, result, name, params, args) result name params;
VQASPEL_EXPORTS(VQASPEL_DECLARE)
#undef VQASPEL_DECLARE

// Writes "vqaspel_32.dll" into driverName when given (32 bytes), loads the
// library once and resolves its exports; the handle, NULL when absent.
void* LoadAspelDriver(char* driverName);

struct DrvBinding;
extern DrvBinding AspelBinding;
#endif  // VQ_LIST_ONLY
