// Stand-in of the TELBO interface module's driver: four channels, each a
// 1-Wire bus master with the DS18x20 sensors a test sets on the station
// (vqsim_set "SENSOR ...", drivers/README.md).
#define VQ_LIST_ONLY
#include "hardware/vqtelbo.h"

#include "drivers/vqtelbo/telbo.h"

#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
VQTELBO_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

using namespace vqcore;
using telbo::kChannels;
using telbo::kFamily;
using telbo::Telbo;

namespace {

// Each call on a session runs through here: a negative status from the body is also kept in
// lastError, while zero or above leaves lastError as it was.
template <class F>
Status On(uint32_t vi, const char* fn, F&& body) {
    return Call<Telbo>(vi, kFamily, fn, [&](Telbo& t) {
        Status st = body(t);
        if (st < 0) t.lastError = st;
        return st;
    });
}

// Channel 0 is every channel.
template <class F>
Status EachChannel(int32_t channel, F&& f) {
    // The range is checked before the first f, so a bad channel changes nothing. Channel 0 runs f
    // for 1 to 4; slot 0 of the arrays is not written.
    if (channel < 0 || channel > kChannels) return Param(1);
    for (int c = 1; c <= kChannels; ++c)
        if (channel == 0 || channel == c) f(c);
    return 0;
}

}  // namespace

int32_t vqtelbo_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    return OpenDevice(std::make_shared<Telbo>(), "vqtelbo_init", resource, vi);
}

int32_t vqtelbo_connect(uint32_t vi, uint32_t carrier, uint16_t position, uint16_t, uint16_t) {
    return On(vi, "vqtelbo_connect", [&](Telbo& t) { return ConnectDevice(t, carrier, position); });
}

int32_t vqtelbo_reset(uint32_t vi) {
    return On(vi, "vqtelbo_reset", [&](Telbo& t) {
        // Every input goes off, so no sensor is found until vqtelbo_input_trigger powers its
        // channel again. The link made by vq1w1820_connect stays, though its selected channel is
        // dropped below.
        for (int c = 0; c <= kChannels; ++c) t.supply5V[c] = 1, t.dop[c] = 0, t.powered[c] = 0;
        t.selectedBus = 0;
        t.longLine = 1;
        t.selectedChannel = 0;
        // Dropping the entries takes every sensor back to 12 bits and the 85 °C scratchpad, and
        // forgets conversions still running.
        t.conversions.clear();
        return Status(0);
    });
}

int32_t vqtelbo_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqtelbo_self_test", [&](Telbo&) { return SelfTest(result, message); });
}

int32_t vqtelbo_error_message(uint32_t, int32_t status, char* message) {
    // The count passed to ErrorMessage below must match the number of entries here.
    static const ErrorText own[] = {{kNoDevice, "Устройство 1-Wire не найдено"},
                                    {kBadState, "Канал 1-Wire не включен или датчики не подключены"}};
    return ErrorMessage(status, message, own, 2);
}

int32_t vqtelbo_revision_query(uint32_t, char* driverRev, char* instrRev) {
    return RevisionQuery(driverRev, instrRev);
}

int32_t vqtelbo_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqtelbo_close"); }

int32_t vqtelbo_chan_config(uint32_t vi, int32_t channel, int32_t supply5V, int32_t dop) {
    return On(vi, "vqtelbo_chan_config", [&](Telbo& t) {
        // Both values are checked before EachChannel, so a bad one is refused before any channel
        // is changed, and is reported ahead of a bad channel.
        if (supply5V != 0 && supply5V != 1) return Param(2);
        if (dop != 0 && dop != 1) return Param(3);
        return EachChannel(channel, [&](int c) {
            t.supply5V[c] = supply5V;
            t.dop[c] = dop;
        });
    });
}

int32_t vqtelbo_input_trigger(uint32_t vi, int32_t channel, uint16_t on) {
    return On(vi, "vqtelbo_input_trigger", [&](Telbo& t) {
        // The flag written here decides what the 1-Wire side sees: FindSensor in the sensor
        // library and vqtelbo_owFindAll both pass over a channel whose flag is 0.
        if (on > 1) return Param(2);
        return EachChannel(channel, [&](int c) { t.powered[c] = on; });
    });
}

int32_t vqtelbo_input_trigger_q(uint32_t vi, int32_t channel, uint16_t* on) {
    return On(vi, "vqtelbo_input_trigger_q", [&](Telbo& t) {
        // Unlike the setter, the query refuses channel 0, since one output cannot answer for four
        // channels.
        if (channel < 1 || channel > kChannels) return Param(1);
        if (!on) return Param(2);
        *on = t.powered[channel];
        return Status(0);
    });
}

int32_t vqtelbo_owSelect(uint32_t vi, int32_t channel, int32_t select) {
    return On(vi, "vqtelbo_owSelect", [&](Telbo& t) {
        if (channel < 1 || channel > kChannels) return Param(1);
        if (select != 0 && select != 1) return Param(2);
        // There is one selection for the module, so selecting a bus replaces the previous one, and
        // select 0 clears it whichever valid channel is named.
        t.selectedBus = select ? channel : 0;
        return Status(0);
    });
}

// The search of the selected bus: every sensor answers on a powered bus.
int32_t vqtelbo_owFindAll(uint32_t vi, int32_t* count, uint8_t* romCodes) {
    return On(vi, "vqtelbo_owFindAll", [&](Telbo& t) {
        if (!count) return Param(1);
        if (!romCodes) return Param(2);
        *count = 0;
        // The count is already zeroed, so a caller that ignores the status sees no devices. No
        // selected bus is an error, while a selected bus without power is a successful search that
        // finds nothing.
        if (!t.selectedBus) return kBadState;
        if (!t.powered[t.selectedBus]) return Status(0);  // no presence pulse on a dead bus
        std::vector<Sensor> found = Sensors(t.tag, t.selectedBus);
        // The result is cut to VQTELBO_MAX_DEVICES, and count gives the number copied. Codes lie 8
        // bytes apart, so three sensors fill bytes 0 to 23; the caller's array must have room for
        // the maximum.
        int n = std::min<int>(int(found.size()), VQTELBO_MAX_DEVICES);
        for (int i = 0; i < n; ++i) std::memcpy(romCodes + 8 * i, found[size_t(i)].rom, 8);
        *count = n;
        return Status(0);
    });
}

int32_t vqtelbo_DS1WM_config(uint32_t vi, int32_t longLine, int32_t reserved) {
    return On(vi, "vqtelbo_DS1WM_config", [&](Telbo& t) {
        if (longLine != 0 && longLine != 1) return Param(1);
        t.longLine = longLine;
        t.dsReserved = reserved;
        return Status(0);
    });
}

int32_t vqtelbo_DS1WM_config_q(uint32_t vi, int32_t* longLine, int32_t* reserved) {
    return On(vi, "vqtelbo_DS1WM_config_q", [&](Telbo& t) {
        // Only longLine is required; reserved may be null when the caller does not want it.
        if (!longLine) return Param(1);
        *longLine = t.longLine;
        if (reserved) *reserved = t.dsReserved;
        return Status(0);
    });
}
