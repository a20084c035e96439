// A reader's work in a child process of its own, for the tests that hold a
// reader to its bounds: the child's address space is capped (in a build
// without sanitizers, whose shadow memory no cap allows), a child that takes
// too long is ended, and the parent learns what the child said, how it
// ended, and how much memory it came to hold beyond what it started with.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kChildRunSanitized = true;
#else
constexpr bool kChildRunSanitized = false;
#endif

// A child's memory bound as a sanitized build must hold it: shadow memory
// and red zones come to twice the program's own again, and ASan keeps up
// to 256 MB of freed memory (its default quarantine) before it reuses any.
inline long ChildBoundKb(long kb) {
#if defined(__SANITIZE_ADDRESS__)
    return 3 * kb + (256L << 10);
#elif defined(__SANITIZE_THREAD__)
    return 3 * kb;
#else
    return kb;
#endif
}

struct ChildRun {
    bool exited = false;  // ended by _exit(0) after the work (not a crash, an abort or the time-out)
    int status = 0;       // as waitpid gives it
    std::string said;     // what the work returned
    long grownKb = 0;     // the child's peak resident memory less its own at its start
};

// The resident memory of this process now, in kB.
inline long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The address space this process holds now, in bytes: a cap for a child of
// a process that maps much already (a user interface) is counted from it.
inline unsigned long long AddressSpaceBytes() {
    unsigned long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

// Runs work in a fork under an address-space cap of capBytes (none when 0 or
// sanitized), for at most seconds.
inline ChildRun RunInChild(const std::function<std::string()>& work, unsigned long long capBytes, int seconds = 240) {
    ChildRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const long before = ResidentKb();
        if (capBytes && !kChildRunSanitized) {
            rlimit cap{capBytes, capBytes};
            setrlimit(RLIMIT_AS, &cap);
        }
        std::string said;
        try {
            said = work();
        } catch (...) {
            _exit(3);
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        said = std::to_string(usage.ru_maxrss - before) + "\n" + said;
        for (size_t at = 0; at < said.size();) {
            const ssize_t n = write(pipeFds[1], said.data() + at, said.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        run.said.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    const size_t line = run.said.find('\n');
    if (run.exited && line != std::string::npos) {
        run.grownKb = std::atol(run.said.substr(0, line).c_str());
        run.said.erase(0, line + 1);
    }
    return run;
}
