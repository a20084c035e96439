// The report output step: writes a template into the run's report, line by
// line expanded by the message language, or shows it to the operator to
// complete and writes what the operator confirms.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "script/Script.h"
#include "stepLog.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"

namespace {

struct LogStep : TextStepBase<LogStep> {
    struct Record {
        StepRecord head;
        char Title[256];
        int32_t type;  // 0 the expanded template to the report, 1 a window with the template
        STEP_TEXT_FIELDS;  // text: the template
    };
    static constexpr const char* kTitle = "Вывод в протокол";
    static constexpr const char* kKey = "logstep";
    static constexpr const char* kPanelFile = "stepLog.uir";
    static constexpr int kPanel = LOGSTEPP;
    static constexpr int kTextBox = LOGSTEPP_TEXTBOX;

    static void FirstLoad(StepPanels& panels);
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
using LogStepRecord = LogStep::Record;

// The editor's geometry as loaded.
LoadedGeometry<1> g_load;
constexpr int kMoving[1] = {LOGSTEPP_TYPE};

void LogStep::FirstLoad(StepPanels& panels) {
    TextStepBase::FirstLoad(panels);
    g_load.Take(panels.edit, LOGSTEPP_TEXTBOX, kMoving);
}

void LogStep::Layout(Record*, int p) {
    int w = 0, h = 0;
    TextPanelSize(p, LOGSTEPP_TEXTBOX, &w, &h);
    SetCtrlAttribute(p, LOGSTEPP_TEXTBOX, ATTR_WIDTH, w - 6);
    g_load.Stretch(p, LOGSTEPP_TEXTBOX, kMoving, h, 140);
}

void LogStep::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, "Вывод в протокол", out);
    if (r->type == 1) {
        if (r->Title[0]) out.Printf("Заголовок окна сообщения:\n%s\n", r->Title);
        out.Printf("Шаблон для вывода:\n");
    }
    if (r->text && r->text[0]) out.Printf("%s\n", r->text);
}

void LogStep::Fill(Record* r, int p) {
    BindHistory(r);
    SetCtrlVal(p, LOGSTEPP_TITLE, r->Title);
    SetCtrlVal(p, LOGSTEPP_TYPE, static_cast<int>(r->type == 1 ? 1 : 0));
    ShowTextBoxState(p, LOGSTEPP_TEXTBOX, r->text, r);
}

int LogStep::Read(Record* r, int p) {
    int changes = UpdateStrFromCtrl(p, LOGSTEPP_TITLE, r->Title, sizeof r->Title);
    changes += UpdateHeapTextFromCtrl(p, LOGSTEPP_TEXTBOX, &r->text);
    changes += UpdateIntFromCtrl(p, LOGSTEPP_TYPE, &r->type);
    ReadTextBoxState(p, LOGSTEPP_TEXTBOX, r);
    return changes;
}

int LogStep::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrStr(params, "Title", r->Title);
    XmlSetAttrStr(params, "Message", r->text ? r->text : "");
    XmlSetAttrInt(params, "type", r->type);
    return 0;
}

int LogStep::Load(Record* r, XmlElemHandle params) {
    XmlGetAttrStr(params, "Title", r->Title, sizeof r->Title);
    XmlGetAttrAlloc(params, "Message", &r->text);
    if (r->text && !r->text[0]) {
        MemFree(r->text);
        r->text = nullptr;
    }
    XmlGetAttrInt(params, "type", &r->type);
    return 0;
}

// ---- the run ----------------------------------------------------------------------

int g_runPanel = 0;
int g_done = 0;

int CVICALLBACK OkCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || panel != g_runPanel || g_done) return 0;
    RemovePopup(0);
    g_done = 1;
    return 0;
}

int RunWindow(LogStepRecord* r) {
    UiRegisterCtrlCallback("panel_CtrlShortcut", panel_CtrlShortcut);
    int p = LoadPanel(0, "stepLog.uir", LOGP);
    if (p <= 0) {
        ShowStatusError("Недостаточно памяти для выполнения операции!");
        return -1;
    }
    g_runPanel = p;
    ShowStatus("запрос оператору...");
    ResetTextBox(p, LOGP_TEXTBOX, r->text ? r->text : "");
    SetPanelAttribute(p, ATTR_TITLE, r->Title);
    InstallCtrlCallback(p, LOGP_OK, OkCallback, nullptr);
    PlaceOverMainMonitor(p);
    g_done = 0;
    InstallPopup(p);
    if (UiPopupHookSet()) {
        // A test answers OK with the text the operator leaves (an empty
        // answer keeps the template as it stands); anything else leaves the
        // window to its own clicks.
        std::string typed(65536, '\0');
        int a = GenericMessagePopup(r->Title, r->text ? r->text : "", "OK", nullptr, nullptr, typed.data(),
                                    static_cast<int>(typed.size() - 1), 0, VAL_GENERIC_POPUP_INPUT_STRING,
                                    VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_NO_CTRL_ESC);
        if (a == 1) {
            if (typed[0]) ResetTextBox(p, LOGP_TEXTBOX, typed.c_str());
            OkCallback(p, LOGP_OK, EVENT_COMMIT, nullptr, 0, 0);
        }
    }
    while (!g_done && !StopRequested) PumpEventsWait(kPumpWaitSlice);
    if (!g_done) {
        // A stop closes the window; nothing is written.
        RemovePopup(0);
        DiscardPanel(p);
        g_runPanel = 0;
        return 0;
    }
    int length = 0;
    GetCtrlValStringLength(p, LOGP_TEXTBOX, &length);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    GetCtrlVal(p, LOGP_TEXTBOX, text.data());
    LogMsg(LOG_INFO, "%s\n", text.c_str());
    DiscardPanel(p);
    g_runPanel = 0;
    return 0;
}

int LogStep::Run(Record* r) {
    if (r->type == 1) return RunWindow(r);
    if (!r->text || !r->text[0]) return 0;
    const char* pos = r->text;
    while (*pos) {
        // The line's indentation is the template's own: kept as written.
        const char* start = pos;
        while (*pos == ' ' || *pos == '\t') ++pos;
        std::string line(start, pos);
        const char* body = pos;
        int rc = ExpandMessageText(0, FormatExpValue, &pos, nullptr);
        if (rc < 0 || pos == body) {
            // Not expandable: the line as it stands, up to its line feed.
            pos = body;
            while (*pos && *pos != '\n') ++pos;
            std::string raw(body, pos);
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            line += raw;
        } else {
            // The expansion doubles each '%' for a format; the report gets the
            // line as the value of "%s", so each '%' shows as written.
            line += UndoublePercent(SharedTextBuffer);
            while (*pos && *pos != '\n') ++pos;
        }
        if (*pos == '\n') ++pos;
        LogMsg(LOG_INFO, "%s\n", line.c_str());
    }
    return 0;
}

}  // namespace

static intptr_t logstep_Query(int index) { return StepType<LogStep>::Query(index); }
static const StepTypeRegistrar registered({.query = logstep_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 120});
