#include "platform/sys/threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/sys/console.h"
#include "platform/sys/internal.h"
#include "platform/sys/systime.h"

// All in-process waiting goes through one lock and one condition: a change of
// any object wakes every waiter, which then looks at its own objects again.
// Named mutexes can change in another process, so waits that hold one look
// again every few milliseconds as well.

namespace {

thread_local DWORD t_lastError = 0;

std::mutex g_lock;
// Never destroyed: threads that end while the process exits still notify it
// from their thread-local clean-up.
std::condition_variable& g_changed = *new std::condition_variable;

enum class Kind { Thread, Event, Mutex, Mapping };

struct Core {
    virtual ~Core() = default;
};

struct ThreadCore : Core {
    LPTHREAD_START_ROUTINE start = nullptr;
    void* parameter = nullptr;
    DWORD id = 0;
    bool started = false;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    std::atomic<bool> stop{false};
};

struct EventCore : Core {
    bool manual = false;
    bool signalled = false;
};

// Offsets in a named mutex's file: the lock byte, the held mark (left set by
// a holder that died), the byte every opener holds shared, and the guard that
// serialises openers.
constexpr off_t kLockByte = 0;
constexpr off_t kHeldMark = 8;
constexpr off_t kPresenceByte = 16;
constexpr off_t kGuardByte = 24;

// Presence and guard bytes of a mapping lie far past any block's end.
constexpr off_t kMapPresence = off_t(1) << 40;
constexpr off_t kMapGuard = (off_t(1) << 40) + 1;

// The open file of a named object (a mutex's lock file, a mapping's block),
// or of an unnamed block. Its last holder in the process closes it; the last
// holder anywhere also removes the name (see leaveNamed).
struct NamedFile {
    int fd = -1;
    std::string name;  // the lock file's path, or the block's name; empty: unnamed
    bool mapping = false;
    ~NamedFile();
};

struct MutexCore : Core {
    DWORD owner = 0;  // thread id, 0 when free here
    int count = 0;
    int fd = -1;      // named: the lock file
    std::string key;  // named: its path
    bool abandoned = false;
    std::unique_ptr<NamedFile> file;  // named: owns fd
};

struct MappingCore : Core {
    std::shared_ptr<NamedFile> file;  // the views hold it too
    bool writable = true;
};

}  // namespace

struct SysObject {
    Kind kind;
    std::shared_ptr<Core> core;
};

namespace {

std::unordered_set<SysObject*> g_objects;
std::unordered_map<std::string, std::weak_ptr<MutexCore>> g_namedMutexes;
struct View {
    size_t length;
    std::shared_ptr<NamedFile> file;  // a view keeps its block, as on Windows
};
std::map<const void*, View> g_views;

HANDLE newObject(Kind kind, std::shared_ptr<Core> core) {
    auto* o = new SysObject{kind, std::move(core)};
    std::lock_guard<std::mutex> g(g_lock);
    g_objects.insert(o);
    return o;
}

// Under g_lock.
SysObject* lookup(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE || !g_objects.count(h)) return nullptr;
    return h;
}

DWORD currentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

// ---- file locks on one byte; they belong to the open file, not the process --

bool lockByte(int fd, off_t at, short type, bool wait) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    int r;
    do r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR && wait);
    return r == 0;
}

// Opens a named object's file (open() gives the descriptor, -1 with errno)
// and takes the opener's shared hold on its presence byte. alone: no other
// open file held it, i.e. the object is new in the Windows sense; fresh then
// runs under the guard, before any other opener can see the object. A file
// that its last user removed meanwhile is left for the name's next one.
template <class Open, class Fresh>
int joinNamed(Open open, off_t presence, off_t guard, bool* alone, Fresh fresh) {
    for (;;) {
        const int fd = open();
        if (fd < 0) return -1;
        lockByte(fd, guard, F_WRLCK, true);
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_nlink == 0) {
            ::close(fd);  // and with it the guard
            continue;
        }
        *alone = lockByte(fd, presence, F_WRLCK, false);
        if (*alone && !fresh(fd)) {
            ::close(fd);
            return -1;
        }
        lockByte(fd, presence, F_RDLCK, true);  // converts the exclusive hold in place
        lockByte(fd, guard, F_UNLCK, false);
        return fd;
    }
}

