// The editor field helpers of the step types, the step list of the loaded
// program with its current step, the run-row mark and the switching of the
// main window's editing controls.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"
#include "steps/StepSkeleton.h"

// Moves values between the step editors on screen and the step records, and keeps the list of
// steps in Program together with its table rows and current step. Changing the current step first
// reads the old step's editor into its record, then hides it; showing the new step's editor is a
// separate call to ShowCurrentStepPanel. Field helpers return 1 for a change and 0 otherwise, so
// readers can add the results into Program.modified. Refused number fields are remembered by
// panel, control and step, because steps can share one panel. Table rows count from 1, while step
// indexes count from 0.
StepRecord* CurrentStep = nullptr;
StepTypeMethods* CurrentStepType = nullptr;
// Index of the step the run has reached, -1 for none. It moves at once, while the mark in the
// table may lag behind it.
int32_t RunRowIndex = -1;
// Index of the step whose table row carries the mark now, -1 for none. It differs from RunRowIndex
// while a fast run skips repainting.
int32_t MarkedRowIndex = -1;
// Timer() seconds at the last mark; marks less than about 0.1 s apart are put off unless forced.
double LastRowMarkTime = 0.0;

// ---- editor field helpers ------------------------------------------------------------

namespace {

// Reads the control's text into a buffer one byte longer than the reported length, for the
// terminator, then trims it to the real string length. A limit above 0 cuts the text to that many
// bytes; 0 or less leaves it whole. On failure *text is left as it was.
bool ReadCtrlText(int panel, int control, std::string* text, int limit) {
    int length = 0;
    if (GetCtrlValStringLength(panel, control, &length) < 0 || length < 0) return false;
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    if (GetCtrlVal(panel, control, buffer.data()) < 0) return false;
    buffer.resize(std::strlen(buffer.c_str()));
    if (limit > 0 && static_cast<int>(buffer.size()) > limit) buffer.resize(static_cast<size_t>(limit));
    *text = buffer;
    return true;
}

// Returns 1 when the value was stored, 0 when it is within 1e-15 of the old one. The difference is
// absolute: going from 1e-12 to 2e-12 differs by 1e-12 and is stored.
int StoreIfChanged(double* field, double value) {
    double d = std::fabs(value - *field);
    if (!(d > 1e-15)) return 0;  // NaN counts as unchanged
    *field = value;
    return 1;
}

// The step whose editor is being read (the panels' callback data may already
// name the step shown next).
const StepRecord* g_readStep = nullptr;

// Names the step being read for the length of the call, so that a refused field is marked for that
// step even when CurrentStep has already moved on. The former value is put back afterwards, which
// keeps nested reads right. The caller must have checked that readPanel is set.
int ReadPanelOf(StepTypeMethods* type, StepRecord* step) {
    const StepRecord* outer = g_readStep;
    g_readStep = step;
    const int n = type->readPanel(step);
    g_readStep = outer;
    return n;
}

// A number field that refused its text: marked while its step is shown,
// until the field reads a number again.
constexpr int kRefusedColour = 0xFFB0B0;
// One refusal of one control for one step. The same control can have several records, one per
// step, and they share the same own colour.
struct RefusedField {
    int panel, control;
    const StepRecord* step;
    int colour;         // the field's own
    std::string shown;  // the text put back; reading it again keeps the mark
};
std::vector<RefusedField> g_refused;

// Adds or renews the record for this control and step, then paints the control. The own colour is
// taken from an existing record of the control when there is one, since the control may be painted
// with the mark already and the mark would be saved as its own colour.
void MarkRefused(int panel, int control, const StepRecord* step, const std::string& shown) {
    int colour = -1;
    RefusedField* known = nullptr;
    for (RefusedField& f : g_refused)
        if (f.panel == panel && f.control == control) {
            colour = f.colour;
            if (f.step == step) known = &f;
        }
    // -1 means that no record knew the colour, so the control is asked; white stands in if it
    // can't answer.
    if (colour < 0 && GetCtrlAttribute(panel, control, ATTR_TEXT_BGCOLOR, &colour) < 0) colour = 0xFFFFFF;
    if (known) known->shown = shown;
    else g_refused.push_back({panel, control, step, colour, shown});
    SetCtrlAttribute(panel, control, ATTR_TEXT_BGCOLOR, kRefusedColour);
}

// The field read a number for the step: its mark goes (another step's
// stays), unless what was read is the text put back for it.
void ClearRefused(int panel, int control, const StepRecord* step, const std::string& text) {
    // The index advances only when nothing was erased, because erasing moves the next record into
    // the same place. The colour is restored before the erase, while f still refers to the record.
    for (size_t i = 0; i < g_refused.size();) {
        const RefusedField& f = g_refused[i];
        if (f.panel == panel && f.control == control && f.step == step && f.shown != text) {
            SetCtrlAttribute(f.panel, f.control, ATTR_TEXT_BGCOLOR, f.colour);
            g_refused.erase(g_refused.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// The marks of an editor as it shows a step: that step's own only.
void ShowRefusedMarks(int panel, const StepRecord* step) {
    // Two passes are needed: with one, another step's record for the same control, coming later in
    // the list, would paint over this step's mark.
    for (const RefusedField& f : g_refused)
        if (f.panel == panel) SetCtrlAttribute(f.panel, f.control, ATTR_TEXT_BGCOLOR, f.colour);
    for (const RefusedField& f : g_refused)
        if (f.panel == panel && f.step == step) SetCtrlAttribute(f.panel, f.control, ATTR_TEXT_BGCOLOR, kRefusedColour);
}

// The whole text is one number (blanks around it allowed).
bool ReadsAsNumber(const char* text, int (*parse)(const char*, double*), double* value) {
    while (*text == ' ' || *text == '\t') ++text;
    double v = 0.0;
    // parse returns how many characters it used, and 0 or less means no number. For "12 x" with 2
    // characters used, the loop below passes the blank, meets the x and refuses the text. *value
    // is written only on success.
    const int n = parse(text, &v);
    if (n <= 0 || !std::isfinite(v)) return false;
    for (const char* p = text + n; *p; ++p)
        if (*p != ' ' && *p != '\t') return false;
    *value = v;
    return true;
}

// "Label: "text" - ..." for the status line.
std::string RefusalText(int panel, int control, const std::string& text) {
    char label[512] = "";
    GetCtrlAttribute(panel, control, ATTR_LABEL_TEXT, label);
    std::string out;
    // Line breaks in a label become blanks so that the message stays on one status line.
    for (const char* p = label; *p; ++p) out += *p == '\n' || *p == '\r' ? ' ' : *p;
    if (!out.empty()) out += ": ";
    return out + "\"" + text + "\" - должно быть введено числовое значение!";
}

// A number written in a text control (at most 127 characters), read by
// parse. A text that is no number is refused: the field keeps its value, the
// control shows it again, marked, and the status line says why.
int UpdateDblParsed(int panel, int control, double* field, int (*parse)(const char*, double*),
                    ValueFormatter format) {
    std::string text;
    if (!ReadCtrlText(panel, control, &text, 127)) return 0;
    double value = 0.0;
    if (!ReadsAsNumber(text.c_str(), parse, &value)) {
        // While an editor is being read through ReadPanelOf, the step named there wins over
        // CurrentStep, which SetCurrentStep has already changed by then.
        const StepRecord* step = g_readStep ? g_readStep : CurrentStep;
        const char* kept = format(*field);
        ShowStatusError("%s Оставлено %s", RefusalText(panel, control, text).c_str(), kept);
        SetCtrlVal(panel, control, kept);
        // The text put back is kept in the record. The next read of the editor finds that same
        // text, which is a number, and without the comparison in ClearRefused the mark would
        // vanish before the user typed anything.
        MarkRefused(panel, control, step, kept);
        return 0;
    }
    ClearRefused(panel, control, g_readStep ? g_readStep : CurrentStep, text);
    return StoreIfChanged(field, value);
}

}  // namespace

// Copies the control's text into a fixed field and returns 1 if it differed. With a positive
// capacity the text is cut to capacity - 1 bytes. With 0 or less there is no bound other than the
// 32767 bytes read, so the caller must provide the room.
int UpdateStrFromCtrl(int panel, int control, char* field, int capacity) {
    std::string text;
    if (!ReadCtrlText(panel, control, &text, 32767)) return 0;
    if (text == field) return 0;
    if (capacity > 0) {
        std::snprintf(field, static_cast<size_t>(capacity), "%s", text.c_str());
        field[capacity - 1] = '\0';
    } else {
        std::strcpy(field, text.c_str());
    }
    return 1;
}

// A failed read counts as unchanged and leaves the field alone, so an editor can add up the
// results without checking for errors.
int UpdateIntFromCtrl(int panel, int control, int32_t* field) {
    int value = 0;
    if (GetCtrlVal(panel, control, &value) < 0 || value == *field) return 0;
    *field = value;
    return 1;
}

// For controls that hold a double themselves; text controls go through UpdateDblParsed, which can
// refuse what was typed.
int UpdateDblFromCtrl(int panel, int control, double* field) {
    double value = 0.0;
    if (GetCtrlVal(panel, control, &value) < 0) return 0;
    return StoreIfChanged(field, value);
}

int UpdateDblFromCtrlText(int panel, int control, double* field) {
    return UpdateDblParsed(panel, control, field, ParseOhms, FormatOhmsValue);
}

// Passing null for format selects FormatSiValue. The formatter matters when a text is refused, as
// it writes the kept value back into the control.
int UpdateDblFromCtrlUnits(int panel, int control, double* field, ValueFormatter format) {
    return UpdateDblParsed(panel, control, field, ParseSiValue, format ? format : FormatSiValue);
}

// Checks a number field and rewrites it in the formatter's notation, without storing the value in
// any record. Unlike UpdateDblParsed, a refused text stays in the control for correction. format
// must not be null here.
int CommitNumberField(int panel, int control, int (*parse)(const char*, double*), ValueFormatter format) {
    std::string text;
    if (!ReadCtrlText(panel, control, &text, 127)) return 0;
    double value = 0.0;
    if (!ReadsAsNumber(text.c_str(), parse, &value)) {
        ShowStatusError("%s", RefusalText(panel, control, text).c_str());
        MarkRefused(panel, control, CurrentStep, "");
        return 0;
    }
    ClearRefused(panel, control, CurrentStep, text);
    SetCtrlVal(panel, control, format(value));
    return 1;
}

namespace {

void HelpItemCallback(int menuBar, int item, void* data, int panel) {
    if (data) mnu_RuntimeHelp(menuBar, item, static_cast<const char*>(data), panel);
}

}  // namespace

// Returns true only when the bar was created by this call, so a caller can add the items on true
// and not add them twice. A failed NewMenuBar resets bar to 0, which lets a later call try again.
bool StepHelpMenu::Begin() {
    if (bar) return false;
    bar = NewMenuBar(0);
    if (bar <= 0) {
        bar = 0;
        return false;
    }
    menu = NewMenu(bar, "Справка", -1);
    return true;
}

// The item keeps the pointer to the text as its callback data, not a copy, so the text must live
// as long as the menu. Begin must have made the bar first.
void StepHelpMenu::Add(const char* title, const char* text) {
    NewMenuItem(bar, menu, title, -1, 0, HelpItemCallback, const_cast<char*>(text));
}

void TextPanelSize(int panel, int textCtrl, int* width, int* height) {
    GetPanelAttribute(panel, ATTR_WIDTH, width);
    GetPanelAttribute(panel, ATTR_HEIGHT, height);
    SetCtrlAttribute(panel, textCtrl, ATTR_TEXT_POINT_SIZE, TextPitch);
}

// The field owns its heap text: a successful read frees the old text and hands over the new
// buffer. An empty text or a lone line break is stored as null, so null read back as empty is no
// change, while "abc" emptied is one. If reading or allocating fails, the old text stays.
int UpdateHeapTextFromCtrl(int panel, int control, char** field) {
    int length = 0;
    if (GetCtrlValStringLength(panel, control, &length) < 0) return 0;
    char* text = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(length) + 1));
    if (!text) return 0;
    if (GetCtrlVal(panel, control, text) < 0) {
        MemFree(text);
        return 0;
    }
    text[length] = '\0';
    bool empty = text[0] == '\0' || std::strcmp(text, "\n") == 0;
    // The comparison has to come before the old text is freed.
    int changed = *field ? std::strcmp(*field, text) != 0 : !empty;
    MemFree(*field);
    if (empty) {
        MemFree(text);
        *field = nullptr;
    } else {
        *field = text;
    }
    return changed;
}

namespace {
// Drops trailing blanks, then adds the end character unless it is there: "a=1  " becomes "a=1;"
// and "a=1;" stays. A text that is empty or all blanks becomes empty with no end character.
// Without trailing blanks the text grows by one, so the buffer needs a spare byte.
void EndTextWith(char* text, char end) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
    if (n > 0 && text[n - 1] != end) {
        text[n] = end;
        text[n + 1] = '\0';
    }
}
}  // namespace

void EndTextWithSemicolon(char* text) { EndTextWith(text, ';'); }
void EndTextWithNewline(char* text) { EndTextWith(text, '\n'); }

// Walks the panel's controls and turns them into indicators. A tab control is not changed itself;
// its pages are panels of their own and are handled by recursion.
void MakePanelReadOnly(int panel) {
    if (panel < 1) return;
    int control = 0;
    GetPanelAttribute(panel, ATTR_PANEL_FIRST_CTRL, &control);
    while (control > 0) {
        int style = 0;
        GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style);
        if (style == CTRL_TABS) {
            int pages = 0;
            GetNumTabPages(panel, control, &pages);
            for (int i = 0; i < pages; ++i) {
                int page = 0;
                if (GetPanelHandleFromTabPage(panel, control, i, &page) >= 0) MakePanelReadOnly(page);
            }
        } else {
            SetCtrlAttribute(panel, control, ATTR_CTRL_MODE, VAL_INDICATOR);
        }
        int next = 0;
        // Without a next control to go to, the walk must stop here, or it would not get past this
        // control.
        if (GetCtrlAttribute(panel, control, ATTR_NEXT_CTRL, &next) < 0) break;
        control = next;
    }
}

