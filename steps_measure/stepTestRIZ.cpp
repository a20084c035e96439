// The insulation test step "testriz": between all chains, against a
// reference chain or against the meter's ground terminal. A screening by
// group measurements first; the detailed tests (stepTestRIZ_detail.cpp)
// only where the screening saw a value below the norm.
#include <cstdio>
#include <cstring>
#include <exception>

#include "libraries/Libraries.h"
#include "core/common.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "measure/Measure.h"
#include "stepTestRIZ.h"
#include "steps_measure/TestRIZ.h"

namespace {

// Tests the insulation between chains, against a reference chain or against the ground terminal,
// and reports the chains below the norm. RunGuarded checks the preconditions, owns the run context
// and the high-voltage guard, and has Body run for each pass. Body builds the groups, sets up the
// context and calls Prepare, then Screen; the detailed tests follow if the screening saw a low
// value or was switched off. Finish turns the counts and chain flags into the verdict. The phases
// share the context, the polarity in d6483 and counters such as FaultyPointCount and RizMinValue,
// which have to be reset before each phase.
constexpr char kKey[] = "testriz";
constexpr char kQuestion[] =
    "При проверке обнаружены сопротивления изоляции меньше нормы.\nВыберите необходимое действие:";
constexpr char kNotChecked[] = "На сопротивление изоляции цепи не проверяются,\nпоскольку не прошли предыдущие проверки!";
constexpr char kRefNotChecked[] =
    "На сопротивление изоляции цепи не проверяются,\nпоскольку опорная цепь не прошла предыдущие проверки!";
constexpr char kHelpTitle[] = "Ограничение одновременно подключаемых цепей";
constexpr char kHelpText[] =
    "Ограничение количества одновременно подключаемых цепей уменьшает влияние емкости и индуктивности ОК\n"
    "на результаты групповых проверок, но увеличивает время проверки. Ограничение можно задать только\n"
    "для групповых проверок.\n\n"
    "Рекомендуемые значения ограничения (первое - время проверки не более чем в 4 раза больше, чем без\n"
    "ограничения; второе - наименьшее разумное значение):\n\n"
    "  Цепей   Первое   Второе\n"
    "   100      18       -\n"
    "   200      30      50\n"
    "   300      40      80\n"
    "   500      50     150\n"
    "   750      60     200\n"
    "  1000      70     250\n"
    "  2000     100     400\n"
    "  3000     150     500\n";

struct TestRIZ : MeasStepBase<TestRIZ> {
    using Record = TestRIZRecord;
    static constexpr const char* kTitle = kRizTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepTestRIZ.uir";
    static constexpr int kPanel = TESTRIZP;
    static const MeasStepPanels::Callback kCallbacks[4];

