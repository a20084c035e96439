// Rings and list boxes: items with labels and values, marks, item colours and
// images, and the run time's escape codes inside item texts:
//   ESC "fgRRGGBB"  text colour from here on      ESC "bgRRGGBB"  background
//   ESC "pNNNl"     continue at pixel NNN (also c, r for centre and right)
#include <QComboBox>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <cstring>

#include "platform/ui/ui_internal.h"

namespace ui {

namespace {
// A run of text drawn in one pair of colours. A colour of -1 means none was set, so the caller's
// default applies, and x of -1 means the run carries on where the previous one ended.
struct Seg {
  std::string text;
  int fg = -1, bg = -1;
  int x = -1;       // a tab stop starts this segment
  char align = 'l';
};
// Reads six hex digits starting at position at. It gives -1 when the text is too short or holds
// another character, which cannot clash with a colour because those run from 0 to 0xFFFFFF.
// "0000FF" builds up to 15 * 16 + 15 = 255.
int Hex6(const std::string &s, size_t at) {
  if (at + 6 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 6; ++i) {
    char ch = s[i];
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}
// Splits a label at its escape codes. Each accepted code opens a new segment that copies both
// colours of the one before, so a text colour survives a later background code or tab stop. The
// list starts with one empty segment, so out.back() is valid from the start and even an empty
// label yields one entry.
std::vector<Seg> Parse(const std::string &t) {
  std::vector<Seg> out(1);
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '\033') {
      out.back().text += t[i++];
      continue;
    }
    size_t j = i + 1;
    // An escape as the last character leaves j equal to the size, which compare accepts as an
    // empty remainder, so nothing matches.
    if (t.compare(j, 2, "fg") == 0 || t.compare(j, 2, "bg") == 0) {
      int v = Hex6(t, j + 2);
      if (v >= 0) {
        Seg s;
        s.fg = out.back().fg;
        s.bg = out.back().bg;
        (t[j] == 'f' ? s.fg : s.bg) = v;
        out.push_back(s);
        // Skips two letters and six digits. With the escape at 0, j is 1 and reading resumes at 9.
        i = j + 8;
        continue;
      }
    } else if (j < t.size() && t[j] == 'p') {
      size_t k = j + 1;
      int n = 0;
      while (k < t.size() && t[k] >= '0' && t[k] <= '9') n = n * 10 + (t[k++] - '0');
      // A stop counts only with at least one digit and a closing letter. For "p120r", n becomes
      // 120, k ends on the 'r', and the text after it starts the new segment.
      if (k < t.size() && (t[k] == 'l' || t[k] == 'c' || t[k] == 'r') && k > j + 1) {
        Seg s;
        s.fg = out.back().fg;
        s.bg = out.back().bg;
        s.x = n;
        s.align = t[k];
        out.push_back(s);
        i = k + 1;
        continue;
      }
    }
    // Malformed codes end up here as well. Dropping just the escape lets the rest show as ordinary
    // text, so a bad "fgXY" appears as those four letters.
    ++i;  // an unknown code: skip the escape itself
  }
  return out;
}
// The label without colours and tab stops, for places that draw a plain string, such as the combo
// box entries. Segments are joined without a gap: "A", a stop at 50, then "B" gives "AB".
std::string Plain(const std::string &t) {
  std::string r;
  for (auto &s : Parse(t)) r += s.text;
  return r;
}
}  // namespace

