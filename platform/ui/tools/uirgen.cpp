// uirgen <file.uir> <out.h>: writes the constants of a panel file and the
// prototypes of the callbacks it names, plus UiRegisterCallbacks_<file>().
#include <QFileInfo>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/ui/uir_model.h"

namespace {
std::string Ident(const std::string &base) {
  std::string r;
  for (char c : base) r += (isalnum((unsigned char)c) || c == '_') ? c : '_';
  if (r.empty() || isdigit((unsigned char)r[0])) r = "_" + r;
  return r;
}
void Define(std::ostringstream &o, const std::string &name, int id, const std::string &comment) {
  std::string line = "#define  " + name;
  if (line.size() < 40) line.append(40 - line.size(), ' ');
  o << line << " " << id;
  if (!comment.empty()) o << "       /* " << comment << " */";
  o << "\n";
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: uirgen <file.uir> <out.h>\n");
    return 2;
  }
  uir::File f;
  std::string err;
  if (!uir::Parse(argv[1], &f, &err)) {
    std::fprintf(stderr, "uirgen: %s\n", err.c_str());
    return 1;
  }
  std::string fileName = QFileInfo(QString::fromStdString(argv[1])).fileName().toStdString();
  std::string base = Ident(QFileInfo(QString::fromStdString(argv[1])).completeBaseName().toStdString());
  std::ostringstream o;
  o << "/* Generated from " << fileName << " by uirgen; do not edit. */\n";
  o << "#pragma once\n#include \"platform/ui/ui.h\"\n\n";
  o << "/* Panels and controls */\n\n";
  std::vector<const uir::PanelDef *> panels;
  for (auto &p : f.panels) panels.push_back(&p);
  std::sort(panels.begin(), panels.end(), [](auto *a, auto *b) { return a->id < b->id; });
  for (auto *p : panels) {
    std::string cb = p->node->Get("callback");
    Define(o, p->name, p->id, cb.empty() ? std::string() : "callback function: " + cb);
    for (auto &c : p->controls) {
      std::string cc = c.node->Get("callback");
      Define(o, c.constName, c.id, "control type: " + c.kind + (cc.empty() ? "" : ", callback function: " + cc));
    }
    o << "\n";
  }
  if (!f.bars.empty()) o << "/* Menu bars, menus and menu items */\n\n";
  std::vector<const uir::BarDef *> bars;
  for (auto &b : f.bars) bars.push_back(&b);
  std::sort(bars.begin(), bars.end(), [](auto *a, auto *b) { return a->id < b->id; });
  for (auto *b : bars) {
    Define(o, b->name, b->id, "");
    for (auto &e : b->entries) {
      if (e.constName.empty()) continue;
      std::string cb = e.kind == uir::MenuEntry::Item ? e.node->Get("callback") : std::string();
      Define(o, e.constName, e.id, cb.empty() ? std::string() : "callback function: " + cb);
    }
    o << "\n";
  }
  o << "/* Callback prototypes */\n\n";
  for (auto &c : f.callbacks) {
    if (c.kind == uir::CB_CTRL)
      o << "int  CVICALLBACK " << c.name << "(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);\n";
    else if (c.kind == uir::CB_PANEL)
      o << "int  CVICALLBACK " << c.name << "(int panel, int event, void *callbackData, int eventData1, int eventData2);\n";
    else
      o << "void CVICALLBACK " << c.name << "(int menubar, int menuItem, void *callbackData, int panel);\n";
  }
  o << "\n/* Registers every callback this file names; calling it makes the linker\n"
       "   require all of them. Returns 0, or a negative code when a name is taken. */\n";
  o << "inline int UiRegisterCallbacks_" << base << "(void) {\n  int rc = 0;\n";
  for (auto &c : f.callbacks) {
    const char *fn = c.kind == uir::CB_CTRL ? "UiRegisterCtrlCallback" : c.kind == uir::CB_PANEL ? "UiRegisterPanelCallback"
                                                                                                : "UiRegisterMenuCallback";
    o << "  if (" << fn << "(\"" << c.name << "\", " << c.name << ") < 0) rc = -1;\n";
  }
  o << "  return rc;\n}\n";
  // write only when the text changed, so dependants are not rebuilt for nothing
  std::string text = o.str();
  {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    if (in && old.str() == text) return 0;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "uirgen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
