#include "qelxml/codepage.h"

#include "platform/sys/cp1251.h"

#include <cstdint>
#include <cstring>

namespace qelxml {

namespace {

// A code point of a two-byte sequence (up to U+07FF): Cyrillic and the
// Latin-1 signs the code page holds become their byte; everything else,
// overlong forms of ASCII included, becomes '?'. Looking U+0080..U+00FF up
// keeps "e acute" from turning into a Cyrillic letter.
char TwoByte(char32_t cp) {
    // А..я, by far the most of them, sit in one run of the code page.
    if (cp >= 0x410 && cp <= 0x44F) return static_cast<char>(0xC0 + (cp - 0x410));
    const int b = cp1251::FromUnicode(cp);
    return b >= 0x80 ? static_cast<char>(b) : '?';
}

// A code point U+2000..U+2FFF (lead byte 0xE2). The minus sign, the en dash
// and the ellipsis are written in plain ASCII as the files always had them.
char* ThreeByte(char* out, char32_t cp) {
    if (cp == 0x2212 || cp == 0x2013) {
        *out++ = '-';
    } else if (cp == 0x2026) {
        *out++ = '.';
        *out++ = '.';
    } else {
        const int b = cp1251::FromUnicode(cp);
        *out++ = b >= 0x80 ? static_cast<char>(b) : '?';
    }
    return out;
}

}  // namespace

// The length of the run of ASCII bytes at p (before end), eight at a time.
static size_t AsciiRun(const unsigned char* p, const unsigned char* end) {
    const unsigned char* q = p;
    while (end - q >= 8) {
        uint64_t w;
        std::memcpy(&w, q, 8);
        if (w & 0x8080808080808080ull) break;
        q += 8;
    }
    while (q < end && *q < 0x80) ++q;
    return static_cast<size_t>(q - p);
}

std::string Utf8ToCp1251(const char* utf8) {
    std::string out;
    if (!utf8) return out;
    const size_t length = std::strlen(utf8);
    // Written in place: the result is never longer than the input.
    out.resize(length);
    char* o = out.data();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* const end = p + length;
    while (p < end) {
        const size_t run = AsciiRun(p, end);
        std::memcpy(o, p, run);
        o += run;
        p += run;
        // Russian text is runs of А..я (D0 90..D1 8F) with single blanks and
        // signs between them: those go in a tight loop of their own.
        while (end - p >= 2 && (p[1] & 0xC0) == 0x80 && (p[0] == 0xD0 || p[0] == 0xD1)) {
            const char32_t cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            *o++ = TwoByte(cp);
            p += 2;
            if (p < end && *p < 0x80 && *p != 0) *o++ = static_cast<char>(*p++);
        }
        if (p >= end || *p < 0x80) continue;
        const unsigned lead = *p++;
        // Continuation bytes cut off by the terminator count as 0, and the
        // conversion stops after this character.
        bool cut = false;
        auto next = [&]() -> unsigned {
            if (cut || p >= end) {
                cut = true;
                return 0;
            }
            return *p++;
        };
        if (!(lead & 0x20)) {
            const unsigned b2 = next();
            *o++ = TwoByte(((lead * 64) & 0x7FF) | (b2 & 0x3F));
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            // A four-byte character is one '?': taking only three bytes would
            // swallow the byte after it, often the '<' or quote that follows.
            next();
            next();
            next();
            *o++ = '?';
        } else {
            // Three bytes are consumed whatever the lead: only 0xE2 is mapped.
            const unsigned b2 = next();
            const unsigned b3 = next();
            if (lead == 0xE2)
                o = ThreeByte(o, 0x2000 | ((b2 & 0x3F) << 6) | (b3 & 0x3F));
            else
                *o++ = '?';
        }
        if (cut) break;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

namespace {

// The UTF-8 form of every byte: up to three bytes, length 0 for the
// undefined 0x98, which is dropped.
struct Utf8Forms {
    unsigned char bytes[256][3];
    unsigned char length[256];
    Utf8Forms() {
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            const std::string u = cp1251::ToUtf8(one);
            length[b] = static_cast<unsigned char>(u.size() < 3 ? u.size() : 3);
            std::memcpy(bytes[b], u.data(), length[b]);
        }
    }
};

const Utf8Forms& Forms() {
    static const Utf8Forms forms;
    return forms;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view text) {
    const Utf8Forms& f = Forms();
    // Sized exactly first: three bytes a byte would be megabytes written
    // and thrown away for every printed program.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    size_t size = 0;
    for (const unsigned char* q = p; q < end;) {
        const size_t run = AsciiRun(q, end);
        size += run;
        q += run;
        while (q < end && *q >= 0x80) size += f.length[*q++];
    }
    std::string out;
    out.resize(size);
    char* o = out.data();
    while (p < end) {
        const size_t run = AsciiRun(p, end);
        std::memcpy(o, p, run);
        o += run;
        p += run;
        // А..я, with single blanks and signs between the letters, in a loop
        // of their own.
        while (p < end && *p >= 0xC0) {
            const unsigned b = *p++;
            o[0] = static_cast<char>(b < 0xF0 ? 0xD0 : 0xD1);
            o[1] = static_cast<char>(b < 0xF0 ? b - 0x30 : b - 0x70);
            o += 2;
            if (p < end && *p < 0x80) *o++ = static_cast<char>(*p++);
        }
        if (p >= end || *p < 0x80) continue;
        const unsigned b = *p++;
        std::memcpy(o, f.bytes[b], f.length[b]);
        o += f.length[b];
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

}  // namespace qelxml
