// File-name patterns: a list such as "*.qrx; *.txt" compiled once and matched
// against names without regard to case, Latin or Cyrillic.
#include <array>
#include <cstring>

#include "core/common.h"

namespace {

// Turns a list of file-name patterns into a compact byte code and runs that code against names.
// CompileWildcards splits the list and has Compile write the elements one after another into the
// code buffer of one heap block; MatchWildcards then tries them in order with Match until one
// consumes the whole name. Case is folded while matching, so the code keeps literal bytes as
// written. The caller releases the block with FreeWildcards.
constexpr uint8_t kLiteral = 1, kAnyOne = 2, kAnyRun = 3;
constexpr int kMaxPatterns = 31;

using FoldTable = std::array<unsigned char, 256>;

constexpr FoldTable WildcardFold() {
    FoldTable t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 32);
    for (int c = 0xE0; c <= 0xFF; ++c) t[c] = static_cast<unsigned char>(c - 32);
    // Has to follow the a-z loop, which would overwrite the entry for y. Latin Y and y then share
    // one code with 0xD3 and 0xF3, so they match У and у.
    t['Y'] = t['y'] = 0xD3;  // Cyrillic У
    t[0xB8] = 0xA8;          // ё -> Ё
    t[0xB9] = '#';           // №
    return t;
}
constexpr FoldTable kFold = WildcardFold();

// Must agree byte for byte with what Compile writes: "*.qrx" takes 3 + 4 * 2 + 1 = 12.
size_t CodeSize(const char* element) {
    size_t n = 1;  // the ending byte 0
    for (const char* p = element; *p; ++p) n += *p == '*' ? 3 : *p == '?' ? 1 : 2;
    return n;
}

uint8_t* Compile(const char* element, uint8_t* out) {
    for (const char* p = element; *p; ++p) {
        if (*p == '*') {
            *out++ = kAnyRun;
            *out++ = kAnyOne;
            *out++ = 0;
        } else if (*p == '?') {
            *out++ = kAnyOne;
        } else {
            *out++ = kLiteral;
            *out++ = static_cast<uint8_t>(*p);
        }
    }
    *out++ = 0;
    return out;
}

// The name position where the pattern ends, or NULL when it does not match.
const char* Match(const uint8_t* code, const char* name) {
    for (;;) {
        switch (*code) {
        case 0:
            return name;
        case kLiteral:
            if (kFold[static_cast<unsigned char>(code[1])] != kFold[static_cast<unsigned char>(*name)] ||
                *name == '\0')
                return nullptr;
            code += 2;
            ++name;
            break;
        case kAnyOne:
            if (*name == '\0') return nullptr;
            ++code;
            ++name;
            break;
        case kAnyRun: {
            const char* end = name + std::strlen(name);
            // The longest run is tried first. What follows the last star has a fixed length, so
            // the first hit ends as far right as possible, and MatchWildcards relies on that when
            // it compares the result with the end of the name.
            for (const char* at = end;; --at) {
                if (const char* r = Match(code + 3, at)) return r;
                if (at == name) return nullptr;
            }
        }
        default:
            return nullptr;
        }
    }
}

}  // namespace

WildcardSet* CompileWildcards(char* list) {
    auto* set = static_cast<WildcardSet*>(MemCalloc(MEM_HERE, sizeof(WildcardSet)));
    if (!set) return nullptr;
    set->start[0] = set->code;
    char* p = list;
    while (set->count < kMaxPatterns) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        // A ',' anywhere in the rest separates before any ';'.
        char* end = std::strchr(p, ',');
        if (!end) end = std::strchr(p, ';');
        if (!end) end = p + std::strlen(p);
        char* next = *end ? end + 1 : end;
        *end = '\0';
        for (char* t = end; t > p && t[-1] == ' ';) *--t = '\0';
        if (*p) {
            uint8_t* at = set->start[set->count];
            // An element that does not fit ends the compilation; the patterns before it stay
            // usable.
            if (CodeSize(p) > static_cast<size_t>(set->code + sizeof set->code - at)) break;
            set->start[set->count + 1] = Compile(p, at);
            ++set->count;
        }
        p = next;
    }
    return set;
}

int MatchWildcards(const WildcardSet* set, const char* name) {
    if (!set) return 0;
    const char* end = name + std::strlen(name);
    for (int i = 0; i < set->count; ++i)
        if (Match(set->start[i], name) == end) return 1;
    return 0;
}

void FreeWildcards(WildcardSet* set) { MemFree(set); }
