// The control unit's driver: its SCPI-style command set over VISA, the
// session record, the resource's named mutex and the button service requests.
#include "hardware/bu6483l.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "core/common.h"
#include "platform/visa/visa.h"

// Controls a unit with switchable channels and buttons over VISA. bu6483l_init opens the session,
// checks the identification, reads the channel and button counts and hangs a record on the session
// as its user data; later calls find that record again through RecordOf. State queries run under a
// mutex named after the resource, so programs sharing the unit do not mix up their answers. Button
// presses arrive as service requests: SrqHandler collects them and calls the registered callback,
// once bu6483l_enable_button_events has turned them on. bu6483l_close stops the handler before it
// frees the record.
std::atomic<double> BuLockTimeoutSeconds{10.0};

namespace {

// The records alive now: a session's user data is only trusted when it is
// one of them, and close waits here for handlers still running on a record.
std::mutex g_recordsMu;
std::set<BuSessionRecord*> g_records;

// A handler gives up its service request after this many status queries
// whose last word still reports events, so that a unit that never says
// "done" cannot hold the service-request thread.
constexpr int kMaxStatIdRounds = 64;

constexpr const char kNotAvailable[] = "<not available>";

template <class... A>
void Trace(const char* format, A... args) {
    // Without a SpyTrace hook the text is dropped.
    if (SpyTrace) SpyTrace(32, format, args...);
}

BuSessionRecord* RecordOf(uint32_t session) {
    if (!session) return nullptr;
    ViAddr data = nullptr;
    if (viGetAttribute(session, VI_ATTR_USER_DATA, &data) < VI_SUCCESS || !data) return nullptr;
    auto* r = static_cast<BuSessionRecord*>(data);
    std::lock_guard<std::mutex> lock(g_recordsMu);
    // Membership is tested first because the pointer may belong to a freed record, and reading its
    // magic would then touch dead memory. The lock ends on return, so no other thread may close
    // the session while the caller uses the record.
    if (!g_records.count(r) || r->magic != BU6483L_MAGIC || r->session != session) return nullptr;
    return r;
}

void FreeRecord(BuSessionRecord* r) {
    {
        // Once the record is out of the set, a new handler call finds nothing and leaves; those
        // already counted are waited for. Closing a session from its own button callback would
        // therefore wait forever for itself.
        std::lock_guard<std::mutex> lock(g_recordsMu);
        g_records.erase(r);
    }
    // A handler that entered before the record left the table finishes first.
    while (r->inHandler.load() > 0) Sleep(1);
    if (r->mutex) CloseHandle(r->mutex);
    delete r;
}

// One query/answer pair under the resource's mutex.
ViStatus LockedQuery(BuSessionRecord* r, const char* command, const char* readFormat, ...) {
    ViStatus st = bu6483l_lock(r);
    if (st < VI_SUCCESS) return st;
    va_list args;
    va_start(args, readFormat);
    // No return stands between lock and unlock, so a failed query releases the mutex too.
    st = viVQueryf(r->session, command, readFormat, args);
    va_end(args);
    bu6483l_unlock(r);
    return st;
}

// The comma-separated integers of an answer: state k := 1 for a non-zero
// k-th value, for k below count.
void ParseStates(const char* text, uint8_t* states, int count) {
    // "1,0,5" gives 1, 0, 1. Parsing ends at the first piece that is no number or has no comma
    // after it, and later states keep their values, which is why QueryAll clears them first. Base
    // 0 accepts hexadecimal such as 0x1 as well.
    const char* p = text;
    for (int k = 0; k < count && *p; ++k) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 0);
        if (end == p) break;
        states[k] = v != 0 ? 1 : 0;
        p = end;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != ',') break;
        ++p;
    }
}

// The answer without its line end.
void CutLine(char* text) {
    char* e = std::strpbrk(text, "\r\n");
    if (e) *e = '\0';
}

