// Loading panels and menu bars from panel files. Texts in the files are UTF-8
// and become Windows-1251 here; callbacks are bound by name from the registry.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

#include "platform/sys/cp1251.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/uir_model.h"

namespace ui {
namespace {

// Builds live panels and menu bars from parsed panel files. A load goes from path lookup through a
// cache of parsed files, which reparses a file when its modification time differs, to a Builder
// that walks the definitions. Callback names are checked before anything is created, so an
// unregistered name fails with nothing to undo. Builder then sets attributes, creates controls and
// recurses into tab pages, and keeps the first error and the code to return. Later failures remove
// the half-built panel or bar before the error is reported.
struct Cached {
  std::shared_ptr<uir::File> file;
  long long mtime = 0;
};
// The map lives in a function static, so it is created at the first load. Its key is the path from
// Resolve, not the name the program passed.
std::map<std::string, Cached> &Cache() {
  static std::map<std::string, Cached> c;
  return c;
}

// An absolute path is returned as it stands. A relative one is tried first beside the executable
// and then made absolute against the current directory: "main.uir" gives the program folder's copy
// if one exists there, whatever the working directory is. The last form is not tested for
// existence here; the stat in Load does that.
std::string Resolve(const char *fileName) {
  std::string p = LocalPath(fileName);
  if (p.empty()) return p;
  QFileInfo fi(QString::fromStdString(p));
  if (fi.isAbsolute()) return p;
  QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromStdString(p));
  if (QFileInfo::exists(beside)) return beside.toStdString();
  return QFileInfo(QString::fromStdString(p)).absoluteFilePath().toStdString();
}

// Returns 0 with *out and *path set, or the error code from Fail. The shared pointer lets a caller
// keep its parsed file while the cache entry is replaced by a newer one.
int Load(const char *fileName, std::shared_ptr<uir::File> *out, std::string *path) {
  *path = Resolve(fileName);
  struct stat st {};
  // stat serves two purposes: it proves that the path exists and supplies the time for the cache
  // comparison. The message gives the name as the program passed it, with a guard because fileName
  // may be null.
  if (path->empty() || ::stat(path->c_str(), &st) != 0)
    return Fail(UIE_FILE_NOT_FOUND, std::string("panel file not found: ") + (fileName ? fileName : ""));
  // Any difference in time counts, not just a newer one, so putting an older copy of the file in
  // place also causes a new parse.
  auto it = Cache().find(*path);
  if (it != Cache().end() && it->second.mtime == (long long)st.st_mtime) {
    *out = it->second.file;
    return 0;
  }
  auto f = std::make_shared<uir::File>();
  std::string err;
  // The return comes before the cache is written, so a file that fails to parse is never stored
  // and the next load tries it again.
  if (!uir::Parse(*path, f.get(), &err)) return Fail(UIE_BAD_FILE, cp1251::FromUtf8(err));
  Cache()[*path] = Cached{f, (long long)st.st_mtime};
  *out = f;
  return 0;
}

// The escapes are ASCII, so they are decoded after the conversion: \xHH and
// \NNN then give Windows-1251 bytes. The model has refused what the code page
// cannot hold.
std::string T(const std::string &utf8) { return uir::Unescape(cp1251::FromUtf8(utf8)); }

// Reads a whole number and insists that the entire text is used, so "12px" is refused. "#" forces
// base 16: "#FF" gives 255. Otherwise base 0 applies the C prefixes: "0x10" gives 16, "010" gives
// 8 and "10" gives 10.
bool Num(const std::string &s, long long *v) {
  if (s.empty()) return false;
  const char *b = s.c_str();
  char *e = nullptr;
  if (s[0] == '#') *v = std::strtoll(b + 1, &e, 16);
  else *v = std::strtoll(b, &e, 0);
  return e && *e == 0;
}
// The same rule as in Num: empty text or anything left over after the number is refused, so "2.5"
// passes and "2.5V" does not.
bool Dbl(const std::string &s, double *v) {
  if (s.empty()) return false;
  char *e = nullptr;
  *v = std::strtod(s.c_str(), &e);
  return e && *e == 0;
}

// Filled by aggregate initialization in the two load functions, so the order of the data members
// matters: f, file, bind, err, missing, code and, declared after the methods, file_utf8. The
// reference f needs the caller's shared pointer to outlive the Builder.
struct Builder {
  const uir::File &f;
  std::string file;  // Windows-1251, as the program named it
  // When false, callback names are still stored in the panels, controls and menu items, but
  // nothing is looked up and no name can be reported as missing.
  bool bind;
  std::string err;
  std::vector<std::string> missing;
  int code = UIE_BAD_FILE;  // what a failed build returns

