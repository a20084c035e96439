// Values and attributes: what the program sets it reads back, and the widget
// shows it. Programmatic changes raise no events.
#include <cstring>

#include "fixture.h"

namespace {

// A value outside the range is clamped, not refused, and this happens both when the value is set
// and when the range itself changes. Each step starts from the value the one before it left
// behind, so the order matters.
TEST_F(PanelTest, NumbersAreKeptExactlyAndPulledIntoRange) {
  int i = 0;
  double d = 0;
  EXPECT_EQ(GetCtrlVal(main, MAIN_NUM_INT, &i), 0);
  EXPECT_EQ(i, 5);  // from the file
  // The control accepts 150 and then reads 100, the upper limit it was loaded with.
  SetCtrlVal(main, MAIN_NUM_INT, 150);
  GetCtrlVal(main, MAIN_NUM_INT, &i);
  EXPECT_EQ(i, 100);
  SetCtrlAttribute(main, MAIN_NUM_INT, ATTR_MIN_VALUE, 0);
  // The value is still 100 here. Lowering the maximum to 20 has to move it without another
  // SetCtrlVal.
  SetCtrlAttribute(main, MAIN_NUM_INT, ATTR_MAX_VALUE, 20);
  GetCtrlVal(main, MAIN_NUM_INT, &i);
  EXPECT_EQ(i, 20);  // a new maximum pulls the value down
  int mx = 0;
  GetCtrlAttribute(main, MAIN_NUM_INT, ATTR_MAX_VALUE, &mx);
  EXPECT_EQ(mx, 20);

  SetCtrlVal(main, MAIN_NUM_DBL, 2.123456789);
  GetCtrlVal(main, MAIN_NUM_DBL, &d);
  // An exact comparison of doubles is right here, since the same literal is stored and returned
  // with no arithmetic in between.
  EXPECT_EQ(d, 2.123456789);  // the model keeps it; the widget rounds what it shows
  // The shown text is the number at the control's precision, a space and the unit, so three
  // decimals give 2.123 and a precision of 1 gives 2.1.
  EXPECT_EQ(UiTestShownText(main, MAIN_NUM_DBL), "2.123 В");
  SetCtrlAttribute(main, MAIN_NUM_DBL, ATTR_PRECISION, 1);
  EXPECT_EQ(UiTestShownText(main, MAIN_NUM_DBL), "2.1 В");
  SetCtrlVal(main, MAIN_NUM_DBL, -99.0);
  GetCtrlVal(main, MAIN_NUM_DBL, &d);
  // The lower limit works the same way: -99 comes back as -10.
  EXPECT_EQ(d, -10.0);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(PanelTest, EveryKindTakesAndGivesItsValue) {
  char s[64];
  int i = 0;
  double d = 0;
  // strings: cut to the maximum length, masked when a password
  SetCtrlVal(main, MAIN_STRING, "Привет мир!");
  // Eleven characters were sent and ten come back, so the exclamation mark is what the limit cuts.
  // The widget shows the same shortened text.
  GetCtrlVal(main, MAIN_STRING, s);
  EXPECT_STREQ(s, "Привет мир");
  EXPECT_EQ(UiTestShownText(main, MAIN_STRING), "Привет мир");
  SetCtrlVal(main, MAIN_PASSWORD, "секрет");
  GetCtrlVal(main, MAIN_PASSWORD, s);
  EXPECT_STREQ(s, "секрет");
  // Only inequality is checked, so the test does not depend on which character masks the text.
  EXPECT_NE(UiTestShownText(main, MAIN_PASSWORD), "секрет");
  // a text message sizes itself to its text
  int w1 = 0, w2 = 0;
  // The old width has to be read before the text changes. Only growth is compared, since the exact
  // widths depend on the font.
  GetCtrlAttribute(main, MAIN_MSG, ATTR_WIDTH, &w1);
  SetCtrlVal(main, MAIN_MSG, "Намного более длинное сообщение");
  GetCtrlAttribute(main, MAIN_MSG, ATTR_WIDTH, &w2);
  EXPECT_GT(w2, w1);
  // For a text message, the label attribute and the value are the same text.
  GetCtrlAttribute(main, MAIN_MSG, ATTR_LABEL_TEXT, s);
  EXPECT_STREQ(s, "Намного более длинное сообщение");
  // switches keep their own on and off values
  GetCtrlVal(main, MAIN_SWITCH, &i);
  // The loaded state reads 13 and the other state is 10, so callers cannot treat a switch as 0 or
  // 1.
  EXPECT_EQ(i, 13);
  SetCtrlVal(main, MAIN_SWITCH, 10);
  GetCtrlVal(main, MAIN_SWITCH, &i);
  EXPECT_EQ(i, 10);
  struct Case { int ctrl; int on; } bin[] = {{MAIN_CHECK, 1}, {MAIN_TOGGLE, 1}, {MAIN_LED, 1}};
  for (auto &c : bin) {
    SetCtrlVal(main, c.ctrl, c.on);
    GetCtrlVal(main, c.ctrl, &i);
    // The control's id is added to the message because a failure inside the loop would not tell
    // which control it was.
    EXPECT_EQ(i, c.on) << c.ctrl;
  }
  // rings by value; a value no item has is refused
  GetCtrlVal(main, MAIN_RING, &i);
  EXPECT_EQ(i, 2);
  SetCtrlVal(main, MAIN_RING, 3);
  // Value and index are different things: value 3 selects the item at zero-based index 2, and its
  // label is what the ring shows.
  GetCtrlIndex(main, MAIN_RING, &i);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(UiTestShownText(main, MAIN_RING), "Три");
  // Unlike a number, which is clamped, a ring value that matches no item returns an error.
  EXPECT_EQ(SetCtrlVal(main, MAIN_RING, 7), UIE_INVALID_VALUE);
  SetCtrlVal(main, MAIN_SRING, "GEN");
  // The value of a string ring is text, so it is read into a character buffer, while its index is
  // still an integer.
  GetCtrlVal(main, MAIN_SRING, s);
  EXPECT_STREQ(s, "GEN");
  GetCtrlIndex(main, MAIN_SRING, &i);
  EXPECT_EQ(i, 1);
  // gauge, colour, tab control, rich text
  SetCtrlVal(main, MAIN_GAUGE, 75.5);
  GetCtrlVal(main, MAIN_GAUGE, &d);
  EXPECT_EQ(d, 75.5);
  SetCtrlVal(main, MAIN_COLOR, 0x123456);
  GetCtrlVal(main, MAIN_COLOR, &i);
  EXPECT_EQ(i, 0x123456);
  SetCtrlVal(main, MAIN_TAB, 1);
  // The value of a tab control is the zero-based index of its active page.
  GetActiveTabPage(main, MAIN_TAB, &i);
  EXPECT_EQ(i, 1);
  SetCtrlVal(main, MAIN_RICH, "Протокол\nстрока 2");
  GetCtrlVal(main, MAIN_RICH, s);
  EXPECT_STREQ(s, "Протокол\nстрока 2");
  EXPECT_TRUE(g_events.empty());
}

// Each call gets one thing wrong, and the expected code says which: the type of the value, the
// control, the panel, the attribute, or a control that has no value at all.
TEST_F(PanelTest, WrongTypesAndHandlesAreRefused) {
  char s[16];
  int i;
  EXPECT_EQ(SetCtrlVal(main, MAIN_STRING, 5), UIE_WRONG_TYPE);
  EXPECT_EQ(GetCtrlVal(main, MAIN_NUM_INT, s), UIE_WRONG_TYPE);
  EXPECT_EQ(SetCtrlVal(main, MAIN_NUM_INT, "5"), UIE_WRONG_TYPE);
  EXPECT_EQ(GetCtrlVal(main, 999, &i), UIE_INVALID_CONTROL);
  EXPECT_EQ(GetCtrlVal(255, MAIN_NUM_INT, &i), UIE_INVALID_PANEL);
  EXPECT_EQ(SetCtrlAttribute(main, MAIN_NUM_INT, 12345, 1), UIE_INVALID_ATTRIBUTE);
  EXPECT_EQ(GetCtrlVal(main, MAIN_OK, &i), UIE_NOT_SUPPORTED);  // a command button has no value
  // The style can be read, as the next test does, but it cannot be changed once the control
  // exists.
  EXPECT_EQ(SetCtrlAttribute(main, MAIN_OK, ATTR_CTRL_STYLE, CTRL_STRING), UIE_INVALID_ATTRIBUTE);
}

TEST_F(PanelTest, AttributesReadBackAsSet) {
  // The rows run in order on one panel and are not undone, so later steps work on controls already
  // changed here. MAIN_NUM_INT, for example, is dimmed and hidden by the time its label is set.
  struct IntCase { int ctrl, attr, value; } ints[] = {
      {MAIN_NUM_INT, ATTR_DIMMED, 1}, {MAIN_NUM_INT, ATTR_VISIBLE, 0}, {MAIN_STRING, ATTR_LEFT, 17},
      {MAIN_STRING, ATTR_TOP, 31}, {MAIN_STRING, ATTR_WIDTH, 140}, {MAIN_STRING, ATTR_HEIGHT, 25},
      {MAIN_TEXTBOX, ATTR_TEXT_POINT_SIZE, 16}, {MAIN_TEXTBOX, ATTR_TEXT_BOLD, 1}, {MAIN_MSG, ATTR_TEXT_COLOR, 0x800000},
      {MAIN_OK, ATTR_CMD_BUTTON_COLOR, 0x800000}, {MAIN_OK, ATTR_SHORTCUT_KEY, VAL_MENUKEY_MODIFIER | 'C'},
      {MAIN_OK, ATTR_CTRL_MODE, VAL_INDICATOR}, {MAIN_LED, ATTR_ON_COLOR, 0xA0A0A0},
      {MAIN_STRING, ATTR_MAX_ENTRY_LENGTH, 255}, {MAIN_NUM_DBL, ATTR_PRECISION, 5}, {MAIN_LIST, ATTR_CHECK_MODE, 1},
      {MAIN_TEXTBOX, ATTR_ENTER_IS_NEWLINE, 1}, {MAIN_TEXTBOX, ATTR_NO_EDIT_TEXT, 1}};
  for (auto &c : ints) {
    ASSERT_EQ(SetCtrlAttribute(main, c.ctrl, c.attr, c.value), 0) << c.ctrl << "/" << c.attr;
    // No row uses -12345, so a getter that reported success without writing anything would be
    // caught.
    int v = -12345;
    ASSERT_EQ(GetCtrlAttribute(main, c.ctrl, c.attr, &v), 0) << c.ctrl << "/" << c.attr;
    EXPECT_EQ(v, c.value) << c.ctrl << "/" << c.attr;
  }
  struct TextCase { int ctrl, attr; const char *value; } texts[] = {
      {MAIN_OK, ATTR_LABEL_TEXT, "СТОП"}, {MAIN_CHECK, ATTR_LABEL_TEXT, "симуляция\n (только проверка)"},
      {MAIN_NUM_INT, ATTR_LABEL_TEXT, "Счёт"}, {MAIN_RING, ATTR_TOOLTIP_TEXT, "Апертура"},
      {MAIN_TEXTBOX, ATTR_TEXT_FONT, "Courier New"}, {MAIN_NUM_DBL, ATTR_UNIT_TEXT, "мА"}};
  for (auto &c : texts) {
    ASSERT_EQ(SetCtrlAttribute(main, c.ctrl, c.attr, c.value), 0);
    // The longest text takes 52 bytes in UTF-8 with its terminator, so a longer row may need a
    // larger buffer. Starting empty makes a failed read show up as a mismatch.
    char v[64] = "";
    GetCtrlAttribute(main, c.ctrl, c.attr, v);
    EXPECT_STREQ(v, c.value);
  }
  // This checks that the label set in the loop has also reached the widget, not just the stored
  // attribute.
  EXPECT_EQ(UiTestShownText(main, MAIN_OK), "СТОП");
  int record = 0;
  SetCtrlAttribute(main, MAIN_OK, ATTR_CALLBACK_DATA, &record);
  void *p = nullptr;
  GetCtrlAttribute(main, MAIN_OK, ATTR_CALLBACK_DATA, &p);
  // Callback data is compared by address: the control hands back the very pointer it was given.
  EXPECT_EQ(p, &record);
  double iv = 0;
  SetCtrlAttribute(main, MAIN_TIMER, ATTR_INTERVAL, 0.25);
  GetCtrlAttribute(main, MAIN_TIMER, ATTR_INTERVAL, &iv);
  EXPECT_EQ(iv, 0.25);
  // the graph's raw attribute 1147 is its auto-refresh, as in the run time
  SetCtrlAttribute(main, MAIN_GRAPH, 1147, 0);
  // The setting is written by its number and read back by its name, so both must lead to the same
  // state. Starting from -1 tells a real 0 from a variable never written.
  int refresh = -1;
  GetCtrlAttribute(main, MAIN_GRAPH, ATTR_REFRESH_GRAPH, &refresh);
  EXPECT_EQ(refresh, 0);
  SetCtrlAttribute(main, MAIN_GRAPH, ATTR_REFRESH_GRAPH, 1);
  int style = 0;
  GetCtrlAttribute(main, MAIN_RICH, ATTR_CTRL_STYLE, &style);
  // The rich text control reports itself as an ActiveX control, not as a text box.
  EXPECT_EQ(style, CTRL_ACTIVEX);
  GetCtrlAttribute(main, MAIN_TEXTBOX, ATTR_CTRL_STYLE, &style);
  EXPECT_EQ(style, CTRL_TEXT_BOX);
}

TEST_F(PanelTest, PanelAttributesAndRawScrollAttributes) {
  SetPanelAttribute(main, ATTR_TITLE, "Главное окно");
  char t[64];
  GetPanelAttribute(main, ATTR_TITLE, t);
  EXPECT_STREQ(t, "Главное окно");
  struct Case { int attr, value; } cases[] = {
      {ATTR_LEFT, 100}, {ATTR_TOP, 120}, {ATTR_WIDTH, 700}, {ATTR_HEIGHT, 500}, {ATTR_BACKCOLOR, 0xEDEAE4},
      {ATTR_FRAME_STYLE, VAL_HIDDEN_FRAME}, {ATTR_FRAME_THICKNESS, 0}, {ATTR_TITLEBAR_VISIBLE, 0}};
  for (auto &c : cases) {
    ASSERT_EQ(SetPanelAttribute(main, c.attr, c.value), 0) << c.attr;
    // Some rows expect 0, so the variable starts at -1 to show that the call really wrote it.
    int v = -1;
    GetPanelAttribute(main, c.attr, &v);
    EXPECT_EQ(v, c.value) << c.attr;
  }
  int mh = 0;
  GetPanelAttribute(main, ATTR_MENU_HEIGHT, &mh);
  // The exact menu height is left open; it only has to be positive.
  EXPECT_GT(mh, 0);
  // a thin child panel whose horizontal scroll bar is all that shows
  int strip = NewPanel(main, "", 0, 0, 20, 200);
  SetPanelAttribute(strip, ATTR_SCROLL_BARS, VAL_HORIZ_SCROLL_BAR);
  // The control sits at top 20 in a panel 20 high, so it lies below the visible area and serves
  // only to give the panel something to scroll over.
  int inner = NewCtrl(strip, CTRL_TEXT_MSG, "", 20, 0);
  SetCtrlAttribute(strip, inner, ATTR_WIDTH, 2000);
  DisplayPanel(strip);
  int max = 0;
  GetPanelAttribute(strip, ATTR_HSCROLL_OFFSET_MAX, &max);
  // Content 2000 wide in a panel 200 wide leaves about 1800 to scroll. The bound of 1500 leaves
  // room for borders.
  EXPECT_GT(max, 1500);
  SetPanelAttribute(strip, ATTR_HSCROLL_OFFSET, 300);
  int off = 0;
  // The offset was set by name and is read by number, which ties 560 to the horizontal offset.
  GetPanelAttribute(strip, 560, &off);
  EXPECT_EQ(off, 300);
  SetPanelAttribute(strip, ATTR_VSCROLL_OFFSET, 0);
  GetPanelAttribute(strip, ATTR_VSCROLL_OFFSET, &off);
  EXPECT_EQ(off, 0);
  EXPECT_TRUE(g_events.empty());  // none of it was the user's doing
}

TEST_F(PanelTest, PicturesFromFilesAndRemoved) {
  for (const char *f : {"pict.png", "pict.jpg", "pict.bmp"}) {
    ASSERT_EQ(DisplayImageFile(main, MAIN_PICTURE, Path(f).c_str()), 0) << f;
    int bmp = 0, w = 0, h = 0;
    GetCtrlAttribute(main, MAIN_PICTURE, ATTR_BITMAP, &bmp);
    // Checked with ASSERT because the handle is passed on to GetBitmapInfo and DiscardBitmap
    // below.
    ASSERT_GT(bmp, 0);
    GetBitmapInfo(bmp, &w, &h);
    EXPECT_GT(w, 0) << f;
    DiscardBitmap(bmp);
  }
  DeleteImage(main, MAIN_PICTURE);
  // After the picture is removed the attribute reads 0. The -1 makes sure that this 0 came from
  // the call.
  int bmp = -1;
  GetCtrlAttribute(main, MAIN_PICTURE, ATTR_BITMAP, &bmp);
  EXPECT_EQ(bmp, 0);
  EXPECT_EQ(DisplayImageFile(main, MAIN_PICTURE, Path("nothing.png").c_str()), UIE_FILE_NOT_FOUND);
}

TEST_F(PanelTest, ControlsMadeAndDiscardedAtRunTime) {
  int led = NewCtrl(main, CTRL_ROUND_LED, "", 10, 10);
  // Controls made at run time get ids above MAIN_QUIT, so they do not take the place of a control
  // named in the file.
  ASSERT_GT(led, MAIN_QUIT);
  int style = 0;
  GetCtrlAttribute(main, led, ATTR_CTRL_STYLE, &style);
  // Comparing with the plain number pins the value of the style constant as well as the readback.
  EXPECT_EQ(style, 391);
  SetCtrlAttribute(main, led, ATTR_WIDTH, 13);
  SetCtrlAttribute(main, led, ATTR_HEIGHT, 13);
  SetCtrlAttribute(main, led, ATTR_ON_COLOR, 0xFF0000);
  SetCtrlVal(main, led, 1);
  // The callback must be in place before the discard, because that event is the one being looked
  // for. The list must hold it exactly once and nothing from the settings above.
  InstallCtrlCallback(main, led, ctrl_Cb, nullptr);
  EXPECT_EQ(DiscardCtrl(main, led), 0);
  EXPECT_EQ(EventsOf(main, led), std::vector<int>({EVENT_DISCARD}));
  int v;
  EXPECT_EQ(GetCtrlVal(main, led, &v), UIE_INVALID_CONTROL);
  int radio = NewCtrl(main, CTRL_ROUND_RADIO_BUTTON, "Вариант", 5, 5);
  int w = 0;
  GetCtrlAttribute(main, radio, ATTR_WIDTH, &w);
  EXPECT_GT(w, 20);  // measured from its label
}

// A loop that keeps a panel in front calls SetActivePanel again and again:
// the active panel is not raised or activated again and keeps the control
// that has the focus; another panel made active, it is raised again.
TEST_F(PanelTest, ActivePanelAndControl) {
  int small = LoadPanel(0, Path("uitest.uir").c_str(), SMALL);
  DisplayPanel(small);
  SetActivePanel(main);
  SetActiveCtrl(main, MAIN_STRING);
  ProcessSystemEvents();
  EXPECT_EQ(GetActivePanel(), main);
  EXPECT_EQ(GetActiveCtrl(main), MAIN_STRING);
  // The baseline is taken after the events of the first activation have been processed, so that
  // only later activations can raise the count.
  const int raised = UiTestActivations();
  for (int k = 0; k < 50; ++k) {
    // Events are processed in every round, so an activation in any of the 50 calls would be
    // counted.
    SetActivePanel(main);
    ProcessSystemEvents();
  }
  EXPECT_EQ(UiTestActivations(), raised);
  EXPECT_EQ(GetActiveCtrl(main), MAIN_STRING);
  SetActivePanel(small);
  ProcessSystemEvents();
  EXPECT_EQ(GetActivePanel(), small);
  EXPECT_EQ(GetActiveCtrl(main), MAIN_STRING);  // each panel keeps its own
  // The count is compared with the same baseline, which shows that it does move on a real change
  // and that the equality above means something.
  EXPECT_GT(UiTestActivations(), raised);
  DiscardPanel(small);
}

// A child panel is opaque: a message changing on it repaints the child and
// nothing of its parent's controls beneath it; a message repeated as it
// stands repaints nothing.
TEST_F(PanelTest, AChildPanelsMessageRepaintsOnlyTheChild) {
  const int child = NewPanel(main, "Ожидание", 190, 395, 90, 360);
  ASSERT_GT(child, 0);
  const int message = NewCtrl(child, CTRL_TEXT_MSG, "Выдержка напряжения...", 20, 20);
  // With automatic sizing on, the shorter text would also shrink the control. A fixed width leaves
  // the text as the only change.
  SetCtrlAttribute(child, message, ATTR_SIZE_TO_TEXT, 0);
  SetCtrlAttribute(child, message, ATTR_WIDTH, 300);
  DisplayPanel(child);
  UiTestPump(100);
  UiTestPaintCount(main);  // the table and the list below the child among them
  // Both counts are read after pumping, so that the paints caused by displaying the child are not
  // taken for the effect of the message.
  const int childPaints = UiTestPaintCount(child);
  const int mainPaints = UiTestPaintCount(main);
  SetCtrlVal(child, message, "осталось 4.9 с");
  UiTestPump(100);
  // The child may paint any number of times, but the parent's count must not move at all.
  EXPECT_GT(UiTestPaintCount(child), childPaints);
  EXPECT_EQ(UiTestPaintCount(main), mainPaints);
  const int after = UiTestPaintCount(child);
  for (int k = 0; k < 10; ++k) {
    SetCtrlVal(child, message, "осталось 4.9 с");
    // Drawing is processed after each set, so a needless repaint cannot be put off or merged with
    // the next one.
    ProcessDrawEvents();
  }
  UiTestPump(100);
  EXPECT_EQ(UiTestPaintCount(child), after);
  EXPECT_EQ(UiTestShownText(child, message), "осталось 4.9 с");
  DiscardPanel(child);
}

// A picture ring (the busy ring a run's pump advances) draws when its
// picture changes, and nothing when set to the picture it shows.
TEST_F(PanelTest, APictureRingSetToItsOwnPictureDrawsNothing) {
  const int child = NewPanel(main, "Кадры", 190, 395, 60, 60);
  ASSERT_GT(child, 0);
  const int ring = NewCtrl(child, CTRL_PICTURE_RING, "", 10, 10);
  ASSERT_GT(ring, 0);
  // Index -1 appends, so the three items end up at indices 0, 1 and 2.
  for (int k = 0; k < 3; ++k) InsertListItem(child, ring, -1, "", k);
  DisplayPanel(child);
  UiTestPump(100);
  const int before = UiTestPaintCount(child);
  for (int k = 0; k < 10; ++k) {
    // This relies on the ring standing at index 0 after the inserts; otherwise the first round
    // would be a real change and would paint.
    SetCtrlIndex(child, ring, 0);
    ProcessDrawEvents();
  }
  UiTestPump(50);
  EXPECT_EQ(UiTestPaintCount(child), before);
  SetCtrlIndex(child, ring, 2);
  UiTestPump(50);
  // The baseline is still the one from before the loop, so this increase comes from the change to
  // index 2.
  EXPECT_GT(UiTestPaintCount(child), before);
  int index = -1;
  EXPECT_EQ(GetCtrlIndex(child, ring, &index), 0);
  EXPECT_EQ(index, 2);
  DiscardPanel(child);
}

TEST(Screen, SizesAndMonitors) {
  int h = 0, w = 0;
  GetScreenSize(&h, &w);
  EXPECT_GT(h, 0);
  EXPECT_GT(w, 0);
  int mon = 0, mw = 0, prim = 0;
  GetMonitorFromPoint(1, 1, &mon);
  EXPECT_GE(mon, 1);
  GetMonitorAttribute(mon, ATTR_WIDTH, &mw);
  GetMonitorAttribute(mon, ATTR_PRIMARY_MONITOR, &prim);
  // The point (1, 1) is expected to lie on the primary monitor, whose width is also the width
  // GetScreenSize reports.
  EXPECT_EQ(mw, w);
  EXPECT_EQ(prim, 1);
  EXPECT_EQ(GetMonitorAttribute(99, ATTR_WIDTH, &mw), UIE_INVALID_VALUE);
  EXPECT_EQ(SetSleepPolicy(VAL_SLEEP_NONE), 0);
  // The getter reports 1 for VAL_SLEEP_NONE and 2 for VAL_SLEEP_SOME.
  EXPECT_EQ(GetSleepPolicy(), 1);
  SetSleepPolicy(VAL_SLEEP_SOME);
  EXPECT_EQ(GetSleepPolicy(), 2);
  SetWaitCursor(1);
  EXPECT_EQ(GetWaitCursorState(), 1);
  SetWaitCursor(0);
  EXPECT_EQ(GetWaitCursorState(), 0);
}

}  // namespace

namespace {

TEST_F(PanelTest, TabPagesInsertedAndDeletedAtRunTime) {
  int idx = InsertTabPage(main, MAIN_TAB, -1, "Третья");
  // Index -1 appends. The tab control starts with two pages, so the new one gets index 2 and the
  // count becomes 3.
  EXPECT_EQ(idx, 2);
  int n = 0, page = 0;
  GetNumTabPages(main, MAIN_TAB, &n);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(GetPanelHandleFromTabPage(main, MAIN_TAB, 2, &page), 0);
  // A page is a panel with its own handle, so controls are created and set on it as on any other
  // panel.
  int c = NewCtrl(page, CTRL_STRING, "Поле", 30, 10);
  EXPECT_EQ(SetCtrlVal(page, c, "на новой странице"), 0);
  SetTabPageAttribute(main, MAIN_TAB, 2, ATTR_LABEL_TEXT, "Импорт");
  char label[32];
  GetTabPageAttribute(main, MAIN_TAB, 2, ATTR_LABEL_TEXT, label);
  EXPECT_STREQ(label, "Импорт");
  int owner = 0;
  GetPanelAttribute(page, ATTR_PANEL_PARENT, &owner);
  EXPECT_EQ(owner, main);
  int first = 0;
  // The first page's handle has to be fetched before the deletion, as index 0 names no page
  // afterwards.
  GetPanelHandleFromTabPage(main, MAIN_TAB, 0, &first);
  // A count of -1 deletes from index 0 to the end, so all three pages go in one call.
  ASSERT_EQ(DeleteTabPage(main, MAIN_TAB, 0, -1), 0);
  GetNumTabPages(main, MAIN_TAB, &n);
  EXPECT_EQ(n, 0);
  int w;
  // Deleting a page also ends its panel handle, both for the page made here and for the one from
  // the file.
  EXPECT_EQ(GetPanelAttribute(page, ATTR_WIDTH, &w), UIE_INVALID_PANEL);
  EXPECT_EQ(GetPanelAttribute(first, ATTR_WIDTH, &w), UIE_INVALID_PANEL);
  EXPECT_EQ(GetPanelHandleFromTabPage(main, MAIN_TAB, 0, &page), UIE_INDEX_OUT_OF_RANGE);
}

TEST_F(PanelTest, DuplicatedPanelKeepsItsCallbacks) {
  int record = 1;
  // Installed before the copy is made, so that the duplicate has callback data to take over.
  InstallCtrlCallback(main, MAIN_OK, ctrl_Cb, &record);
  int dup = DuplicatePanel(0, main, "Копия", 15, 25);
  ASSERT_GT(dup, 0);
  char title[32];
  GetPanelAttribute(dup, ATTR_TITLE, title);
  EXPECT_STREQ(title, "Копия");
  int top = 0, left = 0;
  GetPanelAttribute(dup, ATTR_TOP, &top);
  GetPanelAttribute(dup, ATTR_LEFT, &left);
  EXPECT_EQ(top, 15);
  EXPECT_EQ(left, 25);
  void *data = nullptr;
  // The copy keeps the control ids of its source, so MAIN_OK works with the new handle. Both
  // panels then point to the same record.
  GetCtrlAttribute(dup, MAIN_OK, ATTR_CALLBACK_DATA, &data);
  EXPECT_EQ(data, &record);
  DiscardPanel(dup);
}

}  // namespace

namespace {

TEST_F(PanelTest, TabPagesTakeTheSizeOfTheirTabControlShownOrNot) {
  // the hidden view copy lays out like the shown edit copy, every page alike
  int sizes[2][2][2];
  for (int k = 0; k < 2; ++k) {
    int pnl = k ? view : main;
    // The size is set on the tab control alone; the pages have to follow without being touched.
    SetCtrlAttribute(pnl, MAIN_TAB, ATTR_WIDTH, 300);
    SetCtrlAttribute(pnl, MAIN_TAB, ATTR_HEIGHT, 200);
    for (int i = 0; i < 2; ++i) {
      int page = 0;
      GetPanelHandleFromTabPage(pnl, MAIN_TAB, i, &page);
      GetPanelAttribute(page, ATTR_WIDTH, &sizes[k][i][0]);
      GetPanelAttribute(page, ATTR_HEIGHT, &sizes[k][i][1]);
    }
  }
  // A page may lose up to 20 of the width to the frame and up to 60 of the height to the frame and
  // tabs.
  EXPECT_GT(sizes[0][0][0], 280);
  EXPECT_LE(sizes[0][0][0], 300);
  EXPECT_GT(sizes[0][0][1], 140);
  EXPECT_LT(sizes[0][0][1], 200);  // the tabs take their row
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 2; ++i) {
      // All pages are compared with the first page of the shown panel, so one reference covers
      // both panels.
      EXPECT_EQ(sizes[k][i][0], sizes[0][0][0]) << k << i;
      EXPECT_EQ(sizes[k][i][1], sizes[0][0][1]) << k << i;
    }
}

}  // namespace
