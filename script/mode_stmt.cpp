// The mode statement of the measurement language ("режим": the main meter's
// mode and settings, or the mode of a described message-based instrument)
// and the compensation blocks "RIZ2X", "C2X", "C3X" and their series and
// parallel variants: every point pair measured once without and once with
// the UUT, the difference reported.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "measure/Measure.h"
#include "script/exec_internal.h"

namespace {

// Sets the mode in which later statements measure, and runs the compensation blocks.
// ExecModeStatement writes the parameters into the settings blocks of d6483, clamps the source
// values, sets up the meter and records the mode in st. A compensation block runs its text twice:
// MeasureCompensated stores the readings of the first pass in st.compValues, ExecCompensationEnd
// moves the cursor back to st.compStart, and the second pass takes the stored readings in the same
// order. Both passes therefore have to make the same measurements in the same sequence. CloseBlock
// undoes the block's changes to the correction and the reference, and EndCompensation does so for
// a block left early.
constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kBadMode[] = "Неверно указан режим";
constexpr char kBadParams[] = "Неверно описаны параметры режима";
constexpr char kBadModeParam[] = "Неверно указан параметр режима";
constexpr char kUnknownParam[] = "Неизвестный параметр режима";
constexpr char kNeedNumber[] = "Ожидается число или переменная";
constexpr char kOutOfMemory[] = "Недостаточно памяти для выполнения операции!";
constexpr char kNoQuote[] = "Нет закрывающих кавычек!";
constexpr char kTitle[] = "QRX-6483";
// The range of the first pass of a block, where the criterion says nothing about the reading
// without the UUT.
constexpr double kOpenRange = 99e9;
// Marks a result beyond what can be measured. It is finite and huge, so a comparison with a
// criterion still works and an upper bound fails.
constexpr double kOverRange = 9.99e38;

bool IsLcr(MeasModeIndex m) { return m >= 12 && m <= 26; }
// Overlaps with IsLcr: 17 and 18 belong to both, while 8 is a capacitance mode whose parameters
// are read by the non-LCR branch.
bool IsCap(MeasModeIndex m) { return m == 8 || m == 17 || m == 18; }
bool IsPn(MeasModeIndex m) { return m == 9 || m == 10; }
// "авто" stores a range of 0; the small limit avoids comparing a double with exactly zero.
bool AutoRange(double range) { return range < 1e-21; }
// The meters that measure over a time window on any range.
bool MeterWindowsAnyRange() { return HwType == 4 || HwType == 8 || HwType == 9; }

InstrRecord* MainUnit() { return instr6483 && (instr6483->flags & INSTR_MAIN) ? instr6483 : nullptr; }
// 0 stands for no session, which the callers test before sending anything.
uint32_t MainSession() {
    InstrRecord* u = MainUnit();
    return u ? u->session : 0;
}

// Commas part the parameters. A line feed is not skipped here, because it ends the parameter list.
const char* SkipSeparators(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == ',') ++p;
    return p;
}
// Unlike SkipSeparators it crosses line feeds, so the operator messages of a block may stand on
// lines of their own.
const char* SkipAllBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}
bool ParamsEnd(const char* p) { return *p == ';' || *p == '\n' || *p == '\0'; }

// An optional '=' and an operand at *pp read by parse: a number or numeric
// variable (ReadValue), an integer (ReadInt).
template <class T>
bool ReadOperand(MeasProgState& st, const char** pp, T* value,
                 const char* (*parse)(const char*, char*, int, int*, int*, T*)) {
    const char* p = SkipLineBlanks(*pp);
    if (*p == '=') p = SkipLineBlanks(p + 1);
    char token[128];
    int length = 0, ok = 0;
    const char* after = parse(p, token, 127, &length, &ok, value);
    // The error is reported here and *pp stays where it was; the callers only return STMT_ERROR.
    if (!ok) {
        ScriptError(st, p, "%s", kNeedNumber);
        return false;
    }
    *pp = after;
    return true;
}

bool ReadValue(MeasProgState& st, const char** pp, double* value) { return ReadOperand(st, pp, value, ParseNumOperand); }
bool ReadInt(MeasProgState& st, const char** pp, int32_t* value) { return ReadOperand(st, pp, value, ParseIntOperand); }

// The LCR meter's parameters by keyword: 1..8, and 9 "диапазон" where the
// statement takes a range; 0 for another word.
int LcrParamKeyword(const char* word, bool withRange) {
    // SetLcrParam switches on these places, so the two lists must change together. Without a range
    // the null ends the list early, and "диапазон" comes back as 0.
    return MatchKeyword(word, "напряжение", "U", "частота", "F", "смещение", "время", "апертура", "задержка",
                        withRange ? "диапазон" : nullptr, nullptr);
}

