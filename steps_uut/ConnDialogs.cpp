// The connection editor's builders: the one-connector dialog, the adapter
// dialog and the generator of all connections one to one; and the renaming
// editor's dialog for one instrument connector. Each writes statements at
// the end of its editor's text box, as one change of the box's history.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "stepTranslateInstrChans.h"
#include "stepTranslateInstrCon.h"
#include "steps_uut/StepsUut.h"
#include "steps/StepCommon.h"
#include "steps_uut/uut_internal.h"

namespace {

constexpr char kPanelFile[] = "stepTranslateInstrCon.uir";
constexpr int32_t kNoMark = 0x12345678;

int g_ok2ask = 0, g_xok2ask = 0, g_name2name = 0;
int32_t g_jacksMark = kNoMark, g_crossMark = kNoMark;
// The editor panel and text box the open dialog writes to.
int g_editor = 0, g_editorBox = TICP_TEXTBOX;
// Set when the open dialog is done.
bool g_done = false;

// A typed name without the blanks around it.
std::string FieldText(int panel, int control) {
    std::string s = CtrlText(panel, control);
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(a, b - a);
}

// The number a step field holds; 0 or none gives 1.
int StepOf(const std::string& s) {
    const int v = static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
    return v == 0 ? 1 : v;
}

void* PanelData(int panel) {
    void* data = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
    return data;
}

// Appends text to the editor's text box as a line of its own.
void AppendToEditor(const std::string& text) {
    if (g_editor <= 0 || text.empty()) return;
    const std::string box = CtrlText(g_editor, g_editorBox);
    std::string line;
    if (!box.empty() && box.back() != '\n') line = "\n";
    line += text;
    if (line.back() != '\n') line += '\n';
    SetCtrlVal(g_editor, g_editorBox, line.c_str());
    RecordToolTextChange(g_editor, g_editorBox);
}

// Shows the loaded dialog modally until one of its buttons ends it.
void RunModal(int panel) {
    g_done = false;
    ConnBuilderDialog = panel;
    InstallPopup(panel);
    while (!g_done && !TerminationSignal.load()) PumpEventsWait(kPumpWaitSlice);
    RemovePopup(0);
    ConnBuilderDialog = 0;
}

// Ends the open dialog: no step left to write for.
int EndDialog(int panel) {
    SetPanelAttribute(panel, ATTR_CALLBACK_DATA, static_cast<void*>(nullptr));
    g_done = true;
    return 0;
}

// A dialog's insert button: its statement built again (the preview shown
// again when there is none) and appended to the editor, the dialog ended.
int InsertStatement(int panel, bool (*statement)(int, std::string*), void (*preview)(int)) {
    std::string s;
    if (!statement(panel, &s)) {
        preview(panel);
        return 0;
    }
    preview(panel);
    AppendToEditor(s);
    return EndDialog(panel);
}

bool IsNameChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0xC0 ||
           c == 0xA8 || c == 0xB8;
}

// A connector name as the connection language reads one: name characters,
// with '-' or '.' only between them; at most 31 characters.
bool IsConnectorName(const std::string& s) {
    if (s.empty() || s.size() > 31 || !IsNameChar(static_cast<unsigned char>(s[0]))) return false;
    for (size_t i = 1; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (IsNameChar(c)) continue;
        if ((c == '-' || c == '.') && i + 1 < s.size() && IsNameChar(static_cast<unsigned char>(s[i + 1]))) continue;
        return false;
    }
    return true;
}

