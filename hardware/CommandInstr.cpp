// Command lines of the command instruments: the models and their drivers,
// the line state of every channel, requests on channels and lines, their
// checks, switching, single pulses and pulse trains on parallel tasks, the
// read-back, and the status and report texts of these actions.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "hardware/vqaspel.h"
#include "hardware/vqguron24.h"
#include "hardware/vqkusta104.h"
#include "hardware/vqmatrix.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"

// A nonzero value makes LogCmdAction return before it writes anything. ShowCmdStatus does not look
// at it, so the status line still changes.
int32_t QuietCmdLog = 0;

namespace {

constexpr char kNoMemory[] = "Недостаточно памяти для выполнения операции!";
constexpr char kNoSlot[] = "Недостаточно свободных ресурсов для запуска нового потока.";
constexpr char kTwoLines[] = "Ошибка: попытка замкнуть две линии!";
// These texts are used as printf formats, so the order of their arguments is part of them: the
// contact name first, then the line number or the instrument name.
constexpr char kNotOnLine[] = "Контакт %s не подключен к линии %d ни одного командного инструмента!";
constexpr char kNotOnCmd[] = "Контакт %s не подключен ни к какому командному инструменту!";
constexpr char kAbsent[] = "Контакт %s принадлежит отсутствующему %s!";
constexpr char kTooManyEntries[] = "Слишком много командных инструментов в одной команде (не более %d)!";
constexpr char kTooManyPairs[] = "Слишком много каналов инструмента %s в одной команде (не более %d)!";
constexpr char kTooManyLines[] = "Слишком много линий в одной команде (не более %d)!";

// Set on the threads of pulse tasks and timing diagrams: their errors go
// to the report and the pending execution error, never to the status line.
thread_local bool t_onTask = false;

// Serialises the check and the marking of busy channels.
std::mutex g_claimLock;

void CmdErrorV(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (t_onTask) {
        LogMsg(LOG_ERROR, "%s", text);
        ExecErrorText.Set(text);
    } else {
        ShowStatusError("%s", text);
    }
}

void CmdError(const char* format, ...) QRX_PRINTF(1, 2);
void CmdError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CmdErrorV(format, args);
    va_end(args);
}

// A driver's error as ReportDriverError gives it, also from a task thread.
void CmdDriverError(InstrRecord* instr, int32_t status) {
    // Only negative codes count as errors here, so callers may pass on a driver's status without
    // testing it first.
    if (status >= 0) return;
    if (!t_onTask) {
        ReportDriverError(instr, status);
        return;
    }
    // The buffer starts empty so that a missing errorMessage function, or one that writes nothing,
    // leads to the hexadecimal code below. A status of -1 is then shown as 0xFFFFFFFF.
    char text[512] = "";
    if (instr && instr->errorMessage) instr->errorMessage(instr->session, status, text);
    text[sizeof text - 1] = '\0';
    if (!text[0]) std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    const char* who = instr ? (instr->ident[0] ? instr->ident : instr->name) : "";
    CmdError("Ошибка %s: %s", who, text);
}

// The model table ends at the entry whose two names are both null. A null result means that the
// type is not in the table, and the builders then either skip the instrument or refuse the
// contact.
const CmdInstrModel* FindModel(const InstrRecord* r) {
    if (!r) return nullptr;
    for (const CmdInstrModel* m = CmdInstrModels; m->nameRu || m->nameEn; ++m)
        if (MatchKeyword(r->typeName, m->nameRu ? m->nameRu : "", m->nameEn ? m->nameEn : "", nullptr)) return m;
    return nullptr;
}

// Within model class 2 this flag chooses the driver: vq6483 for an instrument that has it,
// vqmatrix for the others. Reading, switching and switching off must all ask it, or one instrument
// would be driven through two drivers.
bool IsMainCmd(const InstrRecord* r) { return (r->flags & INSTR_CMD_MAIN) != 0; }

// Appends without looking for an entry of the same instrument; EntryFor does that search. The new
// entry has no pairs, and an entry left that way stands for the whole instrument.
CmdLineEntry* NewEntry(CmdLineSet* set, InstrRecord* instr, const CmdInstrModel* model) {
    if (set->entryCount >= CMD_SET_ENTRY_MAX) {
        ShowStatusError(kTooManyEntries, CMD_SET_ENTRY_MAX);
        return nullptr;
    }
    CmdLineEntry* e = &set->entries[set->entryCount++];
    e->instr = instr;
    e->model = model;
    e->pairCount = 0;
    return e;
}

// The instrument's entry in the request, appended when new; NULL after the
// overflow message.
CmdLineEntry* EntryFor(CmdLineSet* set, InstrRecord* instr, const CmdInstrModel* model) {
    for (int e = 0; e < set->entryCount; ++e)
        if (set->entries[e].instr == instr) return &set->entries[e];
    return NewEntry(set, instr, model);
}

bool AddPair(CmdLineEntry* e, int32_t channel, int32_t line) {
    if (e->pairCount >= CMD_ENTRY_PAIR_MAX) {
        ShowStatusError(kTooManyPairs, InstrDisplayName(e->instr), CMD_ENTRY_PAIR_MAX);
        return false;
    }
    e->pairs[e->pairCount++] = {channel, line};
    return true;
}

CmdLineSet* NewSet(int kind) {
    // The builders count on zeroed memory: the set starts with no entries and with armed at 0,
    // which holds a pulse task back until RunCmdLineSet is done with it. The caller owns the set
    // and releases it with FreeCmdLineSet.
    auto* set = static_cast<CmdLineSet*>(MemCalloc(MEM_HERE, sizeof(CmdLineSet)));
    if (!set) {
        ShowStatusError("%s", kNoMemory);
        return nullptr;
    }
    set->kind = kind;
    return set;
}

// Several lines among the inspected instruments, or a line above 1: the
// message names the line.
void ReportNotOnLine(const ContactRecord* c, int32_t line, bool severalLines) {
    if (line > 1 || severalLines) ShowStatusError(kNotOnLine, c->name, line);
    else ShowStatusError(kNotOnCmd, c->name);
}

// An entry takes one of three forms: no pairs for the whole instrument, a single pair with channel
// -1 for one line on every channel, or a list of channels. The -1 pair has to be alone in its
// entry to be recognised here.
bool EveryChannelEntry(const CmdLineEntry& e) { return e.pairCount == 1 && e.pairs[0].channel == -1; }

