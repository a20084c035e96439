#include "platform/ui/uir_model.h"

#include <QFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <set>

#include "platform/ui/ui.h"

namespace uir {

const std::string *Node::Attr(const std::string &name) const {
  for (auto &a : attrs)
    if (a.first == name) return &a.second;
  return nullptr;
}
std::string Node::Get(const std::string &name, const std::string &dflt) const {
  const std::string *a = Attr(name);
  return a ? *a : dflt;
}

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

std::string Unescape(const std::string &s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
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
        while (n < 2 && i + 1 < s.size() && isxdigit((unsigned char)s[i + 1])) {
          char h = s[++i];
          v = v * 16 + (isdigit((unsigned char)h) ? h - '0' : (tolower(h) - 'a' + 10));
          ++n;
        }
        r += char(v);
        break;
      }
      default:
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

namespace {
bool Ident(const std::string &s) {
  if (s.empty() || !(isalpha((unsigned char)s[0]) || s[0] == '_')) return false;
  for (char c : s)
    if (!(isalnum((unsigned char)c) || c == '_')) return false;
  return true;
}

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
    if (!c || c->empty()) return true;
    if (!Ident(*c)) return Fail(n, "callback \"" + *c + "\" is not a name");
    auto it = seen.find(*c);
    if (it != seen.end()) {
      if (it->second != k) return Fail(n, "callback " + *c + " is used for a control, a panel and a menu item alike");
      return true;
    }
    seen[*c] = k;
    f->callbacks.push_back(Callback{*c, k});
    return true;
  }
  bool PanelBody(const Node &pn, int index);
  bool Menus(BarDef &b, const Node &menuNode, const std::string &prefix, int parentId, int &next, std::set<std::string> &names);
};

bool Ctx::PanelBody(const Node &pn, int index) {
  std::set<std::string> names;
  int next = 2;
  if (!Cb(pn, CB_PANEL)) return false;
  for (const Node &k : pn.kids) {
    if (k.tag != "control") return Fail(k, "a panel holds <control> elements, not <" + k.tag + ">");
    ControlDef c;
    c.name = k.Get("name");
    if (!Ident(c.name)) return Fail(k, "control without a valid name");
    if (!names.insert(c.name).second) return Fail(k, "control " + c.name + " appears twice");
    c.kind = k.Get("kind");
    c.style = StyleOfKind(c.kind);
    if (const std::string *st = k.Attr("style")) c.style = std::atoi(st->c_str());
    if (!c.style) return Fail(k, "control " + c.name + " has the unknown kind \"" + c.kind + "\"");
    c.id = next++;
    c.constName = f->panels[size_t(index)].name + "_" + c.name;
    c.node = &k;
    if (!Cb(k, CB_CTRL)) return false;
    int ci = int(f->panels[size_t(index)].controls.size());
    f->panels[size_t(index)].controls.push_back(c);
    for (const Node &pg : k.kids) {
      if (pg.tag != "page") continue;
      if (c.style != CTRL_TABS) return Fail(pg, "only a tab control has pages");
      PanelDef p;
      p.name = pg.Get("name");
      if (!Ident(p.name)) return Fail(pg, "tab page without a valid name");
      p.node = &pg;
      p.parentPanel = index;
      p.tabControl = ci;
      f->panels.push_back(p);
      int pi = int(f->panels.size()) - 1;
      f->panels[size_t(index)].controls[size_t(ci)].pages.push_back(pi);
      if (!PanelBody(pg, pi)) return false;
    }
  }
  return true;
}

bool Ctx::Menus(BarDef &b, const Node &m, const std::string &prefix, int parentId, int &next,
                std::set<std::string> &names) {
  for (const Node &k : m.kids) {
    MenuEntry e;
    e.node = &k;
    e.parentId = parentId;
    if (k.tag == "separator") {
      e.kind = MenuEntry::Separator;
      std::string nm = k.Get("name");
      if (!nm.empty()) {
        if (!Ident(nm)) return Fail(k, "separator name \"" + nm + "\" is not a name");
        e.constName = prefix + "_" + nm;
        if (!names.insert(e.constName).second) return Fail(k, e.constName + " appears twice");
      }
      e.id = next++;
      b.entries.push_back(e);
      continue;
    }
    if (k.tag != "item") return Fail(k, "a menu holds <item> and <separator>, not <" + k.tag + ">");
    std::string nm = k.Get("name");
    if (!Ident(nm)) return Fail(k, "menu item without a valid name");
    e.kind = MenuEntry::Item;
    e.constName = prefix + "_" + nm;
    if (!names.insert(e.constName).second) return Fail(k, e.constName + " appears twice");
    e.id = next++;
    if (!Cb(k, CB_MENU)) return false;
    b.entries.push_back(e);
    if (!k.kids.empty()) {
      MenuEntry s;
      s.kind = MenuEntry::SubMenu;
      s.constName = e.constName + "_SUBMENU";
      s.id = next++;
      s.node = &k;
      s.parentId = e.id;
      names.insert(s.constName);
      b.entries.push_back(s);
      if (!Menus(b, k, e.constName, s.id, next, names)) return false;
    }
  }
  return true;
}

bool ReadNode(QXmlStreamReader &x, Node *n) {
  n->tag = x.name().toString().toStdString();
  n->line = int(x.lineNumber());
  for (const QXmlStreamAttribute &a : x.attributes())
    n->attrs.emplace_back(a.name().toString().toStdString(), a.value().toString().toStdString());
  while (!x.atEnd()) {
    x.readNext();
    if (x.isStartElement()) {
      n->kids.emplace_back();
      if (!ReadNode(x, &n->kids.back())) return false;
    } else if (x.isEndElement()) return true;
  }
  return !x.hasError();
}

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
      if (!ctx.PanelBody(k, int(f->panels.size()) - 1)) break;
    } else if (k.tag == "menubar") {
      BarDef b;
      b.name = k.Get("name");
      if (!Ident(b.name)) return (*error = "line " + std::to_string(k.line) + ": menu bar without a valid name", false);
      if (!barNames.insert(b.name).second) return (*error = "menu bar " + b.name + " appears twice", false);
      b.node = &k;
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
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    *error = "panel " + *std::adjacent_find(names.begin(), names.end()) + " appears twice";
    return false;
  }
  for (auto &p : f->panels) p.id = int(std::lower_bound(names.begin(), names.end(), p.name) - names.begin()) + 1;
  names.clear();
  for (auto &b : f->bars) names.push_back(b.name);
  std::sort(names.begin(), names.end());
  for (auto &b : f->bars) b.id = int(std::lower_bound(names.begin(), names.end(), b.name) - names.begin()) + 1;
  return true;
}
}  // namespace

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

bool ParseText(const std::string &xml, File *out, std::string *error) {
  *out = File{};
  QXmlStreamReader x(QByteArray::fromStdString(xml));
  while (!x.atEnd() && !x.isStartElement()) x.readNext();
  if (!x.isStartElement() || !ReadNode(x, &out->root) || x.hasError()) {
    *error = "line " + std::to_string(x.lineNumber()) + ": " + x.errorString().toStdString();
    if (!x.hasError()) *error = "no root element";
    return false;
  }
  return Build(out, error);
}

bool Parse(const std::string &path, File *out, std::string *error) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) {
    *error = "cannot open " + path;
    return false;
  }
  QByteArray data = f.readAll();
  if (!ParseText(data.toStdString(), out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace uir
