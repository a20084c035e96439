// Controls: families, the widgets of the simple kinds, values and attributes.
#include <QAbstractButton>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTabBar>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolTip>
#include <cmath>
#include <cstring>

#include "platform/ui/ui_internal.h"

namespace ui {

// Folds the many control styles into a few families, and the rest of the code branches on the
// family: which widget to build, how a value is stored, how it is drawn. Where styles of one
// family still differ, the code looks at the style again, as IsToggle does. A style without a case
// gives F_NONE, which NewCtrl refuses and for which BuildWidget makes no widget, so a new style
// needs its case here first.
Family FamilyOf(int style) {
  switch (style) {
    case CTRL_NUMERIC: case CTRL_NUMERIC_THERMOMETER: return F_NUMERIC;
    case CTRL_COLOR_NUMERIC: return F_COLOR;
    case CTRL_STRING: return F_STRING;
    case CTRL_TEXT_BOX: return F_TEXTBOX;
    case CTRL_CHECK_BOX: case CTRL_PICTURE_CHECK_BOX: case CTRL_ROUND_RADIO_BUTTON: return F_CHECK;
    case CTRL_BINARY_SWITCH: return F_SWITCH;
    case CTRL_TOGGLE_BUTTON: case CTRL_PICTURE_TOGGLE_BUTTON: return F_CHECK;
    case CTRL_RING: case CTRL_MENU_RING: case CTRL_PICTURE_RING: return F_RING;
    case CTRL_LIST: return F_LIST;
    case CTRL_TABLE: return F_TABLE;
    case CTRL_SQUARE_COMMAND_BUTTON: case CTRL_PICTURE_COMMAND_BUTTON: return F_BUTTON;
    case CTRL_TEXT_MSG: return F_TEXTMSG;
    case CTRL_PICTURE: return F_PICTURE;
    case CTRL_RAISED_BOX: case CTRL_RECESSED_BOX: case CTRL_FLAT_BOX: return F_DECO;
    case CTRL_HORIZONTAL_SPLITTER: case CTRL_VERTICAL_SPLITTER: return F_SPLITTER;
    case CTRL_GRAPH: return F_GRAPH;
    case CTRL_GAUGE: return F_GAUGE;
    case CTRL_TIMER: return F_TIMER;
    case CTRL_TABS: return F_TABS;
    case CTRL_ACTIVEX: return F_RICH;
    case CTRL_SQUARE_LED: case CTRL_ROUND_LED: return F_LED;
  }
  return F_NONE;
}
// Families that GetActiveCtrl may fall back to when nothing has the focus. Tabs count here, but
// the ATTR_TAKES_INPUT answer leaves them out again.
bool IsInputFamily(Family f) {
  switch (f) {
    case F_NUMERIC: case F_STRING: case F_TEXTBOX: case F_CHECK: case F_SWITCH: case F_RING: case F_LIST:
    case F_TABLE: case F_COLOR: case F_RICH: case F_BUTTON: case F_TABS: return true;
    default: return false;
  }
}
// True for families whose label is a separate QLabel next to the widget. Buttons and check boxes
// show c->label on themselves, and a text message keeps its label equal to its value, so a second
// label would repeat the text.
static bool HasOuterLabel(Control *c) {
  switch (FamilyOf(c->style)) {
    case F_NUMERIC: case F_STRING: case F_TEXTBOX: case F_RING: case F_LIST: case F_TABLE: case F_GRAPH:
    case F_GAUGE: case F_LED: case F_SWITCH: case F_COLOR: case F_RICH: case F_PICTURE: return true;
    default: return false;
  }
}
// Toggle buttons share F_CHECK with check boxes, but BuildWidget makes them from QPushButton.
// Their colours and captions therefore follow the push-button path, which is why this test appears
// next to F_CHECK in several places.
static bool IsToggle(Control *c) { return c->style == CTRL_TOGGLE_BUTTON || c->style == CTRL_PICTURE_TOGGLE_BUTTON; }
// On means "differs from offVal", not "equals onVal": with off 0 and on 1, a stored 5 would read
// as on. CtrlSetValue keeps val to one of the two values, so the difference matters mostly while
// onVal or offVal is being changed.
static bool IsOn(Control *c) { return !ValueEquals(c->val, c->offVal); }

// update() only queues a paint, so several changes in a row cost one redraw. Timers have no widget
// and are skipped.
void RepaintCtrl(Control *c) {
  if (c->w) c->w->update();
}

// Resets the mode, type and values a new control starts from. CreateCtrl runs it before
// BuildWidget, because the widgets read these fields while they are being built. The common
// defaults come first and the switch then overrides them for each family.
void DefaultsForStyle(Control *c) {
  Family f = FamilyOf(c->style);
  c->ctrlMode = VAL_HOT;
  c->dataType = VAL_INTEGER;
  c->val = Value{};
  c->onVal = Value{};
  // The number is written to both i and d, so onVal reads as 1 whichever field is looked at.
  c->onVal.i = 1;
  c->onVal.d = 1;
  c->offVal = Value{};
  switch (f) {
    case F_NUMERIC: c->dataType = VAL_DOUBLE; c->val.type = VAL_DOUBLE; c->precision = 2; break;
    case F_STRING: case F_TEXTBOX: case F_TEXTMSG: case F_RICH:
      c->dataType = VAL_STRING; c->val.type = VAL_STRING; break;
    case F_GAUGE: c->dataType = VAL_DOUBLE; c->val.type = VAL_DOUBLE; c->minV = 0; c->maxV = 100; c->ctrlMode = VAL_INDICATOR; break;
    case F_LED: c->ctrlMode = VAL_INDICATOR; c->onColor = 0xFF0000; c->offColor = 0x600000; break;
    case F_SWITCH: c->onText = "On"; c->offText = "Off"; break;
    case F_COLOR: c->val.i = 0xFF0000; break;
    case F_DECO: case F_PICTURE: case F_GRAPH: case F_TIMER: case F_SPLITTER: c->ctrlMode = VAL_NORMAL; break;
    default: break;
  }
  if (f == F_TEXTMSG) c->ctrlMode = VAL_INDICATOR;
  if (f == F_TEXTMSG) c->sizeToText = true;
  // The same grey that BackOf falls back to. textBgSet is not touched, so the looks code still
  // treats the background as not chosen by the program.
  if (f == F_TEXTMSG || f == F_CHECK || f == F_BUTTON || f == F_SWITCH || f == F_TABS) c->textBg = 0xE0E0E0;
  // Has to come after the switch, so that the default carries the type and start value of the
  // family; a colour control, for instance, gets 0xFF0000 as its default. DefaultCtrl restores
  // from here.
  c->dflt = c->val;
}

// ---------------------------------------------------------------- small widgets
namespace {
// A spin box that takes its number format and unit from the control model. Like the other widgets
// here it holds the panel and control ids rather than a Control pointer: DiscardCtrl erases the
// Control at once while the widget lives on until deleteLater runs, so a lookup may come back null
// and has to be checked.
class NumBox : public QDoubleSpinBox {
 public:
  int panel, ctrl;
  NumBox(QWidget *parent, int p, int c) : QDoubleSpinBox(parent), panel(p), ctrl(c) {}
  // Only shapes the text; the value kept by the spin box is unchanged. With precision 2, 1234.5
  // shows as 1234.50 by default, as 1.23e+03 in scientific format, and also as 1.23e+03 in
  // engineering format, where 'g' counts precision + 1 = 3 significant digits. Hex shows 255 as
  // FF, and an integer type rounds to the nearest whole number.
  QString textFromValue(double v) const override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return QDoubleSpinBox::textFromValue(v);
    QString t;
    bool isInt = IsIntType(c->dataType);
    switch (c->format) {
      case VAL_HEX_FORMAT: t = QString::number((long long)v, 16).toUpper(); break;
      case VAL_SCIENTIFIC_FORMAT: t = QString::number(v, 'e', c->precision); break;
      case VAL_ENGINEERING_FORMAT: t = QString::number(v, 'g', c->precision + 1); break;
      default: t = isInt ? QString::number((long long)std::llround(v)) : QString::number(v, 'f', c->precision); break;
    }
    return t;
  }
  // The reverse of textFromValue, for what the user typed. Text that does not parse yields the
  // current value(), so a bad entry falls back to the old number instead of becoming zero.
  double valueFromText(const QString &text) const override {
    Control *c = GetCtrl(panel, ctrl);
    QString t = text;
    // The unit is removed with its leading space first and then without it, so "12.5 mm" and
    // "12.5mm" both leave 12.5 when the unit is mm.
    if (c && !c->unit.empty()) t.remove(Q(" " + c->unit)).remove(Q(c->unit));
    t = t.trimmed();
    bool ok = false;
    double v = (c && c->format == VAL_HEX_FORMAT) ? double(t.toLongLong(&ok, 16)) : t.toDouble(&ok);
    return ok ? v : value();
  }
  // The stock validator would block keys it does not expect in a plain decimal, such as the
  // letters of a hex number. All input is let through here, and valueFromText decides what it is
  // worth.
  QValidator::State validate(QString &, int &) const override { return QValidator::Acceptable; }
};

// Paints the on or off colour of the control, as an ellipse for the round style and a rectangle
// otherwise. DefaultsForStyle makes an LED an indicator, so clicks toggle it only after the
// program has set another mode.
class Led : public QWidget {
 public:
  int panel, ctrl;
  Led(QWidget *parent, int p, int c) : QWidget(parent), panel(p), ctrl(c) {}
  void paintEvent(QPaintEvent *) override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return;
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    QColor col = ColorOf(IsOn(c) ? c->onColor : c->offColor);
    // Drawn one pixel inside the widget, so that the smoothed outline is not cut off at the edges.
    QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    g.setPen(QPen(QColor(60, 60, 60), 1));
    g.setBrush(col);
    if (c->style == CTRL_ROUND_LED) g.drawEllipse(r);
    else g.drawRect(r);
  }
  void mousePressEvent(QMouseEvent *e) override {
    Control *c = GetCtrl(panel, ctrl);
    if (c && e->button() == Qt::LeftButton && c->ctrlMode != VAL_INDICATOR) {
      Value v = IsOn(c) ? c->offVal : c->onVal;
      SetValueFromUser(c, v);
    }
  }
};

