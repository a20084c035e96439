// The report-template variable query step: the operator types or picks the
// value of one report-template parameter (a serial number, a fixture name).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "stepLogVarPopup.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

// Asks the operator for a text and stores it as the value of a report-template parameter. Run
// checks the parameter's name, takes the variants from the record or from a file, and opens the
// window with ShowLogVarPanel. The window leaves its text in this buffer, and Run passes it to
// SetTemplateParamValue. The window's callbacks share the panel and control handles kept in
// globals, so one window can be served at a time, and they report through MsgPopupAnswer. The
// editor part fills, reads, saves and loads the same record.
char LogVarAnswer[LOG_VAR_ANSWER_SIZE] = "";

namespace {

// Limits the variants kept in the record; ReadVariantsFile sizes its array by the file's lines
// instead.
constexpr int kMaxVariants = 256;
using Variant = char[128];

struct LogVarPopupRecord {
    StepRecord head;
    char Title[256];
    uint32_t msgflags;
    char varName[256];
    // Nonzero means the variants are read from the file at each run, and the values below are not
    // used.
    int32_t use_file;
    char file[MAX_PATHNAME_LEN];
    // Loops over values run up to this count, so the two must change together, which is why
    // resizing goes through ResizeValues. Zero means the operator types the value freely.
    int32_t nSel;
    Variant* values;
    STEP_TEXT_FIELDS;  // text: the message
};

// Takes the state from the controls, not from the record, so it follows the operator's edits at
// once. The file fields and the variant fields exclude each other, and the table also needs a
// nonzero count.
void ApplyVisibility(int panel) {
    int useFile = 0, n = 0;
    GetCtrlVal(panel, LVARP_USEFILE, &useFile);
    GetCtrlVal(panel, LVARP_NSELECT, &n);
    ShowCtrls(panel, {LVARP_FILE, LVARP_FILE_BROWSE}, useFile);
    ShowCtrls(panel, {LVARP_NSELECT, LVARP_SELECTMSG}, !useFile);
    ShowCtrls(panel, {LVARP_TABLE}, !useFile && n != 0);
}

int CVICALLBACK UseFileCallback(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ApplyVisibility(panel);
    return 0;
}

int CVICALLBACK BrowseCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char current[MAX_PATHNAME_LEN] = "";
    GetCtrlVal(panel, LVARP_FILE, current);
    char path[MAX_PATHNAME_LEN] = "";
    int r = FileSelectPopup("", current[0] ? current : "*.qrxprog", "*.txt", "Загружать варианты из файла",
                            VAL_OK_BUTTON, 0, 0, 1, 0, path);
    // A cancelled dialog leaves the file field as it was.
    if (r > 0 && path[0]) {
            SetCtrlVal(panel, LVARP_FILE, path);
    }
    return 0;
}

struct Traits : TableDialogStep<Traits> {
    static constexpr const char* kTitle = "Окно запроса переменной шаблона протокола";
    static constexpr const char* kPanelFile = "stepLogVarPopup.uir";
    static constexpr int kPanel = LVARP;
    using Record = LogVarPopupRecord;
    using Item = Variant;
    // A pointer to the member lets the shared base reach this record's array without knowing its
    // name.
    static constexpr Item* Record::*kItems = &Record::values;
    static constexpr int kMax = kMaxVariants, kInitial = 0;
    static constexpr const char* kKey = "logvarpopup";
    static constexpr int kTextBox = LVARP_TEXTBOX, kNSelect = LVARP_NSELECT, kTable = LVARP_TABLE;
    static constexpr int kTitleCtrl = LVARP_TITLE;
    static constexpr MsgFlagsCtrls kFlags{LVARP_ALIGN, LVARP_FONT, LVARP_BOLD, LVARP_PITCH};
    static void InstallExtra(int panel) {
        InstallCtrlCallback(panel, LVARP_USEFILE, UseFileCallback, nullptr);
        InstallCtrlCallback(panel, LVARP_FILE_BROWSE, BrowseCallback, nullptr);
    }
    STEP_OWN_FUNCTIONS;
};
using Step = TableDialogStep<Traits>;
auto& g_panels = StepType<Traits>::panels;

