// The test-program file finder: a walk over a tree of "*.qrx" files that
// reads each file's UUT name, bar code and CRC-32 from its head without
// parsing the XML, optionally keeping only the files holding a text or a
// step type, and a sortable table to choose one; and the bar-code popup.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

// The result of the last scan, shared by the table, the sorting and the bar-code lookup. The array
// and its entries come from malloc and belong to this list; FreeProgramFileList releases them. An
// index handed to a caller refers to the current sort order, so a new sort or scan makes it stale.
ProgramFileListRec ProgramFileList;
char ProgramSearchRoot[MAX_PATHNAME_LEN] = "";
// 0 sorts by date, 1 by UUT name, 2 by bar code, 3 by path, 4 by file name without its folder. The
// key outlives a scan, so the next list comes up in the order last chosen.
int32_t ProgramFileSortKey = 3;
// An empty text means no filter, and then just the head of a file is read. RunScan empties it when
// the scan ends, so a filter serves one scan.
char FileSearchText[260] = "";
int32_t FileSearchFlags = 0;
// 1 while the popup waits, 0 once a code was entered, -1 when it was cancelled. The callbacks
// write it and the loop in RunBarCodePopup watches it.
int32_t BarCodeScanState = 0;
int ScanBarCodePanel = 0;
int FileSearchPanel = 0;
// Unlike the two panels above, which are loaded once and kept, this one is loaded afresh for a
// showing, because its bar-code column may have been deleted.
int ProgramFilesPanel = 0;

namespace {

// Counts pointers, not entries: the array is allocated large at the start and cut to the real
// count after the scan.
constexpr int LIST_START_CAPACITY = 32768;
constexpr int LIST_GROWTH = 4096;
// Attributes are looked for in this many leading bytes, even when the whole file was read for a
// text search.
constexpr int HEADER_BYTES = 1024;
constexpr int MIN_FILE_BYTES = 32;
constexpr size_t SEARCH_BUFFER_STEP = 65536;
constexpr int SUBFOLDER_PATH_MAX = 263;
// This limit and the next include the terminator, so a name may have at most 511 bytes and a bar
// code 127.
constexpr int NAME_MAX_BYTES = 512;
constexpr int BARCODE_MAX_BYTES = 128;

// The search buffer (one whole file at a time) and whether the search was
// given up for the rest of the scan.
std::vector<char> g_searchBuffer;
char g_scannedCode[128] = "";
int g_fileTableState = 0;  // 1 waiting, 0 open, -1 closed
// Tells the find button from a plain close, since the wait in AskSearchText ends in both cases by
// the panel being hidden.
bool g_findPressed = false;

// The table's look between showings in this process.
struct TableLook {
    bool known = false;
    int height = 0, width = 0;
    // The width of the last column is not kept: the resize callback works it out from the space
    // the others leave.
    int columnWidths[5] = {};
    bool barCodes = false;
} g_look;

// Must run before a panel is loaded from the .uir file, whose controls refer to callbacks by these
// names. The static flag makes repeated calls harmless.
void RegisterCallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    RegisterShellUiCallbacks();
    UiRegisterCtrlCallback("ffsp_StepName", ffsp_StepName);
    UiRegisterCtrlCallback("ffsp_Find", ffsp_Find);
    UiRegisterCtrlCallback("pscanbar_Cancel", pscanbar_Cancel);
    UiRegisterCtrlCallback("pscanbar_EnterCode", pscanbar_EnterCode);
    UiRegisterCtrlCallback("allfilesp_OpenFile", allfilesp_OpenFile);
    UiRegisterCtrlCallback("allfilesp_Close", allfilesp_Close);
    UiRegisterCtrlCallback("allfilesp_Table", allfilesp_Table);
    UiRegisterPanelCallback("allfilespPanelCallback", allfilespPanelCallback);
}

// A panel that fails to load leaves the handle as it was, so the next call tries again. The caller
// gets the failed result, zero or negative.
int LoadOnce(int* handle, int panelId) {
    if (*handle > 0) return *handle;
    RegisterCallbacks();
    const int p = LoadPanel(0, "QRX.uir", panelId);
    if (p > 0) *handle = p;
    return p;
}

// Also drops "." and "..", without which the folder walk would descend into itself or climb back
// to the parent.
bool IsHiddenName(const char* name) { return name[0] == '.'; }

// The value of a marker (attribute name, '=' and '"') inside the header, up
// to the next double quote; false when the marker is not wholly inside.
bool HeaderValue(const char* header, size_t length, const char* marker, std::string* value) {
    const char* at = FindBytes(header, length, marker);
    if (!at) return false;
    const char* start = at + std::strlen(marker);
    const char* end = header + length;
    if (start > end) return false;
    // With no closing quote, as when the header was cut inside the value, the value runs to the
    // end of the header.
    const char* quote = static_cast<const char*>(std::memchr(start, '"', static_cast<size_t>(end - start)));
    value->assign(start, quote ? quote : end);
    return true;
}

