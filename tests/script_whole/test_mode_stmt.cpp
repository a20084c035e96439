// The mode statement and the compensation blocks against the driver
// stand-in: the meter's settings read back from the unit, the statement's
// errors, the two passes of the blocks with the operator's messages answered
// through the popup hook (the UUT "connected" between them by a fault of the
// stand-in), and a block cut short leaving the meter as it was.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/visa/visa.h"
#include "py_peer.h"
#include "script/executor.h"
#include "script/translate.h"
#include "shell/Main.h"
#include "hardware/vq6483vxi_32.h"

namespace {

// X1:1-X1:2 carry the fixture's own leakage, X1:5-X1:6 its capacitance;
// X1:3, X1:4 and X1:7..X1:9 are free.
const char kNetlist[] =
    "CONNECTOR X1 0 10\n"
    "LEAK X1:1 X1:2 5G\n"
    "CAP X1:5 X1:6 50p\n"
    "CAP X1:7 X1:8 40p\n"
    "CAP X1:7 X1:9 40p\n"
    "WIRE X1:10 X1:10 0.05\n";
const char kChannels[] = "P1C1 = X1:1-10\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Keeps the harness, the operator's popups and the read-back of the unit together. A test normally
// sets the popup answers, runs a program with Exec, then compares the report, the program-side
// settings and what the unit itself holds.
class ModeStmtTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        netlist_ = WriteTempFile("mode.net", kNetlist);
        OpenHarness(netlist_, kChannels, 10);
        // HwType is a global that changes how statements are judged, so the old value is kept for
        // TearDown. It is read after OpenHarness and before the tests' own value is put in.
        savedHwType_ = HwType;
        HwType = 4;
        LogFlags |= 4;
        ResetGlobalVars();
        ResetLocalVars();
        d6483->ParasiticCap = 30e-12;  // the stand-in's measuring path
    }
    // The popup hook captures this object, so it has to be removed before the object is destroyed;
    // a later popup would otherwise call into freed memory.
    void TearDown() override {
        HwType = savedHwType_;
        UiSetPopupHook({});
        CheckOnly = 1;
        DeleteFile(netlist_.c_str());
        MeasStepsTest::TearDown();
    }
    int Exec(const std::string& program, int withoutHardware = 0) {
        CheckOnly = 0;
        WithoutHardware = withoutHardware;
        StopRequested = 0;
        CheckErrorCount = 0;
        TraceLines.clear();
        StatusText[0] = '\0';
        offset_ = -1;
        int r = RunMeasProgram(1, program.c_str(), MeasureBetweenGroups, nullptr, 0, &offset_);
        CheckOnly = 1;
        WithoutHardware = 1;
        return r;
    }
    // Same text, but parsed with no measuring callback. CheckErrorCount is left alone, unlike in
    // Exec.
    int Check(const std::string& program) {
        CheckOnly = 1;
        WithoutHardware = 1;
        StopRequested = 0;
        TraceLines.clear();
        StatusText[0] = '\0';
        offset_ = -1;
        return RunMeasProgram(1, program.c_str(), nullptr, nullptr, 0, &offset_);
    }
    std::string Report() const {
        std::string all;
        for (const std::string& l : TraceLines)
            if (l.compare(0, 3, "pos") != 0) all += l + "\n";
        return all;
    }
    // NAN for a variable that is missing or empty, so an assertion on it fails rather than reading
    // nothing.
    double Var(const char* name) {
        NumVar* v = LookupNumVar(name, 0);
        return v && v->count > 0 ? v->values[0] : NAN;
    }
    // What the unit itself holds.
    int32_t DriverMode() {
        // A failed query leaves -1, which matches none of the modes the tests expect.
        int32_t m = -1;
        vq6483_get_meas_mode(Session(), &m);
        return m;
    }
    // Asks the unit and not the program's own settings, which shows that a statement's value
    // really went through the driver. A refused query fails the test and prints the attribute.
    double Attr64(int code, int attr) {
        double v = NAN;
        EXPECT_EQ(vq6483_attr64_q(Session(), code, attr, &v), 0) << attr;
        return v;
    }
    int32_t Attr32(int code, int attr) {
        int32_t v = -1;
        EXPECT_EQ(vq6483_attr32_q(Session(), code, attr, &v), 0) << attr;
        return v;
    }
    // A harness change while the program runs, as the operator's wiring.
    void Fault(const char* statement) { ASSERT_EQ(SimFault(Session(), statement), 0) << statement; }
    // Every popup recorded; the answer of each message is the next of
    // answers (1 "Продолжить" when they run out); onConnect runs when the
    // message at connection is shown.
    void AnswerPopups(std::vector<int> answers, std::function<void()> onConnect = {}) {
        // Must be called again for a fresh message count, since Exec does not clear shown_. The
        // answers are copied into the hook, so the caller's list may go out of scope.
        shown_.clear();
        UiSetPopupHook([this, answers, onConnect](const UiPopupRequest& r, UiPopupAnswer& a) {
            // The index is taken before the request is stored, so the first message gets
            // answers[0]. Counting continues over several programs run under one hook.
            const size_t n = shown_.size();
            shown_.push_back(r);
            // The wiring change happens inside the popup call, while the program waits for its
            // answer. The first pass has therefore measured the fixture alone and the second one
            // sees the UUT.
            if (onConnect && Has(r.text, "Подключите")) onConnect();
            a.result = n < answers.size() ? answers[n] : 1;
        });
    }
    // The unit's 100 MOhm reference is in when a free pair reads about 100 MOhm.
    bool ReferenceIn() {
        // Measures the free pair X1:3, X1:4 at 500 V: with the reference in it reads near 1e8 Ohm,
        // far below the 1e9 threshold. This is a whole Exec, so it drops the local variables, the
        // report and the stop flag and leaves the program in RIZ mode; check those first.
        ResetLocalVars();
        EXPECT_EQ(Exec("режим RIZ U=500;\n$r = измерить X1:3, X1:4;\n"), 0) << U(StatusText);
        return Var("$r") < 1e9;
    }
    std::vector<UiPopupRequest> shown_;
    int32_t savedHwType_ = 0;
    std::string netlist_;
    int offset_ = -1;
};