  // Only the first message is kept, because later errors are often results of it. file is already
  // Windows-1251, so only m is converted. The result is always false, so that callers can return
  // it directly.
  bool Bad(const uir::Node &n, const std::string &m) {
    if (err.empty()) err = file + " line " + std::to_string(n.line) + ": " + cp1251::FromUtf8(m);
    return false;
  }
  // Only a negative rc is an error. Zero and positive results pass, which lets the same check
  // serve calls that return an index or a column number.
  bool Check(int rc, const uir::Node &n, const std::string &what) {
    if (rc < 0) return Bad(n, what + ": " + GetUILErrorString(rc));
    return true;
  }
  // An absent attribute gives dflt and leaves *ok alone; text that is no number sets *ok to false,
  // and *ok is never set to true here. top="center" gives VAL_AUTO_CENTER, while width="center"
  // goes on to Num and is refused. "true" and "yes" give 1, "false" and "no" give 0.
  int Int(const uir::Node &n, const char *a, bool *ok, long long dflt = 0) {
    const std::string *s = n.Attr(a);
    if (!s) return int(dflt);
    long long v = 0;
    if (*s == "center" && (std::string(a) == "top" || std::string(a) == "left")) return VAL_AUTO_CENTER;
    if (*s == "true" || *s == "yes") return 1;
    if (*s == "false" || *s == "no") return 0;
    if (!Num(*s, &v)) *ok = Bad(n, std::string("attribute ") + a + " is not a number");
    return int(v);
  }

  // Every callback of the panel (pages included) must be known before anything is built.
  void CheckCallbacks(const uir::PanelDef &p) {
    if (!bind) return;
    // An absent or empty callback is not an error. A name that several nodes share is listed once,
    // so the message stays short.
    auto need = [&](const uir::Node &n, uir::CallbackKind k) {
      const std::string *c = n.Attr("callback");
      if (!c || c->empty()) return;
      int rc = 0;
      if (k == uir::CB_CTRL) {
        CtrlCallbackPtr fn;
        rc = LookupCtrlCallback(*c, &fn);
      } else if (k == uir::CB_PANEL) {
        PanelCallbackPtr fn;
        rc = LookupPanelCallback(*c, &fn);
      } else {
        MenuCallbackPtr fn;
        rc = LookupMenuCallback(*c, &fn);
      }
      if (rc && std::find(missing.begin(), missing.end(), *c) == missing.end()) missing.push_back(*c);
    };
    need(*p.node, uir::CB_PANEL);
    for (auto &c : p.controls) {
      need(*c.node, uir::CB_CTRL);
      // pages holds indexes into f.panels, not resource ids. The recursion reaches controls on
      // pages inside pages, since those are built in the same load.
      for (int pg : c.pages) CheckCallbacks(f.panels[size_t(pg)]);
    }
    if (const std::string *mb = p.node->Attr("menubar"))
      for (auto &b : f.bars)
        if (b.name == *mb) CheckBar(b);
  }
  // Only items are looked at. This is called for a bar loaded on its own and, through
  // CheckCallbacks, for the bar that a panel names; both add to the same missing list.
  void CheckBar(const uir::BarDef &b) {
    if (!bind) return;
    for (auto &e : b.entries) {
      if (e.kind != uir::MenuEntry::Item) continue;
      const std::string *c = e.node->Attr("callback");
      MenuCallbackPtr fn;
      if (c && !c->empty() && LookupMenuCallback(*c, &fn) &&
          std::find(missing.begin(), missing.end(), *c) == missing.end())
        missing.push_back(*c);
    }
  }

  // Used for the top panel and for each tab page. Position and size are left to Geometry, which
  // only the top panel gets.
  bool PanelAttrs(Panel *p, const uir::PanelDef &d) {
    const uir::Node &n = *d.node;
    bool ok = true;
    int h = p->handle;
    p->constName = d.name;
    p->file = file;
    p->resId = d.id;
    if (const std::string *t = n.Attr("title")) ok = ok && Check(SetPanelAttribute(h, ATTR_TITLE, T(*t).c_str()), n, "title");
    struct A { const char *name; int attr; };
    static const A ints[] = {{"titlebar", ATTR_TITLEBAR_VISIBLE}, {"sizable", ATTR_SIZABLE}, {"movable", ATTR_MOVABLE},
                             {"canminimize", ATTR_CAN_MINIMIZE}, {"canmaximize", ATTR_CAN_MAXIMIZE},
                             {"closeitem", ATTR_CLOSE_ITEM_VISIBLE}, {"taskbar", ATTR_HAS_TASKBAR_BUTTON},
                             {"framethickness", ATTR_FRAME_THICKNESS}, {"backcolor", ATTR_BACKCOLOR},
                             {"scrollbars", ATTR_SCROLL_BARS}};
    // An attribute that the file does not mention is not touched, so the panel keeps the value it
    // was created with. Once a setter has been refused, the short circuit on ok skips the setters
    // that follow.
    for (auto &a : ints)
      if (n.Attr(a.name)) ok = ok && Check(SetPanelAttribute(h, a.attr, Int(n, a.name, &ok)), n, a.name);
    if (const std::string *fr = n.Attr("frame")) {
      static const std::map<std::string, int> frames = {{"outlined", VAL_OUTLINED_FRAME}, {"bevelled", VAL_BEVELLED_FRAME},
                                                        {"raised", VAL_RAISED_FRAME}, {"step", VAL_STEP_FRAME},
                                                        {"hidden", VAL_HIDDEN_FRAME}};
      auto it = frames.find(*fr);
      if (it == frames.end()) return Bad(n, "unknown frame " + *fr);
      SetPanelAttribute(h, ATTR_FRAME_STYLE, it->second);
    }
    // Unlike frame, where an unknown word stops the load, any word here other than "always" and
    // "appactive" means never floating.
    if (const std::string *fl = n.Attr("floating")) {
      int v = *fl == "always" ? VAL_FLOAT_ALWAYS : *fl == "appactive" ? VAL_FLOAT_APP_ACTIVE : VAL_FLOAT_NEVER;
      SetPanelAttribute(h, ATTR_FLOATING, v);
    }
    if (const std::string *cb = n.Attr("callback"); cb && !cb->empty()) {
      p->cbName = *cb;
      if (bind) LookupPanelCallback(*cb, &p->cb);
    }
    return ok;
  }

