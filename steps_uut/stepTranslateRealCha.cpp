// The real-wiring step: a chain list that tells the dry-run model how the
// UUT is really wired, so that a program can be debugged without hardware.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "stepTranslateRealCha.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// Translates a chain list with the ordinary chain translator and moves the result into a separate
// table of real chains. Run takes the record's text or file, while the Translate button takes the
// panel's; both go through TranslateRealChains, which borrows the described chain model as its
// work area. The connections must be translated first, because both paths refuse to go on without
// them. A later measuring step therefore has to translate its own chain list again.
constexpr char kStatus[] = "трансляция списка цепей ОК...";

// The base supplies panel loading, undo history and text release. With kMultimeter 0 its code for
// dimming a multimeter button is dropped at compile time.
struct RealCha : DescrStepBase<RealCha> {
    struct Record {
        StepRecord head;
        int32_t skipNotFound;
        DescrFields d;
    };
    static constexpr const char* kTitle = "Реальные цепи (для отладки)";
    static constexpr const char* kKey = "translrealcha";
    static constexpr const char* kPanelFile = "stepTranslateRealCha.uir";
    static constexpr int kPanel = TRCP;
    static constexpr int kTextBox = TRCP_TEXTBOX, kMultimeter = 0;
    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslateRealCha(); }
    static void Release(Record* r) { ReleaseText(r); }
    static void CopyInto(Record* r, const Record* src);
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
using RealChaStep = RealCha::Record;
auto& g_panels = StepType<RealCha>::panels;

const DescrLiterals& kLit = kChainFileLiterals;
const DescrControls kCtrls = {TRCP_TEXTBOX, TRCP_USEFILE, TRCP_USEFILE_Q, TRCP_FILE, TRCP_FILE_BROWSE};

// Automatic numbering is on in both cases; only the skipping of unknown names depends on the
// switch.
int32_t FlagsOf(int skipNotFound) { return CHA_AUTO_NUMBERS | (skipNotFound ? CHA_SKIP_UNKNOWN : 0); }

void RealCha::CopyInto(Record* r, const Record* src) {
    // Only the comment is taken from the head, so the target step keeps the rest of its own. The
    // description is cloned rather than assigned, because each record frees its own text.
    std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
    r->skipNotFound = src->skipNotFound;
    DescrCloneInto(r->d, src->d);
}

// The record stays unnamed because the base's use-file callback passes a null one; do not read it
// here.
void RealCha::Layout(Record*, int p) {
    int w = 0, h = 0;
    const int boxH = DescrLayoutText(p, kCtrls, &w, &h);
    (void)boxH;
    // The chain search ends the button row, under the text's right edge.
    SetCtrlAttribute(p, TRCP_AUTOFIND, ATTR_LEFT, w - 94);
    for (int c : {TRCP_USEFILE, TRCP_SKIPNFOUND}) SetCtrlAttribute(p, c, ATTR_TOP, h - 52);
    for (int c : {TRCP_TRANSLATE, TRCP_LOAD, TRCP_SAVE, TRCP_AUTOFIND}) SetCtrlAttribute(p, c, ATTR_TOP, h - 28);
}

void RealCha::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    out.Printf("    (%s)\n", kTitle);
    DescrDescribe(r->d, out);
}

void RealCha::Fill(Record* r, int p) {
    // The undo history belongs to the edit copy, so a view-only panel gets none. A record that
    // already has one keeps it.
    if (!g_panels.viewOnly) GiveHistory(r, 2048, 40);
    SetCtrlVal(p, TRCP_SKIPNFOUND, r->skipNotFound);
    DescrShow(r->d, p, kCtrls);
    // Layout follows DescrShow because the box height depends on whether the file row is shown.
    // The cursor and scroll place come last, once the box has its final size.
    Layout(r, p);
    DescrRestorePlace(r->d, p, kCtrls);
}

int RealCha::Read(Record* r, int p) {
    int changes = UpdateIntFromCtrl(p, TRCP_SKIPNFOUND, &r->skipNotFound);
    changes += DescrReadPanel(r->d, p, kCtrls);
    return changes;
}

int RealCha::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "skipnfound", r->skipNotFound);
    DescrSave(r->d, params);
    return 0;
}

