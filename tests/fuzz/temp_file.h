// The temporary file a target hands its input in, under TMPDIR, gone with
// the target.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

struct FuzzTempFile {
    std::string path;
    explicit FuzzTempFile(const char* stem)
    {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd < 0) std::abort();
        close(fd);
    }
    ~FuzzTempFile() { unlink(path.c_str()); }
};
