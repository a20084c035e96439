// Table controls: the cells live in the control's own model (rows of cells with
// shared formats), a QTableView draws them. Rows and columns count from 1.
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/ui/ui_internal.h"

namespace ui {

// Keeps the contents, formats and layout of table controls and shows them through a Qt table view.
// The control's TableData is the source of truth: the Qt model reads it on demand, and the Apply
// functions push active cell, selection and line settings into the view. User actions come back
// through view signals and the model's setData, which update the data and then fire control
// events. Program calls change the data and notify the model, with an updating flag to keep the
// view's signals from being taken for user actions. Qt indexes count from 0 while the public calls
// count cells from 1.
std::string CellText(Control *c, int row, int col);

class TableModel : public QAbstractTableModel {
 public:
  // Panel and control numbers are kept instead of a pointer. Each access looks the control up
  // again, so a model that outlives its control finds nothing and reports an empty table.
  int panel, ctrl;
  TableModel(QObject *parent, int p, int c) : QAbstractTableModel(parent), panel(p), ctrl(c) {}
  TableData *T() const {
    Control *c = GetCtrl(panel, ctrl);
    return c ? c->table.get() : nullptr;
  }
  // A valid parent means Qt is asking for children of a cell; a flat table has none.
  int rowCount(const QModelIndex &p) const override { return p.isValid() || !T() ? 0 : int(T()->rows.size()); }
  int columnCount(const QModelIndex &p) const override { return p.isValid() || !T() ? 0 : int(T()->cols.size()); }
  QVariant data(const QModelIndex &i, int role) const override {
    TableData *t = T();
    if (!t || !i.isValid()) return QVariant();
    // Relies on the grid staying rectangular: one entry in cells for each row and one cell in it
    // for each column. The insert and delete functions change lines and cells together to keep
    // this true.
    const Cell &cell = t->cells[size_t(i.row())][size_t(i.column())];
    const CellFmt &f = *cell.fmt;
    Control *c = GetCtrl(panel, ctrl);
    switch (role) {
      case Qt::DisplayRole: case Qt::EditRole: return Q(CellText(c, i.row() + 1, i.column() + 1));
      // A dimmed control greys its cells whatever their own colour; otherwise a cell is greyed by
      // its own format.
      case Qt::ForegroundRole: return QBrush(f.dimmed || (c && c->dimmed) ? QColor(150, 150, 150) : ColorOf(f.fg));
      case Qt::BackgroundRole: return QBrush(ColorOf(f.bg));
      case Qt::FontRole: {
        // An empty font name or a size of 0 in the cell's format means the control's own font or
        // size is used.
        QFont font = MakeFont(f.font.empty() ? c->font : f.font, f.pointSize ? f.pointSize : c->pointSize, f.bold, f.italic, false);
        return font;
      }
      case Qt::TextAlignmentRole: {
        int j = f.justify;
        Qt::Alignment a = j == VAL_CENTER_JUSTIFIED ? Qt::AlignHCenter : j == VAL_RIGHT_JUSTIFIED ? Qt::AlignRight
                          : f.type == VAL_CELL_NUMERIC && j == VAL_LEFT_JUSTIFIED && false ? Qt::AlignRight : Qt::AlignLeft;
        return int(a | Qt::AlignVCenter);
      }
    }
    return QVariant();
  }
  Qt::ItemFlags flags(const QModelIndex &i) const override {
    TableData *t = T();
    Control *c = GetCtrl(panel, ctrl);
    if (!t || !i.isValid() || !c) return Qt::NoItemFlags;
    const CellFmt &f = *t->cells[size_t(i.row())][size_t(i.column())].fmt;
    Qt::ItemFlags fl = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // An indicator control or cell, a dimmed cell and a picture cell refuse editing by the user.
    // The program can still write to them, because its calls go to PutCell without asking for
    // these flags.
    if (c->ctrlMode != VAL_INDICATOR && f.mode != VAL_INDICATOR && !f.dimmed && f.type != VAL_CELL_PICTURE) fl |= Qt::ItemIsEditable;
    return fl;
  }
  QVariant headerData(int s, Qt::Orientation o, int role) const override {
    TableData *t = T();
    if (!t) return QVariant();
    const auto &v = o == Qt::Horizontal ? t->cols : t->rows;
    if (s < 0 || s >= int(v.size())) return QVariant();
    const TableLine &l = v[size_t(s)];
    // The line number appears only when the label is empty and was not asked for. An empty label
    // with useLabel set gives a blank header.
    if (role == Qt::DisplayRole) return (l.useLabel || !l.label.empty()) ? Q(l.label) : QString::number(s + 1);
    if (role == Qt::ForegroundRole) return QBrush(ColorOf(l.labelColor));
    if (role == Qt::FontRole && l.labelBold) {
      QFont f = QApplication::font();
      f.setBold(true);
      return f;
    }
    return QVariant();
  }
  bool setData(const QModelIndex &i, const QVariant &value, int role) override;
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  // Qt wants the last index, not a count: first 2 and count 3 announce rows 2 to 4. The data must
  // be changed between this call and RowsInDone, or the view and the model disagree about the row
  // count.
  void RowsIn(int first, int count) { beginInsertRows(QModelIndex(), first, first + count - 1); }
  void RowsInDone() { endInsertRows(); }
  // Must be called while the rows still exist; they are erased before RowsOutDone.
  void RowsOut(int first, int count) { beginRemoveRows(QModelIndex(), first, first + count - 1); }
  void RowsOutDone() { endRemoveRows(); }
  void ColsIn(int first, int count) { beginInsertColumns(QModelIndex(), first, first + count - 1); }
  void ColsInDone() { endInsertColumns(); }
  void ColsOut(int first, int count) { beginRemoveColumns(QModelIndex(), first, first + count - 1); }
  void ColsOutDone() { endRemoveColumns(); }
  void Cells(int r0, int c0, int r1, int c1) {
    // Callers may pass an empty range, such as last row -1 for a table without rows; it is dropped
    // because index() would give no valid cell for it.
    if (r1 >= r0 && c1 >= c0) emit dataChanged(index(r0, c0), index(r1, c1));
  }
  void Header(Qt::Orientation o, int a, int b) { emit headerDataChanged(o, a, b); }
};

namespace {
// A ring cell's editor knows whether its list was opened: an item chosen in
// the list is the cell's value at once; keys typed into the closed ring
// move through the items as before and count on Enter or on leaving.
class RingCellEditor : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Stays true once set, until this editor goes away with the end of the edit.
  bool listOpened = false;
  void showPopup() override {
    // Set before the list is shown, so a choice made in it already finds the flag.
    listOpened = true;
    QComboBox::showPopup();
  }
};

class CellDelegate : public QStyledItemDelegate {
 public:
  int panel, ctrl;
  CellDelegate(QObject *parent, int p, int c) : QStyledItemDelegate(parent), panel(p), ctrl(c) {}
  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &o, const QModelIndex &i) const override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return nullptr;
    const CellFmt &f = *c->table->cells[size_t(i.row())][size_t(i.column())].fmt;
    if (f.type == VAL_CELL_RING || f.type == VAL_CELL_COMBO_BOX) {
      auto *cb = new RingCellEditor(parent);
      for (auto &s : f.ring) cb->addItem(Q(s));
      // Ring and combo box cells share one editor. Being editable is the only difference, and it
      // also decides whether choosing from the list commits at once.
      cb->setEditable(f.type == VAL_CELL_COMBO_BOX);
      // an item chosen in a ring cell's list is the cell's value at once,
      // not only once the cell is left
      if (!cb->isEditable()) {
        // createEditor is const, but emitting the delegate's signals needs a non-const object.
        auto *self = const_cast<CellDelegate *>(this);
        QObject::connect(cb, &QComboBox::activated, self, [self, cb](int) {
          if (!cb->listOpened) return;
          // Commit must come before close, since committing reads the value out of the editor that
          // closing gives up.
          emit self->commitData(cb);
          emit self->closeEditor(cb, QAbstractItemDelegate::NoHint);
        });
      }
      return cb;
    }
    auto *le = new QLineEdit(parent);
    // Limits typing only; PutCell applies the same limit again to values from any source.
    if (f.type == VAL_CELL_STRING && f.maxLen > 0) le->setMaxLength(f.maxLen);
    (void)o;
    return le;
  }
  void setEditorData(QWidget *e, const QModelIndex &i) const override {
    if (auto *cb = qobject_cast<QComboBox *>(e)) {
      // A text that is not in the list gives -1, which leaves a ring editor with nothing chosen.
      int k = cb->findText(i.data(Qt::EditRole).toString());
      cb->setCurrentIndex(k);
      // Comes after setCurrentIndex, which replaces the edit text. This way a combo box cell keeps
      // a typed value that is not in its list.
      if (cb->isEditable()) cb->setEditText(i.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(e, i);
  }
  void setModelData(QWidget *e, QAbstractItemModel *m, const QModelIndex &i) const override {
    if (auto *cb = qobject_cast<QComboBox *>(e)) {
      // The cell stores the item's text, not its position, so changing the list later does not
      // change the cell's value.
      m->setData(i, cb->currentText(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(e, m, i);
  }
};

class TableView : public QTableView {
 public:
  int panel, ctrl;
  TableView(QWidget *parent, int p, int c) : QTableView(parent), panel(p), ctrl(c) {}
  // A right click reports the point; the program decides whether the cell
  // under the mouse becomes active.
  void mousePressEvent(QMouseEvent *e) override {
    if (e->button() == Qt::RightButton) {
      e->accept();
      return;
    }
    QTableView::mousePressEvent(e);
  }
};

// Gives null when the control has no widget or one of another class, which callers check before
// touching the view.
TableView *View(Control *c) { return dynamic_cast<TableView *>(c->w.data()); }

// The format for a new cell in a column. A negative type, or the type the column already has,
// shares the column's default; another type gets a copy, so the default itself stays unchanged.
std::shared_ptr<CellFmt> MasterOf(TableData *t, int col0, int cellType) {
  auto f = t->cols[size_t(col0)].dflt;
  if (cellType >= 0 && f->type != cellType) {
    auto g = std::make_shared<CellFmt>(*f);
    g->type = cellType;
    return g;
  }
  return f;
}

// The selection as the run time sees it: a block of more than one cell.
Rect SelectionOf(Control *c) {
  TableView *v = View(c);
  if (!v || !v->selectionModel()) return Rect{0, 0, 0, 0};
  QModelIndexList sel = v->selectionModel()->selectedIndexes();
  // A single selected cell counts as no selection; the active cell already tells where the user
  // is.
  if (sel.size() < 2) return Rect{0, 0, 0, 0};
  int r0 = INT32_MAX, c0 = INT32_MAX, r1 = -1, c1 = -1;
  for (auto &i : sel) {
    r0 = std::min(r0, i.row());
    r1 = std::max(r1, i.row());
    c0 = std::min(c0, i.column());
    c1 = std::max(c1, i.column());
  }
  // The smallest block around the selected cells, from 1. Rows 2 to 4 and columns 1 to 2 in Qt's
  // count become top 3, left 2, height 3, width 2.
  return Rect{r0 + 1, c0 + 1, r1 - r0 + 1, c1 - c0 + 1};
}

void ApplySelection(Control *c) {
  TableView *v = View(c);
  TableData *t = c->table.get();
  if (!v || !v->selectionModel()) return;
  // While this is set, the signal handlers return early, so a selection made by the program fires
  // no event.
  c->updating = true;
  QItemSelection s;
  Rect r = t->sel;
  int nr = int(t->rows.size()), nc = int(t->cols.size());
  if (r.height != 0 && r.width != 0 && nr > 0 && nc > 0) {
    // Clamping protects against a stored block reaching past the table. Negative height or width
    // stands for everything to the last row or column.
    int r0 = std::clamp(r.top, 1, nr), c0 = std::clamp(r.left, 1, nc);
    int r1 = r.height < 0 ? nr : std::clamp(r.top + r.height - 1, 1, nr);
    int c1 = r.width < 0 ? nc : std::clamp(r.left + r.width - 1, 1, nc);
    s.select(t->model->index(r0 - 1, c0 - 1), t->model->index(r1 - 1, c1 - 1));
  }
  // With an empty block this clears the view's selection, which is how an empty stored rectangle
  // is shown.
  v->selectionModel()->select(s, QItemSelectionModel::ClearAndSelect);
  c->updating = false;
}

void ApplyActive(Control *c) {
  TableView *v = View(c);
  TableData *t = c->table.get();
  if (!v || !v->selectionModel() || t->rows.empty() || t->cols.empty()) return;
  c->updating = true;
  // In active, y is the row and x the column. The clamp affects only what the view shows; the
  // stored position is left alone.
  int r = std::clamp(t->active.y, 1, int(t->rows.size())), col = std::clamp(t->active.x, 1, int(t->cols.size()));
  // NoUpdate moves the current cell without touching the selected block.
  v->selectionModel()->setCurrentIndex(t->model->index(r - 1, col - 1), QItemSelectionModel::NoUpdate);
  c->updating = false;
}

void ApplyLines(Control *c) {
  TableView *v = View(c);
  TableData *t = c->table.get();
  if (!v) return;
  // The calls below make the headers report resized sections. Without the flag the handlers in
  // MakeTable would store default widths as if the user had set them.
  c->updating = true;
  v->horizontalHeader()->setVisible(t->colLabels);
  v->verticalHeader()->setVisible(t->rowLabels);
  v->verticalHeader()->setFixedWidth(t->rowLabelWidth);
  v->horizontalHeader()->setFixedHeight(t->colLabelHeight);
  v->verticalHeader()->setDefaultSectionSize(t->defRowHeight);
  v->horizontalHeader()->setDefaultSectionSize(t->defColWidth);
  // A size of 0 means the line has no width of its own and follows the default.
  for (size_t i = 0; i < t->cols.size(); ++i) v->setColumnWidth(int(i), t->cols[i].size ? t->cols[i].size : t->defColWidth);
  for (size_t i = 0; i < t->rows.size(); ++i)
    if (t->rows[i].size) v->setRowHeight(int(i), t->rows[i].size);
  QPalette pal = v->palette();
  v->setStyleSheet(QString("QTableView{gridline-color:%1;}").arg(ColorOf(t->gridColor).name()));
  (void)pal;
  v->setEditTriggers(c->ctrlMode == VAL_INDICATOR ? QAbstractItemView::NoEditTriggers
                                                  : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                        QAbstractItemView::AnyKeyPressed);
  // Every mode other than none behaves alike in the view: one contiguous block of cells.
  v->setSelectionMode(t->selectionMode == VAL_SELECT_NONE ? QAbstractItemView::NoSelection : QAbstractItemView::ContiguousSelection);
  c->updating = false;
}

Control *TblCtrl(int panel, int control, int *err) {
  Control *c = GetCtrl(panel, control, err);
  // A control that exists but is not a table is refused here, so the calls below can use its table
  // data without further checks. On a null result the reason is in err.
  if (c && FamilyOf(c->style) != F_TABLE) {
    *err = UIE_NOT_SUPPORTED;
    return nullptr;
  }
  return c;
}
bool ValidCell(TableData *t, Point p) {
  return p.y >= 1 && p.y <= int(t->rows.size()) && p.x >= 1 && p.x <= int(t->cols.size());
}
QString FormatNum(const CellFmt &f, double v) {
  // Integer types are rounded and shown without decimals, whatever the precision says.
  if (IsIntType(f.dataType)) return QString::number((long long)std::llround(v));
  if (f.format == VAL_SCIENTIFIC_FORMAT) return QString::number(v, 'e', f.precision);
  // Hex shows the whole part only, in capitals: 255.9 becomes FF.
  if (f.format == VAL_HEX_FORMAT) return QString::number((long long)v, 16).toUpper();
  // With precision 2, 3.14159 is shown as 3.14. The stored number keeps its full value.
  return QString::number(v, 'f', f.precision);
}

// Sets one value of a cell as the program or the user gave it.
int PutCell(Control *c, int r0, int c0, const UiValue &v) {
  Cell &cell = c->table->cells[size_t(r0)][size_t(c0)];
  const CellFmt &f = *cell.fmt;
  if (f.type == VAL_CELL_NUMERIC) {
    double d = 0;
    // Numeric cells take a number, or text that reads as one once spaces around it are removed.
    // Anything else is refused before the cell is changed.
    if (!InDouble(v, &d)) {
      std::string s;
      if (!InText(v, &s)) return UIE_WRONG_TYPE;
      bool ok = false;
      d = Q(s).trimmed().toDouble(&ok);
      if (!ok) return UIE_WRONG_TYPE;
    }
    // The cast drops the fraction towards zero, so 2.9 is stored as 2 and -2.9 as -2.
    if (IsIntType(f.dataType)) d = double((long long)d);
    // Values outside the limits are moved to the nearest one instead of being refused: 150 with a
    // maximum of 100 is stored as 100.
    cell.num = std::clamp(d, f.minV, f.maxV);
    return 0;
  }
  std::string s;
  if (!InText(v, &s)) {
    long long n = 0;
    double d = 0;
    // Integers are written out in full. Other numbers go through Qt's default format with six
    // significant digits, so 0.1234567 becomes 0.123457.
    if (v.kind == UiValue::Int && InInt(v, &n)) s = std::to_string(n);
    else if (InDouble(v, &d)) s = W(QString::number(d));
    else return UIE_WRONG_TYPE;
  }
  if (f.maxLen > 0 && int(s.size()) > f.maxLen) s.resize(size_t(f.maxLen));
  cell.text = s;
  return 0;
}
}  // namespace

bool TableModel::setData(const QModelIndex &i, const QVariant &value, int role) {
  // This is the way in for the user's edits. Returning false leaves the cell with its old value,
  // for example when letters were typed into a numeric cell.
  if (role != Qt::EditRole || !i.isValid()) return false;
  Control *c = GetCtrl(panel, ctrl);
  if (!c) return false;
  std::string s = W(value.toString());
  Cell &cell = c->table->cells[size_t(i.row())][size_t(i.column())];
  // Must be taken before PutCell, which overwrites the value.
  std::string before = CellText(c, i.row() + 1, i.column() + 1);
  int rc = PutCell(c, i.row(), i.column(), UiValue{UiValue::Str, 0, 0, s.c_str(), nullptr});
  (void)cell;
  if (rc) return false;
  emit dataChanged(i, i);
  int row = i.row() + 1, col = i.column() + 1, ph = panel, id = ctrl;
  // Compares what is displayed, not what is stored: with precision 2, going from 1.001 to 1.002
  // counts as no change.
  bool changed = CellText(c, row, col) != before;
  // the events run after the editor has closed
  QMetaObject::invokeMethod(qApp, [ph, id, row, col, changed] {
    if (changed) FireCtrl(ph, id, EVENT_VAL_CHANGED, row, col);
    // Looked up again because the handler of the first event may have removed the control. A hot
    // control gets the commit event even when the value stayed the same.
    Control *cc = GetCtrl(ph, id);
    if (cc && cc->ctrlMode == VAL_HOT) FireCtrl(ph, id, EVENT_COMMIT, row, col);
  }, Qt::QueuedConnection);
  return true;
}

std::string CellText(Control *c, int row, int col) {
  TableData *t = c->table.get();
  const Cell &cell = t->cells[size_t(row - 1)][size_t(col - 1)];
  // Numeric cells are formatted afresh from the number, so a change of precision or format shows
  // at once; their text member is not used.
  if (cell.fmt->type == VAL_CELL_NUMERIC) return W(FormatNum(*cell.fmt, cell.num));
  return cell.text;
}

QWidget *MakeTable(Control *c) {
  Panel *p = GetPanel(c->panel);
  auto *v = new TableView(p->canvas, c->panel, c->id);
  auto *m = new TableModel(v, c->panel, c->id);
  // The view is the model's Qt parent and deletes it, so this pointer is valid only as long as the
  // view exists.
  c->table->model = m;
  // setModel creates the selection model, so it has to come before the connections to
  // selectionModel() below.
  v->setModel(m);
  v->setItemDelegate(new CellDelegate(v, c->panel, c->id));
  v->setSelectionBehavior(QAbstractItemView::SelectItems);
  v->setWordWrap(false);
  v->horizontalHeader()->setHighlightSections(false);
  v->verticalHeader()->setHighlightSections(false);
  v->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  v->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  int ph = c->panel, id = c->id;
  QObject::connect(v->selectionModel(), &QItemSelectionModel::currentChanged, v,
                   [ph, id](const QModelIndex &now, const QModelIndex &) {
                     Control *cc = GetCtrl(ph, id);
                     // Ignores moves made by ApplyActive. An invalid index means there is no
                     // current cell, and the stored position is then kept.
                     if (!cc || cc->updating || !now.isValid()) return;
                     Point np{now.column() + 1, now.row() + 1};
                     if (np.x == cc->table->active.x && np.y == cc->table->active.y) return;
                     // Stored before the event fires, so a handler that asks for the active cell
                     // gets the new one.
                     cc->table->active = np;
                     FireCtrl(ph, id, EVENT_ACTIVE_CELL_CHANGE, np.y, np.x);
                   });
  QObject::connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, v, [ph, id] {
    Control *cc = GetCtrl(ph, id);
    if (!cc || cc->updating) return;
    Rect r = SelectionOf(cc);
    Rect &o = cc->table->sel;
    // Moving from one single cell to another gives an empty block both times, so no selection
    // event is fired for it.
    if (r.top == o.top && r.left == o.left && r.height == o.height && r.width == o.width) return;
    o = r;
    FireCtrl(ph, id, EVENT_SELECTION_CHANGE, r.top, r.left);
  });
  QObject::connect(v->horizontalHeader(), &QHeaderView::sectionClicked, v, [ph, id](int s) {
    // Row 0 tells the handler that a column label was clicked; the row labels below report column
    // 0 in the same way.
    FireCtrl(ph, id, EVENT_TABLE_ROW_COL_LABEL_CLICK, 0, s + 1);
  });
  QObject::connect(v->verticalHeader(), &QHeaderView::sectionClicked, v, [ph, id](int s) {
    FireCtrl(ph, id, EVENT_TABLE_ROW_COL_LABEL_CLICK, s + 1, 0);
  });
  QObject::connect(v->horizontalHeader(), &QHeaderView::sectionResized, v, [ph, id](int s, int, int n) {
    Control *cc = GetCtrl(ph, id);
    if (!cc || cc->updating || s >= int(cc->table->cols.size())) return;
    // Remembers a width dragged by the user, so that the next ApplyLines puts it back instead of
    // the default.
    cc->table->cols[size_t(s)].size = n;
  });
  QObject::connect(v->verticalHeader(), &QHeaderView::sectionResized, v, [ph, id](int s, int, int n) {
    Control *cc = GetCtrl(ph, id);
    if (!cc || cc->updating || s >= int(cc->table->rows.size())) return;
    cc->table->rows[size_t(s)].size = n;
  });
  return v;
}

void TableReset(Control *c) {
  // Does nothing until both the table data and the widget exist.
  if (!c->table || !c->w) return;
  ApplyLines(c);
  ApplyActive(c);
  ApplySelection(c);
}

QRect TableCellRect(Control *c, Point cell) {
  TableView *v = View(c);
  if (!v || !ValidCell(c->table.get(), cell)) return QRect();
  // The rectangle is relative to the view's viewport. TableViewportOrigin gives the offset to add
  // for a position inside the whole widget, past the labels and frame.
  return v->visualRect(c->table->model->index(cell.y - 1, cell.x - 1));
}
QPoint TableViewportOrigin(Control *c) {
  TableView *v = View(c);
  return v ? v->viewport()->mapTo(v, QPoint(0, 0)) : QPoint();
}

// ---------------------------------------------------------------- attributes
namespace {
// A cell-format attribute on a set of cells; formats are shared until changed.
int SetFmt(Control *c, int r0, int r1, int c0, int c1, int attr, const UiValue &v, bool alsoMaster) {
  TableData *t = c->table.get();
  long long n = 0;
  double d = 0;
  std::string s;
  bool isInt = InInt(v, &n), isNum = InDouble(v, &d), isText = InText(v, &s);
  // One rule per attribute: check the value's type, then set one field. It is run on a trial
  // format, on cell formats and on column defaults, so all three accept the same values.
  auto apply = [&](CellFmt &f) -> int {
    switch (attr) {
      case ATTR_CELL_TYPE: if (!isInt) return UIE_WRONG_TYPE; f.type = int(n); return 0;
      case ATTR_CELL_MODE: if (!isInt) return UIE_WRONG_TYPE; f.mode = int(n); return 0;
      case ATTR_CELL_DIMMED: case ATTR_DIMMED: if (!isInt) return UIE_WRONG_TYPE; f.dimmed = n; return 0;
      case ATTR_CELL_JUSTIFY: case ATTR_TEXT_JUSTIFY: if (!isInt) return UIE_WRONG_TYPE; f.justify = int(n); return 0;
      case ATTR_DATA_TYPE: if (!isInt) return UIE_WRONG_TYPE; f.dataType = int(n); return 0;
      case ATTR_PRECISION: if (!isInt) return UIE_WRONG_TYPE; f.precision = int(n); return 0;
      case ATTR_FORMAT: if (!isInt) return UIE_WRONG_TYPE; f.format = int(n); return 0;
      case ATTR_MAX_ENTRY_LENGTH: if (!isInt) return UIE_WRONG_TYPE; f.maxLen = int(n); return 0;
      case ATTR_TEXT_COLOR: if (!isInt) return UIE_WRONG_TYPE; f.fg = int(n); return 0;
      case ATTR_TEXT_BGCOLOR: if (!isInt) return UIE_WRONG_TYPE; f.bg = int(n); return 0;
      case ATTR_TEXT_BOLD: if (!isInt) return UIE_WRONG_TYPE; f.bold = n; return 0;
      case ATTR_TEXT_ITALIC: if (!isInt) return UIE_WRONG_TYPE; f.italic = n; return 0;
      case ATTR_TEXT_POINT_SIZE: if (!isInt) return UIE_WRONG_TYPE; f.pointSize = int(n); return 0;
      case ATTR_TEXT_FONT: if (!isText) return UIE_WRONG_TYPE; f.font = s; return 0;
      case ATTR_MIN_VALUE: if (!isNum) return UIE_WRONG_TYPE; f.minV = d; return 0;
      case ATTR_MAX_VALUE: if (!isNum) return UIE_WRONG_TYPE; f.maxV = d; return 0;
    }
    return UIE_INVALID_ATTRIBUTE;
  };
  // The trial run finds a wrong type or an unknown attribute before a real cell is touched, so a
  // refused call changes nothing.
  CellFmt probe;
  int rc = apply(probe);
  if (rc) return rc;
  // Maps each old format to its changed copy, so cells that shared a format go on sharing one. A
  // hundred cells using two formats end up with two new formats, not a hundred.
  std::unordered_map<CellFmt *, std::shared_ptr<CellFmt>> done;
  for (int r = r0; r <= r1; ++r)
    for (int k = c0; k <= c1; ++k) {
      Cell &cell = t->cells[size_t(r)][size_t(k)];
      auto it = done.find(cell.fmt.get());
      if (it != done.end()) {
        cell.fmt = it->second;
        continue;
      }
      // The old format may also be used by cells outside the range or by the column default, so it
      // is copied and never edited in place.
      auto nf = std::make_shared<CellFmt>(*cell.fmt);
      apply(*nf);
      if (attr == ATTR_MAX_ENTRY_LENGTH && nf->maxLen > 0 && int(cell.text.size()) > nf->maxLen) cell.text.resize(size_t(nf->maxLen));
      // The old pointer is the key, so this must run before the cell is given its new format.
      done[cell.fmt.get()] = nf;
      cell.fmt = nf;
    }
  if (alsoMaster)
    for (int k = c0; k <= c1; ++k) {
      // Changing the default as well makes rows inserted later take on the attribute.
      auto nf = std::make_shared<CellFmt>(*t->cols[size_t(k)].dflt);
      apply(*nf);
      t->cols[size_t(k)].dflt = nf;
    }
  if (t->model) t->model->Cells(r0, c0, r1, c1);
  return 0;
}
int GetFmt(const Cell &cell, int attr, UiOut out, Control *c, int row, int col) {
  const CellFmt &f = *cell.fmt;
  switch (attr) {
    case ATTR_CELL_TYPE: return WriteInt(out, f.type);
    case ATTR_CELL_MODE: return WriteInt(out, f.mode);
    case ATTR_CELL_DIMMED: case ATTR_DIMMED: return WriteInt(out, f.dimmed);
    case ATTR_CELL_JUSTIFY: case ATTR_TEXT_JUSTIFY: return WriteInt(out, f.justify);
    // The stored data type has meaning for numeric cells only; other cells report string.
    case ATTR_DATA_TYPE: return WriteInt(out, f.type == VAL_CELL_NUMERIC ? f.dataType : VAL_STRING);
    case ATTR_PRECISION: return WriteInt(out, f.precision);
    case ATTR_FORMAT: return WriteInt(out, f.format);
    case ATTR_MAX_ENTRY_LENGTH: return WriteInt(out, f.maxLen);
    case ATTR_TEXT_COLOR: return WriteInt(out, f.fg);
    case ATTR_TEXT_BGCOLOR: return WriteInt(out, f.bg);
    case ATTR_TEXT_BOLD: return WriteInt(out, f.bold);
    case ATTR_TEXT_ITALIC: return WriteInt(out, f.italic);
    // Reports the size in effect: the cell's own, else the control's, else 13.
    case ATTR_TEXT_POINT_SIZE: return WriteInt(out, f.pointSize ? f.pointSize : (c->pointSize ? c->pointSize : 13));
    case ATTR_TEXT_FONT: return WriteText(out, f.font.empty() ? std::string(VAL_DIALOG_META_FONT) : f.font);
    case ATTR_MIN_VALUE: return WriteDouble(out, f.minV);
    case ATTR_MAX_VALUE: return WriteDouble(out, f.maxV);
    case ATTR_CTRL_VAL:
      // Returns the exact number here, not the rounded text on display.
      if (f.type == VAL_CELL_NUMERIC) return WriteDouble(out, cell.num);
      return WriteText(out, CellText(c, row, col));
    case ATTR_STRING_TEXT_LENGTH: return WriteInt(out, int(CellText(c, row, col).size()));
  }
  return UIE_INVALID_ATTRIBUTE;
}
}  // namespace

bool TableSetAttr(Control *c, int attr, const UiValue &v, int *rc) {
  TableData *t = c->table.get();
  TableView *tv = View(c);
  long long n = 0;
  // The return value tells whether the attribute belongs to the table at all; success or failure
  // goes to rc. A handled attribute with a bad value therefore returns true with an error in rc.
  bool isInt = InInt(v, &n);
  *rc = 0;
  auto need = [&]() {
    if (!isInt) *rc = UIE_WRONG_TYPE;
    return isInt;
  };
  switch (attr) {
    case ATTR_FIRST_VISIBLE_ROW:
      if (!need()) return true;
      if (tv && !t->rows.empty()) {
        // Out of range rows are moved to the nearest one, so asking for row 500 of 20 scrolls to
        // row 20.
        int r = std::clamp(int(n), 1, int(t->rows.size()));
        tv->verticalScrollBar()->setValue(tv->verticalHeader()->sectionViewportPosition(r - 1) + tv->verticalScrollBar()->value());
        tv->scrollTo(t->model->index(r - 1, 0), QAbstractItemView::PositionAtTop);
      }
      return true;
    case ATTR_FIRST_VISIBLE_COLUMN:
      if (!need()) return true;
      if (tv && !t->cols.empty()) {
        int col = std::clamp(int(n), 1, int(t->cols.size()));
        tv->horizontalScrollBar()->setValue(tv->horizontalHeader()->sectionPosition(col - 1));
      }
      return true;
    case ATTR_HSCROLL_OFFSET:
      if (!need()) return true;
      if (tv) tv->horizontalScrollBar()->setValue(int(n));
      return true;
    case ATTR_ROW_LABELS_VISIBLE: if (need()) { t->rowLabels = n; ApplyLines(c); } return true;
    case ATTR_COLUMN_LABELS_VISIBLE: if (need()) { t->colLabels = n; ApplyLines(c); } return true;
    case ATTR_ROW_LABELS_WIDTH: if (need()) { t->rowLabelWidth = int(n); ApplyLines(c); } return true;
    case ATTR_COLUMN_LABELS_HEIGHT: if (need()) { t->colLabelHeight = int(n); ApplyLines(c); } return true;
    case ATTR_GRID_COLOR: if (need()) { t->gridColor = int(n); ApplyLines(c); } return true;
    case ATTR_SELECTION_MODE: if (need()) { t->selectionMode = int(n); ApplyLines(c); } return true;
    case ATTR_ENABLE_ROW_SIZING: case ATTR_ENABLE_COLUMN_SIZING:
      if (!need()) return true;
      if (tv) (attr == ATTR_ENABLE_ROW_SIZING ? tv->verticalHeader() : tv->horizontalHeader())
          ->setSectionResizeMode(n ? QHeaderView::Interactive : QHeaderView::Fixed);
      // Kept so that TableGetAttr can answer later; the view is not asked for it.
      c->extra[attr] = IntVal(n);
      return true;
    case ATTR_TABLE_MODE:
      if (!need()) return true;
      c->extra[attr] = IntVal(n);
      return true;
    case ATTR_CTRL_MODE:
      if (!need()) return true;
      c->ctrlMode = int(n);
      // ApplyLines also sets the edit triggers, which depend on the control mode.
      ApplyLines(c);
      return true;
  }
  return false;
}

bool TableGetAttr(Control *c, int attr, UiOut out, int *rc) {
  TableData *t = c->table.get();
  TableView *tv = View(c);
  switch (attr) {
    case ATTR_FIRST_VISIBLE_ROW: {
      // rowAt gives -1 when no row lies at the top edge; adding 1 makes that 0, which is then
      // reported as row 1.
      int r = tv && !t->rows.empty() ? tv->rowAt(0) + 1 : 1;
      *rc = WriteInt(out, r < 1 ? 1 : r);
      return true;
    }
    case ATTR_FIRST_VISIBLE_COLUMN: {
      int col = tv && !t->cols.empty() ? tv->columnAt(0) + 1 : 1;
      *rc = WriteInt(out, col < 1 ? 1 : col);
      return true;
    }
    case ATTR_HSCROLL_OFFSET: *rc = WriteInt(out, tv ? tv->horizontalScrollBar()->value() : 0); return true;
    case ATTR_NUM_VISIBLE_ROWS: {
      int vh = tv ? tv->viewport()->height() : 0;
      int first = tv ? std::max(0, tv->rowAt(0)) : 0, k = 0, y = 0;
      for (int r = first; r < int(t->rows.size()) && tv; ++r) {
        y += tv->rowHeight(r);
        // Counts rows that fit completely: with a height of 100 and rows of 30, three fit and the
        // fourth would end at 120.
        if (y > vh) break;
        ++k;
      }
      *rc = WriteInt(out, k);
      return true;
    }
    case ATTR_NUM_VISIBLE_COLUMNS: {
      int vw = tv ? tv->viewport()->width() : 0;
      int first = tv ? std::max(0, tv->columnAt(0)) : 0, k = 0, x = 0;
      for (int col = first; col < int(t->cols.size()) && tv; ++col) {
        x += tv->columnWidth(col);
        if (x > vw) break;
        ++k;
      }
      *rc = WriteInt(out, k);
      return true;
    }
    case ATTR_ROW_LABELS_VISIBLE: *rc = WriteInt(out, t->rowLabels); return true;
    case ATTR_COLUMN_LABELS_VISIBLE: *rc = WriteInt(out, t->colLabels); return true;
    case ATTR_ROW_LABELS_WIDTH: *rc = WriteInt(out, t->rowLabelWidth); return true;
    case ATTR_COLUMN_LABELS_HEIGHT: *rc = WriteInt(out, t->colLabelHeight); return true;
    case ATTR_GRID_COLOR: *rc = WriteInt(out, t->gridColor); return true;
    case ATTR_SELECTION_MODE: *rc = WriteInt(out, t->selectionMode); return true;
    case ATTR_TABLE_MODE: case ATTR_ENABLE_ROW_SIZING: case ATTR_ENABLE_COLUMN_SIZING: {
      auto it = c->extra.find(attr);
      *rc = WriteInt(out, it == c->extra.end() ? (attr == ATTR_TABLE_MODE ? VAL_GRID : 1) : it->second.i);
      return true;
    }
  }
  return false;
}

}  // namespace ui

using namespace ui;

namespace {

// Rows or columns index..index+count-1 deleted (count < 0: to the end); the
// active cell kept inside the table and the selection cleared.
int DeleteTableLines(int panel, int control, int index, int count, bool rows) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  std::vector<TableLine> &lines = rows ? t->rows : t->cols;
  int n = int(lines.size());
  // Deleting to the end of an empty table is accepted as nothing to do, so callers can clear a
  // table without checking its size.
  if (index < 1 || index > n) return n == 0 && count < 0 ? 0 : UIE_INDEX_OUT_OF_RANGE;
  if (count < 0 || index - 1 + count > n) count = n - index + 1;
  if (count == 0) return 0;
  const int at = index - 1;
  if (rows) {
    // The removal is announced first, then cells and lines are erased, and the closing call comes
    // last. Qt needs this order to keep its indexes right.
    t->model->RowsOut(at, count);
    t->cells.erase(t->cells.begin() + at, t->cells.begin() + (at + count));
  } else {
    t->model->ColsOut(at, count);
    for (auto &row : t->cells) row.erase(row.begin() + at, row.begin() + (at + count));
  }
  lines.erase(lines.begin() + at, lines.begin() + (at + count));
  rows ? t->model->RowsOutDone() : t->model->ColsOutDone();
  n = int(lines.size());
  int &active = rows ? t->active.y : t->active.x;
  // If the table shrinks to 3 rows, active row 5 becomes 3. An emptied table keeps position 1, so
  // the value does not fall to 0.
  if (active > n) active = std::max(1, n);
  t->sel = Rect{0, 0, 0, 0};
  ApplySelection(c);
  if (!rows) ApplyLines(c);  // the widths of the columns that moved in
  ApplyActive(c);
  return 0;
}

}  // namespace

