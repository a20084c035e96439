// Every panel of every panel file of the program, drawn at the size its file
// gives it: no text is wider or taller than the control that shows it, as the
// text's font measures it (a control inside its panel can still cut its text).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "panel_fit.h"
#include "platform/sys/cp1251.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/uir_model.h"

namespace {

using panelfit::Overflow;

TEST(PanelFit, EveryTextFitsItsControlAtTheFileSize) {
  UiEnsureApplication();
  ui::S().renderMode = true;  // the program's callbacks are not bound here
  std::vector<Overflow> found;
  int panels = 0;
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(QRX_BIN_DIR))
    if (e.path().extension() == ".uir") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 20u);
  for (const auto &path : files) {
    uir::File f;
    std::string error;
    ASSERT_TRUE(uir::Parse(path.string(), &f, &error)) << error;
    for (const uir::PanelDef &pd : f.panels) {
      if (pd.parentPanel >= 0) continue;  // a tab page: checked with its panel
      const int p = LoadPanel(0, path.string().c_str(), pd.id);
      ASSERT_GT(p, 0) << path << " " << pd.name << ": " << GetUILastErrorText();
      DisplayPanel(p);
      UiTestPump(5);
      panelfit::Check(UiPanelWidget(p), path.filename().string() + " " + pd.name, &found);
      ++panels;
      DiscardPanel(p);
    }
  }
  ui::S().renderMode = false;
  EXPECT_GT(panels, 40);
  for (const Overflow &o : found)
    ADD_FAILURE() << o.where << ": \"" << cp1251::ToUtf8(o.text) << "\" needs " << o.need.width() << "x"
                  << o.need.height() << ", has " << o.have.width() << "x" << o.have.height();
}

}  // namespace
