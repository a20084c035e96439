// What the sources of the UUT description steps and their tests share: the
// helpers below and the declarations of the folder's own that no other
// subsystem uses. The others reach this folder through StepsUut.h alone.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

// An ASCII decimal digit, and a non-empty text of nothing else: the
// translators' numbers never take the locale's digits.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (!IsDigit(*s)) return false;
    return true;
}

// The collation of UUT point names (the connection step's case flag) and of
// instrument channel names (CHANS_CSENS).
int UutCollate(const char* a, const char* b);
int ChanCollate(const char* a, const char* b);
// 1 for "КОРПУС", "ЭКРАН", "GROUND" and "GND" under the UUT collation.
int IsGroundName(const char* name);
// The hash index of the named points that AssignUutPoint keeps while one
// connection text is translated.
void BeginPointIndex();
void EndPointIndex();
// The connections and the chains are translated again by their next user.
void ClearTranslationState();
// Every connector's used contacts: its points in a chain of two or more.
void CountUsedContacts();
// Elapsed-time trace of a translator (level 32) when the trace library is bound.
void TraceTranslation(const char* what, double seconds);

#include "core/common.h"
#include "qelxml/qelxml.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"

// ===== The folder's own declarations (beside those of StepsUut.h) ============
// ===== UUT points and connectors ===================================================
// Fills the four slots of point with the channels whose current name is
// name (one per instrument); the count 0..4.
int FindChannelsByName(const char* name, ContactRecord* point);
// Gives the channels of channelName the UUT point name of point (its name
// and hash set); addMode 1 for "+=". 0, or -1 with errorText (256 bytes).
int AssignUutPoint(const char* channelName, ContactRecord* point, int addMode, char* errorText);
int BuildInstrJacksList(int useConfiguredNames);

// ===== Connection builders ============================================================
// The kind of a contact name: 0 empty, 1 begins with a digit, 2 a letter
// prefix and a number, 3 one letter, 4 several letters, 5 a doubled letter.
int ClassifyContactName(const char* name);
// Writes at out the range text of count contacts from first, each step on
// (5-8, 5/7/9, A5-8, A-D, XA-XD, AA-DD); kind is first's kind, set to -1
// when the run cannot be written (the text so far stays). The position
// after the text. out needs room for every contact of the run.
char* BuildRangeText(char* out, const char* first, int32_t step, int32_t count, int32_t* kind);
// The instrument connectors of at least minPins contacts: into a list
// control (value = index in InstrJackList; the number of items), or with
// panel 0 into a new menu bar of one untitled menu (callback data = index;
// the menu has the bar's first id, 2), which is returned for use as a
// popup menu.
int FillInstrJackList(int panel, int control, int32_t minPins);
// 1 when some channel has that configured name (channel-name rule), else 0.
int InstrChannelExists(const char* name);
// The connection editor's builders: the one-connector and the adapter
// dialog (modal; their text goes to the end of the editor's text box), and
// every instrument connector joined one to one (the text box replaced).
void OpenOneConnectorDialog(StepRecord* record, int editorPanel);
void OpenAdapterDialog(StepRecord* record, int editorPanel);
void BuildAllOneToOne(int editorPanel);
// The renaming editor's dialog: one statement renaming a run of one
// instrument connector's channels, written at the end of the editor's text
// box (modal).
void OpenChanRenameDialog(StepRecord* record, int editorPanel);
// The builder dialog on the screen now, 0 when none.
extern int ConnBuilderDialog;
// The three builder dialogs discarded with what a person left in them (the
// library check box, the fields), as a process begins: each is loaded anew
// at its next opening. Not while one is shown.
void ResetConnBuilderDialogs();

// ===== Connection description =======================================================
// Translations of connection descriptions made so far (tests count them).
extern int32_t ConnTranslationCount;

// ===== Chain model ===================================================================
extern int32_t ExcludedContactCount;
extern int32_t DroppedChainCount;
extern char* ExcludedContacts;  // groups {count, owner, count pairs of texts}, ended by count 0
void ReleaseExcludedContacts();

