// Measuring in the current mode: the settle waits, the source switch-on with
// its delay, readings with averaging, autoranging and time windows, the
// readings through the worker, the post-processing of a raw reading, the
// background level of the group checks and the abort of a measurement.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "QRX.h"
#include "MeasPlot.h"
#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"

// SetAllStats gives last, mean, min and max the same value after a single reading; a time window
// then works out its own. The start field changes meaning: MeasureWindow leaves the timer value at
// the window's start in it, while a window of MeasureViaWorker ends by storing its length there.
MeasStats MeasStat = {};
// Fixture values that PostProcessMeasValue subtracts from a reading, so they must be in the same
// units as the reading they correct.
MeasCorrections MeasCorr = {};
// -1.0 means not known. MeasureInCurrentMode resets it at the start of a mode 2 measurement and
// fills it only if the state query before the switch-off succeeds with no operator switch-off
// meanwhile.
double RizReachedVoltage = -1.0;

namespace {

// Image, Cur and RBlock dereference d6483 unchecked, so callers test it first. CurMode, SourceFlag
// and RepairState answer 0 or false without it.
MeasSettingsImage& Image() { return d6483->meas; }
MeasModeSettings& Cur() { return d6483->meas.current; }
MeasModeSettings& RBlock() { return d6483->meas.blocks[MEAS_KIND_R]; }
int32_t CurMode() { return d6483 ? d6483->meas.current.mode : 0; }
int32_t Last() { return LastMeterStatus.load(); }
bool SourceFlag() { return d6483 && std::atomic_ref<int32_t>(d6483->meas.currentSourceOn).load() != 0; }
int32_t RepairState() { return d6483 ? std::atomic_ref<int32_t>(d6483->meas.LinkRepairState).load() : 0; }

void SetAllStats(double v) { MeasStat.last = MeasStat.mean = MeasStat.min = MeasStat.max = v; }

// Waits by the measuring current: a strong current settles longer.
void CurrentSettleWait(double I) {
    // A current of 1 waits 1/20 + 0.18 = 0.23 s, one of 0.05 waits 0.05/8 + 0.001 = 0.00725 s, and
    // 0.02 or less does not wait.
    if (I > 0.1) Delay(I / 20 + 0.18);
    else if (I > 0.02) Delay(I / 8 + 0.001);
}

// The background conductance taken out of a reading; over-range when
// nothing is left.
double RemoveBackground(double v, double g) {
    // Parallel resistances add as conductances, so the background is subtracted from 1/v: a
    // reading of 1e6 with g = 1e-7 leaves 9e-7, which is about 1.11e6. A reading at or above the
    // background gives a difference of zero or less and comes back as over-range. A reading of 0
    // stays 0, since 1/0.0 is infinite.
    double d = 1.0 / v - g;
    return d >= 1e-18 ? 1.0 / d : OverRangeValue;
}

// A panel of 0 means no plotting; the code tests panel > 0 before it touches the graph or the
// label.
struct PlotTarget {
    int panel = 0, graph = 0, label = 0;
};

}  // namespace

// ---- settle waits --------------------------------------------------------------

void SettleAfterConnect() {
    // Taken on entry, before the mode is looked up, so that DelaySince gets the moment of the
    // connection as its origin.
    const double start = Timer();
    if (!d6483) return;
    const int32_t mode = CurMode();
    double d = 0.001;
    // Modes 2 and 3 and the modes without the current source get the longest wait. A current
    // source mode gets 0.005 when the resistance block has a source mode set, and otherwise keeps
    // 0.001.
    if (mode == 2 || mode == 3 || !ModeUsesCurrentSource(mode)) d = 0.01;
    else if (RBlock().r.sourceMode != 0) d = 0.005;
    DelaySince(start, d);
}

void SettleAfterDisconnect() {
    const double start = Timer();
    const int32_t mode = CurMode();
    DelaySince(start, mode == 2 || mode == 3 ? 0.01 : 0.004);
}

void WaitHighVoltSettle(double U) {
    // Up to 400 V the wait is 0.035 s. The extra part starts from zero at 400 and grows by 0.00025
    // s per volt: 500 V waits 0.06 s and 1000 V waits 0.185 s. Events are pumped meanwhile.
    double deadline = Timer() + 0.035;
    if (U > 400) deadline += 0.025 + (U - 500) * 0.00025;
    PumpEventsWait(deadline - Timer());
}

