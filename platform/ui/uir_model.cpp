/*
 * Reads an XML description of panels, controls and menu bars into a File and refuses it at the
 * first thing that is wrong. Parse loads the bytes, ParseText has ReadNode turn them into a Node
 * tree with line numbers, and Build walks that tree to make the panel, control and menu
 * definitions and to number them. Checker then tests the attributes against the schemas, once the
 * lists it looks names up in are complete. The definitions keep pointers into the Node tree, so
 * the tree must stay in place and unchanged while they are used.
 */
#include "platform/ui/uir_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>

#include "platform/sys/cp1251.h"
#include "platform/ui/ui.h"

namespace uir {

// Null means the attribute is absent, which callers tell apart from an empty one. The pointer
// leads into attrs and dies when that list changes.
const std::string *Node::Attr(const std::string &name) const {
  for (auto &a : attrs)
    if (a.first == name) return &a.second;
  return nullptr;
}
// attrLines runs parallel to attrs. The element's own line stands in when the attribute is missing
// or has no recorded line.
int Node::LineOf(const std::string &name) const {
  for (size_t i = 0; i < attrs.size(); ++i)
    if (attrs[i].first == name) return i < attrLines.size() ? attrLines[i] : line;
  return line;
}
// The default replaces an absent attribute, not an empty one: name="" gives the empty text.
std::string Node::Get(const std::string &name, const std::string &dflt) const {
  const std::string *a = Attr(name);
  return a ? *a : dflt;
}

// Returns 0 for an unknown kind, which PanelBody takes as "no style". Some kinds share a style
// ("list" and "checklist" both give CTRL_LIST), so the kind cannot be recovered from the style;
// ControlDef keeps both.
int StyleOfKind(const std::string &k) {
  static const std::map<std::string, int> kinds = {
      {"numeric", CTRL_NUMERIC}, {"thermometer", CTRL_NUMERIC_THERMOMETER}, {"color", CTRL_COLOR_NUMERIC},
      {"string", CTRL_STRING}, {"textbox", CTRL_TEXT_BOX}, {"checkbox", CTRL_CHECK_BOX},
      {"picturecheckbox", CTRL_PICTURE_CHECK_BOX}, {"radio", CTRL_ROUND_RADIO_BUTTON},
      {"binaryswitch", CTRL_BINARY_SWITCH}, {"togglebutton", CTRL_TOGGLE_BUTTON},
      {"picturetogglebutton", CTRL_PICTURE_TOGGLE_BUTTON}, {"ring", CTRL_RING}, {"menuring", CTRL_MENU_RING},
      {"picturering", CTRL_PICTURE_RING}, {"list", CTRL_LIST}, {"checklist", CTRL_LIST}, {"table", CTRL_TABLE},
      {"button", CTRL_SQUARE_COMMAND_BUTTON}, {"picturebutton", CTRL_PICTURE_COMMAND_BUTTON},
      {"textmsg", CTRL_TEXT_MSG}, {"picture", CTRL_PICTURE}, {"decoration", CTRL_RAISED_BOX},
      {"recessedbox", CTRL_RECESSED_BOX}, {"flatbox", CTRL_FLAT_BOX}, {"hsplitter", CTRL_HORIZONTAL_SPLITTER},
      {"vsplitter", CTRL_VERTICAL_SPLITTER}, {"graph", CTRL_GRAPH}, {"gauge", CTRL_GAUGE}, {"timer", CTRL_TIMER},
      {"tab", CTRL_TABS}, {"richtext", CTRL_ACTIVEX}, {"led", CTRL_ROUND_LED}, {"squareled", CTRL_SQUARE_LED}};
  auto it = kinds.find(k);
  return it == kinds.end() ? 0 : it->second;
}

// Turns backslash escapes into single bytes in one pass from left to right. An escape it does not
// know stays as written, backslash included: \q remains \q.
std::string Unescape(const std::string &s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied like an ordinary character.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      r += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n': r += '\n'; break;
      case 't': r += '\t'; break;
      case 'e': r += '\033'; break;
      case '\\': r += '\\'; break;
      case 'x': {
        int v = 0, n = 0;
        // Stops after two hex digits, so text may follow directly: \x41b gives 4 * 16 + 1 = 65,
        // the letter A, and then a plain b.
        while (n < 2 && i + 1 < s.size() && isxdigit((unsigned char)s[i + 1])) {
          char h = s[++i];
          v = v * 16 + (isdigit((unsigned char)h) ? h - '0' : (tolower(h) - 'a' + 10));
          ++n;
        }
        r += char(v);
        break;
      }
      default:
        // Octal takes up to three digits, this first one included: \101 runs 1, 1 * 8 + 0 = 8, 8 *
        // 8 + 1 = 65, again the letter A.
        if (c >= '0' && c <= '7') {
          int v = c - '0', n = 1;
          while (n < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
            v = v * 8 + (s[++i] - '0');
            ++n;
          }
          r += char(v);
        } else {
          r += '\\';
          r += c;
        }
    }
  }
  return r;
}

