// The INI reader over any text, then every section and item read back
// through each typed reader. The first byte picks sorting and duplicate
// checking, the rest is the file.
#include <cstdint>
#include <cstdlib>

#include "platform/sys/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int sorting = data[0] & 1;
    const int duplicates = (data[0] >> 1) & 1;
    IniText ini = Ini_New(sorting);
    if (!ini) return 0;
    Ini_SetDuplicateChecking(ini, duplicates);
    if (Ini_ReadFromBuffer(ini, reinterpret_cast<const char*>(data + 1), size - 1) == 0) {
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
