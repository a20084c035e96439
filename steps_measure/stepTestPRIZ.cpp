// The dielectric strength test step "testpriz": the high test voltage of
// the main unit between chains (all among themselves, each against a
// reference chain, or each against the ground terminal Ix), held for the
// set time while the unit is polled for a breakdown. The voltage settings
// come from the "setuppriz" step before it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libraries/Libraries.h"
#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "measure/Measure.h"
#include "stepTestPRIZ.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/PRIZ.h"

double PrizMaxLeak = 0.0;
double LeakCurrentSample[2] = {0.0, 0.0};
uint32_t RunHistSkipping = 0;
int32_t ContactsNeeded = 0;
static double LastSourceVoltage = 0.0;
static double LastSourceCurrent = 0.0;
int32_t PrizHoldInterrupted = 0;

namespace {

constexpr char kTitle[] = "Проверка прочности изоляции";
constexpr char kKey[] = "testpriz";
constexpr char kQuestion[] = "При проверке обнаружен пробой изоляции.\nВыберите необходимое действие:";
constexpr uint32_t kLeakMark = 0x20000;

// The leakage current recorded per described chain; the chain record
// itself has no room for it.
std::vector<double> g_chainLeak;

}  // namespace

const char* FormatLeakCurrent(double a) {
    static char text[32];
    if (a > 0.999) std::snprintf(text, sizeof text, "%s", "999.9 мА");
    else if (a > 0.01) std::snprintf(text, sizeof text, "%.1f мА", a * 1000.0);
    else if (a > 0.001) std::snprintf(text, sizeof text, "%.3f мА", a * 1000.0);
    else std::snprintf(text, sizeof text, "%.1f мкА", a * 1e6);
    return text;
}

int32_t MaxChainsForVoltage(double U, int32_t cap) {
    if (MaxPrizChains == 0) return cap;
    int32_t m = MaxPrizChains;
    // Here MAX_PRIZ_CHAINS_UAC is a voltage: the AC voltage up to which
    // MAX_PRIZ_CHAINS chains may be connected at once.
    if (MaxPrizChainsUac != 0 && U > 0.0) {
        const double uac = MaxPrizChainsUac;
        if (uac <= U + 1.0) {
            m = static_cast<int32_t>(m * uac / U);
        } else {
            const double t = 1.25 * U / uac;
            if (t < 1.0) m = static_cast<int32_t>(m / t);
        }
    }
    return cap != 0 && cap < m ? cap : m;
}

void TestPRIZ_AddFaultyPoint(int32_t p) {
    if (!FaultyPoints) return;
    for (int32_t i = 0; i < FaultyPointCount; ++i)
        if (FaultyPoints[i] == p) return;
    if (FaultyPointCount < CheckListRoom) FaultyPoints[FaultyPointCount++] = p;
}

double ChainLeakCurrent(int32_t chain) {
    return chain >= 0 && chain < static_cast<int32_t>(g_chainLeak.size()) ? g_chainLeak[chain] : 0.0;
}

void ResetChainLeakCurrents() { g_chainLeak.clear(); }

void MarkPointLeakage(int32_t point, double amperes, int keepLarger) {
    if (!d6483 || !GroupEquivPoints || point < 0 || point >= GroupEquivCount) return;
    const GroupEquivRecord& g = GroupEquivPoints[point];
    if (g.chainCount < 1 || !g.chains) return;
    const int32_t work = g.chains[0];
    if (!XChains || work < 0 || work >= XChainCount) return;
    const int32_t described = XChains[work].index;
    if (described < 0 || described >= d6483->chainCount) return;
    ChainRecord& c = d6483->chains[described];
    if (static_cast<int32_t>(g_chainLeak.size()) < d6483->chainCount) g_chainLeak.resize(d6483->chainCount, 0.0);
    if (keepLarger && (c.checkStatus & kLeakMark) && g_chainLeak[described] >= amperes) return;
    c.checkStatus |= kLeakMark;
    g_chainLeak[described] = amperes;
}

// ---- one measurement: ramp, hold, off ---------------------------------------------

namespace {

std::atomic_ref<int32_t> HvOnFlag() { return std::atomic_ref<int32_t>(d6483->meas.hvOn); }

// The voltage off through the worker, then at the unit as well (the
// guard's switch-off, which also holds when the worker did not take the
// command), the warning down.
void HoldEnd() {
    VoltSourceOff();
    HighVoltSourceOff();
    AttentionHighVolt(0, 0);
    PumpEvents();
}

}  // namespace

