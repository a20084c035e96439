// The driver of the LOBRA high-voltage switch modules, written over VISA in
// the manner of an instrument driver: route requests mark channels, one
// apply turns the marks into a relay image with its bus relays and sends
// the whole image to the module.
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

// Written into a record when init creates it and compared by RecordOf, next to the check of the
// session handle.
constexpr uint32_t kLobraTag = 0x13015513;

// The codes have their top bit set, so as signed ViStatus values they are negative and the tests
// against VI_SUCCESS take them for failures.
constexpr ViStatus kErrNoSession = static_cast<ViStatus>(0xBFFF000E);
constexpr ViStatus kErrModel = static_cast<ViStatus>(0xBFFF0011);
constexpr ViStatus kErrAlloc = static_cast<ViStatus>(0xBFFF003C);
// The texts for the line, channel and parameter codes stand in kTexts under the same numbers;
// change both together.
constexpr ViStatus kErrLine = static_cast<ViStatus>(0xBFFC0811);
constexpr ViStatus kErrChannel = static_cast<ViStatus>(0xBFFC0813);
constexpr ViStatus kErrParam2 = static_cast<ViStatus>(0xBFFC0002);
constexpr ViStatus kErrParam3 = static_cast<ViStatus>(0xBFFC0003);

// Request byte: the lines connected, and the marks of the next apply.
constexpr uint8_t kConnected = 0x03;
constexpr uint8_t kMarkConnect1 = 0x04;
constexpr uint8_t kMarkDisconnect1 = 0x10;
// Both connect and both disconnect marks, 0x04 + 0x08 + 0x10 + 0x20; ApplyRequests clears them and
// leaves the connected bits.
constexpr uint8_t kMarks = 0x3C;

// The records alive now: a session's user data is trusted only when it is
// one of them.
std::mutex g_recordsMu;
// Read and changed only under g_recordsMu. Init inserts a record before it becomes the session's
// user data, and ForgetRecord erases it before the memory is freed.
std::set<const LobraSession*> g_records;

// Does nothing while SpyTrace is null, so callers need no check of their own; the arguments are
// evaluated all the same.
template <class... A>
void Trace(const char* format, A... args) {
    if (SpyTrace) SpyTrace(32, format, args...);
}

// Geometry of one module type. Channels are split into groups, each with its own bus relays in the
// text protocol; regWords is the size of the register image, and 0 marks a module driven by text
// messages.
struct LobraModel {
    int32_t code;
    int32_t channels;
    int32_t groups;
    int32_t groupFirst[4];
    int32_t groupCount[4];
    int32_t regWords;
};

// Searched by LobraSetModel for an exact code. The four groups of the last row cover 4 x 36 = 144
// channels, starting at indexes 0, 36, 72 and 108; the other rows form a single group.
const LobraModel kModels[] = {
    {0x167, 200, 1, {0}, {200}, 13},
    {0x169, 200, 1, {0}, {200}, 13},
    {0x18B, 200, 1, {0}, {200}, 13},
    {0x179, 100, 1, {0}, {100}, 13},
    {0x18A, 100, 1, {0}, {100}, 13},
    {LOBRA_MODEL_AXIE, 300, 1, {0}, {300}, 0},
    {LOBRA_MODEL_308, 144, 4, {0, 36, 72, 108}, {36, 36, 36, 36}, 0},
};

// Turns a session handle into its record, or null when VISA has no user data for it or the pointer
// fails a check. Each driver entry that works on a module starts here.
LobraSession* RecordOf(uint32_t session) {
    if (!session) return nullptr;
    ViAddr data = nullptr;
    if (viGetAttribute(session, VI_ATTR_USER_DATA, &data) < VI_SUCCESS || !data) return nullptr;
    auto* r = static_cast<LobraSession*>(data);
    std::lock_guard<std::mutex> lock(g_recordsMu);
    // The set is asked first: only a pointer found there is dereferenced, so a stale or foreign
    // user data value is never read through.
    if (!g_records.count(r) || r->tag != kLobraTag || r->session != session) return nullptr;
    return r;
}

