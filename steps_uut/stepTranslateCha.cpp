// The chain-list step: the chain list made the current chain model, the
// ensure function the measuring steps call, and the chain information.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "measure/Measure.h"
#include "stepTranslateCha.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

int32_t ChainTranslationCount = 0;

namespace {

constexpr char kKey[] = "translcha";
constexpr char kStatus[] = "трансляция списка цепей ОК...";

// NewStepNames is read at each call, so the title follows the setting at that moment instead of
// being fixed once like kTitle.
const char* Title() { return NewStepNames ? "Цепи" : "Цепи ОК"; }

struct Cha : DescrStepBase<Cha> {
    // The head must stay the first member: the code turns StepRecord pointers into Record pointers
    // and back with plain casts. The three add settings and skipNotFound become translation flags
    // in Flags; logInfo matters only in Run.
    struct Record {
        StepRecord head;
        int32_t addChains, addPoints, addCross, skipNotFound, logInfo;
        DescrFields d;
    };
    static constexpr const char* kTitle = "Цепи ОК";
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepTranslateCha.uir";
    static constexpr int kPanel = TCHP;
    static constexpr int kTextBox = TCHP_TEXTBOX, kMultimeter = TCHP_MULTIMETER;
    static const char* Title() { return ::Title(); }
    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslateCha(); }

    static void Init(Record*);
    static void Release(Record* r);
    static void CopyInto(Record* r, const Record* src);
    static void BeforeShow();
    static void Layout(Record*, int p);
    static int Check(Record* r, char* error, int* line);
    // The functions defined below as members of Cha but not declared by name here (Describe, Fill,
    // Read, Save, Load, Run) get their declarations from this macro.
    STEP_OWN_FUNCTIONS;
};
using ChaStep = Cha::Record;
auto& g_panels = StepType<Cha>::panels;

const DescrLiterals& kLit = kChainFileLiterals;
const DescrControls kCtrls = {TCHP_TEXTBOX, TCHP_USEFILE, TCHP_USEFILE_Q, TCHP_FILE, TCHP_FILE_BROWSE};

// Hash of the text last added from the panel, 0 for none. Adding the same list twice is refused by
// comparing against it, so whatever starts a new editing state (init, load, showing the panel,
// release) puts it back to 0.
uint32_t LastAddedChainTextHash = 0;
int g_infoPanel = 0;

// The cast relies on head being the first member of the record. It checks nothing, so the caller
// must already know that the step is a chain-list step.
ChaStep* AsCha(StepRecord* s) { return reinterpret_cast<ChaStep*>(s); }
// A missing text gives 0, the same value ChainTextCrc holds when no translation is valid.
uint32_t TextCrc(const char* t) { return t ? CalcCrc32(t, std::strlen(t)) : 0; }

// Each wider kind of adding includes the narrower ones: chains alone give 1, with points 3, with
// points and crossings 7. A crossing setting without points is dropped, so (1, 0, 1, 0) gives 1,
// and without chains the other two count for nothing. Skipping unknown contacts is independent and
// is joined to any of these.
int32_t Flags(int addChains, int addPoints, int addCross, int skip) {
    int32_t f = 0;
    if (addChains) f = !addPoints ? 1 : (addCross ? 7 : 3);
    if (skip) f |= CHA_SKIP_UNKNOWN;
    return f;
}
int32_t FlagsOf(const ChaStep* r) { return Flags(r->addChains, r->addPoints, r->addCross, r->skipNotFound); }

// The test FindSourceStep applies to chain steps: an empty box does not count as a source, but a
// step that takes its list from a file does, even before the file has been read.
bool HasSource(const StepRecord* s) {
    auto* r = reinterpret_cast<const ChaStep*>(s);
    return (r->d.text && r->d.text[0]) || r->d.useFile;
}

void Cha::Init(Record*) { LastAddedChainTextHash = 0; }

void Cha::Release(Record* r) {
    LastAddedChainTextHash = 0;
    // The owner pointer must go before the record does, or EnsureChainsTranslated would take a
    // released step for the source of the current model. The checksum is cleared with it because
    // the two are valid only as a pair.
    if (ChainOwnerStep == &r->head) {
        ChainOwnerStep = nullptr;
        ChainTextCrc = 0;
    }
    ReleaseText(r);
}

void Cha::CopyInto(Record* r, const Record* src) {
    // From the head only the comment is copied; the other head fields of the target keep their own
    // values.
    std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
    r->addChains = src->addChains;
    r->addPoints = src->addPoints;
    r->addCross = src->addCross;
    r->skipNotFound = src->skipNotFound;
    r->logInfo = src->logInfo;
    DescrCloneInto(r->d, src->d);
}

