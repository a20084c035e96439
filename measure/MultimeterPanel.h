// Measurement engine: the manual measurement panel "Multimeter.uir" and the
// operator's tools started from it (the run, the point lists, the active
// probe, the probe short search, the break location, the twisted pairs).
// Main thread only: everything here runs inside panel callbacks and keeps
// the interface alive by pumping events.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "measure/Meas6483.h"

// ===== Panel state ===============================================================

// The name of a main-unit line's contact, its UUT name when the contact has
// none; "" for no line.
const char* PanelLineName(int32_t line);

// Handles of the six panels of "Multimeter.uir", 0 until loaded; loaded once
// and kept until exit.
extern int MultimeterPanel;        // MEASP "Мультиметр"
extern int MultimeterBreakPanel;   // MEASLP, child of MEASP: break distance
extern int MultimeterTwistPanel;   // MEASTP, child of MEASP: twisted pairs
extern int MultimeterJackPanel;    // MEASJACKP: connector popup
extern int ActiveProbePanel;       // APROBEP (kept with the active probe)
extern int ActiveProbePanel2;      // APROBEP2: simulated touches (dry run)

// The rows marked in one of the panel's two lists (MEASP_BASE_CONTS,
// MEASP_CUR_CONTS), their labels in list order.
std::vector<std::string> MultimeterMarkedRows(int list);

// The form the panel is shown in: chain rows in the lists, or the meter's
// own probes (no lists).
extern int MultimeterChainForm;
extern int MultimeterProbeForm;
// The probe form the mode ring was last built for; -1 before the first build.
extern int MultimeterRingProbeForm;
// The "Все" buttons (and the short search) are offered; decided at each
// opening from the relays one box would have to close.
extern int MultimeterSelectAllAllowed;
// Set by the opener: the run leaves the unit connected at its end and
// closing the panel does not reset the instruments.
extern int MultimeterKeepConnections;
// Continuous measuring in progress / a run is executing (set by the run,
// cleared by "СТОП" and by HideMultimeter).
extern int MultimeterRunning;
extern int MultimeterBusy;
// The mode index last applied by the mode ring; 256 break distance,
// 257 twisted pairs.
extern MeasModeIndex MultimeterLastMode;
// The manual-source state of R as shown (0 or 1).
extern int MultimeterR4XState;
// The design size of MEASP, remembered when it is loaded.
extern int MultimeterDesignWidth, MultimeterDesignHeight;

// Values of the mode ring beyond the mode indexes.
constexpr MeasModeIndex MEAS_RING_BREAK = 256;
constexpr MeasModeIndex MEAS_RING_TWIST = 257;

// ===== The panel ===============================================================

// The contact form: both lists hold the main unit's contacts. Mode 0 keeps
// the ring's value; keep marks the unit's present connections and leaves
// them in place.
void DisplayMultimeter(MeasModeIndex mode, int keep);
// The chain form: both lists hold chain and element rows.
void DisplayMultimeterChains(MeasModeIndex mode, int keep);
// The probe form: no lists, the meter's own inputs.
void DisplayMultimeterProbes(MeasModeIndex mode);
// Closes the panel: stops a continuous run, resets the instruments unless
// the connections are kept.
void HideMultimeter();
// Loads the panels on first use (closing a shown panel first), rebuilds the
// mode ring when the form changed, restores the design size.
void PrepareMultimeterPanel();
// The ring of modes the meter offers in the present form.
void FillMeasModeRing();
// Shows exactly the controls of the selected mode and sets their limits.
void ShowMeasModeControls();
// The current settings of a mode into the controls.
void LoadMeasSettingsToPanel(MeasModeIndex mode);

// Services of the tools. Pump events once; 1 (and "Операция прервана" in
// the tool's result box) when a stop was asked or the run flag is clear.
int CheckBreakAborted();
int CheckTwistAborted();
// An animated "text..." in a control: started, then advanced at most every
// 0.05 s.
void StartProgressText(int panel, int control, const char* text);
void StepProgressText();
// What a tool leaves after its readings: its current source off, the meter
// stopped and the unit disconnected.
void StopToolMeasuring();
// The meter's error in the error popup (its pending text, else the code),
// then forgotten.
void ShowMeterError(int32_t status);

// ===== Point lists and the connector popup =====================================