// Turns a shortcut text into a key code with modifier bits or-ed in. Empty text gives 0, meaning
// no key, and text that is no key gives -1, so callers must test for a negative result rather than
// for zero.
int ParseKeyName(const std::string &utf8) {
  QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).trimmed();
  if (s.isEmpty()) return 0;
  bool ok = false;
  // A hex number is taken as a finished code and returned as it stands, without a look at
  // modifiers. If the digits do not parse, ok stays false and the text goes on to the name lookup.
  int n = s.startsWith("0x", Qt::CaseInsensitive) ? s.mid(2).toInt(&ok, 16) : 0;
  if (ok) return n;
  QStringList parts = s.split('+');
  int mods = 0;
  QString key = parts.takeLast();
  // "Ctrl++" splits into "Ctrl" and two empty parts. takeLast removed one of them; the other has
  // to go too, or the loop below would refuse it as an unknown modifier.
  if (key.isEmpty() && !parts.isEmpty()) {  // "Ctrl++"
    key = "+";
    parts.removeLast();
  }
  for (const QString &p : parts) {
    QString m = p.trimmed().toLower();
    if (m == "ctrl" || m == "control") mods |= VAL_MENUKEY_MODIFIER;
    else if (m == "shift") mods |= VAL_SHIFT_MODIFIER;
    else if (m == "alt") mods |= VAL_UNDERLINE_MODIFIER;
    else return -1;
  }
  QString k = key.trimmed().toLower();
  static const std::pair<const char *, int> names[] = {
      {"esc", VAL_ESC_VKEY}, {"escape", VAL_ESC_VKEY}, {"enter", VAL_ENTER_VKEY}, {"return", VAL_ENTER_VKEY},
      {"tab", VAL_TAB_VKEY}, {"backspace", VAL_BACKSPACE_VKEY}, {"insert", VAL_INSERT_VKEY}, {"ins", VAL_INSERT_VKEY},
      {"delete", VAL_FWD_DELETE_VKEY}, {"del", VAL_FWD_DELETE_VKEY}, {"home", VAL_HOME_VKEY}, {"end", VAL_END_VKEY},
      {"pageup", VAL_PAGE_UP_VKEY}, {"pgup", VAL_PAGE_UP_VKEY}, {"pagedown", VAL_PAGE_DOWN_VKEY},
      {"pgdn", VAL_PAGE_DOWN_VKEY}, {"up", VAL_UP_ARROW_VKEY}, {"down", VAL_DOWN_ARROW_VKEY},
      {"left", VAL_LEFT_ARROW_VKEY}, {"right", VAL_RIGHT_ARROW_VKEY}};
  for (auto &nm : names)
    if (k == nm.first) return nm.second | mods;
  // Shift is dropped for the space bar, so "Shift+Space" and "Space" give the same code.
  if (k == "space") return ' ' | (mods & ~VAL_SHIFT_MODIFIER);
  // The length test leaves a lone "f" to the single-character case below. Function keys lie 256
  // apart: F5 is VAL_F1_VKEY + (4 << 8), that is 1024 above F1.
  if (k.size() >= 2 && k[0] == 'f') {
    int f = k.mid(1).toInt(&ok);
    if (ok && f >= 1 && f <= 12) return (VAL_F1_VKEY + ((f - 1) << 8)) | mods;
  }
  // Works on key, not on the lower-cased k, so a plain letter keeps its case. With Ctrl or Alt it
  // is made upper case, which gives "Ctrl+c" and "Ctrl+C" one code; Shift alone does not change
  // it.
  if (key.trimmed().size() == 1) {
    QChar c = key.trimmed()[0];
    if (mods & (VAL_MENUKEY_MODIFIER | VAL_UNDERLINE_MODIFIER)) c = c.toUpper();
    // The code of a character is its Windows-1251 byte; a character without one ends in -1.
    int b = cp1251::FromUnicode(c.unicode());
    if (b > 0) return b | mods;
  }
  return -1;
}


namespace {
// Parses a whole number and demands that nothing is left over. A leading # means hex; otherwise
// base 0 follows the C prefixes, so 0x10 is 16 and 010 is 8. *v may be written even when the
// result is false, so use it only after success.
bool Num(const std::string &s, long long *v) {
  if (s.empty()) return false;
  const char *b = s.c_str();
  char *e = nullptr;
  // strtoll reports overflow through errno and does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  if (s[0] == '#') *v = std::strtoll(b + 1, &e, 16);
  else *v = std::strtoll(b, &e, 0);
  return e && *e == 0 && e != b && errno == 0;
}
// Like Num, it needs the whole text to be a number. The isfinite test refuses "inf" and "nan" as
// well as values such as 1e999, which strtod turns into infinity.
bool Dbl(const std::string &s, double *v) {
  if (s.empty()) return false;
  char *e = nullptr;
  *v = std::strtod(s.c_str(), &e);
  return e && *e == 0 && std::isfinite(*v);
}
}  // namespace

// Tells whether a text can be stored in the given data type without loss of range. Integer types
// go through Num, so "1.5" does not fit VAL_INTEGER, and "300" parses but fails VAL_UNSIGNED_CHAR.
bool ValueFits(const std::string &text, int type) {
  if (type == VAL_STRING) return true;
  if (type == VAL_FLOAT || type == VAL_DOUBLE) {
    double d = 0;
    // 3.4e38 lies just under the largest float, so a double that passes does not become infinite
    // when narrowed.
    return Dbl(text, &d) && (type == VAL_DOUBLE || std::fabs(d) <= 3.4e38);
  }
  long long v = 0;
  if (!Num(text, &v)) return false;
  switch (type) {
    case VAL_CHAR: return v >= -128 && v <= 127;
    case VAL_UNSIGNED_CHAR: return v >= 0 && v <= 255;
    case VAL_SHORT_INTEGER: return v >= -32768 && v <= 32767;
    case VAL_UNSIGNED_SHORT_INTEGER: return v >= 0 && v <= 65535;
    case VAL_INTEGER: return v >= INT_MIN && v <= INT_MAX;
    case VAL_UNSIGNED_INTEGER: return v >= 0 && v <= 4294967295LL;
    case VAL_UNSIGNED_INT64: return v >= 0;
    // VAL_INT64 ends here without a range test, because Num has already refused what overflows
    // long long.
    default: return true;
  }
}


// Returns -1 for an unknown name; callers test the sign. The lookup is case-sensitive, and "int"
// and "integer" mean the same type.
int DataTypeOf(const std::string &s) {
  static const std::map<std::string, int> t = {
      {"char", VAL_CHAR}, {"int", VAL_INTEGER}, {"integer", VAL_INTEGER}, {"short", VAL_SHORT_INTEGER},
      {"float", VAL_FLOAT}, {"double", VAL_DOUBLE}, {"string", VAL_STRING}, {"ushort", VAL_UNSIGNED_SHORT_INTEGER},
      {"uint", VAL_UNSIGNED_INTEGER}, {"uchar", VAL_UNSIGNED_CHAR}, {"int64", VAL_INT64}, {"uint64", VAL_UNSIGNED_INT64},
      {"pointer", VAL_POINTER}};
  auto it = t.find(s);
  return it == t.end() ? -1 : it->second;
}

