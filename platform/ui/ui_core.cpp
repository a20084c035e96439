// Process-wide services of the panel layer: the application object, handles,
// typed values, the callback registry, event dispatch, the event pump,
// deferred calls, keys, the mouse, monitors and bitmaps.
#include <clocale>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPixmap>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <atomic>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/uir_model.h"

namespace ui {

// The one State that the functions below share: panels, menu bars, popups, running loops and
// settings. Being a local static it is built on first use, so a call made while other statics are
// still being set up finds it ready.
State &S() {
  static State s;
  return s;
}

// ---------------------------------------------------------------- text
QString Q(const std::string &s) {
  // The program's strings are Windows-1251 bytes. QString copies the UTF-16 text, so the local
  // buffer may go away on return.
  std::u16string u = cp1251::ToUtf16(s);
  return QString(reinterpret_cast<const QChar *>(u.data()), qsizetype(u.size()));
}
QString Q(const char *s) { return s ? Q(std::string(s)) : QString(); }
// The reverse of Q. The view points into s and is used for this one call.
std::string W(const QString &s) {
  return cp1251::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size())));
}
// Colours are 0xRRGGBB: 0xFF8000 becomes red 255, green 128, blue 0. The transparent flag is
// tested first, so the colour bits beside it are ignored.
QColor ColorOf(int rgb) {
  if (rgb & VAL_TRANSPARENT) return QColor(0, 0, 0, 0);
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
// Alpha is dropped, so a transparent colour does not come back with its flag.
int RgbOf(const QColor &c) { return (c.red() << 16) | (c.green() << 8) | c.blue(); }

// Menu texts mark the shortcut letter with two underscores, Qt with an ampersand: "__File" becomes
// "&File". A literal ampersand is doubled so that Qt shows it. Two underscores at the very end
// have no letter to mark and stay as text.
QString MenuText(const std::string &t) {
  QString in = Q(t), out;
  for (int i = 0; i < in.size(); ++i) {
    if (in[i] == '&') out += "&&";
    else if (in[i] == '_' && i + 1 < in.size() && in[i + 1] == '_' && i + 2 < in.size()) {
      out += '&';
      ++i;
    } else out += in[i];
  }
  return out;
}

// Starts from the application font that EnsureApp sets; an empty or meta font name keeps its
// family. The size is applied in pixels, whatever the parameter is called, and 0 or less gives 13.
QFont MakeFont(const std::string &family, int pointSize, bool bold, bool italic, bool underline) {
  QFont f = QApplication::font();
  if (!family.empty() && family != VAL_DIALOG_META_FONT && family != VAL_APP_META_FONT &&
      family != "NIDialogMetaFont" && family != "NIEditorMetaFont") {
    // This meta font is replaced by a fixed-width family, so its characters keep equal widths.
    if (family == VAL_7SEG_META_FONT) {
      f.setFamily("DejaVu Sans Mono");
      f.setStyleHint(QFont::Monospace);
    } else {
      f.setFamily(Q(family));
      if (family == "Courier New" || family == "Lucida Console" || family == "Courier")
        f.setStyleHint(QFont::Monospace);
    }
  }
  f.setPixelSize(pointSize > 0 ? pointSize : 13);
  f.setBold(bold);
  f.setItalic(italic);
  f.setUnderline(underline);
  return f;
}

std::string LocalPath(const char *p) { return p ? SysDiskPath(p) : std::string(); }
// The disk path is read as UTF-8 here, unlike the Windows-1251 texts that go through Q.
QString QPath(const char *p) { return QString::fromStdString(LocalPath(p)); }

// ---------------------------------------------------------------- errors
int Fail(int code, const std::string &detail) {
  // Keeps the text for GetUILastErrorText and hands the code back, so a caller can return the
  // result of Fail directly. Functions that return a bare code leave the previous text in place.
  S().lastError = detail.empty() ? std::string(GetUILErrorString(code)) : detail;
  if (!detail.empty()) std::fprintf(stderr, "ui: %s\n", cp1251::ToUtf8(detail).c_str());
  return code;
}

}  // namespace ui

using namespace ui;

const char *GetUILErrorString(int e) {
  switch (e) {
    case 0: return "No error";
    case UIE_GENERAL: return "The operation failed";
    case UIE_OUT_OF_MEMORY: return "Out of memory";
    case UIE_TOO_MANY_PANELS: return "Too many panels or menu bars";
    case UIE_INVALID_PANEL: return "Invalid panel handle";
    case UIE_FILE_NOT_FOUND: return "File not found";
    case UIE_BAD_FILE: return "The panel file cannot be read";
    case UIE_RESOURCE_NOT_FOUND: return "The panel or menu bar is not in the file";
    case UIE_CALLBACK_NOT_FOUND: return "A callback named in the panel file is not registered";
    case UIE_INVALID_MENU_BAR: return "Invalid menu bar handle";
    case UIE_INVALID_MENU_ITEM: return "Invalid menu or menu item";
    case UIE_INVALID_ATTRIBUTE: return "Invalid attribute";
    case UIE_INVALID_VALUE: return "Invalid attribute value";
    case UIE_INVALID_CONTROL: return "Invalid control";
    case UIE_WRONG_TYPE: return "The value has the wrong type";
    case UIE_INDEX_OUT_OF_RANGE: return "Index out of range";
    case UIE_NOT_SUPPORTED: return "The control does not support this operation";
    case UIE_NO_POPUP: return "No popup is installed";
    case UIE_BLOCKED_BY_POPUP: return "A modal popup blocks the panel";
    case UIE_INVALID_BITMAP: return "Invalid bitmap";
    case UIE_PRINT_FAILED: return "Printing failed";
    case UIE_CLIPBOARD: return "The clipboard cannot be used";
    case UIE_USER_CANCEL: return "Cancelled by the user";
    case UIE_CALLBACK_CONFLICT: return "Another function is registered under that callback name";
    case UIE_INVALID_PARENT: return "Invalid parent panel";
  }
  return "Unknown error";
}
// The pointer is into the stored text and holds until the next Fail changes it.
const char *GetUILastErrorText(void) { return S().lastError.c_str(); }

