// The RF test's band table (ParseRfBandTable) over any text, the first
// byte's low bit choosing the common limits "+-1"; then the run's own check
// of the same text without hardware and without a report. A band keeps its
// line order and edges inside the analyser's range, its norm text ends
// inside its record, and a refusal points at a cell of the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps_measure/VelsaSteps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    WithoutHardware = 1;
    const bool withCommon = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* t = text.c_str();  // up to a first NUL, as a panel or a file gives it
    int lines = 1;
    for (const char* p = t; *p; ++p)
        if (*p == '\n') ++lines;
    NormCriterion common{};
    const char* limits = "+-1";
    if (ParseCriterion(0, &limits, &common, nullptr) != 1) __builtin_trap();
    RfParseErrorPos at{0, 0};
    const int n = ParseRfBandTable(t, withCommon ? &common : nullptr, &at);
    if (n < -1 || n > lines) __builtin_trap();
    if (n < 0) {
        if (at.column < 1 || at.column > 3 || at.row < 1 || at.row > lines) __builtin_trap();
    } else {
        if (RfBandTable.count != n) __builtin_trap();
        uint32_t line = 0;
        for (int i = 0; i < n; ++i) {
            const RfBandRow& b = RfBandTable.rows[i];
            if (b.line <= line || b.line > static_cast<uint32_t>(lines)) __builtin_trap();
            line = b.line;
            if (!(b.fmin >= RF_FREQ_LOW && b.fmin <= RF_FREQ_HIGH)) __builtin_trap();
            if (b.fmax != 0.0 && !(b.fmax >= RF_FREQ_LOW && b.fmax <= RF_FREQ_HIGH)) __builtin_trap();
            if (b.normResult != 0 && b.normResult != 1) __builtin_trap();
            if (!std::memchr(b.norm.source, '\0', sizeof b.norm.source)) __builtin_trap();
        }
    }
    TestVelsaRecord record{};
    LogSuppressed = 1;
    at = RfParseErrorPos{0, 0};
    const int checked = ScanAndCheckRfBands(&record, nullptr, t, withCommon ? &common : nullptr, &at);
    LogSuppressed = 0;
    if (checked != 0 && checked != -1) __builtin_trap();
    if (checked < 0 && (at.column < 1 || at.column > 3 || at.row < 1 || at.row > lines)) __builtin_trap();
    return 0;
}
