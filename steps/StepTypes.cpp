// The step-type registry, the method tables made from the types' query
// functions, and the add-step list and menu.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

// ---- the registry ------------------------------------------------------------------

namespace {
// The records of the types as their sources registered them, in load order.
std::vector<StepTypeRegEntry>& RegisteredTypes() {
    // A function-local static is built on first use, so registrars that run during static
    // initialisation can append to it whatever order their source files are initialised in.
    static std::vector<StepTypeRegEntry> registered;
    return registered;
}

// The registry anew from the registered records: ordered by group and
// place, a separator ending each group up to the last.
void OrderRegistry() {
    // Sorting a copy keeps the registered records in load order, so the registry can be rebuilt
    // from them again.
    std::vector<StepTypeRegEntry> types = RegisteredTypes();
    // The stable sort leaves types with equal group and place in the order they were registered.
    std::stable_sort(types.begin(), types.end(), [](const StepTypeRegEntry& x, const StepTypeRegEntry& y) {
        return x.menuGroup != y.menuGroup ? x.menuGroup < y.menuGroup : x.menuPlace < y.menuPlace;
    });
    int n = 0;
    const auto put = [&n](const StepTypeRegEntry& e) {
        // The last table element is held back for the terminator; entries beyond that are dropped
        // silently.
        if (n < STEP_TYPE_TABLE_SIZE - 1) StepTypeRegistry[n++] = e;
    };
    for (size_t i = 0; i < types.size(); ++i) {
        // One separator is put for each group number stepped over: between a type of group 1 and
        // one of group 3 come two, for groups 1 and 2. RegisterStepTypes shows no more than one of
        // such a run.
        if (i > 0)
            for (int32_t g = types[i - 1].menuGroup; g < types[i].menuGroup; ++g)
                put({.query = STEP_REG_SEPARATOR, .menuGroup = g, .offered = 0});
        put(types[i]);
    }
    // The null query ends the registry and is not counted in StepTypeRegistrySize.
    StepTypeRegistry[n] = {.query = nullptr, .offered = 0};
    StepTypeRegistrySize = n;
}
}  // namespace

StepTypeRegistrar::StepTypeRegistrar(const StepTypeRegEntry& entry) { RegisteredTypes().push_back(entry); }

StepTypeRegEntry StepTypeRegistry[STEP_TYPE_TABLE_SIZE] = {};
int32_t StepTypeRegistrySize = 0;
StepTypeMethods StepTypeTable[STEP_TYPE_TABLE_SIZE] = {};
int32_t AddStepListWidth = 0;
int32_t StepTypeCount = 0;

namespace {
// The checks of the types of StepTypeTable, at the same places.
StepCheckFn g_checks[STEP_TYPE_TABLE_SIZE];
}  // namespace

// Checks live in an array parallel to StepTypeTable, so the record's position gives the index. The
// range test is needed because FindStepType can return the unknown-step record, which comes from
// UnknownStepType and not from a search of the table.
StepCheckFn FindStepCheck(const char* key) {
    const StepTypeMethods* t = FindStepType(key);
    if (!t || t < StepTypeTable || t >= StepTypeTable + STEP_TYPE_TABLE_SIZE) return nullptr;
    return g_checks[t - StepTypeTable];
}

// Lines count from 1, and a newline belongs to the line it ends: in "a\nb" offset 1 gives 1 and
// offset 2 gives 2. Null text gives 1, and an offset past the end gives the last line.
int TextLineOfOffset(const char* text, int offset) {
    int line = 1;
    for (int i = 0; text && i < offset && text[i]; ++i) line += text[i] == '\n';
    return line;
}

