// Measuring statements of the measurement language: measure between points
// (or ask an instrument), compare with a norm, report, assign the value to
// a variable; the tails after a comparison and the operator's questions.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "platform/visa/visa.h"
#include "script/exec_internal.h"

namespace {

// Carries out measuring statements and the "$variable" statements that assign or compare. The path
// is operands, optional wait clause, criterion, measurement, CheckValues, then AfterComparison and
// the tail in RunTail. MeasProgState carries everything between the steps: MeasureOperands fills
// value, value2 and valueText, CheckValues turns them into r1 and r2, and a nonzero r1 or r2 means
// out of norm. st.pos is the read cursor and has to stand where the next statement starts when a
// function returns STMT_NEXT. st.pending tells the shared code whether the value goes to a
// variable or a variable is being compared. CheckOnly follows the same parsing but leaves out the
// operator's questions and the norm reports.
constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kNeedTail[] = "В конце сравнения должно быть 'печать', 'ошибка', 'без ошибок', 'останов' или 'переход'!";
// Above this a reading in mode 1 is shown as an open; a time window whose smallest reading reaches
// it gets no statistics line.
constexpr double kOpenThreshold = 99e9;
// Just below the 0.2 aperture step, so of the steps 0.002, 0.02 and 0.2 only the last one is slow
// enough to show the point names in the status line.
constexpr double kApertureShowNames = 0.19;

// Falls back to the built-in word when the table or its first entry is null; only the pointers are
// tested, not the text.
const char* FaultWord() { return FaultWords && FaultWords[0] ? FaultWords[0] : "НЕНОРМА"; }

// Goes by the name and not by st.count2, so the wording of the reports depends on st.name2 being
// cleared when a statement has one operand.
bool TwoOperands(const MeasProgState& st) { return !st.name2.empty(); }

// The value text, "обрыв" for an open in mode R.
const char* ShownValue(const MeasProgState& st) {
    // In mode 1 a value of 1e11 is over the 99e9 limit and gives the word; the same value in
    // another mode keeps its formatted text.
    if (st.mode == 1 && st.value > kOpenThreshold) return "обрыв";
    return st.valueText;
}

// MeasStat is printed only for a main unit with its time window on, and not for a power operand.
void LogStatistics(const MeasProgState& st, LogMsgLevel level) {
    if (st.operandKind == OPND_POWER || !d6483 || !d6483->meas.timeWindowOn) return;
    // If even the minimum is an open, or the mean is not positive, the three numbers are left out.
    if (MeasStat.mean > 0.0 && MeasStat.min < kOpenThreshold)
        LogMsg(level, "   (макс=%s, мин=%s, ср=%s)\n", FormatModeValue(st.mode, MeasStat.max),
               FormatModeValue(st.mode, MeasStat.min), FormatModeValue(st.mode, MeasStat.mean));
}

void LogValue(const MeasProgState& st, LogMsgLevel level) {
    // powerRequest 2 labels the reading as a current, any other request as a voltage.
    if (st.operandKind == OPND_POWER || st.operandKind == OPND_MB_VALUE)
        LogMsg(level, st.powerRequest == 2 ? "%s I = %s" : "%s U = %s", st.name1.c_str(), ShownValue(st));
    else if (TwoOperands(st))
        LogMsg(level, "%s и %s = %s", st.name1.c_str(), st.name2.c_str(), ShownValue(st));
    else
        LogMsg(level, "%s = %s", st.name1.c_str(), ShownValue(st));
}

// Reports a value that passed: one operand or two, with the criterion when the program's flag asks
// for it, followed by the window statistics.
void LogNorm(const MeasProgState& st) {
    const bool withCrit = (st.flags & MEASPROG_SHOW_CRITERION) != 0;
    if (!TwoOperands(st)) {
        if (withCrit) LogMsg(LOG_DETAIL, "Норма, %s = %s (%s)", st.name1.c_str(), ShownValue(st), st.critText);
        else LogMsg(LOG_DETAIL, "Норма, %s = %s", st.name1.c_str(), ShownValue(st));
    } else if (st.mode == 3) {
        // This branch stands before the withCrit test, so mode 3 between two operands omits the
        // criterion even when the flag is set.
        LogMsg(LOG_DETAIL, "Норма, %s и %s - %s", st.name1.c_str(), st.name2.c_str(), ShownValue(st));
    } else if (withCrit) {
        LogMsg(LOG_DETAIL, "Норма, %s и %s = %s (%s)", st.name1.c_str(), st.name2.c_str(), ShownValue(st), st.critText);
    } else {
        LogMsg(LOG_DETAIL, "Норма, %s и %s = %s", st.name1.c_str(), st.name2.c_str(), ShownValue(st));
    }
    LogStatistics(st, LOG_DETAIL);
}

// The class of a PN junction's reading, or NULL.
const char* PnClass(const MeasProgState& st) {
    // The meter's own current mode decides when there is a main unit; st.mode is used only without
    // one.
    const int m = d6483 ? d6483->meas.current.mode : st.mode;
    const double v1 = st.value, v2 = st.value2;
    // The classes compare two readings, so a single reading has none.
    if (!st.twoValues) return nullptr;
    if (m == 9) {
        if (v1 > 9.0 && v2 > 9.0) return "обрыв";
        if (v1 < 0.7 && v2 < 0.7) return "пробой";
        // One reading is over 5 and failed with a positive result while the other is under 5 and
        // failed with a negative one. For example v1 = 8 with r1 > 0 and v2 = 0.6 with r2 < 0 is
        // neither of the cases above and lands here.
        if ((v1 > 5.0 && st.r1 > 0 && v2 < 5.0 && st.r2 < 0) || (v2 > 5.0 && st.r2 > 0 && v1 < 5.0 && st.r1 < 0))
            return "переполюсовка";
    } else if (m == 10 && d6483) {
        // In mode 10 the limits follow the configured source: with U = 5 the voltage limit below
        // is 4.5, with I = 0.001 the current limit is 0.0005.
        const double U = d6483->meas.blocks[MEAS_KIND_PNP].voltage, I = d6483->meas.blocks[MEAS_KIND_PNP].current;
        if (v1 > 9.0 && v2 < 0.0001) return "обрыв";
        if (v1 < 0.7 && v2 > I / 2) return "пробой";
        if ((v1 > 0.9 * U && st.r1 > 0 && v2 > 0.0001 && st.r2 > 0) ||
            (v2 < 0.0001 && st.r2 < 0 && v1 < 0.9 * U && st.r1 < 0))
            return "переполюсовка";
    }
    return nullptr;
}

// The result out of norm: counted and reported.
void NotNormReport(MeasProgState& st) {
    // A check run neither counts nor reports a value out of norm.
    if (CheckOnly) return;
    // Both counters move together: st.result for this program state and CheckErrorCount beside it.
    ++st.result;
    ++CheckErrorCount;
    const char* w = FaultWord();
    const char* n1 = st.name1.c_str();
    const char* n2 = st.name2.c_str();
    // The text is empty when the common norm was applied, because FinishMeasuring clears it; the
    // report then has no "должно быть" part.
    if (!st.critText[0]) {
        if (TwoOperands(st)) LogMsg(LOG_ERROR, "%s: %s и %s = %s", w, n1, n2, ShownValue(st));
        else LogMsg(LOG_ERROR, "%s: %s = %s", w, n1, ShownValue(st));
        return;
    }
    // The class is looked up only when a criterion text exists, and is printed between the value
    // and that text.
    if (const char* cls = PnClass(st)) {
        if (TwoOperands(st))
            LogMsg(LOG_ERROR, "%s: %s и %s = %s, %s (должно быть %s)", w, n1, n2, ShownValue(st), cls, st.critText);
        else
            LogMsg(LOG_ERROR, "%s: %s = %s, %s (должно быть %s)", w, n1, ShownValue(st), cls, st.critText);
        return;
    }
    if (TwoOperands(st)) LogMsg(LOG_ERROR, "%s: %s и %s = %s (должно быть %s)", w, n1, n2, ShownValue(st), st.critText);
    else LogMsg(LOG_ERROR, "%s: %s = %s (должно быть %s)", w, n1, ShownValue(st), st.critText);
}

// Parses '?' and the criterion (or a criterion that begins at once);
// st.crit, st.critText. STMT_NEXT, or STMT_ERROR.
int ParseStatementCriterion(MeasProgState& st, const char** pp) {
    const char* p = *pp;
    if (*p == '?') p = SkipLineBlanks(p + 1);
    // Starts from an empty criterion so that bounds of an earlier statement cannot remain in
    // st.own.
    st.own = NormCriterion{};
    char text[128] = "";
    const char* cp = p;
    int r = ParseCriterion(1, &cp, &st.own, text);
    if (r == -2) return ScriptError(st, p, "%s", "Ошибка указания границ больше/меньше");
    // Kind 2 has tolerances but no nominal; it is accepted as the common norm and refused as a
    // statement's own criterion.
    if (r == -1 || st.own.kind == 2) return ScriptError(st, p, "%s", kSyntax);
    // A result of 0 without a nominal sets nothing. st.crit then keeps the null given by the
    // caller, so FinishMeasuring can take the common norm and ExecVariableStatement can report
    // that conditions are missing.
    if (r == 0 && st.own.kind == 1) {
        if (st.commonNorm && st.commonNorm->kind == 2) {
            // The statement gave only a nominal and the common norm gives the tolerances. They are
            // joined in a copy, so the common norm stays without a nominal for the statements that
            // follow.
            st.merged = *st.commonNorm;
            st.merged.kind = 1;
            st.merged.nominal = st.own.nominal;
            std::snprintf(st.critText, sizeof st.critText, "%s %s", text, st.commonNorm->source);
            st.crit = &st.merged;
        } else {
            return ScriptError(st, p, "%s", "Определено только значение, но нет критерия нормы!");
        }
    } else if (r == 1) {
        st.crit = &st.own;
        std::snprintf(st.critText, sizeof st.critText, "%s", text);
    }
    // Trailing blanks are cut because the text is printed right before a closing parenthesis.
    size_t n = std::strlen(st.critText);
    while (n && st.critText[n - 1] == ' ') st.critText[--n] = '\0';
    // RunTail tries the tail word again from here when it finds none at st.pos.
    st.critEnd = cp;
    *pp = cp;
    return STMT_NEXT;
}

// After the value is known and checked: '{', ';' or a tail.
int AfterComparison(MeasProgState& st) {
    const char* p = SkipLineBlanks(st.pos);
    // Taken from the results of CheckValues, which has to run before this function.
    const bool active = st.r1 != 0 || st.r2 != 0;
    if (*p == '{') {
        st.pos = p;
        // In a check run the tail counts as active, so its text is parsed whatever the value was.
        return RunTail(st, active || CheckOnly);
    }
    if (*p == ';' || *p == '\0' || *p == '\n' || *p == '\r') {
        // A compared variable is not a measurement to report, so a tail must say what to do with
        // the result.
        if (st.pending == ACT_COMPARE_VAR) return ScriptError(st, p, "%s", kNeedTail);
        // Only ';' is stepped over; a line end is left for whoever reads the next statement.
        st.pos = *p == ';' ? p + 1 : p;
        if (!active) {
            if (st.waitDeadline > 0.0) WaitEndedInNorm(st);
            if (!CheckOnly) LogNorm(st);
            return STMT_NEXT;
        }
        if (st.waitDeadline > 0.0) {
            bool runTail = false, reported = false;
            // The value is out of norm but a wait is set. An answer of 1 means it came into norm;
            // reported means that the failure has been written already and must not be counted
            // again by NotNormReport.
            int w = WaitLoop(st, &runTail, &reported);
            if (w == STMT_ERROR) return w;
            if (w == 1) {
                if (!CheckOnly) LogNorm(st);
                return STMT_NEXT;
            }
            if (reported) return STMT_NEXT;
        }
        NotNormReport(st);
        return STMT_NEXT;
    }
    st.pos = p;
    // ExecVariableStatement does not clear waitDeadline, so the last test keeps the comparison of
    // a variable out of the wait loop.
    if (active && st.waitDeadline > 0.0 && st.pending != ACT_COMPARE_VAR) {
        bool runTail = true, reported = false;
        int w = WaitLoop(st, &runTail, &reported);
        if (w == STMT_ERROR) return w;
        // The value came into norm during the wait: the tail is skipped and the norm logged.
        if (w == 1) return RunTail(st, false);
        if (!runTail) return SkipTail(st);
    }
    return RunTail(st, active || CheckOnly);
}

// The rest of a measuring statement after its operands.
int FinishMeasuring(MeasProgState& st) {
    const char* p = SkipLineBlanks(st.pos);
    if (*p == '\0' || *p == '\n') return ScriptError(st, p, "%s", "Ожидается символ ';'");
    // The criterion and results of the last statement are dropped first, since st lives across
    // statements and a null st.crit means "just report" further down.
    st.crit = nullptr;
    st.critText[0] = '\0';
    st.r1 = st.r2 = 0;
    // A digit or a comparison sign starts a criterion without '?'; there is no wait clause in that
    // form.
    const bool critAtOnce = std::isdigit(static_cast<unsigned char>(*p)) || *p == '<' || *p == '>';
    if (!critAtOnce) {
        // Ends the wait of an earlier statement, popup included, before a new "ждать" clause may
        // set its own deadline.
        st.waitMessage.clear();
        st.waitDeadline = 0.0;
        CloseWaitPopup(st);
        char word[128];
        PeekWord(p, word, sizeof word);
        if (MatchKeyword(word, "ждать", nullptr)) {
            st.pos = p;
            if (ParseWaitClause(st) != STMT_NEXT) return STMT_ERROR;
            p = SkipLineBlanks(st.pos);
        }
    }
    if (critAtOnce || *p == '?') {
        if (ParseStatementCriterion(st, &p) != STMT_NEXT) return STMT_ERROR;
    } else if (*p != ';') {
        // Not a measurement: the words that follow are the next statement.
        st.pos = p;
        st.pending = ACT_NONE;
        return STMT_NEXT;
    }
    // Only a common norm that is complete by itself can be used here; kind 2 still needs a
    // nominal. The empty text keeps the criterion out of the reports.
    if (!st.crit && st.commonNorm && st.commonNorm->kind != 2) {
        st.crit = st.commonNorm;
        st.critText[0] = '\0';
    }
    st.pos = p;
    if (st.timeMeasure) {
        // Timing needs a condition written in the statement, alone or joined with the common
        // tolerances; the common norm by itself is refused.
        if (st.crit != &st.own && st.crit != &st.merged)
            return ScriptError(st, st.stmtStart, "%s", "Не описан критерий ожидания");
        return RunTimeMeasure(st);
    }
    // The largest bound tells the measuring function how big a value to expect; without a
    // criterion the range is 0.
    const double range = CriterionRange(st.crit);
    int32_t status = st.compPass ? MeasureCompensated(st, range) : MeasureOperands(st, range);
    // A negative st.result shows that the error is recorded already. Otherwise the negative status
    // itself becomes the result below.
    if (status == STMT_ERROR || (status < 0 && st.result < 0)) return STMT_ERROR;
    if (status < 0) {
        st.result = status;
        return STMT_ERROR;
    }
    // There is no value to compare. MeasureCompensated answers this way in the first pass of a
    // block, so the criterion and tail on the line are passed over until the second pass.
    // MEASFN_COUNT_ONCE also counts one error.
    if (status == MEASFN_NOTHING_MORE || status == MEASFN_COUNT_ONCE) {
        if (status == MEASFN_COUNT_ONCE) {
            ++st.result;
            ++CheckErrorCount;
        }
        st.pending = ACT_NONE;
        st.pos = LineEnd(st.pos);
        return STMT_NEXT;
    }
    // A positive status adds to the error count, except when the value is only wanted for a
    // variable.
    if (status > 0 && st.pending != ACT_ASSIGN_MEASURE) st.result += status;
    if (st.operandKind == OPND_MB_CMD && st.mbCommand.find('?') == std::string::npos) {
        // A command that reads nothing back has no value to assign or compare.
        if (st.pending == ACT_ASSIGN_MEASURE || st.crit)
            return ScriptError(st, st.stmtStart, "Ошибка: команда %s не возвращает значения (нет '?')",
                               st.name1.c_str());
        if (*p == ';') st.pos = p + 1;
        return STMT_NEXT;
    }
    if (st.pending == ACT_ASSIGN_MEASURE) {
        // An assigned value is logged at detail level, and only if the operand has a name; a
        // criterion on the line is not applied.
        if (!CheckOnly && !st.name1.empty()) LogValue(st, LOG_DETAIL);
        AssignValue(st, st.value);
        st.pending = ACT_NONE;
        if (*p == ';') st.pos = p + 1;
        return STMT_NEXT;
    }
    if (!st.crit) {
        // Without a norm the reading itself is the output, so it goes out at info level. An
        // instrument command's answer is not logged here.
        if (!CheckOnly && st.operandKind != OPND_MB_CMD) {
            LogValue(st, LOG_INFO);
            LogStatistics(st, LOG_INFO);
        }
        if (*p == ';') st.pos = p + 1;
        return STMT_NEXT;
    }
    // Sets r1 and r2, which AfterComparison reads to choose between norm, report and tail.
    CheckValues(st);
    return AfterComparison(st);
}

// The operator's question of "$x = запрос ...".
int AskOperator(MeasProgState& st) {
    char word[128];
    const char* p = PeekWord(st.pos, word, sizeof word);
    bool yesNo = false;
    if (MatchKeyword(word, "да", nullptr)) {
        // "да" counts as the yes/no form only when "/нет" follows. Otherwise the word belongs to
        // the question, and reading starts again at st.pos.
        const char* q = SkipLineBlanks(p);
        char w2[128];
        if (*q == '/') {
            const char* r = PeekWord(q + 1, w2, sizeof w2);
            if (MatchKeyword(w2, "нет", nullptr)) {
                yesNo = true;
                p = r;
            }
        }
    }
    const char* at = yesNo ? p : st.pos;
    if (ExpandMessageText(st.mode, st.formatter, &at, nullptr) < 0)
        return ScriptError(st, st.pos, "%s", "Нет закрывающих кавычек!");
    // Copied out of the shared buffer, as the question is shown again after each wrong answer.
    std::string question = UndoublePercent(SharedTextBuffer);
    st.pos = at;
    // A check run assigns these without asking: 1 for a yes/no question, 2 for a number.
    double value = yesNo ? 1.0 : 2.0;
    if (!CheckOnly) {
        if (yesNo) {
            int a = MsgBoxYesNoAbort("%s", question.c_str());
            // Aborting ends the program and leaves the variable as it was.
            if (a == 3) {
                StopRequested = 1;
                return STMT_END;
            }
            value = a == 1 ? 1.0 : 0.0;
        } else {
            // Repeats until the answer parses as a number or the operator aborts. The field takes
            // 64 characters, and the buffer has one more for the terminator.
            for (;;) {
                char answer[65] = "";
                int a = GenericMessagePopup(ProductTitle, question.c_str(), "Продолжить", "Прервать", nullptr, answer, 64,
                                            0, 0, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN2);
                if (a != 1) {
                    StopRequested = 1;
                    return STMT_END;
                }
                double v = 0.0;
                if (ParseSiValue(answer, &v) > 0) {
                    value = v;
                    break;
                }
                MsgBoxError("%s", "Должно быть введено числовое значение!");
            }
        }
    }
    AssignValue(st, value);
    st.pending = ACT_NONE;
    return STMT_NEXT;
}

}  // namespace

