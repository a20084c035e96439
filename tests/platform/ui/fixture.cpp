/*
 * Records what the UI library sends to the callbacks and gives each test freshly loaded panels.
 * The callbacks append to two global lists, which tests read directly or through EventsOf. SetUp
 * empties the lists and zeroes both key switches, so a test must set a switch in its own body.
 */
#include "fixture.h"
#include "test_paths.h"

#include <algorithm>
#include <cstdlib>

std::vector<Ev> g_events;
std::vector<MenuEv> g_menuEvents;
int g_swallowKey = 0;
int g_replaceKey = 0;

int CVICALLBACK ctrl_Cb(int panel, int control, int event, void *data, int d1, int d2) {
  g_events.push_back(Ev{panel, control, event, d1, d2, data});
  if (event == EVENT_KEYPRESS) {
    // Zero means off; returning 1 consumes the key before the control acts on it.
    if (g_swallowKey && d1 == g_swallowKey) return 1;
    if (g_replaceKey && d1 == 'r') SetKeyPressEventKey(d2, g_replaceKey);
  }
  return 0;
}
int CVICALLBACK timer_Cb(int panel, int control, int event, void *data, int d1, int d2) {
  g_events.push_back(Ev{panel, control, event, d1, d2, data});
  return 0;
}
int CVICALLBACK main_Panel(int panel, int event, void *data, int d1, int d2) {
  // Control 0 marks a panel event, so EventsOf(panel, 0) finds it.
  g_events.push_back(Ev{panel, 0, event, d1, d2, data});
  return 0;
}
void CVICALLBACK menu_Cb(int bar, int item, void *data, int panel) { g_menuEvents.push_back(MenuEv{bar, item, panel, data}); }

std::vector<int> EventsOf(int panel, int control) {
  std::vector<int> r;
  for (auto &e : g_events)
    if (e.panel == panel && e.control == control && e.event != EVENT_GOT_FOCUS && e.event != EVENT_LOST_FOCUS &&
        e.event != EVENT_LEFT_CLICK_UP && e.event != EVENT_RIGHT_CLICK_UP)
      r.push_back(e.event);
  return r;
}
std::string Path(const char *file) { return Cp1251Path(QRX_TEST_DATA_DIR) + "/" + file; }
int RunUirender(const char *file, const std::string &what, const std::string &png, const std::string &extra) {
  // The paths are quoted, but what and extra reach the shell bare, so each may carry several
  // arguments.
  const std::string cmd = "'" + Utf8Path(QRX_BIN_DIR, "/uirender") + "' '" + Utf8Path(QRX_TEST_DATA_DIR, "/") + file +
                          "' " + what + " '" + png + "'" + extra + " 2>/dev/null";
  return std::system(cmd.c_str());
}

void PanelTest::SetUp() {
  ASSERT_EQ(UiRegisterCallbacks_uitest(), 0);
  parent = NewPanel(0, "Родитель", 20, 20, 700, 900);
  ASSERT_GT(parent, 0);
  main = LoadPanel(0, Path("uitest.uir").c_str(), MAIN);
  ASSERT_GT(main, 0) << GetUILastErrorText();
  view = LoadPanel(parent, Path("uitest.uir").c_str(), MAIN);
  ASSERT_GT(view, 0) << GetUILastErrorText();
  bar = GetPanelMenuBar(main);
  DisplayPanel(main);
  ProcessSystemEvents();
  // Cleared only after the pump, so events from loading and displaying don't count.
  g_events.clear();
  g_menuEvents.clear();
  g_swallowKey = g_replaceKey = 0;
}
void PanelTest::TearDown() {
  UiSetPopupHook(nullptr);
  DiscardPanel(main);
  // Takes view with it, as its child panel.
  DiscardPanel(parent);
  ProcessSystemEvents();
}
