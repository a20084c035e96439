// Helpers of the measurement-step tests: the main unit opened on the
// stand-in with a netlist and named channels, the chain model filled as a
// netlist wires it, the run protocol read back, the stand-in's counters.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/systime.h"
#include "steps_test_util.h"

// The stand-in's counters (its header's VQ6483SIM_ indexes).
constexpr int VQ6483SIM_CONNECTS = 3;
constexpr int VQ6483SIM_MEASUREMENTS = 4;
constexpr int VQ6483SIM_HV_ONS = 9;
constexpr int VQ6483SIM_HV_OFFS = 10;
constexpr int VQ6483SIM_HV_ON = 11;
constexpr int VQ6483SIM_STALLS = 15;

class MeasStepsTest : public StepsTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the unit on a netlist (at once, TIME_SCALE 0) with the channel
    // lines of the main unit ("P1C1 = X1:1-10" ...), points channels.
    void OpenHarness(const std::string& netlist, const std::string& channelLines, int points);
    // The instruments of the configuration loaded and the main unit opened
    // through the stand-in, simulation off.
    void OpenMainUnit(const char* cfgPath);
    // A chain of the model: its number and its contacts by name.
    void AddChain(int number, const std::vector<std::string>& contacts, uint32_t options = 0);
    // The sample harness's chains, numbered from 1 as samples/harness.net
    // wires them; with the fault chains also X2:9 (its leak to the shield),
    // X1:9 and X1:10 (the short between them), each a chain of its own.
    void AddSampleChains(bool faultChains = true);
    // A linked pair of the model (its norm empty).
    void AddPair(const std::string& a, const std::string& b);
    StepTypeMethods* Type(const char* key) { return FindStepType(key); }
    // A step's describe text.
    std::string Describe(StepRecord* s);
    // A step added and loaded from a "params" element with the attributes
    // given as written ("I=\"2.5\" R4X=\"1\"").
    StepRecord* Loaded(const char* key, const std::string& params);
    // The attributes a step saves, "name=value " each, in their order.
    std::string Saved(StepRecord* s);
    // Runs the program with the run protocol written to a file (lines of the
    // level and above); its text.
    std::string RunWithProtocol(int level = 1);
    // Runs the program at Program.path; the protocol written beside it, deleted.
    std::string RunProgramProtocol(int level = 1);
    // Times this thread (Timer, Delay, Sleep) on the main unit's simulated
    // clock until the test ends (a TearDown and SetUp within it keep it), so
    // that what the system does by the clock comes out the same on a loaded
    // machine as on an idle one.
    void UseStandInClock();
    // The thread was on that clock when a TearDown within the test took it off.
    bool standInClock_ = false;
    // The stand-in's counter (VQ6483SIM_...).
    int64_t Counter(int index);
    void ResetCounters();
    // The step that describes the UUT at run time (the run start rebuilds
    // the point table and empties the chain model): it names the main
    // unit's points after its channels and fills the chains and pairs.
    // Its action also serves the steps "счетчики" (the stand-in's counters
    // zeroed) and "итог" (the connections and readings since then kept).
    void AddUutStep();
    int64_t stepConnects_ = -1, stepReadings_ = -1;
    void NameMainContacts();
    // The channels of every instrument named as their contacts (a command
    // unit's lines too).
    void NameAllContacts();
    void ApplyModel();
    struct SavedChain {
        int number;
        std::vector<std::string> contacts;
        uint32_t options;
    };
    void FillChain(const SavedChain& chain);
    void FillPair(const std::string& a, const std::string& b);
    std::vector<SavedChain> chains_;
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::string netlistPath_;
    // The stand-in's TIME_SCALE for OpenHarness: 0 answers at once, 1 real time.
    std::string timeScale_ = "0";
    // Its CLOCK_SLEEP: at TIME_SCALE 0 the real seconds a wait on its clock
    // sleeps per second; 0 for a test whose thread waits on nothing but the
    // unit (no parallel task, no module pulse), whose waits then cost no time.
    std::string clockSleep_ = "1";
};

// A statement to the stand-in's running unit through its fault export
// ("DOOR 1", "TOUCH X1:2"); its status, -1 without the export.
int32_t SimFault(uint32_t session, const char* statement);
// A statement to the stand-ins' station ("FAIL export:call:status" from now
// on, "CLEAR"); its status, -1 without the export.
int32_t StationSet(const char* statement);
// The points the main unit has applied on a bus now (route query); -1 on error.
int ConnectedPoints(uint32_t session);
// The stand-in's readings of the pair a-b: {all, with an intermittent
// contact open on the path, with a pattern contact at its second value}.
std::vector<uint64_t> PairReadings(uint32_t session, int32_t a, int32_t b);
void ResetPairReadings(uint32_t session);
// The closings of the relays of the points first .. first+count-1 since the
// session opened.
std::vector<uint64_t> PointCloses(uint32_t session, int32_t first, int32_t count);
// What the call writes into the run protocol (a file of its own, every level kept).
std::string ProtocolOf(const std::function<void()>& call);
// Writes a file of the temporary folder (the test process's own); its path.
std::string WriteTempFile(const std::string& name, const std::string& text);
// A station folder of the test's own in the folder (prefix, the test's
// name and a unique ending): CTest runs the cases side by side, and runs
// of the whole program may run beside each other.
std::string MakeStationFolder(const std::string& in, const std::string& prefix);
// Copies samples/ files into the folder: {name there, name in samples/}.
void CopySampleFiles(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files);
// Deletes every file of the folder (read-only ones too) and the folder.
void RemoveStationFolder(const std::string& folder);
// The report lines between the continuity heading and the end of the run.
std::string ContinuitySection(const std::string& protocol);
