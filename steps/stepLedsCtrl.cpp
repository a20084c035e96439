// The indicator control step: lamps of the LED instruments on or off, all
// of them or those a list of contacts names.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "stepLedsCtrl.h"
#include "steps/StepSkeleton.h"

namespace {

const char* const kLedInstruments[] = {"LEDCTRL", nullptr};

struct LedsCtrl {
    struct Record {
        StepRecord head;
        int32_t todo;  // 0 all off, 1 all on, 2 the list off, 3 the list on
        char leds[1024];
        int32_t activeCtrl;
        int32_t firstLine;
        int32_t selStart;
        int32_t selLength;
    };
    static constexpr const char* kTitle = "Управление индикаторами";
    static constexpr const char* kKey = "ledsctrl";
    static constexpr const char* kPanelFile = "stepLedsCtrl.uir";
    static constexpr int kPanel = LEDSP;
    static constexpr const char* const* kInstruments = kLedInstruments;

    static void FirstLoad(StepPanels& panels);
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
constexpr const char* kTitle = LedsCtrl::kTitle;

int g_panelWidth = 0;  // the edit copy's width and that of LEDS, as in the panel file
int g_ledsWidth = 0;

// Bit 1 selects the list and bit 0 the direction: 3 is binary 11, the list on, while 1 is binary
// 01, all on.
bool UsesList(int32_t todo) { return (todo & 2) != 0; }

int TodoCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int todo = 0;
    GetCtrlVal(panel, LEDSP_TODO, &todo);
    // The callback changes only the look of the box; the record gets the new choice later, in
    // Read.
    SetCtrlAttribute(panel, LEDSP_LEDS, ATTR_DIMMED, UsesList(todo) ? 0 : 1);
    return 0;
}

void LedsCtrl::FirstLoad(StepPanels& panels) {
    GetPanelAttribute(panels.edit, ATTR_WIDTH, &g_panelWidth);
    GetCtrlAttribute(panels.edit, LEDSP_LEDS, ATTR_WIDTH, &g_ledsWidth);
    InstallCtrlCallback(panels.edit, LEDSP_TODO, TodoCallback, nullptr);
    // The view copy may be absent, so its callback is installed only for a valid handle.
    if (panels.view > 0) InstallCtrlCallback(panels.view, LEDSP_TODO, TodoCallback, nullptr);
}

void LedsCtrl::Layout(Record*, int p) {
    int w = 0, h = 0;
    TextPanelSize(p, LEDSP_LEDS, &w, &h);
    if (w < 240) w = 240;
    SetCtrlAttribute(p, LEDSP_LEDS, ATTR_HEIGHT, h - 6);
    // Keeps the margin of the panel file: with a panel of 400 and a box of 380 there, a width of
    // 500 gives a box of 480.
    SetCtrlAttribute(p, LEDSP_LEDS, ATTR_WIDTH, w - g_panelWidth + g_ledsWidth);
}

void LedsCtrl::Fill(Record* r, int p) {
    ShowTextBoxState(p, LEDSP_LEDS, r->leds, r);
    SetCtrlVal(p, LEDSP_TODO, static_cast<int>(r->todo));
    SetCtrlAttribute(p, LEDSP_LEDS, ATTR_DIMMED, UsesList(r->todo) ? 0 : 1);
}

int LedsCtrl::Read(Record* r, int p) {
    int changes = UpdateStrFromCtrl(p, LEDSP_LEDS, r->leds, sizeof r->leds);
    changes += UpdateIntFromCtrl(p, LEDSP_TODO, &r->todo);
    // Where the caret stands is no change of the program.
    ReadTextBoxState(p, LEDSP_LEDS, r);
    return changes;
}

void LedsCtrl::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    switch (r->todo) {
        case 0: out.Printf("%s", "Откл все All\n"); break;
        case 1: out.Printf("%s", "Вкл все\n"); break;
        case 2: out.Printf("Откл : %s\n", r->leds); break;
        case 3: out.Printf("Вкл: %s\n", r->leds); break;
        default: break;
    }
}

int LedsCtrl::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrStr(params, "leds", r->leds);
    XmlSetAttrInt(params, "todo", r->todo);
    return 0;
}

int LedsCtrl::Load(Record* r, XmlElemHandle params) {
    // Emptied before the read and closed with a zero after it, so the list is a terminated string
    // whatever the attribute held.
    r->leds[0] = '\0';
    XmlGetAttrStr(params, "leds", r->leds, sizeof r->leds);
    r->leds[sizeof r->leds - 1] = '\0';
    // Starts at 0, so the step means "all off" if the read stores nothing.
    int todo = 0;
    XmlGetAttrInt(params, "todo", &todo);
    r->todo = todo;
    return 0;
}

int LedsCtrl::Run(Record* r) {
    if (r->todo < 0 || r->todo > 3) return 0;
    if (!UsesList(r->todo)) return LedsCommand(r->todo, nullptr);
    // A list that names no lamp does nothing.
    if (!r->leds[std::strspn(r->leds, " \t\r\n")]) return 0;
    // Drops the list bit and leaves the direction: 2 gives 0, off, and 3 gives 1, on.
    return LedsCommand(r->todo & 1, r->leds);
}

}  // namespace

static intptr_t ledsctrl_Query(int index) { return StepType<LedsCtrl>::Query(index); }
static const StepTypeRegistrar registered({.query = ledsctrl_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 80});
