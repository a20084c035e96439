// The dielectric strength setup step "setuppriz": test voltage and its
// kind, rise, hold and extra fall time, protection current and the ground
// terminal, copied into the PRIZ settings for the "testpriz" steps after
// it. Its panel also measures the largest capacitance between groups of
// chains and advises the protection current the AC screening needs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "libraries/Libraries.h"
#include "core/common.h"
#include "platform/ui/ui.h"
#include "measure/Measure.h"
#include "stepSetupPRIZ.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/PRIZ.h"

// Holds the settings of the dielectric strength test and can advise a protection current. The step
// record passes from the panel or from an importer to Run, which checks the voltage and copies the
// values into the PRIZ block of the loaded configuration. The panel's check first looks for
// shorts, then sweeps the chain groups while MaxCapacitanceCallback collects the largest reading
// in MaxGroupCapacitance, and turns that into a current and a level. MaxGroupCapacitance only
// grows during a sweep, so it must be zeroed before each one.
double MaxGroupCapacitance = 0.0;

namespace {

constexpr char kTitle[] = "Настройка проверки прочности изоляции";
constexpr char kKey[] = "setuppriz";

struct SetupPRIZ : MeasStepBase<SetupPRIZ> {
    struct Record {
        StepRecord head;
        int32_t GND;
        int32_t acdc;
        double U;
        double URize;
        double UFallAdd;
        // Amperes, while the panel shows milliamperes; 9e-05 or less means that no protection
        // current is given.
        double Iprot;
        double T;
    };
    // The :: is needed: inside the class the plain name would mean the member being initialized.
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepSetupPRIZ.uir";
    static constexpr int kPanel = SETUPPRIZP;
    // Only declared here, since the callback it names is defined further down; the table follows
    // that function.
    static const MeasStepPanels::Callback kCallbacks[1];

