// The frame of the measurement step types: panels, shared describe lines,
// the common exits of a measurement body and its summary.
#include "steps_measure/MeasStep.h"

#include <cstdio>

#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "script/Script.h"

// Holds the steps that measurement types share around their own readings: panel loading, checks
// before a run, the start and end of a chain body, the reference and group lookups, and the
// closing report. A body starts with StartChainBody, which saves the meter settings and empties
// the counters, and ends in EndChainBody or AbortMeasBody, which put the settings back and release
// the points. Group lookups work on XChains and GroupEquivPoints, so BuildCheckGroups has to
// succeed before them. Refusals and failures reach the caller through return values together with
// shared state such as StopRequested and ExecErrorText.
const char MeasSeparator[] = "__________________________________________________\n";

int MeasStepPanels::LoadWithCallbacks(int parentPanel) {
    // Taken before Load, which fills the handles; read afterwards it would be false even on the
    // first creation, and no callback would be installed.
    const bool first = edit <= 0 && view <= 0;
    int p = Load(parentPanel);
    if (first)
        for (int i = 0; i < callbackCount; ++i) {
            if (edit > 0) InstallCtrlCallback(edit, callbacks[i].control, callbacks[i].fn, nullptr);
            if (view > 0) InstallCtrlCallback(view, callbacks[i].control, callbacks[i].fn, nullptr);
        }
    return p;
}

// Clears a heading left pending by an earlier run, then sets the bus for the first pass. Polarity
// 2 has to start with busMode 1, because PassChains begins its reverse pass only from that mode.
void StartChainPolarity(int32_t polarity) {
    PendingPolarityHeading = nullptr;
    if (polarity == 1) {
        d6483->busMode = 2;
        LogMsg(LOG_TEXT, "%s", "  Обратная полярность подключения\n");
    } else if (polarity == 2) {
        d6483->busMode = 1;
        LogMsg(LOG_TEXT, "%s", "  Подключение со сменой полярности\n");
        PendingPolarityHeading = PolarityHeadingDirect;
    } else {
        d6483->busMode = 1;
    }
}

void LogChainRStats(int32_t logMin, int32_t logMax, int32_t logMean, const ChainStatsWords& words) {
    const ChainRStatsRecord& st = ChainRStats;
    // A least value of 1e9 or more and a greatest value of 0 count as nothing recorded, so their
    // lines are left out.
    const bool showMin = logMin && st.least < 1e9;
    const bool showMax = logMax && st.greatest > 0.0;
    // One chain's mean would only repeat its value, and the bound also keeps the division below
    // away from a zero count: sum 6.0 over 3 chains gives 2.0.
    const bool showMean = logMean && st.count > 1;
    if (!showMin && !showMax && !showMean) return;
    LogMsg(LOG_TEXT, "%s", "\nСтатистика по сопротивлениям цепей:\n");
    if (showMin) LogMsg(LOG_TEXT, "  %s%s\n", words.least, st.leastText);
    if (showMax) LogMsg(LOG_TEXT, "  %s%s\n", words.greatest, st.greatestText);
    if (showMean) LogMsg(LOG_TEXT, "  %s%s\n", words.mean, FormatOhms(st.sum / st.count));
}

// The chains left are counted by list position and include the one the stop came at: stoppedAt 3
// of 10 chains reports 7. A negative stoppedAt means the passes ran to their end.
int32_t EndChainBody(int stoppedAt, int chains, const char* checkName) {
    if (stoppedAt >= 0)
        LogMsg(LOG_WARNING, "\n Проверка прервана, осталось непроверенных цепей: %d !\n", chains - stoppedAt);
    LogMeasSummary(checkName, FaultyPointCount);
    SetSleepPolicy(2);
    RestoreMeasSettings();
    DisconnectAllPoints(0);
    return FaultyPointCount;
}

// On success the caller owes a RestoreMeasSettings, which EndChainBody and AbortMeasBody make. On
// failure the settings are already back, so the caller just returns.
int32_t PrepareChainTables() {
    SaveMeasSettings();
    if (PrepareTopologyTables() < 0) {
        RestoreMeasSettings();
        MsgBoxError("%s", "Недостаточно памяти для выполнения операции!");
        StopRequested = 1;
        return -1;
    }
    return 0;
}