int InsertTableRows(int panel, int control, int index, int count, int cellType) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  int n = int(t->rows.size());
  if (count <= 0) return UIE_INVALID_VALUE;
  // A negative or too large index appends, and 0 inserts at the top. The index really used is
  // returned.
  if (index < 0 || index > n + 1) index = n + 1;
  if (index == 0) index = 1;
  int at = index - 1;
  t->model->RowsIn(at, count);
  // One model row, copied for each new row, so the new cells of a column share a single format.
  std::vector<Cell> proto(t->cols.size());
  for (size_t k = 0; k < t->cols.size(); ++k) proto[k].fmt = MasterOf(t, int(k), cellType);
  t->cells.insert(t->cells.begin() + at, size_t(count), proto);
  t->rows.insert(t->rows.begin() + at, size_t(count), TableLine{});
  t->model->RowsInDone();
  // Keeps the active cell on the same content: with row 3 active, two rows inserted at 2 make it
  // row 5. The first rows of an empty table do not move it.
  if (t->active.y >= index && n > 0) t->active.y += count;
  ApplyActive(c);
  return index;
}
int DeleteTableRows(int panel, int control, int index, int count) {
  return DeleteTableLines(panel, control, index, count, true);
}
int InsertTableColumns(int panel, int control, int index, int count, int cellType) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  int n = int(t->cols.size());
  if (count <= 0) return UIE_INVALID_VALUE;
  // Unlike for rows, index 0 appends here too.
  if (index < 1 || index > n + 1) index = n + 1;
  int at = index - 1;
  t->model->ColsIn(at, count);
  TableLine col;
  col.dflt = std::make_shared<CellFmt>();
  if (cellType >= 0) col.dflt->type = cellType;
  t->cols.insert(t->cols.begin() + at, size_t(count), col);
  // The insert above copied one shared pointer into all the new columns; here each gets its own
  // default format.
  for (int k = 0; k < count; ++k) t->cols[size_t(at + k)].dflt = std::make_shared<CellFmt>(*col.dflt);
  for (auto &row : t->cells) {
    auto add = std::vector<Cell>(size_t(count));
    // Cells of existing rows start with the column's default and share it until SetFmt gives them
    // a copy.
    for (int k = 0; k < count; ++k) add[size_t(k)].fmt = t->cols[size_t(at + k)].dflt;
    row.insert(row.begin() + at, add.begin(), add.end());
  }
  t->model->ColsInDone();
  ApplyLines(c);
  return index;
}
int DeleteTableColumns(int panel, int control, int index, int count) {
  return DeleteTableLines(panel, control, index, count, false);
}
int GetNumTableRows(int panel, int control, int *rows) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  *rows = int(c->table->rows.size());
  return 0;
}
int GetNumTableColumns(int panel, int control, int *cols) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  *cols = int(c->table->cols.size());
  return 0;
}