// Takes the record out of the set before freeing it, so RecordOf cannot accept an address whose
// memory is already gone.
void ForgetRecord(LobraSession* r) {
    {
        std::lock_guard<std::mutex> lock(g_recordsMu);
        g_records.erase(r);
    }
    MemFree(r);
}

// Decides the form of both images: one digit per channel for text modules, 32-bit register words
// for the others. Code that touches wanted or applied has to branch on it.
bool MessageBased(const LobraSession* r) { return r->regWords == 0; }

// Views the byte array as register words; meant for register-based modules only, and the array
// must be aligned for uint32_t.
uint32_t* Words(uint8_t* image) { return reinterpret_cast<uint32_t*>(image); }

// Word and bit of a channel's line (0 or 1) in a register image: each
// byte of a word holds four channels of one block of 50.
void RegPosition(int index, int line, int* word, int* bit) {
    const int inBlock = index % 50;
    *word = inBlock / 4;
    *bit = 8 * (index / 50) + 2 * (inBlock % 4) + line;
}

// Changes one line of one channel in the wanted image only; nothing reaches the module until Send.
void SetWanted(LobraSession* r, int index, int line, bool on) {
    if (MessageBased(r)) {
        int bits = r->wanted[index] - '0';
        bits = on ? (bits | (1 << line)) : (bits & ~(1 << line));
        r->wanted[index] = static_cast<uint8_t>('0' + (bits & 3));
        return;
    }
    int word, bit;
    RegPosition(index, line, &word, &bit);
    if (on) Words(r->wanted)[word] |= 1u << bit;
    else Words(r->wanted)[word] &= ~(1u << bit);
}

// Sets both images to all channels open without any transfer, so the caller has to bring the
// module itself to the same state.
void OpenImages(LobraSession* r) {
    if (MessageBased(r)) {
        std::memset(r->applied, '0', static_cast<size_t>(r->channels));
        std::memset(r->wanted, '0', static_cast<size_t>(r->channels));
        // The text images are closed with a zero byte after the last digit, so each array needs
        // room for channels + 1 bytes.
        r->applied[r->channels] = 0;
        r->wanted[r->channels] = 0;
    } else {
        std::memset(r->applied, 0, sizeof r->applied);
        std::memset(r->wanted, 0, sizeof r->wanted);
    }
}

// Sends the whole state as one line: "ROUTE:SETUP " with four bus digits and the channel digits
// for a single group, or "ROUTE:SETUP1 ...;SETUP2 ..." when there are several.
ViStatus SendMessageImage(LobraSession* r) {
    std::string line = "ROUTE:";
    for (int g = 0; g < r->groups; ++g) {
        const LobraGroup& grp = r->group[g];
        if (r->groups == 1) {
            line += "SETUP ";
        } else {
            if (g) line += ';';
            char head[24];
            std::snprintf(head, sizeof head, "SETUP%d ", g + 1);
            line += head;
        }
        // Four of the five bytes are taken, which leaves the terminator out of the command.
        line.append(grp.wantedBus, 4);
        line.append(reinterpret_cast<const char*>(r->wanted) + grp.first, static_cast<size_t>(grp.count));
    }
    line += '\n';
    ViUInt32 written = 0;
    ViStatus st = viWrite(r->session, reinterpret_cast<ViConstBuf>(line.data()),
                          static_cast<ViUInt32>(line.size()), &written);
    // The applied copies follow only after a successful write, so they keep describing the last
    // image that was sent without an error.
    if (st >= VI_SUCCESS) {
        for (int g = 0; g < r->groups; ++g) std::memcpy(r->group[g].appliedBus, r->group[g].wantedBus, 5);
        std::memcpy(r->applied, r->wanted, sizeof r->applied);
    }
    return st;
}

