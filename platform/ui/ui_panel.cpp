// Panels: top-level windows and child panels, modal popups, panel attributes
// and the pages of tab controls.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/ui/ui_internal.h"

namespace ui {

namespace {
// Creates, places, shows, stacks and destroys panels, each a Panel record in S().panels with a
// window around a scroll area and a canvas. Callers give positions of the content area;
// SetPanelGeometry adds frame and menu bar to get the window, and UpdateCanvasSize then sizes the
// canvas. Showing, hiding and activating share the counters g_moves and g_shown, by which
// SetActivePanel knows that nothing changed since its last call. Handlers hold a panel's handle
// and look it up, because DestroyPanel deletes the record at once but the window later. Tab pages
// are panels too, sized by their tab control.
int MenuHeight(Panel *p) { return (p->menuW && !p->menuW->isHidden()) ? p->menuW->sizeHint().height() : 0; }
// The frame width that the geometry counts on each side: 0 for top-level panels, tab pages and
// hidden frames, whatever frameThickness says. ApplyFrame draws by the same number, so picture and
// arithmetic agree.
int FrameOf(Panel *p) {
  if (!p->parent || p->tabOwner) return 0;
  return p->frameStyle == VAL_HIDDEN_FRAME ? 0 : p->frameThickness;
}
void ApplyFrame(Panel *p) {
  auto *f = qobject_cast<QFrame *>(p->win.data());
  if (!f) return;
  int t = FrameOf(p);
  f->setFrameStyle(t ? (QFrame::Box | (p->frameStyle == VAL_RAISED_FRAME ? QFrame::Raised : QFrame::Plain)) : QFrame::NoFrame);
  f->setLineWidth(t);
  // The layout is inset by the frame, else the menu bar and the scroll area would cover it.
  if (f->layout()) f->layout()->setContentsMargins(t, t, t, t);
}
void ApplyBack(Panel *p) {
  if (!p->canvas) return;
  QPalette pal = p->canvas->palette();
  pal.setColor(QPalette::Window, ColorOf(p->backColor));
  p->canvas->setPalette(pal);
  p->canvas->setAutoFillBackground(true);
  // A child panel's frame is opaque too: what it covers is then not drawn
  // again whenever something on it changes (a message that counts down
  // over a table and a protocol would repaint both at every change).
  if (p->parent && !p->tabOwner && p->win) {
    p->win->setPalette(pal);
    p->win->setAutoFillBackground(true);
  }
  if (p->area) {
    // The viewport shows wherever the canvas does not reach, so it gets the same colour.
    p->area->viewport()->setPalette(pal);
    p->area->viewport()->setAutoFillBackground(true);
  }
}
void ApplyScrollBars(Panel *p) {
  if (!p->area) return;
  p->area->setHorizontalScrollBarPolicy((p->scrollBars & VAL_HORIZ_SCROLL_BAR) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  p->area->setVerticalScrollBarPolicy((p->scrollBars & VAL_VERT_SCROLL_BAR) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  UpdateCanvasSize(p);
}
}  // namespace

// Without an entry in extra the answer is yes; UiGetPanelAttribute reports 1 in the same case.
bool TakesFocus(const Panel *p) {
  auto it = p->extra.find(ATTR_ACTIVATE_WHEN_CLICKED_ON);
  return it == p->extra.end() || it->second.i != 0;
}

namespace {
void ApplyWindowFlags(Panel *p) {
  if (p->parent || !p->win) return;
  bool vis = p->win->isVisible();
  Qt::WindowFlags f = Qt::Window;
  if (!p->titleBar) f |= Qt::FramelessWindowHint;
  else {
    f |= Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (p->closeItem) f |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    if (p->canMin) f |= Qt::WindowMinimizeButtonHint;
    if (p->canMax) f |= Qt::WindowMaximizeButtonHint;
  }
  if (p->floating == VAL_FLOAT_ALWAYS) f |= Qt::WindowStaysOnTopHint;
  if (!p->taskbar) f |= Qt::Tool;
  if (!TakesFocus(p)) f |= Qt::WindowDoesNotAcceptFocus;
  // setWindowFlags hides a shown window, so it is called only for a real difference; geometry,
  // visibility, activation and focus are noted before and restored after. focusQuiet is raised for
  // the whole passage and has to be lowered again at its end.
  if (p->win->windowFlags() != f) {
    QRect g = p->win->geometry();
    QPointer<QWidget> focus = QApplication::focusWidget();
    bool active = vis && p->win->isActiveWindow();
    ++S().focusQuiet;
    p->win->setWindowFlags(f);
    p->win->setGeometry(g);
    if (vis) p->win->show();
    if (active) ActivateWindow(p->win);
    if (focus && p->win->isAncestorOf(focus)) focus->setFocus(Qt::OtherFocusReason);
    --S().focusQuiet;
  }
}
QRect MonitorRect(Panel *p) {
  QScreen *s = p && p->win ? p->win->screen() : nullptr;
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}
}  // namespace

namespace {
// The panel's controls lie on a canvas that grows with the visible area.
class PanelArea : public QScrollArea {
 public:
  // The handle, not a pointer: the widget outlives its Panel, which DestroyPanel deletes at once
  // while the window waits for the event loop, and a resize may still come in between.
  int panel;
  PanelArea(QWidget *parent, int p) : QScrollArea(parent), panel(p) {}
  void resizeEvent(QResizeEvent *e) override {
    QScrollArea::resizeEvent(e);
    if (ui::Panel *pp = GetPanel(panel)) UpdateCanvasSize(pp);
  }
};
}  // namespace

// Builds the widgets from the outside in: window, layout, scroll area, canvas. A top-level panel
// has a window of its own; a child is a QFrame on the parent's canvas and so scrolls with the
// parent's controls. The frame is set before the geometry, which adds its width. Null means an
// unknown parent or no free handle.
Panel *CreatePanel(int parent, const std::string &title, int top, int left, int height, int width) {
  EnsureApp();
  Panel *par = nullptr;
  if (parent) {
    par = GetPanel(parent);
    if (!par) return nullptr;
  }
  int h = NewPanelHandle();
  if (h < 0) return nullptr;
  auto *p = new Panel;
  p->handle = h;
  p->parent = parent;
  p->title = title;
  // Registered before the widgets exist, because their handlers find the panel by its handle.
  S().panels[h] = p;
  if (par) {
    auto *f = new QFrame(par->canvas);
    p->win = f;
    par->children.push_back(h);
  } else {
    p->win = new QWidget(nullptr, Qt::Window);
    p->win->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  auto *lay = new QVBoxLayout(p->win);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  // a panel takes the size it is given: neither the layout nor the scroll
  // area's own minimum (room for both scroll bars) may make it larger
  lay->setSizeConstraint(QLayout::SetNoConstraint);
  p->area = new PanelArea(p->win, h);
  p->area->setMinimumSize(1, 1);
  p->area->setFrameShape(QFrame::NoFrame);
  // UpdateCanvasSize works out the canvas size; a resizable widget would be stretched by the
  // scroll area instead.
  p->area->setWidgetResizable(false);
  p->canvas = new QWidget;
  p->area->setWidget(p->canvas);
  lay->addWidget(p->area);
  Tag(p->win, h, 0);
  Tag(p->area, h, 0);
  Tag(p->area->viewport(), h, 0);
  Tag(p->canvas, h, 0);
  p->win->setWindowTitle(Q(title));
  if (par) p->frameThickness = 1;
  ApplyFrame(p);
  ApplyBack(p);
  ApplyScrollBars(p);
  ApplyWindowFlags(p);
  // Makes one handler for each scroll bar, bound to the handle. Scrolling while the panel is being
  // torn down is not reported.
  auto onScroll = [h](bool horiz) {
    return [h, horiz](int v) {
      Panel *pp = GetPanel(h);
      if (!pp || pp->discarding) return;
      FirePanel(h, horiz ? EVENT_HSCROLL : EVENT_VSCROLL, v, 0);
    };
  };
  QObject::connect(p->area->horizontalScrollBar(), &QScrollBar::valueChanged, p->area, onScroll(true));
  QObject::connect(p->area->verticalScrollBar(), &QScrollBar::valueChanged, p->area, onScroll(false));
  SetPanelGeometry(p, top, left, height, width);
  // Qt shows a child widget together with its parent unless it was hidden explicitly; this makes
  // the child panel wait for DisplayPanel.
  if (par) p->win->hide();
  return p;
}

// The content area in the coordinates that SetPanelGeometry takes. A window at (10, 10), 204 by
// 144, with a frame of 2 and a menu bar of 20 gives content at (12, 32), 200 by 120.
QRect PanelGeometry(Panel *p) {
  if (!p->win) return QRect();
  QRect g = p->win->geometry();
  int t = FrameOf(p), mh = MenuHeight(p);
  return QRect(g.x() + t, g.y() + t + mh, g.width() - 2 * t, g.height() - 2 * t - mh);
}

void SetPanelGeometry(Panel *p, int top, int left, int height, int width) {
  if (!p->win) return;
  if (p->tabOwner) return;  // a tab page takes the size of its tab control
  int t = FrameOf(p), mh = MenuHeight(p);
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  // Each axis can be centred alone: with an area from 0 to 1000 and a width of 400, left becomes
  // 300. A child is centred on its parent's canvas, which can be larger than the part in view.
  if (top == VAL_AUTO_CENTER || left == VAL_AUTO_CENTER) {
    QRect area;
    if (p->parent) {
      Panel *par = GetPanel(p->parent);
      area = par && par->canvas ? QRect(QPoint(0, 0), par->canvas->size()) : QRect(0, 0, width, height);
    } else area = MonitorRect(p);
    if (top == VAL_AUTO_CENTER) top = area.top() + (area.height() - height - mh) / 2;
    if (left == VAL_AUTO_CENTER) left = area.left() + (area.width() - width) / 2;
  }
  // The window is laid around the content, so the content's corner stays at (left, top) with or
  // without a frame or a menu bar.
  QRect r(left - t, top - t - mh, width + 2 * t, height + 2 * t + mh);
  // Noted before the window moves, so that handlers run by setGeometry already find the new
  // rectangle.
  p->expectGeom = QRect(left, top, width, height);
  p->win->setGeometry(r);
  UpdateCanvasSize(p);
}

// Makes the canvas as large as the visible area, and larger where controls reach beyond it and the
// panel has scroll bars. It runs after changes to the window or the scroll bars and before scroll
// offsets are read, because the scroll ranges follow the canvas size.
void UpdateCanvasSize(Panel *p) {
  if (!p->area || !p->canvas) return;
  QSize avail = p->area->maximumViewportSize();
  // A window that is not shown may not have laid out its scroll area, so the size is taken from
  // the window less frame and menu bar.
  if (p->win && !p->win->isVisible()) {
    int t = FrameOf(p);
    QSize s = p->win->size() - QSize(2 * t, 2 * t + MenuHeight(p));
    if (s.isValid()) avail = s;
  }
  QRect box;
  // Without scroll bars the controls do not enlarge the canvas. Timers and hidden labels take up
  // no room in either case.
  if (p->scrollBars) {
    for (auto &c : p->ctrls) {
      if (c->w && FamilyOf(c->style) != F_TIMER) box |= c->w->geometry();
      if (c->labelW && !c->labelW->isHidden()) box |= c->labelW->geometry();
    }
  }
  // QRect::right is the last pixel inside, hence + 1: a control at x = 350 and 100 wide ends at
  // 449 and needs 450. An empty box has right -1 and yields 0, so the visible area wins.
  QSize sz(std::max(avail.width(), box.right() + 1), std::max(avail.height(), box.bottom() + 1));
  // Set by FitWindowToArea when it shrinks a window of fixed size: the room the controls had
  // before stays the minimum.
  if (p->fitCanvas.isValid()) sz = sz.expandedTo(p->fitCanvas);
  if (p->canvas->size() != sz) p->canvas->resize(sz);
}

// Destroys the children first, then reports EVENT_DISCARD to the controls and last to the panel,
// while its handle can still be looked up; only then is the panel taken out of the shared lists
// and deleted. A callback that discards this panel again ends at the test of the discarding flag.
// With fireDiscard false no callback runs.
void DestroyPanel(int h, bool fireDiscard) {
  Panel *p = GetPanel(h);
  if (!p || p->discarding) return;
  p->discarding = true;
  // A copy, since each child erases itself from the parent's list.
  for (int ch : std::vector<int>(p->children)) DestroyPanel(ch, fireDiscard);
  if (fireDiscard) {
    // a callback may discard controls of its own; walk by id
    std::vector<int> ids;
    for (auto &c : p->ctrls) ids.push_back(c->id);
    for (int id : ids)
      if (Control *c = FindCtrl(p, id))
        if (c->cb) c->cb(h, id, EVENT_DISCARD, c->cbData, 0, 0);
    if (p->cb) p->cb(h, EVENT_DISCARD, p->cbData, 0, 0);
  }
  auto &st = S().popupStack;
  st.erase(std::remove(st.begin(), st.end(), h), st.end());
  if (p->menuBar) {
    MenuBar *b = GetBar(p->menuBar);
    if (b && b->panel == h) b->panel = 0;
  }
  if (Panel *par = GetPanel(p->parent)) {
    auto &v = par->children;
    v.erase(std::remove(v.begin(), v.end(), h), v.end());
  }
  for (auto &c : p->ctrls)
    if (c->timer) c->timer->stop();
  // From here on the handle finds nothing, so events caused by hiding the window do not reach a
  // panel that is half gone.
  S().panels[h] = nullptr;
  if (p->win) {
    p->win->hide();
    if (p->tabOwner) {
      if (auto *tw = p->win->parentWidget()) (void)tw;
      p->win->setParent(nullptr);
    }
    // The call may come from a handler of one of the window's own widgets, so the window and what
    // lies in it are deleted only when control is back in the event loop.
    p->win->deleteLater();
  }
  delete p;
}

}  // namespace ui

using namespace ui;

namespace {
void BroughtForward(Panel *p);
}

int NewPanel(int parent, const char *title, int top, int left, int height, int width) {
  if (parent && !GetPanel(parent)) return UIE_INVALID_PARENT;
  Panel *p = CreatePanel(parent, title ? title : "", top, left, height, width);
  return p ? p->handle : UIE_TOO_MANY_PANELS;
}

int LoadPanel(int parent, const char *fileName, int resId) {
  return LoadPanelFromFile(parent, fileName, resId, !S().renderMode);
}

// Reads the panel file again rather than copying widgets: what code changed on the original since
// loading is not carried over, apart from the callbacks and their data, which are matched by
// control id. The size comes from the file, the position from the arguments.
int DuplicatePanel(int destParent, int panel, const char *title, int top, int left) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  if (p->file.empty()) return Fail(UIE_NOT_SUPPORTED, "only panels loaded from a panel file can be duplicated");
  int h = LoadPanelFromFile(destParent, p->file.c_str(), p->resId, true);
  if (h < 0) return h;
  Panel *n = GetPanel(h);
  n->cb = p->cb;
  n->cbData = p->cbData;
  for (auto &c : p->ctrls)
    if (Control *d = FindCtrl(n, c->id)) {
      d->cb = c->cb;
      d->cbData = c->cbData;
    }
  if (title) SetPanelAttribute(h, ATTR_TITLE, title);
  QRect g = PanelGeometry(n);
  SetPanelGeometry(n, top, left, g.height(), g.width());
  return h;
}

namespace {
// The floating panel that code showed last: it keeps the focus while it is
// up (the window system grants a focus request later than it is made, so
// the active window alone cannot tell).
int g_focusKeeper = 0;

// Goes by the panel that DisplayPanel noted, if it is still visible and still floating, and does
// not ask the window system. The panel asking is excepted, so that the keeper can activate itself.
bool FloatingPanelActive(const Panel *self) {
  Panel *k = g_focusKeeper ? GetPanel(g_focusKeeper) : nullptr;
  if (!k || k == self || !k->win || !k->win->isVisible() || k->floating != VAL_FLOAT_ALWAYS) return false;
  return true;
}
}  // namespace

namespace {
// The panel SetActivePanel made active last, and whether anything has moved
// since: a window shown or hidden, the focus or the active window gone to
// something else of the program. Until then asking again changes nothing,
// and raising and activating its window again would make a window manager
// restack it and the program repaint it, at every call of a loop that
// keeps a panel in front. The window system grants an activation later
// than it is asked for; the focus arriving where it was asked moves nothing.
struct KeptActive {
  int panel = 0;
  unsigned moves = 0;
  unsigned shown = 0;  // windows shown or hidden when it was asked for
} g_kept;
// These start at 1 and the counts in g_kept at 0, so the first SetActivePanel cannot take itself
// for a repeat.
unsigned g_moves = 1, g_shown = 1;

// The handle of the nearest object, from o upwards, that carries a uiPanel property; 0 when none
// does.
int PanelOfObject(QObject *o) {
  for (QObject *x = o; x; x = x->parent()) {
    const QVariant v = x->property("uiPanel");
    if (v.isValid()) return v.toInt();
  }
  return 0;
}

void WatchMoves() {
  static bool watching = false;
  if (watching || !qApp) return;
  watching = true;
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget *, QWidget *now) {
    // Losing the focus widget altogether, as when another application comes to the front, is not
    // counted as a move; neither is a change of focus within the kept panel.
    if (now && PanelOfObject(now) != g_kept.panel) ++g_moves;
  });
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow *w) {
    Panel *kept = g_kept.panel ? GetPanel(TopPanelOf(g_kept.panel)) : nullptr;
    if (w && (!kept || !kept->win || kept->win->windowHandle() != w)) ++g_moves;
  });
}

