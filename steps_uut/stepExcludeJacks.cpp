// The connector exclusion step: UUT connectors that are not plugged in on
// this fixture leave the UUT model for the rest of the run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "stepExcludeJacks.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

// Takes the named connectors out of the UUT model, so that later checks neither address nor switch
// their contacts. ParseJackList turns a step's text into JackTable indexes, Run may let the
// operator correct that choice in a checklist, and ExcludeJacks then blanks the points and hands
// them to LeaveOutOfChainModel, which strips them from the chains, elements, pairs and relays. The
// editor's translate button uses the same parser and the same exclusion on the text of its panel.
// The variable here holds the handle of the open checklist and is 0 while none is up.
int ExcludeJacksDialog = 0;

namespace {

// STEP_TEXT_FIELDS brings in the text and the remembered place in it. The text is a heap block the
// record owns: Load frees the old one before it allocates another, and null stands for an empty
// list.
struct Excl : EditedTextBase<Excl> {
    struct Record {
        StepRecord head;
        int32_t mode;  // 0 the listed connectors, 1 ask the operator
        int32_t log;   // 0 nothing, 1 the excluded connectors, 2 those that stay
        STEP_TEXT_FIELDS;
    };
    static constexpr const char* kTitle = "Отключенные разъемы";
    static constexpr const char* kKey = "excljacks";
    static constexpr const char* kPanelFile = "stepExcludeJacks.uir";
    static constexpr int kPanel = EJP;
    static constexpr int kTextBox = EJP_TEXTBOX;

    static int LoadPanels(StepPanels& panels, int parent) {
        return LoadStepPanels(panels, parent, UiRegisterCallbacks_stepExcludeJacks);
    }
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
using ExclRecord = Excl::Record;
auto& g_panels = StepType<Excl>::panels;

// The text takes what the column of settings right of it leaves; the column
// keeps its width and follows the panel's right edge.
void Excl::Layout(Record*, int p) {
    int w = 0, h = 0, column = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    GetCtrlAttribute(p, EJP_MODE, ATTR_WIDTH, &column);
    SetCtrlAttribute(p, EJP_TEXTBOX, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetCtrlAttribute(p, EJP_TEXTBOX, ATTR_HEIGHT, h - 24);
    const int left = w - column - 4;
    // With a panel 600 wide and a column of 150, left is 446 and the text gets 436. Once the text
    // would fall under 20 the widths and positions stay as they were; the height and the pitch
    // have been applied by then.
    if (left - 10 < 20) return;
    SetCtrlAttribute(p, EJP_TEXTBOX, ATTR_WIDTH, left - 10);
    for (int c : {EJP_MODE, EJP_LOG, EJP_TRANSLATE, EJP_TEXTMSG}) SetCtrlAttribute(p, c, ATTR_LEFT, left);
}

void Excl::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Put(r->mode == 0 ? "режим: отключение указанных разъемов\n" : "режим: запрос об отключеных разъемах\n");
    if (r->log == 1) out.Put("в протокол отключенные разъемы\n");
    else if (r->log == 2) out.Put("в протокол подключенные разъемы\n");
    if (r->text && r->text[0]) out.Printf("Отключенные разъемы:\n%s\n", r->text);
}

void Excl::Fill(Record* r, int p) {
    BindHistory(r);
    SetCtrlVal(p, EJP_MODE, static_cast<int>(r->mode));
    SetCtrlVal(p, EJP_LOG, static_cast<int>(r->log));
    LoadTextCtrl(p, EJP_TEXTBOX, r->text);
    ShowTextPlace(p, EJP_TEXTBOX, r);
    // Zero means that no control has been remembered, so the panel keeps its own choice.
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
}

// The result is the sum of changes in the settings and the text. The place in the text and the
// active control are stored without being counted, so moving about the panel is not an edit.
int Excl::Read(Record* r, int p) {
    int changes = UpdateIntFromCtrl(p, EJP_MODE, &r->mode);
    changes += UpdateIntFromCtrl(p, EJP_LOG, &r->log);
    changes += UpdateHeapTextFromCtrl(p, EJP_TEXTBOX, &r->text);
    ReadTextPlace(p, EJP_TEXTBOX, r);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

int Excl::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "mode", r->mode);
    XmlSetAttrInt(params, "log", r->log);
    // A null text is saved as an empty one, and Load turns an empty one back into null, so the two
    // forms survive a round trip.
    XmlSetText(params, r->text ? r->text : "");
    return 0;
}

int Excl::Load(Record* r, XmlElemHandle params) {
    r->mode = r->log = 0;
    XmlGetAttrInt(params, "mode", &r->mode);
    XmlGetAttrInt(params, "log", &r->log);
    // Freed before the length is asked, so loading into a used record neither leaks the earlier
    // text nor leaves it there when the new one is empty.
    MemFree(r->text);
    r->text = nullptr;
    int len = 0;
    if (XmlGetTextLen(params, &len) < 0 || len <= 0) return 0;
    // Two bytes beyond the length leave room for a closing newline and the terminator: a text of 5
    // gets 7 bytes. XmlGetText is told of len + 1, which keeps the last byte free for
    // EndTextWithNewline.
    r->text = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(len) + 2));
    if (!r->text) return -1;
    // A text that cannot be read counts as no list and the load still succeeds; running out of
    // memory is what gives -1.
    if (XmlGetText(params, r->text, len + 1) < 0 || !r->text[0]) {
        MemFree(r->text);
        r->text = nullptr;
        return 0;
    }
    EndTextWithNewline(r->text);
    return 0;
}

