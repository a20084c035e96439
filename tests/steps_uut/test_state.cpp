// The translation state and the two ensure functions; the option steps;
// the chain reports; the sample harness against its golden report.
#include <algorithm>

#include "platform/sys/files.h"
#include "stepChainOpts.h"
#include "stepTranslateCha.h"
#include "uut_test_util.h"

namespace {

// Checks when descriptions are translated again and what the option steps and reports make of the
// resulting model. The state is global: ConnOwnerStep and ChainOwnerStep name the steps whose text
// stands translated, and the two counters show whether an ensure call did real work. EnsureTest
// fills a program with description steps in order, makes a later step current and calls the ensure
// functions. The tests on UutTest skip the program and translate text directly, connections before
// chains, because chain text can only name points the connections have defined.
class EnsureTest : public UutTest {
protected:
    void SetUp() override {
        UutTest::SetUp();
        static bool registered = false;
        if (!registered) {
            registered = true;
            RegisterStepTypes();
        }
        ASSERT_EQ(NewTestProgram(), 0);
        OperatorMode = 0;
    }
    // The current pointers refer to steps of the program, so they are cleared before those steps
    // are freed.
    void TearDown() override {
        CurrentStep = nullptr;
        CurrentStepType = nullptr;
        FreeTestProgramSteps();
        UutTest::TearDown();
    }
    // Steps take their place in the order of the calls, so a description has to be added before
    // the step that relies on it.
    StepRecord* Add(StepRecord* s, uint32_t flags = 0) {
        EXPECT_NE(s, nullptr);
        s->flags = flags;
        Program.steps[Program.stepCount++] = s;
        return s;
    }
    StepRecord* AddType(const char* key) { return Add(FindStepType(key)->create(StepsHooks.stepTablePanel())); }
    // The step and its type are two globals that belong together; setting one alone would leave
    // them disagreeing.
    void MakeCurrent(StepRecord* s) {
        CurrentStep = s;
        CurrentStepType = FindStepType(s->typeKey);
    }
    // Edits a description step's text as the editor does.
    void EditText(StepRecord* s, const char* text) {
        StepTypeMethods* t = FindStepType(s->typeKey);
        int panel = t->show(s);
        ASSERT_GT(panel, 0);
        ResetTextBox(panel, 2, text);  // TEXTBOX is the first control of both panels
        t->readPanel(s);
    }
};

TEST_F(EnsureTest, AnUnchangedTextIsTranslatedOnce) {
    StepRecord* conn = Add(TranslateInstrCon_NewWithText("X1:1-8 = 1X1:1-8;", 0));
    StepRecord* cha = Add(TranslateCha_NewWithText("№1 = X1:1/2;\n№2 = X1:3-5;", 0));
    MakeCurrent(AddType("commentstep"));
    // The counters are never reset here, so the checks compare with their values at the start.
    const int conns = ConnTranslationCount, chains = ChainTranslationCount;
    EXPECT_EQ(EnsureChainsTranslated(), 2);
    EXPECT_EQ(ConnTranslationCount, conns + 1);
    EXPECT_EQ(ChainTranslationCount, chains + 1);
    EXPECT_EQ(ConnOwnerStep, conn);
    EXPECT_EQ(ChainOwnerStep, cha);
    // The second call gives the same answer while both counters stand still.
    EXPECT_EQ(EnsureChainsTranslated(), 2);
    EXPECT_EQ(EnsureInstrConnTranslated(), 8 + 4);  // with the command instrument's own points
    EXPECT_EQ(ConnTranslationCount, conns + 1);
    EXPECT_EQ(ChainTranslationCount, chains + 1);
    // The same text read back from the editor keeps the state ...
    EditText(cha, "№1 = X1:1/2;\n№2 = X1:3-5;\n");
    // The edited text ends in a newline the first one lacked, and that does not count as a change.
    EXPECT_EQ(EnsureChainsTranslated(), 2);
    EXPECT_EQ(ChainTranslationCount, chains + 1);
    // ... a changed one is translated again.
    EditText(cha, "№1 = X1:1/2;\n");
    // The program already held a step before those added here, so index 3 is the comment step
    // behind both descriptions.
    MakeCurrent(Program.steps[3]);
    EXPECT_EQ(EnsureChainsTranslated(), 1);
    EXPECT_EQ(ChainTranslationCount, chains + 2);
    EXPECT_EQ(ConnTranslationCount, conns + 1);
    EditText(conn, "X1:1-8 = 1X1:1-8;\nX2:1 = 1X2:1;\n");
    MakeCurrent(Program.steps[3]);
    EXPECT_EQ(EnsureChainsTranslated(), 1);
    EXPECT_EQ(ConnTranslationCount, conns + 2);
    EXPECT_EQ(NamedContactCount, 9 + 4);
    // The chain text did not change, yet it is translated again: its points come from the
    // connection description, which did.
    EXPECT_EQ(ChainTranslationCount, chains + 3);
    // A rebuild of the point table clears the state: both again.
    BuildContactTable(1);
    EXPECT_EQ(ConnOwnerStep, nullptr);
    EXPECT_EQ(EnsureChainsTranslated(), 1);
    EXPECT_EQ(ConnTranslationCount, conns + 3);
    EXPECT_EQ(ChainTranslationCount, chains + 4);
}

TEST_F(EnsureTest, NothingToTranslateIsNoFailure) {
    StepRecord* measuring = AddType("commentstep");
    MakeCurrent(measuring);
    // Zero means failure for the ensure functions, so having nothing to translate is answered with
    // 1.
    EXPECT_EQ(EnsureInstrConnTranslated(), 1);  // no connection step
    EXPECT_EQ(EnsureChainsTranslated(), 1);
    // A station of the switching system only, so that an empty description names no point.
    FreeTestProgramSteps();
    ReleaseInstrumentsCfg();
    // This station has a single instrument with eight channels. The usual one adds four points of
    // its own, which would keep the point count from ever being zero.
    CfgFile mainOnly("[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
                     "P1NCHANS = 8\nP1C1 = 1X1:1-8\n");
    ASSERT_EQ(Load(mainOnly.path()), 0);
    ASSERT_EQ(NewTestProgram(), 0);
    // An empty but valid description and chain list: go ahead, nothing to check.
    Add(TranslateInstrCon_NewWithText("; only a comment\n", 0));
    Add(TranslateCha_NewWithText("; no chains yet\n", 0));
    MakeCurrent(AddType("commentstep"));
    // The translation names no point at all, but a plain 0 would read as an error, so the answer
    // is 1.
    EXPECT_EQ(EnsureInstrConnTranslated(), 1);
    EXPECT_EQ(EnsureChainsTranslated(), 1);
    EXPECT_EQ(EnsureChainsTranslated(), 1);
}

TEST_F(EnsureTest, CommentedOutStepsArePassedOverAndErrorsAnswerZero) {
    Add(TranslateInstrCon_NewWithText("X1:1-4 = 1X1:1-4;", 0));
    // Four points against three channels would fail if this step were looked at.
    Add(TranslateInstrCon_NewWithText("X1:1-4 = 1X1:1-3;", 0), STEP_FLAG_COMMENTED);
    Add(TranslateCha_NewWithText("№1 = X1:1/2;", 0));
    // X1 has only points 1 to 4, so X1:9 is unknown. The valid list before it does not save the
    // call.
    StepRecord* bad = Add(TranslateCha_NewWithText("№1 = X1:9;", 0));
    MakeCurrent(AddType("commentstep"));
    EXPECT_EQ(EnsureChainsTranslated(), 0);
    EXPECT_EQ(U(StatusText), U("Контакт ОК \"X1:9\" не определен"));
    // The failing step becomes the current one, which is why the last step is made current again
    // before the next try.
    EXPECT_EQ(CurrentStep, bad);
    EXPECT_EQ(ChainOwnerStep, nullptr);
    EXPECT_EQ(ChainTextCrc, 0u);
    EXPECT_EQ(NamedContactCount, 4 + 4);  // the commented-out description was passed over
    bad->flags = STEP_FLAG_COMMENTED;
    MakeCurrent(Program.steps[Program.stepCount - 1]);
    // With the bad list commented out, the earlier one counts again and gives its single chain.
    EXPECT_EQ(EnsureChainsTranslated(), 1);
}

TEST_F(EnsureTest, StepDescriptionsAndRuns) {
    StepRecord* cha = AddType("translcha");
    StepTypeMethods* t = FindStepType("translcha");
    int panel = t->show(cha);
    SetCtrlVal(panel, TCHP_ADD_CHAINS, 1);
    ResetTextBox(panel, 2, "№1 = X1:1;");
    t->readPanel(cha);
    char text[4096];
    *t->describe(cha, text, sizeof text) = '\0';
    // Finding the text at position 0 with rfind is a test that the description begins with it.
    EXPECT_EQ(U(text).rfind(U("    (Добавление цепей)\n№1 = X1:1;"), 0), 0u) << U(text);
    // A run whose text fails stops the run, the state cleared.
    const int chains = ChainTranslationCount;
    // The rebuild leaves no named points, so even X1:1 is unknown to the run.
    BuildContactTable(1);
    EXPECT_EQ(t->run(cha), -1);
    // The counter goes up for a failed translation too.
    EXPECT_EQ(ChainTranslationCount, chains + 1);
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_EQ(ChainOwnerStep, nullptr);
    EXPECT_EQ(U(StatusText), U("Контакт ОК \"X1:1\" не определен"));
    StopRequested = 0;
}

// chainopts and chainoptsnorm run over a translated model.
TEST_F(EnsureTest, OptionSteps) {
    NamedStation();
    // The numbers in brackets are the chains' options: №3 has 4 and 9, №5 has 2, №6 and №7 have
    // none. R5 is an element and is not among the four counted.
    ASSERT_EQ(Cha("№3 (4, 9) = X1:1;\n№5 (2) = X1:2;\n№6 = X1:3;\n№7 = X1:4;\nR5 = X1:5/6;"), 4);
    StepRecord* opts = AddType("chainopts");
    StepTypeMethods* t = FindStepType("chainopts");
    // With optnum 0 the list holds chain numbers, with 1 it holds option numbers; elems 2 lets
    // element names follow them.
    auto run = [&](int optnum, int elems, const char* list) {
        int panel = t->show(opts);
        SetCtrlVal(panel, COPTP_OPTNUM, optnum);
        SetCtrlVal(panel, COPTP_ELEMS, elems);
        ResetTextBox(panel, COPTP_OPTS, list);
        t->readPanel(opts);
        return t->run(opts);
    };
    // Bit 31 of a chain's mask is the selection mark, apart from the bits of its own options.
    auto marked = [&]() {
        std::vector<int> v;
        for (int i = 0; i < d6483->chainCount; ++i)
            if (d6483->chains[i].optionMask & 0x80000000u) v.push_back(d6483->chains[i].number);
        return v;
    };
    // A chain range may run downwards: 7-5 takes 5, 6 and 7, and with 3 that makes four marked
    // chains.
    EXPECT_EQ(run(0, 0, "3, 7-5;"), 0);
    EXPECT_EQ(marked(), (std::vector<int>{3, 5, 6, 7}));
    EXPECT_EQ(SelectedOptionMask, 0x80000000u);
    // A star alone lifts the selection: the mask is 0 and the marks of the previous run are gone.
    EXPECT_EQ(run(0, 0, "*"), 0);
    EXPECT_EQ(SelectedOptionMask, 0u);
    EXPECT_TRUE(marked().empty());
    EXPECT_EQ(run(1, 0, "1, 3-4"), 0);
    // Option n is bit n - 1, so 1, 3 and 4 give 1 + 4 + 8 = 13, or 0xD.
    EXPECT_EQ(SelectedOptionMask, 0xDu);
    EXPECT_EQ(run(1, 0, "*, 2"), 0);
    // Option 2 gives bit 1. The star adds bit 31, and the chains without options, 6 and 7, carry
    // the mark for it.
    EXPECT_EQ(SelectedOptionMask, 0x80000002u);
    EXPECT_EQ(marked(), (std::vector<int>{6, 7}));
    EXPECT_EQ(run(1, 0, ""), 0);
    EXPECT_EQ(SelectedOptionMask, 0u);
    // Chain numbers asked for and none given: the error at the start of the text.
    EXPECT_EQ(run(0, 0, ""), -1);
    EXPECT_EQ(U(StatusText), U("Ошибка синтаксиса"));
    int caret = -1;
    GetCtrlAttribute(t->show(opts), COPTP_OPTS, ATTR_TEXT_SELECTION_START, &caret);
    EXPECT_EQ(caret, 0);
    EXPECT_EQ(run(0, 2, "3, R5"), 0);
    EXPECT_TRUE(d6483->elements[0].optionMask & 0x80000000u);
    // A chain number after an element name is refused.
    EXPECT_EQ(run(0, 2, "3, R5, 7"), -1);
    // There is no chain 8, and a number that matches nothing is an error.
    EXPECT_EQ(run(0, 0, "3, 8"), -1);
    EXPECT_EQ(run(1, 0, "31"), -1);
    // An option range has to rise, unlike the chain range 7-5 above.
    EXPECT_EQ(run(1, 0, "4-2"), -1);
    EXPECT_EQ(run(1, 2, "2, R5"), 0);
    // Only option 2 is in the mask; naming R5 adds no bit to it.
    EXPECT_EQ(SelectedOptionMask, 0x2u);
    // The log text of a loaded program is written as it stands, never as a format.
    int panel = t->show(opts);
    ResetTextBox(panel, COPTP_LOG, "выбрано 100%s%d%n");
    t->readPanel(opts);
    LoggedLines.clear();
    EXPECT_EQ(t->run(opts), 0);
    EXPECT_TRUE(Logged("выбрано 100%s%d%n"));

    StepRecord* norms = AddType("chainoptsnorm");
    StepTypeMethods* n = FindStepType("chainoptsnorm");
    auto runNorm = [&](const char* text) {
        int panel = n->show(norms);
        ResetTextBox(panel, 2, text);
        n->readPanel(norms);
        return n->run(norms);
    };
    EXPECT_EQ(runNorm("3: R(50) KZ(1000);"), 0);
    // The norms are indexed from zero, so option 3 is found at index 2.
    EXPECT_DOUBLE_EQ(OptionRNorm[2], 50.0);
    EXPECT_DOUBLE_EQ(OptionKZNorm[2], 1000.0);
    EXPECT_EQ(runNorm("3: R(>10 <50);"), 0);
    // The lower bound goes to OptionRMin and the upper one to OptionRNorm, in whichever order they
    // are written.
    EXPECT_DOUBLE_EQ(OptionRMin[2], 10.0);
    EXPECT_DOUBLE_EQ(OptionRNorm[2], 50.0);
    EXPECT_EQ(runNorm("3: R(<50 >10);"), 0);
    EXPECT_DOUBLE_EQ(OptionRMin[2], 10.0);
    EXPECT_EQ(runNorm("3: R(50) R(60);"), 0);
    // When R is given twice, the later value replaces the earlier one.
    EXPECT_DOUBLE_EQ(OptionRNorm[2], 60.0);
    EXPECT_EQ(runNorm("3: RIZ(200000);"), 0);
    EXPECT_DOUBLE_EQ(OptionRIZNorm[2], 200000.0);
    // Refused are a comma between norms, two lower bounds without an upper one, the options 31 and
    // 0, a missing colon or semicolon, an unknown letter and a negative value. 200000 is too much
    // for R, though RIZ took it just above.
    for (const char* bad : {"3: R(50), KZ(1000);", "3: R(>10) R(>20);", "31: R(5);", "0: R(5);", "3: R(200000);",
                            "3 R(5);", "3: X(5);", "3: R(5)", "3: R(-1);"})
        EXPECT_EQ(runNorm(bad), -1) << U(bad);
    EXPECT_EQ(runNorm(""), 0);
    // An empty text is valid and puts the norm back to -1.
    EXPECT_DOUBLE_EQ(OptionRNorm[2], -1.0);
}

TEST_F(UutTest, ChainStatisticsAndUnions) {
    // 9 + 2 + 1 + 1 + 1 points make 14. X3, X4 and GND are named but used by no chain or element,
    // which the report has to list.
    ASSERT_EQ(Conn("X1:1-9 = 1X1:1-9;\nX2:1-2 = 1X2:1-2;\nX3:1 = 1X3:1;\nX4:1 = 1X1:20;\nGND = 1X1:21;"), 14);
    ASSERT_EQ(Cha("№1 = X1:1/2;\n№2 = X1:3-5;\n№3 = X1:6-9;\nR1 = X1:1, X2:1;\nLED1 = X2:1/2;"), 3);
    EXPECT_EQ(U(BuildChainsInfoText()), U("Общее количество цепей: 3\n"
                                           "Общее количество точек: 12\n"
                                           "Использовано разъемов: 2\n"
                                           "Неиспользованные разъемы: GND, X3, X4\n"
                                           "\n"
                                           "Количество резисторов: 1\n"));
    // R1 joins X1:1 to X2:1 and LED1 goes on from X2:1 to X2:2, so one group holds three contacts
    // and both elements, and reaches chain №1 through X1:1. The caller frees the text.
    char* unions = BuildUnionsText(d6483->groups, d6483->groupCount);
    ASSERT_NE(unions, nullptr);
    EXPECT_EQ(U(unions), U("Дополнительная информация по объединениям цепей и элементов:\n"
                            "объединенные контакты: X1:1, X2:1, X2:2\n"
                            "   элементы: R1, LED1\n"
                            "   цепи:     №1\n"));
    MemFree(unions);
    // Only light-emitting diodes: no element lines; every connector used: no unused line.
    ASSERT_EQ(Cha("№1 = X1:1, X2:1, X3:1, X4:1, GND;\nLED1 = X1:2/3;"), 1);
    // The five contacts of the chain and the two of LED1 make seven points.
    EXPECT_EQ(U(BuildChainsInfoText()), U("Общее количество цепей: 1\nОбщее количество точек: 7\n"
                                           "Использовано разъемов: 5\n"
                                           "Неиспользованные разъемы: нет\n"));
    // Long lists wrap after column 75.
    std::string many;
    // Each name is a connector of its own, so using Y1 alone leaves 29 unused names, enough to
    // need several lines.
    for (int i = 1; i <= 30; ++i) many += (i > 1 ? "," : "") + std::string("Y") + std::to_string(i) + ":1";
    std::string conn = many + " = 1X1:1-30;";
    ASSERT_EQ(Conn(conn), 30) << U(err_);
    ASSERT_EQ(Cha("№1 = Y1:1;"), 1);
    const std::string info = BuildChainsInfoText();
    size_t at = info.find("Неиспользованные");
    ASSERT_NE(at, std::string::npos);
    // Measures each line from the heading onwards. The limit of 80 leaves room for the entry that
    // crosses column 75.
    for (size_t b = at, e; (e = info.find('\n', b)) != std::string::npos; b = e + 1) EXPECT_LE(e - b, 80u);
    EXPECT_NE(info.find("\n    Y"), std::string::npos);
}

TEST_F(UutTest, GroundNamesSortFirstInTheNotCheckedList) {
    NamedStation();
    ASSERT_EQ(Cha("№1 = X1:1, X9:1, КОРПУС, ЭКРАН, ЭКРАН;", CHA_SKIP_UNKNOWN), 1);
    char* text = BuildExcludedContactsText(ExcludedContactCount, DroppedChainCount, ExcludedContacts);
    ASSERT_NE(text, nullptr);
    // A repeated name counts each time: X9:1, КОРПУС and ЭКРАН twice make four excluded contacts,
    // and only X1:1 remains. The connector list then shows the repeat as [2].
    EXPECT_EQ(U(text), U("Исключено из проверок контактов: 4\n"
                         "  Цепь №1: X9:1,КОРПУС,ЭКРАН,ЭКРАН;(осталось контактов: 1)\n"
                         "\nЦеликом не проверяются разъемы:\n"
                         "  КОРПУС\n  X9 [1]\n  ЭКРАН [2]\n"));
    MemFree(text);
}

// The sample harness: its connection description and chain list translate
// on the sample station, and the chain report is the one checked by hand
// against the netlist.
TEST_F(UutTest, SampleHarnessReport) {
    ReleaseInstrumentsCfg();
    ASSERT_EQ(Load(UutSamplePath("instruments.cfg").c_str()), 0);
    char* con = ReadWholeFile(nullptr, UutSamplePath("harness.con").c_str());
    char* cha = ReadWholeFile(nullptr, UutSamplePath("harness.cha").c_str());
    ASSERT_NE(con, nullptr);
    ASSERT_NE(cha, nullptr);
    // The point table is rebuilt for the newly loaded station before the connections are put into
    // it, and the chains need those connections in turn.
    BuildContactTable(1);
    ASSERT_EQ(TranslateInstrConn(con, 1, &offset_, err_), 40) << U(err_);
    ASSERT_EQ(TranslateCha(0, cha, &chaPos_, err_), 17) << U(err_);
    std::string golden;
    ASSERT_EQ(SysReadWholeFile(UutSamplePath("harness_chains.txt").c_str(), &golden, 1), 0);
    std::string report = BuildChainsInfoText();
    // Carriage returns are taken out, so a golden file with CR LF line ends still compares equal
    // to the report.
    golden.erase(std::remove(golden.begin(), golden.end(), '\r'), golden.end());
    EXPECT_EQ(U(report), U(golden));
    char* unions = BuildUnionsText(d6483->groups, d6483->groupCount);
    // Having no unions gives an empty string, not a null pointer, and it is freed all the same.
    EXPECT_STREQ(unions, "");  // no element lies on a chain
    MemFree(unions);
    EXPECT_EQ(d6483->elements[1].contact1, Point("X4:5"));  // the diode's anode
    MemFree(con);
    MemFree(cha);
}

}  // namespace