void Cha::Layout(Record*, int p) {
    int w = 0, h = 0;
    // The chain tools stand in a row of their own under the text's lower
    // right corner: over the text they hid its last lines and scroll bar.
    constexpr int kToolRow = 28;
    const int boxH = DescrLayoutText(p, kCtrls, &w, &h, kToolRow);
    const struct {
        int control, fromRight;
    } corner[] = {{TCHP_HELP, 26}, {TCHP_AUTOFIND, 120}, {TCHP_MULTIMETER, 216}, {TCHP_CHONE, 332}, {TCHP_RENUM, 456}};
    // The lefts are counted from the right edge, so the row keeps its place at the corner as the
    // panel is resized: at a width of 800 the help button stands at 774 and the renumber button at
    // 344.
    for (const auto& c : corner) {
        SetCtrlAttribute(p, c.control, ATTR_TOP, boxH + 4);
        SetCtrlAttribute(p, c.control, ATTR_LEFT, w - c.fromRight);
    }
    for (int c : {TCHP_USEFILE, TCHP_ADD_MSG, TCHP_ADD_CHAINS, TCHP_ADD_POINTS, TCHP_ADD_CROSS, TCHP_SKIPNFOUND,
                  TCHP_LOG_INFO})
        SetCtrlAttribute(p, c, ATTR_TOP, h - 52);
    // The message stands one pixel lower than the boxes of its row, so this must come after the
    // loop that gave it the common top: at a height of 400 it moves from 348 to 349.
    SetCtrlAttribute(p, TCHP_ADD_MSG, ATTR_TOP, h - 51);
    for (int c : {TCHP_TRANSLATE, TCHP_SAVE, TCHP_IMPORT, TCHP_CHKUNUSED, TCHP_CHDIAP}) SetCtrlAttribute(p, c, ATTR_TOP, h - 28);
}

void Cha::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    // Without adding, the points and crossings settings are not mentioned, in line with Flags,
    // which ignores them in that case.
    if (!r->addChains) {
        out.Printf("    (%s)\n", Title());
    } else {
        out.Printf("    (Добавление цепей%s%s)\n", r->addPoints ? ", точек" : "",
                            r->addCross ? ", пересечений" : "");
    }
    if (r->skipNotFound) out.Printf("    пропуск не найденных контактов ОК\n");
    DescrDescribe(r->d, out);
}

void Cha::BeforeShow() { LastAddedChainTextHash = 0; }

void Cha::Fill(Record* r, int p) {
    SetCtrlVal(p, TCHP_ADD_CHAINS, r->addChains);
    SetCtrlVal(p, TCHP_ADD_POINTS, r->addPoints);
    SetCtrlVal(p, TCHP_ADD_CROSS, r->addCross);
    SetCtrlVal(p, TCHP_SKIPNFOUND, r->skipNotFound);
    SetCtrlVal(p, TCHP_LOG_INFO, r->logInfo);
    // Points and crossings can be chosen only while chains are added; tchp_AddChains keeps the
    // same rule when the user changes the box.
    SetCtrlAttribute(p, TCHP_ADD_POINTS, ATTR_DIMMED, r->addChains ? 0 : 1);
    SetCtrlAttribute(p, TCHP_ADD_CROSS, ATTR_DIMMED, r->addChains ? 0 : 1);
    DescrShow(r->d, p, kCtrls);
    // The layout runs after DescrShow has put the description's settings into the controls, and
    // the place in the text is restored last, when the box has its final size.
    Layout(r, p);
    DescrRestorePlace(r->d, p, kCtrls);
}

// Returns the number of changes, summed over the settings and the description, so 0 means that the
// record already matched the panel.
int Cha::Read(Record* r, int p) {
    int changes = UpdateIntFromCtrl(p, TCHP_ADD_CHAINS, &r->addChains);
    changes += UpdateIntFromCtrl(p, TCHP_ADD_POINTS, &r->addPoints);
    changes += UpdateIntFromCtrl(p, TCHP_ADD_CROSS, &r->addCross);
    changes += UpdateIntFromCtrl(p, TCHP_LOG_INFO, &r->logInfo);
    changes += UpdateIntFromCtrl(p, TCHP_SKIPNFOUND, &r->skipNotFound);
    changes += DescrReadPanel(r->d, p, kCtrls);
    // When the box no longer holds the translated text, or holds none, the checksum is cleared.
    // EnsureChainsTranslated needs both an owner and a nonzero checksum, so its next call
    // translates again. A list taken from a file is left out of this comparison.
    if (!r->d.useFile && !(r->d.text && TextCrc(r->d.text) == ChainTextCrc)) {
        ChainTextCrc = 0;
        ChainOwnerStep = &r->head;
    }
    return changes;
}

