// The connection text of an imported chain-table set: one statement per UUT
// connector (or group of connectors sharing an instrument connector), the
// instrument connectors numbered K1, K2, ... of 26 channels each.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "steps_uut/uut_internal.h"

namespace {

// A one-pin connector without shields and case pin is its name alone; with
// them its pin is written as pin 1, so that the items after it stay a pin
// list the translator reads ("X5:1/Э1/КОР", never "X5/Э1:1/КОР").
bool Bare(const ChainTableJack& j) { return j.pins == 1 && j.shields == 0 && !j.casePin; }

std::string LeftPart(const ChainTableJack& j) {
    if (Bare(j)) return j.name;
    std::string s = j.name;
    if (j.pinList && j.pinList[0]) s += std::string(":") + j.pinList;
    else s += ":1" + (j.pins > 1 ? "-" + std::to_string(j.pins) : std::string());
    for (int k = 1; k <= j.shields; ++k) s += "/Э" + std::to_string(j.shieldNumbers ? j.shieldNumbers[k - 1] : k);
    if (j.casePin) s += "/КОР";
    return s;
}

std::string Pad(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

}  // namespace

int WriteChainTableConnText(ChainTableJack* jacks, int32_t count, char* out, int32_t size, char* errorText) {
    for (int i = 0; i < count; ++i) {
        ChainTableJack& j = jacks[i];
        const unsigned char first = static_cast<unsigned char>(j.typeText[0]);
        if (!j.groupPos && first != 0xC4 && first != 0xCD && !j.casePin) j.casePin = 1;  // "Д", "Н"
    }
    size_t width = 0;
    for (int i = 0; i < count; ++i) width = std::max(width, LeftPart(jacks[i]).size() + 1);
    std::string text;
    int k = 0;
    for (int i = 0; i < count; ++i) {
        const ChainTableJack& j = jacks[i];
        if (j.groupPos) continue;
        int n = j.pins + j.shields + (j.casePin ? 1 : 0);
        std::string right;
        while (n > 26) {
            right += "K" + std::to_string(++k) + ":1-26, ";
            n -= 26;
        }
        ++k;
        right += n == 1 ? "K" + std::to_string(k) + ":1;\n" : "K" + std::to_string(k) + ":1-" + std::to_string(n) + ";\n";
        text += Pad(LeftPart(j), width) + "= " + right;
    }
    // Connectors sharing an instrument connector: one statement per group.
    for (int i = 0; i < count;) {
        if (!jacks[i].groupPos) {
            ++i;
            continue;
        }
        std::string left;
        int last = 0;
        int e = i;
        do {
            const ChainTableJack& j = jacks[e];
            if (!left.empty()) left += ", ";
            left += j.pins == 1 ? std::string(j.name) : std::string(j.name) + ":1-" + std::to_string(j.pins);
            last = j.groupPos + j.pins - 1;
            ++e;
        } while (e < count && jacks[e].groupPos && jacks[e].groupPos != 1);
        ++k;
        text += Pad(left, width) + (last == 1 ? " = K" + std::to_string(k) + ":1;\n"
                                             : " = K" + std::to_string(k) + ":1-" + std::to_string(last) + ";\n");
        i = e;
    }
    const int32_t room = std::min<int32_t>(size, CHAIN_TABLE_CONN_TEXT_SIZE);
    if (static_cast<int32_t>(text.size()) + 1 > room) {
        std::snprintf(errorText, 256, "%s", "Описание соединений не помещается в 64 Кбайт: импорт отменен");
        if (room > 0) out[0] = '\0';
        return -1;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}
