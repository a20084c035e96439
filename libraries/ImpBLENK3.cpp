// The reader of the BLENK UUT files (*.ok): one INI section [OK] naming the
// UUT, its connection and chain-list files (beside it, or embedded in the
// file as sections "FILE-<name>"), the tests switched on and their norms.
// A file may be scrambled as a whole by a one-byte XOR mask.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"
#include "platform/ui/ui.h"

namespace {

constexpr char kSection[] = "OK";
// Upper bound on the joined comment in bytes; both the reading loop and the clipping of its last
// part use it.
constexpr size_t kCommentMax = 65535;
// One less than a path buffer, so that a buffer of kReferenceMax + 1 also has room for the
// terminator.
constexpr size_t kReferenceMax = MAX_PATHNAME_LEN - 1;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder of a path with its final separator ("" when it has none).
std::string FolderOf(const char* path) {
    const char* cut = nullptr;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) cut = p;
    return cut ? std::string(path, cut + 1) : std::string();
}

// A leading separator or a drive letter with a colon is enough, so "C:a.cha" counts as absolute
// too. path[1] is read only after path[0] proved to be a letter, which keeps an empty string from
// being read past its end.
bool IsAbsolute(const char* path) {
    if (IsSeparator(path[0])) return true;
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

// Copies exactly n bytes and adds a terminator, so the source needs none. The caller owns the
// block and releases it with MemFree; nullptr means there was no memory.
char* HeapCopy(const char* text, size_t n) {
    char* copy = static_cast<char*>(MemAlloc(MEM_HERE, n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Parses into a throwaway IniText, so a failed trial leaves nothing behind in the object the
// caller is filling.
bool HasOkSection(const std::string& bytes) {
    IniText ini = Ini_New(0);
    if (!ini) return false;
    const bool ok = Ini_ReadFromBuffer(ini, bytes.data(), bytes.size()) == 0 && Ini_SectionExists(ini, kSection);
    Ini_Dispose(ini);
    return ok;
}

void GetUInt(IniText ini, const char* tag, uint32_t* value) {
    // Only a positive result is stored, so a missing or unreadable key leaves the field as it was.
    // Defaults set before the call rely on this.
    unsigned int v = *value;
    if (Ini_GetUInt(ini, kSection, tag, &v) > 0) *value = v;
}
void GetInt(IniText ini, const char* tag, int32_t* value) {
    int v = *value;
    if (Ini_GetInt(ini, kSection, tag, &v) > 0) *value = v;
}
// A code that is there but no number reads as 0.
void GetCode(IniText ini, const char* tag, int32_t* value) {
    int v = 0;
    const int r = Ini_GetInt(ini, kSection, tag, &v);
    if (r > 0) *value = v;
    else if (r == INI_ERR_NOT_A_NUMBER) *value = 0;
}
// The field itself is handed over and the result is ignored, unlike in the integer readers above.
void GetDouble(IniText ini, const char* tag, double* value) { Ini_GetDouble(ini, kSection, tag, value); }
// Missing: 0.0; there but no number: the fallback.
void GetDoubleOr(IniText ini, const char* tag, double* value, double fallback) {
    *value = 0.0;
    if (Ini_GetDouble(ini, kSection, tag, value) == INI_ERR_NOT_A_NUMBER) *value = fallback;
}

}  // namespace

// The result points into the argument and lives only as long as it does. Null gives "", and so
// does a path that ends in a separator.
const char* FileNamePart(const char* path) {
    if (!path) return "";
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    return name;
}

// Fills ini from the file, unscrambling it first when needed. A negative result means ini must not
// be used.
int ReadOkIni(IniText ini, const char* path) {
    std::string bytes;
    const int r = SysReadRegularFile(path, &bytes, OK_FILE_SIZE_MAX);
    if (r == FILE_ERR_NO_MEMORY) return -12;
    if (r != 0) return r;
    // The mask is not known: a file that reads as an [OK] file is plain;
    // otherwise its first byte is the scrambled '[' and gives the mask.
    if (!HasOkSection(bytes)) {
        // A first byte that already is '[' would give a mask of 0 and change nothing, and an empty
        // file has no first byte to take a mask from.
        if (bytes.empty() || bytes[0] == '[') return -1;
        // '[' is 0x5B: a first byte of 0x7A gives the mask 0x21, and 0x7A ^ 0x21 is 0x5B again.
        // This holds only for a file whose plain text starts with '['.
        const unsigned char mask = static_cast<unsigned char>(bytes[0]) ^ static_cast<unsigned char>('[');
        for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ mask);
        // The mask was a guess from one byte, so the unscrambled text has to prove itself as an
        // [OK] file.
        if (!HasOkSection(bytes)) return -1;
    }
    return Ini_ReadFromBuffer(ini, bytes.data(), bytes.size());
}

// Joins the values L0, L1, ... of the section with nothing put between them. The first missing
// number ends the text: with L0 and L2 present, only L0 is read.
char* ReadEmbeddedFile(IniText ini, const char* name) {
    std::string section = std::string("FILE-") + (name ? name : "");
    std::string text;
    for (int i = 0;; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "L%d", i);
        const char* line = nullptr;
        if (Ini_GetPointerToRawString(ini, section.c_str(), tag, &line) <= 0 || !line) break;
        // Cannot wrap below zero, because the loop ends as soon as the text reaches the maximum.
        const size_t room = OK_EMBEDDED_TEXT_MAX - text.size();
        text.append(line, std::min(std::strlen(line), room));
        if (text.size() >= OK_EMBEDDED_TEXT_MAX) break;
    }
    // A missing section and an empty one both give nullptr, the same as a reference that is not
    // there.
    if (text.empty()) return nullptr;
    return HeapCopy(text.data(), text.size());
}

// Each read failure becomes -1 after a message with the path, so callers need not report it again.
int OpenOkReferencedFile(const char* path, std::string* bytes) {
    if (SysReadRegularFile(path, bytes, OK_FILE_SIZE_MAX) == 0) return 0;
    MessagePopup("Ошибка открытия файла", path);
    return -1;
}

// Returns a heap text that the record comes to own, or nullptr. It reads record->style and
// record->path, so both must be set before the first call.
char* ReadOkReferencedText(OkFileRecord* record, IniText ini, const char* key) {
    char value[kReferenceMax + 1] = "";
    if (Ini_GetRawStringIntoBuffer(ini, kSection, key, value, sizeof value) <= 0 || !value[0]) return nullptr;
    if (record->style == 1) return ReadEmbeddedFile(ini, FileNamePart(value));
    // Relative references are taken from the *.ok file's folder, whatever
    // the current folder is.
    std::string path = IsAbsolute(value) ? std::string(value) : FolderOf(record->path) + value;
    std::string bytes;
    if (OpenOkReferencedFile(path.c_str(), &bytes) != 0) return nullptr;
    return HeapCopy(bytes.data(), bytes.size());
}

// Returns a record to be released with FreeOkFile, or nullptr if the file could not be read as an
// [OK] file or memory ran out. A referenced file that fails to open does not stop the reading; its
// text just stays null.
OkFileRecord* ReadOkFile(const char* path) {
    if (!path || !*path) return nullptr;
    IniText ini = Ini_New(0);
    if (!ini) return nullptr;
    Ini_SetDuplicateChecking(ini, 1);
    if (ReadOkIni(ini, path) < 0) {
        Ini_Dispose(ini);
        return nullptr;
    }
    // The zeroed block is what gives fields without a preset their 0 when the key is missing, and
    // texts not found their null.
    auto* r = static_cast<OkFileRecord*>(MemCalloc(MEM_HERE, sizeof(OkFileRecord)));
    if (!r) {
        Ini_Dispose(ini);
        return nullptr;
    }
    std::snprintf(r->path, sizeof r->path, "%s", path);

    char style[64] = "";
    Ini_GetStringIntoBuffer(ini, kSection, "OK_STYLE", style, sizeof style);
    // Style 1 means embedded files; a missing key or another value gives 0, files beside the *.ok.
    r->style = CompareNamesNoCase(style, "OK_VER_2") == 0 ? 1 : 0;
    Ini_GetStringIntoBuffer(ini, kSection, "OK_Name", r->name, sizeof r->name);
    std::string comment;
    bool anyComment = false;
    // Parts are numbered from 0 without gaps; the first missing one ends the comment.
    for (int i = 0; comment.size() < kCommentMax; ++i) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "COMMENT_%d", i);
        char* part = nullptr;
        if (Ini_GetStringCopy(ini, kSection, tag, &part) <= 0 || !part) break;
        anyComment = true;
        // Clips the part that crosses the limit: with 65530 bytes gathered, only 5 more are taken.
        comment.append(part, std::min(std::strlen(part), kCommentMax - comment.size()));
        std::free(part);
    }
    // A comment that is present but empty becomes "", while one that is absent stays null.
    if (anyComment) r->comment = HeapCopy(comment.data(), comment.size());

    r->connectText = ReadOkReferencedText(r, ini, "CONNECTFILE");
    static const struct {
        const char* key;
        int index;
    } kChainFiles[] = {{"CHAINFILE", OK_CHA_COMMON},       {"MEAS_CHAINFILE", OK_CHA_MEAS},
                       {"R_CHAINFILE", OK_CHA_R},          {"KZ_CHAINFILE", OK_CHA_KZ},
                       {"RIZ_CHAINFILE", OK_CHA_RIZ},      {"PRIZ_CHAINFILE", OK_CHA_PRIZ},
                       {"DIOD_CHAINFILE", OK_CHA_DIOD}};
    for (const auto& f : kChainFiles) r->chainTexts[f.index] = ReadOkReferencedText(r, ini, f.key);

    GetUInt(ini, "ITOGLOG", &r->ITOGLOG);
    GetUInt(ini, "ITOGLOG_SN", &r->ITOGLOG_SN);
    Ini_GetStringIntoBuffer(ini, kSection, "ITOGLOG_TXT", r->ITOGLOG_TXT, sizeof r->ITOGLOG_TXT);
    GetDouble(ini, "R_DIFF", &r->R_DIFF);
    GetDouble(ini, "C_DIFF", &r->C_DIFF);
    GetInt(ini, "ZERKA4WIRE", &r->ZERKA4WIRE);
    GetInt(ini, "TEST_R", &r->TEST_R);
    GetInt(ini, "TEST_KZ", &r->TEST_KZ);
    GetInt(ini, "TEST_RIZ", &r->TEST_RIZ);
    GetInt(ini, "TEST_PRIZ", &r->TEST_PRIZ);
    GetCode(ini, "TEST_DIOD", &r->TEST_DIOD);
    GetCode(ini, "POLAR_R", &r->POLAR_R);
    GetCode(ini, "POLAR_KZ", &r->POLAR_KZ);
    GetCode(ini, "POLAR_RIZ", &r->POLAR_RIZ);
    GetCode(ini, "POLAR_PRIZ", &r->POLAR_PRIZ);
    // Set before the reads because GetUInt keeps the old value when the key is missing; these
    // flags are therefore on unless the file says otherwise.
    r->KZ_DOFAST = r->RIZ_DOFAST = r->PRIZ_DOFAST = 1;
    GetUInt(ini, "KZ_DOFAST", &r->KZ_DOFAST);
    GetUInt(ini, "RIZ_DOFAST", &r->RIZ_DOFAST);
    GetUInt(ini, "PRIZ_DOFAST", &r->PRIZ_DOFAST);
    GetInt(ini, "RIZ_MAXCHAINS", &r->RIZ_MAXCHAINS);
    GetUInt(ini, "RIZ_ALLPOINTS", &r->RIZ_ALLPOINTS);
    GetUInt(ini, "R_ALLPOINTS", &r->R_ALLPOINTS);
    GetDouble(ini, "tstR_N", &r->tstR_N);
    GetDouble(ini, "tstKZ_N", &r->tstKZ_N);
    GetDouble(ini, "tstRIZ_N", &r->tstRIZ_N);
    // The record holds the norm scaled up: 20 in the file becomes 20000000 here. The scaling must
    // stay after the read and happen once.
    r->tstRIZ_N *= 1e6;
    r->R_Aper = 0.002;
    r->R_Delay = -1.0;
    GetDouble(ini, "R_Aper", &r->R_Aper);
    GetDouble(ini, "R_Delay", &r->R_Delay);
    r->RIZ_Delay = -1.0;
    r->RIZ_Aper = 0.02;
    GetDouble(ini, "RIZ_U", &r->RIZ_U);
    GetDouble(ini, "RIZ_Rize", &r->RIZ_Rize);
    GetDouble(ini, "RIZ_Delay", &r->RIZ_Delay);
    GetDouble(ini, "RIZ_Aper", &r->RIZ_Aper);
    GetDouble(ini, "PRIZ_U", &r->PRIZ_U);
    GetInt(ini, "PRIZ_AcDc", &r->PRIZ_AcDc);
    GetDouble(ini, "PRIZ_Time", &r->PRIZ_Time);
    GetDouble(ini, "PRIZ_Rize", &r->PRIZ_Rize);
    // With no key the current is 0.0, with "abc" it is 10.0, with "5" it is 5.0.
    GetDoubleOr(ini, "TEST_DIOD_I", &r->TEST_DIOD_I, 10.0);
    GetDoubleOr(ini, "TEST_DIOD_U", &r->TEST_DIOD_U, 2.5);
    GetDoubleOr(ini, "TEST_DIOD_UREV", &r->TEST_DIOD_UREV, 2.5);
    Ini_Dispose(ini);

    // The *.ok file's folder stays the current one: the file dialogs that
    // follow open there, as the engineer expects of an imported UUT.
    const std::string folder = FolderOf(r->path);
    // A path without a separator has no folder to go to, so the current one is left alone.
    if (!folder.empty()) SetDir(folder.c_str());
    return r;
}

// Each text is a separate heap copy, so each is released once, before the record that points to
// it. Null is accepted.
void FreeOkFile(OkFileRecord* record) {
    if (!record) return;
    MemFree(record->comment);
    MemFree(record->connectText);
    for (char* t : record->chainTexts) MemFree(t);
    MemFree(record);
}