    static void Init(Record* r);
    static void FirstLoad(MeasStepPanels&);
    STEP_OWN_FUNCTIONS;
};
using SetupPRIZRecord = SetupPRIZ::Record;

auto& g_panels = StepType<SetupPRIZ>::panels;

const MeasModeSettings& Defaults() { return MeasDefaults[MEAS_KIND_PRIZ]; }
// The loaded configuration's block, or the defaults when there is none, so the panel code can read
// limits at any time.
const MeasModeSettings& Live() { return d6483 ? d6483->meas.blocks[MEAS_KIND_PRIZ] : Defaults(); }
bool ProtectionOn() { return Live().priz.currentLimitOn != 0; }

// The two bounds span both kinds of voltage. With 100..1500 V for AC and 50..2000 V for DC they
// give 50..2000, so 1800 V AC passes the panel and Load, and Run refuses it by the limit of its
// own kind.
double LowerBound() { return std::min(Live().priz.minUac, Live().priz.minUdc); }
double UpperBound() { return std::max(Live().priz.maxUdc, Live().priz.maxUac); }

// Returns 1 for a reading below the norm, 0 for one at or above it, and the status when that is
// negative. After a failure further calls measure nothing and hand the same status on.
int32_t ShortsBelowNormCallback(double norm, double* value) {
    if (LastMeterStatus.load() >= 0) {
        SetMeterStatus(MeasureInCurrentMode(1, norm, value));
        if (LastMeterStatus.load() >= 0) return *value < norm ? 1 : 0;
    }
    return LastMeterStatus.load();
}

// Reports 0 for every valid reading, so no pair of groups counts as a fault and the sweep only
// gathers the maximum. Readings of 9.0e9 and more do not enter it.
int32_t MaxCapacitanceCallback(double norm, double* value) {
    if (LastMeterStatus.load() >= 0) {
        SetMeterStatus(MeasureInCurrentMode(1, norm, value));
        if (LastMeterStatus.load() >= 0) {
            if (*value < 9.0e9 && *value > MaxGroupCapacitance) MaxGroupCapacitance = *value;
            return 0;
        }
    }
    return LastMeterStatus.load();
}

// Sweeps the points with block sizes 1, 2, 4 and so on below n, each time measuring one set of
// alternate blocks against the other. Five points take three passes, with sizes 1, 2 and 4. The
// result is left in MaxGroupCapacitance; the return value is that of the last group check, and cap
// is handed to that check.
int32_t MeasureMaxCapacitance(int32_t cap) {
    const int32_t n = CheckPointCount;
    std::vector<int32_t> a(static_cast<size_t>(n) + 1), b(static_cast<size_t>(n) + 1);
    double value = 0.0;
    int32_t r = 0;
    for (int32_t s = 1; s < n && !StopRequested; s *= 2) {
        int32_t na = 0, nb = 0;
        SplitIntoAlternateBlocks(CheckPointList, n, s, a.data(), &na, b.data(), &nb);
        // The group lists are fixed arrays shared with the group check, so the copy is cut to
        // their room.
        GroupList1Count = std::min(na, CheckListRoom);
        std::copy(a.data(), a.data() + GroupList1Count, GroupList1);
        GroupList2Count = std::min(nb, CheckListRoom);
        std::copy(b.data(), b.data() + GroupList2Count, GroupList2);
        r = check6483_2gc(GroupCheckParams{MaxCapacitanceCallback, nullptr, d6483->relayCapacity, cap,
                                           ContactsNeeded, 0, 0.0, &value});
        if (r < 0) break;
        if (!WithoutHardware) {
            UnitStageOffAll(MainSession());
        }
    }
    // Reached after an error or a stop request too, so the points do not stay connected.
    DisconnectAllPoints(1);
    return r;
}

// Must precede each sweep, as the callbacks refuse to measure while the status is negative.
void ResetCounters() {
    SetMeterStatus(0);
    FaultyPointCount = 0;
    CheckErrorCount = 0;
    ResultGroupCount = 0;
}

void CapacitiveAdvice(double U, double& Xc, double& I, int32_t& level) {
    Xc = 3183.0988654751 / (MaxGroupCapacitance * 1e6);
    I = U * std::sqrt(2.0) / Xc;
    level = ProtectionCurrentLevel(I);
}

// Runs the whole check from the panel button: shorts, a full capacitance sweep, the advice, and on
// request a second sweep with fewer chains connected at once. Later stages run only while the
// status is not negative and no stop was requested. Once the measurement has begun there is no
// early return, so the restoring code at the end is reached on every path.
int SetupPRIZ_CheckCapCurrent(int panel, int, int event, void* callbackData, int, int) {
    if (event != EVENT_COMMIT) return 0;
    void* data = callbackData;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
    if (!data || !d6483) return 0;
    // Read from the control, not the record, so the advice fits the voltage now on the panel.
    double U = 0.0;
    GetCtrlVal(panel, SETUPPRIZP_U, &U);
    BuildWorkChainsExcept(0);
    if (BuildGE_ChainsInPlace(XChains, XChainCount, d6483->elements, d6483->elementCount, &GroupEquivPoints,
                              &GroupEquivCount) < 0)
        return 0;
    if (GroupEquivCount < 2) {
        if (d6483->chainCount <= 0 && d6483->elementCount <= 0) MsgBoxInfo("%s", "Не описаны цепи!");
        else MsgBoxInfo("%s", "Должно быть описано не менее 2 цепей!");
        return 0;
    }
    ResetCheckLists();
    const int32_t points = CheckPointCount;
    // s is the chain limit offered for the second sweep, and below 18 none is offered. It starts
    // as a quarter of the points. With 800 points and m = 80, 200 exceeds 60, so s becomes 40 and
    // stays, as 40 is not below 800/20. With 600 points s is 40 again, but lies below 600/10 and
    // drops to 10, which rules the second sweep out.
    int32_t s = points / 4;
    if (MaxPrizChains != 0) {
        const int32_t m = MaxChainsForVoltage(U, 0);
        if (points / 4 > 3 * m / 4) {
            s = m / 2;
            if (s >= 18) {
                if (points < 700 && s < points / 10) s = 10;
                else if (points >= 700 && s < points / 20) s = 10;
            }
        }
    }
    const int32_t savedWithout = WithoutHardware;
    // The check measures on the real unit even when the program is set to work without hardware;
    // the saved setting returns at the end.
    WithoutHardware = 0;
    StopRequested = 0;
    d6483->allPoints = 0;
    d6483->meas.timeWindowOn = 0;
    ContactsNeeded = points;
    SetStepProgress(0.0);
    SetTestReadyPictVisible(1);
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    // The same figure as the norm of the short-circuit test below.
    R.range = 10000.0;
    R.aperture = 0.02;
    SetMeterStatus(SetupMeasMode(1));
    bool kept = false;
    double keptC[3] = {0.0, 0.0, 0.0};
    if (LastMeterStatus.load() >= 0) {
        ResetCounters();
        CrossTestParams ctx{};
        ctx.measure = ShortsBelowNormCallback;
        ctx.norm = 10000.0;
        ctx.title = "Проверка коротких замыканий";
        const int32_t shorts = MassTestChainsCross(&ctx);
        if (LastMeterStatus.load() >= 0 && !StopRequested) {
            // Both a found short and a negative result stop here, because the capacitance sweep
            // requires separated chains.
            if (shorts != 0) {
                MsgBoxInfo("%s", "Обнаружены замыкания цепей.\nЕмкость проверить невозможно!");
            } else {
                // The stored capacitances are zeroed for the sweep and put back at the end. The
                // flag guards that step: without it, a check that ended at the shorts would
                // overwrite them with the zeros of keptC.
                kept = true;
                keptC[0] = d6483->fixtureC;
                keptC[1] = d6483->ParasiticCap;
                keptC[2] = d6483->parasiticCap2;
                d6483->fixtureC = d6483->ParasiticCap = d6483->parasiticCap2 = 0.0;
                d6483->meas.blocks[MEAS_KIND_C].range = (HwType == 4 || HwType == 8 || HwType == 9) ? 0.0 : 1e-6;
                SetMeterStatus(SetupMeasMode(8));
                double Xc = 0.0, I = 0.0;
                // 200 is the value ProtectionCurrentLevel gives for currents beyond its table, so
                // it stands for no recommendable level.
                int32_t level = 200;
                if (LastMeterStatus.load() >= 0) {
                    ResetCounters();
                    MaxGroupCapacitance = 0.0;
                    MeasureMaxCapacitance(MaxChainsForVoltage(U, 0));
                }
                if (LastMeterStatus.load() >= 0 && !StopRequested) {
                    CapacitiveAdvice(U, Xc, I, level);
                    SetTestReadyPictVisible(0);
                    ShowStatus("%s", "");
                    char advice[160];
                    // Three outcomes: a level to recommend, no usable mode because even the
                    // limited sweep is ruled out, or a mode that is worth trying only with a
                    // limit. At 1000 V, 0.2 uF gives about 0.089 A and so level 200.
                    if (level < 200) std::snprintf(advice, sizeof advice, "Рекомендуемый ток защиты - не менее %d мА", level);
                    else if (s < 18) std::snprintf(advice, sizeof advice, "%s", "Режим отбраковки использовать нельзя!");
                    else
                        std::snprintf(advice, sizeof advice, "%s",
                                      "Режим отбраковки без ограничения одновременно\nподключаемых цепей использовать нежелательно!");
                    MsgBoxInfo("Максимальная емкость - %s\nРеактивное сопротивление при 50 Гц - %s\nЕмкостной ток при %d "
                               "Вэфф - %s (ампл)\n\n%s",
                               FormatFarads(MaxGroupCapacitance), FormatOhms(Xc), static_cast<int>(U), FormatAmps(I),
                               advice);
                    // The second sweep is offered only when the first found no level and s is
                    // large enough.
                    if (level == 200 && s >= 18 &&
                        MsgBoxYesNo("Повторить проверку с ограничением количества\nодновременно подключаемых цепей - %d?", s)) {
                        ResetCounters();
                        // Without this the maximum of the unlimited sweep would remain and hide
                        // the effect of the limit.
                        MaxGroupCapacitance = 0.0;
                        MeasureMaxCapacitance(MaxChainsForVoltage(U, s));
                        if (LastMeterStatus.load() >= 0 && !StopRequested) {
                            CapacitiveAdvice(U, Xc, I, level);
                            if (level < 200)
                                std::snprintf(advice, sizeof advice, "Рекомендуемый ток защиты - не менее %d мА", level);
                            else
                                std::snprintf(advice, sizeof advice, "%s", "Режим отбраковки использовать нельзя!");
                            SetTestReadyPictVisible(0);
                            ShowStatus("%s", "");
                            MsgBoxInfo("При отбраковке с ограничением количества\nодновременно подключаемых цепей - %d:\n\n"
                                       "Максимальная емкость - %s\nРеактивное сопротивление при 50 Гц - %s\nЕмкостной "
                                       "ток при %d Вэфф - %s (ампл)\n\n%s",
                                       s, FormatFarads(MaxGroupCapacitance), FormatOhms(Xc), static_cast<int>(U),
                                       FormatAmps(I), advice);
                        }
                    }
                }
            }
        }
    }
    SetupMeasMode(0);
    if (LastMeterStatus.load() < 0) AbortMeasurement();
    else ShowStatus("%s", "");
    SetTestReadyPictVisible(0);
    // Only now, after the last sweep, do the stored capacitances return.
    if (kept) {
        d6483->fixtureC = keptC[0];
        d6483->ParasiticCap = keptC[1];
        d6483->parasiticCap2 = keptC[2];
    }
    WithoutHardware = savedWithout;
    return 0;
}

// The protection field, its label and the capacitance check are shown only when the configuration
// has current limiting on.
void ApplyProtectionVisibility(int p) {
    const int on = ProtectionOn() ? 1 : 0;
    SetCtrlAttribute(p, SETUPPRIZP_I_PROT, ATTR_VISIBLE, on);
    SetCtrlAttribute(p, SETUPPRIZP_I_PROT_MSG, ATTR_VISIBLE, on);
    SetCtrlAttribute(p, SETUPPRIZP_TEST_C_AC, ATTR_VISIBLE, on);
}

// The range of U on both copies: the limits of both kinds of voltage.
// Before a configuration gives them the range stays as the panel file has
// it, and a later show sets it, so that no voltage is refused for want of
// limits.
void SetVoltageRange() {
    // Written as a negation so that a NaN limit also leaves the range alone.
    if (!(UpperBound() > 0.0)) return;
    for (int p : {g_panels.edit, g_panels.view})
        if (p > 0) {
            SetCtrlAttribute(p, SETUPPRIZP_U, ATTR_MIN_VALUE, LowerBound());
            SetCtrlAttribute(p, SETUPPRIZP_U, ATTR_MAX_VALUE, UpperBound());
        }
}

const MeasStepPanels::Callback SetupPRIZ::kCallbacks[1] = {{SETUPPRIZP_TEST_C_AC, SetupPRIZ_CheckCapCurrent}};

void SetupPRIZ::Init(Record* r) {
    const MeasModeSettings& D = Defaults();
    r->U = D.voltage;
    r->URize = D.priz.riseTime;
    r->T = D.priz.holdTime;
    // The value comes from the defaults, but the loaded configuration decides whether there is
    // protection at all.
    r->Iprot = Live().priz.currentLimitOn ? D.priz.currentLimit : 0.0;
}

void SetupPRIZ::FirstLoad(MeasStepPanels&) {
    SetVoltageRange();
}

// The current to show, in milliamperes. The record's own value wins: 0.02 A shows 20. Otherwise,
// with limiting on, the first usable limit for the record's kind of voltage is taken, then the
// second, then 10000. With limiting off an unset value shows 0.
double ShownProtection(const SetupPRIZRecord* r) {
    if (!ProtectionOn()) return r->Iprot > 9e-05 ? r->Iprot * 1000.0 : 0.0;
    if (r->Iprot > 9e-05) return r->Iprot * 1000.0;
    const MeasModeSettings& L = Live();
    const double first = r->acdc ? L.priz.maxIac : L.priz.maxIdc;
    const double second = r->acdc ? L.priz.maxXIac : L.priz.maxXIdc;
    if (first > 0.0001) return first * 1000.0;
    if (second > 0.0001) return second * 1000.0;
    return 10000.0;
}

void SetupPRIZ::Fill(Record* r, int p) {
    // The range comes before the value, so that U meets the limits of the present configuration
    // and not older ones.
    SetVoltageRange();
    SetCtrlVal(p, SETUPPRIZP_U, r->U);
    SetCtrlVal(p, SETUPPRIZP_T, r->T);
    SetCtrlVal(p, SETUPPRIZP_URIZE, r->URize);
    SetCtrlVal(p, SETUPPRIZP_UFALLADD, r->UFallAdd);
    SetCtrlVal(p, SETUPPRIZP_ACDC, r->acdc ? 1 : 0);
    SetCtrlVal(p, SETUPPRIZP_GND, r->GND ? 1 : 0);
    ApplyProtectionVisibility(p);
    SetCtrlVal(p, SETUPPRIZP_I_PROT, ShownProtection(r));
}

int SetupPRIZ::Read(Record* r, int p) {
    int changed = UpdateDblFromCtrl(p, SETUPPRIZP_U, &r->U);
    changed += UpdateDblFromCtrl(p, SETUPPRIZP_URIZE, &r->URize);
    changed += UpdateDblFromCtrl(p, SETUPPRIZP_UFALLADD, &r->UFallAdd);
    changed += UpdateIntFromCtrl(p, SETUPPRIZP_ACDC, &r->acdc);
    // With limiting off the field is hidden and the stored current stays as it is.
    if (ProtectionOn()) {
        double mA = 0.0;
        GetCtrlVal(p, SETUPPRIZP_I_PROT, &mA);
        // Compared with a small tolerance, since converting amperes to milliamperes need not give
        // exactly the number shown.
        if (std::fabs(mA - r->Iprot * 1000.0) > 1e-12) {
            r->Iprot = mA / 1000.0;
            ++changed;
        }
    }
    changed += UpdateDblFromCtrl(p, SETUPPRIZP_T, &r->T);
    changed += UpdateIntFromCtrl(p, SETUPPRIZP_GND, &r->GND);
    return changed;
}

void SetupPRIZ::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Printf("Напряжение проверки %d В %s тока\n", static_cast<int>(r->U),
                        r->acdc ? "переменного" : "постоянного");
    out.Printf("Нарастание напряжения: %s.\n", FormatSeconds(r->URize));
    if (r->UFallAdd != 0.0)
        out.Printf("Добавочная задержка снятия напряжения: %s.\n", FormatSeconds(r->UFallAdd));
    if (r->Iprot > 9e-05) out.Printf("Ток защиты: %.1f мА\n", r->Iprot * 1000.0);
    out.Printf("Время проверки: %s.\n", FormatSeconds(r->T));
    if (r->GND) out.Printf("%s", "Проверка относительно клеммы Ix (GND)\n");
}

