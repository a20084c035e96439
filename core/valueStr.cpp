// Value texts with units, and their parsing back into numbers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/common.h"

// Turns measured values into texts with an SI prefix and a unit, and reads such texts back into
// numbers. A formatter takes the next slot of one shared ring, picks a prefix row by magnitude and
// prints the mantissa; trimming and the unit are then applied in place. A returned pointer into
// the ring is good until the slot comes round again on the sixteenth later request, so copy a text
// that must last longer. The format strings depend on the digit setting and are built on first
// use.
ValueTextRing ValueTexts = {};

// Handed out by pointer when a resistance exceeds OhmsOverBound. Like the two texts below, it lies
// outside the ring, so trimming and unit appending pass it by. FormatOhmsOutOfRange swaps text and
// bound for one call.
char OhmsOverText[32] = ">>";
double OhmsOverBound = 9e12;
char VoltsOverText[48] = ">>";
char FaradsOverText[48] = ">>";

namespace {

const char kAutoRange[] = "автодиапазон";
const char kDash[] = "-";
const char kOutOfRangeText[] = "за диапазоном измерения";

// Prefix rows of the format table, in descending order.
enum Prefix { kTera, kGiga, kMega, kKilo, kNone, kMilli, kMicro, kNano, kPico, kPrefixCount };
// Indexed by Prefix, as are the scales below and the format table. The searches take the first
// scale a magnitude reaches, so the descending order must stay. The empty kNone text still leaves
// a blank after the number, ready for the unit.
const char* const kPrefixText[kPrefixCount] = {"Т", "Г", "М", "к", "", "м", "мк", "н", "п"};
const double kPrefixScale[kPrefixCount] = {1e12, 1e9, 1e6, 1e3, 1.0, 1e-3, 1e-6, 1e-9, 1e-12};

// Zero means that no formats have been built yet; afterwards it stays within 4..6.
int g_digits = 0;
// The live format list: per prefix, per integer-digit count 1..5 (4 and 5
// exist for micro only).
char g_formats[kPrefixCount][6][16];
char g_zeroText[16];

// Decimals are the digit setting less the integer digits, which keeps the number of significant
// figures constant: at six digits the row for two integer digits in kilo becomes "%.4f к", giving
// 12.3456 к.
void BuildLiveFormats(int digits) {
    for (int p = 0; p < kPrefixCount; ++p)
        for (int d = 1; d <= 5; ++d) {
            // With four digits the five-digit row would ask for -1 decimals, which is no valid
            // precision, so the count stops at 0.
            int decimals = digits - d > 0 ? digits - d : 0;
            std::snprintf(g_formats[p][d], sizeof g_formats[p][d], "%%.%df %s", decimals, kPrefixText[p]);
        }
    // The zeros after the point number digits - 1: six digits give "0.00000 ", with the blank that
    // the unit will follow.
    std::snprintf(g_zeroText, sizeof g_zeroText, "0.%0*d ", digits - 1, 0);
}

// Must run before anything reads g_formats or g_zeroText or indexes a table with g_digits - 4.
void EnsureDigits() {
    if (g_digits == 0) SetValueDigits(6);
}

// Moves on before handing out, so the latest text survives the next fifteen requests. A function
// that prints one ring text into another relies on this.
char* NextRingText() {
    ValueTexts.index = (ValueTexts.index + 1) % 16;
    char* t = ValueTexts.text[ValueTexts.index];
    t[0] = '\0';
    return t;
}

// Tells writable ring slots from fixed texts by address. The const_casts in Trimmed and WithUnit
// are sound only because of this test.
bool IsRingText(const char* t) {
    return t >= ValueTexts.text[0] && t < ValueTexts.text[0] + sizeof ValueTexts.text;
}

// Trims a ring text in place; fixed texts are handed back untouched.
const char* Trimmed(const char* t) {
    if (IsRingText(t)) TrimValueZeros(const_cast<char*>(t));
    return t;
}

// Appends a unit to a ring text; fixed texts stay as they are.
const char* WithUnit(const char* t, const char* unit) {
    if (!IsRingText(t)) return t;
    char* r = const_cast<char*>(t);
    // strncat's count leaves out the terminator, hence 63 for a slot of 64: a text of 60
    // characters takes at most 3 more.
    std::strncat(r, unit, 63 - std::strlen(r));
    return r;
}

// Expects the magnitude already divided by its prefix, and intDigits within 1..5, since row 0 of
// the table is not built. The sign goes in front by hand because the mantissa carries none.
char* Print(char* out, bool negative, int prefix, int intDigits, double mantissa) {
    size_t at = 0;
    if (negative) out[at++] = '-';
    std::snprintf(out + at, 64 - at, g_formats[prefix][intDigits], mantissa);
    return out;
}

// Where the 3- and 2-digit rows of each prefix begin. Written out: 100.0 *
// 1e-9 is a hair above 1e-7, which would put 1e-7 itself in the row below.
const double kRowFloor[kPrefixCount][2] = {
    {1e14, 1e13}, {1e11, 1e10}, {1e8, 1e7},     {1e5, 1e4},     {1e2, 1e1},
    {1e-1, 1e-2}, {1e-4, 1e-5}, {1e-7, 1e-8}, {1e-10, 1e-11}};

// The row of a magnitude between 10^(3k) and 10^(3k+3) of the given prefix.
int IntegerDigits(double m, int prefix) {
    if (m >= kRowFloor[prefix][0]) return 3;
    if (m >= kRowFloor[prefix][1]) return 2;
    return 1;
}

// Engineering text between the given prefixes; the lowest one takes
// everything from the floor up.
const char* EngineeringText(double v, double floor, double cap, const char* capText, int first,
                            int last) {
    // Texts are made from the magnitude. Below the floor the zero text is given without sign or
    // prefix; from the cap up, the cap text with its sign.
    EnsureDigits();
    char* out = NextRingText();
    double m = std::fabs(v);
    if (m < floor) {
        std::strcpy(out, g_zeroText);
        return out;
    }
    if (m >= cap) {
        std::snprintf(out, 64, "%s%s", v < 0 ? "-" : "", capText);
        return out;
    }
    // A magnitude that reaches no earlier scale falls to the last prefix, even when the mantissa
    // drops below one: with micro as the last, 5e-9 prints at six digits as 0.00500 мк.
    int prefix = last;
    for (int p = first; p < last; ++p)
        if (m >= kPrefixScale[p]) {
            prefix = p;
            break;
        }
    int digits = prefix == last && m < kPrefixScale[last] ? 1 : IntegerDigits(m, prefix);
    return Print(out, v < 0, prefix, digits, m / kPrefixScale[prefix]);
}

// The hook gives the limit in megohms, and the limit may be read only when it returns true. The
// comparison is strict, so a resistance equal to the limit still prints as a value.
bool RangeLimitExceeded(double r, int* limit) {
    if (!CoreHooks.rizLimitFromSetting(limit)) return false;
    return std::fabs(r) > *limit * 1e6;
}

// "более " and the limit, built by hand.
const char* LimitText(int limit) {
    // Up to 1000 the limit stays in megohms, above that it becomes gigaohms: 1500 splits into 1
    // and 500, and ".500" is cut to ".5", giving "более 1.5 ГОм".
    char* out = NextRingText();
    if (limit <= 1000) {
        std::snprintf(out, 64, "более %d МОм", limit);
        return out;
    }
    int giga = limit / 1000;
    int rest = limit - 1000 * giga;
    int at = std::snprintf(out, 64, "более %d", giga);
    if (rest != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%03d", rest);
        // Cannot run past the point: rest is not zero here, so one of its three digits stops the
        // loop.
        for (size_t n = std::strlen(fraction); fraction[n - 1] == '0'; --n) fraction[n - 1] = '\0';
        at += std::snprintf(out + at, 64 - at, "%s", fraction);
    }
    std::snprintf(out + at, 64 - at, " ГОм");
    return out;
}

// The resistance text below the range checks.
const char* OhmsValueText(double r) {
    EnsureDigits();
    char* out = NextRingText();
    double m = std::fabs(r);
    static const double kResolution[] = {1e-3, 1e-4, 1e-5};
    static const char* const kResolutionText[] = {"0.001 ", "0.0001 ", "0.00001 "};
    int prefix;
    int digits;
    // The tables are indexed by the digit setting, 4 to 6. Anything under the last decimal of a
    // one-digit mantissa prints as that smallest step, without a sign; at six digits zero reads
    // "0.00001 Ом".
    if (m < kResolution[g_digits - 4]) {
        std::strcpy(out, kResolutionText[g_digits - 4]);
        return WithUnit(out, "Ом");
    }
    if (m >= 1e9) {
        prefix = kGiga;
        // Gigaohms have no three-digit row here, so 150e9 at six digits prints as 150.0000 ГОм.
        digits = m >= 1e10 ? 2 : 1;
    } else if (m >= 1e6) {
        prefix = kMega;
        digits = IntegerDigits(m, prefix);
    } else if (m >= 1e3) {
        prefix = kKilo;
        digits = IntegerDigits(m, prefix);
    } else {
        prefix = kNone;
        digits = m >= 10.0 ? IntegerDigits(m, prefix) : 1;
    }
    Print(out, r < 0, prefix, digits, m / kPrefixScale[prefix]);
    return WithUnit(out, "Ом");
}

// The limit from the settings is tested first, on the magnitude; OhmsOverBound comes second and
// looks at the signed value. limitByHand chooses how the limit is written: 1000 megohms read
// "более 1000 МОм" by hand and "более 1 ГОм" through the formatter.
const char* OhmsText(double r, bool limitByHand) {
    int limit;
    if (RangeLimitExceeded(r, &limit)) {
        if (limitByHand) return LimitText(limit);
        // This comes back into OhmsText with limitByHand set, so it cannot recurse further. A
        // limit of zero reads as the auto-range text.
        const char* text = FormatOhmsOrAuto(limit * 1e6);
        // Taken after the limit has been formatted: the two texts then lie in different slots, and
        // the print does not overwrite its own source.
        char* out = NextRingText();
        std::snprintf(out, 64, "более %s", text);
        return out;
    }
    if (r > OhmsOverBound) return OhmsOverText;
    return OhmsValueText(r);
}

const char* Fixed3(double v) {
    char* out = NextRingText();
    std::snprintf(out, 64, "%.3f", v);
    return out;
}

// Works on single bytes: from 0xC0 up lie the Cyrillic letters А to я in Windows-1251. The
// argument must be unsigned, as a signed char would make those bytes negative.
bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
}

