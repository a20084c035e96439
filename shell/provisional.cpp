// PROVISIONAL stand-ins for the application shell, until it is built.
#include <cstdio>

#include "QRX.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"

#include "core/common.h"

SpyTraceFn SpyTrace = nullptr;  // no trace library bound


// Set by the start-up once it loads the main panel.
int MainPanel = 0;
int32_t UiTextSize = 12;

char SelfTestRelaysItemName[128] = "";
int32_t SelfTestRelaysItemDimmed = 1;

// The name and state are kept, and shown on the main menu bar when it exists
// (dimmed while this build has no relay self-test to run).
void UpdateSelfTestRelaysItem(int mainChannelCount) {
    if (mainChannelCount > 0) {
        std::snprintf(SelfTestRelaysItemName, sizeof SelfTestRelaysItemName,
                      "Самоконтроль реле %d каналов коммутаторов", mainChannelCount);
        SelfTestRelaysItemDimmed = 0;
    } else {
        std::snprintf(SelfTestRelaysItemName, sizeof SelfTestRelaysItemName, "%s",
                      "Самоконтроль реле коммутаторов");
        SelfTestRelaysItemDimmed = 1;
    }
    int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0;
    if (bar > 0) {
        SetMenuBarAttribute(bar, MNU_OPTIONS_SELFTEST_RELAYS, ATTR_ITEM_NAME, SelfTestRelaysItemName);
        int dim = SelfTestRelaysItemDimmed || !MenuItemHasOwner(MNU_OPTIONS_SELFTEST_RELAYS);
        SetMenuBarAttribute(bar, MNU_OPTIONS_SELFTEST_RELAYS, ATTR_DIMMED, dim);
    }
}

const char* ResistanceCalibrationFile() {
    static char path[300];
    std::snprintf(path, sizeof path, "%s/vxi6483_DR.cfg", CommonDataFolder);
    return path;
}

int32_t ConnectHwItemRemoved = 0;

// The removal is kept, and made on the main menu bar when it exists.
void RemoveConnectHwItem() {
    ConnectHwItemRemoved = 1;
    int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0;
    if (bar > 0) DiscardMenuItem(bar, MNU_OPTIONS_CONNECT_HW);
}

// ---- what the measurement engine uses (PROVISIONAL) -----------------------------

#include "MeasPlot.h"
#include "platform/ui/ui.h"

const char* ProgramTitle = ProductTitle;
int32_t TestReadyPictVisible = 0;
int PlotPanel = 0;


int GetPlotPanel() {
    if (PlotPanel > 0) return PlotPanel;
    UiRegisterCallbacks_MeasPlot();
    int panel = LoadPanel(MainPanel > 0 ? MainPanel : 0, "MeasPlot.uir", GRP);
    if (panel > 0) PlotPanel = panel;
    return panel;
}
