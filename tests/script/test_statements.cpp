// The common statements: results, error texts at their positions, loops,
// string and numeric variables, what a check leaves out.
#include <cstring>

#include "hardware/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui_test.h"
#include "script_test_util.h"

// Feeds script text to ExecCommonStatement and compares what it leaves behind: the result code,
// token, position, StatusText, log lines and variables, both in a run and in a check. Exec handles
// one statement, RunAll a sequence, and both work on the global tables that the base fixture
// empties before a test. Tests that go through several scripts therefore reset the local variables
// in between. Popups are answered by hooks that refer to a test's local variables, so the hook has
// to be removed before the test returns.
class StatementsTest : public ScriptTest {
protected:
    static Outcome Exec(const char* text, int checkOnly = 0) { return ExecStatement(text, checkOnly); }
    // Runs statements one after the other as the "gotostep" step does;
    // a jump back (a loop) is followed. The last result.
    int RunAll(const char* text, int checkOnly = 0) {
        // The statements move p themselves. A loop end that sets it back to the body makes the
        // next pass read the body again, without any bookkeeping here.
        const char* p = text;
        int rc = COMMON_DONE;
        // A script that does not come to its end gives -100 after 10000 statements, so the test
        // fails instead of hanging.
        for (int guard = 0; guard < 10000; ++guard) {
            p = SkipBlanks(p);
            while (*p == ';') p = SkipBlanks(p + 1);
            if (!*p) return rc;
            char token[128];
            int len = 0;
            rc = ExecCommonStatement(checkOnly, &p, token, &len, 0, nullptr);
            // Only a negative result or COMMON_NOT_MINE ends the sequence. Other results, such as
            // that of "ошибка", let the next statement run.
            if (rc < 0 || rc == COMMON_NOT_MINE) return rc;
        }
        return -100;
    }
};

TEST_F(StatementsTest, ResultsOfTheStatements) {
    // A check walks straight through the script: jumps, stops and "ошибка", which return 6, 4 and
    // 2 in a run, all return 1 there. Measurements and connections give 0 and "$x ?" gives 5 in
    // both modes, which leaves them to the caller.
    struct {
        const char* text;
        int run;    // the result during a run
        int check;  // the result while checking
        const char* token;
    } cases[] = {
        {":метка что угодно\nдальше", 1, 1, ""},
        {"переход Конец;", 6, 1, "Конец"},
        {"перейти Конец;", 6, 1, "Конец"},
        {"отладка;", 1, 1, "отладка"},
        {"печать текст\n", 1, 1, "печать"},
        {"ошибка плохо\n", 2, 1, "ошибка"},
        {"предупреждение внимание\n", 1, 1, "предупреждение"},
        {"стоп конец\n", 4, 1, "стоп"},
        {"останов\n", 4, 1, "останов"},
        {"измерить X1:1 X1:2;", 0, 0, "измерить"},
        {"подключения что-то;", 0, 0, "подключения"},
        {"$x ? >1;", 5, 5, "$x"},
        {"$y = измерить X1:1 X1:2;", 5, 5, "$y"},
    };
    for (auto& c : cases) {
        Outcome run = Exec(c.text, 0);
        EXPECT_EQ(run.rc, c.run) << U(c.text);
        EXPECT_EQ(U(run.token), U(c.token)) << U(c.text);
        // Variables the run may have created are dropped, so the check starts with an empty local
        // table too.
        ResetLocalVars();
        EXPECT_EQ(Exec(c.text, 1).rc, c.check) << U(c.text);
        ResetLocalVars();
    }
    // "отладка" breaks only when breakpoints are on and the script really runs; a check passes
    // over it.
    BreakpointsOn = 1;
    EXPECT_EQ(Exec("отладка;").rc, COMMON_DEBUG);
    EXPECT_EQ(Exec("отладка;", 1).rc, COMMON_DONE);
    BreakpointsOn = 0;
}

TEST_F(StatementsTest, ReportLinesAndWhatACheckLeavesOut) {
    SetNumVarValue("$v", 3);
    ASSERT_EQ(RunAll("печать значение $v %\nошибка\nпредупреждение ой;\n"), COMMON_DONE);
    // An "ошибка" without a text still writes its line, an empty one, and the ';' after "ой" is
    // part of the message.
    EXPECT_EQ(U(Log()), U("значение 3 %\n\nой;\n"));
    LoggedLines().clear();
    // The check writes nothing to the log, yet the assignment after the messages takes effect.
    ASSERT_EQ(RunAll("печать значение\nошибка плохо\n$v = 5;\n", 1), COMMON_DONE);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(Num("$v"), 5.0);  // variables are updated while checking
}