// Stores a parameter numbered by LcrParamKeyword. The time window belongs to the settings as a
// whole, the rest to the block of the mode.
void SetLcrParam(int k, double v, MeasModeSettings* block, MeasSettingsImage& m) {
    switch (k) {
        case 1: case 2: block->voltage = v; break;
        case 3: case 4: block->lcr.frequency = v; break;
        case 5: block->lcr.bias = v; break;
        case 6:
            m.timeWindowOn = 1;
            m.timeWindow = v;
            break;
        // The LCR aperture is held at 0.02 or more: 0.005 becomes 0.02, while 0.5 stays.
        case 7: block->aperture = std::max(v, 0.02); break;
        case 8: block->delay = v; break;
        default: block->range = v; break;
    }
}

// The meter's aperture steps; everything from 0.1 s on integrates 0.2 s.
double ApertureStep(double v) {
    // For example 0.005 gives 0.002, 0.05 gives 0.02 and 0.15 already gives 0.2.
    if (v < 0.01) return 0.002;
    if (v < 0.1) return 0.02;
    return 0.2;
}

// A saved meter state is given back, but its mode is not set up again: the
// statement sets its own.
void DropSavedMeterState() {
    if (!MeterStateSaved) return;
    int32_t mode = 0;
    std::vector<unsigned char> settings;
    // Takes the saved state out and puts it back with mode 0 in place of its mode, so that the
    // restore brings back only the settings.
    StashMeterState(&mode, &settings);
    UnstashMeterState(0, settings);
    RestoreMeterState();
}

// Clamps a source block into the unit's limits; every corrected value is reported.
void ClampAndReport(MeasModeSettings* block) {
    // Kept before the clamping overwrites the block, as the report shows both the old and the new
    // value.
    const double current = block->current, voltage = block->voltage;
    const int mask = ClampMeasSettings(block);
    // The values are corrected in a check run too; only the report is left out.
    if (CheckOnly) return;
    // The two low bits of the mask stand for the current, the next two for the voltage.
    if (mask & 0x3)
        LogMsg(LOG_WARNING, "Скорректирован ток измерения R: %s => %s", std::string(FormatAmps(current)).c_str(),
               std::string(FormatAmps(block->current)).c_str());
    if (mask & 0xC)
        LogMsg(LOG_WARNING, "Скорректирован напряжение измерения R: %s => %s", std::string(FormatVolts(voltage)).c_str(),
               std::string(FormatVolts(block->voltage)).c_str());
}

// A pending error of the main unit is shown once; true when there was one.
bool ShowPendingMeterError() {
    if (!ExecErrorText.Pending()) return false;
    char text[EXEC_ERROR_TEXT_SIZE];
    ExecErrorText.Get(text, sizeof text);
    ShowStatusError("%s", text);
    // Cleared once shown, so that the next failure does not repeat an old message.
    ExecErrorText.Clear();
    return true;
}

const char* InstrName(const InstrRecord* r) { return r->name[0] ? r->name : InstrDisplayName(r); }

// Lets ExecModeStatement skip the attempt to read a point name when no message-based instrument
// has a description in its context.
bool DescribedMBasedExists() {
    for (int i = 0; i < InstrCount; ++i)
        if (InstrList[i] && (InstrList[i]->flags & INSTR_MBASED) && InstrList[i]->context) return true;
    return false;
}

InstrRecord* DescribedMBasedOf(const ContactRecord* c) {
    // A contact has up to four instruments, and the first null ends the list.
    for (int k = 0; k < 4 && c->instr[k]; ++k)
        if ((c->instr[k]->flags & INSTR_MBASED) && c->instr[k]->context) return c->instr[k];
    return nullptr;
}

// "режим" with a described message-based instrument: its mode and parameters.
int InstrumentModeStatement(MeasProgState& st, InstrRecord* instr) {
    MBasedDescr* d = static_cast<MBasedDescr*>(instr->context);
    const char* p = SkipLineBlanks(st.pos);
    if (*p == ';') return ScriptError(st, p, "%s", kSyntax);
    // An instrument without mode names may start with a parameter at once; mode then stays 0.
    const bool hasModes = d->modeNames[0][0] != nullptr;
    char word[128];
    const char* after = PeekWord(p, word, sizeof word);
    int32_t mode = MBasedFindMode(d, word);
    // The cursor passes the word only if it was a mode; otherwise the loop below reads it again as
    // a parameter.
    if (mode) p = after;
    else if (hasModes) return ScriptError(st, p, "%s", kBadMode);
    for (;;) {
        p = SkipSeparators(p);
        if (*p == ';') {
            ++p;
            break;
        }
        if (*p == '\0' || *p == '\n') break;
        const char* at = p;
        p = PeekWord(p, word, sizeof word);
        // Parameters are numbered from 1, so 0 means unknown and k - 1 is the index.
        const int32_t k = MBasedFindModeParam(d, mode, word);
        if (!k) return ScriptError(st, at, "%s", "Неверно указан параметр");
        p = SkipLineBlanks(p);
        if (*p != '=') return ScriptError(st, p, "%s", kSyntax);
        ++p;
        double v = 0.0;
        if (!ReadValue(st, &p, &v)) return STMT_ERROR;
        MBasedModeParam& param = d->modeParams[k - 1];
        // Equal bounds mean that there are no limits. With low 0 and high 0 any value is taken;
        // with 1 and 10 a value of 12 is refused.
        if (param.high - param.low > 1e-18 && (v < param.low || v > param.high)) {
            const std::string low = FormatExpValue(param.low), high = FormatExpValue(param.high);
            return ScriptError(st, at, "Диапазон значений параметра: от %s до %s", low.c_str(), high.c_str());
        }
        // A check leaves the instrument's description as it was.
        if (!CheckOnly) param.value = v;
    }
    st.pos = p;
    // An instrument without modes has no mode strings to send: its values
    // serve its commands.
    if (CheckOnly || WithoutHardware || !mode) return STMT_NEXT;
    const int32_t s = MBasedSetMode(instr->session, mode);
    if (s >= 0) return STMT_NEXT;
    char text[256] = "";
    MBasedErrorMessage(instr->session, s, text);
    const char* body = text;
    // The error text may begin with the instrument's name and a colon. That part is cut when it
    // matches, because the message below puts the name in front itself: "V1: timeout" for place V1
    // leaves "timeout".
    if (const char* colon = std::strstr(text, ": ")) {
        const std::string head(static_cast<const char*>(text), colon);
        if (head == instr->placeId || head == InstrDisplayName(instr)) body = colon + 2;
    }
    return ScriptError(st, st.stmtStart, "%s: %s", InstrName(instr), body);
}

