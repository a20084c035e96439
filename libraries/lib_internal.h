// What the library sources share: the pin-item reader of the contact lists
// and the cable descriptions (one tokenizer, one range rule).
#pragma once
#include <cstdint>
#include <string>

struct LibraryDescr;

// Reads a token at p into buffer (n + 1 bytes); the position after it.
using PinTokenReader = const char* (*)(const char* p, char* buffer, int n, int* length);

// One pin item: a numbered run prefix + from .. to (up or down), or named pins.
struct PinItem {
    bool numbered = false;
    char prefix[32] = "";
    int from = 0, to = 0;
    std::string names;  // named: each NUL-terminated
    int64_t count = 0;
};

// The item that begins with token (length len, already read, p after it):
// the numbered form's '-' and bare number are read through next; the named
// form's range comes directly behind the token. 0, or -1 with *p at the
// error.
int ReadPinItem(const char** p, const char* token, int len, PinTokenReader next, PinItem* item);
// The i-th pin name of the item into out (32 bytes); its length.
int PinItemName(const PinItem& item, int64_t i, char* out);
// Room for more entries in the library's array; false when memory runs out
// (the array as it was).
bool GrowLibraryEntries(LibraryDescr* lib, int more);
