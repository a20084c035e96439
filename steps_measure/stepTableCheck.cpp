// The table check step "tablecheck": a list of point pairs, each with its
// own norm, measured in one mode of the step and reported as a framed table,
// or turned into the UUT's chains. The record, its files, its description
// and its editor; the processor and the report are in TableCheckProcess.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "MeasPlot.h"
#include "stepTableCheck.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_measure/TableCheck.h"
#include "steps_uut/StepsUut.h"

namespace {

// Keeps a table of point pairs and norms in two forms, the cells of a panel and one
// semicolon-separated text in the record, and converts between them. Fill and Read move data
// between record and panel, and Save and Load between record and XML. The editor's callbacks work
// on the cells directly, so their changes reach the record at the next Read. The trial pass, the
// reference measurements and the chain import also borrow global hardware and configuration state,
// which they put back when they finish. The text belongs to its record, which decides how it is
// copied and freed.
constexpr char kTitle[] = "Табличная проверка";

// The mode row whose name is the text (ignoring case), -1 when none.
int ModeRowByName(const char* name) {
    // Rows without a name are passed over before the comparison, so the comparison gets a real
    // string from the table.
    for (int i = 0; i < MEAS_MODE_COUNT; ++i)
        if (MeasModeTable[i].name && CompareNamesNoCase(MeasModeTable[i].name, name) == 0) return i;
    return -1;
}

// snprintf cuts a name that is too long and still terminates it, so the field remains a valid
// string.
void SetMode(TableCheckRecord* r, const char* mode) { std::snprintf(r->mode, sizeof r->mode, "%s", mode); }

}  // namespace

// ---- the editor's table ---------------------------------------------------------------