int SettleByResistance(double R) {
    // Returns 1 if it waited, which tells the caller that its reading came too early and must be
    // taken again. It acts only in mode 1 with the source marked on; the negated range test also
    // turns away a NaN. No limit exceeds 0.1 s after the switch-on, so the callers' repeat loops
    // come to an end.
    if (!d6483 || CurMode() != 1 || !SourceFlag() || !(R > 1000 && R < 1.1e8)) return 0;
    const double e = Timer() - std::atomic_ref<double>(Image().currentOnTime).load();
    double limit = 0.0;
    // A step whose time has already passed falls through to the next one. A resistance of 3000
    // read at 0.02 s waits until 0.04 s, but read at 0.045 s it waits until 0.055 s. The last step
    // applies from 199000 up and holds until 0.1 s.
    if (R < 5000 && e < 0.04) limit = 0.04;
    else if (R < 25000 && e < 0.055) limit = 0.055;
    else if (R < 50000 && e < 0.065) limit = 0.065;
    else if (R < 200000 && e < 0.075) limit = 0.075;
    else if (R > 199000 && e < 0.1) limit = 0.1;
    else return 0;
    // Only the rest of the time is waited: with limit 0.055 and 0.045 already gone, 0.01 s.
    Delay(limit - e);
    return 1;
}

// ---- source on and its delay ---------------------------------------------------------

int32_t SourceOnAndWait() {
    InstrRecord* unit = MainUnitRecord();
    if (!unit || !d6483) return MEAS_ERR_NO_UNIT;
    if (WithoutHardware) return 0;
    const uint32_t vi = unit->session;
    const int32_t mode = CurMode();
    const MeasModeSettings& cur = Cur();
    const bool source = ModeUsesCurrentSource(mode) != 0;
    const bool own = MeterHasOwnSource();
    // A failed switch-on does not leave the function: the delay below still runs, and the recorded
    // status comes back through Last() at the end.
    if (source && (own || RBlock().r.sourceMode != 0) && SetMeterStatus(vq6483_OnCurr(vi)) >= 0 && vi) {
        // Both settle waits run whether or not the meter has its own source, so a current of 1
        // costs 0.46 s before the delay proper starts.
        CurrentSettleWait(cur.current);
        if (own) vq6483_measure_start(vi);
        CurrentSettleWait(cur.current);
    }
    const double start = Timer();
    double d = cur.delay;
    // A negative delay selects an automatic one: 0.01 s, or in mode 2 above 99.9 V another 0.0001
    // s per volt, so 500 V gives 0.06 s.
    if (d < 0) d = mode == 2 && cur.voltage > 99.9 ? cur.voltage * 0.0001 + 0.01 : 0.01;
    // More connected points lengthen the wait: 1000 points on the two buses together add 0.04 s in
    // mode 2 and 0.004 s in the other modes.
    d += (Bus1PointCount.load() + Bus2PointCount.load()) * (mode == 2 ? 4e-05 : 4e-06);
    // A delay shorter than the aperture has no room for a reading in between, so it is simply
    // waited out. The longer ones go through the loop below, which watches for STOP.
    if (d < cur.aperture || (mode != 2 && !source)) {
        DelaySince(start, d);
    } else {
        // The message label is borrowed for a countdown only when the delay is at least one
        // second. Its text is kept here so that it can be put back.
        char saved[256] = "";
        bool labelSaved = false, restored = false;
        if (d >= 1.0 && MainPanel > 0 &&
            GetCtrlAttribute(MainPanel, MP_MSG, ATTR_LABEL_TEXT, saved) >= 0)
            labelSaved = true;
        const double deadline = Timer() + d;
        for (;;) {
            const double remaining = deadline - Timer();
            if (StopRequested || remaining <= 0) break;
            // Another reading is started only while it still fits: the aperture plus 0.02 s must
            // be left before the deadline.
            if (remaining > 0.02 + cur.aperture) {
                if (labelSaved) {
                    char text[320];
                    std::snprintf(text, sizeof text, "%s (задержка: %.1f с)", saved, remaining);
                    SetCtrlAttribute(MainPanel, MP_MSG, ATTR_LABEL_TEXT, text);
                }
                PumpEventsIfDue();
                // The reading keeps the meter's display live meanwhile.
                if (!(source && own)) {
                    // The value itself is dropped here, but PostProcessMeasValue still publishes
                    // it through UpdateMeasVars and starts a link repair if the link was lost.
                    double v = 0.0;
                    int32_t s = WorkerMeasureOnce(&v, nullptr);
                    PostProcessMeasValue(mode, s, &v);
                }
            } else if (remaining > 0.02) {
                if (labelSaved && !restored) {
                    SetCtrlAttribute(MainPanel, MP_MSG, ATTR_LABEL_TEXT, saved);
                    restored = true;
                }
                PumpEventsIfDue();
                Sleep(1);
            } else {
                // No events are pumped in the last 0.02 s, because a slow handler could carry the
                // wait past the deadline.
                Sleep(1);
            }
        }
        // Needed as well as the restore inside the loop: STOP can end the loop while the label
        // still shows the countdown.
        if (labelSaved) SetCtrlAttribute(MainPanel, MP_MSG, ATTR_LABEL_TEXT, saved);
    }
    return SetMeterStatus(Last());
}

// ---- measuring in the current mode ------------------------------------------------------

