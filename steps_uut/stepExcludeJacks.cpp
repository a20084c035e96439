// The connector exclusion step: UUT connectors that are not plugged in on
// this fixture leave the UUT model for the rest of the run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "stepExcludeJacks.h"
#include "steps/StepSkeleton.h"
#include "steps/OperatorDialogs.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

int ExcludeJacksDialog = 0;

namespace {

struct Excl : EditedTextHooks<Excl> {
    struct Record {
        StepRecord head;
        int32_t mode;  // 0 the listed connectors, 1 ask the operator
        int32_t log;   // 0 nothing, 1 the excluded connectors, 2 those that stay
        STEP_TEXT_FIELDS;
    };
    static constexpr const char* kTitle = "Отключенные разъемы";
    static constexpr const char* kKey = "excljacks";
    static constexpr const char* kPanelFile = "stepExcludeJacks.uir";
    static constexpr int kPanel = EJP;
    static constexpr int kTextBox = EJP_TEXTBOX;

    static int LoadPanels(StepPanels& panels, int parent) {
        return LoadStepPanels(panels, parent, UiRegisterCallbacks_stepExcludeJacks);
    }
    static void Layout(Record*, int p);
    STEP_OWN_HOOKS;
};
using ExclRecord = Excl::Record;
auto& g_panels = StepType<Excl>::panels;

// The text takes what the column of settings right of it leaves; the column
// keeps its width and follows the panel's right edge.
void Excl::Layout(Record*, int p) {
    int w = 0, h = 0, column = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    GetCtrlAttribute(p, EJP_MODE, ATTR_WIDTH, &column);
    SetCtrlAttribute(p, EJP_TEXTBOX, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetCtrlAttribute(p, EJP_TEXTBOX, ATTR_HEIGHT, h - 24);
    const int left = w - column - 4;
    if (left - 10 < 20) return;
    SetCtrlAttribute(p, EJP_TEXTBOX, ATTR_WIDTH, left - 10);
    for (int c : {EJP_MODE, EJP_LOG, EJP_TRANSLATE, EJP_TEXTMSG}) SetCtrlAttribute(p, c, ATTR_LEFT, left);
}

void Excl::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Put(r->mode == 0 ? "режим: отключение указанных разъемов\n" : "режим: запрос об отключеных разъемах\n");
    if (r->log == 1) out.Put("в протокол отключенные разъемы\n");
    else if (r->log == 2) out.Put("в протокол подключенные разъемы\n");
    if (r->text && r->text[0]) out.Printf("Отключенные разъемы:\n%s\n", r->text);
}

void Excl::Fill(Record* r, int p) {
    BindHistory(r);
    SetCtrlVal(p, EJP_MODE, static_cast<int>(r->mode));
    SetCtrlVal(p, EJP_LOG, static_cast<int>(r->log));
    LoadTextCtrl(p, EJP_TEXTBOX, r->text);
    ShowTextPlace(p, EJP_TEXTBOX, r);
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
}

int Excl::Read(Record* r, int p) {
    int changes = UpdateIntFromCtrl(p, EJP_MODE, &r->mode);
    changes += UpdateIntFromCtrl(p, EJP_LOG, &r->log);
    changes += UpdateHeapTextFromCtrl(p, EJP_TEXTBOX, &r->text);
    ReadTextPlace(p, EJP_TEXTBOX, r);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

int Excl::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "mode", r->mode);
    XmlSetAttrInt(params, "log", r->log);
    XmlSetText(params, r->text ? r->text : "");
    return 0;
}

int Excl::Load(Record* r, XmlElemHandle params) {
    r->mode = r->log = 0;
    XmlGetAttrInt(params, "mode", &r->mode);
    XmlGetAttrInt(params, "log", &r->log);
    MemFree(r->text);
    r->text = nullptr;
    int len = 0;
    if (XmlGetTextLen(params, &len) < 0 || len <= 0) return 0;
    r->text = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(len) + 2));
    if (!r->text) return -1;
    if (XmlGetText(params, r->text, len + 1) < 0 || !r->text[0]) {
        MemFree(r->text);
        r->text = nullptr;
        return 0;
    }
    EndTextWithNewline(r->text);
    return 0;
}

