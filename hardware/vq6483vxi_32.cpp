// The main unit's driver binding: the loader, the plain forwarding
// functions generated from the export list, and the functions that keep
// the staging counters and guard the sources.
#include "hardware/vq6483vxi_32.h"

#include <atomic>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/drvbind.h"
#include "platform/sys/systime.h"
#include "platform/visa/visa.h"

DRVBIND_DEFINE_BINDING(vq6483_bind, Vq6483Binding, VQ6483_EXPORTS, "vq6483vxi_32.dll", nullptr)

std::atomic<double> StagedSwitchTime{0.0};
std::atomic<int32_t> Bus1PointCount{0};
std::atomic<int32_t> Bus2PointCount{0};
std::atomic<int32_t> HvSwitchOffFailed{0};

namespace {

constexpr int32_t kConnLost = static_cast<int32_t>(0xBFFF00A6);

// The source flags live in the measurement state of the configuration
// block, which is copied whole elsewhere; the binding touches each word
// atomically. Without a configuration block there is nothing to keep.
template <class T>
T LoadMeas(T MeasSettingsImage::*field) {
    if (!d6483) return T{};
    return std::atomic_ref<T>(d6483->meas.*field).load();
}
template <class T>
void StoreMeas(T MeasSettingsImage::*field, T value) {
    if (d6483) std::atomic_ref<T>(d6483->meas.*field).store(value);
}

bool HighVoltOn() { return LoadMeas(&MeasSettingsImage::hvOn) != 0; }
bool SourceOn() { return LoadMeas(&MeasSettingsImage::currentSourceOn) != 0; }

// The set current of the mode now set, amperes.
double SetCurrent() {
    if (!d6483) return 0.0;
    return std::atomic_ref<double>(d6483->meas.current.current).load();
}

// Before a mode set-up the test voltage goes off and the source stops.
void SourcesOffBeforeMode(uint32_t vi) {
    if (!vi) return;
    if (HighVoltOn()) vq6483_OffU(vi);
    if (SourceOn()) vq6483_stop(vi);
}

// Before a call that must not run with a source on.
void SourcesOffBefore(uint32_t vi) {
    if (vi && (HighVoltOn() || SourceOn())) vq6483_OffU(vi);
}

template <class Fn>
Fn Entry(int index) {
    return DrvBindingEntry<Fn>(Vq6483Binding, index);
}
#define VQ_ENTRY(name) Entry<decltype(&name)>(vq6483_bind::DRV_ENTRY(name))

// Decreases a counter by n when it holds at least n; whether it did.
bool TakeFrom(std::atomic<int32_t>& counter, int32_t n) {
    int32_t v = counter.load();
    if (v < n) return false;
    counter.store(v - n);
    return true;
}

// Calls whose failure is an answer, not a fault: the text of a status, the
// link repair, the hardware checks (their callers report what they found),
// and the queries and settings of attributes a unit may not have. A link
// check that fails within a step is a fault of that step.
bool AnswerNotFault(const char* name, int32_t status) {
    static const char* const kAnswers[] = {"vq6483_error_message", "vq6483_repair_instruments_link",
                                           "vq6483_self_test", "vq6483_hw_test", "vq6483_revision_query",
                                           "vq6483_error_query"};
    for (const char* a : kAnswers)
        if (std::strcmp(name, a) == 0) return true;
    return std::strncmp(name, "vq6483_attr", 11) == 0 && UnitLacksAttribute(status);
}

int32_t Noted(const char* name, int32_t status) {
    if (status < 0 && !AnswerNotFault(name, status)) {
        int32_t none = 0;
        if (DriverErrorStatus.compare_exchange_strong(none, status)) DriverErrorCall = name;
    }
    return status;
}

}  // namespace

std::atomic<int32_t> DriverErrorStatus{0};
std::atomic<const char*> DriverErrorCall{nullptr};

bool UnitLacksAttribute(int32_t status) {
    return status == static_cast<int32_t>(0xBFFC0003) || status == static_cast<int32_t>(0xBFFC0002) ||
           status == static_cast<int32_t>(0xBFFF0067);
}

// ---- the generated functions -----------------------------------------------------

