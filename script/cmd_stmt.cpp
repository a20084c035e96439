// Statements of the measurement language that drive the UUT: command lines
// switched on, off and pulsed, the line state read into a variable, pulses
// and bursts of the main meter through two points, the lamp check that asks
// the operator, and the relay check.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "script/exec_internal.h"

namespace {

constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kBadLine[] = "Должен быть описан номер линии или 0(отключить)!";
constexpr char kNeedNumber[] = "Ожидается число или переменная";
// A hair above 600 s, so that a value of 600 that picked up a rounding error on its way through an
// operand still passes.
constexpr double kMaxPulse = 600.00001;

// These travel as a plain int into ParseLineNumber, where the two "off" values also allow "от"
// before and after the line.
enum : int { ACTION_ON = 5, ACTION_OFF = 6, ACTION_ALL_OFF = 7, ACTION_PULSE = 8 };

// NULL when there is no unit or it lacks INSTR_MAIN, so callers test the result before they take
// the session from it.
InstrRecord* MainUnit() { return instr6483 && (instr6483->flags & INSTR_MAIN) ? instr6483 : nullptr; }

// The 128 is the size of the caller's buffer, so every word array handed in here must hold that
// many characters.
const char* Word(const char* p, char* word) { return PeekWord(p, word, 128); }

// A quoted text (at most max characters); NULL when the closing quote is missing.
const char* Quoted(const char* p, char* out, int max, bool stopAtControl) {
    p = SkipLineBlanks(p);
    if (!IsQuoteChar(static_cast<unsigned char>(*p))) return nullptr;
    ++p;
    int n = 0;
    while (*p && !IsQuoteChar(static_cast<unsigned char>(*p))) {
        // Stopping at a control character leaves the text without its closing quote, so the check
        // below refuses a text that runs over the end of its line.
        if (stopAtControl && static_cast<unsigned char>(*p) < 0x20) break;
        // Characters past max are dropped while the scan goes on to the closing quote, so a long
        // text is cut, not refused. The buffer needs max + 1 bytes for the terminator.
        if (n < max) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    // A closing quote of another kind than the opening one is accepted, since both tests ask only
    // whether it is a quote character.
    if (!IsQuoteChar(static_cast<unsigned char>(*p))) return nullptr;
    return p + 1;
}

// One point operand: its contacts and display text; the position after
// it, NULL after the message.
struct Operand {
    std::string name;
    // Owned by the operand and freed by its destructor. A copy of an Operand would free the same
    // list twice, so operands are passed by reference.
    ContactRecord** list = nullptr;
    int count = 0;
    // -1 means that no line was given, which ExecCmdLineStatement keeps apart from 0, the request
    // to disconnect. The meter statements leave it unused.
    int32_t line = -1;
    ~Operand() { MemFree(list); }
};

// Fills op with the contacts found at p. A NULL return means that the message has already been
// given, so callers just return STMT_ERROR without another one.
const char* ParseOperand(MeasProgState& st, const char* p, Operand& op) {
    char display[128], error[256];
    int count = 0;
    MemFree(op.list);
    op.list = nullptr;
    const char* q = ParsePointOperand(p, display, &op.list, &count, error);
    if (count <= 0) {
        ScriptError(st, q, "%s", error[0] ? error : kSyntax);
        return nullptr;
    }
    op.count = count;
    op.name = display;
    return q;
}

// The short second operand of a connector pin: "/" and the pin.
const char* ParseShortOperand(MeasProgState& st, const char* p, const Operand& first, Operand& op) {
    char tok[128], error[256] = "";
    int len = 0;
    // p must stand on the "/" itself, as one character is skipped without a look; callers pass the
    // position after the blanks for this reason.
    const char* r = ExpandNameToken(p + 1, tok, 127, &len);
    // The first operand's name up to and including its first colon is reused: after "X1:5", the
    // short form "/7" becomes "X1:7".
    std::string text = first.name.substr(0, first.name.find(':') + 1) + tok;
    int errPos = 0;
    int n = ResolveContactRef(1, text.c_str(), &op.list, &errPos, error);
    // A negative count may come with a text of its own, which is then shown; zero contacts found
    // is reported as a plain syntax error.
    if (n <= 0) {
        ScriptError(st, p, "%s", n < 0 && error[0] ? error : kSyntax);
        return nullptr;
    }
    op.count = n;
    op.name = text;
    return r;
}

bool ShortOperandAt(const char* p, const Operand& first) {
    // The short form needs a colon in the first name to borrow the prefix from, and a single
    // contact, since a group gives no one connector to borrow.
    return *SkipLineBlanks(p) == '/' && first.count == 1 && first.name.find(':') != std::string::npos;
}

// Number clauses: "напряжение"/"U" and "ток"/"I", each with an optional
// ',' before it and an optional '='.
const char* ParseVoltCurrentValues(const char* p, double* volts, double* amps) {
    for (;;) {
        // Remembers the position before the optional comma. When no clause follows, this is what
        // goes back, so the comma that separates the operands is still there for the caller.
        const char* start = p;
        const char* q = SkipLineBlanks(p);
        if (*q == ',') q = SkipLineBlanks(q + 1);
        char word[128];
        const char* after = Word(q, word);
        // The match is the keyword's place in the list from 1: 1 and 2 are voltage, 3 and 4
        // current. The clauses may come in either order, and a repeated one overwrites the earlier
        // value.
        int which = MatchKeyword(word, "напряжение", "U", "ток", "I", nullptr);
        if (!which) return start;
        after = SkipLineBlanks(after);
        if (*after == '=') ++after;
        char token[128];
        int length = 0, ok = 0;
        double v = 0.0;
        const char* r = ParseNumOperand(after, token, 127, &length, &ok, &v);
        // A keyword without a number is handed back unread, and the caller's next parsing step
        // then meets it. Values not given keep what the caller put in them.
        if (!ok) return start;
        (which <= 2 ? *volts : *amps) = v;
        p = r;
    }
}

// Waits the seconds keeping the interface alive: the wait panel when the
// whole statement lasts long, a plain delay otherwise. false on a stop.
bool PulseWait(double seconds, bool panel, const char* text, double wholeEnd) {
    const double end = Timer() + seconds;
    // Without the panel the stop request is looked at only once the delay is over. That is
    // acceptable because callers choose this way only for statements shorter than about a second.
    if (!panel) {
        Delay(seconds);
        return !StopRequested;
    }
    while (Timer() < end) {
        // In a burst the countdown runs to the end of the whole burst; a single pulse passes 0 for
        // wholeEnd and counts to the end of this wait.
        ShowWaitMessage(0, text, (wholeEnd > 0 ? wholeEnd : end) - Timer());
        // Handling events here both draws the changed countdown and lets a stop request come in,
        // which is why the test follows directly.
        PumpEvents();
        if (StopRequested) return false;
        Sleep(5);
    }
    return true;
}

void SourceOff() {
    InstrRecord* unit = MainUnit();
    // Goes by the recorded state of the meter: with neither the current source nor the high
    // voltage marked as on, no command is sent.
    if (d6483 && unit && (d6483->meas.currentSourceOn || d6483->meas.hvOn)) UnitSourceOff(unit->session);
}

// Steps 1 to 3 of a meter pulse or lamp check: the meter set up for U and
// I, the first contact of each operand connected. STMT_NEXT, STMT_END
// (stopped) or STMT_ERROR.
int PrepareMeterPulse(MeasProgState& st, double volts, double amps, const Operand& a, const Operand& b) {
    // A setup already in force is reused when a state has been saved, the mode is 1 or 11, and
    // voltage and current are equal to the last digit; any difference sets the meter up anew.
    const MeasModeSettings* cur = d6483 ? &d6483->meas.current : nullptr;
    const bool same = MeterStateSaved && cur && (cur->mode == 1 || cur->mode == 11) && cur->voltage == volts &&
                      cur->current == amps;
    if (!same) {
        SaveMeterState();
        SetupModeR4X(volts, amps);
    }
    PumpEvents();
    // A stop that came in during the setup ends the statement before any point is connected.
    if (StopRequested) return STMT_END;
    DropBusLists(st);
    // Returning here also skips the check of the contacts' wiring below, so a run without hardware
    // does not report a contact that is on another unit.
    if (WithoutHardware) return STMT_NEXT;
    InstrRecord* unit = MainUnit();
    const uint32_t vi = unit ? unit->session : 0;
    for (const Operand* op : {&a, &b}) {
        // Only the first contact of a group takes part, and only through its first instrument
        // entry; instr[0] and chan[0] belong together, hence the check before the channel is used.
        ContactRecord* c = op->list[0];
        if (!c->instr[0] || !(c->instr[0]->flags & INSTR_MAIN))
            return ScriptError(st, st.stmtStart, "Контакт %s не подключен к коммутатору %s", c->name,
                               unit ? InstrDisplayName(unit) : "");
    }
    // The order matters: points staged earlier are cleared before the new pair is staged, and the
    // apply comes last, after both.
    UnitStageOffAll(vi);
    SetMeterStatus(UnitStagePair(vi, 1, a.list[0]->chan[0], b.list[0]->chan[0]));
    SetMeterStatus(UnitApply(vi));
    // An error text gathered during these calls is taken out and cleared, so it is reported once,
    // at this statement, and does not turn up again at a later one.
    if (ExecErrorText.Pending()) {
        char text[EXEC_ERROR_TEXT_SIZE];
        ExecErrorText.Get(text, sizeof text);
        ExecErrorText.Clear();
        return ScriptError(st, st.stmtStart, "%s", text);
    }
    return STMT_NEXT;
}

// Step 6: the source off, the buses dropped, the points staged off, and the
// wait a high current asks for.
void FinishMeterPulse(MeasProgState& st) {
    // The source goes off before the buses and points are released, so the contacts do not open
    // under current.
    SourceOff();
    DropBusLists(st);
    InstrRecord* unit = MainUnit();
    if (!WithoutHardware && unit) UnitStageOffAll(unit->session);
    const double amps = d6483 ? d6483->meas.current.current : 0.0;
    // The wait grows with the current: 0.4 A gives 0.001 + 0.05 = 51 ms, while 20 mA or less gives
    // none.
    if (!CheckOnly && amps > 0.02) Delay(0.001 + amps / 8.0);
}

// The two point operands of a meter statement and its ';'.
int TwoOperands(MeasProgState& st, const char* p, Operand& a, Operand& b) {
    // The word "на" before the first point is optional; when another word stands here p stays put
    // and that word is read as the operand.
    char word[128];
    const char* after = Word(p, word);
    if (MatchKeyword(word, "на", nullptr)) p = after;
    p = ParseOperand(st, p, a);
    if (!p) return STMT_ERROR;
    const char* q = SkipLineBlanks(p);
    if (*q == ',') {
        p = ParseOperand(st, q + 1, b);
        if (!p) return STMT_ERROR;
    } else if (ShortOperandAt(q, a)) {
        p = ParseShortOperand(st, q, a, b);
        if (!p) return STMT_ERROR;
    } else {
        return ScriptError(st, q, "%s", kSyntax);
    }
    q = SkipLineBlanks(p);
    if (*q != ';') return ScriptError(st, q, "%s", kSyntax);
    // The position moves past the ';' only after both operands have been read.
    st.pos = q + 1;
    return STMT_NEXT;
}

// "импульс6483" / "импульсы6483".
int ExecMeterPulse(MeasProgState& st, bool burst) {
    // A meter pulse cannot follow an action still pending in the program state; the lamp check has
    // the same condition.
    if (st.pending != ACT_NONE) return ScriptError(st, st.stmtStart, "%s", kSyntax);
    char token[128];
    int length = 0, ok = 0;
    const char* p = st.pos;
    int32_t count = 1;
    if (burst) {
        p = ParseIntOperand(p, token, 127, &length, &ok, &count);
        if (!ok) return ScriptError(st, p, "%s", kNeedNumber);
    }
    double duration = 0.0, pause = 0.0;
    // Kept because the next call overwrites p: messages about the duration must point at the start
    // of the number, not behind it.
    const char* at = SkipBlanks(p);
    p = ParseNumOperand(p, token, 127, &length, &ok, &duration);
    if (!ok) return ScriptError(st, at, "%s", kNeedNumber);
    // The single pulse keeps the burst's upper bound and takes 1 ms as its lower one.
    const double low = burst ? 0.009 : 0.001;
    if (duration < low || duration > kMaxPulse)
        return ScriptError(st, at, "%s",
                           burst ? "Неверное время импульса, должно быть от 10 мс до 600 с"
                                 : "Неверное время импульса, должно быть от 1 мс до 600 с");
    if (burst) {
        at = SkipBlanks(p);
        p = ParseNumOperand(p, token, 127, &length, &ok, &pause);
        if (!ok) return ScriptError(st, at, "%s", kNeedNumber);
        if (pause < 0.001 || pause > kMaxPulse)
            return ScriptError(st, at, "%s", "Неверное время паузы, должно быть от 1 мс до 600 с");
    }
    // The values live in the program state, so a pulse that leaves out its voltage or current uses
    // those already held there, for instance from an earlier pulse.
    p = ParseVoltCurrentValues(p, &st.pulseVolts, &st.pulseAmps);
    Operand a, b;
    if (int r = TwoOperands(st, p, a, b); r != STMT_NEXT) return r;
    // The whole statement has been parsed by now, so a check run finds its syntax errors and yet
    // touches no instrument.
    if (CheckOnly) return STMT_NEXT;

    int r = PrepareMeterPulse(st, st.pulseVolts, st.pulseAmps, a, b);
    if (r != STMT_NEXT) return r;
    // Above 0.1 A every pulse is held 150 ms longer than asked. The log further down still prints
    // the duration as written in the program.
    const double extra = d6483 && d6483->meas.current.current > 0.1 ? 0.15 : 0.0;
    const double pulse = duration + extra;
    // For example, 10 pulses of 0.5 s with pauses of 0.3 s at 0.2 A take 10 * (0.5 + 0.3 + 0.15) =
    // 9.5 s, enough for the panel.
    const double whole = burst ? count * (duration + pause + extra) : pulse;
    const bool panel = whole >= 1.001;
    char text[128];
    if (burst) std::snprintf(text, sizeof text, "Пачка из %d импульсов на коммутаторе 6483...", count);
    else std::snprintf(text, sizeof text, "%s", "Импульс на коммутаторе 6483...");
    // 0 tells PulseWait that there is no common end to count down to.
    const double wholeEnd = burst ? Timer() + whole : 0.0;
    InstrRecord* unit = MainUnit();
    bool stopped = false;
    for (int n = 0; n < count && !stopped; ++n) {
        if (!WithoutHardware && unit) SetMeterStatus(UnitCurrentOn(unit->session));
        stopped = !PulseWait(pulse, panel, text, wholeEnd);
        // In a burst the source goes off after each pulse, a stopped one included, and only the
        // pause is skipped on a stop. A single pulse leaves the source on until FinishMeterPulse,
        // so that call must be reached after a stop too.
        if (burst) {
            SourceOff();
            if (!stopped) stopped = !PulseWait(pause, panel, text, wholeEnd);
        }
    }
    if (panel) HideWaitMessage();
    if (!QuietCmdLog && !SuppressCmdInstrLog) {
        if (burst)
            LogMsg(LOG_DETAIL, "%d импульсов %s/%s (%s, %s) на: %s, %s\n", count, FormatDuration(duration),
                   FormatDuration(pause), FormatVolts(st.pulseVolts), FormatAmps(st.pulseAmps), a.name.c_str(),
                   b.name.c_str());
        else
            LogMsg(LOG_DETAIL, "Импульс %s (%s, %s) на: %s, %s\n", FormatDuration(duration), FormatVolts(st.pulseVolts),
                   FormatAmps(st.pulseAmps), a.name.c_str(), b.name.c_str());
    }
    FinishMeterPulse(st);
    return stopped ? STMT_END : STMT_NEXT;
}

// "проверить лампочку".
int ExecLampCheck(MeasProgState& st) {
    if (st.pending != ACT_NONE) return ScriptError(st, st.stmtStart, "%s", kSyntax);
    char name[256];
    const char* p = Quoted(st.pos, name, 255, true);
    if (!p) return ScriptError(st, st.pos, "%s", kSyntax);
    double volts = 0.0, amps = 0.0;
    p = ParseVoltCurrentValues(p, &volts, &amps);
    // A voltage or current that was left out, or given as zero, is replaced by the defaults of 10
    // V and 10 mA. Unlike the pulse statements, nothing is carried over from an earlier one.
    if (volts < 1e-6) volts = 10.0;
    if (amps < 1e-6) amps = 0.01;
    const char* q = SkipLineBlanks(p);
    // The comma between the values and the first point may be left out.
    if (*q == ',') p = q + 1;
    Operand a, b;
    p = ParseOperand(st, p, a);
    if (!p) return STMT_ERROR;
    q = SkipLineBlanks(p);
    if (*q == ',') {
        p = ParseOperand(st, q + 1, b);
    } else if (ShortOperandAt(q, a)) {
        p = ParseShortOperand(st, q, a, b);
    } else {
        return ScriptError(st, q, "%s", kSyntax);
    }
    if (!p) return STMT_ERROR;
    q = SkipLineBlanks(p);
    if (*q != ';') return ScriptError(st, q, "%s", kSyntax);
    st.pos = q + 1;
    if (CheckOnly) return STMT_NEXT;

    int r = PrepareMeterPulse(st, volts, amps, a, b);
    if (r != STMT_NEXT) return r;
    InstrRecord* unit = MainUnit();
    if (!WithoutHardware && unit) SetMeterStatus(UnitCurrentOn(unit->session));
    // The lamp stays powered while the question is open. The source is switched off right after
    // the answer, before it is evaluated, so each answer leaves the meter in the same state.
    const int answer = MsgBoxYesNoAbort("%s\nгорит?", name);
    FinishMeterPulse(st);
    if (answer == 1) {
        LogMsg(LOG_DETAIL, "%s: горит нормально\n", name);
    } else if (answer == 2) {
        // A lamp that does not light counts as a fault in both counters, but the statement itself
        // succeeds and the run goes on.
        ++st.result;
        ++CheckErrorCount;
        LogMsg(LOG_ERROR, "%s: %s не горит\n", FaultWords[0], name);
    } else {
        // Any answer other than yes or no stops the whole run, not just this check.
        StopRequested = 1;
        return STMT_END;
    }
    return STMT_NEXT;
}

// "проверить реле".
int ExecRelayCheck(MeasProgState& st) {
    char name[256];
    const char* p = Quoted(st.pos, name, 255, false);
    // An empty name is refused, as it is needed to look the relay up or to name the one described
    // here.
    if (!p || !name[0]) return ScriptError(st, st.pos, "%s", kSyntax);
    char typeName[32] = "";
    char word[128];
    const char* after = Word(p, word);
    if (MatchKeyword(word, "тип", "типа", nullptr)) {
        p = Quoted(after, typeName, 31, false);
        if (!p) return ScriptError(st, after, "%s", kSyntax);
        // The word after the type must be read again, since the buffer still holds "тип" and the
        // line clause is recognised from it.
        after = Word(p, word);
    }
    // -1 leaves the line from the relay's description in force; a number given here replaces it
    // further down.
    int32_t lines[2] = {-1, -1};
    const char* secondAt = nullptr;
    if (MatchKeyword(word, "линия", "линию", "линии", nullptr)) {
        p = SkipLineBlanks(after);
        if (*p == '=') ++p;
        for (int k = 0; k < 2; ++k) {
            char token[128];
            int length = 0, ok = 0;
            const char* at = SkipBlanks(p);
            const char* q = ParseIntOperand(p, token, 127, &length, &ok, &lines[k]);
            if (!ok) return ScriptError(st, at, "%s", kNeedNumber);
            if (CheckCmdLine(lines[k], nullptr) < 0) {
                st.pos = at;
                st.result = -1;
                return STMT_ERROR;
            }
            // Whether a second line is allowed is known only after the description has been read,
            // so its position is kept for the message.
            if (k == 1) secondAt = at;
            p = SkipLineBlanks(q);
            if (k == 0 && *p == ',') {
                ++p;
                continue;
            }
            break;
        }
    }
    p = SkipBlanks(p);
    RelayDescr relay{};
    char error[256] = "";
    // Three forms are told apart here: a bare ';' looks up a configured relay by name, '{' without
    // a type describes one in full, and '{' with a type completes a copy of that type. A type
    // followed by ';' ends in the last branch.
    if (*p == ';' && !typeName[0]) {
        const RelayDescr* found = nullptr;
        for (int i = 0; d6483 && i < d6483->relayCount && !found; ++i)
            if (CompareNamesNoCase(d6483->relays[i].name, name) == 0) found = &d6483->relays[i];
        if (!found) return ScriptError(st, st.stmtStart, "Реле '%s' не определено!", name);
        // A copy is taken so that line numbers given in the statement do not change the configured
        // relay.
        relay = *found;
        ++p;
    } else if (*p == '{') {
        char token[128];
        if (!typeName[0]) {
            p = ParseRelayDirect(p, token, &relay, name, error);
        } else {
            const RelayDescr* type = nullptr;
            for (int i = 0; d6483 && i < d6483->relayTypeCount && !type; ++i)
                if (CompareNamesNoCase(d6483->relayTypes[i].name, typeName) == 0) type = &d6483->relayTypes[i];
            if (!type) return ScriptError(st, st.stmtStart, "Тип реле '%s' не определен!", typeName);
            relay = *type;
            // The copied record still carries the type's name; the relay's own, cut to 31
            // characters, takes its place before the rest is parsed.
            std::snprintf(relay.name, sizeof relay.name, "%.31s", name);
            p = ParseRelayOfType(p, &relay, name, error);
        }
        if (error[0]) return ScriptError(st, p, "%s", error);
        const char* q = SkipLineBlanks(p);
        // After the closing part of a description the ';' is optional.
        if (*q == ';') p = q + 1;
    } else {
        return ScriptError(st, p, "%s", "Ожидается '{'");
    }
    st.pos = p;
    if (lines[0] >= 0) relay.lines[0] = lines[0];
    if (lines[1] >= 0) {
        // A second coil is recognised by a contact on either of its sides; without one a second
        // line number would have nothing to drive and is an error.
        const bool secondCoil = relay.onContacts[1][0] != 0 || relay.offContacts[1][0] != 0;
        if (!secondCoil) return ScriptError(st, secondAt, "%s", "Определено две линии, но требуется только одна!");
        relay.lines[1] = lines[1];
    }
    if (CheckOnly || WithoutHardware) return STMT_NEXT;
    // A negative result means the test could not be carried out and makes the statement fail;
    // otherwise it is the number of faults, added to the result.
    int faults = TestRelay(0, &relay);
    if (faults < 0) {
        st.result = -1;
        return STMT_ERROR;
    }
    st.result += faults;
    return STMT_NEXT;
}

// "включить", "отключить", "импульс" on command lines.
int ExecCmdLineStatement(MeasProgState& st, int action) {
    const char* p = st.pos;
    char taskName[32] = "";
    double duration = 0.0;
    if (action == ACTION_OFF) {
        char word[128];
        const char* after = Word(p, word);
        // "все" is taken as "everything" only with ';' directly after it; otherwise it is left to
        // the line and operand parsing below.
        if (MatchKeyword(word, "все", "всё", nullptr) && *SkipLineBlanks(after) == ';') {
            st.pos = SkipLineBlanks(after) + 1;
            const int32_t line = 0;
            const int32_t count = 0;
            ContactRecord* const* none = nullptr;
            if (StartCmdTaskByContacts(nullptr, "", 0, 0.0, 0.0, 1, 1, &line, &count, &none) < 0) {
                st.result = -1;
                return STMT_ERROR;
            }
            return STMT_NEXT;
        }
    }
    if (action == ACTION_PULSE) {
        const char* q = SkipLineBlanks(p);
        if (IsQuoteChar(static_cast<unsigned char>(*q))) {
            // The quoted task name is optional and cut to 31 characters; without it the task gets
            // an empty name.
            p = Quoted(q, taskName, 31, false);
            if (!p) return ScriptError(st, q, "%s", kSyntax);
        }
        char token[128];
        int length = 0, ok = 0;
        const char* at = SkipBlanks(p);
        p = ParseNumOperand(p, token, 127, &length, &ok, &duration);
        if (!ok || duration < 0.001) return ScriptError(st, at, "%s", "Неверно определена длительность импульса!");
    }
    Operand ops[2];
    int n = 0;
    // Wraps ParseLineNumber: NULL comes back only after the message was given, and a missing
    // clause leaves the line at -1 with the position unchanged.
    auto lineClause = [&](const char* q, int32_t* line) -> const char* {
        const char* at = SkipBlanks(q);
        const char* r = ParseLineNumber(q, action, line);
        if (!r) ScriptError(st, at, "%s", kBadLine);
        return r;
    };
    int32_t pendingLine = -1;
    p = lineClause(p, &pendingLine);
    if (!p) return STMT_ERROR;
    const char* q = SkipLineBlanks(p);
    if (*q == ';') {
        // No points: only "отключить" with a line.
        if (action != ACTION_OFF || pendingLine < 1) return ScriptError(st, q, "%s", kSyntax);
        st.pos = q + 1;
        const int32_t count = 0;
        ContactRecord* const* none = nullptr;
        if (StartCmdTaskByContacts(nullptr, "", 0, 0.0, 0.0, 1, 1, &pendingLine, &count, &none) < 0) {
            st.result = -1;
            return STMT_ERROR;
        }
        return STMT_NEXT;
    }
    p = ParseOperand(st, p, ops[0]);
    if (!p) return STMT_ERROR;
    n = 1;
    ops[0].line = pendingLine;
    // The line may stand before the point or after it, so it is looked for here only when the
    // first attempt found none.
    if (ops[0].line < 0) {
        p = lineClause(p, &ops[0].line);
        if (!p) return STMT_ERROR;
    }
    q = SkipLineBlanks(p);
    if (*q == ',') {
        // With two pairs the first needs its own line before the comma; the default further down
        // serves a single operand only.
        if (ops[0].line < 0) return ScriptError(st, q, "%s", kSyntax);
        p = lineClause(q + 1, &ops[1].line);
        if (!p) return STMT_ERROR;
        p = ParseOperand(st, p, ops[1]);
        if (!p) return STMT_ERROR;
        n = 2;
        if (ops[1].line < 0) {
            p = lineClause(p, &ops[1].line);
            if (!p) return STMT_ERROR;
        }
    } else if (ShortOperandAt(q, ops[0])) {
        if (ops[0].line < 0)
            return ScriptError(st, st.stmtStart, "%s",
                               "Для двух контактов (групп контатов) линии должны быть указаны отдельно (К1 на линию 1, "
                               "К2 на линию 2)");
        p = ParseShortOperand(st, q, ops[0], ops[1]);
        if (!p) return STMT_ERROR;
        n = 2;
        p = lineClause(p, &ops[1].line);
        if (!p) return STMT_ERROR;
    }
    q = SkipLineBlanks(p);
    if (*q != ';') return ScriptError(st, q, "%s", kSyntax);
    st.pos = q + 1;
    if (n == 1 && ops[0].line < 0) ops[0].line = action == ACTION_OFF ? 0 : 1;
    if (n == 2 && ops[0].line != 0 && ops[1].line < 0)
        return ScriptError(st, st.stmtStart, "%s",
                           "Для одной линии должен быть определен только один контакт (или одна группа контактов)");
    // Reached without a second line only when the first is 0, so disconnecting two pins needs the
    // 0 just once.
    if (n == 2 && ops[1].line < 0) ops[1].line = 0;
    int32_t lines[2] = {ops[0].line, ops[1].line};
    int32_t counts[2] = {ops[0].count, ops[1].count};
    ContactRecord* const* lists[2] = {ops[0].list, ops[1].list};
    const int mode = action == ACTION_ON ? 1 : action == ACTION_PULSE ? 2 : 0;
    // The contact lists belong to ops and are freed when this function returns; they must not be
    // relied on after that.
    if (StartCmdTaskByContacts(nullptr, taskName, mode, duration, 0.0, 1, n, lines, counts, lists) < 0) {
        // On failure the position goes back to the start of the statement, since the parsing above
        // has already moved it past the ';'.
        st.pos = st.stmtStart;
        st.result = -1;
        return STMT_ERROR;
    }
    return STMT_NEXT;
}

}  // namespace

// There are three outcomes: the unchanged position with *line untouched when no line keyword is
// there, NULL when the keyword has no readable line after it, and otherwise the position of what
// follows the clause, with *line set.
const char* ParseLineNumber(const char* position, int action, int32_t* line) {
    const char* p = position;
    char word[128];
    const char* after = Word(p, word);
    const bool off = action == ACTION_OFF || action == ACTION_ALL_OFF;
    if (MatchKeyword(word, "на", nullptr) || (off && MatchKeyword(word, "от", nullptr))) {
        p = after;
        after = Word(p, word);
    }
    if (!MatchKeyword(word, "линия", "линию", "линии", nullptr)) return position;
    p = after;
    char token[128];
    int length = 0, ok = 0;
    int32_t value = 0;
    const char* q = ParseIntOperand(p, token, 127, &length, &ok, &value);
    if (ok) {
        p = q;
    } else {
        after = Word(p, word);
        if (MatchKeyword(word, "выключить", "отключить", nullptr)) {
            value = 0;
        } else {
            value = -1;
            for (int k = 0; k < 32 && word[0] && value < 0; ++k)
                if (CmdLineNames[k][0] && CompareNamesNoCase(CmdLineNames[k], word) == 0) value = k + 1;
            if (value < 0) return nullptr;
        }
        p = after;
    }
    *line = value;
    after = Word(p, word);
    // A preposition after the number leads to the contact and is consumed, as is one '-' or ':'
    // after it, so the caller can read the point operand directly.
    if (MatchKeyword(word, "на", nullptr) || (off && MatchKeyword(word, "от", nullptr))) p = after;
    p = SkipLineBlanks(p);
    if (*p == '-' || *p == ':') p = SkipLineBlanks(p + 1);
    return p;
}

// st.pos is moved only once a statement is recognised. With CMD_STMT_NOT_MINE it stays as it was,
// also when "проверить" is followed by something other than a lamp or relay, so the caller can try
// the word elsewhere.
int ExecCmdStatement(MeasProgState& st, const char* token, const char* at) {
    if (int sw = MatchKeyword(token, "включить", "подключить", "отключить", "выключить", "импульс", "команда", nullptr)) {
        st.pos = at;
        // The keyword's place in the list picks the action: 1 and 2 switch on, 3 and 4 switch off,
        // 5 and 6 pulse.
        return ExecCmdLineStatement(st, sw <= 2 ? ACTION_ON : sw <= 4 ? ACTION_OFF : ACTION_PULSE);
    }
    if (int pulse = MatchKeyword(token, "импульс6483", "команда6483", "импульсы6483", "генерация6483", nullptr)) {
        st.pos = at;
        return ExecMeterPulse(st, pulse >= 3);
    }
    if (MatchKeyword(token, "проверить", "проверка", nullptr)) {
        char word[128];
        const char* after = Word(at, word);
        if (int k = MatchKeyword(word, "лампочка", "лампочки", "лампочку", "реле", nullptr)) {
            st.pos = after;
            return k <= 3 ? ExecLampCheck(st) : ExecRelayCheck(st);
        }
    }
    return CMD_STMT_NOT_MINE;
}

int ExecLineStateStatement(MeasProgState& st) {
    Operand op;
    const char* p = ParseOperand(st, st.pos, op);
    if (!p) return STMT_ERROR;
    // A group, a short second pin and a second operand after a comma are all refused, because the
    // result is a single number.
    if (op.count != 1 || ShortOperandAt(p, op) || *SkipLineBlanks(p) == ',')
        return ScriptError(st, st.stmtStart, "%s", "Для опроса состояния должен быть определен только один контакт");
    const char* q = SkipLineBlanks(p);
    if (*q != ';') return ScriptError(st, q, "%s", kSyntax);
    st.pos = q + 1;
    ContactRecord* c = op.list[0];
    if (ReadCmdLineStates(1, &c) < 0) {
        st.result = -1;
        return STMT_ERROR;
    }
    double value = 0.0;
    // The contact's entries are walked up to the first empty one. If several of them have a line
    // connected, the last one decides the value.
    for (int k = 0; k < 4 && c->instr[k]; ++k) {
        InstrRecord* r = c->instr[k];
        if (r->lineCount == 0 || !r->chans) continue;
        const uint32_t mask = r->chans[c->chan[k]].lineMask;
        // An empty mask must be skipped: the search for the lowest set bit below would find none
        // and would shift beyond the width of the mask.
        if (!mask) continue;
        int bit = 0;
        while (!(mask & (1u << bit))) ++bit;
        // A mask of binary 0110 gives bit 1 and so lineIds[1]. A bit outside the unit's lines
        // gives 0, the same value as no line connected.
        value = bit < r->lineCount ? r->lineIds[bit] : 0;
    }
    AssignValue(st, value);
    return STMT_NEXT;
}
