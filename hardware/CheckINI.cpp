// The hardware configuration file "instruments.cfg": sections, keys, address
// entries, channel lists and limits, and the demonstration configuration.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "measure/Meas6483.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"
#include "steps/StepCommon.h"

namespace {

constexpr char kCfgError[] = "Ошибка при загрузке конфигурации";

std::vector<void*>& SectionBlocks() {
    static std::vector<void*> blocks;
    return blocks;
}

// The name of a numbered pattern ("INSTR%d"): n < 0 leaves the number out.
std::string PatternName(const char* pattern, int n) {
    std::string s(pattern);
    size_t at = s.find("%d");
    if (at == std::string::npos) return s;
    return s.substr(0, at) + (n < 0 ? std::string() : std::to_string(n)) + s.substr(at + 2);
}

// The numbered-name scan: the first existing candidate, then 1, 2, 3 ...
// skipping the first's name; a missing name ends the scan, except number 1.
// visit(name, number) returns false to stop.
template <class Exists, class Visit>
void ScanNumbered(const char* pattern, bool keys, Exists exists, Visit visit) {
    const int candidates[3] = {-1, keys ? 1 : 0, keys ? 2 : 1};
    std::string first;
    for (int c : candidates) {
        std::string name = PatternName(pattern, c);
        if (exists(name)) {
            first = name;
            if (!visit(first, c < 0 ? 0 : c)) return;
            break;
        }
    }
    for (int n = 1; n < 1000000; ++n) {
        std::string name = PatternName(pattern, n);
        if (name == first) continue;
        if (!exists(name)) {
            if (n == 1) continue;
            break;
        }
        if (!visit(name, n)) break;
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipSp(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// The state of one load.
struct Loader {
    IniText ini = nullptr;
    int capacity = 0;  // address entries counted by the first pass
};

InstrRecord* NewRecord() {
    return static_cast<InstrRecord*>(MemCalloc(MEM_HERE, sizeof(InstrRecord)));
}

void FreeRecord(InstrRecord* r) {
    if (!r) return;
    MemFree(r->chans);
    MemFree(r->chanIndex);
    if (r->flags & INSTR_MBASED) MemFree(r->context);  // the record's own descriptor copy
    MemFree(r);
}

// Applies the TYPENAME table to a template.
void ApplyTypeName(InstrRecord* t, IniText ini, const char* section, int sectionNo) {
    const char* type = t->typeName;
    if (EqualNoCaseAscii(type, "VQ6483VXI")) {
        t->flags |= INSTR_MAIN;
        int useChans = 0;
        IniReadInt(ini, section, "IS_UseChans", &useChans);
        if (useChans & 1) t->flags |= INSTR_IS_USECHANS;
        return;
    }
    if (EqualNoCaseAscii(type, "STERNLOOM")) {
        t->flags |= INSTR_STERNLOOM;
        return;
    }
    if (EqualNoCaseAscii(type, "CMD6483VXI")) {
        t->flags |= INSTR_CMD | INSTR_CMD_MULTI | INSTR_CMD_MAIN;
        t->flags &= ~INSTR_MAIN;
        return;
    }
    if (EqualNoCaseAscii(type, "IS6483VXI")) {
        t->flags |= INSTR_IS;
        return;
    }
    if (MatchKeyword(type, "LCR6483", "ZE1920", nullptr)) {
        t->flags |= INSTR_LCR;
        return;
    }
    if (MatchKeyword(type, "DOREK8A", "DOREK8B", nullptr)) {
        t->flags |= INSTR_DOREK_A | INSTR_DOREK_B;
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const PowerKind& row = PowerKinds[k];
        if (!MatchKeyword(type, row.name, row.nameEn, nullptr)) continue;
        auto* copy = static_cast<PowerKind*>(MemCalloc(MEM_HERE, sizeof(PowerKind)));
        if (!copy) {
            ReportCfgError("Недостаточно памяти для выполнения операции!");
            return;
        }
        *copy = row;
        KeepSectionBlock(copy);
        t->powerKind = copy;
        t->flags |= INSTR_POWER;
        if (k == 1) t->flags |= INSTR_POWER_FIXED;
        if (k == 2) t->flags |= INSTR_MODBUS;
        if (k == 0) {
            static const char* const keys[11] = {
                "POWER_REMOTE", "POWER_ON", "POWER_OFF", "POWER_VOLT", "POWER_VOLT_Q",
                "POWER_VOLT_MEAS", "POWER_CURR", "POWER_CURR_Q", "POWER_CURR_MEAS",
                "POWER_FREQ", "POWER_FREQ_Q"};
            for (int i = 0; i < 11; ++i) {
                ReadCfgText(ini, section, keys[i], copy->templates[i], sizeof copy->templates[i]);
                // POWER_REMOTE is sent as text; the others are formats that
                // take the channel number at most.
                if (i > 0 && CheckCfgFormat(copy->templates[i], "diouxX", 1, 0) != 0) {
                    ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, keys[i]);
                    copy->templates[i][0] = '\0';
                }
            }
        }
        return;
    }
    for (const CmdInstrModel* m = CmdInstrModels; m->nameRu || m->nameEn; ++m) {
        if (!MatchKeyword(type, m->nameRu ? m->nameRu : "", m->nameEn ? m->nameEn : "", nullptr))
            continue;
        t->flags |= INSTR_CMD;
        if (m->lineCount > 1) t->flags |= INSTR_CMD_MULTI;
        t->lineCount = std::min(m->lineCount, 16);
        for (int i = 0; i < t->lineCount; ++i) t->lineIds[i] = i + 1;
        return;
    }
}

// Reads a number as "%i" does (decimal, 0x hexadecimal, 0 octal, a sign);
// the end of the number, or NULL when none starts the text.
const char* ReadInt(const char* p, int32_t* value) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 0);
    if (end == p) return nullptr;
    *value = static_cast<int32_t>(v);
    return end;
}

// A decimal number; the end of it, or NULL when none starts the text.
const char* ReadDec(const char* p, int32_t* value) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    *value = static_cast<int32_t>(v);
    return end;
}

