#include "qelxml/qelxml.h"

#include "qelxml/codepage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/sys/bounds.h"

using tinyxml2::XMLAttribute;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;
using tinyxml2::XMLPrinter;

namespace {

enum class Kind : uint8_t { Doc, Elem, Attr };

// An open-addressing hash map of small keys (linear probing, deleted
// slots marked): a handle look-up costs no allocation and, mostly, one
// cache line. Room is made before an insertion, so an insertion itself
// never fails. The table grows once it is fullEighths eighths full.
template <class K, class V, unsigned fullEighths>
class FlatMap {
public:
    V* Find(K key) {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.state == kEmpty) return nullptr;
            if (s.state == kFull && s.key == key) return &s.value;
        }
    }
    // Makes room for one more entry (may throw bad_alloc).
    void Reserve() {
        if ((used_ + 1) * 8 <= slots_.size() * fullEighths && !slots_.empty()) return;
        size_t cap = slots_.empty() ? 64 : slots_.size();
        while ((size_ + 1) * 2 > cap) cap *= 2;
        std::vector<Slot> old(cap);
        old.swap(slots_);
        size_ = used_ = 0;
        for (Slot& s : old)
            if (s.state == kFull) Insert(s.key, s.value);
    }
    // The key must be absent and Reserve called before.
    void Insert(K key, V value) {
        const size_t mask = slots_.size() - 1;
        size_t i = Hash(key) & mask;
        while (slots_[i].state == kFull) i = (i + 1) & mask;
        if (slots_[i].state == kEmpty) ++used_;
        slots_[i] = Slot{key, value, kFull};
        ++size_;
    }
    bool Erase(K key) {
        if (slots_.empty()) return false;
        const size_t mask = slots_.size() - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.state == kEmpty) return false;
            if (s.state == kFull && s.key == key) {
                s.state = kDeleted;
                --size_;
                return true;
            }
        }
    }
    bool Empty() const { return size_ == 0; }
    template <class F>
    void ForEach(F&& f) const {
        for (const Slot& s : slots_)
            if (s.state == kFull) f(s.key, s.value);
    }

private:
    enum : uint8_t { kEmpty = 0, kFull = 1, kDeleted = 2 };
    struct Slot {
        K key{};
        V value{};
        uint8_t state = kEmpty;
    };
    // Keys that come in order keep their order in the table: handles count
    // up, and tinyxml2 takes its nodes from pools, so neighbours in a
    // document are neighbours here and a walk stays in the cache.
    static size_t Hash(K key) {
        if constexpr (std::is_pointer_v<K>) return static_cast<size_t>(reinterpret_cast<uintptr_t>(key) >> 4);
        else return static_cast<size_t>(key);
    }
    std::vector<Slot> slots_;
    size_t size_ = 0;  // full slots
    size_t used_ = 0;  // full and deleted slots
};

struct Doc {
    // Entities decoded and encoded; white space kept inside texts (tinyxml2
    // still makes no text node of the white space before a tag).
    XMLDocument xml{true, tinyxml2::PRESERVE_WHITESPACE};
    // Element and attribute handles made for this document so far. Kept at
    // most half full: filled further, linear probing over pointers from a
    // few pools runs into long clusters, and a document's first walk (a
    // look-up that misses, then an insertion, for each node) grew faster
    // than its nodes.
    FlatMap<const void*, uint32_t, 4> handles;
};

struct Entry {
    Kind kind;
    Doc* doc;
    const void* obj;  // Doc, XMLElement or XMLAttribute
};

// Pointers do not fit into 32 bits, so every handle is a key of this table.
// Values count up and are not reused until the counter wraps, so a handle of
// a closed document or a deleted element finds nothing. One lock serves all
// documents; it is held only for the look-ups, never while tinyxml2 works.
class Table {
public:
    ~Table() {
        entries_.ForEach([](uint32_t, const Entry& e) {
            if (e.kind == Kind::Doc) delete e.doc;
        });
    }

    uint32_t AddDoc(std::unique_ptr<Doc> doc) {
        std::lock_guard<std::mutex> lock(m_);
        entries_.Reserve();
        const uint32_t h = NextFree();
        Doc* d = doc.release();
        entries_.Insert(h, Entry{Kind::Doc, d, d});
        return h;
    }

    std::unique_ptr<Doc> RemoveDoc(uint32_t h) {
        std::lock_guard<std::mutex> lock(m_);
        Entry* e = entries_.Find(h);
        if (!e || e->kind != Kind::Doc) return nullptr;
        std::unique_ptr<Doc> doc(e->doc);
        entries_.Erase(h);
        doc->handles.ForEach([&](const void*, uint32_t handle) { entries_.Erase(handle); });
        return doc;
    }