namespace {

// Further readings averaged with v; false after a failure.
bool AverageMore(uint32_t vi, double* v) {
    // The caller's reading counts as the first, so a count of 4 takes three more and divides by 4.
    // After a failure v still holds that first reading, because it is written only at the end.
    const int32_t count = Cur().averageCount;
    if (count <= 1) return true;
    double sum = *v;
    for (int n = 1; n < count; ++n) {
        double r = 0.0;
        if (SetMeterStatus(vq6483_measure(vi, &r, nullptr)) < 0) return false;
        sum += r;
    }
    *v = sum / count;
    return true;
}

// The time window: readings until it ends, the worst or mean of them.
void MeasureWindow(int32_t direction, double norm, double& v, const PlotTarget& plot) {
    MeasSettingsImage& m = Image();
    const uint32_t vi = MainHandle();
    const int32_t mode = CurMode();
    const bool source = ModeUsesCurrentSource(mode) != 0;
    // Cleared first, or a stop left over from an earlier plot would end this window after one
    // reading.
    PlotStopFlag = 0;
    // Starting values that the first ordinary reading replaces: anything above 0 raises the
    // maximum, anything below over-range lowers the minimum.
    MeasStat.max = 0.0;
    MeasStat.min = OverRangeValue;
    double sum = 0.0;
    int n = 0;
    if (plot.panel > 0) {
        grStartPlot(plot.panel, plot.graph);
        SetCtrlAttribute(plot.panel, plot.label, ATTR_LABEL_TEXT, "");
        DisplayPanel(plot.panel);
    }
    if (source && (MeterHasOwnSource() || (RBlock().r.sourceMode && !SourceFlag())))
        if (SetMeterStatus(vq6483_OnCurr(vi)) < 0) return;
    MeasStat.start = Timer();
    double end = MeasStat.start + m.timeWindow;
    // Only watched time counts toward the window.
    WatchedTime watch;
    watch.Read(MeasStat.start);
    bool first = true;
    for (;;) {
        if (mode == 2) {
            // On the worker: STOP is served while the reading lasts.
            if (CheckInterlockTrip() == 0 && SetMeterStatus(WorkerSingleReading(&v, nullptr)) < 0) return;
            // Catches an interlock that opened during the reading. If the voltage was marked on,
            // the check switches it off and records the interlock error, which
            // PostProcessMeasValue then finds in the meter status.
            CheckInterlockTrip();
        } else {
            const double t0 = Timer();
            if (SetMeterStatus(vq6483_measure_start(vi)) < 0) return;
            Sleep(2);
            int32_t pending = 1;
            for (;;) {
                if (SetMeterStatus(vq6483_measure_result(vi, &pending, &v, nullptr)) < 0) return;
                // Five seconds bound the whole reading, including one restarted below, since t0 is
                // not renewed. A result still pending at that point becomes MEAS_ERR_NOT_READY
                // after the loop.
                if (Timer() >= t0 + 5.0) break;
                if (pending > 0) {
                    Sleep(1);
                    continue;
                }
                // Read before the circuit settled: taken again once it has
                // (the reading is spent, the meter would answer none).
                if (first && source && direction <= 0 && SettleByResistance(v)) {
                    if (SetMeterStatus(vq6483_measure_start(vi)) < 0) return;
                    pending = 1;
                    continue;
                }
                break;
            }
            if (pending > 0 && SetMeterStatus(MEAS_ERR_NOT_READY) < 0) return;
        }
        // Time that was not watched moves the end back: if the watch reports 3 s during a 10 s
        // window, readings go on until 13 s after the start.
        end += watch.Read(Timer());
        PostProcessMeasValue(mode, Last(), &v);
        if (plot.panel > 0) PlotMeasValue(plot.panel, plot.graph, plot.label, m.timeWindow, v);
        if (first) MeasStat.last = v;
        first = false;
        if (v > MeasStat.max) MeasStat.max = v;
        if (v < MeasStat.min) MeasStat.min = v;
        // Readings from 9.9e10 up stay out of the mean but still count for the maximum and
        // minimum. If no reading is below that bound, n stays 0 and the mean becomes over-range.
        if (v < 9.9e10) {
            sum += v;
            ++n;
        }
        // A negative direction makes norm an upper limit and a positive one a lower limit; the
        // first reading beyond it settles the result. With direction -1 and norm 10, a reading of
        // 12 ends the window and is returned as the maximum.
        if ((direction < 0 && v > norm) || (direction > 0 && v < norm)) break;
        PumpEventsIfDue();
        if (StopRequested || PlotStopFlag.load() || (Timer() >= end && watch.Fresh(Timer()))) break;
    }
    if (plot.panel > 0) RefreshGraph(plot.panel, plot.graph);
    MeasStat.mean = n ? sum / n : OverRangeValue;
    v = direction < 0 ? MeasStat.max : direction == 0 ? MeasStat.mean : MeasStat.min;
}

// STOP took the voltage off during an insulation reading, which then says
// nothing of the insulation: unless the run stops, it is made again from the
// switch-on, and the protocol says so. Either way what the reading cut
// short ran into (the voltage the program itself took off) is no fault of
// the unit: a stopped run reads as stopped, never as an execution error.
struct OperatorOffWatch {
    // These are snapshots, so the watch must be created before the voltage is switched on. The
    // count moves forward with each ReadAgain, while the driver error stays as it was before the
    // first attempt and is put back each time.
    int32_t offs = HighVoltOperatorOffs.load();
    int32_t driverError = DriverErrorStatus.load();
    const char* driverCall = DriverErrorCall.load();
    // Whether to read again.
    bool ReadAgain() {
        if (HighVoltOperatorOffs.load() == offs) return false;
        offs = HighVoltOperatorOffs.load();
        // A lost link or a tripped interlock stays in force.
        if (Last() < 0 && !IsLinkLossStatus(Last())) SetMeterStatus(0);
        DriverErrorStatus = driverError;
        DriverErrorCall = driverCall;
        // Tested only after the error state was put back, because a stopped run must lose the
        // error too.
        if (StopRequested) return false;
        LogMsg(LOG_WARNING, "%s",
               "  Испытательное напряжение снято по команде СТОП; после продолжения оно подано вновь, "
               "измерение повторено.\n");
        return true;
    }
};

// Everything up to the common end of MeasureInCurrentMode.
void MeasureCurrentBody(int32_t direction, double norm, double& v, const PlotTarget& plot) {
    MeasSettingsImage& m = Image();
    const MeasModeSettings& cur = Cur();
    const uint32_t vi = MainHandle();
    const int32_t mode = CurMode();
    const bool source = ModeUsesCurrentSource(mode) != 0;
    if (mode == 2) {
        // With viaResistanceMode set, the test voltage is not switched on here, and the reading
        // goes through SourceOnAndWait and the code below.
        if (!m.blocks[MEAS_KIND_RIZ].riz.viaResistanceMode) {
            VoltSourceOn();
            // Returning here leaves v at the caller's starting value; MeasureInCurrentMode still
            // switches the voltage off afterwards.
            if (StopRequested) return;
            // CheckRepairLink answers 2 even after a successful repair, so no reading follows a
            // repair either. MeasureInCurrentMode then sees the repair state, returns 0 and makes
            // sure an error status is set.
            if (CheckRepairLink(Last()) != 0) {
                ProcessDrawEvents();
                v = 0.0;
                return;
            }
            WaitHighVoltSettle(cur.voltage);
        }
        // An automatic delay without a time window leaves the whole reading to MeasRIZ, and its
        // value is returned from here without a further PostProcessMeasValue.
        if (!m.timeWindowOn && cur.delay < 0) {
            SetMeterStatus(MeasRIZ(&v));
            return;
        }
    }
    if (SetMeterStatus(SourceOnAndWait()) < 0) return;
    // A range of 0 or less asks for autoranging, which is used only when the meter has no source
    // of its own.
    if (mode != 2 && cur.range <= 0 && !MeterHasOwnSource()) {
        do {
            if (SetMeterStatus(vq6483_measure_autorange(vi, 0, &v, nullptr)) < 0) return;
        } while (source && direction <= 0 && SettleByResistance(v));
        PostProcessMeasValue(mode, Last(), &v);
        // A time window goes on at the range the meter found.
        if (!m.timeWindowOn) return;
    }
    if (m.timeWindowOn) {
        MeasureWindow(direction, norm, v, plot);
        return;
    }
    if (mode == 2) {
        // On the worker, averaged there: STOP is served while it lasts.
        if (CheckInterlockTrip() == 0 && SetMeterStatus(WorkerMeasureOnce(&v, nullptr)) < 0) return;
        CheckInterlockTrip();
    } else {
        do {
            if (SetMeterStatus(vq6483_measure(vi, &v, nullptr)) < 0) return;
        } while (source && direction <= 0 && SettleByResistance(v));
        if (!AverageMore(vi, &v)) return;
    }
    PostProcessMeasValue(mode, Last(), &v);
}

}  // namespace

