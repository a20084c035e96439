// The matrix, analyser and control-unit bindings against their stand-ins:
// the export tables, a crosspoint and a channel on the shared station, a
// sweep of a cable with a fault, the calibration on a parallel task stopped
// from the main thread, the descriptors at close, and a cyclogram stored,
// played and read back on the simulated clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/drvbind.h"
#include "hardware/vqkusta104.h"
#include "hardware/vqmatrix.h"
#include "hardware/vqvelsa.h"
#include "bind_test_util.h"
#include <map>
#include <string>

#include "hw_test_util.h"
#include "platform/sys/dynlib.h"
#include "steps/StepCommon.h"
#include "test_scratch.h"
#include "hardware/vq6483vxi_32.h"

namespace {

// The stand-ins' libraries, loaded once for the whole program.
template <class Fn>
Fn Sim(const char* library, const char* name) {
    // Freed at exit, so that nothing of them is left for the leak check.
    static struct Libraries {
        std::map<std::string, HMODULE> byName;
        ~Libraries() {
            for (auto& entry : byName)
                if (entry.second) FreeLibrary(entry.second);
        }
    } loaded;
    HMODULE& h = loaded.byName[library];
    if (!h) h = LoadLibrary(library);
    return reinterpret_cast<Fn>(GetProcAddress(h, name));
}

int32_t StationLine(const char* tag, int channel) {
    auto fn = Sim<int32_t (*)(const char*, int32_t)>("vqsimcore.dll", "vqsim_line");
    EXPECT_NE(fn, nullptr);
    return fn ? fn(tag, channel) : -1;
}

void Station(const char* statement) {
    auto fn = Sim<int32_t (*)(const char*)>("vqsimcore.dll", "vqsim_set");
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(statement), 0) << statement;
}

std::string VelsaJournal() {
    auto fn = Sim<int32_t (*)(char*, int32_t, int32_t)>("vqvelsa_32.dll", "vqvelsasim_journal");
    EXPECT_NE(fn, nullptr);
    std::string text(65536, '\0');
    if (fn) fn(text.data(), static_cast<int32_t>(text.size()), 1);
    text.resize(std::strlen(text.c_str()));
    return text;
}

class StandIn29 : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        Station("CLEAR");
        Station("TIME_SCALE 0");
        ASSERT_NE(LoadMatrixDriver(nullptr), nullptr);
        ASSERT_NE(LoadVelsaDriver(nullptr), nullptr);
        ASSERT_NE(LoadKusta104Driver(nullptr), nullptr);
    }
    void TearDown() override {
        // The modules' clock back at real time, as a fresh process has it: a
        // harness relay on a module's line is timed on it.
        Station("TIME_SCALE 1");
        HwTest::TearDown();
    }
};

}  // namespace

TEST_F(StandIn29, BindingTablesMatchTheStandInsExports) {
    struct Family {
        DrvBinding* binding;
        int count;
        const char* library;
    } families[] = {{&MatrixBinding, 47, "vqmatrix_32.dll"},
                    {&VelsaBinding, 87, "vqvelsa_32.dll"},
                    {&Kusta104Binding, 63, "vqkusta104_32.dll"}};
    for (const Family& f : families) {
        EXPECT_EQ(f.binding->exportCount, f.count) << f.library;
        HMODULE h = LoadLibrary(f.library);
        ASSERT_NE(h, nullptr) << f.library;
        for (int i = 0; i < f.binding->exportCount; ++i) {
            EXPECT_NE(GetProcAddress(h, f.binding->exportNames[i]), nullptr) << f.binding->exportNames[i];
            EXPECT_NE(f.binding->entries[i].load(), nullptr) << f.binding->exportNames[i];
        }
    }
}

