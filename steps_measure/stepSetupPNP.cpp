// The PN-junction meter setup step "setuppnp": the measuring current, the
// voltage limit and the connection of the following diode measurements.
// Its run copies them into the configuration block's PN settings; it
// measures nothing.
#include <cstdio>

#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "stepSetupPNP.h"
#include "steps_measure/MeasStep.h"

namespace {

const MeasModeSettings& DefaultsPNP() { return MeasDefaults[MEAS_KIND_PNP]; }

// The current's limits in milliamperes: the standard mode's 1..10 mA, the
// VDROP mode's 0.1 mA .. 2 A.
void ApplyMode(int p, int r4x) {
    SetCtrlAttribute(p, SETUPPNPP_U, ATTR_DIMMED, r4x ? 0 : 1);
    SetCtrlAttribute(p, SETUPPNPP_MSG_U, ATTR_DIMMED, r4x ? 0 : 1);
    SetCtrlAttribute(p, SETUPPNPP_R4W, ATTR_DIMMED, r4x ? 0 : 1);
    // The low limit first: coming from VDROP the value is pulled up before
    // the top comes down.
    SetCtrlAttribute(p, SETUPPNPP_I, ATTR_MIN_VALUE, r4x ? 0.1 : 1.0);
    SetCtrlAttribute(p, SETUPPNPP_I, ATTR_MAX_VALUE, r4x ? 2000.0 : 10.0);
}

int R4XCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int r4x = 0;
    GetCtrlVal(panel, SETUPPNPP_R4X, &r4x);
    ApplyMode(panel, r4x);
    return 0;
}

struct SetupPNP : MeasStepBase<SetupPNP> {
    struct Record {
        StepRecord head;
        double I;  // mA
        double U;
        int32_t R4X;
        int32_t R4W;
    };
    static constexpr const char* kTitle = "Настройка измерителя параметров PN-переходов";
    static constexpr const char* kKey = "setuppnp";
    static constexpr const char* kPanelFile = "stepSetupPNP.uir";
    static constexpr int kPanel = SETUPPNPP;
    static constexpr MeasStepPanels::Callback kCallbacks[] = {{SETUPPNPP_R4X, R4XCallback}};

    static void Init(Record* r) {
        r->I = DefaultsPNP().current;
        r->U = DefaultsPNP().voltage;
        r->R4X = DefaultsPNP().pnp.sourceMode ? 1 : 0;
        r->R4W = 0;
    }

    static void Fill(Record* r, int p) {
        ApplyMode(p, r->R4X);
        SetCtrlVal(p, SETUPPNPP_I, r->I);
        SetCtrlVal(p, SETUPPNPP_U, r->U);
        SetCtrlVal(p, SETUPPNPP_R4X, r->R4X ? 1 : 0);
        SetCtrlVal(p, SETUPPNPP_R4W, r->R4W ? 1 : 0);
    }

    static int Read(Record* r, int p) {
        int changed = UpdateIntFromCtrl(p, SETUPPNPP_R4X, &r->R4X);
        // Outside VDROP the dimmed fields are kept but are no change.
        const int vdrop = UpdateDblFromCtrl(p, SETUPPNPP_U, &r->U) + UpdateIntFromCtrl(p, SETUPPNPP_R4W, &r->R4W);
        if (r->R4X) changed += vdrop;
        changed += UpdateDblFromCtrl(p, SETUPPNPP_I, &r->I);
        return changed;
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        out.Printf("Ток измерения: %.1f мА\n", r->I);
        if (r->R4X) {
            out.Printf("Ограничение напряжения: %.1f В\n", r->U);
            if (r->R4W) out.Printf("%s", "Четырех-проводная схема подключения\n");
        }
        return;
    }

    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrDbl(params, "I", r->I);
        if (r->R4X) {
            XmlSetAttrInt(params, "R4X", r->R4X);
            XmlSetAttrDbl(params, "U", r->U);
            XmlSetAttrInt(params, "R4W", r->R4W);
        }
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrDbl(params, "I", &r->I);
        XmlGetAttrInt(params, "R4X", &r->R4X);
        if (r->R4X) {
            XmlGetAttrDbl(params, "U", &r->U);
            XmlGetAttrInt(params, "R4W", &r->R4W);
        } else {
            r->U = 10.0;
            r->R4W = 0;
        }
        return 0;
    }

    static int Run(Record* r) {
        if (!d6483) return 0;
        MeasModeSettings& pn = d6483->meas.blocks[MEAS_KIND_PNP];
        pn.current = 0.001 * r->I;
        pn.voltage = r->U;
        pn.pnp.sourceMode = r->R4X ? 1 : 0;
        const int32_t fourWire = r->R4W ? 1 : 0;
        if (d6483->meas.fourWire != fourWire && UnitStagedSince() > 0.001 && !WithoutHardware)
            UnitApply(MainSession());
        d6483->meas.fourWire = fourWire;
        pn.delay = 0.01;
        LogMsg(LOG_TEXT, "%s", MeasSeparator);
        LogMsg(LOG_TEXT, "Настройка измерения параметров PN-переходов.\n  Ток измерения: %.1f мА\n", r->I);
        if (r->R4X) {
            LogMsg(LOG_TEXT, "  Ограничение напряжения: %.1f В\n", r->U);
            if (r->R4W) LogMsg(LOG_TEXT, "%s", "  Четырех-проводная схема подключения\n");
        }
        return 0;
    }
};

}  // namespace

static intptr_t setuppnp_Query(int index) { return StepType<SetupPNP>::Query(index); }
static const StepTypeRegistrar registered({.query = setuppnp_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 40,
                                           .hwOptionIndex = 9, .traits = STEP_TRAIT_HARNESS});

// ----- the importers' constructor ------------------------------------------

// The legacy diode current is kept when the standard mode can measure with
// it (1..10 mA); else the measurement's own default stays.
StepRecord* SetupPNP_NewFromOk(const OkFileRecord* ok, int parent) {
    return NewStepOf<SetupPNP>(parent, [&](auto* r) {
        r->U = 10.0;
        r->R4W = 0;
        if (ok && ok->TEST_DIOD_I >= 1.0 && ok->TEST_DIOD_I <= 10.0) r->I = ok->TEST_DIOD_I;
    });
}
static const ImportMakerRegistrar<StepFromOk> fromOk("setuppnp", SetupPNP_NewFromOk);