int32_t MeasureInCurrentMode(int32_t direction, double norm, double* value) {
    double v = 0.0;
    if (WithoutHardware || !d6483) {
        // Without hardware the reading leans to the side that meets the norm: small where norm is
        // an upper limit, large where it is a lower one.
        v = direction < 0 ? 1.3 : direction == 0 ? 0.0 : 9e9;
        if (value) *value = v;
        return 0;
    }
    // The starting value lies on the failing side of the norm, so a measurement that breaks off
    // early does not look like a pass.
    v = direction < 0 ? OverRangeValue : 0.0;
    MeasSettingsImage& m = Image();
    const int32_t mode = CurMode();
    PlotTarget plot;
    if (m.timeWindowOn) {
        plot.panel = GetPlotPanel();
        plot.graph = GRP_GRAPH;
        plot.label = GRP_VALUE;
        if (plot.panel <= 0) plot.panel = 0;
    }
    if (mode == 2) RizReachedVoltage = -1.0;
    OperatorOffWatch operatorOff;
    MeasureCurrentBody(direction, norm, v, plot);
    while (mode == 2 && operatorOff.ReadAgain()) {
        v = direction < 0 ? OverRangeValue : 0.0;
        MeasureCurrentBody(direction, norm, v, plot);
    }
    if (m.timeWindowOn && plot.panel > 0) RefreshGraph(plot.panel, plot.graph);
    if (mode == 2) {
        PumpEventsIfDue();
        // What the cable saw, asked before the switch-off: a reading taken
        // below the test voltage says nothing of the insulation at it.
        if (Last() >= 0 && std::atomic_ref<int32_t>(m.hvOn).load() && !m.blocks[MEAS_KIND_RIZ].riz.viaResistanceMode) {
            int32_t state = 0;
            double volts = 0.0, amps = 0.0;
            // On the worker: STOP is served while the query lasts.
            const int32_t offs = HighVoltOperatorOffs.load();
            const int32_t driverError = DriverErrorStatus.load();
            const char* driverCall = DriverErrorCall.load();
            const int32_t s = WorkerStateQuery(&state, &volts, &amps);
            if (HighVoltOperatorOffs.load() != offs) {
                // The query found the voltage STOP took off: no fault of the unit.
                if (s < 0 && !IsLinkLossStatus(s)) {
                    SetMeterStatus(0);
                    DriverErrorStatus = driverError;
                    DriverErrorCall = driverCall;
                }
            } else if (s >= 0) {
                RizReachedVoltage = volts;
            }
        }
        // Every path through the mode 2 measurement comes by here, including the early returns of
        // MeasureCurrentBody, so the switch-off must stay outside the conditions above.
        vq6483_OffU(MainHandle());
        AttentionHighVolt(0, 0);
        PumpEvents();
        // The repair comes after the switch-off, since it can wait on the operator's answer in a
        // message box.
        if (IsLinkLossStatus(Last())) CheckRepairLink(Last());
        if (RepairState() != 0) {
            v = 0.0;
            if (Last() >= 0) SetMeterStatus(MEAS_ERR_LINK_METER);
        }
    }
    if (MeasPlot) MeasPlot->panel = MeasPlot->graph = 0;
    // Without a window all the statistics take the final value. With one they keep what
    // MeasureWindow worked out.
    if (!m.timeWindowOn) SetAllStats(v);
    else if (plot.panel > 0) HidePanel(plot.panel);
    if (value) *value = v;
    return Last();
}

