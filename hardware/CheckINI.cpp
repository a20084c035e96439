// The hardware configuration file "instruments.cfg": sections, keys, address
// entries, channel lists and limits, and the demonstration configuration.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"

namespace {

// Turns the instrument configuration file into the station's global tables. LoadInstrumentsCfg
// reads the options, counts the address entries, allocates InstrList to that count and fills one
// record per entry. FinishConfig then derives type groups, roles, the main block's configuration
// and the contact table from those records. When the file can't be read, a built-in demonstration
// set goes through the same finish. Wrong entries are written to the start log and loading mostly
// goes on. All results live in globals, so an earlier configuration is released first, and
// ReleaseInstrumentsCfg is also the cleanup after a failed allocation.
constexpr char kCfgError[] = "Ошибка при загрузке конфигурации";

// Owns blocks that several records of one section point to, such as the PowerKind copy made in
// ApplyTypeName. They are freed once, by ReleaseInstrumentsCfg, since FreeRecord runs for each
// record and would free a shared block repeatedly.
std::vector<void*>& SectionBlocks() {
    static std::vector<void*> blocks;
    return blocks;
}

// The name of a numbered pattern ("INSTR%d"): n < 0 leaves the number out.
std::string PatternName(const char* pattern, int n) {
    std::string s(pattern);
    size_t at = s.find("%d");
    if (at == std::string::npos) return s;
    // The number replaces just the two characters "%d", so text after it stays: "MF%d_LA" gives
    // "MF3_LA" for 3 and "MF_LA" for -1.
    return s.substr(0, at) + (n < 0 ? std::string() : std::to_string(n)) + s.substr(at + 2);
}

// The numbered-name scan: the first existing candidate, then 1, 2, 3 ...
// skipping the first's name; a missing name ends the scan, except number 1.
// visit(name, number) returns false to stop.
template <class Exists, class Visit>
void ScanNumbered(const char* pattern, bool keys, Exists exists, Visit visit) {
    // Keys try the bare name, then 1, then 2; sections try the bare name, then 0, then 1.
    // FindIniKeyPattern and FindIniSectionPattern use the same two orders, so a change here
    // belongs there too.
    const int candidates[3] = {-1, keys ? 1 : 0, keys ? 2 : 1};
    std::string first;
    for (int c : candidates) {
        std::string name = PatternName(pattern, c);
        if (exists(name)) {
            first = name;
            // The bare name is passed to the visitor as number 0, the same number as INSTR0.
            if (!visit(first, c < 0 ? 0 : c)) return;
            break;
        }
    }
    // With INSTR, INSTR2 and INSTR4 present, INSTR is the first; the missing INSTR1 is tolerated,
    // INSTR2 is visited, and the missing INSTR3 ends the scan before INSTR4 is reached.
    for (int n = 1; n < 1000000; ++n) {
        std::string name = PatternName(pattern, n);
        // When the first candidate was itself numbered, for example INSTR1, this keeps it from
        // being visited a second time.
        if (name == first) continue;
        if (!exists(name)) {
            if (n == 1) continue;
            break;
        }
        if (!visit(name, n)) break;
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Stops at the terminating zero too, as that is no blank, so callers can test the result for an
// empty rest.
const char* SkipSp(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// The state of one load.
struct Loader {
    // Created and disposed by LoadInstrumentsCfg. The helpers that take a Loader only read through
    // it, so it has to stay open until FinishConfig is done.
    IniText ini = nullptr;
    int capacity = 0;                         // address entries counted by the first pass
    int64_t points = 0;                       // channels of the records made so far
    std::vector<std::string> readSections;    // INSTR sections the second pass read
    std::vector<const InstrRecord*> badAddress;  // entries whose address or ID was refused
};


InstrRecord* NewRecord() {
    // The zero fill matters: FreeRecord may meet a record whose channels or index were not made
    // yet, and flags and roles start from nothing. NULL comes back when memory is short, and
    // callers test for it.
    return static_cast<InstrRecord*>(MemCalloc(MEM_HERE, sizeof(InstrRecord)));
}

void FreeRecord(InstrRecord* r) {
    // powerKind is left alone because SectionBlocks owns it. The context test below compares with
    // d6483, so records must be freed while d6483 still holds its block.
    if (!r) return;
    MemFree(r->chans);
    MemFree(r->chanIndex);
    // The record's own descriptor copy; never the main unit's block.
    if ((r->flags & INSTR_MBASED) && r->context != d6483) MemFree(r->context);
    MemFree(r);
}

// Applies the TYPENAME table to a template.
void ApplyTypeName(InstrRecord* t, IniText ini, const char* section, int sectionNo) {
    // The first matching name returns, so the order of the tests decides. Flags are added to those
    // BindInstrDriver has already put into the template; an unknown type name leaves the template
    // as it was.
    const char* type = t->typeName;
    if (EqualNoCaseAscii(type, "VQ6483VXI")) {
        t->flags |= INSTR_MAIN;
        // Stays 0 when the key is missing or refused. Only bit 0 is looked at, so 1 and 3 set the
        // flag while 2 does not.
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
        // AssignRoles takes a record with INSTR_MAIN as the main block; clearing the bit keeps
        // this command unit out of that role.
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
        // The section gets its own copy of the table row because the command texts may be replaced
        // from the file below; writing into PowerKinds would change them for other sections and
        // later loads.
        auto* copy = static_cast<PowerKind*>(MemCalloc(MEM_HERE, sizeof(PowerKind)));
        if (!copy) {
            ReportCfgError("Недостаточно памяти для выполнения операции!");
            return;
        }
        *copy = row;
        // From here the block belongs to the section list. All records copied from the template
        // share this one pointer.
        KeepSectionBlock(copy);
        t->powerKind = copy;
        t->flags |= INSTR_POWER;
        // The kind is told by the row's index, not by its name: row 1 is marked fixed, row 2
        // Modbus, and only row 0 reads command texts. Reordering PowerKinds means changing these
        // tests.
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
                    // The text is later used as a format, so a refused one is emptied rather than
                    // kept. "VOLT %d" passes; "VOLT %s", "VOLT %ld" and "VOLT %d %d" are refused.
                    ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, keys[i]);
                    copy->templates[i][0] = '\0';
                }
            }
        }
        return;
    }
    // The model table ends with a row whose two names are both NULL; a row with one name is still
    // valid.
    for (const CmdInstrModel* m = CmdInstrModels; m->nameRu || m->nameEn; ++m) {
        // A missing name is passed as an empty string, because a NULL ends the argument list and
        // would hide the English name behind a missing Russian one.
        if (!MatchKeyword(type, m->nameRu ? m->nameRu : "", m->nameEn ? m->nameEn : "", nullptr))
            continue;
        t->flags |= INSTR_CMD;
        if (m->lineCount > 1) t->flags |= INSTR_CMD_MULTI;
        // Capped at 16 lines. The lines get default numbers from 1, so a three-line model gives 1,
        // 2, 3; P<n>NLINES and P<n>LINES can replace them for a single entry.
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
    // No digits consumed means no number; *value is then left as the caller set it.
    if (end == p) return nullptr;
    *value = static_cast<int32_t>(v);
    return end;
}

// A decimal number; the end of it, or NULL when none starts the text.
const char* ReadDec(const char* p, int32_t* value) {
    // strtol would also take blanks and a sign. Asking for a digit first keeps '-' free as the
    // range mark in channel lists, so "5-8" is read as 5, then '-', then 8.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    *value = static_cast<int32_t>(v);
    return end;
}

// The address forms of P<n>; 0, or -1 when the entry is wrong (not yet
// reported). idRead: the carrier form has read P<n>ID itself.
int ParseAddress(Loader& L, const char* section, int sectionNo, InstrRecord* r, const char* text,
                 int entryNo, bool* idRead, bool* idMissing) {
    *idRead = false;
    *idMissing = false;
    // The forms are tried in a fixed order: carrier position, NOADDRESS, STATIC, the PLACEID
    // group, frame and logical address, and last the plain address text. An entry with nothing
    // after its name is wrong in each of them.
    const char* p = SkipSp(text);
    if (!*p) return -1;

    if (r->descrBits & DESCR_MEZ) {
        // The carrier form is "name:position". "CARR1:3" looks for a record named CARR1 and puts
        // this one at position 3, stored as carrierPos 2.
        const char* q = p;
        while (*q && !IsBlank(*q) && *q != ':') ++q;
        std::string carrierName(p, q);
        const char* colon = std::strchr(q, ':');
        if (!colon) return -1;
        InstrRecord* carrier = nullptr;
        // Only records already in InstrList can be found, so a carrier has to be described before
        // its mezzanines. The entry itself is already in the list and is left out, or it could
        // become its own carrier. Names are compared with case.
        for (int i = 0; i < InstrCount; ++i)
            if (InstrList[i] != r && std::strcmp(InstrList[i]->name, carrierName.c_str()) == 0) {
                carrier = InstrList[i];
                break;
            }
        if (!carrier) return -1;
        int32_t pos = 0;
        // Positions are 1 to 8 in the file and index the carrier's mezzanines array as 0 to 7.
        if (!ReadInt(SkipSp(colon + 1), &pos) || pos < 1 || pos > 8) return -1;
        r->carrierPos = pos - 1;
        // A position that is taken is only warned about; the later entry replaces the earlier one
        // in the carrier's array.
        if (InstrRecord* before = carrier->mezzanines[pos - 1]; before && before != r)
            StartLogPrintf("Предупреждение: INSTR%d, P%d: позиция %d носителя %s уже занята инструментом %s.",
                 sectionNo, entryNo, pos, carrier->name, before->name);
        carrier->mezzanines[pos - 1] = r;
        char id[128] = "";
        std::string key = "P" + std::to_string(entryNo) + "ID";
        if (ReadCfgTextFit(L.ini, section, key.c_str(), id, sizeof id) <= 0) {
            *idMissing = true;
            // idMissing makes the caller name P<n>ID in its report instead of P<n>.
            return -1;
        }
        std::string ident = std::string(id) + ",";
        // The identification and its comma are padded to 13 characters so that the position text
        // starts in the same column: "ABC" becomes "ABC," and nine spaces, then the position and
        // the carrier's ident. A longer identification is left unpadded.
        if (ident.size() < 13) ident.append(13 - ident.size(), ' ');
        char tail[200];
        std::snprintf(tail, sizeof tail, "поз.%d на %s", pos, carrier->ident);
        ident += tail;
        // A joined text that doesn't fit the field is refused rather than cut.
        if (ident.size() >= sizeof r->ident) {
            *idMissing = true;
            return -1;
        }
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
        // The word must end here: "STATIC=X" and "STATIC X" are accepted, "STATICX" is refused,
        // and so is STATIC with nothing after it.
        if (*q && !IsBlank(*q) && *q != '=') return -1;
        while (IsBlank(*q) || *q == '=') ++q;
        if (!*q) return -1;
        CopyField(r->resource, sizeof r->resource, q);
        return 0;
    }
    if (StartsNoCaseAscii(p, "PLACEID") || StartsNoCaseAscii(p, "ADDRID") ||
        StartsNoCaseAscii(p, "SWITCHID")) {
        // Reads pairs in any order, separated by blanks or commas. "PLACEID=A1, ADDRID=0x10,
        // SWITCHID=2" stores placeId "A1", addressId 16 and switchId 2; an unknown word or a
        // missing '=' refuses the entry.
        const char* q = p;
        while (true) {
            while (IsBlank(*q) || *q == ',') ++q;
            if (!*q) break;
            int which = StartsNoCaseAscii(q, "PLACEID")    ? 1
                        : StartsNoCaseAscii(q, "ADDRID")   ? 2
                        : StartsNoCaseAscii(q, "SWITCHID") ? 3
                                                           : 0;
            if (!which) return -1;
            // Steps over the keyword matched above: 7, 6 or 8 characters for PLACEID, ADDRID or
            // SWITCHID.
            q += which == 1 ? 7 : which == 2 ? 6 : 8;
            q = SkipSp(q);
            if (*q != '=') return -1;
            q = SkipSp(q + 1);
            if (which == 1) {
                const char* e = q;
                while (*e && static_cast<unsigned char>(*e) > ' ' && *e != ',') ++e;
                // An empty place or one too long for the field is refused, as a shortened one
                // could name another place.
                if (e == q || static_cast<size_t>(e - q) >= sizeof r->placeId) return -1;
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
    // The form here is "frame:address". "2:5" gives frame 2 and logical address 5, and takes
    // element 1 of the frame tables. LoadInstrumentsCfg fills those tables before the records are
    // read; a frame not described there has 0 in both.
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
    // A cut address would name another instrument.
    if (std::strlen(p) >= sizeof r->address) return -1;
    CopyField(r->address, sizeof r->address, p);
    return 0;
}

// A limit text "(value) channels"; the slot for the kind, or -1.
int ReadLimits(InstrRecord* r, int kind, const char* text) {
    // Takes "(100) 1-3,7" as the value 100 for channels 1, 2, 3 and 7. The whole text is checked
    // before anything is stored, so a refused one changes neither the value table nor a channel.
    const char* p = SkipSp(text);
    if (*p != '(') return -1;
    p = SkipSp(p + 1);
    // strtod also accepts words such as "nan"; asking for a digit or a minus sign stops them here.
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
        // A ';' starts a comment. The test also lets a list end after a comma.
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
        // Both ends are checked against this record's channels before the range is unrolled, so
        // the indexes stored below stay inside r->chans and a huge number can't start a long loop.
        if (a < 1 || b < 1 || a > r->chanCount || b > r->chanCount) return -1;
        // The ends may be given in either order: "8-5" means the same as "5-8". Channels are
        // numbered from 1 in the file and from 0 here.
        for (int c = std::min(a, b); c <= std::max(a, b); ++c) chans.push_back(c - 1);
        if (*q == ',') {
            p = q + 1;
            continue;
        }
        if (!*q || *q == ';') break;
        return -1;
    }
    // Each limit kind has its own table of distinct values, and channels keep just a slot number.
    // Slots run from 1 to 63, with bit s of used marking slot s; 0 is kept for "none", the code a
    // zeroed channel record starts with.
    ChannelLimitTable& t = ChannelLimitValues[kind];
    // A value already in the table reuses its slot, so many channels with equal limits cost one
    // entry.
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
        // Four 6-bit codes share one word: kind 0 in bits 0 to 5, kind 1 in 6 to 11, and so on.
        // Slot 5 of kind 2 is stored as 5 << 12, that is 20480. The old code of the kind is
        // cleared first, so a later limit replaces an earlier one.
        codes = (codes & ~(0x3Fu << (6 * kind))) | (uint32_t(slot) << (6 * kind));
    }
    return slot;
}

// The channel lists and limits of one address entry.
void ReadEntryChannels(Loader& L, const char* section, int sectionNo, int entryNo, InstrRecord* r) {
    char key[64];
    if (r->flags & (INSTR_CMD | INSTR_CMD_MULTI)) {
        std::snprintf(key, sizeof key, "P%dNLINES", entryNo);
        // -1 tells a missing key from a given 0. Without P<n>NLINES the model's lines stay and
        // P<n>LINES is not looked at.
        int32_t n = -1;
        IniReadInt(L.ini, section, key, &n);
        if (n >= 0) {
            r->lineCount = std::min(n, 16);
            // Default numbers first, then the list overwrites them from the front. With four lines
            // and "5,6" the result is 5, 6, 3, 4, as a short list leaves the rest at their
            // defaults.
            for (int i = 0; i < r->lineCount; ++i) r->lineIds[i] = i + 1;
            char text[256];
            std::snprintf(key, sizeof key, "P%dLINES", entryNo);
            int got = ReadCfgTextFit(L.ini, section, key, text, sizeof text);
            if (got < 0) ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, key);
            if (got > 0) {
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
    HashSlots earlier;  // the channels of the lists read, by hash
    // Sized for all channels of the entry, since each of them may be inserted once.
    earlier.Reset(static_cast<size_t>(std::max(r->chanCount, 0)));
    // P<n>C1, P<n>C2 and so on are read until their channels add up to P<n>NCHANS. The loop also
    // ends at the first missing key, so lists that add no channels can't keep it running.
    for (int k = 1; described < r->chanCount; ++k) {
        std::snprintf(key, sizeof key, "P%dC%d", entryNo, k);
        char text[256];
        int got = ReadCfgTextFit(L.ini, section, key, text, sizeof text);
        if (got < 0) {
            // A cut list would describe other channels than written.
            ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, key);
            break;
        }
        if (got == 0) {
            ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, key);
            // Shows how far the lists got, for instance "P1C1:[10](0-10)" and on the next line
            // "P1C2: need 5 chans!" for an entry that promised 15 channels.
            std::string detail = readKeys + key + ":" + " need " +
                                 std::to_string(r->chanCount - described) + " chans!\n";
            StartLogPrintf("%s", detail.c_str());
            return;  // the limits are not read either
        }
        int errPos = 0;
        char errText[256] = "";
        int before = described;
        // The list is written into r->chans from index described on, and the number of channels it
        // added comes back; a negative result means a wrong list, with the reason in errText.
        int n = ParseChannelList(r, described, text, &errPos, errText);
        if (n < 0) {
            ReportCfgError("Ошибка описания каналов в INSTR%d, %s: %s.", sectionNo, key, errText);
            // Unlike a missing list, a wrong one still lets the limits below be read.
            break;
        }
        described += n;
        readKeys += std::string(key) + ":" + "[" + std::to_string(n) + "](" +
                    std::to_string(before) + "-" + std::to_string(before + n) + ")\n";
        // Duplicates against the earlier lists of this entry, found by the
        // names' hashes (a scan of all earlier channels made the loading of
        // a large station's entry quadratic).
        for (int i = before; i < described; ++i) {
            const ChannelRecord& c = r->chans[i];
            // A hash of 0 marks a channel without a name; such channels may repeat.
            if (!c.cfgHash) continue;
            const int32_t twin = earlier.Find(c.cfgHash, [&](int32_t j) {
                return CompareNamesNoCase(r->chans[j].cfgName, c.cfgName) == 0;
            });
            if (twin >= 0)
                StartLogPrintf("Дублирование описания в INSTR%d, %s: %s.", sectionNo, key, c.cfgName);
        }
        // Inserted only after the whole list was checked, so the loop above compares with earlier
        // lists and not with the list's own names.
        for (int i = before; i < described; ++i)
            if (r->chans[i].cfgHash) earlier.Insert(r->chans[i].cfgHash, i);
    }
    // Kinds are 1 to 4 in the key names and 0 to 3 in the tables: P2LIM3_1 is the first limit text
    // of kind 2 for entry 2. A missing key ends its kind quietly, a wrong one ends it with a
    // report, and the next kind is read in both cases.
    for (int kind = 1; kind <= 4; ++kind) {
        for (int m = 1;; ++m) {
            std::snprintf(key, sizeof key, "P%dLIM%d_%d", entryNo, kind, m);
            char text[256];
            int got = ReadCfgTextFit(L.ini, section, key, text, sizeof text);
            if (got == 0) break;
            if (got < 0 || ReadLimits(r, kind - 1, text) < 0) {
                ReportCfgError("Ошибка описания пределов в INSTR%d, %s.", sectionNo, key);
                break;
            }
        }
    }
}

void TakeExtLcrChannel(InstrRecord* r) {
    // The first such channel of the whole configuration is taken; later ones keep their names as
    // ordinary channels.
    if (ExtLcrChannel) return;
    for (int i = 0; i < r->chanCount; ++i) {
        ChannelRecord& c = r->chans[i];
        if (std::strcmp(c.cfgName, "EXTLCR_CONNECT") == 0 ||
            std::strcmp(c.cfgName, "ZE1920CONNECT") == 0) {
            // Points into the record's channel array, so it is valid until the records are
            // released; ResetOptionGlobals clears it.
            ExtLcrChannel = &c;
            // Without names and hashes the channel is left out of the index that IndexChannels
            // makes later, yet it keeps its place and number in the record.
            c.cfgName[0] = c.curName[0] = c.uutName[0] = '\0';
            c.cfgHash = c.curHash = c.uutHash = 0;
            return;
        }
    }
}

// The address entries of one INSTR section.
void ReadInstrSection(Loader& L, const std::string& section, int sectionNo) {
    const char* sec = section.c_str();
    // Noted before any check, so a section with errors is not reported a second time as unread by
    // WarnUnreadParts.
    L.readSections.push_back(section);
    if (!Ini_ItemExists(L.ini, sec, "P1")) {
        ReportCfgError("Ошибка в описании INSTR%d: нет P1 = ... .", sectionNo);
        return;
    }
    // Holds what all entries of the section have in common. Each P<n> starts as a copy of it.
    InstrRecord tmpl = {};
    if (ReadCfgTextFit(L.ini, sec, "TYPENAME", tmpl.typeName, sizeof tmpl.typeName) < 0)
        ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, "TYPENAME");
    // The driver comes first and the type name second: ApplyTypeName adds to the flags set here,
    // and the test below needs the flags of both.
    BindInstrDriver(L.ini, sec, &tmpl);
    ApplyTypeName(&tmpl, L.ini, sec, sectionNo);
    if ((tmpl.flags & INSTR_MAIN) && (tmpl.flags & INSTR_MBASED)) {
        // The main unit's context is the configuration block: it cannot
        // also be driven as a message-based instrument. Its descriptor stays
        // with the section and is freed with it.
        ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, "Driver");
        tmpl.flags &= ~INSTR_MBASED;
        tmpl.context = nullptr;
        tmpl.init = tmpl.initEx = nullptr;
        tmpl.close = tmpl.reset = nullptr;
        tmpl.errorMessage = nullptr;
        tmpl.selfTest = nullptr;
        tmpl.revisionQuery = nullptr;
    }
    char subBlock[64] = "";
    if (ReadCfgTextFit(L.ini, sec, "SubBlock", subBlock, sizeof subBlock) < 0)
        ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, "SubBlock");

    // Entries run P1, P2, P3 until one is missing; those after a gap are not read.
    for (int n = 1;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "P%d", n);
        const char* raw = nullptr;
        if (Ini_GetPointerToRawString(L.ini, sec, key, &raw) <= 0 || !raw) break;
        // InstrList has exactly L.capacity places. The passes can differ: the count stops at an
        // INSTR3 without P1, while this pass goes on to INSTR4 if INSTR3 has a TYPENAME. Going on
        // with the loop names each entry that is lost.
        if (InstrCount >= L.capacity) {
            // Never more than the first pass counted; say which entry is lost.
            StartLogPrintf("Предупреждение: INSTR%d, %s не загружен: описание не учтено при подсчёте инструментов.",
                 sectionNo, key);
            continue;
        }
        char nkey[32];
        std::snprintf(nkey, sizeof nkey, "P%dNCHANS", n);
        int32_t nchans = 0;
        ReadCfgInt(L.ini, sec, nkey, &nchans);
        // Checked before memory is asked for, both for the entry and for the sum over all records
        // so far. A refused count gives a record with 0 channels instead of no record.
        if (nchans < 0 || nchans > MAX_ENTRY_CHANS || L.points + nchans > MAX_TOTAL_POINTS) {
            ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, nkey);
            nchans = 0;
        }

        InstrRecord* r = NewRecord();
        if (!r) {
            ReportCfgError("Недостаточно памяти для выполнения операции!");
            return;
        }
        *r = tmpl;
        // Each record needs its own descriptor, as FreeRecord frees it with the record. If the
        // copy fails, both the pointer and the flag are cleared, or the record would go on using,
        // and later free, the template's block.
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
            r->chans = static_cast<ChannelRecord*>(
                MemCalloc(MEM_HERE, sizeof(ChannelRecord) * static_cast<size_t>(nchans)));
            if (!r->chans) {
                ReportCfgError("Недостаточно памяти для выполнения операции!");
                // The record stays without channels, so chanCount below agrees with the array
                // really made.
                nchans = 0;
            }
        }
        r->chanCount = nchans;
        L.points += nchans;
        // -1 stands for "no contact"; the zero left by MemCalloc is itself an index.
        for (int i = 0; i < nchans; ++i) r->chans[i].contactIndex = -1;
        // Entered before the address is parsed. An entry refused below therefore keeps its place
        // in the list, is freed with the others and can still be given a role.
        InstrList[InstrCount++] = r;

        // p and e point into this copy, and ParseAddress reads from e on, so it has to live until
        // the end of the turn.
        std::string text = raw;
        const char* p = SkipSp(text.c_str());
        const char* e = p;
        while (*e && !IsBlank(*e)) ++e;
        // A name or address cut to its field would be another one.
        if (text.size() >= 256 || static_cast<size_t>(e - p) >= sizeof r->name) {
            ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, key);
            L.badAddress.push_back(r);
            continue;
        }
        CopyField(r->name, sizeof r->name, std::string(p, e).c_str());

        bool idRead = false, idMissing = false;
        if (ParseAddress(L, sec, sectionNo, r, e, n, &idRead, &idMissing) != 0) {
            char idKey[32];
            std::snprintf(idKey, sizeof idKey, "P%dID", n);
            ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, idMissing ? idKey : key);
            L.badAddress.push_back(r);
            continue;
        }
        // The carrier form has already built the identification. All others need P<n>ID, and a
        // missing one is treated like one that is too long.
        if (!idRead) {
            char idKey[32];
            std::snprintf(idKey, sizeof idKey, "P%dID", n);
            if (ReadCfgTextFit(L.ini, sec, idKey, r->ident, sizeof r->ident) <= 0) {
                ReportCfgError("Ошибка в описании INSTR%d, %s.", sectionNo, idKey);
                L.badAddress.push_back(r);
                continue;
            }
        }
        CopyField(r->subBlock, sizeof r->subBlock, subBlock);
        if (r->chanCount > 0) {
            ReadEntryChannels(L, sec, sectionNo, n, r);
            // After the lists, since it looks for the channel by its configured name, and before
            // FinishConfig makes the name index.
            TakeExtLcrChannel(r);
        }
    }
}