// The folder is where the steps' relative file names are taken from
// (ProgramFilePath). The process's current folder stays the program's own:
// the configuration files are read relative to it.
void SetCurrentFileFolder() {
    char* folder = Program.folder;
    folder[sizeof Program.folder - 1] = '\0';
    const char* path = Program.path;
    // A path of one character or none leaves the former folder in place, as does a bare file name
    // without drive or separator.
    if (std::strlen(path) <= 1) return;
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p;
    if (last) {
        // The separator is kept, so names can be appended directly: "C:\tests\a.ok" gives
        // "C:\tests\". A drive with no separator, as in "C:a.ok", gives the drive's root "C:\"
        // below.
        const size_t n = std::min<size_t>(static_cast<size_t>(last - path) + 1, sizeof Program.folder - 1);
        std::memcpy(folder, path, n);
        folder[n] = '\0';
    } else if (path[1] == ':') {
        std::snprintf(folder, sizeof Program.folder, "%c:\\", path[0]);
    }
}

// Puts the program's folder before a relative name: "a.txt" with folder "C:\tests\" gives
// "C:\tests\a.txt". Names starting with a separator or @, or with a colon second, are copied as
// they are, as are all names while no folder is set. out must not overlap name, as snprintf can't
// copy between overlapping buffers.
const char* ProgramFilePath(const char* name, char* out, size_t size) {
    const bool absolute = name[0] == '/' || name[0] == '\\' || name[0] == '@' ||
                          (name[0] && name[1] == ':');
    if (Program.folder[0] && name[0] && !absolute) std::snprintf(out, size, "%s%s", Program.folder, name);
    else std::snprintf(out, size, "%s", name);
    return out;
}

