// The VISA entry points: the object table, resource managers, sessions,
// attributes, locks, service requests and status descriptions.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

#include "platform/visa/visa_internal.h"

using namespace visa_detail;

namespace {

// SrqLoop sleeps this long between passes over the sessions, so a new request is noticed after
// about 50 ms plus the time the polling itself takes.
constexpr auto kSrqPollPeriod = std::chrono::milliseconds(50);
// The least time between two signals for an RQS bit that stays set; see PollOne.
constexpr auto kSrqRepeat = std::chrono::milliseconds(1000);

// Process-wide state. Never destroyed: a handler may still be running on
// the service-request thread while the program's statics go away.
struct Layer {
    // Guards objects and nextId. Hold it briefly and do no device I/O under it, since each entry
    // point looks up its handle through this mutex.
    std::mutex tableMu;
    // Shared ownership lets a call in progress keep its object after viClose has taken it out of
    // the table, which is why the operations check closed again once they hold the session's
    // mutex.
    std::unordered_map<ViObject, std::shared_ptr<Object>> objects;
    // Register hands out ids from 0x00100001 up to 0x00DFFFFF and then starts over.
    ViObject nextId = 0x00100001;
    // Event numbers start above the range Register uses, so they begin clear of session ids. They
    // are not entered in the object table.
    std::atomic<ViEvent> nextEvent{0x00E00001};

    // Exclusive locks by resource name.
    std::mutex lockMu;
    // Notified when an entry leaves the lock table, by ReleaseLocks or viUnlock; TakeLock waits on
    // it.
    std::condition_variable lockCv;
    // The owner is a session id and count is its nesting depth: two viLock calls by one session
    // give count 2 and need two viUnlock calls.
    struct LockEntry {
        ViSession owner = 0;
        int count = 0;
    };
    // Keyed by rsrc.canonical, so two sessions whose canonical names are equal compete for the
    // same entry.
    std::map<std::string, LockEntry> locks;