// ---- what the file holds that no rule reads ---------------------------------------

// Letter case of section and key names as the INI facility folds it (Latin
// and Cyrillic, Windows-1251).
std::string FoldName(const std::string& s) {
    std::string r = s;
    for (char& ch : r) {
        unsigned char c = static_cast<unsigned char>(ch);
        // In Windows-1251 the small letters 0xE0 to 0xFF lie 32 above their capitals, as the Latin
        // ones do. The letter 0xB8 stands apart and needs its own step to 0xA8.
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
        else if (c >= 0xE0) c = static_cast<unsigned char>(c - 32);
        else if (c == 0xB8) c = 0xA8;
        ch = static_cast<char>(c);
    }
    return r;
}

// A key pattern: '#' stands for one or more decimal digits; the rest
// compares as folded text.
bool MatchKeyPattern(const char* pattern, const char* key) {
    // "P#C#" matches "P12C3" but neither "P12C", where the second number is missing, nor "P1C2X",
    // where text is left over. The key must be folded already, as the patterns are in capitals.
    for (; *pattern; ++pattern) {
        if (*pattern == '#') {
            if (!std::isdigit(static_cast<unsigned char>(*key))) return false;
            while (std::isdigit(static_cast<unsigned char>(*key))) ++key;
            continue;
        }
        if (*key != *pattern) return false;
        ++key;
    }
    return !*key;
}

