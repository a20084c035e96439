// Instrument search and opening: the main unit on its stand-in library, a
// control unit on a loopback port, KORVANT modules on pseudo-terminals that
// the VISA search finds, and what the start-up log says about them.
// The main panel file's numbers first: it names a panel TEST, as gtest does.
#include "QRX.h"
#undef TEST
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "bind_test_util.h"
#include "hardware/asrl.h"
#include "hardware/bu6483l.h"
#include "instr_peer.h"
#include "instr_test_util.h"
#include "platform/visa/visa.h"
#include "shell/Main.h"
#include "core/common.h"

namespace {

// Runs the station's start-up against simulated instruments and checks the sessions, resources,
// counters and exact log lines it leaves. A test maps pseudo-terminals to serial ports, loads a
// configuration and calls OpenAllInstruments; the search gives found resources to the records,
// each record is opened, and its result is reported once. Other tests replace a driver's entries
// with local functions, or build records by hand to check resetting and reporting. Records,
// counters, the log and some folders are globals, so what a test opens or redirects must be closed
// and restored before it ends.
std::vector<std::string> Lines(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

// Common ground for the opening tests. The order in a test is MapPorts, LoadCfg, Open: the ports
// must be mapped before the search runs, and driver entries can be replaced only once LoadCfg has
// built the records.
class OpenTest : public MainUnitTest {
protected:
    void SetUp() override {
        MainUnitTest::SetUp();
        // The VISA resource list and the serial map are both scratch files, so the result does not
        // depend on the ports of the machine running the test.
        rsrcList_ = std::make_unique<ScratchFile>("visa.rsrc", "");
        rsrcEnv_ = std::make_unique<EnvVar>("QRX_VISA_RESOURCES", rsrcList_->DiskPath());
        MapPorts({});
        ConnectHwItemRemoved = 0;
    }
    void TearDown() override {
        // Closes what a failed test may have left open, while the configuration and the port map
        // still exist.
        CloseAllInstruments();
        MainUnitTest::TearDown();
    }
    // Serial ports 9, 10, ... are the given pseudo-terminals, and no other.
    void MapPorts(const std::vector<const PtyPeer*>& ptys) {
        std::string text = "default = none\n";
        // With two pseudo-terminals the map reads "9 = ..." and "10 = ...", which the search
        // reports as ASRL9::INSTR and ASRL10::INSTR.
        for (size_t i = 0; i < ptys.size(); ++i) text += std::to_string(9 + i) + " = " + ptys[i]->SlavePath() + "\n";
        // The old variable must go first: a plain assignment would construct the new one and only
        // then run the old one's destructor.
        mapEnv_.reset();
        map_ = std::make_unique<ScratchFile>("serial.conf", text);
        mapEnv_ = std::make_unique<EnvVar>("QRX_SERIAL_MAP", map_->DiskPath());
    }
    void LoadCfg(const std::string& text) {
        cfg_ = std::make_unique<CfgFile>(text);
        // A failure here returns only from this helper; the calling test goes on.
        ASSERT_EQ(Load(cfg_->path()), 0) << Utf8(StartLog());
    }
    int Open() {
        // Messages from loading are dropped, so log_ holds only what the opening wrote.
        ClearStartLog();
        int n = OpenAllInstruments();
        log_ = StartLog();
        return n;
    }
    bool Logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }

    static std::string MainSection() {
        return "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nP1 = MAIN 1:1\nP1ID = Коммутатор\nP1NCHANS = 400\n";
    }
    // The KORVANT modules as section INSTR<n> (sections are numbered from 1
    // without gaps).
    static std::string ModuleSection(const std::string& entries, int n = 1) {
        return "[INSTR" + std::to_string(n) + "]\nTYPENAME = LOBRA5\nMODEL = KORVANT,LOBRA5\nINTF = ASRL\nNODRIVER = 1\n" + entries;
    }

    std::unique_ptr<ScratchFile> rsrcList_, map_;
    std::unique_ptr<EnvVar> rsrcEnv_, mapEnv_;
    std::vector<std::string> log_;
};

TEST_F(OpenTest, FindsOpensAndReportsEveryInstrument) {
    Bu6483lPeer bu;
    // The arguments after the identification are the place, address and switch numbers with which
    // the module answers the location queries.
    KorvantPtyPeer hv("KORVANT,LOBRA5,SN77,1.0", "A2", 3, 5);
    MapPorts({&hv});
    // Four records: the main unit, the control unit, HV1, whose place matches the module, and HV2,
    // whose place ZZ nothing answers.
    LoadCfg("[COMMON]\n" + MainSection() +
            "[INSTR2]\nTYPENAME = BU6483L\nMODEL = BU6483L\nINTF = TCPIP\nDriver = BU6483L\nBSTART = 1\n"
            "BSTOP = 2\nP1 = BU STATIC " +
            bu.Resource() + "\nP1ID = Пульт\n" +
            ModuleSection("P1 = HV1 PLACEID=A2\nP1ID = Высоковольтный\nP2 = HV2 PLACEID=ZZ\nP2ID = Другой\n", 3));

    // The result also counts HV2, which was not found; the log's total of opened instruments is 3.
    EXPECT_EQ(Open(), 4);
    InstrRecord* main = Instr("MAIN");
    InstrRecord* unit = Instr("BU");
    InstrRecord* hv1 = Instr("HV1");
    InstrRecord* hv2 = Instr("HV2");
    ASSERT_TRUE(main && unit && hv1 && hv2);
    EXPECT_NE(main->session, 0u);
    EXPECT_NE(unit->session, 0u);
    EXPECT_TRUE(unit->flags & INSTR_SOCKET);
    EXPECT_STREQ(hv1->resource, "ASRL9::INSTR");
    EXPECT_NE(hv1->session, 0u);
    EXPECT_STREQ(hv2->resource, "");
    EXPECT_EQ(hv2->session, 0u);
    EXPECT_EQ(d6483->initWord2, 1);  // one meter
    // This count comes from the main unit's init entry, and so does the log line about LOBRA
    // modules; the HV1 and HV2 entries are not its source.
    EXPECT_EQ(d6483->initWord3, 2);  // two LOBRA modules
    EXPECT_EQ(HwType, 4);
    EXPECT_EQ(BreakdownTester, 1);
    EXPECT_EQ(HvModuleCount, 2);
    EXPECT_EQ(HvModuleChannels[0], 200);
    EXPECT_EQ(HvModuleChannels[1], 200);
    EXPECT_EQ(ConnectHwItemRemoved, 0);
    // Reporting leaves a special mark in lastStatus. By the end of the opening it is back to 0,
    // for the absent HV2 as well.
    for (int i = 0; i < InstrCount; ++i) EXPECT_EQ(InstrList[i]->lastStatus, 0) << InstrList[i]->name;

    EXPECT_EQ(log_, Lines({"Инициализация инструментов...", "", "Открыт инструмент Коммутатор", "Открыт инструмент Пульт",
                           "  инструментов CUDRA - 1", "  Пробойная установка - имитатор", "  модулей LOBRA - 2",
                           "Открыт инструмент Высоковольтный", " * Не найден инструмент Другой",
                           "-----------------------------------", "Всего открыто инструментов: 3",
                           "Не найдено 1 инструмент."}))
        << Utf8(log_);

    // The found module answered its identification and location queries.
    auto asked = hv.Received();
    for (const char* q : {"*IDN?", "CONF:PLACEID?", "CONF:ADDRID?", "CONF:SWITCHID?"})
        EXPECT_NE(std::find(asked.begin(), asked.end(), q), asked.end()) << q;

    // The control unit is the tester's front panel; its lamps follow the
    // commands and a button press reaches the bytes the event pump polls.
    ASSERT_EQ(ControlUnitState.instr, unit);
    EXPECT_EQ(ControlUnitState.outputCount, 8);
    EXPECT_EQ(ControlUnitState.buttonCount, 4);
    EXPECT_NE(ControlUnitState.linesConfigured, 0);
    EXPECT_EQ(bu6483l_set_chan(unit->session, 2, 1), VI_SUCCESS);
    // The unit is simulated asynchronously, so its state is polled with a time limit instead of
    // being read once.
    EXPECT_TRUE(WaitFor([&] { return bu.Chan(2) == 1; }, 2000));
    // The press has to wait until the unit's events are enabled, or it could pass unreported.
    ASSERT_TRUE(WaitFor([&] { return bu.EventMask() == 0xFFFF; }, 2000));
    bu.Press(1);
    // The byte is written by another thread, hence the atomic access. Press(1) sets element 1 and
    // leaves element 0 alone.
    EXPECT_TRUE(WaitFor([] { return std::atomic_ref<uint8_t>(ControlUnitState.buttonsPressed[1]).load() == 1; }, 3000));
    EXPECT_GE(std::atomic_ref<int32_t>(ControlUnitState.buttonEvents).load(), 1);
    EXPECT_EQ(ControlUnitState.buttonsPressed[0], 0);

    // Closing undoes it all, and a second opening finds the front panel again.
    EXPECT_EQ(CloseAllInstruments(), 3);
    EXPECT_EQ(main->session, 0u);
    EXPECT_EQ(unit->session, 0u);
    EXPECT_EQ(hv1->session, 0u);
    EXPECT_EQ(VisaRM, 0u);
    EXPECT_EQ(ControlUnitState.instr, nullptr);
}

// Nothing is connected. Of three configured instruments two are reported as not found; the LCR6483
// is passed over in silence and is not counted either.
TEST_F(OpenTest, ConfiguredButAbsentInstrumentsAreCounted) {
    LoadCfg("[COMMON]\n" +
            ModuleSection("P1 = HV1 PLACEID=A2\nP1ID = a\nP2 = HV2 NOADDRESS\nP2ID = b\n") +
            "[INSTR2]\nTYPENAME = LCR6483\nMODEL = LCR\nNODRIVER = 1\nP1 = LCR NOADDRESS\nP1ID = c\n");
    Open();
    EXPECT_EQ(log_, Lines({"Инициализация инструментов...", "", " * Не найден инструмент a",
                           " * Не найден инструмент b", "-----------------------------------",
                           "Всего открыто инструментов: 0", "Не найдено 2 инструмента."}))
        << Utf8(log_);
    EXPECT_EQ(NotFoundCount, 2);
    EXPECT_EQ(ConnectHwItemRemoved, 1);  // nothing could be opened
}

TEST_F(OpenTest, TheSearchMatchesIdentityAndLocation) {
    // One module and one configuration entry: idn, place, addr and sw are what the module answers,
    // entry is what the record asks for. Every location key in the entry must match: with ADDRID=3
    // SWITCHID=5 a module answering 3 and 6 is refused even though its place and address agree.
    struct Case {
        const char* idn;
        const char* place;
        int addr, sw;
        const char* entry;
        // Decides the expected resource, session and log line together.
        bool found;
    } cases[] = {
        {"KORVANT,LOBRA5,SN77,1.0", "A2", 3, 5, "PLACEID=A2", true},
        {"KORVANT,lobra5,SN77,1.0", "a2", 3, 5, "PLACEID=A2", true},  // case ignored
        {"KORVANT,LOBRA5,SN77", "A2", 3, 5, "PLACEID=A2", false},     // two commas only
        {"KORVANT,LOBRA5,SN77,1.0", "B7", 3, 5, "PLACEID=A2", false},
        {"KORVANT,LOBRA55,SN77,1.0", "A2", 3, 5, "PLACEID=A2", false},
        {"KORVANT,LOBRA5,SN77,1.0", "A2", 3, 5, "PLACEID=A2, ADDRID=3 SWITCHID=5", true},
        {"KORVANT,LOBRA5,SN77,1.0", "A2", 3, 6, "PLACEID=A2, ADDRID=3 SWITCHID=5", false},
        {"KORVANT,LOBRA5,SN77,1.0", "none", 4, 5, "ADDRID=4", true},
        {"KORVANT,LOBRA5,SN77,1.0", "none", 4, 5, "PLACEID=none", false},  // "none" is no place
        {"KORVANT,LOBRA5,SN77,1.0", "X", 1, 1, "NOADDRESS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.idn) + " / " + c.place + " / " + c.entry);
        KorvantPtyPeer hv(c.idn, c.place, c.addr, c.sw);
        MapPorts({&hv});
        LoadCfg("[COMMON]\n" + ModuleSection(std::string("P1 = HV1 ") + c.entry + "\nP1ID = a\n"));
        Open();
        InstrRecord* r = Instr("HV1");
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->resource, c.found ? "ASRL9::INSTR" : "");
        EXPECT_EQ(r->session != 0, c.found);
        EXPECT_EQ(Logged(c.found ? "Открыт инструмент a" : " * Не найден инструмент a"), true) << Utf8(log_);
        // Closed while this pass's pseudo-terminal still exists; hv is destroyed at the end of the
        // loop body.
        CloseAllInstruments();
        // Drops the records so that the next pass loads its configuration afresh.
        ReleaseInstrumentsCfg();
    }
}

TEST_F(OpenTest, ResourcesGoToTheRecordsInConfigurationOrder) {
    KorvantPtyPeer a("KORVANT,LOBRA5,SN1,1.0", "none", 0, 0);
    KorvantPtyPeer b("KORVANT,LOBRA5,SN2,1.0", "none", 0, 0);
    MapPorts({&a, &b});
    LoadCfg("[COMMON]\n" + ModuleSection("P1 = HV1 PLACEID=A2\nP1ID = a\nP2 = HV2 NOADDRESS\nP2ID = b\n"
                                         "P3 = HV3 NOADDRESS\nP3ID = c\n"));
    Open();
    // A record that refuses a module does not use it up: HV2 takes the first port and HV3 the
    // second.
    EXPECT_STREQ(Instr("HV1")->resource, "");  // a place was asked for, none was answered
    EXPECT_STREQ(Instr("HV2")->resource, "ASRL9::INSTR");
    EXPECT_STREQ(Instr("HV3")->resource, "ASRL10::INSTR");
    EXPECT_TRUE(Logged("Всего открыто инструментов: 2")) << Utf8(log_);
}

TEST_F(OpenTest, AtMostSixOpeningsRunAtOnce) {
    std::vector<std::unique_ptr<Bu6483lPeer>> peers;
    std::string entries;
    for (int i = 1; i <= 7; ++i) {
        peers.push_back(std::make_unique<Bu6483lPeer>());
        // Each unit takes 1.5 s to answer its identification query, so an opening lasts at least
        // that long and the query times show which openings overlapped.
        peers.back()->SetIdnDelay(1500);
        entries += "P" + std::to_string(i) + " = BU" + std::to_string(i) + " STATIC " + peers.back()->Resource() +
                   "\nP" + std::to_string(i) + "ID = u" + std::to_string(i) + "\n";
    }
    LoadCfg("[COMMON]\n[INSTR1]\nTYPENAME = BU6483L\nMODEL = BU6483L\nINTF = TCPIP\nDriver = BU6483L\n" + entries);
    Open();
    std::vector<double> at;
    // Only a common origin: another unit may have been asked earlier and get a negative offset.
    // The checks use differences after sorting.
    auto first = peers[0]->IdnTimes().at(0);
    for (auto& p : peers) {
        // One query per unit, so its time stands for the start of that opening.
        ASSERT_EQ(p->IdnTimes().size(), 1u);
        at.push_back(std::chrono::duration<double>(p->IdnTimes()[0] - first).count());
    }
    std::sort(at.begin(), at.end());
    // Six start together (before any of them can have ended); the seventh
    // waits until one of them has ended.
    EXPECT_LT(at[5] - at[0], 1.2);
    EXPECT_GE(at[6] - at[0], 1.45);
    EXPECT_EQ(OpenedCount, 7);
    for (int i = 1; i <= 7; ++i) EXPECT_TRUE(Logged("Открыт инструмент u" + std::to_string(i))) << i;
}

TEST_F(OpenTest, TheHardwareSelfTestWritesIntoTheLog) {
    // Relays are numbered from 0 here and channels from 1 in the log, so 7 appears as channel 8,
    // once for each of the two buses.
    setenv("VQ6483_DEAD_RELAYS", "7", 1);
    LoadCfg("[COMMON]\nCHK6483_CONFIG = 1\nCHK6483_RELAYS = 1\n" + MainSection());
    Open();
    auto heading = std::find(log_.begin(), log_.end(), "===== Ошибки проверки аппаратуры Коммутатор:");
    ASSERT_NE(heading, log_.end()) << Utf8(log_);
    // Makes the step back to the preceding line valid.
    ASSERT_NE(heading, log_.begin());
    EXPECT_EQ(*(heading - 1), "");  // the heading begins with a line feed
    // The heading and two more lines must exist before they are dereferenced.
    ASSERT_GE(log_.end() - heading, 3) << Utf8(log_);
    EXPECT_EQ(*(heading + 1), "канал 8: реле шины 1 не замыкается");
    EXPECT_EQ(*(heading + 2), "канал 8: реле шины 2 не замыкается");
}

// Entries standing in for a main unit's driver, to see what the opening
// hands them and what it does with what they answer.
struct FakeMain {
    std::string config;
    // Tells a null calibration path from an empty one, since both leave calib empty.
    bool calibGiven = false;
    std::string calib;
    int32_t meters = 0, modules = 0;
    int closed = 0;
} g_fake;

// Always succeeds, with 40 points and a recognisable session. The meter and module counts come
// from g_fake, so a test must set them before opening.
int32_t FakeInit(int32_t* points, int32_t* meters, int32_t* modules, uint32_t* vi) {
    *points = 40;
    *meters = g_fake.meters;
    *modules = g_fake.modules;
    *vi = 0x7777;
    return 0;
}

// Notes the two file names, then answers as FakeInit does.
int32_t FakeInitEx(const char* config, const char* calib, int32_t* points, int32_t* meters, int32_t* modules,
                   uint32_t* vi) {
    g_fake.config = config ? config : "";
    g_fake.calibGiven = calib != nullptr;
    g_fake.calib = calib ? calib : "";
    return FakeInit(points, meters, modules, vi);
}

// Counts the calls, so that a missing or a repeated close shows.
int32_t FakeClose(uint32_t) {
    ++g_fake.closed;
    return 0;
}

// Init succeeds and gives a session, but reports no meters and no modules. The opening must then
// close that session itself and treat the unit as not found.
TEST_F(OpenTest, AMainUnitWithoutModulesIsClosedAndNotFound) {
    LoadCfg("[COMMON]\n" + MainSection());
    g_fake = FakeMain{};
    // The entries are replaced after loading, which creates the record, and before opening, which
    // calls them. With initEx null the plain init is used.
    instr6483->init = reinterpret_cast<DrvProc>(FakeInit);
    instr6483->initEx = nullptr;
    instr6483->close = FakeClose;
    Open();
    EXPECT_EQ(instr6483->session, 0u);
    EXPECT_EQ(g_fake.closed, 1);
    EXPECT_TRUE(Logged(" * Не найден инструмент Коммутатор")) << Utf8(log_);
    // The module count is not logged for a unit that was rejected.
    EXPECT_FALSE(Logged("  модулей LOBRA - 0")) << Utf8(log_);
    EXPECT_TRUE(Logged("Не найдено 1 инструмент.")) << Utf8(log_);
}

TEST_F(OpenTest, TheCalibrationFileIsHandedOverOnlyWhenItExists) {
    char saved[MAX_PATHNAME_LEN];
    std::strcpy(saved, CommonDataFolder);
    ScratchFile probe("probe", "");
    // The probe file serves only to learn the scratch folder's path.
    std::string folder = probe.Path().substr(0, probe.Path().rfind('/'));
    std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", folder.c_str());
    const std::string calib = folder + "/vxi6483_DR.cfg";
    // Removes a leftover file, as the first pass needs it absent; the second pass creates it.
    DeleteFile(calib.c_str());
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        if (present) SysWriteWholeFile(calib.c_str(), "x", 1, 0);
        LoadCfg("[COMMON]\n" + MainSection());
        g_fake = FakeMain{};
        // Nonzero counts, or the unit would be closed again as one without modules.
        g_fake.meters = 1;
        g_fake.modules = 2;
        instr6483->initEx = reinterpret_cast<DrvProc>(FakeInitEx);
        instr6483->close = FakeClose;
        Open();
        // The configuration name is handed over in both passes; only the calibration path depends
        // on the file.
        EXPECT_EQ(g_fake.config, "vxi6483.ini");
        EXPECT_EQ(g_fake.calibGiven, present);
        if (present) {
            EXPECT_EQ(g_fake.calib, calib);
        }
        EXPECT_EQ(instr6483->session, 0x7777u);
        EXPECT_TRUE(Logged("  модулей LOBRA - 2")) << Utf8(log_);
        CloseAllInstruments();
        EXPECT_EQ(g_fake.closed, 1);
        ReleaseInstrumentsCfg();
    }
    DeleteFile(calib.c_str());
    // The folder is a global that later tests use too.
    std::strcpy(CommonDataFolder, saved);
}