// ===== Linked point pairs ============================================================
// Lines of the last pair translation whose contacts were not found
// ("field 1, field 2\n" each; NULL when none) and their count.
extern char* ExcludedPairs;
extern int32_t ExcludedPairCount;
void ReleaseExcludedPairs();
// Pair lines of a pair text (the end of the progress scale).
int CountPairLines(const char* text);
// flags: 1 add to the UUT model, 2 exclude lines whose contacts are not
// found, 4 chains to the log. status: {field, line} being read. 0 done (also
// on a stop), -1 failure (shown).
int TranslatePairs(const char* text, int32_t flags, int32_t* status);
// Pairs (two point numbers each) joined into the chain table, which is
// compacted and renumbered; the working chains rebuilt.
void BuildChainsFromPairList(const int32_t* pairs, int32_t count, int32_t log);
// JoinPairsIntoChains (StepsUut.h) is the same without the rebuild.
// The ground-first order of two point numbers (qsort).
int ComparePointsGroundFirst(const void* a, const void* b);
// A chain in the chain-line form, wrapped after 75 characters; lines (may
// be NULL) receives each line. The whole text with line feeds.
std::string ChainLineText(const ChainRecord* chain, std::vector<std::string>* lines);

// ===== Chain information reports =======================================================
char* BuildUnionsText(const GroupEquivRecord* groups, int32_t count);
void ListUnionsInTextBox(int panel, int control, const GroupEquivRecord* groups, int32_t count);
char* BuildExcludedContactsText(int32_t excludedCount, int32_t droppedChains, const char* excludedList);
int CompareConnectorsGroundFirst(const char** a, const char** b);

// ===== Options and their norms ===========================================================
extern double OptionRMin[32];
extern double OptionKZNorm[32];
extern double OptionRIZNorm[32];
// Every optional chain norm not set (-1e9): each run starts without the
// norms an earlier run's option step set.
void ResetOptionalChainNorms();

// ===== Fixture resistance and capacitance ================================================
// The working values of a resistance translation, by switch channel
// (MaxPoints each); 1e-15 or less is no value.
struct FixtureArrays {
    std::vector<double> plus, minus;
};
// Splits a fixture description at its keyword: 0 values inline (or none),
// 1 a file named, 2 a file to be asked for (the name or prompt in
// SharedTextBuffer), -1 with errPos and msg (256 bytes).
int SplitFixtureText(const char* text, const char* keyword, const char* defaultPrompt, std::string* calib,
                     std::string* values, int* bodyOffset, int* errPos, char* msg);
// The value parsers: 0, or -1 with errPos (from the start of text) and msg.
// The resistances go to the driver as they are read when the main unit has
// a session; the capacitances replace the ConfigBlock's table at the end.
int ParseFixtureResistances(const char* text, FixtureArrays& arrays, int* errPos, char* msg);
// The calibration readers (mode: bit 1 messages shown, bit 2 measured with
// a session, 4 quiet): 0 or -1.
int RunFixtureCalibrationR(const char* text, int mode, FixtureArrays& arrays, int* errPos, char* msg,
                           bool* interrupted);
// The translator of the resistance fixture step (TranslateExCal_C the
// capacitance one's).
int TranslateExCal(const char* text, int mode, int* errPos, char* msg, const FixtureTarget& target = {});

// ===== Description text or file ==========================================================
// The text a translation of the panel takes: the text box's, else (with its
// use-file box checked) the named file's, as DescrPanelFileText; NULL when
// none. *useFile (when given) := the use-file box.
char* DescrPanelText(int panel, const DescrControls& c, const DescrLiterals& lit, const char* comment,
                     int* useFile = nullptr);
// The text box's selection, first visible line and the active control as
// DescrReadPanel read them (the line last: placing the cursor scrolls).
void DescrRestorePlace(const DescrFields& d, int panel, const DescrControls& c);
// The text box over the panel's width down to the file row (taller with the
// file shown), a row of extraRow pixels for the caller's buttons and the file
// row below it; the panel's size in *w, *h; the box's height.
int DescrLayoutText(int panel, const DescrControls& c, int* w, int* h, int extraRow = 0);
// The nearest step before the current one (down to step 1) of the type that
// is neither commented out nor not offered and passes hasSource; NULL when none; *notFound set
// when the current step is not in the program.
StepRecord* FindSourceStep(const char* typeKey, bool (*hasSource)(const StepRecord*), bool* notInProgram);

