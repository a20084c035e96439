// The linked-pairs step "translpairs": a two-column table of UUT point pairs,
// kept as text in the step, translated into the pair table and the chains
// of the UUT model when the step runs or when the editor asks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "stepTranslatePairs.h"
#include "steps/StepCommon.h"
#include "steps_uut/PairTableEditor.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// Supplies the step's hooks to StepType<Pairs>, then the callbacks of its editor panel. Fill and
// Read move the pair text and the three switches between record and panel, while Save and Load
// move them between record and XML. Run translates the record's stored text, but the Translate
// button translates what the table shows at that moment, so edits not yet read back are included.
// Both end in TranslatePairs and leave its list of excluded pairs to be released once it has been
// reported.
constexpr char kTitle[] = "Связанные пары точек";

struct Pairs : PairTableBase<Pairs> {
    struct Record {
        StepRecord head;
        int32_t addchains;
        int32_t skipnfound;
        int32_t logchains;
        // The macro brings in text, colw1 and colw2, which the functions below use. The record
        // owns text: Load frees the old one before it stores another.
        PAIR_TABLE_FIELDS;
    };
    // The leading :: is needed: inside the struct a plain kTitle would name this member itself and
    // not the constant above.
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "translpairs";
    static constexpr const char* kPanelFile = "stepTranslatePairs.uir";
    static constexpr int kPanel = TPAIRSP;

    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslatePairs(); }
    static void FirstLoad(StepPanels& panels);
    static void Layout(Record* r, int p);
    STEP_OWN_FUNCTIONS;
    static double Weight(Record*) { return 100.0; }
};
using PairsRecord = Pairs::Record;
auto& g_panels = StepType<Pairs>::panels;

PairTable TableOf(int panel) { return PairTable{panel, TPAIRSP_TABLE, 2}; }

PairsRecord* PanelRecord(int panel) { return StepType<Pairs>::Of(PanelStep(panel)); }

void Pairs::FirstLoad(StepPanels& panels) {
    for (int p : {panels.edit, panels.view}) {
        // A panel copy that is not loaded has no valid handle, so its table is left alone.
        if (p <= 0) continue;
        SetPairMoveTooltips(p, TPAIRSP_UP, TPAIRSP_DOWN);
        ResetPairTable(TableOf(p), StandardPairTableRows());
    }
}

void Pairs::Layout(Record*, int p) {
    // A height of 0 means nothing was laid out, and the controls then keep their places. Otherwise
    // the height sets the bottom row: at 400 the buttons land at 374 and 376 and the check boxes
    // at 380, the offsets differing by kind of control.
    const int height = LayoutPairTable(TableOf(p), 88);
    if (height == 0) return;
    for (int c : {TPAIRSP_TRANSLATE, TPAIRSP_PAIRSDIAP, TPAIRSP_CHANHELP}) SetCtrlAttribute(p, c, ATTR_TOP, height - 26);
    for (int c : {TPAIRSP_IMPORT, TPAIRSP_UP, TPAIRSP_DOWN}) SetCtrlAttribute(p, c, ATTR_TOP, height - 24);
    for (int c : {TPAIRSP_ADDCHAINS, TPAIRSP_SKIPNFOUND, TPAIRSP_LOGCHAINS}) SetCtrlAttribute(p, c, ATTR_TOP, height - 20);
}

void Pairs::Fill(Record* r, int p) {
    SetCtrlVal(p, TPAIRSP_LOGCHAINS, r->logchains ? 1 : 0);
    SetCtrlVal(p, TPAIRSP_ADDCHAINS, r->addchains ? 1 : 0);
    SetCtrlVal(p, TPAIRSP_SKIPNFOUND, r->skipnfound ? 1 : 0);
    const PairTable t = TableOf(p);
    PairTableFromText(t, r->text, StandardPairTableRows(), true);
    // The kept place is restored last, because it refers to rows that exist only after the text
    // has filled the table.
    RestorePairTablePlace(t, r);
}