int Cha::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "add_chains", r->addChains);
    XmlSetAttrInt(params, "add_points", r->addPoints);
    XmlSetAttrInt(params, "add_cross", r->addCross);
    XmlSetAttrInt(params, "log_info", r->logInfo);
    XmlSetAttrInt(params, "skipnfound", r->skipNotFound);
    DescrSave(r->d, params);
    return 0;
}

int Cha::Load(Record* r, XmlElemHandle params) {
    // A loaded record brings a text of its own, so the memory of the last added list must not
    // block adding it.
    LastAddedChainTextHash = 0;
    XmlGetAttrInt(params, "add_chains", &r->addChains);
    XmlGetAttrInt(params, "add_points", &r->addPoints);
    XmlGetAttrInt(params, "add_cross", &r->addCross);
    XmlGetAttrInt(params, "log_info", &r->logInfo);
    XmlGetAttrInt(params, "skipnfound", &r->skipNotFound);
    DescrLoad(r->d, params);
    return 0;
}

void LogChainInfo() {
    LogMsg(LOG_TEXT, "%s", "__________________________________________________\n");
    LogMsg(LOG_INFO, "%s", "    Информация о цепях\n");
    LogMsg(LOG_INFO, "%s", BuildChainsInfoText());
    if (d6483 && d6483->groupCount > 0) {
        // The text is allocated for the caller. It may be missing, or empty when there is nothing
        // to say; an empty one is not logged but still has to be freed.
        if (char* u = BuildUnionsText(d6483->groups, d6483->groupCount)) {
            if (u[0]) {
                LogMsg(LOG_INFO, "%s", "\n");
                LogMsg(LOG_INFO, "%s", u);
            }
            MemFree(u);
        }
    }
    if (ExcludedContactCount) {
        if (char* x = BuildExcludedContactsText(ExcludedContactCount, DroppedChainCount, ExcludedContacts)) {
            LogMsg(LOG_INFO, "%s", "\n");
            LogMsg(LOG_INFO, "%s", x);
            MemFree(x);
        }
        // The excluded contacts are given up once they are reported, even if their text could not
        // be built. ShowInfo does the same, so whichever report comes first uses them up.
        ReleaseExcludedContacts();
    }
}

// The record's text (read by DescrRunText) made the chain model.
int TranslateRecord(ChaStep* r, int32_t* pos, char* err) {
    // The checksum is stored before the outcome is known, so each caller must clear it when the
    // result is negative; otherwise the failed text would pass for the translated one.
    ChainTextCrc = TextCrc(r->d.text);
    const int rc = TranslateCha(FlagsOf(r), r->d.text, pos, err);
    // Any attempt, failed ones included, takes the test-ready picture down, because the chain
    // model may have changed under it.
    SetTestReadyPictVisible(0);
    return rc;
}

int Cha::Run(Record* r) {
    // Ownership is dropped first, so that every early return below leaves no step marked as the
    // source of the model. It is given back only after a successful translation.
    ChainOwnerStep = nullptr;
    ChainTextCrc = 0;
    if (!RunHasConnections()) return -1;
    // A step with neither text nor file passes as done and leaves the chains without an owner.
    if (!r->d.text && !r->d.useFile) return 0;
    if (DescrRunText(r->d, kLit, r->head.comment, kStatus) <= 0) return -1;
    char err[256] = "";
    int32_t pos = 0;
    const int rc = TranslateRecord(r, &pos, err);
    if (rc >= 0 && r->logInfo) LogChainInfo();
    if (rc < 0) {
        ChainTextCrc = 0;
        // A chain list with errors stops the whole run: later steps would otherwise measure
        // against a model that was not built. The position and message go to the step's panel
        // through DescrShowRunError.
        StopRequested = 1;
        DescrShowRunError(g_panels, TCHP_TEXTBOX, pos, err);
        return -1;
    }
    ChainOwnerStep = &r->head;
    // The relay self-test comes after the translation has succeeded, so that it finds the new
    // model in place.
    if (SelfTestWhat == 1) StepsUutHooks.runRelaySelfTest(0);
    ShowStatus(nullptr);
    return 0;
}

// As the run, but without the reports and the relay self-test.
int Cha::Check(Record* r, char* error, int* line) {
    // As in Run, the previous translation stops counting at once, because the check builds the
    // real model and not a trial copy.
    ChainOwnerStep = nullptr;
    ChainTextCrc = 0;
    *line = 0;
    // A step without a source has nothing to check, and a file that is asked for at run time is
    // not known yet, so both pass without a translation.
    if ((!r->d.text && !r->d.useFile) || r->d.useFileQ) return 0;
    if (NamedContactCount == 0) {
        // The caller's error buffer must hold at least 256 bytes; the same buffer is later handed
        // to the translation for its own message.
        std::snprintf(error, 256, "%s", "Не описаны соединения с ОК!");
        return -1;
    }
    if (DescrRunText(r->d, kLit, r->head.comment, kStatus) <= 0) {
        std::snprintf(error, 256, "%s", "Не прочитан файл цепей");
        return -1;
    }
    int32_t pos = 0;
    const int rc = TranslateRecord(r, &pos, error);
    ShowStatus(nullptr);
    if (rc < 0) {
        ChainTextCrc = 0;
        *line = TextLineOfOffset(r->d.text, pos);
        return -1;
    }
    ChainOwnerStep = &r->head;
    return 0;
}

