// The run loop: START runs the program's steps in order with the result
// rule, jumps to labels, breakpoints and step mode, and the abort section;
// STOP, PAUSE and EXIT steer it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/files.h"
#include "platform/sys/lastresort.h"
#include "platform/sys/registry.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

// The run's protocol file; kept after the run for the report viewer.

namespace {

// Where the run's stop came: the first step it cut or kept from running.
int StopStepIndex = -1;
bool StopStepRan = false;
// What became of each step in this run: kNotReached, or its run slot was
// called, or the operator skipped it.
enum StepFateKind : uint8_t { kNotReached, kRan, kSkipped };
std::vector<uint8_t> StepFate;

uint32_t MainSession() { return instr6483 ? instr6483->session : 0; }

// The first failed call of the main unit at the run's start, and its name.
int32_t RunStartStatus = 0;
const char* RunStartCall = nullptr;

void SetBuiltinVar(const char* name, double value) {
    if (NumVar* v = LookupNumVar(name, 0)) *v->values = value;
}

void ShowStepModeButtons() {
    SetCtrlAttribute(MainPanel, MP_START, ATTR_VISIBLE, 0);
    for (int c : {MP_STEP, MP_SKIP, MP_CONTINUE}) SetCtrlAttribute(MainPanel, c, ATTR_VISIBLE, 1);
    SetCtrlAttribute(MainPanel, MP_PAUSE, ATTR_DIMMED, 1);
    for (int c : {MP_STOP, MP_STEP, MP_SKIP, MP_CONTINUE}) SetCtrlAttribute(MainPanel, c, ATTR_DIMMED, 0);
}

void EndStepModeButtons() {
    SetCtrlAttribute(MainPanel, MP_PAUSE, ATTR_DIMMED, 0);
    for (int c : {MP_START, MP_STEP, MP_SKIP, MP_CONTINUE}) SetCtrlAttribute(MainPanel, c, ATTR_DIMMED, 1);
}

// Opens the run protocol for appending (encoded when the file is, or when
// it is new and protocols are encoded).
void OpenRunProtocol() {
    if (WithoutHardware || !RunProtocolPath[0]) return;
    int encoded = IsEncodedFile(RunProtocolPath);
    long size = 0;
    if (FileExists(RunProtocolPath, &size) > 0) SetFileAttrs(RunProtocolPath, 0, -1, -1, -1);
    FILE* f = SysFopen(RunProtocolPath, "a");
    if (!f) {
        // Another user's protocol standing there, or a link in its place: the
        // run keeps no record, and the operator knows it before it starts.
        const char* cause = FileErrorCauseText(SysLastFileErrorCause(RunProtocolPath), "ошибка файла");
        ShowStatusError("Протокол не записан: файл %s не открыт (%s).", RunProtocolPath, cause);
        MsgBoxError("Протокол не записан: файл %s не открыт (%s).", RunProtocolPath, cause);
        return;
    }
    RunProtocolEncoded = 0;
    if (LOG_ENCODE) {
        if (encoded == 1) {
            RunProtocolEncoded = 1;
        } else if (size <= 0) {
            std::fwrite(ENCODED_MARKER, 1, ENCODED_MARKER_LEN, f);
            RunProtocolEncoded = 1;
        }
    }
    RunProtocolFile = f;
    WatchLogFile(f, RunProtocolPath);
    LogFlags |= 1;
}

}  // namespace

// The run whose protocol is open, in the user's settings until its closing
// lines are written: a start that finds one a copy left that runs no more
// knows that run ended without them.
namespace {
constexpr char kOpenRunKey[] = "Software\\Korvant\\DIDO6483\\QRX6483Run";

void NoteRunProtocolOpen() {
    if (!RunProtocolFile) return;
    RegWriteString(REGKEY_HKCU, kOpenRunKey, "Protocol", RunProtocolPath);
    RegWriteULong(REGKEY_HKCU, kOpenRunKey, "Process", GetCurrentProcessId());
}

bool g_runProtocolOpened = false;

void NoteRunProtocolClosed() {
    if (RegKeyExists(REGKEY_HKCU, kOpenRunKey)) RegRemoveKey(REGKEY_HKCU, kOpenRunKey);
}

}  // namespace

int RunProtocolOpened() { return g_runProtocolOpened ? 1 : 0; }

