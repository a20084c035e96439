// The message-based command step: its record and texts, its program run
// against a Python instrument after an open step, the interpreter's own
// statements without hardware, the result a jump gives, the operator's
// choice after errors, the editor's check and its drawing.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "measure/Measure.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/visa/visa.h"
#include "py_peer.h"
#include "script/Script.h"
#include "stepMessageBasedCmd.h"
#include "steps_test_util.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

class MbCmdTest : public StepsTest {
protected:
    void TearDown() override {
        CloseMBasedSlots();
        GotoLabel[0] = '\0';
        CheckOnly = 1;
        StepsTest::TearDown();
    }
    StepTypeMethods* Type() { return FindStepType("mbcmdstep"); }
    StepRecord* Load(StepRecord* s, const std::string& xml) {
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        EXPECT_NE(doc, 0) << xml;
        FindStepType(s->typeKey)->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    StepRecord* Open(const std::string& name, const std::string& addr) {
        return Load(Add("mbopenstep"), "<params name=\"" + name + "\" addr=\"" + addr + "\"/>");
    }
    StepRecord* Cmd(const std::string& name, const std::string& raw, int onerror = 0) {
        std::string text;
        for (char c : raw) text += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return Load(Add("mbcmdstep"),
                    "<params name=\"" + name + "\" onerror=\"" + std::to_string(onerror) + "\">" + text + "</params>");
    }
    std::string Saved(StepRecord* s) {
        const SavedStep saved = SaveStep(s);
        return saved.attrs + "[" + saved.text + "]";
    }
    std::string Describe(StepRecord* s) { return DescribeStep(s, 8192); }
    // A text run by the step itself without hardware, after the open step
    // registered "Прибор"; the status line after it.
    int RunText(const std::string& text, std::string* status = nullptr, int onerror = 0) {
        WithoutHardware = 1;
        CheckOnly = 0;
        CloseMBasedSlots();
        if (FindStepType("mbopenstep")->run(Open("Прибор", "GPIB0::1::INSTR")) != 0) return -100;
        StepRecord* s = Cmd("прибор", text, onerror);
        ShowStatus(nullptr);
        TraceLines.clear();
        const int result = Type()->run(s);
        if (status) *status = StatusText;
        return result;
    }
    void RunStation() {
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
        Run();
    }
};

TEST_F(MbCmdTest, RecordFilesAndTexts) {
    StepRecord* s = Add("mbcmdstep");
    EXPECT_EQ(Saved(s), "onerror=0 name= []");
    EXPECT_EQ(U(Describe(s)), U("    (Команды инструмента MessageBased)\nинструмент: <не указан>\nКоманды:\n"
                                "<отсутствуют>\n"));
    // The text read from the element ends with a line feed; "cmd" of older files
    // is taken as it stands and never written back.
    Load(s, "<params onerror=\"2\" name=\"Вольтметр\">*RST\nREAD?</params>");
    EXPECT_EQ(U(Saved(s)), U("onerror=2 name=Вольтметр [*RST\nREAD?\n]"));
    std::snprintf(s->comment, sizeof s->comment, "%s", "подготовка");
    EXPECT_EQ(U(Describe(s)), U("    подготовка\n    (Команды инструмента MessageBased)\nинструмент: Вольтметр\n"
                                "При ошибке - запрос действия.\nКоманды:\n*RST\nREAD?\n\n"));
    Load(s, "<params onerror=\"1\" name=\"M\" cmd=\"*CLS\"/>");
    EXPECT_EQ(Saved(s), "onerror=1 name=M [*CLS]");
    EXPECT_NE(U(Describe(s)).find(U("При ошибке - останов.\n")), std::string::npos);
    // A clone owns its own copy of the text.
    StepRecord* c = Type()->clone(s);
    ASSERT_NE(c, nullptr);
    Load(s, "<params name=\"M\">X</params>");
    EXPECT_EQ(Saved(c), "onerror=1 name=M [*CLS]");
    Type()->free(c);
    EXPECT_EQ(Type()->weight(s), 10.0);
}

TEST_F(MbCmdTest, AProgramDrivesThePythonInstrument) {
    PyPeer peer;
    ASSERT_TRUE(peer.Started());
    OpenStation();
    Open("Meter", peer.Resource());
    // The name is found without regard to case; '%' goes out as written; a
    // ';' after blanks separates statements and does not begin a comment.
    Cmd("meter",
        "; настройка\n"
        "*CLS\n"
        "$$v = измерить ECHO? 4.25\n"
        "$$v ? <4 ошибка велико: $$v\n"
        "$$v ? >4 ошибка мало\n"
        "CONF:VOLT 50%\n"
        "  ;SYST:BEEP\n"
        "*IDN?\n"
        "$$w = 7\n"
        "$$w = запрос ECHO? abc\n"
        "печать готово 100%\n");
    RunStation();
    // The run's end resets the instrument; "*RST" has no answer to wait for.
    for (int i = 0; i < 500 && peer.Received().size() < 7; ++i) usleep(10000);
    EXPECT_EQ(peer.Received(), (std::vector<std::string>{"*CLS", "ECHO? 4.25", "CONF:VOLT 50%", "SYST:BEEP", "*IDN?",
                                                        "ECHO? abc", "*RST"}));
    double v = 0.0, w = 0.0;
    ASSERT_EQ(GetNumVarValue("$$v", &v), 1);
    EXPECT_DOUBLE_EQ(v, 4.25);
    // A non-numeric answer keeps the value and counts no error.
    ASSERT_EQ(GetNumVarValue("$$w", &w), 1);
    EXPECT_DOUBLE_EQ(w, 7.0);
    EXPECT_TRUE(Traced("на запрос *IDN?\n ответ: KORVANT,PYPEER,SN0042,1.07\n"));
    EXPECT_TRUE(Traced("на запрос ECHO? abc\n НЕЧИСЛОВОЙ ответ: abc\n"));
    EXPECT_TRUE(Traced("готово 100%\n"));
    EXPECT_FALSE(Traced("мало\n"));
    bool counted = false;
    for (const std::string& l : TraceLines) counted |= l.rfind("велико: 4.25", 0) == 0;
    EXPECT_TRUE(counted);
    EXPECT_EQ(allNotNorm, 1);
    EXPECT_EQ(LastStepResult, 1);
}

TEST_F(MbCmdTest, AComPortInstrumentIsDrivenThroughTheSerialLayer) {
    PyPeer peer({"--pty"});
    ASSERT_TRUE(peer.Started());
    const std::string map = Cp1251Path(TestScratchTestDir(), "/qrx-mbcmd.conf");
    const std::string line = "4 = " + peer.PtyPath() + "\n";
    ASSERT_EQ(SysWriteWholeFile(map.c_str(), line.data(), line.size(), 0), 0);
    setenv("QRX_SERIAL_MAP", SysDiskPath(map.c_str()).c_str(), 1);
    WithoutHardware = 0;
    CheckOnly = 0;
    ASSERT_EQ(FindStepType("mbopenstep")->run(Open("Порт", "COM4@9600")), 0);
    TraceLines.clear();
    EXPECT_EQ(Type()->run(Cmd("ПОРТ", "*CLS\n$$p = измерить ECHO? 12.5\n*IDN?\n")), 0);
    EXPECT_EQ(peer.Received(), (std::vector<std::string>{"*CLS", "ECHO? 12.5", "*IDN?"}));
    double p = 0.0;
    ASSERT_EQ(GetNumVarValue("$$p", &p), 1);
    EXPECT_DOUBLE_EQ(p, 12.5);
    EXPECT_TRUE(Traced("на запрос *IDN?\n ответ: KORVANT,PYPEER,SN0042,1.07\n"));
    unsetenv("QRX_SERIAL_MAP");
    DeleteFile(map.c_str());
}

TEST_F(MbCmdTest, InstrumentErrorsAndMissingInstrumentsFailTheStep) {
    PyPeer peer;
    ASSERT_TRUE(peer.Started());
    peer.Control("silent 1");
    WithoutHardware = 0;
    CheckOnly = 0;
    StepRecord* open = Load(Add("mbopenstep"), "<params name=\"M\" addr=\"" + peer.Resource() + "\" tmo=\"300\"/>");
    ASSERT_EQ(FindStepType("mbopenstep")->run(open), 0);
    struct Case {
        const char* name;
        const char* text;
        const char* status;
    } cases[] = {
        {"M", "*CLS\nREAD?\nNEVER\n", "Ошибка M: VI_ERROR_TMO"},
        {"N", "*CLS\n", "Ошибка: не открыт инструмент N!"},
        {"", "*CLS\n", "Ошибка: не указано имя инструмента!"},
    };
    for (const Case& c : cases) {
        ShowStatus(nullptr);
        EXPECT_EQ(Type()->run(Cmd(c.name, c.text)), -1) << c.text;
        EXPECT_EQ(U(StatusText).rfind(U(c.status), 0), 0u) << U(StatusText);
    }
    // What was sent before the failure stays sent; nothing after it.
    EXPECT_EQ(peer.Received(), (std::vector<std::string>{"*CLS", "READ?"}));
}

// An instrument that does not answer, answers too late or stops its answer
// before its end-of-message character is a time-out on every transport (a
// loopback socket, a pseudo-terminal as a VISA serial resource and as a COM
// port of the serial layer), with the VISA status named, in the command
// step and in a measurement program; an answer that does not fit the
// buffer is named as ours, never an unknown status. The same instrument
// answering in time gives its value.
TEST_F(MbCmdTest, AnInstrumentThatDoesNotAnswerIsATimeOutOnEveryTransport) {
    struct Transport {
        const char* name;
        bool pty;
        const char* addr;  // for the pseudo-terminal, mapped to port 4
    } const transports[] = {
        {"socket", false, nullptr},
        {"VISA serial", true, "ASRL4::INSTR"},
        {"COM port", true, "COM4@9600"},
    };
    struct Query {
        const char* command;
        const char* status;
    } const queries[] = {
        {"IGNORE?", "VI_ERROR_TMO"},         // never answered
        {"SLOW? 1800 1.5", "VI_ERROR_TMO"},  // later than the time-out (and the serial layer's 1.2 s)
        {"NOEND? 1.5", "VI_ERROR_TMO"},      // cut: its end never comes
    };
    const std::string map = Cp1251Path(TestScratchTestDir(), "/qrx-mbtmo.conf");
    // One instrument of its own for each exchange: what one misbehaviour
    // leaves behind never meets the next. The instruments of a transport are
    // started side by side. The provoked time-outs are the open step's
    // shortest sensible setting (the serial layer's own 1.2 s has none); the
    // answer in time gets room to come on a loaded machine.
    auto open = [&](const Transport& t, PyPeer& peer, int tmoMs) {
        if (t.pty) {
            const std::string line = "4 = " + peer.PtyPath() + "\n";
            EXPECT_EQ(SysWriteWholeFile(map.c_str(), line.data(), line.size(), 0), 0);
            setenv("QRX_SERIAL_MAP", SysDiskPath(map.c_str()).c_str(), 1);
        }
        const std::string addr = t.pty ? t.addr : peer.Resource();
        WithoutHardware = 0;
        CheckOnly = 0;
        CloseMBasedSlots();
        StepRecord* s = Load(Add("mbopenstep"),
                             "<params name=\"M\" addr=\"" + addr + "\" tmo=\"" + std::to_string(tmoMs) + "\"/>");
        return FindStepType("mbopenstep")->run(s) == 0;
    };
    constexpr int kProvokedMs = 100, kInTimeMs = 2000;
    for (const Transport& t : transports) {
        SCOPED_TRACE(t.name);
        const std::vector<std::string> args = t.pty ? std::vector<std::string>{"--pty"} : std::vector<std::string>{};
        std::vector<std::unique_ptr<PyPeer>> peers(std::size(queries) * 2 + 1);
        {
            std::vector<std::thread> starts;
            for (auto& p : peers) starts.emplace_back([&p, &args] { p = std::make_unique<PyPeer>(args); });
            for (std::thread& s : starts) s.join();
        }
        size_t next = 0;
        for (const Query& q : queries)
            for (const bool program : {false, true}) {
                SCOPED_TRACE(std::string(q.command) + (program ? " (программа измерений)" : " (команды)"));
                PyPeer& peer = *peers[next++];
                ASSERT_TRUE(peer.Started());
                ASSERT_TRUE(open(t, peer, kProvokedMs)) << U(StatusText);
                ShowStatus(nullptr);
                if (program) {
                    int offset = 0;
                    const std::string text = std::string("$u = измерить M: ") + q.command + ";\n";
                    EXPECT_LT(RunMeasProgram(1, text.c_str(), MeasureBetweenGroups, nullptr, 0, &offset), 0);
                    EXPECT_NE(U(StatusText).find(U(std::string("Ошибка запроса инструмента M: ") + q.status + ": ")),
                              std::string::npos)
                        << U(StatusText);
                } else {
                    EXPECT_EQ(Type()->run(Cmd("M", std::string("$$x = измерить ") + q.command + "\n")), -1);
                    EXPECT_EQ(U(StatusText).rfind(U(std::string("Ошибка M: ") + q.status + ": "), 0), 0u)
                        << U(StatusText);
                }
            }
        PyPeer& peer = *peers[next++];
        ASSERT_TRUE(peer.Started());
        ASSERT_TRUE(open(t, peer, kInTimeMs)) << U(StatusText);
        // An answer longer than the buffer is cut: our own failure, in words.
        ShowStatus(nullptr);
        int offset = 0;
        const std::string longer = "$u = измерить M: ECHO? " + std::string(400, '7') + ";\n";
        EXPECT_LT(RunMeasProgram(1, longer.c_str(), MeasureBetweenGroups, nullptr, 0, &offset), 0);
        EXPECT_NE(U(StatusText).find(U("Ошибка запроса инструмента M: Ответ прибора не соответствует формату")),
                  std::string::npos)
            << U(StatusText);
        EXPECT_EQ(U(StatusText).find("Неизвестный код"), std::string::npos) << U(StatusText);
        // Answered in time, the value counts.
        EXPECT_EQ(RunMeasProgram(1, "$u = измерить M: SLOW? 100 4.75;\n", MeasureBetweenGroups, nullptr, 0, &offset), 0)
            << U(StatusText);
        double u = 0.0;
        ASSERT_EQ(GetNumVarValue("$u", &u), 1);
        EXPECT_DOUBLE_EQ(u, 4.75);
        CloseMBasedSlots();
        CheckOnly = 1;
        unsetenv("QRX_SERIAL_MAP");
    }
    DeleteFile(map.c_str());
}

TEST_F(MbCmdTest, AfterEachMisbehaviourTheNextQueryGetsItsOwnAnswer) {
    PyPeer peer(Utf8Path(QRX_STRICT_PEER_PY).c_str(), {"--lifetime", "120"});
    ASSERT_TRUE(peer.Started());
    WithoutHardware = 0;
    CheckOnly = 0;
    StepRecord* open = Load(Add("mbopenstep"), "<params name=\"M\" addr=\"" + peer.Resource() + "\" tmo=\"300\"/>");
    ASSERT_EQ(FindStepType("mbopenstep")->run(open), 0);
    struct Case {
        const char* misbehaviour;
        int result;          // of the step whose query met it
        const char* status;  // its status line
        const char* traced;  // its protocol line
    } cases[] = {
        {"mis late 600", -1, "Ошибка M: VI_ERROR_TMO", nullptr},
        {"mis twice", 0, "", "на запрос READ?\n ответ: 2.0000\n"},
        {"mis long 400", -1, "Ошибка M: Ответ прибора не соответствует формату", nullptr},
    };
    for (const Case& c : cases) {
        peer.Control("value 2");
        peer.Control(c.misbehaviour);
        ShowStatus(nullptr);
        TraceLines.clear();
        EXPECT_EQ(Type()->run(Cmd("M", "READ?\n")), c.result) << c.misbehaviour;
        EXPECT_EQ(U(StatusText).rfind(U(c.status), 0), 0u) << c.misbehaviour << ": " << U(StatusText);
        if (c.traced) EXPECT_TRUE(Traced(c.traced)) << c.misbehaviour;
        // A cut answer is no value: nothing of it reaches the protocol.
        for (const std::string& l : TraceLines) EXPECT_EQ(l.find("0000000000"), std::string::npos) << U(l);
        peer.Control("value 1.2345");
        EXPECT_EQ(Type()->run(Cmd("M", "$$x = измерить READ?\nREAD?\n")), 0) << c.misbehaviour << U(StatusText);
        double x = 0.0;
        ASSERT_EQ(GetNumVarValue("$$x", &x), 1);
        EXPECT_DOUBLE_EQ(x, 1.2345) << c.misbehaviour;
        EXPECT_TRUE(Traced("на запрос READ?\n ответ: 1.2345\n")) << c.misbehaviour;
    }
}

TEST_F(MbCmdTest, ASupplyLeftOnAtTheRunsEndIsAnExecutionError) {
    // The record names four outputs, the supply has three: the fourth is
    // refused when the run's end switches everything off.
    PyPeer peer(Utf8Path(QRX_STRICT_PEER_PY).c_str(), {"--outputs", "3", "--lifetime", "120"});
    ASSERT_TRUE(peer.Started());
    OpenStation("[INSTR2]\nTYPENAME = POWER-HP\nMODEL = HP\nNODRIVER = 1\nP1 = HP STATIC TCPIP0::10.0.0.1::INSTR\n"
                "P1ID = p\nP1NCHANS = 4\nP1C1 = ПИТ1, ПИТ2, ПИТ3, ПИТ4\n");
    InstrRecord* hp = nullptr;
    for (int i = 0; i < InstrCount; ++i)
        if (InstrList[i]->flags & INSTR_POWER) hp = InstrList[i];
    ASSERT_NE(hp, nullptr);
    ViSession rm = 0;
    ASSERT_GE(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_GE(viOpen(rm, peer.Resource().c_str(), VI_NULL, 2000, &hp->session), VI_SUCCESS);
    viSetAttribute(hp->session, VI_ATTR_TERMCHAR_EN, 1);
    hp->flags |= INSTR_SOCKET;
    ASSERT_EQ(PowerSetVolt(hp, 2, 24.0), 0);
    ASSERT_EQ(PowerSetOutput(hp, 2, 1), 0);
    // A program of its own name: the run keeps a protocol file.
    const std::string stem = Cp1251Path(TestScratchTestDir(), "/qrx-supply");
    std::snprintf(Program.path, sizeof Program.path, "%s.qrx", stem.c_str());
    auto protocol = [&] {
        std::string text;
        SysReadWholeFile((stem + ".log").c_str(), &text, 1);
        return text;
    };
    RunStation();
    EXPECT_EQ(LastStepResult, -1) << "never a pass";
    EXPECT_EQ(peer.Control("outputs"), "1:0:0.000 2:0:0.000 3:0:0.000");
    bool named = false;
    for (const std::string& l : TraceLines) named |= l.rfind("Ошибка выключения источника питания HP, выход 4: ", 0) == 0;
    EXPECT_TRUE(named);
    bool told = false;
    for (const UiPopupRequest& p : popups_->Shown())
        told |= p.text.find("ОК может оставаться под напряжением!") != std::string::npos;
    EXPECT_TRUE(told);
    // The switch-off at the run's end is in the run's own protocol.
    std::string lines = protocol();
    const size_t failed = lines.find("Ошибка выключения источника питания HP, выход 4: ");
    EXPECT_NE(failed, std::string::npos) << U(lines);
    EXPECT_EQ(lines.find("Источники питания выключены."), std::string::npos) << U(lines);
    // The same run with the record naming the supply's own three outputs passes.
    hp->chanCount = 3;
    popups_->Answer(0);
    RunStation();
    EXPECT_EQ(LastStepResult, 0);
    lines = protocol();
    EXPECT_NE(lines.find("Источники питания выключены."), std::string::npos) << U(lines);
    Program.path[0] = '\0';
    SetFileAttrs((stem + ".log").c_str(), 0, -1, -1, -1);
    DeleteFile((stem + ".log").c_str());
    viClose(hp->session);
    hp->session = 0;
    viClose(rm);
}

TEST_F(MbCmdTest, TheInterpretersOwnStatements) {
    struct Case {
        const char* text;
        int result;
        std::vector<std::string> traced;
        std::vector<std::string> absent;
        const char* status;
    } cases[] = {
        {"; только комментарий\n\n   \n", 0, {}, {}, ""},
        // Without hardware a query answers 1.23.
        {"$x = измерить MEAS:VOLT?\n$x ? >1.2 <1.3 печать в норме\n$x ? >2 ошибка мало $x\n", 1, {"мало 1.23\n"},
         {"в норме\n"}, ""},
        {"$x = 4\n$x > 4.5 ошибка меньше\nCONF\n", 1, {"меньше\n"}, {}, ""},
        {"$x = 5\n$x > 4.5 ошибка меньше\n", 0, {}, {"меньше\n"}, ""},
        {"$a[3] = {0, 0, 0};\n$a[2] = измерить X?\n$a[2] ? >1.3 ошибка второй\n$a[1] ? <1 ошибка первый\n", 1,
         {"второй\n"}, {"первый\n"}, ""},
        {"$n = 2\nесли ($n > 1) печать да\nиначе печать нет\n", 0, {"да\n"}, {"нет\n"}, ""},
        {"$n = 0\nесли ($n > 1) печать да\nиначе печать нет\n", 0, {"нет\n"}, {"да\n"}, ""},
        // A skipped block, then its "иначе"; a running block with statements after its action.
        {"$x = 1\n$x > 0.5 {\nошибка нет\n}\nиначе печать пропущен\n", 0, {"пропущен\n"}, {"нет\n"}, ""},
        {"$x = 0\n$x > 0.5 {\nошибка мало\nпечать внутри\n}\nиначе печать не\nпечать после\n", 1,
         {"мало\n", "внутри\n", "после\n"}, {"не\n"}, ""},
        {"стоп конец\nошибка после\n", 0, {"Исполнение программы команд MessageBased прервано.\n"}, {"после\n"}, ""},
        {"$x = 1\n$x > 2 { ничего\n}\n", -1, {}, {}, "В конце сравнения должно быть 'печать', 'ошибка', 'останов' или 'переход'!"},
        {"$x = измерить CONF\n", -1, {}, {}, "Ошибка синтаксиса"},
        {"$x = 1\n$x ? +-1 печать a\n", -1, {}, {}, "Ошибка синтаксиса"},
        {"}\n", -1, {}, {}, "Ошибка синтаксиса"},
        {"$x = 1\n$x > 0.5 {\nошибка нет\n", -1, {}, {}, "Ошибка синтаксиса"},
    };
    for (const Case& c : cases) {
        std::string status;
        EXPECT_EQ(RunText(c.text, &status), c.result) << U(c.text);
        for (const std::string& t : c.traced) EXPECT_TRUE(Traced(t)) << U(c.text) << " / " << U(t);
        for (const std::string& t : c.absent) EXPECT_FALSE(Traced(t)) << U(c.text) << " / " << U(t);
        EXPECT_EQ(U(status).rfind(U(c.status), 0), 0u) << U(c.text) << " / " << U(status);
        // The step's result is the run loop's not-norm count.
        EXPECT_EQ(notNorm, c.result > 0 ? c.result : 0) << U(c.text);
    }
}

TEST_F(MbCmdTest, AJumpNeverHidesWhatTheStepFound) {
    // Alone: a jump out of the text keeps the count for the run; a failure
    // after it is a failure.
    EXPECT_EQ(RunText("переход далее\nошибка раз\nошибка два\n"), STEP_RESULT_GOTO);
    EXPECT_EQ(notNorm, 2);
    EXPECT_STREQ(GotoLabel, "далее");
    EXPECT_EQ(RunText("переход далее\n$x = измерить CONF\n"), -1);
    EXPECT_STREQ(GotoLabel, "");
    // A local label is taken inside the text.
    EXPECT_EQ(RunText("переход тут\nошибка пропущено\n:тут\nпечать здесь\n"), 0);
    EXPECT_TRUE(Traced("здесь\n"));
    // Back to a local label until the value is in norm.
    EXPECT_EQ(RunText(":снова\n$i++\n$i > 2.5 переход снова\nпечать итог $i\n"), 0);
    EXPECT_TRUE(Traced("итог 3\n"));

    // In a run: the errors are counted before the jump is taken.
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    Open("M", "GPIB0::1::INSTR");
    Cmd("M", "переход конец\nошибка плохо\n");
    Rec("пропущен");
    Add("label", "конец");
    Rec("после");
    Run();
    EXPECT_EQ(RecCalls, std::vector<std::string>{"после"});
    EXPECT_EQ(allNotNorm, 1);
    // A failure after the jump stops the run instead of jumping.
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    RecCalls.clear();
    Open("M", "GPIB0::1::INSTR");
    Cmd("M", "переход конец\n$x = измерить CONF\n");
    Add("label", "конец");
    Rec("после");
    Run();
    EXPECT_TRUE(RecCalls.empty());
    EXPECT_EQ(LastStepResult, -1);
}

TEST_F(MbCmdTest, TheOperatorChoosesAfterErrors) {
    // Retry runs the text again with fresh locals; Stop ends the run.
    popups_->Answer(2).Answer(3);
    EXPECT_EQ(RunText("$i++\n$i > 1.5 ошибка раз $i\n", nullptr, 2), 1);
    EXPECT_EQ(popups_->Shown().size(), 2u);
    EXPECT_TRUE(Traced("===========Повтор проверки по запросу оператора===========\n"));
    int passes = 0;
    for (const std::string& l : TraceLines) passes += l == "раз 1\n";
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(StopRequested, 1);
    // onerror 1 stops without asking.
    StopRequested = 0;
    EXPECT_EQ(RunText("ошибка раз\n", nullptr, 1), 1);
    EXPECT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(StopRequested, 1);
}

TEST_F(MbCmdTest, TheEditorChecksItsTextAndIsDrawn) {
    StepRecord* s = Cmd("Вольтметр", "*RST\n$$z = измерить READ?\n$$z ? <1 ошибка много\n");
    SetCurrentStep(s);
    const int panel = CurrentStepPanel > 0 ? CurrentStepPanel : Type()->show(s);
    ASSERT_GT(panel, 0);
    char name[64] = "";
    GetCtrlVal(panel, MBCMDP_NAME, name);
    EXPECT_EQ(U(name), U("Вольтметр"));
    // The check needs no instrument, answers queries with 1.23 and logs nothing.
    TraceLines.clear();
    ShowStatus(nullptr);
    ASSERT_EQ(CallCtrlCallback(panel, MBCMDP_TRANSLATE, EVENT_COMMIT, 0, 0, nullptr), 0);
    EXPECT_EQ(std::string(StatusText), "OK");
    double z = 0.0;
    EXPECT_EQ(GetNumVarValue("$$z", &z), 1);
    EXPECT_DOUBLE_EQ(z, 1.23);
    EXPECT_FALSE(Traced("много\n"));
    ClearTextCtrl(panel, MBCMDP_TEXTBOX, "*RST\n$x = измерить CONF\n");
    ShowStatus(nullptr);
    CallCtrlCallback(panel, MBCMDP_TRANSLATE, EVENT_COMMIT, 0, 0, nullptr);
    EXPECT_EQ(U(StatusText), U("Ошибка синтаксиса"));
    ClearTextCtrl(panel, MBCMDP_TEXTBOX, "*RST\n$$z = измерить READ?\n$$z ? <1 ошибка много\n");

    // Laid out: the text box fills the width, the help button stands just
    // below its lower right corner, in the row of the ring, over no text.
    SetPanelAttribute(panel, ATTR_HEIGHT, 460);
    Type()->relayout(s);
    int w = 0, top = 0, left = 0, bw = 0, bh = 0, ht = 0, hl = 0, hw = 0, hh = 0, et = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &w);
    GetCtrlAttribute(panel, MBCMDP_TEXTBOX, ATTR_TOP, &top);
    GetCtrlAttribute(panel, MBCMDP_TEXTBOX, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, MBCMDP_TEXTBOX, ATTR_WIDTH, &bw);
    GetCtrlAttribute(panel, MBCMDP_TEXTBOX, ATTR_HEIGHT, &bh);
    GetCtrlAttribute(panel, MBCMDP_HELP, ATTR_TOP, &ht);
    GetCtrlAttribute(panel, MBCMDP_HELP, ATTR_LEFT, &hl);
    GetCtrlAttribute(panel, MBCMDP_HELP, ATTR_WIDTH, &hw);
    GetCtrlAttribute(panel, MBCMDP_HELP, ATTR_HEIGHT, &hh);
    GetCtrlAttribute(panel, MBCMDP_ONERROR, ATTR_TOP, &et);
    EXPECT_EQ(bw, w - 2);
    EXPECT_EQ(bh, 460 - 99);
    EXPECT_EQ(ht, top + bh + 1);
    EXPECT_EQ(hl + hw, left + bw);
    EXPECT_LE(ht + hh, 460);
    EXPECT_EQ(et, 460 - 24);
    EXPECT_GT(et, top + bh);
    // The ring's label ends before the ring begins.
    int labelLeft = 0, labelWidth = 0, ringLeft = 0;
    GetCtrlAttribute(panel, MBCMDP_ONERROR, ATTR_LABEL_LEFT, &labelLeft);
    GetCtrlAttribute(panel, MBCMDP_ONERROR, ATTR_LABEL_WIDTH, &labelWidth);
    GetCtrlAttribute(panel, MBCMDP_ONERROR, ATTR_LEFT, &ringLeft);
    EXPECT_GT(labelWidth, 0);
    EXPECT_LT(labelLeft + labelWidth, ringLeft);
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/mbcmdstep.png";
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    ASSERT_EQ(UiTestSavePanelImage(panel, png.c_str()), 0);
}

}  // namespace
