// Events reach the named callbacks with the run time's data and order when the
// test acts as a user; keys can be swallowed and replaced; the pump runs
// deferred calls and timers.
#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui_qt.h"

#include <QApplication>

namespace {

const Ev *Last(int panel, int control, int event) {
  for (auto it = g_events.rbegin(); it != g_events.rend(); ++it)
    if (it->panel == panel && it->control == control && it->event == event) return &*it;
  return nullptr;
}

TEST_F(PanelTest, ButtonClickGivesLeftClickThenCommitWithThePointer) {
  int record = 7;
  SetCtrlAttribute(main, MAIN_OK, ATTR_CALLBACK_DATA, &record);
  ASSERT_EQ(UiTestClick(main, MAIN_OK), 0);
  EXPECT_EQ(EventsOf(main, MAIN_OK), std::vector<int>({EVENT_LEFT_CLICK, EVENT_COMMIT}));
  const Ev *click = Last(main, MAIN_OK, EVENT_LEFT_CLICK);
  int top = 0, left = 0, w = 0, h = 0;
  GetCtrlAttribute(main, MAIN_OK, ATTR_TOP, &top);
  GetCtrlAttribute(main, MAIN_OK, ATTR_LEFT, &left);
  GetCtrlAttribute(main, MAIN_OK, ATTR_WIDTH, &w);
  GetCtrlAttribute(main, MAIN_OK, ATTR_HEIGHT, &h);
  EXPECT_EQ(click->d1, top + h / 2);  // y first, as the run time gives it
  EXPECT_EQ(click->d2, left + w / 2);
  EXPECT_EQ(Last(main, MAIN_OK, EVENT_COMMIT)->data, &record);
  // a dimmed button hears nothing
  g_events.clear();
  SetCtrlAttribute(main, MAIN_OK, ATTR_DIMMED, 1);
  UiTestClick(main, MAIN_OK);
  EXPECT_TRUE(EventsOf(main, MAIN_OK).empty());
}

TEST_F(PanelTest, TypedValuesChangeThenCommit) {
  // The panel opened with the focus on its first field: come to it by Tab
  // from the next one, its text selected.
  ASSERT_EQ(UiTestFocus(main, MAIN_NUM_DBL), 0);
  ASSERT_EQ(UiTestType(main, MAIN_NUM_INT, "\b42\n"), 0);
  int i = 0;
  GetCtrlVal(main, MAIN_NUM_INT, &i);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(EventsOf(main, MAIN_NUM_INT), std::vector<int>({EVENT_KEYPRESS, EVENT_KEYPRESS, EVENT_KEYPRESS,
                                                             EVENT_KEYPRESS, EVENT_VAL_CHANGED, EVENT_COMMIT}));
  g_events.clear();
  SetCtrlVal(main, MAIN_STRING, "");
  UiTestType(main, MAIN_STRING, "ая\n");
  char s[16];
  GetCtrlVal(main, MAIN_STRING, s);
  EXPECT_STREQ(s, "ая");
  EXPECT_EQ(EventsOf(main, MAIN_STRING), std::vector<int>({EVENT_KEYPRESS, EVENT_VAL_CHANGED, EVENT_KEYPRESS,
                                                            EVENT_VAL_CHANGED, EVENT_KEYPRESS, EVENT_COMMIT}));
  // the key press carries the Windows-1251 byte of the character
  auto key = std::find_if(g_events.begin(), g_events.end(), [](const Ev &e) { return e.event == EVENT_KEYPRESS; });
  ASSERT_NE(key, g_events.end());
  EXPECT_EQ(key->d1, 0xE0);
}

TEST_F(PanelTest, KeyCodesCarryModifiersAndCanBeSwallowedOrReplaced) {
  SetCtrlVal(main, MAIN_STRING, "");
  struct Case { int key; } keys[] = {{VAL_MENUKEY_MODIFIER | 'F'}, {VAL_F3_VKEY}, {VAL_ESC_VKEY},
                                      {VAL_MENUKEY_MODIFIER | VAL_END_VKEY}, {VAL_SHIFT_MODIFIER | VAL_TAB_VKEY}};
  for (auto &k : keys) {
    g_events.clear();
    UiTestFocus(main, MAIN_STRING);
    UiTestKey(main, MAIN_STRING, k.key);
    const Ev *e = Last(main, MAIN_STRING, EVENT_KEYPRESS);
    ASSERT_NE(e, nullptr) << std::hex << k.key;
    EXPECT_EQ(e->d1, k.key);
  }
  // swallowed: the key never reaches the field
  SetCtrlVal(main, MAIN_STRING, "");
  g_swallowKey = 'q';
  UiTestType(main, MAIN_STRING, "aqb");
  char s[16];
  GetCtrlVal(main, MAIN_STRING, s);
  EXPECT_STREQ(s, "ab");
  // replaced: the field gets the other key
  g_swallowKey = 0;
  g_replaceKey = 'z';
  SetCtrlVal(main, MAIN_STRING, "");
  UiTestType(main, MAIN_STRING, "rr");
  GetCtrlVal(main, MAIN_STRING, s);
  EXPECT_STREQ(s, "zz");
}

TEST_F(PanelTest, ShortcutKeyOperatesItsButtonUnlessItIsAnIndicator) {
  SetActivePanel(main);
  SetActiveCtrl(main, MAIN_STRING);
  ProcessSystemEvents();
  ASSERT_EQ(FakeKeystroke(0x41300), 0);  // Ctrl+F5
  ProcessSystemEvents();
  EXPECT_NE(Last(main, MAIN_OK, EVENT_COMMIT), nullptr);
  g_events.clear();
  SetCtrlAttribute(main, MAIN_OK, 620, VAL_INDICATOR);  // raw 620: the control mode
  FakeKeystroke(VAL_MENUKEY_MODIFIER | VAL_F5_VKEY);
  ProcessSystemEvents();
  EXPECT_EQ(Last(main, MAIN_OK, EVENT_COMMIT), nullptr);
  // a hidden button still answers its key (the hidden Ctrl+C replay buttons)
  SetCtrlAttribute(main, MAIN_OK, ATTR_CTRL_MODE, VAL_HOT);
  SetCtrlAttribute(main, MAIN_OK, ATTR_VISIBLE, 0);
  UiTestKey(main, MAIN_STRING, VAL_MENUKEY_MODIFIER | VAL_F5_VKEY);
  EXPECT_NE(Last(main, MAIN_OK, EVENT_COMMIT), nullptr);
}

// Enter presses the default button wherever the focus is, but for the
// controls that take Enter themselves; a field commits its value first. Esc
// presses the cancelling button, without one the close control as the close
// box does; a cell being edited keeps both keys; a dimmed default answers not.
TEST_F(PanelTest, EnterPressesTheDefaultButtonAndEscTheCancellingOne) {
  const int w = LoadPanel(0, Path("uitest.uir").c_str(), WINDOW);
  ASSERT_GT(w, 0) << GetUILastErrorText();
  int attr = 0;
  GetPanelAttribute(w, ATTR_DEFAULT_CTRL, &attr);
  EXPECT_EQ(attr, WINDOW_OK);
  GetPanelAttribute(w, ATTR_CANCEL_CTRL, &attr);
  EXPECT_EQ(attr, WINDOW_CANCEL);
  DisplayPanel(w);
  ProcessSystemEvents();
  auto pressed = [&](int control) { return Last(w, control, EVENT_COMMIT) != nullptr; };
  struct Case {
    const char *what;
    int focus, key;
    bool ok, cancel;
  } cases[] = {
      {"Enter in a number field", WINDOW_NUM, VAL_ENTER_VKEY, true, false},
      {"Enter on a check box", WINDOW_CHECK, VAL_ENTER_VKEY, true, false},
      {"Enter in a read-only text", WINDOW_NOTE, VAL_ENTER_VKEY, true, false},
      {"Enter on a table's cell not edited", WINDOW_TABLE, VAL_ENTER_VKEY, true, false},
      {"Enter in an editable text breaks the line", WINDOW_TEXT, VAL_ENTER_VKEY, false, false},
      {"Enter on a list commits the list", WINDOW_LIST, VAL_ENTER_VKEY, false, false},
      {"Enter on the focused cancel button presses it", WINDOW_CANCEL, VAL_ENTER_VKEY, false, true},
      {"Esc in a number field", WINDOW_NUM, VAL_ESC_VKEY, false, true},
      {"Esc in an editable text", WINDOW_TEXT, VAL_ESC_VKEY, false, true},
      {"Esc on a list", WINDOW_LIST, VAL_ESC_VKEY, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_events.clear();
    ASSERT_EQ(UiTestKey(w, c.focus, c.key), 0);
    EXPECT_EQ(pressed(WINDOW_OK), c.ok);
    EXPECT_EQ(pressed(WINDOW_CANCEL), c.cancel);
    EXPECT_FALSE(pressed(WINDOW_CLOSE));
  }
  // the number typed is committed before the default button hears Enter
  g_events.clear();
  ASSERT_EQ(UiTestType(w, WINDOW_NUM, "\b\b\b\b7"), 0);
  ASSERT_EQ(UiTestKey(w, WINDOW_NUM, VAL_ENTER_VKEY), 0);
  int value = 0;
  GetCtrlVal(w, WINDOW_NUM, &value);
  EXPECT_EQ(value, 7);
  const auto commit = [&](int control) {
    return std::find_if(g_events.begin(), g_events.end(),
                        [&](const Ev &e) { return e.control == control && e.event == EVENT_COMMIT; });
  };
  ASSERT_NE(commit(WINDOW_NUM), g_events.end());
  ASSERT_NE(commit(WINDOW_OK), g_events.end());
  EXPECT_LT(commit(WINDOW_NUM), commit(WINDOW_OK));
  // a cell being edited takes Enter (the cell's commit) and Esc (the edit given up)
  g_events.clear();
  ASSERT_EQ(UiTestEditTableCell(w, WINDOW_TABLE, MakePoint(1, 1), "X1"), 0);
  EXPECT_FALSE(pressed(WINDOW_OK));
  // a dimmed default button: Enter does nothing more than the field's own
  g_events.clear();
  SetCtrlAttribute(w, WINDOW_OK, ATTR_DIMMED, 1);
  ASSERT_EQ(UiTestKey(w, WINDOW_CHECK, VAL_ENTER_VKEY), 0);
  EXPECT_FALSE(pressed(WINDOW_OK));
  // without a cancelling button Esc works as the close box: the panel is told, the close control pressed
  g_events.clear();
  ASSERT_EQ(SetPanelAttribute(w, ATTR_CANCEL_CTRL, 0), 0);
  ASSERT_EQ(UiTestKey(w, WINDOW_NUM, VAL_ESC_VKEY), 0);
  EXPECT_TRUE(pressed(WINDOW_CLOSE));
  EXPECT_NE(Last(w, 0, EVENT_CLOSE), nullptr);
  EXPECT_EQ(SetPanelAttribute(w, ATTR_DEFAULT_CTRL, 999), UIE_INVALID_CONTROL);
  DiscardPanel(w);
}

TEST_F(PanelTest, ChecksSwitchesRingsAndListsTellTheirChanges) {
  UiTestClick(main, MAIN_CHECK);
  EXPECT_EQ(EventsOf(main, MAIN_CHECK), std::vector<int>({EVENT_LEFT_CLICK, EVENT_VAL_CHANGED, EVENT_COMMIT}));
  int v = 0;
  GetCtrlVal(main, MAIN_CHECK, &v);
  EXPECT_EQ(v, 1);
  UiTestClick(main, MAIN_SWITCH);
  GetCtrlVal(main, MAIN_SWITCH, &v);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(EventsOf(main, MAIN_SWITCH), std::vector<int>({EVENT_LEFT_CLICK, EVENT_VAL_CHANGED, EVENT_COMMIT}));

  ASSERT_EQ(UiTestChooseRingItem(main, MAIN_RING, 0), 0);
  GetCtrlVal(main, MAIN_RING, &v);
  EXPECT_EQ(v, 1);
  auto ring = EventsOf(main, MAIN_RING);
  ASSERT_GE(ring.size(), 2u);
  EXPECT_EQ(std::vector<int>(ring.end() - 2, ring.end()), std::vector<int>({EVENT_VAL_CHANGED, EVENT_COMMIT}));

  UiTestSelectListItem(main, MAIN_LIST, 2);
  GetCtrlVal(main, MAIN_LIST, &v);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(EventsOf(main, MAIN_LIST), std::vector<int>({EVENT_LEFT_CLICK, EVENT_VAL_CHANGED}));
  g_events.clear();
  UiTestDoubleClickListItem(main, MAIN_LIST, 1);
  auto dbl = EventsOf(main, MAIN_LIST);
  EXPECT_NE(std::find(dbl.begin(), dbl.end(), EVENT_LEFT_DOUBLE_CLICK), dbl.end());
  EXPECT_EQ(dbl.back(), EVENT_COMMIT);

  g_events.clear();
  ASSERT_EQ(UiTestMarkListItem(main, MAIN_CHECKLIST, 2), 0);
  const Ev *m = Last(main, MAIN_CHECKLIST, EVENT_MARK_STATE_CHANGE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->d1, 1);  // the mark
  EXPECT_EQ(m->d2, 2);  // the row
  int checked = 0, n = 0;
  IsListItemChecked(main, MAIN_CHECKLIST, 2, &checked);
  EXPECT_EQ(checked, 1);
  GetNumCheckedItems(main, MAIN_CHECKLIST, &n);
  EXPECT_EQ(n, 2);
  int idx = -1;
  GetCtrlIndex(main, MAIN_CHECKLIST, &idx);
  EXPECT_EQ(idx, 0);  // marking does not move the current item
}

TEST_F(PanelTest, IndicatorsTakeClicksButNotValues) {
  SetCtrlAttribute(main, MAIN_CHECK, ATTR_CTRL_MODE, VAL_INDICATOR);
  UiTestClick(main, MAIN_CHECK);
  int v = 1;
  GetCtrlVal(main, MAIN_CHECK, &v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(EventsOf(main, MAIN_CHECK), std::vector<int>({EVENT_LEFT_CLICK}));
  // normal mode: the value changes but there is no commit
  g_events.clear();
  SetCtrlAttribute(main, MAIN_CHECK, ATTR_CTRL_MODE, VAL_NORMAL);
  UiTestClick(main, MAIN_CHECK);
  EXPECT_EQ(EventsOf(main, MAIN_CHECK), std::vector<int>({EVENT_LEFT_CLICK, EVENT_VAL_CHANGED}));
}

// A window that opens takes the keys at its first control that takes the
// focus; one whose program set its active control, at that one.
TEST_F(PanelTest, AWindowOpensWithTheFocusOnItsFirstControl) {
  const int dialog = LoadPanel(0, Path("uitest.uir").c_str(), MAIN);
  ASSERT_GT(dialog, 0);
  DisplayPanel(dialog);
  ProcessSystemEvents();
  EXPECT_EQ(GetActiveCtrl(dialog), MAIN_NUM_INT);
  const QWidget *f = QApplication::focusWidget();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(UiCtrlWidget(dialog, MAIN_NUM_INT) == f || UiCtrlWidget(dialog, MAIN_NUM_INT)->isAncestorOf(f));
  HidePanel(dialog);
  SetActiveCtrl(dialog, MAIN_NUM_DBL);
  DisplayPanel(dialog);
  ProcessSystemEvents();
  EXPECT_EQ(GetActiveCtrl(dialog), MAIN_NUM_DBL);
  DiscardPanel(dialog);
}

TEST_F(PanelTest, FocusMovesTellBothControls) {
  UiTestFocus(main, MAIN_STRING);
  g_events.clear();
  UiTestFocus(main, MAIN_NUM_DBL);
  ASSERT_GE(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].control, MAIN_STRING);
  EXPECT_EQ(g_events[0].event, EVENT_LOST_FOCUS);
  EXPECT_EQ(g_events[1].control, MAIN_NUM_DBL);
  EXPECT_EQ(g_events[1].event, EVENT_GOT_FOCUS);
  EXPECT_EQ(GetActiveCtrl(main), MAIN_NUM_DBL);
}

TEST_F(PanelTest, TabsSplittersAndTheColourControl) {
  UiTestSelectTab(main, MAIN_TAB, 1);
  const Ev *t = Last(main, MAIN_TAB, EVENT_ACTIVE_TAB_CHANGE);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->d1, 0);
  EXPECT_EQ(t->d2, 1);
  g_events.clear();
  UiTestDragSplitter(main, MAIN_SPLITTER, 430);
  EXPECT_EQ(EventsOf(main, MAIN_SPLITTER), std::vector<int>({EVENT_LEFT_CLICK, EVENT_DROP, EVENT_DROPPED}));
  EXPECT_EQ(Last(main, MAIN_SPLITTER, EVENT_DROPPED)->d1, 430);
  int top = 0;
  GetCtrlAttribute(main, MAIN_SPLITTER, ATTR_TOP, &top);
  EXPECT_EQ(top, 430);
  UiSetPopupHook([](const UiPopupRequest &r, UiPopupAnswer &ans) {
    ans.result = r.kind == UI_POPUP_COLOR;
    ans.color = 0x00FF80;
  });
  UiTestClick(main, MAIN_COLOR);
  int col = 0;
  GetCtrlVal(main, MAIN_COLOR, &col);
  EXPECT_EQ(col, 0x00FF80);
  EXPECT_NE(Last(main, MAIN_COLOR, EVENT_COMMIT), nullptr);
}

TEST_F(PanelTest, PanelEventsComeFromTheUserNotFromTheProgram) {
  SetPanelAttribute(main, ATTR_WIDTH, 600);
  SetPanelAttribute(main, ATTR_LEFT, 50);
  ProcessSystemEvents();
  EXPECT_TRUE(EventsOf(main, 0).empty());
  UiTestResizePanel(main, 500, 650);
  EXPECT_EQ(EventsOf(main, 0), std::vector<int>({EVENT_PANEL_SIZING, EVENT_PANEL_SIZE}));
  int w = 0;
  GetPanelAttribute(main, ATTR_WIDTH, &w);
  EXPECT_EQ(w, 650);
  g_events.clear();
  UiTestMovePanel(main, 80, 90);
  EXPECT_EQ(EventsOf(main, 0), std::vector<int>({EVENT_PANEL_MOVING, EVENT_PANEL_MOVE}));
  g_events.clear();
  // the close box: the panel's callback hears it, its close control commits, it stays
  UiTestClosePanel(main);
  EXPECT_EQ(EventsOf(main, 0), std::vector<int>({EVENT_CLOSE}));
  EXPECT_NE(Last(main, MAIN_QUIT, EVENT_COMMIT), nullptr);
  int vis = 0;
  GetPanelAttribute(main, ATTR_VISIBLE, &vis);
  EXPECT_EQ(vis, 1);
  g_events.clear();
  SetPanelAttribute(main, ATTR_WINDOW_ZOOM, VAL_MINIMIZE);
  SetPanelAttribute(main, ATTR_WINDOW_ZOOM, VAL_NO_ZOOM);
  EXPECT_NE(Last(main, 0, 53), nullptr);  // the window came back
}

TEST_F(PanelTest, DiscardTellsThePanelAndItsControls) {
  int small = LoadPanel(0, Path("uitest.uir").c_str(), SMALL);
  DiscardPanel(small);
  EXPECT_EQ(EventsOf(small, SMALL_CLOSE), std::vector<int>({EVENT_DISCARD}));
  EXPECT_EQ(EventsOf(small, 0), std::vector<int>({EVENT_DISCARD}));
  EXPECT_EQ(DisplayPanel(small), UIE_INVALID_PANEL);
}

int g_mainSeen = 0;
int CVICALLBACK SwallowCommits(int, int control, int event, void *, int, int) {
  if (event == EVENT_COMMIT && control) ++g_mainSeen;
  return event == EVENT_COMMIT && control == MAIN_QUIT;
}

TEST_F(PanelTest, TheMainCallbackSeesEventsFirstAndCanSwallowThem) {
  InstallMainCallback(SwallowCommits, nullptr, 0);
  g_mainSeen = 0;
  UiTestClick(main, MAIN_OK);
  UiTestClick(main, MAIN_QUIT);
  InstallMainCallback(nullptr, nullptr, 0);
  EXPECT_EQ(g_mainSeen, 2);
  EXPECT_NE(Last(main, MAIN_OK, EVENT_COMMIT), nullptr);
  EXPECT_EQ(Last(main, MAIN_QUIT, EVENT_COMMIT), nullptr);
  // a callback called by hand gets its own data
  int r = -1;
  ASSERT_EQ(CallCtrlCallback(main, MAIN_OK, EVENT_COMMIT, 3, 4, &r), 0);
  EXPECT_EQ(Last(main, MAIN_OK, EVENT_COMMIT)->d1, 3);
  CallPanelCallback(main, EVENT_PANEL_SIZE, 0, 0, &r);
  EXPECT_NE(Last(main, 0, EVENT_PANEL_SIZE), nullptr);
}

TEST_F(PanelTest, ModalPopupBlocksTheOtherPanelsUntilRemoved) {
  int small = LoadPanel(0, Path("uitest.uir").c_str(), SMALL);
  ASSERT_EQ(InstallPopup(small), 0);
  ProcessSystemEvents();
  EXPECT_EQ(UiTestClick(main, MAIN_OK), UIE_BLOCKED_BY_POPUP);
  EXPECT_EQ(UiTestClick(small, SMALL_CLOSE), 0);  // the program pumps; the popup works
  EXPECT_NE(Last(small, SMALL_CLOSE, EVENT_COMMIT), nullptr);
  EXPECT_EQ(RemovePopup(0), 0);
  EXPECT_EQ(RemovePopup(0), UIE_NO_POPUP);
  EXPECT_EQ(UiTestClick(main, MAIN_OK), 0);
  DiscardPanel(small);
}

std::atomic<int> g_deferred{0};
std::thread::id g_deferredThread;
void Deferred(void *data) {
  g_deferred += *static_cast<int *>(data);
  g_deferredThread = std::this_thread::get_id();
}

TEST_F(PanelTest, DeferredCallsAndTimersRunOnThePump) {
  static int three = 3;
  g_deferred = 0;
  std::thread t([] { PostDeferredCall(Deferred, &three); });
  t.join();
  EXPECT_EQ(g_deferred, 0);  // nothing runs until events are processed
  ProcessSystemEvents();
  EXPECT_EQ(g_deferred, 3);
  EXPECT_EQ(g_deferredThread, std::this_thread::get_id());

  UiTestPump(120);
  EXPECT_TRUE(EventsOf(main, MAIN_TIMER).empty());  // disabled in the file
  SetCtrlAttribute(main, MAIN_TIMER, ATTR_ENABLED, 1);
  ASSERT_TRUE(UiTestPumpUntil([&] { return EventsOf(main, MAIN_TIMER).size() >= 3; }, 2000));
  for (int e : EventsOf(main, MAIN_TIMER)) EXPECT_EQ(e, EVENT_TIMER_TICK);
  SetCtrlAttribute(main, MAIN_TIMER, ATTR_ENABLED, 0);
  size_t n = EventsOf(main, MAIN_TIMER).size();
  UiTestPump(150);
  EXPECT_EQ(EventsOf(main, MAIN_TIMER).size(), n);
}

// The idle pump handles what is there, also what that posts in turn, and
// ends once a pass finds nothing; a call that posts itself again and again
// never lets it rest, and it ends at its time.
namespace {
int g_chain = 0;
void Chain(void *) {
  if (++g_chain < 5) PostDeferredCall(Chain, nullptr);
}
void Forever(void *) { PostDeferredCall(Forever, nullptr); }
}  // namespace

TEST_F(PanelTest, TheIdlePumpEndsWhenNothingIsLeftOrAtItsTime) {
  g_chain = 0;
  static int one = 1;
  g_deferred = 0;
  std::thread t([] { PostDeferredCall(Deferred, &one); });
  t.join();
  PostDeferredCall(Chain, nullptr);
  EXPECT_TRUE(UiTestPumpIdle(5000));
  EXPECT_EQ(g_deferred, 1);
  EXPECT_EQ(g_chain, 5);

  PostDeferredCall(Forever, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(UiTestPumpIdle(100));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A wake from another thread ends the main thread's wait for events, also
// when it came before the wait began. On a thread timed by a clock of its own
// the woken wait passes nothing on that clock, however long the host took;
// a wait nobody ends passes its seconds there, but a wait on another thread's
// wake none.
TEST_F(PanelTest, AWakeEndsTheWaitAndOnTheThreadsOwnClockPassesNoTime) {
  static double now = 500.0;
  const SysClock clock{[](void *) { return now; }, [](double s, void *) { now += s; }, nullptr};
  SysSetThreadClock(&clock);
  ProcessSystemEventsWait(0.0);  // a wake left from before
  using Host = std::chrono::steady_clock;
  auto took = [](auto from) { return std::chrono::duration<double>(Host::now() - from).count(); };

  auto start = Host::now();
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WakeSystemEvents();
  });
  EXPECT_EQ(ProcessSystemEventsWait(30.0), 1);
  waker.join();
  EXPECT_LT(took(start), 20.0);
  EXPECT_EQ(Timer(), 500.0);

  WakeSystemEvents();  // done before the waiting began
  start = Host::now();
  EXPECT_EQ(ProcessSystemEventsWait(30.0), 1);
  EXPECT_LT(took(start), 20.0);
  EXPECT_EQ(Timer(), 500.0);

  EXPECT_EQ(ProcessSystemEventsWait(0.04), 0);
  EXPECT_DOUBLE_EQ(Timer(), 500.04);

  // A wait on another thread's wake passes nothing on the clock, woken or
  // not: the host's time it took is no time of that clock.
  start = Host::now();
  EXPECT_EQ(ProcessSystemEventsUntilWoken(0.04), 0);
  EXPECT_DOUBLE_EQ(Timer(), 500.04);
  std::thread late([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WakeSystemEvents();
  });
  int woken = 0;
  for (int i = 0; i < 2000 && !woken; ++i) woken = ProcessSystemEventsUntilWoken(0.01);
  late.join();
  EXPECT_EQ(woken, 1);
  EXPECT_LT(took(start), 20.0);
  EXPECT_DOUBLE_EQ(Timer(), 500.04);
  SysSetThreadClock(nullptr);
  EXPECT_LT(Timer(), 500.0);
}

int CVICALLBACK QuitOnCommit(int, int, int event, void *, int, int) {
  if (event == EVENT_COMMIT) QuitUserInterface(17);
  return 0;
}
void ClickQuit(void *p) { UiTestClick(*static_cast<int *>(p), MAIN_QUIT); }

TEST_F(PanelTest, RunUserInterfaceReturnsTheQuitCode) {
  InstallCtrlCallback(main, MAIN_QUIT, QuitOnCommit, nullptr);
  PostDeferredCall(ClickQuit, &main);
  EXPECT_EQ(RunUserInterface(), 17);
}

TEST_F(PanelTest, MousePositionRelativeToPanelAndControl) {
  UiTestMoveMouse(main, 300, 200);
  int x = 0, y = 0, l = 1, r = 1;
  GetRelativeMouseState(main, 0, &x, &y, &l, &r, nullptr);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 200);
  EXPECT_EQ(l, 0);
  int left = 0, top = 0;
  GetCtrlAttribute(main, MAIN_TABLE, ATTR_LEFT, &left);
  GetCtrlAttribute(main, MAIN_TABLE, ATTR_TOP, &top);
  GetRelativeMouseState(main, MAIN_TABLE, &x, &y, nullptr, nullptr, nullptr);
  EXPECT_EQ(x, 300 - left);
  EXPECT_EQ(y, 200 - top);
}

}  // namespace
