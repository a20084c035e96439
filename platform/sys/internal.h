// Helpers shared by the sources of platform/sys; not for use outside it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sysi {

// Windows-1251 path to the UTF-8 path on disk, '\' as '/'.
std::string DiskPath(std::string_view path);
// UTF-8 text from the system (a path, an environment value) to Windows-1251.
std::string FromDisk(std::string_view utf8);

// The run time's file error code of an errno value.
int FileErrFromErrno(int e);
// The system's error behind this thread's last FILE_ERR code.
extern thread_local int LastFileErrno;

// Folder of the running program, UTF-8, no trailing '/'.
const std::string& ProgramDirUtf8();

// Case folding of one Windows-1251 byte (Latin and Cyrillic to capitals).
unsigned char FoldByte(unsigned char c);
std::string Fold(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);
// '*' and '?' against a name, case ignored; a trailing ".*" also matches a
// name without a dot, as the Windows file search does.
bool WildMatch(std::string_view pattern, std::string_view name);

// UTF-8 <-> UTF-16 (unpaired surrogates and malformed bytes become U+FFFD).
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
// Case folding of a UTF-8 name (ASCII and Cyrillic), for comparing names.
std::string FoldUtf8(std::string_view s);

// Environment variable or "" (UTF-8, as it stands).
std::string Env(const char* name);
// $HOME, else the password entry's home.
std::string HomeDir();
// Makes every missing folder along a UTF-8 path; 0 or an errno value.
int MakeDirs(const std::string& utf8Path);
bool IsDir(const std::string& utf8Path);

// Opens a file of a folder others may write too (a lock, a store, a named
// object's file): a link in its place is never followed (ELOOP), anything
// but a regular file is refused (ENXIO) without waiting on it, and with
// O_CREAT an existing file is opened as it is and a missing one made
// exclusively, so that no kernel protection of shared folders is counted on
// and none trips over another user's file. The descriptor, or -1 with errno.
int OpenSharedFile(const std::string& utf8Path, int flags, unsigned mode, bool* created = nullptr);

// Folder for the files of named objects, shared by all users.
const std::string& SharedDir();
// "qrx6483-<safe name>-<hash>" for a named object ("Global\" dropped).
std::string NamedObjectBase(std::string_view name);

// Full path of a module handle from dynlib (UTF-8), false when unknown.
bool ModulePathUtf8(const void* module, std::string* path);

}  // namespace sysi
