// Find and replace, undo, context menus, indentation and copying of the
// extended text boxes, worked through the real widgets.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/ini.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "test_util.h"
#include "test_paths.h"

namespace {

const int kCtrl = VAL_MENUKEY_MODIFIER;

std::string Text(int panel, int box) { return UiTestCtrlValText(panel, box); }
int Attr(int panel, int control, int attr) {
    int v = -1;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}
void Select(int panel, int box, int start, int length) {
    SetCtrlAttribute(panel, box, ATTR_TEXT_SELECTION_START, start);
    SetCtrlAttribute(panel, box, ATTR_TEXT_SELECTION_LENGTH, length);
}
// A control of a panel built in code, found by its label (and style).
int CtrlByLabel(int panel, const char* label, int style = 0) {
    // Follows the panel's own chain of controls and returns the first whose label matches exactly,
    // line breaks included; style 0 accepts every kind. 0 means no such control, so check the
    // result before clicking it.
    int c = 0;
    GetPanelAttribute(panel, ATTR_PANEL_FIRST_CTRL, &c);
    while (c > 0) {
        char text[256] = {0};
        int s = 0;
        GetCtrlAttribute(panel, c, ATTR_LABEL_TEXT, text);
        GetCtrlAttribute(panel, c, ATTR_CTRL_STYLE, &s);
        if (std::string(text) == label && (!style || s == style)) return c;
        int next = 0;
        GetCtrlAttribute(panel, c, ATTR_NEXT_CTRL, &next);
        c = next;
    }
    return 0;
}
std::vector<int> CtrlsOfStyle(int panel, int style) {
    // The controls come in the order of the panel's chain. Tests rely on it: the first string
    // field of the replace panel is the text sought and the second its replacement, so rearranging
    // the panel changes what they fill in.
    std::vector<int> out;
    int c = 0;
    GetPanelAttribute(panel, ATTR_PANEL_FIRST_CTRL, &c);
    while (c > 0) {
        int s = 0;
        GetCtrlAttribute(panel, c, ATTR_CTRL_STYLE, &s);
        if (s == style) out.push_back(c);
        int next = 0;
        GetCtrlAttribute(panel, c, ATTR_NEXT_CTRL, &next);
        c = next;
    }
    return out;
}
std::string ItemName(int bar, int item) {
    char name[256] = {0};
    GetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, name);
    return name;
}
bool Shown(int panel) {
    int v = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, &v);
    return v != 0;
}

// Answers popups: menus by the item's text, confirmations and messages in
// turn; records everything shown.
struct Hook {
    // Taken from the front, one for each popup menu even if that menu lacks the item. Once the
    // list is empty, menus close without a choice.
    std::vector<std::string> menuChoices;  // item texts, one per popup menu
    std::vector<int> answers;              // confirm answers in turn
    std::vector<UiPopupRequest> shown;
    std::vector<std::vector<std::string>> menus;  // choosable items of each menu
    Hook() {
        // The lambda holds this object's address, so a Hook must stay where it was made and not be
        // copied; the destructor takes the hook off before that address goes.
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown.push_back(r);
            if (r.kind == UI_POPUP_MENU) {
                std::vector<std::string> names;
                for (int id : r.menuItems) names.push_back(ItemName(r.menuBar, id));
                menus.push_back(names);
                // 0 stands for no choice and remains when the wanted text is not among the
                // choosable items, as with a dimmed one.
                a.result = 0;
                if (!menuChoices.empty()) {
                    std::string want = menuChoices.front();
                    menuChoices.erase(menuChoices.begin());
                    for (int id : r.menuItems)
                        if (ItemName(r.menuBar, id) == want) a.result = id;
                }
            } else if (r.kind == UI_POPUP_CONFIRM) {
                // Without a prepared answer the reply is 0, no, so a test that means to replace or
                // clear must set one beforehand.
                a.result = answers.empty() ? 0 : answers.front();
                if (!answers.empty()) answers.erase(answers.begin());
            } else {
                a.result = 1;
            }
        });
    }
    ~Hook() { UiSetPopupHook({}); }
    std::vector<std::string> Messages() const {
        std::vector<std::string> m;
        for (auto& r : shown)
            if (r.kind == UI_POPUP_MESSAGE) m.push_back(r.title + "|" + r.text);
        return m;
    }
};

// Holds a shown panel with one text box. The members are public because the edit functions of the
// undo test reach panel, box and Key through a TextBoxTest pointer, which protected members would
// not allow.
class TextBoxTest : public ::testing::Test {
public:
    void SetUp() override {
        panel = NewPanel(0, "box", 40, 40, 300, 500);
        box = NewCtrl(panel, CTRL_TEXT_BOX, "", 4, 4);
        SetCtrlAttribute(panel, box, ATTR_WIDTH, 480);
        SetCtrlAttribute(panel, box, ATTR_HEIGHT, 280);
        SetCtrlAttribute(panel, box, ATTR_WRAP_MODE, VAL_LINE_WRAP);
        DisplayPanel(panel);
    }
    void TearDown() override {
        // The box is closed while its control still exists, and the pump then handles what is
        // still queued. Some tests have closed the box already, so CloseTextBox must put up with a
        // second call.
        CloseTextBox(panel, box);
        DiscardPanel(panel);
        UiTestPump(0);
    }
    // The text goes in before InitTextBox, so it becomes the base that undo can return to and is
    // no record itself. The focus comes last, so that the keys sent next find the box attached.
    // The entries argument sets the size of the history.
    UndoHistory* Attach(const char* text, int entries = 40) {
        ResetTextBox(panel, box, text);
        UndoHistory* h = InitTextBox(panel, box, 2048, entries);
        UiTestFocus(panel, box);
        return h;
    }
    // Some of what a key starts is only queued, so events are pumped before the test looks at the
    // text.
    void Key(int key) {
        UiTestKey(panel, box, key);
        UiTestPump(0);
    }
    void Caret(int at) { Select(panel, box, at, 0); }
    int panel = 0, box = 0;
};