namespace ui {

// ---------------------------------------------------------------- values
bool IsIntType(int t) {
  return t == VAL_CHAR || t == VAL_INTEGER || t == VAL_SHORT_INTEGER || t == VAL_UNSIGNED_SHORT_INTEGER ||
         t == VAL_UNSIGNED_INTEGER || t == VAL_UNSIGNED_CHAR || t == VAL_INT64 || t == VAL_UNSIGNED_INT64;
}

// A real is cut toward zero, so 2.9 gives 2, and a pointer gives its address. Text is refused, and
// then out is left untouched.
bool InInt(const UiValue &v, long long *out) {
  if (v.kind == UiValue::Int) *out = v.i;
  else if (v.kind == UiValue::Dbl) *out = (long long)v.d;
  else if (v.kind == UiValue::Ptr) *out = (long long)(intptr_t)v.p;
  else return false;
  return true;
}
bool InDouble(const UiValue &v, double *out) {
  if (v.kind == UiValue::Int) *out = double(v.i);
  else if (v.kind == UiValue::Dbl) *out = v.d;
  else return false;
  return true;
}
// A null argument passed as a pointer counts as empty text; a non-null one is refused, since
// nothing says that it points to characters.
bool InText(const UiValue &v, std::string *out) {
  if (v.kind == UiValue::Str) *out = v.s ? v.s : "";
  else if (v.kind == UiValue::Ptr && !v.p) *out = "";
  else return false;
  return true;
}
bool InPtr(const UiValue &v, void **out) {
  if (v.kind == UiValue::Ptr) *out = v.p;
  else if (v.kind == UiValue::Int) *out = (void *)(intptr_t)v.i;
  else return false;
  return true;
}

// Turns an argument into a Value of the wanted type. The work is done on a local, so out keeps its
// old contents when the kind does not fit. Numeric types fill both i and d, so that ValueEquals
// can compare a whole number with a real.
int ToValue(const UiValue &in, int type, Value *out) {
  Value v;
  v.type = type;
  if (type == VAL_STRING) {
    if (!InText(in, &v.s)) return UIE_WRONG_TYPE;
  } else if (type == VAL_POINTER) {
    if (!InPtr(in, &v.p)) return UIE_WRONG_TYPE;
    // The address is kept as a number too, because ValueEquals compares pointers through i.
    v.i = (long long)(intptr_t)v.p;
  } else if (type == VAL_FLOAT || type == VAL_DOUBLE) {
    if (!InDouble(in, &v.d)) return UIE_WRONG_TYPE;
    // Rounded to float precision now, so that the stored value equals what a float variable would
    // hold.
    if (type == VAL_FLOAT) v.d = double(float(v.d));
    v.i = (long long)v.d;
  } else {
    if (!InInt(in, &v.i)) return UIE_WRONG_TYPE;
    // Narrowing wraps as a C assignment would: 300 stored as an unsigned char is 44, and 200 as a
    // signed char is -56.
    switch (type) {
      case VAL_CHAR: v.i = (signed char)v.i; break;
      case VAL_UNSIGNED_CHAR: v.i = (unsigned char)v.i; break;
      case VAL_SHORT_INTEGER: v.i = (short)v.i; break;
      case VAL_UNSIGNED_SHORT_INTEGER: v.i = (unsigned short)v.i; break;
      case VAL_INTEGER: v.i = (int)v.i; break;
      case VAL_UNSIGNED_INTEGER: v.i = (unsigned int)v.i; break;
      default: break;
    }
    v.d = double(v.i);
  }
  *out = std::move(v);
  return 0;
}

// Writes with the width that out.kind names, so the kind must match the caller's variable or its
// neighbours would be overwritten. Values too large for the destination are narrowed, and text
// destinations are refused.
int WriteInt(UiOut out, long long v) {
  switch (out.kind) {
    case UiOut::Int8: *(signed char *)out.dest = (signed char)v; break;
    case UiOut::UInt8: *(unsigned char *)out.dest = (unsigned char)v; break;
    case UiOut::Int16: *(short *)out.dest = (short)v; break;
    case UiOut::UInt16: *(unsigned short *)out.dest = (unsigned short)v; break;
    case UiOut::Int32: *(int *)out.dest = (int)v; break;
    case UiOut::UInt32: *(unsigned *)out.dest = (unsigned)v; break;
    case UiOut::Int64: *(long long *)out.dest = v; break;
    case UiOut::UInt64: *(unsigned long long *)out.dest = (unsigned long long)v; break;
    case UiOut::Float: *(float *)out.dest = float(v); break;
    case UiOut::Dbl: *(double *)out.dest = double(v); break;
    case UiOut::Ptr: *(void **)out.dest = (void *)(intptr_t)v; break;
    case UiOut::Str: return UIE_WRONG_TYPE;
  }
  return 0;
}
// A whole-number destination goes through WriteInt after the fraction is cut off: 7.8 arrives as
// 7.
int WriteDouble(UiOut out, double v) {
  if (out.kind == UiOut::Float) *(float *)out.dest = float(v);
  else if (out.kind == UiOut::Dbl) *(double *)out.dest = v;
  else if (out.kind == UiOut::Str || out.kind == UiOut::Ptr) return UIE_WRONG_TYPE;
  else return WriteInt(out, (long long)v);
  return 0;
}
// Copies the closing zero as well, so the buffer needs one byte more than the text length. A null
// destination is accepted and nothing is written.
int WriteText(UiOut out, const std::string &s) {
  if (out.kind != UiOut::Str) return UIE_WRONG_TYPE;
  if (out.dest) std::memcpy(out.dest, s.c_str(), s.size() + 1);
  return 0;
}
// Besides a pointer variable, a 64-bit integer is wide enough to take the address.
int WritePtr(UiOut out, void *p) {
  if (out.kind == UiOut::Ptr) *(void **)out.dest = p;
  else if (out.kind == UiOut::Int64 || out.kind == UiOut::UInt64) *(long long *)out.dest = (long long)(intptr_t)p;
  else return UIE_WRONG_TYPE;
  return 0;
}
// The stored type picks the writer, not the destination. A pointer value going to a number is
// written from i, where ToValue keeps the address.
int WriteOut(const Value &v, UiOut out) {
  if (v.type == VAL_STRING) return WriteText(out, v.s);
  if (v.type == VAL_POINTER) return out.kind == UiOut::Ptr ? WritePtr(out, v.p) : WriteInt(out, v.i);
  if (v.type == VAL_FLOAT || v.type == VAL_DOUBLE) return WriteDouble(out, v.d);
  return WriteInt(out, v.i);
}
// Text equals text alone, not a number that looks the same. If either side is real the comparison
// uses d, so integer 3 equals 3.0.
bool ValueEquals(const Value &a, const Value &b) {
  if (a.type == VAL_STRING || b.type == VAL_STRING) return a.type == b.type && a.s == b.s;
  if (a.type == VAL_POINTER || b.type == VAL_POINTER) return a.i == b.i;
  if (a.IsReal() || b.IsReal()) return a.d == b.d;
  return a.i == b.i;
}

// ---------------------------------------------------------------- handles
Panel *GetPanel(int h) {
  // Handle 0 is no panel, so a parent field of 0 ends the walks up the parents.
  if (h <= 0 || h >= kMaxHandles) return nullptr;
  return S().panels[h];
}
// Accepts a null panel, so the result of GetPanel can be passed straight in.
Control *FindCtrl(Panel *p, int id) {
  if (!p) return nullptr;
  for (auto &c : p->ctrls)
    if (c->id == id) return c.get();
  return nullptr;
}
// err is written on failure alone, so callers start it at 0 and return it when the result is null.
Control *GetCtrl(int panel, int control, int *err) {
  Panel *p = GetPanel(panel);
  if (!p) {
    if (err) *err = UIE_INVALID_PANEL;
    return nullptr;
  }
  Control *c = FindCtrl(p, control);
  if (!c && err) *err = UIE_INVALID_CONTROL;
  return c;
}
MenuBar *GetBar(int h) {
  if (h <= 0 || h >= kMaxHandles) return nullptr;
  return S().bars[h];
}
// Gives the lowest free number from 1 but does not reserve it: until the caller stores a panel
// there, the next call returns the same number. With the table full the result is an error code.
int NewPanelHandle() {
  for (int i = 1; i < kMaxHandles; ++i)
    if (!S().panels[i]) return i;
  return UIE_TOO_MANY_PANELS;
}
// Menu bars are numbered apart from panels, so the same number can name one of each.
int NewBarHandle() {
  for (int i = 1; i < kMaxHandles; ++i)
    if (!S().bars[i]) return i;
  return UIE_TOO_MANY_PANELS;
}

// An unknown handle, or a parent that no longer exists, gives 0.
int TopPanelOf(int panel) {
  Panel *p = GetPanel(panel);
  while (p && p->parent) p = GetPanel(p->parent);
  return p ? p->handle : 0;
}

// A panel is blocked when a modal popup is installed that is neither it nor one
// of its ancestors or descendants.
bool BlockedByPopup(int panel) {
  // The walk goes up from the panel, so a panel passes when the newest popup is itself or one of
  // its ancestors. Older popups in the stack are not asked.
  if (S().popupStack.empty()) return false;
  int top = S().popupStack.back();
  for (Panel *p = GetPanel(panel); p; p = GetPanel(p->parent))
    if (p->handle == top) return false;
  return true;
}

// ---------------------------------------------------------------- callback registry
namespace {
// Each kind of callback has a map of its own, so one name can stand for a control function and a
// menu function at once.
struct Reg {
  std::unordered_map<std::string, CtrlCallbackPtr> ctrl;
  std::unordered_map<std::string, PanelCallbackPtr> panel;
  std::unordered_map<std::string, MenuCallbackPtr> menu;
};
// Built on first use, so registrations that run during static initialization in other files find
// the maps ready.
Reg &R() {
  static Reg r;
  return r;
}
// Registering the same function again under its name succeeds. A different function is refused
// instead of replacing the first, so what a name means does not depend on the order of
// registration.
template <class M, class F> int RegisterIn(M &m, const char *name, F fn) {
  if (!name || !*name || !fn) return Fail(UIE_INVALID_VALUE, "callback registration without a name or function");
  auto it = m.find(name);
  if (it != m.end() && it->second != fn)
    return Fail(UIE_CALLBACK_CONFLICT, std::string("callback ") + name + " is already registered with another function");
  m[name] = fn;
  return 0;
}
}  // namespace

// fn keeps its value when the name is unknown. The name must match exactly, including case.
int LookupCtrlCallback(const std::string &n, CtrlCallbackPtr *fn) {
  auto it = R().ctrl.find(n);
  if (it == R().ctrl.end()) return UIE_CALLBACK_NOT_FOUND;
  *fn = it->second;
  return 0;
}
int LookupPanelCallback(const std::string &n, PanelCallbackPtr *fn) {
  auto it = R().panel.find(n);
  if (it == R().panel.end()) return UIE_CALLBACK_NOT_FOUND;
  *fn = it->second;
  return 0;
}
int LookupMenuCallback(const std::string &n, MenuCallbackPtr *fn) {
  auto it = R().menu.find(n);
  if (it == R().menu.end()) return UIE_CALLBACK_NOT_FOUND;
  *fn = it->second;
  return 0;
}

}  // namespace ui

int UiRegisterCtrlCallback(const char *name, CtrlCallbackPtr fn) { return RegisterIn(R().ctrl, name, fn); }
int UiRegisterPanelCallback(const char *name, PanelCallbackPtr fn) { return RegisterIn(R().panel, name, fn); }
int UiRegisterMenuCallback(const char *name, MenuCallbackPtr fn) { return RegisterIn(R().menu, name, fn); }

