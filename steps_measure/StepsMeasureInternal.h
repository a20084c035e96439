// What the measurement steps' sources and their tests share: the insulation
// and strength measurements, the self-test's marks, the topology working
// state, the importers' constructors, the twisted-pair and vibration tests
// and the high-voltage guard. The other subsystems reach this folder through
// steps_measure/StepsMeasure.h alone. Main thread only.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "hardware/common.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"

// ===== Insulation and strength measurements ==================================

// One insulation measurement of what is connected, judged against the norm:
// with a low voltage set, first at that voltage; 9e9 without hardware. 1 when
// below the norm or not measurable, else 0; MeterStatus holds the errors.
int32_t MeasRizAgainstNorm(double norm, double* value);
// A reading of MeasRizAgainstNorm that did not settle is noted once for each
// chain it concerns in an insulation test: forgets the chains noted.
void ResetRizSettleNotices();
// MeasRizAgainstNorm for the group checks and cross tests, keeping the
// lowest value of the run in RizMinValue.
int32_t RizMeasureCallback(double norm, double* value);
// The error exit of a search that failed (a negative result, or the meter's
// status kept from it): the error stays pending for the step to report as
// its execution error, never as "nothing found". The negative status.
int32_t SearchFailure(int32_t result);
// The lowest insulation value of the run (9.99e38 when none) and where it
// was found (empty when the place was not recorded).
extern double RizMinValue;
extern char RizMinText[256];
// The points the last one-by-one insulation test left unmeasured.
extern int32_t UncheckedChainCount;
// The insulation readings of this test in norm that did not see the test
// voltage (the source's drop across the reading): named in the protocol and
// left unchecked.
extern int32_t RizReducedReadings;
// The meter's ground terminal Ix (GND) in place of a point index.
constexpr int32_t GndPointCode = GND_CHAIN_CODE;
// Appends a point to FaultyPoints unless it is there.
void AddFaultyPoint(int32_t point);
// The dielectric-strength measurement of the chains on the buses: the test
// voltage on, its rise, the hold while the unit is polled for a breakdown,
// the voltage off. 0 when it was held, 1 after a breakdown, a failure to
// switch on, a lost link, a tripped interlock or a stop during the hold.
// The leakage maximum (amperes) through value when not NULL. The
// connection is the caller's; the source is off afterwards.
int32_t RampHoldHighVolt(double norm, double* value);

// ===== The relay self-test ==================================================
// One byte per channel of the main unit (by its own index), 1 once its
// relays were tested; allocated by the first self-test, kept until the end.
extern uint8_t* RelayTestedMarks;
extern int32_t RelayTestedMarkCount;
// Timer() at the end of the last self-test, 0.0 before it.
extern double LastSelfTestTime;

// ===== Continuity, break search and the topology working state =============
// (the continuity test "testr" and the later topology test share them)

struct ChainRecord;
struct PairRecord;

// The statistics of the current continuity check: values counted below the
// range limit, their sum, the least and greatest with the pair they were
// seen at ("R=%s (%s - %s)" or "обрыв (%s - %s)").
struct ChainRStatsRecord {
    int32_t count;
    double least, greatest, sum;
    char leastText[160];
    char greatestText[160];
};
extern ChainRStatsRecord ChainRStats;
void ResetChainRStats();

// Per point of the system: the least resistance measured to another point
// (9.99e38 when none) and that point. Sized by PrepareTopologyTables, as is
// the engine's PointShortR.
extern double* PointLeastR;
extern int32_t* PointNearest;
// The candidate and found lists of the break search (MaxPoints entries each).
extern int32_t* CandidateList;
extern int32_t CandidateCount;
extern int32_t* FoundList;
extern int32_t FoundCount;
// Chains found broken by the automatic break search of the continuity test.
extern int32_t* BrokenChains;
extern int32_t BrokenChainCount;
// Room of the fragment list XChains and of its point pool.
extern int32_t XChainCapacity;
extern int32_t XChainPoolCapacity;
// Values above this are open circuits in every topology report.
extern double RangeLimitOhms;
// Switch-and-measure operations of the current phase.
extern int32_t TopologyMeasCount;

// Makes sure the check lists and the per-point tables have room for every
// point of the system (allocating what is missing); 0, or -1 without memory.
int PrepareTopologyTables();
// Every point's least resistance := 9.99e38 and its nearest partner := -1.
void ResetPointLeastR();
// The range limit of the R settings: the fixed range's top, else the
// ceiling of automatic ranging.
void SetRangeLimitFromSettings();

// The Z-chains and group points an earlier check ("testkz", "testriz")
// left: a check that builds fragments drops them first, so that its report
// never reads them as its own.
void ClearForeignShortSets();

// A measured resistance R between p and q: each point's least resistance
// and nearest partner follow it.
void NoteNearestPartner(int32_t p, int32_t q, double R);

