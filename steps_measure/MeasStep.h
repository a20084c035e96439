// The frame every measurement step type is built on: its panels, the editor
// and describe parts it shares, the importers' constructors, the start and
// the outer run with the operator's choice after faults, and the common
// parts of a measurement body. Private to the step types of this folder.
#pragma once
#include <cstdint>
#include <iterator>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_uut/StepsUut.h"

// 50 underscores: the separator ahead of every step's report block.
extern const char MeasSeparator[];

// Loads the type's two panels on the first creation and installs the
// control callbacks on both copies; the selected copy (below 1 on failure).
struct MeasStepPanels : StepPanels {
    struct Callback {
        int control;
        CtrlCallbackPtr fn;
    };
    const Callback* callbacks = nullptr;
    int callbackCount = 0;
    int LoadWithCallbacks(int parentPanel);
};

// The skeleton's functions every measurement step type shares: its panels and
// the editor callbacks (D::kCallbacks) installed on both copies.
template <class D>
struct MeasStepBase {
    using Panels = MeasStepPanels;
    static int LoadPanels(MeasStepPanels& panels, int parent) {
        panels.callbacks = D::kCallbacks;
        panels.callbackCount = static_cast<int>(std::size(D::kCallbacks));
        return panels.LoadWithCallbacks(parent);
    }
};

// The skeleton's panel loading of a type whose editor callbacks are registered
// by name (Register) before its panels are first loaded.
template <int (*Register)()>
struct NamedCallbackBase {
    static int LoadPanels(StepPanels& panels, int parent) {
        if (panels.edit <= 0 && panels.view <= 0) Register();
        return panels.Load(parent);
    }
};

// ---- the editor parts the insulation, strength and shorts steps share ------
// The control dimmed while the switch is off (the long test's time).
void DimUnlessOn(int panel, int toggle, int dimmed);
// The reference fields by the algorithm: the chain only against a chain (1),
// the polarity change not against the Ix terminal (2).
void DimReferenceFields(int panel, int basechaCtrl, int polarityCtrl, int alg);
// The algorithm chosen on the panel, the polarity change cleared against the
// Ix terminal.
int ReadReferenceAlg(int panel, int algCtrl, int polarityCtrl);
// A popup help menu of one item showing a text, made once.
struct MeasHelpMenu {
    int bar = 0, menu = 0;
    void Make(const char* menuName, const char* title, const char* text);
    void Show(int panel, int control);  // nothing before it was made
};

// An importer's new step of type T, set by fill(record); nullptr when none
// could be made.
template <class T, class Fill>
StepRecord* NewStepOf(int parent, Fill fill) {
    auto* r = StepType<T>::New(parent);
    if (!r) return nullptr;
    fill(r);
    // What the imported description gave stays inside the step's bounds.
    BoundStepRecord(&r->head, 0);
    return &r->head;
}

// The line of the reaction to faults (nothing for 0 and other values), the
// ask and stop lines as the step words them.
void DescribeOnError(int32_t onerror, DescribeOut& out, const char* askLine = "При ненорме - запрос действия.\n",
                     const char* stopLine = "При ненорме - останов.\n");
// The note of a setting a stored step lacked, replaced by its default.
void DescribeDefaulted(const char* setting, const char* value, DescribeOut& out);

