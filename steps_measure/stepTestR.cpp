// The continuity test step "testr": every chain of the UUT description is
// measured point against point and each pair above its norm is reported at
// its chain and contacts.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libraries/Libraries.h"
#include "core/common.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "measure/Measure.h"
#include "stepTestR.h"
#include "steps_measure/MeasStep.h"
#include "steps_uut/StepsUut.h"

namespace {

// Measures the chains of the loaded description for continuity and logs the pairs whose resistance
// is too high. TestR converts the step's Record to and from panel, text and XML, and its Run
// refuses unusable settings, sets the time window in d6483 and builds a Body for each pass.
// Body::Run sorts the linked pairs by chain and hands the chains to PassChains; Chain chooses the
// pairs, MeasurePair connects and reads them, Report judges the value and Stats collects it.
// Status and results travel through shared globals such as LastMeterStatus, StopRequested and
// FaultyPoints, so each reading is judged before the next connection is made.
constexpr char kTitle[] = "Проверка целостности цепей";
constexpr char kKey[] = "testr";
constexpr char kQuestion[] = "При проверке обнаружены ненормы.\nВыберите необходимое действие:";
// Ohms; Init gives it to a new step, Load to a stored one that has no norm.
constexpr double kDefaultRN = 10.0;
// Report words a reading from here up as a break. Stats has its own, lower limit of 1e8 for the
// same purpose.
constexpr double kOpen = 9e12;

// Holds constants and static functions; what differs between two steps of this type lives in their
// Records.
struct TestR : MeasStepBase<TestR> {
    struct Record {
        StepRecord head;
        int32_t onerror;
        // 1 moves the reference on after a fault, 2 searches for broken segments with
        // CheckChainContinuity; other values measure from the first contact.
        int32_t alg;
        // Upper limit in ohms. A chain's option norm can replace it and a pair's own criterion can
        // widen or tighten it, see Chain and Report.
        double RN;
        int32_t polarity;
        int32_t longtime;
        double meastime;
        int32_t log_min;
        int32_t log_max;
        int32_t log_mean;
        // Not saved: 1 when a stored step had no norm and got the default.
        int32_t rnDefaulted;
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepTestR.uir";
    static constexpr int kPanel = TESTRP;
    static const MeasStepPanels::Callback kCallbacks[2];

