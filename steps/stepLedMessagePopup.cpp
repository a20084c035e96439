// The message window with indicators: the message window step that lights
// the fixture's indicators named in its text while the window is open, to
// show the operator where to act.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "stepLedMessagePopup.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

// Moves one message record between its editor panel, its XML form and the operator's window. Fill
// and Read are the two directions of the editor, Save and Load those of the program text, and much
// of each is left to helpers for message steps, with the indicator list added here. Run expands
// the text, lights the indicators, asks, and turns the answer into a stop, a jump or plain
// continuation. The record's type decides the path: 1 may stop the run, 2 may jump to a label, 3
// works with the timer.
constexpr char kTitle[] = "Окно сообщения + индикаторы";
constexpr char kKey[] = "msgledpopup";
const char* const kLedInstruments[] = {"LEDCTRL", nullptr};

struct LedMsgPopup : MessageStepBase<LedMsgPopup> {
    struct Record {
        StepRecord head;
        MESSAGE_STEP_FIELDS(64);
        char leds[512];
        STEP_TEXT_FIELDS;  // text: the message
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepLedMessagePopup.uir";
    static constexpr int kPanel = LEDMSGP;
    static constexpr int kTextBox = LEDMSGP_TEXTBOX, kTitleCtrl = LEDMSGP_TITLE, kTypeCtrl = LEDMSGP_TYPE;
    static constexpr int kMaxType = 3, kMaxPitch = 16, kTimerType = 3;
    static constexpr MsgFlagsCtrls kFlags{LEDMSGP_ALIGN, LEDMSGP_FONT, LEDMSGP_BOLD, LEDMSGP_PITCH};
    static constexpr const char* const* kInstruments = kLedInstruments;

