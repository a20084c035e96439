// The channel list (pick one instrument channel, or copy one's contact name),
// the chain builder, the range builder of point pairs and the one-point
// chains of the unused contacts. The builders know no connectors: the step
// editor's request fills their rings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"

// Runs a channel list that waits for an answer, and popups that turn connectors and contacts into
// text lines or table rows. The list side pumps events until a callback sets ChannelPickResult,
// then hides the panel and maps that value to a channel or a flag. The builders do not wait: a
// Show function stores the PointPickRequest pointer in the panel's callback data and installs the
// popup, and later callbacks fetch it from there. Create and close callbacks clear the pointer
// before removing the popup, so a null pointer means no request is active. The request must
// therefore stay alive until its popup is closed.
int32_t ChannelPickResult = 0;
// A panel handle stays 0 until Load succeeds for the first time; after that the same loaded panel
// is reused, so its controls keep their old contents until the Show code resets them.
int ChannelSelectPanel = 0;
int CreateChainPanel = 0;
int CreateRangePanel = 0;

namespace {

// The connector values of the range built last (-1 none), offered again.
int g_lastRangeConnectors[2] = {-1, -1};

// The names are registered before the first LoadPanel call in Load. The static flag makes repeated
// calls free, since Load comes here once for each panel it still has to load.
void RegisterCallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    RegisterShellUiCallbacks();
    UiRegisterPanelCallback("panel_CancelOnLostFocus", panel_CancelOnLostFocus);
    UiRegisterCtrlCallback("panel_CtrlShortcut", panel_CtrlShortcut);
    UiRegisterCtrlCallback("selcp_OK", selcp_OK);
    UiRegisterCtrlCallback("selcp_Cancel", selcp_Cancel);
    UiRegisterCtrlCallback("selcp_ListBox", selcp_ListBox);
    UiRegisterCtrlCallback("selcp_Model", selcp_Model);
    UiRegisterCtrlCallback("choneAdd", choneAdd);
    UiRegisterCtrlCallback("choneCreate", choneCreate);
    UiRegisterCtrlCallback("choneListChange", choneListChange);
    UiRegisterCtrlCallback("chdiapClose", chdiapClose);
    UiRegisterCtrlCallback("chdiapCreate", chdiapCreate);
    UiRegisterCtrlCallback("chdiapChange", chdiapChange);
    UiRegisterCtrlCallback("chdiapListChange", chdiapListChange);
    UiRegisterCtrlCallback("unusedp_Create1Pchains", unusedp_Create1Pchains);
    UiRegisterCtrlCallback("unusedp_Close", unusedp_Close);
}

// Returns the cached handle when there is one. A failed load passes the error value on and leaves
// the handle untouched, so the next call tries again.
int Load(int* handle, int panelId) {
    if (*handle > 0) return *handle;
    RegisterCallbacks();
    int p = LoadPanel(0, "QRX.uir", panelId);
    if (p > 0) *handle = p;
    return p;
}

// Null is returned both when the attribute can't be read and when no request is stored; callers
// treat the two alike and do nothing.
PointPickRequest* RequestOf(int panel) {
    void* data = nullptr;
    if (GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data) < 0) return nullptr;
    return static_cast<PointPickRequest*>(data);
}

// Only the panel's reference is cleared. The request itself is not freed here, so a caller that
// fetched the pointer earlier can go on using it.
void DropRequest(int panel) {
    SetPanelAttribute(panel, ATTR_CALLBACK_DATA, static_cast<void*>(nullptr));
}

// Splits at '\n' and removes one '\r' before it. Empty lines in the middle are kept, but a final
// line break adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The index -1 puts the line after the last one.
void AppendLine(int panel, int control, const std::string& line) {
    InsertTextBoxLine(panel, control, -1, line.c_str());
}

// The label of the ring's selected item; false when it has none.
// A connector ring's item: the name is its label's first word (the editor
// may mark a connector after a blank).
std::string ConnectorName(const std::string& label) { return label.substr(0, label.find(' ')); }

