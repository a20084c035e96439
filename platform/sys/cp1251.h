// Windows-1251 <-> Unicode, exactly by the published code page.
// Every text inside the program is Windows-1251; these run at the edges
// (Qt, the file system, the terminal, environment variables).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace cp1251 {

// Unicode code point of each byte 0x80..0xFF; 0 where the code page has none (0x98).
extern const char16_t kHigh[128];

// Code point of one byte, 0 for the undefined 0x98.
char32_t ToUnicode(unsigned char b);

// Byte of a code point, or -1 when the code page does not hold it.
int FromUnicode(char32_t cp);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);

// Windows-1251 to UTF-8; the undefined byte 0x98 is dropped.
std::string ToUtf8(std::string_view text);

// UTF-8 to Windows-1251; characters the code page lacks and malformed
// sequences become `fallback`.
std::string FromUtf8(std::string_view utf8, char fallback = '?');

// True when the bytes are UTF-8 rather than Windows-1251: they begin with
// the byte-order mark, or they are well-formed UTF-8 (no overlong form, no
// surrogate) holding multibyte characters, at least half of which the code
// page holds. Windows-1251 text is almost never well-formed UTF-8: two
// letters in a row already break it.
bool LooksLikeUtf8(std::string_view text);

// A file's text as Windows-1251: UTF-8 (LooksLikeUtf8) converted and its
// byte-order mark dropped, anything else as it stands; *converted (when
// given) tells which. Never longer than the text.
std::string TextToCp1251(std::string_view text, bool* converted = nullptr);

// What reading a text file's bytes as the program's text found.
struct FileText {
    enum Form { kCp1251, kUtf8, kUtf16Le, kUtf16Be };
    Form form = kCp1251;
    // UTF-16 without a byte-order mark: not read (its byte order is a guess).
    bool refused = false;
    // NUL characters, read as blanks; the line of the first (from 1).
    size_t nulCount = 0;
    int firstNulLine = 0;
    // Characters the code page lacks, read as '?'; the line of the first.
    size_t unfitCount = 0;
    int firstUnfitLine = 0;
};

// A text file's bytes as Windows-1251: UTF-16 LE or BE after its byte-order
// mark and UTF-8 (LooksLikeUtf8, its mark dropped) converted, anything else
// as it stands. A NUL is a character of the text, never its end: it becomes
// a blank, so that nothing after it is lost. Without a mark, bytes that look
// like UTF-16 (every other byte 0 or a Cyrillic high byte) are refused:
// false, *text empty.
bool DecodeFileText(std::string_view bytes, std::string* text, FileText* info);
// What the decoding changed, one line each ending in a line feed ("Строка 4:
// ..."), Windows-1251; "" when it changed nothing but the encoding.
std::string FileTextNotes(const FileText& info);

// UTF-16 (as Qt keeps it) to Windows-1251 and back.
std::string FromUtf16(std::u16string_view text, char fallback = '?');
std::u16string ToUtf16(std::string_view text);

}  // namespace cp1251
