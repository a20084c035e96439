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
  int line = 0;                 // where the element starts
  std::vector<int> attrLines;   // where each attribute stands
  const std::string *Attr(const std::string &name) const;
  int LineOf(const std::string &attr) const;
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
  std::string dir;                  // the file's folder (UTF-8), for the images it names
  std::vector<PanelDef> panels;  // in file order (pages after their holder)
  std::vector<BarDef> bars;      // in file order
  std::vector<Callback> callbacks;  // every callback named, first use order
  const PanelDef *PanelById(int id) const;
  const BarDef *BarById(int id) const;
};

// Reads and checks a panel file; false with a message naming the line
// ("<path>:<line>: <what>"). Every attribute must be one its element knows, with
// a value of the right kind, and every text must have a Windows-1251 form.
bool Parse(const std::string &utf8Path, File *out, std::string *error);
// The same for a text in memory ("line <line>: <what>"); images are looked up in dir.
bool ParseText(const std::string &xml, File *out, std::string *error, const std::string &dir = std::string());

// A shortcut key name ("Ctrl+F5", "Esc", "Shift+Tab", "Ctrl+C", "0x41300"):
// the run-time key code, 0 for an empty name, -1 when it is not a key.
int ParseKeyName(const std::string &utf8);
// Whether a value written in a file fits a data type (VAL_INTEGER ...).
bool ValueFits(const std::string &text, int dataType);
// The data type of a datatype attribute ("int", "double", ...), -1 when unknown.
int DataTypeOf(const std::string &name);

// The control style for a kind name ("numeric", "table", ...), 0 when unknown.
int StyleOfKind(const std::string &kind);
// Decodes \n \t \\ \e \xHH and \NNN in a text attribute.
std::string Unescape(const std::string &s);

}  // namespace uir