// strchr also finds the terminator of the set, so without the first test the end of a text would
// match every set.
bool OneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

int CountLetters(const char* p) {
    int n = 0;
    while (IsLetter(static_cast<unsigned char>(p[n]))) ++n;
    return n;
}

// The whole part of v, truncated toward zero, held at the ends of a 64-bit
// count: the cast alone is undefined out of range (3e9 s came out as
// -2147483648 through an int). NaN counts as 0.
long long WholeCount(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return LLONG_MAX;  // the double is 2^63
    if (v <= -9223372036854775808.0) return LLONG_MIN;
    return static_cast<long long>(v);
}

int SkipBlankRun(const char* p) {
    int n = 0;
    while (p[n] == ' ') ++n;
    return n;
}

}  // namespace

// ---- precision ----------------------------------------------------------------

int GetValueDigits() { return g_digits; }

// Values outside 4..6 are pulled to the nearer end, which the tables indexed by g_digits - 4
// depend on. Texts already in the ring keep their old digits.
void SetValueDigits(int digits) {
    g_digits = digits < 4 ? 4 : digits > 6 ? 6 : digits;
    BuildLiveFormats(g_digits);
}

// Works in place on the digits after the point and leaves the prefix, unit or exponent alone:
// "12.3000 к" becomes "12.3 к", and "5.000e+3" becomes "5e+3". Texts that open with "более " come
// back unchanged.
char* TrimValueZeros(char* text) {
    if (std::strncmp(text, "более ", 6) == 0) return text;
    // The number ends at the first blank or e; a point beyond it belongs to something else and is
    // not considered.
    size_t suffix = std::strcspn(text, " e");
    char* point = static_cast<char*>(std::memchr(text, '.', suffix));
    if (!point || !(point[1] >= '0' && point[1] <= '9')) return text;
    size_t runEnd = static_cast<size_t>(point - text) + 1;
    while (text[runEnd] >= '0' && text[runEnd] <= '9') ++runEnd;
    size_t keep = runEnd;
    while (keep > 2 && text[keep - 1] == '0' && &text[keep - 1] > point) --keep;
    // When all decimals were zeros the bare point goes too, so "0.000" ends as "0".
    if (&text[keep - 1] == point) --keep;
    // Source and target overlap, so this must be memmove; the extra byte brings the terminator
    // along.
    std::memmove(text + keep, text + runEnd, std::strlen(text + runEnd) + 1);
    return text;
}