namespace ui {

// ---------------------------------------------------------------- dispatch
namespace {
// A callback of the program on the stack, with the event of a widget under it.
struct Dispatching {
  // Counts nested callbacks. The destructor lowers the count on whatever path the caller returns,
  // and ProcessSystemEvents deletes given-up objects up front when it is back at 0.
  Dispatching() { ++S().dispatching; }
  ~Dispatching() { --S().dispatching; }
};
}  // namespace

// The main callback sees the event first, and a non-zero answer from it stops the event there.
// Otherwise the control's own callback decides the result; with none installed it is 0.
int FireCtrl(int panel, int control, int event, int d1, int d2) {
  Dispatching inside;
  if (S().mainCb) {
    // Taken before the call so that the panel can be recognised afterwards: a handle freed in the
    // callback may already belong to a new panel, which would pass a test on the number alone.
    Panel *p = GetPanel(panel);
    int r = S().mainCb(panel, control, event, S().mainCbData, d1, d2);
    if (r) return r;
    if (!p || GetPanel(panel) != p) return 0;  // discarded by the main callback
  }
  // Looked up after the main callback, which may have discarded the control.
  Control *c = GetCtrl(panel, control);
  if (!c || !c->cb) return 0;
  return c->cb(panel, control, event, c->cbData, d1, d2);
}
// Control 0 tells the main callback that the event is the panel's own. The panel is looked up
// after that call, in case it was discarded there.
int FirePanel(int panel, int event, int d1, int d2) {
  Dispatching inside;
  if (S().mainCb) {
    int r = S().mainCb(panel, 0, event, S().mainCbData, d1, d2);
    if (r) return r;
  }
  Panel *p = GetPanel(panel);
  if (!p || !p->cb) return 0;
  return p->cb(panel, event, p->cbData, d1, d2);
}
// Menu events reach the main callback with the bar and item in the places of panel and control. A
// non-zero answer keeps the item's callback from running.
void FireMenu(int bar, int item, int panel) {
  Dispatching inside;
  if (S().mainCb && S().mainCb(bar, item, EVENT_COMMIT, S().mainCbData, 0, 0)) return;
  MenuBar *b = GetBar(bar);
  if (!b) return;
  auto it = b->nodes.find(item);
  if (it == b->nodes.end() || !it->second.cb) return;
  it->second.cb(bar, item, it->second.cbData, panel);
}

// ---------------------------------------------------------------- pending keys
namespace {
// Key presses whose callbacks are running, newest last. A callback that pumps events can receive
// another key, so more than one may be pending.
std::vector<PendingKey> &Keys() {
  static std::vector<PendingKey> k;
  return k;
}
}  // namespace
// The token is the position counted from 1: the first key gets 1, a key pressed inside its
// callback gets 2. Pushes and pops must pair up in nested order, or outer tokens would name the
// wrong key.
int PushKey(int key) {
  Keys().push_back(PendingKey{key, false});
  return int(Keys().size());
}
void PopKey() {
  if (!Keys().empty()) Keys().pop_back();
}
// A token that has been popped gives null. The pointer is for immediate use, since the next
// PushKey may move the vector.
PendingKey *KeyAt(int token) {
  if (token < 1 || token > int(Keys().size())) return nullptr;
  return &Keys()[token - 1];
}

}  // namespace ui

// Meant for a key-press callback, whose second event value is the token. OnKey reads the new code
// when the callback returns.
int SetKeyPressEventKey(int eventData2, int keyCode) {
  PendingKey *k = KeyAt(eventData2);
  if (!k) return UIE_INVALID_VALUE;
  k->key = keyCode;
  k->replaced = true;
  return 0;
}
int GetKeyPressEventKey(int eventData2) {
  PendingKey *k = KeyAt(eventData2);
  return k ? k->key : UIE_INVALID_VALUE;
}

namespace ui {

// ---------------------------------------------------------------- keys
namespace {
struct VKey { int qt, vkey; };
// Read in both directions. Two Qt keys may share a code (Return and keypad Enter, Tab and
// Backtab); KeyEventOf skips the second of each pair on the way back.
const VKey kVKeys[] = {
    {Qt::Key_Backspace, VAL_BACKSPACE_VKEY}, {Qt::Key_Tab, VAL_TAB_VKEY}, {Qt::Key_Backtab, VAL_TAB_VKEY},
    {Qt::Key_Return, VAL_ENTER_VKEY}, {Qt::Key_Enter, VAL_ENTER_VKEY}, {Qt::Key_Escape, VAL_ESC_VKEY},
    {Qt::Key_Insert, VAL_INSERT_VKEY}, {Qt::Key_Delete, VAL_FWD_DELETE_VKEY}, {Qt::Key_Home, VAL_HOME_VKEY},
    {Qt::Key_End, VAL_END_VKEY}, {Qt::Key_PageUp, VAL_PAGE_UP_VKEY}, {Qt::Key_PageDown, VAL_PAGE_DOWN_VKEY},
    {Qt::Key_Up, VAL_UP_ARROW_VKEY}, {Qt::Key_Down, VAL_DOWN_ARROW_VKEY}, {Qt::Key_Left, VAL_LEFT_ARROW_VKEY},
    {Qt::Key_Right, VAL_RIGHT_ARROW_VKEY},
};
// withShift is false where the character already shows what Shift did, as with a sign typed in a
// chord.
int ModBits(Qt::KeyboardModifiers m, bool withShift) {
  int r = 0;
  if (m & Qt::ControlModifier) r |= VAL_MENUKEY_MODIFIER;
  if (m & Qt::AltModifier) r |= VAL_UNDERLINE_MODIFIER;
  if (withShift && (m & Qt::ShiftModifier)) r |= VAL_SHIFT_MODIFIER;
  return r;
}
// A character outside Windows-1251 gives 0, which means no key.
int ByteOf(char32_t u) {
  int b = cp1251::FromUnicode(u);
  return b < 0 ? 0 : b;
}
}  // namespace

// Tries in order: special keys, function keys, chords with Ctrl or Alt, then typed characters. The
// code is a virtual key or a Windows-1251 byte, joined with modifier bits; 0 means the press has
// no code, and OnKey then leaves it to Qt.
int KeyCodeOf(const QKeyEvent *e) {
  int k = e->key();
  Qt::KeyboardModifiers m = e->modifiers();
  // A modifier pressed by itself is not a key yet; it is reported with the key that follows.
  if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta ||
      k == Qt::Key_AltGr || k == Qt::Key_CapsLock || k == Qt::Key_unknown || k == 0)
    return 0;
  for (const VKey &v : kVKeys)
    if (v.qt == k) {
      int mods = ModBits(m, true);
      // Qt reports Shift+Tab as a key of its own. It becomes Tab with the Shift bit, set even if
      // the event lacks that modifier.
      if (k == Qt::Key_Backtab) mods |= VAL_SHIFT_MODIFIER;
      return v.vkey | mods;
    }
  // Function key codes are 0x100 apart, so F3 is VAL_F1_VKEY + 0x200.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return (VAL_F1_VKEY + ((k - Qt::Key_F1) << 8)) | ModBits(m, true);
  bool chord = m & (Qt::ControlModifier | Qt::AltModifier);
  if (chord) {
    int b = 0;
    // With Ctrl the event's text may be a control character, so a chord is read from the key
    // first. Latin letters come out as capitals: Ctrl+z gives 'Z' with the Ctrl bit.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) b = 'A' + (k - Qt::Key_A);
    else if (k >= 0x20 && k < 0x7F) b = k;
    else if (k >= 0x400 && k < 0x500) b = ByteOf(QChar(char16_t(k)).toUpper().unicode());
    else if (!e->text().isEmpty() && e->text()[0].unicode() >= 0x20) b = ByteOf(e->text()[0].toUpper().unicode());
    // Shift stays with a Latin letter's chord (Ctrl+Shift+Z is not Ctrl+Z).
    return b ? (b | ModBits(m, b >= 'A' && b <= 'Z')) : 0;
  }
  QString t = e->text();
  // Plain typing takes the character from the text, which already accounts for Shift and the
  // keyboard layout, so no modifier bits are added.
  if (!t.isEmpty() && t[0].unicode() >= 0x20) return ByteOf(t[0].unicode());
  // Events without text fall back to the key itself.
  if (k == Qt::Key_Space) return ' ';
  if (k >= 0x20 && k < 0x7F) return k;
  return 0;
}

