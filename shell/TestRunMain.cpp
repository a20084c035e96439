// The test build of the program, QRX6483_autorun: the station's program
// with an unattended run for the station tests. QRX6483_AUTORUN names the
// picture to take: the start-up window is closed, СТАРТ pressed, every popup
// answered with its first button, the run waited for, the main window taken
// as a picture and the program ended. QRX6483_WATCH_POPUPS instead leaves the
// program to a person (or xdotool) and only writes each message popup to the
// console as it opens, so a desk test can tell which question it is
// answering, and where the program stands (its menus, the editor and the
// windows shown with their controls' places, a run, the verdict, the
// multimeter); QRX6483_FILE_ANSWERS then gives the paths its file
// selections take, in turn. Never installed on a station.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Multimeter.h"

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/sys/console.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {

std::string g_picture;

void AnswerPopups() {
    UiSetPopupHook([](const UiPopupRequest& r, UiPopupAnswer& a) {
        ConsolePrintf("QRX6483: popup [%s] %s\n", r.title.c_str(), r.text.c_str());
        a.result = r.kind == UI_POPUP_FILE_SELECT ? VAL_NO_FILE_SELECTED : 1;
    });
}

// The paths QRX6483_FILE_ANSWERS gives (separated by '|'), one for each file
// selection in turn; none left: the selection is cancelled.
std::vector<std::string> g_fileAnswers;

// Where the program stands, written once each time it changes, so that a
// desk test can tell without reading window titles: the menus once the main
// window is up, a run's start and end, the verdict, the multimeter panel
// with the contacts it marks.
std::string Marked(int list) {
    std::string names;
    for (const std::string& name : MultimeterMarkedRows(list)) names += " " + name;
    return names;
}
// A panel's controls where they stand on the screen, one line each:
// "QRX6483: <kind> <panel> <control> x y width height".
void SayPanel(const char* kind, int panel) {
    char name[64] = "";
    GetPanelAttribute(panel, ATTR_CONSTANT_NAME, name);
    ConsolePrintf("QRX6483: %s %s shown\n", kind, name);
    for (int control = 1; control < 400; ++control) {
        char ctrl[64] = "";
        Rect r{};
        if (GetCtrlAttribute(panel, control, ATTR_CONSTANT_NAME, ctrl) < 0 || !ctrl[0]) continue;
        if (UiTestCtrlScreenRect(panel, control, &r) < 0) continue;
        ConsolePrintf("QRX6483: %s %s %s %d %d %d %d\n", kind, name, ctrl, r.left, r.top, r.width, r.height);
    }
}

// Where a panel's first control stands on the screen: when it moves (a
// window placed by the window manager, an editor laid out again) the panel
// is told again.
std::string Origin(int panel) {
    for (int control = 1; control < 400; ++control) {
        Rect r{};
        if (UiTestCtrlScreenRect(panel, control, &r) == 0)
            return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width);
    }
    return "";
}