// A voltage or a current given: the source the mode measures with.
void SourceGiven(MeasProgState& st, MeasModeIndex mode, MeasModeSettings* R, MeasModeSettings* pnp, bool current,
                 double value) {
    if (mode == 11) {
        R->r.sourceMode = 2;
    } else if (mode == 1) {
        R->r.sourceMode = 1;
        // Remembered in st as well, so that a later mode 1 statement without parameters keeps
        // measuring with the given source.
        st.rSourceMode = 1;
    } else if (IsPn(mode) && pnp) {
        // In mode 9 a current of 0.01 or less leaves the source choice alone: 0.005 changes
        // nothing, 0.02 selects the source. A voltage selects it at any value.
        if (!(current && mode == 9 && value <= 0.01)) pnp->pnp.sourceMode = 1;
    }
}

// The parameters of a main-meter mode up to ';' or the end of the line.
int MainMeterParams(MeasProgState& st, MeasModeIndex mode, const char** pp) {
    MeasSettingsImage& m = d6483->meas;
    // The values go into the block of the mode, while R and pnp hold the choice of source, which
    // SourceGiven changes separately.
    MeasModeSettings* block = GetModeSettings(mode);
    MeasModeSettings* R = GetModeSettings(1);
    MeasModeSettings* pnp = GetModeSettings(9);
    const char* p = *pp;
    char word[128];
    for (;;) {
        p = SkipSeparators(p);
        if (ParamsEnd(p)) break;
        const char* at = p;
        p = PeekWord(p, word, sizeof word);
        if (MatchKeyword(word, "двухэтап", "2этап", "twostep", "2step", nullptr)) {
            int32_t v = 0;
            if (!ReadInt(st, &p, &v)) return STMT_ERROR;
            // The two-step flag is kept separately for resistance, insulation and capacitance;
            // other modes accept the word only with 0.
            if (mode == 1) m.baseOnR = v;
            else if (mode == 2) m.baseOnRIZ = v;
            else if (IsCap(mode)) m.baseOnC = v;
            else if (v != 0) return ScriptError(st, at, "%s", kBadModeParam);
            continue;
        }
        if (int w = MatchKeyword(word, "4w", "4пр", "2w", "2пр", nullptr)) {
            const int32_t fourWire = w <= 2 ? 1 : 0;
            // The wiring goes to the unit at once only if it changed and points are staged there;
            // in a check run or without hardware only the setting changes.
            if (fourWire != m.fourWire) {
                m.fourWire = fourWire;
                const uint32_t vi = MainSession();
                if (!CheckOnly && !WithoutHardware && vi && UnitStagedPoints() > 0)
                    SetMeterStatus(UnitApply(vi));
            }
            continue;
        }
        double v = 0.0;
        if (!IsLcr(mode)) {
            const int k = MatchKeyword(word, "диапазон", "ток", "I", "напряжение", "U", "время", "апертура", "задержка",
                                       nullptr);
            if (!k) return ScriptError(st, at, "%s", kUnknownParam);
            if (k == 1) {
                // These modes take no range of their own.
                if (mode == 2 || mode == 3 || IsPn(mode)) return ScriptError(st, at, "%s", kBadParams);
                const char* q = SkipLineBlanks(p);
                if (*q == '=') q = SkipLineBlanks(q + 1);
                char value[128];
                const char* afterAuto = PeekWord(q, value, sizeof value);
                // For "авто" v stays 0, which AutoRange reads as automatic. Otherwise p has not
                // moved, and ReadValue reads the optional '=' again.
                if (MatchKeyword(value, "авто", nullptr)) p = afterAuto;
                else if (!ReadValue(st, &p, &v)) return STMT_ERROR;
                block->range = v;
                // A given range replaces a given source in mode 1, so the later of the two
                // parameters wins.
                if (mode == 1) R->r.sourceMode = st.rSourceMode = 0;
                continue;
            }
            if (!ReadValue(st, &p, &v)) return STMT_ERROR;
            switch (k) {
                case 2: case 3:
                    block->current = v;
                    SourceGiven(st, mode, R, pnp, true, v);
                    break;
                case 4: case 5:
                    block->voltage = v;
                    SourceGiven(st, mode, R, pnp, false, v);
                    break;
                case 6:
                    // In mode 3 the time is how long the voltage is held; in the other modes of
                    // this branch it opens a time window.
                    if (mode == 3) {
                        block->priz.holdTime = v;
                    } else {
                        m.timeWindowOn = 1;
                        m.timeWindow = v;
                    }
                    break;
                case 7: block->aperture = ApertureStep(v); break;
                default: block->delay = v; break;
            }
            continue;
        }
        const int k = LcrParamKeyword(word, false);
        if (!k) return ScriptError(st, at, "%s", kUnknownParam);
        if (!ReadValue(st, &p, &v)) return STMT_ERROR;
        SetLcrParam(k, v, block, m);
    }
    *pp = p;
    return STMT_NEXT;
}