// Draws the segments from left to right, with x as the pen position. Tab stops count from the left
// edge of r, not from the end of the previous text, so a stop can also move the pen back over text
// already drawn.
void DrawEscText(QPainter *p, const QRect &r, const std::string &text, QColor fg, const QFont &f) {
  QFontMetrics fm(f);
  p->setFont(f);
  int x = r.left();
  for (auto &s : Parse(text)) {
    QString q = Q(s.text);
    int w = fm.horizontalAdvance(q);
    // The letter says which part of the segment sits on the stop. With r starting at 10, a stop at
    // 100 and text 40 wide, 'l' begins at 110, 'c' at 90 and 'r' at 70.
    if (s.x >= 0) {
      x = r.left() + s.x;
      if (s.align == 'c') x -= w / 2;
      if (s.align == 'r') x -= w;
    }
    QRect tr(x, r.top(), w, r.height());
    // The fill comes before the text and is just as wide as the segment, so gaps left by tab stops
    // keep the row's background.
    if (s.bg >= 0) p->fillRect(tr, ColorOf(s.bg));
    p->setPen(s.fg >= 0 ? ColorOf(s.fg) : fg);
    p->drawText(tr, Qt::AlignLeft | Qt::AlignVCenter, q);
    x += w;
  }
}
// Measures with the same stop rules as DrawEscText, from a left edge of 0. Keep the two in step,
// or the widest item reported will not match what is drawn.
int EscTextWidth(const std::string &text, const QFont &f) {
  QFontMetrics fm(f);
  int x = 0, widest = 0;
  for (auto &s : Parse(text)) {
    int w = fm.horizontalAdvance(Q(s.text));
    if (s.x >= 0) x = s.align == 'l' ? s.x : s.align == 'c' ? s.x - w / 2 : s.x - w;
    x += w;
    // The maximum is needed because a stop may go backwards. Text 80 wide followed by a stop at 20
    // and text 30 wide ends at 50, yet the label covers 80.
    widest = std::max(widest, x);
  }
  return widest;
}

// Paints a fresh 16 by 16 picture on a transparent ground at each call. An unknown code gives a
// fully transparent image rather than a null one.
QImage BuiltinImage(int image) {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter g(&img);
  g.setRenderHint(QPainter::Antialiasing);
  switch (image) {
    case VAL_FOLDER: case VAL_OPEN_FOLDER:
      g.setBrush(QColor(230, 190, 60));
      g.setPen(QColor(150, 110, 20));
      g.drawRect(1, 4, 13, 9);
      g.drawRect(1, 2, 5, 2);
      // The open folder is the closed one with a lighter flap drawn over its lower part.
      if (image == VAL_OPEN_FOLDER) {
        g.setBrush(QColor(250, 220, 110));
        g.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 13), QPoint(1, 13)}));
      }
      break;
    case VAL_CURRENT_ITEM:
      g.setBrush(Qt::black);
      g.setPen(Qt::NoPen);
      g.drawPolygon(QPolygon({QPoint(4, 3), QPoint(12, 8), QPoint(4, 13)}));
      break;
    case VAL_DOCUMENT:
      g.setBrush(Qt::white);
      g.setPen(QColor(80, 80, 80));
      g.drawRect(3, 1, 10, 14);
      g.drawLine(5, 5, 11, 5);
      g.drawLine(5, 8, 11, 8);
      g.drawLine(5, 11, 11, 11);
      break;
    case VAL_FOUND_IMAGE:
      g.setBrush(QColor(0, 170, 0));
      g.setPen(QColor(0, 90, 0));
      g.drawEllipse(1, 1, 14, 14);
      g.setPen(QPen(Qt::white, 2));
      g.drawPolyline(QPolygon({QPoint(4, 8), QPoint(7, 11), QPoint(12, 5)}));
      break;
    case VAL_IDLE_IMAGE:
      g.setBrush(Qt::NoBrush);
      g.setPen(QPen(QColor(150, 150, 150), 2));
      g.drawEllipse(3, 3, 10, 10);
      break;
    case VAL_ERROR_IMAGE:
      g.setPen(QPen(QColor(210, 0, 0), 3));
      g.drawLine(3, 3, 13, 13);
      g.drawLine(13, 3, 3, 13);
      break;
    default: break;
  }
  return img;
}