void SayWhatStands(void*) {
    static bool listsSaid = false;
    // The step editor shown and the windows that opened, with their
    // controls, told again when they move.
    static int editor = 0;
    static std::string editorAt;
    static std::vector<std::pair<int, std::string>> windows;
    if (CurrentStepPanel != editor || (editor > 0 && Origin(editor) != editorAt)) {
        editor = CurrentStepPanel;
        editorAt = editor > 0 ? Origin(editor) : "";
        if (editor > 0) SayPanel("editor", editor);
    }
    for (int panel = 1; panel < 300; ++panel) {
        int visible = 0, parent = 0;
        auto known = std::find_if(windows.begin(), windows.end(), [panel](const auto& w) { return w.first == panel; });
        if (GetPanelAttribute(panel, ATTR_VISIBLE, &visible) < 0 || !visible ||
            GetPanelAttribute(panel, ATTR_PANEL_PARENT, &parent) < 0 || parent > 0) {
            if (known != windows.end()) windows.erase(known);
            continue;
        }
        const std::string at = Origin(panel);
        if (known != windows.end() && known->second == at) continue;
        if (known == windows.end()) windows.emplace_back(panel, at);
        else known->second = at;
        SayPanel(panel == MainPanel ? "main" : "window", panel);
        int page = 0;
        if (panel == MainPanel && GetPanelHandleFromTabPage(MainPanel, MP_TAB, 0, &page) >= 0 && page > 0)
            SayPanel("page", page);
    }
    static int running = 0, verdict = 0, multimeter = 0;
    int visible = 0;
    if (!listsSaid && MainPanel > 0 && GetPanelAttribute(MainPanel, ATTR_VISIBLE, &visible) >= 0 && visible) {
        listsSaid = true;
        // The step types the add-step list and the menu "Проверки" offer,
        // in their order (after the menu's own first item, "Правка").
        int items = 0, n = 0;
        GetNumListItems(MainPanel, MP_TSTLIST, &items);
        for (int i = 0; i < items; ++i) {
            int type = -1;
            GetValueFromIndex(MainPanel, MP_TSTLIST, i, &type);
            if (type > 0 && type < StepTypeCount && StepTypeTable[type].typeKey)
                ConsolePrintf("QRX6483: step type %d %s\n", n++, StepTypeTable[type].typeKey);
        }
        // The menus as the keys walk them: each one's items in order, the
        // separators left out.
        const int bar = GetPanelMenuBar(MainPanel);
        const struct {
            int menu;
            const char* name;
        } menus[] = {{MNU_FILE, "FILE"}, {MNU_LOG, "LOG"}, {MNU_STEPS, "STEPS"}, {MNU_OPTIONS, "OPTIONS"}, {MNU_HELP, "HELP"}};
        for (const auto& m : menus) {
            int item = 0, n = 0;
            GetMenuBarAttribute(bar, m.menu, ATTR_FIRST_ITEM_ID, &item);
            for (int guard = 0; item > 0 && guard < 300; ++guard) {
                char name[256] = "";
                int dimmed = 0;
                if (GetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, name) >= 0 && name[0]) {
                    GetMenuBarAttribute(bar, item, ATTR_DIMMED, &dimmed);
                    ConsolePrintf("QRX6483: menu %s %d%s %s\n", m.name, n++, dimmed ? " dimmed" : "", name);
                }
                if (GetMenuBarAttribute(bar, item, ATTR_NEXT_ITEM_ID, &item) < 0) break;
            }
        }
    }
    if (running != IsRunning) {
        running = IsRunning;
        if (running) ConsolePrintf("QRX6483: run started\n");
        else ConsolePrintf("QRX6483: run ended, protocol %s\n", RunProtocolPath);
    }
    // The run clock as the progress panel shows it, each time it changes.
    static std::string clock;
    char text[64] = "";
    if (ReadyPanel > 0 && GetCtrlVal(ReadyPanel, READYP_RUNTIMER, text) >= 0 && clock != text) {
        clock = text;
        ConsolePrintf("QRX6483: run clock [%s]\n", text);
    }
    // The high-voltage picture: up (bright or dim) or down, and whether a
    // hide is pending, each time that changes.
    static std::string hv;
    int hvVisible = 0;
    if (HVPictPanel > 0) GetPanelAttribute(HVPictPanel, ATTR_VISIBLE, &hvVisible);
    const std::string hvNow = std::string(hvVisible ? (HVPictBright == 1 ? "bright" : "dim") : "hidden") +
                              (HvIndicationOffTime.load() > 0 ? ", hide pending" : "");
    if (hv != hvNow) {
        hv = hvNow;
        ConsolePrintf("QRX6483: hv picture %s\n", hvNow.c_str());
    }
    const int shows = ResultPanelShows ? 1 : 0;
    if (verdict != shows) {
        verdict = shows;
        ConsolePrintf("QRX6483: verdict %s\n", shows ? (ResultPanelShows == 1 ? "PASS shown" : "FAIL shown") : "closed");
    }
    visible = 0;
    if (MultimeterPanel > 0) GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
    if (multimeter != visible) {
        multimeter = visible;
        if (visible)
            ConsolePrintf("QRX6483: multimeter shown +%s -%s\n", Marked(MEASP_BASE_CONTS).c_str(),
                          Marked(MEASP_CUR_CONTS).c_str());
        else
            ConsolePrintf("QRX6483: multimeter closed\n");
    }
    if (!TerminationSignal.load()) PostDeferredCall(SayWhatStands, nullptr);
}