// ---- compensation blocks --------------------------------------------------------------

struct BlockKeyword {
    const char* word;
    MeasModeIndex mode;
    // 1 computes an insulation resistance, 2 the difference of two capacitance readings, 3 a
    // capacitance between one contact and a pair, from three readings.
    int kind;
};
constexpr BlockKeyword kBlocks[] = {
    {"RIZ2X", 2, 1}, {"C2X", 8, 2}, {"CS2X", 17, 2}, {"CP2X", 18, 2}, {"C3X", 8, 3}, {"CS3X", 17, 3}, {"CP3X", 18, 3},
};
// The series and parallel variants share the end word of their kind: a block opened by "CS2X" is
// closed by "конец C2X".
const char* EndWord(int kind) { return kind == 1 ? "RIZ2X" : kind == 2 ? "C2X" : "C3X"; }

// SetupMeasMode of the block's mode with the block's averaging held at 0.
void SetupBlockMode(MeasModeIndex mode) {
    MeasModeSettings* block = GetModeSettings(mode);
    const int32_t average = block ? block->averageCount : 0;
    // Changed only during the setup; the count from the block's parameters is back in place for
    // the measurements.
    if (block) block->averageCount = 0;
    SetupMeasMode(mode);
    if (block) block->averageCount = average;
}

// The state before the block: correction, flag and reference.
void CloseBlock(MeasProgState& st) {
    if (d6483) {
        // Put back only if StartBlock got as far as saving it; otherwise a stale value would
        // overwrite the correction.
        if (st.corrSaved) d6483->ParasiticCap = st.corrValue;
        if (st.compKind == 1) d6483->insulCompensation = 0;
    }
    st.corrSaved = false;
    // The flag is set only when the reference was really connected, so it is disconnected once and
    // not without need.
    if (st.compRef100) {
        const uint32_t vi = MainSession();
        if (!WithoutHardware && vi) SetMeterStatus(UnitConnectR100MOhm(vi, 0));
        st.compRef100 = false;
    }
    st.compPass = 0;
}

// Reads the parameters up to ';' or the line end. They overwrite the defaults that StartBlock has
// just set, so the order of the two matters.
int BlockParams(MeasProgState& st, MeasModeSettings* block, const char** pp) {
    MeasSettingsImage& m = d6483->meas;
    const char* p = *pp;
    char word[128];
    for (;;) {
        p = SkipSeparators(p);
        if (ParamsEnd(p)) break;
        const char* at = p;
        p = PeekWord(p, word, sizeof word);
        double v = 0.0;
        if (st.compKind == 1) {
            const int k = MatchKeyword(word, "напряжение", "U", "апертура", "задержка", nullptr);
            if (!k) return ScriptError(st, at, "%s", kUnknownParam);
            if (!ReadValue(st, &p, &v)) return STMT_ERROR;
            // For insulation the aperture turns into a number of 0.2 readings: 1.0 gives
            // lround(1.0 / 0.2) = 5. A value of 0.2 or less keeps the default of 10. The aperture
            // itself is not changed.
            if (k <= 2) block->voltage = v;
            else if (k == 3 && v > 0.2) block->averageCount = static_cast<int32_t>(std::lround(v / 0.2));
            else if (k == 4) block->delay = v;
            continue;
        }
        const int k = LcrParamKeyword(word, true);
        // The range is accepted only in mode 8, not in the series and parallel modes.
        if (!k || (k == 9 && st.mode != 8)) return ScriptError(st, at, "%s", kUnknownParam);
        if (!ReadValue(st, &p, &v)) return STMT_ERROR;
        SetLcrParam(k, v, block, m);
    }
    *pp = p;
    return STMT_NEXT;
}

