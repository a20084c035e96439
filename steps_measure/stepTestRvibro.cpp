// The continuity test under vibration "testrvibro": its record, settings,
// editor and description, the run with the operator's choice on faults, and
// the test that samples every pair of a chain at the set rate while the
// harness is shaken, plots the samples live and reports a sample above the
// norm or a bounce above the allowed spread.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/common.h"
#include "measure/Measure.h"
#include "MeasPlot.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "stepTestRvibro.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_measure/TopologyTest.h"

std::atomic<int64_t> VibroSampleCount{0};
int64_t VibroRedrawCount = 0;

static int32_t MeasureVibroPair(RvibroStepRecord* r, const char* pairText, double* R, double* dR);

namespace {

constexpr char kTitle[] = "Проверка целостности цепей под вибрацией";
constexpr char kQuestion[] = "При проверке обнаружены ненормы.\nВыберите необходимое действие:";
constexpr int32_t kDefaultFreq = 500;
constexpr double kDefaultMeasTime = 3.0;
constexpr double kNoSample = 9.99e38;
// The plot is drawn again at most this often; every sample still goes into
// the buffer and the verdict.
constexpr double kRedrawSeconds = 0.25;
// Above this many samples the line is drawn through the least and the
// greatest sample of each stretch: every bounce stays visible.
constexpr int kDrawnPoints = 2000;


struct Rvibro : NamedCallbackBase<UiRegisterCallbacks_stepTestRvibro> {
    using Record = RvibroStepRecord;
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "testrvibro";
    static constexpr const char* kPanelFile = "stepTestRvibro.uir";
    static constexpr int kPanel = RVIBP;

    static void Init(Record* r) {
        r->onerror = 2;
        r->RN = 10.0;
        r->DRN = 0.5;
        r->freq = kDefaultFreq;
        r->meastime = kDefaultMeasTime;
    }
    static void Fill(Record* r, int p) {
        SetCtrlVal(p, RVIBP_RN, FormatOhmsValue(r->RN));
        SetCtrlVal(p, RVIBP_DRN, FormatOhmsValue(r->DRN));
        SetCtrlVal(p, RVIBP_DRTIME, r->dRtime);
        SetCtrlVal(p, RVIBP_FREQ, r->freq);
        SetCtrlVal(p, RVIBP_MEASTIME, r->meastime);
        SetCtrlVal(p, RVIBP_ALG, r->alg == 1 ? 1 : 0);
        SetCtrlVal(p, RVIBP_POLARITY, r->polarity >= 0 && r->polarity <= 2 ? r->polarity : 0);
        SetCtrlVal(p, RVIBP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
        SetCtrlVal(p, RVIBP_WAITOPER, r->waitoper ? 1 : 0);
        ShowStatsSwitches(p, {RVIBP_LOG_MIN, RVIBP_LOG_MAX, RVIBP_LOG_MEAN}, r);
    }
    static int Read(Record* r, int p) {
        int changed = UpdateDblFromCtrlText(p, RVIBP_RN, &r->RN);
        changed += UpdateDblFromCtrlText(p, RVIBP_DRN, &r->DRN);
        changed += UpdateDblFromCtrl(p, RVIBP_DRTIME, &r->dRtime);
        if (UpdateIntFromCtrl(p, RVIBP_FREQ, &r->freq)) {
            r->freqDefaulted = 0;
            ++changed;
        }
        if (UpdateDblFromCtrl(p, RVIBP_MEASTIME, &r->meastime)) {
            r->meastimeDefaulted = 0;
            ++changed;
        }
        changed += UpdateIntFromCtrl(p, RVIBP_ALG, &r->alg);
        changed += UpdateIntFromCtrl(p, RVIBP_POLARITY, &r->polarity);
        changed += UpdateIntFromCtrl(p, RVIBP_ONERROR, &r->onerror);
        changed += UpdateIntFromCtrl(p, RVIBP_WAITOPER, &r->waitoper);
        changed += ReadStatsSwitches(p, {RVIBP_LOG_MIN, RVIBP_LOG_MAX, RVIBP_LOG_MEAN}, r);
        return changed;
    }
    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        out.Printf("Норма сопротивления: не более %s\n", FormatOhmsValue(r->RN));
        out.Printf("Допустимый дребезг сопротивления: не более %s", FormatOhmsValue(r->DRN));
        if (r->dRtime > 0.001) out.Printf(" в течении %s", FormatSeconds(r->dRtime));
        out.Printf("%s", "\n");
        out.Printf("Частота опроса: %d Гц\n", r->freq);
        if (r->freqDefaulted) DescribeDefaulted("частота опроса", "500 Гц", out);
        out.Printf("Время проверки %s.\n", FormatSeconds(r->meastime));
        if (r->meastimeDefaulted) DescribeDefaulted("время проверки", FormatSeconds(kDefaultMeasTime), out);
        if (r->polarity == 1) out.Printf("%s", "Проверка с обратной полярностью подключения\n");
        else if (r->polarity == 2) out.Printf("%s", "Проверка со сменой полярности\n");
        if (r->alg == 1) out.Printf("%s", "При обрыве продолжение проверки со следующей точки\n");
        else out.Printf("%s", "Все точки проверяются относительно первой\n");
        if (r->waitoper) out.Printf("%s", "При каждой ненорме ожидать действий оператора\n");
        DescribeStatsSwitches(r, "В протокол значения дребезга: ", out);
        DescribeOnError(r->onerror, out);
    }
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrDbl(params, "RN", r->RN);
        XmlSetAttrDbl(params, "DRN", r->DRN);
        XmlSetAttrInt(params, "freq", r->freq);
        XmlSetAttrInt(params, "onerror", r->onerror);
        XmlSetAttrInt(params, "alg", r->alg);
        XmlSetAttrInt(params, "polarity", r->polarity);
        XmlSetAttrInt(params, "waitoper", r->waitoper);
        XmlSetAttrDbl(params, "meastime", r->meastime);
        XmlSetAttrDbl(params, "dRtime", r->dRtime);
        SaveStatsSwitches(r, params);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        // A key the file lacks reads as 0, not as a new step's default.
        r->RN = r->DRN = r->meastime = r->dRtime = 0.0;
        r->freq = r->onerror = r->alg = r->polarity = r->waitoper = 0;
        r->log_min = r->log_max = r->log_mean = 0;
        XmlGetAttrDbl(params, "RN", &r->RN);
        XmlGetAttrDbl(params, "DRN", &r->DRN);
        XmlGetAttrInt(params, "freq", &r->freq);
        XmlGetAttrInt(params, "onerror", &r->onerror);
        XmlGetAttrInt(params, "alg", &r->alg);
        XmlGetAttrInt(params, "polarity", &r->polarity);
        XmlGetAttrInt(params, "waitoper", &r->waitoper);
        XmlGetAttrDbl(params, "meastime", &r->meastime);
        XmlGetAttrDbl(params, "dRtime", &r->dRtime);
        LoadStatsSwitches(r, params);
        // The aperture is 1/freq and every pair samples for meastime: a step
        // without them takes the defaults, and its description says so.
        r->freqDefaulted = r->freq <= 0;
        if (r->freqDefaulted) r->freq = kDefaultFreq;
        r->meastimeDefaulted = !(r->meastime > 0.0);
        if (r->meastimeDefaulted) r->meastime = kDefaultMeasTime;
        return 0;
    }
    static int Run(Record* r);
    static double Weight(Record*) { return 100.0; }
};

