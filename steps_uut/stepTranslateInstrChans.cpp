// The channel renaming step: instrument channels take the fixture's names,
// so that one connection text fits several fixtures.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "stepTranslateInstrChans.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// Lets a text description rename instrument channels, either when the step runs or from the
// editor's translate button. Both paths get the text through the shared description helpers, pass
// it to TranslateInstrChans and then drop the remembered connection translation, since that was
// made with the earlier channel names. They differ in how they fail: a run requests a stop and
// returns -1, while the button shows the error in the editor.
constexpr char kStatus[] = "трансляция замены имен каналов инструментов...";

struct Chans : DescrStepBase<Chans> {
    struct Record {
        StepRecord head;
        DescrFields d;
    };
    static constexpr const char* kTitle = "Замена имен каналов инструментов";
    static constexpr const char* kKey = "translinstrchans";
    static constexpr const char* kPanelFile = "stepTranslateInstrChans.uir";
    static constexpr int kPanel = TICHP;
    static constexpr int kTextBox = TICHP_TEXTBOX, kMultimeter = 0;
    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslateInstrChans(); }
    static void Release(Record* r) { ReleaseText(r); }
    static void CopyInto(Record* r, const Record* src) {
        std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
        DescrCloneInto(r->d, src->d);
    }
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};

const DescrLiterals kLit = {
    kStatus,
    "Выберите файл замены имен каналов инструментов",
    "*.con",
    "*.con",
    "Использовать файл замены имен каналов инструментов",
    "Заменить содержимое окна описания соединений?",
    "*.con",
    "Открыть файл соединений инструментов",
    "*.con",
    "Сохранить файл соединений инструментов",
};
const DescrControls kCtrls = {TICHP_TEXTBOX, TICHP_USEFILE, TICHP_USEFILE_Q, TICHP_FILE, TICHP_FILE_BROWSE};
auto& g_panels = StepType<Chans>::panels;

// Places the lower row from the panel height that DescrLayoutBox returns, so it must come after
// that call. With h = 300 the buttons sit at 272 and the check box at 278.
void Chans::Layout(Record*, int p) {
    int w = 0, h = 0;
    DescrLayoutBox(p, kCtrls, 30, 58, &w, &h);
    SetCtrlAttribute(p, TICHP_USEFILE, ATTR_TOP, h - 26 + 4);
    for (int c : {TICHP_TRANSLATE, TICHP_LOAD, TICHP_SAVE, TICHP_NAME2NAME}) SetCtrlAttribute(p, c, ATTR_TOP, h - 28);
}

void Chans::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    DescrDescribe(r->d, out);
}

// The text is shown before the layout, and the place in it is restored last, once the text box has
// its final size.
void Chans::Fill(Record* r, int p) {
    DescrShow(r->d, p, kCtrls);
    Layout(r, p);
    DescrRestorePlace(r->d, p, kCtrls);
}

int Chans::Read(Record* r, int p) { return DescrReadPanel(r->d, p, kCtrls); }

int Chans::Save(Record* r, XmlElemHandle params) {
    DescrSave(r->d, params);
    return 0;
}

int Chans::Load(Record* r, XmlElemHandle params) {
    DescrLoad(r->d, params);
    return 0;
}

int Chans::Run(Record* r) {
    // A step with neither text nor file is a success that does nothing, and it leaves an earlier
    // connection translation valid.
    if (!r->d.text && !r->d.useFile) return 0;
    if (DescrRunText(r->d, kLit, r->head.comment, kStatus) <= 0) return -1;
    char err[256] = "";
    int offset = 0;
    const int rc = TranslateInstrChans(r->d.text, &offset, err);
    // Cleared after failure as well as success, because a translation that stopped midway may
    // already have renamed some channels. With the owner gone, EnsureInstrConnTranslated
    // translates the connections again.
    ClearTranslationState();
    if (rc < 0) {
        StopRequested = 1;
        DescrShowRunError(g_panels, TICHP_TEXTBOX, offset, err, &r->head);
        return -1;
    }
    ShowStatus(nullptr);
    return 0;
}

}  // namespace

static intptr_t translinstrchans_Query(int index) { return StepType<Chans>::Query(index); }
static const StepTypeRegistrar registered({.query = translinstrchans_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 10,
                                           .offered = 0, .traits = STEP_TRAIT_FROM_FILES | STEP_TRAIT_HARNESS});

DESCR_FILE_CALLBACKS(tichp, Chans, kCtrls, kLit)
DESCR_OPEN_CALLBACK(tichp, kCtrls, kLit)

int tichp_Translate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    StepRecord* record = PanelStep(panel);
    ShowStatus(nullptr);
    // The text is fetched before the global flags are set, so the return on null leaves them
    // untouched. The caller owns the buffer and frees it below. A panel without a step passes an
    // empty comment.
    char* text = DescrPanelText(panel, kCtrls, kLit, record ? record->comment : "");
    if (!text) return 0;
    StopRequested = 0;
    WithoutHardware = 1;
    LogSuppressed = 1;
    ShowStatus("%s", kStatus);
    char err[256] = "";
    int offset = 0;
    const int rc = TranslateInstrChans(text, &offset, err);
    LogSuppressed = 0;
    MemFree(text);
    ClearTranslationState();
    // The buffer is already freed here, which is harmless: offset is a plain number, applied to
    // the text still standing in the text box.
    if (rc < 0) DescrShowError(panel, TICHP_TEXTBOX, offset, err);
    else ShowStatus("OK");
    return 0;
}

int tichp_Name2Name(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    OpenChanRenameDialog(PanelStep(panel), panel);
    return 0;
}