// A new fragment of the chain (a copy of its record) holding the points;
// NULL when the list or its pool is full.
ChainRecord* AppendXChain(const ChainRecord* chain, const int32_t* points, int count);

// The continuity of one described chain; the number of points cut off from
// its first point, or a negative status (StopRequested then set).
int32_t CheckChainContinuity(ChainRecord* chain, double norm, int32_t* allOpen);
int32_t MeasPairContinuity(double norm, double* value);
int32_t MeasPairShort(double norm, double* value);

// The report of a broken chain (item number or -1, fault word or NULL);
// the item number, raised when numbered.
int32_t ReportChainBreak(int32_t number, const char* word, ChainRecord* chain, int32_t index);
// The resistance summary of one chain at level 0.
void LogChainSummary(ChainRecord* chain, int32_t index, double norm);
void MarkChainReported(ChainRecord* chain);

// The running topology step (NULL at all other times); the fault report
// reads its simplified report flag.
struct TopologyStepRecord;
extern TopologyStepRecord* CurTopologyStep;
// The topology steps the importers add (the record's defaults, a short norm
// of 100 kOhm, precise shorts). The chain tables are not read.
struct ChainTableSet;
struct StepRecord;
StepRecord* TestTopology_NewFromAcs(int parent);
// The same with the group's continuity maximum as norm and the statistics logged.
struct TaskSection;
struct TaskParamGroup;
StepRecord* TestTopology_NewFromTask(const TaskSection* section, const TaskParamGroup* group, int parent);

// ===== The importers' constructors of the measurement steps =================
// Each makes a step through its type's create (NULL when that fails) and sets
// only what the imported record gives; every other field keeps its default.
struct OkFileRecord;
StepRecord* TestR_NewFromOk(const OkFileRecord* ok, int parent);
StepRecord* SetupR_NewFromOk(const OkFileRecord* ok, int parent);
StepRecord* SetupR_NewFromTask(const TaskSection* section, const TaskParamGroup* group, int parent);
StepRecord* SetupR_NewFromChainTables(const ChainTableSet* tables, int parent);
StepRecord* SetupR_NewFromAcs(int parent);
StepRecord* SetupPNP_NewFromOk(const OkFileRecord* ok, int parent);
StepRecord* TestRIZ_NewFromOk(const OkFileRecord* ok, int parent);
StepRecord* TestRIZ_NewFromTask(const TaskSection* section, const TaskParamGroup* group, int parent);
StepRecord* TestRIZ_NewFromChainTables(const ChainTableSet* tables, int parent, int group);
StepRecord* TestRIZ_NewFromAcs(int parent, double normMOhm);
StepRecord* SetupRIZ_NewFromOk(const OkFileRecord* ok, int parent);
StepRecord* SetupRIZ_NewFromChainTables(const ChainTableSet* tables, int parent, int group);
StepRecord* SetupRIZ_NewFromAcs(int parent, double volts);
StepRecord* TestKZ_NewFromOk(const OkFileRecord* ok, int parent);
StepRecord* TestPRIZ_NewFromOk(const OkFileRecord* ok, int parent);
StepRecord* TestPRIZ_NewFromTask(const TaskSection* section, const TaskParamGroup* group, int parent);
StepRecord* TestPRIZ_NewFromChainTables(const ChainTableSet* tables, int parent);
StepRecord* TestPRIZ_NewFromAcs(int parent);
StepRecord* SetupPRIZ_NewFromOk(const OkFileRecord* ok, int parent);
// acdc from the group's voltage sign (a negative U: alternating current).
StepRecord* SetupPRIZ_NewFromTask(const TaskSection* section, const TaskParamGroup* group, int parent);
// U and T from the test row's two whole numbers.
StepRecord* SetupPRIZ_NewFromChainTables(const ChainTableSet* tables, int parent, int row);
StepRecord* SetupPRIZ_NewFromAcs(int parent, double volts, int32_t acdc, double seconds);

// ===== Twisted pairs ==========================================================

// The step "testtwistedpairs": the pairs to check, described as text or in a file.
struct TwistedPairsStepRecord {
    StepRecord head;
    int32_t log_good;  // report the pairs found in order too
    DescrFields d;
};
// The pairs of a description, two system points each, in the order of the
// text (pairs and pairCount may be NULL: a check only). interactive: the
// messages are shown ("Прервать" ends the reading with the pairs so far).
// 0, or -1 with errorOffset (may be NULL) and errorText (256 bytes).
int ParseTwistedPairs(const char* text, int interactive, int* pairCount, std::vector<int32_t>* pairs,
                      int* errorOffset, char* errorText);