// Gives up the opener's hold. The last one removes the name, so that no
// object is left behind under /dev/shm once every process has closed it (a
// process that was killed leaves its names to the next one that opens them).
void leaveNamed(int fd, off_t presence, off_t guard, const std::string& name, bool mapping) {
    lockByte(fd, guard, F_WRLCK, true);
    struct stat st;
    // Still linked, the file is the one the name gives: nobody else removes it
    // while this guard is held.
    if (lockByte(fd, presence, F_WRLCK, false) && fstat(fd, &st) == 0 && st.st_nlink > 0) {
        if (mapping) shm_unlink(name.c_str());
        else unlink(name.c_str());
    }
    ::close(fd);
}

NamedFile::~NamedFile() {
    if (fd < 0) return;
    if (name.empty()) ::close(fd);
    else if (mapping) leaveNamed(fd, kMapPresence, kMapGuard, name, true);
    else leaveNamed(fd, kPresenceByte, kGuardByte, name, false);
}

// ---- mutexes held by a thread, released as abandoned when it ends -------------

struct Owned {
    std::vector<std::shared_ptr<MutexCore>> list;
    ~Owned();
};
thread_local Owned t_owned;

void releaseNamedLock(MutexCore& m, bool clean) {
    if (m.fd < 0) return;
    char mark = clean ? 0 : 1;
    if (pwrite(m.fd, &mark, 1, kHeldMark) != 1) {
        // The mark only tells the next holder that this one died.
    }
    lockByte(m.fd, kLockByte, F_UNLCK, false);
}

// Under g_lock: what the ending thread still holds goes to the next waiter
// as abandoned.
void abandonOwned(Owned& owned) {
    const DWORD me = currentThreadId();
    for (auto& m : owned.list) {
        if (m->owner != me || m->count == 0) continue;
        m->owner = 0;
        m->count = 0;
        m->abandoned = true;
        releaseNamedLock(*m, false);
    }
    owned.list.clear();
    g_changed.notify_all();
}

Owned::~Owned() {
    std::lock_guard<std::mutex> g(g_lock);
    abandonOwned(*this);
}

// ---- waiting ----------------------------------------------------------------------

// One object of a wait; the core is held, so closing a handle meanwhile
// cannot pull it away.
struct Waited {
    Kind kind;
    std::shared_ptr<Core> core;
};

// Whether the object could be taken now (under g_lock, without taking it).
bool ready(const Waited& w, DWORD me) {
    switch (w.kind) {
        case Kind::Thread: return static_cast<ThreadCore&>(*w.core).finished;
        case Kind::Event: return static_cast<EventCore&>(*w.core).signalled;
        case Kind::Mutex: {
            auto& m = static_cast<MutexCore&>(*w.core);
            return m.owner == 0 || m.owner == me;
        }
        default: return false;
    }
}

// Takes a mutex that is free here; for a named one also its file lock.
// false when another process holds it. abandoned tells of a dead holder.
bool takeMutex(const std::shared_ptr<MutexCore>& m, DWORD me, bool* abandoned) {
    if (m->owner == me) {
        ++m->count;
        return true;
    }
    bool dead = m->abandoned;
    if (m->fd >= 0) {
        if (!lockByte(m->fd, kLockByte, F_WRLCK, false)) return false;
        char mark = 0;
        if (pread(m->fd, &mark, 1, kHeldMark) == 1 && mark) dead = true;
        mark = 1;
        if (pwrite(m->fd, &mark, 1, kHeldMark) != 1) {
            // Without the mark a later death goes unnoticed; the lock still holds.
        }
    }
    m->abandoned = false;
    m->owner = me;
    m->count = 1;
    t_owned.list.push_back(m);
    if (dead) *abandoned = true;
    return true;
}

