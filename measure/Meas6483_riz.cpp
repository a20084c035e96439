// The insulation reading that settles while the cable charges: readings
// until they settle, leave the meaningful range or keep oscillating, then a
// settling curve fitted to them.
#include <cmath>

#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/fit/lmcurve.h"
#include "platform/sys/systime.h"

double RizSampleTimes[RIZ_SAMPLE_MAX];
double RizSampleValues[RIZ_SAMPLE_MAX];
int32_t RizSampleCount = 0;
double RizFitParams[3];
int32_t RizUnsettled = 0;

double RizSettleModel(double t, const double* p) { return p[0] - p[1] / (t + p[2]); }

namespace {

// Two fits agree, and a value lies near a fit's end, within this share.
constexpr double kFitAgree = 0.02;
// The top share of the range, where a reading still rising is read as above it.
constexpr double kRangeTop = 0.8;

// The settling model fitted to the samples from time `from` on (all of them
// when fewer than five lie there); whether it converged to a leakage.
bool FitFrom(double from, double* p) {
    int first = 0;
    while (first < RizSampleCount && RizSampleTimes[first] < from) ++first;
    if (RizSampleCount - first < 5) first = 0;
    const int n = RizSampleCount - first;
    if (n < 3) return false;
    lm_control_struct control = {1e-14, 1e-14, 1e-14, 1e-14, 100.0, 128, 0, 0};
    lm_status_struct status{};
    lmcurve(3, p, n, RizSampleTimes + first, RizSampleValues + first, RizSettleModel, &control, &status);
    return status.outcome >= 1 && status.outcome <= 3 && std::isfinite(p[0]) && p[0] > 0.0;
}

}  // namespace

int32_t RizMinSamples(double R) {
    if (!d6483) return 3;
    const MeasModeSettings& cur = d6483->meas.current;
    const double U = cur.voltage;
    // Without a test voltage the quotient is over-range: the most samples.
    const double q = U > 0 ? R * 1e-6 / (3 * U) : OverRangeValue;
    const double x = 6 * std::sqrt(q > 0 ? q : 0.0) + 3.5;
    int n = x >= 20 ? 20 : static_cast<int>(std::trunc(x));
    if (cur.aperture <= 0.05 && cur.aperture < 0.01) n *= 3;
    if (cur.aperture > 0.05 && n < 3) n = 3;
    return n;
}