// True for "INSTR" alone and for "INSTR" followed by digits only, so "INSTR12" is one and
// "INSTR1A" is not.
bool IsInstrSectionName(const std::string& folded) {
    if (folded.compare(0, 5, "INSTR") != 0) return false;
    for (size_t i = 5; i < folded.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(folded[i]))) return false;
    return true;
}

// The keys the rules read, by section (folded names).
bool IsKnownKey(const std::string& section, const std::string& key) {
    // These lists only feed the warning about unused keys and load nothing. A rule that starts to
    // read a new key needs its name here in capitals, or WarnUnreadParts will call the key unused.
    // Each list ends with a null pointer.
    static const char* const instr[] = {
        "TYPENAME", "INTF", "MODEL", "BASE", "MEZ", "NODRIVER", "DRIVER", "PREFIX", "KALIBRFUNC",
        "INT1FUNCPARAM", "INT1FUNC", "IS_NLINES", "IS_USECHANS", "SUBBLOCK", "LONGHV", "CRUN", "CPASS",
        "CHV", "CERROR", "CFAIL", "CBEEP", "BSTART", "BSTOP", "BHVOFF", "BPER#", "BPER#NAME",
        "POWER_REMOTE", "POWER_ON", "POWER_OFF", "POWER_VOLT", "POWER_VOLT_Q", "POWER_VOLT_MEAS",
        "POWER_CURR", "POWER_CURR_Q", "POWER_CURR_MEAS", "POWER_FREQ", "POWER_FREQ_Q",
        // message-based instruments
        "TIMEOUT", "TMO", "ASRL_BAUD", "EOL", "HELP", "INIT_STR", "INIT_STR#", "START_STR",
        "START_STR#", "STOP_STR", "STOP_STR#", "MODE", "MODE#", "MODE_VAL", "MODE_VAL#", "MODE_SET",
        "MODE_SET#", "CMD", "CMD#", "MEAS_VAL", "MEAS_VAL#", "MEAS_CMD", "MEAS#_CMD", "MEAS_FMT",
        "MEAS#_FMT",
        // address entries
        "P#", "P#NCHANS", "P#ID", "P#NLINES", "P#LINES", "P#C#", "P#LIM#_#", nullptr};
    static const char* const common[] = {
        "CHECK6483INI", "VALUE_DIGITS", "SKIP_CHECK_FIRMWARE", "SKIP_CHECK_FW", "NEW_STEP_NAMES",
        "PARAZIT_C", "CHANS_CSENS", "MAX_PRIZ_CHAINS", "MAX_PRIZ_CHAINS_UAC", "MAX_RIZ_CHAINS",
        "MAX_BOX_RELAYS", "EXT_HV_VOLT", "EXT_HV_VOLT_AC", "EXT_HV_VOLT_DC", "CHK6483_CONFIG",
        "CHK6483_IS", "CHK6483_IS_MODE", "CHK6483_COMMON_RELAYS", "CHK6483_RELAYS", "STATE_INSTR",
        "STATE_LINE", "STATE_RUN", "STATE_HV", "STATE_PASS", "STATE_FAIL", "MAX_R_RANGE", "MIN_R_UDC",
        "MAX_R_UDC", "MIN_R_IDC", "MAX_R_IDC", "MIN_RIZ_UDC", "MAX_RIZ_UDC", "MIN_PRIZ_UDC",
        "MAX_PRIZ_UDC", "MIN_PRIZ_UAC", "MAX_PRIZ_UAC", "MAX_PRIZ_IAC", "MAX_PRIZ_IDC",
        "MAX_PRIZ_XIAC", "MAX_PRIZ_XIDC", "PRIZ_I_ENA", nullptr};
    static const char* const defaults[] = {
        "TEST_RELAY_R", "R_APER", "R_DELAY", "RIZ_APER", "RIZ_DELAY", "PRIZ_APER", "PRIZ_DELAY",
        "PNP_APER", "PNP_DELAY", "C_APER", "C_DELAY", "UDC_APER", "UDC_DELAY", "UAC_APER",
        "UAC_DELAY", "IDC_APER", "IDC_DELAY", "IAC_APER", "IAC_DELAY", "LCR_APER", "LCR_DELAY",
        "RIZ_U", "RIZ_RIZE", "RIZ_RISE", "RIZ_FALLADD", "PRIZ_TIME", "PRIZ_U", "PRIZ_RIZE",
        "PRIZ_RISE", "PRIZ_FALADD", "PRIZ_I", "PNP_I", "PNP_U", "PNP_R4X", "LCR_BIAS", "LCR_FREQ",
        "LCR_U", "R_RESOLUTION", "C_RESOLUTION", nullptr};
    static const char* const popup[] = {"AFIND", "AFIND1", "OBR", "MM", nullptr};
    static const char* const metrology[] = {"FILE", "FILE#", nullptr};
    static const char* const printer[] = {"NAME", nullptr};
    static const char* const optsteps[] = {"TAG", "TAG#", "ENA", "ENA#", nullptr};
    static const char* const vxi[] = {"MF#_LA", "MF#_INTF", "MF_LA", "MF_INTF", nullptr};
    static const char* const xcomm[] = {
        "USE_XCOMM", "XCOMM_MAIN", "XCOMM_LCR", "XCOMM_PRIZ", "XCOMM_PROTECT", "XCOMM_PROTECT_U",
        "XCOMM_DOOR_ENA", "XCOMM_DOOR_IS_BUTTON", "XCOMM_DOOR_MSG", "XCOMM_DOOR_POLAR",
        "XCOMM_BUTTON_ENA", nullptr};
    const char* const* list = nullptr;
    if (IsInstrSectionName(section)) list = instr;
    else if (section == "COMMON") list = common;
    else if (section == "DEFAULT") list = defaults;
    else if (section == "POPUP") list = popup;
    else if (section == "METROLOGY") list = metrology;
    else if (section == "POSPRINT" || section == "POSPRINTER") list = printer;
    else if (section == "OPTSTEPS") list = optsteps;
    else if (section == "VXICONFIG") list = vxi;
    else if (section == "XCOMM") list = xcomm;
    else if (section == "MODE6483") {
        // The key names come from the mode table itself, from mode 1 on, just as
        // SetModeAvailability reads them. They are folded because the key arrives in capitals.
        for (int m = 1; m < MEAS_MODE_COUNT; ++m)
            if (HardwareHooks.measModeTable()[m].keywords[0] && FoldName(HardwareHooks.measModeTable()[m].keywords[0]) == key) return true;
        return false;
    } else {
        return true;  // a section of its own: not ours to judge
    }
    for (; *list; ++list)
        if (MatchKeyPattern(*list, key.c_str())) return true;
    return false;
}