// ---- the plot ------------------------------------------------------------------------

double g_lastRedraw = -1.0;
bool g_redrawn = false;
int g_popup = 0;  // the fault popup's panel while it is shown

int PlotPanelOrZero() {
    const int p = GetPlotPanel();
    return p > 0 ? p : 0;
}

void DrawHorizontal(int panel, double y, int color) {
    const MeasPlotBuffer& b = *MeasPlot;
    if (b.count < 1) return;
    const double xs[2] = {b.times[0], b.times[b.count - 1]};
    const double ys[2] = {y, y};
    PlotXY(panel, GRP_GRAPH, xs, ys, 2, VAL_DOUBLE, VAL_DOUBLE, 0, 0, VAL_SOLID, 1, color);
}

// ---- the test ------------------------------------------------------------------------

class VibroTest {
public:
    explicit VibroTest(RvibroStepRecord* r) : r_(r) {}
    int32_t Run();

private:
    int32_t Chain(int i);
    int32_t ErrorExit();
    void LogPair(int i, const ChainRecord& c, int32_t a, int32_t b, double R, double dR, bool first);
    void LogFault(int i, const ChainRecord& c, int32_t a, int32_t b, double R, double dR);
    void Stats(int32_t a, int32_t b, double dR);

    RvibroStepRecord* r_;
    double v_ = 0.0;
    bool stopped_ = false;
    int stoppedAt_ = -1;
};

void VibroTest::Stats(int32_t a, int32_t b, double dR) {
    ChainRStatsRecord& st = ChainRStats;
    if (dR < 9e9 && dR > st.greatest) {
        st.greatest = dR;
        std::snprintf(st.greatestText, sizeof st.greatestText, "dR=%s (%s - %s)", FormatOhms(dR), PointName(a),
                      PointName(b));
    }
    if (dR < st.least) {
        st.least = dR;
        std::snprintf(st.leastText, sizeof st.leastText, "dR=%s (%s - %s)", FormatOhms(dR), PointName(a), PointName(b));
    }
    if (dR < 1e8) {
        st.sum += dR;
        ++st.count;
    }
}

