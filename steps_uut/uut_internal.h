// Helpers shared by the sources of the UUT description steps only.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

// An ASCII decimal digit, and a non-empty text of nothing else: the
// translators' numbers never take the locale's digits.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (!IsDigit(*s)) return false;
    return true;
}

// The collation of UUT point names (the connection step's case flag) and of
// instrument channel names (CHANS_CSENS).
int UutCollate(const char* a, const char* b);
int ChanCollate(const char* a, const char* b);
// 1 for "КОРПУС", "ЭКРАН", "GROUND" and "GND" under the UUT collation.
int IsGroundName(const char* name);
// The hash index of the named points that AssignUutPoint keeps while one
// connection text is translated.
void BeginPointIndex();
void EndPointIndex();
// The connections and the chains are translated again by their next user.
void ClearTranslationState();
// Every connector's used contacts: its points in a chain of two or more.
void CountUsedContacts();
// Elapsed-time trace of a translator (level 32) when the trace library is bound.
void TraceTranslation(const char* what, double seconds);

#include "core/common.h"
#include "qelxml/qelxml.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"

// A character a name of the connection language may start with.
inline bool IsNameStart(char c) { return NameCharClass(static_cast<unsigned char>(c)) != 0; }

// The connection editors' text box over their file row: the box as wide as
// the panel less 4, down to the strip of that height (stripFile while the
// file row shows), at least 40 high; the file row 6 below it. The box's
// height; the panel's size in *w, *h.
int DescrLayoutBox(int p, const DescrControls& c, int stripNoFile, int stripFile, int* w, int* h);
// A heap copy of a step's text; NULL for none or an empty one.
char* CopyStepText(const char* text);
// A text box's undo history freed: handed back to the edit copy's box for it,
// then taken off; nothing without one or without an edit copy.
void FreeBoxHistory(int editPanel, int textBox, UndoHistory* boxData, UndoHistory* undo);
// A step's text that does not parse: "Ошибка синтаксиса", the step made the
// current one and its panel shown with the box at the offset.
void ShowStepSyntaxError(StepRecord* step, const StepPanels& panels, int textBox, int offset);
// A run's description: the status shown, the step's file read where it has
// one. 1 with d.text to translate, 0 when the file was not read, -1 when
// there is no text.
int DescrRunText(DescrFields& d, const DescrLiterals& lit, const char* comment, const char* status);
// The step an editor panel shows (its callback data), NULL for none.
StepRecord* PanelStep(int panel);
// A run that needs the connections translated: false, the run stopped and the
// operator told, when no point is described.
bool RunHasConnections();
// A translation that failed outside its editor (the step's run, a measuring
// step's ensure): the message in the status line, the step's panel shown (the
// edit copy when the operator mode runs it) with the text at the offset.
// select: the step made the current one first; row: its row in the step
// table made the active row too.
void DescrShowRunError(StepPanels& panels, int textBox, int offset, const char* message, StepRecord* select = nullptr,
                       bool row = false);
// The file row's callbacks of a description step (the "use a file" switch,
// the browse and save buttons), and its open button where it has one.
#define DESCR_FILE_CALLBACKS(prefix, Type, ctrls, lit)                                                       \
    int prefix##_UseFile(int panel, int, int event, void*, int, int) { return Type::UseFileCallback(panel, event); } \
    int prefix##_Browse(int panel, int, int event, void*, int, int) { return DescrBrowseOnCommit(panel, event, ctrls, lit); } \
    int prefix##_Save(int panel, int, int event, void*, int, int) { return DescrSaveOnCommit(panel, event, ctrls, lit); }
#define DESCR_OPEN_CALLBACK(prefix, ctrls, lit)                              \
    int prefix##_Load(int panel, int, int event, void*, int, int) {          \
        if (event == EVENT_COMMIT) DescrOpen(panel, ctrls, lit);             \
        return 0;                                                            \
    }

// The editors' translation for their check and "Мультиметр" buttons:
// quietly and without hardware (the station's setting kept); its result.
int TranslateQuietly(const std::function<int()>& translate);
// The chain editors' "Мультиметр" button on commit: the panel's record
// translated as above; the panel opened on the chains when there is
// something to measure (more than one chain, an element, or a chain of two
// or more contacts).
int ChainsMultimeterOnCommit(int panel, int event, int (*translate)(StepRecord*));

// The buttons of the popups a run shows: OK hides the popup; Stop stops the
// run as the main window's button does, and hides the popup once it did.
int HidePopupOnCommit(int panel, int event);
int StopRunOnCommit(int panel, int control, int event);

