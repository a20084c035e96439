// The LED indicator instruments: indicators named by UUT contacts are
// gathered into one command per operation, grouped by instrument, logged,
// shown, checked against the command lines and sent through the GLIMO308
// driver; every channel keeps its indicator state.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"

namespace {

// FindKind matches an instrument's typeName against these rows, and each command entry keeps a
// pointer to its row, so the table has to outlive every command.
struct LedInstrKind {
    const char* typeName;
    int32_t driver;  // 0: the GLIMO308 driver
    int32_t model;
};

// The row with the null typeName ends the scan in FindKind, so a new kind goes above it.
const LedInstrKind kLedKinds[] = {
    {"LEDCTRL", 0, 308},
    {nullptr, 0, 0},
};

constexpr int kMaxEntries = 32;
// The limit is per instrument, not per command. ApplyLedCommand sizes its stack array from it, so
// a builder may not let an entry's count pass this number.
constexpr int kMaxPairs = 1024;
constexpr int32_t kKeepLine = -1;  // SetLedShadow: the line state stays

struct LedPair {
    int32_t chan;   // index in the instrument's channel array
    int32_t value;  // 1: switch on
};

struct LedEntry {
    InstrRecord* instr;
    const LedInstrKind* kind;
    // Because zero means the whole instrument, a builder that works from a contact list adds the
    // first pair together with the entry.
    int32_t count;  // 0: every indicator of the instrument
    LedPair pairs[kMaxPairs];
};

struct LedCommand {
    int32_t mode;  // 0 off, 1 on
    int32_t reserved;
    int32_t count;
    LedEntry entries[kMaxEntries];
};

const char kNoMemory[] = "Недостаточно памяти для выполнения операции!";

const LedInstrKind* FindKind(const InstrRecord* r) {
    for (const LedInstrKind* k = kLedKinds; k->typeName; ++k)
        if (CompareNamesNoCase(r->typeName, k->typeName) == 0) return k;
    return nullptr;
}

// The pairs alone take 32 * 1024 * 8 = 262144 bytes, which is why a command lives on the heap. The
// builders rely on the zeroed block: mode, count and the count of each entry start at 0.
LedCommand* AllocCommand() {
    auto* c = static_cast<LedCommand*>(MemCalloc(MEM_HERE, sizeof(LedCommand)));
    if (!c) ShowStatusError("%s", kNoMemory);
    return c;
}

// The UUT name wins, then curName, then cfgName, so messages show the name the user works with
// when there is one.
const char* ChannelName(const ChannelRecord& ch) {
    if (ch.uutName[0]) return ch.uutName;
    return ch.curName[0] ? ch.curName : ch.cfgName;
}

// An unnamed contact borrows the name of the channel in its first slot. The index is checked
// first, and an unusable slot gives an empty string rather than null, so the result can go
// straight to "%s".
const char* ContactName(const ContactRecord* c) {
    if (c->name[0]) return c->name;
    if (c->instr[0] && c->chan[0] >= 0 && c->chan[0] < c->instr[0]->chanCount)
        return ChannelName(c->instr[0]->chans[c->chan[0]]);
    return "";
}

// Only the first token of the text is compared, and both spellings of the word are accepted. Null
// text counts as "all" too.
bool IsAllWord(const char* text) {
    if (!text) return true;
    char word[64];
    int len = 0;
    NextToken(text, word, sizeof word - 1, &len);
    return CompareNamesNoCase(word, "все") == 0 || CompareNamesNoCase(word, "всё") == 0;
}

// An entry without pairs for every opened LED instrument, in configuration order.
LedCommand* NewLedCommand() {
    LedCommand* c = AllocCommand();
    if (!c) return nullptr;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        // An instrument without a session cannot take a driver call, so it is left out here
        // instead of failing the whole command.
        if (!r || r->lineCount == 0 || !r->session) continue;
        const LedInstrKind* kind = FindKind(r);
        if (!kind) continue;
        if (c->count >= kMaxEntries) break;
        c->entries[c->count].instr = r;
        c->entries[c->count].kind = kind;
        ++c->count;
    }
    return c;
}

