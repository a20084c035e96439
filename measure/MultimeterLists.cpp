// The manual measurement panel's '+' and '-' point lists: contact and chain
// rows, marks kept consistent between the two sides, the bulk selections,
// the counts, and the connector popup that marks one connector's contacts.
#include <Multimeter.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/MultimeterPanel.h"
#include "platform/ui/ui.h"

// Keeps two lists of measuring points on one panel, where a row's value is a contact's index in
// ContactTable and its check mark puts that contact on the '+' or the '-' side. The fill functions
// build the rows and set MeasListsAreChainRows, which later decides whether marks are matched by
// row number or by contact. The click and bulk handlers change marks and then end in
// UpdateMeasSelection, which recounts both sides and refreshes the shared single-row variables.
// The connector popup has no selection of its own: it loads its marks from the panel lists and
// writes them back by contact index.
int MeasListsAreChainRows = 0;
// Row of the only marked row on the '+' and '-' side, or -1 when a side has no marked row or more
// than one.
int MeasSingleBaseRow = -1, MeasSingleCurRow = -1;
// Raised by every recount made with the panel present, even if the marks came out the same.
int SelectionChanged = 0;
// Side the popup edits: 0 for the '+' list, 1 for the '-' list.
int MeasJackTarget = 0;

namespace {

// An unnamed contact, or one whose first instrument is absent or lacks INSTR_MAIN, never gets a
// row.
bool OnMainUnit(const ContactRecord& c) {
    return c.name[0] && c.instr[0] && (c.instr[0]->flags & INSTR_MAIN);
}

// The pointer must point into ContactTable itself, because the index is plain pointer arithmetic.
int IndexOf(const ContactRecord* c) { return static_cast<int>(c - ContactTable); }

// Also guards the pointer and the range, so a caller may read pointChain[contact] once this
// returns true.
bool InChainMap(int contact) {
    return d6483 && d6483->pointChain && contact >= 0 && contact < MaxPoints && d6483->pointChain[contact] != NO_CHAIN;
}

// Rows of one contact share its marks while elements can repeat a contact.
bool CoupledRows() { return MeasListsAreChainRows && d6483 && d6483->elementCount > 0; }

int Other(int list) { return list == MEASP_BASE_CONTS ? MEASP_CUR_CONTS : MEASP_BASE_CONTS; }

// Goes through the whole list instead of stopping at the first match, since chain rows can hold
// the same contact more than once.
void MarkRowsOf(int list, int contact, int mark) {
    const int n = ListRows(MultimeterPanel, list);
    for (int r = 0; r < n; ++r)
        if (ListRowValue(MultimeterPanel, list, r) == contact) CheckListItem(MultimeterPanel, list, r, mark);
}
bool AnyRowOfMarked(int list, int contact) {
    const int n = ListRows(MultimeterPanel, list);
    for (int r = 0; r < n; ++r)
        if (ListRowValue(MultimeterPanel, list, r) == contact && ListRowMarked(MultimeterPanel, list, r)) return true;
    return false;
}

// The connector part of a contact name (all of it without ':').
std::string JackOf(const char* name) {
    // "X1:12" gives "X1", while "X1" without a colon gives "X1" as well.
    const char* colon = std::strchr(name, ':');
    return colon ? std::string(name, static_cast<size_t>(colon - name)) : std::string(name);
}
bool SameJack(const std::string& a, const char* b) {
    return (UutNamesCaseSensitive ? CollateContactNames(a.c_str(), b) : CollateNamesNoCase(a.c_str(), b)) == 0;
}

std::string PadTo(std::string s, size_t width) {
    // Text already as long as the width is kept whole, never cut.
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

bool GroundOn() {
    if (MultimeterPanel <= 0) return false;
    int mode = 0, gnd = 0;
    GetCtrlVal(MultimeterPanel, MEASP_MEASMODE, &mode);
    GetCtrlVal(MultimeterPanel, MEASP_GND, &gnd);
    // The ground control counts only in modes 2 and 3; in other modes its value is ignored.
    return (mode == 2 || mode == 3) && gnd;
}

int JackListTarget() { return MeasJackTarget ? MEASP_CUR_CONTS : MEASP_BASE_CONTS; }

std::string CurrentJack() {
    int index = -1;
    GetCtrlIndex(MultimeterJackPanel, MEASJACKP_JACKS, &index);
    // With no connector selected the index is negative and an empty name is returned.
    if (index < 0) return {};
    char label[256] = "";
    GetLabelFromIndex(MultimeterJackPanel, MEASJACKP_JACKS, index, label);
    return label;
}

}  // namespace

int ListRows(int panel, int list) {
    int n = 0;
    // A missing panel or a failed query counts as an empty list, so loops over the rows simply do
    // nothing.
    if (panel <= 0 || GetNumListItems(panel, list, &n) < 0) return 0;
    return n;
}

int ListRowValue(int panel, int list, int row) {
    int v = -1;
    GetValueFromIndex(panel, list, row, &v);
    return v;
}

bool ListRowMarked(int panel, int list, int row) {
    int m = 0;
    IsListItemChecked(panel, list, row, &m);
    return m != 0;
}

std::string ListRowLabel(int panel, int list, int row) {
    char label[512] = "";
    GetLabelFromIndex(panel, list, row, label);
    return label;
}

// Gives the channel on the contact's first instrument, or -1 if the index is out of range or that
// instrument is not a main unit.
int32_t MainUnitLine(int32_t contact) {
    if (contact < 0 || contact >= ContactCount) return -1;
    const ContactRecord& k = ContactTable[contact];
    if (!k.instr[0] || !(k.instr[0]->flags & INSTR_MAIN)) return -1;
    return k.chan[0];
}

// ===== Filling ======================================================================

int FillContactList(int panel, int list) {
    ClearListCtrl(panel, list);
    int rows = 0;
    for (int i = 0; i < NamedContactCount; ++i) {
        // Row order follows SortedContacts alone, so two lists filled here hold the same contact
        // at the same row. The click, odd/even and swap handlers rely on that.
        const ContactRecord* c = SortedContacts[i];
        if (!c || !OnMainUnit(*c)) continue;
        InsertListItem(panel, list, rows++, c->name, IndexOf(c));
    }
    // The flag is shared by both sides, so both lists have to be filled with the same kind of
    // rows.
    MeasListsAreChainRows = 0;
    return rows;
}

int FillChainList(int panel, int list) {
    ClearListCtrl(panel, list);
    int rows = 0;
    // Validates the index before ContactTable is read, then adds a row whose value is the bare
    // contact index. The prefix is only display text and plays no part in matching marks.
    auto add = [&](int contact, const std::string& prefix) {
        if (contact < 0 || contact >= ContactCount || !OnMainUnit(ContactTable[contact])) return;
        const std::string text = PadTo(prefix, 7) + ContactTable[contact].name;
        InsertListItem(panel, list, rows++, text.c_str(), contact);
    };
    if (d6483) {
        for (int i = 0; i < d6483->chainCount; ++i) {
            const ChainRecord& ch = d6483->chains[i];
            for (int k = 0; k < ch.contactCount; ++k) {
                char prefix[32] = "";
                // Only a chain's first contact carries the number. The others get a blank prefix
                // of the same width, so the names line up under each other.
                if (k == 0) std::snprintf(prefix, sizeof prefix, "№%d:", ch.number);
                add(ch.contacts[k], prefix);
            }
        }
        // Element rows follow the chain rows. A contact that is in a chain and also on an element
        // gets a row in each part, which is why marks are then kept by contact.
        for (int e = 0; e < d6483->elementCount; ++e) {
            const ElementRecord& el = d6483->elements[e];
            add(el.contact1, std::string(el.name) + ":");
            add(el.contact2, "");
        }
    }
    MeasListsAreChainRows = 1;
    return rows;
}

// Lists each connector once, with the index of its first accepted contact as the row value. In
// chain mode only connectors with a contact in the chain map appear, so the flag must already be
// set by the fill of the point lists.
void FillJackList(int panel, int list) {
    ClearListCtrl(panel, list);
    std::vector<std::string> jacks;
    for (int i = 0; i < NamedContactCount; ++i) {
        const ContactRecord* c = SortedContacts[i];
        if (!c || !OnMainUnit(*c)) continue;
        if (MeasListsAreChainRows && !InChainMap(IndexOf(c))) continue;
        const std::string jack = JackOf(c->name);
        bool seen = false;
        // Compares with every connector found so far, so the contacts of one connector need not be
        // neighbours in the sorted order.
        for (const std::string& j : jacks) seen = seen || SameJack(j, jack.c_str());
        if (seen) continue;
        // The size before push_back is the new row's position, so the insertion has to come first.
        InsertListItem(panel, list, static_cast<int>(jacks.size()), jack.c_str(), IndexOf(c));
        jacks.push_back(jack);
    }
}

// Returns -1 if the contact is out of range or on another connector and no row was added, 0 if it
// was added and its name has no colon, and 1 if it was added as one contact of a larger connector.
int AddJackChainRow(int panel, int list, const char* jack, uint32_t mapEntry, int contact) {
    if (contact < 0 || contact >= ContactCount || !SameJack(JackOf(ContactTable[contact].name), jack)) return -1;
    const char* name = ContactTable[contact].name;
    const char* colon = std::strchr(name, ':');
    std::string text = PadTo(std::string(colon ? colon + 1 : name) + " ", 12);
    char owner[48] = "";
    // With ELEMENT_CODE_BIT set, the low 28 bits of the map entry are an index into elements;
    // otherwise the entry itself is an index into chains. An entry of 3 therefore shows the number
    // of chains[3], which need not be 3.
    if (d6483 && (mapEntry & ELEMENT_CODE_BIT) && static_cast<int>(mapEntry & 0x0FFFFFFF) < d6483->elementCount)
        std::snprintf(owner, sizeof owner, "%s", d6483->elements[mapEntry & 0x0FFFFFFF].name);
    else if (d6483 && static_cast<int>(mapEntry) < d6483->chainCount)
        std::snprintf(owner, sizeof owner, "№%d", d6483->chains[mapEntry].number);
    text += owner;
    // The row count is read from the control, so the new row always goes to the end.
    int rows = 0;
    GetNumListItems(panel, list, &rows);
    InsertListItem(panel, list, rows, text.c_str(), contact);
    return colon ? 1 : 0;
}

// Rebuilds the popup's contact rows for one connector and returns how many were added. The
// connector part is dropped from the labels, so "X1:12" shows as "12", but the value stays the
// full contact index.
int FillJackContactList(int panel, int list, const char* jack) {
    ClearListCtrl(panel, list);
    int rows = 0;
    for (int i = 0; i < NamedContactCount; ++i) {
        const ContactRecord* c = SortedContacts[i];
        if (!c || !OnMainUnit(*c)) continue;
        const int idx = IndexOf(c);
        if (MeasListsAreChainRows) {
            // Must come before the next line, which uses d6483 and pointChain without checking
            // them again.
            if (!InChainMap(idx)) continue;
            const int added = AddJackChainRow(panel, list, jack, static_cast<uint32_t>(d6483->pointChain[idx]), idx);
            if (added < 0) continue;
            ++rows;
            if (added == 0) break;  // a one-contact connector
            continue;
        }
        if (!SameJack(JackOf(c->name), jack)) continue;
        const char* colon = std::strchr(c->name, ':');
        InsertListItem(panel, list, rows++, colon ? colon + 1 : c->name, idx);
        // A name without a colon is the whole connector, so the search can stop after it.
        if (!colon) break;
    }
    return rows;
}

// Returns the first chain, in table order, that holds the contact, or -1. The optional output
// becomes 1 only if the contact is that chain's first one, and is set to 0 when nothing is found.
int FindContactChain(int contact, int* first) {
    if (first) *first = 0;
    if (!d6483) return -1;
    for (int i = 0; i < d6483->chainCount; ++i) {
        const ChainRecord& ch = d6483->chains[i];
        for (int k = 0; k < ch.contactCount; ++k)
            if (ch.contacts[k] == contact) {
                if (first) *first = k == 0;
                return i;
            }
    }
    return -1;
}

// Matches either end of an element and returns the first hit, so a contact shared by several
// elements reports the lowest index.
int FindContactElement(int contact) {
    if (!d6483) return -1;
    for (int e = 0; e < d6483->elementCount; ++e)
        if (d6483->elements[e].contact1 == contact || d6483->elements[e].contact2 == contact) return e;
    return -1;
}

// ===== Counting and the rules of the marks ===========================================

void UpdateMeasSelection() {
    // Reset before the panel check, so no old row number survives when the panel is gone.
    MeasSingleBaseRow = MeasSingleCurRow = -1;
    if (MultimeterPanel <= 0) return;
    const bool coupled = CoupledRows();
    int counts[2] = {0, 0};
    int* singles[2] = {&MeasSingleBaseRow, &MeasSingleCurRow};
    const int lists[2] = {MEASP_BASE_CONTS, MEASP_CUR_CONTS};
    for (int side = 0; side < 2; ++side) {
        const int n = ListRows(MultimeterPanel, lists[side]);
        std::vector<int> contacts;
        int markedRows = 0, firstMarked = -1;
        for (int r = 0; r < n; ++r) {
            if (!ListRowMarked(MultimeterPanel, lists[side], r)) continue;
            ++markedRows;
            if (firstMarked < 0) firstMarked = r;
            const int c = ListRowValue(MultimeterPanel, lists[side], r);
            bool seen = false;
            for (int x : contacts) seen = seen || x == c;
            if (!seen) contacts.push_back(c);
        }
        // Coupled rows count distinct contacts. If contact 7 is marked in a chain row and in an
        // element row, the side shows 1 point although two rows are marked, and its single row
        // stays -1.
        counts[side] = coupled ? static_cast<int>(contacts.size()) : markedRows;
        if (markedRows == 1) *singles[side] = firstMarked;
    }
    // The single-point check is available only with exactly one '+' point and no probe form.
    SetCtrlAttribute(MultimeterPanel, MEASP_CHECK_ONE_KZ, ATTR_DIMMED, (!MultimeterProbeForm && counts[0] == 1) ? 0 : 1);
    SetCtrlVal(MultimeterPanel, MEASP_NBASE, counts[0]);
    // with "Ix (GND)" the meter's ground terminal is the one '-' point
    SetCtrlVal(MultimeterPanel, MEASP_NCUR, GroundOn() ? 1 : counts[1]);
    SelectionChanged = 1;
}

// The control reports the new mark state in eventData1 and the row in eventData2. Besides keeping
// the mark, the handler clears the same point on the other side, so that a click never leaves it
// on both.
int CVICALLBACK measp_ClickCont(int panel, int control, int event, void*, int eventData1, int eventData2) {
    if (event != EVENT_MARK_STATE_CHANGE || panel != MultimeterPanel) return 0;
    const int list = control, other = Other(control);
    const int row = eventData2, mark = eventData1 ? 1 : 0;
    // In continuous measuring a click moves a single point instead of adding one.
    const int single = list == MEASP_BASE_CONTS ? MeasSingleBaseRow : MeasSingleCurRow;
    // The single row still dates from the recount before this click. If row 4 was the only mark
    // and row 9 is now marked, two items are checked, so row 4 is cleared and the point has moved.
    // With more marks than that nothing is removed.
    if (MultimeterRunning && single >= 0 && single != row) {
        int checked = 0;
        GetNumCheckedItems(panel, list, &checked);
        if (checked == 2) CheckListItem(panel, list, single, 0);
    }
    const int contact = ListRowValue(panel, list, row);
    if (!CoupledRows()) {
        // Without coupling, the same row number stands for the same point on both sides, so one
        // row is enough.
        if (mark && row < ListRows(panel, other)) CheckListItem(panel, other, row, 0);
    } else {
        // Every row of the contact takes the clicked state, and a new mark clears all its rows on
        // the other side.
        MarkRowsOf(list, contact, mark);
        if (mark) MarkRowsOf(other, contact, 0);
    }
    UpdateMeasSelection();
    return 0;
}

void SelectAllMeasRows(int list, int other) {
    if (MultimeterPanel <= 0) return;
    const int p = MultimeterPanel;
    const int n = ListRows(p, list);
    // Chain mode with neither chains nor elements is treated like a plain contact list.
    const bool chains = MeasListsAreChainRows && d6483 && (d6483->chainCount > 0 || d6483->elementCount > 0);
    if (!chains) {
        // Marks exactly the rows that are unmarked on the other side, which leaves that side
        // untouched.
        for (int r = 0; r < n; ++r) CheckListItem(p, list, r, ListRowMarked(p, other, r) ? 0 : 1);
    } else {
        // one row per chain (and element) that has no point on the other side
        std::vector<char> chainTaken(static_cast<size_t>(d6483->chainCount), 0);
        std::vector<char> elementTaken(static_cast<size_t>(d6483->elementCount), 0);
        const int m = ListRows(p, other);
        // First pass: a single marked contact on the other side takes its whole chain and its
        // element.
        for (int r = 0; r < m; ++r) {
            if (!ListRowMarked(p, other, r)) continue;
            const int c = ListRowValue(p, other, r);
            int first = 0;
            const int ch = FindContactChain(c, &first);
            const int el = FindContactElement(c);
            if (ch >= 0) chainTaken[static_cast<size_t>(ch)] = 1;
            if (el >= 0) elementTaken[static_cast<size_t>(el)] = 1;
        }
        for (int r = 0; r < n; ++r) {
            const int c = ListRowValue(p, list, r);
            int first = 0;
            const int ch = FindContactChain(c, &first);
            const int el = FindContactElement(c);
            // A contact in a chain must be the chain's first and the chain must be free; if it is
            // on an element, that must be free too. For a chain of contacts 5, 6, 7 only 5 is
            // marked, and none if 6 is marked on the other side. The result depends only on the
            // contact, so repeated rows agree.
            const bool mark = (ch >= 0 || el >= 0) && (el < 0 || !elementTaken[static_cast<size_t>(el)]) &&
                              (ch < 0 || (first && !chainTaken[static_cast<size_t>(ch)]));
            // Rows that fail the test are cleared, so earlier marks on this side are replaced, not
            // added to.
            CheckListItem(p, list, r, mark ? 1 : 0);
        }
    }
    UpdateMeasSelection();
}

// Counts the selectable points per box and allows the bulk selection only if no counted box
// exceeds the limit. The row kind comes as a parameter, so the answer does not depend on how the
// lists are filled at the moment.
void DecideMeasSelectAll(int chainRows) {
    int perBox[32] = {};
    auto count = [&](int contact) {
        if (contact < 0 || contact >= ContactCount) return;
        // Without a box table the contacts are counted in box 0.
        const int box = d6483 && d6483->contactBox && contact < MaxPoints ? d6483->contactBox[contact] : 0;
        if (box >= 0 && box < 32) ++perBox[box];
    };
    if (!chainRows) {
        for (int i = 0; i < NamedContactCount; ++i)
            if (SortedContacts[i] && OnMainUnit(*SortedContacts[i])) count(IndexOf(SortedContacts[i]));
    } else if (d6483) {
        for (int i = 0; i < d6483->chainCount; ++i)
            for (int k = 0; k < d6483->chains[i].contactCount; ++k) {
                const int c = d6483->chains[i].contacts[k];
                if (c >= 0 && c < ContactCount && OnMainUnit(ContactTable[c])) count(c);
            }
    }
    // A relay count below 2 is not used as a limit, and MaxPoints takes its place. The test below
    // accepts one point over the limit: with a limit of 100, a box with 101 points passes and one
    // with 102 does not.
    const int limit = MaxBoxRelays < 2 ? MaxPoints : MaxBoxRelays;
    MultimeterSelectAllAllowed = 1;
    for (int b = 0; b < 32; ++b)
        if (perBox[b] > limit + 1) MultimeterSelectAllAllowed = 0;
}

void ApplyMeasGroundRule() {
    if (MultimeterPanel <= 0) return;
    const int ground = GroundOn() ? 1 : 0;
    for (int c : {MEASP_CUR_CONTS, MEASP_CURJACKS, MEASP_UNSELCUR, MEASP_SWAP})
        SetCtrlAttribute(MultimeterPanel, c, ATTR_DIMMED, ground);
    // Where the bulk selection is not allowed, this button's state is left alone, so switching
    // ground off does not enable it.
    if (MultimeterSelectAllAllowed) SetCtrlAttribute(MultimeterPanel, MEASP_SELALLCUR, ATTR_DIMMED, ground);
    // The ground terminal takes the place of the '-' points, so their marks are cleared. Switching
    // ground off does not bring them back.
    if (ground) {
        const int n = ListRows(MultimeterPanel, MEASP_CUR_CONTS);
        for (int r = 0; r < n; ++r) CheckListItem(MultimeterPanel, MEASP_CUR_CONTS, r, 0);
    }
    UpdateMeasSelection();
}

// ===== The bulk selections ===========================================================

int CVICALLBACK measp_SelectAllBase(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) SelectAllMeasRows(MEASP_BASE_CONTS, MEASP_CUR_CONTS);
    return 0;
}

