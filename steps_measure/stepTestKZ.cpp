// The shorts test step "testkz": no two chains of the UUT (or no chain and
// the reference chain) may be joined below the norm. The cross tests of the
// measurement engine do the searching: an optional screening by mass group
// tests, an optional matrix search, and the final search of the partners.
#include <cstdio>
#include <cstring>

#include "libraries/Libraries.h"
#include "core/common.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "stepTestKZ.h"
#include "steps_measure/ElementPaths.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_uut/StepsUut.h"

namespace {

// Searches for chains joined below the norm, going from coarse to fine. TestKZ_Run builds the
// working chains, moves the reference chain to the front and gives Pass to the on-error loop; Pass
// prepares the meter and calls TestKZ_Body, which runs the search stages. The stages communicate
// through process-wide state: the result groups tell the final search which points to examine, a
// negative LastMeterStatus means that the meter failed, and StopRequested ends the remaining
// stages. Pass saves the measurement settings before changing them, and each way out of a pass
// restores them.
constexpr char kTitle[] = "Проверка на КЗ";
constexpr char kKey[] = "testkz";
constexpr char kLoopTitle[] = "Проверка коротких замыканий";
constexpr char kQuestion[] = "При проверке обнаружены замыкания цепей.\nВыберите необходимое действие:";
constexpr char kCrossTitle[] = "Проверка замыканий между цепями";
// In ohms. Used for new steps and for stored steps that carry no norm.
constexpr double kDefaultRN = 100000.0;

struct TestKZ : MeasStepBase<TestKZ> {
    struct Record {
        // Must stay the first member: the run casts between StepRecord* and this type.
        StepRecord head;
        int32_t onerror;
        // In ohms. A value strictly below it is a short.
        double RN;
        int32_t chgpolarity;
        int32_t dofast;
        int32_t mxcheck;
        int32_t allpoints;
        // 0 tests the chains against one another, 1 tests them against the chain named in basecha.
        int32_t alg;
        char basecha[64];
        int32_t longtime;
        // In seconds; it matters only while longtime is on.
        double meastime;
        // Not saved: 1 when a stored step had no norm and got the default.
        int32_t rnDefaulted;
    };
    // The global qualifier is needed because inside the struct the plain name would mean the
    // member being defined.
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepTestKZ.uir";
    static constexpr int kPanel = TESTKZP;
    static const MeasStepPanels::Callback kCallbacks[3];

