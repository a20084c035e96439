// The program and main-parameter steps the importers make: the conversion of
// task-file statements into a measurement program (buses, norms, the
// capacitance meter's question), the program of a chain table, the diode
// program of a BLENK UUT, and the main parameters filled from each source,
// checked as the steps save themselves.
#include <string>
#include <vector>

#include "steps/ImportRecords.h"
#include "steps_test_util.h"

namespace {

// Builds task-file records, chain-table rows and UUT records in memory, passes them to the
// importers and compares the resulting steps with the expected text and attributes. New steps go
// through Keep into the Program, and Save turns a step into the strings that are compared. Convert
// joins the two for task statements, so a case needs just its statements and the program expected
// from them. The main-parameter fills instead rewrite the Program's first step in place. Answers
// to questions have to be queued before the conversion or run that asks them.
class ImportStepsTest : public StepsTest {
protected:
    // The attributes and the text a step saves.
    struct Saved {
        // Attributes are saved as name=value with a blank after each, so a search string that ends
        // in a blank matches the whole value and not just its beginning.
        std::string attrs;
        std::string text;
    };
    Saved Save(StepRecord* s) {
        const SavedStep saved = SaveStep(s);
        Saved out;
        out.attrs = saved.attrs;
        out.text = saved.text;
        return out;
    }
    // Appends the step to the Program, which then holds the pointer. A null step fails the test
    // but is passed back unstored, so a caller that goes on to use it must check it first.
    StepRecord* Keep(StepRecord* s) {
        EXPECT_NE(s, nullptr);
        if (s) Program.steps[Program.stepCount++] = s;
        return s;
    }
    // Records of a measurement section: kind and text each.
    struct Statement {
        // Becomes the record's recordKind. In the cases below 0 marks a line that turns into a
        // comment, 256 the buses, measurements, messages and section lines, and 5 a statement that
        // leaves nothing in the program.
        int kind;
        std::string text;
    };
    std::string Convert(const std::vector<Statement>& statements) {
        std::vector<TaskRecord> records(statements.size());
        for (size_t i = 0; i < statements.size(); ++i) {
            records[i].kind = 2;
            records[i].recordKind = statements[i].kind;
            // The record's text is a writable pointer, hence the cast. It points into the caller's
            // strings, which outlive the records made here.
            records[i].text = const_cast<char*>(statements[i].text.c_str());
        }
        StepRecord* s = Keep(Program_NewFromTask(records.data(), static_cast<int>(records.size()), StepsHooks.stepTablePanel()));
        // Keep has already reported the null step; the empty text makes the caller's comparison
        // fail too, where saving the step would dereference null.
        if (!s) return "";
        Saved saved = Save(s);
        // Whatever is measured, the step's own mode stays this one. The modes R, PNP, C and CS
        // appear as lines inside the program text.
        EXPECT_NE(saved.attrs.find("mode=PROGUSERMODE "), std::string::npos) << saved.attrs;
        return saved.text;
    }
};

// A bus set by +1 or +2 stays in force for the measurements after it until it is set again or
// emptied, so the order of the statements decides which contacts a line gets.
TEST_F(ImportStepsTest, TaskStatementsBecomeProgramLines) {
    struct Case {
        const char* what;
        std::vector<Statement> statements;
        const char* program;
    };
    // A signed deviation moves one limit and leaves the nominal as the other: 100+10 gives >100
    // <110, and 10-2 gives >8 <10. A percentage keeps its form, so 5/10% becomes 5 +-10%. In the
    // second case the new +2 replaces X2 by X3 for KR2, and after -0 the KR3 line has nothing on
    // either side of its comma and a warning above it. In the last case a norm that cannot be read
    // still leaves its measurement line, with a message after the contacts, and KR4, which has no
    // norm, gets no question mark.
    const Case cases[] = {
        {"buses and a nominal with a signed deviation, in the nominal's unit",
         {{0, "(жгут 1)"}, {256, "+1 = X1/1"}, {256, "+2 = X2/1"}, {256, "KR1 = 100+10"}, {256, "KR2 = 10 Ом-2"},
          {5, "не выполняется"}},
         ";  (жгут 1)\n"
         ";KR1 = 100+10\n"
         "режим R, диапазон=авто, апертура=20мс;\n"
         "X1:1, X2:1 ? >100 Ом <110 Ом;\n"
         ";KR2 = 10 Ом-2\n"
         "X1:1, X2:1 ? >8 Ом <10 Ом;\n"},
        {"ranges and lists in parentheses, a last '+' and '-', and \"-0\" emptying both buses",
         {{256, "+1 = X1/1...5"}, {256, "+2 = X2/+"}, {256, "KR1 = 5/10%"}, {256, "+2 = X3/1,X3/2-"},
          {256, "KR2 = 5 +10% -5%"}, {256, "-0 ="}, {256, "KR3 = 1к/20%"}},
         ";KR1 = 5/10%\n"
         "режим R, диапазон=авто, апертура=20мс;\n"
         "(X1:1-5), X2:ПЛЮС ? 5 +-10%;\n"
         ";KR2 = 5 +10% -5%\n"
         "(X1:1-5), (X3:1,X3:2МИНУС) ? 5 +10% -5% ;\n"
         ";KR3 = 1к/20%\n"
         ";ДОЛЖНО БЫТЬ ПОДКЛЮЧЕНО ПО ОДНОМУ КОНТАКТУ НА ШИНЫ 1 И 2\n"
         ",  ? 1к +-20%;\n"},
        {"diode groups joined, a compared norm ending the line",
         {{256, "+1 = X4/5"}, {256, "+2 = X4/6"}, {256, "KD1 = 0.6/10%, 1.2/10%"}, {256, "KD2 = <0.8"},
          {256, "KR1 = >1М"}},
         ";KD1 = 0.6/10%, 1.2/10%\n"
         "режим PNP;\n"
         "X4:5, X4:6 ? 0.6 +-10% / 1.2 +-10%;\n"
         ";KD2 = <0.8\n"
         "X4:5, X4:6 ? < 0.8;\n"
         ";KR1 = >1М\n"
         "режим R, диапазон=авто, апертура=20мс;\n"
         "X4:5, X4:6 ? > 1М;\n"},
        {"messages, section comments, unsupported buses and actions, norms it cannot read",
         {{256, "// = Подключите жгут"}, {256, "//"}, {256, "ИЗМ 1"}, {256, "ЭК 2"}, {256, "+3 = X5/1"},
          {256, "ZZ1 = 5"}, {256, "+1 = A/1"}, {256, "+2 = A/2"}, {256, "KR1 = abc"}, {256, "KR2 = 5"},
          {256, "KR3 = 7\nвторая строка"}, {256, "KR4"}},
         "сообщение \"Подключите жгут\"\n"
         ";  ИЗМ 1\n"
         "\n;    ЭК 2\n"
         "НЕ ПОДДЕРЖИВАЕМ ШИНЫ БОЛЬШЕ 2: +3 = X5/1\n"
         ";ZZ1 = 5\n"
         ";ДЕЙСТВИЕ НЕ ПОДДЕРЖИВАЕТСЯ\n"
         ";KR1 = abc\n"
         "режим R, диапазон=авто, апертура=20мс;\n"
         "A:1, A:2 НЕВОЗМОЖНО ИНТЕРПРЕТИРОВАТЬ НОРМУ\n"
         ";KR2 = 5\n"
         "A:1, A:2 ?  НЕВОЗМОЖНО ИНТЕРПРЕТИРОВАТЬ НОРМУ\n"
         ";KR3 = 7\n;вторая строка\n"
         "A:1, A:2 ?  НЕВОЗМОЖНО ИНТЕРПРЕТИРОВАТЬ НОРМУ\n"
         ";KR4\n"
         "A:1, A:2;\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(U(Convert(c.statements)), U(c.program)) << c.what;
    EXPECT_TRUE(popups_->Shown().empty()) << "no capacitance, no question";
}

// The meter of the capacitances is asked for once per conversion, and the
// mode line is written again only when the kind changes.
TEST_F(ImportStepsTest, TheCapacitanceMeterIsAskedForOnce) {
    // The question comes up while the conversion runs, so its answer has to be waiting. 2 picks
    // the second button, the LCR meter, which gives the mode CS.
    popups_->Answer(2);
    const std::string text = Convert({{256, "+1 = C/1"}, {256, "+2 = C/2"}, {256, "KC1 = 100н/10%"},
                                      {256, "KC2 = <1мк"}, {256, "KR1 = <1"}, {256, "KC3 = <2мк"}});
    // KC1 asks and writes the CS mode line, KC2 follows under the same mode, KR1 switches to R,
    // and KC3 has to switch back to CS, now with the first answer remembered.
    EXPECT_EQ(U(text), U(";KC1 = 100н/10%\nрежим CS, диапазон=авто;\nC:1, C:2 ? 100н +-10%;\n"
                         ";KC2 = <1мк\nC:1, C:2 ? < 1мк;\n"
                         ";KR1 = <1\nрежим R, диапазон=авто, апертура=20мс;\nC:1, C:2 ? < 1;\n"
                         ";KC3 = <2мк\nрежим CS, диапазон=авто;\nC:1, C:2 ? < 2мк;\n"));
    // Three capacitances, one popup. The assertion ends the test when the count is wrong, so that
    // index 0 below is valid.
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].title, "QRX-6483");
    EXPECT_EQ(popups_->Shown()[0].buttons, (std::vector<std::string>{"OMRIK4", "Измеритель LCR"}));
    // The first button keeps the standard meter's mode.
    popups_->Answer(1);
    // The choice of CS does not carry over from the first conversion: with answer 1 the mode is C.
    // No bus is set here, so both contact lists are empty and the warning stands before the mode
    // line.
    EXPECT_EQ(U(Convert({{256, "KC1 = <1мк"}})),
              U(";KC1 = <1мк\n;ДОЛЖНО БЫТЬ ПОДКЛЮЧЕНО ПО ОДНОМУ КОНТАКТУ НА ШИНЫ 1 И 2\n"
                "режим C, диапазон=авто;\n,  ? < 1мк;\n"));
}

// A generated program of more than 2 MB is kept whole.
TEST_F(ImportStepsTest, ALargeConversionIsNotCut) {
    std::vector<Statement> statements;
    for (int i = 0; i < 40000; ++i)
        statements.push_back({0, "(строка " + std::to_string(i) + std::string(40, '.') + ")"});
    const std::string text = Convert(statements);
    // Besides its number each line has 53 characters: 11 before the number, 40 dots, the bracket
    // and the newline. That makes 2120000 for 40000 lines, and the digits of the numbers add
    // 188890, 2308890 in all.
    EXPECT_GT(text.size(), 2000000u);
    const std::string last = ";  (строка 39999" + std::string(40, '.') + ")\n";
    // Guards the subtraction below, where a text shorter than its expected last line would wrap
    // the unsigned offset.
    ASSERT_GT(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // The 13 characters are the semicolon, two blanks, the bracket, six letters, a blank, the 0
    // and the first dot. The count fits only while a Cyrillic letter takes one byte.
    EXPECT_EQ(text.compare(0, 13, ";  (строка 0."), 0);
}

// The converted program runs as it stands: its mode is the language's own.
TEST_F(ImportStepsTest, AConvertedProgramRunsWithoutTheEditor) {
    std::vector<TaskRecord> records(1);
    char text[] = "// = Подключите жгут";
    records[0].recordKind = 256;
    records[0].text = text;
    Keep(Program_NewFromTask(records.data(), 1, StepsHooks.stepTablePanel()));
    // Queued before Run, because the converted message line shows its popup during the run.
    popups_->Answer(1);
    Run();
    // The loop passes as well when no popup came up at all, so this flag makes sure that the
    // message was really shown.
    bool told = false;
    for (const UiPopupRequest& r : popups_->Shown()) {
        EXPECT_EQ(r.text.find("Несовместимый режим"), std::string::npos) << U(r.text);
        if (r.text.find("Подключите жгут") != std::string::npos) told = true;
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(LastStepResult, 0);
}

TEST_F(ImportStepsTest, ChainTableRowsBecomeAResistanceProgram) {
    char a1[] = "X1:1", b1[] = "X22:10", n1[] = "0.500 +-50%";
    char a2[] = "X333:2", b2[] = "X2:1", n2[] = "<1.000";
    char a3[] = "Y:1", b3[] = "Y:2";
    char a4[] = "X1:5", b4[] = "X1:6", n4[] = ">1 <2";
    ChainTableRow rows[4] = {};
    // PLAIN and JUMPER rows with a norm convert alike, into a measurement line with the norm's
    // text as written, such as 0.500 with its zeros. The third row has no norm text and leaves no
    // line. The PPI row is not measured but reported by a print line.
    rows[0] = {a1, b1, n1, 0.5, 0, 0, 0, 0, 0, 0, CHAIN_ROW_PLAIN, 0, -1, -1};
    rows[1] = {a2, b2, n2, 1.0, 0, 0, 0, 0, 0, 0, CHAIN_ROW_JUMPER, 0, -1, -1};
    rows[2] = {a3, b3, nullptr, 0.0, 0, 0, 0, 0, 0, 0, CHAIN_ROW_PLAIN, 0, -1, -1};
    rows[3] = {a4, b4, n4, 2.0, 0, 0, 0, 0, 0, 0, CHAIN_ROW_PPI, 0, -1, -1};
    ChainTableSet set{};
    set.rowCount = 4;
    set.rows = rows;
    StepRecord* s = Keep(Program_NewFromChainTables(&set, StepsHooks.stepTablePanel()));
    ASSERT_NE(s, nullptr);
    const Saved saved = Save(s);
    // The contacts are padded into columns: with its comma or blanks each takes eight characters,
    // since the longest ones, X333:2 and X22:10, have six. The print line is not padded.
    EXPECT_EQ(U(saved.text), U("X1:1,   X22:10  ? 0.500 +-50%;\n"
                               "X333:2, X2:1    ? <1.000;\n"
                               "печать Не выполняется. Цепь с признаком 'ППИ': X1:5, X1:6 ? >1 <2;\n"));
    // The whole string is compared, so an added attribute or a changed order of attributes fails
    // here too.
    EXPECT_EQ(saved.attrs, "onerror=0 mode=R suppcmp=1 commonnorm=1 chkstr=+-100% nolog=1 use_file=0 ");
    EXPECT_EQ(U(s->comment), U("параметрический контроль"));
}

TEST_F(ImportStepsTest, TheDiodeProgramOfAUutFileListsTheChainsOfTwoContacts) {
    OkFileRecord ok{};
    ok.TEST_DIOD_U = 1.0;
    ok.TEST_DIOD_UREV = 2.25;
    // Without a configuration block there are no chains: no text.
    StepRecord* s = Keep(Program_NewFromOk(&ok, StepsHooks.stepTablePanel()));
    // A record without chains still gives a step. Its limits come from the two voltages of the
    // record, not from the chains.
    ASSERT_NE(s, nullptr);
    const Saved saved = Save(s);
    EXPECT_EQ(saved.text, "");
    // The limits are written with one decimal. 2.25 lies exactly between 2.2 and 2.3 and is
    // expected as 2.2, so the tie must not go up.
    EXPECT_EQ(saved.attrs, "onerror=0 mode=PNP commonnorm=1 chkstr=<1.0 / >2.2 nolog=0 use_file=0 ");
}

// One main step is filled four times in a row, so the stages also show that a source overwrites
// what the one before it left: the template text gives way to the UUT comment, and areItogLogSN
// goes from 1 back to 0 with the chain tables.
TEST_F(ImportStepsTest, MainParametersFromEachSource) {
    StepRecord* main = Program.steps[0];
    ASSERT_NE(main, nullptr);
    // A task file without passport keys leaves the template and comment empty.
    char name1[] = "Изделие", value1[] = "Жгут   1;", name2[] = "ПРОТ", value2[] = "prot.docx;";
    char name3[] = "НАИЗ", value3[] = "Другое;";
    TaskRecord keys[3] = {};
    // The name is an array inside the record and is copied. The text is a pointer, so the value
    // arrays must live until the last fill that reads these keys.
    std::snprintf(keys[0].name, sizeof keys[0].name, "%s", name1);
    keys[0].text = value1;
    std::snprintf(keys[1].name, sizeof keys[1].name, "%s", name2);
    keys[1].text = value2;
    std::snprintf(keys[2].name, sizeof keys[2].name, "%s", name3);
    keys[2].text = value3;
    for (TaskRecord& k : keys) k.recordKind = TASK_PASSPORT;
    TaskSection chains{1, TASK_CHAINS, "СОЕДИНЕНИЯ", 3, keys};  // not a passport: not read
    TaskSection* only[1] = {&chains};
    MainParams_FillFromTask(only, 1, main);
    Saved saved = Save(main);
    EXPECT_EQ(saved.text, "");
    // Without a passport this attribute is left out altogether, while OKname is still saved with
    // an empty value.
    EXPECT_EQ(saved.attrs.find("LogTemplVars"), std::string::npos) << U(saved.attrs);
    EXPECT_NE(saved.attrs.find("OKname= "), std::string::npos) << U(saved.attrs);
    EXPECT_NE(saved.attrs.find("areItogLog=0 areItogLogFull=1 "), std::string::npos) << U(saved.attrs);

    TaskSection passport{1, TASK_PASSPORT, "ПАСПОРТ", 3, keys};
    // The passport comes second, so the search for it has to go past a section of another kind
    // that holds the same keys.
    TaskSection* both[2] = {&chains, &passport};
    MainParams_FillFromTask(both, 2, main);
    saved = Save(main);
    // The name loses its closing semicolon and its run of three blanks shrinks to one.
    EXPECT_NE(saved.attrs.find("OKname=Жгут 1 "), std::string::npos) << U(saved.attrs);
    // Here the values stay as written, with the three blanks and the semicolons. The keys are put
    // in angle brackets, except ПРОТ, which is written as ШАБЛОН without them.
    EXPECT_NE(saved.attrs.find("LogTemplVars=<Изделие>=Жгут   1;\nШАБЛОН=prot.docx;\n<НАИЗ>=Другое;\n "),
              std::string::npos)
        << U(saved.attrs);
    EXPECT_EQ(U(saved.text), U("Используется шаблон протокола:\nprot.docx;\n"
                               "Для дополнительной информации смотри \"Параметры шаблона протокола\""));

    OkFileRecord ok{};
    // The two tabs are expected to shrink to one tab, not to a blank.
    std::snprintf(ok.name, sizeof ok.name, "%s", "Жгут\t\tЖ-2");
    char comment[] = "Комментарий %s %n";  // never a format
    ok.comment = comment;
    // The percent signs of both texts must come out unchanged. Taken as a format, %s and %d would
    // read arguments that are not there and %n would write through one.
    std::snprintf(ok.ITOGLOG_TXT, sizeof ok.ITOGLOG_TXT, "%s", "Номер %d");
    // 5 comes out as areItogLog=1 and areItogLogFull=0, the reverse of what the task file gave,
    // with ItogLogMode=0.
    ok.ITOGLOG = 5;
    ok.ITOGLOG_SN = 1;
    ok.R_DIFF = 0.25;
    MainParams_FillFromOk(&ok, main);
    saved = Save(main);
    EXPECT_EQ(U(saved.text), U("Комментарий %s %n"));
    EXPECT_NE(saved.attrs.find("OKname=Жгут\tЖ-2 "), std::string::npos) << U(saved.attrs);
    EXPECT_NE(saved.attrs.find("ItoglogTxt=Номер %d areItogLog=1 areItogLogFull=0 ItogLogMode=0 areItogLogSN=1 "
                               "areItogLogTxt=1 "),
              std::string::npos)
        << U(saved.attrs);

    // A null pointer ends the list, and index 0 picks the first name.
    const char* names[] = {"Жгут Ж-3", "другое", nullptr};
    MainParams_FillFromChainTables(names, 0, main);
    saved = Save(main);
    EXPECT_NE(saved.attrs.find("OKname=Жгут Ж-3 "), std::string::npos) << U(saved.attrs);
    EXPECT_NE(saved.attrs.find("LogLevel=2 LogComment=0 log_setups_no_detail=1 "), std::string::npos)
        << U(saved.attrs);
    EXPECT_NE(saved.attrs.find("areItogLog=1 areItogLogFull=1 ItogLogMode=0 areItogLogSN=0 "), std::string::npos)
        << U(saved.attrs);
}

}  // namespace

namespace {

// A free-text section's statements become a comment, one line each, under
// "комментарий", a single line too; their common indentation goes.
TEST_F(ImportStepsTest, TaskCommentsJoinTheirStatements) {
    struct Case {
        std::vector<std::string> texts;
        const char* message;
    };
    // The third case is one statement of two lines, each indented by two blanks. Both lines lose
    // them, and a newline closes the last line as well.
    const Case cases[] = {
        {{"a", "b"}, "a\nb\n"},
        {{"одна строка"}, "одна строка\n"},
        {{"  отступ\n  второй"}, "отступ\nвторой\n"},
    };
    for (const Case& c : cases) {
        // The records take writable pointers and the cases are const, hence the copy. It is
        // declared before the records and so outlives them.
        std::vector<std::string> texts = c.texts;
        std::vector<TaskRecord> records(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            records[i].kind = 2;
            records[i].text = texts[i].data();
        }
        TaskSection section{};
        section.kind = 1;
        section.count = static_cast<int32_t>(records.size());
        section.records = records.data();
        StepRecord* s = Keep(Comment_NewFromTask(&section, StepsHooks.stepTablePanel()));
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->comment, "комментарий");
        // The blank that ends the attribute follows the message at once, so extra text or a second
        // closing newline would fail the search.
        EXPECT_NE(Save(s).attrs.find(std::string("Message=") + c.message + " "), std::string::npos)
            << U(Save(s).attrs);
    }
}

}  // namespace
