// The fixture resistance step: the resistances the fixture adds to every
// line, handed to the main unit's driver; its editor calibrates them with
// plugs. Also the editor parts both fixture steps share.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "measure/Measure.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepTranslateExCal.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

// ---- shared by the two fixture steps ------------------------------------------------

namespace {

// 0 stands for no session, whether there is no unit object at all or it has no session open.
uint32_t Session() { return instr6483 ? instr6483->session : 0; }

// Attribute 19 follows the step: its resistances added to the unit's own or not.
void SendAddAttribute(int addExtdr) {
    // A negative value means the step kind has no such setting, and the unit's attribute is left
    // as it was. Without a session there is no unit to tell.
    if (addExtdr >= 0 && Session()) UnitSetAttribute(Session(), 0, 19, addExtdr);
}

}  // namespace

// Translates the description shown in the panel, or the one in its file when the box gives no
// text. It returns 0 on success and -1 on a cancelled question or an error. The callers pass mode
// 3 to calibrate and 4 to translate only; end, if given, tells how a calibration finished.
int FixtureFromPanel(const FixtureStepKind& k, StepRecord* record, int panel, int mode, int addExtdr,
                     FixtureEnd* end) {
    if (end) *end = FIXTURE_COMPLETE;
    ShowStatus("%s", "");
    if (panel <= 0 || !record) return -1;
    char* text = DescrBoxText(panel, k.c.textBox);
    if (!text) {
        int useFile = 0;
        GetCtrlVal(panel, k.c.useFile, &useFile);
        if (!useFile) return -1;
        // The file settings go into a local copy read from the controls, so the record is not
        // changed by what is done here.
        DescrFields f = {};
        f.useFile = 1;
        GetCtrlVal(panel, k.c.useFileQ, &f.useFileQ);
        GetCtrlVal(panel, k.c.file, f.file);
        if (f.useFileQ) {
            // The chosen file becomes the title of the next question.
            const char* title = f.file[0] ? f.file : (record->comment[0] ? record->comment : k.lit.askTitle);
            char path[MAX_PATHNAME_LEN] = "";
            // Only 1, an existing file chosen, goes on; cancelling the dialog ends the button's
            // action without a message.
            if (FileSelectPopup("", "*.*", "", title, VAL_LOAD_BUTTON, 0, 0, 1, 0, path) != 1) return -1;
            // The path buffer may be longer than the field for the name, so the path is cut to the
            // field's size first.
            path[sizeof f.file - 1] = '\0';
            std::snprintf(f.file, sizeof f.file, "%s", path);
            SetCtrlVal(panel, k.c.file, f.file);
            // The question has just been answered, so the copy now counts as naming a fixed file.
            // The step's own setting to ask stays as it is.
            f.useFileQ = 0;
        }
        if (DescrReadFile(f, k.lit, record->comment) <= 0 || !f.text) {
            MemFree(f.text);
            return -1;
        }
        // The file's text is put into the box so that an error position found below points into
        // text the user can see. The allocated copy then passes to text and is freed after the
        // translation.
        PutToolText(panel, k.c.textBox, f.text);
        text = f.text;
    }
    // Bit 2 of the mode marks a calibration: mode 3 shows the calibration status if the kind has
    // one, mode 4 the ordinary one.
    ShowStatus("%s", (mode & 2) && k.calibrateStatus ? k.calibrateStatus : k.panelStatus);
    SendAddAttribute(addExtdr);
    char msg[256] = "";
    int pos = 0;
    // The target tells the translation which text box it works for and where to report its end;
    // FixtureRun passes an empty one because a run has no editor behind it.
    FixtureTarget target;
    target.panel = panel;
    target.textBox = k.c.textBox;
    target.end = end;
    const int rc = k.translate(text, mode, &pos, msg, target);
    MemFree(text);
    if (rc < 0) {
        DescrShowError(panel, k.c.textBox, pos, msg);
        return -1;
    }
    return 0;
}