    static void Init(Record* r);
    STEP_OWN_FUNCTIONS;
    static double Weight(Record*);
};
using TestRRecord = TestR::Record;

auto& g_panels = StepType<TestR>::panels;

int LongTimeCallback(int panel, int, int event, void*, int, int) {
    // The duration matters just for a long check, so its control follows the switch as soon as the
    // operator commits a change.
    if (event == EVENT_COMMIT) DimUnlessOn(panel, TESTRP_LONGTIME, TESTRP_MEASTIME);
    return 0;
}
const MeasStepPanels::Callback TestR::kCallbacks[2] = {{TESTRP_LONGTIME, LongTimeCallback}, {TESTRP_RN, ContinuityNorm_Callback}};

// Sets two fields and leaves the rest as the caller hands them over, so a new field with a
// non-zero default needs a line here.
void TestR::Init(Record* r) {
    r->onerror = 2;
    r->RN = kDefaultRN;
}

// Choices outside 0 to 2 are shown as 0 without touching the record: a stored alg of 7 appears as
// 0 while r->alg is still 7.
void TestR::Fill(Record* r, int p) {
    SetCtrlVal(p, TESTRP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
    SetCtrlVal(p, TESTRP_ALG, r->alg >= 0 && r->alg <= 2 ? r->alg : 0);
    SetCtrlVal(p, TESTRP_POLARITY, r->polarity >= 0 && r->polarity <= 2 ? r->polarity : 0);
    SetCtrlVal(p, TESTRP_RN, FormatOhmsValue(r->RN));
    SetCtrlVal(p, TESTRP_LONGTIME, r->longtime ? 1 : 0);
    SetCtrlVal(p, TESTRP_MEASTIME, r->meastime);
    // Setting a value from code raises no commit event, so LongTimeCallback does not run here and
    // the dimming has to be set by hand.
    SetCtrlAttribute(p, TESTRP_MEASTIME, ATTR_DIMMED, r->longtime ? 0 : 1);
    ShowStatsSwitches(p, {TESTRP_LOG_MIN, TESTRP_LOG_MAX, TESTRP_LOG_MEAN}, r);
}

// Returns how many fields the panel changed, 0 when the operator left the step as it was.
int TestR::Read(Record* r, int p) {
    int changed = UpdateIntFromCtrl(p, TESTRP_ONERROR, &r->onerror);
    changed += UpdateIntFromCtrl(p, TESTRP_ALG, &r->alg);
    changed += UpdateIntFromCtrl(p, TESTRP_POLARITY, &r->polarity);
    // A norm typed by the operator is no longer the default one, so the remark about it leaves the
    // description.
    if (UpdateDblFromCtrlText(p, TESTRP_RN, &r->RN)) {
        r->rnDefaulted = 0;
        ++changed;
    }
    changed += UpdateIntFromCtrl(p, TESTRP_LONGTIME, &r->longtime);
    changed += UpdateDblFromCtrl(p, TESTRP_MEASTIME, &r->meastime);
    changed += ReadStatsSwitches(p, {TESTRP_LOG_MIN, TESTRP_LOG_MAX, TESTRP_LOG_MEAN}, r);
    return changed;
}

// The branches end in the same fallback as Fill: an unknown alg is described as measuring from the
// first point.
void TestR::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Printf("Норма сопротивления: не более %s\n", FormatOhmsValue(r->RN));
    if (r->rnDefaulted) DescribeDefaulted("норма сопротивления", FormatOhmsValue(r->RN), out);
    if (r->polarity == 1) out.Printf("%s", "Проверка с обратной полярностью подключения\n");
    else if (r->polarity == 2) out.Printf("%s", "Проверка со сменой полярности\n");
    if (r->alg == 1) out.Printf("%s", "При обрыве продолжение проверки со следующей точки\n");
    else if (r->alg == 2) out.Printf("%s", "Автопоиск оборванных сегментов\n");
    else out.Printf("%s", "Все точки проверяются относительно первой\n");
    if (r->longtime) out.Printf("Длительная проверка в течении %s.\n", FormatSeconds(r->meastime));
    DescribeStatsSwitches(r, "В протокол значения: ", out);
    DescribeOnError(r->onerror, out);
}

int TestR::Save(Record* r, XmlElemHandle params) {
    // The norm is written even when it came from the default. On the next load the attribute is
    // found, and the step no longer counts as defaulted.
    XmlSetAttrDbl(params, "RN", r->RN);
    XmlSetAttrInt(params, "onerror", r->onerror);
    XmlSetAttrInt(params, "alg", r->alg);
    XmlSetAttrInt(params, "polarity", r->polarity);
    XmlSetAttrInt(params, "longtime", r->longtime);
    XmlSetAttrDbl(params, "meastime", r->meastime);
    SaveStatsSwitches(r, params);
    return 0;
}

int TestR::Load(Record* r, XmlElemHandle params) {
    // A step without a norm keeps the default norm, and its description says
    // so; a norm of 0 or below is refused when the step runs.
    r->rnDefaulted = 0;
    if (XmlGetAttrDbl(params, "RN", &r->RN) != 0) {
        r->RN = kDefaultRN;
        r->rnDefaulted = 1;
    }
    XmlGetAttrInt(params, "onerror", &r->onerror);
    XmlGetAttrInt(params, "alg", &r->alg);
    XmlGetAttrInt(params, "polarity", &r->polarity);
    XmlGetAttrInt(params, "longtime", &r->longtime);
    XmlGetAttrDbl(params, "meastime", &r->meastime);
    LoadStatsSwitches(r, params);
    return 0;
}

// ---- the run ----------------------------------------------------------------------



class Body {
public:
    // Keeps the pointer without owning the record. TestR::Run builds a new Body for each pass, so
    // the members below start from their initial values when the operator repeats the test.
    explicit Body(TestRRecord* r) : r_(r) {}
    int32_t Run();

private:
    struct Pair {
        int32_t a, b;
        const NormCriterion* norm;
    };
    // The result of one measured pair.
    int32_t MeasurePair(int chain, int32_t a, int32_t b, double N, const NormCriterion* crit);
    void Report(int chain, int32_t a, int32_t b, double v, double N, const NormCriterion* crit);
    void InNormLine(int chain, int32_t a, int32_t b, const char* value, const char* three);
    void Stats(int32_t a, int32_t b, double v);
    int32_t Chain(int i);
    bool PairMode(int i) const;

