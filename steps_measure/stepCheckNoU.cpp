// The voltage-absence check "checknou": every point of the chosen set is
// connected against one reference contact and sampled in the voltage mode;
// the direct part and the alternating span must both stay at or below the
// norm. A voltage fed back onto the harness fakes readings or harms the
// meter, so it is looked for before the measurements.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "stepCheckNoU.h"
#include "steps_measure/MeasStep.h"

namespace {

constexpr int kMaxSamples = 32;       // one measurement's sample buffer
constexpr double kSampleSpan = 0.02;  // one mains period
constexpr int kMinSamples = 6;
// No range of the unit reaches this: a sample above it is the meter's
// overflow answer, and the voltage text shows the over-range text for it.
constexpr double kVoltsReadable = 5000.0;

// A voltage of the report: three decimals, or the over-range text.
const char* VoltsText(double v, char* out, size_t size) {
    if (v > kVoltsReadable) return FormatVolts(v);
    std::snprintf(out, size, "%.3f В", v);
    return out;
}

}  // namespace

double CheckNoU_RangeFor(double norm) {
    if (norm < 9.0) return 10.0;
    if (norm < 90.0) return 100.0;
    return 1000.0;
}

int CheckNoU_Judge(const double* samples, int count, double norm, double* dc, double* ac) {
    double sum = 0.0, lo = 0.0, hi = 0.0;
    int read = 0;
    for (int i = 0; i < count; ++i) {
        const double v = samples[i];
        // The meter's overflow answer is no voltage: it must not enter the mean.
        if (!(std::fabs(v) <= kVoltsReadable)) continue;
        sum += v;
        lo = read == 0 ? v : std::min(lo, v);
        hi = read == 0 ? v : std::max(hi, v);
        ++read;
    }
    *dc = read > 0 ? std::fabs(sum / read) : 0.0;
    *ac = hi - lo;
    if (read < count) {
        // Beyond the range: the part the samples read shows more of is the
        // one reported, as over-range.
        if (*ac > *dc) *ac = OverRangeValue;
        else *dc = OverRangeValue;
        return 1;
    }
    return *dc > norm || *ac > norm ? 1 : 0;
}

// With the connection made: up to 32 samples over 20 ms (at least six),
// judged; 1 above the norm, 0 within it, or the negative meter status.
static int32_t CheckNoU_Measure(double norm, double* dc, double* ac) {
    *dc = *ac = 0.0;
    const double start = Timer();
    if (SetMeterStatus(SourceOnAndWait()) < 0) return LastMeterStatus.load();
    const uint32_t vi = MainSession();
    double samples[kMaxSamples];
    int n = 0;
    // Samples over one mains period (at least six), so that the span shows
    // the amplitude of an alternating part; never more than the buffer holds.
    while (n < kMaxSamples && (Timer() - start < kSampleSpan || n < kMinSamples)) {
        double v = 0.0;
        if (SetMeterStatus(UnitRead(vi, &v)) < 0) return LastMeterStatus.load();
        samples[n++] = v;
    }
    return CheckNoU_Judge(samples, n, norm, dc, ac);
}

namespace {

struct CheckNoU {
    struct Record {
        StepRecord head;
        int32_t onerror;
        double UN;  // volts: not more than this
        int32_t full;
        int32_t alg;  // 0 all points of all chains, 1 their reference points, 2 all connected points
        char basepoint[64];
    };
    static constexpr const char* kTitle = "Проверка отсутствия напряжения";
    static constexpr const char* kKey = "checknou";
    static constexpr const char* kPanelFile = "stepCheckNoU.uir";
    static constexpr int kPanel = CHECKNOUP;

    static void Init(Record* r) {
        r->onerror = 1;
        r->UN = 0.5;
    }
    static void Fill(Record* r, int p) {
        SetCtrlVal(p, CHECKNOUP_ALG, r->alg);
        SetCtrlVal(p, CHECKNOUP_ONERROR, r->onerror);
        SetCtrlVal(p, CHECKNOUP_BASECONT, r->basepoint);
        SetCtrlVal(p, CHECKNOUP_UN, r->UN);
        SetCtrlVal(p, CHECKNOUP_FULL, r->full ? 1 : 0);
    }
    static int Read(Record* r, int p) {
        int changed = UpdateIntFromCtrl(p, CHECKNOUP_ALG, &r->alg);
        changed += UpdateIntFromCtrl(p, CHECKNOUP_ONERROR, &r->onerror);
        changed += UpdateStrFromCtrl(p, CHECKNOUP_BASECONT, r->basepoint, sizeof r->basepoint);
        changed += UpdateDblFromCtrl(p, CHECKNOUP_UN, &r->UN);
        changed += UpdateIntFromCtrl(p, CHECKNOUP_FULL, &r->full);
        return changed;
    }
    static void Describe(Record* r, DescribeOut& out) {
        static const char* const kAlg[] = {"Проверять - все точки всех цепей\n",
                                           "Проверять - опорные точки всех цепей\n",
                                           "Проверять - все точки всех соединений\n"};
        DescribeHead(&r->head, kTitle, out);
        if (r->alg >= 0 && r->alg <= 2) out.Printf("%s", kAlg[r->alg]);
        out.Printf("Норма напряжения: не более %s\n", FormatNormValue(r->UN, NORM_VOLTS));
        out.Printf("Проверка относительно контакта: %s\n", r->basepoint);
        DescribeOnError(r->onerror, out);
    }
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrDbl(params, "UN", r->UN);
        XmlSetAttrInt(params, "alg", r->alg);
        XmlSetAttrInt(params, "full", r->full);
        XmlSetAttrStr(params, "basepoint", r->basepoint);
        XmlSetAttrInt(params, "onerror", r->onerror);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrDbl(params, "UN", &r->UN);
        XmlGetAttrInt(params, "alg", &r->alg);
        XmlGetAttrInt(params, "full", &r->full);
        XmlGetAttrStr(params, "basepoint", r->basepoint, sizeof r->basepoint);
        XmlGetAttrInt(params, "onerror", &r->onerror);
        return 0;
    }
    static double Weight(Record*) { return 30.0; }
    static int Run(Record* r);
};
using Type = StepType<CheckNoU>;