    static void Init(Record* r);
    STEP_OWN_FUNCTIONS;
    static double Weight(Record*);
};
using TestKZRecord = TestKZ::Record;

auto& g_panels = StepType<TestKZ>::panels;

// The screening and the matrix search belong to alg 0 only. Choosing the reference mode clears
// both ticks as well as dimming them, so going back to alg 0 leaves them off until they are set
// again.
int TestKZ_AlgChanged(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int alg = 0;
    GetCtrlVal(panel, TESTKZP_ALG, &alg);
    SetCtrlAttribute(panel, TESTKZP_BASECHA, ATTR_DIMMED, alg == 1 ? 0 : 1);
    SetCtrlAttribute(panel, TESTKZP_MXCHECK, ATTR_DIMMED, alg == 0 ? 0 : 1);
    SetCtrlAttribute(panel, TESTKZP_DOFAST, ATTR_DIMMED, alg == 0 ? 0 : 1);
    if (alg != 0) {
        SetCtrlVal(panel, TESTKZP_MXCHECK, 0);
        SetCtrlVal(panel, TESTKZP_DOFAST, 0);
    }
    return 0;
}

int TestKZ_LongTimeChanged(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DimUnlessOn(panel, TESTKZP_LONGTIME, TESTKZP_MEASTIME);
    return 0;
}

const MeasStepPanels::Callback TestKZ::kCallbacks[3] = {{TESTKZP_ALG, TestKZ_AlgChanged},
                                               {TESTKZP_LONGTIME, TestKZ_LongTimeChanged},
                                               {TESTKZP_RN, OMstr_Callback}};

// Sets only these four fields; the others keep what the record was created with. These defaults
// differ from those of Load, where a missing onerror or dofast gives 0.
void TestKZ::Init(Record* r) {
    r->onerror = 2;
    r->RN = kDefaultRN;
    r->dofast = 1;
    r->mxcheck = 1;
}

void TestKZ::Fill(Record* r, int p) {
    const int alg = r->alg == 1 ? 1 : 0;
    SetCtrlVal(p, TESTKZP_ALG, alg);
    SetCtrlVal(p, TESTKZP_ALLPOINTS, r->allpoints ? 1 : 0);
    SetCtrlVal(p, TESTKZP_MXCHECK, r->mxcheck ? 1 : 0);
    SetCtrlVal(p, TESTKZP_DOFAST, r->dofast ? 1 : 0);
    SetCtrlVal(p, TESTKZP_POLARITY, r->chgpolarity ? 1 : 0);
    SetCtrlVal(p, TESTKZP_RN, FormatOhmsValue(r->RN));
    // A stored value outside 0 to 2 is shown as 0; for example, 7 appears as 0.
    SetCtrlVal(p, TESTKZP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
    SetCtrlVal(p, TESTKZP_MEASTIME, r->meastime);
    SetCtrlVal(p, TESTKZP_LONGTIME, r->longtime ? 1 : 0);
    SetCtrlVal(p, TESTKZP_BASECHA, r->basecha);
    // The dimming is set directly instead of through TestKZ_AlgChanged, which would also clear the
    // two ticks and so hide the stored values in the reference mode.
    SetCtrlAttribute(p, TESTKZP_BASECHA, ATTR_DIMMED, alg == 1 ? 0 : 1);
    SetCtrlAttribute(p, TESTKZP_MXCHECK, ATTR_DIMMED, alg == 0 ? 0 : 1);
    SetCtrlAttribute(p, TESTKZP_DOFAST, ATTR_DIMMED, alg == 0 ? 0 : 1);
    SetCtrlAttribute(p, TESTKZP_MEASTIME, ATTR_DIMMED, r->longtime ? 0 : 1);
}

int TestKZ::Read(Record* r, int p) {
    int changed = UpdateIntFromCtrl(p, TESTKZP_ALG, &r->alg);
    changed += UpdateIntFromCtrl(p, TESTKZP_ALLPOINTS, &r->allpoints);
    changed += UpdateIntFromCtrl(p, TESTKZP_MXCHECK, &r->mxcheck);
    changed += UpdateIntFromCtrl(p, TESTKZP_DOFAST, &r->dofast);
    changed += UpdateIntFromCtrl(p, TESTKZP_POLARITY, &r->chgpolarity);
    if (UpdateDblFromCtrlText(p, TESTKZP_RN, &r->RN)) {
        // The notice about the default norm goes away only when the norm field reports a change;
        // confirming the panel with the norm untouched keeps it.
        r->rnDefaulted = 0;
        ++changed;
    }
    changed += UpdateIntFromCtrl(p, TESTKZP_ONERROR, &r->onerror);
    changed += UpdateDblFromCtrl(p, TESTKZP_MEASTIME, &r->meastime);
    changed += UpdateIntFromCtrl(p, TESTKZP_LONGTIME, &r->longtime);
    char text[sizeof r->basecha] = "";
    GetCtrlVal(p, TESTKZP_BASECHA, text);
    text[sizeof text - 1] = '\0';
    if (std::strcmp(text, r->basecha) != 0) {
        // The buffer starts zeroed and is copied whole, so the bytes past a short name are
        // replaced too.
        std::memcpy(r->basecha, text, sizeof text);
        ++changed;
    }
    return changed;
}

void TestKZ::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Printf("Норма сопротивления: не менее %s\n", FormatOhmsValue(r->RN));
    if (r->rnDefaulted) DescribeDefaulted("норма сопротивления", FormatOhmsValue(r->RN), out);
    if (r->alg == 1) out.Printf("Проверка относительно опорной цепи: %s\n", r->basecha);
    if (r->chgpolarity) out.Printf("%s", "Проверка со сменой полярности.\n");
    if (!r->dofast) out.Printf("%s", "Режим отбраковки запрещен.\n");
    if (!r->mxcheck) out.Printf("%s", "Режим матричной проверки запрещен.\n");
    if (r->allpoints) out.Printf("%s", "Подключение всех точек цепей.\n");
    if (r->longtime) out.Printf("Длительная проверка в течении %s.\n", FormatSeconds(r->meastime));
    return DescribeOnError(r->onerror, out);
}

// The reference name is written only in the reference mode, so saving with alg 0 drops it from the
// file. rnDefaulted is not written but RN is: after a save and a reload, a defaulted norm counts
// as an ordinary one.
int TestKZ::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrDbl(params, "RN", r->RN);
    XmlSetAttrInt(params, "alg", r->alg);
    if (r->alg == 1) XmlSetAttrStr(params, "basecha", r->basecha);
    XmlSetAttrInt(params, "onerror", r->onerror);
    XmlSetAttrInt(params, "chgpolarity", r->chgpolarity);
    XmlSetAttrInt(params, "dofast", r->dofast);
    XmlSetAttrInt(params, "mxcheck", r->mxcheck);
    XmlSetAttrInt(params, "allpoints", r->allpoints);
    XmlSetAttrInt(params, "longtime", r->longtime);
    XmlSetAttrDbl(params, "meastime", r->meastime);
    return 0;
}

