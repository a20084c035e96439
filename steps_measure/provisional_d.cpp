// PROVISIONAL: the relay self-test scope and entry, until the self-test
// configuration step is built. No step configures a self-test yet, so the
// scope stays -1; asking for a test then is refused, never passed.
#include "core/common.h"
#include "steps_measure/StepsMeasure.h"

int32_t RelaySelfTestScope = -1;

int32_t RunRelaySelfTest(int32_t) {
    if (RelaySelfTestScope < 0) return 0;  // nothing configured: nothing to test
    ShowStatusError("%s", "Самоконтроль реле недоступен");
    return -1;
}
