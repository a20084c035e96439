// The measurement-program executor against the driver stand-in: small
// programs with their report lines, variables and results; every error text
// of the executor's statements at its offset; the check without hardware
// that touches nothing; the waits and time measurements; the mended faults.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "script/executor.h"
#include "script/translate.h"
#include "shell/Main.h"

namespace {

// A harness of two connectors: a good wire, a raised one, an open, a resistor.
const char kNetlist[] =
    "CONNECTOR X1 0 10\n"
    "CONNECTOR X2 10 10\n"
    "WIRE X1:1 X2:1 0.05\n"
    "WIRE X1:2 X2:2 5\n"
    "RES X1:4 X2:4 1k\n"
    "WIRE X1:5 X2:5 0.05\n";
// The channels cover ten contacts of each connector, more than the netlist joins. X1:3 and X2:3
// can therefore be measured and read as an open circuit.
const char kChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\n";

// Gives each test the harness and empty variables. Exec and Check set the global mode flags
// themselves, clear the report, the status text and the offset, and then run a program; Report,
// Var and offset_ show the outcome of the latest run, so they must be read before the next one.
// Both helpers leave the checking mode on.
class ExecTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        netlist_ = WriteTempFile("exec.net", kNetlist);
        OpenHarness(netlist_, kChannels, 20);
        LogFlags |= 4;  // the detail lines (norm lines) too
        // The variable tables are global and outlive a test, so both are emptied here; otherwise a
        // test could see values left by the one before.
        ResetGlobalVars();
        ResetLocalVars();
    }
    void TearDown() override {
        // The base class tears down in checking mode, whatever mode the test ended in.
        CheckOnly = 1;
        DeleteFile(netlist_.c_str());
        MeasStepsTest::TearDown();
    }
    // Runs the program as a run does (hardware, not only checked); the
    // report lines it wrote.
    int Exec(const std::string& program, const NormCriterion* common = nullptr, int32_t flags = 0) {
        // Both flags must be 0 for the program to measure and act. They go back to 1 after the
        // run, so code between two runs is again in the mode without hardware. The return value is
        // 0, 1 after a counted error, or negative when a statement itself is wrong.
        CheckOnly = 0;
        WithoutHardware = 0;
        StopRequested = 0;
        CheckErrorCount = 0;
        TraceLines.clear();
        StatusText[0] = '\0';
        // Set to -1, which is no position in a text, so that an offset left by an earlier run
        // cannot pass for this one's.
        offset_ = -1;
        int r = RunMeasProgram(1, program.c_str(), MeasureBetweenGroups, common, flags, &offset_);
        CheckOnly = 1;
        WithoutHardware = 1;
        return r;
    }
    // The editor's check.
    int Check(const std::string& program, MeasModeIndex mode = 1) {
        CheckOnly = 1;
        WithoutHardware = 1;
        StopRequested = 0;
        TraceLines.clear();
        StatusText[0] = '\0';
        offset_ = -1;
        // No measuring function and no common norm are passed: the check has to get through every
        // statement without taking a reading.
        return RunMeasProgram(mode, program.c_str(), nullptr, nullptr, 0, &offset_);
    }
    // The report: every logged text, without the executor's own trace lines.
    std::string Report() const {
        std::string all;
        // Lines that begin with "pos" are the executor's trace and are left out. Each other line
        // gets its own line end, which lets a test look for a text at the end of a line, such as
        // "A\n".
        for (const std::string& l : TraceLines)
            if (l.compare(0, 3, "pos") != 0) all += l + "\n";
        return all;
    }
    double Var(const char* name, int element = 1) {
        // The lookup only searches, so asking for a variable does not create it.
        NumVar* v = LookupNumVar(name, 0);
        // Elements count from 1 here as in the scripts. A missing variable or element gives NAN,
        // which compares false with every number, so an expectation on it fails instead of passing
        // on a made-up zero.
        if (!v || v->count < element) return NAN;
        return v->values[element - 1];
    }
    // Path of the temporary netlist, kept so that TearDown can delete it.
    std::string netlist_;
    // Position of the error in the program text, written by RunMeasProgram.
    int offset_ = -1;
};