int SetupPRIZ::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrDbl(params, "U", r->U);
    XmlSetAttrInt(params, "GND", r->GND);
    XmlSetAttrDbl(params, "T", r->T);
    XmlSetAttrDbl(params, "URize", r->URize);
    XmlSetAttrDbl(params, "UFallAdd", r->UFallAdd);
    // An unset current is left out of the file; Load starts from 0 and so restores it as unset.
    if (r->Iprot > 9e-05) XmlSetAttrDbl(params, "Iprot", r->Iprot);
    XmlSetAttrInt(params, "acdc", r->acdc);
    return 0;
}

int SetupPRIZ::Load(Record* r, XmlElemHandle params) {
    // Cleared first, so nothing of the record's earlier contents mixes with the values being
    // loaded.
    r->U = r->T = r->URize = r->UFallAdd = r->Iprot = 0.0;
    r->GND = r->acdc = 0;
    XmlGetAttrDbl(params, "U", &r->U);
    XmlGetAttrInt(params, "GND", &r->GND);
    XmlGetAttrDbl(params, "T", &r->T);
    XmlGetAttrDbl(params, "URize", &r->URize);
    XmlGetAttrDbl(params, "UFallAdd", &r->UFallAdd);
    XmlGetAttrDbl(params, "Iprot", &r->Iprot);
    XmlGetAttrInt(params, "acdc", &r->acdc);
    const double low = LowerBound(), high = UpperBound();
    // Without limits (no configuration yet) the value stands as stored.
    if (high > 0.0 && (r->U > high || r->U < low)) {
        // The voltage is moved to the nearer bound and the bounds are noted: with 100..1500 V a
        // stored 2000 becomes 1500.
        r->U = r->U > high ? high : low;
        SetupClampNotices[3] = {1, low, high};
    }
    return 0;
}