// The way back from a code to a Qt key press, used to replay replaced keys and to fake keystrokes.
// False means the code names no key, and then qtKey and mods must not be used.
bool KeyEventOf(int code, int *qtKey, Qt::KeyboardModifiers *mods, QString *text) {
  Qt::KeyboardModifiers m;
  if (code & VAL_MENUKEY_MODIFIER) m |= Qt::ControlModifier;
  if (code & VAL_UNDERLINE_MODIFIER) m |= Qt::AltModifier;
  if (code & VAL_SHIFT_MODIFIER) m |= Qt::ShiftModifier;
  // A code holds either a virtual key or a character; the virtual key wins if both are set.
  int vk = code & VAL_VKEY_MASK, b = code & VAL_ASCII_KEY_MASK;
  text->clear();
  if (vk) {
    if (vk >= VAL_F1_VKEY && vk <= VAL_F12_VKEY) *qtKey = Qt::Key_F1 + ((vk - VAL_F1_VKEY) >> 8);
    else {
      *qtKey = 0;
      for (const VKey &v : kVKeys)
        if (v.vkey == vk && v.qt != Qt::Key_Backtab && v.qt != Qt::Key_Enter) {
          *qtKey = v.qt;
          break;
        }
      if (!*qtKey) return false;
      // Qt expects Backtab for Shift+Tab, so this undoes the mapping in KeyCodeOf.
      if (vk == VAL_TAB_VKEY && (m & Qt::ShiftModifier)) *qtKey = Qt::Key_Backtab;
      // Real presses of these keys carry a control character as their text, so the replayed ones
      // do too.
      if (vk == VAL_ENTER_VKEY) *text = "\r";
      if (vk == VAL_TAB_VKEY && !(m & Qt::ShiftModifier)) *text = "\t";
      if (vk == VAL_BACKSPACE_VKEY) *text = "\b";
      if (vk == VAL_ESC_VKEY) *text = QString(QChar(27));
    }
    *mods = m;
    return true;
  }
  if (!b) return false;
  char32_t u = cp1251::ToUnicode((unsigned char)b);
  QChar ch = QChar(char16_t(u));
  if (b >= 'a' && b <= 'z') *qtKey = Qt::Key_A + (b - 'a');
  else if (b >= 'A' && b <= 'Z') *qtKey = Qt::Key_A + (b - 'A');
  else if (b == ' ') *qtKey = Qt::Key_Space;
  else *qtKey = ch.toUpper().unicode();
  if (m & (Qt::ControlModifier | Qt::AltModifier)) {
    // Ctrl with a capital gives the control character: Ctrl+C is 'C' - 'A' + 1 = 3. Other chords
    // are sent without text, so they type nothing.
    if (b >= 'A' && b <= 'Z' && (m & Qt::ControlModifier)) *text = QString(QChar(char16_t(b - 'A' + 1)));
  } else {
    *text = QString(ch);
    // A capital letter implies Shift, as on a real keyboard; KeySeqOf has to take it off again.
    if (ch.isUpper()) m |= Qt::ShiftModifier;
  }
  *mods = m;
  return true;
}

int ParseKeyName(const QString &s) { return uir::ParseKeyName(s.toStdString()); }

// An empty sequence stands for no shortcut. KeyEventOf adds Shift to a plain capital, so it is
// removed here: the code 'A' then answers to the A key without Shift.
QKeySequence KeySeqOf(int code) {
  int qk = 0;
  Qt::KeyboardModifiers m;
  QString t;
  if (!code || !KeyEventOf(code, &qk, &m, &t)) return QKeySequence();
  if (!(code & VAL_VKEY_MASK) && !(code & (VAL_MENUKEY_MODIFIER | VAL_UNDERLINE_MODIFIER))) m &= ~Qt::ShiftModifier;
  return QKeySequence(QKeyCombination(m, Qt::Key(qk)));
}

// ---------------------------------------------------------------- widget tags
void Tag(QWidget *w, int panel, int control) {
  // Owner and the event filter find the panel through these properties; control 0 marks a widget
  // of the panel itself.
  w->setProperty("uiPanel", panel);
  w->setProperty("uiCtrl", control);
}
namespace {
// The panel and control a widget belongs to (control 0: the panel itself).
bool Owner(QObject *o, int *panel, int *control) {
  // Goes up from the widget, since events often land on an inner part of a control, such as an
  // editor. The nearest tagged ancestor decides, and a handle that is no longer valid gives false.
  for (QObject *x = o; x; x = x->parent()) {
    QVariant p = x->property("uiPanel");
    if (p.isValid()) {
      *panel = p.toInt();
      *control = x->property("uiCtrl").toInt();
      return GetPanel(*panel) != nullptr;
    }
    // a window that is no panel (a file dialog, a message box) is not ours,
    // even when a panel is its parent
    if (x->isWidgetType() && static_cast<QWidget *>(x)->isWindow()) return false;
  }
  return false;
}

// A copy of a key event that the filter lets through untouched.
class UiKeyEvent : public QKeyEvent {
 public:
  using QKeyEvent::QKeyEvent;
};

// An indicator shows a value and is not changed by hand. These families react to a plain click or
// key, so their input is swallowed; the others are left to their widgets.
bool IndicatorBlocks(Control *c) {
  if (c->ctrlMode != VAL_INDICATOR) return false;
  switch (FamilyOf(c->style)) {
    case F_BUTTON: case F_CHECK: case F_SWITCH: case F_RING: case F_LIST: case F_COLOR: return true;
    default: return false;
  }
}

QPoint PanelPos(int panel, QWidget *w, QPointF local) {
  Panel *p = GetPanel(panel);
  if (!p || !p->canvas) return local.toPoint();
  // Both points are mapped to the window first, because the widget need not be a direct child of
  // the canvas. With the canvas at (0, 25), a widget at (40, 65) and a click at (5, 5), the result
  // is (45, 70) - (0, 25) = (45, 45).
  return w->mapTo(p->canvas->window(), local.toPoint()) - p->canvas->mapTo(p->canvas->window(), QPoint(0, 0));
}

// A mouse event that a child ignored reaches its parents as copies with the
// same time stamp; only the first delivery counts.
struct MouseSeen {
  quint64 ts = 0;
  int type = 0;
  int button = 0;
  QPoint global;
  // False until the first event, so the zeroes above cannot match a real one.
  bool valid = false;
};

// Enter and Esc as a person expects them on any panel. Enter presses the
// panel's default button unless the control with the focus takes Enter
// itself (an editable text box, a list, a table cell being edited); a
// number or text field takes it first, so its value is committed before.
// Esc presses the cancelling button, else it works as the close box (the
// close control), unless a table cell being edited takes it. A tab page or
// a child panel without such buttons passes the key to the panel holding it.
bool TakesKeyItself(Control *c, QObject *o, int key) {
  // a table's cell is being edited when the key goes to the cell's editor
  auto *view = qobject_cast<QAbstractItemView *>(c->w.data());
  // The cell editor is a widget inside the view, while keys for the table itself go to the view or
  // its viewport.
  const bool editingCell = view && o != view && o != view->viewport();
  if (key == VAL_ESC_VKEY) return editingCell;
  switch (FamilyOf(c->style)) {
    case F_TEXTBOX: case F_RICH: {
      // a text a person can edit takes Enter as a line break
      if (auto *pe = qobject_cast<QPlainTextEdit *>(c->w.data())) return !pe->isReadOnly();
      if (auto *te = qobject_cast<QTextEdit *>(c->w.data())) return !te->isReadOnly();
      // Reached when the widget is neither kind of text editor; the control's own flags then
      // decide.
      return !c->noEdit && c->ctrlMode != VAL_INDICATOR;
    }
    case F_LIST: return true;
    case F_TABLE: return editingCell;
    default: return false;
  }
}

// Returns true when the key was used up. Esc prefers the cancel button and takes the close control
// when the panel has none.
bool PressDefaultOrCancel(QObject *o, QKeyEvent *e, int panel, int control, int key) {
  if (key != VAL_ENTER_VKEY && key != VAL_ESC_VKEY) return false;
  Control *c = control ? GetCtrl(panel, control) : nullptr;
  if (c && TakesKeyItself(c, o, key)) return false;
  int owner = 0, target = 0;
  bool closeBox = false;
  // owner follows along, because the button found may belong to a panel above the one where the
  // key was pressed. The first panel with a target ends the search.
  for (Panel *p = GetPanel(panel); p && !target; p = GetPanel(p->tabOwner ? p->tabOwner : p->parent)) {
    if (key == VAL_ENTER_VKEY) {
      target = p->defaultCtrl;
    } else {
      target = p->cancelCtrl;
      if (!target && p->closeCtrl) {
        target = p->closeCtrl;
        closeBox = true;
      }
    }
    owner = p->handle;
  }
  Control *t = target ? GetCtrl(owner, target) : nullptr;
  // A button that could not be clicked does not answer to the key either; the key then goes on as
  // usual.
  if (!t || t->dimmed || !t->visible || t->ctrlMode == VAL_INDICATOR) return false;
  QPointer<QObject> guard(o);
  if (c && key == VAL_ENTER_VKEY) {
    // The focused control gets Enter first, so that a typed number is committed before the
    // button's callback reads it. The UiKeyEvent type lets the copy pass OnKey without starting
    // over.
    UiKeyEvent copy(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                    e->nativeModifiers(), e->text(), e->isAutoRepeat(), ushort(e->count()));
    QCoreApplication::sendEvent(o, &copy);
  }
  if (closeBox) FirePanel(owner, EVENT_CLOSE, 0, 0);
  // The steps above can run program code, which may have closed the panel or dimmed the button, so
  // the button is looked up and tested again.
  t = GetCtrl(owner, target);
  if (t && !t->dimmed && t->visible && t->ctrlMode != VAL_INDICATOR) FireCtrl(owner, target, EVENT_COMMIT, 0, 0);
  return true;
}

// Installed on the application, it sees events before their widgets do and turns them into panel
// and control events. A handler that returns true keeps the event from the widget.
class AppFilter : public QObject {
 public:
  bool eventFilter(QObject *o, QEvent *e) override {
    switch (e->type()) {
      case QEvent::KeyPress: return OnKey(o, static_cast<QKeyEvent *>(e));
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease: return OnMouse(o, static_cast<QMouseEvent *>(e));
      case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(e);
        // Remembered for MouseGlobal, which has no real pointer to ask on the offscreen platform.
        S().mouse = me->globalPosition().toPoint();
        S().mouseSeen = true;
        return false;
      }
      case QEvent::Close: return OnClose(o, static_cast<QCloseEvent *>(e));
      case QEvent::Resize:
      case QEvent::Move: return OnGeometry(o, e);
      case QEvent::WindowStateChange: return OnState(o, static_cast<QWindowStateChangeEvent *>(e));
      default: return false;
    }
  }