// A 32-bit FNV-1a hash of a text that must not be null; \"a\" gives 0xE40C292C. The cast to
// unsigned char keeps bytes above 127, such as Cyrillic letters, from being sign-extended. A
// result of 0 is turned into 1, since 0 in LastAddedChainTextHash means that nothing was added.
uint32_t TextHash(const char* t) {
    uint32_t h = 2166136261u;
    for (; *t; ++t) h = (h ^ static_cast<unsigned char>(*t)) * 16777619u;
    return h ? h : 1;
}

void ShowInfo() {
    const std::string stats = BuildChainsInfoText();
    const bool groups = d6483 && d6483->groupCount > 0 && d6483->elementCount > 0;
    // A short report without unions or excluded contacts fits a message box; anything else needs
    // the scrolling panel. The size is in bytes, so 499 still goes to the box and 500 opens the
    // panel.
    if (stats.size() < 500 && !groups && ExcludedContactCount == 0) {
        MsgBoxTitledMono("Информация о цепях", "%s", stats.c_str());
        return;
    }
    // The panel is loaded at the first need and kept for later calls. After a failed load the
    // handle is still not positive, so the next call tries again.
    if (g_infoPanel <= 0) {
        g_infoPanel = LoadPanel(0, "stepTranslateCha.uir", GEP);
        if (g_infoPanel <= 0) return;
        InitViewTextBox(g_infoPanel, GEP_TEXTBOX);
    }
    ResetTextBox(g_infoPanel, GEP_TEXTBOX, stats.c_str());
    if (groups) ListUnionsInTextBox(g_infoPanel, GEP_TEXTBOX, d6483->groups, d6483->groupCount);
    if (ExcludedContactCount) {
        if (char* x = BuildExcludedContactsText(ExcludedContactCount, DroppedChainCount, ExcludedContacts)) {
            InsertTextBoxLine(g_infoPanel, GEP_TEXTBOX, -1, "");
            SetCtrlVal(g_infoPanel, GEP_TEXTBOX, x);
            MemFree(x);
        }
        ReleaseExcludedContacts();
    }
    SetCtrlAttribute(g_infoPanel, GEP_ALLPOINTS, ATTR_VISIBLE, 1);
    DisplayPanel(g_infoPanel);
}

}  // namespace

static intptr_t translcha_Query(int index) { return StepType<Cha>::Query(index); }
static const StepTypeRegistrar registered({.query = translcha_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 60,
                                           .traits = STEP_TRAIT_HARNESS});

// Makes sure a chain model is there for a measuring step. It returns 0 when the connections, the
// source text or the translation fail, and a positive number otherwise. A model already translated
// is reused as long as the owner and the checksum are both set; if not, a chain step with a source
// is looked for and translated.
int EnsureChainsTranslated() {
    if (EnsureInstrConnTranslated() == 0) return 0;
    // A translated list without chains is no failure: nothing to check (1).
    if (ChainOwnerStep && ChainTextCrc) return d6483 && d6483->chainCount > 0 ? d6483->chainCount : 1;
    bool notInProgram = false;
    StepRecord* found = FindSourceStep(kKey, HasSource, &notInProgram);
    // No chain step with a source is not an error: the caller gets 1 and may go on without chains.
    if (!found) return 1;
    ChaStep* r = AsCha(found);
    const int got = DescrRunText(r->d, kLit, r->head.comment, kStatus);
    // Both outcomes count as failure, but only a negative one brings up a message; 0 ends quietly.
    if (got <= 0) {
        if (got < 0) MsgBoxError("%s", "Не описаны цепи!");
        return 0;
    }
    char err[256] = "";
    int32_t pos = 0;
    const int rc = TranslateRecord(r, &pos, err);
    if (rc < 0) {
        ChainTextCrc = 0;
        ChainOwnerStep = nullptr;
        DescrShowRunError(g_panels, TCHP_TEXTBOX, pos, err, found, true);
        // If the step's panel is open, the cursor goes to the text, where the error has to be
        // corrected.
        if (g_panels.selected > 0) SetActiveCtrl(g_panels.selected, TCHP_TEXTBOX);
        return 0;
    }
    ShowStatus("%s", "");
    ChainOwnerStep = found;
    // A translation that yields 0 must not look like a failure to the caller, so 0 becomes 1 while
    // 12 stays 12.
    return rc > 0 ? rc : 1;
}

