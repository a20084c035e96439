// uirender <file.uir> <PANEL|MENUBAR> <out.png>: draws one panel (tab pages
// included) or one menu bar with its menus opened, without a screen.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QWidget>
#include <cstdio>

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
  return img.save(QString::fromLocal8Bit(out), "PNG") ? 0 : 1;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: uirender <file.uir> <PANEL|MENUBAR> <out.png>\n");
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
  for (auto &p : f.panels)
    if (p.name == name) {
      if (p.parentPanel >= 0) {
        std::fprintf(stderr, "uirender: %s is a tab page; render the panel that holds it\n", name.c_str());
        return 1;
      }
      int h = LoadPanel(0, file.c_str(), p.id);
      if (h < 0) {
        std::fprintf(stderr, "uirender: %s\n", cp1251::ToUtf8(GetUILastErrorText()).c_str());
        return 1;
      }
      DisplayPanel(h);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QImage img = GetPanel(h)->win->grab().toImage();
      if (!img.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "uirender: cannot write %s\n", argv[3]);
        return 1;
      }
      return 0;
    }
  std::fprintf(stderr, "uirender: %s has no panel or menu bar %s\n", argv[1], name.c_str());
  return 1;
}
