// The table checks' report configuration step "tablechecksetup": the column
// titles, the result words, the order of the norm and value columns and the
// mode line of the report tables of the table checks that follow it. Its run
// copies them into the process-wide configuration; it measures nothing.
#include <cstdio>
#include <cstring>

#include "platform/ui/ui.h"
#include "stepTableCheckSetup.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"

// Keeps one record of report texts and switches per step and, on Run, copies that record whole
// over ActiveTableReportConfig. The record stores the two middle titles by meaning, while the
// panel shows them in column order. Fill, Swap34Callback and Read agree on that order through
// g_shownSwap, which holds one state for each copy of the panel. Fill must set this state before
// it calls the callback, and Read must consult it to put each text back into the right field.
TableReportConfig ActiveTableReportConfig{};

namespace {

// The reference to an array admits only 32-byte fields, so sizeof gives the real room. A longer
// text is cut to 31 bytes plus the terminator.
void Put(char (&field)[32], const char* text) { std::snprintf(field, sizeof field, "%s", text); }

}  // namespace

// Overwrites the two switches as well as the texts; a null pointer is ignored. Init uses it for a
// new step, and Load uses it when the stored step counts as unset.
void SetTableCheckDefaults(TableReportConfig* c) {
    if (!c) return;
    c->logmode = 1;
    c->swapcheckval = 0;
    Put(c->col_line, "");
    Put(c->col_cont1, "Контакт 1");
    Put(c->col_cont2, "Контакт 2");
    Put(c->col_check, "Норма");
    Put(c->col_val, "Измерено");
    Put(c->col_passfail, "Результат");
    Put(c->msg_pass, "ПРОЙДЕН");
    Put(c->msg_fail, "НЕ ПРОЙДЕН");
}

namespace {

// The swap state the two middle controls show now (per copy of the panel).
int g_shownSwap[2] = {0, 0};

// Declared ahead because its body needs StepType<TableCheckSetup>, and that struct in turn names
// Swap34Callback in its callback list.
int& ShownSwap(int panel);

void LabelMiddle(int panel, int swapped) {
    SetCtrlAttribute(panel, TCSETUPP_COL_CHECK, ATTR_LABEL_TEXT, swapped ? "значение" : "границы проверки");
    SetCtrlAttribute(panel, TCSETUPP_COL_VAL, ATTR_LABEL_TEXT, swapped ? "границы проверки" : "значение");
}

// The two middle texts follow their meaning when the order changes.
int Swap34Callback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int swapped = 0;
    GetCtrlVal(panel, TCSETUPP_SWAP34, &swapped);
    // Reduced to 0 or 1 so that the comparison with the remembered state below is exact.
    swapped = swapped ? 1 : 0;
    LabelMiddle(panel, swapped);
    int& shown = ShownSwap(panel);
    // The texts change places only when the state really changes. With 0 shown, a commit of 1
    // exchanges them; a second commit of 1 only sets the labels again instead of swapping the
    // texts back.
    if (swapped != shown) {
        shown = swapped;
        char a[32] = "", b[32] = "";
        // Both texts are read before either control is written, otherwise one of them would be
        // lost.
        GetCtrlVal(panel, TCSETUPP_COL_CHECK, a);
        GetCtrlVal(panel, TCSETUPP_COL_VAL, b);
        a[31] = b[31] = '\0';
        SetCtrlVal(panel, TCSETUPP_COL_CHECK, b);
        SetCtrlVal(panel, TCSETUPP_COL_VAL, a);
    }
    return 0;
}

struct TableCheckSetup : MeasStepBase<TableCheckSetup> {
    struct Record {
        StepRecord head;
        TableReportConfig config;
    };
    static constexpr const char* kTitle = "Конфигурация табличных проверкок";
    static constexpr const char* kKey = "tablechecksetup";
    static constexpr const char* kPanelFile = "stepTableCheckSetup.uir";
    static constexpr int kPanel = TCSETUPP;
    static constexpr MeasStepPanels::Callback kCallbacks[] = {{TCSETUPP_SWAP34, Swap34Callback}};

    static void Init(Record* r) { SetTableCheckDefaults(&r->config); }

    // Places the middle titles by position: with swapcheckval 1 and the default texts, the check
    // control gets "Измерено" and the value control gets "Норма".
    static void Fill(Record* r, int p) {
        const TableReportConfig& c = r->config;
        const int swapped = c.swapcheckval ? 1 : 0;
        SetCtrlVal(p, TCSETUPP_LOGMODE, c.logmode ? 1 : 0);
        SetCtrlVal(p, TCSETUPP_SWAP34, swapped);
        SetCtrlVal(p, TCSETUPP_COL_LINE, c.col_line);
        SetCtrlVal(p, TCSETUPP_COL_CONT1, c.col_cont1);
        SetCtrlVal(p, TCSETUPP_COL_CONT2, c.col_cont2);
        SetCtrlVal(p, TCSETUPP_COL_CHECK, swapped ? c.col_val : c.col_check);
        SetCtrlVal(p, TCSETUPP_COL_VAL, swapped ? c.col_check : c.col_val);
        SetCtrlVal(p, TCSETUPP_COL_PASSFAIL, c.col_passfail);
        SetCtrlVal(p, TCSETUPP_MSG_PASS, c.msg_pass);
        SetCtrlVal(p, TCSETUPP_MSG_FAIL, c.msg_fail);
        // Has to precede the callback. With the state already equal, the callback only sets the
        // labels; with a stale one it would exchange the two texts just placed.
        ShownSwap(p) = swapped;
        Swap34Callback(p, TCSETUPP_SWAP34, EVENT_COMMIT, nullptr, 0, 0);
    }

