// The description text or file of the description steps: step parameters,
// describe lines, the file reading at run time and the editor's buttons.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// Holds a step's description either as typed text or as a file reference, and moves it between the
// XML parameters, the DescrFields record and the panel controls. useFile picks the source, and
// useFileQ has the file chosen in a dialog when it is read. In file mode d.text stays null after
// loading until DescrReadFile fills it at run time. Texts are heap blocks released with MemFree,
// and a function that returns a char* hands its block to the caller. The remaining functions lay
// out the controls, load and save the box, and lead the user to the place of an error.
char* HeapCopy(const char* s, size_t extra) {
    size_t n = std::strlen(s);
    char* t = static_cast<char*>(MemAlloc(MEM_HERE, n + 1 + extra));
    if (t) std::memcpy(t, s, n + 1);
    return t;
}

}  // namespace

// Writes only the source in use. With no file and no text, the element's own text is left
// untouched.
void DescrSave(const DescrFields& d, XmlElemHandle params) {
    XmlSetAttrInt(params, "use_file", d.useFile);
    if (d.useFile) {
        XmlSetAttrInt(params, "use_file_q", d.useFileQ);
        XmlSetAttrStr(params, "file", d.file);
        // Empties the element's text, so a typed description still held in d.text is not stored
        // beside the file name.
        XmlSetText(params, "");
    } else if (d.text && d.text[0]) {
        XmlSetText(params, d.text);
    }
}

// Frees the old text first, so d.text must be null or a heap block on entry. In file mode it
// returns with d.text null.
void DescrLoad(DescrFields& d, XmlElemHandle params) {
    MemFree(d.text);
    d.text = nullptr;
    XmlGetAttrInt(params, "use_file", &d.useFile);
    if (d.useFile) {
        XmlGetAttrInt(params, "use_file_q", &d.useFileQ);
        XmlGetAttrPath(params, "file", d.file);
        return;
    }
    d.file[0] = '\0';
    int len = 0;
    XmlGetTextLen(params, &len);
    if (len <= 0) return;
    // Two bytes beyond the length leave room for a line feed added by EndTextWithNewline and for
    // the terminator: 5 characters get 7 bytes.
    d.text = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(len) + 2));
    if (!d.text) return;
    // A failed read and an empty text both end as a null d.text, so the absence of text has one
    // form after loading.
    if (XmlGetText(params, d.text, len + 1) < 0 || !d.text[0]) {
        MemFree(d.text);
        d.text = nullptr;
        return;
    }
    EndTextWithNewline(d.text);
}

// Replaces the d.text pointer without freeing it, so the record must not own a text on entry. A
// null or empty argument leaves the record as it was.
void DescrSetText(DescrFields& d, const char* text) {
    if (!text || !text[0]) return;
    size_t n = std::strlen(text);
    d.text = static_cast<char*>(MemAlloc(MEM_HERE, n + 2));
    if (!d.text) return;
    std::memcpy(d.text, text, n + 1);
    EndTextWithNewline(d.text);
}

void DescrDescribe(const DescrFields& d, DescribeOut& out) {
    if (!d.useFile) {
        if (d.text && d.text[0]) {
            out.Put(d.text);
            out.Put('\n');
        } else {
            out.Printf("<отсутствует>\n");
        }
    } else if (!d.useFileQ) {
        // Without useFileQ, d.file is a path; with it, the same field is the title of the file
        // dialog, as DescrReadFile uses it.
        out.Printf("из файла \"%s\"\n", d.file);
    } else if (!d.file[0]) {
        out.Printf("запрос файла.\n");
    } else {
        out.Printf("запрос файла:\n\"%s\"\n", d.file);
    }
}

// Treats dst as a fresh record: its old text pointer is overwritten, not freed. The typed text
// gets its own block, so either record can be freed alone; text read from a file is not copied.
// boxData is not touched.
void DescrCloneInto(DescrFields& dst, const DescrFields& src) {
    dst.useFile = src.useFile;
    dst.useFileQ = src.useFileQ;
    std::memcpy(dst.file, src.file, sizeof dst.file);
    dst.text = nullptr;
    if (!src.useFile && src.text && src.text[0]) dst.text = HeapCopy(src.text, 0);
    dst.activeCtrl = dst.firstLine = dst.selStart = dst.selLength = 0;
}