int Pairs::Read(Record* r, int p) {
    const PairTable t = TableOf(p);
    // The result adds up what the table and the three switches report as changed. The table place
    // is stored too, but moving about in the table does not count as a change.
    int changed = ReadPairTableText(t, &r->text);
    changed += UpdateIntFromCtrl(p, TPAIRSP_LOGCHAINS, &r->logchains);
    changed += UpdateIntFromCtrl(p, TPAIRSP_ADDCHAINS, &r->addchains);
    changed += UpdateIntFromCtrl(p, TPAIRSP_SKIPNFOUND, &r->skipnfound);
    KeepPairTablePlace(t, r);
    return changed;
}

void Pairs::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    out.Printf("    (%s)\n", kTitle);
    if (r->skipnfound) out.Put("Пропуск не найденных контактов ОК\n");
    if (r->logchains) out.Put("Созданные цепи - в протокол.\n");
    if (!r->text || !r->text[0]) out.Put("<отсутствует>\n");
    else out.Printf("%s\n", r->text);
}

int Pairs::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "colw1", r->colw1);
    XmlSetAttrInt(params, "colw2", r->colw2);
    XmlSetAttrInt(params, "logchains", r->logchains);
    XmlSetAttrInt(params, "skipnfound", r->skipnfound);
    XmlSetAttrInt(params, "addchains", r->addchains);
    XmlSetText(params, r->text ? r->text : "");
    return 0;
}

int Pairs::Load(Record* r, XmlElemHandle params) {
    XmlGetAttrInt(params, "colw1", &r->colw1);
    XmlGetAttrInt(params, "colw2", &r->colw2);
    XmlGetAttrInt(params, "logchains", &r->logchains);
    XmlGetAttrInt(params, "skipnfound", &r->skipnfound);
    XmlGetAttrInt(params, "addchains", &r->addchains);
    // The old text goes first, since the pointer is overwritten on the next line and the block
    // would be lost.
    MemFree(r->text);
    r->text = LoadTextWithNewline(params, 2);
    return 0;
}

// Packs the switches into the bits TranslatePairs expects, with any nonzero value counting as on.
// For example add 1, skip 0 and log 1 give 1 | 0 | 4 = 5.
int32_t PairFlags(int add, int skip, int log) { return (add ? 1 : 0) | (skip ? 2 : 0) | (log ? 4 : 0); }

int Pairs::Run(Record* r) {
    // A step without pairs succeeds at once and leaves the model as it is.
    if (!r || !r->text || !r->text[0]) return 0;
    ShowStatus("%s", "Трансляция пар точек...");
    int32_t status[2] = {0, 0};
    const int result = TranslatePairs(r->text, PairFlags(r->addchains, r->skipnfound, r->logchains), status);
    if (result < 0) {
        ShowCurrentStepPanel();
        // On failure status holds the field and the line being read, in that order, which are the
        // column and row of the cell to activate. Without a selected panel there is no table to
        // point into.
        if (g_panels.selected > 0) ActivatePairCell(TableOf(g_panels.selected), status[0], status[1]);
        return result;
    }
    if (r->logchains && ExcludedPairs && ExcludedPairs[0]) {
        LogMsg(4, "\nИсключено из проверок пар контактов: %d", ExcludedPairCount);
        LogMsg(4, "%s", ExcludedPairs);
    }
    // Release comes after the log lines, which still read the list, and happens whether or not
    // logging is on.
    ReleaseExcludedPairs();
    return 0;
}

}  // namespace

static intptr_t translpairs_Query(int index) { return StepType<Pairs>::Query(index); }
static const StepTypeRegistrar registered({.query = translpairs_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 70,
                                           .offered = 0, .traits = STEP_TRAIT_FROM_FILES | STEP_TRAIT_HARNESS});

// ---- the editor's callbacks --------------------------------------------------------------

namespace {

// 0 until the first successful translation from the editor loads the window; the handle is then
// kept and reused.
int g_infoPanel = 0;

void RightClick(int panel) {
    const PairTable t = TableOf(panel);
    // The cell under the mouse is selected first, so that the block and active cell read next
    // belong to this click and not to an earlier selection.
    TblSelectCellAtMouse(panel, TPAIRSP_TABLE);
    const Rect block = PairTableBlock(t);
    Point active{};
    GetActiveTableCell(panel, TPAIRSP_TABLE, &active);
    // Only a selection one column wide, below the header and in one of the two point columns is
    // filled. Anything else ends here, before the channel chooser opens.
    if (block.width > 1 || block.top < 1 || (active.x != 1 && active.x != 2)) return;
    ChannelRecord* ch = StepsUutHooks.selectChannel(nullptr);
    if (ch && ch->uutName[0]) FillPairColumn(t, block, active.x, ch->uutName);
}

}  // namespace