// The message popups (and the windows shown like them) stay open for their
// own clicks and keys. A Qt dialog cannot be left open by the hook, so the
// few of those are answered as if cancelled, and said so; a file selection
// takes the next of QRX6483_FILE_ANSWERS.
void WatchPopups() {
    if (const char* files = std::getenv("QRX6483_FILE_ANSWERS")) {
        std::string all = files;
        for (size_t at = 0; at <= all.size();) {
            const size_t end = std::min(all.find('|', at), all.size());
            if (end > at) g_fileAnswers.push_back(cp1251::FromUtf8(all.substr(at, end - at)));
            at = end + 1;
        }
    }
    PostDeferredCall(SayWhatStands, nullptr);
    UiSetPopupHook([](const UiPopupRequest& r, UiPopupAnswer& a) {
        if (r.kind == UI_POPUP_FILE_SELECT && !g_fileAnswers.empty()) {
            a.text = g_fileAnswers.front();
            g_fileAnswers.erase(g_fileAnswers.begin());
            a.result = r.buttonLabel == VAL_SAVE_BUTTON ? VAL_NEW_FILE_SELECTED : VAL_EXISTING_FILE_SELECTED;
            ConsolePrintf("QRX6483: file popup [%s] -> %s\n", r.title.c_str(), a.text.c_str());
            return;
        }
        if (r.kind == UI_POPUP_GENERIC) {
            std::string buttons;
            for (const std::string& b : r.buttons) buttons += " [" + b + "]";
            ConsolePrintf("QRX6483: popup [%s] %s |%s\n", r.title.c_str(), r.text.c_str(), buttons.c_str());
            a.result = -1;
            return;
        }
        ConsolePrintf("QRX6483: popup [%s] %s (cancelled by the watch)\n", r.title.c_str(), r.text.c_str());
        a.result = r.kind == UI_POPUP_FILE_SELECT || r.kind == UI_POPUP_DIR_SELECT ? VAL_NO_FILE_SELECTED : 0;
    });
}

void RunStation() {
    if (StartPanel > 0 && IsStartPanelVisible()) UiTestClick(StartPanel, StartOkButton);
    // The main window up and what the start-up left on the pump handled,
    // rather than a fixed time of the host's.
    UiTestPumpUntil(
        [] {
            int visible = 0;
            return !IsStartPanelVisible() && GetPanelAttribute(MainPanel, ATTR_VISIBLE, &visible) >= 0 && visible;
        },
        3000);
    UiTestPumpIdle(300);
#ifdef MP_START
    UiTestClick(MainPanel, MP_START);
#else
    mp_Start(MainPanel, MP_START, EVENT_COMMIT, nullptr, 0, 0);
#endif
    UiTestPumpUntil([] { return !IsRunning; }, 600000);
    // The verdict as the result panel shows it, with the line under it.
    int lostShown = 0;
    char lost[640] = "";
    if (ResultPanel > 0 && ResultPanelShows) {
        GetCtrlAttribute(ResultPanel, PFP_LOST, ATTR_VISIBLE, &lostShown);
        GetCtrlVal(ResultPanel, PFP_LOST, lost);
    }
    std::string line = lostShown ? lost : "";
    std::replace(line.begin(), line.end(), '\n', ' ');
    ConsolePrintf("QRX6483: verdict %s%s%s\n", ResultPanelShows == 1 ? "PASS" : ResultPanelShows == 2 ? "FAIL" : "none",
                  line.empty() ? "" : " | ", line.c_str());
    // QRX6483_AUTORUN_KEEP_VERDICT: the verdict stays up for a person (or
    // the window check) to see, and the program waits until it is closed.
    // The program's own pump from here on, as its main loop idles: its
    // duties (the high-voltage indications going down) run as at the station.
    auto idle = [](double seconds) {
        for (const double end = Timer() + seconds; Timer() < end;) PumpEventsWait(kPumpWaitSlice);
    };
    if (std::getenv("QRX6483_AUTORUN_KEEP_VERDICT")) {
        ConsolePrintf("QRX6483: verdict shown\n");
        while (ResultPanelShows != 0 && !TerminationSignal.load()) PumpEventsWait(kPumpWaitSlice);
        ConsolePrintf("QRX6483: verdict closed\n");
    }
    if (ResultPanel > 0) HidePanel(ResultPanel);
    idle(0.5);
    SetActivePanel(MainPanel);
    UiTestPumpIdle(200);
    UiSavePanelImage(MainPanel, g_picture.c_str());
    // Only a protocol this run opened is named: a run without the unit (an
    // editing copy's) or one whose file was refused wrote none.
    if (RunProtocolOpened()) ConsolePrintf("QRX6483: run ended, protocol %s\n", RunProtocolPath);
    else ConsolePrintf("QRX6483: run ended, no protocol written\n");
}

}  // namespace

int main(int argc, char** argv) {
    const char* picture = std::getenv("QRX6483_AUTORUN");
    if (picture && *picture) {
        g_picture = cp1251::FromUtf8(picture);  // the environment names it as the disk does
        QrxTestRun.start = AnswerPopups;
        QrxTestRun.run = RunStation;
    } else if (std::getenv("QRX6483_WATCH_POPUPS")) {
        QrxTestRun.start = WatchPopups;
    }
    return QrxMain(argc, argv);
}
