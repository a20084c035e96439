// The chain-topology test step "testtopology": its record, settings, editor
// and description, and the run that repeats the test on the operator's
// choice. The test itself lives in TopologyRun.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "libraries/Libraries.h"
#include "core/common.h"
#include "platform/ui/ui.h"
#include "measure/Measure.h"
#include "script/Script.h"
#include "stepTestTopology.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/TopologyTest.h"
#include "steps_uut/StepsUut.h"

namespace {

// Checks a harness under two resistance norms, RN for a connection and RNKZ for a short, and can
// measure element values first. One record carries the settings between the panel, the XML
// parameters, the description and the run. Run refuses unusable norms before a pass starts,
// publishes the record through CurTopologyStep while passes run, and clears that pointer before it
// returns. A pass goes through CheckElementValues and then RunTopologyTest; their fault counts are
// added together once the operator stops repeating. The import makers at the end build the same
// record with other defaults.
constexpr char kTitle[] = "Проверка топологии цепей";
constexpr char kQuestion[] = "При проверке обнаружены несоответствия.\nВыберите необходимое действие:";
constexpr char kElementQuestion[] =
    "При проверке обнаружены несоответствия нормам номиналов элементов.\nВыберите необходимое действие:";

struct Topology : NamedCallbackBase<UiRegisterCallbacks_stepTestTopology> {
    using Record = TopologyStepRecord;
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "testtopology";
    static constexpr const char* kPanelFile = "stepTestTopology.uir";
    static constexpr int kPanel = TOPOP;
    using Type = StepType<Topology>;

    // A new step starts with 10 ohms, 10 kilohms, the element check on and onerror 2. Load puts
    // zeros in the same fields instead when keys are absent, so changing these values does not
    // alter steps already saved.
    static void Init(Record* r) {
        r->onerror = 2;
        r->RN = 10.0;
        r->RNKZ = 10000.0;
        r->chk_elem = 1;
    }

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, TOPOP_RN, FormatOhmsValue(r->RN));
        SetCtrlVal(p, TOPOP_RNKZ, FormatOhmsValue(r->RNKZ));
        // A code outside 0 to 2 is shown as item 0, so a stored 5 selects item 0. The record
        // itself is not touched here.
        SetCtrlVal(p, TOPOP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
        SetCtrlVal(p, TOPOP_KZ_PRECISION, r->kz_precision ? 1 : 0);
        SetCtrlVal(p, TOPOP_CHK_ELEM, r->chk_elem ? 1 : 0);
        SetCtrlVal(p, TOPOP_SIMPLE_LOG, r->simple_log ? 1 : 0);
        ShowStatsSwitches(p, {TOPOP_LOG_MIN, TOPOP_LOG_MAX, TOPOP_LOG_MEAN}, r);
    }
    // The result is the sum of the changes found, so 0 tells the caller that the panel and the
    // record agree.
    static int Read(Record* r, int p) {
        int changed = UpdateDblFromCtrlText(p, TOPOP_RN, &r->RN);
        // A short norm entered by the operator is no longer a substituted one, so the mark goes
        // and Describe stops reporting it.
        if (UpdateDblFromCtrlText(p, TOPOP_RNKZ, &r->RNKZ)) {
            r->rnkzDefaulted = 0;
            ++changed;
        }
        changed += UpdateIntFromCtrl(p, TOPOP_ONERROR, &r->onerror);
        changed += UpdateIntFromCtrl(p, TOPOP_KZ_PRECISION, &r->kz_precision);
        changed += UpdateIntFromCtrl(p, TOPOP_CHK_ELEM, &r->chk_elem);
        changed += UpdateIntFromCtrl(p, TOPOP_SIMPLE_LOG, &r->simple_log);
        changed += ReadStatsSwitches(p, {TOPOP_LOG_MIN, TOPOP_LOG_MAX, TOPOP_LOG_MEAN}, r);
        return changed;
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        if (r->chk_elem) out.Printf("%s", "Проверять номиналы элементов\n");
        out.Printf("Норма сопротивления: не более %s\n", FormatOhmsValue(r->RN));
        out.Printf("Норма сопротивления на КЗ: не менее %s\n", FormatOhmsValue(r->RNKZ));
        if (r->rnkzDefaulted) DescribeDefaulted("норма сопротивления на КЗ", FormatOhmsValue(r->RNKZ), out);
        if (r->kz_precision) out.Printf("%s", "измерять сопротивлене КЗ с повышенной точностью\n");
        if (r->simple_log) out.Printf("%s", "Упрощенный вывод протокола\n");
        DescribeStatsSwitches(r, "В протокол значения: ", out);
        DescribeOnError(r->onerror, out, "При несоответствии - запрос действия.\n", "При несоответствии - останов.\n");
        return;
    }