// Shortens path in place when it lies under the program's folder: with folder "C:\tests\",
// "C:\tests\sub\a.txt" becomes "sub\a.txt". Otherwise the user is told and path stays as it was.
// The result is 0 in every case, so success shows only in path, whose buffer must hold
// MAX_PATHNAME_LEN bytes.
int MakeOKRelativePath(char* path) {
    const char* folder = Program.folder;
    size_t folderLen = std::strlen(folder);
    if (folderLen == 0 || !path) return 0;
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p;
    // Without a separator the name is relative already.
    if (!last) return 0;
    std::string fileFolder(path, static_cast<size_t>(last - path) + 1);
    bool folderHasSep = folder[folderLen - 1] == '\\' || folder[folderLen - 1] == '/';
    // The file's folder must end the same way as Program.folder for the comparison; the separator
    // dropped here is skipped again when the rest of the path is taken.
    if (!folderHasSep && !fileFolder.empty()) fileFolder.pop_back();
    bool prefix = fileFolder.size() >= folderLen;
    for (size_t i = 0; prefix && i < folderLen; ++i) {
        unsigned char a = static_cast<unsigned char>(fileFolder[i]), b = static_cast<unsigned char>(folder[i]);
        bool sepA = a == '\\' || a == '/', sepB = b == '\\' || b == '/';
        // Both kinds of separator count as equal, which is why the comparison goes one character
        // at a time.
        if (sepA && sepB) continue;
        if (CompareNamesNoCaseN(fileFolder.c_str() + i, folder + i, 1) != 0) prefix = false;
    }
    if (!prefix) {
        MsgBoxTitled("Внимание!", "%s",
                     "Вы выбрали файл, который находится не в папке файла ОК.\nДля использования этого файла "
                     "совместно с файлом ОК сохраните его\nпотом в папку файла ОК.\n");
        return 0;
    }
    size_t skip = folderLen + (folderHasSep ? 0 : 1);
    // The rest is copied out first because source and destination overlap in path.
    std::string rest = path + skip;
    std::snprintf(path, MAX_PATHNAME_LEN, "%s", rest.c_str());
    return 0;
}