TEST_F(StandIn29, MatrixCrosspointsOnTheStation) {
    uint32_t vi = 0;
    ASSERT_EQ(vqmatrix_init("NARVI50x8::1", 1, 1, &vi), 0);
    int32_t lines = 0, chans = 0;
    EXPECT_EQ(vqmatrix_conf_nlines_q(vi, &lines, nullptr), 0);
    EXPECT_EQ(vqmatrix_conf_nchans_q(vi, &chans, nullptr), 0);
    EXPECT_EQ(lines, 8);
    EXPECT_EQ(chans, 50);
    const uint32_t entries[] = {0x4, 7, 0x3, 50};
    EXPECT_EQ(vqmatrix_route_gp(vi, 2, entries, 1, 0), 0);
    EXPECT_EQ(StationLine("NARVI50X8::1", 7), 3);
    EXPECT_EQ(StationLine("NARVI50X8::1", 50), 1);
    // A line or channel beyond the matrix refuses the call whole.
    const uint32_t bad[] = {0x1, 8, 0x100, 9};
    EXPECT_EQ(vqmatrix_route_gp(vi, 2, bad, 1, 0), static_cast<int32_t>(0xBFFC0002));
    EXPECT_EQ(StationLine("NARVI50X8::1", 8), 0);
    int32_t count = 0;
    uint16_t back[600] = {};
    EXPECT_EQ(vqmatrix_route_q(vi, &count, back), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 4), (std::vector<uint16_t>{0x4, 7, 0x3, 50}));
    EXPECT_EQ(vqmatrix_route_off_all(vi, 0), 0);
    EXPECT_EQ(StationLine("NARVI50X8::1", 7), 0);
    EXPECT_EQ(vqmatrix_route_q(vi, &count, back), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(vqmatrix_close(vi), 0);
}

TEST_F(StandIn29, SweepOfACableShowsItsLossAndTheFaultsNotch) {
    uint32_t vi = 0;
    ASSERT_EQ(vqvelsa_init("VELSA::1", 1, 1, &vi), 0);
    auto set = Sim<int32_t (*)(uint32_t, const char*)>("vqvelsa_32.dll", "vqvelsasim_set");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set(vi, "FAULT 2.0 25"), 0);  // notch at v / 8 m = 24.7 MHz
    const int points = 201;
    std::vector<float> values(points), freqs(points);
    uint32_t count = 0;
    int32_t status = 0;
    ASSERT_EQ(VelsaSetUpSweeps(vi, 40000), 0);
    ASSERT_EQ(VelsaSweep(vi, 10e6, 40e6, points, values.data(), freqs.data(), &count, 60.0, nullptr, &status),
              VELSA_DONE)
        << status;
    ASSERT_EQ(count, static_cast<uint32_t>(points));
    EXPECT_FLOAT_EQ(freqs.front(), 10e6f);
    EXPECT_FLOAT_EQ(freqs.back(), 40e6f);
    int deepest = 0;
    for (int i = 0; i < points; ++i)
        if (values[i] < values[deepest]) deepest = i;
    EXPECT_NEAR(freqs[deepest], 0.66 * 299792458.0 / 8.0, 0.2e6);
    EXPECT_LT(20 * std::log10(values[deepest]), 20 * std::log10(values[0]) - 20.0);
    // Away from the notch the loss rises with frequency.
    EXPECT_GT(values[0], values[points - 1]);
    EXPECT_EQ(VelsaOpenDescriptorCount(vi), 1);

    ASSERT_EQ(set(vi, "NOFAULT"), 0);
    ASSERT_EQ(VelsaSweep(vi, 10e6, 40e6, points, values.data(), freqs.data(), &count, 60.0, nullptr, &status),
              VELSA_DONE);
    for (int i = 1; i < points; ++i) EXPECT_LE(values[i], values[i - 1]) << i;
    // The two sweeps' descriptors go before the close.
    EXPECT_EQ(VelsaOpenDescriptorCount(vi), 2);
    VelsaJournal();
    EXPECT_EQ(vqvelsa_close(vi), 0);
    EXPECT_EQ(VelsaJournal(),
              "+vqvelsa_free_descriptor;-vqvelsa_free_descriptor;+vqvelsa_free_descriptor;-vqvelsa_free_descriptor");
    EXPECT_EQ(VelsaOpenDescriptorCount(vi), 0);
}