int32_t MeasRIZ(double* value) {
    MEAS_TRACE("MeasRIZ\n");
    double v = 0.0;
    if (!d6483) {
        if (value) *value = v;
        return 0;
    }
    const MeasModeSettings& cur = d6483->meas.current;
    const double U = cur.voltage;
    const bool own = MeterHasOwnSource();
    double rmax = 0.0;
    if (!d6483->meas.blocks[MEAS_KIND_RIZ].riz.viaResistanceMode) {
        rmax = own ? std::fmin(U * 1e8, 2e10) : std::fmin(U * 5e7, 5e9);
    } else {
        rmax = own ? std::fmin(U * 1e8, 2e9) : std::fmin(U * 5e7, 1e9);
    }
    RizSampleCount = 0;
    RizUnsettled = 0;
    double r = 0.0, prev = 0.0;
    bool fit = false, settled = false;
    // After a gap no one watched, the readings go on at their interval for
    // as many as a series needs before they may end the voltage's period.
    // The readings follow each other at their aperture.
    WatchedTime watch(cur.aperture > 0.0 ? cur.aperture : 0.02);
    int afterGap = -1;
    do {
        if (WorkerMeasureOnce(&r, nullptr) < 0) break;
        // Each sample is timed when the worker had its reading, not when
        // this thread got round to it: a loaded host wakes it late, and a
        // sample stamped late bends the fitted curve.
        double takenAt = WorkerDoneAt();
        watch.Read(takenAt);
        PostProcessMeasValue(cur.mode, LastMeterStatus.load(), &r);
        const double t0 = takenAt - 0.25;
        RizSampleTimes[0] = 0.25;
        RizSampleValues[0] = r;
        RizSampleCount = 1;
        bool rising = false;
        int changes = 0;
        bool failed = false, oscillating = false;
        settled = false;
        for (;;) {
            prev = r;
            v = prev;
            if (WorkerMeasureOnce(&r, nullptr) < 0) {
                failed = true;
                break;
            }
            PostProcessMeasValue(cur.mode, LastMeterStatus.load(), &r);
            takenAt = WorkerDoneAt();
            if (watch.Read(takenAt) > 0.0) afterGap = 0;
            else if (afterGap >= 0) ++afterGap;
            const bool watched = afterGap < 0 || afterGap >= RizMinSamples(r);
            RizSampleTimes[RizSampleCount] = takenAt - t0;
            RizSampleValues[RizSampleCount] = r;
            ++RizSampleCount;
            MEAS_TRACE("  prevR=%.4e, R=%.4e\n", prev, r);
            if (RizSampleCount == RIZ_SAMPLE_MAX) break;
            const bool nowRising = r > prev;
            if (nowRising != rising) {
                rising = nowRising;
                if (++changes > 20) {
                    v = (r + prev) / 2;
                    oscillating = true;
                    break;
                }
            }
            if (RizSampleCount < RizMinSamples(r)) {
                const int n = RizSampleCount;
                if (watched && n >= 3 && RizSampleValues[n - 1] > rmax && RizSampleValues[n - 2] > rmax &&
                    RizSampleValues[n - 3] > rmax)
                    break;
                continue;
            }
            if (!watched) {
                if (StopRequested) break;
                continue;
            }
            if (r > rmax) break;
            if (std::fabs(r - prev) / r < 0.003) {
                settled = true;
                break;
            }
            if (StopRequested) break;
        }
        // Readings that swing up and down never settled on a value.
        if (oscillating) RizUnsettled = 1;
        if (failed || oscillating) break;
        if (r > prev) v = (r + prev) / 2;
        fit = true;
    } while (false);
    if (fit) {
        if (v <= rmax) {
            // The model holds once the cable has charged: it is fitted to the
            // later half of the readings and to their last third, and its end
            // value is the leakage only where both fits agree. The model at
            // the last sample would read low while a large capacitance still
            // charges.
            double pa[3] = {v, v / 2, 1.0}, pb[3] = {v, v / 2, 1.0};
            const bool a = FitFrom(RizSampleTimes[RizSampleCount - 1] / 2, pa);
            const bool b = FitFrom(RizSampleTimes[RizSampleCount - 1] * 2 / 3, pb);
            RizFitParams[0] = pa[0];
            RizFitParams[1] = pa[1];
            RizFitParams[2] = pa[2];
            // Where they disagree the readings still drift (absorption): no
            // leakage value can be given for them.
            if (a && b && std::fabs(pa[0] - pb[0]) <= kFitAgree * pa[0]) {
                v = pa[0];
            } else {
                // No leakage value from the fits: the readings stand, unless
                // they never settled while no fit converged, or a fit that
                // converged ends far from them (the cable still charges).
                const double end = a ? pa[0] : pb[0];
                const bool far = (a || b) && std::fabs(v - end) > kFitAgree * end;
                // Readings that each change little but still rise over their
                // later half (absorption) are no settled value either, unless
                // they are rising into the top of the range: above what can
                // be measured.
                const double mid = RizSampleCount > 1 ? RizSampleValues[RizSampleCount / 2] : v;
                const double last = RizSampleCount > 0 ? RizSampleValues[RizSampleCount - 1] : v;
                const bool drifting =
                    std::fabs(last - mid) > kFitAgree * std::fabs(last) && last < kRangeTop * rmax;
                RizUnsettled = far || (!a && !b && (!settled || drifting)) ? 1 : 0;
            }
        }
        if (v > rmax) v = OverRangeValue;
    }
    const int32_t last = LastMeterStatus.load();
    if (last < 0) {
        v = 0.0;
        if (IsLinkLossStatus(last)) CheckRepairLink(last);
    }
    MeasStat.last = v;
    if (value) *value = v;
    return LastMeterStatus.load();
}
