// The time plot of a measurement over a time window: the buffer of the
// readings, the scrolling window, axis bounds rounded to readable values and
// the STOP button.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MeasPlot.h"
#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

namespace {
// Each new reading is appended to one shared buffer, samples older than the window fall out, and
// the graph is redrawn from what is left. grStartPlot empties the buffer for a new run; after
// that, each PlotMeasValue call adds a sample, takes the extent of the whole buffer, turns it into
// rounded axis bounds and replaces the curve. The rounding works on decimal text, so the last
// results are cached between samples. The STOP callback only raises a flag, and the plot panel is
// loaded on first use.
MeasPlotBuffer g_plot = {{}, {}, -1.0, 0, 0.0, 0, 0};

// Normalises m into x (1..1000 or 0.95..950); the power of 1000 it took.
int Normalise(double m, double* x) {
    // 12345 gives x = 12.345 with k = 1, and 0.123 gives x = 123 with k = -1. Callers pass a
    // magnitude: a negative m would become 0 here.
    int k = 0;
    *x = m;
    if (*x < 1e-21) *x = 0.0;
    if (*x >= 1) {
        while (*x > 999.95) {
            *x /= 1000;
            ++k;
        }
    } else if (*x > 0) {
        while (*x < 0.95) {
            *x *= 1000;
            --k;
        }
    }
    return k;
}

// The text read back at the power it was normalised with (exact powers,
// so that 0.123 comes back as 0.123).
double Scale(const char* text, int k) {
    double x = std::atof(text), p = 1.0;
    for (int i = 0; i < (k < 0 ? -k : k); ++i) p *= 1000;
    // Negative powers divide by p instead of multiplying by 0.001, which has no exact binary form.
    return k < 0 ? x / p : x * p;
}
}  // namespace

MeasPlotBuffer* MeasPlot = &g_plot;
std::atomic<int32_t> PlotStopFlag{0};

double RoundAxisDown(double v) {
    const double target = std::fabs(v);
    double m = target, x = 0.0;
    for (int pass = 0; pass < 100000; ++pass) {
        const int k = Normalise(m, &x);
        char text[64];
        std::snprintf(text, sizeof text, x >= 99.95 ? "%.1f" : "%.2f", x);
        size_t n = std::strlen(text);
        char& last = text[n - 1];
        if (last >= '6' && last <= '9') last = '5';
        else if (last >= '1' && last <= '4') last = '0';
        x = Scale(text, k);
        if (x <= target) break;
        // Formatting can itself round up past the target, as 9.996 does to "10.00". Shrinking m
        // slightly and trying again ends at 9.95.
        m *= 0.9999;
    }
    return v < 0 ? -x : x;
}

// Rounds the magnitude up, so a negative v moves away from zero. A last digit of 1 to 4 becomes 5,
// while 0 and 5 stay.
double RoundAxisUp(double v) {
    const double target = std::fabs(v);
    double m = target, x = 0.0;
    for (int pass = 0; pass < 100000; ++pass) {
        const int k = Normalise(m, &x);
        char text[64];
        std::snprintf(text, sizeof text, x >= 99.9995 ? "%.1f" : x >= 9.9995 ? "%.2f" : "%.3f", x);
        size_t n = std::strlen(text);
        char last = text[n - 1];
        if (last >= '1' && last <= '4') {
            text[n - 1] = '5';
        } else if (last >= '6' && last <= '9') {
            text[n - 1] = '\0';
            // 6 to 9 become a run of nines, just short of the next step: "12.37" turns into
            // 12.399999999.
            std::strncat(text, "99999999", sizeof text - std::strlen(text) - 1);
        }
        x = Scale(text, k);
        if (v < 0 || x >= v) break;
        // The text may have rounded below v: 12.504 prints as "12.50". The next pass starts from
        // 12.50525, prints "12.51" and gives 12.55.
        m *= 1.0001;
    }
    return v < 0 ? -x : x;
}

// Times are stored relative to the first sample and are not rebased when old ones go, so the time
// axis scrolls. Returns whether older samples were dropped.
bool AddPlotSample(MeasPlotBuffer& b, double now, double value, double span) {
    bool dropped = false;
    if (b.count >= MEAS_PLOT_POINTS) {
        std::memmove(b.values, b.values + 1, sizeof(double) * (MEAS_PLOT_POINTS - 1));
        std::memmove(b.times, b.times + 1, sizeof(double) * (MEAS_PLOT_POINTS - 1));
        b.count = MEAS_PLOT_POINTS - 1;
        dropped = true;
    }
    if (b.count == 0 || b.start < 0) {
        b.start = now;
        b.times[b.count] = 0.0;
    } else {
        b.times[b.count] = now - b.start;
    }
    b.values[b.count] = value;
    ++b.count;
    // The newest sample is kept whatever the span. With a span of 10 and times 0, 4 and 12, only
    // the first goes.
    int drop = 0;
    while (b.count - drop > 1 && b.times[b.count - 1] - b.times[drop] > span) ++drop;
    if (drop) {
        std::memmove(b.values, b.values + drop, sizeof(double) * static_cast<size_t>(b.count - drop));
        std::memmove(b.times, b.times + drop, sizeof(double) * static_cast<size_t>(b.count - drop));
        b.count -= drop;
        dropped = true;
    }
    return dropped;
}

// Over-range readings set a flag but stay out of the extent, where one of them would flatten the
// rest of the curve.
void PlotExtent::Add(double y) {
    if (y > 9.999e21) {
        anyOver = true;
        return;
    }
    allOver = false;
    if (y < mn) mn = y;
    if (y > mx) mx = y;
}

