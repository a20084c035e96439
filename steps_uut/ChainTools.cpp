// The chain-list editor's tools: the automatic chain search with the
// connector and contact lists it picks the reference point from, the
// renumbering of a chain list, and chain lists from imported tables.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "stepTranslateCha.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// Runs the chain-list editor's tools: the automatic chain search, the renumbering, the multimeter
// start and the building of chain lists from imported tables. The two dialogs share one pattern:
// the panel is loaded once and its handle kept, WaitPopupResult pumps events, and a button
// callback sets the file-level result that ends the wait. The tool then changes the editor's text
// box and calls RecordToolTextChange. Renumbering reads the text twice, first to learn the new
// numbers and then to rewrite references. Imported tables are turned into chains of points, which
// WriteChainLine prints in the chain-list language.
int g_afp = 0;
// Set by afp_Start and afp_Cancel while WaitPopupResult is pumping events, which is why the wait
// takes it by reference.
int g_afpResult = 0;

// A popup shown modal until its buttons set `result` (1 accepted, -1
// cancelled); the result.
int WaitPopupResult(int panel, int& result) {
    // The variable still holds the answer of the previous showing; without the reset the loop
    // would end at once.
    result = 0;
    InstallPopup(panel);
    while (result == 0 && !TerminationSignal.load()) PumpEventsWait(kPumpWaitSlice);
    RemovePopup(0);
    return result;
}

// Null for an index outside the main instrument's channels or when there is no instrument. The
// callers that use the result unchecked loop within chanCount.
const ChannelRecord* MainChan(int32_t c) {
    return instr6483 && c >= 0 && c < instr6483->chanCount ? &instr6483->chans[c] : nullptr;
}

// The connector part of a UUT name ("X1" of "X1:5").
bool ConnectorOf(const char* name, char* out, size_t size) {
    // The first colon divides the name. Without one the result is false and out is left as it was;
    // a connector longer than the buffer is cut to fit.
    const char* colon = std::strchr(name, ':');
    if (!colon) return false;
    std::snprintf(out, size, "%.*s", static_cast<int>(colon - name), name);
    return true;
}

// A choice in the connector list copies its name to the field and refills the contact list, and
// the code then goes on to the contact part, since the old pin no longer applies. A choice in the
// contact list runs that second part alone.
void PickFromLists(int panel, int control) {
    if (control == AFP_LISTX1) {
        int index = -1, jack = -1;
        GetCtrlIndex(panel, AFP_LISTX1, &index);
        if (index >= 0 && GetValueFromIndex(panel, AFP_LISTX1, index, &jack) >= 0) {
            char label[256] = "";
            GetLabelFromIndex(panel, AFP_LISTX1, index, label);
            SetCtrlVal(panel, AFP_X1, label);
            FillPairContactList(panel, AFP_LISTX1_C1, jack);
        }
    }
    int index = -1;
    GetCtrlIndex(panel, AFP_LISTX1_C1, &index);
    // With nothing selected the empty text is written, which clears a pin left from another
    // connector.
    char pin[256] = "";
    if (index >= 0) GetLabelFromIndex(panel, AFP_LISTX1_C1, index, pin);
    SetCtrlVal(panel, AFP_X1_C1, pin);
}

// The reference point and the matrix check exclude each other: whichever is switched on dims the
// other, and the point's fields are enabled just while the reference point is in use. It has to
// run after either box changes and when the dialog opens.
void DimBasePoint(int panel) {
    int base = 0, mx = 0;
    GetCtrlVal(panel, AFP_USEBASEPOINT, &base);
    GetCtrlVal(panel, AFP_MXCHECK, &mx);
    SetCtrlAttribute(panel, AFP_MXCHECK, ATTR_DIMMED, base);
    SetCtrlAttribute(panel, AFP_USEBASEPOINT, ATTR_DIMMED, mx);
    for (int c : {AFP_X1, AFP_X1_C1, AFP_LISTX1, AFP_LISTX1_C1}) SetCtrlAttribute(panel, c, ATTR_DIMMED, base ? 0 : 1);
}

}  // namespace

