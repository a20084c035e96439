// Console output: the program's texts are Windows-1251, the terminal's UTF-8.
#pragma once
#include <cstdarg>
#include <cstddef>

// printf to standard output, converted to UTF-8. The format must be the
// program's own literal, never a text from a file or a person. Returns the
// number of Windows-1251 bytes formatted, or -1.
int ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ConsoleVPrintf(const char* format, va_list args);
// The text and a line feed; 0 or -1.
int ConsolePuts(const char* text);
// The bytes as they stand (no line feed added); 0 or -1.
int ConsoleWrite(const char* text, size_t length);
// The same on standard error.
int ConsoleErrorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