namespace {

// The bound of the last extent again: the rounding goes through text and
// would cost more than the rest of a sample.
struct AxisRounding {
    double in = 0.0, out = 0.0;
    bool known = false;
    // The key is the value alone, so each instance must keep to one rounding function.
    double Of(double v, double (*round)(double)) {
        if (!known || v != in) {
            in = v;
            out = round(v);
            known = true;
        }
        return out;
    }
};
AxisRounding g_lowDown, g_lowUp, g_highDown, g_highUp;

}  // namespace

// Resistance axes get a minimum height, so that noise on a steady reading does not fill the graph.
void PlotValueAxis(const PlotExtent& e, double oldest, bool resistance, double* low, double* high) {
    if (e.allOver) {
        *low = 0.0;
        *high = oldest;
        return;
    }
    double mn = e.mn, mx = e.mx;
    if (resistance) {
        if (mx < 0.02499) {
            mn = 0.0;
            mx = 0.025;
        } else if (mx < 0.04999) {
            mn = 0.0;
            mx = 0.05;
        } else {
            // Only the widening takes the low end to 0: samples that lie
            // below it already keep their axis.
            while (mx - mn < 0.04999) {
                mx += 0.01;
                mn -= 0.01;
                if (mn < 0.0) {
                    mn = 0.0;
                    mx = 0.05;
                    break;
                }
            }
        }
    }
    const bool wasNonNegative = mn >= 0.0;
    // Both bounds must move outwards, but the rounding functions work on magnitudes, so a negative
    // bound takes the opposite function: a low end of -12.37 goes to about -12.4, a high end of
    // -12.37 to -12.35.
    mn = mn >= 0.0 ? g_lowDown.Of(mn, RoundAxisDown) : g_lowUp.Of(mn, RoundAxisUp);
    mx = mx >= 0.0 ? g_highUp.Of(mx, RoundAxisUp) : g_highDown.Of(mx, RoundAxisDown);
    if (e.anyOver) mx *= 2.0;
    if (wasNonNegative && mn < 0.0) mn = 0.0;
    *low = mn;
    *high = mx;
}

void grStartPlot(int panel, int graph) {
    if (!d6483) return;
    DeleteGraphPlot(panel, graph, -1, 1);
    SetCtrlAttribute(panel, graph, 1147, 0);
    // An empty buffer makes the next sample the new time zero and tells PlotMeasValue that there
    // is no old curve to delete.
    MeasPlot->count = 0;
    MeasPlot->start = -1.0;
    MeasPlot->plotStart = Timer();
    MeasPlot->panel = panel;
    MeasPlot->graph = graph;
}

// Returns the plot handle, or 0 when nothing was drawn. A zero label or graph skips that part;
// without a graph the reading does not enter the buffer either.
int PlotMeasValue(int panel, int graph, int label, double window, double value) {
    int visible = 0;
    if (GetPanelAttribute(panel, ATTR_VISIBLE, &visible) < 0 || !visible || !d6483 || !MainUnitRecord()) return 0;
    MeasPlotBuffer& b = *MeasPlot;
    const int32_t mode = d6483->meas.current.mode;
    const bool volts = (d6483->meas.blocks[MEAS_KIND_R].r.sourceMode & 2) != 0;
    const bool rGroup = mode == 1 || mode == 12 || mode == 15 || mode == 16;
    if (label) {
        const char* text = nullptr;
        if (mode == 11 || (rGroup && volts)) text = FormatModeValueRaw(4, value);
        else if (rGroup || mode == 2 || mode == 21 || mode == 23 || mode == 25) text = FormatOhmsRangeLimited(value);
        else text = FormatModeValueRaw(mode, value);
        SetCtrlAttribute(panel, label, ATTR_LABEL_TEXT, text);
    }
    if (!graph) return 0;
    const bool replot = b.count > 0;  // the graph's plots go once it has two points
    AddPlotSample(b, Timer(), value, window);
    if (replot) DeleteGraphPlot(panel, graph, -1, 0);
    PlotExtent extent;
    // The extent is taken afresh each time because a dropped sample may have held the minimum or
    // maximum.
    for (int i = 0; i < b.count; ++i) extent.Add(b.values[i]);
    double mn = 0.0, mx = 0.0;
    PlotValueAxis(extent, b.values[0], mode == 1, &mn, &mx);
    // Bounds that are both 0 would leave the axis without height, so it runs from 0 to 1.
    if (mn == 0 && mx == 0) SetAxisScalingMode(panel, graph, VAL_LEFT_YAXIS, VAL_MANUAL, 0, 1);
    else SetAxisScalingMode(panel, graph, VAL_LEFT_YAXIS, VAL_MANUAL, mn, mx);
    int plot = PlotXY(panel, graph, b.times, b.values, b.count, VAL_DOUBLE, VAL_DOUBLE, 5, 2, VAL_SOLID, 1, 0x008000);
    SetCtrlAttribute(panel, graph, ATTR_VISIBLE, 1);
    int scroll = 0;
    if (GetPanelAttribute(panel, 606, &scroll) >= 0 && scroll) SetPanelAttribute(panel, 610, 0);
    return plot > 0 ? plot : 0;
}

int grp_MeasStop(int, int, int event, void*, int, int) {
    // The callback stops nothing itself and does not clear the flag.
    if (event == EVENT_COMMIT) PlotStopFlag = 1;
    return 0;
}

int PlotPanel = 0;

int GetPlotPanel() {
    if (PlotPanel > 0) return PlotPanel;
    UiRegisterCallbacks_MeasPlot();
    const int panel = LoadPanel(MainPanel > 0 ? MainPanel : 0, "MeasPlot.uir", GRP);
    // Only a successful load is remembered; after a failure the caller gets the error code and the
    // next call tries again.
    if (panel > 0) PlotPanel = panel;
    return panel;
}
