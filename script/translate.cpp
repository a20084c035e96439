// The measurement-program executor: the statement loop over the program
// text, comments and simulation lines, procedures, conditions and blocks,
// labels and jumps; every statement is offered first to the common
// statements, then to the statement hooks, then to the measuring statements.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "script/exec_internal.h"

// Runs a program text statement by statement. RunMeasProgram fills a MeasProgState, StartOfCall
// prepares the call, PrepareNextStatement and ExecStatement alternate while the answer is
// STMT_NEXT, and FinishCall puts the hardware at rest and gives the result. A handler leaves
// st.pos behind what it has read, or at the error. A procedure call enters RunMeasProgram again
// with a copy of the body, one nesting level deeper. The globals CheckOnly, WithoutHardware,
// StopRequested and ProcNestingDepth are shared by these levels.
int32_t CurrentProcIndex = 0;
StatementHookTable StatementHooks = {};
int32_t ProgramTextBoxCtrl = 0;
double HookValue = 0.0;

namespace {

constexpr int kMaxProcDepth = 8;
constexpr char kOutOfMemory[] = "Недостаточно памяти для выполнения операции!";
constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kNoPair[] = "Нет парной скобки";

// The test c > 0 shuts out the terminating zero, so loops over blanks stop at the end of the text,
// and also letters above 127 where char is signed.
bool IsBlank(char c) { return c > 0 && static_cast<unsigned char>(c) <= 32; }

// Builds the copy of a procedure's body: blanks in place of the text before
// it (so offsets match the program text), each '@' name of a text parameter
// replaced by its text and a blank. The copy grows as it needs.
int BuildProcCopy(MeasProgState& st, const ProcRecord& proc, const std::vector<std::string>& texts,
                  std::string& out) {
    // A body at offset 100 begins at index 100 of the copy, so the error offset of the nested run
    // can be used by the caller without conversion.
    out.assign(static_cast<size_t>(proc.bodyOffset), ' ');
    const char* body = proc.text + proc.bodyOffset;
    const char* end = body + proc.bodyLength;
    for (const char* p = body; p < end;) {
        // An '@' with no name character behind it is copied as ordinary text.
        if (*p == '@' && p + 1 < end && NameCharClass(static_cast<unsigned char>(p[1]))) {
            const char* q = p + 1;
            while (q < end && NameCharClass(static_cast<unsigned char>(*q))) ++q;
            // The name keeps its '@', because the parameter table stores it that way.
            std::string name(p, q);
            int k = -1;
            for (int i = 0; i < 8 && proc.params[i][0]; ++i)
                if (proc.params[i][0] == '@' && CompareNamesNoCase(proc.params[i], name.c_str()) == 0) k = i;
            if (k < 0) return ScriptError(st, p, "%s", kSyntax);
            out += texts[static_cast<size_t>(k)];
            // The blank keeps the inserted text apart from what follows: with X1:1 for @имя,
            // "@имя: $n" becomes "X1:1 : $n".
            out += ' ';
            p = q;
            continue;
        }
        out += *p++;
    }
    return STMT_NEXT;
}

// The names fill the table from the front, and the first empty one ends them.
int ParamCount(const ProcRecord& proc) {
    int n = 0;
    while (n < 8 && proc.params[n][0]) ++n;
    return n;
}

// A numeric parameter: the variable (created with one element when absent).
NumVar* ParamVar(const char* name) {
    NumVar* v = LookupNumVar(name, 1);
    // A count of 0 marks a variable without storage. A single element lives inside the record, so
    // nothing is allocated here.
    if (v && v->count == 0) {
        v->count = 1;
        v->values = &v->inlineValue;
        v->inlineValue = 0.0;
    }
    return v;
}

// The check of every procedure body once, before the program runs.
int PrecheckProcedures(MeasProgState& st, int* errorOffset) {
    // Runs each body as a dry run with made-up arguments, so that a mistake in a procedure shows
    // even if the program never calls it. An entry with bodyOffset 0 ends the table.
    for (int i = 0; i < PROC_TABLE_SIZE && ProcTable[i].bodyOffset != 0; ++i) {
        const ProcRecord& proc = ProcTable[i];
        const int32_t savedCheck = CheckOnly, savedHw = WithoutHardware;
        CheckOnly = 1;
        WithoutHardware = 1;
        // The trial run assigns to variables like a real one; RestoreVarSnapshot below undoes
        // this.
        SaveVarSnapshot();
        ++ProcNestingDepth;
        std::vector<std::string> texts(8);
        int n = ParamCount(proc);
        for (int k = 0; k < n; ++k) {
            if (proc.params[k][0] == '@') {
                // A text parameter often stands for a contact, so the k-th gets the name of a real
                // one, or "nothing" when there are too few.
                texts[static_cast<size_t>(k)] = k < NamedContactCount && SortedContacts && SortedContacts[k]
                                                    ? SortedContacts[k]->name
                                                    : "nothing";
            } else {
                NumVar* v = LookupNumVar(proc.params[k], 0);
                // A variable that already has a value keeps it; a new one starts from 1.
                if (!v || v->count == 0) {
                    v = ParamVar(proc.params[k]);
                    if (v) v->values[0] = 1.0;
                }
            }
        }
        std::string copy;
        int answer = BuildProcCopy(st, proc, texts, copy);
        // Stays -1 if the copy could not be built, so that case takes the same error path below.
        int r = -1;
        if (answer == STMT_NEXT) {
            CurrentProcIndex = i + 1;
            int offset = 0;
            // The low 8 bits of the flags pass on unchanged, and the procedure's number goes above
            // them: entry 2 gives 3 << 8. A number other than 0 tells StartOfCall that this is not
            // the top level, which keeps it from building the table and checking the procedures
            // again.
            r = RunMeasProgram(st.mode, copy.c_str(), nullptr, st.commonNorm,
                               (st.flags & 0xFF) | ((i + 1) << 8), &offset);
            if (r < 0) st.pos = st.text + offset;
        }
        CurrentProcIndex = MeasProgProcIndex(st.flags);
        // The depth goes down first, so that DropLocalsAbove removes the locals of the level just
        // left.
        --ProcNestingDepth;
        DropLocalsAbove(ProcNestingDepth);
        WithoutHardware = savedHw;
        CheckOnly = savedCheck;
        RestoreVarSnapshot();
        if (r < 0) {
            *errorOffset = static_cast<int>(st.pos - st.text);
            // Shown while checking without hardware, so not logged: the
            // run's protocol gets the reason as every other error's.
            if (StatusText[0]) {
                // A copy, so the text being shown does not lie in the status buffer itself.
                const std::string reason = StatusText;
                ShowStatusError("%s", reason.c_str());
            }
            return -1;
        }
    }
    return 0;
}

// A procedure call: name '(' arguments ')' ';'.
int ExecProcCall(MeasProgState& st, int index) {
    const ProcRecord& proc = ProcTable[index];
    // Compared before the depth is raised: calls from depth 0 to 8 pass, and one from depth 9
    // fails. This is what ends an endless recursion.
    if (ProcNestingDepth > kMaxProcDepth)
        return ScriptError(st, st.stmtStart, "Слишком большая вложенность процедур (%d)!", ProcNestingDepth);
    const char* p = SkipBlanks(st.pos);
    if (*p != '(') return ScriptError(st, p, "%s", kSyntax);
    ++p;
    const int n = ParamCount(proc);
    std::vector<std::string> args;
    for (;;) {
        while (*p && (IsBlank(*p))) ++p;
        // An empty list is accepted just before the first argument; after a comma another argument
        // is expected.
        if (*p == ')' && args.empty()) {
            ++p;
            break;
        }
        std::string arg;
        if (*p == '"') {
            ++p;
            for (;;) {
                if (!*p) return ScriptError(st, p, "%s", kSyntax);
                if (*p == '"') {
                    // A doubled quote inside quotes stands for one: "a""b" gives a"b.
                    if (p[1] == '"') {
                        arg += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                arg += *p++;
            }
            while (*p == ' ' || *p == '\t') ++p;
        } else {
            int depth = 0;
            // Commas and brackets inside inner brackets belong to the argument, so "($a + 1) * 2,
            // X1" gives two arguments. A ';' or a line end also stops it.
            while (*p && *p != ';' && *p != '\n' && !(*p == ',' && depth == 0) && !(*p == ')' && depth == 0)) {
                if (*p == '(') ++depth;
                else if (*p == ')') --depth;
                arg += *p++;
            }
            if (depth != 0) return ScriptError(st, p, "%s", kSyntax);
            while (!arg.empty() && IsBlank(arg.back())) arg.pop_back();
        }
        if (arg.size() > 254) return ScriptError(st, p, "%s", kSyntax);
        args.push_back(arg);
        // Tested while reading, so the error points to the first argument too many; too few are
        // found after the list.
        if (static_cast<int>(args.size()) > n) return ScriptError(st, p, "%s", kSyntax);
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == ')') {
            ++p;
            break;
        }
        return ScriptError(st, p, "%s", kSyntax);
    }
    if (static_cast<int>(args.size()) != n) return ScriptError(st, p, "%s", kSyntax);
    while (*p == ' ' || *p == '\t') ++p;
    // The ';' after the closing bracket may be missing.
    if (*p == ';') ++p;
    // Set before the body runs, so that the program goes on behind the call.
    st.pos = p;
    // Raised before ParamVar, so the parameters belong to the procedure's own level. Each way out
    // from here must lower it again.
    ++ProcNestingDepth;
    std::vector<std::string> texts(8);
    for (int k = 0; k < n; ++k) {
        if (proc.params[k][0] == '@') {
            texts[static_cast<size_t>(k)] = args[static_cast<size_t>(k)];
            continue;
        }
        NumVar* v = ParamVar(proc.params[k]);
        if (!v) {
            --ProcNestingDepth;
            return ScriptError(st, st.stmtStart, "%s", kOutOfMemory);
        }
        char token[128];
        int length = 0, ok = 0;
        double value = 0.0;
        const char* a = args[static_cast<size_t>(k)].c_str();
        const char* after = ParseNumOperand(a, token, 127, &length, &ok, &value);
        // The argument has to be used up by one operand: "5 6" is refused.
        if (!ok || *SkipBlanks(after)) {
            --ProcNestingDepth;
            return ScriptError(st, st.stmtStart, "%s", "Ожидается число или переменная");
        }
        v->values[0] = value;
    }
    std::string copy;
    if (BuildProcCopy(st, proc, texts, copy) != STMT_NEXT) {
        --ProcNestingDepth;
        return STMT_ERROR;
    }
    CurrentProcIndex = index + 1;
    int offset = 0;
    int r = RunMeasProgram(st.mode, copy.c_str(), st.measure, st.commonNorm, (st.flags & 0xFF) | ((index + 1) << 8),
                           &offset);
    CurrentProcIndex = MeasProgProcIndex(st.flags);
    --ProcNestingDepth;
    DropLocalsAbove(ProcNestingDepth);
    if (r < 0) {
        // The error lies in the body, and the padded copy makes its offset usable in this text.
        st.pos = st.text + offset;
        st.result = -1;
        return STMT_ERROR;
    }
    // Nonconformities counted in the procedure add to those of the caller.
    st.result += r;
    return STMT_NEXT;
}

// Names match without regard to case; -1 when there is none.
int FindProc(const char* token) {
    for (int i = 0; i < PROC_TABLE_SIZE && ProcTable[i].bodyOffset != 0; ++i)
        if (CompareNamesNoCase(ProcTable[i].name, token) == 0) return i;
    return -1;
}

// "если" "(" condition ")" tail.
int ExecIf(MeasProgState& st) {
    const char* p = SkipLineBlanks(st.pos);
    if (*p != '(') return ScriptError(st, p, "%s", kSyntax);
    const char* at = p;
    if (CopyCondition(&at) != 0 || !SharedTextBuffer[0]) return ScriptError(st, p, "%s", kSyntax);
    // Copied out, because the shared buffer may be used again before the condition is evaluated.
    std::string condition = SharedTextBuffer;
    char error[256] = "";
    double v = EvalExpression(condition.c_str(), error);
    if (error[0]) return ScriptError(st, p, "%s", error);
    st.pos = at;
    // A value counts as true from 0.1 in either direction: -1 holds, 0.05 does not. A check takes
    // the branch whatever the value, so mistakes inside it are found.
    const bool holds = CheckOnly || std::fabs(v) >= 0.1;
    // Kept for an "иначе" that follows: ExecElse runs when both r1 and r2 are 0.
    st.r1 = holds ? 1 : 0;
    st.r2 = 0;
    st.name1.clear();
    st.name2.clear();
    st.crit = nullptr;
    return holds ? RunTail(st, true) : SkipTail(st);
}

// "иначе": runs its tail when the last comparison or condition did not run its own.
int ExecElse(MeasProgState& st) {
    const bool run = CheckOnly || (st.r1 == 0 && st.r2 == 0);
    st.name1.clear();
    st.name2.clear();
    st.crit = nullptr;
    if (run) {
        // Marks a branch as done, so a second "иначе" after this one does not run as well.
        st.r1 = 1;
        return RunTail(st, true);
    }
    return SkipTail(st);
}

// Drops everything the call holds; the switching and sources at rest.
void EndOfCall(MeasProgState& st) {
    InstrRecord* unit = instr6483 && (instr6483->flags & INSTR_MAIN) ? instr6483 : nullptr;
    // Read before the source is switched off, as it decides on the wait below.
    const bool hvWasOn = d6483 && d6483->meas.hvOn;
    if (d6483 && unit && (d6483->meas.currentSourceOn || d6483->meas.hvOn)) UnitSourceOff(unit->session);
    if (!WithoutHardware) {
        // Gives the high voltage 50 ms to fall before any relay moves.
        if (hvWasOn) Delay(0.05);
        // A meter state saved during this call is restored; with none saved, the relays are simply
        // released, and not during a check.
        if (MeterStateSaved) {
            RestoreMeterState();
        } else if (unit && unit->session && !CheckOnly) {
            SetMeterStatus(ReleaseAllRelays(unit->session));
        }
    }
    if (!CheckOnly) {
        AttentionHighVolt(0, 0);
        SetHvLamp(0);
    }
    if (st.waitPanelShown) HideWaitMessage();
    st.waitPanelShown = false;
    CloseWaitPopup(st);
    EndCompensation(st);
    FreeOperandLists(st);
    st.plus.clear();
    st.minus.clear();
}

}  // namespace

// Shows the message, moves the position to the error and marks the call as failed. It returns
// STMT_ERROR so that handlers can return its result directly; a null at leaves the position alone.
int ScriptError(MeasProgState& st, const char* at, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ShowStatusError("%s", text);
    if (at) st.pos = at;
    st.result = -1;
    return STMT_ERROR;
}

// Stops at a line end, unlike SkipStatementBlanks, so what belongs to a statement is not looked
// for on the next line.
const char* SkipLineBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return p;
}

