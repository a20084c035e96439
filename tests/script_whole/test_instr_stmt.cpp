// Statements on power-supply outputs: a program switches, sets and reads a
// multi-output SCPI supply played by the Python peer (what it received and
// the state of its outputs prove it); without hardware nothing is sent and
// the readings are the fixed ones; the statement errors.
#include <chrono>
#include <memory>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "hardware/common.h"
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "platform/visa/visa.h"
#include "py_peer.h"
#include "script/executor.h"
#include "script/translate.h"
#include "shell/Main.h"

namespace {

// The main unit carries X1:1..2; the supply's two outputs are the contacts
// ПИТ1 and ПИТ2.
const char kMain[] = "P1C1 = X1:1-10\n";
// The contact names ПИТ1 and ПИТ2 given to the two channels are the words the programs below use.
// The test class does not open the resource written here: OpenSupply puts a session to the Python
// peer into the record instead.
const char kSupply[] =
    "[INSTR2]\nTYPENAME = POWER-HP\nMODEL = HP\nNODRIVER = 1\nP1 = HP STATIC TCPIP0::10.0.0.1::INSTR\nP1ID = a\n"
    "P1NCHANS = 2\nP1C1 = ПИТ1, ПИТ2\n";

// Common ground of the supply and meter tests. Open loads the configuration and finds the
// instrument, a session is then attached to it, Run or Check executes program text, and TearDown
// closes the session before the harness goes. Run and Check reset the trace, the status text and
// the offset first, so what the tests read belongs to the latest call.
class InstrStmtTest : public MeasStepsTest {
protected:
    // Appends the instrument's section to the main unit's channels, so both live in one
    // configuration. Variables are cleared because values left by an earlier test could satisfy an
    // assertion here.
    void Open(const std::string& sections) {
        netlist_ = WriteTempFile("power.net", "CONNECTOR X1 0 10\nWIRE X1:1 X1:2 0.05\n");
        OpenHarness(netlist_, kMain + sections, 10);
        LogFlags |= 4;
        ResetGlobalVars();
        ResetLocalVars();
        // The last record with either flag wins. With no match the pointer stays null, which is
        // asserted before a session is attached or used.
        for (int i = 0; i < InstrCount; ++i)
            if (InstrList[i]->flags & (INSTR_POWER | INSTR_MBASED)) supply_ = InstrList[i];
    }
    // Order matters: the session goes before the resource manager it was opened from, and the
    // record's session is zeroed before the base teardown so that no closed handle stays in it. A
    // record with its own close function is closed through that, otherwise through VISA.
    void TearDown() override {
        if (supply_ && supply_->session) {
            if (supply_->close) supply_->close(supply_->session);
            else viClose(supply_->session);
        }
        if (supply_) supply_->session = 0;
        if (rm_) viClose(rm_);
        CheckOnly = 1;
        WithoutHardware = 0;
        DeleteFile(netlist_.c_str());
        MeasStepsTest::TearDown();
    }
    // Attaches the record to the running peer, standing in for the program's own opening of the
    // instrument. Call it after Open, which finds the record; a test that skips it runs with an
    // unopened supply.
    void OpenSupply(const PyPeer& peer) {
        ASSERT_NE(supply_, nullptr);
        ASSERT_GE(viOpenDefaultRM(&rm_), VI_SUCCESS);
        ASSERT_GE(viOpen(rm_, peer.Resource().c_str(), VI_NULL, 2000, &supply_->session), VI_SUCCESS);
        viSetAttribute(supply_->session, VI_ATTR_TMO_VALUE, 2000);
        // Replies on a socket session are ended by the termination character, so a read would
        // otherwise wait for the timeout of 2000 ms.
        viSetAttribute(supply_->session, VI_ATTR_TERMCHAR_EN, 1);
        supply_->flags |= INSTR_SOCKET;
    }
    // Executes the text for real, or without hardware when the second argument is 1. In these
    // tests the result is 0 for a clean run, 1 with one failed comparison and negative for an
    // error. CheckOnly goes back to 1 afterwards, while WithoutHardware keeps the given value
    // until the next call or TearDown.
    int Run(const std::string& program, int withoutHardware = 0) {
        CheckOnly = 0;
        WithoutHardware = withoutHardware;
        StopRequested = 0;
        CheckErrorCount = 0;
        TraceLines.clear();
        StatusText[0] = '\0';
        offset_ = -1;
        int r = RunMeasProgram(1, program.c_str(), MeasureBetweenGroups, nullptr, 0, &offset_);
        CheckOnly = 1;
        return r;
    }
    // Parses as the editor does, with CheckOnly set and no measuring callback passed. An error
    // gives a negative result, its text in StatusText and its place in offset_.
    int Check(const std::string& program) {
        CheckOnly = 1;
        WithoutHardware = 1;
        TraceLines.clear();
        StatusText[0] = '\0';
        offset_ = -1;
        return RunMeasProgram(1, program.c_str(), nullptr, nullptr, 0, &offset_);
    }
    // Joins the trace lines but leaves out those starting with "pos", so the tests search just the
    // text a program reported.
    std::string Report() const {
        std::string all;
        for (const std::string& l : TraceLines)
            if (l.compare(0, 3, "pos") != 0) all += l + "\n";
        return all;
    }
    // A missing or empty variable gives NAN, which fails any numeric comparison in the tests
    // instead of passing as zero.
    double Var(const char* name) {
        NumVar* v = LookupNumVar(name, 0);
        return v && v->count > 0 ? v->values[0] : NAN;
    }
    // The peer records lines in its own time, so a test polls for up to 500 x 10 ms = 5 s.
    // Reaching more than n also counts; surplus lines are then caught by the exact comparison of
    // the list.
    static bool Settled(PyPeer& peer, size_t n) {
        for (int i = 0; i < 500; ++i) {
            if (peer.Received().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    InstrRecord* supply_ = nullptr;
    ViSession rm_ = 0;
    std::string netlist_;
    int offset_ = -1;
};

class PowerStmtTest : public InstrStmtTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        Open(kSupply);
    }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Output 2 is taken through a whole cycle, and the result is checked from three sides: the
// commands the peer received, the state of its outputs, and the report and variable of the
// program.
TEST_F(PowerStmtTest, AProgramSwitchesSetsReadsAndComparesASupplyOutput) {
    PyPeer peer({"--supply", "--chans", "2"});
    ASSERT_TRUE(peer.Started());
    OpenSupply(peer);
    const std::string program =
        "включить ПИТ2;\n"
        "ПИТ2 U = 12.5, ток 0.8;\n"
        "ПИТ2 U ? 12 +- 1;\n"
        "$u = измерить ПИТ2 U;\n"
        "ПИТ2 I;\n"
        "ПИТ2 измерить напряжение ? >13;\n"
        "отключить ПИТ2;\n";
    // The result 1 stands for the one failed comparison: 12.5 V lies within 12 +- 1 but is not
    // above 13. The program still runs on to its last statement.
    EXPECT_EQ(Run(program), 1) << U(StatusText) << U(Report());
    // Each set is followed by the supply's error queue.
    ASSERT_TRUE(Settled(peer, 12));
    // ПИТ2 is the second contact of P1C1, hence (@2) throughout. The statement with both U and
    // current makes two sets. Four sets with their error queries and four readings give 4 x 2 + 4
    // = 12 lines.
    EXPECT_EQ(peer.Received(),
              (std::vector<std::string>{"OUTP 1,(@2)", "SYST:ERR?", "SOURCE:VOLT 12.500,(@2)", "SYST:ERR?",
                                        "SOURCE:CURR 0.800,(@2)", "SYST:ERR?", "MEAS:VOLT? (@2)", "MEAS:VOLT? (@2)",
                                        "MEAS:CURR? (@2)", "MEAS:VOLT? (@2)", "OUTP 0,(@2)", "SYST:ERR?"}));
    // Switching off leaves the set values in place: output 2 is off but still holds 12.5 V and 0.8
    // A, and output 1 was not touched.
    EXPECT_EQ(peer.Control("outputs"), "1:0:0.000:0.000 2:0:12.500:0.800");
    EXPECT_NEAR(Var("$u"), 12.5, 1e-9);
    const std::string report = Report();
    const std::string volts = FormatVolts(12.5), amps = FormatAmps(0.8);
    EXPECT_TRUE(Has(report, "Норма, ПИТ2 = " + volts)) << U(report);
    EXPECT_TRUE(Has(report, "ПИТ2 U = " + volts)) << U(report);  // the assignment's line
    EXPECT_TRUE(Has(report, "ПИТ2 I = " + amps)) << U(report);
    EXPECT_TRUE(Has(report, "НЕНОРМА: ПИТ2 = " + volts + " (должно быть >13)")) << U(report);
    EXPECT_EQ(CheckErrorCount, 1);
}

// The supply is connected on purpose: silence at the peer proves something only when a command
// could have reached it.
TEST_F(PowerStmtTest, WithoutHardwareNothingIsSentAndTheReadingsAreFixed) {
    PyPeer peer({"--supply", "--chans", "2"});
    ASSERT_TRUE(peer.Started());
    OpenSupply(peer);
    const std::string program = "включить ПИТ1;\nПИТ1 U = 12.5;\n$u = измерить ПИТ1 U;\n$i = измерить ПИТ1 I;\n"
                                "ПИТ1 U;\nПИТ1 I ? <1;\nотключить ПИТ1;\n";
    ASSERT_EQ(Run(program, 1), 0) << U(StatusText);
    // The reading is 10 V although the program has just set 12.5 V, so the fixed value does not
    // follow the settings.
    EXPECT_DOUBLE_EQ(Var("$u"), 10.0);
    EXPECT_DOUBLE_EQ(Var("$i"), 0.5);
    EXPECT_TRUE(Has(Report(), std::string("ПИТ1 U = ") + FormatVolts(10.0))) << U(Report());
    EXPECT_TRUE(Has(Report(), std::string("Норма, ПИТ1 = ") + FormatAmps(0.5))) << U(Report());
    // The editor's check: the same program, no report either.
    ResetLocalVars();
    EXPECT_EQ(Check(program), 0) << U(StatusText);
    EXPECT_FALSE(Has(Report(), "ПИТ1")) << U(Report());
    // There is no line count to wait for, so a stray command gets 200 ms to arrive before the list
    // is required to be empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(peer.Received().empty());
    EXPECT_EQ(peer.Control("outputs"), "1:0:0.000:0.000 2:0:0.000:0.000");
}

TEST_F(PowerStmtTest, StatementErrorsAndAFailingSupplyEndTheProgram) {
    struct Case {
        const char* program;
        const char* message;
        int offset;
    } cases[] = {
        {"ПИТ1 U = ;", "Ожидается число или переменная", 9},
        {"ПИТ1 Z = 1;", "Неизвестный параметр режима", 5},
        {"ПИТ1 F;", "Ошибка синтаксиса", 5},
        {"ПИТ1 измерить U = 5;", "Ошибка синтаксиса", 5},
        {"ПИТ1 U = 5\nпечать а\n", "Ожидается символ ';'", 10},
        {"включить ПИТ1 U;", "Ожидается символ ';'", 14},
        // A point that is no supply output is switched as a command line.
        {"включить X1:1;", "Контакт X1:1 не подключен ни к какому командному инструменту!", 0},
    };
    // Offsets count characters from zero, a Cyrillic letter as one. In "ПИТ1 U = ;" the missing
    // number is reported at the semicolon, 9; in "ПИТ1 U = 5" followed by a new line the missing
    // semicolon is reported right after the 5, at 10.
    for (const Case& c : cases) {
        EXPECT_LT(Check(c.program), 0) << U(c.program);
        EXPECT_STREQ(U(StatusText).c_str(), U(c.message).c_str()) << U(c.program);
        EXPECT_EQ(offset_, c.offset) << U(c.program);
    }
    // Not opened: the supply's name and the status text; nothing after it runs.
    EXPECT_EQ(Run("ПИТ1 U = 5;\nпечать дальше\n"), -1);
    // rfind from position 0 finds the text just at the very start, so this is a prefix test. HP is
    // the name given by "P1 = HP" in the configuration.
    EXPECT_EQ(std::string(StatusText).rfind("HP: ", 0), 0u) << U(StatusText);
    EXPECT_FALSE(Has(Report(), "дальше"));
}

// A described message-based meter whose one channel is the contact ВОЛЬТ.
const char kMeterKeys[] =
    "TIMEOUT = 1500\nEOL = \\n\n"
    "CMD = Выход = OUTP %g $1 1000\nCMD2 = включить = OUTP 1\nCMD3 = выключить = OUTP 0\n"
    "MEAS_VAL = U\nMEAS_VAL2 = I\n"
    "MEAS_CMD = READ:PAIR?\nMEAS_FMT = %lf,%lf $1 $2 0.001\n";

class MBasedStmtTest : public InstrStmtTest {
protected:
    // The peer must run before Open, because its resource string becomes part of the configuration
    // text.
    void SetUp() override {
        MeasStepsTest::SetUp();
        peer_ = std::make_unique<PyPeer>(std::vector<std::string>{"--meter"});
        ASSERT_TRUE(peer_->Started());
        Open(std::string("[INSTR2]\nTYPENAME = METER\nMODEL = METER\nDriver = MESSAGEBASED\nINTF = TCPIP\n") +
             kMeterKeys + "P1 = MB STATIC " + peer_->Resource() + "\nP1ID = PLACE1\nP1NCHANS = 1\nP1C1 = ВОЛЬТ\n");
        ASSERT_NE(supply_, nullptr);
        ASSERT_NE(supply_->context, nullptr);
    }
    std::unique_ptr<PyPeer> peer_;
};

TEST_F(MBasedStmtTest, CommandsAndMeasuredValuesOfADescribedInstrument) {
    // Opens the session described by the configuration; without this step the record has a
    // description but no connection.
    ASSERT_EQ(MBasedInit(supply_), 0);
    peer_->Control("value VOLT:DC 12.5");
    peer_->Control("value CURR:DC 250");
    const std::string program =
        "включить ВОЛЬТ;\n"
        "ВОЛЬТ Выход 2.5;\n"
        "ВОЛЬТ установить Выход знач = 1.5;\n"
        "ВОЛЬТ измерить U ? 12 +- 1;\n"
        "$i = измерить ВОЛЬТ I;\n"
        "выключить ВОЛЬТ;\n";
    EXPECT_EQ(Run(program), 0) << U(StatusText) << U(Report());
    ASSERT_TRUE(Settled(*peer_, 6));
    // The factor after $1 in CMD scales the number on its way out: 2.5 x 1000 is sent as 2500,
    // with or without the long "установить" form. Each measured value costs its own READ:PAIR?,
    // even though one reply carries both.
    EXPECT_EQ(peer_->Received(), (std::vector<std::string>{"OUTP 1", "OUTP 2500", "OUTP 1500", "READ:PAIR?",
                                                           "READ:PAIR?", "OUTP 0"}));
    // The factor after $2 in MEAS_FMT scales the second number of the reply: 250 x 0.001 = 0.25.
    EXPECT_DOUBLE_EQ(Var("$i"), 0.25);
    EXPECT_TRUE(Has(Report(), std::string("Норма, ВОЛЬТ = ") + FormatVolts(12.5))) << U(Report());
    EXPECT_TRUE(Has(Report(), std::string("ВОЛЬТ I = ") + FormatAmps(0.25))) << U(Report());

    // Without hardware nothing goes out and the readings are the fixed ones.
    const size_t before = peer_->Received().size();
    ResetLocalVars();
    EXPECT_EQ(Run("$u = измерить ВОЛЬТ U;\n$i = измерить ВОЛЬТ I;\nВОЛЬТ Выход 1;\n", 1), 0) << U(StatusText);
    EXPECT_DOUBLE_EQ(Var("$u"), 10.0);
    EXPECT_DOUBLE_EQ(Var("$i"), 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer_->Received().size(), before);

    // A failing instrument: its name and its error text.
    peer_->Control("garble 1");
    // The spoiled reply does not match MEAS_FMT, so the statement ends the program and the print
    // after it must not appear.
    EXPECT_EQ(Run("ВОЛЬТ измерить U;\nпечать дальше\n"), -1);
    EXPECT_EQ(std::string(StatusText).rfind("MB: Ответ прибора не соответствует формату", 0), 0u) << U(StatusText);
    EXPECT_FALSE(Has(Report(), "дальше"));
}

TEST_F(MBasedStmtTest, StatementErrors) {
    struct Case {
        const char* program;
        const char* message;
        int offset;
    } cases[] = {
        {"ВОЛЬТ измерить Z;", "Ошибка синтаксиса", 15},
        {"ВОЛЬТ установить Нет 1;", "Ошибка синтаксиса", 17},
        {"ВОЛЬТ Выход;", "Ожидается число или переменная", 11},
        {"ВОЛЬТ Выход 1\nпечать а\n", "Ожидается символ ';'", 13},
        {"ВОЛЬТ режим 1;", "Ошибка синтаксиса", 6},
    };
    // The place is that of the word that does not fit: "Z" at 15 after "измерить", "Нет" at 17
    // after "установить". A command without its number is reported at the semicolon, 11.
    for (const Case& c : cases) {
        EXPECT_LT(Check(c.program), 0) << U(c.program);
        EXPECT_STREQ(U(StatusText).c_str(), U(c.message).c_str()) << U(c.program);
        EXPECT_EQ(offset_, c.offset) << U(c.program);
    }
    // A word that names no command passes over; what follows is the next statement.
    EXPECT_EQ(Run("ВОЛЬТ Другое печать рядом\n", 1), 0) << U(StatusText);
    EXPECT_TRUE(Has(Report(), "рядом")) << U(Report());
}

}  // namespace
