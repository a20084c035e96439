// Step framework and executor: what the lower subsystems may call or read.
// PROVISIONAL: only the few entries the core services use, until the step
// framework is built; steps/provisional.cpp defines them.
#pragma once
#include <cstdint>

// A run is in progress; written only through SetRunActive.
extern int32_t IsRunning;

// Processes pending user-interface events once (nested at most 5 deep) and
// writes the queued log lines. Main thread only.
void PumpEvents();
// Runs the event pump once when at least 0.099 s have passed since the last
// pump, else returns at once. Main thread only.
void PumpEventsIfDue();

// Not 0 while the system works without hardware (1 while idle).
extern int32_t WithoutHardware;

// The loaded test program, as far as the core services read it.
struct TestProgram {
    int32_t stepCount;
    int32_t modified;  // 0: no change since the program was loaded, made or saved
};
extern TestProgram Program;

// ===== Run state the hardware bindings use ======================================
// PROVISIONAL: the stop request, the pending execution-error text, the
// high-voltage warning and the message-based slots, until the step framework
// is built; steps/provisional.cpp defines them.
#include <atomic>
#include <mutex>

// The stop request of the run: raised by the status sink and by failing
// driver calls, read by every long operation. Any thread.
extern std::atomic<int32_t> StopRequested;

// The pending execution-error text (512 bytes with its terminator), empty
// when none: the run loop reports it after a step and empties it. Any
// thread: the text changes and is read under its own lock.
constexpr int EXEC_ERROR_TEXT_SIZE = 512;
class PendingErrorText {
public:
    // NULL or "" empties it; a longer text is cut to 511 bytes.
    void Set(const char* text);
    void Clear() { Set(nullptr); }
    bool Pending() const { return pending_.load(); }
    // Copies the text into buffer (size bytes); its length.
    int Get(char* buffer, int size) const;

private:
    mutable std::mutex lock_;
    char text_[EXEC_ERROR_TEXT_SIZE] = {};
    std::atomic<bool> pending_{false};
};
extern PendingErrorText ExecErrorText;

// Shows (on 1) or takes down (on 0) the operator's high-voltage warning;
// switching on with lamp set, and switching off, also set the meter's
// attribute 41 to 1 or 0 when its switching board is in use and the
// hardware is driven. PROVISIONAL: the warning is the word below until the
// status display and its pictures exist.
void AttentionHighVolt(int on, int lamp);
extern std::atomic<int32_t> HighVoltWarning;  // 1 while shown

// The 16 slots of the message-based open step.
struct MBasedSlot {
    uint32_t session;  // VISA session or serial handle; 0 = free
    int32_t serial;    // not 0: reached through the serial layer
    char name[32];
    int32_t termChar;  // termination character; 0 = none
};
constexpr int MBASED_SLOT_COUNT = 16;
extern MBasedSlot MBasedSlots[MBASED_SLOT_COUNT];