void VibroTest::LogPair(int i, const ChainRecord& c, int32_t a, int32_t b, double R, double dR, bool first) {
    const bool plain = !(MeasStat.mean > 0.0) || MeasStat.min >= RangeLimitOhms || WithoutHardware;
    const double shown = plain ? R : MeasStat.mean;
    char rText[64], dText[64];
    std::snprintf(rText, sizeof rText, "%s", FormatOhms(shown));
    std::snprintf(dText, sizeof dText, "%s", FormatOhms(dR));
    if (first && c.contactCount == 2) {
        if (plain) LogMsg(LOG_DETAIL, "Цепь %s:   %s - %s (R=%s)\n", ChainName(i), PointName(a), PointName(b), rText);
        else LogMsg(LOG_DETAIL, "Цепь %s:   %s - %s (R=%s, dR=%s)\n", ChainName(i), PointName(a), PointName(b), rText, dText);
        return;
    }
    if (first) LogMsg(LOG_DETAIL, "Цепь %s: \n", ChainName(i));
    if (plain) LogMsg(LOG_DETAIL, "   %s - %s (R=%s)\n", PointName(a), PointName(b), rText);
    else LogMsg(LOG_DETAIL, "   %s - %s (R=%s, dR=%s)\n", PointName(a), PointName(b), rText, dText);
}

void VibroTest::LogFault(int, const ChainRecord&, int32_t a, int32_t b, double R, double dR) {
    char mean[64], dText[64], great[64];
    std::snprintf(mean, sizeof mean, "%s", FormatOhms(MeasStat.mean));
    std::snprintf(dText, sizeof dText, "%s", FormatOhms(dR));
    std::snprintf(great, sizeof great, "%s", FormatOhms(MeasStat.max));
    if (R <= r_->RN) {
        LogMsg(LOG_ERROR, "   %s - %s (R=%s, dR=%s, больше нормы)\n", PointName(a), PointName(b), mean, dText);
    } else if (!(MeasStat.mean > 0.0) || MeasStat.min >= RangeLimitOhms || WithoutHardware) {
        LogMsg(LOG_ERROR, "   %s - %s (R=%s, больше нормы)\n", PointName(a), PointName(b), FormatOhms(R));
    } else if (std::strcmp(great, FormatOhms(MeasStat.min)) == 0) {
        LogMsg(LOG_ERROR, "   %s - %s (R=%s, больше нормы)\n", PointName(a), PointName(b), great);
    } else {
        LogMsg(LOG_ERROR, "   %s - %s (Rмакс=%s, больше нормы, Rср=%s)\n", PointName(a), PointName(b), great, mean);
    }
}

int32_t VibroTest::ErrorExit() {
    d6483->busMode = 1;
    PendingPolarityHeading = nullptr;
    return AbortMeasBody();
}

int32_t VibroTest::Chain(int i) {
    ChainRecord& c = d6483->chains[i];
    int32_t reference = c.contacts[0];
    bool faulty = false, broken = false, first = true;
    ShowStatusChainName(i, nullptr, nullptr);
    const uint32_t vi = MainSession();
    for (int k = 1; k < c.contactCount; ++k) {
        if (StopRequested) {
            stopped_ = true;
            return 0;
        }
        const int32_t p = c.contacts[k], measuredFrom = reference;
        double R = kNoSample, dR = 0.0;
        bool out = false;
        LastMeterStatus = 0;
        if (!WithoutHardware) {
            if (SetMeterStatus(UnitStagePair(vi, d6483->busMode, reference, p)) < 0) return ErrorExit();
            if (SetMeterStatus(UnitApply(vi)) < 0) return ErrorExit();
            SettleAfterConnect();
            char pairText[96];
            std::snprintf(pairText, sizeof pairText, ": %s - %s", PointName(reference), PointName(p));
            ShowStatusChainName(i, nullptr, pairText);
            out = MeasureVibroPair(r_, pairText, &R, &dR) > 0;
            StageAllRelaysOff(vi);  // applied with the next connection
        } else {
            SimMeasPointToList(reference, &p, 1, r_->RN, &R);
            // Without hardware nothing bounces: the samples are all R.
            MeasStat.mean = MeasStat.max = MeasStat.min = R;
            dR = 0.0;
            out = R > r_->RN;
        }
        if (R > c.maxResistance) {
            c.maxResistance = R;
            c.checkStatus |= 0x10000;
        }
        const int32_t status = LastMeterStatus.load();
        if (status < 0) {
            LogPolarityHeading(LOG_INFO);
            char pending[EXEC_ERROR_TEXT_SIZE] = "";
            ExecErrorText.Get(pending, sizeof pending);
            LogMsg(LOG_ERROR, "Цепь %s: %s\n", ChainDescr(i), pending);
            if (status == static_cast<int32_t>(0xBFFC0804) || status == static_cast<int32_t>(0xBFFC0805) ||
                status == static_cast<int32_t>(0xBFFC0813) || status == static_cast<int32_t>(0xBFFC0814)) {
                StopRequested = 1;
                return ErrorExit();
            }
            ExecErrorText.Clear();
            LastMeterStatus = 0;
            if (FaultyPointCount < MaxPoints) FaultyPoints[FaultyPointCount++] = i;
            CheckErrorCount = FaultyPointCount;
        } else if (!out) {
            LogPair(i, c, reference, p, R, dR, first);
            first = false;
            if (r_->alg == 1 && broken) AppendXChain(&c, &p, 1);
        } else {
            LogPolarityHeading(LOG_INFO);
            if (!faulty) {
                c.checkStatus |= 1;
                if (FaultyPointCount < MaxPoints) FaultyPoints[FaultyPointCount++] = i;
                CheckErrorCount = FaultyPointCount;
                LogMsg(LOG_ERROR, "%s: Цепь %s:\n", FaultWordNoun(), ChainName(i));
            }
            faulty = true;
            first = false;
            LogFault(i, c, reference, p, R, dR);
            if (r_->alg == 1) {
                reference = p;
                broken = true;
                AppendXChain(&c, &p, 1);
            }
        }
        Stats(measuredFrom, p, dR);
    }
    if (!faulty) LogPolarityHeading(LOG_DETAIL);
    return 0;
}

