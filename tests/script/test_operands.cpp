// Operand readers, expressions over the expression library, norm criteria,
// procedure tables, labels, conditions and message texts.
#include <cmath>
#include <cstring>

#include "hardware/common.h"
#include "script_test_util.h"

using OperandsTest = ScriptTest;

// The texts are single-byte CP1251, so a Cyrillic letter counts as one consumed character. "0x1С"
// is 1 * 16 + 12 = 28, a leading zero does not mean octal ("010" is 10), and "(-2.7)" is cut
// towards zero to -2. A bare "0x" is accepted as 0 with only the zero consumed, while the refused
// "abc" is still consumed whole.
TEST_F(OperandsTest, IntegerLiterals) {
    struct {
        const char* text;
        int ok;
        int32_t value;
        int consumed;
    } cases[] = {
        {"0x1F", 1, 31, 4},  {"0Х1f", 1, 31, 4},  // Cyrillic prefix letter
        {"0x1С", 1, 28, 4},                         // Cyrillic digit letter
        {"0b101", 1, 5, 5},  {"0В101", 1, 5, 5},  {"0x", 1, 0, 1},
        {"010", 1, 10, 3},   {"-12", 1, -12, 3},  {"(2*3)", 1, 6, 5},
        {"(-2.7)", 1, -2, 6}, {"abc", 0, 0, 3},
    };
    for (auto& c : cases) {
        char token[32];
        // Neither -1 nor -999 is expected by a row, so a reader that forgets to set ok or the
        // value is noticed.
        int len = 0, ok = -1;
        int32_t v = -999;
        const char* q = ParseIntLiteral(c.text, token, 31, &len, &ok, &v);
        EXPECT_EQ(ok, c.ok) << U(c.text);
        if (c.ok) EXPECT_EQ(v, c.value) << U(c.text);
        EXPECT_EQ(q - c.text, c.consumed) << U(c.text);
    }
}

// Script indexes start at 1: after the assignment $a[3] is the last element, so "-$a[3]" gives -3
// and "$a[4]" is refused. Unit suffixes scale the number, as in "5кОм" = 5 * 1000.
TEST_F(OperandsTest, NumericOperandsWithVariables) {
    const char* stmt = "$a[3] = {1, 2, 3}";
    char token[128];
    int len = 0;
    ASSERT_EQ(ExecCommonStatement(0, &stmt, token, &len, 0, nullptr), COMMON_DONE);
    SetNumVarValue("$x", 2.5);
    struct {
        const char* text;
        int ok;
        double value;
    } cases[] = {{"5кОм", 1, 5000.0}, {"(1+$x)", 1, 3.5}, {"$x", 1, 2.5},   {"-$x", 1, -2.5},
                 {"-$a[3]", 1, -3.0}, {"$a[4]", 0, 0.0},   {"$nope", 0, 0.0}, {"слово", 0, 0.0}};
    for (auto& c : cases) {
        int ok = -1;
        double v = 0.0;
        ParseNumOperand(c.text, token, 63, &len, &ok, &v);
        EXPECT_EQ(ok, c.ok) << U(c.text);
        if (c.ok) EXPECT_DOUBLE_EQ(v, c.value) << U(c.text);
    }
    // The integer reader accepts a fractional variable and drops the fraction: 2.5 becomes 2.
    int ok = 0;
    int32_t iv = 0;
    ParseIntOperand("$x", token, 63, &len, &ok, &iv);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(iv, 2);
}

// An array of one element and a plain variable used as an index must both resolve inside one
// expression. With $k = 3 the first factor is $$arr[3] = 10, so the result is 10 * 4 + 1 = 41.
TEST_F(OperandsTest, ExpressionsSeeEveryVariableIncludingArraysOfOne) {
    char token[128];
    int len = 0;
    const char* stmt = "$one[1] = {4}";
    ASSERT_EQ(ExecCommonStatement(0, &stmt, token, &len, 0, nullptr), COMMON_DONE);
    stmt = "$$arr[3] = {1, 2, 10}";
    ASSERT_EQ(ExecCommonStatement(0, &stmt, token, &len, 0, nullptr), COMMON_DONE);
    SetNumVarValue("$k", 3);
    char error[256];
    EXPECT_DOUBLE_EQ(EvalExpression("$$arr[$k] * $one[1] + 1", error), 41.0) << U(error);
    EXPECT_STREQ(error, "");
    // A failed evaluation also returns 0.0, so only the error text tells it apart from a true
    // zero.
    double v = EvalExpression("$unknown + 1", error);
    EXPECT_EQ(v, 0.0);
    EXPECT_STRNE(error, "");
    // A variable created after the last evaluation is seen at once.
    SetNumVarValue("$new", 2);
    EXPECT_DOUBLE_EQ(EvalExpression("$new * 2", error), 4.0);
}

