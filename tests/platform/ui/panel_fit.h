// The geometry checks of drawn panels, as a person would see them: every
// text of a label, button, check box, tab, ring item and table header, as its
// font measures it, against the room its control has; no two visible controls
// of a panel over each other; every control inside what its panel shows (or,
// where the panel scrolls, within what its scroll bars reach); every menu in
// one column that the screen holds; a window's title beside its buttons.
#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/ui/ui_qt.h"

namespace panelfit {

// What a person would see wrong, in UTF-8, one line each.
using Faults = std::vector<std::string>;

inline std::string U8(const QString &s) { return s.toStdString(); }
inline std::string Size(QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }
inline std::string Box(const QRect &r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + Size(r.size());
}

inline QString Plain(QString t) {
  t.remove('&');  // the access-key marks take no room
  return t;
}

inline void Cut(Faults *out, const std::string &where, const QString &text, QSize need, QSize have) {
  out->push_back(where + ": \"" + U8(text) + "\" needs " + Size(need) + ", has " + Size(have));
}

// The room a text needs in the widget that shows it, and the room it has.
inline bool Measure(QWidget *w, QString *text, QSize *need, QSize *have) {
  const QFontMetrics fm = w->fontMetrics();
  if (auto *l = qobject_cast<QLabel *>(w)) {
    if (l->textFormat() == Qt::RichText || !l->pixmap().isNull()) return false;
    *text = l->text();
    if (text->trimmed().isEmpty()) return false;
    const QRect room = l->contentsRect();
    *have = room.size();
    if (l->wordWrap())
      *need = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20), int(l->alignment()) | Qt::TextWordWrap, *text).size();
    else
      *need = fm.size(0, *text);
    return true;
  }
  if (auto *b = qobject_cast<QAbstractButton *>(w)) {
    *text = Plain(b->text());
    if (text->trimmed().isEmpty()) return false;
    *have = b->size();
    if (qobject_cast<QPushButton *>(w)) {
      *need = fm.size(0, *text) + QSize(4, 0);  // the frame's least margin
    } else {
      // A check box or radio button: its mark, the gap and the text.
      *need = b->sizeHint();
      need->setHeight(fm.height());
    }
    return true;
  }
  return false;
}

// The room a ring shows its chosen item in.
inline int RingTextRoom(QComboBox *cb) {
  QStyleOptionComboBox opt;
  opt.initFrom(cb);
  opt.editable = cb->isEditable();
  opt.frame = cb->hasFrame();
  opt.subControls = QStyle::SC_All;
  const QRect r = cb->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, cb);
  return r.width() - 2;  // the label is drawn a pixel inside the field on either side
}

// Every visible text below top: labels, buttons, check boxes, page tabs, the
// items of rings and the headers of tables.
inline void Texts(QWidget *top, const std::string &where, Faults *out) {
  if (!top) return;
  for (QWidget *w : top->findChildren<QWidget *>()) {
    if (!w->isVisibleTo(top) || w->width() <= 0) continue;
    if (auto *bar = qobject_cast<QTabBar *>(w)) {
      // A page's label: its tab as wide and as high as the text, at least.
      const QFontMetrics fm = bar->fontMetrics();
      for (int i = 0; i < bar->count(); ++i) {
        const QSize have = bar->tabRect(i).size(), need(fm.horizontalAdvance(Plain(bar->tabText(i))), fm.height());
        if (need.width() > have.width() || need.height() > have.height())
          Cut(out, where + " tab", bar->tabText(i), need, have);
      }
      continue;
    }
    if (auto *cb = qobject_cast<QComboBox *>(w)) {
      // Each item as the ring shows it once chosen.
      const QFontMetrics fm = cb->fontMetrics();
      const int room = RingTextRoom(cb);
      // A ring the program uses as a menu shows its heading ("Импорт:") and
      // returns to it after each choice: only the heading stays in view.
      const bool menu = cb->count() > 1 && cb->currentIndex() == 0 && cb->itemText(0).endsWith(':');
      for (int i = 0; i < (menu ? 1 : cb->count()); ++i) {
        int need = fm.horizontalAdvance(cb->itemText(i));
        if (!cb->itemIcon(i).isNull()) need += cb->iconSize().width() + 4;
        if (need > room) Cut(out, where + " ring item", cb->itemText(i), QSize(need, fm.height()), QSize(room, cb->height()));
      }
      if (fm.height() > cb->height()) Cut(out, where + " ring", cb->currentText(), QSize(0, fm.height()), cb->size());
      continue;
    }
    if (auto *h = qobject_cast<QHeaderView *>(w)) {
      // A column's label within its column; a row's label within the labels' width.
      if (!h->model()) continue;
      const QFontMetrics fm(h->font());
      const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
      for (int i = 0; i < h->count(); ++i) {
        if (h->isSectionHidden(i)) continue;
        const QString text = h->model()->headerData(i, h->orientation()).toString();
        if (text.isEmpty()) continue;
        const QSize need(fm.horizontalAdvance(text) + 2 * margin, fm.height());
        const QSize have = h->orientation() == Qt::Horizontal ? QSize(h->sectionSize(i), h->height())
                                                                : QSize(h->width(), h->sectionSize(i));
        if (need.width() > have.width() || need.height() > have.height())
          Cut(out, where + (h->orientation() == Qt::Horizontal ? " column label" : " row label"), text, need, have);
      }
      continue;
    }
    QString text;
    QSize need, have;
    if (!Measure(w, &text, &need, &have)) continue;
    if (need.width() > have.width() || need.height() > have.height()) Cut(out, where, text, need, have);
  }
}