int32_t VibroTest::Run() {
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    v_ = MeasCorr.rDiff + r_->DRN / 2.0 + r_->RN;
    if (StartChainBody() < 0) return -1;
    ResetChainRStats();
    SetSleepPolicy(1);
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    LogMsg(LOG_TEXT, "Проверка целостности цепей под вибрацией.\n  Норма сопротивления: не более %s.\n",
           FormatOhmsValue(r_->RN));
    if (r_->dRtime <= 0.001) {
        LogMsg(LOG_TEXT, "  Дребезг сопротивления: не более %s.\n", FormatOhmsValue(r_->DRN));
    } else {
        char drn[64];
        std::snprintf(drn, sizeof drn, "%s", FormatOhmsValue(r_->DRN));
        LogMsg(LOG_TEXT, "  Дребезг сопротивления: не более %s в течении %s.\n", drn, FormatSeconds(r_->dRtime));
    }
    LogMsg(LOG_TEXT, "  Частота опроса %d Гц.\n  Время проверки %s.\n", r_->freq, FormatSeconds(d6483->meas.timeWindow));
    StartChainPolarity(r_->polarity);
    ShowStatus("%s", "Проверка сопротивления цепей под вибрацией");
    if (!(MeterSetsItself() || !ExplicitUI() || v_ <= R.voltage / R.current)) {
        LogMsg(LOG_ERROR, "%s", "Ошибка!\n  При текущих настройках измерителя указанная\n  норма сопротивления неприменима!\n");
        MsgBoxError("%s", "При текущих настройках измерителя указанная\nнорма сопротивления неприменима!");
        StopRequested = 1;
        return ErrorExit();
    }
    if (R.range < v_) R.range = 0.0;
    if (SetMeterStatus(SetupMeasMode(1)) < 0) return ErrorExit();
    SetRangeLimitFromSettings();
    SetTestReadyPictVisible(1);
    const int n = d6483->chainCount;
    const int32_t passed = PassChains(r_->polarity, &stoppedAt_, [&](int i) -> int32_t {
        const int32_t s = Chain(i);
        if (s < 0) return s;
        return stopped_ ? 1 : 0;
    });
    if (passed < 0) return passed;
    LogChainRStats(r_->log_min, r_->log_max, r_->log_mean,
                   {"минимальный дребезг сопротивления ", "максимальный дребезг сопротивления ",
                    "средний дребезг сопротивления dR="});
    return EndChainBody(stoppedAt_, n, "проверки целостности цепей под вибрацией");
}

// What the step changes in the R settings, put back when it ends.
struct RSettingsKept {
    double range, aperture, window;
    int32_t windowOn;
    void Take() {
        const MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
        range = R.range;
        aperture = R.aperture;
        window = d6483->meas.timeWindow;
        windowOn = d6483->meas.timeWindowOn;
    }
    void PutBack() const {
        MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
        R.range = range;
        R.aperture = aperture;
        d6483->meas.timeWindow = window;
        d6483->meas.timeWindowOn = windowOn;
    }
};

}  // namespace

// ---- the sampling of one pair ---------------------------------------------------------