 private:
  MouseSeen seen_;

  // Order of a key press: the program's callback, shortcuts, Enter on a focused command button,
  // the default or cancel button, and last the widget itself. The first that takes the key ends
  // the chain.
  bool OnKey(QObject *o, QKeyEvent *e) {
    // This is a copy sent from below; handling it again would loop without end.
    if (dynamic_cast<UiKeyEvent *>(e)) return false;
    if (!o->isWidgetType()) return false;
    int panel = 0, control = 0;
    if (!Owner(o, &panel, &control)) return false;
    int key = KeyCodeOf(e);
    if (!key) return false;
    Control *c = control ? GetCtrl(panel, control) : nullptr;
    // Tab still gets through, so the focus can leave an indicator.
    if (c && IndicatorBlocks(c) && (key & VAL_VKEY_MASK) != VAL_TAB_VKEY) return true;
    // The callback may delete the widget; the guarded pointer turns null then.
    QPointer<QObject> guard(o);
    int token = PushKey(key);
    int r = control ? FireCtrl(panel, control, EVENT_KEYPRESS, key, token) : FirePanel(panel, EVENT_KEYPRESS, key, token);
    // The callback may have exchanged the key through SetKeyPressEventKey, so the code is read
    // before the entry is popped.
    int nk = KeyAt(token) ? KeyAt(token)->key : key;
    PopKey();
    // A non-zero answer swallows the key, and so does a widget or panel that went away in the
    // callback.
    if (r || !guard || !GetPanel(panel)) return true;
    if (HandleShortcut(panel, nk)) return true;
    if (!guard) return true;
    // Enter commits the command button that has the focus, as the run time does.
    if (nk == VAL_ENTER_VKEY && c && FamilyOf(c->style) == F_BUTTON && !c->dimmed && c->ctrlMode != VAL_INDICATOR) {
      FireCtrl(panel, control, EVENT_COMMIT, 0, 0);
      return true;
    }
    if (PressDefaultOrCancel(o, e, panel, control, nk)) return true;
    if (nk == key) {
      UiKeyEvent copy(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                      e->nativeModifiers(), e->text(), e->isAutoRepeat(), ushort(e->count()));
      QCoreApplication::sendEvent(o, &copy);
      // The widget answered on the copy, so its verdict is carried over to the event Qt is
      // delivering.
      e->setAccepted(copy.isAccepted());
    } else {
      int qk = 0;
      Qt::KeyboardModifiers m;
      QString t;
      // A replacement that names no key, such as 0, sends nothing, so the key is dropped.
      if (KeyEventOf(nk, &qk, &m, &t)) {
        UiKeyEvent copy(QEvent::KeyPress, qk, m, t);
        QCoreApplication::sendEvent(o, &copy);
      }
    }
    return true;
  }

  bool OnMouse(QObject *o, QMouseEvent *e) {
    S().mouse = e->globalPosition().toPoint();
    S().mouseSeen = true;
    if (!o->isWidgetType()) return false;
    MouseSeen now{e->timestamp(), int(e->type()), int(e->button()), e->globalPosition().toPoint(), true};
    // The same press offered to a parent widget after a child ignored it: reporting it again would
    // run the callback twice.
    if (seen_.valid && seen_.ts == now.ts && seen_.type == now.type && seen_.button == now.button &&
        seen_.global == now.global)
      return false;
    seen_ = now;
    int panel = 0, control = 0;
    if (!Owner(o, &panel, &control)) return false;
    QWidget *w = static_cast<QWidget *>(o);
    QPoint pp = PanelPos(panel, w, e->position());
    Control *c = control ? GetCtrl(panel, control) : nullptr;
    int ev = 0;
    bool left = e->button() == Qt::LeftButton, right = e->button() == Qt::RightButton;
    // Buttons other than left and right leave ev at 0, and no callback runs for them.
    if (e->type() == QEvent::MouseButtonPress) ev = left ? EVENT_LEFT_CLICK : right ? EVENT_RIGHT_CLICK : 0;
    else if (e->type() == QEvent::MouseButtonDblClick) ev = left ? EVENT_LEFT_DOUBLE_CLICK : right ? EVENT_RIGHT_DOUBLE_CLICK : 0;
    else ev = left ? EVENT_LEFT_CLICK_UP : right ? EVENT_RIGHT_CLICK_UP : 0;
    // A dimmed control reports no clicks.
    if (c && c->dimmed) return false;
    if (ev) {
      // tables report clicks on labels separately (see the table); a click in the
      // cells carries the panel position like every control
      int r = 0;
      QPointer<QObject> guard(o);
      // The vertical position comes first, then the horizontal one. A click on the bare panel is
      // reported when pressed, not when released.
      if (c) r = FireCtrl(panel, control, ev, pp.y(), pp.x());
      else if (ev != EVENT_LEFT_CLICK_UP && ev != EVENT_RIGHT_CLICK_UP) r = FirePanel(panel, ev, pp.y(), pp.x());
      // A popup menu's own loop ran the callback's mouse events through
      // here: the copies of this press that reach the parents still count
      // as delivered.
      seen_ = now;
      // The callback may have removed the widget or its panel, in which case there is nothing left
      // to deliver the click to.
      if (r || !guard || !GetPanel(panel)) return true;
      if (c && !GetCtrl(panel, control)) return true;
    }
    // The callback has seen the click; the widget must not, or the indicator could change.
    if (c && IndicatorBlocks(c)) return true;
    return false;
  }

  // For a live panel the request is refused and passed to the program instead, first as
  // EVENT_CLOSE and then as a commit of the close control. The window goes away if one of those
  // callbacks makes it.
  bool OnClose(QObject *o, QCloseEvent *e) {
    if (!o->isWidgetType() || !static_cast<QWidget *>(o)->isWindow()) return false;
    QVariant pv = o->property("uiPanel");
    if (!pv.isValid() || o->property("uiCtrl").toInt() != 0) return false;
    int panel = pv.toInt();
    Panel *p = GetPanel(panel);
    // A panel already being discarded is really closing, so Qt may go on.
    if (!p || p->discarding) return false;
    e->ignore();
    FirePanel(panel, EVENT_CLOSE, 0, 0);
    // EVENT_CLOSE may have discarded the panel, so it and its close control are looked up again.
    p = GetPanel(panel);
    if (p && p->closeCtrl && GetCtrl(panel, p->closeCtrl)) {
      Control *c = GetCtrl(panel, p->closeCtrl);
      if (!c->dimmed && c->ctrlMode != VAL_INDICATOR) FireCtrl(panel, p->closeCtrl, EVENT_COMMIT, 0, 0);
    }
    return true;
  }

  // Reports moves and resizes of top-level panels. expectGeom is the last geometry known; an event
  // that matches it brings no news and fires nothing.
  bool OnGeometry(QObject *o, QEvent *e) {
    if (!o->isWidgetType()) return false;
    QWidget *w = static_cast<QWidget *>(o);
    if (!w->isWindow()) return false;
    QVariant pv = w->property("uiPanel");
    if (!pv.isValid() || w->property("uiCtrl").toInt() != 0) return false;
    Panel *p = GetPanel(pv.toInt());
    if (!p || p->discarding || !w->isVisible()) return false;
    QRect g = PanelGeometry(p);
    if (g == p->expectGeom) return false;
    bool size = e->type() == QEvent::Resize;
    if (size) {
      if (g.size() == p->expectGeom.size()) return false;
      UpdateCanvasSize(p);
    } else if (g.topLeft() == p->expectGeom.topLeft()) return false;
    // Kept as a number because p may be gone after the first callback.
    int h = p->handle;
    // Stored before the callbacks, so a repeated event for this geometry stays quiet, even one
    // delivered while they run.
    p->expectGeom = g;
    FirePanel(h, size ? EVENT_PANEL_SIZING : EVENT_PANEL_MOVING, 0, 0);
    if (GetPanel(h)) FirePanel(h, size ? EVENT_PANEL_SIZE : EVENT_PANEL_MOVE, 0, 0);
    return false;
  }

  bool OnState(QObject *o, QWindowStateChangeEvent *e) {
    if (!o->isWidgetType()) return false;
    QWidget *w = static_cast<QWidget *>(o);
    QVariant pv = w->property("uiPanel");
    if (!pv.isValid() || !w->isWindow()) return false;
    // True on the change from minimized to another state, not on minimizing or maximizing.
    if ((e->oldState() & Qt::WindowMinimized) && !(w->windowState() & Qt::WindowMinimized))
      FirePanel(pv.toInt(), EVENT_QRX_WINDOW_BACK, 0, 0);
    return false;
  }
};

