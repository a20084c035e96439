// Run-time libraries: LoadLibrary / GetProcAddress over dlopen / dlsym.
//
// A library is loaded from the program's own folder only, never along a
// search path: "x.dll" is looked for as "x.so", then "libx.so" (the name's
// case need not match); a folder given in the name is ignored. The system
// libraries that the program loads by name (libmodbus) are the only ones
// opened by their package's soname.
#pragma once
#include <cstdint>

#include "platform/sys/wintypes.h"

struct SysModule;
using HMODULE = SysModule*;
// void (*)() converts to any export's type without a warning.
using FARPROC = void (*)();

// NULL when the library cannot be found or loaded (GetLastError:
// ERROR_MOD_NOT_FOUND); the reason in DynLibLastError().
HMODULE LoadLibrary(const char* name);
// The export, or NULL (ERROR_PROC_NOT_FOUND). Cast to the export's type.
FARPROC GetProcAddress(HMODULE module, const char* exportName);
BOOL FreeLibrary(HMODULE module);
// The same library already loaded, or NULL; does not load it.
HMODULE GetModuleHandle(const char* name);

// Full path of a loaded library (NULL: the program); the length, 0 on
// failure. (Also in files.h.)
DWORD GetModuleFileName(void* module, char* buf, DWORD size);

// Why the last LoadLibrary or GetProcAddress of this thread failed
// (Windows-1251), "" when it did not.
const char* DynLibLastError();

// The file a LoadLibrary name would load ("" when there is none): for
// listings of driver files and their versions.
int ResolveLibraryPath(const char* name, char* path, int size);

// The version text of one of our own files (the program, its libraries and
// the driver stand-ins in the program's folder): the build's version, e.g.
// "1.0.0". "" for any other file. A "x.dll" name is taken as its library.
// Returns the length of the text.
int GetOwnFileVersion(const char* path, char* version, int size);