// ===== Cable descriptions ===============================================================
// The cable step's text: cable blocks ("КАБЕЛЬ" "name" { description }) and
// their connection section (steps_uut/stepTranslateCable.cpp).

struct CableDescr;

// One cable block of the text being translated.
struct CableBlock {
    char name[64];
    const char* body;  // into CableTextModel::text
    int bodyOffset;    // of the body in the text
    int jackBase;      // the cable's first connector in the merged description
    CableDescr* descr;
};
// Kept from one translation to the next; each translation frees it first.
struct CableTextModel {
    char* text = nullptr;  // the copy being translated
    std::vector<CableBlock> blocks;
    const char* connections = nullptr;  // the connection section, NULL when none
    int connOffset = 0;
    // All cables in one; its contact table of chains is the contact-to-point
    // map (the main unit's point of each contact, or CABLE_NO_CHAIN).
    CableDescr* merged = nullptr;
};
extern CableTextModel CableModel;
void FreeCableModel();
// The model freed, the text copied and split into blocks and the connection
// section; the number of blocks.
int SplitCableText(const char* text);
// Joins the merged chains through the two mated connectors (indices within
// their cables).
void MateCableJacks(int cableA, int jackA, int cableB, int jackB);
// Split, parse, merge and connect: 0, or -1 with the message and the
// position in text (-1 when there is none: no cable or no connections).
int TranslateCableText(const char* text, int useUnused, int* errorPosition, char* message);
// The chain table as lines into a text box.
void LogChains6483(int panel, int control);
// The cable step's chain-information window and connector picker, 0 until
// first opened.
int CableStepInfoPanel();
int CableJackPanel();

// ===== Step types =========================================================================
// The pair step's chain-information window, 0 until its first translate.
int PairStepInfoPanel();
// The renaming text (new names = configured names): every channel first
// gets its configured name back, the contact table is rebuilt, then the
// named channels take their new names. The number renamed, or -1 with
// errorPosition (may be NULL) and errorText (256 bytes).
int TranslateInstrChans(const char* text, int* errorPosition, char* errorText);
// The connectors of a list text (names split by ';' or ','; a line that
// begins with ';' is a comment), each once, as indexes into JackTable; the
// count, or -1 with the status line told and errPos after the token where
// reading stopped.
int ParseJackList(const char* text, int* indexes, int* errPos);
// The connectors leave the UUT model: their points lose their names, their
// switching channels their point, and the connector table is rebuilt.
void ExcludeJacks(const int* indexes, int count);
// The exclusion step's operator dialog while a run waits on it, else 0.
extern int ExcludeJacksDialog;
// Editor translations of what the step panel shows.
int TranslateInstrConnFromPanel(StepRecord* record);
int TranslateChaFromPanel(StepRecord* record);

// ===== Connection report and connection text from tables ===================================
struct ImportedSheet;
// The window "Информация о соединениях": the UUT connectors, the instrument
// connectors and contacts they use, the free instrument connectors and the
// З/3 warnings (nothing without UUT connectors). Not modal.
void ShowConnectionReport();
// The report window, 0 until first shown (tests read its text box).
int ConnectionReportPanel();
// The point pairs of the sheet (UUT contact, instrument channel) as
// connection statements appended to the text box. The sheet is released
// on every path (FreeImportedSheet may be called on it again).
void BuildConnTextFromTable(ImportedSheet* sheet, int panel, int control);
// One statement line from the two texts when both are set; both emptied and
// the runs of both sides closed.
void AppendConnStatement(int panel, int control, std::string& uutText, std::string& instrText);
// The number the name's trailing digits form, their start in *position;
// -1 for an empty name, one not ending with a digit, or the number 0.
int TrailingNumber(const char* name, int* position);