// The editor's check of its panel; with copy every two described points go
// to the clipboard as lines. 0 or -1 (shown).
int CheckTwistedPairsText(StepRecord* record, int copy);
// The test of count pairs: shorts first, then the pairs found by their
// mutual capacitance compared with the described ones. The faults, or a
// negative status after an execution error.
int32_t TestTwistedPairs(int count, const int32_t* pairs, int32_t logGood);
// One capacitance measurement between two points prepared, and made (its
// value less the fixture capacitance of the pair, never below 0.0).
int32_t ConnectCapPair(int32_t a, int32_t b);
int32_t MeasureCap(double* value, double* value2);
// The capacitance readings of the last twisted-pair test (the first one included).
extern int64_t TwistCapReadings;

// ===== Continuity under vibration ============================================

struct RvibroStepRecord {
    StepRecord head;
    int32_t onerror;   // 0 continue, 1 stop, 2 ask
    int32_t alg;       // 1: after a point out of norm the next ones against it
    double RN;         // ohms: a sample may be at most this
    double DRN;        // ohms: the allowed bounce; 0.001 or less: none checked
    double dRtime;     // s: the bounce window; 0.001 or less: the whole time
    int32_t freq;      // Hz
    int32_t polarity;  // 0 direct, 1 reverse, 2 both
    int32_t waitoper;  // keep sampling at a fault until the operator answers
    int32_t pad;
    double meastime;   // s per pair
    int32_t log_min, log_max, log_mean;
    int32_t freqDefaulted, meastimeDefaulted;  // a stored step without them (not saved)
};
// Adds one sample to the time plot (span in seconds); the value axis bounds.
void PlotVibroSample(double span, double value, double* axisLow, double* axisHigh);
// The fault popup's panel while it is shown, else 0.
int VibroPopupPanel();
// The samples the last pair took (counted by its sampling thread), and the
// redraws of its plot (tests and the benchmark read them).
extern std::atomic<int64_t> VibroSampleCount;
extern int64_t VibroRedrawCount;

// ===== Chains from point pairs ==============================================

void BuildChainsFromPairs(PairRecord* pairs, int32_t count, int32_t report);

// ===== Insulation test voltage ==============================================
// The highest insulation test voltage now allowed: the RIZ settings' top, or
// the program's megohmmeter limit when that lies between their bottom and top.
// 0 while no unit is described (no limit known: nothing is lowered or refused).
double RizVoltageLimit();

// ===== The high-voltage guard of the insulation and strength tests ==========
// The measuring steps switch the test voltage on only through
// HighVoltSourceOn, and every high-voltage run holds one HighVoltGuard from
// its first change to the station until it returns: whichever way it leaves
// (normal end, faults, execution error, stop, interlock trip, lost link, an
// exception of our own code) the guard's release switches the source off and
// puts back what the run changed. Main thread only.

// The test source on through the measurement worker (the unit's interlocks
// checked first); the meter status after it.
int32_t HighVoltSourceOn();
// The test source off at the unit, the source-on flag cleared. Safe at any
// time, also when it is off already; leaves the meter status as it was.
void HighVoltSourceOff();
// Switch-offs through the call above since the start (the tests read it
// beside the stand-in's own counters).
extern int32_t HighVoltOffCount;

class HighVoltGuard {
public:
    // The order of the release (each run type keeps its own):
    // HV_ORDER_STRENGTH: source off, warning off, ready picture hidden, the
    //   long-measurement and all-points flags cleared, lamp off, attribute 21
    //   := 0, meter mode off, bus mode 1.
    // HV_ORDER_INSULATION: the same with the lamp last, after the bus mode.
    enum Order { HV_ORDER_STRENGTH = 0, HV_ORDER_INSULATION = 1 };
    explicit HighVoltGuard(Order order = HV_ORDER_STRENGTH);
    ~HighVoltGuard();
    HighVoltGuard(const HighVoltGuard&) = delete;
    HighVoltGuard& operator=(const HighVoltGuard&) = delete;

    // Each of these makes the change (and notes what the release must undo
    // beyond the source, warning, lamp, attribute 21, mode and bus mode,
    // which it always puts back).
    void LampOn();                       // SetHvLamp(1)
    void Attr21On();                     // the main unit's attribute 21 := 1 (not without hardware)
    int32_t SetMode(int32_t mode);       // SetupMeasMode through SetMeterStatus; the status
    void ReadyPictOn();                  // SetTestReadyPictVisible(1)
    void LongFlags(int32_t allPoints, int32_t longTime, double measTime);
    void Warning(int applied);           // AttentionHighVolt(1, applied)

    // The ordered release; the second and later calls do nothing. The run
    // calls it where its own end stands; the destructor calls it on every
    // other way out.
    void Release();
    bool Released() const { return released_; }

private:
    Order order_;
    bool released_ = false;
    bool lamp_ = false, attr21_ = false, mode_ = false, pict_ = false, flags_ = false;
};
// The guard of the run in progress (NULL outside one): the event pump and
// the tests see whether a high-voltage run holds the station.
extern HighVoltGuard* ActiveHighVoltGuard;
