// The adapter step's text as its popup reads it (PairTableTextLines; the
// first byte's low two bits give 1 to 4 columns): one entry per line, an
// empty one too; every entry has its columns and counts at most that many
// cells, no cell holds ';' or a line feed or begins with a blank, a cell past
// the count is empty, and the lines agree with the table rows read from the
// same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "steps_uut/PairTableEditor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    const int columns = (data[0] & 3) + 1;
    const auto lines = PairTableTextLines(text.c_str(), columns);
    size_t expected = 0;
    for (char c : text) expected += c == '\n';
    if (!text.empty() && text.back() != '\n') ++expected;
    if (lines.size() != expected) std::abort();
    for (const PairTableLine& line : lines) {
        if (line.cells.size() != static_cast<size_t>(columns) || line.count < 1 || line.count > columns) std::abort();
        for (size_t c = 0; c < line.cells.size(); ++c) {
            const std::string& cell = line.cells[c];
            if (cell.find_first_of(";\n") != std::string::npos || (!cell.empty() && cell[0] == ' ')) std::abort();
            if (static_cast<int>(c) >= line.count && !cell.empty()) std::abort();
        }
    }
    // The table's reader sees the same cells (it drops nothing but the end).
    const auto rows = PairTableTextRows(text.c_str(), columns, false);
    if (rows.size() != lines.size()) std::abort();
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r] != lines[r].cells) std::abort();
    return 0;
}