// The contact names of a run as the connection language expands its range
// text; false when a name could not be written there (a negative number).
bool RunNames(const char* first, int step, int count, int kind, std::vector<std::string>* names) {
    names->clear();
    if (kind == 1 || kind == 2) {
        size_t d = 0;
        while (first[d] && !(first[d] >= '0' && first[d] <= '9')) ++d;
        const std::string prefix = kind == 2 ? std::string(first, d) : std::string();
        const long long n0 = std::strtoll(first + d, nullptr, 10);
        for (int i = 0; i < count; ++i) {
            const long long n = n0 + static_cast<long long>(i) * step;
            if (n < 0) return false;
            names->push_back(prefix + std::to_string(n));
        }
        return true;
    }
    const size_t len = std::strlen(first);
    for (int i = 0; i < count; ++i) {
        if (kind == 3) names->push_back(std::string(1, static_cast<char>(static_cast<unsigned char>(first[0]) + i * step)));
        else if (kind == 5) names->push_back(std::string(2, static_cast<char>(static_cast<unsigned char>(first[0]) + i * step)));
        else
            names->push_back(std::string(first, len - 1) +
                             static_cast<char>(static_cast<unsigned char>(first[len - 1]) + i * step));
    }
    return true;
}

// The range text of a run, or false when BuildRangeText refuses it.
bool RangeText(const char* first, int step, int count, int kind, std::string* out) {
    std::vector<char> buf(static_cast<size_t>(count) * 72 + 64);
    int32_t k = kind;
    char* end = BuildRangeText(buf.data(), first, step, count, &k);
    if (k < 0) return false;
    out->assign(buf.data(), end);
    return true;
}

int FindInstrJack(const std::string& name) {
    for (int i = 0; i < InstrJackCount; ++i)
        if (ChanCollate(InstrJackList[i]->name, name.c_str()) == 0) return i;
    return -1;
}

const JackTypeEntry* JackType(int index) { return UsableJackType(index); }

const CrossEntry* Adapter(int index) {
    if (index < 0 || index >= CrossLibrary.count) return nullptr;
    auto* e = reinterpret_cast<const CrossEntry*>(CrossLibrary.entries[index]);
    return e && !e->invalidText ? e : nullptr;
}

// The n-th name of a NUL-separated list closed by an empty name.
const char* NthName(const char* list, int n) {
    for (int i = 0; list && *list; ++i, list += std::strlen(list) + 1)
        if (i == n) return list;
    return "";
}

// ===== the one-connector dialog ==========================================================