// ===== Connection text from imported chain tables ============================================
// A UUT connector of an imported chain-table set, as the connection text
// builder needs it.
struct ChainTableJack {
    char name[32];
    char typeText[32];
    int32_t pins;
    const char* pinList;  // NULL or "" when the pins are 1..pins
    int32_t shields;
    int32_t casePin;
    int32_t groupPos;  // 0 own instrument connector; else first pin position in a shared one (1 opens a group)
    const int32_t* shieldNumbers;  // the shields' numbers (shields of them); NULL: 1..shields
};
constexpr int CHAIN_TABLE_CONN_TEXT_SIZE = 65536;
// Writes the connection statements of the connectors into out (size bytes,
// at most CHAIN_TABLE_CONN_TEXT_SIZE used), instrument connectors K1, K2, ...;
// sets the case pin of every ungrouped connector whose type begins with
// neither "Д" nor "Н". The text's length, or -1 with the message in
// errorText (256 bytes) when it would not fit.
int WriteChainTableConnText(ChainTableJack* jacks, int32_t count, char* out, int32_t size, char* errorText);

// ===== Chain editor tools ===========================================================
// The UUT connectors of at least `minimum` contacts that main-unit channels
// carry (the connector index as value), and the pins of one connector's
// channels (1, 2, ... in channel order); each the number inserted.
int FillPairConnectorList(int panel, int control, int minimum);
int FillPairContactList(int panel, int control, int jack);
// As FillPairConnectorList, a connector that the description text names
// ("X1:" in it) marked after a blank: the builders' rings show which
// connectors are described already (the name is the label's first word).
int FillDescribedConnectorList(int panel, int control, int minimum, const char* text);
// The highest chain number the description text gives ("№n" or "#n" outside
// comment lines), 0 when it gives none.
int HighestChainNumberInText(const char* text);
// The automatic chain search dialog; the chains found replace the content
// of the text box.
void PanelAutoFindChains(int panel, int control);
// The chain list renumbered from `first`: every chain head (the first token
// of a statement) takes the next number; a chain reference in a relay body
// follows the new number of its chain; comment lines and quoted text stay.
std::string RenumberChainText(const char* text, int first);
// The renumbering dialog over the text box; the text is rewritten on "Да".
void PanelRenumberChains(int panel, int control);
// The orders of the table import (qsort's sign).
int ComparePinNames(const char* a, const char* b);
int CompareNamesGroundFirst(const char* a, const char* b);
// The chain-list text of an imported sheet by the current import settings
// (point pairs or chain points); false when nothing was parsed.
bool BuildImportedChainText(ImportedSheet* sheet, int sortPoints, int listConnectors, std::string* text,
                            int* chains = nullptr, int* points = nullptr);

// ===== Steps made from a task file (*.tsk) =====================================
struct TaskSection;
struct TaskTestStatement;
// The connection lines of a "ТАБЛИЦА СТЫКОВКИ" section, names with case kept.
StepRecord* TranslateInstrCon_NewFromTask(const TaskSection* section, int parentPanel);
// The chains of a statement chosen by its option number ("*" for all).
StepRecord* ChainOpts_NewFromTask(const TaskSection* section, const TaskTestStatement* statement, int parentPanel);
// The chain list of a "СОЕДИНЕНИЯ" section with the chains' option numbers
// (TranslateChaTask.cpp).
StepRecord* TranslateCha_NewFromTask(const TaskSection* section, int parentPanel);

// ===== Steps made from imported chain tables ===================================
// The "add chains" switch of a "translcha" record.
void TranslateCha_SetAddChains(StepRecord* step, int32_t on);

// A character a name of the connection language may start with.
inline bool IsNameStart(char c) { return NameCharClass(static_cast<unsigned char>(c)) != 0; }

