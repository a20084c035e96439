// The active probe step "actprobe": the probe's contact, the aperture, the
// connector picture and the table of contacts with their places on it. Its
// panel edits the table and places the markers; its run prepares the shared
// probe table and opens the probe panel.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"

#include <Multimeter.h>

#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "stepActProbe.h"
#include "steps_measure/ActProbe.h"
#include "steps_measure/MeasStep.h"

namespace {

// Edits, stores and runs a step whose table of named contacts is paired row by row with the shared
// entries in ActiveProbeData. The control callbacks change the table, the entries and the markers
// on the picture; the record receives the table only when Read turns it back into text. Fill goes
// the other way, parsing the record's text into entries and then into rows. Run uses no editor
// panel: it builds the shared list from the record and opens the probe display. Since editor and
// display share one set of markers, each has to prepare or take them over before use.
constexpr double kMinAperture = 0.002;
constexpr int kDefaultDiam = 13;
constexpr char kPictureFilter[] = "*.tif;*.pcx;*.bmp;*.dib;*.rle;*.ico;*.jpg;*.png;*.wmf;*.emf";

ActProbeRecord* RecordOf(int panel) {
    void* data = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
    return static_cast<ActProbeRecord*>(data);
}

int Rows(int p) {
    int rows = 0;
    GetNumTableRows(p, ACTPROBEP_TABLE, &rows);
    return rows;
}

int DiamValue(int p) {
    int diam = kDefaultDiam;
    GetCtrlVal(p, ACTPROBEP_DIAM, &diam);
    return diam;
}

// Table rows count from 1 and entries from 0, so row 1 is markers[0]. Row 0, a row past
// markerCount and unprepared markers give nullptr, which callers have to test for.
ProbeMarkerRecord* Entry(int row) {
    if (!ActiveProbeData.markers || row < 1 || row > ActiveProbeData.markerCount) return nullptr;
    return &ActiveProbeData.markers[row - 1];
}

// A row's cells from its entry; its marker placed when the entry has a place.
void SetUpRow(int p, int row) {
    ProbeMarkerRecord* m = Entry(row);
    if (!m) return;
    SetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(1, row), m->name);
    SetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(2, row), static_cast<int>(m->top));
    SetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(3, row), static_cast<int>(m->left));
    // A zero in either coordinate means the contact has no place yet, so 0;35 gets no marker while
    // 12;35 does.
    if (m->top != 0 && m->left != 0) PlaceProbeMarker(p, ACTPROBEP_PICTURE, m);
}

void ShowRowPlace(int p, int row) {
    if (ProbeMarkerRecord* m = Entry(row)) {
        SetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(2, row), static_cast<int>(m->top));
        SetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(3, row), static_cast<int>(m->left));
    }
}

// The cell starts at 0,0; a row of 0 is harmless to the callers because SelectRow and Entry both
// reject it.
int ActiveRow(int p) {
    Point cell{0, 0};
    GetActiveTableCell(p, ACTPROBEP_TABLE, &cell);
    return cell.y;
}

// The row that became active gets its marker, to be placed on the picture.
void SelectRow(int p, int row) {
    // Markers are prepared on demand here, at the size in the panel's field, before Entry looks
    // into them.
    if (!ActiveProbeData.markers) PrepareProbeMarkers(DiamValue(p));
    if (row < 1 || row > std::min(Rows(p), PROBE_TABLE_SIZE)) return;
    ProbeMarkerRecord* m = Entry(row);
    // Only an entry without a control gets one, so selecting a row again leaves its existing
    // marker where it is. HighlightProbeRows below takes the row counted from 0.
    if (m && !m->control) PlaceProbeMarker(ActiveProbeData.markerPanel, ActiveProbeData.markerPicture, m);
    HighlightProbeRows(row - 1);
}