bool SelectedLabel(int panel, int control, std::string* label, int* value) {
    int count = 0, index = -1;
    if (GetNumListItems(panel, control, &count) < 0 || count <= 0) return false;
    if (GetCtrlIndex(panel, control, &index) < 0 || index < 0) return false;
    int length = 0;
    GetLabelLengthFromIndex(panel, control, index, &length);
    // One byte more than the label is reserved for the terminating zero. The string is then cut at
    // that zero, so the result carries no padding that would spoil comparisons or joins.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    GetLabelFromIndex(panel, control, index, text.data());
    text.resize(std::strlen(text.c_str()));
    *label = text;
    if (value) {
        *value = 0;
        GetValueFromIndex(panel, control, index, value);
    }
    return true;
}

// ---- the channel list ----------------------------------------------------

bool GroupHasChannels(int g) {
    // A group counts once one of its records is present, has a positive channel count and has a
    // channel array; null entries are passed over.
    for (int i = 0; i < InstrTypeGroupSizes[g]; ++i)
        if (InstrTypeGroups[g][i] && InstrTypeGroups[g][i]->chanCount > 0 && InstrTypeGroups[g][i]->chans) return true;
    return false;
}

// The first record speaks for the whole group. An empty group or a null first record gives "", so
// callers never receive null.
const char* GroupName(int g) {
    return InstrTypeGroupSizes[g] > 0 && InstrTypeGroups[g] && InstrTypeGroups[g][0] ? InstrTypeGroups[g][0]->typeName
                                                                                   : "";
}

// The list ends at a null pointer or at an empty string, whichever comes first. A null list
// matches nothing, which leaves the first group preselected in RunChannelPanel.
bool NameListed(const char* name, const char* const* names) {
    if (!names) return false;
    for (; *names && **names; ++names)
        if (std::strcmp(*names, name) == 0) return true;
    return false;
}

// Shows SELCP in either mode and waits for its result.
int RunChannelPanel(const char* const* names, bool listMode) {
    // Returns -1 when the panel can't be loaded, otherwise the value the callbacks left: 1 for a
    // pick, 2 for a copied name, -1 for cancel. It is 0 only when TerminationSignal ended the
    // wait.
    const int p = Load(&ChannelSelectPanel, SELCP);
    if (p <= 0) return -1;
    SetPanelAttribute(p, ATTR_TITLE, listMode ? "Список каналов" : "Выбор канала");
    // The visibility of the cancel button also carries the mode: selcp_ListBox reads it back to
    // decide between picking a channel and copying its name. Changing it for looks alone would
    // change what a click does.
    SetCtrlAttribute(p, SELCP_CANCEL, ATTR_VISIBLE, listMode ? 0 : 1);
    // Cleared up front so that closing the list without copying leaves no channel from an earlier
    // run. In pick mode SelectChannel overwrites it in any case.
    if (listMode) LastPickedChannel = nullptr;
    ClearListCtrl(p, SELCP_MODEL);
    int items = 0, preselect = -1;
    for (int g = 0; g < InstrTypeGroupCount && g < INSTR_TYPE_GROUP_MAX; ++g) {
        if (listMode && !GroupHasChannels(g)) continue;
        const char* name = GroupName(g);
        InsertListItem(p, SELCP_MODEL, -1, name, name);
        // The position is taken from items and not from g, because list mode leaves out groups
        // without channels. If groups 0 and 2 have channels and group 1 has none, group 2 is item
        // 1. The first match wins.
        if (preselect < 0 && NameListed(name, names)) preselect = items;
        ++items;
    }
    if (items > 0) SetCtrlIndex(p, SELCP_MODEL, preselect < 0 ? 0 : preselect);
    // Called directly so that the channel list matches the group selected just above before the
    // panel appears. With no items it only empties the list.
    selcp_Model(p, SELCP_MODEL, EVENT_COMMIT, nullptr, 0, 0);
    // Reset before the panel is shown, as a value left from the previous run would end the wait
    // loop at once.
    ChannelPickResult = 0;
    DisplayPanel(p);
    while (ChannelPickResult == 0 && !TerminationSignal.load()) PumpEventsWait(kPumpWaitSlice);
    // Hiding takes the focus away, and SELCP cancels on a lost focus.
    const int result = ChannelPickResult;
    HidePanel(p);
    ChannelPickResult = result;
    return result;
}