bool ResizeValues(LogVarPopupRecord* r, int n, bool keep) { return Step::Resize(r, n, keep); }

void Traits::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Printf("Переменная шаблона протокола: %s\n", r->varName);
    DescribeWindow(r, out);
    if (r->use_file) {
        out.Printf("Загрузка вариантов выбора из файла \"%s\"\n", r->file);
    } else if (r->nSel <= 0) {
        out.Printf("Способ ввода: ввод строки оператором\n");
    } else {
        out.Printf("Способ ввода: выбор из вариантов:\n");
        for (int i = 0; i < r->nSel; ++i) out.Printf("%d) %s\n", i + 1, r->values[i]);
    }
}

void Traits::Fill(Record* r, int p) {
    ShowHead(r, p);
    SetCtrlVal(p, LVARP_VARNAME, r->varName);
    SetCtrlVal(p, LVARP_USEFILE, r->use_file ? 1 : 0);
    SetCtrlVal(p, LVARP_FILE, r->file);
    ShowRows(r, p);
    // Table cells count from 1 and the array from 0, so values[0] goes to column 1, row 1.
    for (int i = 0; i < r->nSel; ++i) SetTableCellVal(p, LVARP_TABLE, MakePoint(1, i + 1), r->values[i]);
    // Has to follow the filling above, because it reads the file switch and the count back from
    // the panel.
    ApplyVisibility(p);
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
}

int Traits::Read(Record* r, int p) {
    int changes = ReadHead(r, p);
    changes += UpdateStrFromCtrl(p, LVARP_VARNAME, r->varName, sizeof r->varName);
    changes += UpdateIntFromCtrl(p, LVARP_USEFILE, &r->use_file);
    // use_file was refreshed just above, so the branch follows the operator's present choice. The
    // source not chosen keeps what the record held.
    if (!r->use_file) {
        int rows = 0;
        changes += ReadRows(r, p, &rows);
        // Bounded by the record's count and by the table's rows, so neither is overrun when they
        // differ.
        for (int i = 0; i < r->nSel && i < rows; ++i)
            changes += UpdateStrFromCell(p, LVARP_TABLE, MakePoint(1, i + 1), r->values[i], sizeof(Variant));
    } else {
        changes += UpdateStrFromCtrl(p, LVARP_FILE, r->file, sizeof r->file);
    }
    ReadPlace(r, p);
    return changes;
}

int Traits::Save(Record* r, XmlElemHandle params) {
    SaveHead(r, params);
    XmlSetAttrStr(params, "varName", r->varName);
    XmlSetAttrInt(params, "use_file", r->use_file);
    // Only the source in use is saved. A step switched to a file therefore comes back from its
    // saved form without the variants once typed in the table.
    if (!r->use_file) {
        XmlSetAttrInt(params, "nSel", r->nSel);
        char key[32];
        for (int i = 0; i < r->nSel; ++i) {
            std::snprintf(key, sizeof key, "value%d", i);
            XmlSetAttrStr(params, key, r->values[i]);
        }
    } else {
        XmlSetAttrStr(params, "file", r->file);
    }
    return 0;
}

int Traits::Load(Record* r, XmlElemHandle params) {
    LoadHead(r, params);
    XmlGetAttrStr(params, "varName", r->varName, sizeof r->varName);
    XmlGetAttrInt(params, "use_file", &r->use_file);
    // Both sources are cleared before the branch, so loading over a used record leaves none of its
    // old variants or file name.
    ResizeValues(r, 0, false);
    r->file[0] = '\0';
    if (r->use_file) {
        XmlGetAttrPath(params, "file", r->file);
        return 0;
    }
    int n = 0;
    XmlGetAttrInt(params, "nSel", &n);
    if (!ResizeValues(r, n, false)) return -1;
    char key[32];
    // Runs to the count the resize left in the record, not to the number read from the XML.
    for (int i = 0; i < r->nSel; ++i) {
        std::snprintf(key, sizeof key, "value%d", i);
        XmlGetAttrStr(params, key, r->values[i], sizeof(Variant));
    }
    return 0;
}

