// Instrument search and opening at start-up: the VISA search with its
// identification queries, the opening threads (at most six at once), the
// start-up log of what was found, and closing again.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/asrl.h"
#include "hardware/bu6483l.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/visa/visa.h"

// Finds the configured instruments, opens them, and later resets or closes them.
// OpenAllInstruments first lets the VISA search fill in missing resource strings, then opens
// records without a driver directly and the rest through InstrOpenThread on worker threads. A
// worker hands its result back through the state of its OpenSlot, which Collect polls on the
// calling thread, so the start-up log is written from there. A last pass over the records reports
// what is left, picks the control unit and takes the main unit's inventory. CloseAllInstruments
// ends the sessions but keeps the records, which FreeInstrumentRecords releases.
uint32_t VisaRM = 0;
// Set to zero by OpenAllInstruments and raised by ReportOpenResult, which counts a record once per
// opening.
int32_t OpenedCount = 0, OpenErrorCount = 0, OpenWarningCount = 0, NotFoundCount = 0;
// Collect rebuilds this list on each poll. ShownInits keeps the list last painted, so that the
// panel is redrawn only on a change.
InstrRecord* RunningInits[OPEN_THREADS_MAX];
InstrRecord* ShownInits[OPEN_THREADS_MAX];
int32_t BreakdownTester = 0;
int32_t HvModuleCount = 0;
// Indexed by high-voltage module number, 0 to 31; each entry counts the map bytes that name that
// module.
int32_t HvModuleChannels[32];

