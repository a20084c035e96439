// Delimited text, XML row files and the clipboard as one sheet: look-alike
// characters mapped, a text of XML rows recognised, the separator (tab,
// semicolon or comma) detected from the text, fields split with quotes and
// guillemets.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "libraries/TableSheetBuild.h"
#include "platform/sys/files.h"
#include "qelxml/qelxml.h"

namespace {

constexpr int kMaxFields = 26;      // a wider line refuses the whole text
constexpr int kMaxXmlColumns = 30;  // column names of an XML row text
constexpr unsigned char kNbsp = 0xA0, kLeftGuillemet = 0xAB, kRightGuillemet = 0xBB;

}  // namespace

int StoreSheetRows(ImportedSheet* sheet, const SheetRows& rows) {
    FreeImportedSheet(sheet);
    if (rows.rows.empty()) return -1;
    size_t total = 1;
    for (const auto& row : rows.rows)
        for (size_t c = 0; c < row.size() && c < IMPORT_MAX_COLS; ++c) total += row[c].size() + 1;
    auto* block = static_cast<char*>(MemAlloc(MEM_HERE, total));
    auto* records = static_cast<ImportedRow*>(MemCalloc(MEM_HERE, sizeof(ImportedRow) * (rows.rows.size() + 1)));
    if (!block || !records) {
        MemFree(block);
        MemFree(records);
        return -1;
    }
    char* p = block;
    int cols = 0;
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        const auto& row = rows.rows[r];
        ImportedRow& out = records[r];
        out.count = static_cast<int32_t>(std::min<size_t>(row.size(), IMPORT_MAX_COLS));
        for (int c = 0; c < IMPORT_MAX_COLS; ++c) {
            if (c >= out.count) {
                out.cell[c] = ImportEmptyText;
                continue;
            }
            const std::string& text = row[static_cast<size_t>(c)];
            std::memcpy(p, text.c_str(), text.size() + 1);
            out.cell[c] = p;
            p += text.size() + 1;
        }
        if (out.count > cols) cols = out.count;
    }
    *p = '\0';
    sheet->rows = static_cast<int32_t>(rows.rows.size());
    sheet->cols = cols;
    sheet->row = records;
    sheet->text = block;
    return 0;
}

void MapLookAlikeChars(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        switch (static_cast<unsigned char>(text[i])) {
            case 0x96: case 0x97: text[i] = '-'; break;
            case 0xA1: text[i] = 'Y'; break;
            case 0xA2: text[i] = 'y'; break;
            case 0xA3: text[i] = 'J'; break;
            case 0xB2: text[i] = 'I'; break;
            case 0xB3: case 0xBF: text[i] = 'i'; break;
            case 0xBD: text[i] = 'S'; break;
            case 0xBE: text[i] = 's'; break;
            default: break;
        }
    }
}

char* ScanDelimitedField(char separator, char** target, char* pos) {
    char* out = target ? *target : nullptr;
    if (static_cast<unsigned char>(*pos) == kNbsp) ++pos;
    bool quoting = false;
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(*pos);
        if (c == 0) break;
        if (!quoting) {
            if (c == static_cast<unsigned char>(separator)) break;
            if (c == '\n') {
                if (pos[1] == '\r') ++pos;
                break;
            }
            if (c == '\r') {
                if (pos[1] == '\n') ++pos;
                break;
            }
        }
        if (c == '"' || (c == kLeftGuillemet && !quoting) || (c == kRightGuillemet && quoting)) {
            if (pos[1] == '"' && pos[2] == '"') {
                if (out) *out++ = '"';
                pos += 3;
            } else {
                quoting = !quoting;
                ++pos;
            }
            continue;
        }
        if (out) *out++ = static_cast<char>(c);
        ++pos;
    }
    if (out) {
        *out++ = '\0';
        *target = out;
    }
    return pos;
}

