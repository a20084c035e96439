// The binding of the DOREK8B measuring module's library "vqdorek8b_32.dll".
// The system opens and closes the module through its instrument record
// only; the forwarding functions serve tools and tests.
//
// Every function returns the export's VISA status, or 0xBFFF009E while the
// library or the export is missing; vqdorek8b_error_message then also
// writes "Драйвер управления инструментом не установлен!" into its buffer.
#pragma once
#include <cstdint>

// Lists the exports of this library as macro rows, from which the prototypes below and the .cpp's
// forwarders are both generated. The layout is that of the DOREK8A list, but the signatures are
// not interchangeable. Here vqdorek8b_sample_period takes numSum itself, the interrupt mask has
// three words instead of four, vqdorek8b_state reports no ready flag, and
// vqdorek8b_input_trigger_q wants an int32_t where the other takes an int16_t. Names differ too,
// as in vqdorek8b_numReadyData against vqdorek8a_num_ready_data, so code cannot be moved between
// the modules by changing the prefix.
#define VQDOREK8B_EXPORTS(X)                                                                        \
    X(PLAIN, int32_t, vqdorek8b_init, (const char* resource, uint16_t idQuery, uint16_t reset,     \
                                       uint32_t* vi),                                               \
      (resource, idQuery, reset, vi))                                                               \
    X(PLAIN, int32_t, vqdorek8b_connect, (uint32_t vi, uint32_t carrier, uint16_t position,        \
                                          uint16_t idQuery, uint16_t reset),                        \
      (vi, carrier, position, idQuery, reset))                                                      \
    X(PLAIN, int32_t, vqdorek8b_mode_1, (uint32_t vi), (vi))                                        \
    X(PLAIN, int32_t, vqdorek8b_mode_block, (uint32_t vi, uint32_t blockSize), (vi, blockSize))    \
    X(PLAIN, int32_t, vqdorek8b_mode_cycle, (uint32_t vi, uint32_t blockSize), (vi, blockSize))    \
    X(PLAIN, int32_t, vqdorek8b_mode_q, (uint32_t vi, int32_t* mode, int32_t* blockSize),          \
      (vi, mode, blockSize))                                                                        \
    X(PLAIN, int32_t, vqdorek8b_diap, (uint32_t vi, uint16_t range), (vi, range))                  \
    X(PLAIN, int32_t, vqdorek8b_diap_q, (uint32_t vi, int32_t* range), (vi, range))                \
    X(PLAIN, int32_t, vqdorek8b_sample_period, (uint32_t vi, double seconds, uint16_t numSum),     \
      (vi, seconds, numSum))                                                                        \
    X(PLAIN, int32_t, vqdorek8b_sample_period_q, (uint32_t vi, double* seconds, int32_t* numSum),  \
      (vi, seconds, numSum))                                                                        \
    X(PLAIN, int32_t, vqdorek8b_input_trigger, (uint32_t vi, uint16_t on), (vi, on))               \
    X(PLAIN, int32_t, vqdorek8b_input_trigger_q, (uint32_t vi, int32_t* on), (vi, on))             \
    X(PLAIN, int32_t, vqdorek8b_alloc, (uint32_t vi, uint32_t samples), (vi, samples))             \
    X(PLAIN, int32_t, vqdorek8b_alloc_q, (uint32_t vi, int32_t* samples), (vi, samples))           \
    X(PLAIN, int32_t, vqdorek8b_sample_width_q, (uint32_t vi, int32_t* bits, double* lsb),         \
      (vi, bits, lsb))                                                                              \
    X(PLAIN, int32_t, vqdorek8b_mask_interrupt, (uint32_t vi, uint16_t m1, uint16_t m2,            \
                                                 uint16_t m3),                                      \
      (vi, m1, m2, m3))                                                                             \
    X(PLAIN, int32_t, vqdorek8b_mask_interrupt_q, (uint32_t vi, int32_t* m1, int32_t* m2,          \
                                                   int32_t* m3),                                    \
      (vi, m1, m2, m3))                                                                             \
    X(PLAIN, int32_t, vqdorek8b_set_user_ihandle, (uint32_t vi, void* handler), (vi, handler))     \
    X(PLAIN, int32_t, vqdorek8b_displacement, (uint32_t vi), (vi))                                  \
    X(PLAIN, int32_t, vqdorek8b_config_trigger, (uint32_t vi, uint16_t source), (vi, source))      \
    X(PLAIN, int32_t, vqdorek8b_set_attribute, (uint32_t vi, uint32_t attr, int32_t value),        \
      (vi, attr, value))                                                                            \
    X(PLAIN, int32_t, vqdorek8b_get_attribute, (uint32_t vi, uint32_t attr, int32_t* value),       \
      (vi, attr, value))                                                                            \
    X(PLAIN, int32_t, vqdorek8b_start, (uint32_t vi), (vi))                                         \
    X(PLAIN, int32_t, vqdorek8b_state, (uint32_t vi, int32_t* running), (vi, running))             \
    X(PLAIN, int32_t, vqdorek8b_stop, (uint32_t vi), (vi))                                          \
    X(PLAIN, int32_t, vqdorek8b_numReadyData, (uint32_t vi, int32_t* count), (vi, count))          \
    X(PLAIN, int32_t, vqdorek8b_read_sample, (uint32_t vi, double* values, int32_t* channels,      \
                                              int32_t* overlevel),                                  \
      (vi, values, channels, overlevel))                                                            \
    X(PLAIN, int32_t, vqdorek8b_read_block, (uint32_t vi, uint32_t count, double* values,          \
                                             int32_t* read),                                        \
      (vi, count, values, read))                                                                    \
    X(PLAIN, int32_t, vqdorek8b_read_packet, (uint32_t vi, uint32_t count, int16_t* codes,         \
                                              int32_t* read),                                       \
      (vi, count, codes, read))                                                                     \
    X(PLAIN, int32_t, vqdorek8b_reset, (uint32_t vi), (vi))                                         \
    X(PLAIN, int32_t, vqdorek8b_self_test, (uint32_t vi, int16_t* result, char* message),          \
      (vi, result, message))                                                                        \
    X(PLAIN, int32_t, vqdorek8b_error_query, (uint32_t vi, int32_t* code, char* message),          \
      (vi, code, message))                                                                          \
    X(ERRMSG, int32_t, vqdorek8b_error_message, (uint32_t vi, int32_t status, char* message),      \
      (vi, status, message))                                                                        \
    X(PLAIN, int32_t, vqdorek8b_revision_query, (uint32_t vi, char* driverRev, char* instrRev),    \
      (vi, driverRev, instrRev))                                                                    \
    X(PLAIN, int32_t, vqdorek8b_close, (uint32_t vi), (vi))

