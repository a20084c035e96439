// UUT description: the records the measurement engine reads.
#pragma once
#include <cstdint>

// The fixture capacitance between two switch channels: FixtureCapEntry.
#include "measure/Measure.h"

// Makes sure the chain model belongs to a translated chain list before a
// measuring step uses it: 0 when the caller must not go on, 1 when there
// was nothing to translate, else the number of chains in the chain table.
int32_t EnsureChainsTranslated();
