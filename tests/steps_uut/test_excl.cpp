// The connector exclusion step: its list, the exclusion itself, its run in
// both modes with the operator's check list, its log and its record.
#include <algorithm>

#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "stepExcludeJacks.h"
#include "uut_test_util.h"
#include "test_paths.h"

namespace {

class ExclTest : public UutProgramTest {
protected:
    void SetUp() override {
        UutProgramTest::SetUp();
        MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
        type_ = FindStepType("excljacks");
        ASSERT_NE(type_, nullptr);
        step_ = type_->create(StepsHooks.stepTablePanel());
        ASSERT_NE(step_, nullptr);
        Program.steps[Program.stepCount++] = step_;
    }
    void Edit(int mode, int log, const char* list) {
        const int panel = type_->show(step_);
        ASSERT_GT(panel, 0);
        SetCtrlVal(panel, EJP_MODE, mode);
        SetCtrlVal(panel, EJP_LOG, log);
        ResetTextBox(panel, EJP_TEXTBOX, list);
        type_->readPanel(step_);
    }
    // The connectors of the switching system (the command instrument's
    // channels 2X1 and K1 are connectors of their own).
    std::vector<std::string> Jacks() const {
        std::vector<std::string> v;
        for (int j = 0; j < JackCount; ++j)
            if (JackTable[j].name[0] == 'X') v.push_back(JackTable[j].name);
        return v;
    }
    std::vector<std::string> Parsed(const char* text, int* rc) {
        std::vector<int> idx(static_cast<size_t>(std::max(JackCount, 1)));
        int pos = 0;
        *rc = ParseJackList(text, idx.data(), &pos);
        std::vector<std::string> v;
        for (int k = 0; k < *rc; ++k) v.push_back(JackTable[idx[static_cast<size_t>(k)]].name);
        return v;
    }
    // The log lines, in order, without their line feeds.
    static std::vector<std::string> Log() {
        std::vector<std::string> v;
        for (std::string l : LoggedLines) {
            while (!l.empty() && l.back() == '\n') l.pop_back();
            v.push_back(l);
        }
        return v;
    }
    void CaptureLevels() { LoggedLines.clear(); }
    StepTypeMethods* type_ = nullptr;
    StepRecord* step_ = nullptr;
};

TEST_F(ExclTest, TheListNamesConnectorsOnceOrFailsAtItsToken) {
    ASSERT_EQ(Conn("X3:1-8 = 1X3:1-8;\nX1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\n"), 48) << U(err_);
    ASSERT_EQ(Jacks(), (std::vector<std::string>{"X1", "X2", "X3"}));
    struct Case {
        const char* text;
        int rc;
        std::vector<std::string> names;
        const char* status;
    } cases[] = {
        {"X1; X2", 2, {"X1", "X2"}, nullptr},
        {"X2,\n X3;", 2, {"X2", "X3"}, nullptr},
        {"X1, x1; Х1", 1, {"X1"}, nullptr},  // case and a Cyrillic look-alike
        {"; X2 is a comment\nX3\n; X1 too\n", 1, {"X3"}, nullptr},
        {"", 0, {}, nullptr},
        {"  \n ;\n", 0, {}, nullptr},
        {"X1 X2", -1, {}, "Ошибка синтаксиса"},
        {"X1:1", -1, {}, "Ошибка синтаксиса"},
        {"X1; X7", -1, {}, "Разъем 'X7' не найден!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StatusText[0] = '\0';
        int rc = 0;
        std::vector<std::string> names = Parsed(c.text, &rc);
        EXPECT_EQ(rc, c.rc);
        if (rc >= 0) {
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, c.names);
        } else {
            EXPECT_EQ(U(StatusText), U(c.status));
        }
    }
    int rc = 0;
    EXPECT_EQ(Parsed(nullptr, &rc).size(), 0u);
    EXPECT_EQ(rc, 0);
    // The error position lies after the token where reading stopped.
    std::vector<int> idx(3);
    int pos = 0;
    EXPECT_EQ(ParseJackList("X1;\nX9; X2", idx.data(), &pos), -1);
    EXPECT_EQ(pos, 6);
}

TEST_F(ExclTest, ExcludedConnectorsLeaveTheModelAndTheirChannelsBindToNoPoint) {
    NamedStation();
    const int x2 = FindContactIndexSorted("X2:3");
    ASSERT_GE(x2, 0);
    ContactRecord point = ContactTable[x2];
    ASSERT_NE(point.instr[0], nullptr);
    ChannelRecord& ch = point.instr[0]->chans[point.chan[0]];
    ASSERT_EQ(ch.contactIndex, x2);
    std::vector<int> idx(static_cast<size_t>(JackCount));
    int pos = 0;
    ASSERT_EQ(ParseJackList("X2", idx.data(), &pos), 1);
    ExcludeJacks(idx.data(), 1);
    EXPECT_EQ(Jacks(), (std::vector<std::string>{"X1", "X3"}));
    EXPECT_EQ(FindContactIndexSorted("X2:3"), -1);
    EXPECT_EQ(FindContactIndexSorted("X1:3"), FindContactIndexSorted("X1:3"));
    EXPECT_GE(FindContactIndexSorted("X3:8"), 0);
    EXPECT_EQ(ContactTable[x2].name[0], '\0');
    EXPECT_EQ(ContactTable[x2].hash, 0u);
    // None, not point 0 (which is X1:1).
    EXPECT_EQ(ch.contactIndex, -1);
    EXPECT_EQ(ch.uutName[0], '\0');
    EXPECT_EQ(ch.uutHash, 0u);
    for (int j = 0; j < JackCount; ++j)
        for (int c = 0; c < JackTable[j].contactCount; ++c) EXPECT_NE(JackTable[j].contacts[c], x2);
}

// Excluded after the chain list: the chains lose the points (a chain left
// with none goes, the others keep their numbers and order), the elements on
// them go, and the map, the element groups, the working chains and the used
// contacts are those of a chain list that never named the points.
TEST_F(ExclTest, ExcludedPointsLeaveTheChainsTheyWereIn) {
    NamedStation();
    const std::string chains =
        "№1 = X1:1, X2:1;\n№2 = X2:2, X2:3;\n№3 = X1:2, X1:3, X2:4;\n№4 = X3:1, X3:2;\n"
        "R1 (1 кОм) = X1:4, X2:5;\nR2 (1 кОм) = X1:3, X3:2;\n";
    ASSERT_EQ(Cha(chains), 4) << U(err_);
    ASSERT_EQ(d6483->elementCount, 2);
    std::vector<int> idx(static_cast<size_t>(JackCount));
    int pos = 0;
    ASSERT_EQ(ParseJackList("X2", idx.data(), &pos), 1);
    ExcludeJacks(idx.data(), 1);

    ASSERT_EQ(d6483->chainCount, 3);
    EXPECT_EQ(d6483->chains[0].number, 1);
    EXPECT_EQ(ChainPoints(0), (std::vector<std::string>{"X1:1"}));
    EXPECT_EQ(d6483->chains[1].number, 3);
    EXPECT_EQ(ChainPoints(1), (std::vector<std::string>{"X1:2", "X1:3"}));
    EXPECT_EQ(d6483->chains[2].number, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d6483->chains[i].index, i);
    EXPECT_EQ(d6483->chains[3].contacts, nullptr);
    ASSERT_EQ(d6483->elementCount, 1);
    EXPECT_STREQ(d6483->elements[0].name, "R2");
    EXPECT_EQ(d6483->elements[0].index, 0);
    EXPECT_EQ(d6483->elements[0].chain1, 1);
    EXPECT_EQ(d6483->elements[0].chain2, 2);
    // Chain №1 on its own, №3 and №4 joined through R2.
    EXPECT_EQ(d6483->groupCount, 2);
    for (int p = 0; p < MaxPoints; ++p) {
        if (ContactTable[p].name[0] == '\0') {
            EXPECT_EQ(d6483->pointChain[p], NO_CHAIN) << p;
        }
    }
    EXPECT_EQ(d6483->pointChain[Point("X1:4")], NO_CHAIN);
    EXPECT_EQ(d6483->pointChain[Point("X3:2")], 2);
    // The working chains hold none of the points either.
    int work = 0;
    for (int x = 0; x < XChainCount; ++x)
        for (int k = 0; k < XChains[x].contactCount; ++k, ++work) EXPECT_NE(ContactTable[XChains[x].contacts[k]].name[0], '\0');
    EXPECT_EQ(work, 5);
    for (int j = 0; j < JackCount; ++j) {
        if (std::string(JackTable[j].name) == "X1") {
            EXPECT_EQ(JackTable[j].usedCount, 2);
        }
    }

    // The same list translated now, with the connector's contacts skipped,
    // gives the same chains.
    ASSERT_EQ(Cha(chains, 0x80), 3) << U(err_);
    EXPECT_EQ(ChainPoints(0), (std::vector<std::string>{"X1:1"}));
    EXPECT_EQ(ChainPoints(1), (std::vector<std::string>{"X1:2", "X1:3"}));
    EXPECT_EQ(d6483->elementCount, 1);
}

TEST_F(ExclTest, ModeZeroExcludesTheListAndLogsAtItsLevels) {
    NamedStation();
    CaptureLevels();
    Edit(0, 1, "X3, X1");
    EXPECT_EQ(type_->run(step_), 0);
    EXPECT_EQ(Jacks(), (std::vector<std::string>{"X2"}));
    // The list of the step's choice, then once that their contacts stay
    // unswitched, whatever it chose to log.
    EXPECT_EQ(Log(), (std::vector<std::string>{std::string("    Отключены и не участвуют в проверках разъемы:"),
                                               "X1; X3; ", "    Их контакты не коммутируются."}));

    NamedStation();
    CaptureLevels();
    Edit(0, 2, "X3");
    EXPECT_EQ(type_->run(step_), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{std::string("    Проверяемые разъемы:"), "2X1; K1; X1; X2; ",
                                               "    Не коммутируются контакты отключенных разъемов:", "X3; "}));

