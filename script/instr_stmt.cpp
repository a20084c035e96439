// Statements on the outputs of power supplies and on the channels of
// described message-based instruments: switching, settings, instrument
// commands, and the readings that the measuring statements report.
#include <cstdio>
#include <cstring>
#include <string>

#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/visa/visa.h"
#include "script/exec_internal.h"

namespace {

// Runs statements whose operand is a supply output or an instrument channel, using the operand
// fields of MeasProgState filled beforehand. ExecPowerStatement and ExecMBasedStatement read on
// from st.pos: settings and commands are carried out here, while a request for a reading is noted
// in st.powerRequest (and st.mbValueIndex for a described instrument) and answered with
// STMT_MEASURE. MeasureInstrValue then takes the reading from those fields. While only checking,
// the text is still parsed and just the instrument calls are left out.
constexpr char kSyntax[] = "Ошибка синтаксиса";

const char* InstrName(const InstrRecord* r) { return r->name[0] ? r->name : InstrDisplayName(r); }

// While only checking nothing goes to an instrument.
bool Sending() { return !CheckOnly; }

// When VISA has no text for the status, the code is shown in hexadecimal; the cast makes a
// negative status print as its bit pattern, -1 as 0xFFFFFFFF.
int PowerFailure(MeasProgState& st, int32_t status) {
    char text[512] = "";
    if (viStatusDesc(VisaRM, status, text) < 0 || !text[0])
        std::snprintf(text, sizeof text, "Неизвестный код статуса 0x%08X", static_cast<unsigned>(status));
    return ScriptError(st, st.stmtStart, "%s: %s", InstrName(st.instr), text);
}

// Drops the part before the first ": " if it is the instrument's place or display name, since the
// message already starts with the instrument's name. Any other prefix is kept.
int MBasedFailure(MeasProgState& st, int32_t status) {
    char text[256] = "";
    MBasedErrorMessage(st.instr->session, status, text);
    // The text may already begin with the instrument's place.
    const char* body = text;
    if (const char* colon = std::strstr(text, ": ")) {
        std::string head(static_cast<const char*>(text), colon);
        if (head == st.instr->placeId || head == InstrDisplayName(st.instr)) body = colon + 2;
    }
    return ScriptError(st, st.stmtStart, "%s: %s", InstrName(st.instr), body);
}

// Needs st.instr set and its context holding a MBasedDescr, so it must not be used for a supply
// operand.
MBasedDescr* Descr(const MeasProgState& st) { return static_cast<MBasedDescr*>(st.instr->context); }

bool AtStatementEnd(const char* p) { return *p == '\0' || *p == '\n'; }

}  // namespace

// A described instrument is switched by a command of its current mode, with a second pair of names
// tried if the first is not found. The lookup comes before the Sending test, so a check also
// reports an instrument that has no such command. Answers 0 or a negative value.
int32_t SwitchInstrOutput(MeasProgState& st, int on) {
    if (st.operandKind == OPND_POWER) {
        if (!Sending()) return 0;
        int32_t s = PowerSetOutput(st.instr, st.instrChan, on);
        return s < 0 ? PowerFailure(st, s) : 0;
    }
    int cmd = MBasedFindCommand(Descr(st), Descr(st)->currentMode, on ? "включить" : "выключить");
    if (!cmd) cmd = MBasedFindCommand(Descr(st), Descr(st)->currentMode, on ? "подключить" : "отключить");
    if (!cmd) return ScriptError(st, st.stmtStart, "%s", kSyntax);
    if (!Sending() || WithoutHardware) return 0;
    int32_t s = MBasedSendCmd(st.instr->session, cmd, 0, 0, 0, 0);
    return s < 0 ? MBasedFailure(st, s) : 0;
}

// A trial parse: its error text is dropped and the list freed. Just a single contact can qualify,
// so a group of outputs gives false.
bool InstrumentOperandAt(const char* p) {
    char display[128], error[256];
    ContactRecord** list = nullptr;
    int count = 0;
    ParsePointOperand(p, display, &list, &count, error);
    bool found = false;
    if (count == 1) {
        ContactRecord* c = list[0];
        for (int k = 0; k < 4 && c->instr[k] && !found; ++k)
            found = (c->instr[k]->flags & INSTR_POWER) ||
                    ((c->instr[k]->flags & INSTR_MBASED) && c->instr[k]->context);
    }
    if (count > 0) MemFree(list);
    return found;
}