// ---- plain and engineering texts ----------------------------------------------

const char* FormatFixed3(double v) { return Trimmed(Fixed3(v)); }

// Unlike TrimValueZeros this keeps one decimal: 5.000 becomes 5.0, not 5.
const char* FormatFixed3Dec(double v) {
    char* out = const_cast<char*>(Fixed3(v));
    size_t n = std::strlen(out);
    char* point = std::strchr(out, '.');
    if (point)
        while (n > static_cast<size_t>(point - out) + 2 && out[n - 1] == '0') out[--n] = '\0';
    return out;
}

const char* FormatPlainValueRaw(double v) {
    if (std::fabs(v) > 999999999.0) return FormatExpValueRaw(v);
    char* out = NextRingText();
    std::snprintf(out, 64, "%s%.3f", v < 0 ? "-" : "", std::fabs(v));
    return out;
}

const char* FormatPlainValue(double v) { return Trimmed(FormatPlainValueRaw(v)); }

// Prints six significant figures whatever the digit setting; just the zero text follows the
// setting. 12345 falls in the kilo row with two integer digits, so four decimals remain:
// 12.3450e+3.
const char* FormatExpValueRaw(double v) {
    EnsureDigits();
    char* out = NextRingText();
    double m = std::fabs(v);
    if (m < 1e-15) {
        std::strcpy(out, g_zeroText);
        return out;
    }
    const char* sign = v < 0 ? "-" : "";
    if (m >= 9.99999e14) {
        std::snprintf(out, 64, "%s999.999e+12", sign);
        return out;
    }
    static const char* const kExponent[kPrefixCount] = {"e+12", "e+9", "e+6", "e+3", "",
                                                        "e-3", "e-6", "e-9", "e-12"};
    int prefix = kPico;
    for (int p = kTera; p < kPico; ++p)
        if (m >= kPrefixScale[p]) {
            prefix = p;
            break;
        }
    int digits = prefix == kPico && m < 1e-12 ? 1 : IntegerDigits(m, prefix);
    std::snprintf(out, 64, "%s%.*f%s", sign, 6 - digits, m / kPrefixScale[prefix], kExponent[prefix]);
    return out;
}