// The search respects case, and the tests rely on it: "Норма" is not found inside "НЕНОРМА". A
// part may also end within a number, so "= 5" accepts whatever decimals the reading has.
bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// ---- programs, their report lines, variables and results -----------------------------

struct ProgramCase {
    const char* name;
    const char* program;
    // A value out of norm does not always count as an error. X1:2, X2:2 reads about 5 Ohm and
    // fails <1: with no tail or with the tail "ошибка" the result is 1, but with "печать" or "без
    // ошибок" it stays 0.
    int result;
    // Parts that must occur somewhere in the report; their order is not checked.
    std::vector<const char*> present;
    // Parts that must not occur, which shows that a branch was skipped or a jump was taken.
    std::vector<const char*> absent;
};

TEST_F(ExecTest, SmallProgramsReportTheirLinesAndResults) {
    // Besides the report lines, the rows fix how tails work: the text after a comparison is
    // executed only when the value is out of norm. In the loop row, for example, contacts 1 and 2
    // read 0.05 and 5 Ohm, both below 10, and print nothing, while the open contact 3 prints its
    // number.
    const ProgramCase cases[] = {
        {"resistance in norm", "X1:1, X2:1 ? <1;\n", 0, {"Норма, X1:1 и X2:1 = "}, {"НЕНОРМА"}},
        {"raised resistance", "X1:2, X2:2 ? <1;\n", 1, {"НЕНОРМА: X1:2 и X2:2 = 5", "(должно быть <1)"}, {"Норма,"}},
        {"open circuit", "X1:3, X2:3 ? <1;\n", 1, {"НЕНОРМА: X1:3 и X2:3 = обрыв (должно быть <1)"}, {}},
        {"criterion without '?'", "X1:1, X2:1 <1;\n", 0, {"Норма, X1:1 и X2:1"}, {}},
        {"no norm at all", "X1:4, X2:4;\n", 0, {"X1:4 и X2:4 = 1"}, {"Норма", "НЕНОРМА"}},
        {"a print after two points measures nothing", "X1:1, X2:1 печать только текст\n", 0, {"только текст"},
         {"X1:1 и X2:1"}},
        {"assignment from a measurement",
         "$r = измерить X1:4, X2:4;\nесли ($r > 900) печать большое\nесли ($r > 2000) печать огромное\n", 0,
         {"большое"}, {"огромное"}},
        {"loop over contacts", "цикл ($i = 1)\nX1:$i, X2:$i ? <10 печать плохо $i\nконец цикла ($i > 3)\n", 0,
         {"плохо 3"}, {"плохо 1", "плохо 2"}},
        {"procedure with arguments and a local label",
         "процедура P($n, @a)\n@a, X2:$n ? <1 ошибка плохо $n\nпереход далее\nпечать никогда\n:далее\n"
         "печать точка $n\nконец процедуры;\nP(1, X1:1);\nP(2, X1:2);\n",
         1, {"плохо 2", "точка 1", "точка 2"}, {"никогда", "плохо 1"}},
        {"if and else blocks",
         "$a = 1;\nесли ($a > 0) {\nпечать да\n}\nиначе печать нет\nесли ($a < 0) {\nпечать A\n}\nиначе {\n"
         "печать B\n}\n",
         0, {"да", "B"}, {"нет", "A\n"}},
        {"else after a comparison", "X1:2, X2:2 ? <1 печать вне нормы\nиначе печать в норме\n", 0, {"вне нормы"},
         {"в норме"}},
        {"a jump to a label", "переход конец\nпечать пропущено\n:конец\nпечать дошли\n", 0, {"дошли"},
         {"пропущено"}},
        {"a string variable in a message", "$s = \"Жгут-1\"\nпечать изделие $s\n", 0, {"изделие Жгут-1"}, {}},
        {"an expression with arrays", "$m[3] = {1, 2, 3}\n$x = $m[1] + $m[3] * 2;\nесли ($x == 7) печать семь\n",
         0, {"семь"}, {}},
        {"present and absent connection",
         "X1:1, X2:1 ? есть цепь;\nX1:3, X2:3 ? нет цепи;\nX1:1, X2:1 ? нет цепи;\n", 1,
         {"НЕНОРМА: X1:1 и X2:1"}, {}},
        {"a stop ends the program", "X1:2, X2:2 ? <1 останов авария\nпечать после\n", 1,
         {"авария", "Исполнение программы измерений прервано."}, {"после"}},
        {"without errors reads its text and logs nothing", "X1:2, X2:2 ? <1 без ошибок тихо\n", 0, {}, {"тихо"}},
        {"a comment line and a simulation line",
         "; X1:2, X2:2 ? <1;\nсимуляция печать без железа\nпечать конец\n", 0, {"конец"},
         {"без железа", "НЕНОРМА"}},
    };
    for (const ProgramCase& c : cases) {
        // Local variables of the main program outlive its run, so each row starts without those of
        // the row before.
        ResetLocalVars();
        int r = Exec(c.program);
        std::string report = Report();
        EXPECT_EQ(r, c.result) << c.name << "\n" << U(report) << U(StatusText);
        for (const char* p : c.present) EXPECT_TRUE(Has(report, p)) << c.name << ": " << U(p) << "\n" << U(report);
        for (const char* p : c.absent) EXPECT_FALSE(Has(report, p)) << c.name << ": " << U(p) << "\n" << U(report);
    }
}

