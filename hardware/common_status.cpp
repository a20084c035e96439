// The status sink of the main meter and of the other instruments.
//
// Statuses come from the main thread, the measurement worker, the set-mode
// thread and the relay sampler. One lock keeps each report whole: the held
// error test, the stored status and the pending text change together.
#include <cstring>
#include <mutex>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/visa/visa.h"

std::atomic<int32_t> LastMeterStatus{0};

namespace {

std::mutex g_sinkLock;

constexpr int32_t Code(uint32_t c) { return static_cast<int32_t>(c); }

// The main unit's gravest codes stop the run.
bool IsGrave(int32_t status) {
    return status == Code(0xBFFC0804) || status == Code(0xBFFC0805) || status == Code(0xBFFC0813) ||
           status == Code(0xBFFC0814);
}

// A main switching system is configured (the blank record stands for none).
bool MainUnitConfigured() { return instr6483 && (instr6483->flags & INSTR_MAIN); }

}  // namespace

int32_t SetMeterStatus(int32_t status) {
    // Completion and warning codes count as success.
    if (status > 0x3FF00000) status = 0;
    std::lock_guard<std::mutex> hold(g_sinkLock);
    int32_t last = LastMeterStatus.load();
    // The interlock and the refused settings stay in force until the run
    // loop has reported them.
    if (ExecErrorText.Pending() && (last == Code(0xBFFC0812) || last == Code(0xBFFC0809))) return last;
    LastMeterStatus = status;
    if (status < 0 && MainUnitConfigured()) {
        if (IsGrave(status)) StopRequested = 1;
        char text[EXEC_ERROR_TEXT_SIZE] = "";
        vq6483_error_message(instr6483->session, status, text);
        text[sizeof text - 1] = '\0';
        ExecErrorText.Set(text);
    } else {
        ExecErrorText.Clear();
    }
    return status;
}

int32_t SetInstrStatus(uint32_t session, int32_t status) {
    std::lock_guard<std::mutex> hold(g_sinkLock);
    LastMeterStatus = status;
    if (status < 0) {
        StopRequested = 1;
        char text[EXEC_ERROR_TEXT_SIZE] = "";
        InstrRecord* r = FindInstrBySession(session);
        if (r && r->errorMessage) r->errorMessage(session, status, text);
        else viStatusDesc(session, status, text);
        text[sizeof text - 1] = '\0';
        ExecErrorText.Set(text);
    } else {
        ExecErrorText.Clear();
    }
    return status;
}

MeterErrorKeep::MeterErrorKeep() : status_(LastMeterStatus.load()), text_{} {
    if (status_ < 0) ExecErrorText.Get(text_, sizeof text_);
}

MeterErrorKeep::~MeterErrorKeep() {
    if (status_ >= 0) return;
    std::lock_guard<std::mutex> hold(g_sinkLock);
    LastMeterStatus = status_;
    if (text_[0]) ExecErrorText.Set(text_);
}

int ReportDriverError(InstrRecord* instr, int32_t status) {
    if (status >= 0) return 0;
    char text[512] = "";
    if (instr && instr->errorMessage) instr->errorMessage(instr->session, status, text);
    text[sizeof text - 1] = '\0';
    if (!text[0]) std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    const char* who = "";
    if (instr) who = instr->ident[0] ? instr->ident : instr->name;
    ShowStatusError("Ошибка %s: %s", who, text);
    return -1;
}

int32_t CheckOnly = 1;
int32_t SuppressCmdInstrLog = 0;
PendingErrorText ExecErrorText;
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