inline int CtrlOf(const QWidget *w) { return w->property("uiCtrl").toInt(); }
inline int StyleOf(const QWidget *w) { return w->property("uiStyle").toInt(); }
inline bool IsLabel(const QWidget *w) { return w->property("uiLabel").toBool(); }
inline bool IsDecoration(const QWidget *w) {
  const int s = StyleOf(w);
  return !IsLabel(w) && (s == CTRL_RAISED_BOX || s == CTRL_RECESSED_BOX || s == CTRL_FLAT_BOX);
}
inline std::string NameOf(const QWidget *w) {
  QString t;
  if (auto *l = qobject_cast<const QLabel *>(w)) t = l->text();
  else if (auto *b = qobject_cast<const QAbstractButton *>(w)) t = Plain(b->text());
  else if (auto *c = qobject_cast<const QComboBox *>(w)) t = c->currentText();
  std::string s = std::string(IsLabel(w) ? "the label of " : "") + "control " + std::to_string(CtrlOf(w));
  if (!t.isEmpty()) s += " \"" + U8(t.left(40)) + "\"";
  return s + " at " + Box(w->geometry());
}

// The panel areas below top: the panel's own and those of its tab pages and
// child panels.
inline std::vector<QScrollArea *> PanelAreas(QWidget *top) {
  std::vector<QScrollArea *> v;
  if (auto *a = qobject_cast<QScrollArea *>(top)) v.push_back(a);
  for (QScrollArea *a : top->findChildren<QScrollArea *>())
    if (a->property("uiPanel").isValid() && CtrlOf(a) == 0 && a->widget()) v.push_back(a);
  return v;
}