// The statement the dialog's fields give; false when they form none that
// translates.
bool OneConnectorStatement(int p, std::string* out) {
    out->clear();
    int useDb = 0, count = 0;
    GetCtrlVal(p, OK2ASK_USE_DB_JACKS, &useDb);
    int step1 = 1;
    std::string first1, dbText;
    if (useDb) {
        int index = -1;
        if (GetCtrlIndex(p, OK2ASK_DB_JACKS, &index) < 0 || index < 0) return false;
        int value = -1;
        GetValueFromIndex(p, OK2ASK_DB_JACKS, index, &value);
        const JackTypeEntry* type = JackType(value);
        if (!type) return false;
        count = type->contactCount;
        dbText = JackTypeListText(type);
    } else {
        step1 = StepOf(FieldText(p, OK2ASK_STEP1));
        first1 = FieldText(p, OK2ASK_X1_C1);
        GetCtrlVal(p, OK2ASK_COUNT, &count);
    }
    const int step2 = StepOf(FieldText(p, OK2ASK_STEP2));
    const std::string x1 = FieldText(p, OK2ASK_X1), x2 = FieldText(p, OK2ASK_X2), c2 = FieldText(p, OK2ASK_X2_C1);
    if (x1.empty() || x2.empty()) return false;
    int jack = FindInstrJack(x2);
    if (jack < 0) return false;
    const std::string firstChannel = c2.empty() ? x2 : x2 + ":" + c2;
    if (!InstrChannelExists(firstChannel.c_str())) return false;
    if (!IsConnectorName(x1) || count < 1) return false;

    int kind1 = ClassifyContactName(first1.c_str());
    if (useDb) {
        kind1 = dbText.empty() ? 0 : 1;
        if (count == 1) first1 = dbText;
    }
    const int kind2 = ClassifyContactName(c2.c_str());
    std::string s;
    if (count == 1) {
        // One UUT point: a bare connector names a one-word point, which a
        // keyword of the language can't be.
        if (kind1 == 0) {
            if (CompareNamesNoCase(x1.c_str(), "линия") == 0 || CompareNamesNoCase(x1.c_str(), "сообщение") == 0)
                return false;
            s = x1 + " = ";
        } else {
            if (x1.size() + 1 + first1.size() > 30) return false;
            s = x1 + ":" + first1 + " = ";
        }
        s += kind2 == 0 ? x2 + ";" : x2 + ":" + c2 + ";";
        *out = s;
        return true;
    }
    if (kind1 == 0 || kind2 == 0) return false;
    s = x1 + ":";
    if (useDb) {
        s += dbText + " = ";
    } else {
        std::string range;
        std::vector<std::string> names;
        if (!RangeText(first1.c_str(), step1, count, kind1, &range)) return false;
        if (!RunNames(first1.c_str(), step1, count, kind1, &names)) return false;
        for (const std::string& n : names)
            if (x1.size() + 1 + n.size() > 30) return false;
        s += range + " = ";
    }
    // The channels from the chosen one on, over the following connectors
    // of the list; every one of them must exist.
    int remaining = count;
    std::string connector = x2, first = c2;
    int kind = kind2;
    while (true) {
        const int n = std::min(remaining, InstrJackList[jack]->pinCount);
        std::string range;
        std::vector<std::string> names;
        if (kind == 0 || !RangeText(first.c_str(), step2, n, kind, &range)) return false;
        if (!RunNames(first.c_str(), step2, n, kind, &names)) return false;
        for (const std::string& pin : names)
            if (!InstrChannelExists((connector + ":" + pin).c_str())) return false;
        s += connector + ":" + range;
        remaining -= n;
        if (remaining <= 0) break;
        // The connectors ran out before the contacts did: no statement.
        if (++jack >= InstrJackCount) return false;
        connector = InstrJackList[jack]->name;
        first = InstrJackList[jack]->pinCount > 0 ? InstrJackList[jack]->pins[0] : "";
        kind = ClassifyContactName(first.c_str());
        s += ", ";
    }
    *out = s + ";";
    return true;
}

void RebuildPreview(int p) {
    std::string s;
    const bool ok = OneConnectorStatement(p, &s);
    ResetTextBox(p, OK2ASK_TEXT, ok ? s.c_str() : "");
    SetCtrlAttribute(p, OK2ASK_CREATE, ATTR_DIMMED, ok ? 0 : 1);
}

// The library's fields in place of the contact fields, or back.
void ApplyUseDbJacks(int p) {
    int on = 0;
    GetCtrlVal(p, OK2ASK_USE_DB_JACKS, &on);
    SetCtrlAttribute(p, OK2ASK_DB_JACKS, ATTR_VISIBLE, on);
    for (int c : {OK2ASK_COUNT, OK2ASK_X1_C1, OK2ASK_STEP1, OK2ASK_LISTSTEP1, OK2ASK_TXTOK1})
        SetCtrlAttribute(p, c, ATTR_VISIBLE, on ? 0 : 1);
    if (on) RebuildPreview(p);
}

void RefillJackTypes(int p) {
    ClearListCtrl(p, OK2ASK_DB_JACKS);
    int items = 0;
    for (int i = 0; i < JacksLibrary.count; ++i)
        if (const JackTypeEntry* e = JackType(i)) InsertListItem(p, OK2ASK_DB_JACKS, items++, e->name, i);
    if (items == 0) {
        SetCtrlVal(p, OK2ASK_USE_DB_JACKS, 0);
        SetCtrlAttribute(p, OK2ASK_USE_DB_JACKS, ATTR_DIMMED, 1);
    } else {
        SetCtrlAttribute(p, OK2ASK_USE_DB_JACKS, ATTR_DIMMED, 0);
    }
    ApplyUseDbJacks(p);
}