// ---- readings through the worker -------------------------------------------------------

namespace {

// Readings again while a low resistance settles, then the averaging.
int32_t WorkerReading(double& v, double& v2, bool average) {
    // The returned status is the shared meter status, not the local s, which only steers the
    // loops. The second value is averaged alongside the first.
    int32_t s = 0;
    do {
        s = WorkerMeasureOnce(&v, &v2);
    } while (s == 0 && SettleByResistance(v));
    const int32_t count = Cur().averageCount;
    if (average && s == 0 && count > 1) {
        double sum = v, sum2 = v2;
        for (int n = 1; n < count && s == 0; ++n) {
            double r = 0.0, r2 = 0.0;
            s = WorkerMeasureOnce(&r, &r2);
            sum += r;
            sum2 += r2;
        }
        v = sum / count;
        v2 = sum2 / count;
    }
    return Last();
}

}  // namespace

int32_t MeasureViaWorker(MeasModeIndex index, double* value, double* value2) {
    // Takes one reading, then further ones if a time window is set. The caller gets the latest
    // reading, while the mean over the first and the window's readings goes to MeasStat. Index 2
    // switches the test voltage on itself and starts over from there when the operator took it off
    // and the run goes on.
    if (!MainUnitRecord()) return MEAS_ERR_NO_UNIT;
    if (!d6483 || WithoutHardware) {
        if (value) *value = 0.0;
        if (value2) *value2 = 0.0;
        return 0;
    }
    MeasSettingsImage& m = Image();
    const MeasModeSettings& cur = Cur();
    MeasStat.min = OverRangeValue;
    MeasStat.max = -OverRangeValue;
    if (MeasPlot) {
        MeasPlot->count = 0;
        MeasPlot->start = -1.0;
    }
    if (value2) *value2 = 0.0;
    double v = 0.0, v2 = 0.0, sum = 0.0;
    int n = 0;
    const bool window = m.timeWindowOn && m.timeWindow > 0;
    auto follow = [&](double x) {
        if (x > MeasStat.max) MeasStat.max = x;
        if (x < MeasStat.min) MeasStat.min = x;
    };
    if (index == 2) {
        OperatorOffWatch operatorOff;
        do {
            v = v2 = sum = 0.0;
            n = 0;
            VoltSourceOn();
            MeasStat.start = 0;
            SetAllStats(0.0);
            if (Last() >= 0) {
                WaitHighVoltSettle(cur.voltage);
                if (cur.delay >= 0) {
                    const double t = Timer();
                    // The delay is waited in slices of at most kPumpWaitSlice, so STOP is noticed
                    // between them and not only at the end.
                    while (!StopRequested && Timer() - t < cur.delay)
                        PumpEventsWait(std::min(kPumpWaitSlice, cur.delay - (Timer() - t)));
                    int32_t s = WorkerMeasureOnce(&v, &v2);
                    if (s < 0) v = 0.0;
                    else PostProcessMeasValue(2, s, &v);
                } else {
                    SetMeterStatus(MeasRIZ(&v));
                }
                SetAllStats(v);
                n = 1;
                sum = v;
                if (Last() >= 0 && window) {
                    double start = Timer();
                    // Only watched time counts toward the window.
                    WatchedTime watch;
                    watch.Read(start);
                    for (;;) {
                        if (CheckInterlockTrip() != 0) {
                            if (value) *value = v;
                            return Last();
                        }
                        WorkerReading(v, v2, true);
                        // Moving the start forward by the time not watched extends the window and
                        // also keeps that time out of the length stored in MeasStat.start.
                        start += watch.Read(Timer());
                        CheckInterlockTrip();
                        if (Last() < 0) {
                            v = 0.0;
                            break;
                        }
                        PostProcessMeasValue(2, Last(), &v);
                        follow(v);
                        // An over-range reading adds the mean so far and so leaves the mean
                        // unchanged: a sum of 30 over 3 readings becomes 40 over 4. The first
                        // reading already set n to 1, so the division is never by zero.
                        sum += v == OverRangeValue ? sum / n : v;
                        ++n;
                        PumpEvents();
                        if (StopRequested || (Timer() >= start + m.timeWindow && watch.Fresh(Timer()))) break;
                    }
                    MeasStat.start = Timer() - start;
                }
            }
        } while (operatorOff.ReadAgain());
    } else {
        int32_t s = WorkerReading(v, v2, true);
        PostProcessMeasValue(index, s, &v);
        SetAllStats(v);
        n = 1;
        sum = v;
        if (Last() >= 0 && window) {
            const double start = Timer();
            for (;;) {
                // Inside this window each reading stands alone; averageCount applies only to the
                // first one above. The index 2 window averages each of its readings.
                WorkerReading(v, v2, false);
                if (Last() < 0) {
                    // A failure here yields over-range, while the index 2 branch yields 0.
                    v = OverRangeValue;
                    break;
                }
                PostProcessMeasValue(index, Last(), &v);
                follow(v);
                sum += v == OverRangeValue ? sum / n : v;
                ++n;
                PumpEvents();
                if (StopRequested || Timer() >= start + m.timeWindow) break;
            }
            MeasStat.start = Timer() - start;
        }
    }
    if (index == 2) {
        vq6483_OffU(MainHandle());
        AttentionHighVolt(0, 0);
        ProcessDrawEvents();
        if (Last() < 0) {
            v = 0.0;
            if (IsLinkLossStatus(Last())) CheckRepairLink(Last());
        }
    }
    // The same call takes the current source off. The flag is cleared with it, so
    // SettleByResistance no longer counts settling time for a source that is off.
    if (SourceFlag()) {
        vq6483_OffU(MainHandle());
        std::atomic_ref<int32_t>(m.currentSourceOn).store(0);
    }
    // n is 0 when the voltage did not come on; the mean then stays at the 0.0 set before the
    // attempt.
    if (n) MeasStat.mean = sum / n;
    if (value) *value = v;
    if (value2) *value2 = v2;
    return SetMeterStatus(Last());
}