int32_t StartChainBody() {
    if (PrepareChainTables() < 0) return -1;
    FaultyPointCount = 0;
    CheckErrorCount = 0;
    XChainCount = 0;
    XChainContactPoolUsed = 0;
    return 0;
}

void DescribeHvAttention(double hvattentime, DescribeOut& out) {
    if (hvattentime > 0.01) out.Printf("Предупреждение о подаче напряжения за %s.\n", FormatSeconds(hvattentime));
}

void SaveReferenceAlg(XmlElemHandle params, int32_t alg, const char* basecha) {
    // The algorithm is written in every case, the chain text only for alg 1, so a chain typed in
    // before switching to another algorithm is not stored.
    XmlSetAttrInt(params, "alg", alg);
    if (alg == 1) XmlSetAttrStr(params, "basecha", basecha);
}

int TableFindKey(int panel, int table, int key) {
    if (key == (VAL_MENUKEY_MODIFIER | 'F')) {
        TblStartFind(panel, table);
        return 1;
    }
    if (key == VAL_F3_VKEY) {
        TblFindNext(panel, table);
        return 1;
    }
    return 0;
}

int32_t FindReferenceChain(const char* basecha) {
    char ref[256];
    // A null text reads as an empty one, and a text longer than 255 bytes is cut to fit the
    // buffer.
    std::snprintf(ref, sizeof ref, "%s", basecha ? basecha : "");
    return FindChainByRef(ref);
}

int32_t RefuseReference(int editPanel, int basechaCtrl) {
    StopRequested = 1;
    ShowStatusError("%s", "Неверно определена опорная цепь!");
    ShowCurrentStepPanel();
    if (editPanel > 0) {
        SetActivePanel(editPanel);
        SetActiveCtrl(editPanel, basechaCtrl);
    }
    return -1;
}

// Works in two stages: the text gives a described chain, then GroupOfChain finds the point holding
// it. An unknown name is the user's error and stops the run; a known chain absent from the groups
// gives only the warning, with *group left at -1.
int32_t ReferenceGroup(const char* basecha, int editPanel, int basechaCtrl, const char* notChecked, int32_t* group) {
    const int32_t chain = FindReferenceChain(basecha);
    if (chain < 0) return RefuseReference(editPanel, basechaCtrl);
    *group = GroupOfChain(chain);
    if (*group >= 0) return 1;
    LogMsg(LOG_WARNING, "%s", notChecked);
    return 0;
}

// A group point lists indices into XChains, not described chains, so each is translated through
// XChains[w].index. With described 7, a point listing working chain 2 matches when
// XChains[2].index is 7. Indices outside the built chains are passed over.
int32_t GroupOfChain(int32_t described) {
    for (int32_t p = 0; p < GroupEquivCount; ++p) {
        const GroupEquivRecord& g = GroupEquivPoints[p];
        for (int32_t k = 0; k < g.chainCount; ++k) {
            const int32_t w = g.chains[k];
            if (w >= 0 && w < XChainCount && XChains[w].index == described) return p;
        }
    }
    return -1;
}

int32_t BuildCheckGroups(int32_t need, int32_t selected, const char* notChecked) {
    // The warning is for chains lost on the way, not for a small selection. With need 2, 3
    // selected and 1 left, it is logged; with 1 selected and 1 left, the code goes on and ends
    // quietly at the group count below.
    if (XChainCount < need && XChainCount < selected) {
        LogMsg(LOG_WARNING, "%s", notChecked);
        return 0;
    }
    if (BuildGE_ChainsInPlace(XChains, XChainCount, d6483->elements, d6483->elementCount, &GroupEquivPoints,
                              &GroupEquivCount) < 0)
        return -1;
    // Joining through elements can leave fewer points than chains: two chains merged into one
    // point give nothing to compare when need is 2.
    if (GroupEquivCount < need) return 0;
    ResetCheckLists();
    return 1;
}

bool IxGndMismatch(int32_t connectIxGnd, bool gnd) {
    // The setting is brought to 0 or 1 before the comparison, so any nonzero value agrees with gnd
    // true.
    if ((connectIxGnd != 0) == gnd) return false;
    ShowStatusError("%s", "Настройка измерителя не соответствует\nуказанному алгоритму проверки в части\n"
                          "использования клеммы Ix (GND)!");
    return true;
}