// A connector type of the library that the builders may use (NULL for an
// index out of range or an entry whose contact list did not read), and its
// contact list as a statement takes it: without a first comment line and
// the blanks that end it.
struct JackTypeEntry;
const JackTypeEntry* UsableJackType(int index);
std::string JackTypeListText(const JackTypeEntry* entry);

// ---- the description step types on the skeleton -------------------------------------
#include <cstring>


// The texts of the chain-list steps' file row and dialogs (*.cha files).
extern const DescrLiterals kChainFileLiterals;

// The panel pair loaded, the editor's callbacks registered before its first
// loading.
template <class Register>
int LoadStepPanels(StepPanels& panels, int parent, Register registerCallbacks) {
    if (panels.selected <= 0 && panels.edit <= 0) registerCallbacks();
    return panels.Load(parent);
}

// The functions the description types share (`struct Cha : DescrStepBase<Cha>`
// with kTextBox, kMultimeter and RegisterCallbacks): the editor's callbacks
// registered before the first loading, the multimeter button of the view
// copy (kMultimeter 0: none) as the setting allows, the record's text and
// history in its `d`.
template <class D>
struct DescrStepBase {
    static int LoadPanels(StepPanels& panels, int parent) {
        const int selected = LoadStepPanels(panels, parent, D::RegisterCallbacks);
        if constexpr (D::kMultimeter != 0) {
            if (selected >= 1 && panels.view > 0)
                SetCtrlAttribute(panels.view, D::kMultimeter, ATTR_DIMMED, EnableMMFlag ? 0 : 1);
        }
        return selected;
    }
    static void FirstLoad(StepPanels& panels) {
        if (panels.view > 0) InitViewTextBox(panels.view, D::kTextBox);
    }
    template <class R>
    static void GiveHistory(R* r, int size, int steps) {
        const int edit = StepType<D>::panels.edit;
        if (r->d.undo || edit <= 0) return;
        r->d.undo = InitTextBox(edit, D::kTextBox, size, steps);
        r->d.boxData = r->d.undo;
    }
    template <class R>
    static void Created(R* r) {
        if (!StepType<D>::panels.viewOnly) GiveHistory(r, 2048, 40);
    }
    static void ViewMode(int viewOnly) {
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, D::kKey) == 0)
            GiveHistory(StepType<D>::Of(CurrentStep), 8192, 100);
    }
    // A new step holding a copy of text (the importers' constructor).
    static StepRecord* NewWithText(const char* text, int parent) {
        auto* r = StepType<D>::New(parent);
        if (!r) return nullptr;
        DescrSetText(r->d, text);
        return &r->head;
    }
    // The "use a file" switch lays the selected copy out again.
    static int UseFileCallback(int panel, int event) {
        if (event == EVENT_COMMIT && panel == StepType<D>::panels.selected && panel > 0) D::Layout(nullptr, panel);
        return 0;
    }
    // The text and the edit copy's history; the record stays.
    template <class R>
    static void ReleaseText(R* r) {
        MemFree(r->d.text);
        r->d.text = nullptr;
        FreeBoxHistory(StepType<D>::panels.edit, D::kTextBox, r->d.boxData, r->d.undo);
    }
};

// ---- the fixture steps (stepTranslateExCal.cpp) -------------------------------------

// The help on point-name sequences the description steps offer.
extern const char* const PointNameSequencesHelp;

struct FixtureHelp;
// What tells the two fixture step types apart in their editors.
struct FixtureStepKind {
    DescrControls c;
    DescrLiterals lit;
    int help;
    int addExtdr;     // the control, 0 for none; with it the file field stretches
    int buttons[6];   // the row above the panel's bottom edge
    const char* runStatus;        // run: "трансляция ... оснастки..."
    const char* panelStatus;      // the buttons' translation
    const char* calibrateStatus;  // the calibration
    int (*translate)(const char*, int, int*, char*, const FixtureTarget&);
    FixtureHelp* helpMenu;        // what the help button offers
};
// The description of the panel translated (mode 4) or calibrated (3);
// addExtdr below 0 sends no attribute 19. 0, or -1 with the message shown.
int FixtureFromPanel(const FixtureStepKind& k, StepRecord* record, int panel, int mode, int addExtdr,
                     FixtureEnd* end);
// The step's run: the description, or its file, translated quietly; on
// failure the step's panel shows where.
int FixtureRun(const FixtureStepKind& k, StepRecord* record, DescrFields& d, int addExtdr, StepPanels& panels);
// The buttons' common part (the panel already read into the record where
// the type wants it).
void FixtureTranslateButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr);
void FixtureCalibrateButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr);
void FixtureMultimeterButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr);
// The editor's layout: the text box over the band of buttons and file.
void FixtureLayout(const FixtureStepKind& k, int panel);