// The focus to a panel's active control, else to its first control that
// takes it, else to the panel itself; the reason as the focus would come
// by Tab (a field's text selected) or from the program.
void FocusPanelControl(Panel *p, Qt::FocusReason reason) {
  Control *c = FindCtrl(p, p->activeCtrl);
  QWidget *t = c ? FocusTarget(c) : nullptr;
  if (!t) {
    for (auto &cc : p->ctrls) {
      QWidget *ft = FocusTarget(cc.get());
      if (ft && cc->visible && !cc->dimmed && ft->focusPolicy() != Qt::NoFocus) {
        t = ft;
        break;
      }
    }
  }
  if (t) t->setFocus(reason);
  else if (p->canvas) {
    p->canvas->setFocusPolicy(Qt::StrongFocus);
    p->canvas->setFocus(reason);
  }
}
}  // namespace

// A top-level panel's window placed so that its frame (the margins given)
// lies within the screen's free area: made smaller where it may be resized,
// else, when larger than the area, made smaller with its controls scrolling
// in it, so that nothing lies beyond the screen's edges unreachable; then
// moved, the top left kept on the area first (the title bar stays in reach).
// Whether the window changed.
bool ui::FitWindowToArea(Panel *p, const QMargins &frame, const QRect &area) {
  if (!p || !p->win || area.width() <= 0 || area.height() <= 0) return false;
  const QRect now = p->win->geometry();
  QRect g = now;
  // For an area of 1920 by 1040 and margins of 4 left, 28 top, 4 right and 4 bottom this leaves
  // 1912 by 1008 for the window.
  const int maxW = area.width() - frame.left() - frame.right(), maxH = area.height() - frame.top() - frame.bottom();
  if (g.width() > maxW || g.height() > maxH) {
    // The canvas size is taken once, before the window shrinks; UpdateCanvasSize then uses it as
    // the lower limit. Scroll bars the panel asked for stay always on, and the others appear when
    // needed.
    if (!p->sizable && !p->fitCanvas.isValid() && p->canvas) {
      // The controls keep their room and scroll in the smaller window.
      p->fitCanvas = p->canvas->size();
      if (!(p->scrollBars & VAL_HORIZ_SCROLL_BAR)) p->area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      if (!(p->scrollBars & VAL_VERT_SCROLL_BAR)) p->area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    g.setWidth(std::max(1, std::min(g.width(), maxW)));
    g.setHeight(std::max(1, std::min(g.height(), maxH)));
  }
  // QRect::right is the last pixel inside, hence + 1: with the area's right at 1919, a margin of 4
  // and a width of 800, x = 1500 becomes 1116. The left and top limits are applied second and so
  // win when both cannot be kept.
  int x = std::min(g.x(), area.right() + 1 - frame.right() - g.width());
  int y = std::min(g.y(), area.bottom() + 1 - frame.bottom() - g.height());
  x = std::max(x, area.left() + frame.left());
  y = std::max(y, area.top() + frame.top());
  g.moveTopLeft(QPoint(x, y));
  if (g == now) return false;
  p->win->setGeometry(g);
  UpdateCanvasSize(p);
  return true;
}

namespace {
// The first placement of a top-level panel on the screen it opens on, before
// the window manager has framed it: its frame estimated (a title bar of 28
// and sides of 4 pixels), the real one checked once it is framed
// (KeepFrameOnScreen). Without a window system there is no screen to fit.
void FitFirstPlacement(Panel *p) {
  if (p->placed || p->parent || p->tabOwner || !p->win) return;
  // Set even where nothing is fitted afterwards, so a panel that is hidden and shown again is not
  // placed a second time.
  p->placed = true;
  if (QGuiApplication::platformName() == "offscreen") return;
  const int side = p->titleBar ? 4 : 0, head = p->titleBar ? 28 : 0;
  FitWindowToArea(p, QMargins(side, head, side, side), MonitorRect(p));
}
}  // namespace

// A hidden window is shown in a fixed order: canvas size, fit to the screen, BeforeShowingWindow,
// show, AfterShowingWindow. For a window already up, the fitting and the two calls around show are
// left out. A tab page only notes that it is visible.
int DisplayPanel(int panel) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  if (!p->win) return UIE_GENERAL;
  p->visible = true;
  if (p->tabOwner) return 0;
  // A panel that takes no focus moves nothing of the focus.
  if (TakesFocus(p)) {
    ++g_moves;
    ++g_shown;
  }
  UpdateCanvasSize(p);
  const bool shown = p->win->isVisible();
  if (!shown) FitFirstPlacement(p);
  if (!shown) BeforeShowingWindow(p);
  p->win->show();
  if (!shown) AfterShowingWindow(p);
  // Nothing is raised over, nor takes the focus from, another application;
  // a window active as asked is asked nothing again (see SetActivePanel).
  const bool focus = p->parent || (!ActiveAsAsked(p->win) && ProgramHoldsFocus());
  // A child is raised whatever has the focus, since that only changes the order on its parent's
  // canvas.
  if (focus) p->win->raise();
  BroughtForward(p);
  // A panel shown from code does not take the focus from a panel that
  // floats above all (the verdict waiting for the operator).
  if (!p->parent && !FloatingPanelActive(p) && focus && TakesFocus(p)) {
    ActivateWindow(p->win);
    if (p->floating == VAL_FLOAT_ALWAYS) g_focusKeeper = panel;
    // A window that opens takes the keys at its first control: its first
    // Esc or Enter is its own.
    QWidget *had = p->win->focusWidget();
    // A window that had the focus before remembers its focus widget, and that one is kept.
    if (!had || !p->win->isAncestorOf(had)) FocusPanelControl(p, Qt::TabFocusReason);
  }
  p->expectGeom = PanelGeometry(p);
  return 0;
}