class ReportTest : public HwTest {
protected:
    // Returns just the lines written for this one record, as the log is emptied first.
    std::vector<std::string> Report(InstrRecord& r) {
        ClearStartLog();
        ReportOpenResult(&r);
        return StartLog();
    }
};

TEST_F(ReportTest, EachResultHasItsLineAndCounter) {
    // The counters are globals that may hold values from earlier openings.
    OpenedCount = OpenErrorCount = OpenWarningCount = NotFoundCount = 0;
    struct Case {
        // Status and session decide the outcome. A warning with a session also counts as opened,
        // 0xBFFF0011 is VISA's "resource not found" and counts as not found, and the other
        // negative codes are errors. A zero status without a session writes nothing for the two
        // types listed.
        int32_t status;
        uint32_t session;
        uint32_t flags;
        const char* type;
        std::vector<std::string> lines;
    } cases[] = {
        {0, 7, 0, "X", {"Открыт инструмент A"}},
        {0x3FFF0005, 7, 0, "X", {" * Предупреждение при открытии A:", "(3FFF0005) текст"}},
        {static_cast<int32_t>(0xBFFF0015), 0, 0, "X", {" * Ошибка при открытии A:", "(BFFF0015) текст"}},
        {static_cast<int32_t>(0xBFFF0011), 0, 0, "X", {" * Не найден инструмент A"}},
        {0, 0, 0, "lcr6483", {}},
        {0, 0, 0, "ZE1920", {}},
        {static_cast<int32_t>(0xBFFC0815), 0, INSTR_MAIN, "VQ6483VXI", {" * текст"}},
        {OPEN_STATUS_REPORTED, 7, 0, "X", {}},
    };
    for (const Case& c : cases) {
        InstrRecord r{};
        std::strcpy(r.name, "A");
        std::strcpy(r.message, "текст");
        std::strcpy(r.typeName, c.type);
        r.lastStatus = c.status;
        r.session = c.session;
        r.flags = c.flags;
        EXPECT_EQ(Report(r), c.lines) << std::hex << c.status;
        // The mark that makes the second report silent and keeps it from counting twice.
        EXPECT_EQ(r.lastStatus, OPEN_STATUS_REPORTED);
        EXPECT_TRUE(Report(r).empty());  // once only
    }
    // The plain success and the warning.
    EXPECT_EQ(OpenedCount, 2);
    EXPECT_EQ(OpenWarningCount, 1);
    // The failed 0xBFFF0015 record and the main unit, whose error is logged as its bare message.
    EXPECT_EQ(OpenErrorCount, 2);
    EXPECT_EQ(NotFoundCount, 1);
}

}  // namespace

