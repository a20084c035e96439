#include "platform/sys/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>
#include <string>

#include "platform/sys/systime.h"
#include "sys_test_util.h"

using systest::Child;

namespace {

// A name of this test process only, so that parallel runs never meet.
std::string uniqueName(const char* what) {
    return std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(GetTickCount());
}

struct Waiter {
    HANDLE event;
    std::atomic<int>* woken;
};

DWORD waitOnce(void* p) {
    auto* w = static_cast<Waiter*>(p);
    if (WaitForSingleObject(w->event, 5000) == WAIT_OBJECT_0) ++*w->woken;
    return 0;
}

// Whether a named mutex's file is there (the name kept whole: only safe characters).
bool MutexFileExists(const std::string& name) {
    const std::string prefix = "qrx6483-" + name + "-";
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string f = e.path().filename().string();
        if (f.rfind(prefix, 0) == 0 && f.size() == prefix.size() + 16 + 6 && f.substr(f.size() - 6) == ".mutex")
            return true;
    }
    return false;
}

// Waits until the condition holds or a second has passed.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 200 && !f(); ++i) Sleep(5);
    return f();
}

}  // namespace

TEST(Threads, AnAutoResetEventWakesExactlyOneWaiter) {
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    Waiter w{e, &woken};
    HANDLE t1 = CreateThread(nullptr, 0, waitOnce, &w, 0, nullptr);
    HANDLE t2 = CreateThread(nullptr, 0, waitOnce, &w, 0, nullptr);
    Sleep(50);  // both are waiting
    ASSERT_TRUE(SetEvent(e));
    EXPECT_TRUE(eventually([&] { return woken == 1; }));
    Sleep(100);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // the signal was used up
    SetEvent(e);
    HANDLE both[] = {t1, t2};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(woken, 2);
    CloseHandle(t1);
    CloseHandle(t2);
    CloseHandle(e);
}

TEST(Threads, TimedWaitsTimeOut) {
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
    struct Case {
        HANDLE h;
        DWORD ms;
    } cases[] = {{e, 50}, {e, 1}, {e, 0}};
    for (const Case& c : cases) {
        double t0 = Timer();
        EXPECT_EQ(WaitForSingleObject(c.h, c.ms), WAIT_TIMEOUT) << c.ms;
        double dt = Timer() - t0;
        EXPECT_GE(dt, c.ms / 1000.0 * 0.95) << c.ms;
        EXPECT_LT(dt, c.ms / 1000.0 + 0.5) << c.ms;
    }
    // The mutex is held here: another thread times out on it, then gets it.
    struct Try {
        HANDLE m;
        DWORD first = 0, second = 0;
    } t{m};
    HANDLE th = CreateThread(nullptr, 0, [](void* p) -> DWORD {
        auto* t = static_cast<Try*>(p);
        t->first = WaitForSingleObject(t->m, 50);
        t->second = WaitForSingleObject(t->m, 5000);
        ReleaseMutex(t->m);
        return 7;
    }, &t, 0, nullptr);
    Sleep(150);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // taken again by its holder
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));  // not held any more
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(t.first, WAIT_TIMEOUT);
    EXPECT_EQ(t.second, WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(th, &code));
    EXPECT_EQ(code, 7u);
    // One of two: the index of the signalled one.
    HANDLE e2 = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    HANDLE two[] = {e, e2};
    EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 50), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    CloseHandle(th);
    CloseHandle(e);
    CloseHandle(e2);
    CloseHandle(m);
}