int32_t MeasureAutorangeViaWorker(MeasModeIndex index, double* value, double* value2) {
    if (!MainUnitRecord()) return MEAS_ERR_NO_UNIT;
    // Index 2 has no autoranging here and takes the ordinary path, as does a run without hardware.
    if (index == 2 || WithoutHardware) return MeasureViaWorker(index, value, value2);
    double v = 0.0, v2 = 0.0;
    do {
        PostWorkerCommand(WORKER_AUTORANGE, &v, &v2);
    } while (SettleByResistance(v));
    PostProcessMeasValue(index, Last(), &v);
    SetAllStats(v);
    // SourceFlag is true only with d6483 present, so Image() can be used inside.
    if (SourceFlag()) {
        vq6483_OffU(MainHandle());
        std::atomic_ref<int32_t>(Image().currentSourceOn).store(0);
    }
    if (value) *value = v;
    if (value2) *value2 = v2;
    return Last();
}

// ---- post-processing ---------------------------------------------------------------------

void PostProcessMeasValue(MeasModeIndex index, int32_t status, double* value) {
    // The order matters: a lost link is handled first, then a failed status, and only a reading
    // with status exactly 0 is corrected. The variables are updated in every case, so after a
    // failure they follow whatever value is left.
    if (!value || !d6483) return;
    double v = *value;
    const MeasSettingsImage& m = Image();
    if (IsLinkLossStatus(Last())) CheckRepairLink(Last());
    // A reading that came back means the link is back; a reading replaced
    // after a loss is no reading: its error stays for the step to read.
    if (status == 0 && Last() >= 0 && RepairState() != 0 && RepairState() != 3)
        std::atomic_ref<int32_t>(d6483->meas.LinkRepairState).store(0);
    if (RepairState() != 0) {
        v = 0.0;
        if (Last() >= 0) SetMeterStatus(status < 0 ? status : MEAS_ERR_LINK_METER);
    } else if (status < 0) {
        if (Last() >= 0) SetMeterStatus(status);
    } else if (status == 0) {
        const MeasModeSettings& r = m.blocks[MEAS_KIND_R];
        switch (index) {
        case 1: case 11: case 12: case 15: case 16:
            // A baseValue of -1 means no background was found, and the test for > 0 skips the
            // correction. Readings outside 1000 to 1.1e10 are left uncorrected too.
            if (index == 1 && v > 1000 && v < 1.1e10 && m.baseOnR && m.baseValue > 0 && 1 / m.baseValue > 1e-18)
                v = RemoveBackground(v, 1 / m.baseValue);
            // An over-range value must not be shifted, because callers recognise it by comparing
            // with OverRangeValue exactly.
            if (v < OverRangeValue) v -= MeasCorr.fixtureR;
            if (v >= 0) {
                // The limit from the settings goes first. If it does not apply and sourceMode is
                // 0, the bound is 20 % above full scale: with a full scale of 1000, a reading of
                // 1300 becomes over-range.
                if (m.rizLimitFromSetting && v > m.rizLimitMOhm * 1e6) v = OverRangeValue;
                else if (r.r.sourceMode == 0 && v > 1.2 * r.fullScale) v = OverRangeValue;
            } else {
                v = 0.0;
            }
            if (v > OhmsOverBound) v = OverRangeValue;
            // With bit 2 of sourceMode set the result is a voltage: a current of 0.1 through 50
            // ohms gives 5. More than 0.5 % above the set voltage counts as over-range.
            if (v < 9e12 && (index == 1 || index == 11) && (r.r.sourceMode & 2)) {
                v = r.current * v;
                if (v > 1.005 * r.voltage) v = OverRangeValue;
            }
            break;
        case 2:
            if (v < 0) {
                v = 0.0;
            } else {
                if (m.baseOnRIZ && m.baseValue > 0 && 1 / m.baseValue > 1e-18) v = RemoveBackground(v, 1 / m.baseValue);
                // A full scale of 1000 becomes 1e9, while one of 1e9 is used as it is.
                double fs = m.blocks[MEAS_KIND_RIZ].fullScale;
                if (fs < 1e5) fs *= 1e6;  // a limit given in megohms
                if (v > fs) v = OverRangeValue;
            }
            break;
        case 8:
            // Parallel capacitances add directly, so the background is simply subtracted, unlike
            // the conductances of the resistance modes. Corrections larger than the reading end at
            // 0.
            if (m.baseOnC && m.baseValue > 0) v -= m.baseValue;
            v -= d6483->ParasiticCap;
            v -= MeasCorr.fixtureC;
            if (v < 0) v = 0.0;
            break;
        case 13: case 14:
            v = std::fabs(v) - MeasCorr.fixtureL;
            if (v < 0) v = 0.0;
            break;
        case 17: case 18:
            v = std::fabs(v);
            if (m.baseOnC && m.baseValue > 0) v -= m.baseValue;
            v -= MeterHasOwnSource() ? d6483->ParasiticCap : d6483->parasiticCap2;
            v -= MeasCorr.fixtureC;
            if (v < 0) v = 0.0;
            break;
        default:
            break;
        }
    }
    *value = v;
    UpdateMeasVars(index, v);
}