int HidePanel(int panel) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  p->visible = false;
  if (p->tabOwner) return 0;
  ++g_moves;
  ++g_shown;
  BeforeHidingWindow(p);
  auto &st = S().popupStack;
  // A popup may be hidden from anywhere in the stack, not just from the top.
  if (std::find(st.begin(), st.end(), panel) != st.end()) {
    st.erase(std::remove(st.begin(), st.end(), panel), st.end());
    p->popup = false;
    p->win->hide();
    p->win->setWindowModality(Qt::NonModal);
    return 0;
  }
  p->win->hide();
  return 0;
}

int DiscardPanel(int panel) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  if (p->tabOwner) return Fail(UIE_NOT_SUPPORTED, "a tab page is discarded with DeleteTabPage");
  ++g_moves;
  ++g_shown;
  BeforeHidingWindow(p);
  if (p->menuBar) {
    MenuBar *b = GetBar(p->menuBar);
    // The bar goes with the panel it was last attached to; a bar attached to another panel since
    // then stays.
    if (b && b->panel == panel) DiscardMenuBar(p->menuBar);
  }
  DestroyPanel(panel, true);
  return 0;
}

int InstallPopup(int panel) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  if (p->parent) return Fail(UIE_NOT_SUPPORTED, "only a top-level panel can be a popup");
  ++g_moves;
  ++g_shown;
  auto &st = S().popupStack;
  if (std::find(st.begin(), st.end(), panel) != st.end()) return 0;
  // Qt ignores a change of modality on a visible window, so the window is hidden first and shown
  // again as modal. For the same reason HidePanel and RemovePopup hide it before they reset the
  // modality.
  if (p->win->isVisible()) p->win->hide();
  p->win->setWindowModality(Qt::ApplicationModal);
  p->popup = true;
  p->visible = true;
  st.push_back(panel);
  UpdateCanvasSize(p);
  BeforeShowingWindow(p);
  p->win->show();
  AfterShowingWindow(p);
  BroughtForward(p);
  if (ProgramHoldsFocus()) {
    p->win->raise();
    ActivateWindow(p->win);
  }
  p->expectGeom = PanelGeometry(p);
  return 0;
}