const char* FormatExpValue(double v) { return Trimmed(FormatExpValueRaw(v)); }

// Has no nano or pico row; down to the floor of 1e-12 small values are written as fractions of
// micro. The tera variant below goes down to pico.
const char* FormatSiValueRaw(double v) {
    return EngineeringText(v, 1e-12, 9.999999e10, "99.99999 Г", kGiga, kMicro);
}

const char* FormatSiValue(double v) { return Trimmed(FormatSiValueRaw(v)); }

const char* FormatSiValueTeraRaw(double v) {
    return EngineeringText(v, 1e-15, 9.99999e14, "999.999 T", kTera, kPico);
}

const char* FormatSiValueTera(double v) { return Trimmed(FormatSiValueTeraRaw(v)); }

// ---- resistances and capacitances ----------------------------------------------

const char* FormatOhmsRaw(double v) { return OhmsText(v, true); }

const char* FormatOhms(double v) { return Trimmed(FormatOhmsRaw(v)); }

const char* FormatOhmsRangeLimited(double v) { return OhmsText(v, false); }

const char* FormatNormValue(double v, NormUnit unit) {
    // From which magnitude a prefix is taken, its factor, the prefix; in
    // descending order, the last taking everything below it. Only prefixes
    // the readers give back: ParseOhms reads "м" as mega and ParseSiValue
    // reads it as milli except before Ом and Гц. Voltages keep the plain
    // volt down to a millivolt, as the norms are written.
    struct Scale {
        double from, factor;
        const char* prefix;
    };
    static const Scale kOhms[] = {{1e9, 1e9, "Г"}, {1e6, 1e6, "М"}, {1e3, 1e3, "к"}, {1.0, 1.0, ""}};
    static const Scale kFarads[] = {{1e-6, 1e-6, "мк"}, {1e-9, 1e-9, "н"}, {1e-12, 1e-12, "п"}};
    static const Scale kVolts[] = {{1e3, 1e3, "к"}, {1e-3, 1.0, ""}, {1e-6, 1e-6, "мк"}, {1e-9, 1e-9, "н"}, {1e-12, 1e-12, "п"}};
    static const Scale kAmps[] = {{1e3, 1e3, "к"},     {1.0, 1.0, ""},     {1e-3, 1e-3, "м"},
                                  {1e-6, 1e-6, "мк"}, {1e-9, 1e-9, "н"}, {1e-12, 1e-12, "п"}};
    static const Scale kSeconds[] = {{1.0, 1.0, ""}, {1e-3, 1e-3, "м"}, {1e-6, 1e-6, "мк"}, {1e-9, 1e-9, "н"}, {1e-12, 1e-12, "п"}};
    static const Scale kHertz[] = {{1e9, 1e9, "Г"}, {1e6, 1e6, "М"}, {1e3, 1e3, "к"}, {1.0, 1.0, ""}};
    // Ohms are the default, so a unit without a case of its own is written as ohms.
    const Scale* scales = kOhms;
    size_t count = std::size(kOhms);
    const char* unitText = "Ом";
    switch (unit) {
    case NORM_FARADS: scales = kFarads, count = std::size(kFarads), unitText = "Ф"; break;
    case NORM_VOLTS: scales = kVolts, count = std::size(kVolts), unitText = "В"; break;
    case NORM_AMPS: scales = kAmps, count = std::size(kAmps), unitText = "А"; break;
    case NORM_SECONDS: scales = kSeconds, count = std::size(kSeconds), unitText = "с"; break;
    case NORM_HERTZ: scales = kHertz, count = std::size(kHertz), unitText = "Гц"; break;
    default: break;
    }
    char* out = NextRingText();
    if (std::isnan(v)) {
        std::snprintf(out, 64, "- %s", unitText);
        return out;
    }
    const double m = std::fabs(v);
    // Zero without a prefix where the unit has the plain one.
    size_t at = count - 1;
    // Zero looks for the row with factor 1 and not for a threshold. Farads have no such row, so
    // zero stays on the last one and prints as 0 пФ.
    for (size_t k = 0; k < count; ++k)
        if (m == 0.0 ? scales[k].factor == 1.0 : m >= scales[k].from) {
            at = k;
            break;
        }
    const double mantissa = m / scales[at].factor;
    // The fewest significant digits that give the value back.
    char probe[64];
    int digits = 15;
    // Tries ever longer roundings until one reads back within 1e-12 of the mantissa. The tolerance
    // absorbs the error of the division by the factor: 4.7e-7 F gives a mantissa of about 470,
    // which two digits already restore.
    for (int d = 1; d <= 15; ++d) {
        std::snprintf(probe, sizeof probe, "%.*e", d - 1, mantissa);
        if (std::fabs(std::strtod(probe, nullptr) - mantissa) <= 1e-12 * mantissa) {
            digits = d;
            break;
        }
    }
    std::snprintf(probe, sizeof probe, "%.*e", digits - 1, mantissa);
    // The exponent is taken from the rounded text, so it agrees with the digits that will be
    // printed. An infinite mantissa prints without an e and counts as exponent 0.
    const char* e = std::strchr(probe, 'e');
    const int exponent = e ? std::atoi(e + 1) : 0;
    const char* sign = v < 0 ? "-" : "";
    if (std::isinf(v) || exponent > 15 || exponent < -15) {
        std::snprintf(out, 64, "%s%.*g %s%s", sign, digits, mantissa, scales[at].prefix, unitText);
        return out;
    }
    // Significant digits turned into decimals: 0.047 has two digits and exponent -2, so 2 - 1 + 2
    // = 3 decimals. For 470 the sum is negative and is held at 0.
    const int decimals = std::max(0, digits - 1 - exponent);
    std::snprintf(out, 64, "%s%.*f %s%s", sign, decimals, mantissa, scales[at].prefix, unitText);
    return out;
}