  // All four numbers are read before the panel is touched, so a bad one leaves the geometry as it
  // was. Missing values fall back to 30, 30, 200 and 300, the same numbers the panel is created
  // with.
  bool Geometry(Panel *p, const uir::Node &n) {
    bool ok = true;
    int top = Int(n, "top", &ok, 30), left = Int(n, "left", &ok, 30);
    int height = Int(n, "height", &ok, 200), width = Int(n, "width", &ok, 300);
    if (!ok) return false;
    SetPanelGeometry(p, top, left, height, width);
    return true;
  }

  int DataTypeOf(const std::string &s) { return uir::DataTypeOf(s); }

  // A value written in the file, typed as the control keeps its values.
  bool TypedValue(const uir::Node &n, const std::string &text, int type, Value *out) {
    UiValue in;
    // in.s points into this string, so it has to live until ToValue has run. The numeric branches
    // parse the raw text instead, as escapes have a meaning only in strings.
    std::string s = T(text);
    if (type == VAL_STRING) in = UiValue{UiValue::Str, 0, 0, s.c_str(), nullptr};
    else if (type == VAL_FLOAT || type == VAL_DOUBLE) {
      double d = 0;
      if (!Dbl(text, &d)) return Bad(n, "\"" + text + "\" is not a number");
      in = UiValue{UiValue::Dbl, 0, d, nullptr, nullptr};
    } else {
      long long v = 0;
      if (!Num(text, &v)) return Bad(n, "\"" + text + "\" is not a whole number");
      in = UiValue{UiValue::Int, v, double(v), nullptr, nullptr};
    }
    if (ToValue(in, type, out)) return Bad(n, "\"" + text + "\" does not fit the control's data type");
    return true;
  }
  // For a string the result borrows the characters of v, so v must stay alive and unchanged until
  // the call that takes the UiValue has returned.
  UiValue AsIn(const Value &v) {
    if (v.type == VAL_STRING) return UiValue{UiValue::Str, 0, 0, v.s.c_str(), nullptr};
    if (v.IsReal()) return UiValue{UiValue::Dbl, v.i, v.d, nullptr, nullptr};
    return UiValue{UiValue::Int, v.i, double(v.i), nullptr, nullptr};
  }