// A sliding switch with a text on each side. Track() is the one source of the geometry: Arrange
// places the labels around it and paintEvent draws into it, so both stay aligned when the size
// changes. A left click and the space bar both end in Flip.
class Switch : public QWidget {
 public:
  int panel, ctrl;
  // The off and on texts beside the track are labels of their own, so what
  // they need is measured as every label's is.
  QLabel *offL, *onL;
  Switch(QWidget *parent, int p, int c) : QWidget(parent), panel(p), ctrl(c) {
    setFocusPolicy(Qt::StrongFocus);
    offL = new QLabel(this);
    onL = new QLabel(this);
    for (QLabel *l : {offL, onL}) {
      l->setTextFormat(Qt::PlainText);
      l->setWordWrap(true);
      // Without this a click on one of the texts would go to the label instead of flipping the
      // switch.
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    offL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    onL->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  // The track is at most 44 by 20 and takes no more than a third of the width, which leaves room
  // for the texts. A widget of 150 by 22 gives r = 149 by 21, so the track is 44 by 19, placed at
  // x = 74 - 22 = 52 and y = 10 - 9 = 1.
  QRect Track() const {
    QRect r = rect().adjusted(0, 0, -1, -1);
    int sw = std::min(44, r.width() / 3), sh = std::min(20, r.height() - 2);
    return QRect(r.center().x() - sw / 2, r.center().y() - sh / 2, sw, sh);
  }
  // Copies both texts from the model and fits the labels into the space beside the track. It runs
  // on a resize and from SyncValue, since either the size or the texts may have changed. For the
  // 150 by 22 widget the off label covers x 0 to 48 and the on label x 99 to 148, three pixels
  // clear of the track at 52 to 95.
  void Arrange() {
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return;
    QRect r = rect().adjusted(0, 0, -1, -1), track = Track();
    offL->setText(Q(c->offText));
    onL->setText(Q(c->onText));
    offL->setGeometry(r.left(), r.top(), track.left() - r.left() - 3, r.height() + 1);
    onL->setGeometry(track.right() + 4, r.top(), r.right() - track.right() - 3, r.height() + 1);
  }
  void resizeEvent(QResizeEvent *) override { Arrange(); }
  void paintEvent(QPaintEvent *) override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return;
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    QRect track = Track();
    int sh = track.height();
    bool on = IsOn(c);
    g.setPen(QColor(90, 90, 90));
    // An onColor of 0xFF0000, the shade an LED starts with, is painted as 0x00A000 here; other on
    // colours are used as they are. The off state is a fixed grey, so offColor has no effect on a
    // switch.
    g.setBrush(on ? ColorOf(c->onColor == 0xFF0000 ? 0x00A000 : c->onColor) : QColor(200, 200, 200));
    g.drawRoundedRect(track, sh / 2.0, sh / 2.0);
    g.setBrush(Qt::white);
    int d = sh - 4;
    // The knob is four pixels smaller than the track is high. On a 44 by 19 track starting at x 52
    // it is 15 wide, beginning at 54 when off and at 95 - 15 - 2 = 78 when on.
    QRect knob(on ? track.right() - d - 2 : track.left() + 2, track.top() + 2, d, d);
    g.drawEllipse(knob);
    if (hasFocus()) {
      g.setPen(QPen(Qt::DotLine));
      g.setBrush(Qt::NoBrush);
      g.drawRect(track.adjusted(-2, -2, 2, 2));
    }
  }
  // Swaps between the two stored values through SetValueFromUser, so the program hears of it as of
  // any other user change. An indicator ignores the user.
  void Flip() {
    Control *c = GetCtrl(panel, ctrl);
    if (c && c->ctrlMode != VAL_INDICATOR) SetValueFromUser(c, IsOn(c) ? c->offVal : c->onVal);
  }
  void mousePressEvent(QMouseEvent *e) override {
    if (e->button() == Qt::LeftButton) Flip();
  }
  // Other keys go to the base class, which leaves them unaccepted so that they can travel on to
  // the parent widget.
  void keyPressEvent(QKeyEvent *e) override {
    if (e->key() == Qt::Key_Space) Flip();
    else QWidget::keyPressEvent(e);
  }
};

// Shows the control's own image, or for a picture ring the picture of the current item. Only the
// ring reacts to the mouse.
class Picture : public QWidget {
 public:
  int panel, ctrl;
  Picture(QWidget *parent, int p, int c) : QWidget(parent), panel(p), ctrl(c) {}
  void paintEvent(QPaintEvent *) override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return;
    QPainter g(this);
    QImage img = c->image;
    // A ring ignores c->image. With no valid index the image stays null and nothing is painted.
    if (c->style == CTRL_PICTURE_RING) {
      img = QImage();
      if (c->index >= 0 && c->index < int(c->items.size())) img = c->items[size_t(c->index)].picture;
    }
    if (img.isNull()) return;
    QRect r = rect();
    // Only VAL_SIZE_TO_PICTURE scales the image to the widget. In the default case it is drawn
    // unscaled at the top left; that includes VAL_SIZE_TO_IMAGE, where the widget itself has been
    // resized to the image when it was set.
    switch (c->fitMode) {
      case VAL_SIZE_TO_PICTURE:
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        g.drawImage(r, img);
        break;
      // An image larger than the widget gets a negative offset and loses the same amount on both
      // sides: 140 pixels in a width of 100 start at x = -20.
      case VAL_PICT_CENTER: g.drawImage(QPoint((r.width() - img.width()) / 2, (r.height() - img.height()) / 2), img); break;
      case VAL_PICT_TILE:
        // The loops step by the image size; the isNull() return above guarantees that it is not
        // zero, so they end.
        for (int y = 0; y < r.height(); y += img.height())
          for (int x = 0; x < r.width(); x += img.width()) g.drawImage(QPoint(x, y), img);
        break;
      default: g.drawImage(QPoint(0, 0), img); break;
    }
  }
  void mousePressEvent(QMouseEvent *e) override {
    Control *c = GetCtrl(panel, ctrl);
    // Each click moves to the next item and wraps round: with three items, index 2 goes to 0, and
    // -1 (nothing selected) also goes to 0. The check for an empty list keeps the modulo from
    // dividing by zero.
    if (c && c->style == CTRL_PICTURE_RING && e->button() == Qt::LeftButton && c->ctrlMode != VAL_INDICATOR &&
        !c->items.empty()) {
      c->index = (c->index + 1) % int(c->items.size());
      update();
      FireCtrl(panel, ctrl, EVENT_VAL_CHANGED, 0, 0);
      // The value-changed callback may have discarded this control, so it is looked up again
      // before c is read. The short circuit keeps c untouched when the lookup fails.
      if (GetCtrl(panel, ctrl) && c->ctrlMode == VAL_HOT) FireCtrl(panel, ctrl, EVENT_COMMIT, 0, 0);
    }
  }
};

// A frame that fills its background only when the program has chosen one; otherwise the panel
// shows through.
class Deco : public QFrame {
 public:
  int panel, ctrl;
  Deco(QWidget *parent, int p, int c) : QFrame(parent), panel(p), ctrl(c) {}
  void paintEvent(QPaintEvent *e) override {
    Control *c = GetCtrl(panel, ctrl);
    // The painter lives only inside this block. QFrame::paintEvent opens one of its own, and two
    // painters must not be active on the same widget.
    if (c && c->textBgSet) {
      QPainter g(this);
      g.fillRect(rect(), ColorOf(c->textBg));
    }
    QFrame::paintEvent(e);
  }
};

// A bar the user drags along one axis. The drag moves only this widget; on release the bar goes
// back to its start and Drop asks the program whether the move may stand.
class SplitBar : public QWidget {
 public:
  int panel, ctrl;
  bool dragging = false;
  QPoint start;
  int startPos = 0;
  SplitBar(QWidget *parent, int p, int c) : QWidget(parent), panel(p), ctrl(c) {
    Control *cc = GetCtrl(p, c);
    // A vertical bar moves sideways, hence the horizontal-split cursor. The lookup already works
    // in the constructor because CreateCtrl adds the control to its panel before it builds the
    // widget.
    setCursor(cc && cc->style == CTRL_VERTICAL_SPLITTER ? Qt::SplitHCursor : Qt::SplitVCursor);
  }
  bool Vertical() const {
    Control *c = GetCtrl(panel, ctrl);
    return c && c->style == CTRL_VERTICAL_SPLITTER;
  }
  void paintEvent(QPaintEvent *) override {
    QPainter g(this);
    g.fillRect(rect(), QColor(200, 200, 200));
    g.setPen(QColor(140, 140, 140));
    g.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  void mousePressEvent(QMouseEvent *e) override {
    if (e->button() != Qt::LeftButton) return;
    dragging = true;
    // Screen coordinates are needed: the bar moves under the pointer, so positions relative to the
    // bar would shift with every step of the drag.
    start = e->globalPosition().toPoint();
    startPos = Vertical() ? x() : y();
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (!dragging) return;
    QPoint d = e->globalPosition().toPoint() - start;
    if (Vertical()) move(startPos + d.x(), y());
    else move(x(), startPos + d.y());
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (!dragging || e->button() != Qt::LeftButton) return;
    dragging = false;
    // Read before the bar is moved back, as the drop position would otherwise be lost.
    int pos = Vertical() ? x() : y();
    // back to where the model has it until the program agrees
    if (Vertical()) move(startPos, y());
    else move(x(), startPos);
    Drop(pos);
  }
  // Offers the new position with EVENT_DROP; a nonzero result refuses it and the bar stays at its
  // start. Otherwise the bar is moved and EVENT_DROPPED follows. A bar dragged from x 100 to 140
  // is put back to 100, reported with 140, and lands on 140 only if the program lets it.
  void Drop(int pos) {
    int p = panel, c = ctrl;
    if (FireCtrl(p, c, EVENT_DROP, pos, 0)) return;
    // Looked up afresh, since the EVENT_DROP callback may have discarded the control.
    Control *cc = GetCtrl(p, c);
    if (!cc || !cc->w) return;
    if (Vertical()) cc->w->move(pos, cc->w->y());
    else cc->w->move(cc->w->x(), pos);
    FireCtrl(p, c, EVENT_DROPPED, pos, 0);
  }
};

// An ordinary push button with the current colour painted over its middle; the four pixels left
// around it keep the button frame and its pressed state visible. The colour is read from val.i at
// each paint.
class ColorButton : public QPushButton {
 public:
  int panel, ctrl;
  ColorButton(QWidget *parent, int p, int c) : QPushButton(parent), panel(p), ctrl(c) {}
  void paintEvent(QPaintEvent *e) override {
    QPushButton::paintEvent(e);
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return;
    QPainter g(this);
    g.fillRect(rect().adjusted(4, 4, -4, -4), ColorOf(int(c->val.i)));
  }
};

// Lets the user pick a colour and stores it as a user change. A color of -1 stands for
// "cancelled", which the test after the lookup turns into no change and no event.
void OnColorClicked(int panel, int ctrl) {
  Control *c = GetCtrl(panel, ctrl);
  if (!c || c->ctrlMode == VAL_INDICATOR) return;
  UiPopupRequest req;
  req.kind = UI_POPUP_COLOR;
  req.title = c->label;
  UiPopupAnswer ans;
  int color = -1;
  // When the hook answers, no dialog opens. An answer with a zero result counts as cancelled.
  if (HookAnswer(req, ans)) {
    if (ans.result) color = ans.color;
  } else {
    QColor q = QColorDialog::getColor(ColorOf(int(c->val.i)), c->w);
    if (q.isValid()) color = RgbOf(q);
  }
  // The dialog runs its own event loop, in which timers and callbacks go on and may discard this
  // control, so the pointer from before is not used again.
  c = GetCtrl(panel, ctrl);
  if (!c || color < 0) return;
  Value v = c->val;
  // Both number fields are kept equal, as for the other values that are stored directly.
  v.i = color;
  v.d = color;
  SetValueFromUser(c, v);
}
}  // namespace

// The user changed the value: store it, redraw, then value-changed and commit.
int SetValueFromUser(Control *c, const Value &v) {
  // The ids are copied first because either callback may discard the control; after the first
  // event c is used only through a new lookup. Callers, too, should not touch their Control
  // pointer after this returns.
  int p = c->panel, id = c->id;
  c->val = v;
  // Runs before the events, so a callback already sees the new value on screen and in the model.
  // SyncValue sets the updating flag, which keeps the widget's own signal from reporting the
  // change again.
  SyncValue(c);
  FireCtrl(p, id, EVENT_VAL_CHANGED, 0, 0);
  c = GetCtrl(p, id);
  // Only a hot control commits. In the other modes the program gets the value-changed event and
  // nothing more.
  if (c && c->ctrlMode == VAL_HOT) FireCtrl(p, id, EVENT_COMMIT, 0, 0);
  return 0;
}

