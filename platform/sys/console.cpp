/*
 * Turns Windows-1251 text into UTF-8 and writes it to standard output or standard error, with one
 * shared formatter behind the printf-style calls and a flush after each complete write.
 */
#include "platform/sys/console.h"

#include <cstdio>
#include <string>

#include "platform/sys/cp1251.h"

namespace {

int vformatTo(FILE* stream, const char* format, va_list args) {
    // The first vsnprintf uses up the list it is given, so it works on a copy and leaves args
    // fresh for the second pass.
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return -1;
    std::string text;
    // The terminator needs a byte too: 511 bytes still fit in small, 512 take the other branch.
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        // Room for the terminator vsnprintf adds, cut off again below: n = 600 sizes the string to
        // 601, then 600.
        text.resize(static_cast<size_t>(n) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    std::string utf8 = cp1251::ToUtf8(text);
    if (fwrite(utf8.data(), 1, utf8.size(), stream) != utf8.size()) return -1;
    fflush(stream);
    return n;
}

}  // namespace

int ConsoleVPrintf(const char* format, va_list args) {
    if (!format) return -1;
    return vformatTo(stdout, format, args);
}

int ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = ConsoleVPrintf(format, args);
    va_end(args);
    return n;
}

int ConsoleErrorPrintf(const char* format, ...) {
    if (!format) return -1;
    va_list args;
    va_start(args, format);
    int n = vformatTo(stderr, format, args);
    va_end(args);
    return n;
}

int ConsoleWrite(const char* text, size_t length) {
    if (!text) return -1;
    std::string utf8 = cp1251::ToUtf8(std::string_view(text, length));
    if (fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) return -1;
    fflush(stdout);
    return 0;
}

int ConsolePuts(const char* text) {
    if (!text) return -1;
    std::string s(text);
    s += '\n';
    return ConsoleWrite(s.data(), s.size());
}