// Besides printing, this changes the step's own setting: against the Ix terminal *chgpolarity is
// cleared first, so the polarity line below is not printed.
void DescribeReference(int32_t alg, const char* basecha, int32_t* chgpolarity, DescribeOut& out) {
    if (alg == 1) {
        out.Printf("Проверка относительно опорной цепи: %s\n", basecha);
    } else if (alg == 2) {
        out.Printf("%s", "Проверка относительно клемма Ix (GND)\n");
        *chgpolarity = 0;
    }
    if (*chgpolarity) out.Printf("%s", "Проверка со сменой полярности.\n");
}

void DescribeChainCap(int32_t maxChains, int32_t groupOnly, DescribeOut& out) {
    // Zero means no cap, and then the group-only remark has nothing to refer to and is left out
    // too.
    if (maxChains == 0) return;
    out.Printf("Одновременное подключение не более %d цеп%s.\n", maxChains, PluralEndingEi(maxChains));
    if (groupOnly) out.Printf("%s", "(только при групповых операциях)\n");
}

bool MeasRepeatAfterFaults(const MeasRunTexts& texts, int32_t onerror, int32_t result) {
    // A result of 0 or a negative error never repeats the pass, and after a stop the operator is
    // not asked.
    if (result < 1 || StopRequested) return false;
    if (onerror == 1) {
        StopRequested = 1;
        return false;
    }
    return onerror == 2 && AskRepeatAfterFaults(texts.title, texts.question);
}

int ReadAutoDelay(int panel, int autoCtrl, int delayCtrl, double* delay) {
    int automatic = 0;
    GetCtrlVal(panel, autoCtrl, &automatic);
    if (!automatic) return UpdateDblFromCtrl(panel, delayCtrl, delay);
    // Any negative delay already means automatic, so it is left as it is and not reported as a
    // change.
    if (*delay < 0.0) return 0;
    *delay = -1.0;
    return 1;
}

void DimUnlessOn(int panel, int toggle, int dimmed) {
    int on = 0;
    GetCtrlVal(panel, toggle, &on);
    SetCtrlAttribute(panel, dimmed, ATTR_DIMMED, on ? 0 : 1);
}

void DimReferenceFields(int panel, int basechaCtrl, int polarityCtrl, int alg) {
    SetCtrlAttribute(panel, basechaCtrl, ATTR_DIMMED, alg == 1 ? 0 : 1);
    SetCtrlAttribute(panel, polarityCtrl, ATTR_DIMMED, alg == 2 ? 1 : 0);
}

int ReadReferenceAlg(int panel, int algCtrl, int polarityCtrl) {
    int alg = 0;
    GetCtrlVal(panel, algCtrl, &alg);
    // The switch is cleared on the panel as well as dimmed elsewhere, so a later read of that
    // control does not bring the polarity change back.
    if (alg == 2) SetCtrlVal(panel, polarityCtrl, 0);
    return alg;
}

namespace {
void HelpText(int bar, int item, void* text, int panel) {
    mnu_RuntimeHelp(bar, item, static_cast<const char*>(text), panel);
}
}  // namespace

// The menu item keeps the text pointer itself and hands it to HelpText on each choice, so the text
// must live as long as the menu, as a string literal does. When the bar cannot be created, bar
// stays at or below 0, Show does nothing and a later Make tries again.
void MeasHelpMenu::Make(const char* menuName, const char* title, const char* text) {
    if (bar > 0) return;
    bar = NewMenuBar(0);
    if (bar <= 0) return;
    menu = NewMenu(bar, menuName, -1);
    NewMenuItem(bar, menu, title, -1, 0, HelpText, const_cast<char*>(text));
}

void MeasHelpMenu::Show(int panel, int control) {
    if (bar > 0) RunPopupMenuAtCtrl(bar, menu, panel, control);
}

void DescribeOnError(int32_t onerror, DescribeOut& out, const char* askLine, const char* stopLine) {
    if (onerror == 1) out.Printf("%s", stopLine);
    else if (onerror == 2) out.Printf("%s", askLine);
}