// A compound widget may name an inner one as its focus proxy; focus and tab order have to go to
// that one. Null for controls without a widget, such as timers.
QWidget *FocusTarget(Control *c) {
  if (!c->w) return nullptr;
  if (QWidget *fp = c->w->focusProxy()) return fp;
  return c->w;
}

// Creates the widget for the control's family on the panel's canvas and connects the user's
// actions to events. The handlers capture ids, not c, and look the control up each time. The
// result is not yet filled in: size and label come from the caller, and the model's values arrive
// with SyncWidget.
void BuildWidget(Control *c) {
  Panel *p = GetPanel(c->panel);
  if (!p) return;
  QWidget *parent = p->canvas;
  Family f = FamilyOf(c->style);
  int ph = c->panel, id = c->id;
  QWidget *w = nullptr;
  switch (f) {
    case F_NUMERIC: {
      auto *sb = new NumBox(parent, ph, id);
      // With tracking on, valueChanged would fire at each key, so typing 125 would report 1, 12
      // and 125. Off, it waits until the entry is finished.
      sb->setKeyboardTracking(false);
      // Keeps the decimal point a dot whatever the system language, matching the text that
      // textFromValue writes and valueFromText reads.
      sb->setLocale(QLocale::c());
      // QDoubleSpinBox rounds its value to this many decimals. A large number here preserves the
      // value, while the digits shown are decided by c->precision in textFromValue.
      sb->setDecimals(12);
      QObject::connect(sb, &QDoubleSpinBox::valueChanged, sb, [ph, id](double d) {
        Control *cc = GetCtrl(ph, id);
        // updating is set while SyncValue writes to the spin box, so a change made by the program
        // does not come back as one made by the user.
        if (!cc || cc->updating) return;
        Value v;
        UiValue in{UiValue::Dbl, (long long)d, d, nullptr, nullptr};
        if (IsIntType(cc->dataType)) in = UiValue{UiValue::Int, (long long)std::llround(d), d, nullptr, nullptr};
        ToValue(in, cc->dataType, &v);
        // Compared after conversion to the control's type: in an integer control holding 2, an
        // entry of 2.3 rounds to 2 and raises no event.
        if (ValueEquals(v, cc->val)) return;
        SetValueFromUser(cc, v);
      });
      w = sb;
      break;
    }
    case F_STRING: {
      auto *le = new QLineEdit(parent);
      // textEdited comes only from the user, not from setText. The text goes straight into the
      // model without SyncValue, since the field already shows it, and the commit waits for the
      // Enter key.
      QObject::connect(le, &QLineEdit::textEdited, le, [ph, id](const QString &t) {
        Control *cc = GetCtrl(ph, id);
        if (!cc || cc->updating) return;
        cc->val.s = W(t);
        cc->dirtySinceCommit = true;
        FireCtrl(ph, id, EVENT_VAL_CHANGED, 0, 0);
      });
      QObject::connect(le, &QLineEdit::returnPressed, le, [ph, id] {
        Control *cc = GetCtrl(ph, id);
        // Enter commits the text the model already holds; there is nothing to copy here. The dirty
        // flag is cleared in every mode except indicator, but only a hot control sends the commit.
        if (!cc || cc->ctrlMode == VAL_INDICATOR) return;
        cc->dirtySinceCommit = false;
        if (cc->ctrlMode == VAL_HOT) FireCtrl(ph, id, EVENT_COMMIT, 0, 0);
      });
      w = le;
      break;
    }
    case F_TEXTBOX: w = MakeTextBox(c); break;
    case F_RICH: w = MakeRichText(c); break;
    case F_TEXTMSG: {
      auto *l = new QLabel(parent);
      l->setTextFormat(Qt::PlainText);
      w = l;
      break;
    }
    case F_BUTTON: {
      auto *b = new QPushButton(parent);
      // Inside a QDialog an auto-default button can be pressed by Enter from another field.
      b->setAutoDefault(false);
      QObject::connect(b, &QPushButton::clicked, b, [ph, id] {
        Control *cc = GetCtrl(ph, id);
        // A command button has no value to change, so a click gives only the commit event.
        if (cc && cc->ctrlMode == VAL_HOT) FireCtrl(ph, id, EVENT_COMMIT, 0, 0);
      });
      w = b;
      break;
    }
    case F_CHECK: {
      QAbstractButton *b;
      if (IsToggle(c)) {
        auto *pb = new QPushButton(parent);
        pb->setCheckable(true);
        pb->setAutoDefault(false);
        b = pb;
      } else if (c->style == CTRL_ROUND_RADIO_BUTTON) {
        auto *rb = new QRadioButton(parent);
        // Qt makes radio buttons with the same parent exclude each other. Here each is an
        // independent on/off control, and any grouping is left to the program.
        rb->setAutoExclusive(false);
        b = rb;
      } else b = new QCheckBox(parent);
      // clicked is not emitted by setChecked, so the calls in SyncValue do not reach this handler.
      QObject::connect(b, &QAbstractButton::clicked, b, [ph, id](bool on) {
        Control *cc = GetCtrl(ph, id);
        if (!cc || cc->updating) return;
        SetValueFromUser(cc, on ? cc->onVal : cc->offVal);
      });
      w = b;
      break;
    }
    case F_SWITCH: w = new Switch(parent, ph, id); break;
    case F_LED: w = new Led(parent, ph, id); break;
    case F_RING:
      if (c->style == CTRL_PICTURE_RING) w = new Picture(parent, ph, id);
      else w = MakeRingWidget(c);
      break;
    case F_LIST: w = MakeListWidget(c); break;
    case F_TABLE: w = MakeTable(c); break;
    case F_TABS: w = MakeTabs(c); break;
    case F_SPLITTER: w = new SplitBar(parent, ph, id); break;
    case F_PICTURE: w = new Picture(parent, ph, id); break;
    case F_DECO: {
      auto *d = new Deco(parent, ph, id);
      d->setFrameStyle(c->style == CTRL_RECESSED_BOX ? (QFrame::Panel | QFrame::Sunken)
                       : c->style == CTRL_FLAT_BOX  ? (QFrame::Box | QFrame::Plain)
                                                    : (QFrame::Panel | QFrame::Raised));
      d->setLineWidth(2);
      w = d;
      break;
    }
    case F_GRAPH: w = MakeGraph(c); break;
    case F_GAUGE: w = MakeGauge(c); break;
    case F_COLOR: {
      auto *b = new ColorButton(parent, ph, id);
      QObject::connect(b, &QPushButton::clicked, b, [ph, id] { OnColorClicked(ph, id); });
      w = b;
      break;
    }
    case F_TIMER: {
      // A timer control has no widget: c->w stays null and the case returns before the widget
      // steps below. Code that works on a control therefore has to cope with a null w.
      c->timer = new QTimer(parent);
      QObject::connect(c->timer, &QTimer::timeout, c->timer, [ph, id] {
        Control *cc = GetCtrl(ph, id);
        if (cc && cc->enabled) FireCtrl(ph, id, EVENT_TIMER_TICK, 0, 0);
      });
      ApplyTimer(c);
      return;
    }
    case F_NONE: return;
  }
  c->w = w;
  Tag(w, ph, id);
  w->setProperty("uiStyle", c->style);  // lets the geometry checks tell the kinds apart
  // The label is made empty here; PlaceLabel gives it text, font, position and visibility.
  if (HasOuterLabel(c)) {
    c->labelW = new QLabel(parent);
    c->labelW->setTextFormat(Qt::PlainText);
    Tag(c->labelW, ph, id);
    c->labelW->setProperty("uiLabel", true);
  }
  w->show();
}

// Brings the QTimer in line with interval, enabled and the state of the panel. Call it after
// changing any of the fields it reads; for controls without a timer it does nothing.
void ApplyTimer(Control *c) {
  if (!c->timer) return;
  // The interval is in seconds: 0.25 becomes 250 ms. At least 1 ms is kept, since 0.0004 would
  // round to 0 and a zero QTimer fires on every pass of the event loop.
  c->timer->setInterval(std::max(1, int(std::lround(c->interval * 1000.0))));
  Panel *p = GetPanel(c->panel);
  // A panel that is being discarded stops its timers, so no tick arrives in the middle of the
  // teardown.
  bool run = c->enabled && p && !p->discarding;
  if (run && !c->timer->isActive()) c->timer->start();
  if (!run) c->timer->stop();
}

// ---------------------------------------------------------------- pushing the model into widgets
QColor DimmedColor(int rgb, int backRgb) {
  // greyed: the text colour halfway to its background, never as dark as black on grey
  QColor t = ColorOf(rgb), b = ColorOf(backRgb & 0xFFFFFF);
  // 45 parts text and 55 parts background for each channel: black on 0xE0 gives 224 * 55 / 100 =
  // 123.
  auto mix = [](int x, int y) { return (x * 45 + y * 55) / 100; };
  QColor d(mix(t.red(), b.red()), mix(t.green(), b.green()), mix(t.blue(), b.blue()));
  // If the mix is too close to the text colour, dimming would not be noticed. Light text is then
  // darkened, so 0xE0 on a 0xE0 ground becomes 224 / 1.6 = 140, and dark text turns to a middle
  // grey.
  if (std::abs(d.lightness() - t.lightness()) < 40) d = t.lightness() > 128 ? t.darker(160) : QColor(0x80, 0x80, 0x80);
  return d;
}

// The control's own colour while it is enabled; the greyed one while it is dimmed.
void SetTextColor(QPalette &pal, QPalette::ColorRole role, int rgb, int backRgb) {
  // Qt chooses the palette group from the widget's state, so once all three are set, setEnabled
  // alone switches between the normal and the greyed colour.
  pal.setColor(QPalette::Active, role, ColorOf(rgb));
  pal.setColor(QPalette::Inactive, role, ColorOf(rgb));
  pal.setColor(QPalette::Disabled, role, DimmedColor(rgb, backRgb));
}

// The colour the control's text stands on, needed to compute the dimmed text. Entry fields and
// lists have their own ground, buttons and rings use the command colour, and the remaining kinds
// show the panel unless an opaque background was set.
static int BackOf(Control *c) {
  Panel *p = GetPanel(c->panel);
  Family f = FamilyOf(c->style);
  if (f == F_STRING || f == F_NUMERIC || f == F_TEXTBOX || f == F_LIST || f == F_TABLE) return c->textBg;
  if (f == F_BUTTON || f == F_COLOR || (f == F_CHECK && IsToggle(c)) || f == F_RING)
    return c->cmdColorSet ? c->cmdColor : 0xE0E0E0;
  if (c->textBgSet && !(c->textBg & VAL_TRANSPARENT)) return c->textBg;
  return p ? p->backColor : 0xE0E0E0;
}

// Refreshes everything about the outer label from the model, so it can be called after any change
// to the label or to the position of the widget. Controls without a label or a widget return at
// once.
void PlaceLabel(Control *c) {
  if (!c->labelW || !c->w) return;
  QLabel *l = c->labelW;
  l->setText(Q(c->label));
  QFont f = MakeFont(c->labelFont, c->labelPointSize, c->labelBold, false, false);
  l->setFont(f);
  QPalette pal = l->palette();
  Panel *p = GetPanel(c->panel);
  SetTextColor(pal, QPalette::WindowText, c->labelColor, p ? p->backColor : 0xE0E0E0);
  l->setPalette(pal);
  l->setEnabled(!c->dimmed);
  // Comes after the text and font, which determine the size, and before the move, which needs the
  // height.
  l->adjustSize();
  // A label the program has placed keeps its coordinates. Otherwise it sits above the widget with
  // one pixel between: a widget at y 50 with a label 17 high puts it at 50 - 17 - 1 = 32.
  if (c->labelPlaced) l->move(c->labelLeft, c->labelTop);
  else l->move(c->w->x(), c->w->y() - l->height() - 1);
  // Hiding the control hides its label too, and an empty text hides it in any case.
  l->setVisible(c->visible && c->labelVisible && !c->label.empty());
}