int TestKZ::Load(Record* r, XmlElemHandle params) {
    // A step without a norm keeps the default norm, and its description says
    // so; a norm of 0 or below, which would find no short at all, is refused
    // when the step runs.
    r->rnDefaulted = 0;
    if (XmlGetAttrDbl(params, "RN", &r->RN) != 0) {
        r->RN = kDefaultRN;
        r->rnDefaulted = 1;
    }
    r->alg = 0;
    XmlGetAttrInt(params, "alg", &r->alg);
    std::memset(r->basecha, 0, sizeof r->basecha);
    XmlGetAttrStr(params, "basecha", r->basecha, sizeof r->basecha);
    r->basecha[sizeof r->basecha - 1] = '\0';
    // Missing attributes mean off here. A file that holds only RN loads with onerror 0 and dofast
    // 0, but with mxcheck 1.
    r->onerror = r->chgpolarity = r->dofast = r->allpoints = r->longtime = 0;
    r->meastime = 0.0;
    r->mxcheck = 1;
    XmlGetAttrInt(params, "onerror", &r->onerror);
    XmlGetAttrInt(params, "chgpolarity", &r->chgpolarity);
    XmlGetAttrInt(params, "dofast", &r->dofast);
    // The matrix search is on unless the file turns it off.
    if (xmlelem_FindAttr(params, "mxcheck")) XmlGetAttrInt(params, "mxcheck", &r->mxcheck);
    XmlGetAttrInt(params, "allpoints", &r->allpoints);
    XmlGetAttrInt(params, "longtime", &r->longtime);
    XmlGetAttrDbl(params, "meastime", &r->meastime);
    return 0;
}

// ---- the run ----------------------------------------------------------------------


int32_t Verdict(double norm, const double* value) {
    // A meter failure goes out as the negative status, before the value is looked at. Otherwise 1
    // means a short and 0 means none; with a norm of 100000, a reading of 99999 gives 1 and
    // exactly 100000 gives 0.
    const int32_t s = LastMeterStatus.load();
    if (s < 0) return s;
    return *value < norm ? 1 : 0;
}

int32_t TestKZ_MeasureFast(double norm, double* value) {
    // After a failure no further measurement is started: each later call just returns the negative
    // status until it is reset.
    if (LastMeterStatus.load() >= 0) SetMeterStatus(MeasureInCurrentMode(1, norm, value));
    return Verdict(norm, value);
}

int32_t TestKZ_MeasureFine(double norm, double* value) {
    const MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    // Autoranging makes sense only without a fixed range and without a time window; with either of
    // them, the measurement goes the same way as in the fast stages.
    if (R.range > 0.0 || d6483->meas.timeWindowOn) return TestKZ_MeasureFast(norm, value);
    // The reading is skipped when the source fails to settle, and Verdict then returns that
    // failure.
    if (SetMeterStatus(SourceOnAndWait()) >= 0) {
        SetMeterStatus(UnitReadAutorange(MainSession(), value));
        PostProcessMeasValue(1, LastMeterStatus.load(), value);
    }
    return Verdict(norm, value);
}

// One result group holding every point: the final search then looks at all.
void AllPointsOneGroup() {
    MemFree(ResultGroups);
    ResultGroups = static_cast<CheckResultGroup*>(MemCalloc(MEM_HERE, sizeof(CheckResultGroup)));
    // Cleared before the allocation is checked, so the counts do not describe the groups just
    // freed if it fails.
    ResultGroupCount = 0;
    ResultPoolUsed = 0;
    if (!ResultGroups) return;
    // Limits the copy to 2 * CheckListRoom entries: with a room of 100, a list of 250 points is
    // cut to 200.
    const int32_t n = CheckPointCount < 2 * CheckListRoom ? CheckPointCount : 2 * CheckListRoom;
    std::memcpy(ResultPool, CheckPointList, sizeof(int32_t) * static_cast<size_t>(n));
    ResultGroups[0].count = n;
    // The group only points into ResultPool; the group array is the one thing allocated here.
    ResultGroups[0].items = ResultPool;
    ResultGroupCount = 1;
    ResultPoolUsed = n;
}