    TestRRecord* r_;
    // Copied from d6483->meas.timeWindowOn at the start of Run; when set, MeasStat holds minimum,
    // maximum and mean of the reading.
    bool window_ = false;
    // -1 marks a point outside the chains. A point listed in two chains belongs to the later one,
    // as Run overwrites the entry.
    std::vector<int32_t> owner_;           // point -> chain index
    std::vector<std::vector<int32_t>> pairsOf_;  // chain -> pair indexes
    // State of the chain in progress.
    bool faultLine_ = false;  // a fault or error line was written this pass
    // Until the first line of a chain is written; InNormLine uses it to decide whether the chain's
    // name is still due.
    bool firstPair_ = true;
    // The contact the others are measured against; with algorithm 1 Report moves it to the contact
    // that failed.
    int32_t reference_ = 0;
    ChainRecord* fragment_ = nullptr;  // algorithm 1: the newest fragment
    int32_t abort_ = 0;  // the abort exit's status once taken
    bool interrupted_ = false;
};

// Called after a successful reading. Without a time window the minimum and maximum are both the
// single value v, so one set of comparisons serves both cases.
void Body::Stats(int32_t a, int32_t b, double v) {
    MeasStats s = MeasStat;
    if (!window_) s.min = s.max = v;
    ChainRStatsRecord& st = ChainRStats;
    if (s.max > st.greatest) {
        st.greatest = s.max;
        if (s.max > 1e8)
            std::snprintf(st.greatestText, sizeof st.greatestText, "обрыв (%s - %s)", PointName(a), PointName(b));
        else
            std::snprintf(st.greatestText, sizeof st.greatestText, "R=%s (%s - %s)", FormatOhms(s.max),
                          PointName(a), PointName(b));
    }
    if (s.min < st.least) {
        st.least = s.min;
        std::snprintf(st.leastText, sizeof st.leastText, "R=%s (%s - %s)", FormatOhms(s.min), PointName(a),
                      PointName(b));
    }
    // An open pair must not swamp the mean. Single readings of 2, 4 and 9e12 ohms leave a sum of 6
    // and a count of 2, because the third is not below 1e8.
    if (window_ && s.mean > 0.0) {
        st.sum += s.mean;
        ++st.count;
    } else if (s.max < 1e8) {
        st.sum += s.max;
        ++st.count;
    }
}

// Logs a pair that passed. A chain of two contacts fits on one line with its name; a longer one
// gets a heading before its first pair and indented lines after it. When three is given it
// replaces value.
void Body::InNormLine(int chain, int32_t a, int32_t b, const char* value, const char* three) {
    // Report clears the flag too, so a chain whose first pair failed gets no second heading here.
    const bool first = firstPair_;
    firstPair_ = false;
    const ChainRecord& c = d6483->chains[chain];
    if (first && c.contactCount == 2) {
        if (three) LogMsg(LOG_DETAIL, "Цепь %s:   %s - %s (%s)\n", ChainNameWithOption(chain), PointName(a), PointName(b), three);
        else LogMsg(LOG_DETAIL, "Цепь %s:   %s - %s (R=%s)\n", ChainNameWithOption(chain), PointName(a), PointName(b), value);
        return;
    }
    if (first) LogMsg(LOG_DETAIL, "Цепь %s: \n", ChainNameWithOption(chain));
    if (three) LogMsg(LOG_DETAIL, "   %s - %s (%s)\n", PointName(a), PointName(b), three);
    else LogMsg(LOG_DETAIL, "   %s - %s (R=%s)\n", PointName(a), PointName(b), value);
}

void Body::Report(int i, int32_t a, int32_t b, double v, double N, const NormCriterion* crit) {
    ChainRecord& c = d6483->chains[i];
    const int32_t status = LastMeterStatus.load();
    // The status comes before the value: after a failed reading v may still be the 0.0 it was
    // initialised with, which would pass as a perfect connection.
    if (status < 0) {
        faultLine_ = true;
        firstPair_ = false;
        LogPolarityHeading(LOG_INFO);
        char pending[EXEC_ERROR_TEXT_SIZE] = "";
        ExecErrorText.Get(pending, sizeof pending);
        LogMsg(LOG_ERROR, "Цепь %s: %s\n", ChainDescr(i), pending);
        // A failed reading says nothing of the chain: the step ends with an
        // execution error (MeasurePair takes the abort exit).
        StopRequested = 1;
        return;
    }
    const bool hasCrit = crit && crit->boundCodes[0] != 0;
    // The comparison is strict, so with N of 10 a reading of 10 passes and 10.1 fails.
    bool faulty = v > N;
    // A criterion can be tighter than N. With RN of 10 and a pair bound of 3 ohms N stays 10, a
    // reading of 5 gets past the first test and is caught here.
    if (!faulty && hasCrit) faulty = CheckCriterion(crit->boundCodes, crit->bounds, crit->nominal, v) != 0;
    if (faulty) RunHistStopSkip();
    // Done before the verdict, so the chain's highest value includes pairs that passed.
    if (v > c.maxResistance) {
        c.maxResistance = v;
        c.checkStatus |= 0x10000;
    }
    // The long check's window: its maximum, or all three values.
    const MeasStats s = MeasStat;
    char three[200] = "";
    const char* valueText = FormatOhms(v);
    bool threeForm = false;
    // The three values are shown if at least one reading of the window was below the open limit.
    // When minimum and maximum print as the same text, a single value says as much.
    if (window_ && s.mean > 0.0 && s.min < kOpen) {
        if (std::strcmp(FormatOhms(s.min), FormatOhms(s.max)) == 0) {
            valueText = FormatOhms(s.max);
        } else {
            threeForm = true;
            std::snprintf(three, sizeof three, "Rмакс=%s, Rмин=%s, Rср=%s", FormatOhms(s.max), FormatOhms(s.min),
                          FormatOhms(s.mean));
        }
    }
    if (!faulty) {
        InNormLine(i, a, b, valueText, threeForm ? three : nullptr);
        // Algorithm 1 builds fragments while it walks the chain. The contact is written just past
        // the fragment's own and takes one slot of the shared pool, so this is allowed only while
        // the fragment is the last in XChains and the pool has room.
        if (r_->alg == 1 && fragment_ && XChainContactPoolUsed < XChainPoolCapacity &&
            fragment_ == &XChains[XChainCount - 1]) {
            fragment_->contacts[fragment_->contactCount++] = b;
            ++XChainContactPoolUsed;
        }
        return;
    }
    LogPolarityHeading(LOG_INFO);
    // The first bad pair marks the chain, enters it in FaultyPoints and writes the heading; later
    // pairs add their lines only. Three bad pairs in one pass over a chain therefore count as one
    // faulty chain.
    if (!faultLine_) {
        faultLine_ = true;
        c.checkStatus |= 0x1;
        if (FaultyPointCount < XChainCapacity) FaultyPoints[FaultyPointCount++] = i;
        CheckErrorCount = FaultyPointCount;
        LogMsg(LOG_ERROR, "%s: Цепь %s:\n", FaultWordNoun(), ChainNameWithOption(i));
    }
    firstPair_ = false;
    if (threeForm) {
        if (hasCrit)
            LogMsg(LOG_ERROR, "   %s - %s (%s должно быть %s)\n", PointName(a), PointName(b), three, crit->source);
        else
            LogMsg(LOG_ERROR, "   %s - %s (%s)\n", PointName(a), PointName(b), three);
    } else if (v >= kOpen) {
        LogMsg(LOG_ERROR, "   %s - %s обрыв\n", PointName(a), PointName(b));
    } else if (hasCrit && v <= r_->RN) {
        // The reading keeps the step's norm but breaks the pair's criterion, so the line quotes
        // the criterion instead of saying the norm was exceeded.
        LogMsg(LOG_ERROR, "   %s - %s (R=%s, должно быть %s)\n", PointName(a), PointName(b), valueText, crit->source);
    } else {
        LogMsg(LOG_ERROR, "   %s - %s сопротивление выше нормы (R=%s)\n", PointName(a), PointName(b), valueText);
    }
    // The pair is still connected: the menu's multimeter popup may open on it.
    if (v > N) dbgPopupBreak_MM();
    // Take contacts 1, 2, 3, 4 with a break between 2 and 3: 1-2 passes, 1-3 fails, 3 becomes the
    // reference and starts a fragment, 3-4 passes and 4 joins it. With the old reference 4 would
    // be reported as a second fault.
    if (r_->alg == 1) {
        reference_ = b;
        fragment_ = AppendXChain(&c, &b, 1);
    }
}

// Connects the pair, reads it and passes the value on. Returns 0, or the negative abort status,
// which is also kept in abort_ for Chain and the PassChains callback.
int32_t Body::MeasurePair(int i, int32_t a, int32_t b, double N, const NormCriterion* crit) {
    double v = 0.0;
    if (WithoutHardware) {
        SimMeasPointToList(a, &b, 1, N, &v);
        // Clears a leftover meter error, which Report would otherwise take for a failure of this
        // simulated reading.
        LastMeterStatus = 0;
    } else {
        const uint32_t vi = MainSession();
        const MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
        if (SetMeterStatus(UnitStagePair(vi, d6483->busMode, a, b)) < 0) return abort_ = AbortMeasBody();
        if (SetMeterStatus(UnitApply(vi)) < 0) return abort_ = AbortMeasBody();
        SettleAfterConnect();
        // A slow reading shows its pair in the status line, so the operator sees that the test is
        // moving.
        if (window_ || d6483->meas.current.delay > 0.5) {
            char suffix[96];
            std::snprintf(suffix, sizeof suffix, ": %s - %s", PointName(a), PointName(b));
            ShowStatusChainName(i, nullptr, suffix);
        }
        if (R.range > 0.0 || window_) {
            SetMeterStatus(MeasureInCurrentMode(-1, N, &v));
        } else {
            ReadSettled(vi, false, &v);
        }
        StageAllRelaysOff(vi);  // applied with the next connection
    }
    Report(i, a, b, v, N, crit);
    // Checked after Report, which has logged the error under the chain's name, and before Stats,
    // so a failed reading stays out of the statistics.
    if (LastMeterStatus.load() < 0) return abort_ = AbortMeasBody();
    Stats(a, b, v);
    return 0;
}

// True when each contact of the chain is an end of at least one linked pair. Contacts 1, 2, 3 with
// pairs 1-2 and 2-3 qualify; with 1-2 alone contact 3 would go untested, so the chain is measured
// from a reference instead.
bool Body::PairMode(int i) const {
    const ChainRecord& c = d6483->chains[i];
    const std::vector<int32_t>& list = pairsOf_[static_cast<size_t>(i)];
    if (list.empty()) return false;
    for (int k = 0; k < c.contactCount; ++k) {
        bool linked = false;
        for (int32_t pi : list) {
            const PairRecord& p = d6483->pairs[pi];
            if (p.point1 == c.contacts[k] || p.point2 == c.contacts[k]) {
                linked = true;
                break;
            }
        }
        if (!linked) return false;
    }
    return true;
}

// Tests one chain by the chosen algorithm. Returns 0 also when faults were found; a negative value
// means that the abort exit was taken.
int32_t Body::Chain(int i) {
    ChainRecord& c = d6483->chains[i];
    faultLine_ = false;
    firstPair_ = true;
    fragment_ = nullptr;
    double norm = r_->RN;
    // A negative option norm means the chain has none; 0 or more replaces the step's norm, whether
    // lower or higher.
    if (const double o = ChainOptionNorm(c); o >= 0.0) norm = o;
    if (r_->alg == 2) {
        ShowStatusChainName(i, "проверка ", nullptr);
        int32_t allOpen = 0;
        const int32_t broken = CheckChainContinuity(&c, r_->RN, &allOpen);
        if (broken < 0) return abort_ = AbortMeasBody();
        if (broken != 0) RunHistStopSkip();
        // The summary is worth logging when some contact of the chain has a stored reading below
        // 1e9; without the PointLeastR table it is skipped.
        bool detail = false;
        for (int k = 0; k < c.contactCount && !detail; ++k)
            detail = PointLeastR && PointLeastR[c.contacts[k]] < 1e9;
        if (detail) LogChainSummary(&c, i, r_->RN);
        if (broken != 0) {
            // Kept in a separate list during the passes; Run copies it to FaultyPoints at the end.
            if (BrokenChainCount < XChainCapacity) BrokenChains[BrokenChainCount++] = i;
            ReportChainBreak(-1, FaultWordNoun(), &c, i);
            c.checkStatus |= 0x1;
        }
        LogPolarityHeading(LOG_DETAIL);
        return 0;
    }
    if (PairMode(i)) {
        for (int32_t pi : pairsOf_[static_cast<size_t>(i)]) {
            const PairRecord& p = d6483->pairs[pi];
            double N = r_->RN;
            const bool bound = p.norm.boundCodes[0] != 0;
            // N is raised to the widest magnitude the criterion allows, else a good pair would
            // fail on the step's norm. With RN of 10 and a bound of 50 ohms N becomes 50, and
            // CheckCriterion decides about a reading of 30.
            if (bound) {
                double m = 0.0;
                CriterionMaxMagnitude(p.norm.boundCodes, p.norm.bounds, p.norm.nominal, &m);
                if (m > N) N = m;
            }
            if (MeasurePair(i, p.point1, p.point2, N, bound ? &p.norm : nullptr) < 0) return abort_;
        }
    } else {
        reference_ = c.contacts[0];
        // Starts at the second contact, so a chain of one contact connects nothing. Report may
        // change reference_ between two turns, which is why it is passed afresh each time.
        for (int k = 1; k < c.contactCount; ++k) {
            if (StopRequested) {
                interrupted_ = true;  // the chain in progress stays unchecked
                break;
            }
            if (MeasurePair(i, reference_, c.contacts[k], norm, nullptr) < 0) return abort_;
        }
    }
    if (!faultLine_) LogPolarityHeading(LOG_DETAIL);
    return 0;
}

int32_t Body::Run() {
    if (StartChainBody() < 0) return -1;
    if (r_->alg == 2) BrokenChainCount = 0;
    ClearForeignShortSets();
    ResetChainRStats();
    for (int k = 0; k < d6483->pairCount; ++k) d6483->pairs[k].state = 0;
    window_ = d6483->meas.timeWindowOn != 0;
    const int n = d6483->chainCount;
    // Sized by the larger of the two counts plus one, so point numbers index it directly; the
    // loops below still check the range.
    owner_.assign(static_cast<size_t>(MaxPoints > ContactCount ? MaxPoints : ContactCount) + 1, -1);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < d6483->chains[i].contactCount; ++k) {
            const int32_t p = d6483->chains[i].contacts[k];
            if (p >= 0 && static_cast<size_t>(p) < owner_.size()) owner_[static_cast<size_t>(p)] = i;
        }
    pairsOf_.assign(static_cast<size_t>(n), {});
    for (int k = 0; k < d6483->pairCount; ++k) {
        const PairRecord& p = d6483->pairs[k];
        if (p.point1 < 0 || p.point2 < 0 || static_cast<size_t>(p.point1) >= owner_.size() ||
            static_cast<size_t>(p.point2) >= owner_.size())
            continue;
        const int32_t c = owner_[static_cast<size_t>(p.point1)];
        // A pair counts for a chain when both ends belong to it; one that joins two chains is left
        // out.
        if (c >= 0 && c == owner_[static_cast<size_t>(p.point2)]) pairsOf_[static_cast<size_t>(c)].push_back(k);
    }