int PreviousRunLeftOpen(char* protocol, size_t size) {
    if (!RegKeyExists(REGKEY_HKCU, kOpenRunKey)) return 0;
    DWORD pid = 0;
    RegReadULong(REGKEY_HKCU, kOpenRunKey, "Process", &pid);
    // A copy that runs it still is no abnormal end.
    if (pid && pid != GetCurrentProcessId() && SysProcessAlive(pid)) return 0;
    char path[MAX_PATHNAME_LEN] = "";
    DWORD length = 0;
    RegReadString(REGKEY_HKCU, kOpenRunKey, "Protocol", path, sizeof path, &length);
    path[sizeof path - 1] = '\0';
    if (protocol && size) std::snprintf(protocol, size, "%s", path);
    NoteRunProtocolClosed();
    return 1;
}

void CloseCutRun(const char* why) {
    if (!IsRunning || !RunProtocolFile) return;
    LogMsg(LOG_ERROR, "%s", "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\n");
    LogMsg(LOG_ERROR, "Исполнение прервано: %s.\n", why);
    LogRunCutLines();
    FlushLog();
    CloseRunLogFile();
    NoteRunProtocolClosed();
}

void CloseRunLogFile() {
    FlushLog();
    if (RunProtocolFile) {
        std::fclose(RunProtocolFile);
        RunProtocolFile = nullptr;
        // An operator cannot change a kept protocol by chance; the next run
        // of the program clears the attribute before it appends.
        if (RunProtocolPath[0]) {
            if (LOG_COMMON_CLEAR) DeleteFile(RunProtocolPath);
            else SetFileAttrs(RunProtocolPath, 1, 0, 0, 1);
        }
    }
    RunProtocolEncoded = 0;
    LogFlags &= ~1;
}