// Takes the top popup off the stack, or with removeAll all of them from the top down. Each is
// popped before it is hidden, so code run by the hiding no longer finds it there.
int RemovePopup(int removeAll) {
  auto &st = S().popupStack;
  if (st.empty()) return UIE_NO_POPUP;
  do {
    int h = st.back();
    st.pop_back();
    if (Panel *p = GetPanel(h)) {
      p->popup = false;
      p->visible = false;
      p->win->hide();
      p->win->setWindowModality(Qt::NonModal);
    }
  } while (removeAll && !st.empty());
  return 0;
}

// Asks three sources in turn: the panel around the focus widget, the panel of the active window,
// and the top popup when neither gives one, as while another application has the focus. Handles of
// discarded panels are passed over, since their windows may still be waiting to be deleted.
int GetActivePanel(void) {
  EnsureApp();
  QWidget *f = QApplication::focusWidget();
  for (QObject *x = f; x; x = x->parent()) {
    QVariant v = x->property("uiPanel");
    if (v.isValid() && GetPanel(v.toInt())) return v.toInt();
  }
  QWidget *aw = QApplication::activeWindow();
  if (aw) {
    QVariant v = aw->property("uiPanel");
    if (v.isValid() && GetPanel(v.toInt())) return v.toInt();
  }
  if (!S().popupStack.empty()) return S().popupStack.back();
  return 0;
}

