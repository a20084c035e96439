// The resistance meter setup step "setupr": how the following resistance
// measurements are made (range or automatic range with its ceiling, delay,
// aperture, explicit current and voltage limit, four-wire, two-step). Its
// run copies the settings into the configuration block's R settings.
#include <cmath>
#include <cstdio>

#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "stepSetupR.h"
#include "steps_measure/MeasStep.h"

// Shared between the two meter setup steps: SetupR's Load puts a corrected current in slot 0 and a
// corrected voltage limit in slot 1, and the insulation step's Load writes slot 2. A load that
// corrects nothing leaves its slot as it was.
SetupClampNotice SetupClampNotices[4] = {};
static int32_t ResistanceTwoStep = 0;

namespace {

constexpr char kTitle[] = "Настройка измерителя сопротивления";
constexpr char kKey[] = "setupr";

// The Record is the step's whole state. Load or an importer fills it, Fill and Read carry it to
// and from the panel, Describe and Save only read it, and Run pushes it into the live R block.
// Currents stay in amperes here; only the panel shows milliamperes.
struct SetupR : MeasStepBase<SetupR> {
    struct Record {
        StepRecord head;
        // 0 means automatic ranging; otherwise the range in ohms, matched against kRangeSteps.
        double range;
        // Ceiling for automatic ranging. Values up to 1.0 mean "not set" and go through
        // EffectiveCeiling, which turns them into 100 kOhm.
        double maxrange;
        double aper;
        // Any negative value means an automatic delay; 0 is a real setting of no delay.
        double measdelay;
        // Switches from choosing a range to giving the current and voltage limit explicitly. r4xI
        // and r4xU are shown, described and saved only while this is set.
        int32_t r4x;
        double r4xI;
        double r4xU;
        int32_t r4w;
        int32_t twostep;
        // Not saved: the settings a stored step lacked and got their defaults.
        int32_t defaulted;
    };
    // The :: is needed: without it the initialiser would name the member being declared instead of
    // the constant above.
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepSetupR.uir";
    static constexpr int kPanel = SETUPRP;
    static const MeasStepPanels::Callback kCallbacks[2];

