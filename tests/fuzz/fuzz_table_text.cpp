// The table parser over any text (delimited text or a text of XML rows):
// what it fills is a well-formed sheet of at most 16 columns, and a text
// without separators, quotes or line ends is one cell.
#include <cstdint>
#include <string>

#include "fuzz_sheet_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the parser sees a terminated text
    ImportedSheet sheet{};
    std::string copy = text;
    ParseDelimitedText(&sheet, copy.data());
    CheckImportedSheet(sheet);
    if (!text.empty() && text.find_first_of("\t;,\r\n\"\xAB\xBB<") == std::string::npos &&
        static_cast<unsigned char>(text[0]) != 0xA0 && (sheet.rows != 1 || sheet.cols != 1))
        __builtin_trap();
    FreeImportedSheet(&sheet);
    return 0;
}