// Each forwarded call's status goes to the run's driver-error note.
#define VQ_FORWARD(pre, result, name, params, args)                                       \
    result name params {                                                                 \
        auto entry = DrvBindingEntry<result(*) params>(Vq6483Binding, vq6483_bind::DRV_ENTRY(name)); \
        if (!entry) return static_cast<result>(DRV_NO_ENTRY);                            \
        pre;                                                                             \
        return Noted(#name, entry args);                                                 \
    }
#define VQ_GEN_PLAIN(result, name, params, args) VQ_FORWARD((void)0, result, name, params, args)
#define VQ_GEN_MODE(result, name, params, args) VQ_FORWARD(SourcesOffBeforeMode(vi), result, name, params, args)
#define VQ_GEN_SAFE(result, name, params, args) VQ_FORWARD(SourcesOffBefore(vi), result, name, params, args)
#define VQ_GEN_OWN(result, name, params, args)
#define VQ_GEN(kind, result, name, params, args) VQ_GEN_##kind(result, name, params, args)
VQ6483_EXPORTS(VQ_GEN)

// ---- loader ---------------------------------------------------------------------------

void* LoadMainDriver(char* driverName) {
    HMODULE h = DrvBindingLoad(Vq6483Binding, driverName);
    if (!h) return nullptr;
    if (auto attr32 = VQ_ENTRY(vq6483_attr32)) attr32(0, 0, 100, 0);
    return h;
}

// ---- sources ----------------------------------------------------------------------------

int32_t vq6483_OnU(uint32_t vi) {
    auto entry = VQ_ENTRY(vq6483_OnU);
    if (!entry) return DRV_NO_ENTRY;
    int32_t status = 0;
    if (vi) {
        if (SourceOn()) vq6483_stop(vi);
        // After a failed link repair nothing is switched on.
        if (LoadMeas(&MeasSettingsImage::LinkRepairState) == 3) return kConnLost;
        StoreMeas(&MeasSettingsImage::LinkRepairState, 0);
        status = Noted(__func__, entry(vi));
    }
    if (status == 0) StoreMeas(&MeasSettingsImage::hvOn, 1);
    return status;
}

int32_t vq6483_OffU(uint32_t vi) {
    auto entry = VQ_ENTRY(vq6483_OffU);
    if (!entry) return DRV_NO_ENTRY;
    if (HighVoltOn()) {
        StoreMeas(&MeasSettingsImage::hvOn, 0);
        StoreMeas(&MeasSettingsImage::hvEndTime, -1.0);
        HardwareHooks.attentionHighVolt(0, 0);
    }
    int32_t status = 0;
    if (vi) {
        status = Noted(__func__, entry(vi));
        // A switch-off that failed is tried again, then the unit is stopped;
        // until a switch-off succeeds nothing more is switched.
        for (int again = 0; status < 0 && again < 2; ++again) {
            Delay(0.05);
            status = entry(vi);
        }
        if (status < 0) {
            if (auto stop = VQ_ENTRY(vq6483_stop)) stop(vi);
            HvSwitchOffFailed = status;
            StopRequested = 1;
        } else {
            HvSwitchOffFailed = 0;
        }
        if (SourceOn()) {
            // The source discharges by its current before anything is switched.
            double current = SetCurrent();
            if (current > 0.1) Delay(current / 20 + 0.09);
            else if (current > 0.02) Delay(current / 8 + 0.001);
        }
    }
    StoreMeas(&MeasSettingsImage::currentSourceOn, 0);
    return status;
}

int32_t vq6483_OnCurr(uint32_t vi) {
    auto entry = VQ_ENTRY(vq6483_OnCurr);
    if (!entry) return DRV_NO_ENTRY;
    if (vi && HighVoltOn()) vq6483_OffU(vi);
    if (!SourceOn()) {
        StoreMeas(&MeasSettingsImage::currentOnTime, Timer());
        StoreMeas(&MeasSettingsImage::currentSourceOn, 1);
    }
    return Noted(__func__, entry(vi));
}

namespace {
std::atomic<uint32_t> LastResortSession{0};
}  // namespace

void Vq6483ArmLastResort(uint32_t vi) { LastResortSession = vi; }

void Vq6483LastResortOff() {
    const uint32_t vi = LastResortSession.load();
    if (!vi) return;
    if (auto off = VQ_ENTRY(vq6483_OffU)) off(vi);
    if (auto open = VQ_ENTRY(vq6483_conn_off_all)) open(vi);
    if (auto apply = VQ_ENTRY(vq6483_do_connect)) apply(vi);
}

int32_t vq6483_close(uint32_t vi) {
    auto entry = VQ_ENTRY(vq6483_close);
    if (!entry) return DRV_NO_ENTRY;
    uint32_t armed = vi;
    LastResortSession.compare_exchange_strong(armed, 0);
    if (vi) {
        vq6483_OffU(vi);
        vq6483_stop(vi);
    }
    return Noted(__func__, entry(vi));
}

// ---- staging ----------------------------------------------------------------------------

int32_t vq6483_conn_p(uint32_t vi, int32_t bus, int32_t point) {
    auto entry = VQ_ENTRY(vq6483_conn_p);
    if (!entry) return DRV_NO_ENTRY;
    if (bus == 0) {
        if (Bus1PointCount.load()) --Bus1PointCount;
        else if (Bus2PointCount.load()) --Bus2PointCount;
    } else if (bus == 1) {
        ++Bus1PointCount;
    } else if (bus == 2) {
        ++Bus2PointCount;
    }
    StagedSwitchTime = -1.0;
    return Noted(__func__, entry(vi, bus, point));
}

int32_t vq6483_conn_gp(uint32_t vi, int32_t bus, const int32_t* points, int32_t count) {
    auto entry = VQ_ENTRY(vq6483_conn_gp);
    if (!entry) return DRV_NO_ENTRY;
    if (bus == 0) {
        if (!TakeFrom(Bus1PointCount, count)) TakeFrom(Bus2PointCount, count);
    } else if (bus == 1) {
        Bus1PointCount += count;
    } else if (bus == 2) {
        Bus2PointCount += count;
    }
    StagedSwitchTime = -1.0;
    return Noted(__func__, entry(vi, bus, points, count));
}

int32_t vq6483_conn_2p(uint32_t vi, int32_t state, int32_t pointA, int32_t pointB) {
    auto entry = VQ_ENTRY(vq6483_conn_2p);
    if (!entry) return DRV_NO_ENTRY;
    if (state == 0) {
        if (Bus1PointCount.load()) --Bus1PointCount;
        if (Bus2PointCount.load()) --Bus2PointCount;
    } else if (state == 1 || state == 2) {
        ++Bus1PointCount;
        ++Bus2PointCount;
    }
    StagedSwitchTime = -1.0;
    return Noted(__func__, entry(vi, state, pointA, pointB));
}

int32_t vq6483_conn_2gp(uint32_t vi, int32_t state, const int32_t* groupA, int32_t countA,
                        const int32_t* groupB, int32_t countB) {
    auto entry = VQ_ENTRY(vq6483_conn_2gp);
    if (!entry) return DRV_NO_ENTRY;
    if (state == 0) {
        TakeFrom(Bus1PointCount, countA);
        TakeFrom(Bus2PointCount, countB);
    } else if (state == 1) {
        Bus1PointCount += countA;
        Bus2PointCount += countB;
    } else if (state == 2) {
        Bus1PointCount += countB;
        Bus2PointCount += countA;
    }
    StagedSwitchTime = -1.0;
    return Noted(__func__, entry(vi, state, groupA, countA, groupB, countB));
}

int32_t vq6483_conn_gp_halfbuf(uint32_t vi, int32_t state, const int32_t* points, int32_t count,
                               uint32_t word) {
    auto entry = VQ_ENTRY(vq6483_conn_gp_halfbuf);
    if (!entry) return DRV_NO_ENTRY;
    int32_t half = count / 2;
    if (state == 0) {
        TakeFrom(Bus1PointCount, half);
        TakeFrom(Bus2PointCount, half);
    } else if (state == 1 || state == 2) {
        Bus1PointCount += half;
        Bus2PointCount += half;
    }
    StagedSwitchTime = -1.0;
    return Noted(__func__, entry(vi, state, points, count, word));
}

int32_t vq6483_conn_off_all(uint32_t vi) {
    auto entry = VQ_ENTRY(vq6483_conn_off_all);
    if (!entry) return DRV_NO_ENTRY;
    Bus1PointCount = 0;
    Bus2PointCount = 0;
    StagedSwitchTime = Timer();
    return Noted(__func__, entry(vi));
}

int32_t vq6483_do_connect(uint32_t vi) {
    auto entry = VQ_ENTRY(vq6483_do_connect);
    if (!entry) return DRV_NO_ENTRY;
    // No relay moves while the test voltage may still be on.
    if (vi && HvSwitchOffFailed.load() < 0) {
        auto off = VQ_ENTRY(vq6483_OffU);
        if (!off || off(vi) < 0) return HvSwitchOffFailed.load();
        HvSwitchOffFailed = 0;
    }
    StagedSwitchTime = 0.0;
    return Noted(__func__, entry(vi));
}

// ---- queries with a fallback ----------------------------------------------------------

int32_t vq6483_check_state_ext(uint32_t vi, int32_t* state, double* value1, double* value2) {
    if (auto entry = VQ_ENTRY(vq6483_check_state_ext)) return Noted(__func__, entry(vi, state, value1, value2));
    if (value1) *value1 = 0.0;
    if (value2) *value2 = 0.0;
    auto plain = VQ_ENTRY(vq6483_check_state);
    return plain ? plain(vi, state) : DRV_NO_ENTRY;
}

int32_t vq6483_check_instruments_link(uint32_t vi) {
    // Nothing is connected without a session; a missing driver is no good link.
    if (!vi) return 0;
    auto entry = VQ_ENTRY(vq6483_check_instruments_link);
    return entry ? Noted(__func__, entry(vi)) : DRV_NO_ENTRY;
}

int32_t vq6483_error_message(uint32_t vi, int32_t status, char* message) {
    if (auto entry = VQ_ENTRY(vq6483_error_message)) return entry(vi, status, message);
    if (message) viStatusDesc(VI_NULL, status, message);
    return DRV_NO_ENTRY;
}
