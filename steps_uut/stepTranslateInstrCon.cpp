// The connection step: the connection description made the current UUT
// points, and the ensure function the measuring steps call first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "measure/Measure.h"
#include "stepTranslateInstrCon.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

// Turns a connection description into the table of named contacts and remembers which step and
// which text it came from. A run, a check, the editor's buttons and the ensure function all end in
// TranslateInstrConn; on success they set ConnOwnerStep beside the checksum in ConnTextCrc, on a
// translation error they clear both. EnsureInstrConnTranslated relies on that pair to skip
// repeated work, so code that changes names or text must call ClearTranslationState. The import
// makers build new steps from task files and chain tables, the latter also completing the tables
// for the steps that follow.
int32_t ConnTranslationCount = 0;

// Forgets the connection and chain translations together, so that neither outlives the other. Only
// the owners and checksums are reset; the contact table itself stays until PrepareTable or another
// builder replaces it.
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

struct Conn : DescrStepBase<Conn> {
    struct Record {
        StepRecord head;
        int32_t csens;
        int32_t addpoints;
        DescrFields d;
    };
    static constexpr const char* kTitle = "Соединения ОК c инструментами";
    // The leading "::" matters: a plain kKey would name the member being declared.
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepTranslateInstrCon.uir";
    static constexpr int kPanel = TICP;
    static constexpr int kTextBox = TICP_TEXTBOX, kMultimeter = TICP_MULTIMETER;
    // Without "::" this would call itself without end. The title is a function because
    // NewStepNames is read at the time of the call, while kTitle is fixed.
    static const char* Title() { return ::Title(); }
    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslateInstrCon(); }

    static void Release(Record* r);
    static void CopyInto(Record* r, const Record* src);
    static void Layout(Record*, int p);
    static int Check(Record* r, char* error, int* line);
    STEP_OWN_FUNCTIONS;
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

// Null gives 0, the same value that ClearTranslationState stores, so a missing text never passes
// for a translated one.
uint32_t TextCrc(const char* t) { return t ? CalcCrc32(t, std::strlen(t)) : 0; }

// The filter EnsureInstrConnTranslated gives to its step search. An empty string counts as no text
// here, and a file is enough by itself. The cast needs head to stay the first member of the
// record.
bool HasSource(const StepRecord* s) {
    auto* r = reinterpret_cast<const ConnStep*>(s);
    return (r->d.text && r->d.text[0]) || r->d.useFile;
}

// The table is kept only when points are to be added and a table already exists. With addpoints
// set but no table yet, one is still built, so the translator has something to add to.
void PrepareTable(int addpoints) {
    if (!(addpoints && ContactTable)) BuildContactTable(0);
}

// The owner must be dropped before the record goes: ConnOwnerStep would otherwise point at a
// released step, and the ensure function would go on taking its translation as current.
void Conn::Release(Record* r) {
    if (ConnOwnerStep == &r->head) ClearTranslationState();
    ReleaseText(r);
}

// The copy does not become the owner of a translation; ConnOwnerStep stays with whichever step had
// it.
void Conn::CopyInto(Record* r, const Record* src) {
    std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
    r->csens = src->csens;
    r->addpoints = src->addpoints;
    DescrCloneInto(r->d, src->d);
}

void Conn::Layout(Record*, int p) {
    int w = 0, h = 0;
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_TOP, 2);
    SetCtrlAttribute(p, TICP_TEXTBOX, ATTR_LEFT, 2);
    DescrLayoutBox(p, kCtrls, 58, 86, &w, &h);
    // Two rows are counted up from the panel's lower edge. With h = 300 the first row of buttons
    // is at 246, its check boxes at 250 and the second row at 274.
    const int row1 = h - 54, row2 = h - 26;
    for (int c : {TICP_USEFILE, TICP_NO_CSENS, TICP_ADDPOINTS}) SetCtrlAttribute(p, c, ATTR_TOP, row1 + 4);
    for (int c : {TICP_TRANSLATE, TICP_SAVE, TICP_IMPORT}) SetCtrlAttribute(p, c, ATTR_TOP, row1);
    // The help ends the lower row, under the text's right edge: over the
    // text it hid the last line and the scroll bar.
    for (int c : {TICP_OK2ASK, TICP_OK2ASKRING, TICP_MULTIMETER, TICP_HELP}) SetCtrlAttribute(p, c, ATTR_TOP, row2);
    SetCtrlAttribute(p, TICP_HELP, ATTR_LEFT, w - 26);
}