// The controls of one panel area: none over another, none beyond what the
// panel shows (fit) or beyond what its scroll bars reach.
inline void Places(QWidget *top, QScrollArea *area, const std::string &where, bool fit, Faults *out) {
  QWidget *canvas = area->widget();
  if (!area->isVisibleTo(top) || area->viewport()->width() <= 1) return;
  std::vector<QWidget *> shown, children;
  for (QObject *o : canvas->children()) {
    auto *w = qobject_cast<QWidget *>(o);
    if (!w || !w->isVisibleTo(top) || w->width() <= 1 || w->height() <= 1) continue;
    if (CtrlOf(w) > 0) shown.push_back(w);
    else if (w->property("uiPanel").isValid() && !w->isWindow()) children.push_back(w);  // a child panel
  }
  const QScrollBar *v = area->verticalScrollBar(), *h = area->horizontalScrollBar();
  const QSize view = area->viewport()->size();
  const QRect room(0, 0, view.width() + (!fit && h->isVisible() ? h->maximum() : 0),
                   view.height() + (!fit && v->isVisible() ? v->maximum() : 0));
  const bool scrolls = v->isVisible() || h->isVisible();
  for (QWidget *w : shown) {
    const QRect g = w->geometry();
    // A control wholly outside a panel that cannot scroll is parked out of
    // sight by design: a shortcut key's button above the panel, the part of
    // a panel that the program shows by making the window larger. One cut
    // by the edge, or one the scroll bars lead to, is a person's trouble.
    if (g.bottom() < 0 || g.right() < 0) continue;
    if (!scrolls && !g.intersects(QRect(QPoint(0, 0), view))) continue;
    if (!room.contains(g))
      out->push_back(where + ": " + NameOf(w) + " reaches beyond " + Size(room.size()) +
                     (fit ? " (the panel's own size)" : " (what the scroll bars reach)"));
  }
  for (QWidget *w : children)
    if (!room.contains(w->geometry()))
      out->push_back(where + ": the child panel at " + Box(w->geometry()) + " reaches beyond " + Size(room.size()));
  // A child panel stands above its parent's controls (the step editor over the log view).
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j) {
      QWidget *a = shown[i], *b = shown[j];
      const QRect ga = a->geometry(), gb = b->geometry(), both = ga & gb;
      if (both.width() <= 1 || both.height() <= 1) continue;  // touching edges
      // a box drawn around controls holds them, and a text message on its
      // upper edge is its caption
      if ((IsDecoration(a) && ga.contains(gb)) || (IsDecoration(b) && gb.contains(ga))) continue;
      if (IsDecoration(b)) std::swap(a, b);
      if (IsDecoration(a)) {
        const QRect box = a->geometry(), other = b->geometry();
        if (StyleOf(b) == CTRL_TEXT_MSG && other.top() <= box.top() && other.bottom() > box.top() &&
            other.left() > box.left() && other.right() < box.right())
          continue;
      }
      out->push_back(where + ": " + NameOf(a) + " and " + NameOf(b) + " overlap");
    }
}

// The window's title beside the window system's icon and buttons.
inline void Title(QWidget *window, const std::string &where, Faults *out) {
  if (!window || !window->isWindow() || window->windowTitle().isEmpty()) return;
  constexpr int kTitleButtons = 100;  // icon, minimize, maximize and close with their gaps
  QFont f = QApplication::font();
  f.setBold(true);
  const int need = QFontMetrics(f).horizontalAdvance(window->windowTitle()) + kTitleButtons;
  if (need > window->width())
    Cut(out, where + " title", window->windowTitle(), QSize(need, 0), QSize(window->width(), 0));
}

// Every check of a panel's window as it stands, and of each page of its tab
// controls in turn (the page shown first is shown again at the end).
inline void Panel(QWidget *window, const std::string &where, bool fit, Faults *out) {
  if (!window) return;
  auto check = [&] {
    Texts(window, where, out);
    for (QScrollArea *a : PanelAreas(window)) Places(window, a, where, fit, out);
  };
  check();
  Title(window, where, out);
  for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
    if (!tabs->isVisibleTo(window)) continue;
    const int shown = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
      if (i == shown) continue;
      tabs->setCurrentIndex(i);
      QCoreApplication::processEvents();
      check();
    }
    tabs->setCurrentIndex(shown);
    QCoreApplication::processEvents();
  }
}

// Each menu of a bar (and each submenu) in one column the screen holds.
inline void Menus(QMenuBar *bar, const std::string &where, Faults *out) {
  if (!bar) return;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  std::vector<QMenu *> menus;
  for (QAction *a : bar->actions())
    if (a->menu()) menus.push_back(a->menu());
  for (size_t k = 0; k < menus.size(); ++k) {
    QMenu *m = menus[k];
    m->ensurePolished();
    m->adjustSize();
    std::set<int> columns;
    for (QAction *a : m->actions()) {
      if (!a->isVisible()) continue;
      if (a->menu()) menus.push_back(a->menu());
      columns.insert(m->actionGeometry(a).left());
    }
    const std::string name = where + " menu \"" + U8(Plain(m->title())) + "\"";
    if (columns.size() > 1) out->push_back(name + " spreads over " + std::to_string(columns.size()) + " columns");
    // one taller than the screen scrolls within it
    if (m->sizeHint().height() > screen.height()) {
      m->popup(screen.topLeft());
      QCoreApplication::processEvents();
      if (!m->style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, m) || m->height() > screen.height())
        out->push_back(name + " is " + std::to_string(m->height()) + " high on a screen of " +
                       std::to_string(screen.height()));
      m->hide();
    }
  }
}

// Faults once each, in their order.
inline Faults Unique(const Faults &in) {
  Faults out;
  std::set<std::string> seen;
  for (const std::string &f : in)
    if (seen.insert(f).second) out.push_back(f);
  return out;
}

}  // namespace panelfit