    static void Init(Record* r);
    STEP_OWN_FUNCTIONS;
    static double Weight(Record*);
};

auto& g_panels = StepType<TestRIZ>::panels;
// The contacts (all-points flag) or points the group checks connect.
int32_t ContactsNeeded = 0;
// Kept between calls of HelpMenu, which fills and shows it on request.
MeasHelpMenu g_help;

// The matrix check belongs to the test between all chains, so its switch is usable for alg 0 only.
void DimByAlg(int p, int alg) {
    DimReferenceFields(p, TESTRIZP_BASECHA, TESTRIZP_POLARITY, alg);
    SetCtrlAttribute(p, TESTRIZP_MXCHECK, ATTR_DIMMED, alg == 0 ? 0 : 1);
}

int AlgChanged(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    const int alg = ReadReferenceAlg(panel, TESTRIZP_ALG, TESTRIZP_POLARITY);
    // Clears the switch before it is dimmed; otherwise Read would store a matrix check the
    // operator can no longer see as a choice.
    if (alg != 0) SetCtrlVal(panel, TESTRIZP_MXCHECK, 0);
    DimByAlg(panel, alg);
    return 0;
}

int LongTimeChanged(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DimUnlessOn(panel, TESTRIZP_LONGTIME, TESTRIZP_MEASTIME);
    return 0;
}

int HelpMenu(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    g_help.Make("help", kHelpTitle, kHelpText);
    g_help.Show(panel, control);
    return 0;
}

const MeasStepPanels::Callback TestRIZ::kCallbacks[4] = {{TESTRIZP_ALG, AlgChanged},
                                                         {TESTRIZP_LONGTIME, LongTimeChanged},
                                                         {TESTRIZP_HELP, HelpMenu},
                                                         {TESTRIZP_RN, InsulationNorm_Callback}};

// The norm is 100 megohms. Screening and matrix check start switched on; fields not named here are
// left as they come.
void TestRIZ::Init(Record* r) {
    r->onerror = 2;
    r->RN = 1.0e8;
    r->dofast = 1;
    r->mxcheck = 1;
}

void TestRIZ::Fill(Record* r, int p) {
    // One corrected value serves both the control and the dimming, so the two cannot disagree for
    // a stored alg out of range.
    const int alg = r->alg >= 0 && r->alg <= 2 ? r->alg : 0;
    SetCtrlVal(p, TESTRIZP_ALG, alg);
    SetCtrlVal(p, TESTRIZP_MXCHECK, r->mxcheck ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_ALLPOINTS, r->allpoints ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_DOFAST, r->dofast ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_RN_PAIR, r->RNpair ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_WARN_LOWU, r->warnLowU ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_POLARITY, r->chgpolarity ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_MAXCHAINS, r->maxChains);
    SetCtrlVal(p, TESTRIZP_MAXCHAINSGRP, r->maxChainsGrp ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_HVATTENTIME, r->hvattentime);
    SetCtrlVal(p, TESTRIZP_LONGTIME, r->longtime ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_MEASTIME, r->meastime);
    SetCtrlVal(p, TESTRIZP_LOG_MIN, r->log_min ? 1 : 0);
    SetCtrlVal(p, TESTRIZP_RN, FormatOhmsValue(r->RN));
    SetCtrlVal(p, TESTRIZP_BASECHA, r->basecha);
    SetCtrlVal(p, TESTRIZP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
    DimByAlg(p, alg);
    SetCtrlAttribute(p, TESTRIZP_MEASTIME, ATTR_DIMMED, r->longtime ? 0 : 1);
}

// Returns the number of changed fields; the reference name is compared and copied by hand because
// it is text.
int TestRIZ::Read(Record* r, int p) {
    int changed = UpdateIntFromCtrl(p, TESTRIZP_ALG, &r->alg);
    changed += UpdateIntFromCtrl(p, TESTRIZP_MXCHECK, &r->mxcheck);
    changed += UpdateIntFromCtrl(p, TESTRIZP_ALLPOINTS, &r->allpoints);
    changed += UpdateIntFromCtrl(p, TESTRIZP_DOFAST, &r->dofast);
    changed += UpdateIntFromCtrl(p, TESTRIZP_RN_PAIR, &r->RNpair);
    changed += UpdateIntFromCtrl(p, TESTRIZP_WARN_LOWU, &r->warnLowU);
    changed += UpdateIntFromCtrl(p, TESTRIZP_POLARITY, &r->chgpolarity);
    changed += UpdateIntFromCtrl(p, TESTRIZP_MAXCHAINS, &r->maxChains);
    changed += UpdateIntFromCtrl(p, TESTRIZP_MAXCHAINSGRP, &r->maxChainsGrp);
    changed += UpdateDblFromCtrl(p, TESTRIZP_HVATTENTIME, &r->hvattentime);
    changed += UpdateIntFromCtrl(p, TESTRIZP_LONGTIME, &r->longtime);
    changed += UpdateDblFromCtrl(p, TESTRIZP_MEASTIME, &r->meastime);
    changed += UpdateIntFromCtrl(p, TESTRIZP_LOG_MIN, &r->log_min);
    changed += UpdateDblFromCtrlText(p, TESTRIZP_RN, &r->RN);
    char text[64] = "";
    GetCtrlVal(p, TESTRIZP_BASECHA, text);
    text[sizeof text - 1] = '\0';
    if (std::strcmp(text, r->basecha) != 0) {
        // The size limit cuts a name longer than the record's field and still leaves it
        // terminated.
        std::snprintf(r->basecha, sizeof r->basecha, "%s", text);
        ++changed;
    }
    changed += UpdateIntFromCtrl(p, TESTRIZP_ONERROR, &r->onerror);
    return changed;
}

void TestRIZ::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kRizTitle, out);
    // RNpair changes what the norm means, from a chain's insulation to that between two chains, so
    // the wording changes with it.
    out.Printf(r->RNpair ? "Норма сопротивления между парами цепей: не менее %s\n"
                                       : "Норма сопротивления: не менее %s\n",
                        FormatOhmsValue(r->RN));
    if (r->warnLowU) out.Printf("%s", "Предупреждать, если напряжение измерения меньше требуемого\n");
    DescribeReference(r->alg, r->basecha, &r->chgpolarity, out);
    if (!r->dofast) out.Printf("%s", "Режим отбраковки запрещен.\n");
    if (!r->mxcheck) out.Printf("%s", "Режим матричной проверки запрещен.\n");
    DescribeGroupConnection(r, out);
    if (r->longtime) out.Printf("Длительная проверка в течении %s.\n", FormatSeconds(r->meastime));
    DescribeHvAttention(r->hvattentime, out);
    DescribeOnError(r->onerror, out);
}