// ---- the mode statement --------------------------------------------------------------

TEST_F(ModeStmtTest, TheMeterTakesTheModeAndItsSettingsAndTheProgramMeasuresInIt) {
    // A given voltage and current switch R to the given source.
    ASSERT_EQ(Exec("режим R U=5, I=10мА апертура 0.005;\n"), 0) << U(StatusText);
    // The mode, the source values and the units are checked in the unit: 10 мА in the text arrives
    // as 0.01.
    EXPECT_EQ(DriverMode(), 5);
    EXPECT_EQ(Attr32(5, 16), 1);
    EXPECT_DOUBLE_EQ(Attr64(5, 17), 0.01);
    EXPECT_DOUBLE_EQ(Attr64(5, 18), 5.0);
    EXPECT_DOUBLE_EQ(Attr64(5, 2), 0.002);  // the meter's shortest aperture step
    // A later statement of the same call with "диапазон" alone goes back to
    // the meter's own source and the automatic range.
    ASSERT_EQ(Exec("режим R U=5 I=0.01;\nрежим R;\n$s1 = 1;\nрежим R диапазон авто;\n"), 0) << U(StatusText);
    // Both the unit and the program-side settings must have left the given source; were they to
    // differ, the next statement would start from a wrong picture of the meter.
    EXPECT_EQ(Attr32(5, 16), 0);
    EXPECT_DOUBLE_EQ(Attr64(5, 1), 0.0);
    EXPECT_EQ(GetModeSettings(1)->r.sourceMode, 0);

    // The new mode is the program's: the comparison measures insulation.
    ASSERT_EQ(Exec("режим RIZ U=500 2step 1;\nX1:1, X1:2 ? >1G печать ИЗОЛЯЦИЯ\n"), 0) << U(StatusText);
    EXPECT_EQ(DriverMode(), 9);
    EXPECT_DOUBLE_EQ(Attr64(9, 5), 500.0);
    EXPECT_EQ(d6483->meas.baseOnRIZ, 1);
    // The 5 GOhm leak of the netlist satisfies >1G, so the comparison is reported as a pass and
    // the print attached to it must stay silent.
    EXPECT_TRUE(Has(Report(), "Норма, X1:1 и X1:2 = ")) << U(Report());
    EXPECT_FALSE(Has(Report(), "ИЗОЛЯЦИЯ"));
    // Cleared directly, so that the flag set by "2step 1" does not reach the statements that
    // follow.
    d6483->meas.baseOnRIZ = 0;

    // Four-wire, delay and the voltmeter.
    ASSERT_EQ(Exec("режим R 4w задержка 0.25;\nрежим U диапазон 100;\n"), 0) << U(StatusText);
    EXPECT_EQ(d6483->meas.fourWire, 1);
    EXPECT_DOUBLE_EQ(GetModeSettings(1)->delay, 0.25);
    EXPECT_EQ(DriverMode(), 1);
    EXPECT_DOUBLE_EQ(Attr64(1, 1), 100.0);
    // The wire count set by an earlier program stays until a statement changes it, so two-wire
    // measurement is asked for explicitly.
    ASSERT_EQ(Exec("режим R 2пр;\n"), 0);
    EXPECT_EQ(d6483->meas.fourWire, 0);
    EXPECT_EQ(Attr32(0, 1), 0);
}

