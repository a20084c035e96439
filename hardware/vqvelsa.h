// The binding of the VELSA network analyser's driver library
// "vqvelsa_32.dll" (else "vqvelsa.dll"). One forwarding function per
// export, named like it: the export's status, or 0xBFFF009E while the
// library or the export is missing (vqvelsa_error_message then leaves the
// buffer alone).
//
// The calibration runs its driver calls on a parallel task while the main
// thread waits and may reset the analyser after a time-out; so every call
// into the library is serialised here, and a reset never runs inside
// another call. The read descriptors a session creates are freed when it
// closes (the steps never free them). A 32-bit argument that carries an
// address is a pointer here.
#pragma once
#include <cstdint>
#include <functional>

// Kinds: CALL forwards under the library's lock; OWN is written by hand.
#define VQVELSA_EXPORTS(X)                                                                           \
    X(CALL, int32_t, vqvelsa_init, (const char* resource, uint16_t idQuery, uint16_t reset,           \
                                    uint32_t* vi),                                                    \
      (resource, idQuery, reset, vi))                                                                 \
    X(CALL, int32_t, vqvelsa_sample_count, (uint32_t vi, int32_t count), (vi, count))                \
    X(CALL, int32_t, vqvelsa_sample_count_q, (uint32_t vi, int32_t* count), (vi, count))             \
    X(CALL, int32_t, vqvelsa_sample_period_q, (uint32_t vi, double* period), (vi, period))           \
    X(CALL, int32_t, vqvelsa_generator_power, (uint32_t vi, double power), (vi, power))              \
    X(CALL, int32_t, vqvelsa_generator_power_q, (uint32_t vi, double* power), (vi, power))           \
    X(CALL, int32_t, vqvelsa_config_trigger, (uint32_t vi, int32_t source), (vi, source))            \
    X(CALL, int32_t, vqvelsa_config_trigger_q, (uint32_t vi, int32_t* source), (vi, source))         \
    X(CALL, int32_t, vqvelsa_temperature_q, (uint32_t vi, int32_t sensor, double* degrees),          \
      (vi, sensor, degrees))                                                                          \
    X(CALL, int32_t, vqvelsa_add_scan_lin, (uint32_t vi, double start, double stop, int32_t points), \
      (vi, start, stop, points))                                                                      \
    X(CALL, int32_t, vqvelsa_add_scan_log, (uint32_t vi, double start, double stop, int32_t points), \
      (vi, start, stop, points))                                                                      \
    X(CALL, int32_t, vqvelsa_reset_scan, (uint32_t vi), (vi))                                         \
    X(CALL, int32_t, vqvelsa_scan_frequency_q, (uint32_t vi, uint32_t* count, float* frequencies),   \
      (vi, count, frequencies))                                                                       \
    X(CALL, int32_t, vqvelsa_mode_sa, (uint32_t vi, uint16_t mode), (vi, mode))                      \
    X(CALL, int32_t, vqvelsa_mode_sa_q, (uint32_t vi, uint16_t* mode), (vi, mode))                   \
    X(CALL, int32_t, vqvelsa_sa_carrier_frequency, (uint32_t vi, double hertz), (vi, hertz))         \
    X(CALL, int32_t, vqvelsa_sa_carrier_frequency_q, (uint32_t vi, double* hertz), (vi, hertz))      \
    X(CALL, int32_t, vqvelsa_sa_config_port, (uint32_t vi, int32_t port, uint16_t mode),             \
      (vi, port, mode))                                                                               \
    X(CALL, int32_t, vqvelsa_sa_config_port_q, (uint32_t vi, int32_t* port, uint16_t* mode),         \
      (vi, port, mode))                                                                               \
    X(CALL, int32_t, vqvelsa_sa_generator_frequency, (uint32_t vi, double hertz), (vi, hertz))       \
    X(CALL, int32_t, vqvelsa_sa_generator_frequency_q, (uint32_t vi, double* hertz), (vi, hertz))    \
    X(CALL, int32_t, vqvelsa_sa_receiver_switch, (uint32_t vi, int32_t input, uint16_t on),          \
      (vi, input, on))                                                                                \
    X(CALL, int32_t, vqvelsa_sa_receiver_switch_q, (uint32_t vi, int32_t input, uint16_t* on),       \
      (vi, input, on))                                                                                \
    X(CALL, int32_t, vqvelsa_read_format, (uint32_t vi, int32_t format), (vi, format))               \
    X(CALL, int32_t, vqvelsa_read_format_q, (uint32_t vi, int32_t* format), (vi, format))            \
    X(OWN, int32_t, vqvelsa_create_descriptor, (uint32_t vi, uint32_t* descriptor),                  \
      (vi, descriptor))                                                                               \
    X(OWN, int32_t, vqvelsa_free_descriptor, (uint32_t vi, uint32_t descriptor), (vi, descriptor))   \
    X(CALL, int32_t, vqvelsa_read_buffer, (uint32_t vi, uint32_t descriptor, int32_t code,           \
                                           float* buffer),                                            \
      (vi, descriptor, code, buffer))                                                                 \
    X(CALL, int32_t, vqvelsa_read_offset, (uint32_t vi, uint32_t descriptor, int32_t offset),        \
      (vi, descriptor, offset))                                                                       \
    X(CALL, int32_t, vqvelsa_read_offset_q, (uint32_t vi, uint32_t descriptor, int32_t* offset),     \
      (vi, descriptor, offset))                                                                       \
    X(CALL, int32_t, vqvelsa_scan_start, (uint32_t vi), (vi))                                         \
    X(CALL, int32_t, vqvelsa_scan_stop, (uint32_t vi), (vi))                                          \
    X(CALL, int32_t, vqvelsa_scan_state, (uint32_t vi, int16_t* state, uint32_t* reserved),          \
      (vi, state, reserved))                                                                          \
    X(CALL, int32_t, vqvelsa_scan_read, (uint32_t vi, uint32_t descriptor, int32_t points,           \
                                         uint32_t* count),                                            \
      (vi, descriptor, points, count))                                                                \
    X(CALL, int32_t, vqvelsa_sa_start, (uint32_t vi), (vi))                                           \
    X(CALL, int32_t, vqvelsa_sa_state, (uint32_t vi, int16_t* state), (vi, state))                   \
    X(CALL, int32_t, vqvelsa_sa_read, (uint32_t vi, uint32_t descriptor, int32_t points,             \
                                       uint32_t* count),                                              \
      (vi, descriptor, points, count))                                                                \
    X(CALL, int32_t, vqvelsa_reset, (uint32_t vi), (vi))                                              \
    X(CALL, int32_t, vqvelsa_self_test, (uint32_t vi, int16_t* result, char* message),               \
      (vi, result, message))                                                                          \
    X(CALL, int32_t, vqvelsa_error_query, (uint32_t vi, int32_t* code, char* message),               \
      (vi, code, message))                                                                            \
    X(CALL, int32_t, vqvelsa_error_message, (uint32_t vi, int32_t status, char* message),            \
      (vi, status, message))                                                                          \
    X(CALL, int32_t, vqvelsa_revision_query, (uint32_t vi, char* driverRev, char* instrRev),         \
      (vi, driverRev, instrRev))                                                                      \
    X(OWN, int32_t, vqvelsa_close, (uint32_t vi), (vi))                                               \
    X(CALL, int32_t, vqvelsa_calibration_S_start, (uint32_t vi, const char* name), (vi, name))       \
    X(CALL, int32_t, vqvelsa_calibration_S_step, (uint32_t vi, int32_t step, int32_t standard),      \
      (vi, step, standard))                                                                           \
    X(CALL, int32_t, vqvelsa_calibration_S_finish, (uint32_t vi), (vi))                               \
    X(CALL, int32_t, vqvelsa_calibration_S_write, (uint32_t vi, const char* name), (vi, name))       \
    X(CALL, int32_t, vqvelsa_calibration_S_kit_set_F, (uint32_t vi, int32_t standard,                \
                                                       const double* values),                         \
      (vi, standard, values))                                                                         \
    X(CALL, int32_t, vqvelsa_calibration_S_kit_set_S, (uint32_t vi, int32_t standard,                \
                                                       const float* re, int32_t count,                \
                                                       const float* im),                              \
      (vi, standard, re, count, im))                                                                  \
    X(CALL, int32_t, vqvelsa_calibration_from_string, (uint32_t vi, const char* text), (vi, text))   \
    X(CALL, int32_t, vqvelsa_calibration_to_string, (uint32_t vi, const char* name, int32_t size,    \
                                                     char* text, uint32_t* length),                   \
      (vi, name, size, text, length))                                                                 \
    X(CALL, int32_t, vqvelsa_calibration_S_clear, (uint32_t vi), (vi))                                \
    X(CALL, int32_t, vqvelsa_att_calibrations, (uint32_t vi, float* values, int32_t count,           \
                                                uint32_t* got),                                       \
      (vi, values, count, got))                                                                       \
    X(CALL, int32_t, vqvelsa_att_calibrations_enable, (uint32_t vi, uint16_t on), (vi, on))          \
    X(CALL, int32_t, vqvelsa_att_calibrations_enable_q, (uint32_t vi, uint16_t* on), (vi, on))       \
    X(CALL, int32_t, vqvelsa_t_intermediate_frequency, (uint32_t vi, double hertz), (vi, hertz))     \
    X(CALL, int32_t, vqvelsa_t_intermediate_frequency_q, (uint32_t vi, double* hertz), (vi, hertz))  \
    X(CALL, int32_t, vqvelsa_t_set_reference_frequency_source, (uint32_t vi, int32_t source),        \
      (vi, source))                                                                                   \
    X(CALL, int32_t, vqvelsa_t_start, (uint32_t vi), (vi))                                            \
    X(CALL, int32_t, vqvelsa_t_set_port, (uint32_t vi, int32_t port), (vi, port))                    \
    X(CALL, int32_t, vqvelsa_t_get_port, (uint32_t vi, int32_t* port), (vi, port))                   \
    X(CALL, int32_t, vqvelsa_t_set_generator_range, (uint32_t vi, int32_t range), (vi, range))       \
    X(CALL, int32_t, vqvelsa_t_set_generator_att, (uint32_t vi, double db), (vi, db))                \
    X(CALL, int32_t, vqvelsa_t_set_generator_att_help, (uint32_t vi, double db), (vi, db))           \
    X(CALL, int32_t, vqvelsa_t_set_receiver_range, (uint32_t vi, int32_t input, int32_t range),      \
      (vi, input, range))                                                                             \
    X(CALL, int32_t, vqvelsa_t_set_receiver_att, (uint32_t vi, int32_t input, double db),            \
      (vi, input, db))                                                                                \
    X(CALL, int32_t, vqvelsa_t_set_samples, (uint32_t vi, int32_t samples), (vi, samples))           \
    X(CALL, int32_t, vqvelsa_t_get_samples, (uint32_t vi, int32_t* samples), (vi, samples))          \
    X(CALL, int32_t, vqvelsa_t_write_DDR, (uint32_t vi, const uint32_t* words, int32_t count),       \
      (vi, words, count))                                                                             \
    X(CALL, int32_t, vqvelsa_t_read_DDR, (uint32_t vi, uint32_t address, uint32_t count,             \
                                          uint32_t* words, uint32_t* got),                            \
      (vi, address, count, words, got))                                                               \
    X(CALL, int32_t, vqvelsa_t_func_in, (uint32_t vi, uint32_t* a, uint32_t* b), (vi, a, b))         \
    X(CALL, int32_t, vqvelsa_t_func_out, (uint32_t vi, uint32_t* a, uint32_t* b), (vi, a, b))        \
    X(CALL, int32_t, vqvelsa_t_iq_switch, (uint32_t vi, int16_t on), (vi, on))                       \
    X(CALL, int32_t, vqvelsa_t_test_mode, (uint32_t vi, int16_t mode), (vi, mode))                   \
    X(CALL, int32_t, vqvelsa_t_set_frequency_nco, (uint32_t vi, double hertz), (vi, hertz))          \
    X(CALL, int32_t, vqvelsa_t_set_iq_filter, (uint32_t vi, int32_t filter), (vi, filter))           \
    X(CALL, int32_t, vqvelsa_t_add_scan_lin, (uint32_t vi, double start, double stop,                \
                                              int32_t points),                                        \
      (vi, start, stop, points))                                                                      \
    X(CALL, int32_t, vqvelsa_t_add_scan_log, (uint32_t vi, double start, double stop,                \
                                              int32_t points),                                        \
      (vi, start, stop, points))                                                                      \
    X(CALL, int32_t, vqvelsa_t_reset_scan, (uint32_t vi), (vi))                                       \
    X(CALL, int32_t, vqvelsa_t_read_scan, (uint32_t vi, int32_t points, int32_t format,              \
                                          float* values, uint32_t* count),                            \
      (vi, points, format, values, count))                                                            \
    X(CALL, int32_t, vqvelsa_t_config_filter, (uint32_t vi, double hertz), (vi, hertz))              \
    X(CALL, int32_t, vqvelsa_t_recv_frequency, (uint32_t vi, double hertz), (vi, hertz))             \
    X(CALL, int32_t, vqvelsa_t_gen_frequency, (uint32_t vi, double hertz), (vi, hertz))              \
    X(CALL, int32_t, vqvelsa_calibration_reset_factory, (uint32_t vi), (vi))                          \
    X(CALL, int32_t, vqvelsa_calibration_set_factory, (uint32_t vi), (vi))                            \
    X(CALL, int32_t, vqvelsa_t_ref_calibr, (uint32_t vi, uint32_t value), (vi, value))               \
    X(CALL, int32_t, vqvelsa_t_ref_calibr_q, (uint32_t vi, uint32_t* value), (vi, value))