ViStatus _VI_FUNCH SrqHandler(ViSession vi, ViEventType, ViEvent, ViAddr user) {
    auto* r = static_cast<BuSessionRecord*>(user);
    {
        std::lock_guard<std::mutex> lock(g_recordsMu);
        // The check and the count share one lock, so FreeRecord either sees this handler counted
        // or has removed the record before it gets here.
        if (!g_records.count(r) || r->session != vi) return VI_SUCCESS;
        r->inHandler.fetch_add(1);
    }
    uint32_t events = 0;
    for (int round = 0; round < kMaxStatIdRounds; ++round) {
        ViInt32 v[4] = {0, 0, 0, 0};
        // Four events are fetched per exchange, and a zero in the last place means none are left.
        // Answers 1;4;0;0 combine to 5, so buttons 0 and 2 are set.
        ViStatus st = LockedQuery(r, "STATID?;STATID?;STATID?;STATID?\n", "%i;%i;%i;%i", &v[0], &v[1],
                                  &v[2], &v[3]);
        if (st < VI_SUCCESS) {
            Trace("SRQ StatID Query Failed!!! status=0x%08X\n", static_cast<unsigned>(st));
            break;
        }
        events |= static_cast<uint32_t>(v[0] | v[1] | v[2] | v[3]);
        if (v[3] == 0) break;
    }
    for (int k = 0; k < BU6483L_MAX_BUTTONS; ++k) r->buttons[k] = (events >> k) & 1u;
    // The callback is loaded before its data, the reverse of the order in which
    // bu6483l_set_button_callback stores them, so a new callback is not called with the old data.
    BuButtonCallback callback = r->buttonCallback.load();
    if (callback) {
        int keep = callback(vi, r->callbackData.load(), r->buttons);
        // Only the low 16 bits of the answer count. When they are zero, events are turned off both
        // in VISA and in the unit until they are enabled again.
        if ((keep & 0xFFFF) == 0) {
            viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR);
            viPrintf(vi, "*SRE 0;*ESE 0;BUTTONS:EVENT 0\n");
        }
    }
    // Must be the last use of r: once the count is zero, FreeRecord may delete it.
    r->inHandler.fetch_sub(1);
    return VI_SUCCESS;
}

}  // namespace

// ---- the named mutex ------------------------------------------------------------------

int32_t CreateNamedMutex(const char* name, HANDLE* handle) {
    HANDLE h = CreateMutex(nullptr, FALSE, name);
    if (handle) *handle = h;
    if (!h) return VI_ERROR_SYSTEM_ERROR;
    // An existing mutex still yields a valid handle, so this is no failure: 0 means joined, 1
    // means newly created. No other system call may come between, or the error code is lost.
    return GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS) ? 0 : 1;
}

int32_t WaitMutexSeconds(HANDLE handle, double seconds) {
    double ms = seconds * 1000.0;
    // 1.5 seconds become 1500 ms, and zero or less tests the mutex once without waiting. From
    // 4.0e9 ms up the longest finite wait is used, because the cast could overflow or hit
    // INFINITE, which never times out.
    DWORD wait = ms <= 0.0 ? 0 : ms >= 4.0e9 ? INFINITE - 1 : static_cast<DWORD>(ms);
    DWORD r = WaitForSingleObject(handle, wait);
    // An abandoned mutex, whose owner ended without releasing it, now belongs to this thread, so
    // it counts as taken and must be released like the others. Other results are reported as a
    // timeout.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? 0 : VI_ERROR_TMO;
}

int32_t bu6483l_lock(BuSessionRecord* record) {
    // Without a mutex the call succeeds and the exchange runs unlocked. A successful lock needs
    // its unlock on the same thread, since a mutex belongs to the thread that took it.
    if (!record || !record->mutex) return VI_SUCCESS;
    return WaitMutexSeconds(record->mutex, BuLockTimeoutSeconds.load());
}

void bu6483l_unlock(BuSessionRecord* record) {
    if (record && record->mutex) ReleaseMutex(record->mutex);
}

// ---- entries ---------------------------------------------------------------------------