// Checks first and writes afterwards, so a refused voltage returns -1 with the PRIZ block
// untouched. Without a configuration it does nothing and reports success.
int SetupPRIZ::Run(Record* r) {
    if (!r || !d6483) return 0;
    MeasModeSettings& P = d6483->meas.blocks[MEAS_KIND_PRIZ];
    // The limit of the chosen kind alone, narrower than the common range that the panel and Load
    // use.
    const double limit = r->acdc ? P.priz.maxUac : P.priz.maxUdc;
    if (r->U > limit) {
        LogMsg(LOG_TEXT, "ОШИБКА: Напряжение проверки %d больше допустимого %d!\n", static_cast<int>(r->U),
               static_cast<int>(limit));
        return -1;
    }
    const bool protection = P.priz.currentLimitOn != 0;
    P.priz.slot10 = 0.0;  // no preliminary stage
    P.priz.connectIxGnd = r->GND;
    P.voltage = r->U;
    P.priz.ac = r->acdc;
    // Zero stands for no protection current, either because limiting is off or because the record
    // gives none.
    P.priz.currentLimit = protection && r->Iprot > 9e-05 ? r->Iprot : 0.0;
    P.priz.riseTime = r->URize;
    P.priz.fallAddTime = r->UFallAdd;
    P.priz.holdTime = r->T;
    const char* kind = r->acdc ? "переменного" : "постоянного";
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    LogMsg(LOG_TEXT, "Настройка проверки прочности изоляции.\n  Напряжение проверки: %s %s тока\n",
           FormatVolts(P.voltage), kind);
    if (!LogSetupsNoDetail) LogMsg(LOG_TEXT, "  Нарастание напряжения:  %s\n", FormatSeconds(P.priz.riseTime));
    if (protection && P.priz.currentLimit > 9e-05) LogMsg(LOG_TEXT, "  Ток защиты: %s\n", FormatAmps(P.priz.currentLimit));
    LogMsg(LOG_TEXT, "  Время проверки:  %s\n", FormatSeconds(P.priz.holdTime));
    return 0;
}

}  // namespace