    // The handle of an element or attribute, made on first use so that one
    // node always answers with the same handle.
    uint32_t HandleOf(Doc* doc, Kind kind, const void* obj) {
        if (!obj) return 0;
        std::lock_guard<std::mutex> lock(m_);
        if (const uint32_t* known = doc->handles.Find(obj)) return *known;
        // Room in both tables first: then nothing below can fail half-way.
        doc->handles.Reserve();
        entries_.Reserve();
        const uint32_t h = NextFree();
        doc->handles.Insert(obj, h);
        entries_.Insert(h, Entry{kind, doc, obj});
        return h;
    }

    bool Find(uint32_t h, Entry& out) {
        if (!h) return false;
        std::lock_guard<std::mutex> lock(m_);
        const Entry* e = entries_.Find(h);
        if (!e) return false;
        out = *e;
        return true;
    }

    // Drops the handles of an element, its attributes and its whole subtree
    // before tinyxml2 frees them (and may reuse their memory).
    void ForgetSubtree(Doc* doc, const XMLElement* top) {
        std::lock_guard<std::mutex> lock(m_);
        if (doc->handles.Empty()) return;
        const XMLNode* n = top;
        while (n) {
            Forget(doc, n);
            if (const XMLElement* e = n->ToElement())
                for (const XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) Forget(doc, a);
            // Pre-order walk without recursion: deep trees are allowed.
            if (n->FirstChild()) {
                n = n->FirstChild();
                continue;
            }
            while (n != top && !n->NextSibling()) n = n->Parent();
            n = n == top ? nullptr : n->NextSibling();
        }
    }

private:
    // Until the counter first wraps, every value it gives is new.
    uint32_t NextFree() {
        do {
            if (++next_ == 0) wrapped_ = true;
        } while (next_ == 0 || (wrapped_ && entries_.Find(next_)));
        return next_;
    }

    void Forget(Doc* doc, const void* obj) {
        const uint32_t* h = doc->handles.Find(obj);
        if (!h) return;
        entries_.Erase(*h);
        doc->handles.Erase(obj);
    }

    std::mutex m_;
    // Handles count up, so their keys do not cluster: this larger table may
    // fill to seven eighths.
    FlatMap<uint32_t, Entry, 7> entries_;
    uint32_t next_ = 0;
    bool wrapped_ = false;
};

Table& table() {
    static Table t;
    return t;
}

Doc* DocOf(uint32_t h) {
    Entry e;
    return table().Find(h, e) && e.kind == Kind::Doc ? e.doc : nullptr;
}

// A document or an element: both can be searched for child elements.
XMLNode* NodeOf(uint32_t h, Doc** doc = nullptr) {
    Entry e;
    if (!table().Find(h, e) || e.kind == Kind::Attr) return nullptr;
    if (doc) *doc = e.doc;
    if (e.kind == Kind::Doc) return &e.doc->xml;
    return const_cast<XMLElement*>(static_cast<const XMLElement*>(e.obj));
}

XMLElement* ElemOf(uint32_t h, Doc** doc = nullptr) {
    Entry e;
    if (!table().Find(h, e) || e.kind != Kind::Elem) return nullptr;
    if (doc) *doc = e.doc;
    return const_cast<XMLElement*>(static_cast<const XMLElement*>(e.obj));
}

XMLAttribute* AttrOf(uint32_t h, Doc** doc = nullptr) {
    Entry e;
    if (!table().Find(h, e) || e.kind != Kind::Attr) return nullptr;
    if (doc) *doc = e.doc;
    return const_cast<XMLAttribute*>(static_cast<const XMLAttribute*>(e.obj));
}

uint32_t ElemHandle(Doc* doc, const XMLElement* e) {
    return table().HandleOf(doc, Kind::Elem, e);
}

uint32_t AttrHandle(Doc* doc, const XMLAttribute* a) {
    return table().HandleOf(doc, Kind::Attr, a);
}

