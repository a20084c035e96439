// The RF analyser setup step "setupvelsa": it chooses the measured
// parameter and the sweep of the RF tests that follow and, as its setting
// says, calibrates the analyser over that sweep on a parallel task while
// the window stays alive.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepCalibrVELSA.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/VelsaSteps.h"

namespace {

constexpr char kTitle[] = "Настройка проверки ВЧ кабелей";
const char* const kVelsaInstruments[] = {"VELSA", "VELSA", nullptr};
// The null ends the list for FillParams. The first entry is also the value Init gives a new record
// and Load gives a record whose parameter is empty, so the order matters. A name added here
// appears in both panels and reaches the check at the start of the run.
const char* const kParams[] = {"S21", nullptr};

struct CalibrVelsaRecord {
    StepRecord head;
    char param[32];
    int32_t alg;  // 0 never, 1 every run, 2 once per program start, 3 on request, stored
    int32_t nFreq;
    int32_t aper;  // ms a point
    double Fmin, Fmax;  // Hz
    // Heap text owned by this record: CopyInto makes a separate copy and Release frees it. Null
    // means no message.
    char* Message;
    // Belongs to this record and the edit panel's box, so CopyInto keeps the destination's pointer
    // instead of taking the source's.
    UndoHistory* msgHistory;
    UndoHistory* msgCallbackData;  // the message box's callback data
    int32_t activeCtrl;
    int32_t msgFirstLine, msgSelStart, msgSelLength;
};

// The message box of the edit copy gets its history (once).
void GiveHistory(CalibrVelsaRecord* r, int editPanel, int size, int entries) {
    // Created and ViewMode both come here, and the first call that succeeds fixes the size of the
    // history; later calls change nothing.
    if (r->msgHistory || editPanel <= 0) return;
    r->msgHistory = InitTextBox(editPanel, CVELSAP_MESSAGE, size, entries);
    r->msgCallbackData = r->msgHistory;
}

void FillParams(int panel) {
    if (panel <= 0) return;
    // Clearing first keeps a repeated call from doubling the entries. Label and value are the same
    // string, so Fill can select an entry by the text in the record.
    ClearListCtrl(panel, CVELSAP_PARAM);
    for (int i = 0; kParams[i]; ++i) InsertListItem(panel, CVELSAP_PARAM, -1, kParams[i], kParams[i]);
}

// Common exit once the countdown or wait cursor may be up; it passes the result through, so a
// return can undo both in one statement.
int EndRun(int result) {
    HideRfCountdown();
    SetWaitCursor(0);
    return result;
}

}  // namespace

// The commit of "F мин" and "F макс": a number with its unit, written back
// as frequency text; anything else stays as typed.
int Fstr_Callback(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    CommitNumberField(panel, control, ParseSiValue, FormatHertz);
    return 0;
}

