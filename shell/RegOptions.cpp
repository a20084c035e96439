// The machine-wide options (section COMMON) and the administration values
// (the key ADMIN, reached only through the native calls) of the registry.
//
// Passwords are stored as one-way digests: AP holds the administrator's
// digest, GOPSP one line per operator, the privilege digit followed by the
// operator's digest. Values a station wrote in the older scrambled forms are
// read once and written back as digests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/ini.h"
#include "platform/sys/pwhash.h"
#include "platform/sys/registry.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"

const char RegOptionsKey[] = "Software\\Korvant\\DIDO6483\\QRX6483";
const char RegAdminKeyPath[] = "\\REGISTRY\\MACHINE\\Software\\Korvant\\DIDO6483\\QRX6483\\ADMIN";
static const char kCommonKey[] = "Software\\Korvant\\DIDO6483\\QRX6483\\COMMON";

// ---- COMMON ------------------------------------------------------------------
// (the options the executor reads are kept in steps/StepState.cpp)
int32_t LOG_STYLE = 0;

// ---- ADMIN -------------------------------------------------------------------
int32_t LoginAlways = 1;
int32_t AdminEditsOpers = 1;
int32_t OperPasswords = 1;
int32_t OpersNoDelLog = 0;
int32_t AdminLogDays = 100;
char AdminPassword[128] = "";
char EnteredAdminPassword[128] = "";
int32_t OperPasswordsLost = 0;

namespace {

constexpr size_t kBigText = 1024 * 1024;

// The older scrambled forms: the header's mask (0x98 is no character of
// Windows-1251, so no text byte becomes a zero), the operator lines' mask,
// the administrator password's rotation and its mask when F0 is absent.
constexpr unsigned char kHeaderMask = 0x98;
constexpr unsigned char kLegacyOpersMask = 0x80;
constexpr int kLegacyApRotation = 3;
constexpr unsigned char kLegacyApMaskNoF0 = 0x5A;

void CopyCut(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// Blanks and control characters only: stored and read as empty.
void EmptyIfBlank(char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p > 0x20) return;
    text[0] = '\0';
}

// COMMON as one INI section, read value by value (the key beside it that only
// the native calls reach is no section of ours). Absent key: empty section.
int ReadCommon(IniText ini) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kCommonKey, 0, KEY_READ, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return 0;
    if (rc) return -1;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLen = sizeof name, type = 0, size = 0;
        rc = RegEnumValue(key, i, name, &nameLen, nullptr, &type, nullptr, &size);
        if (rc == ERROR_NO_MORE_ITEMS) {
            rc = 0;
            break;
        }
        if (rc == ERROR_MORE_DATA) continue;  // a name too long is none of ours
        if (rc) break;
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        std::vector<BYTE> data(size + 1, 0);
        DWORD got = size;
        if ((rc = RegQueryValueEx(key, name, nullptr, &type, data.data(), &got)) != 0) break;
        Ini_PutRawString(ini, "COMMON", name, reinterpret_cast<const char*>(data.data()));
    }
    RegCloseKey(key);
    return rc ? -1 : 0;
}

void GetText(IniText ini, const char* tag, char* out, size_t size) {
    Ini_GetRawStringIntoBuffer(ini, "COMMON", tag, out, size);
}
void GetInt(IniText ini, const char* tag, int32_t* value) {
    int v = 0;
    if (Ini_GetInt(ini, "COMMON", tag, &v) > 0) *value = v;
}
void GetIntOr(IniText ini, const char* tag, int32_t* value, int32_t absent) {
    if (!Ini_ItemExists(ini, "COMMON", tag)) *value = absent;
    else GetInt(ini, tag, value);
}

void DimListItems() {
    int dim = OK_FILES_ROOT[0] ? 0 : 1;
    SetMainMenuItemDimmed(MENU_MAIN, MNU_FILE_LIST, dim);
    SetMainMenuItemDimmed(MENU_MAIN, MNU_FILE_LIST_FIND, dim);
}

void SetStyle() {
    if (LOG_STYLE < 0 || LOG_STYLE >= 9) LOG_STYLE = 0;
    FaultWords = FaultWordTable[LOG_STYLE];
}

std::string OperatorNamesText() {
    std::string s;
    for (const OperatorRecord& o : GlobalOpers) s += std::string(o.name) + "\n";
    return s;
}