// Wraps the 13 register words between a fixed first and last word and moves all 15 in one block to
// the start of A24 space.
ViStatus SendRegisterImage(LobraSession* r) {
    ViUInt32 block[15];
    block[0] = 0x03030303u;
    std::memcpy(&block[1], r->wanted, 13 * sizeof(uint32_t));
    block[14] = 0x82828282u;
    // Makes the block move advance through the address space word by word instead of writing every
    // value to one offset.
    viSetAttribute(r->session, VI_ATTR_DEST_INCREMENT, 1);
    ViStatus st = viMoveOut32(r->session, VI_A24_SPACE, 0, 15, block);
    // 13 words are 52 bytes. vqlobracmd_route_off_all reads its bus bits from this copy, so it
    // must not change when the move failed.
    if (st >= VI_SUCCESS) std::memcpy(r->applied, r->wanted, 13 * sizeof(uint32_t));
    return st;
}

ViStatus Send(LobraSession* r) { return MessageBased(r) ? SendMessageImage(r) : SendRegisterImage(r); }

// Works in two steps: first the marks are folded into the connected bits and the wanted image,
// then the bus relays are derived from the channels now in use. Send must follow for the module to
// change.
void ApplyRequests(LobraSession* r) {
    for (int i = 0; i < r->channels; ++i) {
        uint8_t q = r->requests[i];
        for (int line = 0; line < 2; ++line) {
            // The disconnect mark comes first, so a line carrying both marks would end up
            // connected. MarkPair clears the opposite mark whenever it sets one, so they do not
            // meet.
            if (q & (kMarkDisconnect1 << line)) {
                q = static_cast<uint8_t>(q & ~(1 << line));
                SetWanted(r, i, line, false);
            }
            if (q & (kMarkConnect1 << line)) {
                q = static_cast<uint8_t>(q | (1 << line));
                SetWanted(r, i, line, true);
            }
        }
        // Only the connected bits stay; a mark left here would be carried out again by the next
        // apply.
        r->requests[i] = static_cast<uint8_t>(q & ~kMarks);
    }
    if (MessageBased(r)) {
        for (int g = 0; g < r->groups; ++g) {
            LobraGroup& grp = r->group[g];
            // Rebuilt from zero on each apply, so a bus relay opens again once the last channel of
            // its line in the group is off.
            std::memcpy(grp.wantedBus, "0000", 5);
            int usage = 0;
            // ORs the digits of the group: channels at '1' and '2' give 3, meaning both lines are
            // in use.
            for (int i = grp.first; i < grp.first + grp.count; ++i) usage |= (r->wanted[i] - '0') & 3;
            if (usage & 1) {
                grp.wantedBus[r->busPos[0] - 1] = '1';
                if (r->busDouble) grp.wantedBus[r->busPos[1] - 1] = '1';
            }
            if (usage & 2) {
                grp.wantedBus[r->busPos[2] - 1] = '1';
                if (r->busDouble) grp.wantedBus[r->busPos[3] - 1] = '1';
            }
            grp.usage = usage;
        }
        return;
    }
    uint32_t* w = Words(r->wanted);
    // With all four bus bits on there is nothing left to add, so the scan is skipped and the
    // group's usage keeps its earlier value. Unlike the text branch, this one only adds bus bits.
    if ((w[12] & 0xF0u) == 0xF0u) return;
    int usage = 0;
    for (int k = 0; k < 13; ++k) {
        // In word 12 the low half of each byte holds channels and bits 4 to 7 hold the bus relays;
        // the mask keeps the latter from counting as channels.
        uint32_t bits = k == 12 ? (w[k] & 0x0F0F0F0Fu) : w[k];
        if (bits & 0x55555555u) usage |= 1;
        if (bits & 0xAAAAAAAAu) usage |= 2;
    }
    r->group[0].usage = usage;
    if (usage & 1) {
        w[12] |= 1u << (r->busPos[0] + 3);
        if (r->busDouble) w[12] |= 1u << (r->busPos[1] + 3);
    }
    if (usage & 2) {
        w[12] |= 1u << (r->busPos[2] + 3);
        if (r->busDouble) w[12] |= 1u << (r->busPos[3] + 3);
    }
}