namespace {

// One opening job, zero-filled; state 0 running, 1 done, -1 reported. The
// state is written once by the job's thread and polled by the main thread.
struct OpenSlot {
    // Stored with release order after the other results and loaded with acquire order, so a reader
    // that sees 1 also sees the outputs and the record as the thread left them.
    std::atomic<int32_t> state;
    // ReportInventory logs out2 and out3 as module counts; when both are 0 the opening is treated
    // as having found no hardware.
    int32_t out1, out2, out3;  // the main unit's init outputs
    InstrRecord* instr;
};

using InitMainFn = int32_t (*)(int32_t*, int32_t*, int32_t*, uint32_t*);
using InitMainExFn = int32_t (*)(const char*, const char*, int32_t*, int32_t*, int32_t*, uint32_t*);
using Int1Fn = int32_t (*)(uint32_t, int32_t);
using ModuleTypeQueryFn = int32_t (*)(uint32_t, uint16_t, uint16_t*, uint16_t*);
using ConnectFn = int32_t (*)(uint32_t, uint32_t, int32_t, int32_t, int32_t);

// Costs one pointer test when no trace is installed. The compiler does not check the arguments
// against the format, so they must match by hand.
template <class... A>
void Trace(const char* format, A... args) {
    if (SpyTrace) SpyTrace(32, format, args...);
}

bool IsMain(const InstrRecord* r) { return r && (r->flags & INSTR_MAIN); }

// A text the driver owns, handed over as a 32-bit attribute value.
const char* AttrText(int32_t value) {
    // The detour through uint32_t prevents sign extension: 0x80001000 is negative as int32_t and
    // would widen to 0xFFFFFFFF80001000 in a 64-bit build.
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

// The text of a status from the record's driver (session 0), else empty.
void StatusTextOf(InstrRecord* r, int32_t status) {
    // Emptied first so that no earlier message survives a status of 0 or a driver without a
    // message function. The last byte is forced to zero in case the driver fills the field.
    r->message[0] = '\0';
    if (status && r->errorMessage) r->errorMessage(0, status, r->message);
    r->message[sizeof r->message - 1] = '\0';
}

// viStatusDesc is not told a buffer size, so it writes to a roomy local array and CopyField fits
// the text to the record.
void VisaStatusText(InstrRecord* r, int32_t status) {
    char text[512] = "";
    viStatusDesc(VisaRM, status, text);
    CopyField(r->message, sizeof r->message, text);
}

// Calibration and the second function after a successful opening.
void AfterOpen(InstrRecord* r) {
    // A calibration error is kept only if the opening left no status, so that an earlier warning
    // is not lost. The second function runs in either case.
    if (r->calibration) {
        int32_t st = reinterpret_cast<DrvSessionFn>(r->calibration)(r->session);
        if (st < 0 && r->lastStatus == 0) {
            r->lastStatus = st;
            StatusTextOf(r, st);
        }
    }
    if (r->secondFunc) reinterpret_cast<Int1Fn>(r->secondFunc)(r->session, r->calibParam);
}

// The modules a carrier finds in its positions.
void OpenCarrierModules(InstrRecord* carrier) {
    // Called without a null test: InstrOpenThread checks moduleTypeQuery before coming here, on
    // the carrier's own thread.
    auto query = reinterpret_cast<ModuleTypeQueryFn>(carrier->moduleTypeQuery);
    for (int k = 1; k <= 8; ++k) {
        InstrRecord* m = carrier->mezzanines[k - 1];
        if (!m) continue;
        // Base 0 accepts decimal and 0x notation alike. The comparison below uses the low 16 bits,
        // the width in which the carrier answers.
        long model = std::strtol(m->model, nullptr, 0);
        uint16_t present = 0, type = 0;
        // A failed query, an empty position or another type than configured leaves the module
        // record closed.
        if (query(carrier->session, static_cast<uint16_t>(k), &present, &type) != 0 || !present ||
            type != static_cast<uint16_t>(model))
            continue;
        // The module is reached through the carrier, so it takes the carrier's resource string.
        CopyField(m->resource, sizeof m->resource, carrier->resource);
        // This status stands when the module has no init function.
        int32_t st = VI_ERROR_LIBRARY_NFOUND;
        if (m->init) {
            st = reinterpret_cast<DrvInitFn>(m->init)(m->resource, 0, 0, &m->session);
            if (st >= 0 && m->connect)
                st = reinterpret_cast<ConnectFn>(m->connect)(m->session, carrier->session, k, 1, 1);
        }
        m->lastStatus = st;
        StatusTextOf(m, st);
        if (m->session) {
            AfterOpen(m);
            // The module has no bus place of its own and takes over the carrier's.
            m->interfaceType = carrier->interfaceType;
            m->vxiInterface = carrier->vxiInterface;
            m->frame = carrier->frame;
            m->frameLa = carrier->frameLa;
            m->logicalAddress = carrier->logicalAddress;
            CopyField(m->address, sizeof m->address, carrier->address);
        }
    }
}

// ---- the search ---------------------------------------------------------------------

bool EmptyOrAny(const char* configured) { return !configured[0] || configured[0] == '*'; }

// One location query of a KORVANT module: the command, then the status
// byte says whether an answer waits.
bool AskLocation(ViSession vi, const char* command) {
    // Bit 0x10 is the message-available bit of IEEE 488.2, and 0x04 signals a queued error in
    // SCPI. On true the answer is still unread and the caller must fetch it; on false the device
    // is cleared, so that no remainder mixes with the next query.
    ViUInt16 stb = 0;
    if (viPrintf(vi, command) < VI_SUCCESS || viReadSTB(vi, &stb) < VI_SUCCESS || (stb & 0x04) ||
        !(stb & 0x10)) {
        viClear(vi);
        return false;
    }
    return true;
}

// Identifies a message-based resource and gives it to the first record
// that asks for what it answers.
void IdentifyResource(ViSession vi, const char* rsrc) {
    // The lock keeps other sessions from slipping in between the query and its answer. A resource
    // still locked after 2000 ms is passed over.
    if (viLock(vi, VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL) < VI_SUCCESS) return;
    char idn[140] = "";
    ViStatus st = viQueryf(vi, "*IDN?\n", "%139t", idn);
    // One more try for a device that answered without an error but with an empty text.
    if (st >= VI_SUCCESS && !idn[0]) st = viQueryf(vi, "*IDN?\n", "%139t", idn);
    viUnlock(vi);
    if (st < VI_SUCCESS) return;
    if (char* e = std::strpbrk(idn, "\r\n")) *e = '\0';
    // The answer needs three commas. "KORVANT,LOBRA7,123,1.0" gives the identity "KORVANT,LOBRA7"
    // and the serial "123"; an answer with fewer fields is dropped.
    const char* c1 = std::strchr(idn, ',');
    const char* c2 = c1 ? std::strchr(c1 + 1, ',') : nullptr;
    const char* c3 = c2 ? std::strchr(c2 + 1, ',') : nullptr;
    if (!c3) return;
    std::string identity(static_cast<const char*>(idn), c2);
    std::string serial(c2 + 1, c3);
    std::string place;
    int32_t addrId = -1, switchId = -1;
    // Only these families are asked where they sit. For others the place stays empty and both
    // numbers stay -1, so a record that demands a location cannot match them.
    if (StartsNoCaseAscii(identity.c_str(), "KORVANT,LOBRA") ||
        StartsNoCaseAscii(identity.c_str(), "KORVANT,VQMATRIX") ||
        StartsNoCaseAscii(identity.c_str(), "KORVANT,VQMUX")) {
        if (AskLocation(vi, "CONF:PLACEID?\n")) {
            char text[257] = "";
            if (viScanf(vi, "%256t", text) >= VI_SUCCESS) {
                if (char* e = std::strpbrk(text, "\r\n")) *e = '\0';
                if (std::strcmp(text, "none") != 0) place = text;
            }
        }
        ViInt32 v = 0;
        if (AskLocation(vi, "CONF:ADDRID?\n") && viScanf(vi, "%d", &v) >= VI_SUCCESS) addrId = v;
        if (AskLocation(vi, "CONF:SWITCHID?\n") && viScanf(vi, "%d", &v) >= VI_SUCCESS) switchId = v;
    }
    // An empty or "*" text and a number of zero or less in the record accept anything. The first
    // match in list order takes the resource and no longer counts as free, so a second identical
    // instrument goes to the next matching record.
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!EmptyOrAny(r->resource)) continue;
        if (!EqualNoCaseAscii(r->model, identity.c_str())) continue;
        if (!EmptyOrAny(r->address) && !EqualNoCaseAscii(r->address, serial.c_str())) continue;
        if (!EmptyOrAny(r->placeId) && !EqualNoCaseAscii(r->placeId, place.c_str())) continue;
        if (r->addressId > 0 && r->addressId != addrId) continue;
        if (r->switchId > 0 && r->switchId != switchId) continue;
        CopyField(r->resource, sizeof r->resource, rsrc);
        return;
    }
}

