// Date texts, natural order, Russian plural endings and small integer arrays.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "platform/sys/systime.h"

namespace {

char g_dateTexts[4][16];
int g_dateIndex = 0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

unsigned long long ReadDigits(const char*& p) {
    unsigned long long v = 0;
    while (IsDigit(*p)) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    return v;
}

// The count's last two digits decide: 11 to 14 take the plural of many,
// also in 111 or 1012.
enum class PluralForm { kOne, kFew, kMany };
PluralForm FormOf(int n) {
    long long m = std::llabs(static_cast<long long>(n)) % 100;
    if (m >= 11 && m <= 14) return PluralForm::kMany;
    switch (m % 10) {
    case 1:
        return PluralForm::kOne;
    case 2: case 3: case 4:
        return PluralForm::kFew;
    default:
        return PluralForm::kMany;
    }
}

}  // namespace

const char* DateTextDMY() {
    g_dateIndex = (g_dateIndex + 1) % 4;
    char* out = g_dateTexts[g_dateIndex];
    const char* mdy = DateStr();  // "MM-DD-YYYY"
    std::snprintf(out, 16, "%.2s-%.2s-%.4s", mdy + 3, mdy, mdy + 6);
    return out;
}

int CollateNatural(const char* a, const char* b) {
    while (*a && *b) {
        if (IsDigit(*a) && IsDigit(*b)) {
            unsigned long long va = ReadDigits(a), vb = ReadDigits(b);
            if (va != vb) return va < vb ? -1 : 1;
            continue;
        }
        int d = static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
        if (d != 0) return d;
        ++a;
        ++b;
    }
    if (!*a && !*b) return 0;
    return !*a ? -1 : 1;
}

const char* PluralEndingOv(int n) {
    static const char* const kEnding[] = {"", "а", "ов"};
    return kEnding[static_cast<int>(FormOf(n))];
}

const char* PluralEndingEi(int n) { return FormOf(n) == PluralForm::kOne ? "ь" : "ей"; }

const char* PluralEndingOk(int n) {
    static const char* const kEnding[] = {"а", "и", "ок"};
    return kEnding[static_cast<int>(FormOf(n))];
}

const char* PluralEndingAh(int n) { return FormOf(n) == PluralForm::kOne ? "е" : "ах"; }

int IntArrayRemove(int32_t* array, int count, int32_t value) {
    for (int i = 0; i < count; ++i)
        if (array[i] == value) {
            std::memmove(array + i, array + i + 1, sizeof(int32_t) * static_cast<size_t>(count - i - 1));
            return count - 1;
        }
    return count;
}

int IntArrayAddUnique(int32_t* array, int count, int32_t value) {
    for (int i = 0; i < count; ++i)
        if (array[i] == value) return count;
    array[count] = value;
    return count + 1;
}

int IntArrayCopyExcept(int32_t* dst, const int32_t* src, int count, int32_t value) {
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (src[i] != value) dst[n++] = src[i];
    return n;
}