namespace {

// The usual row count of the editor table: 300 switch channels give 1000 rows, 800 channels give
// 1600.
int StandardRowCount() { return std::max(2 * SwitchChanCount, 1000); }

// Reads a cell of any length by asking for the text length first. Rows and columns count from 1,
// and MakePoint takes the column before the row.
std::string CellText(int p, int row, int column) {
    const Point cell = MakePoint(column, row);
    int length = 0;
    GetTableCellAttribute(p, TCHECKP_TABLE, cell, ATTR_STRING_TEXT_LENGTH, &length);
    // One byte more than the length leaves room for the terminator, and a negative length is
    // treated as 0. The resize below then cuts the string at its first zero byte.
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    GetTableCellVal(p, TCHECKP_TABLE, cell, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

int TableRows(int p) {
    int rows = 0;
    GetNumTableRows(p, TCHECKP_TABLE, &rows);
    return rows;
}

// The last row holding text, 0 when the table is empty.
int LastFilledRow(int p) {
    // Searching from the bottom means that empty rows between filled ones do not end the table:
    // text in rows 1 and 5 gives 5.
    for (int row = TableRows(p); row >= 1; --row)
        for (int c = 1; c <= 3; ++c)
            if (!CellText(p, row, c).empty()) return row;
    return 0;
}

// Deletes from row 1 to the end, where -1 stands for the rest, and then appends empty string rows.
// All texts are lost, so callers must have saved or confirmed before.
void ResetTable(int p, int rows) {
    DeleteTableRows(p, TCHECKP_TABLE, 1, -1);
    InsertTableRows(p, TCHECKP_TABLE, -1, rows, VAL_CELL_STRING);
}

}  // namespace

// The table as its text: three cells each ended by ';' per row, up to the
// last row with text; NULL for an empty table.
char* TableTextFromTable(int p) {
    // The result is a block from MemAlloc that the caller must free or keep. NULL is also the
    // answer when the allocation fails.
    const int last = LastFilledRow(p);
    if (last == 0) return nullptr;
    std::string text;
    for (int row = 1; row <= last; ++row) {
        for (int c = 1; c <= 3; ++c) {
            std::string cell = CellText(p, row, c);
            // The semicolon separates cells in the stored text, so a cell is cut at its first one:
            // "5;7" is stored as "5". Left in, it would shift the columns when the text is read
            // back.
            const size_t semi = cell.find(';');
            if (semi != std::string::npos) cell.resize(semi);
            text += cell + ";";
        }
        // A row with two contacts and no norm becomes "X1:1;X1:2;;" and a line end. Empty rows
        // before the last filled one are written as ";;;", which keeps the row numbers the same.
        text += "\n";
    }
    auto* out = static_cast<char*>(MemAlloc(MEM_HERE, text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The reverse of TableTextFromTable. The old contents are dropped first, which is why empty cells
// can be skipped below without leaving stale text behind.
void TableTextToTable(int p, const char* text) {
    const int rows = StandardRowCount();
    ResetTable(p, rows);
    TableRowReader reader(text);
    std::string c[3];
    // The row limit is tested before the reader is advanced, so rows beyond the table's size are
    // neither read nor written.
    for (int row = 1; row <= rows && reader.Next(c[0], c[1], c[2]); ++row)
        for (int k = 0; k < 3; ++k)
            if (!c[k].empty()) SetTableCellVal(p, TCHECKP_TABLE, MakePoint(k + 1, row), c[k].c_str());
    SetCtrlAttribute(p, TCHECKP_TABLE, ATTR_FIRST_VISIBLE_ROW, 1);
}

namespace {

// ---- the step type -----------------------------------------------------------------------

void Dimming(int p) {
    // Works from the controls and not from the record, so it must run after they have been set.
    // Run mode 0 dims the chain options, 1 dims the measuring ones, and 2 leaves both groups
    // enabled.
    int runmode = 0, common = 0;
    GetCtrlVal(p, TCHECKP_RUNMODE, &runmode);
    GetCtrlVal(p, TCHECKP_COMMONNORM, &common);
    const int chains = runmode == 1 || runmode == 2;
    SetCtrlAttribute(p, TCHECKP_LOGCHAINS, ATTR_DIMMED, chains ? 0 : 1);
    SetCtrlAttribute(p, TCHECKP_ADDCHAINS, ATTR_DIMMED, chains ? 0 : 1);
    SetCtrlAttribute(p, TCHECKP_CHKSTR, ATTR_DIMMED, common ? 0 : 1);
    for (int c : {TCHECKP_MODE, TCHECKP_HEADER, TCHECKP_MEASONFAIL})
        SetCtrlAttribute(p, c, ATTR_DIMMED, runmode == 1 ? 1 : 0);
}

// Declared ahead because the callback list below, and through it the step type, needs their
// addresses before the bodies can be written.
int RunModeCallback(int panel, int, int event, void*, int, int);
int CommonNormCallback(int panel, int, int event, void*, int, int);
int TableCallback(int panel, int control, int event, void*, int key, int keyHandle);
int UpDownCallback(int panel, int control, int event, void*, int, int);
int PairsDiapCallback(int panel, int, int event, void*, int, int);
int ChanHelpCallback(int panel, int, int event, void*, int, int);
int ImportCallback(int panel, int, int event, void*, int, int);
int TranslateCallback(int panel, int, int event, void*, int, int);
int EtalonCallback(int panel, int, int event, void*, int, int);
int AllChainsCallback(int panel, int, int event, void*, int, int);

const MeasStepPanels::Callback kCallbacks[] = {
    {TCHECKP_RUNMODE, RunModeCallback},     {TCHECKP_COMMONNORM, CommonNormCallback},
    {TCHECKP_TABLE, TableCallback},         {TCHECKP_UP, UpDownCallback},
    {TCHECKP_DOWN, UpDownCallback},         {TCHECKP_PAIRSDIAP, PairsDiapCallback},
    {TCHECKP_CHANHELP, ChanHelpCallback},   {TCHECKP_IMPORT, ImportCallback},
    {TCHECKP_TRANSLATE, TranslateCallback}, {TCHECKP_ETALON, EtalonCallback},
    {TCHECKP_ALLCHAINS, AllChainsCallback},
};

// The step's operations for the generic step code. The record owns its text block, so this type
// supplies its own copy and release in addition to the editor and file functions.
struct TableCheck : MeasStepBase<TableCheck> {
    using Record = TableCheckRecord;
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "tablecheck";
    static constexpr const char* kPanelFile = "stepTableCheck.uir";
    static constexpr int kPanel = TCHECKP;
    // A reference to the array keeps its length in the type, which a plain pointer would lose.
    static constexpr const MeasStepPanels::Callback (&kCallbacks)[std::size(::kCallbacks)] = ::kCallbacks;

    static void Init(Record* r) { SetMode(r, "R"); }
    static int LoadPanels(MeasStepPanels& panels, int parent) {
        UiRegisterCallbacks_stepTableCheck();
        return MeasStepBase<TableCheck>::LoadPanels(panels, parent);
    }
    static void FirstLoad(MeasStepPanels& panels);
    // The target must not own a text yet: its pointer is overwritten without being freed.
    static void CopyInto(Record* r, const Record* src) {
        *r = *src;
        // The assignment above has copied the source's pointer too. It is dropped before the text
        // is duplicated, as otherwise both records would free the same block. If the allocation
        // fails, the copy is left with an empty table.
        r->text = nullptr;
        if (src->text && src->text[0]) {
            const size_t n = std::strlen(src->text) + 1;
            r->text = static_cast<char*>(MemAlloc(MEM_HERE, n));
            if (r->text) std::memcpy(r->text, src->text, n);
        }
    }
    static void Release(Record* r) {
        MemFree(r->text);
        // Clearing the pointer keeps a second release from freeing the same block again.
        r->text = nullptr;
    }
    static void Layout(Record* r, int p);
    STEP_OWN_FUNCTIONS;
    static double Weight(Record*) { return 100.0; }
};

auto& g_panels = StepType<TableCheck>::panels;

// Finds the record shown on a panel through the panel's callback data. The result is NULL when no
// data is attached, and the callbacks that use the record test for that.
TableCheckRecord* PanelRecord(int panel) {
    void* data = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
    return static_cast<TableCheckRecord*>(data);
}

// Offers the modes that have a driver mode and are available. The list starts at row 1, so table
// row 0 cannot be chosen.
void FillModeRing(int p) {
    ClearListCtrl(p, TCHECKP_MODE);
    for (int i = 1; i < MEAS_MODE_COUNT; ++i) {
        const MeasModeRow& row = MeasModeTable[i];
        if (row.driverMode == 0 || !row.available) continue;
        // The item's value is the row in MeasModeTable and not its place in the list, because
        // skipped rows make the two differ. Fill, Read and the measuring callbacks depend on this.
        InsertListItem(p, TCHECKP_MODE, -1, row.longDescr ? row.longDescr : "", i);
    }
}

// Prepares both panels, since the same step can be shown in either. A panel that did not load has
// no positive handle and is skipped.
void TableCheck::FirstLoad(MeasStepPanels& panels) {
    for (int p : {panels.edit, panels.view}) {
        if (p <= 0) continue;
        FillModeRing(p);
        SetPairMoveTooltips(p, TCHECKP_UP, TCHECKP_DOWN);
        ResetTable(p, StandardRowCount());
    }
}

// Fits the table to the panel and moves the lower controls with its bottom edge. A panel 400 high
// gets a table of 261, with the two rows of controls at 376 and 374.
void TableCheck::Layout(Record*, int p) {
    SetTableCellRangeAttribute(p, TCHECKP_TABLE, VAL_TABLE_ENTIRE_RANGE, ATTR_TEXT_POINT_SIZE, UiTextSize);
    int width = 0, height = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &width);
    GetPanelAttribute(p, ATTR_HEIGHT, &height);
    SetCtrlAttribute(p, TCHECKP_TABLE, ATTR_WIDTH, width - 2);
    // At least 21 must remain for the table. A height of 160 is just enough, while at 159 the
    // function leaves heights and positions as they were, with the width already adjusted.
    if (height - 139 < 21) return;
    SetCtrlAttribute(p, TCHECKP_TABLE, ATTR_HEIGHT, height - 139);
    for (int c : {TCHECKP_ONERROR, TCHECKP_IMPORT}) SetCtrlAttribute(p, c, ATTR_TOP, height - 24);
    // The ring's label beside it has a place of its own: it moves along.
    SetCtrlAttribute(p, TCHECKP_ONERROR, ATTR_LABEL_TOP, height - 21);
    for (int c : {TCHECKP_TRANSLATE, TCHECKP_PAIRSDIAP, TCHECKP_ALLCHAINS, TCHECKP_CHANHELP})
        SetCtrlAttribute(p, c, ATTR_TOP, height - 26);
}

void TableCheck::Fill(Record* r, int p) {
    // A stored number outside 0 to 2 is shown as 0, so a damaged or foreign record does not ask
    // the ring for an item it lacks. The run mode below is treated the same way.
    SetCtrlVal(p, TCHECKP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
    SetCtrlVal(p, TCHECKP_MEASONFAIL, r->measonfail ? 1 : 0);
    SetCtrlVal(p, TCHECKP_RUNMODE, r->runmode >= 0 && r->runmode <= 2 ? r->runmode : 0);
    SetCtrlVal(p, TCHECKP_LOGCHAINS, r->logchains ? 1 : 0);
    SetCtrlVal(p, TCHECKP_ADDCHAINS, r->addchains ? 1 : 0);
    SetCtrlVal(p, TCHECKP_SKIPNFOUND, r->skipnfound ? 1 : 0);
    SetCtrlVal(p, TCHECKP_HEADER, r->header);
    SetCtrlVal(p, TCHECKP_COMMONNORM, r->commonnorm ? 1 : 0);
    SetCtrlVal(p, TCHECKP_CHKSTR, r->chkstr);
    // The record keeps the mode by name while the ring holds table rows, so the name is looked up
    // first and the item with that value is sought next. If nothing matches, index stays 0 and the
    // first item is selected.
    const int row = ModeRowByName(r->mode);
    int index = 0, items = 0;
    GetNumListItems(p, TCHECKP_MODE, &items);
    for (int i = 0; i < items; ++i) {
        int v = 0;
        GetValueFromIndex(p, TCHECKP_MODE, i, &v);
        if (v == row) index = i;
    }
    SetCtrlIndex(p, TCHECKP_MODE, index);
    TableTextToTable(p, r->text);
    // Zero in the stored position means none was remembered, and cell 1, 1 is used instead. The
    // table has to be filled before this, because the filling replaces its rows.
    SetActiveTableCell(p, TCHECKP_TABLE, MakePoint(r->activeCol ? r->activeCol : 1, r->activeRow ? r->activeRow : 1));
    SetActiveCtrl(p, TCHECKP_TABLE);
    // Comes after TableTextToTable, which has scrolled to row 1, and so replaces that with the
    // remembered position.
    SetCtrlAttribute(p, TCHECKP_TABLE, ATTR_FIRST_VISIBLE_ROW, r->firstRow ? r->firstRow : 1);
    ShowTableColumns(p, TCHECKP_TABLE, r);
    Dimming(p);
    // The table was made active above as the default; a remembered control takes the focus from it
    // at the very end.
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
}

// Collects the panel into the record and returns a nonzero sum when something has changed. The
// position in the table is saved too but is not counted, so moving the cursor does not mark the
// step as edited.
int TableCheck::Read(Record* r, int p) {
    int changed = UpdateIntFromCtrl(p, TCHECKP_ONERROR, &r->onerror);
    changed += UpdateIntFromCtrl(p, TCHECKP_MEASONFAIL, &r->measonfail);
    changed += UpdateIntFromCtrl(p, TCHECKP_RUNMODE, &r->runmode);
    changed += UpdateIntFromCtrl(p, TCHECKP_LOGCHAINS, &r->logchains);
    changed += UpdateIntFromCtrl(p, TCHECKP_ADDCHAINS, &r->addchains);
    changed += UpdateIntFromCtrl(p, TCHECKP_SKIPNFOUND, &r->skipnfound);
    int row = 0;
    GetCtrlVal(p, TCHECKP_MODE, &row);
    // The name is rewritten only for a valid row whose name really differs. Names that differ just
    // in case count as equal, so opening and closing a step does not alter its stored spelling.
    if (row > 0 && row < MEAS_MODE_COUNT && MeasModeTable[row].name &&
        CompareNamesNoCase(MeasModeTable[row].name, r->mode) != 0) {
        SetMode(r, MeasModeTable[row].name);
        r->modeIndex = row;
        ++changed;
    }
    changed += UpdateStrFromCtrl(p, TCHECKP_HEADER, r->header, sizeof r->header);
    changed += UpdateIntFromCtrl(p, TCHECKP_COMMONNORM, &r->commonnorm);
    // With the common norm off its field is dimmed and not read, so the record keeps the text it
    // had.
    if (r->commonnorm) changed += UpdateStrFromCtrl(p, TCHECKP_CHKSTR, r->chkstr, sizeof r->chkstr);
    char* text = TableTextFromTable(p);
    // The first test settles the cases where exactly one side is NULL, so strcmp is reached only
    // with two strings. Two NULL pointers count as equal.
    const bool differs = (text == nullptr) != (r->text == nullptr) || (text && std::strcmp(text, r->text) != 0);
    if (differs) {
        MemFree(r->text);
        // The new block passes to the record here. In the other branch it is freed at once, so it
        // ends up with exactly one owner or none.
        r->text = text;
        ++changed;
    } else {
        MemFree(text);
    }
    ReadTableView(p, TCHECKP_TABLE, r);
    return changed;
}

void TableCheck::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    if (r->runmode == 1) out.Printf("%s", "    (Создание цепей из таблицы пар точек)\n");
    else if (r->runmode == 2) out.Printf("%s", "    (Табличная проверка и создание цепей)\n");
    else out.Printf("%s", "    (Табличная проверка)\n");
    // Run mode 2 passes this test and the next one, so its description has both the chain options
    // and the measuring settings. Modes 0 and 1 get one part each.
    if (r->runmode == 1 || r->runmode == 2) {
        if (r->addchains) out.Printf("%s", "    цепи добавляются к существующим\n");
        if (r->skipnfound) out.Printf("%s", "    пропуск не найденных контактов ОК\n");
        if (r->logchains) out.Printf("%s", "    созданные цепи - в протокол\n");
    }
    if (r->runmode == 0 || r->runmode == 2) {
        out.Printf("Заголовок: %s\n", r->header);
        const int row = ModeRowByName(r->mode);
        if (row >= 0) out.Printf("Режим измерения: %s\n", MeasModeTable[row].longDescr);
        else out.Printf("Несовместимый режим измерения (%s)!", r->mode);
        if (r->commonnorm) out.Printf("Границы проверки: %s\n", r->chkstr);
        DescribeOnError(r->onerror, out, "При ненорма - запрос действия.\n");
    }
    out.Printf("%s", "Таблица:\n");
    if (r->text && r->text[0]) {
        out.Put(r->text);
        out.Put('\n');
    } else {
        out.Printf("%s", "<отсутствует>\n");
    }
}

int TableCheck::Save(Record* r, XmlElemHandle params) {
    // An empty mode is replaced in the record itself and not just in the file, so memory and file
    // agree after saving.
    if (!r->mode[0]) SetMode(r, "R");
    XmlSetAttrInt(params, "onerror", r->onerror);
    XmlSetAttrInt(params, "measonfail", r->measonfail);
    XmlSetAttrInt(params, "runmode", r->runmode);
    XmlSetAttrInt(params, "logchains", r->logchains);
    XmlSetAttrInt(params, "skipnfound", r->skipnfound);
    XmlSetAttrInt(params, "addchains", r->addchains);
    XmlSetAttrStr(params, "mode", r->mode);
    SaveTableHead(r, params);
    if (r->text && r->text[0]) XmlSetText(params, r->text);
    return 0;
}

int TableCheck::Load(Record* r, XmlElemHandle params) {
    // Cleared before reading so that an attribute absent from an older or shorter file does not
    // leave a value from the record's previous contents.
    r->onerror = r->measonfail = r->runmode = r->logchains = r->skipnfound = r->addchains = 0;
    r->commonnorm = r->colw1 = r->colw2 = r->colw3 = 0;
    r->mode[0] = r->header[0] = r->chkstr[0] = '\0';
    XmlGetAttrInt(params, "onerror", &r->onerror);
    XmlGetAttrInt(params, "measonfail", &r->measonfail);
    XmlGetAttrInt(params, "runmode", &r->runmode);
    XmlGetAttrInt(params, "logchains", &r->logchains);
    XmlGetAttrInt(params, "skipnfound", &r->skipnfound);
    XmlGetAttrInt(params, "addchains", &r->addchains);
    XmlGetAttrStr(params, "mode", r->mode, sizeof r->mode);
    LoadTableHead(r, params);
    // The last byte of each buffer is forced to zero, so the strings end inside their fields
    // whatever length the file supplied.
    r->mode[sizeof r->mode - 1] = r->header[sizeof r->header - 1] = r->chkstr[sizeof r->chkstr - 1] = '\0';
    if (!r->mode[0]) SetMode(r, "R");
    // The old text is freed before its pointer is replaced. The record must therefore arrive with
    // NULL or a block of its own, not with an uninitialised pointer.
    MemFree(r->text);
    r->text = LoadTextWithNewline(params, 2);
    return 0;
}

int TableCheck::Run(Record* r) { return TableCheckRun(r); }

// ---- the editor's callbacks --------------------------------------------------------------

int RunModeCallback(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) Dimming(panel);
    return 0;
}

int CommonNormCallback(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DimUnlessOn(panel, TCHECKP_COMMONNORM, TCHECKP_CHKSTR);
    return 0;
}

// Built from the panel handle on each call, so the same callbacks serve whichever panel raised the
// event.
PairTable TableOf(int panel) { return PairTable{panel, TCHECKP_TABLE, 3}; }

// The group-norm dialog: 1 with the text (the caller's emptied first), 0.
int g_normPanel = 0;
// 0 while the dialog waits, 1 after OK and -1 after cancel. The wait loop in GroupNormDialog ends
// as soon as it leaves 0.
int g_normAnswer = 0;
int NormButton(int, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_normAnswer = control == TCNORMP_OK ? 1 : -1;
    return 0;
}

}  // namespace

int GroupNormDialog(std::string& text) {
    if (MsgPopupAnswer == -1) return 0;  // another popup of the system waits
    // The panel is loaded once and then hidden between uses, so the callbacks are installed once
    // as well. After a failed load the next call tries again.
    if (g_normPanel <= 0) {
        g_normPanel = LoadPanel(0, "stepTableCheck.uir", TCNORMP);
        if (g_normPanel <= 0) return 0;
        InstallCtrlCallback(g_normPanel, TCNORMP_OK, NormButton, nullptr);
        InstallCtrlCallback(g_normPanel, TCNORMP_CANCEL, NormButton, nullptr);
    }
    text.clear();
    // Must be reset before the popup appears, or the answer from the previous use would end the
    // wait at once.
    g_normAnswer = 0;
    SetCtrlVal(g_normPanel, TCNORMP_NORM, "");
    InstallPopup(g_normPanel);
    while (g_normAnswer == 0 && !TerminationSignal.load()) PumpEventsWait(kPumpWaitSlice);
    // Hiding takes the focus away, and the dialog cancels on a lost focus:
    // the answer is the one given before.
    const int answer = g_normAnswer;
    RemovePopup(0);
    HidePanel(g_normPanel);
    // A cancel, or a program shutdown that ends the loop with the answer still 0, returns here
    // with the caller's text already emptied.
    if (answer != 1) return 0;
    char buffer[1024] = "";
    GetCtrlVal(g_normPanel, TCNORMP_NORM, buffer);
    buffer[sizeof buffer - 1] = '\0';
    text = buffer;
    return 1;
}

// Not positive until the dialog has been opened successfully for the first time.
int GroupNormPanel() { return g_normPanel; }

namespace {

// Writes one text to the given column in each row of the block: top 3 and height 4 cover rows 3 to
// 6.
void FillColumn(int panel, const Rect& block, int column, const char* text) {
    for (int row = block.top; row < block.top + block.height; ++row)
        SetTableCellVal(panel, TCHECKP_TABLE, MakePoint(column, row), text);
}

// Offers the chooser that suits the column, a channel for the two contact columns and a norm for
// the third, and fills the selected rows with the choice.
void RightClick(int panel) {
    // The cell under the mouse is selected first, because the block read next is taken from the
    // table's selection state.
    TblSelectCellAtMouse(panel, TCHECKP_TABLE);
    const Rect block = PairTableBlock(TableOf(panel));
    // A block several columns wide has no single meaning for the chosen value, and a top below 1
    // means there is no row to fill.
    if (block.width > 1 || block.top < 1) return;
    const int column = block.left;
    if (column == 1 || column == 2) {
        ChannelRecord* ch = StepsUutHooks.selectChannel(nullptr);
        if (ch && ch->uutName[0]) FillColumn(panel, block, column, ch->uutName);
    } else if (column == 3) {
        std::string norm;
        // Confirming an empty norm still writes it, which clears the norms of the block;
        // cancelling leaves them alone.
        if (GroupNormDialog(norm)) FillColumn(panel, block, 3, norm.c_str());
    }
}

// Adds the table's own keys. Returning 1 swallows the event, while 0 lets the control handle the
// key in its usual way.
int TableCallback(int panel, int control, int event, void*, int key, int keyHandle) {
    if (event == EVENT_RIGHT_CLICK) {
        RightClick(panel);
        return 1;
    }
    if (event != EVENT_KEYPRESS) return 0;
    bool selected = false;
    const Rect block = PairTableBlock(TableOf(panel), &selected);
    if (TableFindKey(panel, control, key)) return 1;
    if (key == (VAL_MENUKEY_MODIFIER | 'C')) {
        // Without a selection the single cell at the block's corner is copied as plain text; a
        // selection is copied as a table.
        if (!selected) ClipboardPutText(CellText(panel, block.top, block.left).c_str());
        else ClipboardPutTableVals(panel, control, block);
        SetClipboardLocaleRu();
        return 1;
    }
    if (key == VAL_BACKSPACE_VKEY && selected) {
        // A selection across all three columns removes whole rows, so the ones below move up. A
        // narrower one just empties its cells and leaves the other columns in place.
        if (block.left == 1 && block.width >= 3) {
            TblDeleteRows(panel, control, block.top, block.height);
            // Deleted rows are made up at the bottom: removing 4 of 1000 appends 4 empty ones. If
            // rows were inserted by hand before, the table may still be long enough and nothing is
            // added.
            const int missing = StandardRowCount() - TableRows(panel);
            if (missing > 0) InsertTableRows(panel, control, -1, missing, VAL_CELL_STRING);
            SetTableSelection(panel, control, VAL_EMPTY_RECT);
            ActivatePairCell(TableOf(panel), block.left, block.top);
        } else {
            ClearTableCellRange(panel, control, block);
        }
        return 1;
    }
    if (key == ' ' && selected) {
        ClearTableCellRange(panel, control, block);
        return 1;
    }
    if (key == (VAL_MENUKEY_MODIFIER | VAL_END_VKEY)) {
        const int row = LastFilledRow(panel);
        int column = 1;
        // Looks from the right for the last filled cell of that row. An empty table gives row 0,
        // which skips the search and leads to cell 1, 1.
        for (int c = 3; row > 0 && c >= 1; --c)
            if (!CellText(panel, row, c).empty()) {
                column = c;
                break;
            }
        ActivatePairCell(TableOf(panel), column, row > 0 ? row : 1);
        // The key is exchanged for Esc and the event let through, so the table does not perform
        // its own Ctrl+End jump after the cell has been chosen here.
        SetKeyPressEventKey(keyHandle, VAL_ESC_VKEY);
        return 0;
    }
    if (key == (VAL_MENUKEY_MODIFIER | VAL_INSERT_VKEY)) {
        Point cell{};
        GetActiveTableCell(panel, control, &cell);
        // The new row goes in at the active cell's row, pushing that row down; with no active cell
        // it goes in at the top.
        InsertTableRows(panel, control, cell.y > 0 ? cell.y : 1, 1, VAL_CELL_STRING);
        return 1;
    }
    return 0;
}

int UpDownCallback(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // The whole selected block moves together, and without a valid first row the buttons do
    // nothing.
    const Rect block = PairTableBlock(TableOf(panel));
    if (block.top < 1) return 0;
    if (control == TCHECKP_UP) TblRowsUp(panel, TCHECKP_TABLE, block.top, block.height);
    else TblRowsDown(panel, TCHECKP_TABLE, block.top, block.height);
    return 0;
}

// ---- the range builder's lists -------------------------------------------------------

// A UUT contact name of a wired instrument channel and its connector part.
bool SplitContactName(const char* name, std::string& conn, std::string& pin) {
    // Splits at the first colon: "X1:5" gives "X1" and "5", while "X1:A:3" gives "X1" and "A:3". A
    // name without a colon returns false and leaves both outputs untouched.
    const char* colon = std::strchr(name, ':');
    if (!colon) return false;
    conn.assign(name, static_cast<size_t>(colon - name));
    pin = colon + 1;
    return true;
}

// Follows the program's case setting, so "x1" and "X1" are the same connector only when names are
// not case sensitive.
bool SameConnector(const char* a, const char* b) {
    return (UutNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b)) == 0;
}

// Calls f for each instrument channel that carries a UUT name, in instrument and then channel
// order. Missing instruments and those without channels are passed over.
template <class F>
void ForEachWiredChannel(F f) {
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* in = InstrList ? InstrList[i] : nullptr;
        if (!in || !in->chans) continue;
        for (int c = 0; c < in->chanCount; ++c)
            if (in->chans[c].uutName[0]) f(in->chans[c]);
    }
}

int FillConnectors(int panel, int control, int minimum) {
    ClearListCtrl(panel, control);
    int added = 0;
    for (int j = 0; j < JackCount; ++j) {
        const JackRecord& jack = JackTable[j];
        // The caller sets how many used contacts a connector needs before it is worth offering.
        if (jack.usedCount < minimum) continue;
        bool wired = false;
        ForEachWiredChannel([&](const ChannelRecord& ch) {
            // The channel's contact index is checked against the table before use, since a named
            // channel need not have a valid contact.
            if (ch.contactIndex >= 0 && ch.contactIndex < ContactCount && ContactTable[ch.contactIndex].jack == j)
                wired = true;
        });
        if (!wired) continue;
        // The item's value is the index in JackTable, the same numbering by which FillContacts
        // looks up its connector.
        InsertListItem(panel, control, -1, jack.name, j);
        ++added;
    }
    return added;
}

// Lists the wired contacts of one connector, matched by the name before the colon. The item values
// count from 1 in channel order and are not contact indexes.
int FillContacts(int panel, int control, int connector) {
    ClearListCtrl(panel, control);
    if (connector < 0 || connector >= JackCount) return 0;
    int count = 0;
    ForEachWiredChannel([&](const ChannelRecord& ch) {
        std::string conn, pin;
        if (!SplitContactName(ch.uutName, conn, pin) || !SameConnector(conn.c_str(), JackTable[connector].name)) return;
        InsertListItem(panel, control, -1, pin.c_str(), ++count);
    });
    return count;
}

int PairsDiapCallback(int panel, int, int event, void*, int, int) {
    return ShowPairRangeOnCommit(TableOf(panel), event, PanelRecord(panel), FillConnectors, FillContacts);
}

int ChanHelpCallback(int panel, int, int event, void*, int, int) { return PutChosenChannelOnCommit(TableOf(panel), event); }

// ---- import --------------------------------------------------------------------------

int ImportCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int numeric = 0;
    double largest = 0.0;
    // Called for imported pairs with their table row. A pair without bounds leaves its norm cell
    // unchanged.
    auto bounds = [&](int row, const ImportedPair& pair) {
        if (!pair.bounds) return;
        SetTableCellVal(panel, TCHECKP_TABLE, MakePoint(3, row), pair.bounds);
        // Bounds that begin with a digit are taken as plain values: "10" counts, while "<5" does
        // not. The largest one that can be parsed decides the suggested tolerance below.
        if (pair.bounds[0] >= '0' && pair.bounds[0] <= '9') {
            ++numeric;
            double v = 0.0;
            if (ParseOhms(pair.bounds, &v) >= 0 && v > largest) largest = v;
        }
    };
    if (!ImportPairTable(TableOf(panel), TCHECKP_IMPORT, {1, false, true}, bounds)) return 0;
    if (numeric) {
        // Plain values need a tolerance to be judged by, so the common norm is switched on. Its
        // field is enabled explicitly to match the box.
        SetCtrlVal(panel, TCHECKP_COMMONNORM, 1);
        SetCtrlAttribute(panel, TCHECKP_CHKSTR, ATTR_DIMMED, 0);
        char chk[128] = "";
        GetCtrlVal(panel, TCHECKP_CHKSTR, chk);
        // A norm already entered is kept. Otherwise a largest value of 2.0 suggests 20 percent and
        // one of 100 suggests 10 percent.
        if (!chk[0]) SetCtrlVal(panel, TCHECKP_CHKSTR, largest <= 2.01 ? "+-20%" : "+-10%");
    }
    return 0;
}

// ---- the check pass ------------------------------------------------------------------

int g_infoPanel = 0;
int g_passPanel = 0;  // the panel of the running editor pass

int AcceptCommas() {
    return MsgBoxYesNo("%s", "Десятичный символ должен быть точкой, а не запятой.\n"
                             "Исправить все строки сравнения автоматически?")
               ? 1
               : 0;
}
// Puts a corrected norm back into the table from which the pass was started, and marks the program
// as modified. It relies on g_passPanel, which is set just for the time of the pass.
void WriteNorm(int32_t row, const char* text) {
    if (g_passPanel > 0) SetTableCellVal(g_passPanel, TCHECKP_TABLE, MakePoint(3, row), text);
    Program.modified = 1;
}
// In this code the processor sees these hooks only while TranslateCallback has them installed, so
// questions and cell changes belong to the editor's pass.
const TableEditorHooks kEditorHooks{.acceptCommas = AcceptCommas, .writeNorm = WriteNorm};

}  // namespace

