// The insulation meter setup step "setupriz": test voltage, a preliminary
// lower voltage, the ohmmeter mode, rise and fall times, delay, aperture,
// the ground terminal, two-stage measuring and the display cap. Its run
// copies them into the RIZ settings that the insulation test applies.
#include <cmath>
#include <cstdio>

#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "stepSetupRIZ.h"
#include "steps_measure/MeasStep.h"

namespace {

constexpr char kTitle[] = "Настройка измерителя сопротивления изоляции";
constexpr char kKey[] = "setupriz";
// Rise times at or below this count as automatic; Read stores 0 for them.
constexpr double kAutoRise = 1e-15;

// The Record moves between file, panel and importers, and Run copies it into the live RIZ block.
// usemodeR is the main switch: with it set, the lower voltage and the rise and fall times are
// dimmed, not described and not saved. RizVoltageLimit supplies the ceiling that Fill, Load and
// Run share.
struct SetupRIZ : MeasStepBase<SetupRIZ> {
    struct Record {
        StepRecord head;
        int32_t usemodeR;
        int32_t twostep;
        // Turns on the preliminary stage at Ulow. Ulow keeps its value while this is off, so it
        // must not be used without checking this flag.
        int32_t uselowvolt;
        int32_t GND;
        double U;
        double Ulow;
        // Rise time in seconds; 0 means automatic, unlike measdelay, where the automatic marker is
        // a negative number.
        double URize;
        double UFallAdd;
        double aper;
        double measdelay;
        // Despite its name it works as an on switch: when nonzero, the cap in AboveMom applies.
        int32_t dontAboveMom;
        int32_t AboveMom;
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepSetupRIZ.uir";
    static constexpr int kPanel = SETUPRIZP;
    static const MeasStepPanels::Callback kCallbacks[5];

