// Conversions between the UTF-8 of files and the Windows-1251 of the program,
// with the library's own lossy rules. Private to the library.
#pragma once

#include <string>
#include <string_view>

namespace qelxml {

// UTF-8 up to the terminator to Windows-1251; never longer than the input.
std::string Utf8ToCp1251(const char* utf8);

// Windows-1251 to UTF-8; the undefined byte 0x98 is dropped.
std::string Cp1251ToUtf8(std::string_view text);

}  // namespace qelxml
