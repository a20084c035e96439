// The life of the program on its main thread: start-up in its fixed order,
// the 20 ms main loop, and shutdown in its fixed order.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MeasPlot.h"
#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/sys/console.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"
#include "platform/sys/lastresort.h"
#include "platform/sys/registry.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "script/Script.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"

void FillProgramFileParams(const char* exe) {
    // The version of the program's own line, the date and time of its file.
    std::string version = ProgramVersionLine;
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    const size_t blank = version.rfind(' ');
    SetStdTemplateParam(TP_QRX_VER, blank == std::string::npos ? version.c_str() : version.c_str() + blank + 1);
    int month = 0, day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
    char text[32];
    if (exe && exe[0] && GetFileDate(exe, &month, &day, &year) == 0) {
        std::snprintf(text, sizeof text, "%02d-%02d-%04d", day, month, year);
        SetStdTemplateParam(TP_QRX_DATE, text);
    }
    if (exe && exe[0] && GetFileTime(exe, &hours, &minutes, &seconds) == 0) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
        SetStdTemplateParam(TP_QRX_TIME, text);
    }
}
char StartupText[4096] = "";

namespace {

int g_loginMode = 0;
int g_testPage = 0, g_logPage = 0;

// The arguments after the program's name, in the program's code page.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(SysProgramPath(argv[i] ? argv[i] : ""));
    return args;
}

bool HasQrxExtension(const char* path) {
    const char* dot = std::strrchr(path, '.');
    return dot && CompareNamesNoCase(dot + 1, "qrx") == 0;
}


}  // namespace

// Decides whether the switching system's self-test is skipped.
void DecideSkipSelfTest() {
    if (SkipSelfTest) return;
    IniText ini = Ini_New(0);
    if (ini) {
        int fast = 0;
        if (Ini_ReadFromFile(ini, "vxi6483.ini") == 0) Ini_GetInt(ini, "DEBUG", "FAST_START", &fast);
        Ini_Dispose(ini);
        if (fast) SkipSelfTest = 1;
    }
    if (SkipSelfTest) return;
    ini = Ini_New(0);
    if (!ini) return;
    int disable = 0, enable = 0;
    if (Ini_ReadFromFile(ini, "instruments.cfg") == 0) {
        Ini_GetInt(ini, "COMMON", "DISABLE6483TEST", &disable);
        Ini_GetInt(ini, "COMMON", "ENABLE6483TEST", &enable);
    }
    Ini_Dispose(ini);
    if (disable) SkipSelfTest = 1;
    else if (HwType != 4 && HwType != 8 && HwType != 9 && !enable) SkipSelfTest = 1;
}

void mnuMmPopupsCallback(int menuBar, int menuItem, void* callbackData, int) {
    if (MsgPopupPoll() != 0 || !callbackData) return;
    auto* flag = static_cast<int32_t*>(callbackData);
    *flag = *flag ? 0 : 1;
    SetMenuBarAttribute(menuBar, menuItem, ATTR_CHECKED, *flag);
}

int AddMultimeterPopupItems() {
    const int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0;
    if (bar <= 0) return -1;
    int before = InsertSeparator(bar, MNU_OPTIONS, MNU_OPTIONS_DIRECT_MEAS);
    if (before < 0) return before;
    // Each above the one before: on a short, on a short of single points, on an open.
    const struct {
        const char* text;
        int32_t* flag;
    } items[] = {{"Мультиметр при обрыве", &MmPopupOnBreak},
                 {"Мультиметр при КЗ 1:1", &MmPopupOnShort11},
                 {"Мультиметр при КЗ", &MmPopupOnShort}};
    for (const auto& item : items) {
        before = NewMenuItem(bar, MNU_OPTIONS, item.text, before, 0, mnuMmPopupsCallback, item.flag);
        if (before < 0) return before;
        SetMenuBarAttribute(bar, before, ATTR_CHECKED, *item.flag ? 1 : 0);
    }
    return 0;
}