int UiSetTableCellVal(int panel, int control, Point cell, UiValue v) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  // Writes through PutCell and not the model's setData, so a value set by the program fires no
  // change event.
  int rc = PutCell(c, cell.y - 1, cell.x - 1, v);
  if (rc) return rc;
  c->table->model->Cells(cell.y - 1, cell.x - 1, cell.y - 1, cell.x - 1);
  return 0;
}
int UiGetTableCellVal(int panel, int control, Point cell, UiOut out) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  const Cell &x = c->table->cells[size_t(cell.y - 1)][size_t(cell.x - 1)];
  if (x.fmt->type == VAL_CELL_NUMERIC) {
    // The kind of output asked for decides: 3.14159 with precision 2 is "3.14" as text, but the
    // full number as a double.
    if (out.kind == UiOut::Str) return WriteText(out, CellText(c, cell.y, cell.x));
    return WriteDouble(out, x.num);
  }
  return WriteText(out, x.text);
}
int UiSetTableCellRangeAttribute(int panel, int control, Rect r, int attr, UiValue v) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  int nr = int(t->rows.size()), nc = int(t->cols.size());
  int r1 = r.height < 0 ? nr : r.top + r.height - 1, c1 = r.width < 0 ? nc : r.left + r.width - 1;
  if (r.top < 1 || r.left < 1 || r1 > nr || c1 > nc) return UIE_INDEX_OUT_OF_RANGE;
  // A height or width of 0 puts the end before the start; that is a valid empty range, not an
  // error.
  if (r1 < r.top || c1 < r.left) return 0;
  if (attr == ATTR_CTRL_VAL) {
    for (int row = r.top; row <= r1; ++row)
      for (int col = r.left; col <= c1; ++col) {
        int rc = PutCell(c, row - 1, col - 1, v);
        if (rc) return rc;
      }
    t->model->Cells(r.top - 1, r.left - 1, r1 - 1, c1 - 1);
    return 0;
  }
  // The column defaults are left out, so rows added later do not inherit an attribute set on a
  // range.
  return SetFmt(c, r.top - 1, r1 - 1, r.left - 1, c1 - 1, attr, v, false);
}
int UiGetTableCellAttribute(int panel, int control, Point cell, int attr, UiOut out) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  return GetFmt(c->table->cells[size_t(cell.y - 1)][size_t(cell.x - 1)], attr, out, c, cell.y, cell.x);
}

