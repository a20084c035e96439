// The editor field helpers, the text helpers and the flow steps' editors.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <cmath>
#include <cstring>

#include "shell/Main.h"
#include "steps_test_util.h"
#include "steps/StepsInternal.h"

namespace {

// Checks the helpers that move text and numbers between panel controls and record fields, the
// in-place text helpers, and the step types' descriptions, clones and editors. The fixture builds
// one scratch panel with a string, a text box and a numeric control on top of what StepsTest sets
// up, and tests work on it or on steps added to the global Program. Step types are reached through
// the method table that FindStepType returns. The editor tests depend on selection order, because
// choosing another step is what reads the previous editor back into its record. Globals such as
// OperatorMode are put back by the tests that change them.
class EditorTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        panel_ = NewPanel(0, "edit", 10, 10, 200, 300);
        str_ = NewCtrl(panel_, CTRL_STRING, "", 10, 10);
        box_ = NewCtrl(panel_, CTRL_TEXT_BOX, "", 40, 10);
        num_ = NewCtrl(panel_, CTRL_NUMERIC, "", 120, 10);
        // The tests pass doubles to this control, so it is given that type before a value is set.
        SetCtrlAttribute(panel_, num_, ATTR_DATA_TYPE, VAL_DOUBLE);
        SetCtrlAttribute(panel_, num_, ATTR_PRECISION, 15);
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the panel goes while the base fixture is
        // still in place.
        DiscardPanel(panel_);
        StepsTest::TearDown();
    }
    int panel_ = 0, str_ = 0, box_ = 0, num_ = 0;
};

TEST_F(EditorTest, FieldHelpersReportRealChangesOnly) {
    char field[8] = "abc";
    SetCtrlVal(panel_, str_, "abc");
    EXPECT_EQ(UpdateStrFromCtrl(panel_, str_, field, 8), 0);
    // Ten characters go into an 8-byte field: seven are kept and the last byte holds the NUL,
    // giving "0123456".
    SetCtrlVal(panel_, str_, "0123456789");
    EXPECT_EQ(UpdateStrFromCtrl(panel_, str_, field, 8), 1);
    EXPECT_STREQ(field, "0123456");
    EXPECT_EQ(UpdateStrFromCtrl(panel_, str_, field, 8), 1);  // the control keeps the longer text

    char* text = nullptr;
    // A box holding just a line feed counts as empty. Empty text is stored as a null pointer, so
    // null stays null with no change reported, while going from "x" back to empty reports a change
    // and leaves the pointer null again.
    ResetTextBox(panel_, box_, "\n");
    EXPECT_EQ(UpdateHeapTextFromCtrl(panel_, box_, &text), 0);
    EXPECT_EQ(text, nullptr);
    ResetTextBox(panel_, box_, "x");
    EXPECT_EQ(UpdateHeapTextFromCtrl(panel_, box_, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "x");
    ResetTextBox(panel_, box_, "\n");
    EXPECT_EQ(UpdateHeapTextFromCtrl(panel_, box_, &text), 1);
    EXPECT_EQ(text, nullptr);

    double d = 1.0;
    // In double precision 1.0 + 1e-16 rounds to exactly 1.0, since the addend is under half the
    // spacing to the next value, so no change may be reported.
    SetCtrlVal(panel_, num_, 1.0 + 1e-16);
    EXPECT_EQ(UpdateDblFromCtrl(panel_, num_, &d), 0);
    SetCtrlVal(panel_, num_, 2.5);
    EXPECT_EQ(UpdateDblFromCtrl(panel_, num_, &d), 1);
    EXPECT_EQ(d, 2.5);
    // The unit prefix scales the number: 4.7 times 1000 is 4700. The comparison allows for
    // rounding in that scaling.
    SetCtrlVal(panel_, str_, "4.7кОм");
    EXPECT_EQ(UpdateDblFromCtrlText(panel_, str_, &d), 1);
    EXPECT_DOUBLE_EQ(d, 4700.0);
}

TEST_F(EditorTest, TextEndings) {
    // Trailing blanks are dropped first, then the ending is added unless it is already there; text
    // of blanks alone becomes empty and gets no ending. A line feed is not a blank for the
    // semicolon helper, so "a\n" becomes "a\n;".
    struct Case {
        const char* in;
        const char* newline;
        const char* semicolon;
    } cases[] = {{"ab  ", "ab\n", "ab;"}, {"   ", "", ""}, {"", "", ""}, {"a\n", "a\n", "a\n;"}, {"a;", "a;\n", "a;"}};
    for (const Case& c : cases) {
        char a[16], b[16];
        std::strcpy(a, c.in);
        std::strcpy(b, c.in);
        EndTextWithNewline(a);
        EndTextWithSemicolon(b);
        EXPECT_STREQ(a, c.newline) << c.in;
        EXPECT_STREQ(b, c.semicolon) << c.in;
    }
}

TEST_F(EditorTest, CommonIndentIsRemoved) {
    // The smallest indent is taken off each line: with 4 and 2 blanks, 2 go and the first line
    // keeps 2. An empty line in the middle does not lower the minimum, but text that begins with
    // an empty line stays as it is.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"    a\n  b", "  a\nb"},
                 {"  a\nb", "  a\nb"},
                 {"\n  a", "\n  a"},
                 {"  a\n\n    b\n ", "a\n\n  b\n"}};
    for (const Case& c : cases) {
        char t[64];
        std::strcpy(t, c.in);
        RemoveCommonIndent(t);
        EXPECT_STREQ(t, c.out) << c.in;
    }
}

