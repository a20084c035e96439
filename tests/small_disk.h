// A full disk for a test's child process: a small tmpfs mounted on a folder
// in a mount namespace of the child's own, so that nothing outside the child
// sees it. Root takes the mount namespace alone; an ordinary user takes it
// with a user namespace of their own, in which they stay who they are.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace smalldisk {

inline bool WriteSetting(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// In the calling process (single-threaded, as a fork's child is): a tmpfs
// of `size` ("64k") on `folder`. False when the system gives no namespace.
inline bool Mount(const char* folder, const char* size) {
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteSetting("/proc/self/setgroups", "deny") ||
            !WriteSetting("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !WriteSetting("/proc/self/gid_map", gid + " " + gid + " 1"))
            return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", folder, "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

}  // namespace smalldisk
