// Raw print jobs: bytes handed to a print queue unchanged (printer commands
// such as a paper cut), as the spooler's "RAW" data type did.
#pragma once
#include <cstddef>

// Sends one document of the bytes to the queue (Windows-1251 name); 0 when
// the queue took it, -1 when the queue cannot be reached or refuses it.
// A queue named "file:PATH" or "file://PATH" is a file the bytes are
// appended to, as a file-backed queue writes them (a test's printer, or a
// station printer on a device file).
int RawPrintJob(const char* queue, const char* documentName, const void* data, size_t size);