// Removes from every line the indent they share, in place: "    a\n  b" has a common indent of 2
// and becomes "  a\nb". Only spaces count, not tabs.
void RemoveCommonIndent(char* text) {
    if (!text) return;
    int indent = 999999;
    for (char* p = text; *p;) {
        int blanks = 0;
        while (p[blanks] == ' ') ++blanks;
        // One line starting at the left edge means there is nothing in common to remove, so the
        // text is left untouched.
        if (blanks == 0) return;
        // Lines of blanks alone do not lower the indent.
        if (p[blanks] && p[blanks] != '\n' && blanks < indent) indent = blanks;
        p += blanks;
        while (*p && *p != '\n') ++p;
        if (!*p) break;
        while (*p == '\n') ++p;
    }
    if (indent == 999999) indent = 0;
    // The write position never passes the read position, so one buffer is enough.
    char* out = text;
    for (char* p = text; *p;) {
        int dropped = 0;
        while (*p == ' ' && dropped < indent) ++p, ++dropped;
        while (*p && *p != '\n') *out++ = *p++;
        if (*p == '\n') *out++ = *p++;
    }
    *out = '\0';
}

// Turns each run of blanks and tabs into its first character, so "a  b" becomes "a b". size
// includes the terminator; longer text is cut, and a null source gives an empty string.
void CopyCollapsingBlanks(char* dst, const char* src, int size) {
    if (size <= 0) return;
    int n = 0;
    bool inBlanks = false;
    for (const char* p = src ? src : ""; *p && n < size - 1; ++p) {
        bool blank = *p == ' ' || *p == '\t';
        if (blank && inBlanks) continue;
        inBlanks = blank;
        dst[n++] = *p;
    }
    dst[n] = '\0';
}