namespace {

// Reset entries that note which session they were called with.
std::mutex g_resetMu;
// Written under g_resetMu, because a parallel reset may call the entry from several threads.
std::vector<uint32_t> g_resets;

int32_t NoteReset(uint32_t session) {
    std::lock_guard<std::mutex> lock(g_resetMu);
    g_resets.push_back(session);
    return 0;
}

// Four hand-made records, needing no configuration or driver. R0 is a carrier with R3 mounted on
// it, R1 and R3 have command lines, and R2 is not open. Their sessions are 100 plus the index, so
// the list of noted resets tells which records were reached and in what order.
class MaintenanceTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        g_resets.clear();
        for (int i = 0; i < 4; ++i) {
            InstrRecord& r = records_[i];
            r = InstrRecord{};
            std::snprintf(r.name, sizeof r.name, "R%d", i);
            r.session = 100 + i;
            r.reset = NoteReset;
            r.chanCount = 2;
            r.chans = chans_[i];
            for (ChannelRecord& c : chans_[i]) {
                c = ChannelRecord{};
                // Every channel starts busy and with line bits set, so a test can see which words
                // a reset clears.
                c.busy = 1;
                c.lineMask = 5;
            }
            list_[i] = &r;
        }
        records_[1].lineCount = 3;  // an instrument with command lines
        records_[2].session = 0;    // not open
        // R3 sits in position 1 of the carrier R0.
        records_[0].descrBits = DESCR_BASE;
        records_[0].mezzanines[0] = &records_[3];
        records_[3].descrBits = DESCR_MEZ;
        records_[3].lineCount = 1;
        InstrList = list_;
        InstrCount = 4;
    }
    void TearDown() override {
        // The global list points into this fixture, so it must be detached before the records are
        // destroyed.
        InstrList = nullptr;
        InstrCount = 0;
        HwTest::TearDown();
    }
    InstrRecord records_[4];
    ChannelRecord chans_[4][2];
    InstrRecord* list_[4];
};

