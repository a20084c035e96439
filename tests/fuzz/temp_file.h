// The temporary file a target hands its input in, under TMPDIR, gone with
// the target: `path` names it to the program's calls (Windows-1251),
// `disk` to the file system and the environment (UTF-8), whatever the
// scratch folder's path is called.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/sys/files.h"

struct FuzzTempFile {
    std::string disk, path;
    explicit FuzzTempFile(const char* stem)
    {
        const char* tmp = std::getenv("TMPDIR");
        disk = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
        const int fd = mkstemp(disk.data());
        if (fd < 0) std::abort();
        close(fd);
        path = SysProgramPath(disk);
    }
    ~FuzzTempFile() { unlink(disk.c_str()); }
};