// ---- the program and the current step ------------------------------------------------

void FreeTestProgramSteps() {
    // Must come before the steps are freed: it reads the open editor into its step, which still
    // has to exist, and clears the pointer to it.
    SetCurrentStep(nullptr);
    if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
    CurrentStepPanel = 0;
    for (int i = 0; i < Program.stepCount && i < PROGRAM_STEP_MAX; ++i) {
        StepRecord* s = Program.steps[i];
        if (!s) continue;
        StepTypeMethods* t = FindStepType(s->typeKey);
        // A type's own free releases the whole record, with whatever the type hangs on it; a
        // record of unknown type, or of a type without free, is given straight to MemFree.
        if (t && t->free) t->free(s);
        else MemFree(s);
        Program.steps[i] = nullptr;
    }
    Program.stepCount = 0;
    StepsHooks.stepTableClear();
    // The marks refer to steps by address. Left in the list, they could show up on a new step that
    // happens to be allocated at the same address.
    for (const RefusedField& f : g_refused) SetCtrlAttribute(f.panel, f.control, ATTR_TEXT_BGCOLOR, f.colour);
    g_refused.clear();
}

int NewTestProgram() {
    FreeTestProgramSteps();
    // Cleared after freeing the steps, since that reads the open editor and may raise the count.
    Program.modified = 0;
    Program.path[0] = '\0';
    Program.folder[0] = '\0';
    StepTypeMethods& t = StepTypeTable[0];
    StepRecord* first = t.create ? t.create(StepsHooks.stepTablePanel()) : nullptr;
    if (!first) {
        Program.stepCount = 1;  // the list always counts its first step
        return -1;
    }
    Program.steps[0] = first;
    Program.stepCount = 1;
    StepsHooks.stepTableInsertRow(1, t.title, first->comment);
    return 0;
}

// Makes step current, or none if its type is unknown, and closes the previous step's editor after
// reading it. Setting the same step again leaves the editor open. A negative result from the
// reading does not stop the change here; CommitStepEditor is the call that can hold the user back.
void SetCurrentStep(StepRecord* step) {
    StepRecord* previous = CurrentStep;
    StepTypeMethods* previousType = CurrentStepType;
    StepTypeMethods* type = step ? FindStepType(step->typeKey) : nullptr;
    // The new step is set before the old editor is read, so the reading works from the saved
    // previous pair and not from CurrentStep.
    CurrentStep = type ? step : nullptr;
    CurrentStepType = type;
    if (CurrentStepPanel > 0 && previous && previous != CurrentStep) {
        if (!OperatorMode && previousType && previousType->readPanel) {
            int n = ReadPanelOf(previousType, previous);
            if (n > 0) Program.modified += n;
        }
        HidePanel(CurrentStepPanel);
        CurrentStepPanel = 0;
    }
}

namespace {
// Asks the step's type to fill and return its panel; 0 or less means it has none to show.
// previousPanel is the one shown before, activePanel the one that had the focus.
void ShowPanelOf(int previousPanel, int activePanel) {
    CurrentStepPanel = CurrentStepType && CurrentStepType->show ? CurrentStepType->show(CurrentStep) : 0;
    if (CurrentStepPanel <= 0) {
        CurrentStepPanel = 0;
        return;
    }
    // Frame and layout are done only when the panel changes. The main window is laid out first, so
    // relayout finds the final arrangement.
    if (CurrentStepPanel != previousPanel) {
        SetPanelAttribute(CurrentStepPanel, ATTR_FRAME_STYLE, 4);
        SetPanelAttribute(CurrentStepPanel, ATTR_FRAME_THICKNESS, 0);
        StepsHooks.layoutMainWindow();
        if (CurrentStepType->relayout) CurrentStepType->relayout(CurrentStep);
    }
    ShowRefusedMarks(CurrentStepPanel, CurrentStep);
    DisplayPanel(CurrentStepPanel);
    int visible = 0;
    // The focus returns to the panel that had it, so moving through the step table does not pull
    // it into the editor.
    if (activePanel > 0 && GetPanelAttribute(activePanel, ATTR_VISIBLE, &visible) >= 0 && visible)
        SetActivePanel(activePanel);
}
}  // namespace

void ShowCurrentStepPanel() {
    int shown = CurrentStepPanel;
    int active = GetActivePanel();
    if (shown > 0) HidePanel(shown);
    ShowPanelOf(shown, active);
    if (CurrentStepPanel <= 0) return;
    int control = GetActiveCtrl(CurrentStepPanel);
    int first = 0;
    GetPanelAttribute(CurrentStepPanel, ATTR_PANEL_FIRST_CTRL, &first);
    // If the first control of the panel is the active one, it may be one that takes no input; the
    // focus then moves along to the next control that does.
    if (control > 0 && control == first) {
        int takes = 0;
        GetCtrlAttribute(CurrentStepPanel, control, ATTR_TAKES_INPUT, &takes);
        while (control > 0 && !takes) {
            int next = 0;
            if (GetCtrlAttribute(CurrentStepPanel, control, ATTR_NEXT_CTRL, &next) < 0) break;
            control = next;
            if (control > 0) GetCtrlAttribute(CurrentStepPanel, control, ATTR_TAKES_INPUT, &takes);
        }
        if (control > 0 && takes) SetActiveCtrl(CurrentStepPanel, control);
    }
}

