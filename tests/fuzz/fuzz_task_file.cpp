// The Ulvena task-file reader (ParseTaskText, which runs ResolveTaskSections)
// on the input as a file's text, popups answered: a refusal leaves no
// sections; what it accepts is a list of sections of the ten types and the
// free text, each record pointing back to its section with a terminated
// name, statements within their 64 groups and one option bit of the first
// 30, chains carrying only those bits, elements of one contact or more and
// keys of at most 64 entries.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui_test.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckRecord(const TaskSection* s, const TaskRecord& r) {
    Check(r.kind == 2 && r.section == s && r.text != nullptr);
    Check(std::memchr(r.name, '\0', sizeof r.name) != nullptr);
    if (s->type == TASK_CHAINS) Check((r.aux.optionMask >> TASK_OPTION_MAX) == 0);
    if (!r.parsed) return;
    const int32_t kind = *static_cast<const int32_t*>(r.parsed);
    if (kind == 3) {
        const auto* st = static_cast<const TaskTestStatement*>(r.parsed);
        Check(r.recordKind == 5 && st->record == &r);
        Check(st->groupCount >= 0 && st->groupCount <= TASK_GROUPS_MAX);
        Check((st->optionBit & (st->optionBit - 1)) == 0 && (st->optionBit >> TASK_OPTION_MAX) == 0);
        for (int g = 0; g < st->groupCount; ++g) Check(st->groups[g].kind == 5 && st->groups[g].statement == st);
        Check(st->chainNames != nullptr);
    } else if (kind == 6) {
        const auto* k = static_cast<const TaskKeyTable*>(r.parsed);
        Check(k->entryCount >= 0 && k->entryCount <= TASK_KEY_ENTRIES_MAX);
        Check(k->contactEntry >= -1 && k->contactEntry < k->entryCount);
        for (int e = 0; e < k->entryCount; ++e)
            for (int a = 0; a < k->entries[e].altCount; ++a) Check(k->entries[e].alts[a] != nullptr);
    } else if (kind == 8) {
        const auto* el = static_cast<const TaskElement*>(r.parsed);
        Check(el->contactCount >= 1);
        Check(std::strlen(el->description) <= 30 && std::strlen(el->typeDesignation) <= 30);
    } else {
        Check(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& answer) { answer.result = 1; });
    }
    char* text = static_cast<char*>(MemAlloc(MEM_HERE, size + 2));
    if (!text) return 0;
    std::memcpy(text, data, size);
    text[size] = text[size + 1] = '\0';
    text = ExpandTabs(text);
    if (!text) return 0;
    TaskSection** sections = nullptr;
    int count = -1;
    const int r = ParseTaskText(text, &sections, &count);
    if (r != 0) {
        Check(r == -1 && sections == nullptr && count == 0);
    } else {
        Check(count >= 0);
        for (int i = 0; i < count; ++i) {
            const TaskSection* s = sections[i];
            Check(s && s->kind == 1 && s->type >= 0 && s->type <= 10 && s->count >= 0);
            Check(s->type != TASK_FREE_TEXT || s->count == 1);
            for (int k = 0; k < s->count; ++k) CheckRecord(s, s->records[k]);
        }
    }
    FreeTaskSections(sections, count);
    MemFree(text);
    return 0;
}