double PrizHoldReached = 0.0, PrizHoldTime = 0.0;

const char* PrizHoldNote() {
    static char note[96];
    note[0] = '\0';
    if (!d6483 || WithoutHardware) return note;
    const MeasModeSettings& P = d6483->meas.blocks[MEAS_KIND_PRIZ];
    if (PrizHoldReached >= 0.97 * P.voltage && PrizHoldTime >= P.priz.holdTime - 0.05) return note;
    const std::string u = FormatVolts(PrizHoldReached);
    std::snprintf(note, sizeof note, " (U=%s, выдержка %s)", u.c_str(), FormatSeconds(PrizHoldTime));
    return note;
}

namespace {

// One rise and hold of the test voltage at the unit: what its phases share.
struct RampHold {
    const MeasModeSettings& P;
    const double U;
    const uint32_t vi;
    const bool waitShown;
    int32_t& result;
    double& maximum;
    // The operator's switch-offs seen so far.
    int32_t seen = HighVoltOperatorOffs.load();
    // The hold counts from the moment the unit reports the test voltage,
    // never from the switch-on: a slow ramp would else end the test before
    // the cable saw its voltage.
    double on = 0.0, reachBy = 0.0, reachedAt = -1.0, end = 0.0, top = 0.0, ignoreUntil = 0.0;
    // Only time in which the unit was read counts toward the hold.
    WatchedTime watch;
    bool sourceLost = false;
    // The unit ended its own hold while the program did not watch all of
    // it: the hold is made again from the ramp, at most twice.
    int heldAgain = 0;

    // What a pass of the watch does next.
    enum class Pass { Go, Again, End };

    static void Reapplied() {
        LogMsg(LOG_WARNING, "%s",
               "  Испытательное напряжение снято по команде СТОП; после продолжения оно подано вновь, "
               "нарастание и выдержка начаты сначала.\n");
    }

    // STOP takes the voltage off while the operator is asked: unless the
    // run stops, it is applied again, and the rise and the hold start over.
    void SwitchOn() {
        for (;;) {
            seen = HighVoltOperatorOffs.load();
            HighVoltSourceOn();
            if (HighVoltOperatorOffs.load() == seen || StopRequested) return;
            Reapplied();
        }
    }

    // The source did not come on: never a hold that passed.
    void NoSource() {
        RunTrace("ERROR qel_vq6483_OnU:%08X\n", static_cast<uint32_t>(LastMeterStatus.load()));
        result = 1;
        if (LastMeterStatus.load() >= 0) SetMeterStatus(MEAS_ERR_NO_SOURCE);
        const int32_t kept = LastMeterStatus.load();
        SetMeterStatus(0);
        HoldEnd();
        SetMeterStatus(kept);
    }

    void Started() {
        watch = WatchedTime();
        on = Timer();
        reachBy = on + P.priz.riseTime + std::max(1.0, 0.25 * P.priz.riseTime);
        reachedAt = -1.0;
        end = on + P.priz.riseTime + P.priz.holdTime + 1e9;
        top = 0.0;
        std::atomic_ref<double>(d6483->meas.hvEndTime).store(on + P.priz.riseTime + P.priz.holdTime);
        ignoreUntil = Timer() + 0.1;
    }

    bool WatchedShort() const {
        return watch.unwatched > 0.0 && Timer() - reachedAt - watch.unwatched < P.priz.holdTime - 0.05;
    }

    // The voltage on again and the rise started over; false when the run
    // stops or the source does not come on (the hold ends).
    bool StartOver() {
        SwitchOn();
        if (StopRequested) {
            PrizHoldInterrupted = 1;
            result = 1;
            return false;
        }
        if (LastMeterStatus.load() < 0 || !HvOnFlag().load()) {
            sourceLost = true;
            return false;
        }
        Started();
        return true;
    }

    // Taken off by STOP and the run goes on: the voltage again. False when
    // the hold ends.
    bool AfterOperatorOff() {
        if (HighVoltOperatorOffs.load() == seen) return true;
        if (StopRequested) {
            PrizHoldInterrupted = 1;
            result = 1;
            return false;
        }
        Reapplied();
        if (waitShown) ShowWaitMessage(1, "Нарастание напряжения...", -1.0);
        return StartOver();
    }

