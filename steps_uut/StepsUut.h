// UUT description steps: what the other subsystems may call or read.
//
// The UUT points and connectors named by the connection description, the
// chain model built from the chain list, their translators, the chain
// information reports, the option steps and the two ensure functions the
// measuring steps call first. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "steps/StepCommon.h"
#include "steps_uut/UutRecords.h"

// ===== Hooks: what the UUT description steps call above them =================
// Each entry has a safe default; the subsystem that implements it fills it in
// its registration function at start-up, and a test fills what it needs.

// What a step editor hands to the chain and range builders and to UNUSEDP;
// the editor owns it and keeps it alive while the dialog is up.
struct PointPickRequest {
    void* owner;       // the step record of the editor; not read here
    int panel;         // the editor's panel receiving the result
    int textCtrl;      // its text box; 0: table mode (range builder only)
    int tableCtrl;     // its table in table mode
    int column1;       // table column of the first point
    int column2;       // table column of the second point
    int chainNumber;   // the highest chain number in use; negative: lines without numbers
    int (*fillConnectors)(int panel, int control, int minimumContacts);
    int (*fillContacts)(int panel, int control, int connector);
};

struct StepsUutHookTable {
    // The shell's channel list and the chain and range builders (default:
    // no panel can be loaded, -1; no channel chosen; nothing shown, 0 and -1).
    int (*loadChannelPanels)();
    ChannelRecord* (*selectChannel)(const char* const* typeNames);
    int (*showCreateChainPanel)(PointPickRequest* request);
    int (*showCreateRangePanel)(PointPickRequest* request);
    // The measuring steps: chains joined from linked pairs and the relay
    // self-test (default: no chain built; nothing tested, 0).
    void (*buildChainsFromPairs)(PairRecord* pairs, int32_t count, int32_t report);
    int32_t (*runRelaySelfTest)(int32_t reset);
};
extern StepsUutHookTable StepsUutHooks;
// Fills the hooks these steps serve below them (the subsystems' below
// first); called at start-up. Their types and the importers' constructors
// register themselves from their sources.
void RegisterStepsUutHooks();

// ===== State the shell sets and these steps read ================================

// The program's "enableMM": the step panels' multimeter button is enabled.
extern int32_t EnableMMFlag;
// The channel the channel list (SELCP) gave last, NULL before.
extern ChannelRecord* LastPickedChannel;
// The unused-contacts popup UNUSEDP, 0 until the shell loads it.
extern int UnusedContactsPanel;
// The relay self-test's channels, as the "sftrelays" step (steps_measure)
// sets them: -1 no such step has run in this program run (each run start),
// 0 those of the instrument connections, 1 those of the chains. The
// translation of each starts the self-test.
extern int32_t SelfTestWhat;

// ===== UUT points and connectors ===================================================

// The instrument-connector list (InstrJackList) is the libraries'; its
// builder is here.

// Fills the four slots of point with the channels whose current name is
// name (one per instrument); the count 0..4.
int FindChannelsByName(const char* name, ContactRecord* point);
// Gives the channels of channelName the UUT point name of point (its name
// and hash set); addMode 1 for "+=". 0, or -1 with errorText (256 bytes).
int AssignUutPoint(const char* channelName, ContactRecord* point, int addMode, char* errorText);
int BuildInstrJacksList(int useConfiguredNames);
void FreeInstrJacksList();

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
// The contact names of the instrument connector InstrJackList[jack] into a
// list control (value = position); the number of items.
int FillJackContactList(int panel, int control, int32_t jack);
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

// The number of channel assignments, or -1 with errorOffset (may be NULL)
// and errorText (256 bytes). quiet: message statements are not shown.
int TranslateInstrConn(const char* text, int quiet, int* errorOffset, char* errorText);
// 0: the connections are needed but could not be made current (shown); 1:
// nothing to translate (no usable step, or a description naming no point);
// otherwise the number of UUT points.
int EnsureInstrConnTranslated();
// Translations of connection descriptions and of chain lists made so far
// (tests count them).
extern int32_t ConnTranslationCount;
extern int32_t ChainTranslationCount;

// ===== Chain model ===================================================================

extern int32_t ExcludedContactCount;
extern int32_t DroppedChainCount;
extern char* ExcludedContacts;  // groups {count, owner, count pairs of texts}, ended by count 0
void ReleaseExcludedContacts();