namespace {

// Closes a summary log of the run, makes it read-only and, when the page
// templates were had, writes its RTF form beside it; whether one was open. The author stays empty
// until operators are asked for their names.
bool CloseSummary(FILE** file, const char* path) {
    if (!*file) return false;
    std::fclose(*file);
    *file = nullptr;
    if (!path || !path[0]) return true;
    SetFileAttrs(path, 1, -1, -1, -1);
    if (RtfTemplatesState == 1) ConvertLogToRtf(path, "Korvant", "TEST-6483-VXI", MainParamsUutName(), "", nullptr);
    return true;
}

// In RTF mode, the rich-text copies of the summaries the run kept (the full
// summary's hidden view, the short one's protocol view of the main window)
// written beside them, appended when the summary is continued; the offset
// of the last one written. Without the text files the RTF copies stand for
// the summaries.
int SaveSummaryRtfCopies(bool* written) {
    if (!(LOG_FILES_TXTRTF & 2)) return 0;
    struct Copy {
        uint32_t flag;
        char* path;
        TextCtrlRef view;
        long* start;
    };
    const ProtocolWindow& shortView = ProtocolWindows[0];
    const Copy copies[] = {
        {2, FullSummaryLogPath, FullProtocolView, &FullSummaryLogStartPos},
        {1, SummaryLogPath, {shortView.panel ? *shortView.panel : 0, shortView.control}, &SummaryLogStartPos},
    };
    int offset = 0;
    for (const Copy& c : copies) {
        if (!(static_cast<uint32_t>(SummaryOptions) & c.flag) || std::strlen(c.path) <= 4 || c.view.panel <= 0 ||
            !IsRichTextCtrl(c.view.panel, c.view.control))
            continue;
        int done = 0;
        offset = StepsHooks.saveRichTextAsRtf(c.view.panel, c.view.control, c.path, RunSummaryMode == 1, &done);
        if (!done) continue;
        *written = true;
        if (!(LOG_FILES_TXTRTF & 1)) {
            std::memcpy(c.path + std::strlen(c.path) - 3, "rtf", 3);
            *c.start = offset;
        }
    }
    return offset;
}

// The label named GotoLabel: forward from the next step, then from the start.
int FindGotoLabel(int from) {
    for (int j = from + 1; j < Program.stepCount; ++j)
        if (std::strcmp(Program.steps[j]->typeKey, "label") == 0 &&
            CompareNamesNoCase(Program.steps[j]->comment, GotoLabel) == 0)
            return j;
    for (int j = 0; j < from; ++j)
        if (std::strcmp(Program.steps[j]->typeKey, "label") == 0 &&
            CompareNamesNoCase(Program.steps[j]->comment, GotoLabel) == 0)
            return j;
    return -1;
}

bool Prepare() {
    RunTrace("===START===\n");
    RunTrace("%s", ProgramVersionLine);
    if (LOG_FILES_TXTRTF == 0) LOG_FILES_TXTRTF = 1;
    if (LOG_WIN_CLEAR || (LOG_FILES_TXTRTF & 2)) ClearLogWindows();
    WithoutHardware = MainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL) ? 1 : 0;
    CheckOnly = 0;
    HideMultimeter();
    LastStepResult = STEP_RESULT_OK;
    if (!WithoutHardware && MainSession()) {
        ReleaseAllRelays(MainSession());
    }
    ResetMeasSettings();
    LoadDefaultMeasSettings();
    StepsHooks.resetChainNorms();
    StepsHooks.resetMeasuringRun();
    StopRequested = 0;
    InAbortSection = 0;
    allNotNorm = 0;
    notNorm = 0;
    numBadTests = 0;
    allErrors = 0;
    ExecErrorText.Clear();
    LastMeterStatus = 0;
    WeightTotal = WeightDone = 0.0;
    SkippedStepCount = 0;
    NotOfferedStepCount = 0;
    OperatorSkippedCount = 0;
    OperatorSkippedSteps.clear();
    ClearUntestedSteps();
    StopStepIndex = -1;
    StepFate.assign(static_cast<size_t>(std::max(Program.stepCount, 0)), kNotReached);
    for (int i = 0; i < Program.stepCount; ++i) {
        StepRecord* s = Program.steps[i];
        if (!s || (s->flags & 3)) continue;
        WeightTotal += 1.0;
        StepTypeMethods* t = FindStepType(s->typeKey);
        if (t && t->weight) WeightTotal += t->weight(s);
    }
    ResetActProbeTable();
    ResetGlobalVars();
    ResetLocalVars();
    ExcludedJackNames.clear();
    if (InstrCount > 0) BuildContactTable(1);
    if (d6483) {
        MemFree(d6483->relays);
        d6483->relays = nullptr;
        d6483->relayCount = 0;
    }
    hw_errors = 0;
    if (CommitStepEditor() < 0) return false;
    // The verdict left up belongs to the run before: a run that ends in an
    // error or a stop shows none of its own, and must not show that one.
    HideResultPanel();
    SetCtrlAttribute(MainPanel, MP_USE_TSTLIST, ATTR_CALLBACK_DATA, nullptr);  // the add-step list off
    SetCtrlAttribute(MainPanel, MP_USE_TSTLIST, ATTR_VISIBLE, 0);
    // The clock the pump shows while the run is active counts from here.
    RunStartTime = Timer();
    SetRunActive(1);
    SetCtrlAttribute(MainPanel, MP_LOGO_MSG, ATTR_VISIBLE, 0);
    CloseMBasedSlots();
    if (WithoutHardware) {
        SetupMeasMode(0);
    } else {
        ResetAllInstruments();
        SetupMeasMode(0);
        if (MainSession()) UnitSetFixtureR(MainSession(), nullptr, nullptr, nullptr, 0);
    }
    // What the run's start could not do to the unit.
    RunStartStatus = WithoutHardware ? 0 : DriverErrorStatus.load();
    RunStartCall = DriverErrorCall.load();
    if (d6483) {
        MemFree(d6483->fixtureCaps);
        d6483->fixtureCaps = nullptr;
        d6483->fixtureCapCount = 0;
    }
    SetCtrlAttribute(MainPanel, MP_SIMULATE, ATTR_VISIBLE, 0);
    AbortTagIndex = -1;
    for (int i = 0; i < Program.stepCount; ++i)
        if (Program.steps[i] && std::strcmp(Program.steps[i]->typeKey, "abortTag") == 0) {
            AbortTagIndex = i;
            break;
        }
    CloseRunLogFile();
    ClearProtocolLoss();
    Docx_Close();
    ForgetDocxDocument();
    SetCurrentFileFolder();
    RunProtocolPath[0] = '\0';
    if (Program.path[0]) MakeProtocolPath(Program.path, RunProtocolPath, "log");
    OpenRunProtocol();
    g_runProtocolOpened = RunProtocolFile != nullptr;
    NoteRunProtocolOpen();
    // An exit during the run still switches off in order, before anything
    // loaded or made since the start is taken down.
    SysExitHandlerFirst();
    if (MainPanel > 0) SetActivePanel(MainPanel);
    SetRunView(1);
    RunOperatorModeSaved = OperatorMode;
    if (!RunOperatorModeSaved) {
        OperatorMode = 1;
        DimEditControls(1);
        StepsHooks.setStepPanelsMode();
    }
    if (TaskListShown) {
        TaskListShown = 0;
        if (TaskWaitPanel > 0) HidePanel(TaskWaitPanel);
        StepsHooks.layoutMainWindow();
    }
    if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
    CurrentStepPanel = 0;
    return true;
}

