/*
 * Overwrites each MeasDefaults entry in place with a freshly built MeasModeSettings.
 */
#include "shell_test_util.h"

#include "hardware/common.h"

void ResetMeasurementDefaults() {
    for (MeasModeSettings& m : MeasDefaults) m = MeasModeSettings{};
}