// Writes a chain as "name = a,b,c;" and breaks long ones into several lines.
void AddChainLineToTextBox(int panel, int control, const ChainRecord* chain) {
    std::string line = std::string(ChainName(chain->index)) + " = ";
    for (int i = 0; i < chain->contactCount; ++i) {
        // The length is tested before a name is added, so a line can run past 75 by one name and
        // its comma. Continuation lines start with two spaces.
        if (line.size() > 75) {
            SetCtrlVal(panel, control, (line + "\n").c_str());
            line = "  ";
        }
        const int32_t p = chain->contacts[i];
        // An index outside the contact table adds an empty name. The trimming below then removes a
        // comma or space left hanging at the end, so a chain without contacts ends as "name =;".
        line += p >= 0 && p < ContactCount ? ContactTable[p].name : "";
        if (i + 1 < chain->contactCount) line += ",";
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ',')) line.pop_back();
    SetCtrlVal(panel, control, (line + ";\n").c_str());
}

int ChainInfoPanel() { return g_infoPanel; }

namespace {

// Tries out the table without measuring: it runs the same processor with the hardware switched
// off, then shows either the faulty cell or the resulting chains.
int TranslateCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    TableCheckRecord* r = PanelRecord(panel);
    if (!r || !d6483) return 0;
    if (&r->head == CurrentStep) EnsureInstrConnTranslated();
    int runmode = 0, mode = 0, add = 0, skip = 0, common = 0;
    GetCtrlVal(panel, TCHECKP_RUNMODE, &runmode);
    GetCtrlVal(panel, TCHECKP_MODE, &mode);
    GetCtrlVal(panel, TCHECKP_ADDCHAINS, &add);
    GetCtrlVal(panel, TCHECKP_SKIPNFOUND, &skip);
    GetCtrlVal(panel, TCHECKP_COMMONNORM, &common);
    SetProgUserMode(0);
    SetCurrentMeasMode(mode);
    // Taken from the cells on screen and not from the record, so edits that have not been read
    // back are checked as well.
    char* text = TableTextFromTable(panel);
    uint32_t flags = 0;
    // Run mode 2 with adding switched on sets the flags for chains, adding and norms together. The
    // adding flag is never set without the chains flag.
    if (runmode == 1 || runmode == 2) flags |= TBL_CHAINS | (add ? TBL_ADD_CHAINS : 0u);
    if (runmode == 0 || runmode == 2) flags |= TBL_JUDGE_NORMS;
    if (skip) flags |= TBL_SKIP_NOT_FOUND;
    NormCriterion crit{};
    if (common) {
        char chk[128] = "";
        GetCtrlVal(panel, TCHECKP_CHKSTR, chk);
        chk[sizeof chk - 1] = '\0';
        if (ParseCommonNorm(chk, &crit, false, true) < 0) {
            MemFree(text);
            return 0;
        }
    }
    int32_t result = 0;
    TableErrorPos pos;
    if (text && text[0]) {
        StopRequested = 0;
        // The earlier value is kept because the hardware may have been off already; restoring a
        // plain 0 would turn it on.
        const int32_t savedHw = WithoutHardware;
        WithoutHardware = 1;
        LogSuppressed = 1;
        g_passPanel = panel;
        // Hooks and panel are set together and cleared right after the call, so a later run of the
        // processor cannot write into this editor.
        ActiveTableEditorHooks = &kEditorHooks;
        result = ProcessCheckTable(r, flags, mode, text, 0, nullptr, common ? &crit : nullptr, &pos);
        ActiveTableEditorHooks = nullptr;
        g_passPanel = 0;
        LogSuppressed = 0;
        WithoutHardware = savedHw;
    }
    MemFree(text);
    if (result < 0) {
        // The processor reports where it stopped in pos, and the cursor is put there for the user
        // to correct.
        ActivatePairCell(TableOf(panel), pos.column, pos.row);
    } else {
        ShowStatus("%s", "OK");
        const std::string stats = BuildChainsInfoText();
        if (g_infoPanel <= 0) {
            g_infoPanel = LoadPanel(0, "stepTableCheck.uir", TCINFOP);
            if (g_infoPanel > 0) InitViewTextBox(g_infoPanel, TCINFOP_TEXTBOX);
        }
        if (g_infoPanel > 0) {
            // The box is refilled from the start each time, because the panel is kept and would
            // otherwise still show the last result.
            ResetTextBox(g_infoPanel, TCINFOP_TEXTBOX, stats.c_str());
            if (d6483->chainCount > 0) {
                SetCtrlVal(g_infoPanel, TCINFOP_TEXTBOX, "\n  Цепи:\n");
                for (int c = 0; c < d6483->chainCount; ++c)
                    AddChainLineToTextBox(g_infoPanel, TCINFOP_TEXTBOX, &d6483->chains[c]);
            }
            if (ExcludedPairsText.count > 0) {
                char line[96];
                std::snprintf(line, sizeof line, "\nИсключено из проверок пар контактов: %d\n",
                              ExcludedPairsText.count);
                SetCtrlVal(g_infoPanel, TCINFOP_TEXTBOX, line);
                SetCtrlVal(g_infoPanel, TCINFOP_TEXTBOX, ExcludedPairsText.text.c_str());
            }
            DisplayPanel(g_infoPanel);
        }
        // Emptied once shown, so that the excluded pairs of this pass do not appear in the next
        // report.
        ExcludedPairsText = ExcludedPairsList{};
    }
    SetTestReadyPictVisible(0);
    SetCurrentMeasMode(0);
    return 0;
}

