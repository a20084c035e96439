// The main panel file's tab page TEST would stand in for GoogleTest's TEST.
#include "QRX.h"
#undef TEST
#include "lib_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/common.h"
#include "test_scratch.h"

// Gives the import tests a scratch folder, a Python run and cell texts to compare. RunPython hands
// back a script's output, which ParseDump can split into the same Cells form that SheetCells
// builds from an imported sheet. Cell bytes pass through both unchanged; U and Show convert them
// for messages only.
ScratchDir::ScratchDir(const char* name) {
    dir_ = TestScratchMake(name);
    EXPECT_FALSE(dir_.empty()) << name;
}

ScratchDir::~ScratchDir() { std::filesystem::remove_all(dir_); }

int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out) {
    static int serial = 0;
    const std::string file = TestScratchDir() + "/py_judge_" + std::to_string(++serial) + ".py";
    {
        // The inner scope closes the file, so the whole script is on disk before Python starts.
        std::ofstream f(file);
        f << "# -*- coding: cp1251 -*-\n" << script;
    }
    // Debian's own interpreter: the one the packages of scripts/setup serve.
    std::string command = "/usr/bin/python3 '" + file + "'";
    // Single quotes keep blanks and '$' from the shell, so no argument may itself contain one.
    for (const std::string& a : args) command += " '" + a + "'";
    const std::string output = file + ".out";
    command += " > '" + output + "' 2>&1";
    // This is the raw wait status, not the exit code: on Linux exit(1) gives 256, so compare it
    // with 0 only.
    const int rc = std::system(command.c_str());
    if (out) {
        std::ifstream f(output, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        *out = ss.str();
    }
    std::remove(file.c_str());
    std::remove(output.c_str());
    return rc;
}

Cells SheetCells(const ImportedSheet& sheet) {
    Cells cells;
    for (int r = 0; r < sheet.rows; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < sheet.row[r].count; ++c) row.emplace_back(sheet.row[r].cell[c]);
        cells.push_back(std::move(row));
    }
    return cells;
}

Cells ParseDump(const std::string& dump) {
    Cells cells;
    size_t start = 0;
    // A closing 0x1E adds no row, and an empty dump gives none. An empty line between separators
    // still gives a row of one empty cell.
    while (start < dump.size()) {
        size_t end = dump.find('\x1e', start);
        if (end == std::string::npos) end = dump.size();
        std::vector<std::string> row;
        const std::string line = dump.substr(start, end - start);
        size_t p = 0;
        for (;;) {
            size_t q = line.find('\x1f', p);
            row.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        cells.push_back(std::move(row));
        start = end + 1;
    }
    return cells;
}

std::string U(const std::string& cp1251) {
    std::string out;
    for (unsigned char c : cp1251) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= 0xC0) {
            // The letters are contiguous in both sets: 0xF0 gives 0x440, written as D1 80.
            const unsigned code = 0x410 + (c - 0xC0);
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            char hex[8];
            // Bytes 0x80 to 0xBF, Ё and № among them, show as hex.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Show(const Cells& cells) {
    std::string s;
    for (const auto& row : cells) {
        s += "[";
        for (size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + U(row[i]);
        s += "]\n";
    }
    return s;
}

void RegisterLibraryPanelCallbacks() {
    UiRegisterCtrlCallback("anypanel_CloseHide", anypanel_CloseHide);
    RegisterLibraryCallbacks();
}
