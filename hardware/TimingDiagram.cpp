// Timing diagrams: a small text of delayed switchings on command lines,
// with labels and repeats, run in the background as a named parallel task;
// and the precise wait that pulses and diagrams time their switchings by.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"

namespace {

constexpr char kNoMemory[] = "Недостаточно памяти для выполнения операции!";
constexpr char kDefaultTitle[] = "Временная диаграмма ASPEL/KUSTA104/LOBRAx/MATRIX";
// Serves both as the mark of an endless diagram and as the cap on a planned length.
constexpr double kEndless = 999999.0;
// The planned length is walked as the task runs; a walk this long means a
// diagram far longer than anyone waits for.
constexpr long kPlanStepMax = 10000000;

// The end of the string is not a blank, so the skipping loops stop there. Where char is signed,
// bytes above 127 are negative and do not count as blanks either.
bool IsBlank(char c) { return c > 0 && static_cast<unsigned char>(c) <= 32; }

// Blanks, line feeds and the comment lines (";" first on its line).
const char* SkipDiagramBlanks(const char* text, const char* p) {
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (*p != ';') return p;
        // Looks back over spaces and tabs to see whether the ';' opens its line. If other text
        // precedes it, it is no comment and is returned to the caller.
        const char* q = p;
        while (q > text && (q[-1] == ' ' || q[-1] == '\t')) --q;
        if (q != text && q[-1] != '\n') return p;
        while (*p && *p != '\n') ++p;
    }
}

const char* SkipLineBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The element array holds two types behind one pointer type, so kind must be checked before this
// cast, and both structures must keep kind in the same place.
TimingCtrlElement* AsCtrl(CmdLineSet* e) { return reinterpret_cast<TimingCtrlElement*>(e); }

bool IsCtrl(const CmdLineSet* e) { return e->kind == CMD_KIND_LABEL || e->kind == CMD_KIND_REPEAT; }

// Frees the elements together with the diagram, so it must be called once, by whoever owns the
// diagram at that moment. Null is accepted.
void FreeDiagram(TimingDiagram* d) {
    if (!d) return;
    for (int i = 0; i < d->elementCount; ++i) MemFree(d->elements[i]);
    MemFree(d);
}

// The next name token (31 characters at most) into name; the position after it.
const char* ReadName(const char* p, char* name) {
    // Labels and the repeats that refer to them are both read here, so a name cut to 31 characters
    // still matches its label. Names that differ only after that are the same label.
    char token[128];
    int length = 0;
    const char* q = NextToken(p, token, 127, &length);
    std::snprintf(name, 32, "%.31s", token);
    return q;
}

// Builds the diagram in three steps that depend on their order: Parse fills the elements, Resolve
// turns label names into indexes, and Plan walks the result for its length. The diagram is
// borrowed; after a failure the caller frees it with whatever elements it has.
struct Parser {
    const char* text;
    TimingDiagram* d;
    int* errorOffset;

