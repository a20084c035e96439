// The connection step: the connection description made the current UUT
// points, and the ensure function the measuring steps call first.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "stepTranslateInstrCon.h"
#include "steps/StepSkeleton.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

int32_t ConnTranslationCount = 0;

namespace {

constexpr char kKey[] = "translinstrcon";
constexpr char kStatus[] = "трансляция соединений инструментов...";

struct ConnStep {
    StepRecord head;
    int32_t csens;
    int32_t addpoints;
    DescrFields d;
};

const DescrLiterals kLit = {
    kStatus,
    "Выберите файл соединений",
    "*.con",
    "*.con",
    "Использовать файл соединений инструментов",
    "Заменить содержимое окна описания соединений?",
    "*.con",
    "Открыть файл соединений инструментов",
    "*.con",
    "Сохранить файл соединений инструментов",
};
const DescrControls kCtrls = {TICP_TEXTBOX, TICP_USEFILE, TICP_USEFILE_Q, TICP_FILE, TICP_FILE_BROWSE};

const char* Title() { return NewStepNames ? "Переходники" : "Соединения ОК c инструментами"; }

StepPanels g_panels{"stepTranslateInstrCon.uir", TICP, "Соединения ОК c инструментами"};

ConnStep* AsConn(StepRecord* s) { return reinterpret_cast<ConnStep*>(s); }

void ClearTranslationState() {
    ConnTextCrc = 0;
    ConnOwnerStep = nullptr;
    ChainTextCrc = 0;
    ChainOwnerStep = nullptr;
}

uint32_t TextCrc(const char* t) { return t ? CalcCrc32(t, std::strlen(t)) : 0; }

void GiveHistory(ConnStep* r, int size, int steps) {
    if (r->d.undo || g_panels.edit <= 0) return;
    r->d.undo = InitTextBox(g_panels.edit, TICP_TEXTBOX, size, steps);
    r->d.boxData = r->d.undo;
}

bool HasSource(const StepRecord* s) {
    auto* r = reinterpret_cast<const ConnStep*>(s);
    return (r->d.text && r->d.text[0]) || r->d.useFile;
}

void PrepareTable(int addpoints) {
    if (!(addpoints && ContactTable)) BuildContactTable(0);
}

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<ConnStep>(MEM_HERE, kKey);
    if (!r) return nullptr;
    const bool first = g_panels.selected <= 0 && g_panels.edit <= 0;
    if (first) {
        UiRegisterCallbacks_stepTranslateInstrCon();
        g_panels.title = Title();
    }
    if (g_panels.Load(parent) < 1) {
        MemFree(r);
        return nullptr;
    }
    if (first && g_panels.view > 0) InitViewTextBox(g_panels.view, TICP_TEXTBOX);
    if (g_panels.view > 0) SetCtrlAttribute(g_panels.view, TICP_MULTIMETER, ATTR_DIMMED, EnableMMFlag ? 0 : 1);
    g_panels.Bind(&r->head);
    if (!g_panels.viewOnly) GiveHistory(r, 2048, 40);
    return &r->head;
}

void Free(StepRecord* step) {
    if (!step) return;
    ConnStep* r = AsConn(step);
    if (ConnOwnerStep == step) ClearTranslationState();
    MemFree(r->d.text);
    if (r->d.boxData && g_panels.edit > 0) {
        SetCtrlAttribute(g_panels.edit, TICP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->d.boxData));
        FreeUndoHistory(r->d.undo);
        SetCtrlAttribute(g_panels.edit, TICP_TEXTBOX, ATTR_CALLBACK_DATA, nullptr);
    }
    MemFree(r);
}

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* src = reinterpret_cast<const ConnStep*>(step);
    ConnStep* r = AsConn(Create(g_panels.parent));
    if (!r) return nullptr;
    std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
    r->csens = src->csens;
    r->addpoints = src->addpoints;
    DescrCloneInto(r->d, src->d);
    return &r->head;
}

void SetViewMode(int viewOnly) {
    g_panels.SetViewMode(viewOnly);
    if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0)
        GiveHistory(AsConn(CurrentStep), 8192, 100);
}

