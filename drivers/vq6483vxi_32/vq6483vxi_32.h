/* The main switching and measuring unit's driver library "vq6483vxi_32",
 * here a simulated unit: switching points on two measuring buses, a meter
 * and a harness read from a netlist (see drivers/README.md).
 *
 * Declared in the manner of VXIplug&play drivers: every export returns a
 * VISA status (0 success, negative error, positive warning); the first
 * argument of every export but the two inits is the session. Points are the
 * switching system's 0-based point numbers.
 */
#ifndef VQ6483VXI_32_H
#define VQ6483VXI_32_H

#include <stdint.h>

typedef int32_t ViStatus;
typedef uint32_t ViSession;
typedef int32_t ViInt32;
typedef uint32_t ViUInt32;
typedef int16_t ViInt16;
typedef uint16_t ViUInt16;
typedef uint64_t ViUInt64;
typedef double ViReal64;
typedef char ViChar;

#if defined(VQ6483_BUILD)
#define VQ6483_EXPORT __attribute__((visibility("default")))
#else
#define VQ6483_EXPORT
#endif

/* Statuses of this driver (VISA and VXIplug&play ranges, as signed words). */
#define VQ6483_SUCCESS ((ViStatus)0)
#define VQ6483_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085)
#define VQ6483_WARN_DR_AVERAGED ((ViStatus)0x3FFC0803)
#define VQ6483_ERROR_INV_SESSION ((ViStatus)0xBFFF000E)
#define VQ6483_ERROR_ALLOC ((ViStatus)0xBFFF003C)
#define VQ6483_ERROR_IO ((ViStatus)0xBFFF003E)
#define VQ6483_ERROR_PARAMETER(n) ((ViStatus)(0xBFFC0000u + (n)))
#define VQ6483_ERROR_SELF_TEST ((ViStatus)0xBFFC0801)
#define VQ6483_ERROR_HARDWARE ((ViStatus)0xBFFC0802)
#define VQ6483_ERROR_NO_MODE ((ViStatus)0xBFFC0806)
#define VQ6483_ERROR_NOT_STARTED ((ViStatus)0xBFFC0807)
#define VQ6483_ERROR_VOLTAGE_OFF ((ViStatus)0xBFFC0808)
#define VQ6483_ERROR_WRONG_MODE ((ViStatus)0xBFFC080A)
#define VQ6483_ERROR_SOURCE ((ViStatus)0xBFFC080B)
#define VQ6483_ERROR_LINK_METER ((ViStatus)0xBFFC080C)
#define VQ6483_ERROR_LINK_LOST ((ViStatus)0xBFFC080D)
#define VQ6483_ERROR_LINK_SWITCH ((ViStatus)0xBFFC080E)
#define VQ6483_ERROR_LINE ((ViStatus)0xBFFC0811)
#define VQ6483_ERROR_INTERLOCK ((ViStatus)0xBFFC0812)
#define VQ6483_ERROR_CHANNEL ((ViStatus)0xBFFC0813)
#define VQ6483_ERROR_CONFIG ((ViStatus)0xBFFC0815)
#define VQ6483_ERROR_NETLIST ((ViStatus)0xBFFC0816)

/* A reading the meter cannot make (an open circuit, above the range, a
 * source at its limit) is answered with status 0 and this value. */
#define VQ6483_OVER_RANGE 9.9e37

/* Driver mode codes of vq6483_set_meas_mode. */
#define VQ6483_MODE_OFF 0
#define VQ6483_MODE_UDC 1
#define VQ6483_MODE_UAC 2
#define VQ6483_MODE_I 3
#define VQ6483_MODE_R 5
#define VQ6483_MODE_C 7
#define VQ6483_MODE_PNP 8
#define VQ6483_MODE_RIZ 9
#define VQ6483_MODE_PRIZ 10

/* Command words of vq6483_conn_p that connect the bare measuring input. */
#define VQ6483_CONN_MEAS_INPUT 0x12121212
#define VQ6483_CONN_MEAS_INPUT_X 0x12341234

/* The writers the driver reports through: the system's log call (level,
 * format, ...) and the start-up window's line writer (format, ...). */
typedef void (*Vq6483LogFn)(ViInt32 level, const ViChar* format, ...);
typedef void (*Vq6483LineFn)(const ViChar* format, ...);

#include "counters.h"