// Lists the connectors with at least minimum contacts that the main instrument reaches through a
// channel with a UUT name. The item's value is the jack index, which readers of the list use to
// find the connector again, so it must not be replaced by a position.
int FillPairConnectorList(int panel, int control, int minimum) {
    ClearListCtrl(panel, control);
    int inserted = 0;
    for (int32_t j = 0; j < JackCount; ++j) {
        if (JackTable[j].contactCount < minimum) continue;
        bool wired = false;
        for (int32_t c = 0; !wired && instr6483 && c < instr6483->chanCount; ++c) {
            const ChannelRecord* ch = MainChan(c);
            wired = ch->contactIndex >= 0 && ch->contactIndex < ContactCount && ch->uutName[0] &&
                    ContactTable[ch->contactIndex].jack == j;
        }
        if (wired) InsertListItem(panel, control, -1, JackTable[j].name, j), ++inserted;
    }
    return inserted;
}

// Fills the list as usual and then relabels the connectors that the text mentions. The value stays
// the jack index, so the longer label does not disturb a lookup by value. A null text counts as
// empty.
int FillDescribedConnectorList(int panel, int control, int minimum, const char* text) {
    const int inserted = FillPairConnectorList(panel, control, minimum);
    const std::string t = text ? text : "";
    for (int k = 0; k < inserted; ++k) {
        int jack = -1;
        GetValueFromIndex(panel, control, k, &jack);
        if (jack < 0 || jack >= JackCount) continue;
        const std::string name = JackTable[jack].name;
        bool named = false;
        // A bare find is not enough, as "X1" also occurs in "XX1:5" and "X10:5". The name counts
        // when a blank, a control character, a comma, "=" or "(" stands before it, or the text
        // starts there, and a colon follows it. After a false hit the search goes on one character
        // further.
        for (size_t at = t.find(name); !named && at != std::string::npos; at = t.find(name, at + 1)) {
            const unsigned char before = at ? static_cast<unsigned char>(t[at - 1]) : ' ';
            named = (before <= ' ' || before == ',' || before == '=' || before == '(') && at + name.size() < t.size() &&
                    t[at + name.size()] == ':';
        }
        if (named) ReplaceListItem(panel, control, k, (name + " (в описании)").c_str(), jack);
    }
    return inserted;
}

// Looks at number signs followed by digits anywhere outside comment lines, so references inside
// relay bodies count as well as chain heads. A text without any gives 0.
int HighestChainNumberInText(const char* text) {
    int highest = 0;
    bool lineStart = true, comment = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\n') {
            lineStart = true;
            comment = false;
            continue;
        }
        // A semicolon opens a comment just as the first character of a line; elsewhere it is
        // ordinary text here.
        if (lineStart && *p == ';') comment = true;
        lineStart = false;
        if (comment || (*p != '#' && std::strncmp(p, "№", std::strlen("№")) != 0)) continue;
        const char* d = *p == '#' ? p + 1 : p + std::strlen("№");
        if (*d < '0' || *d > '9') continue;
        long n = 0;
        for (; *d >= '0' && *d <= '9' && n < 1000000000L; ++d) n = n * 10 + (*d - '0');
        if (n > highest) highest = static_cast<int>(n);
    }
    return highest;
}

// The list is cleared before the checks, so an invalid jack leaves it empty and not filled with
// the previous connector's pins.
int FillPairContactList(int panel, int control, int jack) {
    ClearListCtrl(panel, control);
    if (jack < 0 || jack >= JackCount || !instr6483) return 0;
    int inserted = 0;
    for (int32_t c = 0; c < instr6483->chanCount; ++c) {
        const ChannelRecord* ch = MainChan(c);
        char connector[64];
        if (!ConnectorOf(ch->uutName, connector, sizeof connector)) continue;
        if (CollateUutNames(connector, JackTable[jack].name) != 0) continue;
        // The label is the part after the colon, which exists because ConnectorOf has succeeded.
        // The value is the item's position from 1, unlike the connector list, whose values are
        // jack indexes.
        InsertListItem(panel, control, -1, std::strchr(ch->uutName, ':') + 1, ++inserted);
    }
    return inserted;
}

