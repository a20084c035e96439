// The panel file format: parsing and the numbering of panels, controls, menu
// bars, menus and items. Shared by the loader and the header generator, so the
// two cannot number differently. Texts are UTF-8 here.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace uir {

struct Node {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<Node> kids;
  int line = 0;
  const std::string *Attr(const std::string &name) const;
  std::string Get(const std::string &name, const std::string &dflt = std::string()) const;
};

enum CallbackKind { CB_CTRL, CB_PANEL, CB_MENU };

struct ControlDef {
  std::string name;       // constant name of the control alone (NUM)
  std::string constName;  // PANEL_NUM
  int id = 0;
  int style = 0;
  std::string kind;
  const Node *node = nullptr;
  std::vector<int> pages;  // indexes into File::panels (tab pages)
};

struct PanelDef {
  std::string name;
  int id = 0;
  const Node *node = nullptr;
  int parentPanel = -1;  // a tab page: index of the panel holding it
  int tabControl = -1;   // and the index of its tab control there
  std::vector<ControlDef> controls;
};

struct MenuEntry {
  std::string constName;
  int id = 0;
  enum Kind { Menu, Item, Separator, SubMenu } kind = Item;
  const Node *node = nullptr;
  int parentId = 0;  // the menu (or submenu) holding it; 0 for top menus
};

struct BarDef {
  std::string name;
  int id = 0;
  const Node *node = nullptr;
  std::vector<MenuEntry> entries;  // depth-first, in id order
};

struct Callback {
  std::string name;
  CallbackKind kind;
};

struct File {
  Node root;
  std::vector<PanelDef> panels;  // in file order (pages after their holder)
  std::vector<BarDef> bars;      // in file order
  std::vector<Callback> callbacks;  // every callback named, first use order
  const PanelDef *PanelById(int id) const;
  const BarDef *BarById(int id) const;
};

// Reads and checks a panel file; false with a message naming the line.
bool Parse(const std::string &utf8Path, File *out, std::string *error);
bool ParseText(const std::string &xml, File *out, std::string *error);

// The control style for a kind name ("numeric", "table", ...), 0 when unknown.
int StyleOfKind(const std::string &kind);
// Decodes \n \t \\ \e \xHH and \NNN in a text attribute.
std::string Unescape(const std::string &s);

}  // namespace uir
