// The time-reset step: the run's time zero is now.
#include <cstdio>

#include "platform/sys/systime.h"
#include "stepResetTime.h"
#include "steps/StepSkeleton.h"

namespace {

// Sets the global RunTimeOrigin to the current Timer() reading when the step runs, so code that
// measures from that origin counts from this moment; Run ignores its record and returns 0.
struct ResetTime : HeadOnlyStep {
    static constexpr const char* kTitle = "Сброс времени";
    static constexpr const char* kKey = "resettime";
    static constexpr const char* kPanelFile = "stepResetTime.uir";
    static constexpr int kPanel = RESETTIMEP;

    static void Describe(Record* r, DescribeOut& out) { DescribeHead(&r->head, kTitle, out); }
    static int Run(Record*) {
        RunTimeOrigin = Timer();
        return 0;
    }
};

}  // namespace

static intptr_t resettime_Query(int index) { return StepType<ResetTime>::Query(index); }
// Built during static initialisation, so the step type registers itself without an explicit call.
static const StepTypeRegistrar registered({.query = resettime_Query, .menuGroup = STEP_MENU_TIME, .menuPlace = 10});