// ---- the builders ----------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Both comparisons follow the UutNamesCaseSensitive setting, so with it off "x1" and "X1" are
// meant to count as one connector when a chain point is grown.
int NamesCompare(const char* a, const char* b) {
    return UutNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

// The step of a range: its integer value, 0 or unreadable counting as 1.
int StepValue(const std::string& text) {
    // strtol accepts a sign, so the "+2" written by chdiapListChange reads as 2 and "-1" as -1.
    int v = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return v == 0 ? 1 : v;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One end of a range, split so that the number can be stepped while the connector and the letter
// stay fixed.
struct RangePoint {
    std::string connector;
    char letter = 0;  // 0: the contact is a plain number
    long number = 0;
};

// Accepts a number or one leading character followed by a digit: "12" gives letter 0 and number
// 12, "A7" gives 'A' and 7, while "A" and "AB3" are refused. Reading stops at the first non-digit
// after the number. On failure the connector may already be stored, so the output is usable only
// after true.
bool ReadRangeContact(const std::string& connector, const std::string& contact, RangePoint* out) {
    if (connector.empty() || contact.empty()) return false;
    out->connector = connector;
    if (IsDigit(contact[0])) {
        out->letter = 0;
        out->number = std::strtol(contact.c_str(), nullptr, 10);
        return true;
    }
    if (contact.size() < 2 || !IsDigit(contact[1])) return false;
    out->letter = contact[0];
    out->number = std::strtol(contact.c_str() + 1, nullptr, 10);
    return true;
}

// The number comes as an argument, not from the point, so one parsed point serves all steps:
// letter 'A', connector "X2" and number 9 give "X2:A9" followed by the given ending.
std::string PointText(const RangePoint& p, long number, const char* end) {
    char buf[128];
    if (p.letter) std::snprintf(buf, sizeof buf, "%s:%c%ld%s", p.connector.c_str(), p.letter, number, end);
    else std::snprintf(buf, sizeof buf, "%s:%ld%s", p.connector.c_str(), number, end);
    return buf;
}

// Only lengthens; a string already at or over the width is left as it is.
void Pad(std::string& s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
}

}  // namespace

// ===== The channel list ====================================================

int LoadChannelPanels() {
    // A positive result means that both panels are loaded. The second one is not tried when the
    // first fails.
    if (Load(&ChannelSelectPanel, SELCP) <= 0) return ChannelSelectPanel;
    return Load(&UnusedContactsPanel, UNUSEDP);
}

// The selection is read after the panel is hidden, which works because the panel stays loaded. The
// result is null on cancel, on termination, with nothing selected, or when the selected line holds
// a null value, as header lines do. LastPickedChannel is set to the same answer, so a cancelled
// pick clears it.
ChannelRecord* SelectChannel(const char* const* typeNames) {
    ChannelRecord* answer = nullptr;
    if (RunChannelPanel(typeNames, false) == 1) {
        int index = -1;
        if (GetCtrlIndex(ChannelSelectPanel, SELCP_LISTBOX, &index) >= 0 && index >= 0) {
            void* value = nullptr;
            GetValueFromIndex(ChannelSelectPanel, SELCP_LISTBOX, index, &value);
            answer = static_cast<ChannelRecord*>(value);
        }
    }
    LastPickedChannel = answer;
    return answer;
}

int ShowChannelList(const char* const* typeNames) {
    // Only 2, set when a name was copied, counts as success; closing through OK gives 1 and so
    // returns 0 here.
    return RunChannelPanel(typeNames, true) == 2 ? 1 : 0;
}

int selcp_Model(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Cleared before the group count is checked, so an empty group list can't leave the channels
    // of an earlier run on show.
    ClearListCtrl(panel, SELCP_LISTBOX);
    int count = 0;
    if (GetNumListItems(panel, control, &count) < 0 || count <= 0) return 0;
    char name[128] = "";
    GetCtrlVal(panel, control, name);
    FillChannelListBox(panel, SELCP_LISTBOX, name);
    return 0;
}

int selcp_ListBox(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int index = -1;
    if (GetCtrlIndex(panel, control, &index) < 0 || index < 0) return 0;
    void* value = nullptr;
    GetValueFromIndex(panel, control, index, &value);
    auto* channel = static_cast<ChannelRecord*>(value);
    if (!channel) return 0;  // a header line
    // The default is pick mode if the attribute can't be read, so the clipboard is touched only
    // when the button is known to be hidden.
    int cancelShown = 1;
    GetCtrlAttribute(panel, SELCP_CANCEL, ATTR_VISIBLE, &cancelShown);
    if (!cancelShown) {
        // The channel is recorded and copied before the result is set, as the result is what lets
        // the wait loop end.
        LastPickedChannel = channel;
        ClipboardPutText(channel->uutName);
        SetClipboardLocaleRu();
        ChannelPickResult = 2;
    } else {
        ChannelPickResult = 1;
    }
    return 0;
}

int selcp_OK(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ChannelPickResult = 1;
    return 0;
}

int selcp_Cancel(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ChannelPickResult = -1;
    return 0;
}

// ===== The chain builder ====================================================

int ShowCreateChainPanel(PointPickRequest* request) {
    // Returns 0 once the popup is installed, not when the user is done; -1 means no panel or no
    // request. The answer arrives later through choneCreate.
    const int p = Load(&CreateChainPanel, CHONE);
    if (p <= 0 || !request) return -1;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(request));
    char first[64];
    // A negative chainNumber means chains without numbers. Otherwise it is the last number used,
    // so 4 starts the line as "№5 = ;".
    if (request->chainNumber < 0) std::snprintf(first, sizeof first, ";");
    else std::snprintf(first, sizeof first, "№%d = ;", request->chainNumber + 1);
    ResetTextBox(p, CHONE_TEXT, first);
    if (request->fillConnectors) request->fillConnectors(p, CHONE_LISTX1, 1);
    ProcessSystemEvents();
    int count = 0;
    if (GetNumListItems(p, CHONE_LISTX1, &count) >= 0 && count > 0) SetCtrlIndex(p, CHONE_LISTX1, 0);
    // Run by hand with the request already stored, since the callback ignores a panel without one.
    // It copies the first connector into its text field and loads the contacts that belong to it.
    choneListChange(p, CHONE_LISTX1, EVENT_VAL_CHANGED, nullptr, 0, 0);
    InstallPopup(p);
    return 0;
}