// The run counterpart of FixtureFromPanel: it takes the text from the record's fields and
// translates it in mode 4. A step without text or file succeeds and sends nothing to the unit.
int FixtureRun(const FixtureStepKind& k, StepRecord* record, DescrFields& d, int addExtdr, StepPanels& panels) {
    if (!RunHasConnections()) return -1;
    if (!d.text && !d.useFile) return 0;
    if (DescrRunText(d, k.lit, record->comment, k.runStatus) <= 0) return -1;
    // Sent only after the text has been read, so a file that cannot be read leaves the unit's
    // setting alone.
    SendAddAttribute(addExtdr);
    char msg[256] = "";
    int pos = 0;
    if (k.translate(d.text, 4, &pos, msg, FixtureTarget{}) < 0) {
        // A faulty fixture description ends the run, because later measurements would lack the
        // resistances it should supply.
        StopRequested = 1;
        DescrShowRunError(panels, k.c.textBox, pos, msg);
        return -1;
    }
    ShowStatus("%s", "");
    return 0;
}

// The editor's tools wait while a calibration (or a run) is in progress: the
// main window is alive meanwhile, and a second one would share its state.
void FixtureTranslateButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr) {
    if (IsRunning) return;
    StopRequested = 0;
    WithoutHardware = 1;
    // The log is silenced only for the translation and is switched on again on success and failure
    // alike.
    LogSuppressed = 1;
    if (FixtureFromPanel(k, record, panel, 4, addExtdr, nullptr) == 0) ShowStatus("OK");
    LogSuppressed = 0;
}

void FixtureCalibrateButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr) {
    if (IsRunning) return;
    // Taken once at the start, so the hardware setting and the closing message agree even if the
    // session changes in between.
    const bool session = Session() != 0;
    WithoutHardware = session ? 0 : 1;
    SetupMeasMode(0);
    FixtureEnd end = FIXTURE_COMPLETE;
    if (FixtureFromPanel(k, record, panel, 3, addExtdr, &end) == 0) {
        // Only a calibration that measured everything is called done.
        if (!session) ShowStatusError("%s", FixtureNoSessionText);
        else if (end == FIXTURE_INTERRUPTED) ShowStatusError("%s", FixtureInterruptedText);
        else if (end == FIXTURE_INTERRUPTED_UNMEASURED) ShowStatusError("%s", FixtureUnmeasuredText);
        else ShowStatus("OK");
    }
    // The measuring mode is reset after a failure as well, just as it was before the start.
    SetupMeasMode(0);
}

void FixtureMultimeterButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr) {
    if (IsRunning) return;
    // The multimeter opens only on a description that translated, so it does not measure with
    // resistances from a faulty text.
    if (FixtureFromPanel(k, record, panel, 4, addExtdr, nullptr) != 0) return;
    ShowStatus(nullptr);
    DisplayMultimeter(0, 0);
}