// Folds the case of A to Z alone. Other bytes, Cyrillic letters of code page 1251 among them,
// compare by their unsigned value, so their case matters.
int CompareText(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

// Compares instead of subtracting, because an unsigned difference would wrap around.
int CompareNumber(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

const char* FileNameOf(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// The order for std::stable_sort. Later fields break ties: with key 2, equal bar codes are ordered
// by name, then path, then date. Two entries alike in all compared fields give false both ways, as
// the sort requires.
bool EntryLess(const ProgramFileEntry* a, const ProgramFileEntry* b, int key) {
    auto date = [&] {
        int c = CompareNumber(a->date, b->date);
        return c ? c : CompareNumber(a->time, b->time);
    };
    auto name = [&] { return CompareText(a->name(), b->name()); };
    auto path = [&] { return CompareText(a->path(), b->path()); };
    int c = 0;
    switch (key) {
        case 0:
            // The condition does the work: c takes the result of one comparison after another, and
            // || stops at the first that is not zero. The body is empty on purpose.
            if ((c = date()) || (c = name()) || (c = path())) {}
            break;
        case 1:
            if ((c = name()) || (c = path()) || (c = date())) {}
            break;
        case 2:
            if ((c = CompareText(a->barCode(), b->barCode())) || (c = name()) || (c = path()) || (c = date())) {}
            break;
        case 4:
            if ((c = CompareText(FileNameOf(a->path()), FileNameOf(b->path()))) || (c = path()) || (c = name()) ||
                (c = date())) {}
            break;
        default:
            if ((c = path()) || (c = name()) || (c = date())) {}
            break;
    }
    return c < 0;
}

void AddEntry(const std::string& relPath, const std::string& name, const std::string& barCode, bool hasBarCode,
              uint32_t crc, const SysDateTime& when) {
    ProgramFileListRec& list = ProgramFileList;
    if (list.count >= list.capacity) {
        const int capacity = list.capacity + LIST_GROWTH;
        // A failed realloc leaves the old array valid, so the list stays usable and just this file
        // is left out. With a null array realloc acts as malloc, which covers a failed first
        // allocation.
        auto** grown = static_cast<ProgramFileEntry**>(std::realloc(list.entries, sizeof(ProgramFileEntry*) * capacity));
        if (!grown) return;
        list.entries = grown;
        list.capacity = capacity;
    }
    // The entry and its three strings share one block, so a single free releases them. For the
    // path "\a.qrx" (6 bytes) and the name "AB", the name starts at offset 7 and the bar code at 7
    // + 2 + 1 = 10.
    const size_t textBytes = relPath.size() + 1 + name.size() + 1 + barCode.size() + 1;
    auto* e = static_cast<ProgramFileEntry*>(std::malloc(offsetof(ProgramFileEntry, texts) + textBytes));
    if (!e) return;
    // The largest unit sits in the highest bits, so one integer comparison orders dates within a
    // century. 5 March 2024 becomes 24, 3, 5, or 0x180305.
    e->date = static_cast<uint32_t>((when.year % 100) << 16 | when.month << 8 | when.day);
    e->time = static_cast<uint32_t>(when.hour << 16 | when.minute << 8 | when.second);
    e->crc = crc;
    e->nameOffset = static_cast<uint32_t>(relPath.size() + 1);
    e->barCodeOffset = static_cast<uint32_t>(e->nameOffset + name.size() + 1);
    std::memcpy(e->texts, relPath.c_str(), relPath.size() + 1);
    std::memcpy(e->texts + e->nameOffset, name.c_str(), name.size() + 1);
    std::memcpy(e->texts + e->barCodeOffset, barCode.c_str(), barCode.size() + 1);
    list.entries[list.count++] = e;
    // Counts files that have the attribute, even with an empty value. The count decides whether
    // the table gets a bar-code column.
    if (hasBarCode) ++list.barCodeCount;
}

// The decoded text of an attribute value, at most maximum bytes with its
// terminator; a longer one decodes to nothing.
std::string Decoded(const std::string& raw, int maximum) {
    std::vector<char> buf(std::max<size_t>(raw.size(), static_cast<size_t>(maximum)) + 1, '\0');
    return DecodeXmlText(raw.c_str(), buf.data(), maximum) < 0 ? std::string() : std::string(buf.data());
}

// Lists the matching files of one folder, without its subfolders. A file that cannot be opened, is
// too short, fails the text filter or has no params marker in its head is passed over without a
// message.
void ReadProgramFolder(const std::string& folder, size_t rootLength) {
    std::vector<std::string> names;
    char name[MAX_FILENAME_LEN] = "";
    const std::string pattern = folder + "\\*.qrx";
    for (int r = GetFirstFile(pattern.c_str(), 1, 1, 0, 0, 1, 0, name); r == 0; r = GetNextFile(name))
        if (!IsHiddenName(name)) names.push_back(name);
    for (const std::string& n : names) {
        const std::string path = folder + "\\" + n;
        if (GetFileAttrs(path.c_str(), nullptr, nullptr, nullptr, nullptr) != 0) continue;  // a folder
        long size = 0;
        if (GetFileSize(path.c_str(), &size) != 0 || size < MIN_FILE_BYTES) continue;
        FILE* f = SysFopen(path.c_str(), "rb");
        if (!f) continue;
        ProgramFileList.totalSize += size;
        std::string header;
        size_t got = 0;
        // Without a search text the first 1024 bytes are enough, which keeps a scan of a large
        // tree quick.
        if (!FileSearchText[0]) {
            header.resize(HEADER_BYTES);
            got = std::fread(header.data(), 1, header.size(), f);
            header.resize(got);
        } else {
            const size_t need = static_cast<size_t>(size) + 1;
            // The buffer is kept from file to file and only grows. It must be larger than need, so
            // the size is rounded up past it: a need of 70000 gives (1 + 1) * 65536 = 131072
            // bytes.
            if (g_searchBuffer.size() <= need) {
                try {
                    g_searchBuffer.resize((need / SEARCH_BUFFER_STEP + 1) * SEARCH_BUFFER_STEP);
                } catch (...) {
                    // Without room the rest of the scan lists every file unfiltered.
                    FileSearchText[0] = '\0';
                    g_searchBuffer.clear();
                }
            }
            // Tested again because a failed allocation above has just emptied the text; this file
            // then takes the header-only way as well.
            if (FileSearchText[0]) {
                got = std::fread(g_searchBuffer.data(), 1, static_cast<size_t>(size), f);
                g_searchBuffer[got] = '\0';
                // The raw head has to be copied before the decoding below. Decoding turns &quot;
                // into a real quote, which HeaderValue would take for the end of an attribute.
                header.assign(g_searchBuffer.data(), std::min<size_t>(got, HEADER_BYTES));
                DecodeXmlText(g_searchBuffer.data(), g_searchBuffer.data(), static_cast<int>(g_searchBuffer.size()));
                const int length = static_cast<int>(std::strlen(g_searchBuffer.data()));
                if (FindInText(FileSearchText, FileSearchFlags, g_searchBuffer.data(), 0, length) < 0) {
                    std::fclose(f);
                    continue;
                }
            } else {
                header.resize(HEADER_BYTES);
                got = std::fread(header.data(), 1, header.size(), f);
                header.resize(got);
            }
        }
        std::fclose(f);
        if (got < MIN_FILE_BYTES) continue;
        std::string uut, barCode, crcText;
        // This marker is what makes a file count as a test program; the bar code and the CRC may
        // be missing.
        if (!HeaderValue(header.data(), header.size(), "<params OKname=\"", &uut)) continue;
        const bool hasBarCode = HeaderValue(header.data(), header.size(), "BarCode=\"", &barCode);
        const bool hasCrc = HeaderValue(header.data(), header.size(), "CRC32=\"", &crcText);
        SysDateTime when{};
        GetFileWriteTime(path.c_str(), nullptr, &when, nullptr);  // local time, as the program shows dates
        // The stored path starts with a separator: with the root "C:\T" (length 4) and the folder
        // "C:\T\A", the file x.qrx is kept as "\A\x.qrx".
        const std::string rel = folder.substr(std::min(rootLength, folder.size())) + "\\" + n;
        // The attribute holds hexadecimal digits. A file without one gets 0 and shows as 00000000.
        const uint32_t crc = hasCrc ? static_cast<uint32_t>(std::strtoul(crcText.c_str(), nullptr, 16)) : 0;
        AddEntry(rel, Decoded(uut, NAME_MAX_BYTES), hasBarCode ? Decoded(barCode, BARCODE_MAX_BYTES) : std::string(),
                 hasBarCode, crc, when);
    }
}

// Takes the files of a folder first, then goes down into its subfolders. rootLength is passed on
// unchanged, so paths at any depth stay relative to the same root. A cancelled scan keeps the
// entries found so far.
void ScanProgramFolder(const std::string& folder, size_t rootLength) {
    if (MsgpCancelled) return;
    if (folder.size() >= MAX_PATHNAME_LEN || GetFileAttrs(folder.c_str(), nullptr, nullptr, nullptr, nullptr) != 1)
        return;
    std::string wait = "Поиск файлов QRX...\n" + folder;
    MsgpShow(wait.c_str());
    ReadProgramFolder(folder, rootLength);
    // The names are gathered before going deeper. GetNextFile takes no search handle, so a search
    // started by the recursive call would disturb one still under way here.
    std::vector<std::string> folders;
    char name[MAX_FILENAME_LEN] = "";
    const std::string pattern = folder + "\\*.*";
    for (int r = GetFirstFile(pattern.c_str(), 0, 0, 0, 0, 0, 1, name); r == 0; r = GetNextFile(name))
        if (!IsHiddenName(name)) folders.push_back(name);
    for (const std::string& n : folders) {
        if (MsgpCancelled) break;
        const std::string sub = folder + "\\" + n;
        // A subfolder with a longer path is skipped along with everything below it.
        if (sub.size() > SUBFOLDER_PATH_MAX) continue;
        if (GetFileAttrs(sub.c_str(), nullptr, nullptr, nullptr, nullptr) != 1) continue;
        ScanProgramFolder(sub, rootLength);
    }
}

// The text of one cell, with columns counted from 1. Without bar codes the table has four columns
// and column 4 holds the path; with them the path moves to column 5.
std::string Column(const ProgramFileEntry* e, int column, bool barCodes) {
    char buf[64];
    switch (column) {
        case 1:
            // Unpacks the date built in AddEntry: 0x180305 gives "05.03.24".
            std::snprintf(buf, sizeof buf, "%02u.%02u.%02u", e->date & 0xFF, (e->date >> 8) & 0xFF, e->date >> 16);
            return buf;
        case 2:
            std::snprintf(buf, sizeof buf, "%08X", e->crc);
            return buf;
        case 3:
            return e->name();
        default:
            break;
    }
    if (column == 4 && barCodes) return e->barCode();
    // The leading separator is dropped for display only; the entry keeps it, and
    // ProgramFileFullPath relies on it.
    const char* p = e->path();
    if (*p == '\\' || *p == '/') ++p;
    return p;
}

bool BarCodesShown() { return ProgramFileList.barCodeCount > 0; }

// Row r + 1 shows entry r. ShowProgramFileTable turns the active row back into an index by this
// rule, so the table must be refilled after a sort.
void FillProgramFileTable(int panel) {
    DeleteTableRows(panel, ALLFILESP_TABLE, 1, -1);
    const int n = ProgramFileList.count;
    if (n <= 0) return;
    InsertTableRows(panel, ALLFILESP_TABLE, -1, n, VAL_CELL_STRING);
    const bool bars = BarCodesShown();
    const int columns = bars ? 5 : 4;
    for (int r = 0; r < n; ++r)
        for (int c = 1; c <= columns; ++c)
            SetTableCellVal(panel, ALLFILESP_TABLE, MakePoint(c, r + 1),
                            Column(ProgramFileList.entries[r], c, bars).c_str());
}

int ColumnCount(int panel) {
    int columns = 0;
    GetNumTableColumns(panel, ALLFILESP_TABLE, &columns);
    return columns;
}

// Column 4 changes its meaning with the layout: bar codes when there are some, otherwise the path.
int KeyOfColumn(int column) {
    switch (column) {
        case 1: return 0;
        case 3: return 1;
        case 4: return BarCodesShown() ? 2 : 3;
        case 5: return 3;
        default: return -1;  // the CRC column sorts nothing
    }
}

void ResortAndRefill(int panel, int key) {
    // A negative key means no sort was chosen. Choosing the current key again does nothing; the
    // order is not reversed.
    if (key < 0 || key == ProgramFileSortKey) return;
    SortProgramFiles(key);
    FillProgramFileTable(panel);
}

}  // namespace

// ===== Decoding and sorting =================================================

int DecodeXmlText(const char* source, char* destination, int maximum) {
    // Returns the length of the decoded text, or -1 for bad arguments or a text that does not fit.
    if (!source || !destination || maximum <= 0) return -1;
    const bool inPlace = source == destination;
    // The converted text is a separate copy, which is why source and destination may be the same
    // buffer.
    std::string text = cp1251::FromUtf8(source, '?');
    // The length is checked before entities shrink the text, and the terminator needs a byte: with
    // a maximum of 128, 127 bytes pass and 128 fail. On failure an in-place buffer keeps its
    // undecoded text, while a separate destination is emptied.
    if (static_cast<int>(text.size()) >= maximum) {
        if (!inPlace) destination[0] = '\0';
        return -1;
    }
    static const struct {
        const char* name;
        char byte;
    } kEntities[] = {
        {"&quot;", '"'},           {"&amp;", '&'},           {"&lt;", '<'},           {"&gt;", '>'},
        {"&para;", '\xB6'},        {"&sect;", '\xA7'},       {"&copy;", '\xA9'},      {"&reg;", '\xAE'},
        {"&trade;", '\x99'},       {"&deg;", '\xB0'},        {"&plusmn;", '\xB1'},    {"&laquo;", '\xAB'},
        {"&raquo;", '\xBB'},
    };
    std::string out;
    out.reserve(text.size());
    // One pass, with replaced text not looked at again: "&amp;lt;" becomes "&lt;" and not "<". An
    // entity missing from the table is copied as it stands.
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            bool replaced = false;
            for (const auto& e : kEntities) {
                const size_t len = std::strlen(e.name);
                if (text.compare(i, len, e.name) == 0) {
                    out += e.byte;
                    i += len;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += text[i++];
    }
    // An entity shrinks to one byte, so the result is no longer than the text checked above and
    // fits with its terminator.
    std::memcpy(destination, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size());
}

void SortProgramFiles(int key) {
    // A key out of range falls back to the path order.
    if (key < 0 || key > 4) key = 3;
    ProgramFileSortKey = key;
    if (ProgramFileList.count > 1)
        std::stable_sort(ProgramFileList.entries, ProgramFileList.entries + ProgramFileList.count,
                         [key](const ProgramFileEntry* a, const ProgramFileEntry* b) { return EntryLess(a, b, key); });
    // The rows now stand for other files, so the old selection would mark the wrong ones.
    if (ProgramFilesPanel > 0) SetTableSelection(ProgramFilesPanel, ALLFILESP_TABLE, VAL_EMPTY_RECT);
}

void FreeProgramFileList() {
    for (int i = 0; i < ProgramFileList.count; ++i) std::free(ProgramFileList.entries[i]);
    std::free(ProgramFileList.entries);
    // Clears the counts and the total size with the pointers, so that a second call or a new scan
    // starts from an empty list.
    ProgramFileList = ProgramFileListRec{};
}

void ScanProgramFiles() {
    FreeProgramFileList();
    ProgramFileList.entries = static_cast<ProgramFileEntry**>(std::malloc(sizeof(ProgramFileEntry*) * LIST_START_CAPACITY));
    // If the first allocation fails, a capacity of 0 makes AddEntry try to allocate on the first
    // file.
    ProgramFileList.capacity = ProgramFileList.entries ? LIST_START_CAPACITY : 0;
    std::string root = ProgramSearchRoot;
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    // The length is taken after the trailing separators are trimmed, so that relative paths begin
    // with their separator.
    ScanProgramFolder(root, root.size());
    // Gives back the unused part of the pointer array. An empty list is left out, since realloc to
    // zero bytes may free the array. If shrinking fails, the larger array stays in use.
    if (ProgramFileList.count > 0 && ProgramFileList.count < ProgramFileList.capacity) {
        auto** shrunk = static_cast<ProgramFileEntry**>(
            std::realloc(ProgramFileList.entries, sizeof(ProgramFileEntry*) * ProgramFileList.count));
        if (shrunk) {
            ProgramFileList.entries = shrunk;
            ProgramFileList.capacity = ProgramFileList.count;
        }
    }
    if (ProgramFileList.count > 0) SortProgramFiles(ProgramFileSortKey);
}

int ProgramFileFullPath(int index, char* path, int size) {
    if (!path || size <= 0) return -1;
    // Emptied before the index is checked, so a bad index leaves the caller an empty path rather
    // than old text.
    path[0] = '\0';
    if (index < 0 || index >= ProgramFileList.count) return -1;
    const char* rel = ProgramFileList.entries[index]->path();
    // Scanned paths bring their own separator; one is put in only for a path without it.
    const bool sep = rel[0] == '\\' || rel[0] == '/';
    std::snprintf(path, static_cast<size_t>(size), sep ? "%s%s" : "%s\\%s", ProgramSearchRoot, rel);
    return 0;
}

// ===== The table of files ===================================================

int ShowProgramFileTable(const char* root) {
    if (ProgramFilesPanel > 0) {
        DiscardPanel(ProgramFilesPanel);
        ProgramFilesPanel = 0;
    }
    if (ProgramFileList.count <= 0) return -1;
    RegisterCallbacks();
    const int p = LoadPanel(0, "QRX.uir", ALLFILESP);
    if (p <= 0) return -1;
    ProgramFilesPanel = p;
    // No row numbers: the columns share the width the layout gives them.
    SetCtrlAttribute(p, ALLFILESP_TABLE, ATTR_ROW_LABELS_VISIBLE, 0);
    if (g_look.known) {
        SetPanelAttribute(p, ATTR_HEIGHT, g_look.height);
        SetPanelAttribute(p, ATTR_WIDTH, g_look.width);
    }
    const bool bars = BarCodesShown();
    // Without bar codes column 4 goes and the path takes its place with the width of both. The
    // widths have to be read before the deletion, which renumbers the columns. A sort by bar code
    // gives way to the path order.
    if (!bars) {
        int barWidth = 0, pathWidth = 0;
        GetTableColumnAttribute(p, ALLFILESP_TABLE, 4, ATTR_COLUMN_WIDTH, &barWidth);
        GetTableColumnAttribute(p, ALLFILESP_TABLE, 5, ATTR_COLUMN_WIDTH, &pathWidth);
        DeleteTableColumns(p, ALLFILESP_TABLE, 4, 1);
        SetTableColumnAttribute(p, ALLFILESP_TABLE, 4, ATTR_COLUMN_WIDTH, barWidth + pathWidth);
        if (ProgramFileSortKey == 2) SortProgramFiles(3);
    }
    // Saved widths fit only the same layout, because column 4 means something else in the other
    // one.
    if (g_look.known && g_look.barCodes == bars)
        for (int c = 1; c <= (bars ? 4 : 3); ++c)
            if (g_look.columnWidths[c - 1] > 0)
                SetTableColumnAttribute(p, ALLFILESP_TABLE, c, ATTR_COLUMN_WIDTH, g_look.columnWidths[c - 1]);
    FillProgramFileTable(p);
    g_fileTableState = 1;
    SetPanelAttribute(p, ATTR_TITLE, root ? root : "");
    // Called directly to lay out the controls and stretch the last column before the panel is
    // first shown.
    allfilespPanelCallback(p, EVENT_PANEL_SIZE, nullptr, 0, 0);
    char msg[128];
    // Megabytes are decimal here: 2500000 bytes show as 2.500.
    std::snprintf(msg, sizeof msg, "файлов:%d, всего %.3f МБайт", ProgramFileList.count,
                  static_cast<double>(ProgramFileList.totalSize) * 0.000001);
    SetCtrlVal(p, ALLFILESP_MSG, msg);
    DisplayPanel(p);
    // The callbacks run inside ProcessSystemEvents and change the state. The second test avoids a
    // needless sleep once the choice is made.
    while (g_fileTableState > 0) {
        ProcessSystemEvents();
        if (g_fileTableState > 0) Sleep(1);
    }
    int index = -1;
    if (g_fileTableState == 0) {
        Point cell{0, 0};
        GetActiveTableCell(p, ALLFILESP_TABLE, &cell);
        // Table rows count from 1. With no active cell y stays 0, which gives -1, the same as no
        // choice.
        index = cell.y - 1;
        if (index < 0 || index >= ProgramFileList.count) index = -1;
    }
    // Size and column widths are remembered after a choice and after a close alike, and read while
    // the panel still exists.
    g_look.known = true;
    g_look.barCodes = bars;
    for (int c = 1; c <= (bars ? 4 : 3); ++c)
        GetTableColumnAttribute(p, ALLFILESP_TABLE, c, ATTR_COLUMN_WIDTH, &g_look.columnWidths[c - 1]);
    GetPanelAttribute(p, ATTR_HEIGHT, &g_look.height);
    GetPanelAttribute(p, ATTR_WIDTH, &g_look.width);
    // The panel is hidden, not discarded; the next showing discards it before loading a new one.
    HidePanel(p);
    return index;
}

int allfilesp_OpenFile(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_fileTableState = 0;
    return 0;
}

int allfilesp_Close(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_fileTableState = -1;
    return 0;
}

int allfilesp_Table(int panel, int control, int event, void*, int eventData1, int eventData2) {
    if (ProgramFileList.count <= 0) return 0;
    // Row 0 is the row of column headings, so a click on a row label does not sort.
    if (event == EVENT_TABLE_ROW_COL_LABEL_CLICK && eventData1 == 0) {
        ResortAndRefill(panel, KeyOfColumn(eventData2));
    } else if (event == EVENT_RIGHT_CLICK) {
        TblSelectCellAtMouse(panel, control);
        const int bar = LoadMenuBar(0, "QRX.uir", SORTMNU);
        if (bar <= 0) return 0;
        // With no bar codes in the list there is nothing to sort by, so the menu item is removed.
        if (!BarCodesShown()) DiscardMenuItem(bar, SORTMNU_SORT_BAR);
        const int item = RunPopupMenu(bar, SORTMNU_SORT, panel, eventData1, eventData2, 0, 0, 0, 0);
        DiscardMenuBar(bar);
        // Stays -1 when the menu is left without a choice, and ResortAndRefill then does nothing.
        int key = -1;
        if (item == SORTMNU_SORT_DATE) key = 0;
        else if (item == SORTMNU_SORT_OK) key = 1;
        else if (item == SORTMNU_SORT_BAR) key = 2;
        else if (item == SORTMNU_SORT_PATHNAME) key = 3;
        else if (item == SORTMNU_SORT_FNAME) key = 4;
        ResortAndRefill(panel, key);
    }
    return 0;
}

int allfilespPanelCallback(int panel, int event, void*, int, int) {
    if (event != EVENT_PANEL_SIZE && event != EVENT_PANEL_SIZING) return 0;
    int height = 0, width = 0;
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    // The assignment inside the call makes the rest of the layout use the corrected height, not
    // the one read; the width below works the same way.
    if (height < 84) SetPanelAttribute(panel, ATTR_HEIGHT, height = 84);
    if (width < 200) SetPanelAttribute(panel, ATTR_WIDTH, width = 200);
    int buttonHeight = 0, openWidth = 0, closeWidth = 0;
    GetCtrlAttribute(panel, ALLFILESP_OPEN, ATTR_HEIGHT, &buttonHeight);
    GetCtrlAttribute(panel, ALLFILESP_OPEN, ATTR_WIDTH, &openWidth);
    GetCtrlAttribute(panel, ALLFILESP_CLOSE, ATTR_WIDTH, &closeWidth);
    SetCtrlAttribute(panel, ALLFILESP_TABLE, ATTR_WIDTH, width);
    // With a height of 400 and buttons 24 high, the table gets 364 and the buttons start at 370,
    // which leaves 6 above and 6 below them.
    SetCtrlAttribute(panel, ALLFILESP_TABLE, ATTR_HEIGHT, height - buttonHeight - 12);
    SetCtrlAttribute(panel, ALLFILESP_OPEN, ATTR_LEFT, (width - openWidth) / 2);
    SetCtrlAttribute(panel, ALLFILESP_CLOSE, ATTR_LEFT, width - closeWidth - 8);
    for (int c : {ALLFILESP_OPEN, ALLFILESP_CLOSE, ALLFILESP_MSG})
        SetCtrlAttribute(panel, c, ATTR_TOP, height - buttonHeight - 6);
    // The count stays left of OPEN however narrow the panel gets.
    int msgLeft = 0;
    GetCtrlAttribute(panel, ALLFILESP_MSG, ATTR_LEFT, &msgLeft);
    SetCtrlAttribute(panel, ALLFILESP_MSG, ATTR_WIDTH, std::max(0, (width - openWidth) / 2 - msgLeft - 6));
    const int available = width - 18;
    const int columns = ColumnCount(panel);
    if (columns <= 0) return 0;
    int others = 0, last = 0;
    for (int c = 1; c <= columns; ++c) {
        int w = 0;
        GetTableColumnAttribute(panel, ALLFILESP_TABLE, c, ATTR_COLUMN_WIDTH, &w);
        if (c < columns) others += w;
        else last = w;
    }
    // The last column takes up the difference. At a width of 600, 582 is available; if the others
    // use 300, the last gets 282. It is narrowed only while more than 24 remains for it, otherwise
    // the widths stay as they are.
    if (others + last < available) SetTableColumnAttribute(panel, ALLFILESP_TABLE, columns, ATTR_COLUMN_WIDTH, available - others);
    else if (others + last > available && available - others > 24)
        SetTableColumnAttribute(panel, ALLFILESP_TABLE, columns, ATTR_COLUMN_WIDTH, available - others);
    return 0;
}

// ===== Finding files ==========================================================

int ffsp_StepName(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    // A step name is searched as an exact type key, so both options are set and locked. Unticking
    // the box unlocks them but leaves them ticked.
    if (on) {
        SetCtrlVal(panel, FFSP_CASE_SENS, 1);
        SetCtrlVal(panel, FFSP_WHOLE_WORD, 1);
    }
    SetCtrlAttribute(panel, FFSP_CASE_SENS, ATTR_DIMMED, on ? 1 : 0);
    SetCtrlAttribute(panel, FFSP_WHOLE_WORD, ATTR_DIMMED, on ? 1 : 0);
    return 0;
}

int ffsp_Find(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    g_findPressed = true;
    HidePanel(panel);
    return 0;
}

namespace {

bool PanelVisible(int panel) {
    int visible = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    return visible != 0;
}

// The search dialog: false when it was closed without the find button.
bool AskSearchText() {
    const int p = LoadOnce(&FileSearchPanel, FFSP);
    if (p <= 0) return false;
    for (;;) {
        // Cleared on each round, so closing the dialog leaves no filter behind, even after a
        // rejected step name.
        FileSearchText[0] = '\0';
        FileSearchFlags = 0;
        g_findPressed = false;
        DisplayPanel(p);
        while (PanelVisible(p)) {
            ProcessSystemEvents();
            if (PanelVisible(p)) Sleep(1);
        }
        if (!g_findPressed) return false;
        char text[260] = "";
        GetCtrlVal(p, FFSP_STEPTXT, text);
        int stepName = 0, caseSens = 0, wholeWord = 0;
        GetCtrlVal(p, FFSP_STEP_NAME, &stepName);
        GetCtrlVal(p, FFSP_CASE_SENS, &caseSens);
        GetCtrlVal(p, FFSP_WHOLE_WORD, &wholeWord);
        // The criteria are copied to the step search panel as well, so the same search is ready
        // there for steps of an opened program. Without that panel the file search still works.
        const int fsp = StepSearchPanel();
        if (!stepName) {
            FileSearchFlags = (caseSens ? FIND_MATCH_CASE : 0) | (wholeWord ? FIND_WHOLE_WORD : 0);
            std::snprintf(FileSearchText, sizeof FileSearchText, "%s", text);
            if (fsp > 0) {
                SetCtrlVal(fsp, FSP_NAME, "");
                SetCtrlVal(fsp, FSP_COMMENT, "");
                SetCtrlVal(fsp, FSP_STEPTXT, text);
                SetCtrlVal(fsp, FSP_CASE_SENS, caseSens ? 1 : 0);
                SetCtrlVal(fsp, FSP_WHOLE_WORD, wholeWord ? 1 : 0);
            }
            // An empty text is accepted here and simply lists the files unfiltered.
            return true;
        }
        const StepTypeMethods* type = nullptr;
        // An empty text names no step type, even one listed without a title.
        for (int i = 0; text[0] && i < StepTypeCount && i < STEP_TYPE_TABLE_SIZE; ++i)
            if (StepTypeTable[i].title && std::strcmp(StepTypeTable[i].title, text) == 0) {
                type = &StepTypeTable[i];
                break;
            }
        // An unknown title brings the dialog back instead of ending the search.
        if (!type || !type->typeKey) {
            MsgBoxError("%s", "Используйте полное имя проверки!\n(можете скопировать его из колонки имени проверки))");
            continue;
        }
        if (fsp > 0) {
            SetCtrlVal(fsp, FSP_NAME, type->title);
            SetCtrlVal(fsp, FSP_STEPTXT, "");
            SetCtrlVal(fsp, FSP_COMMENT, "");
            SetCtrlVal(fsp, FSP_CASE_SENS, 1);
            SetCtrlVal(fsp, FSP_WHOLE_WORD, 1);
        }
        // The type key is searched with its quotes, so it matches a complete quoted value and not
        // a part of a longer one.
        std::snprintf(FileSearchText, sizeof FileSearchText, "\"%s\"", type->typeKey);
        FileSearchFlags = FIND_MATCH_CASE | FIND_WHOLE_WORD;
        return true;
    }
}

// The root of the search: the test-program root or the user's choice.
bool ChooseRoot(int askRoot) {
    // The popup is skipped only when the caller does not ask for it and a root is set. A cancelled
    // popup leaves the previous search root unchanged.
    if (!askRoot && OK_FILES_ROOT[0]) {
        std::snprintf(ProgramSearchRoot, sizeof ProgramSearchRoot, "%s", OK_FILES_ROOT);
        return true;
    }
    char path[MAX_PATHNAME_LEN] = "";
    const int r = DirSelectPopup(OK_FILES_ROOT, "Выберите корневой каталог поиска файлов QRX", 1, 1, path);
    if (r <= 0 || !path[0]) return false;
    std::snprintf(ProgramSearchRoot, sizeof ProgramSearchRoot, "%s", path);
    return true;
}

void RunScan() {
    MsgpShow("Поиск файлов QRX...");
    // Reset before the scan, because a cancel left from an earlier one would stop the walk at its
    // first folder.
    MsgpCancelled = 0;
    ScanProgramFiles();
    FileSearchText[0] = '\0';
    // Swapping with an empty vector gives the memory back; clear() alone would keep room for the
    // largest file read.
    std::vector<char>().swap(g_searchBuffer);
    MsgpHide();
}

// The popup waits for the code; the state it ended with.
int RunBarCodePopup(const char* prompt) {
    const int p = LoadOnce(&ScanBarCodePanel, PSCANBAR);
    if (p <= 0) return -1;
    g_scannedCode[0] = '\0';
    SetCtrlVal(p, PSCANBAR_TEXTMSG, prompt);
    SetCtrlVal(p, PSCANBAR_CODE, "");
    // FindProgramByBarCode may have hidden the field while it scans the folders.
    SetCtrlAttribute(p, PSCANBAR_CODE, ATTR_VISIBLE, 1);
    // Set before the popup opens, as pscanbar_EnterCode ignores input unless the state is waiting.
    BarCodeScanState = 1;
    InstallPopup(p);
    SetActiveCtrl(p, PSCANBAR_CODE);
    while (BarCodeScanState > 0) {
        ProcessSystemEvents();
        if (BarCodeScanState > 0) Sleep(1);
    }
    RemovePopup(0);
    return BarCodeScanState;
}

}  // namespace

// Returns an index into ProgramFileList, or -1 when a dialog is cancelled, nothing is found or the
// table is closed.
int FindProgramFiles(int askRoot, int searchInFiles) {
    if (searchInFiles && !AskSearchText()) return -1;
    if (!ChooseRoot(askRoot)) {
        // RunScan, which normally clears the text, is not reached on this way out.
        FileSearchText[0] = '\0';
        return -1;
    }
    RunScan();
    if (ProgramFileList.count <= 0) {
        MsgBoxInfo("%s", "Файлы *.qrx не найдены!");
        return -1;
    }
    return ShowProgramFileTable(ProgramSearchRoot);
}

// The buffer behind code, when given, must hold BARCODE_MAX_BYTES (128) bytes. It keeps the
// scanned code even when no file matches and -1 is returned.
int FindProgramByBarCode(int askRoot, char* code) {
    if (code) code[0] = '\0';
    if (ScanBarCodePanel > 0) SetCtrlAttribute(ScanBarCodePanel, PSCANBAR_CODE, ATTR_VISIBLE, 0);
    if (!ChooseRoot(askRoot)) return -1;
    FileSearchText[0] = '\0';
    RunScan();
    // Checked before the popup, so nobody is asked to scan a code that no file could match.
    if (ProgramFileList.barCodeCount <= 0) {
        MsgBoxInfo("%s", ProgramFileList.count <= 0 ? "Файлы *.qrx не найдены!" : "Файлы со штрих-кодом не найдены!");
        return -1;
    }
    if (RunBarCodePopup("Ожидание сканирования штрих-кода...") != 0) return -1;
    if (code) std::snprintf(code, BARCODE_MAX_BYTES, "%s", g_scannedCode);
    // The match is exact, case included. If several files carry the code, the first in the current
    // sort order wins.
    for (int i = 0; i < ProgramFileList.count; ++i)
        if (std::strcmp(ProgramFileList.entries[i]->barCode(), g_scannedCode) == 0) return i;
    return -1;
}

// Only reads a code, without touching the file list. Returns 0 with the code, cut to size if
// longer, or -1 with an empty one.
int WaitBarCodeScan(char* code, int size) {
    if (code && size > 0) code[0] = '\0';
    const int state = RunBarCodePopup("Ожидание сканирования штрих-кода...");
    if (state == 0 && code && size > 0) std::snprintf(code, static_cast<size_t>(size), "%s", g_scannedCode);
    return state;
}

int pscanbar_EnterCode(int panel, int control, int event, void*, int eventData1, int) {
    if (event == EVENT_KEYPRESS && eventData1 == VAL_ESC_VKEY) {
        BarCodeScanState = -1;
    } else if ((event == EVENT_KEYPRESS && eventData1 == VAL_ENTER_VKEY) || event == EVENT_COMMIT) {
        // One press of Enter can arrive both as a key and as a commit. The first one ends the wait
        // and the other is ignored here, as is a commit that follows a cancel.
        if (BarCodeScanState <= 0) return 0;
        GetCtrlVal(panel, control, g_scannedCode);
        BarCodeScanState = 0;
    }
    return 0;
}

int pscanbar_Cancel(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) BarCodeScanState = -1;
    return 0;
}