    static void Init(Record* r);
    STEP_OWN_FUNCTIONS;
};
using SetupRRecord = SetupR::Record;
// Bits for Record::defaulted, so they combine: a step lacking both aperture and voltage limit gets
// 1 | 4 = 5.
enum : int32_t { DEFAULTED_APER = 1, DEFAULTED_I = 2, DEFAULTED_U = 4 };

// Position is the value exchanged with the range and ceiling rings and also the index into
// kRangeNames, so both tables must keep the same order and length. Entry 0 is automatic, and the
// rest must ascend because RangeIndex takes the first match.
constexpr double kRangeSteps[9] = {0.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
const char* const kRangeNames[9] = {"автовыбор",          "10 Ом   (5 мА)",    "100 Ом  (0.9 мА)",
                                    "1 кОм   (0.9 мА)",   "10 кОм  (91 мкА)",  "100 кОм (11 мкА)",
                                    "1 МОм   (2 мкА)",    "10 МОм  (0.25 мА)", "100 МОм (0.25 мкА)"};

// Returns the first step that covers the value, with 1 % of slack for inexact numbers. 100.5 gives
// index 2, since 100 * 1.01 = 101 covers it, while 2000 goes up to index 4 (10 kOhm). Zero and
// negative values give 0; values above the top step give 8.
int RangeIndex(double value) {
    for (int i = 0; i < 9; ++i)
        if (kRangeSteps[i] * 1.01 >= value) return i;
    return 8;
}

double EffectiveCeiling(double maxrange) { return maxrange > 1.0 ? maxrange : 100000.0; }

const MeasModeSettings& DefaultsR() { return MeasDefaults[MEAS_KIND_R]; }
// Falls back to the defaults while no configuration is loaded, so Limits and the panel work
// without one.
const MeasModeSettings& LiveR() { return d6483 ? d6483->meas.blocks[MEAS_KIND_R] : DefaultsR(); }

// The present limits: the hardware's, the tops lowered to the main
// parameters' ohmmeter limits.
void Limits(double& lowU, double& highU, double& lowI, double& highI) {
    const MeasModeSettings& r = LiveR();
    lowU = r.r.minU;
    highU = r.r.maxU;
    lowI = r.r.minI;
    highI = r.r.maxI;
    // Without a configuration there are no main parameters to read, so the block's own limits
    // stand.
    if (!d6483) return;
    // The main parameters' ohmmeter limits (0: the hardware's own).
    if (d6483->ohmmeterMaxU > 0.1 && d6483->ohmmeterMaxU < highU) highU = d6483->ohmmeterMaxU;
    // A main parameter can only lower the top. With highI at 0.1 A, a setting of 0.01 A takes
    // effect, while 0.5 A is ignored.
    if (d6483->ohmmeterMaxI > 0.0001 && d6483->ohmmeterMaxI < highI) highI = d6483->ohmmeterMaxI;
}

auto& g_panels = StepType<SetupR>::panels;

// The range ring and the current and voltage fields replace each other, so exactly one way of
// choosing the measurement is visible. The ceiling ring is not touched here.
void ApplyDependents(int p, int r4x, int delayAuto) {
    SetCtrlAttribute(p, SETUPRP_RANGE, ATTR_VISIBLE, r4x ? 0 : 1);
    SetCtrlAttribute(p, SETUPRP_R4X_I, ATTR_VISIBLE, r4x ? 1 : 0);
    SetCtrlAttribute(p, SETUPRP_R4X_U, ATTR_VISIBLE, r4x ? 1 : 0);
    SetCtrlAttribute(p, SETUPRP_MEASDELAY, ATTR_DIMMED, delayAuto ? 1 : 0);
}

// Serves both toggles. It rereads both on every commit, because ApplyDependents sets all dependent
// controls at once and needs the complete state.
int R4XCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int r4x = 0, autoDelay = 0;
    GetCtrlVal(panel, SETUPRP_R4X, &r4x);
    GetCtrlVal(panel, SETUPRP_MEASDELAY_AUTO, &autoDelay);
    ApplyDependents(panel, r4x, autoDelay);
    return 0;
}

const MeasStepPanels::Callback SetupR::kCallbacks[2] = {{SETUPRP_R4X, R4XCallback}, {SETUPRP_MEASDELAY_AUTO, R4XCallback}};

// Takes its values from MeasDefaults and not from the live block, so settings left there by an
// earlier Run don't leak into a new step.
void SetupR::Init(Record* r) {
    r->aper = DefaultsR().aperture;
    r->measdelay = DefaultsR().delay;
    r->r4xI = DefaultsR().current;
    r->r4xU = DefaultsR().voltage;
}

void SetupR::Fill(Record* r, int p) {
    SetCtrlVal(p, SETUPRP_RANGE, RangeIndex(r->range));
    int ceiling = RangeIndex(EffectiveCeiling(r->maxrange));
    // The ceiling shown never goes below index 3, 1 kOhm; an unset ceiling shows as index 5, 100
    // kOhm.
    SetCtrlVal(p, SETUPRP_MAXRANGE, ceiling < 3 ? 3 : ceiling);
    double lowU, highU, lowI, highI;
    Limits(lowU, highU, lowI, highI);
    // The bounds go in before the values further down, so those land in controls that already
    // carry the present limits. The current is scaled to mA: 0.005 A is shown as 5.
    SetCtrlAttribute(p, SETUPRP_R4X_U, ATTR_MIN_VALUE, lowU);
    SetCtrlAttribute(p, SETUPRP_R4X_U, ATTR_MAX_VALUE, highU);
    SetCtrlAttribute(p, SETUPRP_R4X_I, ATTR_MIN_VALUE, 1000.0 * lowI);
    SetCtrlAttribute(p, SETUPRP_R4X_I, ATTR_MAX_VALUE, 1000.0 * highI);
    const int autoDelay = r->measdelay < 0.0 ? 1 : 0;
    // The negative marker for an automatic delay is never shown; the field gets 0 and the toggle
    // carries the meaning.
    SetCtrlVal(p, SETUPRP_MEASDELAY, autoDelay ? 0.0 : r->measdelay);
    SetCtrlVal(p, SETUPRP_MEASDELAY_AUTO, autoDelay);
    SetCtrlVal(p, SETUPRP_TWOSTEP, r->twostep ? 1 : 0);
    SetCtrlVal(p, SETUPRP_R4W, r->r4w ? 1 : 0);
    SetCtrlVal(p, SETUPRP_R4X, r->r4x ? 1 : 0);
    SetCtrlVal(p, SETUPRP_R4X_I, 1000.0 * r->r4xI);
    SetCtrlVal(p, SETUPRP_R4X_U, r->r4xU);
    SetCtrlVal(p, SETUPRP_APER, r->aper);
    ApplyDependents(p, r->r4x, autoDelay);
}

// Returns how many settings differed from the record, 0 meaning that nothing was edited.
int SetupR::Read(Record* r, int p) {
    int changed = 0;
    int index = 0;
    GetCtrlVal(p, SETUPRP_RANGE, &index);
    if (index < 0 || index > 8) index = 0;
    if (std::fabs(kRangeSteps[index] - r->range) > 1e-15) {
        r->range = kRangeSteps[index];
        ++changed;
    }
    GetCtrlVal(p, SETUPRP_MAXRANGE, &index);
    if (index < 0 || index > 8) index = 5;
    // Compares with the effective ceiling, not the raw field. An unset maxrange of 0 is shown as
    // 100 kOhm, reads back as 1e5, and so neither counts as a change nor overwrites the 0.
    if (std::fabs(kRangeSteps[index] - EffectiveCeiling(r->maxrange)) > 1e-15) {
        r->maxrange = kRangeSteps[index];
        ++changed;
    }
    changed += ReadAutoDelay(p, SETUPRP_MEASDELAY_AUTO, SETUPRP_MEASDELAY, &r->measdelay);
    changed += UpdateDblFromCtrl(p, SETUPRP_APER, &r->aper);
    changed += UpdateIntFromCtrl(p, SETUPRP_TWOSTEP, &r->twostep);
    changed += UpdateIntFromCtrl(p, SETUPRP_R4W, &r->r4w);
    changed += UpdateIntFromCtrl(p, SETUPRP_R4X, &r->r4x);
    // r4x has just been updated from the panel, so switching the mode on picks up its current and
    // voltage in the same call. With the mode off the hidden fields are ignored and the record
    // keeps its values.
    if (r->r4x) {
        // The control works in mA and the record in amperes, so the comparison is made on a scaled
        // copy and converted back only after a change.
        double mA = 1000.0 * r->r4xI;
        if (UpdateDblFromCtrl(p, SETUPRP_R4X_I, &mA)) {
            r->r4xI = mA / 1000.0;
            ++changed;
        }
        changed += UpdateDblFromCtrl(p, SETUPRP_R4X_U, &r->r4xU);
    }
    return changed;
}

void SetupR::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    if (r->r4x) {
        out.Printf("Ток измерения: %s.\n", FormatAmps(r->r4xI));
        out.Printf("Ограничение напряжения: %s.\n", FormatVolts(r->r4xU));
        if (r->defaulted & DEFAULTED_I) DescribeDefaulted("ток измерения", FormatAmps(r->r4xI), out);
        if (r->defaulted & DEFAULTED_U)
            DescribeDefaulted("ограничение напряжения", FormatVolts(r->r4xU), out);
    } else {
        out.Printf("%s", "Диапазон: ");
        if (r->range > 0.0) out.Printf("%s.\n", FormatOhmsValue(r->range));
        else if (r->maxrange > 1.0) out.Printf("автовыбор, до %s.\n", FormatOhmsValue(r->maxrange));
        else out.Printf("%s", "автовыбор, до 100 кОм.\n");
    }
    out.Printf("%s", "Задержка перед измерением: ");
    if (r->measdelay >= 0.0) out.Printf("%s.\n", FormatSeconds(r->measdelay));
    else out.Printf("%s", "автоматическая\n");
    out.Printf("Апертура %s.\n", FormatSeconds(r->aper));
    if (r->defaulted & DEFAULTED_APER) DescribeDefaulted("апертура", FormatSeconds(r->aper), out);
    if (r->r4w) out.Printf("%s", "Четырех-проводная схема подключения\n");
    if (r->twostep) out.Printf("%s", "Двухэтапное измерение\n");
}