void ListChanged(int p, int control) {
    int index = -1;
    if (control == OK2ASK_LISTX2) {
        if (GetCtrlIndex(p, control, &index) < 0 || index < 0) return;
        char label[64] = "";
        int jack = -1;
        GetLabelFromIndex(p, control, index, label);
        GetValueFromIndex(p, control, index, &jack);
        SetCtrlVal(p, OK2ASK_X2, label);
        FillJackContactList(p, OK2ASK_LISTX2_C1, jack);
        control = OK2ASK_LISTX2_C1;
    }
    if (control == OK2ASK_LISTX2_C1) {
        if (GetCtrlIndex(p, control, &index) < 0 || index < 0) return;
        char label[64] = "";
        GetLabelFromIndex(p, control, index, label);
        SetCtrlVal(p, OK2ASK_X2_C1, label);
    } else if (control == OK2ASK_LISTSTEP1 || control == OK2ASK_LISTSTEP2) {
        int v = 1;
        GetCtrlVal(p, control, &v);
        char text[16];
        std::snprintf(text, sizeof text, v < 0 ? "%d" : "+%d", v);
        SetCtrlVal(p, control == OK2ASK_LISTSTEP1 ? OK2ASK_STEP1 : OK2ASK_STEP2, text);
    }
    RebuildPreview(p);
}

// ===== the adapter dialog ================================================================

const CrossEntry* ChosenAdapter(int p) {
    int index = -1, value = -1;
    if (GetCtrlIndex(p, XOK2ASK_CROSS, &index) < 0 || index < 0) return nullptr;
    GetValueFromIndex(p, XOK2ASK_CROSS, index, &value);
    return Adapter(value);
}

// Column 2 of a table, row by row; an empty cell keeps the adapter's name.
std::vector<std::string> Column2(int p, int table) {
    int rows = 0;
    GetNumTableRows(p, table, &rows);
    std::vector<std::string> names;
    for (int r = 1; r <= rows; ++r) {
        char text[256] = "";
        GetTableCellVal(p, table, Point{2, r}, text);
        names.push_back(text);
    }
    return names;
}

void AdapterChanged(int p) {
    const CrossEntry* a = ChosenAdapter(p);
    if (!a) {
        ResetTextBox(p, XOK2ASK_TEXTBOX, "");
        return;
    }
    const std::vector<std::string> uut = Column2(p, XOK2ASK_OK_JACKS), instr = Column2(p, XOK2ASK_ASK_JACKS);
    std::vector<const char*> u, i;
    for (const std::string& s : uut) u.push_back(s.empty() ? nullptr : s.c_str());
    for (const std::string& s : instr) i.push_back(s.empty() ? nullptr : s.c_str());
    u.push_back(nullptr);
    i.push_back(nullptr);
    char* text = MakeCrossConnText(a, i.data(), u.data());
    ResetTextBox(p, XOK2ASK_TEXTBOX, text ? text : "");
    MemFree(text);
}

// The instrument connector each of the adapter's instrument-side connectors
// is plugged into at first: the station's connector of the same name, else
// the next one no other row has taken (-1 without connectors). A default
// never puts two of the adapter's connectors on one station connector while
// a free one is left.
std::vector<int> AdapterInstrDefaults(const CrossEntry* a) {
    std::vector<int> chosen(static_cast<size_t>(a->instrCount), -1);
    if (InstrJackCount <= 0) return chosen;
    std::vector<char> taken(static_cast<size_t>(InstrJackCount), 0);
    for (int r = 0; r < a->instrCount; ++r) {
        const int same = FindInstrJack(NthName(a->instrNames, r));
        if (same >= 0 && !taken[static_cast<size_t>(same)]) {
            chosen[static_cast<size_t>(r)] = same;
            taken[static_cast<size_t>(same)] = 1;
        }
    }
    int next = 0;
    for (int r = 0; r < a->instrCount; ++r) {
        if (chosen[static_cast<size_t>(r)] >= 0) continue;
        while (next < InstrJackCount && taken[static_cast<size_t>(next)]) ++next;
        // More of the adapter's connectors than the station has: the rest
        // stay on the first, and the insert warns about them.
        const int j = next < InstrJackCount ? next : 0;
        chosen[static_cast<size_t>(r)] = j;
        taken[static_cast<size_t>(j)] = 1;
    }
    return chosen;
}

