// What the hardware configuration shares with the executor, the interpreter
// and the shell: run flags they set, the pending execution-error text, the
// parallel-task slot and the message-based slots. Apart from the chief
// header so that the executor's header can hold them without the
// configuration's driver declarations.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/sys/wintypes.h"

// ===== State the executor, the interpreter and the shell set ================

// 1 while no run is in progress (initially) and while an editor only checks
// a text; 0 during a run (the run start clears it). While set, statements are
// parsed and variables updated, but nothing is logged, shown, switched or
// started.
extern int32_t CheckOnly;
// Set by a running measurement-program step that keeps the command
// instruments' operations out of the full summary log.
extern int32_t SuppressCmdInstrLog;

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

struct ParallelTask;
// A task routine; it gets its slot and ends by returning.
using ParallelTaskRoutine = DWORD (*)(ParallelTask* slot);

// One task slot. The slot's thread word is not 0 exactly while the task is
// listed as running; busy stays set until the task's thread has really
// ended, so a slot whose task was given up is not reused before that.
struct ParallelTask {
    char name[128];
    std::atomic<HANDLE> thread;
    HANDLE stopEvent;               // auto-reset; made on first use
    std::atomic<int32_t> stopAsked;  // the event was signalled since the start
    std::atomic<int32_t> busy;
    std::atomic<int32_t> abandoned;  // not waited for any more: the task frees its data
    std::atomic<int32_t> launched;
    uintptr_t param;
    std::atomic<double> plannedEnd;
    uintptr_t userValue;
    ParallelTaskRoutine routine;
};

struct MBasedSlot {
    uint32_t session;  // VISA session or serial handle; 0 = free
    int32_t serial;    // not 0: reached through the serial layer
    char name[64];
    int32_t termChar;  // termination character; 0 = none
    int32_t termCharEn;
    int32_t baud;      // 0: the default
    int32_t timeout;   // ms
    char address[256];
};
constexpr int MBASED_SLOT_COUNT = 16;
extern MBasedSlot MBasedSlots[MBASED_SLOT_COUNT];