// Stores into the element chosen by ExecVariableStatement, applying the operator in st.op; with no
// target it does nothing.
void AssignValue(MeasProgState& st, double value) {
    NumVar* v = st.target;
    if (!v) return;
    // A variable that has no elements becomes a single one kept inside the record. values then
    // points into the NumVar itself, so the record must not be moved in memory or copied with that
    // pointer.
    if (v->count == 0) {
        v->count = 1;
        v->values = &v->inlineValue;
        v->inlineValue = 0.0;
    }
    // Indexes count from 1 in the language: index 2 of 3 is values[1]. An index outside the
    // variable, such as 5 of 3, falls back to the first element.
    const int i = st.targetIndex >= 1 && st.targetIndex <= v->count ? st.targetIndex - 1 : 0;
    // With 5 stored, "+= 2" gives 7 and "-= 2" gives 3; any other operator overwrites.
    if (st.op == '+') v->values[i] += value;
    else if (st.op == '-') v->values[i] -= value;
    else v->values[i] = value;
}

// Gets the largest magnitude over both bound pairs: entries 0 and 1 belong to the first value, 2
// and 3 to the second. No criterion gives 0.
double CriterionRange(const NormCriterion* c) {
    if (!c) return 0.0;
    double maximum = 0.0;
    CriterionMaxMagnitude(&c->boundCodes[0], &c->bounds[0], c->nominal, &maximum);
    CriterionMaxMagnitude(&c->boundCodes[2], &c->bounds[2], c->nominal, &maximum);
    return maximum;
}

