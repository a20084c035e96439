// Every panel of every panel file of the program, drawn at the size its file
// gives it, with the station's fonts: no text is wider or taller than the
// control that shows it, as the text's font measures it; no two visible
// controls lie over each other; every control lies inside the panel, so
// nothing needs scrolling to; every menu is one column the screen holds.
#include <QFontInfo>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "panel_fit.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/uir_model.h"
#include "test_paths.h"

namespace {

// The panels that the program loads only as child panels of another one.
const std::set<std::string> kChildOnly = {"MEASLP", "MEASTP"};

TEST(PanelFit, EveryPanelFileFitsAtItsOwnSize) {
  UiEnsureApplication();
  // the station has the DejaVu fonts alone; every other face would measure differently
  ASSERT_EQ(QFontInfo(QApplication::font()).family().toStdString(), "DejaVu Sans");
  ASSERT_EQ(QFontInfo(ui::MakeFont("Courier New", 12, false, false, false)).family().toStdString(), "DejaVu Sans Mono");
  ui::S().renderMode = true;  // the program's callbacks are not bound here
  panelfit::Faults found;
  int panels = 0, bars = 0;
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(Utf8Path(QRX_BIN_DIR).c_str()))
    if (e.path().extension() == ".uir") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 20u);
  for (const auto &path : files) {
    uir::File f;
    std::string error;
    ASSERT_TRUE(uir::Parse(path.string(), &f, &error)) << error;
    for (const uir::PanelDef &pd : f.panels) {
      if (pd.parentPanel >= 0) continue;  // a tab page: checked with its panel
      const int p = LoadPanel(0, SysProgramPath(path.string()).c_str(), pd.id);
      ASSERT_GT(p, 0) << path << " " << pd.name << ": " << GetUILastErrorText();
      DisplayPanel(p);
      UiTestPump(5);
      QWidget *window = UiPanelWidget(p);
      // panels the program shows only inside another one draw no title bar
      if (kChildOnly.count(pd.name)) window->setWindowTitle(QString());
      panelfit::Panel(window, path.filename().string() + " " + pd.name, true, &found);
      ++panels;
      DiscardPanel(p);
    }
    for (const uir::BarDef &bd : f.bars) {
      const int panel = NewPanel(0, "", 0, 0, 100, 400);
      const int bar = LoadMenuBar(panel, SysProgramPath(path.string()).c_str(), bd.id);
      ASSERT_GT(bar, 0) << path << " " << bd.name << ": " << GetUILastErrorText();
      DisplayPanel(panel);
      UiTestPump(5);
      panelfit::Menus(UiPanelWidget(panel)->findChild<QMenuBar *>(), path.filename().string() + " " + bd.name, &found);
      ++bars;
      DiscardPanel(panel);
    }
  }
  ui::S().renderMode = false;
  EXPECT_GT(panels, 40);
  EXPECT_GT(bars, 2);
  for (const std::string &o : panelfit::Unique(found)) ADD_FAILURE() << o;
}

}  // namespace
