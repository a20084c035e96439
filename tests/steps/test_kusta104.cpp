// The control-unit cyclogram step: the language checked without hardware,
// its messages and error positions, the editor's layout, and the loading
// into the KUSTA104 unit.
#include <cstring>
#include <string>

#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "steps/Kusta104Seq.h"
#include "steps_test_util.h"
#include "stepKUSTA104defseq.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

// Feeds cyclogram texts to ParseCyclograms and to the step that uses them, on a station read from
// a configuration file written for the test. LoadStation comes first in each test, as contact
// names are looked up among the loaded units. With a third argument of 0 ParseCyclograms checks
// the text, and with 1 it also needs the unit. It returns the number of cyclograms or -1, and then
// leaves a message in the status line and the error position in its second argument.
class Kusta104Step : public StepsTest {
protected:
    // A main unit, a KUSTA104 unit K1 with channels K:1-8 and an ASPEL with A:1-2.
    void LoadStation(bool withKusta = true) {
        cfgPath_ = Cp1251Path(TestScratchTestDir(), "/qrx-kusta.cfg");
        std::string text =
            "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
            "P1NCHANS = 4\nP1C1 = M:1-4\n"
            "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = c\nP1NCHANS = 2\n"
            "P1C1 = A:1-2\n";
        if (withKusta)
            text += "[INSTR3]\nTYPENAME = KUSTA104\nMODEL = KUSTA104\nNODRIVER = 1\nP1 = K1 1:3\nP1ID = k\n"
                    "P1NCHANS = 8\nP1C1 = K:1-8\n";
        ASSERT_EQ(SysWriteWholeFile(cfgPath_.c_str(), text.data(), text.size(), 0), 0);
        ASSERT_EQ(LoadInstrumentsCfg(cfgPath_.c_str()), 0);
        // With the unit, K:1 has to be found. Without it the right side is true and the assertion
        // holds whatever the search returns.
        ASSERT_NE(FindContactByName("K:1") != nullptr || !withKusta, false);
    }
    static std::string Status() { return StatusText; }
};

TEST_F(Kusta104Step, CheckedTextsAndTheirMessages) {
    LoadStation();
    struct Case {
        const char* text;
        // The number of cyclograms, or -1 for an error. The second text has the blocks #1, #2 and
        // #3 and gives 3, with or without a semicolon between them.
        int result;
        const char* message;  // the status line after it ("" for no error)
        const char* at;       // the text where reading stopped, NULL for no error
    } cases[] = {
        {"#1 {\n100: +K:1, -K:2;\n200;\n300: откл все\n}\n", 1, "", nullptr},
        {"#1 { 10: +(K:3, K:4); 20: выкл K:3 }; #2 { 0: переход 1 } #3 { 5: повтор 2; }", 3, "", nullptr},
        {"#1 { 10: +A:1 }", -1, "Контакт A:1 не принадлежит KUSTA104!", "A:1 }"},
        {"#1 { 10: +K:1 K:2 }", -1, "Ошибка синтаксиса", "K:2 }"},
        {"#1 { 10: +(K:1, K:2 }", -1, "Пропущен символ ')'", ""},  // at the end
        {"#1 { 10: +K:1", -1, "Ошибка синтаксиса", "K:1"},
        {"#1 { 10: вкл K:1 }", -1, "Ошибка синтаксиса", "вкл K:1 }"},
        {"#1 { 10: переход }", -1, "Ошибка синтаксиса", "}"},
        {"1 { 10; }", -1, "Ошибка синтаксиса", "1 { 10; }"},
    };
    for (const Case& c : cases) {
        // Clears the message of the case before, since a correct text is expected to leave the
        // line empty.
        ShowStatus(nullptr);
        // A position that no text has, so the check for at least 0 below also shows whether the
        // failed parse set it.
        int at = -5;
        EXPECT_EQ(ParseCyclograms(c.text, &at, 0), c.result) << U(c.text);
        if (c.result >= 0) {
            EXPECT_EQ(Status(), "") << U(c.text);
            // These cases have a null "at", which must not reach the comparison below.
            continue;
        }
        EXPECT_EQ(U(Status()), U(c.message)) << U(c.text);
        const std::string text = c.text;
        ASSERT_GE(at, 0);
        ASSERT_LE(at, static_cast<int>(text.size()));
        // The rest of the text from the error position, blanks skipped.
        std::string rest = text.substr(static_cast<size_t>(at));
        // "#1 { 10: +K:1 K:2 }" leaves "K:2 }", the contact that lacks its comma. When nothing but
        // blanks is left, the search returns npos and erase clears the string, which matches the
        // empty rest expected for the missing bracket.
        rest.erase(0, rest.find_first_not_of(" \t\n"));
        EXPECT_EQ(U(rest), U(c.at)) << U(c.text);
    }
}