TEST_F(MaintenanceTest, ResetInOrderClearsBusyWordsAndLineMasks) {
    ResetAllInstrumentsInOrder();
    // 102 is missing because R2 has no session.
    EXPECT_EQ(g_resets, (std::vector<uint32_t>{100, 101, 103}));
    for (int i = 0; i < 4; ++i)
        for (const ChannelRecord& c : chans_[i]) {
            // Busy words are cleared even for R2, whose reset entry was not called.
            EXPECT_EQ(c.busy, 0) << i;
            // The line mask goes to 0 only where lineCount is set, in R1 and R3; R0 and R2 keep 5.
            EXPECT_EQ(c.lineMask, records_[i].lineCount ? 0u : 5u) << i;
        }
}

TEST_F(MaintenanceTest, ParallelResetLetsACarrierResetItsModulesAfterItself) {
    ResetInstrumentsParallel();
    // Read without the lock: the parallel reset has finished its calls by the time it returns.
    std::vector<uint32_t> seen = g_resets;
    ASSERT_EQ(seen.size(), 3u);
    // The position in the call order, or 3 when the session was never reset.
    auto at = [&](uint32_t s) { return std::find(seen.begin(), seen.end(), s) - seen.begin(); };
    EXPECT_LT(at(100), at(103));  // the carrier first, then its module
    // Only that R1 was reset; its place relative to the carrier is left open.
    EXPECT_LT(at(101), 3);
    EXPECT_EQ(chans_[1][0].lineMask, 0u);
    EXPECT_EQ(chans_[3][1].lineMask, 0u);
    EXPECT_EQ(chans_[0][0].lineMask, 5u);  // no command lines: left alone
}