// The steps that measure or describe the unit under test: one left unrun
// or unfinished leaves it untested.
bool IsHarnessStep(const StepRecord* step) {
    const StepTypeMethods* t = step ? FindStepType(step->typeKey) : nullptr;
    return t && (t->traits & STEP_TRAIT_HARNESS);
}

bool IsCheckStep(const StepRecord* step) {
    const StepTypeMethods* t = step ? FindStepType(step->typeKey) : nullptr;
    return t && (t->traits & STEP_TRAIT_CHECK);
}

void NoteFate(int i, StepFateKind fate) {
    if (i >= 0 && static_cast<size_t>(i) < StepFate.size()) StepFate[static_cast<size_t>(i)] = fate;
}

const char* StepTitleOf(const StepRecord* step) {
    const StepTypeMethods* t = FindStepType(step->typeKey);
    return t && t->title ? t->title : step->typeKey;
}

void NoteStopAt(int i, bool ran) {
    if (StopStepIndex >= 0 || !StopRequested || InAbortSection) return;
    StopStepIndex = i;
    StopStepRan = ran;
}

// A stopped run: the steps that measure or describe the harness from the
// one the stop cut on, up to the closing section, were left untested.
void NoteStoppedSteps() {
    if (StopStepIndex < 0 || LastStepResult < 0) return;
    const int end = AbortTagIndex > StopStepIndex ? AbortTagIndex : Program.stepCount;
    for (int i = StopStepIndex; i < end; ++i) {
        const StepRecord* s = Program.steps[i];
        if (!s || (s->flags & STEP_FLAG_COMMENTED) || !IsHarnessStep(s)) continue;
        const bool cut = i == StopStepIndex && StopStepRan;
        NoteUntestedStep(UNTESTED_STOPPED, i + 1, StepTitleOf(s), cut ? "прерван" : "не исполнялся");
    }
}

// The steps that measure or describe the harness and that the loop never
// reached while it went on (a jump passed over them) are listed at the end;
// the verdict stays the executed checks'. A run that ended executing no
// check of the unit has checked nothing: never in norm.
void NoteJumpedSteps() {
    if (LastStepResult < 0) return;
    // A stop lists what it left from its step on, up to the closing section.
    const int stopFrom = StopRequested && StopStepIndex >= 0 ? StopStepIndex : Program.stepCount;
    const int stopTo = AbortTagIndex > stopFrom ? AbortTagIndex : Program.stepCount;
    int checksRun = 0, checksJumped = 0;
    for (int i = 0; i < Program.stepCount && static_cast<size_t>(i) < StepFate.size(); ++i) {
        const StepRecord* s = Program.steps[i];
        if (!s || (s->flags & (STEP_FLAG_COMMENTED | STEP_FLAG_NOT_OFFERED))) continue;
        const bool check = IsCheckStep(s);
        if (StepFate[static_cast<size_t>(i)] == kRan) {
            checksRun += check ? 1 : 0;
            continue;
        }
        if (StepFate[static_cast<size_t>(i)] != kNotReached || !IsHarnessStep(s)) continue;
        if (i >= stopFrom && i < stopTo) continue;
        NoteUntestedStep(UNTESTED_JUMPED, i + 1, StepTitleOf(s), nullptr);
        checksJumped += check ? 1 : 0;
    }
    if (StopRequested || checksRun > 0) return;
    NoteNothingChecked(checksJumped > 0 ? "ни одна проверка не исполнена, все пропущены переходом."
                                        : "ни одна проверка ОК не исполнялась.");
}