// The outer run of a measuring test type: the body repeated by onerror
// (0 continue, 1 stop, 2 ask with the question), CheckErrorCount kept.
struct MeasRunTexts {
    const char* title;     // the dialog's title
    const char* question;  // ends "Выберите необходимое действие:"
};
// The choice after a pass: with faults (result 1 or more) and the run going
// on, onerror 1 stops the run, 2 asks the operator, any other goes on; true
// to repeat the pass.
bool MeasRepeatAfterFaults(const MeasRunTexts& texts, int32_t onerror, int32_t result);
// The passes of body() while the choice after each asks to repeat; the last
// pass's result. texts is read after each pass (a body may pick the question).
template <class Body>
int32_t RepeatPassByOnError(const MeasRunTexts& texts, int32_t onerror, Body body) {
    int32_t result = 0;
    do result = body();
    while (MeasRepeatAfterFaults(texts, onerror, result));
    return result;
}
// The same with every pass started from no faults and no progress, the
// faults of the last pass left in CheckErrorCount.
template <class Body>
int32_t RunMeasBodyByOnError(const MeasRunTexts& texts, int32_t onerror, Body body) {
    const int32_t result = RepeatPassByOnError(texts, onerror, [&]() {
        CheckErrorCount = 0;
        SetStepProgress(0.0);
        return body();
    });
    if (result > 0) CheckErrorCount = result;
    return result;
}

// A measuring step with nothing to measure (no chain, no pair of points) is
// no pass: the execution error "<what>: проверять нечего!" (-1).
int32_t NothingToMeasure(const char* what);
// The chains of two contacts or more of the selected options: what the
// continuity runs measure.
int ChainsToMeasure();
// What a step over the chain list lacks when the list is empty.
inline constexpr char kNoChainsDescribed[] = "Не описано ни одной цепи";
// What a continuity run lacks when no chain it would measure has two contacts.
inline constexpr char kNoChainsOfTwo[] = "Среди выбранных цепей нет ни одной из двух и более контактов";
// The start the runs over the chain list share: the chain list translated (a failure
// stops the run: -1), an empty list an execution error (-1), nothing to do without
// the items enough() asks for or when the run history passes over the step (0);
// 1 to run the body.
template <class Enough>
int32_t MeasRunStart(Enough enough) {
    if (EnsureChainsTranslated() == 0) {
        StopRequested = 1;
        return -1;
    }
    if (d6483->chainCount == 0 && d6483->elementCount == 0) return NothingToMeasure(kNoChainsDescribed);
    if (!enough()) return 0;
    if (RunHistNextStep() != 0) return 0;
    return 1;
}
// ---- the norms the meter cannot judge ------------------------------------------
// Refused before anything is measured, as the step's execution error naming
// the norm and the meter's range: -1, else 0. The continuity norm is the
// lowest of the step's norm and, withOptions, the option norms of the chains
// it measures.
int32_t RefuseInsulationNorm(double norm);
int32_t RefuseContinuityNorm(double norm, const char* what = "Норма сопротивления", bool withOptions = true);
// The automatic range's ceiling of the resistance settings raised to the
// first range step that covers a norm the readings are judged against (the
// setup's ceiling stays where it covers it already). True when the meter can
// judge the norm; false when it cannot reach it, after the message in the
// words of a manual source's refusal. The caller's settings are saved and
// restored around the step.
// A reading of the step failed: the meter status negative, an execution
// error pending or a driver call of the step answered an error.
bool MeasurementFailed();
bool CoverNormByAutoRange(double norm, const char* qualifier = "");
// The editors' norm fields: the value read as every resistance field reads
// it, and the status line told when the meter configured now cannot judge it.
int InsulationNorm_Callback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int ContinuityNorm_Callback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// ---- the pass over the chains the continuity runs share ----------------------
void DisconnectAllPoints(int settle);
// The bus mode by the step's polarity (1 reverse, 2 direct then reverse,
// else direct) with its report line.
void StartChainPolarity(int32_t polarity);
// The chains of two contacts or more, of the selected options, in turn;
// chain(i) answers negative for an error (returned at once), 1 when the run
// stopped on it, 0 to go on. A second pass in reverse polarity follows when
// asked. 0 after the passes, *stoppedAt the chain a stop came at (-1 none).
template <class Chain>
int32_t PassChains(int32_t polarity, int* stoppedAt, Chain chain) {
    const int n = d6483->chainCount;
    *stoppedAt = -1;
    for (;;) {
        ResetPointLeastR();
        for (int i = 0; i < n; ++i) {
            SetStepProgress(i * 100.0 / n);
            PumpEvents();
            if (StopRequested) {
                *stoppedAt = i;
                break;
            }
            const ChainRecord& c = d6483->chains[i];
            if (c.contactCount < 2) continue;
            if (ChainOptionMask != 0 && !(c.optionMask & ChainOptionMask)) continue;
            const int32_t s = chain(i);
            if (s < 0) return s;
            if (s > 0) {
                *stoppedAt = i;
                break;
            }
        }
        if (*stoppedAt >= 0) break;
        DisconnectAllPoints(1);
        if (polarity == 2 && !StopRequested && d6483->busMode == 1) {
            ShowStatus("%s", "Смена полярности");
            d6483->busMode = 2;
            PendingPolarityHeading = PolarityHeadingReverse;
            continue;
        }
        break;
    }
    d6483->busMode = 1;
    PendingPolarityHeading = nullptr;
    return 0;
}
// The statistics of the chain resistances the step asks for, each line "  "
// with its words and the value.
struct ChainStatsWords {
    const char* least;     // "минимальное сопротивление цепи "
    const char* greatest;
    const char* mean;      // "среднее сопротивление цепи R="
};
void LogChainRStats(int32_t logMin, int32_t logMax, int32_t logMean, const ChainStatsWords& words);
// The end of a chain body: the line of the chains left after a stop, the
// summary, sleep policy, settings back, all points off; FaultyPointCount.
int32_t EndChainBody(int stoppedAt, int chains, const char* checkName);