namespace {

std::thread::id g_mainThread;
// The program's own end has run, or an end in order is under way: an exit
// after it has nothing left to do.
std::atomic<bool> g_ended{false};

// The program cut short, on the main thread: the test voltage off at once,
// the relays released, the run's protocol closed with the reason, the
// instruments closed, the instance table left. Once.
void EndInOrder(const char* why) {
    if (g_ended.exchange(true)) return;
    HighVoltOffForOperator();
    if (instr6483 && instr6483->session) {
        ReleaseAllRelays(instr6483->session);
    }
    CloseCutRun(why);
    CloseAllInstruments();
    CloseAdminLog();
    LeaveInstanceTable();
}

std::string SignalReason(int sig) {
    return std::string("программа получила сигнал ") + TerminationSignalName(sig) + " и завершается";
}

// The longest a shutdown may take, from its start or from a signal: a
// driver call that never returns must not keep the program from ending.
// After a signal: the ten seconds of the end at once, and its own calls.
constexpr double kShutdownSeconds = 30.0;
constexpr double kSignalEndSeconds = 20.0;

// Ends the process with status once the seconds have passed, whatever holds it.
void EndWithin(double seconds, int status) {
    char late[160];
    std::snprintf(late, sizeof late, "QRX6483: завершение не закончилось за %.0f с (вызов драйвера не вернулся)",
                  seconds);
    ExitWithin(seconds, status, late);
}

// The program told to end by a signal: the test voltage off at once, the
// run stopped (it ends as an execution error, its protocol naming the
// signal), questions closed unanswered; the shutdown then releases the
// relays and closes the instruments. A second signal, or a shutdown not
// reached within ten seconds (a wait no stop ends), ends the program at once
// in the same order.
void EndAtOnce(void*) {
    // Called again from a pump inside the end under way: that end finishes.
    if (g_ended.load()) return;
    const int sig = TerminationSignal.load();
    EndInOrder(SignalReason(sig).c_str());
    std::_Exit(128 + sig);
}

void OnTerminationSignal(int sig) {
    if (TerminationSignal.load()) {
        EndAtOnce(nullptr);
        return;
    }
    TerminationSignal = sig;
    ConsolePrintf("QRX6483: сигнал %s, программа завершается\n", TerminationSignalName(sig));
    // Even the switch-off may meet a driver that hangs.
    EndWithin(kSignalEndSeconds, 128 + sig);
    HighVoltOffForOperator();
    StopRequested = 1;
    QuitRequested = 1;
    UiCancelModalDialogs();
    PostDelayedCall(10.0, EndAtOnce, nullptr);
}

const char kDisplayLost[] = "потеряна связь с дисплеем, программа завершается";

// Without its display the program can neither ask nor show: it ends at
// once, in order, before the window system's layer ends the process.
void OnDisplayLost() {
    if (g_ended.load()) return;
    ConsolePrintf("QRX6483: %s\n", kDisplayLost);
    EndInOrder(kDisplayLost);
    std::_Exit(1);
}

const char kPastOwnEnd[] = "программа завершается, минуя свое завершение";

// The end in order of an exit past the program's own end, on the main thread.
void EndPastOwnEnd() {
    if (UiDisplayLost()) ConsolePrintf("QRX6483: %s\n", kDisplayLost);
    // The windows' statics may be gone: the lines go to the files alone.
    for (ProtocolWindow& w : ProtocolWindows) w.panel = nullptr;
    FullProtocolView.panel = 0;
    EndInOrder(UiDisplayLost() ? kDisplayLost : kPastOwnEnd);
}

// An exit on the measuring worker (in a driver's call of a reading or a
// hold) is handed to the main thread, which runs the end in order while the
// worker waits; the worker's exit then goes on.
enum HandedEnd { kEndNotHanded, kEndPosted, kEndTaken, kEndDone, kEndGivenUp };
std::atomic<int> g_handedEnd{kEndNotHanded};
std::atomic<int> g_handedStatus{-1};
// The main thread takes the end within this (it pumps events while the
// worker runs), else the worker ends the process with the source off.
constexpr double kHandOverSeconds = 3.0;
// The end taken, its own calls within this.
constexpr double kHandedEndSeconds = 15.0;

void RunHandedEnd(void*) {
    int posted = kEndPosted;
    if (!g_handedEnd.compare_exchange_strong(posted, kEndTaken)) return;
    EndPastOwnEnd();
    g_handedEnd = kEndDone;
    // The worker ends the process now: nothing of the run goes on meanwhile.
    for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int status = g_handedStatus.load();
    std::_Exit(status >= 0 ? status : 1);
}

void HandEndToMainThread() {
    g_handedStatus = SysExitingStatus();
    // The source off at once, whatever the main thread is in.
    Vq6483LastResortOff();
    MeasWorkerLeaves();
    g_handedEnd = kEndPosted;
    if (PostDeferredCall(RunHandedEnd, nullptr) < 0) g_handedEnd = kEndGivenUp;
    WakeSystemEvents();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int state = g_handedEnd.load();
        if (state == kEndDone || state == kEndGivenUp) break;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int posted = kEndPosted;
        if (waited > kHandOverSeconds && g_handedEnd.compare_exchange_strong(posted, kEndGivenUp)) break;
        if (waited > kHandedEndSeconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// exit or quick_exit called past the program's own end (a library, a
// driver, the window system's layer): on the main thread the end in order;
// on the measuring worker the same, handed to the main thread; on another
// thread the driver's switch-off alone (the main thread still runs). The
// exit then goes on with its own status; from a thread other than the main
// one exit ends the process at once, before the statics the main thread
// still uses are destroyed under it.
void OnExit() {
    if (g_ended.load()) return;
    if (std::this_thread::get_id() != g_mainThread) {
        if (OnMeasWorker()) HandEndToMainThread();
        else Vq6483LastResortOff();
        if (const int status = SysExitingStatus(); status >= 0) std::_Exit(status);
        return;
    }
    EndPastOwnEnd();
}

// A crash: nothing but the driver's own switch-off, then the crash's end.
void OnCrash() { Vq6483LastResortOff(); }

}  // namespace

namespace {

// A copy started while another runs a test keeps its windows below that
// copy's warning and progress panel until that test ends, also while the
// operator works in one of them.
bool g_beneath = false;
// Work with the unit was asked for, but the station is another copy's (or
// its claim could not be taken): the start-up window says so.
bool g_stationRefused = false;
// The command line's file refused for its path's length, said once the
// window is up.
std::string g_refusedPath;

void KeepBeneathWhileAnotherRuns() {
    if (g_beneath && !AnotherCopyRunsATest()) {
        g_beneath = false;
        UiOpenBeneath(0);
    }
}

}  // namespace

void MainLoopPass() {
    KeepBeneathWhileAnotherRuns();
    PumpEvents();
    ServeOpenRequest();
    // Ending on a signal, nothing is asked.
    if (!QuitRequested || TerminationSignal.load()) return;
    if (!MsgBoxYesNo("Выйти из программы?")) {
        QuitRequested = 0;
        return;
    }
    ReadShownStepEditor();
    if (Program.modified != 0) {
        switch (MsgBoxYesNoCancel("Файл проверок изменился.\nСохранить его?")) {
            case 1:
                if (SaveProgramAs() < 0) QuitRequested = 0;
                break;
            case 3: QuitRequested = 0; break;
            default: break;
        }
    }
}

QrxTestRunHooks QrxTestRun = {};

namespace {
int RunProgram(int argc, char** argv);
}  // namespace

int QrxMain(int argc, char** argv) {
    g_mainThread = std::this_thread::get_id();
    const int status = RunProgram(argc, argv);
    g_ended = true;
    return status;
}

namespace {

// 2, 3. Own process, command line: the file's name and the mode.
void ReadCommandLine(int argc, char** argv, char (&fileName)[MAX_PATHNAME_LEN], int* mode) {
    OwnProcessId = GetCurrentProcessId();
    ProcessElevated = IsProcessElevated();
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    std::vector<const char*> argp;
    for (const std::string& a : args) argp.push_back(a.c_str());
    const std::string given = ParseCommandLine(static_cast<int>(argp.size()), argp.data(), mode);
    fileName[0] = '\0';
    // A name the program cannot keep whole is refused, never opened cut.
    if (!PathFits(given.c_str())) {
        g_refusedPath = PathTooLongText(given.c_str());
        ConsoleErrorPrintf("QRX6483: файл не открыт. %s\n", g_refusedPath.c_str());
        return;
    }
    std::snprintf(fileName, sizeof fileName, "%s", given.c_str());
}

// 4. The instance table: hand the file over, or join. A relative name is
// this copy's program folder's, wherever the other copy stands now. False
// when the program ends here.
bool JoinInstances(const char* fileName) {
    char handed[260] = "";
    if (fileName[0] && fileName[0] != '/' && fileName[0] != '\\') {
        char folder[MAX_PATHNAME_LEN] = "", full[MAX_PATHNAME_LEN] = "";
        GetProjectDir(folder);
        MakePathname(folder, fileName, full);
        if (std::strlen(full) < sizeof handed) std::snprintf(handed, sizeof handed, "%s", full);
    } else {
        std::snprintf(handed, sizeof handed, "%s", fileName);
    }
    if (JoinInstanceTable(handed[0] ? handed : nullptr) != 0) return false;
    if (InstanceTableNote()[0]) ConsoleErrorPrintf("QRX6483: %s\n", InstanceTableNote());
    if (AnotherCopyRunsATest()) {
        g_beneath = true;
        UiOpenBeneath(1);
        ConsolePrintf("QRX6483: на станции идет проверка другой копией программы, окна открыты под ее окнами\n");
    }
    return true;
}

// 8. The panels of the main panel file. False without the main panel.
bool LoadMainPanels() {
    UiRegisterCallbacks_QRX();
    MainPanel = LoadPanel(0, "QRX.uir", MP);
    if (MainPanel <= 0) {
        ConsoleErrorPrintf("QRX6483: панель QRX.uir не найдена рядом с программой\n");
        return false;
    }
    UiSetMainPanel(MainPanel);
    // The panel file attaches the menu bar MNU; the window's callbacks,
    // the floating panels and the viewers come with it.
    SetupMainWindow(MainPanel);
    LoadFloatingPanels();
    LoadReportViewerPanels();
    SetupToolButtons();
    GetPlotPanel();
    PumpEvents();
    SetAllReadyPictVisible(0);
    SetTestReadyPictVisible(0);
    LoadTaskWaitPanel();
    return true;
}

// 9. The version line; the program's folder becomes the current folder.
void EnterProgramFolder() {
    char exe[MAX_PATHNAME_LEN] = "";
    GetModuleFileName(nullptr, exe, sizeof exe);
    std::snprintf(StartupText, sizeof StartupText, ">> Программа %s", "QRX-6483");
    char version[32] = "", date[32] = "";
    if (GetFileVersionText(exe, version, date, nullptr, nullptr) == 0) {
        char line[128];
        std::snprintf(line, sizeof line, "версия: %s  (%s)", version, date);
        std::snprintf(StartupText + std::strlen(StartupText), sizeof StartupText - std::strlen(StartupText),
                      ", %s\n", line);
    } else {
        std::snprintf(StartupText + std::strlen(StartupText), sizeof StartupText - std::strlen(StartupText), "\n");
    }
    FillProgramFileParams(exe);
    GetProjectDir(ProgramFolder);
    SetDir(ProgramFolder);
}

// 10 to 18. The hardware configuration, the program's folders, the options
// and the libraries.
void ReadConfigurationAndOptions() {
    // 10. The hardware configuration (and the measurement worker).
    LoadInstrumentsCfg("instruments.cfg");
    // 11. The multimeter popups of a run, when the configuration offers them.
    if (PopupMm) AddMultimeterPopupItems();
    // 12. The engine makes its per-point lists for MaxPoints points when it
    // first needs them.
    // 13. The program's folders, with the user's own permissions.
    GetUserDocsPath(UserDocsFolder, "QRX-6483", nullptr);
    GetCommonDocsPath(CommonDocsFolder, "QRX-6483", nullptr);
    GetCommonDataPath(CommonDataFolder, "QRX-6483", nullptr);
    if (ProcessElevated) GrantCommonDataAccess(CommonDataFolder);
    // 14. Options and window settings.
    GetGlobalRegistryOptions();
    LoadDefaultFilePassword();
    LoadUserSettings();
    GetHiddenRegistryOptions();
    // A settings store that cannot be read keeps every save from it: said
    // once, at the start, rather than by each save failing without a word.
    if (const std::string problems = RegStoreProblems(); !problems.empty()) MsgBoxError("%s", problems.c_str());
    // 17. Libraries of connectors, adapters and cables.
    InitLibraries();
    // 18. The resistance calibration file decides the calibration items.
    long size = 0;
    int fromFile = FileExists(ResistanceCalibrationFile(), &size) == 1;
    SetMainMenuItemDimmed(MENU_MAIN, MNU_OPTIONS_SAVE_6483_DR, fromFile ? 0 : 1);
}

// 19. The two protocol views of the main window.
void SetupProtocolViews() {
    GetPanelHandleFromTabPage(MainPanel, MP_TAB, 0, &g_testPage);
    GetPanelHandleFromTabPage(MainPanel, MP_TAB, 1, &g_logPage);
    static const int testLog = TEST_LOG, logLog = LOG_LOG;
    if (g_testPage > 0) RegisterProtocolWindow(&g_testPage, testLog);
    if (g_logPage > 0) RegisterProtocolWindow(&g_logPage, logLog);
    for (const ProtocolWindow& w : ProtocolWindows)
        if (w.panel && *w.panel > 0) {
            InitViewTextBox(*w.panel, w.control);
            ClearTextCtrl(*w.panel, w.control, "");
        }
}

// 21. The mode: the command line's, else the start panel's, the editing of
// a station whose hardware another copy holds, the work-only mode's or the
// user's answer.
int ChooseMode(const char* fileName, int mode) {
    if (fileName[0]) std::snprintf(Program.path, sizeof Program.path, "%s", fileName);
    if (mode == 0) {
        if (!fileName[0]) {
            char chosen[MAX_PATHNAME_LEN] = "";
            mode = ShowStartPanel(chosen);
            if (chosen[0]) std::snprintf(Program.path, sizeof Program.path, "%s", chosen);
        } else if (Instances && HardwareHeldElsewhere()) {
            mode = 2;
        } else if (WorkOnlyMode) {
            mode = 1;
        } else {
            mode = MsgBoxCustom(0, "QRX-6483", "Работа с ОК", "Редактирование", nullptr, 1, 1, 2,
                                "Выберите вариант работы с программой:");
        }
    }
    // Work with the unit only with the station's claim: another copy, of
    // any user, may drive it already.
    if (mode == 1 && ClaimStation() != 0) {
        mode = 2;
        g_stationRefused = true;
        ConsolePrintf("QRX6483: %s Копия открыта для редактирования.\n", StationClaimNote());
    }
    return mode;
}

// 23. Work with the UUT: the administration log, the instruments and the
// measurement defaults.
void StartWorkWithUut() {
    char previous[MAX_PATHNAME_LEN] = "";
    if (PreviousRunLeftOpen(previous, sizeof previous)) {
        StartLogPrintf(" * Предыдущее исполнение завершилось аварийно: протокол %s остался без завершения.",
                       previous);
        ConsolePrintf("QRX6483: предыдущее исполнение завершилось аварийно, протокол %s остался без завершения\n",
                      previous);
    }
    OpenAdminLog();
    SetDir(ProgramFolder);
    OpenAllInstruments();
    Vq6483ArmLastResort(instr6483 ? instr6483->session : 0);
    DisplayState(0, 0);
    LoadMeasDefaults();
    ResetMeasSettings();
    StoreDefaultMeasSettings();
    DecideSkipSelfTest();
    SetDir(ProgramFolder);
    WithoutHardware = 0;
    SetMainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL, 0);
}

// 24. Editing: without hardware.
void StartEditing() {
    if (!CurGlobalOperator[0]) std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", "<имя оператора>");
    SetMainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL, 1);
    WithoutHardware = 1;
}

// 25 to 28. The configuration block, the information panel and the
// switching system with its menu items.
void PrepareSwitchingSystem() {
    // 25. A configuration block sized for every point.
    if (!d6483) SetupD6483();
    // 27. The information panel.
    FillInfoPanel();
    // 28. The switching system.
    if (!instr6483 || !instr6483->session) {
        for (int item : {MNU_OPTIONS_6483_DR_EEPROM, MNU_OPTIONS_6483_DR_FILE, MNU_OPTIONS_SAVE_6483_DR, MNU_OPTIONS_SEPARATOR_6483_DR})
            DiscardMainMenuItem(MENU_MAIN, item);
    } else {
        SetupSwitchSystem();
        // The corrections come from the calibration file when the station has one.
        long drSize = 0;
        const int fromFile = FileExists(ResistanceCalibrationFile(), &drSize) == 1 ? 1 : 0;
        if (int bar = MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0; bar > 0) {
            SetMenuBarAttribute(bar, MNU_OPTIONS_6483_DR_FILE, ATTR_CHECKED, fromFile);
            SetMenuBarAttribute(bar, MNU_OPTIONS_6483_DR_EEPROM, ATTR_CHECKED, !fromFile);
            SetMainMenuItemDimmed(MENU_MAIN, MNU_OPTIONS_SAVE_6483_DR, !fromFile);
        }
    }
    if (!d6483 || !d6483->ModuleTable) DiscardMainMenuItem(MENU_MAIN, MNU_OPTIONS_STAT6483);
}

// 31. The file of the command line.
void OpenCommandLineFile() {
    if (!g_refusedPath.empty()) MsgBoxError("Файл не открыт.\n%s", g_refusedPath.c_str());
    if (Program.path[0] && HasQrxExtension(Program.path)) {
        if (LoadTestProgram(Program.path, 0) == 0) AddRecentFile(Program.path);
        else Program.path[0] = '\0';
        SetProgramTitle();
        SetCurrentFileFolder();
    } else {
        SetProgramTitle();
    }
}

// 32. The step table, the variables, the window shown and laid out.
void ShowMainWindow(int mode) {
    RefreshStepTable();
    ResetGlobalVars();
    ResetLocalVars();
    DisplayPanel(MainPanel);
    mpPanelCallback(MainPanel, EVENT_PANEL_SIZE, nullptr, 0, 0);
    // The keyboard goes to the main window as the start-up window leaves it.
    SetActivePanel(MainPanel);
    SetActiveCtrl(MainPanel, MP_START);
    PumpEvents();
    ConsolePrintf("QRX6483: готово (%s)\n", mode == 1 ? "работа с ОК" : "редактирование");
}

// 33. The firmware of the measuring instrument, then the main loop (or the
// test build's run, or the start-up measurement). The exit status of a
// start-up measurement whose window was not shown, else 0.
int RunUntilQuit(bool autorun, const char* exitWhenReady) {
    int exitStatus = 0;
    if (!SkipFirmwareCheck && instr6483 && instr6483->session && CheckInstrFirmware(instr6483) == 3)
        QuitRequested = 1;
    if (autorun && !QuitRequested) {
        QrxTestRun.run();
    } else if (exitWhenReady) {
        // Start-up measurement: ready with the main window on screen, then
        // the shutdown at once; a start without its window has failed.
        int visible = 0, width = 0, height = 0;
        GetPanelAttribute(MainPanel, ATTR_VISIBLE, &visible);
        GetPanelAttribute(MainPanel, ATTR_WIDTH, &width);
        GetPanelAttribute(MainPanel, ATTR_HEIGHT, &height);
        ConsolePrintf("QRX6483: главное окно %dx%d%s\n", width, height, visible ? "" : ", не показано");
        if (!visible || width <= 0 || height <= 0) exitStatus = 1;
    } else {
        // The main loop. Its pause of 20 ms waits for a person, on the host's
        // clock; on a unit's clock that paces the program it passes as long
        // there too, where a Sleep would only give up the processor and the
        // idle loop keep a core busy.
        while (!QuitRequested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SysWaitOnThreadClock(0.02);
            MainLoopPass();
        }
    }
    return exitStatus;
}

// Shutdown, in its fixed order.
void ShutDownInOrder() {
    EndWithin(kShutdownSeconds, TerminationSignal.load() ? 128 + TerminationSignal.load() : 1);
    FreeTestProgram();
    SaveUserSettings();
    RegisterQrxFileType();
    StopMeasWorker();
    CloseAllInstruments();
    CloseAdminLog();
    Docx_Exit();
    LeaveInstanceTable();
}

int RunProgram(int argc, char** argv) {
    RegisterShellHooks();
    // 1. The user-interface run time; windows need a display.
    if (UiStartRunTime(1) != 0) {
        ConsoleErrorPrintf("QRX6483: нужен дисплей (X11 или Wayland); без него запустите: xvfb-run -a %s [файл.qrx]\n",
                           argc > 0 ? argv[0] : "QRX6483");
        return -1;
    }
    // Only a test build of the program runs the station unattended (or
    // watches its popups).
    const bool autorun = QrxTestRun.run != nullptr;
    if (QrxTestRun.start) QrxTestRun.start();
    InstallTerminationHandler(OnTerminationSignal);
    InstallDisplayLostHandler(OnDisplayLost);
    SysInstallCrashHandler(OnCrash);
    char fileName[MAX_PATHNAME_LEN] = "";
    int mode = 0;
    ReadCommandLine(argc, argv, fileName, &mode);
    if (!JoinInstances(fileName)) return 0;
    // 5. The optional trace library, never released.
    if (HMODULE spy = LoadLibrary("vqspy.dll"))
        SpyTrace = reinterpret_cast<SpyTraceFn>(GetProcAddress(spy, "vqFSpyLog"));
    // 6. No privileges to enable here.
    EnableProcessPrivileges();
    // 7. The RTF page templates.
    LoadRtfTemplates();
    if (!LoadMainPanels()) {
        LeaveInstanceTable();
        return 1;  // no window: a failed start, for whoever started it
    }
    EnterProgramFolder();
    ReadConfigurationAndOptions();
    SetupProtocolViews();
    // 20. Step types and a new program.
    RegisterStepTypes();
    SetTableCheckDefaults(&ActiveTableReportConfig);
    NewTestProgram();
    mode = ChooseMode(fileName, mode);
    g_loginMode = mode;
    // 22. The log-in.
    if (StartupLogin(mode) < 0) {
        LeaveInstanceTable();
        return 0;
    }
    OperatorMode = WorkOnlyMode;
    if (OperatorMode) EnterOperatorMode();
    if (mode == 1) StartWorkWithUut();
    else StartEditing();
    // Before the exit handlers of the measurement worker and of the driver
    // libraries loaded by now: what the program's end calls still stands.
    SysInstallExitHandler(OnExit);
    PrepareSwitchingSystem();
    // 29. The start-up window: the user closes it.
    if (g_beneath) StartLogPrintf(" * На станции идет проверка другой копией программы: окна этой копии открыты под ее окнами.");
    if (g_stationRefused) StartLogPrintf(" * %s Эта копия открыта для редактирования.", StationClaimNote());
    if (InstanceTableNote()[0]) StartLogPrintf(" * %s", InstanceTableNote());
    FinishStartPanel();
    const char* exitWhenReady = std::getenv("QRX6483_EXIT_WHEN_READY");
    if (!autorun && !exitWhenReady)
        while (IsStartPanelVisible() && !TerminationSignal.load()) {
            KeepBeneathWhileAnotherRuns();
            ProcessSystemEventsWait(0.05);
        }
    OpenCommandLineFile();
    ShowMainWindow(mode);
    const int exitStatus = RunUntilQuit(autorun, exitWhenReady);
    ShutDownInOrder();
    // Ended by a signal: not as a program that finished its work.
    return TerminationSignal.load() ? 128 + TerminationSignal.load() : exitStatus;
}

}  // namespace