    static void Init(Record* r);
    static void FirstLoad(MeasStepPanels&);
    STEP_OWN_FUNCTIONS;
};
using SetupRIZRecord = SetupRIZ::Record;

const MeasModeSettings& DefaultsRIZ() { return MeasDefaults[MEAS_KIND_RIZ]; }
const MeasModeSettings& LiveRIZ() { return d6483 ? d6483->meas.blocks[MEAS_KIND_RIZ] : DefaultsRIZ(); }

// For these hardware types the ohmmeter mode keeps the step's own voltage; for the others Run
// substitutes a fixed 8 V.
bool MeterSetsItsVoltage() { return HwType == 4 || HwType == 8 || HwType == 9; }

auto& g_panels = StepType<SetupRIZ>::panels;

// Dims the controls that depend on the others, from the given states.
void Dim(int p, int modeR, int lowVolt, int riseAuto, int delayAuto, int aboveOn) {
    // In the normal mode two controls depend on their own toggles: the rise time is dimmed while
    // automatic, and the lower voltage while its switch is off. The ohmmeter mode overrides both
    // and dims the whole group.
    if (!modeR) {
        SetCtrlAttribute(p, SETUPRIZP_URIZE, ATTR_DIMMED, riseAuto ? 1 : 0);
        for (int c : {SETUPRIZP_URIZE_AUTO, SETUPRIZP_UFALLADD, SETUPRIZP_USE_LOW_VOLT, SETUPRIZP_GND})
            SetCtrlAttribute(p, c, ATTR_DIMMED, 0);
        SetCtrlAttribute(p, SETUPRIZP_U_LOW, ATTR_DIMMED, lowVolt ? 0 : 1);
        SetCtrlAttribute(p, SETUPRIZP_MODE_R_MSG, ATTR_VISIBLE, 0);
    } else {
        for (int c : {SETUPRIZP_URIZE, SETUPRIZP_URIZE_AUTO, SETUPRIZP_UFALLADD, SETUPRIZP_USE_LOW_VOLT,
                      SETUPRIZP_U_LOW, SETUPRIZP_GND})
            SetCtrlAttribute(p, c, ATTR_DIMMED, 1);
        SetCtrlAttribute(p, SETUPRIZP_MODE_R_MSG, ATTR_VISIBLE, 1);
    }
    // The cap and the delay apply in either mode, so they are set outside the branches.
    SetCtrlAttribute(p, SETUPRIZP_ABOVEMOM, ATTR_DIMMED, aboveOn ? 0 : 1);
    SetCtrlAttribute(p, SETUPRIZP_MEASDELAY, ATTR_DIMMED, delayAuto ? 1 : 0);
}

// One handler for five toggles. It collects all five states on each commit, because Dim works out
// every dependent control from the full set.
int DimCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int modeR = 0, lowVolt = 0, riseAuto = 0, delayAuto = 0, aboveOn = 0;
    GetCtrlVal(panel, SETUPRIZP_USE_MODE_R, &modeR);
    GetCtrlVal(panel, SETUPRIZP_USE_LOW_VOLT, &lowVolt);
    GetCtrlVal(panel, SETUPRIZP_URIZE_AUTO, &riseAuto);
    GetCtrlVal(panel, SETUPRIZP_MEASDELAY_AUTO, &delayAuto);
    GetCtrlVal(panel, SETUPRIZP_DONTABOVEMOM, &aboveOn);
    Dim(panel, modeR, lowVolt, riseAuto, delayAuto, aboveOn);
    return 0;
}

const MeasStepPanels::Callback SetupRIZ::kCallbacks[5] = {
    {SETUPRIZP_MEASDELAY_AUTO, DimCallback}, {SETUPRIZP_URIZE_AUTO, DimCallback},
    {SETUPRIZP_USE_MODE_R, DimCallback},     {SETUPRIZP_USE_LOW_VOLT, DimCallback},
    {SETUPRIZP_DONTABOVEMOM, DimCallback}};

// The caller picks the top: FirstLoad passes the block's own maximum, Fill the limit that the main
// parameters may have lowered.
void SetVoltageBounds(int p, double high) {
    for (int c : {SETUPRIZP_U, SETUPRIZP_U_LOW}) {
        SetCtrlAttribute(p, c, ATTR_MIN_VALUE, LiveRIZ().riz.minU);
        SetCtrlAttribute(p, c, ATTR_MAX_VALUE, high);
    }
}

// The lower voltage and the cap are literals here and must match those in Load, which uses the
// same 10 V and 100 for files that lack them.
void SetupRIZ::Init(Record* r) {
    const MeasModeSettings& d = DefaultsRIZ();
    r->U = d.voltage;
    r->Ulow = 10.0;
    r->URize = d.riz.riseTime;
    r->UFallAdd = d.riz.fallAddTime;
    r->aper = d.aperture;
    r->measdelay = d.delay;
    r->AboveMom = 100;
}

void SetupRIZ::FirstLoad(MeasStepPanels&) {
    // Handles that are not positive belong to no loaded panel and are passed over.
    for (int p : {g_panels.edit, g_panels.view})
        if (p > 0) SetVoltageBounds(p, LiveRIZ().riz.maxU);
}

void SetupRIZ::Fill(Record* r, int p) {
    // Set again on each fill, since the limit depends on the current configuration and may have
    // changed since the panel was loaded.
    SetVoltageBounds(p, RizVoltageLimit());
    SetCtrlVal(p, SETUPRIZP_U, r->U);
    SetCtrlVal(p, SETUPRIZP_GND, r->GND ? 1 : 0);
    SetCtrlVal(p, SETUPRIZP_TWOSTEP, r->twostep ? 1 : 0);
    SetCtrlVal(p, SETUPRIZP_USE_MODE_R, r->usemodeR ? 1 : 0);
    if (!r->usemodeR) {
        SetCtrlVal(p, SETUPRIZP_USE_LOW_VOLT, r->uselowvolt ? 1 : 0);
        SetCtrlVal(p, SETUPRIZP_U_LOW, r->Ulow);
    }
    SetCtrlVal(p, SETUPRIZP_DONTABOVEMOM, r->dontAboveMom ? 1 : 0);
    SetCtrlVal(p, SETUPRIZP_ABOVEMOM, r->AboveMom);
    const int delayAuto = r->measdelay < 0.0 ? 1 : 0;
    SetCtrlVal(p, SETUPRIZP_MEASDELAY, delayAuto ? 0.0 : r->measdelay);
    SetCtrlVal(p, SETUPRIZP_MEASDELAY_AUTO, delayAuto);
    const int riseAuto = r->URize > kAutoRise ? 0 : 1;
    SetCtrlVal(p, SETUPRIZP_URIZE, riseAuto ? 0.0 : r->URize);
    SetCtrlVal(p, SETUPRIZP_URIZE_AUTO, riseAuto);
    SetCtrlVal(p, SETUPRIZP_UFALLADD, r->UFallAdd);
    // The ring holds three apertures: the nearest stands for any other.
    double aper = 0.002;
    // Nearness is measured on a logarithmic scale, so ratios count and not differences. 0.1 s goes
    // to 0.2 (a factor of 2) and not to 0.02 (a factor of 5), although 0.02 is nearer by
    // subtraction. A zero or negative aperture is taken as 1e-9 to keep log10 defined, and ends up
    // at 0.002.
    for (double a : {0.02, 0.2})
        if (std::fabs(std::log10(r->aper > 0.0 ? r->aper : 1e-9) - std::log10(a)) <
            std::fabs(std::log10(r->aper > 0.0 ? r->aper : 1e-9) - std::log10(aper)))
            aper = a;
    SetCtrlVal(p, SETUPRIZP_APER, aper);
    // Comes from the values just worked out, because setting controls from code does not raise the
    // commit event that DimCallback waits for.
    Dim(p, r->usemodeR, r->uselowvolt, riseAuto, delayAuto, r->dontAboveMom);
}

int SetupRIZ::Read(Record* r, int p) {
    int changed = UpdateIntFromCtrl(p, SETUPRIZP_TWOSTEP, &r->twostep);
    changed += UpdateIntFromCtrl(p, SETUPRIZP_USE_MODE_R, &r->usemodeR);
    changed += ReadAutoDelay(p, SETUPRIZP_MEASDELAY_AUTO, SETUPRIZP_MEASDELAY, &r->measdelay);
    int on = 0;
    GetCtrlVal(p, SETUPRIZP_URIZE_AUTO, &on);
    if (on) {
        // Counts as a change only if a real rise time was stored, so reading an unedited automatic
        // step returns 0 for this setting.
        if (r->URize > kAutoRise) {
            r->URize = 0.0;
            ++changed;
        }
    } else {
        changed += UpdateDblFromCtrl(p, SETUPRIZP_URIZE, &r->URize);
    }
    changed += UpdateDblFromCtrl(p, SETUPRIZP_UFALLADD, &r->UFallAdd);
    changed += UpdateDblFromCtrl(p, SETUPRIZP_APER, &r->aper);
    changed += UpdateDblFromCtrl(p, SETUPRIZP_U, &r->U);
    changed += UpdateIntFromCtrl(p, SETUPRIZP_GND, &r->GND);
    changed += UpdateIntFromCtrl(p, SETUPRIZP_USE_LOW_VOLT, &r->uselowvolt);
    // Uses the switch as just read: turning it on takes the voltage in the same call, and turning
    // it off leaves the stored Ulow alone.
    if (r->uselowvolt) changed += UpdateDblFromCtrl(p, SETUPRIZP_U_LOW, &r->Ulow);
    changed += UpdateIntFromCtrl(p, SETUPRIZP_DONTABOVEMOM, &r->dontAboveMom);
    if (r->dontAboveMom) changed += UpdateIntFromCtrl(p, SETUPRIZP_ABOVEMOM, &r->AboveMom);
    return changed;
}

void SetupRIZ::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    // The cast drops the fraction, so 99.9 is described as 99 V.
    out.Printf("Напряжение проверки %d В\n", static_cast<int>(r->U));
    if (r->usemodeR) {
        out.Printf("%s", "Используется режим омметра (для измерителя OMRIK4/CUDRA1000 напряжение = 8 В!)\n");
    } else {
        if (r->uselowvolt)
            out.Printf("Напряжение предварительной проверки %d В\n", static_cast<int>(r->Ulow));
        out.Printf("%s", "Нарастание напряжения: ");
        if (r->URize > kAutoRise) out.Printf("%s.\n", FormatSeconds(r->URize));
        else out.Printf("%s", "автоматическое\n");
        if (r->UFallAdd != 0.0)
            out.Printf("Добавочная задержка снятия напряжения: %s.\n", FormatSeconds(r->UFallAdd));
    }
    out.Printf("%s", "Задержка перед измерением: ");
    if (r->measdelay >= 0.0) out.Printf("%s.\n", FormatSeconds(r->measdelay));
    else out.Printf("%s", "автоматическая\n");
    out.Printf("Апертура %s.\n", FormatSeconds(r->aper));
    if (r->GND) out.Printf("%s", "Используется измерение относительноклеммы Ix (GND)\n");
    if (r->twostep) out.Printf("%s", "Двухэтапное измерение\n");
}

