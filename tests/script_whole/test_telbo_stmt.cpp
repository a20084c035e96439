// The TELBO 1-Wire temperature statements: programs against the module's
// stand-in with sensors whose codes and temperatures the test sets (search,
// string variable of codes, readings through the conversions and the
// robust mean, the coefficient, channel state), without hardware (the two
// fixed codes and 36.6), the statement errors and a failing driver call.
#include <dlfcn.h>

#include <cmath>
#include <string>
#include <vector>

#include "hardware/common.h"
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "script/executor.h"
#include "script/translate.h"
#include "shell/Main.h"
#include "test_paths.h"

namespace {

// Assigned to the global TelboState in both SetUp and TearDown, so a coefficient, supply setting
// or list of found sensors left by one program cannot reach the next test.
const TelboStateRecord kInitial = {0, nullptr, {}, {}, {}, {1, 1, 1, 1}, {}, 1, 1.0};

const char kTelbo[] =
    "[INSTR2]\nTYPENAME = TELBO\nMODEL = TELBO\nDriver = vqtelbo_32.dll\nPrefix = vqtelbo\nINTF = GPIB\n"
    "P1 = TELBO1 GPIB0::7::INSTR\nP1ID = t\nP1NCHANS = 4\n";

// The station's statements of the stand-ins' common core.
int32_t Station(const std::string& statement) {
    // Resolved at the first call and kept for the rest of the process. Without the symbol every
    // statement answers -99, so a check against 0 fails instead of calling through a null pointer.
    static auto set = reinterpret_cast<int32_t (*)(const char*)>(
        dlsym(dlopen(Utf8Path(QRX_BIN_DIR, "/vqsimcore.so").c_str(), RTLD_NOW), "vqsim_set"));
    return set ? set(statement.c_str()) : -99;
}

class TelboStmtTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        TelboState = kInitial;
    }
    // The session is closed while telbo_, which is borrowed from InstrList, can still be used, so
    // before the base class tears down. The flags go back to checking with hardware, and the
    // netlist is deleted only when OpenStation wrote one.
    void TearDown() override {
        if (telbo_ && telbo_->session) vqtelbo_close(telbo_->session);
        if (telbo_) telbo_->session = 0;
        TelboState = kInitial;
        Station("CLEAR");
        CheckOnly = 1;
        WithoutHardware = 0;
        if (!netlist_.empty()) DeleteFile(netlist_.c_str());
        MeasStepsTest::TearDown();
    }
    // The main unit and the TELBO module, opened on their stand-ins.
    void OpenStation() {
        netlist_ = WriteTempFile("telbo.net", "CONNECTOR X1 0 4\n");
        OpenHarness(netlist_, std::string("P1C1 = X1:1-4\n") + kTelbo, 4);
        for (int i = 0; i < InstrCount; ++i)
            if (MatchKeyword(InstrList[i]->typeName, "TELBO", nullptr)) telbo_ = InstrList[i];
        ASSERT_NE(telbo_, nullptr);
        // The opening finds the module on its resource; here it is given.
        std::snprintf(telbo_->resource, sizeof telbo_->resource, "GPIB0::7::INSTR");
        ASSERT_EQ(vqtelbo_init(telbo_->resource, 1, 1, &telbo_->session), 0);
        tag_ = telbo_->resource;
    }
    // Gives RunMeasProgram's result: 0 for a program that ran through, negative for one refused or
    // stopped. Stop flag, trace and status text are cleared first, so what a test reads afterwards
    // comes from this run alone. CheckOnly returns to 1, but StopRequested stays as the run left
    // it for the test to look at. TelboState is not reset here: settings carry over from one Run
    // to the next within a test.
    int Run(const std::string& program, int withoutHardware = 0) {
        CheckOnly = 0;
        WithoutHardware = withoutHardware;
        StopRequested = 0;
        TraceLines.clear();
        StatusText[0] = '\0';
        int offset = -1;
        int r = RunMeasProgram(1, program.c_str(), nullptr, nullptr, 0, &offset);
        CheckOnly = 1;
        return r;
    }
    // The trace without its lines that begin with "pos", one line each, for searching with find.
    std::string Report() const {
        std::string all;
        for (const std::string& l : TraceLines)
            if (l.compare(0, 3, "pos") != 0) all += l + "\n";
        return all;
    }
    // A variable that is missing or empty gives NAN, which equals nothing, so even an expected 0.0
    // fails when the program never set it.
    double Var(const char* name) {
        NumVar* v = LookupNumVar(name, 0);
        return v && v->count > 0 ? v->values[0] : NAN;
    }
    InstrRecord* telbo_ = nullptr;
    std::string netlist_, tag_;
};

