// The relay self-test configuration step "sftrelays" and the self-test
// itself: the common relays of the channel groups, then each channel's
// relay resistance, in portions, through the main unit's driver. The step
// only sets when and what is tested; the translation steps and the main
// menu start the test. A channel is tested once until the schedule clears
// the marks.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "stepSelfTestRelays.h"
#include "steps_measure/MeasStep.h"

// Keeps the schedule, scope and norm of the relay self-test in globals and runs the test from
// them. SelfTestRelays edits, stores and describes a step record; its Run copies the record into
// the globals and decides whether old marks expire. RunRelaySelfTest then lists the configured
// channels that carry no mark, tests them and marks the portions that passed. RelayTestedMarks,
// one byte per channel index, links the two sides. While SelfTestAlg is still -1 no test takes
// place.
int32_t SelfTestAlg = -1;
static int32_t SelfTestPeriod = 30;
static int32_t SelfTestFourWire = 0;
double SelfTestNorm = 1.0;
uint8_t* RelayTestedMarks = nullptr;
int32_t RelayTestedMarkCount = 0;
// Timer() value in seconds at the end of the last test; the step's Run measures the period of
// schedule 2 from it.
double LastSelfTestTime = 0.0;

namespace {

const char kSelfTestTitle[] = "Самоконтроль реле коммутаторов.";

// The norm a step gives, or the configuration's when it gives none.
double EffectiveNorm(double rn) { return rn > 0.9 ? rn : TestRelayR; }

// Zeroes the marks but keeps the array, so its channels count as untested again.
void ClearMarks() {
    if (RelayTestedMarks) std::memset(RelayTestedMarks, 0, static_cast<size_t>(RelayTestedMarkCount));
}

// Room for every channel of the main unit, the marks kept as they stand.
bool EnsureMarks() {
    const int32_t need = instr6483 ? instr6483->chanCount : 0;
    if (RelayTestedMarks && RelayTestedMarkCount >= need) return true;
    // At least one byte is requested, so a unit without channels still gets an array. The old
    // array is given up only once the new one exists: a failed allocation leaves the marks and
    // their count as they were.
    auto* marks = static_cast<uint8_t*>(MemCalloc(MEM_HERE, static_cast<size_t>(need > 0 ? need : 1)));
    if (!marks) return false;
    if (RelayTestedMarks) std::memcpy(marks, RelayTestedMarks, static_cast<size_t>(RelayTestedMarkCount));
    MemFree(RelayTestedMarks);
    RelayTestedMarks = marks;
    RelayTestedMarkCount = need > 0 ? need : 1;
    return true;
}

// The untested channels of the configured scope, each once.
std::vector<int32_t> ChannelsToTest() {
    std::vector<int32_t> list;
    if (!instr6483) return list;
    // One flag per mark index, so that a channel reached through several chain contacts enters the
    // list once.
    std::vector<uint8_t> queued(static_cast<size_t>(RelayTestedMarkCount), 0);
    auto add = [&](int32_t ch) {
        // The bounds are tested first because ch indexes both arrays; a contact that maps to a
        // negative channel is dropped here as well.
        if (ch < 0 || ch >= RelayTestedMarkCount || RelayTestedMarks[ch] || queued[ch]) return;
        queued[ch] = 1;
        list.push_back(ch);
    };
    // Scope 1 takes the contacts of the chains, other values take the channels that have a
    // uutName.
    if (SelfTestWhat != 1) {
        for (int c = 0; c < instr6483->chanCount; ++c)
            if (instr6483->chans[c].uutName[0]) add(instr6483->chans[c].chanIndex);
    } else if (d6483) {
        for (int i = 0; i < d6483->chainCount; ++i) {
            const ChainRecord& chain = d6483->chains[i];
            for (int k = 0; k < chain.contactCount; ++k) add(MainUnitChannel(chain.contacts[k]));
        }
    }
    return list;
}

// Larger lists get larger portions, which keeps the number of driver calls moderate: 99 channels
// make 10 portions of up to 10, 1000 channels make 10 portions of 100. A portion is also the unit
// in which channels are marked as tested.
int PortionSize(size_t count) {
    if (count < 100) return 10;
    if (count < 300) return 25;
    if (count < 1000) return 50;
    if (count < 2000) return 100;
    return 200;
}

}  // namespace

