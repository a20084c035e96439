// The registry as a file-backed store.
//
// Two store files: the user's (HKEY_CURRENT_USER and HKEY_USERS) at
// $QRX_REGISTRY_USER, else $XDG_CONFIG_HOME/QRX6483/registry (~/.config when
// unset); the machine's (HKEY_LOCAL_MACHINE; HKEY_CLASSES_ROOT is its
// "Software\Classes") at $QRX_REGISTRY_MACHINE, else
// /var/lib/QRX6483/registry (the folder movable by $QRX_REGISTRY_STATION),
// else, when that folder cannot be had and holds no store,
// $XDG_DATA_HOME/QRX6483/machine-registry. A store file is read only as a
// regular file of at most SETTINGS_STORE_SIZE_MAX bytes (bounds.h). A store that exists but
// cannot be written gives ERROR_ACCESS_DENIED to every write, as HKLM does for
// a user without administrator rights. A new user's store is made 0600, a
// new machine store 0640 (its owner and the owner's group, the station's); a
// write takes the bits of others (and of the group, for the user's store)
// from an existing file.
//
// Every call sees the file as it is now (another process's writes included);
// a write is made under a lock shared by all processes and replaces the file
// atomically, so no reader ever meets half a store. Lines may end in LF or
// CR LF. A store file that cannot be read, or is not a store, is never
// written over: every call on its keys gives ERROR_ACCESS_DENIED,
// ERROR_REGISTRY_IO_FAILED or ERROR_BADDB until the file is mended.
//
// Names of keys and values compare without regard to case. Texts are
// Windows-1251 in the ANSI calls and UTF-16 in the native ones; the store
// keeps them as Unicode. Results are Win32 codes (wintypes.h): 0 success,
// 2 not found, 5 access denied, 234 more data, 259 no more items.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sys/wintypes.h"

struct RegKeyObject;
using HKEY = RegKeyObject*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights (a handle opened without a write right refuses writes).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// ---- Win32 calls (ANSI: Windows-1251 names and texts) ----------------------
// Reserved, class and security arguments are accepted and ignored. A sub-key
// path uses '\' between its names; NULL or "" is the key itself.

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegOpenKey(HKEY key, const char* subKey, HKEY* result);
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                    REGSAM access, void* security, HKEY* result, DWORD* disposition);
LONG RegCreateKey(HKEY key, const char* subKey, HKEY* result);
LONG RegCloseKey(HKEY key);
LONG RegFlushKey(HKEY key);

// A string value comes back with its terminating NUL (counted in *size).
// data NULL asks for the size only; a too small buffer gives ERROR_MORE_DATA
// and the needed size.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* size);
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD size);
LONG RegDeleteValue(HKEY key, const char* valueName);
// A key with sub-keys is refused (ERROR_ACCESS_DENIED), as on Windows.
LONG RegDeleteKey(HKEY key, const char* subKey);
// The key and everything below it; subKey NULL empties the key itself.
LONG RegDeleteTree(HKEY key, const char* subKey);

// Sub-keys in alphabetical order (case ignored), values in the order made.
// *nameLen: room in name on entry, the length without NUL on return.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLen, DWORD* reserved,
                  char* keyClass, DWORD* classLen, void* lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLen, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* dataLen);
LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classLen, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                     DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptor,
                     void* lastWriteTime);

// ---- the Toolbox's calls: root by number, key by path ---------------------

constexpr int REGKEY_HKCR = 0;
constexpr int REGKEY_HKCU = 1;
constexpr int REGKEY_HKLM = 2;
constexpr int REGKEY_HKU = 3;

// HKEY of a root number 0..3, NULL for any other.
HKEY RegRootKey(int root);

// Writes create the key when it is missing. Another root gives
// ERROR_INVALID_PARAMETER.
LONG RegReadString(int root, const char* subKey, const char* valueName, char* buffer,
                   DWORD bufferSize, DWORD* realSize);