// The two operator messages, in either order.
int BlockMessages(MeasProgState& st, const char** pp) {
    const char* p = *pp;
    bool on = false, off = false;
    char word[128];
    // Both messages are required, each exactly once, so the loop ends only when the two are found.
    while (!(on && off)) {
        p = SkipAllBlanks(p);
        const char* at = p;
        const char* after = PeekWord(p, word, sizeof word);
        // "сообщение" and the preposition after it are optional; the word for connection or
        // disconnection decides.
        if (MatchKeyword(word, "сообщение", nullptr)) {
            p = after;
            after = PeekWord(p, word, sizeof word);
            if (MatchKeyword(word, "О", "ОБ", nullptr)) {
                p = after;
                after = PeekWord(p, word, sizeof word);
            }
        }
        const int k = MatchKeyword(word, "ПОДКЛЮЧЕНИЕ", "ПОДКЛЮЧЕНИИ", "ОТКЛЮЧЕНИЕ", "ОТКЛЮЧЕНИИ", nullptr);
        const bool atConnection = k == 1 || k == 2;
        // A second message of the same sort is an error, as is any other word.
        if (!k || (atConnection ? on : off)) return ScriptError(st, at, "%s", kSyntax);
        p = after;
        if (ExpandMessageText(st.mode, st.formatter, &p, nullptr) < 0) return ScriptError(st, at, "%s", kNoQuote);
        (atConnection ? st.compMsgOn : st.compMsgOff) = UndoublePercent(SharedTextBuffer);
        (atConnection ? on : off) = true;
    }
    *pp = p;
    return STMT_NEXT;
}

// The operator's answer to a block message; false when the run is to stop.
bool AskOperator(const std::string& text) {
    // A check run goes on as if the operator had agreed.
    if (CheckOnly) return true;
    if (MsgBoxContAbort(kTitle, "%s", text.c_str()) == 1) return true;
    StopRequested = 1;
    return false;
}

// Opens a block: defaults and parameters, the two messages, the hardware, the first question and
// the store for the readings, in this order. Failures after compPass is set leave the cleaning up
// to EndCompensation.
int StartBlock(MeasProgState& st, const BlockKeyword& b, const char* p) {
    // Blocks do not nest, and one cannot be the source of an assignment.
    if (st.pending != ACT_NONE || st.compPass) return ScriptError(st, st.stmtStart, "%s", kSyntax);
    MeasModeSettings* block = d6483 ? GetModeSettings(b.mode) : nullptr;
    if (!block) return ScriptError(st, st.stmtStart, "%s", kBadMode);
    st.mode = b.mode;
    st.formatter = MeasModeTable[b.mode].formatter;
    st.compKind = b.kind;
    st.compMsgOn.clear();
    st.compMsgOff.clear();
    // A window left on by an earlier mode statement would change the readings; a "время" parameter
    // in an LCR block can switch it on again.
    d6483->meas.timeWindowOn = 0;
    if (b.kind == 1) {
        d6483->insulCompensation = 1;
        // Ten readings of 0.2 by default; BlockParams may change the count or the voltage.
        block->aperture = 0.2;
        block->averageCount = 10;
    } else {
        block->aperture = 0.8;
        block->averageCount = 3;
    }
    // From here on the block's end (or the end of the call) undoes it.
    st.compPass = 1;
    DropSavedMeterState();
    if (BlockParams(st, block, &p) != STMT_NEXT) return STMT_ERROR;
    p = SkipLineBlanks(p);
    if (*p == ';') ++p;
    if (BlockMessages(st, &p) != STMT_NEXT) return STMT_ERROR;

    // Behind the parameters and messages, so the second pass repeats only the measurements.
    st.compStart = p;
    st.compIndex = st.compCount = 0;
    const uint32_t vi = MainSession();
    if (b.kind == 1) {
        if (!WithoutHardware && !CheckOnly && vi) {
            // The reference is connected only in a real run with a main session, and compRef100
            // records it for CloseBlock.
            SetMeterStatus(UnitConnectR100MOhm(vi, 1));
            st.compRef100 = true;
        }
        if (!CheckOnly) SetupBlockMode(2);
        d6483->insulCompensation = 1;
    } else {
        // Saved only once, so a value already zeroed by the block is never taken for the one to
        // restore.
        if (!st.corrSaved) {
            st.corrValue = d6483->ParasiticCap;
            st.corrSaved = true;
        }
        // The stored correction is switched off during the block, since subtracting the first pass
        // already removes what is there without the UUT.
        d6483->ParasiticCap = 0.0;
        if (!CheckOnly) SetupBlockMode(b.mode);
    }
    // The first pass measures without the UUT, so the operator is asked to disconnect it before
    // anything is measured.
    if (!AskOperator(st.compMsgOff)) {
        st.pos = p;
        return STMT_END;
    }
    // Room for ten readings a chain and the fixed reserve; a block that
    // measures more is refused, never written past its store.
    const size_t size = static_cast<size_t>(std::max(d6483->chainCount, 0)) * 10 + 4096;
    try {
        // With 100 chains there are 100 * 10 + 4096 = 5096 places; a negative chain count is taken
        // as 0. MeasureCompensated checks the index against this size.
        st.compValues.assign(size, 0.0);
    } catch (const std::bad_alloc&) {
        return ScriptError(st, st.stmtStart, "%s", kOutOfMemory);
    }
    st.pos = p;
    return STMT_NEXT;
}