int PairStepInfoPanel() { return g_infoPanel; }

int tpairs_Table(int panel, int, int event, void*, int key, int keyHandle) {
    // The view copy's table still hears keys and clicks: it only finds and copies.
    return PairTableEvent(TableOf(panel), event, key, keyHandle, StandardPairTableRows(), panel != g_panels.view,
                          RightClick);
}

int tpairs_UpDown(int panel, int control, int event, void*, int, int) {
    return MovePairRowsOnCommit(TableOf(panel), event, control == TPAIRSP_UP);
}

int tpairs_PairsDiap(int panel, int, int event, void*, int, int) {
    return ShowPairRangeOnCommit(TableOf(panel), event, PanelRecord(panel), FillPairConnectorList, FillPairContactList);
}

int tpairs_ChanHelp(int panel, int, int event, void*, int, int) { return PutChosenChannelOnCommit(TableOf(panel), event); }

int tpairs_Import(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ImportPairTable(TableOf(panel), TPAIRSP_IMPORT, {0, true, false});
    return 0;
}

int tpairs_Translate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PairsRecord* r = PanelRecord(panel);
    // Pair names can be resolved only against translated connections, and the chains are later
    // read from d6483, so both must be there before any work starts.
    if (!r || EnsureInstrConnTranslated() == 0 || !d6483) return 0;
    const PairTable t = TableOf(panel);
    int add = 0, skip = 0;
    GetCtrlVal(panel, TPAIRSP_ADDCHAINS, &add);
    GetCtrlVal(panel, TPAIRSP_SKIPNFOUND, &skip);
    char* text = PairTableToText(t);
    int32_t status[2] = {0, 0};
    int result = 0;
    // An empty table skips the translation with result 0, and the window then shows the chains the
    // model already holds. The log flag is passed as 0, so a check from the editor writes no
    // chains to the log. Capturing by reference is sound because the result is returned by this
    // same call.
    if (text && text[0]) result = TranslateQuietly([&] { return TranslatePairs(text, PairFlags(add, skip, 0), status); });
    MemFree(text);
    SetTestReadyPictVisible(0);
    if (result < 0) {
        // A failure moves to the offending cell and leaves the information window as it was.
        ActivatePairCell(t, status[0], status[1]);
        return 0;
    }
    ConfigBlock& d = *d6483;
    // The groups are rebuilt from the current chains and elements before the statistics text is
    // made.
    BuildGE_ChainsInPlace(d.chains, d.chainCount, d.elements, d.elementCount, &d.groups, &d.groupCount);
    ShowStatus("%s", "OK");
    const std::string stats = BuildChainsInfoText();
    // If loading fails the handle stays at 0 or below, so the next commit tries again.
    if (g_infoPanel <= 0) {
        g_infoPanel = LoadPanel(0, "stepTranslatePairs.uir", TPINFOP);
        if (g_infoPanel > 0) InitViewTextBox(g_infoPanel, TPINFOP_TEXTBOX);
    }
    if (g_infoPanel > 0) {
        std::string info = stats;
        if (d.chainCount > 0) {
            info += "\n  Цепи:\n";
            for (int c = 0; c < d.chainCount; ++c) info += ChainLineText(&d.chains[c], nullptr) + "\n";
        }
        if (r->logchains && ExcludedPairs && ExcludedPairs[0]) {
            char line[96];
            std::snprintf(line, sizeof line, "\nИсключено из проверок пар контактов: %d\n", ExcludedPairCount);
            info += line;
            info += ExcludedPairs;
        }
        ResetTextBox(g_infoPanel, TPINFOP_TEXTBOX, info.c_str());
        DisplayPanel(g_infoPanel);
    }
    // The excluded pairs may go only now, since the window text above was copied from them.
    ReleaseExcludedPairs();
    return 0;
}