int SetupRIZ::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrDbl(params, "U", r->U);
    XmlSetAttrInt(params, "GND", r->GND);
    if (r->twostep) XmlSetAttrInt(params, "twostep", r->twostep);
    // In the ohmmeter mode the lower voltage and the rise and fall times are not written. Such a
    // step loads back with an automatic rise, no added fall time and Ulow at 10 V.
    if (!r->usemodeR) {
        XmlSetAttrInt(params, "uselowvolt", r->uselowvolt);
        if (r->uselowvolt) XmlSetAttrDbl(params, "Ulow", r->Ulow);
        XmlSetAttrDbl(params, "URize", r->URize);
        XmlSetAttrDbl(params, "UFallAdd", r->UFallAdd);
    } else {
        XmlSetAttrInt(params, "usemodeR", r->usemodeR);
    }
    XmlSetAttrDbl(params, "aper", r->aper);
    XmlSetAttrDbl(params, "measdelay", r->measdelay);
    XmlSetAttrInt(params, "dontAboveMom", r->dontAboveMom);
    if (r->dontAboveMom) XmlSetAttrDbl(params, "AboveMom", r->AboveMom);
    return 0;
}

int SetupRIZ::Load(Record* r, XmlElemHandle params) {
    // Loading starts from zeros, not from the measurement defaults that Init uses, so nothing from
    // the record's earlier contents survives.
    r->U = r->URize = r->UFallAdd = r->aper = r->measdelay = 0.0;
    r->GND = r->twostep = r->usemodeR = r->uselowvolt = r->dontAboveMom = 0;
    // The lower voltage and the display cap are written only while they are
    // in effect: without them the step keeps the values it was made with, as
    // the editor showed them dimmed.
    r->Ulow = 10.0;
    r->AboveMom = 100;
    XmlGetAttrDbl(params, "U", &r->U);
    XmlGetAttrInt(params, "GND", &r->GND);
    XmlGetAttrInt(params, "twostep", &r->twostep);
    XmlGetAttrInt(params, "usemodeR", &r->usemodeR);
    if (!r->usemodeR) {
        XmlGetAttrInt(params, "uselowvolt", &r->uselowvolt);
        // Read into a local first, so Ulow changes only when the call reports success.
        if (double v = 0.0; XmlGetAttrDbl(params, "Ulow", &v) == 0) r->Ulow = v;
        XmlGetAttrDbl(params, "URize", &r->URize);
        XmlGetAttrDbl(params, "UFallAdd", &r->UFallAdd);
    }
    XmlGetAttrDbl(params, "aper", &r->aper);
    XmlGetAttrDbl(params, "measdelay", &r->measdelay);
    XmlGetAttrInt(params, "dontAboveMom", &r->dontAboveMom);
    if (int v = 0; XmlGetAttrInt(params, "AboveMom", &v) == 0) r->AboveMom = v;
    // Checked after all attributes are in, because both voltages are compared with the same limit.
    const double limit = RizVoltageLimit();
    // No configured limit (no main unit described): nothing to lower to;
    // lowering to 0 V would wipe the program's voltages.
    if (!(limit > 0.0)) return 0;
    SetupClampNotice& note = SetupClampNotices[2];
    // Lowers the stored voltage itself: with a limit of 500 V, a step saved at 1000 V is loaded as
    // 500 V and would be saved again as such.
    if (r->U > limit) {
        r->U = limit;
        note = {1, LiveRIZ().riz.minU, limit};
    }
    if (r->Ulow > limit) {
        r->Ulow = limit;
        // An unused lower voltage is corrected silently. When both voltages are lowered they share
        // one notice, which holds the same bounds either way.
        if (r->uselowvolt) note = {1, LiveRIZ().riz.minU, limit};
    }
    return 0;
}

