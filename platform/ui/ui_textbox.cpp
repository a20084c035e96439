// Text boxes and the rich-text host. The text box keeps its text as the program
// set it (Windows-1251, lines separated by "\n"); its lines are the lines it
// shows: with word or character wrap a long paragraph spans several lines.
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextLayout>
#include <cstring>

#include "platform/ui/ui_internal.h"

namespace ui {

namespace {
// Clipboard data with no formats at all (an owner that offers nothing)
// crashes Qt's own insertion, so it is never handed on.
bool Offers(const QMimeData *source) { return source && !source->formats().isEmpty(); }

// A text box takes text and nothing else: rich text as its plain text,
// an image or an empty clipboard as nothing. Line ends of other systems
// become the box's own. Its menu is the program's: Qt's own would pop up
// after it.
class TextBox : public QPlainTextEdit {
 public:
  int panel, ctrl;
  TextBox(QWidget *parent, int p, int c) : QPlainTextEdit(parent), panel(p), ctrl(c) {
    setContextMenuPolicy(Qt::PreventContextMenu);
  }

 protected:
  // An image alone has neither text nor HTML and is refused. insertFromMimeData asks this again,
  // since it can be reached without the question being put first.
  bool canInsertFromMimeData(const QMimeData *source) const override {
    return Offers(source) && (source->hasText() || source->hasHtml());
  }
  void insertFromMimeData(const QMimeData *source) override {
    if (!canInsertFromMimeData(source) || isReadOnly()) return;
    // Plain text offered by the source is preferred; HTML is converted only when there is none.
    QString t = source->hasText() ? source->text() : QTextDocumentFragment::fromHtml(source->html()).toPlainText();
    // The pair must be replaced before the single character: the other way round, "\r\n" would
    // become two line breaks.
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    if (t.isEmpty()) return;
    // Inserted through the cursor, the text replaces a selection and can be undone. The updating
    // flag is not set, so it counts as a change by the user and fires the event.
    textCursor().insertText(t);
    ensureCursorVisible();
  }
};

// Applies the same guard against data without formats but leaves what is accepted, and how it is
// inserted, to QTextEdit.
class RichBox : public QTextEdit {
 public:
  explicit RichBox(QWidget *parent) : QTextEdit(parent) { setContextMenuPolicy(Qt::PreventContextMenu); }