int ExecInstrSwitchStatement(MeasProgState& st, int on) {
    const int pendingBefore = st.pending;
    st.pending = ACT_NONE;
    int r = ParseStatementOperands(st, 0);
    // Put back before r is tested, so the pending action survives a failed parse too.
    st.pending = pendingBefore;
    if (r != STMT_NEXT) return r;
    if (st.operandKind != OPND_POWER && st.operandKind != OPND_MB_VALUE)
        return ScriptError(st, st.stmtStart, "%s", kSyntax);
    const char* q = SkipLineBlanks(st.pos);
    // Tested before the switching, so a statement without its ';' leaves the output as it was.
    if (*q != ';') return ScriptError(st, q, "%s", "Ожидается символ ';'");
    st.pos = q + 1;
    if (SwitchInstrOutput(st, on) < 0) return STMT_ERROR;
    return STMT_NEXT;
}

// Items are carried out as they are read, in the order written: "U=5, I=0.1, включить;" sets the
// voltage, then the current, then switches on. If a later item fails, the earlier ones have
// already taken effect.
int ExecPowerStatement(MeasProgState& st) {
    const char* p = st.pos;
    for (;;) {
        p = SkipLineBlanks(p);
        while (*p == ',') p = SkipLineBlanks(p + 1);
        if (*p == ';') {
            st.pos = p + 1;
            st.pending = ACT_NONE;
            return STMT_NEXT;
        }
        if (AtStatementEnd(p)) return ScriptError(st, p, "%s", "Ожидается символ ';'");
        char word[128];
        const char* after = PeekWord(p, word, sizeof word);
        bool measure = false;
        if (MatchKeyword(word, "измерить", nullptr)) {
            measure = true;
            after = PeekWord(after, word, sizeof word);
        }
        if (int sw = MatchKeyword(word, "включить", "подключить", "выключить", "отключить", nullptr)) {
            if (measure) return ScriptError(st, p, "%s", kSyntax);
            if (SwitchInstrOutput(st, sw <= 2) < 0) return STMT_ERROR;
            p = after;
            continue;
        }
        const int what = MatchKeyword(word, "напряжение", "U", "ток", "I", "частота", "F", nullptr);
        if (!what) return ScriptError(st, p, "%s", "Неизвестный параметр режима");
        const char* q = SkipLineBlanks(after);
        const bool withEq = *q == '=';
        if (withEq) q = SkipLineBlanks(q + 1);
        char token[128];
        int length = 0, ok = 0;
        double value = 0.0;
        // A number after the parameter means a setting, with or without '='. No number, or
        // "измерить" without '=', leaves ok at 0 and means a reading. So "U 5" sets, and "измерить
        // U" asks for a value.
        const char* v = withEq || !measure ? ParseNumOperand(q, token, 127, &length, &ok, &value) : q;
        if (withEq && !ok) return ScriptError(st, q, "%s", "Ожидается число или переменная");
        if (ok && measure) return ScriptError(st, p, "%s", kSyntax);
        if (!ok) {
            // A request to measure ends the list; the measuring statement goes on.
            if (what >= 5) return ScriptError(st, p, "%s", kSyntax);
            st.powerRequest = what <= 2 ? 1 : 2;
            // Stops right after the parameter word, leaving a criterion behind it to the measuring
            // statement.
            st.pos = after;
            return STMT_MEASURE;
        }
        if (Sending()) {
            int32_t s = what <= 2   ? PowerSetVolt(st.instr, st.instrChan, value)
                        : what <= 4 ? PowerSetCurr(st.instr, st.instrChan, value)
                                    : PowerSetFreq(st.instr, st.instrChan, value);
            if (s < 0) return PowerFailure(st, s);
        }
        p = v;
    }
}