void AdapterChosen(int p) {
    DeleteTableRows(p, XOK2ASK_OK_JACKS, 1, -1);
    DeleteTableRows(p, XOK2ASK_ASK_JACKS, 1, -1);
    if (const CrossEntry* a = ChosenAdapter(p)) {
        if (a->uutCount > 0) InsertTableRows(p, XOK2ASK_OK_JACKS, -1, a->uutCount, VAL_USE_MASTER_CELL_TYPE);
        for (int r = 0; r < a->uutCount; ++r) {
            SetTableCellVal(p, XOK2ASK_OK_JACKS, Point{1, r + 1}, NthName(a->uutNames, r));
            SetTableCellVal(p, XOK2ASK_OK_JACKS, Point{2, r + 1}, "");
        }
        if (a->instrCount > 0) InsertTableRows(p, XOK2ASK_ASK_JACKS, -1, a->instrCount, VAL_USE_MASTER_CELL_TYPE);
        const std::vector<int> chosen = AdapterInstrDefaults(a);
        for (int r = 0; r < a->instrCount; ++r) {
            SetTableCellVal(p, XOK2ASK_ASK_JACKS, Point{1, r + 1}, NthName(a->instrNames, r));
            for (int j = 0; j < InstrJackCount; ++j)
                InsertTableCellRingItem(p, XOK2ASK_ASK_JACKS, Point{2, r + 1}, -1, InstrJackList[j]->name);
            if (chosen[static_cast<size_t>(r)] >= 0)
                SetTableCellVal(p, XOK2ASK_ASK_JACKS, Point{2, r + 1}, InstrJackList[chosen[static_cast<size_t>(r)]]->name);
        }
    }
    AdapterChanged(p);
}

// ===== the renaming dialog ===============================================================

// The renaming statement of the dialog's fields for a run of channels of
// one instrument connector (configured names); false when they form none.
bool RenamingStatement(int p, std::string* out) {
    out->clear();
    const std::string x1 = FieldText(p, NAME2NAME_X1), c1 = FieldText(p, NAME2NAME_X1_C1);
    const std::string x2 = FieldText(p, NAME2NAME_X2), c2 = FieldText(p, NAME2NAME_X2_C1);
    if (x1.empty() || x2.empty()) return false;
    const int jack = FindInstrJack(x2);
    if (jack < 0) return false;
    int count = 1;
    GetCtrlVal(p, NAME2NAME_COUNT, &count);
    if (count > InstrJackList[jack]->pinCount) {
        count = InstrJackList[jack]->pinCount;
        SetCtrlVal(p, NAME2NAME_COUNT, count);
    }
    if (!InstrChannelExists((c2.empty() ? x2 : x2 + ":" + c2).c_str())) return false;
    if (count == 1) {
        *out = (c1.empty() ? x1 : x1 + ":" + c1) + " = " + (c2.empty() ? x2 : x2 + ":" + c2) + ";";
        return true;
    }
    if (c1.empty() || c2.empty()) return false;
    std::string newRange, oldRange;
    if (!RangeText(c1.c_str(), 1, count, ClassifyContactName(c1.c_str()), &newRange) ||
        !RangeText(c2.c_str(), 1, count, ClassifyContactName(c2.c_str()), &oldRange))
        return false;
    *out = x1 + ":" + newRange + " = " + x2 + ":" + oldRange + ";";
    return true;
}

