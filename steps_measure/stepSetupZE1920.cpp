// The LCR meter setup step "setupze1920": the delay, aperture, test
// voltage, bias and frequency of the following LCR measurements. Its run
// copies them into the configuration block's LCR settings; it measures
// nothing.
#include <cstdio>

#include "platform/ui/ui.h"
#include "stepSetupZE1920.h"
#include "steps_measure/MeasStep.h"

namespace {

// Holds a set of LCR parameters as a program step and hands them to the live configuration when
// the step runs. A record starts from the LCR defaults, travels to and from the editor panel
// through Fill and Read, and to and from XML through Save and Load. One sign rule ties these paths
// together: a negative delay means automatic, and the panel shows it as a ticked box beside a
// dimmed field. The settings written by Run stay in the shared block after the step ends, so later
// measurements find them there.
const MeasModeSettings& DefaultsLCR() { return MeasDefaults[MEAS_KIND_LCR]; }

// Reacts to the committed tick alone and changes just the dimming, so the number in the delay
// field survives switching automatic on and off again. Fill sets the same dimming itself when a
// record is shown.
int DelayAutoCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int automatic = 0;
    GetCtrlVal(panel, SETUPLCRP_MEASDELAY_AUTO, &automatic);
    SetCtrlAttribute(panel, SETUPLCRP_MEASDELAY, ATTR_DIMMED, automatic ? 1 : 0);
    return 0;
}

const char* const kLcrInstruments[] = {"ZE1920", "LCR6483", nullptr};

// Zero counts as a fixed delay: 0.0 is formatted as seconds, while -1.0 gives the word for
// automatic.
const char* DelayText(double delay) { return delay >= 0.0 ? FormatSeconds(delay) : "автоматическая"; }

struct SetupLCR : MeasStepBase<SetupLCR> {
    struct Record {
        StepRecord head;
        double aper;
        double measdelay;  // below 0: automatic
        double U;
        double bias;
        double freq;
    };
    static constexpr const char* kTitle = "Настройка измерителя LCR";
    static constexpr const char* kKey = "setupze1920";
    static constexpr const char* kPanelFile = "stepSetupZE1920.uir";
    static constexpr int kPanel = SETUPLCRP;
    static constexpr const char* const* kInstruments = kLcrInstruments;
    static constexpr MeasStepPanels::Callback kCallbacks[] = {{SETUPLCRP_MEASDELAY_AUTO, DelayAutoCallback}};

    static void Init(Record* r) {
        r->aper = DefaultsLCR().aperture;
        // Any negative value would mean automatic; -1.0 is the one a new step starts with.
        r->measdelay = -1.0;
        r->U = DefaultsLCR().voltage;
        r->bias = 0.0;
        r->freq = DefaultsLCR().lcr.frequency;
    }

    static void Fill(Record* r, int p) {
        // With measdelay -1.0 the field shows 0.0 dimmed and the box is ticked; with 0.05 it shows
        // 0.05 enabled and the box is clear. The negative marker itself is not put into the field.
        const int automatic = r->measdelay < 0.0 ? 1 : 0;
        SetCtrlVal(p, SETUPLCRP_MEASDELAY, automatic ? 0.0 : r->measdelay);
        SetCtrlAttribute(p, SETUPLCRP_MEASDELAY, ATTR_DIMMED, automatic);
        SetCtrlVal(p, SETUPLCRP_MEASDELAY_AUTO, automatic);
        SetCtrlVal(p, SETUPLCRP_APER, r->aper);
        SetCtrlVal(p, SETUPLCRP_U, r->U);
        SetCtrlVal(p, SETUPLCRP_FREQ, r->freq);
        SetCtrlVal(p, SETUPLCRP_BIAS, r->bias);
    }

    static int Read(Record* r, int p) {
        // The box and the number are folded back into one field here, the reverse of what Fill
        // does. The results are summed, so a change in several controls still gives one nonzero
        // answer.
        int changed = ReadAutoDelay(p, SETUPLCRP_MEASDELAY_AUTO, SETUPLCRP_MEASDELAY, &r->measdelay);
        changed += UpdateDblFromCtrl(p, SETUPLCRP_APER, &r->aper);
        changed += UpdateDblFromCtrl(p, SETUPLCRP_U, &r->U);
        changed += UpdateDblFromCtrl(p, SETUPLCRP_FREQ, &r->freq);
        changed += UpdateDblFromCtrl(p, SETUPLCRP_BIAS, &r->bias);
        return changed;
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        out.Printf("%s", "Задержка перед измерением: ");
        if (r->measdelay >= 0.0) out.Printf("%s.\n", FormatSeconds(r->measdelay));
        else out.Printf("%s", "автоматическая\n");
        out.Printf("Апертура %s.\n", FormatSeconds(r->aper));
        out.Printf("Напряжение %s.\n", FormatVolts(r->U));
        out.Printf("Смещение %s.\n", FormatVolts(r->bias));
        out.Printf("Частота %s.\n", FormatHertz(r->freq));
        return;
    }

    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrDbl(params, "aper", r->aper);
        XmlSetAttrDbl(params, "measdelay", r->measdelay);
        XmlSetAttrDbl(params, "U", r->U);
        XmlSetAttrDbl(params, "freq", r->freq);
        XmlSetAttrDbl(params, "bias", r->bias);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        // The two arrays run in parallel: an entry added to one needs its partner at the same
        // index in the other, and the loop bound raised.
        double* const fields[] = {&r->aper, &r->measdelay, &r->U, &r->freq, &r->bias};
        const char* const keys[] = {"aper", "measdelay", "U", "freq", "bias"};
        for (int i = 0; i < 5; ++i) {
            *fields[i] = 0.0;
            XmlGetAttrDbl(params, keys[i], fields[i]);
        }
        return 0;
    }

    static int Run(Record* r) {
        // Without a configuration there is nowhere to store the settings; the step then ends with
        // 0 and logs nothing.
        if (!d6483) return 0;
        // A reference, so the assignments below change the live block and not a copy. The log
        // lines further down read back from it and show what was stored.
        MeasModeSettings& lcr = d6483->meas.blocks[MEAS_KIND_LCR];
        lcr.delay = r->measdelay;
        lcr.aperture = r->aper;
        lcr.voltage = r->U;
        lcr.lcr.frequency = r->freq;
        lcr.lcr.bias = r->bias;
        LogMsg(LOG_TEXT, "%s", MeasSeparator);
        LogMsg(LOG_TEXT,
               "Настройка измерения LCR.\n  Задержка перед измерением:  %s\n  Апертура:  %s\n  Напряжение:  %s\n"
               "  Смещение:  %s\n  Частота:  %s\n",
               DelayText(lcr.delay), FormatSeconds(lcr.aperture), FormatVolts(lcr.voltage), FormatVolts(lcr.lcr.bias),
               FormatHertz(lcr.lcr.frequency));
        return 0;
    }
};

}  // namespace

static intptr_t setupze1920_Query(int index) { return StepType<SetupLCR>::Query(index); }
// Constructed during static initialisation, so the type is announced without a call from elsewhere
// in this code.
static const StepTypeRegistrar registered({.query = setupze1920_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 50,
                                           .hwOptionIndex = 12, .traits = STEP_TRAIT_HARNESS});
