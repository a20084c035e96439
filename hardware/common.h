// Hardware configuration: what the lower subsystems may call or read.
// PROVISIONAL: only the records and fields the core services use, until the
// hardware configuration is built; hardware/provisional.cpp defines d6483.
#pragma once
#include <cstdint>

// The whole measurement state inside the ConfigBlock (only the fields read
// by the value texts).
struct MeasSettingsImage {
    int32_t rizLimitFromSetting;  // not 0: the resistance range limit is on
    int32_t rizLimitMOhm;         // the limit in whole megohms
};

// The configuration block of the main switching system (fields used here).
struct ConfigBlock {
    MeasSettingsImage meas;
};

// The configuration block, NULL until the configuration is loaded.
extern ConfigBlock* d6483;

// One described chain of the UUT (72 bytes).
struct ChainRecord {
    int32_t number;
    int32_t index;
    uint32_t optionMask;
    char name[32];
    uint32_t checkStatus;
    int32_t contactCount;
    int32_t* contacts;
    double maxResistance;
};
static_assert(sizeof(ChainRecord) == 72, "ChainRecord is 72 bytes");
