// The hardware configuration loader over any "instruments.cfg", read from a
// temporary file as start-up reads it; every popup it shows is answered. A
// first line "#size N" fills the file up to N bytes with a comment: one at
// the size bound is read, one past it is refused with the bound named.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "hardware/common.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "size_edge.h"
#include "temp_file.h"

namespace {

std::string g_told;  // the popups' texts since the input came

struct CfgFile : FuzzTempFile {
    CfgFile() : FuzzTempFile("qrx-fuzz-cfg")
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        UiSetPopupHook([](const UiPopupRequest& r, UiPopupAnswer& answer) {
            g_told += r.text + "\n";
            answer.result = 0;
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CfgFile file;
    std::string text(reinterpret_cast<const char*>(data), size);
    FillWithIniComment(&text, SizeEdgeOf(text, CONFIG_FILE_SIZE_MAX));
    if (SysWriteWholeFile(file.path.c_str(), text.data(), text.size(), 0) != 0) std::abort();
    g_told.clear();
    LoadInstrumentsCfg(file.path.c_str());
    ReleaseInstrumentsCfg();
    const bool refused = g_told.find(file.path + " не прочитан: его размер больше " +
                                     BoundSizeText(CONFIG_FILE_SIZE_MAX)) != std::string::npos;
    if (refused != (text.size() > CONFIG_FILE_SIZE_MAX)) std::abort();
    return 0;
}