// The connection editors' text box over their file row: the box as wide as
// the panel less 4, down to the strip of that height (stripFile while the
// file row shows), at least 40 high; the file row 6 below it. The box's
// height; the panel's size in *w, *h.
int DescrLayoutBox(int p, const DescrControls& c, int stripNoFile, int stripFile, int* w, int* h);
// A heap copy of a step's text; NULL for none or an empty one.
char* CopyStepText(const char* text);
// A text box's undo history freed: handed back to the edit copy's box for it,
// then taken off; nothing without one or without an edit copy.
void FreeBoxHistory(int editPanel, int textBox, UndoHistory* boxData, UndoHistory* undo);
// A step's text that does not parse: "Ошибка синтаксиса", the step made the
// current one and its panel shown with the box at the offset.
void ShowStepSyntaxError(StepRecord* step, const StepPanels& panels, int textBox, int offset);
// A run's description: the status shown, the step's file read where it has
// one. 1 with d.text to translate, 0 when the file was not read, -1 when
// there is no text.
int DescrRunText(DescrFields& d, const DescrLiterals& lit, const char* comment, const char* status);
// The step an editor panel shows (its callback data), NULL for none.
StepRecord* PanelStep(int panel);
// A run that needs the connections translated: false, the run stopped and the
// operator told, when no point is described.
bool RunHasConnections();
// A translation that failed outside its editor (the step's run, a measuring
// step's ensure): the message in the status line, the step's panel shown (the
// edit copy when the operator mode runs it) with the text at the offset.
// select: the step made the current one first; row: its row in the step
// table made the active row too.
void DescrShowRunError(StepPanels& panels, int textBox, int offset, const char* message, StepRecord* select = nullptr,
                       bool row = false);
// The file row's callbacks of a description step (the "use a file" switch,
// the browse and save buttons), and its open button where it has one.
#define DESCR_FILE_CALLBACKS(prefix, Type, ctrls, lit)                                                       \
    int prefix##_UseFile(int panel, int, int event, void*, int, int) { return Type::UseFileCallback(panel, event); } \
    int prefix##_Browse(int panel, int, int event, void*, int, int) { return DescrBrowseOnCommit(panel, event, ctrls, lit); } \
    int prefix##_Save(int panel, int, int event, void*, int, int) { return DescrSaveOnCommit(panel, event, ctrls, lit); }
#define DESCR_OPEN_CALLBACK(prefix, ctrls, lit)                              \
    int prefix##_Load(int panel, int, int event, void*, int, int) {          \
        if (event == EVENT_COMMIT) DescrOpen(panel, ctrls, lit);             \
        return 0;                                                            \
    }

// The editors' translation for their check and "Мультиметр" buttons:
// quietly and without hardware (the station's setting kept); its result.
int TranslateQuietly(const std::function<int()>& translate);
// The chain editors' "Мультиметр" button on commit: the panel's record
// translated as above; the panel opened on the chains when there is
// something to measure (more than one chain, an element, or a chain of two
// or more contacts).
int ChainsMultimeterOnCommit(int panel, int event, int (*translate)(StepRecord*));

// The buttons of the popups a run shows: OK hides the popup; Stop stops the
// run as the main window's button does, and hides the popup once it did.
int HidePopupOnCommit(int panel, int event);
int StopRunOnCommit(int panel, int control, int event);

// A connector type of the library that the builders may use (NULL for an
// index out of range or an entry whose contact list did not read), and its
// contact list as a statement takes it: without a first comment line and
// the blanks that end it.
struct JackTypeEntry;
const JackTypeEntry* UsableJackType(int index);
std::string JackTypeListText(const JackTypeEntry* entry);

// ---- the description step types on the skeleton -------------------------------------
#include <cstring>


// The texts of the chain-list steps' file row and dialogs (*.cha files).
extern const DescrLiterals kChainFileLiterals;

// The panel pair loaded, the editor's callbacks registered before its first
// loading.
template <class Register>
int LoadStepPanels(StepPanels& panels, int parent, Register registerCallbacks) {
    if (panels.selected <= 0 && panels.edit <= 0) registerCallbacks();
    return panels.Load(parent);
}