namespace {
// ---------------------------------------------------------------- what each element may say
enum AttrKind {
  K_NAME, K_TEXT, K_INT, K_POS, K_BOOL, K_COLOR, K_DOUBLE, K_CHOICE, K_CALLBACK, K_CTRL, K_BAR, K_SHORTCUT,
  K_IMAGE, K_ITEM_IMAGE, K_VALUE, K_KIND, K_STYLE, K_DATATYPE, K_SCROLLBARS
};
// One permitted attribute of an element. choices must be set for K_CHOICE, because Value builds a
// string from it without a null test; the other kinds do not read it.
struct AttrDef {
  const char *name;
  AttrKind kind;
  const char *choices;  // K_CHOICE: "a|b|c"
};
using Schema = std::vector<AttrDef>;

// The schemas list what an element may say: Attrs refuses a name that is not in the list, so a new
// attribute has to be entered here first. top and left are K_POS and therefore also take "center",
// which a control's K_INT position does not.
const Schema &PanelSchema() {
  static const Schema s = {
      {"name", K_NAME, nullptr}, {"title", K_TEXT, nullptr}, {"top", K_POS, nullptr}, {"left", K_POS, nullptr},
      {"width", K_INT, nullptr}, {"height", K_INT, nullptr}, {"callback", K_CALLBACK, nullptr},
      {"menubar", K_BAR, nullptr}, {"closectrl", K_CTRL, nullptr}, {"activectrl", K_CTRL, nullptr},
      {"defaultctrl", K_CTRL, nullptr}, {"cancelctrl", K_CTRL, nullptr},
      {"backcolor", K_COLOR, nullptr}, {"titlebar", K_BOOL, nullptr}, {"sizable", K_BOOL, nullptr},
      {"movable", K_BOOL, nullptr}, {"canminimize", K_BOOL, nullptr}, {"canmaximize", K_BOOL, nullptr},
      {"closeitem", K_BOOL, nullptr}, {"taskbar", K_BOOL, nullptr},
      {"frame", K_CHOICE, "outlined|bevelled|raised|step|hidden"}, {"framethickness", K_INT, nullptr},
      {"floating", K_CHOICE, "never|appactive|always"}, {"scrollbars", K_SCROLLBARS, nullptr}};
  return s;
}
// A tab page has no position, size, frame or menu bar of its own, so these names are refused on
// it.
const Schema &PageSchema() {
  static const Schema s = {{"name", K_NAME, nullptr},         {"label", K_TEXT, nullptr},
                           {"title", K_TEXT, nullptr},        {"callback", K_CALLBACK, nullptr},
                           {"backcolor", K_COLOR, nullptr},   {"closectrl", K_CTRL, nullptr},
                           {"activectrl", K_CTRL, nullptr},   {"scrollbars", K_SCROLLBARS, nullptr}};
  return s;
}
// One list serves controls of whatever kind. Limits that depend on the kind, such as rows for
// tables, are applied by KindTakes and by the K_VALUE case of Value.
const Schema &ControlSchema() {
  static const Schema s = {
      {"name", K_NAME, nullptr}, {"kind", K_KIND, nullptr}, {"style", K_STYLE, nullptr}, {"label", K_TEXT, nullptr},
      {"top", K_INT, nullptr}, {"left", K_INT, nullptr}, {"width", K_INT, nullptr}, {"height", K_INT, nullptr},
      {"callback", K_CALLBACK, nullptr}, {"value", K_VALUE, nullptr}, {"datatype", K_DATATYPE, nullptr},
      {"min", K_DOUBLE, nullptr}, {"max", K_DOUBLE, nullptr}, {"incr", K_DOUBLE, nullptr},
      {"precision", K_INT, nullptr}, {"format", K_CHOICE, "decimal|float|scientific|engineering|hex"},
      {"unit", K_TEXT, nullptr}, {"maxlength", K_INT, nullptr}, {"password", K_BOOL, nullptr},
      {"mode", K_CHOICE, "hot|normal|indicator|validate"}, {"visible", K_BOOL, nullptr},
      {"dimmed", K_BOOL, nullptr}, {"tooltip", K_TEXT, nullptr}, {"shortcut", K_SHORTCUT, nullptr},
      {"font", K_TEXT, nullptr}, {"pointsize", K_INT, nullptr}, {"bold", K_BOOL, nullptr},
      {"italic", K_BOOL, nullptr}, {"underline", K_BOOL, nullptr}, {"textcolor", K_COLOR, nullptr},
      {"bgcolor", K_COLOR, nullptr}, {"justify", K_CHOICE, "left|center|right"}, {"sizetotext", K_BOOL, nullptr},
      {"labelcolor", K_COLOR, nullptr}, {"labelbold", K_BOOL, nullptr}, {"labelsize", K_INT, nullptr},
      {"labelfont", K_TEXT, nullptr}, {"labelvisible", K_BOOL, nullptr}, {"labeltop", K_INT, nullptr},
      {"labelleft", K_INT, nullptr}, {"on", K_VALUE, nullptr}, {"off", K_VALUE, nullptr},
      {"ontext", K_TEXT, nullptr}, {"offtext", K_TEXT, nullptr}, {"oncolor", K_COLOR, nullptr},
      {"offcolor", K_COLOR, nullptr}, {"framecolor", K_COLOR, nullptr}, {"buttoncolor", K_COLOR, nullptr},
      {"image", K_IMAGE, nullptr}, {"fit", K_CHOICE, "image|picture|corner|center|tile"},
      {"wrap", K_CHOICE, "word|line|char"}, {"noedit", K_BOOL, nullptr}, {"editorkeys", K_BOOL, nullptr},
      {"checkmode", K_BOOL, nullptr}, {"visiblelines", K_INT, nullptr}, {"scrollbars", K_SCROLLBARS, nullptr},
      {"interval", K_DOUBLE, nullptr}, {"enabled", K_BOOL, nullptr}, {"xname", K_TEXT, nullptr},
      {"yname", K_TEXT, nullptr}, {"rows", K_INT, nullptr}, {"activepage", K_INT, nullptr},
      {"tabposition", K_INT, nullptr}};
  return s;
}
// A list item's image is K_ITEM_IMAGE, which takes a number as well as a path, whereas controls
// and menu items use K_IMAGE and need a file.
const Schema &ListItemSchema() {
  static const Schema s = {{"label", K_TEXT, nullptr}, {"value", K_VALUE, nullptr}, {"checked", K_BOOL, nullptr},
                           {"image", K_ITEM_IMAGE, nullptr}, {"color", K_COLOR, nullptr}};
  return s;
}
const Schema &ColumnSchema() {
  static const Schema s = {{"label", K_TEXT, nullptr},   {"width", K_INT, nullptr},
                           {"type", K_CHOICE, "string|numeric|ring|combo|picture"},
                           {"maxlength", K_INT, nullptr}, {"precision", K_INT, nullptr},
                           {"mode", K_CHOICE, "hot|normal|indicator|validate"},
                           {"datatype", K_DATATYPE, nullptr}};
  return s;
}
// Items inside a table column carry just a label; they have their own schema so that a list item's
// value or colour is refused there.
const Schema &ColumnItemSchema() {
  static const Schema s = {{"label", K_TEXT, nullptr}};
  return s;
}
const Schema &BarSchema() {
  static const Schema s = {{"name", K_NAME, nullptr}, {"font", K_TEXT, nullptr}, {"pointsize", K_INT, nullptr}};
  return s;
}
const Schema &MenuSchema() {
  static const Schema s = {{"name", K_NAME, nullptr}, {"text", K_TEXT, nullptr}};
  return s;
}
const Schema &MenuItemSchema() {
  static const Schema s = {{"name", K_NAME, nullptr},       {"text", K_TEXT, nullptr},
                           {"shortcut", K_SHORTCUT, nullptr}, {"callback", K_CALLBACK, nullptr},
                           {"checked", K_BOOL, nullptr},    {"dimmed", K_BOOL, nullptr},
                           {"visible", K_BOOL, nullptr},    {"bold", K_BOOL, nullptr},
                           {"image", K_IMAGE, nullptr}};
  return s;
}
const Schema &SeparatorSchema() {
  static const Schema s = {{"name", K_NAME, nullptr}};
  return s;
}

// Guards the numeric style attribute, which bypasses the kind names. Keep the set in step with the
// table in StyleOfKind: a style added there alone would work by kind but be refused when given as
// a number.
bool IsKnownStyle(int style) {
  static const std::set<int> styles = {
      CTRL_NUMERIC, CTRL_NUMERIC_THERMOMETER, CTRL_COLOR_NUMERIC, CTRL_STRING, CTRL_TEXT_BOX, CTRL_CHECK_BOX,
      CTRL_PICTURE_CHECK_BOX, CTRL_ROUND_RADIO_BUTTON, CTRL_BINARY_SWITCH, CTRL_TOGGLE_BUTTON, CTRL_RING,
      CTRL_MENU_RING, CTRL_PICTURE_RING, CTRL_LIST, CTRL_TABLE, CTRL_SQUARE_COMMAND_BUTTON,
      CTRL_PICTURE_COMMAND_BUTTON, CTRL_PICTURE_TOGGLE_BUTTON, CTRL_TEXT_MSG, CTRL_PICTURE, CTRL_RAISED_BOX,
      CTRL_RECESSED_BOX, CTRL_FLAT_BOX, CTRL_HORIZONTAL_SPLITTER, CTRL_VERTICAL_SPLITTER, CTRL_GRAPH, CTRL_GAUGE,
      CTRL_TIMER, CTRL_TABS, CTRL_ACTIVEX, CTRL_SQUARE_LED, CTRL_ROUND_LED};
  return styles.count(style) != 0;
}
bool IsListStyle(int st) { return st == CTRL_RING || st == CTRL_MENU_RING || st == CTRL_PICTURE_RING || st == CTRL_LIST; }
bool IsTextStyle(int st) { return st == CTRL_STRING || st == CTRL_TEXT_BOX || st == CTRL_TEXT_MSG || st == CTRL_ACTIVEX; }
bool IsOnOffStyle(int st) {
  return st == CTRL_CHECK_BOX || st == CTRL_PICTURE_CHECK_BOX || st == CTRL_ROUND_RADIO_BUTTON ||
         st == CTRL_BINARY_SWITCH || st == CTRL_TOGGLE_BUTTON || st == CTRL_PICTURE_TOGGLE_BUTTON ||
         st == CTRL_SQUARE_LED || st == CTRL_ROUND_LED;
}
// Controls that keep a value the file may give.
bool HasValue(int st) {
  return IsListStyle(st) || IsTextStyle(st) || IsOnOffStyle(st) || st == CTRL_NUMERIC ||
         st == CTRL_NUMERIC_THERMOMETER || st == CTRL_COLOR_NUMERIC || st == CTRL_GAUGE || st == CTRL_TABS;
}
// The data type a control keeps its values in.
int TypeOfControl(const ControlDef &c) {
  // An explicit datatype wins over the style's default. An unknown name falls through to that
  // default here, and the K_DATATYPE check refuses it on its own account.
  if (const std::string *dt = c.node->Attr("datatype")) {
    int t = DataTypeOf(*dt);
    if (t >= 0) return t;
  }
  if (IsTextStyle(c.style)) return VAL_STRING;
  if (c.style == CTRL_NUMERIC || c.style == CTRL_NUMERIC_THERMOMETER || c.style == CTRL_GAUGE) return VAL_DOUBLE;
  // The rest, check boxes and rings among them, count in whole numbers unless the element says
  // otherwise.
  return VAL_INTEGER;
}
// The wording completes the sentence "... is not" in Checker::Value.
const char *TypeName(int t) {
  switch (t) {
    case VAL_STRING: return "a text";
    case VAL_FLOAT: case VAL_DOUBLE: return "a number";
    default: return "a whole number in the range of the control's data type";
  }
}
std::string Utf8Of(char32_t u) {
  std::string r;
  cp1251::AppendUtf8(r, u);
  return r;
}
// Pads to at least four digits, so the euro sign shows as U+20AC. Sixteen bytes hold the prefix,
// eight hex digits and the final null.
std::string Hex(char32_t u) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", unsigned(u));
  return b;
}