int CVICALLBACK measp_SelectAllCur(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) SelectAllMeasRows(MEASP_CUR_CONTS, MEASP_BASE_CONTS);
    return 0;
}

namespace {
void UnmarkAll(int list) {
    const int n = ListRows(MultimeterPanel, list);
    for (int r = 0; r < n; ++r) CheckListItem(MultimeterPanel, list, r, 0);
    // One recount after the loop is enough, since it reads all rows afresh.
    UpdateMeasSelection();
}
}  // namespace

int CVICALLBACK measp_UnSelectBase(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) UnmarkAll(MEASP_BASE_CONTS);
    return 0;
}

int CVICALLBACK measp_UnSelectCur(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) UnmarkAll(MEASP_CUR_CONTS);
    return 0;
}

// Splits the rows by one bit of the row number, with 1 as the lowest bit. Bit 1 alternates single
// rows; bit 2 puts rows 0 and 1 on '+', 2 and 3 on '-', 4 and 5 on '+' again. Every row ends up on
// exactly one side, whatever was marked before.
int CVICALLBACK measp_SelectOddEven(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int k = 1;
    GetCtrlVal(panel, MEASP_ODDEVENBIT, &k);
    if (k < 1) k = 1;
    // Keeps the shift below within the positive range of int.
    if (k > 30) k = 30;
    const int bit = 1 << (k - 1);
    const int n = ListRows(panel, MEASP_BASE_CONTS);
    for (int r = 0; r < n; ++r) {
        CheckListItem(panel, MEASP_BASE_CONTS, r, (r & bit) == 0);
        CheckListItem(panel, MEASP_CUR_CONTS, r, (r & bit) != 0);
    }
    UpdateMeasSelection();
    return 0;
}