int TestRIZ::Save(Record* r, XmlElemHandle params) {
    SaveReferenceAlg(params, r->alg, r->basecha);
    XmlSetAttrDbl(params, "RN", r->RN);
    XmlSetAttrInt(params, "onerror", r->onerror);
    XmlSetAttrInt(params, "RNpair", r->RNpair);
    XmlSetAttrInt(params, "warnLowU", r->warnLowU);
    XmlSetAttrInt(params, "chgpolarity", r->chgpolarity);
    XmlSetAttrInt(params, "dofast", r->dofast);
    XmlSetAttrInt(params, "mxcheck", r->mxcheck);
    SaveGroupConnection(r, params);
    XmlSetAttrInt(params, "longtime", r->longtime);
    // Written for a long check only. Load starts from zero, so a duration of 5 saved with the
    // switch off comes back as 0.
    if (r->longtime) XmlSetAttrDbl(params, "meastime", r->meastime);
    // Times up to 0.01 count as no countdown, the same limit Body uses, and load as 0.
    if (r->hvattentime > 0.01) XmlSetAttrDbl(params, "hvattentime", r->hvattentime);
    XmlSetAttrInt(params, "log_min", r->log_min);
    return 0;
}

// Clears the record first, so a missing attribute gives 0 and not the value Init had set: without
// a dofast attribute the screening is off.
int TestRIZ::Load(Record* r, XmlElemHandle params) {
    r->alg = r->onerror = r->RNpair = r->warnLowU = r->chgpolarity = r->dofast = r->allpoints = 0;
    r->maxChains = r->maxChainsGrp = r->longtime = r->log_min = 0;
    r->RN = r->meastime = r->hvattentime = 0.0;
    r->basecha[0] = '\0';
    r->mxcheck = 1;
    XmlGetAttrInt(params, "alg", &r->alg);
    XmlGetAttrStr(params, "basecha", r->basecha, sizeof r->basecha);
    r->basecha[sizeof r->basecha - 1] = '\0';
    XmlGetAttrDbl(params, "RN", &r->RN);
    XmlGetAttrInt(params, "onerror", &r->onerror);
    XmlGetAttrInt(params, "RNpair", &r->RNpair);
    XmlGetAttrInt(params, "warnLowU", &r->warnLowU);
    XmlGetAttrInt(params, "chgpolarity", &r->chgpolarity);
    XmlGetAttrInt(params, "dofast", &r->dofast);
    // An older file without the matrix switch has it on.
    if (XmlGetAttrInt(params, "mxcheck", &r->mxcheck) != 0) r->mxcheck = 1;
    LoadGroupConnection(r, params);
    XmlGetAttrInt(params, "longtime", &r->longtime);
    XmlGetAttrDbl(params, "meastime", &r->meastime);
    XmlGetAttrDbl(params, "hvattentime", &r->hvattentime);
    XmlGetAttrInt(params, "log_min", &r->log_min);
    // Against the ground terminal the polarity is not changed, so a stored switch is dropped here
    // and neither the panel nor the run sees it.
    if (r->alg == 2) r->chgpolarity = 0;
    return 0;
}

// ---- the run ----------------------------------------------------------------------

const MeasModeSettings& Riz() { return d6483->meas.blocks[MEAS_KIND_RIZ]; }

// Reports the readings of the phase just ended and restarts the count, so screening and detailed
// tests are traced apart.
void RizTrace() {
    if (SpyTrace) SpyTrace(32, "RIZ tested with %d meas\n", MeasCounter);
    MeasCounter = 0;
}

