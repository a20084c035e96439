// The run of the manual measurement panel: the panel's settings into the
// mode's block, the two groups connected, one reading or a continuous run
// with its plot, rewired whenever the marks change; the helpers the panel's
// tools share (connection, one reading, the button states).
//
// Everything runs on the main thread inside the button callback; the run
// pumps events, so "СТОП" and list clicks arrive as nested callbacks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/MultimeterPanel.h"

#include <Multimeter.h>

#include "QRX.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

int MultimeterSourceOn = 0;
double MultimeterCapCorrection = 0.0;

namespace {

// The lines of the run, owned by it and freed at its end.
int32_t* g_plus = nullptr;
int32_t* g_minus = nullptr;
int g_nPlus = 0, g_nMinus = 0;

// The button's saved colour (-1: in its measure state) and the run-locked
// controls' dimmed states as they were.
int g_savedColor = -1;
int g_lockedDimmed[23] = {};

int P() { return MultimeterPanel; }
uint32_t Vi() { return MainHandle(); }

int IntOf(int control) {
    int v = 0;
    GetCtrlVal(P(), control, &v);
    return v;
}
double NumOf(int control) {
    double v = 0.0;
    GetCtrlVal(P(), control, &v);
    return v;
}
bool Visible(int control) {
    int v = 0;
    return GetCtrlAttribute(P(), control, ATTR_VISIBLE, &v) >= 0 && v;
}
bool Dimmed(int control) {
    int v = 0;
    return GetCtrlAttribute(P(), control, ATTR_DIMMED, &v) >= 0 && v;
}
// A shown control's value into the setting; an empty ring leaves it alone.
void ReadShown(int control, double* setting) {
    double v = 0.0;
    if (Visible(control) && GetCtrlVal(P(), control, &v) >= 0) *setting = v;
}
void ShowValue(const char* text) { SetCtrlVal(P(), MEASP_VAL, text ? text : ""); }

// The value with its unit as the plot labels it: volts where R reads a
// voltage drop, ohms for the resistance modes, the mode's unit otherwise.
const char* ValueText(double v) {
    const int32_t mode = d6483 ? d6483->meas.current.mode : 0;
    const bool volts = d6483 && (d6483->meas.blocks[MEAS_KIND_R].r.sourceMode & 2) != 0;
    const bool rGroup = mode == 1 || mode == 12 || mode == 15 || mode == 16;
    if (mode == 11 || (rGroup && volts)) return FormatModeValueRaw(4, v);
    if (rGroup || mode == 2 || mode == 21 || mode == 23 || mode == 25) return FormatOhmsRangeLimited(v);
    return FormatModeValueRaw(mode, v);
}

const int* LockedControls() {
    static const int list[23] = {
        MEASP_U,         MEASP_MEASDELAY,    MEASP_MEASDELAY_AUTO, MEASP_RANGE,        MEASP_I,
        MEASP_R4X,       MEASP_R4X_I,        MEASP_R4X_U,          MEASP_APER,         MEASP_URIZE_AUTO,
        MEASP_LCR_BIAS,  MEASP_LCR_FREQ,     MEASP_URIZE,          MEASP_CYCLE,        MEASP_MEASMODE,
        MEASP_LCR_BIAS_MSG, MEASP_LCR_FREQ_MSG, MEASP_UMSG,        MEASP_IMSG,         MEASP_CHECK_ONE_KZ,
        MEASP_4W,        MEASP_AC,           MEASP_TWOSTEP,
    };
    return list;
}

bool HighVoltMode(int mode) { return mode == 2 || mode == 3; }

void FreeLines() {
    MemFree(g_plus);
    MemFree(g_minus);
    g_plus = g_minus = nullptr;
    g_nPlus = g_nMinus = 0;
}

// The marked points of both lists (step 4 of a run); false when a side is
// empty, with the operator told when asked.
bool ReadLines(bool ground, bool tell) {
    FreeLines();
    g_plus = GetCheckedLines(P(), MEASP_BASE_CONTS, &g_nPlus);
    if (!ground) {
        if (d6483) d6483->meas.fourWire = Visible(MEASP_4W) ? IntOf(MEASP_4W) : 0;
        g_minus = GetCheckedLines(P(), MEASP_CUR_CONTS, &g_nMinus);
        if (g_nPlus == 0 || g_nMinus == 0) {
            if (tell) MsgBoxInfo("Для измерения необходимо выбрать\nхотя бы по одной точке '+' и '-'");
            return false;
        }
        return true;
    }
    g_nMinus = 1;  // the meter's ground terminal
    if (g_nPlus == 0) {
        if (tell) MsgBoxInfo("Для измерения необходимо выбрать\nхотя бы одну точку '+'");
        return false;
    }
    return true;
}

bool SourcesOn() {
    return d6483 && (d6483->meas.hvOn || d6483->meas.currentSourceOn);
}

// The plot starts again and belongs to no panel until a value arrives.
void RestartPlot(bool hide) {
    grStartPlot(P(), MEASP_GRAPH);
    if (hide) SetCtrlAttribute(P(), MEASP_GRAPH, ATTR_VISIBLE, 0);
    if (MeasPlot) MeasPlot->panel = MeasPlot->graph = 0;
}

// The source part of a connection, for the probe form where nothing is
// switched: the high voltage of RIZ and PRIZ, then the source and its wait.
int32_t ProbeSourceOn(int mode) {
    if (HighVoltMode(mode)) {
        const double start = Timer();
        const int32_t s = VoltSourceOn();
        if (s < 0) return s;
        if (mode == 3)
            while (!StopRequested && Timer() - start < 0.25) PumpEventsWait(0.25 - (Timer() - start));
    }
    MultimeterSourceOn = 1;
    const int32_t s = SourceOnAndWait();
    return s < 0 ? s : 0;
}

// The panel's controls written into the settings of the mode (step 6);
// false when the run must not go on.
bool WriteSettings(int mode, MeasModeSettings* b, bool continuous) {
    MeasSettingsImage& m = d6483->meas;
    b->range = 0.0;
    ReadShown(MEASP_RANGE, &b->range);
    b->delay = IntOf(MEASP_MEASDELAY_AUTO) ? -1.0 : NumOf(MEASP_MEASDELAY);
    ReadShown(MEASP_APER, &b->aperture);
    ReadShown(MEASP_U, &b->voltage);
    // R4X and its relatives: the clamped source values go back to the panel.
    auto manualSource = [&](int sourceMode) {
        b->current = NumOf(MEASP_R4X_I) / 1000.0;
        b->voltage = NumOf(MEASP_R4X_U);
        if (sourceMode != 0) {
            b->range = 0.0;
            const int changed = ClampMeasSettings(b);
            if (changed & 3) SetCtrlVal(P(), MEASP_R4X_I, b->current * 1000.0);
            if (changed & 12) SetCtrlVal(P(), MEASP_R4X_U, b->voltage);
        }
    };
    switch (mode) {
    case 1: {
        m.baseOnR = IntOf(MEASP_TWOSTEP);
        const int r4x = Visible(MEASP_R4X) ? IntOf(MEASP_R4X) : 0;
        b->r.sourceMode = r4x;
        MultimeterR4XState = r4x;
        manualSource(r4x);
        break;
    }
    case 2:
        b->range = 0.0;
        m.baseOnRIZ = IntOf(MEASP_TWOSTEP);
        b->riz.connectIxGnd = IntOf(MEASP_GND);
        b->riz.riseTime = IntOf(MEASP_URIZE_AUTO) ? 0.0 : NumOf(MEASP_URIZE);
        b->riz.fallAddTime = 0.0;
        break;
    case 3:
        b->range = 0.0;
        b->priz.connectIxGnd = IntOf(MEASP_GND);
        b->priz.riseTime = NumOf(MEASP_URIZE);
        b->priz.ac = IntOf(MEASP_AC);
        b->priz.fallAddTime = 0.0;
        b->priz.slot13 = 0.0;
        b->priz.holdTime = continuous ? 995.0 : 1.0;
        break;
    case 8: m.baseOnC = IntOf(MEASP_TWOSTEP); break;
    case 9: b->current = NumOf(MEASP_I); break;  // milliamperes, as the PNP block keeps it
    case 10:
    case 11:
        if (mode == 10) b->pnp.sourceMode = 2;
        else b->r.sourceMode = 2;
        MultimeterR4XState = 2;
        manualSource(2);
        break;
    default:
        if (mode >= 12 && mode <= 26) {
            b->lcr.bias = NumOf(MEASP_LCR_BIAS);
            b->lcr.frequency = NumOf(MEASP_LCR_FREQ);
        }
        break;
    }
    if (HighVoltMode(mode) && ReadInterlocks() != 0) {
        const char* text = d6483->xcommDoorMsg;
        if (text && text[0]) MsgBoxInfo("%s", text);
        else if (d6483->xcommDoorIsButton)
            MsgBoxInfo("Нельзя подавать высокое напряжение при отжатой кнопке защиты!\n");
        else
            MsgBoxInfo("Нельзя подавать высокое напряжение при открытой дверке аппаратуры!\n");
        return false;
    }
    return true;
}

// The value of a pass shown (step 7i); false when the run ends with it.
bool ShowPassValue(int mode, double v1, double v2, bool continuous) {
    char text[160];
    if (mode == 9) {
        std::snprintf(text, sizeof text, "%s / %s", FormatModeValueRaw(9, v1), FormatModeValueRaw(9, v2));
        ShowValue(text);
        return true;
    }
    if (mode == 10) {
        std::snprintf(text, sizeof text, "%s / %s", FormatModeValueRaw(4, v1), FormatModeValueRaw(6, v2));
        ShowValue(text);
        return true;
    }
    if (continuous && MeasPlot && (MeasPlot->panel != P() || MeasPlot->graph != MEASP_GRAPH)) {
        SetCtrlAttribute(P(), MEASP_GRAPH, ATTR_VISIBLE, 1);
        MeasPlot->panel = P();
        MeasPlot->graph = MEASP_GRAPH;
    }
    const int graph = continuous ? MEASP_GRAPH : 0;
    const double limit = mode == 11 ? d6483->meas.blocks[MEAS_KIND_R].voltage : 0.0;
    if (mode == 11 && v1 > limit) {
        std::snprintf(text, sizeof text, "> %s", FormatVolts(limit));
        if (continuous) PlotMeasValue(P(), graph, 0, 5.0, limit);
        ShowValue(text);
    } else {
        // VAL is a string display: the text goes into its value, not its label.
        PlotMeasValue(P(), graph, 0, 5.0, v1);
        ShowValue(ValueText(v1));
    }
    if (mode == 3) {
        if (v1 > 9.9) {
            ShowValue("ПРОБОЙ");
            MultimeterRunning = 0;
            MultimeterBusy = 0;
            return false;
        }
        if (v2 >= 0.1) {
            std::snprintf(text, sizeof text, "%.1f В, %s", v2, FormatAmps4(v1));
            ShowValue(text);
        } else {
            ShowValue("норма");
        }
    }
    return true;
}

// The measurement proper (steps 3 to 8); the end step is the caller's.
void RunPanelMeasurement(int mode) {
    if (mode == 256) {
        LocateBreakByCapacitance();
        return;
    }
    if (mode == 257) {
        FindTwistedPairs();
        return;
    }
    MeasModeSettings* block = GetModeSettings(mode);
    if (!block || !d6483) return;
    SelectionChanged = 0;
    const bool probe = MultimeterProbeForm != 0;
    const bool ground = HighVoltMode(mode) && IntOf(MEASP_GND);
    if (!probe && !ReadLines(ground, true)) return;

    MultimeterBusy = 1;
    MultimeterRunning = Visible(MEASP_CYCLE) && !Dimmed(MEASP_CYCLE) && IntOf(MEASP_CYCLE) ? 1 : 0;
    const bool continuous = MultimeterRunning != 0;
    MultimeterSourceOn = 0;
    RestartPlot(true);
    hw_errors = 0;
    if (MainPanel > 0) SetCtrlVal(MainPanel, MP_MSG, "");
    ShowValue("");
    if (!WriteSettings(mode, block, continuous)) return;

    ShowStopButton();
    double nextRefresh = Timer() + 0.25;
    for (bool first = true; first || MultimeterRunning; first = false) {
        int32_t s = 0;
        double v1 = 0.0, v2 = 0.0;
        // a: an incomplete selection waits for the operator.
        if (!probe && (g_nPlus == 0 || g_nMinus == 0)) {
            ShowValue("");
            RestartPlot(false);
            PumpEvents();
            if (!SelectionChanged) continue;
        }
        // b: the marks changed: everything off, then the new groups.
        if (SelectionChanged) {
            if (SourcesOn()) vq6483_OffU(Vi());
            vq6483_stop(Vi());
            vq6483_conn_off_all(Vi());
            DelaySince(Timer(), 0.25);
            RestartPlot(false);
            FreeLines();
            SelectionChanged = 0;
            if (!probe && !ReadLines(ground, false)) continue;
            if (mode != 10) {
                s = probe ? ProbeSourceOn(mode) : ConnectMeasGroups(mode, g_plus, g_nPlus, g_minus, g_nMinus);
                if (s >= 0 && StopRequested) break;
                if (s >= 0) s = StartMeterFreeRun();
            }
        }
        // c: the first pass sets the meter up and connects.
        if (s >= 0 && MultimeterSourceOn == 0) {
            SetWaitCursor(1);
            s = SetupMeasMode(mode);
            if (s >= 0) s = probe ? ProbeSourceOn(mode) : ConnectMeasGroups(mode, g_plus, g_nPlus, g_minus, g_nMinus);
            if (s >= 0 && StopRequested) {
                SetWaitCursor(0);
                break;
            }
            if (s >= 0) s = StartMeterFreeRun();
            SetWaitCursor(0);
        }
        // d: the reading.
        if (s >= 0) {
            if (mode == 10) s = MeasurePnJunctionUI(g_nPlus, g_plus, g_nMinus, g_minus, &v1, &v2, nullptr);
            else s = MeasureOnceOnPanel(mode, &v1, &v2);
            if (s == MEAS_PANEL_BREAKDOWN) {
                if (continuous) {
                    SetCtrlAttribute(P(), MEASP_GRAPH, ATTR_VISIBLE, 1);
                    if (MeasPlot) MeasPlot->panel = P(), MeasPlot->graph = MEASP_GRAPH;
                    PlotMeasValue(P(), MEASP_GRAPH, 0, 5.0, v1);
                }
                ShowValue("ПРОБОЙ");
                break;
            }
            if (s >= 0 && mode == 9 && MeterHasOwnSource() && !probe) {
                // The junction the other way round: the groups swapped.
                vq6483_conn_off_all(Vi());
                s = ConnectMeasGroups(mode, g_minus, g_nMinus, g_plus, g_nPlus);
                if (s >= 0) s = StartMeterFreeRun();
                double back = 0.0, unused = 0.0;
                if (s >= 0) s = MeasureOnceOnPanel(mode, &back, &unused);
                v2 = back;
            }
        }
        // e: an interlock that opened ends the high voltage.
        if (s >= 0 && HighVoltMode(mode) && CheckInterlockTrip() != 0) {
            MsgBoxInfo("Запрет подачи высокого напряжения!\n");
            break;
        }
        // f: limits and the fixture's own capacitance.
        if (s >= 0) {
            if (mode == 9) {
                v1 = std::min(v1, 9.999);
                v2 = std::min(v2, 9.999);
            } else if (mode != 10 && MultimeterCapCorrection > 1e-15) {
                v1 = std::max(v1 - MultimeterCapCorrection, 0.0);
                v2 = std::max(v2 - MultimeterCapCorrection, 0.0);
            }
        }
        // g: the next free-running reading.
        if (s >= 0 && continuous) s = StartMeterFreeRun();
        // h: an error ends the run.
        if (s < 0) {
            ShowMeterError(s);
            SetMeterStatus(0);  // the next run starts without it
            MultimeterRunning = 0;
            MultimeterBusy = 0;
            ShowValue("");
            break;
        }
        // i: the value.
        if (!ShowPassValue(mode, v1, v2, continuous)) break;
        // j: the interface, now and then.
        if (continuous && Timer() >= nextRefresh) {
            nextRefresh = Timer() + 0.05;
            ProcessSystemEvents();
            RefreshGraph(P(), MEASP_GRAPH);
            if (MultimeterRunning) MultimeterRunning = IntOf(MEASP_CYCLE) ? 1 : 0;
        }
    }
    RefreshGraph(P(), MEASP_GRAPH);
}

// Every run ends here (step 9).
void EndPanelRun() {
    ShowMeasureButton();
    const uint32_t vi = Vi();
    if (SourcesOn()) vq6483_OffU(vi);
    if (!MultimeterKeepConnections && vi) {
        vq6483_stop(vi);
        vq6483_conn_off_all(vi);
        vq6483_do_connect(vi);
        SettleAfterDisconnect();
    }
    MultimeterRunning = 0;
    MultimeterBusy = 0;
    FreeLines();
}

}  // namespace