// The voltage check comes first, before the configuration is looked for and before anything is
// written. A refused step returns -1 and leaves the live settings untouched, and the check works
// without a configuration too, against the defaults' limit.
int SetupRIZ::Run(Record* r) {
    const double limit = RizVoltageLimit();
    const bool eightVolts = r->usemodeR && !MeterSetsItsVoltage();
    // Finds the highest voltage the step asks for. With U at 400 V and the lower voltage in use at
    // 600 V, check becomes 600, and a limit of 500 V refuses the step.
    double check = r->uselowvolt && r->Ulow != 0.0 ? r->Ulow : 0.0;
    if (r->U > check) check = r->U;
    if (eightVolts) check = 8.0;
    // The factor forgives rounding: at 1000 V anything up to 1000.001 passes. A limit of 0 means
    // none is known, and then no voltage is refused.
    if (limit > 0.0 && limit * 1.000001 < check) {
        LogMsg(LOG_TEXT, "ОШИБКА: Напряжение измерения %d больше допустимого %d!\n", static_cast<int>(check),
               static_cast<int>(limit));
        return -1;
    }
    if (!d6483) return 0;
    MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
    riz.voltage = eightVolts ? 8.0 : r->U;
    riz.riz.viaResistanceMode = r->usemodeR;
    // 0 tells the rest of the run that there is no preliminary stage; the log below relies on this
    // to choose between one voltage and two.
    riz.riz.stage1Voltage = !r->usemodeR && r->uselowvolt ? r->Ulow : 0.0;
    riz.riz.connectIxGnd = r->GND;
    riz.aperture = r->aper;
    riz.delay = r->measdelay;
    riz.riz.riseTime = r->URize;
    riz.riz.fallAddTime = r->UFallAdd;
    // These three sit beside the per-kind blocks, not inside the RIZ block, so they are written
    // through meas directly.
    d6483->meas.baseOnRIZ = r->twostep;
    d6483->meas.rizLimitFromSetting = r->dontAboveMom;
    d6483->meas.rizLimitMOhm = r->AboveMom;
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    if (riz.riz.stage1Voltage > 0.0)
        LogMsg(LOG_TEXT, "Настройка измерения сопротивления изоляции.\n  Напряжение измерения: %s / %s\n",
               FormatVolts(riz.riz.stage1Voltage), FormatVolts(riz.voltage));
    else
        LogMsg(LOG_TEXT, "Настройка измерения сопротивления изоляции.\n  Напряжение измерения: %s\n",
               FormatVolts(riz.voltage));
    if (!LogSetupsNoDetail) {
        // The rise time is logged only outside the ohmmeter mode, where it has a meaning.
        if (!r->usemodeR)
            LogMsg(LOG_TEXT, "  Нарастание напряжения:  %s\n",
                   riz.riz.riseTime <= 0.0 ? "автоматическое" : FormatSeconds(riz.riz.riseTime));
        LogMsg(LOG_TEXT, "  Задержка перед измерением:  %s\n  Апертура:  %s\n",
               riz.delay < 0.0 ? "автоматическая" : FormatSeconds(riz.delay), FormatSeconds(riz.aperture));
    }
    return 0;
}

}  // namespace