int UiSetTableLineAttribute(int panel, int control, int isRow, int index, int attr, UiValue v) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  auto &lines = isRow ? t->rows : t->cols;
  if (index < 1 || index > int(lines.size())) return UIE_INDEX_OUT_OF_RANGE;
  TableLine &l = lines[size_t(index - 1)];
  long long n = 0;
  std::string s;
  bool isInt = InInt(v, &n), isText = InText(v, &s);
  Qt::Orientation o = isRow ? Qt::Vertical : Qt::Horizontal;
  switch (attr) {
    case ATTR_LABEL_TEXT:
      if (!isText) return UIE_WRONG_TYPE;
      l.label = s;
      // Setting a text switches it on, so even an empty label then replaces the line number.
      l.useLabel = true;
      t->model->Header(o, index - 1, index - 1);
      return 0;
    case ATTR_USE_LABEL_TEXT:
      if (!isInt) return UIE_WRONG_TYPE;
      l.useLabel = n;
      t->model->Header(o, index - 1, index - 1);
      return 0;
    case ATTR_LABEL_COLOR: if (!isInt) return UIE_WRONG_TYPE; l.labelColor = int(n); t->model->Header(o, index - 1, index - 1); return 0;
    case ATTR_LABEL_BOLD: if (!isInt) return UIE_WRONG_TYPE; l.labelBold = n; t->model->Header(o, index - 1, index - 1); return 0;
    case ATTR_ROW_HEIGHT: case ATTR_COLUMN_WIDTH: case ATTR_HEIGHT: case ATTR_WIDTH:
      if (!isInt) return UIE_WRONG_TYPE;
      l.size = int(n);
      if (TableView *tv = View(c)) {
        // The size is already stored above, so the header's resize signal need not be handled.
        c->updating = true;
        if (isRow) tv->setRowHeight(index - 1, int(n));
        else tv->setColumnWidth(index - 1, int(n));
        c->updating = false;
      }
      return 0;
  }
  int nr = int(t->rows.size()), nc = int(t->cols.size());
  // Rows have no default format, so the attribute goes to the row's present cells only; without
  // columns there is nothing to set.
  if (isRow) return nc ? SetFmt(c, index - 1, index - 1, 0, nc - 1, attr, v, false) : 0;
  if (nr == 0) {
    // only the master cell
    int rc = SetFmt(c, 0, -1, index - 1, index - 1, attr, v, true);
    return rc;
  }
  return SetFmt(c, 0, nr - 1, index - 1, index - 1, attr, v, true);
}
int UiGetTableLineAttribute(int panel, int control, int isRow, int index, int attr, UiOut out) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  auto &lines = isRow ? t->rows : t->cols;
  if (index < 1 || index > int(lines.size())) return UIE_INDEX_OUT_OF_RANGE;
  TableLine &l = lines[size_t(index - 1)];
  TableView *tv = View(c);
  switch (attr) {
    case ATTR_LABEL_TEXT: return WriteText(out, l.label);
    case ATTR_USE_LABEL_TEXT: return WriteInt(out, l.useLabel);
    case ATTR_LABEL_COLOR: return WriteInt(out, l.labelColor);
    case ATTR_LABEL_BOLD: return WriteInt(out, l.labelBold);
    case ATTR_ROW_HEIGHT: case ATTR_COLUMN_WIDTH: case ATTR_HEIGHT: case ATTR_WIDTH:
      // The line's own size comes first, then what the view uses, and the table's default only
      // when there is no view.
      if (l.size) return WriteInt(out, l.size);
      if (tv) return WriteInt(out, isRow ? tv->rowHeight(index - 1) : tv->columnWidth(index - 1));
      return WriteInt(out, isRow ? t->defRowHeight : t->defColWidth);
  }
  if (!isRow) {
    // A temporary cell holding the column's default lets GetFmt answer for the column without
    // reading a real cell.
    Cell master;
    master.fmt = l.dflt;
    return GetFmt(master, attr, out, c, 0, index);
  }
  if (t->cols.empty()) return UIE_INDEX_OUT_OF_RANGE;
  // A row answers with the format of its first cell, even if its other cells differ.
  return GetFmt(t->cells[size_t(index - 1)][0], attr, out, c, index, 1);
}