namespace {

// Save and load keep every setting and the text; a file-named step keeps
// no text in the program file.
TEST_F(EnsureTest, SaveAndLoadRoundTrip) {
    for (const char* key : {"translinstrcon", "translcha"}) {
        SCOPED_TRACE(key);
        StepTypeMethods* t = FindStepType(key);
        StepRecord* a = std::string(key) == "translcha" ? TranslateCha_NewWithText("№1 = X1:1;\n№2 = X1:2;", 0)
                                                         : TranslateInstrCon_NewWithText("X1:1-4 = 1X1:1-4;", 0);
        // The root handle is filled in by xmldoc_Create, and the parameters go into an element
        // below it.
        XmlElemHandle root = 0;
        XmlDocHandle doc = xmldoc_Create("VIR6483", "Windows-1251", &root);
        ASSERT_NE(doc, 0u);
        XmlElemHandle params = xmlelem_AddElem(doc, root, "params");
        ASSERT_EQ(t->save(a, params), 0);
        StepRecord* b = t->create(StepsHooks.stepTablePanel());
        ASSERT_EQ(t->load(b, params), 0);
        char da[8192], db[8192];
        *t->describe(a, da, sizeof da) = '\0';
        *t->describe(b, db, sizeof db) = '\0';
        // Comparing the descriptions compares the text and the settings they show. The check after
        // it makes sure they do not agree merely because both lost the text.
        EXPECT_EQ(U(da), U(db));
        EXPECT_NE(std::string(db).find("X1:1"), std::string::npos);
        xmldoc_Close(doc);
        // Neither step was put into the program, so the fixture's teardown would not free them.
        t->free(a);
        t->free(b);
    }
}

}  // namespace
