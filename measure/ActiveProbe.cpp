// The active probe: while the operator moves a hand-held probe (wired to
// one channel of the main unit) from pin to pin, the probe is measured
// against every listed contact; a touch finds every contact joined to it,
// marks them in the list and blinks their markers on the connector picture.
// Without hardware a second panel's ticks stand for the touches.
// Main thread only: the search runs inside the button's callback and pumps.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "measure/MultimeterPanel.h"

#include <Multimeter.h>

#include "core/common.h"
#include "measure/GroupSearch.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "measure/probe_internal.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"

// Shows the probe panel from what ActiveProbeData holds and keeps control until that panel is
// hidden. DisplayActiveProbe fills the lists, loads the picture and pumps events; the start
// button's callback enters RunSearch, which pumps events too, so a second click or a close still
// gets through. For a touch the search goes from one measurement against the whole group to the
// single lines, then to list rows and marker records. S carries the running flag, the line tables
// and the original layout between callbacks and loops. A search may change WithoutHardware, so its
// exits put the saved value back.
ActiveProbeDataBlock ActiveProbeData;
int ActiveProbePanel = 0;
int ActiveProbePanel2 = 0;

namespace {

// Shortest time in seconds that a phase lasts; the six phases make a red, blank, yellow, blank
// cycle of a little over 0.21 s.
constexpr double kBlinkPeriod = 0.035;
// The marker's colour in each blink phase.
constexpr int kBlinkColours[6] = {VAL_RED, VAL_RED, VAL_TRANSPARENT, VAL_YELLOW, VAL_YELLOW, VAL_TRANSPARENT};

// The callbacks end a search by clearing running; RunSearch tests it in its loops and cleans up
// through EndSearch. The line tables are rebuilt at each start, while the layout values are read
// once and kept.
struct SearchState {
    int running = 0;
    std::vector<int32_t> lines;          // main-unit lines searched
    std::map<int32_t, int> rowOfLine;    // line -> row of CONTS
    int waiting = 1;                     // 1 waiting for a touch, 0 for the release
    int blinkPhase = 0;
    double lastBlink = 0.0;
    double givenAperture = -1.0;         // the step's aperture; negative: the ring's
    // The layout of APROBEP as loaded; every display starts from it.
    bool layoutTaken = false;
    int width = 0, height = 0, contsLeft = 0, foundMsgLeft = 0, foundMsg0Left = 0;
};
SearchState S;

std::string LeadingBlanksCut(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    return s;
}

// Advances at most one phase a call, so a slow measurement between two calls stretches a phase
// instead of skipping one. The phase moves on even when there are no markers to colour.
void Blink() {
    const double now = Timer();
    if (now - S.lastBlink <= kBlinkPeriod) return;
    S.lastBlink = now;
    S.blinkPhase = (S.blinkPhase + 1) % 6;
    if (!ActiveProbeData.markers || ActiveProbeData.markerPanel <= 0) return;
    for (int32_t i = 0; i < ActiveProbeData.markerCount; ++i)
        if (ActiveProbeData.markers[i].control)
            SetCtrlAttribute(ActiveProbeData.markerPanel, ActiveProbeData.markers[i].control, ATTR_ON_COLOR,
                             kBlinkColours[S.blinkPhase]);
}

// A zero in either coordinate counts as having no place: a record at (0, 40) gets no marker from a
// search and no name menu on a click.
bool Placed(const ProbeMarkerRecord& m) { return m.left != 0 && m.top != 0; }

// The marker record of a contact (its 1-based probeMark), or null.
ProbeMarkerRecord* MarkerOf(int32_t contact) {
    // The contact is range-checked here because ChannelContact can return a mapped index it has
    // not compared with ContactCount. A probeMark of 0 means the contact has no table row, and 1
    // leads to markers[0].
    if (!ActiveProbeData.markers || contact < 0 || contact >= ContactCount) return nullptr;
    const int32_t m = ContactTable[contact].probeMark;
    return m >= 1 && m <= ActiveProbeData.markerCount ? &ActiveProbeData.markers[m - 1] : nullptr;
}

// The rows of the three lists: the step's contacts of the main unit in its
// order, or every contact of the main unit.
void FillProbeRows() {
    // Each item carries its contact index as its value; RunSearch and aprobep_Base read it back
    // from there. CONTS and its copy in the second panel are filled in the same order, because
    // TickedLines pairs them by row number.
    const int p = ActiveProbePanel, p2 = ActiveProbePanel2;
    if (!ActiveProbeData.contacts || ActiveProbeData.contactCount <= 0) {
        FillContactList(p, APROBEP_BASE_LIST);
        FillContactList(p, APROBEP_CONTS);
        if (p2 > 0) FillContactList(p2, APROBEP2_CONTS);
    } else {
        ClearListCtrl(p, APROBEP_BASE_LIST);
        ClearListCtrl(p, APROBEP_CONTS);
        if (p2 > 0) ClearListCtrl(p2, APROBEP2_CONTS);
        for (int32_t i = 0; i < ActiveProbeData.contactCount; ++i) {
            const int32_t c = ActiveProbeData.contacts[i];
            // A contact without a line on the main unit cannot be measured by this search, so it
            // gets no row in the lists.
            if (MainUnitLine(c) < 0) continue;
            const char* name = ContactTable[c].name;
            InsertListItem(p, APROBEP_BASE_LIST, -1, name, c);
            InsertListItem(p, APROBEP_CONTS, -1, name, c);
            if (p2 > 0) InsertListItem(p2, APROBEP2_CONTS, -1, name, c);
        }
    }
    for (int r = 0, n = ListRows(p, APROBEP_CONTS); r < n; ++r) SetListItemImage(p, APROBEP_CONTS, r, VAL_IDLE_IMAGE);
}

// Centres the picture in the space left of the contact list, or widens the panel when fewer than 2
// pixels would remain at the side. With contsLeft 300, a picture 200 wide lands at 50. One 400
// wide gives margin -50 and extra 104: it spans 2 to 402 and the list moves to 404. The offsets
// are added to the stored layout, not to the current positions, so repeated displays do not add
// up.
void LayoutForPicture(int p) {
    int pictureWidth = 0;
    GetCtrlAttribute(p, APROBEP_PICTURE, ATTR_WIDTH, &pictureWidth);
    const int margin = (S.contsLeft - pictureWidth) / 2;
    if (margin >= 2) {
        SetCtrlAttribute(p, APROBEP_PICTURE, ATTR_LEFT, margin);
        return;
    }
    const int extra = (2 - margin) * 2;
    SetCtrlAttribute(p, APROBEP_PICTURE, ATTR_LEFT, 2);
    SetCtrlAttribute(p, APROBEP_CONTS, ATTR_LEFT, S.contsLeft + extra);
    SetCtrlAttribute(p, APROBEP_FOUND_MSG, ATTR_LEFT, S.foundMsgLeft + extra);
    SetCtrlAttribute(p, APROBEP_FOUND_MSG0, ATTR_LEFT, S.foundMsg0Left + extra);
    SetPanelAttribute(p, ATTR_WIDTH, S.width + extra);
}

// The meter's pending error shown once; the found names cleared.
void ReportSearchError(int32_t status) {
    ShowMeterError(status);
    SetCtrlVal(ActiveProbePanel, APROBEP_FOUND, "");
}

// Common ending once a search has passed its checks on the probe's name, also used when the
// resistance set-up fails. The button gets its start label back and running is cleared, so the
// next click begins a new search.
void EndSearch(int32_t savedWithoutHardware) {
    const int p = ActiveProbePanel;
    DiscardProbeMarkers();
    SetCtrlVal(p, APROBEP_STATUSTXT, "");
    if (const uint32_t vi = MainHandle()) {
        SetMeterStatus(vq6483_conn_off_all(vi));
        SetMeterStatus(vq6483_do_connect(vi));
    }
    SetCtrlAttribute(p, APROBEP_STARTSTOP, ATTR_LABEL_TEXT, "СТАРТ");
    if (ActiveProbePanel2 > 0) HidePanel(ActiveProbePanel2);
    S.running = 0;
    WithoutHardware = savedWithoutHardware;
}

// The touched lines the operator ticked in the second panel.
int32_t TickedLines(int32_t* found) {
    const int p = ActiveProbePanel, p2 = ActiveProbePanel2;
    int32_t k = 0;
    if (p2 <= 0) return 0;
    // Row r must mean the same contact in both lists. RunSearch keeps that true by deleting the
    // probe's row from each of them.
    const int rows = std::min(ListRows(p, APROBEP_CONTS), ListRows(p2, APROBEP2_CONTS));
    for (int r = 0; r < rows; ++r) {
        int ticked = 0;
        IsListItemChecked(p2, APROBEP2_CONTS, r, &ticked);
        if (!ticked) continue;
        // The row's label is turned back into a channel, its contact and a line; a tick counts
        // only if that line is among those searched.
        const int32_t ch = FindChannelBySysName(ListRowLabel(p, APROBEP_CONTS, r).c_str());
        const int32_t line = MainUnitLine(ChannelContact(ch));
        if (line >= 0 && S.rowOfLine.count(line)) found[k++] = line;
    }
    return k;
}

void ShowTouch(const int32_t* found, int32_t k) {
    const int p = ActiveProbePanel;
    const int rows = ListRows(p, APROBEP_CONTS);
    // Only the images are reset here. The check marks set by earlier touches stay until the next
    // search starts.
    for (int r = 0; r < rows; ++r) SetListItemImage(p, APROBEP_CONTS, r, VAL_IDLE_IMAGE);
    if (k == 0) {
        S.waiting = 1;
        SetCtrlVal(p, APROBEP_STATUSTXT, "отключено, ожидание подключения...");
        return;
    }
    // From now on the same touch is not reported again; a release has to set waiting back to 1
    // first.
    S.waiting = 0;
    char text[128];
    std::snprintf(text, sizeof text, "НАЙДЕНО %d, ожидание отключения...", k);
    SetCtrlVal(p, APROBEP_STATUSTXT, text);
    std::vector<int> foundRows;
    for (int32_t i = 0; i < k; ++i) {
        auto it = S.rowOfLine.find(found[i]);
        if (it == S.rowOfLine.end()) continue;
        CheckListItem(p, APROBEP_CONTS, it->second, 1);
        SetListItemImage(p, APROBEP_CONTS, it->second, VAL_FOUND_IMAGE);
        foundRows.push_back(it->second);
    }
    int marked = 0;
    // Counted over the whole list rather than over foundRows, so the figure is not limited to the
    // present touch.
    for (int r = 0; r < rows; ++r) marked += ListRowMarked(p, APROBEP_CONTS, r) ? 1 : 0;
    std::snprintf(text, sizeof text, "%d из %d", marked, rows);
    SetCtrlVal(p, APROBEP_FOUND_MSG, text);
    ShowFoundRows(p, APROBEP_CONTS, APROBEP_FOUND, std::move(foundRows));
}

// The search itself, from its set-up to its end.
void RunSearch() {
    // Checks the probe's name, builds the line tables, sets up the meter and then alternates
    // between waiting for a touch and waiting for its release. It returns only when the search is
    // over, so the callback that called it stays on the stack all that time.
    const int p = ActiveProbePanel, p2 = ActiveProbePanel2;
    const int32_t savedWithoutHardware = WithoutHardware;
    StopRequested = 0;
    // Without a handle to the main unit the search falls back to the tick panel. The local flag
    // hardware then fixes the choice for the whole search.
    if (!WithoutHardware) WithoutHardware = MainHandle() == 0 ? 1 : 0;
    const bool hardware = !WithoutHardware;
    if (WithoutHardware && p2 > 0) DisplayPanel(p2);

    // The probe's own point.
    char base[64] = "";
    GetCtrlVal(p, APROBEP_BASE, base);
    const std::string probeName = LeadingBlanksCut(base);
    if (probeName.empty()) {
        MsgBoxError("Не указан контакт щупа!");
        // Nothing has been started yet, so this exit undoes just the flag and the second panel
        // instead of calling EndSearch.
        WithoutHardware = savedWithoutHardware;
        if (p2 > 0) HidePanel(p2);
        return;
    }
    const int32_t probeChannel = FindChannelBySysName(probeName.c_str());
    if (probeChannel < 0) {
        MsgBoxError("Щуп %s не найден!", probeName.c_str());
        WithoutHardware = savedWithoutHardware;
        if (p2 > 0) HidePanel(p2);
        return;
    }
    const int32_t probeContact = ChannelContact(probeChannel);
    int32_t probeLine = MainUnitLine(probeContact);
    // A probe whose contact has no main-unit line is measured under its channel number instead.
    if (probeLine < 0) probeLine = probeChannel;
    // The probe never searches for itself.
    int row = -1;
    if (GetIndexFromValue(p, APROBEP_CONTS, &row, probeContact) >= 0 && row >= 0)
        DeleteListItem(p, APROBEP_CONTS, row, 1);
    if (p2 > 0 && GetIndexFromValue(p2, APROBEP2_CONTS, &row, probeContact) >= 0 && row >= 0)
        DeleteListItem(p2, APROBEP2_CONTS, row, 1);

    // Counted after the probe's row is gone: rowOfLine stores row numbers, and a later deletion
    // would shift them.
    const int rows = ListRows(p, APROBEP_CONTS);
    S.lines.clear();
    S.rowOfLine.clear();
    for (int r = 0; r < rows; ++r) {
        CheckListItem(p, APROBEP_CONTS, r, 0);
        SetListItemImage(p, APROBEP_CONTS, r, VAL_IDLE_IMAGE);
        const int32_t line = MainUnitLine(ListRowValue(p, APROBEP_CONTS, r));
        // When two rows lead to one line, the first row keeps it and the line is measured once.
        if (line < 0 || S.rowOfLine.count(line)) continue;
        S.rowOfLine[line] = r;
        S.lines.push_back(line);
    }
    for (int r = 0, n = ListRows(p2, APROBEP2_CONTS); r < n; ++r) CheckListItem(p2, APROBEP2_CONTS, r, 0);
    char text[64];
    std::snprintf(text, sizeof text, "%d из %d", 0, rows);
    SetCtrlVal(p, APROBEP_FOUND_MSG, text);
    SetCtrlVal(p, APROBEP_FOUND, "...");
    ProcessDrawEvents();

    // Resistance against the listed contacts, quickly.
    double aperture = S.givenAperture;
    // An aperture passed in by the caller wins; the ring on the panel is read only when none was
    // given. SetupProbeResistance limits either of them.
    if (aperture < 0) GetCtrlVal(p, APROBEP_APER, &aperture);
    int32_t status = SetupProbeResistance(aperture);
    if (status < 0) {
        ReportSearchError(status);
        EndSearch(savedWithoutHardware);
        return;
    }

    // Set only after the set-up has succeeded. From here a click on the same button is taken by
    // aprobep_Start as a stop, delivered by the PumpEvents calls below.
    S.running = 1;
    SetCtrlAttribute(p, APROBEP_STARTSTOP, ATTR_LABEL_TEXT, "СТОП");
    S.waiting = 1;
    SetCtrlVal(p, APROBEP_STATUSTXT, "ожидание подключения щупа...");
    SetCtrlAttribute(p, APROBEP_FOUND, ATTR_VISIBLE, 1);

    const int32_t n = static_cast<int32_t>(S.lines.size());
    std::vector<int32_t> found(static_cast<size_t>(n) + 1);
    status = 0;
    while (S.running && !StopRequested.load()) {
        Blink();
        int32_t k = 0;
        if (hardware) {
            bool touched = false;
            // Polls the whole group with one measurement a pass. It leaves on a touch, an error or
            // a stop, and the test after the loop tells these apart through status and touched.
            while (S.running && !StopRequested.load()) {
                WithoutHardware = 0;
                double R = 0.0;
                // The result is negative for an error, zero for no joined contact and positive for
                // a touch. With an empty list nothing is measured, and the loop just pumps until
                // it is stopped.
                const int32_t r = n > 0 ? MeasPointToGroup(kProbeJoinedOhms, probeLine, S.lines.data(), n, &R) : 0;
                if (r < 0) {
                    status = r;
                    break;
                }
                if (r > 0) {
                    touched = true;
                    break;
                }
                // First pass without contact after a touch: the probe was lifted. The markers go
                // at once, but the found names and row images stay readable until the next touch
                // replaces them.
                if (!S.waiting) {
                    S.waiting = 1;
                    DiscardProbeMarkers();
                    SetCtrlVal(p, APROBEP_STATUSTXT, "отключено, ожидание подключения...");
                }
                PumpEvents();
                Blink();
            }
            if (status < 0 || !touched) break;
            // waiting is still 0, so this touch has been shown already. The slower search for the
            // single contacts is skipped until one pass has seen the probe free.
            if (!S.waiting) {
                // Still resting where it was found: keep the panel alive.
                PumpEvents();
                continue;
            }
            // Called once for a new touch. It gets MeasPointToGroup as its measuring function and
            // writes the joined lines to found, returning their number or a negative status.
            k = FindConnectedPoints(kProbeJoinedOhms, probeLine, S.lines.data(), n, found.data(), MeasPointToGroup);
            if (k < 0) {
                status = k;
                break;
            }
        } else {
            PumpEvents();
            if (!S.running || StopRequested.load()) break;
            Sleep(10);  // the ticks change at a person's pace
            k = TickedLines(found.data());
        }
        // With hardware this means the contact was lost between the group measurement and the
        // search for single lines. Waiting simply goes on, as no touch was shown.
        if (k == 0) {
            if (S.waiting) continue;
            DiscardProbeMarkers();  // the probe left
        } else {
            // Placed before the test of waiting, so without hardware a tick added during a touch
            // also gets its marker. A record that already has a control is left as it is.
            for (int32_t i = 0; i < k; ++i) {
                ProbeMarkerRecord* m = MarkerOf(ChannelContact(found[i]));
                if (m && Placed(*m) && !m->control)
                    PlaceProbeMarker(ActiveProbeData.markerPanel, ActiveProbeData.markerPicture, m);
            }
            if (!S.waiting) continue;  // the same touch as before
        }
        ShowTouch(found.data(), k);
    }
    // Errors from both measuring calls arrive here through status, while an ordinary stop leaves
    // it at 0 and shows nothing.
    if (status < 0) ReportSearchError(status);
    EndSearch(savedWithoutHardware);
}

}  // namespace

