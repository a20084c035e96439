// The adapter step "conncrossjacks": a table of adapters and the
// switching-panel connectors they go into, shown to the operator when the
// step runs. In the choice mode the operator may record that an adapter went
// into another connector; the channels are then renamed so that a connection
// text translated afterwards still finds its channels by the names it uses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "stepConnCrossJacks.h"
#include "steps/StepCommon.h"
#include "steps_uut/PairTableEditor.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// Shows the operator a table of adapters and connectors and, in the choice mode, renames channels
// to match what was really plugged in. Run parses the step's text into rows, fills a popup that is
// kept between runs, and pumps events until the popup is hidden or the run is terminated.
// Meanwhile crossjrun_Table keeps g_shown in line with the cells, and RenameChosen afterwards
// compares it with g_choice, the connectors the text named. Both vectors hold indices into
// InstrJackList, so that list has to be built before them and stay unchanged while they are in
// use. The editor side shares the three-column text format through the pair table functions.
constexpr char kPanelFile[] = "stepConnCrossJacks.uir";
constexpr char kUnknownConnector[] = "Неизвестный разъем КП: %s";
constexpr int kColumns = 3;

struct Cross : PairTableBase<Cross> {
    struct Record {
        StepRecord head;
        // Exactly 1 is the choice mode for Run and Describe; the editor writes 0 or 1.
        int32_t mode;
        PAIR_TABLE_FIELDS;
    };
    static constexpr const char* kTitle = "Соединения переходников с КП";
    static constexpr const char* kKey = "conncrossjacks";
    static constexpr const char* kPanelFile = ::kPanelFile;
    static constexpr int kPanel = CROSSJP;

    static const char* Title() {
        return NewStepNames ? "Окно сообщения о подключении переходников" : "Соединения переходников с КП";
    }
    static void RegisterCallbacks() { UiRegisterCallbacks_stepConnCrossJacks(); }
    static void FirstLoad(StepPanels& panels);
    static void Layout(Record* r, int p);
    STEP_OWN_FUNCTIONS;
};
using CrossRecord = Cross::Record;
auto& g_panels = StepType<Cross>::panels;

PairTable TableOf(int panel) { return PairTable{panel, CROSSJP_TABLE, kColumns}; }

// Builds the list only when it is absent. FindPanelConnector and EditorRows read it without
// building it, so Fill and Run call this first.
void EnsureJackList() {
    if (InstrJackCount <= 0 || !InstrJackList) BuildInstrJacksList(1);
}

// The list index of the switching-panel connector of that name, -1 for none.
int FindPanelConnector(const std::string& name) {
    if (name.empty()) return -1;
    for (int i = 0; i < InstrJackCount; ++i)
        if (ChanCollate(InstrJackList[i]->name, name.c_str()) == 0) return i;
    return -1;
}

// The editor's table holds a row for every switching-panel connector.
int EditorRows() { return std::max<int>(InstrJackCount, 1); }

void Cross::FirstLoad(StepPanels& panels) {
    for (int p : {panels.edit, panels.view}) {
        if (p <= 0) continue;
        SetPairMoveTooltips(p, CROSSJP_UP, CROSSJP_DOWN);
    }
}

void Cross::Layout(Record*, int p) {
    const int height = LayoutPairTable(TableOf(p), 48);
    if (height == 0) return;
    SetCtrlAttribute(p, CROSSJP_MODE, ATTR_TOP, height - 24);
    for (int c : {CROSSJP_UP, CROSSJP_DOWN}) SetCtrlAttribute(p, c, ATTR_TOP, height - 25);
}

void Cross::Fill(Record* r, int p) {
    SetCtrlVal(p, CROSSJP_MODE, r->mode ? 1 : 0);
    // Has to precede EditorRows, which takes the row count from this list.
    EnsureJackList();
    const PairTable t = TableOf(p);
    // More lines than connectors keep their rows: nothing of the text is cut.
    PairTableFromText(t, r->text, EditorRows(), false);
    RestorePairTablePlace(t, r);
    Layout(r, p);
}

