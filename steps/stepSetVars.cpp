// The variable query step: one window asks for yes/no answers and numbers
// and stores each into a global numeric script variable.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepSetVars.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

// Implements a step that asks the operator a list of questions in one window and writes the
// answers into numeric script variables. The traits type carries the edited record between the
// editor panel, the XML attributes and the text description. At run time the record's list goes to
// ShowSetVarsPanel, which builds one control per query, waits for an answer, then stores and logs
// the values in list order. The OK callback shares the open panel and the list of number fields
// with it through globals, so these are set while the window is built and cleared when it goes.
constexpr int kMaxEntries = 256;
const char* const kKindNames[2] = {"Да/Нет", "Число"};

struct SetVarsRecord {
    StepRecord head;
    char Title[256];
    uint32_t msgflags;
    // Nonzero suppresses the log lines of the assignments; the variables are still set.
    int32_t nolog;
    int32_t nSel;
    // Array of nSel queries; entry i is shown in table row i + 1 and saved under attribute suffix
    // i.
    SetVarsEntry* entries;
    STEP_TEXT_FIELDS;  // text: the message
};

// The base receives this type as its template argument, so shared dialog code can reach these
// constants and functions at compile time, without virtual calls.
struct Traits : TableDialogStep<Traits> {
    static constexpr const char* kTitle = "Окно запроса переменных";
    static constexpr const char* kPanelFile = "stepSetVars.uir";
    static constexpr int kPanel = SVARP;
    using Record = SetVarsRecord;
    using Item = SetVarsEntry;
    // Pointer to member, which lets the generic base find the row array without knowing the
    // record's field names.
    static constexpr Item* Record::*kItems = &Record::entries;
    static constexpr int kMax = kMaxEntries, kInitial = 2;
    static constexpr const char* kKey = "queryvars";
    static constexpr int kTextBox = SVARP_TEXTBOX, kNSelect = SVARP_NSELECT, kTable = SVARP_TABLE;
    static constexpr int kTitleCtrl = SVARP_TITLE;
    static constexpr MsgFlagsCtrls kFlags{SVARP_ALIGN, SVARP_FONT, SVARP_BOLD, SVARP_PITCH};
    static void InstallExtra(int) {}
    STEP_OWN_FUNCTIONS;
};
using Step = TableDialogStep<Traits>;
auto& g_panels = StepType<Traits>::panels;

bool ResizeEntries(SetVarsRecord* r, int n, bool keep) { return Step::Resize(r, n, keep); }

// Lists the queries numbered from 1, and reduces kind to 0 or 1 so that it can index the two
// names.
void Traits::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    DescribeWindow(r, out);
    out.Printf("Запросы и переменные:\n");
    for (int i = 0; i < r->nSel; ++i) {
        const SetVarsEntry& e = r->entries[i];
        out.Printf("%d) %s\n   тип:%s, переменая:%s, значение:%s\n", i + 1, e.text,
                            kKindNames[e.kind ? 1 : 0], e.variable, e.value);
    }
}

// Table cells count from 1: entry 0 goes to row 1, with text, kind, variable and value in columns
// 1 to 4. ShowRows comes before the cells are written, because a cell can be set only in an
// existing row.
void Traits::Fill(Record* r, int p) {
    ShowHead(r, p);
    SetCtrlVal(p, SVARP_NOLOG, r->nolog ? 1 : 0);
    ShowRows(r, p);
    for (int i = 0; i < r->nSel; ++i) {
        const SetVarsEntry& e = r->entries[i];
        SetTableCellVal(p, SVARP_TABLE, MakePoint(1, i + 1), e.text);
        SetTableCellValFromIndex(p, SVARP_TABLE, MakePoint(2, i + 1), e.kind ? 1 : 0);
        SetTableCellVal(p, SVARP_TABLE, MakePoint(3, i + 1), e.variable);
        SetTableCellVal(p, SVARP_TABLE, MakePoint(4, i + 1), e.value);
    }
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
}

