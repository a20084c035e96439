// UUT description: the records the measurement engine reads.
// PROVISIONAL: only the fixture capacitance entry, until the UUT
// description steps are built.
#pragma once
#include <cstdint>

// The fixture capacitance between two switch channels.
struct FixtureCapEntry {
    int32_t channel1;
    int32_t channel2;
    double capacitance;  // farads
};