// ---- reference measurements -----------------------------------------------------------

// What the reference passes change of the live settings, put back at every
// end with all relays off and the meter's mode off.
class LiveSettingsKeeper {
public:
    // Must be created before the pass changes a setting, since it saves what it finds at that
    // moment.
    explicit LiveSettingsKeeper(int32_t mode) : mode_(mode) {
        hw_ = WithoutHardware;
        if (!d6483) return;
        r_ = d6483->meas.blocks[MEAS_KIND_R];
        fourWire_ = d6483->meas.fourWire;
        // The chosen mode has its own block besides the R one. If there is none, haveMode_ stays
        // false and the destructor leaves it out.
        if (MeasModeSettings* s = GetModeSettings(mode)) {
            modeBlock_ = *s;
            haveMode_ = true;
        }
    }
    // Runs on each way out of the scope, including early failures. The settings go back first, and
    // then the relays are released and the mode is switched off.
    ~LiveSettingsKeeper() {
        if (d6483) {
            d6483->meas.blocks[MEAS_KIND_R] = r_;
            if (haveMode_)
                if (MeasModeSettings* s = GetModeSettings(mode_)) *s = modeBlock_;
            d6483->meas.fourWire = fourWire_;
        }
        if (MainSession()) {
            ReleaseAllRelays(MainSession());
        }
        SetupMeasMode(0);
        // Restored last, so the two hardware actions above still run under the setting the pass
        // used.
        WithoutHardware = hw_;
    }
    // A copy would restore the settings a second time, perhaps after they had been changed again.
    LiveSettingsKeeper(const LiveSettingsKeeper&) = delete;
    LiveSettingsKeeper& operator=(const LiveSettingsKeeper&) = delete;

private:
    int32_t mode_;
    int32_t hw_ = 0;
    MeasModeSettings r_{};
    MeasModeSettings modeBlock_{};
    bool haveMode_ = false;
    int32_t fourWire_ = 0;
};