void untakeMutex(const std::shared_ptr<MutexCore>& m) {
    if (--m->count > 0) return;
    m->owner = 0;
    releaseNamedLock(*m, true);
    auto& l = t_owned.list;
    auto it = std::find(l.begin(), l.end(), m);
    if (it != l.end()) l.erase(it);
}

// Takes one object that is ready (under g_lock).
bool take(const Waited& w, DWORD me, bool* abandoned) {
    switch (w.kind) {
        case Kind::Thread: return static_cast<ThreadCore&>(*w.core).finished;
        case Kind::Event: {
            auto& e = static_cast<EventCore&>(*w.core);
            if (!e.signalled) return false;
            if (!e.manual) e.signalled = false;
            return true;
        }
        case Kind::Mutex: {
            auto m = std::static_pointer_cast<MutexCore>(w.core);
            if (m->owner != 0 && m->owner != me) return false;
            return takeMutex(m, me, abandoned);
        }
        default: return false;
    }
}

// All or nothing (under g_lock).
bool takeAll(const std::vector<Waited>& objs, DWORD me, bool* abandoned) {
    for (const Waited& w : objs)
        if (!ready(w, me)) return false;
    std::vector<std::shared_ptr<MutexCore>> taken;
    for (const Waited& w : objs) {
        if (w.kind != Kind::Mutex) continue;
        auto m = std::static_pointer_cast<MutexCore>(w.core);
        if (!takeMutex(m, me, abandoned)) {
            for (auto& t : taken) untakeMutex(t);
            *abandoned = false;
            return false;
        }
        taken.push_back(m);
    }
    for (const Waited& w : objs) {
        if (w.kind != Kind::Event) continue;
        auto& e = static_cast<EventCore&>(*w.core);
        if (!e.manual) e.signalled = false;
    }
    return true;
}

DWORD waitFor(DWORD count, const HANDLE* handles, bool all, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
    const DWORD me = currentThreadId();
    std::unique_lock<std::mutex> lk(g_lock);
    std::vector<Waited> objs;
    bool polled = false;
    for (DWORD i = 0; i < count; ++i) {
        SysObject* o = lookup(handles[i]);
        if (!o || o->kind == Kind::Mapping) {
            t_lastError = ERROR_INVALID_HANDLE;
            return WAIT_FAILED;
        }
        if (o->kind == Kind::Mutex && static_cast<MutexCore&>(*o->core).fd >= 0) polled = true;
        objs.push_back(Waited{o->kind, o->core});
    }
    for (;;) {
        bool abandoned = false;
        if (all) {
            if (takeAll(objs, me, &abandoned)) return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
        } else {
            for (DWORD i = 0; i < count; ++i)
                if (take(objs[i], me, &abandoned)) return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        if (ms == 0) return WAIT_TIMEOUT;
        auto now = Clock::now();
        if (ms != INFINITE && now >= deadline) return WAIT_TIMEOUT;
        auto until = ms == INFINITE ? now + std::chrono::hours(1) : deadline;
        if (polled) until = std::min(until, now + std::chrono::milliseconds(2));
        g_changed.wait_until(lk, until);
    }
}

thread_local ThreadCore* t_self = nullptr;

void* threadMain(void* arg) {
    auto core = *static_cast<std::shared_ptr<ThreadCore>*>(arg);
    delete static_cast<std::shared_ptr<ThreadCore>*>(arg);
    {
        std::lock_guard<std::mutex> g(g_lock);
        core->id = currentThreadId();
        core->started = true;
    }
    g_changed.notify_all();
    t_self = core.get();
    DWORD code = core->start(core->parameter);
    t_self = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        abandonOwned(t_owned);  // before the thread counts as ended, as on Windows
        core->exitCode = code;
        core->finished = true;
        // Under the lock: a waiter that sees the thread ended may let the
        // process exit, and must not find this thread still in the notify.
        g_changed.notify_all();
    }
    return nullptr;
}

// ---- shared memory ----------------------------------------------------------------