TEST_F(ExecTest, AnAssignmentKeepsTheMeasuredValueAndTheLoopVariableEndsWhereTheRunEndsIt) {
    ASSERT_EQ(Exec("$r = измерить X1:4, X2:4;\n$r += измерить X1:1, X2:1;\n"), 0) << U(StatusText);
    // 1000 Ohm from the first statement plus 0.05 from the second. If += replaced the value
    // instead of adding, the variable would read about 0.05.
    EXPECT_NEAR(Var("$r"), 1000.05, 0.5);
    ASSERT_EQ(Exec("цикл ($i = 1)\nX1:$i, X2:$i;\nконец цикла ($i > 7)\n"), 0) << U(StatusText);
    // The loop variable is not removed or set back at the end: it keeps the first value that meets
    // the end condition, 8 for $i > 7.
    EXPECT_DOUBLE_EQ(Var("$i"), 8.0);
}

TEST_F(ExecTest, TheCommonNormAppliesToStatementsWithoutTheirOwn) {
    NormCriterion common{};
    const char* text = "+-10%";
    // The criterion's own source field receives the text, so the norm can later be shown as it was
    // written.
    ASSERT_EQ(ParseCriterion(0, &text, &common, common.source), 1);
    // Kind 2 is what a deviation without a value gives. It cannot judge a reading alone and needs
    // the value from the statement.
    ASSERT_EQ(common.kind, 2);
    // A value given alone takes the common deviations as its own.
    EXPECT_EQ(Exec("X1:4, X2:4 ? 1000;\nX1:4, X2:4 ? 500;\n", &common), 1) << U(StatusText);
    // With +-10% the first statement allows 900 to 1100 and the 1000 Ohm resistor passes; the
    // second allows 450 to 550 and fails, which makes the result 1. The report shows the
    // statement's value joined with the common deviation.
    EXPECT_TRUE(Has(Report(), "(должно быть 500 +-10%)")) << U(Report());
    NormCriterion below{};
    text = "<1";
    ASSERT_EQ(ParseCriterion(0, &text, &below, below.source), 1);
    // Neither statement has a norm, so <1 applies to both: 0.05 Ohm passes and 5 Ohm fails.
    EXPECT_EQ(Exec("X1:1, X2:1;\nX1:2, X2:2;\n", &below), 1);
    // With the flag the norm lines show the criterion (empty for the common one).
    EXPECT_EQ(Exec("X1:1, X2:1 ? <2;\n", nullptr, MEASPROG_SHOW_CRITERION), 0);
    EXPECT_TRUE(Has(Report(), "= 0.05 Ом (<2)") || Has(Report(), "(<2)")) << U(Report());
}

// ---- norm criteria in comparisons -----------------------------------------------------

