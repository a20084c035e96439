// Driving controls as a person would: mouse and key events are sent to the real
// widgets, so the event filter, the widgets and the callbacks all take part.
#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QCursor>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/sys/files.h"
#include "platform/ui/ui_internal.h"

namespace ui {
namespace {
// Timestamp for the synthetic mouse events. Mouse and the hand-built moves and releases add 10
// before using it, so a later stamped event has a later time than the one before.
quint64 g_ts = 1;

// Posted events first: a single processEvents may leave them for the next pass.
void Flush() {
  // Example: a callback that posts a call while the first line runs still has it handled by
  // processEvents in the same Flush.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Entry check shared by the control drivers: the control must exist, its panel must not be behind
// a modal popup, and it must have a widget. The out pointer is written on success alone, so
// callers may use it after a 0 and must return any other code as it is.
int Ready(int panel, int control, Control **out) {
  EnsureApp();
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  if (BlockedByPopup(panel)) return Fail(UIE_BLOCKED_BY_POPUP, "a modal popup blocks the panel");
  // A control known to the model may have no widget. There is nothing to send events to then, so
  // the callers can use c->w without a test of their own.
  if (!c->w) return UIE_NOT_SUPPORTED;
  *out = c;
  return 0;
}

// Makes the window holding the panel the active one before input is sent, because Qt gives
// keyboard focus to widgets of the active window. A child panel is resolved to its top panel
// first; a missing or hidden window is left alone.
void Activate(int panel) {
  Panel *top = GetPanel(TopPanelOf(panel));
  if (!top || !top->win || !top->win->isVisible()) return;
  if (QApplication::activeWindow() != top->win) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(top->win);
    // The activation itself causes focus and activation events. They are delivered here, so they
    // cannot arrive in the middle of the click or key that follows.
    QT_WARNING_POP
    Flush();
  }
}

// Sends one mouse event straight to w at a point in w's coordinates. b is the button that changed,
// held the buttons down after the change: left for a press, none for its release.
void Mouse(QWidget *w, QEvent::Type t, QPoint local, Qt::MouseButton b, Qt::MouseButtons held) {
  QPoint g = w->mapToGlobal(local);
  QMouseEvent e(t, QPointF(local), QPointF(g), b, held, Qt::NoModifier);
  g_ts += 10;
  e.setTimestamp(g_ts);
  // The pointer position is recorded in the shared state as well, because the real cursor does not
  // move here and code reading S() would otherwise see the old place.
  S().mouse = g;
  S().mouseSeen = true;
  QCoreApplication::sendEvent(w, &e);
}

// The deepest widget under point p of w (p in w's coordinates).
QWidget *Under(QWidget *w, QPoint p, QPoint *local) {
  // childAt gives null where no visible child lies under the point, a point outside w included;
  // the event then goes to w itself with p unchanged.
  QWidget *t = w->childAt(p);
  if (!t) t = w;
  *local = t->mapFrom(w, p);
  return t;
}

// Clicks the deepest widget under p, so a click on a compound control reaches the part a person
// would hit. A double click is sent in Qt's own order: press, release, double-click, release, with
// the double-click event standing for the second press.
void ClickIn(QWidget *w, QPoint p, Qt::MouseButton b, bool dbl = false) {
  QPoint local;
  // Guarded because the callbacks run by a press may destroy the widget. The remaining events are
  // then dropped and not sent to freed memory.
  QPointer<QWidget> t = Under(w, p, &local);
  // Focus moves before the press, so callbacks of the press already see the new focus. A right
  // click leaves it where it is, as does a widget that refuses click focus; a focus proxy receives
  // it in the widget's place.
  if (b == Qt::LeftButton && t->focusPolicy() & Qt::ClickFocus) {
    QWidget *fw = t->focusProxy() ? t->focusProxy() : t.data();
    for (QWidget *x = t; x && !(x->focusPolicy() & Qt::ClickFocus) ; x = x->parentWidget()) fw = x;
    fw->setFocus(Qt::MouseFocusReason);
  }
  Mouse(t, QEvent::MouseButtonPress, local, b, b);
  if (t) Mouse(t, QEvent::MouseButtonRelease, local, b, Qt::NoButton);
  if (dbl && t) {
    Mouse(t, QEvent::MouseButtonDblClick, local, b, b);
    if (t) Mouse(t, QEvent::MouseButtonRelease, local, b, Qt::NoButton);
  }
}

// Picks the receiver of a key: the focused widget when it is the control's own widget or sits
// anywhere inside it, otherwise the control's usual focus target. An editor opened inside a table
// therefore gets the keys, not the table around it.
QWidget *KeyTarget(Control *c) {
  QWidget *f = QApplication::focusWidget();
  if (f) {
    for (QObject *x = f; x; x = x->parent())
      if (x == c->w) return f;
  }
  return FocusTarget(c);
}

// Sends a press and a release for one run-time key code. A code that KeyEventOf cannot translate
// sends nothing, and the callers are not told.
void SendKey(QWidget *t, int code) {
  int qk = 0;
  Qt::KeyboardModifiers m;
  QString text;
  if (!KeyEventOf(code, &qk, &m, &text)) return;
  QPointer<QWidget> guard(t);
  QKeyEvent press(QEvent::KeyPress, qk, m, text);
  QCoreApplication::sendEvent(t, &press);
  // The press may have closed the window or editor that held t, for instance on Enter; the release
  // then has no receiver.
  if (!guard) return;
  QKeyEvent release(QEvent::KeyRelease, qk, m, text);
  QCoreApplication::sendEvent(t, &release);
}
}  // namespace
}  // namespace ui