// The channel's line-state words of the request's instruments.
struct WorkArray {
    std::vector<uint16_t> words = std::vector<uint16_t>(300);
    // Only grows, so one array can serve all instruments of a request in turn. It keeps the words
    // of the previous instrument, which is why users fill it before they build or read a state.
    void Fit(int channels) {
        if (channels > static_cast<int>(words.size())) words.resize(static_cast<size_t>(channels));
    }
};

// The layout of the answer depends on the class. Class 0 gives one word per channel, holding a
// line index, and leaves pairCount alone. The other classes give pairs of value and channel and
// put their number in pairCount.
int32_t ReadStates(InstrRecord* r, int modelClass, int selector, WorkArray& w, int32_t* pairCount) {
    const uint32_t vi = r->session;
    w.Fit(r->chanCount);
    if (modelClass == 0) {
        std::fill(w.words.begin(), w.words.end(), 0);
        return selector == 1 ? vqaspel_state(vi, w.words.data()) : vqguron24_state(vi, w.words.data());
    }
    // Pairs of two 16-bit words: room for one per channel.
    w.Fit(2 * std::max({r->chanCount, 300, static_cast<int>(MaxPoints)}));
    std::fill(w.words.begin(), w.words.end(), 0);
    *pairCount = 0;
    if (modelClass == 1) {
        if (selector == 1) return vqkusta104_route_q(vi, pairCount, w.words.data());
        return vqlobracmd_route_q(vi, pairCount, reinterpret_cast<int16_t*>(w.words.data()));
    }
    if (IsMainCmd(r)) return vq6483_route_q(vi, pairCount, reinterpret_cast<uint32_t*>(w.words.data()));
    return vqmatrix_route_q(vi, pairCount, w.words.data());
}

// The class's switch-off of the whole instrument.
int32_t SwitchOffInstrument(InstrRecord* r, const CmdInstrModel* m) {
    const uint32_t vi = r->session;
    switch (m->modelClass) {
        case 0:
            return m->selector == 1 ? vqaspel_manual_group_cmd(vi, 0, nullptr) : vqguron24_manual_group_cmd(vi, 0, nullptr);
        case 1:
            return m->selector == 1 ? vqkusta104_route_off_all(vi, 0) : vqlobracmd_route_off_all(vi);
        default:
            if (IsMainCmd(r)) {
                // vq6483 takes the change and carries it out in two calls. If the first one fails,
                // vq6483_do_connect is not called and the error goes back to the caller. SendPairs
                // follows the same order.
                int32_t s = vq6483_conn_off_cmd(vi);
                if (s < 0) return s;
                return vq6483_do_connect(vi);
            }
            return vqmatrix_route_off_all(vi, 0);
    }
}

int32_t SendPairs(InstrRecord* r, const CmdInstrModel* m, std::vector<uint32_t>& pairs, int32_t connect) {
    const uint32_t vi = r->session;
    // The list is flat, value then channel, so the driver's count is half its size. For example
    // {4, 3} is one pair: mask 4 on channel 3.
    const int32_t count = static_cast<int32_t>(pairs.size() / 2);
    if (m->modelClass == 2) {
        if (IsMainCmd(r)) {
            int32_t s = vq6483_conn_cmd_gp(vi, count, pairs.data(), connect);
            if (s < 0) return s;
            return vq6483_do_connect(vi);
        }
        return vqmatrix_route_gp(vi, count, pairs.data(), connect, 0);
    }
    // Class 1 drivers take 16-bit words, so the list is copied into narrower ones. Line indices
    // fit easily; the 32-bit masks of class 2 have already left through the branch above.
    std::vector<uint16_t> narrow(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) narrow[i] = static_cast<uint16_t>(pairs[i]);
    if (m->selector == 1) return vqkusta104_route_gp(vi, count, narrow.data(), connect, 0);
    return vqlobracmd_route_gp(vi, count, reinterpret_cast<int16_t*>(narrow.data()), connect);
}

int32_t GroupCommand(InstrRecord* r, const CmdInstrModel* m, int16_t command, uint16_t* words) {
    return m->selector == 1 ? vqaspel_manual_group_cmd(r->session, command, words)
                            : vqguron24_manual_group_cmd(r->session, command, words);
}