// Measures the single contact against the given part of the pair.
int32_t MeasureTriple(MeasProgState& st, ContactRecord* single, ContactRecord** pair, int pairCount, double range) {
    // MeasureOperands reads its operands from st, so the lists are exchanged for the call and put
    // back after it. Without that, st would keep a pointer to the local array below and lose its
    // own lists.
    ContactRecord** l1 = st.list1;
    ContactRecord** l2 = st.list2;
    const int c1 = st.count1, c2 = st.count2;
    ContactRecord* one[1] = {single};
    st.list1 = one;
    st.count1 = 1;
    st.list2 = pair;
    st.count2 = pairCount;
    const int32_t s = MeasureOperands(st, range);
    // Put back before the status is looked at, so a failed measurement leaves the operands in
    // order too.
    st.list1 = l1;
    st.list2 = l2;
    st.count1 = c1;
    st.count2 = c2;
    return s;
}

// These answers come without a usable reading, so the value must be neither stored nor subtracted.
bool FailedMeasure(int32_t s) { return s < 0 || s == MEASFN_NOTHING_MORE || s == MEASFN_COUNT_ONCE; }

// The insulation value's text and value without the range marks.
void InsulationResult(MeasProgState& st, double R) {
    const MeasModeSettings* riz = GetModeSettings(2);
    // The limit grows with the test voltage up to 2e10: 10 V gives 5e9, while 100 V would give
    // 5e10 and is held at 2e10.
    const double limit = std::min((riz ? riz->voltage : 0.0) * 5e8, 2e10);
    int32_t* limitSwitch = d6483 ? &d6483->meas.rizLimitFromSetting : nullptr;
    const int32_t savedSwitch = limitSwitch ? *limitSwitch : 0;
    const double savedBound = OhmsOverBound;
    // FormatOhms has its range marks switched off for these texts. Both settings are shared with
    // other measurements, so they are put back at the end.
    if (limitSwitch) *limitSwitch = 0;
    OhmsOverBound = 1e300;
    // Written as a negation so that a NaN also counts as over the limit.
    if (!(R <= limit)) {
        std::snprintf(st.valueText, sizeof st.valueText, "%s %s", "более ", FormatOhms(limit));
        st.value = kOverRange;
    } else {
        std::snprintf(st.valueText, sizeof st.valueText, "%s", FormatOhms(R));
        st.value = R;
    }
    if (limitSwitch) *limitSwitch = savedSwitch;
    OhmsOverBound = savedBound;
}

}  // namespace