// Copies the panel into the record and returns the number of changes found, so 0 means nothing was
// edited. Columns must match those used by Fill.
int Traits::Read(Record* r, int p) {
    int changes = ReadHead(r, p) + UpdateIntFromCtrl(p, SVARP_NOLOG, &r->nolog);
    int rows = 0;
    changes += ReadRows(r, p, &rows);
    // Both limits matter: i must stay inside the entry array and inside the rows the table really
    // has.
    for (int i = 0; i < r->nSel && i < rows; ++i) {
        SetVarsEntry& e = r->entries[i];
        changes += UpdateStrFromCell(p, SVARP_TABLE, MakePoint(1, i + 1), e.text, sizeof e.text);
        char kind[64] = "";
        GetTableCellVal(p, SVARP_TABLE, MakePoint(2, i + 1), kind);
        // The cell gives back the shown name, not an index. Anything other than the yes/no name,
        // an empty cell included, becomes kind 1, a number.
        int k = std::strcmp(kind, kKindNames[0]) == 0 ? 0 : 1;
        if (k != e.kind) {
            e.kind = k;
            ++changes;
        }
        changes += UpdateStrFromCell(p, SVARP_TABLE, MakePoint(3, i + 1), e.variable, sizeof e.variable);
        changes += UpdateStrFromCell(p, SVARP_TABLE, MakePoint(4, i + 1), e.value, sizeof e.value);
    }
    // Not added to the total, so what ReadPlace picks up does not count as an edit.
    ReadPlace(r, p);
    return changes;
}

// Attribute names carry the zero-based entry index, so the first query is msg0, type0, var0 and
// value0. Load builds the same names, and a change here must be made there too.
int Traits::Save(Record* r, XmlElemHandle params) {
    SaveHead(r, params);
    XmlSetAttrInt(params, "nolog", r->nolog);
    XmlSetAttrInt(params, "nSel", r->nSel);
    char key[32];
    for (int i = 0; i < r->nSel; ++i) {
        const SetVarsEntry& e = r->entries[i];
        std::snprintf(key, sizeof key, "msg%d", i);
        XmlSetAttrStr(params, key, e.text);
        std::snprintf(key, sizeof key, "type%d", i);
        XmlSetAttrInt(params, key, e.kind);
        std::snprintf(key, sizeof key, "var%d", i);
        XmlSetAttrStr(params, key, e.variable);
        std::snprintf(key, sizeof key, "value%d", i);
        XmlSetAttrStr(params, key, e.value);
    }
    return 0;
}

int Traits::Load(Record* r, XmlElemHandle params) {
    LoadHead(r, params);
    int n = 0;
    XmlGetAttrInt(params, "nolog", &r->nolog);
    XmlGetAttrInt(params, "nSel", &n);
    // The array must have its size before the loop fills it. Old rows need not be kept, as the
    // loop reads each entry anew; a failed resize ends the load with -1.
    if (!ResizeEntries(r, n, false)) return -1;
    char key[32];
    for (int i = 0; i < r->nSel; ++i) {
        SetVarsEntry& e = r->entries[i];
        std::snprintf(key, sizeof key, "msg%d", i);
        XmlGetAttrStr(params, key, e.text, sizeof e.text);
        std::snprintf(key, sizeof key, "type%d", i);
        int kind = 0;
        XmlGetAttrInt(params, key, &kind);
        // Only the two kinds exist; any other number from a file asks for a number.
        e.kind = kind ? 1 : 0;
        std::snprintf(key, sizeof key, "var%d", i);
        XmlGetAttrStr(params, key, e.variable, sizeof e.variable);
        std::snprintf(key, sizeof key, "value%d", i);
        XmlGetAttrStr(params, key, e.value, sizeof e.value);
    }
    return 0;
}

// Passes on the window's result: 0 once all variables are stored, -1 on failure.
int Traits::Run(Record* r) {
    ShowStatus("запрос оператору...");
    return ShowSetVarsPanel(r->Title, r->text, r->msgflags, r->nolog, r->nSel, r->entries);
}

// ---- the query window ------------------------------------------------------------

int g_runPanel = 0;
// The window's number fields with their questions: OK takes no text that is no number.
struct NumberField {
    int control;
    // Own copy of the query text, used to tell the operator which field is wrong.
    std::string question;
};
std::vector<NumberField> g_numbers;

// Checks the number fields in window order and stops at the first bad one, so the operator
// corrects one field at a time. Only when all of them parse does the answer become 1. Check boxes
// need no test.
int CVICALLBACK OkCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || panel != g_runPanel) return 0;
    for (const NumberField& f : g_numbers) {
        char typed[256] = "";
        GetCtrlVal(panel, f.control, typed);
        double v = 0.0;
        if (ParseSiValue(typed, &v) > 0) continue;
        // The window stays and says why; the person mends the number.
        MsgBoxError("%s: \"%s\" не число.\nВведите число.", f.question.c_str(), typed);
        MsgPopupAnswer = -1;
        SetActivePanel(panel);
        SetActiveCtrl(panel, f.control);
        return 0;
    }
    MsgPopupAnswer = 1;
    return 0;
}

