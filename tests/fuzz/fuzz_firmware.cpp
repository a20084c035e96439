// The firmware image check (ReadFirmwareImage) on the input as a temporary
// ".bin" file, and the version comparison on the input's first line split
// at its first blank; popups answered.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "temp_file.h"

namespace {

struct ImageFile : FuzzTempFile {
    ImageFile() : FuzzTempFile("qrx-fuzz-fw") {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& answer) { answer.result = 0; });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ImageFile file;
    if (SysWriteWholeFile(file.path.c_str(), data, size, 0) != 0) std::abort();
    std::vector<uint8_t> image;
    const long got = ReadFirmwareImage(file.path.c_str(), &image);
    if (got != -1 && got != 0 && got != long(size)) std::abort();
    if (got > 0) {
        // Room for the size rounded up to 1024, the file's bytes in front.
        if (image.size() < (size + 1023) / 1024 * 1024) std::abort();
        if (std::memcmp(image.data(), data, size) != 0) std::abort();
    } else if (!image.empty()) {
        std::abort();
    }
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const std::string line = text.substr(0, text.find('\n'));
    const size_t blank = line.find(' ');
    const std::string a = line.substr(0, blank), b = blank == std::string::npos ? "" : line.substr(blank + 1);
    const int ab = CompareFirmwareVersions(a.c_str(), b.c_str());
    if (ab != -CompareFirmwareVersions(b.c_str(), a.c_str())) std::abort();
    if (CompareFirmwareVersions(a.c_str(), a.c_str()) != 0) std::abort();
    return 0;
}
