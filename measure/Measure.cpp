// The engine's hooks into the subsystems above it with their defaults, the
// calls that keep their names while their work lies above, and the state
// the engine reads that the shell sets.
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

const char* ProgramTitle = ProductTitle;
// The last progress asked for: the searches count on from it.
double StepProgress = 0.0;
int32_t TestReadyPictVisible = 0;

namespace {

void KeepStepProgress(double percent) { StepProgress = percent > 100.0 ? 100.0 : percent; }
void KeepTestReadyPict(int visible) { TestReadyPictVisible = visible ? 1 : 0; }
void WaitUntilWoken(double seconds) {
    const double until = Timer() + seconds;
    CoreHooks.pumpEvents();
    for (double left = until - Timer(); left > 0.0002; left = until - Timer())
        if (ProcessSystemEventsWait(left) == 1) return;
}
int NoNumVar(const char*, double) { return -1; }
int NothingToTranslate() { return 1; }
int32_t NoReading(double, double*) { return -1; }

}  // namespace

constinit MeasureHookTable MeasureHooks = {
    .setStepProgress = KeepStepProgress,
    .setTestReadyPictVisible = KeepTestReadyPict,
    .pumpEventsUntilWoken = WaitUntilWoken,
    .setNumVarValue = NoNumVar,
    .ensureInstrConnTranslated = NothingToTranslate,
    .measRizAgainstNorm = NoReading,
    .rizMeasureCallback = NoReading,
    .rampHoldHighVolt = NoReading,
};

void SetStepProgress(double percent) { MeasureHooks.setStepProgress(percent); }
void SetTestReadyPictVisible(int visible) { MeasureHooks.setTestReadyPictVisible(visible); }
void PumpEvents() { CoreHooks.pumpEvents(); }
void PumpEventsIfDue() { CoreHooks.pumpEventsIfDue(); }
void PumpEventsWait(double seconds) { CoreHooks.pumpEventsWait(seconds); }
void PumpEventsUntilWoken(double seconds) { MeasureHooks.pumpEventsUntilWoken(seconds); }
void AttentionHighVolt(int on, int applied) { HardwareHooks.attentionHighVolt(on, applied); }