// CopyQuotedText is given the text after the opening quote. A doubled quote inside it becomes one
// character of the copy, a single one ends it, and the returned pointer stands on that closing
// quote.
TEST_F(OperandsTest, QuotedTextsAndNameTokens) {
    char out[64];
    int n = 0;
    const char* text = "ab\"\"c\" tail";
    const char* q = CopyQuotedText(text, out, 63, &n);
    EXPECT_STREQ(out, "ab\"c");
    EXPECT_EQ(*q, '"');
    // With room for three characters the copy ends inside the text. The caller can tell this from
    // a proper end because the pointer does not stand on a quote.
    q = CopyQuotedText("abcdef\"", out, 3, &n);
    EXPECT_NE(*q, '"');  // the maximum stopped it
    // In a name the value is written as a whole number, 3.9 as 3, and the expansion ends at the
    // colon, so ":1" does not reach the buffer.
    SetNumVarValue("$n", 3.9);
    char buffer[32];
    ExpandNameToken("X$n:1", buffer, 31, &n);
    EXPECT_STREQ(buffer, "X3");
    ExpandNameToken("$n", buffer, 31, &n);
    EXPECT_STREQ(buffer, "3");
}

// ===== Norm criteria ============================================================

TEST_F(OperandsTest, CriteriaParse) {
    // Slots 0 and 1 hold the upper and the lower bound of the first criterion, slots 2 and 3 those
    // of the one after '/', whatever order they were written in. In ">0.4 <0.8 / >5" this gives
    // 0.8, 0.4, nothing and 5. Two bounds that contradict each other or point the same way return
    // -2, a malformed text -1. The circuit phrases turn into one bound just above or just below
    // 50.
    struct {
        const char* text;
        int rc;
        int32_t codes[4];
        double values[4];
        int kind;
    } cases[] = {
        {">1 <5", 1, {2, 1, 0, 0}, {5, 1, 0, 0}, 0},
        {"от 1 до 5", 1, {2, 1, 0, 0}, {5, 1, 0, 0}, 0},
        {"<5 >1", 1, {2, 1, 0, 0}, {5, 1, 0, 0}, 0},
        {">5 <1", -2, {}, {}, 0},
        {">1 >2", -2, {}, {}, 0},
        {"10 >1", -1, {}, {}, 0},
        {"+1", -1, {}, {}, 0},
        {"+- 0.1", 1, {19, 19, 0, 0}, {0.1, 0.1, 0, 0}, 2},
        {"10 +- 5%", 1, {51, 51, 0, 0}, {5, 5, 0, 0}, 1},
        {"10 +1 -2%", 1, {50, 49, 0, 0}, {1, 2, 0, 0}, 1},
        {">1%", -1, {}, {}, 0},
        {">0.4 <0.8 / >5", 1, {2, 1, 0, 1}, {0.8, 0.4, 0, 5}, 0},
        {">0.4 / >5 / <7", -1, {}, {}, 0},
        {"есть цепь", 1, {2, 0, 0, 0}, {50.0000001, 0, 0, 0}, 0},
        {"(нет цепи)", 1, {1, 0, 0, 0}, {49.9999999, 0, 0, 0}, 0},
        {"(нет цепи", -1, {}, {}, 0},
    };
    for (auto& c : cases) {
        NormCriterion n;
        const char* p = c.text;
        int rc = ParseCriterion(0, &p, &n, nullptr);
        EXPECT_EQ(rc, c.rc) << U(c.text);
        // The fields of n are compared only when the parse succeeded and was meant to; a wrong
        // result code has already been reported above.
        if (rc != 1 || c.rc != 1) continue;
        EXPECT_EQ(n.kind, c.kind) << U(c.text);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(n.boundCodes[i], c.codes[i]) << U(c.text) << " code " << i;
            EXPECT_DOUBLE_EQ(n.bounds[i], c.values[i]) << U(c.text) << " value " << i;
        }
    }
}