// Every indicator of every opened LED instrument, listed to be lit.
LedCommand* NewLedCommandAllOn() {
    LedCommand* c = NewLedCommand();
    if (!c) return nullptr;
    for (int e = 0; e < c->count; ++e) {
        LedEntry& entry = c->entries[e];
        const int n = entry.instr->chanCount < kMaxPairs ? entry.instr->chanCount : kMaxPairs;
        for (int k = 0; k < n; ++k) entry.pairs[k] = LedPair{k, 1};
        entry.count = n;
    }
    return c;
}

// Groups the contacts by instrument so that each instrument gets one driver call. Contacts 1 and 3
// on instrument A and contact 2 on B give two entries, A with two pairs and B with one. Any
// contact that cannot be served frees the whole command and returns null, so nothing is switched
// for part of a list.
LedCommand* NewLedCommandForContacts(int mode, int n, ContactRecord* const* contacts) {
    LedCommand* c = AllocCommand();
    if (!c) return nullptr;
    c->mode = mode;
    for (int i = 0; i < n; ++i) {
        const ContactRecord* contact = contacts[i];
        InstrRecord* instr = nullptr;
        int chan = -1;
        // A contact may be wired to several instruments. The first slot whose instrument has lines
        // and a first line id of 255 is taken, and an empty slot ends the search.
        for (int s = 0; s < 4 && contact->instr[s]; ++s) {
            InstrRecord* r = contact->instr[s];
            if (r->lineCount != 0 && r->lineIds[0] == 255) {
                instr = r;
                chan = contact->chan[s];
                break;
            }
        }
        const LedInstrKind* kind = instr ? FindKind(instr) : nullptr;
        if (!kind) {
            ShowStatusError("Контакт %s не подключен к инструменту управления светодиодами!", ContactName(contact));
            MemFree(c);
            return nullptr;
        }
        if (!WithoutHardware && !instr->session) {
            ShowStatusError("Контакт %s принадлежит отсутствующему %s!", ContactName(contact), InstrDisplayName(instr));
            MemFree(c);
            return nullptr;
        }
        // A linear search is enough for at most 32 entries. When it runs off the end, e equals
        // count and is the index of the new entry.
        int e = 0;
        while (e < c->count && c->entries[e].instr != instr) ++e;
        if (e == c->count) {
            if (c->count >= kMaxEntries) {
                ShowStatusError("Индикаторы более чем %d инструментов в одной команде!", kMaxEntries);
                MemFree(c);
                return nullptr;
            }
            c->entries[e].instr = instr;
            c->entries[e].kind = kind;
            ++c->count;
        }
        LedEntry& entry = c->entries[e];
        if (entry.count >= kMaxPairs) {
            ShowStatusError("Более %d индикаторов %s в одной команде!", kMaxPairs, InstrDisplayName(instr));
            MemFree(c);
            return nullptr;
        }
        // The value is 1 even for an "off" command, because ApplyLedCommand sends 0 in its place
        // when switching off.
        entry.pairs[entry.count++] = LedPair{chan, 1};
    }
    return c;
}

LedCommand* LedCommandForRef(int mode, int refMode, const char* text) {
    ContactRecord** list = nullptr;
    int errPos = 0;
    char errText[256] = "";
    const int n = ResolveContactRef(refMode, text, &list, &errPos, errText);
    LedCommand* c = nullptr;
    if (n < 0) ShowStatusError("%s", errText);
    else if (n == 0) ShowStatusError("%s", "Не определены каналы");
    else c = NewLedCommandForContacts(mode, n, list);
    // The command keeps instrument pointers and channel indexes, not contacts, so the list can go
    // on success and on failure alike.
    MemFree(list);
    return c;
}

// Line and indicator state words of the listed channels. lineValue below 0
// keeps the line state; mode 0 dark, above 0 the pair's value, below 0 kept.
void SetLedShadow(LedCommand* c, int32_t lineValue, int mode) {
    for (int e = 0; e < c->count; ++e) {
        LedEntry& entry = c->entries[e];
        InstrRecord* r = entry.instr;
        if (entry.count == 0) {
            // An entry without pairs can only mean "all dark" here. For other modes there is no
            // list of values to record, so the channels stay as they are.
            if (mode != 0) continue;
            for (int k = 0; k < r->chanCount; ++k) {
                if (lineValue >= 0) r->chans[k].lineState = static_cast<uint32_t>(lineValue);
                r->chans[k].lineState2 = 0;
            }
            continue;
        }
        for (int k = 0; k < entry.count; ++k) {
            const LedPair& p = entry.pairs[k];
            if (p.chan < 0 || p.chan >= r->chanCount) continue;
            ChannelRecord& ch = r->chans[p.chan];
            if (lineValue >= 0) ch.lineState = static_cast<uint32_t>(lineValue);
            if (mode == 0) ch.lineState2 = 0;
            else if (mode > 0) ch.lineState2 = static_cast<uint32_t>(p.value);
        }
    }
}