std::string mappingName(const char* name) { return "/" + sysi::NamedObjectBase(name) + ".map"; }

std::string mutexPath(const char* name) { return sysi::SharedDir() + "/" + sysi::NamedObjectBase(name) + ".mutex"; }

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// ---- threads -------------------------------------------------------------------------

HANDLE CreateThread(void*, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter, DWORD,
                    DWORD* threadId) {
    if (!start) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    auto core = std::make_shared<ThreadCore>();
    core->start = start;
    core->parameter = parameter;
    HANDLE h = newObject(Kind::Thread, core);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = std::max<size_t>(stackSize, 1u << 20);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    auto* arg = new std::shared_ptr<ThreadCore>(core);
    pthread_t t;
    int r = pthread_create(&t, &attr, threadMain, arg);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        delete arg;
        CloseHandle(h);
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    std::unique_lock<std::mutex> lk(g_lock);
    g_changed.wait(lk, [&] { return core->started; });
    if (threadId) *threadId = core->id;
    return h;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    std::lock_guard<std::mutex> g(g_lock);
    SysObject* o = lookup(thread);
    if (!o || o->kind != Kind::Thread || !exitCode) return FALSE;
    *exitCode = static_cast<ThreadCore&>(*o->core).exitCode;
    return TRUE;
}

BOOL RequestThreadStop(HANDLE thread) {
    std::lock_guard<std::mutex> g(g_lock);
    SysObject* o = lookup(thread);
    if (!o || o->kind != Kind::Thread) return FALSE;
    static_cast<ThreadCore&>(*o->core).stop = true;
    return TRUE;
}

bool ThreadStopRequested() { return t_self && t_self->stop.load(); }

