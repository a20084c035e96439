// The binding of the switch-matrix driver library "vqmatrix_32.dll" (else
// "vqmatrix.dll"): HOSKE-04, HOSKE-16, NARVI100x4 and NARVI50x8 share it and
// are told apart by their sessions. One forwarding function per export,
// named like it: the export's status, or 0xBFFF009E while the library or the
// export is missing.
//
// Route entries of vqmatrix_route_gp, vqmatrix_pulse_gp and the sequences
// are two 32-bit fields (line mask, channel); those vqmatrix_route_q fills
// are two 16-bit fields. Channels count from 1. A 32-bit argument that
// carries an address is a pointer here.
#pragma once
#include <cstdint>

#define VQMATRIX_EXPORTS(X)                                                                          \
    X(PLAIN, int32_t, vqmatrix_init, (const char* resource, uint16_t idQuery, uint16_t reset,         \
                                      uint32_t* vi),                                                  \
      (resource, idQuery, reset, vi))                                                                 \
    X(PLAIN, int32_t, vqmatrix_reset, (uint32_t vi), (vi))                                            \
    X(PLAIN, int32_t, vqmatrix_self_test, (uint32_t vi, int16_t* result, char* message),             \
      (vi, result, message))                                                                          \
    X(PLAIN, int32_t, vqmatrix_error_query, (uint32_t vi, int32_t* code, char* message),             \
      (vi, code, message))                                                                            \
    X(OWN, int32_t, vqmatrix_error_message, (uint32_t vi, int32_t status, char* message),            \
      (vi, status, message))                                                                          \
    X(PLAIN, int32_t, vqmatrix_revision_query, (uint32_t vi, char* driverRev, char* instrRev),       \
      (vi, driverRev, instrRev))                                                                      \
    X(PLAIN, int32_t, vqmatrix_close, (uint32_t vi), (vi))                                            \
    X(PLAIN, int32_t, vqmatrix_conf_nlines_q, (uint32_t vi, int32_t* lines, int32_t* reserved),      \
      (vi, lines, reserved))                                                                          \
    X(PLAIN, int32_t, vqmatrix_conf_nchans_q, (uint32_t vi, int32_t* channels, int32_t* reserved),   \
      (vi, channels, reserved))                                                                       \
    X(PLAIN, int32_t, vqmatrix_conf_options_q, (uint32_t vi, uint32_t* options), (vi, options))      \
    X(PLAIN, int32_t, vqmatrix_route_off_all, (uint32_t vi, int32_t option), (vi, option))           \
    X(PLAIN, int32_t, vqmatrix_route_off_line, (uint32_t vi, uint32_t lineMask, int32_t option),     \
      (vi, lineMask, option))                                                                         \
    X(PLAIN, int32_t, vqmatrix_route_off_chan, (uint32_t vi, int32_t channel, int32_t option),       \
      (vi, channel, option))                                                                          \
    X(PLAIN, int32_t, vqmatrix_route_p, (uint32_t vi, uint32_t lineMask, int32_t channel,            \
                                         int32_t state, int32_t option),                              \
      (vi, lineMask, channel, state, option))                                                         \
    X(PLAIN, int32_t, vqmatrix_route_gp, (uint32_t vi, int32_t count, const uint32_t* entries,       \
                                          int32_t state, int32_t option),                             \
      (vi, count, entries, state, option))                                                            \
    X(PLAIN, int32_t, vqmatrix_route_q, (uint32_t vi, int32_t* count, uint16_t* entries),            \
      (vi, count, entries))                                                                           \
    X(PLAIN, int32_t, vqmatrix_do_route, (uint32_t vi), (vi))                                         \
    X(PLAIN, int32_t, vqmatrix_conf_trigger, (uint32_t vi, int32_t source, int32_t mode),            \
      (vi, source, mode))                                                                             \
    X(PLAIN, int32_t, vqmatrix_conf_trigger_q, (uint32_t vi, int32_t* source, int32_t* mode),        \
      (vi, source, mode))                                                                             \
    X(PLAIN, int32_t, vqmatrix_trigger, (uint32_t vi), (vi))                                          \
    X(PLAIN, int32_t, vqmatrix_stop, (uint32_t vi), (vi))                                             \
    X(PLAIN, int32_t, vqmatrix_state, (uint32_t vi, int32_t* state), (vi, state))                    \
    X(PLAIN, int32_t, vqmatrix_pulse_p, (uint32_t vi, uint32_t lineMask, int32_t channel,            \
                                         double width, double delay),                                 \
      (vi, lineMask, channel, width, delay))                                                          \
    X(PLAIN, int32_t, vqmatrix_pulse_gp, (uint32_t vi, int32_t count, const uint32_t* entries,       \
                                          double width, double delay),                                \
      (vi, count, entries, width, delay))                                                             \
    X(PLAIN, int32_t, vqmatrix_generate_p, (uint32_t vi, uint32_t lineMask, int32_t channel,         \
                                            int32_t pulses, int32_t reserved, double width,           \
                                            double period),                                           \
      (vi, lineMask, channel, pulses, reserved, width, period))                                       \
    X(PLAIN, int32_t, vqmatrix_generate_gp, (uint32_t vi, int32_t count, const uint32_t* entries,    \
                                             int32_t pulses, int32_t reserved, double width,          \
                                             double period),                                          \
      (vi, count, entries, pulses, reserved, width, period))                                          \
    X(PLAIN, int32_t, vqmatrix_pulse_start, (uint32_t vi), (vi))                                      \
    X(PLAIN, int32_t, vqmatrix_pulse_stop, (uint32_t vi), (vi))                                       \
    X(PLAIN, int32_t, vqmatrix_pulse_abort, (uint32_t vi), (vi))                                      \
    X(PLAIN, int32_t, vqmatrix_arm_pulses_clear, (uint32_t vi), (vi))                                 \
    X(PLAIN, int32_t, vqmatrix_arm_pulse_p, (uint32_t vi, uint32_t lineMask, int32_t channel,        \
                                             double width, double delay),                             \
      (vi, lineMask, channel, width, delay))                                                          \
    X(PLAIN, int32_t, vqmatrix_arm_pulse_gp, (uint32_t vi, int32_t count, const uint32_t* entries,   \
                                              double width, double delay),                            \
      (vi, count, entries, width, delay))                                                             \
    X(PLAIN, int32_t, vqmatrix_arm_generate_p, (uint32_t vi, uint32_t lineMask, int32_t channel,     \
                                                int32_t pulses, int32_t reserved, double width,       \
                                                double period),                                       \
      (vi, lineMask, channel, pulses, reserved, width, period))                                       \
    X(PLAIN, int32_t, vqmatrix_arm_generate_gp, (uint32_t vi, int32_t count,                         \
                                                 const uint32_t* entries, int32_t pulses,             \
                                                 int32_t reserved, double width, double period),      \
      (vi, count, entries, pulses, reserved, width, period))                                          \
    X(PLAIN, int32_t, vqmatrix_seq_start, (uint32_t vi, int32_t sequence, int32_t mode),             \
      (vi, sequence, mode))                                                                           \
    X(PLAIN, int32_t, vqmatrix_seq_stop, (uint32_t vi, int32_t sequence), (vi, sequence))            \
    X(PLAIN, int32_t, vqmatrix_seq_state, (uint32_t vi, int32_t* state, int32_t* sequence,           \
                                           int32_t* item, int32_t* repeats),                          \
      (vi, state, sequence, item, repeats))                                                           \
    X(PLAIN, int32_t, vqmatrix_seq_par_start, (uint32_t vi, int32_t sequence), (vi, sequence))       \
    X(PLAIN, int32_t, vqmatrix_seq_par_stop, (uint32_t vi, int32_t sequence), (vi, sequence))        \
    X(PLAIN, int32_t, vqmatrix_seq_par_state, (uint32_t vi, int32_t* state), (vi, state))            \
    X(PLAIN, int32_t, vqmatrix_seq_define, (uint32_t vi, int32_t sequence, int32_t items),           \
      (vi, sequence, items))                                                                          \
    X(PLAIN, int32_t, vqmatrix_seq_def_abort, (uint32_t vi, int32_t sequence), (vi, sequence))       \
    X(PLAIN, int32_t, vqmatrix_seq_delete, (uint32_t vi, int32_t sequence), (vi, sequence))          \
    X(PLAIN, int32_t, vqmatrix_seq_add_route, (uint32_t vi, int32_t sequence, double delay,          \
                                               int32_t count, const uint32_t* entries),               \
      (vi, sequence, delay, count, entries))                                                          \
    X(PLAIN, int32_t, vqmatrix_seq_add_delay, (uint32_t vi, int32_t sequence, double delay),         \
      (vi, sequence, delay))                                                                          \
    X(PLAIN, int32_t, vqmatrix_seq_add_repeat, (uint32_t vi, int32_t sequence, double delay,         \
                                                int32_t count),                                       \
      (vi, sequence, delay, count))                                                                   \
    X(PLAIN, int32_t, vqmatrix_seq_add_goto, (uint32_t vi, int32_t sequence, double delay,           \
                                              int32_t target),                                        \
      (vi, sequence, delay, target))

