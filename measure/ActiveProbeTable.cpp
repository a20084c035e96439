// The active probe's contact table: the entries with their markers on the
// connector picture, the list of contacts the probe panel searches, the
// probe's own contact and the picture copy, shared by the "actprobe" step's
// editor and run and the probe panel. Main thread only.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/MultimeterPanel.h"
#include "platform/ui/ui.h"

namespace {

// Owns the memory behind ActiveProbeData and turns contact names into the list that the panel
// searches. The names come either from a step's stored text, through BuildProbePointList, or from
// the editor's table, through CheckProbeContacts. Both empty the list, have the connections
// translated and clear the old row marks before looking up names. An accepted contact stores its
// 1-based row in probeMark, which leads back to markers[row - 1]. Marker records hold handles of
// controls on markerPanel, so those controls are discarded before records are cleared, freed or
// overwritten.
constexpr int kCurrentColour = 0xFF0000;
constexpr int kOtherColour = 0xA0A0A0;
constexpr int kUnplacedText = 0x808080;
constexpr int kBadName = 0xFF0000;

ActiveProbeDataBlock& D() { return ActiveProbeData; }

// A zero control means nothing is on the screen, so repeated calls do no harm. The handle is
// forgotten even when no marker panel is set.
void DiscardMarker(ProbeMarkerRecord& m) {
    if (!m.control) return;
    if (D().markerPanel > 0) DiscardCtrl(D().markerPanel, m.control);
    m.control = 0;
}

// Only (0, 0) counts as unplaced here; a marker dragged to (0, 40) is kept.
bool Unplaced(const ProbeMarkerRecord& m) { return m.left == 0 && m.top == 0; }

// Gives 0 when no table is bound or the query fails. The cap keeps row numbers within the marker
// and contact arrays.
int TableRows() {
    int rows = 0;
    if (D().tablePanel <= 0 || D().tableCtrl <= 0) return 0;
    if (GetNumTableRows(D().tablePanel, D().tableCtrl, &rows) < 0) return 0;
    return std::min(rows, PROBE_TABLE_SIZE);
}

// The contact of a system name, -1 when no channel carries it.
int32_t ContactOfName(const char* name) {
    const int32_t c = ChannelContact(FindChannelBySysName(name));
    // The upper limit is tested here because ChannelContact may pass on a mapped index without
    // comparing it.
    return c >= 0 && c < ContactCount ? c : -1;
}

// The list both searches fill, empty, the probe unknown, no row marked.
bool StartPointList() {
    D().contactCount = 0;
    D().probeContact = -1;
    // Allocated once at full size and reused by later searches; ResetActProbeTable leaves it
    // alone.
    if (!D().contacts) {
        D().contacts = static_cast<int32_t*>(MemCalloc(MEM_HERE, sizeof(int32_t) * PROBE_TABLE_SIZE));
        if (!D().contacts) return false;
    }
    // Repaints the name colours, which removes the red left by an earlier check if marker records
    // exist. The -1 makes the table's active row the current one.
    HighlightProbeRows(-1);
    return true;
}

void ClearProbeRows() {
    // Zero means "no row", since rows are counted from 1.
    for (int32_t i = 0; i < ContactCount; ++i) ContactTable[i].probeMark = 0;
}

// Row i (1-based) of the table is that contact.
void AddProbePoint(int32_t contact, int row) {
    // Contacts beyond the capacity are dropped without a row mark. A contact named in two rows is
    // listed twice and keeps the later row. The index must already be valid, as ContactOfName
    // ensures.
    if (D().contactCount >= PROBE_TABLE_SIZE) return;
    ContactTable[contact].probeMark = row;
    D().contacts[D().contactCount++] = contact;
}

std::string Trimmed(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    std::string t = s;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    return t;
}

}  // namespace

void DiscardProbeMarkers() {
    if (!D().markers) return;
    // Only the controls go; names and positions stay in the records, so PlaceProbeMarker can show
    // them again.
    for (int32_t i = 0; i < D().markerCount; ++i) DiscardMarker(D().markers[i]);
}

void BindProbeEditor(int panel, int probeField, int table) {
    D().tablePanel = panel;
    D().tableProbe = probeField;
    D().tableCtrl = table;
}

