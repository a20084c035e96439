// The UUT description tests' log capture and sample paths.
#include "uut_test_util.h"
#include "test_paths.h"

std::vector<std::string> LoggedLines;
void CaptureLog(int, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LoggedLines.push_back(text);
}

std::string UutSamplePath(const char* name) { return Cp1251Path(QRX_SAMPLES_DIR) + "/" + name; }