LONG RegWriteString(int root, const char* subKey, const char* valueName, const char* text);
LONG RegReadULong(int root, const char* subKey, const char* valueName, DWORD* value);
LONG RegWriteULong(int root, const char* subKey, const char* valueName, DWORD value);
LONG RegReadBinary(int root, const char* subKey, const char* valueName, BYTE* buffer,
                   DWORD bufferSize, DWORD* realSize);
LONG RegWriteBinary(int root, const char* subKey, const char* valueName, const BYTE* data,
                    DWORD size);
LONG RegQueryInfoOnKey(int root, const char* subKey, DWORD* subKeys, DWORD* values,
                       DWORD* maxSubKeyLen, DWORD* maxValueNameLen, DWORD* maxValueLen);
LONG RegEnumerateKey(int root, const char* subKey, DWORD index, char* name, DWORD nameSize);
LONG RegEnumerateValue(int root, const char* subKey, DWORD index, char* name, DWORD nameSize,
                       DWORD* type, DWORD* dataSize);
// 1 when the key exists, 0 when not.
int RegKeyExists(int root, const char* subKey);
LONG RegEnsureKey(int root, const char* subKey);
LONG RegRemoveValue(int root, const char* subKey, const char* valueName);
// The key and all below it.
LONG RegRemoveKey(int root, const char* subKey);

// ---- native calls: UTF-16 paths "\REGISTRY\MACHINE\..." -------------------
// "\REGISTRY\MACHINE" is HKEY_LOCAL_MACHINE and "\REGISTRY\USER" is
// HKEY_USERS. The counted length of a name is taken as it stands: a name
// whose count includes its terminating zero names a key whose last name ends
// in a zero character, a key that the ANSI calls cannot reach.

using NTSTATUS = int32_t;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003Au);

// A counted UTF-16 text; lengths in bytes.
struct UNICODE_STRING {
    uint16_t Length;
    uint16_t MaximumLength;
    char16_t* Buffer;
};

// The answer of NtQueryValueKey (the partial form, class 2).
constexpr int KeyValuePartialInformation = 2;
struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    BYTE Data[1];
};

NTSTATUS NtOpenKey(HKEY* key, REGSAM access, const UNICODE_STRING* path);
// disposition: REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY (may be NULL).
NTSTATUS NtCreateKey(HKEY* key, REGSAM access, const UNICODE_STRING* path, ULONG* disposition);
// Strings are stored as the UTF-16 given (a trailing zero is not needed).
NTSTATUS NtSetValueKey(HKEY key, const UNICODE_STRING* valueName, ULONG type, const void* data,
                       ULONG size);
// Too little room for the header: STATUS_BUFFER_TOO_SMALL; for the data:
// STATUS_BUFFER_OVERFLOW with the header filled. *resultLength is the room
// needed in both cases.
NTSTATUS NtQueryValueKey(HKEY key, const UNICODE_STRING* valueName, int infoClass, void* info,
                         ULONG length, ULONG* resultLength);
NTSTATUS NtDeleteValueKey(HKEY key, const UNICODE_STRING* valueName);
NTSTATUS NtClose(HKEY key);

// ---- several string values in one write ------------------------------------
// One value of a batch: an open key of either call family (opened with a
// write right), the value's name and its Windows-1251 text (stored REG_SZ).
struct RegStringUpdate {
    HKEY key;
    const char* valueName;
    const char* text;
};
// Writes every value of the batch in one replacement of the store, so that a
// reader meets all of them or none. The keys must lie in one store; a key of
// another store gives ERROR_INVALID_PARAMETER and nothing is written.
LONG RegSetStringValues(const RegStringUpdate* updates, int count);

// ---- the stores' state -------------------------------------------------------
// What is wrong with the two stores as they are now, one line each ending in
// a line feed, Windows-1251; "" when both are sound: a store that is not a
// store, cannot be read, is no regular file or is larger than a store may
// be (its settings are then neither read nor saved until it is mended), and
// a station's machine store this user cannot reach (a store of the user's
// own stands in for it, without the station's operators and settings).
std::string RegStoreProblems();