// Stops on the '\n' or the final zero and does not pass it.
const char* LineEnd(const char* p) {
    while (*p && *p != '\n') ++p;
    return p;
}

// Reads a word without moving st.pos; the caller takes over the returned position if it wants the
// word. A character that cannot be in a name is a word by itself, and the end of the text gives an
// empty one.
const char* PeekWord(const char* p, char* word, int n) {
    p = SkipLineBlanks(p);
    int k = 0;
    if (NameCharClass(static_cast<unsigned char>(*p))) {
        while (NameCharClass(static_cast<unsigned char>(*p)) && k < n - 1) word[k++] = *p++;
    } else if (*p) {
        word[k++] = *p++;
    }
    word[k] = '\0';
    return p;
}

const char* SkipStatementBlanks(const char* text, const char* p) {
    for (;;) {
        while (IsBlank(*p)) ++p;
        // A ';' in the first column makes the whole line a comment. With a blank before it, the
        // same ';' is an empty statement. The comparison with text comes first, so p[-1] is not
        // read at the very beginning.
        if (*p == ';' && (p == text || p[-1] == '\n')) {
            p = LineEnd(p);
            continue;
        }
        return p;
    }
}

namespace {

// The start of a call: the statement hooks, the caller's saved meter state
// put aside for this level (the caller restores its own after the call),
// the progress gauge, the procedures at the top level, and the mode. -1
// when the procedures do not stand (the call has ended).
int StartOfCall(MeasProgState& st, int* errorOffset) {
    const char* text = st.text;
    StatementHooks.count = 1;
    StatementHooks.handlers[0] = ExecTelboStatement;
    st.outerSaved = MeterStateSaved;
    if (MeterStateSaved) StashMeterState(&st.outerMode, &st.outerSettings);
    // Cleared so that EndOfCall restores only what this level has saved; the caller's state comes
    // back in FinishCall.
    MeterStateSaved = 0;

    int lines = 0;
    for (const char* c = text; *c; ++c)
        if (*c == '\n') ++lines;
    // Short programs show no gauge: it takes at least 6 line ends.
    st.progress = lines >= 6;
    if (st.progress && !CheckOnly) {
        SetStepProgress(0.0);
        SetTestReadyPictVisible(1);
    }
    // Procedure bodies run with a number above 0 and skip this part, so they keep the table and
    // the caller's variables.
    const bool top = MeasProgProcIndex(st.flags) == 0;
    if (top) {
        ProcNestingDepth = 0;
        DropLocalsAbove(0);
        ResetLocalVars();
        int status = 0;
        const char* start = BuildProcTable(text, &status);
        if (status < 0) {
            ScriptError(st, start, "%s", status == PROC_TABLE_FULL ? ProcTableFullText : kSyntax);
            *errorOffset = static_cast<int>(st.pos - text);
            // This way out does not pass through FinishCall, so the call is cleaned up here.
            EndOfCall(st);
            return -1;
        }
        st.pos = start;
        if (PrecheckProcedures(st, errorOffset) < 0) {
            EndOfCall(st);
            return -1;
        }
        st.pos = start;
    }
    if (!CheckOnly) {
        SetProgUserMode(st.mode);
        // The meter is set up again only if it is not already in the wanted mode.
        if (st.mode != 0 && d6483 && d6483->meas.current.mode != st.mode) SetupMeasMode(st.mode);
        if (st.mode == 2 || st.mode == 3) SetHvLamp(1);
    }
    return 0;
}

// Before each statement: the events, the per-statement targets, the
// progress gauge, the sources off and the buses of the last measurement
// dropped. False at a stop request.
bool PrepareNextStatement(MeasProgState& st) {
    // Events are handled first, so a stop pressed by the operator is seen before the next
    // statement begins.
    PumpEventsIfDue();
    // Ends the loop but not the call: FinishCall still runs and puts sources and relays at rest.
    if (StopRequested) return false;
    st.target = nullptr;
    st.targetIndex = 1;
    st.op = '=';
    // While a comparison waits for its action, critEnd is still needed and is kept.
    if (st.pending == ACT_NONE) st.critEnd = nullptr;
    if (st.progress && !CheckOnly && st.textLength) {
        // Percent of the text passed: position 50 of 200 gives 25. The length is tested above, so
        // there is no division by 0.
        SetStepProgress(static_cast<double>(st.pos - st.text) / static_cast<double>(st.textLength) * 100.0);
        PumpEventsIfDue();
    }
    InstrRecord* unit = instr6483 && (instr6483->flags & INSTR_MAIN) ? instr6483 : nullptr;
    if (d6483 && unit && (d6483->meas.currentSourceOn || d6483->meas.hvOn)) UnitSourceOff(unit->session);
    if (st.busKind == 4) DropBusLists(st);
    return true;
}

// A '}': the open block closes; an "иначе" after it is passed over (the
// block ran).
int ExecBlockEnd(MeasProgState& st, const char* p) {
    if (!st.blockOpen) return ScriptError(st, p, "%s", kNoPair);
    st.blockOpen = false;
    // Statements inside the block may have changed both results; these are the ones put aside for
    // the block.
    st.r1 = st.savedR1;
    st.r2 = st.savedR2;
    st.pos = p + 1;
    char word[128];
    const char* after = PeekWord(st.pos, word, sizeof word);
    // In a real run the branch is skipped, in a check it runs too, so that both branches are
    // checked. Without "иначе" the position stays right behind the brace.
    if (MatchKeyword(word, "иначе", nullptr)) {
        st.pos = after;
        return CheckOnly ? RunTail(st, true) : SkipTail(st);
    }
    return STMT_NEXT;
}

// A lone ';' or the end of the text.
int ExecEmptyStatement(MeasProgState& st, const char* p) {
    // A comparison is still waiting for what it should do, so neither a ';' nor the end of the
    // text may follow it.
    if (st.pending != ACT_NONE) return ScriptError(st, p, "%s", "Отсутствует описание действия");
    if (*p == '\0') return STMT_END;
    st.pos = p + 1;
    return STMT_NEXT;
}

// What a common statement's result (not 0) asks of the executor.
int AnswerCommonStatement(MeasProgState& st, int common, const char* p, const char* at, const char* token) {
    switch (common) {
        case 1:
            st.pos = at;
            st.name1.clear();
            st.name2.clear();
            return STMT_NEXT;
        case 2:
            st.pos = at;
            st.name1.clear();
            st.name2.clear();
            // Counted twice on purpose: st.result is the answer of this call, CheckErrorCount the
            // counter shared by the calls.
            ++st.result;
            ++CheckErrorCount;
            return STMT_NEXT;
        case 3:
            st.pos = at;
            // Without hardware the stop is passed over, so the statements behind it are still run
            // through.
            if (WithoutHardware) return STMT_NEXT;
            StopRequested = 1;
            return STMT_END;
        case 4:
            st.pos = at;
            // Inside a procedure STMT_END ends just the nested run, and the caller goes on; the
            // protocol line is for the program itself.
            if (ProcNestingDepth == 0) LogMsg(LOG_WARNING, "%s", "Исполнение программы измерений прервано.");
            return STMT_END;
        case 5:
            st.pos = at;
            return ExecVariableStatement(st);
        case 6:
            st.pos = at;
            return ExecJump(st, token);
        case 8:
            st.pos = at;
            ScriptHooks.showCurrentStepPanel();
            if (CurrentStepPanel > 0 && ProgramTextBoxCtrl > 0)
                ScrollTextToOffset(CurrentStepPanel, ProgramTextBoxCtrl, static_cast<int>(st.stmtStart - st.text));
            ScriptHooks.debugPause();
            if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
            return STMT_NEXT;
        default:
            // -1: the common statement has shown its error.
            st.pos = at > p ? at : p;
            st.result = -1;
            return STMT_ERROR;
    }
}

// The statement hooks, at the start of a line: true when one took the
// statement, its answer in *answer.
bool OfferToStatementHooks(MeasProgState& st, const char* at, const char* token, int length, int* answer) {
    int hooked = 0;
    for (int h = 0; h < StatementHooks.count && !hooked; ++h) {
        // Each handler gets its own copies of position, word and length, so one that declines
        // leaves nothing changed for the next.
        const char* hp = at;
        char htoken[128];
        std::snprintf(htoken, sizeof htoken, "%s", token);
        int hlength = length;
        // The 0 for context says that the words stand as a statement and not as a value.
        int r = StatementHooks.handlers[h](CheckOnly, 0, &hp, htoken, &hlength, st.mode, st.formatter);
        if (r == 0) continue;
        hooked = 1;
        if (r < 0) {
            st.pos = hp;
            st.result = -1;
            *answer = STMT_ERROR;
        } else {
            st.pos = hp;
            // A handler leaves the position on its ';'; without this step it would be run as an
            // empty statement.
            if (*st.pos == ';') ++st.pos;
        }
    }
    return hooked != 0;
}

// The executor's own statements: a procedure call, then its keywords; any
// other statement measures, its first word a point operand.
int ExecExecutorStatement(MeasProgState& st, const char* p, const char* at, const char* token) {
    st.pos = at;
    // Tested before the keywords, so a procedure named like one of them wins when a bracket
    // follows. If no procedure has the name, as with "если (", the keywords get their turn.
    if (ProcTable[0].bodyOffset != 0 && *SkipLineBlanks(at) == '(') {
        int index = FindProc(token);
        if (index >= 0) return ExecProcCall(st, index);
    }
    int answer = STMT_NEXT;
    if (MatchKeyword(token, "если", nullptr)) {
        answer = ExecIf(st);
    } else if (MatchKeyword(token, "иначе", nullptr)) {
        answer = ExecElse(st);
    } else if (int bus = MatchKeyword(token, "плюс6483", "минус6483", "линии6483", nullptr)) {
        answer = ExecBusStatement(st, bus);
    } else if (int sw = MatchKeyword(token, "включить", "подключить", "отключить", "выключить", nullptr);
               sw && InstrumentOperandAt(at)) {
        // The first two words of the list switch on, the other two off. With no instrument named
        // behind the word, the branches below try the statement.
        answer = ExecInstrSwitchStatement(st, sw <= 2);
    } else if (MatchKeyword(token, "режим", nullptr)) {
        answer = ExecModeStatement(st);
    } else if (MatchKeyword(token, "проверить", "проверка", nullptr) && ExecCompensationStart(st, &answer)) {
        // a compensation block begins
    } else if (int own = ExecCmdStatement(st, token, at); own != CMD_STMT_NOT_MINE) {
        answer = own;
    } else if (MatchKeyword(token, "измерить", "проверить", "проверка", nullptr)) {
        answer = ExecMeasuringStatement(st);
    } else {
        // The first word is a point operand.
        st.pos = p;
        // Goes back to the word's beginning, since it is part of the measurement and not a keyword
        // to pass over.
        answer = ExecMeasuringStatement(st);
    }
    return answer;
}

// One statement at the position: simulation lines, blocks and empty
// statements, then the common statements, the hooks and the executor's
// own. STMT_NEXT to go on.
int ExecStatement(MeasProgState& st) {
    const char* text = st.text;
    const char* p = SkipStatementBlanks(text, st.pos);
    st.pos = p;
    st.stmtStart = p;
    if (CompareNamesNoCaseN(p, "симуляция", 9) == 0 && !NameCharClass(static_cast<unsigned char>(p[9]))) {
        // Without hardware just the word is dropped and the rest of the line runs; with hardware
        // the whole line is skipped. The test of p[9] avoids stepping over the end of the text.
        if (WithoutHardware) st.pos = p[9] ? p + 10 : p + 9;
        else st.pos = LineEnd(p);
        return STMT_NEXT;
    }
    if (*p == '}') return ExecBlockEnd(st, p);
    if (*p == '\0' || *p == ';') return ExecEmptyStatement(st, p);

    int answer = STMT_NEXT;
    // Inside a compensation block its "конец" comes first.
    if (st.compPass && ExecCompensationEnd(st, p, &answer)) return answer;

    char token[128] = "";
    int length = 0;
    // A copy, since p must stay at the beginning for the case where the first word turns out to be
    // a point operand.
    const char* at = p;
    // The common statements come first, so their words cannot be taken over by a hook or read as a
    // measuring point.
    int common = ExecCommonStatement(CheckOnly, &at, token, &length, st.mode, st.formatter);
    if (SpyTrace) SpyTrace(32, "pos%d:%s\n", static_cast<int>(at - text), token);
    if (common != 0) return AnswerCommonStatement(st, common, p, at, token);
    if (OfferToStatementHooks(st, at, token, length, &answer)) return answer;
    return ExecExecutorStatement(st, p, at, token);
}

// The end of a call: a block left open, the result, the error offset, the
// switching and sources at rest, the caller's saved meter state its own
// again.
int FinishCall(MeasProgState& st, int answer, int* errorOffset) {
    if (answer == STMT_NEXT || answer == STMT_END) {
        if (st.blockOpen) {
            ScriptError(st, st.blockPos, "%s", kNoPair);
            answer = STMT_ERROR;
        }
    }
    // Makes sure that an error gives a negative result, even after nonconformities were counted.
    if (answer == STMT_ERROR && st.result >= 0) st.result = -1;
    *errorOffset = static_cast<int>(st.pos - st.text);
    EndOfCall(st);
    // Must follow EndOfCall, which looks at MeterStateSaved to restore this level's own state.
    if (st.outerSaved) UnstashMeterState(st.outerMode, st.outerSettings);
    return st.result;
}

}  // namespace