// GOPSP: one line per operator, the privilege digit and the digest.
std::string OperatorPasswordsText() {
    std::string s;
    for (const OperatorRecord& o : GlobalOpers) {
        int p = o.privilege >= 0 && o.privilege <= 9 ? o.privilege : 2;
        s += static_cast<char>('0' + p);
        s += o.password;
        s += '\n';
    }
    return s;
}

unsigned char RotateLeft(unsigned char b, int n) { return static_cast<unsigned char>((b << n) | (b >> (8 - n))); }
unsigned char RotateRight(unsigned char b, int n) { return static_cast<unsigned char>((b >> n) | (b << (8 - n))); }

// The digest of a password read in clear from an older form; the clear text
// is wiped.
void DigestOf(std::string& clear, char* digest, size_t size) {
    char d[PASSWORD_DIGEST_SIZE] = "";
    if (clear.empty() || PasswordHash(clear.c_str(), d) != 0) d[0] = '\0';
    SecureWipe(clear.data(), clear.size());
    clear.clear();
    CopyCut(digest, size, d);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The older AP: two hexadecimal digits per character, each byte rotated and
// masked; reading stops at the first incomplete pair.
std::string LegacyAdminPassword(const char* text, unsigned char mask) {
    std::string clear;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        clear += static_cast<char>(RotateRight(static_cast<unsigned char>((hi << 4 | lo) ^ mask), kLegacyApRotation));
    }
    return clear;
}

// A GOPSP in the older form starts its lines with a masked digit; the new
// form with a plain one.
bool IsLegacyOperatorsText(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        size_t p = pos;
        while (p < nl && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (p < nl && !(text[p] >= '0' && text[p] <= '9')) return true;
        pos = nl + 1;
    }
    return false;
}

// Fills the operators' privileges and digests; true when an older form was
// converted (and wants writing back).
bool ReadOperatorPasswords(std::string text) {
    bool legacy = IsLegacyOperatorsText(text);
    if (legacy)
        for (char& c : text)
            if (static_cast<unsigned char>(c) > 0x20) c = static_cast<char>(c ^ kLegacyOpersMask);
    size_t pos = 0;
    for (OperatorRecord& o : GlobalOpers) {
        if (pos >= text.size()) break;
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        size_t p = pos;
        while (p < nl && (text[p] == ' ' || text[p] == '\t')) ++p;
        o.privilege = 0;
        if (p < nl && text[p] >= '0' && text[p] <= '9') o.privilege = text[p++] - '0';
        std::string rest = text.substr(p, nl - p);
        if (legacy) {
            if (rest.size() > 63) rest.resize(63);
            DigestOf(rest, o.password, sizeof o.password);
        } else {
            CopyCut(o.password, sizeof o.password, rest.c_str());
        }
        pos = nl + 1;
    }
    SecureWipe(text.data(), text.size());
    return legacy;
}

struct AdminKey {
    uintptr_t key = 0;
    explicit AdminKey(int write) : key(NtRegOpenKey(write, RegAdminKeyPath)) {}
    ~AdminKey() {
        if (key) NtRegCloseKey(key);
    }
    // false when absent
    bool Get(const char* name, std::string* out, int size) const {
        std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
        if (NtRegGetString(key, name, size + 1, buf.data()) != STATUS_SUCCESS) return false;
        *out = buf.data();
        return true;
    }
};

int32_t g_lastMaskRandom = -1;

}  // namespace

// ---- the rights flags --------------------------------------------------------

int32_t RightsFlagsWord() {
    return (WorkOnlyMode ? 1 : 0) | (LoginAlways ? 2 : 0) | (AdminEditsOpers ? 4 : 0) | (OperPasswords ? 8 : 0) |
           (AskOperatorName ? 16 : 0) | (OpersNoDelLog ? 32 : 0) | (LOG_ENCODE ? 64 : 0);
}

void SetRightsFlags(int32_t w) {
    WorkOnlyMode = w & 1 ? 1 : 0;
    LoginAlways = w & 2 ? 1 : 0;
    AdminEditsOpers = w & 4 ? 1 : 0;
    OperPasswords = w & 8 ? 1 : 0;
    AskOperatorName = w & 16 ? 1 : 0;
    OpersNoDelLog = w & 32 ? 1 : 0;
    LOG_ENCODE = w & 64 ? 1 : 0;
}

