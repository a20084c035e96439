// Two read-only views of the hardware: how often the relays of the LOBRA
// modules switched, and the channels of the instruments with the UUT
// contacts wired to them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/ui/ui.h"

namespace {

// The driver's block (attribute 35): a word, the module count, then one
// record per module.
struct LobraRelayCounters {
    uint32_t channels[300][2];
    uint32_t rx[4];
};
// 300 channels with two counters each and four Rx counters give 300*2*4 + 4*4 = 2,416 bytes. The
// block is walked by array index, so any change of size would misplace each module after the
// first.
static_assert(sizeof(LobraRelayCounters) == 2416, "a module's counters take 2,416 bytes");

struct RelayStatBlock {
    uint32_t reserved;
    uint32_t moduleCount;
    // The two leading words take 8 bytes, so module 1 starts at offset 8 and module 2 at 8 + 2,416
    // = 2,424.
    LobraRelayCounters modules[1];  // moduleCount of them
};

// Asks the driver for the block's address and returns the driver's own memory, not a copy, so the
// counters read through it are the present ones. NULL without an open session, on a nonzero driver
// status or for a zero address.
const RelayStatBlock* LiveBlock() {
    if (!instr6483 || !instr6483->session) return nullptr;
    int32_t address = 0;
    // The address arrives in a signed 32-bit attribute. It goes through uint32_t before it is
    // widened, so that one from 0x80000000 up is not sign-extended into another pointer.
    if (vq6483_attr32_q(instr6483->session, 0, 35, &address) != 0 || !address) return nullptr;
    return reinterpret_cast<const RelayStatBlock*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
}

// The value since the snapshot, or the total.
int64_t Count(uint32_t live, const uint32_t* snap) {
    // Both sides are widened before the subtraction, so a counter below its snapshot gives a
    // negative number: 5 live against 8 gives -3, not 4,294,967,293. The callers rely on this to
    // leave out what did not grow.
    return snap ? static_cast<int64_t>(live) - static_cast<int64_t>(*snap) : static_cast<int64_t>(live);
}

// The instruments a list shows: all, or those of one type; false for an
// unknown type.
bool ChosenInstruments(const char* typeName, InstrRecord*** list, int* count) {
    // A NULL or empty type name selects all instruments. The list handed out is the global table
    // itself, so the caller must not free it.
    if (!typeName || !typeName[0]) {
        *list = InstrList;
        *count = InstrCount;
        return true;
    }
    int g = FindInstrTypeIndex(typeName);
    // The outputs stay untouched for an unknown type.
    if (g < 0) return false;
    *list = InstrTypeGroups[g];
    *count = InstrTypeGroupSizes[g];
    return true;
}

}  // namespace