// Inserts a new step after the current one, or at the end when there is none. With 5 steps and the
// current one at index 1, steps 2 to 4 move to 3 to 5 and the new step gets index 2, table row 3.
void InsertStep(StepTypeMethods* type) {
    if (!type || !type->create) return;
    // Checked before create, so no record is made that would have no place in the list.
    if (Program.stepCount >= PROGRAM_STEP_MAX) {
        ShowStatus("%s", "Программа содержит наибольшее число шагов");
        return;
    }
    int at = Program.stepCount;
    for (int i = 0; CurrentStep && i < Program.stepCount; ++i)
        if (Program.steps[i] == CurrentStep) {
            at = i + 1;
            break;
        }
    StepRecord* step = type->create(StepsHooks.stepTablePanel());
    if (!step) return;
    Program.modified = 1;
    // Goes from the end down, or each move would overwrite the step to be moved next.
    for (int i = Program.stepCount; i > at; --i) Program.steps[i] = Program.steps[i - 1];
    Program.steps[at] = step;
    ++Program.stepCount;
    SetCurrentStep(step);
    StepsHooks.stepTableInsertRow(at + 1, CurrentStepType ? CurrentStepType->title : "", step->comment);
    StepsHooks.stepTableSetActiveRow(at + 1);
    ShowCurrentStepPanel();
}

// Makes the step at index current for the run and moves the table mark to it, unless the last mark
// is too recent and force is not set. Returns 0 when the row is newly reached and has no step, or
// its step has one of the two lowest flag bits set; otherwise 1.
int HighlightStepRow(int index, int force) {
    bool changed = false;
    if (index != RunRowIndex) {
        RunRowIndex = index;
        changed = true;
        SetCurrentStep(index >= 0 && index < Program.stepCount ? Program.steps[index] : nullptr);
        if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
        CurrentStepPanel = 0;
        if (!CurrentStep || (CurrentStep->flags & 3)) return 0;
    }
    double now = Timer();
    if (MarkedRowIndex != index) {
        // Steps reached at 0.00 s and 0.05 s leave the mark on the first row; once more than 0.1 s
        // have passed, this function or RefreshRunRowMark moves it. Fast steps thus do not spend
        // their time repainting the table.
        if (now - LastRowMarkTime > 0.1) {
            force = 1;
            changed = true;
        }
        if (force && MarkedRowIndex >= 0) {
            StepsHooks.stepTableSetMark(MarkedRowIndex + 1, 0);
            MarkedRowIndex = -1;
        }
    }
    if (force && changed) {
        StepsHooks.stepTableSetMark(index + 1, 1);
        StepsHooks.stepTableSetActiveRow(index + 1);
        MarkedRowIndex = index;
        LastRowMarkTime = now;
    }
    return 1;
}

// Catches up the mark that HighlightStepRow put off, so a long step following quick ones still
// gets marked. It does nothing within 0.1 s of the last mark, so it has to be called repeatedly.
void RefreshRunRowMark() {
    if (RunRowIndex < 0 || MarkedRowIndex == RunRowIndex) return;
    double now = Timer();
    if (now - LastRowMarkTime <= 0.1) return;
    if (MarkedRowIndex >= 0) StepsHooks.stepTableSetMark(MarkedRowIndex + 1, 0);
    StepsHooks.stepTableSetActiveRow(RunRowIndex + 1);
    StepsHooks.stepTableSetMark(RunRowIndex + 1, 1);
    MarkedRowIndex = RunRowIndex;
    LastRowMarkTime = now;
}

// Takes the mark away but leaves RunRowIndex; while that is not negative, RefreshRunRowMark would
// set the mark again.
void ClearStepRowHighlight() {
    if (MarkedRowIndex >= 0) StepsHooks.stepTableSetMark(MarkedRowIndex + 1, 0);
    MarkedRowIndex = -1;
}

// Brings the open editor's values into the step and leaves the editor on screen; a negative result
// is ignored.
void ReadShownStepEditor() {
    if (!OperatorMode && CurrentStep && CurrentStepType && CurrentStepPanel > 0 && CurrentStepType->readPanel) {
        int n = ReadPanelOf(CurrentStepType, CurrentStep);
        if (n > 0) Program.modified += n;
    }
}