void RebuildRenamingPreview(int p) {
    std::string s;
    const bool ok = RenamingStatement(p, &s);
    ResetTextBox(p, NAME2NAME_TEXT, ok ? s.c_str() : "");
    SetCtrlAttribute(p, NAME2NAME_CREATE, ATTR_DIMMED, ok ? 0 : 1);
}

// A choice in the connector ring goes on as a choice in the contact ring.
void RenamingListChanged(int p, int control) {
    int index = -1;
    char label[64] = "";
    if (control == NAME2NAME_LISTX2) {
        if (GetCtrlIndex(p, control, &index) < 0 || index < 0) return;
        int jack = -1;
        GetLabelFromIndex(p, control, index, label);
        GetValueFromIndex(p, control, index, &jack);
        SetCtrlVal(p, NAME2NAME_X2, label);
        FillJackContactList(p, NAME2NAME_LISTX2_C1, jack);
        control = NAME2NAME_LISTX2_C1;
    }
    if (control == NAME2NAME_LISTX2_C1) {
        if (GetCtrlIndex(p, control, &index) < 0 || index < 0) return;
        GetLabelFromIndex(p, control, index, label);
        SetCtrlVal(p, NAME2NAME_X2_C1, label);
    }
    RebuildRenamingPreview(p);
}

int LoadDialog(int* panel, int resource, const char* file = kPanelFile) {
    if (*panel <= 0) *panel = LoadPanel(0, file, resource);
    return *panel;
}

}  // namespace

int ConnBuilderDialog = 0;

void ResetConnBuilderDialogs() {
    for (int* panel : {&g_ok2ask, &g_xok2ask, &g_name2name}) {
        if (*panel > 0) DiscardPanel(*panel);
        *panel = 0;
    }
    g_jacksMark = g_crossMark = kNoMark;
    g_editor = 0;
    g_editorBox = TICP_TEXTBOX;
    g_done = false;
}

// ===== opening the builders ================================================================

void OpenOneConnectorDialog(StepRecord* record, int editorPanel) {
    const int p = LoadDialog(&g_ok2ask, OK2ASK);
    if (p <= 0) return;
    g_editor = editorPanel;
    g_editorBox = TICP_TEXTBOX;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(record));
    if (JacksLibrary.changeCounter != g_jacksMark) {
        g_jacksMark = JacksLibrary.changeCounter;
        RefillJackTypes(p);
    }
    BuildInstrJacksList(1);
    ResetTextBox(p, OK2ASK_TEXT, "");
    SetCtrlAttribute(p, OK2ASK_CREATE, ATTR_DIMMED, 1);
    FillInstrJackList(p, OK2ASK_LISTX2, 1);
    ProcessSystemEvents();
    int items = 0;
    GetNumListItems(p, OK2ASK_LISTX2, &items);
    if (items > 0) SetCtrlIndex(p, OK2ASK_LISTX2, 0);
    ListChanged(p, OK2ASK_LISTX2);
    RunModal(p);
}

void OpenAdapterDialog(StepRecord* record, int editorPanel) {
    const int p = LoadDialog(&g_xok2ask, XOK2ASK);
    if (p <= 0) return;
    g_editor = editorPanel;
    g_editorBox = TICP_TEXTBOX;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(record));
    BuildInstrJacksList(1);
    if (CrossLibrary.changeCounter != g_crossMark) {
        g_crossMark = CrossLibrary.changeCounter;
        ClearListCtrl(p, XOK2ASK_CROSS);
        int items = 0;
        for (int i = 0; i < CrossLibrary.count; ++i)
            if (const CrossEntry* a = Adapter(i)) InsertListItem(p, XOK2ASK_CROSS, items++, a->name, i);
    }
    AdapterChosen(p);
    RunModal(p);
}