int CVICALLBACK measp_Swap(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    const int n = ListRows(panel, MEASP_BASE_CONTS);
    for (int r = 0; r < n; ++r) {
        // Both marks are read before either is written; otherwise the second write would copy the
        // new state back.
        const int b = ListRowMarked(panel, MEASP_BASE_CONTS, r), c = ListRowMarked(panel, MEASP_CUR_CONTS, r);
        CheckListItem(panel, MEASP_BASE_CONTS, r, c);
        CheckListItem(panel, MEASP_CUR_CONTS, r, b);
    }
    UpdateMeasSelection();
    return 0;
}

int CVICALLBACK measp_GND(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ApplyMeasGroundRule();
    return 0;
}

// ===== The connector popup ===========================================================

void ShowJackPopup(int target) {
    if (MultimeterJackPanel <= 0 || MultimeterPanel <= 0) return;
    // Must be set before the contact list is refreshed, because the refresh reads it to choose
    // whose marks to show.
    MeasJackTarget = target ? 1 : 0;
    // Called directly so that the popup opens with marks for this side, even if the selected
    // connector has not changed.
    measjackp_ClickJack(MultimeterJackPanel, MEASJACKP_JACKS, EVENT_VAL_CHANGED, nullptr, 0, 0);
    InstallPopup(MultimeterJackPanel);
    int top = 0, left = 0, width = 0, listLeft = 0, listWidth = 0;
    GetPanelAttribute(MultimeterPanel, ATTR_TOP, &top);
    GetPanelAttribute(MultimeterPanel, ATTR_LEFT, &left);
    GetPanelAttribute(MultimeterJackPanel, ATTR_WIDTH, &width);
    GetCtrlAttribute(MultimeterPanel, MEASP_BASE_CONTS, ATTR_LEFT, &listLeft);
    GetCtrlAttribute(MultimeterPanel, MEASP_BASE_CONTS, ATTR_WIDTH, &listWidth);
    // Tries the space left of the '+' list with a gap of 8. With the panel at 100, the list at 20
    // and a popup 200 wide this gives -88, so the popup goes to the right edge of the list
    // instead.
    int at = left + listLeft - (width + 8);
    if (at < 0) {
        at = left + listLeft + listWidth;
        int screenHeight = 0, screenWidth = 0;
        GetScreenSize(&screenHeight, &screenWidth);
        if (screenWidth > 0 && at + width > screenWidth) return;  // it keeps its own place
    }
    SetPanelPos(MultimeterJackPanel, top + 12, at);
}