    NamedStation();
    CaptureLevels();
    Edit(0, 0, "X2");
    EXPECT_EQ(type_->run(step_), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{std::string("    Не коммутируются контакты отключенных разъемов:"),
                                               "X2; "}));

    // Everything excluded: one warning and no list.
    NamedStation();
    CaptureLevels();
    Edit(0, 1, "X1; X2; X3; 2X1; K1");
    EXPECT_EQ(type_->run(step_), 0);
    EXPECT_EQ(JackCount, 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{std::string("Исключены из проверки все разъемы!")}));
    // Without connectors the run does nothing, whatever the list.
    Edit(0, 0, "X1 X2 ::");
    EXPECT_EQ(type_->run(step_), 0);

    // An empty list excludes nothing; an unknown name fails the run.
    NamedStation();
    Edit(0, 0, "");
    EXPECT_EQ(type_->run(step_), 0);
    EXPECT_EQ(JackCount, 5);
    Edit(0, 0, "X1; X9");
    EXPECT_EQ(type_->run(step_), -1);
    EXPECT_EQ(JackCount, 5);
}

TEST_F(ExclTest, LongListsBreakTheLogLineAfterSixtyCharacters) {
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "CONNECTOR" + std::to_string(i) + ":1 = 1X1:" + std::to_string(i) + ";\n";
    BuildContactTable(1);
    ASSERT_EQ(TranslateInstrConn(text.c_str(), 1, &offset_, err_), 12) << U(err_);
    CaptureLevels();
    Edit(0, 2, "CONNECTOR12");
    EXPECT_EQ(type_->run(step_), 0);
    std::vector<std::string> lines = Log();
    // A line goes out once it passes 60 characters; the rest at the end.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "2X1; CONNECTOR1; CONNECTOR2; CONNECTOR3; CONNECTOR4; CONNECTOR5; ");
    EXPECT_EQ(lines[2], "CONNECTOR6; CONNECTOR7; CONNECTOR8; CONNECTOR9; CONNECTOR10; ");
    EXPECT_EQ(lines[3], "CONNECTOR11; K1; ");
    EXPECT_EQ(lines[5], "CONNECTOR12; ");
}

