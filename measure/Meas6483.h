// Measurement engine: what the other subsystems may call or read.
//
// The modes table, the meter set-up, the measurement worker, measuring in
// the current mode, the high-voltage interlocks and link repair, the
// measurement between contact groups, the time plot, check marks and the
// dry-run model. Main thread only unless a comment says otherwise.
#pragma once
#include <atomic>
#include <string>
#include <cstdint>

#include "hardware/common.h"
#include "platform/sys/wintypes.h"
#include "measure/Measure.h"

// ===== Statuses and values ======================================================

constexpr double OverRangeValue = 9.99e38;  // open circuit or above the range

constexpr int32_t MEAS_ERR_NOT_READY = static_cast<int32_t>(0xBFFC0805);
constexpr int32_t MEAS_ERR_CURRENT = static_cast<int32_t>(0xBFFC0809);
constexpr int32_t MEAS_ERR_LINK_METER = static_cast<int32_t>(0xBFFC080C);
constexpr int32_t MEAS_ERR_LINK_BOTH = static_cast<int32_t>(0xBFFC080D);
constexpr int32_t MEAS_ERR_LINK_SWITCH = static_cast<int32_t>(0xBFFC080E);
constexpr int32_t MEAS_ERR_NO_SETTINGS = static_cast<int32_t>(0xBFFC080F);
constexpr int32_t MEAS_ERR_NO_SOURCE = static_cast<int32_t>(0xBFFC0810);
constexpr int32_t MEAS_ERR_INTERLOCK = static_cast<int32_t>(0xBFFC0812);
constexpr int32_t MEAS_ERR_NO_UNIT = static_cast<int32_t>(0xBFFF00A6);
inline bool IsLinkLossStatus(int32_t s) {
    return s == MEAS_ERR_LINK_METER || s == MEAS_ERR_LINK_BOTH || s == MEAS_ERR_LINK_SWITCH;
}

// ===== Measurement modes ======================================================

// The 27 modes; rows 1..26 constant, row 0 set at run time. The configuration
// loader sets the available flags.
extern MeasModeRow MeasModeTable[MEAS_MODE_COUNT];

MeasModeIndex FindMeasModeByKeyword(const char* token);
void SetProgUserMode(MeasModeIndex index);
MeasModeIndex DisplayModeIndex(MeasModeIndex index);
int ModeUsesCurrentSource(MeasModeIndex index);
const char* FormatInsulationVerdict(double value);
// value, value2 and text (64 bytes) may each be NULL.
int32_t MeasureInModeRow(MeasModeIndex index, double norm, double* value, double* value2, char* text);
int CheckModeForPoint(MeasModeIndex mode, int count, ContactRecord** contacts, int secondGroup);

int32_t MeasureGeneric(double norm, double* value, double* value2);
int32_t MeasureRIZ(double norm, double* value, double* value2);
int32_t MeasurePRIZ(double norm, double* value, double* value2);
int32_t MeasurePNP(double norm, double* value, double* value2);
int32_t MeasurePNPI(double norm, double* value, double* value2);
int32_t MeasureVDrop(double norm, double* value, double* value2);
int32_t MeasureUserMode(double norm, double* value, double* value2);

// The fixture capacitance of the pair being measured, 0 when none.
extern double FixtureCapOfPair;

// ===== Mode settings and meter set-up ==========================================

