// The table import tests' helpers: a scratch folder under the build folder,
// Python run as the independent judge, and a sheet's cells as texts.
#pragma once
#include <string>
#include <vector>

#include "libraries/Libraries.h"
#include "test_paths.h"

using Cells = std::vector<std::vector<std::string>>;

// A fresh folder in the test process's scratch folder (below the build
// folder), removed by the destructor.
class ScratchDir {
public:
    explicit ScratchDir(const char* name);
    ~ScratchDir();
    // A file of the folder (its name Windows-1251 like every literal): for
    // the disk and Python, and for the program's own calls.
    std::string Path(const std::string& file) const { return Utf8Path(dir_, "/" + file); }
    std::string ProgramPath(const std::string& file) const { return Cp1251Path(dir_, "/" + file); }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// Runs the Python script with the arguments; its exit code, stdout in out.
int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out = nullptr);
// The sheet's cells up to each row's count (Windows-1251).
Cells SheetCells(const ImportedSheet& sheet);
// Cells from the judge's dump: cells split by 0x1F, rows by 0x1E.
Cells ParseDump(const std::string& dump);
// UTF-8 for messages.
std::string U(const std::string& cp1251);
std::string Show(const Cells& cells);
// The callbacks of the libraries' panels in the main panel file (the import
// dialog, the find panel, the library editor), without the shell's: its
// close button of the find panel is stood in for by one that hides the panel.
void RegisterLibraryPanelCallbacks();