  // The order of the steps matters: the data type precedes the values that are read with it, the
  // fit mode precedes the image, items precede the value, and pages are added before one is made
  // active. On failure the control stays on the panel, and the caller destroys the whole panel.
  bool Control1(Panel *p, const uir::ControlDef &d) {
    const uir::Node &n = *d.node;
    Control *c = CreateCtrl(p, d.style, d.id);
    c->constName = d.name;
    int h = p->handle, id = d.id;
    bool ok = true;
    Family fam = FamilyOf(d.style);
    if (d.kind == "checklist") c->checkMode = true;
    // geometry
    int top = Int(n, "top", &ok, 10), left = Int(n, "left", &ok, 10);
    // -1 stands for "not given", so that a size of 0 from the file still counts as a size.
    int width = Int(n, "width", &ok, -1), height = Int(n, "height", &ok, -1);
    if (!ok) return false;
    // Each missing dimension is filled from the hint on its own. An LED with width 50 and no
    // height becomes 50 by 16, because LEDs and text messages use the fixed hints below instead of
    // the widget's own.
    if (c->w) {
      QSize hint = c->w->sizeHint();
      if (fam == F_LED) hint = QSize(16, 16);
      if (fam == F_TEXTMSG) hint = QSize(10, 16);
      c->w->setGeometry(left, top, width >= 0 ? width : hint.width(), height >= 0 ? height : hint.height());
    }
    // Must come before "on", "off", the items and "value", since TypedValue converts their texts
    // according to c->dataType.
    if (const std::string *dt = n.Attr("datatype")) {
      int t = DataTypeOf(*dt);
      if (t < 0) return Bad(n, "unknown data type " + *dt);
      ok = ok && Check(SetCtrlAttribute(h, id, ATTR_DATA_TYPE, t), n, "datatype");
    }
    struct A { const char *name; int attr; };
    // the size to the text first: a text message's texts must not take away the
    // width the file gives it; a text message with a size in the file keeps it
    // unless the file asks for the size to the text
    if (n.Attr("sizetotext")) ok = ok && Check(SetCtrlAttribute(h, id, ATTR_SIZE_TO_TEXT, Int(n, "sizetotext", &ok)), n, "sizetotext");
    else if (fam == F_TEXTMSG && (width >= 0 || height >= 0)) SetCtrlAttribute(h, id, ATTR_SIZE_TO_TEXT, 0);
    static const A ints[] = {
        {"visible", ATTR_VISIBLE}, {"dimmed", ATTR_DIMMED}, {"pointsize", ATTR_TEXT_POINT_SIZE}, {"bold", ATTR_TEXT_BOLD},
        {"italic", ATTR_TEXT_ITALIC}, {"underline", ATTR_TEXT_UNDERLINE}, {"textcolor", ATTR_TEXT_COLOR},
        {"bgcolor", ATTR_TEXT_BGCOLOR}, {"precision", ATTR_PRECISION}, {"maxlength", ATTR_MAX_ENTRY_LENGTH},
        {"password", ATTR_PASSWORD_MASK}, {"labelcolor", ATTR_LABEL_COLOR},
        {"labelbold", ATTR_LABEL_BOLD}, {"labelsize", ATTR_LABEL_POINT_SIZE}, {"labelvisible", ATTR_LABEL_VISIBLE},
        {"labeltop", ATTR_LABEL_TOP}, {"labelleft", ATTR_LABEL_LEFT}, {"oncolor", ATTR_ON_COLOR},
        {"offcolor", ATTR_OFF_COLOR}, {"framecolor", ATTR_FRAME_COLOR}, {"buttoncolor", ATTR_CMD_BUTTON_COLOR},
        {"noedit", ATTR_NO_EDIT_TEXT}, {"checkmode", ATTR_CHECK_MODE}, {"visiblelines", ATTR_VISIBLE_LINES},
        {"enabled", ATTR_ENABLED}, {"scrollbars", ATTR_SCROLL_BARS}, {"editorkeys", ATTR_ENTER_IS_NEWLINE},
        {"tabposition", ATTR_CTRL_TAB_POSITION}};
    static const A texts[] = {{"label", ATTR_LABEL_TEXT}, {"font", ATTR_TEXT_FONT}, {"labelfont", ATTR_LABEL_FONT},
                              {"tooltip", ATTR_TOOLTIP_TEXT}, {"unit", ATTR_UNIT_TEXT}, {"ontext", ATTR_ON_TEXT},
                              {"offtext", ATTR_OFF_TEXT}, {"xname", ATTR_XNAME}, {"yname", ATTR_YNAME}};
    static const A dbls[] = {{"min", ATTR_MIN_VALUE}, {"max", ATTR_MAX_VALUE}, {"incr", ATTR_INCR_VALUE},
                             {"interval", ATTR_INTERVAL}};
    // Texts are applied first, then doubles, then whole numbers. Attributes absent from the file
    // are skipped, so the control keeps what it was created with.
    for (auto &a : texts)
      if (const std::string *s = n.Attr(a.name)) ok = ok && Check(SetCtrlAttribute(h, id, a.attr, T(*s).c_str()), n, a.name);
    for (auto &a : dbls)
      if (const std::string *s = n.Attr(a.name)) {
        double v = 0;
        if (!Dbl(*s, &v)) return Bad(n, std::string(a.name) + " is not a number");
        ok = ok && Check(SetCtrlAttribute(h, id, a.attr, v), n, a.name);
      }
    for (auto &a : ints)
      if (n.Attr(a.name)) ok = ok && Check(SetCtrlAttribute(h, id, a.attr, Int(n, a.name, &ok)), n, a.name);
    // In this and the next three blocks an unknown word is not an error but selects the last
    // choice: left, decimal, word wrap and size to picture.
    if (const std::string *s = n.Attr("justify")) {
      int j = *s == "right" ? VAL_RIGHT_JUSTIFIED : *s == "center" ? VAL_CENTER_JUSTIFIED : VAL_LEFT_JUSTIFIED;
      SetCtrlAttribute(h, id, ATTR_TEXT_JUSTIFY, j);
    }
    if (const std::string *s = n.Attr("format")) {
      int fm = *s == "hex" ? VAL_HEX_FORMAT : *s == "scientific" ? VAL_SCIENTIFIC_FORMAT
               : *s == "engineering" ? VAL_ENGINEERING_FORMAT : *s == "float" ? VAL_FLOATING_PT_FORMAT : VAL_DECIMAL_FORMAT;
      SetCtrlAttribute(h, id, ATTR_FORMAT, fm);
    }
    if (const std::string *s = n.Attr("wrap")) {
      int w = *s == "line" ? VAL_LINE_WRAP : *s == "char" ? VAL_CHAR_WRAP : VAL_WORD_WRAP;
      SetCtrlAttribute(h, id, ATTR_WRAP_MODE, w);
    }
    if (const std::string *s = n.Attr("fit")) {
      int fm = *s == "image" ? VAL_SIZE_TO_IMAGE : *s == "corner" ? VAL_PICT_CORNER : *s == "center" ? VAL_PICT_CENTER
               : *s == "tile" ? VAL_PICT_TILE : VAL_SIZE_TO_PICTURE;
      SetCtrlAttribute(h, id, ATTR_FIT_MODE, fm);
    }
    if (const std::string *s = n.Attr("shortcut")) {
      int k = uir::ParseKeyName(*s);
      if (k < 0) return Bad(n, "unknown shortcut " + *s);
      SetCtrlAttribute(h, id, ATTR_SHORTCUT_KEY, k);
    }
    if (const std::string *s = n.Attr("image")) {
      QString img = QString::fromStdString(*s);
      // A relative image path starts at the folder of the panel file, not at the working
      // directory. file_utf8 holds the resolved path for this; file holds only the name the
      // program gave.
      if (QFileInfo(img).isRelative()) img = QFileInfo(QString::fromStdString(file_utf8)).dir().filePath(img);
      c->image = QImage(img);
      if (c->image.isNull()) return Bad(n, "cannot read the image " + *s);
      c->imageFile = W(img);
      // Relies on "fit" having been applied above. Read the other way round, the fit mode from the
      // file would not be known yet and the widget would keep its earlier size.
      if (fam == F_PICTURE && c->fitMode == VAL_SIZE_TO_IMAGE && c->w) c->w->resize(c->image.size());
    }
    if (const std::string *s = n.Attr("on")) {
      Value v;
      if (!TypedValue(n, *s, c->dataType, &v)) return false;
      ok = ok && Check(UiSetCtrlAttribute(h, id, ATTR_ON_VALUE, AsIn(v)), n, "on");
    }
    if (const std::string *s = n.Attr("off")) {
      Value v;
      if (!TypedValue(n, *s, c->dataType, &v)) return false;
      ok = ok && Check(UiSetCtrlAttribute(h, id, ATTR_OFF_VALUE, AsIn(v)), n, "off");
    }
    // items, columns and pages
    int itemIndex = 0;
    for (const uir::Node &k : n.kids) {
      if (k.tag == "item") {
        if (fam != F_RING && fam != F_LIST) return Bad(k, "only rings and lists have items");
        Value v;
        std::string label = T(k.Get("label"));
        // Without a value, a string control uses the label and other types use the item's
        // position. If the second of three items has value 10 and the others have none, the values
        // are 0, 10 and 2. The label is taken raw here because TypedValue converts and unescapes
        // it; passing the converted one would do that twice.
        std::string vt = k.Attr("value") ? k.Get("value") : (c->dataType == VAL_STRING ? k.Get("label") : std::to_string(itemIndex));
        if (!TypedValue(k, vt, c->dataType, &v)) return false;
        int idx = UiInsertListItem(h, id, -1, label.c_str(), AsIn(v), 0);
        if (!Check(idx, k, "item")) return false;
        if (k.Attr("checked")) CheckListItem(h, id, idx, Int(k, "checked", &ok));
        if (k.Attr("image")) {
          std::string im = k.Get("image");
          long long builtin = 0;
          // Text that is entirely a number selects a built-in image, and anything else is a path:
          // "3" is built in, while "3.png" fails Num at the dot and is read as a file.
          if (Num(im, &builtin)) SetListItemImage(h, id, idx, int(builtin));
          else {
            QString path = QString::fromStdString(im);
            if (QFileInfo(path).isRelative()) path = QFileInfo(QString::fromStdString(file_utf8)).dir().filePath(path);
            QImage img(path);
            if (img.isNull()) return Bad(k, "cannot read the image " + im);
            c->items[size_t(idx)].picture = img;
          }
        }
        if (k.Attr("color")) SetListItemAttribute(h, id, idx, ATTR_ITEM_COLOR, Int(k, "color", &ok));
        ++itemIndex;
      } else if (k.tag == "column") {
        if (fam != F_TABLE) return Bad(k, "only tables have columns");
        std::string type = k.Get("type", "string");
        int ct = type == "numeric" ? VAL_CELL_NUMERIC : type == "ring" ? VAL_CELL_RING : type == "combo" ? VAL_CELL_COMBO_BOX
                 : type == "picture" ? VAL_CELL_PICTURE : VAL_CELL_STRING;
        // The new column goes to the end, and the result is its number counted from 1, hence the
        // col - 1 where the vector of columns is indexed below.
        int col = InsertTableColumns(h, id, -1, 1, ct);
        if (!Check(col, k, "column")) return false;
        if (k.Attr("label")) SetTableColumnAttribute(h, id, col, ATTR_LABEL_TEXT, T(k.Get("label")).c_str());
        if (k.Attr("width")) SetTableColumnAttribute(h, id, col, ATTR_COLUMN_WIDTH, Int(k, "width", &ok));
        if (k.Attr("maxlength")) SetTableColumnAttribute(h, id, col, ATTR_MAX_ENTRY_LENGTH, Int(k, "maxlength", &ok));
        if (k.Attr("precision")) SetTableColumnAttribute(h, id, col, ATTR_PRECISION, Int(k, "precision", &ok));
        if (k.Attr("mode")) SetTableColumnAttribute(h, id, col, ATTR_CELL_MODE, Mode(k.Get("mode")));
        if (const std::string *dt = k.Attr("datatype")) {
          int t = DataTypeOf(*dt);
          if (t < 0) return Bad(k, "unknown data type " + *dt);
          SetTableColumnAttribute(h, id, col, ATTR_DATA_TYPE, t);
        }
        for (const uir::Node &ri : k.kids)
          if (ri.tag == "item") {
            auto &dflt = c->table->cols[size_t(col - 1)].dflt;
            // The format is held by a shared pointer, so it is copied before the ring entry is
            // added. Appending in place would also change every other holder of the same format.
            dflt = std::make_shared<CellFmt>(*dflt);
            dflt->ring.push_back(T(ri.Get("label")));
          }
      } else if (k.tag == "page") {
        // built below, once the control exists
      } else return Bad(k, "unexpected <" + k.tag + "> in a control");
    }
    // Rows wait until the loop has inserted all columns with their types and defaults, as they are
    // told to use the master cell type. A count of zero or less inserts nothing.
    if (fam == F_TABLE && n.Attr("rows")) {
      int rows = Int(n, "rows", &ok);
      if (rows > 0 && !Check(InsertTableRows(h, id, -1, rows, VAL_USE_MASTER_CELL_TYPE), n, "rows")) return false;
    }
    if (const std::string *s = n.Attr("value")) {
      if (fam == F_TEXTBOX || fam == F_RICH) TextBoxSetText(c, T(*s));
      else {
        Value v;
        // Strings and text messages always take text, whatever c->dataType says. Text boxes bypass
        // typed values entirely in the branch above.
        int type = fam == F_STRING || fam == F_TEXTMSG ? VAL_STRING : c->dataType;
        if (!TypedValue(n, *s, type, &v)) return false;
        ok = ok && Check(UiSetCtrlVal(h, id, AsIn(v)), n, "value");
      }
    } else if (fam == F_TEXTMSG && n.Attr("label")) {
      // a text message shows its label
    }
    // The default is a snapshot taken once the file's value is set, so it must stay after that
    // step. A text box keeps its contents in c->text, so these are copied separately.
    c->dflt = c->val;
    if (fam == F_TEXTBOX) c->dflt.s = c->text;
    if (const std::string *s = n.Attr("mode")) SetCtrlAttribute(h, id, ATTR_CTRL_MODE, Mode(*s));
    // Bound only after the value has been set, so the steps above run without the file's callback
    // in place. The name is kept even when bind is false.
    if (const std::string *cb = n.Attr("callback"); cb && !cb->empty()) {
      c->cbName = *cb;
      if (bind) LookupCtrlCallback(*cb, &c->cb);
    }
    // Each page becomes a panel of its own, filled through PanelAttrs and Contents, which calls
    // Control1 again and so allows tabs within pages. A page without a label shows its name.
    for (int pg : d.pages) {
      const uir::PanelDef &pd = f.panels[size_t(pg)];
      int idx = AddTabPage(c, -1, T(pd.node->Get("label", pd.name)), 0);
      // Replaces the default UIE_BAD_FILE, so the program can tell a full panel table from a
      // faulty file. Bad records only the text, not the code.
      if (idx == UIE_TOO_MANY_PANELS) code = UIE_TOO_MANY_PANELS;
      if (idx < 0) return Bad(*pd.node, "no room for another panel (tab page " + pd.name + ")");
      Panel *page = GetPanel(c->pages[size_t(idx)]);
      if (!PanelAttrs(page, pd) || !Contents(page, pd)) return false;
    }
    if (n.Attr("activepage")) SetActiveTabPage(h, id, Int(n, "activepage", &ok));
    // Several fields were written directly on the control, such as the image and the pictures of
    // items, so the widget is brought up to date once at the end.
    SyncWidget(c);
    return ok;
  }

