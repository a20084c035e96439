// The driver of the GLIMO308 LED unit over VISA: the LEDs' on/off image is
// built in the session record and sent whole with "ROUTE:SETUP".
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/visa/visa.h"

namespace {

// Drives the LED unit through a heap record attached to the VISA session as its user data. The
// record keeps two strings of '0' and '1': wanted collects requested changes, and applied holds
// what the unit last accepted. vqglimo308_init creates and registers the record, the routing calls
// look it up and send or report the image, and vqglimo308_close releases it. A global set, guarded
// by a mutex, tells live records from stray pointers.
constexpr uint32_t kGlimoTag = 0x13308313;
constexpr int kLeds = 308;

// These codes have the top bit set, so as signed ViStatus values they are negative and fail the
// ">= VI_SUCCESS" tests, while positive VISA warnings pass.
constexpr ViStatus kErrNoSession = static_cast<ViStatus>(0xBFFF000E);
constexpr ViStatus kErrModel = static_cast<ViStatus>(0xBFFF0011);
constexpr ViStatus kErrAlloc = static_cast<ViStatus>(0xBFFF003C);
constexpr ViStatus kErrChannel = static_cast<ViStatus>(0xBFFC0813);
constexpr ViStatus kErrParam2 = static_cast<ViStatus>(0xBFFC0002);
constexpr ViStatus kErrParam3 = static_cast<ViStatus>(0xBFFC0003);

std::mutex g_recordsMu;
std::set<const GlimoSession*> g_records;

GlimoSession* RecordOf(uint32_t session) {
    if (!session) return nullptr;
    ViAddr data = nullptr;
    if (viGetAttribute(session, VI_ATTR_USER_DATA, &data) < VI_SUCCESS || !data) return nullptr;
    auto* r = static_cast<GlimoSession*>(data);
    std::lock_guard<std::mutex> lock(g_recordsMu);
    // Membership is tested first, so the short circuit keeps the tag and session from being read
    // through a pointer that is not registered.
    if (!g_records.count(r) || r->tag != kGlimoTag || r->session != session) return nullptr;
    return r;
}

void ForgetRecord(GlimoSession* r) {
    {
        std::lock_guard<std::mutex> lock(g_recordsMu);
        g_records.erase(r);
    }
    MemFree(r);
}

void AllOff(GlimoSession* r) {
    std::memset(r->applied, '0', kLeds);
    std::memset(r->wanted, '0', kLeds);
    // The terminator goes at index 308, so both arrays need at least 309 characters.
    r->applied[kLeds] = 0;
    r->wanted[kLeds] = 0;
}

ViStatus Write(uint32_t session, const std::string& text) {
    ViUInt32 written = 0;
    return viWrite(session, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &written);
}

ViStatus ResetUnit(GlimoSession* r) {
    AllOff(r);
    ViStatus st = viClear(r->session);
    if (st < VI_SUCCESS) return st;
    return Write(r->session, "*RST\n");
}

const DriverStatusText kTexts[] = {
    {static_cast<int32_t>(0xBFFC0001), "Ошибка параметра 1"},
    {static_cast<int32_t>(0xBFFC0002), "Ошибка параметра 2"},
    {static_cast<int32_t>(0xBFFC0003), "Ошибка параметра 3"},
    {static_cast<int32_t>(0xBFFC0004), "Ошибка параметра 4"},
    {static_cast<int32_t>(0xBFFC0011), "Несоответствие типа инструмента"},
    {static_cast<int32_t>(0xBFFC0801), "Ошибка самоконтроля"},
    {static_cast<int32_t>(0xBFFC0802), "Аппаратура инструмента неисправна"},
    {static_cast<int32_t>(0xBFFC0803), "Инструмент занят (идет процесс ввода/вывода)"},
    {static_cast<int32_t>(0xBFFC0813), "Недопустимый номер канала"},
    {0, nullptr},
};

}  // namespace

GlimoSession* GlimoRecordOf(uint32_t session) { return RecordOf(session); }