// ------------------------------------------------------------------ search

TEST(FindInText, FoldsCaseAndLookAlikesAndKeepsTheWordRules) {
    // start and end bound where a match may begin, and end 0 means up to the end of the text; -1
    // is not found.
    struct Case {
        const char* pattern;
        int flags;
        const char* text;
        int start, end, found;
    } cases[] = {
        {"кабель", 0, "КАБЕЛЬ", 0, 0, 0},
        {"кабель", 0, "KAБEЛЬ", 0, 0, 0},       // K, A and E Latin
        {"кабель", FIND_MATCH_CASE, "КАБЕЛЬ", 0, 0, -1},
        {"з", 0, "3", 0, 0, -1},
        {"ё", 0, "ЁЖ", 0, 0, 0},
        {"abc", FIND_WHOLE_WORD, "abc1", 0, 0, 0},   // a digit after does not matter at 0
        {"abc", FIND_WHOLE_WORD, " abc1", 0, 0, -1},
        {"abc", FIND_WHOLE_WORD, "abc?", 0, 0, -1},
        {"ж", FIND_WHOLE_WORD, "Ёж", 0, 0, 1},
        {"x", FIND_LINE_START, "a\nx", 0, 0, 2},
        {"x", FIND_LINE_START, "ax", 0, 0, -1},
        {"45678", 0, "0123456789", 3, 5, 4},      // may run past the end bound
        {"56789", 0, "0123456789", 3, 5, -1},
        {"Abc", FIND_MATCH_CASE, "abc Abc", 0, 0, 4},
        {"", 0, "ab", 1, 0, 1},
        {"", 0, "ab", 2, 0, -1},
    };
    // With bounds 3 and 5, "45678" begins at 4 and is found though it runs on to 8, whereas
    // "56789" begins at 5 and is not. An empty pattern matches at the start position as long as a
    // character stands there: at 1 of "ab", not at 2.
    for (auto& c : cases)
        EXPECT_EQ(FindInText(c.pattern, c.flags, c.text, c.start, c.end), c.found) << c.pattern << " in " << c.text;
    // The result is the number of characters left from the first difference, 0 for equal texts: of
    // 4 characters, a difference in the last gives 1 and in the first gives 4. The last pair is
    // Cyrillic against Latin look-alikes.
    EXPECT_EQ(CompareTextNoCase("abcd", "ABCX", 4), 1);
    EXPECT_EQ(CompareTextNoCase("xbcd", "ABCD", 4), 4);
    EXPECT_EQ(CompareTextNoCase("МОСТ", "MOCT", 4), 0);
    // 0xA8 is the capital Ё in cp1251. It does not count as part of a word, which is why the
    // whole-word search finds ж right after it.
    EXPECT_EQ(IsWordChar(0xA8), 0);
    EXPECT_EQ(IsWordChar('_'), 1);
}

TEST(SearchHistory, NewestLastInTheTableAndFirstInBothLists) {
    std::memset(SearchHistory, 0, sizeof SearchHistory);
    BuildFindPanels();
    for (const char* t : {"a", "b", "c"}) AddSearchHistory(t);
    // A text already in the table moves to its end instead of standing there twice: a b c becomes
    // a c b.
    AddSearchHistory("b");
    EXPECT_STREQ(SearchHistory[0], "a");
    EXPECT_STREQ(SearchHistory[1], "c");
    EXPECT_STREQ(SearchHistory[2], "b");
    AddSearchHistory("B");  // case counts here
    EXPECT_STREQ(SearchHistory[3], "B");
    // 4 + 20 = 24 texts for 16 places: the 8 oldest, a c b B and t0 to t3, drop out, so t4 comes
    // first.
    for (int i = 0; i < 20; ++i) AddSearchHistory(("t" + std::to_string(i)).c_str());
    EXPECT_STREQ(SearchHistory[15], "t19");
    EXPECT_STREQ(SearchHistory[0], "t4");
    // both panels' drop-downs list it first
    for (int p : {FindPanel, ReplacePanel}) {
        auto rings = CtrlsOfStyle(p, CTRL_RING);
        ASSERT_FALSE(rings.empty());
        char label[300] = {0};
        GetLabelFromIndex(p, rings[0], 0, label);
        EXPECT_STREQ(label, "t19");
        int n = 0;
        GetNumListItems(p, rings[0], &n);
        EXPECT_EQ(n, 16);
    }
}

TEST(SearchHistory, KeptInTheRegistryStore) {
    TempDir dir;
    setenv("QRX_REGISTRY_USER", SysDiskPath((dir / "user.reg").c_str()).c_str(), 1);
    std::memset(SearchHistory, 0, sizeof SearchHistory);
    std::memset(ReplaceHistory, 0, sizeof ReplaceHistory);
    AddSearchHistory("провод");
    AddSearchHistory("X1:1");
    AddReplaceHistory("жгут");
    IniText out = Ini_New(0);
    SaveFindHistoriesToIni(out);
    ASSERT_TRUE(SaveIniToUserReg(out, "Software\\QRX6483\\Settings"));
    Ini_Dispose(out);
    std::memset(SearchHistory, 0, sizeof SearchHistory);
    std::memset(ReplaceHistory, 0, sizeof ReplaceHistory);
    IniText in = Ini_New(0);
    ASSERT_TRUE(LoadIniFromUserReg(in, "Software\\QRX6483\\Settings"));
    LoadFindHistoriesFromIni(in);
    Ini_Dispose(in);
    unsetenv("QRX_REGISTRY_USER");
    EXPECT_STREQ(SearchHistory[0], "провод");
    EXPECT_STREQ(SearchHistory[1], "X1:1");
    EXPECT_EQ(SearchHistory[2][0], 0);
    EXPECT_STREQ(ReplaceHistory[0], "жгут");
    EXPECT_EQ(ReplaceHistory[1][0], 0);
    EXPECT_FALSE(SaveIniToUserReg(nullptr, ""));
}