// Reads and closes the open editor. A negative result from readPanel rejects the input: the editor
// is shown again from the record and -1 is returned, so the caller can stay on the step.
int CommitStepEditor() {
    if (CurrentStepType && CurrentStep && CurrentStepPanel > 0) {
        if (!OperatorMode && CurrentStepType->readPanel) {
            int n = ReadPanelOf(CurrentStepType, CurrentStep);
            if (n < 0) {
                int shown = CurrentStepPanel;
                HidePanel(shown);
                ShowPanelOf(shown, GetActivePanel());
                return -1;
            }
            Program.modified += n;
        }
        HidePanel(CurrentStepPanel);
        CurrentStepPanel = 0;
    }
    StepsHooks.mtstpSelChange(StepsHooks.stepTablePanel(), 0);
    return 0;
}

// Removes the editing menu items and hides the editing tools for operator use. Nothing here brings
// the discarded items back.
void EnterOperatorMode() {
    OperatorMode = 1;
    StepsHooks.setStepPanelsMode();
    // Comes before the items are discarded, because it sets attributes on some of the same items.
    DimEditControls(1);
    for (int item : {MNU_FILE_NEW, MNU_FILE_NEW_STD_BLENK, MNU_FILE_SAVE, MNU_FILE_SAVE_AS, MNU_FILE_SAVE_READONLY, MNU_FILE_EDIT_READONLY,
                     MNU_FILE_SEPARATOR_6483, MNU_FILE_IMP_BLENK3, MNU_FILE_IMP_ULVENA, MNU_FILE_IMP_ASKJORVA, MNU_OPTIONS_DB_JACKS, MNU_OPTIONS_DB_CROSS,
                     MNU_OPTIONS_SEPARATOR_DB, MNU_OPTIONS_SEPARATOR_6483_DR, MNU_OPTIONS_SAVE_6483_DR, MNU_OPTIONS_6483_DR_FILE,
                     MNU_OPTIONS_6483_DR_EEPROM, MNU_STEPS_EDIT_UP, MNU_STEPS_EDIT_DOWN, MNU_STEPS_EDIT_DEL, MNU_STEPS_EDIT_SEPARATOR_4, MNU_STEPS_EDIT_COPY, MNU_STEPS_EDIT_CUT,
                     MNU_STEPS_EDIT_PASTE, MNU_STEPS_EDIT_SEPARATOR_5, MNU_STEPS_LINE0})
        DiscardMenuItem(MainMenuBar(), item);
    for (int item : {POPUPMNU_STEPS_EDIT_UP, POPUPMNU_STEPS_EDIT_DOWN, POPUPMNU_STEPS_EDIT_DEL, POPUPMNU_STEPS_EDIT_SEPARATOR_4, POPUPMNU_STEPS_EDIT_SEPARATOR_3, POPUPMNU_STEPS_EDIT_COPY,
                     POPUPMNU_STEPS_EDIT_CUT, POPUPMNU_STEPS_EDIT_PASTE})
        StepsHooks.discardMainMenuItem(MENU_POPUP, item);
    for (int c : {MP_TOOL_MOVEDOWN, MP_TOOL_MOVEUP, MP_TOOL_PASTE, MP_TOOL_SAVE, MP_TOOL_CUT, MP_TOOL_COPY,
                  MP_CTRL_X, MP_CTRL_C, MP_TSTLIST, MP_USE_TSTLIST})
        SetCtrlAttribute(MainPanel, c, ATTR_VISIBLE, 0);
    // The distance is measured before anything moves. With COPY at 100 and START at 260 it is 160:
    // START and STEP go to 100, and a button at 340 goes to 180, closing the gap left by the
    // hidden tools.
    int d = MainCtrlAttr(MP_START, ATTR_LEFT) - MainCtrlAttr(MP_TOOL_COPY, ATTR_LEFT);
    int startLeft = MainCtrlAttr(MP_START, ATTR_LEFT) - d;
    SetCtrlAttribute(MainPanel, MP_START, ATTR_LEFT, startLeft);
    SetCtrlAttribute(MainPanel, MP_STEP, ATTR_LEFT, startLeft);
    for (int c : {MP_CONTINUE, MP_SKIP, MP_PAUSE, MP_STOP, MP_PITCH, MP_SIMULATE})
        SetCtrlAttribute(MainPanel, c, ATTR_LEFT, MainCtrlAttr(c, ATTR_LEFT) - d);
}

