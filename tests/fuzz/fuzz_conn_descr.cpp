// The connection description translator on a fresh point table: a failure
// names a place inside the text, a success leaves consistent look-ups.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "steps_uut/StepsUut.h"
#include "uut_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the translator reads up to the first NUL
    UutNamesCaseSensitive = size > 0 && (data[0] & 1);
    BuildContactTable(1);
    char err[256] = "";
    int offset = -1;
    const int rc = TranslateInstrConn(text.c_str(), 1, &offset, err);
    if (rc < 0) {
        if (offset < 0 || offset > static_cast<int>(text.size()) || !err[0]) std::abort();
    } else {
        for (int i = 0; i < NamedContactCount; ++i)
            if (FindContactIndexSorted(NamedContacts[i]->name) < 0) std::abort();
    }
    return 0;
}