// Blanks, line ends, separators and comment lines before the next name.
const char* SkipSeparators(const char* p, const char* text) {
    // The start of the whole list is needed to look one character back. In "X1;X2\n;X3\nX4" the
    // first ';' is stepped over, the one after the newline takes X3 with it, and the next name is
    // X4. A ';' behind leading blanks counts as a separator, since the character before it is a
    // blank.
    while (*p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') {
            ++p;
        } else if (*p == ';') {
            // A ';' that opens a line is a comment to its end; else a separator.
            const bool lineStart = p == text || p[-1] == '\n';
            ++p;
            if (lineStart)
                while (*p && *p != '\n') ++p;
        } else {
            break;
        }
    }
    return p;
}

// ---- the operator dialog ---------------------------------------------------------------



void LogNames(const char* heading, const std::vector<int>& jacks) {
    LogMsg(LOG_TEXT, "%s\n", heading);
    std::string line;
    for (int j : jacks) {
        line += JackTable[j].name;
        line += "; ";
        // The length is tested after a name has gone in, so a line may pass 60 by one name but a
        // name is not split. What remains after the loop is written below.
        if (line.size() > 60) {
            LogMsg(LOG_TEXT, "%s\n", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) LogMsg(LOG_TEXT, "%s\n", line.c_str());
}

// The connectors the operator leaves unchecked, in table order; false when
// the dialog could not be shown.
bool AskOperator(const std::vector<int>& listed, std::vector<int>* excluded) {
    UiRegisterCallbacks_stepExcludeJacks();
    const int p = LoadPanel(0, "stepExcludeJacks.uir", XJP);
    if (p <= 0) {
        ShowStatusError("%s", "Недостаточно памяти для выполнения операции!");
        return false;
    }
    for (int j = 0; j < JackCount; ++j) {
        // Items are appended in table order, so an item's position equals its JackTable index; the
        // reading loop further down relies on that.
        InsertListItem(p, XJP_LIST, -1, JackTable[j].name, j);
        bool named = false;
        for (int k : listed) named = named || k == j;
        // A tick means plugged in, so the connectors named in the step's text start without one
        // and the operator merely corrects the differences.
        CheckListItem(p, XJP_LIST, j, named ? 0 : 1);
    }
    ExcludeJacksDialog = p;
    PlaceOverMainMonitor(p);
    DisplayPanel(p);
    int visible = 1;
    // Hiding the panel is what ends the dialog, hence the polling of its visibility;
    // TerminationSignal ends the wait even with the panel still up.
    while (visible && !TerminationSignal.load()) {
        PumpEventsWait(kPumpWaitSlice);
        GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    }
    // The ticks are read back however the wait ended. Run tests StopRequested before it acts on
    // them.
    excluded->clear();
    for (int j = 0; j < JackCount; ++j) {
        // Preset to 1 so that an item whose state cannot be read stays in the checks instead of
        // being excluded.
        int checked = 1;
        IsListItemChecked(p, XJP_LIST, j, &checked);
        if (!checked) excluded->push_back(j);
    }
    // Cleared before the panel is discarded, so the variable does not hold the handle of a panel
    // that is gone.
    ExcludeJacksDialog = 0;
    DiscardPanel(p);
    return true;
}

// Returns 0 to let the run go on and -1 when the list is wrong or the checklist cannot be loaded.
// Nothing in the model changes before ExcludeJacks at the end, so each earlier return leaves it
// untouched.
int Excl::Run(Record* r) {
    if (JackCount <= 0) return 0;
    // ParseJackList is given no capacity; it writes at most JackCount distinct indexes, so the
    // array must have that size.
    std::vector<int> jacks(static_cast<size_t>(JackCount));
    int errPos = 0;
    const int n = ParseJackList(r->text, jacks.data(), &errPos);
    if (n < 0) {
        // The step is made current and its panel shown first, because the scrolling below works on
        // the selected panel and errPos is an offset in that panel's text.
        SetCurrentStep(&r->head);
        ShowCurrentStepPanel();
        if (g_panels.selected > 0) ScrollTextToOffset(g_panels.selected, EJP_TEXTBOX, errPos);
        return -1;
    }
    jacks.resize(static_cast<size_t>(n));
    if (r->mode == 1) {
        std::vector<int> unchecked;
        if (!AskOperator(jacks, &unchecked)) return -1;
        // The answer replaces the list and is not added to it: a connector named in the text but
        // ticked by the operator stays in the checks.
        jacks = unchecked;
    }
    if (StopRequested) return 0;
    // Going through flags puts both lists in table order and drops repeats. With four connectors
    // and the list 3, 1 the result is gone 1, 3 and stay 0, 2.
    std::vector<bool> out(static_cast<size_t>(JackCount), false);
    for (int j : jacks) out[static_cast<size_t>(j)] = true;
    std::vector<int> gone, stay;
    for (int j = 0; j < JackCount; ++j) (out[static_cast<size_t>(j)] ? gone : stay).push_back(j);
    // When no connector stays, this warning takes the place of both logs and the note below is
    // skipped as well, but the exclusion itself is still carried out.
    if (stay.empty()) LogMsg(LOG_WARNING, "%s\n", "Исключены из проверки все разъемы!");
    else if (r->log == 1 && !gone.empty()) LogNames("    Отключены и не участвуют в проверках разъемы:", gone);
    else if (r->log == 2) LogNames("    Проверяемые разъемы:", stay);
    // Whatever the step's own log says, the protocol tells once which
    // connectors the checks after it leave untested.
    if (!gone.empty() && !stay.empty()) {
        // With log 1 the names stand just above in the protocol, so one sentence about them is
        // enough; otherwise they are listed here.
        if (r->log == 1) LogMsg(LOG_TEXT, "%s", "    Их контакты не коммутируются.\n");
        else LogNames("    Не коммутируются контакты отключенных разъемов:", gone);
    }
    for (int j : gone) {
        // Names are appended to what earlier exclusions left: "X1, X2" followed by X5 becomes "X1,
        // X2, X5".
        if (!ExcludedJackNames.empty()) ExcludedJackNames += ", ";
        ExcludedJackNames += JackTable[j].name;
    }
    ExcludeJacks(gone.data(), static_cast<int>(gone.size()));
    return 0;
}

}  // namespace

// Returns the number of distinct connectors found, in the order of the text, or -1 after showing
// the message. The indexes array must hold JackCount entries. On failure errPos is the offset just
// past the offending name; an empty or null text gives 0.
int ParseJackList(const char* text, int* indexes, int* errPos) {
    *errPos = 0;
    if (!text || !text[0]) return 0;
    int count = 0;
    const char* p = text;
    while (true) {
        p = SkipSeparators(p, text);
        if (!*p) break;
        char name[32] = "";
        char delim = '\0';
        int len = 0;
        // For "X1,X7" the first call takes the name and the comma: q stands at offset 3, len is 1
        // and errPos becomes 2. The comma is given back below so that SkipSeparators can judge a
        // ';' by the character in front of it.
        const char* q = ReadListToken(p, name, &delim, &len);
        // After the name, not after the separator ReadListToken took with it.
        *errPos = static_cast<int>(q - text) - (len == 1 ? 1 : 0);
        // One name, then the text's end or a separator.
        if (len < 0 || !name[0] || (len == 1 && delim != ';' && delim != ',')) {
            ShowStatusError("%s", "Ошибка синтаксиса");
            return -1;
        }
        int found = -1;
        for (int j = 0; j < JackCount && found < 0; ++j)
            if (CompareNamesNoCase(JackTable[j].name, name) == 0) found = j;
        if (found < 0) {
            ShowStatusError("Разъем '%s' не найден!", name);
            return -1;
        }
        bool known = false;
        for (int k = 0; k < count; ++k) known = known || indexes[k] == found;
        // A name repeated in the text is accepted and counted once, which also keeps count within
        // the caller's array.
        if (!known && count < JackCount) indexes[count++] = found;
        // The separator ReadListToken took is given back to the skipper.
        p = len == 1 ? q - 1 : q;
    }
    return count;
}

namespace {

// The chain model without the points of excluded connectors, so that no
// measuring step after the exclusion switches them: their chains lose them
// (a chain left with none goes, the others keep their order and numbers),
// the elements, linked pairs and relays on them go, and the map, the element
// groups, the working chains and the connectors' used contacts are made again.
void LeaveOutOfChainModel(const std::vector<uint8_t>& gone) {
    if (!d6483 || !d6483->chains || !d6483->pointChain) return;
    ConfigBlock& d = *d6483;
    // Negative values and indexes beyond the marks answer false, so empty contact fields can be
    // passed in without a test of their own.
    const auto isGone = [&](int32_t p) { return p >= 0 && static_cast<size_t>(p) < gone.size() && gone[static_cast<size_t>(p)]; };
    // Compaction in place: i reads and w writes, w never passing i. If chain 1 of three loses its
    // last contact, chain 2 moves to slot 1 and gets index 1, while its number stays.
    int w = 0;
    for (int i = 0; i < d.chainCount; ++i) {
        ChainRecord& c = d.chains[i];
        int kept = 0;
        for (int k = 0; k < c.contactCount && c.contacts; ++k)
            if (!isGone(c.contacts[k])) c.contacts[kept++] = c.contacts[k];
        c.contactCount = kept;
        if (kept == 0) {
            MemFree(c.contacts);
            c.contacts = nullptr;
            continue;
        }
        if (w != i) d.chains[w] = c;
        d.chains[w].index = w;
        ++w;
    }
    // The slots past w still hold pointers that were copied down or freed. They are wiped without
    // freeing, so each contact block keeps a single owner.
    for (int i = w; i < d.chainCount; ++i) std::memset(&d.chains[i], 0, sizeof d.chains[i]);
    d.chainCount = w;
    // Chain indexes have shifted, so the map is refilled from nothing. The chains go in before the
    // elements, because an element claims just those points that no chain has.
    if (MaxPoints > 0) MemFillDwords(d.pointChain, static_cast<uint32_t>(NO_CHAIN), MaxPoints);
    for (int i = 0; i < d.chainCount; ++i)
        for (int k = 0; k < d.chains[i].contactCount; ++k) d.pointChain[d.chains[i].contacts[k]] = i;
    int e = 0;
    for (int i = 0; i < d.elementCount && d.elements; ++i) {
        const ElementRecord& x = d.elements[i];
        if (isGone(x.contact1) || isGone(x.contact2)) continue;
        if (e != i) d.elements[e] = x;
        ElementRecord& kept = d.elements[e];
        kept.index = e;
        for (int32_t p : {kept.contact1, kept.contact2})
            if (p >= 0 && p < MaxPoints && d.pointChain[p] < 0) d.pointChain[p] = ELEMENT_CODE_BIT | e;
        ++e;
    }
    d.elementCount = e;
    if (e == 0) {
        MemFree(d.elements);
        d.elements = nullptr;
    }
    // A pair needs both its points, so losing either end drops it.
    int pairs = 0;
    for (int i = 0; i < d.pairCount && d.pairs; ++i)
        if (!isGone(d.pairs[i].point1) && !isGone(d.pairs[i].point2)) d.pairs[pairs++] = d.pairs[i];
    d.pairCount = pairs;
    // A relay names its contacts as 1 plus the point index.
    const auto relayOnGone = [&](const RelayDescr& r) {
        // Zero marks an unused place, hence the test before subtracting: 5 stands for point 4. One
        // excluded contact in any of the twelve pairs removes the whole relay.
        for (int k = 0; k < 12; ++k)
            for (int s = 0; s < 2; ++s)
                if ((r.noPairs[k][s] > 0 && isGone(r.noPairs[k][s] - 1)) ||
                    (r.ncPairs[k][s] > 0 && isGone(r.ncPairs[k][s] - 1)))
                    return true;
        return false;
    };
    int relays = 0;
    for (int i = 0; i < d.relayCount && d.relays; ++i)
        if (!relayOnGone(d.relays[i])) d.relays[relays++] = d.relays[i];
    d.relayCount = relays;
    // Built without elements, the groups are only freed.
    BuildGE_ChainsInPlace(d.chains, e ? d.chainCount : 0, d.elements, e, &d.groups, &d.groupCount);
    if (e == 0) {
        d.groups = nullptr;
        d.groupCount = 0;
    }
    BuildWorkChains();
}

}  // namespace

// Indexes that repeat or lie outside JackTable are skipped, and a count of 0 leaves the model as
// it is. The change is made in the live tables, not in a copy.
void ExcludeJacks(const int* indexes, int count) {
    if (count <= 0 || JackCount <= 0) return;
    std::vector<bool> done(static_cast<size_t>(JackCount), false);
    // Sized for the larger of the two ranges, as the marks are set from contact indexes and later
    // read with point numbers from the chain model.
    std::vector<uint8_t> gone(static_cast<size_t>(std::max(MaxPoints, ContactCount)), 0);
    for (int k = 0; k < count; ++k) {
        const int j = indexes[k];
        if (j < 0 || j >= JackCount || done[static_cast<size_t>(j)]) continue;
        done[static_cast<size_t>(j)] = true;
        const JackRecord& jack = JackTable[j];
        for (int c = 0; c < jack.contactCount; ++c) {
            if (jack.contacts[c] >= 0 && static_cast<size_t>(jack.contacts[c]) < gone.size())
                gone[static_cast<size_t>(jack.contacts[c])] = 1;
            ContactRecord& point = ContactTable[jack.contacts[c]];
            // With the name and hash cleared, the index rebuilt at the end no longer has this
            // contact's name to offer.
            point.name[0] = '\0';
            point.hash = 0;
            InstrRecord* instr = point.instr[0];
            // The link back from the channel is cut just for instruments flagged INSTR_MAIN or
            // INSTR_IS, and after the channel number has been checked against their table.
            if (!instr || !(instr->flags & (INSTR_MAIN | INSTR_IS))) continue;
            if (point.chan[0] < 0 || point.chan[0] >= instr->chanCount) continue;
            ChannelRecord& ch = instr->chans[point.chan[0]];
            // No point at all: 0 would bind the channel to the first point.
            ch.contactIndex = -1;
            ch.uutName[0] = '\0';
            ch.uutHash = 0;
        }
    }
    // The marks must be complete before the chain model is reduced, and the index and the usage
    // counts follow because they describe the tables as they are now.
    LeaveOutOfChainModel(gone);
    BuildContactIndex();
    CountUsedContacts();
}

int ejp_Translate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char* text = DescrBoxText(panel, EJP_TEXTBOX);
    if (!text) return 0;
    const int points = EnsureInstrConnTranslated();
    if (points <= 1 || JackCount <= 0) {
        MemFree(text);
        return 0;
    }
    std::vector<int> jacks(static_cast<size_t>(JackCount));
    int errPos = 0;
    const int n = ParseJackList(text, jacks.data(), &errPos);
    // The parser has stored an offset, not a pointer, so the text can go before the result is
    // tested and both outcomes release it once.
    MemFree(text);
    if (n < 0) {
        ScrollTextToOffset(panel, EJP_TEXTBOX, errPos);
        return 0;
    }
    ExcludeJacks(jacks.data(), n);
    ShowConnectionReport();
    ShowStatus("OK");
    return 0;
}

int xjp_Check(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // The state of the box that was clicked is copied to each connector in the list, so one click
    // ticks or clears them all.
    int on = 0;
    GetCtrlVal(panel, control, &on);
    int n = 0;
    GetNumListItems(panel, XJP_LIST, &n);
    for (int i = 0; i < n; ++i) CheckListItem(panel, XJP_LIST, i, on);
    return 0;
}

int xjp_OK(int panel, int, int event, void*, int, int) { return HidePopupOnCommit(panel, event); }
int xjp_Stop(int panel, int control, int event, void*, int, int) { return StopRunOnCommit(panel, control, event); }

static intptr_t excljacks_Query(int index) { return StepType<Excl>::Query(index); }
static const StepTypeRegistrar registered({.query = excljacks_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 50,
                                           .traits = STEP_TRAIT_HARNESS});