// ---- what the runs against a reference and over groups share ----------------
// The chain the step's reference text names, the text left as it stands
// (the lookup trims and unquotes its own copy); -1 for none.
int32_t FindReferenceChain(const char* basecha);
// The reference group of the step's chain (alg 1): 1 with *group set; a
// wrong reference refused (-1, RefuseReference); 0 after the notChecked
// warning when the chain was left out by the checks before.
int32_t ReferenceGroup(const char* basecha, int editPanel, int basechaCtrl, const char* notChecked, int32_t* group);
// A wrong reference: the run stopped, the message, and the step's editor
// shown with its reference field active; -1.
int32_t RefuseReference(int editPanel, int basechaCtrl);
// The first group point whose chains hold a working chain made from the
// described chain; -1 when none.
int32_t GroupOfChain(int32_t described);
// The working chains (already built, selected of them chosen) made into
// group points: 1 to go on, 0 with nothing to check (the notChecked warning
// when fewer than need chains are left), -1 on failure.
int32_t BuildCheckGroups(int32_t need, int32_t selected, const char* notChecked);
// The meter's Ix (GND) terminal setting against the step's algorithm: true,
// after the message, when they differ.
bool IxGndMismatch(int32_t connectIxGnd, bool gnd);
// The describe lines of the reference (alg 1 the chain, 2 the Ix terminal,
// which clears the polarity change) and of the polarity change.
void DescribeReference(int32_t alg, const char* basecha, int32_t* chgpolarity, DescribeOut& out);
// The describe lines of the cap of chains connected at once.
void DescribeChainCap(int32_t maxChains, int32_t groupOnly, DescribeOut& out);
// The group connection of the insulation runs: all points of the chains
// (allpoints), the cap of chains at once (maxChains), the cap for group
// operations only (maxChainsGrp).
template <class R>
void DescribeGroupConnection(const R* r, DescribeOut& out) {
    if (r->allpoints) out.Printf("%s", "Подключение всех точек цепей.\n");
    DescribeChainCap(r->maxChains, r->maxChainsGrp, out);
}
template <class R>
void SaveGroupConnection(const R* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "allpoints", r->allpoints);
    XmlSetAttrInt(params, "maxChains", r->maxChains);
    XmlSetAttrInt(params, "maxChainsGrp", r->maxChainsGrp);
}
template <class R>
void LoadGroupConnection(R* r, XmlElemHandle params) {
    XmlGetAttrInt(params, "allpoints", &r->allpoints);
    XmlGetAttrInt(params, "maxChains", &r->maxChains);
    XmlGetAttrInt(params, "maxChainsGrp", &r->maxChainsGrp);
}