// Switches the bus to the reversed connection and leaves a heading pending. Its counterpart
// ForwardAgain must run before a stage that begins in the direct polarity.
void ReversePass() {
    ShowStatus("Смена полярности");
    d6483->busMode = 2;
    PendingPolarityHeading = PolarityHeadingReverse;
}

void ForwardAgain() {
    d6483->busMode = 1;
    PendingPolarityHeading = PolarityHeadingDirect;
}

// The shorts between chains of one point, reported as pairs of chains; with
// the reference chain (the first working chain) only those to it.
int32_t ShortsInsidePoints(double norm, bool reference) {
    std::vector<InsidePointShort> found;
    const int32_t s = FindShortsInsidePoints(norm, TestKZ_MeasureFine, &found);
    // The failure is kept in the meter status and 0 is returned, so the caller has to test the
    // status before it believes the count.
    if (s < 0) {
        SetMeterStatus(s);
        return 0;
    }
    int32_t faults = 0;
    for (const InsidePointShort& h : found) {
        // Index 0 is the reference because TestKZ_Run moved it there. In the reference mode the
        // pair 0 and 3 is kept, while 2 and 3 is dropped.
        if (reference && h.chainA != 0 && h.chainB != 0) continue;
        MarkChainFault(&XChains[h.chainA], 1);
        MarkChainFault(&XChains[h.chainB], 1);
        LogCrossFaultChains(2, h.chainA, h.chainB, h.value);
        ++faults;
    }
    return faults;
}

// In crossFlags, bit 1 asks for the screening and bit 2 for the matrix search; CROSS_REFERENCE
// limits the test to the reference chain. A polarityMode of 2 means both directions. Returns the
// number of faults, or the result of AbortMeasurement after a meter failure.
int32_t TestKZ_Body(int32_t polarityMode, uint32_t crossFlags, double norm) {
    CrossTestParams params{};
    params.simulate = WithoutHardware ? SimMeasGroupToGroup : nullptr;
    params.norm = norm;
    params.preliminary = 0;
    params.maxChains = 0;
    // Only the reference flag is handed on to the searches; the two stage bits steer this function
    // alone.
    params.flags = (crossFlags & CROSS_REFERENCE) != 0 ? static_cast<uint32_t>(CROSS_REFERENCE) : 0u;
    params.title = kCrossTitle;
    // Reset first, because TestKZ_MeasureFast measures nothing while an old failure is still
    // recorded.
    LastMeterStatus = 0;
    FaultyPointCount = 0;
    CheckErrorCount = 0;
    DropResultGroups();
    int32_t faults = 0;
    const bool both = polarityMode == 2;
    auto failed = [] { return LastMeterStatus.load() < 0; };

    bool done = false;
    // Where a stop leaves the search, for its report.
    const char* phase = "на этапе отбраковки";
    if (crossFlags & 1) {
        params.measure = TestKZ_MeasureFast;
        int32_t r = 0;
        for (bool reverse = false;; reverse = true) {
            r = MassTestChainsCross(&params);
            if (r < 0) SearchFailure(r);
            if (failed() || StopRequested) {
                // A meter failure is turned into a stop as well, so one flag keeps the later
                // stages from running.
                StopRequested = 1;
                done = true;
                break;
            }
            // The reversed screening runs only if the direct one found nothing. Once something is
            // joined, the later stages are needed anyway.
            if (r != 0 || !both || reverse) break;
            ReversePass();
        }
        if (!done && r < 1) done = true;  // nothing joined: no search needed
    }
    if (!done) {
        // The screening may have ended in the reversed connection, so the direct one is restored
        // before the next stage.
        if (both) ForwardAgain();
        if (crossFlags & 2) {
            phase = "на этапе матричной проверки";
            params.measure = TestKZ_MeasureFast;
            // The matrix search is given the polarity mode itself, so there is no loop over the
            // two directions here.
            if (MatrixTestChainsCross(&params, polarityMode) < 0) SearchFailure(-1);
            if (failed() || StopRequested) {
                StopRequested = 1;
                done = true;
            }
        } else {
            // Without the matrix search nothing has narrowed down the points, so the final search
            // gets them all as one group.
            AllPointsOneGroup();
        }
    }
    if (!done) {
        if (both) ForwardAgain();
        phase = "при поиске замыканий";
        params.measure = TestKZ_MeasureFine;
        // Unlike the screening, this loop makes the reversed pass even after faults were found,
        // and the counts add up: 2 direct and 1 reversed give 3.
        for (bool reverse = false;; reverse = true) {
            if (ResultGroupCount > 0) {
                const int32_t found = FinMxChainsCross(&params);
                if (found > 0) faults += found;
                else if (found < 0) SearchFailure(found);
            }
            if (failed()) StopRequested = 1;
            if (StopRequested || !both || reverse) break;
            ReversePass();
        }
    }

    // The group searches measure the chains that elements join as one
    // point: a short between them is looked for across the elements.
    if (!failed() && !StopRequested) {
        phase = "при поиске замыканий в обход элементов";
        // This stage also runs when the screening found nothing, since it does not depend on done.
        // It measures in the direct connection only, so no polarity heading may be left pending.
        d6483->busMode = 1;
        PendingPolarityHeading = nullptr;
        faults += ShortsInsidePoints(norm, (crossFlags & CROSS_REFERENCE) != 0);
    }
    DisconnectAllPoints(1);
    d6483->busMode = 1;
    PendingPolarityHeading = nullptr;
    // A meter failure also sets StopRequested, so the status is tested first: only a stop without
    // a failure is reported with the stage it interrupted.
    if (!failed() && StopRequested) LogMeasStopped(phase);
    if (!failed()) LogMeasSummary("проверки замыканий между цепями", faults);
    SetSleepPolicy(2);
    // Undoes the save made in Pass. It comes before the abort return, so a failed pass gets its
    // settings back too.
    RestoreMeasSettings();
    if (failed()) return AbortMeasurement();
    // With no faults, the count left by the searches is not touched.
    if (faults >= 1) CheckErrorCount = faults;
    return faults;
}