// The sample marker at the size, centred 14 pixels right of the size field.
void ShowMarkerSize(int p, int diam) {
    int left = 0, top = 0, width = 0, height = 0;
    GetCtrlAttribute(p, ACTPROBEP_DIAM, ATTR_LEFT, &left);
    GetCtrlAttribute(p, ACTPROBEP_DIAM, ATTR_TOP, &top);
    GetCtrlAttribute(p, ACTPROBEP_DIAM, ATTR_WIDTH, &width);
    GetCtrlAttribute(p, ACTPROBEP_DIAM, ATTR_HEIGHT, &height);
    SetCtrlAttribute(p, ACTPROBEP_SAMPLE, ATTR_WIDTH, diam);
    SetCtrlAttribute(p, ACTPROBEP_SAMPLE, ATTR_HEIGHT, diam);
    // Half the diameter is taken off so that the centre stays put as the size changes. With left
    // 100, width 40 and diam 13 the sample starts at 100 + 40 + 14 - 6 = 148 and its middle pixel
    // is 154; the vertical position is found the same way from half the field's height.
    SetCtrlAttribute(p, ACTPROBEP_SAMPLE, ATTR_LEFT, left + width + 14 - diam / 2);
    SetCtrlAttribute(p, ACTPROBEP_SAMPLE, ATTR_TOP, top + height / 2 - diam / 2);
    ResizeProbeMarkers(diam);
}

// The markers belong to this panel's picture.
void TakeMarkers(int p) {
    ActiveProbeData.markerPanel = p;
    ActiveProbeData.markerPicture = ACTPROBEP_PICTURE;
    BindProbeEditor(p, ACTPROBEP_PROBE, ACTPROBEP_TABLE);
}

// The table rebuilt from the text: one row per entry.
void FillTable(int p, const char* text) {
    // A count of -1 deletes from row 1 to the end. The old rows go first because the new ones are
    // appended, and SetUpRow below expects row n to match entry n.
    if (Rows(p) > 0) DeleteTableRows(p, ACTPROBEP_TABLE, 1, -1);
    const int rows = ParseProbeTableText(text);
    if (rows > 0) InsertTableRows(p, ACTPROBEP_TABLE, -1, rows, VAL_USE_MASTER_CELL_TYPE);
    for (int row = 1; row <= rows; ++row) SetUpRow(p, row);
    SetCtrlVal(p, ACTPROBEP_NROWS, rows);
}

// The table's text: the rows up to the last one with a name.
std::string TableText(int p) {
    const int rows = std::min(Rows(p), PROBE_TABLE_SIZE);
    std::vector<std::string> lines;
    size_t used = 0;
    for (int row = 1; row <= rows; ++row) {
        char name[64] = "";
        int y = 0, x = 0;
        GetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(1, row), name);
        GetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(2, row), &y);
        GetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(3, row), &x);
        // The semicolon separates the fields of a line, so a name is cut at its first one;
        // otherwise the rest of the name would be read as coordinates.
        if (char* semicolon = std::strchr(name, ';')) *semicolon = '\0';
        char line[128];
        std::snprintf(line, sizeof line, "%s;%d;%d;\n", name, y, x);
        lines.emplace_back(line);
        // Remembers the length up to the last named row. For the names A, blank, B, blank it ends
        // at 3: the blank line between A and B is kept, so B stays in row 3, and the last line is
        // dropped even if it has coordinates.
        if (name[0]) used = lines.size();
    }
    std::string text;
    for (size_t i = 0; i < used; ++i) text += lines[i];
    return text;
}

// The copy comes from MemAlloc because the record's buffers are released with MemFree. It is
// nullptr when the allocation fails, and the caller then owns nothing.
char* HeapCopy(const void* bytes, size_t size) {
    auto* copy = static_cast<char*>(MemAlloc(MEM_HERE, size));
    if (copy) std::memcpy(copy, bytes, size);
    return copy;
}

// ---- the editor's callbacks (edit copy only) ----