#ifdef __cplusplus
extern "C" {
#endif

VQ6483_EXPORT ViStatus vq6483_init(ViInt32* points, ViInt32* meters, ViInt32* switchModules,
                                   ViSession* vi);
VQ6483_EXPORT ViStatus vq6483_init_ex(const ViChar* configFile, const ViChar* correctionFile,
                                      ViInt32* points, ViInt32* meters, ViInt32* switchModules,
                                      ViSession* vi);
VQ6483_EXPORT ViStatus vq6483_new_MuxDRfile(ViSession vi, const ViChar* fileName);

VQ6483_EXPORT ViStatus vq6483_attr32(ViSession vi, ViInt32 channel, ViInt32 attr, ViInt32 value);
VQ6483_EXPORT ViStatus vq6483_attr32_q(ViSession vi, ViInt32 channel, ViInt32 attr, ViInt32* value);
VQ6483_EXPORT ViStatus vq6483_attr64(ViSession vi, ViInt32 channel, ViInt32 attr, ViReal64 value);
VQ6483_EXPORT ViStatus vq6483_attr64_q(ViSession vi, ViInt32 channel, ViInt32 attr, ViReal64* value);

VQ6483_EXPORT ViStatus vq6483_set_meas_mode(ViSession vi, ViInt32 mode);
VQ6483_EXPORT ViStatus vq6483_get_meas_mode(ViSession vi, ViInt32* mode);
VQ6483_EXPORT ViStatus vq6483_range_q(ViSession vi, ViInt32* rangeIndex, ViInt32* rangeCount,
                                      ViReal64* rangeTop);
VQ6483_EXPORT ViStatus vq6483_mode_UDC(ViSession vi, ViReal64 range);
VQ6483_EXPORT ViStatus vq6483_mode_UAC(ViSession vi, ViReal64 range);
VQ6483_EXPORT ViStatus vq6483_mode_IDC(ViSession vi, ViReal64 range);
VQ6483_EXPORT ViStatus vq6483_mode_IAC(ViSession vi, ViReal64 range);
VQ6483_EXPORT ViStatus vq6483_mode_R4(ViSession vi, ViReal64 range);
VQ6483_EXPORT ViStatus vq6483_mode_R2(ViSession vi, ViReal64 range);
VQ6483_EXPORT ViStatus vq6483_mode_C(ViSession vi, ViReal64 range);
VQ6483_EXPORT ViStatus vq6483_mode_PNP(ViSession vi, ViReal64 current);
VQ6483_EXPORT ViStatus vq6483_mode_RIZ(ViSession vi, ViReal64 voltage, ViReal64 range);
VQ6483_EXPORT ViStatus vq6483_mode_PRIZ(ViSession vi, ViReal64 voltage, ViReal64 currentLimit,
                                        ViUInt16 ac);

VQ6483_EXPORT ViStatus vq6483_OnU(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_OffU(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_OnCurr(ViSession vi);

VQ6483_EXPORT ViStatus vq6483_measure(ViSession vi, ViReal64* value, ViReal64* value2);
VQ6483_EXPORT ViStatus vq6483_measure_start(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_measure_state(ViSession vi, ViUInt32 word);
VQ6483_EXPORT ViStatus vq6483_measure_result(ViSession vi, ViInt32* running, ViReal64* value,
                                             ViReal64* value2);
VQ6483_EXPORT ViStatus vq6483_measure_autorange(ViSession vi, ViInt32 reserved, ViReal64* value,
                                                ViReal64* value2);

VQ6483_EXPORT ViStatus vq6483_conn_p(ViSession vi, ViInt32 bus, ViInt32 point);
VQ6483_EXPORT ViStatus vq6483_conn_gp(ViSession vi, ViInt32 bus, const ViInt32* points,
                                      ViInt32 count);
VQ6483_EXPORT ViStatus vq6483_conn_2p(ViSession vi, ViInt32 state, ViInt32 pointA, ViInt32 pointB);
VQ6483_EXPORT ViStatus vq6483_conn_2gp(ViSession vi, ViInt32 state, const ViInt32* groupA,
                                       ViInt32 countA, const ViInt32* groupB, ViInt32 countB);
VQ6483_EXPORT ViStatus vq6483_conn_gp_halfbuf(ViSession vi, ViInt32 state, const ViInt32* points,
                                              ViInt32 count, ViUInt32 word);
VQ6483_EXPORT ViStatus vq6483_conn_off_all(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_conn_cmd_gp(ViSession vi, ViInt32 count, const ViUInt32* pairs,
                                          ViInt32 state);
VQ6483_EXPORT ViStatus vq6483_conn_off_cmd(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_do_connect(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_route_q(ViSession vi, ViInt32* count, ViUInt32* routes);

VQ6483_EXPORT ViStatus vq6483_hw_test(ViSession vi, ViInt32 mask, const ViChar* heading,
                                      Vq6483LineFn writer, ViInt32* result);
VQ6483_EXPORT ViStatus vq6483_check_state(ViSession vi, ViInt32* state);
VQ6483_EXPORT ViStatus vq6483_check_state_ext(ViSession vi, ViInt32* state, ViReal64* voltage,
                                              ViReal64* current);
VQ6483_EXPORT ViStatus vq6483_stop(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_check_instr(ViSession vi, ViUInt32 word1, ViUInt32 word2);
VQ6483_EXPORT ViStatus vq6483_get3wireR(ViSession vi, ViInt32 reserved, ViInt32 pointA,
                                        ViInt32 pointB, ViInt32 pointC, ViReal64* resultA,
                                        ViReal64* resultB, ViReal64* resultC, ViInt32* word);
VQ6483_EXPORT ViStatus vq6483_setExtR(ViSession vi, const ViInt32* points, const ViReal64* plus,
                                      const ViReal64* minus, ViInt32 count);
VQ6483_EXPORT ViStatus vq6483_lobraCheckChan(ViSession vi, ViUInt32 channel);
VQ6483_EXPORT ViStatus vq6483_check_relay_gp(ViSession vi, ViUInt32 w1, ViUInt32 w2, ViUInt32 w3,
                                             ViUInt32 w4, ViUInt32 w5, ViUInt32 w6, ViUInt32 w7);
VQ6483_EXPORT ViStatus vq6483_check_relay_r_gp(ViSession vi, ViReal64 limit, ViInt32 phase,
                                               const ViChar* title, Vq6483LogFn log,
                                               const ViInt32* points, ViInt32 count,
                                               ViInt32 reserved, ViInt32* faults);
VQ6483_EXPORT ViStatus vq6483_check_common_relay_gp(ViSession vi, const ViChar* title,
                                                    Vq6483LogFn log, const ViInt32* points,
                                                    ViInt32 count, ViInt32* result);
VQ6483_EXPORT ViStatus vq6483_check_instruments_link(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_repair_instruments_link(ViSession vi, ViInt32* errMeas,
                                                      ViInt32* errMux);
VQ6483_EXPORT ViStatus vq6483_get_errbuff(ViSession vi, ViUInt32 word1, ViUInt32 word2);
VQ6483_EXPORT ViStatus vq6483_reset(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_self_test(ViSession vi, ViInt16* result, ViChar message[]);
VQ6483_EXPORT ViStatus vq6483_error_query(ViSession vi, ViUInt32 word1, ViUInt32 word2);
VQ6483_EXPORT ViStatus vq6483_error_message(ViSession vi, ViStatus status, ViChar message[]);
VQ6483_EXPORT ViStatus vq6483_revision_query(ViSession vi, ViChar driverRev[],
                                             ViChar instrRev[]);
VQ6483_EXPORT ViStatus vq6483_close(ViSession vi);
VQ6483_EXPORT ViStatus vq6483_is_ConnectR100MOm(ViSession vi, ViInt32 connect);

/* The stand-in's own export, which the system never calls: copies up to
 * `count` counters (VQ6483SIM_...) of the session into `values` (may be
 * null), then zeroes them all when `reset` is not 0. */
VQ6483_EXPORT ViStatus vq6483sim_counters(ViSession vi, ViInt32 reset, ViInt32 count,
                                          ViUInt64* values);

/* The stand-in's own export, which the system never calls: one netlist
 * statement or fault key applied at once ("LEAK X2:9 GND 1M", "DOOR 1",
 * "DEAD 12:2", "CLEAR"; drivers/README.md). 0, or VQ6483_ERROR_NETLIST with
 * the reason in vq6483_error_message. */
VQ6483_EXPORT ViStatus vq6483sim_fault(ViSession vi, const ViChar* statement);

/* The stand-in's own export, which the system never calls: for the pair
 * of points a and b (one on each bus, either way round), values[0] the
 * resistance readings made on it, values[1] those in which an INTERMITTENT
 * contact on its path stood open, values[2] those in which a pattern contact
 * (WOBBLE, STEPR) on its path stood at its second value; all pairs zeroed
 * afterwards when reset is not 0 (a and b are then not read when below 0). */
VQ6483_EXPORT ViStatus vq6483sim_pair_readings(ViSession vi, ViInt32 a, ViInt32 b, ViInt32 reset,
                                               ViUInt64 values[3]);

/* The stand-in's own export, which the system never calls: for the points
 * first .. first+count-1, values[i] the closings of the point's relays (either
 * bus, the relay check's included) since the session opened or the last
 * reset; a point past the unit's reads 0. All points zeroed afterwards when
 * reset is not 0. */
VQ6483_EXPORT ViStatus vq6483sim_point_closes(ViSession vi, ViInt32 first, ViInt32 count, ViInt32 reset,
                                              ViUInt64* values);

/* The stand-in's own export, which the system never calls: the session's
 * simulated clock. `wait` seconds of it pass first (at TIME_SCALE 0 the clock
 * moves on by them and the call also waits CLOCK_SLEEP times as long in real
 * time, by default as long, so that a thread polled meanwhile gets on;
 * otherwise the call waits them at the scale), then `now` (may be null)
 * takes the clock's seconds. */
VQ6483_EXPORT ViStatus vq6483sim_clock(ViSession vi, ViReal64 wait, ViReal64* now);

#ifdef __cplusplus
}
#endif

#endif
