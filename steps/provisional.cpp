// PROVISIONAL stand-ins for the step framework, until it is built.
#include "steps/StepCommon.h"

#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

int32_t IsRunning = 0;
TestProgram Program = {1, 0};
int32_t WithoutHardware = 1;

namespace {
int g_pumpDepth = 0;
double g_lastPump = -1.0;
}  // namespace

// PROVISIONAL: only the events and the log; the hardware duties of the pump
// come with the step framework.
void PumpEvents() {
    g_lastPump = Timer();
    if (g_pumpDepth >= 5) {
        ProcessSystemEvents();
        return;
    }
    ++g_pumpDepth;
    ProcessSystemEvents();
    FlushLog();
    --g_pumpDepth;
}

void PumpEventsIfDue() {
    if (Timer() - g_lastPump >= 0.099) PumpEvents();
}
// ---- run state the hardware bindings use (PROVISIONAL) --------------------------------

std::atomic<int32_t> StopRequested{0};
PendingErrorText ExecErrorText;
std::atomic<int32_t> HighVoltWarning{0};
MBasedSlot MBasedSlots[MBASED_SLOT_COUNT] = {};

void PendingErrorText::Set(const char* text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!text) text = "";
    std::strncpy(text_, text, sizeof text_ - 1);
    text_[sizeof text_ - 1] = '\0';
    pending_ = text_[0] != '\0';
}

int PendingErrorText::Get(char* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    std::strncpy(buffer, text_, static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

// PROVISIONAL: no status display or pictures yet; the warning is the word
// HighVoltWarning, and the lamp of the meter's switching board is switched.
void AttentionHighVolt(int on, int lamp) {
    HighVoltWarning = on ? 1 : 0;
    if (WithoutHardware || !d6483 || !d6483->useXcomm || !instr6483 || !instr6483->session) return;
    if (!on) vq6483_attr32(instr6483->session, 0, 41, 0);
    else if (lamp) vq6483_attr32(instr6483->session, 0, 41, 1);
}