// The switching of one entry.
int32_t ApplyEntry(const CmdLineSet* set, const CmdLineEntry& e, int on, WorkArray& w) {
    InstrRecord* r = e.instr;
    const CmdInstrModel* m = e.model;
    // Taken from the kind and not from the phase. The end of a pulse goes out as value 0 with
    // connect 1, whereas a switch-off request names its lines and sends connect 0.
    const int32_t connect = set->kind != CMD_KIND_OFF ? 1 : 0;
    // An entry without pairs is switched off as a whole whatever the phase.
    // SelectAllCmdInstruments makes such entries, in sets of kind CMD_KIND_OFF.
    if (e.pairCount == 0) return SwitchOffInstrument(r, m);
    if (EveryChannelEntry(e)) {
        const int32_t line = e.pairs[0].line;
        if (m->modelClass == 2 || m->modelClass == 1) {
            std::vector<uint32_t> pair(2);
            pair[0] = m->modelClass == 2 ? InstrLineMask(r, line)
                                         : static_cast<uint32_t>(std::max(InstrLineIndex(r, line), 0));
            // Listed channels are sent counted from 1, which leaves 0 free to address all channels
            // in one pair.
            pair[1] = 0;
            // Switching off sends the disconnect request, never the connect one.
            return SendPairs(r, m, pair, on ? 1 : 0);
        }
        // Class 0 has no pair for all channels, so the request is spelled out with a word for each
        // of them.
        const int index = InstrLineIndex(r, line);
        w.Fit(r->chanCount);
        if (on) {
            std::fill(w.words.begin(), w.words.end(), 0);
            for (int c = 0; c < r->chanCount; ++c) w.words[static_cast<size_t>(c)] = static_cast<uint16_t>(std::max(index, 0));
            return GroupCommand(r, m, 1, w.words.data());
        }
        // Only channels that are now on this line may be switched off, so the present states are
        // read first. With index 2 and states 2, 0, 1 the words become 1, 0, 0, and command 0 then
        // concerns the first channel alone. A line the instrument does not have marks all
        // channels.
        int32_t n = 0;
        int32_t s = ReadStates(r, 0, m->selector, w, &n);
        if (s < 0) return s;
        for (int c = 0; c < r->chanCount; ++c) {
            uint16_t& word = w.words[static_cast<size_t>(c)];
            word = (index < 0 || word == index) ? 1 : 0;
        }
        return GroupCommand(r, m, 0, w.words.data());
    }
    if (m->modelClass == 2 || m->modelClass == 1) {
        std::vector<uint32_t> pairs;
        pairs.reserve(static_cast<size_t>(2 * e.pairCount));
        for (int p = 0; p < e.pairCount; ++p) {
            const CmdLinePair& pr = e.pairs[p];
            uint32_t value = 0;
            if (on || set->kind == CMD_KIND_OFF) {
                value = m->modelClass == 2 ? InstrLineMask(r, pr.line)
                                           : static_cast<uint16_t>(InstrLineIndex(r, pr.line));
                // A matrix disconnects the lines of the mask: every line of
                // the channel is the mask of all the instrument's lines.
                if (m->modelClass == 2 && !on && pr.line == 0)
                    value = r->lineCount >= 32 ? 0xFFFFFFFFu : (1u << r->lineCount) - 1u;
            }
            pairs.push_back(value);
            // Channels are counted from 0 in the set and from 1 in the driver's pairs, so channel
            // 0 goes out as 1. ReadCmdLineSetStates takes the 1 off again.
            pairs.push_back(static_cast<uint32_t>(pr.channel + 1));
        }
        return SendPairs(r, m, pairs, connect);
    }
    w.Fit(r->chanCount);
    if (on) {
        // The group command takes a word for each channel, not just the listed ones. Clearing
        // first sends 0 for the others instead of leftovers from an earlier instrument. If a
        // channel is listed twice, its last pair decides.
        std::fill(w.words.begin(), w.words.end(), 0);
        for (int p = 0; p < e.pairCount; ++p) {
            const CmdLinePair& pr = e.pairs[p];
            if (pr.channel >= 0 && pr.channel < r->chanCount)
                w.words[static_cast<size_t>(pr.channel)] = static_cast<uint16_t>(std::max(InstrLineIndex(r, pr.line), 0));
        }
        return GroupCommand(r, m, 1, w.words.data());
    }
    // A switch-off also starts from the states the instrument reports, so that a channel standing
    // on another line than the one named is left out of the command.
    int32_t n = 0;
    int32_t s = ReadStates(r, 0, m->selector, w, &n);
    if (s < 0) return s;
    for (int c = 0; c < r->chanCount; ++c) {
        uint16_t& state = w.words[static_cast<size_t>(c)];
        if (!state) continue;
        bool keep = false;
        for (int p = 0; p < e.pairCount && !keep; ++p) {
            const CmdLinePair& pr = e.pairs[p];
            if (pr.channel != c) continue;
            const int index = InstrLineIndex(r, pr.line);
            keep = pr.line == 0 || index < 0 || index == state;
        }
        if (!keep) state = 0;
    }
    return GroupCommand(r, m, 0, w.words.data());
}

void AppendName(std::string& text, const char* name, bool first) {
    text += first ? "  " : ",";
    text += name;
}

// The name from uutName is preferred and curName takes its place when that is empty. A channel
// outside the instrument gives an empty string, so callers can print the result without a test.
const char* ChannelName(const InstrRecord* r, int c) {
    if (!r->chans || c < 0 || c >= r->chanCount) return "";
    const ChannelRecord& ch = r->chans[c];
    return ch.uutName[0] ? ch.uutName : ch.curName;
}

// The result lies in the shared ScratchText buffer, is cut to its size, and holds only until the
// buffer is written again. A caller that needs it longer has to copy it, as RunCmdLineSet does for
// the task name.
const char* ToScratch(const std::string& text) {
    std::snprintf(ScratchText, sizeof ScratchText, "%s", text.c_str());
    return ScratchText;
}

// The pulse or train on its parallel task.
DWORD CmdPulseTask(ParallelTask* slot) {
    t_onTask = true;
    auto* set = reinterpret_cast<CmdLineSet*>(slot->param);
    bool failed = false, lit = false;
    while (!set->armed.load()) {
        if (slot->stopAsked.load() || WaitForSingleObject(slot->stopEvent, 0) == WAIT_OBJECT_0) {
            slot->stopAsked.store(1);
            break;
        }
        SwitchToThread();
    }
    if (!slot->stopAsked.load()) {
        // Mode -1 leaves the line masks alone and sets only the busy flags. ClaimCmdChannels has
        // marked the listed channels; this call also reaches entries for every channel, whose -1
        // the claim passes over.
        UpdateLineMasks(set, 1, -1);
        // A count of 0 means a train without an end. It gets a planned length of 999999 instead of
        // a real one and runs until a stop or an error.
        const double trainLength = set->count > 0 ? set->period * set->count : 999999.0;
        if (WithoutHardware) {
            const double end = Timer() + (set->kind == CMD_KIND_PULSE ? set->duration : trainLength);
            slot->plannedEnd.store(end);
            PreciseWaitUntil(slot->stopEvent, end);
        } else if (set->kind == CMD_KIND_PULSE) {
            // The planned end is reckoned from the moment before the switching call, since the
            // slot must show it while that call is still running.
            const double planned = Timer() + set->duration;
            slot->plannedEnd.store(planned);
            if (ApplyCmdLineSet(set, 1, 1) < 0) {
                failed = true;
            } else {
                lit = true;
                // The length is centred on the switching call.
                const double t2 = Timer() + set->duration;
                // With a duration of 0.5, a call that begins at 10.00 and returns at 10.02 gives
                // planned 10.50 and t2 10.52. The wait then lasts until 10.51, which spreads the
                // time of the call over both ends.
                PreciseWaitUntil(slot->stopEvent, (t2 + planned) / 2.0);
            }
        } else {
            double t = Timer();
            slot->plannedEnd.store(t + trainLength);
            for (int n = 0; set->count == 0 || n < set->count; ++n) {
                if (ApplyCmdLineSet(set, 1, 1) < 0) {
                    failed = true;
                    break;
                }
                lit = true;
                // A wait that returns false ends the train. The lines are still on at this point
                // and lit is still true, so the switch-off after the loop takes care of them.
                if (!PreciseWaitUntil(slot->stopEvent, t + set->duration)) break;
                // If this switch-off fails, lit stays true and the lines are tried once more after
                // the loop, that time without a message.
                if (ApplyCmdLineSet(set, 0, 1) < 0) {
                    failed = true;
                    break;
                }
                lit = false;
                // The next start is counted from the previous planned start and not from the
                // clock, so the time spent in driver calls does not add up over a long train. With
                // a start at 10, a period of 1 and a duration of 0.2, the pulses run from 10 to
                // 10.2, from 11 to 11.2 and so on.
                t += set->period;
                if (!PreciseWaitUntil(slot->stopEvent, t)) break;
            }
        }
    }
    // Reached with lit set after a pulse, an interrupted train or a failed switch-off. With report
    // at 0 an error does not end the loop in ApplyCmdLineSet, so the remaining instruments are
    // still switched off.
    if (lit) ApplyCmdLineSet(set, 0, 0);
    // The busy flags are cleared only after the switch-off, or another request could take channels
    // whose lines are still on. The set must be freed after this call, which reads its entries.
    UpdateLineMasks(set, 0, -1);
    FreeCmdLineSet(set);
    if (failed) StopRequested = 1;
    return 0;
}