// Resets the counters of the previous pass before the voltage source is set up. Returns 0, or the
// abort status when the meter reports an error.
int32_t Prepare(RizRunContext* ctx, HighVoltGuard& guard) {
    ResetRizSettleNotices();
    RizReducedReadings = 0;
    FaultyPointCount = 0;
    MeasCounter = 0;
    // 0x8004 joins the two bits Body counts at the end: 0x8000 for a checked chain and 0x0004 for
    // a faulty one.
    ClearChainFlags(0x8004);
    // In all-points mode the size of a group is its number of contacts, otherwise one point stands
    // for each chain. CheckParams reads this, so Prepare has to run before Screen.
    ContactsNeeded = d6483->allPoints ? CountPointsContacts(CheckPointList, CheckPointCount) : CheckPointCount;
    SetSleepPolicy(1);
    StartChainPolarity(ctx->polarityMode);
    guard.SetMode(2);
    if (LastMeterStatus.load() < 0) return AbortMeasurement();
    guard.ReadyPictOn();
    SetStepProgress(0.0);
    return 0;
}

GroupCheckParams CheckParams(RizRunContext* ctx) {
    GroupCheckParams p{};
    p.measure = RizMeasureCallback;
    p.simulate = nullptr;
    p.maxRelays = d6483->relayCapacity;
    p.maxChains = ctx->cross.maxChains;
    p.nPoints = ContactsNeeded;
    p.allPoints = d6483->allPoints;
    p.norm = ctx->cross.norm;
    // The group check writes its reading straight into the context, where Body picks it up for the
    // operator's question.
    p.value = &ctx->cross.worst;
    return p;
}

// Group measurements over the whole work list. Returns 1 when a value below the norm was seen, 0
// when none was or a stop was requested, and a negative value on failure.
int32_t Screen(RizRunContext* ctx) {
    for (;;) {
        ctx->cross.worst = 0.0;
        if (StopRequested) return 0;
        int32_t r = 0;
        // -1 stands for the test between all chains; otherwise the reference is the ground code or
        // a point of the reference chain.
        if (ctx->reference == -1) {
            r = MassTestChainsCross(&ctx->cross);
        } else {
            // The check takes its points from the first group list.
            std::memcpy(GroupList1, CheckPointList, sizeof(int32_t) * CheckPointCount);
            GroupList1Count = CheckPointCount;
            if (ctx->reference == GndPointCode) r = check6483_gnd_gc(CheckParams(ctx));
            else r = check6483_c_gc(CheckParams(ctx), ctx->reference);
        }
        // Comes before the result is looked at, so the points are released on the failure path as
        // well.
        DisconnectAllPoints(1);
        // A failed screening found nothing: an execution error, never clean.
        if (r < 0 || LastMeterStatus.load() < 0) return SearchFailure(r);
        if (r != 0) {
            // The second round may have left the polarity reversed; the direct one is restored for
            // what follows.
            if (ctx->polarityMode == 2) RizSetPolarity(1, 1);
            return 1;
        }
        // Runs the loop at most twice: the first round has busMode 1, RizSetPolarity makes it 2,
        // and after the second round this test fails.
        if (ctx->polarityMode == 2 && d6483->busMode == 1) {
            ShowStatus("%s", "Смена полярности");
            RizSetPolarity(2, 2);
            continue;
        }
        RizTrace();
        return 0;
    }
}

// Returns 1 when the operator ends the test here, 0 to go on. With a norm per pair there is no
// question, since a low group value does not yet show that a pair is bad.
int32_t AskAfterScreening(int32_t RNpair, double lowest) {
    if (RNpair || LastMeterStatus.load() < 0) return 0;
    char text[256];
    // Up to 10 ohms the value is called a short circuit and its figure is left out.
    if (lowest > 10.0)
        std::snprintf(text, sizeof text, "При отбраковке обнаружено возможное низкое сопротивление изоляции (%s).",
                      FormatOhms(lowest));
    else
        std::snprintf(text, sizeof text, "%s", "При отбраковке обнаружено замыкание (сопротивление близко к нулю).");
    // The operator decides with the voltage off.
    HighVoltSourceOff();
    if (MsgBoxYesNo("Проверка сопротивления изоляции.\n\n%s\nПродолжить детальную проверку?", text)) return 0;
    LogMsg(LOG_WARNING, "%s", "\n  В процессе отбраковки обнаружено низкое сопротивление изоляции между цепями.\n\n");
    SetSleepPolicy(2);
    return 1;
}