// Answers with the number of nonconformities, or -1 after an error, with its place in
// *errorOffset. A null text is an empty program and gives 0; errorOffset may be null.
int RunMeasProgram(MeasModeIndex mode, const char* text, MeasProgMeasureFn measure, const NormCriterion* commonNorm,
                   int32_t flags, int* errorOffset) {
    int dummyOffset = 0;
    if (!errorOffset) errorOffset = &dummyOffset;
    *errorOffset = 0;
    if (!text) return 0;
    MeasProgState st;
    st.mode = mode;
    // The mode is checked before it serves as an index; outside the table there is no formatter.
    st.formatter = mode >= 0 && mode < MEAS_MODE_COUNT ? MeasModeTable[mode].formatter : nullptr;
    st.measure = measure;
    st.commonNorm = commonNorm;
    st.flags = flags;
    st.text = text;
    st.textLength = std::strlen(text);
    st.pos = text;
    if (StartOfCall(st, errorOffset) < 0) return -1;

    int answer = STMT_NEXT;
    while (answer == STMT_NEXT && PrepareNextStatement(st)) answer = ExecStatement(st);
    return FinishCall(st, answer, errorOffset);
}

// Takes the label from the argument, or reads it from the text when that is empty. A label of this
// text wins; otherwise its name goes to GotoLabel and the call ends.
int ExecJump(MeasProgState& st, const char* label) {
    std::string name;
    if (label && label[0]) {
        name = label;
    } else {
        char word[128];
        const char* after = PeekWord(st.pos, word, sizeof word);
        if (!NameCharClass(static_cast<unsigned char>(word[0]))) return ScriptError(st, st.pos, "%s", kSyntax);
        name = word;
        st.pos = after;
    }
    // A check does not jump, as it could miss statements or loop for ever. It looks whether the
    // label exists and goes on with the next line.
    if (CheckOnly) {
        // Inside a procedure a label that is not found is not reported by the check.
        if (ProcNestingDepth == 0 && !FindLocalLabel(st.text, name.c_str())) {
            bool step = false;
            for (int i = 0; i < Program.stepCount && !step; ++i) {
                StepRecord* s = Program.steps[i];
                if (s && std::strcmp(s->typeKey, "label") == 0 && CompareNamesNoCase(s->comment, name.c_str()) == 0)
                    step = true;
            }
            if (!step)
                return ScriptError(st, st.stmtStart, "Метка %s не найдена (и локально, и в проверках типа 'Метка').",
                                   name.c_str());
        }
        st.pos = LineEnd(st.pos);
        return STMT_NEXT;
    }
    const char* at = FindLocalLabel(st.text, name.c_str());
    if (at) {
        // Finds out whether the jump leaves the open block by counting braces from the label to
        // the end, starting from 1. A label inside the block meets the closing brace and ends at
        // 0; behind or before the whole block the braces balance and it stays 1.
        if (st.blockOpen) {
            int depth = 1;
            for (const char* q = at; *q; ++q) {
                // Braces in comment lines do not count.
                if (*q == ';' && (q == st.text || q[-1] == '\n')) {
                    q = LineEnd(q);
                    // Without this the loop's own step would move past the final zero.
                    if (!*q) break;
                    continue;
                }
                if (*q == '{') ++depth;
                else if (*q == '}') --depth;
            }
            if (depth == 1) {
                st.blockOpen = false;
                // Neither is 0, so an "иначе" met after the jump does not run.
                st.r1 = st.r2 = -1;
            }
        }
        st.pos = at;
        return STMT_NEXT;
    }
    std::snprintf(GotoLabel, sizeof GotoLabel, "%s", name.c_str());
    return STMT_END;
}
