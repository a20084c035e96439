// The time-reset step: the run's time zero is now.
#include <cstdio>

#include "platform/sys/systime.h"
#include "stepResetTime.h"
#include "steps/StepSkeleton.h"

namespace {

struct ResetTime {
    struct Record {
        StepRecord head;
    };
    static constexpr const char* kTitle = "Сброс времени";
    static constexpr const char* kKey = "resettime";
    static constexpr const char* kPanelFile = "stepResetTime.uir";
    static constexpr int kPanel = RESETTIMEP;

    static char* Describe(Record* r, char* out) {
        out = DescribeComment(&r->head, out);
        return out + std::sprintf(out, "    (%s)\n", "Сброс времени");
    }
    static int Run(Record*) {
        RunTimeOrigin = Timer();
        return 0;
    }
};

}  // namespace

intptr_t resettime_Query(int index) { return StepType<ResetTime>::Query(index); }