bool MainUnitOpen() { return instr6483 && (instr6483->flags & INSTR_MAIN) && instr6483->session; }

// Measures the pair of each filled row and writes the result as that row's norm. It stops at the
// first error and puts the cursor on the cell concerned.
int EtalonCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    TableCheckRecord* r = PanelRecord(panel);
    if (!r || !d6483 || !MainUnitOpen()) return 0;
    int mode = 0;
    GetCtrlVal(panel, TCHECKP_MODE, &mode);
    int errColumn = 0, errRow = 0;
    {
        // The inner block ends the keeper's life before the outcome is shown, so the settings are
        // back by the time the cursor moves.
        LiveSettingsKeeper keep(mode);
        WithoutHardware = 0;
        StopRequested = 0;
        if (MeasModeSettings* s = GetModeSettings(mode)) {
            // Raises short delays to a floor of 0.02 and replaces a negative, automatic one too:
            // -1 becomes 0.02, while 0.05 stays.
            if (s->delay < 0.02) s->delay = 0.02;
            s->range = 0.0;
        }
        if (SetupMeasMode(mode) >= 0) {
            const int last = LastFilledRow(panel);
            for (int row = 1; row <= last && !errRow; ++row) {
                std::string cells[2] = {CellText(panel, row, 1), CellText(panel, row, 2)};
                ContactRecord** lists[2] = {nullptr, nullptr};
                int counts[2] = {0, 0};
                for (int k = 0; k < 2 && !errRow; ++k) {
                    int errPos = 0;
                    char errText[256] = "";
                    // A negative count is an error with its text in errText; zero means that the
                    // cell names no contact.
                    counts[k] = ResolveContactRef(k + 1, cells[k].c_str(), &lists[k], &errPos, errText);
                    if (counts[k] < 0) {
                        ShowStatusError("Контакт %d: %s", k + 1, errText);
                        errColumn = k + 1;
                        errRow = row;
                    }
                }
                // Rows in which either side gives no contacts are skipped without an error, and
                // their norm is kept.
                if (!errRow && counts[0] > 0 && counts[1] > 0) {
                    // Switches staged before this row are turned off first, so that connections of
                    // the previous pair do not join this one.
                    UnitStageOffAll(MainSession());
                    double v = 0.0, v2 = 0.0;
                    int two = 0;
                    char text[64] = "";
                    const int32_t s = MeasureBetweenGroups(mode, 100000.0, counts[0], lists[0], counts[1], lists[1],
                                                           cells[0].c_str(), cells[1].c_str(), &v, &v2, &two, text);
                    // The return value and the meter's last status are both checked, so a reading
                    // is stored only when neither reports a failure.
                    if (s < 0 || LastMeterStatus.load() < 0) {
                        errColumn = 3;
                        errRow = row;
                    } else {
                        SetTableCellVal(panel, TCHECKP_TABLE, MakePoint(3, row), text);
                    }
                }
                // Freed on the error path as well; a list that was not resolved is still NULL from
                // its initialisation.
                MemFree(lists[0]);
                MemFree(lists[1]);
            }
        } else {
            errColumn = errRow = 1;
        }
    }
    if (errRow) ActivatePairCell(TableOf(panel), errColumn, errRow);
    else ShowStatus("%s", "OK");
    SetTestReadyPictVisible(0);
    SetCurrentMeasMode(0);
    return 0;
}

