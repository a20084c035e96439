// The option norms step: continuity, short and insulation norms of the
// chains of an option.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "script/translate.h"
#include "shell/Main.h"
#include "stepChainOptsNorm.h"
#include "steps/StepSkeleton.h"
#include "steps_uut/StepsUut.h"

double OptionRMin[32];
double OptionKZNorm[32];
double OptionRIZNorm[32];

void ResetOptionalChainNorms() {
    for (double& v : OptionRNorm) v = -1e9;
    for (int i = 0; i < 32; ++i) OptionRMin[i] = OptionKZNorm[i] = OptionRIZNorm[i] = -1e9;
}

namespace {

constexpr char kKey[] = "chainoptsnorm";
constexpr char kTitle[] = "Опциональные нормы";

struct NormStep {
    StepRecord head;
    char* opts;
    UndoHistory* undo;
    UndoHistory* boxData;
    int32_t activeCtrl, firstLine, selStart, selLength;
};

StepPanels g_panels{"stepChainOptsNorm.uir", CONP, kTitle};
NormStep* As(StepRecord* s) { return reinterpret_cast<NormStep*>(s); }

void GiveHistory(NormStep* r, int size, int steps) {
    if (r->undo || g_panels.edit <= 0) return;
    r->boxData = r->undo = InitTextBox(g_panels.edit, CONP_TEXTBOX, size, steps);
}

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<NormStep>(MEM_HERE, kKey);
    if (!r) return nullptr;
    const bool first = g_panels.selected <= 0 && g_panels.edit <= 0;
    if (g_panels.Load(parent) < 1) {
        MemFree(r);
        return nullptr;
    }
    if (first && g_panels.view > 0) InitViewTextBox(g_panels.view, CONP_TEXTBOX);
    g_panels.Bind(&r->head);
    if (!g_panels.viewOnly) GiveHistory(r, 2048, 40);
    return &r->head;
}

void Free(StepRecord* step) {
    if (!step) return;
    NormStep* r = As(step);
    MemFree(r->opts);
    if (r->boxData && g_panels.edit > 0) {
        SetCtrlAttribute(g_panels.edit, CONP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
        FreeUndoHistory(r->undo);
        SetCtrlAttribute(g_panels.edit, CONP_TEXTBOX, ATTR_CALLBACK_DATA, nullptr);
    }
    MemFree(r);
}

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* src = reinterpret_cast<const NormStep*>(step);
    NormStep* r = As(Create(g_panels.parent));
    if (!r) return nullptr;
    UndoHistory* u = r->undo;
    UndoHistory* b = r->boxData;
    *r = *src;
    r->undo = u;
    r->boxData = b;
    r->opts = nullptr;
    if (src->opts && src->opts[0]) {
        size_t n = std::strlen(src->opts) + 1;
        r->opts = static_cast<char*>(MemAlloc(MEM_HERE, n));
        if (r->opts) std::memcpy(r->opts, src->opts, n);
    }
    return &r->head;
}

void SetViewMode(int viewOnly) {
    g_panels.SetViewMode(viewOnly);
    if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0)
        GiveHistory(As(CurrentStep), 8192, 100);
}

void Relayout(StepRecord*) {
    const int p = g_panels.selected;
    if (p <= 0) return;
    int w = 0, h = 0, left = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    GetCtrlAttribute(p, CONP_TEXTBOX, ATTR_LEFT, &left);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TOP, 2);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_HEIGHT, h - 4);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_WIDTH, w - left - 260);
}

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    NormStep* r = As(step);
    DescribeComment(step, out);
    out.Printf("    (%s)\n", kTitle);
    if (r->opts && r->opts[0]) out.Printf("%s\n", r->opts);
    else out.Printf("<не описаны>\n");
    return out.End();
}

int Show(StepRecord* step) {
    const int p = g_panels.selected;
    if (p > 0) SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step || p <= 0) return p;
    NormStep* r = As(step);
    if (p == g_panels.edit) SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
    ClearTextCtrl(p, CONP_TEXTBOX, r->opts);
    Relayout(step);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_FIRST_VISIBLE_LINE, r->firstLine);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TEXT_SELECTION_START, r->selStart);
    SetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, r->selLength);
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
    return p;
}

int ReadPanel(StepRecord* step) {
    const int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    NormStep* r = As(step);
    int changes = UpdateHeapTextFromCtrl(p, CONP_TEXTBOX, &r->opts);
    GetCtrlAttribute(p, CONP_TEXTBOX, ATTR_FIRST_VISIBLE_LINE, &r->firstLine);
    GetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TEXT_SELECTION_START, &r->selStart);
    GetCtrlAttribute(p, CONP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, &r->selLength);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

int Save(StepRecord* step, XmlElemHandle params) {
    NormStep* r = As(step);
    if (r->opts && r->opts[0]) XmlSetAttrStr(params, "opts", r->opts);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    XmlGetAttrAlloc(params, "opts", &As(step)->opts);
    return 0;
}

struct NormFail {
    const char* at;
};

int Run(StepRecord* step) {
    NormStep* r = As(step);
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
            const char* q = SkipBlanks(p);
            return *q == c;
        };
        while (true) {
            int32_t option = 0;
            p = ParseIntOperand(p, tok, 63, &len, &isNum, &option);
            if (len == 0) break;
            if (!isNum || option < 1 || option > 30) throw NormFail{p};
            const int k = option - 1;
            if (token() != 1 || tok[0] != ':') throw NormFail{p};
            token();
            while (true) {
                const int kw = len ? MatchKeyword(tok, "R", "KZ", "RIZ", nullptr) : 0;
                if (!kw) throw NormFail{p};
                if (token() != 1 || tok[0] != '(') throw NormFail{p};
                p = SkipBlanks(p);
                double* table = kw == 1 ? OptionRNorm : kw == 2 ? OptionKZNorm : OptionRIZNorm;
                if (*p == '>') {
                    ++p;
                    double* target = kw == 1 ? OptionRMin : table;
                    if (target[k] >= 0.0) throw NormFail{p};
                    target[k] = value();
                    if (kw == 1 && peekIs('<')) {
                        p = SkipBlanks(p) + 1;
                        if (OptionRNorm[k] >= 0.0) throw NormFail{p};
                        OptionRNorm[k] = value();
                    }
                } else if (*p == '<') {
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
                if (token() == 0) throw NormFail{p};
                if (len == 1 && tok[0] == ';') break;
            }
        }
    } catch (const NormFail& f) {
        ShowStatusError("%s", "Ошибка синтаксиса");
        SetCurrentStep(step);
        ShowCurrentStepPanel();
        if (g_panels.selected > 0) ScrollTextToOffset(g_panels.selected, CONP_TEXTBOX, static_cast<int>(f.at - r->opts));
        return -1;
    }
    return 0;
}

}  // namespace

intptr_t chainoptsnorm_Query(int index) {
    static const StepQueryTable answers =
        StandardStepQuery(kTitle, kKey, Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout, Save,
                          Load, Run);
    return answers[index];
}