void PanelAutoFindChains(int panel, int control) {
    if (EnsureInstrConnTranslated() == 0) return;
    if (g_afp <= 0) {
        g_afp = LoadPanel(0, "stepTranslateCha.uir", AFP);
        if (g_afp <= 0) return;
        // Set just on the first load, so a threshold the user typed earlier is still there when
        // the dialog opens again.
        SetCtrlVal(g_afp, AFP_RN, FormatOhmsValue(10.0));
    }
    // The lists are filled at each opening because they depend on the current instrument and
    // connectors. Selecting the first item does not by itself fill the fields here, so
    // PickFromLists is called to bring the name and contacts in line with it.
    FillPairConnectorList(g_afp, AFP_LISTX1, 2);
    PumpEvents();
    SetCtrlIndex(g_afp, AFP_LISTX1, 0);
    PickFromLists(g_afp, AFP_LISTX1);
    DimBasePoint(g_afp);

    if (WaitPopupResult(g_afp, g_afpResult) < 0) return;

    int base = 0, matrix = 0;
    GetCtrlVal(g_afp, AFP_USEBASEPOINT, &base);
    int32_t basePoint = -1;
    // The matrix option is read just without a reference point; with one it stays 0, matching the
    // dimming in the dialog.
    if (!base) {
        GetCtrlVal(g_afp, AFP_MXCHECK, &matrix);
    } else {
        char connector[64] = "", pin[64] = "", name[160] = "";
        GetCtrlVal(g_afp, AFP_X1, connector);
        GetCtrlVal(g_afp, AFP_X1_C1, pin);
        // A pin that is empty or starts with a blank means a point named by its connector alone.
        // "X1" with "5" looks for "X1:5"; with no pin it looks for "X1".
        if (static_cast<unsigned char>(pin[0]) > ' ') std::snprintf(name, sizeof name, "%s:%s", connector, pin);
        else std::snprintf(name, sizeof name, "%s", connector);
        // The reference point is passed on as a channel index of the main instrument, and the
        // first channel with a matching name is taken. An empty connector finds nothing and ends
        // in the status message.
        for (int32_t c = 0; connector[0] && instr6483 && c < instr6483->chanCount && basePoint < 0; ++c)
            if (MainChan(c)->uutName[0] && CollateUutNames(MainChan(c)->uutName, name) == 0) basePoint = c;
        if (basePoint < 0) {
            ShowStatus("Не найдена опорная точка для автопоиска");
            return;
        }
    }
    // a threshold that is no resistance searches nothing
    if (!CommitNumberField(g_afp, AFP_RN, ParseOhms, FormatOhmsValue)) return;
    char rn[64] = "";
    GetCtrlVal(g_afp, AFP_RN, rn);
    double threshold = 10.0, aperture = 0.002;
    ParseOhms(rn, &threshold);
    GetCtrlVal(g_afp, AFP_APER, &aperture);
    // Decided just before the search from whether the instrument has an open session.
    WithoutHardware = instr6483 && instr6483->session ? 0 : 1;
    AutoFindChains(panel, control, matrix, basePoint, threshold, aperture);
    RecordToolTextChange(panel, control);
}

// The handler just records the answer; the popup is closed by WaitPopupResult once it sees the
// value.
int afp_Start(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_afpResult = 1;
    return 0;
}

int afp_Cancel(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_afpResult = -1;
    return 0;
}

// This handler and the one for the matrix check call the same function, because each box decides
// whether the other is dimmed.
int afp_UseBasePoint(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DimBasePoint(panel);
    return 0;
}

int afp_UseMxCheck(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DimBasePoint(panel);
    return 0;
}

// Nothing to do on a change: the fields are read after the dialog has been accepted.
int afp_Change(int, int, int, void*, int, int) { return 0; }

// The control is passed on because PickFromLists treats the connector list and the contact list
// differently.
int afp_ListChange(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED) PickFromLists(panel, control);
    return 0;
}

int tchp_AutoFind(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (PanelStep(panel)) PanelAutoFindChains(panel, TCHP_TEXTBOX);
    return 0;
}

