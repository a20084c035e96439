// XML files and their texts over the XML document library: UTF-8 on disk,
// Windows-1251 in memory.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"

namespace {

// ASCII letters compared without case, at most n bytes.
bool EqualAsciiNoCase(const char* a, const char* b, size_t n) {
    // A shared end mark stops the loop, so n may exceed both lengths: ExpectXmlName passes the
    // largest size_t to compare whole names. Bytes outside a-z, Cyrillic ones included, must match
    // exactly.
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
        if (x == '\0') return true;
    }
    return true;
}

const char kNoMemory[] = "Недостаточно памяти для выполнения операции!";

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Does the XML declaration that opens the text name the encoding
// Windows-1251 (any case, either quotes)?
bool DeclaresEncodingCp1251(const char* text) {
    // The blank after "<?xml" keeps out other instructions that begin alike, such as
    // "<?xml-stylesheet".
    if (std::strncmp(text, "<?xml", 5) != 0 || !IsXmlBlank(text[5])) return false;
    // The end of the declaration bounds the search, so the word "encoding" in the body of the
    // document decides nothing.
    const char* end = std::strstr(text, "?>");
    if (!end) return false;
    // The search starts 5 bytes into the text, so p[-1] below stays inside it; the step of 8 is
    // the length of "encoding".
    for (const char* p = text + 5; (p = std::strstr(p, "encoding")) && p < end; p += 8) {
        // Without a blank before it the word is only the tail of a longer name.
        if (!IsXmlBlank(p[-1])) continue;
        const char* q = p + 8;
        while (IsXmlBlank(*q)) ++q;
        if (*q != '=') continue;
        ++q;
        while (IsXmlBlank(*q)) ++q;
        char quote = *q;
        if (quote != '"' && quote != '\'') return false;
        ++q;
        // The closing quote must match the opening one and stand right after the 12 characters, so
        // "Windows-12510" is refused.
        return EqualAsciiNoCase(q, "Windows-1251", 12) && q[12] == quote;
    }
    return false;
}

// Is the text Windows-1251? Either the standard declaration says so, or the
// word "codepage" that older files carry.
bool DeclaresCp1251(const char* text) {
    if (DeclaresEncodingCp1251(text)) return true;
    // The word is looked for in the whole text, not only in the declaration; its first occurrence
    // decides, together with the first '=' after it.
    const char* p = std::strstr(text, "codepage");
    if (!p) return false;
    p = std::strchr(p + 8, '=');
    if (!p) return false;
    ++p;
    while (*p && (static_cast<unsigned char>(*p) <= 0x20 || static_cast<unsigned char>(*p) >= 0x80)) ++p;
    if (*p == '"') ++p;
    // Only the first 12 characters are compared; unlike in the declaration, what follows them does
    // not matter.
    return EqualAsciiNoCase(p, "Windows-1251", 12);
}