    SetSleepPolicy(1);
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    LogMsg(LOG_TEXT, "Проверка целостности цепей.\n  Норма сопротивления: не более %s.\n", FormatOhmsValue(r_->RN));
    if (window_) LogMsg(LOG_TEXT, "  Длительная проверка в течении %s.\n", FormatSeconds(d6483->meas.timeWindow));
    StartChainPolarity(r_->polarity);
    ShowStatus("Проверка сопротивления цепей");
    // The meter has to reach the largest norm in use, so the chains' option norms are searched as
    // well as RN. byOptions remembers that an option set the maximum, for the wording of the
    // message.
    double highest = r_->RN;
    bool byOptions = false;
    for (int i = 0; i < n; ++i) {
        const ChainRecord& c = d6483->chains[i];
        if (c.optionMask == 0) continue;
        const double o = ChainOptionNorm(c);
        if (o >= 0.0 && o > highest) {
            highest = o;
            byOptions = true;
        }
    }
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    // By Ohm's law voltage over current is the largest resistance the set current can still be
    // driven through. At 5 V and 0.1 A that is 50 ohms, so a norm of 60 is refused before anything
    // is connected.
    if (!MeterSetsItself() && ExplicitUI() && highest + MeasCorr.rDiff > R.voltage / R.current) {
        const char* opt = byOptions ? "(с учетом опций) " : "";
        LogMsg(LOG_ERROR, "Ошибка!\n  При текущих настройках измерителя указанная\n  норма сопротивления %sнеприменима!\n", opt);
        MsgBoxError("При текущих настройках измерителя указанная\nнорма сопротивления %sнеприменима!", opt);
        StopRequested = 1;
        return AbortMeasBody();
    }
    // A fixed range below the norm could not show a faulty value. Zero drops it, and MeasurePair
    // then uses ReadSettled unless a time window is on. R is a reference, so the change lands in
    // d6483 itself.
    if (!ExplicitUI() && R.range != 0.0 && R.range < highest + MeasCorr.rDiff) R.range = 0.0;
    if (r_->alg == 2) SetRangeLimitFromSettings();
    if (SetMeterStatus(SetupMeasMode(1)) < 0) return AbortMeasBody();
    SetTestReadyPictVisible(1);

