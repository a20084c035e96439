// The operator-dialog steps: multiple choice, variable query, report-template
// query and report output, answered through the popup hook and through real
// clicks on their windows, with their editors and files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "script/Script.h"
#include "stepLog.h"
#include "stepLogVarPopup.h"
#include "stepMultiSelect.h"
#include "stepSetVars.h"
#include "steps/OperatorDialogs.h"
#include "steps_test_util.h"
#include "test_scratch.h"
#include "test_paths.h"
#include "steps/StepsInternal.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The action runs once a window of that title is the active panel (polled on
// the pump, as the step waits for its window).
std::string g_waitTitle;
// At most one action waits at a time. A second WhenWindowShows before the first has fired replaces
// both the title and the action.
std::function<void(int)> g_onWindow;
void PollForWindow(void*) {
    int top = GetActivePanel();
    // The empty start value stands when there is no active panel or the title can't be read.
    // Because top is tested again below, a wait for the title "" is met only by a real untitled
    // panel, not by the absence of one.
    char title[256] = "";
    if (top > 0) GetPanelAttribute(top, ATTR_TITLE, title);
    if (top > 0 && g_waitTitle == title && g_onWindow) {
        // The local copy keeps the closure alive while it runs, and the global is emptied before
        // the call. The action therefore fires once and may itself register the next one without
        // destroying the function that is executing.
        auto action = g_onWindow;
        g_onWindow = nullptr;
        action(top);
        return;
    }
    // Posting itself again instead of looping returns control to the pump between checks, so the
    // step can go on to open its window.
    PostDeferredCall(PollForWindow, nullptr);
}
// Must be called before the step or dialog function runs, because that call does not return until
// its window is answered. The title is compared as a whole, not as a part.
void WhenWindowShows(const std::string& title, std::function<void(int)> action) {
    g_waitTitle = title;
    g_onWindow = std::move(action);
    PostDeferredCall(PollForWindow, nullptr);
}

// Inside a window's action: a failed check still closes the window, so the
// step's wait ends.
#define EXPECT_OR_CLOSE(cond, panel, ok) \
    if (!(cond)) {                       \
        ADD_FAILURE() << #cond;          \
        UiTestClick(panel, ok);          \
        return;                          \
    }

// The controls of a panel of one style, in panel order.
std::vector<int> CtrlsOfStyle(int panel, int style) {
    std::vector<int> out;
    int c = 0;
    GetPanelAttribute(panel, ATTR_PANEL_FIRST_CTRL, &c);
    // Each pass overwrites c with the control that follows it; the value 0 after the last one ends
    // the loop. Panel order matters to the callers, which take element i as the control of variant
    // or question i.
    while (c > 0) {
        int s = 0;
        GetCtrlAttribute(panel, c, ATTR_CTRL_STYLE, &s);
        if (s == style) out.push_back(c);
        GetCtrlAttribute(panel, c, ATTR_NEXT_CTRL, &c);
    }
    return out;
}

// Reads an integer attribute of a control or, with control 0, of the panel itself. A failed read
// gives 0, so a missing attribute shows up as a failed comparison in the caller.
int Attr(int panel, int control, int attr) {
    int v = 0;
    if (control) GetCtrlAttribute(panel, control, attr, &v);
    else GetPanelAttribute(panel, attr, &v);
    return v;
}

// The window lies on the main panel's monitor.
void ExpectOnMainMonitor(int panel) {
    int monitor = 0;
    // An ASSERT in a void helper leaves only the helper. The calling test goes on and is marked as
    // failed.
    ASSERT_GE(GetMonitorFromPanel(MainPanel, &monitor), 0);
    int top = 0, left = 0, height = 0, width = 0;
    GetMonitorAttribute(monitor, ATTR_TOP, &top);
    GetMonitorAttribute(monitor, ATTR_LEFT, &left);
    GetMonitorAttribute(monitor, ATTR_HEIGHT, &height);
    GetMonitorAttribute(monitor, ATTR_WIDTH, &width);
    // Panel and monitor coordinates are compared directly, so the monitor's own top and left
    // count: on a second monitor they need not be 0.
    int pt = Attr(panel, 0, ATTR_TOP), pl = Attr(panel, 0, ATTR_LEFT);
    int ph = Attr(panel, 0, ATTR_HEIGHT), pw = Attr(panel, 0, ATTR_WIDTH);
    EXPECT_GE(pl, left);
    EXPECT_LE(pl + pw, left + width);
    EXPECT_GE(pt, top);
    EXPECT_LE(pt + ph, top + height);
    // centred horizontally
    EXPECT_NEAR(pl + pw / 2, left + width / 2, 2);
}

// Every visible control lies inside the panel.
void ExpectControlsInside(int panel) {
    int w = Attr(panel, 0, ATTR_WIDTH), h = Attr(panel, 0, ATTR_HEIGHT);
    int c = 0;
    GetPanelAttribute(panel, ATTR_PANEL_FIRST_CTRL, &c);
    while (c > 0) {
        // Hidden controls are skipped because a window may keep them at any place, for example the
        // message control of a choice without a message.
        if (Attr(panel, c, ATTR_VISIBLE)) {
            Rect r{};
            ASSERT_EQ(UiTestCtrlRect(panel, c, &r), 0);
            // The control's id is added to a failure, as the loop would otherwise not tell which
            // control sticks out.
            EXPECT_GE(r.left, 0) << c;
            EXPECT_GE(r.top, 0) << c;
            EXPECT_LE(r.left + r.width, w) << c;
            EXPECT_LE(r.top + r.height, h) << c;
        }
        GetCtrlAttribute(panel, c, ATTR_NEXT_CTRL, &c);
    }
}

void SavePng(int panel, const std::string& name) {
    // The result of MakeDir is ignored because the folder usually exists from an earlier picture;
    // a folder that can't be used shows up as a failed save below.
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    std::string path = Cp1251Path(QRX_PNG_DIR) + "/" + name + ".png";
    // Only the saving is checked. The picture is for a person to look at and is not compared with
    // a reference.
    EXPECT_EQ(UiTestSavePanelImage(panel, path.c_str()), 0) << path;
}

