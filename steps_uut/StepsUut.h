// UUT description steps: what the other subsystems may call or read; what
// only this folder's sources and their tests share is in uut_internal.h.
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
// builder is here (BuildInstrJacksList), and this frees it.
void FreeInstrJacksList();

// ===== Connection builders ============================================================
// The contact names of the instrument connector InstrJackList[jack] into a
// list control (value = position); the number of items.
int FillJackContactList(int panel, int control, int32_t jack);

// ===== Connection description =======================================================

// The number of channel assignments, or -1 with errorOffset (may be NULL)
// and errorText (256 bytes). quiet: message statements are not shown.
int TranslateInstrConn(const char* text, int quiet, int* errorOffset, char* errorText);
// 0: the connections are needed but could not be made current (shown); 1:
// nothing to translate (no usable step, or a description naming no point);
// otherwise the number of UUT points.
int EnsureInstrConnTranslated();
// Translations of chain lists made so far (tests count them).
extern int32_t ChainTranslationCount;

// ===== Chain model ===================================================================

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
// Pairs (two point numbers each) joined into the chain table, which is
// compacted and renumbered; the working chains are not rebuilt.
void JoinPairsIntoChains(const int32_t* pairs, int32_t count, int32_t log);

// ===== Chain information reports =======================================================

// SharedTextBuffer (core/common.h) holds the reports' texts.
const char* BuildChainsInfoText();

// ===== Options and their norms ===========================================================

// 0: every chain takes part; otherwise the chains whose option mask shares a bit.
extern uint32_t SelectedOptionMask;

// ===== Fixture resistance and capacitance ================================================

// The status texts of a calibration ended early (values measured so far
// written, or nothing measured), and of one without a session of the main
// unit; the note after the message of a failure part-way.
extern const char* const FixtureInterruptedText;
extern const char* const FixturePartlyWrittenText;
extern const char* const FixtureUnmeasuredText;
extern const char* const FixtureNoSessionText;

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
// The translator of the capacitance fixture step: 0, or -1 with errPos and msg.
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
void DescrShow(const DescrFields& d, int panel, const DescrControls& c);
// Reads the file part of the panel; the number of changes.
int DescrReadPanel(DescrFields& d, int panel, const DescrControls& c);
// The panel buttons.
void DescrOpen(int panel, const DescrControls& c, const DescrLiterals& lit);
// The same as the panel's callbacks do them on a commit (always 0).
int DescrBrowseOnCommit(int panel, int event, const DescrControls& c, const DescrLiterals& lit);
int DescrSaveOnCommit(int panel, int event, const DescrControls& c, const DescrLiterals& lit);
// The step's text box in the current step panel at the offset, after an error.
void DescrShowError(int panel, int textBox, int offset, const char* message);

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
// The "Все пары" tool: every pair of main-unit channels that carry UUT
// points appended to the text box as calibration lines.
void AppendAllFixturePairs(int panel, int textBox);
// Builders for the importers.
StepRecord* TranslateInstrCon_NewWithText(const char* text, int parentPanel);
StepRecord* TranslateCha_NewWithText(const char* text, int parentPanel);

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
// The text of a "translcha" record (NULL without).
const char* TranslateCha_RecordText(const StepRecord* step);

// The editors' "Мультиметр" button: every instrument reset, no external
// resistance, and the manual measurement panel opened on the contacts or
// the chains.
void OpenMultimeterAfterReset(bool chains);

// ===== The pair table editor =======================================================
#include "steps_uut/PairTableEditor.h"