// Warnings for what the file holds and loading passes over without a word:
// INSTR sections not read, sections and keys given twice (the first of them
// is used), and keys that no rule reads.
void WarnUnreadParts(Loader& L, const std::string& path) {
    // Needs the names the second pass collected and the open INI text, so it runs after the
    // records are read and before Ini_Dispose. It only writes to the log.
    std::vector<std::string> read;
    for (const std::string& s : L.readSections) read.push_back(FoldName(s));
    const int sections = Ini_NumberOfSections(L.ini);
    // Sections and items are numbered from 1 in the INI facility.
    for (int i = 1; i <= sections; ++i) {
        char* name = nullptr;
        if (Ini_NthSectionName(L.ini, i, &name) <= 0 || !name) continue;
        const std::string folded = FoldName(name);
        if (IsInstrSectionName(folded) && std::find(read.begin(), read.end(), folded) == read.end())
            StartLogPrintf("Предупреждение: секция [%s] файла instruments.cfg не прочитана.", name);
    }

    // Section heads, as the INI facility reads them: a head seen again
    // continues the section it names.
    std::string data;
    // The file is read again as plain text, because repeated heads are already merged in the
    // loaded form. If this second read fails, only the check for repeated sections is left out.
    if (SysReadRegularFile(path.c_str(), &data, CONFIG_FILE_SIZE_MAX) == 0) {
        std::vector<std::string> seen, reported;
        size_t at = 0;
        while (at < data.size()) {
            size_t nl = data.find('\n', at);
            // Lets the last line count even without a line end.
            if (nl == std::string::npos) nl = data.size();
            std::string line = data.substr(at, nl - at);
            at = nl + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t a = 0, b = line.size();
            while (a < b && IsBlank(line[a])) ++a;
            while (b > a && IsBlank(line[b - 1])) --b;
            line = line.substr(a, b - a);
            if (line.empty() || line[0] != '[') continue;
            // The last ']' closes the name, so "[ INSTR1 ] ; note" gives "INSTR1" once trimmed. A
            // head without ']' takes the rest of the line as its name.
            size_t close = line.rfind(']');
            std::string name = line.substr(1, close == std::string::npos || close == 0 ? std::string::npos : close - 1);
            a = 0, b = name.size();
            while (a < b && IsBlank(name[a])) ++a;
            while (b > a && IsBlank(name[b - 1])) --b;
            name = name.substr(a, b - a);
            const std::string folded = FoldName(name);
            // Two lists give one warning per name: a section written three times is reported at
            // its second head and passed over at the third.
            if (std::find(seen.begin(), seen.end(), folded) == seen.end()) {
                seen.push_back(folded);
            } else if (std::find(reported.begin(), reported.end(), folded) == reported.end()) {
                reported.push_back(folded);
                StartLogPrintf("Предупреждение: секция [%s] описана в instruments.cfg повторно, её ключи добавлены к первой.",
                     name.c_str());
            }
        }
    }

    for (int i = 1; i <= sections; ++i) {
        char* name = nullptr;
        if (Ini_NthSectionName(L.ini, i, &name) <= 0 || !name) continue;
        const std::string section = name;
        const std::string foldedSection = FoldName(section);
        std::vector<std::string> keys, reported;
        const int items = Ini_NumberOfItems(L.ini, section.c_str());
        for (int k = 1; k <= items; ++k) {
            char* tag = nullptr;
            if (Ini_NthItemName(L.ini, section.c_str(), k, &tag) <= 0 || !tag) continue;
            const std::string folded = FoldName(tag);
            if (std::find(keys.begin(), keys.end(), folded) != keys.end()) {
                // As with sections, a key given more than twice is reported once. Repeats also
                // skip the unused-key test, which its first occurrence has already had.
                if (std::find(reported.begin(), reported.end(), folded) == reported.end()) {
                    reported.push_back(folded);
                    StartLogPrintf("Предупреждение: ключ %s в [%s] задан повторно, используется первое значение.", tag,
                         section.c_str());
                }
                continue;
            }
            keys.push_back(folded);
            if (!IsKnownKey(foldedSection, folded))
                StartLogPrintf("Предупреждение: ключ %s в [%s] не используется.", tag, section.c_str());
        }
    }
}