// The translation flags of TranslateCha.
enum : int32_t {
    CHA_ADD_CHAINS = 0x1,
    CHA_ADD_POINTS = 0x2,
    CHA_ADD_CROSS = 0x4,
    CHA_AUTO_NUMBERS = 0x8,
    CHA_REAL_CHAINS = 0x10,
    CHA_SKIP_UNKNOWN = 0x80,
};
// The number of chains after the translation, or -1 with errorPosition (may
// be NULL) and errorText (256 bytes). Warnings (an unfinished last
// statement) go to the log.
int TranslateCha(int32_t flags, const char* text, int32_t* errorPosition, char* errorText);
// 0: must not go on (shown); 1: nothing to translate; otherwise the number
// of chains, at least 2 ... see the mend in the source: a translated list
// without chains answers 1.
int EnsureChainsTranslated();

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
// The same without rebuilding the working chains.
void JoinPairsIntoChains(const int32_t* pairs, int32_t count, int32_t log);
// The ground-first order of two point numbers (qsort).
int ComparePointsGroundFirst(const void* a, const void* b);
// A chain in the chain-line form, wrapped after 75 characters; lines (may
// be NULL) receives each line. The whole text with line feeds.
std::string ChainLineText(const ChainRecord* chain, std::vector<std::string>* lines);

// ===== Chain information reports =======================================================

// SharedTextBuffer (core/common.h) holds the reports' texts.
const char* BuildChainsInfoText();
char* BuildUnionsText(const GroupEquivRecord* groups, int32_t count);
void ListUnionsInTextBox(int panel, int control, const GroupEquivRecord* groups, int32_t count);
char* BuildExcludedContactsText(int32_t excludedCount, int32_t droppedChains, const char* excludedList);
int CompareConnectorsGroundFirst(const char** a, const char** b);

// ===== Options and their norms ===========================================================

// 0: every chain takes part; otherwise the chains whose option mask shares a bit.
extern uint32_t SelectedOptionMask;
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
// How a calibration ended: through its whole text; early, by an operator
// answer or STOP, with the values measured so far applied and written and
// the others as they were; or early before any value was measured (the
// description is left as it was).
enum FixtureEnd { FIXTURE_COMPLETE, FIXTURE_INTERRUPTED, FIXTURE_INTERRUPTED_UNMEASURED };
// Where a calibration's write-back of inline values goes: the text box of
// the step's panel, and a copy for the caller; *end says how it ended.
struct FixtureTarget {
    int panel = 0;
    int textBox = 0;
    std::string* written = nullptr;
    FixtureEnd* end = nullptr;
};
// The status texts of a calibration ended early (values measured so far
// written, or nothing measured), and of one without a session of the main
// unit; the note after the message of a failure part-way.
extern const char* const FixtureInterruptedText;
extern const char* const FixturePartlyWrittenText;
extern const char* const FixtureUnmeasuredText;
extern const char* const FixtureNoSessionText;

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
// The translators of the fixture steps: 0, or -1 with errPos and msg.
int TranslateExCal(const char* text, int mode, int* errPos, char* msg, const FixtureTarget& target = {});
int TranslateExCal_C(const char* text, int mode, int* errPos, char* msg, const FixtureTarget& target = {});

// ===== Description text or file ==========================================================
// The text-or-file mechanism every description step (and the twisted-pair
// test) shares; steps_uut/DescrText.cpp.

// The text-or-file part of a description step's record.
struct DescrFields {
    int32_t useFile;
    int32_t useFileQ;
    char file[MAX_PATHNAME_LEN];
    char* text;  // ends with a line feed; NULL for none
    UndoHistory* undo;
    UndoHistory* boxData;
    int32_t activeCtrl;
    int32_t firstLine;
    int32_t selStart;
    int32_t selLength;
};

// The texts of one description step type.
struct DescrLiterals {
    const char* runStatus;
    const char* askTitle;
    const char* browseMask;
    const char* browseList;
    const char* browseTitle;
    const char* openQuestion;
    const char* openMask;
    const char* openTitle;
    const char* saveMask;
    const char* saveTitle;
};

// The controls of the text-or-file part on a panel.
struct DescrControls {
    int textBox, useFile, useFileQ, file, fileBrowse;
};

void DescrSave(const DescrFields& d, XmlElemHandle params);
void DescrLoad(DescrFields& d, XmlElemHandle params);
// The source lines of the step's description; the new end.
void DescrDescribe(const DescrFields& d, DescribeOut& out);
void DescrCloneInto(DescrFields& dst, const DescrFields& src);
// The step's text := a copy of text, ended with a line feed (nothing for
// NULL or an empty text).
void DescrSetText(DescrFields& d, const char* text);
// Reads the file into the text when the step names one; comment for the
// asking dialog's title. 1 read (or no file wanted), 0 the dialog was
// cancelled, -1 the file could not be read.
int DescrReadFile(DescrFields& d, const DescrLiterals& lit, const char* comment);
// The whole text of a text box (a heap copy the caller frees; NULL when empty).
char* DescrBoxText(int panel, int control);
// The text of the file the panel's file part names, put into its text box too
// (a heap copy the caller frees); NULL when it was not read.
char* DescrPanelFileText(int panel, const DescrControls& c, const DescrLiterals& lit, const char* comment);
// The text a translation of the panel takes: the text box's, else (with its
// use-file box checked) the named file's, as DescrPanelFileText; NULL when
// none. *useFile (when given) := the use-file box.
char* DescrPanelText(int panel, const DescrControls& c, const DescrLiterals& lit, const char* comment,
                     int* useFile = nullptr);