// ------------------------------------------------------------- find panels

TEST_F(TextBoxTest, FindForwardWrapsAndTellsWhenNothingIsFound) {
    Hook hook;
    // The search word stands at 0, in capitals at 9, and at 18, each time four characters long.
    Attach("один два\nОДИН три один");
    Caret(0);
    Key(kCtrl | 'F');
    ASSERT_TRUE(Shown(FindPanel));
    int field = CtrlsOfStyle(FindPanel, CTRL_STRING)[0];
    SetCtrlVal(FindPanel, field, "один");
    int find = CtrlByLabel(FindPanel, "Найти");
    ASSERT_GT(find, 0);
    std::vector<int> starts;
    for (int i = 0; i < 4; ++i) {
        UiTestClick(FindPanel, find);
        starts.push_back(Attr(panel, box, ATTR_TEXT_SELECTION_START));
        EXPECT_EQ(Attr(panel, box, ATTR_TEXT_SELECTION_LENGTH), 4);
    }
    // from the caret + 1, then the capitals, then round to the start
    EXPECT_EQ(starts, (std::vector<int>{9, 18, 0, 9}));
    // whole word and match case
    UiTestClick(FindPanel, CtrlByLabel(FindPanel, "Учитывать\nрегистр"));
    UiTestClick(FindPanel, find);
    EXPECT_EQ(Attr(panel, box, ATTR_TEXT_SELECTION_START), 18);  // not the capitals
    // "дин" occurs only inside the longer word, so the whole-word search fails: the selection
    // collapses and one message tells it.
    SetCtrlVal(FindPanel, field, "дин");
    UiTestClick(FindPanel, CtrlByLabel(FindPanel, "Слово\nцеликом"));
    UiTestClick(FindPanel, find);
    EXPECT_EQ(Attr(panel, box, ATTR_TEXT_SELECTION_LENGTH), 0);
    EXPECT_EQ(hook.Messages(), (std::vector<std::string>{"Поиск|Строка не найдена"}));
    // the options travel to the other panel
    int rcase = CtrlByLabel(ReplacePanel, "Учитывать\nрегистр"), v = 0;
    GetCtrlVal(ReplacePanel, rcase, &v);
    EXPECT_EQ(v, 1);
    // Both options go off again, or F3 below would look for ТРИ with match case on and miss the
    // три in small letters.
    SetCtrlVal(FindPanel, CtrlByLabel(FindPanel, "Учитывать\nрегистр"), 0);
    SetCtrlVal(FindPanel, CtrlByLabel(FindPanel, "Слово\nцеликом"), 0);
    // F3 finds on without the panel; Esc in the box hides it first
    Key(VAL_ESC_VKEY);
    EXPECT_FALSE(Shown(FindPanel));
    SetCtrlVal(FindPanel, field, "ТРИ");
    Caret(0);
    Key(VAL_F3_VKEY);
    EXPECT_EQ(Attr(panel, box, ATTR_TEXT_SELECTION_START), 14);
}

TEST_F(TextBoxTest, OpeningTakesAWordOrSwitchesToTheSelection) {
    Hook hook;
    Attach("alpha beta\ngamma\ndelta\n");
    Select(panel, box, 6, 4);
    Key(kCtrl | 'F');
    int field = CtrlsOfStyle(FindPanel, CTRL_STRING)[0];
    char text[300] = {0};
    GetCtrlVal(FindPanel, field, text);
    EXPECT_STREQ(text, "beta");
    EXPECT_EQ(Attr(FindPanel, field, ATTR_TEXT_SELECTION_LENGTH), 4);
    int fsel = CtrlByLabel(FindPanel, "Только в\nвыделенном"), rsel = CtrlByLabel(ReplacePanel, "Только в\nвыделенном");
    EXPECT_EQ(Attr(FindPanel, fsel, ATTR_DIMMED), 1);
    Select(panel, box, 0, 17);  // two whole lines
    // The block ends at 17, after the line end of gamma (11 + 6). Being whole lines it is treated
    // as the area to search, not as the text: the selection option comes on in both panels, and
    // the one-by-one Find of the replace panel is dimmed.
    Key(kCtrl | 'H');
    int v = 0;
    GetCtrlVal(FindPanel, fsel, &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Attr(FindPanel, fsel, ATTR_DIMMED), 0);
    GetCtrlVal(ReplacePanel, rsel, &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Attr(ReplacePanel, CtrlByLabel(ReplacePanel, "Найти"), ATTR_DIMMED), 1);
    // selection mode of Find searches only in the block
    SetCtrlVal(FindPanel, field, "delta");
    // delta begins at 17, the first character past the block, so the search must fail.
    Select(panel, box, 0, 17);
    UiTestClick(FindPanel, CtrlByLabel(FindPanel, "Найти"));
    EXPECT_EQ(hook.Messages(), (std::vector<std::string>{"Поиск|Строка не найдена"}));
    UiTestClick(ReplacePanel, CtrlByLabel(ReplacePanel, "Закрыть"));
    EXPECT_FALSE(Shown(ReplacePanel));
}