TEST_F(Kusta104Step, WithoutAUnitOnlyTheCheckPasses) {
    LoadStation(false);
    // The text names no contact, so the check does not depend on channels that this station lacks.
    const char* text = "#4 { 0: повтор 3; 10: переход 4 }";
    int at = 0;
    EXPECT_EQ(ParseCyclograms(text, &at, 0), 1);
    ShowStatus(nullptr);
    EXPECT_EQ(ParseCyclograms(text, &at, 1), -1);
    EXPECT_EQ(Status(), "KUSTA104 не найден");
}

TEST_F(Kusta104Step, EmptyStepRunsAndDescribes) {
    LoadStation();
    StepRecord* s = Add("kusta104defseq", "циклы");
    ASSERT_NE(s, nullptr);
    StepTypeMethods* t = FindStepType("kusta104defseq");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->title, "Циклограммы KUSTA104");
    // A step without a text is no error: the run succeeds, and the description says that the
    // cyclograms are absent.
    EXPECT_EQ(t->run(s), 0);
    char out[1024] = "";
    t->describe(s, out, sizeof out);
    EXPECT_EQ(std::string(out), "    циклы\n    (Циклограммы KUSTA104)\nОписание циклограмм:\n<отсутствует>\n");
}

TEST_F(Kusta104Step, FailedRunShowsTheLineAndTheEditorIsLaidOut) {
    LoadStation();
    StepRecord* s = Add("kusta104defseq");
    ASSERT_NE(s, nullptr);
    StepTypeMethods* t = FindStepType("kusta104defseq");
    const int panel = t->show(s);
    ASSERT_GT(panel, 0);
    const char* text = "#1 {\n10: +K:1;\n20: +K:2 ;; \n}\n";
    SetCtrlVal(panel, KUSTAP_TEXTBOX, text);
    // Takes the text from the control into the record before the run; a result above 0 reports the
    // change.
    EXPECT_GT(t->readPanel(s), 0);
    EXPECT_EQ(t->run(s), -1);
    int start = 0, length = 0;
    GetCtrlAttribute(panel, KUSTAP_TEXTBOX, ATTR_TEXT_SELECTION_START, &start);
    GetCtrlAttribute(panel, KUSTAP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, &length);
    // The failed run selects the line with the doubled semicolon: it starts at 15, after lines of
    // 5 and 10 characters, and is 12 long, with its last blank but without the newline.
    EXPECT_EQ(std::string(text).substr(static_cast<size_t>(start), static_cast<size_t>(length)), "20: +K:2 ;; ");

    // The text takes all but the right column, which holds the buttons.
    SetPanelSize(panel, 500, 900);
    // Has to follow the resize, as the layout is made for the new height of 500 and width of 900.
    t->relayout(s);
    int bw = 0, bh = 0, bl = 0, tl = 0, tw = 0, ml = 0, mt = 0, mh = 0;
    GetCtrlAttribute(panel, KUSTAP_TEXTBOX, ATTR_WIDTH, &bw);
    GetCtrlAttribute(panel, KUSTAP_TEXTBOX, ATTR_HEIGHT, &bh);
    GetCtrlAttribute(panel, KUSTAP_TEXTBOX, ATTR_LEFT, &bl);
    GetCtrlAttribute(panel, KUSTAP_TRANSLATE, ATTR_LEFT, &tl);
    GetCtrlAttribute(panel, KUSTAP_TRANSLATE, ATTR_WIDTH, &tw);
    GetCtrlAttribute(panel, KUSTAP_TEXTMSG_5, ATTR_LEFT, &ml);
    GetCtrlAttribute(panel, KUSTAP_TEXTMSG_5, ATTR_TOP, &mt);
    GetCtrlAttribute(panel, KUSTAP_TEXTMSG_5, ATTR_HEIGHT, &mh);
    // The text box gets 900 - 122 = 778 in width and 500 - 24 = 476 in height, and the controls
    // below must fit into what is left on its right.
    EXPECT_EQ(bw, 900 - 122);
    EXPECT_EQ(bh, 500 - 24);
    EXPECT_GT(tl, bl + bw);
    EXPECT_LE(tl + tw, 900);
    EXPECT_GT(ml, bl + bw);
    EXPECT_LE(mt + mh, 500);
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/kusta104defseq.png";
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    ASSERT_EQ(UiTestSavePanelImage(panel, png.c_str()), 0);
}

}  // namespace