TEST(Threads, StackIdStopAndAbandonedMutex) {
    struct Seen {
        size_t stack = 0;
        DWORD id = 0;
        std::atomic<int> loops{0};
        HANDLE mutex = nullptr;
    } seen;
    seen.mutex = CreateMutex(nullptr, FALSE, nullptr);
    DWORD id = 0;
    HANDLE th = CreateThread(nullptr, 8192, [](void* p) -> DWORD {
        auto* s = static_cast<Seen*>(p);
        pthread_attr_t a;
        pthread_getattr_np(pthread_self(), &a);
        pthread_attr_getstacksize(&a, &s->stack);
        pthread_attr_destroy(&a);
        s->id = GetCurrentThreadId();
        WaitForSingleObject(s->mutex, INFINITE);  // ends holding it
        while (!ThreadStopRequested()) {
            ++s->loops;
            Sleep(1);
        }
        return 0;
    }, &seen, 0, &id);
    ASSERT_NE(th, nullptr);
    EXPECT_TRUE(eventually([&] { return seen.loops > 0; }));
    EXPECT_EQ(WaitForSingleObject(th, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(RequestThreadStop(th));
    EXPECT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(id, seen.id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_GE(seen.stack, 1u << 20);  // 8 KB asked: Windows would reserve 1 MB all the same
    EXPECT_FALSE(ThreadStopRequested());
    EXPECT_EQ(WaitForSingleObject(seen.mutex, 1000), WAIT_ABANDONED);
    ReleaseMutex(seen.mutex);
    CloseHandle(seen.mutex);
    CloseHandle(th);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(Threads, InterlockedWordsAndOnceOnly) {
    static std::atomic<int32_t> counter{0};
    static std::atomic<int> runs{0};
    static SysOnce once;
    counter = 0;
    auto work = [](void*) -> DWORD {
        RunOnce(&once, [](void*) { ++runs; }, nullptr);
        for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
        return 0;
    };
    HANDLE t[4];
    for (HANDLE& h : t) h = CreateThread(nullptr, 0, work, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(4, t, TRUE, 10000), WAIT_OBJECT_0);
    for (HANDLE h : t) CloseHandle(h);
    EXPECT_EQ(counter.load(), 40000);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(InterlockedExchange(&counter, 5), 40000);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 4), 5);  // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 5), 5);
    EXPECT_EQ(counter.load(), 9);
    int a = 1, b = 2;
    std::atomic<int*> slot{&a};
    EXPECT_EQ(InterlockedExchangePointer(&slot, &b), &a);
}

TEST(Threads, ANamedMutexIsSharedByTwoProcesses) {
    // The name of a control unit's mutex: VISA resource text and "-MB".
    const std::string name = "TCPIP::127.0.0.1::" + uniqueName("SOCKET") + "-MB";
    Child c({"mutex-hold", name, "300"});
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.line(), "exists=0");
    EXPECT_EQ(c.line(), "held 0");
    HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0);  // once the other lets go
    EXPECT_EQ(c.line(), "released");
    // A name that differs only in characters made safe is another mutex.
    std::string other = name;
    other.replace(other.find("::"), 2, "__");
    HANDLE m2 = CreateMutex(nullptr, FALSE, other.c_str());
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(m2, 0), WAIT_OBJECT_0);
    ReleaseMutex(m2);
    ReleaseMutex(m);
    CloseHandle(m2);
    CloseHandle(m);
    SysRemoveNamedObjects(name.c_str());
    SysRemoveNamedObjects(other.c_str());
}

TEST(Threads, AMutexWhoseHolderDiedIsAbandoned) {
    const std::string name = uniqueName("Global\\QRX-die");
    {
        Child c({"mutex-die", name});
        EXPECT_EQ(c.line(), "held 0");
        EXPECT_EQ(c.exitCode(), 0);
    }
    HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), 0u);  // nobody holds it open: it is new
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);
    ReleaseMutex(m);
    // While it is open here, the death of a holder is reported.
    {
        Child c({"mutex-die", name});
        EXPECT_EQ(c.line(), "held 0");
        EXPECT_EQ(c.exitCode(), 0);
    }
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    ReleaseMutex(m);
    CloseHandle(m);
    SysRemoveNamedObjects(name.c_str());
}

TEST(Threads, SharedMemoryIsSharedByTwoProcesses) {
    const std::string name = uniqueName("QRX6483_GlobalData");
    HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 768, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 768), std::string(768, '\0'));
    memcpy(p, "ping", 4);
    {
        Child c({"shm", name, "524"});
        EXPECT_EQ(c.line(), "exists=1");
        EXPECT_EQ(c.line(), "read=ping");
        EXPECT_EQ(c.line(), "done");
    }
    EXPECT_EQ(std::string(p + 100, 4), "pong");
    UnmapViewOfFile(p);
    HANDLE opened = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    CloseHandle(h);
    // Once nobody holds it, it is gone and the next one starts zero-filled.
    EXPECT_EQ(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 768, name.c_str());
    EXPECT_EQ(GetLastError(), 0u);
    p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    EXPECT_EQ(std::string(p, 4), std::string(4, '\0'));
    UnmapViewOfFile(p);
    CloseHandle(h);
    SysRemoveNamedObjects(name.c_str());
}

