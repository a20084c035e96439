// The manual measurement panel: its three forms, the mode ring, the
// controls and limits of each mode, closing, and the small services the
// tools started from it share.
#include "measure/MultimeterPanel.h"

#include <Multimeter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

// Runs the single manual measurement panel, which is loaded once and then dressed as a contact,
// chain or probe form. An opening sets the form flags first, because PrepareMultimeterPanel reads
// them when it loads or hides the panel and decides whether to refill the mode ring. ApplyRingMode
// then fills the aperture and range rings for the chosen mode and hands over to
// ShowMeasModeControls, which shows the controls and sets their limits. Stored settings can be put
// in only after that, since they are looked up in the filled rings. Closing hides the panel
// without discarding it, and the tools on its child panels learn of it through MultimeterRunning.
int MultimeterPanel = 0;
int MultimeterBreakPanel = 0;
int MultimeterTwistPanel = 0;
int MultimeterJackPanel = 0;
int MultimeterChainForm = 0;
int MultimeterProbeForm = 0;
// The form the mode ring was last filled for. -1 equals neither form, so the first opening fills
// the ring.
int MultimeterRingProbeForm = -1;
int MultimeterSelectAllAllowed = 0;
// Good for one closing: HideMultimeter reads it to decide on the instrument reset and then clears
// it.
int MultimeterKeepConnections = 0;
int MultimeterRunning = 0;
int MultimeterBusy = 0;
MeasModeIndex MultimeterLastMode = 0;
// 1 while the manual current and voltage take the place of the range. ShowMeasModeControls clears
// it and works it out again for the mode on each full pass.
int MultimeterR4XState = 0;
// Taken once after loading, because the probe form narrows the panel and the next opening has to
// widen it again.
int MultimeterDesignWidth = 0, MultimeterDesignHeight = 0;

namespace {

// Where "закрыть" stands and how wide the status line is in the panel as
// designed.
int g_closeLeft = -1, g_statusWidth = -1;

// The panel over the main window below its menu bar and toolbar, so that
// the menus stay within reach; the close button inside its width, the
// status line beside it.
void PlaceMultimeterPanel() {
    const int p = MultimeterPanel;
    int width = 0, buttonWidth = 0, statusLeft = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &width);
    GetCtrlAttribute(p, MEASP_COMMANDBUTTON, ATTR_WIDTH, &buttonWidth);
    GetCtrlAttribute(p, MEASP_STATUSTXT, ATTR_LEFT, &statusLeft);
    // Read on the first placement only, before anything is moved. Reading it anew each time would
    // take an already shifted position for the designed one.
    if (g_closeLeft < 0) GetCtrlAttribute(p, MEASP_COMMANDBUTTON, ATTR_LEFT, &g_closeLeft);
    if (g_statusWidth < 0) GetCtrlAttribute(p, MEASP_STATUSTXT, ATTR_WIDTH, &g_statusWidth);
    // The button never goes right of its designed place, but moves left on a narrow panel:
    // designed at 700, with a panel 600 wide and a button 80 wide, it lands at 600 - 80 - 12 =
    // 508.
    const int closeLeft = std::min(g_closeLeft, width - buttonWidth - 12);
    SetCtrlAttribute(p, MEASP_COMMANDBUTTON, ATTR_LEFT, closeLeft);
    SetCtrlAttribute(p, MEASP_STATUSTXT, ATTR_WIDTH, std::min(g_statusWidth, closeLeft - statusLeft - 4));
    int visible = 0;
    // With no visible main window there is nothing to align with, so the panel keeps its position.
    if (MainPanel <= 0 || GetPanelAttribute(MainPanel, ATTR_VISIBLE, &visible) < 0 || !visible) return;
    CenterPanelOverPanel(MainPanel, p);
    int mainTop = 0, top = 0;
    GetPanelAttribute(MainPanel, ATTR_TOP, &mainTop);
    GetPanelAttribute(p, ATTR_TOP, &top);
    int bar = 0;
    GetPanelAttribute(p, ATTR_TITLEBAR_THICKNESS, &bar);
    const int below = mainTop + 44 + bar;
    // Centring may have put a tall panel over the menus, so it is only ever pushed down: with the
    // main window at 100 and a title bar of 20, the top becomes at least 164.
    if (top < below) SetPanelAttribute(p, ATTR_TOP, below);
}

// Indices into MeasModeTable, which are also the values of the mode ring's items.
constexpr MeasModeIndex M_R = 1, M_RIZ = 2, M_PRIZ = 3, M_U = 4, M_UAC = 5, M_C = 8, M_PNP = 9, M_PNPI = 10,
                        M_VDROP = 11, M_CS = 17, M_CP = 18;

struct RingEntry {
    double value;
    const char* label;
};

// Value 0 stands for the automatic choice. ShowMeasModeControls tests for it to decide whether
// continuous measuring is possible.
const RingEntry kRRanges[] = {
    {0, "Автоматический выбор"}, {10, "10 Ом    (5 мА)"},    {100, "100 Ом   (0.9 мА)"},
    {1000, "1 кОм    (0.9 мА)"}, {10000, "10 кОм   (91 мкА)"}, {100000, "100 кОм  (11 мкА)"},
    {1e6, "1 МОм    (2 мкА)"},   {1e7, "10 МОм   (0.25 мкА)"}, {1e8, "100 МОм  (0.25 мкА)"},
};
// ApplyRingMode cuts this table by entry index for each meter type, so inserting or reordering
// entries changes which ranges a meter is offered. There is no automatic entry here.
const RingEntry kCRanges[] = {
    {1e-9, "1 нФ"},    {1e-8, "10 нФ"},    {1e-7, "100 нФ"},    {1e-6, "1 мкФ"},
    {1e-5, "10 мкФ"},  {1e-4, "100 мкФ"},  {1e-3, "1000 мкФ"},  {1e-2, "10000 мкФ"},
};
const RingEntry kDcRanges[] = {{0, "Автоматический выбор"}, {0.1, "0.1 В"}, {10, "10 В"}, {100, "100 В"}, {1000, "1000 В"}};
const RingEntry kAcRanges[] = {{0, "Автоматический выбор"}, {10, "10 В"}, {100, "100 В"}, {1000, "1000 В"}};
const RingEntry kApertures[] = {{0.002, "2 мс"}, {0.02, "20 мс"}, {0.2, "200 мс"}};
const RingEntry kExtApertures[] = {{0.0005, "0.5 мс"}, {0.002, "2 мс"}, {0.02, "20 мс"}, {0.2, "200 мс"}};
const RingEntry kLongApertures[] = {{0.1, "100 мс"}, {0.2, "200 мс"}, {0.4, "400 мс"}, {0.8, "800 мс"}};
// The 0.1 s entry is labelled by its value.
const RingEntry kLcrApertures[] = {{0.025, "25 мс"}, {0.1, "100 мс"}, {1, "1 с"}};