void Relayout(StepRecord*) {
    const int p = g_panels.selected;
    if (p <= 0) return;
    int w = 0, h = 0, useFile = 0, ask = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    GetCtrlVal(p, TICP_USEFILE, &useFile);
    GetCtrlVal(p, TICP_USEFILE_Q, &ask);
    const int strip = useFile ? 86 : 58;
    const int boxH = h - strip - 4 > 40 ? h - strip - 4 : 40;
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_TOP, 2);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_LEFT, 2);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_WIDTH, w - 4);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_HEIGHT, boxH);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetCtrlAttribute(p, TICP_HELP, ATTR_TOP, boxH - 24);
    SetCtrlAttribute(p, TICP_HELP, ATTR_LEFT, w - 30);
    const int fileRow = boxH + 6;
    for (int c : {TICP_USEFILE_Q, TICP_FILE}) SetCtrlAttribute(p, c, ATTR_VISIBLE, useFile);
    SetCtrlAttribute(p, TICP_FILE_BROWSE, ATTR_VISIBLE, useFile && !ask);
    SetCtrlAttribute(p, TICP_USEFILE_Q, ATTR_TOP, fileRow + 2);
    SetCtrlAttribute(p, TICP_FILE, ATTR_TOP, fileRow);
    SetCtrlAttribute(p, TICP_FILE_BROWSE, ATTR_TOP, fileRow);
    SetCtrlAttribute(p, TICP_FILE, ATTR_WIDTH, (useFile && !ask ? w - 40 : w - 4) - 80);
    SetCtrlAttribute(p, TICP_FILE_BROWSE, ATTR_LEFT, w - 36);
    const int row1 = h - 54, row2 = h - 26;
    for (int c : {TICP_USEFILE, TICP_NO_CSENS, TICP_ADDPOINTS}) SetCtrlAttribute(p, c, ATTR_TOP, row1 + 4);
    for (int c : {TICP_TRANSLATE, TICP_SAVE, TICP_IMPORT}) SetCtrlAttribute(p, c, ATTR_TOP, row1);
    for (int c : {TICP_OK2ASK, TICP_OK2ASKRING, TICP_MULTIMETER}) SetCtrlAttribute(p, c, ATTR_TOP, row2);
}

char* Describe(StepRecord* step, char* out) {
    if (!step) return out;
    ConnStep* r = AsConn(step);
    out = DescribeComment(step, out);
    out += std::sprintf(out, "    (%s)\n", Title());
    if (r->csens) out += std::sprintf(out, "в именах учитывается регистр букв,\n");
    if (r->addpoints) out += std::sprintf(out, "добавление описания соединений,\n");
    return DescrDescribe(r->d, out);
}

int Show(StepRecord* step) {
    const int p = g_panels.selected;
    if (p > 0) SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step || p <= 0) return p;
    ConnStep* r = AsConn(step);
    SetCtrlVal(p, TICP_NO_CSENS, r->csens ? 0 : 1);
    SetCtrlVal(p, TICP_ADDPOINTS, r->addpoints);
    DescrShow(r->d, p, kCtrls);
    Relayout(step);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_FIRST_VISIBLE_LINE, r->d.firstLine);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_TEXT_SELECTION_START, r->d.selStart);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, r->d.selLength);
    if (r->d.activeCtrl > 0) SetActiveCtrl(p, r->d.activeCtrl);
    return p;
}

int ReadPanel(StepRecord* step) {
    const int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    ConnStep* r = AsConn(step);
    int noCase = 0, changes = 0;
    GetCtrlVal(p, TICP_NO_CSENS, &noCase);
    if (r->csens != (noCase ? 0 : 1)) {
        r->csens = noCase ? 0 : 1;
        ++changes;
    }
    changes += UpdateIntFromCtrl(p, TICP_ADDPOINTS, &r->addpoints);
    changes += DescrReadPanel(r->d, p, kCtrls);
    // A text other than the one translated last makes the next user translate again.
    if (!r->d.useFile && TextCrc(r->d.text) != ConnTextCrc) ClearTranslationState();
    return changes;
}

int Save(StepRecord* step, XmlElemHandle params) {
    ConnStep* r = AsConn(step);
    XmlSetAttrInt(params, "csens", r->csens);
    XmlSetAttrInt(params, "addpoints", r->addpoints);
    DescrSave(r->d, params);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    ConnStep* r = AsConn(step);
    XmlGetAttrInt(params, "csens", &r->csens);
    XmlGetAttrInt(params, "addpoints", &r->addpoints);
    DescrLoad(r->d, params);
    return 0;
}