// One pass of the repeat loop: the heading, the meter's settings and the body.
int32_t Pass(TestKZRecord* r, int32_t reference) {
    CheckErrorCount = 0;
    SetStepProgress(0.0);
    SetTestReadyPictVisible(1);
    // Must come before the changes to R.range below. The early exits restore through leave, the
    // normal way out restores at the end of TestKZ_Body.
    SaveMeasSettings();
    SetSleepPolicy(1);
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    PendingPolarityHeading = nullptr;
    d6483->busMode = 1;
    if (r->alg == 1)
        LogMsg(LOG_TEXT, "Проверка замыканий\n  Относительно опорной цепи: %s.\n", ChainDescr(reference));
    else
        LogMsg(LOG_TEXT, "%s", "Проверка замыканий между цепями.\n");
    LogMsg(LOG_TEXT, "  Норма сопротивления: не менее %s.\n", FormatOhmsValue(r->RN));
    if (r->longtime) LogMsg(LOG_TEXT, "  Длительная проверка в течении %s.\n", FormatSeconds(r->meastime));
    if (r->chgpolarity) {
        LogMsg(LOG_TEXT, "%s", "  Подключение со сменой полярности\n");
        PendingPolarityHeading = PolarityHeadingDirect;
    }
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    // For the exits before TestKZ_Body, which does this same tidying itself.
    auto leave = [](int32_t result) {
        SetSleepPolicy(2);
        RestoreMeasSettings();
        PendingPolarityHeading = nullptr;
        return result;
    };
    // Voltage divided by current is the highest resistance these settings can show. With a ratio
    // of 90000 and no correction, a norm of 100000 is refused.
    if (!MeterSetsItself() && ExplicitUI() && r->RN + MeasCorr.rDiff > R.voltage / R.current) {
        LogMsg(LOG_ERROR, "%s",
               "Ошибка!\n  При текущих настройках измерителя указанная\n  норма сопротивления неприменима!\n");
        MsgBoxError("%s", "При текущих настройках измерителя указанная\nнорма сопротивления неприменима!");
        StopRequested = 1;
        return leave(0);
    }
    // A fixed range below the norm could not tell a short from an open.
    if (R.range > 0.0 && r->RN + MeasCorr.rDiff > R.range) R.range = 0.0;
    // A ceiling below the norm would read every short above it as an open.
    if (!CoverNormByAutoRange(r->RN)) {
        StopRequested = 1;
        return leave(0);
    }
    // Done after the range adjustments above. On failure the 0 returned is no verdict: the
    // negative status remains, and TestKZ_Run turns it into an abort.
    if (SetMeterStatus(SetupMeasMode(1)) < 0) return leave(0);
    uint32_t crossFlags = 0;
    // With both options on this gives 3, with the matrix search alone 2. With neither it gives 0,
    // and the body goes straight to the final search over all points.
    if (r->alg == 0) crossFlags = (r->dofast ? 1u : 0u) | (r->mxcheck ? 2u : 0u);
    else crossFlags = 4;
    return TestKZ_Body(r->chgpolarity ? 2 : 0, crossFlags, r->RN);
}