// One pair's marks; 0 or the pair's error.
ViStatus MarkPair(LobraSession* r, int mask, int channel, bool connect) {
    const int index = channel - 1;
    // A connect request with mask 0 is not an error: it falls through to the disconnect part and
    // releases the channel. Here the channel is checked before the line, below the line comes
    // first, so a pair wrong in both gets a different code.
    if (connect && mask != 0) {
        if (index < 0 || index >= r->channels) return kErrChannel;
        if (mask < 0 || mask > 3) return kErrLine;
        for (int line = 0; line < 2; ++line) {
            if (!(mask & (1 << line))) continue;
            uint8_t& q = r->requests[index];
            const bool connected = q & (1 << line);
            const bool leaving = q & (kMarkDisconnect1 << line);
            // A line already connected and not about to leave gets no mark; one about to leave has
            // its disconnect mark replaced.
            if (!connected || leaving)
                q = static_cast<uint8_t>((q | (kMarkConnect1 << line)) & ~(kMarkDisconnect1 << line));
        }
        return 0;
    }
    if (mask < 0 || mask > 3) return kErrLine;
    if (index < 0 || index >= r->channels) return kErrChannel;
    // Mask 0 stands for both lines when disconnecting.
    if (mask == 0) mask = 3;
    for (int line = 0; line < 2; ++line) {
        if (!(mask & (1 << line))) continue;
        uint8_t& q = r->requests[index];
        // Only a line that is connected, or marked to become so, needs a disconnect mark; a line
        // already open is skipped without an error.
        if ((q & (1 << line)) || (q & (kMarkConnect1 << line)))
            q = static_cast<uint8_t>((q | (kMarkDisconnect1 << line)) & ~(kMarkConnect1 << line));
    }
    return 0;
}

void TraceRoute(int32_t count, const int16_t* pairs, int32_t connect) {
    if (!SpyTrace) return;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s todo=%d, (%d)[", "vqlobracmd_route_gp", static_cast<int>(connect),
                          static_cast<int>(count));
    for (int32_t i = 0; pairs && i < count; ++i) {
        // Bounds the text: a pair adds at most 14 characters, so n stays at 83 or below and the
        // dots and the closing bracket fit well inside the 160 bytes.
        if (n >= 70) {
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "...");
            break;
        }
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s%d-%d", i ? "," : "",
                           pairs[2 * i], pairs[2 * i + 1]);
    }
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "]\n");
    // The finished line is passed as an argument, not as the format.
    SpyTrace(32, "%s", line);
}

// The module to rest; the first failing VISA status.
ViStatus ResetModule(LobraSession* r) {
    Trace("vqlobracmd_reset\n");
    // Requests and images are cleared before any transfer, so they read as open even if a VISA
    // call below fails.
    std::memset(r->requests, 0, sizeof r->requests);
    OpenImages(r);
    if (MessageBased(r)) {
        ViStatus st = viClear(r->session);
        if (st < VI_SUCCESS) return st;
        ViUInt32 written = 0;
        return viWrite(r->session, reinterpret_cast<ViConstBuf>("*RST\n"), 5, &written);
    }
    ViUInt16 control = 0;
    // The other bits of the word at offset 4 are kept: bit 0 is raised on top of the value read
    // and then dropped again. A failure while raising it returns before the last write.
    ViStatus st = viIn16(r->session, VI_A16_SPACE, 4, &control);
    if (st < VI_SUCCESS) return st;
    st = viOut16(r->session, VI_A16_SPACE, 4, static_cast<ViUInt16>(control | 1));
    if (st < VI_SUCCESS) return st;
    return viOut16(r->session, VI_A16_SPACE, 4, static_cast<ViUInt16>(control & ~1));
}