// The replace question is answered by keys typed into the box while it
// waits, as a person would.
std::vector<int> g_answerKeys;
int g_answerPanel = 0, g_answerBox = 0;
// Types one key per tick, and only while ReplaceAnswer is 0, that is, while the question still
// waits. The key leaves the list before it is sent, so a tick that comes during UiTestKey cannot
// send it twice.
int AnswerTick(int, int, int event, void*, int, int) {
    if (event == EVENT_TIMER_TICK && ReplaceAnswer == 0 && !g_answerKeys.empty()) {
        int k = g_answerKeys.front();
        g_answerKeys.erase(g_answerKeys.begin());
        UiTestKey(g_answerPanel, g_answerBox, k);
    }
    return 0;
}

TEST_F(TextBoxTest, ReplaceOneByOneAllAndCrossAndUndoThemBack) {
    Hook hook;
    UndoHistory* h = Attach("ab cd ab ab");
    int find = CtrlByLabel(ReplacePanel, "Найти");
    int all = CtrlByLabel(ReplacePanel, "Заменить\nВсё");
    int cross = CtrlByLabel(ReplacePanel, "Перекрестно\nзаменить - Всё");
    auto strings = CtrlsOfStyle(ReplacePanel, CTRL_STRING);
    ASSERT_EQ(strings.size(), 2u);
    // one by one: skip, replace, close
    Caret(0);
    Key(kCtrl | 'H');
    SetCtrlVal(ReplacePanel, strings[0], "ab");
    SetCtrlVal(ReplacePanel, strings[1], "XY");
    int timer = NewCtrl(panel, CTRL_TIMER, "", 0, 0);
    // The click on Find returns only after the questions are answered, so the keys must come from
    // a timer that runs meanwhile.
    InstallCtrlCallback(panel, timer, AnswerTick, nullptr);
    SetCtrlAttribute(panel, timer, ATTR_INTERVAL, 0.02);
    g_answerPanel = panel;
    g_answerBox = box;
    // Space skips, Enter replaces, Esc ends. The matches stand at 0, 6 and 9, and the one under
    // the caret counts, unlike in Find: 0 is skipped, 6 replaced, and 9 left when Esc comes.
    g_answerKeys = {' ', VAL_ENTER_VKEY, VAL_ESC_VKEY};
    UiTestClick(ReplacePanel, find);
    EXPECT_TRUE(g_answerKeys.empty());
    EXPECT_EQ(Text(panel, box), "ab cd XY ab");
    EXPECT_EQ(ReplaceAnswer, -1);
    // replace all
    Caret(0);
    hook.answers = {1};
    Key(kCtrl | 'H');
    UiTestClick(ReplacePanel, all);
    EXPECT_EQ(Text(panel, box), "XY cd XY XY");
    EXPECT_EQ(hook.Messages().back(), "|Выполнено замен 2");
    // cross replacement
    Key(kCtrl | 'H');
    SetCtrlVal(ReplacePanel, strings[0], "XY");
    SetCtrlVal(ReplacePanel, strings[1], "cd");
    hook.answers = {1};
    UiTestClick(ReplacePanel, cross);
    // The two texts change places. One replacement after the other would turn XY into cd and then
    // every cd into XY, leaving four times XY.
    EXPECT_EQ(Text(panel, box), "cd XY cd cd");
    EXPECT_EQ(hook.Messages().back(), "|Выполнено замен: 3 <=> 1");
    // nothing to replace
    SetCtrlVal(ReplacePanel, strings[0], "zz");
    UiTestClick(ReplacePanel, all);
    auto m = hook.Messages();
    EXPECT_EQ(m[m.size() - 2], "Поиск|Строка не найдена");
    EXPECT_EQ(m.back(), "|Ничего не найдено");
    // every replacement is a deletion and an insertion in the history
    const char* back[] = {"XY cd XY XY", "ab cd XY ab", "ab cd ab ab"};
    // Each target is a text from before one of the three operations: cross, all, one by one. The
    // second Ctrl+Z is pressed only if the first has not reached it, for a press too many would
    // run into the next operation.
    for (const char* t : back) {
        // a replacement takes two steps: the insertion, then the deletion
        Key(kCtrl | 'Z');
        if (Text(panel, box) != t) Key(kCtrl | 'Z');
        EXPECT_EQ(Text(panel, box), t);
    }
    EXPECT_EQ(CanUndo(h), 0);
    DiscardCtrl(panel, timer);
}

TEST_F(TextBoxTest, ReplaceAllInsideASelectionKeepsItsStartAndFitsItsLength) {
    Hook hook;
    hook.answers = {1};
    std::string text = "keep fiver and fiver and fiver here ....fiver";  // the last one lies outside
    Attach(text.c_str());
    Select(panel, box, 5, 35);
    Key(kCtrl | 'H');
    auto strings = CtrlsOfStyle(ReplacePanel, CTRL_STRING);
    SetCtrlVal(ReplacePanel, strings[0], "fiver");
    SetCtrlVal(ReplacePanel, strings[1], "ab");
    // a 35-character selection is a block
    int v = 0;
    GetCtrlVal(ReplacePanel, CtrlByLabel(ReplacePanel, "Только в\nвыделенном"), &v);
    ASSERT_EQ(v, 0);  // short selections without line ends are texts, not blocks
    SetCtrlVal(ReplacePanel, CtrlByLabel(ReplacePanel, "Только в\nвыделенном"), 1);
    Select(panel, box, 5, 35);
    UiTestClick(ReplacePanel, CtrlByLabel(ReplacePanel, "Заменить\nВсё"));
    EXPECT_EQ(Text(panel, box), "keep ab and ab and ab here ....fiver");
    EXPECT_EQ(Attr(panel, box, ATTR_TEXT_SELECTION_START), 5);
    // Three replacements of five characters by two shorten the selection by 9: 35 - 9 = 26.
    EXPECT_EQ(Attr(panel, box, ATTR_TEXT_SELECTION_LENGTH), 26);
    EXPECT_EQ(hook.Messages().back(), "|Выполнено замен 3");
    SetCtrlVal(ReplacePanel, CtrlByLabel(ReplacePanel, "Только в\nвыделенном"), 0);
}