// The texts of the report and message statements are the whole rest of the
// line: a ';' in them is text, and what follows it never runs.
TEST_F(StatementsTest, ASemicolonInAMessageIsText) {
    std::vector<std::string> popups;
    // The answer 1 lets the script go on, so "сообщение" returns COMMON_DONE, and the text is kept
    // because a popup does not appear in the log.
    UiSetPopupHook([&](const UiPopupRequest& r, UiPopupAnswer& a) {
        popups.push_back(r.text);
        a.result = 1;
    });
    struct {
        const char* text;
        int rc;
        const char* logged;  // the log, or the popup's text for "сообщение"
    } cases[] = {
        {"печать Внимание; проверьте разъём X1\nдальше", COMMON_DONE, "Внимание; проверьте разъём X1\n"},
        {"ошибка обрыв; цепь 5\n", COMMON_ERROR_STMT, "обрыв; цепь 5\n"},
        {"предупреждение а; б;\n", COMMON_DONE, "а; б;\n"},
        {"стоп конец; переход Начало\n", COMMON_STOP, "конец; переход Начало\n"},
        {"сообщение Снимите щуп; переход Конец\nдальше", COMMON_DONE, "Снимите щуп; переход Конец"},
        {"печать \"в кавычках\"; и после\n", COMMON_DONE, "в кавычках; и после\n"},
    };
    for (auto& c : cases) {
        LoggedLines().clear();
        popups.clear();
        Outcome o = Exec(c.text);
        EXPECT_EQ(o.rc, c.rc) << U(c.text);
        // "сообщение" is nine bytes long in CP1251, one for each letter, so the comparison covers
        // exactly the keyword.
        const std::string seen = std::strncmp(c.text, "сообщение", 9) == 0 ? (popups.empty() ? "" : popups[0]) : Log();
        EXPECT_EQ(U(seen), U(c.logged)) << U(c.text);
        // The position stands at the line's end, never inside the text.
        const char* end = std::strchr(c.text, '\n');
        EXPECT_EQ(U(o.rest), U(end ? end : "")) << U(c.text);
    }
    UiSetPopupHook(nullptr);
}

TEST_F(StatementsTest, MessagePopupAndAbort) {
    int shown = 0;
    // The answer 2 aborts the script and 1 continues it. The hook reads the variable by reference,
    // so changing it later changes the next answer.
    int answer = 2;
    UiSetPopupHook([&](const UiPopupRequest&, UiPopupAnswer& a) {
        ++shown;
        a.result = answer;
    });
    EXPECT_EQ(Exec("сообщение Подключите жгут\n").rc, COMMON_ABORT);
    answer = 1;
    EXPECT_EQ(Exec("сообщение Подключите жгут\n").rc, COMMON_DONE);
    EXPECT_EQ(Exec("сообщение Подключите жгут\n", 1).rc, COMMON_DONE);
    EXPECT_EQ(shown, 2);  // none while checking
    UiSetPopupHook(nullptr);
}