// Compares the first value with the first bound pair and leaves 0 where nothing is checked, so no
// criterion means in norm.
void CheckValues(MeasProgState& st) {
    st.r1 = st.r2 = 0;
    if (!st.crit) return;
    st.r1 = CheckCriterion(&st.crit->boundCodes[0], &st.crit->bounds[0], st.crit->nominal, st.value);
    // The second value counts only if it was measured and the criterion has a code for at least
    // one of its bounds.
    if (st.twoValues && (st.crit->boundCodes[2] || st.crit->boundCodes[3]))
        st.r2 = CheckCriterion(&st.crit->boundCodes[2], &st.crit->bounds[2], st.crit->nominal, st.value2);
}

// Gets a value from whatever the operand names: an instrument command, a power or instrument
// value, probes or points. Negative means failure; the caller handles the other statuses. It is
// also called by MeasureCompensated, up to twice for one statement.
int32_t MeasureOperands(MeasProgState& st, double range) {
    // Cleared first so that a failed or skipped measurement cannot show the previous reading.
    st.value = st.value2 = 0.0;
    st.twoValues = 0;
    st.valueText[0] = '\0';
    if (st.operandKind == OPND_MB_CMD) {
        char answer[257] = "";
        // A null slot is passed to the hook without hardware or in a check run; the command still
        // goes through the hook.
        MBasedSlot* slot = WithoutHardware ? nullptr : &MBasedSlots[st.mbSlot];
        if (CheckOnly) slot = nullptr;
        int32_t s = ScriptHooks.mbInstrQuery(slot, st.mbCommand.c_str(), answer);
        if (s < 0) {
            char text[256] = "";
            MBasedStatusDesc(s, text);
            return ScriptError(st, st.stmtStart, "Ошибка запроса инструмента %s: %s", MBasedSlots[st.mbSlot].name, text);
        }
        // Only a command with '?' has an answer to read. A plain number is tried first, then one
        // with an SI prefix.
        if (st.mbCommand.find('?') != std::string::npos) {
            double v = 0.0;
            if (ScanNumber(answer, &v) <= 0 && ParseSiValue(answer, &v) <= 0)
                return ScriptError(st, st.stmtStart, "Ошибка: ответ инструмента %s не является числом: %s",
                                   MBasedSlots[st.mbSlot].name, answer);
            st.value = v;
            std::snprintf(st.valueText, sizeof st.valueText, "%s", FormatModeValue(st.mode, v));
        }
        return 0;
    }
    if (st.operandKind == OPND_POWER || st.operandKind == OPND_MB_VALUE) return MeasureInstrValue(st);
    if (st.operandKind == OPND_PROBES) {
        // Without a measuring function the result is a zero shown in volts.
        if (!st.measure) {
            std::snprintf(st.valueText, sizeof st.valueText, "%s", FormatVolts(0.0));
            return 0;
        }
        return st.measure(st.mode, range, 0, nullptr, 0, nullptr, st.name1.c_str(), "", &st.value, &st.value2,
                          &st.twoValues, st.valueText);
    }
    if (!st.measure || WithoutHardware) {
        if (WithoutHardware) {
            // Without hardware the point groups and the mode are still tested, so mistakes in the
            // program show up. A result of -1 marks such an error as already recorded.
            if (!st.measure &&
                CheckMeasureBetweenGroups(st.mode, range, st.count1, st.list1, st.count2, st.list2, st.name1.c_str(),
                                          st.name2.c_str(), nullptr) < 0) {
                st.result = -1;
                return STMT_ERROR;
            }
            if (CheckModeForPoint(st.mode, st.count1, st.list1, st.count2 > 0) < 0) {
                if (st.mode != 0) ShowStatusError("%s", "Несовместимый режим измерения!");
                st.result = -1;
                return STMT_ERROR;
            }
        }
        if (!st.measure) {
            st.value = 0.0;
            // With two operands the zero is shown as a resistance, with one as a voltage.
            std::snprintf(st.valueText, sizeof st.valueText, "%s",
                          st.count2 > 0 ? FormatOhms(0.0) : FormatVolts(0.0));
            return 0;
        }
    }
    MeasModeSettings* cur = d6483 ? &d6483->meas.current : nullptr;
    // Names are shown only for slow measurements and never in a check run; the status text is put
    // back after the measurement.
    const bool showNames = !CheckOnly && cur && cur->aperture > kApertureShowNames;
    if (showNames) {
        if (TwoOperands(st)) ShowStatus("%s - %s", st.name1.c_str(), st.name2.c_str());
        else ShowStatus("%s", st.name1.c_str());
    }
    int32_t s = st.measure(st.mode, range, st.count1, st.list1, st.count2, st.list2, st.name1.c_str(),
                           st.name2.c_str(), &st.value, &st.value2, &st.twoValues, st.valueText);
    if (showNames) ShowStatus("%s", "Программа измерений...");
    // The buses are dropped before the next statement.
    if (st.count1 > 0 && (!st.plus.empty() || !st.minus.empty())) st.busKind = 4;
    // The pending text is cleared once shown, otherwise a later failure would show it again.
    if (s < 0 && ExecErrorText.Pending()) {
        char text[EXEC_ERROR_TEXT_SIZE];
        ExecErrorText.Get(text, sizeof text);
        ShowStatusError("%s", text);
        ExecErrorText.Clear();
    }
    return s;
}

