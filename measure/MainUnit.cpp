// The main unit for the floors above the engine (measure/MainUnit.h).
#include "measure/MainUnit.h"

#include "hardware/vq6483vxi_32.h"
#include "measure/Meas6483.h"

// Gives the higher floors access to the switch and the meter through thin calls to the driver,
// plus a few short sequences for one complete reading. ConnectPair and ReadSettled report each
// status to SetMeterStatus and so update the shared LastMeterStatus, while the Unit calls and
// ReleaseAllRelays only return the driver's status. Staging calls collect connections, and nothing
// switches until the apply call. StationBus falls back to bus 1 when there is no configuration or
// its bus mode is 0.
int32_t StationBus() { return d6483 && d6483->busMode ? d6483->busMode : 1; }

// Releasing everything comes first so that points staged earlier do not end up connected together
// with the new pair. Only negative statuses stop the sequence; a positive one lets the next step
// run.
int32_t ConnectPair(uint32_t vi, int32_t bus, int32_t a, int32_t b) {
    int32_t s = SetMeterStatus(vq6483_conn_off_all(vi));
    if (s >= 0) s = SetMeterStatus(vq6483_conn_2p(vi, bus, a, b));
    if (s >= 0) s = SetMeterStatus(vq6483_do_connect(vi));
    return s;
}

int32_t ReadSettled(uint32_t vi, bool fixed, double* value) {
    // Leaves before value is touched, so after a source failure the caller still has its old
    // number and must look at the status.
    if (SetMeterStatus(SourceOnAndWait()) < 0) return LastMeterStatus.load();
    double v = 0.0;
    // At least one reading is taken. A negative status ends the loop before SettleByResistance is
    // asked, so a failed reading is not repeated.
    do {
        SetMeterStatus(fixed ? vq6483_measure(vi, &v, nullptr) : vq6483_measure_autorange(vi, 0, &v, nullptr));
    } while (LastMeterStatus.load() >= 0 && SettleByResistance(v));
    // Runs after a failed reading as well, with that status passed along, and value is then
    // written too. A written value is therefore no proof of success.
    PostProcessMeasValue(1, LastMeterStatus.load(), &v);
    if (value) *value = v;
    return LastMeterStatus.load();
}

// Applies even if the staging call failed, and that first status is dropped. Neither status goes
// through the sink, so this function does not itself overwrite the error of a reading that came
// before it.
int32_t ReleaseAllRelays(uint32_t vi) {
    vq6483_conn_off_all(vi);
    return vq6483_do_connect(vi);
}

// From here on each call is a single driver call whose status the caller must check or pass to
// SetMeterStatus itself.
int32_t UnitStageOffAll(uint32_t vi) { return vq6483_conn_off_all(vi); }
int32_t UnitStagePair(uint32_t vi, int32_t bus, int32_t a, int32_t b) { return vq6483_conn_2p(vi, bus, a, b); }
int32_t UnitStageGroup(uint32_t vi, int32_t bus, const int32_t* points, int32_t count) {
    return vq6483_conn_gp(vi, bus, points, count);
}
int32_t UnitStageGroups(uint32_t vi, int32_t bus, const int32_t* groupA, int32_t countA, const int32_t* groupB,
                        int32_t countB) {
    return vq6483_conn_2gp(vi, bus, groupA, countA, groupB, countB);
}
int32_t UnitApply(uint32_t vi) { return vq6483_do_connect(vi); }
// The driver can deliver a second value; this call and the autoranged one ask for the first only.
int32_t UnitRead(uint32_t vi, double* value) { return vq6483_measure(vi, value, nullptr); }
int32_t UnitReadAutorange(uint32_t vi, double* value) { return vq6483_measure_autorange(vi, 0, value, nullptr); }
int32_t UnitStartReading(uint32_t vi) { return vq6483_measure_start(vi); }
int32_t UnitReadingResult(uint32_t vi, int32_t* running, double* value, double* value2) {
    return vq6483_measure_result(vi, running, value, value2);
}
int32_t UnitStop(uint32_t vi) { return vq6483_stop(vi); }
int32_t UnitSetAttribute(uint32_t vi, int32_t channel, int32_t attr, int32_t value) {
    return vq6483_attr32(vi, channel, attr, value);
}
int32_t UnitQueryAttribute(uint32_t vi, int32_t channel, int32_t attr, int32_t* value) {
    return vq6483_attr32_q(vi, channel, attr, value);
}
int32_t UnitCheckState(uint32_t vi, int32_t* state, double* value1, double* value2) {
    return vq6483_check_state_ext(vi, state, value1, value2);
}
int32_t UnitCheckLink(uint32_t vi) { return vq6483_check_instruments_link(vi); }
int32_t UnitErrorMessage(uint32_t vi, int32_t status, char* message) {
    return vq6483_error_message(vi, status, message);
}
int32_t UnitCheckCommonRelays(uint32_t vi, const char* option, UnitLogFn log, const int32_t* points, int32_t count,
                              int32_t* common) {
    return vq6483_check_common_relay_gp(vi, option, log, points, count, common);
}
int32_t UnitCheckRelaysR(uint32_t vi, double limit, int32_t phase, const char* option, UnitLogFn log,
                         const int32_t* points, int32_t count, int32_t* faults) {
    return vq6483_check_relay_r_gp(vi, limit, phase, option, log, points, count, 0, faults);
}
int32_t UnitSourceOff(uint32_t vi) { return vq6483_OffU(vi); }
int32_t UnitCurrentOn(uint32_t vi) { return vq6483_OnCurr(vi); }
int32_t UnitSetFixtureR(uint32_t vi, const int32_t* points, const double* plus, const double* minus, int32_t count) {
    return vq6483_setExtR(vi, points, plus, minus, count);
}
int32_t UnitThreeWireR(uint32_t vi, int32_t pointA, int32_t pointB, int32_t pointC, double* resultA, double* resultB,
                       double* resultC, int32_t* word) {
    return vq6483_get3wireR(vi, -1, pointA, pointB, pointC, resultA, resultB, resultC, word);
}
int32_t UnitConnectR100MOhm(uint32_t vi, int32_t connect) { return vq6483_is_ConnectR100MOm(vi, connect); }
int32_t UnitNewRelayFile(uint32_t vi, const char* fileName) { return vq6483_new_MuxDRfile(vi, fileName); }
double UnitStagedSince() { return StagedSwitchTime.load(); }
// Counts what is staged, whether or not it has been applied yet.
int32_t UnitStagedPoints() { return Bus1PointCount.load() + Bus2PointCount.load(); }