std::string MaskRightsWord(int32_t word) {
    static std::minstd_rand gen(static_cast<unsigned>(Timer() * 1000.0) ^ static_cast<unsigned>(std::rand()));
    int32_t r;
    do r = static_cast<int32_t>(gen() % 32768);
    while (r == g_lastMaskRandom);  // two writes in a row never look alike
    g_lastMaskRandom = r;
    int32_t v = static_cast<int32_t>((static_cast<uint32_t>(r) << 16) | ((static_cast<uint32_t>(word) ^ r) & 0xFFFF));
    return std::to_string(v);
}

int32_t UnmaskRightsWord(const char* text) {
    long v = std::strtol(text ? text : "0", nullptr, 10);
    uint32_t u = static_cast<uint32_t>(v);
    uint32_t m = (u >> 16) & 0xFFFF;
    return static_cast<int32_t>((u & 0xFFFF) ^ m);
}

std::string ScrambleHeaderText(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(c ^ kHeaderMask);
    return out;
}

// ---- COMMON ------------------------------------------------------------------

int GetGlobalRegistryOptions() {
    IniText ini = Ini_New(0);
    if (!ini) return -1;
    if (ReadCommon(ini) != 0) {
        if (SpyTrace) SpyTrace(32, "%s", " bad read registry");
        Ini_Dispose(ini);
        return -1;
    }
    GetText(ini, "OK_FILES_ROOT", OK_FILES_ROOT, sizeof OK_FILES_ROOT);
    GetText(ini, "LOG_FILES_ROOT", LOG_FILES_ROOT, sizeof LOG_FILES_ROOT);
    GetText(ini, "LOG_FILES_XROOT", LOG_FILES_XROOT, sizeof LOG_FILES_XROOT);
    GetIntOr(ini, "LOG_WIN_CLEAR", &LOG_WIN_CLEAR, 1);
    GetInt(ini, "LOG_COMMON_CLEAR", &LOG_COMMON_CLEAR);
    GetInt(ini, "LOG_STYLE", &LOG_STYLE);
    GetIntOr(ini, "LOG_ERRCOLOR", &LogErrColor, 0xD0);
    GetIntOr(ini, "LOG_ERRBOLD", &LogErrBold, 0);
    GetIntOr(ini, "LOG_WARNCOLOR", &LogWarnColor, 0x70E0);
    GetIntOr(ini, "LOG_WARNBOLD", &LogWarnBold, 0);
    GetIntOr(ini, "LOG_FILES_TXTRTF", &LOG_FILES_TXTRTF, 1);
    if (LOG_FILES_TXTRTF == 0) LOG_FILES_TXTRTF = 1;
    GetInt(ini, "THEME_HV_MSG", &THEME_HV_MSG);
    GetInt(ini, "THEME_HV_PICT", &THEME_HV_PICT);
    GetInt(ini, "THEME_TESTPICRING", &THEME_TESTPICRING);
    GetInt(ini, "THEME_ALLREADY", &THEME_ALLREADY);
    GetInt(ini, "THEME_TESTREADY", &THEME_TESTREADY);
    int32_t digits = 6;
    GetInt(ini, "VALDIGITS", &digits);
    SetValueDigits(digits);

    GlobalOpers.clear();
    std::string names(kBigText, '\0');
    GetText(ini, "GLOBAL_OPERS", names.data(), names.size());
    if (names[0]) ParseOperatorNames(&GlobalOpers, names.c_str());

    GetText(ini, "GLOBAL_OPERATOR", CurGlobalOperator, sizeof CurGlobalOperator);
    GetInt(ini, "LOG_TEMPLATE", &LOG_TEMPLATE);
    GetText(ini, "LOG_TEMPL_FILE", LOG_TEMPL_FILE, sizeof LOG_TEMPL_FILE);
    GetText(ini, "RES_MSG_ALLNORM", RES_MSG_ALLNORM, sizeof RES_MSG_ALLNORM);
    GetText(ini, "RES_MSG_NOTNORM", RES_MSG_NOTNORM, sizeof RES_MSG_NOTNORM);
    GetText(ini, "POSPRINT_MSG_ALLNORM", POSPRINT_MSG_ALLNORM, sizeof POSPRINT_MSG_ALLNORM);
    GetText(ini, "POSPRINT_MSG_NOTNORM", POSPRINT_MSG_NOTNORM, sizeof POSPRINT_MSG_NOTNORM);
    for (char* t : {RES_MSG_ALLNORM, RES_MSG_NOTNORM, POSPRINT_MSG_ALLNORM, POSPRINT_MSG_NOTNORM}) EmptyIfBlank(t);
    GetInt(ini, "POSPRINT_LEVEL", &POSPRINT_LEVEL);
    GetInt(ini, "POSPRINT_SAVE", &POSPRINT_SAVE);
    GetInt(ini, "POSPRINT_SAVEMODE", &POSPRINT_SAVEMODE);
    GetText(ini, "POSPRINT_FOLDER", POSPRINT_FOLDER, sizeof POSPRINT_FOLDER);
    GetText(ini, "POSPRINT_TEMPL_FILE", POSPRINT_TEMPL_FILE, sizeof POSPRINT_TEMPL_FILE);
    SetStyle();
    Ini_Dispose(ini);
    DimListItems();
    return 0;
}