// Returns -1 only when the session is missing. Found faults also end in 0, and the caller learns
// of them through StopRequested. A nonzero reset forgets the marks first, so the whole scope is
// tested again.
int32_t RunRelaySelfTest(int32_t reset) {
    if (SelfTestWhat == -1 || SelfTestAlg == -1) return 0;
    if (!EnsureMarks()) return 0;
    if (reset) ClearMarks();
    std::vector<int32_t> list = ChannelsToTest();
    if (list.empty()) return 0;
    // Schedule 3 asks the operator. A refusal marks the listed channels as tested, so the question
    // does not come back until the marks are cleared. Consent turns the schedule to 0, so later
    // calls test without asking until the step's Run sets 3 again.
    if (SelfTestAlg == 3) {
        if (!MsgBoxYesNo("%s", "Выполнить самоконтроль реле коммутаторов?")) {
            for (int32_t ch : list) RelayTestedMarks[ch] = 1;
            return 0;
        }
        SelfTestAlg = 0;
    }
    ShowStatus("%s", "Самоконтроль реле коммутаторов...");
    if (d6483) d6483->meas.timeWindowOn = 0;
    SetStepProgress(0.0);
    SetTestReadyPictVisible(1);
    PumpEventsIfDue();

    const uint32_t vi = WithoutHardware ? 0 : MainSession();
    // No relay is tested without the session: never passed as sound.
    if (RequireMainSession() < 0) {
        StopRequested = 1;
        SetStepProgress(100.0);
        ShowStatus(nullptr);
        SetTestReadyPictVisible(0);
        return -1;
    }
    const int32_t count = static_cast<int32_t>(list.size());
    int32_t faults = 0;
    // A driver error becomes -1 and a fault count stays positive; either one skips the channel
    // portions below.
    if (vi) {
        int32_t common = 0;
        if (UnitCheckCommonRelays(vi, kSelfTestTitle, LogMsg, list.data(), count, &common) < 0) faults = -1;
        else faults = common;
    }
    if (faults == 0) {
        const int portion = PortionSize(list.size());
        const double norm = SelfTestNorm > 0.9 ? SelfTestNorm : TestRelayR;
        // The last portion may be short: 105 channels in portions of 25 start at 0, 25, 50, 75 and
        // 100, and the last one holds 5.
        for (int32_t start = 0; start < count; start += portion) {
            const int32_t n = std::min<int32_t>(portion, count - start);
            int32_t found = 0;
            if (vi) {
                // Only the first portion carries mode 1, or 2 with the four-wire flag; the
                // following ones pass 0.
                const int32_t mode = start == 0 ? (SelfTestFourWire ? 2 : 1) : 0;
                if (UnitCheckRelaysR(vi, norm, mode, kSelfTestTitle, LogMsg, list.data() + start, n,
                                            &found) < 0) {
                    // The error replaces the faults counted so far and ends the loop, but portions
                    // that already passed keep their marks.
                    faults = -1;
                    break;
                }
            }
            faults += found;
            // A portion is marked only as a whole: one fault among 25 channels leaves all 25 for
            // the next test. The loop still goes on, so the remaining portions are tested too.
            if (found == 0)
                for (int32_t i = start; i < start + n; ++i) RelayTestedMarks[list[static_cast<size_t>(i)]] = 1;
            SetStepProgress(100.0 * (start + portion) / count);
            PumpEventsIfDue();
        }
    }
    SetStepProgress(100.0);
    ShowStatus(nullptr);
    PumpEventsIfDue();
    // Set after a faulty test as well, so the period of schedule 2 counts from it in either case.
    LastSelfTestTime = Timer();
    if (faults != 0) {
        LogMsg(LOG_ERROR, "%s\n", "Самоконтроль реле коммутаторов выявил неисправности, продолжение невозможно!");
        StopRequested = 1;
    }
    SetTestReadyPictVisible(0);
    return 0;
}

// ---- the configuration step -----------------------------------------------------

namespace {

// Keeps the period field usable only for schedule 2, the one that needs it.
int AlgCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int alg = 0;
    GetCtrlVal(panel, SFTRELP_ALG, &alg);
    SetCtrlAttribute(panel, SFTRELP_PERIOD, ATTR_DIMMED, alg == 2 ? 0 : 1);
    return 0;
}

struct SelfTestRelays : MeasStepBase<SelfTestRelays> {
    struct Record {
        StepRecord head;
        // 0 tests every time, 1 once, 2 after each period, 3 at the operator's consent.
        int32_t alg;
        int32_t fourwire;
        int32_t period;  // minutes
        int32_t what;
        double RN;  // ohms; 0.9 or less: the configuration's norm
    };
    static constexpr const char* kTitle = "Конфигурация самоконтроля реле коммутаторов";
    static constexpr const char* kKey = "sftrelays";
    static constexpr const char* kPanelFile = "stepSelfTestRelays.uir";
    static constexpr int kPanel = SFTRELP;
    static constexpr MeasStepPanels::Callback kCallbacks[] = {{SFTRELP_ALG, AlgCallback}};