// The two records of the demonstration configuration.
bool BuildDemoConfig() {
    NewStepNames = 1;
    // Two places, one for each row of demo below. On a false return the half-built list stays for
    // ReleaseInstrumentsCfg, which the caller runs.
    InstrList = static_cast<InstrRecord**>(MemCalloc(MEM_HERE, 2 * sizeof(InstrRecord*)));
    if (!InstrList) return false;
    struct Demo {
        const char* type;
        uint32_t flags;
        // Has to agree with the names that list describes: 4 rows of 100 make 400, and CMD:1-30
        // makes 30.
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
        // Listed before its channels are made, so that the release finds the record even if the
        // next allocation fails.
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

// A record's channels start under their configured names, with the index
// of the named ones sorted by hash.
void IndexChannels(InstrRecord* r) {
    // Counted first, as the index is allocated for the named channels only.
    int named = 0;
    for (int c = 0; c < r->chanCount; ++c) {
        ChannelRecord& ch = r->chans[c];
        std::memcpy(ch.curName, ch.cfgName, sizeof ch.curName);
        ch.curHash = ch.cfgHash;
        if (ch.cfgHash) ++named;
    }
    MemFree(r->chanIndex);
    // Cleared before the early returns: with no names, or with no memory, the record is left with
    // an empty index and not with a stale one.
    r->chanIndex = nullptr;
    r->indexCount = 0;
    if (!named) return;
    r->chanIndex = static_cast<HashIndexEntry*>(MemAlloc(MEM_HERE, sizeof(HashIndexEntry) * named));
    if (!r->chanIndex) return;
    for (int c = 0; c < r->chanCount; ++c)
        if (r->chans[c].cfgHash) r->chanIndex[r->indexCount++] = {r->chans[c].cfgHash, c};
    // Sorting by hash is what lets a name be looked up without going through all channels. Each
    // entry carries the channel number, so the channels keep their own order.
    SortHashIndex(r->chanIndex, r->indexCount);
}

// The type groups, with every record's channel index made on the way.
void BuildTypeGroups() {
    // Frees only the pointer lists; the records in them belong to InstrList.
    for (int g = 0; g < InstrTypeGroupCount; ++g) MemFree(InstrTypeGroups[g]);
    InstrTypeGroupCount = 0;
    // Holds for one exact make-up only: three records, the first a main block with 4600 channels,
    // the third an LEDCTRL with 308.
    SkipSelfTest = InstrCount == 3 && (InstrList[0]->flags & INSTR_MAIN) &&
                   InstrList[0]->chanCount == 4600 &&
                   EqualNoCaseAscii(InstrList[2]->typeName, "LEDCTRL") &&
                   InstrList[2]->chanCount == 308;
    // Groups appear in the order in which their types first occur, and records keep the order of
    // InstrList inside a group. Types are compared without regard to ASCII case.
    std::vector<std::vector<InstrRecord*>> groups;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (r->chanCount > 0) IndexChannels(r);
        // Every record joins its group, so that kinds without channels (the
        // control unit, power supplies) are found by type too.
        size_t g = 0;
        while (g < groups.size() && !EqualNoCaseAscii(groups[g][0]->typeName, r->typeName)) ++g;
        if (g == groups.size()) {
            // Once the table is full, records of further types get no group; their channel index
            // has been made above all the same.
            if (groups.size() >= INSTR_TYPE_GROUP_MAX) continue;
            groups.emplace_back();
        }
        groups[g].push_back(r);
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        auto* list = static_cast<InstrRecord**>(MemAlloc(MEM_HERE, sizeof(InstrRecord*) * groups[g].size()));
        // A group whose list can't be allocated is dropped. The counter rises only after success,
        // so the table stays without holes.
        if (!list) continue;
        std::copy(groups[g].begin(), groups[g].end(), list);
        InstrTypeGroups[InstrTypeGroupCount] = list;
        InstrTypeGroupSizes[InstrTypeGroupCount] = static_cast<int32_t>(groups[g].size());
        ++InstrTypeGroupCount;
    }
}

// The command types present with several lines, and the Modbus and DOREK8
// instruments.
void ListCmdAndModbusInstruments() {
    int types = 0;
    for (const CmdInstrModel* m = CmdInstrModels; m->nameRu || m->nameEn; ++m) {
        // The type may stand in the file under either name. The first search takes the Russian one
        // if there is one, the second tries the English.
        int g = FindInstrTypeIndex(m->nameRu ? m->nameRu : m->nameEn);
        if (g < 0 && m->nameEn) g = FindInstrTypeIndex(m->nameEn);
        // The first record answers for its group, as its flags came from the same type name.
        if (g < 0 || !(InstrTypeGroups[g][0]->flags & INSTR_CMD_MULTI)) continue;
        // Both spellings go into the list, so a model with two names takes two places. A null
        // pointer ends it.
        if (m->nameRu) MultiLineCmdTypes[types++] = m->nameRu;
        if (m->nameEn) MultiLineCmdTypes[types++] = m->nameEn;
    }
    MultiLineCmdTypes[types] = nullptr;
    MbInstrCount = Dorek8InstrCount = 0;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        // A record without its descriptor copy is left out, so list members can be used through
        // context.
        if ((r->flags & INSTR_MBASED) && r->context && MbInstrCount < MB_INSTR_MAX)
            MbInstrList[MbInstrCount++] = r;
        if (MatchKeyword(r->typeName, "DOREK8A", "DOREK8B", nullptr) && Dorek8InstrCount < MB_INSTR_MAX)
            Dorek8InstrList[Dorek8InstrCount++] = r;
    }
}