// The address forms of P<n>; 0, or -1 when the entry is wrong (not yet
// reported). idRead: the carrier form has read P<n>ID itself.
int ParseAddress(Loader& L, const char* section, InstrRecord* r, const char* text, int entryNo,
                 bool* idRead, bool* idMissing) {
    *idRead = false;
    *idMissing = false;
    const char* p = SkipSp(text);
    if (!*p) return -1;

    if (r->descrBits & DESCR_MEZ) {
        const char* q = p;
        while (*q && !IsBlank(*q) && *q != ':') ++q;
        std::string carrierName(p, q);
        const char* colon = std::strchr(q, ':');
        if (!colon) return -1;
        InstrRecord* carrier = nullptr;
        for (int i = 0; i < InstrCount; ++i)
            if (InstrList[i] != r && std::strcmp(InstrList[i]->name, carrierName.c_str()) == 0) {
                carrier = InstrList[i];
                break;
            }
        if (!carrier) return -1;
        int32_t pos = 0;
        if (!ReadInt(SkipSp(colon + 1), &pos) || pos < 1 || pos > 8) return -1;
        r->carrierPos = pos - 1;
        carrier->mezzanines[pos - 1] = r;
        char id[128] = "";
        std::string key = "P" + std::to_string(entryNo) + "ID";
        if (!ReadCfgText(L.ini, section, key.c_str(), id, sizeof id)) {
            *idMissing = true;
            return -1;
        }
        std::string ident = std::string(id) + ",";
        if (ident.size() < 13) ident.append(13 - ident.size(), ' ');
        char tail[200];
        std::snprintf(tail, sizeof tail, "поз.%d на %s", pos, carrier->ident);
        ident += tail;
        CopyField(r->ident, sizeof r->ident, ident.c_str());
        *idRead = true;
        return 0;
    }
    if (StartsNoCaseAscii(p, "NOADDRESS")) {
        r->resource[0] = '\0';
        return 0;
    }
    if (StartsNoCaseAscii(p, "STATIC")) {
        const char* q = p + 6;
        if (*q && !IsBlank(*q) && *q != '=') return -1;
        while (IsBlank(*q) || *q == '=') ++q;
        if (!*q) return -1;
        CopyField(r->resource, sizeof r->resource, q);
        return 0;
    }
    if (StartsNoCaseAscii(p, "PLACEID") || StartsNoCaseAscii(p, "ADDRID") ||
        StartsNoCaseAscii(p, "SWITCHID")) {
        const char* q = p;
        while (true) {
            while (IsBlank(*q) || *q == ',') ++q;
            if (!*q) break;
            int which = StartsNoCaseAscii(q, "PLACEID")    ? 1
                        : StartsNoCaseAscii(q, "ADDRID")   ? 2
                        : StartsNoCaseAscii(q, "SWITCHID") ? 3
                                                           : 0;
            if (!which) return -1;
            q += which == 1 ? 7 : which == 2 ? 6 : 8;
            q = SkipSp(q);
            if (*q != '=') return -1;
            q = SkipSp(q + 1);
            if (which == 1) {
                const char* e = q;
                while (*e && static_cast<unsigned char>(*e) > ' ' && *e != ',') ++e;
                if (e == q) return -1;
                CopyField(r->placeId, sizeof r->placeId, std::string(q, e).c_str());
                q = e;
            } else {
                int32_t v = 0;
                const char* e = ReadInt(q, &v);
                if (!e) return -1;
                (which == 2 ? r->addressId : r->switchId) = v;
                q = e;
            }
        }
        std::strcpy(r->resource, "*");
        return 0;
    }
    if (r->interfaceType == 2) {
        int32_t frame = 0, la = 0;
        const char* q = ReadInt(p, &frame);
        if (!q || *q != ':') return -1;
        if (!ReadInt(SkipSp(q + 1), &la)) return -1;
        if (frame < 1 || frame > 15) return -1;
        r->frame = frame;
        r->logicalAddress = la;
        r->frameLa = VxiFrameLa[frame - 1];
        r->vxiInterface = VxiFrameIntf[frame - 1];
        return 0;
    }
    CopyField(r->address, sizeof r->address, p);
    return 0;
}

// A limit text "(value) channels"; the slot for the kind, or -1.
int ReadLimits(InstrRecord* r, int kind, const char* text) {
    const char* p = SkipSp(text);
    if (*p != '(') return -1;
    p = SkipSp(p + 1);
    if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '-')) return -1;
    char* end = nullptr;
    double value = std::strtod(p, &end);
    if (end == p) return -1;
    p = SkipSp(end);
    if (*p != ')') return -1;
    ++p;
    std::vector<int> chans;
    while (true) {
        p = SkipSp(p);
        if (!*p || *p == ';') break;
        int32_t a = 0, b = 0;
        const char* q = ReadDec(p, &a);
        if (!q) return -1;
        q = SkipSp(q);
        b = a;
        if (*q == '-') {
            q = SkipSp(q + 1);
            const char* e = ReadDec(q, &b);
            if (!e) return -1;
            q = SkipSp(e);
        }
        if (a < 1 || b < 1 || a > r->chanCount || b > r->chanCount) return -1;
        for (int c = std::min(a, b); c <= std::max(a, b); ++c) chans.push_back(c - 1);
        if (*q == ',') {
            p = q + 1;
            continue;
        }
        if (!*q || *q == ';') break;
        return -1;
    }
    ChannelLimitTable& t = ChannelLimitValues[kind];
    int slot = 0;
    for (int s = 1; s < 64; ++s)
        if ((t.used >> s & 1) && std::fabs(t.values[s] - value) <= 1e-20) {
            slot = s;
            break;
        }
    if (!slot) {
        for (int s = 1; s < 64; ++s)
            if (!(t.used >> s & 1)) {
                slot = s;
                break;
            }
        if (!slot) return -1;  // a 64th distinct value
        t.values[slot] = value;
        t.used |= uint64_t(1) << slot;
    }
    for (int c : chans) {
        uint32_t& codes = r->chans[c].limitCodes;
        codes = (codes & ~(0x3Fu << (6 * kind))) | (uint32_t(slot) << (6 * kind));
    }
    return slot;
}