namespace {

// Stores the sweep first, then decides on calibration, so a step that skips calibration still sets
// up the tests after it. Returns 0 for success, a skip or an operator's stop, and -1 when the step
// could not do its work.
int RunRfSetup(CalibrVelsaRecord* r) {
    if (!r) return EndRun(0);
    ShowStatus("%s...", kTitle);
    if (!MatchKeywordList(r->param, kParams)) {
        MsgBoxError("%s", "Неподдерживаемый проверяемый параметр!");
        return -1;
    }
    RfScanSettingsRecord& s = RfScanSettings;
    std::snprintf(s.measParam, sizeof s.measParam, "%s", r->param);
    s.points = r->nFreq;
    s.aperture = r->aper;
    s.fStart = r->Fmin;
    s.fStop = r->Fmax;
    // The flag is set further down after a finished calibration or a run without hardware. A
    // stopped or failed attempt does not set it, so alg 2 tries again next time, while alg 1
    // ignores it.
    if (r->alg == 0 || (r->alg == 2 && s.calibrated)) return 0;
    if (r->alg == 3 && !MsgBoxYesNo("%s", "Провести калибровку инструмента проверки ВЧ кабелей?")) return 0;
    if (r->Message && r->Message[0]) {
        // The 256 spare bytes leave room for variables that expand to more than their names: a
        // message of 100 bytes gets a buffer of 356.
        const int size = static_cast<int>(std::strlen(r->Message)) + 256;
        auto* expanded = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(size)));
        if (!expanded) {
            ShowStatusError("%s", "Недостаточно памяти для выполнения операции!");
            return -1;
        }
        ExpandGlobalVarsText(r->Message, expanded, size);
        const std::string shown = UndoublePercent(expanded);
        const int answer = MsgBoxCustom(3, "Калибровка инструмента проверки ВЧ кабелей", "Продолжить", "Прервать",
                                        nullptr, 1, 1, 2, "%s", shown.c_str());
        // Any answer but 1 stops the whole run, yet the step returns 0, so the operator's refusal
        // is not reported as an error. The buffer is freed before that return.
        if (answer != 1) StopRequested = 1;
        MemFree(expanded);
        if (StopRequested) return 0;
    }
    // Comes after the question and the message, so the operator's dialogue is the same without
    // hardware. Marking the calibration done makes alg 2 skip it on the next run here too.
    if (WithoutHardware) {
        s.calibrated = 1;
        return EndRun(0);
    }
    InstrRecord* analyser = FindVelsaInstr();
    if (!analyser) {
        ShowStatusError("%s", "Инструмент VELSA не найден!");
        return -1;
    }
    const uint32_t vi = analyser->session;
    // From here on each return goes through EndRun, otherwise the wait cursor would stay on.
    SetWaitCursor(1);
    // The factor halves from 5 ms up, so the count does not grow steadily: 1 ms gives 80000, 4 ms
    // gives 320000, and 5 ms gives 200000.
    const int32_t samples = s.aperture < 5 ? s.aperture * 80000 : s.aperture * 40000;
    // A slower point takes longer to calibrate as well.
    const double limit = r->nFreq * 0.1 * std::max(1, r->aper);
    int32_t status = 0;
    // The countdown comes up with the first poll, once the task runs.
    bool shown = false;
    auto poll = [&shown](double elapsed) {
        // The flag turns true only when the countdown really came up, so a failed attempt is
        // repeated at the next poll.
        if (!shown) shown = ShowRfCountdown("Калибровка диапазона частот...") > 0;
        return RfCountdownPoll(elapsed);
    };
    const int outcome = VelsaCalibrate(vi, samples, s.fStart, s.fStop, s.points, r->alg == 3, limit, poll, &status);
    switch (outcome) {
        case VELSA_DONE:
            s.calibrated = 1;
            return EndRun(0);
        // The operator's stop is no error, but the flag stays as it was because the calibration is
        // incomplete.
        case VELSA_STOPPED:
            return EndRun(0);
        case VELSA_NO_TASK:
            ShowStatusError("%s", "Недостаточно свободных ресурсов для запуска нового потока.");
            return EndRun(-1);
        case VELSA_TIMED_OUT:
            ShowStatusError("%s", "Калибровка не завершена!");
            return EndRun(-1);
        // Covers the remaining outcomes; the status filled in by the call tells the operator what
        // went wrong.
        default:
            ShowVelsaError(vi, status);
            return EndRun(-1);
    }
}

// The step's hooks for StepType, all static: data lives in the Record passed in, and the panels
// are reached through Type::panels.
struct CalibrVELSA : NamedCallbackBase<UiRegisterCallbacks_stepCalibrVELSA> {
    using Record = CalibrVelsaRecord;
    // The leading colons are needed: without them the name would refer to this member itself.
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "setupvelsa";
    static constexpr const char* kPanelFile = "stepCalibrVELSA.uir";
    static constexpr int kPanel = CVELSAP;
    static constexpr const char* const* kInstruments = kVelsaInstruments;
    using Type = StepType<CalibrVELSA>;