TEST_F(ModeStmtTest, SettingsOutsideTheUnitsLimitsAreClampedAndReported) {
    MeasModeSettings* R = GetModeSettings(1);
    // The limits are copied first and asserted to lie below the requested 100 A and 100000 V. With
    // larger limits nothing would be clamped and the checks below would mean nothing.
    const double maxI = R->r.maxI, maxU = R->r.maxU;
    ASSERT_GT(maxI, 0.0);
    ASSERT_LT(maxI, 100.0);
    ASSERT_LT(maxU, 1e5);
    // A clamp is no error: the result stays 0, the limit takes the place of the asked value, and
    // the report names the old and the new one.
    ASSERT_EQ(Exec("режим R U=100000 I=100;\n"), 0) << U(StatusText);
    EXPECT_DOUBLE_EQ(R->current, maxI);
    EXPECT_DOUBLE_EQ(R->voltage, maxU);
    const std::string report = Report();
    EXPECT_TRUE(Has(report, std::string("Скорректирован ток измерения R: ") + FormatAmps(100) + " => " + FormatAmps(maxI)))
        << U(report);
    EXPECT_TRUE(Has(report, std::string("Скорректирован напряжение измерения R: ") + FormatVolts(1e5) + " => " +
                                FormatVolts(maxU)))
        << U(report);
    // The run goes on after a clamp.
    EXPECT_EQ(Exec("режим R U=100000;\nпечать дальше\n"), 0);
    EXPECT_TRUE(Has(Report(), "дальше"));
}

TEST_F(ModeStmtTest, StatementErrorsAtTheirPlace) {
    struct Case {
        const char* program;
        const char* message;
        int offset;
    } cases[] = {
        {"режим НЕТ;", "Неверно указан режим", 6},
        {"режим;", "Неверно указан режим", 5},
        {"режим RIZ диапазон 1k;", "Неверно описаны параметры режима", 10},
        {"режим PNP диапазон 1;", "Неверно описаны параметры режима", 10},
        {"режим R цвет 1;", "Неизвестный параметр режима", 8},
        {"режим CS диапазон 1;", "Неизвестный параметр режима", 9},
        {"режим R U;", "Ожидается число или переменная", 9},
        {"режим R U = $нет;", "Ожидается число или переменная", 12},
        {"режим U 2step 1;", "Неверно указан параметр режима", 8},
        {"проверить RIZ2X диапазон 1;", "Неизвестный параметр режима", 16},
        {"проверить RIZ2X\nпечать а\n", "Ошибка синтаксиса", 16},
        {"проверить C2X\nотключении а\nотключении б\n", "Ошибка синтаксиса", 27},
        {"проверить C2X\nотключении \"а\n", "Нет закрывающих кавычек!", 14},
        {"проверить C3X\nотключении а\nподключении б\nX1:7, X1:8;\nконец C3X\n",
         "Необходимо указать один контакт и группу из двух контактов!", 41},
        {"проверить C2X\nотключении а\nподключении б\nX1:5, X1:6;\nконец RIZ2X\n", "Ошибка синтаксиса", 59},
    };
    for (const Case& c : cases) {
        // The case with $нет relies on the variable being undefined, so nothing may carry over
        // between cases.
        ResetLocalVars();
        EXPECT_LT(Check(c.program), 0) << U(c.program);
        EXPECT_STREQ(U(StatusText).c_str(), U(c.message).c_str()) << U(c.program);
        // Counted from zero with line ends included. In the C3X case the first three lines take 14
        // + 13 + 14 = 41 characters, so 41 is the start of the measuring line, whose single pair
        // does not suit three terminals. In the last case 59 is the RIZ2X that closes a C2X block.
        EXPECT_EQ(offset_, c.offset) << U(c.program);
    }
    // A time window needs an explicit range on a meter that cannot choose one.
    const int32_t hw = HwType;
    // The same text is refused with HwType 1 and accepted with 4, which shows that the rule
    // depends on the meter and not on the grammar.
    HwType = 1;
    EXPECT_LT(Check("режим R время 2;"), 0);
    EXPECT_STREQ(U(StatusText).c_str(), U("Для длительного измерения должен быть указан диапазон").c_str());
    EXPECT_EQ(Check("режим R время 2 диапазон 1k;"), 0) << U(StatusText);
    HwType = 4;
    EXPECT_EQ(Check("режим R время 2;"), 0) << U(StatusText);
    HwType = hw;
}