const char* ChannelName(int32_t ch) {
    return SwitchChans && ch >= 0 && ch < SwitchChanCount ? SwitchChans[ch].uutName : "?";
}

// The points to check by alg; false when the chains cannot be grouped.
bool CollectPoints(int32_t alg, std::vector<int32_t>& points) {
    points.clear();
    if (alg == 2) {
        for (int c = 0; c < SwitchChanCount; ++c) {
            const ChannelRecord& ch = SwitchChans[c];
            if (!ch.uutName[0]) continue;
            const int32_t p = MainUnitChannel(ch.contactIndex);
            if (p >= 0) points.push_back(p);
        }
        return true;
    }
    BuildWorkChains();
    if (BuildGE_ChainsInPlace(XChains, XChainCount, d6483->elements, d6483->elementCount, &GroupEquivPoints,
                              &GroupEquivCount) < 0)
        return false;
    for (int g = 0; g < GroupEquivCount; ++g) {
        const GroupEquivRecord& ge = GroupEquivPoints[g];
        if (alg == 1) {
            for (int k = 0; k < ge.contactCount; ++k)
                if (const int32_t p = MainUnitChannel(ge.contacts[k]); p >= 0) points.push_back(p);
            continue;
        }
        std::vector<int32_t> own;
        auto add = [&](int32_t p) {
            if (std::find(own.begin(), own.end(), p) == own.end()) own.push_back(p);
        };
        for (int c = 0; c < ge.chainCount; ++c) {
            const ChainRecord& chain = GroupEquivChains[ge.chains[c]];
            for (int k = 0; k < chain.contactCount; ++k) add(chain.contacts[k]);
        }
        for (int e = 0; e < ge.elementCount; ++e) {
            const ElementRecord& el = GroupEquivElements[ge.elements[e]];
            add(el.contact1);
            add(el.contact2);
        }
        for (int32_t contact : own)
            if (const int32_t p = MainUnitChannel(contact); p >= 0) points.push_back(p);
    }
    return true;
}

}  // namespace

int32_t MainUnitChannel(int32_t contact) {
    if (contact < 0 || contact >= ContactCount) return -1;
    const ContactRecord& k = ContactTable[contact];
    for (int i = 0; i < 4 && k.instr[i]; ++i)
        if (k.instr[i]->flags & INSTR_MAIN) return k.chan[i];
    return -1;
}