// Roles: the first matching bit decides, a later record overrides; the main
// block's configuration made. Whether an LCR meter is there.
bool AssignRoles(const Loader& L) {
    bool lcr = false;
    instr6483 = instrSternloom = instrIS = nullptr;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        // The chain gives a record one role at most. With two main blocks the later one in the
        // file becomes instr6483.
        if (r->flags & INSTR_STERNLOOM) instrSternloom = r;
        else if (r->flags & INSTR_MAIN) instr6483 = r;
        else if (r->flags & INSTR_IS) instrIS = r;
        else if (r->flags & INSTR_LCR) lcr = true;
    }
    // A later entry takes a role even when its address was refused; that is
    // kept, but said.
    auto roleWarning = [&](const InstrRecord* r, const char* role) {
        if (r && std::find(L.badAddress.begin(), L.badAddress.end(), r) != L.badAddress.end())
            StartLogPrintf("Предупреждение: инструмент %s с ошибкой в описании назначен %s.", r->name, role);
    };
    roleWarning(instr6483, "основным блоком (VQ6483VXI)");
    roleWarning(instrSternloom, "коммутатором STERNLOOM");
    roleWarning(instrIS, "измерительной системой (IS6483VXI)");
    // A station without a main block gets an empty record for it. That record is not in InstrList,
    // which is why the release has to free it separately.
    if (!instr6483) instr6483 = NewRecord();
    // The configuration block is linked as the main record's context before SetupD6483 runs.
    // FreeRecord recognizes the shared block by comparing with d6483.
    d6483 = static_cast<ConfigBlock*>(MemCalloc(MEM_HERE, sizeof(ConfigBlock)));
    if (d6483 && instr6483) instr6483->context = d6483;
    if (d6483) SetupD6483();
    return lcr;
}

// The measurement modes available: the basic ones, the LCR's with a meter,
// each as [MODE6483] allows.
void SetModeAvailability(const Loader& L, bool lcr) {
    // Modes 0 to 11 are on from the start and those from 13 on need an LCR meter. Mode 12 is off
    // with or without a meter, unless its key turns it on below.
    for (int m = 0; m < MEAS_MODE_COUNT; ++m) HardwareHooks.measModeTable()[m].available = m <= 11 ? 1 : 0;
    if (lcr)
        for (int m = 13; m < MEAS_MODE_COUNT; ++m) HardwareHooks.measModeTable()[m].available = 1;
    for (int m = 1; m < MEAS_MODE_COUNT; ++m) {
        const char* key = HardwareHooks.measModeTable()[m].keywords[0];
        int32_t v = 0;
        // The key works as a switch-off: 1 makes the mode unavailable, and 0 makes it available
        // even if it was off above. A missing or wrong value leaves the state alone.
        if (key && ReadCfgInt(L.ini, "MODE6483", key, &v) > 0) HardwareHooks.measModeTable()[m].available = v == 0;
    }
}

// The main block's self-checks asked for in [COMMON].
void ReadCheckFlags(const Loader& L) {
    int32_t v = 0;
    uint32_t flags = 0;
    // v is set to 0 before each read because a missing key leaves it unchanged; the previous
    // answer would otherwise count for the next flag.
    v = 0, IniReadInt(L.ini, "COMMON", "CHK6483_CONFIG", &v);
    if (v) flags |= 0x1;
    v = 0, IniReadInt(L.ini, "COMMON", "CHK6483_IS", &v);
    if (v) {
        flags |= 0x2;
        int32_t mode = 0;
        IniReadInt(L.ini, "COMMON", "CHK6483_IS_MODE", &mode);
        // The mode sits above the flag bits, from bit 16 on: with this check on and mode 3, the
        // result is 0x30002. Without CHK6483_IS the mode is not read.
        if (mode) flags |= static_cast<uint32_t>(mode) << 16;
    }
    v = 0, IniReadInt(L.ini, "COMMON", "CHK6483_COMMON_RELAYS", &v);
    if (v) flags |= 0x8;
    v = 0, IniReadInt(L.ini, "COMMON", "CHK6483_RELAYS", &v);
    if (v) flags |= 0x10;
    d6483->CheckFlags = flags;
}

// The [XCOMM] switching of the main block, the door and the button.
void ReadXcomm(const Loader& L) {
    ConfigBlock& d = *d6483;
    d.useXcomm = 0;
    IniReadInt(L.ini, "XCOMM", "USE_XCOMM", &d.useXcomm);
    // Without the switch the other keys are not looked at.
    if (!d.useXcomm) return;
    // Defaults go in before the reads, since IniReadInt and IniReadDouble leave a value untouched
    // when its key is missing or wrong.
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
        // The raw length plus one is enough, as unescaping turns two characters into one and
        // doesn't lengthen the text. The block is freed with d6483.
        d.xcommDoorMsg = static_cast<char*>(MemAlloc(MEM_HERE, std::strlen(msg) + 1));
        if (d.xcommDoorMsg) UnescapeCfgText(d.xcommDoorMsg, msg);
    }
    IniReadInt(L.ini, "XCOMM", "XCOMM_DOOR_POLAR", &d.xcommDoorPolar);
    IniReadInt(L.ini, "XCOMM", "XCOMM_BUTTON_ENA", &d.xcommButtonEna);
}

// Every channel knows its instrument, group and place; the LED controllers
// and the control unit are marked.
void PlaceChannels() {
    // Gives each channel two addresses: its record's index in InstrList with the channel number,
    // and its type group with the record's place in that group. It needs finished groups.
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
            // Replaces the lines read from the file: an LED controller has a single line with the
            // number 255.
            r->lineCount = 1;
            r->lineIds[0] = 255;
            r->flags |= INSTR_LED;
        }
    for (int g = 0; g < InstrTypeGroupCount; ++g)
        if (std::strcmp(InstrTypeGroups[g][0]->typeName, "BU6483L") == 0) {
            // Only the first record of the type is marked. The name is compared with case here,
            // unlike in the grouping.
            InstrTypeGroups[g][0]->flags |= INSTR_CONTROL_UNIT;
            break;
        }
}

// The instrument and the lines that show the station's state.
void ReadStateInstrument(const Loader& L) {
    StateInstr = nullptr;
    char stateName[256];
    int stateGot = ReadCfgTextFit(L.ini, "COMMON", "STATE_INSTR", stateName, sizeof stateName);
    if (stateGot < 0) ReportCfgKeyError("COMMON", "STATE_INSTR");
    // A missing key is not an error; the station just has no state instrument.
    if (stateGot <= 0) return;
    for (int i = 0; i < InstrCount; ++i)
        if (std::strcmp(InstrList[i]->name, stateName) == 0) {
            StateInstr = InstrList[i];
            break;
        }
    if (StateInstr) {
        // The line numbers are read only for an instrument that was found; otherwise they keep the
        // 0 set by ResetOptionGlobals.
        IniReadInt(L.ini, "COMMON", "STATE_LINE", &StateLine);
        IniReadInt(L.ini, "COMMON", "STATE_RUN", &StateRun);
        IniReadInt(L.ini, "COMMON", "STATE_HV", &StateHv);
        IniReadInt(L.ini, "COMMON", "STATE_PASS", &StatePass);
        IniReadInt(L.ini, "COMMON", "STATE_FAIL", &StateFail);
    } else {
        ReportCfgError("Ошибка в описании [COMMON]: STATE_INSTR не найден!");
    }
}

// Steps 10 to 18: the tables built from the records.
void FinishConfig(Loader& L) {
    // The per-point tables are indexed by contact, and every channel of every
    // record made can become one: count what was made, not what was asked.
    int64_t points = 0;
    for (int i = 0; i < InstrCount; ++i) points += InstrList[i]->chanCount;
    MaxPoints = static_cast<int32_t>(std::min<int64_t>(points, MAX_TOTAL_POINTS));

    // With 4 lines, masks 1 to 4 are 0xFFFF and masks 5 to 16 are 0xF, so a line beyond the count
    // goes with the first four only. With no lines all masks are 0.
    for (int l = 1; l <= 16; ++l)
        LineCompatMasks[l - 1] =
            l <= IsLineCount ? 0xFFFFu
            : IsLineCount <= 0 ? 0u
            : (IsLineCount >= 32 ? 0xFFFFFFFFu : ((1u << IsLineCount) - 1));

    // The order matters. The groups serve the command list, PlaceChannels and the search by type;
    // AssignRoles makes d6483, into which the [COMMON] checks and [XCOMM] are read; the contact
    // table comes after the channels have their current names and places.
    BuildTypeGroups();
    ListCmdAndModbusInstruments();
    const bool lcr = AssignRoles(L);
    SetModeAvailability(L, lcr);
    // d6483 is NULL when its allocation failed. The steps that write into it are then left out and
    // the rest of the configuration is still built.
    if (d6483) {
        ReadCheckFlags(L);
        ReadXcomm(L);
    }
    PlaceChannels();
    ReadStateInstrument(L);

    BuildContactTable(1);
    if (d6483) HardwareHooks.storeDefaultMeasSettings();
    if (Check6483Ini) PrintSwitchModuleLayout();
}