// ---- the setup steps' measuring delay (below 0: automatic) -----------------
// The delay read back: automatic while its switch is on, else the field's
// value; 1 when it changed.
int ReadAutoDelay(int panel, int autoCtrl, int delayCtrl, double* delay);

// ---- the statistics switches of the resistance runs (log_min/max/mean) ------
struct StatsCtrls {
    int min, max, mean;
};
template <class R>
void ShowStatsSwitches(int p, const StatsCtrls& c, const R* r) {
    SetCtrlVal(p, c.min, r->log_min ? 1 : 0);
    SetCtrlVal(p, c.max, r->log_max ? 1 : 0);
    SetCtrlVal(p, c.mean, r->log_mean ? 1 : 0);
}
template <class R>
int ReadStatsSwitches(int p, const StatsCtrls& c, R* r) {
    return UpdateIntFromCtrl(p, c.min, &r->log_min) + UpdateIntFromCtrl(p, c.max, &r->log_max) +
           UpdateIntFromCtrl(p, c.mean, &r->log_mean);
}
// head: "В протокол значения: " and the like; nothing when all are off.
template <class R>
void DescribeStatsSwitches(const R* r, const char* head, DescribeOut& out) {
    if (!r->log_min && !r->log_max && !r->log_mean) return;
    out.Printf("%s", head);
    if (r->log_min) out.Printf("%s", "минимум ");
    if (r->log_max) out.Printf("%s", "максимум ");
    if (r->log_mean) out.Printf("%s", "среднее ");
    out.Printf("%s", "\n");
}
template <class R>
void SaveStatsSwitches(const R* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "log_min", r->log_min);
    XmlSetAttrInt(params, "log_max", r->log_max);
    XmlSetAttrInt(params, "log_mean", r->log_mean);
}
template <class R>
void LoadStatsSwitches(R* r, XmlElemHandle params) {
    XmlGetAttrInt(params, "log_min", &r->log_min);
    XmlGetAttrInt(params, "log_max", &r->log_max);
    XmlGetAttrInt(params, "log_mean", &r->log_mean);
}

// ---- the table editors' common fields (the table check, the analyser) ------
// In the file: header, the common limits (only when on), the column widths.
template <class R>
void SaveTableHead(const R* r, XmlElemHandle params) {
    XmlSetAttrStr(params, "header", r->header);
    if (r->commonnorm) {
        XmlSetAttrInt(params, "commonnorm", r->commonnorm);
        XmlSetAttrStr(params, "chkstr", r->chkstr);
    }
    XmlSetAttrInt(params, "colw1", r->colw1);
    XmlSetAttrInt(params, "colw2", r->colw2);
    XmlSetAttrInt(params, "colw3", r->colw3);
}
template <class R>
void LoadTableHead(R* r, XmlElemHandle params) {
    XmlGetAttrStr(params, "header", r->header, sizeof r->header);
    XmlGetAttrInt(params, "commonnorm", &r->commonnorm);
    XmlGetAttrStr(params, "chkstr", r->chkstr, sizeof r->chkstr);
    XmlGetAttrInt(params, "colw1", &r->colw1);
    XmlGetAttrInt(params, "colw2", &r->colw2);
    XmlGetAttrInt(params, "colw3", &r->colw3);
}

