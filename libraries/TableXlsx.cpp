// Workbooks (*.xlsx): the shared strings and the worksheets of the archive,
// each part unpacked as it is read and parsed in batches of whole elements
// as UTF-8 (converted to Windows-1251 by the XML library), so that memory
// follows the cells kept, never the size a part unpacks to; only cell
// values, worksheets by the number in their part name.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "libraries/TableSheetBuild.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "platform/zip/zip.h"
#include "qelxml/qelxml.h"

namespace {

constexpr size_t kMaxSharedString = 8191;
constexpr char kSharedStrings[] = "xl/sharedStrings.xml";
constexpr char kSheetPrefix[] = "xl/worksheets/sheet";

bool NameIs(XmlElemHandle e, const char* name) {
    const char* n = xmlelem_Name(e);
    const size_t len = std::strlen(name);
    return n && std::strlen(n) == len && CompareTextNoCase(n, name, static_cast<int>(len)) == 0;
}

void Append(std::string& out, const char* text) {
    if (!text || out.size() >= kMaxSharedString) return;
    out.append(text, std::min(std::strlen(text), kMaxSharedString - out.size()));
}

// The "t" children and the "t" children of the "r" runs, in document order.
std::string GatherRuns(XmlElemHandle item) {
    std::string text;
    for (XmlElemHandle c = xmlelem_FirstChild(item); c; c = xmlelem_Next(c)) {
        if (NameIs(c, "t")) {
            Append(text, xmlelem_GetText(c));
        } else if (NameIs(c, "r")) {
            for (XmlElemHandle t = xmlelem_FirstChild(c); t; t = xmlelem_Next(t))
                if (NameIs(t, "t")) Append(text, xmlelem_GetText(t));
        }
    }
    return text;
}

// A line feed becomes a blank; a run of blanks keeps one.
std::string CleanCellText(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i] == '\n' ? ' ' : in[i];
        out += c;
        if (c == ' ')
            while (i + 1 < in.size() && in[i + 1] == ' ') ++i;
    }
    return out;
}

// Leading blanks, a sign, then digits; no digits give 0.
long ReadIndex(const char* text) {
    if (!text) return -1;
    while (*text == ' ') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > (1L << 40)) return -1;
    }
    return negative ? -value : value;
}

// Numbers keep their value to 15 significant digits and are written as
// plain decimals, never with an exponent: the pair parser reads a hyphen as
// a range, so "4.7e-06" would be the range from 4.7e to 06.
std::string NumberText(const char* text) {
    double value = 0.0;
    if (text) {
        while (*text == ' ') ++text;
        const char* begin = *text == '+' ? text + 1 : text;
        std::from_chars(begin, begin + std::strlen(begin), value);
    }
    if (value == 0.0) return "0";  // no "-0"
    char sci[64];
    auto [end, ec] = std::to_chars(sci, sci + sizeof sci - 1, value, std::chars_format::scientific, 14);
    if (ec != std::errc()) return "0";
    *end = '\0';
    // "-d.ddddddddddddddde-XX": the digits without the point, the exponent.
    const char* p = sci;
    std::string out;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    if (*p != 'e') return std::string(sci);  // inf or nan as the library writes them
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(exponent) + 1);
        out += '.';
        out += digits.substr(static_cast<size_t>(exponent) + 1);
    }
    return out;
}

XmlElemHandle FirstChildNamed(XmlElemHandle e, const char* name) {
    for (XmlElemHandle c = xmlelem_FirstChild(e); c; c = xmlelem_Next(c))
        if (NameIs(c, name)) return c;
    return 0;
}

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool SameNameNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    return a.size() == n && CompareTextNoCase(a.c_str(), b, static_cast<int>(n)) == 0;
}

// The markup of a part as it streams in, never held whole. The root must
// bear the given name (exactly); the children of its containers (the root
// itself when container is NULL, else the root's children of that name in
// any case) are handed on in batches of whole elements, parsed by the XML
// library as UTF-8, as children of a stand-in parent. No piece of markup and
// no child longer than WORKBOOK_ROW_XML_MAX is held: the part is refused.
// What lies outside the containers is checked for its form and dropped.
class PartStream {
public:
    enum Failure { kNone, kMalformed, kWrongRoot, kTooLong, kStopped };
    // The children of parent; false stops the part (kStopped).
    using BatchFn = std::function<bool(XmlElemHandle parent)>;