// The channel lists and limits of one address entry.
void ReadEntryChannels(Loader& L, const char* section, int sectionNo, int entryNo, InstrRecord* r) {
    char key[64];
    if (r->flags & (INSTR_CMD | INSTR_CMD_MULTI)) {
        std::snprintf(key, sizeof key, "P%dNLINES", entryNo);
        int32_t n = -1;
        IniReadInt(L.ini, section, key, &n);
        if (n >= 0) {
            r->lineCount = std::min(n, 16);
            for (int i = 0; i < r->lineCount; ++i) r->lineIds[i] = i + 1;
            char text[256];
            std::snprintf(key, sizeof key, "P%dLINES", entryNo);
            if (ReadCfgText(L.ini, section, key, text, sizeof text)) {
                const char* p = text;
                for (int i = 0; i < r->lineCount; ++i) {
                    while (IsBlank(*p) || *p == ',') ++p;
                    char* end = nullptr;
                    long v = std::strtol(p, &end, 10);
                    if (end == p) break;
                    r->lineIds[i] = static_cast<int32_t>(v);
                    p = end;
                }
            }
        }
    }
    // Channel lists until every channel is described.
    int described = 0;
    std::string readKeys;
    for (int k = 1; described < r->chanCount; ++k) {
        std::snprintf(key, sizeof key, "P%dC%d", entryNo, k);
        char text[256];
        if (!ReadCfgText(L.ini, section, key, text, sizeof text)) {
            ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, key);
            std::string detail = readKeys + key + ":" + " need " +
                                 std::to_string(r->chanCount - described) + " chans!\n";
            StartLogPrintf("%s", detail.c_str());
            return;  // the limits are not read either
        }
        int errPos = 0;
        char errText[256] = "";
        int before = described;
        int n = ParseChannelList(r, described, text, &errPos, errText);
        if (n < 0) {
            ReportCfgError("Ошибка описания каналов в INSTR%d, %s: %s.", sectionNo, key, errText);
            break;
        }
        described += n;
        readKeys += std::string(key) + ":" + "[" + std::to_string(n) + "](" +
                    std::to_string(before) + "-" + std::to_string(before + n) + ")\n";
        // Duplicates against the earlier lists of this entry.
        for (int i = before; i < described; ++i) {
            const ChannelRecord& c = r->chans[i];
            if (!c.cfgHash) continue;
            for (int j = 0; j < before; ++j)
                if (r->chans[j].cfgHash == c.cfgHash &&
                    CompareNamesNoCase(r->chans[j].cfgName, c.cfgName) == 0) {
                    StartLogPrintf("Дублирование описания в INSTR%d, %s: %s.", sectionNo, key,
                                   c.cfgName);
                    break;
                }
        }
    }
    for (int kind = 1; kind <= 4; ++kind) {
        for (int m = 1;; ++m) {
            std::snprintf(key, sizeof key, "P%dLIM%d_%d", entryNo, kind, m);
            char text[256];
            if (!ReadCfgText(L.ini, section, key, text, sizeof text)) break;
            if (ReadLimits(r, kind - 1, text) < 0) {
                ReportCfgError("Ошибка описания пределов в INSTR%d, %s.", sectionNo, key);
                break;
            }
        }
    }
}

void TakeExtLcrChannel(InstrRecord* r) {
    if (ExtLcrChannel) return;
    for (int i = 0; i < r->chanCount; ++i) {
        ChannelRecord& c = r->chans[i];
        if (std::strcmp(c.cfgName, "EXTLCR_CONNECT") == 0 ||
            std::strcmp(c.cfgName, "ZE1920CONNECT") == 0) {
            ExtLcrChannel = &c;
            c.cfgName[0] = c.curName[0] = c.uutName[0] = '\0';
            c.cfgHash = c.curHash = c.uutHash = 0;
            return;
        }
    }
}

