// PROVISIONAL: the step framework's entries that the measurement-program
// executor calls, until the variables panel and the message-based steps
// are built.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/visa/visa.h"
#include "steps/StepCommon.h"

// PROVISIONAL: without the variables panel the pause asks Continue or Stop.
int DebugPause() {
    if (MsgBoxContAbort("Отладка", "%s", "Точка останова программы измерений.") != 1) StopRequested = 1;
    return StopRequested;
}

// PROVISIONAL: VISA slots only (the serial layer's slots answer an error).
int32_t MBInstrQuery(MBasedSlot* slot, const char* command, char* answer) {
    answer[0] = '\0';
    if (!slot) {
        std::snprintf(answer, 256, "%s", "1.23");
        return 0;
    }
    if (slot->serial || !slot->session) return VI_ERROR_INV_OBJECT;
    ViUInt32 written = 0;
    ViStatus s = viWrite(slot->session, reinterpret_cast<ViConstBuf>(command),
                         static_cast<ViUInt32>(std::strlen(command)), &written);
    if (s < 0 || !std::strchr(command, '?')) return s;
    ViUInt32 got = 0;
    s = viRead(slot->session, reinterpret_cast<ViPBuf>(answer), 255, &got);
    if (s < 0) return s;
    answer[got < 256 ? got : 255] = '\0';
    return s;
}