// ---- compensation blocks ------------------------------------------------------------

const char kInsulationBlock[] =
    "проверить RIZ2X U=500, апертура 1\n"
    "сообщение об отключении \"Отключите ОК\"\n"
    "сообщение о подключении \"Подключите ОК\"\n"
    "X1:1, X1:2 ? >2G;\n"
    "конец RIZ2X\n"
    "печать после блока\n";

TEST_F(ModeStmtTest, AnInsulationBlockMeasuresTwiceAndReportsTheUutAlone) {
    // The fixture leaks 5 GOhm; the UUT connected between the passes adds 1 GOhm.
    AnswerPopups({1, 1}, [this] { Fault("LEAK X1:1 X1:2 1G"); });
    // Conductances show the arithmetic: the leak alone is 0.2 nS, with the UUT it is 1.2 nS, and
    // the difference of 1 nS is 1 GOhm. That is below the 2 GOhm asked for, hence one failed
    // comparison and the result 1.
    const int r = Exec(kInsulationBlock);
    EXPECT_EQ(r, 1) << U(StatusText) << U(Report());
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[0].title, "QRX-6483");
    EXPECT_EQ(shown_[0].text, "Отключите ОК");
    EXPECT_EQ(shown_[0].buttons, (std::vector<std::string>{"Продолжить", "Прервать"}));
    EXPECT_EQ(shown_[1].text, "Подключите ОК");
    const std::string report = Report();
    // One result, of the second pass, about 1 GOhm (the 5 GOhm and the
    // reference dropped out).
    size_t at = report.find("НЕНОРМА: X1:1 и X1:2 = ");
    ASSERT_NE(at, std::string::npos) << U(report);
    // "НЕНОРМА: " takes 9 characters, so at + 10 lies one past the start of the contact names. The
    // search skips the hit already found and would meet a second result, such as one reported by
    // the first pass.
    EXPECT_EQ(report.find("X1:1 и X1:2", at + 10), std::string::npos) << U(report);
    EXPECT_TRUE(Has(report, "после блока"));
    MeasModeSettings* riz = GetModeSettings(2);
    EXPECT_EQ(riz->averageCount, 5);  // 1 s in 0.2 s readings
    EXPECT_DOUBLE_EQ(riz->aperture, 0.2);
    EXPECT_EQ(d6483->insulCompensation, 0);
    // Comes last because it runs a program of its own; the report and the settings had to be read
    // before.
    EXPECT_FALSE(ReferenceIn());

    // The value itself: the difference of the two passes.
    ResetLocalVars();
    Fault("CLEAR");
    AnswerPopups({1, 1}, [this] { Fault("LEAK X1:1 X1:2 1G"); });
    // The connection message has to contain "Подключите", since that is the word the hook looks
    // for before it changes the wiring.
    ASSERT_EQ(Exec("проверить RIZ2X U=500\nотключении а\nподключении Подключите\n$r = измерить X1:1, X1:2;\n"
                   "X1:1, X1:2 ? <2G;\nконец RIZ2X\n"),
              0)
        << U(StatusText);
    EXPECT_NEAR(Var("$r"), 1e9, 0.05e9);
}

