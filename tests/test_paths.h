// The checkout's and the build's folders that the build names to a test
// program (QRX_SAMPLES_DIR, QRX_BIN_DIR, QRX_PNG_DIR and the like, made by
// qrx_path_definitions) hold their UTF-8 bytes as they stand, whatever the
// folder is called: blanks and Cyrillic letters are fine. The program's own
// calls take Windows-1251, so every use says which side a path goes to:
// - Utf8Path: the file system, the shell, Python, a child's environment
//   (the driver stand-in's netlist and configuration);
// - Cp1251Path: the program's calls (its files, panels, templates).
// `rest`, what follows the folder, is the test's own text: Windows-1251
// like every literal of the program. The layering tests fail on a source
// that uses such a folder otherwise (tests/folder_literals.py). The scratch
// folders (test_scratch.h) are UTF-8 as well and go through the same pair.
#pragma once
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/sys/cp1251.h"

inline std::string Utf8Path(std::string_view folder, std::string_view rest = {}) {
    return std::string(folder) + cp1251::ToUtf8(rest);
}

inline std::string Cp1251Path(std::string_view folder, std::string_view rest = {}) {
    return cp1251::FromUtf8(folder) + std::string(rest);
}

// A shell command made of the program's texts alone (Cp1251Path, the
// program's own paths, literals), run as the shell takes it: UTF-8.
// std::system's status.
inline int SystemCp1251(const std::string& command) { return std::system(cp1251::ToUtf8(command).c_str()); }