// Reads the whole mode statement. A point name selects the instrument on that contact, any other
// word the main meter. st.mode and st.formatter change only after the parameters are accepted and,
// in a real run, the meter is set up.
int ExecModeStatement(MeasProgState& st) {
    if (!d6483) return ScriptError(st, st.stmtStart, "%s", kBadMode);
    // Gives back saved settings before new ones are written; a later restore would otherwise
    // overwrite what this statement sets.
    DropSavedMeterState();
    // A time window lasts until the next mode statement, which has to ask for it again.
    d6483->meas.timeWindowOn = 0;
    st.name1.clear();
    st.name2.clear();
    FreeOperandLists(st);
    const char* p = SkipLineBlanks(st.pos);
    if (DescribedMBasedExists()) {
        char display[128], error[256];
        ContactRecord** list = nullptr;
        int count = 0;
        const char* after = ParsePointOperand(p, display, &list, &count, error);
        if (count > 0) {
            // Exactly one contact is needed to tell which instrument is meant.
            InstrRecord* instr = count == 1 ? DescribedMBasedOf(list[0]) : nullptr;
            MemFree(list);
            if (!instr) return ScriptError(st, p, "%s", kBadMode);
            st.pos = after;
            return InstrumentModeStatement(st, instr);
        }
        // The parser may hand over a list even with a count of 0, and it is freed here as well.
        if (list) MemFree(list);
    }
    char word[128];
    const char* after = PeekWord(p, word, sizeof word);
    const MeasModeIndex mode = NameCharClass(static_cast<unsigned char>(word[0])) ? FindMeasModeByKeyword(word) : 0;
    MeasModeSettings* block = mode > 0 ? GetModeSettings(mode) : nullptr;
    MeasModeSettings* R = GetModeSettings(1);
    if (!block || !R) return ScriptError(st, p, "%s", kBadMode);
    // Taken from the settings once, at the first mode statement. The value 2 belongs to mode 11,
    // so it is remembered as 0 and does not leak into mode 1.
    if (st.rSourceMode < 0) st.rSourceMode = R->r.sourceMode == 2 ? 0 : R->r.sourceMode;
    // Mode 11 shares the settings of mode 1 and differs in the source, so the choice is set anew
    // each time, before the parameters can change it.
    R->r.sourceMode = mode == 11 ? 2 : st.rSourceMode;
    MeasModeSettings* pnp = GetModeSettings(9);
    if (mode == 10 && pnp) pnp->pnp.sourceMode = 1;

    p = after;
    if (MainMeterParams(st, mode, &p) != STMT_NEXT) return STMT_ERROR;

    const MeasSettingsImage& m = d6483->meas;
    // Limits matter only when a source value is in use, and they are applied after all parameters,
    // when current and voltage are both final.
    if (IsPn(mode) && pnp && pnp->pnp.sourceMode) ClampAndReport(pnp);
    if (mode == 1 || mode == 11) {
        if (R->r.sourceMode != 0) ClampAndReport(R);
        // Over a time window this hardware needs a fixed range; it is refused only if neither a
        // range nor a source was given.
        if (m.timeWindowOn && !MeterWindowsAnyRange() && AutoRange(R->range) && R->r.sourceMode == 0)
            return ScriptError(st, st.stmtStart, "%s", "Для длительного измерения должен быть указан диапазон");
    }
    if (mode == 8 && m.timeWindowOn && !MeterWindowsAnyRange() && AutoRange(block->range))
        return ScriptError(st, st.stmtStart, "%s", "Для длительного измерения должен быть указан диапазон");

    if (!CheckOnly) {
        SetProgUserMode(mode);
        // A failed setup ends the program here only if it left an error text to show.
        if (SetupMeasMode(mode) < 0 && ShowPendingMeterError()) {
            st.result = -1;
            return STMT_ERROR;
        }
        if (mode == 2 || mode == 3) SetHvLamp(1);
    }
    // Done in a check run too, so that the statements after it are parsed in the right mode.
    st.mode = mode;
    st.formatter = MeasModeTable[mode].formatter;
    st.pos = *p == ';' ? p + 1 : p;
    return STMT_NEXT;
}

// Tells whether the word opens a block. *answer is written only when it returns true; false leaves
// the statement to be read as something else.
bool ExecCompensationStart(MeasProgState& st, int* answer) {
    char word[128];
    const char* after = PeekWord(st.pos, word, sizeof word);
    for (const BlockKeyword& b : kBlocks) {
        if (CompareNamesNoCase(word, b.word) != 0) continue;
        *answer = StartBlock(st, b, after);
        return true;
    }
    return false;
}

// Handles "конец" inside a block: the first time it starts the second pass, the second time it
// closes the block. False means the line is not a block end.
bool ExecCompensationEnd(MeasProgState& st, const char* p, int* answer) {
    if (!st.compPass) return false;
    char word[128];
    const char* after = PeekWord(p, word, sizeof word);
    if (!MatchKeyword(word, "конец", nullptr)) return false;
    const char* at = SkipLineBlanks(after);
    after = PeekWord(at, word, sizeof word);
    // A loop inside the block still ends as a loop.
    if (MatchKeyword(word, "цикла", nullptr)) return false;
    // The end word must fit the kind of the open block, so "конец C3X" inside a "C2X" block is an
    // error.
    if (CompareNamesNoCase(word, EndWord(st.compKind)) != 0) {
        *answer = ScriptError(st, at, "%s", kSyntax);
        return true;
    }
    const char* q = SkipLineBlanks(after);
    st.pos = *q == ';' ? q + 1 : q;
    if (st.compPass == 1) {
        // Fixes how many readings the second pass may take.
        st.compCount = st.compIndex;
        // Now the UUT is to be connected. If the operator refuses, the block stays open and
        // EndCompensation closes it.
        if (!AskOperator(st.compMsgOn)) {
            *answer = STMT_END;
            return true;
        }
        st.compPass = 2;
        st.compIndex = 0;
        // The cursor goes back to the first statement of the block and the index to 0, so that
        // each measurement meets its own stored reading.
        st.pos = st.compStart;
        *answer = STMT_NEXT;
        return true;
    }
    CloseBlock(st);
    *answer = STMT_NEXT;
    return true;
}