int SetupR::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrDbl(params, "range", r->range);
    // An unset ceiling is left out rather than written as 100 kOhm, so it stays distinguishable
    // from a chosen one.
    if (r->maxrange > 1.0) XmlSetAttrDbl(params, "maxrange", r->maxrange);
    XmlSetAttrDbl(params, "aper", r->aper);
    XmlSetAttrDbl(params, "measdelay", r->measdelay);
    if (r->twostep) XmlSetAttrInt(params, "twostep", r->twostep);
    if (r->r4w) XmlSetAttrInt(params, "r4w", r->r4w);
    if (r->r4x) {
        XmlSetAttrInt(params, "r4x", r->r4x);
        XmlSetAttrDbl(params, "r4xI", r->r4xI);
        XmlSetAttrDbl(params, "r4xU", r->r4xU);
    }
    return 0;
}

int SetupR::Load(Record* r, XmlElemHandle params) {
    r->defaulted = 0;
    XmlGetAttrDbl(params, "range", &r->range);
    XmlGetAttrDbl(params, "maxrange", &r->maxrange);
    // An integration time of 0 is no setting: a step without it keeps the
    // measurement defaults' aperture.
    if (XmlGetAttrDbl(params, "aper", &r->aper) != 0 || !(r->aper > 0.0)) {
        r->aper = DefaultsR().aperture;
        r->defaulted |= DEFAULTED_APER;
    }
    XmlGetAttrDbl(params, "measdelay", &r->measdelay);
    XmlGetAttrInt(params, "twostep", &r->twostep);
    XmlGetAttrInt(params, "r4w", &r->r4w);
    XmlGetAttrInt(params, "r4x", &r->r4x);
    // Save leaves the current and voltage out when the mode is off, so fixed values of 10 mA and 1
    // V stand in for them and no limits are checked.
    if (!r->r4x) {
        r->r4xI = 0.01;
        r->r4xU = 1.0;
        return 0;
    }
    // Without a current the norm check divides by zero: the default current
    // and voltage stand for missing ones.
    if (XmlGetAttrDbl(params, "r4xI", &r->r4xI) != 0 || !(r->r4xI > 0.0)) {
        r->r4xI = DefaultsR().current;
        r->defaulted |= DEFAULTED_I;
    }
    if (XmlGetAttrDbl(params, "r4xU", &r->r4xU) != 0 || !(r->r4xU > 0.0)) {
        r->r4xU = DefaultsR().voltage;
        r->defaulted |= DEFAULTED_U;
    }
    double lowU, highU, lowI, highI;
    // Limits are applied after the defaults have been filled in, so a default beyond the present
    // limits is lowered as well.
    Limits(lowU, highU, lowI, highI);
    // Corrects the record itself, so a later Save writes the corrected number. With a top of 0.01
    // A, a stored 0.05 A becomes 0.01 A and the notice keeps the bounds that were applied.
    auto clamp = [](double& v, double low, double high, SetupClampNotice& note) {
        if (v < low || v > high) {
            v = v < low ? low : high;
            note = {1, low, high};
        }
    };
    clamp(r->r4xI, lowI, highI, SetupClampNotices[0]);
    clamp(r->r4xU, lowU, highU, SetupClampNotices[1]);
    return 0;
}