  // Shared by controls and table columns. Any word that is not listed gives VAL_HOT.
  int Mode(const std::string &s) {
    return s == "indicator" ? VAL_INDICATOR : s == "normal" ? VAL_NORMAL : s == "validate" ? VAL_VALIDATE : VAL_HOT;
  }

  // All controls are created before the special ones are resolved by name. Only an unknown close
  // control is an error; an unknown active, default or cancel control leaves the panel's field as
  // it was.
  bool Contents(Panel *p, const uir::PanelDef &d) {
    for (auto &cd : d.controls)
      if (!Control1(p, cd)) return false;
    const uir::Node &n = *d.node;
    if (const std::string *cc = n.Attr("closectrl")) {
      // 0 means "not found", so this depends on control ids being nonzero.
      int found = 0;
      for (auto &cd : d.controls)
        if (cd.name == *cc) found = cd.id;
      if (!found) return Bad(n, "close control " + *cc + " is not on the panel");
      p->closeCtrl = found;
    }
    if (const std::string *ac = n.Attr("activectrl")) {
      for (auto &cd : d.controls)
        if (cd.name == *ac) p->activeCtrl = cd.id;
    }
    // Each pair joins an attribute name with the address of the panel field that receives the
    // control id, so one loop serves both.
    for (auto [attr, into] : {std::pair{"defaultctrl", &p->defaultCtrl}, std::pair{"cancelctrl", &p->cancelCtrl}})
      if (const std::string *name = n.Attr(attr))
        for (auto &cd : d.controls)
          if (cd.name == *name) *into = cd.id;
    UpdateCanvasSize(p);
    return true;
  }

