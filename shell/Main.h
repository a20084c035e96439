// Application shell: what the lower subsystems may call or read.
// PROVISIONAL: only the few entries the core services use, until the shell
// is built; shell/provisional.cpp defines them.
#pragma once
#include <cstdint>

// Entry of the optional trace library ("vqFSpyLog"), NULL while it is absent.
// Called as (level, printf format, arguments), always with level 32.
using SpyTraceFn = void (*)(int level, const char* format, ...);
extern SpyTraceFn SpyTrace;

// Writes the busy entry of this instance's slot of the instance table when
// the table is mapped; nothing otherwise.
void SetInstanceBusy(uint32_t flag);

// Root folders of the registry section COMMON; each may be empty.
extern char OK_FILES_ROOT[260];
extern char LOG_FILES_ROOT[260];
extern char LOG_FILES_XROOT[260];

// CRC-32 of the test-program file last read or written.
extern uint32_t ProgramCrc;

// The main panel (0 until it is loaded); its status line MSG, its Stop control
// and the protocol views of its tab pages.
extern int MainPanel;
// The user-interface text size (12 at start), changed by the main panel's
// text-size ring.
extern int32_t UiTextSize;

// PROVISIONAL: the relay self-test item SELFTEST_RELAYS of the main menu bar,
// after a build of the contact index: with a count above 0 it is named
// "Самоконтроль реле %d каналов коммутаторов" and enabled, else named
// "Самоконтроль реле коммутаторов" and dimmed. Until the main menu bar
// exists the name and state are kept in the two values below.
void UpdateSelfTestRelaysItem(int mainChannelCount);
extern char SelfTestRelaysItemName[128];
extern int32_t SelfTestRelaysItemDimmed;

// PROVISIONAL, for the instrument opening until the shell is built:
// Writes this process's id as the holder of the hardware into the instance
// table; 0 when written, -1 when the table is not mapped (nothing written).
// Any thread.
int SetInstanceHardwareHolder(uint32_t processId);
// The path of the resistance calibration file "vxi6483_DR.cfg" worked out
// at start-up: below the common data folder.
const char* ResistanceCalibrationFile();
// Takes the CONNECT_HW item ("Подключить аппаратуру") off the main menu bar.
// Until the main menu bar exists the removal is kept in the value below.
void RemoveConnectHwItem();
extern int32_t ConnectHwItemRemoved;

// ===== What the measurement engine uses ========================================
// PROVISIONAL, until the shell is built (shell/provisional.cpp).

// The caption of the engine's popups.
extern const char* ProgramTitle;
// Shows or hides the test-ready picture of the ready panel; until the ready
// panel exists the state is kept in the value below.
void SetTestReadyPictVisible(int visible);
extern int32_t TestReadyPictVisible;
// The time plot of a measurement (panel GRP of "MeasPlot.uir": graph, value
// label, STOP), a child of the main panel when there is one; loaded on the
// first call. The panel handle, or a negative user-interface error.
int GetPlotPanel();
extern int PlotPanel;