// A VXI module is known by its place in a frame and its codes.
void IdentifyVxi(ViSession vi, const char* rsrc, int intfNum) {
    // The slot is compared with the record's logicalAddress, and the frame's logical address with
    // frameLa.
    ViInt16 slot = 0, la = 0;
    if (viGetAttribute(vi, VI_ATTR_SLOT, &slot) < VI_SUCCESS || slot < 1) return;
    viGetAttribute(vi, VI_ATTR_MAINFRAME_LA, &la);
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (r->vxiInterface != intfNum || r->frameLa != la || r->logicalAddress != slot) continue;
        ViUInt16 manf = 0, model = 0;
        viGetAttribute(vi, VI_ATTR_MANF_ID, &manf);
        viGetAttribute(vi, VI_ATTR_MODEL_CODE, &model);
        char codes[32];
        // Only the low 12 bits of the model code count: 0x0FF6 and 0xF123 give "0x0FF6,0x0123".
        // The comparison is exact, so the record must use capital hex digits and four places.
        std::snprintf(codes, sizeof codes, "0x%04X,0x%04X", manf, model & 0xFFF);
        if (std::strcmp(codes, r->model) == 0) CopyField(r->resource, sizeof r->resource, rsrc);
        // The first record configured for this place settles the matter, even when its codes
        // differ and it gets no resource.
        return;
    }
}

// A message-based resource goes to a record still without its resource that
// names the identity it answers ("MANUFACTURER,MODEL", one comma). Without
// such a record no answer could be taken, so none is asked for: a serial
// port with nothing on it would hold the start-up for each query's time-out.
bool AnyRecordWantsIdentity() {
    for (int i = 0; i < InstrCount; ++i) {
        const InstrRecord* r = InstrList[i];
        if (!EmptyOrAny(r->resource)) continue;
        const char* comma = std::strchr(r->model, ',');
        if (comma && !std::strchr(comma + 1, ',')) return true;
    }
    return false;
}

bool AnyRecordInVxiFrame() {
    for (int i = 0; i < InstrCount; ++i)
        if (InstrList[i]->interfaceType == 2 && InstrList[i]->logicalAddress > 0) return true;
    return false;
}

// The number of resources the search looked at.
int SearchResources() {
    // If no record could gain anything from a search, the buses are left alone and no resource is
    // opened.
    const bool identify = AnyRecordWantsIdentity();
    const bool vxi = AnyRecordInVxiFrame();
    if (!identify && !vxi) return 0;
    ViFindList list = 0;
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN] = "";
    // The pattern matches resources ending in INSTR, which leaves sockets out. This call already
    // delivers the first description, so viFindNext is used only from the second one on.
    if (viFindRsrc(VisaRM, "?*INSTR", &list, &count, desc) < VI_SUCCESS) return 0;
    for (ViUInt32 i = 0; i < count; ++i) {
        if (i > 0 && viFindNext(list, desc) < VI_SUCCESS) break;
        ViSession vi = 0;
        // A resource that cannot be opened is skipped and the search goes on with the next.
        if (viOpen(VisaRM, desc, VI_NULL, VI_NULL, &vi) < VI_SUCCESS) continue;
        ViUInt16 type = 0, num = 0;
        viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type);
        viGetAttribute(vi, VI_ATTR_INTF_NUM, &num);
        switch (type) {
        case VI_INTF_GPIB:
        case VI_INTF_ASRL:
        case VI_INTF_TCPIP:
        case VI_INTF_USB:
            if (identify) IdentifyResource(vi, desc);
            break;
        case VI_INTF_VXI:
        case VI_INTF_GPIB_VXI:
            if (vxi) IdentifyVxi(vi, desc, num);
            break;
        default: break;
        }
        // Closed before the opening begins, so that the driver can take the resource itself.
        viClose(vi);
    }
    viClose(list);
    Delay(0.2);
    return static_cast<int>(count);
}

// ---- the opening ----------------------------------------------------------------------

struct Opening {
    // Sized once and not grown afterwards: the threads hold addresses of slots, and an atomic
    // cannot be moved.
    std::vector<OpenSlot> slots;
    std::vector<HANDLE> threads;
    size_t used = 0;
    // Index of the main unit's slot, or -1 when none was started; ReportInventory needs that
    // slot's outputs.
    int mainSlot = -1;
};

// Polling comes about every millisecond, so an unchanged list returns here before any drawing or
// event handling.
void ShowRunning() {
    if (std::memcmp(RunningInits, ShownInits, sizeof ShownInits) == 0) return;
    std::memcpy(ShownInits, RunningInits, sizeof ShownInits);
    if (StartStatusText) {
        std::string text;
        for (InstrRecord* r : ShownInits)
            if (r) text += std::string("инициализация ") + InstrDisplayName(r) + " ...\n";
        CopyField(StartStatusText, START_STATUS_TEXT_SIZE, text.c_str());
        ShowStartStatus();
    }
    ProcessSystemEvents();
}

