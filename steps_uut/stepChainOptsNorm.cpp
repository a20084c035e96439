// The option norms step: continuity, short and insulation norms of the
// chains of an option.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepChainOptsNorm.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

// Parses a step's text of option norms into OptionRNorm and the three tables here, all indexed by
// option number minus one. Run first resets the entries to -1.0 and then stores values as it meets
// them, so a fault leaves the norms read before it in place. A negative entry means that no norm
// was given, which is why the parser refuses negative values. The remaining functions carry the
// text, its undo history and the place in the box between record, panels and XML.
double OptionRMin[32];
double OptionKZNorm[32];
double OptionRIZNorm[32];

void ResetOptionalChainNorms() {
    // This differs from the -1.0 that Run writes, but both are below zero and so pass as unset in
    // Run's duplicate tests.
    for (double& v : OptionRNorm) v = -1e9;
    for (int i = 0; i < 32; ++i) OptionRMin[i] = OptionKZNorm[i] = OptionRIZNorm[i] = -1e9;
}

namespace {

constexpr char kKey[] = "chainoptsnorm";
constexpr char kTitle[] = "Опциональные нормы";

struct OptsNorm {
    struct Record {
        StepRecord head;
        char* opts;
        UndoHistory* undo;
        UndoHistory* boxData;
        int32_t activeCtrl, firstLine, selStart, selLength;
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepChainOptsNorm.uir";
    static constexpr int kPanel = CONP;

    static void FirstLoad(StepPanels& panels) {
        if (panels.view > 0) InitViewTextBox(panels.view, CONP_TEXTBOX);
    }
    static void Created(Record* r);
    static void Release(Record* r);
    static void CopyInto(Record* r, const Record* src);
    static void ViewMode(int viewOnly);
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
using NormStep = OptsNorm::Record;
auto& g_panels = StepType<OptsNorm>::panels;

NormStep* As(StepRecord* s) { return reinterpret_cast<NormStep*>(s); }

void GiveHistory(NormStep* r, int size, int steps) {
    // An existing history is kept at its size, so the larger one ViewMode asks for reaches only a
    // step that has none yet.
    if (r->undo || g_panels.edit <= 0) return;
    r->boxData = r->undo = InitTextBox(g_panels.edit, CONP_TEXTBOX, size, steps);
}

void OptsNorm::Created(Record* r) {
    if (!g_panels.viewOnly) GiveHistory(r, 2048, 40);
}

void OptsNorm::Release(Record* r) {
    MemFree(r->opts);
    FreeBoxHistory(g_panels.edit, CONP_TEXTBOX, r->boxData, r->undo);
}

void OptsNorm::CopyInto(Record* r, const Record* src) {
    // The target keeps its own history across the struct assignment and gets its own copy of the
    // text; Release would otherwise free the source's.
    UndoHistory* u = r->undo;
    UndoHistory* b = r->boxData;
    *r = *src;
    r->undo = u;
    r->boxData = b;
    r->opts = CopyStepText(src->opts);
}

void OptsNorm::ViewMode(int viewOnly) {
    if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0)
        GiveHistory(As(CurrentStep), 8192, 100);
}

void OptsNorm::Layout(Record*, int p) {
    int w = 0, h = 0, left = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    GetCtrlAttribute(p, CONP_TEXTBOX, ATTR_LEFT, &left);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TOP, 2);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_HEIGHT, h - 4);
    // The syntax note keeps its column at the right edge, the text the rest.
    constexpr int kNote = 300;
    // A panel 900 wide with the box at 10 gives 900 - 10 - 300 - 6 = 584. The floor of 20 keeps
    // the width positive on a narrow panel.
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_WIDTH, std::max(w - left - kNote - 6, 20));
    for (int c : {CONP_TEXTMSG, CONP_TEXTMSG_2, CONP_TEXTMSG_3}) SetCtrlAttribute(p, c, ATTR_LEFT, w - kNote);
}

void OptsNorm::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    if (r->opts && r->opts[0]) out.Printf("%s\n", r->opts);
    else out.Printf("<не описаны>\n");
    return;
}

void OptsNorm::Fill(Record* r, int p) {
    if (p == g_panels.edit) SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
    LoadTextCtrl(p, CONP_TEXTBOX, r->opts);
    Layout(r, p);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_FIRST_VISIBLE_LINE, r->firstLine);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TEXT_SELECTION_START, r->selStart);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, r->selLength);
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
}