// The expected means fit samples being dropped until keep of them are left: 20, 21, 22, 85 with
// keep 2 leaves 21 and 22, so 21.5. In 1, 2, 3 both ends lie equally far from the mean and the
// earlier one goes, leaving 2 and 3.
TEST(RobustMean, DropsTheOutliersDownToKeepPlusOne) {
    const struct {
        std::vector<double> samples;
        int keep;
        double mean;
    } cases[] = {
        {{20.0, 21.0, 22.0, 85.0}, 2, 21.5},  // 85 first, then 20
        {{85.0, 85.0, 21.0, 21.5}, 2, 85.0},  // two stale readings out of four outvote the rest
        {{24.0, 24.0, 24.0, 24.0}, 2, 24.0},
        {{-9.5e10, 10.0, 12.0, 30.0}, 1, 12.0},  // an invalid sample does not count
        {{1.0, 2.0, 3.0}, 2, 2.5},               // at least one is dropped
    };
    for (const auto& c : cases) {
        // A copy, so the const table stays as written even if RobustMean works in place.
        std::vector<double> s = c.samples;
        EXPECT_DOUBLE_EQ(RobustMean(s.data(), static_cast<int>(s.size()), c.keep), c.mean) << s.size();
    }
}

TEST_F(TelboStmtTest, SensorsOfTheStandInAreFoundAndReadThroughTheConversions) {
    OpenStation();
    ASSERT_EQ(Station("SENSOR " + tag_ + " 2 28FF0102030405A1 21.53"), 0);
    ASSERT_EQ(Station("SENSOR " + tag_ + " 2 28FF0102030406B2 -10.2"), 0);
    // The order matters: $t is read before the coefficient becomes 2 and so stays unscaled, while
    // the second sensor's reading is doubled. Channel 3 has no sensor, so its search gives 0. The
    // state is read on both sides of the switch-off.
    const char program[] =
        "TELBO2: поиск $коды;\n"
        "$n = TELBO2 найдено;\n"
        "$n3 = TELBO3 поиск;\n"
        "$t = TELBO2 температура[1];\n"
        "TELBO коэффициент = 2;\n"
        "TELBO2 температура [2];\n"
        "$s = TELBO2 состояние;\n"
        "TELBO2 отключить;\n"
        "$s2 = TELBO2 состояние;\n";
    ASSERT_EQ(Run(program), 0) << U(StatusText) << U(Report());
    EXPECT_EQ(Var("$n"), 2.0);
    EXPECT_EQ(Var("$n3"), 0.0);
    // 21.53 * 16 = 344.48, cut to 344 steps, and 344 / 16 = 21.5.
    EXPECT_DOUBLE_EQ(Var("$t"), 21.5) << "the sensor's 1/16 degree, 85 never seen after a full conversion";
    EXPECT_EQ(Var("$s"), 1.0);
    EXPECT_EQ(Var("$s2"), 0.0) << "read back from the module";
    StrVar* codes = LookupStrVar("$коды", 0);
    ASSERT_NE(codes, nullptr);
    ASSERT_EQ(codes->count, 2);
    EXPECT_STREQ(codes->values, "28 FF 01 02 03 04 05 A1");
    // The strings of a variable lie in one flat buffer, STR_VAR_TEXT characters apart, so the
    // second code starts one stride in.
    EXPECT_STREQ(codes->values + STR_VAR_TEXT, "28 FF 01 02 03 04 06 B2");
    std::string report = U(Report());
    EXPECT_NE(report.find(U("На канале TELBO2 найдено устройств 1-Wire = 2:")), std::string::npos) << report;
    EXPECT_NE(report.find(U("2) 28 FF 01 02 03 04 06 B2")), std::string::npos) << report;
    // -10.1875 at 12 bits, times the coefficient.
    EXPECT_NE(report.find(U("TELBO, датчик 2 (28 FF 01 02 03 04 06 B2): t = -20.4")), std::string::npos) << report;
}

