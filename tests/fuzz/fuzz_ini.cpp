// The INI reader over any text, then every section and item read back
// through each typed reader. The first byte picks sorting and duplicate
// checking, the rest is the file. An input whose first line is "#size N" is
// a file filled up to N bytes with a comment and read from disk: one past
// the size bound is refused unread, one at it is not.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"
#include "size_edge.h"
#include "temp_file.h"

namespace {

// The text filled up and read from disk as the facility reads a file;
// whether it was read.
bool ReadFromDisk(IniText ini, std::string text, size_t want)
{
    static FuzzTempFile file("qrx-fuzz-ini");
    FillWithIniComment(&text, want);
    if (SysWriteWholeFile(file.path.c_str(), text.data(), text.size(), 0) != 0) std::abort();
    const int r = Ini_ReadFromFile(ini, file.path.c_str());
    // Refused for its size exactly when it is past the bound.
    if ((r == FILE_ERR_NO_MEMORY) != (text.size() > CONFIG_FILE_SIZE_MAX)) std::abort();
    return r == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int sorting = data[0] & 1;
    const int duplicates = (data[0] >> 1) & 1;
    IniText ini = Ini_New(sorting);
    if (!ini) return 0;
    Ini_SetDuplicateChecking(ini, duplicates);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t want = SizeEdgeOf(text, CONFIG_FILE_SIZE_MAX);
    if (want ? ReadFromDisk(ini, text, want)
             : Ini_ReadFromBuffer(ini, reinterpret_cast<const char*>(data + 1), size - 1) == 0) {
        const int sections = Ini_NumberOfSections(ini);
        for (int s = 1; s <= sections; ++s) {
            char* section = nullptr;
            if (Ini_NthSectionName(ini, s, &section) != 1 || !section) std::abort();
            if (Ini_SectionExists(ini, section) != 1) std::abort();
            const int items = Ini_NumberOfItems(ini, section);
            for (int i = 1; i <= items; ++i) {
                char* tag = nullptr;
                if (Ini_NthItemName(ini, section, i, &tag) != 1 || !tag) std::abort();
                char buffer[40];
                Ini_GetStringIntoBuffer(ini, section, tag, buffer, sizeof buffer);
                Ini_GetRawStringIntoBuffer(ini, section, tag, buffer, 1);
                char* copy = nullptr;
                if (Ini_GetStringCopy(ini, section, tag, &copy) >= 0) std::free(copy);
                const char* raw = nullptr;
                Ini_GetPointerToRawString(ini, section, tag, &raw);
                int n = 0;
                unsigned u = 0;
                double d = 0;
                Ini_GetInt(ini, section, tag, &n);
                Ini_GetUInt(ini, section, tag, &u);
                Ini_GetDouble(ini, section, tag, &d);
                Ini_GetBoolean(ini, section, tag, &n);
            }
        }
    }
    Ini_Dispose(ini);
    return 0;
}