// Measures one statement of a block in either pass. The first pass stores the reading and answers
// MEASFN_NOTHING_MORE, so FinishMeasuring neither compares nor reports; the second pass computes
// the result into st.value and st.valueText.
int32_t MeasureCompensated(MeasProgState& st, double range) {
    if (st.operandKind != OPND_POINTS || st.count1 <= 0) return ScriptError(st, st.stmtStart, "%s", kSyntax);
    ContactRecord* single = nullptr;
    ContactRecord** pair = nullptr;
    if (st.compKind == 1 && st.count2 > 0) {
        // A point is never measured against itself: the smaller operand's
        // contacts leave the other one.
        const bool firstSmaller = st.count1 <= st.count2;
        ContactRecord** small = firstSmaller ? st.list1 : st.list2;
        const int smallCount = firstSmaller ? st.count1 : st.count2;
        ContactRecord** large = firstSmaller ? st.list2 : st.list1;
        // A reference, so that the shortened length goes straight into st. Example: {A} against
        // {A, B, C} leaves {B, C}; with equal counts the second operand is the one filtered.
        int& largeCount = firstSmaller ? st.count2 : st.count1;
        int n = 0;
        for (int i = 0; i < largeCount; ++i)
            if (std::find(small, small + smallCount, large[i]) == small + smallCount) large[n++] = large[i];
        largeCount = n;
        // Nothing is left to measure against.
        if (n == 0) return ScriptError(st, st.stmtStart, "%s", kSyntax);
    }
    if (st.compKind == 1) {
        if (st.name1 == "*") st.name1 = "все цепи";
        if (st.name2 == "*") st.name2 = "все цепи";
    }
    if (st.compKind == 3) {
        // Either operand may be the single contact. The other is the pair, and the reports name it
        // by its first contact.
        if (st.count1 == 1 && st.count2 == 2) {
            single = st.list1[0];
            pair = st.list2;
            st.name2 = pair[0]->name;
        } else if (st.count1 == 2 && st.count2 == 1) {
            single = st.list2[0];
            pair = st.list1;
            st.name1 = pair[0]->name;
        } else {
            return ScriptError(st, st.stmtStart, "%s", "Необходимо указать один контакт и группу из двух контактов!");
        }
    }
    if (st.compPass == 1) {
        if (st.compIndex >= st.compValues.size()) return ScriptError(st, st.stmtStart, "%s", kOutOfMemory);
        // For a pair the first pass measures the single contact against the first contact of the
        // pair only.
        const int32_t s = single ? MeasureTriple(st, single, pair, 1, kOpenRange) : MeasureOperands(st, kOpenRange);
        if (FailedMeasure(s)) return s;
        st.compValues[st.compIndex++] = st.value;
        return MEASFN_NOTHING_MORE;
    }
    // The second pass pairs each reading with the first pass's of the same place.
    if (st.compIndex >= st.compCount) return ScriptError(st, st.stmtStart, "%s", kSyntax);
    const double v1 = st.compValues[st.compIndex++];
    if (single) {
        int32_t s = 0;
        // Without hardware the stored reading stands for the one against both contacts.
        double both = v1;
        if (!WithoutHardware) {
            s = MeasureTriple(st, single, pair, 2, range);
            if (FailedMeasure(s)) return s;
            both = st.value;
        }
        // The second contact of the pair alone; its share is subtracted together with the first
        // pass's.
        s = MeasureTriple(st, single, pair + 1, 1, range);
        if (FailedMeasure(s)) return s;
        const double v2 = st.value;
        // Against both contacts 150 pF, against the second alone 20 pF and 30 pF in the first pass
        // leave 100 pF. A negative remainder becomes 0.
        double C = std::max(both - v2 - v1, 0.0);
        // A reading above 1 is no real capacitance here, so the whole result counts as over range.
        if (both > 1.0 || v2 > 1.0 || v1 > 1.0) C = kOverRange;
        st.value = C;
        std::snprintf(st.valueText, sizeof st.valueText, "%s", FormatFarads(C));
        st.twoValues = 0;
        return 0;
    }
    const int32_t s = MeasureOperands(st, range);
    if (FailedMeasure(s)) return s;
    const double v2 = st.value;
    st.twoValues = 0;
    if (st.compKind == 1) {
        // The UUT lies in parallel with what was measured without it, so conductances are
        // subtracted. With v1 = 1e10 and v2 = 1e9 the difference is 9e-10 and the result about
        // 1.11e9.
        const double denominator = 1.0 / v2 - 1.0 / v1;
        // If the second reading is not lower, the UUT adds no measurable conductance and the
        // result is over range; this also avoids dividing by zero.
        InsulationResult(st, v2 <= v1 && denominator > 0.0 ? 1.0 / denominator : kOverRange);
        return 0;
    }
    // For example 120 pF with the UUT and 20 pF without it give 100 pF; a smaller second reading
    // gives 0.
    double C = std::max(v2 - v1, 0.0);
    if (v1 > 1.0 || v2 > 1.0) C = kOverRange;
    st.value = C;
    std::snprintf(st.valueText, sizeof st.valueText, "%s", FormatFarads(C));
    return 0;
}

// Cleans up whatever a block has left, also after an error or a stop. CloseBlock runs only if a
// flag is still set, so calling this after a regular end changes nothing in the unit.
void EndCompensation(MeasProgState& st) {
    if (st.compPass || st.corrSaved || st.compRef100) CloseBlock(st);
    st.compValues.clear();
    st.compMsgOn.clear();
    st.compMsgOff.clear();
}
