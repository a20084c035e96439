// The channel renaming language, the current-name look-up the connection
// text then uses, and the renaming step's run.
#include "uut_test_util.h"

namespace {

// The current name of the channel configured as cfg ("" when none).
std::string Current(const char* cfg) {
    for (int i = 0; i < InstrCount; ++i)
        for (int c = 0; c < InstrList[i]->chanCount; ++c)
            if (std::strcmp(InstrList[i]->chans[c].cfgName, cfg) == 0) return InstrList[i]->chans[c].curName;
    return "";
}

class RenameTest : public UutTest {
protected:
    int Rename(const char* text) {
        err_[0] = '\0';
        offset_ = -1;
        return TranslateInstrChans(text, &offset_, err_);
    }
};

TEST_F(RenameTest, StatementsPairNewAndConfiguredNamesByPosition) {
    struct Case {
        const char* text;
        int rc;
        std::vector<std::pair<const char*, const char*>> names;  // configured, current
        const char* error;
    } cases[] = {
        {"X1:1-3 = 1X1:1-3;", 3, {{"1X1:1", "X1:1"}, {"1X1:2", "X1:2"}, {"1X1:3", "X1:3"}}, ""},
        {"X1:3-1 = 1X1:1-3;", 3, {{"1X1:1", "X1:3"}, {"1X1:2", "X1:2"}, {"1X1:3", "X1:1"}}, ""},
        {"X1:01-02 = 1X1:5/6", 2, {{"1X1:5", "X1:1"}, {"1X1:6", "X1:2"}}, ""},
        {"GND, X1:A-C = 1X1:1/5, 1X1:7-9;",
         -1,
         {{"1X1:1", "GND"}, {"1X1:5", "X1:A"}, {"1X1:7", "X1:B"}, {"1X1:8", "X1:C"}, {"1X1:9", "1X1:9"}},
         "Не совпадает количество каналов (4 и 5)"},
        {"A:A1-A3 = 1X1:1-3;", -1, {}, "Ошибка синтаксиса"},
        // A ';' in the first column is a comment: the statement runs on.
        {"; names of fixture 2\nP, Q = 1X2:1\n; not the end\n, 1X2:2;", 2, {{"1X2:1", "P"}, {"1X2:2", "Q"}}, ""},
        {"", 0, {}, ""},
        {"X1:1-2 =", -1, {{"1X1:1", "1X1:1"}}, "Не совпадает количество каналов (2 и 0)"},
        {"X1:1-2 = 1X1:1;", -1, {{"1X1:1", "X1:1"}}, "Не совпадает количество каналов (2 и 1)"},
        {"X1:1 = 9X9:1;", -1, {}, "Контакт \"9X9:1\" не определен ни в одном из инструментов"},
        {"X1:1 = 1X1:1; X1:2,", 1, {{"1X1:1", "X1:1"}, {"1X1:2", "1X1:2"}}, ""},
        {"X1:1 = 1X1:1 1X1:2;", -1, {}, "Ошибка синтаксиса"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Rename(c.text), c.rc) << U(err_);
        EXPECT_EQ(U(err_), U(c.error));
        if (c.rc < 0) {
            EXPECT_GE(offset_, 0);
            EXPECT_LE(offset_, static_cast<int>(std::strlen(c.text)));
        }
        for (const auto& [cfg, cur] : c.names) EXPECT_EQ(Current(cfg), cur) << cfg;
    }
    // More left names than points in the table.
    BuildContactTable(1);
    const int n = ContactCount;
    const std::string text = "X1:1-" + std::to_string(n + 1) + " = 1X1:1-32;";
    EXPECT_EQ(Rename(text.c_str()), -1);
    char expected[256];
    std::snprintf(expected, sizeof expected, "Количество контактов ОК превышает максимально возможное (%d)", n);
    EXPECT_EQ(U(err_), U(expected));
}

TEST_F(RenameTest, TheConnectionTextFindsChannelsByTheirCurrentNames) {
    ASSERT_EQ(Rename("K1:1-32 = 1X1:1-32;\nK2:1-8 = 1X2:1-8;"), 40) << U(err_);
    // The connection step keeps the names (no reset) and finds the channels by them.
    BuildContactTable(0);
    ASSERT_EQ(TranslateInstrConn("X1:1-3 = K1:3-1;\nX2:1 = K2:8;", 1, &offset_, err_), 4) << U(err_);
    const int p = FindContactIndexSorted("X1:1");
    ASSERT_GE(p, 0);
    ASSERT_NE(ContactTable[p].instr[0], nullptr);
    EXPECT_STREQ(ContactTable[p].instr[0]->chans[ContactTable[p].chan[0]].cfgName, "1X1:3");
    const int q = FindContactIndexSorted("X2:1");
    EXPECT_STREQ(ContactTable[q].instr[0]->chans[ContactTable[q].chan[0]].cfgName, "1X2:8");
    // The configured name no longer names a channel while it is renamed.
    BuildContactTable(0);
    EXPECT_EQ(TranslateInstrConn("X1:1 = 1X1:1;", 1, &offset_, err_), -1);
    // A table build with reset (every run start) brings the configured names back.
    BuildContactTable(1);
    EXPECT_EQ(Current("1X1:3"), "1X1:3");
    EXPECT_EQ(TranslateInstrConn("X1:1 = K1:1;", 1, &offset_, err_), -1);
    EXPECT_EQ(U(err_), U("Контакт \"K1:1\" не определен ни в одном из инструментов"));
    BuildContactTable(1);
    EXPECT_EQ(TranslateInstrConn("X1:1 = 1X1:1;", 1, &offset_, err_), 1) << U(err_);
}

TEST_F(RenameTest, TheTranslationIsTraced) {
    LoggedLines.clear();
    EXPECT_EQ(Rename("X1:1 = 1X1:1;"), 1);
    bool traced = false;
    for (const std::string& l : LoggedLines) traced = traced || l.rfind("TranslateInstrChans time=", 0) == 0;
    EXPECT_TRUE(traced);
}

class RenameStepTest : public UutProgramTest {};

TEST_F(RenameStepTest, ARunRenamesAndClearsTheTranslationState) {
    StepTypeMethods* t = FindStepType("translinstrchans");
    ASSERT_NE(t, nullptr);
    StepRecord* s = t->create(StepsHooks.stepTablePanel());
    ASSERT_NE(s, nullptr);
    Program.steps[Program.stepCount++] = s;
    auto edit = [&](const char* text) {
        const int panel = t->show(s);
        ASSERT_GT(panel, 0);
        ResetTextBox(panel, 2, text);
        t->readPanel(s);
    };
    // Without text the run leaves the state alone.
    ConnTextCrc = 77;
    ConnOwnerStep = s;
    EXPECT_EQ(t->run(s), 0);
    EXPECT_EQ(ConnTextCrc, 77u);
    // A valid text that renames nothing still clears it.
    edit("; nothing\n");
    EXPECT_EQ(t->run(s), 0);
    EXPECT_EQ(ConnTextCrc, 0u);
    EXPECT_EQ(ConnOwnerStep, nullptr);
    edit("K1:1-2 = 1X1:1-2;");
    EXPECT_EQ(t->run(s), 0);
    EXPECT_EQ(Current("1X1:2"), "K1:2");
    // A failure stops the run and tells why.
    edit("K1:1-2 = 1X1:1;");
    EXPECT_EQ(t->run(s), -1);
    EXPECT_TRUE(StopRequested);
    EXPECT_EQ(U(StatusText), U("Не совпадает количество каналов (2 и 1)"));
    char buf[1024];
    *t->describe(s, buf, sizeof buf) = '\0';
    EXPECT_EQ(U(buf), U("    (Замена имен каналов инструментов)\nK1:1-2 = 1X1:1;\n"));
}

}  // namespace
