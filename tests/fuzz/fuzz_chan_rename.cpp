// The channel renaming text over the small station: a failure names a
// message and a place inside the text; every channel renamed is found by
// its new name, and a reset brings every configured name back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "steps_uut/uut_internal.h"
#include "uut_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    char err[256] = "";
    int pos = -1;
    const int rc = TranslateInstrChans(text.c_str(), &pos, err);
    if (rc < 0) {
        if (!err[0] || pos < 0 || pos > static_cast<int>(text.size())) std::abort();
    } else {
        for (int i = 0; i < InstrCount; ++i)
            for (int c = 0; c < InstrList[i]->chanCount; ++c) {
                const ChannelRecord& ch = InstrList[i]->chans[c];
                if (!ch.curName[0] || std::strcmp(ch.curName, ch.cfgName) == 0) continue;
                if (ch.curHash != HashName(ch.curName)) std::abort();
                ContactRecord found = {};
                if (FindChannelsByName(ch.curName, &found) < 1) std::abort();
            }
    }
    BuildContactTable(1);
    for (int i = 0; i < InstrCount; ++i)
        for (int c = 0; c < InstrList[i]->chanCount; ++c) {
            const ChannelRecord& ch = InstrList[i]->chans[c];
            if (ch.cfgHash && std::strcmp(ch.curName, ch.cfgName) != 0) std::abort();
        }
    return 0;
}