void DimEditControls(int dim) {
    for (int item : {MNU_FILE_SAVE, MNU_FILE_SAVE_READONLY, MNU_STEPS})
        SetMenuBarAttribute(MainMenuBar(), item, ATTR_DIMMED, dim ? 1 : 0);
    // Runs opposite to the others: this item is available just while editing is dimmed.
    SetMenuBarAttribute(MainMenuBar(), MNU_FILE_EDIT_READONLY, ATTR_DIMMED, dim ? 0 : 1);
    for (int item : {POPUPMNU_STEPS_EDIT, POPUPMNU_STEPS_EDIT_UP, POPUPMNU_STEPS_EDIT_DOWN, POPUPMNU_STEPS_EDIT_DEL, POPUPMNU_STEPS_EDIT_SETCOMMENT, POPUPMNU_STEPS_EDIT_CLEARCOMMENT,
                     POPUPMNU_STEPS_EDIT_COPY, POPUPMNU_STEPS_EDIT_CUT, POPUPMNU_STEPS_EDIT_PASTE})
        StepsHooks.setMainMenuItemDimmed(MENU_POPUP, item, dim);
    // In this mode the main panel's tools and step list are left as they are; the menus above are
    // still switched.
    if (WorkOnlyMode) return;
    for (int c : {MP_TOOL_COPY, MP_TOOL_CUT, MP_TOOL_PASTE, MP_TOOL_MOVEUP, MP_TOOL_MOVEDOWN})
        SetCtrlAttribute(MainPanel, c, ATTR_DIMMED, dim);
    if (dim) SetCtrlAttribute(MainPanel, MP_USE_TSTLIST, ATTR_CALLBACK_DATA, nullptr);  // the add-step list off
    SetCtrlAttribute(MainPanel, MP_USE_TSTLIST, ATTR_VISIBLE, !dim);
}

// Switches the main window between run and idle view. The states found at the start are kept in
// static arrays and put back at the end, so calls must come in pairs: a second start in a row
// would save the already hidden controls as the state to return to.
void SetRunView(int running) {
    static const int ctrls[12] = {MP_PITCH, MP_PITCHMSG, MP_TOOL_MOVEDOWN, MP_TOOL_MOVEUP, MP_TOOL_PASTE,
                                  MP_TOOL_CUT, MP_TOOL_OPEN, MP_TOOL_OPEN_BARCODE, MP_TOOL_SAVE, MP_TOOL_COPY,
                                  MP_CTRL_X, MP_CTRL_C};
    static const int menus[4] = {MNU_FILE, MNU_LOG, MNU_STEPS, MNU_OPTIONS};
    static int visible[12] = {};
    static int dimmed[4] = {};
    if (running) {
        DisplayState(1, 1);
        for (int i = 0; i < 12; ++i) {
            visible[i] = MainCtrlAttr(ctrls[i], ATTR_VISIBLE);
            SetCtrlAttribute(MainPanel, ctrls[i], ATTR_VISIBLE, 0);
        }
        for (int i = 0; i < 4; ++i) {
            // Zeroed first, so a menu whose state can't be read comes back enabled.
            dimmed[i] = 0;
            GetMenuBarAttribute(MainMenuBar(), menus[i], ATTR_DIMMED, &dimmed[i]);
            SetMenuBarAttribute(MainMenuBar(), menus[i], ATTR_DIMMED, 1);
        }
        SetCtrlAttribute(MainPanel, MP_START, ATTR_DIMMED, 1);
        SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 0);
        SetCtrlAttribute(MainPanel, MP_STEP, ATTR_DIMMED, 1);
        SetCtrlAttribute(MainPanel, MP_PAUSE, ATTR_VISIBLE, 1);
        SetCtrlAttribute(MainPanel, MP_PAUSE, ATTR_DIMMED, 0);
        StepsHooks.setRunProgress(0.0, 0.0);
        StepsHooks.setAllReadyPictVisible(1);
        return;
    }
    DisplayState(1, 0);
    for (int i = 3; i >= 0; --i) SetMenuBarAttribute(MainMenuBar(), menus[i], ATTR_DIMMED, dimmed[i] ? 1 : 0);
    for (int i = 11; i >= 0; --i) SetCtrlAttribute(MainPanel, ctrls[i], ATTR_VISIBLE, visible[i]);
    // Set after the saved states are restored: the run buttons go to a fixed idle state, whatever
    // the run left behind, with START shown and STEP, PAUSE, SKIP and CONTINUE hidden.
    SetCtrlAttribute(MainPanel, MP_START, ATTR_DIMMED, 0);
    SetCtrlAttribute(MainPanel, MP_START, ATTR_VISIBLE, 1);
    SetCtrlAttribute(MainPanel, MP_START, ATTR_LABEL_TEXT, "СТАРТ");
    SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 1);
    SetCtrlAttribute(MainPanel, MP_SIMULATE, ATTR_VISIBLE, 1);
    SetCtrlAttribute(MainPanel, MP_STEP, ATTR_DIMMED, 0);
    SetCtrlAttribute(MainPanel, MP_STEP, ATTR_VISIBLE, 0);
    SetCtrlAttribute(MainPanel, MP_PAUSE, ATTR_DIMMED, 1);
    SetCtrlAttribute(MainPanel, MP_PAUSE, ATTR_VISIBLE, 0);
    SetCtrlAttribute(MainPanel, MP_SKIP, ATTR_VISIBLE, 0);
    SetCtrlAttribute(MainPanel, MP_CONTINUE, ATTR_VISIBLE, 0);
    StepsHooks.setAllReadyPictVisible(0);
    SetTestReadyPictVisible(0);
    AttentionHighVolt(0, 0);
}
