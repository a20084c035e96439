// The insulation reading that settles while the cable charges: readings
// until they settle, leave the meaningful range or keep oscillating, then a
// settling curve fitted to them.
#include <cmath>

#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/fit/lmcurve.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"

double RizSampleTimes[RIZ_SAMPLE_MAX];
double RizSampleValues[RIZ_SAMPLE_MAX];
int32_t RizSampleCount = 0;
double RizFitParams[3];
int32_t RizUnsettled = 0;

double RizSettleModel(double t, const double* p) { return p[0] - p[1] / (t + p[2]); }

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
    bool fit = false;
    do {
        if (WorkerMeasureOnce(&r, nullptr) < 0) break;
        PostProcessMeasValue(cur.mode, LastMeterStatus.load(), &r);
        const double t0 = Timer() - 0.25;
        RizSampleTimes[0] = 0.25;
        RizSampleValues[0] = r;
        RizSampleCount = 1;
        bool rising = false;
        int changes = 0;
        bool failed = false, oscillating = false;
        for (;;) {
            prev = r;
            v = prev;
            if (WorkerMeasureOnce(&r, nullptr) < 0) {
                failed = true;
                break;
            }
            PostProcessMeasValue(cur.mode, LastMeterStatus.load(), &r);
            RizSampleTimes[RizSampleCount] = Timer() - t0;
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
                if (n >= 3 && RizSampleValues[n - 1] > rmax && RizSampleValues[n - 2] > rmax &&
                    RizSampleValues[n - 3] > rmax)
                    break;
                continue;
            }
            if (r > rmax || std::fabs(r - prev) / r < 0.003) break;
            if (StopRequested) break;
        }
        if (failed || oscillating) break;
        if (r > prev) v = (r + prev) / 2;
        fit = true;
    } while (false);
    if (fit) {
        if (v <= rmax) {
            double p[3] = {v, v / 2, 1.0};
            lm_control_struct control = {1e-14, 1e-14, 1e-14, 1e-14, 100.0, 128, 0, 0};
            lm_status_struct status{};
            lmcurve(3, p, RizSampleCount, RizSampleTimes, RizSampleValues, RizSettleModel, &control, &status);
            RizFitParams[0] = p[0];
            RizFitParams[1] = p[1];
            RizFitParams[2] = p[2];
            // Converged, the fit's end value is the leakage: the model at the
            // last sample reads low while a large capacitance still charges.
            const bool converged = status.outcome >= 1 && status.outcome <= 3 && std::isfinite(p[0]) && p[0] > 0.0;
            if (converged) v = p[0];
            else RizUnsettled = 1;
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