    PartStream(const char* root, const char* container, BatchFn onBatch)
        : root_(root), container_(container), onBatch_(std::move(onBatch)) {
        batch_ = kOpen;
    }

    bool Feed(const char* data, size_t size) {
        if (failure_ != kNone) return false;
        buf_.append(data, size);
        while (failure_ == kNone && Step()) {
        }
        // What was taken goes, now and then: a piece that waits for its end
        // stays where it is, and its search goes on from where it stopped.
        if (pos_ > 0 && (pos_ == buf_.size() || pos_ >= (1u << 20))) {
            buf_.erase(0, pos_);
            resume_ = resume_ > pos_ ? resume_ - pos_ : 0;
            pos_ = 0;
        }
        return failure_ == kNone;
    }

    // The end of the part: false when it was refused or is not complete.
    bool Finish() {
        if (failure_ != kNone) return false;
        finished_ = true;
        while (failure_ == kNone && Step()) {
        }
        if (failure_ != kNone) return false;
        if (pos_ < buf_.size() || !rootClosed_) return Fail(kMalformed);
        return true;
    }

    Failure failure() const { return failure_; }

private:
    static constexpr char kOpen[] = "<b>";
    static constexpr size_t kBatchBytes = 1u << 20;  // markup parsed at once

    bool Fail(Failure f) {
        if (failure_ == kNone) failure_ = f;
        return false;
    }
    bool Collecting() const { return containerDepth_ > 0 && depth_ >= containerDepth_; }

    // The markup of the containers' children goes into the batch, and a
    // child's own length is bounded; what lies between them (blanks,
    // comments) is no cell and goes.
    void Keep(size_t from, size_t to) {
        if (!inChild_) return;
        batch_.append(buf_, from, to - from);
        childBytes_ += to - from;
        if (childBytes_ > WORKBOOK_ROW_XML_MAX) Fail(kTooLong);
    }

    void ChildDone() {
        inChild_ = false;
        childBytes_ = 0;
        if (batch_.size() >= kBatchBytes) Flush();
    }

    void Flush() {
        if (batch_.size() == sizeof kOpen - 1 || failure_ != kNone) return;
        batch_ += "</b>";
        XmlDocHandle doc = xmldoc_FromText(batch_.c_str(), 1);
        batch_ = kOpen;
        if (!doc) {
            Fail(kMalformed);
            return;
        }
        const bool go = onBatch_(xmldoc_Root(doc));
        xmldoc_Close(doc);
        if (!go) Fail(kStopped);
    }

    // The piece from pos_ ends where mark is found (searched from `from` on,
    // or where the last search stopped): its end, or npos while more bytes
    // are to come.
    size_t EndOf(const char* mark, size_t from) {
        const size_t n = std::strlen(mark);
        const size_t at = buf_.find(mark, std::max(from, resume_));
        if (at != std::string::npos) return at + n;
        resume_ = buf_.size() >= n ? std::max(from, buf_.size() - n + 1) : from;
        return std::string::npos;
    }

    // A start tag's end: the first '>' outside quotes.
    size_t EndOfTag() {
        size_t i = std::max(pos_ + 1, resume_);
        for (; i < buf_.size(); ++i) {
            const char c = buf_[i];
            if (quote_) {
                if (c == quote_) quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '>') {
                quote_ = 0;
                return i + 1;
            }
        }
        resume_ = i;
        return std::string::npos;
    }

    std::string NameAt(size_t from, size_t to) const {
        size_t end = from;
        while (end < to && !IsXmlBlank(buf_[end]) && buf_[end] != '/' && buf_[end] != '>') ++end;
        return buf_.substr(from, end - from);
    }

    // Text up to the next '<'; what stands outside the root must be blank.
    bool Text() {
        const size_t lt = buf_.find('<', pos_);
        const size_t end = lt == std::string::npos ? buf_.size() : lt;
        if (depth_ == 0) {
            for (size_t i = pos_; i < end; ++i) {
                // A UTF-8 byte-order mark opens the part.
                if (i == 0 && !sawText_ && buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                    i += 2;
                    continue;
                }
                if (!IsXmlBlank(buf_[i])) return Fail(kMalformed);
            }
        } else {
            Keep(pos_, end);
        }
        sawText_ = true;
        pos_ = end;
        return lt != std::string::npos && failure_ == kNone;
    }