// Blanks, line ends, separators and comment lines before the next name.
const char* SkipSeparators(const char* p, const char* text) {
    while (*p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') {
            ++p;
        } else if (*p == ';') {
            // A ';' that opens a line is a comment to its end; else a separator.
            const bool lineStart = p == text || p[-1] == '\n';
            ++p;
            if (lineStart)
                while (*p && *p != '\n') ++p;
        } else {
            break;
        }
    }
    return p;
}

// ---- the operator dialog ---------------------------------------------------------------



void LogNames(const char* heading, const std::vector<int>& jacks) {
    LogMsg(LOG_TEXT, "%s\n", heading);
    std::string line;
    for (int j : jacks) {
        line += JackTable[j].name;
        line += "; ";
        if (line.size() > 60) {
            LogMsg(LOG_TEXT, "%s\n", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) LogMsg(LOG_TEXT, "%s\n", line.c_str());
}

// The connectors the operator leaves unchecked, in table order; false when
// the dialog could not be shown.
bool AskOperator(const std::vector<int>& listed, std::vector<int>* excluded) {
    UiRegisterCallbacks_stepExcludeJacks();
    const int p = LoadPanel(0, "stepExcludeJacks.uir", XJP);
    if (p <= 0) {
        ShowStatusError("%s", "Недостаточно памяти для выполнения операции!");
        return false;
    }
    for (int j = 0; j < JackCount; ++j) {
        InsertListItem(p, XJP_LIST, -1, JackTable[j].name, j);
        bool named = false;
        for (int k : listed) named = named || k == j;
        CheckListItem(p, XJP_LIST, j, named ? 0 : 1);
    }
    ExcludeJacksDialog = p;
    PlaceOverMainMonitor(p);
    DisplayPanel(p);
    int visible = 1;
    while (visible && !TerminationSignal.load()) {
        PumpEventsWait(kPumpWaitSlice);
        GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    }
    excluded->clear();
    for (int j = 0; j < JackCount; ++j) {
        int checked = 1;
        IsListItemChecked(p, XJP_LIST, j, &checked);
        if (!checked) excluded->push_back(j);
    }
    ExcludeJacksDialog = 0;
    DiscardPanel(p);
    return true;
}

int Excl::Run(Record* r) {
    if (JackCount <= 0) return 0;
    std::vector<int> jacks(static_cast<size_t>(JackCount));
    int errPos = 0;
    const int n = ParseJackList(r->text, jacks.data(), &errPos);
    if (n < 0) {
        SetCurrentStep(&r->head);
        ShowCurrentStepPanel();
        if (g_panels.selected > 0) ScrollTextToOffset(g_panels.selected, EJP_TEXTBOX, errPos);
        return -1;
    }
    jacks.resize(static_cast<size_t>(n));
    if (r->mode == 1) {
        std::vector<int> unchecked;
        if (!AskOperator(jacks, &unchecked)) return -1;
        jacks = unchecked;
    }
    if (StopRequested) return 0;
    std::vector<bool> out(static_cast<size_t>(JackCount), false);
    for (int j : jacks) out[static_cast<size_t>(j)] = true;
    std::vector<int> gone, stay;
    for (int j = 0; j < JackCount; ++j) (out[static_cast<size_t>(j)] ? gone : stay).push_back(j);
    if (stay.empty()) LogMsg(LOG_WARNING, "%s\n", "Исключены из проверки все разъемы!");
    else if (r->log == 1 && !gone.empty()) LogNames("    Отключены и не участвуют в проверках разъемы:", gone);
    else if (r->log == 2) LogNames("    Проверяемые разъемы:", stay);
    ExcludeJacks(gone.data(), static_cast<int>(gone.size()));
    return 0;
}

}  // namespace

int ParseJackList(const char* text, int* indexes, int* errPos) {
    *errPos = 0;
    if (!text || !text[0]) return 0;
    int count = 0;
    const char* p = text;
    while (true) {
        p = SkipSeparators(p, text);
        if (!*p) break;
        char name[32] = "";
        char delim = '\0';
        int len = 0;
        const char* q = ReadListToken(p, name, &delim, &len);
        // After the name, not after the separator ReadListToken took with it.
        *errPos = static_cast<int>(q - text) - (len == 1 ? 1 : 0);
        // One name, then the text's end or a separator.
        if (len < 0 || !name[0] || (len == 1 && delim != ';' && delim != ',')) {
            ShowStatusError("%s", "Ошибка синтаксиса");
            return -1;
        }
        int found = -1;
        for (int j = 0; j < JackCount && found < 0; ++j)
            if (CompareNamesNoCase(JackTable[j].name, name) == 0) found = j;
        if (found < 0) {
            ShowStatusError("Разъем '%s' не найден!", name);
            return -1;
        }
        bool known = false;
        for (int k = 0; k < count; ++k) known = known || indexes[k] == found;
        if (!known && count < JackCount) indexes[count++] = found;
        // The separator ReadListToken took is given back to the skipper.
        p = len == 1 ? q - 1 : q;
    }
    return count;
}

void ExcludeJacks(const int* indexes, int count) {
    if (count <= 0 || JackCount <= 0) return;
    std::vector<bool> done(static_cast<size_t>(JackCount), false);
    for (int k = 0; k < count; ++k) {
        const int j = indexes[k];
        if (j < 0 || j >= JackCount || done[static_cast<size_t>(j)]) continue;
        done[static_cast<size_t>(j)] = true;
        const JackRecord& jack = JackTable[j];
        for (int c = 0; c < jack.contactCount; ++c) {
            ContactRecord& point = ContactTable[jack.contacts[c]];
            point.name[0] = '\0';
            point.hash = 0;
            InstrRecord* instr = point.instr[0];
            if (!instr || !(instr->flags & (INSTR_MAIN | INSTR_IS))) continue;
            if (point.chan[0] < 0 || point.chan[0] >= instr->chanCount) continue;
            ChannelRecord& ch = instr->chans[point.chan[0]];
            // No point at all: 0 would bind the channel to the first point.
            ch.contactIndex = -1;
            ch.uutName[0] = '\0';
            ch.uutHash = 0;
        }
    }
    BuildContactIndex();
}

int ejp_Translate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char* text = DescrBoxText(panel, EJP_TEXTBOX);
    if (!text) return 0;
    const int points = EnsureInstrConnTranslated();
    if (points <= 1 || JackCount <= 0) {
        MemFree(text);
        return 0;
    }
    std::vector<int> jacks(static_cast<size_t>(JackCount));
    int errPos = 0;
    const int n = ParseJackList(text, jacks.data(), &errPos);
    MemFree(text);
    if (n < 0) {
        ScrollTextToOffset(panel, EJP_TEXTBOX, errPos);
        return 0;
    }
    ExcludeJacks(jacks.data(), n);
    ShowConnectionReport();
    ShowStatus("OK");
    return 0;
}

int xjp_Check(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    int n = 0;
    GetNumListItems(panel, XJP_LIST, &n);
    for (int i = 0; i < n; ++i) CheckListItem(panel, XJP_LIST, i, on);
    return 0;
}

int xjp_OK(int panel, int, int event, void*, int, int) { return HidePopupOnCommit(panel, event); }
int xjp_Stop(int panel, int control, int event, void*, int, int) { return StopRunOnCommit(panel, control, event); }

intptr_t excljacks_Query(int index) { return StepType<Excl>::Query(index); }