// The settings block of a mode (1, 11 R; 2 RIZ; 3 PRIZ; 4 U; 5 UAC; 6 I;
// 7 IAC; 8 C; 9, 10 PNP; 12..26 LCR); NULL for any other index or without
// a configuration block.
MeasModeSettings* GetModeSettings(MeasModeIndex index);
// Stores the index as the current mode when it differs, with its trace.
void SetCurrentMeasMode(MeasModeIndex index);
// Configures the main unit for the mode; index 0 switches the meter's mode
// off. The last meter status, 0 when nothing needed doing.
int32_t SetupMeasMode(MeasModeIndex index);
int32_t SetupModeR4X(double U, double I);
int32_t SetDriverModeInThread(MeasModeIndex index);
// 1 while the set-mode thread runs. Any thread.
extern std::atomic<int32_t> SetModeBusy;
// The meter's input paths; 0 or the status of the switching.
int32_t SelectMeasInputLine(int32_t line);
int32_t SelectPrizInputPath(int32_t on);
int32_t SelectProtectInputPath(int32_t on);
// The remembered input-path states, -1 = not yet set.
extern int32_t InputLineState, PrizPathState, ProtectPathState;
// Resets the over-range texts: ">>" and 5e10 ohms.
void ResetOverRangeTexts();

// ===== What the meter can judge of a norm =====================================
// The top of the insulation readings for these RIZ settings, as the mode's
// set-up makes it: the display cap when it is set, else a gigaohm a step of
// the test voltage. InsulationRangeTop: for the settings in force, the
// ohmmeter mode's range too.
double InsulationTopFor(const MeasModeSettings& riz);
double InsulationRangeTop();
// Whether the meter as configured now judges a norm: an insulation norm (its
// least value) up to the top of the insulation readings, a continuity norm
// (its greatest value) down to the resolution of the lowest resistance range
// (R_RESOLUTION), a capacitance norm (both) within the capacitance ranges
// (C_RESOLUTION up to the range top). "" when it does, else why not: the
// norm as `what` names it and the range. SCOPE_INSULATION_ANY: an insulation
// norm above the top at the highest test voltage the station gives
// (MAX_RIZ_UDC), for an editor that cannot know the settings of the run.
enum NormScope { SCOPE_INSULATION, SCOPE_INSULATION_ANY, SCOPE_CONTINUITY, SCOPE_CAPACITANCE };
std::string NormBeyondMeter(NormScope scope, double least, double greatest, const char* what);
// The same as the step's execution error: -1 with ExecErrorText set, else 0.
int32_t RefuseNormBeyondMeter(NormScope scope, double least, double greatest, const char* what);

void SaveMeasSettings();
int32_t RestoreMeasSettings();
void StoreDefaultMeasSettings();
void LoadDefaultMeasSettings();

// ===== Measurement worker ========================================================
// The command block: the main thread posts one command at a time and the
// worker answers it. Any thread reads it; only the poster writes a command.

enum : int32_t {
    WORKER_ENDED = 0,
    WORKER_EXIT = 1,
    WORKER_MEASURE = 2,
    WORKER_AUTORANGE = 3,
    WORKER_HV_ON = 4,
    WORKER_HV_OFF = 5,
    WORKER_STATE = 6,
    WORKER_READING = 7,  // one reading, not averaged
    WORKER_IDLE = 255,
};
struct MeasWorkerBlock {
    std::atomic<int32_t> command{0};
    std::atomic<HANDLE> event{nullptr};
    std::atomic<int32_t> status{0};
    std::atomic<double> value{0.0};
    std::atomic<double> value2{0.0};
    std::atomic<int32_t> state{0};
    // When the last command's driver calls returned, on the worker's clock:
    // the moment a reading was taken, however late the poster wakes to it.
    std::atomic<double> doneAt{0.0};
    // The operator's switch-offs counted when a switch-on was posted: one
    // more by the time the unit's call returns, and the source goes off.
    std::atomic<int32_t> operatorOffs{0};
};
extern MeasWorkerBlock MeasWorker;
// 1 once the worker runs (until it is stopped).
extern std::atomic<int32_t> MeasWorkerStarted;
// Beyond the first second, how long a poster waits for a command still
// running before it gives up without posting (seconds).
extern double MeasWorkerBusyLimit;

