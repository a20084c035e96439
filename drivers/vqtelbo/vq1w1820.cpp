// Stand-in of the DS18x20 sensor driver: works through a TELBO session
// (vq1w1820_connect ties it), on the sensors the station holds for the
// module's channels. A conversion takes its time on the simulated clock;
// the scratchpad holds 85 °C until the first one ends, as a real sensor's
// does after power-up.
#define VQ_LIST_ONLY
#include "hardware/vqtelbo.h"

#include <cmath>

#include "drivers/vqtelbo/telbo.h"

// Expands the header's export list once into plain declarations, so each definition below is
// checked against the exported signature; kind and args are not needed for that.
#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
VQ1W1820_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

using namespace vqcore;
using telbo::kChannels;
using telbo::kFamily;
using telbo::Telbo;

namespace {

// With needConnect set, a call before vq1w1820_connect gets kBadState and its body never runs. A
// negative status is kept in lastError; a success leaves the older error there.
template <class F>
Status On(uint32_t vi, const char* fn, bool needConnect, F&& body) {
    return Call<Telbo>(vi, kFamily, fn, [&](Telbo& t) {
        if (needConnect && !t.sensorsConnected) return t.lastError = kBadState;
        Status st = body(t);
        if (st < 0) t.lastError = st;
        return st;
    });
}

// The sensor with this code on a powered channel, and its set temperature.
bool FindSensor(const Telbo& t, const uint8_t* rom, int* channel, double* celsius) {
    // An unpowered channel is skipped, so its sensors count as absent. The first match wins, and
    // the outputs are written only then; either may be null.
    for (int c = 1; c <= kChannels; ++c) {
        if (!t.powered[c]) continue;
        for (const Sensor& s : Sensors(t.tag, c))
            if (!std::memcmp(s.rom, rom, 8)) {
                if (channel) *channel = c;
                if (celsius) *celsius = s.celsius;
                return true;
            }
    }
    return false;
}

// A finished conversion moves into the scratchpad, at the sensor's resolution.
void Settle(Telbo& t, telbo::Conversion& c, const uint8_t* rom) {
    // No timer ends a conversion: the next read or convert calls this and compares clocks. At 12
    // bits it lasts 0.6 s, at 9 bits 0.6 / 8 = 0.075 s.
    if (c.start < 0.0 || Now() < c.start + telbo::ConversionTime(c.bits)) return;
    double celsius = 85.0;
    if (FindSensor(t, rom, nullptr, &celsius)) {
        // The step is 0.0625 °C at 12 bits and 0.5 °C at 9: there 23.3 / 0.5 = 46.6 rounds to 47,
        // so 23.5 is read.
        double step = 0.0625 * double(1 << (12 - c.bits));
        c.celsius = std::round(celsius / step) * step;
    }
    c.start = -1.0;
}

}  // namespace

int32_t vq1w1820_connect(uint32_t vi) {
    return On(vi, "vq1w1820_connect", false, [&](Telbo& t) {
        t.sensorsConnected = true;
        return Status(0);
    });
}

int32_t vq1w1820_close(uint32_t vi) {
    return On(vi, "vq1w1820_close", false, [&](Telbo& t) {
        // The conversions map is left alone, so resolutions and last readings survive a later
        // connect on the same session.
        t.sensorsConnected = false;
        t.selectedChannel = 0;
        return Status(0);
    });
}

int32_t vq1w1820_resolution(uint32_t vi, const uint8_t* rom, int32_t bits) {
    return On(vi, "vq1w1820_resolution", true, [&](Telbo& t) {
        if (!rom) return Param(1);
        if (bits < 9 || bits > 12) return Param(2);
        if (!FindSensor(t, rom, nullptr, nullptr)) return kNoDevice;
        // The first use of a code creates its entry with 12 bits and 85 °C. Settle reads bits when
        // it runs, so a change made during a conversion alters its length and rounding too.
        t.conversions[telbo::RomKey(rom)].bits = bits;
        return Status(0);
    });
}

int32_t vq1w1820_resolution_q(uint32_t vi, const uint8_t* rom, int32_t* bits) {
    return On(vi, "vq1w1820_resolution_q", true, [&](Telbo& t) {
        if (!rom) return Param(1);
        if (!bits) return Param(2);
        if (!FindSensor(t, rom, nullptr, nullptr)) return kNoDevice;
        *bits = t.conversions[telbo::RomKey(rom)].bits;
        return Status(0);
    });
}

int32_t vq1w1820_convert(uint32_t vi, const uint8_t* rom) {
    return On(vi, "vq1w1820_convert", true, [&](Telbo& t) {
        if (!rom) return Param(1);
        int channel = 0;
        // The sensor has to sit on the channel chosen by vq1w1820_dev_select; the channel is
        // compared, not the selected code.
        if (!t.selectedChannel || !FindSensor(t, rom, &channel, nullptr) || channel != t.selectedChannel)
            return kNoDevice;
        telbo::Conversion& c = t.conversions[telbo::RomKey(rom)];
        // Settling first saves the result of a conversion that has already ended, before its start
        // time is overwritten.
        Settle(t, c, rom);
        c.start = Now();
        t.counters[kConversions]++;
        return Status(0);
    });
}

int32_t vq1w1820_read_T(uint32_t vi, const uint8_t* rom, double* celsius) {
    return On(vi, "vq1w1820_read_T", true, [&](Telbo& t) {
        if (!rom) return Param(1);
        if (!celsius) return Param(2);
        if (!FindSensor(t, rom, nullptr, nullptr)) return kNoDevice;
        telbo::Conversion& c = t.conversions[telbo::RomKey(rom)];
        // The read does not wait: while a conversion runs it returns the previous value, or 85 if
        // there was none. It needs no selected channel.
        Settle(t, c, rom);
        *celsius = c.celsius;
        t.counters[kReadings]++;
        return Status(0);
    });
}

int32_t vq1w1820_dev_select(uint32_t vi, int32_t channel, int32_t select, const uint8_t* rom) {
    return On(vi, "vq1w1820_dev_select", true, [&](Telbo& t) {
        // Deselecting comes before the other checks, so channel and rom are ignored here and rom
        // may be null.
        if (!select) {
            t.selectedChannel = 0;
            return Status(0);
        }
        if (channel < 1 || channel > kChannels) return Param(1);
        if (select != 1) return Param(2);
        if (!rom) return Param(3);
        int on = 0;
        if (!FindSensor(t, rom, &on, nullptr) || on != channel) return kNoDevice;
        t.selectedChannel = channel;
        std::memcpy(t.selectedRom, rom, 8);
        return Status(0);
    });
}