int SetActivePanel(int panel) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  WatchMoves();
  if (g_kept.panel == panel && g_kept.moves == g_moves) return 0;
  Panel *top = GetPanel(TopPanelOf(panel));
  // Active already, in a window that is, and no window shown or hidden
  // since the last call (whose activation may still be on its way): what
  // moved has come back.
  if (g_kept.shown == g_shown && GetActivePanel() == panel && top && top->win && top->win->isActiveWindow()) {
    g_kept = {panel, g_moves, g_shown};
    return 0;
  }
  // Only while the program holds the focus: never taken from another
  // application. A window active as asked is asked nothing again: a request
  // made a moment before another application takes the focus would take it
  // back once the window manager gets to it.
  if (top && top->win && top->win->isVisible() && !ActiveAsAsked(top->win) && ProgramHoldsFocus()) {
    ++S().activations;
    top->win->raise();
    if (!FloatingPanelActive(top)) ActivateWindow(top->win);
  }
  // Set before the focus moves, while the counts are taken after it: the focusChanged handler
  // compares with g_kept.panel, so the focus set here does not count as a move away from the
  // panel.
  g_kept.panel = panel;
  FocusPanelControl(p, Qt::OtherFocusReason);
  g_kept.moves = g_moves;
  g_kept.shown = g_shown;
  return 0;
}

int SetPanelPos(int panel, int top, int left) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  QRect g = PanelGeometry(p);
  SetPanelGeometry(p, top, left, g.height(), g.width());
  return 0;
}
int SetPanelSize(int panel, int height, int width) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  QRect g = PanelGeometry(p);
  SetPanelGeometry(p, g.top(), g.left(), height, width);
  return 0;
}

namespace {
// Panels of the same parent (top-level panels: all of them), front first.
std::vector<int> &TopOrder() {
  static std::vector<int> order;  // top-level panels as they were brought forward, front first
  return order;
}
std::vector<int> Siblings(Panel *p) {
  std::vector<int> v;
  if (Panel *par = GetPanel(p->parent)) {
    // the parent's canvas stacks its children: the last one is in front
    if (!par->canvas) return v;
    // Qt keeps child widgets in stacking order, and raise moves one to the end. Inserting at the
    // front turns canvas children A, B, C into C, B, A.
    for (QObject *o : par->canvas->children()) {
      auto *w = qobject_cast<QWidget *>(o);
      if (!w) continue;
      for (int h : par->children)
        if (Panel *ch = GetPanel(h); ch && ch->win == w && !ch->tabOwner) v.insert(v.begin(), h);
    }
    return v;
  }
  auto &order = TopOrder();
  // Handles that no longer name a top-level panel are dropped first; panels never brought forward
  // follow at the back, by handle. This order is the program's own record and is not asked from
  // the window system.
  order.erase(std::remove_if(order.begin(), order.end(), [](int h) { Panel *x = GetPanel(h); return !x || x->parent; }),
              order.end());
  for (int i = 1; i < kMaxHandles; ++i)
    if (S().panels[i] && !S().panels[i]->parent && std::find(order.begin(), order.end(), i) == order.end())
      order.push_back(i);
  return order;
}
// With siblings {5, 8, 3}, panel 3 moved to position 1 gives {5, 3, 8}; a position past the end
// means the back.
void SetZPlane(Panel *p, int pos) {
  std::vector<int> v = Siblings(p);
  v.erase(std::remove(v.begin(), v.end(), p->handle), v.end());
  pos = std::clamp(pos, 0, int(v.size()));
  v.insert(v.begin() + pos, p->handle);
  if (!GetPanel(p->parent)) {
    // For top-level panels a position other than 0 is only recorded and reported back; no window
    // is restacked.
    TopOrder() = v;
    if (p->win && pos == 0) p->win->raise();
    return;
  }
  for (auto it = v.rbegin(); it != v.rend(); ++it)  // back to front
    if (Panel *x = GetPanel(*it); x && x->win) x->win->raise();
}
void BroughtForward(Panel *p) {
  if (p->parent) return;
  auto &order = TopOrder();
  order.erase(std::remove(order.begin(), order.end(), p->handle), order.end());
  order.insert(order.begin(), p->handle);
}

// Goes by the order in which children were added, and by handle number for top-level panels, not
// by stacking. 0 ends the walk.
int SiblingAfter(Panel *p) {
  Panel *par = GetPanel(p->parent);
  if (par) {
    auto &v = par->children;
    auto it = std::find(v.begin(), v.end(), p->handle);
    if (it != v.end() && ++it != v.end()) return *it;
    return 0;
  }
  for (int i = p->handle + 1; i < kMaxHandles; ++i)
    if (S().panels[i] && !S().panels[i]->parent) return i;
  return 0;
}
}  // namespace