// A stand-in takes the list alone (VQ_LIST_ONLY) and declares its own exports.
#ifndef VQ_LIST_ONLY
#define VQMATRIX_DECLARE(kind, result, name, params, args) result name params;
// Turns each row into a prototype: the row of vqmatrix_reset becomes "int32_t
// vqmatrix_reset(uint32_t vi);". The kind and the argument list are dropped here, so the OWN row
// is declared just like the PLAIN ones, and a caller sees no difference between them. The
// semicolon comes from the helper macro, since the table has no separators of its own. A new row
// is therefore declared without a change here, and a changed parameter type reaches all callers
// that include this header when they are next compiled.
VQMATRIX_EXPORTS(VQMATRIX_DECLARE)
#undef VQMATRIX_DECLARE

// Writes "vqmatrix_32.dll" into driverName when given (16 bytes at least);
// loads that library once, else "vqmatrix.dll", and then names the file in
// use; resolves every export again on each call. The handle, NULL when
// neither file loads.
void* LoadMatrixDriver(char* driverName);

// The forward declaration is enough for the extern line below and for passing the binding on by
// reference or pointer, so including this header does not pull in the definition of DrvBinding.
// Code that reads a member of the binding needs the full type first. The extern line reserves no
// storage: the program must define MatrixBinding in exactly one source file, and all users then
// share that one object. Both lines sit inside the VQ_LIST_ONLY guard, so a source that takes the
// list alone gets neither the type name nor a reference to the object.
struct DrvBinding;
extern DrvBinding MatrixBinding;
#endif
