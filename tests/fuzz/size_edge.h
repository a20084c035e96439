// A size bound's edge held in a few bytes of corpus: an input whose first
// line is "#size N" stands for a file of N bytes, the target filling it up
// in the way its format passes over.
#pragma once
#include <cstdlib>
#include <string>

// N of a first line "#size N", within a step past the bound; 0 without one.
inline size_t SizeEdgeOf(const std::string& text, size_t bound) {
    if (text.compare(0, 6, "#size ") != 0) return 0;
    const size_t want = std::strtoull(text.c_str() + 6, nullptr, 10);
    return want <= bound + 16 ? want : 0;
}

// The text filled up to its size with a comment line of the INI kind.
inline void FillWithIniComment(std::string* text, size_t want) {
    if (want > text->size() + 2) *text += "\n;" + std::string(want - text->size() - 2, 'x');
}
