// The comment step: a free text for the reader of the program.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "stepComment.h"
#include "steps/StepSkeleton.h"


namespace {

struct CommentRecord {
    StepRecord head;
    char* text;
    UndoHistory* undo;
    UndoHistory* boxData;
    int32_t activeCtrl;
    int32_t firstLine;
    int32_t selStart;
    int32_t selLength;
};

StepPanels g_panels{"stepComment.uir", COMMENTP, "Комментарий"};

void GiveHistory(CommentRecord* r, int size, int steps) {
    if (r->undo || g_panels.edit <= 0) return;
    r->undo = InitTextBox(g_panels.edit, COMMENTP_TEXTBOX, size, steps);
    r->boxData = r->undo;
}

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<CommentRecord>(MEM_HERE, "commentstep");
    if (!r) return nullptr;
    bool first = g_panels.selected <= 0 && g_panels.edit <= 0;
    if (g_panels.Load(parent) < 1) {
        MemFree(r);
        return nullptr;
    }
    if (first && g_panels.view > 0) InitViewTextBox(g_panels.view, COMMENTP_TEXTBOX);
    g_panels.Bind(&r->head);
    // The editing history comes with the first showing for editing: a
    // program read from a file does not hold one per comment step.
    return &r->head;
}

void Free(StepRecord* step) {
    if (!step) return;
    auto* r = reinterpret_cast<CommentRecord*>(step);
    MemFree(r->text);
    if (r->boxData) {
        SetCtrlAttribute(g_panels.edit, COMMENTP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
        FreeUndoHistory(r->undo);
        SetCtrlAttribute(g_panels.edit, COMMENTP_TEXTBOX, ATTR_CALLBACK_DATA, nullptr);
    }
    MemFree(r);
}

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* src = reinterpret_cast<const CommentRecord*>(step);
    auto* r = reinterpret_cast<CommentRecord*>(Create(g_panels.parent));
    if (!r) return nullptr;
    UndoHistory* undo = r->undo;
    UndoHistory* boxData = r->boxData;
    *r = *src;
    r->undo = undo;
    r->boxData = boxData;
    r->text = nullptr;
    if (src->text && src->text[0]) {
        size_t n = std::strlen(src->text) + 1;
        r->text = static_cast<char*>(MemAlloc(MEM_HERE, n));
        if (r->text) std::memcpy(r->text, src->text, n);
    }
    return &r->head;
}

void SetViewMode(int viewOnly) {
    g_panels.SetViewMode(viewOnly);
    if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, "commentstep") == 0)
        GiveHistory(reinterpret_cast<CommentRecord*>(CurrentStep), 8192, 100);
}

void Relayout(StepRecord* step) {
    if (!step || g_panels.selected <= 0) return;
    int w = 0, h = 0;
    GetPanelAttribute(g_panels.selected, ATTR_WIDTH, &w);
    GetPanelAttribute(g_panels.selected, ATTR_HEIGHT, &h);
    SetCtrlAttribute(g_panels.selected, COMMENTP_TEXTBOX, ATTR_LEFT, 2);
    SetCtrlAttribute(g_panels.selected, COMMENTP_TEXTBOX, ATTR_TOP, 2);
    SetCtrlAttribute(g_panels.selected, COMMENTP_TEXTBOX, ATTR_WIDTH, w - 4);
    SetCtrlAttribute(g_panels.selected, COMMENTP_TEXTBOX, ATTR_HEIGHT, h - 4);
    SetCtrlAttribute(g_panels.selected, COMMENTP_TEXTBOX, ATTR_TEXT_POINT_SIZE, UiTextSize);
}

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    auto* r = reinterpret_cast<CommentRecord*>(step);
    DescribeComment(step, out);
    out.Printf("    (%s)\n", "Комментарий");
    if (r->text && r->text[0]) out.Printf("%s\n", r->text);
    return out.End();
}

int Show(StepRecord* step) {
    int p = g_panels.selected;
    if (p > 0) SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step || p <= 0) return p;
    auto* r = reinterpret_cast<CommentRecord*>(step);
    if (!g_panels.viewOnly) GiveHistory(r, 2048, 40);
    if (g_panels.edit > 0) SetCtrlAttribute(g_panels.edit, COMMENTP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
    ClearTextCtrl(p, COMMENTP_TEXTBOX, r->text);
    ShowTextPlace(p, COMMENTP_TEXTBOX, r);
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
    return p;
}

int ReadPanel(StepRecord* step) {
    if (!step || g_panels.selected <= 0) return 0;
    auto* r = reinterpret_cast<CommentRecord*>(step);
    int p = g_panels.selected;
    int changes = UpdateHeapTextFromCtrl(p, COMMENTP_TEXTBOX, &r->text);
    ReadTextPlace(p, COMMENTP_TEXTBOX, r);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

int Save(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<CommentRecord*>(step);
    if (r->text) XmlSetAttrStr(params, "Message", r->text);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<CommentRecord*>(step);
    XmlGetAttrAlloc(params, "Message", &r->text);
    return 0;
}

int Run(StepRecord*) { return 0; }

}  // namespace

intptr_t commentstep_Query(int index) {
    static const StepQueryTable answers =
        StandardStepQuery("Комментарий", "commentstep", Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout, Save,
                          Load, Run);
    return answers[index];
}

StepRecord* Comment_NewWithText(const char* comment, const char* text, int parent) {
    auto* r = reinterpret_cast<CommentRecord*>(Create(parent));
    if (!r) return nullptr;
    CopyCollapsingBlanks(r->head.comment, comment, sizeof r->head.comment);
    size_t n = text ? std::strlen(text) : 0;
    r->text = static_cast<char*>(MemAlloc(MEM_HERE, n + 4));
    if (r->text) {
        std::memcpy(r->text, text ? text : "", n + 1);
        RemoveCommonIndent(r->text);
        EndTextWithNewline(r->text);
    }
    return &r->head;
}
