/*
 * Converts text between Windows-1251 and Unicode in both directions, and decides which encoding a
 * block of bytes is in. One table of the upper 128 bytes drives everything: it is read directly
 * towards Unicode, and a 64K reverse index built from it on first use serves the way back. The
 * simple converters put a fallback character where the code page has none. The file decoder
 * instead picks a form in a fixed order (byte-order mark, UTF-8, unmarked UTF-16, single bytes)
 * and sends each character through one sink, which counts lines and replacements; the notes are
 * then made from those counts.
 */
#include "platform/sys/cp1251.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace cp1251 {

// Indexed by byte minus 0x80. The zero at 0x98 marks a byte without a character, and both
// directions test for it.
const char16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0xC0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0xC8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0xD0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0xD8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xE0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xE8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xF0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xF8
};

namespace {

struct Reverse {
    // Sorted pairs would do; 64K entries of one byte is simpler and fast.
    std::array<int16_t, 0x10000> byte{};
    // Entries left at -1 are code points the code page lacks. The zero in kHigh has to be skipped:
    // otherwise byte[0] would be overwritten with 0x98 and a NUL would no longer convert to byte
    // 0.
    Reverse() {
        byte.fill(-1);
        for (int i = 0; i < 0x80; ++i) byte[i] = static_cast<int16_t>(i);
        for (int i = 0; i < 128; ++i)
            if (kHigh[i]) byte[kHigh[i]] = static_cast<int16_t>(0x80 + i);
    }
};

// Built on the first call, which C++ makes safe between threads, and so also ready for static
// initializers in other sources.
const Reverse& reverse() {
    static const Reverse r;
    return r;
}

}  // namespace

// The range of cp picks one to four bytes; the value itself is not checked, so the caller must
// pass a valid code point. Example: 0x0416 gives 0xC0 | 0x10 = D0, then 0x80 | 0x16 = 96.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t ToUnicode(unsigned char b) {
    return b < 0x80 ? b : kHigh[b - 0x80];
}

int FromUnicode(char32_t cp) {
    // The index has 0x10000 entries, so anything above must be turned away before the lookup.
    if (cp >= 0x10000) return -1;
    return reverse().byte[cp];
}

std::string ToUtf8(std::string_view text) {
    std::string out;
    // An estimate, not a limit: Cyrillic letters take two bytes, but some signs such as 0x20AC
    // take three and the string may grow.
    out.reserve(text.size() * 2);
    for (unsigned char b : text) {
        char32_t cp = ToUnicode(b);
        // A zero code means "undefined" unless the byte itself is zero; without the second test a
        // real NUL would be dropped as well.
        if (cp || b == 0) AppendUtf8(out, cp);
    }
    return out;
}

std::string FromUtf8(std::string_view s, char fallback) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence; 0 stands for a byte that cannot start
        // one, such as a stray continuation byte.
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // Only one byte is skipped on an error, so that reading picks up again at the next valid
        // lead byte. A sequence cut short at the end therefore gives one fallback per byte: E2 82
        // becomes two.
        if (len == 0 || i + len > s.size()) {
            out += fallback;
            ++i;
            continue;
        }
        // Strips the length bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three
        // and 0x07 for four.
        char32_t cp = len == 1 ? b : (b & (0x7F >> len));
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (c & 0x3F);
        }
        // An overlong form (C0 80 for NUL) is no character: it would smuggle
        // a NUL or a markup byte past a reader that checks the UTF-8.
        static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kLeast[len]) {
            out += fallback;
            ++i;
            continue;
        }
        i += len;
        int byte = FromUnicode(cp);
        out += byte < 0 ? fallback : static_cast<char>(byte);
    }
    return out;
}

// Plain ASCII gives false, since no multibyte character was seen; that costs nothing, as its bytes
// are the same in both encodings. A single malformed sequence anywhere also gives false, unless
// the mark at the start has already settled the answer.
bool LooksLikeUtf8(std::string_view s) {
    if (s.substr(0, 3) == "\xEF\xBB\xBF") return true;
    size_t multibyte = 0, held = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t cp = b & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        ++multibyte;
        if (FromUnicode(cp) >= 0x80) ++held;
        i += static_cast<size_t>(len);
    }
    // At least half of the multibyte characters must exist in the code page: of 3, one held gives
    // 2 < 3 and fails, two give 4 and pass.
    return multibyte > 0 && 2 * held >= multibyte;
}

std::string TextToCp1251(std::string_view text, bool* converted) {
    const bool utf8 = LooksLikeUtf8(text);
    if (converted) *converted = utf8;
    if (!utf8) return std::string(text);
    // The mark has to go before the conversion: U+FEFF is not in the code page and would come out
    // as a leading "?".
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return FromUtf8(text);
}

std::string FromUtf16(std::u16string_view s, char fallback) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate pair is never in the code page.
            if (c < 0xDC00 && i + 1 < s.size()) ++i;
            out += fallback;
            continue;
        }
        int byte = FromUnicode(c);
        out += byte < 0 ? fallback : static_cast<char>(byte);
    }
    return out;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (unsigned char b : text) {
        char32_t cp = ToUnicode(b);
        if (cp || b == 0) out += static_cast<char16_t>(cp);
    }
    return out;
}