// The builders' ring offers the adapter dialog while the adapter library
// has entries.
void ShowAdapterItem(int p) {
    int index = -1;
    // The item is looked up by its value 1, not by its position. The test makes repeated calls
    // harmless: an item already there is not inserted twice, and a missing one is not deleted.
    const bool have = GetIndexFromValue(p, TICP_OK2ASKRING, &index, 1) == 0 && index >= 0;
    if (CrossLibrary.count > 0 && !have) InsertListItem(p, TICP_OK2ASKRING, 1, "Создать соединение переходника", 1);
    else if (CrossLibrary.count <= 0 && have) DeleteListItem(p, TICP_OK2ASKRING, index, 1);
}

void Conn::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    out.Printf("    (%s)\n", Title());
    if (r->csens) out.Printf("в именах учитывается регистр букв,\n");
    if (r->addpoints) out.Printf("добавление описания соединений,\n");
    return DescrDescribe(r->d, out);
}

void Conn::Fill(Record* r, int p) {
    // The check box says the opposite of the field: csens 1 shows as 0. Read turns it back the
    // same way.
    SetCtrlVal(p, TICP_NO_CSENS, r->csens ? 0 : 1);
    SetCtrlVal(p, TICP_ADDPOINTS, r->addpoints);
    DescrShow(r->d, p, kCtrls);
    Layout(r, p);
    DescrRestorePlace(r->d, p, kCtrls);
    ShowAdapterItem(p);
}

// Returns the number of changes, 0 when panel and record agree. For example, csens 0 with the box
// checked compares 0 with 0 and counts nothing. A description taken from a file is left out of the
// checksum comparison, as its text is read only when it is translated.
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

// The record's description, its file read where it has one, made the UUT
// points; DescrRunText's 0 or -1 when there was nothing to translate (*rc untouched).
int TranslateRecord(ConnStep* r, int* rc, int* offset, char* err) {
    // The table and the case rule are global state that must be in place before the names are
    // translated. They are set even if the description then turns out to be unreadable.
    PrepareTable(r->addpoints);
    UutNamesCaseSensitive = r->csens;
    const int got = DescrRunText(r->d, kLit, r->head.comment, kStatus);
    if (got <= 0) return got;
    // The checksum is stored before the result is known, so a caller that sees *rc below 0 must
    // call ClearTranslationState. The owner is left to the caller, which sets it only on success.
    ConnTextCrc = TextCrc(r->d.text);
    *rc = TranslateInstrConn(r->d.text, 0, offset, err);
    SetTestReadyPictVisible(0);
    return 1;
}

int Conn::Run(Record* r) {
    if (!r->d.text && !r->d.useFile) return 0;
    char err[256] = "";
    int offset = 0, rc = 0;
    // Two failures are kept apart: a result of 0 or less means no text was obtained, while a
    // negative rc means the text was read but not accepted, and only then is there an offset to
    // show.
    if (TranslateRecord(r, &rc, &offset, err) <= 0) return -1;
    if (rc < 0) {
        ClearTranslationState();
        StopRequested = 1;
        DescrShowRunError(g_panels, TICP_TEXTBOX, offset, err);
        return -1;
    }
    // Set only after success. From here on the measuring steps find the translation current and do
    // not repeat it.
    ConnOwnerStep = &r->head;
    if (SelfTestWhat == 0) StepsUutHooks.runRelaySelfTest(0);
    ShowStatus(nullptr);
    return 0;
}