// The resistance of the two points, 0 or the negative status.
int32_t MeasurePointPair(int32_t a, int32_t b, double* value) {
    const uint32_t vi = MainSession();
    if (ConnectPair(vi, StationBus(), a, b) < 0) return LastMeterStatus.load();
    // The relays have just switched, so the reading waits for the contacts to settle.
    SettleAfterConnect();
    const int32_t s = ReadSettled(vi, true, value);
    return s < 0 ? s : 0;
}

// Replaces the table by the point pairs of the UUT's chains and, if wanted, measures a norm for
// each pair.
int AllChainsCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    TableCheckRecord* r = PanelRecord(panel);
    if (!r || !d6483 || EnsureChainsTranslated() == 0) return 0;
    bool some = false, longer = false;
    for (int c = 0; c < d6483->chainCount; ++c) {
        // A chain needs two contacts to give a pair. With two there is one possible pair, so the
        // question about the order matters only from three contacts on.
        some = some || d6483->chains[c].contactCount > 1;
        longer = longer || d6483->chains[c].contactCount > 2;
    }
    if (!some) return 0;
    bool filled = false;
    // Just the two contact columns decide whether a warning is needed; rows holding a norm alone
    // do not count.
    for (int row = LastFilledRow(panel); row >= 1 && !filled; --row)
        filled = !CellText(panel, row, 1).empty() || !CellText(panel, row, 2).empty();
    if (filled && !MsgBoxYesNo("%s", "При вставке всех цепей в текстовое окно\nего содержимое очищается.\n\n"
                                     "Вставить точки цепей в программу?"))
        return 0;
    const int rows = StandardRowCount();
    ResetTable(panel, rows);
    bool sequential = false;
    // For contacts A, B and C, measuring against the reference gives A-B and A-C, while the
    // sequential order gives A-B and B-C.
    if (longer)
        sequential = MsgBoxCustom(0, ProductTitle, "Относительно опорной", "Последовательно", nullptr, 1, 1, 0, "%s",
                                  "Укажите порядок измерения точек цепи") == 2;
    int measure = 0;
    if (MainUnitOpen()) {
        const int a = MsgBoxCustom(0, ProductTitle, "Нет", "Да (2-пров.)", "Да (4-пров.)", 2, 2, 1, "%s",
                                   "Провести измерение эталонных значений?");
        // Turns the button number into 0 for no measurement, 1 for two wires and 2 for four wires.
        // An answer other than the two yes buttons counts as no.
        measure = a == 2 ? 1 : a == 3 ? 2 : 0;
    }
    bool failed = false;
    {
        LiveSettingsKeeper keep(1);
        if (measure) {
            WithoutHardware = 0;
            StopRequested = 0;
            UnitStageOffAll(MainSession());
            MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
            R.r.sourceMode = 0;
            R.aperture = 0.01;
            R.delay = 0.02;
            R.range = 0.0;
            const int32_t fourWire = measure == 2 ? 1 : 0;
            if (d6483->meas.fourWire != fourWire && UnitStagedSince() > 0.001)
                UnitApply(MainSession());
            d6483->meas.fourWire = fourWire;
            // A failed setup keeps the loop from starting, and the table stays empty because it
            // was cleared before.
            if (SetupMeasMode(1) < 0) failed = true;
        }
        int row = 0;
        for (int c = 0; c < d6483->chainCount && !failed && row < rows; ++c) {
            const ChainRecord& ch = d6483->chains[c];
            if (ch.contactCount < 2) continue;
            // A chain of n contacts gives n - 1 rows, so four contacts fill three. Filling stops
            // quietly once the table is full.
            for (int k = 1; k < ch.contactCount && !failed && row < rows; ++k) {
                const int32_t a = sequential ? ch.contacts[k - 1] : ch.contacts[0];
                const int32_t b = ch.contacts[k];
                ++row;
                SetTableCellVal(panel, TCHECKP_TABLE, MakePoint(1, row), ContactTable[a].name);
                SetTableCellVal(panel, TCHECKP_TABLE, MakePoint(2, row), ContactTable[b].name);
                if (!measure) continue;
                double v = 0.0;
                // Measures through the first channel of each contact. On failure the names of this
                // pair remain in the table without a norm.
                if (MeasurePointPair(ContactTable[a].chan[0], ContactTable[b].chan[0], &v) < 0) {
                    failed = true;
                    break;
                }
                SetTableCellVal(panel, TCHECKP_TABLE, MakePoint(3, row), FormatOhms(v));
            }
        }
        // The status is cleared while the keeper is still alive, so its relay release and mode
        // change start without the old error.
        if (failed) LastMeterStatus = 0;
    }
    // Shown after the scope has ended, so the relays are already released while the message waits
    // for the user.
    if (failed) MsgBoxInfo("%s", "Ошибка измерения!\nПроцесс прерван.");
    return 0;
}

}  // namespace