int CVICALLBACK measp_BaseJacks(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ShowJackPopup(0);
    return 0;
}

int CVICALLBACK measp_CurJacks(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ShowJackPopup(1);
    return 0;
}

// Rebuilds the rows for the selected connector, then takes each mark from the target list on the
// main panel. Changing connectors loses nothing, because marks made here were already written
// there.
int CVICALLBACK measjackp_ClickJack(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED || MultimeterPanel <= 0) return 0;
    const std::string jack = CurrentJack();
    FillJackContactList(panel, MEASJACKP_CONTS, jack.c_str());
    const int target = JackListTarget();
    const int n = ListRows(panel, MEASJACKP_CONTS);
    for (int r = 0; r < n; ++r) {
        const bool marked = AnyRowOfMarked(target, ListRowValue(panel, MEASJACKP_CONTS, r));
        CheckListItem(panel, MEASJACKP_CONTS, r, marked ? 1 : 0);
    }
    return 0;
}

int CVICALLBACK measjackp_ClickConts(int panel, int, int event, void*, int, int) {
    if (event != EVENT_MARK_STATE_CHANGE || MultimeterPanel <= 0) return 0;
    const int target = JackListTarget(), other = Other(target);
    const bool coupled = CoupledRows();
    const int n = ListRows(panel, MEASJACKP_CONTS);
    // The whole popup is copied to the target list, not just the clicked row.
    for (int r = 0; r < n; ++r) {
        const int c = ListRowValue(panel, MEASJACKP_CONTS, r);
        int mark = ListRowMarked(panel, MEASJACKP_CONTS, r);
        // A contact listed twice counts as marked if any of its rows is. Otherwise its last row
        // would overwrite what an earlier one had set.
        if (coupled)
            for (int q = 0; q < n && !mark; ++q)
                if (q != r && ListRowValue(panel, MEASJACKP_CONTS, q) == c && ListRowMarked(panel, MEASJACKP_CONTS, q))
                    mark = 1;
        MarkRowsOf(target, c, mark);
        // A marked contact is taken from the other side, while an unmarked one leaves that side as
        // it is.
        if (mark) MarkRowsOf(other, c, 0);
    }
    UpdateMeasSelection();
    return 0;
}

