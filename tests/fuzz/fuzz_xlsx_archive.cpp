// A whole workbook over any bytes, as a temporary file: never more sheets
// than asked for, each well-formed, the slots after them free.
#include <cstdint>
#include <string>

#include "fuzz_sheet_check.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static UiPopupScript popups;
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    const std::string path = std::string(base) + "fuzz-xlsx-" + std::to_string(GetCurrentProcessId()) + ".xlsx";
    if (SysWriteWholeFile(path.c_str(), reinterpret_cast<const char*>(data), size, 0) != 0) return 0;
    ImportedSheet slots[4] = {};
    const int read = ReadXlsxWorkbook(slots, 3, path.c_str());
    DeleteFile(path.c_str());
    if (read < 0 || read > 3) __builtin_trap();
    for (int i = 0; i < 4; ++i) {
        CheckImportedSheet(slots[i]);
        if ((i < read) != (slots[i].rows > 0)) __builtin_trap();
        FreeImportedSheet(&slots[i]);
    }
    return 0;
}
