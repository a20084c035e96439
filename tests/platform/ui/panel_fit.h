// The fitting check of drawn panels: every text of a label, button, check
// box or tab, as its font measures it, against the room its control has.
#pragma once
#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/ui/ui_qt.h"

namespace panelfit {

struct Overflow {
  std::string where, text;  // text in Windows-1251
  QSize need, have;
};

inline QString Plain(QString t) {
  t.remove('&');  // the access-key marks take no room
  return t;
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

// Every visible text below top; where names the panel in the report.
inline void Check(QWidget *top, const std::string &where, std::vector<Overflow> *found) {
  if (!top) return;
  for (QWidget *w : top->findChildren<QWidget *>()) {
    if (!w->isVisibleTo(top) || w->width() <= 0) continue;
    if (auto *bar = qobject_cast<QTabBar *>(w)) {
      // A page's label: its tab as high as the text, at least.
      const QFontMetrics fm = bar->fontMetrics();
      for (int i = 0; i < bar->count(); ++i) {
        const QSize have = bar->tabRect(i).size(), need(fm.horizontalAdvance(Plain(bar->tabText(i))), fm.height());
        if (need.width() > have.width() || need.height() > have.height())
          found->push_back({where, UiFromQString(bar->tabText(i)), need, have});
      }
      continue;
    }
    QString text;
    QSize need, have;
    if (!Measure(w, &text, &need, &have)) continue;
    if (need.width() > have.width() || need.height() > have.height())
      found->push_back({where, UiFromQString(text), need, have});
  }
}

// The controls of a panel that lie beyond what its scroll bars let one
// reach, each as its class and its lower right corner.
inline std::vector<std::string> Unreachable(QWidget *panel) {
  std::vector<std::string> out;
  auto *area = panel ? panel->findChild<QScrollArea *>() : nullptr;
  if (!area || !area->widget()) return out;
  const QScrollBar *v = area->verticalScrollBar(), *h = area->horizontalScrollBar();
  const int reachH = area->viewport()->height() + (v->isVisible() ? v->maximum() : 0);
  const int reachW = area->viewport()->width() + (h->isVisible() ? h->maximum() : 0);
  for (QObject *o : area->widget()->children()) {
    auto *w = qobject_cast<QWidget *>(o);
    if (!w || !w->isVisibleTo(panel) || w->width() <= 1) continue;
    const QRect g = w->geometry();
    if (g.bottom() > reachH || g.right() > reachW)
      out.push_back(std::string(w->metaObject()->className()) + " to " + std::to_string(g.right()) + "," +
                    std::to_string(g.bottom()) + " of " + std::to_string(reachW) + "," + std::to_string(reachH));
  }
  return out;
}

}  // namespace panelfit