TEST_F(ModeStmtTest, AHigherSecondReadingIsAnOverflowWithTheLimit) {
    // The fixture's leak is gone when the UUT comes: the second pass reads more.
    AnswerPopups({1, 1}, [this] { Fault("CUT X1:1 X1:2"); });
    // With the leak cut between the passes the second resistance is the higher one, so the
    // difference leaves no finite UUT value. The variable gets the overflow number, and the
    // comparison >1M passes on it.
    ASSERT_EQ(Exec("проверить RIZ2X U=500\nотключении а\nподключении Подключите\n$r = измерить X1:1, X1:2;\n"
                   "X1:1, X1:2 ? >1M;\nконец RIZ2X\n"),
              0)
        << U(StatusText);
    // Compared exactly, because this is a marker for overflow and not a measured number.
    EXPECT_EQ(Var("$r"), 9.99e38);
    // The limit: 500 V x 5e8 Ohm/V, at most 20 GOhm.
    EXPECT_TRUE(Has(Report(), std::string("Норма, X1:1 и X1:2 = более  ") + FormatOhms(2e10))) << U(Report());
}

TEST_F(ModeStmtTest, CapacitanceBlocksSubtractTheFixtureAndRestoreTheCorrection) {
    AnswerPopups({1, 1}, [this] {
        Fault("CAP X1:5 X1:6 220p");
        Fault("CAP X1:7 X1:9 100p");
    });
    // The first pass sees the fixture's 50 pF and the second 50 + 220 = 270 pF, so the block
    // yields 220 pF, inside the 5% of 11 pF allowed by the program.
    ASSERT_EQ(Exec("проверить C2X\nотключении а\nподключении Подключите\n$c = измерить X1:5, X1:6;\n"
                   "X1:5, X1:6 ? 220p +- 5%;\nконец C2X\n"),
              0)
        << U(StatusText) << U(Report());
    EXPECT_NEAR(Var("$c"), 220e-12, 5e-12);
    EXPECT_TRUE(Has(Report(), "Норма, X1:5 и X1:6 = ")) << U(Report());
    // The block works with the path correction, so the value set in SetUp must be back once it
    // ends; later capacitance readings depend on it.
    EXPECT_DOUBLE_EQ(d6483->ParasiticCap, 30e-12);
    EXPECT_EQ(GetModeSettings(8)->averageCount, 3);
    // Three terminals: the pair's display is its first contact.
    ResetLocalVars();
    // The hook of the first block is still in place: its answers have run out, so both messages
    // get 1, and the connection step adds its capacitors again. Either outcome of the comparison
    // is accepted here; just an error return fails.
    ASSERT_GE(Exec("проверить C3X\nотключении а\nподключении Подключите\n$c = измерить X1:7, (X1:8, X1:9);\n"
                   "X1:7, (X1:8, X1:9) ? >1p;\nконец C3X\n"),
              0)
        << U(StatusText) << U(Report());
    EXPECT_TRUE(std::isfinite(Var("$c")));
    EXPECT_GE(Var("$c"), 0.0);
    EXPECT_TRUE(Has(Report(), "X1:7 и X1:8 = ")) << U(Report());
    EXPECT_DOUBLE_EQ(d6483->ParasiticCap, 30e-12);
}

// Whatever ends a block, the compensation flag, the path correction and the 100 MOhm reference
// must be back in their normal state. Each case is a text that ends a block at a different place,
// with the number of messages the operator should have seen by then.
TEST_F(ModeStmtTest, ABlockCutShortLeavesTheMeterAsItWas) {
    struct Case {
        const char* name;
        std::vector<int> answers;
        const char* program;
        int shown;  // messages seen
    } cases[] = {
        {"text ends in pass 1", {}, "проверить RIZ2X U=500\nотключении а\nподключении б\nX1:1, X1:2 ? >1M;\n", 1},
        {"text ends in pass 2", {},
         "проверить C2X\nотключении а\nподключении б\nX1:5, X1:6;\nконец C2X\nпечать второй проход\n", 2},
        {"stop at the first message", {2}, "проверить RIZ2X U=500\nотключении а\nподключении б\nX1:1, X1:2;\nконец RIZ2X\n",
         1},
        {"stop at the second message", {1, 2},
         "проверить C2X\nотключении а\nподключении б\nX1:5, X1:6;\nконец C2X\nконец C2X\n", 2},
        {"an error in the body", {}, "проверить RIZ2X U=500\nотключении а\nподключении б\nX1:1, X1:2;\nрежим НЕТ;\n", 1},
    };
    for (const Case& c : cases) {
        for (const char* kind : {"RIZ2X", "C2X"}) {
            std::string program = c.program;
            if (std::string(kind) == "C2X") {
                // The same cut in a capacitance block.
                for (size_t at; (at = program.find("RIZ2X U=500")) != std::string::npos;) program.replace(at, 11, "C2X");
                // Runs after the longer "RIZ2X U=500" has been replaced; in the other order "
                // U=500" would be left behind the C2X. The replacement does not contain the text
                // searched for, so the loop ends.
                for (size_t at; (at = program.find("RIZ2X")) != std::string::npos;) program.replace(at, 5, "C2X");
                // The pair is moved to the contacts that carry a capacitance in the netlist.
                for (size_t at; (at = program.find("X1:1, X1:2")) != std::string::npos;) program.replace(at, 10, "X1:5, X1:6");
            }
            AnswerPopups(c.answers);
            // The result is ignored, since the cases end in different ways; what counts is the
            // state left behind.
            Exec(program);
            EXPECT_EQ(static_cast<int>(shown_.size()), c.shown) << c.name << " " << kind;
            // The stop flag is 1 just when the last scripted answer is 2. It is read before
            // ReferenceIn, whose Exec sets it back to 0.
            EXPECT_EQ(StopRequested, c.answers.size() && c.answers.back() == 2 ? 1 : 0) << c.name;
            EXPECT_EQ(d6483->insulCompensation, 0) << c.name << " " << kind;
            EXPECT_DOUBLE_EQ(d6483->ParasiticCap, 30e-12) << c.name << " " << kind;
            EXPECT_FALSE(ReferenceIn()) << c.name << " " << kind;
        }
    }
}