// Tests the attributes of a File whose definitions are already built, and changes nothing in it.
// Its methods return false at the first failure, and callers pass that straight up, leaving one
// message in err and its place in line. It has to run after the tree walk, since it looks up
// controls and counts tab pages that may stand later in the document.
struct Checker {
  const File &f;
  int line = 0;
  std::string err;
  int attrLine = 0;  // while an attribute is checked: its line
  // Keeps the first message and ignores later ones. It returns false so that a test can report and
  // leave in one statement.
  bool Fail(const Node &n, const std::string &m) {
    if (err.empty()) {
      line = attrLine ? attrLine : n.line;
      err = m;
    }
    return false;
  }
  struct AtAttr {  // the attribute being checked, for the line of a failure
    Checker &c;
    AtAttr(Checker &ch, const Node &n, const std::string &a) : c(ch) { c.attrLine = n.LineOf(a); }
    // Resetting in the destructor covers the early returns too. It sets 0 rather than the previous
    // value, so two of these must not be nested: Attrs lets Texts finish before it opens its own.
    ~AtAttr() { c.attrLine = 0; }
  };
  bool Image(const std::string &path) const {
    QString p = QString::fromStdString(path);
    // A relative path is taken from the folder of the description, or from the current directory
    // when no folder was given.
    if (QFileInfo(p).isRelative()) p = QDir(QString::fromStdString(f.dir.empty() ? "." : f.dir)).filePath(p);
    return QFileInfo(p).isFile();
  }
  // Every text must survive the conversion to Windows-1251.
  bool Texts(const Node &n) {
    for (auto &a : n.attrs) {
      AtAttr at(*this, n, a.first);
      QString q = QString::fromStdString(a.second);
      // Going by whole code points rather than UTF-16 units reports a character beyond U+FFFF as
      // one value, not as two surrogate halves.
      for (char32_t u : q.toUcs4())
        if (cp1251::FromUnicode(u) < 0)
          return Fail(n, "attribute " + a.first + " of <" + n.tag + "> holds the character " + Hex(u) + " \"" +
                             Utf8Of(u) + "\", which Windows-1251 cannot hold");
    }
    return true;
  }
  // Applies the tests from general to particular: the encoding of the texts, then for each
  // attribute its name, its fit to the kind of control, and its value. ctrl is passed for a
  // control and for its list items, whose values depend on the control's data type; it is null for
  // panels, columns and menus.
  bool Attrs(const Node &n, const Schema &schema, const PanelDef *panel, const ControlDef *ctrl) {
    if (!Texts(n)) return false;
    for (auto &a : n.attrs) {
      AtAttr at(*this, n, a.first);
      const AttrDef *def = nullptr;
      for (auto &d : schema)
        if (a.first == d.name) def = &d;
      if (!def) {
        std::string known;
        for (auto &d : schema) known += std::string(known.empty() ? "" : " ") + d.name;
        return Fail(n, "<" + n.tag + "> has no attribute \"" + a.first + "\" (it knows: " + known + ")");
      }
      // The tag test is needed because list items come with their control too, and KindTakes
      // judges the control's own attributes.
      if (ctrl && n.tag == "control" && !KindTakes(n, a.first, *ctrl)) return false;
      if (!Value(n, *def, a.second, panel, ctrl)) return false;
    }
    return true;
  }
  // Attributes only some kinds of control have.
  bool KindTakes(const Node &n, const std::string &attr, const ControlDef &c) {
    if ((attr == "xname" || attr == "yname") && c.style != CTRL_GRAPH)
      return Fail(n, "attribute " + attr + ": only a graph has axis names");
    if ((attr == "checkmode" || attr == "visiblelines") && !IsListStyle(c.style))
      return Fail(n, "attribute " + attr + ": only rings and lists have it");
    if (attr == "rows" && c.style != CTRL_TABLE) return Fail(n, "attribute rows: only a table has rows");
    if (attr == "activepage" && c.style != CTRL_TABS) return Fail(n, "attribute activepage: only a tab control has pages");
    long long page = 0;
    // With three pages, 0 to 2 pass. Text that is no number slips through here on purpose: Value
    // runs next and refuses it as K_INT.
    if (attr == "activepage" && Num(n.Get(attr), &page) && (page < 0 || page >= (long long)c.pages.size()))
      return Fail(n, "attribute activepage=\"" + n.Get(attr) + "\": the tab control has no such page");
    return true;
  }
  // Tests one value by the kind its schema gives it. The tests are independent of the order of
  // attributes, apart from which failure is reported first.
  bool Value(const Node &n, const AttrDef &d, const std::string &v, const PanelDef *panel, const ControlDef *ctrl) {
    std::string what = "attribute " + std::string(d.name) + "=\"" + v + "\" of <" + n.tag + ">";
    long long i = 0;
    double x = 0;
    switch (d.kind) {
      case K_NAME: case K_CALLBACK: case K_KIND: return true;  // checked with the structure
      case K_TEXT: return true;
      case K_INT:
        if (!Num(v, &i) || i < INT_MIN || i > INT_MAX) return Fail(n, what + " is not a whole number");
        if (d.name == std::string("precision") && (i < 0 || i > 15)) return Fail(n, what + " is not 0..15");
        return true;
      case K_POS:
        if (v == "center") return true;
        if (!Num(v, &i) || i < INT_MIN || i > INT_MAX) return Fail(n, what + " is not a whole number or center");
        return true;
      case K_BOOL:
        if (v == "0" || v == "1" || v == "true" || v == "false" || v == "yes" || v == "no") return true;
        return Fail(n, what + " is not 0 or 1");
      case K_COLOR:
        // A colour has 24 bits; VAL_TRANSPARENT is let through as the one exception above that
        // range.
        if (!Num(v, &i) || i < 0 || (i > 0xFFFFFF && i != VAL_TRANSPARENT))
          return Fail(n, what + " is not a colour (0xRRGGBB or #RRGGBB)");
        return true;
      case K_DOUBLE:
        if (!Dbl(v, &x)) return Fail(n, what + " is not a number");
        if (d.name == std::string("interval") && !(x > 0)) return Fail(n, what + " is not a positive number of seconds");
        return true;
      case K_CHOICE: {
        std::string all = d.choices;
        size_t at = 0;
        // Steps from bar to bar. For "center" in "left|center|right", at = 0 and bar = 4 do not
        // match, then at = 5 and bar = 11 do. After the last choice bar is the length of the list,
        // so at moves past it and the loop ends.
        while (at <= all.size()) {
          size_t bar = all.find('|', at);
          if (bar == std::string::npos) bar = all.size();
          if (all.compare(at, bar - at, v) == 0 && bar - at == v.size()) return true;
          at = bar + 1;
        }
        std::string list = all;
        std::replace(list.begin(), list.end(), '|', ' ');
        return Fail(n, what + " is none of: " + list);
      }
      case K_SCROLLBARS:
        if (!Num(v, &i) || i < 0 || i > 3) return Fail(n, what + " is not 0 (none), 1, 2 or 3 (both)");
        return true;
      case K_CTRL:
        // Searches this panel alone and compares the short name, not constName. A tab page is a
        // panel of its own, so a control on a page cannot be named from the panel around it.
        if (panel)
          for (auto &c : panel->controls)
            if (c.name == v) return true;
        return Fail(n, what + " names no control of the panel");
      case K_BAR:
        // Searches the tree, so the bar may stand before or after the panel that names it.
        for (const Node &k : f.root.kids)
          if (k.tag == "menubar" && k.Get("name") == v) return true;
        return Fail(n, what + " names no menu bar of the file");
      case K_SHORTCUT:
        // An empty shortcut passes, because ParseKeyName gives 0 for it.
        if (ParseKeyName(v) < 0) return Fail(n, what + " is not a key (Ctrl+F5, Esc, Shift+Tab, Ctrl+C, 0x...)");
        return true;
      case K_IMAGE:
        if (!Image(v)) return Fail(n, what + ": there is no such image file");
        return true;
      case K_ITEM_IMAGE:
        // Text that reads as a number is not tried as a file name; a file called 5 would have to
        // be written ./5.
        if (Num(v, &i)) {
          if (i < 0 || i > 7) return Fail(n, what + " is no built-in image (1..7)");
          return true;
        }
        if (!Image(v)) return Fail(n, what + ": there is no such image file");
        return true;
      case K_STYLE:
        if (!Num(v, &i) || !IsKnownStyle(int(i))) return Fail(n, what + " is no control style");
        return true;
      case K_DATATYPE:
        if (DataTypeOf(v) < 0)
          return Fail(n, what + " is no data type (int, double, string, char, short, float, uint, ushort, uchar, "
                                "int64, uint64, pointer)");
        return true;
      case K_VALUE: {
        if (!ctrl) return true;
        int t = TypeOfControl(*ctrl);
        // These tests concern the control's own value, on and off. A list item skips them and goes
        // directly to the range test with its control's data type.
        if (n.tag == "control") {
          if ((d.name == std::string("on") || d.name == std::string("off")) && !IsOnOffStyle(ctrl->style))
            return Fail(n, what + ": only check boxes, switches, toggles and LEDs have on and off values");
          if (!HasValue(ctrl->style)) return Fail(n, what + ": a control of this kind keeps no value");
          if (ctrl->style == CTRL_TABS && (!Num(v, &i) || i < 0 || i >= (long long)ctrl->pages.size()))
            return Fail(n, what + ": the tab control has no such page");
          // A string or message control takes text whatever datatype says, and a tab control's
          // value is a page index; both override the type found above.
          if (ctrl->style == CTRL_STRING || ctrl->style == CTRL_TEXT_MSG) t = VAL_STRING;
          if (ctrl->style == CTRL_TABS) t = VAL_INTEGER;
        }
        if (!ValueFits(v, t)) return Fail(n, what + " is not " + TypeName(t));
        return true;
      }
    }
    return true;
  }
  // A ring's or list's value must be one of its items'.
  bool ListValue(const ControlDef &c) {
    const std::string *v = c.node->Attr("value");
    if (!v || !IsListStyle(c.style)) return true;
    int t = TypeOfControl(c);
    // Compares by meaning rather than by spelling: for whole numbers 0x10 equals 16, and for
    // floating types 1.0 equals 1. Text must match exactly.
    auto same = [t](const std::string &a, const std::string &b) {
      if (t == VAL_STRING) return a == b;
      if (t == VAL_FLOAT || t == VAL_DOUBLE) {
        double x = 0, y = 0;
        return Dbl(a, &x) && Dbl(b, &y) && x == y;
      }
      long long x = 0, y = 0;
      return Num(a, &x) && Num(b, &y) && x == y;
    };
    int index = 0;
    for (const Node &k : c.node->kids) {
      if (k.tag != "item") continue;
      // An item without a value stands for its label in a text list, otherwise for its position.
      // Three bare items count as 0, 1, 2, so value="1" selects the second. The index also moves
      // past items that do have a value.
      std::string iv = k.Attr("value") ? k.Get("value") : t == VAL_STRING ? k.Get("label") : std::to_string(index);
      ++index;
      if (same(iv, *v)) return true;
    }
    return Fail(*c.node, "value=\"" + *v + "\" of control " + c.name + " is the value of none of its items");
  }
  bool Panel(const PanelDef &p) {
    // PanelBody sets parentPanel for tab pages, and that is what picks the shorter page schema
    // here.
    if (!Attrs(*p.node, p.parentPanel >= 0 ? PageSchema() : PanelSchema(), &p, nullptr)) return false;
    for (auto &c : p.controls) {
      if (!Attrs(*c.node, ControlSchema(), &p, &c)) return false;
      for (const Node &k : c.node->kids) {
        if (k.tag == "item") {
          if (!IsListStyle(c.style)) return Fail(k, "only rings and lists have items; " + c.name + " has none");
          if (!Attrs(k, ListItemSchema(), &p, &c)) return false;
        } else if (k.tag == "column") {
          if (c.style != CTRL_TABLE) return Fail(k, "only tables have columns; " + c.name + " is no table");
          if (!Attrs(k, ColumnSchema(), &p, nullptr)) return false;
          for (const Node &ri : k.kids) {
            if (ri.tag != "item") return Fail(ri, "a column holds <item> elements, not <" + ri.tag + ">");
            if (!Attrs(ri, ColumnItemSchema(), &p, nullptr)) return false;
          }
        } else if (k.tag != "page")
          return Fail(k, "a control holds <item>, <column> or <page> elements, not <" + k.tag + ">");
      }
      if (!ListValue(c)) return false;
    }
    return true;
  }
  bool Bar(const BarDef &b) {
    if (!Attrs(*b.node, BarSchema(), nullptr, nullptr)) return false;
    for (auto &e : b.entries) {
      // A submenu shares its node with the item that opens it, so checking it would repeat that
      // item's test.
      if (e.kind == MenuEntry::SubMenu) continue;  // the item's own node
      const Schema &s = e.kind == MenuEntry::Menu ? MenuSchema() : e.kind == MenuEntry::Separator ? SeparatorSchema()
                                                                                                   : MenuItemSchema();
      if (!Attrs(*e.node, s, nullptr, nullptr)) return false;
    }
    return true;
  }
  // A flat loop is enough even for nested tabs, because PanelBody puts tab pages into the same
  // list as top-level panels.
  bool All() {
    if (!Texts(f.root)) return false;
    if (!f.root.attrs.empty()) return Fail(f.root, "<uir> has no attributes");
    for (auto &p : f.panels)
      if (!Panel(p)) return false;
    for (auto &b : f.bars)
      if (!Bar(b)) return false;
    return true;
  }
};
}  // namespace