// Offers two ways to answer a dialog. A scripted popups_->Answer is taken by the popup hook, and
// no window has to be clicked. When no answer is queued the real window opens, and an action set
// by WhenWindowShows must click it shut, otherwise the step keeps waiting.
class DialogTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        // Template parameters and global variables live outside the fixture, so values left by an
        // earlier test would otherwise decide whether a lookup finds something here.
        ClearUserTemplateParams();
        ResetGlobalVars();
    }
    void TearDown() override {
        // Dropped before anything else is torn down: the actions capture locals of the test body
        // by reference, and one that never fired would touch dead variables if a later window had
        // its title.
        g_onWindow = nullptr;
        ClearUserTemplateParams();
        StepsTest::TearDown();
    }
    StepTypeMethods* Type(const char* key) {
        StepTypeMethods* t = FindStepType(key);
        // Not an ASSERT, since that macro returns without a value and can't stand in a function
        // with a result. An unknown key gives null to the caller.
        EXPECT_NE(t, nullptr) << key;
        return t;
    }
    // A step of that type loaded from a "params" element, added to the program.
    StepRecord* AddLoaded(const char* key, const std::string& params, const char* comment = "") {
        // The record goes through the type's own load, the same entry a program file uses, so
        // cutting and defaults apply. The XML is closed straight after, so nothing in the record
        // may depend on the document afterwards.
        StepRecord* s = Add(key, comment);
        if (!s) return nullptr;
        XmlDocHandle doc = xmldoc_FromText(params.c_str(), 0);
        EXPECT_NE(doc, 0u) << U(params);
        if (!doc) return s;
        EXPECT_EQ(Type(key)->load(s, xmldoc_Root(doc)), 0);
        xmldoc_Close(doc);
        return s;
    }
    std::string Describe(StepRecord* s) {
        // The vector is zero-filled, so the result is an empty string if describe writes nothing.
        std::vector<char> text(65536);
        FindStepType(s->typeKey)->describe(s, text.data(), text.size());
        return text.data();
    }
    // Shows what a record holds without access to its private data: it is saved into a throwaway
    // document and one attribute is read back. The text "<absent>" keeps an attribute that was not
    // written apart from one written empty.
    std::string SavedAttr(StepRecord* s, const char* name) {
        XmlElemHandle root = 0;
        XmlDocHandle doc = xmldoc_Create("params", nullptr, &root);
        FindStepType(s->typeKey)->save(s, root);
        const char* v = xmlelem_FindAttr(root, name);
        // Copied into a string before the document is closed, because the attribute's text belongs
        // to that document.
        std::string out = v ? v : "<absent>";
        xmldoc_Close(doc);
        return out;
    }
    // The traced log entries since the start of the test that equal the text.
    int Logged(const std::string& text) const {
        // Compares whole entries, so the expected text must include its leading blanks and its
        // line break. TracedPart is for messages where only a piece is known.
        int n = 0;
        for (const std::string& l : TraceLines)
            if (l == text) ++n;
        return n;
    }
    bool TracedPart(const std::string& part) const {
        for (const std::string& l : TraceLines)
            if (Contains(l, part)) return true;
        return false;
    }
    // The index counts from 0, unlike the index in script texts, where $$A[2] means values[1]. A
    // missing variable or element gives -12345.0, which no test expects, so the comparison fails
    // instead of reading past the values.
    double Var(const char* name, int index = 0) {
        NumVar* v = LookupNumVar(name, 0);
        EXPECT_NE(v, nullptr) << name;
        return v && v->count > index ? v->values[index] : -12345.0;
    }
    // A global made with count elements, all 0.
    void MakeGlobal(const char* name, int count) {
        // The second argument decides what happens to an unknown name: 1 creates the variable, 0
        // only looks it up.
        NumVar* v = LookupNumVar(name, 1);
        ASSERT_NE(v, nullptr);
        v->count = count;
        // A single value is kept inside the variable itself and values points at it; only an array
        // gets memory of its own, which MemCalloc returns zeroed.
        if (count == 1) {
            v->values = &v->inlineValue;
            v->inlineValue = 0.0;
        } else {
            v->values = static_cast<double*>(MemCalloc(MEM_HERE, sizeof(double) * count));
        }
    }
};

// ---- multiple choice ---------------------------------------------------------------

const char kChoice[] =
    "<params Title=\"Выбор варианта\" Message=\"Какой адаптер?\" msgflags=\"0\" nSel=\"4\" "
    "msg0=\"Дальше\" label0=\"\" msg1=\"Пять\" label1=\"$$X = 5\" msg2=\"Прыжок\" label2=\"L1\" "
    "msg3=\"Нет переменной\" label3=\"$$НЕТ=3\"/>";