TEST_F(ExclTest, ModeOneExcludesWhatTheOperatorLeavesUnchecked) {
    NamedStation();
    Edit(1, 1, "X2");
    std::vector<int> marks;
    std::vector<std::string> labels;
    UiTestWhen([] { return ExcludeJacksDialog > 0; },
               [&] {
                   const int p = ExcludeJacksDialog;
                   labels = UiTestListLabels(p, XJP_LIST);
                   for (size_t i = 0; i < labels.size(); ++i) {
                       int on = -1;
                       IsListItemChecked(p, XJP_LIST, static_cast<int>(i), &on);
                       marks.push_back(on);
                   }
                   EXPECT_EQ(UiTestSavePanelImage(p, Cp1251Path(QRX_PNG_DIR, "/excljacks_xjp.png").c_str()), 0);
                   UiTestMarkListItem(p, XJP_LIST, 2);  // X1 off
                   UiTestMarkListItem(p, XJP_LIST, 3);  // X2 back on
                   UiTestClick(p, XJP_OK);
               });
    EXPECT_EQ(type_->run(step_), 0);
    EXPECT_EQ(labels, (std::vector<std::string>{"2X1", "K1", "X1", "X2", "X3"}));
    EXPECT_EQ(marks, (std::vector<int>{1, 1, 1, 0, 1}));
    EXPECT_EQ(Jacks(), (std::vector<std::string>{"X2", "X3"}));
    EXPECT_EQ(ExcludeJacksDialog, 0);

    // The "all" box clears every mark: everything goes.
    NamedStation();
    Edit(1, 0, "");
    UiTestWhen([] { return ExcludeJacksDialog > 0; },
               [&] {
                   const int p = ExcludeJacksDialog;
                   UiTestClick(p, XJP_CHECK);
                   UiTestClick(p, XJP_OK);
               });
    EXPECT_EQ(type_->run(step_), 0);
    EXPECT_EQ(JackCount, 0);
}

