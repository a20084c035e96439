// The pair steps' table text (PairTableTextRows): the first byte's bit 0
// picks three columns over two, bit 1 the pair text's rule for lines without
// ';'. Every row has its columns, no cell holds ';' or a line feed or begins
// with a blank, there are no more rows than lines, and the rows written back
// read again to the same rows.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "steps_uut/PairTableEditor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    const int columns = (data[0] & 1) ? 3 : 2;
    const bool pairRule = (data[0] & 2) != 0;
    const auto rows = PairTableTextRows(text.c_str(), columns, pairRule);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    if (rows.size() > lines) std::abort();
    for (const auto& row : rows) {
        if (row.size() != static_cast<size_t>(columns)) std::abort();
        for (const std::string& cell : row)
            if (cell.find_first_of(";\n") != std::string::npos || (!cell.empty() && cell[0] == ' ')) std::abort();
    }
    const std::string back = PairTableRowsToText(rows, columns);
    if (PairTableTextRows(back.c_str(), columns, pairRule) != rows) std::abort();
    if (PairTableTextRows(back.c_str(), columns, !pairRule) != rows) std::abort();
    return 0;
}
