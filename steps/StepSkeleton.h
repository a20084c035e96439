// The pattern every step type of this folder is built on: the type's panel
// loaded twice (an editable copy and a read-only view copy) at its first
// create, and the choice between the two. Private to the step types.
#pragma once
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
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

// "    %s\n" with the comment when there is one; the end.
inline void DescribeComment(const StepRecord* step, DescribeOut& out) {
    if (step->comment[0]) out.Printf("    %s\n", step->comment);
}

// A type's answers to the query indexes of its StepTypeQuery function (0 the
// title, 1 the key, 4..15 its slots), 0 for those it does not answer.
class StepQueryTable {
public:
    template <class T>
    StepQueryTable& Set(int index, T value) {
        if (index >= 0 && index < 16) slots_[index] = reinterpret_cast<intptr_t>(value);
        return *this;
    }
    intptr_t operator[](int index) const { return index >= 0 && index < 16 ? slots_[index] : 0; }

private:
    intptr_t slots_[16] = {};
};

// The table of a type with the title, the key and the eleven slots every
// type of the skeleton has (create 4 ... run 14).
template <class Create, class Free, class Clone, class View, class Show, class Read, class Describe, class Relayout,
          class Save, class Load, class Run>
StepQueryTable StandardStepQuery(const char* title, const char* key, Create create, Free free, Clone clone,
                                 View setViewMode, Show show, Read readPanel, Describe describe, Relayout relayout,
                                 Save save, Load load, Run run) {
    StepQueryTable t;
    t.Set(0, title).Set(1, key).Set(4, create).Set(5, free).Set(6, clone).Set(7, setViewMode).Set(8, show);
    t.Set(9, readPanel).Set(10, describe).Set(11, relayout).Set(12, save).Set(13, load).Set(14, run);
    return t;
}

// Types whose record holds a heap text (`text`) edited in a text box with an
// undo history (`undo`, handed to the box as `boxData`).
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

// Frees the text, the edit copy's history and the record.
template <class R>
void FreeTextStepRecord(R* r, int editPanel, int textCtrl) {
    if (!r) return;
    MemFree(r->text);
    if (r->boxData && editPanel > 0) {
        SetCtrlAttribute(editPanel, textCtrl, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
        FreeUndoHistory(r->undo);
        SetCtrlAttribute(editPanel, textCtrl, ATTR_CALLBACK_DATA, nullptr);
    }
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