// The address entries of one INSTR section.
void ReadInstrSection(Loader& L, const std::string& section, int sectionNo) {
    const char* sec = section.c_str();
    if (!Ini_ItemExists(L.ini, sec, "P1")) {
        ReportCfgError("Ошибка в описании INSTR%d: нет P1 = ... .", sectionNo);
        return;
    }
    InstrRecord tmpl = {};
    ReadCfgText(L.ini, sec, "TYPENAME", tmpl.typeName, sizeof tmpl.typeName);
    BindInstrDriver(L.ini, sec, &tmpl);
    ApplyTypeName(&tmpl, L.ini, sec, sectionNo);
    char subBlock[64] = "";
    ReadCfgText(L.ini, sec, "SubBlock", subBlock, sizeof subBlock);

    for (int n = 1;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "P%d", n);
        char text[256];
        if (!ReadCfgText(L.ini, sec, key, text, sizeof text)) break;
        if (InstrCount >= L.capacity) break;  // never more than the first pass counted
        char nkey[32];
        std::snprintf(nkey, sizeof nkey, "P%dNCHANS", n);
        int32_t nchans = 0;
        IniReadInt(L.ini, sec, nkey, &nchans);
        if (nchans < 0) nchans = 0;

        InstrRecord* r = NewRecord();
        if (!r) {
            ReportCfgError("Недостаточно памяти для выполнения операции!");
            return;
        }
        *r = tmpl;
        if ((tmpl.flags & INSTR_MBASED) && tmpl.context) {
            void* copy = MemAlloc(MEM_HERE, sizeof(MBasedDescr));
            if (copy) {
                std::memcpy(copy, tmpl.context, sizeof(MBasedDescr));
                r->context = copy;
            } else {
                r->context = nullptr;
                r->flags &= ~INSTR_MBASED;
            }
        }
        if (nchans > 0) {
            r->chans = static_cast<ChannelRecord*>(MemCalloc(MEM_HERE, sizeof(ChannelRecord) * nchans));
            if (!r->chans) {
                ReportCfgError("Недостаточно памяти для выполнения операции!");
                nchans = 0;
            }
        }
        r->chanCount = nchans;
        for (int i = 0; i < nchans; ++i) r->chans[i].contactIndex = -1;
        InstrList[InstrCount++] = r;

        const char* p = SkipSp(text);
        const char* e = p;
        while (*e && !IsBlank(*e)) ++e;
        CopyField(r->name, sizeof r->name, std::string(p, e).c_str());

        bool idRead = false, idMissing = false;
        if (ParseAddress(L, sec, r, e, n, &idRead, &idMissing) != 0) {
            char idKey[32];
            std::snprintf(idKey, sizeof idKey, "P%dID", n);
            ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, idMissing ? idKey : key);
            continue;
        }
        if (!idRead) {
            char idKey[32];
            std::snprintf(idKey, sizeof idKey, "P%dID", n);
            if (!ReadCfgText(L.ini, sec, idKey, r->ident, sizeof r->ident)) {
                ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, idKey);
                continue;
            }
        }
        CopyField(r->subBlock, sizeof r->subBlock, subBlock);
        if (r->chanCount > 0) {
            ReadEntryChannels(L, sec, sectionNo, n, r);
            TakeExtLcrChannel(r);
        }
    }
}

// The two records of the demonstration configuration.
bool BuildDemoConfig() {
    NewStepNames = 1;
    MaxPoints = 400;
    InstrList = static_cast<InstrRecord**>(MemCalloc(MEM_HERE, 2 * sizeof(InstrRecord*)));
    if (!InstrList) return false;
    struct Demo {
        const char* type;
        uint32_t flags;
        int chans;
        const char* list;
        int lines;
    } const demo[2] = {
        {"VQ6483VXI", INSTR_MAIN, 400, "1X1:1-100,1X2:1-100,1X3:1-100,1X4:1-100", 0},
        {"ASPEL", INSTR_CMD | INSTR_CMD_MULTI, 30, "CMD:1-30", 2},
    };
    for (const Demo& d : demo) {
        InstrRecord* r = NewRecord();
        if (!r) return false;
        InstrList[InstrCount++] = r;
        CopyField(r->typeName, sizeof r->typeName, d.type);
        CopyField(r->name, sizeof r->name, d.type);
        CopyField(r->model, sizeof r->model, d.type);
        r->descrBits = DESCR_NODRIVER;
        r->flags = d.flags;
        r->chans = static_cast<ChannelRecord*>(MemCalloc(MEM_HERE, sizeof(ChannelRecord) * d.chans));
        if (!r->chans) return false;
        r->chanCount = d.chans;
        for (int i = 0; i < d.chans; ++i) r->chans[i].contactIndex = -1;
        int errPos = 0;
        char errText[256];
        ParseChannelList(r, 0, d.list, &errPos, errText);
        r->lineCount = d.lines;
        for (int i = 0; i < d.lines; ++i) r->lineIds[i] = i + 1;
    }
    return true;
}