// Sets the defaults of the options, which a missing key leaves in place. It runs before a load and
// at the end of a release, so a value from the last configuration can't show through in the next.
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
    // Elements 0 and 1 are not from this configuration and keep their text; files named under
    // [METROLOGY] are added from element 2 on.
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
    // Longer messages are cut at 1023 characters. The finished text is logged through "%s", so a
    // '%' in a key or name is printed and not taken as a conversion.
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
    // Returns 1 when there was a text and 0 otherwise. It doesn't tell a text that was too long;
    // ReadCfgTextFit does.
    return Ini_GetRawStringIntoBuffer(ini, section, key, buffer, size) > 0 ? 1 : 0;
}

void CopyField(char* field, size_t size, const char* text) {
    if (!size) return;
    // Keeps at most size - 1 characters and ends the field with a zero: "ABCDE" in a field of 4
    // becomes "ABC". Where a cut text would be wrong, callers check the length first.
    size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// Hands the block over to the section list. It must come from MemAlloc or MemCalloc, because the
// release passes it to MemFree.
void KeepSectionBlock(void* block) { SectionBlocks().push_back(block); }

bool EqualNoCaseAscii(const char* a, const char* b) {
    // Only bytes below 128 are folded; Cyrillic letters must agree in case too.
    for (;; ++a, ++b) {
        int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x < 128) x = std::tolower(x);
        if (y < 128) y = std::tolower(y);
        if (x != y) return false;
        if (!x) return true;
    }
}

bool StartsNoCaseAscii(const char* text, const char* prefix) {
    // A text shorter than the prefix ends with a zero that differs from the next prefix character,
    // so the loop doesn't run past it. What follows the prefix is left for the caller to check.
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
    // The result tells which form was found: 1 for the bare name, 2 for number 0, 3 for number 1,
    // and 0 with an empty name for none. The name buffer must hold 256 bytes.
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
    // Keys are numbered from 1, so here result 2 means number 1 and result 3 means number 2.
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

namespace {

// The value of a key without surrounding blanks and quotes; false when the
// key is absent.
bool RawNumberText(IniStruct* ini, const char* section, const char* key, std::string* out) {
    const char* raw = nullptr;
    if (!ini || Ini_GetPointerToRawString(ini, section, key, &raw) <= 0 || !raw) return false;
    std::string s = raw;
    auto trim = [](std::string& t) {
        size_t a = 0, b = t.size();
        while (a < b && IsBlank(t[a])) ++a;
        while (b > a && IsBlank(t[b - 1])) --b;
        t = t.substr(a, b - a);
    };
    trim(s);
    // At least two characters are needed, or a lone quote would count as both ends. Blanks inside
    // the quotes go as well: " 12 " in quotes gives 12.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        s = s.substr(1, s.size() - 2);
        trim(s);
    }
    *out = s;
    return true;
}

// After the number only blanks, or a ';' comment.
bool RestIsBlank(const char* p) {
    p = SkipSp(p);
    return !*p || *p == ';';
}

// An integer as the INI facility reads it (sign, decimal or 0x hexadecimal,
// 32 bits); base 0 reads it as "%i" does (0 octal too).
bool ParseStrictInt(const std::string& s, int base, int32_t* value) {
    const char* p = s.c_str();
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int b = base;
    // The prefix counts only with a hexadecimal digit after it. A bare "0x" is read as the number
    // 0 followed by 'x', and is refused for the rest.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
        b = 16;
        p += 2;
    } else if (base == 0) {
        // Only base 0 gives a leading zero a meaning: "010" is 8 here and 10 with base 10, and
        // "08" is refused because 8 is no octal digit.
        b = p[0] == '0' ? 8 : 10;
    }
    const char* digits = p;
    uint64_t v = 0;
    for (;; ++p) {
        // 99 is above any base used, so any other character ends the number. In a decimal number
        // the letter 'a' counts 10 and ends it too.
        int d = std::isdigit(static_cast<unsigned char>(*p))   ? *p - '0'
                : std::isxdigit(static_cast<unsigned char>(*p)) ? std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10
                                                                : 99;
        if (d >= b) break;
        v = v * static_cast<uint64_t>(b) + static_cast<uint64_t>(d);
        // Tested after each digit, so v is below 2^32 before the next multiplication and can't
        // overflow its 64 bits.
        if (v > 0xFFFFFFFFull) return false;
    }
    if (p == digits || !RestIsBlank(p)) return false;
    int64_t signedValue = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // Positive values may use all 32 bits and wrap: 0xFFFFFFFF becomes -1. Negative ones go down
    // to -2147483648; -2147483649 is refused.
    if (signedValue < INT32_MIN) return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(signedValue));
    return true;
}

// Returns 1 for a number read, 0 for a missing key and -1 for a wrong text, which is also
// reported. *value changes only with 1, so callers can put a default there first.
int ReadStrictInt(IniStruct* ini, const char* section, const char* key, int base, int32_t* value) {
    std::string s;
    if (!RawNumberText(ini, section, key, &s)) return 0;
    int32_t v = 0;
    if (!ParseStrictInt(s, base, &v)) {
        ReportCfgKeyError(section, key);
        return -1;
    }
    *value = v;
    return 1;
}

}  // namespace

// While set, wrong keys are not written to the log; the reading functions still return -1 for
// them.
bool CfgKeyErrorsQuiet = false;
// Goes up by one with each load that has a file name, including loads that then fail or end in the
// demonstration configuration.
int CfgLoadSerial = 0;

void ReportCfgKeyError(const char* section, const char* key) {
    if (CfgKeyErrorsQuiet) return;
    ReportCfgError("Ошибка загрузки instruments.cfg [%s] %s.", section, key);
}

int ReadCfgInt(IniStruct* ini, const char* section, const char* key, int32_t* value) {
    // Base 10: a leading zero has no meaning, while 0x is still accepted.
    return ReadStrictInt(ini, section, key, 10, value);
}

int ReadCfgIntC(IniStruct* ini, const char* section, const char* key, int32_t* value) {
    // Base 0, as in C source: 0x10 is 16 and 010 is 8.
    return ReadStrictInt(ini, section, key, 0, value);
}

int ReadCfgDouble(IniStruct* ini, const char* section, const char* key, double* value) {
    std::string s;
    if (!RawNumberText(ini, section, key, &s)) return 0;
    const char* p = s.c_str();
    // from_chars doesn't accept a leading plus sign, so it is stepped over here.
    if (*p == '+') ++p;
    double v = 0;
    // from_chars does not look at the locale, so "0,5" stops at the comma.
    auto [end, ec] = std::from_chars(p, s.c_str() + s.size(), v);
    if (ec != std::errc() || end == p || !RestIsBlank(end)) {
        ReportCfgKeyError(section, key);
        return -1;
    }
    *value = v;
    return 1;
}

int ReadCfgTextFit(IniStruct* ini, const char* section, const char* key, char* buffer, size_t size) {
    const char* raw = nullptr;
    if (!ini || !size || Ini_GetPointerToRawString(ini, section, key, &raw) <= 0 || !raw) return 0;
    size_t n = std::strlen(raw);
    // A text that doesn't fit is refused with -1 and the buffer is left as it was; 0 means the key
    // is missing. size includes the terminating zero, so 32 allows 31 characters.
    if (n >= size) return -1;
    std::memcpy(buffer, raw, n + 1);
    return 1;
}

void IniReadInt(IniStruct* ini, const char* section, const char* key, int32_t* value) {
    // The result is dropped: a missing or wrong key leaves *value alone, so the caller must have
    // set a default.
    ReadCfgInt(ini, section, key, value);
}

void IniReadDouble(IniStruct* ini, const char* section, const char* key, double* value) {
    ReadCfgDouble(ini, section, key, value);
}

void IniReadDoubleMs(IniStruct* ini, const char* section, const char* key, double* value) {
    double v = 0;
    // Values above 1.0001 are taken as milliseconds, smaller ones as seconds: 20 gives 0.02, while
    // 0.5 and 1 stay as they are.
    if (ReadCfgDouble(ini, section, key, &v) > 0) *value = v > 1.0001 ? v / 1000.0 : v;
}

// Turns \n and \" into single characters and copies any other backslash as it is. dst needs as
// many bytes as src with its terminating zero. The result counts that zero: the four characters a,
// \, n, b give 4.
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

// Checks a format from the file before it is used with known arguments. It may contain at most
// maxConversions conversions, each ending in one of allowedLetters; a NULL text passes.
int CheckCfgFormat(const char* text, const char* allowedLetters, int maxConversions, int lengthL) {
    if (!text) return 0;
    int conversions = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        // "%%" prints a percent sign and takes no argument, so it isn't counted.
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p == '.') {
            ++p;
            while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        }
        if (lengthL && *p == 'l') ++p;
        // The test for the end comes first because strchr also finds the terminating zero, which
        // would let a text ending in '%' pass. A '*' width is refused by the callers' letter
        // lists, as it would take another argument.
        if (!*p || !std::strchr(allowedLetters, *p)) return -1;
        if (++conversions > maxConversions) return -1;
    }
    return 0;
}