// Returns 1 when the read is done or no file is in use, 0 when the dialog is cancelled and -1 when
// the file cannot be read.
int DescrReadFile(DescrFields& d, const DescrLiterals& lit, const char* comment) {
    if (!d.useFile) return 1;
    char path[MAX_PATHNAME_LEN] = "";
    const char* name = d.file;
    if (d.useFileQ) {
        // The dialog title is the first non-empty one of d.file, the step's comment and the
        // default title.
        const char* title = d.file[0] ? d.file : (comment && comment[0] ? comment : lit.askTitle);
        if (FileSelectPopup("", "*.*", "", title, VAL_LOAD_BUTTON, 0, 0, 1, 0, path) <= 0) return 0;
        name = path;
    }
    char full[MAX_PATHNAME_LEN];
    // Only a fixed name goes through ProgramFilePath; a path picked in the dialog is used as it
    // came.
    if (!d.useFileQ) name = ProgramFilePath(name, full, sizeof full);
    // The old block is handed over and the pointer replaced even on failure, so no copy of the old
    // d.text may be used after this.
    d.text = ReadWholeFile(d.text, name);
    if (!d.text) return -1;
    // An empty file still returns 1 but leaves d.text null, so callers must test the text as well
    // as the result.
    if (!d.text[0]) {
        MemFree(d.text);
        d.text = nullptr;
    }
    return 1;
}

// Returns null both for an empty box and for failed memory, so callers cannot tell the two apart.
char* DescrBoxText(int panel, int control) {
    int len = 0;
    GetCtrlAttribute(panel, control, ATTR_STRING_TEXT_LENGTH, &len);
    if (len <= 0) return nullptr;
    char* t = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(len) + 2));
    if (!t) return nullptr;
    GetCtrlVal(panel, control, t);
    t[len] = '\0';
    return t;
}

// Reads through a temporary record, which leaves the step's own fields unchanged. The text is put
// into the box and its block passes to the caller.
char* DescrPanelFileText(int panel, const DescrControls& c, const DescrLiterals& lit, const char* comment) {
    DescrFields f = {};
    f.useFile = 1;
    GetCtrlVal(panel, c.useFileQ, &f.useFileQ);
    GetCtrlVal(panel, c.file, f.file);
    if (DescrReadFile(f, lit, comment) <= 0 || !f.text) {
        MemFree(f.text);
        return nullptr;
    }
    PutToolText(panel, c.textBox, f.text);
    return f.text;
}

// Text in the box wins over the file, which is read only when the box is empty. As that read fills
// the box, a later call finds the text there and does not ask again. useFile may be null.
char* DescrPanelText(int panel, const DescrControls& c, const DescrLiterals& lit, const char* comment, int* useFile) {
    char* text = DescrBoxText(panel, c.textBox);
    int fromFile = 0;
    GetCtrlVal(panel, c.useFile, &fromFile);
    if (useFile) *useFile = fromFile;
    if (!text && fromFile) text = DescrPanelFileText(panel, c, lit, comment);
    return text;
}

void DescrShow(const DescrFields& d, int panel, const DescrControls& c) {
    SetCtrlVal(panel, c.useFile, d.useFile);
    SetCtrlVal(panel, c.useFileQ, d.useFileQ);
    SetCtrlVal(panel, c.file, d.file);
    // Attached before the text is loaded, so the box already carries this record's boxData when
    // LoadTextCtrl runs.
    SetCtrlAttribute(panel, c.textBox, ATTR_CALLBACK_DATA, static_cast<void*>(d.boxData));
    LoadTextCtrl(panel, c.textBox, d.text);
}

// Puts back what DescrReadPanel stored. The scroll position is set after the selection so that it
// has the last word; an activeCtrl of 0, as in a fresh clone, leaves the focus alone.
void DescrRestorePlace(const DescrFields& d, int panel, const DescrControls& c) {
    SetCtrlAttribute(panel, c.textBox, ATTR_TEXT_SELECTION_START, d.selStart);
    SetCtrlAttribute(panel, c.textBox, ATTR_TEXT_SELECTION_LENGTH, d.selLength);
    SetCtrlAttribute(panel, c.textBox, ATTR_FIRST_VISIBLE_LINE, d.firstLine);
    if (d.activeCtrl > 0) SetActiveCtrl(panel, d.activeCtrl);
}