// Steps 10 to 18: the tables built from the records.
void FinishConfig(Loader& L) {
    for (int l = 1; l <= 16; ++l)
        LineCompatMasks[l - 1] =
            l <= IsLineCount ? 0xFFFFu : (IsLineCount >= 32 ? 0xFFFFFFFFu : ((1u << IsLineCount) - 1));

    // Type groups and channel indexes.
    for (int g = 0; g < InstrTypeGroupCount; ++g) MemFree(InstrTypeGroups[g]);
    InstrTypeGroupCount = 0;
    SkipSelfTest = InstrCount == 3 && (InstrList[0]->flags & INSTR_MAIN) &&
                   InstrList[0]->chanCount == 4600 &&
                   EqualNoCaseAscii(InstrList[2]->typeName, "LEDCTRL") &&
                   InstrList[2]->chanCount == 308;
    std::vector<std::vector<InstrRecord*>> groups;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (r->chanCount > 0) {
            int named = 0;
            for (int c = 0; c < r->chanCount; ++c) {
                ChannelRecord& ch = r->chans[c];
                std::memcpy(ch.curName, ch.cfgName, sizeof ch.curName);
                ch.curHash = ch.cfgHash;
                if (ch.cfgHash) ++named;
            }
            MemFree(r->chanIndex);
            r->chanIndex = nullptr;
            r->indexCount = 0;
            if (named) {
                r->chanIndex = static_cast<HashIndexEntry*>(MemAlloc(MEM_HERE, sizeof(HashIndexEntry) * named));
                if (r->chanIndex) {
                    for (int c = 0; c < r->chanCount; ++c)
                        if (r->chans[c].cfgHash) r->chanIndex[r->indexCount++] = {r->chans[c].cfgHash, c};
                    std::qsort(r->chanIndex, r->indexCount, sizeof(HashIndexEntry), CompareUInt32);
                }
            }
        }
        // Every record joins its group, so that kinds without channels (the
        // control unit, power supplies) are found by type too.
        size_t g = 0;
        while (g < groups.size() && !EqualNoCaseAscii(groups[g][0]->typeName, r->typeName)) ++g;
        if (g == groups.size()) {
            if (groups.size() >= INSTR_TYPE_GROUP_MAX) continue;
            groups.emplace_back();
        }
        groups[g].push_back(r);
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        auto* list = static_cast<InstrRecord**>(MemAlloc(MEM_HERE, sizeof(InstrRecord*) * groups[g].size()));
        if (!list) continue;
        std::copy(groups[g].begin(), groups[g].end(), list);
        InstrTypeGroups[InstrTypeGroupCount] = list;
        InstrTypeGroupSizes[InstrTypeGroupCount] = static_cast<int32_t>(groups[g].size());
        ++InstrTypeGroupCount;
    }
    int types = 0;
    for (const CmdInstrModel* m = CmdInstrModels; m->nameRu || m->nameEn; ++m) {
        int g = FindInstrTypeIndex(m->nameRu ? m->nameRu : m->nameEn);
        if (g < 0 && m->nameEn) g = FindInstrTypeIndex(m->nameEn);
        if (g < 0 || !(InstrTypeGroups[g][0]->flags & INSTR_CMD_MULTI)) continue;
        if (m->nameRu) MultiLineCmdTypes[types++] = m->nameRu;
        if (m->nameEn) MultiLineCmdTypes[types++] = m->nameEn;
    }
    MultiLineCmdTypes[types] = nullptr;
    MbInstrCount = Dorek8InstrCount = 0;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if ((r->flags & INSTR_MBASED) && r->context && MbInstrCount < MB_INSTR_MAX)
            MbInstrList[MbInstrCount++] = r;
        if (MatchKeyword(r->typeName, "DOREK8A", "DOREK8B", nullptr) && Dorek8InstrCount < MB_INSTR_MAX)
            Dorek8InstrList[Dorek8InstrCount++] = r;
    }

    // Roles: the first matching bit decides, a later record overrides.
    bool lcr = false;
    instr6483 = instrSternloom = instrIS = nullptr;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (r->flags & INSTR_STERNLOOM) instrSternloom = r;
        else if (r->flags & INSTR_MAIN) instr6483 = r;
        else if (r->flags & INSTR_IS) instrIS = r;
        else if (r->flags & INSTR_LCR) lcr = true;
    }
    if (!instr6483) instr6483 = NewRecord();
    d6483 = static_cast<ConfigBlock*>(MemCalloc(MEM_HERE, sizeof(ConfigBlock)));
    if (d6483 && instr6483) instr6483->context = d6483;
    if (d6483) SetupD6483();

    // Mode availability.
    for (int m = 0; m < MEAS_MODE_COUNT; ++m) MeasModeTable[m].available = m <= 11 ? 1 : 0;
    if (lcr)
        for (int m = 13; m < MEAS_MODE_COUNT; ++m) MeasModeTable[m].available = 1;
    for (int m = 1; m < MEAS_MODE_COUNT; ++m) {
        const char* key = MeasModeTable[m].keywords[0];
        int32_t v = 0;
        if (key && Ini_GetInt(L.ini, "MODE6483", key, &v) > 0) MeasModeTable[m].available = v == 0;
    }

    if (d6483) {
        int32_t v = 0;
        uint32_t flags = 0;
        v = 0, IniReadInt(L.ini, "COMMON", "CHK6483_CONFIG", &v);
        if (v) flags |= 0x1;
        v = 0, IniReadInt(L.ini, "COMMON", "CHK6483_IS", &v);
        if (v) {
            flags |= 0x2;
            int32_t mode = 0;
            IniReadInt(L.ini, "COMMON", "CHK6483_IS_MODE", &mode);
            if (mode) flags |= static_cast<uint32_t>(mode) << 16;
        }
        v = 0, IniReadInt(L.ini, "COMMON", "CHK6483_COMMON_RELAYS", &v);
        if (v) flags |= 0x8;
        v = 0, IniReadInt(L.ini, "COMMON", "CHK6483_RELAYS", &v);
        if (v) flags |= 0x10;
        d6483->CheckFlags = flags;

        ConfigBlock& d = *d6483;
        d.useXcomm = 0;
        IniReadInt(L.ini, "XCOMM", "USE_XCOMM", &d.useXcomm);
        if (d.useXcomm) {
            d.xcommMain = 0, d.xcommLcr = 1, d.xcommPriz = 2, d.xcommProtect = 2;
            d.xcommProtectU = -1.0;
            IniReadInt(L.ini, "XCOMM", "XCOMM_MAIN", &d.xcommMain);
            IniReadInt(L.ini, "XCOMM", "XCOMM_LCR", &d.xcommLcr);
            IniReadInt(L.ini, "XCOMM", "XCOMM_PRIZ", &d.xcommPriz);
            IniReadInt(L.ini, "XCOMM", "XCOMM_PROTECT", &d.xcommProtect);
            IniReadDouble(L.ini, "XCOMM", "XCOMM_PROTECT_U", &d.xcommProtectU);
            IniReadInt(L.ini, "XCOMM", "XCOMM_DOOR_ENA", &d.xcommDoorEna);
            IniReadInt(L.ini, "XCOMM", "XCOMM_DOOR_IS_BUTTON", &d.xcommDoorIsButton);
            const char* msg = nullptr;
            if (Ini_GetPointerToRawString(L.ini, "XCOMM", "XCOMM_DOOR_MSG", &msg) > 0 && msg) {
                d.xcommDoorMsg = static_cast<char*>(MemAlloc(MEM_HERE, std::strlen(msg) + 1));
                if (d.xcommDoorMsg) UnescapeCfgText(d.xcommDoorMsg, msg);
            }
            IniReadInt(L.ini, "XCOMM", "XCOMM_DOOR_POLAR", &d.xcommDoorPolar);
            IniReadInt(L.ini, "XCOMM", "XCOMM_BUTTON_ENA", &d.xcommButtonEna);
        }
    }

    // Every channel knows its instrument, group and place.
    for (int g = 0; g < InstrTypeGroupCount; ++g)
        for (int k = 0; k < InstrTypeGroupSizes[g]; ++k) {
            InstrRecord* r = InstrTypeGroups[g][k];
            int index = 0;
            while (index < InstrCount && InstrList[index] != r) ++index;
            for (int c = 0; c < r->chanCount; ++c) {
                ChannelRecord& ch = r->chans[c];
                ch.instrIndex = index;
                ch.chanIndex = c;
                ch.typeGroup = g;
                ch.groupIndex = k;
            }
        }

    int led = FindInstrTypeIndex("LEDCTRL");
    if (led >= 0)
        for (int k = 0; k < InstrTypeGroupSizes[led]; ++k) {
            InstrRecord* r = InstrTypeGroups[led][k];
            r->lineCount = 1;
            r->lineIds[0] = 255;
            r->flags |= INSTR_LED;
        }
    for (int g = 0; g < InstrTypeGroupCount; ++g)
        if (std::strcmp(InstrTypeGroups[g][0]->typeName, "BU6483L") == 0) {
            InstrTypeGroups[g][0]->flags |= INSTR_CONTROL_UNIT;
            break;
        }

    StateInstr = nullptr;
    char stateName[256];
    if (ReadCfgText(L.ini, "COMMON", "STATE_INSTR", stateName, sizeof stateName)) {
        for (int i = 0; i < InstrCount; ++i)
            if (std::strcmp(InstrList[i]->name, stateName) == 0) {
                StateInstr = InstrList[i];
                break;
            }
        if (StateInstr) {
            IniReadInt(L.ini, "COMMON", "STATE_LINE", &StateLine);
            IniReadInt(L.ini, "COMMON", "STATE_RUN", &StateRun);
            IniReadInt(L.ini, "COMMON", "STATE_HV", &StateHv);
            IniReadInt(L.ini, "COMMON", "STATE_PASS", &StatePass);
            IniReadInt(L.ini, "COMMON", "STATE_FAIL", &StateFail);
        } else {
            ReportCfgError("Ошибка в описании [COMMON]: STATE_INSTR не найден!");
        }
    }

    BuildContactTable(1);
    if (d6483) StoreDefaultMeasSettings();
    if (Check6483Ini) PrintSwitchModuleLayout();
}