// Takes the entries from index "from" up to but not including "to" whose value exceeds "above".
// The default of -1 lets the automatic entry 0 through. The first item taken becomes the
// selection, and if none qualifies the ring stays empty.
template <size_t N>
void FillRing(int control, const RingEntry (&entries)[N], size_t from = 0, size_t to = N, double above = -1.0) {
    ClearListCtrl(MultimeterPanel, control);
    int at = 0;
    for (size_t k = from; k < to && k < N; ++k)
        if (entries[k].value > above) InsertListItem(MultimeterPanel, control, at++, entries[k].label, entries[k].value);
    if (at > 0) SetCtrlIndex(MultimeterPanel, control, 0);
}

// Sets a ring to the value when it holds it, else to its first entry.
void SetRingOrFirst(int control, double value) {
    int count = 0;
    GetNumListItems(MultimeterPanel, control, &count);
    for (int k = 0; k < count; ++k) {
        double v = 0;
        GetValueFromIndex(MultimeterPanel, control, k, &v);
        // The tolerance is absolute up to 1 and relative beyond it: 1e-12 still tells 1 nF from 10
        // nF, while at 1e8 a difference of 1e-4 counts as equal.
        if (std::fabs(v - value) <= 1e-12 * std::fmax(1.0, std::fabs(value))) {
            SetCtrlIndex(MultimeterPanel, control, k);
            return;
        }
    }
    if (count > 0) SetCtrlIndex(MultimeterPanel, control, 0);
}

void Show(int control, int on) { SetCtrlAttribute(MultimeterPanel, control, ATTR_VISIBLE, on ? 1 : 0); }
void Dim(int control, int on) { SetCtrlAttribute(MultimeterPanel, control, ATTR_DIMMED, on ? 1 : 0); }
int IsShown(int control) {
    // Starts at 0, so a control whose attribute cannot be read counts as hidden.
    int v = 0;
    GetCtrlAttribute(MultimeterPanel, control, ATTR_VISIBLE, &v);
    return v;
}
int IntVal(int panel, int control) {
    int v = 0;
    GetCtrlVal(panel, control, &v);
    return v;
}
double DblVal(int panel, int control) {
    double v = 0;
    GetCtrlVal(panel, control, &v);
    return v;
}

// Covers M_CS (17) and M_CP (18) too, so those two take the LCR branches below and not the ones
// for M_C.
bool IsLcrMode(MeasModeIndex m) { return m >= 12 && m <= 26; }

MeasModeIndex RingMode() {
    int v = 0;
    GetCtrlVal(MultimeterPanel, MEASP_MEASMODE, &v);
    return v;
}

// Limits of a numeric control with its value pulled inside.
void SetLimits(int control, double lo, double hi) {
    SetCtrlAttribute(MultimeterPanel, control, ATTR_MIN_VALUE, lo);
    SetCtrlAttribute(MultimeterPanel, control, ATTR_MAX_VALUE, hi);
    // The limits are in place before the value is read and clamped, so a value left over from
    // another mode ends up within the new bounds.
    double v = DblVal(MultimeterPanel, control);
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    SetCtrlVal(MultimeterPanel, control, v);
}

// Null until the program data exists. Callers test it and leave the affected controls as they are.
MeasSettingsImage* Image() { return d6483 ? &d6483->meas : nullptr; }