// The unit as the run found it: one that was not prepared, or whose start
// of the run failed (a reset, a link check, a switching call), is in an
// unknown state. The run then measures nothing and ends with the execution
// error, never with a verdict on the harness.
bool UnitReadyForRun() {
    if (WithoutHardware || !MainSession()) return true;
    char text[EXEC_ERROR_TEXT_SIZE] = "";
    if (MainUnitPrepError[0]) {
        // The error is cut before the sentence that says what to do.
        std::snprintf(text, sizeof text, "%.440s\nПроверки невозможны до повторного подключения аппаратуры.",
                      MainUnitPrepError);
    } else if (RunStartStatus < 0) {
        char message[256] = "";
        UnitErrorMessage(MainSession(), RunStartStatus, message);
        message[sizeof message - 1] = '\0';
        std::snprintf(text, sizeof text, "Ошибка подготовки аппаратуры к исполнению:\n%s: %s",
                      RunStartCall ? RunStartCall : "", message);
    } else {
        return true;
    }
    LogMsg(LOG_ERROR, "%s", "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\n");
    ShowStatusError("%s", text);
    ExecErrorText.Clear();
    LastStepResult = STEP_RESULT_ERROR;
    StopRequested = 1;
    return false;
}

// Runs step i; the index the loop goes on from (the loop adds one).
int RunOneStep(int i) {
    StepRecord* step = Program.steps[i];
    if (!HighlightStepRow(i, 0)) return i;
    NoteFate(i, kRan);
    notNorm = 0;
    if (CurrentStep && CurrentStep->comment[0] && std::strcmp(CurrentStep->typeKey, "label") != 0 &&
        MainParamsLogComments()) {
        const char* at = CurrentStep->comment;
        if (ExpandMessageText(0, nullptr, &at, nullptr) == 0) LogMsg(LOG_INFO, "%s", UndoublePercent(SharedTextBuffer).c_str());
        else LogMsg(LOG_INFO, "%s", CurrentStep->comment);
    }
    CloseScriptFile();
    StepTypeMethods* type = CurrentStepType;
    DriverErrorStatus = 0;
    DriverErrorCall = nullptr;
    const int value = type && type->run ? type->run(step) : STEP_RESULT_OK;
    StepOutcome outcome = StepOutcome::Of(value);
    SetProgUserMode(0);
    if (StopRequested || outcome.kind != StepOutcome::kInNorm) RunHistStopSkip();
    if (StopRequested || outcome.kind == StepOutcome::kError) HighlightStepRow(i, 1);
    RunTrace("Step %d return %d\n", i + 1, value);
    SetTestReadyPictVisible(0);
    StepsHooks.setRunProgress(WeightTotal > 0 ? WeightDone / WeightTotal * 100.0 : 0.0, 0.0);
    CloseScriptFile();
    // The results out of norm the step logged count as faults where it
    // returned none; a count it returned with none logged counts one.
    int nn = notNorm;
    if (outcome.kind == StepOutcome::kOutOfNorm && nn == 0) nn = notNorm = 1;
    else if (nn != 0 && outcome.kind == StepOutcome::kInNorm) outcome = StepOutcome::Of(nn);
    SetBuiltinVar("$$БылаОшибка", outcome.Value());
    if (nn != 0) {
        allNotNorm += nn;
        ++numBadTests;
    }
    if (outcome.kind == StepOutcome::kJump) {
        int j = FindGotoLabel(i);
        if (j >= 0) {
            i = j;
            outcome = StepOutcome::InNorm();
        } else {
            outcome = StepOutcome::Error();
            char text[EXEC_ERROR_TEXT_SIZE];
            std::snprintf(text, sizeof text, "Не найдена метка: %s", GotoLabel);
            ExecErrorText.Set(text);
        }
    } else if (outcome.kind == StepOutcome::kOutOfNorm) {
        allErrors += outcome.faults;
    }
    // A failed driver call that no one reported leaves the step unproven:
    // without a fault found it is an execution error, never a pass.
    if (outcome.kind == StepOutcome::kInNorm && DriverErrorStatus.load() < 0 && !ExecErrorText.Pending() &&
        !WithoutHardware) {
        char message[EXEC_ERROR_TEXT_SIZE] = "";
        UnitErrorMessage(MainSession(), DriverErrorStatus.load(), message);
        message[sizeof message - 1] = '\0';
        char text[EXEC_ERROR_TEXT_SIZE];
        const char* call = DriverErrorCall.load();
        std::snprintf(text, sizeof text, "%s: %s", call ? call : "", message);
        ExecErrorText.Set(text);
    }
    if (ExecErrorText.Pending()) {
        char text[EXEC_ERROR_TEXT_SIZE];
        ExecErrorText.Get(text, sizeof text);
        LogMsg(LOG_ERROR, "%s", "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\n");
        ShowStatusError("%s", text);
        if (WithoutHardware) LogMsg(LOG_ERROR, "%s", text);
        ExecErrorText.Clear();
        outcome = StepOutcome::Error();
    }
    if (outcome.kind == StepOutcome::kError) StopRequested = 1;
    else ShowStatus(nullptr);
    LastStepResult = outcome.Value();
    if (StopRequested && AbortTagIndex >= 0 && !InAbortSection) {
        InAbortSection = 1;
        return AbortTagIndex - 1;
    }
    return i;
}

