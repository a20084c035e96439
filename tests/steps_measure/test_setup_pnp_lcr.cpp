// The PN-junction and LCR meter setup steps: their files and texts, the
// editors' dimming, and their runs ahead of a "program" step measuring in
// their modes on the stand-in (what the unit received and read), a driver
// failure included; both editors drawn.
#include <cstdlib>
#include <cstring>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "stepProgram.h"
#include "stepSetupPNP.h"
#include "stepSetupZE1920.h"
#include "step_query.h"
#include "steps_measure/StepsMeasure.h"
#include "test_paths.h"

namespace {

const char kNetlist[] = "CONNECTOR X4 0 10\nDIODE X4:5 X4:6 0.65 1\nCAP X4:7 X4:8 100n\n";
const char kChannels[] = "P1C1 = X4:1-10\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SetupPnpLcrTest : public MeasStepsTest {
protected:
    void TearDown() override {
        if (!netlist_.empty()) DeleteFile(netlist_.c_str());
        unsetenv("VQ6483_LCR_METER");
        unsetenv("VQ6483_FAIL");
        HwType = savedHwType_;
        MeasModeTable[kZRow].available = savedZ_;
        MeasStepsTest::TearDown();
    }
    void Open() {
        netlist_ = WriteTempFile("pnplcr.net", kNetlist);
        OpenHarness(netlist_, kChannels, 10);
        // What the station's open takes from the unit (attribute 5): CUDRA.
        HwType = 4;
        AddUutStep();
    }
    // The Z mode, offered when an LCR meter is configured.
    static constexpr int kZRow = 21;
    void OfferLcrModes() { MeasModeTable[kZRow].available = 1; }
    int32_t savedHwType_ = HwType;
    int32_t savedZ_ = MeasModeTable[kZRow].available;
    // A "program" step measuring in the mode of the row, read from its panel.
    StepRecord* AddProgram(const char* text, int modeRow) {
        StepRecord* s = Add("program");
        if (!s) return nullptr;
        StepTypeMethods* type = Type("program");
        int p = type->show(s);
        EXPECT_GT(p, 0);
        ClearTextCtrl(p, P_TEXTBOX, text);
        int items = 0;
        GetNumListItems(p, P_MODE, &items);
        for (int i = 0; i < items; ++i) {
            int v = -1;
            GetValueFromIndex(p, P_MODE, i, &v);
            if (v == modeRow) SetCtrlIndex(p, P_MODE, i);
        }
        type->readPanel(s);
        return s;
    }
    // What the unit holds for a mode's attribute now.
    double UnitAttr(int mode, int attr) {
        using Q = int32_t (*)(uint32_t, int32_t, int32_t, double*);
        HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
        auto q = lib ? reinterpret_cast<Q>(GetProcAddress(lib, "vq6483_attr64_q")) : nullptr;
        double v = -1.0;
        EXPECT_NE(q, nullptr);
        if (q) {
            EXPECT_EQ(q(instr6483->session, mode, attr, &v), 0);
        }
        return v;
    }
    std::string netlist_;
};

const std::string kPnpHead = "    (Настройка измерителя параметров PN-переходов)\n";
const std::string kLcrHead = "    (Настройка измерителя LCR)\n";