namespace {
// Column widths in pixels: a 12 pixel check box and a 16 pixel image, each with some space after
// it. Painting, hit testing and the widest item calculation share these values.
const int kMarkW = 16, kImageW = 18;

// One item with an image is enough to reserve the image column for the whole list, which keeps the
// labels aligned.
bool AnyImage(Control *c) {
  for (auto &it : c->items)
    if (it.image || !it.picture.isNull()) return true;
  return false;
}

// Lets Qt see the control's items without holding a copy. It keeps the two handles and looks the
// control up on each query, so a control that is gone shows as an empty list instead of a dangling
// pointer.
class ListModel : public QAbstractListModel {
 public:
  int panel, ctrl;
  ListModel(QObject *parent, int p, int c) : QAbstractListModel(parent), panel(p), ctrl(c) {}
  int rowCount(const QModelIndex &parent) const override {
    Control *c = GetCtrl(panel, ctrl);
    // A valid parent has no rows because the list is flat.
    return parent.isValid() || !c ? 0 : int(c->items.size());
  }
  QVariant data(const QModelIndex &i, int role) const override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c || !i.isValid() || i.row() >= int(c->items.size())) return QVariant();
    // This is the plain text for Qt's own use; ListDelegate paints from the raw label with its
    // escape codes.
    if (role == Qt::DisplayRole) return Q(Plain(c->items[size_t(i.row())].label));
    return QVariant();
  }
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  void Inserted(int first, int count) {
    // Qt takes an inclusive last row: first 2 and count 3 means rows 2 to 4.
    beginInsertRows(QModelIndex(), first, first + count - 1);
    endInsertRows();
  }
  void Removed(int first, int count) {
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    endRemoveRows();
  }
  void Changed(int row) { emit dataChanged(index(row), index(row)); }
};

// Paints a row straight from the control's item: background, check box, image column, then label.
// ListItemAt, ListItemRect and ATTR_WIDEST_ITEM rely on this layout, so a change to the offsets
// here must be carried over to them.
class ListDelegate : public QStyledItemDelegate {
 public:
  int panel, ctrl;
  ListDelegate(QObject *parent, int p, int c) : QStyledItemDelegate(parent), panel(p), ctrl(c) {}
  QSize sizeHint(const QStyleOptionViewItem &o, const QModelIndex &) const override {
    // At least 16 pixels high so that an image fits. A font 13 high gives 16, one 20 high gives
    // 22.
    return QSize(100, std::max(QFontMetrics(o.font).height() + 2, 16));
  }
  void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &i) const override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c || i.row() >= int(c->items.size())) return;
    const ListItem &it = c->items[size_t(i.row())];
    QRect r = o.rect;
    // The highlight follows the control's own index, as Qt's selection is switched off in
    // MakeListWidget.
    bool cur = i.row() == c->index && c->hilite;
    QColor bg = it.bg >= 0 ? ColorOf(it.bg) : ColorOf(c->textBg);
    if (cur) bg = o.palette.color(QPalette::Highlight);
    p->fillRect(r, bg);
    int x = r.left() + 2;
    if (c->checkMode) {
      QRect box(x, r.top() + (r.height() - 12) / 2, 12, 12);
      p->setPen(QColor(80, 80, 80));
      p->setBrush(Qt::white);
      p->drawRect(box);
      if (it.checked) {
        p->setPen(QPen(Qt::black, 2));
        p->drawPolyline(QPolygon({box.topLeft() + QPoint(2, 6), box.topLeft() + QPoint(5, 9), box.topLeft() + QPoint(10, 3)}));
      }
      x += kMarkW;
    }
    if (AnyImage(c)) {
      // An item's own picture wins over a built-in image code.
      QImage img = !it.picture.isNull() ? it.picture : it.image ? BuiltinImage(it.image) : QImage();
      if (!img.isNull()) p->drawImage(QRect(x, r.top() + (r.height() - 16) / 2, 16, 16), img);
      // The column is skipped even when this row has no image, so its label lines up with the
      // others.
      x += kImageW;
    }
    // Dimming, of the item or of the whole control, beats the item's colour, which beats the
    // control's. The highlight below overrides them all, but a colour code inside the label still
    // wins for its segment.
    QColor fg = it.dimmed || c->dimmed ? QColor(150, 150, 150) : it.fg >= 0 ? ColorOf(it.fg) : ColorOf(c->textColor);
    if (cur) fg = o.palette.color(QPalette::HighlightedText);
    DrawEscText(p, QRect(x, r.top(), r.right() - x, r.height()), it.label, fg, o.font);
  }
};