int CVICALLBACK TableCallback(int panel, int, int event, void*, int eventData1, int) {
    ActProbeRecord* r = RecordOf(panel);
    if (!r) return 0;
    Rect sel{};
    GetTableSelection(panel, ACTPROBEP_TABLE, &sel);
    switch (event) {
        case EVENT_RIGHT_CLICK: {
            // Without a selection the active cell stands in for it as a block of one cell, so a
            // right click works on a single contact too.
            if (sel.height <= 0 || sel.width <= 0) {
                Point cell{0, 0};
                GetActiveTableCell(panel, ACTPROBEP_TABLE, &cell);
                sel = MakeRect(cell.y, cell.x, 1, 1);
            }
            // Only the name column may be filled this way. A selection that spans several columns,
            // or starts in a coordinate column or the header, is ignored.
            if (sel.width > 1 || sel.left != 1 || sel.top < 1) return 0;
            ChannelRecord* ch = StepsUutHooks.selectChannel(nullptr);
            if (!ch || !ch->uutName[0]) return 0;
            // Clipped to the last table row; every selected row receives the same chosen name.
            const int last = std::min(sel.top + sel.height - 1, Rows(panel));
            for (int row = sel.top; row <= last; ++row)
                SetTableCellVal(panel, ACTPROBEP_TABLE, MakePoint(1, row), ch->uutName);
            return 0;
        }
        case EVENT_KEYPRESS: {
            // The mask leaves just the virtual key, so Backspace counts with or without modifiers.
            // Returning 0 passes other keys on to the table, while 1 swallows the event, also when
            // the user declines, so that the table does not handle the key itself.
            if ((eventData1 & VAL_VKEY_MASK) != VAL_BACKSPACE_VKEY || sel.height <= 0 || sel.top < 1) return 0;
            if (!MsgBoxYesNo("%s", "Удалить строки?")) return 1;
            // Clips the selection to the rows that exist: with 10 rows, a selection of height 5
            // from row 8 gives min(5, 3) = 3.
            const int count = std::min(sel.height, Rows(panel) - sel.top + 1);
            if (count <= 0) return 1;
            // The entries are counted from 0 and the table rows from 1, hence the two different
            // starts. Both deletions must cover the same rows, or later rows would no longer match
            // their entries.
            DeleteOKpPics(sel.top - 1, count);
            DeleteTableRows(panel, ACTPROBEP_TABLE, sel.top, count);
            SetCtrlVal(panel, ACTPROBEP_NROWS, Rows(panel));
            HighlightProbeRows(-1);
            return 1;
        }
        case EVENT_LEFT_CLICK:
            SelectRow(panel, ActiveRow(panel));
            return 0;
        case EVENT_ACTIVE_CELL_CHANGE:
            SelectRow(panel, eventData1);
            return 0;
        default:
            return 0;
    }
}

// A left click starts a drag of the active row's marker, provided the row has one: dragRow is set,
// the marker jumps to the mouse and the timer takes over from there. Right clicks go to
// okppic_Picture.
int CVICALLBACK PictureCallback(int panel, int control, int event, void* data, int eventData1, int eventData2) {
    if (!ActiveProbeData.markers) return 0;
    if (event == EVENT_RIGHT_CLICK) return okppic_Picture(panel, control, event, data, eventData1, eventData2);
    if (event != EVENT_LEFT_CLICK) return 0;
    const int row = ActiveRow(panel);
    ProbeMarkerRecord* m = Entry(row);
    if (!m || !m->control || row > Rows(panel)) return 0;
    // Stored from 0; TimerCallback adds the 1 back to get the table row.
    ActiveProbeData.dragRow = row - 1;
    MoveProbeMarkerToMouse(panel, ACTPROBEP_PICTURE, m);
    ShowRowPlace(panel, row);
    SetCtrlAttribute(panel, ACTPROBEP_TIMER, ATTR_ENABLED, 1);
    return 0;
}

