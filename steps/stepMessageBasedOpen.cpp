// The message-based instrument open step: connects an instrument driven by
// text commands (VISA or a COM port) for the rest of the run and registers
// it under the name later steps and measurement programs address it by.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hardware/common.h"
#include "platform/visa/visa.h"
#include "stepMessageBasedOpen.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

// Connects an instrument by its address and enters it in MBasedSlots under a name. Run refuses an
// empty or taken name, claims a free slot, copies the settings into it and opens a COM port or a
// VISA resource; the session is stored last, after a successful open. With hardware a session
// marks a slot as taken, without it the name does. DeclareMBasedSlotNames fills the same table
// with names alone, read from the program's steps.
constexpr const char* kTitle = "Открытие инструмента MessageBased";

struct MbOpen {
    struct Record {
        // Must stay first: DeclareMBasedSlotNames casts a StepRecord pointer to this record.
        StepRecord head;
        char name[64];
        char addr[256];
        // The address lacks its interface number, so Run tries 0 to 9.
        int32_t withoutIntf;
        // Milliseconds.
        int32_t tmo;
        // A character code, of which Run keeps the low byte; 10 is a line feed.
        int32_t termchar;
        int32_t termchar_en;
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "mbopenstep";
    static constexpr const char* kPanelFile = "stepMessageBasedOpen.uir";
    static constexpr int kPanel = MBOPENP;

    // Load repeats these three values as its fallbacks, so a change here belongs there too.
    static void Init(Record* r) {
        r->tmo = 2000;
        r->termchar = 10;
        r->termchar_en = 1;
    }
    STEP_OWN_FUNCTIONS;
};
using OpenRecord = MbOpen::Record;

void MbOpen::Fill(Record* r, int p) {
    SetCtrlVal(p, MBOPENP_NAME, r->name);
    SetCtrlVal(p, MBOPENP_ADDR, r->addr);
    SetCtrlVal(p, MBOPENP_TMO, r->tmo);
    SetCtrlVal(p, MBOPENP_TERMCHAR, r->termchar);
    SetCtrlVal(p, MBOPENP_TERMCHAR_EN, r->termchar_en);
    SetCtrlVal(p, MBOPENP_WITHOUT_INTF, r->withoutIntf);
}

// Adds up the changes. The plus signs also make sure each field is read, which a short-circuiting
// "or" would not.
int MbOpen::Read(Record* r, int p) {
    return UpdateStrFromCtrl(p, MBOPENP_NAME, r->name, 64) + UpdateStrFromCtrl(p, MBOPENP_ADDR, r->addr, 256) +
           UpdateIntFromCtrl(p, MBOPENP_TMO, &r->tmo) + UpdateIntFromCtrl(p, MBOPENP_TERMCHAR, &r->termchar) +
           UpdateIntFromCtrl(p, MBOPENP_TERMCHAR_EN, &r->termchar_en) +
           UpdateIntFromCtrl(p, MBOPENP_WITHOUT_INTF, &r->withoutIntf);
}

void MbOpen::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Printf("Открытие %s по адресу %s", r->name, r->addr);
    if (r->withoutIntf) out.Printf("%s", " (без номера интерфейса)");
    out.Printf("\nтаймаут %d мс, символ конца обмена: %s, %s\n", r->tmo, r->termchar == 10 ? "\\n" : "\\r",
                        r->termchar_en ? "разрешен" : "запрещен");
}

int MbOpen::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrStr(params, "name", r->name);
    XmlSetAttrStr(params, "addr", r->addr);
    XmlSetAttrInt(params, "tmo", r->tmo);
    XmlSetAttrInt(params, "termchar", r->termchar);
    XmlSetAttrInt(params, "termchar_en", r->termchar_en);
    // Written just when set; Load takes its absence for 0.
    if (r->withoutIntf) XmlSetAttrInt(params, "withoutIntf", r->withoutIntf);
    return 0;
}

int MbOpen::Load(Record* r, XmlElemHandle params) {
    XmlGetAttrStr(params, "name", r->name, sizeof r->name);
    XmlGetAttrStr(params, "addr", r->addr, sizeof r->addr);
    // A missing key keeps the new record's default.
    auto read = [&](const char* key, int32_t& field, int fallback) {
        int v = 0;
        field = XmlGetAttrInt(params, key, &v) == 0 ? v : fallback;
    };
    read("tmo", r->tmo, 2000);
    read("termchar", r->termchar, 10);
    read("termchar_en", r->termchar_en, 1);
    read("withoutIntf", r->withoutIntf, 0);
    return 0;
}

// Latin letters without case; everything else as it stands.
bool SameSlotName(const char* a, const char* b) {
    // Bytes outside a to z, Cyrillic ones included, have to match exactly.
    auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    for (; *a && *b; ++a, ++b)
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) return false;
    // Equal when both end together: "DMM" and "dmm" match, "dmm" and "dmm1" do not.
    return *a == *b;
}

int Fail(const char* text) {
    ShowStatusError("%s", text);
    return -1;
}

bool IsComPort(const char* addr) {
    // The tests stop at the first mismatch, so a shorter address is not read past its closing
    // zero.
    return (addr[0] == 'C' || addr[0] == 'c') && (addr[1] == 'O' || addr[1] == 'o') &&
           (addr[2] == 'M' || addr[2] == 'm');
}

