// The command-module steps (aspelctrl, guronctrl) and the timing-diagram
// steps (aspelwaveform, guronwaveform): their files, texts, editors and
// runs, the editors drawn to PNG.
#include <cstring>

#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "script/Script.h"
#include "stepASPELctrl.h"
#include "stepASPELwaveform.h"
#include "stepGURONctrl.h"
#include "stepGURONwaveform.h"
#include "step_query.h"
#include "steps_test_util.h"
#include "test_scratch.h"
#include "test_paths.h"
#include "steps/StepsInternal.h"

namespace {

class CmdStepsTest : public StepsTest {
protected:
    void TearDown() override {
        for (auto& n : CmdLineNames) n[0] = 0;
        CheckOnly = 1;
        StepsTest::TearDown();
    }
    StepTypeMethods* Type(const StepRecord* s) { return FindStepType(s->typeKey); }
    StepRecord* Load(StepRecord* s, const std::string& xml) {
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        EXPECT_NE(doc, 0) << U(xml);
        Type(s)->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    // The saved attributes in order, then the element's text in brackets.
    std::string Saved(StepRecord* s) {
        const SavedStep saved = SaveStep(s);
        return saved.attrs + "[" + saved.text + "]";
    }
    std::string Describe(StepRecord* s) { return DescribeStep(s, 65536); }
    int Panel(StepRecord* s) {
        SetCurrentStep(s);
        return CurrentStepPanel > 0 ? CurrentStepPanel : Type(s)->show(s);
    }
    std::string Text(int panel, int control) {
        int length = 0;
        GetCtrlAttribute(panel, control, ATTR_STRING_TEXT_LENGTH, &length);
        std::string t(size_t(length) + 1, '\0');
        GetCtrlVal(panel, control, t.data());
        t.resize(std::strlen(t.c_str()));
        return t;
    }
    int Dimmed(int panel, int control) {
        int d = 0;
        GetCtrlAttribute(panel, control, ATTR_DIMMED, &d);
        return d;
    }
    void Png(int panel, const char* name) {
        MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
        const std::string png = Cp1251Path(QRX_PNG_DIR) + "/" + name + ".png";
        int w = 0, h = 0;
        ASSERT_EQ(UiTestSavePanelImage(panel, png.c_str(), &w, &h), 0);
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
    }
};

TEST(PlainLineNumber, OnlyANumberStandingAloneCounts) {
    const struct {
        const char* text;
        int number;
    } cases[] = {{"3", 3}, {" 3 ", 3}, {"12\t", 12}, {"3a", 0}, {"", 0}, {"  ", 0}, {"a3", 0}, {"-3", 0}, {"07", 7}};
    for (const auto& c : cases) EXPECT_EQ(ParsePlainLineNumber(c.text), c.number) << "\"" << c.text << "\"";
}

TEST_F(CmdStepsTest, ControlStepsSaveLoadAndDescribe) {
    StepRecord* a = Add("aspelctrl");
    // Lines 1 and 2, also when never set, are not written.
    EXPECT_EQ(Saved(a), "todo=0 width=0 delay=0 period=0 npulses=0 threadName= OKconts1= OKconts2= []");
    Load(a, "<params todo=\"3\" width=\"0.01\" period=\"0.05\" npulses=\"7\" delay=\"1.5\" line1=\" 3 \" line2=\"2\""
            " threadName=\"Генератор\" OKconts1=\"X1:1, X1:2\" OKconts2=\"  X2:5;\"/>");
    EXPECT_EQ(U(Saved(a)), U("todo=3 width=0.01 delay=1.5 period=0.05 npulses=7 line1= 3  line2=2 "
                             "threadName=Генератор OKconts1=X1:1, X1:2; OKconts2=  X2:5; []"));
    EXPECT_EQ(U(Describe(a)), U("    Генерация на каналах:\nДлительность 10 мс.\nПериод 50 мс.\n"
                                "Количество импульсов 7.\nИмя задачи Генератор.\nканалы:\n"
                                "на линию  3 : X1:1, X1:2;\nна линию 2: X2:5;\n"
                                "задержка после начала исполнения 1.5 с.\n"));
    Load(a, "<params todo=\"0\" OKconts2=\"все\"/>");
    EXPECT_EQ(U(Describe(a)), U("    Отключить каналы:\nвсе;\n"));

    StepRecord* g = Add("guronctrl", "реле К1");
    Load(g, "<params todo=\"2\" width=\"0.2\" OKconts1=\"K1\" line1=\"5\" OKconts2=\"K2\"/>");
    EXPECT_EQ(Saved(g), "todo=2 width=0.2 delay=0 period=0 npulses=0 threadName= OKconts1=K1; []");
    EXPECT_EQ(U(Describe(g)), U("    реле К1\n    Импульс на каналах:\nДлительность 200 мс.\nканалы:\nK1;\n"));

    // A channel text that fills its field still ends with its ';' inside it.
    const std::string longText(1500, 'A');
    Load(a, "<params OKconts1=\"" + longText + "\"/>");
    StepRecord* c = Type(a)->clone(a);
    ASSERT_NE(c, nullptr);
    const std::string s = Saved(c);
    const size_t at = s.find("OKconts1=");
    ASSERT_NE(at, std::string::npos);
    const std::string t = s.substr(at + 9, s.find(' ', at) - at - 9);
    EXPECT_EQ(t.size(), 1023u);
    EXPECT_EQ(t.back(), ';');
    Type(c)->free(c);

    for (StepRecord* x : {a, g}) EXPECT_EQ(Type(x)->weight(x), 20.0);
    for (const char* key : {"aspelctrl", "guronctrl", "aspelwaveform"}) {
        const StepTypeQuery q = RegisteredQuery(key);
        ASSERT_NE(q, nullptr) << key;
        auto companions = reinterpret_cast<const char* const*>(q(3));
        ASSERT_NE(companions, nullptr);
        EXPECT_STREQ(companions[0], "waitstopthread");
        EXPECT_EQ(companions[1], nullptr);
    }
    const StepTypeQuery guronWave = RegisteredQuery("guronwaveform");
    ASSERT_NE(guronWave, nullptr);
    EXPECT_EQ(guronWave(3), 0);
    auto guron = reinterpret_cast<const char* const*>(RegisteredQuery("guronctrl")(2));
    EXPECT_STREQ(guron[0], "GURON24");
    EXPECT_EQ(RegisteredQuery("aspelctrl")(2), reinterpret_cast<intptr_t>(CmdInstrModelNames()));
}

TEST_F(CmdStepsTest, TheEditorShowsDimsAndReadsBack) {
    StepRecord* a = Add("aspelctrl");
    Load(a, "<params todo=\"2\" width=\"0.01\" OKconts1=\"X1:1;\"/>");
    const int p = Panel(a);
    ASSERT_GT(p, 0);
    EXPECT_EQ(Text(p, ASPELCTRLP_LINE_1), "1");
    EXPECT_EQ(Text(p, ASPELCTRLP_LINE_2), "2");
    EXPECT_EQ(Text(p, ASPELCTRLP_TEXTBOX_1), "X1:1;");
    // Which times apply to which action.
    const struct {
        int todo, name, width, period, npulses;
    } dims[] = {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {2, 0, 0, 1, 1}, {3, 0, 0, 0, 0}};
    for (const auto& d : dims) {
        SetCtrlVal(p, ASPELCTRLP_TODO, d.todo);
        CallCtrlCallback(p, ASPELCTRLP_TODO, EVENT_COMMIT, 0, 0, nullptr);
        EXPECT_EQ(Dimmed(p, ASPELCTRLP_THREADNAME), d.name) << d.todo;
        EXPECT_EQ(Dimmed(p, ASPELCTRLP_WIDTH), d.width) << d.todo;
        EXPECT_EQ(Dimmed(p, ASPELCTRLP_PERIOD), d.period) << d.todo;
        EXPECT_EQ(Dimmed(p, ASPELCTRLP_NPULSES), d.npulses) << d.todo;
        EXPECT_EQ(Dimmed(p, ASPELCTRLP_DELAY), 0) << d.todo;
    }
    // The shown "1" and "2" count as the lines they stand for.
    SetCtrlVal(p, ASPELCTRLP_TODO, 1);
    SetCtrlVal(p, ASPELCTRLP_LINE_2, "катушка");
    ClearTextCtrl(p, ASPELCTRLP_TEXTBOX_2, "X3:4");
    EXPECT_GT(Type(a)->readPanel(a), 0);
    EXPECT_EQ(U(Saved(a)), U("todo=1 width=0.01 delay=0 period=0 npulses=0 line1=1 line2=катушка threadName= "
                             "OKconts1=X1:1; OKconts2=X3:4; []"));
    SetCtrlVal(p, ASPELCTRLP_LINE_2, "2");
    Type(a)->readPanel(a);
    EXPECT_EQ(U(Saved(a)), U("todo=1 width=0.01 delay=0 period=0 npulses=0 threadName= OKconts1=X1:1; "
                             "OKconts2=X3:4; []"));
    EXPECT_EQ(Type(a)->readPanel(a), 0);

    // Both boxes fill the height, at the width the file gives them.
    SetPanelAttribute(p, ATTR_HEIGHT, 500);
    Type(a)->relayout(a);
    for (int box : {ASPELCTRLP_TEXTBOX_1, ASPELCTRLP_TEXTBOX_2}) {
        int h = 0, w = 0, top = 0;
        GetCtrlAttribute(p, box, ATTR_HEIGHT, &h);
        GetCtrlAttribute(p, box, ATTR_WIDTH, &w);
        GetCtrlAttribute(p, box, ATTR_TOP, &top);
        EXPECT_EQ(h, 476);
        EXPECT_EQ(w, 292);
        EXPECT_LE(top + h, 500);
    }
    Png(p, "aspelctrl");

    StepRecord* g = Add("guronctrl");
    Load(g, "<params todo=\"3\" width=\"0.01\" period=\"0.1\" npulses=\"5\" threadName=\"Г\" OKconts1=\"K1, K2\"/>");
    const int gp = Panel(g);
    ASSERT_GT(gp, 0);
    EXPECT_EQ(Dimmed(gp, GURONCTRLP_NPULSES), 0);
    Type(g)->relayout(g);
    Png(gp, "guronctrl");
}

TEST_F(CmdStepsTest, ControlStepRunsResolveLinesAndHold) {
    StepRecord* a = Add("aspelctrl");
    // An unknown line name switches nothing.
    Load(a, "<params todo=\"1\" line1=\"3a\" OKconts1=\"X1:1\"/>");
    EXPECT_EQ(Type(a)->run(a), -1);
    EXPECT_EQ(U(StatusText), U("Линия 3a не определена!"));
    // A name the connection description gave line 5 is line 5; with no
    // channel at all nothing is switched and the step goes on.
    std::snprintf(CmdLineNames[4], sizeof CmdLineNames[4], "%s", "КАТУШКА");
    Load(a, "<params todo=\"1\" line1=\"катушка\" line2=\"3a\"/>");
    EXPECT_EQ(Type(a)->run(a), -1);  // line 2 is still unknown
    Load(a, "<params todo=\"1\" line1=\"катушка\"/>");
    ShowStatus(nullptr);
    EXPECT_EQ(Type(a)->run(a), 0);
    EXPECT_EQ(U(StatusText), U("Не определены каналы"));
    // Switching everything off, with the run held for the delay.
    Load(a, "<params todo=\"0\" delay=\"0.3\"/>");
    double t0 = Timer();
    EXPECT_EQ(Type(a)->run(a), 0);
    EXPECT_GE(Timer() - t0, 0.29);
    // A stop request ends the hold at once.
    StopRequested = 1;
    Load(a, "<params todo=\"0\" delay=\"30\"/>");
    t0 = Timer();
    EXPECT_EQ(Type(a)->run(a), 0);
    EXPECT_LT(Timer() - t0, 10.0);
}

TEST_F(CmdStepsTest, DiagramStepsSaveLoadAndDescribe) {
    StepRecord* w = Add("aspelwaveform");
    Load(w, "<params delay=\"2\" threadName=\"ВД\"></params>");
    EXPECT_EQ(U(Describe(w)), U("    (Временная диаграмма ASPEL/LOBRAx/MATRIX)\nИмя задачи ВД.\n"
                                "задержка после начала исполнения 2 с.\nВременная диаграмма:\n<отсутствует>\n"));
    // No diagram: the run starts nothing and holds nothing.
    const double t0 = Timer();
    EXPECT_EQ(Type(w)->run(w), 0);
    EXPECT_LT(Timer() - t0, 1.0);
    EXPECT_EQ(StopRequested, 0);
    Load(w, "<params delay=\"0\">0.01 1 - 1;\n:m\n0.01 0 - 1;\nповтор 3,m;</params>");
    EXPECT_EQ(Saved(w), "delay=0 threadName= [0.01 1 - 1;\n:m\n0.01 0 - 1;\nповтор 3,m;\n]");
    EXPECT_EQ(U(Describe(w)), U("    (Временная диаграмма ASPEL/LOBRAx/MATRIX)\nВременная диаграмма:\n"
                                "0.01 1 - 1;\n:m\n0.01 0 - 1;\nповтор 3,m;\n\n"));
    StepRecord* c = Type(w)->clone(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Saved(c), Saved(w));
    Type(c)->free(c);
    EXPECT_EQ(Saved(w), "delay=0 threadName= [0.01 1 - 1;\n:m\n0.01 0 - 1;\nповтор 3,m;\n]");
    EXPECT_EQ(Type(w)->weight(w), 10.0);
}

TEST_F(CmdStepsTest, DiagramEditorsKeepTheirPlaceAndAreDrawn) {
    StepRecord* g = Add("guronwaveform");
    const std::string text = "0.1 1 - 1;\n0.1 0 - 1;\n0.1 1 - 2;\n0.1 0 - 2;\n";
    Load(g, "<params threadName=\"Г24\">" + text + "</params>");
    int p = Panel(g);
    ASSERT_GT(p, 0);
    EXPECT_EQ(Text(p, GURONWAVEP_TEXTBOX), text);
    SetCtrlAttribute(p, GURONWAVEP_TEXTBOX, ATTR_TEXT_SELECTION_START, 11);
    SetCtrlAttribute(p, GURONWAVEP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, 10);
    EXPECT_EQ(Type(g)->readPanel(g), 0);  // the place is no change
    // Another step shown in between; the diagram comes back as it was left.
    StepRecord* other = Add("guronwaveform");
    Panel(other);
    p = Panel(g);
    int start = 0, length = 0;
    GetCtrlAttribute(p, GURONWAVEP_TEXTBOX, ATTR_TEXT_SELECTION_START, &start);
    GetCtrlAttribute(p, GURONWAVEP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, &length);
    EXPECT_EQ(start, 11);
    EXPECT_EQ(length, 10);

    SetPanelAttribute(p, ATTR_HEIGHT, 480);
    SetPanelAttribute(p, ATTR_WIDTH, 900);
    Type(g)->relayout(g);
    int top = 0, h = 0, w = 0, left = 0, colLeft = 0;
    GetCtrlAttribute(p, GURONWAVEP_TEXTBOX, ATTR_TOP, &top);
    GetCtrlAttribute(p, GURONWAVEP_TEXTBOX, ATTR_HEIGHT, &h);
    GetCtrlAttribute(p, GURONWAVEP_TEXTBOX, ATTR_WIDTH, &w);
    GetCtrlAttribute(p, GURONWAVEP_TEXTBOX, ATTR_LEFT, &left);
    GetCtrlAttribute(p, GURONWAVEP_TRANSLATE, ATTR_LEFT, &colLeft);
    EXPECT_EQ(w, 900 - 122);
    EXPECT_EQ(top + h, 480 - 4);
    Rect drawn{};
    ASSERT_EQ(UiTestCtrlRect(p, GURONWAVEP_TEXTBOX, &drawn), 0);
    EXPECT_EQ(drawn.width, 778);
    SetPanelAttribute(p, ATTR_WIDTH, 800);
    Type(g)->relayout(g);
    Png(p, "guronwaveform");

    StepRecord* a = Add("aspelwaveform");
    Load(a, "<params>0.5 1 - X1:1, X1:2;\n:цикл\n0.5 0 - X1:1;\nповтор 10,цикл;</params>");
    const int ap = Panel(a);
    ASSERT_GT(ap, 0);
    Type(a)->relayout(a);
    Png(ap, "aspelwaveform");
}

TEST_F(CmdStepsTest, AFaultyDiagramPointsTheEditorAtItAndStops) {
    StepRecord* a = Add("aspelwaveform");
    Load(a, "<params>0.5 1 - 1;\nчепуха\n</params>");
    const int p = Panel(a);
    ASSERT_GT(p, 0);
    // The check leaves the run state as it was.
    WithoutHardware = 0;
    CheckOnly = 0;
    ShowStatus(nullptr);
    CallCtrlCallback(p, ASPELWAVEP_TRANSLATE, EVENT_COMMIT, 0, 0, nullptr);
    EXPECT_EQ(WithoutHardware, 0);
    EXPECT_EQ(CheckOnly, 0);
    EXPECT_NE(std::string(StatusText), "OK");
    int start = -1;
    GetCtrlAttribute(p, ASPELWAVEP_TEXTBOX, ATTR_TEXT_SELECTION_START, &start);
    EXPECT_GE(start, 0);
    // The run of a faulty diagram stops the program.
    StopRequested = 0;
    EXPECT_EQ(Type(a)->run(a), -1);
    EXPECT_EQ(StopRequested, 1);
}

// A main unit, an ASPEL module of two lines carrying K1..K4 and a one-line
// GURON24 carrying G1..G2, without hardware: the command lines keep their
// masks as they would be switched.
const char kStation[] =
    "[COMMON]\n"
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 4\nP1C1 = X1:1-4\n"
    "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = asp\nP1NCHANS = 4\nP1NLINES = 2\n"
    "P1C1 = K1,K2,K3,K4\n"
    "[INSTR3]\nTYPENAME = GURON24\nMODEL = G\nNODRIVER = 1\nP1 = CMD2 1:3\nP1ID = gur\nP1NCHANS = 2\nP1NLINES = 1\n"
    "P1C1 = G1,G2\n";

class CmdStationTest : public CmdStepsTest {
protected:
    void SetUp() override {
        CmdStepsTest::SetUp();
        path_ = Cp1251Path(TestScratchTestDir(), "/qrx-cmdsteps.cfg");
        ASSERT_EQ(SysWriteWholeFile(path_.c_str(), kStation, std::strlen(kStation), 1), 0);
        ReleaseInstrumentsCfg();
        ASSERT_EQ(LoadInstrumentsCfg(path_.c_str()), 0);
        for (int i = 0; i < InstrCount; ++i) {
            if (std::strcmp(InstrList[i]->name, "CMD1") == 0) aspel_ = InstrList[i];
            if (std::strcmp(InstrList[i]->name, "CMD2") == 0) guron_ = InstrList[i];
        }
        ASSERT_TRUE(aspel_ && guron_);
        WithoutHardware = 1;
        CheckOnly = 0;
        StopRequested = 0;
    }
    void TearDown() override {
        WaitAllParallelTasks(5.0);
        for (ParallelTask& t : ParallelTasks)
            while (t.busy.load()) Sleep(1);
        ReleaseInstrumentsCfg();
        DeleteFile(path_.c_str());
        CmdStepsTest::TearDown();
    }
    uint32_t A(int channel) { return LoadLineMask(aspel_->chans[channel]); }
    uint32_t G(int channel) { return LoadLineMask(guron_->chans[channel]); }
    bool TaskRunning() {
        for (ParallelTask& t : ParallelTasks)
            if (t.busy.load()) return true;
        return false;
    }
    std::string path_;
    InstrRecord* aspel_ = nullptr;
    InstrRecord* guron_ = nullptr;
};

TEST_F(CmdStationTest, ControlStepsSwitchTheLinesTheyName) {
    StepRecord* a = Add("aspelctrl");
    // Each group on its own line; a line name the connection description gave.
    std::snprintf(CmdLineNames[1], sizeof CmdLineNames[1], "%s", "ПИТАНИЕ");
    Load(a, "<params todo=\"1\" line1=\"питание\" OKconts1=\"K1\" OKconts2=\"K2, K3\"/>");
    ASSERT_EQ(Type(a)->run(a), 0) << U(StatusText);
    EXPECT_EQ(A(0), 2u);
    EXPECT_EQ(A(1), 2u);
    EXPECT_EQ(A(2), 2u);
    EXPECT_EQ(A(3), 0u);
    // Off names its channels in either block, whatever the line.
    Load(a, "<params todo=\"0\" OKconts2=\"K1\"/>");
    ASSERT_EQ(Type(a)->run(a), 0) << U(StatusText);
    EXPECT_EQ(A(0), 0u);
    EXPECT_EQ(A(1), 2u);
    // GURON24: on is line 1, off is line 0 (every line of the channels).
    StepRecord* g = Add("guronctrl");
    Load(g, "<params todo=\"1\" OKconts1=\"G1,G2\"/>");
    ASSERT_EQ(Type(g)->run(g), 0) << U(StatusText);
    EXPECT_EQ(G(0), 1u);
    EXPECT_EQ(G(1), 1u);
    Load(g, "<params todo=\"0\" OKconts1=\"G2\"/>");
    ASSERT_EQ(Type(g)->run(g), 0) << U(StatusText);
    EXPECT_EQ(G(0), 1u);
    EXPECT_EQ(G(1), 0u);
    // Off without channels: every line of every command instrument.
    Load(a, "<params todo=\"0\"/>");
    ASSERT_EQ(Type(a)->run(a), 0) << U(StatusText);
    EXPECT_EQ(A(1) | A(2) | G(0), 0u);
    // A channel the instruments do not carry is refused by the layer.
    Load(g, "<params todo=\"1\" OKconts1=\"K9\"/>");
    EXPECT_EQ(Type(g)->run(g), -1);
    EXPECT_EQ(StopRequested, 1);
}

TEST_F(CmdStationTest, APulseRunsOnAfterTheStepsHold) {
    StepRecord* a = Add("aspelctrl");
    // A pulse far longer than the step's hold, so that a loaded machine
    // still sees the step end while the pulse stands.
    Load(a, "<params todo=\"2\" width=\"3.0\" delay=\"0.2\" threadName=\"Имп\" OKconts1=\"K4\"/>");
    const double t0 = Timer();
    ASSERT_EQ(Type(a)->run(a), 0) << U(StatusText);
    const double held = Timer() - t0;
    EXPECT_GE(held, 0.19);
    EXPECT_LT(held, 3.0);
    // The pulse still stands on its named task after the step.
    EXPECT_TRUE(TaskRunning());
    bool named = false;
    for (ParallelTask& t : ParallelTasks) named |= t.busy.load() && std::string(t.name) == "Имп";
    EXPECT_TRUE(named);
    WaitAllParallelTasks(15.0);
    EXPECT_FALSE(TaskRunning());
    EXPECT_GE(Timer() - t0, 2.95);
}

TEST_F(CmdStationTest, DiagramStepsPlayOnATaskAndPointAtFaults) {
    StepRecord* w = Add("aspelwaveform");
    // The line stands long enough for a loaded machine's pump to see it.
    Load(w, "<params threadName=\"ВД\">0 1 K1;\n3 0 K1;\n</params>");
    ASSERT_EQ(Type(w)->run(w), 0) << U(StatusText);
    EXPECT_TRUE(TaskRunning());
    // The main thread pumps while the diagram plays.
    UiTestPumpUntil([&] { return A(0) == 1u; }, 2000);
    EXPECT_EQ(A(0), 1u);
    WaitAllParallelTasks(15.0);
    EXPECT_EQ(A(0), 0u);

    // The editor's check: the faulty line selected, the run state untouched.
    Load(w, "<params>0.05 1 K1;\nчепуха;\n</params>");
    const int p = Panel(w);
    ASSERT_GT(p, 0);
    WithoutHardware = 0;
    CheckOnly = 0;
    CallCtrlCallback(p, ASPELWAVEP_TRANSLATE, EVENT_COMMIT, 0, 0, nullptr);
    EXPECT_EQ(WithoutHardware, 0);
    EXPECT_EQ(CheckOnly, 0);
    EXPECT_FALSE(TaskRunning());
    int start = -1;
    GetCtrlAttribute(p, ASPELWAVEP_TEXTBOX, ATTR_TEXT_SELECTION_START, &start);
    EXPECT_EQ(start, 11);
    // A good text checks "OK" and starts nothing.
    WithoutHardware = 1;
    ClearTextCtrl(p, ASPELWAVEP_TEXTBOX, "0.05 1 K1;\n0.05 0 K1;\n");
    CallCtrlCallback(p, ASPELWAVEP_TRANSLATE, EVENT_COMMIT, 0, 0, nullptr);
    EXPECT_STREQ(StatusText, "OK");
    EXPECT_FALSE(TaskRunning());
    EXPECT_EQ(A(0), 0u);
}

}  // namespace
