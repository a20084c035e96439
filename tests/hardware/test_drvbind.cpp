// The main unit's driver binding: a missing library or entry, the staging
// counters, the source guards and the waits, against the stand-in and
// against a library that has only a few of the entries.
#include <algorithm>
#include <cstring>
#include <functional>

#include "hardware/bu6483l.h"

#include "bind_test_util.h"
#include "instr_test_util.h"
#include "platform/sys/systime.h"
#include "platform/visa/visa.h"
#include "hardware/vq6483vxi_32.h"

namespace {

constexpr int32_t kNoLib = static_cast<int32_t>(0xBFFF009E);

std::string StatusDesc(int32_t status) {
    char text[256] = "";
    viStatusDesc(VI_NULL, status, text);
    return text;
}

MeasSettingsImage& Meas() { return d6483->meas; }

TEST_F(MainUnitTest, MissingLibraryAnswersLibraryNotFoundEverywhere) {
    LoadMain("vq6483absent.dll");
    auto log = StartLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Не найден драйвер vq6483absent.dll."), log.end()) << Utf8(log);
    EXPECT_EQ(LoadMainDriver(nullptr), nullptr);

    Bus1PointCount = 3;
    Bus2PointCount = 2;
    StagedSwitchTime = 0.0;
    Meas().hvOn = 1;
    double v = 1.0;
    int32_t state = 0, n = 0;
    uint32_t vi = 0;
    const std::pair<const char*, std::function<int32_t()>> calls[] = {
        {"init", [&] { return vq6483_init(&n, &n, &n, &vi); }},
        {"conn_2p", [] { return vq6483_conn_2p(5, 1, 0, 1); }},
        {"conn_p", [] { return vq6483_conn_p(5, 0, 1); }},
        {"conn_off_all", [] { return vq6483_conn_off_all(5); }},
        {"do_connect", [] { return vq6483_do_connect(5); }},
        {"measure", [&] { return vq6483_measure(5, &v, nullptr); }},
        {"set_meas_mode", [] { return vq6483_set_meas_mode(5, 5); }},
        {"OnU", [] { return vq6483_OnU(5); }},
        {"OffU", [] { return vq6483_OffU(5); }},
        {"OnCurr", [] { return vq6483_OnCurr(5); }},
        {"stop", [] { return vq6483_stop(5); }},
        {"close", [] { return vq6483_close(5); }},
        {"attr32", [] { return vq6483_attr32(5, 0, 1, 0); }},
        {"check_state_ext", [&] { return vq6483_check_state_ext(5, &state, &v, &v); }},
        {"check_instruments_link", [] { return vq6483_check_instruments_link(5); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), kNoLib) << name;
    // Nothing the binding keeps changed on the way.
    EXPECT_EQ(Bus1PointCount, 3);
    EXPECT_EQ(Bus2PointCount, 2);
    EXPECT_EQ(StagedSwitchTime, 0.0);
    EXPECT_EQ(Meas().hvOn, 1);
    // Without a session nothing is connected: the link counts as good.
    EXPECT_EQ(vq6483_check_instruments_link(0), 0);

    char text[256] = "";
    EXPECT_EQ(vq6483_error_message(5, kNoLib, text), kNoLib);
    EXPECT_EQ(std::string(text), StatusDesc(kNoLib));
}

TEST_F(MainUnitTest, LibraryWithFewEntriesBindsWhatItHas) {
    FewJournal();
    LoadMain("vq6483few.dll");
    // Every load sets attribute 100 to 0 with session 0, also when loaded before.
    EXPECT_EQ(FewJournal(), "attr32 0 0 100 0");
    void* first = LoadMainDriver(nullptr);
    char name[32] = "x";
    EXPECT_EQ(LoadMainDriver(name), first);
    EXPECT_NE(first, nullptr);
    EXPECT_STREQ(name, "vq6483few.dll");
    EXPECT_EQ(FewJournal(), "attr32 0 0 100 0;attr32 0 0 100 0");
    // The record's standard entries come only from what the library has.
    EXPECT_EQ(instr6483->init, nullptr);
    EXPECT_EQ(instr6483->initEx, nullptr);
    EXPECT_NE(instr6483->flags & INSTR_MAIN, 0u);

    EXPECT_EQ(vq6483_conn_2p(5, 1, 3, 4), 0);
    EXPECT_EQ(FewJournal(), "conn_2p 5 1 3 4");
    double v = 1.0, v1 = 9.0, v2 = 9.0;
    EXPECT_EQ(vq6483_measure(5, &v, nullptr), kNoLib);

    // Without its own entry the extended state comes from the plain one.
    int32_t state = 0;
    EXPECT_EQ(vq6483_check_state_ext(5, &state, &v1, &v2), 0);
    EXPECT_EQ(state, 7);
    EXPECT_EQ(v1, 0.0);
    EXPECT_EQ(v2, 0.0);
    EXPECT_EQ(FewJournal(), "check_state 5");

    // A missing link check is no good link.
    EXPECT_EQ(vq6483_check_instruments_link(5), kNoLib);
    char text[256] = "";
    EXPECT_EQ(vq6483_error_message(5, static_cast<int32_t>(0xBFFC0801), text), kNoLib);
    EXPECT_EQ(std::string(text), StatusDesc(static_cast<int32_t>(0xBFFC0801)));
}

TEST_F(MainUnitTest, ModeSetUpSwitchesHighVoltageAndSourceOffFirst) {
    LoadMain("vq6483few.dll");
    struct Case {
        uint32_t vi;
        int hv, source;
        const char* journal;
    } cases[] = {
        {5, 0, 0, "set_meas_mode 5 9"},
        {5, 1, 0, "OffU 5;set_meas_mode 5 9"},
        {5, 0, 1, "OffU 5;stop 5;set_meas_mode 5 9"},  // stop switches the source off first
        {5, 1, 1, "OffU 5;set_meas_mode 5 9"},         // OffU took the source down as well
        {0, 1, 1, "set_meas_mode 0 9"},                // no session: only the driver
    };
    for (const Case& c : cases) {
        Meas().hvOn = c.hv;
        Meas().currentSourceOn = c.source;
        FewJournal();
        EXPECT_EQ(vq6483_set_meas_mode(c.vi, 9), 0);
        EXPECT_EQ(FewJournal(), c.journal) << c.vi << " " << c.hv << c.source;
    }
    Meas().hvOn = 0;
    Meas().currentSourceOn = 1;
    FewJournal();
    EXPECT_EQ(vq6483_mode_RIZ(5, 500.0, 1e9), 0);
    EXPECT_EQ(FewJournal(), "OffU 5;stop 5;mode_RIZ 5 500 1e+09");
    // An export the library lacks is refused before anything is switched.
    Meas().hvOn = 1;
    EXPECT_EQ(vq6483_mode_PRIZ(5, 500.0, 0.01, 0), kNoLib);
    EXPECT_EQ(FewJournal(), "");
    EXPECT_EQ(Meas().hvOn, 1);
}

TEST_F(MainUnitTest, OnURefusesAfterAFailedLinkRepair) {
    LoadMain("vq6483few.dll");
    FewJournal();
    Meas().LinkRepairState = 3;
    EXPECT_EQ(vq6483_OnU(5), static_cast<int32_t>(0xBFFF00A6));
    EXPECT_EQ(FewJournal(), "");
    EXPECT_EQ(Meas().hvOn, 0);
    EXPECT_EQ(Meas().LinkRepairState, 3);

    // A lost link seen before is cleared by the next switch-on; a running
    // source is stopped first.
    Meas().LinkRepairState = 1;
    Meas().currentSourceOn = 1;
    EXPECT_EQ(vq6483_OnU(5), 0);
    EXPECT_EQ(FewJournal(), "OffU 5;stop 5;OnU 5");
    EXPECT_EQ(Meas().LinkRepairState, 0);
    EXPECT_EQ(Meas().hvOn, 1);

    // Without a session the driver is not called, and the flag is set.
    Meas().hvOn = 0;
    Meas().LinkRepairState = 3;
    EXPECT_EQ(vq6483_OnU(0), 0);
    EXPECT_EQ(FewJournal(), "");
    EXPECT_EQ(Meas().hvOn, 1);
}

TEST_F(MainUnitTest, OffUWithoutSessionOnlyClearsTheFlags) {
    LoadMain("vq6483few.dll");
    Meas().hvOn = 1;
    Meas().currentSourceOn = 1;
    Meas().hvEndTime = 12.5;
    Meas().current.current = 5.0;  // a discharge wait would take 0.34 s
    Fakes().attention = 1;
    FewJournal();
    double start = Timer();
    EXPECT_EQ(vq6483_OffU(0), 0);
    EXPECT_LT(Timer() - start, 0.25);
    EXPECT_EQ(FewJournal(), "");
    EXPECT_EQ(Meas().hvOn, 0);
    EXPECT_EQ(Meas().currentSourceOn, 0);
    EXPECT_EQ(Meas().hvEndTime, -1.0);
    EXPECT_EQ(Fakes().attention, 0);  // the warning was taken down
}

TEST_F(MainUnitTest, OffUWaitsForTheSourceByItsCurrent) {
    LoadMain("vq6483few.dll");
    struct Case {
        double current;
        int source;
        double wait;
    } cases[] = {{0.5, 1, 0.115}, {0.1, 1, 0.0135}, {0.02, 1, 0.0}, {0.5, 0, 0.0}};
    for (const Case& c : cases) {
        Meas().current.current = c.current;
        Meas().currentSourceOn = c.source;
        FewJournal();
        double start = Timer();
        EXPECT_EQ(vq6483_OffU(5), 0);
        double took = Timer() - start;
        EXPECT_GE(took, c.wait - 0.001) << c.current;
        // Room for a loaded machine, still short of the next case's wait.
        EXPECT_LT(took, c.wait + 0.09) << c.current;
        EXPECT_EQ(FewJournal(), "OffU 5");
        EXPECT_EQ(Meas().currentSourceOn, 0);
    }
}

TEST_F(MainUnitTest, CurrentSourceAndCloseGuards) {
    LoadMain("vq6483few.dll");
    FewJournal();
    Meas().hvOn = 1;
    double before = Timer();
    EXPECT_EQ(vq6483_OnCurr(5), 0);
    EXPECT_EQ(FewJournal(), "OffU 5;OnCurr 5");
    EXPECT_EQ(Meas().currentSourceOn, 1);
    double on = Meas().currentOnTime;
    EXPECT_GE(on, before);
    // Already on: the time it came on stays.
    EXPECT_EQ(vq6483_OnCurr(5), 0);
    EXPECT_EQ(Meas().currentOnTime, on);
    FewJournal();

    // close switches everything off first, whatever the flags say.
    Meas().currentSourceOn = 0;
    EXPECT_EQ(vq6483_close(5), 0);
    EXPECT_EQ(FewJournal(), "OffU 5;stop 5;close 5");
}

TEST_F(MainUnitTest, StagingCountersAndStagedSwitchTime) {
    LoadMain();
    uint32_t vi = OpenUnit();
    ASSERT_NE(vi, 0u);
    const int32_t two[2] = {1, 2};
    const int32_t three[3] = {3, 4, 5};
    const int32_t five[5] = {6, 7, 8, 9, 10};
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t bus1, bus2;  // before
        int32_t want1, want2;
    } cases[] = {
        {"p bus 1", [&] { return vq6483_conn_p(vi, 1, 1); }, 0, 0, 1, 0},
        {"p bus 2", [&] { return vq6483_conn_p(vi, 2, 1); }, 0, 0, 0, 1},
        {"p off from bus 1", [&] { return vq6483_conn_p(vi, 0, 1); }, 2, 3, 1, 3},
        {"p off from bus 2", [&] { return vq6483_conn_p(vi, 0, 1); }, 0, 3, 0, 2},
        {"p off, none staged", [&] { return vq6483_conn_p(vi, 0, 1); }, 0, 0, 0, 0},
        {"p command word", [&] { return vq6483_conn_p(vi, 0x12121212, 0); }, 2, 3, 2, 3},
        {"gp bus 1", [&] { return vq6483_conn_gp(vi, 1, three, 3); }, 1, 1, 4, 1},
        {"gp bus 2", [&] { return vq6483_conn_gp(vi, 2, three, 3); }, 1, 1, 1, 4},
        {"gp off from bus 1", [&] { return vq6483_conn_gp(vi, 0, three, 3); }, 3, 5, 0, 5},
        {"gp off from bus 2", [&] { return vq6483_conn_gp(vi, 0, three, 3); }, 2, 5, 2, 2},
        {"gp off, more than staged", [&] { return vq6483_conn_gp(vi, 0, three, 3); }, 2, 2, 2, 2},
        {"2p off", [&] { return vq6483_conn_2p(vi, 0, 1, 2); }, 2, 3, 1, 2},
        {"2p off, bus 2 empty", [&] { return vq6483_conn_2p(vi, 0, 1, 2); }, 1, 0, 0, 0},
        {"2p state 1", [&] { return vq6483_conn_2p(vi, 1, 1, 2); }, 0, 0, 1, 1},
        {"2p state 2", [&] { return vq6483_conn_2p(vi, 2, 1, 2); }, 1, 1, 2, 2},
        {"2gp off", [&] { return vq6483_conn_2gp(vi, 0, two, 2, three, 3); }, 2, 3, 0, 0},
        {"2gp off, partly", [&] { return vq6483_conn_2gp(vi, 0, two, 2, three, 3); }, 1, 5, 1, 2},
        {"2gp state 1", [&] { return vq6483_conn_2gp(vi, 1, two, 2, three, 3); }, 0, 0, 2, 3},
        {"2gp state 2", [&] { return vq6483_conn_2gp(vi, 2, two, 2, three, 3); }, 0, 0, 3, 2},
        {"halfbuf off", [&] { return vq6483_conn_gp_halfbuf(vi, 0, five, 5, 0); }, 3, 1, 1, 1},
        {"halfbuf on", [&] { return vq6483_conn_gp_halfbuf(vi, 1, five, 5, 0); }, 1, 1, 3, 3},
    };
    for (const Case& c : cases) {
        Bus1PointCount = c.bus1;
        Bus2PointCount = c.bus2;
        StagedSwitchTime = 0.0;
        EXPECT_GE(c.call(), 0) << c.what;
        EXPECT_EQ(Bus1PointCount, c.want1) << c.what;
        EXPECT_EQ(Bus2PointCount, c.want2) << c.what;
        EXPECT_EQ(StagedSwitchTime, -1.0) << c.what;
    }

    Bus1PointCount = 4;
    Bus2PointCount = 4;
    double before = Timer();
    EXPECT_EQ(vq6483_conn_off_all(vi), 0);
    EXPECT_EQ(Bus1PointCount, 0);
    EXPECT_EQ(Bus2PointCount, 0);
    EXPECT_GE(StagedSwitchTime, before);
    EXPECT_LE(StagedSwitchTime, Timer());
    EXPECT_EQ(vq6483_do_connect(vi), 0);
    EXPECT_EQ(StagedSwitchTime, 0.0);
}

TEST_F(MainUnitTest, EveryMainDriverNameLoadsTheOneLibrary) {
    CfgFile f("[INSTR1]\nTYPENAME = CMDUNIT\nMODEL = CMD6483VXI\nDriver = VQ6483VXI3.DLL\n"
              "P1 = CMD 1:1\nP1ID = c\n");
    ASSERT_EQ(Load(f.path()), 0);
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
    InstrRecord* r = Instr("CMD");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->driverFile, "vq6483vxi_32.dll");
    EXPECT_EQ(r->flags & INSTR_MAIN, 0u);  // the command unit is no main unit
    void* lib = LoadMainDriver(nullptr);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(reinterpret_cast<DrvProc>(r->init),
              GetProcAddress(static_cast<HMODULE>(lib), "vq6483_init"));
    EXPECT_NE(r->initEx, nullptr);
    EXPECT_NE(r->revisionQuery, nullptr);
}