// Asks the type's query function for one slot after another and casts each answer to the type of
// its destination field. Nothing checks that cast, so index and field must be paired correctly.
// The check is stored only for records inside StepTypeTable, and traits are left to the caller.
void FillStepMethods(StepTypeQuery query, StepTypeMethods* t) {
    auto slot = [&]<class Fn>(Fn* out, StepQueryIndex i) { *out = reinterpret_cast<Fn>(query(i)); };
    if (t >= StepTypeTable && t < StepTypeTable + STEP_TYPE_TABLE_SIZE)
        slot(&g_checks[t - StepTypeTable], STEP_QUERY_CHECK);
    slot(&t->title, STEP_QUERY_TITLE);
    slot(&t->typeKey, STEP_QUERY_KEY);
    t->notOffered = 0;
    slot(&t->create, STEP_QUERY_CREATE);
    slot(&t->free, STEP_QUERY_FREE);
    slot(&t->clone, STEP_QUERY_CLONE);
    slot(&t->setViewMode, STEP_QUERY_SET_VIEW_MODE);
    slot(&t->relayout, STEP_QUERY_RELAYOUT);
    slot(&t->describe, STEP_QUERY_DESCRIBE);
    slot(&t->show, STEP_QUERY_SHOW);
    slot(&t->readPanel, STEP_QUERY_READ_PANEL);
    slot(&t->save, STEP_QUERY_SAVE);
    slot(&t->load, STEP_QUERY_LOAD);
    slot(&t->run, STEP_QUERY_RUN);
    slot(&t->weight, STEP_QUERY_WEIGHT);
}

namespace {

const StepTypeOverride* FindOverride(const char* key) {
    for (int i = 0; i < OptStepOverrideCount && i < OPT_STEP_OVERRIDE_MAX; ++i)
        if (std::strcmp(OptStepOverrides[i].key, key) == 0) return &OptStepOverrides[i];
    return nullptr;
}

// The list ends with a null pointer; a null list contains nothing.
bool ListNames(const char* const* list, const char* key) {
    for (; list && *list; ++list)
        if (std::strcmp(*list, key) == 0) return true;
    return false;
}

}  // namespace

