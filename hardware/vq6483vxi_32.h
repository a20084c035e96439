// The binding of the main switching and measuring unit's driver library
// "vq6483vxi_32.dll": one forwarding function per export, named like it.
//
// Each returns the export's VISA status, or 0xBFFF009E while the library or
// the export is missing. The staging functions only record relay changes;
// vq6483_do_connect applies them all at once. Points are the switching
// system's 0-based point numbers; the first argument of every function but
// the two inits is the unit's session (0 while it is not open).
//
// Callers keep their calls from overlapping (the main thread waits for the
// measurement worker); the binding's own state is atomic all the same.
#pragma once
#include <atomic>
#include <cstdint>

// The writers the driver reports through: the system's log call (LogMsg)
// and the start-up window's line writer (StartLogPrintf).
using Vq6483LogFn = void (*)(int32_t level, const char* format, ...);
using Vq6483LineFn = void (*)(const char* format, ...);

// The exports, in the order of the entry table. Kinds: PLAIN forwards;
// MODE switches the high voltage and the source off before a mode set-up;
// SAFE switches them off first when either is on; OWN is written by hand.
#define VQ6483_EXPORTS(X)                                                                           \
    X(PLAIN, int32_t, vq6483_init, (int32_t * points, int32_t * meters, int32_t * modules,         \
                                    uint32_t * vi),                                                 \
      (points, meters, modules, vi))                                                                \
    X(PLAIN, int32_t, vq6483_init_ex, (const char* configFile, const char* correctionFile,         \
                                       int32_t* points, int32_t* meters, int32_t* modules,          \
                                       uint32_t* vi),                                               \
      (configFile, correctionFile, points, meters, modules, vi))                                    \
    X(PLAIN, int32_t, vq6483_new_MuxDRfile, (uint32_t vi, const char* fileName), (vi, fileName))   \
    X(PLAIN, int32_t, vq6483_attr32, (uint32_t vi, int32_t channel, int32_t attr, int32_t value),  \
      (vi, channel, attr, value))                                                                   \
    X(PLAIN, int32_t, vq6483_attr32_q, (uint32_t vi, int32_t channel, int32_t attr,                \
                                        int32_t* value),                                            \
      (vi, channel, attr, value))                                                                   \
    X(PLAIN, int32_t, vq6483_attr64, (uint32_t vi, int32_t channel, int32_t attr, double value),   \
      (vi, channel, attr, value))                                                                   \
    X(PLAIN, int32_t, vq6483_attr64_q, (uint32_t vi, int32_t channel, int32_t attr,                \
                                        double* value),                                             \
      (vi, channel, attr, value))                                                                   \
    X(MODE, int32_t, vq6483_set_meas_mode, (uint32_t vi, int32_t mode), (vi, mode))                \
    X(PLAIN, int32_t, vq6483_get_meas_mode, (uint32_t vi, int32_t* mode), (vi, mode))              \
    X(PLAIN, int32_t, vq6483_range_q, (uint32_t vi, int32_t* rangeIndex, int32_t* rangeCount,      \
                                       double* rangeTop),                                           \
      (vi, rangeIndex, rangeCount, rangeTop))                                                       \
    X(MODE, int32_t, vq6483_mode_UDC, (uint32_t vi, double range), (vi, range))                    \
    X(MODE, int32_t, vq6483_mode_UAC, (uint32_t vi, double range), (vi, range))                    \
    X(MODE, int32_t, vq6483_mode_IDC, (uint32_t vi, double range), (vi, range))                    \
    X(MODE, int32_t, vq6483_mode_IAC, (uint32_t vi, double range), (vi, range))                    \
    X(MODE, int32_t, vq6483_mode_R4, (uint32_t vi, double range), (vi, range))                     \
    X(MODE, int32_t, vq6483_mode_R2, (uint32_t vi, double range), (vi, range))                     \
    X(MODE, int32_t, vq6483_mode_C, (uint32_t vi, double range), (vi, range))                      \
    X(MODE, int32_t, vq6483_mode_PNP, (uint32_t vi, double current), (vi, current))                \
    X(MODE, int32_t, vq6483_mode_RIZ, (uint32_t vi, double voltage, double range),                 \
      (vi, voltage, range))                                                                         \
    X(MODE, int32_t, vq6483_mode_PRIZ, (uint32_t vi, double voltage, double currentLimit,          \
                                        uint16_t ac),                                               \
      (vi, voltage, currentLimit, ac))                                                              \
    X(OWN, int32_t, vq6483_OnU, (uint32_t vi), (vi))                                                \
    X(OWN, int32_t, vq6483_OffU, (uint32_t vi), (vi))                                               \
    X(OWN, int32_t, vq6483_OnCurr, (uint32_t vi), (vi))                                             \
    X(PLAIN, int32_t, vq6483_measure, (uint32_t vi, double* value, double* value2),                \
      (vi, value, value2))                                                                          \
    X(PLAIN, int32_t, vq6483_measure_start, (uint32_t vi), (vi))                                    \
    X(PLAIN, int32_t, vq6483_measure_state, (uint32_t vi, uint32_t word), (vi, word))              \
    X(PLAIN, int32_t, vq6483_measure_result, (uint32_t vi, int32_t* running, double* value,        \
                                              double* value2),                                      \
      (vi, running, value, value2))                                                                 \
    X(PLAIN, int32_t, vq6483_measure_autorange, (uint32_t vi, int32_t reserved, double* value,     \
                                                 double* value2),                                   \
      (vi, reserved, value, value2))                                                                \
    X(OWN, int32_t, vq6483_conn_p, (uint32_t vi, int32_t bus, int32_t point), (vi, bus, point))    \
    X(OWN, int32_t, vq6483_conn_gp, (uint32_t vi, int32_t bus, const int32_t* points,              \
                                     int32_t count),                                                \
      (vi, bus, points, count))                                                                     \
    X(OWN, int32_t, vq6483_conn_2p, (uint32_t vi, int32_t state, int32_t pointA, int32_t pointB),  \
      (vi, state, pointA, pointB))                                                                  \
    X(OWN, int32_t, vq6483_conn_2gp, (uint32_t vi, int32_t state, const int32_t* groupA,           \
                                      int32_t countA, const int32_t* groupB, int32_t countB),       \
      (vi, state, groupA, countA, groupB, countB))                                                  \
    X(OWN, int32_t, vq6483_conn_gp_halfbuf, (uint32_t vi, int32_t state, const int32_t* points,    \
                                             int32_t count, uint32_t word),                         \
      (vi, state, points, count, word))                                                             \
    X(OWN, int32_t, vq6483_conn_off_all, (uint32_t vi), (vi))                                       \
    X(PLAIN, int32_t, vq6483_conn_cmd_gp, (uint32_t vi, int32_t count, const uint32_t* pairs,      \
                                          int32_t state),                                           \
      (vi, count, pairs, state))                                                                    \
    X(PLAIN, int32_t, vq6483_conn_off_cmd, (uint32_t vi), (vi))                                     \
    X(OWN, int32_t, vq6483_do_connect, (uint32_t vi), (vi))                                         \
    X(PLAIN, int32_t, vq6483_route_q, (uint32_t vi, int32_t* count, uint32_t* routes),             \
      (vi, count, routes))                                                                          \
    X(PLAIN, int32_t, vq6483_hw_test, (uint32_t vi, int32_t mask, const char* heading,             \
                                       Vq6483LineFn writer, int32_t* result),                       \
      (vi, mask, heading, writer, result))                                                          \
    X(PLAIN, int32_t, vq6483_check_state, (uint32_t vi, int32_t* state), (vi, state))              \
    X(OWN, int32_t, vq6483_check_state_ext, (uint32_t vi, int32_t* state, double* value1,          \
                                             double* value2),                                       \
      (vi, state, value1, value2))                                                                  \
    X(SAFE, int32_t, vq6483_stop, (uint32_t vi), (vi))                                              \
    X(PLAIN, int32_t, vq6483_check_instr, (uint32_t vi, uint32_t word1, uint32_t word2),           \
      (vi, word1, word2))                                                                           \
    X(SAFE, int32_t, vq6483_get3wireR, (uint32_t vi, int32_t reserved, int32_t pointA,             \
                                        int32_t pointB, int32_t pointC, double* resultA,            \
                                        double* resultB, double* resultC, int32_t* word),           \
      (vi, reserved, pointA, pointB, pointC, resultA, resultB, resultC, word))                      \
    X(PLAIN, int32_t, vq6483_setExtR, (uint32_t vi, const int32_t* points, const double* plus,     \
                                       const double* minus, int32_t count),                         \
      (vi, points, plus, minus, count))                                                             \
    X(PLAIN, int32_t, vq6483_lobraCheckChan, (uint32_t vi, uint32_t channel), (vi, channel))       \
    X(PLAIN, int32_t, vq6483_check_relay_gp, (uint32_t vi, uint32_t w1, uint32_t w2, uint32_t w3,  \
                                              uint32_t w4, uint32_t w5, uint32_t w6, uint32_t w7),  \
      (vi, w1, w2, w3, w4, w5, w6, w7))                                                             \
    X(PLAIN, int32_t, vq6483_check_relay_r_gp, (uint32_t vi, double limit, int32_t phase,          \
                                                const char* option, Vq6483LogFn log,                \
                                                const int32_t* points, int32_t count,               \
                                                int32_t reserved, int32_t* faults),                 \
      (vi, limit, phase, option, log, points, count, reserved, faults))                             \
    X(PLAIN, int32_t, vq6483_check_common_relay_gp, (uint32_t vi, const char* option,              \
                                                     Vq6483LogFn log, const int32_t* points,        \
                                                     int32_t count, int32_t* result),               \
      (vi, option, log, points, count, result))                                                     \
    X(OWN, int32_t, vq6483_check_instruments_link, (uint32_t vi), (vi))                             \
    X(PLAIN, int32_t, vq6483_repair_instruments_link, (uint32_t vi, int32_t* errMeas,              \
                                                       int32_t* errMux),                            \
      (vi, errMeas, errMux))                                                                        \
    X(PLAIN, int32_t, vq6483_get_errbuff, (uint32_t vi, uint32_t word1, uint32_t word2),           \
      (vi, word1, word2))                                                                           \
    X(SAFE, int32_t, vq6483_reset, (uint32_t vi), (vi))                                             \
    X(SAFE, int32_t, vq6483_self_test, (uint32_t vi, int16_t* result, char* message),              \
      (vi, result, message))                                                                        \
    X(PLAIN, int32_t, vq6483_error_query, (uint32_t vi, uint32_t word1, uint32_t word2),           \
      (vi, word1, word2))                                                                           \
    X(OWN, int32_t, vq6483_error_message, (uint32_t vi, int32_t status, char* message),            \
      (vi, status, message))                                                                        \
    X(PLAIN, int32_t, vq6483_revision_query, (uint32_t vi, char* driverRev, char* instrRev),       \
      (vi, driverRev, instrRev))                                                                    \
    X(OWN, int32_t, vq6483_close, (uint32_t vi), (vi))                                              \
    X(PLAIN, int32_t, vq6483_is_ConnectR100MOm, (uint32_t vi, int32_t connect), (vi, connect))

