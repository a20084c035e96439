// Delimited text, XML row files and the clipboard as one sheet: look-alike
// characters mapped, a text of XML rows recognised, the separator (tab,
// semicolon or comma) detected from the text, fields split with quotes and
// guillemets.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "libraries/TableSheetBuild.h"
#include "platform/sys/bounds.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "qelxml/qelxml.h"

namespace {

constexpr int kMaxFields = 26;      // a wider line refuses the whole text
constexpr int kMaxXmlColumns = 30;  // column names of an XML row text
constexpr unsigned char kNbsp = 0xA0, kLeftGuillemet = 0xAB, kRightGuillemet = 0xBB;

}  // namespace

std::string TableReadNotes;

void SheetRows::AddRow(const std::vector<std::string>& cells) {
    rowFirst_.push_back(static_cast<uint32_t>(cellAt_.size()));
    for (size_t c = 0; c < cells.size() && c < IMPORT_MAX_COLS; ++c) {
        cellAt_.push_back(static_cast<uint32_t>(text_.size()));
        text_.append(cells[c]).push_back('\0');
    }
}

int StoreSheetRows(ImportedSheet* sheet, const SheetRows& rows) {
    FreeImportedSheet(sheet);
    if (rows.Rows() == 0) return -1;
    auto* block = static_cast<char*>(MemAlloc(MEM_HERE, rows.text_.size() + 1));
    auto* records = static_cast<ImportedRow*>(MemCalloc(MEM_HERE, sizeof(ImportedRow) * (rows.Rows() + 1)));
    if (!block || !records) {
        MemFree(block);
        MemFree(records);
        return -1;
    }
    std::memcpy(block, rows.text_.data(), rows.text_.size());
    block[rows.text_.size()] = '\0';
    int cols = 0;
    for (size_t r = 0; r < rows.Rows(); ++r) {
        const size_t first = rows.rowFirst_[r];
        const size_t end = r + 1 < rows.Rows() ? rows.rowFirst_[r + 1] : rows.cellAt_.size();
        ImportedRow& out = records[r];
        out.count = static_cast<int32_t>(end - first);
        for (int c = 0; c < IMPORT_MAX_COLS; ++c)
            out.cell[c] = c < out.count ? block + rows.cellAt_[first + static_cast<size_t>(c)] : ImportEmptyText;
        if (out.count > cols) cols = out.count;
    }
    sheet->rows = static_cast<int32_t>(rows.Rows());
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

namespace {

// One field at a time, with what a walk over one text knows beyond the
// field: the physical line reached (line ends inside quotes counted), the
// next right guillemet (looked for once per stretch of text), and the notes
// of fields that could not be read as written.
class FieldScanner {
public:
    FieldScanner(char separator, std::string* notes) : separator_(separator), notes_(notes) {}

    // The field from pos, copied through target when given; the character
    // that ended it: the separator, the last character of the line end, or
    // the terminator.
    char* Scan(char* pos, char** target);
    int line = 1;

private:
    static bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }
    bool EndsField(unsigned char c) const { return c == 0 || IsLineEnd(c) || c == static_cast<unsigned char>(separator_); }
    // Past a line end at p (CR LF and LF CR are one), counting it: its last character.
    char* PastLineEnd(char* p) {
        ++line;
        if ((p[0] == '\n' && p[1] == '\r') || (p[0] == '\r' && p[1] == '\n')) ++p;
        return p;
    }
    // The first right guillemet after p, NULL for none.
    char* NextRight(char* p) {
        if (!rightSearched_ || (nextRight_ && nextRight_ <= p)) {
            nextRight_ = std::strchr(p + 1, static_cast<char>(kRightGuillemet));
            rightSearched_ = true;
        }
        return nextRight_;
    }
    void Note(int atLine) {
        if (!notes_) return;
        char text[160];
        std::snprintf(text, sizeof text, "Строка %d: кавычка не закрыта до конца текста, поле прочитано без кавычек\n",
                      atLine);
        *notes_ += text;
    }

    char separator_;
    std::string* notes_;
    char* nextRight_ = nullptr;
    bool rightSearched_ = false;
};

char* FieldScanner::Scan(char* pos, char** target) {
    char* out = target ? *target : nullptr;
    auto put = [&](char c) {
        if (out) *out++ = c;
    };
    // The text from..to (not included) copied, its line ends counted.
    auto copy = [&](char* from, char* to) {
        for (char* p = from; p < to; ++p) {
            if (IsLineEnd(static_cast<unsigned char>(*p))) {
                char* end = PastLineEnd(p);
                for (; p < end; ++p) put(*p);
            }
            put(*p);
        }
    };
    if (static_cast<unsigned char>(*pos) == kNbsp) ++pos;
    char* p = pos;
    while (*p == ' ') ++p;
    if (*p == '"') {
        // Quoted as spreadsheets write it: separators and line ends inside
        // are text, two quotes are one, a single one closes.
        const int startLine = line;
        char* q = p + 1;
        for (;; ++q) {
            if (*q == '"' && q[1] == '"') {
                ++q;
            } else if (*q == '"' || *q == '\0') {
                break;
            }
        }
        if (*q == '"') {
            copy(pos, p);
            for (char* r = p + 1; r < q; ++r) {
                if (*r == '"') ++r;  // the first of two
                if (IsLineEnd(static_cast<unsigned char>(*r))) {
                    char* end = PastLineEnd(r);
                    for (; r < end; ++r) put(*r);
                }
                put(*r);
            }
            pos = q + 1;
        } else {
            // Never closed: the rest of the text would be one cell. The
            // field is read as it stands, its quote a character.
            line = startLine;
            Note(startLine);
        }
    } else if (static_cast<unsigned char>(*p) == kLeftGuillemet) {
        // Guillemets quote a field they enclose whole; anywhere else they
        // are characters.
        char* r = NextRight(p);
        char* after = r ? r + 1 : nullptr;
        while (after && *after == ' ') ++after;
        if (after && EndsField(static_cast<unsigned char>(*after))) {
            copy(pos, p);
            copy(p + 1, r);
            pos = r + 1;
        }
    }
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(*pos);
        if (c == 0 || c == static_cast<unsigned char>(separator_)) break;
        if (IsLineEnd(c)) {
            pos = PastLineEnd(pos);
            break;
        }
        // Three quotes in a row stand for one.
        if (c == '"' && pos[1] == '"' && pos[2] == '"') {
            put('"');
            pos += 3;
            continue;
        }
        put(static_cast<char>(c));
        ++pos;
    }
    if (target) {
        *out++ = '\0';
        *target = out;
    }
    return pos;
}

}  // namespace