// A text message of a fixed size whose text is wider than it wraps at its
// words (a help text keeps its lines inside the control); one that fits, or
// is sized to its text, stays on its lines.
static void WrapWhenWider(Control *c, QLabel *l) {
  bool wrap = false;
  // Measures the widest line, with line breaks in the text respected, against the inner width of
  // the label. A line of 180 pixels wraps in a label of 120 but not in one of 200. A label without
  // a width yet is left unwrapped.
  if (FamilyOf(c->style) == F_TEXTMSG && !c->sizeToText && l->width() > 0) {
    const QFontMetrics fm(l->font());
    wrap = fm.size(0, l->text()).width() > l->contentsRect().width();
  }
  // Set again as it stands, the label would be laid out and drawn anew.
  if (l->wordWrap() != wrap) l->setWordWrap(wrap);
}

// Pushes font, colours, tooltip, dimming and alignment from the model into the widget; values are
// the task of SyncValue. It covers all kinds in one pass, so any appearance field can change and a
// single call is enough.
void SyncLooks(Control *c) {
  QWidget *w = c->w;
  if (!w) return;
  Family f = FamilyOf(c->style);
  QFont font = MakeFont(c->font, c->pointSize, c->bold, c->italic, c->underline);
  w->setFont(font);
  QPalette pal = w->palette();
  int back = BackOf(c);
  // Qt widgets take their text colour from different roles: entry fields from Text, labels from
  // WindowText, buttons from ButtonText. Setting all three saves a case for each kind.
  for (QPalette::ColorRole r : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
    SetTextColor(pal, r, c->textColor, back);
  // Base is the ground of entry fields. Those always take textBg; other widgets keep the style's
  // own Base until the program sets a background.
  if (c->textBgSet || f == F_STRING || f == F_NUMERIC || f == F_TEXTBOX) pal.setColor(QPalette::Base, ColorOf(c->textBg));
  if (f == F_TEXTMSG && c->textBgSet && !(c->textBg & VAL_TRANSPARENT)) {
    pal.setColor(QPalette::Window, ColorOf(c->textBg));
    // A QLabel does not paint its Window colour by itself, so without this the chosen background
    // would stay invisible.
    w->setAutoFillBackground(true);
  }
  if (f == F_BUTTON || f == F_COLOR || (f == F_CHECK && IsToggle(c))) {
    if (c->cmdColorSet) pal.setColor(QPalette::Button, ColorOf(c->cmdColor));
  }
  w->setPalette(pal);
  // Many platform styles ignore the palette's Button colour, so a chosen colour is also applied as
  // a style sheet. The sheet overrides the palette, which is why the normal and the disabled text
  // colour are repeated in it. An empty sheet returns the button to the native look.
  if (f == F_BUTTON || (f == F_CHECK && IsToggle(c))) {
    if (c->cmdColorSet) {
      QColor bc = ColorOf(c->cmdColor);
      w->setStyleSheet(QString("QPushButton{background-color:%1;color:%2;}QPushButton:disabled{color:%3;}")
                           .arg(bc.name(), ColorOf(c->textColor).name(), DimmedColor(c->textColor, c->cmdColor).name()));
    } else w->setStyleSheet(QString());
  }
  w->setToolTip(Q(c->tooltip));
  w->setEnabled(!c->dimmed);
  Qt::Alignment al = c->justify == VAL_RIGHT_JUSTIFIED ? Qt::AlignRight : c->justify == VAL_CENTER_JUSTIFIED ? Qt::AlignHCenter : Qt::AlignLeft;
  if (auto *l = qobject_cast<QLabel *>(w)) {
    l->setAlignment(al | Qt::AlignVCenter);
    // Has to follow setFont, because whether the text fits depends on the font just set.
    WrapWhenWider(c, l);
  }
  if (auto *le = qobject_cast<QLineEdit *>(w)) le->setAlignment(al);
  if (auto *sb = qobject_cast<QAbstractSpinBox *>(w)) sb->setAlignment(c->justify == VAL_LEFT_JUSTIFIED ? Qt::AlignLeft : al);
  PlaceLabel(c);
  w->update();
}

// Applies the control mode to the widget: an indicator cannot be edited or reached by the
// keyboard, and noEdit makes text read-only without taking the focus away. The casts are tried in
// turn, so the family test applies only to widgets that are none of the text classes.
void ApplyMode(Control *c) {
  QWidget *w = c->w;
  if (!w) return;
  bool ind = c->ctrlMode == VAL_INDICATOR;
  Family f = FamilyOf(c->style);
  if (auto *sb = qobject_cast<QAbstractSpinBox *>(w)) {
    sb->setReadOnly(ind);
    sb->setButtonSymbols(ind ? QAbstractSpinBox::NoButtons : QAbstractSpinBox::UpDownArrows);
    sb->setFocusPolicy(ind ? Qt::NoFocus : Qt::StrongFocus);
  } else if (auto *le = qobject_cast<QLineEdit *>(w)) {
    le->setReadOnly(ind || c->noEdit);
    le->setFocusPolicy(ind ? Qt::NoFocus : Qt::StrongFocus);
  } else if (auto *pe = qobject_cast<QPlainTextEdit *>(w)) {
    pe->setReadOnly(ind || c->noEdit);
  } else if (auto *te = qobject_cast<QTextEdit *>(w)) {
    te->setReadOnly(ind || c->noEdit);
  } else if (f == F_BUTTON || f == F_CHECK || f == F_SWITCH || f == F_RING || f == F_COLOR) {
    w->setFocusPolicy(ind ? Qt::NoFocus : Qt::StrongFocus);
  } else if (f == F_TABLE || f == F_LIST) {
    // Tables and lists have no single switch for this, so they are filled again from the model as
    // a whole.
    SyncWidget(c);
  }
}

// Writes the model's value into the widget, in the way each family needs. While it runs, updating
// is true, and the handlers connected in BuildWidget and MakeTabs return without storing or
// reporting anything.
void SyncValue(Control *c) {
  QWidget *w = c->w;
  if (!w) return;
  c->updating = true;
  switch (FamilyOf(c->style)) {
    case F_NUMERIC: {
      auto *sb = static_cast<QDoubleSpinBox *>(w);
      // The range goes in before the value, which would otherwise be clamped to the old limits.
      // Limits beyond 1e15 either way are cut to that.
      double lo = std::max(c->minV, -1e15), hi = std::min(c->maxV, 1e15);
      sb->setRange(lo, hi);
      sb->setSingleStep(c->incr);
      sb->setSuffix(c->unit.empty() ? QString() : " " + Q(c->unit));
      sb->setValue(c->val.IsReal() ? c->val.d : double(c->val.i));
      sb->setValue(c->val.IsReal() ? c->val.d : double(c->val.i));
      break;
    }
    case F_STRING: {
      auto *le = static_cast<QLineEdit *>(w);
      // 32767 is QLineEdit's own default, used when the program sets no limit.
      le->setMaxLength(c->maxLen > 0 ? c->maxLen : 32767);
      le->setEchoMode(c->password ? QLineEdit::Password : QLineEdit::Normal);
      // setText moves the cursor to the end and clears the undo history, so it is skipped when the
      // text is already the same.
      if (W(le->text()) != c->val.s) le->setText(Q(c->val.s));
      break;
    }
    case F_TEXTMSG: {
      auto *l = static_cast<QLabel *>(w);
      if (const QString text = Q(c->val.s); l->text() != text) l->setText(text);
      // The huge rectangle keeps the measured text from being wrapped. An empty text still gets a
      // width of 2 and the height of one line, so the label does not collapse.
      if (c->sizeToText) {
        QFontMetrics fm(l->font());
        QRect r = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, l->text());
        l->resize(std::max(r.width() + 2, 1), std::max(r.height(), fm.height()));
      }
      WrapWhenWider(c, l);
      break;
    }
    case F_BUTTON: {
      auto *b = static_cast<QPushButton *>(w);
      b->setText(Q(c->label));
      b->setIcon(c->image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(c->image)));
      // A picture without a caption is fitted to the button with a margin: 80 by 30 gives an icon
      // of 74 by 24. With a caption the picture keeps its own size.
      if (!c->image.isNull()) b->setIconSize(c->label.empty() ? w->size() - QSize(6, 6) : c->image.size());
      if (c->sizeToText) b->adjustSize();
      break;
    }
    case F_CHECK: {
      auto *b = static_cast<QAbstractButton *>(w);
      bool on = IsOn(c);
      // A toggle shows the text of its current state and falls back to the label when that text is
      // empty, so a toggle with only a label still has a caption.
      if (IsToggle(c)) b->setText(Q(on && !c->onText.empty() ? c->onText : !on && !c->offText.empty() ? c->offText : c->label));
      else b->setText(Q(c->label));
      b->setIcon(c->image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(c->image)));
      b->setChecked(on);
      break;
    }
    case F_RING:
    case F_LIST: SyncList(c); break;
    case F_TEXTBOX:
    case F_RICH: SyncTextBox(c, true); break;
    case F_TABS: SyncTabs(c); break;
    case F_GRAPH: SyncGraph(c); break;
    case F_GAUGE: SyncGauge(c); break;
    case F_TABLE: TableReset(c); break;
    // The switch texts live in its two labels, so they have to be copied over again; update()
    // alone would redraw only the track and the knob.
    case F_SWITCH: static_cast<Switch *>(w)->Arrange(); w->update(); break;
    default: w->update(); break;
  }
  // Each case has to leave the switch with break so that this line is reached. If the flag stayed
  // set, the user's later changes would be ignored.
  c->updating = false;
}

// The full refresh. The value goes first because SyncLooks decides on wrapping by the text in the
// label, and the label is placed last, when visibility and font are settled.
void SyncWidget(Control *c) {
  if (!c->w) return;
  SyncValue(c);
  SyncLooks(c);
  c->w->setVisible(c->visible);
  if (c->labelW) PlaceLabel(c);
}

// Makes the model object, hands its ownership to the panel and builds the widget. The returned
// pointer stays good when the vector grows, because each Control sits in its own heap block; it
// ends when the entry is erased. Label, position and SyncWidget are left to the caller.
Control *CreateCtrl(Panel *p, int style, int id) {
  auto c = std::make_unique<Control>();
  c->id = id;
  c->style = style;
  c->panel = p->handle;
  DefaultsForStyle(c.get());
  // The extra data of tables and graphs has to exist before BuildWidget calls their builders.
  if (FamilyOf(style) == F_TABLE) c->table = std::make_unique<TableData>();
  if (FamilyOf(style) == F_GRAPH) c->graph = std::make_unique<GraphData>();
  Control *raw = c.get();
  // Added before BuildWidget, since the widgets look their control up by id from their
  // constructors on.
  p->ctrls.push_back(std::move(c));
  // Keeps the next free id above every id in use: creating id 7 while the next was 3 moves it to
  // 8.
  if (id >= p->nextCtrlId) p->nextCtrlId = id + 1;
  BuildWidget(raw);
  if (raw->w) {
    raw->w->setGeometry(0, 0, 100, 20);
    if (FamilyOf(style) == F_TEXTMSG) raw->w->resize(raw->w->sizeHint());
  }
  return raw;
}

