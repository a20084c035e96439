// The multiple-choice step: the operator picks one of n variants in a window
// of radio buttons; the variant's label field jumps, assigns or goes on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepMultiSelect.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

// Keeps a list of choices that the editor shows as table rows and the program file stores as
// numbered attributes, and lets the operator pick one during a run. Run opens the choice window
// through ShowMultiSelectPanel, gets back an index counted from 0, and treats that variant's label
// as an assignment, a jump or nothing. The window and its callbacks share g_runPanel and g_radios,
// which are filled while the window is built and cleared after it closes. The callbacks and the
// test hook hand the choice over in MsgPopupAnswer.
constexpr int kMaxVariants = 256;

// The loops below index variants up to nSel, so the two must change together, which is what
// ResizeVariants is for.
struct MultiSelectRecord {
    StepRecord head;
    char Title[256];
    uint32_t msgflags;
    int32_t nSel;
    MultiSelectVariant* variants;
    STEP_TEXT_FIELDS;  // text: the message
};

struct Traits : TableDialogStep<Traits> {
    static constexpr const char* kTitle = "Окно мультивыбора";
    static constexpr const char* kPanelFile = "stepMultiSelect.uir";
    static constexpr int kPanel = MSELP;
    using Record = MultiSelectRecord;
    using Item = MultiSelectVariant;
    // A pointer to member: it tells the shared table code which field of the record holds the
    // rows.
    static constexpr Item* Record::*kItems = &Record::variants;
    static constexpr int kMax = kMaxVariants, kInitial = 2;
    static constexpr const char* kKey = "multiselect";
    static constexpr int kTextBox = MSELP_TEXTBOX, kNSelect = MSELP_NSELECT, kTable = MSELP_TABLE;
    static constexpr int kTitleCtrl = MSELP_TITLE;
    static constexpr MsgFlagsCtrls kFlags{MSELP_ALIGN, MSELP_FONT, MSELP_BOLD, MSELP_PITCH};
    static void InstallExtra(int) {}
    STEP_OWN_FUNCTIONS;
};
using Step = TableDialogStep<Traits>;
auto& g_panels = StepType<Traits>::panels;

bool ResizeVariants(MultiSelectRecord* r, int n, bool keep) { return Step::Resize(r, n, keep); }

void Traits::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    DescribeWindow(r, out);
    out.Printf("Выбор вариантов:\n");
    for (int i = 0; i < r->nSel && r->variants; ++i) {
        const MultiSelectVariant& v = r->variants[i];
        // A label such as "$$n=5" is listed as it stands, while one such as "end" is listed as a
        // jump target.
        if (std::strncmp(v.label, "$$", 2) == 0)
            out.Printf("%d) %s\n   %s\n", i + 1, v.text, v.label);
        else
            out.Printf("%d) %s\n   переход: %s\n", i + 1, v.text, v.label);
    }
}

void Traits::Fill(Record* r, int p) {
    ShowHead(r, p);
    if (ShowRows(r, p)) {
        // The entry limits leave one byte for the terminator in the 128 and 64 byte limits that
        // Read passes for the same cells.
        SetTableCellRangeAttribute(p, MSELP_TABLE, MakeRect(1, 1, r->nSel, 1), ATTR_MAX_ENTRY_LENGTH, 127);
        SetTableCellRangeAttribute(p, MSELP_TABLE, MakeRect(1, 2, r->nSel, 1), ATTR_MAX_ENTRY_LENGTH, 63);
    }
    // MakePoint takes the column first, then the row. Table cells count from 1 and variants from
    // 0, so variant 0 fills row 1.
    for (int i = 0; i < r->nSel; ++i) {
        SetTableCellVal(p, MSELP_TABLE, MakePoint(1, i + 1), r->variants[i].text);
        SetTableCellVal(p, MSELP_TABLE, MakePoint(2, i + 1), r->variants[i].label);
    }
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
}

int Traits::Read(Record* r, int p) {
    int rows = 0;
    int changes = ReadHead(r, p) + ReadRows(r, p, &rows);
    // Stops at the shorter of the record's array and the table, so neither is indexed past its
    // end.
    for (int i = 0; i < r->nSel && i < rows; ++i) {
        changes += UpdateStrFromCell(p, MSELP_TABLE, MakePoint(1, i + 1), r->variants[i].text, 128);
        changes += UpdateStrFromCell(p, MSELP_TABLE, MakePoint(2, i + 1), r->variants[i].label, 64);
    }
    ReadPlace(r, p);
    return changes;
}

