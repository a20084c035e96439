// A private temporary file with Windows-1251 names.
#pragma once
#include <cstddef>

// Writes the bytes into a new file of a unique name (made by mkstemps, so no
// existing file or link is ever written through) in the temporary folder of
// GetTempPath, named "<prefix>XXXXXX.<extension>"; its path into path
// (MAX_PATHNAME_LEN bytes). The extension may hold only Latin letters and
// digits (at most 15), the prefix only letters, digits, '_' and '-'. 0, or a
// FILE_ERR code and no file left. The caller deletes the file.
int SysWriteTempFile(const char* prefix, const char* extension, const void* data, size_t size, char* path);