// The failure path before anything was claimed or started: the busy
// flags belong to whoever set them and stay as they are.
int RunFailed(CmdLineSet* set) {
    FreeCmdLineSet(set);
    StopRequested = 1;
    return -1;
}

}  // namespace

// The flag is thread-local, so this concerns only the thread that calls it. CmdPulseTask sets its
// own directly.
void SetCmdTaskThread(bool onTask) { t_onTask = onTask; }

// ---- line helpers ---------------------------------------------------------------------

int InstrLineIndex(const InstrRecord* instr, int32_t line) {
    if (!instr) return -1;
    for (int k = 0; k < instr->lineCount && k < 16; ++k)
        if (instr->lineIds[k] == line) return k + 1;
    return -1;
}

// Bit 0 belongs to index 1, so index 2 gives mask 2 and index 3 gives mask 4. A line the
// instrument does not have gives 0, and UpdateLineMasks tests for that.
uint32_t InstrLineMask(const InstrRecord* instr, int32_t line) {
    const int k = InstrLineIndex(instr, line);
    return k > 0 ? 1u << (k - 1) : 0u;
}

int32_t InstrLineNumber(const InstrRecord* instr, int k) {
    if (k == 0) return 0;
    if (!instr || k < 0 || k > instr->lineCount) return -1;
    return instr->lineIds[k - 1];
}

// One instrument that has the line is enough. A caller's errorText must have room for 256 bytes
// and receives the message; with a null pointer the message goes to the status line.
int CheckCmdLine(int32_t line, char* errorText) {
    for (int i = 0; i < InstrCount; ++i)
        if (InstrLineIndex(InstrList[i], line) > 0) return 0;
    if (errorText)
        std::snprintf(errorText, 256, "Линии %d не определена ни в одном из командных инструментов!", line);
    else
        ShowStatusError("Линии %d не определена ни в одном из командных инструментов!", line);
    return -1;
}

int CheckContactCmdLine(const ContactRecord* contact, int32_t line, char* errorText) {
    if (!contact) return -1;
    bool several = false;
    // The first empty slot ends the search, so a contact's instruments have to be stored from slot
    // 0 without gaps.
    for (int s = 0; s < 4 && contact->instr[s]; ++s) {
        if (InstrLineIndex(contact->instr[s], line) > 0) return 0;
        several = several || contact->instr[s]->lineCount > 1;
    }
    char text[256];
    if (line > 1 || several) std::snprintf(text, sizeof text, kNotOnLine, contact->name, line);
    else std::snprintf(text, sizeof text, kNotOnCmd, contact->name);
    if (errorText) std::snprintf(errorText, 256, "%s", text);
    else ShowStatusError("%s", text);
    return -1;
}

int CheckLineConflict(const InstrRecord* instr, int32_t line, uint32_t mask) {
    // A line that the instrument does not have cannot clash with anything on it, so the answer is
    // no conflict.
    if (InstrLineIndex(instr, line) < 0) return 0;
    for (int k = 0; k < 32; ++k) {
        if (!(mask & (1u << k))) continue;
        const int32_t other = k < instr->lineCount ? instr->lineIds[k] : -1;
        if (other == line) continue;
        // The word of line L has the bit of line M when M may stay beside L.
        const bool allowed = line >= 1 && line <= 16 && other >= 1 && other <= 16 &&
                             (LineCompatMasks[line - 1] >> (other - 1)) & 1u;
        if (!allowed) return -1;
    }
    return 0;
}

// ---- building ---------------------------------------------------------------------------

void FreeCmdLineSet(CmdLineSet* set) { MemFree(set); }

CmdLineSet* SelectAllCmdInstruments() {
    CmdLineSet* set = NewSet(CMD_KIND_OFF);
    if (!set) return nullptr;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r || r->lineCount <= 0) continue;
        const CmdInstrModel* m = FindModel(r);
        // Instruments without an open session are left out, since there is nothing to send to.
        // When working without hardware they stay in, so that their line masks are cleared too.
        if (!m || (!r->session && !WithoutHardware)) continue;
        if (!NewEntry(set, r, m)) {
            FreeCmdLineSet(set);
            return nullptr;
        }
    }
    return set;
}