TEST_F(ExecTest, VariableComparisonsRunTheirTailOnlyOutsideTheCriterion) {
    // Limits made from a value and a deviation include their ends: 10 +- 5% is 9.5 to 10.5 and
    // accepts both, 10 +1 -2 is 8 to 11. For a negative value the range lies around it, -11 to -9
    // for -10 +- 10%. The two circuit words meet at 50 with a tiny margin, so 50.0000001 still
    // counts as connected and 50.1 does not.
    struct Case {
        double value;
        const char* criterion;
        // True when the value breaks the criterion, which is when the tail must run.
        bool outside;
    } cases[] = {
        {3, ">1 <5", false},     {6, ">1 <5", true},       {0.5, "от 1 до 5", true}, {5, "<5 >1", false},
        {10.6, "10 +- 5%", true}, {9.5, "10 +- 5%", false}, {10.5, "10 +- 5%", false}, {11.5, "10 +1 -2", true},
        {7.5, "10 +1 -2", true},  {8, "10 +1 -2", false},   {-9, "-10 +- 10%", false}, {-11.5, "-10 +- 10%", true},
        {50.0000001, "есть цепь", false}, {50.1, "есть цепь", true}, {49.9999999, "нет цепи", false},
        {49, "нет цепи", true},   {0.6, "(>0.4 <0.8)", false}, {0.6, ">0.4 <0.8 / >5", false},
    };
    for (const Case& c : cases) {
        char program[256];
        // Nine significant digits are needed for 50.0000001 and 49.9999999; with fewer both would
        // be written as 50 and no longer test the margin.
        std::snprintf(program, sizeof program, "$v = %.9g;\n$v ? %s печать ВНЕ\n", c.value, c.criterion);
        ASSERT_GE(Exec(program), 0) << U(program) << U(StatusText);
        // The printed word is the only sign of the outcome, because a comparison with a "печать"
        // tail counts no error.
        EXPECT_EQ(Has(Report(), "ВНЕ"), c.outside) << U(program);
    }
    // A comparison that begins with '<' or '>' needs no '?'.
    ASSERT_EQ(Exec("$v = 7;\n$v > 8 печать МЕНЬШЕ\n"), 0) << U(StatusText);
    // The tail runs because 7 is not above 8: the condition states the norm, not the reason for
    // printing.
    EXPECT_TRUE(Has(Report(), "МЕНЬШЕ"));
}

// ---- every error of the executor's statements, at its offset --------------------------

struct ErrorCase {
    const char* program;
    // The complete status text, compared from end to end, so a change of wording in the executor
    // has to be repeated here.
    const char* message;
    // Counted from 0 in single-byte characters, where a Cyrillic letter is one step. In "X1:1,
    // X2:1 ? >5 <1;" the operands take 10 and " ? " takes 3, so 13 points at the '>'.
    int offset;  // -1: not checked
};

