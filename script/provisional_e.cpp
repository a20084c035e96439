// PROVISIONAL: the bound checks of a norm criterion, until the script
// interpreter's criteria are built.
#include <cmath>
#include <initializer_list>

#include "script/translate.h"

namespace {

// The lower and upper bound one code of the pair gives (NAN when none).
void Bounds(int32_t code, double v, double nominal, double& low, double& high) {
    // Taken from the magnitude of the nominal: nominal -20 with 5 percent gives 1.
    const double pct = std::fabs(nominal) * v / 100.0;
    switch (code) {
        // A code writes only the side it defines, so two codes together can build a range.
        // ParseCriterion stores just 1 and 2.
        case 1: low = v; break;
        case 2: high = v; break;
        case 17: low = nominal - std::fabs(v); break;
        case 18: high = nominal + std::fabs(v); break;
        case 19: low = nominal - std::fabs(v); high = nominal + std::fabs(v); break;
        case 49: low = nominal - std::fabs(pct); break;
        case 50: high = nominal + std::fabs(pct); break;
        // With nominal 200 and v 5 the range is 190 to 210.
        case 51: low = nominal - std::fabs(pct); high = nominal + std::fabs(pct); break;
        default: break;
    }
}

void PairBounds(const int32_t* codes, const double* values, double nominal, double& low, double& high) {
    // NAN marks a side without a bound, and null arrays leave both sides open.
    low = NAN;
    high = NAN;
    if (!codes || !values) return;
    for (int k = 0; k < 2; ++k) Bounds(codes[k], values[k], nominal, low, high);
}

}  // namespace

// Returns -1 below the lower bound, 1 above the upper one and 0 otherwise; the bounds themselves
// pass.
int CheckCriterion(const int32_t* codes, const double* values, double nominal, double value) {
    double low, high;
    PairBounds(codes, values, nominal, low, high);
    if (!std::isnan(low) && value < low) return -1;
    if (!std::isnan(high) && value > high) return 1;
    return 0;
}

// Raises maximum and never lowers it, so the caller must initialise it and can carry it across
// several criteria. Bounds -12 and 5 turn 10 into 12 and return 1.
int CriterionMaxMagnitude(const int32_t* codes, const double* values, double nominal, double* maximum) {
    if (!maximum) return 0;
    double low, high;
    PairBounds(codes, values, nominal, low, high);
    int raised = 0;
    for (double b : {low, high})
        if (!std::isnan(b) && std::fabs(b) > *maximum) {
            *maximum = std::fabs(b);
            raised = 1;
        }
    return raised;
}