// Replaces Qt's mouse and selection handling, so that the control's index is the one record of the
// current item. User input goes through Select and Toggle, which change the state first and then
// fire the event.
class ListView : public QListView {
 public:
  int panel, ctrl;
  ListView(QWidget *parent, int p, int c) : QListView(parent), panel(p), ctrl(c) {}
  void mousePressEvent(QMouseEvent *e) override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return;
    // An indicator shows its state but takes no input from the user.
    if (c->ctrlMode == VAL_INDICATOR) return;
    bool onMark = false;
    int row = ListItemAt(c, e->position().toPoint(), &onMark);
    // A click on the check box flips the mark and leaves the current item alone.
    if (row >= 0 && onMark && e->button() == Qt::LeftButton) {
      Toggle(c, row);
      return;
    }
    if (row >= 0 && e->button() == Qt::LeftButton) Select(c, row);
  }
  // Qt sends this in place of the second press, so the first click has already selected or
  // toggled. A double click on a check box therefore toggles it a second time here.
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c || c->ctrlMode == VAL_INDICATOR || e->button() != Qt::LeftButton) return;
    bool onMark = false;
    int row = ListItemAt(c, e->position().toPoint(), &onMark);
    if (row < 0) return;
    if (onMark) {
      Toggle(c, row);
      return;
    }
    if (c->ctrlMode == VAL_HOT) FireCtrl(panel, ctrl, EVENT_COMMIT, 0, 0);
  }
  void keyPressEvent(QKeyEvent *e) override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c || c->ctrlMode == VAL_INDICATOR) return;
    int n = int(c->items.size());
    int row = c->index;
    switch (e->key()) {
      case Qt::Key_Up: row = std::max(0, row - 1); break;
      case Qt::Key_Down: row = std::min(n - 1, row + 1); break;
      case Qt::Key_Home: row = 0; break;
      case Qt::Key_End: row = n - 1; break;
      // Pages move one line less than fit, leaving a line of overlap. With 10 visible lines, row
      // 25 goes up to 16 or down to 34.
      case Qt::Key_PageUp: row = std::max(0, row - std::max(1, VisibleLines(c) - 1)); break;
      case Qt::Key_PageDown: row = std::min(n - 1, row + std::max(1, VisibleLines(c) - 1)); break;
      case Qt::Key_Space:
        if (c->checkMode && c->index >= 0) Toggle(c, c->index);
        return;
      case Qt::Key_Return: case Qt::Key_Enter:
        if (c->ctrlMode == VAL_HOT) FireCtrl(panel, ctrl, EVENT_COMMIT, 0, 0);
        return;
      default: QListView::keyPressEvent(e); return;
    }
    // On an empty list Up and Home arrive here with row 0 and Down with -1, and the test on n
    // stops them all. At either end of a filled list the row does not change, so no event fires.
    if (n > 0 && row != c->index) Select(c, row);
  }
  static int VisibleLines(Control *c) {
    auto *v = static_cast<QListView *>(c->w.data());
    int ih = v->sizeHintForRow(0);
    // Without rows Qt has no height to report, so 17 stands in and keeps the division below from
    // failing.
    if (ih <= 0) ih = 17;
    return std::max(1, v->viewport()->height() / ih);
  }
  // Sets the index and asks for a redraw before the event, so the handler already sees the new
  // item. The event comes last because a handler may remove the control, after which c must not be
  // used.
  void Select(Control *c, int row) {
    if (row == c->index) return;
    c->index = row;
    SyncList(c);
    FireCtrl(panel, ctrl, EVENT_VAL_CHANGED, 0, 0);
  }
  // The row must be valid; callers pass one from ListItemAt or the current index. The new mark is
  // read before firing, and the event carries it together with the row.
  void Toggle(Control *c, int row) {
    c->items[size_t(row)].checked = !c->items[size_t(row)].checked;
    viewport()->update();
    int mark = c->items[size_t(row)].checked ? 1 : 0;
    FireCtrl(panel, ctrl, EVENT_MARK_STATE_CHANGE, mark, row);
  }
};

// Gives null for rings, which have no ListModel, so callers test the result. The cast is sound
// because MakeListWidget installs this type of model on its view.
ListModel *ModelOf(Control *c) {
  auto *v = qobject_cast<QListView *>(c->w.data());
  return v ? static_cast<ListModel *>(v->model()) : nullptr;
}
int ItemHeight(Control *c) {
  auto *v = qobject_cast<QListView *>(c->w.data());
  if (!v) return 17;
  int h = v->sizeHintForRow(0);
  // Same formula as ListDelegate::sizeHint, so an empty list can be sized as if it already had
  // rows.
  return h > 0 ? h : std::max(QFontMetrics(v->font()).height() + 2, 16);
}
}  // namespace