const char* FormatOhmsValue(double v) { return FormatNormValue(v, NORM_OHMS); }

const char* FormatOhmsOutOfRange(double v) {
    // The setting, the bound and the over-range text are swapped for one call to FormatOhms and
    // put back afterwards. A return added between would leave the changed state to later calls.
    int32_t savedSwitch = CoreHooks.switchRizLimitFromSetting(0);
    double savedBound = OhmsOverBound;
    char savedText[sizeof OhmsOverText];
    std::memcpy(savedText, OhmsOverText, sizeof savedText);

    OhmsOverBound = 5e10;
    std::snprintf(OhmsOverText, sizeof OhmsOverText, "%s", kOutOfRangeText);
    const char* text = FormatOhms(v);

    CoreHooks.switchRizLimitFromSetting(savedSwitch);
    OhmsOverBound = savedBound;
    std::memcpy(OhmsOverText, savedText, sizeof savedText);
    // The over-range text is restored now: hand back the one of this call.
    return text == OhmsOverText ? kOutOfRangeText : text;
}

const char* FormatOhmsOrAuto(double v) { return v == 0.0 ? kAutoRange : FormatOhms(v); }

const char* FormatFaradsRaw(double v) {
    double m = std::fabs(v);
    if (m > 0.1) return FaradsOverText;
    EnsureDigits();
    char* out = NextRingText();
    int prefix;
    int digits;
    // There is no milli row: from 0.001 F up the micro mantissa grows to four or five integer
    // digits, so 0.05 F at six digits prints as 50000.0 мкФ.
    if (m >= 0.01) {
        prefix = kMicro;
        digits = 5;
    } else if (m >= 0.001) {
        prefix = kMicro;
        digits = 4;
    } else if (m >= 1e-6) {
        prefix = kMicro;
        digits = IntegerDigits(m, prefix);
    } else if (m >= 1e-9) {
        prefix = kNano;
        digits = IntegerDigits(m, prefix);
    } else if (m >= 1e-12) {
        prefix = kPico;
        digits = IntegerDigits(m, prefix);
    } else {
        // Less than a picofarad uses the three-digit row and thus fewer decimals: at six digits
        // 5e-13 prints as 0.500 пФ, and zero as 0.000 пФ.
        prefix = kPico;
        digits = 3;
    }
    Print(out, v < 0, prefix, digits, m / kPrefixScale[prefix]);
    return WithUnit(out, "Ф");
}