// A number without bounds returns 0 rather than an error and is left in nominal. For a bracketed
// criterion the copied text loses the opening bracket but keeps the closing one, and the position
// moves on to the ';'.
TEST_F(OperandsTest, CriterionTextsAndPositions) {
    NormCriterion n;
    char text[128];
    const char* p = "10 ;";
    EXPECT_EQ(ParseCriterion(0, &p, &n, text), 0);
    EXPECT_EQ(n.nominal, 10.0);
    EXPECT_STREQ(text, "10");
    p = "( >1 <5 ) ;";
    EXPECT_EQ(ParseCriterion(0, &p, &n, text), 1);
    EXPECT_STREQ(text, ">1 <5 )");
    EXPECT_EQ(*p, ';');
    // The first argument decides whether variables may stand in a bound: with 1 "<$lim" reads 7,
    // with 0 the same text is an error.
    SetNumVarValue("$lim", 7);
    p = "<$lim";
    EXPECT_EQ(ParseCriterion(1, &p, &n, nullptr), 1);
    EXPECT_EQ(n.bounds[0], 7.0);
    p = "<$lim";
    EXPECT_EQ(ParseCriterion(0, &p, &n, nullptr), -1);  // no variables there
}

TEST_F(OperandsTest, CriteriaCheckAndMagnitude) {
    // The lambda returns a value, so it has to use EXPECT here: a fatal ASSERT compiles only in a
    // function returning void.
    auto parse = [](const char* text) {
        NormCriterion n;
        const char* p = text;
        EXPECT_EQ(ParseCriterion(0, &p, &n, nullptr), 1) << U(text);
        return n;
    };
    // The verdict is -1 below the range, 0 inside it and 1 above it, and the limits themselves
    // belong to the range. A percentage is taken from the nominal's magnitude: "-10 +- 10%" spans
    // -11 to -9, so -8.9 is too high. "10 +1 -2" spans 8 to 11.
    struct {
        const char* text;
        double value;
        int verdict;
    } cases[] = {
        {"10 +- 5%", 9.5, 0},  {"10 +- 5%", 10.5, 0},  {"10 +- 5%", 10.6, 1}, {"10 +- 5%", 9.4, -1},
        {"-10 +- 10%", -11, 0}, {"-10 +- 10%", -9, 0}, {"-10 +- 10%", -8.9, 1},
        {"10 +1 -2", 8, 0},    {"10 +1 -2", 7.9, -1},  {"10 +1 -2", 11.1, 1},
        {"есть цепь", 50.0000001, 0}, {"есть цепь", 50.1, 1},
        {"нет цепи", 49.9999999, 0}, {"нет цепи", 49.0, -1},
        {">1 <5", 1, 0}, {">1 <5", 5, 0}, {">1 <5", 0.99, -1}, {">1 <5", 5.01, 1},
    };
    for (auto& c : cases) {
        NormCriterion n = parse(c.text);
        EXPECT_EQ(CheckCriterion(n.boundCodes, n.bounds, n.nominal, c.value), c.verdict)
            << U(c.text) << " at " << c.value;
    }
    NormCriterion n = parse(">0.4 <0.8 / >5");
    // Moving both arrays on by 2 selects the criterion after '/'. Its only bound is the lower
    // limit 5, so 4.0 is too low.
    EXPECT_EQ(CheckCriterion(n.boundCodes + 2, n.bounds + 2, n.nominal, 4.0), -1);
    double m = 0;
    EXPECT_EQ(CriterionMaxMagnitude(n.boundCodes, n.bounds, n.nominal, &m), 1);
    // With no upper bound in the second pair the magnitude comes from the lower one, 5.
    EXPECT_EQ(CriterionMaxMagnitude(n.boundCodes + 2, n.bounds + 2, n.nominal, &m), 1);
    EXPECT_EQ(m, 5.0);
    n = parse("100 +- 10%");
    m = 0;
    // For a tolerance the magnitude includes the nominal: 100 plus 10% of 100 is 110.
    CriterionMaxMagnitude(n.boundCodes, n.bounds, n.nominal, &m);
    EXPECT_DOUBLE_EQ(m, 110.0);
}

// ===== Procedures, labels and conditions ========================================