int measp_Start(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (d6483) d6483->meas.timeWindowOn = 0;
    if (MultimeterRunning) {  // "СТОП": the running loop ends at its next check
        MultimeterRunning = 0;
        // The test voltage off at once, also while a query of the unit stalls.
        HighVoltOffForOperator();
        return 0;
    }
    if (MultimeterBusy) return 0;
    StopRequested = 0;
    WithoutHardware = 0;  // the panel always works with the hardware
    int mode = 0;
    GetCtrlVal(P(), MEASP_MEASMODE, &mode);
    MultimeterLastMode = mode;
    RunPanelMeasurement(mode);
    EndPanelRun();
    return 0;
}

int32_t* GetCheckedLines(int panel, int list, int* count) {
    *count = 0;
    int rows = 0;
    if (GetNumListItems(panel, list, &rows) < 0 || rows <= 0) return nullptr;
    std::vector<int32_t> lines;
    for (int i = 0; i < rows; ++i) {
        int checked = 0, contact = -1;
        if (IsListItemChecked(panel, list, i, &checked) < 0 || !checked) continue;
        if (GetValueFromIndex(panel, list, i, &contact) < 0) continue;
        const int32_t line = MainUnitLine(contact);
        if (line < 0) continue;
        // In chain rows a contact may stand in several rows: it is one line.
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
    if (lines.empty()) return nullptr;
    auto* array = static_cast<int32_t*>(MemCalloc(MEM_HERE, sizeof(int32_t) * lines.size()));
    if (!array) return nullptr;
    std::copy(lines.begin(), lines.end(), array);
    *count = static_cast<int>(lines.size());
    return array;
}

int32_t ConnectMeasGroups(MeasModeIndex mode, const int32_t* plus, int nPlus, const int32_t* minus, int nMinus) {
    const uint32_t vi = Vi();
    int32_t s = 0;
    if (!minus) {
        s = SetMeterStatus(vq6483_conn_gp(vi, 1, plus, nPlus));
        if (s < 0) return s;
        MultimeterCapCorrection = 0.0;
    } else {
        const int32_t busMode = d6483 && d6483->busMode == 2 ? 2 : 1;
        s = SetMeterStatus(vq6483_conn_2gp(vi, busMode, plus, nPlus, minus, nMinus));
        if (s < 0) return s;
        MultimeterCapCorrection = nPlus == 1 && nMinus == 1 && (mode == 8 || mode == 17 || mode == 18)
                                ? LookupFixtureCap(plus[0], minus[0])
                                : 0.0;
    }
    // A background that could not be read leaves the reading uncompensated.
    s = MeasureBaseLevel();
    if (s < 0) return s;
    s = SetMeterStatus(vq6483_do_connect(vi));
    if (s < 0) return s;
    SettleAfterConnect();
    if (HighVoltMode(mode)) {
        const double start = Timer();
        s = VoltSourceOn();
        if (s < 0) return s;
        if (mode == 3 && !StopRequested)
            while (Timer() - start < 0.25 && !StopRequested) PumpEventsWait(0.25 - (Timer() - start));
        if (StopRequested) return 0;
    }
    MultimeterSourceOn = 1;
    s = SourceOnAndWait();
    return s < 0 ? s : 0;
}

int32_t StartMeterFreeRun() {
    if (!MultimeterRunning || MultimeterLastMode == 3) return 0;
    const int32_t s = SetMeterStatus(vq6483_measure_start(Vi()));
    return s < 0 ? s : 0;
}

int32_t MeasureOnceOnPanel(MeasModeIndex mode, double* v1, double* v2) {
    const uint32_t vi = Vi();
    double a = 0.0, b = 0.0;
    if (mode == 3) {
        const MeasModeSettings* block = GetModeSettings(3);
        const double testTime = block ? block->priz.holdTime : 1.0;
        const double start = Timer();
        for (;;) {
            int32_t state = 0;
            double U = 0.0, I = 0.0;
            // On the worker: STOP is served while the query lasts.
            int32_t s = WorkerStateQuery(&state, &U, &I);
            *v2 = U;
            *v1 = I;
            if (s >= 0 && d6483 && d6483->meas.hvOn && ReadInterlocks() != 0) {
                vq6483_OffU(vi);
                s = SetMeterStatus(MEAS_ERR_INTERLOCK);
            }
            bool breakdown = false;
            if (s < 0) {
                if (IsLinkLossStatus(s)) CheckRepairLink(s);
                breakdown = true;
            } else if (state < 0) {
                breakdown = true;
            } else if (state == 0) {
                MultimeterRunning = 0;
                if (U < 3.0) *v2 = 0.0;
            }
            if (breakdown) {
                MultimeterRunning = 0;
                return MEAS_PANEL_BREAKDOWN;
            }
            if (testTime > 1.1) return 0;  // continuous: one look per pass
            if (*v2 > 0.1) {
                char text[128];
                std::snprintf(text, sizeof text, "%.1f В, %s", *v2, FormatAmps4(*v1));
                ShowValue(text);
            }
            PumpEvents();
            // A single test holds its voltage for the test time (or until the
            // meter reports it finished), not only until the first look.
            if (state == 0 || StopRequested || Timer() - start >= testTime + 0.01) return 0;
        }
    }
    // The probe form measures on the meter's own inputs: the fixture's
    // corrections of the program do not belong to that path.
    const MeasCorrections saved = MeasCorr;
    if (MultimeterProbeForm) MeasCorr = MeasCorrections{};
    int32_t s = 0;
    if (!MultimeterRunning) {
        const MeasModeSettings* block = GetModeSettings(mode);
        const double range = block ? block->range : 0.0;
        if (mode == 2) {
            s = SetMeterStatus(MeasRIZ(&a));
            if (s < 0) a = 0.0;
        } else if (mode == 9) {
            // The junction's value comes from its row: on meters with their own
            // source the reading is a resistance at the set current, turned
            // into the junction voltage there.
            auto measure = MeasModeTable[9].measure;
            s = measure ? measure(9e9, &a, &b) : MEAS_ERR_NO_SETTINGS;
        } else if (!(range > 1e-15)) {
            s = MeasureAutorangeViaWorker(mode, &a, &b);
        } else {
            s = MeasureViaWorker(mode, &a, &b);
        }
        MeasCorr = saved;
        if (s < 0) {
            MultimeterBusy = 0;
            return s;
        }
    } else {
        const double start = Timer();
        int32_t pending = 1;
        while (pending) {
            s = SetMeterStatus(vq6483_measure_result(vi, &pending, &a, &b));
            if (s < 0) {
                MeasCorr = saved;
                MultimeterBusy = 0;
                return s;
            }
            if (pending && Timer() - start >= 5.0) {
                MeasCorr = saved;
                return SetMeterStatus(MEAS_ERR_NOT_READY);
            }
        }
        PostProcessMeasValue(mode, s, &a);
        MeasCorr = saved;
    }
    *v1 = a;
    *v2 = b;
    return 0;
}

int32_t MeasurePnJunctionUI(int nPlus, const int32_t* plus, int nMinus, const int32_t* minus, double* U, double* I,
                            char* text) {
    if (d6483) d6483->meas.timeWindowOn = 0;
    const uint32_t vi = Vi();
    const int32_t busMode = d6483 && d6483->busMode == 2 ? 2 : 1;
    double u = 0.0, i = 0.0;
    int32_t status = 0;
    if (!WithoutHardware) {
        auto measure = MeasModeTable[10].measure;
        auto oneWay = [&](const int32_t* a, int na, const int32_t* b, int nb, double* keepFirst, double* keepSecond) {
            vq6483_conn_2gp(vi, busMode, a, na, b, nb);
            if (SetMeterStatus(vq6483_do_connect(vi)) < 0) return false;
            SettleAfterConnect();
            double r1 = 0.0, r2 = 0.0;
            status = measure ? measure(9e9, &r1, &r2) : MEAS_ERR_NO_SETTINGS;
            if (keepFirst) *keepFirst = r1;
            if (keepSecond) *keepSecond = r2;
            vq6483_conn_off_all(vi);
            return true;
        };
        if (oneWay(plus, nPlus, minus, nMinus, &u, nullptr) && oneWay(minus, nMinus, plus, nPlus, nullptr, &i))
            vq6483_conn_2gp(vi, busMode, plus, nPlus, minus, nMinus);
        else
            status = LastMeterStatus.load();
    } else if (nPlus == 1 && nMinus == 1 && plus && minus) {
        SimMeasPair(10, plus[0], minus[0], &u, &i);
    }
    *U = u;
    *I = i;
    if (text) std::snprintf(text, 64, "%s / %s", FormatVolts(u), FormatAmps(i));
    if (!WithoutHardware && MainUnitRecord() && vi) {
        vq6483_conn_off_all(vi);
        vq6483_do_connect(vi);
    } else {
        SetMeterStatus(0);
    }
    return status;
}

int ShowStopButton() {
    if (g_savedColor >= 0) return 0;
    SetSleepPolicy(VAL_SLEEP_NONE);
    int color = 0;
    GetCtrlAttribute(P(), MEASP_STARTSTOP, ATTR_CMD_BUTTON_COLOR, &color);
    g_savedColor = color & 0xFFFFFF;
    SetCtrlAttribute(P(), MEASP_STARTSTOP, ATTR_CMD_BUTTON_COLOR, 0x800000);
    SetCtrlAttribute(P(), MEASP_STARTSTOP, ATTR_LABEL_TEXT, "СТОП");
    const int* locked = LockedControls();
    for (int k = 0; k < 23; ++k) {
        g_lockedDimmed[k] = Dimmed(locked[k]) ? 1 : 0;
        if (!g_lockedDimmed[k]) SetCtrlAttribute(P(), locked[k], ATTR_DIMMED, 1);
    }
    return 1;
}

void ShowMeasureButton() {
    if (g_savedColor < 0) return;
    SetSleepPolicy(VAL_SLEEP_SOME);
    SetCtrlAttribute(P(), MEASP_STARTSTOP, ATTR_CMD_BUTTON_COLOR, g_savedColor);
    SetCtrlAttribute(P(), MEASP_STARTSTOP, ATTR_LABEL_TEXT, "Измерить");
    const int* locked = LockedControls();
    for (int k = 0; k < 23; ++k) SetCtrlAttribute(P(), locked[k], ATTR_DIMMED, g_lockedDimmed[k]);
    g_savedColor = -1;
}

const char* FormatAmps4(double amperes) {
    const int digits = GetValueDigits();
    SetValueDigits(4);
    char value[48];
    std::snprintf(value, sizeof value, "%s", FormatSiValueRaw(amperes));
    SetValueDigits(digits);
    ValueTexts.index = (ValueTexts.index + 1) % 16;
    char* t = ValueTexts.text[ValueTexts.index];
    std::snprintf(t, 64, "%sА", value);
    return t;
}