int SetupR::Run(Record* r) {
    if (!r || !d6483) return 0;
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    R.range = r->range;
    R.autoLimit = EffectiveCeiling(r->maxrange);
    R.aperture = r->aper;
    R.delay = r->measdelay;
    const int32_t fourWire = r->r4w ? 1 : 0;
    // Must come before the new wiring flag is stored, so UnitApply still runs with the old one. It
    // is skipped when the wiring stays the same or there is no hardware.
    if (d6483->meas.fourWire != fourWire && UnitStagedSince() > 0.001 && !WithoutHardware)
        UnitApply(MainSession());
    d6483->meas.fourWire = fourWire;
    ResistanceTwoStep = r->twostep ? 1 : 0;
    R.r.sourceMode = r->r4x ? 1 : 0;
    R.current = r->r4xI;
    R.voltage = r->r4xU;
    int index = 0;
    if (r->r4x) {
        // Clamps the live block only; the record keeps what the user asked for, which lets the
        // warnings show both numbers. Bits 0 and 1 of the result concern the current, bits 2 and 3
        // the voltage.
        const int changed = ClampMeasSettings(&R);
        if (changed & 3)
            LogMsg(LOG_WARNING, "Скорректирован ток измерения R: %s => %s", FormatAmps(r->r4xI),
                   FormatAmps(R.current));
        if (changed & 12)
            LogMsg(LOG_WARNING, "Скорректирован напряжение измерения R: %s => %s", FormatVolts(r->r4xU),
                   FormatVolts(R.voltage));
    } else {
        index = RangeIndex(R.range);
    }
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    if (r->r4x)
        LogMsg(LOG_TEXT, "Настройка измерения сопротивления.\n  Ток измерения: %s\n  Ограничение напряжения: %s\n",
               FormatAmps(r->r4xI), FormatVolts(r->r4xU));
    else if (LogSetupsNoDetail || index != 0)
        LogMsg(LOG_TEXT, "Настройка измерения сопротивления.\n  Диапазон: %s\n", kRangeNames[index]);
    else
        LogMsg(LOG_TEXT, "Настройка измерения сопротивления.\n  Диапазон: автовыбор, до %s\n",
               kRangeNames[RangeIndex(R.autoLimit)]);
    if (!LogSetupsNoDetail)
        LogMsg(LOG_TEXT, "  Задержка перед измерением:  %s\n  Апертура:  %s\n",
               R.delay < 0.0 ? "автоматическая" : FormatSeconds(R.delay), FormatSeconds(R.aperture));
    if (r->r4w) LogMsg(LOG_TEXT, "%s", "  Четырех-проводная схема подключения\n");
    return 0;
}

}  // namespace