// As the run, but quiet: its messages are not shown, nothing is asked.
int Conn::Check(Record* r, char* error, int* line) {
    // A step with useFileQ set passes unchecked, because its file cannot be settled without a
    // question.
    if ((!r->d.text && !r->d.useFile) || r->d.useFileQ) return 0;
    PrepareTable(r->addpoints);
    UutNamesCaseSensitive = r->csens;
    if (DescrRunText(r->d, kLit, r->head.comment, kStatus) <= 0) {
        std::snprintf(error, 256, "%s", "Не прочитан файл соединений");
        *line = 0;
        return -1;
    }
    ConnTextCrc = TextCrc(r->d.text);
    int offset = 0;
    const int rc = TranslateInstrConn(r->d.text, 1, &offset, error);
    SetTestReadyPictVisible(0);
    ShowStatus(nullptr);
    if (rc < 0) {
        ClearTranslationState();
        *line = TextLineOfOffset(r->d.text, offset);
        return -1;
    }
    ConnOwnerStep = &r->head;
    return 0;
}

// The step of the editor, or the one a builder handed over.
StepRecord* EditorStep(int panel, void* data) {
    StepRecord* step = PanelStep(panel);
    return step ? step : static_cast<StepRecord*>(data);
}

}  // namespace

static intptr_t translinstrcon_Query(int index) { return StepType<Conn>::Query(index); }
static const StepTypeRegistrar registered({.query = translinstrcon_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 30,
                                           .traits = STEP_TRAIT_HARNESS});

// Returns 0 only on failure; otherwise the number of named contacts, raised to 1 when there are
// none. Callers can thus test for 0 alone, but must not read a 1 as proof that a point exists.
int EnsureInstrConnTranslated() {
    // Both values are needed: the checksum is stored before the translation ends, the owner only
    // after it succeeds.
    if (ConnOwnerStep && ConnTextCrc) return NamedContactCount > 0 ? NamedContactCount : 1;
    bool notInProgram = false;
    StepRecord* found = FindSourceStep(kKey, HasSource, &notInProgram);
    // No connection step with a source is not an error: the caller goes on with whatever contacts
    // there are.
    if (!found) return 1;
    char err[256] = "";
    int offset = 0, rc = 0;
    const int got = TranslateRecord(AsConn(found), &rc, &offset, err);
    if (got <= 0) {
        // Only a negative result brings the message; with 0 the function fails without one.
        if (got < 0) MsgBoxError("%s", "Не описаны соединения с ОК!");
        return 0;
    }
    if (rc < 0) {
        ClearTranslationState();
        DescrShowRunError(g_panels, TICP_TEXTBOX, offset, err, found, true);
        // The error display may concern the step's open editor, so that panel is brought forward
        // if there is one.
        if (g_panels.selected > 0) SetActivePanel(g_panels.selected);
        return 0;
    }
    ShowStatus(nullptr);
    ConnOwnerStep = found;
    // A description that names no point is not a failure: nothing to check.
    return NamedContactCount > 0 ? NamedContactCount : 1;
}

// Translates what stands in the editor, check boxes included, without storing it in the record.
// The record gives only its comment and becomes the owner on success. Returns 0 or -1, the latter
// also when no editor is open or no record was given.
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
    // Taken from the panel's text. When Read later stores the same text in the record, the
    // checksums match and the translation stays valid.
    ConnTextCrc = TextCrc(text);
    char err[256] = "";
    int offset = 0;
    const int rc = TranslateInstrConn(text, 1, &offset, err);
    // The panel text belongs to this function and is freed on both outcomes; the error below needs
    // only the offset.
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
static const ImportMakerRegistrar<StepFromText> withText("translinstrcon", TranslateInstrCon_NewWithText);

// ----- panel callbacks ------------------------------------------------------------

