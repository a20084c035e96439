// Files and folders with Windows-1251 names.
//
// Every path given to or returned by these functions is Windows-1251 text;
// on disk it is UTF-8. '\' and '/' are both accepted as separators; paths
// handed back use '/'. Text mode writes CR LF for each LF and reads LF and
// CR LF alike, as the original stations did.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/sys/systime.h"
#include "platform/sys/wintypes.h"

// Room for a path, its closing NUL included: the system's PATH_MAX, the one
// bound of every path the program keeps. A longer path is refused by name
// (PathTooLongText) wherever it comes in, never cut.
constexpr int MAX_PATHNAME_LEN = 4096;
// Room for a file's name without its folder: the system's NAME_MAX and NUL.
constexpr int MAX_FILENAME_LEN = 256;
// True when path (Windows-1251) has room in MAX_PATHNAME_LEN, on disk too
// (where its Cyrillic letters take two bytes each).
bool PathFits(const char* path);
// The refusal of a path that does not fit, naming it: "Путь длиннее 4095
// байт: <path>" (Windows-1251).
std::string PathTooLongText(const char* path);

// Results of the file calls (the run time's codes).
constexpr int FILE_OK = 0;
constexpr int FILE_ERR_NOT_FOUND = -1;      // file or folder not found
constexpr int FILE_ERR_IO = -3;             // any other input/output error
constexpr int FILE_ERR_NO_MEMORY = -4;
constexpr int FILE_ERR_INVALID_PATH = -5;
constexpr int FILE_ERR_ACCESS_DENIED = -6;  // also: the file is read-only
constexpr int FILE_ERR_IS_FOLDER = -7;
constexpr int FILE_ERR_DISK_FULL = -8;
constexpr int FILE_ERR_EXISTS = -9;

// ---- paths ----------------------------------------------------------------

// Windows-1251 path to the UTF-8 path on disk ('\' becomes '/'), and back.
std::string SysDiskPath(const char* path);
std::string SysProgramPath(const std::string& diskPath);

// Joins a folder and a name with '/' (no doubled separator); 0.
int MakePathname(const char* dir, const char* name, char* out);
// Splits a path into drive ("C:" or ""), folder (with its trailing
// separator) and file name; any output may be NULL; 0.
int SplitPath(const char* path, char* drive, char* dir, char* fileName);

// ---- stdio over Windows-1251 paths -----------------------------------------

// fopen with a Windows-1251 path. Modes as fopen's, plus 't' (text, the
// default) and 'b' (binary). Text mode translates line ends as above; the
// returned FILE* takes fgets, fprintf, fread, fseek and fclose as usual, and
// ftell/fseek count bytes on disk. A read-only file does not open for
// writing, nor does a link in the file's place (ELOOP: whoever may write
// the folder could point it at another file of the user); a pipe is not
// waited on. NULL on failure (errno set).
FILE* SysFopen(const char* path, const char* mode);

// The descriptor under a FILE* from SysFopen (text streams have no fileno).
int SysFileDescriptor(FILE* f);

// Cuts an open file (flushed first) or a named file at the given length; 0
// or a FILE_ERR code.
int TruncateOpenFile(FILE* f, int64_t length);
int TruncateFile(const char* path, int64_t length);

// Whole files: the bytes of a file (text mode drops the CR of CR LF), or all
// of a buffer written over a file; 0 or a FILE_ERR code. Only a regular file
// of at most WHOLE_FILE_SIZE_MAX bytes (bounds.h) is read, as
// SysReadRegularFile reads it: a device, a pipe or a folder is refused
// unread, a larger file with FILE_ERR_NO_MEMORY.
int SysReadWholeFile(const char* path, std::string* out, int textMode);
int SysWriteWholeFile(const char* path, const void* data, size_t size, int textMode);
// The bytes of a regular file of at most maxSize bytes, as they stand. A
// folder, device, pipe or socket is refused without being read (opened
// without waiting, so a pipe with no writer does not block): FILE_ERR_IS_FOLDER
// or FILE_ERR_ACCESS_DENIED; a larger file FILE_ERR_NO_MEMORY. 0 or a FILE_ERR code.
int SysReadRegularFile(const char* path, std::string* out, size_t maxSize);

