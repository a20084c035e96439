// uirender <file.uir> <PANEL|PAGE|MENUBAR> <out.png> [--all-pages]: draws one
// panel or one menu bar with its menus opened, without a screen. A tab page is
// drawn on its panel, that page in front; --all-pages draws the panel once for
// each page of its tab controls, one below the other.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/cp1251.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/uir_model.h"

using namespace ui;

namespace {
int RenderBar(int bar, const char *out) {
  MenuBar *b = GetBar(bar);
  int panel = NewPanel(0, "", 0, 0, 10, 400);
  SetPanelMenuBar(panel, bar);
  DisplayPanel(panel);
  Panel *p = GetPanel(panel);
  QCoreApplication::processEvents();
  QImage barImg = p->menuW ? p->menuW->grab().toImage() : QImage();
  std::vector<QImage> menus;
  for (int id : b->menus) {
    QMenu *m = MenuOf(b, id);
    if (!m) continue;
    m->ensurePolished();
    m->adjustSize();
    menus.push_back(m->grab().toImage());
  }
  int w = barImg.width(), h = 0;
  int mw = 0;
  for (auto &m : menus) {
    mw += m.width() + 8;
    h = std::max(h, m.height());
  }
  QImage img(std::max(w, mw) + 8, barImg.height() + h + 16, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter g(&img);
  g.drawImage(4, 4, barImg);
  int x = 4;
  for (auto &m : menus) {
    g.drawImage(x, barImg.height() + 12, m);
    x += m.width() + 8;
  }
  g.end();
  return img.save(QString::fromUtf8(out), "PNG") ? 0 : 1;
}

QImage Grab(int panel) {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  return GetPanel(panel)->win->grab().toImage();
}

// Brings a page to the front of its tab control, and the pages holding it too.
void ShowPage(const uir::File &f, int top, int pageIndex) {
  std::vector<int> chain;  // page, its holder page, ... up to the top-level panel
  for (int i = pageIndex; i >= 0; i = f.panels[size_t(i)].parentPanel) chain.insert(chain.begin(), i);
  int handle = top;
  for (size_t k = 1; k < chain.size(); ++k) {
    const uir::PanelDef &holder = f.panels[size_t(chain[k - 1])];
    const uir::PanelDef &page = f.panels[size_t(chain[k])];
    const uir::ControlDef &tab = holder.controls[size_t(page.tabControl)];
    int index = int(std::find(tab.pages.begin(), tab.pages.end(), chain[k]) - tab.pages.begin());
    SetActiveTabPage(handle, tab.id, index);
    GetPanelHandleFromTabPage(handle, tab.id, index, &handle);
  }
}

// Every page of every tab control of the panel (its own pages' too), in file order.
void PagesOf(const uir::File &f, int panelIndex, std::vector<int> *out) {
  for (auto &c : f.panels[size_t(panelIndex)].controls)
    for (int pg : c.pages) {
      out->push_back(pg);
      PagesOf(f, pg, out);
    }
}
}  // namespace

int main(int argc, char **argv) {
  bool allPages = argc == 5 && std::string(argv[4]) == "--all-pages";
  if (argc != 4 && !allPages) {
    std::fprintf(stderr, "usage: uirender <file.uir> <PANEL|PAGE|MENUBAR> <out.png> [--all-pages]\n");
    return 2;
  }
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  EnsureApp();
  S().renderMode = true;  // callbacks are not needed to look at a panel
  uir::File f;
  std::string err;
  if (!uir::Parse(argv[1], &f, &err)) {
    std::fprintf(stderr, "uirender: %s\n", err.c_str());
    return 1;
  }
  std::string file = cp1251::FromUtf8(argv[1]);
  std::string name = argv[2];
  for (auto &b : f.bars)
    if (b.name == name) {
      int bar = LoadMenuBar(0, file.c_str(), b.id);
      if (bar < 0) {
        std::fprintf(stderr, "uirender: %s\n", cp1251::ToUtf8(GetUILastErrorText()).c_str());
        return 1;
      }
      return RenderBar(bar, argv[3]);
    }
  for (size_t i = 0; i < f.panels.size(); ++i) {
    if (f.panels[i].name != name) continue;
    int top = int(i);
    while (f.panels[size_t(top)].parentPanel >= 0) top = f.panels[size_t(top)].parentPanel;
    int h = LoadPanel(0, file.c_str(), f.panels[size_t(top)].id);
    if (h < 0) {
      std::fprintf(stderr, "uirender: %s\n", cp1251::ToUtf8(GetUILastErrorText()).c_str());
      return 1;
    }
    DisplayPanel(h);
    std::vector<QImage> shots;
    if (allPages) {
      std::vector<int> pages;
      PagesOf(f, top, &pages);
      for (int pg : pages) {
        ShowPage(f, h, pg);
        shots.push_back(Grab(h));
      }
      if (pages.empty()) shots.push_back(Grab(h));
    } else {
      if (int(i) != top) ShowPage(f, h, int(i));
      shots.push_back(Grab(h));
    }
    int w = 0, total = 0;
    for (auto &s : shots) {
      w = std::max(w, s.width());
      total += s.height() + (total ? 8 : 0);
    }
    QImage img(w, total, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter g(&img);
    int y = 0;
    for (auto &s : shots) {
      g.drawImage(0, y, s);
      y += s.height() + 8;
    }
    g.end();
    if (!img.save(QString::fromUtf8(argv[3]), "PNG")) {
      std::fprintf(stderr, "uirender: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "uirender: %s has no panel, tab page or menu bar %s\n", argv[1], name.c_str());
  return 1;
}