void DescribeDefaulted(const char* setting, const char* value, DescribeOut& out) {
    out.Printf("(%s: в файле не задано, принято по умолчанию %s)\n", setting, value);
}


bool LongCheckWithoutRange(int32_t longtime) {
    const MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    // A range of 0.0 stands for the automatic range. Meters that set their own source and settings
    // with an explicit current or voltage are let through without a fixed range.
    if (!longtime || R.range != 0.0 || MeterSetsItself() || ExplicitUI()) return false;
    MsgBoxError("Использование длительной проверки при указании\nавтодиапазона измерений невозможно !\n\n"
                "Укажите конкретный диапазон либо\nручную настройку с конкретными током и напряжением.");
    StopRequested = 1;
    return true;
}

uint32_t MainSession() { return instr6483 ? instr6483->session : 0; }

void DisconnectAllPoints(int settle) {
    if (WithoutHardware) return;
    const uint32_t vi = MainSession();
    ReleaseAllRelays(vi);
    if (settle) SettleAfterDisconnect();
}

// The counterpart of EndChainBody for a body that failed: the same clean-up without a summary,
// since the count of faults would cover only part of the work.
int32_t AbortMeasBody() {
    SetSleepPolicy(2);
    RestoreMeasSettings();
    DisconnectAllPoints(0);
    return AbortMeasurement();
}

const char* FaultWordNoun() { return FaultWords ? FaultWords[0] : "НЕНОРМА"; }
const char* FaultWordPlural() { return FaultWords ? FaultWords[3] : "ненорм"; }

void LogMeasSummary(const char* checkName, int32_t faults) {
    if (faults > 0)
        LogMsg(LOG_ERROR, "\n  В процессе %s найдено\n  %s - %d.\n\n", checkName, FaultWordPlural(), faults);
    else
        LogNoFaultsFound(nullptr);
}

bool MeasurementFailed() {
    // The three sources are independent, and one is enough. The driver status is ignored when
    // working without hardware.
    return LastMeterStatus.load() < 0 || ExecErrorText.Pending() || (!WithoutHardware && DriverErrorStatus.load() < 0);
}

void LogNoFaultsFound(const char* text) {
    // A reading that failed leaves the part it did not finish unjudged: no
    // line says that nothing was found there.
    if (MeasurementFailed()) return;
    if (!StopRequested) {
        LogNotFound(text);
        return;
    }
    // After a stop the caller's text is dropped, since it would speak for the whole check; the
    // line claims only what was measured before the stop.
    LogMsg(LOG_WARNING, "\n  До останова %s не найдено.\n", FaultWordPlural());
    SetSleepPolicy(VAL_SLEEP_SOME);
}

