// Helpers shared by the sources of the UUT description steps only.
#pragma once
#include <cstdint>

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
// Elapsed-time trace of a translator (level 32) when the trace library is bound.
void TraceTranslation(const char* what, double seconds);

#include "core/common.h"
#include "qelxml/qelxml.h"
#include "steps/StepCommon.h"

// The editors' "Мультиметр" buttons: the description translated as the
// editor's check does (quietly, without hardware); its result.
int TranslateQuietlyForMultimeter(int (*translate)(StepRecord*), StepRecord* record);
// Then every instrument reset, no external resistance, and the manual
// measurement panel opened on the contacts or the chains.
void OpenMultimeterAfterReset(bool chains);

// The text-or-file part of a description step's record.
struct DescrFields {
    int32_t useFile;
    int32_t useFileQ;
    char file[260];
    char* text;  // ends with a line feed; NULL for none
    UndoHistory* undo;
    UndoHistory* boxData;
    int32_t activeCtrl;
    int32_t firstLine;
    int32_t selStart;
    int32_t selLength;
};

// The texts of one description step type.
struct DescrLiterals {
    const char* runStatus;
    const char* askTitle;
    const char* browseMask;
    const char* browseList;
    const char* browseTitle;
    const char* openQuestion;
    const char* openMask;
    const char* openTitle;
    const char* saveMask;
    const char* saveTitle;
};

// The controls of the text-or-file part on a panel.
struct DescrControls {
    int textBox, useFile, useFileQ, file, fileBrowse;
};

void DescrSave(const DescrFields& d, XmlElemHandle params);
void DescrLoad(DescrFields& d, XmlElemHandle params);
// The source lines of the step's description; the new end.
void DescrDescribe(const DescrFields& d, DescribeOut& out);
void DescrCloneInto(DescrFields& dst, const DescrFields& src);
// The step's text := a copy of text, ended with a line feed (nothing for
// NULL or an empty text).
void DescrSetText(DescrFields& d, const char* text);
// Reads the file into the text when the step names one; comment for the
// asking dialog's title. 1 read (or no file wanted), 0 the dialog was
// cancelled, -1 the file could not be read.
int DescrReadFile(DescrFields& d, const DescrLiterals& lit, const char* comment);
// The whole text of a text box (a heap copy the caller frees; NULL when empty).
char* DescrBoxText(int panel, int control);
// The text of the file the panel's file part names, put into its text box too
// (a heap copy the caller frees); NULL when it was not read.
char* DescrPanelFileText(int panel, const DescrControls& c, const DescrLiterals& lit, const char* comment);
void DescrShow(const DescrFields& d, int panel, const DescrControls& c);
// Reads the file part of the panel; the number of changes.
int DescrReadPanel(DescrFields& d, int panel, const DescrControls& c);
// The panel buttons.
void DescrBrowse(int panel, const DescrControls& c, const DescrLiterals& lit);
void DescrOpen(int panel, const DescrControls& c, const DescrLiterals& lit);
void DescrSaveBox(int panel, const DescrControls& c, const DescrLiterals& lit);
// The same as the panel's callbacks do them on a commit (always 0).
int DescrBrowseOnCommit(int panel, int event, const DescrControls& c, const DescrLiterals& lit);
int DescrSaveOnCommit(int panel, int event, const DescrControls& c, const DescrLiterals& lit);
// The step's text box in the current step panel at the offset, after an error.
void DescrShowError(int panel, int textBox, int offset, const char* message);
// The nearest step before the current one (down to step 1) of the type that
// is not commented out and passes hasSource; NULL when none; *notFound set
// when the current step is not in the program.
StepRecord* FindSourceStep(const char* typeKey, bool (*hasSource)(const StepRecord*), bool* notInProgram);

// ---- the description step types on the skeleton -------------------------------------
#include <cstring>

#include "shell/Main.h"
#include "steps/StepSkeleton.h"

// The hooks the description types share (`struct Cha : DescrStepHooks<Cha>`
// with kTextBox, kMultimeter and RegisterCallbacks): the editor's callbacks
// registered before the first loading, the multimeter button of the view
// copy as the setting allows, the record's text and history in its `d`.
template <class D>
struct DescrStepHooks {
    static int LoadPanels(StepPanels& panels, int parent) {
        if (panels.selected <= 0 && panels.edit <= 0) D::RegisterCallbacks();
        const int selected = panels.Load(parent);
        if (selected >= 1 && panels.view > 0)
            SetCtrlAttribute(panels.view, D::kMultimeter, ATTR_DIMMED, EnableMMFlag ? 0 : 1);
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
        auto* r = StepType<D>::Of(StepType<D>::Create(parent));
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
        const int edit = StepType<D>::panels.edit;
        MemFree(r->d.text);
        r->d.text = nullptr;
        if (r->d.boxData && edit > 0) {
            SetCtrlAttribute(edit, D::kTextBox, ATTR_CALLBACK_DATA, static_cast<void*>(r->d.boxData));
            FreeUndoHistory(r->d.undo);
            SetCtrlAttribute(edit, D::kTextBox, ATTR_CALLBACK_DATA, nullptr);
        }
    }
};
