// Helpers of the instrument tests: an environment variable for a scope, a
// scratch file, the serial-port map pointing COM numbers at pseudo-terminals.
#pragma once
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "test_paths.h"
#include "test_scratch.h"

class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// A file of the present test's scratch folder with the given bytes, removed at the end.
class ScratchFile {
public:
    ScratchFile(const std::string& stem, const std::string& bytes) {
        static int serial = 0;
        path_ = Cp1251Path(TestScratchTestDir(), "/qrx-instr-") + std::to_string(++serial) + "-" + stem;
        SysWriteWholeFile(path_.c_str(), bytes.data(), bytes.size(), 0);
    }
    ~ScratchFile() { DeleteFile(path_.c_str()); }
    // The program's path, and the disk's for the environment.
    const std::string& Path() const { return path_; }
    std::string DiskPath() const { return SysDiskPath(path_.c_str()); }

private:
    std::string path_;
};

// Polls until the condition holds or ms have passed; whether it held.
inline bool WaitFor(const std::function<bool()>& condition, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