int SetGlobalRegistryOptions() {
    IniText ini = Ini_New(0);
    if (!ini) return -1;
    auto text = [&](const char* tag, const char* v) { Ini_PutRawString(ini, "COMMON", tag, v); };
    auto num = [&](const char* tag, int v) { Ini_PutRawString(ini, "COMMON", tag, std::to_string(v).c_str()); };
    for (char* t : {RES_MSG_ALLNORM, RES_MSG_NOTNORM, POSPRINT_MSG_ALLNORM, POSPRINT_MSG_NOTNORM}) EmptyIfBlank(t);
    text("OK_FILES_ROOT", OK_FILES_ROOT);
    text("LOG_FILES_ROOT", LOG_FILES_ROOT);
    text("LOG_FILES_XROOT", LOG_FILES_XROOT);
    num("LOG_WIN_CLEAR", LOG_WIN_CLEAR);
    num("LOG_COMMON_CLEAR", LOG_COMMON_CLEAR);
    num("LOG_STYLE", LOG_STYLE);
    num("LOG_ERRCOLOR", LogErrColor);
    num("LOG_ERRBOLD", LogErrBold);
    num("LOG_WARNCOLOR", LogWarnColor);
    num("LOG_WARNBOLD", LogWarnBold);
    num("LOG_FILES_TXTRTF", LOG_FILES_TXTRTF);
    num("THEME_HV_MSG", THEME_HV_MSG);
    num("THEME_HV_PICT", THEME_HV_PICT);
    num("THEME_TESTPICRING", THEME_TESTPICRING);
    num("THEME_ALLREADY", THEME_ALLREADY);
    num("THEME_TESTREADY", THEME_TESTREADY);
    num("VALDIGITS", GetValueDigits());
    text("GLOBAL_OPERS", OperatorNamesText().c_str());
    text("GLOBAL_OPERATOR", CurGlobalOperator);
    num("LOG_TEMPLATE", LOG_TEMPLATE);
    text("LOG_TEMPL_FILE", LOG_TEMPL_FILE);
    text("RES_MSG_ALLNORM", RES_MSG_ALLNORM);
    text("RES_MSG_NOTNORM", RES_MSG_NOTNORM);
    num("POSPRINT_LEVEL", POSPRINT_LEVEL);
    num("POSPRINT_SAVE", POSPRINT_SAVE);
    num("POSPRINT_SAVEMODE", POSPRINT_SAVEMODE);
    text("POSPRINT_FOLDER", POSPRINT_FOLDER);
    text("POSPRINT_TEMPL_FILE", POSPRINT_TEMPL_FILE);
    text("POSPRINT_MSG_ALLNORM", POSPRINT_MSG_ALLNORM);
    text("POSPRINT_MSG_NOTNORM", POSPRINT_MSG_NOTNORM);
    SetStyle();
    if (SpyTrace) SpyTrace(32, "%s", " WriteToRegistry");
    int rc = WriteIniIntoReg(ini, REGKEY_HKLM, RegOptionsKey, 0);
    Ini_Dispose(ini);
    DimListItems();
    if (rc == ERROR_ACCESS_DENIED)
        MsgBoxInfo("%s", "Для изменения глобальных параметров требуются права админстратора Windows!");
    // A refused write is a failure the caller hears of: the options stay
    // changed in memory for this run only.
    return rc == 0 ? 0 : -1;
}

int SetCurGlobalOperator() {
    if (SpyTrace) SpyTrace(32, "%s", "SetCurGlobalOperator");
    return RegWriteString(REGKEY_HKLM, kCommonKey, "GLOBAL_OPERATOR", CurGlobalOperator) == 0 ? 0 : -1;
}

// ---- ADMIN -------------------------------------------------------------------