// Reports the finished openings and lists the running ones; how many run.
int Collect(Opening& o) {
    // Built anew from the slot states on each call, so a finished opening drops out without being
    // searched for.
    std::memset(RunningInits, 0, sizeof RunningInits);
    int running = 0;
    for (size_t i = 0; i < o.used; ++i) {
        OpenSlot& s = o.slots[i];
        int32_t state = s.state.load(std::memory_order_acquire);
        if (state == 0) {
            if (running < OPEN_THREADS_MAX) RunningInits[running] = s.instr;
            ++running;
        } else if (state > 0) {
            ReportOpenResult(s.instr);
            // Marks the slot as reported, so that later polls neither log it again nor count it as
            // running.
            s.state.store(-1);
        }
    }
    ShowRunning();
    return running;
}

void StartOpening(Opening& o, InstrRecord* r) {
    // OpenAllInstruments makes at least as many slots as there are records and starts each record
    // at most once, so this limit is not reached from there.
    if (o.used >= o.slots.size()) return;
    while (Collect(o) >= OPEN_THREADS_MAX) Sleep(1);
    OpenSlot& s = o.slots[o.used];
    s.instr = r;
    // The opening thread writes the record's flags: read them before it runs.
    const bool main = IsMain(r);
    if (main) o.mainSlot = static_cast<int>(o.used);
    // Counted before the thread starts, so that the next Collect already includes the slot.
    ++o.used;
    HANDLE h = CreateThread(nullptr, 8192, InstrOpenThread, &s, 0, nullptr);
    if (h) o.threads.push_back(h);
    else InstrOpenThread(&s);  // no thread to be had: open it here
    // The main unit gets a head start of up to 2 s before the next opening begins. If it finishes
    // after 300 ms the wait ends then; if it needs longer it goes on alongside the others.
    if (main) {
        // Another thread's work: waited for by the host's clock, also on a
        // thread timed by a clock of its own.
        const uint64_t start = GetTickCount64();
        while (s.state.load(std::memory_order_acquire) == 0 && GetTickCount64() - start < 2000) Sleep(1);
    }
}

// The inventory of the main unit in the start-up log.
void ReportInventory(InstrRecord* r, const OpenSlot& s) {
    // Runs after the opening threads have been joined, so the slot and the record no longer
    // change. The configuration block may be absent.
    ConfigBlock* d = d6483;
    const uint32_t vi = r->session;
    if (s.out2 == 0) {
        // With neither kind of module present the check flags are cleared, which also suppresses
        // the self-test at the end.
        if (s.out3 == 0 && d) d->CheckFlags = 0;
        if (!d || !(d->CheckFlags & 0x3)) StartLogPrintf("  модули OMRIK3,OMRIK4 или CUDRA отсутствуют!");
    } else {
        int32_t v = 0;
        // Type and revision come from the driver, with 4 and 3 as fallbacks when the query fails.
        // ApplyHwMeasRanges and later loads of the defaults choose their ranges by them.
        HwType = vq6483_attr32_q(vi, 0, 5, &v) == 0 ? v : 4;
        if (HwType == 2 || HwType == 3) HwRevision = vq6483_attr32_q(vi, 0, 9, &v) == 0 ? v : 3;
        else if (HwType == 6) HwRevision = 3;
        switch (HwType) {
        case 1: StartLogPrintf("  модулей OMRIK3 - %d", s.out2); break;
        case 2: StartLogPrintf("  модулей OMRIK4 v.%d - %d", HwRevision, s.out2); break;
        case 3: StartLogPrintf("  модулей OMRIK4m v.%d - %d", HwRevision, s.out2); break;
        case 4: StartLogPrintf("  инструментов CUDRA - %d", s.out2); break;
        case 5: StartLogPrintf("  инструментов NEPTA-231 - %d", s.out2); break;
        case 6: StartLogPrintf("  инструментов CUDRA-1000 - %d", s.out2); break;
        case 8: StartLogPrintf("  инструментов OMRIK-AXIe0 - %d", s.out2); break;
        case 9: StartLogPrintf("  инструментов OMRIK-N на R729 - %d", s.out2); break;
        default: StartLogPrintf("  модулей OMRIKx - %d", s.out2); break;
        }
    }
    int32_t v = 0;
    // The value is a text pointer in 32 bits, so 0 must be ruled out before it is read as text.
    if (vq6483_attr32_q(vi, 0, 7, &v) == 0 && v && AttrText(v)[0])
        StartLogPrintf("  LCR-измеритель - %s", AttrText(v));
    BreakdownTester = 0;
    v = 0;
    if (vq6483_attr32_q(vi, 0, 8, &v) == 0 && v && AttrText(v)[0]) {
        StartLogPrintf("  Пробойная установка - %s", AttrText(v));
        BreakdownTester = 1;
    }
    if (s.out3 == 0) {
        if (!d || !(d->CheckFlags & 0x1)) StartLogPrintf("  модули высоковольтных коммутаторов отсутствуют!");
    } else if (HwType != 5) {
        StartLogPrintf("  модулей LOBRA - %d", s.out3);
    }

    HvModuleCount = 0;
    std::memset(HvModuleChannels, 0, sizeof HvModuleChannels);
    if (d) {
        // Cleared first, so that a failed query leaves a null map or a size of 0 and the loop
        // below does not run.
        d->hwAttr36 = 0;
        d->hwAttr37 = 0;
        int32_t size = 0, map = 0;
        if (vq6483_attr32_q(vi, 0, 36, &size) == 0) d->hwAttr36 = size;
        if (vq6483_attr32_q(vi, 0, 37, &map) == 0) d->hwAttr37 = map;
        auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(d->hwAttr37)));
        // Each byte names the high-voltage module of one entry and 0xFF means none. The bytes 0,
        // 0, 2, 0xFF, 40 give HvModuleCount 3 (highest number plus one), two entries for module 0
        // and one for module 2. The 40 is out of range and is overwritten with 0xFF in the map
        // itself.
        for (int32_t i = 0; bytes && i < d->hwAttr36; ++i) {
            uint8_t m = bytes[i];
            if (m == 0xFF) continue;
            if (m < 32) {
                if (m + 1 > HvModuleCount) HvModuleCount = m + 1;
                ++HvModuleChannels[m];
            } else {
                bytes[i] = 0xFF;
            }
        }
        if (d->CheckFlags) {
            if (StartStatusText) {
                std::snprintf(StartStatusText, START_STATUS_TEXT_SIZE, "Самопроверка аппаратуры %s..", InstrDisplayName(r));
                ShowStartStatus();
            }
            // Painted before the test, because the test holds this thread until it returns.
            ProcessDrawEvents();
            char heading[160];
            std::snprintf(heading, sizeof heading, "\n===== Ошибки проверки аппаратуры %s:", InstrDisplayName(r));
            int32_t result = 0;
            // The driver writes its findings straight to the start-up log through the function
            // passed here.
            vq6483_hw_test(vi, static_cast<int32_t>(d->CheckFlags), heading, StartLogPrintf, &result);
        }
    }
}