int GetActiveTableCell(int panel, int control, Point *cell) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  *cell = c->table->active;
  return 0;
}
int SetActiveTableCell(int panel, int control, Point cell) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  // Stored first because ApplyActive reads it. The updating flag set there means no active cell
  // event is fired for a program call.
  c->table->active = cell;
  ApplyActive(c);
  if (TableView *tv = View(c)) tv->scrollTo(c->table->model->index(cell.y - 1, cell.x - 1));
  return 0;
}
int GetTableSelection(int panel, int control, Rect *sel) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  *sel = c->table->sel;
  return 0;
}
int SetTableSelection(int panel, int control, Rect sel) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  if (sel.height == 0 || sel.width == 0) t->sel = Rect{0, 0, 0, 0};
  else {
    int nr = int(t->rows.size()), nc = int(t->cols.size());
    if (sel.top < 1 || sel.left < 1 || sel.top > nr || sel.left > nc) return UIE_INDEX_OUT_OF_RANGE;
    // A negative size reaches to the last line. Sizes that are too large are trimmed below: top 8
    // with height 5 in a table of 10 rows becomes height 3.
    if (sel.height < 0) sel.height = nr - sel.top + 1;
    if (sel.width < 0) sel.width = nc - sel.left + 1;
    sel.height = std::min(sel.height, nr - sel.top + 1);
    sel.width = std::min(sel.width, nc - sel.left + 1);
    // A single cell is stored as given, while one selected by the user reads back as an empty
    // block.
    t->sel = sel;
  }
  ApplySelection(c);
  return 0;
}
int GetTableCellFromPoint(int panel, int control, Point pt, Point *cell) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  *cell = Point{0, 0};
  TableView *tv = View(c);
  if (!tv) return 0;
  // The point is relative to the view's parent, so the view's position and the viewport's offset
  // are taken off. With the view at x 100 and labels 40 wide, x 120 becomes -20, which is on the
  // labels and gives cell 0, 0.
  QPoint vp = QPoint(pt.x, pt.y) - tv->geometry().topLeft() - TableViewportOrigin(c);
  if (!tv->viewport()->rect().contains(vp)) return 0;
  QModelIndex i = tv->indexAt(vp);
  if (i.isValid()) *cell = Point{i.column() + 1, i.row() + 1};
  return 0;
}
int InsertTableCellRingItem(int panel, int control, Point cell, int index, const char *label) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  Cell &x = c->table->cells[size_t(cell.y - 1)][size_t(cell.x - 1)];
  // Works on a copy, since cells sharing this format must not gain the item.
  auto nf = std::make_shared<CellFmt>(*x.fmt);
  int n = int(nf->ring.size());
  if (index < 0 || index > n) index = n;
  nf->ring.insert(nf->ring.begin() + index, label ? label : "");
  x.fmt = nf;
  // The first item of a formerly empty list becomes the value of a cell without text; an existing
  // text is kept.
  if (n == 0 && x.text.empty()) x.text = nf->ring[0];
  c->table->model->Cells(cell.y - 1, cell.x - 1, cell.y - 1, cell.x - 1);
  return index;
}
int DeleteTableCellRingItems(int panel, int control, Point cell, int index, int count) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  Cell &x = c->table->cells[size_t(cell.y - 1)][size_t(cell.x - 1)];
  auto nf = std::make_shared<CellFmt>(*x.fmt);
  int n = int(nf->ring.size());
  // Ring positions count from 0, unlike rows and columns. With an empty list there is nothing to
  // delete, and the call succeeds.
  if (index < 0 || index >= n) return n == 0 ? 0 : UIE_INDEX_OUT_OF_RANGE;
  if (count < 0 || index + count > n) count = n - index;
  nf->ring.erase(nf->ring.begin() + index, nf->ring.begin() + index + count);
  // The cell keeps its text even if that item is gone; GetTableCellRingIndex then gives -1.
  x.fmt = nf;
  return 0;
}
int GetNumTableCellRingItems(int panel, int control, Point cell, int *count) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  *count = int(c->table->cells[size_t(cell.y - 1)][size_t(cell.x - 1)].fmt->ring.size());
  return 0;
}
int GetTableCellRingIndex(int panel, int control, Point cell, int *index) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  const Cell &x = c->table->cells[size_t(cell.y - 1)][size_t(cell.x - 1)];
  // Found by text, so of two equal items the first is reported.
  auto it = std::find(x.fmt->ring.begin(), x.fmt->ring.end(), x.text);
  *index = it == x.fmt->ring.end() ? -1 : int(it - x.fmt->ring.begin());
  return 0;
}
int SetTableCellValFromIndex(int panel, int control, Point cell, int index) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  Cell &x = c->table->cells[size_t(cell.y - 1)][size_t(cell.x - 1)];
  if (index < 0 || index >= int(x.fmt->ring.size())) return UIE_INDEX_OUT_OF_RANGE;
  x.text = x.fmt->ring[size_t(index)];
  c->table->model->Cells(cell.y - 1, cell.x - 1, cell.y - 1, cell.x - 1);
  return 0;
}
int SetTableCellRangeVals(int panel, int control, Rect r, const char *const *texts, int rowMajor) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  if (r.top < 1 || r.left < 1 || r.height < 1 || r.width < 1 || r.top + r.height - 1 > int(t->rows.size()) ||
      r.left + r.width - 1 > int(t->cols.size()))
    return UIE_INDEX_OUT_OF_RANGE;
  for (int i = 0; i < r.height; ++i)
    for (int k = 0; k < r.width; ++k) {
      // The array needs height * width entries. In a block of 2 rows and 3 columns, the first cell
      // of the second row is entry 3 row by row and entry 1 column by column.
      const char *s = texts[rowMajor ? i * r.width + k : k * r.height + i];
      // A null entry counts as empty text: it blanks a text cell, but a numeric cell refuses it
      // with a type error.
      int rc = PutCell(c, r.top - 1 + i, r.left - 1 + k, UiValue{UiValue::Str, 0, 0, s ? s : "", nullptr});
      if (rc) return rc;
    }
  t->model->Cells(r.top - 1, r.left - 1, r.top + r.height - 2, r.left + r.width - 2);
  return 0;
}
int ClearTableCellRange(int panel, int control, Rect r) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  int nr = int(t->rows.size()), nc = int(t->cols.size());
  int r1 = r.height < 0 ? nr : r.top + r.height - 1, c1 = r.width < 0 ? nc : r.left + r.width - 1;
  if (r.top < 1 || r.left < 1 || r1 > nr || c1 > nc) return UIE_INDEX_OUT_OF_RANGE;
  for (int i = r.top; i <= r1; ++i)
    for (int k = r.left; k <= c1; ++k) {
      Cell &x = t->cells[size_t(i - 1)][size_t(k - 1)];
      // Only the values go; type, colours, limits and ring lists stay, because they live in the
      // format.
      x.text.clear();
      x.num = 0;
    }
  if (r1 >= r.top && c1 >= r.left) t->model->Cells(r.top - 1, r.left - 1, r1 - 1, c1 - 1);
  return 0;
}
int SortTableCells(int panel, int control, Rect r, int keyColumn, int descending) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  TableData *t = c->table.get();
  int nr = int(t->rows.size()), nc = int(t->cols.size());
  int r1 = r.height < 0 ? nr : r.top + r.height - 1, c1 = r.width < 0 ? nc : r.left + r.width - 1;
  if (r.top < 1 || r.left < 1 || r1 > nr || c1 > nc || keyColumn < r.left || keyColumn > c1) return UIE_INDEX_OUT_OF_RANGE;
  // Whole cells are copied out, formats included, so colours and types move with their values.
  // Columns outside the range and the row labels stay where they are.
  std::vector<std::vector<Cell>> block;
  for (int i = r.top; i <= r1; ++i)
    block.emplace_back(t->cells[size_t(i - 1)].begin() + (r.left - 1), t->cells[size_t(i - 1)].begin() + c1);
  int k = keyColumn - r.left;
  std::stable_sort(block.begin(), block.end(), [&](const std::vector<Cell> &a, const std::vector<Cell> &b) {
    const Cell &x = a[size_t(k)], &y = b[size_t(k)];
    // Text is compared character by character, so "10" sorts before "9"; numeric cells compare by
    // their number.
    bool less = x.fmt->type == VAL_CELL_NUMERIC ? x.num < y.num : x.text < y.text;
    bool greater = x.fmt->type == VAL_CELL_NUMERIC ? y.num < x.num : y.text < x.text;
    // Swapping the comparison, and not reversing the result, keeps rows with equal keys in their
    // former order when descending too.
    return descending ? greater : less;
  });
  for (int i = r.top; i <= r1; ++i)
    std::copy(block[size_t(i - r.top)].begin(), block[size_t(i - r.top)].end(), t->cells[size_t(i - 1)].begin() + (r.left - 1));
  t->model->Cells(r.top - 1, r.left - 1, r1 - 1, c1 - 1);
  return 0;
}
int MakeTableCellVisible(int panel, int control, Point cell) {
  int err = 0;
  Control *c = TblCtrl(panel, control, &err);
  if (!c) return err;
  if (!ValidCell(c->table.get(), cell)) return UIE_INDEX_OUT_OF_RANGE;
  // Scrolls only as far as needed to show the cell; the active cell and the selection stay as they
  // are.
  if (TableView *tv = View(c)) tv->scrollTo(c->table->model->index(cell.y - 1, cell.x - 1));
  return 0;
}
