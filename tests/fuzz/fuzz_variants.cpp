// The variants file of the report-template query over any bytes: the input
// is written as a temporary file and read as its variants. Every variant is
// a non-empty line of at most 127 characters, and there are no more of them
// than the file has lines.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "steps/StepCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    const std::string path = std::string(base) + "fuzz-variants-" + std::to_string(GetCurrentProcessId()) + ".txt";
    if (SysWriteWholeFile(path.c_str(), reinterpret_cast<const char*>(data), size, 0) != 0) return 0;
    int count = -1;
    char(*v)[128] = ReadVariantsFile(path.c_str(), &count);
    DeleteFile(path.c_str());
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (!v) {
        if (count != 0) __builtin_trap();
        return 0;
    }
    if (count <= 0 || static_cast<size_t>(count) > lines) __builtin_trap();
    for (int i = 0; i < count; ++i) {
        const size_t n = strnlen(v[i], 128);
        if (n == 0 || n > 127 || std::memchr(v[i], '\n', n)) __builtin_trap();
    }
    MemFree(v);
    return 0;
}