TEST_F(OperandsTest, ProcedureTable) {
    // The body holds a "конец цикла" on purpose: the search for the procedure's end must pass over
    // it and stop only at "конец процедуры".
    const char* text =
        "печать до;\n"
        "процедура Изм(@конт, $n)\n"
        "  конец цикла ($i > 2)\n"
        "  печать @конт;\n"
        "конец процедуры Изм;\n"
        "печать программа;\n";
    int status = 0;
    // The returned pointer is where the main program starts, behind the last procedure, so the
    // line in front of the procedure is not part of it.
    const char* start = BuildProcTable(text, &status);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(start, "печать программа;\n");
    EXPECT_STREQ(ProcTable[0].name, "Изм");
    EXPECT_STREQ(ProcTable[0].params[0], "@конт");
    EXPECT_STREQ(ProcTable[0].params[1], "$n");
    // The offset counts from the start of the whole text. The body begins with the line break
    // after the header and ends with the one before "конец процедуры", which is why the expected
    // text starts with a newline.
    std::string body(text + ProcTable[0].bodyOffset, static_cast<size_t>(ProcTable[0].bodyLength));
    EXPECT_EQ(body, "\n  конец цикла ($i > 2)\n  печать @конт;\n");
    // Without a procedure the status is 0 and the main program is the text from its beginning.
    start = BuildProcTable("печать только;\n", &status);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(start, "печать только;\n");
}

TEST_F(OperandsTest, ProcedureSyntaxErrorsPointAtTheirLine) {
    // In row order: a wrong name after the end, a missing ';', a global variable as parameter,
    // nine parameters, an empty body, an unknown word after "конец" and no end at all. Where the
    // position is null only the status is compared.
    struct {
        const char* text;
        const char* at;  // the line the error points at
    } cases[] = {
        {"процедура a()\n x;\nконец процедуры b;\n", "конец процедуры b;\n"},
        {"процедура a()\n x;\nконец процедуры a\n", "конец процедуры a\n"},
        {"процедура a($$g)\n x;\nконец процедуры;\n", "процедура a($$g)\n x;\nконец процедуры;\n"},
        {"процедура a($1,$2,$3,$4,$5,$6,$7,$8,$9)\n x;\nконец процедуры;\n", nullptr},
        {"процедура a()\nконец процедуры;\n", "конец процедуры;\n"},
        {"процедура a()\n x;\nконец всего;\n", "конец всего;\n"},
        {"процедура a()\n x;\n", nullptr},
    };
    for (auto& c : cases) {
        int status = 0;
        const char* at = BuildProcTable(c.text, &status);
        EXPECT_EQ(status, -1) << U(c.text);
        // The pointer lies inside the given text, so comparing all that follows it pins down the
        // exact place.
        if (c.at) EXPECT_STREQ(at, c.at) << U(c.text);
    }
}

// The table takes 64 procedures, p0 to p63. The next one, p64, sets PROC_TABLE_FULL and is where
// the returned pointer stands, while the entries before it stay usable.
TEST_F(OperandsTest, A65thProcedureIsRefused) {
    std::string text;
    for (int i = 0; i < 65; ++i)
        text += "процедура p" + std::to_string(i) + "()\n x;\nконец процедуры;\n";
    int status = 0;
    const char* at = BuildProcTable(text.c_str(), &status);
    EXPECT_EQ(status, PROC_TABLE_FULL);
    EXPECT_EQ(std::string(at).rfind("процедура p64()", 0), 0u);
    EXPECT_STREQ(ProcTable[63].name, "p63");
}

TEST_F(OperandsTest, LabelsAndConditions) {
    const char* text = "x;\n  :Начало\n:конец_A\n";
    // Labels are found regardless of case, and the result points just behind the name, here at the
    // line break, from where execution can go on.
    const char* at = FindLocalLabel(text, "НАЧАЛО");
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(*at, '\n');
    EXPECT_NE(FindLocalLabel(text, "конец_А"), nullptr);  // Cyrillic А for Latin A
    EXPECT_EQ(FindLocalLabel(text, "нет"), nullptr);
    // Only the outer pair of brackets is removed; the inner pair is counted and kept, so the copy
    // ends at the matching bracket.
    const char* p = "(($a+1)*2) rest";
    EXPECT_EQ(CopyCondition(&p), 0);
    EXPECT_STREQ(SharedTextBuffer, "($a+1)*2");
    EXPECT_STREQ(p, " rest");
    for (const char* bad : {"($a;)", "($a\n)", "($a", "$a"}) {
        p = bad;
        EXPECT_EQ(CopyCondition(&p), -1) << bad;
        // This compares addresses: a refused condition must leave the caller's position where it
        // was.
        EXPECT_EQ(p, bad);
    }
}