CmdLineSet* BuildCmdSetFromContacts(int kind, int nLines, const int32_t* lines, const int32_t* counts,
                                    ContactRecord* const* const* lists) {
    CmdLineSet* set = NewSet(kind);
    if (!set) return nullptr;
    auto fail = [&]() -> CmdLineSet* {
        FreeCmdLineSet(set);
        return nullptr;
    };
    for (int i = 0; i < nLines; ++i) {
        const int32_t line = lines ? lines[i] : 0;
        const int count = counts ? counts[i] : 0;
        ContactRecord* const* list = lists ? lists[i] : nullptr;
        if (line != 0 && count > 0 && list) {
            for (int k = 0; k < count; ++k) {
                ContactRecord* c = list[k];
                int slot = -1;
                bool several = false;
                // The first instrument of the contact that has the line is used, even if a later
                // one has it too. The search also notes whether an instrument with several lines
                // was seen, which decides the wording of the error.
                for (int s = 0; s < 4 && c->instr[s]; ++s) {
                    several = several || c->instr[s]->lineCount > 1;
                    if (InstrLineIndex(c->instr[s], line) > 0) {
                        slot = s;
                        break;
                    }
                }
                if (slot < 0) {
                    ReportNotOnLine(c, line, several);
                    return fail();
                }
                InstrRecord* r = c->instr[slot];
                if (!WithoutHardware && !r->session) {
                    ShowStatusError(kAbsent, c->name, InstrDisplayName(r));
                    return fail();
                }
                const CmdInstrModel* m = FindModel(r);
                if (!m) {
                    ReportNotOnLine(c, line, several);
                    return fail();
                }
                CmdLineEntry* e = EntryFor(set, r, m);
                if (!e || !AddPair(e, c->chan[slot], line)) return fail();
            }
        } else if (line != 0) {
            for (int n = 0; n < InstrCount; ++n) {
                InstrRecord* r = InstrList[n];
                if (!r || !r->session || InstrLineIndex(r, line) < 0) continue;
                const CmdInstrModel* m = FindModel(r);
                if (!m) continue;
                // NewEntry is used here and not EntryFor, so that the -1 pair gets an entry of its
                // own. Put into an entry that already lists channels, it would no longer pass
                // EveryChannelEntry.
                CmdLineEntry* e = NewEntry(set, r, m);
                if (!e || !AddPair(e, -1, line)) return fail();
            }
        } else {
            for (int k = 0; k < count && list; ++k) {
                ContactRecord* c = list[k];
                bool any = false;
                // This is settled before any pair is added: a contact with no command instrument
                // is an error, while the loop below merely skips its other instruments that have
                // no lines.
                for (int s = 0; s < 4 && c->instr[s]; ++s) any = any || c->instr[s]->lineCount > 0;
                if (!any) {
                    ShowStatusError(kNotOnCmd, c->name);
                    return fail();
                }
                for (int s = 0; s < 4 && c->instr[s]; ++s) {
                    InstrRecord* r = c->instr[s];
                    if (r->lineCount <= 0) continue;
                    if (!WithoutHardware && !r->session) {
                        ShowStatusError(kAbsent, c->name, InstrDisplayName(r));
                        return fail();
                    }
                    const CmdInstrModel* m = FindModel(r);
                    if (!m) {
                        ShowStatusError(kNotOnCmd, c->name);
                        return fail();
                    }
                    CmdLineEntry* e = EntryFor(set, r, m);
                    if (!e || !AddPair(e, c->chan[s], 0)) return fail();
                }
            }
        }
    }
    return set;
}

CmdLineSet* BuildCmdSetFromText(int kind, int nLines, const int32_t* lines, int mode, const char* const* texts) {
    if (nLines > CMD_TEXT_LINE_MAX) {
        ShowStatusError(kTooManyLines, CMD_TEXT_LINE_MAX);
        return nullptr;
    }
    // Zeroed so that release, when it runs after an early error, finds null and not stray pointers
    // in the groups that were not resolved.
    ContactRecord** lists[CMD_TEXT_LINE_MAX] = {};
    int32_t counts[CMD_TEXT_LINE_MAX] = {};
    auto release = [&]() {
        for (auto* l : lists) MemFree(l);
    };
    for (int i = 0; i < nLines; ++i) {
        const char* text = texts ? texts[i] : nullptr;
        // An empty text leaves the count at 0, which BuildCmdSetFromContacts reads as every
        // channel when the group names a line.
        if (!text || !text[0]) continue;
        int errPos = 0;
        char error[256] = "";
        int n = ResolveContactRef(mode, text, &lists[i], &errPos, error);
        if (n < 0) {
            ShowStatusError("%s", error[0] ? error : "Ошибка синтаксиса");
            release();
            return nullptr;
        }
        if (n == 0) {
            ShowStatusError("%s", "Не определены каналы");
            release();
            return nullptr;
        }
        counts[i] = n;
    }
    CmdLineSet* set = BuildCmdSetFromContacts(kind, nLines, lines, counts, lists);
    // The lists can go as soon as the set is built, because its entries hold instrument pointers
    // and channel numbers and no reference to the lists.
    release();
    return set;
}

int IsAllChannelsText(int nLines, const int32_t*, const char* const* texts) {
    // A request without any text means all channels. Otherwise only the first word of the first
    // text is examined; further groups play no part.
    if (nLines <= 0 || !texts || !texts[0]) return 1;
    char word[128];
    int length = 0;
    NextToken(texts[0], word, 127, &length);
    return MatchKeyword(word, "все", "всё", nullptr) ? 1 : 0;
}

// ---- line masks and busy channels -------------------------------------------------------------

int UpdateLineMasks(CmdLineSet* set, int busy, int mode) {
    if (!set || set->kind < CMD_KIND_OFF || set->kind > CMD_KIND_TRAIN) return 0;
    for (int i = 0; i < set->entryCount; ++i) {
        CmdLineEntry& e = set->entries[i];
        InstrRecord* r = e.instr;
        if (!r || !r->chans) continue;
        auto touch = [&](ChannelRecord& ch) {
            if (busy >= 0) StoreBusy(ch, busy);
        };
        if (e.pairCount == 0) {
            for (int c = 0; c < r->chanCount; ++c) {
                if (mode == 0) StoreLineMask(r->chans[c], 0);
                touch(r->chans[c]);
            }
            continue;
        }
        if (EveryChannelEntry(e)) {
            const int32_t line = e.pairs[0].line;
            const uint32_t bit = InstrLineMask(r, line);
            for (int c = 0; c < r->chanCount; ++c) {
                ChannelRecord& ch = r->chans[c];
                const uint32_t mask = LoadLineMask(ch);
                if (mode == 0) {
                    StoreLineMask(ch, bit ? mask & ~bit : 0);
                } else if (mode == 1) {
                    // The check comes before the store, so a refused line never gets into the mask
                    // of that channel. An empty mask has nothing to clash with and skips it.
                    if (mask && line != 0 && CheckLineConflict(r, line, mask) < 0) {
                        CmdError("%s", kTwoLines);
                        return -1;
                    }
                    StoreLineMask(ch, mask | bit);
                }
                touch(ch);
            }
            continue;
        }
        for (int p = 0; p < e.pairCount; ++p) {
            const CmdLinePair& pr = e.pairs[p];
            // Also passes over -1 in an entry with several pairs, so the index into chans stays in
            // range.
            if (pr.channel < 0 || pr.channel >= r->chanCount) continue;
            ChannelRecord& ch = r->chans[pr.channel];
            const uint32_t bit = InstrLineMask(r, pr.line);
            const uint32_t mask = LoadLineMask(ch);
            if (mode == 0) {
                StoreLineMask(ch, set->kind == CMD_KIND_OFF && pr.line != 0 ? mask & ~bit : 0);
            } else if (mode == 1) {
                if (mask && pr.line != 0 && mask != bit && CheckLineConflict(r, pr.line, mask) < 0) {
                    CmdError("%s", kTwoLines);
                    return -1;
                }
                StoreLineMask(ch, mask | bit);
            }
            touch(ch);
        }
    }
    return 0;
}