    // One piece of markup or text from pos_; false when more bytes are needed.
    bool Step() {
        if (pos_ >= buf_.size()) return false;
        if (buf_[pos_] != '<') return Text();
        const size_t avail = buf_.size() - pos_;
        if (avail < 9 && !finished_) return false;  // "<![CDATA[" is the longest opening
        auto opens = [&](const char* mark) { return buf_.compare(pos_, std::strlen(mark), mark) == 0; };
        enum { kComment, kCdata, kPi, kUnknown, kEnd, kStart } kind;
        size_t end;
        if (opens("<!--")) kind = kComment, end = EndOf("-->", pos_ + 4);
        else if (opens("<![CDATA[")) kind = kCdata, end = EndOf("]]>", pos_ + 9);
        else if (opens("<?")) kind = kPi, end = EndOf("?>", pos_ + 2);
        else if (opens("<!")) kind = kUnknown, end = EndOf(">", pos_ + 2);
        else if (opens("</")) kind = kEnd, end = EndOf(">", pos_ + 2);
        else kind = kStart, end = EndOfTag();
        if (end == std::string::npos) {
            if (buf_.size() - pos_ > WORKBOOK_ROW_XML_MAX) return Fail(kTooLong);
            if (finished_) return Fail(kMalformed);
            return false;
        }
        resume_ = 0;
        const size_t from = pos_;
        pos_ = end;
        sawText_ = true;
        switch (kind) {
            case kComment:
                Keep(from, end);
                break;
            case kCdata:
                if (depth_ == 0) return Fail(kMalformed);
                Keep(from, end);
                break;
            case kPi:
            case kUnknown:
                if (depth_ == 0 && rootSeen_) return Fail(kMalformed);  // only comments after the root
                Keep(from, end);
                break;
            case kEnd: {
                if (depth_ == 0) return Fail(kMalformed);
                if (depth_ > containerDepth_ && containerDepth_ > 0) {
                    Keep(from, end);
                    if (--depth_ == containerDepth_) ChildDone();
                    break;
                }
                if (NameAt(from + 2, end) != names_.back()) return Fail(kMalformed);
                names_.pop_back();
                if (depth_ == containerDepth_) {
                    Flush();
                    containerDepth_ = 0;
                }
                if (--depth_ == 0) rootClosed_ = true;
                break;
            }
            case kStart: {
                const bool empty = buf_[end - 2] == '/';
                const std::string name = NameAt(from + 1, end);
                if (name.empty()) return Fail(kMalformed);
                if (depth_ == 0) {
                    if (rootSeen_) return Fail(kMalformed);
                    rootSeen_ = true;
                    if (name != root_) return Fail(kWrongRoot);
                    if (empty) {
                        rootClosed_ = true;
                        break;
                    }
                    names_.push_back(name);
                    depth_ = 1;
                    if (!container_) containerDepth_ = 1;
                    break;
                }
                if (Collecting()) {
                    if (depth_ == containerDepth_) inChild_ = true;
                    Keep(from, end);
                    if (!empty) ++depth_;
                    else if (depth_ == containerDepth_) ChildDone();
                    break;
                }
                if (empty) break;
                if (names_.size() >= static_cast<size_t>(XML_DEPTH_MAX)) return Fail(kMalformed);
                names_.push_back(name);
                ++depth_;
                if (depth_ == 2 && container_ && SameNameNoCase(name, container_)) containerDepth_ = 2;
                break;
            }
        }
        return failure_ == kNone;
    }

    const char* root_;
    const char* container_;
    BatchFn onBatch_;
    std::string buf_;
    size_t pos_ = 0;
    size_t resume_ = 0;  // where the search for the waiting piece's end goes on
    char quote_ = 0;     // the quote a waiting start tag is inside
    bool finished_ = false;
    bool sawText_ = false;
    bool rootSeen_ = false;
    bool rootClosed_ = false;
    int depth_ = 0;           // elements open
    int containerDepth_ = 0;  // the open container's depth, 0 outside one
    bool inChild_ = false;
    size_t childBytes_ = 0;
    std::vector<std::string> names_;  // the open elements outside the children
    std::string batch_;
    Failure failure_ = kNone;
};

// What the cells of a workbook may still take: rows and text of all its
// sheets together, and of its shared strings.
struct TableAllowance {
    long rows = TABLE_ROWS_MAX;
    size_t text = TABLE_TEXT_MAX;
    size_t sharedText = TABLE_TEXT_MAX;
};