// tinyxml2 takes an end tag on the top level as the end of the document and
// reports success, dropping whatever follows it. Walks the markup as tinyxml2
// does (text runs to the next '<') and tells whether such a tag occurs.
bool HasTopLevelEndTag(const std::string& text) {
    const auto skipPast = [&](size_t from, const char* mark) {
        const size_t at = text.find(mark, from);
        return at == std::string::npos ? text.size() : at + std::strlen(mark);
    };
    const auto startsWith = [&](size_t at, std::string_view mark) {
        return text.size() - at >= mark.size() && std::memcmp(text.data() + at, mark.data(), mark.size()) == 0;
    };
    size_t depth = 0;
    size_t p = 0;
    while ((p = text.find('<', p)) != std::string::npos) {
        const char next = p + 1 < text.size() ? text[p + 1] : '\0';
        if (next == '!' && startsWith(p, "<!--")) {
            p = skipPast(p + 4, "-->");
        } else if (next == '!' && startsWith(p, "<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
        } else if (next == '?') {
            p = skipPast(p + 2, "?>");
        } else if (next == '!') {
            p = skipPast(p + 2, ">");
        } else if (next == '/') {
            if (depth == 0) return true;
            --depth;
            const size_t gt = text.find('>', p + 2);
            p = gt == std::string::npos ? text.size() : gt + 1;
        } else {
            // A start tag; a quoted attribute value may hold '>' or "/>".
            // The tag ends at the first '>' that no quote comes before.
            // Names and blanks a byte at a time (they are short), a value
            // by one search for its closing quote.
            const char* const s = text.data();
            const size_t n = text.size();
            size_t q = p + 1;
            for (; q < n; ++q) {
                const char c = s[q];
                if (c == '>') break;
                if (c != '"' && c != '\'') continue;
                const auto* close = static_cast<const char*>(std::memchr(s + q + 1, c, n - q - 1));
                if (!close) return false;
                q = static_cast<size_t>(close - s);
            }
            if (q >= n) return false;
            if (text[q - 1] != '/') ++depth;
            p = q + 1;
        }
    }
    return false;
}

// No text on the top level, and after the root only comments (blanks there
// make no node): a document with anything else would print a text that no
// longer loads. A document of comments alone, without a root, is kept.
bool TopLevelPrintsBack(const XMLDocument& xml) {
    bool afterRoot = false;
    for (const XMLNode* n = xml.FirstChild(); n; n = n->NextSibling()) {
        if (n->ToText() || (afterRoot && !n->ToComment())) return false;
        if (n->ToElement()) afterRoot = true;
    }
    return true;
}

// The code point of a numeric character reference at p ("&#1046;",
// "&#x416;") and its length; 0 when p holds none.
size_t ReadCharReference(const char* p, const char* end, uint32_t* code) {
    if (end - p < 4 || p[0] != '&' || p[1] != '#') return 0;
    const bool hex = p[2] == 'x';
    const char* q = p + (hex ? 3 : 2);
    uint32_t value = 0;
    int digits = 0;
    for (; q < end && digits <= 8; ++q, ++digits) {
        const char c = *q;
        int d = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && d < 0) d = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    if (digits == 0 || digits > 8 || q >= end || *q != ';') return 0;
    *code = value;
    return static_cast<size_t>(q + 1 - p);
}

// The document's text is Windows-1251, and the parser would write a
// character reference as its UTF-8 bytes: references to characters above
// ASCII become the Windows-1251 text of the character (a character the
// code page lacks its replacement, as in converted text). ASCII ones
// (markup among them) stay for the parser; comments, CDATA sections and
// processing instructions are left as they are.
std::string ResolveHighReferences(const std::string& text) {
    if (text.find("&#") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* stop = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
        const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>((stop ? stop : end) - p)));
        if (lt) {
            // A section whose text is not parsed is copied whole.
            static const struct {
                const char* open;
                const char* close;
            } kRaw[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
            const char* skipTo = lt + 1;
            for (const auto& raw : kRaw) {
                const size_t n = std::strlen(raw.open);
                if (static_cast<size_t>(end - lt) >= n && std::memcmp(lt, raw.open, n) == 0) {
                    const std::string_view rest(lt + n, static_cast<size_t>(end - lt) - n);
                    const size_t close = rest.find(raw.close);
                    skipTo = close == std::string_view::npos ? end : lt + n + close + std::strlen(raw.close);
                    break;
                }
            }
            out.append(p, skipTo);
            p = skipTo;
            continue;
        }
        if (!stop) {
            out.append(p, end);
            break;
        }
        out.append(p, stop);
        uint32_t code = 0;
        const size_t length = ReadCharReference(stop, end, &code);
        if (length && code >= 0x80 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            std::string utf8;
            if (code < 0x800) {
                utf8 += static_cast<char>(0xC0 | (code >> 6));
            } else if (code < 0x10000) {
                utf8 += static_cast<char>(0xE0 | (code >> 12));
                utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            } else {
                utf8 += static_cast<char>(0xF0 | (code >> 18));
                utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            }
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
            out += qelxml::Utf8ToCp1251(utf8.c_str());
            p = stop + length;
            continue;
        }
        out += '&';
        p = stop + 1;
    }
    return out;
}