// OpenStation is not called, so no module is there to answer. Channel 1 gets the two fixed codes
// and the other channels asked here get none.
TEST_F(TelboStmtTest, WithoutHardwareTheFixedCodesAnd36Point6) {
    const char program[] =
        "TELBO поиск;\n"
        "$n1 = TELBO1 найдено;\n"
        "$n2 = TELBO2 найдено;\n"
        "$t = TELBO1 температура[2];\n"
        "TELBO3 температура;\n";
    ASSERT_EQ(Run(program, 1), 0) << U(StatusText);
    EXPECT_EQ(Var("$n1"), 2.0);
    EXPECT_EQ(Var("$n2"), 0.0);
    EXPECT_DOUBLE_EQ(Var("$t"), 36.6);
    std::string report = U(Report());
    EXPECT_NE(report.find(U("1) AA 02 02 03 04 05 06 07")), std::string::npos) << report;
    EXPECT_NE(report.find(U("На канале TELBO3 нет устройств 1-Wire")), std::string::npos) << report;
    // An empty channel is reported with the "нет устройств" text, not as a count of 0.
    EXPECT_EQ(report.find(U("TELBO2 найдено")), std::string::npos) << report;
}

// The index in brackets is required when a temperature is assigned, though the bare statement may
// go without it. The last case is well formed and fails only on its number: the search without
// hardware finds two sensors on channel 1, so there is no third.
TEST_F(TelboStmtTest, StatementErrorsAreRefusedWithTheirTexts) {
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"$t = TELBO1 температура;\n", "Ожидается указание номера датчика в квадратных скобках"},
        {"TELBO1 температура [1;\n", "Ожидается указание номера датчика в квадратных скобках"},
        {"TELBO напряжение 7;\n", "Ожидается значение напряжения 3 или 5 вольт"},
        {"TELBO1 DOP;\n", "Ожидается значение 0 или 1"},
        {"TELBO коэффициент 0;\n", "Ожидается значение коэффициента"},
        {"TELBO1 состояние;\n", "Ошибка синтаксиса"},
        {"$x = TELBO1 включить;\n", "Ошибка синтаксиса"},
        {"TELBO2 прыжок;\n", "Ошибка синтаксиса"},
        {"TELBO1 включить\n", "Ожидается символ ';'"},
        {"TELBO поиск;\nTELBO1 температура[3];\n", "На канале TELBO1 нет устройства 1-Wire номер 3"},
    };
    for (const auto& c : cases) {
        EXPECT_LT(Run(c.program, 1), 0) << c.program;
        EXPECT_NE(U(StatusText).find(U(c.message)), std::string::npos) << U(c.program) << ": " << U(StatusText);
    }
    // The settings a refused statement names stay as they were; a good one applies.
    EXPECT_EQ(TelboState.supply5V[0], 1);
    // Brackets the switch-over between the two supplies: 4.0 still selects 3 volts and 4.5 already
    // 5. It also shows that the equals sign may be left out and that U stands for the long word.
    // Channel numbers count from 1, the array from 0.
    ASSERT_EQ(Run("TELBO3 напряжение = 4.0;\nTELBO4 U 4.5;\n", 1), 0) << U(StatusText);
    EXPECT_EQ(TelboState.supply5V[2], 0);
    EXPECT_EQ(TelboState.supply5V[3], 1);
}

TEST_F(TelboStmtTest, AFailingDriverCallStopsTheRunWithTheModulesText) {
    OpenStation();
    // The search has to find a sensor first, so that the run gets as far as the conversion that is
    // made to fail.
    ASSERT_EQ(Station("SENSOR " + tag_ + " 1 28FF0102030405A1 20"), 0);
    ASSERT_EQ(Station("FAIL vq1w1820_convert:0:0xBFFC0804"), 0);
    EXPECT_LT(Run("TELBO1 поиск;\nTELBO1 температура;\n"), 0);
    EXPECT_NE(U(StatusText).find(U("Ошибка модуля TELBO: Внутренняя ошибка модуля")), std::string::npos)
        << U(StatusText);
    // Run set this to 0 before starting, so the -1 was put there by the failing call's handling.
    EXPECT_EQ(StopRequested.load(), -1);
}

}  // namespace