// Translates what the panel shows at the moment, not what the record holds. It returns -1 on
// failure, 0 when the list was translated or there is no text, and 1 when the same list has
// already been added; tchp_Translate relies on telling these apart.
int TranslateChaFromPanel(StepRecord* record) {
    if (EnsureInstrConnTranslated() == 0) return -1;
    ChainOwnerStep = nullptr;
    ChainTextCrc = 0;
    const int p = g_panels.selected;
    if (p <= 0 || !record) return -1;
    int useFile = 0;
    char* text = DescrPanelText(p, kCtrls, kLit, record->comment, &useFile);
    // No text is an error only if a file was to supply it; an empty box is simply nothing to
    // translate.
    if (!text) return useFile ? -1 : 0;
    ShowStatus("%s", kStatus);
    int a = 0, b = 0, c = 0, s = 0;
    GetCtrlVal(p, TCHP_ADD_CHAINS, &a);
    GetCtrlVal(p, TCHP_ADD_POINTS, &b);
    GetCtrlVal(p, TCHP_ADD_CROSS, &c);
    GetCtrlVal(p, TCHP_SKIPNFOUND, &s);
    // The skip setting is passed as 0 here so that nonzero flags mean adding and nothing else. It
    // joins the flags only after the duplicate test, which would otherwise also stop a plain
    // repeated translation.
    int32_t flags = Flags(a, b, c, 0);
    if (flags) {
        const uint32_t h = TextHash(text);
        if (h == LastAddedChainTextHash) {
            ShowStatus("%s", "список цепей ОК уже транслировался");
            MemFree(text);
            return 1;
        }
        LastAddedChainTextHash = h;
    }
    if (s) flags |= CHA_SKIP_UNKNOWN;
    // The checksum has to be taken before the text is freed below; Read later compares the
    // record's text with it.
    ChainTextCrc = TextCrc(text);
    char err[256] = "";
    int32_t pos = 0;
    const int rc = TranslateCha(flags, text, &pos, err);
    MemFree(text);
    SetTestReadyPictVisible(0);
    if (rc < 0) {
        // A failed list was not added, so its hash is forgotten and the same text can be tried
        // again.
        LastAddedChainTextHash = 0;
        ChainTextCrc = 0;
        DescrShowError(p, TCHP_TEXTBOX, pos, err);
        return -1;
    }
    ChainOwnerStep = record;
    return 0;
}

StepRecord* TranslateCha_NewWithText(const char* text, int parentPanel) { return Cha::NewWithText(text, parentPanel); }
static const ImportMakerRegistrar<StepFromText> withText("translcha", TranslateCha_NewWithText);

// ----- panel callbacks ----------------------------------------------------------------

DESCR_FILE_CALLBACKS(tchp, Cha, kCtrls, kLit)

int tchp_AddChains(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    // Switching chains off also clears the two settings that depend on it, so the dimmed boxes do
    // not go on showing a choice that Flags would ignore.
    if (!on) {
        SetCtrlVal(panel, TCHP_ADD_POINTS, 0);
        SetCtrlVal(panel, TCHP_ADD_CROSS, 0);
    }
    SetCtrlAttribute(panel, TCHP_ADD_POINTS, ATTR_DIMMED, on ? 0 : 1);
    SetCtrlAttribute(panel, TCHP_ADD_CROSS, ATTR_DIMMED, on ? 0 : 1);
    return 0;
}

int tchp_AddPoints(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    // Crossings are added only together with points, so they go off with them.
    if (!on) SetCtrlVal(panel, TCHP_ADD_CROSS, 0);
    return 0;
}

static void ImportChainTable(int pairs, int fromClipboard);

int tchp_Import(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int item = 0;
    GetCtrlVal(panel, control, &item);
    // The ring is put back to its first entry straight away, so it works as a menu and the same
    // item can be chosen again.
    SetCtrlVal(panel, control, 0);
    if (item == 0) return 0;
    if (item == 1) {
        // The open action asks its own replace question.
        DescrOpen(panel, kCtrls, kLit);
        return 0;
    }
    int length = 0;
    GetCtrlValStringLength(panel, TCHP_TEXTBOX, &length);
    // A box with fewer than two characters is replaced without asking, as there is no list in it
    // worth a question.
    if (length >= 2 && !MsgBoxYesNo("%s", kLit.openQuestion)) return 0;
    // 2, 3: pairs from a workbook or the clipboard; 4, 5: chain points.
    ImportChainTable(item <= 3, item == 3 || item == 5);
    return 0;
}

// ----- the tools that write chain text ----------------------------------------------------