void SetProbePicture(const void* bytes, int32_t size, const char* ext) {
    // The old copy is freed before the new one is made, so bytes must not point into it. The size
    // stays 0 until the copy exists, and the panel then shows no picture.
    MemFree(D().picture);
    D().picture = nullptr;
    D().pictureSize = 0;
    std::snprintf(D().pictureExt, sizeof D().pictureExt, "%s", ext ? ext : "");
    if (!bytes || size <= 0) return;
    D().picture = static_cast<unsigned char*>(MemAlloc(MEM_HERE, static_cast<size_t>(size)));
    if (!D().picture) return;
    std::memcpy(D().picture, bytes, static_cast<size_t>(size));
    D().pictureSize = size;
}

void ResetActProbeTable() {
    if (D().markers) {
        // Before MemFree, because the control handles are stored in the block being freed.
        DiscardProbeMarkers();
        MemFree(D().markers);
        D().markers = nullptr;
    }
    D().markerCount = 0;
    D().dragRow = -1;
    MemFree(D().picture);
    D().picture = nullptr;
    D().pictureSize = 0;
}

void PrepareProbeMarkers(int diam) {
    DiscardProbeMarkers();
    if (!D().markers) {
        D().markers = static_cast<ProbeMarkerRecord*>(MemCalloc(MEM_HERE, sizeof(ProbeMarkerRecord) * PROBE_TABLE_SIZE));
        if (!D().markers) {
            D().markerCount = 0;
            return;
        }
    }
    // This is the full capacity, not the number of rows in use; BuildProbePointList replaces it
    // with the parsed count.
    D().markerCount = PROBE_TABLE_SIZE;
    for (int32_t i = 0; i < PROBE_TABLE_SIZE; ++i) {
        D().markers[i] = ProbeMarkerRecord{};
        D().markers[i].size = diam;
    }
}

int ParseProbeTableText(const char* text) {
    // Reads one row per line as name;top;left. "A1;40;25" gives A1 with top 40 and left 25.
    PrepareProbeMarkers(13);
    if (!D().markers || !text) return 0;
    int rows = 0;
    const char* p = text;
    while (*p && rows < PROBE_TABLE_SIZE) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* name = p;
        while (*p && *p != ';' && *p != '\n') ++p;
        if (*p == '\n') {  // a name alone is no row
            ++p;
            continue;
        }
        if (!*p) {  // ends the text: counted, left without a name
            // "A1;40;25", a new line and "B2" count as two rows, the second nameless, and
            // BuildProbePointList then returns -1.
            ++rows;
            break;
        }
        ProbeMarkerRecord& m = D().markers[rows++];
        const size_t n = std::min(static_cast<size_t>(p - name), size_t{31});
        std::memcpy(m.name, name, n);
        m.name[n] = '\0';
        ++p;  // the ';'
        // y then x, each up to its ';'; the line's rest is ignored.
        int32_t* fields[2] = {&m.top, &m.left};
        for (int32_t* field : fields) {
            // A missing field keeps the 0 from PrepareProbeMarkers: "A1;40" gives top 40 and left
            // 0.
            if (!*p || *p == '\n') break;
            // Read inside the field: a number never comes from the next line.
            const char* start = p;
            while (*p && *p != ';' && *p != '\n') ++p;
            const std::string digits(start, p);
            *field = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
            if (*p == ';') ++p;
        }
        while (*p && *p != '\n') ++p;
        if (*p == '\n') ++p;
    }
    return rows;
}

void MoveProbeMarkerToMouse(int panel, int picture, ProbeMarkerRecord* marker) {
    if (!marker) return;
    int x = -1, y = -1, width = 0, height = 0;
    if (GetRelativeMouseState(panel, picture, &x, &y, nullptr, nullptr, nullptr) < 0) return;
    GetCtrlAttribute(panel, picture, ATTR_WIDTH, &width);
    GetCtrlAttribute(panel, picture, ATTR_HEIGHT, &height);
    // A mouse position outside the picture leaves the marker where it was.
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    marker->left = x;
    marker->top = y;
    PlaceProbeMarker(panel, picture, marker);
}

void DeleteOKpPics(int first, int count) {
    const int32_t n = D().markerCount;
    if (!D().markers || first < 0 || first >= n || count <= 0) return;
    count = std::min(count, n - first);
    for (int i = first; i < first + count; ++i) DiscardMarker(D().markers[i]);
    // Moves the later records up together with their control handles. With five records, deleting
    // two from index 1 moves 3 and 4 to 1 and 2. The old slots must then be cleared, or two
    // records would share a control.
    std::memmove(&D().markers[first], &D().markers[first + count],
                 sizeof(ProbeMarkerRecord) * static_cast<size_t>(n - first - count));
    // The freed entries keep the table's marker size, so a row added later
    // gets a visible marker.
    const int32_t size = D().markers[0].size;
    for (int i = n - count; i < n; ++i) {
        D().markers[i] = ProbeMarkerRecord{};
        D().markers[i].size = size;
    }
}