TEST_F(EditorTest, PathsBecomeRelativeToTheProgramFolder) {
    // The folder and the path differ in letter case, yet the prefix must still match and be
    // removed.
    std::snprintf(Program.folder, sizeof Program.folder, "%s", "C:\\P\\");
    char path[260] = "c:\\p\\sub\\a.cha";
    MakeOKRelativePath(path);
    EXPECT_STREQ(path, "sub\\a.cha");
    std::strcpy(path, "C:\\Q\\a.cha");
    // The answer is queued before the call, because a path outside the folder raises a popup
    // during it. The path then stays absolute.
    popups_->Answer(1);
    MakeOKRelativePath(path);
    EXPECT_STREQ(path, "C:\\Q\\a.cha");
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].title, "Внимание!");
    // With no program folder there is nothing to be relative to, so the popup count stays at 1.
    Program.folder[0] = '\0';
    MakeOKRelativePath(path);
    EXPECT_EQ(popups_->Shown().size(), 1u);
}

TEST_F(EditorTest, DescriptionsOfTheFlowSteps) {
    char buffer[1024];
    auto describe = [&](StepRecord* s) {
        *FindStepType(s->typeKey)->describe(s, buffer, sizeof buffer) = '\0';
        return std::string(buffer);
    };
    EXPECT_EQ(describe(Add("label")), ":метка: \n");
    EXPECT_EQ(describe(Add("abortTag", "x")), "----x----\n----Метка прерывания исполнения----\n");
    EXPECT_EQ(describe(Add("abortTag")), "----Метка прерывания исполнения----\n");
    EXPECT_EQ(describe(Add("resettime", "c")), "    c\n    (Сброс времени)\n");
    EXPECT_EQ(describe(Add("starthist", "c")), "Старт записи истории исполнения\n    c\n");
    StepRecord* g = Add("gotostep", "loop");
    EXPECT_EQ(describe(g), "    loop\n    (Переход к метке)\nДействие: Условие: Метка: ");
    // The doubled blank in the name shrinks to one in the description, and the text loses its
    // common indent and trailing blanks.
    StepRecord* comment = Comment_NewWithText("x  y", "  a\n  b  ", StepsHooks.stepTablePanel());
    ASSERT_NE(comment, nullptr);
    Program.steps[Program.stepCount++] = comment;
    EXPECT_EQ(describe(comment), "    x y\n    (Комментарий)\na\nb\n\n");
    StepRecord* w = Add("waittime");
    EXPECT_EQ(describe(w), std::string("    (Задержка: ") + FormatSeconds(0.1) + ")\n");
}

// The describe slots' writer: what fits is kept whole; what does not is cut
// with the closing line, the NUL always inside the buffer.
TEST(DescribeOutTest, CutsToItsBufferWithAClosingLine) {
    const std::string closing = DescribeCutLine;
    const size_t room = 64;  // text room of a buffer of room + closing + 1
    // The boundary is exact: 64 characters fit, 65 are cut even though the buffer has more bytes,
    // because the closing line's space is reserved. Printf and Put share one limit, so 54 + 10
    // fits and 10 + 64 does not.
    struct Case {
        size_t printed;  // characters written through Printf
        size_t put;      // then through Put
        bool cut;
    } cases[] = {{0, 0, false}, {room, 0, false}, {room - 10, 10, false}, {room + 1, 0, true},
                 {10, room, true}, {5000, 0, true}, {0, 5000, true}};
    for (const Case& c : cases) {
        // The 16 extra '#' bytes lie beyond the size given to the writer and reveal an overrun.
        std::vector<char> buffer(room + closing.size() + 1 + 16, '#');
        const size_t size = room + closing.size() + 1;
        DescribeOut out(buffer.data(), size);
        const std::string a(c.printed, 'a'), b(c.put, 'b');
        if (!a.empty()) out.Printf("%s", a.c_str());
        if (!b.empty()) out.Put(b.c_str());
        char* end = out.End();
        ASSERT_LT(end, buffer.data() + size) << c.printed << "+" << c.put;
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(out.Cut(), c.cut);
        const std::string text(buffer.data(), end);
        // For 10 printed and 64 put, the kept text is 10 'a' and 54 'b', followed by the closing
        // line.
        if (c.cut) EXPECT_EQ(text, (a + b).substr(0, room) + closing);
        else EXPECT_EQ(text, a + b);
        EXPECT_EQ(buffer[size], '#');  // nothing past the buffer
        EXPECT_EQ(out.End(), end);     // a second close changes nothing
    }
    // Buffers too small for the closing line still end inside them.
    for (size_t size : {1u, 2u, 10u}) {
        std::vector<char> buffer(size + 1, '#');
        DescribeOut out(buffer.data(), size);
        out.Printf("%s", std::string(100, 'x').c_str());
        char* end = out.End();
        EXPECT_LT(end, buffer.data() + size);
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(buffer[size], '#');
    }
    // With no buffer End returns null, so its result cannot be dereferenced unchecked.
    DescribeOut none(nullptr, 0);
    none.Printf("%d", 1);
    EXPECT_EQ(none.End(), nullptr);
}