    // The unit's state, its voltage and leakage current, the unwatched time
    // added to the hold, the interlocks. False when the reading ends the
    // hold (a lost link, a failed query, a breakdown).
    bool ReadUnit(int32_t& state) {
        state = 0;
        // Read on the worker, the events served meanwhile: STOP takes the
        // voltage off at once however long the query takes.
        const int32_t driverError = DriverErrorStatus.load();
        const char* driverCall = DriverErrorCall.load();
        WorkerStateQuery(&state, &LeakCurrentSample[0], &LeakCurrentSample[1]);
        if (HighVoltOperatorOffs.load() != seen) {
            // The reading in flight found the voltage STOP took off: it says
            // nothing of the hold, which the next pass judges. A lost link
            // stays in force.
            if (LastMeterStatus.load() < 0 && !IsLinkLossStatus(LastMeterStatus.load())) {
                SetMeterStatus(0);
                DriverErrorStatus = driverError;
                DriverErrorCall = driverCall;
            }
            state = 1;
            return true;
        }
        if (const double gap = watch.Read(Timer()); gap > 0.0) {
            if (reachedAt < 0.0) reachBy += gap;
            else end += gap;
            if (reachedAt >= 0.0) std::atomic_ref<double>(d6483->meas.hvEndTime).store(end);
        }
        if (Timer() > ignoreUntil) {
            PrizMaxLeak = std::max(PrizMaxLeak, LeakCurrentSample[1]);
            maximum = std::max(maximum, LeakCurrentSample[1]);
        }
        if (LastMeterStatus.load() >= 0 && HvOnFlag().load() && ReadInterlocks() != 0) {
            UnitSourceOff(vi);
            SetMeterStatus(MEAS_ERR_INTERLOCK);
        }
        if (CheckRepairLink(LastMeterStatus.load()) != 0) {
            result = 1;
            RunTrace("ERROR vq6483_check_state_ext %08X\n", static_cast<uint32_t>(LastMeterStatus.load()));
            return false;
        }
        // A tripped interlock or a failed query ends the hold at once.
        if (LastMeterStatus.load() < 0) {
            result = 1;
            return false;
        }
        if (state < 0) {
            // A breakdown: the unit reports the voltage it broke at.
            top = std::max(top, LeakCurrentSample[0]);
            result = 1;
            return false;
        }
        if (LastMeterStatus.load() >= 0 && state >= 0) top = std::max(top, LeakCurrentSample[0]);
        return true;
    }

    // The test voltage reached, or not in its time.
    Pass Rising(int32_t state) {
        if (LeakCurrentSample[0] >= 0.97 * U) {
            reachedAt = Timer();
            end = reachedAt + P.priz.holdTime;
            std::atomic_ref<double>(d6483->meas.hvEndTime).store(end);
        } else if (state == 0 || Timer() > reachBy) {
            // The voltage never came up: no test was made.
            result = 1;
            SetMeterStatus(MEAS_ERR_NO_SOURCE);
            char text[EXEC_ERROR_TEXT_SIZE];
            std::snprintf(text, sizeof text, "Испытательное напряжение %s не достигнуто за %s (достигнуто %s)",
                          FormatVolts(U), FormatSeconds(Timer() - on), FormatVolts(top));
            ExecErrorText.Set(text);
            return Pass::End;
        }
        return Pass::Go;
    }

    // The unit ended its hold: passed when it was watched through, else
    // made again.
    Pass HeldByUnit() {
        if (!WatchedShort()) return Pass::End;
        if (heldAgain++ == 2) {
            result = 1;
            SetMeterStatus(MEAS_ERR_NOT_READY);
            char text[EXEC_ERROR_TEXT_SIZE];
            std::snprintf(text, sizeof text, "Выдержка напряжения %s не прослежена: ОК не опрашивался %s",
                          FormatSeconds(P.priz.holdTime), FormatSeconds(watch.unwatched));
            ExecErrorText.Set(text);
            return Pass::End;
        }
        LogMsg(LOG_WARNING,
               "  Выдержка напряжения не прослежена (ОК не опрашивался %s); напряжение подано вновь, "
               "нарастание и выдержка начаты сначала.\n",
               FormatSeconds(watch.unwatched));
        HoldEnd();
        return StartOver() ? Pass::Again : Pass::End;
    }