// Builds one prototype from a row of the list by using only its result, name and params; kind and
// args are taken because each row passes five arguments, and are dropped here. The params field
// carries its own parentheses, which keep its inner commas from splitting the macro arguments and
// also serve as the parameter list. The row for vq6483_get_meas_mode, with (uint32_t vi, int32_t*
// mode) as params, becomes "int32_t vq6483_get_meas_mode(uint32_t vi, int32_t* mode);". The
// semicolon belongs to the macro because the rows are joined with nothing between them.
#define VQ6483_DECLARE(kind, result, name, params, args) result name params;
// Expands the whole list, so a new row is declared here without a further edit, whatever its kind.
// OWN rows get their prototype here too: a hand-written definition has to repeat the row's
// parameter types exactly, because C++ would take a different list as another overload and callers
// of the declared one would fail to link. The two writer types must stay above this point, as the
// rows for vq6483_hw_test and the relay checks name them in their parameters. Row order means
// nothing to the prototypes but does matter to the entry table, so rows should not be sorted for
// looks.
VQ6483_EXPORTS(VQ6483_DECLARE)
#undef VQ6483_DECLARE

// Loads "vq6483vxi_32.dll" once (whichever name was configured), resolves
// every export again on each call and sets attribute 100 to 0 with session
// 0; writes "vq6483vxi_32.dll" into driverName when given (32 bytes). The
// library handle, NULL when it cannot be loaded.
void* LoadMainDriver(char* driverName);