// Closes a pass and returns the number of faulty chains or the abort status. Failures leave first,
// so neither a fault count nor a message of success follows a broken measurement.
int32_t Finish(RizRunContext*, int32_t result, int32_t unchecked) {
    SetTestReadyPictVisible(0);
    if (result < 0 || LastMeterStatus.load() < 0) {
        SearchFailure(result);
        DisconnectAllPoints(1);
        SetSleepPolicy(2);
        return AbortMeasurement();
    }
    if (StopRequested) {
        if (unchecked > 0) LogMsg(LOG_WARNING, "\n Проверка прервана, осталось непроверенных цепей: %d !\n", unchecked);
        else LogMeasStopped(nullptr);
    }
    DisconnectAllPoints(1);
    RizTrace();
    // The detailed tests may report faults through their result alone; it is then taken over as
    // the count.
    if (result > 0 && FaultyPointCount == 0) FaultyPointCount = result;
    if (FaultyPointCount != 0) {
        // Added, not assigned, so errors counted earlier remain in the total.
        CheckErrorCount += FaultyPointCount;
        LogMsg(LOG_ERROR, "\n  Цепей с сопротивлением изоляции ниже нормы: %d.\n\n", FaultyPointCount);
    } else if (RizReducedReadings == 0) {
        LogNoFaultsFound(nullptr);
    }
    // What was read below the test voltage is no pass: the run says so at
    // its end and goes on.
    if (RizReducedReadings != 0) {
        LogMsg(LOG_ERROR, "\n  Не проверено при полном напряжении измерений: %d.\n\n", RizReducedReadings);
        char what[64];
        std::snprintf(what, sizeof what, "измерений при пониженном напряжении: %d", RizReducedReadings);
        // RunStepIndex counts from 0, while the step number in the note counts from 1.
        NoteUntestedStep(UNTESTED_REDUCED_VOLTAGE, RunStepIndex + 1, kRizTitle, what);
    }
    SetSleepPolicy(2);
    return LastMeterStatus.load() < 0 ? AbortMeasurement() : FaultyPointCount;
}

// With a mask of 0 the whole description counts. Otherwise one common bit is enough: for mask 2 a
// chain with options 3 is counted and one with options 1 is not.
int SelectedChainCount() {
    int count = 0;
    for (int i = 0; i < d6483->chainCount; ++i)
        if (ChainOptionMask == 0 || (d6483->chains[i].optionMask & ChainOptionMask)) ++count;
    return count;
}