// The main parameter counts only if it lies strictly between the block's bounds. With bounds of 10
// and 1000 V, 500 gives 500, while 0, 5 or 2000 leave 1000. Without a configuration the defaults'
// maximum is returned.
double RizVoltageLimit() {
    const MeasModeSettings& riz = LiveRIZ();
    double limit = riz.riz.maxU;
    const double program = d6483 ? d6483->megohmmeterMaxU : 0.0;
    if (program > riz.riz.minU && program < riz.riz.maxU) limit = program;
    return limit;
}

static intptr_t setupriz_Query(int index) { return StepType<SetupRIZ>::Query(index); }
static const StepTypeRegistrar registered({.query = setupriz_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 20,
                                           .hwOptionIndex = 2, .traits = STEP_TRAIT_HARNESS});

// ----- the importers' constructors -----------------------------------------

StepRecord* SetupRIZ_NewFromOk(const OkFileRecord* ok, int parent) {
    // Only the delay, aperture, voltage and rise time come from the imported record; a null one
    // changes nothing.
    return NewStepOf<SetupRIZ>(parent, [&](auto* r) {
        if (ok) {
            r->measdelay = ok->RIZ_Delay;
            r->aper = ok->RIZ_Aper;
            r->U = ok->RIZ_U;
            r->URize = ok->RIZ_Rize;
        }
    });
}
static const ImportMakerRegistrar<StepFromOk> fromOk("setupriz", SetupRIZ_NewFromOk);