void ResetOptionGlobals() {
    Check6483Ini = 0;
    SkipFirmwareCheck = 0;
    NewStepNames = 0;
    ChansCaseSensitive = 0;
    MaxPrizChains = MaxPrizChainsUac = MaxRizChains = 0;
    MaxBoxRelays = 750;
    ExtHvVoltAc = ExtHvVoltDc = 0.0;
    PopupAfind = PopupAfind1 = PopupObr = PopupMm = 0;
    IsLineCount = 0;
    ParasiticCapCfg = 0.0;
    SkipSelfTest = 0;
    std::memset(VxiFrameLa, 0, sizeof VxiFrameLa);
    std::memset(VxiFrameIntf, 0, sizeof VxiFrameIntf);
    for (int i = 2; i < METROLOGY_FILE_MAX; ++i) MetrologyFiles[i][0] = '\0';
    MetrologyFileCount = 2;
    PosPrinterName[0] = '\0';
    std::memset(OptStepOverrides, 0, sizeof OptStepOverrides);
    OptStepOverrideCount = 0;
    std::memset(ChannelLimitValues, 0, sizeof ChannelLimitValues);
    StateInstr = nullptr;
    StateLine = StateRun = StateHv = StatePass = StateFail = 0;
    ExtLcrChannel = nullptr;
    std::memset(&ControlUnitState, 0, sizeof ControlUnitState);
    std::memset(LineCompatMasks, 0, sizeof LineCompatMasks);
    MultiLineCmdTypes[0] = nullptr;
    MbInstrCount = Dorek8InstrCount = 0;
    MaxPoints = 0;
}

}  // namespace

// ===== shared helpers ==========================================================

void ReportCfgError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    StartLogPrintf("%s", kCfgError);
    StartLogPrintf("%s", text);
}

int ReadCfgText(IniStruct* ini, const char* section, const char* key, char* buffer, size_t size) {
    if (!ini) return 0;
    return Ini_GetRawStringIntoBuffer(ini, section, key, buffer, size) > 0 ? 1 : 0;
}

void CopyField(char* field, size_t size, const char* text) {
    if (!size) return;
    size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

void KeepSectionBlock(void* block) { SectionBlocks().push_back(block); }

bool EqualNoCaseAscii(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x < 128) x = std::tolower(x);
        if (y < 128) y = std::tolower(y);
        if (x != y) return false;
        if (!x) return true;
    }
}

bool StartsNoCaseAscii(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        int x = static_cast<unsigned char>(*text), y = static_cast<unsigned char>(*prefix);
        if (x < 128) x = std::tolower(x);
        if (y < 128) y = std::tolower(y);
        if (x != y) return false;
    }
    return true;
}