// The attribute names count from 0: the first variant is written as msg0 and label0. Load builds
// the same names, so a change here needs the same change there.
int Traits::Save(Record* r, XmlElemHandle params) {
    SaveHead(r, params);
    XmlSetAttrInt(params, "nSel", r->nSel);
    char key[32];
    for (int i = 0; i < r->nSel; ++i) {
        std::snprintf(key, sizeof key, "msg%d", i);
        XmlSetAttrStr(params, key, r->variants[i].text);
        std::snprintf(key, sizeof key, "label%d", i);
        XmlSetAttrStr(params, key, r->variants[i].label);
    }
    return 0;
}

// The array is sized before the strings are read, because they go straight into its elements. The
// loop then follows r->nSel and not n, since the resize decides the final count. A missing nSel
// leaves n at 0.
int Traits::Load(Record* r, XmlElemHandle params) {
    LoadHead(r, params);
    int n = 0;
    XmlGetAttrInt(params, "nSel", &n);
    // A file's count is bounded as the editor bounds it.
    if (!ResizeVariants(r, n, false)) return -1;
    char key[32];
    for (int i = 0; i < r->nSel; ++i) {
        std::snprintf(key, sizeof key, "msg%d", i);
        XmlGetAttrStr(params, key, r->variants[i].text, sizeof r->variants[i].text);
        std::snprintf(key, sizeof key, "label%d", i);
        XmlGetAttrStr(params, key, r->variants[i].label, sizeof r->variants[i].label);
    }
    return 0;
}

// "$$var=value" or "$var[i]=value": 0 done, -1 after the message, 1 when
// the name is no existing numeric variable (the label is then a label).
int AssignFromLabel(const char* label) {
    char name[64];
    int length = 0;
    const char* p = NextToken(label, name, 31, &length);
    // A name that does not start with '$' is not looked up, so a plain label containing '=' comes
    // back as 1 and Run can still jump to it.
    NumVar* var = name[0] == '$' ? LookupNumVar(name, 0) : nullptr;
    if (!var) return 1;
    p = SkipBlanks(p);
    // Without brackets the index stays 0, so "$x=5" writes the first element.
    int index = 0;
    if (*p == '[') {
        const char* after = ParseArrayIndex(p, var->count, &index);
        // The code -2 has its own message, so it must be tested before the general check for
        // negative codes.
        if (index == -2) {
            ShowStatusError("Индекс за пределами массива");
            return -1;
        }
        if (index < 0) {
            ShowStatusError("Ошибка синтаксиса");
            return -1;
        }
        p = SkipBlanks(after);
    }
    if (*p != '=') {
        ShowStatusError("Ошибка синтаксиса");
        return -1;
    }
    char token[64];
    int ok = 0;
    double value = 0.0;
    ParseValueOrToken(p + 1, token, 63, &length, &ok, &value);
    if (!ok) {
        ShowStatusError("Ошибка синтаксиса");
        return -1;
    }
    // A variable with no elements yet gets its inline value as storage for one, so that the write
    // below has a place to go.
    if (var->count == 0) {
        var->count = 1;
        var->values = &var->inlineValue;
    }
    var->values[index] = value;
    return 0;
}

// At most one label may be empty, the one that means "go on". With the labels "a", "" and "" the
// count is 2 and the step fails before the window opens.
int Traits::Run(Record* r) {
    ShowStatus("запрос оператору...");
    int empty = 0;
    for (int i = 0; i < r->nSel; ++i)
        if (!r->variants[i].label[0]) ++empty;
    if (empty > 1) {
        ShowStatusError("Пустое поле метки допускается только для одной позиции выбора!");
        return -1;
    }
    int i = ShowMultiSelectPanel(r->Title, r->text, r->msgflags, r->nSel, r->variants);
    // A stop request or an index outside the variants ends the step without a jump or an
    // assignment.
    if (StopRequested || i < 0 || i >= r->nSel) return 0;
    const char* label = r->variants[i].label;
    // Results 0 and -1 end the step here. Result 1 falls through, so "a=b" is tried as the name of
    // a label.
    if (std::strchr(label, '=')) {
        int a = AssignFromLabel(label);
        if (a <= 0) return a;
    }
    if (label[0]) return RequestGotoLabel(label);
    return 0;
}