namespace {

// One request shared by all the builder dialogs. They are given its address, in one case as a
// panel's callback data, so it has to outlive the callback that filled it.
PointPickRequest g_request{};
int g_importPanel = 0;

// The highest chain number in use: of the table as last translated and of
// the text in the box, whichever is higher, so that a builder's chains
// never take a number the description already gives.
int HighestChainNumber(int panel) {
    int highest = 0;
    // Without a chain table the loop does not run and the text alone decides. With 12 as the
    // highest number in the table and 15 in the text, the result is 15; with neither it is the
    // text's own answer or 0.
    for (int i = 0; d6483 && i < d6483->chainCount; ++i) highest = std::max(highest, d6483->chains[i].number);
    char* text = DescrBoxText(panel, TCHP_TEXTBOX);
    highest = std::max(highest, HighestChainNumberInText(text));
    MemFree(text);
    return highest;
}

// The connectors for the builders' rings, those the text names marked.
int FillChainConnectors(int panel, int control, int minimum) {
    // Before a request has been filled there is no panel to read, and the list is then built
    // without a text to mark connectors from.
    char* text = g_request.panel > 0 ? DescrBoxText(g_request.panel, TCHP_TEXTBOX) : nullptr;
    const int n = FillDescribedConnectorList(panel, control, minimum, text);
    MemFree(text);
    return n;
}

// The request every builder dialog gets: the step's panel and text box,
// numbering after the highest chain number in use.
void FillRequest(StepRecord* record, int panel) {
    g_request.owner = record;
    g_request.panel = panel;
    g_request.textCtrl = TCHP_TEXTBOX;
    g_request.fillConnectors = FillChainConnectors;
    g_request.fillContacts = FillPairContactList;
    g_request.chainNumber = HighestChainNumber(panel);
}

// The step of a builder button's commit, its connections translated;
// NULL when there is nothing to do.
StepRecord* BuilderStep(int panel, int event) {
    if (event != EVENT_COMMIT) return nullptr;
    StepRecord* record = PanelStep(panel);
    // Null covers both a panel without a step and connections that could not be translated, so the
    // buttons need only one test.
    return record && EnsureInstrConnTranslated() != 0 ? record : nullptr;
}

}  // namespace

int tchp_ChkUnused(int panel, int, int event, void*, int, int) {
    StepRecord* record = BuilderStep(panel, event);
    if (!record) return 0;
    int add = 0;
    GetCtrlVal(panel, TCHP_ADD_CHAINS, &add);
    // The tool replaces the model by the box's text alone (flags 0), which would not match a step
    // that adds its chains to earlier ones, so it refuses that setting.
    if (add) {
        MsgBoxError("%s", "Неприменимо с флагом добавления цепей!");
        return 0;
    }
    FillRequest(record, panel);
    char* text = DescrBoxText(panel, TCHP_TEXTBOX);
    ShowStatus("%s", kStatus);
    // An empty box is translated as an empty list, which leaves the contacts to be reported as
    // unused, instead of being turned away.
    ChainTextCrc = TextCrc(text ? text : "");
    char err[256] = "";
    int32_t pos = 0;
    const int rc = TranslateCha(0, text ? text : "", &pos, err);
    MemFree(text);
    SetTestReadyPictVisible(0);
    if (rc < 0) {
        ChainTextCrc = 0;
        ShowStatusError("%s", err);
        ScrollTextToOffset(panel, TCHP_TEXTBOX, pos);
        return 0;
    }
    ChainOwnerStep = record;
    ShowStatus("OK");
    if (UnusedContactsPanel <= 0 && StepsUutHooks.loadChannelPanels() <= 0) return 0;
    const int p = UnusedContactsPanel;
    ResetTextBox(p, UNUSEDP_TEXT, "");
    int lines = 0;
    for (int32_t c = 0; c < SwitchChanCount; ++c) {
        const ChannelRecord& ch = SwitchChans[c];
        // Channels without a name, or with a contact index outside the contact table, are left
        // out; this test also protects the lookup in the next line.
        if (!ch.uutName[0] || ch.contactIndex < 0 || ch.contactIndex >= ContactCount) continue;
        // A value of 0 or more is the chain the contact belongs to. With contactIndex 7 and
        // pointChain[7] equal to 3 the contact is used; with -1 it is listed.
        if (d6483 && d6483->pointChain && d6483->pointChain[ch.contactIndex] >= 0) continue;
        InsertTextBoxLine(p, UNUSEDP_TEXT, -1, ch.uutName);
        ++lines;
    }
    if (lines == 0) {
        MsgBoxInfo("%s", "Все описанные контакты соединений ZERKA-ОК\nиспользованы в цепях");
        return 0;
    }
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(&g_request));
    InstallPopup(p);
    return 0;
}