int32_t ChannelContact(int32_t channel) {
    // Turns a channel into a contact index, or -1. The switch table's contactIndex comes first; a
    // channel without one stands for the contact of the same number. Channel 5 mapped to 12 gives
    // 12, and unmapped it gives 5 if there are more than five contacts. The mapped index is not
    // compared with ContactCount, so callers that index ContactTable check it.
    if (channel < 0) return -1;
    if (SwitchChans && channel < SwitchChanCount && SwitchChans[channel].contactIndex >= 0)
        return SwitchChans[channel].contactIndex;
    return channel < ContactCount ? channel : -1;
}

int32_t SetupProbeResistance(double aperture) {
    // The values are written through the returned pointer before SetupMeasMode is called for the
    // same mode. If there are no settings to change, the mode is still set up.
    if (MeasModeSettings* r = GetModeSettings(1)) {
        r->r.sourceMode = 0;
        r->range = 100.0;
        r->delay = 0.0;
        // Caps the aperture to keep the polling quick: 0.1 becomes 0.02, while 0.002 stays as it
        // is.
        r->aperture = std::min(aperture, 0.02);
    }
    return SetupMeasMode(1);
}

std::string FoundContactsText(const std::vector<std::string>& labels) {
    // Shortens the found names for the display; a trailing " ..." says that more were found. "A1",
    // "A2" and "A3" give "A1, A2 ...". A single name is returned whole, whatever its length.
    if (labels.empty()) return "";
    std::string text = labels[0];
    if (labels.size() == 1) return text;
    if (text.size() >= 8) return text + " ...";
    std::string two = text + ", " + labels[1];
    if (labels.size() > 2) two += " ...";
    // Too long for the large display: the first name alone.
    if (two.size() > 16) return text + " ...";
    return two;
}