void StepLoop() {
    for (int i = 0; i < Program.stepCount; ++i) {
        RunStepIndex = i;
        StepRecord* step = Program.steps[i];
        RunTrace("Start step %d:%s\n", i + 1, step ? step->typeKey : "");
        if (!step || !HighlightStepRow(i, 0)) {
            // A step of a type this station does not offer is passed over
            // as a commented one is, but what it measures or describes was
            // never tested.
            if (step && (step->flags & STEP_FLAG_NOT_OFFERED) && !(step->flags & STEP_FLAG_COMMENTED)) {
                ++NotOfferedStepCount;
                if (IsHarnessStep(step)) NoteUntestedStep(UNTESTED_NOT_OFFERED, i + 1, StepTitleOf(step), nullptr);
            } else {
                ++SkippedStepCount;
            }
            continue;
        }
        double p0 = WeightTotal > 0 ? WeightDone / WeightTotal * 100.0 : 0.0;
        WeightDone += 1.0;
        if (CurrentStepType && CurrentStepType->weight) WeightDone += CurrentStepType->weight(step);
        double p1 = WeightTotal > 0 ? WeightDone / WeightTotal * 100.0 : 0.0;
        StepsHooks.setRunProgress(p0, p1);
        StepNext = 0;
        StepSkip = 0;
        PumpEventsIfDue();
        if (BreakpointsOn && (step->flags & STEP_FLAG_BREAKPOINT)) StepMode = 1;
        if (StepMode) {
            ShowStepModeButtons();
            while (!StepNext && !StepSkip && !(StopRequested && !InAbortSection)) PumpEventsWait(kPumpWaitSlice);
            EndStepModeButtons();
        }
        NoteStopAt(i, false);
        if (StopRequested && AbortTagIndex >= 0 && !InAbortSection) {
            InAbortSection = 1;
            i = AbortTagIndex - 1;
            continue;
        }
        if (!StepSkip && (InAbortSection || !StopRequested)) {
            const int at = i;
            const bool inAbort = InAbortSection != 0;
            i = RunOneStep(i);
            if (!inAbort) NoteStopAt(at, true);
        } else if (StepSkip) {
            const char* title = CurrentStepType && CurrentStepType->title ? CurrentStepType->title : "";
            LogMsg(LOG_INFO, "%s", "__________________________________________________\n");
            LogMsg(LOG_INFO, "   шаг \"%s\" пропущен...", title);
            LogMsg(LOG_INFO, "%s", "__________________________________________________\n");
            NoteFate(i, kSkipped);
            // A step the run history passes over passed in the interrupted
            // run; any other skipped measuring step was never tested, and a
            // resumed run starts from it (the history counts it, then stops).
            if (IsHarnessStep(step) && RunHistNextStep() == 0) {
                RunHistStopSkip();
                ++OperatorSkippedCount;
                char line[320];
                std::snprintf(line, sizeof line, "  шаг %d \"%s\"\n", i + 1, title);
                OperatorSkippedSteps += line;
            }
        }
        if (StopRequested && !InAbortSection) break;
    }
}