int32_t bu6483l_init(char* resource, int32_t, int32_t, uint32_t* session) {
    Trace("bu6483l_init %s\n", resource ? resource : "");
    if (!session) return VI_ERROR_INV_PARAMETER;
    *session = 0;
    ViSession rm = 0, vi = 0;
    ViStatus st = viOpenDefaultRM(&rm);
    if (st < VI_SUCCESS) return st;
    // From here each stage runs only while st is good, and failures meet in the one cleanup block
    // at the end.
    st = viOpen(rm, resource, VI_NULL, 2000, &vi);
    BuSessionRecord* r = nullptr;
    if (st >= VI_SUCCESS) {
        *session = vi;
        r = new (std::nothrow) BuSessionRecord{};
        if (!r) st = VI_ERROR_ALLOC;
    }
    if (r) {
        r->magic = BU6483L_MAGIC;
        r->rmSession = rm;
        r->session = vi;
        std::snprintf(r->firmware, sizeof r->firmware, "%s", kNotAvailable);
        {
            std::lock_guard<std::mutex> lock(g_recordsMu);
            g_records.insert(r);
        }
        st = viSetAttribute(vi, VI_ATTR_USER_DATA, reinterpret_cast<ViAttrState>(r));
    }
    if (st >= VI_SUCCESS) {
        std::string name = std::string(resource) + "-MB";
        // The result is not tested: if creation fails, the handle stays null and the driver works
        // without locking. Sharing depends on callers spelling the resource alike.
        CreateNamedMutex(name.c_str(), &r->mutex);

        char idn[128] = "";
        st = viQueryf(vi, "*IDN?\n", "%127t", idn);
        if (st >= VI_SUCCESS && !idn[0]) st = viQueryf(vi, "*IDN?\n", "%127t", idn);
        CutLine(idn);
        Trace(" bu6483l IDN=%s\n", idn);
        if (st >= VI_SUCCESS && std::strncmp(idn, "KORVANT,BU6483L", 15) != 0) st = VI_ERROR_RSRC_NFOUND;
        if (st >= VI_SUCCESS) {
            r->modelCode = BU6483L_MODEL_CODE;
            const char* p = idn;
            for (int commas = 0; p && commas < 3; ++commas) {
                p = std::strchr(p, ',');
                if (p) ++p;
            }
            // With fewer than three commas p is null and the firmware text stays at its
            // placeholder.
            if (p) std::snprintf(r->firmware, sizeof r->firmware, "%.15s", p);
        }
    }
    if (st >= VI_SUCCESS) {
        st = bu6483l_lock(r);
        if (st >= VI_SUCCESS) {
            ViInt32 n = 0;
            st = viQueryf(vi, "NCHANS?\n", "%d", &n);
            if (st >= VI_SUCCESS) {
                // Negative counts become 0, because QueryAll uses them as array lengths; the
                // button count is also held to the size of the buttons array.
                r->nChans = n > 0 ? n : 0;
                n = 0;
                st = viQueryf(vi, "NBUTTONS?\n", "%d", &n);
                if (st >= VI_SUCCESS)
                    r->nButtons = n < 0 ? 0 : n > BU6483L_MAX_BUTTONS ? BU6483L_MAX_BUTTONS : n;
            }
            bu6483l_unlock(r);
        }
    }
    // Installed last, so the cleanup below has no handler to remove. It stays idle until events
    // are enabled.
    if (st >= VI_SUCCESS) st = viInstallHandler(vi, VI_EVENT_SERVICE_REQ, SrqHandler, r);
    if (st < VI_SUCCESS) {
        Trace(" return error %X\n", static_cast<unsigned>(st));
        if (vi) viClose(vi);
        *session = 0;
        viClose(rm);
        if (r) FreeRecord(r);
        return st;
    }
    return st;
}