// The record functions both fixture steps share. Self gives kKey, kKind, Type
// (its StepType), RegisterCallbacks and AddExtdr (a record's attribute-19
// setting, -1 for none); its Record holds DescrFields d.
template <class Self>
struct FixtureStepBase {
    static int LoadPanels(StepPanels& panels, int parent) {
        if (panels.edit <= 0) Self::RegisterCallbacks();
        return panels.Load(parent);
    }
    static void FirstLoad(StepPanels& panels);
    template <class R>
    static void GiveHistory(R* r, int size, int steps) {
        if (r->d.undo || Self::Type::panels.edit <= 0) return;
        r->d.undo = InitTextBox(Self::Type::panels.edit, Self::kKind.c.textBox, size, steps);
        r->d.boxData = r->d.undo;
    }
    template <class R>
    static void Release(R* r) {
        MemFree(r->d.text);
        r->d.text = nullptr;
        FreeBoxHistory(Self::Type::panels.edit, Self::kKind.c.textBox, r->d.boxData, r->d.undo);
    }
    static void ViewMode(int viewOnly) {
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, Self::kKey) == 0)
            GiveHistory(Self::Type::Of(CurrentStep), 8192, 100);
    }
    // The description part of Fill, after the type's own controls.
    template <class R>
    static void FillDescr(R* r, int p) {
        if (!Self::Type::panels.viewOnly) GiveHistory(r, 2048, 40);
        DescrShow(r->d, p, Self::kKind.c);
        FixtureLayout(Self::kKind, p);
        DescrRestorePlace(r->d, p, Self::kKind.c);
    }
    template <class R>
    static void Layout(R*, int p) {
        FixtureLayout(Self::kKind, p);
    }
    // The "use a file" switch lays the selected copy out again.
    static int UseFileCallback(int panel, int event) {
        if (event != EVENT_COMMIT || panel != Self::Type::panels.selected) return 0;
        if (auto* r = Self::Type::Of(PanelStep(panel))) Self::Type::Relayout(&r->head);
        return 0;
    }
    // An editor button's commit: the panel's record (none, or connections
    // that do not translate: nothing), read from the panel first where `read`,
    // then the button with the record's attribute-19 setting as it stands.
    static int ButtonOnCommit(int panel, int event, bool clearStatus, bool read,
                              void (*button)(const FixtureStepKind&, StepRecord*, int, int)) {
        if (event != EVENT_COMMIT) return 0;
        auto* r = Self::Type::Of(PanelStep(panel));
        if (clearStatus) ShowStatus("%s", "");
        if (!r || EnsureInstrConnTranslated() == 0) return 0;
        if (read) Self::Type::ReadPanel(&r->head);
        button(Self::kKind, &r->head, panel, Self::AddExtdr(r));
        return 0;
    }
    static int HelpOnCommit(int panel, int control, int event);
};

// A fixture editor's buttons by their callback names: Translate (the panel
// read first where readBeforeTranslate), Calibrate (read first), Multimeter
// (not read: attribute 19 takes the record's setting as it last held it) and
// Help.
#define FIXTURE_BUTTON_CALLBACKS(prefix, Self, readBeforeTranslate)                            \
    int prefix##_Translate(int panel, int, int event, void*, int, int) {                      \
        return Self::ButtonOnCommit(panel, event, true, readBeforeTranslate, FixtureTranslateButton); \
    }                                                                                          \
    int prefix##_Calibrate(int panel, int, int event, void*, int, int) {                      \
        return Self::ButtonOnCommit(panel, event, false, true, FixtureCalibrateButton);        \
    }                                                                                          \
    int prefix##_Multimeter(int panel, int, int event, void*, int, int) {                     \
        return Self::ButtonOnCommit(panel, event, false, false, FixtureMultimeterButton);      \
    }                                                                                          \
    int prefix##_Help(int panel, int control, int event, void*, int, int) {                   \
        return Self::HelpOnCommit(panel, control, event);                                      \
    }

// The help menu of two items (point names, the step's own text), built once.
struct FixtureHelp {
    const char* title;
    const char* text;
    int bar = 0, menu = 0;
    void Build();
    void Show(int panel, int control);
};

template <class Self>
void FixtureStepBase<Self>::FirstLoad(StepPanels& panels) {
    if (panels.view > 0) InitViewTextBox(panels.view, Self::kKind.c.textBox);
    Self::kKind.helpMenu->Build();
}

template <class Self>
int FixtureStepBase<Self>::HelpOnCommit(int panel, int control, int event) {
    if (event == EVENT_COMMIT) Self::kKind.helpMenu->Show(panel, control);
    return 0;
}