// ---------------------------------------------------------------- value get/set
int CtrlSetValue(Control *c, const UiValue &in) {
  // Sets a value on behalf of the program. Unlike SetValueFromUser it sends no value-changed or
  // commit event itself. Input is converted to the control's type first, and a failed conversion
  // returns its code with the old value still in place.
  Family f = FamilyOf(c->style);
  Value v;
  switch (f) {
    case F_NUMERIC: case F_GAUGE: {
      int rc = ToValue(in, c->dataType, &v);
      if (rc) return rc;
      double d = v.IsReal() ? v.d : double(v.i);
      // Only in coerce mode is the value pulled into range: 150 in a range of 0 to 100 becomes
      // 100. It is then converted again, so that v has the control's data type and not simply a
      // double.
      if (c->checkRange == VAL_COERCE && (d < c->minV || d > c->maxV)) {
        d = std::clamp(d, c->minV, c->maxV);
        UiValue cl{UiValue::Dbl, (long long)d, d, nullptr, nullptr};
        ToValue(cl, c->dataType, &v);
      }
      c->val = v;
      break;
    }
    case F_COLOR: {
      int rc = ToValue(in, VAL_INTEGER, &v);
      if (rc) return rc;
      c->val = v;
      break;
    }
    case F_STRING: case F_TEXTMSG: {
      std::string s;
      if (!InText(in, &s)) return UIE_WRONG_TYPE;
      if (f == F_STRING && c->maxLen > 0 && int(s.size()) > c->maxLen) s.resize(size_t(c->maxLen));
      c->val.type = VAL_STRING;
      c->val.s = s;
      // A text message has one text under two names; ATTR_LABEL_TEXT makes the same copy in the
      // other direction.
      if (f == F_TEXTMSG) c->label = s;
      break;
    }
    case F_TEXTBOX: case F_RICH: {
      std::string s;
      if (!InText(in, &s)) return UIE_WRONG_TYPE;
      // The same call adds to a text box but replaces the content of a rich text. DefaultCtrl uses
      // TextBoxSetText for both.
      if (f == F_TEXTBOX) TextBoxAppend(c, s);
      else TextBoxSetText(c, s);
      return 0;
    }
    case F_CHECK: case F_SWITCH: case F_LED: {
      int rc = ToValue(in, c->dataType, &v);
      if (rc) return rc;
      // An exact match with on or off is taken first. Any other number counts as on unless it is
      // zero, and what gets stored is onVal itself: with on 1 and off 0, setting 5 stores 1. A
      // string has no such reading, so it has to match one of the two.
      if (ValueEquals(v, c->onVal)) c->val = c->onVal;
      else if (ValueEquals(v, c->offVal)) c->val = c->offVal;
      else if (c->dataType == VAL_STRING) return UIE_INVALID_VALUE;
      else c->val = (v.IsReal() ? v.d != 0 : v.i != 0) ? c->onVal : c->offVal;
      break;
    }
    case F_RING: case F_LIST: {
      int rc = ToValue(in, c->dataType, &v);
      if (rc) return rc;
      // The state of a ring or list is its index, not val. The first item with an equal value is
      // selected, so of two items with the same value the later one cannot be reached this way.
      for (size_t i = 0; i < c->items.size(); ++i)
        if (ValueEquals(c->items[i].value, v)) {
          c->index = int(i);
          SyncList(c);
          return 0;
        }
      return Fail(UIE_INVALID_VALUE, "no item of the list has that value");
    }
    case F_TABS: {
      long long n = 0;
      if (!InInt(in, &n)) return UIE_WRONG_TYPE;
      return SetActiveTabPage(c->panel, c->id, int(n));
    }
    default: return UIE_NOT_SUPPORTED;
  }
  SyncValue(c);
  return 0;
}

// Reads the value from where the family keeps it: val for simple kinds, the text for text boxes,
// the value of the selected item for rings and lists, the page index for tabs.
int CtrlGetValue(Control *c, UiOut out) {
  switch (FamilyOf(c->style)) {
    case F_NUMERIC: case F_GAUGE: case F_COLOR: case F_CHECK: case F_SWITCH: case F_LED: case F_STRING:
    case F_TEXTMSG: return WriteOut(c->val, out);
    case F_TEXTBOX: case F_RICH: return WriteText(out, TextOf(c));
    case F_RING: case F_LIST:
      if (c->index < 0 || c->index >= int(c->items.size())) return Fail(UIE_INDEX_OUT_OF_RANGE, "the list is empty");
      return WriteOut(c->items[size_t(c->index)].value, out);
    case F_TABS: return WriteInt(out, c->activeTab);
    default: return UIE_NOT_SUPPORTED;
  }
}

}  // namespace ui

using namespace ui;

int UiSetCtrlVal(int panel, int control, UiValue v) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  return CtrlSetValue(c, v);
}
int UiGetCtrlVal(int panel, int control, UiOut out) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  return CtrlGetValue(c, out);
}
// Gives the length without a terminating zero, so a buffer for the text needs one byte more. For a
// ring or list it is the string of the selected item.
int GetCtrlValStringLength(int panel, int control, int *length) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  Family f = FamilyOf(c->style);
  if (f == F_TEXTBOX || f == F_RICH) *length = int(TextOf(c).size());
  else if (c->dataType == VAL_STRING || f == F_STRING || f == F_TEXTMSG) {
    if (f == F_RING || f == F_LIST) {
      if (c->index < 0) return UIE_INDEX_OUT_OF_RANGE;
      *length = int(c->items[size_t(c->index)].value.s.size());
    } else *length = int(c->val.s.size());
  } else return UIE_WRONG_TYPE;
  return 0;
}
// Restores the default value. Rings and lists do not use dflt: they go back to their first item,
// or to no selection when they are empty.
int DefaultCtrl(int panel, int control) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  Family f = FamilyOf(c->style);
  if (f == F_TEXTBOX || f == F_RICH) TextBoxSetText(c, c->dflt.s);
  else if (f == F_RING || f == F_LIST) {
    c->index = c->items.empty() ? -1 : 0;
    SyncList(c);
  } else {
    c->val = c->dflt;
    SyncValue(c);
  }
  return 0;
}

// Creates a control at run time and returns its id. The order matters: the label has to be stored
// before the size is worked out, and the size set before SyncWidget, which places the outer label
// relative to the widget.
int NewCtrl(int panel, int style, const char *label, int top, int left) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  if (FamilyOf(style) == F_NONE) return Fail(UIE_INVALID_VALUE, "unknown control style");
  int id = p->nextCtrlId;
  Control *c = CreateCtrl(p, style, id);
  std::string l = label ? label : "";
  c->label = l;
  if (FamilyOf(style) == F_TEXTMSG) c->val.s = l;
  if (c->w) {
    QSize s = c->w->sizeHint();
    Family f = FamilyOf(style);
    if (f == F_LED) s = QSize(16, 16);
    if (f == F_CHECK && !IsToggle(c)) {
      // SyncWidget has not run yet, so font and caption are set here first; the size hint would
      // otherwise be that of a box without text.
      c->w->setFont(MakeFont(c->font, c->pointSize, c->bold, false, false));
      static_cast<QAbstractButton *>(c->w.data())->setText(Q(l));
      s = c->w->sizeHint();
    }
    if (f == F_STRING || f == F_NUMERIC || f == F_RING) s = QSize(120, 22);
    if (f == F_LIST || f == F_TEXTBOX || f == F_TABLE || f == F_GRAPH) s = QSize(160, 100);
    // The function takes top before left, while Qt wants x before y.
    c->w->setGeometry(left, top, s.width(), s.height());
  }
  SyncWidget(c);
  if (p->win && p->win->isVisible() && c->w) c->w->show();
  UpdateCanvasSize(p);
  return id;
}

// Removes a control after telling its callback. The callback runs while the control is still
// complete and may itself discard controls or the whole panel.
int DiscardCtrl(int panel, int control) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  for (auto it = p->ctrls.begin(); it != p->ctrls.end(); ++it) {
    if ((*it)->id != control) continue;
    Control *c = it->get();
    if (c->cb) c->cb(panel, control, EVENT_DISCARD, c->cbData, 0, 0);
    // Neither p, it nor c can be relied on after the callback, so panel and control are searched
    // for again. If either is gone, the work is already done and the result is success.
    p = GetPanel(panel);
    if (!p) return 0;
    for (it = p->ctrls.begin(); it != p->ctrls.end() && (*it)->id != control; ++it) {
    }
    if (it == p->ctrls.end()) return 0;
    c = it->get();
    // The pages of a tab control are panels of their own and have to be destroyed as panels,
    // before the widget that holds them goes.
    for (int pg : c->pages) DestroyPanel(pg, true);
    if (c->timer) {
      // deleteLater acts only when the event loop runs again; stopping the timer now prevents a
      // tick in between.
      c->timer->stop();
      c->timer->deleteLater();
    }
    if (c->labelW) {
      c->labelW->hide();
      c->labelW->deleteLater();
    }
    if (c->w) {
      c->w->hide();
      // The widget outlives the control until the event loop deletes it. With -1 as its id,
      // GetActiveCtrl no longer takes it for a live control.
      c->w->setProperty("uiCtrl", -1);
      // Discarding may happen inside a signal of this very widget, for instance from a button's
      // commit callback, so it must not be deleted on the spot.
      c->w->deleteLater();
    }
    // The panel's references by id are cleared as well; 0 means no control.
    if (p->activeCtrl == control) p->activeCtrl = 0;
    if (p->closeCtrl == control) p->closeCtrl = 0;
    p->ctrls.erase(it);
    return 0;
  }
  return UIE_INVALID_CONTROL;
}

// Looks for the active control in three steps: the widget with the keyboard focus, then the
// control last set by SetActiveCtrl if it still exists, then the first one that can take input.
// Returns 0 if there is none.
int GetActiveCtrl(int panel) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  QWidget *f = QApplication::focusWidget();
  // The focus may be in an inner part of a compound widget, so the search climbs to the nearest
  // object that carries a panel id. It stops there even if the panel is a different one, because
  // the focus then belongs elsewhere.
  for (QObject *x = f; x; x = x->parent()) {
    QVariant v = x->property("uiPanel");
    if (v.isValid()) {
      if (v.toInt() == panel && x->property("uiCtrl").toInt() > 0) return x->property("uiCtrl").toInt();
      break;
    }
  }
  if (p->activeCtrl && FindCtrl(p, p->activeCtrl)) return p->activeCtrl;
  for (auto &c : p->ctrls)
    if (c->w && c->visible && !c->dimmed && c->ctrlMode != VAL_INDICATOR && IsInputFamily(FamilyOf(c->style)))
      return c->id;
  return 0;
}

// The choice is remembered even when the control is hidden or dimmed and cannot take the focus
// now; GetActiveCtrl returns it as long as no control of the panel has the focus.
int SetActiveCtrl(int panel, int control) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  Panel *p = GetPanel(panel);
  p->activeCtrl = control;
  QWidget *t = FocusTarget(c);
  if (t && c->visible && !c->dimmed) {
    // ApplyMode takes the focus policy away from indicators. Click focus makes such a widget
    // focusable without adding it to the tab order.
    if (t->focusPolicy() == Qt::NoFocus) t->setFocusPolicy(Qt::ClickFocus);
    t->setFocus(Qt::OtherFocusReason);
  }
  return 0;
}