static intptr_t setupr_Query(int index) { return StepType<SetupR>::Query(index); }
// Registration happens as a side effect of constructing this static object, so nothing in this
// source has to call it.
static const StepTypeRegistrar registered({.query = setupr_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 10,
                                           .hwOptionIndex = 1, .traits = STEP_TRAIT_HARNESS});

// ----- the importers' constructors -----------------------------------------

StepRecord* SetupR_NewFromOk(const OkFileRecord* ok, int parent) {
    return NewStepOf<SetupR>(parent, [&](auto* r) {
        if (ok) {
            r->measdelay = ok->R_Delay;
            r->aper = ok->R_Aper;
            r->r4w = ok->ZERKA4WIRE;
        }
    });
}
static const ImportMakerRegistrar<StepFromOk> fromOk("setupr", SetupR_NewFromOk);

StepRecord* SetupR_NewFromTask(const TaskSection*, const TaskParamGroup*, int parent) {
    return NewStepOf<SetupR>(parent, [&](auto* r) {
        r->aper = 0.02;
    });
}
static const ImportMakerRegistrar<StepFromTaskGroup> fromTask("setupr", SetupR_NewFromTask);

StepRecord* SetupR_NewFromChainTables(const ChainTableSet*, int parent) {
    return NewStepOf<SetupR>(parent, [&](auto* r) {
        r->aper = 0.02;
        r->r4w = 1;
    });
}
static const ImportMakerRegistrar<StepFromChainTables> fromChainTables("setupr", SetupR_NewFromChainTables);

// Passing null is fine because the chain table maker ignores its tables; both sources give a
// four-wire step with a 0.02 s aperture.
StepRecord* SetupR_NewFromAcs(int parent) { return SetupR_NewFromChainTables(nullptr, parent); }
static const ImportMakerRegistrar<StepFromAcs> fromAcs("setupr", SetupR_NewFromAcs);
