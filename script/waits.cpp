// Waits of the measurement language: "ждать" (measure again until the value
// comes into its norm, with the operator's popup) and the time measurements
// "время ожидания" and "время импульса".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "script/exec_internal.h"

namespace {

// Seconds, about 104 days. A wait without a number gets a real deadline this far off, so WaitLoop
// needs no separate test for it.
constexpr double kEndlessWait = 9000000.0;
// Without hardware a timed wait is cut to this many seconds, and an endless one is released after
// the same time.
constexpr double kDryWaitLimit = 3.0;
// Keeps the two outcomes of a time measurement apart: for a limit of 5 s, a value that came in
// time is reported as at most 4.999 and a time-out as 5.001.
constexpr double kMargin = 0.001;
constexpr double kMinPulseStart = 0.001;
constexpr double kMinWait = 0.01;
constexpr double kPanelThreshold = 1.5;
constexpr double kDryRelease = 0.2;
constexpr size_t kMessageLimit = 49087;

InstrRecord* MainUnit() { return instr6483 && (instr6483->flags & INSTR_MAIN) ? instr6483 : nullptr; }

// Can be called on each way out of a wait, because it acts only while the flag is set. The flag is
// cleared even when there is no unit to switch.
void CurrentSourceOff() {
    InstrRecord* unit = MainUnit();
    if (d6483 && d6483->meas.currentSourceOn) {
        if (unit) UnitSourceOff(unit->session);
        d6483->meas.currentSourceOn = 0;
    }
}

// "%s" or "%s и %s" of the names.
std::string Names(const MeasProgState& st) {
    return st.name2.empty() ? st.name1 : st.name1 + " и " + st.name2;
}

// In mode 1 a value above 99e9 is shown as the word for an open circuit instead of the number.
const char* Shown(const MeasProgState& st) {
    return st.mode == 1 && st.value > 99e9 ? "обрыв" : st.valueText;
}

// Falls back to a built-in word when the list is missing or its first entry is empty.
const char* FaultWord() { return FaultWords && FaultWords[0] ? FaultWords[0] : "НЕНОРМА"; }

// One reading within a wait; STMT_NEXT to go on, 1 the statement ends
// (nothing more / counted), STMT_ERROR.
int MeasureAgain(MeasProgState& st) {
    int32_t s = MeasureOperands(st, CriterionRange(st.crit));
    // A result of 0 leaves the source on for the next reading; with any other result the source is
    // switched off before the result is sorted out.
    if (s != 0) CurrentSourceOff();
    if (s == STMT_ERROR) return STMT_ERROR;
    // Other negative codes are kept in st.result, so the caller sees the cause although the return
    // is the general error.
    if (s < 0) {
        st.result = s;
        return STMT_ERROR;
    }
    if (s == MEASFN_NOTHING_MORE) return 1;
    // Tested before the sum below, so that it adds exactly one error and not the value of the
    // code.
    if (s == MEASFN_COUNT_ONCE) {
        ++st.result;
        ++CheckErrorCount;
        return 1;
    }
    // A positive result is a number of errors and goes both to the statement and to the overall
    // count; the wait itself goes on.
    if (s > 0) {
        st.result += s;
        CheckErrorCount += s;
    }
    return STMT_NEXT;
}

// Short waits, up to 1.5 s, get no panel, nor do runs without hardware or check runs. The line
// argument is a printf format that takes the remaining seconds, or NULL for none.
void ShowWaitPanel(MeasProgState& st, double longest, double remaining, const char* line) {
    if (WithoutHardware || CheckOnly || longest <= kPanelThreshold) return;
    char text[1024];
    if (st.name2.empty())
        std::snprintf(text, sizeof text, "Ожидание измерения %s - %.3f с\n", st.name1.c_str(), longest);
    else
        std::snprintf(text, sizeof text, "Ожидание измерения %s и %s - %.3f с\n", st.name1.c_str(), st.name2.c_str(),
                      longest);
    std::string all = text;
    if (line) {
        char l[128];
        std::snprintf(l, sizeof l, line, remaining);
        all += l;
    }
    ShowWaitMessage(0, all.c_str(), remaining);
    st.waitPanelShown = true;
}

// The common end of a time measurement that yields a value. Besides assigning it, this clears the
// pending action and both limits and takes the panel down, so the next statement doesn't find them
// still set.
void AssignTimed(MeasProgState& st, double value) {
    AssignValue(st, value);
    st.pending = ACT_NONE;
    st.timeMeasure = 0;
    st.maxWait = st.maxPulseStart = -1.0;
    if (st.waitPanelShown) HideWaitMessage();
    st.waitPanelShown = false;
}

}  // namespace

