// The binding of the KUSTA104 control unit's driver library
// "vqkusta104_32.dll" (else "vqkusta104.dll"): 104 channels, each switched
// onto line 1 ("+") or line 2 ("-"), directly or by numbered sequences
// (cyclograms) the unit plays by itself. One forwarding function per export,
// named like it: the export's status, or 0xBFFF009E while the library or the
// export is missing (vqkusta104_error_message then leaves the buffer alone).
//
// A route entry is two 16-bit fields, line then channel (channels from 1;
// line 0 switches the channel off). A 32-bit argument that carries an
// address is a pointer here.
#pragma once
#include <cstdint>

// Each row hands X five arguments: a kind, the result type, the export's name, the parameter list
// and the matching argument list. Both lists keep their own parentheses, so their commas do not
// split them into further macro arguments. vqkusta104.cpp expands the rows into the binding and
// the forwarding functions, and the block below expands them into declarations, so a signature is
// changed in one row only. The argument list must repeat the parameter names in the same order.
// Adding or dropping a row also means changing the static_assert on 63 entries in vqkusta104.cpp.
#define VQKUSTA104_EXPORTS(X)                                                                        \
    X(PLAIN, int32_t, vqkusta104_init, (const char* resource, uint16_t idQuery, uint16_t reset,             \
                                 uint32_t* vi),                                                       \
      (resource, idQuery, reset, vi))                                                                 \
    X(PLAIN, int32_t, vqkusta104_start, (uint32_t vi), (vi))                                                 \
    X(PLAIN, int32_t, vqkusta104_stop, (uint32_t vi), (vi))                                                  \
    X(PLAIN, int32_t, vqkusta104_state, (uint32_t vi, int32_t* state), (vi, state))                         \
    X(PLAIN, int32_t, vqkusta104_reset, (uint32_t vi), (vi))                                                 \
    X(PLAIN, int32_t, vqkusta104_self_test, (uint32_t vi, int16_t* result, char* message),                  \
      (vi, result, message))                                                                          \
    X(PLAIN, int32_t, vqkusta104_error_message, (uint32_t vi, int32_t status, char* message),               \
      (vi, status, message))                                                                          \
    X(PLAIN, int32_t, vqkusta104_revision_query, (uint32_t vi, char* driverRev, char* instrRev),            \
      (vi, driverRev, instrRev))                                                                      \
    X(PLAIN, int32_t, vqkusta104_close, (uint32_t vi), (vi))                                                 \
    X(PLAIN, int32_t, vqkusta104_route_off_all, (uint32_t vi, int32_t option), (vi, option))                \
    X(PLAIN, int32_t, vqkusta104_route_off_line, (uint32_t vi, int32_t line, int32_t option),               \
      (vi, line, option))                                                                             \
    X(PLAIN, int32_t, vqkusta104_route_off_chan, (uint32_t vi, int32_t channel, int32_t option),            \
      (vi, channel, option))                                                                          \
    X(PLAIN, int32_t, vqkusta104_route_p, (uint32_t vi, int32_t line, int32_t channel, int32_t state,       \
                                    int32_t option),                                                  \
      (vi, line, channel, state, option))                                                             \
    X(PLAIN, int32_t, vqkusta104_route_gp, (uint32_t vi, int32_t count, const uint16_t* entries,            \
                                     int32_t state, int32_t option),                                  \
      (vi, count, entries, state, option))                                                            \
    X(PLAIN, int32_t, vqkusta104_route_q, (uint32_t vi, int32_t* count, uint16_t* entries),                 \
      (vi, count, entries))                                                                           \
    X(PLAIN, int32_t, vqkusta104_do_route, (uint32_t vi), (vi))                                              \
    X(PLAIN, int32_t, vqkusta104_seq_start, (uint32_t vi, int32_t sequence, int32_t mode),                  \
      (vi, sequence, mode))                                                                           \
    X(PLAIN, int32_t, vqkusta104_seq_stop, (uint32_t vi, int32_t sequence), (vi, sequence))                 \
    X(PLAIN, int32_t, vqkusta104_seq_state, (uint32_t vi, int32_t* state, int32_t* sequence,                \
                                      int32_t* item, int32_t* repeats),                               \
      (vi, state, sequence, item, repeats))                                                           \
    X(PLAIN, int32_t, vqkusta104_seq_par_start, (uint32_t vi, int32_t sequence), (vi, sequence))            \
    X(PLAIN, int32_t, vqkusta104_seq_par_stop, (uint32_t vi, int32_t sequence), (vi, sequence))             \
    X(PLAIN, int32_t, vqkusta104_seq_par_state, (uint32_t vi, int32_t* state), (vi, state))                 \
    X(PLAIN, int32_t, vqkusta104_seq_define, (uint32_t vi, int32_t sequence, int32_t items),                \
      (vi, sequence, items))                                                                          \
    X(PLAIN, int32_t, vqkusta104_seq_def_abort, (uint32_t vi, int32_t sequence), (vi, sequence))            \
    X(PLAIN, int32_t, vqkusta104_seq_delete, (uint32_t vi, int32_t sequence), (vi, sequence))               \
    X(PLAIN, int32_t, vqkusta104_seq_add_route, (uint32_t vi, int32_t sequence, double delay,               \
                                          int32_t count, const uint16_t* entries),                    \
      (vi, sequence, delay, count, entries))                                                          \
    X(PLAIN, int32_t, vqkusta104_seq_add_delay, (uint32_t vi, int32_t sequence, double delay),              \
      (vi, sequence, delay))                                                                          \
    X(PLAIN, int32_t, vqkusta104_seq_add_repeat, (uint32_t vi, int32_t sequence, double delay,              \
                                           int32_t count),                                            \
      (vi, sequence, delay, count))                                                                   \
    X(PLAIN, int32_t, vqkusta104_seq_add_goto, (uint32_t vi, int32_t sequence, double delay,                \
                                         int32_t target),                                             \
      (vi, sequence, delay, target))                                                                  \
    X(PLAIN, int32_t, vqkusta104_seq_add_flag, (uint32_t vi, int32_t sequence, double delay, int32_t flag,  \
                                         int32_t value),                                              \
      (vi, sequence, delay, flag, value))                                                             \
    X(PLAIN, int32_t, vqkusta104_meas_mode, (uint32_t vi, uint32_t mode), (vi, mode))                       \
    X(PLAIN, int32_t, vqkusta104_meas_mode_q, (uint32_t vi, uint32_t* mode), (vi, mode))                    \
    X(PLAIN, int32_t, vqkusta104_meas_block_size, (uint32_t vi, uint32_t size), (vi, size))                 \
    X(PLAIN, int32_t, vqkusta104_meas_block_size_q, (uint32_t vi, uint32_t* size), (vi, size))              \
    X(PLAIN, int32_t, vqkusta104_meas_packet_size, (uint32_t vi, uint32_t size), (vi, size))                \
    X(PLAIN, int32_t, vqkusta104_meas_packet_size_q, (uint32_t vi, uint32_t* size), (vi, size))             \
    X(PLAIN, int32_t, vqkusta104_meas_start, (uint32_t vi), (vi))                                            \
    X(PLAIN, int32_t, vqkusta104_meas_stop, (uint32_t vi), (vi))                                             \
    X(PLAIN, int32_t, vqkusta104_meas_state, (uint32_t vi, uint32_t* state), (vi, state))                   \
    X(PLAIN, int32_t, vqkusta104_meas_sample, (uint32_t vi, int32_t channel, uint32_t value),               \
      (vi, channel, value))                                                                           \
    X(PLAIN, int32_t, vqkusta104_meas_sample_q, (uint32_t vi, uint32_t* channel, uint32_t* value),          \
      (vi, channel, value))                                                                           \
    X(PLAIN, int32_t, vqkusta104_meas_rsample, (uint32_t vi, int32_t channel, uint32_t value),              \
      (vi, channel, value))                                                                           \
    X(PLAIN, int32_t, vqkusta104_meas_rsample_q, (uint32_t vi, uint32_t* channel, uint32_t* value),         \
      (vi, channel, value))                                                                           \
    X(PLAIN, int32_t, vqkusta104_meas_route, (uint32_t vi, int32_t channel), (vi, channel))                 \
    X(PLAIN, int32_t, vqkusta104_meas_route_q, (uint32_t vi, uint32_t* channel), (vi, channel))             \
    X(PLAIN, int32_t, vqkusta104_meas_period, (uint32_t vi, double period), (vi, period))                   \
    X(PLAIN, int32_t, vqkusta104_meas_period_q, (uint32_t vi, double* period), (vi, period))                \
    X(PLAIN, int32_t, vqkusta104_meas_clock, (uint32_t vi, double clock), (vi, clock))                      \
    X(PLAIN, int32_t, vqkusta104_meas_clock_q, (uint32_t vi, double* clock), (vi, clock))                   \
    X(PLAIN, int32_t, vqkusta104_meas_config, (uint32_t vi, uint32_t config), (vi, config))                 \
    X(PLAIN, int32_t, vqkusta104_meas_nready_q, (uint32_t vi, uint32_t* count), (vi, count))                \
    X(PLAIN, int32_t, vqkusta104_meas_read_last, (uint32_t vi, uint32_t* a, uint32_t* b, uint32_t* c,       \
                                           uint32_t* d),                                              \
      (vi, a, b, c, d))                                                                               \
    X(PLAIN, int32_t, vqkusta104_meas_read_block, (uint32_t vi, uint32_t* a, uint32_t* b, uint32_t* c,      \
                                            uint32_t* d, uint32_t* e),                                \
      (vi, a, b, c, d, e))                                                                            \
    X(PLAIN, int32_t, vqkusta104_meas_read_packet, (uint32_t vi, uint32_t* a, uint32_t* b, uint32_t* c,     \
                                             uint32_t* d, uint32_t* e),                               \
      (vi, a, b, c, d, e))                                                                            \
    X(PLAIN, int32_t, vqkusta104_meas_read_last_packet, (uint32_t vi, uint32_t* a, uint32_t* b,             \
                                                  uint32_t* c, uint32_t* d, uint32_t* e),             \
      (vi, a, b, c, d, e))                                                                            \
    X(PLAIN, int32_t, vqkusta104_check_translate, (uint32_t vi, uint32_t* a, uint32_t* b, uint32_t* c),     \
      (vi, a, b, c))                                                                                  \
    X(PLAIN, int32_t, vqkusta104_check_clear, (uint32_t vi), (vi))                                           \
    X(PLAIN, int32_t, vqkusta104_check_enable, (uint32_t vi, int32_t enable), (vi, enable))                 \
    X(PLAIN, int32_t, vqkusta104_check_enable_q, (uint32_t vi, uint32_t* enable), (vi, enable))             \
    X(PLAIN, int32_t, vqkusta104_check_q, (uint32_t vi, uint32_t* a, uint32_t* b), (vi, a, b))              \
    X(PLAIN, int32_t, vqkusta104_check_flags, (uint32_t vi, uint32_t flags, uint32_t mask),                 \
      (vi, flags, mask))                                                                              \
    X(PLAIN, int32_t, vqkusta104_check_flags_q, (uint32_t vi, uint32_t* flags), (vi, flags))                \
    X(PLAIN, int32_t, vqkusta104_check_add, (uint32_t vi, uint32_t* item), (vi, item))