// Works in place and keeps at least one character: "<SN> " becomes "<SN>", while a name of blanks
// only shrinks to its first one.
void TrimTrailingBlanks(char* name) {
    size_t n = std::strlen(name);
    while (n > 1 && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = '\0';
}

int Traits::Run(Record* r) {
    // The record itself is trimmed, so the shortened name is also what later gets shown and saved.
    TrimTrailingBlanks(r->varName);
    size_t n = std::strlen(r->varName);
    // The length is tested first because for an empty name n - 1 would wrap round and index far
    // outside the field.
    if (n < 2 || r->varName[0] != '<' || r->varName[n - 1] != '>') {
        ShowStatusError("ОШИБКА %s: параметр шаблона протокола должен быть формата '<имя>' !", r->varName);
        return -1;
    }
    // A parameter's name has room for 31 characters: a longer one could
    // never be found again under its own name.
    if (n >= sizeof(ReportTemplateParam{}.name)) {
        ShowStatusError("ОШИБКА %s: параметр шаблона протокола не может быть задан!", r->varName);
        return -1;
    }
    ShowStatus("запрос оператору...");
    LogVarAnswer[0] = '\0';
    int answer = 0;
    if (!r->use_file) {
        answer = ShowLogVarPanel(r->Title, r->text, r->msgflags, r->nSel, r->values);
    } else {
        int count = 0;
        // A file that gives no variants yields null and a count of 0; the window then offers just
        // the input line.
        Variant* read = ReadVariantsFile(r->file, &count);
        answer = ShowLogVarPanel(r->Title, r->text, r->msgflags, count, read);
        // The window has closed by now, so nothing reads the variants any more; the array from
        // ReadVariantsFile is the caller's to free.
        MemFree(read);
    }
    // A stop, a negative answer or an empty text ends the step without an error and leaves the
    // parameter untouched.
    if (StopRequested || answer < 0 || !LogVarAnswer[0]) return 0;
    if (SetTemplateParamValue(r->varName, LogVarAnswer) != 0) {
        // The table is full, or the parameter keeps no text of its own (the verdict).
        ShowStatusError("ОШИБКА %s: параметр шаблона протокола не может быть задан!", r->varName);
        return -1;
    }
    return 0;
}

// ---- the input window -----------------------------------------------------------

int g_runPanel = 0;
// Handles of controls created while the window is being built. Both are 0 when no window is open,
// and g_list stays 0 in a window without variants.
int g_input = 0;
int g_list = 0;

int CVICALLBACK OkCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || panel != g_runPanel) return 0;
    int length = 0;
    GetCtrlValStringLength(panel, g_input, &length);
    // An empty line sets nothing: the window says so and lets the person
    // type a value or go on without one.
    if (length <= 0 && !MsgBoxYesNo("Значение не введено: параметр протокола останется без значения.\n"
                                     "Продолжить без значения?")) {
        // The answer is set to -1 instead of the accepting 0, and the focus goes back to the line
        // for another try.
        MsgPopupAnswer = -1;
        SetActivePanel(panel);
        SetActiveCtrl(panel, g_input);
        return 0;
    }
    // Only the acceptance is recorded; ShowLogVarPanel fetches the text itself after the wait.
    MsgPopupAnswer = 0;
    return 0;
}

int CVICALLBACK ListCallback(int panel, int control, int event, void*, int, int) {
    // Both events count, so moving through the list fills the line just as a confirmed choice
    // does.
    if ((event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) || panel != g_runPanel) return 0;
    int index = -1;
    GetCtrlIndex(panel, control, &index);
    if (index < 0) return 0;
    char label[LOG_VAR_ANSWER_SIZE] = "";
    int length = 0;
    GetLabelLengthFromIndex(panel, control, index, &length);
    // The label's closing zero needs a byte too, so a label as long as the buffer is passed over
    // and the line keeps its text.
    if (length < 0 || length >= LOG_VAR_ANSWER_SIZE) return 0;
    GetLabelFromIndex(panel, control, index, label);
    // A choice is only copied into the input line, where it can still be edited. That line is the
    // single source of the answer.
    SetCtrlVal(panel, g_input, label);
    return 0;
}

}  // namespace