void UpdateMeasVars(MeasModeIndex index, double v) {
    if (!d6483) return;
    const double U = Cur().voltage, I = Cur().current;
    if (index == 2) {
        // At 1000 V a reading of 1e9 ohms gives a current of 1e-6.
        MeasureHooks.setNumVarValue("$$UMeas", U);
        // A reading of 0 leaves no current to compute: over-range.
        MeasureHooks.setNumVarValue("$$IMeas", v != 0.0 ? U / v : OverRangeValue);
    } else if (index == 3) {
        MeasureHooks.setNumVarValue("$$UMeas", U);
        MeasureHooks.setNumVarValue("$$IMeas", v);
    } else if ((index == 1 || index == 10) && RBlock().r.sourceMode) {
        // The source is limited in both current and voltage, so both results are capped. With I =
        // 0.1 and U = 10, a reading of 50 gives 5 V and 0.1 A (0.2 capped), while 200 gives 10 V
        // (20 capped) and 0.05 A.
        double u = I * v;
        MeasureHooks.setNumVarValue("$$UMeas", u > U ? U : u);
        double i = v != 0.0 ? U / v : I;  // no resistance: the source runs at its current
        MeasureHooks.setNumVarValue("$$IMeas", i > I ? I : i);
    }
}

// ---- background level ----------------------------------------------------------------------

