// Message-based instruments: the descriptor of a section.
//
// PROVISIONAL: the loader keeps the transport settings (TIMEOUT/TMO,
// ASRL_BAUD, EOL) and checks every format template of the section, so that
// a file cannot hand a printf or scanf format a conversion it has no
// argument for; the modes, parameters, commands and measure commands are
// parsed, and the operations bound, with the message-based instruments.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/ini.h"

namespace {

// The references "$n" after the first '$' of a value (at most four).
int CountReferences(const char* dollar) {
    int n = 0;
    for (const char* p = dollar; p && *p; ++p)
        if (*p == '$' && p[1] >= '0' && p[1] <= '9') ++n;
    return n;
}

// The keys of a numbered family: the unnumbered key or else number 1, then
// 2, 3 ... up to last; visit(key) returns false on an error.
template <class Visit>
bool ForFamily(IniStruct* ini, const char* section, const char* bare, const char* numbered, int last,
               Visit visit) {
    char key[64];
    std::snprintf(key, sizeof key, "%s", bare);
    if (!Ini_ItemExists(ini, section, key)) {
        std::snprintf(key, sizeof key, numbered, 1);
        if (!Ini_ItemExists(ini, section, key)) return true;
    }
    if (!visit(key)) return false;
    for (int n = 2; n <= last; ++n) {
        std::snprintf(key, sizeof key, numbered, n);
        if (!Ini_ItemExists(ini, section, key)) break;
        if (!visit(key)) return false;
    }
    return true;
}

}  // namespace

int LoadMBasedDescr(IniStruct* ini, const char* section, InstrRecord* record) {
    std::string failedKey;
    // printf templates taking 64-bit floats, one per reference.
    auto printfTemplate = [&](bool formattedWithoutRefs) {
        return [&, formattedWithoutRefs](const char* key) {
            char text[512] = "";
            ReadCfgText(ini, section, key, text, sizeof text);
            const char* dollar = std::strchr(text, '$');
            int refs = CountReferences(dollar);
            std::string head(text, dollar ? static_cast<size_t>(dollar - text) : std::strlen(text));
            if ((refs > 0 || formattedWithoutRefs) &&
                CheckCfgFormat(head.c_str(), "eEfFgGaA", refs > 4 ? 4 : refs, 1) != 0) {
                failedKey = key;
                return false;
            }
            return true;
        };
    };
    // scanf formats with one or two 64-bit float conversions.
    auto scanfFormat = [&](const char* key) {
        char text[256] = "";
        ReadCfgText(ini, section, key, text, sizeof text);
        const char* dollar = std::strchr(text, '$');
        int refs = CountReferences(dollar);
        std::string head(text, dollar ? static_cast<size_t>(dollar - text) : std::strlen(text));
        bool ok = true;
        int conversions = 0;
        for (const char* p = head.c_str(); *p && ok; ++p) {
            if (*p != '%') continue;
            if (p[1] == '%') {
                ++p;
                continue;
            }
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
            ok = *p == 'l' && p[1] && std::strchr("feEgGaA", p[1]);
            ++p;
            ++conversions;
        }
        if (!ok || conversions > refs || conversions > 2) {
            failedKey = key;
            return false;
        }
        return true;
    };
    bool ok = ForFamily(ini, section, "MODE_SET", "MODE_SET%d", 16, printfTemplate(false)) &&
              ForFamily(ini, section, "CMD", "CMD%d", 16, printfTemplate(true)) &&
              ForFamily(ini, section, "MEAS_FMT", "MEAS%d_FMT", 12, scanfFormat);
    if (!ok) {
        StartLogPrintf("Ошибка загрузки instruments.cfg [%s] %s.", section, failedKey.c_str());
        return -1;
    }
    auto* d = static_cast<MBasedDescr*>(MemCalloc(MEM_HERE, sizeof(MBasedDescr)));
    if (!d) return 0;  // no descriptor: the instrument's opening fails later
    d->magic = MBASED_MAGIC;
    d->currentMode = 1;
    d->timeout = 2000;
    if (Ini_ItemExists(ini, section, "TIMEOUT")) IniReadInt(ini, section, "TIMEOUT", &d->timeout);
    else IniReadInt(ini, section, "TMO", &d->timeout);
    d->baud = 115200;
    IniReadInt(ini, section, "ASRL_BAUD", &d->baud);
    char eol[16];
    if (ReadCfgText(ini, section, "EOL", eol, 15)) d->eol = std::strcmp(eol, "\\r") == 0 ? 13 : 10;
    d->size = static_cast<int32_t>((sizeof(MBasedDescr) + 3) & ~size_t(3));
    KeepSectionBlock(d);
    record->context = d;
    record->flags |= INSTR_MBASED;
    return 0;
}