// One pass of the body (the operator may repeat it).
int32_t Body(TestRIZRecord* r, RizRunContext* ctx, HighVoltGuard& guard, uint32_t skipping) {
    // Against the ground terminal one chain can be tested alone; in the other modes it needs a
    // partner.
    const int need = r->alg == 2 ? 1 : 2;
    BuildWorkChainsExcept(3);
    const int selected = SelectedChainCount();
    if (const int32_t go = BuildCheckGroups(need, selected, kNotChecked); go < 1) return go;
    // Refuses before the lamp and the voltage come on if a channel in use cannot bear the test
    // voltage. The low six bits of limitCodes choose the limit quoted in the message.
    if (ChannelRecord* ch = FindChannelOverDCLimit(Riz().voltage, CheckPointList, CheckPointCount)) {
        const double limit = ChannelLimitValues[0].values[ch->limitCodes & 0x3F];
        ShowStatusError("%s (канал %s) допускает подачу только %s!", ch->uutName, ch->cfgName, FormatVolts(limit));
        return -1;
    }
    ShowStatus("%s", "Проверка сопротивления изоляции...");
    if (r->alg != 2 && CheckPointCount == 1) return 0;
    if (IxGndMismatch(Riz().riz.connectIxGnd, r->alg == 2)) return -1;
    guard.LampOn();
    guard.LongFlags(r->allpoints, r->longtime, r->meastime);
    // The reference.
    if (r->alg == 1) {
        if (const int32_t go = ReferenceGroup(r->basecha, g_panels.edit, TESTRIZP_BASECHA, kRefNotChecked,
                                              &ctx->reference);
            go < 1)
            return go;
    } else {
        // Ground code for alg 2, -1 for the test between all chains; Screen and the choice of
        // detailed test depend on these values.
        ctx->reference = r->alg == 2 ? GndPointCode : -1;
    }
    // 1 is a fixed polarity against a reference chain, 2 measures in both, 0 is the plain case.
    // For modes 0 and 2 start() begins with busMode 1, for mode 1 with busMode 2.
    ctx->polarityMode = r->alg == 1 && !r->chgpolarity ? 1 : (r->chgpolarity && r->alg != 2 ? 2 : 0);
    // With a skip id from the run history the pass goes straight to the detailed tests.
    if (skipping) {
        ctx->screening = ctx->matrix = 0;
    } else {
        // A limit of one chain leaves no group to screen.
        ctx->screening = r->dofast && r->maxChains != 1;
        // The matrix needs at least 16 points and a limit that is not 1, 2 or 3; 0 means the step
        // sets no limit and does not prevent it.
        ctx->matrix = r->mxcheck && CheckPointCount >= 16 && !(r->maxChains >= 1 && r->maxChains <= 3);
    }
    // The smaller of the step's limit and MaxRizChains, where 0 on either side means no limit from
    // there. Limits of 50 and 30 give 30, 50 and 0 give 50, 0 and 30 give 30.
    int32_t cap = r->maxChains == 0 ? MaxRizChains : r->maxChains;
    if (r->maxChains != 0 && MaxRizChains != 0 && MaxRizChains < cap) cap = MaxRizChains;
    ctx->cross.measure = RizMeasureCallback;
    ctx->cross.simulate = WithoutHardware ? SimMeasGroupToGroup : nullptr;
    ctx->cross.norm = r->RN;
    ctx->cross.preliminary = r->RNpair;
    ctx->cross.worst = 9.999e9;
    ctx->cross.maxChains = cap;
    ctx->cross.flags = r->maxChainsGrp ? 8 : 0;
    ctx->cross.title = kRizTitle;
    if (WithoutHardware) SetCurrentMeasMode(2);
    guard.Warning(0);
    // The countdown runs before Prepare switches the source to its mode, which gives people time
    // to step back.
    if (r->hvattentime > 0.01) StepsMeasureHooks.highVoltCountdown(r->hvattentime);
    guard.Attr21On();
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    LogMsg(LOG_TEXT, "%s", "Проверка сопротивления изоляции цепей.\n");
    ctx->referenceLine[0] = '\0';
    if (r->alg == 1 || r->alg == 2) {
        char line[256];
        if (r->alg == 2) std::snprintf(line, sizeof line, "%s", "Относительно клеммы Ix (GND)");
        else std::snprintf(line, sizeof line, "Относительно опорной цепи: %s", PointChainDescr(ctx->reference));
        LogMsg(LOG_TEXT, "  %s\n", line);
        // Kept for RizLogReferenceLine, which repeats it once ahead of a fault; at lower protocol
        // levels it stays empty and nothing is repeated.
        if (ProtocolLevel >= 2) std::snprintf(ctx->referenceLine, sizeof ctx->referenceLine, "%s", line);
    }
    LogMsg(LOG_TEXT, "  Норма сопротивления изоляции: не менее %s.\n", FormatOhmsValue(r->RN));
    // The threshold is 3.1 V per megohm of norm: 100 megohms ask for 310 V, so a test at 250 V
    // gets the warning and one at 500 V does not.
    if (r->warnLowU && Riz().voltage < 3.1 * r->RN / 1e6)
        LogMsg(LOG_WARNING, "%s",
               "Предупреждение! Сопротивление изоляции измеряется с пониженной точностью,\nпоскольку напряжение "
               "измерения слишком мало для указанной нормы!");
    if (d6483->meas.timeWindowOn) LogMsg(LOG_TEXT, "  Длительная проверка в течении %s.\n", FormatSeconds(r->meastime));

    int32_t result = 0;
    bool summary = true;
    if (Prepare(ctx, guard) < 0) {
        result = -1;
    } else {
        if (XChainCount < selected)
            LogMsg(LOG_WARNING, "На сопротивление изоляции проверяются цепи: %d из %d,\nостальные не прошли предыдущие проверки!",
                   XChainCount, selected);
        // Called before the screening and again before the detailed tests, because the screening
        // may have switched the polarity and lowered the minimum.
        auto start = [&]() {
            RizSetPolarity(ctx->polarityMode == 1 ? 2 : 1, r->chgpolarity && r->alg != 2 ? 1 : 0);
            RizMinValue = 9.99e38;
            RizMinText[0] = '\0';
        };
        start();
        bool detailed = true;
        if (ctx->screening) {
            ShowStatus("%s", "Сопротивление изоляции: Отбраковка");
            result = Screen(ctx);
            // Covers a screening without findings, a stop request and a failure; in none of these
            // cases do the detailed tests run.
            if (result <= 0) {
                detailed = false;
            } else if (AskAfterScreening(r->RNpair, ctx->cross.worst)) {
                // The operator declined the detailed tests. Result 1 still marks the step as
                // having found something, but without detail there are no counts for Finish to sum
                // up.
                result = 1;
                SetSleepPolicy(2);
                detailed = false;
                summary = false;
            }
        }
        if (detailed) {
            // Marks are dropped so that the counts below come from the detailed tests alone.
            ClearChainFlags(0x8004);
            start();
            // A limit of one chain is served by the pair-by-pair test, whatever the reference;
            // otherwise the reference decides.
            if (cap == 1) result = TestRIZ_AllPairs(r, ctx);
            else if (ctx->reference == -1) result = TestRIZ_AllChains(r, ctx);
            else result = TestRIZ_AgainstRef(r, ctx);
        }
    }
    if (summary) {
        AttentionHighVolt(0, 0);
        SetSleepPolicy(2);
        int checked = 0, faulty = 0;
        for (int i = 0; i < d6483->chainCount; ++i) {
            if (d6483->chains[i].checkStatus & 0x8000) ++checked;
            if (d6483->chains[i].checkStatus & 0x0004) ++faulty;
        }
        // A stopped test leaves what it did not mark checked, the matrix too.
        if (checked || StopRequested) {
            // The flags hold one mark for each chain, so they take precedence over a running count
            // that could include a chain twice.
            if (faulty) FaultyPointCount = faulty;
            UncheckedChainCount = ctx->matrix && !StopRequested ? 0 : SelectedChainCount() - checked;
        }
        if (result == 0) result = FaultyPointCount;
        result = Finish(ctx, result, UncheckedChainCount);
        if (result < 0) {
            SetTestReadyPictVisible(0);
            AttentionHighVolt(0, 0);
            return -1;
        }
    }
    AttentionHighVolt(0, 0);
    if (r->log_min) {
        const double top = RizRangeLimit();
        // Also covers a pass without a reading, as RizMinValue is then still the huge start value.
        if (RizMinValue >= Riz().fullScale)
            LogMsg(LOG_INFO, "    минимальное сопротивление изоляции: более %s\n", FormatOhms(top));
        else if (RizMinValue < 1.0)
            LogMsg(LOG_INFO, "%s", "    минимальное сопротивление изоляции: короткое замыкание или пробой!\n");
        else if (RizMinText[0])
            LogMsg(LOG_INFO, "    минимальное сопротивление изоляции: %s\n", RizMinText);
        else
            LogMsg(LOG_INFO, "    минимальное сопротивление изоляции между цепями: %s\n", FormatOhms(RizMinValue));
    }
    return result;
}