void PlaceProbeMarker(int panel, int picture, ProbeMarkerRecord* record) {
    // Creates the marker's control on first use and afterwards only resizes and moves it, so it
    // can be called again after any change to the record. If creation fails, control stays 0 and a
    // later call tries again.
    if (!record || panel <= 0) return;
    int left = 0, top = 0;
    GetCtrlAttribute(panel, picture, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, picture, ATTR_TOP, &top);
    if (!record->control) {
        const int c = NewCtrl(panel, CTRL_ROUND_LED, "", top, left);
        if (c <= 0) return;
        record->control = c;
        SetCtrlAttribute(panel, c, ATTR_LABEL_VISIBLE, 0);
        SetCtrlAttribute(panel, c, ATTR_CTRL_MODE, VAL_INDICATOR);
        SetCtrlAttribute(panel, c, ATTR_ON_COLOR, VAL_RED);
        // The LED is switched on for good, because Blink and HighlightProbeRows change only its ON
        // colour.
        SetCtrlVal(panel, c, 1);
        // The marker lies over the point it marks, so clicks there have to reach the same name
        // menu.
        InstallCtrlCallback(panel, c, okppic_Picture, nullptr);
    }
    const int size = record->size;
    SetCtrlAttribute(panel, record->control, ATTR_WIDTH, size);
    SetCtrlAttribute(panel, record->control, ATTR_HEIGHT, size);
    // The record holds the marker's centre relative to the picture, the control needs its corner
    // on the panel. With the picture at 10, left 50 and size 13 the corner is 10 + 50 - 6 = 54.
    SetCtrlAttribute(panel, record->control, ATTR_LEFT, left + record->left - size / 2);
    SetCtrlAttribute(panel, record->control, ATTR_TOP, top + record->top - size / 2);
}