    int stoppedAt = -1;
    // The callback returns 0 for a chain done or skipped by the run history, 1 when a stop request
    // cut the chain short, and the abort status on failure.
    const int32_t passed = PassChains(r_->polarity, &stoppedAt, [&](int i) -> int32_t {
        if (RunHistNextRepeat() != 0) return 0;
        ShowStatusChainName(i, nullptr, nullptr);
        if (Chain(i) < 0) return abort_;
        return interrupted_ ? 1 : 0;
    });
    if (passed < 0) return passed;
    if (r_->alg == 2) {
        for (int k = 0; k < BrokenChainCount; ++k) FaultyPoints[k] = BrokenChains[k];
        FaultyPointCount = BrokenChainCount;
    }
    LogChainRStats(r_->log_min, r_->log_max, r_->log_mean,
                   {"минимальное сопротивление цепи ", "максимальное сопротивление цепи ", "среднее сопротивление цепи R="});
    return EndChainBody(stoppedAt, n, "проверки целостности цепей");
}

// The bounds of the linked pairs the pair mode judges: an upper bound finer
// than the meter resolves refused; -1 then, else 0.
int32_t RefusePairNorms() {
    for (int k = 0; d6483->pairs && k < d6483->pairCount; ++k) {
        const PairRecord& p = d6483->pairs[k];
        // Pairs without a criterion are judged by the step's norm, which TestR::Run has already
        // put to its own refusal.
        if (p.norm.boundCodes[0] == 0) continue;
        double least = 0.0, greatest = 0.0;
        CriterionSpan(p.norm.boundCodes, p.norm.bounds, p.norm.nominal, &least, &greatest);
        // A criterion without a finite upper bound leaves nothing to compare with the meter's
        // resolution.
        if (!std::isfinite(greatest)) continue;
        const std::string what = std::string("Норма пары ") + PointName(p.point1) + " - " + PointName(p.point2) + " (" +
                                 p.norm.source + ")";
        if (RefuseNormBeyondMeter(SCOPE_CONTINUITY, 0.0, greatest, what.c_str()) < 0) return -1;
    }
    return 0;
}

// Returns -1 for a refusal and 0 when there is nothing to do. The option chains are selected
// before they are counted, and the norms are refused before the body touches the relays.
int TestR::Run(Record* r) {
    if (!r || !d6483) return 0;
    if (RequireMainSession() < 0) return -1;
    if (const int32_t go = MeasRunStart([] { return d6483->chainCount > 0; }); go < 1) return go;
    SelectOptionChains();
    if (ChainsToMeasure() == 0) return NothingToMeasure(kNoChainsOfTwo);
    // Algorithm 2 does not measure linked pairs, so their criteria cannot stop it.
    if (RefuseContinuityNorm(r->RN) < 0 || (r->alg != 2 && RefusePairNorms() < 0)) return -1;
    ShowStatus("Проверка целостности цепей...");
    if (LongCheckWithoutRange(r->longtime)) return 0;
    d6483->meas.timeWindowOn = r->longtime ? 1 : 0;
    d6483->meas.timeWindow = r->meastime;
    const MeasRunTexts texts{kTitle, kQuestion};
    const int32_t result = RunMeasBodyByOnError(texts, r->onerror, [&] { return Body(r).Run(); });
    // The window lives in the shared d6483; left on, it would turn the readings of later steps
    // into long ones.
    d6483->meas.timeWindowOn = 0;
    return result;
}

double TestR::Weight(Record*) { return 100.0; }

}  // namespace

static intptr_t testr_Query(int index) { return StepType<TestR>::Query(index); }
// Its constructor runs during static initialisation, so the step type is announced without a call
// from elsewhere.
static const StepTypeRegistrar registered({.query = testr_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 80,
                                           .hwOptionIndex = 1, .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});

// ----- the importers' constructor ------------------------------------------

StepRecord* TestR_NewFromOk(const OkFileRecord* ok, int parent) {
    // Without a source record polarity and norm stay as NewStepOf made them; the error reaction is
    // set in both cases.
    return NewStepOf<TestR>(parent, [&](auto* r) {
        if (ok) {
            r->polarity = ok->POLAR_R;
            r->RN = ok->tstR_N;
        }
        r->onerror = 2;
    });
}
static const ImportMakerRegistrar<StepFromOk> fromOk("testr", TestR_NewFromOk);
