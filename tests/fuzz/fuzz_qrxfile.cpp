// The test-program reader over any file: the input is written as a ".qrx"
// file (its checksum stamped right when the first byte is odd, so the reader
// gets past the check), read, and a program it accepted must save and read
// back to the same number of steps (an empty one is read back as the format
// reads a root without steps). Popups are answered at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {

std::string TempName(const char* tag) {
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    return std::string(base) + "fuzz-qrx-" + std::to_string(GetCurrentProcessId()) + tag + ".qrx";
}

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    RegisterStepTypes();
    MainPanel = LoadPanel(0, "QRX.uir", MP);
    NewTestProgram();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && (bytes[0] & 1)) {
        uint32_t crc = 0;
        size_t at = bytes.find("CRC32=\"");
        if (at != std::string::npos && at + 16 <= bytes.size() && ProgramFileCrc(bytes.data(), bytes.size(), &crc)) {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08X", crc);
            bytes.replace(at + 7, 8, digits, 8);
        }
    }
    const std::string in = TempName("-in"), out = TempName("-out");
    if (SysWriteWholeFile(in.c_str(), bytes.data(), bytes.size(), 0) != 0) return 0;
    int r = LoadTestProgram(in.c_str(), 0);
    if (r != 0 && r != -1) std::abort();
    if (Program.stepCount < 0 || Program.stepCount > PROGRAM_STEP_MAX) std::abort();
    if (r == 0) {
        const int count = Program.stepCount;
        OperatorMode = 0;
        char path[300];
        std::snprintf(path, sizeof path, "%s", out.c_str());
        if (SaveTestProgram(path) != 0) std::abort();  // what was read must be writable
        // A file whose steps were all passed over is read as an empty
        // program; its save holds a root without steps, which the reader
        // answers with -1 and an empty program, as the format has it.
        if (LoadTestProgram(out.c_str(), 0) != (count ? 0 : -1)) std::abort();
        if (Program.stepCount != count) std::abort();
    }
    OperatorMode = 0;
    SetFileAttrs(in.c_str(), 0, -1, -1, -1);
    DeleteFile(in.c_str());
    DeleteFile(out.c_str());
    if (!CheckHeap()) std::abort();
    return 0;
}