int ExecMeasuringStatement(MeasProgState& st) {
    // Gives back a saved meter state before the operands are parsed, so the measurement runs with
    // the program's settings.
    if (MeterStateSaved) RestoreMeterState();
    if (ParseStatementOperands(st, 0) != STMT_NEXT) return STMT_ERROR;
    if (st.operandKind == OPND_POWER || st.operandKind == OPND_MB_VALUE) {
        int r = st.operandKind == OPND_POWER ? ExecPowerStatement(st) : ExecMBasedStatement(st);
        // STMT_MEASURE means that only the operands are settled and a value must still be
        // measured; any other answer has finished the statement.
        if (r != STMT_MEASURE) return r;
    }
    return FinishMeasuring(st);
}

// Handles everything after "$name": a comparison with a tail, or '=', '+=' and '-=' followed by a
// source of the value.
int ExecVariableStatement(MeasProgState& st) {
    st.target = AssignTarget;
    st.targetIndex = AssignTargetIndex > 0 ? AssignTargetIndex : 1;
    const char* p = SkipLineBlanks(st.pos);
    if (*p == '?' || *p == '<' || *p == '>') {
        st.pending = ACT_COMPARE_VAR;
        // With no names, an inactive tail in RunTail logs nothing for a compared variable.
        st.name1.clear();
        st.name2.clear();
        st.crit = nullptr;
        st.critText[0] = '\0';
        st.twoValues = 0;
        if (ParseStatementCriterion(st, &p) != STMT_NEXT) return STMT_ERROR;
        if (!st.crit) return ScriptError(st, p, "%s", "Не описаны условия сравнения");
        st.pos = p;
        NumVar* v = st.target;
        const int i = st.targetIndex - 1;
        // An index outside the variable reads as 0, unlike AssignValue, which falls back to the
        // first element.
        st.value = v && i >= 0 && i < v->count ? v->values[i] : 0.0;
        std::snprintf(st.valueText, sizeof st.valueText, "%s", FormatModeValue(st.mode, st.value));
        CheckValues(st);
        int r = AfterComparison(st);
        st.pending = ACT_NONE;
        return r;
    }
    if (*p == '=' && p[1] != '=') {
        st.op = '=';
        ++p;
    } else if ((*p == '+' || *p == '-') && p[1] == '=') {
        st.op = *p;
        p += 2;
    } else {
        return ScriptError(st, p, "%s", "Ожидается одно из: '?', '>', '<', '='");
    }
    // Extension statements on the right side.
    char token[128];
    int length = 0;
    const char* afterWord = NextToken(p, token, 127, &length);
    // Extensions are asked before the built-in words, so a handler can take over a word. Each one
    // gets a fresh cursor and token copy, so a handler that answers 0 leaves nothing changed for
    // the next.
    for (int h = 0; h < StatementHooks.count; ++h) {
        const char* hp = afterWord;
        char htoken[128];
        std::snprintf(htoken, sizeof htoken, "%s", token);
        int hl = length;
        int r = StatementHooks.handlers[h](CheckOnly, 1, &hp, htoken, &hl, st.mode, st.formatter);
        if (r == 0) continue;
        if (r < 0) {
            st.pos = hp;
            st.result = -1;
            return STMT_ERROR;
        }
        // The right side must give a value; a handler that did something else is a syntax error
        // here.
        if (r != HOOK_RESULT_VALUE) return ScriptError(st, p, "%s", kSyntax);
        AssignValue(st, HookValue);
        st.pos = *hp == ';' ? hp + 1 : hp;
        return STMT_NEXT;
    }
    st.pos = afterWord;
    if (MatchKeyword(token, "состояние", nullptr)) return ExecLineStateStatement(st);
    if (MatchKeyword(token, "измерить", nullptr)) {
        // Tells FinishMeasuring to store the value instead of comparing it. It is cleared
        // afterwards on failure too, so the next statement is not taken for an assignment.
        st.pending = ACT_ASSIGN_MEASURE;
        int r = ExecMeasuringStatement(st);
        st.pending = ACT_NONE;
        return r;
    }
    if (MatchKeyword(token, "время", nullptr)) {
        char word[128];
        const char* q = PeekWord(st.pos, word, sizeof word);
        // MatchKeyword answers with the place in the list, so 2 is the pulse time.
        int kind = MatchKeyword(word, "ожидания", "импульса", nullptr);
        if (!kind) return ScriptError(st, st.pos, "%s", "Ожидается \"время ожидания\" или \"время импульса\"");
        st.pos = q;
        return ParseTimeMeasure(st, kind == 2);
    }
    if (MatchKeyword(token, "запрос", nullptr)) return AskOperator(st);
    return ScriptError(st, SkipLineBlanks(p), "%s", "Ожидается \"измерить\" или \"время ожидания NN\" или \"запрос\"");
}