// The least and greatest buffered sample, kept up as samples come and
// counted anew only after the oldest were dropped.
namespace {
PlotExtent g_extent;
int g_extentCount = -1;
// The sample added last: when it came, and whether older ones went for it.
double g_sampleTime = 0.0;
bool g_dropped = false;

// Into the plot's buffer, the sample taken at `t`.
void AddVibroSample(double t, double span, double value) {
    g_sampleTime = t;
    g_dropped = AddPlotSample(*MeasPlot, t, value, span);
}

// The axis over the buffer after the sample added last, and the drawing
// when it is due.
void DrawVibroSample(double value, double* axisLow, double* axisHigh) {
    MeasPlotBuffer& b = *MeasPlot;
    const int panel = b.panel;
    const double now = g_sampleTime;
    if (g_dropped || g_extentCount != b.count - 1) {
        g_extent = PlotExtent{};
        for (int i = 0; i < b.count; ++i) g_extent.Add(b.values[i]);
    } else {
        g_extent.Add(value);
    }
    g_extentCount = b.count;
    double mn = 0.0, mx = 0.0;
    PlotValueAxis(g_extent, b.values[0], true, &mn, &mx);
    if (mx > 100000.0) mx = 100000.0;
    if (axisLow) *axisLow = mn;
    if (axisHigh) *axisHigh = mx;
    g_redrawn = false;
    if (panel > 0 && (g_lastRedraw < 0.0 || now - g_lastRedraw >= kRedrawSeconds || b.count <= 2)) {
        DeleteGraphPlot(panel, GRP_GRAPH, -1, 0);
        if (b.count <= kDrawnPoints) {
            PlotXY(panel, GRP_GRAPH, b.times, b.values, b.count, VAL_DOUBLE, VAL_DOUBLE, 0, 0, VAL_SOLID, 1, 0x008000);
        } else {
            static std::vector<double> xs, ys;
            xs.clear();
            ys.clear();
            const int stretch = (2 * b.count + kDrawnPoints - 1) / kDrawnPoints;
            for (int from = 0; from < b.count; from += stretch) {
                const int to = std::min(b.count, from + stretch);
                int lo = from, hi = from;
                for (int k = from; k < to; ++k) {
                    if (b.values[k] < b.values[lo]) lo = k;
                    if (b.values[k] > b.values[hi]) hi = k;
                }
                for (int k : {std::min(lo, hi), std::max(lo, hi)}) {
                    xs.push_back(b.times[k]);
                    ys.push_back(b.values[k]);
                }
            }
            PlotXY(panel, GRP_GRAPH, xs.data(), ys.data(), static_cast<int>(xs.size()), VAL_DOUBLE, VAL_DOUBLE, 0, 0,
                   VAL_SOLID, 1, 0x008000);
        }
        SetCtrlAttribute(panel, GRP_GRAPH, ATTR_VISIBLE, 1);
        // The value shown is the latest, with the drawing.
        SetCtrlAttribute(panel, GRP_VALUE, ATTR_LABEL_TEXT, FormatOhmsRangeLimited(value));
        g_lastRedraw = now;
        g_redrawn = true;
        ++VibroRedrawCount;
    }
}

}  // namespace

void PlotVibroSample(double span, double value, double* axisLow, double* axisHigh) {
    AddVibroSample(Timer(), span, value);
    DrawVibroSample(value, axisLow, axisHigh);
}

// The operator popup of a fault, not waited for (MsgPopupAnswer is polled).
static void ShowVibroFaultPopup(const char* format, const char* pairText) {
    auto show = [](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        const int panel = MsgPopupShow(0x100D, kTitle, "Продолжить", "Остановить", nullptr, 1, 1, 0, fmt, args);
        va_end(args);
        return panel;
    };
    // format is the program's own; the pair's names only fill it.
    g_popup = show(format, pairText);
}

int VibroPopupPanel() { return g_popup; }

namespace {

// How the sampling waits for a reading, which lasts its aperture: asleep
// until shortly before its end, then polling, so that the next reading
// starts at once and the sampling keeps no core busy. It sleeps however
// late the last wake-up came: a thread that sleeps is woken ahead of a
// process that keeps its core busy, while one that polls through the
// readings shares the core with it as an equal (at 2 kHz beside a busy
// loop on its core, 0.82-0.92 of the rate polling, 0.99 asleep). While it
// samples, the thread runs ahead of ordinary processes where the system
// allows it.
class ReadingWait {
public:
    explicit ReadingWait(double aperture) : aperture_(aperture), fine_(SetFineSleep(1)) { SetTimeCritical(1); }
    ~ReadingWait() {
        SetTimeCritical(0);
        SetFineSleep(fine_);
    }
    ReadingWait(const ReadingWait&) = delete;
    ReadingWait& operator=(const ReadingWait&) = delete;
    // Right after the reading that started at `started`.
    void UntilNearlyReady(double started) {
        const double ready = started + aperture_;
        // Work on the sample before took the time: no sleep.
        if (Timer() >= ready - kWakeEarly) return;
        DelayUntil(ready - kWakeEarly);
    }

private:
    static constexpr double kWakeEarly = 100e-6;
    const double aperture_;
    const int fine_;
};

}  // namespace