// The first control unit becomes the front panel of the tester.
void ChooseControlUnit(InstrRecord* r) {
    ControlUnit& u = ControlUnitState;
    // Set even without a session, so that a second control unit is not chosen in its place.
    // UnitPresent still tests the session before lamps are driven.
    u.instr = r;
    if (!r->session) return;
    int32_t n = 0;
    if (bu6483l_get_nchans(r->session, &n) == 0) u.outputCount = n;
    n = 0;
    if (bu6483l_get_nbuttons(r->session, &n) == 0) u.buttonCount = n;
    // Button events are requested only if the configuration uses a button: one of the first three,
    // or a user button within both the unit's count and 16.
    bool wanted = (u.buttons[0] || u.buttons[1] || u.buttons[2]) && u.buttonCount >= 1;
    for (int k = 0; k < u.buttonCount && k < 16 && !wanted; ++k) wanted = u.userButtons[k] != 0;
    if (!wanted) return;
    // The handler is installed before events are enabled, so that no press arrives without one.
    bu6483l_set_button_callback(r->session, ControlUnitButtonEvent, &ControlUnitState);
    bu6483l_enable_button_events(r->session, 1);
}

}  // namespace

// Returns a static buffer that the next call rewrites. Here only the main unit's opening thread
// uses it.
const char* ResistanceCalibrationFile() {
    static char path[MAX_PATHNAME_LEN];
    std::snprintf(path, sizeof path, "%s/vxi6483_DR.cfg", CommonDataDir());
    return path;
}