// Focus events follow the owner of the focus (panel and control), not every
// widget it passes through; while the program rebuilds a window they are quiet.
int g_focusPanel = 0, g_focusCtrl = 0;
// Order of reports: commit of a changed field, then lost focus for the old control and old panel,
// then got focus for the new panel and new control. Moves between inner widgets of one control
// report nothing.
void OnFocusChanged(QWidget *, QWidget *now) {
  if (S().focusQuiet) return;
  int np = 0, nc = 0;
  // Owner can fill in numbers and still return false for a panel that is gone, so both are
  // cleared.
  if (!(now && Owner(now, &np, &nc))) np = nc = 0;
  int op = g_focusPanel, oc = g_focusCtrl;
  if (np == op && nc == oc) return;
  // Updated before the callbacks: one that moves the focus again enters this function anew and
  // must compare with the new owner.
  g_focusPanel = np;
  g_focusCtrl = nc;
  // Remembers the control for later, such as for FakeKeystroke when no widget has the focus.
  // Moving to the bare panel keeps the old one.
  if (Panel *p = GetPanel(np))
    if (nc) p->activeCtrl = nc;
  if (op && oc) {
    Control *c = GetCtrl(op, oc);
    if (c && c->dirtySinceCommit && FamilyOf(c->style) != F_TABLE) {
      // leaving a changed text field commits it
      c->dirtySinceCommit = false;
      // A hot control reports the commit; for others the changed mark is cleared without an event.
      if (c->ctrlMode == VAL_HOT) FireCtrl(op, oc, EVENT_COMMIT, 0, 0);
    }
    // From here on each target is looked up again, since the step before it may have run program
    // code.
    if (GetCtrl(op, oc)) FireCtrl(op, oc, EVENT_LOST_FOCUS, 0, 0);
  }
  if (op && op != np && GetPanel(op)) FirePanel(op, EVENT_LOST_FOCUS, 0, 0);
  if (np && op != np && GetPanel(np)) FirePanel(np, EVENT_GOT_FOCUS, 0, 0);
  if (np && nc && GetCtrl(np, nc)) FireCtrl(np, nc, EVENT_GOT_FOCUS, 0, 0);
}

// Made by the first InstallMainCallback and null until then.
QTimer *g_idle = nullptr;
}  // namespace

// Path of the Qt catalog that loaded, empty if none did.
std::string g_qtTranslation;

void EnsureApp() {
  // The work is done once; entry points below call this first, so they can be used without a
  // separate start-up call.
  if (QApplication::instance()) return;
  // Without a display Qt would end the program at start, so drawing goes to memory. A platform set
  // in the environment is respected.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty() && qgetenv("DISPLAY").isEmpty() && qgetenv("WAYLAND_DISPLAY").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv, so they have to outlive this function.
  static int argc = 1;
  static char name[] = "QRX6483";
  static char *argv[] = {name, nullptr};
  auto *app = new QApplication(argc, argv);
  // Qt takes the locale from the environment; the program's printf/strtod
  // texts always use a decimal point.
  setlocale(LC_NUMERIC, "C");
  // Closing the last window must not end a running loop; RunUserInterface ends through
  // QuitUserInterface instead.
  app->setQuitOnLastWindowClosed(false);
  // Qt's own dialogs (file selection, printing, standard buttons) speak Russian
  // like the rest of the program
  static const char *const catalogs[] = {"qtbase", "qt"};
  // The first catalog that loads is used; a translator that found nothing is deleted at once.
  for (const char *cat : catalogs) {
    auto *tr = new QTranslator(app);
    if (tr->load(QLocale(QLocale::Russian, QLocale::Russia), cat, "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(tr);
      g_qtTranslation = tr->filePath().toStdString();
      break;
    }
    delete tr;
  }
  app->installEventFilter(new AppFilter);
  QObject::connect(app, &QApplication::focusChanged, app, &OnFocusChanged);
  // The same 13 pixels that MakeFont falls back to.
  QFont f = QApplication::font();
  f.setPixelSize(13);
  QApplication::setFont(f);
}

}  // namespace ui

// ---------------------------------------------------------------- Qt bridge
QWidget *UiCtrlWidget(int panel, int control) {
  Control *c = GetCtrl(panel, control);
  return c ? c->w.data() : nullptr;
}
QWidget *UiPanelWidget(int panel) {
  Panel *p = GetPanel(panel);
  return p ? p->win.data() : nullptr;
}
QString UiToQString(const char *text) { return Q(text); }
QString UiToQString(const std::string &text) { return Q(text); }
std::string UiFromQString(const QString &text) { return W(text); }
void UiEnsureApplication() { EnsureApp(); }

int UiStartRunTime(int needDisplay) {
  // Tested before EnsureApp, which would quietly choose the offscreen platform. Once the
  // application exists the question is settled and the test is skipped.
  if (!QApplication::instance() && needDisplay && qgetenv("QT_QPA_PLATFORM").isEmpty() &&
      qgetenv("DISPLAY").isEmpty() && qgetenv("WAYLAND_DISPLAY").isEmpty())
    return -1;
  EnsureApp();
  return QApplication::instance() ? 0 : -1;
}

int UiSavePanelImage(int panel, const char *pngPath) {
  Panel *p = GetPanel(panel);
  // A null path is reported with the same code as a missing panel or window.
  if (!p || !p->win || !pngPath) return UIE_INVALID_PANEL;
  QPixmap shot = p->win->grab();
  return !shot.isNull() && shot.save(QString::fromStdString(SysDiskPath(pngPath)), "PNG") ? 0 : -1;
}

const char *UiQtTranslationFile() { return ui::g_qtTranslation.c_str(); }

// ---------------------------------------------------------------- callbacks
int InstallCtrlCallback(int panel, int control, CtrlCallbackPtr fn, void *data) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  c->cb = fn;
  c->cbData = data;
  // The name belonged to the callback being replaced. A null fn removes the callback, since
  // FireCtrl tests for it.
  c->cbName.clear();
  return 0;
}
int InstallPanelCallback(int panel, PanelCallbackPtr fn, void *data) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  p->cb = fn;
  p->cbData = data;
  p->cbName.clear();
  return 0;
}
// A null fn takes the main callback off and stops idle events too, whatever idle says.
int InstallMainCallback(MainCallbackPtr fn, void *data, int idle) {
  EnsureApp();
  S().mainCb = fn;
  S().mainCbData = data;
  S().idleEvents = idle && fn;
  if (!g_idle) {
    g_idle = new QTimer(qApp);
    QObject::connect(g_idle, &QTimer::timeout, [] {
      // Tested at the tick, since a callback may change either setting between ticks.
      if (S().mainCb && S().idleEvents) S().mainCb(0, 0, EVENT_IDLE, S().mainCbData, 0, 0);
    });
  }
  // Starting a running timer restarts it, so this also applies a new rate.
  if (S().idleEvents) g_idle->start(S().idleRateMs);
  else g_idle->stop();
  return 0;
}
int SetIdleEventRate(int ms) {
  // With 0 the timer would fire whenever Qt has nothing else to do, so 1 ms is the least.
  S().idleRateMs = ms < 1 ? 1 : ms;
  // A stopped timer picks the rate up when InstallMainCallback starts it.
  if (g_idle && g_idle->isActive()) g_idle->start(S().idleRateMs);
  return 0;
}
// Goes straight to the control's callback, past the main callback, so its answer comes back
// untouched. With none installed the call succeeds and the result is 0.
int CallCtrlCallback(int panel, int control, int event, int d1, int d2, int *result) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  int r = c->cb ? c->cb(panel, control, event, c->cbData, d1, d2) : 0;
  if (result) *result = r;
  return 0;
}
int CallPanelCallback(int panel, int event, int d1, int d2, int *result) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  int r = p->cb ? p->cb(panel, event, p->cbData, d1, d2) : 0;
  if (result) *result = r;
  return 0;
}
// An item without a callback is not an error. The main callback is not asked.
int CallMenuCallback(int menuBar, int item, int panel) {
  MenuBar *b = GetBar(menuBar);
  if (!b) return UIE_INVALID_MENU_BAR;
  auto it = b->nodes.find(item);
  if (it == b->nodes.end()) return UIE_INVALID_MENU_ITEM;
  if (it->second.cb) it->second.cb(menuBar, item, it->second.cbData, panel);
  return 0;
}

// ---------------------------------------------------------------- the pump
namespace {
// Calls posted before UiTestDropDeferredCalls moved it on are not made.
std::atomic<unsigned> g_deferredRound{0};
}  // namespace

int PostDeferredCall(DeferredCallbackPtr fn, void *data) {
  if (!fn) return UIE_INVALID_VALUE;
  if (!QApplication::instance()) EnsureApp();  // the first use of the layer is on the main thread
  // The round at posting time travels with the call; if UiTestEndTest has moved on by the time it
  // is due, fn is not run.
  const unsigned round = g_deferredRound.load();
  // Queued, so fn runs on the thread of the application object at a later event pass, even when
  // posted from that same thread. data must stay valid until then.
  QMetaObject::invokeMethod(
      qApp, [fn, data, round] { if (round == g_deferredRound.load()) fn(data); }, Qt::QueuedConnection);
  return 0;
}