void DescrShow(const DescrFields& d, int panel, const DescrControls& c);
// The text box's selection, first visible line and the active control as
// DescrReadPanel read them (the line last: placing the cursor scrolls).
void DescrRestorePlace(const DescrFields& d, int panel, const DescrControls& c);
// The text box over the panel's width down to the file row (taller with the
// file shown), a row of extraRow pixels for the caller's buttons and the file
// row below it; the panel's size in *w, *h; the box's height.
int DescrLayoutText(int panel, const DescrControls& c, int* w, int* h, int extraRow = 0);
// Reads the file part of the panel; the number of changes.
int DescrReadPanel(DescrFields& d, int panel, const DescrControls& c);
// The panel buttons.
void DescrOpen(int panel, const DescrControls& c, const DescrLiterals& lit);
// The same as the panel's callbacks do them on a commit (always 0).
int DescrBrowseOnCommit(int panel, int event, const DescrControls& c, const DescrLiterals& lit);
int DescrSaveOnCommit(int panel, int event, const DescrControls& c, const DescrLiterals& lit);
// The step's text box in the current step panel at the offset, after an error.
void DescrShowError(int panel, int textBox, int offset, const char* message);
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
// One description of all cables in order; NULL with errorText (256 bytes)
// and the failing cable when they together exceed a capacity.
CableDescr* MergeCables(int count, CableDescr* const* descriptions, char* errorText = nullptr,
                        int* failedCable = nullptr);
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

// The commit of a step panel's resistance field (the chain list's and the
// measuring steps' norms).
int OMstr_Callback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// The real wiring of the dry-run model from a chain list (flags of
// TranslateCha; real-chain values allowed): the described chain model is
// left empty and not translated. The chain count, or -1 with the message.
int TranslateRealChains(int32_t flags, const char* text, int32_t* errorPosition, char* errorText);
// The adapter step's run popup, 0 until its first run.
int ConnCrossJacksRunPanel();
// A choice-mode adapter step whose table lists the set's adapters (from the
// connection builder of the same import); NULL when it cannot be made.
struct ChainTableSet;
StepRecord* ConnCrossJacks_NewFromChainTables(const ChainTableSet* tables, int parent);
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
// The "Все пары" tool: every pair of main-unit channels that carry UUT
// points appended to the text box as calibration lines.
void AppendAllFixturePairs(int panel, int textBox);
// Builders for the importers.
StepRecord* TranslateInstrCon_NewWithText(const char* text, int parentPanel);
StepRecord* TranslateCha_NewWithText(const char* text, int parentPanel);

// ===== Connection report and connection text from tables ===================================

// The window "Информация о соединениях": the UUT connectors, the instrument
// connectors and contacts they use, the free instrument connectors and the
// З/3 warnings (nothing without UUT connectors). Not modal.
void ShowConnectionReport();
// The report window, 0 until first shown (tests read its text box).
int ConnectionReportPanel();
struct ImportedSheet;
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
struct ImportedPairList;
struct ImportedPoint;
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
// The constructors the chain-table import calls, in its order: each reads
// the set and may add to it (adapters, UUT point indices, unused-contacts
// flag; texts into its pool). NULL when no step was made.
struct ChainTableSet;
StepRecord* TranslateInstrCon_NewFromChainTables(ChainTableSet* tables, int parentPanel);
StepRecord* TranslateCha_NewFromChainTables(ChainTableSet* tables, int parentPanel);
// A chain-list step of the UUT points no chain of chainStep's text holds,
// NULL when there are none (or the text does not translate: status error).
StepRecord* NewFreeContactsChainStep(StepRecord* chainStep, int parentPanel);
// The text of a "translcha" record (NULL without), and its "add chains" switch.
const char* TranslateCha_RecordText(const StepRecord* step);
void TranslateCha_SetAddChains(StepRecord* step, int32_t on);

// The editors' "Мультиметр" button: every instrument reset, no external
// resistance, and the manual measurement panel opened on the contacts or
// the chains.
void OpenMultimeterAfterReset(bool chains);

// ===== The pair table editor =======================================================
#include "steps_uut/PairTableEditor.h"
