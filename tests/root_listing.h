// What the file system's root holds, entry by entry with its kind, size and
// modification time: a test takes it before and after the code that writes
// files and expects no difference (a file or folder meant for one of the
// program's folders must never land in the root).
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <string>
#include <tuple>

struct RootListing {
    // A file's bytes, "" when it cannot be read.
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // name -> (mode, size, modification time in nanoseconds)
    std::map<std::string, std::tuple<unsigned, long long, long long>> entries;

    static RootListing Take() {
        RootListing r;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/", ec)) {
            struct stat st {};
            if (lstat(e.path().c_str(), &st) != 0) continue;
            r.entries[e.path().filename().string()] = {
                static_cast<unsigned>(st.st_mode), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        }
        return r;
    }
    // The system's own folders, whose contents other processes change.
    static bool Busy(const std::string& name) {
        for (const char* n : {"tmp", "proc", "dev", "run", "sys", "var", "etc", "root", "home", "work", "usr", "opt",
                              "srv", "mnt", "media", "boot", "farm", "old_root"})
            if (name == n) return true;
        return false;
    }
    // The entries that came, went or changed, one a line. Other programs
    // (other test runs) may change a file of the same name meanwhile: a
    // changed entry for which `theirs` says so is left out.
    std::string DifferencesTo(const RootListing& later,
                              const std::function<bool(const std::string&)>& theirs = nullptr) const {
        std::string out;
        for (const auto& [name, what] : later.entries) {
            auto it = entries.find(name);
            if (it == entries.end()) out += "new /" + name + "\n";
            else if (it->second != what && !Busy(name) && !(theirs && theirs(name))) out += "changed /" + name + "\n";
        }
        for (const auto& [name, what] : entries)
            if (!later.entries.count(name)) out += "gone /" + name + "\n";
        return out;
    }
};
