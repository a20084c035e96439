// The chain-list step of an imported task file: one statement per chain of
// its "СОЕДИНЕНИЯ" section, with the chain's option numbers; chains given
// twice are dropped, and names or numbers that clash make every chain
// numbered anew with its label as name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

constexpr char kNameClash[] =
    "ВНИМАНИЕ!\n\nВ описании цепей (раздел Ulvena 'СОЕДИНЕНИЯ')\nвстречаются цепи с одинаковыми именами,\n"
    "например '%s' и '%s'\nпоэтому все обозначения цепей будут присвоены именам,\n"
    "а номера будут присвоены автоматически!\n";
constexpr char kNumberClash[] =
    "ВНИМАНИЕ!\n\nВ описании цепей (раздел Ulvena 'СОЕДИНЕНИЯ')\nвстречаются цепи с одинаковыми номерами,\n"
    "например '%s' и '%s'\nпоэтому все обозначения цепей будут присвоены именам,\n"
    "а номера будут присвоены автоматически!\n";

struct Entry {
    const char* label;
    const char* contacts;
    uint32_t mask;
    bool dropped;
    long long number;  // -1 when the label is not all digits
};

}  // namespace

StepRecord* TranslateCha_NewFromTask(const TaskSection* section, int parentPanel) {
    std::vector<Entry> entries;
    for (int i = 0; section && section->records && i < section->count; ++i) {
        const TaskRecord& r = section->records[i];
        if (r.recordKind == 0) continue;
        Entry e{r.name, r.text ? r.text : "", r.aux.optionMask, false, -1};
        if (AllDigits(e.label)) {
            const unsigned long long v = std::strtoull(e.label, nullptr, 10);
            e.number = v > 999999999ull ? 999999999ll : static_cast<long long>(v);
        }
        entries.push_back(e);
    }
    // Equal labels and equal numbers are found through flat tables of their
    // hashes, so that a long chain list is not compared pair by pair (nor
    // given a small vector per label on the heap).
    const auto labelHash = [](const char* label) {
        return static_cast<uint32_t>(std::hash<std::string_view>{}(label));
    };
    const auto numberHash = [](long long v) { return static_cast<uint32_t>(v) ^ static_cast<uint32_t>(v >> 32); };
    HashSlots byLabel, byNumber;
    byLabel.Reset(entries.size());
    byNumber.Reset(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        byLabel.Insert(labelHash(entries[i].label), static_cast<int32_t>(i));
        if (entries[i].number >= 0) byNumber.Insert(numberHash(entries[i].number), static_cast<int32_t>(i));
    }
    auto isEmpty = [&](size_t j) { return entries[j].dropped || !entries[j].contacts[0]; };
    const char* clash = nullptr;
    size_t clashA = 0, clashB = 0;
    long long largest = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // A chain already dropped as a copy of an earlier one has no say.
        if (isEmpty(i)) continue;
        Entry& e = entries[i];
        // The chains after it of its label, or before it of its number; a
        // copy is dropped, the first other one is the clash told.
        const auto compare = [&](size_t j, const char* kind) {
            if (CompareNamesCase(e.contacts, entries[j].contacts) == 0) entries[j].dropped = true;
            else if (!clash) clash = kind, clashA = i, clashB = j;
        };
        // Labels of digits are numbers: their clashes are told as numbers.
        if (e.number < 0) {
            byLabel.Find(labelHash(e.label), [&](int32_t at) {
                const auto j = static_cast<size_t>(at);
                if (j > i && !isEmpty(j) && std::strcmp(entries[j].label, e.label) == 0) compare(j, kNameClash);
                return false;
            });
            continue;
        }
        if (e.number > largest) largest = e.number;
        byNumber.Find(numberHash(e.number), [&](int32_t at) {
            const auto j = static_cast<size_t>(at);
            if (j < i && !isEmpty(j) && entries[j].number == e.number) compare(j, kNumberClash);
            return false;
        });
    }
    if (clash) {
        largest = 0;
        MsgBoxInfo(clash == kNameClash ? kNameClash : kNumberClash, entries[clashA].label, entries[clashB].label);
    }
    std::string text;
    char buf[64];
    for (size_t i = 0; i < entries.size(); ++i) {
        if (isEmpty(i)) continue;
        const Entry& e = entries[i];
        if (!clash && e.number >= 0) {
            text += "№";
            text += e.label;
            text += ' ';
        } else {
            std::snprintf(buf, sizeof buf, "№%lld \"", ++largest);
            text += buf;
            text += e.label;
            text += "\" ";
        }
        if (e.mask) {
            text += " (";
            for (int k = 0; k < 32; ++k)
                if (e.mask & (1u << k)) text += std::to_string(k + 1) + ",";
            text.back() = ')';
        }
        text += " = ";
        text += e.contacts;
        text += ";\n";
    }
    return TranslateCha_NewWithText(text.c_str(), parentPanel);
}
static const ImportMakerRegistrar<StepFromTaskSection> fromTask("translcha", TranslateCha_NewFromTask);