int SetCtrlToolTipAttribute(int panel, int control, int attr, const char *text) {
  if (attr != ATTR_TOOLTIP_TEXT) return UIE_INVALID_ATTRIBUTE;
  return SetCtrlAttribute(panel, control, ATTR_TOOLTIP_TEXT, text ? text : "");
}

// A bitmapId of 0 removes the picture. For rings and lists the picture belongs to the item at
// imageIndex, which has to exist; other kinds have one image and ignore the index.
int SetCtrlBitmap(int panel, int control, int imageIndex, int bitmapId) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  QImage img;
  if (bitmapId) {
    QImage *b = GetBitmap(bitmapId);
    if (!b) return UIE_INVALID_BITMAP;
    img = *b;
  }
  if (c->style == CTRL_PICTURE_RING || FamilyOf(c->style) == F_LIST || FamilyOf(c->style) == F_RING) {
    if (imageIndex < 0 || imageIndex >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
    c->items[size_t(imageIndex)].picture = img;
    SyncList(c);
    return 0;
  }
  c->image = img;
  if (FamilyOf(c->style) == F_PICTURE && c->fitMode == VAL_SIZE_TO_IMAGE && !img.isNull() && c->w)
    c->w->resize(img.size());
  SyncValue(c);
  return 0;
}
// Writes 0 when there is no picture; otherwise the picture is registered with AddBitmap and its id
// handed out.
int GetCtrlBitmap(int panel, int control, int imageIndex, int *bitmapId) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  QImage img = c->image;
  if (c->style == CTRL_PICTURE_RING) {
    if (imageIndex < 0 || imageIndex >= int(c->items.size())) return UIE_INDEX_OUT_OF_RANGE;
    img = c->items[size_t(imageIndex)].picture;
  }
  *bitmapId = img.isNull() ? 0 : AddBitmap(img);
  return 0;
}
int DisplayImageFile(int panel, int control, const char *fileName) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  QImage img = LoadImageFile(fileName);
  // The control is changed only after the file has loaded, so a failure leaves the old picture in
  // place.
  if (img.isNull()) return Fail(UIE_FILE_NOT_FOUND, std::string("cannot read the image ") + (fileName ? fileName : ""));
  c->image = img;
  c->imageFile = fileName;
  if (FamilyOf(c->style) == F_PICTURE && c->fitMode == VAL_SIZE_TO_IMAGE && c->w) c->w->resize(img.size());
  SyncValue(c);
  return 0;
}
int DeleteImage(int panel, int control) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  c->image = QImage();
  c->imageFile.clear();
  SyncValue(c);
  return 0;
}

// ---------------------------------------------------------------- attributes
namespace {
// The order of p->ctrls is the tab order. The position counts after the control has been taken
// out: moving A to 2 in A B C D gives B C A D. Positions outside the list are clamped to its ends.
void Reorder(Panel *p, Control *c, int pos) {
  auto it = std::find_if(p->ctrls.begin(), p->ctrls.end(), [c](auto &x) { return x.get() == c; });
  if (it == p->ctrls.end()) return;
  // The entry owns the control, so it is moved out before erase, which would otherwise destroy it.
  auto keep = std::move(*it);
  p->ctrls.erase(it);
  pos = std::clamp(pos, 0, int(p->ctrls.size()));
  p->ctrls.insert(p->ctrls.begin() + pos, std::move(keep));
  QWidget *prev = nullptr;
  for (auto &x : p->ctrls) {
    QWidget *t = FocusTarget(x.get());
    if (!t) continue;
    // Qt takes the order as pairs, so the whole chain is linked again. Controls without a widget
    // are skipped without breaking the chain.
    if (prev) QWidget::setTabOrder(prev, t);
    prev = t;
  }
}

// Changes one side of the geometry; a new width or height leaves the top left corner where it is,
// and negative sizes become 0. A timer accepts the call without effect, since it has no place on
// the panel.
int SetGeom(Control *c, int attr, int n) {
  if (!c->w) {
    if (FamilyOf(c->style) == F_TIMER) return 0;
    return UIE_NOT_SUPPORTED;
  }
  QRect g = c->w->geometry();
  switch (attr) {
    case ATTR_LEFT: g.moveLeft(n); break;
    case ATTR_TOP: g.moveTop(n); break;
    case ATTR_WIDTH: g.setWidth(std::max(0, n)); break;
    case ATTR_HEIGHT: g.setHeight(std::max(0, n)); break;
  }
  c->w->setGeometry(g);
  if (attr == ATTR_WIDTH || attr == ATTR_HEIGHT) {
    InvalidateLines(c);
    // The area for the pages depends on the size of the tab control, so they have to be laid out
    // again.
    if (FamilyOf(c->style) == F_TABS) SyncTabs(c);
  }
  if (c->labelW && !c->labelPlaced) PlaceLabel(c);
  else if (c->labelW && (attr == ATTR_LEFT || attr == ATTR_TOP)) PlaceLabel(c);
  if (Panel *p = GetPanel(c->panel)) UpdateCanvasSize(p);
  return 0;
}

// Keeps an attribute the control does not act on, in the kind in which it was given. The default
// case of UiGetCtrlAttribute finds it again under the same number.
bool StoreExtra(Control *c, int attr, const UiValue &v) {
  Value x;
  if (v.kind == UiValue::Str) {
    x.type = VAL_STRING;
    x.s = v.s ? v.s : "";
  } else if (v.kind == UiValue::Dbl) {
    x.type = VAL_DOUBLE;
    x.d = v.d;
  } else if (v.kind == UiValue::Ptr) {
    x.type = VAL_POINTER;
    x.p = v.p;
  } else x.i = v.i;
  c->extra[attr] = x;
  return true;
}
}  // namespace

// Sets one attribute. The handlers of the complex families get the first chance; when one returns
// true, rc is the final result. In the switch below, cases that end in return have updated the
// widget themselves, while those that end in break rely on the SyncLooks call after it. A new case
// has to pick one of the two.
int UiSetCtrlAttribute(int panel, int control, int attr, UiValue v) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  Family f = FamilyOf(c->style);
  long long n = 0;
  double d = 0;
  std::string s;
  void *ptr = nullptr;
  int rc = 0;
  if (f == F_TEXTBOX || f == F_RICH) {
    if (TextBoxSetAttr(c, attr, v, &rc)) return rc;
  } else if (f == F_RING || f == F_LIST) {
    if (ListSetAttr(c, attr, v, &rc)) return rc;
  } else if (f == F_TABLE) {
    if (TableSetAttr(c, attr, v, &rc)) return rc;
  } else if (f == F_GRAPH || f == F_GAUGE) {
    if (GraphSetAttr(c, attr, v, &rc)) return rc;
  }
  // The value is tried as integer, number and text in advance, and each case then checks the flag
  // it needs. A failed conversion is no error until a case depends on it.
  bool isInt = InInt(v, &n);
  bool isNum = InDouble(v, &d);
  bool isText = InText(v, &s);
// Expands to an if with a return, so it has to stand before the assignment in its case: the model
// is then unchanged when the type is wrong.
#define NEED_INT \
  if (!isInt) return UIE_WRONG_TYPE;