enum class Refusal { kNone, kRows, kText };

// The shared strings, kept as one text: each string ended by a NUL, and
// where each begins.
struct SharedStrings {
    std::string text;
    std::vector<uint32_t> at;
    Refusal refusal = Refusal::kNone;

    size_t Count() const { return at.size(); }
    const char* Get(size_t i) const { return text.data() + at[i]; }

    PartStream::BatchFn Reader(TableAllowance* allowance) {
        return [this, allowance](XmlElemHandle parent) {
            for (XmlElemHandle si = xmlelem_FirstChild(parent); si; si = xmlelem_Next(si)) {
                if (!NameIs(si, "si")) continue;
                const std::string s = CleanCellText(GatherRuns(si));
                const size_t cost = s.size() + 1 + sizeof(uint32_t);
                if (cost > allowance->sharedText) {
                    refusal = Refusal::kText;
                    return false;
                }
                allowance->sharedText -= cost;
                at.push_back(static_cast<uint32_t>(text.size()));
                text.append(s).push_back('\0');
            }
            return true;
        };
    }
};

// The shared-string texts a sheet's cells name by index.
struct StringLookup {
    const SharedStrings* compact = nullptr;
    char** table = nullptr;
    long count = 0;
    const char* Get(long i) const {
        if (i < 0 || i >= count) return nullptr;
        return compact ? compact->Get(static_cast<size_t>(i)) : table ? table[i] : nullptr;
    }
};

// The rows of a sheet's batches into rows, within what the workbook allows.
class SheetCells {
public:
    SheetCells(const StringLookup& strings, TableAllowance* allowance) : strings_(strings), allowance_(allowance) {}
    SheetRows rows;
    Refusal refusal = Refusal::kNone;

    PartStream::BatchFn Reader() {
        return [this](XmlElemHandle parent) { return Rows(parent); };
    }

private:
    bool Rows(XmlElemHandle parent) {
        for (XmlElemHandle row = xmlelem_FirstChild(parent); row; row = xmlelem_Next(row)) {
            if (!NameIs(row, "row")) continue;
            if (allowance_->rows <= 0) {
                refusal = Refusal::kRows;
                return false;
            }
            Row(row);
            size_t cost = 0;
            for (const std::string& c : cells_) cost += c.size() + 1;
            if (cost > allowance_->text) {
                refusal = Refusal::kText;
                return false;
            }
            allowance_->text -= cost;
            --allowance_->rows;
            rows.AddRow(cells_);
        }
        return true;
    }

    void Row(XmlElemHandle row) {
        cells_.clear();
        int column = 0;
        for (XmlElemHandle c = xmlelem_FirstChild(row); c; c = xmlelem_Next(c)) {
            if (!NameIs(c, "c")) continue;
            const char* ref = xmlelem_FindAttr(c, "r");
            if (ref && ((ref[0] >= 'A' && ref[0] <= 'Z') || (ref[0] >= 'a' && ref[0] <= 'z'))) {
                const bool single = !((ref[1] >= 'A' && ref[1] <= 'Z') || (ref[1] >= 'a' && ref[1] <= 'z'));
                if (!single || ref[0] < 'A' || ref[0] > 'P') break;  // beyond column P
                column = ref[0] - 'A';
            }
            const char* type = xmlelem_FindAttr(c, "t");
            const char* v = xmlelem_GetText(FirstChildNamed(c, "v"));
            const bool hasV = FirstChildNamed(c, "v") != 0;
            bool stored = false;
            std::string text;
            if (!type || std::strcmp(type, "n") == 0) {
                if (hasV) {
                    text = NumberText(v);
                    stored = true;
                }
            } else if (std::strcmp(type, "s") == 0) {
                const char* shared = strings_.Get(hasV ? ReadIndex(v) : -1);
                if (shared) {
                    text = shared;
                    stored = true;
                }
            } else if (std::strcmp(type, "inlineStr") == 0) {
                XmlElemHandle is = FirstChildNamed(c, "is");
                if (is) {
                    text = CleanCellText(GatherRuns(is));
                    stored = true;
                }
            } else if (std::strcmp(type, "str") == 0 || std::strcmp(type, "d") == 0) {
                if (v) {
                    std::string raw;
                    Append(raw, v);
                    text = type[0] == 's' ? CleanCellText(raw) : raw;
                    stored = true;
                }
            }
            if (stored) {
                if (cells_.size() < static_cast<size_t>(column) + 1) cells_.resize(static_cast<size_t>(column) + 1);
                cells_[static_cast<size_t>(column)] = std::move(text);
            }
            if (++column >= IMPORT_MAX_COLS) break;
        }
    }