// The "Шахматы"-free part of a mode change: the tool panels or the mode's
// apertures, ranges and switches.
void ApplyRingMode() {
    // A pass that rejects the chosen mode puts M_R into the ring and starts again from there. The
    // bound ends the loop even if the ring keeps giving a mode that is rejected.
    for (int guard = 0; guard < 4; ++guard) {
        MeasModeIndex mode = RingMode();
        if (mode == MEAS_RING_BREAK || mode == MEAS_RING_TWIST) {
            if (MultimeterProbeForm) {
                // the probe form has no tools: back to the last real mode
                if (MultimeterLastMode <= 0 || MultimeterLastMode >= MEAS_RING_BREAK) {
                    SetCtrlVal(MultimeterPanel, MEASP_MEASMODE, M_R);
                    MultimeterLastMode = 0;
                    continue;
                }
                // Nothing has been altered for the tool entry yet, so the rings and controls on
                // the panel can stay and no second pass is made.
                SetCtrlVal(MultimeterPanel, MEASP_MEASMODE, MultimeterLastMode);
                return;
            }
            MultimeterLastMode = mode;
            const bool brk = mode == MEAS_RING_BREAK;
            const int shown = brk ? MultimeterBreakPanel : MultimeterTwistPanel;
            const int other = brk ? MultimeterTwistPanel : MultimeterBreakPanel;
            // The two tool panels share one place on the parent, so the other one goes before this
            // one is shown.
            if (other > 0) HidePanel(other);
            if (shown > 0) {
                SetCtrlVal(shown, brk ? MEASLP_MSG : MEASTP_MSG, "");
                ResetTextBox(shown, brk ? MEASLP_RESULT : MEASTP_RESULT, "");
                if (brk) ResetTextBox(shown, MEASLP_RESULT_2, "");
                DisplayPanel(shown);
            }
            Show(MEASP_CYCLE, 0);
            Show(MEASP_TWPAIR_DECO, !brk);
            if (!brk) {
                // The twisted pair tool starts with no current contact marked. The selection is
                // brought up to date once, after the last row.
                int rows = 0;
                GetNumListItems(MultimeterPanel, MEASP_CUR_CONTS, &rows);
                for (int r = 0; r < rows; ++r) CheckListItem(MultimeterPanel, MEASP_CUR_CONTS, r, 0);
                UpdateMeasSelection();
            }
            // Leaves before ShowMeasModeControls, which hides both tool panels and would take away
            // the one just displayed.
            return;
        }
        const bool ext = MeterHasOwnSource();
        // On these meters the two PNP modes are not measured continuously, so the switch is hidden
        // and also cleared, or a tick from the previous mode would stay in force unseen. The probe
        // form does not offer them and falls back to M_R.
        if (ext && (mode == M_PNP || mode == M_PNPI)) {
            if (MultimeterProbeForm) {
                SetCtrlVal(MultimeterPanel, MEASP_MEASMODE, M_R);
                continue;
            }
            Show(MEASP_CYCLE, 0);
            SetCtrlVal(MultimeterPanel, MEASP_CYCLE, 0);
        } else {
            Show(MEASP_CYCLE, 1);
        }
        // For M_UAC the bound of 0.019 drops the short apertures: of 0.5, 2, 20 and 200 ms only 20
        // and 200 ms remain. A meter with its own source gets the long list for M_C.
        if (!IsLcrMode(mode)) {
            if (mode == M_C && ext)
                FillRing(MEASP_APER, kLongApertures);
            else if (mode == M_UAC)
                ext ? FillRing(MEASP_APER, kExtApertures, 0, 4, 0.019) : FillRing(MEASP_APER, kApertures, 0, 3, 0.019);
            else
                ext ? FillRing(MEASP_APER, kExtApertures) : FillRing(MEASP_APER, kApertures);
            // Stands for the modes not named below, such as M_PRIZ, and for M_C on meters without
            // their own source. A default the ring does not hold gives way to the ring's first
            // entry.
            double aper = 0.002;
            if (mode == M_R || mode == M_VDROP || mode == M_PNPI)
                aper = MeasDefaults[MEAS_KIND_R].aperture;
            else if (mode == M_RIZ)
                aper = MeasDefaults[MEAS_KIND_RIZ].aperture;
            else if (mode == M_U || mode == M_UAC || mode == M_PNP)
                aper = 0.02;
            else if (mode == M_C && ext)
                aper = 0.1;
            SetRingOrFirst(MEASP_APER, aper);
        } else {
            double maxU = 0;
            GetCtrlAttribute(MultimeterPanel, MEASP_U, ATTR_MAX_VALUE, &maxU);
            // A maximum of 10 is what ShowMeasModeControls sets on entering an LCR mode, so here
            // it means the ring already holds LCR apertures. Going from one LCR mode to another
            // thus keeps the operator's aperture. The test depends on running before
            // ShowMeasModeControls is called below.
            if (std::fabs(maxU - 10.0) > 1e-9) ext ? FillRing(MEASP_APER, kLongApertures) : FillRing(MEASP_APER, kLcrApertures);
        }
        MeasSettingsImage* img = Image();
        switch (mode) {
            case M_R:
                if (img) SetCtrlVal(MultimeterPanel, MEASP_TWOSTEP, img->baseOnR ? 1 : 0);
                FillRing(MEASP_RANGE, kRRanges);
                break;
            case M_RIZ:
                if (img) SetCtrlVal(MultimeterPanel, MEASP_TWOSTEP, img->baseOnRIZ ? 1 : 0);
                break;
            case M_U:
                if (ext) FillRing(MEASP_RANGE, kDcRanges);
                break;
            case M_UAC:
                if (ext) FillRing(MEASP_RANGE, kAcRanges);
                break;
            case M_C:
                if (img) SetCtrlVal(MultimeterPanel, MEASP_TWOSTEP, img->baseOnC ? 1 : 0);
                // Types 4 and 8 get all eight ranges, type 9 starts at entry 2 (100 nF), and the
                // others stop at 1 uF below revision 3 and at 100 uF from revision 3 on.
                if (HwType == 4 || HwType == 8)
                    FillRing(MEASP_RANGE, kCRanges, 0, 8);
                else if (HwType == 9)
                    FillRing(MEASP_RANGE, kCRanges, 2, 8);
                else
                    FillRing(MEASP_RANGE, kCRanges, 0, HwRevision < 3 ? 4 : 6);
                break;
            case M_CS:
            case M_CP:
                if (img) SetCtrlVal(MultimeterPanel, MEASP_TWOSTEP, img->baseOnC ? 1 : 0);
                break;
            default:
                break;
        }
        // Must follow the filling of the rings, because it reads the selected range. For M_R that
        // is now the automatic entry, which rules out continuous measuring on some meters.
        ShowMeasModeControls();
        // The manual delay and rise time are dimmed while their automatic switches are on. The two
        // switch callbacks below repeat this rule when the operator clicks.
        Dim(MEASP_MEASDELAY, IntVal(MultimeterPanel, MEASP_MEASDELAY_AUTO));
        Dim(MEASP_URIZE, IntVal(MultimeterPanel, MEASP_URIZE_AUTO));
        ApplyMeasGroundRule();
        return;
    }
}

void OpenForm(MeasModeIndex mode, int keep, int chains);

}  // namespace

// ===== The mode ring and its controls ============================================