#define NEED_TEXT \
  if (!isText) return UIE_WRONG_TYPE;
  switch (attr) {
    case ATTR_CTRL_VAL: return CtrlSetValue(c, v);
    case ATTR_VISIBLE:
      NEED_INT c->visible = n != 0;
      if (c->w) c->w->setVisible(c->visible);
      PlaceLabel(c);
      return 0;
    case ATTR_DIMMED:
      NEED_INT c->dimmed = n != 0;
      // The palette already holds the greyed colours from SyncLooks, so switching the enabled
      // state is enough.
      if (c->w) c->w->setEnabled(!c->dimmed);
      if (c->labelW) c->labelW->setEnabled(!c->dimmed);
      RepaintCtrl(c);
      return 0;
    case ATTR_LEFT: case ATTR_TOP: case ATTR_WIDTH: case ATTR_HEIGHT: NEED_INT return SetGeom(c, attr, int(n));
    case ATTR_CALLBACK_DATA:
      if (!InPtr(v, &ptr)) return UIE_WRONG_TYPE;
      c->cbData = ptr;
      return 0;
    case ATTR_CALLBACK_FUNCTION_POINTER:
      if (!InPtr(v, &ptr)) return UIE_WRONG_TYPE;
      c->cb = reinterpret_cast<CtrlCallbackPtr>(ptr);
      // The stored name belonged to the previous function and would be wrong for the new pointer.
      c->cbName.clear();
      return 0;
    case ATTR_LABEL_TEXT:
      NEED_TEXT c->label = s;
      if (f == F_TEXTMSG) c->val.s = s;
      SyncValue(c);
      PlaceLabel(c);
      return 0;
    case ATTR_LABEL_VISIBLE: NEED_INT c->labelVisible = n; PlaceLabel(c); return 0;
    case ATTR_LABEL_LEFT: case ATTR_LABEL_TOP:
      // On the first explicit placement both coordinates start from where the label is now, so
      // setting only the left edge keeps its height. From then on the label no longer follows the
      // widget.
      NEED_INT if (!c->labelPlaced && c->labelW) {
        c->labelLeft = c->labelW->x();
        c->labelTop = c->labelW->y();
      }
      c->labelPlaced = true;
      (attr == ATTR_LABEL_LEFT ? c->labelLeft : c->labelTop) = int(n);
      PlaceLabel(c);
      return 0;
    case ATTR_LABEL_COLOR: NEED_INT c->labelColor = int(n); PlaceLabel(c); return 0;
    case ATTR_LABEL_BOLD: NEED_INT c->labelBold = n; PlaceLabel(c); return 0;
    case ATTR_LABEL_POINT_SIZE: NEED_INT c->labelPointSize = int(n); PlaceLabel(c); return 0;
    case ATTR_LABEL_FONT: NEED_TEXT c->labelFont = s; PlaceLabel(c); return 0;
    case ATTR_LABEL_JUSTIFY: NEED_INT c->labelJustify = int(n); return 0;
    case ATTR_TEXT_FONT: NEED_TEXT c->font = s; break;
    case ATTR_TEXT_POINT_SIZE: NEED_INT c->pointSize = int(n); break;
    case ATTR_TEXT_BOLD: NEED_INT c->bold = n; break;
    case ATTR_TEXT_ITALIC: NEED_INT c->italic = n; break;
    case ATTR_TEXT_UNDERLINE: NEED_INT c->underline = n; break;
    case ATTR_TEXT_COLOR: NEED_INT c->textColor = int(n); break;
    case ATTR_TEXT_BGCOLOR: NEED_INT c->textBg = int(n); c->textBgSet = true; break;
    case ATTR_TEXT_JUSTIFY: NEED_INT c->justify = int(n); break;
    case ATTR_SIZE_TO_TEXT: NEED_INT c->sizeToText = n; SyncValue(c); return 0;
    case ATTR_FRAME_COLOR: NEED_INT c->frameColor = int(n); break;
    case ATTR_CMD_BUTTON_COLOR: NEED_INT c->cmdColor = int(n); c->cmdColorSet = true; break;
    case ATTR_ON_COLOR: NEED_INT c->onColor = int(n); RepaintCtrl(c); return 0;
    case ATTR_OFF_COLOR: NEED_INT c->offColor = int(n); RepaintCtrl(c); return 0;
    case ATTR_ON_VALUE: case ATTR_OFF_VALUE: {
      Value x;
      int r = ToValue(v, c->dataType, &x);
      if (r) return r;
      // The state has to be read before either value changes, and val is then carried along. If
      // off goes from 0 to 2 while the control is off, a val left at 0 would differ from offVal
      // and read as on.
      bool wasOn = IsOn(c);
      (attr == ATTR_ON_VALUE ? c->onVal : c->offVal) = x;
      c->val = wasOn ? c->onVal : c->offVal;
      SyncValue(c);
      return 0;
    }
    case ATTR_ON_TEXT: NEED_TEXT c->onText = s; SyncValue(c); RepaintCtrl(c); return 0;
    case ATTR_OFF_TEXT: NEED_TEXT c->offText = s; SyncValue(c); RepaintCtrl(c); return 0;
    // Changing the type converts every stored value with it: current, on, off, default and the
    // values of the items. One that cannot be converted becomes an empty value of the new type.
    case ATTR_DATA_TYPE: {
      NEED_INT int t = int(n);
      auto conv = [t](Value &x) {
        UiValue in = x.type == VAL_STRING ? UiValue{UiValue::Str, 0, 0, x.s.c_str(), nullptr}
                     : x.IsReal() ? UiValue{UiValue::Dbl, x.i, x.d, nullptr, nullptr}
                                  : UiValue{UiValue::Int, x.i, double(x.i), nullptr, nullptr};
        // The result goes into a separate value because in may still point into x.s; writing to x
        // directly could destroy the source during the conversion.
        Value y;
        if (ToValue(in, t, &y)) {
          y = Value{};
          y.type = t;
        }
        x = y;
      };
      c->dataType = t;
      conv(c->val);
      conv(c->onVal);
      conv(c->offVal);
      conv(c->dflt);
      for (auto &it : c->items) conv(it.value);
      // Two empty strings would be equal, and the control could then not be told on from off.
      // Giving onVal a text keeps them apart.
      if (t == VAL_STRING && (f == F_CHECK || f == F_SWITCH) && c->onVal.s.empty() && c->offVal.s.empty()) c->onVal.s = "1";
      SyncValue(c);
      return 0;
    }
    case ATTR_MIN_VALUE: case ATTR_MAX_VALUE: {
      if (!isNum) return UIE_WRONG_TYPE;
      (attr == ATTR_MIN_VALUE ? c->minV : c->maxV) = d;
      double cur = c->val.IsReal() ? c->val.d : double(c->val.i);
      // The limits arrive one at a time and may be the wrong way round for a moment; std::clamp
      // needs them in order, so nothing is done until they are. Going from 0..10 to 20..30, a
      // value of 5 stays when the minimum is set and becomes 20 once the maximum follows.
      if (f == F_NUMERIC && (cur < c->minV || cur > c->maxV) && c->minV <= c->maxV) {
        double x = std::clamp(cur, c->minV, c->maxV);
        ToValue(UiValue{UiValue::Dbl, (long long)x, x, nullptr, nullptr}, c->dataType, &c->val);
      }
      SyncValue(c);
      return 0;
    }
    case ATTR_INCR_VALUE: if (!isNum) return UIE_WRONG_TYPE; c->incr = d; SyncValue(c); return 0;
    case ATTR_DFLT_VALUE: {
      Value x;
      int r = ToValue(v, c->dataType, &x);
      if (r) return r;
      c->dflt = x;
      return 0;
    }
    case ATTR_PRECISION: NEED_INT if (n < 0 || n > 15) return UIE_INVALID_VALUE; c->precision = int(n); SyncValue(c); return 0;
    case ATTR_FORMAT: NEED_INT c->format = int(n); SyncValue(c); return 0;
    case ATTR_CHECK_RANGE: NEED_INT c->checkRange = int(n); return 0;
    case ATTR_UNIT_TEXT: NEED_TEXT c->unit = s; SyncValue(c); return 0;
    case ATTR_MAX_ENTRY_LENGTH:
      NEED_INT c->maxLen = int(n);
      // A text already stored is cut to the new limit, so the model agrees with what the field can
      // show.
      if (f == F_STRING && c->maxLen > 0 && int(c->val.s.size()) > c->maxLen) c->val.s.resize(size_t(c->maxLen));
      SyncValue(c);
      return 0;
    case ATTR_PASSWORD_MASK: NEED_INT c->password = n != 0; SyncValue(c); return 0;
    case ATTR_NO_EDIT_TEXT: NEED_INT c->noEdit = n; ApplyMode(c); return 0;
    case ATTR_TEXT_SELECTION_START: case ATTR_TEXT_SELECTION_LENGTH:
      if (auto *le = qobject_cast<QLineEdit *>(c->w.data())) {
        // A length applies from the current selection start, or from the cursor when nothing is
        // selected. A start alone clears the selection and places the cursor, so a program has to
        // set the start first and the length second.
        NEED_INT int st = attr == ATTR_TEXT_SELECTION_START ? int(n) : le->selectionStart() >= 0 ? le->selectionStart() : le->cursorPosition();
        int ln = attr == ATTR_TEXT_SELECTION_LENGTH ? int(n) : 0;
        if (ln) le->setSelection(st, ln);
        else le->setCursorPosition(st);
        return 0;
      }
      return UIE_NOT_SUPPORTED;
    case ATTR_SHORTCUT_KEY: NEED_INT c->shortcut = int(n); return 0;
    case ATTR_CTRL_TAB_POSITION: NEED_INT Reorder(GetPanel(panel), c, int(n)); return 0;
    case ATTR_TOOLTIP_TEXT: NEED_TEXT c->tooltip = s; break;
    case ATTR_CTRL_MODE:
      NEED_INT if (n < VAL_INDICATOR || n > VAL_VALIDATE) return UIE_INVALID_VALUE;
      c->ctrlMode = int(n);
      ApplyMode(c);
      return 0;
    case ATTR_FIT_MODE: NEED_INT c->fitMode = int(n); RepaintCtrl(c); return 0;
    case ATTR_IMAGE_FILE:
      // An empty file name removes the picture instead of failing to load.
      NEED_TEXT if (s.empty()) return DeleteImage(panel, control);
      return DisplayImageFile(panel, control, s.c_str());
    case ATTR_BITMAP: NEED_INT return SetCtrlBitmap(panel, control, 0, int(n));
    case ATTR_INTERVAL:
      if (!isNum) return UIE_WRONG_TYPE;
      if (d <= 0) return UIE_INVALID_VALUE;
      c->interval = d;
      ApplyTimer(c);
      return 0;
    case ATTR_ENABLED: NEED_INT c->enabled = n; ApplyTimer(c); return 0;
    case ATTR_ACTIVE_TAB: NEED_INT return SetActiveTabPage(panel, control, int(n));
    case ATTR_ACTIVE: return SetActiveCtrl(panel, control);
    case ATTR_HSCROLL_OFFSET: case ATTR_VSCROLL_OFFSET: case ATTR_FIRST_VISIBLE_LINE: case ATTR_FIRST_VISIBLE_ROW:
    case ATTR_COLOR_RAMP_INTERPOLATE: case ATTR_XAXIS_OFFSET: case ATTR_SCROLL_BARS: case ATTR_ENTER_IS_NEWLINE:
      // meaningful for other kinds; kept so a program can read back what it set
      StoreExtra(c, attr, v);
      return 0;
    // These can be read in UiGetCtrlAttribute but not written, and get a message of their own so
    // that a program can tell them from an unknown attribute.
    case ATTR_CTRL_STYLE: case ATTR_CALLBACK_NAME: case ATTR_CONSTANT_NAME: case ATTR_NEXT_CTRL:
    case ATTR_TAKES_INPUT: case ATTR_CTRL_ORIENTATION: case ATTR_TABS_NUM_PAGES: case ATTR_STRING_TEXT_LENGTH:
      return Fail(UIE_INVALID_ATTRIBUTE, "the control attribute can only be read");
    default: return UIE_INVALID_ATTRIBUTE;
  }
  SyncLooks(c);
  // Font changes alter the measured size of the text, so controls sized to their text need their
  // value step again to be resized.
  if (f == F_TEXTMSG || (f == F_BUTTON && c->sizeToText)) SyncValue(c);
  return 0;
#undef NEED_INT
#undef NEED_TEXT
}