void OpenChanRenameDialog(StepRecord* record, int editorPanel) {
    const int p = LoadDialog(&g_name2name, NAME2NAME, "stepTranslateInstrChans.uir");
    if (p <= 0) return;
    g_editor = editorPanel;
    g_editorBox = TICHP_TEXTBOX;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(record));
    BuildInstrJacksList(1);
    ResetTextBox(p, NAME2NAME_TEXT, "");
    SetCtrlAttribute(p, NAME2NAME_CREATE, ATTR_DIMMED, 1);
    FillInstrJackList(p, NAME2NAME_LISTX2, 2);
    ProcessSystemEvents();
    int items = 0;
    GetNumListItems(p, NAME2NAME_LISTX2, &items);
    if (items > 0) SetCtrlIndex(p, NAME2NAME_LISTX2, 0);
    RenamingListChanged(p, NAME2NAME_LISTX2);
    RunModal(p);
}

// A numbered pin as the connection language writes one: the letters
// before the number, and the number without leading zeros.
static bool NumberedPin(const char* pin, std::string* prefix, long* n) {
    size_t d = 0;
    while (pin[d] && !(pin[d] >= '0' && pin[d] <= '9')) ++d;
    if (!pin[d]) return false;
    *prefix = std::string(pin, d);
    *n = std::strtol(pin + d, nullptr, 10);
    return *prefix + std::to_string(*n) == pin;
}

// Runs of consecutive numbers joined with "/": 1-10/12. A run joins only
// pins that its range text gives back, one prefix and no gap.
static std::string OneToOnePins(const InstrJackEntry* e) {
    std::string out;
    int i = 0;
    while (i < e->pinCount) {
        std::string prefix, next;
        long n0 = 0, n = 0;
        int len = 1;
        if (NumberedPin(e->pins[i], &prefix, &n0))
            while (i + len < e->pinCount && NumberedPin(e->pins[i + len], &next, &n) && next == prefix && n == n0 + len)
                ++len;
        if (!out.empty()) out += '/';
        if (len == 1) {
            out += e->pins[i];
        } else {
            std::string range;
            if (!RangeText(e->pins[i], 1, len, ClassifyContactName(e->pins[i]), &range)) return std::string();
            out += range;
        }
        i += len;
    }
    return out;
}

void BuildAllOneToOne(int editorPanel) {
    if (BuildInstrJacksList(1) < 0 || InstrJackCount == 0) return;
    if (CtrlText(editorPanel, TICP_TEXTBOX).size() >= 2 &&
        !MsgBoxYesNo("%s", "Заменить содержимое окна описания соединений?"))
        return;
    std::string text;
    for (int j = 0; j < InstrJackCount; ++j) {
        const InstrJackEntry* e = InstrJackList[j];
        const char* c = e->name;
        const int n = e->pinCount;
        if (n < 1) continue;
        const int k = ClassifyContactName(e->pins[0]);
        std::string pins;
        if (n == 1) {
            text += k == 0 ? std::string(c) + " = " + c + ";\n"
                           : std::string(c) + ":" + e->pins[0] + " = " + c + ":" + e->pins[0] + ";\n";
            continue;
        }
        if (k == 0) continue;
        if (k >= 3) {
            if (!RangeText(e->pins[0], 1, n, k, &pins)) continue;
            // The range names the connector's contacts only when they run
            // without a gap (in whatever order the list sorts them).
            std::vector<std::string> names;
            RunNames(e->pins[0], 1, n, k, &names);
            bool all = true;
            for (const std::string& name : names) {
                bool found = false;
                for (int i = 0; i < n && !found; ++i) found = ChanCollate(name.c_str(), e->pins[i]) == 0;
                all = all && found;
            }
            if (!all) continue;
        } else {
            pins = OneToOnePins(e);
            if (pins.empty()) continue;
        }
        // A UUT point name of a numbered pin holds at most 30 characters.
        bool fits = true;
        for (int i = 0; i < n && fits; ++i) fits = std::strlen(c) + 1 + std::strlen(e->pins[i]) <= 30;
        if (!fits) continue;
        text += std::string(c) + ":" + pins + " = " + c + ":" + pins + ";\n";
    }
    ResetTextBox(editorPanel, TICP_TEXTBOX, text.c_str());
    RecordToolTextChange(editorPanel, TICP_TEXTBOX);
}