int CollateChanNames(const char* a, const char* b) {
    return ChansCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

int CollateUutNames(const char* a, const char* b) {
    return UutNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

// ===== INI helpers ==============================================================

int FindIniSectionPattern(IniStruct* ini, const char* pattern, char* name) {
    const int c[3] = {-1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        std::string s = PatternName(pattern, c[i]);
        if (ini && Ini_SectionExists(ini, s.c_str())) {
            CopyField(name, 256, s.c_str());
            return i + 1;
        }
    }
    name[0] = '\0';
    return 0;
}

int FindIniKeyPattern(IniStruct* ini, const char* section, const char* pattern, char* name) {
    const int c[3] = {-1, 1, 2};
    for (int i = 0; i < 3; ++i) {
        std::string s = PatternName(pattern, c[i]);
        if (ini && Ini_ItemExists(ini, section, s.c_str())) {
            CopyField(name, 256, s.c_str());
            return i + 1;
        }
    }
    name[0] = '\0';
    return 0;
}

void IniReadInt(IniStruct* ini, const char* section, const char* key, int32_t* value) {
    if (!ini) return;
    int v = 0;
    if (Ini_GetInt(ini, section, key, &v) > 0) *value = v;
}

void IniReadDouble(IniStruct* ini, const char* section, const char* key, double* value) {
    if (!ini) return;
    double v = 0;
    if (Ini_GetDouble(ini, section, key, &v) > 0) *value = v;
}

void IniReadDoubleMs(IniStruct* ini, const char* section, const char* key, double* value) {
    if (!ini) return;
    double v = 0;
    if (Ini_GetDouble(ini, section, key, &v) > 0) *value = v > 1.0001 ? v / 1000.0 : v;
}

int UnescapeCfgText(char* dst, const char* src) {
    int n = 0;
    while (*src) {
        if (src[0] == '\\' && src[1] == 'n') {
            dst[n++] = '\n';
            src += 2;
        } else if (src[0] == '\\' && src[1] == '"') {
            dst[n++] = '"';
            src += 2;
        } else {
            dst[n++] = *src++;
        }
    }
    dst[n++] = '\0';
    return n;
}

int CheckCfgFormat(const char* text, const char* allowedLetters, int maxConversions, int lengthL) {
    if (!text) return 0;
    int conversions = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p == '.') {
            ++p;
            while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        }
        if (lengthL && *p == 'l') ++p;
        if (!*p || !std::strchr(allowedLetters, *p)) return -1;
        if (++conversions > maxConversions) return -1;
    }
    return 0;
}

// ===== the loader ===============================================================