// The functions the description types share (`struct Cha : DescrStepBase<Cha>`
// with kTextBox, kMultimeter and RegisterCallbacks): the editor's callbacks
// registered before the first loading, the multimeter button of the view
// copy (kMultimeter 0: none) as the setting allows, the record's text and
// history in its `d`.
template <class D>
struct DescrStepBase {
    static int LoadPanels(StepPanels& panels, int parent) {
        const int selected = LoadStepPanels(panels, parent, D::RegisterCallbacks);
        if constexpr (D::kMultimeter != 0) {
            if (selected >= 1 && panels.view > 0)
                SetCtrlAttribute(panels.view, D::kMultimeter, ATTR_DIMMED, EnableMMFlag ? 0 : 1);
        }
        return selected;
    }
    static void FirstLoad(StepPanels& panels) {
        if (panels.view > 0) InitViewTextBox(panels.view, D::kTextBox);
    }
    template <class R>
    static void GiveHistory(R* r, int size, int steps) {
        const int edit = StepType<D>::panels.edit;
        if (r->d.undo || edit <= 0) return;
        r->d.undo = InitTextBox(edit, D::kTextBox, size, steps);
        r->d.boxData = r->d.undo;
    }
    template <class R>
    static void Created(R* r) {
        if (!StepType<D>::panels.viewOnly) GiveHistory(r, 2048, 40);
    }
    static void ViewMode(int viewOnly) {
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, D::kKey) == 0)
            GiveHistory(StepType<D>::Of(CurrentStep), 8192, 100);
    }
    // A new step holding a copy of text (the importers' constructor).
    static StepRecord* NewWithText(const char* text, int parent) {
        auto* r = StepType<D>::New(parent);
        if (!r) return nullptr;
        DescrSetText(r->d, text);
        return &r->head;
    }
    // The "use a file" switch lays the selected copy out again.
    static int UseFileCallback(int panel, int event) {
        if (event == EVENT_COMMIT && panel == StepType<D>::panels.selected && panel > 0) D::Layout(nullptr, panel);
        return 0;
    }
    // The text and the edit copy's history; the record stays.
    template <class R>
    static void ReleaseText(R* r) {
        MemFree(r->d.text);
        r->d.text = nullptr;
        FreeBoxHistory(StepType<D>::panels.edit, D::kTextBox, r->d.boxData, r->d.undo);
    }
};

// ---- the fixture steps (stepTranslateExCal.cpp) -------------------------------------

// The help on point-name sequences the description steps offer.
extern const char* const PointNameSequencesHelp;

struct FixtureHelp;
// What tells the two fixture step types apart in their editors.
struct FixtureStepKind {
    DescrControls c;
    DescrLiterals lit;
    int help;
    int addExtdr;     // the control, 0 for none; with it the file field stretches
    int buttons[6];   // the row above the panel's bottom edge
    const char* runStatus;        // run: "трансляция ... оснастки..."
    const char* panelStatus;      // the buttons' translation
    const char* calibrateStatus;  // the calibration
    int (*translate)(const char*, int, int*, char*, const FixtureTarget&);
    FixtureHelp* helpMenu;        // what the help button offers
};
// The description of the panel translated (mode 4) or calibrated (3);
// addExtdr below 0 sends no attribute 19. 0, or -1 with the message shown.
int FixtureFromPanel(const FixtureStepKind& k, StepRecord* record, int panel, int mode, int addExtdr,
                     FixtureEnd* end);
// The step's run: the description, or its file, translated quietly; on
// failure the step's panel shows where.
int FixtureRun(const FixtureStepKind& k, StepRecord* record, DescrFields& d, int addExtdr, StepPanels& panels);
// The buttons' common part (the panel already read into the record where
// the type wants it).
void FixtureTranslateButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr);
void FixtureCalibrateButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr);
void FixtureMultimeterButton(const FixtureStepKind& k, StepRecord* record, int panel, int addExtdr);
// The editor's layout: the text box over the band of buttons and file.
void FixtureLayout(const FixtureStepKind& k, int panel);