const char* FormatFarads(double v) { return Trimmed(FormatFaradsRaw(v)); }

const char* FormatFaradsOrAuto(double v) { return v == 0.0 ? kAutoRange : FormatFarads(v); }

// ---- other units ----------------------------------------------------------------

const char* FormatVolts(double v) {
    if (v > 5000.0) return VoltsOverText;
    // The format has already left a blank before the prefix, so the unit is joined directly:
    // 0.0047 gives "4.7 м" and then "4.7 мВ".
    return WithUnit(FormatSiValue(v), "В");
}

const char* FormatAmps(double v) { return WithUnit(FormatSiValue(v), "А"); }
const char* FormatHenries(double v) { return WithUnit(FormatSiValue(v), "Гн"); }
const char* FormatHertz(double v) { return WithUnit(FormatSiValue(v), "Гц"); }
const char* FormatSiemens(double v) { return WithUnit(FormatSiValue(v), "См"); }

const char* FormatSeconds(double v) {
    char* out = const_cast<char*>(FormatSiValueTera(v));
    // Longer times are printed over the same slot as whole seconds, cut and not rounded: 1500.7
    // becomes "1500 с".
    if (v > 999.9) std::snprintf(out, 64, "%lld ", WholeCount(v));
    return WithUnit(out, "с");
}