int choneListChange(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    PointPickRequest* request = RequestOf(panel);
    if (!request) return 0;
    std::string label;
    int value = 0;
    if (control == CHONE_LISTX1) {
        if (!SelectedLabel(panel, CHONE_LISTX1, &label, &value)) {
            // With the connector field empty choneAdd does nothing, so no point can be added from
            // an empty ring.
            SetCtrlVal(panel, CHONE_X1, "");
            return 0;
        }
        SetCtrlVal(panel, CHONE_X1, ConnectorName(label).c_str());
        if (request->fillContacts) request->fillContacts(panel, CHONE_LISTX1_C1, value);
        // Redirecting control makes a connector change fall through to the contact step, so the
        // contact field follows the newly filled ring and doesn't keep a contact of the former
        // connector.
        control = CHONE_LISTX1_C1;
    }
    if (control == CHONE_LISTX1_C1) {
        // Without a contact the field is emptied, and choneAdd then adds the connector alone.
        if (!SelectedLabel(panel, CHONE_LISTX1_C1, &label, nullptr)) label.clear();
        SetCtrlVal(panel, CHONE_X1_C1, label.c_str());
    }
    return 0;
}

// The chain line with one more point: a contact of the same connector as the
// last point grows that point ("X1:1/2"), another connector starts a new one.
std::string ChainLineAddPoint(const std::string& text, const std::string& connector, const std::string& contact) {
    if (connector.empty()) return text;
    // The new point goes before the first ';', with blanks in front of it dropped; the line is
    // closed with a fresh ';' at the end. An empty line simply becomes the point itself.
    size_t at = text.find(';');
    if (at == std::string::npos) at = text.size();
    while (at > 0 && IsBlank(text[at - 1])) --at;
    std::string head = text.substr(0, at);
    std::string add = contact.empty() ? connector : connector + ":" + contact;
    if (at > 0) {
        // Right after the equals sign the point is the first of its chain and takes a blank, not a
        // comma: "№5 = ;" becomes "№5 = X1:1;".
        if (text[at - 1] == '=') {
            head += ' ';
        } else {
            // Walks back over the contacts of the last point to its colon, then over the connector
            // name to the blank before it. In "X1:1/2;" the colon is at index 2 and the name is
            // "X1": adding contact 3 of X1 gives "X1:1/2/3;", adding contact 3 of X2 gives
            // "X1:1/2, X2:3;".
            size_t j = at;
            while (j > 0 && text[j - 1] != ':' && !IsBlank(text[j - 1])) --j;
            const bool colon = j > 0 && text[j - 1] == ':';
            if (colon || j == 0) {
                size_t end = colon ? j - 1 : at;
                size_t begin = end;
                while (begin > 0 && !IsBlank(text[begin - 1])) --begin;
                std::string last = text.substr(begin, end - begin);
                // A connector alone after a point of its own connector is a
                // point of its own: a "/" with nothing after it names nothing.
                if (!contact.empty() && NamesCompare(last.c_str(), connector.c_str()) == 0) {
                    head += '/';
                    add = contact;
                } else {
                    head += ", ";
                }
            } else {
                head += ", ";
            }
        }
    }
    return head + add + ";";
}