// Decides which types are available, then rebuilds the table, list and menu. The order of the
// passes matters: withdrawals come before the instrument test, forced types are added after it,
// and companions are judged last so that they can see forced types too.
void RegisterStepTypes() {
    OrderRegistry();
    const int n = StepTypeRegistrySize;
    std::vector<uint8_t> available(n, 0), listed(n, 0);
    std::vector<const char*> keys(n, nullptr);
    std::vector<const char* const*> enables(n, nullptr), required(n, nullptr);
    std::vector<int32_t> offered(n, 0);
    // Clearing also removes types added by AddExtraStepType, so those have to be added after this
    // call. Empty keys mark the end for FindStepType.
    for (StepTypeMethods& t : StepTypeTable) t = StepTypeMethods{};

    // Query pass. A type whose steps run from files is offered to them; the
    // registry's flag then keeps it out of the menu only.
    for (int i = 0; i < n && StepTypeRegistry[i].query; ++i) {
        const StepTypeRegEntry& e = StepTypeRegistry[i];
        offered[i] = e.offered || (e.traits & STEP_TRAIT_FROM_FILES) ? 1 : 0;
        listed[i] = e.offered ? 1 : 0;
        if (e.query == STEP_REG_SEPARATOR) continue;
        int k = e.hwOptionIndex;
        // A non-zero option byte withdraws the type. An index outside 1 to 26, or no d6483, skips
        // the test.
        if (k > 0 && k < 27 && d6483 && d6483->OptionBytes[k]) offered[i] = 0;
        keys[i] = reinterpret_cast<const char*>(e.query(STEP_QUERY_KEY));
        enables[i] = reinterpret_cast<const char* const*>(e.query(STEP_QUERY_ENABLES));
        required[i] = reinterpret_cast<const char* const*>(e.query(STEP_QUERY_INSTRUMENTS));
        // A type without its create slot is not built in this program.
        if (!e.query(STEP_QUERY_CREATE)) offered[i] = 0;
    }
    // Withdraw pass.
    for (int i = 0; i < n; ++i)
        if (keys[i])
            if (const StepTypeOverride* o = FindOverride(keys[i]); o && o->enabled == 0) offered[i] = 0;
    // Instrument pass.
    for (int i = 0; i < n; ++i) {
        if (!keys[i] || !offered[i]) continue;
        const char* const* req = required[i];
        // A type that names no instruments needs none and is available at once.
        if (!req || !req[0]) {
            available[i] = 1;
            continue;
        }
        // "ADDITIONAL" in first place means the type depends on another type, not on an
        // instrument; the companion pass settles it.
        if (std::strcmp(req[0], "ADDITIONAL") == 0) continue;
        // One match is enough, and an entry may name either an instrument model or an instrument
        // type.
        for (const char* const* r = req; *r; ++r)
            if (FindInstrModelIndex(*r) >= 0 || FindInstrTypeIndex(*r) >= 0) {
                available[i] = 1;
                break;
            }
    }
    // Force pass (never for a type that cannot be made): offered, and in the menu.
    for (int i = 0; i < n; ++i) {
        if (!keys[i] || !StepTypeRegistry[i].query(STEP_QUERY_CREATE)) continue;
        // This does not look at offered, so an enabling override wins over the option byte and
        // over missing instruments.
        if (const StepTypeOverride* o = FindOverride(keys[i]); o && o->enabled != 0) available[i] = listed[i] = 1;
    }
    // Companion pass, once in registry order.
    for (int i = 0; i < n; ++i) {
        if (!keys[i] || !offered[i] || !required[i] || !required[i][0]) continue;
        if (std::strcmp(required[i][0], "ADDITIONAL") != 0) continue;
        // A companion made available here can in turn enable one later in the registry, but not
        // one already passed.
        for (int j = 0; j < n; ++j)
            if (j != i && available[j] && ListNames(enables[j], keys[i])) {
                available[i] = 1;
                break;
            }
    }
    // Table pass: the list and the menu are made anew, as the table is.
    StepsHooks.addStepsClear();
    // Entry 0 is reserved for the main parameters and never enters the list or menu; registered
    // types are numbered from 1.
    FillStepMethods(mainparams_Query, &StepTypeTable[0]);
    // The separator's width is the minimum for the list column.
    int width = StepsHooks.measureListText("_______________");
    int number = 1;
    bool groupPending = false;
    for (int i = 0; i < n && StepTypeRegistry[i].query; ++i) {
        const StepTypeRegEntry& e = StepTypeRegistry[i];
        if (e.query == STEP_REG_SEPARATOR) {
            // groupPending is set only by a listed type, so empty groups produce no leading or
            // doubled separators.
            if (!WorkOnlyMode && groupPending) {
                StepsHooks.addStepListAppend("_______________", -1);
                StepsHooks.addStepMenuAppend(nullptr, nullptr);
                groupPending = false;
            }
            continue;
        }
        if (!keys[i]) continue;  // a type whose subsystem this program lacks
        // The index stays in range because the registry holds at most STEP_TYPE_TABLE_SIZE - 1
        // entries and number grows by at most one for each.
        StepTypeMethods& t = StepTypeTable[number];
        FillStepMethods(e.query, &t);
        t.traits = e.traits;
        // Unavailable types still get a table entry, so FindStepType can resolve their keys.
        if (!available[i]) {
            t.notOffered = 1;
            t.notInMenu = 1;
        } else if (!listed[i]) {
            t.notInMenu = 1;
        } else if (!WorkOnlyMode) {
            StepsHooks.addStepListAppend(t.title, number);
            int w = StepsHooks.measureListText(t.title);
            if (w > width) width = w;
            StepsHooks.addStepMenuAppend(t.title, &t);
            groupPending = true;
        }
        // Blanked only after the list and menu have received the title, so the type can be picked
        // by name while StepRowTitle returns an empty string for its rows.
        if (t.typeKey && std::strcmp(t.typeKey, "commentstep") == 0) t.title = "";
        ++number;
    }
    StepTypeCount = number;
    if (!WorkOnlyMode) {
        AddStepListWidth = width + 12;
        SetCtrlAttribute(MainPanel, MP_TSTLIST, ATTR_WIDTH, AddStepListWidth);
    }
}

// Appends a type behind the registered ones without touching list or menu, and returns its index,
// or -1 when full. Index 0 is skipped even if the table has not been filled yet.
int AddExtraStepType(StepTypeQuery query, uint32_t traits) {
    if (StepTypeCount < 1) StepTypeCount = 1;
    if (StepTypeCount >= STEP_TYPE_TABLE_SIZE - 1) return -1;
    FillStepMethods(query, &StepTypeTable[StepTypeCount]);
    StepTypeTable[StepTypeCount].traits = traits;
    return StepTypeCount++;
}

// Entries are packed from the start, so the first one without a key ends the search. The result
// points into the table itself, whose contents RegisterStepTypes rewrites.
StepTypeMethods* FindStepType(const char* key) {
    if (!key) return nullptr;
    if (std::strcmp(key, UNKNOWN_STEP_KEY) == 0) return UnknownStepType();
    for (StepTypeMethods& t : StepTypeTable) {
        if (!t.typeKey) return nullptr;
        if (std::strcmp(t.typeKey, key) == 0) return &t;
    }
    return nullptr;
}