DESCR_FILE_CALLBACKS(ticp, Conn, kCtrls, kLit)

// A table of point pairs from a file or the clipboard as statements,
// replacing or following the description as the engineer chooses. The
// description is emptied only once a table came: a cancelled import keeps it.
static void ImportConnectionTable(int panel, int fromClipboard) {
    int length = 0, action = 2;  // without a question the text is kept
    GetCtrlAttribute(panel, TICP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
    // A text shorter than two characters counts as empty and raises no question.
    if (length >= 2) {
        action = MsgBoxCustom(0, ProductTitle, "Заменить", "Добавить", "Отмена", 1, 1, 3, "%s",
                              "Уже есть описание соединений.\nВыберите действие с вновь "
                              "импортируемыми соединениями:\n");
        if (action != 1 && action != 2) return;
    }
    // A null sheet ends the import before the text is touched. A sheet that came belongs to this
    // function and is freed once its lines are written.
    ImportedSheet* sheet = ImportPairSheet(fromClipboard);
    if (!sheet) return;
    if (action == 1) ResetTextBox(panel, TICP_TEXTBOX, "");
    BuildConnTextFromTable(sheet, panel, TICP_TEXTBOX);
    FreeImportedSheet(sheet);
}

int ticp_Import(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int item = 0;
    GetCtrlVal(panel, control, &item);
    // The ring goes back to 0 as soon as it is read, so the same item can be chosen again. Item 1
    // opens a file, 2 imports a table from a file and 3 from the clipboard.
    SetCtrlVal(panel, control, 0);
    if (item == 1) DescrOpen(panel, kCtrls, kLit);
    else if (item == 2 || item == 3) ImportConnectionTable(panel, item == 3);
    return 0;
}

int ticp_Translate(int panel, int, int event, void* data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    StepRecord* record = EditorStep(panel, data);
    ShowStatus(nullptr);
    StopRequested = 0;
    WithoutHardware = 1;
    LogSuppressed = 1;
    const int rc = TranslateInstrConnFromPanel(record);
    // Restored on success and failure alike, before the report is shown, so the suppression covers
    // the translation alone.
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
    StepRecord* record = EditorStep(panel, data);
    const int rc = TranslateQuietly([record] { return TranslateInstrConnFromPanel(record); });
    if (rc != 0) return 0;
    ShowStatus(nullptr);
    // A measurement needs a pair of points, so with fewer than two named contacts the panel is not
    // opened.
    if (NamedContactCount >= 2) OpenMultimeterAfterReset(false);
    return 0;
}

// The builders write into the editor they were opened from.
int ticp_Ok2Ask(int panel, int, int event, void* data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    OpenOneConnectorDialog(EditorStep(panel, data), panel);
    return 0;
}

int ticp_Ok2AskRing(int panel, int control, int event, void* data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    StepRecord* record = EditorStep(panel, data);
    int item = 0;
    GetCtrlVal(panel, control, &item);
    // The ring is refreshed after the choice is read, as the adapter library may have changed
    // meanwhile. If it is now empty, item 1 falls through to the one-connector dialog.
    ShowAdapterItem(panel);
    if (item == 2) BuildAllOneToOne(panel);
    else if (item == 1 && CrossLibrary.count > 0) OpenAdapterDialog(record, panel);
    else OpenOneConnectorDialog(record, panel);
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

// ----- the task-file import ---------------------------------------------------

StepRecord* TranslateInstrCon_NewFromTask(const TaskSection* section, int parentPanel) {
    std::string text;
    for (int i = 0; section && section->records && i < section->count; ++i) {
        const char* t = section->records[i].text;
        // A record without text still adds its line break, so the lines keep the numbering of the
        // records. A missing section gives an empty text and still a step.
        text += t ? t : "";
        text += '\n';
    }
    StepRecord* s = TranslateInstrCon_NewWithText(text.c_str(), parentPanel);
    // The other system's names keep their case.
    if (s) reinterpret_cast<ConnStep*>(s)->csens = 1;
    return s;
}
static const ImportMakerRegistrar<StepFromTaskSection> fromTask("translinstrcon", TranslateInstrCon_NewFromTask);

// ----- the connections of imported chain tables --------------------------------

namespace {

// Connectors of these two kinds share an instrument connector with their neighbours; the others
// get instrument connectors of their own.
bool PackedKind(const char* kind) { return kind && (std::strcmp(kind, "Д") == 0 || std::strcmp(kind, "Н") == 0); }

// An adapter entry of the set: its UUT-side text and up to 64 instrument
// connector names, all in the set's pool. false when the pool is full.
bool AddAdapter(ChainTableSet* set, const std::string& uut, const std::vector<std::string>& instr) {
    // The list takes at most connCount entries. The count rises only at the end, so an entry that
    // fails halfway stays outside the list.
    if (!set->adapters || set->adapterCount >= set->connCount) return false;
    ChainTableAdapter& a = set->adapters[set->adapterCount];
    a = {};
    a.uutConn = ChainTablesPoolText(set, uut.c_str(), uut.size());
    if (!a.uutConn) return false;
    size_t n = 0;
    for (const std::string& name : instr) {
        if (n >= CHAIN_ADAPTER_CONNS_MAX) break;  // the list holds 64 names
        if (!(a.instrConns[n] = ChainTablesPoolText(set, name.c_str(), name.size()))) return false;
        ++n;
    }
    // The names end with a null, written at index CHAIN_ADAPTER_CONNS_MAX when the list is full,
    // so the array must have one slot more than that limit.
    a.instrConns[n] = nullptr;
    ++set->adapterCount;
    return true;
}

}  // namespace

// Describes the connectors to the text writer, then brings the set into line with what was
// written: case pins, pair ends, adapters and contact numbers. That order matters, since the later
// stages use the pins the writer settled and the shortened names. Returns null for a missing or
// empty set, or when the writer fails.
StepRecord* TranslateInstrCon_NewFromChainTables(ChainTableSet* set, int parentPanel) {
    if (!set || set->connCount <= 0 || !set->conns) return nullptr;
    std::vector<ChainTableJack> jacks(static_cast<size_t>(set->connCount));
    for (int i = 0; i < set->connCount; ++i) {
        const ChainTableConn& c = set->conns[i];
        ChainTableJack& j = jacks[static_cast<size_t>(i)];
        std::snprintf(j.name, sizeof j.name, "%s", c.name ? c.name : "");
        std::snprintf(j.typeText, sizeof j.typeText, "%s", c.kind ? c.kind : "");
        j.pins = c.contactCount > 0 ? c.contactCount : 1;
        // The pin list and the shield numbers are borrowed from the set, so the set must outlive
        // the jacks. Name and kind are copied and cut to the jack's arrays.
        j.pinList = c.pinNames;
        j.shields = std::min(c.shieldCount, CHAIN_CONN_SHIELDS_MAX);
        j.shieldNumbers = c.shields;
        j.casePin = c.hasCase;
        // From here on, 0 marks a connector that stands alone, and a nonzero value is its first
        // position in a shared instrument connector.
        j.groupPos = PackedKind(c.kind) ? c.position : 0;
    }
    std::vector<char> text(CHAIN_TABLE_CONN_TEXT_SIZE);
    char err[256] = "";
    if (WriteChainTableConnText(jacks.data(), set->connCount, text.data(), CHAIN_TABLE_CONN_TEXT_SIZE, err) < 0) {
        ShowStatusError("%s", err);
        return nullptr;
    }
    // The writer gave the case pin to connectors of other kinds: so do they here.
    for (int i = 0; i < set->connCount; ++i) set->conns[i].hasCase = jacks[static_cast<size_t>(i)].casePin;
    // A one-pin connector is written as its name alone: so are the pair ends.
    for (int i = 0; i < set->connCount; ++i) {
        const ChainTableJack& j = jacks[static_cast<size_t>(i)];
        if (j.pins != 1 || j.shields || j.casePin) continue;
        const size_t n = std::strlen(j.name);
        // Cuts the names in place, inside the set's rows. For a connector "X1" the end "X1:1"
        // becomes "X1", while "X10:1" is kept, as its character after the name is "0" and not ":".
        // The length test comes first, so p[n] is inside the string.
        for (int r = 0; r < set->rowCount; ++r)
            for (char* p : {set->rows[r].point1, set->rows[r].point2})
                if (p && std::strlen(p) > n && p[n] == ':' && CompareNamesNoCaseN(p, j.name, static_cast<int>(n)) == 0)
                    p[n] = '\0';
    }
    // The adapter list, with the writer's numbering of K1, K2, ...
    set->adapterCount = 0;
    int k = 0;
    for (int i = 0; i < set->connCount; ++i) {
        const ChainTableJack& j = jacks[static_cast<size_t>(i)];
        if (j.groupPos) continue;
        std::vector<std::string> names;
        // One name for each started block of 26 contacts, shields and case included. 50 pins, 2
        // shields and a case make 53: the loop sees 53, 27 and 1 and adds three names.
        for (int n = j.pins + j.shields + (j.casePin ? 1 : 0); n > 0; n -= 26) names.push_back("K" + std::to_string(++k));
        if (!AddAdapter(set, j.name, names)) break;
    }
    // Grouped connectors come in a second pass, with k running on from the first. Merging the
    // passes would change the numbers and part them from the writer's text.
    for (int i = 0; i < set->connCount;) {
        if (!jacks[static_cast<size_t>(i)].groupPos) {
            ++i;
            continue;
        }
        std::string members;
        int e = i;
        // A group runs until the connectors end, one stands alone, or a position of 1 opens the
        // next group. Positions 1, 11, 1 thus give two groups. The first member is taken before
        // the test, or its own 1 would end the group at once.
        do {
            const ChainTableJack& j = jacks[static_cast<size_t>(e)];
            if (!members.empty()) members += ",";
            // A one-pin member is its name and position. A 10-pin X1 at position 11 becomes
            // "X1:1-10(к.11-20)", the last position being 11 + 10 - 1.
            if (j.pins == 1) members += std::string(j.name) + "(к." + std::to_string(j.groupPos) + ")";
            else
                members += std::string(j.name) + ":1-" + std::to_string(j.pins) + "(к." + std::to_string(j.groupPos) + "-" +
                           std::to_string(j.groupPos + j.pins - 1) + ")";
            ++e;
        } while (e < set->connCount && jacks[static_cast<size_t>(e)].groupPos && jacks[static_cast<size_t>(e)].groupPos != 1);
        if (!AddAdapter(set, members, {"K" + std::to_string(++k)})) break;
        // e is at least i + 1 here, so the loop moves on and the next group starts where this one
        // stopped.
        i = e;
    }
    // Translated at once: the later steps need the rows' UUT points.
    UutNamesCaseSensitive = 0;
    BuildContactTable(1);
    int offset = 0;
    TranslateInstrConn(text.data(), 1, &offset, err);
    // The numbers are looked up after the translation and with the shortened names, as both decide
    // what is found. A row end without a name gets -1.
    for (int r = 0; r < set->rowCount; ++r) {
        ChainTableRow& row = set->rows[r];
        row.uutPoint1 = row.point1 ? FindContactIndex(row.point1) : -1;
        row.uutPoint2 = row.point2 ? FindContactIndex(row.point2) : -1;
    }
    return TranslateInstrCon_NewWithText(text.data(), parentPanel);
}
static const ImportMakerRegistrar<StepAddingToChainTables> fromChainTables("translinstrcon",
                                                                           TranslateInstrCon_NewFromChainTables);