// ------------------------------------------------------------------- undo

TEST_F(TextBoxTest, UndoAndRedoOverTypedEditsPastesAndReplaces) {
    auto type = [](const char* s) { return [s](TextBoxTest* t) { UiTestType(t->panel, t->box, s); UiTestPump(0); }; };
    // undone lists the text after each Ctrl+Z in turn down to the start. A space or a comma ends
    // the record being typed, and spaces in a row share one: "ab cd" is undone to "ab ", then
    // "ab", then "". Backspaces in a row are one record, and so is a paste, its space
    // notwithstanding. Typing over a selection makes two, the deletion and the insertion.
    struct Case {
        const char* start;
        int caret, selLength;
        std::function<void(TextBoxTest*)> edit;
        std::vector<std::string> undone;
    } cases[] = {
        {"", 0, 0, type("abc"), {""}},
        {"", 0, 0, type("ab cd"), {"ab ", "ab", ""}},
        {"", 0, 0, type("ab,"), {"ab", ""}},
        {"", 0, 0, type("ab  cd"), {"ab  ", "ab", ""}},
        {"abc", 3, 0, type("\b\b\b"), {"abc"}},
        {"hello world", 6, 5, type("xy"), {"hello ", "hello world"}},
        {"ab", 2, 0,
         [](TextBoxTest* t) {
             ClipboardPutText("Жгут 1");
             t->Key(VAL_MENUKEY_MODIFIER | 'V');
         },
         {"ab"}},
        {"X1 X2", 0, 0,
         [](TextBoxTest* t) {
             Hook hook;
             hook.answers = {1};
             t->Key(VAL_MENUKEY_MODIFIER | 'H');
             auto strings = CtrlsOfStyle(ReplacePanel, CTRL_STRING);
             SetCtrlVal(ReplacePanel, strings[0], "X");
             SetCtrlVal(ReplacePanel, strings[1], "Y");
             UiTestClick(ReplacePanel, CtrlByLabel(ReplacePanel, "Заменить\nВсё"));
         },
         {"2", "X1 X2"}},  // the prefix and suffix diff: "X1 X" went, "Y1 Y" came
    };
    for (auto& c : cases) {
        UndoHistory* h = Attach(c.start);
        Select(panel, box, c.caret, c.selLength);
        c.edit(this);
        std::string edited = Text(panel, box);
        std::vector<std::string> got;
        while (CanUndo(h)) {
            Key(kCtrl | 'Z');
            got.push_back(Text(panel, box));
        }
        EXPECT_EQ(got, c.undone) << c.start << " -> " << edited;
        for (size_t i = 0; i < c.undone.size(); ++i) Key(kCtrl | VAL_BACKSPACE_VKEY);
        EXPECT_EQ(Text(panel, box), edited) << "redo of " << c.start;
        EXPECT_EQ(CanRedo(h), 0);
        CloseTextBox(panel, box);
    }
}

// What a tool writes is one change: a replacement of the whole text is
// undone by one Ctrl+Z and redone by one Ctrl+Y (or Ctrl+Backspace), the
// change typed before it still apart; a box without the extension records
// nothing.
TEST_F(TextBoxTest, AToolsChangeIsOneChangeAndCtrlYRedoesIt) {
    UndoHistory* h = Attach("K1:1 = K1:1;");
    Caret(12);
    UiTestType(panel, box, " ");
    ResetTextBox(panel, box, "X1:1-2 = K1:1-2;\nX2:1 = K1:3;\n");
    // Called after the new text is in the box, and the pair makes a single history change. The
    // space typed before is not drawn into it, so the first Ctrl+Z returns to the text with that
    // space and a second one is needed to remove it.
    RecordToolTextChange(panel, box);
    const int recorded = UndoPosition(h);
    Key(kCtrl | 'Z');
    EXPECT_EQ(Text(panel, box), "K1:1 = K1:1; ");
    Key(kCtrl | 'Y');
    EXPECT_EQ(Text(panel, box), "X1:1-2 = K1:1-2;\nX2:1 = K1:3;\n");
    EXPECT_EQ(UndoPosition(h), recorded);
    Key(kCtrl | 'Z');
    Key(kCtrl | 'Z');
    EXPECT_EQ(Text(panel, box), "K1:1 = K1:1;");
    Key(kCtrl | VAL_BACKSPACE_VKEY);
    Key(kCtrl | VAL_BACKSPACE_VKEY);
    EXPECT_EQ(Text(panel, box), "X1:1-2 = K1:1-2;\nX2:1 = K1:3;\n");
    EXPECT_EQ(CanRedo(h), 0);
    CloseTextBox(panel, box);
    SetCtrlAttribute(panel, box, ATTR_CALLBACK_FUNCTION_POINTER, static_cast<void*>(nullptr));
    RecordToolTextChange(panel, box);  // no history: nothing happens
}

TEST_F(TextBoxTest, TypingOverASelectedWordMergesWithTheInsertedLetter) {
    UndoHistory* h = Attach("one word");
    Select(panel, box, 4, 4);
    UiTestType(panel, box, "ab");
    EXPECT_EQ(Text(panel, box), "one ab");
    EXPECT_EQ(UndoPosition(h), 2);  // the deletion, and "ab" as one insertion
    Key(kCtrl | 'Z');
    EXPECT_EQ(Text(panel, box), "one ");
    Key(kCtrl | 'Z');
    EXPECT_EQ(Text(panel, box), "one word");
    // the letter typed next merges with the inserted ones
    Key(kCtrl | VAL_BACKSPACE_VKEY);
    Key(kCtrl | VAL_BACKSPACE_VKEY);
    Caret(6);
    UiTestType(panel, box, "c");
    EXPECT_EQ(Text(panel, box), "one abc");
    EXPECT_EQ(UndoPosition(h), 2);
}

