// The table check's row language (its messages and their cells, remarks,
// headings, chain references, norms, the decimal comma, variables), its
// files and description, and the report configuration step.
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "script/Script.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_measure/TableCheck.h"
#include "stepTableCheck.h"
#include "stepTableCheckSetup.h"

namespace {

// Records what the processor hands to the measure function and answers a
// fixed value.
struct MeasCall {
    std::string name1, name2;
    double norm;
    int count1, count2;
};
// One entry is added for each measured row, in table order. SetUp empties the list but Process
// does not, so a test with several passes has to clear it itself before it counts calls.
std::vector<MeasCall> g_calls;
// The reading given for each row. A test chooses whether a row passes by setting this value
// against the row's norm. 0.5 lies within the "<1" that most tables here use.
double g_value = 0.5;
// The mode and the contact arrays are ignored. The zero return reports a reading that worked, so
// the verdict on the row is left wholly to the processor's comparison of the value with the norm.
int32_t FakeMeasure(MeasModeIndex, double norm, int count1, ContactRecord**, int count2, ContactRecord**,
                    const char* name1, const char* name2, double* value, double* value2, int* two, char* text) {
    // The names are copied into strings here, so an entry stays readable after the processor has
    // reused or freed its own buffers.
    g_calls.push_back({name1, name2, norm, count1, count2});
    *value = g_value;
    *value2 = 0.0;
    *two = 0;
    std::snprintf(text, 64, "%s", FormatOhms(g_value));
    return 0;
}

// Fixture for running table texts through the row processor without a meter: the harness supplies
// real contacts and chains to resolve names against, and FakeMeasure supplies the readings.
class TableRowsTest : public MeasStepsTest {
protected:
    void SetUp() override {
        // The base set-up comes first, and the harness has to be open before chains are added,
        // because their contact names are looked up in it.
        MeasStepsTest::SetUp();
        netlistPath_ = WriteTempFile("tc-rows.net", "CONNECTOR X1 0 20\nWIRE X1:1 X1:2 0.1\n");
        OpenHarness(netlistPath_, "P1C1 = X1:1-20\n", 20);
        AddChain(1, {"X1:1", "X1:2"});
        // A chain of a single contact next to one of two: the chain reference test needs both.
        AddChain(2, {"X1:5"});
        g_calls.clear();
        g_value = 0.5;
        record_ = TableCheckRecord{};
        std::snprintf(record_.mode, sizeof record_.mode, "R");
    }
    void TearDown() override {
        // The hooks pointer is global. Left set, it would make later tests accept a decimal comma
        // that the processor refuses when no editor is attached.
        ActiveTableEditorHooks = nullptr;
        MeasStepsTest::TearDown();
    }
    // Runs one pass over a table. The tests see -1 for a refused row, 0 when no row is out of norm
    // and 1 for one row that is. The measure function is passed only with TBL_MEASURE, so a chains
    // pass cannot take readings.
    int32_t Process(const std::string& text, const NormCriterion* common = nullptr, uint32_t flags = TBL_MEASURE) {
        // Cleared so that a message found afterwards comes from this pass and not from an earlier
        // one.
        StatusText[0] = '\0';
        return ProcessCheckTable(&record_, flags, 1, text.c_str(), 0, (flags & TBL_MEASURE) ? FakeMeasure : nullptr,
                                 common, &pos_);
    }
    // A text that does not parse marks the test as failed, but the criterion is still returned and
    // the test goes on with it.
    NormCriterion Common(const char* text) {
        NormCriterion c{};
        EXPECT_EQ(ParseCommonNorm(text, &c, true, false), 0) << text;
        return c;
    }
    TableCheckRecord record_{};
    // Column and row of the refused cell, both counted from 1. It is not reset between passes, so
    // it means something only after a pass that returned -1.
    TableErrorPos pos_;
};

TEST_F(TableRowsTest, EachRowErrorNamesItsMessageAndCell) {
    struct Case {
        const char* table;
        const char* message;
        int column, row;
    };
    // The first table has a good row before the bad one, which shows that the row number is
    // counted and not fixed at 1. Messages ending in a colon are only beginnings: the detail after
    // them is not compared.
    const Case cases[] = {
        {"X1:1;X1:2;<1;\nX9:1;X1:2;<1;\n", "Контакт 1: ", 1, 2},
        {";X1:2;<1;\n", "Контакт 1 не определен", 1, 1},
        {"X1:1;X9:1;<1;\n", "Контакт 2: ", 2, 1},
        {"X1:1; ;<1;\n", "Контакт 2 не определен", 2, 1},
        {"X1:3;X1:3;<1;\n", "Контакты 1 и 2 должны быть разными", 2, 1},
        {"X1:1;X1:2;<1,5;\n", "Десятичный символ должен быть точкой, а не запятой", 3, 1},
        {"X1:1;X1:2;>5 <1;\n", "Ошибка указания границ больше/меньше", 3, 1},
        {"X1:1;X1:2;+-10%;\n", "Ошибка синтаксиса", 3, 1},
        {"X1:1;X1:2;10;\n", "Определено только значение, но нет критерия нормы!", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(Process(c.table), -1);
        EXPECT_EQ(std::string(StatusText).rfind(c.message, 0), 0u) << U(StatusText);
        EXPECT_EQ(pos_.column, c.column);
        EXPECT_EQ(pos_.row, c.row);
    }
    // Nothing after an error is measured.
    g_calls.clear();
    // The first row is measured, the second names the same contact twice and stops the pass, and
    // the third is never reached: one call in all.
    EXPECT_EQ(Process("X1:1;X1:2;<1;\nX1:3;X1:3;<1;\nX1:4;X1:5;<1;\n"), -1);
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(TableRowsTest, RemarksHeadingsAndEmptyRowsAreNoChecks) {
    // A line without ';' takes no row number; an empty row and a heading do.
    const std::string table = "a remark without a semicolon\n;;;\n;;Заголовок;\nX1:1;X1:2;<1;\n  X1:3 ; X1:4 ;  <1 ;rest\nX1:5;X1:6\nlast line";
    EXPECT_EQ(Process(table), 0);
    // The three rows with two contacts each are measured. The last of them has no norm cell at all
    // and still counts as a check, with no fault possible.
    ASSERT_EQ(g_calls.size(), 3u);
    // Blanks around a contact name are dropped, and the text after the third semicolon does not
    // disturb the row.
    EXPECT_EQ(g_calls[1].name1, "X1:3");
    EXPECT_EQ(g_calls[1].name2, "X1:4");
    TableWidths w = ScanTableWidths(table.c_str());
    EXPECT_EQ(w.rows, 6);  // the last line without ';' counts for the sizing
    // The third column is sized by "<1", two characters with its blanks trimmed. The longer
    // heading in the same column does not widen it.
    EXPECT_EQ(w.cell[2], 2);
}

TEST_F(TableRowsTest, AChainReferenceOfOneContactGetsItsName) {
    EXPECT_EQ(Process("#2;X1:1;<1;\n№1;X1:7;<1;\n"), 0);
    ASSERT_EQ(g_calls.size(), 2u);
    // The name handed on keeps the reference as typed and adds the contact it resolved to, so a
    // report can show both.
    EXPECT_EQ(g_calls[0].name1, "#2=X1:5");
    // A chain reference stands for the chain's first point.
    EXPECT_EQ(g_calls[1].name1, "№1=X1:1");
    EXPECT_EQ(g_calls[1].count1, 1);
    std::string cell = "#2";
    // The cell is passed by reference and rewritten to its resolved form. The width returned is
    // that of the new text: "#2=X1:5" has 7 characters.
    EXPECT_EQ(RefCellWidth(cell), 7);
    EXPECT_EQ(cell, "#2=X1:5");
}

TEST_F(TableRowsTest, NormsBareValuesAndTheCommonNorm) {
    // A bare value under a relative common norm: +-10 % of it.
    NormCriterion rel = Common("+-10%");
    g_value = 105.0;
    // 10 % of 100 gives the bounds 90 and 110: 105 lies inside them, and 111 below lies outside.
    EXPECT_EQ(Process("X1:1;X1:2;100;\n", &rel), 0);
    g_value = 111.0;
    EXPECT_EQ(Process("X1:1;X1:2;100;\n", &rel), 1);
    // An empty cell under a relative common norm has no norm: never a fault.
    EXPECT_EQ(Process("X1:1;X1:2;;\n", &rel), 0);
    // Under absolute common bounds a bare value is refused, an empty cell takes them.
    NormCriterion abs = Common("<1");
    EXPECT_EQ(Process("X1:1;X1:2;100;\n", &abs), -1);
    EXPECT_EQ(std::string(StatusText), "Определено только значение, но нет критерия нормы!");
    g_value = 2.0;
    // The empty cell takes the common "<1", so 2.0 is a fault and 0.5 is not.
    EXPECT_EQ(Process("X1:1;X1:2;;\n", &abs), 1);
    g_value = 0.5;
    EXPECT_EQ(Process("X1:1;X1:2;;\n", &abs), 0);
    // The range handed to the meter is the largest the norm admits.
    g_calls.clear();
    // The reading is still 0.5, below the lower bound of 10, hence one fault. The upper bound of
    // 200 is what reaches the meter all the same.
    EXPECT_EQ(Process("X1:1;X1:2;>10 <200;\n"), 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_DOUBLE_EQ(g_calls[0].norm, 200.0);
}

TEST_F(TableRowsTest, VariablesInNorms) {
    // A '$' variable as a bound, as a script step left it.
    ASSERT_GE(SetNumVarValue("$lim", 2.0), 0);
    // With the variable at 2.0, a reading of 1.5 is in norm and 2.5 is not, so the bound is taken
    // from the variable's value.
    g_value = 1.5;
    EXPECT_EQ(Process("X1:1;X1:2;<$lim;\n"), 0);
    g_value = 2.5;
    EXPECT_EQ(Process("X1:1;X1:2;<$lim;\n"), 1);
}

TEST_F(TableRowsTest, TheEditorAcceptsDecimalCommasAndRewritesTheNorm) {
    // The hooks are plain function pointers, so their lambdas can capture nothing and can reach
    // only static variables. Statics outlive a run of the test, which is why both are reset first.
    static std::vector<std::pair<int, std::string>> written;
    static int asked;
    written.clear();
    asked = 0;
    // The first hook counts the question and answers 1, which accepts the comma. The second
    // records the row number and the rewritten norm.
    static const TableEditorHooks hooks{[] { return ++asked, 1; },
                                        [](int32_t row, const char* t) { written.emplace_back(row, t); }};
    ActiveTableEditorHooks = &hooks;
    g_value = 1.2;
    // 1.2 is in norm only if the decimals are kept: it is below 1.5, but would be a fault if
    // "<1,5" were cut down to "<1".
    EXPECT_EQ(Process("X1:1;X1:2;<1,5;\nX1:3;X1:4;>1,1;\n"), 0);
    EXPECT_EQ(asked, 1);  // asked once per pass
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], (std::pair<int, std::string>(1, "<1.5")));
    EXPECT_EQ(written[1], (std::pair<int, std::string>(2, ">1.1")));
}

TEST_F(TableRowsTest, ChainsFromTheTableMergeDuplicatesAndReversedPairs) {
    d6483->pairCount = 0;
    EXPECT_EQ(Process("X1:1;X1:2;;\nX1:2;X1:1;;\nX1:1;X1:2;;\nX1:7;X1:8;;\n;;только заголовок;\n", nullptr, TBL_CHAINS), 0);
    EXPECT_TRUE(g_calls.empty());
    // The first three rows all join X1:1 and X1:2, in either order, and make one pair. X1:7 with
    // X1:8 is the second, and the heading adds none.
    ASSERT_EQ(d6483->pairCount, 2);
    EXPECT_EQ(d6483->chainCount, 2);
    // A table of headings only clears the model.
    EXPECT_EQ(Process(";;только заголовок;\n", nullptr, TBL_CHAINS), 0);
    EXPECT_EQ(d6483->chainCount, 0);
    EXPECT_EQ(d6483->pairCount, 0);
}

TEST_F(TableRowsTest, AContactOffTheMainUnitIsRefusedForChainsOrExcluded) {
    // A contact name that resolves but sits on no instrument of the unit.
    ContactRecord& c = ContactTable[19];
    // The contact is borrowed from the shared table and points to a local object until it is put
    // back. The checks in between must stay EXPECT: an ASSERT that failed would leave the test
    // with the pointer dangling.
    InstrRecord* saved = c.instr[0];
    InstrRecord other{};
    c.instr[0] = &other;
    EXPECT_EQ(Process("X1:1;X1:20;;\n", nullptr, TBL_CHAINS), -1);
    EXPECT_NE(std::string(StatusText).find("Контакт 2: Контакт X1:20 не подключен к коммутатору"), std::string::npos)
        << U(StatusText);
    // With the skip flag the same row no longer stops the pass: its pair goes to the excluded
    // list, and the next row still makes a pair.
    EXPECT_EQ(Process("X1:1;X1:20;;\nX1:3;X1:4;;\n", nullptr, TBL_CHAINS | TBL_SKIP_NOT_FOUND), 0);
    EXPECT_EQ(ExcludedPairsText.count, 1);
    EXPECT_EQ(ExcludedPairsText.text, "X1:1, X1:20\n");
    EXPECT_EQ(d6483->pairCount, 1);
    c.instr[0] = saved;
    // Each pass starts its own list.
    EXPECT_EQ(Process("X1:3;X1:4;;\n", nullptr, TBL_CHAINS), 0);
    EXPECT_EQ(ExcludedPairsText.count, 0);
}

TEST_F(TableRowsTest, ACellOfAnyLengthIsMeasuredWhole) {
    // 2,000 contact references in one cell: far beyond any fixed buffer.
    std::string many;
    // The numbers run from 3 to 17, so the cell never contains X1:1, the contact on the other
    // side, which would be refused as equal.
    for (int i = 0; i < 2000; ++i) many += std::string(i ? "," : "") + "X1:" + std::to_string(3 + i % 15);
    EXPECT_EQ(Process(many + ";X1:1;<1;\n"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    // Only 15 different contacts are named, so a count of 2000 shows that repeats within a cell
    // are kept.
    EXPECT_EQ(g_calls[0].count1, 2000);
    EXPECT_EQ(g_calls[0].name1.size(), many.size());
}

// ---- files and the description ---------------------------------------------------------

TEST_F(TableRowsTest, SavedAndLoadedFieldsAndTheTableText) {
    StepRecord* s = Loaded("tablecheck", "onerror=\"2\" measonfail=\"1\" runmode=\"2\" logchains=\"1\" skipnfound=\"1\" "
                                        "addchains=\"1\" mode=\"C\" header=\"Заголовок\" commonnorm=\"1\" "
                                        "chkstr=\"+-10%\" colw1=\"100\" colw2=\"110\" colw3=\"120\"");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Saved(s), "onerror=2 measonfail=1 runmode=2 logchains=1 skipnfound=1 addchains=1 mode=C "
                        "header=Заголовок commonnorm=1 chkstr=+-10% colw1=100 colw2=110 colw3=120 ");
    // Without a mode the step measures R, without onerror it goes on; no
    // common norm is saved when it is off.
    StepRecord* d = Loaded("tablecheck", "");
    // The common step record is the start of this type, so the same address serves for both.
    auto* r = reinterpret_cast<TableCheckRecord*>(d);
    EXPECT_STREQ(r->mode, "R");
    EXPECT_EQ(r->onerror, 0);
    EXPECT_EQ(r->text, nullptr);
    EXPECT_EQ(Saved(d), "onerror=0 measonfail=0 runmode=0 logchains=0 skipnfound=0 addchains=0 mode=R header= "
                        "colw1=0 colw2=0 colw3=0 ");
    // The table text is the element's content, with a final line feed.
    XmlDocHandle doc = xmldoc_FromText("<params mode=\"R\">\nX1:1;X1:2;&lt;1;\n;;;\nX1:3;X1:4;;</params>", 0);
    StepTypeMethods* t = Type("tablecheck");
    // This loads over a record that is already filled. The document is closed before the text is
    // looked at, so the record has to hold its own copy.
    t->load(d, xmldoc_Root(doc));
    xmldoc_Close(doc);
    ASSERT_NE(r->text, nullptr);
    // The line feed right after the opening tag is dropped, the escaped "<" is decoded, and the
    // empty row in the middle is kept.
    EXPECT_STREQ(r->text, "X1:1;X1:2;<1;\n;;;\nX1:3;X1:4;;\n");
    StepRecord* copy = t->clone(d);
    ASSERT_NE(copy, nullptr);
    auto* rc = reinterpret_cast<TableCheckRecord*>(copy);
    // The clone needs its own text: with a shared pointer, freeing the clone would take the text
    // away from the original.
    EXPECT_NE(rc->text, r->text);
    EXPECT_STREQ(rc->text, r->text);
    t->free(copy);
}

TEST_F(TableRowsTest, TheEditorTableWritesNoTrailingEmptyRows) {
    StepRecord* s = Add("tablecheck");
    ASSERT_NE(s, nullptr);
    StepTypeMethods* t = Type("tablecheck");
    const int p = t->show(s);
    ASSERT_GT(p, 0);
    int rows = 0;
    GetNumTableRows(p, TCHECKP_TABLE, &rows);
    EXPECT_EQ(rows, 1000);
    TableTextToTable(p, "X1:1;X1:2;<1;\nremark\n;;;\nX1:3;X1:4;;\n");
    char* text = TableTextFromTable(p);
    ASSERT_NE(text, nullptr);
    // The remark is lost because it has no cells, while the empty row between two filled ones
    // stays. The unused rest of the 1000 rows is not written.
    EXPECT_STREQ(text, "X1:1;X1:2;<1;\n;;;\nX1:3;X1:4;;\n");
    // The text is allocated for the caller, who has to free it. An empty table gives a null
    // pointer instead, as checked below.
    MemFree(text);
    TableTextToTable(p, nullptr);
    EXPECT_EQ(TableTextFromTable(p), nullptr);
    // Adding one makes a result of 0 acceptable too; only a negative one fails.
    EXPECT_GT(t->readPanel(s) + 1, 0);
    EXPECT_EQ(reinterpret_cast<TableCheckRecord*>(s)->text, nullptr);
}

TEST_F(TableRowsTest, DescribeFollowsTheRunMode) {
    StepRecord* s = Loaded("tablecheck", "runmode=\"2\" addchains=\"1\" logchains=\"1\" onerror=\"2\" mode=\"R\" "
                                        "header=\"H\" commonnorm=\"1\" chkstr=\"+-5%\"");
    EXPECT_EQ(Describe(s), "    (Табличная проверка и создание цепей)\n    цепи добавляются к существующим\n"
                           "    созданные цепи - в протокол\nЗаголовок: H\nРежим измерения: " +
                               std::string(MeasModeTable[1].longDescr) +
                               "\nГраницы проверки: +-5%\nПри ненорма - запрос действия.\nТаблица:\n<отсутствует>\n");
    StepRecord* u = Loaded("tablecheck", "runmode=\"0\" mode=\"НЕТТАКОГО\"");
    // An unknown mode survives loading as it was written, and the description is where it is
    // reported.
    EXPECT_NE(Describe(u).find("Несовместимый режим измерения (НЕТТАКОГО)!Таблица:\n"), std::string::npos)
        << U(Describe(u));
    StepRecord* c = Loaded("tablecheck", "runmode=\"1\"");
    // With run mode 1 the table only creates chains, so the measuring mode and the action on a
    // fault are left out of the text.
    EXPECT_EQ(Describe(c), "    (Создание цепей из таблицы пар точек)\nТаблица:\n<отсутствует>\n");
}

// ---- the report configuration step -----------------------------------------------------

TEST_F(TableRowsTest, ConfigurationStepLoadsWithItsDefaults) {
    // The configuration lies directly behind the common step record, so its address is found by
    // skipping that record's size.
    auto cfg = [](StepRecord* s) { return reinterpret_cast<TableReportConfig*>(reinterpret_cast<char*>(s) + sizeof(StepRecord)); };
    // Without the first contact title everything is default, the switches too.
    StepRecord* a = Loaded("tablechecksetup", "logmode=\"0\" swapcheckval=\"1\" col_val=\"V\"");
    EXPECT_EQ(cfg(a)->logmode, 1);
    EXPECT_EQ(cfg(a)->swapcheckval, 0);
    EXPECT_STREQ(cfg(a)->col_val, "Измерено");
    StepRecord* b = Loaded("tablechecksetup", "logmode=\"0\" col_cont1=\"K1\" msg_fail=\"\" col_check=\"0123456789012345678901234567890123456789\"");
    EXPECT_EQ(cfg(b)->logmode, 0);
    // With the first contact title present, the attributes given are used, but an empty verdict
    // text still falls back to its default. A missing column title, such as the second contact's
    // below, becomes empty instead.
    EXPECT_STREQ(cfg(b)->msg_fail, "НЕ ПРОЙДЕН");
    EXPECT_STREQ(cfg(b)->msg_pass, "ПРОЙДЕН");
    EXPECT_STREQ(cfg(b)->col_cont2, "");
    // The title given has 40 characters and is cut to 31.
    EXPECT_EQ(std::strlen(cfg(b)->col_check), 31u);
    StepTypeMethods* t = Type("tablechecksetup");
    EXPECT_DOUBLE_EQ(t->weight(b), 100.0);
    EXPECT_STREQ(t->title, "Конфигурация табличных проверкок");
    // Its run replaces the process-wide configuration.
    SetTableCheckDefaults(&ActiveTableReportConfig);
    EXPECT_EQ(t->run(b), 0);
    EXPECT_STREQ(ActiveTableReportConfig.col_cont1, "K1");
    EXPECT_EQ(ActiveTableReportConfig.logmode, 0);
    SetTableCheckDefaults(&ActiveTableReportConfig);
}

TEST_F(TableRowsTest, SwappingTwiceGivesTheTextsBackToTheirControls) {
    StepRecord* s = Loaded("tablechecksetup", "col_cont1=\"K1\" col_check=\"Н\" col_val=\"З\"");
    StepTypeMethods* t = Type("tablechecksetup");
    const int p = t->show(s);
    ASSERT_GT(p, 0);
    auto text = [&](int control) {
        char b[64] = "";
        GetCtrlVal(p, control, b);
        return std::string(b);
    };
    auto label = [&](int control) {
        char b[64] = "";
        GetCtrlAttribute(p, control, ATTR_LABEL_TEXT, b);
        return std::string(b);
    };
    const int kCheck = TCSETUPP_COL_CHECK, kVal = TCSETUPP_COL_VAL, kSwap = TCSETUPP_SWAP34;
    ASSERT_EQ(label(kCheck), "границы проверки");
    // The second round shows that a full swap and return leaves nothing behind that would upset
    // the next one.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(UiTestClick(p, kSwap), 0);
        // The text and the label change places together, so the control named for the bounds now
        // shows the value's title under the value's label.
        EXPECT_EQ(text(kCheck), "З");
        EXPECT_EQ(text(kVal), "Н");
        EXPECT_EQ(label(kCheck), "значение");
        ASSERT_EQ(UiTestClick(p, kSwap), 0);
        EXPECT_EQ(text(kCheck), "Н");
        EXPECT_EQ(text(kVal), "З");
        EXPECT_EQ(label(kVal), "значение");
    }
    // Read while swapped: each text stays with its meaning.
    ASSERT_EQ(UiTestClick(p, kSwap), 0);
    // The controls hold the texts crosswise at this moment. Reading the panel puts them back by
    // meaning and records the swap only in its own switch.
    t->readPanel(s);
    auto* c = reinterpret_cast<TableReportConfig*>(reinterpret_cast<char*>(s) + sizeof(StepRecord));
    EXPECT_EQ(c->swapcheckval, 1);
    EXPECT_STREQ(c->col_check, "Н");
    EXPECT_STREQ(c->col_val, "З");
}

}  // namespace