TEST_F(ExecTest, EveryErrorIsShownAtItsOffset) {
    // Where the offset points depends on the error. A wrong part is marked at its own place,
    // something absent at the position where it was expected, and a failure of the statement as a
    // whole, such as a wait without a criterion, at the statement's start.
    const ErrorCase cases[] = {
        {"X1:1, X2:1\nпечать а\n", "Ожидается символ ';'", 10},
        {"}\n", "Нет парной скобки", 0},
        {"если (1) {\nпечать а\n", "Нет парной скобки", 9},
        {"X1:1, X2:1 ? >5 <1;", "Ошибка указания границ больше/меньше", 13},
        {"X1:1, X2:1 ? 10;", "Определено только значение, но нет критерия нормы!", 13},
        {"X1:1, X2:1 ? +- 1;", "Ошибка синтаксиса", 13},
        {"$a = 1;\n$a ? <5;", "В конце сравнения должно быть 'печать', 'ошибка', 'без ошибок', 'останов' или 'переход'!",
         15},
        {"$a = 1;\n$a ?;", "Не описаны условия сравнения", 12},
        {"$a = 1;\n$a *= измерить X1:1, X2:1;", "Ожидается одно из: '?', '>', '<', '='", 11},
        {"$a = 1;\n$a = время X1:1, X2:1 ? <1;", "Ожидается \"время ожидания\" или \"время импульса\"", -1},
        {"$a = 1;\n$a = потом X1:1;", "Ожидается \"измерить\" или \"время ожидания NN\" или \"запрос\"", 13},
        {"$t = время ожидания 0.001 X1:1, X2:1 ? <1;", "Время ожидания не должно быть меньше 0.01 с.", -1},
        {"$t = время импульса 0.0001, 1 X1:1, X2:1 ? <1;",
         "Время ожидания начала импульса не должно быть меньше 0.001 с.", -1},
        {"$t = время ожидания 1 X1:1, X2:1;", "Не описан критерий ожидания", 0},
        {"X1:1, X2:1 ? <1 переход нигде\n", "Метка нигде не найдена (и локально, и в проверках типа 'Метка').", 0},
        {"процедура P($a)\nпечать $a\nконец процедуры;\nP(1, 2);", "Ошибка синтаксиса", -1},
        {"процедура P($a, $b)\nпечать $a\nконец процедуры;\nP(1);", "Ошибка синтаксиса", -1},
        {"процедура P($a)\nP($a);\nконец процедуры;\nP(1);", "Слишком большая вложенность процедур (9)!", -1},
        {"X1:1 ? <1;", "При измерении через коммутатор MAIN должны быть описаны 2 группы контактов!", -1},
        {"X1:1, ? <1;", "Не указана вторая группа контатов", 6},
        {"X1:1, X2:1 ждать \"abc ? <1;", "Нет закрывающих кавычек!", 17},
        {"плюс6483 (X1:1), (X1:2);", "Ошибка синтаксиса", 0},
        {"линии6483 (X1:1);", "Ошибка синтаксиса", 0},
        {"плюс6483 (X1:1)\nпечать а\n", "Ожидается символ ';'", 15},
        {"(X1:1, X1:2, X2:2;", "Пропущен символ ')'", 0},
        {"#(1+, X1:1 ? <1;", "Ожидается число или переменная", 0},
        {"импульс6483 X1:1, 2;\n", "Ожидается число или переменная", 12},
        {"проверить лампочку X1:1;\n", "Ошибка синтаксиса", 18},
        {"TELBO прыжок;\n", "Ошибка синтаксиса", 6},
    };
    for (const ErrorCase& c : cases) {
        // Several rows define $a, so each starts without the locals of the one before.
        ResetLocalVars();
        int r = Check(c.program);
        EXPECT_LT(r, 0) << U(c.program);
        EXPECT_STREQ(U(StatusText).c_str(), U(c.message).c_str()) << U(c.program);
        // The message is compared in every row, the offset only where the row gives one.
        if (c.offset >= 0) EXPECT_EQ(offset_, c.offset) << U(c.program);
    }
}

TEST_F(ExecTest, AnErrorInsideAProcedureReportsItsOffsetInTheProgramText) {
    // The bad criterion stands in the third line of the text, after a line whose $a is replaced by
    // the argument. The offset must still count from the start of the program as written, not from
    // the start of the body or of its text with the arguments filled in.
    const std::string program = "процедура P($a)\nпечать $a\nX1:1, X2:1 ? >5 <1;\nконец процедуры;\nP(1);\n";
    EXPECT_LT(Exec(program), 0);
    EXPECT_EQ(offset_, static_cast<int>(program.find(">5")));
}

// ---- the check without hardware --------------------------------------------------------

TEST_F(ExecTest, CheckingTouchesNoDriverWritesNoReportAndAsksNobody) {
    // The driver's counters run on from earlier use, so they are cleared to make the zeros below
    // mean that this check did nothing.
    ResetCounters();
    // One statement of each sort that would act in a real run: measurements, messages, questions,
    // a bus connection, a wait and a delay. X1:2, X2:2 would fail its norm there, yet the check
    // must return 0.
    const std::string program =
        "X1:1, X2:1 ? <1;\nX1:2, X2:2 ? <1 ошибка плохо\nпечать текст\nошибка ошибка\nсообщение привет\n"
        "$x = запрос да/нет Да?\n$y = запрос Число?\n$r = измерить X1:4, X2:4;\nплюс6483 (X1:1, X1:2);\n"
        "X1:3, X2:3 ждать 10 \"жду\" ? <1;\nзадержка 5\nесли ($x == 0) печать никогда\nиначе печать всегда\n";
    // Popups shown so far, so that only new ones would count.
    const size_t popups = popups_->Shown().size();
    // The wait of 10 and the delay of 5 in the program are both longer than the 3 s allowed, so a
    // check that really waited would be noticed.
    const double t0 = Timer();
    EXPECT_EQ(Check(program), 0) << U(StatusText);
    EXPECT_LT(Timer() - t0, 3.0);  // no wait, no delay
    EXPECT_EQ(Counter(VQ6483SIM_CONNECTS), 0);
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
    EXPECT_EQ(Report(), "");
    EXPECT_EQ(popups_->Shown().size(), popups);
    // The questions give their check values; the variables are updated.
    EXPECT_DOUBLE_EQ(Var("$x"), 1.0);
    EXPECT_DOUBLE_EQ(Var("$y"), 2.0);
    // A measurement that is only checked assigns 0. The variable exists all the same, and later
    // statements that use it can be checked.
    EXPECT_DOUBLE_EQ(Var("$r"), 0.0);
}