static intptr_t logvarpopup_Query(int index) { return StepType<Traits>::Query(index); }
static const StepTypeRegistrar registered({.query = logvarpopup_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 110});

// Returns one array of non-empty lines, which the caller releases with MemFree, and puts their
// number in count. No name, a refused file, a blank file or lack of memory all give null with a
// count of 0.
char (*ReadVariantsFile(const char* name, int* count))[128] {
    *count = 0;
    if (!name || !name[0]) return nullptr;
    std::string path;
    // A leading '@' means the user's documents folder: "@lists/a.txt" becomes that folder followed
    // by "/lists/a.txt".
    if (name[0] == '@') path = std::string(UserDocsDir()) + "/" + (name + 1);
    else path = NormalizePathCopy(name);
    // Decoded and bounded as every text file: a NUL is a blank, so no line
    // after it is lost; a refusal is said with its cause.
    std::string bytes, why, notes;
    if (ReadDecodedTextFile(path.c_str(), TEXT_FILE_SIZE_MAX, &bytes, &why, &notes) != 0) {
        ShowStatusError("%s", why.c_str());
        LogMsg(LOG_ERROR, "%s\n", why.c_str());
        return nullptr;
    }
    // Notes do not stop the reading; they go to the log and the decoded text is used.
    if (!notes.empty()) LogMsg(LOG_ERROR, "%s: %s", path.c_str(), notes.c_str());
    // Skips blank lines at the top and also the indent of the first line with text; later lines
    // keep theirs. The unsigned comparison keeps bytes above 127 from passing for blanks.
    size_t start = 0;
    while (start < bytes.size() && static_cast<unsigned char>(bytes[start]) <= ' ') ++start;
    if (start >= bytes.size()) return nullptr;
    const char* text = bytes.c_str() + start;
    // An upper bound, as empty lines are counted but not stored: "a", an empty line and "b"
    // reserve three places and fill two.
    size_t lines = static_cast<size_t>(std::count(text, bytes.c_str() + bytes.size(), '\n'));
    if (bytes.back() != '\n') ++lines;
    auto* out = static_cast<Variant*>(MemCalloc(MEM_HERE, sizeof(Variant) * lines));
    if (!out) return nullptr;
    int filled = 0;
    const char* p = text;
    while (*p && static_cast<size_t>(filled) < lines) {
        const char* end = std::strchr(p, '\n');
        if (!end) end = p + std::strlen(p);
        size_t n = static_cast<size_t>(end - p);
        // Drops the carriage return of a CR LF ending, so that such an empty line has length 0 and
        // is skipped.
        if (n > 0 && p[n - 1] == '\r') --n;
        if (n > 0) {
            // A longer line is cut to 127 bytes, leaving room for the closing zero.
            n = std::min(n, sizeof(Variant) - 1);
            std::memcpy(out[filled], p, n);
            out[filled][n] = '\0';
            ++filled;
        }
        // Steps over the line feed, or stays on the closing zero and so ends the loop.
        p = *end ? end + 1 : end;
    }
    if (filled == 0) {
        MemFree(out);
        return nullptr;
    }
    *count = filled;
    return out;
}