// Vq6483ArmLastResort and Vq6483LastResortOff: hardware/common.h.

// What is staged in the unit's switch and not applied: 0.0 none, -1.0
// connections or disconnections of points, a Timer reading: a disconnection
// of all points staged at that time (the event pump applies it after 1.0 s).
extern std::atomic<double> StagedSwitchTime;
// Points staged onto measuring bus 1 and bus 2 since vq6483_conn_off_all.
extern std::atomic<int32_t> Bus1PointCount;
// This counts what has been staged, so a value above 0 does not by itself show that relays have
// closed; that takes vq6483_do_connect. It is an atomic separate from Bus1PointCount and
// StagedSwitchTime: each load gives a whole value, but reading the three in turn is not one
// snapshot. A decision that combines them, such as whether both buses have points, relies on
// callers keeping their driver calls from overlapping.
extern std::atomic<int32_t> Bus2PointCount;

// The binding state behind these functions (hardware/drvbind.h).
struct DrvBinding;
// DrvBinding is only forward declared here, which is enough for an extern object and for passing
// it by reference or address. Code that reads its members or needs its size must include
// hardware/drvbind.h, otherwise the type is incomplete and the compiler rejects it. This way,
// users of the forwarding functions do not depend on the layout of the binding. There is one such
// object for the whole program, so whatever changes it affects every caller of this library and
// not just one session.
extern DrvBinding Vq6483Binding;