int tchp_ChOne(int panel, int, int event, void*, int, int) {
    StepRecord* record = BuilderStep(panel, event);
    if (!record) return 0;
    FillRequest(record, panel);
    StepsUutHooks.showCreateChainPanel(&g_request);
    return 0;
}

int tchp_ChDiap(int panel, int, int event, void*, int, int) {
    StepRecord* record = BuilderStep(panel, event);
    if (!record) return 0;
    FillRequest(record, panel);
    // FillRequest does not touch this field, so it is cleared here lest the shared request carry
    // over a value from an earlier use.
    g_request.tableCtrl = 0;
    StepsUutHooks.showCreateRangePanel(&g_request);
    return 0;
}

int tchp_Renum(int panel, int, int event, void*, int, int) {
    // Renumbering works on the text alone, so unlike the builder buttons it does not need the
    // connections translated.
    if (event != EVENT_COMMIT || !PanelStep(panel)) return 0;
    PanelRenumberChains(panel, TCHP_TEXTBOX);
    return 0;
}

// The chain-list text of an imported sheet into the chain step's text box
// (its selected panel).
static void ImportChainListText(ImportedSheet* sheet, int sortPoints, int listConnectors) {
    const int p = g_panels.selected;
    ShowStatus("Построение списка разъемов/контактов...");
    SetWaitCursor(1);
    ProcessDrawEvents();
    std::string text;
    int chains = 0, points = 0;
    const bool built = BuildImportedChainText(sheet, sortPoints, listConnectors, &text, &chains, &points);
    // The wait cursor is taken off before the result is looked at, so both ways out leave the
    // normal one.
    SetWaitCursor(0);
    if (!built || chains <= 0) {
        ShowStatus(nullptr);
        MsgBoxError("В выбранных столбцах таблицы не найдено ни одной цепи: список цепей не изменен.\n"
                    "Проверьте номера столбцов и первую строку данных.");
        return;
    }
    if (p <= 0) return;
    // The replacing of a list was asked before the table was chosen; what
    // came in is said on the status line.
    PutToolText(p, TCHP_TEXTBOX, text.c_str());
    char done[96];
    std::snprintf(done, sizeof done, "OK: цепей %d, точек %d", chains, points);
    ShowStatus(done);
}

// The settings' columns that the sheet does not have, named as the import
// dialog labels them ("К1 = 0").
static std::string MissingColumnsText(const ImportSettings& st, bool pairs, int cols) {
    struct Named {
        const char* label;
        int column;
        bool used;
    };
    // In style 1 the connector and the contact stand in separate columns, so the К columns count
    // too and the labels lose their \":1\" and \":2\".
    const bool two = st.jcstyle == 1;
    const Named all[] = {{two ? "X1" : "X1:1", st.jnum1, true},
                         {two ? "X2" : "X2:2", st.jnum2, pairs},
                         {"Цепь", st.chanum, !pairs},
                         {"К1", st.cnum1, two},
                         {"К2", st.cnum2, two && pairs}};
    std::string out;
    for (const Named& n : all) {
        // Columns count from 1. In a sheet of 5 columns, 0 and 6 are both reported, for example as
        // \"X2 = 6\"; columns the present settings do not use are passed over.
        if (!n.used || (n.column >= 1 && n.column <= cols)) continue;
        if (!out.empty()) out += ", ";
        out += std::string(n.label) + " = " + std::to_string(n.column);
    }
    return out;
}

// The four table items of the chain editor's import ring: pairs or chain
// points, from a file or the clipboard.
static void ImportChainTable(int pairs, int fromClipboard) {
    ImpPairsChains.usevnum = 0;
    ImportSettings* settings = pairs ? &ImpPairsChains : &ImpWireChains;
    ImportedSheet* sheet = ImportTableDialog(settings, fromClipboard);
    if (!sheet) return;
    // Every column the settings name must be in the sheet.
    auto has = [sheet](int column) { return column >= 1 && column <= sheet->cols; };
    bool columns = pairs ? has(settings->jnum1) && has(settings->jnum2) : has(settings->jnum1) && has(settings->chanum);
    if (settings->jcstyle == 1)
        columns = columns && has(settings->cnum1) && (!pairs || has(settings->cnum2));
    if (!columns) {
        // The column count is saved because the message needs it after the sheet has been freed.
        const int cols = sheet->cols;
        FreeImportedSheet(sheet);
        MsgBoxError("Импортировать нечего: столбцы %s вне таблицы (в ней столбцы 1 - %d).",
                    MissingColumnsText(*settings, pairs != 0, cols).c_str(), cols);
        return;
    }
    int sort = 0, list = 0;
    if (g_importPanel <= 0) g_importPanel = LoadPanel(0, "stepTranslateCha.uir", IMPCP);
    if (g_importPanel > 0) {
        InstallPopup(g_importPanel);
        int visible = 1;
        // Waits until the popup is hidden, handling events meanwhile. The termination signal also
        // ends the wait, so that closing the program does not hang here.
        while (visible && !TerminationSignal.load()) {
            PumpEventsWait(kPumpWaitSlice);
            GetPanelAttribute(g_importPanel, ATTR_VISIBLE, &visible);
        }
        // The popup is only hidden, not discarded, so its controls can still be read here and the
        // panel can be used again next time.
        GetCtrlVal(g_importPanel, IMPCP_DOSORT, &sort);
        GetCtrlVal(g_importPanel, IMPCP_VIEWJACKS, &list);
    } else {
        // If the panel cannot be loaded, a plain question stands in for the sorting choice, and
        // the connector list stays off.
        sort = MsgBoxYesNo("%s", "Сортировать точки цепей?") ? 1 : 0;
    }
    ImportChainListText(sheet, sort, list);
    FreeImportedSheet(sheet);
}