// The error in the step's own editor: the edit copy when a run from the
// editor is under way, the text box at the offset.
void ShowRunError(const char* message, int offset) {
    ShowStatusError("%s", message);
    if (OperatorMode && IsRunning && !RunOperatorModeSaved) g_panels.SetViewMode(0);
    ShowCurrentStepPanel();
    if (g_panels.selected > 0) ScrollTextToOffset(g_panels.selected, TICP_TEXTBOX, offset);
}

int Run(StepRecord* step) {
    ConnStep* r = AsConn(step);
    if (!r->d.text && !r->d.useFile) return 0;
    ShowStatus("%s", kStatus);
    PrepareTable(r->addpoints);
    UutNamesCaseSensitive = r->csens;
    if (r->d.useFile) {
        if (DescrReadFile(r->d, kLit, r->head.comment) <= 0) return -1;
        if (!r->d.text) return -1;
    }
    ConnTextCrc = TextCrc(r->d.text);
    char err[256] = "";
    int offset = 0;
    const int rc = TranslateInstrConn(r->d.text, 0, &offset, err);
    SetTestReadyPictVisible(0);
    if (rc < 0) {
        ClearTranslationState();
        StopRequested = 1;
        ShowRunError(err, offset);
        return -1;
    }
    ConnOwnerStep = step;
    if (RelaySelfTestScope == 0) RunRelaySelfTest(0);
    ShowStatus(nullptr);
    return 0;
}

int PanelOf(void* data) {
    (void)data;
    return g_panels.selected;
}

}  // namespace

intptr_t translinstrcon_Query(int index) {
    const StepQueryTable answers =
        StandardStepQuery(Title(), kKey, Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout, Save,
                          Load, Run);
    return answers[index];
}

int EnsureInstrConnTranslated() {
    if (ConnOwnerStep && ConnTextCrc) return NamedContactCount > 0 ? NamedContactCount : 1;
    bool notInProgram = false;
    StepRecord* found = FindSourceStep(kKey, HasSource, &notInProgram);
    if (!found) return 1;
    ConnStep* r = AsConn(found);
    ShowStatus("%s", kStatus);
    PrepareTable(r->addpoints);
    UutNamesCaseSensitive = r->csens;
    if (r->d.useFile && DescrReadFile(r->d, kLit, r->head.comment) <= 0) return 0;
    if (!r->d.text) {
        MsgBoxError("%s", "Не описаны соединения с ОК!");
        return 0;
    }
    ConnTextCrc = TextCrc(r->d.text);
    char err[256] = "";
    int offset = 0;
    const int rc = TranslateInstrConn(r->d.text, 0, &offset, err);
    SetTestReadyPictVisible(0);
    if (rc < 0) {
        ClearTranslationState();
        ShowStatusError("%s", err);
        if (OperatorMode && IsRunning && !RunOperatorModeSaved) g_panels.SetViewMode(0);
        SetCurrentStep(found);
        for (int i = 0; i < Program.stepCount; ++i)
            if (Program.steps[i] == found) StepTableSetActiveRow(i + 1);
        ShowCurrentStepPanel();
        if (g_panels.selected > 0) {
            ScrollTextToOffset(g_panels.selected, TICP_TEXTBOX, offset);
            SetActivePanel(g_panels.selected);
        }
        return 0;
    }
    ShowStatus(nullptr);
    ConnOwnerStep = found;
    // A description that names no point is not a failure: nothing to check.
    return NamedContactCount > 0 ? NamedContactCount : 1;
}

