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

void ClearTranslationState() {
    ConnTextCrc = 0;
    ConnOwnerStep = nullptr;
    ChainTextCrc = 0;
    ChainOwnerStep = nullptr;
}

namespace {

constexpr char kKey[] = "translinstrcon";
constexpr char kStatus[] = "трансляция соединений инструментов...";

const char* Title() { return NewStepNames ? "Переходники" : "Соединения ОК c инструментами"; }

struct Conn : DescrStepHooks<Conn> {
    struct Record {
        StepRecord head;
        int32_t csens;
        int32_t addpoints;
        DescrFields d;
    };
    static constexpr const char* kTitle = "Соединения ОК c инструментами";
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepTranslateInstrCon.uir";
    static constexpr int kPanel = TICP;
    static constexpr int kTextBox = TICP_TEXTBOX, kMultimeter = TICP_MULTIMETER;
    static const char* Title() { return ::Title(); }
    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslateInstrCon(); }

    static void Release(Record* r);
    static void CopyInto(Record* r, const Record* src);
    static void Layout(Record*, int p);
    STEP_OWN_HOOKS;
};
using ConnStep = Conn::Record;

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

auto& g_panels = StepType<Conn>::panels;

ConnStep* AsConn(StepRecord* s) { return reinterpret_cast<ConnStep*>(s); }

uint32_t TextCrc(const char* t) { return t ? CalcCrc32(t, std::strlen(t)) : 0; }

bool HasSource(const StepRecord* s) {
    auto* r = reinterpret_cast<const ConnStep*>(s);
    return (r->d.text && r->d.text[0]) || r->d.useFile;
}

void PrepareTable(int addpoints) {
    if (!(addpoints && ContactTable)) BuildContactTable(0);
}

void Conn::Release(Record* r) {
    if (ConnOwnerStep == &r->head) ClearTranslationState();
    ReleaseText(r);
}

void Conn::CopyInto(Record* r, const Record* src) {
    std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
    r->csens = src->csens;
    r->addpoints = src->addpoints;
    DescrCloneInto(r->d, src->d);
}

void Conn::Layout(Record*, int p) {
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

void Conn::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    out.Printf("    (%s)\n", Title());
    if (r->csens) out.Printf("в именах учитывается регистр букв,\n");
    if (r->addpoints) out.Printf("добавление описания соединений,\n");
    return DescrDescribe(r->d, out);
}

void Conn::Fill(Record* r, int p) {
    SetCtrlVal(p, TICP_NO_CSENS, r->csens ? 0 : 1);
    SetCtrlVal(p, TICP_ADDPOINTS, r->addpoints);
    DescrShow(r->d, p, kCtrls);
    Layout(r, p);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_FIRST_VISIBLE_LINE, r->d.firstLine);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_TEXT_SELECTION_START, r->d.selStart);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, r->d.selLength);
    if (r->d.activeCtrl > 0) SetActiveCtrl(p, r->d.activeCtrl);
}

int Conn::Read(Record* r, int p) {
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

int Conn::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "csens", r->csens);
    XmlSetAttrInt(params, "addpoints", r->addpoints);
    DescrSave(r->d, params);
    return 0;
}

int Conn::Load(Record* r, XmlElemHandle params) {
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

int Conn::Run(Record* r) {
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
    ConnOwnerStep = &r->head;
    if (SelfTestWhat == 0) RunRelaySelfTest(0);
    ShowStatus(nullptr);
    return 0;
}

int PanelOf(void* data) {
    (void)data;
    return g_panels.selected;
}

}  // namespace

intptr_t translinstrcon_Query(int index) { return StepType<Conn>::Query(index); }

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
    int add = 0, noCase = 0;
    GetCtrlVal(p, TICP_ADDPOINTS, &add);
    PrepareTable(add);
    ShowStatus(nullptr);
    char* text = DescrPanelText(p, kCtrls, kLit, record->comment);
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

StepRecord* TranslateInstrCon_NewWithText(const char* text, int parentPanel) { return Conn::NewWithText(text, parentPanel); }

// ----- panel callbacks ------------------------------------------------------------

int ticp_UseFile(int panel, int, int event, void*, int, int) { return Conn::UseFileCallback(panel, event); }
int ticp_Browse(int panel, int, int event, void*, int, int) { return DescrBrowseOnCommit(panel, event, kCtrls, kLit); }
int ticp_Save(int panel, int, int event, void*, int, int) { return DescrSaveOnCommit(panel, event, kCtrls, kLit); }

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