// The counterpart of UiSetCtrlAttribute with the same order: first the handler of the family, then
// the common switch, and last the values kept by StoreExtra.
int UiGetCtrlAttribute(int panel, int control, int attr, UiOut out) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  Family f = FamilyOf(c->style);
  int rc = 0;
  if (f == F_TEXTBOX || f == F_RICH) {
    if (TextBoxGetAttr(c, attr, out, &rc)) return rc;
  } else if (f == F_RING || f == F_LIST) {
    if (ListGetAttr(c, attr, out, &rc)) return rc;
  } else if (f == F_TABLE) {
    if (TableGetAttr(c, attr, out, &rc)) return rc;
  } else if (f == F_GRAPH || f == F_GAUGE) {
    if (GraphGetAttr(c, attr, out, &rc)) return rc;
  }
  // Timers have no widget and report 0 for position and size.
  QRect g = c->w ? c->w->geometry() : QRect();
  switch (attr) {
    case ATTR_CTRL_VAL: return CtrlGetValue(c, out);
    case ATTR_VISIBLE: return WriteInt(out, c->visible);
    case ATTR_DIMMED: return WriteInt(out, c->dimmed);
    case ATTR_LEFT: return WriteInt(out, g.left());
    case ATTR_TOP: return WriteInt(out, g.top());
    case ATTR_WIDTH: return WriteInt(out, g.width());
    case ATTR_HEIGHT: return WriteInt(out, g.height());
    case ATTR_CALLBACK_DATA: return WritePtr(out, c->cbData);
    case ATTR_CALLBACK_FUNCTION_POINTER: return WritePtr(out, reinterpret_cast<void *>(c->cb));
    case ATTR_CALLBACK_NAME: return WriteText(out, c->cbName);
    case ATTR_CONSTANT_NAME: return WriteText(out, c->constName);
    case ATTR_LABEL_TEXT: return WriteText(out, f == F_TEXTMSG ? c->val.s : c->label);
    case ATTR_LABEL_VISIBLE: return WriteInt(out, c->labelVisible);
    // Read from the label itself, because an automatically placed label has no valid coordinates
    // in the model.
    case ATTR_LABEL_LEFT: return WriteInt(out, c->labelW ? c->labelW->x() : g.left());
    case ATTR_LABEL_TOP: return WriteInt(out, c->labelW ? c->labelW->y() : g.top());
    case ATTR_LABEL_WIDTH: return WriteInt(out, c->labelW ? c->labelW->width() : 0);
    case ATTR_LABEL_HEIGHT: return WriteInt(out, c->labelW ? c->labelW->height() : 0);
    case ATTR_LABEL_COLOR: return WriteInt(out, c->labelColor);
    case ATTR_LABEL_BOLD: return WriteInt(out, c->labelBold);
    // A stored 0 means the default size, which is reported as 13; an empty font name is likewise
    // reported as the default font.
    case ATTR_LABEL_POINT_SIZE: return WriteInt(out, c->labelPointSize ? c->labelPointSize : 13);
    case ATTR_LABEL_FONT: return WriteText(out, c->labelFont.empty() ? std::string(VAL_DIALOG_META_FONT) : c->labelFont);
    case ATTR_LABEL_JUSTIFY: return WriteInt(out, c->labelJustify);
    case ATTR_TEXT_FONT: return WriteText(out, c->font.empty() ? std::string(VAL_DIALOG_META_FONT) : c->font);
    case ATTR_TEXT_POINT_SIZE: return WriteInt(out, c->pointSize ? c->pointSize : 13);
    case ATTR_TEXT_BOLD: return WriteInt(out, c->bold);
    case ATTR_TEXT_ITALIC: return WriteInt(out, c->italic);
    case ATTR_TEXT_UNDERLINE: return WriteInt(out, c->underline);
    case ATTR_TEXT_COLOR: return WriteInt(out, c->textColor);
    case ATTR_TEXT_BGCOLOR: return WriteInt(out, c->textBg);
    case ATTR_TEXT_JUSTIFY: return WriteInt(out, c->justify);
    case ATTR_SIZE_TO_TEXT: return WriteInt(out, c->sizeToText);
    case ATTR_CTRL_STYLE: return WriteInt(out, c->style);
    case ATTR_DATA_TYPE: return WriteInt(out, c->dataType);
    case ATTR_FRAME_COLOR: return WriteInt(out, c->frameColor);
    case ATTR_CMD_BUTTON_COLOR: return WriteInt(out, c->cmdColor);
    case ATTR_ON_COLOR: return WriteInt(out, c->onColor);
    case ATTR_OFF_COLOR: return WriteInt(out, c->offColor);
    case ATTR_ON_VALUE: return WriteOut(c->onVal, out);
    case ATTR_OFF_VALUE: return WriteOut(c->offVal, out);
    case ATTR_ON_TEXT: return WriteText(out, c->onText);
    case ATTR_OFF_TEXT: return WriteText(out, c->offText);
    // The limits are stored as doubles, but an integer control hands them out as integers to match
    // its own data type.
    case ATTR_MIN_VALUE: return IsIntType(c->dataType) ? WriteInt(out, (long long)c->minV) : WriteDouble(out, c->minV);
    case ATTR_MAX_VALUE: return IsIntType(c->dataType) ? WriteInt(out, (long long)c->maxV) : WriteDouble(out, c->maxV);
    case ATTR_INCR_VALUE: return IsIntType(c->dataType) ? WriteInt(out, (long long)c->incr) : WriteDouble(out, c->incr);
    case ATTR_DFLT_VALUE: return WriteOut(c->dflt, out);
    case ATTR_PRECISION: return WriteInt(out, c->precision);
    case ATTR_FORMAT: return WriteInt(out, c->format);
    case ATTR_CHECK_RANGE: return WriteInt(out, c->checkRange);
    case ATTR_UNIT_TEXT: return WriteText(out, c->unit);
    case ATTR_MAX_ENTRY_LENGTH: return WriteInt(out, c->maxLen);
    case ATTR_PASSWORD_MASK: return WriteInt(out, c->password);
    case ATTR_NO_EDIT_TEXT: return WriteInt(out, c->noEdit);
    case ATTR_STRING_TEXT_LENGTH: return WriteInt(out, int(c->val.s.size()));
    case ATTR_TEXT_SELECTION_START:
      if (auto *le = qobject_cast<QLineEdit *>(c->w.data()))
        return WriteInt(out, le->hasSelectedText() ? le->selectionStart() : le->cursorPosition());
      return UIE_NOT_SUPPORTED;
    case ATTR_TEXT_SELECTION_LENGTH:
      if (auto *le = qobject_cast<QLineEdit *>(c->w.data())) return WriteInt(out, int(le->selectedText().size()));
      return UIE_NOT_SUPPORTED;
    case ATTR_SHORTCUT_KEY: return WriteInt(out, c->shortcut);
    // The same index that Reorder takes, so a position read here can be written back.
    case ATTR_CTRL_TAB_POSITION: {
      Panel *p = GetPanel(panel);
      for (size_t i = 0; i < p->ctrls.size(); ++i)
        if (p->ctrls[i].get() == c) return WriteInt(out, int(i));
      return UIE_GENERAL;
    }
    // Lets a program walk through the controls in order; 0 marks the end.
    case ATTR_NEXT_CTRL: {
      Panel *p = GetPanel(panel);
      for (size_t i = 0; i < p->ctrls.size(); ++i)
        if (p->ctrls[i].get() == c) return WriteInt(out, i + 1 < p->ctrls.size() ? p->ctrls[i + 1]->id : 0);
      return UIE_GENERAL;
    }
    case ATTR_TOOLTIP_TEXT: return WriteText(out, c->tooltip);
    case ATTR_CTRL_MODE: return WriteInt(out, c->ctrlMode);
    case ATTR_FIT_MODE: return WriteInt(out, c->fitMode);
    case ATTR_IMAGE_FILE: return WriteText(out, c->imageFile);
    case ATTR_BITMAP: return WriteInt(out, c->image.isNull() ? 0 : AddBitmap(c->image));
    case ATTR_INTERVAL: return WriteDouble(out, c->interval);
    case ATTR_ENABLED: return WriteInt(out, c->enabled);
    case ATTR_ACTIVE_TAB: return WriteInt(out, c->activeTab);
    case ATTR_TABS_NUM_PAGES: return WriteInt(out, int(c->pages.size()));
    case ATTR_CTRL_ORIENTATION: return WriteInt(out, c->style == CTRL_VERTICAL_SPLITTER ? VAL_VERTICAL : c->orientation);
    case ATTR_ACTIVE: return WriteInt(out, GetActiveCtrl(panel) == control);
    // Tabs are in the input families for finding the active control, but they do not take input in
    // this sense and are excluded here.
    case ATTR_TAKES_INPUT:
      return WriteInt(out, c->visible && !c->dimmed && c->ctrlMode != VAL_INDICATOR && IsInputFamily(f) &&
                               f != F_TABS);
    // Attributes stored earlier come back as they were set. The listed ones read as 0 before they
    // are set; any other number is an error.
    default: {
      auto it = c->extra.find(attr);
      if (it != c->extra.end()) return WriteOut(it->second, out);
      if (attr == ATTR_HSCROLL_OFFSET || attr == ATTR_VSCROLL_OFFSET || attr == ATTR_FIRST_VISIBLE_LINE ||
          attr == ATTR_FIRST_VISIBLE_ROW || attr == ATTR_XAXIS_OFFSET || attr == ATTR_SCROLL_BARS ||
          attr == ATTR_ENTER_IS_NEWLINE || attr == ATTR_COLOR_RAMP_INTERPOLATE)
        return WriteInt(out, 0);
      return UIE_INVALID_ATTRIBUTE;
    }
  }
}

// ---------------------------------------------------------------- tab controls
namespace ui {
namespace {
// initStyleOption is protected in QTabWidget, so a subclass is needed to call it. SyncTabs casts
// the widget to this type without a check, so a tab control has to come from MakeTabs.
class Tabs : public QTabWidget {
 public:
  using QTabWidget::QTabWidget;
  // Where the pages go, as the widget computes it once it is shown.
  QRect Contents() const {
    QStyleOptionTabWidgetFrame o;
    initStyleOption(&o);
    return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &o, this);
  }
};
}  // namespace

QWidget *MakeTabs(Control *c) {
  Panel *p = GetPanel(c->panel);
  auto *tw = new Tabs(p->canvas);
  int ph = c->panel, id = c->id;
  QObject::connect(tw, &QTabWidget::currentChanged, tw, [ph, id](int idx) {
    Control *cc = GetCtrl(ph, id);
    // updating filters out switches made by AddTabPage and SyncTabs, so only the user's choice
    // reaches the program. Qt reports -1 when no page is left, which is no page to store.
    if (!cc || cc->updating || idx < 0) return;
    int old = cc->activeTab;
    if (old == idx) return;
    cc->activeTab = idx;
    FireCtrl(ph, id, EVENT_ACTIVE_TAB_CHANGE, old, idx);
  });
  return tw;
}

// Adds a page, which is a panel of its own, at the given index and returns where it went. pages,
// pageLabels and the tabs of the widget run in parallel, so an insertion has to reach all three at
// the same place. If pagePanel names no existing panel, an empty one is created.
int AddTabPage(Control *c, int index, const std::string &label, int pagePanel) {
  Panel *owner = GetPanel(c->panel);
  if (!owner) return UIE_INVALID_PANEL;
  int h = pagePanel;
  Panel *pg = GetPanel(h);
  if (!pg) {
    pg = CreatePanel(c->panel, label, 0, 0, 10, 10);
    if (!pg) return UIE_TOO_MANY_PANELS;
    h = pg->handle;
  }
  pg->tabOwner = c->panel;
  pg->tabCtrl = c->id;
  // A page should fill the tab area without an edge, so the frame and the layout margins of the
  // panel are removed.
  pg->frameThickness = 0;
  pg->visible = true;
  if (auto *fr = qobject_cast<QFrame *>(pg->win.data())) {
    fr->setFrameStyle(QFrame::NoFrame);
    if (fr->layout()) fr->layout()->setContentsMargins(0, 0, 0, 0);
  }
  int n = int(c->pages.size());
  // An index outside the range, such as -1, appends the page.
  if (index < 0 || index > n) index = n;
  c->pages.insert(c->pages.begin() + index, h);
  c->pageLabels.insert(c->pageLabels.begin() + index, label);
  auto *tw = qobject_cast<QTabWidget *>(c->w.data());
  if (tw) {
    // Qt makes the first inserted page current and signals it; the flag keeps that from being
    // reported as a choice of the user.
    c->updating = true;
    tw->insertTab(index, pg->win, Q(label));
    pg->win->show();
    c->updating = false;
  }
  // A page inserted at or before the active one pushes it along, so the index moves with it: with
  // page 1 active, inserting at 0 makes it 2 and the same page stays in front. The very first page
  // becomes the active one.
  if (index <= c->activeTab && n > 0) c->activeTab++;
  if (n == 0) c->activeTab = 0;
  SyncTabs(c);
  return index;
}

// Brings tab captions, the current page and the sizes of all pages in line with the model. It is
// safe to call for a control of another kind or without a widget, where the cast gives null and
// nothing happens.
void SyncTabs(Control *c) {
  auto *tw = qobject_cast<QTabWidget *>(c->w.data());
  if (!tw) return;
  c->updating = true;
  for (int i = 0; i < tw->count() && i < int(c->pageLabels.size()); ++i) tw->setTabText(i, Q(c->pageLabels[size_t(i)]));
  if (c->activeTab >= 0 && c->activeTab < tw->count()) tw->setCurrentIndex(c->activeTab);
  // lay the pages out now, so a hidden window already has their sizes
  tw->ensurePolished();
  QResizeEvent re(tw->size(), tw->size());
  // sendEvent delivers the resize at once, whereas a posted event would leave the pages at their
  // old size until the event loop runs.
  QCoreApplication::sendEvent(tw, &re);
  // a hidden tab control does not lay its pages out: place them as it will
  QRect contents = static_cast<Tabs *>(tw)->Contents();
  for (int h : c->pages)
    if (Panel *pg = GetPanel(h)) {
      QWidget *pw = pg->win;
      // (a shown one lays out its current page only)
      if (pw && (!tw->isVisible() || pw != tw->currentWidget())) {
        // Pages sit inside a stack widget that is their parent. In a hidden control the stack is
        // placed on the contents area first, because the page then takes its size from the stack.
        if (!tw->isVisible())
          if (QWidget *stack = pw->parentWidget()) stack->setGeometry(contents);
        pw->setGeometry(QRect(QPoint(0, 0), pw->parentWidget() ? pw->parentWidget()->size() : contents.size()));
        // The scroll area of a page that is not visible has not been laid out either, so it gets
        // its size by hand. UpdateCanvasSize follows once these sizes are set.
        if (pg->area && !pw->isVisible()) pg->area->setGeometry(pw->contentsRect());
      }
      UpdateCanvasSize(pg);
    }
  c->updating = false;
}
}  // namespace ui