// Puts the bytes in place of the file at path so that the path always holds
// either the old file or the whole new one. They go into a new file of a
// unique name in the same folder (created exclusively, so no link is
// followed), which is synced and then renamed over the path. The new file
// keeps the old one's permission bits, but not its read-only attribute: a
// save clears it, as the run time's save did. A link at the path is
// replaced, never written through. 0 or a FILE_ERR code; on failure the old
// file is as it was and no new file is left behind.
int SysReplaceFile(const char* path, const void* data, size_t size, int textMode);

// Why this thread's last failed file call on path failed, as the system
// told it, for a message that says so: the folder of path is looked at to
// tell a read-only folder from one the user may not write.
enum FileErrorCause {
    FILE_CAUSE_UNKNOWN = 0,
    FILE_CAUSE_NO_FOLDER,         // the folder does not exist
    FILE_CAUSE_READ_ONLY_FOLDER,  // the folder is read-only
    FILE_CAUSE_NO_PERMISSION,     // the user may not write there
    FILE_CAUSE_READ_ONLY_DISK,    // the file system is mounted read-only
    FILE_CAUSE_DISK_FULL,         // no room left on the disk (or the quota)
    FILE_CAUSE_LINK,              // a link stands in the file's place
    FILE_CAUSE_NOT_REGULAR,       // a folder, device, pipe or socket stands there
    FILE_CAUSE_TOO_LARGE,         // past the largest file the process may write
    FILE_CAUSE_IO,                // the device failed the write
};
FileErrorCause SysLastFileErrorCause(const char* path);
// The cause in the operator's words (Windows-1251), `other` for the unknown.
const char* FileErrorCauseText(FileErrorCause cause, const char* other);

// ---- files written through --------------------------------------------------

// Writes all the bytes into the stream: 0, or a FILE_ERR code with its cause
// kept for SysLastFileErrorCause (a stream in error takes no more).
int SysWriteStream(FILE* f, const void* data, size_t size);
// Hands what the stream holds to the system, so that the bytes written so
// far outlive the process however it ends: 0, or a FILE_ERR code as above.
int SysFlushStream(FILE* f);
// Whether the open stream is still the file at path: 1 yes; 0 when the file
// or its folder was removed, or another file stands at path; -1 when it
// cannot be told.
int SysStreamStillAtPath(FILE* f, const char* path);

// ---- the run time's low-level file I/O ------------------------------------

// OpenFile (path, read/write mode, action, type) -> handle >= 0, or -1.
constexpr int VAL_READ_WRITE = 0;
constexpr int VAL_READ_ONLY = 1;
constexpr int VAL_WRITE_ONLY = 2;
constexpr int VAL_TRUNCATE = 0;
constexpr int VAL_APPEND = 1;
constexpr int VAL_OPEN_AS_IS = 2;
constexpr int VAL_BINARY = 0;
constexpr int VAL_ASCII = 1;
int OpenFile(const char* path, int readWriteMode, int action, int fileType);
// Bytes read or written, -1 on error (0 at the end of the file).
int ReadFile(int handle, char* buffer, int count);
int WriteFile(int handle, const char* buffer, int count);
// One line without its line end into buffer (at most maxChars bytes and a
// NUL): the number of bytes read, -2 at the end of the file, -1 on error.
int ReadLine(int handle, char* buffer, int maxChars);
// The bytes and a line end; bytes written or -1.
int WriteLine(int handle, const char* buffer, int count);
// Moves the position (origin 0 start, 1 current, 2 end); new position or -1.
long SetFilePtr(int handle, long offset, int origin);
int CloseFile(int handle);

// ---- files and folders -----------------------------------------------------

// 1 when the file or folder exists (size out when wanted, -1 for a folder),
// 0 when not.
int FileExists(const char* path, long* size);
int GetFileSize(const char* path, long* size);

// Last write of a file or folder: 64-bit seconds since 1970 UTC and its
// local and UTC parts; any output may be NULL. 0 or a FILE_ERR code.
int GetFileWriteTime(const char* path, int64_t* unixSeconds, SysDateTime* local,
                     SysDateTime* utc);
// The run time's forms, local time.
int GetFileDate(const char* path, int* month, int* day, int* year);
int GetFileTime(const char* path, int* hours, int* minutes, int* seconds);