DWORD GetCurrentThreadId() { return currentThreadId(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (SysWaitOnThreadClock(ms / 1000.0)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BOOL SwitchToThread() {
    sched_yield();
    return TRUE;
}

// ---- events and mutexes ----------------------------------------------------------------

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name) {
    if (name) {
        t_lastError = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    auto core = std::make_shared<EventCore>();
    core->manual = manualReset != 0;
    core->signalled = initialState != 0;
    t_lastError = 0;
    return newObject(Kind::Event, core);
}

BOOL SetEvent(HANDLE event) {
    std::lock_guard<std::mutex> g(g_lock);
    SysObject* o = lookup(event);
    if (!o || o->kind != Kind::Event) return FALSE;
    static_cast<EventCore&>(*o->core).signalled = true;
    g_changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    std::lock_guard<std::mutex> g(g_lock);
    SysObject* o = lookup(event);
    if (!o || o->kind != Kind::Event) return FALSE;
    static_cast<EventCore&>(*o->core).signalled = false;
    return TRUE;
}

HANDLE CreateMutex(void*, BOOL initialOwner, const char* name) {
    std::shared_ptr<MutexCore> core;
    bool existed = false;
    if (name) {
        std::string path = mutexPath(name);
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_namedMutexes.find(path);
        if (it != g_namedMutexes.end()) core = it->second.lock();
        if (core) {
            existed = true;
        } else {
            bool alone = false;
            const int fd = joinNamed(
                [&] {
                    int f = sysi::OpenSharedFile(path, O_RDWR | O_CREAT, 0666);
                    struct stat st;
                    if (f >= 0 && fstat(f, &st) == 0 && st.st_uid == geteuid()) fchmod(f, 0666);  // for every user
                    return f;
                },
                kPresenceByte, kGuardByte, &alone,
                [](int f) {
                    // Nobody had it open: a new mutex, whatever an old holder left.
                    char zero = 0;
                    if (pwrite(f, &zero, 1, kHeldMark) != 1) {
                        // A stale mark only reports one abandonment too many.
                    }
                    return true;
                });
            if (fd < 0) {
                t_lastError = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
                return nullptr;
            }
            core = std::make_shared<MutexCore>();
            core->fd = fd;
            core->key = path;
            core->file = std::make_unique<NamedFile>();
            core->file->fd = fd;
            core->file->name = path;
            existed = !alone;
            g_namedMutexes[path] = core;
        }
    } else {
        core = std::make_shared<MutexCore>();
    }
    HANDLE h = newObject(Kind::Mutex, core);
    if (initialOwner && !existed) {
        std::lock_guard<std::mutex> g(g_lock);
        bool abandoned = false;
        takeMutex(core, currentThreadId(), &abandoned);
    }
    t_lastError = existed ? ERROR_ALREADY_EXISTS : 0;
    return h;
}

BOOL ReleaseMutex(HANDLE mutex) {
    std::lock_guard<std::mutex> g(g_lock);
    SysObject* o = lookup(mutex);
    if (!o || o->kind != Kind::Mutex) return FALSE;
    auto m = std::static_pointer_cast<MutexCore>(o->core);
    if (m->owner != currentThreadId() || m->count == 0) {
        t_lastError = 288;  // ERROR_NOT_OWNER
        return FALSE;
    }
    untakeMutex(m);
    g_changed.notify_all();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD ms) { return waitFor(1, &object, false, ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD ms) {
    return waitFor(count, objects, waitAll != 0, ms);
}

BOOL CloseHandle(HANDLE object) {
    std::shared_ptr<Core> last;  // destroyed outside the lock
    {
        std::lock_guard<std::mutex> g(g_lock);
        SysObject* o = lookup(object);
        if (!o) {
            t_lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
        g_objects.erase(o);
        last = std::move(o->core);
        delete o;
        g_changed.notify_all();
    }
    return TRUE;
}

// ---- shared memory -----------------------------------------------------------------------

HANDLE CreateFileMapping(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow, const char* name) {
    if (file != INVALID_HANDLE_VALUE) {
        t_lastError = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    off_t size = static_cast<off_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
    if (size <= 0) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    auto block = std::make_shared<NamedFile>();
    bool existed = false;
    if (name) {
        std::string shm = mappingName(name);
        // Without a security record any user's copy may open it; with one, only
        // those the permission bits admit.
        const mode_t mode = security ? static_cast<const SysSecurity*>(security)->mode & 0777 : 0666;
        bool alone = false, grown = true;
        const int fd = joinNamed(
            [&] {
                // An existing block is opened as it is and a missing one made
                // exclusively: no protection of /dev/shm is counted on, and
                // none refuses a block every user may open.
                int f = -1;
                for (int attempt = 0; attempt < 100 && f < 0; ++attempt) {
                    f = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
                    if (f < 0 && errno == ENOENT) f = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                    if (f < 0 && errno != EEXIST && errno != ENOENT) break;
                }
                struct stat st;
                if (f < 0 || fstat(f, &st) != 0) return f;
                if (security && (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777 & ~mode) != 0)) {
                    // Made by another user, or opened wider than ours are:
                    // what it holds may be anybody's.
                    ::close(f);
                    errno = EACCES;
                    return -1;
                }
                if (st.st_uid == geteuid()) fchmod(f, mode);
                return f;
            },
            kMapPresence, kMapGuard, &alone,
            // Nobody held it: a new block, zero-filled as Windows makes one.
            [&](int f) { return grown = ftruncate(f, 0) == 0 && ftruncate(f, size) == 0; });
        if (fd < 0) {
            t_lastError = !grown ? ERROR_NOT_ENOUGH_MEMORY : errno == EACCES ? ERROR_ACCESS_DENIED
                                                                              : ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        block->fd = fd;
        block->name = shm;
        block->mapping = true;
        existed = !alone;
        struct stat st;
        if (existed && fstat(fd, &st) == 0 && st.st_size < size && ftruncate(fd, size) != 0) {
            t_lastError = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
    } else {
        block->fd = memfd_create("qrx6483-mapping", MFD_CLOEXEC);
        if (block->fd < 0 || ftruncate(block->fd, size) != 0) {
            t_lastError = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
    }
    auto core = std::make_shared<MappingCore>();
    core->file = std::move(block);
    core->writable = protect != PAGE_READONLY;
    HANDLE h = newObject(Kind::Mapping, core);
    t_lastError = existed ? ERROR_ALREADY_EXISTS : 0;
    return h;
}

HANDLE OpenFileMapping(DWORD access, BOOL, const char* name) {
    if (!name) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const std::string shm = mappingName(name);
    bool alone = false;
    const int fd = joinNamed([&] { return shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0); }, kMapPresence, kMapGuard,
                             &alone, [](int) { return true; });
    if (fd < 0) {
        t_lastError = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto file = std::make_shared<NamedFile>();
    file->fd = fd;
    file->name = shm;
    file->mapping = true;
    if (alone) {
        // Left behind by copies that have all ended: gone, as on Windows (and
        // its name with the file's closing).
        t_lastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto core = std::make_shared<MappingCore>();
    core->file = std::move(file);
    core->writable = (access & FILE_MAP_WRITE) != 0;
    t_lastError = 0;
    return newObject(Kind::Mapping, core);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes) {
    std::shared_ptr<NamedFile> file;
    bool writable;
    {
        std::lock_guard<std::mutex> g(g_lock);
        SysObject* o = lookup(mapping);
        if (!o || o->kind != Kind::Mapping) {
            t_lastError = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        auto& m = static_cast<MappingCore&>(*o->core);
        file = m.file;
        writable = m.writable && (access & FILE_MAP_WRITE);
    }
    const int fd = file->fd;
    off_t offset = static_cast<off_t>((static_cast<uint64_t>(offsetHigh) << 32) | offsetLow);
    struct stat st;
    if (fstat(fd, &st) != 0 || offset >= st.st_size) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    size_t length = bytes ? bytes : static_cast<size_t>(st.st_size - offset);
    void* p = mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, offset);
    if (p == MAP_FAILED) {
        t_lastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_views[p] = View{length, std::move(file)};
    return p;
}

BOOL UnmapViewOfFile(const void* view) {
    View v;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_views.find(view);
        if (it == g_views.end()) return FALSE;
        v = std::move(it->second);
        g_views.erase(it);
    }
    return munmap(const_cast<void*>(view), v.length) == 0 ? TRUE : FALSE;  // then the block's file may go
}

void SysRemoveNamedObjects(const char* name) {
    if (!name) return;
    unlink(mutexPath(name).c_str());
    shm_unlink(mappingName(name).c_str());
}

int SysNamedMappingMode(const char* name) {
    if (!name) return -1;
    int fd = shm_open(mappingName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    int mode = fstat(fd, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    ::close(fd);
    return mode;
}

std::string SysNamedMappingFile(const char* name) {
    return name ? "/dev/shm" + mappingName(name) : std::string();
}

void SysSessionObjectName(const char* name, char* out, size_t size) {
    if (!out || size == 0) return;
    std::string session;
    if (std::string d = sysi::Env("DISPLAY"); !d.empty()) session = "d" + d;
    else if (std::string w = sysi::Env("WAYLAND_DISPLAY"); !w.empty()) session = "w" + w;
    else if (std::string l = sysi::Env("XDG_SESSION_ID"); !l.empty()) session = "s" + l;
    else session = "none";
    // Only what a shared-memory name keeps; the rest would be folded anyway.
    std::string safe;
    for (char c : session)
        if (safe.size() < 32) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '-';
    snprintf(out, size, "%s.%u.%s", name ? name : "", static_cast<unsigned>(getuid()), safe.c_str());
}

bool SysProcessAlive(DWORD pid) {
    if (pid == 0 || pid > 0x3FFFFFFFu) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void ExitWithin(double seconds, int status, const char* message) {
    const std::string text = message ? message : "";
    try {
        std::thread([seconds, status, text] {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(seconds, 0.0)));
            if (!text.empty()) ConsoleErrorPrintf("%s\n", text.c_str());
            std::_Exit(status);
        }).detach();
    } catch (...) {
        // No thread to be had: the shutdown goes on unbounded, as before.
    }
}