int32_t ApplyLedCommand(LedCommand* c, bool on, bool stopAtError) {
    // The states are recorded before the driver is called, and this happens even if a later
    // instrument in the loop reports an error.
    SetLedShadow(c, kKeepLine, on ? 1 : 0);
    int32_t last = 0;
    for (int e = 0; e < c->count; ++e) {
        LedEntry& entry = c->entries[e];
        if (entry.kind->driver != 0) continue;
        int32_t st;
        if (entry.count == 0) {
            st = vqglimo308_route_off_all(entry.instr->session);
        } else {
            int16_t pairs[2 * kMaxPairs];
            // The driver takes value and channel alternately and counts channels from 1. Indexes 0
            // and 4 switched on become {1, 1, 1, 5}, and switched off {0, 1, 0, 5}.
            for (int k = 0; k < entry.count; ++k) {
                pairs[2 * k] = static_cast<int16_t>(on ? entry.pairs[k].value : 0);
                pairs[2 * k + 1] = static_cast<int16_t>(entry.pairs[k].chan + 1);
            }
            st = vqglimo308_route_gp(entry.instr->session, entry.count, pairs);
        }
        if (stopAtError && st < 0) {
            ReportDriverError(entry.instr, st);
            return st;
        }
        last = st;
    }
    return last;
}

// A listed channel switched as a command line, or held by a task, cannot
// light an indicator.
bool InUse(const ChannelRecord& ch) {
    return ch.lineState != 0 || LoadLineMask(ch) != 0 || LoadBusy(ch) != 0;
}

int CheckLedsFree(const LedCommand* c) {
    for (int e = 0; e < c->count; ++e) {
        const LedEntry& entry = c->entries[e];
        for (int k = 0; k < entry.count; ++k) {
            const int chan = entry.pairs[k].chan;
            if (chan < 0 || chan >= entry.instr->chanCount) continue;
            const ChannelRecord& ch = entry.instr->chans[chan];
            if (InUse(ch)) {
                ShowStatusError("%s (%s) уже используется!", ChannelName(ch), InstrDisplayName(entry.instr));
                return -1;
            }
        }
    }
    return 0;
}

// Refreshes every channel of each instrument in the command. The pairs are not looked at, so a
// contact list only selects which instruments are read.
int32_t UpdateLedStates(LedCommand* c) {
    if (WithoutHardware) return 0;
    for (int e = 0; e < c->count; ++e) {
        LedEntry& entry = c->entries[e];
        if (entry.kind->driver != 0) continue;
        InstrRecord* r = entry.instr;
        int16_t pairs[2 * 512];
        int32_t n = 0;
        const int32_t st = vqglimo308_route_q(r->session, &n, pairs);
        if (st < 0) {
            ReportDriverError(r, st);
            return st;
        }
        // Channels missing from the driver's answer must read as dark, so all are cleared before
        // the reported ones are set. A pair {1, 5} then sets index 4 to 1.
        for (int k = 0; k < r->chanCount; ++k) r->chans[k].lineState2 = 0;
        for (int32_t k = 0; k < n && k < 512; ++k) {
            const int chan = pairs[2 * k + 1] - 1;
            if (chan >= 0 && chan < r->chanCount) r->chans[chan].lineState2 = static_cast<uint32_t>(pairs[2 * k]);
        }
    }
    return 0;
}

// Leaves the names in SharedTextBuffer, for example "  A1,A2", which the next user of that buffer
// overwrites. It has to be called immediately before the text is logged.
void DescribeLedChannels(const LedCommand* c) {
    char* out = SharedTextBuffer;
    size_t left = sizeof SharedTextBuffer;
    bool any = false;
    out[0] = '\0';
    for (int e = 0; e < c->count; ++e) {
        const LedEntry& entry = c->entries[e];
        for (int k = 0; k < entry.count && left > 1; ++k) {
            const int chan = entry.pairs[k].chan;
            if (chan < 0 || chan >= entry.instr->chanCount) continue;
            const int n = std::snprintf(out, left, any ? ",%s" : "  %s", ChannelName(entry.instr->chans[chan]));
            // snprintf returns the length it wanted to write, so a value of left or more means the
            // name was cut. Advancing by it would leave the buffer, and the listing ends here.
            if (n < 0 || static_cast<size_t>(n) >= left) {
                left = 0;
                break;
            }
            out += n;
            left -= static_cast<size_t>(n);
            any = true;
        }
    }
    if (!any) std::snprintf(SharedTextBuffer, sizeof SharedTextBuffer, "%s", "  ВСЁ");
}