// Parses the text into a new document and registers it; 0 when the text is
// no document.
// Why this thread's last parse made no document, and the line of it.
thread_local std::string t_lastError;
thread_local int t_lastErrorLine = 0;

uint32_t Refuse(const char* reason, int line) {
    t_lastError = reason;
    t_lastErrorLine = line;
    return 0;
}

// The parser's reason: its name of the error and what it adds (the text of
// its message after the line number).
uint32_t RefuseAsParsed(const XMLDocument& xml) {
    std::string reason = xml.ErrorName();
    const std::string detail = xml.ErrorStr();
    const size_t mark = detail.find("Line number=");
    const size_t colon = mark == std::string::npos ? mark : detail.find(": ", mark);
    if (colon != std::string::npos) reason += detail.substr(colon);
    return Refuse(reason.c_str(), xml.ErrorLineNum());
}

// Parses the text into a new document and registers it; 0 when the text is
// no document. The parser bounds the nesting of elements (XML_DEPTH_MAX): a
// deeper text is refused, never walked by a recursion of its depth.
uint32_t ParseAndAdopt(const std::string& source) {
    static_assert(TINYXML2_MAX_ELEMENT_DEPTH == XML_DEPTH_MAX + 2, "the nesting bound the readers state");
    t_lastError.clear();
    t_lastErrorLine = 0;
    // Resolved into a copy only where a reference is there to resolve.
    std::string resolved;
    if (source.find("&#") != std::string::npos) resolved = ResolveHighReferences(source);
    const std::string& text = resolved.empty() ? source : resolved;
    auto doc = std::make_unique<Doc>();
    if (doc->xml.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return RefuseAsParsed(doc->xml);
    if (!TopLevelPrintsBack(doc->xml) || HasTopLevelEndTag(text))
        return Refuse("XML_ERROR_PARSING: text or markup after the root element", 0);
    return table().AddDoc(std::move(doc));
}

// The printer of the library: line feeds, carriage returns and tabs in
// attribute values are written as character references, which every
// reader gives back as they were (a reader that follows the standard turns
// a raw one into a blank); all else as tinyxml2 prints it.
class Printer : public XMLPrinter {
public:
    Printer() : XMLPrinter(nullptr, false) {}
    bool VisitEnter(const XMLElement& element, const XMLAttribute* attribute) override {
        const XMLElement* parent = element.Parent() ? element.Parent()->ToElement() : nullptr;
        OpenElement(element.Name(), parent ? CompactMode(*parent) : false);
        for (; attribute; attribute = attribute->Next()) {
            Putc(' ');
            Write(attribute->Name());
            Write("=\"");
            WriteAttrValue(attribute->Value());
            Putc('"');
        }
        return true;
    }

private:
    void WriteAttrValue(const char* v) {
        const char* run = v;
        for (const char* p = v;; ++p) {
            const char* entity = nullptr;
            switch (*p) {
                case '\0': break;
                case '&': entity = "&amp;"; break;
                case '<': entity = "&lt;"; break;
                case '>': entity = "&gt;"; break;
                case '"': entity = "&quot;"; break;
                case '\'': entity = "&apos;"; break;
                case '\n': entity = "&#10;"; break;
                case '\r': entity = "&#13;"; break;
                case '\t': entity = "&#9;"; break;
                default: continue;
            }
            if (p > run) Write(run, static_cast<size_t>(p - run));
            if (!entity) return;
            Write(entity);
            run = p + 1;
        }
    }
};

std::string Print(Doc* doc, bool utf8) {
    Printer printer;
    doc->xml.Print(&printer);
    const std::string_view text(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
    return utf8 ? qelxml::Cp1251ToUtf8(text) : std::string(text);
}

// No exception may leave the library.
template <class R, class F>
R Guard(R fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

template <class F>
void Guard(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

extern "C" {

XmlDocHandle xmldoc_Create(const char* rootName, const char* encoding, XmlElemHandle* root) {
    if (root) *root = 0;
    return Guard<XmlDocHandle>(0, [&]() -> XmlDocHandle {
        if (!rootName) return 0;
        // The text is built in 256 bytes: 30 fixed, 12 more for an encoding.
        const size_t need = 30 + 2 * std::strlen(rootName) + (encoding ? 12 + std::strlen(encoding) : 0);
        char text[256];
        if (need > sizeof text) return 0;
        if (encoding)
            std::snprintf(text, sizeof text, "<?xml version=\"1.0\" encoding=\"%s\"?>\n<%s>\n</%s>\n",
                          encoding, rootName, rootName);
        else
            std::snprintf(text, sizeof text, "<?xml version=\"1.0\"?>\n<%s>\n</%s>\n", rootName, rootName);
        const XmlDocHandle h = ParseAndAdopt(text);
        Doc* d = DocOf(h);
        if (d && root) *root = ElemHandle(d, d->xml.FirstChildElement());
        return h;
    });
}

XmlDocHandle xmldoc_FromFile(const char* fileName) {
    return Guard<XmlDocHandle>(0, [&]() -> XmlDocHandle {
        if (!fileName) return Refuse("XML_ERROR_FILE_NOT_FOUND", 0);
        // Read in binary mode, as it is; tinyxml2 skips a byte-order mark.
        // Only a regular file of at most XML_FILE_SIZE_MAX bytes: a device or
        // a pipe is never waited for.
        const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return Refuse("XML_ERROR_FILE_COULD_NOT_BE_OPENED", 0);
        std::unique_ptr<FILE, int (*)(FILE*)> f(::fdopen(fd, "rb"), std::fclose);
        struct stat st {};
        if (!f) {
            ::close(fd);
            return Refuse("XML_ERROR_FILE_COULD_NOT_BE_OPENED", 0);
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Refuse("XML_ERROR_FILE_READ_ERROR: not a regular file", 0);
        if (static_cast<uint64_t>(st.st_size) > XML_FILE_SIZE_MAX)
            return Refuse("XML_ERROR_FILE_READ_ERROR: file too large", 0);
        std::string text;
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
            text.append(chunk, n);
            if (text.size() > XML_FILE_SIZE_MAX) return Refuse("XML_ERROR_FILE_READ_ERROR: file too large", 0);
        }
        if (std::ferror(f.get())) return Refuse("XML_ERROR_FILE_READ_ERROR", 0);
        return ParseAndAdopt(text);
    });
}

XmlDocHandle xmldoc_FromText(const char* text, int utf8) {
    return Guard<XmlDocHandle>(0, [&]() -> XmlDocHandle {
        if (!text || !*text) return Refuse("XML_ERROR_EMPTY_DOCUMENT", 0);
        return ParseAndAdopt(utf8 ? qelxml::Utf8ToCp1251(text) : std::string(text));
    });
}

const char* xmldoc_LastError(int* line) {
    if (line) *line = t_lastErrorLine;
    return t_lastError.c_str();
}

int xmldoc_TextLen(XmlDocHandle doc, int utf8) {
    return Guard(0, [&]() -> int {
        Doc* d = DocOf(doc);
        return d ? static_cast<int>(Print(d, utf8 != 0).size()) : 0;
    });
}

int xmldoc_ToText(XmlDocHandle doc, int utf8, char* buffer, int size) {
    if (!buffer || size < 0) return 0;
    buffer[0] = '\0';
    return Guard(0, [&]() -> int {
        Doc* d = DocOf(doc);
        if (!d) return 0;
        const std::string text = Print(d, utf8 != 0);
        const size_t n = std::min(static_cast<size_t>(size), text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    });
}

int xmldoc_SaveFile(XmlDocHandle doc, const char* fileName) {
    constexpr int kCannotOpen = tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
    return Guard(kCannotOpen, [&]() -> int {
        Doc* d = DocOf(doc);
        if (!d) return -1;
        if (!fileName) return kCannotOpen;
        // Text mode as on the stations: every line feed goes out as CR LF.
        const std::string text = Print(d, false);
        std::string out;
        out.reserve(text.size() + text.size() / 16);
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        FILE* f = std::fopen(fileName, "wb");
        if (!f) return kCannotOpen;
        const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        // A full disk shows only at the flush: report it rather than success.
        const bool closed = std::fclose(f) == 0;
        return written && closed ? 0 : kCannotOpen;
    });
}

void xmldoc_Close(XmlDocHandle doc) {
    Guard([&] { table().RemoveDoc(doc); });
}

void xmldoc_DelElem(XmlDocHandle, XmlElemHandle elem) {
    Guard([&] {
        Doc* d = nullptr;
        XMLElement* e = ElemOf(elem, &d);
        if (!e) return;
        table().ForgetSubtree(d, e);
        d->xml.DeleteNode(e);
    });
}

XmlElemHandle xmldoc_Root(XmlDocHandle doc) {
    return xmlelem_FirstChild(doc);
}

XmlElemHandle xmlelem_FirstChild(XmlElemHandle elem) {
    return Guard<XmlElemHandle>(0, [&]() -> XmlElemHandle {
        Doc* d = nullptr;
        XMLNode* n = NodeOf(elem, &d);
        return n ? ElemHandle(d, n->FirstChildElement()) : 0;
    });
}

XmlElemHandle xmlelem_Next(XmlElemHandle elem) {
    return Guard<XmlElemHandle>(0, [&]() -> XmlElemHandle {
        Doc* d = nullptr;
        XMLElement* e = ElemOf(elem, &d);
        return e ? ElemHandle(d, e->NextSiblingElement()) : 0;
    });
}

XmlElemHandle xmlelem_AddElem(XmlDocHandle doc, XmlElemHandle parent, const char* name) {
    return Guard<XmlElemHandle>(0, [&]() -> XmlElemHandle {
        Doc* d = DocOf(doc);
        if (!d || !name) return 0;
        XMLElement* e = d->xml.NewElement(name);
        // tinyxml2 refuses a parent of another document; the element then
        // stays unlinked and is freed with its own document.
        if (XMLNode* p = NodeOf(parent)) p->InsertEndChild(e);
        return ElemHandle(d, e);
    });
}

const char* xmlelem_Name(XmlElemHandle elem) {
    return Guard<const char*>(nullptr, [&]() -> const char* {
        XMLElement* e = ElemOf(elem);
        return e ? e->Name() : nullptr;
    });
}

const char* xmlelem_GetText(XmlElemHandle elem) {
    return Guard<const char*>(nullptr, [&]() -> const char* {
        // Only a text node in first place counts: a comment there hides the
        // text (tinyxml2's own GetText would skip it).
        XMLElement* e = ElemOf(elem);
        const XMLNode* first = e ? e->FirstChild() : nullptr;
        return first && first->ToText() ? first->Value() : nullptr;
    });
}

void xmlelem_SetText(XmlElemHandle elem, const char* text) {
    Guard([&] {
        XMLElement* e = ElemOf(elem);
        if (!e) return;
        XMLNode* first = e->FirstChild();
        if (first && first->ToText())
            first->SetValue(text ? text : "");
        else
            e->InsertFirstChild(e->GetDocument()->NewText(text ? text : ""));
    });
}

void xmlelem_SetAttr(XmlElemHandle elem, const char* name, const char* value) {
    Guard([&] {
        XMLElement* e = ElemOf(elem);
        if (e && name) e->SetAttribute(name, value ? value : "");
    });
}

XmlAttrHandle xmlelem_FirstAttr(XmlElemHandle elem) {
    return Guard<XmlAttrHandle>(0, [&]() -> XmlAttrHandle {
        Doc* d = nullptr;
        XMLElement* e = ElemOf(elem, &d);
        return e ? AttrHandle(d, e->FirstAttribute()) : 0;
    });
}

XmlAttrHandle xmlattr_Next(XmlAttrHandle attr) {
    return Guard<XmlAttrHandle>(0, [&]() -> XmlAttrHandle {
        Doc* d = nullptr;
        XMLAttribute* a = AttrOf(attr, &d);
        return a ? AttrHandle(d, a->Next()) : 0;
    });
}

const char* xmlelem_FindAttr(XmlElemHandle elem, const char* name) {
    return Guard<const char*>(nullptr, [&]() -> const char* {
        XMLElement* e = ElemOf(elem);
        return e && name ? e->Attribute(name) : nullptr;
    });
}

const char* xmlattr_Name(XmlAttrHandle attr) {
    return Guard<const char*>(nullptr, [&]() -> const char* {
        XMLAttribute* a = AttrOf(attr);
        return a ? a->Name() : nullptr;
    });
}

const char* xmlattr_Val(XmlAttrHandle attr) {
    return Guard<const char*>(nullptr, [&]() -> const char* {
        XMLAttribute* a = AttrOf(attr);
        return a ? a->Value() : nullptr;
    });
}

void xmlattr_SetVal(XmlAttrHandle attr, const char* value) {
    Guard([&] {
        if (XMLAttribute* a = AttrOf(attr)) a->SetAttribute(value ? value : "");
    });
}

}  // extern "C"
