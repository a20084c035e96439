// PROVISIONAL operator feedback, until the popup and status-line code exists:
// each call writes its text to the standard error stream and shows nothing.
// The popup and status-line code replaces this file.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/common.h"
#include "platform/sys/cp1251.h"

namespace {

void Report(const char* kind, const char* format, va_list args) {
    char text[32000];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = std::string(kind) + ": " + text + "\n";
    std::fputs(cp1251::ToUtf8(line).c_str(), stderr);
}

}  // namespace

void MsgBoxError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Report("ОШИБКА !", format, args);
    va_end(args);
}

void ShowStatusError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Report("status", format, args);
    va_end(args);
}

// No clipboard exists yet, so there is nothing to mark.
void SetClipboardLocaleRu() { std::fputs("SetClipboardLocaleRu: no clipboard\n", stderr); }