// ---- shared with the processor ------------------------------------------------------------

void ShowTableCheckError(TableCheckRecord* r, const TableErrorPos& pos) {
    ShowCurrentStepPanel();
    const int p = g_panels.selected > 0 ? g_panels.selected : g_panels.edit;
    // The panel may be showing another step by now; without this test the cursor would jump in the
    // wrong table.
    if (p <= 0 || PanelRecord(p) != r) return;
    ActivatePairCell(TableOf(p), pos.column, pos.row);
}

// Makes room under the plot for the two contact texts. The height added is handed back through
// addedHeight, and stays 0 when there is no plot panel.
void ShowMeasOnFailCells(const char* c1, const char* c2, int* addedHeight) {
    *addedHeight = 0;
    const int p = GetPlotPanel();
    if (p <= 0) return;
    for (int c : {GRP_CELL1, GRP_CELL2}) SetCtrlAttribute(p, c, ATTR_TEXT_POINT_SIZE, UiTextSize);
    ResetTextBox(p, GRP_CELL1, c1);
    ResetTextBox(p, GRP_CELL2, c2);
    int height = 0, box = 0;
    GetPanelAttribute(p, ATTR_HEIGHT, &height);
    GetCtrlAttribute(p, GRP_CELL1, ATTR_HEIGHT, &box);
    // Grows by the height of one box: a panel of 400 with a box of 60 becomes 460.
    SetPanelAttribute(p, ATTR_HEIGHT, height + box);
    for (int c : {GRP_CELL1, GRP_CELL2}) SetCtrlAttribute(p, c, ATTR_VISIBLE, 1);
    *addedHeight = box;
    DisplayPanel(p);
}

// Undoes ShowMeasOnFailCells and must get the height that function returned. Another number, or a
// second call, would leave the panel with the wrong size.
void HideMeasOnFailCells(int addedHeight) {
    const int p = GetPlotPanel();
    if (p <= 0) return;
    int height = 0;
    GetPanelAttribute(p, ATTR_HEIGHT, &height);
    SetPanelAttribute(p, ATTR_HEIGHT, height - addedHeight);
    for (int c : {GRP_CELL1, GRP_CELL2}) SetCtrlAttribute(p, c, ATTR_VISIBLE, 0);
    ResetTextBox(p, GRP_CELL1, "");
    ResetTextBox(p, GRP_CELL2, "");
}

int TableCheckEditPanel() { return g_panels.edit; }

static intptr_t tablecheck_Query(int index) { return StepType<TableCheck>::Query(index); }
static const StepTypeRegistrar registered({.query = tablecheck_Query, .menuGroup = STEP_MENU_PROGRAMS, .menuPlace = 30,
                                           .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});