// Each path with a slot must end by storing 1 in its state, because Collect would otherwise count
// the opening as running for ever. A record without an init function passes straight through with
// its status unchanged.
uint32_t InstrOpenThread(void* param) {
    auto* slot = static_cast<OpenSlot*>(param);
    InstrRecord* r = slot ? slot->instr : nullptr;
    if (r && r->init) {
        if (IsMain(r)) {
            // Opened into a word of its own and published whole: the unit's
            // clock is read by the thread that waits for the opening.
            std::atomic_ref<uint32_t> published(r->session);
            uint32_t session = 0;
            if (!r->initEx) {
                r->lastStatus = reinterpret_cast<InitMainFn>(r->init)(&slot->out1, &slot->out2, &slot->out3,
                                                                      &session);
            } else {
                const char* calib = ResistanceCalibrationFile();
                // The extended init gets the calibration file only if it exists, otherwise a null
                // pointer.
                bool present = calib && calib[0] && FileExists(calib, nullptr) == 1;
                r->lastStatus = reinterpret_cast<InitMainExFn>(r->initEx)(
                    "vxi6483.ini", present ? calib : nullptr, &slot->out1, &slot->out2, &slot->out3, &session);
            }
            published.store(session);
            vq6483_attr32(r->session, 0, 100, 0);
            if (r->session) {
                if (d6483) {
                    // ReportOpenResult reads these two words to decide how to word a failure of
                    // the main unit.
                    d6483->initWord2 = slot->out2;
                    d6483->initWord3 = slot->out3;
                }
                // A session without any modules is no usable unit. It is closed and published as
                // 0, and the status makes ReportOpenResult count the unit as not found and not as
                // an error.
                if (slot->out2 == 0 && slot->out3 == 0) {
                    if (r->close) r->close(r->session);
                    published.store(0);
                    r->lastStatus = VI_ERROR_RSRC_NFOUND;
                    std::snprintf(r->message, sizeof r->message, "Не найдена аппаратура %s", InstrDisplayName(r));
                    slot->state.store(1, std::memory_order_release);
                    return 0;
                }
            }
        } else {
            // These drivers take their settings from the whole record; the others need only the
            // resource string.
            if (r->flags & (INSTR_MBASED | INSTR_MODBUS))
                r->lastStatus = reinterpret_cast<DrvInitRecordFn>(r->init)(r);
            else
                r->lastStatus = reinterpret_cast<DrvInitFn>(r->init)(r->resource, 1, 1, &r->session);
            Trace("%s init %s return %X\n", r->driverFile, r->resource, static_cast<unsigned>(r->lastStatus));
        }
        StatusTextOf(r, r->lastStatus);
        // The session decides and not the status, since a positive status is a warning with the
        // instrument open.
        if (r->session) {
            if (std::strstr(r->resource, "SOCKET")) r->flags |= INSTR_SOCKET;
            HardwareHooks.setInstanceHardwareHolder(GetCurrentProcessId());
            AfterOpen(r);
            // Follows the carrier's own opening on the same thread, because its modules are
            // reached through its session.
            if ((r->descrBits & DESCR_BASE) && r->moduleTypeQuery) OpenCarrierModules(r);
        }
    }
    if (slot) slot->state.store(1, std::memory_order_release);
    return 0;
}

// Reports a record once: the marker set at the end makes later calls return at once, until
// OpenAllInstruments clears it. An instrument opened with a warning counts both as opened and as a
// warning.
void ReportOpenResult(InstrRecord* r) {
    if (!r || r->lastStatus == OPEN_STATUS_REPORTED) return;
    if (r->session) ++OpenedCount;
    // "Resource not found" is turned into 0, so that an absent instrument reaches the branch for
    // missing ones and not the one for errors.
    int32_t st = r->lastStatus == VI_ERROR_RSRC_NFOUND ? 0 : r->lastStatus;
    if (st > 0) {
        StartLogPrintf(" * Предупреждение при открытии %s:\n(%08X) %s", InstrDisplayName(r), static_cast<unsigned>(st),
                       r->message);
        ++OpenWarningCount;
    } else if (st < 0) {
        // When the main unit's driver found no modules, or there is no block to tell, only the
        // message is logged, without a status code.
        if (IsMain(r) && (!d6483 || (d6483->initWord2 == 0 && d6483->initWord3 == 0)))
            StartLogPrintf(" * %s\n", r->message);
        else
            StartLogPrintf(" * Ошибка при открытии %s:\n(%08X) %s", InstrDisplayName(r), static_cast<unsigned>(st),
                           r->message);
        ++OpenErrorCount;
    } else if (r->session) {
        StartLogPrintf("Открыт инструмент %s", InstrDisplayName(r));
    } else if (!EqualNoCaseAscii(r->typeName, "LCR6483") && !EqualNoCaseAscii(r->typeName, "ZE1920")) {
        // The two types excluded above are neither logged nor counted when they are absent.
        StartLogPrintf(" * Не найден инструмент %s", InstrDisplayName(r));
        ++NotFoundCount;
    }
    r->lastStatus = OPEN_STATUS_REPORTED;
}