// The record functions both fixture steps share. Self gives kKey, kKind, Type
// (its StepType), RegisterCallbacks and AddExtdr (a record's attribute-19
// setting, -1 for none); its Record holds DescrFields d.
template <class Self>
struct FixtureStepBase {
    static int LoadPanels(StepPanels& panels, int parent) {
        if (panels.edit <= 0) Self::RegisterCallbacks();
        return panels.Load(parent);
    }
    static void FirstLoad(StepPanels& panels);
    template <class R>
    static void GiveHistory(R* r, int size, int steps) {
        if (r->d.undo || Self::Type::panels.edit <= 0) return;
        r->d.undo = InitTextBox(Self::Type::panels.edit, Self::kKind.c.textBox, size, steps);
        r->d.boxData = r->d.undo;
    }
    template <class R>
    static void Release(R* r) {
        MemFree(r->d.text);
        r->d.text = nullptr;
        FreeBoxHistory(Self::Type::panels.edit, Self::kKind.c.textBox, r->d.boxData, r->d.undo);
    }
    static void ViewMode(int viewOnly) {
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, Self::kKey) == 0)
            GiveHistory(Self::Type::Of(CurrentStep), 8192, 100);
    }
    // The description part of Fill, after the type's own controls.
    template <class R>
    static void FillDescr(R* r, int p) {
        if (!Self::Type::panels.viewOnly) GiveHistory(r, 2048, 40);
        DescrShow(r->d, p, Self::kKind.c);
        FixtureLayout(Self::kKind, p);
        DescrRestorePlace(r->d, p, Self::kKind.c);
    }
    template <class R>
    static void Layout(R*, int p) {
        FixtureLayout(Self::kKind, p);
    }
    // The "use a file" switch lays the selected copy out again.
    static int UseFileCallback(int panel, int event) {
        if (event != EVENT_COMMIT || panel != Self::Type::panels.selected) return 0;
        if (auto* r = Self::Type::Of(PanelStep(panel))) Self::Type::Relayout(&r->head);
        return 0;
    }
    // An editor button's commit: the panel's record (none, or connections
    // that do not translate: nothing), read from the panel first where `read`,
    // then the button with the record's attribute-19 setting as it stands.
    static int ButtonOnCommit(int panel, int event, bool clearStatus, bool read,
                              void (*button)(const FixtureStepKind&, StepRecord*, int, int)) {
        if (event != EVENT_COMMIT) return 0;
        auto* r = Self::Type::Of(PanelStep(panel));
        if (clearStatus) ShowStatus("%s", "");
        if (!r || EnsureInstrConnTranslated() == 0) return 0;
        if (read) Self::Type::ReadPanel(&r->head);
        button(Self::kKind, &r->head, panel, Self::AddExtdr(r));
        return 0;
    }
    static int HelpOnCommit(int panel, int control, int event);
};

// A fixture editor's buttons by their callback names: Translate (the panel
// read first where readBeforeTranslate), Calibrate (read first), Multimeter
// (not read: attribute 19 takes the record's setting as it last held it) and
// Help.
#define FIXTURE_BUTTON_CALLBACKS(prefix, Self, readBeforeTranslate)                            \
    int prefix##_Translate(int panel, int, int event, void*, int, int) {                      \
        return Self::ButtonOnCommit(panel, event, true, readBeforeTranslate, FixtureTranslateButton); \
    }                                                                                          \
    int prefix##_Calibrate(int panel, int, int event, void*, int, int) {                      \
        return Self::ButtonOnCommit(panel, event, false, true, FixtureCalibrateButton);        \
    }                                                                                          \
    int prefix##_Multimeter(int panel, int, int event, void*, int, int) {                     \
        return Self::ButtonOnCommit(panel, event, false, false, FixtureMultimeterButton);      \
    }                                                                                          \
    int prefix##_Help(int panel, int control, int event, void*, int, int) {                   \
        return Self::HelpOnCommit(panel, control, event);                                      \
    }

// The help menu of two items (point names, the step's own text), built once.
struct FixtureHelp {
    const char* title;
    const char* text;
    int bar = 0, menu = 0;
    void Build();
    void Show(int panel, int control);
};

template <class Self>
void FixtureStepBase<Self>::FirstLoad(StepPanels& panels) {
    if (panels.view > 0) InitViewTextBox(panels.view, Self::kKind.c.textBox);
    Self::kKind.helpMenu->Build();
}

template <class Self>
int FixtureStepBase<Self>::HelpOnCommit(int panel, int control, int event) {
    if (event == EVENT_COMMIT) Self::kKind.helpMenu->Show(panel, control);
    return 0;
}