int choneAdd(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !RequestOf(panel)) return 0;
    std::string connector = CtrlText(panel, CHONE_X1);
    std::string contact = CtrlText(panel, CHONE_X1_C1);
    if (connector.empty()) return 0;
    ResetTextBox(panel, CHONE_TEXT, ChainLineAddPoint(CtrlText(panel, CHONE_TEXT), connector, contact).c_str());
    return 0;
}

int choneCreate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PointPickRequest* request = RequestOf(panel);
    if (!request) return 0;
    // The lines are taken from the text box, which may hold more than one, and each is appended to
    // the target. The change is recorded once after the last of them.
    for (const std::string& line : Lines(CtrlText(panel, CHONE_TEXT)))
        AppendLine(request->panel, request->textCtrl, line);
    RecordToolTextChange(request->panel, request->textCtrl);
    DropRequest(panel);
    RemovePopup(0);
    return 0;
}

int chdiapClose(int panel, int, int event, void*, int, int) {
    // The request check keeps a repeated commit from removing another popup, because
    // RemovePopup(0) takes away the topmost one whichever it is.
    if (event != EVENT_COMMIT || !RequestOf(panel)) return 0;
    DropRequest(panel);
    RemovePopup(0);
    return 0;
}

// ===== The range builder ====================================================

