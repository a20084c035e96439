// The hardware configuration loader over any "instruments.cfg", read from a
// temporary file as start-up reads it; every popup it shows is answered.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"

namespace {

struct CfgFile {
    std::string path;
    CfgFile()
    {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qrx-fuzz-cfg-XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd < 0) std::abort();
        close(fd);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& answer) { answer.result = 0; });
    }
    ~CfgFile() { unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CfgFile file;
    if (SysWriteWholeFile(file.path.c_str(), data, size, 0) != 0) std::abort();
    LoadInstrumentsCfg(file.path.c_str());
    ReleaseInstrumentsCfg();
    return 0;
}
