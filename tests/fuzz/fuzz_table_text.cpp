// The table parser over any text (delimited text or a text of XML rows):
// what it fills is a well-formed sheet of at most 16 columns, a text
// without separators, quotes or line ends is one cell, every note of a
// field that could not be read as written names a line of the text, and a
// file's text taken as Windows-1251 is never longer than it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_sheet_check.h"
#include "platform/sys/cp1251.h"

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
    size_t lines = 1;
    for (char c : text) lines += c == '\n' || c == '\r';
    for (size_t at = 0; at < TableReadNotes.size();) {
        const size_t end = TableReadNotes.find('\n', at);
        if (end == std::string::npos || TableReadNotes.compare(at, 7, "Строка ") != 0) __builtin_trap();
        const long line = std::strtol(TableReadNotes.c_str() + at + 7, nullptr, 10);
        if (line < 1 || static_cast<size_t>(line) > lines) __builtin_trap();
        at = end + 1;
    }
    FreeImportedSheet(&sheet);
    // A file's text as the reader takes it: UTF-8 converted, never longer.
    if (cp1251::TextToCp1251(std::string(reinterpret_cast<const char*>(data), size)).size() > size) __builtin_trap();
    return 0;
}
