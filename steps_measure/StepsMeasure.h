// Measurement steps: what the other subsystems may call or read (the shell's
// hooks, the main menu's relay self-test, the table checks' report
// configuration and the setup steps' load notices). What only the sources
// of this folder and their tests share is in StepsMeasureInternal.h. Main
// thread only.
#pragma once
#include <cstdint>
#include <cstddef>

#include "hardware/common.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"

// ===== Hooks: what the measurement steps call above them =====================
// Each entry has a safe default; the subsystem that implements it fills it in
// its registration function at start-up, and a test fills what it needs.
struct StepsMeasureHookTable {
    // The shell's countdown before a high-voltage test (default: nothing
    // shown, no wait).
    void (*highVoltCountdown)(double seconds);
};
extern StepsMeasureHookTable StepsMeasureHooks;
// Fills the hooks these steps serve below them (the subsystems' below
// first); called at start-up. Their types and the importers' constructors
// register themselves from their sources.
void RegisterStepsMeasureHooks();

// ===== The relay self-test ==================================================
// Configured by the "sftrelays" step, started by the translation steps and
// the main menu. Main thread only.

// Which channels (SelfTestWhat): steps_uut/StepsUut.h.
// When: -1 as above, 0 every time, 1 once, 2 not more often than every
// SelfTestPeriod minutes, 3 on the operator's request.
extern int32_t SelfTestAlg;
// The relay resistance norm, ohms.
extern double SelfTestNorm;
// The self-test of the configured channels not yet tested (reset: all marks
// cleared first). Always 0; faults are the log line and the stop request.
int32_t RunRelaySelfTest(int32_t reset);

// ===== The table checks' report configuration ================================
// The titles of the report table's columns, its result words, the order of
// the norm and value columns and whether the mode is named above it. The
// process-wide ActiveTableReportConfig is what every table check reads;
// "tablechecksetup" replaces it, start-up and every run start reset it.
struct TableReportConfig {
    int32_t logmode;
    int32_t swapcheckval;
    char col_line[32];
    char col_cont1[32];
    char col_cont2[32];
    char col_check[32];
    char col_val[32];
    char col_passfail[32];
    char msg_pass[32];
    char msg_fail[32];
};
extern TableReportConfig ActiveTableReportConfig;
void SetTableCheckDefaults(TableReportConfig* config);

// The notices of the setup steps' load slots: a value read from a file was
// moved inside the present hardware limits. 0 current and 1 voltage of the
// resistance checks, 2 insulation test voltage, 3 dielectric strength test
// voltage; each with the bounds used. The loaders raise them, the
// test-program reader clears and reports them.
struct SetupClampNotice {
    int32_t raised;
    double low;
    double high;
};
extern SetupClampNotice SetupClampNotices[4];