TEST_F(SetupPnpLcrTest, PnpFilesAndTexts) {
    struct Case {
        const char* params;
        std::string saved;
        std::string text;
        double U;
    } const cases[] = {
        {"I=\"2.5\"", "I=2.5 ", kPnpHead + "Ток измерения: 2.5 мА\n", 10.0},
        // Outside VDROP the file's limit and four-wire flag are not taken.
        {"I=\"3\" R4X=\"0\" U=\"20\" R4W=\"1\"", "I=3 ", kPnpHead + "Ток измерения: 3.0 мА\n", 10.0},
        {"I=\"500\" R4X=\"1\" U=\"20\" R4W=\"1\"", "I=500 R4X=1 U=20 R4W=1 ",
         kPnpHead + "Ток измерения: 500.0 мА\nОграничение напряжения: 20.0 В\nЧетырех-проводная схема подключения\n",
         20.0},
        {"I=\"0.5\" R4X=\"1\" U=\"2\"", "I=0.5 R4X=1 U=2 R4W=0 ",
         kPnpHead + "Ток измерения: 0.5 мА\nОграничение напряжения: 2.0 В\n", 2.0},
    };
    for (const Case& c : cases) {
        StepRecord* s = Loaded("setuppnp", c.params);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Saved(s), c.saved) << c.params;
        EXPECT_EQ(U(Describe(s)), U(c.text)) << c.params;
        int p = Type("setuppnp")->show(s);
        double u = 0.0;
        GetCtrlVal(p, SETUPPNPP_U, &u);
        EXPECT_DOUBLE_EQ(u, c.U) << c.params;
    }
    // A new step takes the measurement defaults: 5 mA, standard mode.
    OpenStation();
    EXPECT_EQ(Saved(Add("setuppnp")), "I=5 ");
}

