// The two workbook parts over any text: the input up to a line "--" is the
// shared-string part, the rest a worksheet read with that table. Shared
// strings are at most 8191 characters and NULL-ended; the sheet is
// well-formed.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_sheet_check.h"
#include "platform/ui/ui_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static UiPopupScript popups;  // "Wrong Documents!" answers itself
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    const size_t cut = text.find("\n--\n");
    const std::string sst = text.substr(0, cut);
    const std::string sheetPart = cut == std::string::npos ? text : text.substr(cut + 4);
    int count = -1, bad = 0;
    char** strings = ReadXlsxSharedStrings(sst.c_str(), &count, &bad);
    if (!strings && count != 0) __builtin_trap();
    for (int i = 0; strings && i <= count; ++i) {
        if (i == count) {
            if (strings[i]) __builtin_trap();
        } else if (!strings[i] || std::strlen(strings[i]) > 8191) {
            __builtin_trap();
        }
    }
    ImportedSheet sheet{};
    const int rc = ReadXlsxWorksheet(&sheet, sheetPart.c_str(), strings, count);
    if (rc == 0) FillEmptyCells(&sheet);
    if (rc != 0 && sheet.rows != 0) __builtin_trap();
    CheckImportedSheet(sheet);
    FreeImportedSheet(&sheet);
    FreeXlsxSharedStrings(strings);
    return 0;
}