    // The service-request thread.
    std::mutex srqMu;
    std::condition_variable srqCv;
    // Set under srqMu, so that the loop cannot miss it between testing and sleeping. It is not
    // reset, and StartSrqThread starts nothing once it is true.
    bool srqStop = false;
    std::thread srqThread;
};

Layer& L() {
    static Layer* layer = new Layer;
    return *layer;
}

// Stops the service-request thread at exit, before the handlers' owners go.
struct SrqThreadStopper {
    ~SrqThreadStopper() {
        Layer& l = L();
        {
            // The mutex is let go before the join, because the loop must take srqMu again to see
            // the flag. The join also waits for a handler that is still running.
            std::lock_guard<std::mutex> lock(l.srqMu);
            l.srqStop = true;
        }
        l.srqCv.notify_all();
        if (l.srqThread.joinable()) l.srqThread.join();
    }
};

// Returns a shared reference, so the object outlives the table lock and a viClose on another
// thread. An unknown id, including one already closed, gives null.
std::shared_ptr<Object> Find(ViObject id) {
    Layer& l = L();
    std::lock_guard<std::mutex> lock(l.tableMu);
    auto it = l.objects.find(id);
    return it == l.objects.end() ? nullptr : it->second;
}

// Null means either an unknown id or an object of another kind. Callers tell the two apart with a
// second Find, to choose between an invalid object and an unsupported operation or event.
std::shared_ptr<Instr> FindInstr(ViObject id) {
    auto o = Find(id);
    if (!o || o->kind != Kind::Instr) return nullptr;
    return std::static_pointer_cast<Instr>(o);
}

// 0 when the owning resource manager is gone.
ViObject Register(const std::shared_ptr<Object>& o) {
    Layer& l = L();
    std::lock_guard<std::mutex> lock(l.tableMu);
    // Checked under the same lock as the insertion below: CloseObject sweeps a manager's children
    // under tableMu, so no child can slip in after the sweep and be left without an owner.
    if (o->rm && !l.objects.count(o->rm)) return 0;
    // Ids still in use are skipped, which matters once the counter has wrapped. After 0x00DFFFFF
    // is handed out nextId becomes 0x00E00000 and is put back to 0x00100001; if that session is
    // still open, the loop moves on to 0x00100002.
    do {
        o->id = l.nextId++;
        if (l.nextId == 0 || l.nextId >= 0x00E00000) l.nextId = 0x00100001;
    } while (l.objects.count(o->id));
    l.objects[o->id] = o;
    return o->id;
}

// A session's own lock does not count against it. The answer describes the moment of the call,
// since lockMu is released on return.
bool LockedByOther(const Instr& s) {
    Layer& l = L();
    std::lock_guard<std::mutex> lock(l.lockMu);
    auto it = l.locks.find(s.rsrc.canonical);
    return it != l.locks.end() && it->second.count > 0 && it->second.owner != s.id;
}

// Drops the session's lock whatever its nesting depth, and leaves an entry owned by another
// session alone.
void ReleaseLocks(const Instr& s) {
    Layer& l = L();
    {
        std::lock_guard<std::mutex> lock(l.lockMu);
        auto it = l.locks.find(s.rsrc.canonical);
        if (it == l.locks.end() || it->second.owner != s.id) return;
        l.locks.erase(it);
    }
    // Notified after lockMu is released, so that a woken waiter does not run straight into a held
    // mutex.
    l.lockCv.notify_all();
}

// Waits until the resource is free or already owned by this session, then adds one level. The
// first call makes count 1 and returns VI_SUCCESS; a second one by the same session makes it 2 and
// returns VI_SUCCESS_NESTED_EXCLUSIVE.
ViStatus TakeLock(const Instr& s, uint32_t timeout) {
    Layer& l = L();
    std::unique_lock<std::mutex> lock(l.lockMu);
    // Ownership by this session counts as free, so that nested locking does not wait for itself.
    auto free = [&] {
        auto it = l.locks.find(s.rsrc.canonical);
        return it == l.locks.end() || it->second.count == 0 || it->second.owner == s.id;
    };
    // The infinite value needs its own branch, as it would otherwise be taken as a finite number
    // of milliseconds. With a timeout of 0, wait_for tests the condition and gives up at once if
    // the lock is taken.
    if (timeout == VI_TMO_INFINITE) l.lockCv.wait(lock, free);
    else if (!l.lockCv.wait_for(lock, std::chrono::milliseconds(timeout), free)) return VI_ERROR_TMO;
    // The session may have been closed during the wait. CloseInstr sets closed before ReleaseLocks
    // takes lockMu, so either the flag is seen here or the entry made below is erased by that
    // later ReleaseLocks; a lock without a living owner cannot remain.
    if (s.closed) return VI_ERROR_INV_OBJECT;
    Layer::LockEntry& e = l.locks[s.rsrc.canonical];
    e.owner = s.id;
    return ++e.count > 1 ? VI_SUCCESS_NESTED_EXCLUSIVE : VI_SUCCESS;
}

// Shuts a session that has already left the table. Locks are taken in the order io, attrMu,
// lockMu; code that needs more than one of them must keep this order to avoid a deadlock.
void CloseInstr(const std::shared_ptr<Instr>& s) {
    // Cleared before waiting for io, so that PollOne stops calling further handlers while the
    // close is still waiting.
    s->srqEnabled = false;
    // Waits for an exchange in progress to finish, so the transport is not closed underneath it.
    std::lock_guard<std::mutex> io(s->io);
    std::lock_guard<std::mutex> attr(s->attrMu);
    // Set while both mutexes are held, so whoever gets io or attrMu next sees the session as
    // closed before touching the transport or the handler list.
    s->closed = true;
    CloseTransport(*s);
    s->handlers.clear();
    ReleaseLocks(*s);
}

// Takes the object out of the table together with what it owns.
ViStatus CloseObject(ViObject id) {
    Layer& l = L();
    // Objects are collected under tableMu and closed after it is released, because CloseInstr can
    // wait for a long exchange and would otherwise block handle lookups for all sessions.
    std::vector<std::shared_ptr<Object>> gone;
    {
        std::lock_guard<std::mutex> lock(l.tableMu);
        auto it = l.objects.find(id);
        if (it == l.objects.end()) return VI_ERROR_INV_OBJECT;
        // Closing a manager takes its sessions and find lists along. Erasing other elements of an
        // unordered_map leaves the iterator to the manager valid, so it can still be used after
        // the loop.
        if (it->second->kind == Kind::Rm)
            for (auto o = l.objects.begin(); o != l.objects.end();) {
                if (o->second->rm == id) {
                    gone.push_back(o->second);
                    o = l.objects.erase(o);
                } else {
                    ++o;
                }
            }
        gone.push_back(it->second);
        l.objects.erase(id);
    }
    // Find lists and managers need no closing step; they go with their last reference.
    for (auto& o : gone)
        if (o->kind == Kind::Instr) CloseInstr(std::static_pointer_cast<Instr>(o));
    return VI_SUCCESS;
}

// ---- service requests ---------------------------------------------------------------

void PollOne(const std::shared_ptr<Instr>& s) {
    // viEnableEvent asks for a fresh start through this flag instead of writing lastRqs itself. A
    // request that was already standing when events were enabled then counts as new and is
    // signalled.
    if (s->srqRearm.exchange(false)) s->lastRqs = false;
    uint16_t stb = 0;
    {
        // Tried, not waited for: one session in a long read would otherwise hold up the polling of
        // the others. A busy session is simply looked at again on the next pass.
        std::unique_lock<std::mutex> io(s->io, std::try_to_lock);
        // Only an idle session is asked, so that no exchange is cut into.
        if (!io || s->closed || LockedByOther(*s)) return;
        IoSnap snap = Snap(*s);
        if (!IdleLocked(*s, snap)) return;
        // A failed read leaves lastRqs as it was, so it is not mistaken for RQS going clear, which
        // would make the next good poll look like a new request.
        if (ReadStbLocked(*s, snap, stb) < 0) return;
    }
    // A new request is RQS going from clear to set. One that stands is
    // signalled again now and then, so that an event that came just as a
    // handler had cleared the last one is not lost.
    bool rqs = (stb & 0x40) != 0;
    auto now = std::chrono::steady_clock::now();
    // Example: RQS is first seen at 0 ms and stays set. It is signalled then, ignored on the
    // passes that follow, and signalled again on the first pass at or after 1000 ms. If it is seen
    // clear in between, the next set bit is signalled without that wait.
    bool raised = rqs && (!s->lastRqs || now - s->lastSrq >= kSrqRepeat);
    // Recorded before the early return, so passes that signal nothing still follow the bit,
    // including its going clear.
    s->lastRqs = rqs;
    if (!raised || !s->srqEnabled) return;
    s->lastSrq = now;
    // The list is copied and attrMu released before the calls; io was released above. A handler
    // may therefore read the status byte, change the handler list or close the session without
    // deadlocking on these mutexes.
    std::vector<std::pair<ViHndlr, ViAddr>> handlers;
    {
        std::lock_guard<std::mutex> lock(s->attrMu);
        handlers = s->handlers;
    }
    ViEvent event = L().nextEvent++;
    // Tested before each call, so when one handler disables the event or closes the session, the
    // remaining ones are not called.
    for (auto& h : handlers)
        if (s->srqEnabled) h.first(s->id, VI_EVENT_SERVICE_REQ, event, h.second);
}

void SrqLoop() {
    Layer& l = L();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(l.srqMu);
            // Serves as both the pause and the stop signal: it returns true as soon as srqStop is
            // set, and false when the period has passed.
            if (l.srqCv.wait_for(lock, kSrqPollPeriod, [&] { return l.srqStop; })) return;
        }
        // References are gathered under tableMu and polled without it, because polling does device
        // I/O and runs handlers, which may themselves open or close sessions and need the table.
        std::vector<std::shared_ptr<Instr>> sessions;
        {
            std::lock_guard<std::mutex> lock(l.tableMu);
            for (auto& [id, o] : l.objects)
                if (o->kind == Kind::Instr && std::static_pointer_cast<Instr>(o)->srqEnabled)
                    sessions.push_back(std::static_pointer_cast<Instr>(o));
        }
        for (auto& s : sessions) {
            if (l.srqStop) return;
            PollOne(s);
        }
    }
}