// A named object lives while a process holds it and leaves no file behind
// once the last one has closed it: a mutex with its handles, a block of
// shared memory with its handles and views; a name that a killed process
// left goes with the next process that has it open.
TEST(Threads, ANamedObjectIsRemovedWhenItsLastUserClosesIt) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const std::string name = uniqueName("QRX-last");
    HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
    HANDLE again = CreateMutex(nullptr, FALSE, name.c_str());
    EXPECT_TRUE(MutexFileExists(name));
    CloseHandle(m);
    EXPECT_TRUE(MutexFileExists(name)) << "a second handle still holds it";
    CloseHandle(again);
    EXPECT_FALSE(MutexFileExists(name));

    // Another process holds it: closing here takes nothing from the holder.
    {
        Child c({"mutex-hold", name, "400"});
        EXPECT_EQ(c.line(), "exists=0");
        EXPECT_EQ(c.line(), "held 0");
        m = CreateMutex(nullptr, FALSE, name.c_str());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        CloseHandle(m);
        EXPECT_TRUE(MutexFileExists(name));
        m = CreateMutex(nullptr, FALSE, name.c_str());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the holder's mutex, not a new one";
        EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(c.line(), "released");
        EXPECT_EQ(c.exitCode(), 0);
    }
    EXPECT_TRUE(MutexFileExists(name)) << "held here still";
    ReleaseMutex(m);
    CloseHandle(m);
    EXPECT_FALSE(MutexFileExists(name));
    // A holder that was killed leaves the file; the next user takes it as new and removes it.
    {
        Child c({"mutex-die", name});
        EXPECT_EQ(c.line(), "held 0");
        EXPECT_EQ(c.exitCode(), 0);
    }
    EXPECT_TRUE(MutexFileExists(name));
    m = CreateMutex(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(m);
    EXPECT_FALSE(MutexFileExists(name));

    // Shared memory: a view keeps the block after its handle is closed.
    const std::string block = uniqueName("QRX-block");
    HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 768, block.c_str());
    auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    memcpy(p, "kept", 4);
    CloseHandle(h);
    EXPECT_NE(SysNamedMappingMode(block.c_str()), -1);
    HANDLE opened = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, block.c_str());
    ASSERT_NE(opened, nullptr);
    auto* q = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::string(q, 4), "kept");
    UnmapViewOfFile(q);
    CloseHandle(opened);
    EXPECT_NE(SysNamedMappingMode(block.c_str()), -1);
    UnmapViewOfFile(p);
    EXPECT_EQ(SysNamedMappingMode(block.c_str()), -1);
    // A block that a killed process left is gone for the next one that looks for it.
    {
        Child c({"shm-die", block});
        EXPECT_EQ(c.line(), "made 1");
        EXPECT_EQ(c.exitCode(), 0);
    }
    EXPECT_NE(SysNamedMappingMode(block.c_str()), -1);
    EXPECT_EQ(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, block.c_str()), nullptr);
    EXPECT_EQ(SysNamedMappingMode(block.c_str()), -1);
}

// Processes that open, take, let go and close one named mutex over and over
// (so that its file goes and comes back all the time) still exclude each
// other: no two ever hold two different mutexes of the one name.
TEST(Threads, ANamedMutexThatComesAndGoesStillExcludes) {
    const std::string name = uniqueName("QRX-churn");
    systest::TempDir tmp;
    const std::string counter = systest::Disk(tmp / "counter"), go = systest::Disk(tmp / "go");
    { std::FILE* f = std::fopen(counter.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("0\n", f); std::fclose(f); }
    constexpr int kChildren = 4, kLoops = 2000;
    {
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < kChildren; ++i) {
            children.push_back(std::make_unique<Child>(std::vector<std::string>{"mutex-count", name, counter,
                                                                                std::to_string(kLoops), go}));
            EXPECT_EQ(children.back()->line(), "ready");
        }
        std::fclose(std::fopen(go.c_str(), "w"));  // all at once
        for (auto& c : children) {
            EXPECT_EQ(c->line(), "done");
            EXPECT_EQ(c->exitCode(), 0);
        }
    }
    std::FILE* f = std::fopen(counter.c_str(), "r");
    ASSERT_NE(f, nullptr);
    long n = 0;
    EXPECT_EQ(std::fscanf(f, "%ld", &n), 1);
    std::fclose(f);
    EXPECT_EQ(n, kChildren * kLoops);
    if (std::filesystem::is_directory("/dev/shm")) {
        EXPECT_FALSE(MutexFileExists(name));
    }
}