int TranslateInstrConnFromPanel(StepRecord* record) {
    const int p = g_panels.selected;
    if (p <= 0 || !record) return -1;
    int add = 0, useFile = 0, noCase = 0;
    GetCtrlVal(p, TICP_ADDPOINTS, &add);
    PrepareTable(add);
    ShowStatus(nullptr);
    char* text = DescrBoxText(p, TICP_TEXTBOX);
    GetCtrlVal(p, TICP_USEFILE, &useFile);
    if (!text && useFile) {
        DescrFields f = {};
        f.useFile = 1;
        GetCtrlVal(p, TICP_USEFILE_Q, &f.useFileQ);
        GetCtrlVal(p, TICP_FILE, f.file);
        if (DescrReadFile(f, kLit, record->comment) <= 0 || !f.text) {
            MemFree(f.text);
            return -1;
        }
        ClearTextCtrl(p, TICP_TEXTBOX, f.text);
        text = f.text;
    }
    if (!text) return -1;
    GetCtrlVal(p, TICP_NO_CSENS, &noCase);
    UutNamesCaseSensitive = noCase ? 0 : 1;
    ShowStatus("%s", kStatus);
    ConnTextCrc = TextCrc(text);
    char err[256] = "";
    int offset = 0;
    const int rc = TranslateInstrConn(text, 1, &offset, err);
    MemFree(text);
    SetTestReadyPictVisible(0);
    if (rc < 0) {
        ClearTranslationState();
        DescrShowError(p, TICP_TEXTBOX, offset, err);
        return -1;
    }
    ConnOwnerStep = record;
    return 0;
}

StepRecord* TranslateInstrCon_NewWithText(const char* text, int parentPanel) {
    ConnStep* r = AsConn(Create(parentPanel));
    if (!r) return nullptr;
    DescrSetText(r->d, text);
    return &r->head;
}

// ----- panel callbacks ------------------------------------------------------------

int ticp_UseFile(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT && panel == g_panels.selected) Relayout(nullptr);
    return 0;
}

int ticp_Browse(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DescrBrowse(panel, kCtrls, kLit);
    return 0;
}

int ticp_Save(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DescrSaveBox(panel, kCtrls, kLit);
    return 0;
}

int ticp_Import(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int item = 0;
    GetCtrlVal(panel, control, &item);
    SetCtrlVal(panel, control, 0);
    if (item == 1) DescrOpen(panel, kCtrls, kLit);
    else if (item > 1) ShowStatusError("%s", "Импорт из таблиц пар точек пока недоступен");
    return 0;
}

int ticp_Translate(int panel, int, int event, void* data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    void* cb = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &cb);
    auto* record = static_cast<StepRecord*>(cb ? cb : data);
    (void)PanelOf(data);
    ShowStatus(nullptr);
    StopRequested = 0;
    WithoutHardware = 1;
    LogSuppressed = 1;
    const int rc = TranslateInstrConnFromPanel(record);
    LogSuppressed = 0;
    if (rc == 0) {
        ShowConnectionReport();
        ShowStatus("OK");
    }
    return 0;
}

// Translates the connections and opens the manual measurement panel on
// the contacts.
int ticp_Multimeter(int panel, int, int event, void* data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    void* cb = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &cb);
    auto* record = static_cast<StepRecord*>(cb ? cb : data);
    const int rc = TranslateQuietlyForMultimeter(TranslateInstrConnFromPanel, record);
    if (rc != 0) return 0;
    ShowStatus(nullptr);
    if (NamedContactCount >= 2) OpenMultimeterAfterReset(false);
    return 0;
}

const char* const PointNameSequencesHelp =
    "Имя разъема, ':' и контакты через '/':  X1:1/3/5\n"
    "диапазон через '-':  X1:1-32, X1:А-Г, X1:10-1\n"
    "следующий разъем через ',':  X1:1-4, X2:7\n"
    "одноконтактная точка - одно имя:  КОРПУС\n";

int ticp_Help(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int topic = MsgBoxCustom(0, ProductTitle, "Последовательности имен контактов",
                             "Описание соединений ОК с инструментами", "Закрыть", 3, 3, 3, "%s", "Справка:");
    if (topic == 1)
        MsgBoxTitledMono("Последовательности имен контактов", "%s", PointNameSequencesHelp);
    else if (topic == 2)
        MsgBoxTitledMono("Описание соединений ОК с инструментами", "%s",
                         "контакты ОК = каналы инструментов;\n"
                         "  X1:1-32 = 1X1:1-32;\n"
                         "контакты ОК += каналы: еще один канал тем же контактам\n"
                         "  X2:1/2 += 2X1:5/6;\n"
                         "строка с ';' в первой позиции - комментарий\n"
                         "линия 1 = PLUS;  имя командной линии\n"
                         "сообщение текст  - сообщение оператору\n"
                         "ПОДСВЕТКА РАЗЪЕМОВ  X1 = LED1;  индикаторы разъемов\n");
    return 0;
}
