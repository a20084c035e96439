// Workbooks (*.xlsx): the shared strings and the worksheets of the archive
// read into memory and parsed as UTF-8 (converted to Windows-1251 by the XML
// library); only cell values, worksheets by the number in their part name.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "libraries/TableSheetBuild.h"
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

// The XML library converts the part from UTF-8 and its character
// references to Windows-1251.
XmlDocHandle ParsePart(const char* text) { return text ? xmldoc_FromText(text, 1) : 0; }

XmlElemHandle FirstChildNamed(XmlElemHandle e, const char* name) {
    for (XmlElemHandle c = xmlelem_FirstChild(e); c; c = xmlelem_Next(c))
        if (NameIs(c, name)) return c;
    return 0;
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
    XmlDocHandle doc = ParsePart(partText);
    XmlElemHandle root = doc ? xmldoc_Root(doc) : 0;
    const char* rootName = root ? xmlelem_Name(root) : nullptr;
    if (!rootName || std::strcmp(rootName, "sst") != 0) {
        xmldoc_Close(doc);
        MessagePopup("Error!", "Wrong Documents!");
        if (bad) *bad = 1;
        return nullptr;
    }
    std::vector<char*> strings;
    for (XmlElemHandle si = xmlelem_FirstChild(root); si; si = xmlelem_Next(si)) {
        if (!NameIs(si, "si")) continue;
        const std::string text = CleanCellText(GatherRuns(si));
        auto* copy = static_cast<char*>(MemAlloc(MEM_HERE, text.size() + 1));
        if (!copy) break;
        std::memcpy(copy, text.c_str(), text.size() + 1);
        strings.push_back(copy);
    }
    xmldoc_Close(doc);
    if (strings.empty()) return nullptr;
    auto* table = static_cast<char**>(MemAlloc(MEM_HERE, sizeof(char*) * (strings.size() + 1)));
    if (!table) {
        for (char* s : strings) MemFree(s);
        return nullptr;
    }
    std::memcpy(table, strings.data(), sizeof(char*) * strings.size());
    table[strings.size()] = nullptr;
    *count = static_cast<int>(strings.size());
    return table;
}

int ReadXlsxWorksheet(ImportedSheet* sheet, const char* partText, char** strings, int count) {
    FreeImportedSheet(sheet);
    XmlDocHandle doc = ParsePart(partText);
    XmlElemHandle root = doc ? xmldoc_Root(doc) : 0;
    const char* rootName = root ? xmlelem_Name(root) : nullptr;
    if (!rootName || std::strcmp(rootName, "worksheet") != 0) {
        xmldoc_Close(doc);
        return -1;
    }
    SheetRows rows;
    for (XmlElemHandle data = xmlelem_FirstChild(root); data; data = xmlelem_Next(data)) {
        if (!NameIs(data, "sheetData")) continue;
        for (XmlElemHandle row = xmlelem_FirstChild(data); row; row = xmlelem_Next(row)) {
            if (!NameIs(row, "row")) continue;
            std::vector<std::string> cells;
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
                    const long index = hasV ? ReadIndex(v) : -1;
                    if (index >= 0 && index < count && strings) {
                        text = strings[index];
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
                    if (cells.size() < static_cast<size_t>(column) + 1) cells.resize(static_cast<size_t>(column) + 1);
                    cells[static_cast<size_t>(column)] = std::move(text);
                }
                if (++column >= IMPORT_MAX_COLS) break;
            }
            rows.rows.push_back(std::move(cells));
        }
    }
    xmldoc_Close(doc);
    return StoreSheetRows(sheet, rows);
}

int ReadXlsxWorkbook(ImportedSheet* first, int maxSheets, const char* path) {
    FreeImportedSheet(first);
    if (!path || maxSheets < 1) return 0;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string error;
    auto want = [](const std::string& name) {
        return name == kSharedStrings || name.rfind(kSheetPrefix, 0) == 0;
    };
    if (zipio::ReadArchive(path, nullptr, want, &parts, &error) != zipio::kOk) return 0;
    auto find = [&](const std::string& name) -> const std::string* {
        for (const auto& p : parts)
            if (p.first == name) return &p.second;
        return nullptr;
    };
    // Without a shared-string part the sheets are read all the same: their
    // string cells stay empty.
    char** strings = nullptr;
    int count = 0;
    if (const std::string* sst = find(kSharedStrings)) {
        int bad = 0;
        strings = ReadXlsxSharedStrings(sst->c_str(), &count, &bad);
        if (bad) return 0;
    }
    int read = 0;
    for (int n = 1; read < maxSheets; ++n) {
        const std::string* part = find(kSheetPrefix + std::to_string(n) + ".xml");
        if (!part) break;
        ImportedSheet* slot = first + read;
        if (ReadXlsxWorksheet(slot, part->c_str(), strings, count) == 0 && slot->rows > 0) {
            FillEmptyCells(slot);
            ++read;
        } else {
            FreeImportedSheet(slot);
        }
    }
    FreeXlsxSharedStrings(strings);
    return read;
}