TEST_F(TextBoxTest, ModifiedFlagFollowsTheChangesAndTheDroppedRecords) {
    UndoHistory* h = Attach("", 5);
    EXPECT_EQ(IsUndoModified(h), 0);
    UiTestType(panel, box, "a");
    EXPECT_EQ(IsUndoModified(h), 1);
    ClearUndoModified(h);
    EXPECT_EQ(IsUndoModified(h), 0);
    Key(kCtrl | 'Z');
    EXPECT_EQ(IsUndoModified(h), 0);
    Key(kCtrl | VAL_BACKSPACE_VKEY);
    EXPECT_EQ(IsUndoModified(h), 1);
    Caret(1);
    // with 5 entries the sixth record drops the oldest; undo cannot reach
    // the base text any more
    UiTestType(panel, box, " b c d e");
    EXPECT_EQ(Text(panel, box), "a b c d e");
    while (CanUndo(h)) Key(kCtrl | 'Z');
    // Each space and each letter typed is a record of its own here, eight on top of the first, far
    // more than 5 entries hold. Undo therefore stops at a later text than the empty one, and since
    // the base cannot be reached the box stays modified.
    EXPECT_NE(Text(panel, box), "");
    EXPECT_EQ(IsUndoModified(h), 1);
    EXPECT_LE(UndoCount(h), 4);
}

TEST_F(TextBoxTest, ClearingTheWindowIsAChangeOfItsOwn) {
    Hook hook;
    UndoHistory* h = Attach("");
    UiTestType(panel, box, "abc def");
    Key(kCtrl | 'Z');
    // One undo leaves def waiting for redo, so that the test can see the clearing throw it away.
    ASSERT_EQ(Text(panel, box), "abc ");
    ASSERT_EQ(CanRedo(h), 1);
    // no: the text stays
    hook.menuChoices = {"Очистить окно"};
    hook.answers = {0};
    UiTestRightClick(panel, box);
    EXPECT_EQ(Text(panel, box), "abc ");
    hook.menuChoices = {"Очистить окно"};
    hook.answers = {1};
    UiTestRightClick(panel, box);
    EXPECT_EQ(Text(panel, box), "");
    ASSERT_FALSE(hook.shown.empty());
    EXPECT_EQ(hook.shown.back().title, "Сообщение оператору");
    EXPECT_EQ(hook.shown.back().text, "Удалить содержимое окна?");
    // A new change drops whatever could still be redone; def would no longer fit the emptied text.
    EXPECT_EQ(CanRedo(h), 0);
    Key(kCtrl | VAL_BACKSPACE_VKEY);  // redo has nothing pending
    EXPECT_EQ(Text(panel, box), "");
    Key(kCtrl | 'Z');
    EXPECT_EQ(Text(panel, box), "abc ");
    UiTestType(panel, box, "x");
    EXPECT_EQ(Text(panel, box), "abc x");
}

// ----------------------------------------------------------- context menus

TEST_F(TextBoxTest, ContextMenusWithAndWithoutHistoryAndTheViewMenu) {
    Hook hook;
    UndoHistory* h = Attach("text");
    Caret(4);
    UiTestRightClick(panel, box);
    ASSERT_EQ(hook.menus.size(), 1u);
    // nothing to undo or redo: both dimmed
    EXPECT_EQ(hook.menus[0], (std::vector<std::string>{"Вырезать (Ctrl+X)", "Копировать (Ctrl+C)", "Вставить (Ctrl+V)",
                                                       "Найти (Ctrl+F)", "Найти/Заменить (Ctrl+H)", "Очистить окно"}));
    UiTestType(panel, box, "s");
    UiTestRightClick(panel, box);
    EXPECT_EQ(hook.menus[1].size(), 7u);
    EXPECT_EQ(hook.menus[1][3], "Отменить (Ctrl+Z)");
    hook.menuChoices = {"Отменить (Ctrl+Z)"};
    UiTestRightClick(panel, box);
    EXPECT_EQ(Text(panel, box), "text");
    hook.menuChoices = {"Вернуть (Ctrl+BkSpc)"};
    UiTestRightClick(panel, box);
    EXPECT_EQ(Text(panel, box), "texts");
    EXPECT_EQ(CanRedo(h), 0);
    CloseTextBox(panel, box);
    // without a history: no undo items; Ctrl+Z does nothing
    EXPECT_EQ(InitTextBox(panel, box, 2048, 0), nullptr);
    SetCtrlAttribute(panel, box, ATTR_CALLBACK_DATA, static_cast<void*>(nullptr));
    UiTestRightClick(panel, box);
    EXPECT_EQ(hook.menus.back().size(), 6u);
    Key(kCtrl | 'Z');
    EXPECT_EQ(Text(panel, box), "texts");
    // the view menu
    int view = NewCtrl(panel, CTRL_TEXT_BOX, "", 200, 4);
    // On a plain text box the view attach gives no record, whereas a rich-text control gets one,
    // as the copying test shows. The view menu has no entries that change the text.
    EXPECT_EQ(InitViewTextBox(panel, view), nullptr);
    UiTestRightClick(panel, view);
    EXPECT_EQ(hook.menus.back(), (std::vector<std::string>{"Копировать (Ctrl+C)", "Найти (Ctrl+F)"}));
    DiscardCtrl(panel, view);
}