int CVICALLBACK measjackp_SelectAll(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || MultimeterPanel <= 0) return 0;
    const int target = JackListTarget(), other = Other(target);
    const int n = ListRows(panel, MEASJACKP_CONTS);
    for (int r = 0; r < n; ++r) {
        const int c = ListRowValue(panel, MEASJACKP_CONTS, r);
        // Unlike a single click, the bulk selection does not take points away: a contact marked on
        // the other side stays there and is left unmarked here.
        const int mark = AnyRowOfMarked(other, c) ? 0 : 1;
        CheckListItem(panel, MEASJACKP_CONTS, r, mark);
        MarkRowsOf(target, c, mark);
    }
    UpdateMeasSelection();
    return 0;
}

// Clears only the contacts of the connector shown; marks of other connectors in the target list
// stay.
int CVICALLBACK measjackp_UnSelect(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || MultimeterPanel <= 0) return 0;
    const int target = JackListTarget();
    const int n = ListRows(panel, MEASJACKP_CONTS);
    for (int r = 0; r < n; ++r) {
        CheckListItem(panel, MEASJACKP_CONTS, r, 0);
        MarkRowsOf(target, ListRowValue(panel, MEASJACKP_CONTS, r), 0);
    }
    UpdateMeasSelection();
    return 0;
}

int CVICALLBACK measjackp_Close(int, int, int event, void*, int, int) {
    // The argument 0 removes just the topmost popup, not all of them.
    if (event == EVENT_COMMIT) RemovePopup(0);
    return 0;
}

// Returns the labels of the marked rows in list order, or nothing if the panel is missing. It
// works by row, so chain rows keep their prefix and a contact marked in two rows appears twice.
std::vector<std::string> MultimeterMarkedRows(int list) {
    std::vector<std::string> names;
    int rows = 0;
    if (MultimeterPanel <= 0 || GetNumListItems(MultimeterPanel, list, &rows) < 0) return names;
    for (int r = 0; r < rows; ++r) {
        int checked = 0;
        IsListItemChecked(MultimeterPanel, list, r, &checked);
        if (!checked) continue;
        char label[128] = "";
        GetLabelFromIndex(MultimeterPanel, list, r, label);
        names.push_back(label);
    }
    return names;
}