void FixtureLayout(const FixtureStepKind& k, int p) {
    int w = 0, h = 0, useFile = 0, ask = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    GetCtrlVal(p, k.c.useFile, &useFile);
    GetCtrlVal(p, k.c.useFileQ, &ask);
    // The band under the text holds one row, or two when a file is used. With a file and a height
    // of 300 the text gets 300 - 64 - 5 = 231.
    const int band = useFile ? 64 : 40;
    SetCtrlAttribute(p, k.c.textBox, ATTR_WIDTH, w - 2);
    SetCtrlAttribute(p, k.c.textBox, ATTR_TEXT_POINT_SIZE, TextPitch);
    for (int c : {k.c.useFileQ, k.c.file}) SetCtrlAttribute(p, c, ATTR_VISIBLE, useFile);
    // The browse button is of use only for a fixed file; if the name is asked for at run time, it
    // is hidden.
    SetCtrlAttribute(p, k.c.fileBrowse, ATTR_VISIBLE, useFile && !ask);
    if (k.addExtdr) {
        SetCtrlAttribute(p, k.c.fileBrowse, ATTR_LEFT, w - 36);
        // Without the browse button the field takes over its room: at a width of 600 it is 480
        // wide beside the button and 516 without it.
        SetCtrlAttribute(p, k.c.file, ATTR_WIDTH, (useFile && !ask ? w - 40 : w - 4) - 80);
    }
    // In a panel too low for the text and the rows, the vertical places stay as they were, which
    // keeps the box height from becoming tiny or negative. With a file the limit is a height of
    // 84.
    if (h <= band + 20) return;
    const int boxH = h - band - 5;
    SetCtrlAttribute(p, k.c.textBox, ATTR_HEIGHT, boxH);
    // The button row and the file row stand whole above the panel's lower
    // edge (a control reaching past it made the editor scroll even where it
    // had room); the help ends the button row, under the text's right edge.
    for (int c : k.buttons)
        if (c > 0) SetCtrlAttribute(p, c, ATTR_TOP, h - 26);
    SetCtrlAttribute(p, k.c.useFile, ATTR_TOP, h - 23);
    if (k.addExtdr) SetCtrlAttribute(p, k.addExtdr, ATTR_TOP, h - 28);
    SetCtrlAttribute(p, k.c.useFileQ, ATTR_TOP, h - 49);
    SetCtrlAttribute(p, k.c.file, ATTR_TOP, h - 50);
    SetCtrlAttribute(p, k.c.fileBrowse, ATTR_TOP, h - 50);
    SetCtrlAttribute(p, k.help, ATTR_TOP, h - 26);
    SetCtrlAttribute(p, k.help, ATTR_LEFT, w - 26);
}

namespace {
void PointNamesItem(int bar, int item, void*, int panel) { mnu_RuntimeHelp(bar, item, PointNameSequencesHelp, panel); }
// The text arrives through the item's callback data, so one callback serves whichever step's help
// is shown.
void OwnItem(int bar, int item, void* data, int panel) {
    mnu_RuntimeHelp(bar, item, static_cast<const char*>(data), panel);
}
}  // namespace

void FixtureHelp::Build() {
    // The menu is built once and kept. After a failed attempt the handle is not positive, so the
    // next Show tries again.
    if (bar > 0) return;
    bar = NewMenuBar(0);
    if (bar <= 0) return;
    menu = NewMenu(bar, "", -1);
    NewMenuItem(bar, menu, "Последовательности имен контактов", -1, 0, PointNamesItem, nullptr);
    // The callback data is an untyped, non-const pointer, hence the cast; OwnItem only reads it.
    // The menu keeps this pointer, so the text has to live as long as the menu.
    NewMenuItem(bar, menu, title, -1, 0, OwnItem, const_cast<char*>(text));
}

void FixtureHelp::Show(int panel, int control) {
    Build();
    if (bar <= 0) return;
    RunPopupMenuAtCtrl(bar, menu, panel, control);
}

// ---- the resistance step ----------------------------------------------------------------