// Every error text at its position in the statement.
TEST_F(StatementsTest, ErrorTextsAtTheirOffsets) {
    // These two are global and survive the ResetLocalVars after each row, so the rows about a
    // wrong type or index find them.
    SetStrVarValue("$$s", "текст");
    SetNumVarValue("$$n", 1);
    // The offset counts from the start of the row's text to where the position stands after the
    // error; -1 leaves it unchecked. In "$b[2] = {1, 2, 3};" it is 15, the third value, which no
    // longer fits into two elements.
    struct {
        const char* text;
        const char* message;
        int offset;
    } cases[] = {
        {"$ = 1;", "Имя переменной не определено", 0},
        {"$x[0] = 1;", "Ошибка синтаксиса", 2},
        {"$x[2;", "Ошибка синтаксиса", 2},
        {"$a[2] 5;", "Ожидается символ ';'", 6},
        {"$a2[2] = 5;", "Ошибка синтаксиса", 9},
        {"$b[2] = {1, 2, 3};", "Индекс за пределами массива", 15},
        {"$c[2] = 1, 2;", "Ошибка синтаксиса", 8},
        {"$$n = \"текст\"", "Уже определена такая числовая переменная", 0},
        {"$$s ? >1;", "Уже определена такая строковая переменная", 0},
        {"$$s *= x", "Ошибка синтаксиса", 0},
        {"$$s[2] = x", "Индекс за пределами массива", 0},
        {"$$n[2] = 3;", "Индекс за пределами массива", 0},
        {"$st[2] = {\"a\", b}", "Неверно определена строковая переменная", 15},
        {"печать \"не закрыта\n", "Нет закрывающих кавычек!", 0},
        {"$a = 1; ошибка \"не закрыта", "Нет закрывающих кавычек!", 8},
        {"задержка ;", "Ошибка синтаксиса", 8},
        {"прервать задачу имя;", "Требуемый синтаксис: прервать [задачу] \"имя задачи\" [,таймаут];", 16},
        {"прервать \"имя\" 1 2;", "Ошибка синтаксиса", 17},
        {"конец что-то;", "Ошибка синтаксиса", 5},
        {"цикл $i = 1;", "Ошибка синтаксиса", 5},
        {"цикл ($)", "Имя переменной не определено", 6},
        {"цикл ($i[1] = 1)", "Ошибка синтаксиса", 6},
        {"конец цикла ($q > 1)", "Цикл по этой переменной не найден", 12},
        {"переход ;", "Ошибка синтаксиса", 7},
        {"$d = 4; $d /= 0;", "Деление на ноль", -1},
    };
    for (auto& c : cases) {
        // Cleared for each row so that a message left by the row before cannot satisfy the
        // comparison.
        StatusText[0] = '\0';
        const char* p = c.text;
        int rc = 0;
        // The faulty statement need not be the first: in the row with "$a = 1;" the error comes
        // from the second statement, at offset 8. Four passes are enough for these rows.
        for (int k = 0; k < 4; ++k) {
            char token[128];
            int len = 0;
            p = SkipBlanks(p);
            while (*p == ';') p = SkipBlanks(p + 1);
            rc = ExecCommonStatement(0, &p, token, &len, 0, nullptr);
            if (rc != COMMON_DONE) break;
        }
        EXPECT_EQ(rc, COMMON_ERROR) << U(c.text);
        EXPECT_EQ(U(StatusText), U(c.message)) << U(c.text);
        if (c.offset >= 0) EXPECT_EQ(p - c.text, c.offset) << U(c.text);
        ResetLocalVars();
    }
}

TEST_F(StatementsTest, LoopsRunAndCheckOnce) {
    // A bare variable that does not exist starts at 0; "$i=1" and "$i>7"
    // run the body seven times and leave 8.
    ASSERT_EQ(RunAll("$n = 0; цикл ($i = 1) $n += 1; конец цикла ($i > 7)"), COMMON_DONE) << U(StatusText);
    EXPECT_EQ(Num("$i"), 8.0);
    EXPECT_EQ(Num("$n"), 7.0);
    ResetLocalVars();
    // The loop end advances the variable before it tests the condition: $j goes 0, 1, 2, 3, and 3
    // > 2 ends the loop.
    ASSERT_EQ(RunAll("цикл ($j) конец цикла ($j > 2)"), COMMON_DONE) << U(StatusText);
    EXPECT_EQ(Num("$j"), 3.0);
    ResetLocalVars();
    // A check passes the body once and leaves the variable at its end value.
    ASSERT_EQ(RunAll("$n = 0; цикл ($i = 1) $n += 1; конец цикла ($i > 7)", 1), COMMON_DONE);
    EXPECT_EQ(Num("$n"), 1.0);
    EXPECT_EQ(Num("$i"), 8.0);
    ResetLocalVars();
    // The first loop is still open when the second one asks for $i, so the second is refused.
    EXPECT_EQ(RunAll("цикл ($i = 1) цикл ($i = 2)"), COMMON_ERROR);
    EXPECT_EQ(U(StatusText), U("Эта переменная уже задействована в другом цикле"));
}

// A condition that does not depend on the loop variable never holds; a
// check must end and say so instead of advancing for ever.
TEST_F(StatementsTest, ACheckOfALoopThatCannotEndIsReported) {
    // $k counts up from 1, so it moves away from the condition $k < 0.
    EXPECT_EQ(RunAll("цикл ($k = 1) конец цикла ($k < 0)", 1), COMMON_ERROR);
    EXPECT_NE(U(StatusText).find(U("не завершается")), std::string::npos) << U(StatusText);
}