// A stand-in takes the list alone (VQ_LIST_ONLY) and declares its own exports.
#ifndef VQ_LIST_ONLY
#define VQVELSA_DECLARE(kind, result, name, params, args) result name params;
VQVELSA_EXPORTS(VQVELSA_DECLARE)
#undef VQVELSA_DECLARE

// Writes "vqvelsa_32.dll" into driverName when given; loads that library
// once, else "vqvelsa.dll", and then names the file in use; resolves every
// export again on each call. The handle, NULL when neither loads.
void* LoadVelsaDriver(char* driverName);

struct DrvBinding;
extern DrvBinding VelsaBinding;

// The read descriptors a session has created and not freed (for the close).
int VelsaOpenDescriptorCount(uint32_t vi);

// ---- the analyser's two roads ------------------------------------------------------
//
// Both wait for the analyser on the main thread; they write no text: the
// steps tell the operator what the outcome means.

enum VelsaOutcome : int {
    VELSA_DONE = 0,          // the status is 0 or more
    VELSA_DRIVER_ERROR = 1,  // a call answered the negative status given back
    VELSA_TIMED_OUT = 2,     // the time limit passed
    VELSA_STOPPED = 3,       // the poll hook asked to end the wait
    VELSA_NO_TASK = 4,       // no parallel task slot was free
};
// Called at each poll of a wait with the seconds since the wait began; it
// keeps the window alive and answers true to end the wait (a stop request).
using VelsaPollHook = std::function<bool(double elapsed)>;