TEST_F(ExecTest, TheCheckParsesEveryBranchAndFindsStepLabels) {
    // An error in an else branch is found although its condition holds.
    EXPECT_LT(Check("$a = 1;\nесли ($a > 0) печать да\nиначе {\nX1:1, X2:1 ? >5 <1;\n}\n"), 0);
    EXPECT_STREQ(U(StatusText).c_str(), U("Ошибка указания границ больше/меньше").c_str());
    // A jump to a "label" step of the test program is a known label.
    StepRecord* label = Add("label", "ДАЛЕЕ");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(Check("переход ДАЛЕЕ\n"), 0) << U(StatusText);
}

// ---- jumps out of the program ----------------------------------------------------------

TEST_F(ExecTest, AJumpToALabelOfTheTestProgramEndsTheProgramWithTheLabelLeft) {
    // The label left by a jump is a global that outlives the run. It is emptied first so that the
    // comparison shows this jump, and again at the end so that no later test takes it for a jump
    // of its own.
    GotoLabel[0] = '\0';
    // The 1 comes from the failed measurement before the jump; the jump adds no error. The name is
    // not a label of the program, so the run stops there and the name is left for the caller to
    // follow.
    EXPECT_EQ(Exec("X1:2, X2:2 ? <1;\nпереход ШАГ\nпечать после\n"), 1);
    EXPECT_STREQ(GotoLabel, "ШАГ");
    EXPECT_FALSE(Has(Report(), "после"));
    GotoLabel[0] = '\0';
}

// ---- waits and time measurements ---------------------------------------------------------

TEST_F(ExecTest, AWaitThatNeverComesIntoNormEndsByTimeAndIsReported) {
    popups_->Answer(-1);  // the wait popup stays open
    const double t0 = Timer();
    EXPECT_EQ(Exec("X1:3, X2:3 ждать 0.5 \"Подключите жгут\" ? <1;\n"), 1) << U(StatusText);
    // Slightly less than the 0.5 s asked for, to leave room for timer inaccuracy.
    EXPECT_GE(Timer() - t0, 0.45);
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_EQ(popups_->Shown()[0].title, "Сообщение оператору");
    EXPECT_TRUE(Has(popups_->Shown()[0].text, "Подключите жгут"));
    EXPECT_TRUE(Has(popups_->Shown()[0].text, "Для принятия решения о неисправности нажмите \"Отмена\""));
    EXPECT_TRUE(Has(Report(), "НЕНОРМА: X1:3 и X2:3 = обрыв"));
}

TEST_F(ExecTest, CancellingAWaitCountsAnErrorOnlyWhenItHadAMessage) {
    popups_->Answer(1);  // "Отмена"
    // The operator's cancelling ends the 30 s wait at once. The value is reported as out of norm,
    // but without a message in the statement the result stays 0.
    EXPECT_EQ(Exec("X1:3, X2:3 ждать 30 ? <1;\n"), 0) << U(StatusText);
    EXPECT_TRUE(Has(Report(), "НЕНОРМА: X1:3 и X2:3 = обрыв (должно быть <1), прервано оператором")) << U(Report());
    // The next popup needs an answer of its own; without it the wait with a message would not be
    // cancelled.
    popups_->Answer(1);
    EXPECT_EQ(Exec("X1:3, X2:3 ждать 30 \"Нажмите кнопку\" ? <1;\n"), 1) << U(StatusText);
    EXPECT_TRUE(Has(Report(), "прервано оператором"));
    // A value in norm needs no wait at all.
    const size_t shown = popups_->Shown().size();
    EXPECT_EQ(Exec("X1:1, X2:1 ждать 30 \"не нужно\" ? <1;\n"), 0);
    EXPECT_EQ(popups_->Shown().size(), shown);
}