  // Entries must list a menu before whatever belongs to it. Storing a node replaces the one under
  // its id, so children or a submenu link recorded earlier through parentId would be lost.
  bool Bar(MenuBar *b, const uir::BarDef &d) {
    b->constName = d.name;
    b->file = file;
    b->resId = d.id;
    bool ok = true;
    if (d.node->Attr("font")) b->font = T(d.node->Get("font"));
    if (d.node->Attr("pointsize")) b->pointSize = Int(*d.node, "pointsize", &ok);
    for (auto &e : d.entries) {
      MenuNode n;
      n.id = e.id;
      n.constName = e.constName;
      const uir::Node &x = *e.node;
      switch (e.kind) {
        case uir::MenuEntry::Menu: n.kind = MenuNode::Menu; n.text = T(x.Get("text", x.Get("name"))); break;
        case uir::MenuEntry::SubMenu: n.kind = MenuNode::Menu; n.text = T(x.Get("text", x.Get("name"))); break;
        case uir::MenuEntry::Separator: n.kind = MenuNode::Separator; break;
        case uir::MenuEntry::Item: {
          n.kind = MenuNode::Item;
          n.text = T(x.Get("text", x.Get("name")));
          if (x.Attr("shortcut")) {
            n.shortcut = uir::ParseKeyName(x.Get("shortcut"));
            if (n.shortcut < 0) return Bad(x, "unknown shortcut " + x.Get("shortcut"));
          }
          n.checked = Int(x, "checked", &ok);
          n.dimmed = Int(x, "dimmed", &ok);
          n.visible = Int(x, "visible", &ok, 1);
          n.bold = Int(x, "bold", &ok);
          if (x.Attr("image")) {
            QString path = QString::fromStdString(x.Get("image"));
            if (QFileInfo(path).isRelative()) path = QFileInfo(QString::fromStdString(file_utf8)).dir().filePath(path);
            n.image = QImage(path);
            if (n.image.isNull()) return Bad(x, "cannot read the image " + x.Get("image"));
          }
          n.cbName = x.Get("callback");
          if (bind && !n.cbName.empty()) LookupMenuCallback(n.cbName, &n.cb);
          break;
        }
      }
      // Menus and submenus get parent 0. A submenu is reached from its item through the submenu
      // field set below, while items and separators are reached through the children list of their
      // menu.
      n.parent = e.kind == uir::MenuEntry::Menu || e.kind == uir::MenuEntry::SubMenu ? 0 : e.parentId;
      b->nodes[n.id] = n;
      if (e.kind == uir::MenuEntry::Menu) b->menus.push_back(n.id);
      else if (e.kind == uir::MenuEntry::SubMenu) b->nodes[e.parentId].submenu = n.id;
      else b->nodes[e.parentId].children.push_back(n.id);
      // Keeps nextId above all ids taken from the file, so an entry added later cannot collide:
      // ids 2 and 7 leave it at 8 or more.
      b->nextId = std::max(b->nextId, n.id + 1);
    }
    return ok;
  }

