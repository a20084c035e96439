// The message popup and its wrappers, answered through the popup hook or worked
// on the real panel as a person would, and the password popup.
#include "qrx_panel_constants.h"

#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "test_util.h"
#include "tests/platform/ui/panel_fit.h"

namespace {

// Leaves every popup open, as the hook's negative answer asks, and works it
// like a person: each action runs once on the event pump while it waits.
class Person {
public:
    using Action = std::function<void(int panel)>;
    // The popup works on the given panel, else on the active one.
    explicit Person(int popup = 0) {
        // The hook holds this object's address, so a Person must stay where it was built while the
        // hook is set. For each popup it notes the request and takes at most one action off the
        // front of the list, so the second popup gets the second Then(). A popup that finds the
        // list empty is left open with nobody to press a button.
        UiSetPopupHook([this, popup](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown.push_back(r);
            // The active panel is read here, while the popup is asking. A fixed panel number is
            // passed where the active panel need not be the popup, as in the test of a popup
            // during a run.
            panel = popup > 0 ? popup : GetActivePanel();
            // A result of -1 tells the popup that the hook gives no answer, so the real panel
            // stays open and waits.
            a.result = -1;
            if (!actions_.empty()) {
                // The action goes to the heap together with the panel number, because it runs
                // after this hook has returned. Run() takes over the pair and deletes it.
                auto* act = new std::pair<Action, int>(actions_.front(), panel);
                actions_.erase(actions_.begin());
                // Posting instead of calling lets the popup begin its wait first. An action called
                // right here would press buttons before the popup is ready for an answer.
                PostDeferredCall(Run, act);
            }
        });
    }
    // Without this the hook would keep a pointer to a dead Person, and the next popup would write
    // through it.
    ~Person() { UiSetPopupHook(nullptr); }
    Person& Then(Action a) {
        actions_.push_back(std::move(a));
        return *this;
    }
    std::vector<UiPopupRequest> shown;
    int panel = 0;

private:
    static void Run(void* data) {
        // The unique_ptr frees the pair on every way out of the action.
        std::unique_ptr<std::pair<Action, int>> act(static_cast<std::pair<Action, int>*>(data));
        act->first(act->second);
    }
    std::vector<Action> actions_;
};

int Attr(int panel, int control, int attr) {
    // Starts at -1, so a read that writes nothing does not pass for a 0 or a 1 in the checks.
    int v = -1;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}

// Reads a control's text into 1024 bytes with the terminator, which suits the short texts checked
// here. The very long message is checked through the recorded request instead.
std::string Text(int panel, int control) {
    char text[1024] = "";
    GetCtrlVal(panel, control, text);
    return text;
}

// Packs the arguments into the va_list that MsgPopupShow takes and returns the panel number. It
// does not wait for an answer, so a test that leaves the popup open must call MsgPopupClose
// itself.
int Show(int32_t flags, const char* b1, const char* b2, const char* b3, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int panel = MsgPopupShow(flags, "Проба", b1, b2, b3, 1, 1, 1, format, args);
    va_end(args);
    return panel;
}

// Like Show, but with a title of the caller's choice, for the check that the window is wide enough
// for it.
int ShowTitled(const char* title, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int panel = MsgPopupShow(MSGPOPUP_LEFT | MSGPOPUP_COURIER, title, "OK", nullptr, nullptr, 1, 1, 1, format, args);
    va_end(args);
    return panel;
}

// The message popup's panel, loaded once and kept.
int MessagePanel() {
    // The lambda runs at the first call, and later calls return the same number. This holds
    // because the message panel is hidden after an answer and not discarded, unlike the password
    // panel. The first call puts its own script on the popup, so it must come before the test sets
    // its hook.
    static int panel = [] {
        UiPopupScript script;
        script.Answer(1);
        return Show(0, "OK", nullptr, nullptr, "загрузка");
    }();
    return panel;
}

// The popup keeps its answer, the run flag, the main panel and the countdown time in globals that
// outlive a test, so tests of the popup belong in this fixture, which puts them back.
class Popup : public ::testing::Test {
protected:
    // Runs also when an ASSERT has ended the test early with a popup still open. MainPanel goes
    // back to 0 after the discard so that the next test does not discard a stale number.
    void TearDown() override {
        UiSetPopupHook(nullptr);
        MsgPopupClose();
        IsRunning = 0;
        if (MainPanel > 0) DiscardPanel(MainPanel);
        MainPanel = 0;
        AutoContinueSeconds = -1;
    }
};

// Each wrapper gets the same format and arguments, and the recorded request is compared with the
// table. The button position and the wrapper's result are kept apart because they can differ:
// "Нет" in MsgBoxYesNo is position 2 but result 0. Wrappers without a result return 0 from their
// lambda.
TEST_F(Popup, TypedWrappersAskWithTheirTitlesButtonsAndEscAnswers) {
    const std::string product = "QRX-6483";
    struct Case {
        const char* name;
        std::function<int()> ask;
        std::string title;
        std::vector<std::string> buttons;
        int escButton;  // the generic popup's code of the Esc button, 0 none
        int answer;     // the person presses this position
        int result;
    };
    const int b1 = VAL_GENERIC_POPUP_BTN1, b2 = VAL_GENERIC_POPUP_BTN2, b3 = VAL_GENERIC_POPUP_BTN3;
    const Case cases[] = {
        {"MsgBoxInfo", [] { MsgBoxInfo("Файл %s, %d%%", "a.txt", 5); return 0; }, product, {"OK"}, b1, 1, 0},
        {"MsgBoxError", [] { MsgBoxError("Файл %s, %d%%", "a.txt", 5); return 0; }, "ОШИБКА !", {"OK"}, b1, 1, 0},
        {"MsgBoxTitled", [] { MsgBoxTitled("ВНИМАНИЕ!", "Файл %s, %d%%", "a.txt", 5); return 0; }, "ВНИМАНИЕ!",
         {"OK"}, b1, 1, 0},
        {"MsgBoxTitledMono", [] { MsgBoxTitledMono("Список", "Файл %s, %d%%", "a.txt", 5); return 0; },
         "Список", {"OK"}, b1, 1, 0},
        {"MsgBoxYesNo yes", [] { return int(MsgBoxYesNo("Файл %s, %d%%", "a.txt", 5)); }, product,
         {"Да", "Нет"}, b2, 1, 1},
        {"MsgBoxYesNo no", [] { return int(MsgBoxYesNo("Файл %s, %d%%", "a.txt", 5)); }, product,
         {"Да", "Нет"}, b2, 2, 0},
        {"MsgBoxYesNoCancel", [] { return MsgBoxYesNoCancel("Файл %s, %d%%", "a.txt", 5); }, product,
         {"Да", "Нет", "Отмена"}, b3, 3, 3},
        {"MsgBoxYesNoAbort", [] { return MsgBoxYesNoAbort("Файл %s, %d%%", "a.txt", 5); }, product,
         {"Да", "Нет", "Прервать"}, b3, 2, 2},
        {"MsgBoxContRetryStop", [] { return MsgBoxContRetryStop("Сбой", "Файл %s, %d%%", "a.txt", 5); }, "Сбой",
         {"Продолжить", "Повторить", "Остановить"}, 0, 2, 2},
        {"MsgBoxContAbort", [] { return MsgBoxContAbort("Сбой", "Файл %s, %d%%", "a.txt", 5); }, "Сбой",
         {"Продолжить", "Прервать"}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiPopupScript script;
        script.Answer(c.answer);
        EXPECT_EQ(c.ask(), c.result);
        // Ends the test before Shown()[0] would read an empty list.
        ASSERT_EQ(script.Shown().size(), 1u);
        const UiPopupRequest& r = script.Shown()[0];
        EXPECT_EQ(r.title, c.title);
        // The doubled percent sign must come out as a single one, so the text is formatted exactly
        // once.
        EXPECT_EQ(r.text, "Файл a.txt, 5%");
        EXPECT_EQ(r.buttons, c.buttons);
        EXPECT_EQ(r.escapeButton, c.escButton);
        EXPECT_EQ(r.enterButton, b1);
        // The global keeps the raw position even where the wrapper translates it: 2 after "Нет",
        // while MsgBoxYesNo returned false.
        EXPECT_EQ(MsgPopupAnswer, c.answer);
    }
}

TEST_F(Popup, ButtonsAnswerByTheirPositionAmongTheShownOnes) {
    Person person;
    person.Then([](int p) {
        EXPECT_EQ(Attr(p, MSGPOPUP_BTN3, ATTR_VISIBLE), 0);
        char label[64] = "";
        GetCtrlAttribute(p, MSGPOPUP_BTN1, ATTR_LABEL_TEXT, label);
        EXPECT_STREQ(label, "Первая");
        EXPECT_EQ(UiTestClick(p, MSGPOPUP_BTN2), 0);
    });
    // The first label is null, so the two others move up: "Первая" takes BTN1, "Вторая" takes BTN2
    // and BTN3 is hidden. A click on BTN2 therefore gives 2, although "Вторая" was the third label
    // passed.
    EXPECT_EQ(MsgBoxCustom(0, "Выбор", nullptr, "Первая", "Вторая", 1, 1, 2, "Что делать?"), 2);
    ASSERT_EQ(person.shown.size(), 1u);
    EXPECT_EQ(person.shown[0].buttons, (std::vector<std::string>{"Первая", "Вторая"}));
    // Starts at 1 so that a failed read cannot look like a hidden panel.
    int visible = 1;
    GetPanelAttribute(person.panel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0) << "the popup is closed after the answer";
}

// The result is what each wrapper makes of its Esc button: "Нет" becomes 0 and "Отмена" 3.
// MsgBoxInfo returns nothing, so its case reads MsgPopupAnswer.
TEST_F(Popup, EscGivesTheEscAnswerOrNothingWhenThereIsNone) {
    struct Case {
        const char* name;
        std::function<int()> ask;
        int result;
    };
    const Case cases[] = {
        {"MsgBoxYesNo", [] { return int(MsgBoxYesNo("Удалить?")); }, 0},
        {"MsgBoxYesNoCancel", [] { return MsgBoxYesNoCancel("Сохранить?"); }, 3},
        {"MsgBoxInfo", [] { MsgBoxInfo("Готово"); return MsgPopupAnswer; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Person person;
        person.Then([](int p) {
            EXPECT_EQ(UiTestKey(p, MSGPOPUP_BTN1, VAL_ESC_VKEY), 0);
            // The answer stays at -1 while the popup waits, and storing another value ends the
            // wait. Without this line a dead Esc key would hang the test instead of failing it.
            if (MsgPopupAnswer < 0) MsgPopupAnswer = 99;  // Esc did nothing: end with a wrong answer
        });
        EXPECT_EQ(c.ask(), c.result);
    }
    Person person;
    person.Then([](int p) {
        UiTestKey(p, MSGPOPUP_BTN1, VAL_ESC_VKEY);
        // Gives a late answer time to arrive before the check that there is none. The click on the
        // third button then ends the wait.
        UiTestPump(50);
        EXPECT_EQ(MsgPopupAnswer, -1) << "Esc answers nothing here";
        UiTestClick(p, MSGPOPUP_BTN3);
    });
    EXPECT_EQ(MsgBoxContRetryStop("Сбой", "Нет связи"), 3);
}

// Enter presses the button that has the focus: the popup's default.
TEST_F(Popup, EnterGivesTheDefaultButtonsAnswer) {
    struct Case {
        const char* name;
        std::function<int()> ask;
        int result;
    };
    const Case cases[] = {
        {"MsgBoxYesNo", [] { return int(MsgBoxYesNo("Выйти из программы?")); }, 1},
        {"MsgBoxYesNoCancel", [] { return MsgBoxYesNoCancel("Сохранить?"); }, 1},
        {"focus on the second", [] { return MsgBoxCustom(0, "Проба", "Да", "Нет", "Отмена", 2, 2, 3, "%s", "?"); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Person person;
        person.Then([](int p) {
            // The key goes where the focus is: the popup's active button.
            EXPECT_EQ(UiTestKey(p, GetActiveCtrl(p), VAL_ENTER_VKEY), 0);
            UiTestPump(20);
            if (MsgPopupAnswer < 0) MsgPopupAnswer = 99;  // Enter did nothing: end with a wrong answer
        });
        EXPECT_EQ(c.ask(), c.result);
    }
}

// Two runs of the same popup: with 0.05 s the scripted button 2 answers, with 1.5 s nobody does
// and the countdown answers 1 by itself.
TEST_F(Popup, CountdownContinuesByItselfAfterItsTime) {
    {
        // The script lives in its own block so that it is gone before the test sets a hook of its
        // own.
        UiPopupScript script;
        script.Answer(2);
        AutoContinueSeconds = 0.05;  // too short: an ordinary popup
        EXPECT_EQ(MsgBoxCustom(MSGPOPUP_COUNTDOWN, "Пауза", "Дальше", "Стоп", nullptr, 1, 1, 2, "Ждём"), 2);
        // The time is used up by one popup, even one that did not count down, so a caller must set
        // it again before the next.
        EXPECT_EQ(AutoContinueSeconds, -1);
    }
    std::string first;
    int shownCountdown = -1;
    // Reads the countdown line while the popup is opening, before any time has run off, so it
    // still shows the full 1.5.
    UiSetPopupHook([&](const UiPopupRequest&, UiPopupAnswer& a) {
        int p = GetActivePanel();
        first = Text(p, MSGPOPUP_TMSG);
        shownCountdown = Attr(p, MSGPOPUP_TMSG, ATTR_VISIBLE);
        a.result = -1;  // nobody presses a button
    });
    AutoContinueSeconds = 1.5;
    double start = Timer();
    EXPECT_EQ(MsgBoxCustom(MSGPOPUP_COUNTDOWN, "Пауза", "Дальше", "Стоп", nullptr, 1, 1, 2, "Ждём"), 1);
    double took = Timer() - start;
    // The clock is started before the call, so the popup may not return earlier than its time. The
    // upper limit leaves room for a slow machine.
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(first, "продолжение через 1.5 с");
    EXPECT_EQ(shownCountdown, 1);
    // The hook refers to this function's locals and must be gone before they are.
    UiSetPopupHook(nullptr);
}

// First a short text, where the smallest sizes apply (panel 200, button 80), then a long one that
// pushes the sizes past them. The -1 answers leave the popup open for measuring.
TEST_F(Popup, IsSizedToItsTextAndButtons) {
    UiPopupScript script;
    script.Answer(-1);
    int p = Show(0, "OK", nullptr, nullptr, "Коротко");
    ASSERT_GT(p, 0);
    int width = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &width);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(Attr(p, MSGPOPUP_BTN1, ATTR_WIDTH), 80);
    MsgPopupClose();
    EXPECT_EQ(MsgPopupAnswer, 0) << "closed without an answer";

    script.Answer(-1);
    std::string wide(120, 'W');
    p = Show(MSGPOPUP_LEFT | MSGPOPUP_COURIER | MSGPOPUP_BOLD | MSGPOPUP_DARKRED | MsgPopupPointSize(16), "Да",
             "Нет, не сейчас", "Отмена", "%s\nвторая строка", wide.c_str());
    int msgW = Attr(p, MSGPOPUP_MSG, ATTR_WIDTH), msgH = Attr(p, MSGPOPUP_MSG, ATTR_HEIGHT);
    int btnW = Attr(p, MSGPOPUP_BTN1, ATTR_WIDTH), btnH = Attr(p, MSGPOPUP_BTN1, ATTR_HEIGHT);
    int height = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &width);
    GetPanelAttribute(p, ATTR_HEIGHT, &height);
    // The wider of text and button row decides. With a text of 1200 and buttons of 100 the row
    // needs 3 * 108 = 324, so the width is 1200 + 30 = 1230.
    EXPECT_EQ(width, std::max(msgW, 3 * (btnW + 8)) + 30);
    // The buttons start 20 below the text height, which leaves 12 of the 32 under them.
    EXPECT_EQ(height, msgH + btnH + 32);
    EXPECT_EQ(Attr(p, MSGPOPUP_MSG, ATTR_LEFT), (width - msgW) / 2);
    // Three buttons leave four equal gaps. For a width of 1230 and buttons of 100 the gap is 930 /
    // 4 = 232, which puts them at 232, 564 and 896. The remainder of the division ends up on the
    // right.
    int gap = (width - 3 * btnW) / 4;
    const int buttons[3] = {MSGPOPUP_BTN1, MSGPOPUP_BTN2, MSGPOPUP_BTN3};
    for (int i = 0; i < 3; ++i) {
        int b = buttons[i];
        EXPECT_EQ(Attr(p, b, ATTR_WIDTH), btnW) << "all as wide as the widest";
        EXPECT_EQ(Attr(p, b, ATTR_LEFT), gap + i * (btnW + gap));
        EXPECT_EQ(Attr(p, b, ATTR_TOP), msgH + 20);
    }
    // "Нет, не сейчас" needs more than the smallest width, and the other two buttons grow with it.
    EXPECT_GT(btnW, 80);
    char font[64] = "";
    GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_FONT, font);
    EXPECT_STREQ(font, "Courier New");
    EXPECT_EQ(Attr(p, MSGPOPUP_MSG, ATTR_TEXT_JUSTIFY), VAL_LEFT_JUSTIFIED);
    EXPECT_EQ(Attr(p, MSGPOPUP_MSG, ATTR_TEXT_BOLD), 1);
    EXPECT_EQ(Attr(p, MSGPOPUP_MSG, ATTR_TEXT_COLOR), VAL_DK_RED);
    EXPECT_EQ(Attr(p, MSGPOPUP_MSG, ATTR_TEXT_POINT_SIZE), 16);
    MsgPopupClose();
}

TEST_F(Popup, DuringARunItBlocksNoPanelAndDimsStopUntilTheAnswer) {
    MainPanel = LoadPanel(0, "QRX.uir", MP);
    ASSERT_GT(MainPanel, 0) << GetUILastErrorText();
    SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 0);  // offered, as during a run
    DisplayPanel(MainPanel);
    // The second pass needs Stop offered again, which the check at the end of the first pass makes
    // sure of.
    for (int running : {1, 0}) {
        SCOPED_TRACE(running ? "running" : "idle");
        IsRunning = running;
        // The argument is worked out before the constructor sets its hook, so the first loading of
        // the panel is not recorded by this Person.
        Person person(MessagePanel());
        person.Then([running](int p) {
            EXPECT_EQ(Attr(MainPanel, MP_STOP, ATTR_DIMMED), 1);
            // The same click on the main panel tells the two modes apart: during a run it gets
            // through, otherwise the popup blocks it.
            int r = UiTestClick(MainPanel, MP_MSG);
            if (running) EXPECT_NE(r, UIE_BLOCKED_BY_POPUP);
            else EXPECT_EQ(r, UIE_BLOCKED_BY_POPUP);
            EXPECT_EQ(UiTestClick(p, MSGPOPUP_BTN1), 0);
            if (MsgPopupAnswer < 0) MsgPopupAnswer = 99;
        });
        EXPECT_EQ(MsgBoxYesNo("Продолжить проверку?"), true);
        EXPECT_EQ(Attr(MainPanel, MP_STOP, ATTR_DIMMED), 0);
    }
}

// A Person without actions just notes the panel and leaves it open. MsgPopupNoWait returns at
// once, and the caller polls: 1 while the popup is open, 0 when it is answered or closed.
TEST_F(Popup, ALongRunningCallerPollsUpdatesAndClosesIt) {
    Person person;
    MsgPopupNoWait("Измерение", "Стоп", "Шаг %d", 1);
    int p = person.panel;
    ASSERT_GT(p, 0);
    EXPECT_EQ(MsgPopupPoll(), 1);
    MsgPopupSetText("Шаг %d из %d", 2, 5);
    EXPECT_EQ(Text(p, MSGPOPUP_MSG), "Шаг 2 из 5");
    EXPECT_EQ(UiTestClick(p, MSGPOPUP_BTN1), 0);
    EXPECT_EQ(MsgPopupPoll(), 0);
    EXPECT_EQ(MsgPopupAnswer, 1);

    MsgPopupNoWait("Измерение", "Стоп", "Шаг 3");
    MsgPopupClose();
    // Poll gives 0 in both cases, so the answer tells them apart: 1 for the pressed button, 0 for
    // a popup closed by its caller. The 1 from the popup before must not remain.
    EXPECT_EQ(MsgPopupAnswer, 0);
    EXPECT_EQ(MsgPopupPoll(), 0);
}

TEST_F(Popup, ALongMessageIsCutToTheBuffer) {
    UiPopupScript script;
    script.Answer(1);
    std::string huge(40000, 'x');
    MsgBoxInfo("%s", huge.c_str());
    ASSERT_EQ(script.Shown().size(), 1u);
    // 32767 characters and the terminator make 32768 bytes. The rest of the 40000 is dropped and
    // the popup still appears.
    EXPECT_EQ(script.Shown()[0].text, huge.substr(0, 32767));
}

// A short message under a long title: the window is wide enough to show the
// title whole beside the window system's buttons, as the fit checks measure it.
TEST_F(Popup, TheWindowIsAsWideAsItsTitleNeeds) {
    UiPopupScript script;
    script.Answer(-1);
    const int p = ShowTitled("Информация о цепях", "%s", "3 цепи");
    ASSERT_GT(p, 0);
    panelfit::Faults faults;
    panelfit::Title(UiPanelWidget(p), "the message popup", &faults);
    EXPECT_EQ(faults, panelfit::Faults{});
    int width = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &width);
    // At least, not exactly, since the text or the buttons may ask for more than the title does.
    EXPECT_GE(width, WindowWidthForTitle("Информация о цепях"));
    MsgPopupClose();
}

// The buffer is reused from block to block, so each check also shows that the former content has
// been replaced.
TEST_F(Popup, PasswordThroughTheHook) {
    char password[16] = "старый";
    {
        UiPopupScript script;
        script.Answer(1, "секрет");
        EXPECT_EQ(AskPassword("Введите пароль доступа к файлу", password, sizeof password, nullptr, 1), 1);
        EXPECT_STREQ(password, "секрет");
        ASSERT_EQ(script.Shown().size(), 1u);
        EXPECT_EQ(script.Shown()[0].text, "Введите пароль доступа к файлу");
    }
    {
        UiPopupScript script;
        script.Answer(1, "длинный пароль");
        // A size of 5 counts the terminator, so four letters are kept.
        EXPECT_EQ(AskPassword("Пароль", password, 5, nullptr, 0), 1);
        EXPECT_STREQ(password, "длин") << "cut to the caller's buffer";
    }
    {
        UiPopupScript script;
        script.Answer(0);
        EXPECT_EQ(AskPassword("Пароль", password, sizeof password, nullptr, 0), 0);
        // Cancelling empties the buffer, which still held "длин" from the block before.
        EXPECT_STREQ(password, "");
    }
}

// The last argument of 1 demands a typed password, and 0 lets OK be pressed on an empty field. The
// enable box is shown when the caller passes a variable for it and hidden for a null pointer.
TEST_F(Popup, PasswordPopupKeepsOkDimmedUntilSomethingIsTyped) {
    char password[32] = "x";
    int enable = 0;
    Person person;
    person.Then([](int p) {
        // OK is dimmed although the caller's buffer holds "x", so the old password does not count
        // as typed.
        EXPECT_EQ(Attr(p, PSWP_OK, ATTR_DIMMED), 1);
        EXPECT_EQ(Attr(p, PSWP_ENABLEMM, ATTR_VISIBLE), 1);
        EXPECT_EQ(Attr(p, PSWP_PSW, ATTR_PASSWORD_MASK), 1);
        EXPECT_EQ(Text(p, PSWP_MSG), "Введите пароль");
        EXPECT_EQ(UiTestType(p, PSWP_PSW, "ab7"), 0);
        EXPECT_EQ(Attr(p, PSWP_OK, ATTR_DIMMED), 0);
        EXPECT_EQ(UiTestShownText(p, PSWP_PSW).find("ab7"), std::string::npos) << "masked";
        UiTestClick(p, PSWP_ENABLEMM);
        UiTestClick(p, PSWP_OK);
    });
    EXPECT_EQ(AskPassword("Введите пароль", password, sizeof password, &enable, 1), 1);
    EXPECT_STREQ(password, "ab7");
    EXPECT_EQ(enable, 1);
    int panels = person.panel;
    int visible = 0;
    // Reading an attribute of a discarded panel gives a negative error code. The message popup, by
    // contrast, stays loaded.
    EXPECT_LT(GetPanelAttribute(panels, ATTR_VISIBLE, &visible), 0) << "the panel is discarded";

    Person other;
    other.Then([](int p) {
        EXPECT_EQ(Attr(p, PSWP_OK, ATTR_DIMMED), 0) << "an empty password may be given";
        EXPECT_EQ(Attr(p, PSWP_ENABLEMM, ATTR_VISIBLE), 0);
        UiTestType(p, PSWP_PSW, "zz");
        UiTestClick(p, PSWP_CANCEL);
    });
    EXPECT_EQ(AskPassword("Пароль", password, sizeof password, nullptr, 0), 0);
    // Neither the typed "zz" nor the "ab7" of the first popup may remain after Cancel.
    EXPECT_STREQ(password, "");
}

TEST(OperatorTextsHelper, RecordsPopupsAndTheStatusLine) {
    OperatorTexts said;
    MsgBoxError("Файл %s не найден", "a.txt");
    ShowStatusError("%s", "Сбой");
    // Title, text and status line are gathered in the order they appeared, each closed by a line
    // feed.
    EXPECT_EQ(said.Said(), "ОШИБКА !\nФайл a.txt не найден\nСбой\n");
}

}  // namespace