// The label decides what follows an answer. An empty label goes on with the next step, "$$X = 5"
// assigns and then goes on, and "L1" jumps over step b to the label step, so only c is recorded.
// The label of the fourth variant looks like an assignment, but its variable does not exist, so it
// is looked up as a label and the run ends there.
TEST_F(DialogTest, AChoiceGoesOnAssignsOrJumpsByItsLabel) {
    struct Case {
        const char* answer;
        std::vector<std::string> calls;
        double x;
        bool missingLabel;
    } cases[] = {
        {"1", {"mk", "b", "c"}, 0.0, false},
        {"2", {"mk", "b", "c"}, 5.0, false},
        {"3", {"mk", "c"}, 0.0, false},
        // no variable of that name: the whole field is a label, which is not there
        {"4", {"mk"}, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_EQ(NewTestProgram(), 0);
        // The recorded calls and the error text are shared by all cases and would otherwise carry
        // over from the previous run.
        RecCalls.clear();
        ExecErrorText.Clear();
        // The variable is made from inside the run, by the first recorded step, so it exists by
        // the time the choice is answered.
        RecAction = [this](const std::string& comment) {
            if (comment == "mk") MakeGlobal("$$X", 1);
            return 0;
        };
        Rec("mk");
        AddLoaded("multiselect", kChoice);
        Rec("b");
        Add("label", "L1");
        Rec("c");
        // Destroys the old script before the new one is constructed. A plain assignment would
        // construct the new one first and destroy the old one afterwards.
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
        // The first argument is the button, the second the entered text. The text is the variant's
        // number as the window lists it, counting from 1.
        popups_->Answer(1, c.answer);
        Run();
        EXPECT_EQ(RecCalls, c.calls);
        if (!c.missingLabel) {
            EXPECT_DOUBLE_EQ(Var("$$X"), c.x);
        }
        // The hook saw the window: its title, the message and the variants.
        ASSERT_FALSE(popups_->Shown().empty());
        const UiPopupRequest& shown = popups_->Shown().front();
        EXPECT_EQ(U(shown.title), U("Выбор варианта"));
        EXPECT_TRUE(Contains(shown.text, "Какой адаптер?\n1) Дальше\n2) Пять\n3) Прыжок")) << U(shown.text);
        // Compares two truth values, so the message must appear in the fourth case and must be
        // missing in the other three.
        EXPECT_EQ(TracedPart("Не найдена метка: $$НЕТ=3"), c.missingLabel);
    }
}

TEST_F(DialogTest, TheChoiceWindowIsSizedToItsVariantsAndAnsweredByClicks) {
    // Texts here are Windows-1251, one byte for each letter, so this is a variant of 60 wide
    // letters that has to push the window beyond its usual width.
    const std::string longText(60, 'Ж');
    MultiSelectVariant v[3] = {};
    std::snprintf(v[0].text, sizeof v[0].text, "%s", "первый");
    std::snprintf(v[1].text, sizeof v[1].text, "%s", longText.c_str());
    std::snprintf(v[2].text, sizeof v[2].text, "%s", "третий");
    // Filled by the action while the window is open and checked after it has closed. Capturing by
    // reference works because ShowMultiSelectPanel returns only after the action has clicked OK.
    int width = 0, margin = 0;
    std::string shownMsg;
    WhenWindowShows("Адаптер", [&](int p) {
        std::vector<int> radios = CtrlsOfStyle(p, CTRL_ROUND_RADIO_BUTTON);
        EXPECT_OR_CLOSE(radios.size() == 3u, p, MSELRP_OK);
        int on[3];
        for (int i = 0; i < 3; ++i) GetCtrlVal(p, radios[i], &on[i]);
        // A sum of 1 proves that exactly one button is set; the next check proves that it is the
        // first.
        EXPECT_EQ(on[0] + on[1] + on[2], 1);
        EXPECT_EQ(on[0], 1);
        width = Attr(p, 0, ATTR_WIDTH);
        // The distance from the right edge of the widest button to the right edge of the window.
        margin = width - Attr(p, radios[1], ATTR_LEFT) - Attr(p, radios[1], ATTR_WIDTH);
        shownMsg = UiTestShownText(p, MSELRP_MSG);
        // the OK button is below the last variant and centred
        EXPECT_GE(Attr(p, MSELRP_OK, ATTR_TOP), Attr(p, radios[2], ATTR_TOP) + Attr(p, radios[2], ATTR_HEIGHT));
        EXPECT_NEAR(Attr(p, MSELRP_OK, ATTR_LEFT) + Attr(p, MSELRP_OK, ATTR_WIDTH) / 2, width / 2, 1);
        ExpectOnMainMonitor(p);
        ExpectControlsInside(p);
        SavePng(p, "multiselect_run");
        // A click moves the choice; a click on the set one keeps it set.
        EXPECT_EQ(UiTestClick(p, radios[2]), 0);
        // A second click must not clear the button, otherwise the window could be confirmed with
        // no variant chosen.
        EXPECT_EQ(UiTestClick(p, radios[2]), 0);
        for (int i = 0; i < 3; ++i) GetCtrlVal(p, radios[i], &on[i]);
        EXPECT_EQ(on[0], 0);
        EXPECT_EQ(on[2], 1);
        EXPECT_EQ(UiTestClick(p, MSELRP_OK), 0);
    });
    const char* message = "Подключите 100% адаптер";
    // The font size is held in the flags from bit 8 on, here 14. The result 2 is the index of the
    // third variant counting from 0, while the answers given to the hook count from 1.
    EXPECT_EQ(ShowMultiSelectPanel("Адаптер", message, DLG_FLAG_LEFT | DLG_FLAG_COURIER | (14u << 8), 3, v), 2);
    EXPECT_EQ(U(shownMsg), U(message));  // '%' shown as written
    // The widest variant widens the window: 8 pixels before its button, 16 after.
    EXPECT_EQ(margin, 16);
    EXPECT_GT(width, 400);

    // A short list keeps the window at 200 pixels at least.
    WhenWindowShows("", [&](int p) {
        width = Attr(p, 0, ATTR_WIDTH);
        // A null message hides the message control.
        EXPECT_FALSE(Attr(p, MSELRP_MSG, ATTR_VISIBLE));
        UiTestClick(p, MSELRP_OK);
    });
    MultiSelectVariant two[2] = {{"да", ""}, {"нет", "L"}};
    EXPECT_EQ(ShowMultiSelectPanel("", nullptr, 0, 2, two), 0);
    EXPECT_EQ(width, 200);
    // With no variants the result is -1 and no window appears. No action is waiting at this point,
    // so an open window would have nobody to close it.
    EXPECT_EQ(ShowMultiSelectPanel("", nullptr, 0, 0, two), -1);
}

TEST_F(DialogTest, AChoiceIsRefusedOrBoundedBeforeAnyWindow) {
    // Two variants without a label.
    StepRecord* s = AddLoaded("multiselect",
                              "<params nSel=\"3\" msg0=\"a\" label0=\"\" msg1=\"b\" label1=\"\" msg2=\"c\" label2=\"L\"/>");
    // Calls the type's run directly instead of running the program, which gives the step's own
    // result code: -1 for a refusal, 0 to go on.
    EXPECT_EQ(Type("multiselect")->run(s), -1);
    EXPECT_EQ(U(StatusText), U("Пустое поле метки допускается только для одной позиции выбора!"));
    // No variants at all (from a file): nothing shown, the run goes on.
    StepRecord* none = AddLoaded("multiselect", "<params Title=\"t\" nSel=\"0\"/>");
    EXPECT_EQ(Type("multiselect")->run(none), 0);
    // Covers both runs above: neither the refused step nor the empty one reached the popup hook.
    EXPECT_TRUE(popups_->Shown().empty());

    // A file's counts and texts are cut to what the record holds.
    std::string longTitle(300, 'T'), longText(200, 'v'), longLabel(100, 'l');
    StepRecord* big = AddLoaded("multiselect", "<params Title=\"" + longTitle + "\" nSel=\"100000\" msg0=\"" +
                                                   longText + "\" label0=\"" + longLabel + "\"/>");
    // The count 100000 is cut to 256 entries, and the texts to 255, 127 and 63 characters.
    EXPECT_EQ(SavedAttr(big, "nSel"), "256");
    EXPECT_EQ(SavedAttr(big, "Title"), std::string(255, 'T'));
    EXPECT_EQ(SavedAttr(big, "msg0"), std::string(127, 'v'));
    EXPECT_EQ(SavedAttr(big, "label0"), std::string(63, 'l'));
    // With 256 entries the last index is 255. It is saved although the file gave it no label, and
    // index 256 does not exist.
    EXPECT_EQ(SavedAttr(big, "label255"), "");
    EXPECT_EQ(SavedAttr(big, "label256"), "<absent>");
}

// A stop does not close this window, so the operator still has to answer it, but the answer then
// has no effect. Button 1 belongs to "$$X = 5"; the run gives 0 and $$X stays 0.
TEST_F(DialogTest, AStopWhileTheChoiceIsOpenLeavesTheChoiceUndone) {
    MakeGlobal("$$X", 1);
    StepRecord* s = AddLoaded("multiselect", kChoice);
    WhenWindowShows("Выбор варианта", [](int p) {
        StopRequested = 1;
        // Lets the window handle events for a while with the stop raised; without it the check
        // below would pass before the window had a chance to react.
        UiTestPump(50);
        // the window is still there: a stop does not close it
        EXPECT_EQ(GetActivePanel(), p);
        std::vector<int> radios = CtrlsOfStyle(p, CTRL_ROUND_RADIO_BUTTON);
        EXPECT_OR_CLOSE(radios.size() == 4u, p, MSELRP_OK);
        UiTestClick(p, radios[1]);
        UiTestClick(p, MSELRP_OK);
    });
    EXPECT_EQ(Type("multiselect")->run(s), 0);
    EXPECT_DOUBLE_EQ(Var("$$X"), 0.0);
    // StopRequested is global, so a value left at 1 would also stop the runs of the following
    // tests.
    StopRequested = 0;
}

TEST_F(DialogTest, AnAssignmentChecksItsIndexAndItsValue) {
    MakeGlobal("$$A", 2);
    // The index in a label counts from 1: "$$A[2]=7" changes values[1], and index 3 is outside the
    // two elements. Without an index the first element is meant, so "$$A = (2*3)" puts 6 into
    // values[0]. A refused assignment must leave both elements at 0.
    struct Case {
        const char* label;
        int result;
        const char* status;
        double a0, a1;
    } cases[] = {
        {"$$A[2]=7", 0, "", 0, 7},
        {"$$A = (2*3)", 0, "", 6, 0},
        {"$$A[3]=1", -1, "Индекс за пределами массива", 0, 0},
        {"$$A[x]=1", -1, "Ошибка синтаксиса", 0, 0},
        {"$$A=abc", -1, "Ошибка синтаксиса", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NumVar* a = LookupNumVar("$$A", 0);
        a->values[0] = a->values[1] = 0.0;
        // Clears the status, so that the message of the previous case can't satisfy the check of
        // this one.
        ShowStatus(nullptr);
        StepRecord* s = AddLoaded("multiselect", std::string("<params nSel=\"1\" msg0=\"x\" label0=\"") + c.label + "\"/>");
        popups_->Answer(1, "1");
        EXPECT_EQ(Type("multiselect")->run(s), c.result);
        // The status column counts only for failures. After a success the status still holds the
        // text shown while the operator was being asked.
        EXPECT_EQ(U(StatusText), c.result ? U(c.status) : U("запрос оператору..."));
        EXPECT_DOUBLE_EQ(a->values[0], c.a0);
        EXPECT_DOUBLE_EQ(a->values[1], c.a1);
    }
}

TEST_F(DialogTest, TheChoiceEditorResizesItsTableAndTheFileRoundTrips) {
    // The path checked here is load, describe, show, readPanel, save and clone. The record changes
    // only through the editor, and SavedAttr shows what has arrived in it.
    StepTypeMethods* t = Type("multiselect");
    StepRecord* s = AddLoaded("multiselect",
                              "<params Title=\"Т\" Message=\"м\" msgflags=\"3841\" nSel=\"4\" msg0=\"a\" label0=\"$$v=1\" "
                              "msg1=\"b\" label1=\"$x\" msg2=\"c\" label2=\"L\" msg3=\"d\" label3=\"\"/>");
    // Only a label of the form $$name=value is described as an assignment. "$x" has a single '$',
    // so it is listed as a jump, and so is the empty label.
    EXPECT_EQ(U(Describe(s)), U("    (Окно мультивыбора)\nЗаголовок: Т\nСообщение:\nм\nВыбор вариантов:\n"
                                "1) a\n   $$v=1\n2) b\n   переход: $x\n3) c\n   переход: L\n4) d\n   переход: \n"));
    // The current step stays set for as long as the editor is used, because the control callbacks
    // called below are not given a record.
    SetCurrentStep(s);
    int p = t->show(s);
    ASSERT_GT(p, 0);
    // The flags 3841 are 15 * 256 + 1, which the editor has to split into size 15 and alignment 1,
    // with the font and bold bits clear.
    int pitch = 0, align = 0, font = 0, bold = 0;
    GetCtrlVal(p, MSELP_PITCH, &pitch);
    GetCtrlVal(p, MSELP_ALIGN, &align);
    GetCtrlVal(p, MSELP_FONT, &font);
    GetCtrlVal(p, MSELP_BOLD, &bold);
    EXPECT_EQ(pitch, 15);
    EXPECT_EQ(align, 1);
    EXPECT_EQ(font, 0);
    EXPECT_EQ(bold, 0);
    // readPanel reports whether the panel differs from the record: 0 here as nothing was edited, 1
    // after the changes further down.
    EXPECT_EQ(t->readPanel(s), 0);
    // An edit not yet read survives the change of the count from 4 to 2.
    SetTableCellVal(p, MSELP_TABLE, MakePoint(1, 2), "bb");
    SetCtrlVal(p, MSELP_NSELECT, 2);
    // Setting a value from code does not raise the control's event, so the commit that resizes the
    // table is called by hand.
    CallCtrlCallback(p, MSELP_NSELECT, EVENT_COMMIT, 0, 0, nullptr);
    int rows = 0;
    GetNumTableRows(p, MSELP_TABLE, &rows);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(SavedAttr(s, "msg1"), "bb");
    EXPECT_EQ(SavedAttr(s, "msg2"), "<absent>");
    // From 2 to 4: two empty rows after the kept ones.
    SetCtrlVal(p, MSELP_NSELECT, 4);
    CallCtrlCallback(p, MSELP_NSELECT, EVENT_COMMIT, 0, 0, nullptr);
    GetNumTableRows(p, MSELP_TABLE, &rows);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(SavedAttr(s, "msg0"), "a");
    // This entry held "d" before the table was cut to two rows. It comes back empty, so removed
    // rows are not remembered.
    EXPECT_EQ(SavedAttr(s, "msg3"), "");
    // Choosing 12 again stores no size; bold and Courier are kept.
    SetCtrlVal(p, MSELP_PITCH, 12);
    SetCtrlVal(p, MSELP_BOLD, 1);
    SetCtrlVal(p, MSELP_FONT, 1);
    EXPECT_EQ(t->readPanel(s), 1);
    // 7 is the alignment 1 plus two bits for bold and Courier. The bits from 8 on are 0; a stored
    // size of 12 would have added 3072.
    EXPECT_EQ(SavedAttr(s, "msgflags"), "7");
    SavePng(p, "multiselect_editor");
    SetCurrentStep(nullptr);

    // Saved and loaded into a new record: the same describe text.
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("params", nullptr, &root);
    ASSERT_EQ(t->save(s, root), 0);
    // The copy and the clone are made through the type directly and not added to the program, so
    // the test has to free them itself.
    StepRecord* copy = t->create(StepsHooks.stepTablePanel());
    ASSERT_EQ(t->load(copy, root), 0);
    EXPECT_EQ(Describe(copy), Describe(s));
    StepRecord* clone = t->clone(copy);
    // The original is freed before the clone is described, which shows that the clone shares no
    // table with it.
    t->free(copy);
    EXPECT_EQ(Describe(clone), Describe(s));
    t->free(clone);
    xmldoc_Close(doc);
}


// ---- variable query -----------------------------------------------------------------

const char kQuery[] =
    "<params Title=\"Запрос\" Message=\"Ответьте\" msgflags=\"0\" nolog=\"%d\" nSel=\"2\" "
    "msg0=\"Адаптер подключен\" type0=\"0\" var0=\"$$A\" value0=\"\" "
    "msg1=\"Напряжение\" type1=\"1\" var1=\"$$B\" value1=\"$$C\"/>";

std::string QueryParams(int nolog) {
    char text[1024];
    // kQuery is a format string, so its "%d" for nolog has to remain the only '%' in it.
    std::snprintf(text, sizeof text, kQuery, nolog);
    return text;
}

TEST_F(DialogTest, TheAnswersGoIntoGlobalsAndTheReportUnlessNoLog) {
    // Both passes set the variables alike; nolog only removes the three report lines.
    for (int nolog : {0, 1}) {
        SCOPED_TRACE(nolog);
        ResetGlobalVars();
        MakeGlobal("$$C", 1);
        LookupNumVar("$$C", 0)->values[0] = 2.5;
        TraceLines.clear();
        StepRecord* s = AddLoaded("queryvars", QueryParams(nolog));
        // One answer for each entry, in their order. The text "1" answers the yes/no question with
        // yes; "12.5%" gives the number 12.5, while the report line keeps the text as typed.
        popups_->Answer(1, "1").Answer(1, "12.5%");
        EXPECT_EQ(Type("queryvars")->run(s), 0);
        // $$A and $$B did not exist: both are made as plain globals.
        EXPECT_DOUBLE_EQ(Var("$$A"), 1.0);
        EXPECT_DOUBLE_EQ(Var("$$B"), 12.5);
        EXPECT_EQ(Logged("Установка переменных:\n"), nolog ? 0 : 1);
        EXPECT_EQ(Logged("    Адаптер подключен = Да\n"), nolog ? 0 : 1);
        EXPECT_EQ(Logged("    Напряжение = 12.5%\n"), nolog ? 0 : 1);  // the typed text, '%' as written
        ASSERT_GE(popups_->Shown().size(), 2u);
        EXPECT_EQ(U(popups_->Shown()[1].text), U("Напряжение"));
    }
}

// The first entry is a good yes/no question for $$A in all cases, and the second one is faulty. A
// fault that only the answer or the assignment reveals comes after the first question, so $$A is
// already 1. A bad variable name or default is found before anything is shown, so $$A stays 0.
TEST_F(DialogTest, AQueryFailsOnItsFirstBadEntryAndKeepsTheOnesBefore) {
    MakeGlobal("$$D", 2);
    struct Case {
        const char* entries;
        std::vector<std::string> answers;
        const char* status;
        bool shown;
    } cases[] = {
        {"msg1=\"n\" type1=\"1\" var1=\"$$D[3]\" value1=\"\"", {"1", "4"}, "Индекс за пределами массива", true},
        {"msg1=\"n\" type1=\"1\" var1=\"$$B\" value1=\"\"", {"1", "abc"}, "Ошибка синтаксиса", true},
        {"msg1=\"n\" type1=\"1\" var1=\"$B\" value1=\"\"", {}, "Ошибка синтаксиса", false},
        {"msg1=\"n\" type1=\"1\" var1=\"$$B\" value1=\"$$НЕТ\"", {}, "Ошибка синтаксиса", false},
        {"msg1=\"n\" type1=\"0\" var1=\"$$B\" value1=\"да\"", {}, "Ошибка синтаксиса", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        // $$A is put back to a single 0 for each case; otherwise the 1 kept from an earlier case
        // would hide a lost answer or look like a wrong one.
        NumVar* a = LookupNumVar("$$A", 1);
        a->count = 1;
        a->values = &a->inlineValue;
        a->inlineValue = 0.0;
        // A fresh script also empties the list of shown requests, which the check on c.shown
        // relies on.
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
        for (const std::string& answer : c.answers) popups_->Answer(1, answer);
        StepRecord* s = AddLoaded("queryvars", std::string("<params nSel=\"2\" msg0=\"y\" type0=\"0\" var0=\"$$A\" ") +
                                                   c.entries + "/>");
        EXPECT_EQ(Type("queryvars")->run(s), -1);
        EXPECT_EQ(U(StatusText), U(c.status));
        EXPECT_EQ(popups_->Shown().empty(), !c.shown);
        // The entry before the failing one keeps its answer.
        EXPECT_DOUBLE_EQ(a->inlineValue, c.shown ? 1.0 : 0.0);
    }
    StepRecord* none = AddLoaded("queryvars", "<params nSel=\"0\"/>");
    // A query without entries is an error, unlike a multiple choice without variants, which lets
    // the run go on.
    EXPECT_EQ(Type("queryvars")->run(none), -1);
}

TEST_F(DialogTest, TheQueryWindowShowsItsDefaultsAndIsAnsweredByClicks) {
    MakeGlobal("$$C", 1);
    LookupNumVar("$$C", 0)->values[0] = 1.0;
    // The zeroed entries have kind 0, a yes/no question shown as a check box; kind 1 is a number
    // shown as an input line.
    SetVarsEntry e[3] = {};
    std::snprintf(e[0].text, sizeof e[0].text, "%s", "Лампа горит");
    std::snprintf(e[0].variable, sizeof e[0].variable, "%s", "$$L");
    std::snprintf(e[0].value, sizeof e[0].value, "%s", "$$C");
    e[1].kind = 1;
    std::snprintf(e[1].text, sizeof e[1].text, "%s", "Ток, А");
    std::snprintf(e[1].variable, sizeof e[1].variable, "%s", "$$I");
    std::snprintf(e[1].value, sizeof e[1].value, "%s", "$$C");
    e[2].kind = 1;
    std::snprintf(e[2].text, sizeof e[2].text, "%s", "Номер");
    std::snprintf(e[2].variable, sizeof e[2].variable, "%s", "$$N");
    std::string shownCurrent, shownNumber;
    int width = 0;
    WhenWindowShows("Проверка", [&](int p) {
        std::vector<int> boxes = CtrlsOfStyle(p, CTRL_CHECK_BOX);
        std::vector<int> lines = CtrlsOfStyle(p, CTRL_STRING);
        EXPECT_OR_CLOSE(boxes.size() == 1u && lines.size() == 2u, p, SVARRP_OK);
        int on = 0;
        GetCtrlVal(p, boxes[0], &on);
        EXPECT_EQ(on, 1);  // the default $$C = 1
        shownCurrent = UiTestShownText(p, lines[0]);
        // The third entry has no default value, and its line starts with "0".
        shownNumber = UiTestShownText(p, lines[1]);
        // The question stands to the right of its input line.
        EXPECT_EQ(Attr(p, lines[0], ATTR_LABEL_LEFT), Attr(p, lines[0], ATTR_WIDTH) + 12);
        width = Attr(p, 0, ATTR_WIDTH);
        ExpectOnMainMonitor(p);
        ExpectControlsInside(p);
        SavePng(p, "queryvars_run");
        UiTestClick(p, boxes[0]);
        // Emptied first because typing adds to the "0" the line already holds.
        SetCtrlVal(p, lines[1], "");
        UiTestType(p, lines[1], "42");
        UiTestClick(p, SVARRP_OK);
    });
    EXPECT_EQ(ShowSetVarsPanel("Проверка", "Проверьте стенд", DLG_FLAG_COURIER, 0, 3, e), 0);
    EXPECT_EQ(shownCurrent, FormatExpValue(1.0));
    EXPECT_EQ(shownNumber, "0");
    EXPECT_GE(width, 200);
    EXPECT_DOUBLE_EQ(Var("$$L"), 0.0);
    EXPECT_DOUBLE_EQ(Var("$$I"), 1.0);
    EXPECT_DOUBLE_EQ(Var("$$N"), 42.0);
}

// A number field that holds no number: Enter (the default OK) is refused
// with the reason, the window stays; a number then ends it.
TEST_F(DialogTest, TheQueryWindowRefusesATextThatIsNoNumberAndSaysWhy) {
    SetVarsEntry e[1] = {};
    e[0].kind = 1;
    std::snprintf(e[0].text, sizeof e[0].text, "%s", "Ток, А");
    std::snprintf(e[0].variable, sizeof e[0].variable, "%s", "$$I");
    bool stayed = false;
    WhenWindowShows("Ток", [&](int p) {
        std::vector<int> lines = CtrlsOfStyle(p, CTRL_STRING);
        EXPECT_OR_CLOSE(lines.size() == 1u, p, SVARRP_OK);
        SetCtrlVal(p, lines[0], "");
        UiTestType(p, lines[0], "пять");
        // The key goes to the input line and not to the button, so this also tests that Enter
        // there acts as OK.
        UiTestKey(p, lines[0], VAL_ENTER_VKEY);
        // MsgPopupAnswer is negative as long as no answer has ended the window. It is stored here
        // and checked after the dialog has returned, together with the panel still being visible.
        stayed = MsgPopupAnswer < 0 && Attr(p, 0, ATTR_VISIBLE) == 1;
        SetCtrlVal(p, lines[0], "");
        UiTestType(p, lines[0], "2.5");
        UiTestKey(p, lines[0], VAL_ENTER_VKEY);
    });
    EXPECT_EQ(ShowSetVarsPanel("Ток", "", 0, 0, 1, e), 0);
    EXPECT_TRUE(stayed);
    ASSERT_EQ(popups_->Shown().size(), 2u);  // the window offered to the hook, then the refusal
    // The refusal names the question and quotes the typed text, so the operator can tell which
    // line is meant when there are several.
    EXPECT_EQ(U(popups_->Shown()[1].text), U("Ток, А: \"пять\" не число.\nВведите число."));
    EXPECT_DOUBLE_EQ(Var("$$I"), 2.5);
}

TEST_F(DialogTest, TheQueryEditorShowsTheKindsAndTheFileRoundTrips) {
    StepTypeMethods* t = Type("queryvars");
    StepRecord* s = AddLoaded("queryvars", QueryParams(1));
    // The default of $$B is described as the name $$C and not as its value, since it is evaluated
    // only when the step runs.
    EXPECT_EQ(U(Describe(s)), U("    (Окно запроса переменных)\nЗаголовок: Запрос\nСообщение:\nОтветьте\n"
                                "Запросы и переменные:\n"
                                "1) Адаптер подключен\n   тип:Да/Нет, переменая:$$A, значение:\n"
                                "2) Напряжение\n   тип:Число, переменая:$$B, значение:$$C\n"));
    SetCurrentStep(s);
    int p = t->show(s);
    ASSERT_GT(p, 0);
    char kind[64] = "";
    // Column 2 holds the kind. The cell gives its display text, while the file stores the number,
    // so "Число" here corresponds to type1="1".
    GetTableCellVal(p, SVARP_TABLE, MakePoint(2, 2), kind);
    EXPECT_EQ(U(kind), U("Число"));
    int nolog = 0;
    GetCtrlVal(p, SVARP_NOLOG, &nolog);
    EXPECT_EQ(nolog, 1);
    EXPECT_EQ(t->readPanel(s), 0);
    // Choosing the first item of the cell's list turns the second question into yes/no, which is
    // saved as type 0.
    SetTableCellValFromIndex(p, SVARP_TABLE, MakePoint(2, 2), 0);
    EXPECT_EQ(t->readPanel(s), 1);
    EXPECT_EQ(SavedAttr(s, "type1"), "0");
    SavePng(p, "queryvars_editor");
    SetCurrentStep(nullptr);
    // A kind the editor does not know is read as a number.
    StepRecord* odd = AddLoaded("queryvars", "<params nSel=\"1\" msg0=\"q\" type0=\"7\" var0=\"$$Q\"/>");
    EXPECT_EQ(SavedAttr(odd, "type0"), "1");
    StepRecord* clone = t->clone(s);
    EXPECT_EQ(Describe(clone), Describe(s));
    t->free(clone);
}

// ---- report-template query ------------------------------------------------------------

// A new folder of the scratch folder, its program's path (Windows-1251).
std::string TempFolder() {
    return Cp1251Path(TestScratchMake("qrx-dialogs"));
}

TEST_F(DialogTest, TheAnswerBecomesTheTemplateParameterOnce) {
    StepRecord* s = AddLoaded("logvarpopup", "<params Title=\"Серийный номер\" varName=\"&lt;СЕРИЯ&gt;  \"/>");
    popups_->Answer(1, "А-15%");
    EXPECT_EQ(Type("logvarpopup")->run(s), 0);
    EXPECT_EQ(SavedAttr(s, "varName"), "<СЕРИЯ>");  // its trailing blanks gone
    ReportTemplateParam* e = FindTemplateParam("<СЕРИЯ>");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(U(e->value), U("А-15%"));
    popups_->Answer(1, "Б-2");
    EXPECT_EQ(Type("logvarpopup")->run(s), 0);
    // The same address proves that the second answer went into the existing entry and no second
    // one was made for the name.
    EXPECT_EQ(FindTemplateParam("<СЕРИЯ>"), e);
    EXPECT_EQ(U(e->value), U("Б-2"));
    int named = 0;
    // Counts entries by name, ignoring case and passing over slots with an empty name.
    for (const ReportTemplateParam& p : ReportTemplateParams)
        if (p.name[0] && CompareNamesNoCase(p.name, "<СЕРИЯ>") == 0) ++named;
    EXPECT_EQ(named, 1);
    // A standard parameter takes the answer within its own storage.
    StepRecord* sn = AddLoaded("logvarpopup", "<params varName=\"&lt;OK_SERNUM&gt;\"/>");
    popups_->Answer(1, "SN-77");
    EXPECT_EQ(Type("logvarpopup")->run(sn), 0);
    // Read from the fixed place of this parameter in the table, so the test fails if the step
    // creates another entry of the same name.
    EXPECT_STREQ(ReportTemplateParams[TP_OK_SERNUM].value, "SN-77");
    // An empty answer changes nothing.
    popups_->Answer(1, "");
    StepRecord* empty = AddLoaded("logvarpopup", "<params varName=\"&lt;ПУСТО&gt;\"/>");
    EXPECT_EQ(Type("logvarpopup")->run(empty), 0);
    // The step still succeeds with 0, but no parameter is created, not even an empty one.
    EXPECT_EQ(FindTemplateParam("<ПУСТО>"), nullptr);
}

TEST_F(DialogTest, ATemplateQueryRefusesANameItCannotSet) {
    // The first two names fail the check for the form '<name>'. The other two have that form but
    // can't be set: <RESULT>, and a name of 33 characters including its brackets. The messages
    // differ, so each case also shows which check refused it.
    struct Case {
        const char* varName;
        const char* status;
    } cases[] = {
        {"СЕРИЯ", "ОШИБКА СЕРИЯ: параметр шаблона протокола должен быть формата '<имя>' !"},
        {"&lt;СЕРИЯ", "ОШИБКА <СЕРИЯ: параметр шаблона протокола должен быть формата '<имя>' !"},
        {"&lt;RESULT&gt;", "ОШИБКА <RESULT>: параметр шаблона протокола не может быть задан!"},
        {"&lt;ABCDEFGHIJKLMNOPQRSTUVWXYZ01234&gt;",
         "ОШИБКА <ABCDEFGHIJKLMNOPQRSTUVWXYZ01234>: параметр шаблона протокола не может быть задан!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.varName);
        // An answer is queued so that the test can't hang on an open window if the step asks
        // before it checks the name.
        popups_->Answer(1, "x");
        StepRecord* s = AddLoaded("logvarpopup", std::string("<params varName=\"") + c.varName + "\"/>");
        EXPECT_EQ(Type("logvarpopup")->run(s), -1);
        EXPECT_EQ(U(StatusText), U(c.status));
    }
}

TEST_F(DialogTest, AVariantsFileGivesItsNonEmptyLinesCutTo127) {
    std::string dir = TempFolder();
    std::string path = dir + "/варианты.txt";
    // The second line is empty and is left out, so the 200 characters become variant 1. They are
    // cut to 127, which with the terminator fills a row of 128.
    std::string text = "первый\r\n\r\n" + std::string(200, 'x') + "\n";
    ASSERT_EQ(SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0), 0);
    // Starts at -1 so that a count which is never written can't pass for a result.
    int count = -1;
    // The result is one block of 128-byte rows; the caller frees it with MemFree once it has
    // copied what it needs.
    char(*v)[128] = ReadVariantsFile(path.c_str(), &count);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(U(v[0]), U("первый"));
    EXPECT_EQ(std::string(v[1]), std::string(127, 'x'));
    MemFree(v);
    // '@' names a file below the documents folder.
    char docs[MAX_PATHNAME_LEN];
    // UserDocsFolder is global. It is pointed at the scratch folder for the '@' path and put back
    // afterwards, as other steps resolve their files with it.
    std::snprintf(docs, sizeof docs, "%s", UserDocsFolder);
    std::snprintf(UserDocsFolder, sizeof UserDocsFolder, "%s", dir.c_str());
    MakePath((dir + "/sub").c_str());
    std::string rel = dir + "/sub/v.txt";
    const char two[] = "один\nдва";
    // Written without the string's terminator. The last line has no line break either, and still
    // counts as a variant.
    ASSERT_EQ(SysWriteWholeFile(rel.c_str(), two, sizeof two - 1, 0), 0);
    v = ReadVariantsFile("@sub/v.txt", &count);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(U(v[1]), U("два"));
    MemFree(v);
    std::snprintf(UserDocsFolder, sizeof UserDocsFolder, "%s", docs);
    // Blanks only, or no file: no variants.
    ASSERT_EQ(SysWriteWholeFile(path.c_str(), " \n \n", 4, 0), 0);
    EXPECT_EQ(ReadVariantsFile(path.c_str(), &count), nullptr);
    // The count is set to 0 together with the null result, so a caller may loop over it without
    // testing the pointer.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadVariantsFile((dir + "/нет.txt").c_str(), &count), nullptr);
    // Decoded as every text file: a NUL is a blank, no line after it lost;
    // UTF-16 after its mark is read as the text it holds.
    const char nulText[] = "один\0два\nтри\n";
    // Built with an explicit length, because a constructor taking only the pointer would stop at
    // the embedded NUL and lose the rest.
    const std::string nul(nulText, sizeof nulText - 1);
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : cp1251::ToUtf16("один\r\nдва\r\nтри\r\n")) {
        // The mark FF FE announces the low byte first. The Cyrillic "о", U+043E, is therefore
        // written as 3E 04.
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> variants;
    };
    const Case cases[] = {{"nul", nul, {"один два", "три"}}, {"utf16", utf16, {"один", "два", "три"}}};
    for (const Case& c : cases) {
        ASSERT_EQ(SysWriteWholeFile(path.c_str(), c.bytes.data(), c.bytes.size(), 0), 0);
        v = ReadVariantsFile(path.c_str(), &count);
        ASSERT_NE(v, nullptr) << c.name;
        // Each row is copied up to its terminator into a string of its own, so the block can be
        // freed before the comparison.
        std::vector<std::string> got(v, v + count);
        MemFree(v);
        EXPECT_EQ(got, c.variants) << c.name;
    }
    // The shell needs the path as it is on disk, so the program's Windows-1251 path is converted
    // first.
    std::string cmd = "rm -rf '" + SysDiskPath(dir.c_str()) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(DialogTest, TheInputWindowOffersItsVariantsAndIsAnsweredByClicks) {
    std::string dir = TempFolder();
    std::string path = dir + "/оснастки.txt";
    std::string text = "Оснастка 1\nОснастка 2\nОснастка 3\n";
    ASSERT_EQ(SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0), 0);
    StepRecord* s = AddLoaded("logvarpopup", "<params Title=\"Оснастка\" Message=\"Выберите оснастку\" varName=\"&lt;FIX&gt;\" "
                                             "use_file=\"1\" file=\"" + path + "\" nSel=\"5\"/>");
    // The count 5 from the XML is not kept for a step that takes its variants from a file; the
    // three lines of the file decide instead.
    EXPECT_EQ(SavedAttr(s, "nSel"), "<absent>");
    int width = 0;
    std::string firstShown, chosenShown;
    WhenWindowShows("Оснастка", [&](int p) {
        std::vector<int> lines = CtrlsOfStyle(p, CTRL_STRING);
        std::vector<int> lists = CtrlsOfStyle(p, CTRL_LIST);
        EXPECT_OR_CLOSE(lines.size() == 1u && lists.size() == 1u, p, LVARRP_OK);
        // The line already holds the first variant when the window opens, so OK alone would choose
        // it.
        firstShown = UiTestShownText(p, lines[0]);
        width = Attr(p, 0, ATTR_WIDTH);
        EXPECT_EQ(Attr(p, lists[0], ATTR_WIDTH), width - 16);
        ExpectOnMainMonitor(p);
        ExpectControlsInside(p);
        SavePng(p, "logvarpopup_run");
        // The list index counts from 0, so 2 is the third variant. Selecting it copies its text
        // into the input line, and the line is what OK takes.
        EXPECT_EQ(UiTestSelectListItem(p, lists[0], 2), 0);
        chosenShown = UiTestShownText(p, lines[0]);
        UiTestClick(p, LVARRP_OK);
    });
    EXPECT_EQ(Type("logvarpopup")->run(s), 0);
    EXPECT_EQ(U(firstShown), U("Оснастка 1"));
    EXPECT_EQ(U(chosenShown), U("Оснастка 3"));
    EXPECT_EQ(width, 500);
    ReportTemplateParam* e = FindTemplateParam("<FIX>");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(U(e->value), U("Оснастка 3"));

    // Without variants only the input line; a stop meanwhile changes nothing.
    StepRecord* typed = AddLoaded("logvarpopup", "<params Title=\"Номер\" varName=\"&lt;NUM&gt;\"/>");
    WhenWindowShows("Номер", [&](int p) {
        EXPECT_TRUE(CtrlsOfStyle(p, CTRL_LIST).empty());
        std::vector<int> lines = CtrlsOfStyle(p, CTRL_STRING);
        EXPECT_OR_CLOSE(lines.size() == 1u, p, LVARRP_OK);
        UiTestType(p, lines[0], "777");
        // The stop is raised before the click. The typed text still reaches LogVarAnswer, but the
        // step then leaves the template parameter unset and returns 0.
        StopRequested = 1;
        UiTestClick(p, LVARRP_OK);
    });
    EXPECT_EQ(Type("logvarpopup")->run(typed), 0);
    EXPECT_EQ(U(LogVarAnswer), U("777"));
    EXPECT_EQ(FindTemplateParam("<NUM>"), nullptr);
    StopRequested = 0;
    std::string cmd = "rm -rf '" + SysDiskPath(dir.c_str()) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Enter is OK in the input window; an empty line asks before it leaves the
// parameter without a value: "Нет" keeps the window for the value.
TEST_F(DialogTest, TheTemplateQueryAsksBeforeAnEmptyAnswer) {
    StepRecord* s = AddLoaded("logvarpopup", "<params Title=\"Серийный номер\" varName=\"&lt;СЕРИЯ&gt;\"/>");
    bool stayed = false;
    WhenWindowShows("Серийный номер", [&](int p) {
        std::vector<int> lines = CtrlsOfStyle(p, CTRL_STRING);
        EXPECT_OR_CLOSE(lines.size() == 1u, p, LVARRP_OK);
        // Queued only now, when the window is already open. An answer queued before the run would
        // be taken by the hook as the answer to the window itself, and the question would never
        // come up.
        popups_->Answer(2);  // "Нет": back to the window
        UiTestKey(p, lines[0], VAL_ENTER_VKEY);
        stayed = MsgPopupAnswer < 0 && Attr(p, 0, ATTR_VISIBLE) == 1;
        // The line is still empty after the refused Enter, so this text becomes the whole value.
        UiTestType(p, lines[0], "А-7");
        UiTestKey(p, lines[0], VAL_ENTER_VKEY);
    });
    EXPECT_EQ(Type("logvarpopup")->run(s), 0);
    EXPECT_TRUE(stayed);
    ASSERT_EQ(popups_->Shown().size(), 2u);  // the window offered to the hook, then the question
    EXPECT_EQ(U(popups_->Shown()[1].text),
              U("Значение не введено: параметр протокола останется без значения.\nПродолжить без значения?"));
    ASSERT_NE(FindTemplateParam("<СЕРИЯ>"), nullptr);
    EXPECT_EQ(U(FindTemplateParam("<СЕРИЯ>")->value), U("А-7"));
    // "Да" goes on without a value: nothing is set
    StepRecord* empty = AddLoaded("logvarpopup", "<params Title=\"Номер\" varName=\"&lt;ПУСТО&gt;\"/>");
    WhenWindowShows("Номер", [&](int p) {
        // Queued inside the action for the same reason as above: the first request the hook sees
        // is the window, the second the question.
        popups_->Answer(1);
        UiTestClick(p, LVARRP_OK);
    });
    EXPECT_EQ(Type("logvarpopup")->run(empty), 0);
    EXPECT_EQ(FindTemplateParam("<ПУСТО>"), nullptr);
}

TEST_F(DialogTest, TheTemplateQueryEditorShowsByItsFileChoice) {
    StepTypeMethods* t = Type("logvarpopup");
    StepRecord* s = AddLoaded("logvarpopup", "<params Title=\"Т\" varName=\"&lt;A&gt;\" use_file=\"0\" nSel=\"2\" "
                                             "value0=\"один\" value1=\"два\"/>");
    EXPECT_EQ(U(Describe(s)), U("    (Окно запроса переменной шаблона протокола)\n"
                                "Переменная шаблона протокола: <A>\nЗаголовок: Т\n"
                                "Способ ввода: выбор из вариантов:\n1) один\n2) два\n"));
    SetCurrentStep(s);
    int p = t->show(s);
    ASSERT_GT(p, 0);
    // The table of variants and the file name exclude each other; the use_file choice decides
    // which of them is visible.
    EXPECT_TRUE(Attr(p, LVARP_TABLE, ATTR_VISIBLE));
    EXPECT_FALSE(Attr(p, LVARP_FILE, ATTR_VISIBLE));
    SavePng(p, "logvarpopup_editor");
    SetCtrlVal(p, LVARP_USEFILE, 1);
    // The switch happens in the commit callback, which setting the value from code does not call.
    CallCtrlCallback(p, LVARP_USEFILE, EVENT_COMMIT, 0, 0, nullptr);
    EXPECT_FALSE(Attr(p, LVARP_TABLE, ATTR_VISIBLE));
    EXPECT_TRUE(Attr(p, LVARP_FILE, ATTR_VISIBLE));
    SetCtrlVal(p, LVARP_FILE, "@v.txt");
    EXPECT_GT(t->readPanel(s), 0);
    SetCurrentStep(nullptr);
    EXPECT_EQ(U(Describe(s)), U("    (Окно запроса переменной шаблона протокола)\n"
                                "Переменная шаблона протокола: <A>\nЗаголовок: Т\n"
                                "Загрузка вариантов выбора из файла \"@v.txt\"\n"));
    EXPECT_EQ(SavedAttr(s, "file"), "@v.txt");
    // Switching to a file also drops the typed variants from what is saved, so the step has only
    // one source for them.
    EXPECT_EQ(SavedAttr(s, "nSel"), "<absent>");
    StepRecord* none = AddLoaded("logvarpopup", "<params varName=\"&lt;B&gt;\"/>");
    EXPECT_TRUE(Contains(Describe(none), "Способ ввода: ввод строки оператором\n"));
}

// ---- report output --------------------------------------------------------------------

TEST_F(DialogTest, ATemplateIsWrittenLineByLineExpanded) {
    // Set before the run, because the step replaces the name in its template with the value at the
    // time it writes.
    ASSERT_EQ(SetTemplateParamValue("<ИЗД>", "Блок 5"), 0);
    StepRecord* s = AddLoaded("logstep",
                              "<params Title=\"не пишется\" type=\"0\" "
                              "Message=\"Начало&#10;Изделие: &lt;ИЗД&gt;, готово на 100%&#10;  отступ&#10;"
                              "текст &quot;без конца&#10;конец\"/>");
    TraceLines.clear();
    // With type 0 no window is opened. Each line of the template is expanded on its own, so the
    // unclosed quote leaves only its own line unexpanded and the last line is still written.
    EXPECT_EQ(Type("logstep")->run(s), 0);
    EXPECT_EQ(Logged("Начало\n"), 1);
    EXPECT_EQ(Logged("Изделие: Блок 5, готово на 100%\n"), 1);
    EXPECT_EQ(Logged("  отступ\n"), 1);
    EXPECT_EQ(Logged("текст \"без конца\n"), 1);  // not expandable: written as it stands
    EXPECT_EQ(Logged("конец\n"), 1);
    // The title belongs to the window of type 1 and is left out of the description of type 0.
    EXPECT_FALSE(Contains(Describe(s), "не пишется"));
    StepRecord* empty = AddLoaded("logstep", "<params type=\"0\"/>");
    TraceLines.clear();
    EXPECT_EQ(Type("logstep")->run(empty), 0);
    // An empty template writes nothing at all, not even an empty line.
    EXPECT_TRUE(TraceLines.empty());
}

TEST_F(DialogTest, TheTemplateWindowWritesWhatTheOperatorLeavesOrNothingOnAStop) {
    const std::string params =
        "<params Title=\"Заключение\" type=\"1\" Message=\"Вывод: &lt;ИЗД&gt;&#10;Подпись: ____\"/>";
    StepRecord* s = AddLoaded("logstep", params);
    EXPECT_EQ(U(Describe(s)), U("    (Вывод в протокол)\nЗаголовок окна сообщения:\nЗаключение\nШаблон для вывода:\n"
                                "Вывод: <ИЗД>\nПодпись: ____\n"));
    // Through the hook: the operator's text as one entry, its line breaks kept.
    popups_->Answer(1, "Вывод: годен на 100%\nПодпись: Иванов");
    TraceLines.clear();
    EXPECT_EQ(Type("logstep")->run(s), 0);
    // Unlike type 0, the whole text is one entry, so it is compared with its inner line break and
    // the one added at the end.
    EXPECT_EQ(Logged("Вывод: годен на 100%\nПодпись: Иванов\n"), 1);
    ASSERT_FALSE(popups_->Shown().empty());
    // <ИЗД> has no value in this test, so the name itself remains in the text offered to the
    // operator.
    EXPECT_EQ(U(popups_->Shown().back().text), U("Вывод: <ИЗД>\nПодпись: ____"));

    // Through real keys and clicks.
    WhenWindowShows("Заключение", [](int p) {
        ExpectOnMainMonitor(p);
        SavePng(p, "logstep_run");
        UiTestType(p, LOGP_TEXTBOX, "!");
        UiTestClick(p, LOGP_OK);
    });
    TraceLines.clear();
    EXPECT_EQ(Type("logstep")->run(s), 0);
    bool found = false;
    // Looks for both pieces in the same entry, which leaves open where in the text the typed "!"
    // went.
    for (const std::string& l : TraceLines) found = found || (Contains(l, "!") && Contains(l, "Подпись: ____"));
    EXPECT_TRUE(found);

    // A stop closes the window and writes nothing.
    int seen = 0;
    WhenWindowShows("Заключение", [&seen](int p) {
        seen = p;
        // The action clicks nothing, so the run can return only if the step notices the stop and
        // closes the window by itself. The multiple choice behaves differently and stays open.
        StopRequested = 1;
    });
    TraceLines.clear();
    EXPECT_EQ(Type("logstep")->run(s), 0);
    EXPECT_GT(seen, 0);
    // The window is no longer the active panel, so it did not stay behind after the run.
    EXPECT_NE(GetActivePanel(), seen);
    for (const std::string& l : TraceLines) EXPECT_FALSE(Contains(l, "Подпись")) << U(l);
    StopRequested = 0;
}

TEST_F(DialogTest, TheReportStepEditorFollowsThePanelSize) {
    StepTypeMethods* t = Type("logstep");
    StepRecord* s = AddLoaded("logstep", "<params Title=\"Т\" type=\"1\" Message=\"шаблон\"/>");
    SetCurrentStep(s);
    int p = t->show(s);
    ASSERT_GT(p, 0);
    int type = 0;
    GetCtrlVal(p, LOGSTEPP_TYPE, &type);
    EXPECT_EQ(type, 1);
    // The starting sizes are read rather than written as numbers, so the test checks how the
    // layout changes and not the height of the panel itself.
    int h0 = Attr(p, 0, ATTR_HEIGHT), box0 = Attr(p, LOGSTEPP_TEXTBOX, ATTR_HEIGHT);
    int type0 = Attr(p, LOGSTEPP_TYPE, ATTR_TOP);
    // SetPanelSize takes the height first. The panel grows by 100 and becomes 700 wide; the text
    // box takes all of the extra height and the width less 6, while the type control keeps its
    // size and moves down by 100.
    SetPanelSize(p, h0 + 100, 700);
    // Resizing from code is followed by an explicit relayout, which moves the controls to the new
    // size.
    t->relayout(s);
    EXPECT_EQ(Attr(p, LOGSTEPP_TEXTBOX, ATTR_WIDTH), 694);
    EXPECT_EQ(Attr(p, LOGSTEPP_TEXTBOX, ATTR_HEIGHT), box0 + 100);
    EXPECT_EQ(Attr(p, LOGSTEPP_TYPE, ATTR_TOP), type0 + 100);
    ExpectControlsInside(p);
    SavePng(p, "logstep_editor");
    SetCtrlVal(p, LOGSTEPP_TYPE, 0);
    EXPECT_EQ(t->readPanel(s), 1);
    SetCurrentStep(nullptr);
    EXPECT_EQ(SavedAttr(s, "type"), "0");
}


// ---- the four in one run ---------------------------------------------------------------

TEST_F(DialogTest, ARunAsksQueriesAndWritesTheAnswersIntoTheReport) {
    AddLoaded("queryvars", "<params Title=\"Запрос\" nSel=\"2\" msg0=\"Адаптер подключен\" type0=\"0\" var0=\"$$A\" "
                           "msg1=\"Напряжение\" type1=\"1\" var1=\"$$B\" value1=\"1.5\"/>");
    AddLoaded("logvarpopup", "<params Title=\"Серийный номер\" varName=\"&lt;SN&gt;\"/>");
    AddLoaded("logstep", "<params type=\"0\" Message=\"Изделие &lt;SN&gt;: U = $$B, 100% проверено\"/>");
    // The order has to follow the program: two answers for the entries of the query, then one for
    // the template parameter.
    popups_->Answer(1, "1").Answer(1, "12.5").Answer(1, "А-15");
    TraceLines.clear();
    Run();
    EXPECT_EQ(Logged("    Напряжение = 12.5\n"), 1);
    // The query logs the text as typed, but the template prints the stored number, so the expected
    // text is built with FormatExpValue.
    EXPECT_EQ(Logged("Изделие А-15: U = " + std::string(FormatExpValue(12.5)) + ", 100% проверено\n"), 1);
    // No answer is left over, so each of the three questions was really asked.
    EXPECT_EQ(popups_->Pending(), 0u);
}

}  // namespace