const char* StepRowTitle(const StepRecord* step) {
    if (IsUnknownStep(step)) return UnknownStepTitle(step);
    const StepTypeMethods* t = FindStepType(step->typeKey);
    // An empty title still counts as a title; only a missing type or null title falls back to the
    // key.
    return t && t->title ? t->title : step->typeKey;
}

// An unknown key returns 0 and leaves the current selection as it was, because the lookup precedes
// every change.
int SelectStepType(const char* key, int forget) {
    StepTypeMethods* t = FindStepType(key);
    if (!t) return 0;
    if (forget) {
        if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
        CurrentStepPanel = 0;
        CurrentStep = nullptr;
    }
    CurrentStepType = t;
    return 1;
}

int mp_TstList(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int value = -1;
    if (panel > 0) GetCtrlVal(panel, control, &value);
    else GetCtrlVal(MainPanel, MP_TSTLIST, &value);
    // Values below 1 are ignored, which covers the -1 given to separator rows and the initial
    // value.
    if (value >= 1 && value < STEP_TYPE_TABLE_SIZE) InsertStep(&StepTypeTable[value]);
    return 0;
}

void mnuAddStepCallback(int, int, void* callbackData, int) {
    // Separators are added to the menu with null data, so choosing one inserts nothing.
    if (callbackData) InsertStep(static_cast<StepTypeMethods*>(callbackData));
}

// ---- the describe slots' bounded writer ----------------------------------------

const char* const DescribeCutLine = "\n... (описание не поместилось и обрезано)\n";

DescribeOut::DescribeOut(char* buffer, size_t size) : begin_(buffer), at_(buffer), limit_(buffer), end_(buffer) {
    if (!buffer || size == 0) {
        begin_ = at_ = limit_ = end_ = nullptr;
        return;
    }
    end_ = buffer + size - 1;
    const size_t closing = std::strlen(DescribeCutLine);
    // Room for the cut line is reserved ahead of the final terminator: with 100 bytes and a cut
    // line of L bytes, text may fill 99 - L. If the buffer cannot hold more than the cut line, no
    // text is accepted at all.
    limit_ = size - 1 > closing ? end_ - closing : buffer;
    *at_ = '\0';
}

void DescribeOut::Put(const char* text, size_t length) {
    if (!at_ || !text) return;
    const size_t room = static_cast<size_t>(limit_ - at_);
    // After a cut at_ stands at limit_, so later calls find no room and add nothing.
    if (length > room) {
        length = room;
        cut_ = true;
    }
    std::memcpy(at_, text, length);
    at_ += length;
    *at_ = '\0';
}

void DescribeOut::Put(const char* text) {
    if (text) Put(text, std::strlen(text));
}

void DescribeOut::Printf(const char* format, ...) {
    if (!at_) return;
    va_list args;
    va_start(args, format);
    const size_t room = static_cast<size_t>(limit_ - at_);
    char small[512];
    va_list again;
    // The first vsnprintf consumes args, so a second formatting pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n is the full length even when small was too short. With 1000 bytes of room, 100 characters
    // go through Put and 600 are formatted again straight into the buffer; with 300 of room, those
    // 600 are cut to 300.
    if (static_cast<size_t>(n) < sizeof small) {
        Put(small, static_cast<size_t>(n));
    } else if (static_cast<size_t>(n) <= room) {
        // The extra byte is for the terminator; it exists because limit_ never lies beyond end_.
        std::vsnprintf(at_, room + 1, format, again);
        at_ += n;
    } else {
        std::vsnprintf(at_, room + 1, format, again);
        at_ += room;
        cut_ = true;
    }
    va_end(again);
}

// Adds the cut line if anything was dropped, shortened when the buffer is tiny, and returns the
// position of the terminator, or null if there was no buffer.
char* DescribeOut::End() {
    if (!at_) return begin_;
    if (cut_ && at_ < end_) {
        const size_t n = std::min(std::strlen(DescribeCutLine), static_cast<size_t>(end_ - at_));
        std::memcpy(at_, DescribeCutLine, n);
        at_ += n;
    }
    *at_ = '\0';
    return at_;
}