// Takes amperes and returns the level of the first row whose bound lies above the current, so the
// rows must stay in ascending order. Bounds are exclusive: 0.0444 A gives 90, exactly 0.045 A
// gives 100, and 0.08 A or more gives 200. CapacitiveAdvice uses it for the panel's
// recommendation.
int32_t ProtectionCurrentLevel(double I) {
    static const struct {
        double below;
        int32_t level;
    } kRows[] = {{0.002, 10}, {0.01, 20},  {0.015, 30}, {0.02, 40},  {0.025, 50},
                 {0.03, 60},  {0.035, 70}, {0.04, 80},  {0.045, 90}, {0.08, 100}};
    for (const auto& row : kRows)
        if (I < row.below) return row.level;
    return 200;
}

static intptr_t setuppriz_Query(int index) { return StepType<SetupPRIZ>::Query(index); }
static const StepTypeRegistrar registered({.query = setuppriz_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 30,
                                           .hwOptionIndex = 2, .traits = STEP_TRAIT_HARNESS});

// ----- the importers' constructors -----------------------------------------

StepRecord* SetupPRIZ_NewFromOk(const OkFileRecord* ok, int parent) {
    return NewStepOf<SetupPRIZ>(parent, [&](auto* r) {
        // Without a source record the step keeps the values it was created with. The protection
        // current is not imported.
        if (ok) {
            r->acdc = ok->PRIZ_AcDc;
            r->T = ok->PRIZ_Time;
            r->U = ok->PRIZ_U;
            r->URize = ok->PRIZ_Rize;
        }
    });
}
static const ImportMakerRegistrar<StepFromOk> fromOk("setuppriz", SetupPRIZ_NewFromOk);