TEST_F(StandIn29, CalibrationOnATaskTimedOutNeverOverlapsTheReset) {
    uint32_t vi = 0;
    ASSERT_EQ(vqvelsa_init("VELSA::2", 1, 1, &vi), 0);
    auto overlaps = Sim<int32_t (*)(uint32_t)>("vqvelsa_32.dll", "vqvelsasim_overlaps");
    auto set = Sim<int32_t (*)(uint32_t, const char*)>("vqvelsa_32.dll", "vqvelsasim_set");
    ASSERT_NE(overlaps, nullptr);
    int32_t status = -1;
    // At once: the calibration ends in time and is written.
    ASSERT_EQ(VelsaCalibrate(vi, 80000, 1e6, 100e6, 20, 1, 60.0, nullptr, &status), VELSA_DONE) << status;
    EXPECT_EQ(status, 0);
    std::string j = VelsaJournal();
    EXPECT_NE(j.find("-vqvelsa_calibration_S_step;+vqvelsa_calibration_S_finish;-vqvelsa_calibration_S_finish;"
                     "+vqvelsa_calibration_S_write;-vqvelsa_calibration_S_write"),
              std::string::npos)
        << j;

    // In real time the step takes 20 * 0.05 s; the wait gives up after 0.05 s,
    // at once, while the step is still inside the library.
    ASSERT_EQ(set(vi, "CALTIME 0.05"), 0);
    Station("TIME_SCALE 1");
    int polls = 0;
    EXPECT_EQ(VelsaCalibrate(vi, 80000, 1e6, 100e6, 20, 1, 0.05, [&](double) { return ++polls < 0; }, &status),
              VELSA_TIMED_OUT);
    EXPECT_GT(polls, 0);
    j = VelsaJournal();
    EXPECT_EQ(j.find("-vqvelsa_calibration_S_step"), std::string::npos) << j;
    // The task ends by itself, resets the analyser on its way out and frees what it owned.
    EXPECT_TRUE(UiTestPumpUntil([] { return BusyParallelTaskCount() == 0; }, 10000));
    j += VelsaJournal();
    const size_t stepEnd = j.find("-vqvelsa_calibration_S_step");
    const size_t reset = j.find("+vqvelsa_reset;");
    ASSERT_NE(stepEnd, std::string::npos) << j;
    ASSERT_NE(reset, std::string::npos) << j;
    EXPECT_LT(stepEnd, reset) << j;
    // Given up: no finish and no write after the step.
    EXPECT_EQ(j.find("calibration_S_write"), std::string::npos) << j;
    EXPECT_EQ(j.find("calibration_S_finish"), std::string::npos) << j;
    EXPECT_EQ(overlaps(vi), 0);
    // Nothing of it stops a later run.
    EXPECT_EQ(StopRequested.load(), 0);
    EXPECT_EQ(vqvelsa_close(vi), 0);
}