namespace {
// Accepts a plain C identifier, since names become parts of constants. The casts matter: isalpha
// and isalnum are undefined for negative values, which bytes above 127 are where char is signed.
bool Ident(const std::string &s) {
  if (s.empty() || !(isalpha((unsigned char)s[0]) || s[0] == '_')) return false;
  for (char c : s)
    if (!(isalnum((unsigned char)c) || c == '_')) return false;
  return true;
}

// A menu item's name always follows its bar's and menu's names in its
// constant, so it may begin with a digit ("2_VIEW" makes MNU_LOG_2_VIEW).
bool ItemIdent(const std::string &s) { return !s.empty() && Ident("_" + s); }

// Carries the state of the tree walk in Build. seen spans the panels and the menu bars together,
// so one callback name has one kind throughout the document. err keeps the first failure with its
// line already in the text, and a false result unwinds the recursion.
struct Ctx {
  File *f;
  std::string err;
  std::map<std::string, CallbackKind> seen;
  bool Fail(const Node &n, const std::string &m) {
    if (err.empty()) err = "line " + std::to_string(n.line) + ": " + m;
    return false;
  }
  bool Cb(const Node &n, CallbackKind k) {
    const std::string *c = n.Attr("callback");
    // No callback, or an empty one, is allowed.
    if (!c || c->empty()) return true;
    if (!Ident(*c)) return Fail(n, "callback \"" + *c + "\" is not a name");
    auto it = seen.find(*c);
    if (it != seen.end()) {
      if (it->second != k) return Fail(n, "callback " + *c + " is used for a control, a panel and a menu item alike");
      return true;
    }
    // A name is listed at its first use, so f->callbacks holds no duplicates and follows the order
    // of the document.
    seen[*c] = k;
    f->callbacks.push_back(Callback{*c, k});
    return true;
  }
  bool PanelBody(const Node &pn, int index);
  bool Menus(BarDef &b, const Node &menuNode, const std::string &prefix, int parentId, int &next, std::set<std::string> &names);
};

// Builds the controls of one panel and calls itself for the pages of a tab control. It gets an
// index and looks the panel up afresh each time, because the recursion appends to f->panels and a
// reference held across that could be left dangling.
bool Ctx::PanelBody(const Node &pn, int index) {
  std::set<std::string> names;
  // Control ids start at 2 in each panel or page and follow the order of the elements, so
  // inserting a control shifts the ids of those after it.
  int next = 2;
  if (!Cb(pn, CB_PANEL)) return false;
  for (const Node &k : pn.kids) {
    if (k.tag != "control") return Fail(k, "a panel holds <control> elements, not <" + k.tag + ">");
    ControlDef c;
    c.name = k.Get("name");
    // A control's name may begin with a digit, as its constant starts with the panel's name: panel
    // MAIN and control 2 give MAIN_2.
    if (!ItemIdent(c.name)) return Fail(k, "control without a valid name");
    // The set belongs to this call, so the same name may occur again in another panel or on a tab
    // page.
    if (!names.insert(c.name).second) return Fail(k, "control " + c.name + " appears twice");
    c.kind = k.Get("kind");
    c.style = StyleOfKind(c.kind);
    // An explicit style number replaces the one from the kind, so an unknown kind is accepted when
    // a style is given.
    if (const std::string *st = k.Attr("style")) c.style = std::atoi(st->c_str());
    if (!c.style) return Fail(k, "control " + c.name + " has the unknown kind \"" + c.kind + "\"");
    c.id = next++;
    c.constName = f->panels[size_t(index)].name + "_" + c.name;
    c.node = &k;
    if (!Cb(k, CB_CTRL)) return false;
    int ci = int(f->panels[size_t(index)].controls.size());
    // The control is stored before its pages are read, because each page records its index ci.
    // This stores a copy, so page numbers have to be added through f->panels and not to c.
    f->panels[size_t(index)].controls.push_back(c);
    for (const Node &pg : k.kids) {
      if (pg.tag != "page") continue;
      if (c.style != CTRL_TABS) return Fail(pg, "only a tab control has pages");
      PanelDef p;
      p.name = pg.Get("name");
      // A page needs a full identifier, unlike a control: its name begins the constants of the
      // controls on it.
      if (!Ident(p.name)) return Fail(pg, "tab page without a valid name");
      p.node = &pg;
      p.parentPanel = index;
      p.tabControl = ci;
      f->panels.push_back(p);
      // The index must be taken right after the push, while the page is still the last panel; the
      // recursion may add further ones.
      int pi = int(f->panels.size()) - 1;
      f->panels[size_t(index)].controls[size_t(ci)].pages.push_back(pi);
      if (!PanelBody(pg, pi)) return false;
    }
  }
  return true;
}

// Adds the entries below one menu or submenu in document order, parents before their children.
// next is shared by reference, so ids are unique within the bar. prefix grows with the depth: item
// VIEW in menu LOG of bar MNU becomes MNU_LOG_VIEW, and its own children start from there.
bool Ctx::Menus(BarDef &b, const Node &m, const std::string &prefix, int parentId, int &next,
                std::set<std::string> &names) {
  for (const Node &k : m.kids) {
    MenuEntry e;
    e.node = &k;
    e.parentId = parentId;
    if (k.tag == "separator") {
      e.kind = MenuEntry::Separator;
      std::string nm = k.Get("name");
      // A separator without a name gets no constant but still uses up an id.
      if (!nm.empty()) {
        if (!ItemIdent(nm)) return Fail(k, "separator name \"" + nm + "\" is not a name");
        e.constName = prefix + "_" + nm;
        if (!names.insert(e.constName).second) return Fail(k, e.constName + " appears twice");
      }
      e.id = next++;
      b.entries.push_back(e);
      continue;
    }
    if (k.tag != "item") return Fail(k, "a menu holds <item> and <separator>, not <" + k.tag + ">");
    std::string nm = k.Get("name");
    if (!ItemIdent(nm)) return Fail(k, "menu item without a valid name");
    e.kind = MenuEntry::Item;
    e.constName = prefix + "_" + nm;
    if (!names.insert(e.constName).second) return Fail(k, e.constName + " appears twice");
    e.id = next++;
    if (!Cb(k, CB_MENU)) return false;
    b.entries.push_back(e);
    // An item with children gives two entries. If the item has id 3, its submenu gets 4 with
    // parent 3, and the first child gets 5 with parent 4.
    if (!k.kids.empty()) {
      MenuEntry s;
      s.kind = MenuEntry::SubMenu;
      s.constName = e.constName + "_SUBMENU";
      s.id = next++;
      s.node = &k;
      s.parentId = e.id;
      // Reserves the constant, so a later item whose name would produce the same one is refused as
      // a duplicate.
      names.insert(s.constName);
      b.entries.push_back(s);
      if (!Menus(b, k, e.constName, s.id, next, names)) return false;
    }
  }
  return true;
}

// The document's text, to tell on which line an element and each of its
// attributes stand (the reader only knows where a start tag ends).
struct Source {
  QString text;
  std::vector<qsizetype> breaks;  // offsets of the line feeds
  explicit Source(const QString &t) : text(t) {
    for (qsizetype i = 0; i < text.size(); ++i)
      if (text[i] == '\n') breaks.push_back(i);
  }
  int LineAt(qsizetype offset) const {
    return int(std::lower_bound(breaks.begin(), breaks.end(), offset) - breaks.begin()) + 1;
  }
  // Where the attribute's name stands in the tag [from, to): after white
  // space and before '=' (white space between allowed); -1 when not found.
  qsizetype AttributeAt(QStringView name, qsizetype from, qsizetype to) const {
    if (name.isEmpty()) return -1;
    for (qsizetype i = text.indexOf(name, from); i >= 0 && i < to; i = text.indexOf(name, i + 1)) {
      // Without this test "color" would be found inside "textcolor". The '=' test below passes
      // over a plain word of the same spelling in a value.
      if (i == 0 || !text[i - 1].isSpace()) continue;
      qsizetype k = i + name.size();
      while (k < text.size() && text[k].isSpace()) ++k;
      if (k < text.size() && text[k] == '=') return i;
    }
    return -1;
  }
};

// Expects the reader on a start tag and consumes up to the matching end tag. Text and comments
// between elements are dropped; the model lives in attributes and nesting.
bool ReadNode(QXmlStreamReader &x, Node *n, const Source &src) {
  n->tag = x.name().toString().toStdString();
  qsizetype end = std::min<qsizetype>(x.characterOffset(), src.text.size());
  // After a start tag the reader stands just behind it, so the last '<' before that point opens
  // the tag: XML does not allow a bare '<' in an attribute value. The reader's own line, where the
  // tag ends, is the fallback.
  qsizetype start = end > 0 ? src.text.lastIndexOf('<', end - 1) : -1;
  n->line = start >= 0 ? src.LineAt(start) : int(x.lineNumber());
  for (const QXmlStreamAttribute &a : x.attributes()) {
    n->attrs.emplace_back(a.name().toString().toStdString(), a.value().toString().toStdString());
    int line = n->line;
    if (start >= 0) {
      const qsizetype at = src.AttributeAt(a.qualifiedName(), start, end);
      if (at >= 0) line = src.LineAt(at);
    }
    // Add exactly one line per attribute, even when its place was not found, or LineOf would pair
    // names with the wrong lines.
    n->attrLines.push_back(line);
  }
  while (!x.atEnd()) {
    x.readNext();
    if (x.isStartElement()) {
      // The pointer to the new child is used only during the recursive call, as the next
      // emplace_back may move the children. For the same reason Build takes node addresses only
      // after the whole tree is read.
      n->kids.emplace_back();
      if (!ReadNode(x, &n->kids.back(), src)) return false;
    } else if (x.isEndElement()) return true;
  }
  return !x.hasError();
}

// Makes the definitions from the finished tree, then numbers panels and bars, then runs the
// Checker. The order counts: page lists and names must be complete before attributes that refer to
// them can be judged. On failure *f stays partly filled.
bool Build(File *f, std::string *error) {
  Ctx ctx{f, {}, {}};
  const Node &r = f->root;
  if (r.tag != "uir") {
    *error = "the root element must be <uir>";
    return false;
  }
  std::set<std::string> barNames;
  for (const Node &k : r.kids) {
    if (k.tag == "panel") {
      PanelDef p;
      p.name = k.Get("name");
      if (!Ident(p.name)) return (*error = "line " + std::to_string(k.line) + ": panel without a valid name", false);
      p.node = &k;
      f->panels.push_back(p);
      // The reason is already in ctx.err and is handed over after the loop.
      if (!ctx.PanelBody(k, int(f->panels.size()) - 1)) break;
    } else if (k.tag == "menubar") {
      BarDef b;
      b.name = k.Get("name");
      if (!Ident(b.name)) return (*error = "line " + std::to_string(k.line) + ": menu bar without a valid name", false);
      if (!barNames.insert(b.name).second) return (*error = "menu bar " + b.name + " appears twice", false);
      b.node = &k;
      // Ids and the set of constants start anew for each bar, with menus, items, separators and
      // submenus drawing on one counter.
      int next = 2;
      std::set<std::string> names;
      for (const Node &m : k.kids) {
        if (m.tag != "menu") {
          ctx.Fail(m, "a menu bar holds <menu> elements");
          break;
        }
        MenuEntry e;
        std::string nm = m.Get("name");
        if (!Ident(nm)) {
          ctx.Fail(m, "menu without a valid name");
          break;
        }
        e.kind = MenuEntry::Menu;
        e.constName = b.name + "_" + nm;
        if (!names.insert(e.constName).second) {
          ctx.Fail(m, e.constName + " appears twice");
          break;
        }
        e.id = next++;
        e.node = &m;
        b.entries.push_back(e);
        if (!ctx.Menus(b, m, e.constName, e.id, next, names)) break;
      }
      // Stored once its entries are complete; the walk above works on the local b, so f->bars does
      // not change during it.
      f->bars.push_back(b);
    } else {
      ctx.Fail(k, "unexpected <" + k.tag + ">");
    }
    if (!ctx.err.empty()) break;
  }
  if (!ctx.err.empty()) {
    *error = ctx.err;
    return false;
  }
  // panels (tab pages included) and menu bars: from 1 in the order of their names
  std::vector<std::string> names;
  for (auto &p : f->panels) names.push_back(p.name);
  std::sort(names.begin(), names.end());
  // Two panels of one name would get the same id from the search below. Tab pages take part, so a
  // page may not share its name with a panel either.
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    *error = "panel " + *std::adjacent_find(names.begin(), names.end()) + " appears twice";
    return false;
  }
  // The id is the rank among the sorted names: for MAIN, ABOUT and LOG it gives ABOUT 1, LOG 2 and
  // MAIN 3. Moving panels about in the document changes no id, but adding or renaming one can
  // shift others.
  for (auto &p : f->panels) p.id = int(std::lower_bound(names.begin(), names.end(), p.name) - names.begin()) + 1;
  names.clear();
  for (auto &b : f->bars) names.push_back(b.name);
  std::sort(names.begin(), names.end());
  // Bars are numbered separately from panels, also from 1. Their names need no second duplicate
  // test, since barNames refused repeats above.
  for (auto &b : f->bars) b.id = int(std::lower_bound(names.begin(), names.end(), b.name) - names.begin()) + 1;
  Checker chk{*f, 0, {}};
  if (!chk.All()) {
    *error = "line " + std::to_string(chk.line) + ": " + chk.err;
    return false;
  }
  return true;
}
}  // namespace

