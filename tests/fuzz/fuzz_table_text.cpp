// The table parser over any file's text (delimited text or a text of XML
// rows), decoded as the reader decodes a file (UTF-8 and UTF-16 after its
// mark converted, a NUL a blank, so that no row is lost): the decoding
// never lengthens the text nor leaves a NUL in it, what the parser fills is
// a well-formed sheet of at most 16 columns, a text without separators,
// quotes or line ends is one cell, and every note names a line of the text
// ("Строка N: ..."), but for the rows bound, past which no sheet is made.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_sheet_check.h"
#include "platform/sys/bounds.h"
#include "platform/sys/cp1251.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string text;
    cp1251::FileText info;
    if (!cp1251::DecodeFileText(bytes, &text, &info)) {
        if (!text.empty() || !info.refused) __builtin_trap();
        return 0;
    }
    const bool utf16 = info.form == cp1251::FileText::kUtf16Le || info.form == cp1251::FileText::kUtf16Be;
    if (text.find('\0') != std::string::npos || text.size() > (utf16 ? size / 2 : size) ||
        (info.form == cp1251::FileText::kCp1251 && text.size() != size))
        __builtin_trap();
    ImportedSheet sheet{};
    std::string copy = text;
    ParseDelimitedText(&sheet, copy.data());
    CheckImportedSheet(sheet);
    if (!text.empty() && text.find_first_of("\t;,\r\n\"\xAB\xBB<") == std::string::npos &&
        static_cast<unsigned char>(text[0]) != 0xA0 && (sheet.rows != 1 || sheet.cols != 1))
        __builtin_trap();
    size_t lines = 1;
    for (char c : text) lines += c == '\n' || c == '\r';
    const std::string rowsBound = "в таблице ";
    for (size_t at = 0; at < TableReadNotes.size();) {
        const size_t end = TableReadNotes.find('\n', at);
        if (end == std::string::npos) __builtin_trap();
        if (TableReadNotes.compare(at, rowsBound.size(), rowsBound) == 0) {
            if (sheet.rows != 0 || lines <= static_cast<size_t>(TABLE_ROWS_MAX)) __builtin_trap();
        } else {
            if (TableReadNotes.compare(at, 7, "Строка ") != 0) __builtin_trap();
            const long line = std::strtol(TableReadNotes.c_str() + at + 7, nullptr, 10);
            if (line < 1 || static_cast<size_t>(line) > lines) __builtin_trap();
        }
        at = end + 1;
    }
    FreeImportedSheet(&sheet);
    // The decoding's own notes name lines of the decoded text too.
    for (int line : {info.firstNulLine, info.firstUnfitLine})
        if (line < 0 || static_cast<size_t>(line) > lines) __builtin_trap();
    return 0;
}