    int Fail(const char* at, const char* format, ...) QRX_PRINTF(3, 4) {
        char message[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        ShowStatusError("%s", message);
        if (errorOffset) *errorOffset = static_cast<int>(at - text);
        return -1;
    }

    // Takes over the element in either case: it is stored in the diagram or, when the array is
    // full, freed here. Callers must not free it after a failure.
    int Add(CmdLineSet* e, const char* at) {
        if (d->elementCount >= TIMING_ELEMENT_MAX - 1) {
            MemFree(e);
            return Fail(at, "%s", kNoMemory);
        }
        d->elements[d->elementCount++] = e;
        return 0;
    }

    // "повтор" at p (the word itself already read); the position after it.
    const char* Repeat(const char* at, const char* p, int* status) {
        // Zeroed memory matters here: a bare "повтор;" leaves the count at 0 and the name empty,
        // which Resolve reads as an endless repeat of the whole sequence.
        auto* r = static_cast<TimingCtrlElement*>(MemCalloc(MEM_HERE, sizeof(TimingCtrlElement)));
        if (!r) {
            *status = Fail(at, "%s", kNoMemory);
            return p;
        }
        r->kind = CMD_KIND_REPEAT;
        r->textOffset = static_cast<int>(at - text);
        p = SkipLineBlanks(p);
        if (*p == ';') {
            ++p;
        } else {
            char token[128];
            int length = 0, ok = 0;
            int32_t count = 0;
            const char* q = HardwareHooks.parseIntOperand(p, token, 127, &length, &ok, &count);
            if (!ok || count < 0) {
                MemFree(r);
                *status = Fail(p, "%s", "После слова \"повтор\" должна быть точка с запятой или счетчик повторов!");
                return p;
            }
            r->count = count;
            p = SkipLineBlanks(q);
            if (*p == ';') {
                ++p;
            } else {
                // The comma or colon before the label is optional. "повтор 3, A;" runs the part
                // from label A three times in all, the first pass included.
                if (*p == ',' || *p == ':') ++p;
                p = ReadName(p, r->labelName);
                p = SkipLineBlanks(p);
                if (*p == ';') ++p;
            }
        }
        *status = Add(reinterpret_cast<CmdLineSet*>(r), at);
        return p;
    }

    // The line of a switching element; -1 when none stands there. *repeat
    // is set for "повтор" in its place.
    const char* Line(const char* p, int32_t* line, bool* repeat) {
        *line = -1;
        *repeat = false;
        // Skips forms of the word for "line" before the number or name. If nothing usable follows,
        // the position after these words is returned with the line still at -1.
        for (;;) {
            char word[128];
            int length = 0;
            const char* after = NextToken(p, word, 127, &length);
            if (!MatchKeyword(word, "линия", "линию", "линии", nullptr)) break;
            p = after;
        }
        char token[128];
        int length = 0, ok = 0;
        int32_t value = 0;
        const char* q = HardwareHooks.parseIntOperand(p, token, 127, &length, &ok, &value);
        // A number is taken before names are tried. It is passed on unchecked, and Parse refuses a
        // negative one.
        if (ok) {
            *line = value;
            return q;
        }
        char word[128];
        q = NextToken(p, word, 127, &length);
        if (MatchKeyword(word, "выключить", "отключить", nullptr)) {
            *line = 0;
            return q;
        }
        if (MatchKeyword(word, "повтор", nullptr)) {
            *repeat = true;
            return q;
        }
        for (int k = 0; k < 32 && word[0]; ++k) {
            if (CmdLineNames[k][0] && MatchKeyword(word, CmdLineNames[k], nullptr)) {
                *line = k + 1;
                return q;
            }
        }
        return p;
    }

    // Reads elements until the text ends: a label, a repeat, or a delay followed by a line and its
    // channels, closed by ';'. An empty text is accepted and leaves a diagram without elements.
    int Parse() {
        const char* p = text;
        for (;;) {
            p = SkipDiagramBlanks(text, p);
            if (!*p) return 0;
            const char* at = p;
            char token[128];
            int length = 0, ok = 0;
            double delay = 0.0;
            const char* q = HardwareHooks.parseValueOrToken(p, token, 127, &length, &ok, &delay);
            if (!ok) {
                char word[128];
                const char* after = NextToken(p, word, 127, &length);
                if (!word[0]) return 0;
                if (std::strcmp(word, ":") == 0) {
                    auto* label = static_cast<TimingCtrlElement*>(MemCalloc(MEM_HERE, sizeof(TimingCtrlElement)));
                    if (!label) return Fail(at, "%s", kNoMemory);
                    label->kind = CMD_KIND_LABEL;
                    label->textOffset = static_cast<int>(at - text);
                    p = ReadName(after, label->labelName);
                    if (Add(reinterpret_cast<CmdLineSet*>(label), at) < 0) return -1;
                    continue;
                }
                if (MatchKeyword(word, "повтор", nullptr)) {
                    int status = 0;
                    p = Repeat(at, after, &status);
                    if (status < 0) return -1;
                    continue;
                }
                return Fail(at, "%s", "Первым элементом описания должно быть время в секундах, метка или 'повтор'!");
            }
            p = SkipLineBlanks(q);
            if (*p == '=' || *p == ':' || *p == ',') ++p;
            int32_t line = -1;
            bool repeat = false;
            const char* lineAt = SkipBlanks(p);
            p = Line(p, &line, &repeat);
            // A repeat may stand after a delay. That delay is not stored, so it adds neither
            // waiting nor planned time.
            if (repeat) {
                int status = 0;
                p = Repeat(at, p, &status);
                if (status < 0) return -1;
                continue;
            }
            if (line < 0)
                return Fail(lineAt, "%s", "Вторым элементом описания должен быть номер линии или 0(отключить)!");
            p = SkipLineBlanks(p);
            if (*p == '-' || *p == ':' || *p == ',') ++p;
            p = SkipBlanks(p);
            const char* channels = p;
            const char* texts[1] = {channels};
            CmdLineSet* e = IsAllChannelsText(1, &line, texts)
                                ? SelectAllCmdInstruments()
                                : BuildCmdSetFromText(CMD_KIND_ON, 1, &line, 0, texts);
            if (!e) {
                if (errorOffset) *errorOffset = static_cast<int>(channels - text);
                return -1;
            }
            // The set does not belong to the diagram until Add, so it has to be freed here.
            if (e->entryCount == 0) {
                MemFree(e);
                return Fail(channels, "%s", "Неверно определены каналы");
            }
            e->kind = line == 0 ? CMD_KIND_OFF : CMD_KIND_ON;
            e->period = delay;
            e->textOffset = static_cast<int>(channels - text);
            if (Add(e, at) < 0) return -1;
            // The element ends at the first ';' that does not begin a line.
            while (*p) {
                // A ';' that opens a line is passed over as a comment, so a channel list may run
                // over several lines with comments between them. The last element may also end
                // with the text.
                if (*p == ';') {
                    const char* b = p;
                    while (b > text && (b[-1] == ' ' || b[-1] == '\t')) --b;
                    if (b != text && b[-1] != '\n') break;
                }
                ++p;
            }
            if (*p == ';') ++p;
        }
    }

    // Runs after the whole text has been read, so a repeat may name a label that stands later. If
    // a name occurs twice, the first label is taken.
    int Resolve() {
        for (int i = 0; i < d->elementCount; ++i) {
            if (d->elements[i]->kind != CMD_KIND_REPEAT) continue;
            TimingCtrlElement* r = AsCtrl(d->elements[i]);
            const char* at = text + r->textOffset;
            const bool last = i == d->elementCount - 1;
            // Nothing after an endless repeat could be reached, so it must come last. It may still
            // name a label, which is looked up below.
            if (r->count == 0) {
                d->totalDuration = kEndless;
                if (!last) return Fail(at, "%s", "Оператор бесконечного повтора должен быть последним");
            }
            if (!r->labelName[0]) {
                if (!last) return Fail(at, "%s", "Оператор повтора всей последовательности должен быть в ней последним");
                r->target = 0;
                continue;
            }
            int target = -1;
            for (int k = 0; k < d->elementCount && target < 0; ++k)
                if (d->elements[k]->kind == CMD_KIND_LABEL &&
                    CompareNamesNoCase(AsCtrl(d->elements[k])->labelName, r->labelName) == 0)
                    target = k;
            if (target < 0) return Fail(at, "Метка %s не найдена", r->labelName);
            r->target = target;
        }
        return 0;
    }

    // The planned length: the walk the task makes, repeat by repeat.
    void Plan() {
        // Resolve has already marked an endless diagram, and walking one would not come to an end
        // by itself.
        if (d->totalDuration >= kEndless) return;
        for (int i = 0; i < d->elementCount; ++i)
            if (d->elements[i]->kind == CMD_KIND_REPEAT) AsCtrl(d->elements[i])->remaining = 0;
        double sum = 0.0;
        long steps = 0;
        for (int i = 0; i < d->elementCount && sum < kEndless;) {
            if (++steps > kPlanStepMax) {
                sum = kEndless;
                break;
            }
            CmdLineSet* e = d->elements[i];
            if (e->kind == CMD_KIND_REPEAT) {
                TimingCtrlElement* r = AsCtrl(e);
                // A repeat loads its count on arrival and is back at 0 when it is left, so an
                // inner repeat starts afresh on each outer pass. A count of 3 after a 0.5 s
                // element jumps back twice and adds up to 1.5 s.
                if (r->remaining == 0) r->remaining = r->count;
                if (--r->remaining < 1) {
                    r->remaining = 0;
                    ++i;
                } else {
                    i = r->target;
                }
                continue;
            }
            if (e->kind == CMD_KIND_ON || e->kind == CMD_KIND_OFF) sum += e->period;
            ++i;
        }
        // The walk may break off in the middle of a repeat, and the task counts in these same
        // fields, so they must be zero before it starts.
        for (int i = 0; i < d->elementCount; ++i)
            if (d->elements[i]->kind == CMD_KIND_REPEAT) AsCtrl(d->elements[i])->remaining = 0;
        d->totalDuration = sum < kEndless ? sum : kEndless;
    }
};

// Owns the diagram passed in the slot and frees it at the end. It walks the elements as Plan does,
// but waits and switches where Plan adds up the periods.
DWORD TimingDiagramTask(ParallelTask* slot) {
    SetCmdTaskThread(true);
    auto* d = reinterpret_cast<TimingDiagram*>(slot->param);
    slot->plannedEnd.store(Timer() + d->totalDuration);
    bool failed = false;
    for (int i = 0; i < d->elementCount;) {
        CmdLineSet* e = d->elements[i];
        if (e->kind == CMD_KIND_REPEAT) {
            TimingCtrlElement* r = AsCtrl(e);
            // A count of 0 skips the counting and jumps back each time, until a stop or a failed
            // switching ends the loop.
            if (r->count != 0) {
                if (r->remaining == 0) r->remaining = r->count;
                if (--r->remaining < 1) {
                    r->remaining = 0;
                    ++i;
                    continue;
                }
            }
            i = r->target;
            continue;
        }
        if (e->kind == CMD_KIND_LABEL) {
            ++i;
            continue;
        }
        // The wait is counted from the present moment, not from the start of the diagram, so the
        // time spent on switching adds to the total. A stop noticed by the event is also recorded
        // in stopAsked.
        if (slot->stopAsked.load() || !PreciseWaitUntil(slot->stopEvent, Timer() + e->period)) {
            slot->stopAsked.store(1);
            break;
        }
        UpdateLineMasks(e, 1, -1);
        if (ApplyCmdLineSet(e, e->kind, 1) < 0) {
            failed = true;
            break;
        }
        ++i;
    }
    // Withdraws the line masks of the switching elements on every way out of the loop, including
    // elements that were not reached. Labels and repeats are skipped because they are not line
    // sets.
    for (int i = 0; i < d->elementCount; ++i)
        if (!IsCtrl(d->elements[i])) UpdateLineMasks(d->elements[i], 0, -1);
    FreeDiagram(d);
    if (failed) StopRequested = 1;
    return 0;
}

}  // namespace

