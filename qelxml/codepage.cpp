#include "qelxml/codepage.h"

#include "platform/sys/cp1251.h"

#include <cstring>

namespace qelxml {

namespace {

// A code point of a two-byte sequence (up to U+07FF): Cyrillic and the
// Latin-1 signs the code page holds become their byte; everything else,
// overlong forms of ASCII included, becomes '?'. Looking U+0080..U+00FF up
// keeps "e acute" from turning into a Cyrillic letter.
char TwoByte(char32_t cp) {
    const int b = cp1251::FromUnicode(cp);
    return b >= 0x80 ? static_cast<char>(b) : '?';
}

// A code point U+2000..U+2FFF (lead byte 0xE2). The minus sign, the en dash
// and the ellipsis are written in plain ASCII as the files always had them.
void ThreeByte(std::string& out, char32_t cp) {
    if (cp == 0x2212 || cp == 0x2013) {
        out += '-';
    } else if (cp == 0x2026) {
        out += "..";
    } else {
        const int b = cp1251::FromUnicode(cp);
        out += b >= 0x80 ? static_cast<char>(b) : '?';
    }
}

}  // namespace

std::string Utf8ToCp1251(const char* utf8) {
    std::string out;
    if (!utf8) return out;
    out.reserve(std::strlen(utf8));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            continue;
        }
        // Continuation bytes cut off by the terminator count as 0, and the
        // conversion stops after this character.
        bool cut = false;
        auto next = [&]() -> unsigned {
            if (cut || !*p) {
                cut = true;
                return 0;
            }
            return *p++;
        };
        if (!(lead & 0x20)) {
            const unsigned b2 = next();
            out += TwoByte(((lead * 64) & 0x7FF) | (b2 & 0x3F));
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            // A four-byte character is one '?': taking only three bytes would
            // swallow the byte after it, often the '<' or quote that follows.
            next();
            next();
            next();
            out += '?';
        } else {
            // Three bytes are consumed whatever the lead: only 0xE2 is mapped.
            const unsigned b2 = next();
            const unsigned b3 = next();
            if (lead == 0xE2)
                ThreeByte(out, 0x2000 | ((b2 & 0x3F) << 6) | (b3 & 0x3F));
            else
                out += '?';
        }
        if (cut) break;
    }
    return out;
}

std::string Cp1251ToUtf8(std::string_view text) {
    return cp1251::ToUtf8(text);
}

}  // namespace qelxml