// The flag makes a repeated call harmless, so each exit of the wait can call it without knowing
// whether the popup was shown.
void CloseWaitPopup(MeasProgState& st) {
    if (st.waitPopupShown) MsgPopupClose();
    st.waitPopupShown = false;
}

void WaitEndedInNorm(MeasProgState& st) {
    CurrentSourceOff();
    // The pause comes before the popup is closed, so it stays on the screen for those 0.3 s.
    if (!CheckOnly && st.waitPopupShown) {
        // The operator hears that the value came into its norm.
        Delay(0.3);
    }
    CloseWaitPopup(st);
    st.waitDeadline = 0.0;
}

// Reads an optional time and an optional quoted message after the keyword and leaves the deadline
// and the message in st for WaitLoop. The clock starts here, before the message is read. A popup
// left from an earlier wait is closed first.
int ParseWaitClause(MeasProgState& st) {
    CloseWaitPopup(st);
    st.waitMessage.clear();
    char word[128];
    const char* p = PeekWord(st.pos, word, sizeof word);  // "ждать"
    char token[128];
    int length = 0, ok = 0;
    double T = 0.0;
    const char* after = ParseNumOperand(p, token, 127, &length, &ok, &T);
    const double now = Timer();
    st.waitStart = now;
    // No number means an endless wait. The position then stays right behind the keyword, where the
    // message may follow directly.
    if (!ok) {
        st.waitEndless = true;
        st.waitDeadline = now + kEndlessWait;
    } else {
        p = after;
        st.waitEndless = false;
        // A wait of 10 s without hardware becomes 3 s, so the deadline is 3.001 s from now.
        if (WithoutHardware && T > kDryWaitLimit) T = kDryWaitLimit;
        st.waitDeadline = now + T + kMargin;
    }
    const char* q = SkipLineBlanks(p);
    const unsigned char open = static_cast<unsigned char>(*q);
    // Besides the plain quote, the bytes 0x93 and 0x94 are accepted, the curly quotes of the
    // Windows code pages. The closing quote need not be of the same kind.
    if (open == '"' || open == 0x93 || open == 0x94) {
        const char* start = q + 1;
        const char* end = std::strchr(start, '"');
        if (!end) end = std::strchr(start, '\x93');
        if (!end) end = std::strchr(start, '\x94');
        if (!end) return ScriptError(st, q, "%s", "Нет закрывающих кавычек!");
        if (static_cast<size_t>(end - start) > kMessageLimit)
            return ScriptError(st, q, "%s", "Длина сообщения слишком велика!");
        st.waitMessage.assign(start, end);
        q = SkipLineBlanks(end + 1);
    }
    st.pos = q;
    return STMT_NEXT;
}