// Filled by position, so the order must follow the fields of DescrLiterals; a mask swapped with a
// title would still compile.
const DescrLiterals kChainFileLiterals = {"трансляция списка цепей ОК...",
                                          "Выберите файл списка цепей",
                                          "*.cha",
                                          "*.cha",
                                          "Использовать файл цепей",
                                          "Заменить содержимое окна описания цепей?",
                                          "*.cha",
                                          "Открыть файл цепей",
                                          "*.cha",
                                          "Сохранить файл цепей"};

// Gives the box the height left above the file row and returns it; the panel size also goes out
// through w and h.
int DescrLayoutText(int p, const DescrControls& c, int* w, int* h, int extraRow) {
    int useFile = 0, ask = 0;
    GetPanelAttribute(p, ATTR_WIDTH, w);
    GetPanelAttribute(p, ATTR_HEIGHT, h);
    GetCtrlVal(p, c.useFile, &useFile);
    GetCtrlVal(p, c.useFileQ, &ask);
    const int strip = (useFile ? 81 : 59) + extraRow;
    // With a file and no extra row, a height of 300 gives 300 - 81 - 2 = 217, while a height of
    // 100 falls back to 20.
    const int boxH = *h > strip + 20 ? *h - strip - 2 : 20;
    SetCtrlAttribute(p, c.textBox, ATTR_WIDTH, *w - 2);
    SetCtrlAttribute(p, c.textBox, ATTR_HEIGHT, boxH);
    SetCtrlAttribute(p, c.textBox, ATTR_TEXT_POINT_SIZE, TextPitch);
    for (int ctrl : {c.useFileQ, c.file}) SetCtrlAttribute(p, ctrl, ATTR_VISIBLE, useFile);
    SetCtrlAttribute(p, c.fileBrowse, ATTR_VISIBLE, useFile && !ask);
    // Room for the browse button is kept only while it shows: at width 400 the field is 280 wide
    // with it and 316 without.
    SetCtrlAttribute(p, c.file, ATTR_WIDTH, (useFile && !ask ? *w - 40 : *w - 4) - 80);
    SetCtrlAttribute(p, c.fileBrowse, ATTR_LEFT, *w - 36);
    const int fileRow = boxH + 2 + extraRow;
    SetCtrlAttribute(p, c.useFileQ, ATTR_TOP, fileRow + 2);
    SetCtrlAttribute(p, c.file, ATTR_TOP, fileRow);
    SetCtrlAttribute(p, c.fileBrowse, ATTR_TOP, fileRow);
    return boxH;
}

// Returns the sum of the changes reported for the source in use. useFile must be read first, since
// it decides which fields count.
int DescrReadPanel(DescrFields& d, int panel, const DescrControls& c) {
    int changes = UpdateIntFromCtrl(panel, c.useFile, &d.useFile);
    if (!d.useFile) {
        // The unused file fields are still taken over, but without counting, so editing them alone
        // reports no change.
        GetCtrlVal(panel, c.file, d.file);
        GetCtrlVal(panel, c.useFileQ, &d.useFileQ);
        changes += UpdateHeapTextFromCtrl(panel, c.textBox, &d.text);
    } else {
        changes += UpdateIntFromCtrl(panel, c.useFileQ, &d.useFileQ);
        changes += UpdateStrFromCtrl(panel, c.file, d.file, sizeof d.file);
    }
    // The caret, scroll and focus are kept for DescrRestorePlace and never count as a change.
    GetCtrlAttribute(panel, c.textBox, ATTR_FIRST_VISIBLE_LINE, &d.firstLine);
    GetCtrlAttribute(panel, c.textBox, ATTR_TEXT_SELECTION_START, &d.selStart);
    GetCtrlAttribute(panel, c.textBox, ATTR_TEXT_SELECTION_LENGTH, &d.selLength);
    d.activeCtrl = GetActiveCtrl(panel);
    return changes;
}

static void DescrBrowse(int panel, const DescrControls& c, const DescrLiterals& lit) {
    char pattern[MAX_PATHNAME_LEN] = "", path[MAX_PATHNAME_LEN] = "";
    // The name already in the field serves as the dialog's pattern; the mask is used only when the
    // field is empty.
    GetCtrlVal(panel, c.file, pattern);
    if (!pattern[0]) std::snprintf(pattern, sizeof pattern, "%s", lit.browseMask);
    if (FileSelectPopup("", pattern, lit.browseList, lit.browseTitle, VAL_LOAD_BUTTON, 0, 0, 1, 0, path) <= 0) return;
    MakeOKRelativePath(path);
    SetCtrlVal(panel, c.file, path);
}