TEST_F(MaintenanceTest, DriverMessagesNameTheInstrumentType) {
    InstrRecord unit{};
    std::strcpy(unit.typeName, "BU6483L");
    // With an instrument the text comes from its own driver entry. Without one, as in the second
    // call, it is the VISA description and the type name stays blank.
    unit.errorMessage = bu6483l_error_message;
    EXPECT_EQ(ShowDriverMessage(&unit, static_cast<int32_t>(0xBFFC0813)), -1);
    EXPECT_EQ(StartLog(), Lines({"Сообщение драйвера BU6483L:", "Недопустимый номер канала"}));
    ClearStartLog();
    char visa[256];
    // The expected text is taken from the VISA library itself, so the test does not depend on its
    // wording.
    viStatusDesc(0, VI_ERROR_TMO, visa);
    EXPECT_EQ(ShowDriverMessage(nullptr, VI_ERROR_TMO), -1);
    EXPECT_EQ(StartLog(), (std::vector<std::string>{"Сообщение драйвера :", visa}));
}

TEST(MBasedSlotsTest, ClosingTheSlotsClosesSerialAndVisaSessions) {
    PtyPeer pty;
    ScratchFile map("serial.conf", "default = none\n5 = " + pty.SlavePath() + "\n");
    EnvVar env("QRX_SERIAL_MAP", map.DiskPath());
    Bu6483lPeer peer;
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, peer.Resource().c_str(), VI_NULL, 2000, &vi), VI_SUCCESS);
    uint32_t serial = asrl_Open(5, 1.0, 9600);
    ASSERT_NE(serial, 0u);
    // The second value distinguishes the kinds of session: 1 for a serial port, 0 for VISA. The
    // two used slots lie apart, so closing has to pass over empty ones between them.
    MBasedSlots[2] = MBasedSlot{serial, 1, "COM", '\n'};
    MBasedSlots[7] = MBasedSlot{vi, 0, "DMM", '\n'};
    CloseMBasedSlots();
    // The old handles are used again on purpose: an invalid-object answer proves that the session
    // was closed and the slot not merely cleared.
    EXPECT_EQ(asrl_Write(serial, "x", 1), VI_ERROR_INV_OBJECT);
    ViUInt16 type = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type), VI_ERROR_INV_OBJECT);
    for (const MBasedSlot& s : MBasedSlots) {
        EXPECT_EQ(s.session, 0u);
        EXPECT_EQ(s.name[0], '\0');
    }
    // The resource manager belongs to this test and is in no slot, so closing the slots leaves it
    // to be closed here.
    viClose(rm);
}