    // rnkzDefaulted is not written. A substituted 10000 is saved as an ordinary RNKZ, so the next
    // Load finds the key and leaves the mark at 0.
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrDbl(params, "RN", r->RN);
        XmlSetAttrDbl(params, "RNKZ", r->RNKZ);
        XmlSetAttrInt(params, "onerror", r->onerror);
        XmlSetAttrInt(params, "kz_precision", r->kz_precision);
        XmlSetAttrInt(params, "chk_elem", r->chk_elem);
        XmlSetAttrInt(params, "simple_log", r->simple_log);
        SaveStatsSwitches(r, params);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        // A key the file lacks reads as 0, not as a new step's default.
        r->RN = r->RNKZ = 0.0;
        // Cleared before the reads because the return codes of the integer reads below are
        // ignored: a missing key then leaves 0, not what the record held before.
        r->onerror = r->kz_precision = r->chk_elem = r->simple_log = 0;
        r->log_min = r->log_max = r->log_mean = 0;
        XmlGetAttrDbl(params, "RN", &r->RN);
        // A step without a short norm keeps the default, and its description
        // says so; a norm of 0 or below is refused when the step runs.
        r->rnkzDefaulted = 0;
        if (XmlGetAttrDbl(params, "RNKZ", &r->RNKZ) != 0) {
            r->RNKZ = 10000.0;
            r->rnkzDefaulted = 1;
        }
        XmlGetAttrInt(params, "onerror", &r->onerror);
        XmlGetAttrInt(params, "kz_precision", &r->kz_precision);
        XmlGetAttrInt(params, "chk_elem", &r->chk_elem);
        XmlGetAttrInt(params, "simple_log", &r->simple_log);
        LoadStatsSwitches(r, params);
        return 0;
    }

    static int Run(Record* r);
    static double Weight(Record*) { return 200.0; }
};

// The capacitors the element check measures in the meter's capacitance
// ranges: a norm beyond them refused; -1 then, else 0.
int32_t RefuseElementNorms() {
    // A null element table ends the loop at once and counts as nothing to refuse.
    for (int32_t i = 0; d6483->elements && i < d6483->elementCount; ++i) {
        const ElementRecord& e = d6483->elements[i];
        // Two zero bound codes mean the element has no norm, so there is no span to compare with
        // the meter.
        if (e.kind != 2 || (e.norm.boundCodes[0] == 0 && e.norm.boundCodes[1] == 0)) continue;
        double least = 0.0, greatest = 0.0;
        // The codes, bounds and nominal are reduced to one interval, least to greatest, which is
        // what the range check compares.
        CriterionSpan(e.norm.boundCodes, e.norm.bounds, e.norm.nominal, &least, &greatest);
        const std::string what = std::string("Норма емкости ") + e.name + " (" + e.norm.source + ")";
        if (RefuseNormBeyondMeter(SCOPE_CAPACITANCE, least, greatest, what.c_str()) < 0) return -1;
    }
    return 0;
}