void FinishRun() {
    if (const int32_t sig = TerminationSignal.load()) {
        // Told to end (a log-out, a shutdown, a kill): the run ends here as an
        // execution error, and its protocol says why.
        LogMsg(LOG_ERROR, "%s", "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\n");
        LogMsg(LOG_ERROR, "Исполнение прервано: программа получила сигнал %s и завершается.\n",
               TerminationSignalName(sig));
        ++allErrors;
        LastStepResult = -1;
    }
    WaitAllParallelTasks(-1.0);
    // What the run excluded concerns its own protocol only.
    ExcludedJackNames.clear();
    if (TaskListShown) {
        TaskListShown = 0;
        if (TaskWaitPanel > 0) HidePanel(TaskWaitPanel);
        StepsHooks.layoutMainWindow();
    }
    ResetMeasSettings();
    LoadDefaultMeasSettings();
    RunTrace("===FINISH===\n");
    RunTrace(" StopRequested=%d, hw_errors=%d, allNotNorm=%d, allErrors=%d, numBadTests=%d, errors=%d\n",
             static_cast<int>(StopRequested), static_cast<int>(hw_errors), static_cast<int>(allNotNorm), allErrors,
             numBadTests, LastStepResult);
    LastRowMarkTime = 0.0;
    PumpEvents();
    if (RunOperatorModeSaved == 0) {
        StepRecord* failing = LastStepResult < 0 ? CurrentStep : nullptr;
        OperatorMode = 0;
        CurrentStep = nullptr;
        StepsHooks.setStepPanelsMode();
        DimEditControls(0);
        for (int r = 1; r <= Program.stepCount; ++r) StepsHooks.stepTableSetCommentEditable(r, 1);
        if (failing) SetCurrentStep(failing);
    }
    if (StopRequested) NoteStoppedSteps();
    NoteJumpedSteps();
    LogRunSummary(LastStepResult);
    RunRowIndex = -1;
    if (RunHistEnabled) {
        RunHistFinish(!WithoutHardware && (LastStepResult != 0 || StopRequested || RunLeftUntested()) ? 1 : 0);
        RunHistEnabled = 0;
    }
    if (IsRunning) SetRunActive(0);
    CheckOnly = 1;  // statements outside a run are only checked
    if (LastStepResult >= 0 && allNotNorm == 0 && allErrors != 0)
        LogMsg(LOG_WARNING, "%s",
               "Внимание!\n  В процессе работы были предупреждения или ошибки,\n  смотри протокол выше!");
    if (SkippedStepCount > 0)
        LogMsg(LOG_WARNING, "Предупреждение:\n  %d проверк%s закомментировано и не исполнялось!", SkippedStepCount,
               PluralEndingOk(SkippedStepCount));
    if (NotOfferedStepCount > 0)
        LogMsg(LOG_WARNING, "Предупреждение:\n  %d проверк%s не предусмотрено на этой станции и не исполнялось!",
               NotOfferedStepCount, PluralEndingOk(NotOfferedStepCount));
    FlushLog();
    CloseRunLogFile();
    NoteRunProtocolClosed();
    Docx_Save();
    if (!WithoutHardware) {
        bool written = CloseSummary(&SummaryFile, SummaryLogPath);
        written = CloseSummary(&FullSummaryFile, FullSummaryLogPath) || written;
        const int offset = SaveSummaryRtfCopies(&written);
        // The run's summary is shown before the DOCX protocol takes it from the viewer.
        if (written) {
            if (offset == 0) StepsHooks.showRunSummary();
            else StepsHooks.viewLogFile(0);
        }
    }
    // What the run's end still has to say (a DOCX mark left unfilled, the
    // supplies' switch-off) belongs to the run's own protocol: it is opened
    // again for it (unless it is deleted at its close).
    bool reopened = false;
    if (!WithoutHardware) {
        long size = 0;
        if (RunProtocolPath[0] && !LOG_COMMON_CLEAR && FileExists(RunProtocolPath, &size) == 1) {
            OpenRunProtocol();
            reopened = RunProtocolFile != nullptr;
        }
    }
    StepsHooks.finishDocxProtocol();
    if (!WithoutHardware) {
        ResetAllInstruments();
        // A supply left on is an execution error of the run's end: never a pass.
        if (PowerOffFailures > 0) {
            allErrors += PowerOffFailures;
            if (LastStepResult >= 0) LastStepResult = -1;
        } else if (PowerOffSwitched > 0) {
            LogMsg(LOG_TEXT, "%s", "Источники питания выключены.\n");
        }
    } else {
        for (int i = 0; i < InstrCount; ++i) {
            InstrRecord* r = InstrList[i];
            if (!r || !(r->flags & (INSTR_CMD | INSTR_CMD_MULTI | INSTR_CMD_MAIN)) || !r->chans) continue;
            for (int c = 0; c < r->chanCount; ++c) r->chans[c].lineState = 0;
        }
    }
    if (reopened) CloseRunLogFile();
    CloseMBasedSlots();
    SetCtrlAttribute(MainPanel, MP_USE_TSTLIST, ATTR_VISIBLE, 1);
    SetRunView(0);
    StepMode = StepNext = StepSkip = 0;
    const bool untested = RunLeftUntested();
    if (LastStepResult == 0 && allNotNorm == 0 && allErrors == 0 && !untested) {
        if (StopRequested) DisplayState(0, 0);
        else ShowPassResult();
    } else if (allNotNorm != 0 || untested) {
        ShowFailResult();
    } else {
        DisplayState(0, 0);
    }
    if (!StopRequested) ShowStatus("%s", "Завершено.");
    WithoutHardware = 1;
    RunTrace("=======\n");
    LastFinishTime = Timer();
    SetCtrlAttribute(MainPanel, MP_START, ATTR_ACTIVE, 1);
}

}  // namespace