namespace {

constexpr char kRunStatus[] = "трансляция сопротивлений оснастки...";
constexpr char kAskTitle[] = "Выберите файл описания сопротивлений оснастки";

FixtureHelp g_help = {
    "Сопротивление оснастки",
    "  Текстовое описание данной проверки состоит из двух частей.\n  Первая часть содержит описание троек "
    "соединенных между собой контактов технологических заглушек калибровки, а также сообщения оператору о "
    "подключении данных заглушек. Сообщение оператору начинается с кодового слова «<b>Сообщение</b>». Данная часть "
    "описания проверки используется в процессе калибровки оснастки.\n  Вторая часть описания начинается с "
    "обязательного кодового слова «<b>Сопротивления</b>». Далее следуют описания сопротивлений конкретных линий "
    "оснастки, где в начале указывается имя точки ОК, а далее после символа «<b>=</b>» одно или два (через запятую) "
    "значения сопротивления в Омах. Заканчивается описание сопротивления одной линии точкой с запятой. Если  указано "
    "два значения сопротивлений, то первое указывает сопротивление при подключении к плюсовому каналу измерителя, а "
    "второе – к минусовому.\n\nДля проведения калибровки необходимо в режиме редактирования нажать кнопку "
    "«<b>Калибровать</b>». При этом на экран будут выводиться окна сообщений о подключении технологических заглушек, "
    "описанные пользователем, и проводиться измерения. В конце калибровки в окно описания после кодового слова "
    "«<b>Сопротивления</b>» будет автоматически вставлен текст описания сопротивлений.\n",
};

struct ExCal : FixtureStepBase<ExCal> {
    // The head comes first for the same reason as in the other steps: a StepRecord pointer and a
    // pointer to this record must be the same address.
    struct Record {
        StepRecord head;
        int32_t addExtdr;
        DescrFields d;
    };
    static constexpr const char* kTitle = "Сопротивление оснастки";
    static constexpr const char* kKey = "translexcal";
    static constexpr const char* kPanelFile = "stepTranslateExCal.uir";
    static constexpr int kPanel = TXCP;
    using Type = StepType<ExCal>;
    // The values are given by position, so their order must follow the fields of FixtureStepKind.
    // The 0 closing the button list is an unused place that FixtureLayout passes over.
    static inline const FixtureStepKind kKind = {
        {TXCP_TEXTBOX, TXCP_USEFILE, TXCP_USEFILE_Q, TXCP_FILE, TXCP_FILE_BROWSE},
        {kRunStatus, kAskTitle, "*.excal", "*.excal", "Использовать файл описания сопротивлений оснастки",
         "Заменить содержимое окна калибровки оснастки?", "*.excal", "Открыть файл калибровки оснастки", "*.excal",
         "Сохранить файл калибровки оснастки"},
        TXCP_HELP,
        TXCP_ADD_EXTDR,
        {TXCP_TRANSLATE, TXCP_LOAD, TXCP_SAVE, TXCP_CALIBRATE, TXCP_MULTIMETER, 0},
        kRunStatus,
        "трансляция описания сопротивлений оснастки...",
        "калибровка сопротивлений оснастки...",
        TranslateExCal,
        &g_help,
    };

    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslateExCal(); }
    static int AddExtdr(const Record* r) { return r->addExtdr; }
    static void CopyInto(Record* r, const Record* src) {
        std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
        // Besides this setting, only the comment and the description are copied; the rest of the
        // target's head stays its own.
        r->addExtdr = src->addExtdr;
        DescrCloneInto(r->d, src->d);
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        // Only an exact 1 adds this line, so the description stays silent when the resistances are
        // not added to the unit's own.
        if (r->addExtdr == 1) out.Printf("%s", "внешние сопротивления добавляются к значениям РПЗУ\n");
        return DescrDescribe(r->d, out);
    }

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, TXCP_ADD_EXTDR, r->addExtdr);
        FillDescr(r, p);
    }
    // Returns the changes of the setting and the description together, 0 if the record already
    // matched the panel.
    static int Read(Record* r, int p) {
        int changes = UpdateIntFromCtrl(p, TXCP_ADD_EXTDR, &r->addExtdr);
        return changes + DescrReadPanel(r->d, p, kKind.c);
    }

    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrInt(params, "add_extdr", r->addExtdr);
        DescrSave(r->d, params);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        // Starting from 0 means that a value left in the record from before the load cannot stand
        // in for the attribute.
        r->addExtdr = 0;
        XmlGetAttrInt(params, "add_extdr", &r->addExtdr);
        DescrLoad(r->d, params);
        return 0;
    }
    static int Run(Record* r) { return FixtureRun(ExCal::kKind, &r->head, r->d, r->addExtdr, Type::panels); }
};

using Type = StepType<ExCal>;

}  // namespace

static intptr_t translexcal_Query(int index) { return Type::Query(index); }
// This object registers the step when the program's static objects are set up, before any code
// asks for the step types.
static const StepTypeRegistrar registered({.query = translexcal_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 110,
                                           .traits = STEP_TRAIT_HARNESS});

// ----- panel callbacks ------------------------------------------------------------

DESCR_FILE_CALLBACKS(txcp, ExCal, ExCal::kKind.c, ExCal::kKind.lit)
DESCR_OPEN_CALLBACK(txcp, ExCal::kKind.c, ExCal::kKind.lit)

FIXTURE_BUTTON_CALLBACKS(txcp, ExCal, true)