// Clears an earlier stop request, runs the translation with the log suppressed and returns its
// code unchanged. WithoutHardware is put back to what it was, whereas LogSuppressed ends at 0
// whatever it was before.
int TranslateQuietly(const std::function<int()>& translate) {
    StopRequested = 0;
    // translated as the editor's check does, measured as the station is
    const int32_t withoutHardware = WithoutHardware;
    WithoutHardware = 1;
    LogSuppressed = 1;
    const int rc = translate();
    LogSuppressed = 0;
    WithoutHardware = withoutHardware;
    return rc;
}

// The instruments are reset before the fixture resistances are set, so that the reset cannot undo
// the setting. Without an open session the fixture step is skipped, and the multimeter is shown
// all the same.
void OpenMultimeterAfterReset(bool chains) {
    SetWaitCursor(1);
    ResetAllInstruments();
    if (instr6483 && instr6483->session) UnitSetFixtureR(instr6483->session, nullptr, nullptr, nullptr, 0);
    SetWaitCursor(0);
    if (chains) DisplayMultimeterChains(0, 0);
    else DisplayMultimeter(0, 0);
}

int ChainsMultimeterOnCommit(int panel, int event, int (*translate)(StepRecord*)) {
    if (event != EVENT_COMMIT) return 0;
    StepRecord* record = PanelStep(panel);
    const int rc = TranslateQuietly([&] { return translate(record); });
    // A failed translation leaves the status line alone, so a message it put there stays visible.
    if (rc < 0) return 0;
    ShowStatus(nullptr);
    // A single chain of one contact with no elements has no second point to measure to, so the
    // multimeter stays closed. Two chains, one element or a second contact are enough to open it.
    const bool something = d6483 && (d6483->chainCount > 1 || d6483->elementCount > 0 ||
                                     (d6483->chainCount == 1 && d6483->chains[0].contactCount > 1));
    if (something) OpenMultimeterAfterReset(true);
    return 0;
}

// ===== Renumbering =============================================================

namespace {

constexpr char kNumberSign = '\xB9';  // "№" in Windows-1251

// The sign is one byte in this text, so a scanner can step over it like "#".
bool IsSign(char c) { return c == '#' || c == kNumberSign; }

// One pass over the text: heads renumbered from `first` (their old numbers
// mapped in `heads` on the way), references in relay bodies rewritten by
// `map` when it is given.
std::string RenumberPass(const char* text, int first, std::vector<std::pair<long long, int>>* heads,
                         const std::vector<std::pair<long long, int>>* map) {
    // Scans the text once and copies it, replacing numbers on the way. Heads are numbered by their
    // order alone, so two passes over the same text with the same first give them the same
    // numbers. That is what lets the first pass collect the mapping and the second apply it.
    std::string out;
    const size_t n = std::strlen(text);
    out.reserve(n + n / 8);
    // A head may come at the start, after a semicolon outside braces and after the brace that
    // closes the outermost body. Text other than blanks ends that state, so a number sign in the
    // middle of a chain is not taken for a head.
    bool lineStart = true, expectHead = true, quoted = false;
    int depth = 0, next = first;
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        // The comment test comes before the other rules, as a semicolon would otherwise end a
        // chain. The branch leaves lineStart true, so several comment lines in a row are all
        // recognised.
        if (lineStart && c == ';' && !quoted) {
            // A comment line goes through as it stands.
            while (i < n && text[i] != '\n') out += text[i++];
            if (i < n) out += text[i++];
            continue;
        }
        lineStart = c == '\n';
        // Quoted names are copied untouched, so signs, braces and semicolons in them have no
        // effect. A doubled quote closes the name and opens it again at once, so it needs no rule
        // of its own.
        if (quoted) {
            out += c;
            ++i;
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
            expectHead = false;
            out += c;
            ++i;
            continue;
        }
        // Blanks and line feeds do not touch expectHead, so a head may be indented or stand on a
        // later line.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            out += c;
            ++i;
            continue;
        }
        if (IsSign(c) && depth == 0 && expectHead) {
            out += c;
            ++i;
            size_t d = i;
            while (d < n && IsDigit(text[d])) ++d;
            // A sign without digits still receives the next number, but there is no old number to
            // map.
            if (d > i && heads) {
                // Numbers over 15 digits are stored as -1, which keeps std::stoll within range;
                // RenumberChainText then leaves them out of the mapping.
                const long long old = d - i > 15 ? -1 : std::stoll(std::string(text + i, d - i));
                heads->emplace_back(old, next);
            }
            i = d;
            out += std::to_string(next++);
            expectHead = false;
            continue;
        }
        // Inside braces a sign with digits refers to another chain and uses up no number. Without
        // a map, or when the old number belongs to no head, the digits are copied as they were.
        if (IsSign(c) && depth > 0 && i + 1 < n && IsDigit(text[i + 1])) {
            // A chain reference: the number of its chain's head after renumbering.
            out += c;
            ++i;
            size_t d = i;
            while (d < n && IsDigit(text[d])) ++d;
            const std::string digits(text + i, d - i);
            i = d;
            const long long old = digits.size() > 15 ? -1 : std::stoll(digits);
            const std::pair<long long, int>* found = nullptr;
            if (map)
                for (const auto& m : *map)
                    if (m.first == old) {
                        found = &m;
                        break;
                    }
            out += found ? std::to_string(found->second) : digits;
            continue;
        }
        if (c == '{') {
            ++depth;
            expectHead = false;
        } else if (c == '}') {
            if (depth > 0) --depth;
            // Closing an inner body does not allow a head; it takes the return to depth 0. A stray
            // closing brace leaves the depth at 0 and not below it.
            expectHead = depth == 0;
        } else if (c == ';') {
            if (depth == 0) expectHead = true;
        } else {
            expectHead = false;
        }
        out += c;
        ++i;
    }
    return out;
}