namespace {

// The decoded text with its line count and what was replaced on the way.
class DecodedText {
public:
    // Keeps references to both objects, so they must outlive this one; info's counters must start
    // at zero for the first-line fields to be set.
    DecodedText(std::string* out, FileText* info) : out_(*out), info_(*info) {}
    void Put(char c) {
        out_ += c;
        if (c == '\n') ++line_;
    }
    // The count is tested before it is raised, so just the first NUL records its line. The blank
    // goes through Put like any other character.
    void Nul() {
        if (info_.nulCount++ == 0) info_.firstNulLine = line_;
        Put(' ');
    }
    void Unfit() {
        if (info_.unfitCount++ == 0) info_.firstUnfitLine = line_;
        Put('?');
    }
    // Zero is caught first because FromUnicode(0) is 0, a valid byte, and the NUL would otherwise
    // land in the text uncounted.
    void Code(char32_t cp) {
        if (cp == 0) return Nul();
        const int byte = FromUnicode(cp);
        if (byte < 0) return Unfit();
        Put(static_cast<char>(byte));
    }

private:
    std::string& out_;
    FileText& info_;
    int line_ = 1;
};

// Every other byte 0 (or 0x04, the high byte of the Cyrillic letters) and
// the bytes between them not: UTF-16 of that byte order.
bool LooksLikeUtf16(std::string_view s) {
    // At most the first 4096 bytes are sampled, and fewer than two whole pairs are too little to
    // judge by.
    const size_t pairs = std::min<size_t>(s.size(), 4096) / 2;
    if (pairs < 2) return false;
    size_t le = 0, be = 0;
    for (size_t k = 0; k < pairs; ++k) {
        const unsigned char a = static_cast<unsigned char>(s[2 * k]), b = static_cast<unsigned char>(s[2 * k + 1]);
        // In little-endian text the high byte comes second, in big-endian first. The other byte
        // must not be zero, so runs of zero bytes speak for neither order.
        if ((b == 0 || b == 4) && a != 0) ++le;
        if ((a == 0 || a == 4) && b != 0) ++be;
    }
    const size_t most = std::max(le, be), least = std::min(le, be);
    // One order must fit at least half of the pairs and the other fewer than an eighth: of 100
    // pairs, 50 or more against 12 or fewer. "AB" stored as 41 00 42 00 scores 2 against 0 and
    // passes.
    return 2 * most >= pairs && 8 * least < pairs;
}

void DecodeUtf16(std::string_view s, bool bigEndian, DecodedText& out) {
    auto unit = [&](size_t i) -> char16_t {
        const unsigned char a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    size_t i = 0;
    // Stops when fewer than two bytes are left, because unit reads both; an odd last byte is dealt
    // with after the loop.
    for (; i + 1 < s.size(); i += 2) {
        const char16_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate pair is never in the code page; its second half goes with it.
            if (c < 0xDC00 && i + 3 < s.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) i += 2;
            out.Unfit();
            continue;
        }
        out.Code(c);
    }
    if (i < s.size()) out.Unfit();  // half a character at the end
}

// Follows the rules of FromUtf8, but reports to the sink, so that each replaced byte is counted
// and the first one's line is kept.
void DecodeUtf8(std::string_view s, DecodedText& out) {
    static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = len == 1 ? b : (b & (0x7F >> len));
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // A byte that starts no sequence has len 0 and ok false, so it ends here as well. Each bad
        // byte counts as one unfit character.
        if (!ok || cp < kLeast[len]) {
            out.Unfit();
            ++i;
            continue;
        }
        i += static_cast<size_t>(len);
        out.Code(cp);
    }
}

}  // namespace

// The order of the tests matters. A mark is conclusive and comes first. UTF-16 text of Latin
// letters alone has no byte above 0x7F, so LooksLikeUtf8 says no and the bytes reach the UTF-16
// test before they could be taken for single-byte text full of NULs.
bool DecodeFileText(std::string_view bytes, std::string* text, FileText* info) {
    *info = FileText{};
    text->clear();
    text->reserve(bytes.size());
    DecodedText out(text, info);
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        const bool big = bytes[0] == '\xFE';
        info->form = big ? FileText::kUtf16Be : FileText::kUtf16Le;
        DecodeUtf16(bytes.substr(2), big, out);
    } else if (LooksLikeUtf8(bytes)) {
        info->form = FileText::kUtf8;
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        DecodeUtf8(bytes, out);
    } else if (LooksLikeUtf16(bytes)) {
        info->refused = true;
        return false;
    } else {
        // The bytes are already in the program's encoding, yet they pass through the sink one by
        // one so that lines are counted and NULs become blanks.
        for (char c : bytes) {
            if (c == '\0') out.Nul();
            else out.Put(c);
        }
    }
    return true;
}

std::string FileTextNotes(const FileText& info) {
    std::string notes;
    char line[200];
    // Adds the total only when there was more than one, since the line already reports the first.
    auto total = [](size_t n) { return n > 1 ? " (всего " + std::to_string(n) + ")" : std::string(); };
    if (info.nulCount) {
        std::snprintf(line, sizeof line, "Строка %d: нулевой байт прочитан как пробел%s\n", info.firstNulLine,
                      total(info.nulCount).c_str());
        notes += line;
    }
    if (info.unfitCount) {
        std::snprintf(line, sizeof line, "Строка %d: символ, которого нет в кодировке Windows-1251, прочитан как \"?\"%s\n",
                      info.firstUnfitLine, total(info.unfitCount).c_str());
        notes += line;
    }
    return notes;
}

}  // namespace cp1251