namespace {

// The first line where a mark reaches the threshold decides; 0 for none.
char DetectSeparatorAt(const char* text, int threshold) {
    const char* p = text;
    while (*p) {
        int tabs = 0, semis = 0, commas = 0;
        for (; *p && (static_cast<unsigned char>(*p) >= 0x20 || *p == '\t'); ++p) {
            if (*p == '\t') ++tabs;
            else if (*p == ';') ++semis;
            else if (*p == ',') ++commas;
        }
        if (tabs >= threshold || semis >= threshold || commas >= threshold) {
            if (tabs < threshold && semis >= threshold) return ';';
            if (tabs < threshold && semis < threshold && commas >= threshold) return ',';
            return '\t';
        }
        if (*p) ++p;
    }
    return 0;
}

char DetectSeparator(const char* text) {
    char sep = DetectSeparatorAt(text, 2);
    return sep ? sep : DetectSeparatorAt(text, 1);
}

// Walks the text line by line, field by field; line(fields) per line, the
// copies through target when given. The last line without a line end
// counts as a line when it holds anything.
template <class LineFn>
void WalkFields(char* text, char separator, char** target, LineFn line) {
    char* p = text;
    int fields = 0;
    for (;;) {
        char* start = p;
        char* end = ScanDelimitedField(separator, target, p);
        ++fields;
        if (*end == '\0') {
            if (end != start || fields > 1) line(fields);
            return;
        }
        p = end + 1;
        if (*end != separator || separator == 0) {
            line(fields);
            fields = 0;
            if (*p == '\0') return;  // a text ended by its line end has no further row
        }
    }
}

// The children of an XML row element as the names or values of one line.
bool XmlRowsForm(XmlDocHandle doc, int* columns) {
    XmlElemHandle root = xmldoc_Root(doc);
    XmlElemHandle first = root ? xmlelem_FirstChild(root) : 0;
    if (!first || CompareTextNoCase(xmlelem_Name(first), "row", 4) != 0) return false;
    int n = 0;
    for (XmlElemHandle c = xmlelem_FirstChild(first); c && n <= kMaxXmlColumns; c = xmlelem_Next(c)) ++n;
    *columns = n;
    return n >= 2 && n <= kMaxXmlColumns;
}

std::string XmlCellText(const char* text) {
    std::string s = text ? text : "";
    if (!s.empty() && static_cast<unsigned char>(s[0]) == kNbsp) s.erase(0, 1);
    MapLookAlikeChars(s.data(), s.size());
    return s;
}

// The names of the first row's children, then one row of values per row
// element (the first included), matched to the columns by position.
bool SheetFromXmlRows(ImportedSheet* sheet, XmlDocHandle doc) {
    int columns = 0;
    if (!XmlRowsForm(doc, &columns)) return false;
    XmlElemHandle root = xmldoc_Root(doc);
    SheetRows rows;
    std::vector<std::string> names;
    for (XmlElemHandle c = xmlelem_FirstChild(xmlelem_FirstChild(root)); c; c = xmlelem_Next(c))
        names.push_back(XmlCellText(xmlelem_Name(c)));
    rows.rows.push_back(std::move(names));
    for (XmlElemHandle r = xmlelem_FirstChild(root); r; r = xmlelem_Next(r)) {
        if (CompareTextNoCase(xmlelem_Name(r), "row", 4) != 0) continue;
        std::vector<std::string> values;
        int n = 0;
        for (XmlElemHandle c = xmlelem_FirstChild(r); c && n < columns; c = xmlelem_Next(c), ++n)
            values.push_back(XmlCellText(xmlelem_GetText(c)));
        if (!values.empty()) rows.rows.push_back(std::move(values));
    }
    return StoreSheetRows(sheet, rows) == 0;
}

// "codepage", then after the next "=" optional characters below "!", an
// optional double quote and "Windows-1251" in any case.
bool DeclaresCodePage1251(const char* text) {
    for (const char* p = std::strstr(text, "codepage"); p; p = std::strstr(p + 1, "codepage")) {
        const char* q = std::strchr(p, '=');
        if (!q) return false;
        ++q;
        while (*q && static_cast<unsigned char>(*q) < '!') ++q;
        if (*q == '"') ++q;
        if (std::strlen(q) >= 12 && CompareTextNoCase(q, "Windows-1251", 12) == 0) return true;
    }
    return false;
}

bool LooksLikeXmlRows(const char* text) {
    return std::strncmp(text, "<?xml", 5) == 0 &&
           (std::strstr(text, "Row") || std::strstr(text, "row") || std::strstr(text, "ROW"));
}

}  // namespace

void ParseDelimitedText(ImportedSheet* sheet, char* text) {
    FreeImportedSheet(sheet);
    if (!text || !*text) return;
    // An XML text is recognised before the mapping: its UTF-8 bytes must
    // stay intact until it is converted.
    if (LooksLikeXmlRows(text)) {
        XmlDocHandle doc = xmldoc_FromText(text, DeclaresCodePage1251(text) ? 0 : 1);
        const bool done = doc && SheetFromXmlRows(sheet, doc);
        xmldoc_Close(doc);
        if (done) return;
    }
    const size_t length = std::strlen(text);
    MapLookAlikeChars(text, length);
    const char separator = DetectSeparator(text);

    int lines = 0, widest = 0;
    WalkFields(text, separator, nullptr, [&](int fields) {
        ++lines;
        if (fields > widest) widest = fields;
    });
    if (lines == 0 || widest == 0 || widest > kMaxFields) return;

    std::string copies(2 * length + 2, '\0');
    char* target = copies.data();
    SheetRows rows;
    rows.rows.reserve(static_cast<size_t>(lines));
    char* fieldStart = target;
    WalkFields(text, separator, &target, [&](int fields) {
        // The copies of this line's fields lie one after the other.
        std::vector<std::string> cells;
        const char* p = fieldStart;
        for (int f = 0; f < fields; ++f) {
            const size_t n = std::strlen(p);
            if (f < IMPORT_MAX_COLS) cells.emplace_back(p, n);
            p += n + 1;
        }
        fieldStart = target;
        rows.rows.push_back(std::move(cells));
    });
    StoreSheetRows(sheet, rows);
}

int ReadCsvFile(ImportedSheet* sheet, const char* path) {
    FreeImportedSheet(sheet);
    std::string text;
    if (!path || SysReadWholeFile(path, &text, 0) != 0) return 0;
    ParseDelimitedText(sheet, text.data());
    return sheet->rows > 0 ? 1 : 0;
}

int ReadXmlRowsFile(ImportedSheet* sheet, const char* path) {
    FreeImportedSheet(sheet);
    XmlDocHandle doc = path ? LoadXmlFile(path) : 0;
    if (!doc) return 0;
    const bool done = SheetFromXmlRows(sheet, doc);
    xmldoc_Close(doc);
    return done && sheet->rows > 0 ? 1 : 0;
}

int ReadClipboardTable(ImportedSheet* sheet) {
    FreeImportedSheet(sheet);
    char* text = nullptr;
    int available = 0;
    if (ClipboardGetText(&text, &available) < 0 || !text) {
        std::free(text);
        return 0;
    }
    if (*text) ParseDelimitedText(sheet, text);
    std::free(text);
    return sheet->rows > 0 ? 1 : 0;
}