int Cross::Read(Record* r, int p) {
    const PairTable t = TableOf(p);
    int changed = ReadPairTableText(t, &r->text);
    changed += UpdateIntFromCtrl(p, CROSSJP_MODE, &r->mode);
    KeepPairTablePlace(t, r);
    return changed;
}

void Cross::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    out.Printf("    (%s)\n", Title());
    out.Put(r->mode == 1 ? "Сообщение оператору с выбором разъемов КП\n" : "Сообщение оператору\n");
    if (!r->text || !r->text[0]) {
        out.Put("<описание отсутствует>\n");
        return;
    }
    out.Put("Соединения:\n");
    out.Put(r->text);
    out.Put("\n");
}

int Cross::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "colw1", r->colw1);
    XmlSetAttrInt(params, "colw2", r->colw2);
    XmlSetAttrInt(params, "mode", r->mode);
    XmlSetText(params, r->text ? r->text : "");
    return 0;
}

int Cross::Load(Record* r, XmlElemHandle params) {
    // Zeroed before reading, so no earlier value survives when the file lacks an attribute.
    r->colw1 = r->colw2 = r->mode = 0;
    XmlGetAttrInt(params, "colw1", &r->colw1);
    XmlGetAttrInt(params, "colw2", &r->colw2);
    XmlGetAttrInt(params, "mode", &r->mode);
    MemFree(r->text);
    r->text = LoadTextWithNewline(params, 2);
    return 0;
}

// ---- the run -------------------------------------------------------------------------

int g_runPanel = 0;
// Widths of the first two columns as the panel was loaded. SizeAndPlace splits their sum anew in
// each run, so rounding does not add up from run to run.
int g_designW1 = 0, g_designW2 = 0;
// Per line of the text: the connector it names (-1 none), and the connector
// its cell showed after the last accepted choice.
std::vector<int> g_choice;
// Empty until Run has filled the table, which makes crossjrun_Table ignore commits up to then.
std::vector<int> g_shown;

std::string RunCell(int column, int row) { return PairTableCell(PairTable{g_runPanel, CROSSJRUNP_TABLE, kColumns}, column, row); }

// The duplicate rule of the choice mode: a connector chosen in one row is
// taken from every other row that held it, which gets the first connector no
// row holds. When every connector is held the choice is refused and the cell
// goes back: two rows on one connector would rename it for one of them only.
int crossjrun_Table(int panel, int control, int event, void*, int row, int column) {
    if (event != EVENT_COMMIT || column != 3 || row < 1 || row > static_cast<int>(g_shown.size())) return 0;
    const int rows = static_cast<int>(g_shown.size());
    std::vector<int> held(static_cast<size_t>(rows));
    // With connectors A, B and C and rows showing A and B, choosing B in row 1 makes held {1, 1}.
    // Row 2 has to give way, 0 is the first index no row holds, and so row 2 receives A.
    for (int r = 1; r <= rows; ++r) held[static_cast<size_t>(r - 1)] = FindPanelConnector(RunCell(3, r));
    const int chosen = held[static_cast<size_t>(row - 1)];
    // A cell that names no known connector gives -1 and displaces nobody.
    if (chosen >= 0) {
        for (int o = 0; o < rows; ++o) {
            if (o == row - 1 || held[static_cast<size_t>(o)] != chosen) continue;
            int spare = -1;
            // The search uses held as already updated, so two displaced rows cannot get the same
            // spare connector.
            for (int j = 0; j < InstrJackCount && spare < 0; ++j)
                if (std::find(held.begin(), held.end(), j) == held.end()) spare = j;
            // The other rows' cells are written only after this loop, so a refusal has just the
            // operator's own cell to put back; changes made in held are dropped.
            if (spare < 0) {
                const int before = g_shown[static_cast<size_t>(row - 1)];
                SetTableCellVal(panel, control, MakePoint(3, row), before >= 0 ? InstrJackList[before]->name : "");
                return 0;
            }
            held[static_cast<size_t>(o)] = spare;
        }
    }
    for (int r = 0; r < rows; ++r) {
        if (held[static_cast<size_t>(r)] != g_shown[static_cast<size_t>(r)] && r != row - 1 && held[static_cast<size_t>(r)] >= 0)
            SetTableCellVal(panel, control, MakePoint(3, r + 1), InstrJackList[held[static_cast<size_t>(r)]]->name);
    }
    g_shown = held;
    return 0;
}