int CVICALLBACK okppic_Picture(int panel, int, int event, void*, int eventData1, int eventData2) {
    if (event != EVENT_LEFT_CLICK && event != EVENT_RIGHT_CLICK) return 0;
    if (panel != ActiveProbeData.markerPanel || !ActiveProbeData.markers || ActiveProbeData.markerCount <= 0) return 0;
    // The click's panel position, taken relative to the picture.
    int left = 0, top = 0;
    GetCtrlAttribute(panel, ActiveProbeData.markerPicture, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, ActiveProbeData.markerPicture, ATTR_TOP, &top);
    // The event gives the vertical position first and the horizontal second, hence the crossed
    // order.
    const int x = eventData2 - left, y = eventData1 - top;
    for (int32_t i = 0; i < ActiveProbeData.markerCount; ++i) {
        const ProbeMarkerRecord& m = ActiveProbeData.markers[i];
        if (!Placed(m)) continue;
        // Both edges count as hits: size 13 gives half 6 and covers 13 pixels. Where markers
        // overlap, the lowest row wins, since the loop ends at the first hit.
        const int half = m.size / 2;
        if (x < m.left - half || x > m.left + half || y < m.top - half || y > m.top + half) continue;
        // A menu with the contact's name as its one item serves as a label. The item has no
        // callback, and the temporary bar is discarded afterwards.
        const int bar = NewMenuBar(0);
        if (bar <= 0) return 0;
        const int menu = NewMenu(bar, "", -1);
        if (menu > 0 && NewMenuItem(bar, menu, m.name, -1, 0, nullptr, nullptr) > 0)
            RunPopupMenu(bar, menu, panel, eventData1, eventData2, 0, 0, 0, 0);
        DiscardMenuBar(bar);
        break;
    }
    return 0;
}