// Null for an id that no panel has. The pointer leads into panels, so it does not outlive the
// File.
const PanelDef *File::PanelById(int id) const {
  for (auto &p : panels)
    if (p.id == id) return &p;
  return nullptr;
}
const BarDef *File::BarById(int id) const {
  for (auto &b : bars)
    if (b.id == id) return &b;
  return nullptr;
}

// Replaces *out whatever the outcome, so nothing of an earlier model survives a failed parse. On
// false, *error is set and *out must not be used as a model.
bool ParseText(const std::string &xml, File *out, std::string *error, const std::string &dir) {
  *out = File{};
  // Set before Build, because the Checker resolves relative image paths against it.
  out->dir = dir;
  QByteArray bytes = QByteArray::fromStdString(xml);
  // A second, decoded copy of the text, used just to find line numbers; the reader parses the
  // bytes itself.
  Source src(QString::fromUtf8(bytes));
  QXmlStreamReader x(bytes);
  while (!x.atEnd() && !x.isStartElement()) x.readNext();
  if (!x.isStartElement() || !ReadNode(x, &out->root, src) || x.hasError()) {
    *error = "line " + std::to_string(x.lineNumber()) + ": " + x.errorString().toStdString();
    if (!x.hasError()) *error = "no root element";
    return false;
  }
  return Build(out, error);
}

// Adds the file's side to ParseText: it reads the bytes, supplies the folder for relative images
// and puts the path in front of a message.
bool Parse(const std::string &path, File *out, std::string *error) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) {
    *error = "cannot open " + path;
    return false;
  }
  QByteArray data = f.readAll();
  // Made absolute, so the folder stays right when the path was given relative to the current
  // directory.
  std::string dir = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
  if (!ParseText(data.toStdString(), out, error, dir)) {
    // "<path>:<line>: ...", as compilers say it
    if (error->compare(0, 5, "line ") == 0) {
      size_t colon = error->find(": ");
      *error = path + ":" + error->substr(5, colon - 5) + ": " + error->substr(colon + 2);
    } else
      *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace uir