int32_t TestKZ_Run(StepRecord* step) {
    if (!step || !d6483) return 0;
    auto* r = reinterpret_cast<TestKZRecord*>(step);
    if (RequireMainSession() < 0) return -1;
    // A short needs two sides, so chains and elements together must number at least two.
    if (const int32_t go = MeasRunStart([] { return d6483->chainCount + d6483->elementCount >= 2; }); go < 1)
        return go;
    if (LongCheckWithoutRange(r->longtime)) return 0;
    BuildWorkChains();
    int32_t reference = -1;
    if (r->alg == 1) {
        // The lookup gives a chain's own index, not its place in XChains. If it finds 7 and
        // XChains[2].index is 7, at becomes 2; a negative result or an element code leaves at at
        // -1.
        const int32_t found = FindReferenceChain(r->basecha);
        int32_t at = -1;
        for (int32_t k = 0; found >= 0 && !(found & ELEMENT_CODE_BIT) && k < XChainCount && at < 0; ++k)
            if (XChains[k].index == found) at = k;
        // A reference the option mask left out has nothing to be tested
        // against in this run: it is refused as a wrong reference.
        if (at < 0) return RefuseReference(g_panels.edit, TESTKZP_BASECHA);
        // Puts the reference at position 0, where ShortsInsidePoints expects it. This has to
        // happen before the equivalent points are built from XChains.
        if (at != 0) {
            const ChainRecord first = XChains[0];
            XChains[0] = XChains[at];
            XChains[at] = first;
        }
        // Keeps the chain's own index for the heading, not its position after the exchange.
        reference = found;
    }
    if (BuildGE_ChainsExt(XChains, XChainCount, d6483->elements, d6483->elementCount, &GroupEquivPoints,
                          &GroupEquivCount) < 0)
        return -1;
    ResetCheckLists();
    ShowStatus("Проверка на короткое замыкание...");
    d6483->allPoints = r->allpoints;
    // The time window also makes TestKZ_MeasureFine use the fast measurement. These settings are
    // made outside Pass so that they hold for every repeat, and are cleared after the loop.
    d6483->meas.timeWindowOn = r->longtime ? 1 : 0;
    d6483->meas.timeWindow = r->meastime;
    const MeasRunTexts texts{kLoopTitle, kQuestion};
    const int32_t result = RunMeasBodyByOnError(texts, r->onerror, [&] { return Pass(r, reference); });
    d6483->meas.timeWindowOn = 0;
    d6483->allPoints = 0;
    d6483->busMode = 1;
    SetupMeasMode(0);
    // Tested only after the device settings are put back, so an abort leaves them reset as well.
    if (LastMeterStatus.load() < 0) return AbortMeasurement();
    return result;
}

int TestKZ::Run(Record* r) { return TestKZ_Run(reinterpret_cast<StepRecord*>(r)); }

double TestKZ::Weight(Record*) { return 30.0; }

}  // namespace

static intptr_t testkz_Query(int index) { return StepType<TestKZ>::Query(index); }
static const StepTypeRegistrar registered({.query = testkz_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 90,
                                           .hwOptionIndex = 1, .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});

// ----- the importers' constructor ------------------------------------------

StepRecord* TestKZ_NewFromOk(const OkFileRecord* ok, int parent) {
    // Without a source record, the norm, the polarity, the screening and the all-points option
    // stay as NewStepOf left them.
    return NewStepOf<TestKZ>(parent, [&](auto* r) {
        if (ok) {
            // Only the value 2 turns on the polarity change; any other value gives a single
            // direction.
            r->chgpolarity = ok->POLAR_KZ == 2 ? 1 : 0;
            r->RN = ok->tstKZ_N;
            r->dofast = static_cast<int32_t>(ok->KZ_DOFAST);
            r->allpoints = static_cast<int32_t>(ok->R_ALLPOINTS);
        }
        // Set outside the condition: these two do not come from the source record and are the same
        // with or without one.
        r->mxcheck = 1;
        r->onerror = 2;
    });
}
static const ImportMakerRegistrar<StepFromOk> fromOk("testkz", TestKZ_NewFromOk);