// Ends with a null text, which stops the search in DriverErrorText; new rows go before it.
const DriverStatusText kTexts[] = {
    {static_cast<int32_t>(0xBFFC0001), "Ошибка параметра 1"},
    {static_cast<int32_t>(0xBFFC0002), "Ошибка параметра 2"},
    {static_cast<int32_t>(0xBFFC0003), "Ошибка параметра 3"},
    {static_cast<int32_t>(0xBFFC0004), "Ошибка параметра 4"},
    {static_cast<int32_t>(0xBFFC0011), "Wrong instrument model"},
    {static_cast<int32_t>(0xBFFC0801), "Ошибка самоконтроля"},
    {static_cast<int32_t>(0xBFFC0802), "Аппаратура инструмента неисправна"},
    {static_cast<int32_t>(0xBFFC0803), "Инструмент занят (идет процесс ввода/вывода)"},
    {static_cast<int32_t>(0xBFFC0811), "Недопустимый номер линии"},
    {static_cast<int32_t>(0xBFFC0813), "Недопустимый номер канала"},
    {DRV_WARN_NO_SELF_TEST, "Модуль не выполняет самоконтроль"},
    {0, nullptr},
};

}  // namespace

// ---- shared with the GLIMO308 driver ---------------------------------------------

int32_t DriverErrorText(uint32_t, int32_t status, char* text, const DriverStatusText* table) {
    // Looks in the driver's table first, then asks VISA, and last prints the number itself. The
    // buffer must hold 256 bytes, and the session argument is not used.
    if (!text) return kErrParam3;
    for (const DriverStatusText* t = table; t && t->text; ++t)
        if (t->status == status) {
            std::snprintf(text, 256, "%s", t->text);
            return 0;
        }
    if (viStatusDesc(0, status, text) == VI_SUCCESS) return 0;
    std::snprintf(text, 256, "Неизвестный код статуса 0x%08X", static_cast<unsigned>(status));
    return VI_WARN_UNKNOWN_STATUS;
}

int32_t DriverQueryIdn(uint32_t session, char* answer) {
    // Up to 127 characters and the terminator are stored, so the answer buffer needs at least 128
    // bytes.
    ViStatus st = viQueryf(session, "*IDN?\n", "%127t", answer);
    // A read that succeeds but brings an empty string is repeated once; a failed query is not.
    if (st >= VI_SUCCESS && !answer[0]) st = viQueryf(session, "*IDN?\n", "%127t", answer);
    return st;
}

int32_t DriverSelfTestQuery(uint32_t session, int16_t* result, char* text) {
    // result must not be null, while text may be. Without a usable answer the result is -1 and an
    // error is returned.
    char answer[128] = "";
    ViStatus st = viQueryf(session, "*TST?\n", "%127t", answer);
    if (st < VI_SUCCESS) {
        *result = -1;
        if (text) std::snprintf(text, 256, "%s", "Модуль не ответил на запрос самоконтроля");
        return st;
    }
    int code = 0;
    // Takes the leading number and ignores the rest of the answer.
    if (std::sscanf(answer, "%d", &code) != 1) {
        *result = -1;
        if (text) std::snprintf(text, 256, "%s", "Непонятный ответ на запрос самоконтроля");
        return VI_ERROR_INV_RESP;
    }
    *result = static_cast<int16_t>(code);
    if (text) {
        if (code == 0) std::snprintf(text, 256, "%s", "Ошибок нет");
        else std::snprintf(text, 256, "Ошибка самоконтроля (код %d)", code);
    }
    // A self-test that reports a fault still returns success; the caller has to look at the result
    // for a code other than 0.
    return VI_SUCCESS;
}