void FreeChoices() {
    g_choice.clear();
    g_choice.shrink_to_fit();
    g_shown.clear();
}

int LoadRunPanel() {
    // A failed load leaves a value that is not positive, so the next run tries again.
    if (g_runPanel > 0) return g_runPanel;
    UiRegisterCallbacks_stepConnCrossJacks();
    g_runPanel = LoadPanel(0, kPanelFile, CROSSJRUNP);
    if (g_runPanel <= 0) return g_runPanel;
    SetPanelAttribute(g_runPanel, ATTR_TITLE, "Подключение переходников к КП");
    GetTableColumnAttribute(g_runPanel, CROSSJRUNP_TABLE, 1, ATTR_COLUMN_WIDTH, &g_designW1);
    GetTableColumnAttribute(g_runPanel, CROSSJRUNP_TABLE, 2, ATTR_COLUMN_WIDTH, &g_designW2);
    return g_runPanel;
}

// Lines of a cell's text at the column's width, as the hidden box wraps it.
int CellLines(int p, const std::string& text, int width) {
    // Texts under three bytes are taken as one line without the cost of laying them out.
    if (text.size() < 3) return 1;
    // The hidden box needs the table's point size and the column's width, or its line count would
    // not match the cell.
    SetCtrlAttribute(p, CROSSJRUNP_XBOX, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetCtrlAttribute(p, CROSSJRUNP_XBOX, ATTR_WIDTH, width + 6);
    ResetTextBox(p, CROSSJRUNP_XBOX, text.c_str());
    int lines = 1;
    GetCtrlAttribute(p, CROSSJRUNP_XBOX, ATTR_TOTAL_LINES, &lines);
    return std::max(lines, 1);
}

void SizeAndPlace(int p, int rows) {
    const ScreenBox mon = MonitorOfPanel(MainPanel);
    const int monTop = mon.top, monLeft = mon.left, monHeight = mon.height, monWidth = mon.width;

    // Column widths share the design width of the first two by their texts.
    size_t l1 = 0, l2 = 0;
    for (int r = 1; r <= rows; ++r) {
        l1 = std::max(l1, RunCell(1, r).size());
        l2 = std::max(l2, RunCell(2, r).size());
    }
    // Longest texts of 10 and 30 bytes give a share of 0.25, so a common width of 400 splits into
    // 100 and 300. The clamp leaves each column at least 15 percent.
    double share = l1 == 0 ? 0.15 : l2 == 0 ? 0.85 : static_cast<double>(l1) / static_cast<double>(l1 + l2);
    share = std::clamp(share, 0.15, 0.85);
    const int w = g_designW1 + g_designW2;
    SetTableColumnAttribute(p, CROSSJRUNP_TABLE, 1, ATTR_COLUMN_WIDTH, static_cast<int>(w * share));
    SetTableColumnAttribute(p, CROSSJRUNP_TABLE, 2, ATTR_COLUMN_WIDTH, static_cast<int>(w * (1.0 - share)));

    // Row heights: as many lines as the widest-wrapping cell needs.
    int widths[kColumns] = {};
    // Read only after the new widths are set, because the wrapping measured below depends on them.
    for (int c = 1; c <= kColumns; ++c) GetTableColumnAttribute(p, CROSSJRUNP_TABLE, c, ATTR_COLUMN_WIDTH, &widths[c - 1]);
    int lineHeight = 0, unused = 0;
    GetTextDisplaySize("Xg", "Courier New", TextPitch, &lineHeight, &unused);
    lineHeight = std::max(lineHeight, 1);
    int total = 0;
    for (int r = 1; r <= rows; ++r) {
        int base = 0;
        GetTableRowAttribute(p, CROSSJRUNP_TABLE, r, ATTR_ROW_HEIGHT, &base);
        int lines = 1;
        for (int c = 1; c <= kColumns; ++c) lines = std::max(lines, CellLines(p, RunCell(c, r), widths[c - 1]));
        // The row keeps its original padding, at least 4 pixels. With a base of 20 and a line
        // height of 14, three lines need 42 + 6 = 48, while one line gives 20 and leaves the row
        // alone.
        const int height = std::max(base, lines * lineHeight + std::max(base - lineHeight, 4));
        if (height != base) SetTableRowAttribute(p, CROSSJRUNP_TABLE, r, ATTR_ROW_HEIGHT, height);
        total += height;
    }
    ResetTextBox(p, CROSSJRUNP_XBOX, "");

    int top = 0;
    GetCtrlAttribute(p, CROSSJRUNP_TABLE, ATTR_TOP, &top);
    // The table grows with its rows until the panel would be 24 pixels short of the monitor's
    // height: the cap leaves 54 below the table's top offset, and the panel adds 30. The floor of
    // 32 covers a very low monitor.
    const int tableHeight = std::max(std::min(total + 32, monHeight - top - 54), 32);
    SetCtrlAttribute(p, CROSSJRUNP_TABLE, ATTR_HEIGHT, tableHeight);
    SetCtrlAttribute(p, CROSSJRUNP_OK, ATTR_TOP, top + tableHeight + 4);
    SetCtrlAttribute(p, CROSSJRUNP_STOP, ATTR_TOP, top + tableHeight + 4);
    const int panelHeight = top + tableHeight + 30;
    SetPanelAttribute(p, ATTR_HEIGHT, panelHeight);
    int panelWidth = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &panelWidth);
    SetPanelPos(p, monTop + (monHeight - panelHeight) / 2, monLeft + (monWidth - panelWidth) / 2);
}