constexpr int VQDOREK8B_CHANNELS = 8;

// VQ_LIST_ONLY: the lists alone, for the stand-in libraries that define
// the exports themselves.
#ifndef VQ_LIST_ONLY
#define VQDOREK8B_DECLARE(kind, result, name, params, args) result name params;
// Expands the list into declarations; the row for vqdorek8b_stop yields "int32_t vqdorek8b_stop
// (uint32_t vi);". The semicolon comes from the declaring macro, since the rows carry none and the
// list must also serve expansions that produce function bodies. Inside the list, every line but
// the last needs its trailing backslash. A // comment placed between rows would swallow the rows
// after it, because lines are joined before comments are removed.
VQDOREK8B_EXPORTS(VQDOREK8B_DECLARE)
#undef VQDOREK8B_DECLARE

// Writes "vqdorek8b_32.dll" into driverName when given (32 bytes), loads
// the library once and resolves its exports; the handle, NULL when absent.
void* LoadDorek8bDriver(char* driverName);

// An incomplete type suffices for the extern line that follows, so users of this header do not
// pull in hardware/modbind.h. Repeating the same declaration in several binding headers is
// harmless, and a file may include more than one of them.
struct DrvBinding;
// Defined in the .cpp through DRVBIND_DEFINE_BINDING and shared by LoadDorek8bDriver and the
// forwarders generated from the list. It is separate from Dorek8aBinding, so loading one module's
// library does nothing for the other. Renaming it means changing the define, the GEN_ROW macro and
// the loader together.
extern DrvBinding Dorek8bBinding;
#endif  // VQ_LIST_ONLY