int CVICALLBACK TimerCallback(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    const int row = ActiveProbeData.dragRow + 1;
    ProbeMarkerRecord* m = Entry(row);
    // Stays 0 when the dragged entry no longer exists, so the drag ends just as if the button had
    // been released.
    int left = 0;
    if (m) GetRelativeMouseState(panel, ACTPROBEP_PICTURE, nullptr, nullptr, &left, nullptr, nullptr);
    if (m && left) {
        MoveProbeMarkerToMouse(panel, ACTPROBEP_PICTURE, m);
        ShowRowPlace(panel, row);
        return 0;
    }
    // The timer has to be switched off here, since PictureCallback alone turns it on and each tick
    // would otherwise repeat the step to the next row.
    SetCtrlAttribute(panel, control, ATTR_ENABLED, 0);
    ActiveProbeData.dragRow = -1;
    // Released: the next contact is ready to be placed.
    if (m && row < Rows(panel)) {
        SetActiveTableCell(panel, ACTPROBEP_TABLE, MakePoint(1, row + 1));
        SelectRow(panel, row + 1);
    }
    return 0;
}

int CVICALLBACK DiamCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !RecordOf(panel)) return 0;
    ShowMarkerSize(panel, DiamValue(panel));
    return 0;
}

int CVICALLBACK LoadCallback(int panel, int, int event, void*, int, int) {
    ActProbeRecord* r = RecordOf(panel);
    if (event != EVENT_COMMIT || !r) return 0;
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup("", "*.jpg", kPictureFilter, "Выберите файл изображения", VAL_LOAD_BUTTON, 0, 0, 1, 0,
                        path) <= 0)
        return 0;
    long size = 0;
    if (FileExists(path, &size) <= 0) return 0;
    // Set before the file is read, because the old picture is dropped next whatever happens; Read
    // then reports a change even if the new picture fails to load.
    r->pictureLoaded = 1;
    MemFree(r->picture);
    r->picture = nullptr;
    r->pictureSize = 0;
    std::string bytes;
    if (SysReadWholeFile(path, &bytes, 0) == 0 && !bytes.empty()) {
        r->picture = reinterpret_cast<unsigned char*>(HeapCopy(bytes.data(), bytes.size()));
        if (r->picture) r->pictureSize = static_cast<int32_t>(bytes.size());
    }
    // Bytes that cannot be displayed are not kept: record and panel both end up without a picture,
    // and bmpExt keeps its former value.
    if (!r->picture || DisplayImageFile(panel, ACTPROBEP_PICTURE, path) < 0) {
        MemFree(r->picture);
        r->picture = nullptr;
        r->pictureSize = 0;
        DeleteImage(panel, ACTPROBEP_PICTURE);
        return 0;
    }
    const char* dot = std::strrchr(path, '.');
    // Takes what follows the last dot, so plug.v2.jpg gives jpg; a path without a dot gives an
    // empty extension.
    std::snprintf(r->bmpExt, sizeof r->bmpExt, "%s", dot ? dot + 1 : "");
    return 0;
}

int CVICALLBACK AllCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !RecordOf(panel) || !EnsureInstrConnTranslated()) return 0;
    PrepareProbeMarkers(DiamValue(panel));
    if (Rows(panel) > 0) DeleteTableRows(panel, ACTPROBEP_TABLE, 1, -1);
    int rows = 0;
    for (int32_t i = 0; i < NamedContactCount && rows < PROBE_TABLE_SIZE && ActiveProbeData.markers; ++i) {
        // SortedContacts holds pointers into ContactTable, so the difference is the contact's
        // index there. Walking the sorted list gives the rows their order, and contacts for which
        // MainUnitLine is negative are left out.
        const int32_t contact = static_cast<int32_t>(SortedContacts[i] - ContactTable);
        if (MainUnitLine(contact) < 0) continue;
        // The increment makes rows the table row of this entry: the first contact takes markers[0]
        // and rows becomes 1, which SetUpRow maps back to markers[0]. The name must be written
        // before that call, which copies it into the cell.
        ProbeMarkerRecord& m = ActiveProbeData.markers[rows++];
        std::snprintf(m.name, 32, "%s", ContactTable[contact].name);
        InsertTableRows(panel, ACTPROBEP_TABLE, -1, 1, VAL_USE_MASTER_CELL_TYPE);
        SetUpRow(panel, rows);
    }
    if (rows > 0) SetActiveTableCell(panel, ACTPROBEP_TABLE, MakePoint(1, 1));
    HighlightProbeRows(0);
    SetCtrlVal(panel, ACTPROBEP_NROWS, rows);
    return 0;
}

