// The few Win32 scalar types and result codes the system's code is written
// with. One definition for all of platform/: include this rather than
// declaring DWORD or HANDLE again.
#pragma once
#include <cstdint>

using DWORD = uint32_t;
using BOOL = int;
using BYTE = uint8_t;
using LONG = int32_t;
using ULONG = uint32_t;
using WORD = uint16_t;

// An opaque handle of a thread, event, mutex or file mapping (threads.h).
struct SysObject;
using HANDLE = SysObject*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Win32 result codes (GetLastError and the registry calls).
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_NOT_SUPPORTED = 50;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_MOD_NOT_FOUND = 126;
constexpr LONG ERROR_PROC_NOT_FOUND = 127;
constexpr LONG ERROR_ALREADY_EXISTS = 183;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BADDB = 1009;               // a registry store that is not one
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;  // a registry store that could not be read
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_TIMEOUT = 1460;

// The last error of the calling thread, as Win32 keeps it.
DWORD GetLastError();
void SetLastError(DWORD code);