// Looks only at pairs with a real channel. Entries for the whole instrument or for every channel
// pass without a test, and so does a null set.
int CheckCmdChannelsFree(const CmdLineSet* set) {
    for (int i = 0; set && i < set->entryCount; ++i) {
        const CmdLineEntry& e = set->entries[i];
        for (int p = 0; p < e.pairCount; ++p) {
            const int c = e.pairs[p].channel;
            if (c < 0 || !e.instr->chans || c >= e.instr->chanCount) continue;
            if (LoadBusy(e.instr->chans[c])) {
                ShowStatusError("%s (%s) уже используется!", ChannelName(e.instr, c), InstrDisplayName(e.instr));
                return -1;
            }
        }
    }
    return 0;
}

namespace {

// The check and the marking in one step, so that two requests started
// together cannot both pass before either task has marked its channels.
int ClaimCmdChannels(CmdLineSet* set) {
    std::lock_guard<std::mutex> hold(g_claimLock);
    // The whole set is checked before the first flag is set, so a channel listed twice in one
    // request does not collide with itself.
    if (CheckCmdChannelsFree(set) < 0) return -1;
    for (int i = 0; i < set->entryCount; ++i) {
        CmdLineEntry& e = set->entries[i];
        for (int p = 0; p < e.pairCount; ++p) {
            const int c = e.pairs[p].channel;
            if (c >= 0 && e.instr->chans && c < e.instr->chanCount) StoreBusy(e.instr->chans[c], 1);
        }
    }
    return 0;
}

// Meant for a claim whose task could not be started. Once a task runs, it clears the flags itself,
// and calling this too could free channels that a later request has claimed.
void ReleaseClaim(CmdLineSet* set) {
    std::lock_guard<std::mutex> hold(g_claimLock);
    for (int i = 0; i < set->entryCount; ++i) {
        CmdLineEntry& e = set->entries[i];
        for (int p = 0; p < e.pairCount; ++p) {
            const int c = e.pairs[p].channel;
            if (c >= 0 && e.instr->chans && c < e.instr->chanCount) StoreBusy(e.instr->chans[c], 0);
        }
    }
}

}  // namespace

// ---- switching ------------------------------------------------------------------------------

int32_t ApplyCmdLineSet(CmdLineSet* set, int on, int report) {
    if (!set) return 0;
    // The masks come first, so a conflict between lines ends the request before any driver is
    // called.
    if (UpdateLineMasks(set, -1, on ? 1 : 0) < 0) return -1;
    // Placed after the mask update, so that without hardware the masks still follow the requests
    // and conflicts are still found.
    if (WithoutHardware) return 0;
    WorkArray w;
    int32_t status = 0;
    for (int i = 0; i < set->entryCount; ++i) {
        const CmdLineEntry& e = set->entries[i];
        if (!e.instr || !e.model) continue;
        status = ApplyEntry(set, e, on, w);
        // With report set, the first error is shown and the remaining instruments are left alone.
        // Without it the loop goes on and the result is the status of the last instrument handled.
        if (status < 0 && report) {
            CmdDriverError(e.instr, status);
            break;
        }
    }
    return status;
}