// Returns 1 when the values came into their norm, 0 when the wait ended otherwise, or STMT_ERROR.
// On entry runTail says whether a tail follows the wait; on return it says whether the tail is
// still to run. With reported set, the outcome has already been dealt with here. A time-out leaves
// runTail as it was and reported false.
int WaitLoop(MeasProgState& st, bool* runTail, bool* reported) {
    *reported = false;
    const bool hasTail = *runTail;
    // A check run must not wait or measure, so it ends at once, with the tail skipped.
    if (CheckOnly) {
        st.waitDeadline = 0.0;
        *reported = true;
        *runTail = false;
        return 0;
    }
    char tailWord[128] = "";
    if (hasTail) PeekWord(st.pos, tailWord, sizeof tailWord);
    // The number of the matched word decides the popup text and what "Отмена" means; without a
    // tail it is 0.
    const int tail = hasTail ? MatchKeyword(tailWord, "печать", "ошибка", "без", "останов", "переход", "перейти", nullptr) : 0;
    const bool hasMessage = !st.waitMessage.empty();
    for (;;) {
        const double now = Timer();
        const double remaining = st.waitDeadline - now;
        // The values are read again at most every wait slice.
        PumpEventsWait(std::clamp(remaining, 0.0, kPumpWaitSlice));
        // Tested after the events were handled, so a stop requested during them ends the wait in
        // the same pass, before another reading.
        if (remaining <= 0.0 || StopRequested) {
            CurrentSourceOff();
            CloseWaitPopup(st);
            st.waitDeadline = 0.0;
            return 0;
        }
        // An endless wait counts up from its start, a timed one counts down to its deadline.
        const double shown = st.waitEndless ? now - st.waitStart : remaining;
        std::string text;
        char line[64];
        std::snprintf(line, sizeof line, "ожидание %4.1f с.", shown);
        if (!hasMessage) text = line;
        else if (tail == TAIL_NO_ERRORS)
            text = st.waitMessage + "\n\nДля прекращения ожидания нажмите \"Отмена\"\n\n" + line;
        else
            text = st.waitMessage + "\n\nДля принятия решения о неисправности нажмите \"Отмена\"\n\n" + line;
        if (!st.waitPopupShown) {
            // The text goes through "%s" because the message comes from the script and may contain
            // percent signs.
            MsgPopupNoWait("Сообщение оператору", "Отмена", "%s", text.c_str());
            st.waitPopupShown = true;
        } else {
            MsgPopupSetText("%s", text.c_str());
        }
        int m = MeasureAgain(st);
        if (m == STMT_ERROR) {
            CloseWaitPopup(st);
            return STMT_ERROR;
        }
        if (m == 1) {
            CloseWaitPopup(st);
            *reported = true;
            *runTail = false;
            return 0;
        }
        // A nonzero poll means the popup is still open, so the new reading is judged. Zero means
        // it was cancelled.
        if (MsgPopupPoll()) {
            CheckValues(st);
            // Without hardware the values may never reach their norm, so they are forced into it:
            // in the last 0.2 s of a timed wait, or after 3 s of an endless one. A wait of 3.001 s
            // is thus released after about 2.8 s.
            if ((st.r1 != 0 || st.r2 != 0) && WithoutHardware) {
                const double left = st.waitDeadline - Timer();
                if ((!st.waitEndless && left < kDryRelease) || (st.waitEndless && Timer() - st.waitStart >= kDryWaitLimit))
                    st.r1 = st.r2 = 0;
            }
            if (st.r1 == 0 && st.r2 == 0) {
                WaitEndedInNorm(st);
                return 1;
            }
            continue;
        }
        // The operator pressed "Отмена".
        st.waitPopupShown = false;
        CurrentSourceOff();
        st.waitDeadline = 0.0;
        const std::string names = Names(st);
        // With no tail to decide the outcome, it is settled here: cancelling counts as an error if
        // the script gave a message, and is merely logged if it didn't.
        if (!hasTail) {
            if (hasMessage) {
                ++st.result;
                ++CheckErrorCount;
            }
            const char* gap = hasMessage ? "" : " ";
            if (!st.critText[0])
                LogMsg(LOG_ERROR, "%s: %s = %s%s, прервано оператором", FaultWord(), names.c_str(), Shown(st), gap);
            else
                LogMsg(LOG_ERROR, "%s: %s = %s (должно быть %s), прервано оператором", FaultWord(), names.c_str(),
                       Shown(st), st.critText);
            *reported = true;
            *runTail = false;
            return 0;
        }
        // With this tail the cancel is the expected way to end the wait, so nothing is counted or
        // logged.
        if (hasMessage && tail == TAIL_NO_ERRORS) {
            *runTail = true;
            return 0;
        }
        // The error is counted here, before the tail runs.
        if (hasMessage && tail == TAIL_ERROR) {
            ++st.result;
            ++CheckErrorCount;
        }
        LogMsg(LOG_TEXT, "%s, прервано оператором", names.c_str());
        *runTail = true;
        return 0;
    }
}

// Reads one limit for a wait, or two for a pulse: the time for its start and the time for its end,
// with an optional comma between them. The limits stay in st for RunTimeMeasure. The mode and the
// pending action are cleared after the measuring statement, whether it succeeded or not.
int ParseTimeMeasure(MeasProgState& st, int pulse) {
    char token[128];
    int length = 0, ok = 0;
    double t1 = 0.0, t2 = 0.0;
    const char* p = ParseNumOperand(st.pos, token, 127, &length, &ok, &t1);
    if (!ok) return ScriptError(st, st.pos, "%s", "Ожидается число или переменная");
    if (pulse) {
        const char* q = SkipLineBlanks(p);
        if (*q == ',') ++q;
        p = ParseNumOperand(q, token, 127, &length, &ok, &t2);
        if (!ok) return ScriptError(st, q, "%s", "Ожидается число или переменная");
        // The small tolerance lets 0.001 itself pass in spite of rounding; 0.0099 below does the
        // same for 0.01.
        if (t1 < kMinPulseStart - 1e-12)
            return ScriptError(st, st.pos, "%s", "Время ожидания начала импульса не должно быть меньше 0.001 с.");
        if (t2 < 0.0099) return ScriptError(st, st.pos, "%s", "Время ожидания не должно быть меньше 0.01 с.");
        st.maxPulseStart = t1;
        st.maxWait = t2;
    } else {
        if (t1 < 0.0099) return ScriptError(st, st.pos, "%s", "Время ожидания не должно быть меньше 0.01 с.");
        st.maxWait = t1;
        // Negative, so that RunTimeMeasure takes maxWait as the longer of the two limits.
        st.maxPulseStart = -1.0;
    }
    st.pulseTime = pulse;
    st.timeMeasure = pulse ? 2 : 1;
    st.pending = ACT_ASSIGN_MEASURE;
    st.pos = p;
    int r = ExecMeasuringStatement(st);
    st.timeMeasure = 0;
    st.pending = ACT_NONE;
    return r;
}