using namespace ui;

// The point counts from the control's top left corner, not the panel's. A 0 means the events were
// sent, not that the control reacted to them.
int UiTestClickAt(int panel, int control, int x, int y, int right) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  Activate(panel);
  ClickIn(c->w, QPoint(x, y), right ? Qt::RightButton : Qt::LeftButton);
  return 0;
}
int UiTestClick(int panel, int control) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  // Ready runs here to reach the widget's size and again inside UiTestClickAt. A widget 81 wide
  // and 20 high is clicked at 40, 10.
  return UiTestClickAt(panel, control, c->w->width() / 2, c->w->height() / 2, 0);
}
int UiTestRightClick(int panel, int control) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  return UiTestClickAt(panel, control, c->w->width() / 2, c->w->height() / 2, 1);
}
int UiTestDoubleClick(int panel, int control) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  Activate(panel);
  // The press and release of the first click are part of ClickIn's sequence, so the single-click
  // callbacks run before the double-click ones.
  ClickIn(c->w, QPoint(c->w->width() / 2, c->w->height() / 2), Qt::LeftButton, true);
  return 0;
}
int UiTestFocus(int panel, int control) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  Activate(panel);
  QWidget *t = FocusTarget(c);
  // setFocus would move the focus even to a widget that refuses it from a person, so the policy is
  // asked first and the refusal is reported.
  if (t->focusPolicy() == Qt::NoFocus) return Fail(UIE_NOT_SUPPORTED, "the control does not take the focus");
  t->setFocus(Qt::TabFocusReason);
  return 0;
}
// Types text byte by byte as key presses. Newline, backspace and tab become the matching virtual
// keys; a null text types nothing but still moves the focus to the control.
int UiTestType(int panel, int control, const char *text) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  Activate(panel);
  QWidget *t = FocusTarget(c);
  // Focus that is already somewhere inside the control stays, so typing goes on at the current
  // cursor. Otherwise it comes in as by Tab, on which a Qt line edit selects its whole text, and
  // the first character then replaces the old content.
  if (!t->hasFocus() && !(QApplication::focusWidget() && c->w->isAncestorOf(QApplication::focusWidget())))
    t->setFocus(Qt::TabFocusReason);
  for (const char *p = text; p && *p; ++p) {
    // Without the cast a Cyrillic byte would be negative where char is signed: 0xE0 must arrive as
    // 224, not as -32.
    int code = (unsigned char)*p;
    if (*p == '\n') code = VAL_ENTER_VKEY;
    else if (*p == '\b') code = VAL_BACKSPACE_VKEY;
    else if (*p == '\t') code = VAL_TAB_VKEY;
    // The receiver is looked up again for each character, since the callback of the previous one
    // may have opened an editor or moved the focus.
    SendKey(KeyTarget(c), code);
    // A callback may discard the control. c would then be stale, so typing stops, and the call
    // still reports 0.
    if (!GetCtrl(panel, control)) break;
  }
  return 0;
}
// One key to the control, or to the editor focused inside it. Focus is moved when the target lacks
// it and accepts it; the key is sent even to a target that takes no focus.
int UiTestKey(int panel, int control, int keyCode) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  Activate(panel);
  QWidget *t = KeyTarget(c);
  if (!t->hasFocus() && t->focusPolicy() != Qt::NoFocus) t->setFocus(Qt::TabFocusReason);
  SendKey(t, keyCode);
  return 0;
}
// Needs no panel or control and makes no popup check, so it can also reach a widget inside a popup
// that has the focus.
int UiTestKeyToFocus(int keyCode) {
  EnsureApp();
  QWidget *f = QApplication::focusWidget();
  if (!f) return Fail(UIE_GENERAL, "nothing has the focus");
  SendKey(f, keyCode);
  return 0;
}