TEST_F(ExecTest, TimeMeasurementsGiveTheirTimeOutValues) {
    // The value never enters its criterion: the maximum and the margin.
    ASSERT_EQ(Exec("$t = время ожидания 0.3 X1:3, X2:3 ? <1;\n"), 0) << U(StatusText);
    // A time-out gives the maximum plus 0.001, here 0.3 + 0.001, so a script can tell it from a
    // value that came into norm in time by comparing with the maximum.
    EXPECT_NEAR(Var("$t"), 0.301, 1e-9);
    // In norm at once: almost no time.
    ASSERT_EQ(Exec("$t = время ожидания 5 X1:1, X2:1 ? <1;\n"), 0) << U(StatusText);
    // Far below the maximum of 5 s: the wait must end with the first reading in norm.
    EXPECT_LT(Var("$t"), 0.5);
    // A pulse that never begins gives 0; one that never ends T2 + 0.001.
    ASSERT_EQ(Exec("$p = время импульса 0.2, 0.3 X1:1, X2:1 ? <1;\n"), 0) << U(StatusText);
    // The pulse is the time spent out of the criterion. The good wire stays below 1 Ohm
    // throughout, so no pulse begins within the first time.
    EXPECT_DOUBLE_EQ(Var("$p"), 0.0);
    ASSERT_EQ(Exec("$p = время импульса 0.2, 0.3 X1:3, X2:3 ? <1;\n"), 0) << U(StatusText);
    // The open circuit is out of the criterion from the first reading and never returns, so the
    // second time runs out: 0.3 + 0.001.
    EXPECT_NEAR(Var("$p"), 0.301, 1e-9);
}

// ---- operands and buses --------------------------------------------------------------------

TEST_F(ExecTest, AGroupMeasuredAgainstItsOwnMemberLeavesThatMemberOut) {
    ASSERT_EQ(Exec("(X1:1, X2:1, X1:5), X2:1 ? <1;\n"), 0) << U(StatusText);
    // The report names the group as it was written, including the member that was left out of the
    // measurement.
    EXPECT_TRUE(Has(Report(), "Норма, X1:1, X2:1, X1:5 и X2:1")) << U(Report());
    ContactRecord** a = nullptr;
    int na = 0;
    char display[128], error[256];
    ParsePointOperand("(X1:1, X2:1, X1:5)", display, &a, &na, error);
    ASSERT_EQ(na, 3);
    // The second point of the group is X2:1, and the same record now forms the other side. Sharing
    // is recognised on contact records, so the test has to take it from the parsed array.
    ContactRecord* b[1] = {a[1]};
    int nb = 1;
    // The member is taken from the group of three, which falls to two. The single point on the
    // other side stays, since removing it would leave nothing to measure against.
    DropSelfFromGroup(a, &na, b, &nb);
    EXPECT_EQ(na, 2);
    EXPECT_EQ(nb, 1);
    // The array was allocated by ParsePointOperand and belongs to the caller; b lives on the stack
    // and is not freed.
    MemFree(a);
}

TEST_F(ExecTest, BusStatementsStayUntilTheNextMeasurementDropsThem) {
    // Clears the driver's counters so that the connections counted below come from these three
    // statements.
    ResetCounters();
    ASSERT_EQ(Exec("плюс6483 (X1:1);\nплюс6483 (X1:2);\nминус6483 (X2:1);\n"), 0) << U(StatusText);
    // Three bus connections applied and, at the end, everything released.
    EXPECT_GE(Counter(VQ6483SIM_CONNECTS), 3);
    EXPECT_EQ(Exec("плюс6483 (X1:1);\nминус6483 отключить;\nлинии6483 отключить;\n"), 0) << U(StatusText);
    // The bus statement leaves the meter in U on the 1000 V range.
    EXPECT_EQ(d6483->meas.current.mode, 4);
}

// ---- the mended faults -------------------------------------------------------------------