int UiSetPanelAttribute(int panel, int attr, UiValue v) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  long long n = 0;
  std::string s;
  void *ptr = nullptr;
  // Read before any change: a new frame style or thickness alters what PanelGeometry subtracts, so
  // a rectangle read afterwards would be off by the difference.
  QRect g = PanelGeometry(p);
  auto needInt = [&]() { return InInt(v, &n); };
  switch (attr) {
    case ATTR_TITLE:
      if (!InText(v, &s)) return UIE_WRONG_TYPE;
      p->title = s;
      p->win->setWindowTitle(Q(s));
      return 0;
    case ATTR_VISIBLE:
      if (!needInt()) return UIE_WRONG_TYPE;
      return n ? DisplayPanel(panel) : HidePanel(panel);
    case ATTR_TOP: case ATTR_LEFT: case ATTR_WIDTH: case ATTR_HEIGHT:
      if (!needInt()) return UIE_WRONG_TYPE;
      if (attr == ATTR_TOP) SetPanelGeometry(p, int(n), g.left(), g.height(), g.width());
      if (attr == ATTR_LEFT) SetPanelGeometry(p, g.top(), int(n), g.height(), g.width());
      if (attr == ATTR_WIDTH) SetPanelGeometry(p, g.top(), g.left(), g.height(), int(n));
      if (attr == ATTR_HEIGHT) SetPanelGeometry(p, g.top(), g.left(), int(n), g.width());
      return 0;
    case ATTR_CALLBACK_DATA:
      if (!InPtr(v, &ptr)) return UIE_WRONG_TYPE;
      p->cbData = ptr;
      return 0;
    case ATTR_CALLBACK_FUNCTION_POINTER:
      if (!InPtr(v, &ptr)) return UIE_WRONG_TYPE;
      p->cb = reinterpret_cast<PanelCallbackPtr>(ptr);
      p->cbName.clear();
      return 0;
    case ATTR_TITLEBAR_VISIBLE: case ATTR_CAN_MINIMIZE: case ATTR_CAN_MAXIMIZE: case ATTR_CLOSE_ITEM_VISIBLE:
    case ATTR_FLOATING: case ATTR_HAS_TASKBAR_BUTTON:
      if (!needInt()) return UIE_WRONG_TYPE;
      if (attr == ATTR_TITLEBAR_VISIBLE) p->titleBar = n;
      if (attr == ATTR_CAN_MINIMIZE) p->canMin = n;
      if (attr == ATTR_CAN_MAXIMIZE) p->canMax = n;
      if (attr == ATTR_CLOSE_ITEM_VISIBLE) p->closeItem = n;
      if (attr == ATTR_FLOATING) p->floating = int(n);
      if (attr == ATTR_HAS_TASKBAR_BUTTON) p->taskbar = n;
      ApplyWindowFlags(p);
      p->expectGeom = PanelGeometry(p);
      return 0;
    case ATTR_SIZABLE: case ATTR_MOVABLE:
      if (!needInt()) return UIE_WRONG_TYPE;
      (attr == ATTR_SIZABLE ? p->sizable : p->movable) = n;
      return 0;
    case ATTR_FRAME_STYLE: case ATTR_FRAME_THICKNESS: {
      if (!needInt()) return UIE_WRONG_TYPE;
      (attr == ATTR_FRAME_STYLE ? p->frameStyle : p->frameThickness) = int(n);
      ApplyFrame(p);
      // For a child panel, going from thickness 1 to 3 leaves the content in place and lets the
      // window grow by 2 pixels on each side.
      SetPanelGeometry(p, g.top(), g.left(), g.height(), g.width());
      return 0;
    }
    case ATTR_BACKCOLOR:
      if (!needInt()) return UIE_WRONG_TYPE;
      p->backColor = int(n);
      ApplyBack(p);
      return 0;
    case ATTR_WINDOW_ZOOM:
      if (!needInt()) return UIE_WRONG_TYPE;
      if (p->parent) return 0;
      p->win->setWindowState(n == VAL_MAXIMIZE ? Qt::WindowMaximized : n == VAL_MINIMIZE ? Qt::WindowMinimized : Qt::WindowNoState);
      p->expectGeom = PanelGeometry(p);
      return 0;
    case ATTR_CLOSE_CTRL:
      if (!needInt()) return UIE_WRONG_TYPE;
      p->closeCtrl = int(n);
      return 0;
    case ATTR_DEFAULT_CTRL: case ATTR_CANCEL_CTRL:
      if (!needInt()) return UIE_WRONG_TYPE;
      if (n && !FindCtrl(p, int(n))) return UIE_INVALID_CONTROL;
      (attr == ATTR_DEFAULT_CTRL ? p->defaultCtrl : p->cancelCtrl) = int(n);
      return 0;
    case ATTR_DIMMED:
      if (!needInt()) return UIE_WRONG_TYPE;
      // Only the canvas and what lies on it are disabled; the menu bar is outside it and stays
      // usable.
      p->canvas->setEnabled(!n);
      return 0;
    case ATTR_MOUSE_CURSOR:
      if (!needInt()) return UIE_WRONG_TYPE;
      p->cursor = int(n);
      p->canvas->setCursor(n == VAL_HOUR_GLASS_CURSOR ? Qt::WaitCursor : n == VAL_CROSS_HAIR_CURSOR ? Qt::CrossCursor : Qt::ArrowCursor);
      return 0;
    case ATTR_SCROLL_BARS:
      if (!needInt()) return UIE_WRONG_TYPE;
      p->scrollBars = int(n);
      ApplyScrollBars(p);
      return 0;
    case ATTR_HSCROLL_OFFSET: case ATTR_VSCROLL_OFFSET: {
      if (!needInt()) return UIE_WRONG_TYPE;
      // The scroll range follows from the canvas size, so the canvas is brought up to date first;
      // otherwise the offset could be cut to the old range.
      UpdateCanvasSize(p);
      QScrollBar *sb = attr == ATTR_HSCROLL_OFFSET ? p->area->horizontalScrollBar() : p->area->verticalScrollBar();
      QSignalBlocker b(sb);
      sb->setValue(int(n));
      return 0;
    }
    case ATTR_ACTIVATE_WHEN_CLICKED_ON: {
      if (!needInt()) return UIE_WRONG_TYPE;
      Value x;
      x.i = n;
      // Stored where TakesFocus looks, which ApplyWindowFlags then turns into a window flag.
      p->extra[attr] = x;
      ApplyWindowFlags(p);
      return 0;
    }
    case ATTR_ACTIVE:
      return SetActivePanel(panel);
    case ATTR_ZPLANE_POSITION:
      if (!needInt()) return UIE_WRONG_TYPE;
      if (n < 0) return UIE_INVALID_VALUE;
      if (p->tabOwner) return 0;
      SetZPlane(p, int(n));
      return 0;
    case ATTR_CALLBACK_NAME: case ATTR_CONSTANT_NAME: case ATTR_PANEL_PARENT: case ATTR_PANEL_FIRST_CHILD:
    case ATTR_NEXT_PANEL: case ATTR_PANEL_FIRST_CTRL: case ATTR_MENU_HEIGHT: case ATTR_TITLEBAR_THICKNESS:
    case ATTR_PANEL_MONITOR: case ATTR_NUM_CTRLS: case ATTR_NUM_CHILDREN: case ATTR_RESOURCE_ID: case ATTR_PANEL_FILE:
    case ATTR_PANEL_MENU_BAR_CONSTANT: case ATTR_HSCROLL_OFFSET_MAX: case ATTR_VSCROLL_OFFSET_MAX:
      return Fail(UIE_INVALID_ATTRIBUTE, "the panel attribute can only be read");
  }
  return UIE_INVALID_ATTRIBUTE;
}