TEST_F(ModeStmtTest, ABlockMeasuringMoreThanItsStoreHoldsIsRefused) {
    AnswerPopups({});
    // No chains: the store holds 4096 readings.
    const char program[] =
        "проверить C2X\nотключении а\nподключении б\n"
        "цикл ($i = 1)\nX1:5, X1:6;\nконец цикла ($i > %d)\nконец C2X\n";
    char text[256];
    std::snprintf(text, sizeof text, program, 4096);
    // The loop measures one pair per turn and ends when $i exceeds the limit, so 4096 turns fill
    // the store exactly and 4097 need one place too many. Running without hardware keeps thousands
    // of turns off the unit.
    EXPECT_EQ(Exec(text, 1), 0) << U(StatusText);
    std::snprintf(text, sizeof text, program, 4097);
    EXPECT_EQ(Exec(text, 1), -1);
    EXPECT_STREQ(U(StatusText).c_str(), U("Недостаточно памяти для выполнения операции!").c_str());
    // The refused block must also put the path correction back.
    EXPECT_DOUBLE_EQ(d6483->ParasiticCap, 30e-12);
}

TEST_F(ModeStmtTest, ACheckParsesBothPassesAndTouchesNothing) {
    AnswerPopups({});
    const int64_t relays = Counter(0);
    // A copy by value, so it still shows the old mode if the check alters the image.
    const MeasSettingsImage before = d6483->meas;
    EXPECT_EQ(Check(kInsulationBlock), 0) << U(StatusText);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(Counter(0), relays);
    EXPECT_EQ(d6483->meas.current.mode, before.current.mode);
    EXPECT_EQ(d6483->insulCompensation, 0);
}

// ---- the mode of a described message-based instrument --------------------------------