// Builds the window from top to bottom, waits for the answer and returns it; the text goes to
// LogVarAnswer. The variants are optional: a null array or a count of 0 gives a window without a
// list.
int ShowLogVarPanel(const char* title, const char* message, uint32_t flags, int n, const char (*variants)[128]) {
    // Cleared before anything can fail, so an early return cannot leave the answer of an earlier
    // window.
    LogVarAnswer[0] = '\0';
    int p = LoadPanel(0, "stepLogVarPopup.uir", LVARRP);
    if (p <= 0) {
        ShowStatusError("Недостаточно памяти для выполнения операции!");
        return -1;
    }
    // The callbacks ignore events from a panel other than this one, so it is set before they are
    // installed.
    g_runPanel = p;
    g_list = 0;
    const int size = MsgFlagsPointSize(flags);
    const char* font = (flags & DLG_FLAG_COURIER) ? "Courier New" : "Arial";
    // y is the top of the next control and W the widest content so far; each control placed moves
    // y down by its height and 10 more.
    int y = 10, W = 0;
    PlaceWindowMessage(p, LVARRP_MSG, title, message, flags, &y, &W);
    g_input = NewCtrl(p, CTRL_STRING, "", y, 8);
    SetCtrlAttribute(p, g_input, ATTR_LABEL_VISIBLE, 0);
    // Matches the length test after the wait, leaving one byte for the closing zero.
    SetCtrlAttribute(p, g_input, ATTR_MAX_ENTRY_LENGTH, LOG_VAR_ANSWER_SIZE - 1);
    SetCtrlAttribute(p, g_input, ATTR_TEXT_FONT, font);
    SetCtrlAttribute(p, g_input, ATTR_TEXT_POINT_SIZE, size);
    SetCtrlAttribute(p, g_input, ATTR_TEXT_JUSTIFY, VAL_LEFT_JUSTIFIED);
    int h = 0;
    GetCtrlAttribute(p, g_input, ATTR_HEIGHT, &h);
    y += h + 10;
    if (n > 0 && variants) {
        // The first variant is preset in the line, so pressing OK at once takes it.
        SetCtrlVal(p, g_input, variants[0]);
        g_list = NewCtrl(p, CTRL_LIST, "", y, 8);
        SetCtrlAttribute(p, g_list, ATTR_LABEL_VISIBLE, 0);
        SetCtrlAttribute(p, g_list, ATTR_TEXT_FONT, font);
        SetCtrlAttribute(p, g_list, ATTR_TEXT_POINT_SIZE, size);
        for (int i = 0; i < n; ++i) InsertListItem(p, g_list, -1, variants[i], i);
        SetCtrlIndex(p, g_list, 0);
        InstallCtrlCallback(p, g_list, ListCallback, nullptr);
        int widest = 0;
        GetCtrlAttribute(p, g_list, ATTR_WIDEST_ITEM, &widest);
        W = std::max(W, widest + 16);
        GetCtrlAttribute(p, g_list, ATTR_HEIGHT, &h);
        y += h + 10;
    }
    // The window is at least 500 wide with 16 to spare around the controls: W of 300 gives 500 and
    // controls of 484, W of 600 gives 616 and controls of 600.
    W = W < 484 ? 500 : W + 16;
    SetCtrlAttribute(p, g_input, ATTR_WIDTH, W - 16);
    if (g_list > 0) SetCtrlAttribute(p, g_list, ATTR_WIDTH, W - 16);
    PlaceWindowFoot(p, LVARRP_OK, OkCallback, LVARRP_MSG, y, W);
    SetActiveCtrl(p, g_input);

    // The function handed to the wait lets a hook answer in the operator's place, with the
    // variants listed in the message text. If the hook does not take the window, it returns
    // without touching the answer.
    int answer = WaitWindowAnswer(p, [&] {
        std::string text = NumberedChoices(message, variants ? n : 0, [&](int i) { return variants[i]; });
        char typed[LOG_VAR_ANSWER_SIZE] = "";
        if (!OfferWindowToHook(title, text.c_str(), typed, sizeof typed)) return;
        // An empty answer leaves the line as it stands (OK pressed at once).
        if (typed[0]) SetCtrlVal(p, g_input, typed);
        // Accepts directly, without OkCallback, so an empty line raises no question here.
        MsgPopupAnswer = 0;
    });
    // The text must be fetched before DiscardPanel destroys the control. One too long for the
    // buffer is not copied, and LogVarAnswer stays empty.
    int length = 0;
    GetCtrlValStringLength(p, g_input, &length);
    if (length >= 0 && length < LOG_VAR_ANSWER_SIZE) GetCtrlVal(p, g_input, LogVarAnswer);
    DiscardPanel(p);
    // The handles died with the panel; zeroing them keeps later code from taking them for live
    // ones.
    g_runPanel = g_input = g_list = 0;
    return answer;
}