// The handle and the answer of the renumbering dialog, kept apart from those of the search dialog.
int g_renp = 0;
int g_renpResult = 0;

}  // namespace

// Two passes are needed because a relay body may refer to a chain whose head comes later. With
// first = 1, heads 5 and 9 become 1 and 2, and a reference #9 inside the body of the first chain
// becomes #2. A null text gives an empty string.
std::string RenumberChainText(const char* text, int first) {
    if (!text) return {};
    std::vector<std::pair<long long, int>> heads;
    RenumberPass(text, first, &heads, nullptr);
    // A number given to two heads follows the first of them.
    std::vector<std::pair<long long, int>> map;
    for (const auto& h : heads) {
        bool known = false;
        for (const auto& m : map) known = known || m.first == h.first;
        if (!known && h.first >= 0) map.push_back(h);
    }
    return RenumberPass(text, first, nullptr, &map);
}

void PanelRenumberChains(int panel, int control) {
    if (g_renp <= 0) {
        g_renp = LoadPanel(0, "stepTranslateCha.uir", RENP);
        if (g_renp <= 0) return;
    }
    if (WaitPopupResult(g_renp, g_renpResult) < 0) return;
    int first = 1;
    GetCtrlVal(g_renp, RENP_N, &first);
    int length = 0;
    GetCtrlValStringLength(panel, control, &length);
    // The reported length leaves out the terminator, so one more byte is reserved. An empty box
    // still gives a valid empty string.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    GetCtrlVal(panel, control, text.data());
    ResetTextBox(panel, control, RenumberChainText(text.c_str(), first).c_str());
    RecordToolTextChange(panel, control);
}

int renp_Start(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_renpResult = 1;
    return 0;
}

int renp_Cancel(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_renpResult = -1;
    return 0;
}

// ===== Chain lists from imported tables =========================================

int CompareNamesGroundFirst(const char* a, const char* b) {
    // Null and empty names are equal to each other and go after all others, which also keeps null
    // from the comparisons below.
    const bool ea = !a || !a[0], eb = !b || !b[0];
    if (ea || eb) return ea == eb ? 0 : (ea ? 1 : -1);
    const bool ga = IsGroundName(a) != 0, gb = IsGroundName(b) != 0;
    if (ga != gb) return ga ? -1 : 1;
    return UutCollate(a, b);
}

