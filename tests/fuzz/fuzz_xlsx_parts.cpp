// The two workbook parts over any text: the input up to a line "--" is the
// shared-string part, the rest a worksheet read with that table. Shared
// strings are at most 8191 characters and NULL-ended; the sheet is
// well-formed. The input's first line (up to 64 characters, no markup) is
// also a number cell's value: it arrives as a plain decimal without an
// exponent, of the value the line gives to 15 significant digits.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_sheet_check.h"
#include "platform/ui/ui_test.h"

namespace {

void CheckNumberCell(const std::string& value) {
    if (value.size() > 64 || value.find_first_of("<>&\"\r") != std::string::npos) return;
    const std::string part = "<worksheet><sheetData><row><c r=\"A1\"><v>" + value + "</v></c></row></sheetData></worksheet>";
    ImportedSheet sheet{};
    if (ReadXlsxWorksheet(&sheet, part.c_str(), nullptr, 0) != 0) return;  // the parser refused the markup
    CheckImportedSheet(sheet);
    if (sheet.rows != 1) __builtin_trap();
    const std::string cell = sheet.row[0].cell[0];
    FreeImportedSheet(&sheet);
    // What the reader took the value for: blanks and a '+' before it skipped.
    size_t at = value.find_first_not_of(' ');
    if (at == std::string::npos) at = value.size();
    if (at < value.size() && value[at] == '+') ++at;
    double expected = 0.0;
    std::from_chars(value.data() + at, value.data() + value.size(), expected);
    if (std::isinf(expected) || std::isnan(expected)) return;  // spelled as the library spells them
    // [-]digits[.digits], no exponent, no zero at the end of a fraction.
    size_t k = cell[0] == '-' ? 1 : 0;
    const size_t digits = k;
    while (k < cell.size() && cell[k] >= '0' && cell[k] <= '9') ++k;
    if (k == digits) __builtin_trap();
    if (k < cell.size()) {
        if (cell[k] != '.' || k + 1 == cell.size() || cell.back() == '0') __builtin_trap();
        for (++k; k < cell.size(); ++k)
            if (cell[k] < '0' || cell[k] > '9') __builtin_trap();
    }
    // The same digits as the value written to 15 significant digits.
    char rounded[48];
    std::snprintf(rounded, sizeof rounded, "%.14e", expected);
    if (expected == 0.0 ? cell != "0" : std::strtod(cell.c_str(), nullptr) != std::strtod(rounded, nullptr))
        __builtin_trap();
}

}  // namespace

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
    CheckNumberCell(text.substr(0, text.find('\n')));
    return 0;
}