void FillMeasModeRing() {
    if (MultimeterPanel <= 0) return;
    ClearListCtrl(MultimeterPanel, MEASP_MEASMODE);
    int at = 0;
    // Starts at 1, as index 0 stands for no mode. Skipped rows make item positions differ from
    // mode indices, so each item carries its index as its value and RingMode reads that.
    for (MeasModeIndex i = 1; i < MEAS_MODE_COUNT; ++i) {
        if (HwType == 5 && (i == M_PNPI || i == M_VDROP)) continue;
        if (MultimeterProbeForm && i == M_PNPI) continue;
        const MeasModeRow& row = MeasModeTable[i];
        if (!row.available) continue;
        const char* text = row.shortDescr && row.shortDescr[0] ? row.shortDescr : row.longDescr;
        InsertListItem(MultimeterPanel, MEASP_MEASMODE, at++, text ? text : "", static_cast<int>(i));
    }
    // The two tools are not rows of the mode table. Their values lie above the real modes, which
    // is why other code can test for them with mode >= MEAS_RING_BREAK.
    if (!MultimeterProbeForm) {
        InsertListItem(MultimeterPanel, MEASP_MEASMODE, at++, "Расстояние до обрыва", static_cast<int>(MEAS_RING_BREAK));
        InsertListItem(MultimeterPanel, MEASP_MEASMODE, at++, "Проверка витых пар", static_cast<int>(MEAS_RING_TWIST));
    }
    if (at > 0) SetCtrlIndex(MultimeterPanel, MEASP_MEASMODE, 0);
}