// Puts a doubled capital after the single letters, so that "AA" follows "Z" where plain natural
// order would place it next to "A". Other pairs go by CollateNatural. Both names must be non-null,
// since their characters are read at once.
int ComparePinNames(const char* a, const char* b) {
    auto doubled = [](const char* s) { return s[0] >= 'A' && s[0] <= 'Z' && s[1] == s[0] && !s[2]; };
    auto single = [](const char* s) { return s[0] >= 'A' && s[0] <= 'z' && !s[1]; };
    if (doubled(a) && single(b)) return 1;
    if (single(a) && doubled(b)) return -1;
    return CollateNatural(a, b);
}

// Orders by connector name, then puts points with a contact before those without one, then goes by
// pin. If either connector has no contacts, points of equally named connectors count as equal and
// a stable sort keeps their order.
static int CompareImportedPoints(const ImportedPairList* list, const ImportedPoint* a, const ImportedPoint* b) {
    const ImportedConnector& ca = list->conns[a->conn];
    const ImportedConnector& cb = list->conns[b->conn];
    const int byName = CollateNatural(ca.name, cb.name);
    if (byName != 0) return byName;
    if (!ca.contactCount || !cb.contactCount) return 0;
    const bool ha = a->contact >= 0, hb = b->contact >= 0;
    if (!ha || !hb) return ha == hb ? 0 : (ha ? -1 : 1);
    return ComparePinNames(ca.contacts[a->contact], cb.contacts[b->contact]);
}

namespace {

// A point of a chain line: its connector and its contact (NULL for none),
// and what makes two neighbours one connector.
struct LinePoint {
    std::string conn;
    // Borrowed from the imported list, so the line has to be written before that list is freed.
    const char* contact;
    int connIndex;  // the pair list's connector, -1 for chain points
};

// Points of the pair list are one connector when their index is the same, even if another
// connector bears an equal name. Chain points have -1 on both sides and are compared by name
// without regard to case.
bool SameConnector(const LinePoint& a, const LinePoint& b) {
    if (a.connIndex >= 0 || b.connIndex >= 0) return a.connIndex == b.connIndex;
    return CompareNamesNoCase(a.conn.c_str(), b.conn.c_str()) == 0;
}

// One chain line as the chain-list language reads it, wrapped after 100
// characters.
void WriteChainLine(std::string& out, int number, const char* name, const std::vector<LinePoint>& points) {
    // Neighbours on one connector share its name: X1:1, X1:2 and X2:5 in chain 1 print as "№1 =
    // X1:1/2, X2:5;". Grouping looks at adjacent points alone, so the order of points decides how
    // compact the line is.
    std::string line = std::string(1, kNumberSign) + std::to_string(number) + " ";
    if (name && name[0]) {
        line += '"';
        // A quote of the name is doubled so that the text reads back.
        for (const char* p = name; *p; ++p) line += *p == '"' ? std::string("\"\"") : std::string(1, *p);
        line += "\" ";
    }
    line += "= ";
    size_t lineStart = 0;
    for (size_t k = 0; k < points.size(); ++k) {
        const LinePoint& p = points[k];
        const bool same = k > 0 && SameConnector(points[k - 1], p);
        // A repeat of the connector without a contact would add nothing to the line.
        if (same && !p.contact) continue;
        std::string sep = k == 0 ? "" : (same ? "/" : ", ");
        // The length is tested before a point is written, so a line can run past 100 by one point.
        // At a break the separator is cut to its first character, which drops the blank after the
        // comma. The new start is set back by 4 so that the indent counts towards the next line's
        // length.
        if (line.size() - lineStart >= 100) {
            line += (k == 0 ? std::string() : sep.substr(0, 1)) + "\n    ";
            lineStart = line.size() - 4;
        } else {
            line += sep;
        }
        if (same) line += p.contact;
        else if (p.contact) line += p.conn + ":" + p.contact;
        else line += p.conn;
    }
    out += line + ";\n";
}

// The names come by value, so sorting leaves the caller's vector as it was. The lines begin with a
// semicolon, which makes them comments when the chain list is read back.
void ConnectorList(std::string& out, std::vector<const char*> names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const char* a, const char* b) { return CompareConnectorsGroundFirst(&a, &b) < 0; });
    out += "\n;  Перечень использованных разъемов:\n";
    for (size_t i = 0; i < names.size(); ++i) out += ";" + std::to_string(i + 1) + ") " + names[i] + "\n";
}