int UiGetPanelAttribute(int panel, int attr, UiOut out) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  QRect g = PanelGeometry(p);
  switch (attr) {
    case ATTR_TITLE: return WriteText(out, p->title);
    case ATTR_VISIBLE:
      // A tab page answers with its own flag. A child that was displayed counts as visible even
      // while its parent's window is not on the screen.
      return WriteInt(out, p->tabOwner ? p->visible : (p->win && p->win->isVisible()) ? 1 : (p->parent && p->visible && p->win && !p->win->isHidden()) ? 1 : 0);
    case ATTR_TOP: return WriteInt(out, g.top());
    case ATTR_LEFT: return WriteInt(out, g.left());
    case ATTR_WIDTH: return WriteInt(out, g.width());
    case ATTR_HEIGHT: return WriteInt(out, g.height());
    case ATTR_CALLBACK_DATA: return WritePtr(out, p->cbData);
    case ATTR_CALLBACK_FUNCTION_POINTER: return WritePtr(out, reinterpret_cast<void *>(p->cb));
    case ATTR_CALLBACK_NAME: return WriteText(out, p->cbName);
    case ATTR_CONSTANT_NAME: return WriteText(out, p->constName);
    case ATTR_TITLEBAR_VISIBLE: return WriteInt(out, p->titleBar);
    case ATTR_TITLEBAR_THICKNESS: {
      int t = 0;
      if (!p->parent && p->titleBar) {
        // What the window manager puts above the window; a window not shown
        // yet gets what it puts above a shown one of the program.
        auto above = [](const QWidget *w) { return w->geometry().top() - w->frameGeometry().top(); };
        // A client area starting at 128 in a frame starting at 100 gives 28. Where neither this
        // window nor another framed one tells, the style's own figure serves.
        t = p->win->isVisible() ? above(p->win) : 0;
        if (t <= 0)
          for (const QWidget *w : QApplication::topLevelWidgets())
            if (w != p->win && w->isVisible() && !(w->windowFlags() & Qt::FramelessWindowHint) && above(w) > 0) {
              t = above(w);
              break;
            }
        if (t <= 0) t = p->win->style()->pixelMetric(QStyle::PM_TitleBarHeight);
      }
      return WriteInt(out, t);
    }
    case ATTR_FRAME_STYLE: return WriteInt(out, p->frameStyle);
    case ATTR_FRAME_THICKNESS: return WriteInt(out, p->frameThickness);
    case ATTR_BACKCOLOR: return WriteInt(out, p->backColor);
    case ATTR_PANEL_PARENT: return WriteInt(out, p->parent);
    case ATTR_PANEL_FIRST_CHILD: return WriteInt(out, p->children.empty() ? 0 : p->children.front());
    case ATTR_NEXT_PANEL: return WriteInt(out, SiblingAfter(p));
    case ATTR_NUM_CHILDREN: return WriteInt(out, int(p->children.size()));
    case ATTR_PANEL_FIRST_CTRL: return WriteInt(out, p->ctrls.empty() ? 0 : p->ctrls.front()->id);
    case ATTR_NUM_CTRLS: return WriteInt(out, int(p->ctrls.size()));
    case ATTR_MENU_HEIGHT: return WriteInt(out, MenuHeight(p));
    case ATTR_WINDOW_ZOOM: {
      if (p->parent) return WriteInt(out, VAL_NO_ZOOM);
      Qt::WindowStates st = p->win->windowState();
      return WriteInt(out, (st & Qt::WindowMinimized) ? VAL_MINIMIZE : (st & Qt::WindowMaximized) ? VAL_MAXIMIZE : VAL_NO_ZOOM);
    }
    case ATTR_CAN_MINIMIZE: return WriteInt(out, p->canMin);
    case ATTR_CAN_MAXIMIZE: return WriteInt(out, p->canMax);
    case ATTR_CLOSE_CTRL: return WriteInt(out, p->closeCtrl);
    case ATTR_DEFAULT_CTRL: return WriteInt(out, p->defaultCtrl);
    case ATTR_CANCEL_CTRL: return WriteInt(out, p->cancelCtrl);
    case ATTR_CLOSE_ITEM_VISIBLE: return WriteInt(out, p->closeItem);
    case ATTR_FLOATING: return WriteInt(out, p->floating);
    case ATTR_SIZABLE: return WriteInt(out, p->sizable);
    case ATTR_MOVABLE: return WriteInt(out, p->movable);
    case ATTR_HAS_TASKBAR_BUTTON: return WriteInt(out, p->taskbar);
    case ATTR_DIMMED: return WriteInt(out, p->canvas && !p->canvas->isEnabled());
    case ATTR_MOUSE_CURSOR: return WriteInt(out, p->cursor);
    case ATTR_PANEL_MONITOR: {
      int id = 0;
      GetMonitorFromPanel(TopPanelOf(panel), &id);
      return WriteInt(out, id);
    }
    case ATTR_RESOURCE_ID: return WriteInt(out, p->resId);
    case ATTR_PANEL_FILE: return WriteText(out, p->file);
    case ATTR_PANEL_MENU_BAR_CONSTANT: {
      MenuBar *b = GetBar(p->menuBar);
      return WriteText(out, b ? b->constName : std::string());
    }
    case ATTR_ACTIVE: return WriteInt(out, GetActivePanel() == panel);
    case ATTR_ACTIVATE_WHEN_CLICKED_ON: {
      auto it = p->extra.find(attr);
      return WriteInt(out, it == p->extra.end() ? 1 : it->second.i);
    }
    case ATTR_SCROLL_BARS: return WriteInt(out, p->scrollBars);
    case ATTR_ZPLANE_POSITION: {
      if (p->tabOwner) return WriteInt(out, 0);
      std::vector<int> v = Siblings(p);
      auto it = std::find(v.begin(), v.end(), panel);
      return WriteInt(out, it == v.end() ? 0 : int(it - v.begin()));
    }
    case ATTR_HSCROLL_OFFSET: UpdateCanvasSize(p); return WriteInt(out, p->area->horizontalScrollBar()->value());
    case ATTR_VSCROLL_OFFSET: UpdateCanvasSize(p); return WriteInt(out, p->area->verticalScrollBar()->value());
    case ATTR_HSCROLL_OFFSET_MAX: {
      UpdateCanvasSize(p);
      int vw = p->area->viewport()->width();
      if (!p->win->isVisible()) vw = p->area->maximumViewportSize().width() - ((p->scrollBars & VAL_VERT_SCROLL_BAR) ? p->area->verticalScrollBar()->sizeHint().width() : 0);
      // A canvas 450 wide in a viewport of 300 can be scrolled by 150; one that fits gives 0.
      return WriteInt(out, std::max(0, p->canvas->width() - vw));
    }
    case ATTR_VSCROLL_OFFSET_MAX: {
      UpdateCanvasSize(p);
      int vh = p->area->viewport()->height();
      if (!p->win->isVisible()) vh = p->area->maximumViewportSize().height() - ((p->scrollBars & VAL_HORIZ_SCROLL_BAR) ? p->area->horizontalScrollBar()->sizeHint().height() : 0);
      return WriteInt(out, std::max(0, p->canvas->height() - vh));
    }
  }
  return UIE_INVALID_ATTRIBUTE;
}

