// Measurement steps: what the lower subsystems may call.
// PROVISIONAL: only the insulation and strength sequences the measurement
// modes run, until the measurement steps are built;
// steps_measure/provisional.cpp defines them. Main thread only.
#pragma once
#include <cstdint>
#include <cstddef>

// Insulation of the chains on the buses against the norm: with a first-stage
// voltage set, first at that voltage (ending there when the value is already
// below the norm), else at the working voltage; the voltage settings are put
// back. 9e9 without hardware. 1 when below the norm or failed, else 0.
int32_t MeasRizAgainstNorm(double norm, double* value);
// MeasRizAgainstNorm, keeping the smallest value in RizMinimum and taking the
// warning down unless RizKeepWarning is set.
int32_t RizMeasureCallback(double norm, double* value);
extern double RizMinimum;
extern int32_t RizKeepWarning;
// The dielectric-strength measurement of the chains on the buses: the test
// voltage on, its rise, the hold while the unit is polled for a breakdown,
// the voltage off. 0 when it was held, 1 after a breakdown, a failure to
// switch on, a lost link, a tripped interlock or a stop during the hold.
// The leakage maximum (amperes) through value when not NULL. The
// connection is the caller's; the source is off afterwards.
int32_t RampHoldHighVolt(double norm, double* value);
// The last measurement with the source on (volts, amperes).
extern double LastSourceVoltage, LastSourceCurrent;

// The relay self-test the description steps start. PROVISIONAL
// (steps_measure/provisional_d.cpp), until the self-test steps are built.
// -1 none configured (each run start), 0 the channels of the instrument
// connections, 1 the channels of the UUT chains.
extern int32_t RelaySelfTestScope;
// The self-test of the configured channels; 0, or negative on failure.
int32_t RunRelaySelfTest(int32_t resetMarks);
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
// (9.99e38 when none), that point, and the resistance of a short found at
// it. Sized by PrepareTopologyTables.
extern double* PointLeastR;
extern int32_t* PointNearest;
extern double* PointShortR;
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
extern char RangeLimitText[64];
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

// A new fragment of the chain (a copy of its record) holding the points;
// NULL when the list or its pool is full.
ChainRecord* AppendXChain(const ChainRecord* chain, const int32_t* points, int count);

// The continuity of one described chain; the number of points cut off from
// its first point, or a negative status (StopRequested then set).
int32_t CheckChainContinuity(ChainRecord* chain, double norm, int32_t* allOpen);
int32_t MeasPairContinuity(double norm, double* value);
int32_t MeasPairShort(double norm, double* value);
int CompareXChainsBySize(const void* a, const void* b);
int CompareXChainsByFirstPoint(const void* a, const void* b);

// The report of a broken chain (item number or -1, fault word or NULL);
// the item number, raised when numbered.
int32_t ReportChainBreak(int32_t number, const char* word, ChainRecord* chain, int32_t index);
// The resistance summary of one chain at level 0.
void LogChainSummary(ChainRecord* chain, int32_t index, double norm);
// Writes a point list grouped by connector and logs it at level 2; the end.
char* LogPointsByConnector(char* pos, const int32_t* points, int count);
void MarkChainReported(ChainRecord* chain);

// The running topology step (NULL at all other times); its simplified
// report flag.
extern void* CurTopologyStep;

// ===== Chains from point pairs ==============================================

void BuildChainsFromPairs(PairRecord* pairs, int32_t count, int32_t report);
int CompareChainPoints(const void* a, const void* b);
void LogChainLine(const ChainRecord* chain, int level);

// ===== The resistance setup's load notes and its two-step switch ============
// The two-step resistance measurement switch of the last setup step.
extern int32_t ResistanceTwoStep;

// The query functions of this subsystem's step types.
intptr_t setupr_Query(int index);
intptr_t testr_Query(int index);
intptr_t setuppriz_Query(int index);
intptr_t testpriz_Query(int index);
// The notices of the setup steps' load slots: a value read from a file was
// moved inside the present hardware limits. 0 current and 1 voltage of the
// resistance checks, 2 insulation test voltage, 3 dielectric strength test
// voltage; each with the bounds used. The loaders raise them, the
// test-program reader clears and reports them.
struct SetupClampNotice {
    int32_t raised;
    double low;
    double high;
};
extern SetupClampNotice SetupClampNotices[4];