void StartSrqThread() {
    // Constructed on the first call, so a program that does not enable events has nothing to stop
    // at exit.
    static SrqThreadStopper stopper;
    Layer& l = L();
    std::lock_guard<std::mutex> lock(l.srqMu);
    // One thread serves all sessions; joinable tells whether it already exists. Both tests are
    // made under srqMu, so two threads enabling events at the same time cannot start two loops.
    if (!l.srqThread.joinable() && !l.srqStop) l.srqThread = std::thread(SrqLoop);
}

// ---- attributes ---------------------------------------------------------------------------

template <class T>
void Put(void* dst, T v) {
    // Copied bytewise because the caller's buffer is untyped and may not be aligned. T decides how
    // many bytes are written, so callers name it explicitly and it must match the attribute's
    // type: Put<ViUInt16> writes two bytes even if the field behind it is wider.
    std::memcpy(dst, &v, sizeof v);
}

void PutString(void* dst, const std::string& s) {
    // Callers must supply 256 characters: up to 255 of text and the terminator. A 300-character
    // name is cut to its first 255.
    size_t n = std::min<size_t>(s.size(), 255);
    std::memcpy(dst, s.data(), n);
    static_cast<char*>(dst)[n] = '\0';
}

// Answers from the stored fields under attrMu without touching the device, so it does not wait for
// a running exchange. The one attribute that needs the port, the count of waiting bytes, is
// handled earlier in viGetAttribute.
ViStatus GetInstrAttr(Instr& s, ViAttr attr, void* v) {
    std::lock_guard<std::mutex> lock(s.attrMu);
    bool asrl = s.rsrc.intf == Intf::Asrl, tcp = s.rsrc.intf == Intf::Tcpip, usb = s.rsrc.intf == Intf::Usb;
    switch (attr) {
    case VI_ATTR_RSRC_CLASS: PutString(v, s.rsrc.rsrcClass); return VI_SUCCESS;
    case VI_ATTR_RSRC_NAME: PutString(v, s.rsrc.canonical); return VI_SUCCESS;
    case VI_ATTR_USER_DATA: Put<ViAddr>(v, s.userData); return VI_SUCCESS;
    case VI_ATTR_TMO_VALUE: Put<ViUInt32>(v, s.tmo); return VI_SUCCESS;
    case VI_ATTR_TERMCHAR: Put<ViUInt8>(v, s.termChar); return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: Put<ViBoolean>(v, s.termCharEn ? VI_TRUE : VI_FALSE); return VI_SUCCESS;
    case VI_ATTR_DEST_INCREMENT: Put<ViInt32>(v, s.destIncrement); return VI_SUCCESS;
    case VI_ATTR_INTF_TYPE:
        Put<ViUInt16>(v, asrl ? VI_INTF_ASRL : tcp ? VI_INTF_TCPIP : VI_INTF_USB);
        return VI_SUCCESS;
    case VI_ATTR_INTF_NUM: Put<ViUInt16>(v, s.rsrc.board); return VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY:
        if (!tcp) return VI_ERROR_NSUP_ATTR;
        Put<ViBoolean>(v, s.noDelay ? VI_TRUE : VI_FALSE);
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_PORT:
        if (!tcp) return VI_ERROR_NSUP_ATTR;
        Put<ViUInt16>(v, s.rsrc.port);
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_ADDR:
        if (!tcp) return VI_ERROR_NSUP_ATTR;
        PutString(v, s.rsrc.host);
        return VI_SUCCESS;
    case VI_ATTR_MANF_ID:
        if (!usb) return VI_ERROR_NSUP_ATTR;
        Put<ViUInt16>(v, s.rsrc.vid);
        return VI_SUCCESS;
    case VI_ATTR_MODEL_CODE:
        if (!usb) return VI_ERROR_NSUP_ATTR;
        Put<ViUInt16>(v, s.rsrc.pid);
        return VI_SUCCESS;
    case VI_ATTR_SLOT:
    case VI_ATTR_MAINFRAME_LA:
        return VI_ERROR_NSUP_ATTR;  // VXI only
    // What is left can only be a serial attribute or an unknown one; the second switch settles
    // which, after other interfaces have been turned away.
    default:
        break;
    }
    if (!asrl) return VI_ERROR_NSUP_ATTR;
    const SerialSettings& set = s.serial;
    switch (attr) {
    case VI_ATTR_ASRL_BAUD: Put<ViUInt32>(v, set.baud); return VI_SUCCESS;
    case VI_ATTR_ASRL_DATA_BITS: Put<ViUInt16>(v, set.dataBits); return VI_SUCCESS;
    case VI_ATTR_ASRL_PARITY: Put<ViUInt16>(v, set.parity); return VI_SUCCESS;
    case VI_ATTR_ASRL_STOP_BITS: Put<ViUInt16>(v, set.stopBits); return VI_SUCCESS;
    case VI_ATTR_ASRL_FLOW_CNTRL: Put<ViUInt16>(v, set.flow); return VI_SUCCESS;
    case VI_ATTR_ASRL_END_IN: Put<ViUInt16>(v, set.endIn); return VI_SUCCESS;
    case VI_ATTR_ASRL_END_OUT: Put<ViUInt16>(v, set.endOut); return VI_SUCCESS;
    case VI_ATTR_ASRL_REPLACE_CHAR: Put<ViUInt8>(v, set.replaceChar); return VI_SUCCESS;
    case VI_ATTR_ASRL_XON_CHAR: Put<ViUInt8>(v, set.xonChar); return VI_SUCCESS;
    case VI_ATTR_ASRL_XOFF_CHAR: Put<ViUInt8>(v, set.xoffChar); return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
    }
}