class InstrModeTest : public ModeStmtTest {
protected:
    // Goes straight to the base SetUp, because the configuration needs an extra instrument and the
    // harness is opened here with it. The steps of the parent that are needed, such as saving
    // HwType, are repeated so that its TearDown can undo them. The peer starts first, as its
    // resource goes into the text.
    void SetUp() override {
        MeasStepsTest::SetUp();
        peer_ = std::make_unique<PyPeer>(std::vector<std::string>{"--meter"});
        ASSERT_TRUE(peer_->Started());
        netlist_ = WriteTempFile("mode.net", kNetlist);
        // MODE gives the first mode two names, DCV and ПОСТ, and MODE2 adds ACV. The numbers in
        // brackets tie entries to modes: Предел belongs to both, while each MODE_SET line serves
        // one of them.
        OpenHarness(netlist_,
                    std::string(kChannels) +
                        "[INSTR2]\nTYPENAME = METER\nMODEL = METER\nDriver = MESSAGEBASED\nINTF = TCPIP\n"
                        "TIMEOUT = 1500\nEOL = \\n\nMODE = DCV, ПОСТ\nMODE2 = ACV\n"
                        "MODE_VAL = Предел (1 2) = (0.1, 1000) 10\n"
                        "MODE_SET = (1) CONF:VOLT:DC %g $1\nMODE_SET2 = (2) CONF:VOLT:AC %g $1\n"
                        "P1 = MB STATIC " + peer_->Resource() + "\nP1ID = PLACE1\nP1NCHANS = 1\nP1C1 = ВОЛЬТ\n",
                    10);
        LogFlags |= 4;
        savedHwType_ = HwType;
        HwType = 4;
        for (int i = 0; i < InstrCount; ++i)
            if (InstrList[i]->flags & INSTR_MBASED) meter_ = InstrList[i];
        ASSERT_NE(meter_, nullptr);
        ASSERT_NE(meter_->context, nullptr);
        ASSERT_EQ(MBasedInit(meter_), 0);
    }
    void TearDown() override {
        // The instrument's session is closed and zeroed first, while the harness still holds the
        // record; the parent's teardown follows.
        if (meter_ && meter_->session) MBasedClose(meter_->session);
        if (meter_) meter_->session = 0;
        ModeStmtTest::TearDown();
    }
    // Waits up to 300 x 10 ms = 3 s for n lines, then returns whatever has arrived. A shortfall
    // thus shows up as a readable difference in the test's comparison.
    std::vector<std::string> Sent(size_t n) {
        for (int i = 0; i < 300 && peer_->Received().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return peer_->Received();
    }
    std::unique_ptr<PyPeer> peer_;
    InstrRecord* meter_ = nullptr;
};

TEST_F(InstrModeTest, TheInstrumentTakesItsModeWithTheParameters) {
    ASSERT_EQ(Exec("режим ВОЛЬТ ACV Предел = 100;\nрежим ВОЛЬТ пост;\n"), 0) << U(StatusText);
    // The second statement gives no Предел and still sends 100, so a parameter keeps its value
    // across modes. "пост" in small letters finds the mode named ПОСТ.
    EXPECT_EQ(Sent(2), (std::vector<std::string>{"CONF:VOLT:AC 100", "CONF:VOLT:DC 100"}));
    const MBasedDescr* d = static_cast<const MBasedDescr*>(meter_->context);
    // The last statement chose the first mode, and modes are counted from 1 as in the MODE_SET
    // brackets.
    EXPECT_EQ(d->currentMode, 1);
    // The main meter is not touched by an instrument's mode.
    EXPECT_EQ(Exec("режим R;\n"), 0) << U(StatusText);
    EXPECT_EQ(DriverMode(), 5);
    // A check sends nothing and changes no value.
    const size_t before = Sent(2).size();
    EXPECT_EQ(Check("режим ВОЛЬТ DCV Предел = 5;\n"), 0) << U(StatusText);
    // The check has parsed Предел = 5, yet the stored value is still the 100 of the real run.
    EXPECT_DOUBLE_EQ(d->modeParams[0].value, 100.0);
    // Time for a stray command to arrive before the line count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer_->Received().size(), before);

    struct Case {
        const char* program;
        std::string message;
        int offset;
    } cases[] = {
        {"режим ВОЛЬТ XYZ;", "Неверно указан режим", 12},
        {"режим ВОЛЬТ;", "Ошибка синтаксиса", 11},
        {"режим ВОЛЬТ DCV Нет = 1;", "Неверно указан параметр", 16},
        {"режим ВОЛЬТ DCV Предел 1;", "Ошибка синтаксиса", 23},
        {"режим ВОЛЬТ DCV Предел = 5000;",
         std::string("Диапазон значений параметра: от ") + FormatExpValue(0.1) + " до " + FormatExpValue(1000), 16},
        {"режим X1:1 R;", "Неверно указан режим", 6},
        {"режим (X1:1, X1:2) R;", "Неверно указан режим", 6},
    };
    for (const Case& c : cases) {
        EXPECT_LT(Check(c.program), 0) << U(c.program);
        EXPECT_STREQ(U(StatusText).c_str(), U(c.message).c_str()) << U(c.program);
        // A value out of range is reported at the parameter's name, 16, and not at the number
        // 5000. A missing "=" is reported where it was expected, at 23. Contacts of the main unit
        // are no instrument with modes, so they are refused at 6, right after "режим".
        EXPECT_EQ(offset_, c.offset) << U(c.program);
    }
}

}  // namespace