    // After the wait between two readings: false when the hold ends (a
    // stop, or the hold time passed on a fresh reading).
    bool AfterWait() {
        // Taken off by STOP: the hold is judged at the next pass.
        if (HighVoltOperatorOffs.load() != seen) return true;
        if (StopRequested) {
            // Cut short: the voltage was not held for its time.
            if (reachedAt < 0.0 || Timer() < end) {
                PrizHoldInterrupted = 1;
                result = 1;
            }
            return false;
        }
        // A hold passes on a reading made within its interval.
        return !(reachedAt >= 0.0 && Timer() >= end && watch.Fresh(Timer()));
    }

    // The rise and the hold, watched until they end; the voltage off after.
    void Watch() {
        Started();
        for (;;) {
            if (!AfterOperatorOff()) break;
            const double now = Timer();
            if (waitShown) ShowWaitMessage(1, "Выдержка напряжения...", reachedAt < 0 ? -1.0 : end - now);
            int32_t state = 0;
            if (!ReadUnit(state)) break;
            if (HighVoltOperatorOffs.load() != seen) continue;
            const Pass pass = reachedAt < 0.0 ? Rising(state) : state == 0 ? HeldByUnit() : Pass::Go;
            if (pass == Pass::End) break;
            if (pass == Pass::Again) continue;
            // The unit is asked at most kHoldPollPeriod apart; the program
            // sleeps in between, serving its events.
            PumpEventsWait(now + kHoldPollPeriod - Timer());
            if (!AfterWait()) break;
        }
        PrizHoldReached = top;
        PrizHoldTime = reachedAt < 0.0 ? 0.0 : std::max(0.0, std::min(Timer(), end) - reachedAt - watch.unwatched);
        if (sourceLost) {
            NoSource();
        } else {
            // The switch-off leaves an error of the hold to be read.
            MeterErrorKeep keep;
            HoldEnd();
        }
    }

    // The voltage on, then watched; off on every path.
    void Run() {
        SwitchOn();
        if (StopRequested) {
            HoldEnd();
            PrizHoldInterrupted = 1;
            result = 1;
        } else if (LastMeterStatus.load() < 0 || !HvOnFlag().load()) {
            NoSource();
        } else {
            Watch();
        }
    }
};

// A failed hold: the link repaired before anything else is measured, and
// the leakage current reported as the limit when none was read.
void AfterFailedHold(const MeasModeSettings& P, double& maximum) {
    std::atomic_ref<int32_t> repair(d6483->meas.LinkRepairState);
    // A loss seen during the hold is repaired before anything else is measured.
    if (repair.load() == 1 && !WithoutHardware) {
        repair.store(0);
        CheckRepairLink(0);
    } else if (repair.load() == 0) {
        CheckRepairLink(LastMeterStatus.load());
    }
    if (P.priz.currentLimitOn) {
        if (maximum < 1e-9 || maximum > 1.4 * P.priz.currentLimit) maximum = P.priz.currentLimit;
    } else if (maximum < 1e-9 || maximum > 0.025) {
        maximum = 0.025;
    }
}

}  // namespace

int32_t RampHoldHighVolt(double, double* leak) {
    const uint32_t troubles = LinkTroubleCount.load();
    PrizHoldInterrupted = 0;
    PrizHoldReached = PrizHoldTime = 0.0;
    if (!d6483) {
        if (leak) *leak = 0.0;
        return 1;
    }
    const MeasModeSettings& P = d6483->meas.blocks[MEAS_KIND_PRIZ];
    double maximum = 0.0;
    int32_t result = 0;
    if (P.voltage > 27.0) {
        AttentionHighVolt(1, 0);
        ProcessDrawEvents();
    }
    const bool waitShown = P.priz.riseTime > 0.4 || P.priz.holdTime > 2.0;
    if (waitShown) ShowWaitMessage(1, "Нарастание напряжения...", -1.0);
    // Without hardware nothing is switched: the dry run's measurement holds.
    if (!WithoutHardware) RampHold{P, P.voltage, MainSession(), waitShown, result, maximum}.Run();
    if (result == 0 && LastMeterStatus.load() < 0) result = 1;
    if (result == 1) AfterFailedHold(P, maximum);
    if (leak) *leak = maximum;
    // A link in trouble during the test held nothing: an execution error,
    // never a breakdown.
    if (LinkTroubleCount.load() != troubles) {
        LinkTroubleError();
        result = 1;
    }
    LastSourceCurrent = maximum;
    LastSourceVoltage = result == 0 ? d6483->meas.current.voltage : 0.0;
    if (waitShown) HideWaitMessage();
    AttentionHighVolt(0, 0);
    ProcessDrawEvents();
    return result;
}