TEST_F(ExecTest, ALongTextArgumentUsedOftenInAProcedureFitsItsCopy) {
    // Every '@' name of the body takes the argument's 254 characters.
    std::string arg(254, 'Ж');
    std::string body;
    // Twelve lines with two uses each take 24 copies of the argument, 6096 characters, from a body
    // of only 156. The room for the filled-in text must therefore follow the uses of the name and
    // not the length of the body.
    for (int i = 0; i < 12; ++i) body += "печать @t @t\n";
    std::string program = "процедура P(@t)\n" + body + "конец процедуры;\nP(\"" + arg + "\");\n";
    ASSERT_EQ(Exec(program), 0) << U(StatusText);
    size_t n = 0;
    // A line counts only if it holds the whole argument twice, so a shortened copy is noticed. The
    // report has two spaces between the copies where the body has one.
    for (const std::string& l : TraceLines)
        if (l.find(arg + "  " + arg) != std::string::npos) ++n;
    EXPECT_EQ(n, 12u);
    // Checks the heap itself, because a write past the end of the copy could leave the report
    // looking right.
    EXPECT_TRUE(CheckHeap());
}

TEST_F(ExecTest, AMeterStateTheCallerSavedSurvivesTheCall) {
    // A reference into the meter's own settings, so the later expectations see what saving and
    // restoring do to them.
    MeasModeSettings& r = d6483->meas.blocks[MEAS_KIND_R];
    r.voltage = 2.5;
    SaveMeterState();
    // Differs from the saved 2.5, so a call that saved the state again on its own would put 7.0 in
    // place of the caller's value.
    r.voltage = 7.0;
    ASSERT_EQ(Exec("процедура P($a)\nпечать $a\nконец процедуры;\nP(1);\n"), 0) << U(StatusText);
    // The caller's saved state is still there for the caller to restore.
    EXPECT_EQ(MeterStateSaved, 1);
    WithoutHardware = 1;
    RestoreMeterState();
    // The value from before the caller's save, not the 7.0 that was set when the procedure ran.
    EXPECT_DOUBLE_EQ(r.voltage, 2.5);
    // Restoring uses up the saved state, so each save serves one restore.
    EXPECT_EQ(MeterStateSaved, 0);
}

TEST_F(ExecTest, MessageBasedFailuresAreReportedAndACommandIsNoMeasurement) {
    // The slot table is global. The test borrows the first entry and puts the original back at the
    // end.
    MBasedSlot saved = MBasedSlots[0];
    MBasedSlots[0] = MBasedSlot{};
    // The name before the colon in a statement selects the slot, so it must match the ГЕН of the
    // programs below.
    std::snprintf(MBasedSlots[0].name, sizeof MBasedSlots[0].name, "%s", "ГЕН");
    MBasedSlots[0].session = 0x7777;  // no such session: the query fails
    MBasedSlots[0].termChar = '\n';
    // A failed transfer is negative, like a wrong statement. It is not counted as a reading out of
    // norm, which would give 1.
    EXPECT_LT(Exec("$u = измерить ГЕН: MEAS:VOLT?;\n"), 0);
    EXPECT_TRUE(Has(StatusText, "Ошибка запроса инструмента ГЕН")) << U(StatusText);
    // Without hardware nothing is sent; a query answers, a command reads nothing back.
    CheckOnly = 0;
    // A third mode that neither helper sets: the program runs and is not merely checked, but no
    // instrument is used. That is why RunMeasProgram is called directly here.
    WithoutHardware = 1;
    TraceLines.clear();
    int offset = 0;
    EXPECT_EQ(RunMeasProgram(1, "ГЕН: OUTP ON;\n$u = измерить ГЕН: MEAS:VOLT?;\n", MeasureBetweenGroups, nullptr, 0,
                             &offset),
              0)
        << U(StatusText);
    // The fixed answer that stands for a reading when there is no hardware.
    EXPECT_DOUBLE_EQ(Var("$u"), 1.23);
    EXPECT_FALSE(Has(Report(), "НЕНОРМА"));
    // Emptied so that the message examined next can only come from the following run.
    StatusText[0] = '\0';
    int r = RunMeasProgram(1, "$u = измерить ГЕН: OUTP ON;\n", MeasureBetweenGroups, nullptr, 0, &offset);
    EXPECT_LT(r, 0);  // an error of the statement, not a result out of norm
    EXPECT_TRUE(Has(StatusText, "Ошибка: команда ГЕН: OUTP ON не возвращает значения")) << U(StatusText);
    CheckOnly = 1;
    MBasedSlots[0] = saved;
}

}  // namespace