namespace {

// What the sampler hands the plot of each sample: when it was taken, its
// value, the span the buffer keeps, and the verdict's band as it stood.
struct VibroEntry {
    double t, v, span, lo, bounce;
    bool drawnOut;
};

// One writer (the sampler), one reader (the plot), no lock: the sampler
// never waits for the plot. A plot this far behind loses samples, the
// verdict none.
class VibroQueue {
public:
    void Push(const VibroEntry& e) {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= kSlots) return;
        slots_[head % kSlots] = e;
        head_.store(head + 1, std::memory_order_release);
    }
    bool Pop(VibroEntry& e) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        e = slots_[tail % kSlots];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

private:
    static constexpr size_t kSlots = 1 << 14;
    std::vector<VibroEntry> slots_ = std::vector<VibroEntry>(kSlots);
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

// How the sampling ended: by the driver's error, at once on a sample (the
// verdict, the operator's answer, a reading refused), or by the time or a
// stop after the events of its last sample.
enum VibroEnd : int { kSampling, kByError, kAtOnce, kByTimeOrStop };

// The sampling of one pair on a thread of its own, on the clock of the
// thread that started it: it reads, judges and starts the next reading, and
// decides alone when the readings end, so that every reading it started is
// read and judged and none starts after the end. The starting thread draws,
// asks the operator and serves the events meanwhile; nothing it does lies
// between two readings.
class VibroSampler {
public:
    VibroSampler(RvibroStepRecord* r, uint32_t vi, int32_t mode, double endTime)
        : r_(r), vi_(vi), mode_(mode), endTime_(endTime), clock_(SysThreadClock()),
          judged_(std::make_unique<MeasPlotBuffer>(*MeasPlot)) {}
    void Run() {
        SysSetThreadClock(clock_);
        const VibroEnd how = Sample();
        StepReadingRunning = 0;
        ended.store(how, std::memory_order_release);
        WakeSystemEvents();
    }

    VibroQueue queue;
    std::atomic<bool> popupWanted{false};
    // The operator's answer to the popup, -1 while none.
    std::atomic<int> answer{-1};
    std::atomic<int> ended{kSampling};
    // The verdict, read once the thread has ended.
    bool out = false;
    int counted = 0;
    double hi = 0.0, lo = 0.0, sum = 0.0;

private:
    VibroEnd Sample();

    RvibroStepRecord* const r_;
    const uint32_t vi_;
    const int32_t mode_;
    double endTime_;
    const SysClock* const clock_;
    // The bounce is judged over a buffer of the sampler's own, fed as the
    // plot's is and starting as it stood.
    const std::unique_ptr<MeasPlotBuffer> judged_;
};

VibroEnd VibroSampler::Sample() {
    const MeasPlotBuffer& b = *judged_;
    bool first = true, firstOut = true, popup = false;
    double bounce = 0.0;
    ReadingWait wait(1.0 / (r_->freq > 0 ? r_->freq : kDefaultFreq));
    double started = Timer();
    if (SetMeterStatus(UnitStartReading(vi_)) < 0) return kByError;
    for (;;) {
        const double deadline = started + 5.0;
        if (r_->freq < 1000) DelayUntil(started + 0.001);
        wait.UntilNearlyReady(started);
        int32_t running = 1;
        double v = 0.0;
        for (;;) {
            if (SetMeterStatus(UnitReadingResult(vi_, &running, &v, nullptr)) < 0) return kByError;
            if (running <= 0) {
                // Read before the circuit settled: taken again once it has.
                if (first && SettleByResistance(v)) {
                    started = Timer();
                    if (SetMeterStatus(UnitStartReading(vi_)) < 0) return kByError;
                    running = 1;
                    continue;
                }
                break;
            }
            if (Timer() >= deadline) break;
        }
        if (running > 0) {
            SetMeterStatus(MEAS_ERR_NOT_READY);
            return kByError;
        }
        PostProcessMeasValue(mode_, LastMeterStatus.load(), &v);
        ++VibroSampleCount;
        const double span = !popup && r_->dRtime > 0.001 ? r_->dRtime
                                                         : std::max(d6483->meas.timeWindow, popup ? 10.0 : 0.0);
        const double t = Timer();
        AddPlotSample(*judged_, t, v, span);
        if (first) MeasStat.last = v;
        first = false;
        MeasStat.max = std::max(MeasStat.max, v);
        MeasStat.min = std::min(MeasStat.min, v);
        if (v < 9.9e10) {
            sum += v;
            ++counted;
        }
        if (r_->dRtime <= 0.001) {
            hi = MeasStat.max;
            lo = MeasStat.min;
            if (v < r_->RN) bounce = MeasStat.max - MeasStat.min;
        } else if (b.count < 2) {
            hi = lo = v;
            bounce = 0.0;
        } else {
            const double newest = b.times[b.count - 1];
            int from = 0;
            for (int k = b.count - 1; k >= 0; --k)
                if (newest - b.times[k] >= r_->dRtime) {
                    from = k;
                    break;
                }
            hi = -9.99e38;
            lo = 9.99e38;
            for (int k = from; k < b.count; ++k) {
                hi = std::max(hi, b.values[k]);
                lo = std::min(lo, b.values[k]);
            }
            if (hi - lo < 9e9) bounce = hi - lo;
        }
        // The plot's band follows the verdict as it stood before this sample.
        const bool drawnOut = out;
        if (!out && (v > r_->RN || (r_->DRN > 0.001 && bounce > r_->DRN))) out = true;
        if (out && firstOut) {
            firstOut = false;
            if (r_->waitoper) {
                // Sampling goes on under the popup until it is answered.
                endTime_ += 1000000.0;
                popup = true;
                popupWanted.store(true, std::memory_order_release);
                WakeSystemEvents();
            }
        }
        // The verdict or the operator's answer ends the sampling at once; a
        // stop or the time's end after this sample (a stop the events bring,
        // after the reading under way).
        bool answered = !popup && out;
        if (popup) {
            const int a = answer.load(std::memory_order_acquire);
            answered = a == 1 || a == 0;  // 0: closed without an answer, as "Продолжить"
        }
        const bool more = !answered && !StopRequested && Timer() < endTime_;
        int32_t startStatus = 0;
        if (more) {
            started = Timer();
            startStatus = SetMeterStatus(UnitStartReading(vi_));
        }
        queue.Push({t, v, span, lo, bounce, drawnOut});
        if (startStatus < 0 || answered) return kAtOnce;
        if (!more) return kByTimeOrStop;
    }
}

// The plot's thread looks for samples at least this often (host seconds).
constexpr double kDrainSeconds = 0.01;

}  // namespace