TEST_F(StatementsTest, NumericStatements) {
    // Step by step: 2, 5, 20, 19, 9.5, 10.5, 9.5 and again 10.5.
    ASSERT_EQ(RunAll("$a = 2; $a += 3; $a *= 4; $a -= 1; $a /= 2; $a++; $a--; $a++;"), COMMON_DONE)
        << U(StatusText);
    EXPECT_DOUBLE_EQ(Num("$a"), 10.5);
    ASSERT_EQ(RunAll("$r = 5кОм; $e = ($r / 1000) * 2;"), COMMON_DONE) << U(StatusText);
    EXPECT_DOUBLE_EQ(Num("$r"), 5000.0);
    EXPECT_DOUBLE_EQ(Num("$e"), 10.0);
    // The script counts elements from 1, the values array from 0: $m[2] is values[1], which is 2 *
    // 2 + 1 = 5. A unit scales an element too, 3мА being 0.003, and "$s[4];" alone creates four
    // elements.
    ASSERT_EQ(RunAll("$m[3] = {1, (2*2), 3мА}; $m[2] += 1; $s[4];"), COMMON_DONE) << U(StatusText);
    NumVar* m = LookupNumVar("$m", 0);
    EXPECT_DOUBLE_EQ(m->values[1], 5.0);
    EXPECT_DOUBLE_EQ(m->values[2], 0.003);
    EXPECT_EQ(LookupNumVar("$s", 0)->count, 4);
    // An expression that fails hands the statement on at the '='.
    Outcome o = Exec("$a = $unknown * 2;");
    EXPECT_EQ(o.rc, COMMON_ASSIGN);
    EXPECT_EQ(o.rest, "= $unknown * 2;");
    EXPECT_EQ(AssignTarget, LookupNumVar("$a", 0));
    o = Exec("$m[3] ? >1;");
    EXPECT_EQ(o.rc, COMMON_ASSIGN);
    // AssignTargetIndex keeps the script's own index, counted from 1.
    EXPECT_EQ(AssignTargetIndex, 3);
    EXPECT_EQ(o.rest, "? >1;");
}

// In a run the division is refused before the result is stored, so $d keeps its 4. A check accepts
// the same statement but leaves the value alone as well.
TEST_F(StatementsTest, DivisionByZeroStoresNothing) {
    ASSERT_EQ(RunAll("$d = 4; $z = 0;"), COMMON_DONE);
    EXPECT_EQ(RunAll("$d /= $z;"), COMMON_ERROR);
    EXPECT_EQ(Num("$d"), 4.0);
    EXPECT_EQ(RunAll("$d /= $z;", 1), COMMON_DONE);  // a check stores nothing either
    EXPECT_EQ(Num("$d"), 4.0);
}

TEST_F(StatementsTest, StringStatements) {
    SetNumVarValue("$n", 2);
    // Text without quotes is expanded as well: "X$n" becomes X2 and is appended directly, while
    // the percent sign stays single in a stored string.
    ASSERT_EQ(RunAll("$s = \"Разъём\"\n$s += X$n 5%\n"), COMMON_DONE) << U(StatusText);
    EXPECT_EQ(U(LookupStrVar("$s", 0)->values), U("РазъёмX2 5%"));
    // An element followed by ',' is expanded; the others are kept as written.
    ASSERT_EQ(RunAll("$t[3] = {\"x$n\", \"$s\" \"c\"\"d\"}\n"), COMMON_DONE) << U(StatusText);
    StrVar* t = LookupStrVar("$t", 0);
    ASSERT_EQ(t->count, 3);
    EXPECT_STREQ(t->values, "x2");
    // The elements of a string array lie in one block, 256 bytes apart, so the second starts at
    // 256 and the third at 512.
    EXPECT_STREQ(t->values + 256, "$s");
    EXPECT_STREQ(t->values + 512, "c\"d");
    std::string longText(300, 'x');
    // 200 and 300 characters would make 500. The appended text is cut at 255, which leaves the
    // last byte of the element for the terminator.
    std::string stmt = "$s = \"" + std::string(200, 'y') + "\"\n$s += " + longText + "\n";
    ASSERT_EQ(RunAll(stmt.c_str()), COMMON_DONE);
    EXPECT_EQ(std::strlen(LookupStrVar("$s", 0)->values), 255u);
    // $t already exists with three elements, and assigning four does not enlarge it.
    EXPECT_EQ(RunAll("$t[4] = {\"1\", \"2\", \"3\", \"4\"}\n"), COMMON_ERROR);
    EXPECT_EQ(U(StatusText), U("Индекс за пределами массива"));
}