// Hides every control that depends on the mode, then shows those the present mode needs, so it can
// be called again after any change without knowing the previous state. The range and manual source
// callbacks use it alone, without refilling the rings.
void ShowMeasModeControls() {
    if (MultimeterPanel <= 0) return;
    const MeasModeIndex mode = RingMode();
    const bool ext = MeterHasOwnSource();
    // Read before the hiding loop below. It tells whether the panel was already in an LCR mode.
    const int lcrWasShown = IsShown(MEASP_LCR_FREQ);
    if (MultimeterBreakPanel > 0) HidePanel(MultimeterBreakPanel);
    if (MultimeterTwistPanel > 0) HidePanel(MultimeterTwistPanel);
    static const int kHidden[] = {MEASP_TWPAIR_DECO, MEASP_4W,         MEASP_AC,           MEASP_TWOSTEP,
                                  MEASP_U,           MEASP_UMSG,       MEASP_I,            MEASP_IMSG,
                                  MEASP_RANGE,       MEASP_APER,       MEASP_URIZE_AUTO,   MEASP_LCR_BIAS,
                                  MEASP_LCR_FREQ,    MEASP_URIZE,      MEASP_LCR_BIAS_MSG, MEASP_LCR_FREQ_MSG,
                                  MEASP_R4X,         MEASP_R4X_I,      MEASP_R4X_U,        MEASP_GND,
                                  MEASP_CHECK_ONE_KZ};
    for (int c : kHidden) Show(c, 0);
    // M_PRIZ turns this switch into a mere indicator, so it is made operable again before the mode
    // is looked at.
    SetCtrlAttribute(MultimeterPanel, MEASP_URIZE_AUTO, ATTR_CTRL_MODE, static_cast<int>(VAL_HOT));
    MultimeterR4XState = 0;
    Show(MEASP_MEASDELAY, 1);
    Show(MEASP_MEASDELAY_AUTO, 1);
    Show(MEASP_CYCLE, 1);
    Dim(MEASP_CYCLE, 0);
    if (mode >= MEAS_RING_BREAK) {
        MultimeterLastMode = mode;
        return;
    }
    // Repeated from ApplyRingMode because the continuous switch has just been shown again above,
    // and some callers come here directly.
    if (ext && (mode == M_PNP || mode == M_PNPI)) {
        Show(MEASP_CYCLE, 0);
        SetCtrlVal(MultimeterPanel, MEASP_CYCLE, 0);
    }

    // The manual source of R within the R block's limits and the program's.
    if (MeasModeSettings* r = GetModeSettings(M_R)) {
        double hiU = r->r.maxU;
        const double progU = d6483 ? d6483->ohmmeterMaxU : 0.0;
        // The program's limit can only lower the meter's, and a value of 0.1 or less counts as not
        // set: with a meter maximum of 10, a program limit of 5 gives 5, while 0.05 leaves 10.
        if (progU > 0.1 && progU < hiU) hiU = progU;
        SetLimits(MEASP_R4X_U, r->r.minU, hiU);
        double hiI = r->r.maxI;
        const double progI = d6483 ? d6483->ohmmeterMaxI : 0.0;
        if (progI > 0.0001 && progI < hiI) hiI = progI;
        // The settings are in amperes and the panel in milliamperes, so a limit of 0.1 becomes
        // 100.
        SetLimits(MEASP_R4X_I, r->r.minI * 1000.0, hiI * 1000.0);
    }
    const int fourWire = d6483 ? (d6483->meas.fourWire ? 1 : 0) : 0;
    if (!IsLcrMode(mode)) {
        if (MeasModeSettings* riz = GetModeSettings(M_RIZ)) {
            double hi = riz->riz.maxU;
            const double prog = d6483 ? d6483->megohmmeterMaxU : 0.0;
            if (prog > 1.0 && prog < hi) hi = prog;
            SetLimits(MEASP_U, riz->riz.minU, hi);
        }
        SetCtrlAttribute(MultimeterPanel, MEASP_U, ATTR_PRECISION, 0);
    } else {
        // The voltage is set to 1.0 only on entering the LCR modes from elsewhere. Between LCR
        // modes, or when the controls are merely refreshed, the operator's value stays.
        if (!lcrWasShown) {
            SetCtrlAttribute(MultimeterPanel, MEASP_U, ATTR_MIN_VALUE, 0.001);
            SetCtrlAttribute(MultimeterPanel, MEASP_U, ATTR_MAX_VALUE, 10.0);
            SetCtrlVal(MultimeterPanel, MEASP_U, 1.0);
            SetCtrlAttribute(MultimeterPanel, MEASP_U, ATTR_PRECISION, 3);
        }
        for (int c : {MEASP_U, MEASP_UMSG, MEASP_APER, MEASP_LCR_BIAS, MEASP_LCR_BIAS_MSG, MEASP_LCR_FREQ,
                      MEASP_LCR_FREQ_MSG})
            Show(c, 1);
        if (!MultimeterProbeForm) {
            Show(MEASP_4W, 1);
            SetCtrlVal(MultimeterPanel, MEASP_4W, fourWire);
        }
    }

    // Continuous measuring needs a fixed range on the other meters.
    if (!ext && HwType != 5 && (mode == M_R || mode == M_VDROP || mode == M_C)) {
        double range = 0.0;
        int items = 0;
        GetNumListItems(MultimeterPanel, MEASP_RANGE, &items);
        if (items > 0) GetCtrlVal(MultimeterPanel, MEASP_RANGE, &range);
        // With the manual source, and in M_VDROP, the range ring plays no part, so any non-zero
        // figure stands in for a fixed range and passes the test below.
        if ((mode == M_R && IntVal(MultimeterPanel, MEASP_R4X)) || mode == M_VDROP) range = 1.0;
        // Catches the automatic entry 0. The smallest real range, 1e-9, lies far above this bound.
        if (range < 1e-15) {
            Dim(MEASP_CYCLE, 1);
            SetCtrlVal(MultimeterPanel, MEASP_CYCLE, 0);
        }
    }

    // Shows the four-wire switch with the stored setting, on any form but the probe one.
    auto fourWireShown = [&] {
        if (MultimeterProbeForm) return;
        Show(MEASP_4W, 1);
        SetCtrlVal(MultimeterPanel, MEASP_4W, fourWire);
    };
    switch (mode) {
        case M_R:
            Show(MEASP_TWOSTEP, 1);
            fourWireShown();
            if (HwType != 5) {
                Show(MEASP_R4X, 1);
                MultimeterR4XState = IntVal(MultimeterPanel, MEASP_R4X) ? 1 : 0;
                // The range and the pair of current and voltage exclude each other; the manual
                // source switch decides which the operator sees.
                Show(MEASP_RANGE, !MultimeterR4XState);
                Show(MEASP_R4X_I, MultimeterR4XState);
                Show(MEASP_R4X_U, MultimeterR4XState);
            } else {
                Show(MEASP_RANGE, 1);
            }
            Show(MEASP_APER, 1);
            if (MultimeterSelectAllAllowed) Show(MEASP_CHECK_ONE_KZ, 1);
            break;
        case M_RIZ:
            for (int c : {MEASP_TWOSTEP, MEASP_GND, MEASP_U, MEASP_UMSG, MEASP_URIZE_AUTO, MEASP_URIZE, MEASP_APER})
                Show(c, 1);
            break;
        case M_PRIZ:
            for (int c : {MEASP_AC, MEASP_GND, MEASP_U, MEASP_UMSG, MEASP_URIZE_AUTO, MEASP_URIZE}) Show(c, 1);
            // In this mode the rise time is always given by hand: the automatic switch stays
            // visible but is forced off and cannot be operated.
            SetCtrlAttribute(MultimeterPanel, MEASP_URIZE_AUTO, ATTR_CTRL_MODE, static_cast<int>(VAL_INDICATOR));
            SetCtrlVal(MultimeterPanel, MEASP_URIZE_AUTO, 0);
            Show(MEASP_APER, 0);
            Show(MEASP_MEASDELAY, 0);
            Show(MEASP_MEASDELAY_AUTO, 0);
            break;
        case M_U:
            Show(MEASP_APER, 1);
            if (ext) Show(MEASP_RANGE, 1);
            break;
        case M_UAC:
            if (ext) Show(MEASP_RANGE, 1);
            break;
        case M_C:
            Show(MEASP_TWOSTEP, 1);
            Show(MEASP_RANGE, 1);
            if (ext) fourWireShown();
            break;
        case M_PNP:
            Show(MEASP_I, 1);
            Show(MEASP_IMSG, 1);
            break;
        case M_PNPI:
        case M_VDROP:
            fourWireShown();
            // These two modes have no range to choose, so the manual current and voltage are shown
            // whatever the switch of M_R says.
            MultimeterR4XState = 1;
            Show(MEASP_R4X_I, 1);
            Show(MEASP_R4X_U, 1);
            Show(MEASP_APER, 1);
            break;
        // The other controls of the LCR modes were shown before the switch, so just the two-step
        // option is added here.
        case M_CS:
        case M_CP:
            Show(MEASP_TWOSTEP, 1);
            break;
        default:
            break;
    }
    MultimeterLastMode = mode;
}