int DeleteFile(const char* path);                     // a read-only file: -6
int RenameFile(const char* existing, const char* newName);  // target exists: -9
int CopyFile(const char* source, const char* target); // overwrites the target
int MakeDir(const char* path);                        // exists already: -9
// Makes every missing folder along the path; 0 also when it exists.
int MakePath(const char* path);
// Removes an empty folder.
int DeleteDir(const char* path);

// Current folder of the process (the buffer holds MAX_PATHNAME_LEN bytes).
int GetDir(char* buffer);
int SetDir(const char* path);

// Attributes. Read-only is the absence of every write permission bit; a
// link is never changed through (SetFileAttrs on one: FILE_ERR_INVALID_PATH);
// hidden, system and archive mean nothing here: setting them succeeds and
// reading gives them clear. A value of -1 leaves the attribute alone.
// GetFileAttrs: 0 for a file, 1 for a folder, or a FILE_ERR code.
int GetFileAttrs(const char* path, int* readOnly, int* system, int* hidden, int* archive);
int SetFileAttrs(const char* path, int readOnly, int system, int hidden, int archive);

// Enumeration: the pattern is a folder and a last part with '*' and '?'
// ("*.*" is all), matched without regard to case. A file is listed when
// normal is set and it has no attribute, or when one of its attributes is
// asked for; folders only with the directory flag. "." and ".." are never
// listed. The name (without folder) goes to fileName (MAX_FILENAME_LEN).
// 0 found, -1 no (more) files, other FILE_ERR codes. One search per thread.
int GetFirstFile(const char* pattern, int normal, int readOnly, int system, int hidden,
                 int archive, int directory, char* fileName);
int GetNextFile(char* fileName);

// ---- the program's folders -----------------------------------------------

// The folder of the running program (no trailing separator); 0.
int GetProjectDir(char* dir);
// Full path of a loaded module (NULL: the program) into buf; the length, or
// 0 on failure. See dynlib.h for module handles.
DWORD GetModuleFileName(void* module, char* buf, DWORD size);

// The temp folder ($TMPDIR or /tmp) ending in '/'; the length or 0.
DWORD GetTempPath(DWORD size, char* buf);

// Looks for fileName (ext appended when it has none) in the folders of
// searchPath (split at ';' when it holds one, else at ':'), or, when it is
// NULL, in the program's folder, the current folder and along $PATH; the full path into buf, its length, or 0 when not found. filePart,
// when given, points at the name inside buf.
DWORD SearchPath(const char* searchPath, const char* fileName, const char* ext, DWORD size,
                 char* buf, char** filePart);

// ---- a claim on a folder, one process at a time ------------------------------

// An exclusive lock on a file of a folder that several users share (the
// station's folder), held while the process lives and dropped by its end,
// however it ends. The file is opened as a file of a shared folder is
// (OpenSharedFile: no link followed, a regular file only, made when missing)
// and never written.
struct SysFileClaim {
    int fd = -1;
};
// Who holds a claim: the process and its user's name (0 and "" when the
// system does not tell).
struct SysClaimHolder {
    DWORD pid = 0;
    std::string user;
};
// 0: taken (or held already by this claim); 1: another process holds it
// (holder out); else a FILE_ERR code, its cause for SysLastFileErrorCause.
int SysTakeFileClaim(const char* path, SysFileClaim* claim, SysClaimHolder* holder);
// Whether another process holds the claim, without disturbing one being
// taken: 1 (holder out), 0 free or no such file, or a FILE_ERR code.
int SysFileClaimHeld(const char* path, SysClaimHolder* holder);
void SysDropFileClaim(SysFileClaim* claim);

// ---- a file written in place of another, streamed ----------------------------

// The same promise as SysReplaceFile for a file written piece by piece: the
// stream writes a new file of a unique name in the folder of path (made by
// mkstemp); SysCommitReplacement flushes, syncs and closes it and renames it
// over path, SysAbandonReplacement closes and removes it. Either call ends
// the stream. On any failure path is as it was and no new file is left.
struct SysReplacement {
    FILE* stream = nullptr;
    std::string diskTemp;  // the new file's name on disk
    std::string diskPath;
};
// 0 and rep->stream open for writing (text mode when asked), or a FILE_ERR code.
int SysBeginReplacement(const char* path, int textMode, SysReplacement* rep);
// 0 when the whole file is in place, else a FILE_ERR code (a write error of
// the stream found at last included).
int SysCommitReplacement(SysReplacement* rep);
void SysAbandonReplacement(SysReplacement* rep);
