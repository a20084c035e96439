// The second process of the platform/sys tests. Each command does one thing
// with the platform calls and reports on standard output, one line a step.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys/cp1251.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/registry.h"
#include "platform/sys/threads.h"

namespace {

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list a;
    va_start(a, fmt);
    vprintf(fmt, a);
    va_end(a);
    printf("\n");
    fflush(stdout);
}

int regSet(char** a) {  // root key name value
    say("%ld", static_cast<long>(RegWriteString(atoi(a[0]), a[1], a[2], a[3])));
    return 0;
}

int regGet(char** a) {  // root key name
    char buf[4096];
    LONG r = RegReadString(atoi(a[0]), a[1], a[2], buf, sizeof buf, nullptr);
    if (r) say("ERR %ld", static_cast<long>(r));
    else say("%s", buf);
    return 0;
}

int regFill(char** a) {  // root key prefix count
    int n = atoi(a[3]);
    for (int i = 0; i < n; ++i) {
        std::string name = std::string(a[2]) + std::to_string(i);
        if (LONG r = RegWriteString(atoi(a[0]), a[1], name.c_str(), "x")) {
            say("ERR %ld", static_cast<long>(r));
            return 1;
        }
    }
    say("done");
    return 0;
}

int regFlip(char** a) {  // root key name count size
    int n = atoi(a[3]);
    size_t size = static_cast<size_t>(atol(a[4]));
    std::string one(size, 'A'), two(size, 'B');
    for (int i = 0; i < n; ++i)
        if (LONG r = RegWriteString(atoi(a[0]), a[1], a[2], (i % 2 ? two : one).c_str())) {
            say("ERR %ld", static_cast<long>(r));
            return 1;
        }
    say("done");
    return 0;
}

int mutexHold(char** a) {  // name ms
    HANDLE m = CreateMutex(nullptr, FALSE, a[0]);
    say("exists=%d", GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
    DWORD w = WaitForSingleObject(m, INFINITE);
    say("held %u", w);
    Sleep(static_cast<DWORD>(atoi(a[1])));
    ReleaseMutex(m);
    say("released");
    CloseHandle(m);
    return 0;
}

int mutexDie(char** a) {  // name: takes the mutex and ends without letting go
    HANDLE m = CreateMutex(nullptr, FALSE, a[0]);
    say("held %u", WaitForSingleObject(m, INFINITE));
    _exit(0);
}

int shm(char** a) {  // name size
    HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 static_cast<DWORD>(atoi(a[1])), a[0]);
    if (!h) {
        say("ERR %u", GetLastError());
        return 1;
    }
    say("exists=%d", GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
    auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    say("read=%.4s", p);
    memcpy(p + 100, "pong", 4);
    say("done");
    UnmapViewOfFile(p);
    CloseHandle(h);
    return 0;
}

// name file loops go: once the file go exists, each loop opens the mutex,
// adds one to the number in the file under it (read, then write back) and
// closes the mutex again.
int mutexCount(char** a) {
    const int loops = atoi(a[2]);
    say("ready");
    for (int i = 0; i < 10000 && access(a[3], F_OK) != 0; ++i) usleep(1000);
    for (int i = 0; i < loops; ++i) {
        HANDLE m = CreateMutex(nullptr, FALSE, a[0]);
        if (!m || WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) {
            say("ERR %u", GetLastError());
            return 1;
        }
        FILE* f = fopen(a[1], "r+");
        long n = 0;
        if (!f || fscanf(f, "%ld", &n) != 1) n = -1000000;
        if (f) {
            rewind(f);
            fprintf(f, "%ld\n", n + 1);
            fclose(f);
        }
        ReleaseMutex(m);
        CloseHandle(m);
    }
    say("done");
    return 0;
}

int shmDie(char** a) {  // name: makes the block, writes to it and ends without closing it
    HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 768, a[0]);
    auto* p = h ? static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (p) memcpy(p, "stale", 5);
    say("made %d", p ? 1 : 0);
    _exit(0);
}

int dynlib(char** a, int n) {  // names...
    for (int i = 0; i < n; ++i) {
        HMODULE m = LoadLibrary(a[i]);
        auto f = m ? reinterpret_cast<int (*)()>(GetProcAddress(m, "dyntest_value")) : nullptr;
        if (f) say("%s=%d", a[i], f());
        else say("%s=none", a[i]);
    }
    return 0;
}

// The stores' trouble as a process that starts sees it, in UTF-8, and the
// machine store's answer to a read.
int regProblems() {
    for (const char c : cp1251::ToUtf8(RegStoreProblems())) std::putchar(c);
    char buf[64];
    say("read %ld", static_cast<long>(RegReadString(REGKEY_HKLM, "Software", "a", buf, sizeof buf, nullptr)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    char** a = argv + 2;
    int n = argc - 2;
    if (cmd == "reg-set" && n == 4) return regSet(a);
    if (cmd == "reg-get" && n == 3) return regGet(a);
    if (cmd == "reg-fill" && n == 4) return regFill(a);
    if (cmd == "reg-flip" && n == 5) return regFlip(a);
    if (cmd == "mutex-hold" && n == 2) return mutexHold(a);
    if (cmd == "mutex-die" && n == 1) return mutexDie(a);
    if (cmd == "shm" && n == 2) return shm(a);
    if (cmd == "shm-die" && n == 1) return shmDie(a);
    if (cmd == "mutex-count" && n == 4) return mutexCount(a);
    if (cmd == "dynlib") return dynlib(a, n);
    if (cmd == "reg-problems") return regProblems();
    return 2;
}