    // A new step asks before calibrating (alg 3), whereas Load falls back to alg 0.
    static void Init(Record* r) {
        std::snprintf(r->param, sizeof r->param, "%s", kParams[0]);
        r->alg = 3;
        r->nFreq = 100;
        r->aper = 1;
        r->Fmin = 60e6;
        r->Fmax = 6e9;
    }
    // Only the view panel's text box is set up here. The edit box needs a record to hold its
    // history, so it waits for Created or ViewMode.
    static void FirstLoad(StepPanels& panels) {
        FillParams(panels.edit);
        FillParams(panels.view);
        if (panels.view > 0) InitViewTextBox(panels.view, CVELSAP_MESSAGE);
    }
    static void Created(Record* r) {
        if (!Type::panels.viewOnly) GiveHistory(r, Type::panels.edit, 2048, 40);
    }
    static void ViewMode(int viewOnly) {
        // The key comparison ensures that the current step is of this type before its record is
        // used as a CalibrVelsaRecord.
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0)
            GiveHistory(Type::Of(CurrentStep), Type::panels.edit, 8192, 100);
    }
    static void Release(Record* r) {
        MemFree(r->Message);
        r->Message = nullptr;
        const int edit = Type::panels.edit;
        if (r->msgCallbackData && edit > 0) {
            SetCtrlAttribute(edit, CVELSAP_MESSAGE, ATTR_CALLBACK_DATA, static_cast<void*>(r->msgCallbackData));
            FreeUndoHistory(r->msgHistory);
            // The box must not keep a pointer to the freed history.
            SetCtrlAttribute(edit, CVELSAP_MESSAGE, ATTR_CALLBACK_DATA, nullptr);
        }
        r->msgHistory = nullptr;
        r->msgCallbackData = nullptr;
    }
    // The plain assignment would also take over the source's history and text pointers, and two
    // records would then free the same memory. The destination's history is therefore saved around
    // it and the text duplicated. The old text pointer is overwritten, so the destination should
    // come in without a text of its own.
    static void CopyInto(Record* dst, const Record* src) {
        UndoHistory* history = dst->msgHistory;
        UndoHistory* boxData = dst->msgCallbackData;
        *dst = *src;
        dst->msgHistory = history;
        dst->msgCallbackData = boxData;
        dst->Message = nullptr;
        if (src->Message && src->Message[0]) {
            const size_t n = std::strlen(src->Message) + 1;
            dst->Message = static_cast<char*>(MemAlloc(MEM_HERE, n));
            if (dst->Message) std::memcpy(dst->Message, src->Message, n);
        }
    }

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, CVELSAP_PARAM, r->param);
        // An alg outside 0 to 3 is shown as 0, for example 7; the record itself changes only when
        // Read takes the control's value.
        SetCtrlVal(p, CVELSAP_ALG, r->alg >= 0 && r->alg <= 3 ? r->alg : 0);
        SetCtrlVal(p, CVELSAP_NFREQ, r->nFreq);
        SetCtrlVal(p, CVELSAP_APER, r->aper);
        SetCtrlVal(p, CVELSAP_FMIN, FormatHertz(r->Fmin));
        SetCtrlVal(p, CVELSAP_FMAX, FormatHertz(r->Fmax));
        if (Type::panels.edit > 0)
            SetCtrlAttribute(Type::panels.edit, CVELSAP_MESSAGE, ATTR_CALLBACK_DATA,
                             static_cast<void*>(r->msgCallbackData));
        LoadTextCtrl(p, CVELSAP_MESSAGE, r->Message);
        // Selection and scroll position refer to the text, so they are restored after it is
        // loaded.
        SetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_TEXT_SELECTION_START, r->msgSelStart);
        SetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_TEXT_SELECTION_LENGTH, r->msgSelLength);
        SetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_FIRST_VISIBLE_LINE, r->msgFirstLine);
        if (r->activeCtrl != 0) SetActiveCtrl(p, r->activeCtrl);
    }

    // Returns the sum of the field updates. Selection, scroll position and focus are stored but
    // not counted, so moving the cursor alone is no change to the step.
    static int Read(Record* r, int p) {
        int changed = UpdateStrFromCtrl(p, CVELSAP_PARAM, r->param, sizeof r->param);
        changed += UpdateIntFromCtrl(p, CVELSAP_ALG, &r->alg);
        changed += UpdateIntFromCtrl(p, CVELSAP_NFREQ, &r->nFreq);
        changed += UpdateIntFromCtrl(p, CVELSAP_APER, &r->aper);
        changed += UpdateDblFromCtrlUnits(p, CVELSAP_FMIN, &r->Fmin, FormatHertz);
        changed += UpdateDblFromCtrlUnits(p, CVELSAP_FMAX, &r->Fmax, FormatHertz);
        changed += UpdateHeapTextFromCtrl(p, CVELSAP_MESSAGE, &r->Message);
        GetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_TEXT_SELECTION_START, &r->msgSelStart);
        GetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_TEXT_SELECTION_LENGTH, &r->msgSelLength);
        GetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_FIRST_VISIBLE_LINE, &r->msgFirstLine);
        r->activeCtrl = GetActiveCtrl(p);
        return changed;
    }

    static void Layout(Record*, int p) {
        SetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_TEXT_POINT_SIZE, UiTextSize);
        int width = 0, height = 0, top = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &width);
        GetPanelAttribute(p, ATTR_HEIGHT, &height);
        GetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_TOP, &top);
        SetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_WIDTH, width - 24);
        // Panels lower than 140 are treated as 140: with the box at 100, a panel 300 high gives
        // 173 and one 90 high gives 13.
        SetCtrlAttribute(p, CVELSAP_MESSAGE, ATTR_HEIGHT, std::max(height, 140) - top - 27);
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        out.Printf("Проверяемый параметр: %s\n", r->param);
        // Both formatted frequencies are used in one call, so FormatHertz must not return the same
        // buffer for both.
        out.Printf("Измерение %d точек по %d мс, от %s до %s ", r->nFreq, r->aper, FormatHertz(r->Fmin),
                   FormatHertz(r->Fmax));
        if (r->alg == 1) out.Put("Калибровка проводится каждый раз\n");
        else if (r->alg == 2) out.Put("Калибровка проводится однократно\n");
        else if (r->alg == 3) out.Put("Калибровка проводится по запросу оператора\n");
        // The message is listed only when alg is not 0, since the run never shows it otherwise.
        if (r->alg != 0 && r->Message && r->Message[0]) out.Printf("Сообщение оператору:\n%s\n", r->Message);
    }

    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrStr(params, "param", r->param);
        XmlSetAttrInt(params, "alg", r->alg);
        XmlSetAttrInt(params, "nFreq", r->nFreq);
        XmlSetAttrInt(params, "aper", r->aper);
        XmlSetAttrDbl(params, "Fmin", r->Fmin);
        XmlSetAttrDbl(params, "Fmax", r->Fmax);
        XmlSetAttrStr(params, "Message", r->Message ? r->Message : "");
        return 0;
    }
    // A zero point count or aperture after reading counts as not given and becomes 100 or 1, even
    // if zero was saved. Zero stays valid for alg, and the frequencies get no default.
    static int Load(Record* r, XmlElemHandle params) {
        r->param[0] = '\0';
        XmlGetAttrStr(params, "param", r->param, sizeof r->param);
        if (!r->param[0]) std::snprintf(r->param, sizeof r->param, "%s", kParams[0]);
        r->alg = 0;
        XmlGetAttrInt(params, "alg", &r->alg);
        r->nFreq = 0;
        XmlGetAttrInt(params, "nFreq", &r->nFreq);
        if (r->nFreq == 0) r->nFreq = 100;
        r->aper = 0;
        XmlGetAttrInt(params, "aper", &r->aper);
        if (r->aper == 0) r->aper = 1;
        r->Fmin = 0.0;
        r->Fmax = 0.0;
        XmlGetAttrDbl(params, "Fmin", &r->Fmin);
        XmlGetAttrDbl(params, "Fmax", &r->Fmax);
        MemFree(r->Message);
        // Cleared after the free so that the record does not hold a dangling pointer if no new
        // text is read.
        r->Message = nullptr;
        XmlGetAttrAlloc(params, "Message", &r->Message);
        return 0;
    }

    static int Run(Record* r) { return RunRfSetup(r); }
};

}  // namespace

static intptr_t setupvelsa_Query(int index) { return StepType<CalibrVELSA>::Query(index); }
// The constructor of this static object registers the step during program start, so no explicit
// call is needed.
static const StepTypeRegistrar registered({.query = setupvelsa_Query, .menuGroup = STEP_MENU_ANALYSER, .menuPlace = 10,
                                           .traits = STEP_TRAIT_HARNESS});