int MbOpen::Run(Record* r) {
    ShowStatus("открытие %s...", r->addr);
    if (!r->addr[0]) return Fail("Ошибка: не указан адрес инструмента!");
    if (!r->name[0]) return Fail("Ошибка: не указано имя инструмента!");
    // Uses the same notion of a taken slot as the search for a free one below; the two must change
    // together.
    for (const MBasedSlot& s : MBasedSlots)
        if ((s.session || WithoutHardware) && s.name[0] && SameSlotName(s.name, r->name))
            return Fail("Ошибка: инструмент с таким именем уже открыт!");
    MBasedSlot* slot = nullptr;
    for (MBasedSlot& s : MBasedSlots)
        if (WithoutHardware ? !s.name[0] : !s.session) {
            slot = &s;
            break;
        }
    if (!slot) return Fail("Ошибка: превышено максимально возможное число открытых инструментов!");
    std::snprintf(slot->address, sizeof slot->address, "%s", r->addr);
    std::snprintf(slot->name, sizeof slot->name, "%s", r->name);
    slot->serial = 0;
    slot->baud = 0;
    slot->timeout = r->tmo;
    slot->termChar = r->termchar & 0xFF;
    slot->termCharEn = r->termchar_en;
    // The name now in the slot is enough for later steps to find it.
    if (WithoutHardware) return 0;

    // Starts as a failure, so "COM" without a number falls through to the error message.
    int32_t status = VI_ERROR_RSRC_NFOUND;
    uint32_t session = 0;
    if (IsComPort(r->addr)) {
        slot->serial = 1;
        char* end = nullptr;
        const long port = std::strtol(r->addr + 3, &end, 10);
        if (end != r->addr + 3) {
            // "COM3@9600" opens port 3 at 9600; without '@' the slot keeps 0 and the port opens at
            // 115200.
            if (const char* at = std::strchr(r->addr, '@')) slot->baud = std::atoi(at + 1);
            session = asrl_Open(static_cast<int>(port), 0.25, slot->baud ? slot->baud : 115200);
            status = session ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
        }
    } else {
        // One resource manager is opened at first need and shared by later opens.
        if (!VisaRM) viOpenDefaultRM(&VisaRM);
        const char* colon = std::strchr(r->addr, ':');
        ViSession vi = 0;
        if (r->withoutIntf && colon) {
            // "GPIB::5::INSTR" splits into "GPIB" and "::5::INSTR", giving GPIB0::5::INSTR, then
            // GPIB1::5::INSTR and so on until one opens.
            const std::string head(r->addr, static_cast<size_t>(colon - r->addr));
            for (char digit = '0'; digit <= '9'; ++digit) {
                const std::string name = head + digit + colon;
                status = viOpen(VisaRM, name.c_str(), VI_NULL, 2000, &vi);
                if (status == VI_SUCCESS) break;
            }
        } else {
            status = viOpen(VisaRM, r->addr, VI_NULL, 2000, &vi);
        }
        // VISA warnings are positive and still come with a usable session.
        if (status >= 0) session = vi;
    }
    if (status < 0 || !session) {
        char desc[256] = "";
        viStatusDesc(VisaRM, status < 0 ? status : VI_ERROR_RSRC_NFOUND, desc);
        ShowStatusError("Ошибка при открытии %s:\n%s", r->addr, desc);
        return -1;
    }
    // A failed open returns before this, so its slot has a name but no session and stays free for
    // the next try.
    slot->session = session;
    if (slot->serial) {
        asrl_SetAttribute(session, VI_ATTR_TERMCHAR, static_cast<uint32_t>(slot->termChar));
        asrl_SetAttribute(session, VI_ATTR_TERMCHAR_EN, static_cast<uint32_t>(slot->termCharEn));
        asrl_SetAttribute(session, VI_ATTR_TMO_VALUE, static_cast<uint32_t>(slot->timeout));  // refused
    } else {
        viSetAttribute(session, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(slot->timeout));
        viSetAttribute(session, VI_ATTR_TERMCHAR, static_cast<ViAttrState>(slot->termChar));
        viSetAttribute(session, VI_ATTR_TERMCHAR_EN, static_cast<ViAttrState>(slot->termCharEn ? 1 : 0));
        // The result is not looked at, so a session without this attribute opens all the same.
        viSetAttribute(session, VI_ATTR_TCPIP_NODELAY, 1);
    }
    if (!LogSetupsNoDetail) {
        LogMsg(1, "%s", "__________________________________________________\n");
        LogMsg(1, "открыт %s (%s)\n", r->name, r->addr);
    }
    return 0;
}

}  // namespace

// Rebuilds the names that the open steps before the current one would register, without connecting
// anything.
void DeclareMBasedSlotNames() {
    CloseMBasedSlots();
    for (int i = 0; i < Program.stepCount; ++i) {
        StepRecord* step = Program.steps[i];
        if (!step) continue;
        // An instrument opened by a later step is not yet available to this one.
        if (step == CurrentStep) break;
        // The type key must be checked before the cast below, which holds for this record type
        // alone.
        if ((step->flags & STEP_FLAG_COMMENTED) || std::strcmp(step->typeKey, "mbopenstep") != 0) continue;
        const auto* r = reinterpret_cast<const OpenRecord*>(step);
        if (!r->addr[0] || !r->name[0]) continue;
        bool known = false;
        for (const MBasedSlot& s : MBasedSlots)
            if (s.name[0] && SameSlotName(s.name, r->name)) known = true;
        // Run refuses a second open under the same name, so the first one stands.
        if (known) continue;
        // Takes the first unnamed slot; when the table is full the name is left out.
        for (MBasedSlot& s : MBasedSlots)
            if (!s.name[0]) {
                std::snprintf(s.name, sizeof s.name, "%s", r->name);
                break;
            }
    }
}

static intptr_t mbopenstep_Query(int index) { return StepType<MbOpen>::Query(index); }
static const StepTypeRegistrar registered({.query = mbopenstep_Query, .menuGroup = STEP_MENU_MBASED, .menuPlace = 10});