// 1 out of norm, 0 in norm, or the driver's negative status; the two points
// connected already. R the greatest sample, dR the bounce.
static int32_t MeasureVibroPair(RvibroStepRecord* r, const char* pairText, double* R, double* dR) {
    *R = kNoSample;
    *dR = 0.0;
    const uint32_t vi = MainSession();
    const int panel = PlotPanelOrZero();
    bool out = false;
    double hi = 0.0, lo = 0.0;
    int counted = 0;
    double sum = 0.0;
    g_popup = 0;
    VibroSampleCount = 0;
    VibroRedrawCount = 0;
    g_lastRedraw = -1.0;
    auto end = [&]() -> int32_t {
        MeasStat.mean = counted ? sum / counted : kNoSample;
        if (counted || MeasStat.max > 0.0) {
            *R = MeasStat.max;
            *dR = *R <= 1e6 ? hi - lo : kNoSample;
        }
        if (g_popup > 0 && MsgPopupAnswer < 0) MsgPopupClose();
        g_popup = 0;
        if (panel > 0) HidePanel(panel);
        MeasPlot->panel = 0;
        MeasPlot->graph = 0;
        const int32_t last = LastMeterStatus.load();
        return last < 0 ? last : (out ? 1 : 0);
    };
    if (SetMeterStatus(SourceOnAndWait()) < 0) return end();
    MeasStat.max = 0.0;
    MeasStat.min = kNoSample;
    if (panel > 0) {
        grStartPlot(panel, GRP_GRAPH);
        SetCtrlAttribute(panel, GRP_VALUE, ATTR_LABEL_TEXT, "");
        DisplayPanel(panel);
    }
    const int32_t mode = d6483->meas.current.mode;
    const bool sourceOn = std::atomic_ref<int32_t>(d6483->meas.currentSourceOn).load() != 0;
    if ((mode == 1 || mode == 11) && (MeterSetsItself() || (ExplicitUI() && !sourceOn)))
        if (SetMeterStatus(UnitCurrentOn(vi)) < 0) return end();
    MeasStat.start = Timer();
    const MeasPlotBuffer& b = *MeasPlot;
    // The pump's duties leave the unit alone from the sampling's start to
    // its end: the sampler starts each reading as soon as the one before is
    // judged, whatever this thread does meanwhile.
    struct ReadingMark {
        ReadingMark() { StepReadingRunning = 1; }
        ~ReadingMark() { StepReadingRunning = 0; }
    } mark;
    VibroSampler s(r, vi, mode, MeasStat.start + d6483->meas.timeWindow);
    std::thread thread;
    try {
        thread = std::thread([&s] { s.Run(); });
    } catch (const std::system_error&) {
        s.Run();  // no thread to be had: sampled here, drawn after
    }
    // Every sample into the plot's buffer and through the drawing, which
    // redraws at its own pace; the popup, its answer and the events between.
    bool popupShown = false;
    for (;;) {
        const int ended = s.ended.load(std::memory_order_acquire);
        VibroEntry e{};
        while (s.queue.Pop(e)) {
            AddVibroSample(e.t, e.span, e.v);
            double axLo = 0.0, axHi = 0.0;
            DrawVibroSample(e.v, &axLo, &axHi);
            if (b.count < 2 || panel <= 0) continue;
            double centre = e.lo + e.bounce / 2.0;
            if (e.drawnOut) {
                double least = 9e9, greatest = -9e9;
                for (int k = 0; k < b.count; ++k) {
                    least = std::min(least, b.values[k]);
                    greatest = std::max(greatest, b.values[k]);
                }
                const double half = (greatest - least) / 2.0;
                centre = half < 100.0 * r->DRN ? least + half : least + r->DRN;
            }
            if (r->RN < axLo) axLo = r->RN;
            else if (r->RN > axHi && r->RN - axHi < 0.2) axHi = r->RN;
            const bool band = e.v <= r->RN && axHi - axLo < 20.0 * r->DRN;
            if (band) {
                axLo = std::min(axLo, centre - r->DRN / 2.0 - 0.01);
                axHi = std::max(axHi, centre + r->DRN / 2.0 + 0.01);
            }
            if (g_redrawn) {
                DrawHorizontal(panel, r->RN, 0x800000);
                if (band) {
                    DrawHorizontal(panel, centre - r->DRN / 2.0, 0xFF0000);
                    DrawHorizontal(panel, centre + r->DRN / 2.0, 0xFF0000);
                }
                SetAxisScalingMode(panel, GRP_GRAPH, VAL_LEFT_YAXIS, VAL_MANUAL, axLo, axHi);
            }
        }
        if (!popupShown && s.popupWanted.load(std::memory_order_acquire)) {
            popupShown = true;
            ShowVibroFaultPopup("  Ненорма при проверке%s  ", pairText);
            if (g_popup > 0 && panel > 0) {
                int top = 0, left = 0, height = 0;
                GetPanelAttribute(panel, ATTR_TOP, &top);
                GetPanelAttribute(panel, ATTR_LEFT, &left);
                GetPanelAttribute(panel, ATTR_HEIGHT, &height);
                SetPanelAttribute(g_popup, ATTR_TOP, top + height + 32);
                SetPanelAttribute(g_popup, ATTR_LEFT, left + 8);
            }
        }
        if (popupShown && s.answer.load() < 0) {
            const int answer = MsgPopupAnswer;
            // The stop first: the sampler, seeing the answer, ends by it.
            if (answer == 2) StopRequested = 1;
            if (answer >= 0) s.answer.store(answer, std::memory_order_release);
        }
        if (ended != kSampling) {
            if (ended == kByTimeOrStop) PumpEventsIfDue();
            break;
        }
        PumpEventsIfDue();
        // Woken by the sampler's end or its fault.
        ProcessSystemEventsUntilWoken(kDrainSeconds);
    }
    if (thread.joinable()) thread.join();
    out = s.out;
    hi = s.hi;
    lo = s.lo;
    counted = s.counted;
    sum = s.sum;
    return end();
}