int32_t NothingToMeasure(const char* what) {
    char text[EXEC_ERROR_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%s: проверять нечего!", what);
    ExecErrorText.Set(text);
    return -1;
}

namespace {

std::string InsulationNormText(double norm) {
    return std::string("Норма сопротивления изоляции не менее ") + FormatOhmsValue(norm);
}

// The continuity norm the measured chains are held to at the least: an
// option norm below the step's replaces it.
double LeastContinuityNorm(double norm, bool* byOptions) {
    *byOptions = false;
    for (int i = 0; d6483 && i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        // The same choice of chains as in PassChains and ChainsToMeasure; a mask of 0 selects all
        // options. A chain that will not be measured must not tighten the norm.
        if (c.contactCount < 2 || (ChainOptionMask != 0 && !(c.optionMask & ChainOptionMask))) continue;
        // Negative means the chain has no option norm. With a step norm of 1.0 and option norms
        // 0.5 and 2.0, the result is 0.5 and byOptions is set; the 2.0 cannot loosen the limit.
        if (const double o = ChainOptionNorm(c); o >= 0.0 && o < norm) {
            norm = o;
            *byOptions = true;
        }
    }
    return norm;
}

// The field's value as a resistance; false when it does not read as one.
bool FieldOhms(int panel, int control, double* value) {
    char text[128] = "";
    if (GetCtrlVal(panel, control, text) < 0) return false;
    return ParseOhms(text, value) > 0;
}

}  // namespace

int32_t RefuseInsulationNorm(double norm) {
    // An insulation norm is a lower limit and goes in the second argument, while a continuity norm
    // is an upper limit and goes in the third. The temporary text lives until the call returns.
    return RefuseNormBeyondMeter(SCOPE_INSULATION, norm, 0.0, InsulationNormText(norm).c_str());
}

int32_t RefuseContinuityNorm(double norm, const char* what, bool withOptions) {
    bool byOptions = false;
    const double least = withOptions ? LeastContinuityNorm(norm, &byOptions) : norm;
    const std::string text = std::string(what) + (byOptions ? " (с учетом опций) не более " : " не более ") +
                             FormatOhmsValue(least);
    return RefuseNormBeyondMeter(SCOPE_CONTINUITY, 0.0, least, text.c_str());
}

// Changes only autoLimit, and only when the norm can be covered; a refusal leaves the settings as
// they were. A fixed range, an explicit source or a meter that sets itself is accepted here
// without any check of the norm.
bool CoverNormByAutoRange(double norm, const char* qualifier) {
    if (!d6483 || MeterSetsItself() || ExplicitUI()) return true;
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    if (R.range > 0.0) return true;
    const double need = norm + MeasCorr.rDiff;
    // A limit of 1.0 or less is taken as not set, and 100000 stands in for it.
    const double ceiling = R.autoLimit > 1.0 ? R.autoLimit : 100000.0;
    if (ceiling >= need) return true;
    double top = R.fullScale > 1.0 ? R.fullScale : 1e8;
    // The second limit can only lower the top, and a value of 1.0 or less does not count as a
    // limit.
    if (MaxRRange > 1.0 && MaxRRange < top) top = MaxRRange;
    // Steps are powers of ten from 10 to 1e8, each accepted for a need up to 1% above it. A need
    // of 150000 passes over 100000, whose reach is 101000, and takes 1000000.
    double step = 10.0;
    while (step * 1.01 < need && step < 1e8) step *= 10.0;
    // Refused when even 1e8 falls short, or when the chosen step lies over 1% above the top: a
    // need of 150000 takes step 1000000, which a top of 100000 does not allow.
    if (step * 1.01 < need || step > top * 1.01) {
        LogMsg(LOG_ERROR, "Ошибка!\n  При текущих настройках измерителя указанная\n  норма сопротивления %sнеприменима!\n",
               qualifier);
        MsgBoxError("При текущих настройках измерителя указанная\nнорма сопротивления %sнеприменима!", qualifier);
        return false;
    }
    R.autoLimit = step;
    return true;
}

int InsulationNorm_Callback(int panel, int control, int event, void*, int, int) {
    // The callback only informs: a norm beyond the meter stays in the field, and
    // RefuseInsulationNorm is what turns it down at a run.
    if (event != EVENT_COMMIT || !CommitNumberField(panel, control, ParseOhms, FormatOhmsValue)) return 0;
    double norm = 0.0;
    if (!FieldOhms(panel, control, &norm)) return 0;
    // The test voltage of the run is not known here: the highest the station gives.
    const std::string why = NormBeyondMeter(SCOPE_INSULATION_ANY, norm, 0.0, InsulationNormText(norm).c_str());
    if (!why.empty()) ShowStatusError("%s", why.c_str());
    return 0;
}

int ContinuityNorm_Callback(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !CommitNumberField(panel, control, ParseOhms, FormatOhmsValue)) return 0;
    double norm = 0.0;
    if (!FieldOhms(panel, control, &norm)) return 0;
    const std::string text = std::string("Норма сопротивления не более ") + FormatOhmsValue(norm);
    const std::string why = NormBeyondMeter(SCOPE_CONTINUITY, 0.0, norm, text.c_str());
    if (!why.empty()) ShowStatusError("%s", why.c_str());
    return 0;
}

// Must select chains exactly as PassChains does; otherwise a run could start with nothing to
// measure, or be refused although it has chains.
int ChainsToMeasure() {
    int n = 0;
    for (int i = 0; d6483 && i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        if (c.contactCount >= 2 && (ChainOptionMask == 0 || (c.optionMask & ChainOptionMask))) ++n;
    }
    return n;
}

void LogMeasStopped(const char* where) {
    LogMsg(LOG_WARNING, "\n Проверка прервана %s!\n", where && *where ? where : "");
}