// Returns the number of configured records, not of opened ones; OpenedCount holds the latter.
int OpenAllInstruments() {
    char folder[MAX_PATHNAME_LEN] = "", programDir[MAX_PATHNAME_LEN] = "";
    GetDir(folder);
    GetProjectDir(programDir);
    // Relative file names used during the opening resolve against the program directory. The
    // caller's directory is restored before the return.
    SetDir(programDir);

    CreateStartPanel("");
    if (StartStatusText) {
        CopyField(StartStatusText, START_STATUS_TEXT_SIZE, "Поиск инструментов...");
        ShowStartStatus();
    }
    CoreHooks.pumpEvents();
    OpenedCount = OpenErrorCount = OpenWarningCount = NotFoundCount = 0;
    // The main unit's calls from its opening on are judged by its preparation;
    // what an earlier session's preparation left is void.
    DriverErrorStatus = 0;
    DriverErrorCall = nullptr;
    MainUnitPrepError[0] = '\0';

    // Without a resource manager nothing can be opened. A search that finds
    // nothing still lets the configured resources and the main unit open:
    // sockets and the unit's own bus are not listed by the search here.
    ViSession rm = 0;
    const bool haveRm = viOpenDefaultRM(&rm) >= VI_SUCCESS;
    VisaRM = haveRm ? rm : 0;
    int found = haveRm ? SearchResources() : 0;
    // A wildcard that the search could not fill becomes empty, so it is reported as not found and
    // is not handed to a driver as an address.
    for (int i = 0; i < InstrCount; ++i)
        if (InstrList[i]->resource[0] == '*') InstrList[i]->resource[0] = '\0';

    Opening o;
    // Room for each record, and at least 64 more than the search found: 10 found with 80 records
    // gives 80 slots, 30 found gives 94.
    o.slots = std::vector<OpenSlot>(static_cast<size_t>(found + 64 > InstrCount ? found + 64 : InstrCount));
    // Forgets what an earlier opening displayed, so that the first running instrument is drawn.
    std::memset(ShownInits, 0, sizeof ShownInits);
    if (haveRm) {
        StartLogPrintf("Инициализация инструментов...");
        StartLogPrintf("%s", "");
        if (StartStatusText) {
            CopyField(StartStatusText, START_STATUS_TEXT_SIZE, "Инициализация инструментов...");
            ShowStartStatus();
        }
        CoreHooks.pumpEvents();

        for (int i = 0; i < InstrCount; ++i) {
            InstrRecord* r = InstrList[i];
            r->session = 0;
            // This pass handles records with a resource but without a driver of their own. They
            // are opened here one after another as plain VISA sessions.
            if (IsMain(r) || !r->resource[0] || !((r->descrBits & DESCR_NODRIVER) || !r->init)) continue;
            ViSession vi = 0;
            ViStatus st = viOpen(VisaRM, r->resource, VI_NULL, VI_NULL, &vi);
            // Compared with exact success, so a warning is kept for the report although the
            // session is open.
            if (st != VI_SUCCESS) {
                r->lastStatus = st;
                VisaStatusText(r, st);
            }
            if (vi) {
                r->session = vi;
                char cls[256] = "";
                if (viGetAttribute(vi, VI_ATTR_RSRC_CLASS, cls) >= VI_SUCCESS && std::strcmp(cls, "SOCKET") == 0)
                    r->flags |= INSTR_SOCKET;
            }
        }
        for (int i = 0; i < InstrCount; ++i) {
            InstrRecord* r = InstrList[i];
            // Skips what the pass above opened, and the command record, which later borrows the
            // main unit's session. Only the main unit may be opened without a resource string.
            if (r->session || (r->flags & INSTR_CMD_MAIN) || !(r->resource[0] || IsMain(r))) continue;
            int32_t bound = 0;
            if (IsMain(r) && !r->initEx && !LoadMainDriver(r->driverFile)) bound = VI_ERROR_LIBRARY_NFOUND;
            if (!(r->descrBits & DESCR_NODRIVER)) {
                if (bound) {
                    r->lastStatus = bound;
                    VisaStatusText(r, bound);
                }
                StartOpening(o, r);
            } else {
                r->lastStatus = bound;
                VisaStatusText(r, bound);
            }
        }
    }
    while (Collect(o) > 0) Sleep(1);
    // A finished state does not mean that the thread has ended, so each one is joined before its
    // handle is closed and before the slots go out of scope.
    for (HANDLE h : o.threads) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }

    // Reports in list order what Collect has not reported; for the rest the marker makes
    // ReportOpenResult do nothing. Records without a resource end up here as not found.
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (r->flags & INSTR_CMD_MAIN) continue;
        if (!IsMain(r) && !r->resource[0]) {
            ReportOpenResult(r);
        } else if ((r->flags & INSTR_CONTROL_UNIT) && !ControlUnitState.instr) {
            // Reached only by the first control unit; a further one takes the ordinary branch
            // below.
            ChooseControlUnit(r);
        } else {
            ReportOpenResult(r);
            if (IsMain(r) && r->session) {
                for (int j = 0; j < InstrCount; ++j)
                    if (InstrList[j]->flags & INSTR_CMD_MAIN) {
                        // The first command record shares the main unit's session.
                        // CloseAllInstruments must therefore not close it a second time.
                        InstrList[j]->session = r->session;
                        break;
                    }
                // The inventory needs the outputs of the opening, so it is taken only for the
                // record that used the main slot.
                if (o.mainSlot >= 0 && o.slots[o.mainSlot].instr == r) ReportInventory(r, o.slots[o.mainSlot]);
            }
        }
        // Removes the reported marker, so that a later opening can report the record again.
        r->lastStatus = 0;
    }
    // Turns the lamps off for good until the next configuration, since UnitPresent requires a
    // nonzero value.
    if (!ControlUnitState.instr || !ControlUnitState.instr->session) ControlUnitState.linesConfigured = 0;

    StartLogPrintf("-----------------------------------\nВсего открыто инструментов: %d", OpenedCount);
    if (OpenWarningCount) StartLogPrintf("Предупреждений при открытии: %d", OpenWarningCount);
    if (OpenErrorCount) StartLogPrintf("Ошибок: %d", OpenErrorCount);
    if (NotFoundCount) StartLogPrintf("Не найдено %d инструмент%s.", NotFoundCount, PluralEndingOv(NotFoundCount));

    bool anyOpen = false;
    for (int i = 0; i < InstrCount && !anyOpen; ++i) anyOpen = InstrList[i]->session != 0;
    if (!anyOpen) HardwareHooks.removeConnectHwItem();
    SetDir(folder);
    HardwareHooks.configureInterlocks();
    return InstrCount;
}