int32_t bu6483l_close(uint32_t session) {
    BuSessionRecord* r = RecordOf(session);
    if (r) {
        // No handler may start on a record that is going away.
        viDisableEvent(session, VI_EVENT_SERVICE_REQ, VI_HNDLR);
        viUninstallHandler(session, VI_EVENT_SERVICE_REQ, VI_ANY_HNDLR, VI_NULL);
    }
    // Copied out because FreeRecord deletes the record. That call comes before viClose, so a
    // handler still running finishes on an open session.
    ViSession rm = r ? r->rmSession : 0;
    if (r) FreeRecord(r);
    viClose(session);
    if (rm) viClose(rm);
    return VI_SUCCESS;
}

// Sends nothing to the unit; the status tells only whether the session is open.
int32_t bu6483l_reset(uint32_t session) { return RecordOf(session) ? VI_SUCCESS : VI_ERROR_INV_OBJECT; }

int32_t bu6483l_self_test(uint32_t session, int16_t* result, char* text) {
    if (!RecordOf(session)) return VI_ERROR_INV_OBJECT;
    if (result) *result = 0;
    if (text) std::strcpy(text, "Ошибок нет");
    return VI_SUCCESS;
}

int32_t bu6483l_error_message(uint32_t session, int32_t status, char* text) {
    if (!text) return VI_ERROR_INV_PARAMETER;
    text[0] = '\0';
    // Session 0 is let through, so the status of a failed init can still be put into words.
    if (session && !RecordOf(session)) return VI_ERROR_INV_OBJECT;
    static const struct {
        int32_t status;
        const char* text;
    } own[] = {
        {BU6483L_ERROR_PARAMETER1, "Ошибка параметра 1"},
        {BU6483L_ERROR_PARAMETER2, "Ошибка параметра 2"},
        {BU6483L_ERROR_PARAMETER3, "Ошибка параметра 3"},
        {BU6483L_ERROR_PARAMETER4, "Ошибка параметра 4"},
        {BU6483L_ERROR_MODEL, "Wrong instrument model"},
        {BU6483L_ERROR_SELF_TEST, "Ошибка самоконтроля"},
        {BU6483L_ERROR_HARDWARE, "Аппаратура инструмента неисправна"},
        {BU6483L_ERROR_BUSY, "Инструмент занят (идет процесс ввода/вывода)"},
        {BU6483L_ERROR_CHANNEL, "Недопустимый номер канала"},
    };
    // The driver's own codes are looked up before VISA is asked. text needs room for 256 bytes,
    // the limit used for the fallback message.
    for (const auto& e : own)
        if (e.status == status) {
            std::strcpy(text, e.text);
            return VI_SUCCESS;
        }
    if (viStatusDesc(session, status, text) >= VI_SUCCESS) return VI_SUCCESS;
    std::snprintf(text, 256, "Неизвестный код статуса 0x%08X", static_cast<unsigned>(status));
    return VI_WARN_UNKNOWN_STATUS;
}

// ---- further operations -------------------------------------------------------------------

int32_t bu6483l_get_nchans(uint32_t session, int32_t* count) {
    // The count was read at init, so this causes no traffic.
    BuSessionRecord* r = RecordOf(session);
    if (!r) return VI_ERROR_INV_OBJECT;
    if (count) *count = r->nChans;
    return VI_SUCCESS;
}

int32_t bu6483l_get_nbuttons(uint32_t session, int32_t* count) {
    BuSessionRecord* r = RecordOf(session);
    if (!r) return VI_ERROR_INV_OBJECT;
    if (count) *count = r->nButtons;
    return VI_SUCCESS;
}

int32_t bu6483l_set_button_callback(uint32_t session, BuButtonCallback callback, void* data) {
    BuSessionRecord* r = RecordOf(session);
    if (!r) return VI_ERROR_INV_OBJECT;
    // The data first, so that a handler never sees the new callback with old data.
    r->callbackData.store(data);
    r->buttonCallback.store(callback);
    return VI_SUCCESS;
}

