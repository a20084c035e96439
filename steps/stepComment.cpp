// The comment step: a free text for the reader of the program.
#include <cstdio>
#include <cstring>

#include <string>
#include "core/common.h"
#include "steps/ImportRecords.h"
#include "platform/ui/ui.h"
#include "stepComment.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"


namespace {

// Keeps a free text in a heap string of the record and moves it between the text box, the XML
// attribute "Message" and the program listing. StepType<Comment> supplies the panels and calls
// these slots; Fill and Read are the two directions of the editor. The undo history is attached
// when a record is first edited, not when it is loaded. Two functions at the end build such steps
// from a given text or from imported task records.
struct Comment {
    struct Record {
        StepRecord head;
        STEP_TEXT_FIELDS;
    };
    static constexpr const char* kTitle = "Комментарий";
    static constexpr const char* kKey = "commentstep";
    static constexpr const char* kPanelFile = "stepComment.uir";
    static constexpr int kPanel = COMMENTP;
    using Type = StepType<Comment>;

    static void GiveHistory(Record* r, int size, int steps) {
        // The first call fixes the size: a history made by ViewMode with 8192 and 100 is kept when
        // Fill later asks for 2048 and 40.
        if (r->undo || Type::panels.edit <= 0) return;
        r->undo = InitTextBox(Type::panels.edit, COMMENTP_TEXTBOX, size, steps);
        r->boxData = r->undo;
    }

    // The editing history comes with the first showing for editing: a
    // program read from a file does not hold one per comment step.
    static void FirstLoad(StepPanels& panels) {
        if (panels.view > 0) InitViewTextBox(panels.view, COMMENTP_TEXTBOX);
    }
    static void Release(Record* r) {
        MemFree(r->text);
        r->text = nullptr;
        if (r->boxData) {
            // The box is pointed at this record's data while its history is freed, then cleared,
            // so the control keeps no pointer to freed memory.
            SetCtrlAttribute(Type::panels.edit, COMMENTP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
            FreeUndoHistory(r->undo);
            SetCtrlAttribute(Type::panels.edit, COMMENTP_TEXTBOX, ATTR_CALLBACK_DATA, nullptr);
        }
    }
    static void CopyInto(Record* r, const Record* src) {
        CopyTextStepRecord(r, src, src->text && src->text[0]);
    }
    static void ViewMode(int viewOnly) {
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0)
            GiveHistory(Type::Of(CurrentStep), 8192, 100);
    }

    static void Layout(Record*, int p) {
        int w = 0, h = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &w);
        GetPanelAttribute(p, ATTR_HEIGHT, &h);
        SetCtrlAttribute(p, COMMENTP_TEXTBOX, ATTR_LEFT, 2);
        SetCtrlAttribute(p, COMMENTP_TEXTBOX, ATTR_TOP, 2);
        SetCtrlAttribute(p, COMMENTP_TEXTBOX, ATTR_WIDTH, w - 4);
        SetCtrlAttribute(p, COMMENTP_TEXTBOX, ATTR_HEIGHT, h - 4);
        SetCtrlAttribute(p, COMMENTP_TEXTBOX, ATTR_TEXT_POINT_SIZE, UiTextSize);
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeComment(&r->head, out);
        out.Printf("    (%s)\n", "Комментарий");
        if (r->text && r->text[0]) out.Printf("%s\n", r->text);
        return;
    }

    static void Fill(Record* r, int p) {
        if (!Type::panels.viewOnly) GiveHistory(r, 2048, 40);
        // Comes after GiveHistory, which may set boxData, and before the text is loaded, so the
        // shared edit box already works with this record's data.
        if (Type::panels.edit > 0)
            SetCtrlAttribute(Type::panels.edit, COMMENTP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
        LoadTextCtrl(p, COMMENTP_TEXTBOX, r->text);
        ShowTextPlace(p, COMMENTP_TEXTBOX, r);
        if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
    }

    static int Read(Record* r, int p) {
        int changes = UpdateHeapTextFromCtrl(p, COMMENTP_TEXTBOX, &r->text);
        // The place and the active control are remembered but not counted, so moving the cursor
        // alone is no change.
        ReadTextPlace(p, COMMENTP_TEXTBOX, r);
        r->activeCtrl = GetActiveCtrl(p);
        return changes;
    }

    static int Save(Record* r, XmlElemHandle params) {
        if (r->text) XmlSetAttrStr(params, "Message", r->text);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrAlloc(params, "Message", &r->text);
        return 0;
    }
};

using Type = StepType<Comment>;

}  // namespace

static intptr_t commentstep_Query(int index) { return Type::Query(index); }
static const StepTypeRegistrar registered({.query = commentstep_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 10});

StepRecord* Comment_NewWithText(const char* comment, const char* text, int parent) {
    auto* r = Type::Of(Type::Create(parent));
    if (!r) return nullptr;
    CopyCollapsingBlanks(r->head.comment, comment, sizeof r->head.comment);
    size_t n = text ? std::strlen(text) : 0;
    // n + 4 leaves three bytes beyond the text and its terminator, because EndTextWithNewline
    // works in place and is not told the size.
    r->text = static_cast<char*>(MemAlloc(MEM_HERE, n + 4));
    // If the allocation fails the step is still returned with a null text, which Describe and Save
    // accept.
    if (r->text) {
        std::memcpy(r->text, text ? text : "", n + 1);
        RemoveCommonIndent(r->text);
        EndTextWithNewline(r->text);
    }
    return &r->head;
}

StepRecord* Comment_NewFromTask(const TaskSection* task, int parent) {
    std::string text;
    for (int i = 0; task && task->records && i < task->count; ++i) {
        const char* t = task->records[i].text;
        // A record without text still gives an empty line; a null task passes on an empty string.
        text += t ? t : "";
        text += '\n';
    }
    return Comment_NewWithText("комментарий", text.c_str(), parent);
}
