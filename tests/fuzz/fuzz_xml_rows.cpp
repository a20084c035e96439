// An XML row file over any bytes, as a temporary file: a sheet is given
// only with its names row first (2 to 30 columns) and is well-formed.
#include <cstdint>
#include <string>

#include "fuzz_sheet_check.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    const std::string path = std::string(base) + "fuzz-xmlrows-" + std::to_string(GetCurrentProcessId()) + ".xml";
    if (SysWriteWholeFile(path.c_str(), reinterpret_cast<const char*>(data), size, 0) != 0) return 0;
    ImportedSheet sheet{};
    const int read = ReadXmlRowsFile(&sheet, path.c_str());
    DeleteFile(path.c_str());
    CheckImportedSheet(sheet);
    if ((read == 1) != (sheet.rows > 0)) __builtin_trap();
    if (read == 1 && (sheet.row[0].count < 2 || sheet.cols > 16)) __builtin_trap();
    FreeImportedSheet(&sheet);
    return 0;
}