// ===== dialog callbacks =====================================================================

int ok2askUseDbJacks(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED || !PanelData(panel)) return 0;
    ApplyUseDbJacks(panel);
    return 0;
}

int ok2askListChange(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED || !PanelData(panel)) return 0;
    ListChanged(panel, control);
    return 0;
}

int ok2askChange(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED || !PanelData(panel)) return 0;
    RebuildPreview(panel);
    return 0;
}

int ok2askCreate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !PanelData(panel)) return 0;
    return InsertStatement(panel, OneConnectorStatement, RebuildPreview);
}

int ok2askClose(int panel, int, int event, void*, int, int) { return event == EVENT_COMMIT ? EndDialog(panel) : 0; }

int xok2askCross(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    AdapterChosen(panel);
    return 0;
}

int xok2askChange(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    AdapterChanged(panel);
    return 0;
}

int xok2askCopyNames(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int rows = 0;
    GetNumTableRows(panel, XOK2ASK_OK_JACKS, &rows);
    for (int r = 1; r <= rows; ++r) {
        char name[256] = "";
        GetTableCellVal(panel, XOK2ASK_OK_JACKS, Point{1, r}, name);
        SetTableCellVal(panel, XOK2ASK_OK_JACKS, Point{2, r}, name);
    }
    AdapterChanged(panel);
    return 0;
}

int xok2askCreate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !PanelData(panel)) return 0;
    // Two of the adapter's connectors on one station connector join two
    // UUT connectors' contacts: asked before it goes into the editor.
    const std::vector<std::string> instr = Column2(panel, XOK2ASK_ASK_JACKS);
    for (size_t i = 0; i < instr.size(); ++i)
        for (size_t k = i + 1; k < instr.size(); ++k) {
            if (instr[i].empty() || ChanCollate(instr[i].c_str(), instr[k].c_str()) != 0) continue;
            char first[256] = "", second[256] = "";
            GetTableCellVal(panel, XOK2ASK_ASK_JACKS, Point{1, static_cast<int>(i) + 1}, first);
            GetTableCellVal(panel, XOK2ASK_ASK_JACKS, Point{1, static_cast<int>(k) + 1}, second);
            if (!MsgBoxYesNo("Разъемы переходника %s и %s подключены к одному разъему инструмента %s.\n"
                             "Вставить соединения так?",
                             first, second, instr[i].c_str()))
                return 0;
            i = k = instr.size();
        }
    AppendToEditor(CtrlText(panel, XOK2ASK_TEXTBOX));
    return EndDialog(panel);
}

int xok2askClose(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    g_done = true;
    return 0;
}



int name2nameListChange(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED || !PanelData(panel)) return 0;
    RenamingListChanged(panel, control);
    return 0;
}

int name2nameChange(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED || !PanelData(panel)) return 0;
    RebuildRenamingPreview(panel);
    return 0;
}

int name2nameCreate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !PanelData(panel)) return 0;
    return InsertStatement(panel, RenamingStatement, RebuildRenamingPreview);
}

int name2nameClose(int panel, int, int event, void*, int, int) { return event == EVENT_COMMIT ? EndDialog(panel) : 0; }

int HidePopupOnCommit(int panel, int event) {
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

int StopRunOnCommit(int panel, int control, int event) {
    if (event != EVENT_COMMIT) return 0;
    mp_Stop(panel, control, event, nullptr, 0, 0);
    if (StopRequested) HidePanel(panel);
    return 0;
}