void ResizeProbeMarkers(int diam) {
    if (!D().markers) return;
    for (int32_t i = 0; i < D().markerCount; ++i) {
        ProbeMarkerRecord& m = D().markers[i];
        m.size = diam;
        if (m.control) PlaceProbeMarker(D().markerPanel, D().markerPicture, &m);
    }
}

void HighlightProbeRows(int current) {
    if (!D().markers) return;
    const int rows = std::min(TableRows(), static_cast<int>(D().markerCount));
    // current is a 0-based row, while table cells count from 1, hence the subtraction.
    if (current == -1 && rows > 0) {
        Point cell{0, 0};
        GetActiveTableCell(D().tablePanel, D().tableCtrl, &cell);
        current = cell.y - 1;
    }
    for (int r = 0; r < rows; ++r) {
        ProbeMarkerRecord& m = D().markers[r];
        // A marker still at (0, 0) is shown only while its row is the current one.
        if (r != current && m.control && Unplaced(m)) DiscardMarker(m);
        SetTableCellAttribute(D().tablePanel, D().tableCtrl, MakePoint(1, r + 1), ATTR_TEXT_COLOR,
                              m.control ? VAL_BLACK : kUnplacedText);
        if (m.control && D().markerPanel > 0)
            SetCtrlAttribute(D().markerPanel, m.control, ATTR_ON_COLOR, r == current ? kCurrentColour : kOtherColour);
    }
}

int BuildProbePointList(const char* probe, const char* table, int diam) {
    if (!StartPointList()) return -1;
    if (!MeasureHooks.ensureInstrConnTranslated()) return -1;
    ClearProbeRows();
    D().markerCount = ParseProbeTableText(table);
    int32_t last = -1;
    // Index 0 is the probe and the following ones are table rows. The first empty or unknown name
    // ends the build with -1, leaving the contacts added so far in the list. On success the last
    // contact found is returned, which may be 0.
    for (int32_t i = 0; i <= D().markerCount; ++i) {
        const char* name = probe ? probe : "";
        if (i > 0) {
            D().markers[i - 1].size = diam;
            name = D().markers[i - 1].name;
        }
        if (!name[0]) return -1;
        last = ContactOfName(name);
        if (last < 0) return -1;
        if (i == 0) D().probeContact = last;
        else AddProbePoint(last, i);
    }
    return last;
}

int CheckProbeContacts() {
    ShowStatus(nullptr);
    if (!StartPointList()) return -1;
    if (!MeasureHooks.ensureInstrConnTranslated()) return -1;
    ClearProbeRows();
    const int panel = D().tablePanel, tableCtrl = D().tableCtrl;
    const int rows = TableRows();
    int found = 0, errors = 0;
    // Unlike BuildProbePointList this goes on after a bad name, so one pass colours them all. The
    // result counts the probe as well as the rows.
    for (int i = 0; i <= rows; ++i) {
        char text[64] = "";
        if (i == 0) {
            if (panel > 0 && D().tableProbe > 0) GetCtrlVal(panel, D().tableProbe, text);
        } else {
            GetTableCellVal(panel, tableCtrl, MakePoint(1, i), text);
        }
        const std::string name = Trimmed(text);
        // A blank cell is no error. The row number still advances, so later contacts keep the
        // index of their own marker.
        if (name.empty()) continue;
        const int32_t contact = ContactOfName(name.c_str());
        if (contact < 0) {
            if (i == 0) SetCtrlAttribute(panel, D().tableProbe, ATTR_TEXT_COLOR, kBadName);
            else SetTableCellAttribute(panel, tableCtrl, MakePoint(1, i), ATTR_TEXT_COLOR, kBadName);
            ++errors;
            continue;
        }
        if (i == 0) {
            D().probeContact = contact;
            SetCtrlAttribute(panel, D().tableProbe, ATTR_TEXT_COLOR, VAL_BLACK);
        } else {
            AddProbePoint(contact, i);
        }
        ++found;
    }
    if (errors) {
        ShowStatusError("%s", "Есть ошибки в описаниях контактов");
        return -1;
    }
    ShowStatus("%s", "OK");
    return found;
}