// Measures until the criterion is met and assigns the elapsed time. A pulse takes two phases,
// first waiting for the values to leave the criterion, then timing the return. Only a measuring
// error leaves without a value assigned.
int RunTimeMeasure(MeasProgState& st) {
    const char* p = SkipLineBlanks(st.pos);
    if (*p == ';') st.pos = p + 1;
    if (CheckOnly) {
        // Parsed only: the operands were checked, the time-out value is assigned.
        AssignTimed(st, st.pulseTime ? 0.01 : 0.01);
        return STMT_NEXT;
    }
    // For a pulse with limits of 10 s and 1 s this is 10, so the panel threshold is passed in both
    // phases even though the second is short.
    const double longest = st.maxWait > st.maxPulseStart ? st.maxWait : st.maxPulseStart;
    st.timerStart = Timer();
    if (!st.pulseTime) {
        const double T = st.maxWait;
        for (;;) {
            int m = MeasureAgain(st);
            if (m == STMT_ERROR) return STMT_ERROR;
            if (m == 1) {
                AssignTimed(st, T + kMargin);
                return STMT_NEXT;
            }
            CheckValues(st);
            const double elapsed = Timer() - st.timerStart;
            if (st.r1 == 0) {
                // A slow last reading can end after the limit although its value is good. The cap
                // keeps such a result below T, so that it can't be taken for a time-out.
                AssignTimed(st, elapsed < T - kMargin ? elapsed : T - kMargin);
                return STMT_NEXT;
            }
            // Comes after the test of the value, so the last reading still counts. Without
            // hardware there is one reading and no waiting.
            if (WithoutHardware || elapsed >= T || StopRequested) {
                AssignTimed(st, T + kMargin);
                return STMT_NEXT;
            }
            ShowWaitPanel(st, longest, T - elapsed, "Осталось %.1f с");
            PumpEventsIfDue();
        }
    }
    // Phase 1: the pulse has not begun while the values stay in the criterion.
    const double T1 = st.maxPulseStart, T2 = st.maxWait;
    for (;;) {
        int m = MeasureAgain(st);
        if (m == STMT_ERROR) return STMT_ERROR;
        CheckValues(st);
        const double elapsed = Timer() - st.timerStart;
        // When the measurement ends before the pulse has begun, the result is 0, the same as for a
        // pulse that never starts.
        if (m == 1) {
            AssignTimed(st, 0.0);
            return STMT_NEXT;
        }
        if (st.r1 != 0 || st.r2 != 0) break;
        if (WithoutHardware || elapsed >= T1 || StopRequested) {
            AssignTimed(st, 0.0);
            return STMT_NEXT;
        }
        ShowWaitPanel(st, longest, T1 - elapsed, "Осталось до начала импульса %.1f с");
        PumpEventsIfDue();
    }
    // Phase 2: until the value is back in its criterion.
    st.timerStart = Timer();
    for (;;) {
        // The clock was restarted when the pulse began, so both the limit and the result leave out
        // the first phase. The limit is tested before the reading here, so without hardware the
        // time-out value is assigned at once.
        const double elapsed = Timer() - st.timerStart;
        if (WithoutHardware || elapsed >= T2 || StopRequested) {
            AssignTimed(st, T2 + kMargin);
            return STMT_NEXT;
        }
        ShowWaitPanel(st, longest, T2 - elapsed, "Осталось %.1f с");
        PumpEventsIfDue();
        int m = MeasureAgain(st);
        if (m == STMT_ERROR) return STMT_ERROR;
        if (m == 1) {
            AssignTimed(st, T2 + kMargin);
            return STMT_NEXT;
        }
        CheckValues(st);
        if (st.r1 == 0) {
            const double t = Timer() - st.timerStart;
            AssignTimed(st, t < T2 - kMargin ? t : T2 - kMargin);
            return STMT_NEXT;
        }
    }
}