// A station whose instruments all have their places asks no port who it is:
// an instrument on a serial port (or a port with nothing on it, which would
// hold the start-up for each query's time-out) is left alone.
TEST_F(OpenTest, NoIdentificationQueryWithoutAnInstrumentToIdentify) {
    // A module that would answer if asked, so an empty list of received queries means that none
    // was sent.
    KorvantPtyPeer stranger("KORVANT,LOBRA5,SN78,1.0", "A3", 3, 5);
    MapPorts({&stranger});
    LoadCfg("[COMMON]\n" + MainSection());
    EXPECT_EQ(Open(), 1);
    EXPECT_NE(Instr("MAIN")->session, 0u);
    const auto asked = stranger.Received();
    EXPECT_TRUE(asked.empty()) << (asked.empty() ? "" : asked[0]);
}

}  // namespace

// The menu's "Подключить аппаратуру": everything closed and searched for
// again, the day's administration log opened when none was, and the unit
// set up once more.
TEST_F(OpenTest, TheConnectCommandClosesAndOpensTheStationAgain) {
    char saved[MAX_PATHNAME_LEN];
    std::strcpy(saved, CommonDataFolder);
    ScratchFile probe("probe", "");
    // A folder of its own, so that the administration log written by the command can be removed
    // with it at the end.
    const std::string folder = probe.Path() + "-data";
    ASSERT_EQ(MakePath(folder.c_str()), 0);
    std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", folder.c_str());
    LoadCfg("[COMMON]\n" + MainSection());
    ASSERT_EQ(Open(), 1);
    InstrRecord* main = Instr("MAIN");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->session, 0u);
    // Makes the later check meaningful: a log open afterwards was opened by the command.
    ASSERT_EQ(AdminLogFile, nullptr);

    // A closed unit comes back as well: the command does not depend on
    // what the closing found.
    ClearStartLog();
    // Calls the menu handler directly while the unit is still open, so the command has to close it
    // before opening it again.
    mnuCallback(0, MNU_OPTIONS_CONNECT_HW, nullptr, 0);
    log_ = StartLog();
    EXPECT_NE(main->session, 0u);
    EXPECT_TRUE(Logged("Открыт инструмент Коммутатор")) << Utf8(log_);
    EXPECT_TRUE(Logged("Всего открыто инструментов: 1")) << Utf8(log_);
    EXPECT_NE(AdminLogFile, nullptr) << "the day's administration log is opened";
    EXPECT_EQ(ConnectHwItemRemoved, 0);

    // The log is closed before its folder is deleted and the global path restored.
    CloseAdminLog();
    CloseAllInstruments();
    std::strcpy(CommonDataFolder, saved);
    // The shell needs the path as it is on disk, which SysDiskPath supplies.
    EXPECT_EQ(std::system(("rm -rf '" + SysDiskPath(folder.c_str()) + "'").c_str()), 0);
}