// Takes the set over on every path: it is freed here or handed to CmdPulseTask, so the caller must
// not use it after the call. Switching on and off is done before the return, while pulses and
// trains go on in a task.
int RunCmdLineSet(uintptr_t owner, const char* name, CmdLineSet* set) {
    if (!set) return -1;
    // A check only parses: nothing is logged, shown, switched or started.
    // CheckOnly stands between runs too, where the state lamps still switch
    // with hardware; a check always works without it.
    const bool checking = CheckOnly && WithoutHardware;
    if (!checking) {
        LogCmdAction(set);
        ShowCmdStatus(set);
    }
    if (set->kind == CMD_KIND_OFF) {
        int32_t s = checking ? 0 : ApplyCmdLineSet(set, 0, 1);
        FreeCmdLineSet(set);
        if (s < 0) {
            StopRequested = 1;
            return -1;
        }
        return 0;
    }
    const bool task = set->kind == CMD_KIND_PULSE || set->kind == CMD_KIND_TRAIN;
    if (!task) {
        // Steady switching checks that no task is using the channels but does not claim them,
        // because it is finished before this function returns and leaves no task behind.
        if (CheckCmdChannelsFree(set) < 0) {
            FreeCmdLineSet(set);
            return -1;
        }
        int32_t s = checking ? 0 : ApplyCmdLineSet(set, 1, 1);
        FreeCmdLineSet(set);
        if (s < 0) {
            StopRequested = 1;
            return -1;
        }
        return 0;
    }
    if (set->duration < 0.001) {
        ShowStatusError("%s", "Не задана длительность.");
        return RunFailed(set);
    }
    // The pause between pulses must be at least 0.001. A period of 0.5 with a duration of 0.5 is
    // refused, since the lines would never go off between pulses.
    if (set->kind == CMD_KIND_TRAIN && set->period - set->duration < 0.001) {
        ShowStatusError("%s", "Период должен быть больше длительности.");
        return RunFailed(set);
    }
    if (checking) {
        if (CheckCmdChannelsFree(set) < 0) {
            FreeCmdLineSet(set);
            return -1;
        }
        FreeCmdLineSet(set);
        return 0;
    }
    // The channels are claimed before the task is started. If the marking were left to the task, a
    // second request could pass its check before the first task got to run.
    if (ClaimCmdChannels(set) < 0) {
        FreeCmdLineSet(set);
        return -1;
    }
    ParallelTask* slot = HardwareHooks.startParallelTask(reinterpret_cast<uintptr_t>(set), CmdPulseTask, owner);
    if (!slot) {
        ShowStatusError("%s", kNoSlot);
        // No task exists that would clear the flags, so the claim has to be undone here before the
        // set is freed, as the set lists the channels to release.
        ReleaseClaim(set);
        FreeCmdLineSet(set);
        StopRequested = 1;
        return -1;
    }
    if (name && name[0]) {
        std::snprintf(slot->name, sizeof slot->name, "%s", name);
    } else {
        std::string channels;
        // Channel names go into the title only for one instrument with fewer than three pairs. The
        // text is copied into a string because the function returns the shared scratch buffer.
        if (set->entryCount == 1 && set->entries[0].pairCount < 3) channels = FormatCmdChannelList(set);
        char title[128];
        if (channels.size() < 32) {
            if (set->kind == CMD_KIND_PULSE)
                std::snprintf(title, sizeof title, "%s: Импульсная команда %s", channels.c_str(),
                              FormatDuration(set->duration));
            else
                std::snprintf(title, sizeof title, "%s: Команда генерации %d*(%s/%s)", channels.c_str(), set->count,
                              FormatDuration(set->period), FormatDuration(set->duration));
        } else if (set->kind == CMD_KIND_PULSE) {
            std::snprintf(title, sizeof title, "Импульсная команда %s", FormatDuration(set->duration));
        } else {
            std::snprintf(title, sizeof title, "Команда генерации %d*(%s/%s)", set->count, FormatDuration(set->period),
                          FormatDuration(set->duration));
        }
        std::snprintf(slot->name, sizeof slot->name, "%s", title);
    }
    // The planned end is known before the task runs, so that a wait for
    // all tasks started at once does not take it for a task without one.
    if (slot->plannedEnd.load() == 0.0)
        slot->plannedEnd.store(Timer() + (set->kind == CMD_KIND_PULSE ? set->duration
                                          : set->count > 0         ? set->period * set->count
                                                                   : 999999.0));
    // This lets the task out of its waiting loop. From here on the task may finish and free the
    // set at any moment, so nothing may touch the set afterwards.
    set->armed.store(1);
    return 0;
}

namespace {

// A set that could not be made stops the run; an empty one has nothing to do.
int StartCmdSet(void* owner, const char* name, CmdLineSet* set, double duration, double period, int count) {
    // The builders have already shown the reason for a null set, so only the stop is left to do.
    if (!set) {
        StopRequested = 1;
        return -1;
    }
    if (set->entryCount == 0) {
        FreeCmdLineSet(set);
        return 0;
    }
    set->duration = duration;
    set->period = period;
    set->count = count;
    return RunCmdLineSet(reinterpret_cast<uintptr_t>(owner), name, set);
}

}  // namespace

int StartCmdTaskByChannels(void* owner, const char* name, int kind, double duration, double period, int count,
                           int nLines, const int32_t* lines, const char* const* texts) {
    // A switch-off without a text, or with the word for all, goes to every command instrument. Any
    // other request is resolved from its texts, and the other kinds never take the first branch.
    CmdLineSet* set = kind == CMD_KIND_OFF && IsAllChannelsText(nLines, lines, texts)
                          ? SelectAllCmdInstruments()
                          : BuildCmdSetFromText(kind, nLines, lines, 1, texts);
    return StartCmdSet(owner, name, set, duration, period, count);
}

int StartCmdTaskByContacts(void* owner, const char* name, int kind, double duration, double period, int count,
                           int nLines, const int32_t* lines, const int32_t* counts,
                           ContactRecord* const* const* lists) {
    // Only the first line and the first count are examined. A switch-off in which both are 0 or
    // absent concerns every command instrument.
    const bool all = kind == CMD_KIND_OFF && !(nLines > 0 && lines && lines[0] != 0) &&
                     !(nLines > 0 && counts && counts[0] != 0);
    CmdLineSet* set = all ? SelectAllCmdInstruments() : BuildCmdSetFromContacts(kind, nLines, lines, counts, lists);
    return StartCmdSet(owner, name, set, duration, period, count);
}

// Bypasses RunCmdLineSet: no log line, no status text, no busy check and no stop of the run.
// Driver errors are shown by ApplyCmdLineSet, but the result is 0 in any case.
int SwitchOffAllCmdLines() {
    CmdLineSet* set = SelectAllCmdInstruments();
    if (!set) return 0;
    ApplyCmdLineSet(set, 0, 1);
    FreeCmdLineSet(set);
    return 0;
}

int CommandLinesOffAll() { return SwitchOffAllCmdLines(); }

// ---- read-back ------------------------------------------------------------------------------

int32_t ReadCmdLineSetStates(CmdLineSet* set) {
    if (!set || WithoutHardware) return 0;
    WorkArray w;
    int32_t status = 0;
    for (int i = 0; i < set->entryCount; ++i) {
        const CmdLineEntry& e = set->entries[i];
        InstrRecord* r = e.instr;
        if (!r || !e.model || !r->chans) continue;
        int32_t pairs = 0;
        status = ReadStates(r, e.model->modelClass, e.model->selector, w, &pairs);
        if (status < 0) {
            CmdDriverError(r, status);
            break;
        }
        if (e.model->modelClass == 0) {
            // A module answers the line index of each channel; the mask holds its bit.
            for (int c = 0; c < r->chanCount; ++c) {
                const uint16_t index = w.words[static_cast<size_t>(c)];
                StoreLineMask(r->chans[c], index ? 1u << ((index - 1) & 31) : 0u);
            }
            continue;
        }
        // Collected apart and stored only after the whole answer is decoded. Channels that the
        // driver does not mention end up with 0.
        std::vector<uint32_t> masks(static_cast<size_t>(r->chanCount), 0u);
        // The count comes from the driver, so it is limited to the pairs that fit in the array
        // before it is used as an index.
        pairs = std::clamp(pairs, 0, static_cast<int32_t>(w.words.size() / 2));
        for (int k = 0; k < pairs; ++k) {
            const uint16_t value = w.words[static_cast<size_t>(2 * k)];
            const int channel = w.words[static_cast<size_t>(2 * k + 1)] - 1;
            if (!value || channel < 0 || channel >= r->chanCount) continue;
            // Class 2 reports a mask and class 1 a line index. A value of 3 therefore means the
            // lines of bits 0 and 1 on a matrix, but only bit 2, mask 4, on a class 1 instrument.
            // If a channel is reported more than once, the last pair holds.
            masks[static_cast<size_t>(channel)] = e.model->modelClass == 2 ? value : 1u << ((value - 1) & 31);
        }
        for (int c = 0; c < r->chanCount; ++c) StoreLineMask(r->chans[c], masks[static_cast<size_t>(c)]);
    }
    return status;
}