TEST_F(MainUnitTest, DriversOfTheSystemGetTheirEntries) {
    CfgFile f("[INSTR1]\nTYPENAME = POWER\nMODEL = PELTIS\nDriver = PELTIS\nINTF = ASRL\n"
              "P1 = PS1 ASRL3::INSTR\nP1ID = a\n"
              "[INSTR2]\nTYPENAME = LOBRA\nMODEL = LOBRA\nDriver = VQLOBRACMD\nP1 = HV1 2:7\nP1ID = b\n"
              "[INSTR3]\nTYPENAME = BU6483L\nMODEL = BU\nDriver = BU6483L\nINTF = ASRL\n"
              "P1 = BU ASRL1::INSTR\nP1ID = c\n"
              "[INSTR4]\nTYPENAME = METER\nMODEL = METER\nDriver = MESSAGEBASED\nINTF = TCPIP\n"
              "P1 = MB1 TCPIP::10.0.0.1::INSTR\nP1ID = d\n"
              "[INSTR5]\nTYPENAME = METER2\nMODEL = METER2\nDriver = MESSAGEBASED\nINTF = TCPIP\n"
              "CMD1 = NAME = NAME %s $1\nP1 = MB2 TCPIP::10.0.0.2::INSTR\nP1ID = e\n");
    ASSERT_EQ(Load(f.path()), 0);
    InstrRecord* ps = Instr("PS1");
    InstrRecord* hv = Instr("HV1");
    InstrRecord* bu = Instr("BU");
    InstrRecord* mb = Instr("MB1");
    InstrRecord* bad = Instr("MB2");
    ASSERT_TRUE(ps && hv && bu && mb && bad);
    EXPECT_NE(ps->flags & INSTR_MODBUS, 0u);
    EXPECT_EQ(ps->init, reinterpret_cast<DrvProc>(PeltisInit));
    EXPECT_EQ(ps->selfTest, nullptr);
    EXPECT_EQ(hv->init, reinterpret_cast<DrvProc>(vqlobracmd_init));
    EXPECT_EQ(hv->selfTest, vqlobracmd_self_test);
    EXPECT_EQ(bu->init, reinterpret_cast<DrvProc>(bu6483l_init));
    EXPECT_EQ(bu->errorMessage, bu6483l_error_message);
    EXPECT_EQ(mb->init, reinterpret_cast<DrvProc>(MBasedInit));
    EXPECT_EQ(mb->close, MBasedClose);
    // A descriptor that failed to load gives no entries.
    EXPECT_EQ(bad->flags & INSTR_MBASED, 0u);
    EXPECT_EQ(bad->init, nullptr);
    EXPECT_EQ(bad->errorMessage, nullptr);

    // The LOBRA driver is the system's own too: a resource that is not
    // there does not open, and the session stays 0.
    uint32_t session = 9;
    char resource[] = "x";
    EXPECT_EQ(reinterpret_cast<DrvInitFn>(hv->init)(resource, 1, 1, &session), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(session, 0u);
    // The PELTIS supply is the system's own: a port without a device does
    // not open.
    ScratchFile map("serial.conf", "default = none\n");
    EnvVar none("QRX_SERIAL_MAP", map.DiskPath());
    EXPECT_EQ(reinterpret_cast<DrvInitRecordFn>(ps->init)(ps), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(ps->session, 0u);
    char text[256] = "";
    EXPECT_EQ(ps->errorMessage(0, VI_ERROR_RSRC_NFOUND, text), 0);
    EXPECT_EQ(std::string(text), StatusDesc(VI_ERROR_RSRC_NFOUND));
}

// The same mechanism over another export list: a library reached by its
// second name, as the module families' bindings are.
namespace second {
#define SECOND_EXPORTS(X)                                     \
    X(PLAIN, int32_t, vq6483_OnU, (uint32_t vi), (vi))        \
    X(PLAIN, int32_t, vq6483_measure_start, (uint32_t vi), (vi))
DRVBIND_DEFINE_BINDING(entries, Binding, SECOND_EXPORTS, "vqsecond_32.dll", "vq6483few.dll")
#define SECOND_GEN(kind, result, name, params, args) \
    DRVBIND_FORWARD(entries, Binding, (void)0, result, name, params, args)
SECOND_EXPORTS(SECOND_GEN)
}  // namespace second

TEST(DriverBinding, FallbackNameAndEntriesOfAnotherList) {
    EXPECT_EQ(second::vq6483_OnU(5), kNoLib);  // not loaded yet
    char name[32] = "";
    HMODULE h = DrvBindingLoad(second::Binding, name);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(name, "vq6483few.dll");  // the file in use
    FewJournal();
    EXPECT_EQ(second::vq6483_OnU(7), 0);
    EXPECT_EQ(FewJournal(), "OnU 7");
    EXPECT_EQ(second::vq6483_measure_start(7), kNoLib);
    // A later load keeps the library and names it again.
    std::strcpy(name, "x");
    EXPECT_EQ(DrvBindingLoad(second::Binding, name), h);
    EXPECT_STREQ(name, "vq6483few.dll");
    DrvBindingForget(second::Binding);
    EXPECT_EQ(second::vq6483_OnU(7), kNoLib);
}

}  // namespace