// Runs the checks from cheap to costly and takes memory and high voltage last, so the early
// returns have nothing to release.
int32_t RunGuarded(TestRIZRecord* r) {
    if (!r || !d6483) return 0;
    if (RequireMainSession() < 0) return -1;
    if (d6483->chainCount == 0 && d6483->elementCount == 0) return NothingToMeasure(kNoChainsDescribed);
    if (RefuseInsulationNorm(r->RN) < 0) return -1;
    const uint32_t skipping = RunHistSkipId();
    if (RunHistNextStep() != 0) return 0;
    // Waiting for the interlocks makes sense only with real hardware; in simulation no voltage is
    // applied.
    if (!WithoutHardware && WaitInterlocksClosed() < 0) return LastMeterStatus.load();
    // Zeroed memory, released by the single MemFree below. The returns between the two stay inside
    // the lambda, so that call is reached.
    auto* ctx = static_cast<RizRunContext*>(MemCalloc(MEM_HERE, sizeof(RizRunContext)));
    if (!ctx) return -1;
    int32_t result = 0;
    {
        // The block ends the guard before the context is freed, while the body's use of both lies
        // inside it.
        HighVoltGuard guard(HighVoltGuard::HV_ORDER_INSULATION);
        try {
            result = RunMeasBodyByOnError({kRizTitle, kQuestion}, r->onerror, [&]() {
                const int32_t res = Body(r, ctx, guard, skipping);
                // Never a voltage on while the operator is asked.
                HighVoltSourceOff();
                // The result is held in res so that the source is off before RunMeasBodyByOnError
                // sees it and may ask what to do.
                return res;
            });
        } catch (const std::exception&) {
            // An exception ends as a failed step with a stop request instead of leaving this
            // function, so the guard and the context are still released.
            StopRequested = 1;
            result = -1;
        } catch (...) {
            StopRequested = 1;
            result = -1;
        }
        guard.Release();
    }
    MemFree(ctx);
    return result;
}