void LoadMeasSettingsToPanel(MeasModeIndex mode) {
    MeasSettingsImage* img = Image();
    if (MultimeterPanel <= 0 || !img) return;
    // Stored values are looked up in the rings as they stand, so ApplyRingMode must have filled
    // them for this mode first. A value not on offer selects the first entry.
    SetRingOrFirst(MEASP_APER, img->current.aperture);
    SetRingOrFirst(MEASP_RANGE, img->current.range);
    if (!IsLcrMode(mode)) {
        const MeasModeSettings* b = GetModeSettings(mode);
        const int p = MultimeterPanel;
        if (b) switch (mode) {
                case M_R:
                    SetCtrlVal(p, MEASP_TWOSTEP, img->baseOnR ? 1 : 0);
                    MultimeterR4XState = b->r.sourceMode ? 1 : 0;
                    SetCtrlVal(p, MEASP_R4X, MultimeterR4XState);
                    SetCtrlVal(p, MEASP_R4X_I, b->current * 1000.0);
                    SetCtrlVal(p, MEASP_R4X_U, b->voltage);
                    break;
                case M_RIZ:
                    SetCtrlVal(p, MEASP_TWOSTEP, img->baseOnRIZ ? 1 : 0);
                    SetCtrlVal(p, MEASP_GND, b->riz.connectIxGnd ? 1 : 0);
                    // A rise time of zero or less is how the settings express the automatic one.
                    SetCtrlVal(p, MEASP_URIZE_AUTO, b->riz.riseTime <= 0 ? 1 : 0);
                    SetCtrlVal(p, MEASP_URIZE, b->riz.riseTime);
                    SetCtrlVal(p, MEASP_U, b->voltage);
                    SetCtrlVal(p, MEASP_I, b->current * 1000.0);
                    break;
                case M_PRIZ:
                    SetCtrlVal(p, MEASP_GND, b->priz.connectIxGnd ? 1 : 0);
                    SetCtrlVal(p, MEASP_URIZE, b->priz.riseTime);
                    SetCtrlVal(p, MEASP_AC, b->priz.ac ? 1 : 0);
                    SetCtrlVal(p, MEASP_U, b->voltage);
                    SetCtrlVal(p, MEASP_I, b->current * 1000.0);
                    break;
                case M_C:
                    SetCtrlVal(p, MEASP_TWOSTEP, img->baseOnC ? 1 : 0);
                    break;
                case M_PNP:
                    SetCtrlVal(p, MEASP_I, b->current);  // kept in milliamperes
                    break;
                case M_PNPI:
                case M_VDROP:
                    MultimeterR4XState = mode == M_PNPI ? b->pnp.sourceMode : b->r.sourceMode;
                    SetCtrlVal(p, MEASP_R4X_I, b->current * 1000.0);
                    SetCtrlVal(p, MEASP_R4X_U, b->voltage);
                    break;
                default:
                    break;
            }
    }
    // Comes last because it reads the range and manual source switch just loaded to choose the
    // visible controls, and pulls the loaded currents and voltages inside their limits.
    ShowMeasModeControls();
}

// ===== Opening and closing =========================================================

void PrepareMultimeterPanel() {
    if (MultimeterPanel > 0) {
        int visible = 0;
        GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
        if (visible) {
            // the new opening decides whether the connections stay
            const int keep = MultimeterKeepConnections;
            HideMultimeter();
            // HideMultimeter clears the flag as it finishes, so the value for the new opening is
            // put back.
            MultimeterKeepConnections = keep;
        }
    } else {
        UiRegisterCallbacks_Multimeter();
        const int panel = LoadPanel(0, "Multimeter.uir", MEASP);
        if (panel <= 0) {
            // MultimeterPanel stays 0 after a failed load. The opening functions test it and give
            // up, and the next opening tries to load again.
            MsgBoxError("%s", GetUILastErrorText());
            return;
        }
        MultimeterPanel = panel;
        GetPanelAttribute(panel, ATTR_WIDTH, &MultimeterDesignWidth);
        GetPanelAttribute(panel, ATTR_HEIGHT, &MultimeterDesignHeight);
        MultimeterBreakPanel = LoadPanel(panel, "Multimeter.uir", MEASLP);
        MultimeterTwistPanel = LoadPanel(panel, "Multimeter.uir", MEASTP);
        // A tool panel that failed to load does not stop the opening; its handle is tested
        // wherever it is used.
        for (int child : {MultimeterBreakPanel, MultimeterTwistPanel})
            if (child > 0) SetPanelPos(child, 48, 0);
        MultimeterJackPanel = LoadPanel(0, "Multimeter.uir", MEASJACKP);
    }
    // The contact and chain forms share one ring content, so a refill, which also resets the
    // choice to the first mode, is needed only when changing to or from the probe form.
    if (MultimeterProbeForm != MultimeterRingProbeForm) {
        MultimeterRingProbeForm = MultimeterProbeForm;
        FillMeasModeRing();
        ShowMeasModeControls();
    }
    // Undoes the narrowing a previous probe form may have left.
    SetPanelAttribute(MultimeterPanel, ATTR_WIDTH, MultimeterDesignWidth);
    SetPanelAttribute(MultimeterPanel, ATTR_HEIGHT, MultimeterDesignHeight);
    SetCtrlVal(MultimeterPanel, MEASP_VAL, "");
    Dim(MEASP_MEASMODE, 0);
}

