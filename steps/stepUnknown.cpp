// A step of a type this program does not know (a type not built here, or a
// file from a newer station): kept as it was read, element, attributes and
// children, so that saving the program writes it back unchanged in its
// place. It is shown, never edited and never run.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "stepUnknown.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

constexpr char kText[] = "Неизвестный тип проверки: %s";

// The element's attributes in their order, its text and its children into to.
void CopyElement(XmlDocHandle doc, XmlElemHandle from, XmlElemHandle to) {
    for (XmlAttrHandle a = xmlelem_FirstAttr(from); a; a = xmlattr_Next(a))
        xmlelem_SetAttr(to, xmlattr_Name(a), xmlattr_Val(a));
    if (const char* text = xmlelem_GetText(from)) xmlelem_SetText(to, text);
    for (XmlElemHandle c = xmlelem_FirstChild(from); c; c = xmlelem_Next(c))
        CopyElement(doc, c, xmlelem_AddElem(doc, to, xmlelem_Name(c)));
}

// A document whose root is a copy of the element; 0 when it cannot be made.
XmlDocHandle KeepElement(XmlElemHandle e) {
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create(xmlelem_Name(e), nullptr, &root);
    if (doc) CopyElement(doc, e, root);
    return doc;
}

struct Unknown {
    struct Record {
        StepRecord head;
        char tag[32];         // the "steptag" as read
        XmlDocHandle kept;    // the element as read
        uint32_t readFlags;   // its flags and comment, to write back only what changed
        char readComment[256];
    };
    static constexpr const char* kTitle = "Неизвестный тип проверки";
    static constexpr const char* kKey = UNKNOWN_STEP_KEY;
    static constexpr const char* kPanelFile = "stepUnknown.uir";
    static constexpr int kPanel = UNKNOWNP;

    static void Release(Record* r) {
        xmldoc_Close(r->kept);
        r->kept = 0;
    }
    static void CopyInto(Record* r, const Record* src) {
        *r = *src;
        r->kept = src->kept ? KeepElement(xmldoc_Root(src->kept)) : 0;
    }
    // Only the read-only copy is ever shown.
    static void ViewMode(int) {
        StepType<Unknown>::panels.viewOnly = 1;
        StepType<Unknown>::panels.Select();
    }
    static int LoadPanels(StepPanels& panels, int parent) {
        panels.viewOnly = 1;
        return panels.Load(parent);
    }
    static void Fill(Record* r, int p) {
        std::string print;
        if (r->kept) {
            const int n = xmldoc_TextLen(r->kept, 0);
            print.assign(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
            if (n > 0) xmldoc_ToText(r->kept, 0, print.data(), n);
            print.resize(std::strlen(print.c_str()));
        }
        char head[96];
        std::snprintf(head, sizeof head, kText, r->tag);
        ResetTextBox(p, UNKNOWNP_TEXTBOX, (std::string(head) + "\n\n" + print).c_str());
    }
    static void Layout(Record*, int p) {
        int w = 0, h = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &w);
        GetPanelAttribute(p, ATTR_HEIGHT, &h);
        SetCtrlAttribute(p, UNKNOWNP_TEXTBOX, ATTR_WIDTH, w - 4);
        SetCtrlAttribute(p, UNKNOWNP_TEXTBOX, ATTR_HEIGHT, h - 4);
    }
    static void Describe(Record* r, DescribeOut& out) {
        DescribeComment(&r->head, out);
        out.Printf(kText, r->tag);
        return out.Printf("%s", "\n");
    }
    // A run that reaches the step stops: what the step would do is not known.
    static int Run(Record* r) {
        char text[96];
        std::snprintf(text, sizeof text, kText, r->tag);
        ExecErrorText.Set(text);
        return -1;
    }
};

using Type = StepType<Unknown>;

}  // namespace

static intptr_t unknownstep_Query(int index) { return Type::Query(index); }

StepTypeMethods* UnknownStepType() {
    static StepTypeMethods methods = [] {
        StepTypeMethods t{};
        FillStepMethods(unknownstep_Query, &t);
        t.notOffered = 1;
        return t;
    }();
    return &methods;
}

StepRecord* UnknownStep_Keep(XmlElemHandle e, const char* tag, int parentPanel) {
    auto* r = Type::Of(Type::Create(parentPanel));
    if (!r) return nullptr;
    std::snprintf(r->tag, sizeof r->tag, "%s", tag);
    r->kept = KeepElement(e);
    if (!r->kept) {
        Type::Free(&r->head);
        return nullptr;
    }
    int flags = 0;
    XmlGetAttrInt(e, "flags", &flags);
    r->readFlags = r->head.flags = static_cast<uint32_t>(flags) & ~STEP_FLAG_NOT_OFFERED;
    XmlGetAttrStr(e, "comment", r->head.comment, sizeof r->head.comment);
    std::memcpy(r->readComment, r->head.comment, sizeof r->readComment);
    return &r->head;
}

bool IsUnknownStep(const StepRecord* step) { return step && std::strcmp(step->typeKey, UNKNOWN_STEP_KEY) == 0; }

const char* UnknownStepTitle(const StepRecord* step) {
    static char title[96];
    if (!IsUnknownStep(step)) return "";
    std::snprintf(title, sizeof title, kText, Type::Of(step)->tag);
    return title;
}

int UnknownStep_Write(const StepRecord* step, XmlDocHandle doc, XmlElemHandle parent) {
    if (!IsUnknownStep(step)) return -1;
    const auto* r = Type::Of(step);
    if (!r->kept) return -1;
    XmlElemHandle e = xmlelem_AddElem(doc, parent, "step");
    if (!e) return -1;
    CopyElement(doc, xmldoc_Root(r->kept), e);
    // What the user changed in the step table, and only that, is written anew.
    const uint32_t flags = step->flags & ~STEP_FLAG_NOT_OFFERED;
    if (flags != r->readFlags) XmlSetAttrInt(e, "flags", static_cast<int>(flags));
    if (std::strcmp(step->comment, r->readComment) != 0) XmlSetAttrStr(e, "comment", step->comment);
    return 0;
}
