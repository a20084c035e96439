// PROVISIONAL: the chain-list translation a measuring step asks for, until
// the UUT description steps are built: the chain model is taken as it
// stands (its chain count, 1 when it has none); never a translation.
#include "hardware/common.h"
#include "steps_uut/UutRecords.h"

int32_t EnsureChainsTranslated() {
    if (!d6483 || d6483->chainCount <= 0) return 1;
    return d6483->chainCount;
}