// Lists-are-chain-rows: set when the lists were last filled with chain rows.
extern int MeasListsAreChainRows;
// The row of the single marked point of each side, -1 unless exactly one.
extern int MeasSingleBaseRow, MeasSingleCurRow;
// Raised by every recount of the marks; the continuous run rewires on it.
extern int SelectionChanged;
// The list the connector popup marks: 0 the '+' list, 1 the '-' list.
extern int MeasJackTarget;

// A list's row count (0 for no list), a row's value (-1 for none), whether
// a row is marked, a row's label.
int ListRows(int panel, int list);
int ListRowValue(int panel, int list, int row);
bool ListRowMarked(int panel, int list, int row);
std::string ListRowLabel(int panel, int list, int row);
// The main-unit line of a contact; -1 when there is no such contact or its
// first instrument is not the main switching system.
int32_t MainUnitLine(int32_t contact);
// Contact rows (named main-unit contacts in point order); the row count.
int FillContactList(int panel, int list);
// Chain rows (each chain's and element's main-unit contacts); the row count.
int FillChainList(int panel, int list);
// The connector names of the listed contacts.
void FillJackList(int panel, int list);
// The contacts of one connector; the row count.
int FillJackContactList(int panel, int list, const char* jack);
// One popup row of a chain-mapped contact: 1 added with a pin name, 0 added
// as a one-contact connector, -1 not of that connector.
int AddJackChainRow(int panel, int list, const char* jack, uint32_t mapEntry, int contact);
// The first chain holding the contact (first := it is the chain's first
// contact), or -1; the first element with it as either contact, or -1.
int FindContactChain(int contact, int* first);
int FindContactElement(int contact);
// Recounts the marks after every change: counts, single rows, the short
// search button, SelectionChanged.
void UpdateMeasSelection();
// "Все" of a list: every row of it not marked in the other one (in chain
// form one row per free chain).
void SelectAllMeasRows(int list, int other);
// Decides MultimeterSelectAllAllowed for contact rows (0) or chain rows (1).
void DecideMeasSelectAll(int chainRows);
// Applies the ground rule of "Ix (GND)" to the '-' side.
void ApplyMeasGroundRule();
// Opens the connector popup for the '+' (0) or '-' (1) list.
void ShowJackPopup(int target);

// ===== The run (measp_Start) ====================================================

// The main-unit lines of the marked rows of a list (heap of the program,
// freed by the caller with FreeMem); NULL and count 0 when nothing is marked.
int32_t* GetCheckedLines(int panel, int list, int* count);
// Connects '+' to the first bus and '-' to the second (no '-' lines: the
// meter's ground terminal), settles and switches the mode's source on.
int32_t ConnectMeasGroups(MeasModeIndex mode, const int32_t* plus, int nPlus, const int32_t* minus,
                          int nMinus);
// The meter's free run for the next value while continuous; its error or 0.
int32_t StartMeterFreeRun();
// One value of the mode (v1) and its second reading (v2); 0x10BAD breakdown
// in PRIZ.
constexpr int32_t MEAS_PANEL_BREAKDOWN = 0x10BAD;
int32_t MeasureOnceOnPanel(MeasModeIndex mode, double* v1, double* v2);
// The p-n junction both ways: U forward, I reverse; text (64 bytes) may be
// NULL.
int32_t MeasurePnJunctionUI(int nPlus, const int32_t* plus, int nMinus, const int32_t* minus, double* U,
                            double* I, char* text);
// The button in its stop state with the run-locked controls dimmed: 1 when
// it changed, 0 when it already was; and back.
int ShowStopButton();
void ShowMeasureButton();
// Amperes at four significant digits followed by "А".
const char* FormatAmps4(double amps);
// The fixture capacitance of the single pair ConnectMeasGroups connected in
// C, CS or CP (farads), else 0; and whether the run's source is on. Kept
// with the run.
extern double MultimeterCapCorrection;
extern int MultimeterSourceOn;

// ===== Active probe ===========================================================

// One marker of the connector picture.
struct ProbeMarkerRecord {
    int32_t control;  // marker control, 0 = none yet
    int32_t size;     // pixels
    int32_t top;      // the contact's point on the picture, 0 = not placed
    int32_t left;
    char name[64];    // shown by the name popup
};