int ShowCreateRangePanel(PointPickRequest* request) {
    // Unlike the chain builder this returns the panel handle on success, and -1 when there is no
    // panel or no request.
    const int p = Load(&CreateRangePanel, CHDIAP);
    if (p <= 0 || !request) return -1;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(request));
    ResetTextBox(p, CHDIAP_TEXT, "");
    // Dimmed until chdiapChange finds that both ends can be read.
    SetCtrlAttribute(p, CHDIAP_CREATE, ATTR_DIMMED, 1);
    if (request->fillConnectors) {
        request->fillConnectors(p, CHDIAP_LISTX1, 2);
        request->fillConnectors(p, CHDIAP_LISTX2, 2);
    }
    ProcessSystemEvents();
    // The connectors of the range built last when they are still listed;
    // else the first and, as the second, the next one.
    for (int ring : {CHDIAP_LISTX1, CHDIAP_LISTX2}) {
        const bool second = ring == CHDIAP_LISTX2;
        int count = 0, index = -1;
        if (GetNumListItems(p, ring, &count) >= 0 && count > 0) {
            const int last = second ? g_lastRangeConnectors[1] : g_lastRangeConnectors[0];
            // A remembered value is looked up again because the ring may be filled differently
            // this time. If it is gone, the first ring falls back to item 0 and the second to item
            // 1, or to 0 when only one connector is listed.
            if (last < 0 || GetIndexFromValue(p, ring, &index, last) < 0 || index < 0)
                index = second && count > 1 ? 1 : 0;
            SetCtrlIndex(p, ring, index);
        }
        chdiapListChange(p, ring, EVENT_VAL_CHANGED, nullptr, 0, 0);
    }
    InstallPopup(p);
    return p;
}

int chdiapListChange(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    PointPickRequest* request = RequestOf(panel);
    if (!request) return 0;
    if (control == CHDIAP_LISTSTEP1 || control == CHDIAP_LISTSTEP2) {
        int step = 1;
        GetCtrlVal(panel, control, &step);
        char text[32];
        // Positive steps get a sign for display, such as "+2". Zero shows as "+0", but StepValue
        // counts it as 1.
        std::snprintf(text, sizeof text, step < 0 ? "%d" : "+%d", step);
        SetCtrlVal(panel, control == CHDIAP_LISTSTEP1 ? CHDIAP_STEP1 : CHDIAP_STEP2, text);
    } else {
        const bool first = control == CHDIAP_LISTX1 || control == CHDIAP_LISTX1_C1;
        const int connectorRing = first ? CHDIAP_LISTX1 : CHDIAP_LISTX2;
        const int contactRing = first ? CHDIAP_LISTX1_C1 : CHDIAP_LISTX2_C1;
        std::string label;
        int value = 0;
        // A connector change first refills the contact ring of its own side and then goes on to
        // copy that ring's selected contact, so both text fields change before the preview is
        // rebuilt. The other side stays as it is.
        if (control == connectorRing) {
            if (!SelectedLabel(panel, connectorRing, &label, &value)) return 0;
            SetCtrlVal(panel, first ? CHDIAP_X1 : CHDIAP_X2, ConnectorName(label).c_str());
            if (request->fillContacts) request->fillContacts(panel, contactRing, value);
        } else if (control != contactRing) {
            return 0;
        }
        if (!SelectedLabel(panel, contactRing, &label, nullptr)) return 0;
        SetCtrlVal(panel, first ? CHDIAP_X1_C1 : CHDIAP_X2_C1, label.c_str());
    }
    return chdiapChange(panel, control, EVENT_VAL_CHANGED, nullptr, 0, 0);
}