// ===== Message texts ============================================================

namespace {

// The report-template entries the executor would find: one with a value.
ReportTemplateParam* OneTemplateParam(const char* name) {
    // Both objects are static because the caller uses the returned pointer after this function has
    // ended.
    static char value[] = "1.2.3";
    static ReportTemplateParam version{"<QRX_VER>", 0, value, 0};
    return CompareNamesNoCase(name, version.name) == 0 ? &version : nullptr;
}

}  // namespace

// One leading blank separates the text from its keyword and is dropped; a second one is kept.
// Unknown variables and template names stay as written, and each percent sign is doubled, the form
// a printf format needs. The "#U" prefix writes the value through FormatVolts.
TEST_F(OperandsTest, MessageTexts) {
    SetNumVarValue("$напр1", 12.5);
    SetNumVarValue("$p", 50);
    SetStrVarValue("$s", "имя");
    auto* const savedLookup = ScriptHooks.findTemplateParam;
    ScriptHooks.findTemplateParam = OneTemplateParam;
    struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {" \"\"  ", ""},
        {"  два пробела", " два пробела"},
        {" #U$напр1 готово", std::string(FormatVolts(12.5)) + " готово"},
        {" $p% и $p %", "50%% и 50 %%"},
        {" $s$s", "имяимя"},
        {" \"строка 1\nстрока 2\" $s", "строка 1\nстрока 2 имя"},
        {" <QRX_VER> <НЕТ>", "1.2.3 <НЕТ>"},
        {" $нет $ 100%", "$нет $ 100%%"},
        {" $$Таймер", ""},
    };
    for (auto& c : cases) {
        const char* p = c.text;
        ASSERT_EQ(ExpandMessageText(0, nullptr, &p, nullptr), 0) << U(c.text);
        // The timer's value differs from run to run, so only its last letter is compared.
        if (std::strcmp(c.text, " $$Таймер") == 0) {
            const std::string t = SharedTextBuffer;
            EXPECT_TRUE(!t.empty() && t.back() == 'с') << U(t);  // seconds with their unit
            continue;
        }
        EXPECT_EQ(U(SharedTextBuffer), U(c.expected)) << U(c.text);
    }
    const char* p = " \"не закрыта";
    EXPECT_EQ(ExpandMessageText(0, nullptr, &p, nullptr), -1);
    ScriptHooks.findTemplateParam = savedLookup;
}

// The fourth argument is a note to the value. It is added in brackets, as in "2.5 (норма)", but
// left out when it repeats the formatted value.
TEST_F(OperandsTest, MessageNotesAndLines) {
    SetNumVarValue("$r", 2.5);
    const char* p = " значение $r";
    ASSERT_EQ(ExpandMessageText(0, FormatFixed3, &p, "2.5"), 0);
    EXPECT_STREQ(SharedTextBuffer, "значение 2.5");  // the note equals the value
    p = " значение $r";
    ASSERT_EQ(ExpandMessageText(0, FormatFixed3, &p, "норма"), 0);
    EXPECT_EQ(U(SharedTextBuffer), U("значение 2.5 (норма)"));
    // A ';' inside the line is text; only the last one before the line break ends the statement,
    // and the position stays on it.
    p = " текст; ещё;\nдальше";
    ASSERT_EQ(ExpandMessageLine(0, nullptr, &p, nullptr), 0);
    EXPECT_EQ(U(SharedTextBuffer), U("текст; ещё"));
    EXPECT_STREQ(p, ";\nдальше");
    // Inside quotes even a ';' at the very end belongs to the text.
    p = " \"a;b;\"\n";
    ASSERT_EQ(ExpandMessageLine(0, nullptr, &p, nullptr), 0);
    EXPECT_STREQ(SharedTextBuffer, "a;b;");
    char out[64];
    SetNumVarValue("$$g", 3);
    ExpandGlobalVarsText("g=$$g $g 5%", out, sizeof out);
    // "$g 5%%" has six characters, so finding it at size - 6 means the text ends with it: the
    // local $g is left alone and the percent sign is doubled.
    EXPECT_EQ(std::string(out).find("$g 5%%"), std::string(out).size() - 6) << out;
    EXPECT_EQ(std::string(out).find("$$g"), std::string::npos) << out;
}