// ---- the step's run --------------------------------------------------------------------

// The number of faulty chains, or the status of the abort after a fatal
// execution error or a refused norm.
static int32_t TestRvibro(RvibroStepRecord* r) { return VibroTest(r).Run(); }

int Rvibro::Run(Record* r) {
    if (!r || !d6483) return 0;
    if (RequireMainSession() < 0) return -1;
    if (const int32_t go = MeasRunStart([] { return d6483->chainCount != 0; }); go < 1) return go;
    SelectOptionChains();
    if (ChainsToMeasure() == 0) return NothingToMeasure(kNoChainsOfTwo);
    if (RefuseContinuityNorm(r->RN) < 0) return -1;
    if (r->DRN > 0.001 && RefuseContinuityNorm(r->DRN, "Допустимый дребезг сопротивления", false) < 0) return -1;
    ShowStatus("%s", "Проверка целостности цепей под вибрацией...");
    // The fixed range and the aperture are this step's own: a later
    // continuity test must measure with the settings it found.
    RSettingsKept kept;
    kept.Take();
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    if (R.range == 0.0 && !ExplicitUI()) {
        const double v = MeasCorr.rDiff + r->DRN / 2.0 + r->RN;
        R.range = v < 7.0 ? 10.0 : v < 95.0 ? 100.0 : v < 950.0 ? 1000.0 : 10000.0;
    }
    const int32_t freq = r->freq > 0 ? r->freq : kDefaultFreq;
    d6483->meas.timeWindowOn = 1;
    R.aperture = 1.0 / freq;
    d6483->meas.timeWindow = r->meastime > 0.0 ? r->meastime : kDefaultMeasTime;
    const MeasRunTexts texts{kTitle, kQuestion};
    const int32_t result = RunMeasBodyByOnError(texts, r->onerror, [&] { return TestRvibro(r); });
    d6483->meas.timeWindowOn = 0;
    kept.PutBack();
    d6483->meas.timeWindowOn = 0;
    return result;
}

static intptr_t testrvibro_Query(int index) { return StepType<Rvibro>::Query(index); }
static const StepTypeRegistrar registered({.query = testrvibro_Query, .menuGroup = STEP_MENU_PROGRAMS, .menuPlace = 50,
                                           .hwOptionIndex = 1, .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});