int32_t vqglimo308_init(char* resource, int32_t idQuery, int32_t, uint32_t* session) {
    if (!session) return static_cast<int32_t>(0xBFFC0004);
    *session = 0;
    ViSession rm = 0, vi = 0;
    GlimoSession* r = nullptr;
    ViStatus st = viOpenDefaultRM(&rm);
    if (st >= VI_SUCCESS) st = viOpen(rm, resource, VI_NULL, 2000, &vi);
    if (st >= VI_SUCCESS) {
        r = static_cast<GlimoSession*>(MemCalloc(MEM_HERE, sizeof(GlimoSession)));
        if (!r) st = kErrAlloc;
    }
    if (st >= VI_SUCCESS) {
        r->tag = kGlimoTag;
        r->rmSession = rm;
        r->session = vi;
        {
            std::lock_guard<std::mutex> lock(g_recordsMu);
            g_records.insert(r);
        }
        st = viSetAttribute(vi, VI_ATTR_USER_DATA, static_cast<ViAttrState>(reinterpret_cast<uintptr_t>(r)));
    }
    if (st >= VI_SUCCESS) {
        char idn[160] = "";
        st = DriverQueryIdn(vi, idn);
        // Compares only the first 16 characters, the length of the expected prefix, so whatever
        // follows the model name in the reply is accepted.
        if (st >= VI_SUCCESS && std::strncmp(idn, "KORVANT,GLIMO308", 16) != 0) st = kErrModel;
    }
    if (st >= VI_SUCCESS) {
        r->leds = kLeds;
        AllOff(r);
        if (idQuery) {
            ViStatus rs = ResetUnit(r);
            if (rs < VI_SUCCESS) st = rs;
        }
    }
    // Any failure above ends here with whatever was obtained so far; zero handles and a null
    // record are skipped, and the caller's *session stays 0.
    if (st < VI_SUCCESS) {
        if (vi) viClose(vi);
        if (rm) viClose(rm);
        if (r) ForgetRecord(r);
        return st;
    }
    *session = vi;
    return st;
}

int32_t vqglimo308_close(uint32_t session) {
    // The lookup must come before viClose, because it reads the record pointer from the session's
    // own attribute. The resource manager handle lives in the record, so it is closed before the
    // record is freed.
    GlimoSession* r = RecordOf(session);
    viClose(session);
    if (r) {
        viClose(r->rmSession);
        ForgetRecord(r);
    }
    return 0;
}

int32_t vqglimo308_reset(uint32_t session) {
    GlimoSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    return ResetUnit(r);
}

int32_t vqglimo308_self_test(uint32_t session, int16_t* result, char* text) {
    if (!RecordOf(session)) return kErrNoSession;
    if (!result) return kErrParam2;
    return DriverSelfTestQuery(session, result, text);
}

int32_t vqglimo308_error_message(uint32_t session, int32_t status, char* text) {
    return DriverErrorText(session, status, text, kTexts);
}

int32_t vqglimo308_route_gp(uint32_t session, int32_t count, int16_t* pairs) {
    GlimoSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    if (count == 0) return 0;
    if (count < 0) return kErrParam2;
    if (!pairs) return kErrParam3;
    // A refused LED leaves the image as it was: the earlier pairs of the
    // call would otherwise light with the next call that succeeds.
    char saved[sizeof r->wanted];
    std::memcpy(saved, r->wanted, sizeof saved);
    for (int32_t i = 0; i < count; ++i) {
        // Each pair is state first, then the LED number counted from 1: {1, 5, 0, 6} sets
        // wanted[4] to '1' and wanted[5] to '0'. If an LED appears twice, the later pair wins.
        const int led = pairs[2 * i + 1];
        if (led < 1 || led > kLeds) {
            std::memcpy(r->wanted, saved, sizeof saved);
            return kErrChannel;
        }
        r->wanted[led - 1] = pairs[2 * i] ? '1' : '0';
    }
    // The message always carries all 308 states, 12 + 308 + 1 = 321 characters, so LEDs not named
    // in the call keep their wanted state.
    std::string line = "ROUTE:SETUP ";
    line.append(r->wanted, kLeds);
    line += '\n';
    ViStatus st = Write(session, line);
    // Copied only after a successful write, so vqglimo308_route_q does not report an image whose
    // write failed.
    if (st >= VI_SUCCESS) std::memcpy(r->applied, r->wanted, sizeof r->applied);
    return st;
}

int32_t vqglimo308_route_off_all(uint32_t session) {
    GlimoSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    AllOff(r);
    ViStatus st = Write(session, "ROUTE:OPEN:ALL\n");
    viClear(session);
    return st;
}

int32_t vqglimo308_route_q(uint32_t session, int32_t* count, int16_t* pairs) {
    GlimoSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    if (!count) return kErrParam2;
    int32_t n = 0;
    for (int i = 0; i < kLeds; ++i) {
        if (r->applied[i] != '1') continue;
        // A null pairs just counts. Otherwise the caller needs room for two values per lit LED, up
        // to 616; LEDs 3 and 10 lit give {1, 3, 1, 10} and a count of 2.
        if (pairs) {
            pairs[2 * n] = 1;
            pairs[2 * n + 1] = static_cast<int16_t>(i + 1);
        }
        ++n;
    }
    *count = n;
    return 0;
}
