// The time plot: axis bounds rounded to readable values, the buffer's
// window and limit, the axis of small resistances, the STOP button, and the
// graph as drawn during a series of readings.
#include "MeasPlot.h"
#include "meas_test_util.h"
#include "platform/ui/ui_test.h"
#include "hardware/vq6483vxi_32.h"

namespace {

using namespace harness;

TEST(PlotAxis, RoundedBounds) {
    struct Case {
        double v, down, up;
    };
    const Case cases[] = {
        {1.234, 1.2, 1.235}, {1234, 1200, 1235}, {0.123, 0.123, 0.123}, {-1.234, -1.2, -1.235}, {0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(RoundAxisDown(c.v), c.down) << c.v;
        EXPECT_DOUBLE_EQ(RoundAxisUp(c.v), c.up) << c.v;
    }
    EXPECT_DOUBLE_EQ(RoundAxisUp(1.236), 1.2399999999);  // the digit 6 becomes eight nines
}

class Plot : public MeasTest {
protected:
    int panel_ = 0;
    void SetUp() override {
        MeasTest::SetUp();
        LoadMain();
        panel_ = GetPlotPanel();
        ASSERT_GT(panel_, 0);
        DisplayPanel(panel_);
        grStartPlot(panel_, GRP_GRAPH);
    }
    void TearDown() override {
        if (panel_ > 0) HidePanel(panel_);
        MeasTest::TearDown();
    }
};

TEST_F(Plot, SmallResistancesGetAReadableAxis) {
    d6483->meas.current.mode = 1;
    d6483->meas.blocks[MEAS_KIND_R].r.sourceMode = 0;
    for (int i = 0; i < 3; ++i) EXPECT_GT(PlotMeasValue(panel_, GRP_GRAPH, GRP_VALUE, 100.0, 0.01), 0);
    int mode = -1;
    double lo = -1, hi = -1;
    GetAxisScalingMode(panel_, GRP_GRAPH, VAL_LEFT_YAXIS, &mode, &lo, &hi);
    EXPECT_EQ(mode, VAL_MANUAL);
    EXPECT_EQ(lo, 0.0);
    EXPECT_DOUBLE_EQ(hi, 0.025);
    char label[64] = "";
    GetCtrlAttribute(panel_, GRP_VALUE, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, FormatOhmsRangeLimited(0.01));
    EXPECT_EQ(MeasPlot->count, 3);
    // A window of no time keeps only the newest point.
    PlotMeasValue(panel_, GRP_GRAPH, GRP_VALUE, 0.0, 0.02);
    EXPECT_EQ(MeasPlot->count, 1);
    EXPECT_EQ(MeasPlot->values[0], 0.02);
}

// In mode R only the widening of a narrow axis starts it again at 0..0.05:
// a reading below 0 beside a larger one keeps both on the axis.
TEST_F(Plot, ResistanceAxisKeepsANegativeReading) {
    d6483->meas.current.mode = 1;
    d6483->meas.blocks[MEAS_KIND_R].r.sourceMode = 0;
    struct Case {
        double first, second, lo, hi;
    } cases[] = {
        {-0.002, 0.3, -0.002, 0.3},  // wide already: not clamped
        {0.005, 0.051, 0.0, 0.05},   // the widening reaches below 0
    };
    for (const Case& c : cases) {
        grStartPlot(panel_, GRP_GRAPH);
        PlotMeasValue(panel_, GRP_GRAPH, 0, 100.0, c.first);
        PlotMeasValue(panel_, GRP_GRAPH, 0, 100.0, c.second);
        int mode = -1;
        double lo = 1, hi = -1;
        GetAxisScalingMode(panel_, GRP_GRAPH, VAL_LEFT_YAXIS, &mode, &lo, &hi);
        EXPECT_DOUBLE_EQ(lo, c.lo) << c.first << " " << c.second;
        EXPECT_DOUBLE_EQ(hi, c.hi) << c.first << " " << c.second;
    }
}

TEST_F(Plot, TheBufferDropsItsOldestPoint) {
    d6483->meas.current.mode = 4;
    MeasPlot->count = MEAS_PLOT_POINTS;
    MeasPlot->start = Timer();
    for (int i = 0; i < MEAS_PLOT_POINTS; ++i) {
        MeasPlot->values[i] = i;
        MeasPlot->times[i] = 0.0;
    }
    EXPECT_GT(PlotMeasValue(panel_, GRP_GRAPH, 0, 1e9, 5.0), 0);
    EXPECT_EQ(MeasPlot->count, MEAS_PLOT_POINTS);
    EXPECT_EQ(MeasPlot->values[0], 1.0);
    EXPECT_EQ(MeasPlot->values[MEAS_PLOT_POINTS - 1], 5.0);
}

TEST_F(Plot, NothingIsPlottedOnAHiddenPanel) {
    HidePanel(panel_);
    EXPECT_EQ(PlotMeasValue(panel_, GRP_GRAPH, GRP_VALUE, 10.0, 1.0), 0);
    EXPECT_EQ(MeasPlot->count, 0);
}

TEST_F(Plot, StopButtonEndsTheWindow) {
    PlotStopFlag = 0;
    ASSERT_EQ(UiTestClick(panel_, GRP_STOP), 0);
    EXPECT_EQ(PlotStopFlag.load(), 1);
    PlotStopFlag = 0;
}

class PlotSeries : public MeasTest {};

TEST_F(PlotSeries, TheGraphAsDrawnDuringASeries) {
    uint32_t vi = Open();
    d6483->meas.blocks[MEAS_KIND_R].range = 0.0;
    ASSERT_EQ(SetupMeasMode(1), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_conn_2p(vi, 1, X1_9, X1_10)), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    int panel = GetPlotPanel();
    ASSERT_GT(panel, 0);
    DisplayPanel(panel);
    grStartPlot(panel, GRP_GRAPH);
    // The readings of a window, plotted as they come.
    int plot = 0;
    double last = 0.0;
    for (int i = 0; i < 40; ++i) {
        double v = 0.0;
        ASSERT_EQ(WorkerMeasureOnce(&v, nullptr), 0);
        PostProcessMeasValue(1, 0, &v);
        last = v + 0.002 * (i % 5);
        plot = PlotMeasValue(panel, GRP_GRAPH, GRP_VALUE, 10.0, last);
        Delay(0.005);
    }
    ASSERT_GT(plot, 0);
    int n = 0;
    std::vector<double> x(64), y(64);
    ASSERT_EQ(GetPlotData(panel, GRP_GRAPH, plot, &n, x.data(), y.data()), 0);
    EXPECT_EQ(n, 40);  // all within the 10 s window
    EXPECT_EQ(y[39], last);
    EXPECT_GE(x[39], 40 * 0.005);
    int mode = -1;
    double lo = -1, hi = -1;
    GetAxisScalingMode(panel, GRP_GRAPH, VAL_LEFT_YAXIS, &mode, &lo, &hi);
    EXPECT_LE(lo, 0.3);  // the 0.3 Ohm short and its 8 mOhm spread fit the axis
    EXPECT_GE(hi, 0.308);
    EXPECT_LT(hi - lo, 0.1);
    char label[64] = "";
    GetCtrlAttribute(panel, GRP_VALUE, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, FormatOhmsRangeLimited(MeasPlot->values[MeasPlot->count - 1]));
    int visible = 0;
    GetCtrlAttribute(panel, GRP_GRAPH, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    HidePanel(panel);
}

}  // namespace