int TestRIZ::Run(Record* r) { return RunGuarded(r); }

double TestRIZ::Weight(Record*) { return 100.0; }

}  // namespace

// The heading is left pending, not printed here: 1 selects the direct one, 2 the reverse one, and
// other values cancel one that was waiting.
void RizSetPolarity(int32_t busMode, int heading) {
    if (d6483) d6483->busMode = busMode;
    PendingPolarityHeading = heading == 1 ? PolarityHeadingDirect : heading == 2 ? PolarityHeadingReverse : nullptr;
}

void RizLogReferenceLine(RizRunContext* ctx) {
    if (!ctx->referenceLine[0]) return;
    LogMsg(LOG_INFO, "  %s\n", ctx->referenceLine);
    // Emptying the text makes further calls do nothing until Body fills it again for the next
    // pass.
    ctx->referenceLine[0] = '\0';
}

double RizRangeLimit() {
    const double top = d6483 ? d6483->meas.blocks[MEAS_KIND_RIZ].fullScale : 9.0e12;
    // The full scale of the insulation mode, cut at 9.0e12: 2e11 is returned as it is, 1e13 as
    // 9.0e12.
    return top > 9.0e12 ? 9.0e12 : top;
}

static intptr_t testriz_Query(int index) { return StepType<TestRIZ>::Query(index); }
// Shares the menu group of the continuity test; the place number 110 against its 80 sets them
// apart.
static const StepTypeRegistrar registered({.query = testriz_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 110,
                                           .hwOptionIndex = 2, .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});

// ----- the importers' constructors -----------------------------------------

StepRecord* TestRIZ_NewFromOk(const OkFileRecord* ok, int parent) {
    return NewStepOf<TestRIZ>(parent, [&](auto* r) {
        if (ok) {
            // The source knows more polarity codes than this step; 2 alone turns the change of
            // polarity on.
            r->chgpolarity = ok->POLAR_RIZ == 2 ? 1 : 0;
            r->RN = ok->tstRIZ_N;
            r->dofast = static_cast<int32_t>(ok->RIZ_DOFAST);
            r->maxChains = ok->RIZ_MAXCHAINS;
            r->allpoints = static_cast<int32_t>(ok->RIZ_ALLPOINTS);
        }
        r->mxcheck = 1;
        r->onerror = 2;
    });
}
static const ImportMakerRegistrar<StepFromOk> fromOk("testriz", TestRIZ_NewFromOk);

// A task file's insulation norm below 10000 is in megohms, else in ohms.
StepRecord* TestRIZ_NewFromTask(const TaskSection*, const TaskParamGroup* group, int parent) {
    return NewStepOf<TestRIZ>(parent, [&](auto* r) {
        // 500 becomes 5e8 ohms, while 10000 is already taken as ohms and stays 10000.
        if (group) r->RN = group->R < 10000.0 ? group->R * 1e6 : group->R;
        r->log_min = 1;
    });
}
static const ImportMakerRegistrar<StepFromTaskGroup> fromTask("testriz", TestRIZ_NewFromTask);

StepRecord* TestRIZ_NewFromChainTables(const ChainTableSet* tables, int parent, int group) {
    return NewStepOf<TestRIZ>(parent, [&](auto* r) {
        // A group index outside the table leaves the norm as NewStepOf made it. The table holds
        // megohms, so 20 becomes 2e7 ohms.
        if (tables && group >= 0 && group < tables->groupCount) r->RN = 1e6 * tables->groups[group].rizNorm;
    });
}
static const ImportMakerRegistrar<StepFromChainTablesIndexed> fromChainTables("testriz", TestRIZ_NewFromChainTables);

StepRecord* TestRIZ_NewFromAcs(int parent, double normMOhm) {
    return NewStepOf<TestRIZ>(parent, [&](auto* r) {
        r->RN = 1e6 * normMOhm;
        // Shows the norm in the step's comment in its source unit: 100 gives an RN of 1e8 and the
        // text with 100.
        std::snprintf(r->head.comment, sizeof r->head.comment, "%d МОм", static_cast<int>(normMOhm));
    });
}
static const ImportMakerRegistrar<StepFromAcsValue> fromAcs("testriz", TestRIZ_NewFromAcs);
