// Shared by the panel-layer tests: the test panel file loaded twice, and the
// callbacks it names, which record every event they receive.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "uitest.h"

struct Ev {
  int panel, control, event, d1, d2;
  void *data;
};
struct MenuEv {
  int bar, item, panel;
  void *data;
};
extern std::vector<Ev> g_events;
extern std::vector<MenuEv> g_menuEvents;
extern int g_swallowKey;   // a key code the control callback swallows
extern int g_replaceKey;   // swallows nothing but replaces 'r' by this key

// The events of one control, in order, as "event(d1,d2)" without focus noise.
std::vector<int> EventsOf(int panel, int control);
std::string Path(const char *file);  // a file of the test data folder (the program's path)
// The render tool on a panel file of the test data folder: what (a panel,
// tab page or menu bar) drawn into png (the disk's path), extra arguments
// after it. 0, or the tool's exit status.
int RunUirender(const char *file, const std::string &what, const std::string &png, const std::string &extra = "");

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  int parent = 0;    // the panel both copies live in
  int main = 0;      // the edit copy
  int view = 0;      // the second copy of the same panel
  int bar = 0;       // the menu bar of the edit copy
};