char* ScanDelimitedField(char separator, char** target, char* pos) {
    FieldScanner scanner(separator, nullptr);
    return scanner.Scan(pos, target);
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

constexpr int kSeparatorLines = 50;  // the rows the separator is judged by

// How well a mark splits the first rows into at least `least` fields: the
// number of rows that share the field count most of them have, the number
// of rows split at all, and the first of these.
struct SeparatorFit {
    int sameCount = 0;
    int split = 0;
    int firstSplit = 0;
    bool Beats(const SeparatorFit& o) const {
        if (sameCount != o.sameCount) return sameCount > o.sameCount;
        if (split != o.split) return split > o.split;
        return firstSplit < o.firstSplit;
    }
};

SeparatorFit FitOf(char* text, char mark, int least) {
    FieldScanner scanner(mark, nullptr);
    std::vector<int> tally(kMaxFields + 2, 0);
    SeparatorFit fit;
    char* p = text;
    int fields = 0, row = 0;
    while (*p && row < kSeparatorLines) {
        char* end = scanner.Scan(p, nullptr);
        ++fields;
        if (*end == mark) {
            p = end + 1;
            continue;
        }
        if (fields >= least) {
            if (fit.split++ == 0) fit.firstSplit = row;
            ++tally[std::min(fields, kMaxFields + 1)];
        }
        fields = 0;
        ++row;
        if (!*end) break;
        p = end + 1;
    }
    for (int n : tally) fit.sameCount = std::max(fit.sameCount, n);
    return fit;
}

// The mark that splits the first rows into the same number of fields most
// often, so that a title line above the table does not decide: two marks or
// more a row first, then one; on a tie the mark that splits more rows, then
// the one that splits an earlier row, then tab before semicolon before
// comma. When no mark splits a row outside quotes, the first line that
// holds a mark decides.
char DetectSeparator(char* text) {
    static const char kMarks[] = {'\t', ';', ','};
    for (int least : {3, 2}) {
        char chosen = 0;
        SeparatorFit chosenFit;
        for (char mark : kMarks) {
            const SeparatorFit fit = FitOf(text, mark, least);
            if (fit.split > 0 && (!chosen || fit.Beats(chosenFit))) {
                chosen = mark;
                chosenFit = fit;
            }
        }
        if (chosen) return chosen;
    }
    char sep = DetectSeparatorAt(text, 2);
    return sep ? sep : DetectSeparatorAt(text, 1);
}

// Walks the text line by line, field by field; line(fields) per line, the
// copies through target when given. The last line without a line end
// counts as a line when it holds anything. Notes go to notes when given.
template <class LineFn>
void WalkFields(char* text, char separator, char** target, std::string* notes, LineFn line) {
    FieldScanner scanner(separator, notes);
    char* p = text;
    int fields = 0;
    int lineStart = 1;
    for (;;) {
        char* start = p;
        char* end = scanner.Scan(p, target);
        ++fields;
        if (*end == '\0') {
            if (end != start || fields > 1) line(fields, lineStart);
            return;
        }
        p = end + 1;
        if (*end != separator || separator == 0) {
            line(fields, lineStart);
            lineStart = scanner.line;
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
    rows.AddRow(names);
    for (XmlElemHandle r = xmlelem_FirstChild(root); r; r = xmlelem_Next(r)) {
        if (CompareTextNoCase(xmlelem_Name(r), "row", 4) != 0) continue;
        if (rows.Rows() >= static_cast<size_t>(TABLE_ROWS_MAX)) {
            TableReadNotes += "в таблице больше " + std::to_string(TABLE_ROWS_MAX) + " строк, а читается не более этого\n";
            return false;
        }
        std::vector<std::string> values;
        int n = 0;
        for (XmlElemHandle c = xmlelem_FirstChild(r); c && n < columns; c = xmlelem_Next(c), ++n)
            values.push_back(XmlCellText(xmlelem_GetText(c)));
        if (!values.empty()) rows.AddRow(values);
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
    TableReadNotes.clear();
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

    int lines = 0, widest = 0, widestLine = 0;
    WalkFields(text, separator, nullptr, &TableReadNotes, [&](int fields, int atLine) {
        ++lines;
        if (fields > widest) {
            widest = fields;
            widestLine = atLine;
        }
    });
    if (lines > TABLE_ROWS_MAX) {
        char note[200];
        std::snprintf(note, sizeof note, "в таблице %d строк, а читается не более %d\n", lines, TABLE_ROWS_MAX);
        TableReadNotes += note;
        return;
    }
    if (widest > kMaxFields) {
        char note[160];
        std::snprintf(note, sizeof note, "Строка %d: %d полей, а в таблице их не более %d: таблица не прочитана\n",
                      widestLine, widest, kMaxFields);
        TableReadNotes += note;
    }
    if (lines == 0 || widest == 0 || widest > kMaxFields) return;

    // The fields are copied one after the other into the block that becomes
    // the sheet's text, and the rows point into it: a large table is not
    // held once more as strings.
    auto* block = static_cast<char*>(MemCalloc(MEM_HERE, 2 * length + 2));
    auto* records = static_cast<ImportedRow*>(MemCalloc(MEM_HERE, sizeof(ImportedRow) * (static_cast<size_t>(lines) + 1)));
    if (!block || !records) {
        MemFree(block);
        MemFree(records);
        return;
    }
    char* target = block;
    char* fieldStart = target;
    int rows = 0, cols = 0;
    WalkFields(text, separator, &target, nullptr, [&](int fields, int) {
        char* p = fieldStart;
        fieldStart = target;
        if (rows >= lines) return;
        ImportedRow& out = records[rows++];
        out.count = std::min<int>(fields, IMPORT_MAX_COLS);
        for (int c = 0; c < IMPORT_MAX_COLS; ++c) {
            if (c >= out.count) {
                out.cell[c] = ImportEmptyText;
                continue;
            }
            out.cell[c] = p;
            p += std::strlen(p) + 1;
        }
        cols = std::max(cols, out.count);
    });
    sheet->rows = rows;
    sheet->cols = cols;
    sheet->row = records;
    sheet->text = block;
}

int ReadCsvFile(ImportedSheet* sheet, const char* path) {
    FreeImportedSheet(sheet);
    if (!path) return 0;
    std::string bytes;
    if (int r = SysReadRegularFile(path, &bytes, TEXT_FILE_SIZE_MAX)) {
        TableReadNotes = FileRefusalReason(path, r, TEXT_FILE_SIZE_MAX) + "\n";
        return 0;
    }
    // UTF-8, the spreadsheets' default, and UTF-16, their "Unicode text",
    // become Windows-1251 before the look-alike mapping could damage them;
    // a NUL is a character, read as a blank, never the end of the table.
    std::string text;
    cp1251::FileText info;
    if (!cp1251::DecodeFileText(bytes, &text, &info)) {
        TableReadNotes = "он записан в кодировке UTF-16 без метки порядка байтов; сохраните таблицу в UTF-8, в "
                         "UTF-16 с меткой или в Windows-1251\n";
        return 0;
    }
    // A text of XML rows is converted by the XML reader itself: it gets the
    // file's own bytes (UTF-16 as UTF-8).
    if (LooksLikeXmlRows(text.c_str()) && !DeclaresCodePage1251(text.c_str())) {
        if (info.form == cp1251::FileText::kUtf16Le || info.form == cp1251::FileText::kUtf16Be) {
            text = cp1251::ToUtf8(text);
        } else {
            text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
            std::replace(text.begin(), text.end(), '\0', ' ');
        }
    }
    ParseDelimitedText(sheet, text.data());
    TableReadNotes.insert(0, cp1251::FileTextNotes(info));
    return sheet->rows > 0 ? 1 : 0;
}

int ReadXmlRowsFile(ImportedSheet* sheet, const char* path) {
    FreeImportedSheet(sheet);
    std::string why;
    XmlDocHandle doc = path ? LoadXmlFile(path, &why) : 0;
    if (!doc) {
        if (path) TableReadNotes = why + "\n";
        return 0;
    }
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
    if (std::strlen(text) > TEXT_FILE_SIZE_MAX) {
        std::free(text);
        TableReadNotes = "в нём больше " + BoundSizeText(TEXT_FILE_SIZE_MAX) + ", а таблица читается не больше этого\n";
        return 0;
    }
    if (*text) ParseDelimitedText(sheet, text);
    std::free(text);
    return sheet->rows > 0 ? 1 : 0;
}