void StartMeasWorker();
// Asks the worker to end after its current command and joins it, waiting
// at most MEAS_WORKER_STOP_SECONDS: a worker in a driver call that never
// returns is left to the process's end.
constexpr int MEAS_WORKER_STOP_SECONDS = 5;
void StopMeasWorker();
int IsMeasWorkerIdle();
// Whether the calling thread is the worker's.
bool OnMeasWorker();
// The worker ends the process from its own thread (an exit called in a
// driver's call): its command never comes back, so from now on no wait
// for it waits (the poster's, the switch-off's, the shutdown's).
void MeasWorkerLeaves();
// 1 while a reading a step started on its own thread runs in the unit (the
// vibration sampling's, while it draws and keeps the windows alive): the
// pump's duties leave the unit alone until it is read.
extern std::atomic<int32_t> StepReadingRunning;
void WaitMeasWorkerIdle();
int32_t WorkerMeasureOnce(double* value, double* value2);
// One reading on the worker, not averaged (a time window's), the
// interlocks watched as WorkerMeasureOnce watches them.
int32_t WorkerSingleReading(double* value, double* value2);
// The unit's state query (vq6483_check_state_ext) made on the worker while
// the caller pumps events: STOP is served while the query lasts.
int32_t WorkerStateQuery(int32_t* state, double* value1, double* value2);
// When the worker's last command was done, on the calling thread's clock.
double WorkerDoneAt();
DWORD WaitObjectTimed(HANDLE handle, DWORD milliseconds);
// Posts a command and pumps events until the worker has done it; value and
// value2 may be NULL. The last meter status. A command still running after
// the wait is never overwritten: MEAS_ERR_NOT_READY then.
int32_t PostWorkerCommand(int32_t command, double* value, double* value2);

// ===== Measuring in the current mode ===============================================

struct MeasStats {
    double last, start, mean, min, max;
};
// The statistics of the last measurement (kept here for the configuration block).
extern MeasStats MeasStat;

// The corrections the main-parameters step sets (ohms, farads, henries).
struct MeasCorrections {
    double fixtureR, fixtureC, fixtureL, rDiff;
};
extern MeasCorrections MeasCorr;

void SettleAfterConnect();
void SettleAfterDisconnect();
void WaitHighVoltSettle(double U);
int SettleByResistance(double R);
int32_t SourceOnAndWait();
int32_t MeasureInCurrentMode(int32_t direction, double norm, double* value);
int32_t MeasureViaWorker(MeasModeIndex index, double* value, double* value2);
int32_t MeasureAutorangeViaWorker(MeasModeIndex index, double* value, double* value2);
void PostProcessMeasValue(MeasModeIndex index, int32_t status, double* value);
void UpdateMeasVars(MeasModeIndex index, double value);
int32_t MeasureBaseLevel();
int32_t AbortMeasurement();
// Working with hardware, nothing is measured without the main unit's
// session, and no value stands in for a reading: 0 while it is open (or the
// system works without hardware), else -1 with the execution error set.
int32_t RequireMainSession();
// Every relay staged off for the next reading (applied with its connection).
// A failure is the pending error unless one is pending already (the next
// reading would take these points along); the call's status.
int32_t StageAllRelaysOff(uint32_t vi);

// ===== High-voltage interlocks, test source and link repair ========================

int32_t ConfigureInterlocks();
int32_t ReadInterlocks();
int32_t WaitInterlocksClosed();
int32_t CheckInterlockTrip();
int32_t VoltSourceOn();
int32_t VoltSourceOff();
// Before the operator is asked (STOP, EXIT): the test source off at once, in
// the order of a switch-on that failed (the flag and end time cleared, the
// unit's switch-off, the warning down), after a switch-on the worker still
// makes. 1 when the source was on (or coming on): the count below then
// grows, and a hold or insulation reading under way applies the voltage
// again from its start unless the run stops. 0 when it was off already.
int32_t HighVoltOffForOperator();
extern std::atomic<int32_t> HighVoltOperatorOffs;
int32_t CheckRepairLink(int32_t status);
// How often the link repair state was raised (a loss seen, a failed link
// check): a reading taken across a raise read nothing, whatever the repair
// and the switch-on after it left in the state. Any thread.
extern std::atomic<uint32_t> LinkTroubleCount;
// The status that raised the state last (the loss, or the link check's own
// status) made the pending execution error, with the stop request; the
// status now pending.
int32_t LinkTroubleError();
void CloseInstrumentsForRepair();
void ReopenInstrumentsAfterRepair();
constexpr uint32_t REPAIR_HANDLE_MARK = 0x12344321;
// Opens the resource manager again after a repair (viOpenDefaultRM).
extern int32_t (*RepairRmOpener)(uint32_t* rm);

