// The RF cable steps "setupvelsa" and "testvelsa" on the network analyser
// VELSA: the sweep settings the setup hands to the tests, the band table
// and its parser, the sweep with its evaluation. Private to this folder.
#pragma once
#include <cstdint>

#include "hardware/common.h"
#include "steps/StepCommon.h"

// The sweep of the RF tests, set by the last "setupvelsa" run.
struct RfScanSettingsRecord {
    char measParam[32];  // empty until a setup has run
    int32_t points;
    int32_t aperture;  // ms a point
    double fStart, fStop;  // Hz
    int32_t calibrated;  // 1 after the first completed calibration (or its simulation)
};
extern RfScanSettingsRecord RfScanSettings;

// One band of the table.
struct RfBandRow {
    uint32_t line;  // 1-based line of the text
    double fmin, fmax;  // Hz; fmax 0.0 until a later band supplies it
    int32_t normResult;  // 0 no norm, 1 bounds present
    NormCriterion norm;
};
// The bands of the last parse.
struct RfBandTableRecord {
    int32_t count;
    RfBandRow* rows;
};
extern RfBandTableRecord RfBandTable;

// Where a parse stopped: column 1 Fmin, 2 Fmax, 3 the norm; row the line.
struct RfParseErrorPos {
    int32_t column;
    int32_t row;
};

// The field limits of a band line.
constexpr int RF_FREQ_FIELD_MAX = 63;
constexpr int RF_NORM_FIELD_MAX = 127;
// The lowest and highest band edges, Hz.
constexpr double RF_FREQ_LOW = 53125000.0;
constexpr double RF_FREQ_HIGH = 6800000000.0;

// One line of the table split as the parser splits it: the three fields as
// views into the text (each without the blanks after a ';'), and where the
// line ends (at its line feed or the end of the text).
struct RfLineFields {
    const char* field[3];
    int length[3];
    bool endedAtSemicolon[3];  // the field ended at ';'
    const char* next;          // the next line, NULL after the last
};
RfLineFields SplitRfLine(const char* line);

// The bands of the text into RfBandTable; their count, or -1 after a
// status message with *error at the faulty cell. common: the common
// limits or NULL.
int ParseRfBandTable(const char* text, const NormCriterion* common, RfParseErrorPos* error);

// The magnitude as dB: 20 log10 from 1e-9 up, -120 dB below.
double RfMagnitudeDb(double value);

// The record of "testvelsa".
struct TestVelsaRecord {
    StepRecord head;
    char header[128];  // message variables allowed
    int32_t nCycles;   // 0 is read as 1
    int32_t onerror;   // 0 continue, 1 stop, 2 ask
    int32_t commonnorm;
    char chkstr[128];  // the common limits
    char* table;       // the band table, NULL when none
    int32_t colw1, colw2, colw3;
    // Where the editor stood; not saved.
    int32_t activeCtrl, firstRow, activeCol, activeRow;
};

// The sweep and evaluation of a table: faults, or -1.
int ScanAndCheckRfBands(TestVelsaRecord* r, const char* measParam, const char* text, const NormCriterion* common,
                        RfParseErrorPos* error);
int RunRfTest(TestVelsaRecord* r);
int RfTestBody(TestVelsaRecord* r);
// The analyser: the first open instrument whose type name is "VELSA"; NULL
// when none.
InstrRecord* FindVelsaInstr();
// The countdown panel with its text, sized to it, shown; the panel (0 when
// it cannot be loaded).
int ShowRfCountdown(const char* text);
void HideRfCountdown();
// "%.1f с" with the seconds into the countdown, the events pumped when due;
// true when a stop is requested.
bool RfCountdownPoll(double elapsed);
// The status of "Ошибка VELSA: %s" with the analyser's text of the status.
void ShowVelsaError(uint32_t vi, int32_t status);
