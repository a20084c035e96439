// What the configured meter can judge of a norm: the top of the insulation
// readings in the settings in force, the resolution of the lowest
// resistance range and the span of the capacitance ranges. A norm beyond
// them would pass on readings that cannot tell.
#include <cmath>
#include <cstdio>
#include <string>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"

double InsulationTopFor(const MeasModeSettings& riz) {
    if (!d6483) return 0.0;
    const MeasSettingsImage& m = d6483->meas;
    if (m.rizLimitFromSetting) return m.rizLimitMOhm * 1e6;
    // A gigaohm for every 25 V (100 V without the meter's own source), one
    // more, at most 20 (5).
    const bool own = MeterHasOwnSource();
    int n = static_cast<int>(std::trunc(riz.voltage / (own ? 25 : 100) + 0.5)) + 1;
    if (n > (own ? 20 : 5)) n = own ? 20 : 5;
    return n * 1e9;
}

double InsulationRangeTop() {
    if (!d6483) return 0.0;
    const MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
    double top = InsulationTopFor(riz);
    // Measured in the ohmmeter mode the readings end at its range too.
    if (riz.riz.viaResistanceMode) {
        const double limit = MaxRRange > 1e8 ? MaxRRange : 1e8;
        if (limit < top) top = limit;
    }
    return top;
}

std::string NormBeyondMeter(NormScope scope, double least, double greatest, const char* what) {
    if (!d6483) return std::string();
    const MeasSettingsImage& m = d6483->meas;
    char text[EXEC_ERROR_TEXT_SIZE] = "";
    switch (scope) {
    case SCOPE_INSULATION: {
        const double top = InsulationRangeTop();
        if (top > 0.0 && least > top) {
            char limit[64];
            std::snprintf(limit, sizeof limit, "%s", FormatOhmsValue(top));
            std::snprintf(text, sizeof text, "%s вне диапазона измерителя: при напряжении %s он измеряет до %s", what,
                          FormatVolts(m.blocks[MEAS_KIND_RIZ].voltage), limit);
        }
        break;
    }
    case SCOPE_INSULATION_ANY: {
        MeasModeSettings highest = m.blocks[MEAS_KIND_RIZ];
        if (highest.riz.maxU > 0.0) highest.voltage = highest.riz.maxU;
        highest.riz.viaResistanceMode = 0;
        const double top = m.rizLimitFromSetting ? 0.0 : InsulationTopFor(highest);
        if (top > 0.0 && least > top) {
            char limit[64];
            std::snprintf(limit, sizeof limit, "%s", FormatOhmsValue(top));
            std::snprintf(text, sizeof text, "%s вне диапазона измерителя: даже при напряжении %s он измеряет до %s",
                          what, FormatVolts(highest.voltage), limit);
        }
        break;
    }
    case SCOPE_CONTINUITY: {
        const double resolution = m.blocks[MEAS_KIND_R].resolution;
        if (resolution > 0.0 && greatest < resolution)
            std::snprintf(text, sizeof text, "%s вне диапазона измерителя: разрешение нижнего диапазона %s", what,
                          FormatOhmsValue(resolution));
        break;
    }
    case SCOPE_CAPACITANCE: {
        const MeasModeSettings& c = m.blocks[MEAS_KIND_C];
        // No bound on a side (infinite) asks nothing of the meter there.
        const bool low = c.resolution > 0.0 && ((least > 0.0 && least < c.resolution) || greatest < c.resolution);
        const bool high = c.fullScale > 0.0 && ((std::isfinite(greatest) && greatest > c.fullScale) || least > c.fullScale);
        if (low || high) {
            char from[64];
            std::snprintf(from, sizeof from, "%s", FormatNormValue(c.resolution, NORM_FARADS));
            std::snprintf(text, sizeof text, "%s вне диапазонов измерителя: он измеряет от %s до %s", what, from,
                          FormatNormValue(c.fullScale, NORM_FARADS));
        }
        break;
    }
    }
    return text;
}

int32_t RefuseNormBeyondMeter(NormScope scope, double least, double greatest, const char* what) {
    const std::string why = NormBeyondMeter(scope, least, greatest, what);
    if (why.empty()) return 0;
    ExecErrorText.Set(why.c_str());
    return -1;
}
