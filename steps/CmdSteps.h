// What the command-line steps (the lines' control and the timing diagrams)
// share: the channel list of their instruments and the step's delay after a
// start. Private to those types.
#pragma once
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"
#include "steps/StepSkeleton.h"

// The GURON24 unit's model name list (NULL-terminated), the instrument of
// both GURON24 steps.
const char* const* GuronModelNames();

namespace cmdstep {

// The channel list of the models a type names, opened by its help button.
template <const char* const* (*Models)()>
int ChanHelpCallback(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) StepsHooks.showChannelList(Models());
    return 0;
}

// The step's delay after its start: events served until end or a stop.
inline void WaitUntil(double end) {
    while (Timer() < end && !StopRequested) {
        PumpEvents();
        Delay(0.002);
    }
}

}  // namespace cmdstep