  std::string file_utf8;
};

// Returns the bar's handle or a negative code. Both failures leave their text in bld.err, and a
// full table also sets bld.code, because LoadPanelFromFile reports again from these two after
// destroying the panel.
int NewBarFrom(Builder &bld, const uir::BarDef &bd, int panel) {
  int h = NewBarHandle();
  if (h < 0) {
    bld.code = UIE_TOO_MANY_PANELS;
    bld.err = bld.file + ": no room for the menu bar " + bd.name;
    return Fail(UIE_TOO_MANY_PANELS, bld.err);
  }
  auto *b = new MenuBar;
  b->handle = h;
  // The table holds the bar from here on. If the build fails, the slot is cleared before the
  // delete, so the handle never leads to a freed bar.
  S().bars[h] = b;
  if (!bld.Bar(b, bd)) {
    S().bars[h] = nullptr;
    delete b;
    return Fail(UIE_BAD_FILE, bld.err);
  }
  // With panel 0 the bar is only created, and the program can attach it later by its handle.
  if (panel) SetPanelMenuBar(panel, h);
  return h;
}
}  // namespace

// Returns the new panel's handle or a negative error code. d and the Builder point into *f, so f
// has to be held until the function ends.
int LoadPanelFromFile(int parent, const char *fileName, int resId, bool bind) {
  EnsureApp();
  if (parent && !GetPanel(parent)) return Fail(UIE_INVALID_PARENT, "LoadPanel: the parent panel does not exist");
  std::shared_ptr<uir::File> f;
  std::string path;
  int rc = Load(fileName, &f, &path);
  if (rc) return rc;
  const uir::PanelDef *d = f->PanelById(resId);
  if (!d) return Fail(UIE_RESOURCE_NOT_FOUND, std::string(fileName) + ": there is no panel " + std::to_string(resId));
  Builder b{*f, fileName, bind, {}, {}, UIE_BAD_FILE, path};
  // Comes before CreatePanel, so a missing callback is reported with all the other missing names
  // and no panel has been created yet.
  b.CheckCallbacks(*d);
  if (!b.missing.empty()) {
    std::string names;
    for (auto &m : b.missing) names += (names.empty() ? "" : ", ") + m;
    return Fail(UIE_CALLBACK_NOT_FOUND, std::string(fileName) + ": panel " + d->name + " names callbacks that are not registered: " + names);
  }
  const uir::Node &n = *d->node;
  Panel *p = CreatePanel(parent, std::string(), 30, 30, 200, 300);
  if (!p) return Fail(UIE_TOO_MANY_PANELS, std::string(fileName) + ": no room for the panel " + d->name);
  int h = p->handle;
  // The short circuit stops at the first step that fails. The menu bar follows only when all three
  // succeed, so no bar has to be undone when a control is faulty.
  bool ok = b.PanelAttrs(p, *d) && b.Geometry(p, n) && b.Contents(p, *d);
  if (ok) {
    if (const std::string *mb = n.Attr("menubar")) {
      const uir::BarDef *bd = nullptr;
      for (auto &x : f->bars)
        if (x.name == *mb) bd = &x;
      if (!bd) ok = b.Bad(n, "menu bar " + *mb + " is not in the file");
      else if (NewBarFrom(b, *bd, h) < 0) ok = false;
    }
  }
  if (!ok) {
    // Removes everything built so far, so the program never receives a handle to a partly built
    // panel. The message survives because it is kept in the Builder, not in the panel.
    DestroyPanel(h, false);
    return Fail(b.code, b.err);
  }
  // The panel is looked up again by handle instead of reusing p. Geometry has already accepted the
  // same attributes once, so its result needs no check here.
  if (Panel *pp = GetPanel(h)) {
    // the file's geometry again: attaching a menu bar must not move the panel
    b.Geometry(pp, n);
  }
  return h;
}

// Loads a bar without its panel definition. The steps mirror LoadPanelFromFile: find the file,
// find the id, check the callbacks, and only then create anything.
int LoadMenuBarFromFile(int panel, const char *fileName, int resId, bool bind) {
  EnsureApp();
  if (panel && !GetPanel(panel)) return UIE_INVALID_PANEL;
  std::shared_ptr<uir::File> f;
  std::string path;
  int rc = Load(fileName, &f, &path);
  if (rc) return rc;
  const uir::BarDef *d = f->BarById(resId);
  if (!d) return Fail(UIE_RESOURCE_NOT_FOUND, std::string(fileName) + ": there is no menu bar " + std::to_string(resId));
  Builder b{*f, fileName, bind, {}, {}, UIE_BAD_FILE, path};
  b.CheckBar(*d);
  if (!b.missing.empty()) {
    std::string names;
    for (auto &m : b.missing) names += (names.empty() ? "" : ", ") + m;
    return Fail(UIE_CALLBACK_NOT_FOUND, std::string(fileName) + ": menu bar " + d->name + " names callbacks that are not registered: " + names);
  }
  return NewBarFrom(b, *d, panel);
}

}  // namespace ui