// The table's stored view: its column widths (none stored: the panel's own).
template <class R>
void ShowTableColumns(int p, int table, const R* r) {
    if (!r->colw1) return;
    SetTableColumnAttribute(p, table, 1, ATTR_COLUMN_WIDTH, r->colw1);
    SetTableColumnAttribute(p, table, 2, ATTR_COLUMN_WIDTH, r->colw2);
    SetTableColumnAttribute(p, table, 3, ATTR_COLUMN_WIDTH, r->colw3);
}
// The view read back: column widths, active cell, first row, active control
// (not changes of the program).
template <class R>
void ReadTableView(int p, int table, R* r) {
    GetTableColumnAttribute(p, table, 1, ATTR_COLUMN_WIDTH, &r->colw1);
    GetTableColumnAttribute(p, table, 2, ATTR_COLUMN_WIDTH, &r->colw2);
    GetTableColumnAttribute(p, table, 3, ATTR_COLUMN_WIDTH, &r->colw3);
    Point cell{};
    GetActiveTableCell(p, table, &cell);
    r->activeCol = cell.x;
    r->activeRow = cell.y;
    GetCtrlAttribute(p, table, ATTR_FIRST_VISIBLE_ROW, &r->firstRow);
    r->activeCtrl = GetActiveCtrl(p);
}

// The settings kept and the topology tables made: 0; else the settings back,
// the message and the run stopped: -1.
int32_t PrepareChainTables();
// The start of a continuity body: PrepareChainTables, then the faults, the
// error count and the working chains emptied.
int32_t StartChainBody();
// The describe line of the warning before the voltage is applied.
void DescribeHvAttention(double hvattentime, DescribeOut& out);
// The file's "alg" and, against a reference chain, its "basecha".
void SaveReferenceAlg(XmlElemHandle params, int32_t alg, const char* basecha);

// The table editors' find keys: Ctrl+F starts a search, F3 finds the next;
// 1 when the key was one of them.
int TableFindKey(int panel, int table, int key);

// A long check needs a fixed range (or a meter that sets its own): true,
// after the message and with the run stopped, when the settings have none.
bool LongCheckWithoutRange(int32_t longtime);

// The main unit's session, 0 while it is not open.
uint32_t MainSession();
// Disconnects all and applies, unless working without hardware; with
// settle also waits the time after a disconnection.
void DisconnectAllPoints(int settle);
// The end of a body after an execution error: sleep policy, settings back,
// all points off; the negative status of AbortMeasurement.
int32_t AbortMeasBody();
// The closing summary of a body: "\n  В процессе %s найдено\n  %s - %d.\n\n"
// with the check's name, or the not-found line without faults.
void LogMeasSummary(const char* checkName, int32_t faults);
// The not-found line (after the text, when given) of a body that found no
// fault; a body the stop cut found none only in what it measured, and says
// that instead.
void LogNoFaultsFound(const char* text);
// The line of a body the stop cut: "Проверка прервана" and where.
void LogMeasStopped(const char* where);
// The first (fault noun) and fourth (plural, lower case) report words.
const char* FaultWordNoun();
const char* FaultWordPlural();

// The R settings drive an explicit current or voltage (not the meter's own
// source); the meter types that set their measuring source themselves.
inline bool ExplicitUI() { return d6483 && d6483->meas.blocks[MEAS_KIND_R].r.sourceMode != 0; }
inline bool MeterSetsItself() { return HwType == 4 || HwType == 8 || HwType == 9; }
// The option norm of the chain's lowest option bit that has one; -1 when none.
inline double ChainOptionNorm(const ChainRecord& c) {
    for (int k = 0; k < 30; ++k)
        if ((c.optionMask >> k & 1) && OptionRNorm[k] >= 0.0) return OptionRNorm[k];
    return -1.0;
}

// Every measurement step keeps the main-parameters switch here.
extern int32_t LogSetupsNoDetail;

// The main unit's channel of a contact (its first carrier that is the main
// unit), -1 when none carries it there.
int32_t MainUnitChannel(int32_t contact);

// ===== The voltage-absence check "checknou" ==================================
// The U range for a norm: 10 V below 9 V, 100 V below 90 V, else 1000 V.
double CheckNoU_RangeFor(double norm);
// The samples judged: dc the absolute mean, ac the span (largest less
// smallest); 1 when either is above the norm. An overflow sample (beyond
// the range) is always 1: the larger part of the other samples' becomes
// OverRangeValue.
int CheckNoU_Judge(const double* samples, int count, double norm, double* dc, double* ac);
