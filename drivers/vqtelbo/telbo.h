// The TELBO module as both of its libraries see it: vqtelbo_32.so drives
// the module and its four 1-Wire bus masters, vq1w1820_32.so the DS18x20
// sensors on those buses through the module's session.
#pragma once
#include <cstring>
#include <map>

#include "drivers/simcore/simcore.h"

namespace telbo {

constexpr char kFamily[] = "vqtelbo";
constexpr int kChannels = 4;

struct Conversion {
    double start = -1.0;   // simulated time of the last convert, -1 none
    double celsius = 85.0; // what the scratchpad holds: 85 until a conversion ends
    int bits = 12;
};

struct Telbo : vqcore::Device {
    Telbo() { family = kFamily; }
    int supply5V[kChannels + 1] = {1, 1, 1, 1, 1};
    int dop[kChannels + 1] = {};
    uint16_t powered[kChannels + 1] = {};  // the channel's input switched on
    int selectedBus = 0;                   // owSelect
    int32_t longLine = 1, dsReserved = 0;
    bool sensorsConnected = false;         // vq1w1820_connect
    int selectedChannel = 0;               // vq1w1820_dev_select
    uint8_t selectedRom[8] = {};
    std::map<uint64_t, Conversion> conversions;  // per ROM code
    vqcore::Status lastError = 0;
};

inline uint64_t RomKey(const uint8_t* rom) {
    uint64_t k = 0;
    std::memcpy(&k, rom, 8);
    return k;
}

// A DS18x20 converts in 600 ms at 12 bits, half as long per bit less.
inline double ConversionTime(int bits) { return 0.6 / double(1 << (12 - bits)); }

}  // namespace telbo