    static void Init(Record* r) {
        r->alg = 1;
        r->period = 30;
    }

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, SFTRELP_WHAT, r->what ? 1 : 0);
        SetCtrlVal(p, SFTRELP_ALG, r->alg);
        SetCtrlVal(p, SFTRELP_PERIOD, r->period);
        // Setting a control from code raises no commit event, so AlgCallback does not run here and
        // the dimming is repeated.
        SetCtrlAttribute(p, SFTRELP_PERIOD, ATTR_DIMMED, r->alg == 2 ? 0 : 1);
        SetCtrlVal(p, SFTRELP_RN, EffectiveNorm(r->RN));
        SetCtrlVal(p, SFTRELP_FOURWIRE, r->fourwire ? 1 : 0);
    }

    static int Read(Record* r, int p) {
        int changed = UpdateIntFromCtrl(p, SFTRELP_WHAT, &r->what);
        changed += UpdateIntFromCtrl(p, SFTRELP_ALG, &r->alg);
        // The period is taken over under any schedule, but counts as a change only under schedule
        // 2, where it has an effect.
        const int period = UpdateIntFromCtrl(p, SFTRELP_PERIOD, &r->period);
        if (r->alg == 2) changed += period;
        // The norm shown is the effective one: reading it back unchanged is
        // no change, even when the record holds 0 (the configuration's).
        double shown = EffectiveNorm(r->RN);
        if (UpdateDblFromCtrl(p, SFTRELP_RN, &shown)) {
            r->RN = shown;
            ++changed;
        }
        changed += UpdateIntFromCtrl(p, SFTRELP_FOURWIRE, &r->fourwire);
        return changed;
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        out.Printf("%s", r->what == 1 ? "Проверка реле каналов из 'Цепей ОК'\n"
                                      : "Проверка реле каналов из 'Соединений ОК с инструметнами'\n");
        switch (r->alg) {
            case 0: out.Printf("%s", "проводится каждый раз\n"); break;
            case 1: out.Printf("%s", "проводится однократно\n"); break;
            case 2: out.Printf("проводится каждые %d минут\n", r->period); break;
            case 3: out.Printf("%s", "проводится по запросу оператора\n"); break;
            default: break;
        }
        // Prints the norm in force, so a record without its own follows the configuration's value.
        out.Printf("Rn = %s\n", FormatOhmsValue(EffectiveNorm(r->RN)));
        if (r->fourwire)
            out.Printf("%s", "также проверять реле соседних модулей, используемых при 4-проводном режиме.\n");
    }

    // Period and norm are written only when they matter; Load fills the gaps with 30 minutes and
    // 0.
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrInt(params, "what", r->what);
        XmlSetAttrInt(params, "alg", r->alg);
        if (r->alg == 2) XmlSetAttrInt(params, "period", r->period);
        if (r->RN > 0.99) XmlSetAttrDbl(params, "RN", r->RN);
        XmlSetAttrInt(params, "fourwire", r->fourwire);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrInt(params, "what", &r->what);
        XmlGetAttrInt(params, "alg", &r->alg);
        // Depends on alg having been read just above.
        if (r->alg == 2) XmlGetAttrInt(params, "period", &r->period);
        else r->period = 30;
        r->RN = 0.0;
        XmlGetAttrDbl(params, "RN", &r->RN);
        XmlGetAttrInt(params, "fourwire", &r->fourwire);
        return 0;
    }

    // Applies the schedule by clearing marks and tests nothing itself. Schedules 0 and 3 clear at
    // each run and 1 never does. Schedule 2 clears once the period has passed: with 30 minutes and
    // a last test at 1000 s, the marks go from 2800 s on. Without an array there is nothing to
    // clear, and EnsureMarks creates it later.
    static int Run(Record* r) {
        SelfTestAlg = r->alg;
        SelfTestFourWire = r->fourwire;
        SelfTestPeriod = r->period;
        SelfTestWhat = r->what;
        SelfTestNorm = EffectiveNorm(r->RN);
        if (RelayTestedMarks) {
            if (r->alg == 0 || r->alg == 3) ClearMarks();
            else if (r->alg == 2 && (Timer() - LastSelfTestTime) / 60.0 >= r->period) ClearMarks();
        }
        return 0;
    }
};

}  // namespace

static intptr_t sftrelays_Query(int index) { return StepType<SelfTestRelays>::Query(index); }
static const StepTypeRegistrar registered({.query = sftrelays_Query, .menuGroup = STEP_MENU_SELFTEST, .menuPlace = 10,
                                           .traits = STEP_TRAIT_HARNESS});