void UiTestEndTest() {
  ++g_deferredRound;
  UiTestForgetWhens();
  if (!QApplication::instance()) return;
  // The window system's events of its windows (an activation the platform
  // queued when a window was shown) arrive now, not in the next test; a
  // hidden window can stay the active one where no window manager takes the
  // activation away (offscreen): the next test starts with none.
  ++S().focusQuiet;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // Focus is cleared in the active window and then in each top-level window, because a window
  // remembers a focus widget of its own.
  if (QWidget *f = QApplication::focusWidget()) f->clearFocus();
  for (QWidget *w : QApplication::topLevelWidgets())
    if (QWidget *f = w->focusWidget()) f->clearFocus();
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  QApplication::setActiveWindow(nullptr);
  QT_WARNING_POP
  --S().focusQuiet;
  // The focus handler was quiet above and did not record the focus going, so its record is reset
  // by hand.
  g_focusPanel = g_focusCtrl = 0;
  // Objects given up with deleteLater (the menus a rebuilt bar replaced) go
  // now: a test never returns to an event loop, which would delete them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {
// Keeps a program that polls in a loop from using a whole processor: one policy gives up the time
// slice, the next sleeps a millisecond, and otherwise it returns at once.
void Sleepy() {
  if (S().sleepPolicy == VAL_SLEEP_SOME) QThread::yieldCurrentThread();
  else if (S().sleepPolicy == VAL_SLEEP_MORE) QThread::msleep(1);
}
}  // namespace

int ProcessSystemEvents(void) {
  EnsureApp();
  // With no display left there is nothing to pump; the call still counts as success.
  if (DisplayGone()) return 0;
  // What was given up with deleteLater outside any event (the program's
  // start-up, its own loop) is never deleted by Qt, which waits for an event
  // loop the program does not run: every later pass of posted events would
  // look it over again. With no callback of the program on the stack nothing
  // can still be using it.
  if (S().dispatching == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Deferred calls queued so far run here, before new input is read.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  Sleepy();
  return 0;
}
// Layout comes first, because it can move widgets that the update requests then paint. Input and
// deferred calls stay queued, so a click is not handled in the middle of a drawing pass.
int ProcessDrawEvents(void) {
  EnsureApp();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
  return 0;
}
int SetSleepPolicy(int policy) {
  // The test takes the policies as ordered values from NONE to MORE.
  if (policy < VAL_SLEEP_NONE || policy > VAL_SLEEP_MORE) return UIE_INVALID_VALUE;
  S().sleepPolicy = policy;
  return 0;
}
int GetSleepPolicy(void) { return S().sleepPolicy; }

int RunUserInterface(void) {
  EnsureApp();
  if (DisplayGone()) return 0;
  QEventLoop loop;
  // Loops can nest when a callback runs the interface again. The stack holds the address of a
  // local, so the pop must follow exec directly.
  S().loops.push_back(&loop);
  int code = loop.exec();
  S().loops.pop_back();
  return code;
}
int QuitUserInterface(int code) {
  // Ends the innermost loop alone; an outer one needs a call of its own after the inner one has
  // returned. With no loop running the call fails.
  if (S().loops.empty()) return UIE_GENERAL;
  S().loops.back()->exit(code);
  return 0;
}

int SetWaitCursor(int on) {
  EnsureApp();
  // Qt stacks override cursors. The flag keeps it to one entry, so turning the cursor on twice
  // still takes a single off.
  if (on && !S().waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!on && S().waitCursor) QApplication::restoreOverrideCursor();
  S().waitCursor = on ? 1 : 0;
  return 0;
}
int GetWaitCursorState(void) { return S().waitCursor; }
int SetMouseCursor(int style) {
  EnsureApp();
  // A style not listed here gives the arrow.
  Qt::CursorShape sh = style == VAL_HOUR_GLASS_CURSOR ? Qt::WaitCursor
                       : style == VAL_CROSS_HAIR_CURSOR ? Qt::CrossCursor
                       : style == VAL_POINTING_FINGER_CURSOR ? Qt::PointingHandCursor
                       : style == VAL_NO_CURSOR ? Qt::BlankCursor : Qt::ArrowCursor;
  // The shape is set on the canvases that exist now; a panel made later is not reached from here.
  for (int i = 1; i < kMaxHandles; ++i)
    if (Panel *p = S().panels[i])
      if (p->canvas) p->canvas->setCursor(sh);
  return 0;
}

// The keys are posted, not sent: the call returns first, and the press goes through AppFilter like
// a real one at a later event pass.
int FakeKeystroke(int keyCode) {
  EnsureApp();
  int qk = 0;
  Qt::KeyboardModifiers m;
  QString t;
  if (!KeyEventOf(keyCode, &qk, &m, &t)) return UIE_INVALID_VALUE;
  QWidget *target = QApplication::focusWidget();
  // Without a focused widget the key goes to the active panel: to its last active control, else to
  // its canvas.
  if (!target) {
    int ap = GetActivePanel();
    Panel *p = GetPanel(ap);
    if (p) {
      Control *c = FindCtrl(p, p->activeCtrl);
      target = c ? FocusTarget(c) : p->canvas.data();
    }
  }
  if (!target) return UIE_GENERAL;
  QPointer<QWidget> tp(target);
  // Qt takes over the posted events and deletes them.
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, qk, m, t));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, qk, m, t));
  return 0;
}
// As FakeKeystroke, but to the given control whatever has the focus, so a
// program can type into a box of its own.
int FakeCtrlKeystroke(int panel, int control, int keyCode) {
  EnsureApp();
  Control *c = GetCtrl(panel, control);
  if (!c) return UIE_INVALID_CONTROL;
  int qk = 0;
  Qt::KeyboardModifiers m;
  QString t;
  if (!KeyEventOf(keyCode, &qk, &m, &t)) return UIE_INVALID_VALUE;
  QWidget *target = FocusTarget(c);
  if (!target) return UIE_GENERAL;
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, qk, m, t));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, qk, m, t));
  return 0;
}
int MakeApplicationActive(void) {
  EnsureApp();
  for (int i = 1; i < kMaxHandles; ++i) {
    Panel *p = S().panels[i];
    // If a top-level panel is already active there is nothing to do, and the order of the windows
    // stays as it is.
    if (p && !p->parent && p->win && p->win->isVisible() && p->win->isActiveWindow()) return 0;
  }
  int ap = GetActivePanel();
  // The active panel may be a child, so the panel at the top of its chain is the one raised.
  Panel *p = GetPanel(TopPanelOf(ap));
  if (!p || !p->win) return 0;
  // The focus stays with the application the person works in: the program
  // only asks the desktop for attention.
  if (!ProgramHoldsFocus()) {
    QApplication::alert(p->win->window());
    return 0;
  }
  p->win->raise();
  ActivateWindow(p->win);
  return 0;
}

// ---------------------------------------------------------------- mouse and screens
namespace {
// The offscreen platform has no pointer, so the position last recorded by AppFilter is used;
// elsewhere the system is asked.
QPoint MouseGlobal() {
  if (QGuiApplication::platformName() == "offscreen" || S().mouseSeen) {
    if (QGuiApplication::platformName() == "offscreen") return S().mouse;
  }
  return QCursor::pos();
}
// Asks for the keys held at this moment, not those of the last event, and gives the same bits that
// key codes carry.
int Mods() {
  Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  int r = 0;
  if (m & Qt::ControlModifier) r |= VAL_MENUKEY_MODIFIER;
  if (m & Qt::ShiftModifier) r |= VAL_SHIFT_MODIFIER;
  if (m & Qt::AltModifier) r |= VAL_UNDERLINE_MODIFIER;
  return r;
}
}  // namespace