int tchp_Translate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // A failed run leaves the stop request set, so it is cleared before the translation starts.
    StopRequested = 0;
    WithoutHardware = 1;
    LogSuppressed = 1;
    const int rc = TranslateChaFromPanel(PanelStep(panel));
    LogSuppressed = 0;
    if (rc < 0) return 0;
    // On 1 the status line keeps the note that the list was already translated; the chain
    // information is shown in both cases.
    if (rc == 0) ShowStatus("OK");
    ShowInfo();
    return 0;
}

// Translates the chains and opens the manual measurement panel on them.
int tchp_Multimeter(int panel, int, int event, void*, int, int) {
    return ChainsMultimeterOnCommit(panel, event, TranslateChaFromPanel);
}

int tchp_Help(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int topic = MsgBoxCustom(0, ProductTitle, "Последовательности имен контактов", "Описание цепей ОК и элементов",
                             "Описание реле", 3, 3, 0, "%s", "Справка:");
    static const char* const texts[3] = {
        "Имя разъема, ':' и контакты через '/':  X1:1/3/5\n"
        "диапазон через '-':  X1:1-32, X1:А-Г, X1:10-1\n"
        "следующий разъем через ',':  X1:1-4, X2:7\n"
        "одноконтактная точка - одно имя:  КОРПУС\n",
        "№номер \"имя\" (опции) = контакты;\n  №1 \"GND\" (1,7) = X1:1, X2:3;\n"
        "элемент: R1, C2, D3, DI4, LED5, L6, DR7\n  R1 (5 кОм +-10%) = X1:5/15;\n"
        "  D1 U=0.7 I=1m (от 0.5 до 0.8) = X2:1, X2:2;\n",
        "реле тип \"T\" { включение = 6,7; время = 10 мс; НР = 1,2; НЗ = 2,5; }\n"
        "реле \"K1\" тип \"T\" линия 1 { x:1, x:2, -, -, x:5, K1:1, K1:2 }\n",
    };
    // The three topics are numbered from 1, so topic 2 takes texts[1]. Any other answer closes the
    // question without showing help.
    if (topic >= 1 && topic <= 3) MsgBoxTitledMono("Справка", "%s", texts[topic - 1]);
    return 0;
}

int gep_AllChainsPoints(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !d6483) return 0;
    std::vector<std::string> names;
    for (int i = 0; i < d6483->chainCount; ++i)
        for (int k = 0; k < d6483->chains[i].contactCount; ++k)
            names.push_back(ContactTable[d6483->chains[i].contacts[k]].name);
    for (int i = 0; i < d6483->elementCount; ++i) {
        names.push_back(ContactTable[d6483->elements[i].contact1].name);
        names.push_back(ContactTable[d6483->elements[i].contact2].name);
    }
    // Names are ordered by the contact collation, not by bytes. Nothing is merged, so a contact
    // that is both in a chain and on an element appears once for each; equal names keep the order
    // in which they were gathered.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return CollateContactNames(a.c_str(), b.c_str()) < 0; });
    std::string text;
    for (const std::string& n : names) text += n + "\n";
    MsgBoxTitledMono("Информация о цепях", "%s", text.c_str());
    return 0;
}

const char* TranslateCha_RecordText(const StepRecord* step) {
    // The type key is compared before the cast, since a step of another type has a different
    // layout. The pointer returned is the record's own text, so the caller must not free it.
    if (!step || std::strcmp(step->typeKey, kKey) != 0) return nullptr;
    return reinterpret_cast<const ChaStep*>(step)->d.text;
}

void TranslateCha_SetAddChains(StepRecord* step, int32_t on) {
    // A missing step or a step of another type is silently left as it is.
    if (step && std::strcmp(step->typeKey, kKey) == 0) reinterpret_cast<ChaStep*>(step)->addChains = on;
}