 protected:
  bool canInsertFromMimeData(const QMimeData *source) const override {
    return Offers(source) && QTextEdit::canInsertFromMimeData(source);
  }
  void insertFromMimeData(const QMimeData *source) override {
    if (Offers(source)) QTextEdit::insertFromMimeData(source);
  }
};

// Brings text given by the program to the box's line ends by dropping the "\r" of each "\r\n": the
// 4 bytes "a\r\nb" become the 3 bytes "a\nb".
std::string Normalize(const std::string &s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    r += s[i];
  }
  return r;
}

// Null for a rich-text control and for one without a widget. Callers use Box and Rich to tell the
// two kinds apart.
QPlainTextEdit *Box(Control *c) { return qobject_cast<QPlainTextEdit *>(c->w.data()); }
QTextEdit *Rich(Control *c) { return qobject_cast<QTextEdit *>(c->w.data()); }

// The width in pixels that a shown line may take, worked out from the widget's settings so that it
// does not depend on a finished layout. Example: 200 wide, frame 1, scroll bar 16, margin 2 gives
// 200 - 2 - 16 - 4 - 1 = 177.
int WrapWidth(Control *c) {
  QPlainTextEdit *b = Box(c);
  // Without a text box widget there is no real width, and this one is large enough that ordinary
  // paragraphs stay on one line.
  if (!b) return 100000;
  int fw = b->frameWidth();
  int sb = b->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ? 0 : b->verticalScrollBar()->sizeHint().width();
  int margin = int(b->document()->documentMargin());
  return std::max(10, b->width() - 2 * fw - sb - 2 * margin - 1);
}

// Offsets at which the shown lines begin.
const std::vector<int> &Lines(Control *c) {
  int width = c->wrapMode == VAL_LINE_WRAP ? -1 : WrapWidth(c);
  // A changed width is noticed here, so a resize needs no call to InvalidateLines. Changes of
  // text, font or wrap mode leave the width as it is and do need one. The width -1 stands for no
  // wrapping.
  if (c->linesValid && c->linesWidth == width) return c->lineStarts;
  std::vector<int> &L = c->lineStarts;
  L.clear();
  const std::string &t = c->text;
  QFont font = c->w ? c->w->font() : QApplication::font();
  size_t pos = 0;
  while (pos < t.size()) {
    size_t nl = t.find('\n', pos);
    size_t end = nl == std::string::npos ? t.size() : nl;
    if (width < 0 || end == pos) L.push_back(int(pos));
    else {
      QString para = Q(t.substr(pos, end - pos));
      // The paragraph is broken by Qt's own layout engine, with the widget's font and the same
      // wrap rules that SyncTextBox gives the widget, so that the counted lines match the shown
      // ones.
      QTextLayout lay(para, font);
      QTextOption opt;
      opt.setWrapMode(c->wrapMode == VAL_CHAR_WRAP ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
      lay.setTextOption(opt);
      lay.beginLayout();
      for (;;) {
        QTextLine line = lay.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // One Windows-1251 byte is one character in the QString, so positions in the layout can be
        // added to byte offsets: a line starting at character 24 of a paragraph at 10 begins at
        // 34.
        L.push_back(int(pos) + line.textStart());
      }
      lay.endLayout();
      // Keeps at least one line for a paragraph for which the layout produced none.
      if (L.empty() || L.back() < int(pos)) L.push_back(int(pos));
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  c->linesValid = true;
  c->linesWidth = width;
  return L;
}
// The end of line i (before its line break, if it has one).
int LineEnd(Control *c, int i) {
  const auto &L = Lines(c);
  if (i + 1 < int(L.size())) {
    int e = L[size_t(i + 1)];
    if (e > 0 && c->text[size_t(e - 1)] == '\n') --e;
    return e;
  }
  // The last line may still have a break behind it, as in "ab\n", which is not part of the line.
  size_t nl = c->text.find('\n', size_t(L[size_t(i)]));
  return nl == std::string::npos ? int(c->text.size()) : int(nl);
}
// Offset where line i's successor begins (or the end).
int NextStart(Control *c, int i) {
  const auto &L = Lines(c);
  if (i + 1 < int(L.size())) return L[size_t(i + 1)];
  return int(c->text.size());
}

// Writes the control's text into its widget. The updating flag keeps the change and scroll
// handlers from taking this for the user's doing, and the scroll position is put back because
// setPlainText resets it.
void PushText(Control *c) {
  c->updating = true;
  if (QPlainTextEdit *b = Box(c)) {
    int sbv = b->verticalScrollBar()->value();
    b->setPlainText(Q(c->text));
    b->verticalScrollBar()->setValue(sbv);
  } else if (QTextEdit *r = Rich(c)) r->setPlainText(Q(c->text));
  c->updating = false;
}

// A change made by the program at one place: text and widget updated without
// rebuilding the whole document.
void Splice(Control *c, int at, int len, const std::string &ins) {
  c->text.replace(size_t(at), size_t(len), ins);
  InvalidateLines(c);
  QPlainTextEdit *b = Box(c);
  if (!b) {
    PushText(c);
    return;
  }
  c->updating = true;
  QTextCursor cur(b->document());
  cur.setPosition(at);
  // Keeping the anchor selects the old span, so insertText replaces it in one step. Document
  // positions equal byte offsets because a paragraph break counts as one position, like "\n".
  cur.setPosition(at + len, QTextCursor::KeepAnchor);
  cur.insertText(Q(ins));
  c->updating = false;
}

// Lookup for the line functions, which work on plain text boxes alone; a rich-text control is
// turned away. err must not be null, since a wrong kind of control is reported through it.
Control *BoxCtrl(int panel, int control, int *err) {
  Control *c = GetCtrl(panel, control, err);
  if (c && FamilyOf(c->style) != F_TEXTBOX) {
    *err = UIE_NOT_SUPPORTED;
    return nullptr;
  }
  return c;
}
}  // namespace

// To be called after a change that moves line starts without changing the wrap width, above all a
// change of c->text. The lines are rebuilt when next asked for, so several changes in a row cost
// one rebuild.
void InvalidateLines(Control *c) { c->linesValid = false; }

// Edits in a rich-text widget are not copied to c->text as they happen, so its text is fetched
// here. For a text box c->text is already current. Code that may meet either kind should read the
// text through this.
std::string &TextOf(Control *c) {
  if (QTextEdit *r = Rich(c)) c->text = W(r->toPlainText());
  return c->text;
}

QWidget *MakeTextBox(Control *c) {
  Panel *p = GetPanel(c->panel);
  auto *b = new TextBox(p->canvas, c->panel, c->id);
  b->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  b->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // WrapWidth reads this margin back, so the two cannot drift apart.
  b->document()->setDocumentMargin(2);
  b->setTabChangesFocus(true);
  // The handlers keep the handles and look the control up at each signal. A signal that comes
  // after the control is gone then finds nothing, where a kept pointer would be stale.
  int ph = c->panel, id = c->id;
  QObject::connect(b->document(), &QTextDocument::contentsChange, b, [ph, id](int, int, int) {
    Control *cc = GetCtrl(ph, id);
    if (!cc || cc->updating) return;
    TextBoxChangedByUser(cc);
  });
  QObject::connect(b->verticalScrollBar(), &QScrollBar::valueChanged, b, [ph, id](int v) {
    Control *cc = GetCtrl(ph, id);
    if (!cc || cc->updating) return;
    // The vertical bar of a QPlainTextEdit counts lines, not pixels, so its value can be stored as
    // a line number.
    cc->firstVisibleLine = v;
  });
  return b;
}

QWidget *MakeRichText(Control *c) {
  Panel *p = GetPanel(c->panel);
  auto *t = new RichBox(p->canvas);
  t->setAcceptRichText(true);
  int ph = c->panel, id = c->id;
  // Notes the change and fires the event without copying the text; TextOf fetches it when it is
  // needed.
  QObject::connect(t, &QTextEdit::textChanged, t, [ph, id] {
    Control *cc = GetCtrl(ph, id);
    if (!cc || cc->updating) return;
    cc->dirtySinceCommit = true;
    FireCtrl(ph, id, EVENT_VAL_CHANGED, 0, 0);
  });
  return t;
}

// Takes the widget's text over into the model. The event comes last: its callback must find the
// new text and line state, and as it may discard the control, c is not used after it.
void TextBoxChangedByUser(Control *c) {
  QPlainTextEdit *b = Box(c);
  if (!b) return;
  c->text = W(b->toPlainText());
  InvalidateLines(c);
  c->dirtySinceCommit = true;
  FireCtrl(c->panel, c->id, EVENT_VAL_CHANGED, 0, 0);
}

// Applies the control's wrap, key and scroll bar settings to the widget. With full the text is
// brought in line too; callers that changed a setting pass false.
void SyncTextBox(Control *c, bool full) {
  if (QPlainTextEdit *b = Box(c)) {
    b->setLineWrapMode(c->wrapMode == VAL_LINE_WRAP ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    b->setWordWrapMode(c->wrapMode == VAL_CHAR_WRAP ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // With editor keys on, Tab goes into the text; otherwise it moves to the next control.
    b->setTabChangesFocus(!c->editorKeys);
    b->setVerticalScrollBarPolicy((c->scrollBars & VAL_VERT_SCROLL_BAR) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Without wrapping a line can be wider than the box, so the horizontal bar is allowed then
    // even if it was not asked for.
    b->setHorizontalScrollBarPolicy((c->scrollBars & VAL_HORIZ_SCROLL_BAR) || c->wrapMode == VAL_LINE_WRAP ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Equal text is not set again, since that would lose the cursor, the selection and the undo
    // history.
    if (full && W(b->toPlainText()) != c->text) PushText(c);
  }
  ApplyMode(c);
}

void TextBoxSetText(Control *c, const std::string &text) {
  if (QTextEdit *r = Rich(c)) {
    c->updating = true;
    r->setPlainText(Q(text));
    c->updating = false;
    c->text = text;
    return;
  }
  c->text = Normalize(text);
  InvalidateLines(c);
  c->firstVisibleLine = 0;
  c->dirtySinceCommit = false;
  PushText(c);
}

// Adds the text at the end exactly as given apart from its line ends: no break is put before or
// after it. Empty text leaves the control untouched.
void TextBoxAppend(Control *c, const std::string &text) {
  std::string t = Normalize(text);
  if (t.empty()) return;
  Splice(c, int(c->text.size()), 0, t);
}

// True means that the attribute was dealt with here and rc holds the outcome, an error included.
// False leaves it to the common code.
bool TextBoxSetAttr(Control *c, int attr, const UiValue &v, int *rc) {
  long long n = 0;
  bool isInt = InInt(v, &n);
  QPlainTextEdit *b = Box(c);
  QTextEdit *r = Rich(c);
  *rc = 0;
  switch (attr) {
    case ATTR_TEXT_SELECTION_START: case ATTR_TEXT_SELECTION_LENGTH: {
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      QTextCursor cur = b ? b->textCursor() : r->textCursor();
      int len = int(b ? c->text.size() : r->toPlainText().size());
      int st = std::min(cur.position(), cur.anchor()), ln = std::abs(cur.position() - cur.anchor());
      // Setting the start drops the selection, while setting the length keeps the start, so a
      // caller wanting both sets the start first.
      if (attr == ATTR_TEXT_SELECTION_START) { st = int(n); ln = 0; }
      else ln = int(n);
      st = std::clamp(st, 0, len);
      // Example: in a text of 10, start 8 and length 5 select the last 2 characters.
      ln = std::clamp(ln, 0, len - st);
      cur.setPosition(st);
      cur.setPosition(st + ln, QTextCursor::KeepAnchor);
      if (b) b->setTextCursor(cur);
      else r->setTextCursor(cur);
      return true;
    }
    case ATTR_FIRST_VISIBLE_LINE:
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      if (!b) return false;
      c->firstVisibleLine = std::max(0, int(n));
      // The scroll bar limits the value to its range. With the flag set the handler does not write
      // that limited value back, so firstVisibleLine stays the number asked for.
      c->updating = true;
      b->verticalScrollBar()->setValue(c->firstVisibleLine);
      c->updating = false;
      return true;
    case ATTR_HSCROLL_OFFSET:
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      if (b) b->horizontalScrollBar()->setValue(int(n));
      else r->horizontalScrollBar()->setValue(int(n));
      return true;
    case ATTR_NO_EDIT_TEXT:
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      c->noEdit = n;
      ApplyMode(c);
      return true;
    case ATTR_WRAP_MODE:
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      c->wrapMode = int(n);
      // Word and character wrap use the same width, so Lines could not notice the switch by
      // itself.
      InvalidateLines(c);
      SyncTextBox(c, false);
      return true;
    case ATTR_ENTER_IS_NEWLINE:
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      c->editorKeys = n;
      SyncTextBox(c, false);
      return true;
    case ATTR_SCROLL_BARS:
      if (!isInt) { *rc = UIE_WRONG_TYPE; return true; }
      c->scrollBars = int(n);
      InvalidateLines(c);
      SyncTextBox(c, false);
      return true;
    // A new font breaks paragraphs at other places, so the line starts are dropped here even
    // though the font is set elsewhere.
    case ATTR_TEXT_FONT: case ATTR_TEXT_POINT_SIZE: case ATTR_TEXT_BOLD: case ATTR_TEXT_ITALIC:
      InvalidateLines(c);
      return false;  // the common code sets them
  }
  return false;
}

// Same contract as TextBoxSetAttr: false passes the attribute on. The line attributes that need a
// plain text box do so for rich text.
bool TextBoxGetAttr(Control *c, int attr, UiOut out, int *rc) {
  QPlainTextEdit *b = Box(c);
  QTextEdit *r = Rich(c);
  switch (attr) {
    case ATTR_TEXT_SELECTION_START: case ATTR_TEXT_SELECTION_LENGTH: {
      QTextCursor cur = b ? b->textCursor() : r->textCursor();
      int st = std::min(cur.position(), cur.anchor()), ln = std::abs(cur.position() - cur.anchor());
      *rc = WriteInt(out, attr == ATTR_TEXT_SELECTION_START ? st : ln);
      return true;
    }
    case ATTR_STRING_TEXT_LENGTH: *rc = WriteInt(out, int(TextOf(c).size())); return true;
    case ATTR_FIRST_VISIBLE_LINE:
      if (!b) return false;
      *rc = WriteInt(out, c->firstVisibleLine);
      return true;
    case ATTR_TOTAL_LINES:
      if (!b) return false;
      *rc = WriteInt(out, int(Lines(c).size()));
      return true;
    case ATTR_VISIBLE_LINES: {
      QWidget *w = c->w;
      int ls = QFontMetrics(w->font()).lineSpacing();
      int fw = b ? b->frameWidth() : r->frameWidth();
      *rc = WriteInt(out, std::max(1, (w->height() - 2 * fw - 4) / std::max(1, ls)));
      return true;
    }
    case ATTR_HSCROLL_OFFSET: *rc = WriteInt(out, b ? b->horizontalScrollBar()->value() : r->horizontalScrollBar()->value()); return true;
    case ATTR_NO_EDIT_TEXT: *rc = WriteInt(out, c->noEdit); return true;
    case ATTR_WRAP_MODE: *rc = WriteInt(out, c->wrapMode); return true;
    case ATTR_ENTER_IS_NEWLINE: *rc = WriteInt(out, c->editorKeys); return true;
    case ATTR_SCROLL_BARS: *rc = WriteInt(out, c->scrollBars); return true;
  }
  return false;
}

}  // namespace ui

using namespace ui;

// Replaces the whole text, and unlike the line functions accepts rich text too. A null text
// empties the control.
int ResetTextBox(int panel, int control, const char *text) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  Family f = FamilyOf(c->style);
  if (f != F_TEXTBOX && f != F_RICH) return UIE_NOT_SUPPORTED;
  TextBoxSetText(c, text ? text : "");
  return 0;
}
int InsertTextBoxLine(int panel, int control, int index, const char *text) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  int n = int(Lines(c).size());
  std::string s = Normalize(text ? text : "");
  // An index outside the present lines appends. A break is added first if the text does not end in
  // one: "c" after "ab" gives "ab\nc\n".
  if (index < 0 || index >= n) {
    std::string ins;
    if (!c->text.empty() && c->text.back() != '\n') ins = "\n";
    Splice(c, int(c->text.size()), 0, ins + s + "\n");
    return 0;
  }
  int at = Lines(c)[size_t(index)];
  // a line inside a wrapped paragraph is split off by a line break of its own
  std::string ins = s + "\n";
  if (at > 0 && c->text[size_t(at - 1)] != '\n') ins = "\n" + ins;
  Splice(c, at, 0, ins);
  return 0;
}
int ReplaceTextBoxLine(int panel, int control, int index, const char *text) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(Lines(c).size())) return UIE_INDEX_OUT_OF_RANGE;
  // The end leaves out the line break, so the following line stays separate. In a wrapped
  // paragraph just the shown part is replaced. Both offsets are taken before Splice makes the line
  // starts invalid.
  int st = Lines(c)[size_t(index)], en = LineEnd(c, index);
  Splice(c, st, en - st, Normalize(text ? text : ""));
  return 0;
}
int DeleteTextBoxLines(int panel, int control, int first, int count) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  int n = int(Lines(c).size());
  if (first < 0 || first >= n) return UIE_INDEX_OUT_OF_RANGE;
  // A negative count, or one reaching past the end, means all lines from first on. For "a\nb\nc"
  // with first 1 and count -1, bytes 2 to 5 go and "a\n" remains.
  if (count < 0 || first + count > n) count = n - first;
  if (count == 0) return 0;
  int st = Lines(c)[size_t(first)], en = NextStart(c, first + count - 1);
  Splice(c, st, en - st, std::string());
  return 0;
}
int DeleteTextBoxLine(int panel, int control, int index) { return DeleteTextBoxLines(panel, control, index, 1); }
int GetNumTextBoxLines(int panel, int control, int *count) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  *count = int(Lines(c).size());
  return 0;
}
// Copies the line without its break and ends it with a zero, so the buffer must have room for
// GetTextBoxLineLength plus 1 bytes.
int GetTextBoxLine(int panel, int control, int index, char *buffer) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(Lines(c).size())) return UIE_INDEX_OUT_OF_RANGE;
  int st = Lines(c)[size_t(index)], en = LineEnd(c, index);
  std::memcpy(buffer, c->text.data() + st, size_t(en - st));
  buffer[en - st] = 0;
  return 0;
}
int GetTextBoxLineLength(int panel, int control, int index, int *length) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  if (index < 0 || index >= int(Lines(c).size())) return UIE_INDEX_OUT_OF_RANGE;
  *length = LineEnd(c, index) - Lines(c)[size_t(index)];
  return 0;
}
int GetTextBoxLineOffset(int panel, int control, int index, int *offset) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  int n = int(Lines(c).size());
  // The index one past the last line is allowed and gives the end of the text, so a line's extent
  // with its break is the difference of two offsets.
  if (index < 0 || index > n) return UIE_INDEX_OUT_OF_RANGE;
  *offset = index == n ? int(c->text.size()) : Lines(c)[size_t(index)];
  return 0;
}
int GetTextBoxLineIndexFromOffset(int panel, int control, int offset, int *index) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  if (offset < 0 || offset > int(c->text.size())) return UIE_INDEX_OUT_OF_RANGE;
  const auto &L = Lines(c);
  auto it = std::upper_bound(L.begin(), L.end(), offset);
  int i = int(it - L.begin()) - 1;
  *index = std::max(0, i);
  return 0;
}
int InsertTextBoxText(int panel, int control, int offset, const char *text) {
  int err = 0;
  Control *c = BoxCtrl(panel, control, &err);
  if (!c) return err;
  // An offset outside the text means its end. No line breaks are added, so the text joins what
  // stands on either side of it.
  if (offset < 0 || offset > int(c->text.size())) offset = int(c->text.size());
  Splice(c, offset, 0, Normalize(text ? text : ""));
  return 0;
}