const char* FormatDuration(double v) {
    char* out = NextRingText();
    // NaN is sent this way on purpose of the result: WholeCount would turn it into 0 and show it
    // as a real 0 мс.
    if (v > 0.999 || std::isnan(v)) {
        std::snprintf(out, 64, "%.3f с", v);
        return TrimValueZeros(out);
    }
    // Adding a half before the cut rounds to the nearest millisecond: 0.0126 s gives 13.1 and
    // prints as 13 мс.
    std::snprintf(out, 64, "%lld мс", WholeCount(v * 1000.0 + 0.5));
    return out;
}

const char* FormatVoltsFixed(double v) { return WithUnit(FormatFixed3(v), " В"); }
const char* FormatMilliamps(double v) { return WithUnit(FormatFixed3(v * 1000.0), " мА"); }
const char* FormatDegrees(double v) { return WithUnit(FormatFixed3(v), " °"); }

const char* FormatModeValueRaw(int mode, double v) {
    switch (mode) {
    case 0:
        return FormatExpValueRaw(v);
    case 1: case 2: case 12: case 15: case 16: case 21: case 23: case 25:
        return FormatOhmsRaw(v);
    case 8: case 17: case 18:
        return v >= 5e9 ? FaradsOverText : FormatFaradsRaw(v);
    case 4: case 5: case 9: case 11:
        return WithUnit(FormatSiValueTeraRaw(v), "В");
    case 6: case 7:
        // Below 1e-15 the number is the bare zero text without a prefix, so the micro is supplied
        // by the unit.
        return WithUnit(FormatSiValueTeraRaw(v), std::fabs(v) < 1e-15 ? "мкА" : "А");
    case 13: case 14:
        return WithUnit(FormatSiValueTeraRaw(v), std::fabs(v) < 1e-15 ? "мкГн" : "Гн");
    case 19: case 20:
        return FormatSiValueTeraRaw(v);
    case 22: case 24:
        return WithUnit(FormatSiValueTeraRaw(v), "См");
    case 26:
        return FormatDegrees(v);
    default:
        return kDash;
    }
}

const char* FormatModeValue(int mode, double v) { return Trimmed(FormatModeValueRaw(mode, v)); }

// Not the same choice as FormatModeValueRaw: mode 0 gives fixed decimals here, voltages and
// currents use the giga to micro range, and modes without a case get exponent text in place of a
// dash.
ValueFormatter ModeValueFormatter(int mode) {
    switch (mode) {
    case 0:
        return FormatFixed3Dec;
    case 1: case 2: case 12: case 15: case 16: case 21: case 23: case 25:
        return FormatOhms;
    case 4: case 5: case 9: case 11:
        return FormatVolts;
    case 6: case 7:
        return FormatAmps;
    case 8: case 17: case 18:
        return FormatFarads;
    case 13: case 14:
        return FormatHenries;
    case 22: case 24:
        return FormatSiemens;
    case 26:
        return FormatDegrees;
    default:
        return FormatExpValue;
    }
}

// ---- parsing ----------------------------------------------------------------------