int CVICALLBACK RowCountCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !RecordOf(panel)) return 0;
    int wanted = 0;
    GetCtrlVal(panel, ACTPROBEP_NROWS, &wanted);
    // No more rows than the probe table has entries.
    wanted = std::clamp(wanted, 0, static_cast<int>(PROBE_TABLE_SIZE));
    const int rows = Rows(panel);
    if (wanted >= rows) {
        if (wanted > rows) InsertTableRows(panel, ACTPROBEP_TABLE, -1, wanted - rows, VAL_USE_MASTER_CELL_TYPE);
        // Added rows are filled from entries that may still hold data. Going from 5 rows to 3 and
        // back to 5 brings back the names and places that entries 4 and 5 hold.
        for (int row = rows + 1; row <= wanted; ++row) SetUpRow(panel, row);
    } else {
        // Shrinking removes just the marker controls. The handle is zeroed so that a later
        // selection or restored row creates a new control instead of using the discarded one.
        for (int row = wanted + 1; row <= rows; ++row)
            if (ProbeMarkerRecord* m = Entry(row); m && m->control) {
                DiscardCtrl(ActiveProbeData.markerPanel, m->control);
                m->control = 0;
            }
        DeleteTableRows(panel, ACTPROBEP_TABLE, wanted + 1, rows - wanted);
    }
    SetCtrlVal(panel, ACTPROBEP_NROWS, wanted);
    HighlightProbeRows(-1);
    return 0;
}

int CVICALLBACK TranslateCallback(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) CheckProbeContacts();
    return 0;
}

int CVICALLBACK TryCallback(int panel, int, int event, void*, int, int) {
    ActProbeRecord* r = RecordOf(panel);
    if (event != EVENT_COMMIT || !r) return 0;
    // Clears the shared picture first; it is set again from the edit copy once the contacts have
    // been checked and the entries parsed.
    SetProbePicture(nullptr, 0, "");
    if (CheckProbeContacts() <= 1) return 0;
    // The entries as the panel's table stands, at the panel's marker size.
    ParseProbeTableText(TableText(panel).c_str());
    ResizeProbeMarkers(DiamValue(panel));
    SetProbePicture(r->picture, r->pictureSize, r->bmpExt);
    // The trial passes -1.0 where Run passes the record's aperture.
    DisplayActiveProbe(-1.0);
    // Back in the editor: the markers are this panel's again.
    DiscardProbeMarkers();
    TakeMarkers(panel);
    for (int row = 1, rows = std::min(Rows(panel), PROBE_TABLE_SIZE); row <= rows; ++row)
        if (ProbeMarkerRecord* m = Entry(row); m && m->top != 0 && m->left != 0)
            PlaceProbeMarker(panel, ACTPROBEP_PICTURE, m);
    HighlightProbeRows(-1);
    return 0;
}

int CVICALLBACK ProbeCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_RIGHT_CLICK) return 0;
    ChannelRecord* ch = StepsUutHooks.selectChannel(nullptr);
    if (ch && ch->uutName[0]) SetCtrlVal(panel, ACTPROBEP_PROBE, ch->uutName);
    return 0;
}

// The static functions StepType<ActProbe> is instantiated with. The record owns two heap buffers,
// table and picture; Release, CopyInto, Read and Load have to keep to that ownership.
struct ActProbe {
    using Record = ActProbeRecord;
    static constexpr const char* kTitle = "Активный щуп";
    static constexpr const char* kKey = "actprobe";
    static constexpr const char* kPanelFile = "stepActProbe.uir";
    static constexpr int kPanel = ACTPROBEP;

