// Adapter connection texts: a failure names an offset inside the text, a
// parsed text has its name lists as counted, and its rewriting with other
// names parses again to the same counts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"

namespace {
int Count(const char* list) {
    int n = 0;
    for (const char* s = list; *s; s += std::strlen(s) + 1) ++n;
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    int offset = -1;
    char error[256] = "";
    CrossEntry* e = ParseCrossEntry(text.c_str(), &offset, error);
    if (!e) {
        if (error[0] && (offset < 0 || offset > static_cast<int>(text.size()))) std::abort();
        return 0;
    }
    if (Count(e->uutNames) != e->uutCount || Count(e->instrNames) != e->instrCount) std::abort();
    std::vector<std::string> uut, instr;
    for (int i = 0; i < e->uutCount; ++i) uut.push_back("U" + std::to_string(i));
    for (int i = 0; i < e->instrCount; ++i) instr.push_back("I" + std::to_string(i));
    std::vector<const char*> u, in;
    for (auto& s : uut) u.push_back(s.c_str());
    for (auto& s : instr) in.push_back(s.c_str());
    char* out = MakeCrossConnText(e, in.data(), u.data());
    if (!out) std::abort();
    CrossEntry* again = ParseCrossEntry(out, nullptr, nullptr);
    if (!again || again->uutCount != e->uutCount || again->instrCount != e->instrCount) std::abort();
    FreeCrossEntry(again);
    MemFree(out);
    FreeCrossEntry(e);
    return 0;
}