TEST_F(SetupPnpLcrTest, PnpEditorDimsAndLimitsByMode) {
    StepRecord* s = Loaded("setuppnp", "I=\"2.5\"");
    StepTypeMethods* t = Type("setuppnp");
    t->setViewMode(0);
    int p = t->show(s);
    int dimmed = 0;
    double top = 0.0;
    GetCtrlAttribute(p, SETUPPNPP_U, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    GetCtrlAttribute(p, SETUPPNPP_I, ATTR_MAX_VALUE, &top);
    EXPECT_DOUBLE_EQ(top, 10.0);
    // VDROP on: the limit and the four-wire box come up, the current reaches 2 A.
    ASSERT_EQ(UiTestClick(p, SETUPPNPP_R4X), 0);
    GetCtrlAttribute(p, SETUPPNPP_R4W, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    GetCtrlAttribute(p, SETUPPNPP_I, ATTR_MAX_VALUE, &top);
    EXPECT_DOUBLE_EQ(top, 2000.0);
    SetCtrlVal(p, SETUPPNPP_I, 800.0);
    SetCtrlVal(p, SETUPPNPP_U, 5.0);
    EXPECT_EQ(t->readPanel(s), 3);
    EXPECT_EQ(Saved(s), "I=800 R4X=1 U=5 R4W=0 ");
    // Off again: the current comes back inside 1..10 mA.
    ASSERT_EQ(UiTestClick(p, SETUPPNPP_R4X), 0);
    double mA = 0.0;
    GetCtrlVal(p, SETUPPNPP_I, &mA);
    EXPECT_DOUBLE_EQ(mA, 10.0);
    // The four-wire box set outside VDROP is no change and is not saved.
    SetCtrlVal(p, SETUPPNPP_R4W, 1);
    EXPECT_EQ(t->readPanel(s), 2);  // the mode and the current
    EXPECT_EQ(Saved(s), "I=10 ");
    EXPECT_EQ(U(Describe(s)), U(kPnpHead + "Ток измерения: 10.0 мА\n"));
}

TEST_F(SetupPnpLcrTest, PnpRunSetsTheCurrentTheUnitMeasuresWith) {
    Open();
    StepRecord* setup = Loaded("setuppnp", "I=\"2.5\"");
    ASSERT_NE(setup, nullptr);
    // Set in the editor outside VDROP: not saved, but the run applies it.
    int p = Type("setuppnp")->show(setup);
    SetCtrlVal(p, SETUPPNPP_R4W, 1);
    Type("setuppnp")->readPanel(setup);
    MeasModeSettings seen{};
    int32_t fourWire = -1;
    Rec("после настройки");
    // 0.65 V plus 2.5 mA through 1 Ohm, forward: 0.6525 V; the norm holds
    // only the unit's reading at that current.
    AddProgram("X4:5, X4:6 ? >0.6524 <0.6526;\n", 9);
    RecAction = [&, uut = RecAction](const std::string& name) {
        if (name == "после настройки") {
            seen = d6483->meas.blocks[MEAS_KIND_PNP];
            fourWire = d6483->meas.fourWire;
            return 0;
        }
        return uut(name);
    };
    std::string protocol = RunWithProtocol();
    EXPECT_DOUBLE_EQ(seen.current, 0.0025);
    EXPECT_DOUBLE_EQ(seen.voltage, 10.0);
    EXPECT_EQ(seen.pnp.sourceMode, 0);
    EXPECT_DOUBLE_EQ(seen.delay, 0.01);
    EXPECT_EQ(fourWire, 1);
    EXPECT_TRUE(Has(protocol, "Настройка измерения параметров PN-переходов.\n  Ток измерения: 2.5 мА\n")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "Четырех-проводная"));
    EXPECT_TRUE(Has(protocol, "Все проверки в норме.")) << U(protocol);
    EXPECT_EQ(allNotNorm.load(), 0);
    EXPECT_GE(LastStepResult, 0);
    // The same norm at 5 mA (the default current) is missed: 0.655 V.
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    AddUutStep();
    Add("setuppnp");
    AddProgram("X4:5, X4:6 ? >0.6524 <0.6526;\n", 9);
    RunWithProtocol();
    EXPECT_EQ(allNotNorm.load(), 1);
}

TEST_F(SetupPnpLcrTest, PnpRunAppliesAStagedDisconnectionBeforeChangingTheFourWireFlag) {
    Open();
    WithoutHardware = 0;
    const uint32_t vi = instr6483->session;
    auto routes = [&] {
        std::vector<uint32_t> r(MaxPoints + 1);
        int32_t count = MaxPoints;
        EXPECT_EQ(vq6483_route_q(vi, &count, r.data()), 0);
        return count;
    };
    StepRecord* s = Loaded("setuppnp", "I=\"5\" R4X=\"1\" U=\"2\" R4W=\"1\"");
    ASSERT_NE(s, nullptr);
    struct Case {
        int32_t fourWireBefore;
        int routesAfter;  // 0: the staged disconnection was applied
    } const cases[] = {{0, 0}, {1, 2}};
    for (const Case& c : cases) {
        ASSERT_EQ(vq6483_conn_2p(vi, 1, 3, 7), 0);
        ASSERT_EQ(vq6483_do_connect(vi), 0);
        ASSERT_EQ(routes(), 2);
        ASSERT_EQ(vq6483_conn_off_all(vi), 0);  // staged, not applied
        ASSERT_GT(StagedSwitchTime.load(), 0.001);
        d6483->meas.fourWire = c.fourWireBefore;
        EXPECT_EQ(Type("setuppnp")->run(s), 0);
        EXPECT_EQ(routes(), c.routesAfter) << c.fourWireBefore;
        EXPECT_EQ(d6483->meas.fourWire, 1);
        ASSERT_EQ(vq6483_do_connect(vi), 0);
    }
}

TEST_F(SetupPnpLcrTest, PnpRunWithAFailingUnitFailsTheMeasurement) {
    // Every attribute write of the unit refused: the current never reaches it.
    setenv("VQ6483_FAIL", "vq6483_attr64:0:-1074001915", 1);
    Open();
    Loaded("setuppnp", "I=\"2.5\"");
    AddProgram("X4:5, X4:6 ? >0.6 <0.7;\n", 9);
    Rec("после");
    std::string protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "Настройка измерения параметров PN-переходов.")) << U(protocol);
    bool after = false;
    for (const std::string& c : RecCalls) after = after || c == "после";
    // The run stops at the measurement: it never passes the harness.
    EXPECT_FALSE(after);
    EXPECT_TRUE(Has(protocol, "Исполнение программы прервано")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "Все проверки в норме."));
    EXPECT_LT(LastStepResult, 0);
}