// ---- the record, its panel and its files ------------------------------------------

namespace {

struct TestPRIZ : MeasStepBase<TestPRIZ> {
    struct Record {
        StepRecord head;
        int32_t onerror;
        int32_t chgpolarity;
        int32_t dofast;
        int32_t maxChains;
        int32_t maxChainsGrp;
        int32_t allpoints;
        double hvattentime;
        int32_t alg;
        int32_t meascurr;
        int32_t logfull;
        char basecha[64];
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepTestPRIZ.uir";
    static constexpr int kPanel = TESTPRIZP;
    static const MeasStepPanels::Callback kCallbacks[2];

    static void Init(Record* r);
    static void Created(Record*);
    STEP_OWN_FUNCTIONS;
    static double Weight(Record*);
};
using TestPRIZRecord = TestPRIZ::Record;

auto& g_panels = StepType<TestPRIZ>::panels;
MeasHelpMenu g_help;

const char kHelpTitle[] = "Ограничение одновременно подключаемых цепей";
const char kHelpText[] =
    "Ограничение одновременно подключаемых цепей\n\n"
    "Ограничение количества одновременно подключаемых цепей уменьшает влияние\n"
    "емкости и индуктивности ОК на результаты групповых проверок, но увеличивает\n"
    "время проверки. Ограничение можно задать только для групповых операций\n"
    "(отбраковки).\n\n"
    "Рекомендуемые значения ограничения:\n\n"
    "  Цепей   Первое значение   Второе значение\n"
    "   100          18                 -\n"
    "   200          30                50\n"
    "   300          40                80\n"
    "   500          50               150\n"
    "   750          60               200\n"
    "  1000          70               250\n"
    "  2000         100               400\n"
    "  3000         150               500\n\n"
    "Первое значение - время проверки не более чем в четыре раза больше, чем без\n"
    "ограничения; второе - наименьшее разумное значение.\n";

void ApplyAlgDimming(int p, int alg) { DimReferenceFields(p, TESTPRIZP_BASECHA, TESTPRIZP_POLARITY, alg); }

int TestPRIZ_AlgChanged(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ApplyAlgDimming(panel, ReadReferenceAlg(panel, TESTPRIZP_ALG, TESTPRIZP_POLARITY));
    return 0;
}

int TestPRIZ_HelpMenu(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_help.Show(panel, control);
    return 0;
}

const MeasStepPanels::Callback TestPRIZ::kCallbacks[2] = {{TESTPRIZP_ALG, TestPRIZ_AlgChanged},
                                               {TESTPRIZP_HELP, TestPRIZ_HelpMenu}};

void TestPRIZ::Init(Record* r) {
    r->dofast = 1;
    r->onerror = 2;
}

// The help menu of the editor, made with the first step.
void TestPRIZ::Created(Record*) { g_help.Make("Справка", kHelpTitle, kHelpText); }

void TestPRIZ::Fill(Record* r, int p) {
    SetCtrlVal(p, TESTPRIZP_ALG, r->alg >= 0 && r->alg <= 2 ? r->alg : 0);
    SetCtrlVal(p, TESTPRIZP_ALLPOINTS, r->allpoints ? 1 : 0);
    SetCtrlVal(p, TESTPRIZP_DOFAST, r->dofast ? 1 : 0);
    SetCtrlVal(p, TESTPRIZP_LOGFULL, r->logfull ? 1 : 0);
    SetCtrlVal(p, TESTPRIZP_MEASCURR, r->meascurr ? 1 : 0);
    SetCtrlVal(p, TESTPRIZP_POLARITY, r->chgpolarity ? 1 : 0);
    SetCtrlVal(p, TESTPRIZP_MAXCHAINS, r->maxChains);
    SetCtrlVal(p, TESTPRIZP_HVATTENTIME, r->hvattentime);
    SetCtrlVal(p, TESTPRIZP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
    SetCtrlVal(p, TESTPRIZP_MAXCHAINSGRP, r->maxChainsGrp ? 1 : 0);
    SetCtrlVal(p, TESTPRIZP_BASECHA, r->basecha);
    ApplyAlgDimming(p, r->alg);
}

int TestPRIZ::Read(Record* r, int p) {
    int changed = UpdateIntFromCtrl(p, TESTPRIZP_ALG, &r->alg);
    changed += UpdateIntFromCtrl(p, TESTPRIZP_ALLPOINTS, &r->allpoints);
    changed += UpdateIntFromCtrl(p, TESTPRIZP_DOFAST, &r->dofast);
    changed += UpdateIntFromCtrl(p, TESTPRIZP_LOGFULL, &r->logfull);
    changed += UpdateIntFromCtrl(p, TESTPRIZP_MEASCURR, &r->meascurr);
    changed += UpdateIntFromCtrl(p, TESTPRIZP_POLARITY, &r->chgpolarity);
    changed += UpdateIntFromCtrl(p, TESTPRIZP_MAXCHAINS, &r->maxChains);
    changed += UpdateDblFromCtrl(p, TESTPRIZP_HVATTENTIME, &r->hvattentime);
    changed += UpdateIntFromCtrl(p, TESTPRIZP_ONERROR, &r->onerror);
    changed += UpdateIntFromCtrl(p, TESTPRIZP_MAXCHAINSGRP, &r->maxChainsGrp);
    changed += UpdateStrFromCtrl(p, TESTPRIZP_BASECHA, r->basecha, sizeof r->basecha);
    return changed;
}

void TestPRIZ::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    DescribeReference(r->alg, r->basecha, &r->chgpolarity, out);
    if (r->dofast == 0) out.Printf("%s", "Режим отбраковки запрещен.\n");
    DescribeGroupConnection(r, out);
    DescribeHvAttention(r->hvattentime, out);
    if (r->meascurr) out.Printf("%s", "Измерять ток утечки.\n");
    if (r->logfull) out.Printf("%s", "Сообщения об исправных цепях в полный протокол.\n");
    DescribeOnError(r->onerror, out);
}

int TestPRIZ::Save(Record* r, XmlElemHandle params) {
    SaveReferenceAlg(params, r->alg, r->basecha);
    XmlSetAttrInt(params, "onerror", r->onerror);
    XmlSetAttrInt(params, "chgpolarity", r->chgpolarity);
    XmlSetAttrInt(params, "dofast", r->dofast);
    SaveGroupConnection(r, params);
    if (r->hvattentime > 0.01) XmlSetAttrDbl(params, "hvattentime", r->hvattentime);
    XmlSetAttrInt(params, "meascurr", r->meascurr);
    XmlSetAttrInt(params, "logfull", r->logfull);
    return 0;
}

int TestPRIZ::Load(Record* r, XmlElemHandle params) {
    r->alg = 0;
    XmlGetAttrInt(params, "alg", &r->alg);
    r->basecha[0] = '\0';
    XmlGetAttrStr(params, "basecha", r->basecha, sizeof r->basecha);
    r->basecha[sizeof r->basecha - 1] = '\0';
    r->onerror = r->chgpolarity = r->dofast = r->allpoints = r->maxChains = r->maxChainsGrp = 0;
    XmlGetAttrInt(params, "onerror", &r->onerror);
    XmlGetAttrInt(params, "chgpolarity", &r->chgpolarity);
    XmlGetAttrInt(params, "dofast", &r->dofast);
    LoadGroupConnection(r, params);
    if (r->alg == 2) r->chgpolarity = 0;
    r->hvattentime = 0.0;
    r->meascurr = r->logfull = 0;
    XmlGetAttrDbl(params, "hvattentime", &r->hvattentime);
    XmlGetAttrInt(params, "meascurr", &r->meascurr);
    XmlGetAttrInt(params, "logfull", &r->logfull);
    return 0;
}

// ---- the run ----------------------------------------------------------------------

const MeasModeSettings& Priz() { return d6483->meas.blocks[MEAS_KIND_PRIZ]; }

// The edit panel brought up on the reference chain after a wrong one.
// The guard of the run in progress: every change to the station goes
// through it, and its release puts them back on every way out.
HighVoltGuard* g_guard = nullptr;

int32_t Pass(TestPRIZRecord* r, int32_t reference, int32_t workChains, int32_t selected) {
    const MeasModeSettings& P = Priz();
    const bool ac = P.priz.ac != 0;
    int32_t result = 0;
    CheckErrorCount = 0;
    SetStepProgress(0.0);
    g_guard->ReadyPictOn();
    g_guard->Warning(0);
    if (r->hvattentime > 0.01) StepsMeasureHooks.highVoltCountdown(r->hvattentime);
    if (StopRequested) {
        SetTestReadyPictVisible(0);
        AttentionHighVolt(0, 0);
        return 0;
    }
    int32_t polarity = r->chgpolarity ? 2 : 0;
    if (r->alg == 1 && !r->chgpolarity) polarity = 1;
    // MAX_PRIZ_CHAINS_UAC read as a chain cap: the AC system limit.
    int32_t cap = 0;
    if (r->maxChains == 0) {
        cap = ac ? MaxPrizChainsUac : MaxPrizChains;
    } else {
        cap = r->maxChains;
        const int32_t system = ac ? MaxPrizChainsUac : MaxPrizChains;
        if (system != 0 && system < cap) cap = system;
    }
    if (MaxPrizChains != 0 && (cap == 0 || MaxPrizChains < cap)) cap = MaxPrizChains;
    PrizMaxLeak = 0.0;
    ContactsNeeded = d6483->allPoints ? CountPointsContacts(CheckPointList, CheckPointCount) : CheckPointCount;
    FaultyPointCount = 0;
    SetSleepPolicy(1);
    LogMsg(LOG_TEXT, "%s%s", MeasSeparator, "Проверка прочности изоляции.\n");
    if (reference == GND_CHAIN_CODE) {
        LogMsg(LOG_TEXT, "%s", "  Относительно клеммы Ix (GND)\n");
        polarity = 0;
    } else if (reference >= 0) {
        LogMsg(LOG_TEXT, "  Относительно опорной цепи: %s\n", PointChainDescr(reference));
    }
    StartChainPolarity(polarity);
    if (workChains < selected)
        LogMsg(LOG_WARNING, "На прочность изоляции проверяются цепи: %d из %d,\nостальные не прошли предыдущие проверки!",
               workChains, selected);
    g_guard->SetMode(3);
    g_guard->LampOn();
    if (cap == 1) {
        result = TestPRIZ_PairByPair(reference, polarity, r->meascurr, r->logfull);
    } else {
        const int32_t screening = r->maxChains == 1 ? 0 : r->dofast;
        result = TestPRIZ_Groups(reference, polarity, screening, cap, r->maxChainsGrp, r->meascurr, r->logfull);
    }
    SetSleepPolicy(2);
    if (FaultyPointCount == 0 && r->meascurr && PrizMaxLeak > 1e-8)
        LogMsg(LOG_INFO, "\nМаксимальный ток утечки %s\n", FormatLeakCurrent(PrizMaxLeak));
    if (FaultyPointCount > 0) CheckErrorCount = FaultyPointCount;
    if (result >= 0 && StopRequested) LogMeasStopped(nullptr);
    if (FaultyPointCount > 0 || result >= 0) LogMeasSummary("проверки прочности изоляции", FaultyPointCount);
    SetTestReadyPictVisible(0);
    AttentionHighVolt(0, 0);
    return result;
}

int32_t RunBody(TestPRIZRecord* r) {
    const MeasModeSettings& P = Priz();
    const bool gnd = r->alg == 2;
    const int32_t need = gnd ? 1 : 2;
    BuildWorkChainsExcept(3);
    const int32_t selected = SelectOptionChains();
    const int32_t workChains = XChainCount;
    if (const int32_t go = BuildCheckGroups(
            need, selected, "На прочность изоляции цепи не проверяются,\nпоскольку не прошли предыдущие проверки!");
        go < 1)
        return go;
    ChannelRecord* over = P.priz.ac ? FindChannelOverACLimit(P.voltage, CheckPointList, CheckPointCount)
                                    : FindChannelOverDCLimit(P.voltage, CheckPointList, CheckPointCount);
    if (over) {
        const int kind = P.priz.ac ? 1 : 0;
        const double limit = ChannelLimitValues[kind].values[(over->limitCodes >> (6 * kind)) & 0x3F];
        ShowStatusError("%s (канал %s) допускает подачу только %s!", over->uutName, over->curName,
                        FormatVolts(limit));
        return -1;
    }
    if (!WithoutHardware && WaitInterlocksClosed() < 0) return LastMeterStatus.load();
    g_guard->LongFlags(d6483->allPoints, 0, d6483->meas.timeWindow);
    ShowStatus("Проверка прочности изоляции...");
    if (!gnd && GroupEquivCount < 2) return 0;
    if (IxGndMismatch(P.priz.connectIxGnd, gnd)) return -1;
    g_guard->LongFlags(r->allpoints, 0, d6483->meas.timeWindow);
    int32_t reference = -1;
    if (r->alg == 1) {
        if (const int32_t go = ReferenceGroup(
                r->basecha, g_panels.edit, TESTPRIZP_BASECHA,
                "Прочность изоляции не проверяется,\nпоскольку опорная цепь не прошла предыдущие проверки!", &reference);
            go < 1)
            return go;
    } else if (gnd) {
        reference = GND_CHAIN_CODE;
    }
    g_guard->Attr21On();
    const MeasRunTexts texts{kTitle, kQuestion};
    return RunMeasBodyByOnError(texts, r->onerror, [&] { return Pass(r, reference, workChains, selected); });
}

int TestPRIZ::Run(Record* r) {
    RunHistSkipping = RunHistSkipId();
    MeasCounter = 0;
    PrizMaxLeak = 0.0;
    if (r && d6483 && RequireMainSession() < 0) return -1;
    if (!r || !d6483 || (d6483->chainCount <= 0 && d6483->elementCount <= 0)) {
        if (d6483) HighVoltGuard(HighVoltGuard::HV_ORDER_STRENGTH).Release();
        return r && d6483 ? NothingToMeasure(kNoChainsDescribed) : 0;
    }
    if (RunHistNextStep() != 0) return 0;
    int32_t result = 0;
    HighVoltGuard guard(HighVoltGuard::HV_ORDER_STRENGTH);
    g_guard = &guard;
    try {
        result = RunBody(r);
    } catch (...) {
        // Our own fault: the voltage off and the station back all the same.
        StopRequested = 1;
        result = -1;
    }
    RunTrace("nPrizMeas=%d\n", MeasCounter);
    if (result > 0) CheckErrorCount = result;
    guard.Release();
    g_guard = nullptr;
    return result;
}

double TestPRIZ::Weight(Record*) { return 300.0; }

}  // namespace

static intptr_t testpriz_Query(int index) { return StepType<TestPRIZ>::Query(index); }
static const StepTypeRegistrar registered({.query = testpriz_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 120,
                                           .hwOptionIndex = 2, .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});

// ----- the importers' constructors -----------------------------------------

StepRecord* TestPRIZ_NewFromOk(const OkFileRecord* ok, int parent) {
    return NewStepOf<TestPRIZ>(parent, [&](auto* r) {
        if (ok) {
            r->chgpolarity = ok->POLAR_PRIZ == 2 ? 1 : 0;
            r->dofast = static_cast<int32_t>(ok->PRIZ_DOFAST);
            r->maxChains = ok->RIZ_MAXCHAINS;
            r->allpoints = static_cast<int32_t>(ok->RIZ_ALLPOINTS);
        }
        r->onerror = 2;
    });
}
static const ImportMakerRegistrar<StepFromOk> fromOk("testpriz", TestPRIZ_NewFromOk);

// The other formats give the dielectric test nothing of its own: a new step.
StepRecord* TestPRIZ_NewFromTask(const TaskSection*, const TaskParamGroup*, int parent) {
    return NewStepOf<TestPRIZ>(parent, [](auto*) {});
}
static const ImportMakerRegistrar<StepFromTaskGroup> fromTask("testpriz", TestPRIZ_NewFromTask);
StepRecord* TestPRIZ_NewFromChainTables(const ChainTableSet*, int parent) {
    return TestPRIZ_NewFromTask(nullptr, nullptr, parent);
}
static const ImportMakerRegistrar<StepFromChainTables> fromChainTables("testpriz", TestPRIZ_NewFromChainTables);
StepRecord* TestPRIZ_NewFromAcs(int parent) { return TestPRIZ_NewFromTask(nullptr, nullptr, parent); }
static const ImportMakerRegistrar<StepFromAcs> fromAcs("testpriz", TestPRIZ_NewFromAcs);