// The connected groups of the pairs, in the order the import gives them: a
// group starts at the first pair whose first point is in none, and grows
// each time by the earliest later pair that joins one point of it to a
// point of no group. The candidates wait in a heap by pair index, so each
// pair is looked at twice at most.
std::vector<std::vector<int32_t>> JoinImportedPairs(const ImportedPairList* list) {
    std::vector<std::vector<int32_t>> chains;
    const size_t points = static_cast<size_t>(list->pointCount);
    std::vector<int32_t> chainOf(points, -1);
    const int32_t n = list->pairCount;
    // The pairs of each point, in index order.
    std::vector<int32_t> first(points + 1, 0), incident;
    for (int32_t k = 0; k < n; ++k) {
        ++first[static_cast<size_t>(list->pairs[k].p1) + 1];
        // A pair of a point with itself is entered once, here and in the filling loop alike; the
        // two tests have to agree or the slots would overrun.
        if (list->pairs[k].p2 != list->pairs[k].p1) ++first[static_cast<size_t>(list->pairs[k].p2) + 1];
    }
    for (size_t p = 0; p < points; ++p) first[p + 1] += first[p];
    incident.resize(static_cast<size_t>(first[points]));
    // The next free slot of each point; a copy, because first must keep the starts for the search.
    std::vector<int32_t> at(first.begin(), first.end() - 1);
    for (int32_t k = 0; k < n; ++k) {
        incident[static_cast<size_t>(at[static_cast<size_t>(list->pairs[k].p1)]++)] = k;
        if (list->pairs[k].p2 != list->pairs[k].p1) incident[static_cast<size_t>(at[static_cast<size_t>(list->pairs[k].p2)]++)] = k;
    }
    // Smallest index on top, which gives the earliest pair first. It is empty again before each
    // new group starts.
    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> waiting;
    for (int32_t start = 0; start < n; ++start) {
        const ImportedPair& s = list->pairs[start];
        if (chainOf[static_cast<size_t>(s.p1)] >= 0) continue;
        const int32_t id = static_cast<int32_t>(chains.size());
        chains.emplace_back();
        auto& chain = chains.back();
        // Joining a point records its group and queues its pairs. Pairs before start are left out,
        // since both their points already have groups. With pairs (0,1), (2,3), (1,2), points 0
        // and 1 queue pair 2, which brings point 2; that queues pair 1, which brings point 3, so
        // all four form one chain.
        auto join = [&](int32_t p) {
            chain.push_back(p);
            chainOf[static_cast<size_t>(p)] = id;
            for (int32_t i = first[static_cast<size_t>(p)]; i < first[static_cast<size_t>(p) + 1]; ++i)
                if (incident[static_cast<size_t>(i)] > start) waiting.push(incident[static_cast<size_t>(i)]);
        };
        join(s.p1);
        if (chainOf[static_cast<size_t>(s.p2)] < 0) join(s.p2);
        while (!waiting.empty()) {
            const int32_t k = waiting.top();
            waiting.pop();
            const int32_t a = list->pairs[k].p1, b = list->pairs[k].p2;
            const int32_t ca = chainOf[static_cast<size_t>(a)], cb = chainOf[static_cast<size_t>(b)];
            // A pair queued from both its ends comes up twice, and by then both points are in the
            // group, so neither branch applies and it is dropped.
            if (ca < 0 && cb == id) join(a);
            else if (cb < 0 && ca == id) join(b);
        }
    }
    return chains;
}

}  // namespace