// ---------------------------------------------------------------- tab pages
namespace {
// Finds a control and insists that it is a tab control. The callers return err when they get null,
// so a failing path has to leave a code in it.
Control *TabCtrl(int panel, int control, int *err) {
  Control *c = GetCtrl(panel, control, err);
  if (c && FamilyOf(c->style) != F_TABS) {
    *err = UIE_NOT_SUPPORTED;
    return nullptr;
  }
  return c;
}
}  // namespace

int GetPanelHandleFromTabPage(int panel, int control, int index, int *page) {
  int err = 0;
  Control *c = TabCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->pages.size())) return UIE_INDEX_OUT_OF_RANGE;
  *page = c->pages[size_t(index)];
  return 0;
}
int InsertTabPage(int panel, int control, int index, const char *label) {
  int err = 0;
  Control *c = TabCtrl(panel, control, &err);
  if (!c) return err;
  int r = AddTabPage(c, index, label ? label : "", 0);
  return r;
}
int DeleteTabPage(int panel, int control, int index, int count) {
  int err = 0;
  Control *c = TabCtrl(panel, control, &err);
  if (!c) return err;
  int n = int(c->pages.size());
  if (index < 0 || index >= n) return UIE_INDEX_OUT_OF_RANGE;
  // A negative count, or one past the end, means all pages from index on: of 5 pages, index 3 with
  // count -1 or 9 deletes 2.
  if (count < 0 || index + count > n) count = n - index;
  auto *tw = qobject_cast<QTabWidget *>(c->w.data());
  for (int i = 0; i < count; ++i) {
    // The index stays the same in each round, as the following pages move down into the gap.
    int h = c->pages[size_t(index)];
    // removeTab may make the QTabWidget switch its current tab and signal it; the flag is up while
    // that happens.
    c->updating = true;
    if (tw) tw->removeTab(index);
    c->updating = false;
    // Page and label leave their lists before DestroyPanel runs the discard callbacks, which then
    // find both lists in step.
    c->pages.erase(c->pages.begin() + index);
    c->pageLabels.erase(c->pageLabels.begin() + index);
    DestroyPanel(h, true);
  }
  // With page 4 active and 3 pages left, the active index becomes 2; with none left it becomes 0.
  if (c->activeTab >= int(c->pages.size())) c->activeTab = std::max(0, int(c->pages.size()) - 1);
  SyncTabs(c);
  return 0;
}
int GetNumTabPages(int panel, int control, int *count) {
  int err = 0;
  Control *c = TabCtrl(panel, control, &err);
  if (!c) return err;
  *count = int(c->pages.size());
  return 0;
}
int SetActiveTabPage(int panel, int control, int index) {
  int err = 0;
  Control *c = TabCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->pages.size())) return UIE_INDEX_OUT_OF_RANGE;
  c->activeTab = index;
  SyncTabs(c);
  return 0;
}
// 0 is also the answer once DeleteTabPage has removed the last page, so it does not prove that a
// page exists.
int GetActiveTabPage(int panel, int control, int *index) {
  int err = 0;
  Control *c = TabCtrl(panel, control, &err);
  if (!c) return err;
  *index = c->activeTab;
  return 0;
}
int SetTabPageAttribute(int panel, int control, int index, int attr, const char *text) {
  int err = 0;
  Control *c = TabCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->pages.size())) return UIE_INDEX_OUT_OF_RANGE;
  if (attr != ATTR_LABEL_TEXT) return UIE_INVALID_ATTRIBUTE;
  c->pageLabels[size_t(index)] = text ? text : "";
  SyncTabs(c);
  return 0;
}
// Answers from pageLabels, the list that SetTabPageAttribute writes, and not from the widget.
// DeleteTabPage erases from pages and pageLabels together, so an index checked against the one
// fits the other.
int GetTabPageAttribute(int panel, int control, int index, int attr, char *text) {
  int err = 0;
  Control *c = TabCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->pages.size())) return UIE_INDEX_OUT_OF_RANGE;
  if (attr != ATTR_LABEL_TEXT) return UIE_INVALID_ATTRIBUTE;
  std::strcpy(text, c->pageLabels[size_t(index)].c_str());
  return 0;
}