QWidget *MakeListWidget(Control *c) {
  Panel *p = GetPanel(c->panel);
  auto *v = new ListView(p->canvas, c->panel, c->id);
  // The view is the parent of both model and delegate, so they are destroyed along with it.
  v->setModel(new ListModel(v, c->panel, c->id));
  v->setItemDelegate(new ListDelegate(v, c->panel, c->id));
  // Rows share one height, which spares Qt from measuring each of them in long lists.
  v->setUniformItemSizes(true);
  v->setSelectionMode(QAbstractItemView::NoSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return v;
}

// The handler captures the handles rather than c, since the control may be gone by the time the
// user picks something. The activated signal comes from user choices, also when the same entry is
// picked again.
QWidget *MakeRingWidget(Control *c) {
  Panel *p = GetPanel(c->panel);
  auto *cb = new QComboBox(p->canvas);
  int ph = c->panel, id = c->id;
  QObject::connect(cb, &QComboBox::activated, cb, [ph, id](int idx) {
    Control *cc = GetCtrl(ph, id);
    if (!cc || cc->updating || idx < 0) return;
    if (cc->ctrlMode == VAL_INDICATOR) {
      // The combo box has already moved to the picked entry; syncing puts it back to the stored
      // index.
      SyncList(cc);
      return;
    }
    bool changed = idx != cc->index;
    cc->index = idx;
    if (changed) FireCtrl(ph, id, EVENT_VAL_CHANGED, 0, 0);
    // The value handler may have discarded the control, so it is looked up again before the commit
    // event.
    cc = GetCtrl(ph, id);
    // A menu ring acts like a menu: picking the entry it already shows still commits. Other hot
    // rings commit just on a change.
    if (cc && cc->ctrlMode == VAL_HOT && (changed || cc->style == CTRL_MENU_RING)) FireCtrl(ph, id, EVENT_COMMIT, 0, 0);
  });
  return cb;
}

// The list's items into its widget (a full refill for rings, a redraw for lists).
void SyncList(Control *c) {
  if (!c->w) return;
  if (auto *cb = qobject_cast<QComboBox *>(c->w.data())) {
    // The old flag is restored at the end, so a sync inside another update does not clear the
    // outer one's guard.
    bool was = c->updating;
    c->updating = true;
    // A different count means a full refill. With equal counts just the texts that differ are
    // rewritten.
    if (cb->count() != int(c->items.size())) {
      cb->clear();
      for (auto &it : c->items) cb->addItem(Q(Plain(it.label)));
    } else {
      for (int i = 0; i < cb->count(); ++i) {
        QString t = Q(Plain(c->items[size_t(i)].label));
        if (cb->itemText(i) != t) cb->setItemText(i, t);
      }
    }
    for (int i = 0; i < cb->count(); ++i) {
      const ListItem &it = c->items[size_t(i)];
      cb->setItemIcon(i, !it.picture.isNull() ? QIcon(QPixmap::fromImage(it.picture)) : it.image ? QIcon(QPixmap::fromImage(BuiltinImage(it.image))) : QIcon());
    }
    // Set after the entries, because clearing and refilling moves the combo box's current entry.
    // An index of -1 shows none.
    cb->setCurrentIndex(c->index);
    c->updating = was;
    return;
  }
  if (auto *v = qobject_cast<QListView *>(c->w.data())) {
    v->setVerticalScrollBarPolicy((c->scrollBars & VAL_VERT_SCROLL_BAR) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    v->viewport()->update();
    return;
  }
  c->w->update();  // picture ring
}

// For changes to the whole list. The reset makes the view drop what it knows about the rows, which
// the repaint in SyncList does not do.
void ListItemsChanged(Control *c) {
  if (ListModel *m = ModelOf(c)) m->Reset();
  SyncList(c);
}

// Takes a point in viewport coordinates and returns the row, or -1 when there is none. In that
// case onMark is not written, so callers set it beforehand. The mark area is the first 18 pixels
// of the row, a little more than the 12 pixel box, to make it easier to hit.
int ListItemAt(Control *c, QPoint vp, bool *onMark) {
  auto *v = qobject_cast<QListView *>(c->w.data());
  if (!v) return -1;
  QModelIndex i = v->indexAt(vp);
  if (!i.isValid()) return -1;
  QRect r = v->visualRect(i);
  *onMark = c->checkMode && vp.x() >= r.left() && vp.x() < r.left() + kMarkW + 2;
  return i.row();
}

// With mark set, this is the check box column at its painted offset and the full row height.
// Otherwise it is the rest of the row, starting 20 pixels in when the list has check boxes.
QRect ListItemRect(Control *c, int index, bool mark) {
  auto *v = qobject_cast<QListView *>(c->w.data());
  if (!v) return QRect();
  QRect r = v->visualRect(v->model()->index(index, 0));
  if (mark) r = QRect(r.left() + 2, r.top(), 12, r.height());
  else if (c->checkMode) r.setLeft(r.left() + kMarkW + 4);
  return r;
}

namespace {
// Common entry check of the public calls below: it returns the control if it is a ring or a list,
// else null with the reason in err, which callers pass on.
Control *ListCtrl(int panel, int control, int *err) {
  Control *c = GetCtrl(panel, control, err);
  if (c && FamilyOf(c->style) != F_RING && FamilyOf(c->style) != F_LIST) {
    *err = UIE_NOT_SUPPORTED;
    return nullptr;
  }
  return c;
}
}  // namespace

// The return value says whether the attribute belongs to lists at all; success or failure is in
// rc. A value of the wrong type thus still returns true, and the control keeps its old setting.
bool ListSetAttr(Control *c, int attr, const UiValue &v, int *rc) {
  long long n = 0;
  bool isInt = InInt(v, &n);
  auto *lv = qobject_cast<QListView *>(c->w.data());
  switch (attr) {
    case ATTR_CHECK_MODE:
      *rc = isInt ? 0 : UIE_WRONG_TYPE;
      if (isInt) c->checkMode = n;
      SyncList(c);
      return true;
    case ATTR_HILITE_CURRENT_ITEM:
      *rc = isInt ? 0 : UIE_WRONG_TYPE;
      if (isInt) c->hilite = n;
      SyncList(c);
      return true;
    case ATTR_SCROLL_BARS:
      *rc = isInt ? 0 : UIE_WRONG_TYPE;
      if (isInt) c->scrollBars = int(n);
      SyncList(c);
      return true;
    case ATTR_VISIBLE_LINES:
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      *rc = 0;
      c->visibleLines = int(n);
      if (lv) {
        int fw = lv->frameWidth();
        // Height is the lines plus the frame above and below: 5 lines of 17 with a frame of 1 give
        // 87. The width stays, and the canvas is then updated for the new extent.
        lv->resize(lv->width(), int(n) * ItemHeight(c) + 2 * fw);
        if (Panel *p = GetPanel(c->panel)) UpdateCanvasSize(p);
      }
      return true;
    case ATTR_FIRST_VISIBLE_LINE:
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      *rc = 0;
      if (lv) lv->verticalScrollBar()->setValue(int(n) * (lv->verticalScrollMode() == QAbstractItemView::ScrollPerItem ? 1 : ItemHeight(c)));
      c->extra[attr] = IntVal(n);
      return true;
  }
  return false;
}

bool ListGetAttr(Control *c, int attr, UiOut out, int *rc) {
  auto *lv = qobject_cast<QListView *>(c->w.data());
  switch (attr) {
    case ATTR_CHECK_MODE: *rc = WriteInt(out, c->checkMode); return true;
    case ATTR_HILITE_CURRENT_ITEM: *rc = WriteInt(out, c->hilite); return true;
    case ATTR_SCROLL_BARS: *rc = WriteInt(out, c->scrollBars); return true;
    case ATTR_VISIBLE_LINES:
      *rc = WriteInt(out, lv ? std::max(1, (lv->height() - 2 * lv->frameWidth()) / ItemHeight(c)) : 1);
      return true;
    case ATTR_FIRST_VISIBLE_LINE: {
      int first = 0;
      if (lv) {
        int v = lv->verticalScrollBar()->value();
        first = lv->verticalScrollMode() == QAbstractItemView::ScrollPerItem ? v : v / ItemHeight(c);
      }
      *rc = WriteInt(out, first);
      return true;
    }
    case ATTR_TOTAL_LINES: *rc = WriteInt(out, int(c->items.size())); return true;
    case ATTR_WIDEST_ITEM: {
      QFont f = c->w ? c->w->font() : QApplication::font();
      int wmax = 0;
      // Measures every label, then adds the columns the delegate would draw. Text 80 wide with
      // check boxes and images comes to 80 + 16 + 18, plus 4 for margins, or 118.
      for (auto &it : c->items) wmax = std::max(wmax, EscTextWidth(it.label, f));
      if (c->checkMode) wmax += kMarkW;
      if (AnyImage(c)) wmax += kImageW;
      *rc = WriteInt(out, wmax + 4);
      return true;
    }
  }
  return false;
}

}  // namespace ui

using namespace ui;

// Returns the item's position, or an error code. The value is converted to the control's data type
// before anything changes, so a failed conversion leaves the list as it was. A null label counts
// as empty.
int UiInsertListItem(int panel, int control, int index, const char *label, UiValue v, int replace) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  ListItem it;
  it.label = label ? label : "";
  int rc = ToValue(v, c->dataType, &it.value);
  if (rc) return rc;
  int n = int(c->items.size());
  if (replace) {
    if (index < 0 || index >= n) return UIE_INDEX_OUT_OF_RANGE;
    ListItem &old = c->items[size_t(index)];
    // A replaced item takes the new label and value but keeps its mark, image, picture and
    // colours.
    it.checked = old.checked;
    it.image = old.image;
    it.picture = old.picture;
    it.fg = old.fg;
    it.bg = old.bg;
    old = it;
    if (ListModel *m = ModelOf(c)) m->Changed(index);
    SyncList(c);
    return index;
  }
  // An index out of range, such as -1, appends when inserting; in replace mode it is an error.
  if (index < 0 || index > n) index = n;
  c->items.insert(c->items.begin() + index, std::move(it));
  // The first item becomes current. Otherwise the same item stays current: with index 2, an insert
  // at 1 or 2 moves it to 3, and one at 3 leaves it.
  if (c->index < 0) c->index = 0;
  else if (index <= c->index && n > 0) c->index++;
  if (ListModel *m = ModelOf(c)) m->Inserted(index, 1);
  SyncList(c);
  return index;
}