// atoi as the stations' run time had it: a number out of the int range is
// held at INT_MIN or INT_MAX (glibc's atoi wraps it, 4294967297 read as 1).
int TextToInt(const char* text) {
    // strtoll itself stops at the limits of long long, so even longer numbers still clamp
    // correctly below. "12abc" gives 12, and text without a number gives 0.
    long long v = std::strtoll(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

void MissingAttrPopup(const char* name) { MsgBoxError("Не найден атрибут: %s", name); }

// Common body of the calls that copy an attribute into the caller's buffer. The result tells only
// whether the attribute exists: 0 also when the value was cut, -1 when it is missing. With a size
// of 0 the buffer is not touched.
int GetStr(XmlElemHandle elem, const char* name, char* buffer, int size, bool required) {
    const char* value = xmlelem_FindAttr(elem, name);
    if (!value) {
        // A missing attribute leaves an empty string, so a caller that ignores the result does not
        // read old contents.
        if (size > 0) buffer[0] = '\0';
        if (required) MissingAttrPopup(name);
        return -1;
    }
    // The end mark takes one byte of size: "abcdef" into a buffer of 4 becomes "abc".
    if (size > 0) {
        // As snprintf would, without its cost on every attribute of a file.
        const size_t n = strnlen(value, static_cast<size_t>(size) - 1);
        std::memcpy(buffer, value, n);
        buffer[n] = '\0';
    }
    return 0;
}

// Common body of the calls that return an attribute in a heap block. *text must be NULL or a block
// from the Mem functions on entry, because the old block is freed before the lookup; an
// uninitialised pointer would be freed too. Afterwards the caller owns the new block, or has NULL
// on failure.
int GetAlloc(XmlElemHandle elem, const char* name, char** text, bool required) {
    MemFree(*text);
    *text = nullptr;
    const char* value = xmlelem_FindAttr(elem, name);
    if (!value) {
        if (required) MissingAttrPopup(name);
        return -1;
    }
    size_t length = std::strlen(value);
    // The memcpy below leaves out the end mark, so the string ends only because the block is
    // zero-filled.
    char* copy = static_cast<char*>(MemCalloc(MEM_HERE, length + 2));
    if (!copy) {
        MsgBoxError("%s", kNoMemory);
        return -1;
    }
    std::memcpy(copy, value, length);
    *text = copy;
    return 0;
}

// The element's text after the trims and the dedent, in a heap block; NULL
// when there is no text or no memory.
char* DedentedText(XmlElemHandle elem, bool count) {
    const char* text = xmlelem_GetText(elem);
    if (!text) return nullptr;
    // One line break right after the opening tag belongs to the layout of the file, not to the
    // text.
    if (*text == '\n') ++text;
    size_t length = std::strlen(text);
    // Room for tabs of the indentation that become blanks.
    size_t size = 4 * length + 1;
    char* copy = static_cast<char*>(MemAlloc(MEM_HERE, size));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length + 1);
    // Strips blanks and control characters from the end, but at most one line break: "abc\n  "
    // becomes "abc", while "abc\n\n" keeps one break and becomes "abc\n".
    for (size_t at = length; at > 0 && static_cast<unsigned char>(copy[at - 1]) <= 0x20;) {
        char cleared = copy[--at];
        copy[at] = '\0';
        if (cleared == '\n') break;
    }
    // DedentText raises the global count itself, so a caller that only measures gets the earlier
    // value put back.
    int before = XmlNonPrintableCount;
    DedentText(copy, size);
    if (!count) XmlNonPrintableCount = before;
    return copy;
}

// Indentation of the line at p in columns; p is moved past it.
int Indentation(const char*& p) {
    // Tab stops lie every 4 columns: a blank and then a tab end at column 4, a tab and then a
    // blank at column 5.
    int column = 0;
    for (;; ++p) {
        if (*p == ' ') ++column;
        else if (*p == '\t') column = (column / 4 + 1) * 4;
        else return column;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- files -------------------------------------------------------------------------

XmlDocHandle ParseXmlBytes(const std::string& bytes, int utf8, std::string* why) {
    // Gives every refusal one exit: the reason is stored if the caller asked for it, and 0 stands
    // for no document.
    auto refuse = [&](const std::string& reason) -> XmlDocHandle {
        if (why) *why = reason;
        return 0;
    };
    // Tested before the zero bytes, because Latin text in UTF-16 is full of them and would get the
    // less helpful message below.
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)
        return refuse("файл записан в кодировке UTF-16, а читается только в UTF-8 или Windows-1251");
    // The parser receives a C string, so a zero byte would silently cut the document there.
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        // Lines count from 1: the line breaks before the zero byte, plus one.
        const long line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<long>(nul), '\n');
        return refuse("строка " + std::to_string(line) + ": нулевой байт в тексте");
    }
    if (bytes.empty()) return refuse("файл пуст");
    XmlDocHandle doc = xmldoc_FromText(bytes.c_str(), utf8);
    if (!doc) {
        int line = 0;
        // The parser may give no reason or no line; then a fixed text stands in, and the line
        // prefix is left out.
        const char* reason = xmldoc_LastError(&line);
        std::string text = reason && *reason ? reason : "XML_ERROR_PARSING";
        if (line > 0) text = "строка " + std::to_string(line) + ": " + text;
        return refuse(text);
    }
    return doc;
}

XmlDocHandle LoadXmlFile(const char* path, std::string* why) {
    std::string bytes;
    if (int r = SysReadRegularFile(path, &bytes, XML_FILE_SIZE_MAX)) {
        if (why) *why = FileRefusalReason(path, r, XML_FILE_SIZE_MAX);
        return 0;
    }
    // Read as text: CR LF as LF.
    size_t out = 0;
    // Compacts in place, which works because out does not overtake i. A CR without an LF after it
    // stays: "a\r\nb\rc" becomes "a\nb\rc".
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) bytes[out++] = bytes[i];
    bytes.resize(out);
    return ParseXmlBytes(bytes, DeclaresCp1251(bytes.c_str()) ? 0 : 1, why);
}