TEST_F(ExclTest, StopInTheDialogExcludesNothing) {
    NamedStation();
    Edit(1, 1, "X1; X3");
    CaptureLevels();
    // The stop control asks "Прервать исполнение?" while a program runs; yes.
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    UiTestWhen([] { return ExcludeJacksDialog > 0; }, [] { UiTestClick(ExcludeJacksDialog, XJP_STOP); });
    IsRunning = 1;
    EXPECT_EQ(type_->run(step_), 0);
    IsRunning = 0;
    UiSetPopupHook({});
    EXPECT_TRUE(StopRequested);
    EXPECT_EQ(JackCount, 5);
    EXPECT_TRUE(Log().empty());
}

TEST_F(ExclTest, TheRecordSavesLoadsAndDescribesItself) {
    Edit(1, 2, "X1;\nX2");
    EXPECT_EQ(UiTestSavePanelImage(type_->show(step_), Cp1251Path(QRX_PNG_DIR, "/excljacks_editor.png").c_str()), 0);
    auto describe = [&](StepRecord* s) {
        char buf[1024];
        *type_->describe(s, buf, sizeof buf) = '\0';
        return U(buf);
    };
    const std::string shown = U("    (Отключенные разъемы)\nрежим: запрос об отключеных разъемах\n"
                                "в протокол подключенные разъемы\nОтключенные разъемы:\nX1;\nX2");
    EXPECT_EQ(describe(step_), shown + "\n");
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("VIR6483", "Windows-1251", &root);
    ASSERT_NE(doc, 0u);
    XmlElemHandle params = xmlelem_AddElem(doc, root, "params");
    ASSERT_EQ(type_->save(step_, params), 0);
    StepRecord* copy = type_->create(StepsHooks.stepTablePanel());
    ASSERT_EQ(type_->load(copy, params), 0);
    // Loaded, the list ends with a line feed.
    EXPECT_EQ(describe(copy), shown + "\n\n");
    StepRecord* clone = type_->clone(copy);
    type_->free(copy);
    EXPECT_EQ(describe(clone), shown + "\n\n");
    type_->free(clone);
    // A record without keys loads as zeros.
    XmlElemHandle empty = xmlelem_AddElem(doc, root, "params");
    StepRecord* zero = type_->create(StepsHooks.stepTablePanel());
    ASSERT_EQ(type_->load(zero, empty), 0);
    EXPECT_EQ(describe(zero), U("    (Отключенные разъемы)\nрежим: отключение указанных разъемов\n"));
    type_->free(zero);
    xmldoc_Close(doc);
}

}  // namespace