// The connector part of a channel name: the text before ':' (all of it
// without one).
std::string ConnectorPart(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? std::string(name, colon) : std::string(name);
}

// Leaves out the ExtLcrChannel record and channels without a configured name, which belong to no
// connector.
bool Renamable(const ChannelRecord& ch) { return &ch != ExtLcrChannel && ch.cfgName[0]; }

// Matches on cfgName and never on curName, so renames made by an earlier run do not change which
// channels a connector has.
template <class F>
void ForChannelsOf(const char* connector, F f) {
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        for (int c = 0; c < r->chanCount; ++c) {
            ChannelRecord& ch = r->chans[c];
            if (Renamable(ch) && CompareNamesNoCase(ConnectorPart(ch.cfgName).c_str(), connector) == 0) f(ch);
        }
    }
}

// The channels of each connector chosen now answer to the names of the
// connector the text named. Every new name is checked first: one that does
// not fit leaves every channel as it was.
int RenameChosen() {
    struct Rename {
        ChannelRecord* ch;
        std::string name;
    };
    // If the text names X1 and the operator used X2, the channel configured as X2:5 is to answer
    // to X1:5. The new names are collected first and applied later.
    std::vector<Rename> renames;
    const int rows = static_cast<int>(g_choice.size());
    for (int r = 0; r < rows; ++r) {
        const int named = g_choice[static_cast<size_t>(r)];
        const int used = g_shown[static_cast<size_t>(r)];
        // A row whose connector did not change is collected too, because the clearing below would
        // otherwise leave its channels without a current name.
        if (named < 0 || used < 0) continue;
        const char* c = InstrJackList[named]->name;
        ForChannelsOf(InstrJackList[used]->name, [&](ChannelRecord& ch) {
            const char* colon = std::strchr(ch.cfgName, ':');
            renames.push_back({&ch, std::string(c) + (colon ? colon : "")});
        });
    }
    // A name as long as the buffer is refused as well, since the terminating zero needs a place.
    for (const Rename& n : renames)
        if (n.name.size() >= sizeof n.ch->curName) {
            MsgBoxError("Новое имя канала %s длиннее 31 символа: %s", n.ch->cfgName, n.name.c_str());
            return -1;
        }
    // All clearing comes before any writing. When X1 and X2 are swapped, X2 is both a used and a
    // named connector, and clearing it later would erase the names just given to its channels.
    for (int r = 0; r < rows; ++r) {
        const int named = g_choice[static_cast<size_t>(r)];
        if (named >= 0) ForChannelsOf(InstrJackList[named]->name, [](ChannelRecord& ch) { ch.curName[0] = '\0'; });
    }
    for (const Rename& n : renames) {
        std::snprintf(n.ch->curName, sizeof n.ch->curName, "%s", n.name.c_str());
        // The hash has to follow curName, and the index is rebuilt once after the last rename.
        n.ch->curHash = HashName(n.ch->curName);
    }
    RebuildChannelNameIndex();
    // A connection model translated under the old names no longer holds.
    ClearTranslationState();
    return 0;
}