namespace {
// Opens a ring's list and clicks the item, as with the mouse.
void ClickListItem(QComboBox *cb, int index) {
  // The list must be open before its rows have a place, so the popup comes first and the row's
  // rectangle is asked for afterwards.
  cb->showPopup();
  QAbstractItemView *v = cb->view();
  QWidget *vp = v->viewport();
  QPoint at = v->visualRect(cb->model()->index(index, cb->modelColumn())).center();
  // The pointer move precedes the click because a combo box's open list makes the row under the
  // pointer current on a move and takes the current row on the release.
  QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(vp->mapToGlobal(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(vp, &move);
  Mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  Mouse(vp, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  // The list may still be open after the release; left so, it would stand in the way of the next
  // action.
  if (v->isVisible()) cb->hidePopup();
  Flush();
}
}  // namespace

// The index is 0-based. It is checked against the combo box's own count, before the panel is
// activated or the focus moved.
int UiTestChooseRingItem(int panel, int control, int index) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  auto *cb = qobject_cast<QComboBox *>(c->w.data());
  if (!cb) return UIE_NOT_SUPPORTED;
  if (index < 0 || index >= cb->count()) return UIE_INDEX_OUT_OF_RANGE;
  Activate(panel);
  cb->setFocus(Qt::MouseFocusReason);
  ClickListItem(cb, index);
  // The click on the open list returns no result, so the outcome is read back. A choice that did
  // not take is reported instead of passing as 0.
  if (cb->currentIndex() != index) return Fail(UIE_GENERAL, "the ring did not take the item");
  return 0;
}

// Clicks a row near its left end, at mid height. The index is 0-based and checked against the
// control's items before the panel is activated.
int UiTestSelectListItem(int panel, int control, int index) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  auto *lv = qobject_cast<QListView *>(c->w.data());
  if (!lv) return UIE_NOT_SUPPORTED;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  Activate(panel);
  // Scrolling comes before the rectangle is taken: the rectangle is in viewport coordinates, and a
  // row out of view would give a point where no click can land.
  lv->scrollTo(lv->model()->index(index, 0));
  QRect r = ListItemRect(c, index, false);
  lv->setFocus(Qt::MouseFocusReason);
  // Example: a row with left 0 and 16 pixels high from y 32 is clicked at 4, 39.
  QPoint at(r.left() + 4, r.center().y());
  Mouse(lv->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  // The press runs callbacks, which may discard the panel and the list with it. The lookup by
  // handle tells, where the pointer lv could not.
  if (GetCtrl(panel, control)) Mouse(lv->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  return 0;
}
int UiTestDoubleClickListItem(int panel, int control, int index) {
  // The selection call already sends a complete first click, scrolling and focus included, so what
  // remains is the double-click event and its release.
  int rc = UiTestSelectListItem(panel, control, index);
  if (rc) return rc;
  Control *c = GetCtrl(panel, control);
  auto *lv = qobject_cast<QListView *>(c->w.data());
  // The rectangle is asked for again because the first click and its callbacks may have scrolled
  // or changed the list.
  QRect r = ListItemRect(c, index, false);
  QPoint at(r.left() + 4, r.center().y());
  Mouse(lv->viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  if (GetCtrl(panel, control)) Mouse(lv->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  return 0;
}
int UiTestMarkListItem(int panel, int control, int index) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  auto *lv = qobject_cast<QListView *>(c->w.data());
  // A list without check mode has no mark boxes to hit, so it is refused in the same way as a
  // control that is no list.
  if (!lv || !c->checkMode) return UIE_NOT_SUPPORTED;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  Activate(panel);
  lv->scrollTo(lv->model()->index(index, 0));
  // With true, ListItemRect gives the rectangle of the mark box instead of the row, so the click
  // toggles the mark and does not land on the label. The focus is not moved here, unlike in
  // UiTestSelectListItem.
  QPoint at = ListItemRect(c, index, true).center();
  Mouse(lv->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  if (GetCtrl(panel, control)) Mouse(lv->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  return 0;
}

namespace {
// Presses and releases b in the middle of a table cell; the other cell drivers start with it or
// consist of it. Cells are 1-based with x the column and y the row: cell x 3, y 2 is model row 1,
// column 2.
int TableClick(int panel, int control, Point cell, Qt::MouseButton b) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  auto *tv = qobject_cast<QTableView *>(c->w.data());
  if (!tv) return UIE_NOT_SUPPORTED;
  QRect r = TableCellRect(c, cell);
  // A null rectangle stands for a cell the table does not have, so the range check is done before
  // anything is scrolled or activated.
  if (r.isNull()) return UIE_INDEX_OUT_OF_RANGE;
  Activate(panel);
  tv->scrollTo(tv->model()->index(cell.y - 1, cell.x - 1));
  // Scrolling may have moved the cell, which makes the first rectangle useless for the click.
  r = TableCellRect(c, cell);
  // As in ClickIn, a right click leaves the keyboard focus alone.
  if (b == Qt::LeftButton) tv->setFocus(Qt::MouseFocusReason);
  Mouse(tv->viewport(), QEvent::MouseButtonPress, r.center(), b, b);
  if (GetCtrl(panel, control)) Mouse(tv->viewport(), QEvent::MouseButtonRelease, r.center(), b, Qt::NoButton);
  return 0;
}
}  // namespace

int UiTestSelectTableCell(int panel, int control, Point cell) { return TableClick(panel, control, cell, Qt::LeftButton); }
int UiTestRightClickTableCell(int panel, int control, Point cell) { return TableClick(panel, control, cell, Qt::RightButton); }
// Replaces a cell's text through the cell editor: a left click makes the cell current, F2 opens
// the editor, the characters go to it and Enter commits. Unlike UiTestType it gives newline and
// tab no special treatment.
int UiTestEditTableCell(int panel, int control, Point cell, const char *text) {
  int rc = TableClick(panel, control, cell, Qt::LeftButton);
  if (rc) return rc;
  Control *c = GetCtrl(panel, control);
  auto *tv = qobject_cast<QTableView *>(c->w.data());
  // F2 opens the editor on the cell's text; select it all and type over it
  SendKey(tv, VAL_F2_VKEY);
  QWidget *ed = QApplication::focusWidget();
  // An editor that opened has taken the focus from the table. Focus still on the table, or
  // nowhere, means that F2 opened nothing.
  if (!ed || ed == tv) return Fail(UIE_NOT_SUPPORTED, "the cell cannot be edited");
  if (auto *le = qobject_cast<QLineEdit *>(ed)) le->selectAll();
  for (const char *p = text; p && *p; ++p) SendKey(QApplication::focusWidget(), (unsigned char)*p);
  if (QWidget *f = QApplication::focusWidget()) SendKey(f, VAL_ENTER_VKEY);
  // Closing an editor leaves work on the event queue, which is finished here so that the caller
  // finds the table settled.
  Flush();
  return 0;
}
int UiTestChooseTableRingItem(int panel, int control, Point cell, int index) {
  int rc = TableClick(panel, control, cell, Qt::LeftButton);
  if (rc) return rc;
  Control *c = GetCtrl(panel, control);
  auto *tv = qobject_cast<QTableView *>(c->w.data());
  SendKey(tv, VAL_F2_VKEY);
  auto *cb = qobject_cast<QComboBox *>(QApplication::focusWidget());
  if (!cb) return Fail(UIE_NOT_SUPPORTED, "the cell is no ring");
  // The number of items is known only from the combo box that F2 opened, so the range check cannot
  // come any earlier.
  if (index < 0 || index >= cb->count()) return UIE_INDEX_OUT_OF_RANGE;
  ClickListItem(cb, index);  // the focus stays in the cell
  return 0;
}
// Row 0 selects the column labels and column says which one; another row selects the row labels,
// and column is then ignored. Both numbers are 1-based.
int UiTestClickTableLabel(int panel, int control, int row, int column) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  auto *tv = qobject_cast<QTableView *>(c->w.data());
  if (!tv) return UIE_NOT_SUPPORTED;
  Activate(panel);
  QHeaderView *h = row == 0 ? tv->horizontalHeader() : tv->verticalHeader();
  int s = row == 0 ? column - 1 : row - 1;
  if (s < 0 || s >= h->count()) return UIE_INDEX_OUT_OF_RANGE;
  // The middle of the section along the header: a section starting at 100 and 60 wide is clicked
  // at 130. The other coordinate is the middle of the header's thickness.
  int pos = h->sectionViewportPosition(s) + h->sectionSize(s) / 2;
  QPoint at = row == 0 ? QPoint(pos, h->height() / 2) : QPoint(h->width() / 2, pos);
  Mouse(h->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  if (GetCtrl(panel, control)) Mouse(h->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  return 0;
}
// Clicks the tab in the tab bar instead of setting the index, so the change arrives by the same
// path as a person's. The index is 0-based.
int UiTestSelectTab(int panel, int control, int index) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  auto *tw = qobject_cast<QTabWidget *>(c->w.data());
  if (!tw) return UIE_NOT_SUPPORTED;
  if (index < 0 || index >= tw->count()) return UIE_INDEX_OUT_OF_RANGE;
  Activate(panel);
  QTabBar *bar = tw->tabBar();
  QPoint at = bar->tabRect(index).center();
  Mouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  Mouse(bar, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  return 0;
}
// Drags the bar with a press, one move and a release. newPosition is the new left edge of a
// vertical splitter or the new top edge of a horizontal one, in its parent's coordinates.
int UiTestDragSplitter(int panel, int control, int newPosition) {
  Control *c = nullptr;
  int rc = Ready(panel, control, &c);
  if (rc) return rc;
  if (FamilyOf(c->style) != F_SPLITTER) return UIE_NOT_SUPPORTED;
  Activate(panel);
  QWidget *w = c->w;
  bool vert = c->style == CTRL_VERTICAL_SPLITTER;
  QPoint at(w->width() / 2, w->height() / 2);
  // Example: a vertical bar at x 150 sent to 200 gives a delta of 50, and the move goes to a point
  // 50 right of the press.
  int delta = newPosition - (vert ? w->x() : w->y());
  Mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  QPoint to = vert ? at + QPoint(delta, 0) : at + QPoint(0, delta);
  // positions are taken from the global point, which stays put while the bar moves
  QPoint g = w->mapToGlobal(to);
  QMouseEvent mv(QEvent::MouseMove, QPointF(to), QPointF(g), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  // The move and the release are built here because their local and global points must be chosen
  // separately, but they share the clock that Mouse uses.
  mv.setTimestamp(g_ts += 10);
  QCoreApplication::sendEvent(w, &mv);
  // If the bar followed the move, the same global point is now elsewhere in it. With a bar 6 wide
  // moved by 50, the move was at local x 53 and the release is at 3.
  QPoint local = w->mapFromGlobal(g);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(local), QPointF(g), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  up.setTimestamp(g_ts += 10);
  QCoreApplication::sendEvent(w, &up);
  return 0;
}
// Triggers the item's action without opening the menu. Submenus and separators are refused; the
// popup check applies when the bar is attached to a panel.
int UiTestChooseMenuItem(int menuBar, int menuItem) {
  EnsureApp();
  MenuBar *b = GetBar(menuBar);
  if (!b) return UIE_INVALID_MENU_BAR;
  auto it = b->nodes.find(menuItem);
  if (it == b->nodes.end() || it->second.kind != MenuNode::Item) return UIE_INVALID_MENU_ITEM;
  if (b->panel && BlockedByPopup(b->panel)) return Fail(UIE_BLOCKED_BY_POPUP, "a modal popup blocks the panel");
  // An item may have no action until its menu is built, so the parent menu is requested and the
  // action read again.
  if (!it->second.action) MenuOf(b, it->second.parent);
  QAction *a = it->second.action;
  // QAction ignores a trigger while disabled without saying so. The check turns that into an error
  // a test can see.
  if (!a || !a->isEnabled() || !a->isVisible()) return Fail(UIE_INVALID_MENU_ITEM, "the menu item is dimmed or hidden");
  a->trigger();
  return 0;
}
int UiTestClosePanel(int panel) {
  EnsureApp();
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  if (BlockedByPopup(panel)) return Fail(UIE_BLOCKED_BY_POPUP, "a modal popup blocks the panel");
  // A child panel has no close box of its own. A top window is closed through Qt's close event, so
  // the panel's close handling takes part.
  if (p->parent) return UIE_NOT_SUPPORTED;
  p->win->close();
  return 0;
}
int UiTestResizePanel(int panel, int height, int width) {
  EnsureApp();
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  if (p->parent) return UIE_NOT_SUPPORTED;
  // The window contains the menu bar but the panel's height does not count it. For a height of 300
  // under a menu bar of 22 the window becomes 322 high; a hidden or absent bar adds 0.
  int mh = p->menuW && !p->menuW->isHidden() ? p->menuW->sizeHint().height() : 0;
  p->win->resize(width, height + mh);
  Flush();
  return 0;
}
int UiTestMovePanel(int panel, int top, int left) {
  EnsureApp();
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  if (p->parent) return UIE_NOT_SUPPORTED;
  int mh = p->menuW && !p->menuW->isHidden() ? p->menuW->sizeHint().height() : 0;
  // The window starts above the panel by the height of the menu bar: for top 100 and a bar of 22
  // it is moved to 78.
  p->win->move(left, top - mh);
  Flush();
  return 0;
}
// Moves the real cursor, updates the recorded position and sends a move to the deepest widget
// under the point, so all three agree. Coordinates belong to the panel's canvas, below its menu
// bar.
int UiTestMoveMouse(int panel, int x, int y) {
  EnsureApp();
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  QPoint g = p->canvas->mapToGlobal(QPoint(x, y));
  S().mouse = g;
  S().mouseSeen = true;
  QCursor::setPos(g);
  QPoint local;
  QWidget *t = Under(p->canvas, QPoint(x, y), &local);
  QMouseEvent mv(QEvent::MouseMove, QPointF(local), QPointF(g), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  mv.setTimestamp(g_ts += 10);
  QCoreApplication::sendEvent(t, &mv);
  return 0;
}
void UiTestPump(int ms) {
  EnsureApp();
  QElapsedTimer t;
  t.start();
  // The body runs before the time is looked at, so a call with 0 still handles what is waiting,
  // once and without sleeping. The short sleep otherwise keeps a long wait from using a whole
  // processor.
  do {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (ms > 0) QThread::msleep(1);
  } while (t.elapsed() < ms);
}
namespace {
// One call of UiTestWhen that still waits. It is on the heap because it must outlive that call,
// and it is owned by the set in LiveWhens until EndWhen or UiTestForgetWhens deletes it.
struct WhenPending {
  std::function<bool()> cond;
  std::function<void()> action;
  QElapsedTimer since;
};
// Conditions still awaited: a test's end drops the calls it posted, and
// with them what they would have freed.
std::set<WhenPending *> &LiveWhens() {
  static std::set<WhenPending *> live;
  return live;
}
void EndWhen(WhenPending *p) {
  LiveWhens().erase(p);
  delete p;
}
}  // namespace

// Calls already posted keep their bare pointers. They stay harmless because the step looks its
// pointer up in the set, now empty, before using it.
void UiTestForgetWhens() {
  for (WhenPending *p : LiveWhens()) delete p;
  LiveWhens().clear();
}

void UiTestWhen(std::function<bool()> cond, std::function<void()> action) {
  // A lambda without captures converts to the plain function pointer that PostDeferredCall takes;
  // being static, step can be named inside its own body to post itself again.
  static void (*step)(void *) = [](void *data) {
    auto *p = static_cast<WhenPending *>(data);
    if (!LiveWhens().count(p)) return;
    if (!p->cond()) {
      // A condition that never comes is given up (the test fails on what it
      // then finds), so nothing keeps posting after it.
      if (p->since.elapsed() < 30000) PostDeferredCall(step, p);
      else EndWhen(p);
      return;
    }
    // The entry is ended after the action, so the functions it holds stay alive while the action
    // runs. The step is not posted again on this path, so an action that pumps events itself is
    // not started twice.
    p->action();
    EndWhen(p);
  };
  auto *p = new WhenPending{std::move(cond), std::move(action), {}};
  p->since.start();
  LiveWhens().insert(p);
  // Even a condition that already holds is first tested on the pump, so the action does not run
  // inside the caller.
  PostDeferredCall(step, p);
}

bool UiTestPumpIdle(int ms) {
  EnsureApp();
  QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(qApp->thread());
  QElapsedTimer t;
  t.start();
  for (;;) {
    QCoreApplication::sendPostedEvents();
    // The dispatcher tells whether the pass found anything: a window
    // system event, a timer due, a call posted.
    const bool busy = d ? d->processEvents(QEventLoop::AllEvents) : false;
    if (!busy) {
      QCoreApplication::sendPostedEvents();
      return true;
    }
    // The time is looked at after a busy pass, so at least one pass is made even for 0 ms, and a
    // quiet pass counts as rest however late it comes.
    if (t.elapsed() >= ms) return false;
  }
}
bool UiTestPumpUntil(const std::function<bool()> &cond, int ms) {
  EnsureApp();
  QElapsedTimer t;
  t.start();
  for (;;) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The condition is tested before the time, so one that came true in the last pass still
    // counts, and with 0 ms it is tested once after one pass.
    if (cond()) return true;
    if (t.elapsed() >= ms) return false;
    QThread::msleep(1);
  }
}
std::string UiTestCtrlValText(int panel, int control) {
  int length = 0;
  if (GetCtrlValStringLength(panel, control, &length) < 0 || length <= 0) return std::string();
  // One byte more than the length leaves room for the terminating zero. The text is then cut at
  // the first zero, so the extra byte does not stay in the result.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  if (GetCtrlVal(panel, control, text.data()) < 0) return std::string();
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::vector<std::string> UiTestListLabels(int panel, int control) {
  std::vector<std::string> labels;
  int count = 0;
  if (GetNumListItems(panel, control, &count) < 0) return labels;
  for (int i = 0; i < count; ++i) {
    int length = 0;
    GetLabelLengthFromIndex(panel, control, i, &length);
    // The buffer starts out as zeros, so a label that cannot be read becomes an empty string and
    // the entries keep the same indexes as the rows.
    std::string label(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    GetLabelFromIndex(panel, control, i, label.data());
    label.resize(std::strlen(label.c_str()));
    labels.push_back(label);
  }
  return labels;
}

// Reads the widget, not the model, and needs neither an active panel nor a free one. A password
// line edit gives its mask characters, a spin box its prefix and suffix too; other kinds of widget
// give an empty string.
std::string UiTestShownText(int panel, int control) {
  Control *c = GetCtrl(panel, control);
  if (!c || !c->w) return std::string();
  QWidget *w = c->w;
  if (auto *x = qobject_cast<QLineEdit *>(w)) return W(x->displayText());
  if (auto *x = qobject_cast<QAbstractSpinBox *>(w)) return W(x->text());
  if (auto *x = qobject_cast<QLabel *>(w)) return W(x->text());
  if (auto *x = qobject_cast<QAbstractButton *>(w)) return W(x->text());
  if (auto *x = qobject_cast<QComboBox *>(w)) return W(x->currentText());
  if (auto *x = qobject_cast<QPlainTextEdit *>(w)) return W(x->toPlainText());
  if (auto *x = qobject_cast<QTextEdit *>(w)) return W(x->toPlainText());
  return std::string();
}

int UiTestGrabMenu(int menuBar, int menuId, const char *pngPath) {
  EnsureApp();
  MenuBar *b = GetBar(menuBar);
  if (!b || !pngPath) return UIE_INVALID_MENU_BAR;
  QMenu *m = MenuOf(b, menuId);
  if (!m) return UIE_INVALID_MENU_ITEM;
  // A menu that was not shown yet has neither its style nor its final size, so both are settled
  // before it is drawn.
  m->ensurePolished();
  m->adjustSize();
  QImage img = m->grab().toImage();
  return img.save(QString::fromStdString(SysDiskPath(pngPath)), "PNG") ? 0 : UIE_GENERAL;
}

int UiTestReadImage(const char *path, int *width, int *height, std::vector<uint32_t> *pixels) {
  if (!path || !width || !height || !pixels) return UIE_INVALID_VALUE;
  QImage img(QString::fromStdString(SysDiskPath(path)));
  if (img.isNull()) return UIE_GENERAL;
  // In this format one 32-bit value holds a pixel as 0xAARRGGBB, whatever the file stored, which
  // makes the cast of the scan line below valid.
  img = img.convertToFormat(QImage::Format_ARGB32);
  *width = img.width();
  *height = img.height();
  pixels->resize(static_cast<size_t>(img.width()) * static_cast<size_t>(img.height()));
  for (int y = 0; y < img.height(); ++y) {
    const auto *row = reinterpret_cast<const uint32_t *>(img.constScanLine(y));
    // Rows are placed without gaps: in a picture 100 wide, row 2 starts at element 200.
    std::copy(row, row + img.width(), pixels->begin() + static_cast<ptrdiff_t>(y) * img.width());
  }
  return 0;
}
int UiTestSavePanelImage(int panel, const char *pngPath, int *width, int *height) {
  QWidget *w = UiPanelWidget(panel);
  if (!w || !pngPath) return UIE_INVALID_PANEL;
  // Gives pending layout and deferred work 30 ms to finish, so the picture shows the settled
  // panel.
  UiTestPump(30);
  QImage image = w->grab().toImage();
  if (image.isNull()) return UIE_INVALID_PANEL;
  if (width) *width = image.width();
  if (height) *height = image.height();
  return image.save(QString::fromStdString(SysDiskPath(pngPath)), "PNG") ? 0 : UIE_GENERAL;
}

int UiTestActivations(void) { return ui::S().activations; }

namespace {
// Counts the paint events of the widgets it watches, per panel.
class PaintCounter : public QObject {
public:
  std::map<int, int> counts;
  // Returns false for every event, so the watched widgets still paint. The panel to count for is
  // read from the property that UiTestPaintCount puts on the widget.
  bool eventFilter(QObject *o, QEvent *e) override {
    if (e->type() == QEvent::Paint) {
      const QVariant panel = o->property("uiCountedPanel");
      if (panel.isValid()) ++counts[panel.toInt()];
    }
    return false;
  }
};
// Created at the first use and kept for the whole run, since the watched widgets refer to it as
// their event filter.
PaintCounter &Painted() {
  static PaintCounter *counter = new PaintCounter;
  return *counter;
}
}  // namespace

int UiTestPaintCount(int panel) {
  QWidget *w = UiPanelWidget(panel);
  if (!w) return UIE_INVALID_PANEL;
  PaintCounter &c = Painted();
  // Widgets not yet watched for it are taken in at each call: a panel made
  // later under a handle counted before is counted too.
  QList<QWidget *> all = w->findChildren<QWidget *>();
  all.prepend(w);
  // A panel without an entry is being counted for the first time, and all its widgets are then
  // marked with it, even those carrying a mark already. Later calls pass over marked widgets and
  // add the new ones.
  const bool first = !c.counts.count(panel);
  for (QWidget *x : all) {
    if (!first && x->property("uiCountedPanel").isValid()) continue;
    x->setProperty("uiCountedPanel", panel);
    x->installEventFilter(&c);
  }
  // Indexing creates the entry at 0 on the first call, and that entry is what makes the next call
  // a later one.
  return c.counts[panel];
}