// Waits in steps that get finer: 50 ms slices down to 0.1 s before the time, 1 ms slices down to 3
// ms, then a busy loop. Returns 0 if the stop event was signalled, otherwise 100. A time already
// past returns 100 without looking at the event.
int PreciseWaitUntil(void* stopEvent, double time) {
    auto event = static_cast<HANDLE>(stopEvent);
    while (time - Timer() > 0.1)
        if (event && WaitForSingleObject(event, 50) == WAIT_OBJECT_0) return 0;
    while (time - Timer() > 0.003)
        if (event && WaitForSingleObject(event, 1) == WAIT_OBJECT_0) return 0;
    // A timed wait is too coarse for the last 3 ms, so they are spent spinning; a stop is not
    // noticed here.
    while (Timer() < time) {
    }
    return 100;
}

// Returns 0 when the diagram was started or, under CheckOnly, found correct, and -1 with
// StopRequested set on failure. The error offset counts bytes from the start of the text.
int StartTimingDiagram(uintptr_t owner, const char* name, const char* text, int* errorOffset) {
    if (errorOffset) *errorOffset = 0;
    auto* d = static_cast<TimingDiagram*>(MemCalloc(MEM_HERE, sizeof(TimingDiagram)));
    if (!d) {
        ShowStatusError("%s", kNoMemory);
        StopRequested = 1;
        return -1;
    }
    Parser parser{text ? text : "", d, errorOffset};
    if (parser.Parse() < 0 || parser.Resolve() < 0) {
        FreeDiagram(d);
        StopRequested = 1;
        return -1;
    }
    parser.Plan();
    // The text has been parsed, resolved and planned by now, so a check reports the same text
    // errors as a real start.
    if (CheckOnly) {
        FreeDiagram(d);
        return 0;
    }
    // Computed before the start, because from then on the task owns the diagram and may already
    // have freed it.
    const double plannedEnd = Timer() + d->totalDuration;
    ParallelTask* slot = HardwareHooks.startParallelTask(reinterpret_cast<uintptr_t>(d), TimingDiagramTask, owner);
    if (!slot) {
        ShowStatusError("%s", "Недостаточно свободных ресурсов для запуска нового потока.");
        FreeDiagram(d);
        StopRequested = 1;
        return -1;
    }
    double none = 0.0;
    // Fills in the planned end only if it is still 0. If the task has already stored its own
    // value, the exchange fails and that value stands.
    slot->plannedEnd.compare_exchange_strong(none, plannedEnd);
    // The task reads only its diagram; the name is the slot's.
    std::snprintf(slot->name, sizeof slot->name, "%s", name && name[0] ? name : kDefaultTitle);
    return 0;
}