// Filled by the active-probe step, read by the probe panel.
struct ActiveProbeDataBlock {
    int32_t probeContact = -1;       // contact index, -1 none
    int32_t contactCount = 0;        // 0 or no list: every main-unit contact
    int32_t* contacts = nullptr;
    int32_t markerCount = 0;
    ProbeMarkerRecord* markers = nullptr;
    int markerPanel = 0;             // where the markers live
    int markerPicture = 0;
    unsigned char* picture = nullptr;  // own copy of the image bytes (heap of
    int32_t pictureSize = 0;           // the program), their count, the
    char pictureExt[16] = "";          // extension of their format
    int32_t dragRow = -1;              // entry whose marker follows the mouse
    // The editor whose contact table the rows are: its panel, probe field
    // and table (0 while no editor was shown).
    int tablePanel = 0;
    int tableProbe = 0;
    int tableCtrl = 0;
};
extern ActiveProbeDataBlock ActiveProbeData;

// ===== The active probe's contact table ========================================

// Entries of a prepared table; rows of a probe list.
constexpr int32_t PROBE_TABLE_SIZE = 1024;
// The contact of a switching channel (FindChannelBySysName's index); -1.
int32_t ChannelContact(int32_t channel);
// At every run start: the markers discarded, the table and the picture
// copy freed. The point list, the probe contact and the rows stay.
void ResetActProbeTable();
// Every entry's marker control discarded from the marker panel.
void DiscardProbeMarkers();
// The markers discarded; 1024 cleared entries of that size.
void PrepareProbeMarkers(int diam);
// The table text ("name;y;x;" lines) into fresh entries; the rows.
int ParseProbeTableText(const char* text);
// The mouse's place inside the picture becomes the entry's and its marker's.
void MoveProbeMarkerToMouse(int panel, int picture, ProbeMarkerRecord* marker);
// Removes count entries from first on (their markers discarded), the later
// ones moved down.
void DeleteOKpPics(int first, int count);
// Every entry of that size, placed markers placed again.
void ResizeProbeMarkers(int diam);
// The editor's rows: unplaced markers of other rows dropped, names without
// a marker grey, the current row's marker red (-1: the active row).
void HighlightProbeRows(int current);
// The run's list: the probe and every table row found by name (their rows
// marked in the contacts); -1 at the first name not found, else the last
// contact index.
int BuildProbePointList(const char* probe, const char* table, int diam);
// The editor's "Транслировать": names not found turned red; the count found
// or -1.
int CheckProbeContacts();
// The picture copy replaced by a copy of these bytes (none for size 0).
void SetProbePicture(const void* bytes, int32_t size, const char* ext);
// Binds the editor whose table HighlightProbeRows and CheckProbeContacts read.
void BindProbeEditor(int panel, int probeField, int table);

// Shows the panel and returns when it is closed; aperture >= 0 is used as
// it is (above 0 the search starts at once), negative lets the operator
// choose.
void DisplayActiveProbe(double aperture);
// Creates the record's marker control on first use and centres it on the
// record's point.
void PlaceProbeMarker(int panel, int picture, ProbeMarkerRecord* marker);

// ===== Break location and twisted pairs =========================================

// The break distance between the two marked points (results into MEASLP).
void LocateBreakByCapacitance();
// The twisted pairs among the marked points (results into MEASTP).
void FindTwistedPairs();

// A further reading of what stands connected, as the tools take it: the
// free run started, the value read, in C the pair's fixture capacitance
// taken off; the meter status.
int32_t ReadOnPanel(MeasModeIndex mode, double* v);
// The auxiliary contacts of a break location between lines a and b: up to
// 20 lines each side of a, then of b (named lines only, neither end), then
// the case contact (-1 none); their count. out holds 200 entries.
int BuildBreakAuxList(int32_t a, int32_t b, int32_t caseContact, int32_t* out);
// Where the readings put the break: the piece capacitances against the
// neighbours, A's end and B's end alone and both together.
struct BreakVerdict {
    enum Where { Along, Middle, AtA, AtB } where = Along;
    double percent = 0.0;  // of the distance from A to B
};
BreakVerdict EvaluateBreak(double cab, double ca, double cb);
// The verdict's text with the two contact names.
std::string FormatBreakVerdict(const BreakVerdict& verdict, const char* nameA, const char* nameB);
// Seconds the twisted-pair search of n points is reckoned to take.
int TwistEstimateSeconds(int n);

// The callbacks (measp_*, measlp_*, measjackp_*, aprobep_*, okppic_Picture)
// are declared by the generated header Multimeter.h of the panel file; code
// includes it as "Multimeter.h" beside this one.