void DescrOpen(int panel, const DescrControls& c, const DescrLiterals& lit) {
    int len = 0;
    GetCtrlAttribute(panel, c.textBox, ATTR_STRING_TEXT_LENGTH, &len);
    // A box of at most one character, such as a lone line feed, is replaced without asking.
    if (len >= 2 && !MsgBoxYesNo("%s", lit.openQuestion)) return;
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup("", lit.openMask, lit.openMask, lit.openTitle, VAL_LOAD_BUTTON, 0, 0, 1, 0, path) <= 0)
        return;
    // An empty file, or one whose size cannot be read, leaves the box as it is.
    if (QueryFileSize(path) <= 0) return;
    char* text = ReadWholeFile(nullptr, path);
    if (!text) return;
    PutToolText(panel, c.textBox, text);
    MemFree(text);
}

int DescrBrowseOnCommit(int panel, int event, const DescrControls& c, const DescrLiterals& lit) {
    if (event == EVENT_COMMIT) DescrBrowse(panel, c, lit);
    return 0;
}

static void DescrSaveBox(int panel, const DescrControls& c, const DescrLiterals& lit);

int DescrSaveOnCommit(int panel, int event, const DescrControls& c, const DescrLiterals& lit) {
    if (event == EVENT_COMMIT) DescrSaveBox(panel, c, lit);
    return 0;
}

static void DescrSaveBox(int panel, const DescrControls& c, const DescrLiterals& lit) {
    char* text = DescrBoxText(panel, c.textBox);
    // Uses the same limit as DescrOpen: fewer than two characters count as nothing to save.
    if (!text || std::strlen(text) < 2) {
        MemFree(text);
        return;
    }
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup("", lit.saveMask, lit.saveMask, lit.saveTitle, VAL_SAVE_BUTTON, 0, 1, 1, 1, path) > 0) {
        if (SysWriteWholeFile(path, text, std::strlen(text), 1) != 0) {
            // The cause may be empty, and the line break before it is printed only when there is
            // one.
            const char* cause = FileWriteErrorCause(path);
            MsgBoxError("%s\nошибка записи!%s%s", path, *cause ? "\n" : "", cause);
        }
    }
    MemFree(text);
}

// Without an open panel the message still reaches the status line; only the scrolling is dropped.
void DescrShowError(int panel, int textBox, int offset, const char* message) {
    ShowStatusError("%s", message);
    if (panel > 0) ScrollTextToOffset(panel, textBox, offset);
}

// Searches backwards from the current step, itself included, for the nearest step of the type that
// has a source. A null result has two meanings: notInProgram is true when the current step is not
// in the program, and false when no source was found.
StepRecord* FindSourceStep(const char* typeKey, bool (*hasSource)(const StepRecord*), bool* notInProgram) {
    *notInProgram = false;
    int at = -1;
    for (int i = 0; i < Program.stepCount; ++i)
        if (Program.steps[i] == CurrentStep) {
            at = i;
            break;
        }
    if (at < 0) {
        *notInProgram = true;
        return nullptr;
    }
    // Stops at index 1, so the entry at index 0 is never examined: from index 5 the steps 5 to 1
    // are tried.
    for (int i = at; i >= 1; --i) {
        StepRecord* s = Program.steps[i];
        // A step the station does not offer is passed over by the run: its
        // text describes nothing either.
        if (!s || (s->flags & (STEP_FLAG_COMMENTED | STEP_FLAG_NOT_OFFERED))) continue;
        if (std::strcmp(s->typeKey, typeKey) != 0) continue;
        // A step of the right type without a source does not end the search; an earlier one can
        // still supply it.
        if (hasSource(s)) return s;
    }
    return nullptr;
}

// The cast is unchecked, so the panel's callback data must be a StepRecord or null.
StepRecord* PanelStep(int panel) {
    void* data = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
    return static_cast<StepRecord*>(data);
}

// More than a test: with no named contacts it also raises StopRequested, before the message box
// waits for an answer.
bool RunHasConnections() {
    if (NamedContactCount != 0) return true;
    StopRequested = 1;
    MsgBoxError("%s", "Не описаны соединения с ОК!");
    return false;
}