int32_t MeasureBaseLevel() {
    if (!d6483 || !MainUnitRecord()) return 0;
    MeasSettingsImage& m = Image();
    const uint32_t vi = MainHandle();
    // Dropped before measuring, or PostProcessMeasValue would take the old background out of the
    // new one. It also stays at -1 on every path that finds no usable level.
    m.baseValue = -1.0;
    if (WithoutHardware) return 0;
    const int32_t mode = CurMode();
    double limit = 0.0;
    if (mode == 1 && m.baseOnR) {
        const MeasModeSettings& r = RBlock();
        if (r.r.sourceMode) {
            if (!MeterHasOwnSource()) return 0;
            if (!SourceFlag()) {
                const int32_t s = SetMeterStatus(vq6483_OnCurr(vi));
                if (s < 0) return s;
            }
        } else if (Cur().range > 0 && Cur().range < 99000) {
            return 0;
        }
        limit = 1e9;
    } else if (mode == 2 && m.baseOnRIZ) {
        limit = 5e10;
    } else if ((mode == 8 || mode == 17 || mode == 18) && m.baseOnC) {
        limit = 0.01;
    } else {
        return 0;
    }
    // A unit without the background attribute reads none; any other failure is one.
    if (const int32_t a = vq6483_attr32(vi, 0, 82, 1); a < 0) return UnitLacksAttribute(a) ? 0 : SetMeterStatus(a);
    int32_t s = SetMeterStatus(vq6483_do_connect(vi));
    if (s < 0) return s;
    SettleAfterConnect();
    const bool hv = mode == 2 && !m.blocks[MEAS_KIND_RIZ].riz.viaResistanceMode;
    if (hv) {
        s = VoltSourceOn();
        if (s < 0 || StopRequested) return s;
    }
    const int32_t window = m.timeWindowOn;
    // The background is a single reading, so the time window is suspended. It is put back before
    // the status is checked, which keeps the operator's setting after a failure too.
    m.timeWindowOn = 0;
    double v = 0.0;
    s = MeasureInCurrentMode(0, 0.0, &v);
    m.timeWindowOn = window;
    if (s < 0) return s;
    if (hv) {
        s = SetMeterStatus(vq6483_OffU(vi));
        Delay(0.01);
        if (s < 0) return s;
    }
    if ((mode == 8 || mode == 17 || mode == 18) && !(v > 0)) return s;
    // Only a level below the limit is worth correcting for: in mode 1 a reading of 2e9 is not
    // below 1e9, so baseValue stays -1 and later readings are not corrected.
    if (v < limit) m.baseValue = v;
    return s;
}

int32_t RequireMainSession() {
    // Returns 0 when measuring can go on. Otherwise it returns -1 and leaves both a status and a
    // text naming the unit, if there is one.
    if (WithoutHardware || MainHandle()) return 0;
    char text[EXEC_ERROR_TEXT_SIZE];
    InstrRecord* unit = MainUnitRecord();
    std::snprintf(text, sizeof text, "Нет сеанса связи с коммутатором%s%s: измерение невозможно!", unit ? " " : "",
                  unit ? unit->name : "");
    // VI_ERROR_INV_OBJECT: what a call on the missing session would answer.
    LastMeterStatus = static_cast<int32_t>(0xBFFF000E);
    ExecErrorText.Set(text);
    return -1;
}

int32_t StageAllRelaysOff(uint32_t vi) {
    if (WithoutHardware || !vi) return 0;
    const int32_t s = vq6483_conn_off_all(vi);
    // An error already recorded is kept, since it came first; the failure of this call is still
    // returned.
    if (s < 0 && LastMeterStatus.load() >= 0) SetMeterStatus(s);
    return s;
}

// ---- abort ---------------------------------------------------------------------------

int32_t AbortMeasurement() {
    // The status and the error text are saved before the switch-off commands, which can replace
    // both, and are put back afterwards so that the cause of the abort survives.
    char pending[EXEC_ERROR_TEXT_SIZE] = "";
    ExecErrorText.Get(pending, sizeof pending);
    const int32_t status = Last();
    // A vi of 0 skips the calls to the unit; the rest of the clean-up still runs without hardware.
    const uint32_t vi = WithoutHardware ? 0 : MainHandle();
    // A reading still running on the worker is cut short first, so that
    // the switch-off below need not wait for it.
    if (vi && !IsMeasWorkerIdle()) vq6483_stop(vi);
    if (vi) VoltSourceOff();
    AttentionHighVolt(0, 0);
    ProcessDrawEvents();
    if (vi) {
        vq6483_stop(vi);
        vq6483_conn_off_all(vi);
        vq6483_do_connect(vi);
    }
    SetSleepPolicy(2);
    Delay(0.02);
    LastMeterStatus = status;
    ExecErrorText.Set(pending);
    // Logged once and then cleared, so the same text is not found again by a later look at
    // ExecErrorText.
    if (pending[0]) {
        LogMsg(2, "%s\n", pending);
        ExecErrorText.Clear();
    }
    StopRequested = 1;
    SetWaitCursor(0);
    return Last();
}
