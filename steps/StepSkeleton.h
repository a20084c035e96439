// The pattern every step type is built on: the type's panel loaded twice
// (an editable copy and a read-only view copy) at its first create, the
// choice between the two, and the slots every type shares. Private to the
// step types.
//
// A new step type is a traits struct, one line of query and its registrar
// (its place in the add-step menu, StepTypeRegistrar in steps/StepCommon.h),
// in one source of its folder beside its panel file; the smallest (its
// record the head alone):
//
//     struct Label : HeadOnlyStep {
//         static constexpr const char* kTitle = ":метка:";
//         static constexpr const char* kKey = "label";
//         static constexpr const char* kPanelFile = "stepLabel.uir";
//         static constexpr int kPanel = LABELP;
//         static void Describe(Record* r, DescribeOut& out) { ... }
//     };
//     intptr_t label_Query(int index) { return StepType<Label>::Query(index); }
//     static const StepTypeRegistrar registered({.query = label_Query, .menuGroup = STEP_MENU_FLOW,
//                                                .menuPlace = 20});
//
// StepType<T> gives Create, Free, Clone, SetViewMode, Show and the query
// table. Every other slot is the type's own function, called where T has it and
// answered as an empty slot where it has none (see StepType below for the
// functions and their shapes). A type that needs its own shared slot writes that
// slot alone and hands it to the query table with Set. Functions a type defines
// after its struct are declared in it; STEP_OWN_FUNCTIONS declares the usual six.
// A type's own functions find the common pieces below (DescribeHead for the
// head of its text, TextCtrlString, the text box's state and line
// selection, the help menu, RunPopupMenuAtCtrl, StepType<T>::OfPanel and
// ShowForRunError) and its importers make records with StepType<T>::New,
// lent to the importers with ImportMakerRegistrar (steps/StepCommon.h).
// Families of types take their shared functions from a base of T: TextStepBase
// and EditedTextBase (a text box with its history, below), MessageStepBase
// and TableDialogStep (steps/OperatorDialogs.h), MeasStepBase
// (steps_measure/MeasStep.h), DescrStepBase (steps_uut/uut_internal.h).
#pragma once
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "steps/FieldBounds.h"
#include "steps/StepCommon.h"

struct StepPanels {
    const char* file;   // "stepComment.uir"
    int resourceId;     // the type's panel in its file
    const char* title;  // the panels' title
    int edit = 0;
    int view = 0;
    int selected = 0;
    int viewOnly = 0;
    int parent = 0;

    // The copy the view-only flag asks for becomes the selected one.
    void Select() {
        int wanted = viewOnly ? view : edit;
        if (wanted == selected) return;
        if (selected > 0) {
            HidePanel(selected);
            if (selected == CurrentStepPanel) CurrentStepPanel = 0;
        }
        selected = wanted;
    }
    // Loads both copies on first use; the selected copy (below 1 on failure).
    int Load(int parentPanel) {
        if (selected <= 0 && edit <= 0) {
            parent = parentPanel;
            edit = LoadPanel(parentPanel, file, resourceId);
            view = LoadPanel(parentPanel, file, resourceId);
            if (edit > 0) SetPanelAttribute(edit, ATTR_TITLE, title);
            if (view > 0) {
                SetPanelAttribute(view, ATTR_TITLE, title);
                MakePanelReadOnly(view);
            }
        }
        Select();
        return selected;
    }
    void SetViewMode(int flag) {
        viewOnly = flag;
        if (edit > 0 || view > 0) Select();
    }
    // Each control's callback on both copies.
    void Install(std::initializer_list<std::pair<int, CtrlCallbackPtr>> callbacks) const {
        for (int p : {edit, view}) {
            if (p <= 0) continue;
            for (const auto& [control, callback] : callbacks) InstallCtrlCallback(p, control, callback, nullptr);
        }
    }
    void Bind(StepRecord* step) {
        if (edit > 0) SetPanelAttribute(edit, ATTR_CALLBACK_DATA, static_cast<void*>(step));
        if (view > 0) SetPanelAttribute(view, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    }
};

// A zero-filled record of the type's size, tagged with its source; the key copied.
template <class R>
R* NewStepRecord(const char* file, int line, const char* key) {
    R* r = static_cast<R*>(MemCalloc(file, line, sizeof(R)));
    if (r) std::snprintf(r->head.typeKey, sizeof r->head.typeKey, "%s", key);
    return r;
}

// The element's text as a heap copy ended with a line feed, room bytes
// allocated beyond the text; NULL when it has none.
inline char* LoadTextWithNewline(XmlElemHandle params, int room) {
    int length = 0;
    if (XmlGetTextLen(params, &length) != 0 || length <= 0) return nullptr;
    auto* text = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(length) + static_cast<size_t>(room)));
    if (text) {
        XmlGetText(params, text, length + 1);
        EndTextWithNewline(text);
    }
    return text;
}

