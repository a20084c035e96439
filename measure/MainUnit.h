// The main switching and measuring unit for the floors above the engine:
// the steps, the interpreter and the shell reach its relays and its meter
// only through these, never through the driver's exports.
//
// One reading between points is ConnectPair, SettleAfterConnect, ReadSettled
// and a release. The rest stage, apply and read as the driver does, one call
// each, and return its status unchanged: a caller that keeps the status
// passes it to SetMeterStatus as before.
#pragma once
#include <cstdint>

#include "hardware/common.h"

// ---- one reading ------------------------------------------------------------------

// The bus a pair is read on: the station's measuring bus, bus 1 when none is set.
int32_t StationBus();
// Every relay off, then the pair a-b on `bus`, applied; each status through
// the sink, stopping at the first that failed. That status, else >= 0.
int32_t ConnectPair(uint32_t vi, int32_t bus, int32_t a, int32_t b);
// The settled reading of what is connected, in the resistance mode: the
// source on and its wait, then readings (autoranged unless `fixed`) until a
// high resistance has settled, the value post-processed (background,
// fixture, over-range, link repair). Every status through the sink; the
// last meter status. The value is written only once the source came on.
int32_t ReadSettled(uint32_t vi, bool fixed, double* value);
// Every relay off, applied: the clean state after a reading or an abort.
// The status of the apply.
int32_t ReleaseAllRelays(uint32_t vi);

// ---- the unit's calls, one each --------------------------------------------------

// The log a self-test check writes its lines through (LogMsg).
using UnitLogFn = void (*)(int32_t level, const char* format, ...);
// What is staged in the switch and not applied: 0.0 nothing, -1.0
// connections, else the time a release of every point was staged. The
// points staged on the two buses since every relay was last staged off.
double UnitStagedSince();
int32_t UnitStagedPoints();

int32_t UnitStageOffAll(uint32_t vi);
int32_t UnitStagePair(uint32_t vi, int32_t bus, int32_t a, int32_t b);
int32_t UnitStageGroup(uint32_t vi, int32_t bus, const int32_t* points, int32_t count);
int32_t UnitStageGroups(uint32_t vi, int32_t bus, const int32_t* groupA, int32_t countA, const int32_t* groupB,
                        int32_t countB);
int32_t UnitApply(uint32_t vi);
int32_t UnitRead(uint32_t vi, double* value);
int32_t UnitReadAutorange(uint32_t vi, double* value);
int32_t UnitStartReading(uint32_t vi);
int32_t UnitReadingResult(uint32_t vi, int32_t* running, double* value, double* value2);
int32_t UnitStop(uint32_t vi);
int32_t UnitSetAttribute(uint32_t vi, int32_t channel, int32_t attr, int32_t value);
int32_t UnitQueryAttribute(uint32_t vi, int32_t channel, int32_t attr, int32_t* value);
int32_t UnitCheckState(uint32_t vi, int32_t* state, double* value1, double* value2);
int32_t UnitCheckLink(uint32_t vi);
int32_t UnitErrorMessage(uint32_t vi, int32_t status, char* message);
int32_t UnitSourceOff(uint32_t vi);
int32_t UnitCurrentOn(uint32_t vi);
// The fixture's resistances of the points (none: count 0).
int32_t UnitSetFixtureR(uint32_t vi, const int32_t* points, const double* plus, const double* minus, int32_t count);
int32_t UnitThreeWireR(uint32_t vi, int32_t pointA, int32_t pointB, int32_t pointC, double* resultA, double* resultB,
                       double* resultC, int32_t* word);
int32_t UnitConnectR100MOhm(uint32_t vi, int32_t connect);
// The switch's relay-resistance file written anew.
int32_t UnitNewRelayFile(uint32_t vi, const char* fileName);
// The relay self-test's two checks, over the given points.
int32_t UnitCheckCommonRelays(uint32_t vi, const char* option, UnitLogFn log, const int32_t* points, int32_t count,
                              int32_t* common);
int32_t UnitCheckRelaysR(uint32_t vi, double limit, int32_t phase, const char* option, UnitLogFn log,
                         const int32_t* points, int32_t count, int32_t* faults);