int Cross::Run(Record* r) {
    if (!r || !r->text || !r->text[0]) return 0;
    FreeChoices();
    const int p = LoadRunPanel();
    if (p <= 0) return -1;
    const bool choose = r->mode == 1;
    // The popup is shared by all steps of this type, so the callback is set or removed in each run
    // according to the mode.
    InstallCtrlCallback(p, CROSSJRUNP_TABLE, choose ? crossjrun_Table : nullptr, nullptr);
    EnsureJackList();

    const std::vector<PairTableLine> lines = PairTableTextLines(r->text, kColumns);
    if (lines.empty()) return 0;
    const int rows = static_cast<int>(lines.size());
    // Rows of the previous run go away together with their ring items and heights, so SizeAndPlace
    // starts from fresh rows.
    DeleteTableRows(p, CROSSJRUNP_TABLE, 1, -1);
    InsertTableRows(p, CROSSJRUNP_TABLE, -1, rows, VAL_CELL_STRING);
    SetTableCellRangeAttribute(p, CROSSJRUNP_TABLE, VAL_TABLE_ENTIRE_RANGE, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetTableCellRangeAttribute(p, CROSSJRUNP_TABLE, VAL_TABLE_ENTIRE_RANGE, ATTR_CELL_MODE, VAL_INDICATOR);
    // The rectangle is top 1, left 3, height rows, width 1: the connector column. It alone becomes
    // operable in the choice mode, while the other cells stay indicators.
    const Rect third = MakeRect(1, 3, rows, 1);
    SetTableCellRangeAttribute(p, CROSSJRUNP_TABLE, third, ATTR_CELL_TYPE, choose ? VAL_CELL_RING : VAL_CELL_STRING);
    if (choose) {
        g_choice.assign(static_cast<size_t>(rows), -1);
        SetTableCellRangeAttribute(p, CROSSJRUNP_TABLE, third, ATTR_CELL_MODE, VAL_HOT);
    }
    for (int i = 0; i < rows; ++i) {
        const PairTableLine& line = lines[static_cast<size_t>(i)];
        const int row = i + 1;
        for (int c = 0; c < 2 && c < line.count; ++c)
            SetTableCellVal(p, CROSSJRUNP_TABLE, MakePoint(c + 1, row), line.cells[c].c_str());
        if (!choose) {
            if (line.count >= 3) SetTableCellVal(p, CROSSJRUNP_TABLE, MakePoint(3, row), line.cells[2].c_str());
            continue;
        }
        const Point cell = MakePoint(3, row);
        // Each cell owns its ring, so the connector list is inserted row by row before a value is
        // selected.
        for (int j = 0; j < InstrJackCount; ++j) InsertTableCellRingItem(p, CROSSJRUNP_TABLE, cell, -1, InstrJackList[j]->name);
        if (line.count < 3) {
            SetTableCellVal(p, CROSSJRUNP_TABLE, cell, "");
            continue;
        }
        const int k = FindPanelConnector(line.cells[2]);
        // An unknown connector stops the step before the popup is displayed, and no channel has
        // been renamed yet.
        if (k < 0) {
            InsertTableCellRingItem(p, CROSSJRUNP_TABLE, cell, -1, "?");
            SetTableCellVal(p, CROSSJRUNP_TABLE, cell, "?");
            MsgBoxError(kUnknownConnector, line.cells[2].c_str());
            return -1;
        }
        SetTableCellVal(p, CROSSJRUNP_TABLE, cell, InstrJackList[k]->name);
        // Rows with fewer than three cells stay at -1 and take no part in the renaming.
        g_choice[static_cast<size_t>(i)] = k;
    }
    // From here on commits are handled; the texts' own connectors are the starting state.
    g_shown = g_choice;

    // The popup is kept between runs: each starts at its first row and column.
    SetCtrlAttribute(p, CROSSJRUNP_TABLE, ATTR_HSCROLL_OFFSET, 0);
    SetCtrlAttribute(p, CROSSJRUNP_TABLE, ATTR_FIRST_VISIBLE_ROW, 1);
    SetActiveTableCell(p, CROSSJRUNP_TABLE, MakePoint(1, 1));
    // Runs after the cells are filled, as widths and heights come from their texts.
    SizeAndPlace(p, rows);
    ProcessSystemEvents();
    DisplayPanel(p);
    int visible = 1;
    // Holds the step here while events are processed, so the button callbacks can run. A failure
    // to read the attribute counts as closed and keeps the loop from waiting on a panel that is
    // gone.
    while (visible && !TerminationSignal.load()) {
        PumpEventsWait(kPumpWaitSlice);
        if (GetPanelAttribute(p, ATTR_VISIBLE, &visible) < 0) visible = 0;
    }
    if (!choose) return 0;

    // What the cells name now; a cell naming no known connector keeps its row as it was.
    for (int row = 1; row <= rows; ++row) g_shown[static_cast<size_t>(row - 1)] = FindPanelConnector(RunCell(3, row));
    bool changed = false;
    for (int i = 0; i < rows; ++i) {
        const int used = g_shown[static_cast<size_t>(i)];
        // Only a row with a known connector on both sides can count as changed.
        if (g_choice[static_cast<size_t>(i)] >= 0 && used >= 0 && used != g_choice[static_cast<size_t>(i)]) changed = true;
    }
    // Without a change the channels and the translated connection model stay untouched, so nothing
    // needs translating again.
    const int result = changed ? RenameChosen() : 0;
    FreeChoices();
    return result;
}

}  // namespace