// Common error exit of ShowSetVarsPanel: it shows the text, discards the panel and resets the
// shared globals. It returns -1 so that callers can write return Fail(...). Panel 0 means that
// none was loaded.
int Fail(int panel, const char* text) {
    ShowStatusError("%s", text);
    if (panel > 0) DiscardPanel(panel);
    g_runPanel = 0;
    g_numbers.clear();
    return -1;
}

}  // namespace

static intptr_t queryvars_Query(int index) { return StepType<Traits>::Query(index); }
static const StepTypeRegistrar registered({.query = queryvars_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 100});

// Works in three passes over the same entries: build and check the controls, wait for the answer,
// then store. Syntax errors in the entries' start values are found in the first pass, before the
// operator sees a question to answer.
int ShowSetVarsPanel(const char* title, const char* message, uint32_t flags, int nolog, int count,
                     const SetVarsEntry* entries) {
    static const char kSyntax[] = "Ошибка синтаксиса";
    if (count <= 0 || !entries) return -1;
    int p = LoadPanel(0, "stepSetVars.uir", SVARRP);
    if (p <= 0) return Fail(0, "Недостаточно памяти для выполнения операции!");
    // Set before the controls exist, because OkCallback ignores events from other panels.
    g_runPanel = p;
    g_numbers.clear();
    const int size = MsgFlagsPointSize(flags);
    const char* font = (flags & DLG_FLAG_COURIER) ? "Courier New" : "Arial";
    int y = 10, W = 0;
    PlaceWindowMessage(p, SVARRP_MSG, title, message, flags, &y, &W);
    // Control ids by entry index, so the test hook and the storing pass can find the control of
    // each query.
    std::vector<int> ctrls(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        const SetVarsEntry& e = entries[i];
        if (std::strncmp(e.variable, "$$", 2) != 0) return Fail(p, kSyntax);
        int c = 0, labelLeft = 0, labelWidth = 0;
        if (e.kind == 0) {
            int32_t v = 0;
            // The start state is either an operand beginning with $$, which is evaluated now, or a
            // plain decimal integer. An empty value leaves v at 0 and the box unchecked.
            if (std::strncmp(e.value, "$$", 2) == 0) {
                char token[64];
                int length = 0, ok = 0;
                ParseIntOperand(e.value, token, 63, &length, &ok, &v);
                if (!ok) return Fail(p, kSyntax);
            } else if (e.value[0]) {
                char* end = nullptr;
                long n = std::strtol(e.value, &end, 10);
                // Rejects text without leading digits and text with anything but blanks after
                // them: "1 " passes, "1x" and "x" do not.
                if (end == e.value || *SkipBlanks(end)) return Fail(p, kSyntax);
                v = static_cast<int32_t>(n);
            }
            c = NewCtrl(p, CTRL_CHECK_BOX, e.text, y, 8);
            if (c <= 0) return Fail(p, "Недостаточно памяти для выполнения операции!");
            SetCtrlVal(p, c, v != 0 ? 1 : 0);
            // The box's text is its label, beside the box.
            labelWidth = SizeButtonToText(p, c, e.text, flags);
            labelLeft = 8 + 24;
        } else {
            char shown[64];
            // A literal is shown just as written and an empty value as 0; only a $$ operand is
            // replaced below by its current value.
            std::snprintf(shown, sizeof shown, "%s", e.value[0] ? e.value : "0");
            if (e.value[0]) {
                char token[64];
                int length = 0, ok = 0;
                double v = 0.0;
                ParseNumOperand(e.value, token, 63, &length, &ok, &v);
                if (!ok) return Fail(p, kSyntax);
                if (std::strncmp(e.value, "$$", 2) == 0) std::snprintf(shown, sizeof shown, "%s", FormatExpValue(v));
            }
            c = NewCtrl(p, CTRL_STRING, e.text, y, 8);
            if (c <= 0) return Fail(p, "Недостаточно памяти для выполнения операции!");
            // Registers the field for the check in OkCallback; without this, OK would accept text
            // that is no number.
            g_numbers.push_back({c, e.text});
            SetCtrlAttribute(p, c, ATTR_MAX_ENTRY_LENGTH, 63);
            SetCtrlAttribute(p, c, ATTR_TEXT_FONT, font);
            SetCtrlAttribute(p, c, ATTR_TEXT_POINT_SIZE, size);
            SetCtrlVal(p, c, shown);
            int w = 0;
            GetCtrlAttribute(p, c, ATTR_WIDTH, &w);
            labelLeft = w + 12;
            SetCtrlAttribute(p, c, ATTR_LABEL_POINT_SIZE, size);
            SetCtrlAttribute(p, c, ATTR_LABEL_FONT, font);
            SetCtrlAttribute(p, c, ATTR_LABEL_LEFT, labelLeft);
            SetCtrlAttribute(p, c, ATTR_LABEL_TOP, y);
        }
        ctrls[static_cast<size_t>(i)] = c;
        // Read only now, since the font and point size set above change the label's width. A check
        // box already got its width from SizeButtonToText.
        if (e.kind != 0) GetCtrlAttribute(p, c, ATTR_LABEL_WIDTH, &labelWidth);
        int h = 0;
        GetCtrlAttribute(p, c, ATTR_HEIGHT, &h);
        // Keeps the widest row: a check box with text 100 wide needs 32 + 100 + 12 = 144.
        W = std::max(W, labelLeft + labelWidth + 12);
        y += h + 10;
    }
    // The window is never narrower than 200: a W of 150 gives 200, and 300 gives 324.
    W = W < 176 ? 200 : W + 24;
    PlaceWindowFoot(p, SVARRP_OK, OkCallback, SVARRP_MSG, y, W);

    WaitWindowAnswer(p, [&] {
        // Each query is offered in turn; the first one not answered leaves
        // the rest of the window to the test's clicks.
        for (int i = 0; i < count; ++i) {
            char typed[64] = "";
            if (!OfferWindowToHook(title, entries[i].text, typed, sizeof typed)) return;
            if (entries[i].kind == 0)
                SetCtrlVal(p, ctrls[static_cast<size_t>(i)],
                           (typed[0] && std::strcmp(typed, "0") != 0 && std::strcmp(typed, "Нет") != 0) ? 1 : 0);
            else if (typed[0])  // an empty answer leaves the number proposed
                SetCtrlVal(p, ctrls[static_cast<size_t>(i)], typed);
        }
        // Reached only if the hook answered every query. It sets the answer directly, without the
        // check in OkCallback, so the storing pass parses the numbers again.
        MsgPopupAnswer = 1;
    });

    if (!nolog) LogMsg(LOG_TEXT, "Установка переменных:\n");
    // Values are stored in list order, so if two queries name the same variable, the later one
    // wins.
    for (int i = 0; i < count; ++i) {
        const SetVarsEntry& e = entries[i];
        char name[64];
        int length = 0;
        // The pointer returned is where the text after the name goes on, and an array index in
        // brackets is looked for there.
        const char* after = NextToken(e.variable, name, 31, &length);
        NumVar* var = LookupNumVar(name, 1);
        if (!var) return Fail(p, "Недостаточно памяти для выполнения операции!");
        int index = 0;
        // A variable with no values yet becomes a single one backed by its own inline storage, so
        // that the write to values[index] has a place to go.
        if (var->count == 0) {
            var->count = 1;
            var->values = &var->inlineValue;
        } else if (*SkipBlanks(after) == '[') {
            // A result of -2 is reported as an index outside the array, any other negative one as
            // a syntax error. Without a bracket, index stays 0 and the first element is set.
            ParseArrayIndex(SkipBlanks(after), var->count, &index);
            if (index == -2) return Fail(p, "Индекс за пределами массива");
            if (index < 0) return Fail(p, kSyntax);
        }
        const int c = ctrls[static_cast<size_t>(i)];
        if (e.kind == 0) {
            int on = 0;
            GetCtrlVal(p, c, &on);
            var->values[index] = on ? 1.0 : 0.0;
            if (!nolog) LogMsg(LOG_TEXT, "    %s = %s\n", e.text, var->values[index] > 0.1 ? "Да" : "Нет");
        } else {
            char typed[256] = "";
            GetCtrlVal(p, c, typed);
            double v = 0.0;
            if (ParseSiValue(typed, &v) <= 0) return Fail(p, kSyntax);
            var->values[index] = v;
            if (!nolog) LogMsg(LOG_TEXT, "    %s = %s\n", e.text, typed);
        }
    }
    // The panel goes only after the loop, which still reads the answers from its controls.
    DiscardPanel(p);
    g_runPanel = 0;
    g_numbers.clear();
    return 0;
}