// Moves past a tail without running it: a whole block, or the rest of the line.
int SkipTail(MeasProgState& st) {
    const char* p = SkipLineBlanks(st.pos);
    // The block is scanned by lines: '}' closes it only as the first non-blank character of a line
    // after the opening one, and lines starting with ';' are passed over. Blocks do not nest, so
    // the first such '}' is the end.
    if (*p == '{') {
        const char* q = LineEnd(p);
        while (*q) {
            ++q;  // past the line feed
            const char* b = SkipLineBlanks(q);
            if (*b == ';') {
                q = LineEnd(b);
                continue;
            }
            if (*b == '}') {
                st.pos = b + 1;
                char word[128];
                const char* after = PeekWord(st.pos, word, sizeof word);
                // A skipped block's "иначе" runs next as a statement of its own.
                (void)after;
                return STMT_NEXT;
            }
            q = LineEnd(b);
        }
        return ScriptError(st, p, "%s", "Нет парной скобки");
    }
    bool quoted = false;
    // A line feed inside quotes does not end the tail, so a message may span lines. A doubled
    // quote stays inside the text: in "a ""b""" the inner pairs do not close it.
    while (*p && (quoted || *p != '\n')) {
        if (*p == '"') {
            if (quoted && p[1] == '"') ++p;
            else quoted = !quoted;
        }
        ++p;
    }
    st.pos = p;
    return STMT_NEXT;
}