namespace {

// The rows of a contact in a list.
void MarkContactRows(int list, int contact, bool moveCursor, int* lowest) {
    int rows = 0;
    GetNumListItems(MultimeterPanel, list, &rows);
    // Goes through all rows without stopping at a match, so a contact listed more than once is
    // marked in each place. The lowest row is kept by the caller and gathers the minimum over
    // several contacts.
    for (int r = 0; r < rows; ++r) {
        int v = -1;
        GetValueFromIndex(MultimeterPanel, list, r, &v);
        if (v != contact) continue;
        CheckListItem(MultimeterPanel, list, r, 1);
        if (moveCursor && (*lowest < 0 || r < *lowest)) *lowest = r;
    }
}

// Marks the contacts the unit has on its buses now: '+' on the first,
// '-' on the second.
void MarkPresentConnections(bool moveCursor) {
    if (!instr6483 || !instr6483->session || MaxPoints <= 0) return;
    std::vector<uint32_t> routes(static_cast<size_t>(MaxPoints), 0);
    // Tells the query how much room there is and comes back as the number of words given, which is
    // then capped to the buffer's size.
    int32_t count = MaxPoints;
    if (vq6483_route_q(instr6483->session, &count, routes.data()) < 0) return;
    if (count > MaxPoints) count = MaxPoints;
    int lowBase = -1, lowCur = -1;
    for (int k = 0; k < count; ++k) {
        // The upper half holds the contact + 1: 0x00050003 means contact 4 on both buses, and an
        // upper half of 0 gives -1 and is skipped.
        const int contact = static_cast<int>(routes[static_cast<size_t>(k)] >> 16) - 1;
        if (contact < 0 || contact >= ContactCount) continue;
        if (routes[static_cast<size_t>(k)] & 1) MarkContactRows(MEASP_BASE_CONTS, contact, moveCursor, &lowBase);
        if (routes[static_cast<size_t>(k)] & 2) MarkContactRows(MEASP_CUR_CONTS, contact, moveCursor, &lowCur);
    }
    // Brings the cursor to the first marked row of each list. Without a match, or when the cursor
    // is not to be moved, the value is still -1 and the list stays put.
    if (lowBase >= 0) SetCtrlIndex(MultimeterPanel, MEASP_BASE_CONTS, lowBase);
    if (lowCur >= 0) SetCtrlIndex(MultimeterPanel, MEASP_CUR_CONTS, lowCur);
}

void RefreshAfterFirstRows() {
    for (int list : {MEASP_BASE_CONTS, MEASP_CUR_CONTS}) {
        int rows = 0, mark = 0;
        GetNumListItems(MultimeterPanel, list, &rows);
        if (rows <= 0) continue;
        IsListItemChecked(MultimeterPanel, list, 0, &mark);
        // Calls the click handler directly with row 0 and the mark it already has, so what depends
        // on the rows is refreshed without changing any mark. An empty list has no row 0 and is
        // passed over.
        measp_ClickCont(MultimeterPanel, list, EVENT_MARK_STATE_CHANGE, nullptr, mark, 0);
    }
    UpdateMeasSelection();
}

// Common opening of the contact and chain forms. The flags come before PrepareMultimeterPanel,
// which compares the probe flag with the ring's content and, if the panel is still open, closes it
// under the new keep flag.
void OpenForm(MeasModeIndex mode, int keep, int chains) {
    MultimeterKeepConnections = keep;
    MultimeterChainForm = chains;
    MultimeterProbeForm = 0;
    DecideMeasSelectAll(chains);
    PrepareMultimeterPanel();
    if (MultimeterPanel <= 0) return;
    const int p = MultimeterPanel;
    SetCtrlVal(p, MEASP_BASE_MSG, chains ? "Опорные цепи (+)" : "Опорные контакты (+)");
    SetCtrlVal(p, MEASP_CUR_MSG, chains ? "Текущие цепи (-)" : "Текущие контакты (-)");
    if (chains) {
        FillChainList(p, MEASP_BASE_CONTS);
        FillChainList(p, MEASP_CUR_CONTS);
    } else {
        FillContactList(p, MEASP_BASE_CONTS);
        FillContactList(p, MEASP_CUR_CONTS);
        if (MultimeterBreakPanel > 0) FillContactList(MultimeterBreakPanel, MEASLP_CONTS);
        MeasListsAreChainRows = 0;
    }
    if (MultimeterJackPanel > 0) FillJackList(MultimeterJackPanel, MEASJACKP_JACKS);
    Dim(MEASP_SELALLBASE, !MultimeterSelectAllAllowed);
    Dim(MEASP_SELALLCUR, !MultimeterSelectAllAllowed);
    // A mode of 0 leaves the ring's present choice, which is the first mode after a refill.
    if (mode > 0) SetCtrlVal(p, MEASP_MEASMODE, static_cast<int>(DisplayModeIndex(mode)));
    ApplyRingMode();
    // Stored settings are taken over on the contact form only, and only when the connections are
    // kept, so that the panel shows the conditions under which those contacts were measured.
    if (!chains && mode > 0 && keep) LoadMeasSettingsToPanel(mode);
    if (keep) MarkPresentConnections(!chains);
    RefreshAfterFirstRows();
    PlaceMultimeterPanel();
    DisplayPanel(p);
}

}  // namespace

void DisplayMultimeter(MeasModeIndex mode, int keep) { OpenForm(mode, keep, 0); }

void DisplayMultimeterChains(MeasModeIndex mode, int keep) { OpenForm(mode, keep, 1); }

void DisplayMultimeterProbes(MeasModeIndex mode) {
    MultimeterChainForm = 0;
    MultimeterProbeForm = 1;
    MultimeterSelectAllAllowed = 0;
    PrepareMultimeterPanel();
    if (MultimeterPanel <= 0) return;
    int left = 0, width = 0;
    GetCtrlAttribute(MultimeterPanel, MEASP_VAL, ATTR_LEFT, &left);
    GetCtrlAttribute(MultimeterPanel, MEASP_VAL, ATTR_WIDTH, &width);
    // Cuts the panel off 8 units right of the value field. This has to come after
    // PrepareMultimeterPanel, which restores the full width, and before PlaceMultimeterPanel,
    // which fits the close button into the width it finds.
    SetPanelAttribute(MultimeterPanel, ATTR_WIDTH, left + width + 8);
    if (mode > 0) SetCtrlVal(MultimeterPanel, MEASP_MEASMODE, static_cast<int>(DisplayModeIndex(mode)));
    ApplyRingMode();
    PlaceMultimeterPanel();
    DisplayPanel(MultimeterPanel);
}

void HideMultimeter() {
    if (MultimeterPanel <= 0) return;
    if (MultimeterRunning) {
        // The cleared flag is what AbortedInto reports to a running tool as an abort. The event
        // passes that follow let pending events be served before the panel goes.
        MultimeterRunning = 0;
        for (int k = 0; k < 100; ++k) ProcessSystemEvents();
    }
    MultimeterBusy = 0;
    // MultimeterOnPresentContacts waits for the panel to become invisible, so hiding it is also
    // what lets the interrupted check go on.
    HidePanel(MultimeterPanel);
    // When the panel was opened on existing connections, a reset here would drop them, so it is
    // skipped for this one closing.
    if (!MultimeterKeepConnections) ResetAllInstruments();
    MultimeterKeepConnections = 0;
}

// ===== Callbacks of MEASP and MEASLP ===============================================

int CVICALLBACK measp_SelectMeasMode(int, int, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED) ApplyRingMode();
    return 0;
}