// ===== Measurement between contact groups ===========================================

int32_t MeasureBetweenGroups(MeasModeIndex mode, double norm, int count1, ContactRecord** group1,
                             int count2, ContactRecord** group2, const char* name1, const char* name2,
                             double* value, double* value2, int* twoValues, char* text);
int32_t CheckMeasureBetweenGroups(MeasModeIndex mode, double norm, int count1, ContactRecord** group1,
                                  int count2, ContactRecord** group2, const char* name1,
                                  const char* name2, double* value);

// ===== Time plot ====================================================================

constexpr int MEAS_PLOT_POINTS = 32768;
struct MeasPlotBuffer {
    double values[MEAS_PLOT_POINTS];
    double times[MEAS_PLOT_POINTS];
    double start;   // Timer of the first point, -1.0 before it
    int32_t count;
    double plotStart;
    int32_t panel, graph;
};
// Allocated with the first plot; NULL until then.
extern MeasPlotBuffer* MeasPlot;
// Set by the plot's STOP button, cleared when a window starts.
extern std::atomic<int32_t> PlotStopFlag;
void grStartPlot(int panel, int graph);
int PlotMeasValue(int panel, int graph, int label, double window, double value);
int grp_MeasStop(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
double RoundAxisDown(double v);
double RoundAxisUp(double v);
// One sample into the buffer at `now`: the oldest goes when it is full, the
// first sample fixes the time origin, and the oldest are dropped while the
// buffered time exceeds the span (the newest always stays). true when any
// sample was dropped.
bool AddPlotSample(MeasPlotBuffer& b, double now, double value, double span);
// The least and greatest sample of a plot, those above 9.999e21 apart as
// over range.
struct PlotExtent {
    double mn = 9.99e21, mx = -9.99e21;
    bool anyOver = false, allOver = true;
    void Add(double y);
};
// The value axis over an extent, rounded outward to readable bounds. A
// resistance axis is 0 to 0.025 or 0.05 for small samples and else at least
// 0.05 high, widened at both ends (from 0 to 0.05 when the widening reaches
// below 0). All samples over range: 0 to `oldest`; some: the top doubled. A
// low bound that was not negative stays at least 0.
void PlotValueAxis(const PlotExtent& e, double oldest, bool resistance, double* low, double* high);

// ===== Check marks, fixture capacitance, voltage classes ============================

enum : uint32_t {
    MARK_CONNECTED = 0x0001,
    MARK_FAULT_R = 0x0002,
    MARK_FAULT_RIZ = 0x0004,
    MARK_FAULT_PRIZ = 0x0008,
    MARK_ERROR = 0x0010,
    MARK_CHECKED = 0x8000,
};
void ClearChainFlags(uint32_t bits);
void ClearWorkChainFlags(uint32_t bits);
void ClearGroupEquivFlags(uint32_t bits);
void MarkChainTested(ChainRecord* chain, int connected);
void MarkGroupTested(GroupEquivRecord* point, int connected);
void MarkChainFault(ChainRecord* chain, int fault);
void MarkPointFaults(GroupEquivRecord* point, int fault);
double LookupFixtureCap(int32_t channel1, int32_t channel2);
ChannelRecord* FindChannelOverDCClass(double U, const int32_t* channels, int count);
ChannelRecord* FindChannelOverACClass(double U, const int32_t* channels, int count);
ChannelRecord* FindChannelOverDCLimit(double U, const int32_t* points, int count);
ChannelRecord* FindChannelOverACLimit(double U, const int32_t* points, int count);
ChannelRecord* FindChainChannelOverDCLimit(double U, const int32_t* chains, int count, int allContacts);
ChannelRecord* FindChainChannelOverACLimit(double U, const int32_t* chains, int count, int allContacts);

// ===== Watched time under a test voltage =============================================

// Time in which the unit was read at its own interval. A gap between two
// readings longer than a few of the shortest interval seen (the process
// stopped, the machine stalled, the display frozen) was not watched: what
// the unit did in it is known only from the next reading, and the gap counts
// toward no period. Without an interval given the first one is never a gap:
// it is the one the readings are judged by until a shorter one comes.
struct WatchedTime {
    static constexpr double kIntervals = 5.0, kFloor = 0.5;
    explicit WatchedTime(double interval = -1.0) : shortest(interval) {}
    // A reading at now: the gap since the one before when it went unwatched
    // (else 0), added to unwatched.
    double Read(double now) {
        const double gap = last >= 0.0 ? now - last : -1.0;
        last = now;
        if (gap < 0.0) return 0.0;
        const bool missed = shortest >= 0.0 && gap > Limit();
        if (shortest < 0.0 || gap < shortest) shortest = gap;
        if (!missed) return 0.0;
        unwatched += gap;
        return gap;
    }
    // The last reading lies within the limit of now.
    bool Fresh(double now) const { return last >= 0.0 && (shortest < 0.0 || now - last <= Limit()); }
    double Limit() const { return shortest * kIntervals > kFloor ? shortest * kIntervals : kFloor; }
    double last = -1.0, shortest, unwatched = 0.0;
};

// ===== Insulation measurement with settling fit =====================================

int32_t MeasRIZ(double* value);
double RizSettleModel(double t, const double* p);
int32_t RizMinSamples(double R);
// The samples of the last series.
constexpr int RIZ_SAMPLE_MAX = 256;
extern double RizSampleTimes[RIZ_SAMPLE_MAX];
extern double RizSampleValues[RIZ_SAMPLE_MAX];
extern int32_t RizSampleCount;
extern double RizFitParams[3];
// 1 when the fit of the last settling reading did not converge within the
// sample cap: the value is the last reading, not the leakage.
extern int32_t RizUnsettled;
// The test voltage the unit reported at the end of the last insulation
// reading, the source still on; negative when it was not read (no source
// used, or the reading failed before).
extern double RizReachedVoltage;

// ===== Dry-run model =================================================================

// The real chains are the configuration block's second chain array.
extern int32_t RealChainCount;
extern int32_t SimElementCount;
extern ElementRecord* SimElements;
// Measurements of the current search.
extern int32_t MeasCounter;
void InitRealChainsFromDescribed();
void FreeRealChains();
int SimMeasPointToList(int32_t point, const int32_t* list, int count, double norm, double* R);
int SimMeasGroupToGroup(const int32_t* groupA, int countA, const int32_t* groupB, int countB, double norm,
                        double* R);
void SimMeasPair(MeasModeIndex mode, int32_t point1, int32_t point2, double* value, double* value2);

// ===== Module bindings the engine calls ===============================================
// The input-switch line of a command instrument (an index into InstrList and
// its line number). No configuration key names one, so it stays -1 and the
// meter's own XCOMM path selects the input.
extern int32_t InputSwitchInstr, InputSwitchLine;

// The group searches, and the manual measurement panel on the engine.
#include "measure/GroupSearch.h"
#include "measure/MultimeterPanel.h"
// The main unit for the floors above: one reading, and the unit's calls.
#include "measure/MainUnit.h"

// Fills the hooks of the subsystems below that the measurement engine
// serves (the hardware configuration's first); called at start-up.
void RegisterMeasureHooks();