// Builds count lines, or none if either end can't be read or count is not positive. The first pair
// is unstepped. With X1 contact 1 step +1, X2 contact A5 step -1, count 2 and chainNumber 8, the
// pairs are "X1:1, X2:A5;" and "X1:2, X2:A4;", numbered 9 and 10.
std::vector<std::string> RangeLines(const std::string& x1, const std::string& c1, const std::string& step1,
                                    const std::string& x2, const std::string& c2, const std::string& step2,
                                    int count, int chainNumber) {
    RangePoint a, b;
    if (!ReadRangeContact(x1, c1, &a) || !ReadRangeContact(x2, c2, &b)) return {};
    const int s1 = StepValue(step1), s2 = StepValue(step2);
    std::vector<std::string> numbers, firsts, seconds;
    size_t numberWidth = 0;
    for (int i = 0; i < count; ++i) {
        std::string number;
        if (chainNumber >= 0) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "%s%d = ", "№", chainNumber + 1 + i);
            number = buf;
        }
        // The widest number is known only after the whole loop, hence the separate padding passes:
        // "№9 = " gets one more blank so that its point starts under that of "№10 = ". The second
        // pass does the same for the second points.
        numberWidth = std::max(numberWidth, number.size());
        numbers.push_back(number);
        firsts.push_back(PointText(a, a.number + static_cast<long>(i) * s1, ", "));
        seconds.push_back(PointText(b, b.number + static_cast<long>(i) * s2, ";"));
    }
    size_t headWidth = 0;
    for (int i = 0; i < count; ++i) {
        Pad(numbers[i], numberWidth);
        numbers[i] += firsts[i];
        headWidth = std::max(headWidth, numbers[i].size());
    }
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        Pad(numbers[i], headWidth);
        lines.push_back(numbers[i] + seconds[i]);
    }
    return lines;
}

int chdiapChange(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED && event != EVENT_COMMIT) return 0;
    PointPickRequest* request = RequestOf(panel);
    if (!request) return 0;
    int count = 0;
    GetCtrlVal(panel, CHDIAP_N, &count);
    std::vector<std::string> lines =
        RangeLines(CtrlText(panel, CHDIAP_X1), CtrlText(panel, CHDIAP_X1_C1), CtrlText(panel, CHDIAP_STEP1),
                   CtrlText(panel, CHDIAP_X2), CtrlText(panel, CHDIAP_X2_C1), CtrlText(panel, CHDIAP_STEP2), count,
                   request->chainNumber);
    RangePoint probe;
    // Validity is tested apart from the lines because an empty list can also come from a count of
    // 0. Then Create stays enabled although the preview is empty.
    const bool valid = ReadRangeContact(CtrlText(panel, CHDIAP_X1), CtrlText(panel, CHDIAP_X1_C1), &probe) &&
                       ReadRangeContact(CtrlText(panel, CHDIAP_X2), CtrlText(panel, CHDIAP_X2_C1), &probe);
    ResetTextBox(panel, CHDIAP_TEXT, "");
    SetCtrlAttribute(panel, CHDIAP_CREATE, ATTR_DIMMED, valid ? 0 : 1);
    if (!valid) return 0;
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    ResetTextBox(panel, CHDIAP_TEXT, text.c_str());
    return 0;
}