int32_t bu6483l_enable_button_events(uint32_t session, int32_t enable) {
    if (!RecordOf(session)) return VI_ERROR_INV_OBJECT;
    ViStatus st;
    if (enable) {
        // VISA listens before the unit may speak, so the first press is not missed. By IEEE 488.2,
        // *ESE 64 lets a user request set the event summary bit, and *SRE 32 turns that bit into a
        // service request.
        st = viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL);
        if (st < VI_SUCCESS) return st;
        st = viPrintf(session, "*SRE 32;*ESE 64;BUTTONS:EVENT 0xFFFF\n");
    } else {
        st = viDisableEvent(session, VI_EVENT_SERVICE_REQ, VI_HNDLR);
        if (st < VI_SUCCESS) return st;
        st = viPrintf(session, "*SRE 0;*ESE 0;BUTTONS:EVENT 0\n");
    }
    return st < VI_SUCCESS ? st : VI_SUCCESS;
}

int32_t bu6483l_set_chan(uint32_t session, int32_t channel, uint8_t state) {
    if (!RecordOf(session)) return VI_ERROR_INV_OBJECT;
    // The channel goes out as given, without a range check, and success means only that the
    // command was sent.
    return viPrintf(session, "CHAN%d %d\n", static_cast<int>(channel), static_cast<int>(state));
}

int32_t bu6483l_set_all_chans(uint32_t session, uint8_t state) {
    if (!RecordOf(session)) return VI_ERROR_INV_OBJECT;
    return viPrintf(session, "CHANS ALL,%d\n", static_cast<int>(state));
}

namespace {

// One lamp or button: "CHAN%d?" / "BUTTON%d?" answer a single state.
ViStatus QueryOne(uint32_t session, const char* format, int32_t index, uint8_t* state) {
    BuSessionRecord* r = RecordOf(session);
    if (!r) return VI_ERROR_INV_OBJECT;
    char command[32];
    std::snprintf(command, sizeof command, format, static_cast<int>(index));
    ViInt32 v = 0;
    ViStatus st = LockedQuery(r, command, "%d", &v);
    // Kept as answered, not reduced to 0 or 1 as in ParseStates; after a failure *state is
    // unchanged.
    if (st >= VI_SUCCESS && state) *state = static_cast<uint8_t>(v);
    return st;
}

// All lamps or all buttons at once; missing answers read as off.
ViStatus QueryAll(uint32_t session, const char* command, int32_t BuSessionRecord::*count,
                  uint8_t* states) {
    BuSessionRecord* r = RecordOf(session);
    if (!r) return VI_ERROR_INV_OBJECT;
    // The member pointer picks nChans or nButtons. states must hold that many bytes, and they are
    // cleared even when the query then fails.
    const int n = r->*count;
    if (states) std::memset(states, 0, static_cast<size_t>(n));
    char text[128] = "";
    ViStatus st = LockedQuery(r, command, "%127t", text);
    if (st >= VI_SUCCESS && states) ParseStates(text, states, n);
    return st;
}

}  // namespace

int32_t bu6483l_chan_q(uint32_t session, int32_t channel, uint8_t* state) {
    return QueryOne(session, "CHAN%d?\n", channel, state);
}

int32_t bu6483l_chans_q(uint32_t session, uint8_t* states) {
    return QueryAll(session, "CHANS?\n", &BuSessionRecord::nChans, states);
}

int32_t bu6483l_button_q(uint32_t session, int32_t button, uint8_t* state) {
    return QueryOne(session, "BUTTON%d?\n", button, state);
}

int32_t bu6483l_buttons_q(uint32_t session, uint8_t* states) {
    return QueryAll(session, "BUTTONS?\n", &BuSessionRecord::nButtons, states);
}

int32_t bu6483l_revision_query(uint32_t session, char* driverRev, char* instrRev) {
    BuSessionRecord* r = RecordOf(session);
    if (driverRev) std::strcpy(driverRev, "1.0.0");
    // Works without an open session too, giving the placeholder; instrRev needs room for 256
    // bytes.
    if (instrRev) std::snprintf(instrRev, 256, "%s", r ? r->firmware : kNotAvailable);
    return VI_SUCCESS;
}

int32_t bu6483l_error_query(uint32_t, int32_t* code, char* text) {
    if (code) *code = 0;
    if (text) text[0] = '\0';
    return VI_SUCCESS;
}