// ===== the loader ===============================================================

int LoadInstrumentsCfg(const char* fileName) {
    // Returns 0 for a loaded file, for one without address entries and for the demonstration
    // configuration; -1 means no file name or not enough memory.
    if (!fileName || !*fileName) return -1;
    // Either global alone shows an earlier configuration, as a record list and the main block's
    // data are made separately.
    if (InstrList || d6483) ReleaseInstrumentsCfg();
    ResetOptionGlobals();
    ++CfgLoadSerial;

    Loader L;
    L.ini = Ini_New(0);
    if (!L.ini) {
        ReportCfgError("Недостаточно памяти для выполнения операции!");
        return -1;
    }
    // Repeated keys are let through here so that the file still loads; WarnUnreadParts names them
    // later.
    Ini_SetDuplicateChecking(L.ini, 0);

    // A bare name is looked for beside the program.
    std::string path = fileName;
    if (!std::strchr(fileName, '/') && !std::strchr(fileName, '\\')) {
        char dir[MAX_PATHNAME_LEN] = "";
        if (GetProjectDir(dir) == 0 && dir[0]) path = std::string(dir) + "/" + fileName;
    }

    if (const int r = Ini_ReadFromFile(L.ini, path.c_str()); r < 0) {
        CfgFilePath[0] = '\0';
        // A file that is there but was refused (a device, a pipe, too large)
        // is named with the reason; a missing one as the station always said.
        if (r == FILE_ERR_NO_MEMORY || r == FILE_ERR_IS_FOLDER || (r == FILE_ERR_ACCESS_DENIED && FileIsDevice(path.c_str())))
            MsgBoxInfo("Файл конфигурации %s не прочитан: %s.\nЗагружается демонстрационная конфигурация.", path.c_str(),
                       FileRefusalReason(path.c_str(), r, CONFIG_FILE_SIZE_MAX).c_str());
        else
            MsgBoxInfo("Файл конфигурации не найден!\nЗагружается демонстрационная конфигурация.");
        Ini_Dispose(L.ini);
        // A fresh, empty INI text lets FinishConfig run unchanged: its reads find no keys and the
        // defaults hold.
        L.ini = Ini_New(0);
        if (!L.ini || !BuildDemoConfig()) {
            ReportCfgError("Недостаточно памяти для выполнения операции!");
            if (L.ini) Ini_Dispose(L.ini);
            // Frees what BuildDemoConfig had made before it gave up.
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
    // Six digits unless the file says otherwise; SetValueDigits is called in both cases.
    int32_t digits = 6;
    IniReadInt(ini, "COMMON", "VALUE_DIGITS", &digits);
    SetValueDigits(digits);
    IniReadInt(ini, "COMMON", "SKIP_CHECK_FIRMWARE", &SkipFirmwareCheck);
    // A second spelling of the same option, read only if the first is missing or 0.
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
            // A full table ends the scan; later files are not looked at.
            if (MetrologyFileCount >= METROLOGY_FILE_MAX) return false;
            int got = ReadCfgTextFit(ini, "METROLOGY", k.c_str(), text, 128);
            if (got < 0) ReportCfgKeyError("METROLOGY", k.c_str());
            if (got > 0) CopyField(MetrologyFiles[MetrologyFileCount++], 128, text);
            return true;
        });

    {
        // [POSPRINT] wins if it has a NAME; otherwise the other spelling of the section is read.
        const char* sec = Ini_ItemExists(ini, "POSPRINT", "NAME") ? "POSPRINT" : "POSPRINTER";
        if (ReadCfgTextFit(ini, sec, "NAME", PosPrinterName, sizeof PosPrinterName) < 0)
            ReportCfgKeyError(sec, "NAME");
    }
    ScanNumbered(
        "TAG%d", true,
        [&](const std::string& k) { return Ini_ItemExists(ini, "OPTSTEPS", k.c_str()) != 0; },
        [&](const std::string& k, int) {
            char tag[256] = "";
            // A step-type key cut to 31 characters would name another type.
            if (ReadCfgTextFit(ini, "OPTSTEPS", k.c_str(), tag, 32) < 0) {
                ReportCfgKeyError("OPTSTEPS", k.c_str());
                return true;
            }
            char key[32];
            CopyField(key, sizeof key, tag);
            // A step type named twice keeps its first entry, and the repeat takes no place in the
            // table.
            for (int i = 0; i < OptStepOverrideCount; ++i)
                if (std::strcmp(OptStepOverrides[i].key, key) == 0) return true;
            if (OptStepOverrideCount >= OPT_STEP_OVERRIDE_MAX) return false;
            StepTypeOverride& o = OptStepOverrides[OptStepOverrideCount++];
            std::memcpy(o.key, key, sizeof o.key);
            // The tag's number is carried over to its switch: TAG2 goes with ENA2, and a bare TAG
            // with ENA. Without that key the step type is disabled.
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
    // The common value sets both voltages, and the separate AC and DC keys are then ignored.
    if (Ini_ItemExists(ini, "COMMON", "EXT_HV_VOLT")) {
        // A refused value leaves both voltages at their defaults.
        if (ReadCfgDouble(ini, "COMMON", "EXT_HV_VOLT", &hv) > 0) ExtHvVoltAc = ExtHvVoltDc = hv;
    } else {
        IniReadDouble(ini, "COMMON", "EXT_HV_VOLT_AC", &ExtHvVoltAc);
        IniReadDouble(ini, "COMMON", "EXT_HV_VOLT_DC", &ExtHvVoltDc);
    }

    // Places in the frame tables are given in the order found, not by the number in the key: MF_LA
    // followed by MF1_LA fill elements 0 and 1. This has to come before the second pass, where
    // ParseAddress copies from these tables.
    int frames = 0;
    ScanNumbered(
        "MF%d_LA", true,
        [&](const std::string& k) { return Ini_ItemExists(ini, "VXICONFIG", k.c_str()) != 0; },
        [&](const std::string& k, int number) {
            if (number >= 16 || frames >= VXI_FRAME_MAX) return false;
            ReadCfgIntC(ini, "VXICONFIG", k.c_str(), &VxiFrameLa[frames]);
            // Keeps everything up to the last underscore, so "MF3_LA" gives "MF3_INTF".
            std::string intf = k.substr(0, k.rfind('_') + 1) + "INTF";
            VxiFrameIntf[frames] = 0;
            ReadCfgIntC(ini, "VXICONFIG", intf.c_str(), &VxiFrameIntf[frames]);
            ++frames;
            return true;
        });

    // First pass: count the address entries and the points.
    int entries = 0;
    // A section counts here only if it has a P1, and its entries are counted up to the first gap,
    // as ReadInstrSection will read them.
    ScanNumbered(
        "INSTR%d", false,
        [&](const std::string& s) { return Ini_ItemExists(ini, s.c_str(), "P1") != 0; },
        [&](const std::string& s, int) {
            for (int n = 1;; ++n) {
                std::string p = "P" + std::to_string(n);
                if (!Ini_ItemExists(ini, s.c_str(), p.c_str())) break;
                ++entries;
            }
            return true;
        });
    // Not an error: the options stay loaded, but InstrList and d6483 remain NULL because
    // FinishConfig isn't run.
    if (entries == 0) {
        WarnUnreadParts(L, path);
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
            // A section without TYPENAME is passed over if it is INSTR, INSTR0 or INSTR1; from
            // INSTR2 on it ends the scan.
            if (!Ini_ItemExists(ini, s.c_str(), "TYPENAME")) return number < 2;
            ReadInstrSection(L, s, number);
            return true;
        });

    WarnUnreadParts(L, path);
    FinishConfig(L);
    // Only now, since FinishConfig still reads [MODE6483], [COMMON] and [XCOMM].
    Ini_Dispose(ini);
    return 0;
}

void ReleaseInstrumentsCfg() {
    ClearChainModel();
    ReleaseContactTables();
    // The main record is normally in the list, but AssignRoles may have made one outside it. This
    // tells the cases apart, so that it is freed exactly once.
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
    // After the records, whose powerKind may still point to these blocks.
    for (void* block : SectionBlocks()) MemFree(block);
    SectionBlocks().clear();
    for (int g = 0; g < InstrTypeGroupCount; ++g) MemFree(InstrTypeGroups[g]);
    InstrTypeGroupCount = 0;
    // Only after all records are freed, because FreeRecord compares their context with this
    // pointer to spare the block.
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
    // Also clears StateInstr and ExtLcrChannel, which would otherwise point into the freed
    // records.
    ResetOptionGlobals();
    CfgFilePath[0] = '\0';
}