    static void Init(Record* r) {
        r->aper = kMinAperture;
        r->diam = kDefaultDiam;
    }
    static void FirstLoad(StepPanels& panels) {
        static const struct {
            int control;
            CtrlCallbackPtr fn;
        } callbacks[] = {
            {ACTPROBEP_PROBE, ProbeCallback},         {ACTPROBEP_TABLE, TableCallback},
            {ACTPROBEP_PICTURE, PictureCallback},     {ACTPROBEP_TIMER, TimerCallback},
            {ACTPROBEP_DIAM, DiamCallback},           {ACTPROBEP_LOAD, LoadCallback},
            {ACTPROBEP_ALL, AllCallback},             {ACTPROBEP_NROWS, RowCountCallback},
            {ACTPROBEP_TRANSLATE, TranslateCallback}, {ACTPROBEP_TRY, TryCallback},
        };
        if (panels.edit <= 0) return;
        for (const auto& c : callbacks) InstallCtrlCallback(panels.edit, c.control, c.fn, nullptr);
    }
    // Nulling the pointers makes a second call harmless. pictureSize is left alone, so a caller
    // that goes on using the record resets it, as Load does.
    static void Release(Record* r) {
        MemFree(r->table);
        MemFree(r->picture);
        r->table = nullptr;
        r->picture = nullptr;
    }
    // The plain assignment leaves r pointing at the buffers of src, so both pointers are replaced
    // by copies or nullptr; otherwise both records would free the same memory. Nothing of r is
    // freed beforehand, so it must own no buffers on entry. pictureSize is nonzero only if the
    // bytes were really copied.
    static void CopyInto(Record* r, const Record* src) {
        *r = *src;
        r->table = src->table && src->table[0] ? HeapCopy(src->table, std::strlen(src->table) + 1) : nullptr;
        r->picture = nullptr;
        r->pictureSize = 0;
        if (src->picture && src->pictureSize > 0) {
            r->picture = reinterpret_cast<unsigned char*>(HeapCopy(src->picture, static_cast<size_t>(src->pictureSize)));
            if (r->picture) r->pictureSize = src->pictureSize;
        }
    }

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, ACTPROBEP_PROBE, r->probe);
        SetCtrlAttribute(p, ACTPROBEP_PROBE, ATTR_TEXT_COLOR, VAL_BLACK);
        // The field is given one of two values, split at their midpoint: 0.015 shows as 0.02 and
        // 0.005 as 0.002.
        SetCtrlVal(p, ACTPROBEP_APER, r->aper >= 0.011 ? 0.02 : 0.002);
        // The markers have to be prepared and tied to this panel before FillTable parses into the
        // entries and places them.
        PrepareProbeMarkers(r->diam);
        TakeMarkers(p);
        // Shown through a private file; an extension that could name another
        // path shows nothing and the bytes are kept.
        if (!r->picture || r->pictureSize <= 0 ||
            !ShowPictureBytes(p, ACTPROBEP_PICTURE, r->picture, r->pictureSize, r->bmpExt))
            DeleteImage(p, ACTPROBEP_PICTURE);
        FillTable(p, r->table);
        HighlightProbeRows(-1);
        SetCtrlVal(p, ACTPROBEP_DIAM, static_cast<int>(r->diam));
        // SetCtrlVal raises no commit event, so DiamCallback does not run and the sample has to be
        // sized here.
        ShowMarkerSize(p, DiamValue(p));
    }

    // Returns nonzero when anything in the record changed. A newly loaded picture shows only
    // through pictureLoaded, which is counted once and then cleared.
    static int Read(Record* r, int p) {
        int changed = UpdateStrFromCtrl(p, ACTPROBEP_PROBE, r->probe, sizeof r->probe);
        changed += UpdateIntFromCtrl(p, ACTPROBEP_DIAM, &r->diam);
        changed += UpdateDblFromCtrl(p, ACTPROBEP_APER, &r->aper);
        changed += r->pictureLoaded;
        r->pictureLoaded = 0;
        const std::string text = TableText(p);
        // A missing table compares as empty text, so an untouched empty table is no change.
        if (text == (r->table ? r->table : "")) return changed;
        MemFree(r->table);
        r->table = text.empty() ? nullptr : HeapCopy(text.c_str(), text.size() + 1);
        return 1;
    }

    static void Layout(Record*, int p) {
        int height = 0;
        GetPanelAttribute(p, ATTR_HEIGHT, &height);
        // Reserves 48 pixels of the panel's height. A height of 300 gives a table of 252; below 69
        // the result would fall under 21 and the table keeps its size.
        if (height - 48 >= 21) SetCtrlAttribute(p, ACTPROBEP_TABLE, ATTR_HEIGHT, height - 48);
    }

    static void Describe(Record* r, DescribeOut& out) { DescribeHead(&r->head, kTitle, out); }

    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrStr(params, "probe", r->probe);
        XmlSetAttrDbl(params, "aper", r->aper);
        XmlSetAttrInt(params, "diam", r->diam);
        XmlSetAttrStr(params, "bmpExt", r->bmpExt);
        if (r->table && r->table[0]) XmlSetAttrStr(params, "table", r->table);
        if (r->pictureSize > 0 && r->picture) XmlSetHexText(params, r->picture, r->pictureSize);
        r->pictureLoaded = 0;
        return 0;
    }

    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrStr(params, "probe", r->probe, sizeof r->probe);
        XmlGetAttrDbl(params, "aper", &r->aper);
        // Raises a smaller or negative aperture to the minimum; larger values are taken as they
        // are.
        if (r->aper < kMinAperture) r->aper = kMinAperture;
        XmlGetAttrInt(params, "diam", &r->diam);
        if (r->diam == 0) r->diam = kDefaultDiam;
        XmlGetAttrStr(params, "bmpExt", r->bmpExt, sizeof r->bmpExt);
        // Frees what the record held before, since picture and table are assigned anew below.
        Release(r);
        r->pictureSize = 0;
        unsigned char none = 0;
        int count = 0;
        // The hex text is read twice: the first call offers room for 0 bytes and yields the length
        // in count, the second fills a buffer of that size. If either the allocation or the second
        // read fails, the step loads without a picture.
        XmlGetHexText(params, &none, &count);
        if (count > 0) {
            r->picture = static_cast<unsigned char*>(MemAlloc(MEM_HERE, static_cast<size_t>(count)));
            if (r->picture && XmlGetHexText(params, r->picture, &count) == 0) {
                r->pictureSize = count;
            } else {
                MemFree(r->picture);
                r->picture = nullptr;
            }
        }
        r->pictureLoaded = 0;
        if (XmlGetAttrAlloc(params, "table", &r->table) == 0 && r->table) EndTextWithNewline(r->table);
        return 0;
    }

    static int Run(Record* r) {
        if (!r) return 0;
        if (RequireMainSession() < 0) return -1;
        // The shared picture may be left from an earlier step. It is cleared here because it is
        // set below only when this record has one.
        SetProbePicture(nullptr, 0, "");
        PrepareProbeMarkers(r->diam);
        // The list is built from the record's own text, so the run does not depend on the editor;
        // a negative result ends the step with -1 before the display opens.
        if (BuildProbePointList(r->probe, r->table, r->diam) < 0) {
            ShowStatus("%s", "ERROR");
            return -1;
        }
        if (r->picture && r->pictureSize > 0) SetProbePicture(r->picture, r->pictureSize, r->bmpExt);
        DisplayActiveProbe(r->aper);
        return 0;
    }
};

}  // namespace

static intptr_t actprobe_Query(int index) { return StepType<ActProbe>::Query(index); }
static const StepTypeRegistrar registered({.query = actprobe_Query, .menuGroup = STEP_MENU_PROGRAMS, .menuPlace = 60,
                                           .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});