// Only a complete file takes the old one's place: a failed save never costs
// the file that was there. A document that declares Windows-1251 (read so by
// LoadXmlFile) is written as Windows-1251, so that it reads back as it was.
int SaveXmlFile(XmlDocHandle doc, const char* path) {
    // The encoding is known only from the text itself, so the document is first rendered with the
    // UTF-8 flag off, and that text is searched for its declaration.
    int plain = xmldoc_TextLen(doc, 0);
    if (plain < 1) return -1;
    char* text = static_cast<char*>(MemCalloc(MEM_HERE, static_cast<size_t>(plain) + 1));
    if (!text) return -1;
    int count = xmldoc_ToText(doc, 0, text, plain);
    bool utf8 = !DeclaresCp1251(text);
    // The UTF-8 text has its own length, since a Cyrillic letter takes two bytes there, so it is
    // measured and rendered anew. plain takes over that length, and the one check below serves
    // both encodings.
    if (utf8) {
        MemFree(text);
        int length = xmldoc_TextLen(doc, 1);
        text = static_cast<char*>(MemCalloc(MEM_HERE, static_cast<size_t>(length) + 1));
        if (!text) return -1;
        count = xmldoc_ToText(doc, 1, text, length);
        plain = length;
    }
    // A text shorter or longer than measured counts as failed, and the file on disk is then not
    // replaced.
    int result = count == plain && SysReplaceFile(path, text, static_cast<size_t>(count), 1) == 0 ? 0 : -1;
    MemFree(text);
    return result;
}

// A file passes only if it parses and has a root element. The reason for a failure is not
// returned.
int CheckXmlFile(const char* path) {
    XmlDocHandle doc = LoadXmlFile(path);
    int result = doc && xmldoc_Root(doc) ? 0 : -1;
    xmldoc_Close(doc);
    return result;
}

// ---- error popups ---------------------------------------------------------------

int CheckXmlStatus(int status, const char* sourceFile, int line, const char* reason) {
    // Results from 0 up pass through unchanged, so a call can be wrapped in place; a negative one
    // is shown in hexadecimal and comes back as -1.
    if (status >= 0) return status;
    char text[600];
    std::snprintf(text, sizeof text, "%s-%d (0x%08X):\n%s", PathFileName(sourceFile), line,
                  static_cast<unsigned>(status), reason ? reason : "");
    MsgBoxError("XML Error: %s", text);
    return -1;
}

int ExpectXmlName(const char* name, const char* expected) {
    // Names match without regard to ASCII case over their full length: "TEST" passes for "Test",
    // "Test2" does not.
    if (EqualAsciiNoCase(name, expected, static_cast<size_t>(-1))) return 0;
    char text[600];
    std::snprintf(text, sizeof text, "Неизвестный идентификатор %s\nожидалось %s", name, expected);
    MsgBoxError("XML Error: %s", text);
    return -1;
}

void ReportXmlUnknownName(const char* name) {
    char text[600];
    std::snprintf(text, sizeof text, "Неизвестный идентификатор %s", name);
    MsgBoxError("XML Error: %s", text);
}

// ---- attributes --------------------------------------------------------------------

int XmlSetAttrStr(XmlElemHandle elem, const char* name, const char* text) {
    xmlelem_SetAttr(elem, name, text ? text : "");
    return 0;
}

int XmlSetAttrInt(XmlElemHandle elem, const char* name, int value) {
    // The longest value, "-2147483648", needs 12 bytes with its end mark.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    xmlelem_SetAttr(elem, name, text);
    return 0;
}

int XmlSetAttrDbl(XmlElemHandle elem, const char* name, double value) {
    char text[40];
    // Eight significant digits are kept, so a value need not read back bit for bit: 0.123456789 is
    // stored as 0.12345679.
    std::snprintf(text, sizeof text, "%.8g", value);
    xmlelem_SetAttr(elem, name, text);
    return 0;
}

int XmlGetAttrStr(XmlElemHandle elem, const char* name, char* buffer, int size) {
    return GetStr(elem, name, buffer, size, false);
}