TEST_F(SetupPnpLcrTest, LcrNewStepIsAutomaticAndSavesEverything) {
    OpenStation();  // the measurement defaults
    const MeasModeSettings& d = MeasDefaults[MEAS_KIND_LCR];
    StepRecord* s = Add("setupze1920");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(U(Describe(s)), U(kLcrHead + "Задержка перед измерением: автоматическая\nАпертура " +
                                FormatSeconds(d.aperture) + ".\nНапряжение " + FormatVolts(d.voltage) +
                                ".\nСмещение " + FormatVolts(0.0) + ".\nЧастота " + FormatHertz(d.lcr.frequency) +
                                ".\n"));
    EXPECT_TRUE(Has(Saved(s), "measdelay=-1 ")) << Saved(s);
    EXPECT_EQ(Saved(Loaded("setupze1920", "aper=\"0.1\" measdelay=\"0.5\" U=\"0.3\" freq=\"10000\" bias=\"2\"")),
              "aper=0.1 measdelay=0.5 U=0.3 freq=10000 bias=2 ");
    EXPECT_EQ(U(Describe(Loaded("setupze1920", "aper=\"1\" measdelay=\"0.5\" U=\"2\" freq=\"100\" bias=\"0\""))),
              U(kLcrHead + "Задержка перед измерением: " + FormatSeconds(0.5) + ".\nАпертура " + FormatSeconds(1.0) +
                ".\nНапряжение " + FormatVolts(2.0) + ".\nСмещение " + FormatVolts(0.0) + ".\nЧастота " +
                FormatHertz(100.0) + ".\n"));
    // The query answers the instruments it needs.
    const StepTypeQuery query = RegisteredQuery("setupze1920");
    ASSERT_NE(query, nullptr);
    auto instruments = reinterpret_cast<const char* const*>(query(2));
    ASSERT_NE(instruments, nullptr);
    EXPECT_STREQ(instruments[0], "ZE1920");
    EXPECT_STREQ(instruments[1], "LCR6483");
    EXPECT_EQ(instruments[2], nullptr);
}