int UiGetValueFromIndex(int panel, int control, int index, UiOut out) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  return WriteOut(c->items[size_t(index)].value, out);
}

// The wanted value is converted to the control's type first, so like is compared with like. The
// first match wins when values repeat. Without a match index is set to -1 and an error returned; a
// failed conversion leaves index untouched.
int UiGetIndexFromValue(int panel, int control, int *index, UiValue v) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  Value x;
  int rc = ToValue(v, c->dataType, &x);
  if (rc) return rc;
  for (size_t i = 0; i < c->items.size(); ++i)
    if (ValueEquals(c->items[i].value, x)) {
      *index = int(i);
      return 0;
    }
  *index = -1;
  return UIE_INVALID_VALUE;
}

int DeleteListItem(int panel, int control, int index, int count) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  int n = int(c->items.size());
  if (index < 0 || index >= n) return UIE_INDEX_OUT_OF_RANGE;
  // A negative or too large count means up to the end: with 10 items, index 7 and count 5 deletes
  // 3.
  if (count < 0 || index + count > n) count = n - index;
  if (count == 0) return 0;
  c->items.erase(c->items.begin() + index, c->items.begin() + index + count);
  // Keeps the same item current if it survives. Deleting 2 to 4 of ten items turns index 5 into 2.
  // If the current item is among those deleted, the one that moves into the gap takes over, or the
  // last one when the end was cut off.
  if (c->index >= index + count) c->index -= count;
  else if (c->index >= index) c->index = std::min(index, int(c->items.size()) - 1);
  if (c->items.empty()) c->index = -1;
  if (ListModel *m = ModelOf(c)) m->Removed(index, count);
  SyncList(c);
  return 0;
}
int ClearListCtrl(int panel, int control) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  c->items.clear();
  // An empty list has no current item, and -1 stands for that throughout.
  c->index = -1;
  ListItemsChanged(c);
  return 0;
}
int GetNumListItems(int panel, int control, int *count) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  *count = int(c->items.size());
  return 0;
}
int GetCtrlIndex(int panel, int control, int *index) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  *index = c->items.empty() ? -1 : c->index;
  return 0;
}
// Sets the current item from the program. Unlike a choice by the user, this fires no event here.
int SetCtrlIndex(int panel, int control, int index) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  // A picture ring set to the picture it shows already is not drawn again.
  if (c->style == CTRL_PICTURE_RING && c->index == index) return 0;
  c->index = index;
  SyncList(c);
  // Applies to list boxes: brings the new item into view, since SyncList only repaints.
  if (auto *lv = qobject_cast<QListView *>(c->w.data())) lv->scrollTo(lv->model()->index(index, 0));
  return 0;
}
// Hands out the raw label, escape codes included, not the text as shown.
int GetLabelFromIndex(int panel, int control, int index, char *label) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  std::strcpy(label, c->items[size_t(index)].label.c_str());
  return 0;
}
// Length in bytes, counting the escape codes but not the terminating null.
int GetLabelLengthFromIndex(int panel, int control, int index, int *length) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  *length = int(c->items[size_t(index)].label.size());
  return 0;
}
int GetValueLengthFromIndex(int panel, int control, int index, int *length) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  // A length makes sense for string values alone, so controls of other data types are refused.
  if (c->dataType != VAL_STRING) return UIE_WRONG_TYPE;
  *length = int(c->items[size_t(index)].value.s.size());
  return 0;
}
int IsListItemChecked(int panel, int control, int index, int *checked) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  *checked = c->items[size_t(index)].checked ? 1 : 0;
  return 0;
}
// Any non-zero value checks the item. Toggle fires a mark event for a user's click, while this
// call does not.
int CheckListItem(int panel, int control, int index, int checked) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  c->items[size_t(index)].checked = checked != 0;
  SyncList(c);
  return 0;
}
int GetNumCheckedItems(int panel, int control, int *count) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  int n = 0;
  for (auto &it : c->items) n += it.checked;
  *count = n;
  return 0;
}
// An image of 0 means none. Setting the first image of a list shifts all its labels right by the
// image column, and clearing the last one moves them back, unless some item has a picture.
int SetListItemImage(int panel, int control, int index, int image) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  c->items[size_t(index)].image = image;
  SyncList(c);
  return 0;
}
int GetListItemImage(int panel, int control, int index, int *image) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  *image = c->items[size_t(index)].image;
  return 0;
}
// Item and control attribute names are accepted alike. A negative colour makes the item follow the
// control's colour again. An unknown attribute returns before the redraw.
int SetListItemAttribute(int panel, int control, int index, int attr, int value) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  ListItem &it = c->items[size_t(index)];
  switch (attr) {
    case ATTR_ITEM_COLOR: case ATTR_TEXT_COLOR: it.fg = value; break;
    case ATTR_ITEM_BGCOLOR: case ATTR_TEXT_BGCOLOR: it.bg = value; break;
    case ATTR_ITEM_DIMMED: case ATTR_DIMMED: it.dimmed = value != 0; break;
    default: return UIE_INVALID_ATTRIBUTE;
  }
  SyncList(c);
  return 0;
}
// Colours are reported as they take effect: an item without its own gives the control's, so the
// result does not tell whether the item has one set.
int GetListItemAttribute(int panel, int control, int index, int attr, int *value) {
  int err = 0;
  Control *c = ListCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
  const ListItem &it = c->items[size_t(index)];
  switch (attr) {
    case ATTR_ITEM_COLOR: case ATTR_TEXT_COLOR: *value = it.fg < 0 ? c->textColor : it.fg; break;
    case ATTR_ITEM_BGCOLOR: case ATTR_TEXT_BGCOLOR: *value = it.bg < 0 ? c->textBg : it.bg; break;
    case ATTR_ITEM_DIMMED: case ATTR_DIMMED: *value = it.dimmed; break;
    default: return UIE_INVALID_ATTRIBUTE;
  }
  return 0;
}