    const StringLookup& strings_;
    TableAllowance* allowance_;
    std::vector<std::string> cells_;
};

char** TableOfStrings(const SharedStrings& strings) {
    auto* table = static_cast<char**>(MemAlloc(MEM_HERE, sizeof(char*) * (strings.Count() + 1)));
    if (!table) return nullptr;
    size_t n = 0;
    for (; n < strings.Count(); ++n) {
        const size_t len = std::strlen(strings.Get(n));
        table[n] = static_cast<char*>(MemAlloc(MEM_HERE, len + 1));
        if (!table[n]) break;
        std::memcpy(table[n], strings.Get(n), len + 1);
    }
    table[n] = nullptr;
    return table;
}

}  // namespace

void FreeXlsxSharedStrings(char** table) {
    if (!table) return;
    for (char** p = table; *p; ++p) MemFree(*p);
    MemFree(table);
}

char** ReadXlsxSharedStrings(const char* partText, int* count, int* bad) {
    *count = 0;
    if (bad) *bad = 0;
    TableAllowance allowance;
    SharedStrings strings;
    PartStream stream("sst", nullptr, strings.Reader(&allowance));
    const bool read = partText && stream.Feed(partText, std::strlen(partText)) && stream.Finish();
    if (!read && stream.failure() != PartStream::kStopped) {
        MessagePopup("Error!", "Wrong Documents!");
        if (bad) *bad = 1;
        return nullptr;
    }
    if (strings.Count() == 0) return nullptr;
    char** table = TableOfStrings(strings);
    if (!table) return nullptr;
    int n = 0;
    while (table[n]) ++n;
    *count = n;
    return table;
}

int ReadXlsxWorksheet(ImportedSheet* sheet, const char* partText, char** strings, int count) {
    FreeImportedSheet(sheet);
    TableAllowance allowance;
    StringLookup lookup;
    lookup.table = strings;
    lookup.count = strings ? count : 0;
    SheetCells cells(lookup, &allowance);
    PartStream stream("worksheet", "sheetData", cells.Reader());
    if (!partText || !stream.Feed(partText, std::strlen(partText)) || !stream.Finish()) return -1;
    return StoreSheetRows(sheet, cells.rows);
}