    static void FirstLoad(StepPanels& panels);
    static void Layout(Record*, int p);
    static void ShowTypeFields(int p, const Record*, int type);
    STEP_OWN_FUNCTIONS;
};
using LedMessagePopupRecord = LedMsgPopup::Record;
auto& g_panels = StepType<LedMsgPopup>::panels;

LoadedGeometry<6> g_load;
// Take and Stretch both receive this list, and its 6 matches LoadedGeometry<6>: adding a control
// here means raising both numbers.
constexpr int kMoving[6] = {LEDMSGP_LEDS,     LEDMSGP_TYPE,     LEDMSGP_TIMER,
                            LEDMSGP_BUTTON_1, LEDMSGP_BUTTON_2, LEDMSGP_LABEL};

// Type 3 swaps the buttons and the label for the timer. For the other types these stay visible but
// can be edited only for type 2, so type 1 shows them dimmed.
void LedMsgPopup::ShowTypeFields(int p, const Record*, int type) {
    const bool timer = type == 3;
    SetCtrlAttribute(p, LEDMSGP_TIMER, ATTR_VISIBLE, timer ? 1 : 0);
    for (int c : {LEDMSGP_BUTTON_1, LEDMSGP_BUTTON_2, LEDMSGP_LABEL}) {
        SetCtrlAttribute(p, c, ATTR_VISIBLE, timer ? 0 : 1);
        SetCtrlAttribute(p, c, ATTR_DIMMED, type == 2 ? 0 : 1);
    }
}

void LedMsgPopup::FirstLoad(StepPanels& panels) {
    // The geometry comes from the edit copy when there is one, otherwise from the view copy.
    g_load.Take(panels.edit > 0 ? panels.edit : panels.view, LEDMSGP_TEXTBOX, kMoving);
    panels.Install({{LEDMSGP_TYPE, TypeCallback}});
    MessageStepBase::FirstLoad(panels);
}

void LedMsgPopup::Layout(Record*, int p) {
    int w = 0, h = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    for (int c : {LEDMSGP_LEDS, LEDMSGP_TEXTBOX}) {
        SetCtrlAttribute(p, c, ATTR_TEXT_POINT_SIZE, TextPitch);
        SetCtrlAttribute(p, c, ATTR_WIDTH, w - 6);
    }
    g_load.Stretch(p, LEDMSGP_TEXTBOX, kMoving, h, 240);
}

void LedMsgPopup::Fill(Record* r, int p) {
    ShowMessageFields(p, r);
    LoadTextCtrl(p, LEDMSGP_LEDS, r->leds);
    ShowTypeFields(p, r, r->type);
    // A stored time outside 1 to 1000 is shown as 10: 0 and 1001 both appear as 10, while 1000
    // stays. The record is not corrected here.
    if (r->type == 3) SetCtrlVal(p, LEDMSGP_TIMER, r->timer >= 1 && r->timer <= 1000 ? r->timer : 10);
    SetCtrlVal(p, LEDMSGP_BUTTON_1, r->butt1);
    SetCtrlVal(p, LEDMSGP_BUTTON_2, r->butt2);
    SetCtrlVal(p, LEDMSGP_LABEL, r->label);
}

// A text box's text into a fixed field: 1 when it changed.
int UpdateBoxFromCtrl(int p, int control, char* field, int capacity) {
    // UpdateHeapTextFromCtrl works on a heap pointer, so the field is copied to the heap, compared
    // and updated there, and copied back. An empty field goes in as null.
    char* text = nullptr;
    if (field[0]) {
        const size_t n = std::strlen(field) + 1;
        text = static_cast<char*>(MemAlloc(MEM_HERE, n));
        // Without memory the field stays as it was and no change is counted.
        if (!text) return 0;
        std::memcpy(text, field, n);
    }
    const int changed = UpdateHeapTextFromCtrl(p, control, &text);
    // Text longer than the field is cut: a capacity of 512 keeps 511 bytes and the closing zero.
    if (changed) std::snprintf(field, static_cast<size_t>(capacity), "%s", text ? text : "");
    MemFree(text);
    return changed;
}

int LedMsgPopup::Read(Record* r, int p) {
    int changes = ReadMessageFields(p, r);
    changes += UpdateBoxFromCtrl(p, LEDMSGP_LEDS, r->leds, 512);
    // Only the controls that belong to the type are read, so a timer step keeps its stored buttons
    // and label, and the other types keep their stored time.
    if (r->type == 3) {
        changes += UpdateIntFromCtrl(p, LEDMSGP_TIMER, &r->timer);
    } else {
        changes += UpdateStrFromCtrl(p, LEDMSGP_BUTTON_1, r->butt1, 64);
        changes += UpdateStrFromCtrl(p, LEDMSGP_BUTTON_2, r->butt2, 64);
        changes += UpdateStrFromCtrl(p, LEDMSGP_LABEL, r->label, 256);
    }
    ReadMessagePlace(p, r);
    return changes;
}

void LedMsgPopup::Describe(Record* r, DescribeOut& out) {
    return DescribeMessageStep(r, out, kTitle, kTimerType, r->leds);
}

int LedMsgPopup::Save(Record* r, XmlElemHandle params) {
    SaveMessageStep(r, params, kTimerType, r->leds);
    return 0;
}

int LedMsgPopup::Load(Record* r, XmlElemHandle params) {
    LoadMessageStep(r, params);
    LoadDlgStr(params, "leds", r->leds, sizeof r->leds);
    return 0;
}

int LedMsgPopup::Run(Record* r) {
    char* text = ExpandOperatorMessage(r->text);
    if (!text) return -1;
    ShowStatus("%s", "запрос оператору...");
    // The lamps are lit before the window opens. If that fails, the operator is not asked and the
    // step ends with an error.
    if (LedsCommand(1, r->leds) < 0) {
        MemFree(text);
        return -1;
    }
    const MessageButtons b = MessageButtonsFor(r->type, 3, r->butt1, r->butt2, r->timer);
    const int answer = AskOperatorPopup(r->msgflags, r->title, b.b1, b.b2, b.esc, b.countdown, text);
    // For type 1 every answer but 1 asks the run to stop.
    if (r->type == 1 && answer != 1) StopRequested = 1;
    // The lamps go out before the jump below, which returns from the step; placed after it, this
    // call would be missed on that path.
    LedsCommand(0, nullptr);
    MemFree(text);
    if (r->type == 2 && answer == 1) return RequestGotoLabel(r->label);
    return 0;
}

}  // namespace

static intptr_t msgledpopup_Query(int index) { return StepType<LedMsgPopup>::Query(index); }
static const StepTypeRegistrar registered({.query = msgledpopup_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 70});