// The set-up of the sweeps of one test: the sample count, the generator's
// power 0 and mode 0. The first negative status, else 0.
int32_t VelsaSetUpSweeps(uint32_t vi, int32_t sampleCount);

// One sweep over [start, stop] Hz with points points: the values (32-bit
// floats as the analyser gives them) and their frequencies, the count of
// each in *count (room for points). The sweep has limit seconds from its
// own start; after that the analyser is reset. The outcome; *status the
// driver's status.
int VelsaSweep(uint32_t vi, double start, double stop, int32_t points, float* values, float* frequencies,
               uint32_t* count, double limit, const VelsaPollHook& poll, int32_t* status);

// The calibration ("normalization") over [start, stop] Hz with points
// points and sampleCount samples a point; write stores it in the analyser.
// The set-up calls run here; the step, finish and write run on a parallel
// task while the caller polls. After limit seconds the wait gives up at
// once: the task calls nothing more, and the analyser is reset as soon as
// no call of the task is inside the library (by the task when it leaves it).
// A stopped wait leaves the task to end on its own. The outcome; *status the
// step's status, or the write's when there was one.
int VelsaCalibrate(uint32_t vi, int32_t sampleCount, double start, double stop, int32_t points, int write,
                   double limit, const VelsaPollHook& poll, int32_t* status);
#endif