    static int Read(Record* r, int p) {
        TableReportConfig& c = r->config;
        int changed = UpdateIntFromCtrl(p, TCSETUPP_LOGMODE, &c.logmode);
        changed += UpdateIntFromCtrl(p, TCSETUPP_SWAP34, &c.swapcheckval);
        // Taken from the state that tells how the texts stand in the controls, and used as the
        // inverse of Fill: when it is 1, the text of the check control goes to col_val.
        const bool swapped = ShownSwap(p) != 0;
        changed += UpdateStrFromCtrl(p, TCSETUPP_COL_LINE, c.col_line, 32);
        changed += UpdateStrFromCtrl(p, TCSETUPP_COL_CONT1, c.col_cont1, 32);
        changed += UpdateStrFromCtrl(p, TCSETUPP_COL_CONT2, c.col_cont2, 32);
        changed += UpdateStrFromCtrl(p, TCSETUPP_COL_CHECK, swapped ? c.col_val : c.col_check, 32);
        changed += UpdateStrFromCtrl(p, TCSETUPP_COL_VAL, swapped ? c.col_check : c.col_val, 32);
        changed += UpdateStrFromCtrl(p, TCSETUPP_COL_PASSFAIL, c.col_passfail, 32);
        changed += UpdateStrFromCtrl(p, TCSETUPP_MSG_PASS, c.msg_pass, 32);
        changed += UpdateStrFromCtrl(p, TCSETUPP_MSG_FAIL, c.msg_fail, 32);
        return changed;
    }

    static void Describe(Record* r, DescribeOut& out) { DescribeComment(&r->head, out); }

    // The middle titles are stored under their meaning whatever the display order, so swapcheckval
    // alone carries the order.
    static int Save(Record* r, XmlElemHandle params) {
        const TableReportConfig& c = r->config;
        XmlSetAttrInt(params, "logmode", c.logmode);
        XmlSetAttrInt(params, "swapcheckval", c.swapcheckval);
        XmlSetAttrStr(params, "col_line", c.col_line);
        XmlSetAttrStr(params, "col_cont1", c.col_cont1);
        XmlSetAttrStr(params, "col_cont2", c.col_cont2);
        XmlSetAttrStr(params, "col_check", c.col_check);
        XmlSetAttrStr(params, "col_val", c.col_val);
        XmlSetAttrStr(params, "col_passfail", c.col_passfail);
        XmlSetAttrStr(params, "msg_pass", c.msg_pass);
        XmlSetAttrStr(params, "msg_fail", c.msg_fail);
        return 0;
    }

    static int Load(Record* r, XmlElemHandle params) {
        TableReportConfig& c = r->config;
        // Starts from a fresh configuration so that nothing from the record's earlier content
        // survives the load.
        c = TableReportConfig{};
        XmlGetAttrInt(params, "logmode", &c.logmode);
        XmlGetAttrInt(params, "swapcheckval", &c.swapcheckval);
        auto text = [&](const char* key, char (&field)[32]) {
            XmlGetAttrStr(params, key, field, sizeof field);
            field[sizeof field - 1] = '\0';
        };
        text("col_line", c.col_line);
        text("col_cont1", c.col_cont1);
        text("col_cont2", c.col_cont2);
        text("col_check", c.col_check);
        text("col_val", c.col_val);
        text("col_passfail", c.col_passfail);
        text("msg_pass", c.msg_pass);
        text("msg_fail", c.msg_fail);
        // A step without the first contact title is taken as one that never
        // set anything: all defaults, the two switches included.
        if (!c.col_cont1[0]) SetTableCheckDefaults(&c);
        // Only the result words are filled in one by one; another title that is empty stays empty
        // as long as col_cont1 has text.
        if (!c.msg_pass[0]) Put(c.msg_pass, "ПРОЙДЕН");
        if (!c.msg_fail[0]) Put(c.msg_fail, "НЕ ПРОЙДЕН");
        return 0;
    }

    static int Run(Record* r) {
        // Copies by value, so later edits of the record reach the active configuration only when
        // the step runs again.
        ActiveTableReportConfig = r->config;
        return 0;
    }
    static double Weight(Record*) { return 100.0; }
};

int& ShownSwap(int panel) {
    // Slot 1 belongs to the view panel; any other handle uses slot 0.
    return g_shownSwap[panel == StepType<TableCheckSetup>::panels.view ? 1 : 0];
}

}  // namespace

static intptr_t tablechecksetup_Query(int index) { return StepType<TableCheckSetup>::Query(index); }
static const StepTypeRegistrar registered({.query = tablechecksetup_Query, .menuGroup = STEP_MENU_PROGRAMS,
                                           .menuPlace = 20});