int LoadInstrumentsCfg(const char* fileName) {
    if (!fileName || !*fileName) return -1;
    if (InstrList || d6483) ReleaseInstrumentsCfg();
    ResetOptionGlobals();

    Loader L;
    L.ini = Ini_New(0);
    if (!L.ini) {
        ReportCfgError("Недостаточно памяти для выполнения операции!");
        return -1;
    }
    Ini_SetDuplicateChecking(L.ini, 0);

    // A bare name is looked for beside the program.
    std::string path = fileName;
    if (!std::strchr(fileName, '/') && !std::strchr(fileName, '\\')) {
        char dir[MAX_PATHNAME_LEN] = "";
        if (GetProjectDir(dir) == 0 && dir[0]) path = std::string(dir) + "/" + fileName;
    }

    if (Ini_ReadFromFile(L.ini, path.c_str()) < 0) {
        CfgFilePath[0] = '\0';
        MsgBoxInfo("Файл конфигурации не найден!\nЗагружается демонстрационная конфигурация.");
        Ini_Dispose(L.ini);
        L.ini = Ini_New(0);
        if (!L.ini || !BuildDemoConfig()) {
            ReportCfgError("Недостаточно памяти для выполнения операции!");
            if (L.ini) Ini_Dispose(L.ini);
            ReleaseInstrumentsCfg();
            return -1;
        }
        FinishConfig(L);
        Ini_Dispose(L.ini);
        return 0;
    }
    CopyField(CfgFilePath, sizeof CfgFilePath, path.c_str());
    IniText ini = L.ini;

    IniReadInt(ini, "COMMON", "CHECK6483INI", &Check6483Ini);
    int32_t digits = 6;
    IniReadInt(ini, "COMMON", "VALUE_DIGITS", &digits);
    SetValueDigits(digits);
    IniReadInt(ini, "COMMON", "SKIP_CHECK_FIRMWARE", &SkipFirmwareCheck);
    if (!SkipFirmwareCheck) IniReadInt(ini, "COMMON", "SKIP_CHECK_FW", &SkipFirmwareCheck);
    IniReadInt(ini, "COMMON", "NEW_STEP_NAMES", &NewStepNames);
    IniReadInt(ini, "POPUP", "AFIND", &PopupAfind);
    IniReadInt(ini, "POPUP", "AFIND1", &PopupAfind1);
    IniReadInt(ini, "POPUP", "OBR", &PopupObr);
    IniReadInt(ini, "POPUP", "MM", &PopupMm);
    ScanNumbered(
        "FILE%d", true,
        [&](const std::string& k) { return Ini_ItemExists(ini, "METROLOGY", k.c_str()) != 0; },
        [&](const std::string& k, int) {
            char text[256];
            if (MetrologyFileCount >= METROLOGY_FILE_MAX) return false;
            if (ReadCfgText(ini, "METROLOGY", k.c_str(), text, sizeof text))
                CopyField(MetrologyFiles[MetrologyFileCount++], 128, text);
            return true;
        });

    if (!ReadCfgText(ini, "POSPRINT", "NAME", PosPrinterName, sizeof PosPrinterName))
        ReadCfgText(ini, "POSPRINTER", "NAME", PosPrinterName, sizeof PosPrinterName);
    ScanNumbered(
        "TAG%d", true,
        [&](const std::string& k) { return Ini_ItemExists(ini, "OPTSTEPS", k.c_str()) != 0; },
        [&](const std::string& k, int) {
            char tag[256] = "";
            ReadCfgText(ini, "OPTSTEPS", k.c_str(), tag, sizeof tag);
            char key[32];
            CopyField(key, sizeof key, tag);
            for (int i = 0; i < OptStepOverrideCount; ++i)
                if (std::strcmp(OptStepOverrides[i].key, key) == 0) return true;
            if (OptStepOverrideCount >= OPT_STEP_OVERRIDE_MAX) return false;
            StepTypeOverride& o = OptStepOverrides[OptStepOverrideCount++];
            std::memcpy(o.key, key, sizeof o.key);
            std::string ena = "ENA" + k.substr(3);
            o.enabled = 0;
            IniReadInt(ini, "OPTSTEPS", ena.c_str(), &o.enabled);
            return true;
        });

    IniReadDouble(ini, "COMMON", "PARAZIT_C", &ParasiticCapCfg);
    IniReadInt(ini, "COMMON", "CHANS_CSENS", &ChansCaseSensitive);
    IniReadInt(ini, "COMMON", "MAX_PRIZ_CHAINS", &MaxPrizChains);
    IniReadInt(ini, "COMMON", "MAX_PRIZ_CHAINS_UAC", &MaxPrizChainsUac);
    IniReadInt(ini, "COMMON", "MAX_RIZ_CHAINS", &MaxRizChains);
    IniReadInt(ini, "COMMON", "MAX_BOX_RELAYS", &MaxBoxRelays);
    double hv = 0.0;
    if (Ini_GetDouble(ini, "COMMON", "EXT_HV_VOLT", &hv) > 0) {
        ExtHvVoltAc = ExtHvVoltDc = hv;
    } else {
        IniReadDouble(ini, "COMMON", "EXT_HV_VOLT_AC", &ExtHvVoltAc);
        IniReadDouble(ini, "COMMON", "EXT_HV_VOLT_DC", &ExtHvVoltDc);
    }

    int frames = 0;
    ScanNumbered(
        "MF%d_LA", true,
        [&](const std::string& k) { return Ini_ItemExists(ini, "VXICONFIG", k.c_str()) != 0; },
        [&](const std::string& k, int number) {
            if (number >= 16 || frames >= VXI_FRAME_MAX) return false;
            char text[256] = "";
            ReadCfgText(ini, "VXICONFIG", k.c_str(), text, sizeof text);
            ReadInt(SkipSp(text), &VxiFrameLa[frames]);
            std::string intf = k.substr(0, k.rfind('_') + 1) + "INTF";
            VxiFrameIntf[frames] = 0;
            if (ReadCfgText(ini, "VXICONFIG", intf.c_str(), text, sizeof text))
                ReadInt(SkipSp(text), &VxiFrameIntf[frames]);
            ++frames;
            return true;
        });

    // First pass: count the address entries and the points.
    int entries = 0;
    ScanNumbered(
        "INSTR%d", false,
        [&](const std::string& s) { return Ini_ItemExists(ini, s.c_str(), "P1") != 0; },
        [&](const std::string& s, int) {
            for (int n = 1;; ++n) {
                std::string p = "P" + std::to_string(n);
                if (!Ini_ItemExists(ini, s.c_str(), p.c_str())) break;
                ++entries;
                int32_t nchans = 0;
                IniReadInt(ini, s.c_str(), (p + "NCHANS").c_str(), &nchans);
                if (nchans > 0) MaxPoints += nchans;
            }
            return true;
        });
    if (entries == 0) {
        Ini_Dispose(ini);
        return 0;
    }
    InstrList = static_cast<InstrRecord**>(MemCalloc(MEM_HERE, sizeof(InstrRecord*) * entries));
    if (!InstrList) {
        ReportCfgError("Недостаточно памяти для выполнения операции!");
        Ini_Dispose(ini);
        ReleaseInstrumentsCfg();
        return -1;
    }
    L.capacity = entries;

    // Second pass: the records.
    ScanNumbered(
        "INSTR%d", false,
        [&](const std::string& s) { return Ini_SectionExists(ini, s.c_str()) != 0; },
        [&](const std::string& s, int number) {
            if (!Ini_ItemExists(ini, s.c_str(), "TYPENAME")) return number < 2;
            ReadInstrSection(L, s, number);
            return true;
        });

    FinishConfig(L);
    Ini_Dispose(ini);
    return 0;
}

void ReleaseInstrumentsCfg() {
    ClearChainModel();
    ReleaseContactTables();
    bool mainInList = false;
    for (int i = 0; i < InstrCount; ++i) {
        if (InstrList[i] == instr6483) mainInList = true;
        FreeRecord(InstrList[i]);
    }
    if (!mainInList && instr6483) FreeRecord(instr6483);
    MemFree(InstrList);
    InstrList = nullptr;
    InstrCount = 0;
    instr6483 = instrSternloom = instrIS = nullptr;
    for (void* block : SectionBlocks()) MemFree(block);
    SectionBlocks().clear();
    for (int g = 0; g < InstrTypeGroupCount; ++g) MemFree(InstrTypeGroups[g]);
    InstrTypeGroupCount = 0;
    if (d6483) {
        ConfigBlock& d = *d6483;
        FreePointTables(d);
        MemFree(d.xcommDoorMsg);
        MemFree(d.measSave);
        MemFree(d.measDefault);
        MemFree(d.relayTypes);
        MemFree(d.fixtureCaps);
        MemFree(d6483);
        d6483 = nullptr;
    }
    SwitchChanCount = SwitchChanIndexCount = IsChanCount = 0;
    SwitchChans = IsChans = nullptr;
    SwitchChanIndex = nullptr;
    ResetOptionGlobals();
    CfgFilePath[0] = '\0';
}