static intptr_t conncrossjacks_Query(int index) { return StepType<Cross>::Query(index); }
static const StepTypeRegistrar registered({.query = conncrossjacks_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 20,
                                           .traits = STEP_TRAIT_HARNESS});

// Not positive until a run has loaded the popup.
int ConnCrossJacksRunPanel() { return g_runPanel; }

StepRecord* ConnCrossJacks_NewFromChainTables(const ChainTableSet* tables, int parent) {
    StepRecord* step = StepType<Cross>::Create(parent);
    if (!step) return nullptr;
    CrossRecord* r = StepType<Cross>::Of(step);
    // Imported steps start in the choice mode.
    r->mode = 1;
    std::string text;
    for (int a = 0; tables && a < tables->adapterCount; ++a) {
        const ChainTableAdapter& adapter = tables->adapters[a];
        char head[64];
        std::snprintf(head, sizeof head, "№%d;", a + 1);
        text += head;
        text += adapter.uutConn ? adapter.uutConn : "";
        text += ';';
        int k = 0;
        // Only the first connector shares the line with the adapter's number and name; the others
        // get lines with two empty cells. Adapter 1 with X1 and connectors K1 and K2 becomes
        // "№1;X1;K1", then ";;K2". The list ends at a null entry or at CHAIN_ADAPTER_CONNS_MAX.
        for (; k < CHAIN_ADAPTER_CONNS_MAX && adapter.instrConns[k]; ++k) {
            if (k > 0) text += ";;";
            text += adapter.instrConns[k];
            text += '\n';
        }
        // An adapter without connectors still ends its line.
        if (k == 0) text += '\n';
    }
    // Without adapters the step is still returned, with its text as Create left it.
    if (!text.empty()) {
        r->text = static_cast<char*>(MemAlloc(MEM_HERE, text.size() + 1));
        if (!r->text) {
            // The half-built step is released here, as the caller gets only a null pointer.
            StepType<Cross>::Free(step);
            return nullptr;
        }
        std::memcpy(r->text, text.c_str(), text.size() + 1);
    }
    return step;
}
static const ImportMakerRegistrar<StepFromChainTables> fromChainTables("conncrossjacks",
                                                                       ConnCrossJacks_NewFromChainTables);