// Returns how many sessions were really closed; a shared one counts once.
int CloseAllInstruments() {
    int closed = 0;
    // Handles already closed. A later record with the same handle is only set to zero.
    std::vector<uint32_t> done;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r->session) continue;
        // A session shared with the main unit is closed once, by its owner.
        bool shared = false;
        for (uint32_t s : done) shared = shared || s == r->session;
        if (!shared && !(r->flags & INSTR_CMD_MAIN)) {
            // Sessions opened without a driver have no close function and go back to VISA
            // directly.
            if (r->close) r->close(r->session);
            else viClose(r->session);
            done.push_back(r->session);
            ++closed;
        }
        r->session = 0;
    }
    for (int i = 0; i < InstrCount; ++i) InstrList[i]->session = 0;
    // The next opening chooses its front panel again.
    ControlUnitState.instr = nullptr;
    // The record sessions are gone by now, so the slots behind them can be released.
    CloseMBasedSlots();
    if (VisaRM) {
        // Closed last, because closing the resource manager also ends the sessions opened through
        // it.
        viClose(VisaRM);
        VisaRM = 0;
    }
    return closed;
}

// A serial slot was not opened by VISA and needs its own close function. Zeroing the slot marks it
// as free and makes a second call harmless.
void CloseMBasedSlots() {
    for (MBasedSlot& slot : MBasedSlots) {
        if (slot.session) {
            if (slot.serial) asrl_Close(slot.session);
            else viClose(slot.session);
        }
        std::memset(&slot, 0, sizeof slot);
    }
}

// Returns -1 in each case, so a caller can log and fail in one statement. Without a record or a
// message function the text comes from VISA.
int ShowDriverMessage(InstrRecord* r, int32_t status) {
    char text[512] = "";
    if (r && r->errorMessage) r->errorMessage(r->session, status, text);
    else viStatusDesc(r ? r->session : 0, status, text);
    StartLogPrintf("Сообщение драйвера %s:\n%s", r ? r->typeName : "", text);
    return -1;
}

namespace {

// The line masks are cleared only for instruments that have lines. The busy words are left alone
// unless asked for, as they may still be needed after a parallel reset.
void ClearChannelWords(InstrRecord* r, bool busyToo) {
    for (int c = 0; c < r->chanCount; ++c) {
        if (busyToo) r->chans[c].busy = 0;
        if (r->lineCount) r->chans[c].lineMask = 0;
    }
}

struct ResetJob {
    // Follows the slot protocol of the openings without the reported value: 0 while the reset
    // runs, 1 when it is done.
    std::atomic<int32_t> state;
    InstrRecord* instr;
};

DWORD ResetThread(void* param) {
    auto* job = static_cast<ResetJob*>(param);
    InstrRecord* r = job->instr;
    if (r->session && r->reset) r->reset(r->session);
    // The modules follow their carrier on the same thread, so a module is not reset while its
    // carrier is. Their channel words are cleared here because ResetInstrumentsParallel does not
    // visit modules.
    if (r->descrBits & DESCR_BASE)
        for (InstrRecord* m : r->mezzanines)
            if (m && m->session && m->reset) {
                m->reset(m->session);
                ClearChannelWords(m, false);
            }
    job->state.store(1, std::memory_order_release);
    return 0;
}

}  // namespace

// One after another in list order, on the calling thread. The channel words, busy ones included,
// are cleared even for records without a session.
void ResetAllInstrumentsInOrder() {
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (r->session && r->reset) r->reset(r->session);
        ClearChannelWords(r, true);
    }
}

void ResetInstrumentsParallel() {
    // An active measuring mode is left before the instruments under it are reset.
    if (d6483 && d6483->meas.current.mode) HardwareHooks.setupMeasMode(0);
    // One job per record, so the vector does not grow while threads hold addresses into it.
    std::vector<ResetJob> jobs(static_cast<size_t>(InstrCount));
    std::vector<HANDLE> threads;
    size_t used = 0;
    auto running = [&] {
        int n = 0;
        for (size_t i = 0; i < used; ++i) n += jobs[i].state.load(std::memory_order_acquire) == 0;
        return n;
    };
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        // Modules are left to the thread of their carrier.
        if (!r->session || (r->descrBits & DESCR_MEZ)) continue;
        // Counted as running before its thread starts, so the limit below includes this job.
        ResetJob& job = jobs[used++];
        job.instr = r;
        while (running() >= OPEN_THREADS_MAX) Sleep(1);
        // Done before the thread exists, so both never write the record's channels at once.
        ClearChannelWords(r, false);
        HANDLE h = CreateThread(nullptr, 8192, ResetThread, &job, 0, nullptr);
        if (h) threads.push_back(h);
        else ResetThread(&job);
    }
    // All threads must have ended before the return, because the jobs they write to are destroyed
    // with it.
    for (HANDLE h : threads) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
}

// Sessions must be closed beforehand: CloseAllInstruments finds them through the records given up
// here. The table pointer is cleared so that a repeated call does not free it twice.
void FreeInstrumentRecords() {
    if (d6483) {
        MemFree(d6483->ModuleTable);
        d6483->ModuleTable = nullptr;
    }
    ReleaseInstrumentsCfg();
}