// Fills the geometry and opens the images without talking to the module. An unknown code returns
// -1 before any field is changed.
int LobraSetModel(LobraSession* r, int32_t modelCode) {
    for (const LobraModel& m : kModels) {
        if (m.code != modelCode) continue;
        r->modelCode = modelCode;
        r->channels = m.channels;
        r->groups = m.groups;
        // All four groups are reset, so those beyond the model's own end with count 0 and empty
        // bus fields.
        for (int g = 0; g < 4; ++g) {
            r->group[g] = LobraGroup{};
            r->group[g].first = m.groupFirst[g];
            r->group[g].count = m.groupCount[g];
        }
        r->regWords = m.regWords;
        if (MessageBased(r)) {
            for (int g = 0; g < r->groups; ++g) {
                std::memcpy(r->group[g].wantedBus, "0000", 5);
                std::memcpy(r->group[g].appliedBus, "0000", 5);
            }
        }
        std::memset(r->requests, 0, sizeof r->requests);
        OpenImages(r);
        return 0;
    }
    return -1;
}

// ---- the driver's entries ---------------------------------------------------------

int32_t vqlobracmd_init(char* resource, int32_t idQuery, int32_t, uint32_t* session) {
    Trace("vqlobracmd_init %s\n", resource ? resource : "");
    if (!session) return static_cast<int32_t>(0xBFFC0004);
    *session = 0;
    ViSession rm = 0, vi = 0;
    LobraSession* r = nullptr;
    ViStatus st = viOpenDefaultRM(&rm);
    // From here each step runs only while st is good, and the failure branch near the end releases
    // whatever has been opened by then.
    if (st >= VI_SUCCESS) st = viOpen(rm, resource, VI_NULL, 2000, &vi);
    if (st >= VI_SUCCESS) {
        r = static_cast<LobraSession*>(MemCalloc(MEM_HERE, sizeof(LobraSession)));
        if (!r) st = kErrAlloc;
    }
    if (st >= VI_SUCCESS) {
        r->tag = kLobraTag;
        r->rmSession = rm;
        r->session = vi;
        {
            std::lock_guard<std::mutex> lock(g_recordsMu);
            g_records.insert(r);
        }
        st = viSetAttribute(vi, VI_ATTR_USER_DATA, static_cast<ViAttrState>(reinterpret_cast<uintptr_t>(r)));
    }
    // Stays 0 when the identification matches neither name; no row has that code, so the open ends
    // with kErrModel.
    int32_t model = 0;
    if (st >= VI_SUCCESS) {
        ViUInt16 intf = 0;
        viGetAttribute(vi, VI_ATTR_INTF_TYPE, &intf);
        if (intf == VI_INTF_VXI) {
            ViUInt16 code = 0;
            st = viGetAttribute(vi, VI_ATTR_MODEL_CODE, &code);
            // Only the low 12 bits are compared with the table: 0x4167 would be taken as 0x167.
            model = code & 0xFFF;
        } else {
            char idn[160] = "";
            st = DriverQueryIdn(vi, idn);
            if (st >= VI_SUCCESS) {
                Trace(" vqlobracmd IDN=%s\n", idn);
                // Compares the start of the answer only, so the text after the model name may
                // vary.
                if (std::strncmp(idn, "KORVANT,LOBRAAXIE", 17) == 0) model = LOBRA_MODEL_AXIE;
                else if (std::strncmp(idn, "KORVANT,LOBRA308", 16) == 0) model = LOBRA_MODEL_308;
            }
        }
    }
    if (st >= VI_SUCCESS) {
        r->busDouble = 1;
        if (LobraSetModel(r, model) != 0) st = kErrModel;
    }
    if (st >= VI_SUCCESS) {
        r->busPos[0] = 1;
        r->busPos[1] = 2;
        r->busPos[2] = 4;
        r->busPos[3] = 3;
        // The model has been identified in any case; a nonzero idQuery adds a reset, whose failure
        // makes the whole init fail.
        if (idQuery) {
            ViStatus rs = ResetModule(r);
            if (rs < VI_SUCCESS) st = rs;
        }
    }
    // The session is closed before the resource manager it came from, and the record goes last.
    // The caller's handle is still 0.
    if (st < VI_SUCCESS) {
        Trace(" return error %X\n", static_cast<unsigned>(st));
        if (vi) viClose(vi);
        if (rm) viClose(rm);
        if (r) ForgetRecord(r);
        return st;
    }
    *session = vi;
    return st;
}