static StepRecord* SetupRIZ_NewFromTask(const TaskSection*, const TaskParamGroup* group, int parent) {
    return NewStepOf<SetupRIZ>(parent, [&](auto* r) {
        // Steps made from a task have the display cap switched on at 500, in place of the 100 that
        // Init sets.
        r->dontAboveMom = 1;
        r->AboveMom = 500;
        if (group) r->U = group->U;
    });
}
static const ImportMakerRegistrar<StepFromTaskGroup> fromTask("setupriz", SetupRIZ_NewFromTask);

StepRecord* SetupRIZ_NewFromChainTables(const ChainTableSet* tables, int parent, int group) {
    return NewStepOf<SetupRIZ>(parent, [&](auto* r) {
        // The index is checked at both ends, so a missing table set or a group outside it leaves
        // the voltage and the comment as they were.
        if (tables && group >= 0 && group < tables->groupCount) {
            const ChainTableGroup& g = tables->groups[group];
            r->U = g.rizU;
            // The comment tells steps of different groups apart: 500 V with a norm of 20 gives
            // "500 В, 20 МОм". Fractions are dropped, and text too long for the field is cut off.
            std::snprintf(r->head.comment, sizeof r->head.comment, "%d В, %d МОм", static_cast<int>(g.rizU),
                          static_cast<int>(g.rizNorm));
        }
    });
}
static const ImportMakerRegistrar<StepFromChainTablesIndexed> fromChainTables("setupriz", SetupRIZ_NewFromChainTables);

StepRecord* SetupRIZ_NewFromAcs(int parent, double volts) {
    return NewStepOf<SetupRIZ>(parent, [&](auto* r) {
        // The voltage is taken as given, with no limit applied here; Run compares it with the
        // limit before using it.
        r->U = volts;
        std::snprintf(r->head.comment, sizeof r->head.comment, "%d В", static_cast<int>(volts));
    });
}
static const ImportMakerRegistrar<StepFromAcsValue> fromAcs("setupriz", SetupRIZ_NewFromAcs);