int mp_Start(int, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (Timer() - LastFinishTime < 1.0) return 0;
    if (StepMode) {
        if (control == MP_CONTINUE) {
            StepMode = 0;
            StepNext = 1;
            SetCtrlAttribute(MainPanel, MP_START, ATTR_VISIBLE, 1);
            SetCtrlAttribute(MainPanel, MP_STEP, ATTR_VISIBLE, 0);
            SetCtrlAttribute(MainPanel, MP_PAUSE, ATTR_DIMMED, 0);
            SetCtrlAttribute(MainPanel, MP_SKIP, ATTR_VISIBLE, 0);
            SetCtrlAttribute(MainPanel, MP_CONTINUE, ATTR_VISIBLE, 0);
        } else if (control == MP_STEP) {
            StepNext = 1;
        } else if (control == MP_SKIP) {
            StepSkip = 1;
        }
        return 0;
    }
    if (IsRunning || TerminationSignal.load()) return 0;
    StopRequested = 0;
    DriverErrorStatus = 0;
    DriverErrorCall = nullptr;
    if (!WithoutHardware && instr6483 && UnitCheckLink(MainSession()) < 0) {
        RunTrace("vq6483_check_instruments_link ERROR!\n");
        CheckRepairLink(static_cast<int32_t>(0xBFFC080D));
    }
    if (d6483) d6483->meas.LinkRepairState = 0;
    if (StopRequested) return 0;
    if (!Prepare()) return 0;
    if (UnitReadyForRun()) StepLoop();
    FinishRun();
    return 0;
}

int mp_Stop(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !IsRunning || InAbortSection) return 0;
    // The operator decides, and reads the protocol, with the test voltage off.
    HighVoltOffForOperator();
    size_t n = std::strlen(RunProtocolPath);
    bool rtf = n >= 5 && CompareNamesNoCase(RunProtocolPath + n - 4, ".rtf") == 0;
    if (RunProtocolFile && !rtf) {
        FlushLog();
        int answer = MsgBoxCustom(0, ProductTitle, "Да", "Нет", "Текущий протокол", 1, 1, 2, "%s",
                                  "Прервать исполнение?");
        if (answer == 1) StopRequested = 1;
        if (answer != 3 || StepsHooks.viewRunProtocolSoFar() == 0) return 0;
    }
    if (MsgBoxYesNo("%s", "Прервать исполнение?")) StopRequested = 1;
    return 0;
}

int mp_Pause(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT && IsRunning) StepMode = 1;
    return 0;
}

int mp_Exit(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (IsRunning && !InAbortSection) {
        HighVoltOffForOperator();
        if (!MsgBoxYesNo("%s", "Прервать исполнение?")) return 0;
        StopRequested = 1;
    }
    QuitRequested = 1;
    return 0;
}