// A task file marks the current kind only by the sign of U: written
// negative, the test is with alternating current.
StepRecord* SetupPRIZ_NewFromTask(const TaskSection*, const TaskParamGroup* group, int parent) {
    return NewStepOf<SetupPRIZ>(parent, [&](auto* r) {
        // The group carries no rise time here, so that field is left alone.
        if (group) {
            r->U = group->U;
            r->acdc = group->voltageSign ? 1 : 0;
            r->T = group->T;
        }
    });
}
static const ImportMakerRegistrar<StepFromTaskGroup> fromTask("setuppriz", SetupPRIZ_NewFromTask);

StepRecord* SetupPRIZ_NewFromChainTables(const ChainTableSet* tables, int parent, int row) {
    return NewStepOf<SetupPRIZ>(parent, [&](auto* r) {
        // A row outside the table leaves the new step unchanged.
        if (tables && row >= 0 && row < tables->rowCount) {
            const ChainTableRow& t = tables->rows[row];
            r->U = t.prizU;
            r->T = t.prizTime;
            // The casts drop fractions, so 1.5 s reads as 1 in the comment while the record keeps
            // 1.5. A text longer than the comment field is cut.
            std::snprintf(r->head.comment, sizeof r->head.comment, "%d В, %d с", static_cast<int>(t.prizU),
                          static_cast<int>(t.prizTime));
        }
    });
}
static const ImportMakerRegistrar<StepFromChainTablesIndexed> fromChainTables("setuppriz",
                                                                              SetupPRIZ_NewFromChainTables);

// Takes plain values instead of a source record and stores them unconditionally. The voltage is
// not checked here; Run refuses one above the limit of its kind.
StepRecord* SetupPRIZ_NewFromAcs(int parent, double volts, int32_t acdc, double seconds) {
    return NewStepOf<SetupPRIZ>(parent, [&](auto* r) {
        r->U = volts;
        r->acdc = acdc;
        r->T = seconds;
        std::snprintf(r->head.comment, sizeof r->head.comment, "%d В, %d с", static_cast<int>(volts),
                      static_cast<int>(seconds));
    });
}
static const ImportMakerRegistrar<StepFromAcsStrength> fromAcs("setuppriz", SetupPRIZ_NewFromAcs);
