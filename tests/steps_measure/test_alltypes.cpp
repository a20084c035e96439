// samples/alltypes.qrx, the program that uses every step type, laid out as
// the station lays it out (the sample configuration, the harness, the
// description files and the measurement program beside it), read through
// the program's reader and run through the run loop against the stand-ins,
// the operator's dialogs answered as a person would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "py_peer.h"
#include "shell/Main.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"
#include "stepConnCrossJacks.h"
#include <Multimeter.h>
#include "measure/MultimeterPanel.h"
#include "steps_measure/ActProbe.h"
#include "../measure_panel/probe_test_util.h"

namespace {

// One list drives both the copying in SetUp and the deletion in TearDown, so a name added here is
// placed in the station folder and removed again. Both netlists are copied, so OpenStation can be
// given either.
const char* const kStationFiles[] = {"alltypes.qrx", "alltypes.qrxprog", "harness.con", "harness.cha",
                                     "instruments.cfg", "vxi6483.ini", "harness.net", "harness_good.net"};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A test calls OpenStation before Load, because OpenStation registers the step types that the
// program's steps are built from. Results then has something to read only after a run has filled
// TraceLines.
class AllTypesTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        station_ = std::string(QRX_TEST_OUT_DIR) + "/alltypes-station";
        MakeDir(station_.c_str());
        for (const char* name : kStationFiles) {
            std::string bytes;
            ASSERT_EQ(SysReadWholeFile((std::string(QRX_SAMPLES_DIR) + "/" + name).c_str(), &bytes, 0), 0) << name;
            ASSERT_EQ(SysWriteWholeFile((station_ + "/" + name).c_str(), bytes.data(), bytes.size(), 0), 0) << name;
        }
        popups_.reset();
        // Each popup is recorded and answered at once with result 1 and the other fields at their
        // defaults, so none waits for a person. The lambda holds this, so the hook must be cleared
        // before the fixture goes away.
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            a = UiPopupAnswer{};
            a.result = 1;
        });
    }
    // The order matters: the hook goes first because it points into this fixture, then parallel
    // tasks get time to finish before the instruments they may be using are closed. Only the
    // listed files are deleted; the folder stays.
    void TearDown() override {
        UiSetPopupHook(nullptr);
        WaitAllParallelTasks(10.0);
        CloseAllInstruments();
        if (instr6483) instr6483->session = 0;
        MeasStepsTest::TearDown();
        for (const char* name : kStationFiles) DeleteFile((station_ + "/" + name).c_str());
    }
    // The station's instruments opened as the program opens them at start.
    void OpenStation(const char* netlist) {
        setenv("VQ6483_CONFIG", (station_ + "/vxi6483.ini").c_str(), 1);
        setenv("VQ6483_NETLIST", (station_ + "/" + netlist).c_str(), 1);
        setenv("VQ6483_TIME_SCALE", "0", 1);
        ASSERT_EQ(LoadInstrumentsCfg((station_ + "/instruments.cfg").c_str()), 0);
        ASSERT_GE(OpenAllInstruments(), 6);
        ASSERT_NE(instr6483, nullptr);
        ASSERT_NE(instr6483->session, 0u);
        RegisterStepTypes();
        SetMainCtrlAttr(MPC_SIMULATE, ATTR_CTRL_VAL, 0);
        HwType = 4;
    }
    void Load() {
        const std::string program = station_ + "/alltypes.qrx";
        std::snprintf(Program.path, sizeof Program.path, "%s", program.c_str());
        // The folder keeps its closing slash, unlike station_. The path set above also serves the
        // later run, since RunProgramProtocol runs whatever Program.path names.
        std::snprintf(Program.folder, sizeof Program.folder, "%s/", station_.c_str());
        ASSERT_EQ(LoadTestProgram(program.c_str(), 1), 0);
    }
    // Each step's result by its number (1-based), as the run loop traced it.
    std::map<int, int> Results() const {
        std::map<int, int> out;
        for (const std::string& l : TraceLines) {
            int step = 0, result = 0;
            // Only lines yielding both numbers count: "Step 12 return 0" stores out[12] = 0, and
            // other lines are skipped. A step traced more than once keeps its last result.
            if (std::sscanf(l.c_str(), "Step %d return %d", &step, &result) == 2) out[step] = result;
        }
        return out;
    }
    std::string station_;
    std::vector<UiPopupRequest> shown_;
};

TEST_F(AllTypesTest, Explore) {
    ASSERT_EQ(UiRegisterCallbacks_Multimeter(), 0);
    // The NET environment variable picks the netlist, which must be one of the files copied by
    // SetUp; without it harness.net is used.
    OpenStation(getenv("NET") ? getenv("NET") : "harness.net");
    Operator op;
    // The answers are queued before the run because the run occupies this thread until the program
    // ends. The first waits for the probe panel's waiting text and touches X1:2; the second waits
    // for a status that begins with the found text, then closes the panel.
    op.Then([] { return ActiveProbePanel > 0 && UiTestCtrlValText(ActiveProbePanel, APROBEP_STATUSTXT) == "ожидание подключения щупа..."; },
            [this] { SimFault(Session(), "TOUCH X1:2"); })
        .Then([] { return UiTestCtrlValText(ActiveProbePanel, APROBEP_STATUSTXT).rfind("НАЙДЕНО 1", 0) == 0; },
              [] { UiTestClick(ActiveProbePanel, APROBEP_EXIT); });
    op.Start(120);
    PyPeer peer({"--port", "56483"});
    ASSERT_TRUE(peer.Started());
    Load();
    for (const auto& r : shown_) std::printf("LOAD POPUP: %s | %s\n", U(r.title).c_str(), U(r.text).c_str());
    // Emptied here so that the second listing holds only the popups of the run, not those of
    // loading.
    shown_.clear();
    UiTestWhen([] { return ConnCrossJacksRunPanel() > 0; }, [] { UiTestClick(ConnCrossJacksRunPanel(), CROSSJRUNP_OK); });
    const std::string protocol = RunProgramProtocol();
    for (const auto& r : shown_) std::printf("RUN POPUP: %d %s | %s\n", r.kind, U(r.title).c_str(), U(r.text).c_str());
    // Step numbers start at 1 and the steps array at 0, so step 1 reads steps[0].
    for (auto [step, result] : Results())
        std::printf("STEP %d %s -> %d\n", step, Program.steps[step - 1]->typeKey, result);
    std::printf("%s\n", U(protocol).c_str());
    for (const std::string& l : TraceLines) std::printf("TRACE %s", l.c_str());
    std::printf("STATUS %s\n", U(StatusText).c_str());
    // The run start empties the chain model and rebuilds the point table, so these values are what
    // the program's own steps left behind.
    std::printf("chains=%d mask=%x contacts=%d\n", d6483->chainCount, SelectedOptionMask, ContactCount);
    for (int i = 0; i < d6483->chainCount; ++i) std::printf("chain %d opt %x n %d st %d\n", d6483->chains[i].number, d6483->chains[i].optionMask, d6483->chains[i].contactCount, d6483->chains[i].checkStatus);
}

}  // namespace