int CVICALLBACK measp_SelectRange(int, int, int event, void*, int, int) {
    // Changing between the automatic and a fixed range can forbid or allow continuous measuring,
    // so the controls are worked out again.
    if (event == EVENT_VAL_CHANGED) ShowMeasModeControls();
    return 0;
}

int CVICALLBACK measp_R4X(int, int, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED) ShowMeasModeControls();
    return 0;
}

int CVICALLBACK measp_DelayAuto(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) Dim(MEASP_MEASDELAY, IntVal(panel, control));
    return 0;
}

int CVICALLBACK measp_UrizeAuto(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) Dim(MEASP_URIZE, IntVal(panel, control));
    return 0;
}

int CVICALLBACK measp_Close(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HideMultimeter();
    return 0;
}

int CVICALLBACK measlp_Conts(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    const int c = IntVal(panel, control);
    if (c >= 0 && c < ContactCount && ContactTable[c].name[0]) SetCtrlVal(panel, MEASLP_GND, ContactTable[c].name);
    return 0;
}

int CVICALLBACK measlp_Len(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    const double length = DblVal(panel, MEASLP_LEN);
    double percent = DblVal(panel, MEASLP_PROCENT);
    const int first = IntVal(panel, MEASLP_CONT_IDX_1);
    const int second = IntVal(panel, MEASLP_CONT_IDX_2);
    // Negative entries and contacts outside the table leave the previous result standing. A
    // percentage over 100 is accepted and taken as 100.
    if (first < 0 || second < 0 || percent < 0 || first >= ContactCount || second >= ContactCount) return 0;
    if (percent > 100.0) percent = 100.0;
    const double d = percent * length / 100.0;
    char text[256];
    // The break is given from the nearer end: with 200 m, 30 percent reads 60.0 m from the first
    // contact, and 80 percent reads 200 - 160 = 40.0 m from the second. Between 50 and 51 percent
    // the first contact is still named.
    if (percent >= 51.0)
        std::snprintf(text, sizeof text, "Обрыв находится на расстоянии\n%.1f метров от %s", length - d,
                      ContactTable[second].name);
    else
        std::snprintf(text, sizeof text, "Обрыв находится на расстоянии\n%.1f метров от %s", d, ContactTable[first].name);
    ResetTextBox(panel, MEASLP_RESULT_2, text);
    return 0;
}

// ===== Services of the tools =======================================================

namespace {

int AbortedInto(int panel, int control) {
    // Events are served first, so that a stop or close click already waiting takes effect in the
    // very test that follows.
    PumpEvents();
    if (!StopRequested && MultimeterRunning) return 0;
    // The message needs a loaded panel, but the abort is reported either way.
    if (panel > 0) SetCtrlVal(panel, control, "Операция прервана\n");
    return 1;
}

// One record serves both tools, so starting a new progress text takes over from the previous one.
struct Progress {
    int panel = 0, control = 0;
    std::string text;
    double changed = 0.0;
    int counter = 0;
} g_progress;

void ShowProgress() {
    // The counter is the number of spaces before the dots, which makes them wander to the right.
    std::string s = g_progress.text + std::string(static_cast<size_t>(g_progress.counter), ' ') + "...";
    if (g_progress.panel > 0) SetCtrlVal(g_progress.panel, g_progress.control, s.c_str());
    ProcessSystemEvents();
}

}  // namespace

// Prefers the contact's own name and falls back to the channel's. The pointer leads into the
// tables themselves, so it must not be kept beyond their next change. A line outside the table
// gives an empty string.
const char* PanelLineName(int32_t line) {
    if (!SwitchChans || line < 0 || line >= SwitchChanCount) return "";
    const ChannelRecord& ch = SwitchChans[line];
    if (ch.contactIndex >= 0 && ch.contactIndex < ContactCount && ContactTable[ch.contactIndex].name[0])
        return ContactTable[ch.contactIndex].name;
    return ch.uutName;
}

void StopToolMeasuring() {
    const uint32_t vi = MainHandle();
    // The source is switched off before the relays are opened below, so they do not part under its
    // voltage.
    if (d6483 && d6483->meas.currentSourceOn) {
        if (vi) vq6483_OffU(vi);
        d6483->meas.currentSourceOn = 0;
    }
    if (vi) {
        vq6483_stop(vi);
        vq6483_conn_off_all(vi);
        // Opening the relays and carrying it out are separate calls, paired here as in
        // RestoreRoutes.
        vq6483_do_connect(vi);
    }
}

void ShowMeterError(int32_t status) {
    SetMeterStatus(status);
    char text[EXEC_ERROR_TEXT_SIZE] = "";
    ExecErrorText.Get(text, sizeof text);
    // When the status left no text, the raw code is shown in hexadecimal, so -1 reads 0xFFFFFFFF.
    if (text[0]) MsgBoxError("%s", text);
    else MsgBoxError("Ошибка измерения: 0x%08X", static_cast<unsigned>(status));
    // The text has been shown, so it is cleared and cannot be taken for the message of a later
    // error.
    ExecErrorText.Clear();
}

int CheckBreakAborted() { return AbortedInto(MultimeterBreakPanel, MEASLP_RESULT); }

int CheckTwistAborted() { return AbortedInto(MultimeterTwistPanel, MEASTP_RESULT); }

void StartProgressText(int panel, int control, const char* text) {
    g_progress.panel = panel;
    g_progress.control = control;
    g_progress.text = text ? text : "";
    g_progress.changed = Timer();
    g_progress.counter = 0;
    // Draws at once, so the text is on the panel before the first step is due.
    ShowProgress();
}

void StepProgressText() {
    const double now = Timer();
    // Lets measuring loops call this as often as they like: the text is redrawn at most about 20
    // times a second.
    if (now - g_progress.changed < 0.05) return;
    g_progress.changed = now;
    // Runs from 0 to 16 and starts over, 17 positions in all, so one sweep of the dots takes at
    // least about 0.85 s.
    g_progress.counter = g_progress.counter >= 16 ? 0 : g_progress.counter + 1;
    ShowProgress();
}