int RealCha::Load(Record* r, XmlElemHandle params) {
    XmlGetAttrInt(params, "skipnfound", &r->skipNotFound);
    DescrLoad(r->d, params);
    return 0;
}

int RealCha::Run(Record* r) {
    if (!RunHasConnections()) return -1;
    // With neither text nor a file to read the step has nothing to do and counts as passed.
    if (!r->d.text && !r->d.useFile) return 0;
    // Both 0 (file not read) and -1 (no text) end the run as a failure; only 1 leaves text to
    // translate in d.text.
    if (DescrRunText(r->d, kLit, r->head.comment, kStatus) <= 0) return -1;
    char err[256] = "";
    int32_t pos = 0;
    if (TranslateRealChains(FlagsOf(r->skipNotFound), r->d.text, &pos, err) < 0) {
        // A bad list stops the whole run, as later steps would otherwise be checked against wiring
        // that was never set up.
        StopRequested = 1;
        DescrShowRunError(g_panels, TRCP_TEXTBOX, pos, err);
        return -1;
    }
    ShowStatus(nullptr);
    return 0;
}

// The editor's translation of what the panel shows; 0, or -1 (shown, or
// nothing to translate).
int TranslateFromPanel(int panel, StepRecord* record) {
    if (EnsureInstrConnTranslated() == 0) return -1;
    // Text in the box wins; the file is read only when the box gives none and its switch is on.
    char* text = DescrBoxText(panel, TRCP_TEXTBOX);
    if (!text) {
        int useFile = 0;
        GetCtrlVal(panel, TRCP_USEFILE, &useFile);
        if (!useFile) return -1;
        text = DescrPanelFileText(panel, kCtrls, kLit, record->comment);
        if (!text) return -1;
    }
    int skip = 0;
    GetCtrlVal(panel, TRCP_SKIPNFOUND, &skip);
    ShowStatus("%s", kStatus);
    char err[256] = "";
    int32_t pos = 0;
    const int rc = TranslateRealChains(FlagsOf(skip), text, &pos, err);
    // The text is a heap copy owned here and is freed before the result is tested, so both
    // outcomes release it. The error display needs only pos and err.
    MemFree(text);
    if (rc < 0) {
        DescrShowError(panel, TRCP_TEXTBOX, pos, err);
        return -1;
    }
    ShowStatus("OK");
    return 0;
}

}  // namespace

static intptr_t translrealcha_Query(int index) { return StepType<RealCha>::Query(index); }
static const StepTypeRegistrar registered({.query = translrealcha_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 80,
                                           .offered = 0, .traits = STEP_TRAIT_FROM_FILES | STEP_TRAIT_HARNESS});

int TranslateRealChains(int32_t flags, const char* text, int32_t* errorPosition, char* errorText) {
    const int rc = TranslateCha(flags | CHA_REAL_CHAINS, text, errorPosition, errorText);
    // The earlier real chains go even when the translation failed, so a faulty list never leaves
    // old wiring in force.
    FreeRealChains();
    if (rc >= 0) {
        // The real chains are made from the described model, so clearing that model has to wait
        // until afterwards.
        InitRealChainsFromDescribed();
        ClearChainModel();
    }
    // The described model is empty now: the next measuring step must
    // translate its chain list again, not take this for a translated one.
    ChainTextCrc = 0;
    // Reset together with the checksum on success and failure alike, so no step still counts as
    // the owner of the model.
    ChainOwnerStep = nullptr;
    return rc;
}

// ----- panel callbacks ----------------------------------------------------------------

DESCR_FILE_CALLBACKS(trcp, RealCha, kCtrls, kLit)
DESCR_OPEN_CALLBACK(trcp, kCtrls, kLit)

int trcp_AutoFind(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT && PanelStep(panel)) PanelAutoFindChains(panel, TRCP_TEXTBOX);
    return 0;
}

int trcp_Translate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    StepRecord* record = PanelStep(panel);
    if (!record) return 0;
    // The result is dropped because TranslateFromPanel shows a translation error itself.
    TranslateQuietly([panel, record] { return TranslateFromPanel(panel, record); });
    return 0;
}