TEST_F(TextBoxTest, ContextMenuCutAndPasteGoThroughTheBox) {
    Hook hook;
    Attach("Реле К1 замкнуто");
    // Offset 5 length 3 is К1 with the space after it, so one space remains between the words, and
    // the paste at 0 brings its own.
    Select(panel, box, 5, 3);
    hook.menuChoices = {"Вырезать (Ctrl+X)"};
    UiTestRightClick(panel, box);
    UiTestPump(50);
    EXPECT_EQ(Text(panel, box), "Реле замкнуто");
    Caret(0);
    hook.menuChoices = {"Вставить (Ctrl+V)"};
    UiTestRightClick(panel, box);
    UiTestPump(50);
    EXPECT_EQ(Text(panel, box), "К1 Реле замкнуто");
    int locale = 0;
    ClipboardGetLocale(&locale);
    EXPECT_EQ(locale, 0x19);
}

// ------------------------------------------------------- keys and copying

TEST_F(TextBoxTest, TabAndShiftTabIndentWholeLines) {
    Attach("line1\nline2\nline3\nline4\nline5\n");
    // one line: to the next multiple of 4
    Select(panel, box, 2, 0);
    Key(VAL_TAB_VKEY);
    UiTestPump(50);
    // Tab at column 2 fills up to column 4 with two spaces in the middle of the word.
    EXPECT_EQ(Text(panel, box).substr(0, 8), "li  ne1\n");
    ResetTextBox(panel, box, "line1\nline2\nline3\nline4\nline5\n");
    // lines 2..5 selected, the end in column 0 of line 5: lines 2..4
    Select(panel, box, 6, 18);
    Key(VAL_TAB_VKEY);
    UiTestPump(100);
    EXPECT_EQ(Text(panel, box), "line1\n    line2\n    line3\n    line4\nline5\n");
    EXPECT_EQ(Attr(panel, box, ATTR_TEXT_SELECTION_START), 6);
    EXPECT_EQ(Attr(panel, box, ATTR_TEXT_SELECTION_LENGTH), 30);
    ResetTextBox(panel, box, "  a\n      b\nc");
    // Shift+Tab removes up to four spaces from each line: the two of the first line, four of the
    // six in the second. The selection ends at 12, column 0 of the last line, which therefore does
    // not count.
    Select(panel, box, 0, 12);
    Key(VAL_SHIFT_MODIFIER | VAL_TAB_VKEY);
    UiTestPump(100);
    EXPECT_EQ(Text(panel, box), "a\n  b\nc");
}

TEST_F(TextBoxTest, EnterKeepsTheIndentationOfTheLine) {
    Attach("   \tx");
    Caret(5);
    Key(VAL_ENTER_VKEY);
    UiTestPump(100);
    // Only the spaces at the start of the line are repeated; the tab ends the indentation and is
    // not copied.
    EXPECT_EQ(Text(panel, box), "   \tx\n   ");
    Caret(0);
    Key(VAL_ENTER_VKEY);
    UiTestPump(100);
    // At column 0 no indentation stands before the caret, so none is added; otherwise the line
    // would gain three spaces.
    EXPECT_EQ(Text(panel, box), "\n   \tx\n   ");
}

// Keys that come faster than the box takes them (a quick typist, a bar-code
// reader, xdotool) stay in their order through Enter and Tab, with the
// indent where it belongs; undo takes the break with its indent back.
TEST_F(TextBoxTest, KeysTypedQuicklyStayInTheirOrderThroughEnterAndTab) {
    // The second case is the strictest: the second Enter must see the two spaces that the first
    // one inserted, though both keys were posted before either was handled. Tab after ab fills to
    // column 4.
    struct Case {
        const char* start;
        std::vector<int> keys;
        const char* typed;
    } cases[] = {
        {"ab", {VAL_ENTER_VKEY, 'c', 'd'}, "ab\ncd"},
        {"  ab", {VAL_ENTER_VKEY, 'c', 'd', VAL_ENTER_VKEY, 'e'}, "  ab\n  cd\n  e"},
        {"ab", {VAL_TAB_VKEY, 'c', 'd'}, "ab  cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        UndoHistory* h = Attach(c.start);
        Caret(static_cast<int>(std::strlen(c.start)));
        // All posted before the box takes the first.
        for (int k : c.keys) FakeCtrlKeystroke(panel, box, k);
        UiTestPump(100);
        EXPECT_EQ(Text(panel, box), c.typed);
        while (CanUndo(h)) UndoTextChange(h);
        EXPECT_EQ(Text(panel, box), c.start);
        CloseTextBox(panel, box);
    }
}

TEST_F(TextBoxTest, CopyPutsTheTextWithTheRussianLocale) {
    Attach("Цепь X1:1 - X2:5");
    // Puts a different text there first, so that a copy doing nothing would be noticed.
    ClipboardPutText("old");
    Select(panel, box, 0, 4);
    Key(kCtrl | 'C');
    char* got = nullptr;
    int n = 0;
    ASSERT_EQ(ClipboardGetText(&got, &n), 0);
    EXPECT_STREQ(got, "Цепь");
    // ClipboardGetText hands out a block that the caller frees with std::free.
    std::free(got);
    int locale = 0;
    ClipboardGetLocale(&locale);
    // 0x19 is the Russian language id of Windows; a program that takes the plain text from the
    // clipboard can use the locale to read its single-byte letters.
    EXPECT_EQ(locale, 0x19);
    // the rich-text view copies RTF beside the text
    int rich = NewCtrl(panel, CTRL_ACTIVEX, "", 150, 4);
    RichTextBoxRec* rec = InitViewTextBox(panel, rich);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->tag, RICH_TEXT_BOX_TAG);
    RichTextSetText(panel, rich, "Жгут 7 годен");
    RichTextSetSelStart(panel, rich, 0);
    RichTextSetSelLength(panel, rich, 4);
    UiTestKey(panel, rich, kCtrl | 'C');
    std::string rtf;
    ASSERT_EQ(ClipboardGetRichText(rtf), 0);
    EXPECT_EQ(rtf.rfind("{\\rtf", 0), 0u);
    // The four letters of Жгут as cp1251 bytes, in the hexadecimal form RTF uses for characters
    // outside ASCII.
    EXPECT_NE(rtf.find("\\'c6\\'e3\\'f3\\'f2"), std::string::npos) << rtf;
    ASSERT_EQ(ClipboardGetText(&got, &n), 0);
    EXPECT_STREQ(got, "Жгут");
    std::free(got);
    ClipboardGetLocale(&locale);
    EXPECT_EQ(locale, 0x19);
    CloseTextBox(panel, rich);
    DiscardCtrl(panel, rich);
}