TEST_F(SetupPnpLcrTest, LcrEditorSwitchesTheAutomaticDelay) {
    OpenStation();
    StepRecord* s = Loaded("setupze1920", "aper=\"0.1\" measdelay=\"0.5\" U=\"1\" freq=\"1000\" bias=\"0\"");
    StepTypeMethods* t = Type("setupze1920");
    t->setViewMode(0);  // the editable copy, as the editor asks for it
    int p = t->show(s);
    int dimmed = 1, automatic = 1;
    double delay = 0.0;
    GetCtrlAttribute(p, SETUPLCRP_MEASDELAY, ATTR_DIMMED, &dimmed);
    GetCtrlVal(p, SETUPLCRP_MEASDELAY_AUTO, &automatic);
    GetCtrlVal(p, SETUPLCRP_MEASDELAY, &delay);
    EXPECT_EQ(dimmed, 0);
    EXPECT_EQ(automatic, 0);
    EXPECT_DOUBLE_EQ(delay, 0.5);
    ASSERT_EQ(UiTestClick(p, SETUPLCRP_MEASDELAY_AUTO), 0);
    GetCtrlVal(p, SETUPLCRP_MEASDELAY_AUTO, &automatic);
    EXPECT_EQ(automatic, 1);
    GetCtrlAttribute(p, SETUPLCRP_MEASDELAY, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(t->readPanel(s), 1);
    EXPECT_TRUE(Has(Saved(s), "measdelay=-1 "));
    // Off again: the delay comes from the field.
    ASSERT_EQ(UiTestClick(p, SETUPLCRP_MEASDELAY_AUTO), 0);
    SetCtrlVal(p, SETUPLCRP_MEASDELAY, 0.2);
    SetCtrlVal(p, SETUPLCRP_FREQ, 20000.0);
    EXPECT_EQ(t->readPanel(s), 2);
    EXPECT_EQ(Saved(s), "aper=0.1 measdelay=0.2 U=1 freq=20000 bias=0 ");
    // A clone is the same record.
    StepRecord* c = t->clone(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Saved(c), Saved(s));
    t->free(c);
}

TEST_F(SetupPnpLcrTest, LcrRunSetsTheFrequencyTheUnitMeasuresAt) {
    setenv("VQ6483_LCR_METER", "ZE1920", 1);
    Open();
    OfferLcrModes();
    // At the default 1 kHz, then after the setup at 10 kHz: 1.59 kOhm, 159 Ohm.
    AddProgram("режим Z;\nX4:7, X4:8 ? >1500 <1700;\n", 0);
    Loaded("setupze1920", "aper=\"0.1\" measdelay=\"-1\" U=\"1\" freq=\"10000\" bias=\"0\"");
    AddProgram("режим Z;\nX4:7, X4:8 ? >150 <170;\n", 0);
    double unitFrequency = -1.0;
    Rec("после измерения");
    RecAction = [&, uut = RecAction](const std::string& name) {
        if (name != "после измерения") return uut(name);
        unitFrequency = UnitAttr(20, 13);
        return 0;
    };
    using JournalFn = int32_t (*)(int32_t, char*, int32_t, uint32_t*, double*);
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    auto journal = lib ? reinterpret_cast<JournalFn>(GetProcAddress(lib, "vqsim_journal")) : nullptr;
    ASSERT_NE(journal, nullptr);
    const int32_t before = journal(-1, nullptr, 0, nullptr, nullptr);
    std::string protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "Настройка измерения LCR.\n  Задержка перед измерением:  автоматическая\n  Апертура:  " +
                                  std::string(FormatSeconds(0.1)) + "\n  Напряжение:  " + FormatVolts(1.0) +
                                  "\n  Смещение:  " + FormatVolts(0.0) + "\n  Частота:  " + FormatHertz(10000.0) +
                                  "\n"))
        << U(protocol);
    EXPECT_EQ(allNotNorm.load(), 0) << U(protocol);
    EXPECT_GE(LastStepResult, 0);
    EXPECT_DOUBLE_EQ(unitFrequency, 10000.0);
    // The unit's calls journal the attribute writes of the Z mode.
    int attrWrites = 0;
    const int32_t after = journal(-1, nullptr, 0, nullptr, nullptr);
    for (int32_t i = before; i < after; ++i) {
        char fn[64] = "";
        journal(i, fn, sizeof fn, nullptr, nullptr);
        if (std::strcmp(fn, "vq6483_attr64") == 0) ++attrWrites;
    }
    EXPECT_GT(attrWrites, 0);
}

TEST_F(SetupPnpLcrTest, BothEditorsAreDrawn) {
    OpenStation();
    StepRecord* pnp = Loaded("setuppnp", "I=\"500\" R4X=\"1\" U=\"20\" R4W=\"1\"");
    StepRecord* lcr = Loaded("setupze1920", "aper=\"0.1\" measdelay=\"0.5\" U=\"1\" freq=\"1000\" bias=\"0\"");
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    struct Editor {
        StepRecord* step;
        const char* panel;
    } const editors[] = {{pnp, "SETUPPNPP"}, {lcr, "SETUPLCRP"}};
    for (const Editor& e : editors) {
        int p = Type(e.step->typeKey)->show(e.step);
        ASSERT_GT(p, 0);
        std::string png = Cp1251Path(QRX_PNG_DIR) + "/" + e.panel + ".png";
        DeleteFile(png.c_str());
        // The editor as shown, its values and dimming with it.
        int w = 0, h = 0;
        ASSERT_EQ(UiTestSavePanelImage(p, png.c_str(), &w, &h), 0) << png;
        EXPECT_GE(w, 580);
        long size = 0;
        EXPECT_GT(FileExists(png.c_str(), &size), 0) << png;
        EXPECT_GT(size, 1000);
    }
}

}  // namespace
