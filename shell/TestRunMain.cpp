// The test build of the program, QRX6483_autorun: the station's program
// with an unattended run for the station tests. QRX6483_AUTORUN names the
// picture to take: the start-up window is closed, СТАРТ pressed, every popup
// answered with its first button, the run waited for, the main window taken
// as a picture and the program ended. QRX6483_WATCH_POPUPS instead leaves the
// program to a person (or xdotool) and only writes each message popup to the
// console as it opens, so a desk test can tell which question it is
// answering. Never installed on a station.
#include <cstdlib>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/console.h"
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

// The message popups (and the windows shown like them) stay open for their
// own clicks and keys. A Qt dialog cannot be left open by the hook, so the
// few of those are answered as if cancelled, and said so.
void WatchPopups() {
    UiSetPopupHook([](const UiPopupRequest& r, UiPopupAnswer& a) {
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
    UiTestPump(300);
#ifdef MP_START
    UiTestClick(MainPanel, MP_START);
#else
    mp_Start(MainPanel, MP_START, EVENT_COMMIT, nullptr, 0, 0);
#endif
    UiTestPumpUntil([] { return !IsRunning; }, 600000);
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
    UiTestPump(200);
    UiSavePanelImage(MainPanel, g_picture.c_str());
    ConsolePrintf("QRX6483: run ended, protocol %s\n", RunProtocolPath);
}

}  // namespace

int main(int argc, char** argv) {
    const char* picture = std::getenv("QRX6483_AUTORUN");
    if (picture && *picture) {
        g_picture = picture;
        QrxTestRun.start = AnswerPopups;
        QrxTestRun.run = RunStation;
    } else if (std::getenv("QRX6483_WATCH_POPUPS")) {
        QrxTestRun.start = WatchPopups;
    }
    return QrxMain(argc, argv);
}