namespace {

// The line states of a set made for reading (freed here); one that could not
// be made stops the run.
int32_t ReadStatesOf(CmdLineSet* set) {
    if (!set) {
        StopRequested = 1;
        return -1;
    }
    int32_t s = set->entryCount ? ReadCmdLineSetStates(set) : 0;
    FreeCmdLineSet(set);
    return s;
}

}  // namespace

int32_t ReadCmdLineStates(int count, ContactRecord* const* contacts) {
    const int32_t line = 0;
    CmdLineSet* set = BuildCmdSetFromContacts(CMD_KIND_OFF, 1, &line, &count, &contacts);
    return ReadStatesOf(set);
}

int32_t ReadCmdLineStatesByText(const char* text) {
    const int32_t line = 0;
    const char* texts[1] = {text};
    CmdLineSet* set = BuildCmdSetFromText(CMD_KIND_OFF, 1, &line, 1, texts);
    return ReadStatesOf(set);
}

// ---- texts ----------------------------------------------------------------------------------

void ShowCmdStatus(const CmdLineSet* set) {
    if (!set) return;
    switch (set->kind) {
        case CMD_KIND_OFF: {
            bool listed = false;
            // Any pair at all makes this a listed switch-off. Only a set whose entries are all
            // without pairs is announced as switching off everything.
            for (int i = 0; i < set->entryCount && !listed; ++i) listed = set->entries[i].pairCount > 0;
            ShowStatus("%s", listed ? "отключение команд" : "отключение всех команд");
            break;
        }
        case CMD_KIND_ON: ShowStatus("%s", "включение команд"); break;
        case CMD_KIND_PULSE: ShowStatus("%s", "командный импульс"); break;
        case CMD_KIND_TRAIN: ShowStatus("%s", "генерация команд"); break;
        default: break;
    }
}

void LogCmdAction(const CmdLineSet* set) {
    if (!set || QuietCmdLog || SuppressCmdInstrLog) return;
    bool listed = false;
    for (int i = 0; i < set->entryCount && !listed; ++i) listed = set->entries[i].pairCount > 0;
    switch (set->kind) {
        case CMD_KIND_OFF:
            // Switching off everything has no channels to list, so it returns before the list at
            // the end.
            if (!listed) {
                LogMsg(LOG_DETAIL, "%s\n", "Отключение всех каналов");
                return;
            }
            LogMsg(LOG_DETAIL, "%s\n", "Отключение каналов: ");
            break;
        case CMD_KIND_ON: LogMsg(LOG_DETAIL, "%s\n", "Включение каналов:"); break;
        case CMD_KIND_PULSE: LogMsg(LOG_DETAIL, "Импульс %s на каналах:\n", FormatDuration(set->duration)); break;
        case CMD_KIND_TRAIN:
            LogMsg(LOG_DETAIL, "Генерация %s / %s (%d импульс%s) на каналах:\n", FormatDuration(set->duration),
                   FormatDuration(set->period), set->count, PluralEndingOv(set->count));
            break;
        default: return;
    }
    LogMsg(LOG_DETAIL, "%s\n", FormatCmdLineList(set));
}

const char* FormatCmdChannelList(const CmdLineSet* set) {
    std::string text;
    bool first = true;
    for (int i = 0; set && i < set->entryCount; ++i) {
        const CmdLineEntry& e = set->entries[i];
        for (int p = 0; p < e.pairCount; ++p) {
            // Pairs for every channel have no name to print. If no real channel is found, first
            // stays true and the word for everything is returned instead.
            if (e.pairs[p].channel < 0) continue;
            AppendName(text, ChannelName(e.instr, e.pairs[p].channel), first);
            first = false;
        }
    }
    if (first) text = "  ВСЁ";
    return ToScratch(text);
}

bool CmdSetNamesLines(const CmdLineSet* set) {
    bool namesLine = false, multi = false;
    for (int i = 0; set && i < set->entryCount; ++i) {
        const CmdLineEntry& e = set->entries[i];
        if (e.instr && e.instr->lineCount > 1) multi = true;
        for (int p = 0; p < e.pairCount; ++p) {
            if (e.pairs[p].line != 0) namesLine = true;
            if (e.pairs[p].line > 1) multi = true;
        }
    }
    return namesLine && multi;
}

const char* FormatCmdLineList(const CmdLineSet* set) {
    if (!CmdSetNamesLines(set)) return FormatCmdChannelList(set);
    std::string text;
    bool anyChannel = false;
    // The text is grouped by line and not by instrument, so the whole set is searched once for
    // each number. The heading is written at the first channel found, and lines without channels
    // leave no trace.
    for (int line = 1; line <= 32; ++line) {
        bool first = true;
        for (int i = 0; i < set->entryCount; ++i) {
            const CmdLineEntry& e = set->entries[i];
            for (int p = 0; p < e.pairCount; ++p) {
                if (e.pairs[p].line != line || e.pairs[p].channel < 0) continue;
                if (first) {
                    char head[32];
                    std::snprintf(head, sizeof head, " линия %d: ", line);
                    text += head;
                    text += ChannelName(e.instr, e.pairs[p].channel);
                } else {
                    text += ",";
                    text += ChannelName(e.instr, e.pairs[p].channel);
                }
                first = false;
                anyChannel = true;
            }
        }
        if (!first) text += "\n";
    }
    if (!anyChannel) return ToScratch("  ВСЁ");
    // LogCmdAction adds its own line end, so the last one is dropped here to avoid an empty line
    // in the report.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return ToScratch(text);
}