int XmlGetAttrPath(XmlElemHandle elem, const char* name, char* buffer) {
    buffer[0] = '\0';
    const char* value = xmlelem_FindAttr(elem, name);
    if (!value) return -1;
    // A path that is too long is refused with a popup instead of being cut, since a cut path could
    // name another file. The buffer stays empty, and the result is the same -1 as for a missing
    // attribute.
    if (!PathFits(value)) {
        MsgBoxError("Файл не будет открыт (атрибут %s).\n%s", name, PathTooLongText(value).c_str());
        return -1;
    }
    std::memcpy(buffer, value, std::strlen(value) + 1);
    return 0;
}

int XmlNeedAttrStr(XmlElemHandle elem, const char* name, char* buffer, int size) {
    return GetStr(elem, name, buffer, size, true);
}

int XmlGetAttrAlloc(XmlElemHandle elem, const char* name, char** text) {
    return GetAlloc(elem, name, text, false);
}

int XmlNeedAttrAlloc(XmlElemHandle elem, const char* name, char** text) {
    return GetAlloc(elem, name, text, true);
}

// The result tells whether the attribute is there, not whether it is a number: "abc" gives 0 with
// success. At most 63 characters of the value take part in the conversion.
int XmlGetAttrInt(XmlElemHandle elem, const char* name, int* value) {
    char text[64];
    *value = 0;
    if (GetStr(elem, name, text, sizeof text, false) != 0) return -1;
    *value = TextToInt(text);
    return 0;
}

int XmlNeedAttrInt(XmlElemHandle elem, const char* name, int* value) {
    char text[64];
    *value = 0;
    if (GetStr(elem, name, text, sizeof text, true) != 0) return -1;
    *value = TextToInt(text);
    return 0;
}

int XmlGetAttrDbl(XmlElemHandle elem, const char* name, double* value) {
    char text[64];
    *value = 0.0;
    if (GetStr(elem, name, text, sizeof text, false) != 0) return -1;
    *value = std::atof(text);
    return 0;
}

int XmlNeedAttrDbl(XmlElemHandle elem, const char* name, double* value) {
    char text[64];
    *value = 0.0;
    if (GetStr(elem, name, text, sizeof text, true) != 0) return -1;
    *value = std::atof(text);
    return 0;
}

// Counts bytes without the end mark, so a buffer for XmlGetAttrStr needs one more. A missing
// attribute gives length 0 and -1, an empty one length 0 and 0.
int XmlGetAttrLen(XmlElemHandle elem, const char* name, int* length) {
    const char* value = xmlelem_FindAttr(elem, name);
    *length = value ? static_cast<int>(std::strlen(value)) : 0;
    return value ? 0 : -1;
}

XmlAttrHandle XmlNextAttr(XmlAttrHandle attr) { return xmlattr_Next(attr); }

XmlElemHandle XmlNextElem(XmlElemHandle elem) { return xmlelem_Next(elem); }

// ---- element texts -------------------------------------------------------------------

int XmlSetText(XmlElemHandle elem, const char* text) {
    xmlelem_SetText(elem, text ? text : "");
    return 0;
}