namespace {

// The sheets of an open workbook into consecutive slots: the count read, or
// -1 when a bound refused the workbook (TableReadNotes says which).
int ReadWorkbookSheets(zipio::StreamArchive& zip, ImportedSheet* first, int maxSheets) {
    auto note = [](const std::string& text) { TableReadNotes += text + "\n"; };
    // What the parts to read unpack to, as the directory gives it, is
    // judged before anything is unpacked; the parts' own bytes are counted
    // as they come, against the same bound.
    uint64_t budget = WORKBOOK_INFLATED_MAX;
    uint64_t declared = static_cast<uint64_t>(std::max<int64_t>(zip.ItemSize(kSharedStrings), 0));
    for (int n = 1; n <= maxSheets; ++n) {
        const int64_t size = zip.ItemSize(kSheetPrefix + std::to_string(n) + ".xml");
        if (size < 0) break;
        declared += static_cast<uint64_t>(size);
    }
    const std::string tooBig = "её листы и общие строки распаковываются больше чем в " +
                               BoundSizeText(WORKBOOK_INFLATED_MAX) + ", а книга читается не больше этого";
    if (declared > budget) {
        note(tooBig);
        return -1;
    }
    auto refused = [&](int rc, const std::string& part, const std::string& error, PartStream::Failure f,
                       Refusal r) {
        if (rc == zipio::kErrTooBig) note(tooBig);
        else if (f == PartStream::kTooLong)
            note("элемент части " + part + " занимает больше " + BoundSizeText(WORKBOOK_ROW_XML_MAX) +
                 ", а книга читается только с меньшими");
        else if (r == Refusal::kRows)
            note("в её листах больше " + std::to_string(TABLE_ROWS_MAX) + " строк, а таблица читается не больше этого");
        else if (r == Refusal::kText)
            note("текст её ячеек больше " + BoundSizeText(TABLE_TEXT_MAX) + ", а таблица читается не больше этого");
        else if (rc != zipio::kOk)
            note("часть " + part + " не распаковывается: " + error);
        else
            return false;
        return true;
    };

    TableAllowance allowance;
    SharedStrings shared;
    std::string error;
    if (zip.ItemSize(kSharedStrings) >= 0) {
        PartStream stream("sst", nullptr, shared.Reader(&allowance));
        const int rc = zip.Stream(kSharedStrings, &budget, [&](const char* d, size_t n) { return stream.Feed(d, n); },
                                  &error);
        if (rc == zipio::kOk) stream.Finish();
        if (refused(rc, kSharedStrings, error, stream.failure(), shared.refusal)) return -1;
        if (stream.failure() != PartStream::kNone) {
            MessagePopup("Error!", "Wrong Documents!");
            note(std::string("часть ") + kSharedStrings + " (общие строки) не читается как XML");
            return -1;
        }
    }
    // Without a shared-string part the sheets are read all the same: their
    // string cells stay empty.
    StringLookup lookup;
    lookup.compact = &shared;
    lookup.count = static_cast<long>(shared.Count());
    int read = 0, n = 1;
    for (; read < maxSheets; ++n) {
        const std::string part = kSheetPrefix + std::to_string(n) + ".xml";
        if (zip.ItemSize(part) < 0) break;
        SheetCells cells(lookup, &allowance);
        PartStream stream("worksheet", "sheetData", cells.Reader());
        const int rc = zip.Stream(part, &budget, [&](const char* d, size_t size) { return stream.Feed(d, size); },
                                  &error);
        if (rc == zipio::kOk) stream.Finish();
        if (refused(rc, part, error, stream.failure(), cells.refusal)) {
            for (int i = 0; i < read; ++i) FreeImportedSheet(first + i);
            return -1;
        }
        ImportedSheet* slot = first + read;
        if (stream.failure() == PartStream::kNone && StoreSheetRows(slot, cells.rows) == 0 && slot->rows > 0) {
            FillEmptyCells(slot);
            ++read;
        } else {
            if (stream.failure() != PartStream::kNone) note("лист " + std::to_string(n) + " (" + part + ") не читается как XML");
            FreeImportedSheet(slot);
        }
    }
    // The sheets past the bound are said, never dropped in silence.
    if (read == maxSheets) {
        int more = 0;
        for (; n <= ARCHIVE_ENTRIES_MAX && zip.ItemSize(kSheetPrefix + std::to_string(n) + ".xml") >= 0; ++n) ++more;
        if (more > 0)
            note("прочитаны первые " + std::to_string(read) + " листов книги, остальные " + std::to_string(more) +
                 " не прочитаны: импорт берет не больше " + std::to_string(maxSheets) + " листов");
    }
    return read;
}

}  // namespace

int ReadXlsxWorkbook(ImportedSheet* first, int maxSheets, const char* path) {
    FreeImportedSheet(first);
    if (!path || maxSheets < 1) return 0;
    zipio::StreamArchive zip;
    std::string error;
    int64_t items = 0;
    switch (zip.Open(path, WORKBOOK_FILE_SIZE_MAX, ARCHIVE_ENTRIES_MAX, &error, &items)) {
        case zipio::kOk: break;
        case zipio::StreamArchive::kNotRegular:
            TableReadNotes += FileRefusalReason(path, FILE_ERR_ACCESS_DENIED, 0) + "\n";
            return 0;
        case zipio::StreamArchive::kFileTooBig:
            TableReadNotes += FileRefusalReason(path, FILE_ERR_NO_MEMORY, WORKBOOK_FILE_SIZE_MAX) + "\n";
            return 0;
        case zipio::StreamArchive::kTooMany:
            TableReadNotes += "в архиве книги " + std::to_string(items) + " частей, а читается книга не более чем из " +
                              std::to_string(ARCHIVE_ENTRIES_MAX) + "\n";
            return 0;
        default:
            if (FileExists(path, nullptr) == 1) TableReadNotes += "это не книга Excel (*.xlsx): " + error + "\n";
            return 0;
    }
    const int read = ReadWorkbookSheets(zip, first, maxSheets);
    return read < 0 ? 0 : read;
}
