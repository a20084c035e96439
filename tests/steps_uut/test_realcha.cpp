// The real-wiring step: its record, its run and its editor's translation;
// the dry-run model it leaves, and the chain model it leaves empty.
#include <cstring>

#include "../steps/step_query.h"
#include "measure/Measure.h"
#include "stepTranslateRealCha.h"
#include "uut_test_util.h"

namespace {

// Runs the translrealcha step type through its method table and its panel callback, and checks the
// globals they leave behind. Step() puts text and the skip setting through the editor panel into a
// record, then run or trcp_Translate turns that text into the dry-run model: RealChainCount,
// d6483->chains2 and SimElements. The ordinary model is left with zero chains and elements, and
// ChainOwnerStep and ChainTextCrc are cleared, so a later ensure call translates again. Points
// must be named first, by NamedStation() or by a connection step placed earlier in the program.
class RealChaTest : public UutProgramTest {
protected:
    void TearDown() override {
        FreeRealChains();
        UutProgramTest::TearDown();
    }
    StepTypeMethods* Type() { return FindStepType("translrealcha"); }
    // The text is set in the panel and copied by readPanel, so show must come first. The record
    // joins Program.steps, so callers do not free it themselves.
    StepRecord* Step(const char* text, int skip = 0) {
        StepRecord* s = Type()->create(StepsHooks.stepTablePanel());
        EXPECT_NE(s, nullptr);
        Program.steps[Program.stepCount++] = s;
        const int p = Type()->show(s);
        ResetTextBox(p, TRCP_TEXTBOX, text);
        SetCtrlVal(p, TRCP_SKIPNFOUND, skip);
        Type()->readPanel(s);
        return s;
    }
    // Two points in one real chain read as connected.
    static bool Linked(int a, int b) { return GetPointPairBit(a, b) != 0; }
};

TEST_F(RealChaTest, TheTypeAnswersItsQueriesAndKeepsItsSettings) {
    const StepTypeQuery query = RegisteredQuery("translrealcha");
    ASSERT_NE(query, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(query(0)), "Реальные цепи (для отладки)");
    EXPECT_STREQ(reinterpret_cast<const char*>(query(1)), "translrealcha");
    for (int i : {2, 3, 15}) EXPECT_EQ(query(i), 0) << i;
    // Left out of the menu, but its steps loaded from files run.
    EXPECT_EQ(Type()->notInMenu, 1);
    EXPECT_EQ(Type()->notOffered, 0);
    StepRecord* s = Step("№1 = X1:1/2;\n", 1);
    std::strcpy(s->comment, "стенд");
    char text[512];
    char* end = Type()->describe(s, text, sizeof text);
    // describe returns the end of what it wrote, so the string is built from the two pointers and
    // needs no terminator.
    EXPECT_EQ(U(std::string(text, end)), U("    стенд\n    (Реальные цепи (для отладки))\n№1 = X1:1/2;\n\n"));
    XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
    Type()->save(s, xmldoc_Root(doc));
    StepRecord* copy = Type()->create(StepsHooks.stepTablePanel());
    Type()->load(copy, xmldoc_Root(doc));
    xmldoc_Close(doc);
    char again[512];
    end = Type()->describe(copy, again, sizeof again);
    // The comment line is gone: the type's save and load carry the text and the skip setting, but
    // not the record's comment.
    EXPECT_EQ(U(std::string(again, end)), U("    (Реальные цепи (для отладки))\n№1 = X1:1/2;\n\n"));
    // The description does not show the skip setting, so it is read back through the panel.
    const int p = Type()->show(copy);
    int skip = 0;
    GetCtrlVal(p, TRCP_SKIPNFOUND, &skip);
    EXPECT_EQ(skip, 1);
    // The copy was never put into Program.steps, so it is freed here.
    Type()->free(copy);
}

TEST_F(RealChaTest, TheRunMakesTheDryRunModelAndLeavesNoChains) {
    NamedStation();
    StepRecord* cha = TranslateCha_NewWithText("№1 = X1:1/2;\n", 0);
    Program.steps[Program.stepCount++] = cha;
    // One chain in the ordinary model beforehand gives the later zero counts something to prove.
    ASSERT_EQ(Cha("№1 = X1:1/2;\n"), 1);
    ChainOwnerStep = cha;
    ChainTextCrc = 1;
    // Numbers are replaced by automatic ones; a plain value is a nominal.
    StepRecord* s = Step("№7 = X1:3, X2:4;\n№7 = X1:5;\nR1 (100) = X1:6/7;\n");
    EXPECT_EQ(Type()->run(s), 0) << U(StatusText);
    EXPECT_EQ(RealChainCount, 2);
    EXPECT_EQ(d6483->chains2[0].number, 1);
    EXPECT_EQ(d6483->chains2[1].number, 2);
    EXPECT_TRUE(Linked(Point("X1:3"), Point("X2:4")));
    EXPECT_FALSE(Linked(Point("X1:3"), Point("X1:5")));
    ASSERT_EQ(SimElementCount, 1);
    EXPECT_DOUBLE_EQ(SimElements[0].norm.nominal, 100.0);
    EXPECT_EQ(d6483->chainCount, 0);
    EXPECT_EQ(d6483->elementCount, 0);
    // No chain list counts as translated after it.
    EXPECT_EQ(ChainOwnerStep, nullptr);
    EXPECT_EQ(ChainTextCrc, 0u);
    // The ordinary chain list stands before this step, so the ensure call has to translate it once
    // more and brings back its one chain.
    CurrentStep = s;
    const int before = ChainTranslationCount;
    EXPECT_EQ(EnsureChainsTranslated(), 1);
    EXPECT_EQ(ChainTranslationCount, before + 1);
    EXPECT_EQ(d6483->chainCount, 1);
}

TEST_F(RealChaTest, UnknownPointsFailTheRunUnlessLeftOut) {
    NamedStation();
    StepRecord* s = Step("№1 = X1:1, X9:1;\n№2 = X1:2/3;\n");
    EXPECT_EQ(Type()->run(s), -1);
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_NE(U(StatusText).find("X9:1"), std::string::npos) << U(StatusText);
    // One unknown point drops the whole text: the valid №2 is not kept either.
    EXPECT_EQ(RealChainCount, 0);
    // A failed run leaves the stop flag set, so it is cleared by hand before the next run.
    StopRequested = 0;
    s = Step("№1 = X1:1, X9:1;\n№2 = X1:2/3;\n", 1);
    EXPECT_EQ(Type()->run(s), 0) << U(StatusText);
    ASSERT_EQ(RealChainCount, 2);
    EXPECT_EQ(d6483->chains2[0].contactCount, 1);  // X1:1 alone
    EXPECT_TRUE(Linked(Point("X1:2"), Point("X1:3")));
    // Without UUT points there is nothing to wire.
    NamedContactCount = 0;
    EXPECT_EQ(Type()->run(s), -1);
    ASSERT_FALSE(popups_.Shown().empty());
    EXPECT_EQ(U(popups_.Shown().back().text), U("Не описаны соединения с ОК!"));
    // A step without text does nothing.
    StopRequested = 0;
    // The points are named again, so the empty text is the only reason left for doing nothing.
    NamedStation();
    EXPECT_EQ(Type()->run(Step("")), 0);
}

TEST_F(RealChaTest, TheEditorTranslatesWithoutHardwareAndClearsTheChainState) {
    StepRecord* conn = TranslateInstrCon_NewWithText("X1:1-8 = 1X1:1-8;", 0);
    Program.steps[Program.stepCount++] = conn;
    StepRecord* s = Step("№1 = X1:1/2;\n№2 = X1:3, X9:9;\n");
    CurrentStep = s;
    const int p = Type()->show(s);
    WithoutHardware = 0;
    // An owner and a nonzero checksum are set by hand, so that the clearing can be seen even
    // though the translation fails.
    ChainOwnerStep = conn;
    ChainTextCrc = 5;
    trcp_Translate(p, TRCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_NE(U(StatusText).find("X9:9"), std::string::npos) << U(StatusText);
    EXPECT_EQ(ChainOwnerStep, nullptr);
    EXPECT_EQ(ChainTextCrc, 0u);
    EXPECT_EQ(WithoutHardware, 0);
    EXPECT_EQ(LogSuppressed, 0);
    // Only the control is changed, without readPanel: the callback takes the setting from the
    // panel itself.
    SetCtrlVal(p, TRCP_SKIPNFOUND, 1);
    trcp_Translate(p, TRCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), "OK");
    EXPECT_EQ(RealChainCount, 2);
    EXPECT_EQ(d6483->chainCount, 0);
    // An empty text box without a file translates nothing.
    ResetTextBox(p, TRCP_TEXTBOX, "");
    trcp_Translate(p, TRCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    // The two chains are those of the previous translation, left as they were.
    EXPECT_EQ(RealChainCount, 2);
}

}  // namespace
