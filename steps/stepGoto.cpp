// The jump step: an optional action and condition, then a jump to a label.
#include <cstdio>
#include <cstring>

#include "script/Script.h"
#include "stepGoto.h"
#include "steps/StepSkeleton.h"

namespace {

// Jumps to a label after optional actions and an optional condition, all kept as fixed-size
// strings in the record. Fill and Read exchange them with the panel, Save and Load with XML
// attributes of the same names. Run checks the label, executes the actions, then tests the
// condition, so the actions take effect even when no jump follows.
struct Goto {
    struct Record {
        StepRecord head;
        char todo[256];
        char cond[256];
        char label[256];
    };
    static constexpr const char* kTitle = "Переход к метке";
    static constexpr const char* kKey = "gotostep";
    static constexpr const char* kPanelFile = "stepGoto.uir";
    static constexpr int kPanel = GOTOP;

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, GOTOP_TODO, r->todo);
        SetCtrlVal(p, GOTOP_COND, r->cond);
        SetCtrlVal(p, GOTOP_LABEL, r->label);
    }
    static int Read(Record* r, int p) {
        // Added with + and not joined by ||, so all three fields are read even when the first has
        // changed.
        return UpdateStrFromCtrl(p, GOTOP_TODO, r->todo, 256) + UpdateStrFromCtrl(p, GOTOP_COND, r->cond, 256) +
               UpdateStrFromCtrl(p, GOTOP_LABEL, r->label, 256);
    }
    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, "Переход к метке", out);
        out.Printf("Действие: %s", r->todo);
        out.Printf("Условие: %s", r->cond);
        out.Printf("Метка: %s", r->label);
        return;
    }
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrStr(params, "todo", r->todo);
        XmlSetAttrStr(params, "cond", r->cond);
        XmlSetAttrStr(params, "label", r->label);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrStr(params, "todo", r->todo, sizeof r->todo);
        XmlGetAttrStr(params, "cond", r->cond, sizeof r->cond);
        XmlGetAttrStr(params, "label", r->label, sizeof r->label);
        return 0;
    }
    static int Run(Record* r) {
        if (!r->label[0]) {
            ShowStatusError("%s", "Ошибка: не указана метка!");
            return -1;
        }
        const char* cursor = r->todo;
        while (*cursor) {
            char keyword[128];
            int length = 0;
            // An answer of 1 means the statement was handled, and the loop relies on cursor having
            // moved past it. A negative answer is passed on unchanged; anything else is a syntax
            // error.
            int answer = ExecCommonStatement(0, &cursor, keyword, &length, 0, nullptr);
            if (answer < 0) return answer;
            if (answer != 1) {
                ShowStatusError("%s", "Ошибка синтаксиса");
                return -1;
            }
            while (*cursor == ';' || *cursor == ' ') ++cursor;
        }
        if (r->cond[0]) {
            char error[256];
            double value = EvalExpression(r->cond, error);
            if (error[0]) {
                ShowStatusError("%s", error);
                return -1;
            }
            // Values strictly between -0.1 and 0.1 count as false: 0.05 returns 0 without a jump,
            // while 0.1 or -1 jumps. An empty condition jumps too.
            if (value < 0.1 && value > -0.1) return 0;
        }
        return RequestGotoLabel(r->label);
    }
};

}  // namespace

static intptr_t gotostep_Query(int index) { return StepType<Goto>::Query(index); }
static const StepTypeRegistrar registered({.query = gotostep_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 30});