bool ListsChannels(const LedCommand* c) {
    for (int e = 0; e < c->count; ++e)
        if (c->entries[e].count) return true;
    return false;
}

void LogLedCommand(const LedCommand* c) {
    DescribeLedChannels(c);
    if (c->mode == 0 && ListsChannels(c)) LogMsg(LOG_DETAIL, "Отключение индикаторов: %s\n", SharedTextBuffer);
    else if (c->mode == 0) LogMsg(LOG_DETAIL, "%s", "Отключение всех индикаторов\n");
    else LogMsg(LOG_DETAIL, "Включение индикаторов:%s\n", SharedTextBuffer);
}

void ShowLedStatus(const LedCommand* c) {
    if (c->mode == 0 && ListsChannels(c)) ShowStatus("%s", "отключение индикатора");
    else if (c->mode == 0) ShowStatus("%s", "отключение всех индикаторов");
    else ShowStatus("%s", "включение индикаторов");
}

// Takes ownership of the command and frees it on each path, so the caller must not touch it
// afterwards.
int ExecLedCommand(LedCommand* c) {
    LogLedCommand(c);
    ShowLedStatus(c);
    int32_t st = 0;
    // Only lighting needs free channels. The check comes before any driver call, so a refused
    // command leaves the hardware unchanged.
    if (c->mode == 1 && CheckLedsFree(c) != 0) {
        MemFree(c);
        return -1;
    }
    if (!WithoutHardware) st = ApplyLedCommand(c, c->mode == 1, true);
    if (st < 0) {
        SetLedShadow(c, 0, -1);
        StopRequested = 1;
        MemFree(c);
        return -1;
    }
    MemFree(c);
    return 0;
}

// A null command means that building it failed, and that stops the run. A command without entries
// is a success with nothing to do.
int FinishCommand(LedCommand* c) {
    if (!c) {
        StopRequested = 1;
        return -1;
    }
    if (c->count == 0) {
        MemFree(c);
        return 0;
    }
    return ExecLedCommand(c);
}

// Consumes the command as FinishCommand does, but reads the hardware and switches nothing. An
// empty command returns 0.
int ReadBack(LedCommand* c) {
    if (!c) {
        StopRequested = 1;
        return -1;
    }
    const int32_t st = UpdateLedStates(c);
    MemFree(c);
    return st;
}

}  // namespace

int LedsCommand(int mode, const char* text) {
    LedCommand* c;
    if (IsAllWord(text)) {
        // Without a list, "on" lights every indicator as "off" darkens them all.
        c = mode == 0 ? NewLedCommand() : NewLedCommandAllOn();
        if (c) c->mode = mode ? 1 : 0;
    } else {
        c = LedCommandForRef(mode ? 1 : 0, 1, text);
    }
    return FinishCommand(c);
}

int LedsCommandForContacts(int mode, int count, ContactRecord* const* contacts) {
    LedCommand* c;
    // A missing or empty list means every indicator, the same as the word accepted by LedsCommand.
    if (count <= 0 || !contacts) {
        c = mode == 0 ? NewLedCommand() : NewLedCommandAllOn();
        if (c) c->mode = mode ? 1 : 0;
    } else {
        c = NewLedCommandForContacts(mode ? 1 : 0, count, contacts);
    }
    return FinishCommand(c);
}

int ReadLedStatesForRef(const char* text) {
    // Mode 0 is only a filler here, since ReadBack does not use the mode.
    return ReadBack(IsAllWord(text) ? NewLedCommand() : LedCommandForRef(0, 1, text));
}

int ReadLedStatesForContacts(int count, ContactRecord* const* contacts) {
    return ReadBack(count <= 0 || !contacts ? NewLedCommand() : NewLedCommandForContacts(0, count, contacts));
}