int GetRelativeMouseState(int panel, int control, int *x, int *y, int *left, int *right, int *mods) {
  EnsureApp();
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  QPoint g = MouseGlobal();
  QPoint o = p->canvas ? p->canvas->mapToGlobal(QPoint(0, 0)) : QPoint();
  // Position from the canvas corner, less the control's corner when one is given. Mouse at (130,
  // 90), canvas at (100, 50), control at (10, 10): (30, 40) for the panel, (20, 30) for the
  // control.
  QPoint r = g - o;
  if (control) {
    Control *c = FindCtrl(p, control);
    if (!c) return UIE_INVALID_CONTROL;
    if (c->w) r -= c->w->geometry().topLeft();
  }
  Qt::MouseButtons b = QGuiApplication::mouseButtons();
  // Null pointers are skipped, so a caller can ask for part of the state.
  if (x) *x = r.x();
  if (y) *y = r.y();
  if (left) *left = (b & Qt::LeftButton) ? 1 : 0;
  if (right) *right = (b & Qt::RightButton) ? 1 : 0;
  if (mods) *mods = Mods();
  return 0;
}
int GetGlobalMouseState(int *panel, int *x, int *y, int *left, int *right, int *mods) {
  EnsureApp();
  QPoint g = MouseGlobal();
  if (panel) {
    *panel = 0;
    QWidget *w = QApplication::widgetAt(g);
    int pp = 0, cc = 0;
    // 0 stands for a place outside the program's panels.
    if (w && Owner(w, &pp, &cc)) *panel = pp;
  }
  Qt::MouseButtons b = QGuiApplication::mouseButtons();
  if (x) *x = g.x();
  if (y) *y = g.y();
  if (left) *left = (b & Qt::LeftButton) ? 1 : 0;
  if (right) *right = (b & Qt::RightButton) ? 1 : 0;
  if (mods) *mods = Mods();
  return 0;
}
int GetScreenSize(int *height, int *width) {
  EnsureApp();
  QScreen *s = QGuiApplication::primaryScreen();
  // A usable size is returned even when Qt has no primary screen.
  QRect g = s ? s->geometry() : QRect(0, 0, 1024, 768);
  if (height) *height = g.height();
  if (width) *width = g.width();
  return 0;
}
// Monitors are numbered from 1 in the order Qt lists the screens.
int GetMonitorFromPoint(int x, int y, int *id) {
  EnsureApp();
  auto screens = QGuiApplication::screens();
  for (int i = 0; i < screens.size(); ++i)
    if (screens[i]->geometry().contains(x, y)) {
      *id = i + 1;
      return 0;
    }
  // A point between or beyond the screens counts as being on the primary one.
  return GetPrimaryMonitor(id);
}
int GetPrimaryMonitor(int *id) {
  EnsureApp();
  auto screens = QGuiApplication::screens();
  // indexOf gives -1 when there is no primary screen in the list; the number is then 1.
  int i = int(screens.indexOf(QGuiApplication::primaryScreen()));
  *id = i < 0 ? 1 : i + 1;
  return 0;
}
int GetMonitorFromPanel(int panel, int *id) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  QWidget *w = p->win ? p->win->window() : nullptr;
  QScreen *s = w ? w->screen() : nullptr;
  auto screens = QGuiApplication::screens();
  int i = s ? int(screens.indexOf(s)) : -1;
  // A panel without a window or screen falls back to the primary monitor.
  if (i < 0) return GetPrimaryMonitor(id);
  *id = i + 1;
  return 0;
}
int GetMonitorAttribute(int id, int attr, int *v) {
  EnsureApp();
  auto screens = QGuiApplication::screens();
  // Numbers run from 1 to the screen count, one above the list index.
  if (id < 1 || id > screens.size()) return UIE_INVALID_VALUE;
  QScreen *s = screens[id - 1];
  QRect g = s->geometry();
  switch (attr) {
    case ATTR_TOP: *v = g.top(); break;
    case ATTR_LEFT: *v = g.left(); break;
    case ATTR_WIDTH: *v = g.width(); break;
    case ATTR_HEIGHT: *v = g.height(); break;
    case ATTR_PRIMARY_MONITOR: *v = s == QGuiApplication::primaryScreen(); break;
    // Each monitor leads to the one after it and the last gives 0, so a caller can loop until 0.
    case ATTR_NEXT_MONITOR: *v = id < screens.size() ? id + 1 : 0; break;
    case ATTR_DPI: *v = int(std::lround(s->logicalDotsPerInchX())); break;
    default: return UIE_INVALID_ATTRIBUTE;
  }
  return 0;
}

int GetTextDisplaySize(const char *text, const char *font, int pointSize, int *height, int *width) {
  EnsureApp();
  QFontMetrics fm(MakeFont(font ? font : "", pointSize, false, false, false));
  // The huge rectangle keeps ordinary text from running out of room; line breaks in the text still
  // add height. MakeFont built the font, so the size counts in pixels.
  QRect r = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, Q(text));
  if (height) *height = r.height();
  if (width) *width = r.width();
  return 0;
}

// ---------------------------------------------------------------- bitmaps
namespace ui {
namespace {
// A bitmap's number is its index plus 1. Discarded bitmaps leave a null slot, so the other numbers
// do not shift.
std::vector<std::unique_ptr<QImage>> &Bitmaps() {
  static std::vector<std::unique_ptr<QImage>> b;
  return b;
}
}  // namespace
QImage *GetBitmap(int id) {
  // The table keeps ownership. The pointer holds until DiscardBitmap, even if the table grows,
  // since the images are separate allocations.
  if (id < 1 || id > int(Bitmaps().size())) return nullptr;
  return Bitmaps()[id - 1].get();
}
int AddBitmap(const QImage &img) {
  auto &b = Bitmaps();
  // The lowest free slot is used again, so a discarded number can come back for a different image.
  for (size_t i = 0; i < b.size(); ++i)
    if (!b[i]) {
      b[i] = std::make_unique<QImage>(img);
      return int(i + 1);
    }
  b.push_back(std::make_unique<QImage>(img));
  return int(b.size());
}
// A file that cannot be read gives a null image; the caller has to test for that.
QImage LoadImageFile(const char *path) {
  QImage img;
  img.load(QPath(path));
  return img;
}
}  // namespace ui

int GetBitmapFromFile(const char *fileName, int *id) {
  EnsureApp();
  QImage img = LoadImageFile(fileName);
  if (img.isNull()) return Fail(UIE_FILE_NOT_FOUND, std::string("cannot read the image ") + (fileName ? fileName : ""));
  *id = AddBitmap(img);
  return 0;
}
int NewBitmapFromData(const void *data, size_t size, int *id) {
  EnsureApp();
  QImage img;
  // Qt recognises the image format from the bytes themselves.
  if (!data || !img.loadFromData(static_cast<const uchar *>(data), int(size))) return UIE_INVALID_BITMAP;
  *id = AddBitmap(img);
  return 0;
}
// Builds a 32-bit image pixel by pixel from packed rows. bits must hold height rows of bytesPerRow
// bytes, and a colour table needs an entry for each value the depth allows: 2, 16 or 256. id is
// written on success alone.
int NewBitmap(int bytesPerRow, int depth, int width, int height, const int *colorTable,
              const unsigned char *bits, const unsigned char *mask, int *id) {
  EnsureApp();
  if (width <= 0 || height <= 0 || !bits) return UIE_INVALID_VALUE;
  // Whole bytes per row, rounded up: 10 pixels at depth 1 take (10 + 7) / 8 = 2.
  if (bytesPerRow <= 0) bytesPerRow = (width * depth + 7) / 8;
  QImage img(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    const unsigned char *row = bits + size_t(y) * bytesPerRow;
    for (int x = 0; x < width; ++x) {
      int rgb = 0;
      switch (depth) {
        // The leftmost pixel is the highest bit, so pixel 2 is shifted down by 5. Without a table
        // 1 is black and 0 is white.
        case 1: rgb = colorTable ? colorTable[(row[x / 8] >> (7 - x % 8)) & 1] : ((row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 0xFFFFFF); break;
        // The even pixel sits in the high half of the byte. Without a table the value becomes a
        // grey, so 8 gives 0x888888 and 15 gives white.
        case 4: { int v = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15; rgb = colorTable ? colorTable[v] : v * 0x111111; break; }
        // Without a table the byte is spread over the three channels: 0x40 gives 0x404040.
        case 8: rgb = colorTable ? colorTable[row[x]] : row[x] * 0x010101; break;
        case 24: rgb = (row[x * 3] << 16) | (row[x * 3 + 1] << 8) | row[x * 3 + 2]; break;
        // The first of the four bytes is skipped, so it does not act as alpha; transparency comes
        // from mask alone.
        case 32: rgb = (row[x * 4 + 1] << 16) | (row[x * 4 + 2] << 8) | row[x * 4 + 3]; break;
        default: return UIE_INVALID_VALUE;
      }
      bool opaque = true;
      if (mask) {
        int mbpr = ((width + 15) / 16) * 2;  // mask rows are padded to 16 bits
        // A set bit keeps the pixel. For 20 pixels a mask row is ((20 + 15) / 16) * 2 = 4 bytes.
        opaque = (mask[size_t(y) * mbpr + x / 8] >> (7 - x % 8)) & 1;
      }
      img.setPixel(x, y, opaque ? (0xFF000000u | unsigned(rgb & 0xFFFFFF)) : 0u);
    }
  }
  *id = AddBitmap(img);
  return 0;
}
int GetBitmapInfo(int id, int *w, int *h) {
  QImage *img = GetBitmap(id);
  if (!img) return UIE_INVALID_BITMAP;
  if (w) *w = img->width();
  if (h) *h = img->height();
  return 0;
}
// The image is given as 24-bit RGB, whatever it was made from. A first call with null bits tells
// the size; the buffer then needs width * 3 * height bytes. The colour table and mask arguments
// are not filled.
int GetBitmapData(int id, int *bpr, int *depth, int *w, int *h, int *, unsigned char *bits, unsigned char *) {
  QImage *img = GetBitmap(id);
  if (!img) return UIE_INVALID_BITMAP;
  QImage rgb = img->convertToFormat(QImage::Format_RGB888);
  if (bpr) *bpr = rgb.width() * 3;
  if (depth) *depth = 24;
  if (w) *w = rgb.width();
  if (h) *h = rgb.height();
  // Qt pads its rows to 4 bytes, so they are copied one at a time: 5 pixels are 15 bytes here but
  // 16 in the image.
  if (bits)
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(bits + size_t(y) * rgb.width() * 3, rgb.constScanLine(y), size_t(rgb.width()) * 3);
  return 0;
}
int DiscardBitmap(int id) {
  if (!GetBitmap(id)) return UIE_INVALID_BITMAP;
  // The slot stays, empty, so the other numbers keep their meaning and AddBitmap can fill it.
  Bitmaps()[size_t(id - 1)].reset();
  return 0;
}
