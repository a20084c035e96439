// The binding of the DOREK8A measuring module's library "vqdorek8a_32.dll":
// an eight-channel ADC module, read in volts.
//
// Every function returns the export's VISA status, or 0xBFFF009E while the
// library or the export is missing; vqdorek8a_error_message then also
// writes "Драйвер управления инструментом не установлен!" into its buffer.
#pragma once
#include <cstdint>

#define VQDOREK8A_EXPORTS(X)                                                                        \
    X(PLAIN, int32_t, vqdorek8a_init, (const char* resource, uint16_t idQuery, uint16_t reset,     \
                                       uint32_t* vi),                                               \
      (resource, idQuery, reset, vi))                                                               \
    X(PLAIN, int32_t, vqdorek8a_connect, (uint32_t vi, uint32_t carrier, uint16_t position,        \
                                          uint16_t idQuery, uint16_t reset),                        \
      (vi, carrier, position, idQuery, reset))                                                      \
    X(PLAIN, int32_t, vqdorek8a_mode_once, (uint32_t vi), (vi))                                     \
    X(PLAIN, int32_t, vqdorek8a_mode_block, (uint32_t vi, uint32_t blockSize), (vi, blockSize))    \
    X(PLAIN, int32_t, vqdorek8a_mode_cycle, (uint32_t vi, uint32_t blockSize), (vi, blockSize))    \
    X(PLAIN, int32_t, vqdorek8a_mode_q, (uint32_t vi, int32_t* mode, int32_t* blockSize),          \
      (vi, mode, blockSize))                                                                        \
    X(PLAIN, int32_t, vqdorek8a_alloc, (uint32_t vi, uint32_t samples), (vi, samples))             \
    X(PLAIN, int32_t, vqdorek8a_alloc_q, (uint32_t vi, int32_t* samples), (vi, samples))           \
    X(PLAIN, int32_t, vqdorek8a_level, (uint32_t vi, uint16_t channel, double low, double high),   \
      (vi, channel, low, high))                                                                     \
    X(PLAIN, int32_t, vqdorek8a_level_q, (uint32_t vi, uint16_t channel, double* low,              \
                                          double* high),                                            \
      (vi, channel, low, high))                                                                     \
    X(PLAIN, int32_t, vqdorek8a_range, (uint32_t vi, uint16_t channel, double range),              \
      (vi, channel, range))                                                                         \
    X(PLAIN, int32_t, vqdorek8a_range_q, (uint32_t vi, uint16_t channel, double* range),           \
      (vi, channel, range))                                                                         \
    X(PLAIN, int32_t, vqdorek8a_dorek6a_ranges_q, (uint32_t vi, uint16_t channel, double* ranges), \
      (vi, channel, ranges))                                                                        \
    X(PLAIN, int32_t, vqdorek8a_sample_period, (uint32_t vi, double seconds), (vi, seconds))       \
    X(PLAIN, int32_t, vqdorek8a_sample_period_q, (uint32_t vi, double* seconds, int32_t* numSum),  \
      (vi, seconds, numSum))                                                                        \
    X(PLAIN, int32_t, vqdorek8a_num_sum, (uint32_t vi, uint16_t count), (vi, count))               \
    X(PLAIN, int32_t, vqdorek8a_input_trigger, (uint32_t vi, uint16_t on), (vi, on))               \
    X(PLAIN, int32_t, vqdorek8a_dorek6a_input_trigger, (uint32_t vi, uint16_t channel,             \
                                                        uint16_t on),                               \
      (vi, channel, on))                                                                            \
    X(PLAIN, int32_t, vqdorek8a_input_trigger_q, (uint32_t vi, int16_t* on), (vi, on))             \
    X(PLAIN, int32_t, vqdorek8a_sample_width_q, (uint32_t vi, int32_t* bits, double* lsb),         \
      (vi, bits, lsb))                                                                              \
    X(PLAIN, int32_t, vqdorek8a_mask_interrupt, (uint32_t vi, uint16_t m1, uint16_t m2,            \
                                                 uint16_t m3, uint16_t m4),                         \
      (vi, m1, m2, m3, m4))                                                                         \
    X(PLAIN, int32_t, vqdorek8a_mask_interrupt_chan, (uint32_t vi, uint32_t channels,              \
                                                      uint16_t m1, uint16_t m2),                    \
      (vi, channels, m1, m2))                                                                       \
    X(PLAIN, int32_t, vqdorek8a_mask_interrupt_q, (uint32_t vi, int32_t* m1, int32_t* m2,          \
                                                   int32_t* m3, int32_t* m4),                       \
      (vi, m1, m2, m3, m4))                                                                         \
    X(PLAIN, int32_t, vqdorek8a_overlevel_q, (uint32_t vi, int32_t* flags, int32_t* channel),      \
      (vi, flags, channel))                                                                         \
    X(PLAIN, int32_t, vqdorek8a_installHandler, (uint32_t vi, void* handler, void* userData),      \
      (vi, handler, userData))                                                                      \
    X(PLAIN, int32_t, vqdorek8a_reset_flag, (uint32_t vi), (vi))                                    \
    X(PLAIN, int32_t, vqdorek8a_config_trigger, (uint32_t vi, uint16_t source), (vi, source))      \
    X(PLAIN, int32_t, vqdorek8a_config_trigger_q, (uint32_t vi, int32_t* source), (vi, source))    \
    X(PLAIN, int32_t, vqdorek8a_get_attribute, (uint32_t vi, uint32_t attr, int32_t* value),       \
      (vi, attr, value))                                                                            \
    X(PLAIN, int32_t, vqdorek8a_start, (uint32_t vi), (vi))                                         \
    X(PLAIN, int32_t, vqdorek8a_state, (uint32_t vi, int32_t* running, int32_t* ready),            \
      (vi, running, ready))                                                                         \
    X(PLAIN, int32_t, vqdorek8a_stop, (uint32_t vi), (vi))                                          \
    X(PLAIN, int32_t, vqdorek8a_read_sample, (uint32_t vi, double* values, int32_t* channels,      \
                                              int32_t* overlevel),                                  \
      (vi, values, channels, overlevel))                                                            \
    X(PLAIN, int32_t, vqdorek8a_read_block, (uint32_t vi, uint32_t count, double* values,          \
                                             int32_t* read),                                        \
      (vi, count, values, read))                                                                    \
    X(PLAIN, int32_t, vqdorek8a_read_packet, (uint32_t vi, uint16_t channel, uint32_t count,       \
                                              int16_t* codes, int32_t* read),                       \
      (vi, channel, count, codes, read))                                                            \
    X(PLAIN, int32_t, vqdorek8a_read_packet_float, (uint32_t vi, uint16_t channel, uint32_t count, \
                                                    double* values, int32_t* read),                 \
      (vi, channel, count, values, read))                                                           \
    X(PLAIN, int32_t, vqdorek8a_num_ready_data, (uint32_t vi, int32_t* count), (vi, count))        \
    X(PLAIN, int32_t, vqdorek8a_displacement, (uint32_t vi), (vi))                                  \
    X(PLAIN, int32_t, vqdorek8a_displacement_range, (uint32_t vi), (vi))                            \
    X(PLAIN, int32_t, vqdorek8a_reset, (uint32_t vi), (vi))                                         \
    X(PLAIN, int32_t, vqdorek8a_self_test, (uint32_t vi, int16_t* result, char* message),          \
      (vi, result, message))                                                                        \
    X(PLAIN, int32_t, vqdorek8a_sft_interface, (uint32_t vi, uint32_t command, int32_t* answer),   \
      (vi, command, answer))                                                                        \
    X(PLAIN, int32_t, vqdorek8a_error_query, (uint32_t vi, int32_t* code, char* message),          \
      (vi, code, message))                                                                          \
    X(ERRMSG, int32_t, vqdorek8a_error_message, (uint32_t vi, int32_t status, char* message),      \
      (vi, status, message))                                                                        \
    X(PLAIN, int32_t, vqdorek8a_revision_query, (uint32_t vi, char* driverRev, char* instrRev),    \
      (vi, driverRev, instrRev))                                                                    \
    X(PLAIN, int32_t, vqdorek8a_close, (uint32_t vi), (vi))