// Runs the tail when active; otherwise skips it and logs the value as in norm. For '{' and '$' it
// only moves the cursor, and the statements there run next in the usual way.
int RunTail(MeasProgState& st, bool active) {
    const char* p = SkipLineBlanks(st.pos);
    if (*p == '{') {
        if (!active) return SkipTail(st);
        // One block can be open at a time; a second '{' before the first is closed is an error.
        if (st.blockOpen) return ScriptError(st, p, "%s", "Нет парной скобки");
        st.blockOpen = true;
        st.blockPos = p;
        // Statements inside the block overwrite r1 and r2, so the outcome that opened it is kept
        // here.
        st.savedR1 = st.r1;
        st.savedR2 = st.r2;
        st.pos = p + 1;
        st.pending = ACT_NONE;
        return STMT_NEXT;
    }
    if (*p == '$') {
        if (!active) return SkipTail(st);
        st.pos = p;
        st.pending = ACT_NONE;
        return STMT_NEXT;
    }
    char word[128];
    const char* after = PeekWord(p, word, sizeof word);
    // The place in this list is compared with the TAIL_ constants below, so the order of the words
    // must stay in step with them.
    int tail = MatchKeyword(word, "печать", "ошибка", "без", "останов", "переход", "перейти", nullptr);
    if (!tail && st.critEnd && st.critEnd != p) {
        // Retried once where the criterion ended.
        after = PeekWord(st.critEnd, word, sizeof word);
        tail = MatchKeyword(word, "печать", "ошибка", "без", "останов", "переход", "перейти", nullptr);
    }
    // The third word is only half of the keyword: "без" must be followed by "ошибок".
    if (tail == 3) {
        char w2[128];
        const char* a2 = PeekWord(after, w2, sizeof w2);
        if (!MatchKeyword(w2, "ошибок", nullptr)) return ScriptError(st, p, "%s", kNeedTail);
        after = a2;
    }
    if (!tail) return ScriptError(st, p, "%s", kNeedTail);
    st.tail = tail;
    st.pending = ACT_NONE;
    if (!active) {
        st.pos = p;
        SkipTail(st);
        // A passed value is logged even though its tail is skipped, unless the tail is "без
        // ошибок" or the operand has no name.
        if (tail != TAIL_NO_ERRORS && !st.name1.empty() && !CheckOnly) {
            if (!st.crit) LogValue(st, LOG_DETAIL);
            else LogNorm(st);
        }
        return STMT_NEXT;
    }
    st.pos = after;
    if (tail == TAIL_GOTO || tail == TAIL_GOTO2) return ExecJump(st, nullptr);
    const char* at = st.pos;
    // An empty value text is passed as null, and "без ошибок" gets no value at all.
    const char* note = st.valueText[0] ? st.valueText : nullptr;
    if (ExpandMessageText(st.mode, st.formatter, &at, tail == TAIL_NO_ERRORS ? nullptr : note) < 0)
        return ScriptError(st, st.pos, "%s", "Нет закрывающих кавычек!");
    std::string message = UndoublePercent(SharedTextBuffer);
    st.pos = at;
    // "без ошибок" takes neither branch: its message is parsed, but nothing is logged or counted.
    if (tail == TAIL_PRINT) {
        if (!CheckOnly) LogMsg(LOG_INFO, "%s", message.c_str());
    } else if (tail == TAIL_ERROR || tail == TAIL_STOP) {
        if (!CheckOnly) {
            LogMsg(LOG_ERROR, "%s", message.c_str());
            ++st.result;
            ++CheckErrorCount;
        }
        if (tail == TAIL_STOP) {
            // A check run goes on past "останов" to read the rest of the program.
            if (CheckOnly) return STMT_NEXT;
            // Reported only at the outermost level; inside a procedure the run ends without this
            // line.
            if (ProcNestingDepth == 0) LogMsg(LOG_WARNING, "%s", "Исполнение программы измерений прервано.");
            return STMT_END;
        }
    }
    return STMT_NEXT;
}