TEST_F(EditorTest, CloneKeepsNameAndFlags) {
    StepRecord* l = Add("label", "L1", STEP_FLAG_COMMENTED);
    StepRecord* c = FindStepType("label")->clone(l);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->comment, "L1");
    EXPECT_EQ(c->flags, STEP_FLAG_COMMENTED);
    // The clone was never added to the program, so the test frees it through its own type.
    FindStepType("label")->free(c);
}

TEST_F(EditorTest, ACommentStepKeepsItsEditorStateAcrossSelections) {
    InsertStep(FindStepType("commentstep"));
    StepRecord* first = CurrentStep;
    ASSERT_NE(first, nullptr);
    ASSERT_GT(CurrentStepPanel, 0);
    int panel = CurrentStepPanel;
    ResetTextBox(panel, 2, "line one\nline two\n");  // COMMENTP_TEXTBOX
    SetCtrlAttribute(panel, 2, ATTR_TEXT_SELECTION_START, 5);
    SetCtrlAttribute(panel, 2, ATTR_TEXT_SELECTION_LENGTH, 3);
    // Program.modified is used as a counter, so the test compares it with its earlier value
    // instead of with 1.
    int modified = Program.modified;
    InsertStep(FindStepType("label"));  // selecting another step reads the first back
    EXPECT_EQ(Program.modified, modified + 1);
    SetCurrentStep(first);
    ShowCurrentStepPanel();
    EXPECT_EQ(UiTestShownText(CurrentStepPanel, 2), "line one\nline two\n");
    int start = 0, length = 0;
    GetCtrlAttribute(CurrentStepPanel, 2, ATTR_TEXT_SELECTION_START, &start);
    GetCtrlAttribute(CurrentStepPanel, 2, ATTR_TEXT_SELECTION_LENGTH, &length);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(length, 3);
    // In operator mode editing never marks the program modified.
    OperatorMode = 1;
    ResetTextBox(CurrentStepPanel, 2, "changed");
    modified = Program.modified;
    SetCurrentStep(Program.steps[0]);
    EXPECT_EQ(Program.modified, modified);
    // The mode is global and would otherwise carry over into later tests in the same process.
    OperatorMode = 0;
}

TEST_F(EditorTest, OperatorModeMovesStartWhereCopyStood) {
    // Positions are read before the mode changes, since entering it moves the buttons. Stop shifts
    // left by the same distance as Start, which keeps the gap between them: with Copy at 100,
    // Start at 180 and Stop at 220, d is 80 and Stop lands at 140.
    int copyLeft = MainCtrlAttr(MP_TOOL_COPY, ATTR_LEFT);
    int stopLeft = MainCtrlAttr(MP_STOP, ATTR_LEFT);
    int d = MainCtrlAttr(MP_START, ATTR_LEFT) - copyLeft;
    DimEditControls(0);  // saving enabled: the read-only editing item dimmed
    EXPECT_EQ(GetMainMenuItemDimmed(MENU_MAIN, MNU_FILE_EDIT_READONLY), 1);
    EXPECT_EQ(GetMainMenuItemDimmed(MENU_MAIN, MNU_STEPS), 0);
    EXPECT_EQ(MainCtrlAttr(MP_USE_TSTLIST, ATTR_VISIBLE), 1);
    DimEditControls(1);
    EXPECT_EQ(GetMainMenuItemDimmed(MENU_MAIN, MNU_FILE_EDIT_READONLY), 0);
    EXPECT_EQ(MainCtrlAttr(MP_USE_TSTLIST, ATTR_VISIBLE), 0);
    EnterOperatorMode();
    EXPECT_EQ(MainCtrlAttr(MP_START, ATTR_LEFT), copyLeft);
    EXPECT_EQ(MainCtrlAttr(MP_STEP, ATTR_LEFT), copyLeft);
    EXPECT_EQ(MainCtrlAttr(MP_STOP, ATTR_LEFT), stopLeft - d);
    EXPECT_EQ(MainCtrlAttr(MP_TOOL_COPY, ATTR_VISIBLE), 0);
    EXPECT_EQ(GetMainMenuItemDimmed(MENU_MAIN, MNU_FILE_SAVE), -1);  // discarded
    EXPECT_EQ(GetMainMenuItemDimmed(MENU_MAIN, MNU_STEPS), 1);
    OperatorMode = 0;
    StepsHooks.setStepPanelsMode();
}

}  // namespace
