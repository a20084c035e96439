// The shell's special folders, mapped onto XDG folders.
//
// Each folder can be moved by an environment variable (tests do so):
//   user documents        QRX_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR (from the
//                         environment or ~/.config/user-dirs.dirs), else
//                         ~/Documents
//   common documents      QRX_COMMON_DOCUMENTS_DIR, else <common>/Documents
//   common app data       QRX_COMMON_APPDATA_DIR, else <common>/ProgramData
//   user app data         XDG_DATA_HOME, else ~/.local/share
//   temp                  TMPDIR, else /tmp
// <common> is /var/lib/QRX6483 when it can be used, else
// $XDG_DATA_HOME/QRX6483 (the machine has no shared folder for us then).
// Paths are Windows-1251, without a trailing separator.
#pragma once
#include "platform/sys/wintypes.h"

// The folder numbers of the shell's folder queries.
constexpr int CSIDL_PERSONAL = 0x0005;         // user documents
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
constexpr int CSIDL_FLAG_CREATE = 0x8000;      // or'ed in: make the folder

using HRESULT = LONG;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// The folder's path into path (MAX_PATHNAME_LEN bytes); S_OK or E_FAIL.
// window, token and flags are accepted and ignored.
HRESULT SHGetFolderPath(void* window, int csidl, void* token, DWORD flags, char* path);
// TRUE when the path was written; create makes the folder when missing.
BOOL SHGetSpecialFolderPath(void* window, char* path, int csidl, BOOL create);
// Makes the folder with every missing folder along it: ERROR_SUCCESS,
// ERROR_ALREADY_EXISTS when it was there, ERROR_ACCESS_DENIED or
// ERROR_PATH_NOT_FOUND.
int SHCreateDirectoryEx(void* window, const char* path, void* security);