int CVICALLBACK aprobep_Base(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // The chosen item's value is the contact index stored by FillProbeRows. A contact without a
    // name leaves the field unchanged.
    int c = -1;
    if (GetCtrlVal(panel, control, &c) < 0) return 0;
    if (c >= 0 && c < ContactCount && ContactTable[c].name[0]) SetCtrlVal(panel, APROBEP_BASE, ContactTable[c].name);
    return 0;
}

int CVICALLBACK aprobep_Start(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || ActiveProbePanel <= 0) return 0;
    // This click arrives nested, from a PumpEvents call inside RunSearch. It only clears the flag;
    // the outer call then runs EndSearch.
    if (S.running) {
        S.running = 0;  // the search ends at its next check
        return 0;
    }
    RunSearch();
    return 0;
}

int CVICALLBACK aprobep_Close(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Ends a running search and hides the panel. The search unwinds first, then the loop in
    // DisplayActiveProbe sees the hidden panel and returns.
    S.running = 0;
    HidePanel(panel);
    return 0;
}

void DisplayActiveProbe(double aperture) {
    // Works like a modal dialogue: it returns once the panel is hidden. A positive aperture is
    // used and starts the search at once, zero is used but waits for the button, and a negative
    // one shows the ring, preset to 0.002.
    MultimeterChainForm = 0;
    MultimeterProbeForm = 0;
    S.running = 0;
    // The panel's callbacks are the multimeter file's: a search can come
    // before the multimeter was ever opened.
    UiRegisterCallbacks_Multimeter();
    if (ActiveProbePanel <= 0) {
        ActiveProbePanel = LoadPanel(0, "Multimeter.uir", APROBEP);
        if (ActiveProbePanel <= 0) {
            ActiveProbePanel = 0;
            MsgBoxError("%s", GetUILastErrorText());
            return;
        }
    }
    // The tick panel comes with the first display without hardware, also
    // when an earlier one had the hardware.
    if (WithoutHardware && ActiveProbePanel2 <= 0) {
        ActiveProbePanel2 = LoadPanel(0, "Multimeter.uir", APROBEP2);
        if (ActiveProbePanel2 <= 0) ActiveProbePanel2 = 0;
    }
    const int p = ActiveProbePanel;
    int visible = 0;
    GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    if (visible) return;  // already open: its own loop is waiting
    // Read only once, because LayoutForPicture moves these controls and widens the panel; reading
    // them later would take a shifted layout for the original.
    if (!S.layoutTaken) {
        GetPanelAttribute(p, ATTR_WIDTH, &S.width);
        GetPanelAttribute(p, ATTR_HEIGHT, &S.height);
        GetCtrlAttribute(p, APROBEP_CONTS, ATTR_LEFT, &S.contsLeft);
        GetCtrlAttribute(p, APROBEP_FOUND_MSG, ATTR_LEFT, &S.foundMsgLeft);
        GetCtrlAttribute(p, APROBEP_FOUND_MSG0, ATTR_LEFT, &S.foundMsg0Left);
        S.layoutTaken = true;
    }
    SetPanelAttribute(p, ATTR_WIDTH, S.width);
    SetPanelAttribute(p, ATTR_HEIGHT, S.height);
    SetCtrlAttribute(p, APROBEP_CONTS, ATTR_LEFT, S.contsLeft);
    SetCtrlAttribute(p, APROBEP_FOUND_MSG, ATTR_LEFT, S.foundMsgLeft);
    SetCtrlAttribute(p, APROBEP_FOUND_MSG0, ATTR_LEFT, S.foundMsg0Left);

    FillProbeRows();

    // A probe known from the step is filled in and the pick list hidden; otherwise the operator
    // chooses one.
    if (ActiveProbeData.probeContact >= 0 && ActiveProbeData.probeContact < ContactCount) {
        SetCtrlVal(p, APROBEP_BASE, ContactTable[ActiveProbeData.probeContact].name);
        SetCtrlAttribute(p, APROBEP_BASE_LIST, ATTR_VISIBLE, 0);
    } else {
        SetCtrlVal(p, APROBEP_BASE, "");
        SetCtrlAttribute(p, APROBEP_BASE_LIST, ATTR_VISIBLE, 1);
    }

    S.givenAperture = aperture >= 0 ? aperture : -1.0;
    SetCtrlAttribute(p, APROBEP_APER, ATTR_VISIBLE, aperture >= 0 ? 0 : 1);
    if (aperture < 0) SetCtrlVal(p, APROBEP_APER, 0.002);
    SetCtrlVal(p, APROBEP_FOUND, "");

    // The markers belong to this panel's picture from now on.
    DiscardProbeMarkers();
    ActiveProbeData.markerPanel = p;
    ActiveProbeData.markerPicture = APROBEP_PICTURE;

    if (ActiveProbeData.picture && ActiveProbeData.pictureSize > 0) {
        // The layout follows only a successful load, as it reads the width of the picture control.
        if (ShowPictureBytes(p, APROBEP_PICTURE, ActiveProbeData.picture, ActiveProbeData.pictureSize,
                             ActiveProbeData.pictureExt))
            LayoutForPicture(p);
        else DeleteImage(p, APROBEP_PICTURE);
    } else {
        DeleteImage(p, APROBEP_PICTURE);
    }

    DisplayPanel(p);
    // Runs the whole search inside this call; the loop below takes over when it ends.
    if (aperture > 0) aprobep_Start(p, APROBEP_STARTSTOP, EVENT_COMMIT, nullptr, 0, 0);
    for (;;) {
        visible = 0;
        // A failing query also ends the loop, so a panel that no longer exists cannot hold the
        // caller here.
        if (GetPanelAttribute(p, ATTR_VISIBLE, &visible) < 0 || !visible) break;
        Sleep(10);
        PumpEvents();
    }
}

namespace {

// Scrolls a list so that the first of the found rows leads when they are
// not all in view (never past the last page).
void ScrollToRows(int panel, int list, int first, int last) {
    const int rows = ListRows(panel, list);
    int shown = 0, top = 0;
    GetCtrlAttribute(panel, list, ATTR_VISIBLE_LINES, &shown);
    GetCtrlAttribute(panel, list, ATTR_FIRST_VISIBLE_LINE, &top);
    if (shown <= 0 || shown >= rows) return;
    if (first >= top && last < top + shown) return;
    // With 40 rows and 10 in view, a first found row of 35 gives min(35, 30) = 30, the last full
    // page.
    SetCtrlAttribute(panel, list, ATTR_FIRST_VISIBLE_LINE, std::min(first, rows - shown));
}

}  // namespace

void ShowFoundRows(int panel, int list, int display, std::vector<int> rows) {
    // Sorting puts the names in list order whatever order they were found in, and makes front and
    // back the range to scroll to. An empty set just clears the display.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> labels;
    for (int r : rows) labels.push_back(ListRowLabel(panel, list, r));
    SetCtrlVal(panel, display, FoundContactsText(labels).c_str());
    if (!rows.empty()) ScrollToRows(panel, list, rows.front(), rows.back());
}