// Import kind 0 reads the sheet as pairs of points and joins them into chains; any other kind, or
// no settings, reads chains that are already listed. The result is false, with an empty text and
// zero counts, when the sheet yields no pairs or chains. Both count pointers may be null.
bool BuildImportedChainText(ImportedSheet* sheet, int sortPoints, int listConnectors, std::string* text, int* chains,
                            int* points) {
    text->clear();
    int chainCount = 0, pointCount = 0;
    auto counted = [&] {
        if (chains) *chains = chainCount;
        if (points) *points = pointCount;
        return true;
    };
    // Called once in advance so that a failing return leaves zeros in the caller's counts and not
    // old values.
    counted();
    if (CurrentImportSettings && CurrentImportSettings->kind == 0) {
        ImportedPairList* list = ParseImportedPairs(sheet);
        ShowStatus(nullptr);
        if (!list || list->pairCount <= 0) {
            FreeImportedPairs(list);
            return false;
        }
        ShowStatus("Построение списка цепей...");
        std::vector<std::vector<int32_t>> joined = JoinImportedPairs(list);
        for (size_t c = 0; c < joined.size(); ++c) {
            auto& chain = joined[c];
            ++chainCount;
            pointCount += static_cast<int>(chain.size());
            // Without sorting, points keep the order in which the pairs joined them. The sort
            // works on indexes and leaves the list's own tables unchanged.
            if (sortPoints)
                std::stable_sort(chain.begin(), chain.end(), [list](int32_t a, int32_t b) {
                    return CompareImportedPoints(list, &list->points[a], &list->points[b]) < 0;
                });
            std::vector<LinePoint> points;
            for (int32_t p : chain) {
                const ImportedPoint& ip = list->points[p];
                const ImportedConnector& conn = list->conns[ip.conn];
                points.push_back({conn.name, ip.contact >= 0 ? conn.contacts[ip.contact] : nullptr, ip.conn});
            }
            WriteChainLine(*text, static_cast<int>(c) + 1, nullptr, points);
        }
        if (listConnectors) {
            std::vector<const char*> names;
            // Takes the connectors of the whole pair list, whereas the other branch collects them
            // from the chains as they are written.
            for (int32_t c = 0; c < list->connCount; ++c) names.push_back(list->conns[c].name);
            ConnectorList(*text, names);
        }
        // Freed last, as the line points and the names refer to texts inside the list.
        FreeImportedPairs(list);
        return counted();
    }
    ImportedChainList* list = ParseImportedChainPoints(sheet);
    if (!list || list->chainCount <= 0) {
        FreeImportedChainPoints(list);
        return false;
    }
    std::vector<std::string> connectors;
    std::unordered_set<std::string> listed;  // the connectors by collation key
    for (int32_t c = 0; c < list->chainCount; ++c) {
        const ImportedChain& chain = list->chains[c];
        ++chainCount;
        pointCount += chain.pointCount;
        std::vector<const char*> names(chain.points, chain.points + chain.pointCount);
        if (sortPoints)
            std::stable_sort(names.begin(), names.end(),
                             [](const char* a, const char* b) { return CompareNamesGroundFirst(a, b) < 0; });
        std::vector<LinePoint> points;
        for (const char* name : names) {
            // The first colon divides connector and contact; a name without one is a connector
            // alone, and the index -1 makes SameConnector compare by name.
            const char* colon = std::strchr(name, ':');
            std::string conn = colon ? std::string(name, colon) : std::string(name);
            points.push_back({conn, colon ? colon + 1 : nullptr, -1});
            if (!listConnectors) continue;
            // The name is cut to 63 bytes before its key is made, so names that agree that far are
            // listed once. The spelling met first is the one printed, and the case setting decides
            // whether "x1" and "X1" are two entries.
            std::string key = conn.substr(0, 63);
            if (listed.insert(CollationKey(key.c_str(), UutNamesCaseSensitive != 0)).second) connectors.push_back(key);
        }
        WriteChainLine(*text, static_cast<int>(c) + 1, chain.name, points);
    }
    if (listConnectors) {
        std::vector<const char*> names;
        // Pointers are taken once the vector has stopped growing, because growth could move the
        // strings.
        for (const std::string& k : connectors) names.push_back(k.c_str());
        ConnectorList(*text, names);
    }
    FreeImportedChainPoints(list);
    return counted();
}

// The resistance fields of the step panels (chain lists and the measuring
// steps alike).
int OMstr_Callback(int panel, int control, int event, void*, int, int) {
    // Other events pass by, so a value that is still being typed is not reformatted.
    if (event != EVENT_COMMIT) return 0;
    // the norm as it is set, never the range marks of a reading
    CommitNumberField(panel, control, ParseOhms, FormatOhmsValue);
    return 0;
}
