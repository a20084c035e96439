// Threads, events, mutexes, shared memory and interlocked words in the shape
// of the Win32 calls the system makes.
//
// Every object is a HANDLE closed with CloseHandle. Threads, events and
// mutexes are waited on with WaitForSingleObject / WaitForMultipleObjects.
// A thread is never killed: it is asked to stop (RequestThreadStop) and
// reads ThreadStopRequested() at its own pace.
//
// Named objects (mutexes, file mappings) live across processes and users,
// under /dev/shm. A name keeps its letters, digits and ".-_"; every other
// character becomes '_' and a hash of the whole name keeps names apart
// ("COM1::INSTR-MB" and "COM1__INSTR-MB" are different objects). A leading
// "Global\" or "Local\" is dropped. As on Windows an object lives while any
// process holds a handle (or, for a mapping, a view) of it: the last one to
// close it removes its file from /dev/shm, and a process that is killed
// leaves it to the next one that opens the name.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/sys/wintypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;   // WAIT_ABANDONED + i for object i
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD STILL_ACTIVE = 259;

// ---- threads ---------------------------------------------------------------

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// Starts start(parameter) on a new thread. stackSize 0 takes the default;
// any other size is the least the thread gets (Windows reserves at least
// 1 MB whatever is asked, so no less is given here either). security and
// flags are ignored. The thread's id goes to threadId when given. The handle
// is signalled when the thread has ended. NULL on failure.
HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD flags, DWORD* threadId);
// The thread's result, or STILL_ACTIVE while it runs. TRUE/FALSE.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Asks the thread to stop; it sees the request through ThreadStopRequested.
BOOL RequestThreadStop(HANDLE thread);
// True on a thread made by CreateThread once its stop was requested.
bool ThreadStopRequested();

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Sleeps ms milliseconds (on the thread's own clock when a test gave it one,
// see SysSetThreadClock); 0 gives up the rest of the time slice.
void Sleep(DWORD ms);
BOOL SwitchToThread();

// ---- events and mutexes ----------------------------------------------------

// An unnamed event: auto-reset (manualReset 0: a wait that sees it signalled
// clears it, so one signal wakes one waiter) or manual-reset. Named events
// are not supported: a name gives NULL (ERROR_NOT_SUPPORTED).
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A mutex, unnamed (this process) or named (all processes). It may be taken
// again by the thread that holds it, and must be released as often. A named
// mutex whose holder ended without releasing it is handed to the next waiter
// with WAIT_ABANDONED. GetLastError() is ERROR_ALREADY_EXISTS when a named
// mutex was open already (in any process), else 0.
HANDLE CreateMutex(void* security, BOOL initialOwner, const char* name);
BOOL ReleaseMutex(HANDLE mutex);

// WAIT_OBJECT_0 (+ index), WAIT_ABANDONED (+ index), WAIT_TIMEOUT or
// WAIT_FAILED. waitAll takes all objects at once or none.
DWORD WaitForSingleObject(HANDLE object, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD ms);

BOOL CloseHandle(HANDLE object);

// ---- shared memory -----------------------------------------------------------

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// The security record CreateFileMapping takes in place of Windows' security
// attributes: the permission bits of a named block this process creates
// (without one every user may open it).
struct SysSecurity {
    unsigned mode;
};

// A named block of memory shared by every process (and user) that opens the
// name; only file == INVALID_HANDLE_VALUE (backed by memory) is supported.
// GetLastError() is ERROR_ALREADY_EXISTS when it was open already; a block
// that no process held open is made anew and zero-filled, as on Windows. An
// existing block smaller than the size asked for is enlarged. With a
// security record the block must be this user's own and open to no more
// than its bits: one another user made, or whose bits are wider, is refused
// (ERROR_ACCESS_DENIED) unread and unwritten.
HANDLE CreateFileMapping(HANDLE file, void* security, DWORD protect, DWORD sizeHigh,
                         DWORD sizeLow, const char* name);
// NULL when no process holds the name open.
HANDLE OpenFileMapping(DWORD access, BOOL inherit, const char* name);
// bytes 0: the whole block.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                    size_t bytes);
BOOL UnmapViewOfFile(const void* view);

// Removes what a name leaves under /dev/shm (mutex and mapping files) at
// once; for clean-up after tests. Open handles keep working.
void SysRemoveNamedObjects(const char* name);

// ---- interlocked words --------------------------------------------------------

// The new value.
inline int32_t InterlockedIncrement(std::atomic<int32_t>* p) { return ++*p; }
inline int32_t InterlockedDecrement(std::atomic<int32_t>* p) { return --*p; }
// The old value.
inline int32_t InterlockedExchange(std::atomic<int32_t>* p, int32_t v) { return p->exchange(v); }
inline int32_t InterlockedCompareExchange(std::atomic<int32_t>* p, int32_t v, int32_t comparand) {
    p->compare_exchange_strong(comparand, v);
    return comparand;
}
inline int32_t InterlockedExchangeAdd(std::atomic<int32_t>* p, int32_t v) { return p->fetch_add(v); }
template <class T>
T* InterlockedExchangePointer(std::atomic<T*>* p, T* v) {
    return p->exchange(v);
}

// ---- once-only initialisation -------------------------------------------------

struct SysOnce {
    std::once_flag flag;
};
// Runs fn(arg) once for the flag, whichever thread comes first; the others
// wait until it has run.
inline void RunOnce(SysOnce* once, void (*fn)(void*), void* arg) {
    std::call_once(once->flag, fn, arg);
}

// The permission bits of a named block of memory; -1 when there is none.
int SysNamedMappingMode(const char* name);
// The file a named block of memory lies in ("/dev/shm/..."), for a message.
std::string SysNamedMappingFile(const char* name);
// The name in the caller's own session name space, as a name without
// "Global\" is on Windows: the name, the user id and the session (the
// display, else the login session) joined by '.', at most size - 1
// characters ("QRX6483_GlobalData.1000.d0"). Another user, or the same user
// on another display, gets another name.
void SysSessionObjectName(const char* name, char* out, size_t size);
// True while a process of that id exists (also one of another user).
bool SysProcessAlive(DWORD pid);

// Ends the process with status (std::_Exit, after the message on the error
// console) once the seconds have passed, from a thread of its own: the bound
// of a shutdown that a call which never returns (a driver that hangs) would
// otherwise hold for ever. Armed again, the nearer moment holds; never
// disarmed (the process is on its way out).
void ExitWithin(double seconds, int status, const char* message);