TEST_F(TextBoxTest, TheRichTextViewIsSearchedThroughItsText) {
    Hook hook;
    Attach("");  // the first full attach builds the panels
    int rich = NewCtrl(panel, CTRL_ACTIVEX, "", 150, 4);
    ASSERT_NE(InitViewTextBox(panel, rich), nullptr);
    // With \r\n counted as two, the word stands at 10 (8 + 2) and at 24 (10 + 12 + 2). The offsets
    // found in the text must be the control's own, or the selection would slip by one at each line
    // end.
    RichTextSetText(panel, rich, "Протокол\r\nЦепь 1 годна\r\nцепь 2 годна");
    RichTextSetSelStart(panel, rich, 0);
    UiTestKey(panel, rich, kCtrl | 'F');
    ASSERT_TRUE(Shown(FindPanel));
    int field = CtrlsOfStyle(FindPanel, CTRL_STRING)[0];
    SetCtrlVal(FindPanel, field, "ЦЕПЬ");
    UiTestKey(FindPanel, field, VAL_ENTER_VKEY);  // Enter in the field finds
    int start = -1, length = -1;
    RichTextGetSelStart(panel, rich, &start);
    RichTextGetSelLength(panel, rich, &length);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(length, 4);
    UiTestKey(panel, rich, VAL_F3_VKEY);
    RichTextGetSelStart(panel, rich, &start);
    EXPECT_EQ(start, 24);
    UiTestKey(panel, rich, VAL_F3_VKEY);  // round to the first again
    RichTextGetSelStart(panel, rich, &start);
    EXPECT_EQ(start, 10);
    EXPECT_TRUE(hook.Messages().empty());
    UiTestKey(panel, rich, VAL_ESC_VKEY);
    EXPECT_FALSE(Shown(FindPanel));
    CloseTextBox(panel, rich);
    DiscardCtrl(panel, rich);
}

// ---------------------------------------------------------------- pictures

TEST_F(TextBoxTest, FindReplacePanelAndContextMenuDrawn) {
    Attach("text");
    AddSearchHistory("X1:1");
    Key(kCtrl | 'H');
    // never the working folder: a run from the checkout would leave them there
    const char* dir = std::getenv("QRX_SHOT_DIR");
    // Paths inside the program are cp1251, while the environment and std::filesystem are given
    // UTF-8 here, so the folder is converted on the way in and back again for creating it.
    std::string base = dir ? cp1251::FromUtf8(dir) : Cp1251Path(QRX_PNG_DIR);
    std::filesystem::create_directories(cp1251::ToUtf8(base));
    EXPECT_EQ(UiTestSavePanelImage(ReplacePanel, (base + "/find_replace.png").c_str()), 0);
    EXPECT_EQ(UiTestSavePanelImage(FindPanel, (base + "/find.png").c_str()), 0);
    // the menu of the box, as it pops up
    int bar = 0, menu = 0;
    {
        // The hook lives only in this block: it catches the popup to learn its bar and menu, and
        // must be gone before the real menu is drawn. The typed letter makes undo available in the
        // picture.
        Hook hook;
        UiTestType(panel, box, "s");
        UiTestRightClick(panel, box);
        ASSERT_FALSE(hook.shown.empty());
        bar = hook.shown.back().menuBar;
        menu = hook.shown.back().menuId;
    }
    EXPECT_EQ(UiTestGrabMenu(bar, menu, (base + "/textbox_menu.png").c_str()), 0);
    // every check box is wide enough for its label beside the box
    for (int p : {FindPanel, ReplacePanel})
        for (int c : CtrlsOfStyle(p, CTRL_CHECK_BOX)) {
            char label[100] = {0}, font[100] = {0};
            int size = 0, h = 0, w = 0;
            GetCtrlAttribute(p, c, ATTR_LABEL_TEXT, label);
            GetCtrlAttribute(p, c, ATTR_TEXT_FONT, font);
            GetCtrlAttribute(p, c, ATTR_TEXT_POINT_SIZE, &size);
            std::string text = label;
            if (text.empty()) continue;  // the start-of-line box stands under its picture
            int widest = 0;
            // Splits the label at its line breaks. b is the end of the line and a moves past the
            // break: in "Слово\nцеликом" the pieces are 0 to 5 and 6 to 13, then a = 14 exceeds
            // the size and ends the loop. a may equal the size, which gives an empty last piece.
            for (size_t a = 0, b; a <= text.size(); a = b + 1) {
                b = text.find('\n', a);
                if (b == std::string::npos) b = text.size();
                GetTextDisplaySize(text.substr(a, b - a).c_str(), font, size, &h, &w);
                widest = std::max(widest, w);
            }
            EXPECT_GT(widest, 30) << text;
            // The 20 pixels leave room for the box itself; the check above makes sure that a
            // failed measurement of 0 does not pass.
            EXPECT_GE(Attr(p, c, ATTR_WIDTH), widest + 20) << text;
        }
    HidePanel(ReplacePanel);
}

}  // namespace