// The order matters: the step is made current, then its panel is shown, and only then is
// panels.selected read, so the scroll goes to the panel now on screen. A null select keeps the
// current step.
void DescrShowRunError(StepPanels& panels, int textBox, int offset, const char* message, StepRecord* select, bool row) {
    ShowStatusError("%s", message);
    if (OperatorMode && IsRunning && !RunOperatorModeSaved) panels.SetViewMode(0);
    if (select) {
        SetCurrentStep(select);
        // Table rows count from 1, so the step at index 4 activates row 5.
        for (int i = 0; row && i < Program.stepCount; ++i)
            if (Program.steps[i] == select) StepsHooks.stepTableSetActiveRow(i + 1);
    }
    ShowCurrentStepPanel();
    if (panels.selected > 0) ScrollTextToOffset(panels.selected, textBox, offset);
}

// Like DescrLayoutText, but the caller gives the space below the box for each mode, and the box
// never gets lower than 40.
int DescrLayoutBox(int p, const DescrControls& c, int stripNoFile, int stripFile, int* w, int* h) {
    int useFile = 0, ask = 0;
    GetPanelAttribute(p, ATTR_WIDTH, w);
    GetPanelAttribute(p, ATTR_HEIGHT, h);
    GetCtrlVal(p, c.useFile, &useFile);
    GetCtrlVal(p, c.useFileQ, &ask);
    const int strip = useFile ? stripFile : stripNoFile;
    // With a strip of 80, a height of 300 gives 216, and a height of 120 would give 36 and is
    // raised to 40.
    const int boxH = *h - strip - 4 > 40 ? *h - strip - 4 : 40;
    SetCtrlAttribute(p, c.textBox, ATTR_WIDTH, *w - 4);
    SetCtrlAttribute(p, c.textBox, ATTR_HEIGHT, boxH);
    SetCtrlAttribute(p, c.textBox, ATTR_TEXT_POINT_SIZE, TextPitch);
    for (int ctrl : {c.useFileQ, c.file}) SetCtrlAttribute(p, ctrl, ATTR_VISIBLE, useFile);
    SetCtrlAttribute(p, c.fileBrowse, ATTR_VISIBLE, useFile && !ask);
    const int fileRow = boxH + 6;
    SetCtrlAttribute(p, c.useFileQ, ATTR_TOP, fileRow + 2);
    SetCtrlAttribute(p, c.file, ATTR_TOP, fileRow);
    SetCtrlAttribute(p, c.fileBrowse, ATTR_TOP, fileRow);
    SetCtrlAttribute(p, c.file, ATTR_WIDTH, (useFile && !ask ? *w - 40 : *w - 4) - 80);
    SetCtrlAttribute(p, c.fileBrowse, ATTR_LEFT, *w - 36);
    return boxH;
}

char* CopyStepText(const char* text) {
    if (!text || !text[0]) return nullptr;
    return HeapCopy(text, 0);
}

// The history is attached to the box while it is freed, then the callback data is cleared so that
// the control keeps no pointer to it. Without boxData or an open panel, nothing is freed.
void FreeBoxHistory(int editPanel, int textBox, UndoHistory* boxData, UndoHistory* undo) {
    if (!boxData || editPanel <= 0) return;
    SetCtrlAttribute(editPanel, textBox, ATTR_CALLBACK_DATA, static_cast<void*>(boxData));
    FreeUndoHistory(undo);
    SetCtrlAttribute(editPanel, textBox, ATTR_CALLBACK_DATA, nullptr);
}

void ShowStepSyntaxError(StepRecord* step, const StepPanels& panels, int textBox, int offset) {
    ShowStatusError("%s", "Ошибка синтаксиса");
    // Must come before ShowCurrentStepPanel, which shows whichever step is current; offset refers
    // to the text of that step's box.
    SetCurrentStep(step);
    ShowCurrentStepPanel();
    if (panels.selected > 0) ScrollTextToOffset(panels.selected, textBox, offset);
}

// Returns 1 with the text in d.text, 0 when the file was cancelled or unreadable, and -1 when
// there is no text, which includes an empty file.
int DescrRunText(DescrFields& d, const DescrLiterals& lit, const char* comment, const char* status) {
    ShowStatus("%s", status);
    if (d.useFile && DescrReadFile(d, lit, comment) <= 0) return 0;
    return d.text ? 1 : -1;
}