// The first assignment makes $s a string variable, which "запрос" then fills with the operator's
// answer. In a check no popup appears and the fixed text "debugstr" is stored instead.
TEST_F(StatementsTest, QueryAsksTheOperatorOnlyDuringARun) {
    ASSERT_EQ(RunAll("$s = \"\"\n"), COMMON_DONE);
    std::string asked;
    UiSetPopupHook([&](const UiPopupRequest& r, UiPopupAnswer& a) {
        asked = r.text;
        a.result = 1;
        a.text = "123-45";
    });
    ASSERT_EQ(RunAll("$s = запрос Номер жгута $n\n"), COMMON_DONE) << U(StatusText);
    EXPECT_STREQ(LookupStrVar("$s", 0)->values, "123-45");
    // The prompt may reach the hook as CP1251 or as UTF-8; either form is accepted.
    EXPECT_TRUE(asked.find("Номер жгута") != std::string::npos || asked.find(U("Номер жгута")) != std::string::npos)
        << asked;
    asked.clear();
    ASSERT_EQ(RunAll("$s = запрос Номер\n", 1), COMMON_DONE);
    EXPECT_STREQ(LookupStrVar("$s", 0)->values, "debugstr");
    EXPECT_TRUE(asked.empty());
    UiSetPopupHook(nullptr);
}

// Stopping a task that does not exist counts as done, with or without the word "задачу" and the
// timeout.
TEST_F(StatementsTest, StopTaskOfNoTaskSucceeds) {
    EXPECT_EQ(Exec("прервать задачу \"нет такой\", 0.5;").rc, COMMON_DONE);
    EXPECT_EQ(Exec("прервать \"нет такой\";").rc, COMMON_DONE);
}

// Their own tests are in test_output_stmt.cpp; here only that the common
// statements hand them over and move past them.
TEST_F(StatementsTest, FileAndDocxReachTheirStatements) {
    Outcome o = Exec("Файл Печать строка\nдалее");
    EXPECT_EQ(o.rc, COMMON_ERROR);  // no file open during a run
    o = Exec("DOCX Закрыть\nдалее");
    EXPECT_EQ(o.rc, COMMON_DONE);
    // The statement takes its line up to the line break but not the break itself.
    EXPECT_EQ(o.rest, "\nдалее");
}

TEST_F(StatementsTest, ConnectionsOfTheCommandInstruments) {
    // The lists are global and are about to point at local objects of this test, so they must be
    // put back before it returns.
    InstrRecord** savedList = InstrList;
    const int32_t savedCount = InstrCount;
    InstrRecord cmd{};
    cmd.flags = INSTR_CMD;
    ChannelRecord chans[3]{};
    chans[0].lineMask = 1u << 1;  // line 2
    std::snprintf(chans[0].uutName, sizeof chans[0].uutName, "%s", "X1:1");
    chans[1].lineMask = 1u << 1;
    std::snprintf(chans[1].uutName, sizeof chans[1].uutName, "%s", "X1:2");
    chans[2].lineMask = 1u << 4;  // line 5
    std::snprintf(chans[2].uutName, sizeof chans[2].uutName, "%s", "X2:7");
    cmd.chans = chans;
    cmd.chanCount = 3;
    // It shares the same channels, so if it were counted, each connection would show up twice in
    // the report.
    InstrRecord other{};  // not a command instrument: left out
    other.chans = chans;
    other.chanCount = 3;
    InstrRecord* list[2] = {&other, &cmd};
    char savedName[32];
    std::memcpy(savedName, CmdLineNames[5], sizeof savedName);
    std::snprintf(CmdLineNames[5], sizeof CmdLineNames[5], "%s", "Питание");
    InstrList = list;
    InstrCount = 2;
    EXPECT_EQ(Exec("подключения ? ;").rc, COMMON_DONE);
    // The channels are grouped by line, which puts X1:1 and X1:2 into one row, and a line's name
    // follows its number in quotes.
    EXPECT_EQ(U(Log()), U("Подключения командных инструментов:\n линия 2:  X1:1,  X1:2\n"
                          " линия 5 \"Питание\":  X2:7\n"));
    LoggedLines().clear();
    // A count of 0 is enough to make the list empty, although InstrList still points at two
    // records.
    InstrCount = 0;
    EXPECT_EQ(Exec("подключения?;").rc, COMMON_DONE);
    EXPECT_EQ(U(Log()), U("Командные инструменты: ничего не подключено.\n"));
    InstrList = savedList;
    InstrCount = savedCount;
    std::memcpy(CmdLineNames[5], savedName, sizeof savedName);
}