// A stand-in takes the list alone (VQ_LIST_ONLY) and declares its own exports.
#ifndef VQ_LIST_ONLY
#define VQKUSTA104_DECLARE(kind, result, name, params, args) result name params;
VQKUSTA104_EXPORTS(VQKUSTA104_DECLARE)
#undef VQKUSTA104_DECLARE

// Writes "vqkusta104_32.dll" into driverName when given; loads that library
// once, else "vqkusta104.dll", and then names the file in use; resolves
// every export again on each call. The handle, NULL when neither loads.
void* LoadKusta104Driver(char* driverName);

// An incomplete type is enough here, because the header only names one object of it and uses
// neither its size nor its members. Files that just call the forwarding functions therefore need
// not include hardware/drvbind.h, which vqkusta104.cpp includes before it defines the binding.
// Code that wants to look inside the object needs the full definition first.
struct DrvBinding;
// The one object that LoadKusta104Driver passes to DrvBindingLoad and that the generated
// forwarders are built on. It is state shared by the whole set of functions, whatever vi they are
// given, so the library has to be loaded through it before a forwarder can reach an export. Its
// definition comes from DRVBIND_DEFINE_BINDING in vqkusta104.cpp, and the name given there must
// match this one or the program will not link. Under VQ_LIST_ONLY this declaration is skipped
// together with the loader's.
extern DrvBinding Kusta104Binding;
#endif
