// The table check's row language through its processor, as the editor's
// check pass runs it (nothing measured), on the small UUT station with its
// points named; the first byte picks chains, adding and skipping. Whatever
// the table, the pass ends with its fault in a cell of a row the text has,
// never excludes more rows than it has, and leaves no more linked pairs
// than rows beside those it kept.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common.h"
#include "steps/StepCommon.h"
#include "steps_measure/TableCheck.h"
#include "uut_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    NameUutFuzzPoints("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nКОРПУС = 1X3:1;");
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    uint32_t flags = 0;
    if (mode & 1) flags |= TBL_CHAINS;
    if (mode & 2) flags |= TBL_ADD_CHAINS;
    if (mode & 4) flags |= TBL_SKIP_NOT_FOUND;
    const TableWidths widths = ScanTableWidths(text.c_str());
    const int32_t pairsBefore = (flags & TBL_ADD_CHAINS) ? d6483->pairCount : 0;
    WithoutHardware = 1;
    StopRequested = 0;
    LogSuppressed = 1;
    TableCheckRecord r{};
    TableErrorPos pos;
    const int32_t total = ProcessCheckTable(&r, flags, 1, text.c_str(), 0, nullptr, nullptr, &pos);
    LogSuppressed = 0;
    if (total < -1) std::abort();
    if (total < 0 && (pos.row < 1 || pos.row > widths.rows || pos.column < 1 || pos.column > 3)) std::abort();
    if (ExcludedPairsText.count > widths.rows) std::abort();
    if (total >= 0 && (flags & TBL_CHAINS) && d6483->pairCount > pairsBefore + widths.rows) std::abort();
    for (int32_t w : widths.cell)
        if (w < 0 || static_cast<size_t>(w) > text.size() + 40) std::abort();
    return 0;
}