int OptsNorm::Read(Record* r, int p) {
    int changes = UpdateHeapTextFromCtrl(p, CONP_TEXTBOX, &r->opts);
    ReadTextPlace(p, CONP_TEXTBOX, r);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

int OptsNorm::Save(Record* r, XmlElemHandle params) {
    if (r->opts && r->opts[0]) XmlSetAttrStr(params, "opts", r->opts);
    return 0;
}

int OptsNorm::Load(Record* r, XmlElemHandle params) {
    XmlGetAttrAlloc(params, "opts", &r->opts);
    return 0;
}

struct NormFail {
    // Points into the step's text; Run subtracts opts from it to place the error in the text box.
    const char* at;
};

// An entry is an option number, a colon, one or more norms in parentheses and a closing semicolon.
// "2:R(>1<5)KZ(>100);" works on index 1: OptionRMin becomes 1, OptionRNorm 5 and OptionKZNorm 100.
// A step without text only resets the norms and succeeds.
int OptsNorm::Run(Record* r) {
    for (int i = 0; i < 30; ++i) OptionRNorm[i] = -1.0;
    for (int i = 0; i < 32; ++i) OptionRMin[i] = OptionKZNorm[i] = OptionRIZNorm[i] = -1.0;
    if (!r->opts || !r->opts[0]) return 0;
    const char* p = r->opts;
    char tok[64];
    int len = 0, isNum = 0;
    try {
        auto token = [&]() {
            p = NextToken(p, tok, 63, &len);
            return len;
        };
        auto value = [&]() {
            double v = 0.0;
            p = ParseNumOperand(p, tok, 63, &len, &isNum, &v);
            if (!isNum || v < 0.0) throw NormFail{p};
            return v;
        };
        auto peekIs = [&](char c) {
            // Looks ahead without moving p, so when the sign is absent the closing parenthesis is
            // still there for token.
            const char* q = SkipBlanks(p);
            return *q == c;
        };
        while (true) {
            int32_t option = 0;
            p = ParseIntOperand(p, tok, 63, &len, &isNum, &option);
            // The only point where the text may end: before the first entry or after a semicolon.
            if (len == 0) break;
            if (!isNum || option < 1 || option > 30) throw NormFail{p};
            const int k = option - 1;
            if (token() != 1 || tok[0] != ':') throw NormFail{p};
            token();
            while (true) {
                // Uses the token read last, either the one after the colon or the one after the
                // previous closing parenthesis.
                const int kw = len ? MatchKeyword(tok, "R", "KZ", "RIZ", nullptr) : 0;
                if (!kw) throw NormFail{p};
                if (token() != 1 || tok[0] != '(') throw NormFail{p};
                p = SkipBlanks(p);
                double* table = kw == 1 ? OptionRNorm : kw == 2 ? OptionKZNorm : OptionRIZNorm;
                if (*p == '>') {
                    ++p;
                    // For R the '>' bound has a table of its own, as OptionRNorm takes the '<'
                    // bound; KZ and RIZ have one table each.
                    double* target = kw == 1 ? OptionRMin : table;
                    // Unset entries are negative, so a value of 0 already counts as given and a
                    // second bound for the same option is a fault.
                    if (target[k] >= 0.0) throw NormFail{p};
                    target[k] = value();
                    if (kw == 1 && peekIs('<')) {
                        p = SkipBlanks(p) + 1;
                        if (OptionRNorm[k] >= 0.0) throw NormFail{p};
                        OptionRNorm[k] = value();
                    }
                } else if (*p == '<') {
                    // KZ and RIZ have no table for an upper bound.
                    if (kw != 1) throw NormFail{p + 1};
                    ++p;
                    if (OptionRNorm[k] >= 0.0) throw NormFail{p};
                    OptionRNorm[k] = value();
                    if (peekIs('>')) {
                        p = SkipBlanks(p) + 1;
                        if (OptionRMin[k] >= 0.0) throw NormFail{p};
                        OptionRMin[k] = value();
                    }
                } else {
                    const double v = value();
                    if (kw == 1 && v > 100000.0) throw NormFail{p};
                    table[k] = v;
                }
                if (token() != 1 || tok[0] != ')') throw NormFail{p};
                // After a norm comes another keyword or the semicolon, so "1:R(5)" is a fault and
                // "1:R(5);" is not.
                if (token() == 0) throw NormFail{p};
                if (len == 1 && tok[0] == ';') break;
            }
        }
    } catch (const NormFail& f) {
        ShowStepSyntaxError(&r->head, g_panels, CONP_TEXTBOX, static_cast<int>(f.at - r->opts));
        return -1;
    }
    return 0;
}

}  // namespace

static intptr_t chainoptsnorm_Query(int index) { return StepType<OptsNorm>::Query(index); }
static const StepTypeRegistrar registered({.query = chainoptsnorm_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 100,
                                           .traits = STEP_TRAIT_HARNESS});