// Mode 1 shows the totals and mode 0 the growth since the snapshot in d6483, which it therefore
// requires. The box is reset only to show the "unavailable" text; otherwise the report is written
// module by module without clearing it first.
void ShowRelayStatistics(int panel, int textBox, int mode) {
    const RelayStatBlock* block = LiveBlock();
    const auto* snapshot = d6483 ? static_cast<const RelayStatBlock*>(d6483->ModuleTable) : nullptr;
    if (!block || (mode == 0 && !snapshot)) {
        ResetTextBox(panel, textBox, "Статистика переключений реле недоступна.");
        return;
    }
    // The snapshot is read in mode 0 only, where the test above has ruled out NULL. In other modes
    // the count of 0 keeps snap NULL for each module.
    const uint32_t snapModules = mode == 0 ? snapshot->moduleCount : 0;
    int64_t largest = 0;
    int largestModule = 0;
    char line[128];
    for (uint32_t m = 1; m <= block->moduleCount; ++m) {
        const LobraRelayCounters& live = block->modules[m - 1];
        // A module the snapshot does not know counts from zero.
        const LobraRelayCounters* snap = m <= snapModules ? &snapshot->modules[m - 1] : nullptr;
        std::snprintf(line, sizeof line, "   LOBRA №%u\n", m);
        std::string text = line;
        int64_t maximum = 0;
        if (mode == 1) {
            // One nonzero Rx counter brings out all four lines, zeros included; the growth branch
            // below prints only those that rose.
            if (live.rx[0] || live.rx[1] || live.rx[2] || live.rx[3])
                for (int r = 0; r < 4; ++r) {
                    std::snprintf(line, sizeof line, "Rx%d = %d\n", r + 1, static_cast<int>(live.rx[r]));
                    text += line;
                    maximum = std::max<int64_t>(maximum, live.rx[r]);
                }
            for (int k = 0; k < 300; ++k) {
                uint32_t a = live.channels[k][0], b = live.channels[k][1];
                // A channel is left out only when both counters are zero, so 0 and 7 still print
                // as "0 / 7".
                if (!a && !b) continue;
                std::snprintf(line, sizeof line, "к%03d = %d / %d\n", k + 1, static_cast<int>(a), static_cast<int>(b));
                text += line;
                maximum = std::max<int64_t>(maximum, std::max(a, b));
            }
        } else {
            for (int r = 0; r < 4; ++r) {
                int64_t d = Count(live.rx[r], snap ? &snap->rx[r] : nullptr);
                if (d <= 0) continue;
                std::snprintf(line, sizeof line, "Rx%d = %d\n", r + 1, static_cast<int>(d));
                text += line;
                maximum = std::max(maximum, d);
            }
            for (int k = 0; k < 300; ++k) {
                int64_t a = Count(live.channels[k][0], snap ? &snap->channels[k][0] : nullptr);
                int64_t b = Count(live.channels[k][1], snap ? &snap->channels[k][1] : nullptr);
                // One grown counter is enough to print the pair. The maximum starts at zero, so a
                // negative difference never becomes it.
                if (a <= 0 && b <= 0) continue;
                std::snprintf(line, sizeof line, "к%03d = %d / %d\n", k + 1, static_cast<int>(a), static_cast<int>(b));
                text += line;
                maximum = std::max({maximum, a, b});
            }
        }
        // Zero means that no counter line was added; the text holds just the heading and is
        // dropped.
        if (maximum == 0) continue;
        std::snprintf(line, sizeof line, "Максимум по LOBRA №%u - %d\n", m, static_cast<int>(maximum));
        text += line;
        SetCtrlVal(panel, textBox, text.c_str());
        // The strict comparison keeps the first of equal modules: with 40 in both LOBRA 2 and
        // LOBRA 5, the summary names 2.
        if (maximum > largest) {
            largest = maximum;
            largestModule = static_cast<int>(m);
        }
    }
    if (largest != 0) {
        std::snprintf(line, sizeof line,
                      "----------------------------------------------\nМаксимальное количество переключений\n"
                      "одного реле - %d (LOBRA №%d)\n",
                      static_cast<int>(largest), largestModule);
        SetCtrlVal(panel, textBox, line);
    }
}

// Adds to the list without clearing it, and adds nothing for an unknown type. A channel's item
// carries its ChannelRecord pointer as the value, a heading carries NULL, which tells the two
// apart.
void FillChannelListBox(int panel, int listBox, const char* typeName) {
    InstrRecord** list = nullptr;
    int count = 0;
    if (!ChosenInstruments(typeName, &list, &count)) return;
    std::string lastHeading;
    for (int i = 0; i < count; ++i) {
        InstrRecord* r = list[i];
        // Skipped before the heading is made, so no heading stands without channels under it.
        if (!r || r->chanCount <= 0) continue;
        std::string heading = std::string("\033fg005F00") + InstrDisplayName(r);
        // Neighbouring instruments with the same display name share one heading. Only the previous
        // heading is compared, so a name that returns later in the list gets a new one.
        if (heading != lastHeading) {
            InsertListItem(panel, listBox, -1, heading.c_str(), nullptr);
            lastHeading = heading;
        }
        for (int c = 0; c < r->chanCount; ++c) {
            ChannelRecord* ch = &r->chans[c];
            std::string item = std::string(ch->uutName) + "   \033fg8F8F8F";
            if (std::strcmp(ch->cfgName, ch->uutName) != 0) item += std::string("(АСК=") + ch->cfgName + ")";
            else item += "(АСК)";
            InsertListItem(panel, listBox, -1, item.c_str(), ch);
        }
    }
}

// Returns -1 for an unknown type, else 0. Unlike the list box, it writes a heading for each
// instrument present, even one without channels, and compares the UUT name with curName instead of
// cfgName.
int ListChannelsToTextBox(int panel, int textBox, const char* typeName) {
    InstrRecord** list = nullptr;
    int count = 0;
    if (!ChosenInstruments(typeName, &list, &count)) return -1;
    for (int i = 0; i < count; ++i) {
        InstrRecord* r = list[i];
        if (!r) continue;
        std::string heading = std::string("   ") + InstrDisplayName(r);
        InsertTextBoxLine(panel, textBox, -1, heading.c_str());
        for (int c = 0; c < r->chanCount; ++c) {
            const ChannelRecord& ch = r->chans[c];
            std::string line = std::string(ch.uutName) + "   ";
            if (std::strcmp(ch.curName, ch.uutName) != 0) line += std::string("(АСК=") + ch.curName + ")";
            else line += "(АСК)";
            InsertTextBoxLine(panel, textBox, -1, line.c_str());
        }
    }
    return 0;
}