// ---- the choice window --------------------------------------------------------

int g_runPanel = 0;
// Control numbers in the order of the variants, so a position here is also the variant's index.
std::vector<int> g_radios;

// The control has already changed its state when the commit arrives, so the value read here is the
// new one.
int CVICALLBACK RadioCallback(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT || panel != g_runPanel) return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    if (!on) {
        // Exactly one stays set: clearing the set one sets it again.
        SetCtrlVal(panel, control, 1);
        return 0;
    }
    for (int c : g_radios)
        if (c != control) SetCtrlVal(panel, c, 0);
    return 0;
}

// Falls back to the first variant when no button is set.
int SetRadio() {
    for (size_t i = 0; i < g_radios.size(); ++i) {
        int on = 0;
        GetCtrlVal(g_runPanel, g_radios[i], &on);
        if (on) return static_cast<int>(i);
    }
    return 0;
}

int CVICALLBACK OkCallback(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT && panel == g_runPanel) MsgPopupAnswer = SetRadio();
    return 0;
}

}  // namespace

static intptr_t multiselect_Query(int index) { return StepType<Traits>::Query(index); }
static const StepTypeRegistrar registered({.query = multiselect_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 90});

// Returns the chosen index from 0, or -1 when there is nothing to show or the panel cannot be
// loaded.
int ShowMultiSelectPanel(const char* title, const char* message, uint32_t flags, int n,
                         const MultiSelectVariant* variants) {
    if (n <= 0 || !variants) return -1;
    int p = LoadPanel(0, "stepMultiSelect.uir", MSELRP);
    if (p <= 0) {
        ShowStatusError("Недостаточно памяти для выполнения операции!");
        return -1;
    }
    g_runPanel = p;
    g_radios.clear();
    int y = 10, W = 0;
    PlaceWindowMessage(p, MSELRP_MSG, title, message, flags, &y, &W);
    for (int i = 0; i < n; ++i) {
        int c = NewCtrl(p, CTRL_ROUND_RADIO_BUTTON, variants[i].text, y, 8);
        // If a button cannot be created, the window goes on with those already made.
        if (c <= 0) break;
        g_radios.push_back(c);
        // The first variant starts set, so OK has an answer even if the operator touches nothing.
        SetCtrlVal(p, c, i == 0 ? 1 : 0);
        InstallCtrlCallback(p, c, RadioCallback, nullptr);
        // The button's text is its label.
        int lw = SizeButtonToText(p, c, variants[i].text, flags), h = 0;
        GetCtrlAttribute(p, c, ATTR_HEIGHT, &h);
        W = std::max(W, lw + 24);
        y += h + 10;
    }
    // Both branches meet at 200: a width of 175 becomes 200, 176 becomes 200 and 300 becomes 324.
    W = W < 176 ? 200 : W + 24;
    PlaceWindowFoot(p, MSELRP_OK, OkCallback, MSELRP_MSG, y, W);

    int answer = WaitWindowAnswer(p, [&] {
        std::string text = NumberedChoices(message, n, [&](int i) { return variants[i].text; });
        char typed[16] = "";
        if (!OfferWindowToHook(title, text.c_str(), typed, sizeof typed)) return;
        // The number of a variant (from 1); anything else keeps the one set.
        int k = std::atoi(typed);
        // A typed "2" sets the second button, and SetRadio then answers 1. Text that is no number
        // gives 0 and leaves the first button set.
        if (k >= 1 && k <= static_cast<int>(g_radios.size())) {
            for (size_t i = 0; i < g_radios.size(); ++i) SetCtrlVal(p, g_radios[i], i + 1 == static_cast<size_t>(k) ? 1 : 0);
        }
        MsgPopupAnswer = SetRadio();
    });
    // The globals are cleared once the panel is gone, so that no control numbers of a discarded
    // window remain.
    DiscardPanel(p);
    g_runPanel = 0;
    g_radios.clear();
    return answer;
}