int32_t vqlobracmd_close(uint32_t session) {
    // Looked up before viClose, since the user data cannot be read from a closed session. The
    // record is needed for the resource manager's handle.
    LobraSession* r = RecordOf(session);
    viClose(session);
    if (r) {
        viClose(r->rmSession);
        ForgetRecord(r);
    }
    return 0;
}

int32_t vqlobracmd_reset(uint32_t session) {
    LobraSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    return ResetModule(r);
}

int32_t vqlobracmd_self_test(uint32_t session, int16_t* result, char* text) {
    LobraSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    if (!result) return kErrParam2;
    if (MessageBased(r)) return DriverSelfTestQuery(session, result, text);
    // The register-based modules have no self-test of their own.
    *result = -1;
    if (text) std::snprintf(text, 256, "%s", "Модуль не выполняет самоконтроль");
    return DRV_WARN_NO_SELF_TEST;
}

int32_t vqlobracmd_error_message(uint32_t session, int32_t status, char* text) {
    return DriverErrorText(session, status, text, kTexts);
}

int32_t vqlobracmd_route_gp(uint32_t session, int32_t count, int16_t* pairs, int32_t connect) {
    LobraSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    TraceRoute(count, pairs, connect);
    // An empty list succeeds without sending anything, even when pairs is null.
    if (count == 0) return 0;
    if (count < 0) return kErrParam2;
    if (!pairs) return kErrParam3;
    // A refused pair leaves nothing marked: the pairs before it would
    // otherwise be switched by the next route call that succeeds.
    uint8_t saved[sizeof r->requests];
    std::memcpy(saved, r->requests, sizeof saved);
    for (int32_t i = 0; i < count; ++i) {
        // Each pair is a line mask and then a channel: {3, 12} asks for channel 12 on both lines.
        // Later pairs see the marks of earlier ones, so the last word on a line wins.
        ViStatus st = MarkPair(r, pairs[2 * i], pairs[2 * i + 1], connect != 0);
        if (st < 0) {
            std::memcpy(r->requests, saved, sizeof saved);
            return st;
        }
    }
    ApplyRequests(r);
    return Send(r);
}

// Drops marks and connections at once instead of marking channels. Text modules have a command of
// their own for it; the others get an image with no channel set.
int32_t vqlobracmd_route_off_all(uint32_t session) {
    LobraSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    Trace("vqlobracmd_route_off_all\n");
    std::memset(r->requests, 0, sizeof r->requests);
    if (MessageBased(r)) {
        OpenImages(r);
        ViUInt32 written = 0;
        ViStatus st = viWrite(session, reinterpret_cast<ViConstBuf>("ROUTE:OPEN:ALL\n"), 15, &written);
        viClear(session);
        return st;
    }
    uint32_t* w = Words(r->wanted);
    // Keeps the bus relays as last sent: an applied word 12 of 0x35 leaves 0x30, so only the
    // channels open.
    const uint32_t bus = Words(r->applied)[12] & 0xF0u;
    std::memset(r->wanted, 0, sizeof r->wanted);
    w[12] = bus;
    return Send(r);
}

// Answers from the request bytes without asking the module, in ascending channel order. With pairs
// null it only counts, which lets the caller size the array at two values per channel reported.
int32_t vqlobracmd_route_q(uint32_t session, int32_t* count, int16_t* pairs) {
    LobraSession* r = RecordOf(session);
    if (!r) return kErrNoSession;
    if (!count) return kErrParam2;
    int32_t n = 0;
    for (int i = 0; i < r->channels; ++i) {
        const int bits = r->requests[i] & kConnected;
        if (!bits) continue;
        if (pairs) {
            pairs[2 * n] = static_cast<int16_t>(bits);
            pairs[2 * n + 1] = static_cast<int16_t>(i + 1);
        }
        ++n;
    }
    *count = n;
    return 0;
}

// Gives code outside this unnamed namespace the same checked lookup, null included.
LobraSession* LobraRecordOf(uint32_t session) { return RecordOf(session); }