// Every point against the reference (which is skipped); the faults, or the
// negative status of AbortMeasurement after a meter error.
static int32_t CheckNoU_Body(double norm, int32_t full, const int32_t* points, int32_t count, int32_t reference) {
    int32_t faults = 0;
    LastMeterStatus = 0;
    FaultyPointCount = 0;
    CheckErrorCount = 0;
    const uint32_t vi = MainSession();
    for (int32_t i = 0; i < count && !StopRequested; ++i) {
        const int32_t p = points[i];
        if (p == reference || WithoutHardware) continue;
        SetStepProgress(i * 100.0 / count);
        PumpEvents();
        if (StopRequested) break;
        double dc = 0.0, ac = 0.0;
        int32_t r = -1;
        SetMeterStatus(UnitStageOffAll(vi));
        if (LastMeterStatus.load() >= 0) SetMeterStatus(UnitStagePair(vi, 1, p, reference));
        if (LastMeterStatus.load() >= 0) SetMeterStatus(UnitApply(vi));
        if (LastMeterStatus.load() >= 0) {
            SettleAfterConnect();
            r = CheckNoU_Measure(norm, &dc, &ac);
        }
        if (LastMeterStatus.load() < 0) {
            char pending[EXEC_ERROR_TEXT_SIZE] = "";
            ExecErrorText.Get(pending, sizeof pending);
            LogMsg(LOG_ERROR, "%s - %s: %s\n", ChannelName(p), ChannelName(reference), pending);
            StopRequested = 1;
            break;
        }
        if (r == 1) {
            char text[32];
            if (ac >= dc)
                LogMsg(LOG_ERROR, "%s - %s: UAC=%s\n", ChannelName(p), ChannelName(reference), VoltsText(ac, text, sizeof text));
            else
                LogMsg(LOG_ERROR, "%s - %s: UDC=%s\n", ChannelName(p), ChannelName(reference), VoltsText(dc, text, sizeof text));
            ++faults;
        } else if (full) {
            LogMsg(LOG_DETAIL, "%s - %s: UDC=%.3f В, UAC=%.3f В\n", ChannelName(p), ChannelName(reference), dc, ac);
        }
    }
    if (!WithoutHardware) {
        // The error that ended the loop stays the one reported.
        MeterErrorKeep keep;
        ReleaseAllRelays(vi);
        SettleAfterDisconnect();
    }
    // After an execution error nothing was found only because nothing more
    // was measured: no "not found" line then.
    if (StopRequested && LastMeterStatus.load() >= 0) LogMeasStopped(nullptr);
    if (faults) LogMsg(LOG_ERROR, "%s", "\n  Найдены нежелательные напряжения!\n");
    else if (LastMeterStatus.load() >= 0) LogNoFaultsFound(nullptr);
    SetSleepPolicy(2);
    RestoreMeasSettings();
    if (LastMeterStatus.load() < 0) return AbortMeasurement();
    if (faults >= 1) CheckErrorCount = faults;
    return faults;
}

static int32_t CheckNoU_Run(StepRecord* step) {
    auto* r = Type::Of(step);
    if (!r || !d6483) return 0;
    if (RequireMainSession() < 0) return -1;
    ContactRecord* base = FindContactByName(r->basepoint);
    if (!base || !base->instr[0] || !(base->instr[0]->flags & INSTR_MAIN)) {
        StopRequested = 1;
        ShowStatusError("%s", "Неверно определен опорный контакт!");
        auto& panels = Type::panels;
        if (OperatorMode && IsRunning && !RunOperatorModeSaved) panels.SetViewMode(0);
        ShowCurrentStepPanel();
        if (panels.edit > 0) {
            SetActivePanel(panels.edit);
            SetActiveCtrl(panels.edit, CHECKNOUP_BASECONT);
        }
        return -1;
    }
    const int32_t reference = base->chan[0];
    CheckPointCount = 0;
    FaultyPointCount = 0;
    LastMeterStatus = 0;
    std::vector<int32_t> points;
    if (!CollectPoints(r->alg, points)) return -1;
    if (points.size() < 2) return 0;
    ShowStatus("%s", "Проверка на отсутствие напряжения...");
    static const MeasRunTexts kTexts = {
        "Проверка отсутствия напряжения",
        "При проверке обнаружены нежелательные напряжения.\nВыберите необходимое действие:"};
    bool modeFailed = false;
    int32_t result = RunMeasBodyByOnError(kTexts, r->onerror, [&]() -> int32_t {
        SetTestReadyPictVisible(1);
        SaveMeasSettings();
        SetSleepPolicy(1);
        LogMsg(LOG_TEXT, "%s", MeasSeparator);
        PendingPolarityHeading = nullptr;
        d6483->busMode = 1;
        LogMsg(LOG_TEXT, "%s", "Проверка отсутствия напряжения.\n");
        LogMsg(LOG_TEXT, "  Норма напряжения: не более %s.\n", FormatNormValue(r->UN, NORM_VOLTS));
        MeasModeSettings& U = d6483->meas.blocks[MEAS_KIND_UDC];
        U.aperture = MeterSetsItself() ? 0.001 : 0.002;
        U.range = CheckNoU_RangeFor(r->UN);
        if (SetMeterStatus(SetupMeasMode(4)) < 0) {
            SetSleepPolicy(2);
            RestoreMeasSettings();
            modeFailed = true;
            return 0;
        }
        return CheckNoU_Body(r->UN, r->full, points.data(), static_cast<int32_t>(points.size()), reference);
    });
    if (modeFailed) result = 0;
    if (result > 0) CheckErrorCount = result;
    d6483->meas.timeWindowOn = 0;
    d6483->allPoints = 0;
    SetTestReadyPictVisible(0);
    if (!WithoutHardware) {
        MeterErrorKeep keep;
        SetupMeasMode(0);
    }
    if (LastMeterStatus.load() < 0) return result < 0 ? result : AbortMeasurement();
    return result;
}

namespace {
int CheckNoU::Run(Record* r) { return CheckNoU_Run(&r->head); }
}  // namespace

static intptr_t checknou_Query(int index) { return StepType<CheckNoU>::Query(index); }
static const StepTypeRegistrar registered({.query = checknou_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 60,
                                           .offered = 0, .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});
