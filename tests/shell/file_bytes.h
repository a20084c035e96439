// Whole files as bytes, for the shell's tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
    // Opening truncates, so earlier content is replaced whole.
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened gives an empty string, just as an empty one does.
inline std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