TEST_F(StandIn29, CyclogramStoredPlayedAndReadBack) {
    uint32_t vi = 0;
    ASSERT_EQ(vqkusta104_init("KUSTA::1", 1, 1, &vi), 0);
    const uint16_t first[] = {1, 5, 2, 6};
    const uint16_t off[] = {0, 0};
    ASSERT_EQ(vqkusta104_seq_delete(vi, 0), 0);
    ASSERT_EQ(vqkusta104_seq_define(vi, 1, 4), 0);
    ASSERT_EQ(vqkusta104_seq_add_route(vi, 1, 0.1, 2, first), 0);
    ASSERT_EQ(vqkusta104_seq_add_delay(vi, 1, 0.2), 0);
    ASSERT_EQ(vqkusta104_seq_add_route(vi, 1, 0.3, 1, off), 0);
    ASSERT_EQ(vqkusta104_seq_add_repeat(vi, 1, 0.0, 1), 0);
    auto seqText = Sim<int32_t (*)(uint32_t, int32_t, char*, int32_t)>("vqkusta104_32.dll", "vqkusta104sim_seq");
    ASSERT_NE(seqText, nullptr);
    char text[512] = "";
    ASSERT_EQ(seqText(vi, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "route 0.1 1:5 2:6;delay 0.2;route 0.3 0:0;repeat 0 1");

    auto now = Sim<double (*)()>("vqsimcore.dll", "vqsim_now");
    ASSERT_NE(now, nullptr);
    const double t0 = now();
    ASSERT_EQ(vqkusta104_seq_start(vi, 1, 0), 0);
    int32_t count = 0;
    uint16_t back[600] = {};
    // Nothing before the first delay; the poll moves the clock on.
    EXPECT_EQ(vqkusta104_route_q(vi, &count, back), 0);
    EXPECT_EQ(count, 0);
    int32_t state = 1, seq = 0, item = 0, reps = 0;
    EXPECT_EQ(vqkusta104_seq_state(vi, &state, &seq, &item, &reps), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(vqkusta104_route_q(vi, &count, back), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 4), (std::vector<uint16_t>{1, 5, 2, 6}));
    EXPECT_EQ(StationLine("KUSTA::1", 6), 2);
    for (int polls = 0; state && polls < 20; ++polls) vqkusta104_seq_state(vi, &state, &seq, &item, &reps);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(reps, 1);
    // Twice round: 2 * (0.1 + 0.2 + 0.3) s of simulated time.
    EXPECT_NEAR(now() - t0, 1.2, 1e-6);
    EXPECT_EQ(vqkusta104_route_q(vi, &count, back), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(vqkusta104_close(vi), 0);
}

namespace {

// A harness relay whose coil is crosspoint line 3 / channel 7 of a NARVI50x8.
class MatrixHarness : public MainUnitTest {
protected:
    void SetUp() override {
        MainUnitTest::SetUp();
        net_ = Cp1251Path(TestScratchTestDir(), "/qrx-matrix.net");
        const std::string text = "CONNECTOR X 0 4\nRELAY NARVI50X8/7/3 X:1 X:2 no 10 5\n";
        ASSERT_EQ(SysWriteWholeFile(net_.c_str(), text.data(), text.size(), 0), 0);
        setenv("VQ6483_NETLIST", SysDiskPath(net_.c_str()).c_str(), 1);
        Station("CLEAR");
    }
    void TearDown() override {
        unsetenv("VQ6483_NETLIST");
        DeleteFile(net_.c_str());
        MainUnitTest::TearDown();
    }
    double Measure(uint32_t vi) {
        double v = 0.0;
        EXPECT_EQ(vq6483_measure(vi, &v, nullptr), 0);
        return v;
    }
    std::string net_;
};

}  // namespace

TEST_F(MatrixHarness, CrosspointClosedIsMeasuredThroughTheMainUnit) {
    LoadMain();
    const uint32_t vi = OpenUnit();
    ASSERT_NE(vi, 0u);
    ASSERT_NE(LoadMatrixDriver(nullptr), nullptr);
    uint32_t m = 0;
    ASSERT_EQ(vqmatrix_init("NARVI50x8", 1, 1, &m), 0);
    ASSERT_EQ(vq6483_set_meas_mode(vi, 5), 0);
    ASSERT_EQ(vq6483_conn_2p(vi, 1, 0, 1), 0);
    ASSERT_EQ(vq6483_do_connect(vi), 0);
    EXPECT_EQ(Measure(vi), 9.9e37);  // the contact open at rest
    const uint32_t wrongLine[] = {0x2, 7};
    ASSERT_EQ(vqmatrix_route_gp(m, 1, wrongLine, 1, 0), 0);
    Measure(vi);
    EXPECT_EQ(Measure(vi), 9.9e37);  // another line of the channel: the coil stays dead
    ASSERT_EQ(vqmatrix_route_off_all(m, 0), 0);
    const uint32_t crosspoint[] = {0x4, 7};
    ASSERT_EQ(vqmatrix_route_gp(m, 1, crosspoint, 1, 0), 0);
    Measure(vi);  // the contact makes during this reading
    EXPECT_NEAR(Measure(vi), 0.05, 1e-6);
    ASSERT_EQ(vqmatrix_route_off_all(m, 0), 0);
    Measure(vi);
    EXPECT_EQ(Measure(vi), 9.9e37);
    EXPECT_EQ(vqmatrix_close(m), 0);
}

TEST_F(StandIn29, AnAnalysersRecordClosesThroughTheBindingThatFreesItsDescriptors) {
    CfgFile cfg("[COMMON]\n[INSTR1]\nTYPENAME = VELSA\nMODEL = VELSA\nDriver = vqvelsa_32.dll\nPrefix = vqvelsa\n"
                "INTF = TCPIP\nP1 = RF1 TCPIP::1::INSTR\nP1ID = v\n");
    ASSERT_EQ(Load(cfg.path()), 0);
    InstrRecord* r = Instr("RF1");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->driverFile, "vqvelsa_32.dll");
    ASSERT_EQ(r->close, &vqvelsa_close);
    // Opened through the record's own init entry.
    auto init = reinterpret_cast<DrvInitFn>(r->init);
    ASSERT_NE(init, nullptr);
    char resource[] = "VELSA::CFG";
    ASSERT_EQ(init(resource, 1, 1, &r->session), 0);
    uint32_t d = 0;
    ASSERT_EQ(vqvelsa_create_descriptor(r->session, &d), 0);
    VelsaJournal();
    EXPECT_EQ(r->close(r->session), 0);
    EXPECT_EQ(VelsaJournal(), "+vqvelsa_free_descriptor;-vqvelsa_free_descriptor");
    r->session = 0;
}