int GetHiddenRegistryOptions() {
    if (SpyTrace) SpyTrace(32, "%s", "GetHiddenRegistryOptions");
    AdminKey admin(0);
    if (!admin.key) return -1;
    bool convert = false;

    // The passwords and privileges belong to the names only when the counts agree.
    OperPasswordsLost = 0;
    if (!GlobalOpers.empty()) {
        std::string n, text;
        bool counted = admin.Get("NGOPS", &n, 32) && std::atoi(n.c_str()) == static_cast<int>(GlobalOpers.size());
        if (counted && admin.Get("GOPSP", &text, static_cast<int>(kBigText))) {
            convert = ReadOperatorPasswords(text) || convert;
        } else {
            // Names without their passwords: nobody gets more than an
            // operator's rights until the administrator sets them again.
            for (OperatorRecord& o : GlobalOpers) {
                o.password[0] = '\0';
                o.privilege = 2;
            }
            OperPasswordsLost = 1;
        }
    }
    std::string f0;
    unsigned char apMask = kLegacyApMaskNoF0;
    if (admin.Get("F0", &f0, 32)) {
        SetRightsFlags(UnmaskRightsWord(f0.c_str()));
        apMask = static_cast<unsigned char>((static_cast<uint32_t>(std::strtol(f0.c_str(), nullptr, 10)) >> 16) & 0xFF);
    } else {
        LoginAlways = AdminEditsOpers = OperPasswords = 1;
        AskOperatorName = OpersNoDelLog = LOG_ENCODE = 0;
    }
    if (ReportViewerPanel > 0) SetCtrlAttribute(ReportViewerPanel, ILOGP_CLOSEDELETE, ATTR_VISIBLE, OpersNoDelLog ? 0 : 1);
    std::string v;
    AdminLogDays = admin.Get("LODS", &v, 32) ? std::atoi(v.c_str()) : 100;
    if (admin.Get("AP", &v, 4096)) {
        if (v.empty() || IsPasswordDigest(v.c_str())) {
            CopyCut(AdminPassword, sizeof AdminPassword, v.c_str());
        } else {
            std::string clear = LegacyAdminPassword(v.c_str(), apMask);
            DigestOf(clear, AdminPassword, sizeof AdminPassword);
            convert = true;
        }
    }
    AdminHeaderLine[0] = '\0';
    if (admin.Get("SLHDR", &v, 4094)) CopyCut(AdminHeaderLine, sizeof AdminHeaderLine, ScrambleHeaderText(v).c_str());
    if (SpyTrace) SpyTrace(32, "%s", " finish...\n\n");
    // An older scrambled form is rewritten as digests at once.
    if (convert) SetHiddenRegistryOptions();
    return 0;
}

namespace {

// The administration values, and optionally the operator names beside them,
// in one write.
int WriteAdmin(bool withNames, bool withOperator) {
    AdminKey admin(1);
    if (!admin.key) return -1;
    HKEY common = nullptr;
    if ((withNames || withOperator) &&
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, kCommonKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &common, nullptr))
        return -1;
    HKEY adminKey = reinterpret_cast<HKEY>(admin.key);
    std::string f0 = MaskRightsWord(RightsFlagsWord()), lods = std::to_string(AdminLogDays),
                header = ScrambleHeaderText(AdminHeaderLine), count = std::to_string(GlobalOpers.size()),
                opers = OperatorPasswordsText(), names = OperatorNamesText();
    std::vector<RegStringUpdate> batch = {
        {adminKey, "F0", f0.c_str()},         {adminKey, "LODS", lods.c_str()},
        {adminKey, "AP", AdminPassword},      {adminKey, "SLHDR", header.c_str()},
        {adminKey, "NGOPS", count.c_str()},   {adminKey, "GOPSP", opers.c_str()},
    };
    if (withNames) batch.push_back({common, "GLOBAL_OPERS", names.c_str()});
    if (withOperator) batch.push_back({common, "GLOBAL_OPERATOR", CurGlobalOperator});
    LONG rc = RegSetStringValues(batch.data(), static_cast<int>(batch.size()));
    if (common) RegCloseKey(common);
    return rc == 0 ? 0 : -1;
}

}  // namespace

int SetHiddenRegistryOptions() {
    if (SpyTrace) SpyTrace(32, "%s", "SetHiddenRegistryOptions");
    // The names go with their passwords, so that no reader meets one without the other.
    return WriteAdmin(true, false);
}

int SaveOperatorList() { return WriteAdmin(true, true); }
