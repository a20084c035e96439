// Streams written through: every write checked, the buffer handed to the
// system at once, and the file looked for where it was opened.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/sys/files.h"
#include "platform/sys/internal.h"

int SysWriteStream(FILE* f, const void* data, size_t size) {
    if (!f) return FILE_ERR_INVALID_PATH;
    if (std::ferror(f)) return sysi::FileErrFromErrno(sysi::LastFileErrno ? sysi::LastFileErrno : EIO);
    if (size == 0) return 0;
    errno = 0;
    if (std::fwrite(data, 1, size, f) == size && !std::ferror(f)) return 0;
    return sysi::FileErrFromErrno(errno ? errno : EIO);
}

int SysFlushStream(FILE* f) {
    if (!f) return FILE_ERR_INVALID_PATH;
    if (std::ferror(f)) return sysi::FileErrFromErrno(sysi::LastFileErrno ? sysi::LastFileErrno : EIO);
    errno = 0;
    if (std::fflush(f) == 0 && !std::ferror(f)) return 0;
    return sysi::FileErrFromErrno(errno ? errno : EIO);
}

int SysStreamStillAtPath(FILE* f, const char* path) {
    const int fd = SysFileDescriptor(f);
    if (fd < 0 || !path || !*path) return -1;
    struct stat open {};
    if (fstat(fd, &open) != 0) return -1;
    if (open.st_nlink == 0) return 0;  // removed, with its folder or alone
    struct stat named {};
    if (stat(sysi::DiskPath(path).c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino ? 1 : 0;
}