int ScanNumber(const char* text, double* value) {
    char taken[256];
    int n = 0;
    int at = 0;
    auto take = [&](char c) {
        // Characters beyond 255 are left out of the conversion but still counted, so the caller's
        // position moves past the whole number.
        if (n < 255) taken[n++] = c;
        ++at;
    };
    if (text[at] == '+' || text[at] == '-') take(text[at]);
    // A digit must follow the optional sign; ".5" or a lone "-" returns 0 and leaves *value
    // untouched.
    if (!(text[at] >= '0' && text[at] <= '9')) return 0;
    while ((text[at] >= '0' && text[at] <= '9') || text[at] == '.') take(text[at]);
    // The Cyrillic е is accepted as exponent mark but stored as the Latin one, which strtod needs.
    if (OneOf(text[at], "eEеЕ")) {
        take('e');
        if (text[at] == '+' || text[at] == '-') take(text[at]);
        while (text[at] >= '0' && text[at] <= '9') take(text[at]);
    }
    taken[n] = '\0';
    *value = std::strtod(taken, nullptr);
    return at;
}

// Returns how many characters were used, 0 when there is no number. The plain number is stored
// first, so a following word that is no unit leaves it unscaled and uncounted, though the blanks
// before it do count.
int ParseSiValue(const char* text, double* value) {
    double number;
    int count = ScanNumber(text, &number);
    if (count == 0) return 0;
    *value = number;
    count += SkipBlankRun(text + count);
    const char* p = text + count;
    if (!IsLetter(static_cast<unsigned char>(p[0]))) return count;

    // A word of this many letters or more is no unit.
    int limit = 3;
    // The second letter decides how long a unit may be: "мин" meets the limit of 3 and is refused,
    // "мкФ" has 3 letters under a limit of 4, and "мкГн" 4 under a limit of 5.
    if (OneOf(p[1], "ГгhHОоOo")) limit = 4;
    else if (OneOf(p[1], "КкKk")) limit = OneOf(p[2], "ГгhH") ? 5 : 4;
    if (CountLetters(p) >= limit) return count;

    double scale = 1.0;
    char c = p[0];
    if (OneOf(c, "ГгGg")) {
        // Before н or ц the Г belongs to the unit itself: "5 Гц" stays 5, while "5 ГОм" becomes
        // 5e9.
        if (!OneOf(p[1], "нНцЦ")) scale = 1e9;
    } else if (OneOf(c, "КкKk")) {
        scale = 1e3;
    } else if (OneOf(c, "МмMm")) {
        // The case of the м does not matter, the letters after it do: "мОм" and "мГц" are mega,
        // "мкФ" is micro, and "мГн" or "мА" is milli.
        if (OneOf(p[1], "ОO")) scale = 1e6;
        else if ((p[1] == 'Г' && p[2] == 'ц') || (p[1] == 'H' && p[2] == 'z')) scale = 1e6;
        else if (OneOf(p[1], "кКkK")) scale = 1e-6;
        else scale = 1e-3;
    } else if (OneOf(c, "Нн")) {
        scale = 1e-9;
    } else if (c == 'n') {
        scale = 1e-9;
    } else if (OneOf(c, "Пп") || c == 'p') {
        scale = 1e-12;
    } else if (!OneOf(c, "АВОСавосABCOacovV")) {
        return count;
    }
    *value = number * scale;
    return count + CountLetters(p);
}

// The first letter alone sets the scale, with no limit on the length of the word: "4.7 кОм" gives
// 4700. With another letter the plain number stays and the word is not counted.
int ParseOhms(const char* text, double* value) {
    double number;
    int count = ScanNumber(text, &number);
    if (count == 0) return 0;
    *value = number;
    count += SkipBlankRun(text + count);
    const char* p = text + count;
    double scale;
    if (OneOf(p[0], "ГгGg")) scale = 1e9;
    else if (OneOf(p[0], "КкKk")) scale = 1e3;
    else if (OneOf(p[0], "МмMm")) scale = 1e6;  // mega in either case: how people type it
    else if (OneOf(p[0], "ОоOo")) scale = 1.0;
    else return count;
    *value = number * scale;
    return count + CountLetters(p);
}