// The module's channels: vqdorek8a_read_sample writes this many values.
constexpr int VQDOREK8A_CHANNELS = 8;

// VQ_LIST_ONLY: the lists alone, for the stand-in libraries that define
// the exports themselves.
#ifndef VQ_LIST_ONLY
#define VQDOREK8A_DECLARE(kind, result, name, params, args) result name params;
// Turns each row into a prototype. The row for vqdorek8a_alloc, for example, becomes "int32_t
// vqdorek8a_alloc (uint32_t vi, uint32_t samples);". The declaring macro ignores kind and args,
// which matter only in the .cpp, where kind is pasted onto MODBIND_FORWARD_ to choose between the
// PLAIN and ERRMSG forwarders. The parentheses around params let a list with several commas travel
// as one macro argument, so a new row must keep them around both lists. The args must repeat the
// parameter names in declaration order: two swapped names of the same type, such as m1 and m2,
// would still compile.
VQDOREK8A_EXPORTS(VQDOREK8A_DECLARE)
#undef VQDOREK8A_DECLARE

// Writes "vqdorek8a_32.dll" into driverName when given (32 bytes), loads
// the library once and resolves its exports; the handle, NULL when absent.
void* LoadDorek8aDriver(char* driverName);

// The forward declaration is enough here, because this header only names an object of the type and
// never reads its members or needs its size. It keeps hardware/modbind.h out of the files that
// merely call the functions. Code that has to look inside the binding must include the full
// definition itself, as the .cpp does by including modbind.h after this header.
struct DrvBinding;
extern DrvBinding Dorek8aBinding;
#endif  // VQ_LIST_ONLY
