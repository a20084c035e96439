// The text-report reader of the RTF conversion: any text, its first line
// also as the document's title. What comes out must be 7-bit RTF whose groups
// balance, and the pages must hold no more rows than they have.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "steps/StepCommon.h"

namespace {

bool Sink(void* context, const char* bytes, size_t n) {
    static_cast<std::string*>(context)->append(bytes, n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int loaded = LoadRtfTemplates();
    if (loaded != 1) std::abort();
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string title = text.substr(0, text.find('\n'));
    title = title.substr(0, title.find('\0'));
    RtfDocInfo info{"Korvant", "TEST-6483-VXI", title.c_str(), title.c_str(), {}, {}};
    std::string rtf;
    int pages = 0, rows = 0;
    if (ConvertTextToRtf(text.data(), text.size(), info, Sink, &rtf, &pages, &rows) != 0) std::abort();
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(rtf[i]);
        if (c >= 0x80) std::abort();
        if (c == '\\') {
            if (++i == rtf.size()) std::abort();  // an escape cut off
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) std::abort();
    }
    if (depth != 0) std::abort();
    if (rows > 44 + 49 * (pages > 0 ? pages - 1 : 0)) std::abort();
    return 0;
}
