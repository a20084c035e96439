// Text boxes (lines, wrapping, selection, scrolling) and list items (escape
// codes, marks, colours, images, sizes), graphs and gauges.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>
#include <cstring>
#include <functional>
#include <string>

#include "fixture.h"
#include "platform/ui/ui_internal.h"

namespace {

// Lines count from 0. A newline at the very end closes the last line and does not open another, so
// the text appended below turns two lines into three, not four.
TEST_F(PanelTest, TextBoxLinesFollowTheText) {
  const int B = MAIN_TEXTBOX;
  int n = 0;
  GetNumTextBoxLines(main, B, &n);
  EXPECT_EQ(n, 2);
  SetCtrlVal(main, B, "\nтретья\n");  // SetCtrlVal appends to a text box
  GetNumTextBoxLines(main, B, &n);
  EXPECT_EQ(n, 3);
  char line[128];
  GetTextBoxLine(main, B, 2, line);
  EXPECT_STREQ(line, "третья");
  // The three calls depend on their order: the insertion pushes the third line from index 2 to 3,
  // and the deletion then removes it there.
  InsertTextBoxLine(main, B, 1, "вставка");
  ReplaceTextBoxLine(main, B, 0, "первая");
  DeleteTextBoxLine(main, B, 3);
  char all[256];
  GetCtrlVal(main, B, all);
  EXPECT_STREQ(all, "первая\nвставка\nвторая строка\n");
  int off = 0, idx = 0, len = 0;
  GetTextBoxLineOffset(main, B, 2, &off);
  EXPECT_EQ(off, 15);
  GetTextBoxLineIndexFromOffset(main, B, 16, &idx);
  EXPECT_EQ(idx, 2);
  // The length leaves out the newline: 6 letters, a space and 6 letters make 13.
  GetTextBoxLineLength(main, B, 2, &len);
  EXPECT_EQ(len, 13);
  GetCtrlValStringLength(main, B, &len);
  EXPECT_EQ(len, int(std::strlen(all)));
  // Index -1 appends. The text already ends in a newline, so the new line gets index 3 with no
  // empty line before it.
  InsertTextBoxLine(main, B, -1, "в конце");
  GetTextBoxLine(main, B, 3, line);
  EXPECT_STREQ(line, "в конце");
  ResetTextBox(main, B, "");
  GetNumTextBoxLines(main, B, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(GetTextBoxLine(main, B, 0, line), UIE_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(UiTestShownText(main, B), "");
  // None of the program's own edits raised an event.
  EXPECT_TRUE(g_events.empty());
}

TEST_F(PanelTest, AWrappingTextBoxCountsTheLinesItShows) {
  const int B = MAIN_TEXTBOX;
  std::string para;
  // Thirty words with no newline among them, so every line beyond the first comes from wrapping.
  for (int i = 0; i < 30; ++i) para += "слово ";
  ResetTextBox(main, B, para.c_str());
  int wrapped = 0, plain = 0;
  GetNumTextBoxLines(main, B, &wrapped);
  EXPECT_GT(wrapped, 3);
  SetCtrlAttribute(main, B, ATTR_WIDTH, 600);
  int wide = 0;
  GetNumTextBoxLines(main, B, &wide);
  EXPECT_LT(wide, wrapped);
  // In this mode only newlines divide the text, and the paragraph has none, so it counts as one
  // line at whatever width.
  SetCtrlAttribute(main, B, ATTR_WRAP_MODE, VAL_LINE_WRAP);
  GetNumTextBoxLines(main, B, &plain);
  EXPECT_EQ(plain, 1);
  // joined again, the shown lines give back the text
  SetCtrlAttribute(main, B, ATTR_WRAP_MODE, VAL_WORD_WRAP);
  SetCtrlAttribute(main, B, ATTR_WIDTH, 210);
  std::string joined;
  // The loop uses the count taken at the start, so the width of 210 set above has to wrap the text
  // as it was wrapped then; with more lines than that the end of the text would be lost.
  for (int i = 0; i < wrapped; ++i) {
    char line[512];
    GetTextBoxLine(main, B, i, line);
    joined += line;
  }
  // The space at each break stays with its line, and no newline is added for a wrapped line;
  // otherwise the joined text would differ.
  EXPECT_EQ(joined, para);
}

TEST_F(PanelTest, TextBoxSelectionScrollAndUserEdits) {
  const int B = MAIN_TEXTBOX;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "строка " + std::to_string(i) + "\n";
  ResetTextBox(main, B, text.c_str());
  // Offset 20 and length 5 reach across a line end, since each of the first lines is 9 bytes long
  // with its newline: the selection runs from the third line into the next.
  SetCtrlAttribute(main, B, ATTR_TEXT_SELECTION_START, 20);
  SetCtrlAttribute(main, B, ATTR_TEXT_SELECTION_LENGTH, 5);
  int st = 0, ln = 0;
  GetCtrlAttribute(main, B, ATTR_TEXT_SELECTION_START, &st);
  GetCtrlAttribute(main, B, ATTR_TEXT_SELECTION_LENGTH, &ln);
  EXPECT_EQ(st, 20);
  EXPECT_EQ(ln, 5);
  SetCtrlAttribute(main, B, ATTR_FIRST_VISIBLE_LINE, 12);
  int first = 0, visible = 0, total = 0;
  GetCtrlAttribute(main, B, ATTR_FIRST_VISIBLE_LINE, &first);
  GetCtrlAttribute(main, B, ATTR_VISIBLE_LINES, &visible);
  GetCtrlAttribute(main, B, ATTR_TOTAL_LINES, &total);
  EXPECT_EQ(first, 12);
  EXPECT_GT(visible, 2);
  EXPECT_EQ(total, 40);
  // typed text replaces the selection, raises value changes and commits on leaving
  SetCtrlAttribute(main, B, ATTR_TEXT_SELECTION_START, 0);
  SetCtrlAttribute(main, B, ATTR_TEXT_SELECTION_LENGTH, 6);
  g_events.clear();
  UiTestType(main, B, "ЛИНИЯ");
  // Exactly large enough for the line read into it: seven one-byte characters and the terminating
  // zero. A longer line would overrun it.
  char head[8] = "";
  GetTextBoxLine(main, B, 0, head);
  EXPECT_STREQ(head, "ЛИНИЯ 0");
  auto evs = EventsOf(main, B);
  EXPECT_NE(std::find(evs.begin(), evs.end(), EVENT_VAL_CHANGED), evs.end());
  // Typing alone does not commit while the box keeps the focus; moving to another control does,
  // and the commit is then the box's last event.
  EXPECT_EQ(std::find(evs.begin(), evs.end(), EVENT_COMMIT), evs.end());
  UiTestFocus(main, MAIN_STRING);
  EXPECT_EQ(EventsOf(main, B).back(), EVENT_COMMIT);
  // read-only: typing changes nothing
  SetCtrlAttribute(main, B, ATTR_NO_EDIT_TEXT, 1);
  UiTestType(main, B, "xyz");
  GetTextBoxLine(main, B, 0, head);
  EXPECT_STREQ(head, "ЛИНИЯ 0");
}

TEST_F(PanelTest, ListItemsKeepTheirTextsAndLooks) {
  const int L = MAIN_LIST;
  char label[128];
  GetLabelFromIndex(main, L, 0, label);
  EXPECT_STREQ(label, "\033fg005F00Мультиметр");  // escape codes are part of the item
  int w0 = 0;
  GetCtrlAttribute(main, L, ATTR_WIDEST_ITEM, &w0);
  EXPECT_GT(w0, 120);  // "\033p120l" puts the rest at 120 pixels
  // The insertion makes four items of three and moves the item of value 12 from index 2 to 3.
  // Replacing an item leaves the count alone.
  InsertListItem(main, L, 1, "Канал 7", 7);
  ReplaceListItem(main, L, 0, "Заголовок", 0);
  int n = 0, v = 0, idx = -1;
  GetNumListItems(main, L, &n);
  EXPECT_EQ(n, 4);
  GetValueFromIndex(main, L, 1, &v);
  EXPECT_EQ(v, 7);
  // Here the pointer for the result comes before the value looked for, unlike in
  // GetValueFromIndex.
  GetIndexFromValue(main, L, &idx, 12);
  EXPECT_EQ(idx, 3);
  SetListItemAttribute(main, L, 2, ATTR_ITEM_COLOR, 0x8F8F8F);
  SetListItemImage(main, L, 2, VAL_FOUND_IMAGE);
  int col = 0, img = 0;
  GetListItemAttribute(main, L, 2, ATTR_ITEM_COLOR, &col);
  GetListItemImage(main, L, 2, &img);
  EXPECT_EQ(col, 0x8F8F8F);
  // An image is kept as a plain number, and VAL_FOUND_IMAGE reads back as 5.
  EXPECT_EQ(img, 5);
  SetCtrlIndex(main, L, 3);
  // Two items before the current one go, so its index falls from 3 to 1 while its value stays 12.
  DeleteListItem(main, L, 0, 2);
  GetCtrlIndex(main, L, &idx);
  EXPECT_EQ(idx, 1);  // the current item stays the same item
  GetCtrlVal(main, L, &v);
  EXPECT_EQ(v, 12);
  SetCtrlAttribute(main, L, ATTR_VISIBLE_LINES, 3);
  int lines = 0;
  GetCtrlAttribute(main, L, ATTR_VISIBLE_LINES, &lines);
  EXPECT_EQ(lines, 3);
  ClearListCtrl(main, L);
  // An empty list has no current item: the index is -1, and reading the value is an error rather
  // than a 0.
  GetCtrlIndex(main, L, &idx);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(GetCtrlVal(main, L, &v), UIE_INDEX_OUT_OF_RANGE);
  // a list of pointers, as the channel lists keep records
  static int rec1, rec2;
  // The type is changed while the list is empty, before any pointer goes in; from here the values
  // are given and read as pointers.
  SetCtrlAttribute(main, L, ATTR_DATA_TYPE, VAL_POINTER);
  InsertListItem(main, L, -1, "заголовок", nullptr);
  // Both items bear the same label and stand in the reverse order of the records, so only the
  // stored pointer tells which is which.
  InsertListItem(main, L, -1, "канал", &rec2);
  InsertListItem(main, L, -1, "канал", &rec1);
  void *p = nullptr;
  GetValueFromIndex(main, L, 2, &p);
  EXPECT_EQ(p, &rec1);
  SetCtrlIndex(main, L, 1);
  GetCtrlVal(main, L, &p);
  EXPECT_EQ(p, &rec2);
}

TEST_F(PanelTest, RingsRefilledAtRunTime) {
  const int R = MAIN_RING;
  ClearListCtrl(main, R);
  // The first item put into the empty ring becomes current, with value 10. Inserting "?" in front
  // of it later moves it to index 1 but does not change the choice.
  for (int i = 0; i < 5; ++i) InsertListItem(main, R, -1, std::to_string(10 + i).c_str(), 10 + i);
  InsertListItem(main, R, 0, "?", -1);
  int n = 0, v = 0;
  GetNumListItems(main, R, &n);
  EXPECT_EQ(n, 6);
  GetCtrlVal(main, R, &v);
  EXPECT_EQ(v, 10);  // the item that was current stays current
  SetCtrlIndex(main, R, 0);
  GetCtrlVal(main, R, &v);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(UiTestShownText(main, R), "?");
  // The data type is set on a ring that already has its items, and the first value must then read
  // as text.
  SetCtrlAttribute(main, MAIN_SRING, ATTR_DATA_TYPE, VAL_STRING);
  char s[16];
  GetValueFromIndex(main, MAIN_SRING, 0, s);
  EXPECT_STREQ(s, "MM");
}

TEST_F(PanelTest, GraphPlotsAxesAndGaugeRamp) {
  const int G = MAIN_GRAPH;
  double x[3] = {0, 1, 2}, y[3] = {1, 4, 2};
  int p1 = PlotXY(main, G, x, y, 3, VAL_DOUBLE, VAL_DOUBLE, 5, 2, VAL_SOLID, 1, 0x008000);
  int p2 = PlotXY(main, G, x, y, 3, VAL_DOUBLE, VAL_DOUBLE, VAL_THIN_LINE, VAL_NO_POINT, VAL_SOLID, 1, 0xFF0000);
  EXPECT_GT(p1, 0);
  // The same data plotted twice still gives two plots with handles of their own.
  EXPECT_NE(p1, p2);
  int n = 0;
  GetCtrlAttribute(main, G, ATTR_NUM_PLOTS, &n);
  EXPECT_EQ(n, 2);
  double got[3];
  int count = 0;
  // The x values are not wanted, so nullptr is passed for them; got must have room for all three
  // points.
  GetPlotData(main, G, p1, &count, nullptr, got);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(got[1], 4);
  SetAxisScalingMode(main, G, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0, 0.025);
  int mode = -1;
  double mn = 1, mx = 0;
  GetAxisScalingMode(main, G, VAL_LEFT_YAXIS, &mode, &mn, &mx);
  EXPECT_EQ(mode, VAL_MANUAL);
  EXPECT_EQ(mx, 0.025);
  // An axis whose minimum equals its maximum has no range and is refused.
  EXPECT_EQ(SetAxisScalingMode(main, G, VAL_LEFT_YAXIS, VAL_MANUAL, 1.0, 1.0), UIE_INVALID_VALUE);
  DeleteGraphPlot(main, G, p1, VAL_IMMEDIATE_DRAW);
  // Plot p1 is already gone; this clears whatever is left, here p2.
  DeleteGraphPlot(main, G, VAL_ALL_PLOTS, VAL_DELAYED_DRAW);
  GetCtrlAttribute(main, G, ATTR_NUM_PLOTS, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(RefreshGraph(main, G), 0);
  ColorMapEntry ramp[2] = {{0.0, 0x00C000}, {100.0, 0xC00000}};
  EXPECT_EQ(SetNumericColorRamp(main, MAIN_GAUGE, ramp, 0xC00000, 2), 0);
  SetCtrlAttribute(main, MAIN_GAUGE, ATTR_COLOR_RAMP_INTERPOLATE, 1);
  int interp = 0;
  GetCtrlAttribute(main, MAIN_GAUGE, ATTR_COLOR_RAMP_INTERPOLATE, &interp);
  EXPECT_EQ(interp, 1);
}

}  // namespace

namespace {

// A box whose program offers a menu of its own on a right click, as the
// editors do.
int g_menuBar = 0;
// Shows the program's own menu where the click was, d1 being the vertical and d2 the horizontal
// position. g_menuBar must be set before the first right click. RunPopupMenu comes back once the
// menu is closed.
int CVICALLBACK MenuBoxCb(int panel, int, int event, void *, int d1, int d2) {
  if (event != EVENT_RIGHT_CLICK) return 0;
  RunPopupMenu(g_menuBar, MENU_FILE, panel, d1, d2, 0, 0, 0, 0);
  // What the menu's own loop delivers while it is up: a press and a
  // release on the menu, which is no panel.
  QWidget menu;
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // The last button argument is the state after the event: the left button is held after a press
    // and no longer held after a release.
    QMouseEvent e(t, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(&menu, &e);
  }
  // Returning 0 does not swallow the click, so the box goes on handling it, and the context menu
  // request that follows must still not open a second menu.
  return 0;
}

// The right click as the window system delivers it: the press, then the
// context menu request.
void RightClickAsTheDesktopDoes(int panel, int control) {
  // Order matters: the press runs the callback and its menu to the end, and only then does the
  // request for a context menu arrive at the same widget.
  UiTestRightClick(panel, control);
  QWidget *w = ui::GetCtrl(panel, control)->w;
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(w, &menu);
  UiTestPump(0);
}

TEST_F(PanelTest, PasteAndUndoAfterTheContextMenuWhateverTheClipboardHolds) {
  const int B = MAIN_TEXTBOX;
  g_menuBar = bar;
  InstallCtrlCallback(main, B, MenuBoxCb, nullptr);
  struct Case {
    const char *what;
    // A function rather than a ready object, because the clipboard takes ownership of the data it
    // is given, so each use needs a new one.
    std::function<QMimeData *()> data;
    const char *pasted;
  } cases[] = {
      {"nothing at all", [] { return new QMimeData; }, ""},
      {"text with foreign line ends",
       [] {
         // Both a CR LF pair and a lone CR must arrive in the box as a single newline.
         auto *m = new QMimeData;
         m->setText(ui::Q("X1:1\r\nX1:2\rX1:3"));
         return m;
       },
       "X1:1\nX1:2\nX1:3"},
      {"rich text and its plain form",
       [] {
         auto *m = new QMimeData;
         m->setHtml(ui::Q("<b>Жгут</b> 1"));
         m->setText(ui::Q("Жгут 1"));
         return m;
       },
       "Жгут 1"},
      {"rich text alone",
       [] {
         // With no plain form on offer the box has to take the text out of the markup, without
         // tags and without a newline for the paragraph.
         auto *m = new QMimeData;
         m->setHtml(ui::Q("<p><b>Реле</b> K1</p>"));
         return m;
       },
       "Реле K1"},
      {"an image",
       [] {
         // An image has no text, so pasting it must leave the box as it was.
         auto *m = new QMimeData;
         QImage image(8, 8, QImage::Format_RGB32);
         image.fill(Qt::red);
         m->setImageData(image);
         return m;
       },
       ""},
  };
  for (const Case &c : cases) {
    ResetTextBox(main, B, "ab");
    // Must exist before the click, since the menu opens and closes inside
    // RightClickAsTheDesktopDoes. Each case has its own script, so the count of menus starts
    // afresh.
    UiPopupScript script;  // the menu is left with Esc
    RightClickAsTheDesktopDoes(main, B);
    ASSERT_EQ(script.Shown().size(), 1u) << c.what << ": the program's menu once for one click";
    EXPECT_EQ(script.Shown()[0].kind, UI_POPUP_MENU);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << c.what << ": a second menu pops up after the program's";
    UiTestClick(main, B);
    // Set after the click, which may itself move the caret: position 2 is the end of "ab", where
    // the pasted text is expected.
    SetCtrlAttribute(main, B, ATTR_TEXT_SELECTION_START, 2);
    QGuiApplication::clipboard()->setMimeData(c.data());
    UiTestKey(main, B, VAL_MENUKEY_MODIFIER | 'V');
    EXPECT_EQ(UiTestCtrlValText(main, B), std::string("ab") + c.pasted) << c.what;
    // In the cases that paste nothing there is nothing to undo, so "ab" must also survive here:
    // filling the box with ResetTextBox may not count as an undoable step.
    UiTestKey(main, B, VAL_MENUKEY_MODIFIER | 'Z');
    EXPECT_EQ(UiTestCtrlValText(main, B), "ab") << c.what;
    // The second key for pasting, tried after the undo to show that the caret is back at the end
    // and the box still takes a paste.
    UiTestKey(main, B, VAL_SHIFT_MODIFIER | VAL_INSERT_VKEY);
    EXPECT_EQ(UiTestCtrlValText(main, B), std::string("ab") + c.pasted) << c.what;
  }
}

}  // namespace