int chdiapCreate(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PointPickRequest* request = RequestOf(panel);
    if (!request) return 0;
    // Rebuilds the preview from the fields first, so the lines used below match the current fields
    // and not an older or edited text.
    chdiapChange(panel, control, EVENT_VAL_CHANGED, nullptr, 0, 0);
    const std::vector<std::string> lines = Lines(CtrlText(panel, CHDIAP_TEXT));
    for (int k = 0; k < 2; ++k) {
        std::string label;
        // SelectedLabel leaves the value untouched when it fails early, so without the reset to -1
        // an outdated connector would be offered next time.
        if (!SelectedLabel(panel, k ? CHDIAP_LISTX2 : CHDIAP_LISTX1, &label, &g_lastRangeConnectors[k]))
            g_lastRangeConnectors[k] = -1;
    }
    // A textCtrl of 0 selects the table as the target: each pair becomes one row with its points
    // in column1 and column2. Otherwise the lines go to the text control as they are.
    if (request->textCtrl == 0) {
        const int tp = request->panel, table = request->tableCtrl;
        Point active{0, 0};
        GetActiveTableCell(tp, table, &active);
        int rows = 0;
        GetNumTableRows(tp, table, &rows);
        int r = active.y;
        // An active cell outside the table, such as row 0, means the new rows go to the end.
        if (r < 1 || r > rows) r = rows + 1;
        for (const std::string& line : lines) {
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            // The points lie between '=', ',' and ';', and the padding blanks around them are
            // trimmed: "№9 =  X1:1, X2:A5;" gives "X1:1" and "X2:A5". The chain number is not
            // carried into the table.
            size_t p1 = eq + 1;
            while (p1 < line.size() && IsBlank(line[p1])) ++p1;
            size_t comma = line.find(',', p1);
            if (comma == std::string::npos) continue;
            std::string first = line.substr(p1, comma - p1);
            while (!first.empty() && IsBlank(first.back())) first.pop_back();
            size_t p2 = comma + 1;
            while (p2 < line.size() && IsBlank(line[p2])) ++p2;
            size_t semi = line.find(';', p2);
            std::string second = line.substr(p2, semi == std::string::npos ? std::string::npos : semi - p2);
            while (!second.empty() && IsBlank(second.back())) second.pop_back();
            // Read again for each line, since the previous round added a row and may have deleted
            // one.
            GetNumTableRows(tp, table, &rows);
            InsertTableRows(tp, table, r > rows ? -1 : r, 1, VAL_USE_MASTER_CELL_TYPE);
            SetTableCellVal(tp, table, MakePoint(request->column1, r), first.c_str());
            SetTableCellVal(tp, table, MakePoint(request->column2, r), second.c_str());
            ++r;
            // The empty row a table keeps at its end gives way to the new one.
            GetNumTableRows(tp, table, &rows);
            int columns = 0;
            GetNumTableColumns(tp, table, &columns);
            // r is already past the new row here, so r <= rows means that the last row is a
            // different one and may be checked. With one empty row and the cursor on it, the first
            // pair is inserted at 1 and the empty row, now 2, is deleted; the second pair is then
            // appended, and as r is 3 with 2 rows no check follows.
            bool empty = rows > 1 && r <= rows;
            for (int c = 1; empty && c <= columns; ++c) {
                char cell[512] = "";
                int type = 0;
                GetTableCellAttribute(tp, table, MakePoint(c, rows), ATTR_CELL_TYPE, &type);
                // Cells of other types are skipped, so a last row whose string cells are all blank
                // still counts as empty.
                if (type != VAL_CELL_STRING) continue;
                GetTableCellVal(tp, table, MakePoint(c, rows), cell);
                if (cell[0]) empty = false;
            }
            if (empty) DeleteTableRows(tp, table, rows, 1);
        }
    } else {
        for (const std::string& line : lines) AppendLine(request->panel, request->textCtrl, line);
        RecordToolTextChange(request->panel, request->textCtrl);
    }
    DropRequest(panel);
    RemovePopup(0);
    return 0;
}

// ===== The unused contacts ===================================================

int unusedp_Create1Pchains(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PointPickRequest* request = RequestOf(panel);
    if (!request) return 0;
    // The request was fetched before this, so it stays usable below. The text is read after the
    // popup is gone, as removing it doesn't unload the panel.
    DropRequest(panel);
    RemovePopup(0);
    for (const std::string& line : Lines(CtrlText(panel, UNUSEDP_TEXT))) {
        // Empty lines and lines that start with a blank or control character are not contacts. The
        // unsigned cast matters where char is signed: bytes above 127, as in Cyrillic names, would
        // be negative and their lines skipped.
        if (line.empty() || static_cast<unsigned char>(line[0]) <= ' ') continue;
        char out[600];
        if (request->chainNumber >= 0) {
            // The request's own counter moves on, unlike in the other two builders, and ends at
            // the last number used: from 4, the contacts "X1:3" and "X1:7" give "№5 = X1:3;" and
            // "№6 = X1:7;". A negative value stays as it is and gives lines without numbers.
            ++request->chainNumber;
            std::snprintf(out, sizeof out, "№%d = %s;", request->chainNumber, line.c_str());
        } else {
            std::snprintf(out, sizeof out, "%s;", line.c_str());
        }
        AppendLine(request->panel, request->textCtrl, out);
    }
    RecordToolTextChange(request->panel, request->textCtrl);
    return 0;
}

int unusedp_Close(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !RequestOf(panel)) return 0;
    DropRequest(panel);
    RemovePopup(0);
    return 0;
}