// Returns -1 with an empty buffer both when the element has no text and when memory runs out. A
// text longer than size - 1 bytes is cut, and the result is still 0.
int XmlGetText(XmlElemHandle elem, char* buffer, int size) {
    char* text = DedentedText(elem, true);
    if (!text) {
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    if (size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    MemFree(text);
    return 0;
}

int XmlGetTextLen(XmlElemHandle elem, int* length) {
    // Measuring is not reading: the count of control characters is left to
    // the XmlGetText that follows.
    char* text = DedentedText(elem, false);
    *length = text ? static_cast<int>(std::strlen(text)) : 0;
    MemFree(text);
    return text ? 0 : -1;
}

// Removes the indentation that the lines share, in place, within a buffer of size bytes. Returns
// the number of control characters found. If memory runs out, the text stays as it was and the
// result is 0. For example "    a\n\tb\n      c" has columns 4, 4 and 6; the least is 4, which
// leaves "a\nb\n  c".
int DedentText(char* text, size_t size) {
    // First pass: the smallest indentation of the lines.
    int least = 999999;
    // The inner loop jumps over runs of line breaks, so empty lines between texts do not pull the
    // minimum down to 0.
    for (const char* p = text; *p;) {
        int column = Indentation(p);
        if (!*p) break;  // indentation at the very end does not count
        if (column < least) least = column;
        while (*p && *p != '\n') ++p;
        while (*p == '\n') ++p;
    }
    // Second pass into a copy: a tab of the indentation may become 4 blanks.
    size_t length = std::strlen(text);
    char* out = static_cast<char*>(MemAlloc(MEM_HERE, 4 * length + 1));
    if (!out) return 0;
    size_t at = 0;
    int controls = 0;
    for (const char* p = text; *p;) {
        if (*p == '\n') {
            out[at++] = *p++;
            continue;
        }
        int column = Indentation(p);
        if (*p == '\n' || !*p) continue;  // a line of indentation only loses it
        // Indentation beyond the shared part is written back as blanks, whatever mix of tabs and
        // blanks it had.
        for (int i = least; i < column; ++i) out[at++] = ' ';
        for (; *p && *p != '\n'; ++p) {
            // A tab after the first character of the text counts as a control character; tabs of
            // the indentation were consumed above. The cast keeps Cyrillic bytes, negative as
            // plain char, out of the count.
            if (static_cast<unsigned char>(*p) < 0x20) ++controls;
            out[at++] = *p;
        }
    }
    // The caller's buffer bounds the copy: the text may have grown.
    if (size > 0) {
        size_t keep = at < size - 1 ? at : size - 1;
        std::memcpy(text, out, keep);
        text[keep] = '\0';
    }
    MemFree(out);
    // The global count grows by one for each text with control characters, not for each character.
    if (controls != 0) ++XmlNonPrintableCount;
    return controls;
}

int XmlSetHexText(XmlElemHandle elem, const void* data, int count) {
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    // Room for two digits a byte, a line break for each started group of 64, the leading break and
    // the end mark. 64 bytes need 128 + 1 + 2 = 131, which is used exactly.
    char* text = static_cast<char*>(MemAlloc(MEM_HERE, 2 * n + (n + 63) / 64 + 2));
    if (!text) return -1;
    static const char kHex[] = "0123456789ABCDEF";
    auto* bytes = static_cast<const unsigned char*>(data);
    size_t at = 0;
    text[at++] = '\n';
    for (size_t i = 0; i < n; ++i) {
        text[at++] = kHex[bytes[i] >> 4];
        text[at++] = kHex[bytes[i] & 0x0F];
        if (i % 64 == 63) text[at++] = '\n';
    }
    text[at] = '\0';
    xmlelem_SetText(elem, text);
    MemFree(text);
    return 0;
}

// *capacity is the size of buffer on entry and the decoded length on return. If the buffer is too
// small, nothing is copied and the result is -1, but *capacity then holds the size needed for a
// second try. Missing text, bad digits or lack of memory leave it unchanged.
int XmlGetHexText(XmlElemHandle elem, void* buffer, int* capacity) {
    const char* text = xmlelem_GetText(elem);
    if (!text) return -1;
    auto* bytes = static_cast<unsigned char*>(MemAlloc(MEM_HERE, (std::strlen(text) + 1) / 2 + 1));
    if (!bytes) return -1;
    int count = 0;
    for (const char* p = text; *p;) {
        // Line breaks, blanks and other characters below '0' separate pairs. Any other character
        // that is no hexadecimal digit refuses the whole text when it stands where a pair begins.
        if (static_cast<unsigned char>(*p) < '0') {
            ++p;
            continue;
        }
        // A pair reads as far as it is hexadecimal, as "%x" would.
        int high = HexDigit(p[0]);
        if (high < 0) {
            MemFree(bytes);
            return -1;
        }
        // A single digit at the end is a byte of its own: "ABC" reads as AB, 0C.
        if (p[1] == '\0') {
            bytes[count++] = static_cast<unsigned char>(high);
            break;
        }
        // When the second character is no digit, the first one alone makes the byte and both are
        // passed over: "A B" reads as 0A, 0B.
        int low = HexDigit(p[1]);
        bytes[count++] = static_cast<unsigned char>(low < 0 ? high : high * 16 + low);
        p += 2;
    }
    int result = -1;
    if (count <= *capacity) {
        std::memcpy(buffer, bytes, static_cast<size_t>(count));
        result = 0;
    }
    *capacity = count;
    MemFree(bytes);
    return result;
}