// Values are range-checked before they are narrowed to the field's type, so an oversized one is
// refused instead of being cut to a valid-looking one. A refused value changes nothing.
ViStatus SetInstrAttr(Instr& s, ViAttr attr, ViAttrState v) {
    std::lock_guard<std::mutex> lock(s.attrMu);
    if (s.closed) return VI_ERROR_INV_OBJECT;
    bool asrl = s.rsrc.intf == Intf::Asrl, tcp = s.rsrc.intf == Intf::Tcpip;
    switch (attr) {
    case VI_ATTR_USER_DATA: s.userData = reinterpret_cast<ViAddr>(static_cast<uintptr_t>(v)); return VI_SUCCESS;
    case VI_ATTR_TMO_VALUE:
        // Without this test 0x100000000 would be narrowed to a timeout of 0.
        if (v > 0xFFFFFFFFull) return VI_ERROR_NSUP_ATTR_STATE;
        s.tmo = static_cast<uint32_t>(v);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (v > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
        s.termChar = static_cast<uint8_t>(v);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        if (v > 1) return VI_ERROR_NSUP_ATTR_STATE;
        s.termCharEn = v != 0;
        return VI_SUCCESS;
    case VI_ATTR_DEST_INCREMENT:
        if (v > 1) return VI_ERROR_NSUP_ATTR_STATE;
        s.destIncrement = static_cast<int32_t>(v);
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY: {
        if (!tcp) return VI_ERROR_NSUP_ATTR;
        if (v > 1) return VI_ERROR_NSUP_ATTR_STATE;
        // The connection is changed first and the field follows on success, so a later read of the
        // attribute reports what is in force.
        ViStatus st = SetNoDelay(s, v != 0);
        if (st == VI_SUCCESS) s.noDelay = v != 0;
        return st;
    }
    case VI_ATTR_RSRC_CLASS:
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_INTF_NUM:
    case VI_ATTR_TCPIP_PORT:
    case VI_ATTR_TCPIP_ADDR:
    case VI_ATTR_ASRL_AVAIL_NUM:
        return VI_ERROR_ATTR_READONLY;
    // These exist on USB sessions alone, so others get the unsupported status, not read-only, in
    // line with GetInstrAttr.
    case VI_ATTR_MANF_ID:
    case VI_ATTR_MODEL_CODE:
        return s.rsrc.intf == Intf::Usb ? VI_ERROR_ATTR_READONLY : VI_ERROR_NSUP_ATTR;
    default:
        break;
    }
    if (!asrl) return VI_ERROR_NSUP_ATTR;
    // Changes are made on a copy, which replaces s.serial at the end. If the port refuses the
    // settings, the stored ones still describe the old state.
    SerialSettings set = s.serial;
    bool line = true;  // whether the port needs the new settings
    switch (attr) {
    case VI_ATTR_ASRL_BAUD:
        if (v == 0 || v > 4000000) return VI_ERROR_NSUP_ATTR_STATE;
        set.baud = static_cast<uint32_t>(v);
        break;
    // Values beyond 16 bits become 0 instead of being truncated, so 0x10008 does not pass as 8
    // data bits. No other range check is made here; the result goes to ApplySerial.
    case VI_ATTR_ASRL_DATA_BITS: set.dataBits = static_cast<uint16_t>(v > 0xFFFF ? 0 : v); break;
    case VI_ATTR_ASRL_PARITY: set.parity = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); break;
    case VI_ATTR_ASRL_STOP_BITS: set.stopBits = static_cast<uint16_t>(v > 0xFFFF ? 0 : v); break;
    case VI_ATTR_ASRL_FLOW_CNTRL: set.flow = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); break;
    case VI_ATTR_ASRL_XON_CHAR:
        if (v > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
        set.xonChar = static_cast<uint8_t>(v);
        break;
    case VI_ATTR_ASRL_XOFF_CHAR:
        if (v > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
        set.xoffChar = static_cast<uint8_t>(v);
        break;
    case VI_ATTR_ASRL_REPLACE_CHAR:
        if (v > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
        set.replaceChar = static_cast<uint8_t>(v);
        // The replacement character and the two end modes are just stored; the port is not
        // reconfigured for them.
        line = false;
        break;
    case VI_ATTR_ASRL_END_IN:
        // The input modes run from 0 to VI_ASRL_END_TERMCHAR. Output allows one more,
        // VI_ASRL_END_BREAK, hence the different bound below.
        if (v > VI_ASRL_END_TERMCHAR) return VI_ERROR_NSUP_ATTR_STATE;
        set.endIn = static_cast<uint16_t>(v);
        line = false;
        break;
    case VI_ATTR_ASRL_END_OUT:
        if (v > VI_ASRL_END_BREAK) return VI_ERROR_NSUP_ATTR_STATE;
        set.endOut = static_cast<uint16_t>(v);
        line = false;
        break;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
    if (line) {
        ViStatus st = ApplySerial(s, set);
        // Negative statuses are errors and leave s.serial untouched; a positive one is a success
        // with a remark, and the settings are kept.
        if (st < 0) return st;
    }
    s.serial = set;
    return VI_SUCCESS;
}

// ---- status descriptions ------------------------------------------------------------------

struct StatusText {
    ViStatus status;
    const char* name;
    const char* text;
};

// The descriptions are the VISA standard's own; VI_ERROR_INV_RESP is this
// layer's (a formatted read whose answer does not fit) and keeps its own.
const StatusText kStatusTexts[] = {
    {VI_SUCCESS, "VI_SUCCESS", "Operation completed successfully."},
    {VI_SUCCESS_EVENT_EN, "VI_SUCCESS_EVENT_EN",
     "Specified event is already enabled for at least one of the specified mechanisms."},
    {VI_SUCCESS_EVENT_DIS, "VI_SUCCESS_EVENT_DIS",
     "Specified event is already disabled for at least one of the specified mechanisms."},
    {VI_SUCCESS_TERM_CHAR, "VI_SUCCESS_TERM_CHAR", "The specified termination character was read."},
    {VI_SUCCESS_MAX_CNT, "VI_SUCCESS_MAX_CNT", "The number of bytes read is equal to the input count."},
    {VI_WARN_NULL_OBJECT, "VI_WARN_NULL_OBJECT", "The specified object reference is uninitialized."},
    {VI_WARN_UNKNOWN_STATUS, "VI_WARN_UNKNOWN_STATUS",
     "The status code passed to the operation could not be interpreted."},
    {VI_SUCCESS_NESTED_EXCLUSIVE, "VI_SUCCESS_NESTED_EXCLUSIVE",
     "Operation completed successfully, and this session has nested exclusive locks."},
    {VI_ERROR_SYSTEM_ERROR, "VI_ERROR_SYSTEM_ERROR", "Unknown system error (miscellaneous error)."},
    {VI_ERROR_INV_OBJECT, "VI_ERROR_INV_OBJECT", "The given session or object reference is invalid."},
    {VI_ERROR_RSRC_LOCKED, "VI_ERROR_RSRC_LOCKED",
     "Specified type of lock cannot be obtained, or specified operation cannot be performed, because the resource is locked."},
    {VI_ERROR_INV_EXPR, "VI_ERROR_INV_EXPR", "Invalid expression specified for search."},
    {VI_ERROR_RSRC_NFOUND, "VI_ERROR_RSRC_NFOUND",
     "Insufficient location information or the device or resource is not present in the system."},
    {VI_ERROR_INV_RSRC_NAME, "VI_ERROR_INV_RSRC_NAME", "Invalid resource reference specified. Parsing error."},
    {VI_ERROR_INV_ACC_MODE, "VI_ERROR_INV_ACC_MODE", "Invalid access mode."},
    {VI_ERROR_TMO, "VI_ERROR_TMO", "Timeout expired before operation completed."},
    {VI_ERROR_NSUP_ATTR, "VI_ERROR_NSUP_ATTR",
     "The specified attribute is not defined or supported by the referenced session, event, or find list."},
    {VI_ERROR_NSUP_ATTR_STATE, "VI_ERROR_NSUP_ATTR_STATE",
     "The specified state of the attribute is not valid, or is not supported as defined by the session, event, or find list."},
    {VI_ERROR_ATTR_READONLY, "VI_ERROR_ATTR_READONLY", "The specified attribute is read-only."},
    {VI_ERROR_INV_LOCK_TYPE, "VI_ERROR_INV_LOCK_TYPE",
     "The specified type of lock is not supported by this resource."},
    {VI_ERROR_INV_EVENT, "VI_ERROR_INV_EVENT", "Specified event type is not supported by the resource."},
    {VI_ERROR_INV_MECH, "VI_ERROR_INV_MECH", "Invalid mechanism specified."},
    {VI_ERROR_HNDLR_NINSTALLED, "VI_ERROR_HNDLR_NINSTALLED", "A handler was not installed."},
    {VI_ERROR_INV_HNDLR_REF, "VI_ERROR_INV_HNDLR_REF",
     "The given handler reference is either invalid or was not installed."},
    {VI_ERROR_INV_SETUP, "VI_ERROR_INV_SETUP",
     "Unable to start operation because setup is invalid (due to attributes being set to an inconsistent state)."},
    {VI_ERROR_ALLOC, "VI_ERROR_ALLOC",
     "Insufficient system resources to perform necessary memory allocation."},
    {VI_ERROR_IO, "VI_ERROR_IO", "Could not perform operation because of I/O error."},
    {VI_ERROR_INV_FMT, "VI_ERROR_INV_FMT", "A format specifier in the format string is invalid."},
    {VI_ERROR_BERR, "VI_ERROR_BERR", "Bus error occurred during transfer."},
    {VI_ERROR_NSUP_FMT, "VI_ERROR_NSUP_FMT", "A format specifier in the format string is not supported."},
    {VI_ERROR_NSUP_OPER, "VI_ERROR_NSUP_OPER",
     "The given session or object reference does not support this operation."},
    {VI_ERROR_USER_BUF, "VI_ERROR_USER_BUF",
     "A specified user buffer is not valid or cannot be accessed for the required size."},
    {VI_ERROR_RSRC_BUSY, "VI_ERROR_RSRC_BUSY", "The resource is valid, but VISA cannot currently access it."},
    {VI_ERROR_INV_PARAMETER, "VI_ERROR_INV_PARAMETER",
     "The value of some parameter (which parameter is not known) is invalid."},
    {VI_ERROR_INV_RESP, "VI_ERROR_INV_RESP", "The instrument's answer does not match the expected format."},
    {VI_ERROR_SESN_NLOCKED, "VI_ERROR_SESN_NLOCKED",
     "The current session did not have a lock on the resource."},
    {VI_ERROR_LIBRARY_NFOUND, "VI_ERROR_LIBRARY_NFOUND",
     "A code library required by VISA could not be located or loaded."},
    {VI_ERROR_CONN_LOST, "VI_ERROR_CONN_LOST", "The connection for the given session has been lost."},
};

}  // namespace

// ---- entry points (C linkage from visa.h) -------------------------------------------------------

ViStatus _VI_FUNC viOpenDefaultRM(ViPSession sesn) {
    // Each call makes a separate manager, so closing one takes along just the sessions and find
    // lists opened through it.
    if (!sesn) return VI_ERROR_USER_BUF;
    *sesn = 0;
    try {
        auto rm = std::make_shared<Object>();
        rm->kind = Kind::Rm;
        *sesn = Register(rm);
        return VI_SUCCESS;
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode accessMode, ViUInt32 openTimeout,
                         ViPSession vi) {
    // Cleared before any check and filled in as the last step, so on a failed open the caller
    // holds a null handle.
    if (vi) *vi = 0;
    auto rm = Find(sesn);
    if (!rm || rm->kind != Kind::Rm) return VI_ERROR_INV_OBJECT;
    if (!vi) return VI_ERROR_USER_BUF;
    // Any other bit is refused, including the one for a shared lock. viLock likewise accepts
    // exclusive locks alone.
    if (accessMode & ~(VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG)) return VI_ERROR_INV_ACC_MODE;
    try {
        auto s = std::make_shared<Instr>();
        ViStatus st = ParseResource(name, s->rsrc);
        if (st != VI_SUCCESS) return st;
        s->kind = Kind::Instr;
        s->rm = sesn;
        // Socket and usbtmc answers end at LF unless the caller says otherwise.
        s->termCharEn = s->rsrc.intf != Intf::Asrl;
        {
            std::lock_guard<std::mutex> io(s->io);
            st = OpenTransport(*s, openTimeout);
        }
        // The session is not in the table yet, so dropping the last reference is enough to discard
        // it.
        if (st < 0) return st;
        // CloseObject cannot find an unregistered session, so the transport just opened has to be
        // closed here by hand.
        if (!Register(s)) {  // the manager was closed meanwhile
            std::lock_guard<std::mutex> io(s->io);
            CloseTransport(*s);
            return VI_ERROR_INV_OBJECT;
        }
        if (accessMode & VI_EXCLUSIVE_LOCK) {
            // Done after Register because the lock records the session's id as owner. The wait
            // gets the full openTimeout again, on top of the time spent connecting.
            st = TakeLock(*s, openTimeout);
            if (st < 0) {
                // Takes the session back out of the table and closes its transport, undoing the
                // open completely.
                CloseObject(s->id);
                return st;
            }
        }
        *vi = s->id;
        return VI_SUCCESS;
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus _VI_FUNC viClose(ViObject vi) {
    // A null handle yields a warning, which is positive, so callers testing for negative statuses
    // do not see a failure.
    if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
    try {
        return CloseObject(vi);
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList findList, ViPUInt32 retCnt,
                             ViChar instrDesc[]) {
    // Outputs are cleared first, so a failed search leaves no old count or name behind.
    if (findList) *findList = 0;
    if (retCnt) *retCnt = 0;
    if (instrDesc) instrDesc[0] = '\0';
    auto rm = Find(sesn);
    if (!rm || rm->kind != Kind::Rm) return VI_ERROR_INV_OBJECT;
    try {
        auto list = std::make_shared<FindList>();
        list->kind = Kind::FindList;
        list->rm = sesn;
        ViStatus st = MatchResources(expr, KnownResources(), list->names);
        if (st < 0) return st;
        if (list->names.empty()) return VI_ERROR_RSRC_NFOUND;
        if (retCnt) *retCnt = static_cast<ViUInt32>(list->names.size());
        if (instrDesc) PutString(instrDesc, list->names[0]);
        // The first name has already gone to the caller, so viFindNext goes on with the second.
        list->next = 1;
        // A caller that wants just the count and the first name may pass null. The list is then
        // not registered, needs no viClose, and is freed on return.
        if (findList) {
            *findList = Register(list);
            if (!*findList) return VI_ERROR_INV_OBJECT;
        }
        return VI_SUCCESS;
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus _VI_FUNC viFindNext(ViFindList findList, ViChar instrDesc[]) {
    auto o = Find(findList);
    if (!o || o->kind != Kind::FindList) return VI_ERROR_INV_OBJECT;
    auto list = std::static_pointer_cast<FindList>(o);
    // The list's attrMu also guards its position, so two threads stepping through one list do not
    // get the same entry.
    std::lock_guard<std::mutex> lock(list->attrMu);
    // With three names, viFindRsrc returns the first, two calls here return the others, and a
    // third call reports not found. A null instrDesc still moves the position on.
    if (list->next >= list->names.size()) return VI_ERROR_RSRC_NFOUND;
    if (instrDesc) PutString(instrDesc, list->names[list->next]);
    ++list->next;
    return VI_SUCCESS;
}

ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
    auto o = Find(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    if (o->kind == Kind::Instr) return SetInstrAttr(static_cast<Instr&>(*o), attrName, attrValue);
    // Managers and find lists carry user data, and managers a timeout as well; other attributes
    // are unsupported on them.
    std::lock_guard<std::mutex> lock(o->attrMu);
    if (attrName == VI_ATTR_USER_DATA) {
        o->userData = reinterpret_cast<ViAddr>(static_cast<uintptr_t>(attrValue));
        return VI_SUCCESS;
    }
    if (attrName == VI_ATTR_TMO_VALUE && o->kind == Kind::Rm) {
        o->tmo = static_cast<uint32_t>(attrValue);
        return VI_SUCCESS;
    }
    return VI_ERROR_NSUP_ATTR;
}

ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue) {
    auto o = Find(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    if (!attrValue) return VI_ERROR_USER_BUF;
    if (o->kind == Kind::Instr) {
        auto& s = static_cast<Instr&>(*o);
        // Asked of the port itself, so it needs io instead of attrMu and waits for an exchange in
        // progress. On other interfaces it falls through to GetInstrAttr, which reports it as
        // unsupported.
        if (attrName == VI_ATTR_ASRL_AVAIL_NUM && s.rsrc.intf == Intf::Asrl) {
            std::lock_guard<std::mutex> io(s.io);
            if (s.closed) return VI_ERROR_INV_OBJECT;
            Put<ViUInt32>(attrValue, BytesAvailable(s));
            return VI_SUCCESS;
        }
        return GetInstrAttr(s, attrName, attrValue);
    }
    std::lock_guard<std::mutex> lock(o->attrMu);
    if (attrName == VI_ATTR_USER_DATA) {
        Put<ViAddr>(attrValue, o->userData);
        return VI_SUCCESS;
    }
    if (attrName == VI_ATTR_TMO_VALUE && o->kind == Kind::Rm) {
        Put<ViUInt32>(attrValue, o->tmo);
        return VI_SUCCESS;
    }
    return VI_ERROR_NSUP_ATTR;
}

// The object handle is ignored, so a status can be described even when opening a session failed
// and there is no valid handle.
ViStatus _VI_FUNC viStatusDesc(ViObject, ViStatus status, ViChar desc[]) {
    if (!desc) return VI_ERROR_USER_BUF;
    for (const StatusText& t : kStatusTexts)
        if (t.status == status) {
            // The caller's buffer must hold 256 characters; snprintf cuts longer text and still
            // terminates it.
            std::snprintf(desc, 256, "%s: %s", t.name, t.text);
            return VI_SUCCESS;
        }
    // The buffer gets readable text for an unknown code too, although the call returns an error.
    std::snprintf(desc, 256, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
    return VI_ERROR_INV_PARAMETER;
}

ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId, ViChar accessKey[]) {
    auto s = FindInstr(vi);
    // The second lookup separates a handle of the wrong kind, such as a manager, from one that
    // does not exist.
    if (!s) return Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    if (lockType != VI_EXCLUSIVE_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    // Keys belong to shared locks, which are refused above, so the caller gets an empty string.
    if (accessKey) accessKey[0] = '\0';
    if (s->closed) return VI_ERROR_INV_OBJECT;
    try {
        return TakeLock(*s, timeout);
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

ViStatus _VI_FUNC viUnlock(ViSession vi) {
    auto s = FindInstr(vi);
    if (!s) return Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    Layer& l = L();
    bool released = false;
    ViStatus st = VI_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(l.lockMu);
        auto it = l.locks.find(s->rsrc.canonical);
        // Only the owning session can unlock; for any other the call fails and the entry stays.
        if (it == l.locks.end() || it->second.owner != s->id || it->second.count == 0)
            return VI_ERROR_SESN_NLOCKED;
        // After two viLock calls, the first unlock leaves count 1 and returns
        // VI_SUCCESS_NESTED_EXCLUSIVE; the second brings it to 0, erases the entry and wakes the
        // waiters.
        if (--it->second.count == 0) {
            l.locks.erase(it);
            released = true;
        } else {
            st = VI_SUCCESS_NESTED_EXCLUSIVE;
        }
    }
    if (released) l.lockCv.notify_all();
    return st;
}

// ---- I/O ------------------------------------------------------------------------------------------

namespace {

// Runs op with the session's I/O to itself, after the common checks.
template <class Op>
ViStatus WithIo(ViSession vi, Op op) {
    // The local reference keeps the session alive until op returns, even if viClose removes it
    // from the table meanwhile.
    auto s = FindInstr(vi);
    if (!s) return Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    try {
        std::lock_guard<std::mutex> io(s->io);
        // Tested after io is obtained, because the session may have been closed while this call
        // was waiting for it.
        if (s->closed) return VI_ERROR_INV_OBJECT;
        if (LockedByOther(*s)) return VI_ERROR_RSRC_LOCKED;
        IoSnap snap = Snap(*s);
        // op runs with io held, and that mutex is not recursive: op must not call an entry point
        // that takes io on the same session, or it blocks itself.
        return op(*s, snap);
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus PrintfLocked(Instr& s, const IoSnap& snap, const std::string& text) {
    size_t done = 0;
    return WriteLocked(s, snap, reinterpret_cast<const uint8_t*>(text.data()), text.size(), done);
}

// What is left of an answer the format did not use goes, so that the next
// read starts on the next answer; an answer that does not end in time is a
// time-out, whatever the format took of it.
ViStatus ScanLocked(Instr& s, const IoSnap& snap, const char* fmt, VaArgs& va) {
    // Reader errors and format errors are tracked apart: the reader knows whether the answer
    // arrived whole, FormatRead whether it suited the format.
    AnswerReader r(s, snap);
    ViStatus st = FormatRead(r, fmt, va);
    // Runs even when the format failed, so a mismatch halfway does not leave the tail for the next
    // read. After a reader error there is nothing more to fetch.
    if (r.Error() >= 0)
        while (r.Peek() >= 0) r.Take();
    // A format error is kept; a reader error replaces a success. If a number was converted but the
    // end of the answer did not arrive in time, the caller gets VI_ERROR_TMO and not success.
    if (r.Error() < 0 && st >= 0) st = r.Error();
    if (r.Error() == VI_ERROR_TMO) ForgetAnswer(s, snap);
    return st;
}

}  // namespace

ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
    if (retCnt) *retCnt = 0;
    return WithIo(vi, [&](Instr& s, const IoSnap& snap) {
        // A null buffer is accepted when the count is 0.
        if (!buf && cnt) return VI_ERROR_USER_BUF;
        size_t done = 0;
        ViStatus st = WriteLocked(s, snap, buf, cnt, done);
        // Set whatever the status, so after a time-out the caller can see how much was sent.
        // viRead reports its count in the same way.
        if (retCnt) *retCnt = static_cast<ViUInt32>(done);
        return st;
    });
}

ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
    if (retCnt) *retCnt = 0;
    return WithIo(vi, [&](Instr& s, const IoSnap& snap) {
        if (!buf && cnt) return VI_ERROR_USER_BUF;
        size_t got = 0;
        ViStatus st = ReadLocked(s, snap, buf, cnt, got);
        if (retCnt) *retCnt = static_cast<ViUInt32>(got);
        return st;
    });
}

ViStatus _VI_FUNC viClear(ViSession vi) {
    return WithIo(vi, [](Instr& s, const IoSnap&) { return ClearLocked(s); });
}

ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status) {
    return WithIo(vi, [&](Instr& s, const IoSnap& snap) {
        if (!status) return VI_ERROR_USER_BUF;
        // Starts at 0 because the caller's variable is written even when the read fails.
        uint16_t stb = 0;
        ViStatus st = ReadStbLocked(s, snap, stb);
        *status = stb;
        return st;
    });
}

ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, va_list params) {
    // The list sits in a struct so that it can be passed by reference: on some platforms va_list
    // is an array type, which decays to a pointer as an argument. Working on a copy leaves the
    // caller's own list for the caller to end.
    VaArgs va;
    va_copy(va.ap, params);
    ViStatus st = WithIo(vi, [&](Instr& s, const IoSnap& snap) {
        std::string text;
        ViStatus f = FormatWrite(writeFmt, va, text);
        // The text is formatted completely before anything is sent, so a bad format puts nothing
        // on the wire.
        return f < 0 ? f : PrintfLocked(s, snap, text);
    });
    // Reached on all paths, since WithIo turns exceptions into a status.
    va_end(va.ap);
    return st;
}

ViStatus _VI_FUNC viPrintf(ViSession vi, ViConstString writeFmt, ...) {
    va_list ap;
    va_start(ap, writeFmt);
    ViStatus st = viVPrintf(vi, writeFmt, ap);
    va_end(ap);
    return st;
}

ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, va_list params) {
    VaArgs va;
    va_copy(va.ap, params);
    ViStatus st = WithIo(vi, [&](Instr& s, const IoSnap& snap) {
        // Checked before reading, so a bad format does not use up an answer that is waiting.
        ViStatus f = CheckScanFormat(readFmt);
        return f < 0 ? f : ScanLocked(s, snap, readFmt, va);
    });
    va_end(va.ap);
    return st;
}

ViStatus _VI_FUNC viScanf(ViSession vi, ViConstString readFmt, ...) {
    va_list ap;
    va_start(ap, readFmt);
    ViStatus st = viVScanf(vi, readFmt, ap);
    va_end(ap);
    return st;
}

ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, va_list params) {
    // One list serves both formats: writing takes its arguments first and reading goes on where it
    // stopped. In viQueryf(vi, "CH%d?", "%lf", 2, &x) the write takes 2 and the read takes &x.
    VaArgs va;
    va_copy(va.ap, params);
    ViStatus st = WithIo(vi, [&](Instr& s, const IoSnap& snap) {
        std::string text;
        ViStatus f = FormatWrite(writeFmt, va, text);
        if (f < 0) return f;
        // Checked before the command goes out; otherwise a bad read format would leave an answer
        // that nobody collects.
        f = CheckScanFormat(readFmt);
        if (f < 0) return f;
        // Write and read happen inside one WithIo call, so another thread using this session
        // cannot get in between and take the answer.
        f = PrintfLocked(s, snap, text);
        if (f < 0) return f;
        return ScanLocked(s, snap, readFmt, va);
    });
    va_end(va.ap);
    return st;
}

ViStatus _VI_FUNC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
    va_list ap;
    // Starts after readFmt, the last named parameter, so the arguments for both formats are in the
    // list.
    va_start(ap, readFmt);
    ViStatus st = viVQueryf(vi, writeFmt, readFmt, ap);
    va_end(ap);
    return st;
}

// ---- events -------------------------------------------------------------------------------------

ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    auto s = FindInstr(vi);
    if (!s) return Find(vi) ? VI_ERROR_INV_EVENT : VI_ERROR_INV_OBJECT;
    if (eventType != VI_EVENT_SERVICE_REQ) return VI_ERROR_INV_EVENT;
    if (!handler) return VI_ERROR_INV_HNDLR_REF;
    try {
        std::lock_guard<std::mutex> lock(s->attrMu);
        // CloseInstr sets closed and empties the list under this same mutex, so no handler can be
        // added after the list was cleared.
        if (s->closed) return VI_ERROR_INV_OBJECT;
        // Duplicates are kept: a pair installed twice is called twice for each signal.
        s->handlers.emplace_back(handler, userHandle);
        return VI_SUCCESS;
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    auto s = FindInstr(vi);
    if (!s) return Find(vi) ? VI_ERROR_INV_EVENT : VI_ERROR_INV_OBJECT;
    if (eventType != VI_EVENT_SERVICE_REQ) return VI_ERROR_INV_EVENT;
    std::lock_guard<std::mutex> lock(s->attrMu);
    auto& h = s->handlers;
    size_t before = h.size();
    // The wildcard removes all handlers whatever their user handle. Otherwise both function and
    // user handle must match, and all equal pairs go together.
    if (handler == VI_ANY_HNDLR) h.clear();
    else
        h.erase(std::remove_if(h.begin(), h.end(),
                               [&](const auto& e) { return e.first == handler && e.second == userHandle; }),
                h.end());
    // An unchanged size means nothing matched, which covers the wildcard on an empty list too.
    return h.size() == before ? VI_ERROR_INV_HNDLR_REF : VI_SUCCESS;
}

ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter) {
    auto s = FindInstr(vi);
    if (!s) return Find(vi) ? VI_ERROR_INV_EVENT : VI_ERROR_INV_OBJECT;
    if (eventType != VI_EVENT_SERVICE_REQ) return VI_ERROR_INV_EVENT;
    // The value must be VI_HNDLR exactly; queueing is not offered, alone or combined with
    // handlers.
    if (mechanism != VI_HNDLR) return VI_ERROR_INV_MECH;
    {
        std::lock_guard<std::mutex> lock(s->attrMu);
        if (s->closed) return VI_ERROR_INV_OBJECT;
        // A handler has to be installed first, so viInstallHandler must come before this call.
        if (s->handlers.empty()) return VI_ERROR_HNDLR_NINSTALLED;
    }
    if (s->srqEnabled) return VI_SUCCESS_EVENT_EN;
    try {
        // Started before the flags are set, so if the thread cannot be created the event stays
        // disabled.
        StartSrqThread();
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
    // Set before srqEnabled, so that once the polling thread sees the session enabled it also
    // finds the request to start afresh.
    s->srqRearm = true;
    s->srqEnabled = true;
    return VI_SUCCESS;
}

ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
    auto s = FindInstr(vi);
    if (!s) return Find(vi) ? VI_ERROR_INV_EVENT : VI_ERROR_INV_OBJECT;
    if (eventType != VI_EVENT_SERVICE_REQ && eventType != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    if (!(mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR))) return VI_ERROR_INV_MECH;
    if (s->closed) return VI_ERROR_INV_OBJECT;
    // The exchange reports in one step whether the event was on. Handlers stay installed, so
    // viEnableEvent can turn it on again without a new viInstallHandler.
    return s->srqEnabled.exchange(false) ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
}

// ---- register access --------------------------------------------------------------------------

namespace {
// No kind of object here has registers to access, so the handle alone decides the status. The
// functions below do not touch their output pointers or source buffers.
ViStatus NoRegisters(ViSession vi) {
    return Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
}
}  // namespace

ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16, ViBusAddress, ViPUInt16) { return NoRegisters(vi); }
ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16, ViBusAddress, ViUInt16) { return NoRegisters(vi); }
ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16, ViBusAddress, ViPUInt32) { return NoRegisters(vi); }
ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16, ViBusAddress, ViUInt32) { return NoRegisters(vi); }
ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) {
    return NoRegisters(vi);
}