// The whole text of a text control ("" when it has none).
inline std::string TextCtrlString(int panel, int control) {
    int length = 0;
    GetCtrlAttribute(panel, control, ATTR_STRING_TEXT_LENGTH, &length);
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    GetCtrlVal(panel, control, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The controls shown, or hidden when shown is false.
inline void ShowCtrls(int panel, std::initializer_list<int> controls, bool shown) {
    for (int c : controls) SetCtrlAttribute(panel, c, ATTR_VISIBLE, shown ? 1 : 0);
}

// A popup menu at a control's top left corner, as the editors' help buttons
// open theirs.
inline int RunPopupMenuAtCtrl(int bar, int menu, int panel, int control) {
    int top = 0, left = 0;
    GetCtrlAttribute(panel, control, ATTR_TOP, &top);
    GetCtrlAttribute(panel, control, ATTR_LEFT, &left);
    return RunPopupMenu(bar, menu, panel, top, left, 0, 0, 0, 0);
}

// An editor's "Справка" popup menu, one item a topic showing its text.
struct StepHelpMenu {
    int bar = 0;
    int menu = 0;
    // The bar and its menu made; false when they are there already or
    // cannot be made.
    bool Begin();
    void Add(const char* title, const char* text);
};

// "    %s\n" with the comment when there is one; the end.
inline void DescribeComment(const StepRecord* step, DescribeOut& out) {
    if (step->comment[0]) out.Printf("    %s\n", step->comment);
}

// The head of a describe text: the comment's line, then "    (%s)\n" with
// the type's title.
inline void DescribeHead(const StepRecord* step, const char* title, DescribeOut& out) {
    DescribeComment(step, out);
    out.Printf("    (%s)\n", title);
}

// A type's answers to the query indexes of its StepTypeQuery function
// (StepQueryIndex), 0 for those it does not answer.
class StepQueryTable {
public:
    template <class T>
    StepQueryTable& Set(int index, T value) {
        if (index >= 0 && index < kSize) slots_[index] = reinterpret_cast<intptr_t>(value);
        return *this;
    }
    intptr_t operator[](int index) const { return index >= 0 && index < kSize ? slots_[index] : 0; }

private:
    static constexpr int kSize = STEP_QUERY_CHECK + 1;
    intptr_t slots_[kSize] = {};
};

// The table of a type with the title, the key and the eleven slots every
// type of the skeleton has (create ... run).
template <class Create, class Free, class Clone, class View, class Show, class Read, class Describe, class Relayout,
          class Save, class Load, class Run>
StepQueryTable StandardStepQuery(const char* title, const char* key, Create create, Free free, Clone clone,
                                 View setViewMode, Show show, Read readPanel, Describe describe, Relayout relayout,
                                 Save save, Load load, Run run) {
    StepQueryTable t;
    t.Set(STEP_QUERY_TITLE, title).Set(STEP_QUERY_KEY, key).Set(STEP_QUERY_CREATE, create);
    t.Set(STEP_QUERY_FREE, free).Set(STEP_QUERY_CLONE, clone).Set(STEP_QUERY_SET_VIEW_MODE, setViewMode);
    t.Set(STEP_QUERY_SHOW, show).Set(STEP_QUERY_READ_PANEL, readPanel).Set(STEP_QUERY_DESCRIBE, describe);
    t.Set(STEP_QUERY_RELAYOUT, relayout).Set(STEP_QUERY_SAVE, save).Set(STEP_QUERY_LOAD, load);
    t.Set(STEP_QUERY_RUN, run);
    return t;
}

// Types whose record holds a heap text (`text`) edited in a text box with an
// undo history (`undo`, handed to the box as `boxData`).
// Those fields in a record, with where the box stood (not saved).
#define STEP_TEXT_FIELDS   \
    char* text;            \
    UndoHistory* undo;     \
    UndoHistory* boxData;  \
    int32_t activeCtrl;    \
    int32_t firstLine;     \
    int32_t selStart;      \
    int32_t selLength
// Gives a record its edit copy's history (once, 8192 characters, 100 steps).
template <class R>
void GiveTextStepHistory(R* r, int editPanel, int textCtrl) {
    if (r->undo || editPanel <= 0) return;
    r->undo = InitTextBox(editPanel, textCtrl, 8192, 100);
    r->boxData = r->undo;
}

// Where the editor's text box stood: the selection and the first visible
// line, shown from the record and read back into it.
template <class R>
void ShowTextPlace(int panel, int textCtrl, const R* r) {
    SetCtrlAttribute(panel, textCtrl, ATTR_TEXT_SELECTION_START, r->selStart);
    SetCtrlAttribute(panel, textCtrl, ATTR_TEXT_SELECTION_LENGTH, r->selLength);
    SetCtrlAttribute(panel, textCtrl, ATTR_FIRST_VISIBLE_LINE, r->firstLine);
}
template <class R>
void ReadTextPlace(int panel, int textCtrl, R* r) {
    GetCtrlAttribute(panel, textCtrl, ATTR_TEXT_SELECTION_START, &r->selStart);
    GetCtrlAttribute(panel, textCtrl, ATTR_TEXT_SELECTION_LENGTH, &r->selLength);
    GetCtrlAttribute(panel, textCtrl, ATTR_FIRST_VISIBLE_LINE, &r->firstLine);
}
// The box's text with where it stood, then the control the record left
// active (a record with `activeCtrl`); and both read back, no change of the
// program.
template <class R>
void ShowTextBoxState(int panel, int textCtrl, const char* text, const R* r) {
    LoadTextCtrl(panel, textCtrl, text);
    ShowTextPlace(panel, textCtrl, r);
    if (r->activeCtrl > 0) SetActiveCtrl(panel, r->activeCtrl);
}
template <class R>
void ReadTextBoxState(int panel, int textCtrl, R* r) {
    ReadTextPlace(panel, textCtrl, r);
    r->activeCtrl = GetActiveCtrl(panel);
}

// The editor's geometry as loaded: the panel's and the text box's heights
// and the tops of the N controls below the box. A taller panel (at least
// minHeight counted) makes the box taller and moves those controls down as
// much.
template <size_t N>
struct LoadedGeometry {
    int panelHeight = 0, boxHeight = 0;
    int tops[N] = {};

    void Take(int panel, int box, const int (&below)[N]) {
        GetPanelAttribute(panel, ATTR_HEIGHT, &panelHeight);
        GetCtrlAttribute(panel, box, ATTR_HEIGHT, &boxHeight);
        for (size_t i = 0; i < N; ++i) GetCtrlAttribute(panel, below[i], ATTR_TOP, &tops[i]);
    }
    void Stretch(int panel, int box, const int (&below)[N], int height, int minHeight) const {
        const int d = std::max(height, minHeight) - panelHeight;
        SetCtrlAttribute(panel, box, ATTR_HEIGHT, std::max(boxHeight + d, 20));
        for (size_t i = 0; i < N; ++i) SetCtrlAttribute(panel, below[i], ATTR_TOP, tops[i] + d);
    }
};

// The panel's size, the text box in the editors' point size.
void TextPanelSize(int panel, int textCtrl, int* width, int* height);

// A button at the box's lower right corner, just below it, its right edge on
// the box's: over the box it would hide the last lines and the scroll bar.
inline void PlaceUnderCtrlCorner(int panel, int box, int button) {
    int top = 0, left = 0, bw = 0, bh = 0, w = 0;
    GetCtrlAttribute(panel, box, ATTR_TOP, &top);
    GetCtrlAttribute(panel, box, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, box, ATTR_WIDTH, &bw);
    GetCtrlAttribute(panel, box, ATTR_HEIGHT, &bh);
    GetCtrlAttribute(panel, button, ATTR_WIDTH, &w);
    SetCtrlAttribute(panel, button, ATTR_TOP, top + bh + 1);
    SetCtrlAttribute(panel, button, ATTR_LEFT, left + bw - w);
}

// The box scrolled to offset of its text, the whole line there selected.
inline void SelectTextLine(int panel, int textCtrl, const std::string& text, int offset) {
    ScrollTextToOffset(panel, textCtrl, offset);
    const int length = static_cast<int>(text.size());
    if (offset > length) offset = length;
    int start = offset, end = offset;
    while (start > 0 && text[static_cast<size_t>(start - 1)] != '\n') --start;
    while (end < length && text[static_cast<size_t>(end)] != '\n') ++end;
    SetCtrlAttribute(panel, textCtrl, ATTR_TEXT_SELECTION_START, start);
    SetCtrlAttribute(panel, textCtrl, ATTR_TEXT_SELECTION_LENGTH, end - start);
}

// Frees the text and the edit copy's history; the record stays.
template <class R>
void ReleaseTextStep(R* r, int editPanel, int textCtrl) {
    MemFree(r->text);
    r->text = nullptr;
    if (r->boxData && editPanel > 0) {
        SetCtrlAttribute(editPanel, textCtrl, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
        FreeUndoHistory(r->undo);
        SetCtrlAttribute(editPanel, textCtrl, ATTR_CALLBACK_DATA, nullptr);
    }
}
// Frees the text, the edit copy's history and the record.
template <class R>
void FreeTextStepRecord(R* r, int editPanel, int textCtrl) {
    if (!r) return;
    ReleaseTextStep(r, editPanel, textCtrl);
    MemFree(r);
}

// Copies src over a new record r (from the type's create) but keeps r's own
// history, and gives it its own copy of the text when copyText is set.
template <class R>
void CopyTextStepRecord(R* r, const R* src, bool copyText) {
    UndoHistory* undo = r->undo;
    UndoHistory* boxData = r->boxData;
    *r = *src;
    r->undo = undo;
    r->boxData = boxData;
    r->text = nullptr;
    if (copyText && src->text) {
        const size_t n = std::strlen(src->text) + 1;
        r->text = static_cast<char*>(MemAlloc(MEM_HERE, n));
        if (r->text) std::memcpy(r->text, src->text, n);
    }
}

// ---- the skeleton ------------------------------------------------------------------
//
// T provides `Record` (a struct whose first member is `StepRecord head`),
// kTitle, kKey, kPanelFile, kPanel, and any of these functions:
//   using Panels = MeasStepPanels;          the panel pair's type (default StepPanels)
//   static const char* Title();             a title chosen at run time (over kTitle)
//   static void Init(Record*);              a new record's defaults (bool: false fails)
//   static int LoadPanels(Panels&, int parent);   own loading (default Panels::Load)
//   static void FirstLoad(Panels&);         once, after the first loading
//   static void Created(Record*);           a new record, bound to the panels
//   static void CopyInto(Record* dst, const Record* src);  Clone's copy (default: flat)
//   static void Release(Record*);           frees what the record owns
//   static void ViewMode(int viewOnly);     after the pair switched copies
//   static void BeforeShow();               Show's start, whether or not a copy is there
//   static void Fill(Record*, int panel);   Show: the record into the selected copy
//   static int Read(Record*, int panel);    ReadPanel: the changes counted
//   static void Layout(Record*, int panel); Relayout
//   static void Describe(Record*, DescribeOut& out);  bounded by its buffer
//   static int Save(Record*, XmlElemHandle); static int Load(Record*, XmlElemHandle);
//   static int Run(Record*);                static double Weight(Record*);
//   static constexpr const char* const* kInstruments, kEnables (queries 2, 3);
//   static const char* const* Instruments();   query 2 made at the first query.
// The functions most types define after their struct, declared in it in one line.
#define STEP_OWN_FUNCTIONS                            \
    static void Fill(Record* r, int p);               \
    static int Read(Record* r, int p);                \
    static void Describe(Record* r, DescribeOut& out); \
    static int Save(Record* r, XmlElemHandle params); \
    static int Load(Record* r, XmlElemHandle params); \
    static int Run(Record* r)

// The base of a type whose record is the head alone.
struct HeadOnlyStep {
    struct Record {
        StepRecord head;
    };
};

template <class T>
struct StepPanelsOf {
    using type = StepPanels;
};
template <class T>
    requires requires { typename T::Panels; }
struct StepPanelsOf<T> {
    using type = typename T::Panels;
};

template <class T>
class StepType {
public:
    using Record = typename T::Record;
    using Panels = typename StepPanelsOf<T>::type;
    static_assert(std::is_standard_layout_v<Record>, "a step record starts with its StepRecord head");

    static constexpr Panels MakePanels() {
        Panels p{};
        p.file = T::kPanelFile;
        p.resourceId = T::kPanel;
        p.title = T::kTitle;
        return p;
    }
    static constinit inline Panels panels = MakePanels();

    static Record* Of(StepRecord* step) { return reinterpret_cast<Record*>(step); }
    // A new record of the type, as the importers and constructors make it.
    static Record* New(int parent) { return Of(Create(parent)); }
    static const Record* Of(const StepRecord* step) { return reinterpret_cast<const Record*>(step); }
    // The record a panel is bound to (NULL for none).
    static Record* OfPanel(int panel) {
        void* data = nullptr;
        GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
        return static_cast<Record*>(data);
    }
    // The record the selected copy is bound to (NULL before a create).
    static Record* Bound() { return panels.selected > 0 ? OfPanel(panels.selected) : nullptr; }

    // After a run's error the step's panel is shown, the editable copy in
    // operator mode so the fault can be mended there; the copy shown (the
    // edit copy when none is selected), below 1 without one.
    static int ShowForRunError() {
        if (OperatorMode && IsRunning && !RunOperatorModeSaved) SetViewMode(0);
        ShowCurrentStepPanel();
        return panels.selected > 0 ? panels.selected : panels.edit;
    }

    static const char* Title() {
        if constexpr (requires { T::Title(); }) return T::Title();
        else return T::kTitle;
    }

    static StepRecord* Create(int parent) {
        auto* r = NewStepRecord<Record>(MEM_HERE, T::kKey);
        if (!r) return nullptr;
        if constexpr (requires { T::Init(r); }) {
            // An Init that answers false could not give the record what it owns.
            if constexpr (std::is_same_v<decltype(T::Init(r)), bool>) {
                if (!T::Init(r)) {
                    Free(&r->head);
                    return nullptr;
                }
            } else {
                T::Init(r);
            }
        }
        const bool first = panels.selected <= 0 && panels.edit <= 0;
        panels.title = Title();
        int loaded = 0;
        if constexpr (requires { T::LoadPanels(panels, parent); }) loaded = T::LoadPanels(panels, parent);
        else loaded = panels.Load(parent);
        if (loaded < 1) {
            Free(&r->head);
            return nullptr;
        }
        if constexpr (requires { T::FirstLoad(panels); }) {
            if (first) T::FirstLoad(panels);
        }
        panels.Bind(&r->head);
        if constexpr (requires { T::Created(r); }) T::Created(r);
        return &r->head;
    }

    static void Free(StepRecord* step) {
        if (!step) return;
        if constexpr (requires(Record* r) { T::Release(r); }) T::Release(Of(step));
        MemFree(step);
    }

    static StepRecord* Clone(const StepRecord* step) {
        if (!step) return nullptr;
        StepRecord* made = Create(panels.parent);
        if (!made) return nullptr;
        if constexpr (requires(Record* d, const Record* s) { T::CopyInto(d, s); }) T::CopyInto(Of(made), Of(step));
        else *Of(made) = *Of(step);
        return made;
    }

    static void SetViewMode(int viewOnly) {
        panels.SetViewMode(viewOnly);
        if constexpr (requires { T::ViewMode(viewOnly); }) T::ViewMode(viewOnly);
    }

    static int Show(StepRecord* step) {
        if constexpr (requires { T::BeforeShow(); }) T::BeforeShow();
        const int p = panels.selected;
        if (p > 0) SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
        if constexpr (requires(Record* r) { T::Fill(r, p); }) {
            if (p > 0 && step) T::Fill(Of(step), p);
        }
        return p;
    }

    static int ReadPanel(StepRecord* step) {
        if constexpr (requires(Record* r) { T::Read(r, 0); }) {
            if (panels.selected > 0 && step) {
                const int changed = T::Read(Of(step), panels.selected);
                // What the fields took in stays inside the step's bounds.
                BoundStepRecord(step, ProgramStepNumber(step));
                for (const std::string& notice : TakeFieldNotices()) ShowStatusError("%s", notice.c_str());
                return changed;
            }
        }
        return 0;
    }
    static void Relayout(StepRecord* step) {
        if constexpr (requires(Record* r) { T::Layout(r, 0); }) {
            if (panels.selected > 0 && step) T::Layout(Of(step), panels.selected);
        }
    }
    static char* Describe(StepRecord* step, char* buffer, size_t size) {
        DescribeOut out(buffer, size);
        if constexpr (requires(Record* r) { T::Describe(r, out); }) {
            if (step) T::Describe(Of(step), out);
        }
        return out.End();
    }
    static int Save(StepRecord* step, XmlElemHandle params) {
        if constexpr (requires(Record* r) { T::Save(r, params); }) return T::Save(Of(step), params);
        return 0;
    }
    static int Load(StepRecord* step, XmlElemHandle params) {
        // What a file gives is held to the step's bounds before it is read.
        BoundStepParams(T::kKey, LoadingStepNumber, Title(), params);
        if constexpr (requires(Record* r) { T::Load(r, params); }) return T::Load(Of(step), params);
        return 0;
    }
    static int Run(StepRecord* step) {
        if constexpr (requires(Record* r) { T::Run(r); }) {
            // No value outside its bounds reaches a measurement.
            if (RefuseStepFields(step, ProgramStepNumber(step)) < 0) return STEP_RESULT_ERROR;
            // A type's run gives a StepOutcome, or the slot's own value.
            if constexpr (std::is_same_v<decltype(T::Run(Of(step))), StepOutcome>) return T::Run(Of(step)).Value();
            else return T::Run(Of(step));
        }
        return 0;
    }
    static int Check(StepRecord* step, char* error, int* line) {
        if constexpr (requires(Record* r, char* e, int* l) { T::Check(r, e, l); }) return T::Check(Of(step), error, line);
        return 0;
    }
    static double Weight(StepRecord* step) {
        if constexpr (requires(Record* r) { T::Weight(r); }) return T::Weight(Of(step));
        return 0.0;
    }

    // The query table; a type adds or replaces a slot on the copy it keeps.
    static StepQueryTable Table() {
        StepQueryTable t = StandardStepQuery(Title(), T::kKey, Create, Free, Clone, SetViewMode, Show, ReadPanel,
                                             Describe, Relayout, Save, Load, Run);
        if constexpr (requires(Record* r) { T::Weight(r); }) t.Set(STEP_QUERY_WEIGHT, Weight);
        if constexpr (requires(Record* r, char* e, int* l) { T::Check(r, e, l); }) t.Set(STEP_QUERY_CHECK, Check);
        if constexpr (requires { T::kInstruments; }) t.Set(STEP_QUERY_INSTRUMENTS, T::kInstruments);
        if constexpr (requires { T::Instruments(); }) t.Set(STEP_QUERY_INSTRUMENTS, T::Instruments());
        if constexpr (requires { T::kEnables; }) t.Set(STEP_QUERY_ENABLES, T::kEnables);
        return t;
    }
    static intptr_t Query(int index) {
        if constexpr (requires { T::Title(); }) {
            // A title chosen at run time is read at each query.
            return Table()[index];
        } else {
            static const StepQueryTable answers = Table();
            return answers[index];
        }
    }
};

// The base of a type whose record holds a heap `text` edited in the text box
// D::kTextBox with an undo history (`undo`, handed to the box as `boxData`):
// `struct Log : TextStepBase<Log> { ... static constexpr int kTextBox = ...; }`.
// The view copy's box is read-only; a record gets its history when it is
// shown for editing; text and history go with the record, and a copy gets
// its own text (an empty one none).
template <class D>
struct TextStepBase {
    static void FirstLoad(StepPanels& panels) {
        if (panels.view > 0) InitViewTextBox(panels.view, D::kTextBox);
    }
    template <class R>
    static void Release(R* r) {
        ReleaseTextStep(r, StepType<D>::panels.edit, D::kTextBox);
    }
    template <class R>
    static void CopyInto(R* r, const R* src) {
        CopyTextStepRecord(r, src, src->text && src->text[0]);
    }
    static void ViewMode(int viewOnly) {
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, D::kKey) == 0)
            GiveTextStepHistory(StepType<D>::Of(CurrentStep), StepType<D>::panels.edit, D::kTextBox);
    }
    // Show's first part: the history (when editing) bound to the edit box.
    template <class R>
    static void BindHistory(R* r) {
        auto& panels = StepType<D>::panels;
        if (!panels.viewOnly) GiveTextStepHistory(r, panels.edit, D::kTextBox);
        BindBox(r);
    }
    // The record's history, as it is, bound to the edit box.
    template <class R>
    static void BindBox(const R* r) {
        const int edit = StepType<D>::panels.edit;
        if (edit > 0) SetCtrlAttribute(edit, D::kTextBox, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
    }
};

// A text type whose record gets its history as soon as it is made for
// editing, and whose copy gets its own text even when it is empty.
template <class D>
struct EditedTextBase : TextStepBase<D> {
    template <class R>
    static void Created(R* r) {
        if (!StepType<D>::panels.viewOnly) GiveTextStepHistory(r, StepType<D>::panels.edit, D::kTextBox);
    }
    template <class R>
    static void CopyInto(R* r, const R* src) {
        CopyTextStepRecord(r, src, true);
    }
};

// The operator's dialogs, built on the skeleton.
#include "steps/OperatorDialogs.h"