// ---- the callbacks -----------------------------------------------------------------

namespace {

// A connector chosen from the menu of switching-panel connectors.
void RightClick(int panel) {
    const PairTable t = TableOf(panel);
    bool selected = false;
    PairTableBlock(t, &selected);
    // With a block selected the connector menu does not open.
    if (selected) return;
    int x = 0, y = 0, left = 0, right = 0, mods = 0;
    GetRelativeMouseState(panel, 0, &x, &y, &left, &right, &mods);
    Point under{0, 0};
    GetTableCellFromPoint(panel, CROSSJP_TABLE, MakePoint(x, y), &under);
    // Points in a table carry the column in x and the row in y; only the connector column offers
    // the menu.
    if (under.x != 3 || under.y < 1) return;
    TblSelectCellAtMouse(panel, CROSSJP_TABLE);
    EnsureJackList();
    const int bar = FillInstrJackList(0, 0, 1);
    if (bar <= 0) return;
    const int item = RunPopupMenu(bar, 2, panel, y, x, 0, 0, 0, 0);
    if (item > 0) {
        char name[64] = "";
        GetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, name);
        SetTableCellVal(panel, CROSSJP_TABLE, under, name);
    }
    // Reached whether or not an item was chosen, so each bar opened here is discarded.
    DiscardMenuBar(bar);
}

// A switching-panel connector stands in one row at most.
void CommitThird(int panel, int row) {
    const PairTable t = TableOf(panel);
    const std::string name = PairTableCell(t, 3, row);
    // Clearing a cell is no conflict; going on would match it with other empty cells.
    if (name.empty()) return;
    const int rows = PairTableRows(t);
    for (int r = 1; r <= rows; ++r)
        if (r != row && ChanCollate(PairTableCell(t, 3, r).c_str(), name.c_str()) == 0)
            SetTableCellVal(panel, CROSSJP_TABLE, MakePoint(3, r), "");
}

}  // namespace

int crossj_Table(int panel, int, int event, void*, int data1, int data2) {
    const bool editable = panel != g_panels.view;
    if (event == EVENT_COMMIT) {
        // For a commit data1 is the row and data2 the column. The row just edited wins, and the
        // same connector is blanked in other rows, whereas the run's popup hands them a spare one.
        if (editable && data2 == 3) CommitThird(panel, data1);
        return 0;
    }
    return PairTableEvent(TableOf(panel), event, data1, data2, EditorRows(), editable, RightClick);
}

int crossj_UpDown(int panel, int control, int event, void*, int, int) {
    return MovePairRowsOnCommit(TableOf(panel), event, control == CROSSJP_UP);
}

int crossjrun_Ok(int panel, int, int event, void*, int, int) { return HidePopupOnCommit(panel, event); }
int crossjrun_Stop(int panel, int control, int event, void*, int, int) { return StopRunOnCommit(panel, control, event); }