int ExecMBasedStatement(MeasProgState& st) {
    MBasedDescr* d = Descr(st);
    char word[128];
    const char* after = PeekWord(st.pos, word, sizeof word);
    if (MatchKeyword(word, "режим", nullptr)) {
        // The instrument's mode statement is not part of the language yet.
        return ScriptError(st, SkipLineBlanks(st.pos), "%s", kSyntax);
    }
    if (st.pending == ACT_ASSIGN_MEASURE || MatchKeyword(word, "измерить", nullptr)) {
        // In an assignment "измерить" may be left out; the value name then starts at st.pos
        // instead of after the keyword.
        const char* q = st.pending == ACT_ASSIGN_MEASURE && !MatchKeyword(word, "измерить", nullptr) ? st.pos : after;
        char name[128];
        const char* r = PeekWord(q, name, sizeof name);
        const int value = MBasedFindMeasVal(d, name);
        if (!value) return ScriptError(st, SkipLineBlanks(q), "%s", kSyntax);
        st.mbValueIndex = value;
        // For these instruments this picks just how the reading is shown, volts for 1 and amps for
        // 2; mbValueIndex selects what is measured.
        st.powerRequest = FindMeasModeByKeyword(name) == 4 ? 1 : 2;
        st.pos = r;
        return STMT_MEASURE;
    }
    const bool set = MatchKeyword(word, "установить", nullptr) != 0;
    const char* at = set ? after : st.pos;
    char name[128];
    const char* p = PeekWord(at, name, sizeof name);
    const int cmd = MBasedFindCommand(d, d->currentMode, name);
    if (!cmd) {
        if (set) return ScriptError(st, SkipLineBlanks(at), "%s", kSyntax);
        // Not a command of this instrument: what follows is the next statement.
        st.pos = p;
        st.pending = ACT_NONE;
        return STMT_NEXT;
    }
    const MBasedCommand& c = d->commands[cmd - 1];
    // Four arguments are sent whatever the command's count, so those not given go out as 0.
    double args[4] = {};
    for (int i = 0; i < c.count && i < 4; ++i) {
        p = SkipLineBlanks(p);
        while (*p == ',' || (*p == '=' && i == 0)) p = SkipLineBlanks(p + 1);
        char token[128];
        int length = 0, ok = 0;
        const char* q = ParseNumOperand(p, token, 127, &length, &ok, &args[i]);
        // The name before '=' is not compared with anything: values fill args in the order
        // written, so swapping two named values swaps the arguments.
        if (!ok && NameCharClass(static_cast<unsigned char>(token[0]))) {
            // "name = value"
            const char* e = SkipLineBlanks(PeekWord(p, token, sizeof token));
            if (*e == '=') q = ParseNumOperand(SkipLineBlanks(e + 1), token, 127, &length, &ok, &args[i]);
        }
        if (!ok) return ScriptError(st, p, "%s", "Ожидается число или переменная");
        p = q;
    }
    p = SkipLineBlanks(p);
    if (*p != ';') return ScriptError(st, p, "%s", "Ожидается символ ';'");
    st.pos = p + 1;
    st.pending = ACT_NONE;
    if (!Sending() || WithoutHardware) return STMT_NEXT;
    int32_t s = MBasedSendCmd(st.instr->session, cmd, args[0], args[1], args[2], args[3]);
    return s < 0 ? MBasedFailure(st, s) : STMT_NEXT;
}

int32_t MeasureInstrValue(MeasProgState& st) {
    const bool volts = st.powerRequest != 2;
    // These figures stand in for the reading when no instrument is asked, so the rest of the
    // statement still has a value to work with. After a failure st.value and st.valueText keep
    // their old contents.
    double v = volts ? 10.0 : 0.5;
    if (st.operandKind == OPND_POWER) {
        if (Sending()) {
            int32_t s = volts ? PowerMeasVolt(st.instr, st.instrChan, &v) : PowerMeasCurr(st.instr, st.instrChan, &v);
            if (s < 0) return PowerFailure(st, s);
        }
    } else if (Sending() && !WithoutHardware) {
        int32_t s = MBasedMeasure(st.instr->session, st.mbValueIndex, &v);
        if (s < 0) return MBasedFailure(st, s);
    }
    st.value = v;
    std::snprintf(st.valueText, sizeof st.valueText, "%s", volts ? FormatVolts(v) : FormatAmps(v));
    return 0;
}