// Returns a negative code on failure, otherwise the number of faults. With no record or no d6483
// it does no pass and returns 0.
int Topology::Run(Record* r) {
    int32_t result = 0, elements = 0;
    if (r && d6483) {
        if (RequireMainSession() < 0) return -1;
        // Elements alone are enough to start, chains are not required. A 0 or a negative code goes
        // back unchanged, and CurTopologyStep is not yet set at this point.
        if (const int32_t go = MeasRunStart([] { return d6483->chainCount != 0 || d6483->elementCount != 0; }); go < 1)
            return go;
        SelectOptionChains();
        if (RefuseContinuityNorm(r->RN) < 0) return -1;
        if (r->chk_elem && RefuseElementNorms() < 0) return -1;
        // Set after the last early return. A return added between here and the reset below would
        // leave the pointer on this record after the run.
        CurTopologyStep = r;
        ShowStatus("%s", "Проверка топологии цепей...");
        d6483->meas.timeWindowOn = 0;
        // The question after a pass names element faults when there were any.
        MeasRunTexts texts{kTitle, kQuestion};
        // The lambda works on the outer variables by reference, so the last pass leaves its counts
        // in result and elements, and its choice of question in texts.
        RepeatPassByOnError(texts, r->onerror, [&]() {
            // A repeated pass starts its count afresh, otherwise the faults of the previous pass
            // would be added to it.
            CheckErrorCount = 0;
            SetStepProgress(0.0);
            RunTrace("TEST TOPOLOGY\n");
            // Relays call for the element check too, even when the harness lists no elements.
            if (r->chk_elem && (d6483->elementCount != 0 || d6483->relayCount != 0))
                elements = CheckElementValues(r);
            // A failed element check skips the topology test and passes its negative code on as
            // the result.
            if (elements < 0) {
                result = elements;
            } else {
                result = 0;
                if (d6483->chainCount + d6483->elementCount > 0) result = RunTopologyTest(r, r->RN, r->RNKZ);
            }
            // After a failure the status line is left alone, so a message shown there stays
            // readable.
            if (result >= 0) ShowStatus("%s", "");
            RunTrace("TEST TOPOLOGY Errors=%d\n", result);
            texts.question = elements == 0 ? kQuestion : kElementQuestion;
            // The larger count is enough to tell whether there was a fault: 0 topology and 3
            // element faults give 3. The sum is formed after the loop.
            return result > elements ? result : elements;
        });
    }
    CurTopologyStep = nullptr;
    // The executor takes CheckErrorCount only after a result of 0: element
    // faults count in the result too, or a harness with only those passes.
    if (result >= 0) {
        // With 2 topology faults and 3 element faults, both the return value and CheckErrorCount
        // become 5.
        if (elements > 0) result += elements;
        CheckErrorCount = result;
    }
    return result;
}

using Type = StepType<Topology>;

// Imported steps get a short norm of 100 kilohms, ten times that of Init, and the more precise
// short measurement. onerror and chk_elem are left as they are; logValues sets the three
// statistics switches together.
void SetImportDefaults(TopologyStepRecord* r, double RN, int32_t logValues) {
    r->RN = RN;
    r->RNKZ = 100000.0;
    r->log_min = r->log_max = r->log_mean = logValues;
    r->kz_precision = 1;
}

}  // namespace

static intptr_t testtopology_Query(int index) { return Type::Query(index); }
static const StepTypeRegistrar registered({.query = testtopology_Query, .menuGroup = STEP_MENU_MEASURE,
                                           .menuPlace = 100, .hwOptionIndex = 1, .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});

// The tables are not read: the run takes its chains from d6483, so an imported step needs just its
// norms.
static StepRecord* TestTopology_NewFromChainTables(const ChainTableSet*, int parent, int) {
    return NewStepOf<Topology>(parent, [](auto* r) { SetImportDefaults(r, 10.0, 0); });
}
static const ImportMakerRegistrar<StepFromChainTablesIndexed> fromChainTables("testtopology",
                                                                              TestTopology_NewFromChainTables);

// A null table set is acceptable because the maker it calls ignores that argument.
StepRecord* TestTopology_NewFromAcs(int parent) { return TestTopology_NewFromChainTables(nullptr, parent, 0); }
static const ImportMakerRegistrar<StepFromAcs> fromAcs("testtopology", TestTopology_NewFromAcs);

StepRecord* TestTopology_NewFromTask(const TaskSection*, const TaskParamGroup* group, int parent) {
    // The contact norm comes from the task group when there is one, else 10 ohms. Unlike the
    // chain-table import, this one logs the minimum, maximum and mean.
    return NewStepOf<Topology>(parent, [group](auto* r) { SetImportDefaults(r, group ? group->contMax : 10.0, 1); });
}
static const ImportMakerRegistrar<StepFromTaskGroup> fromTask("testtopology", TestTopology_NewFromTask);
