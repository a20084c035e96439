// Value texts with units and their parsing. Literals are Windows-1251 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"

namespace {

// Checks the texts that numbers get with prefix and unit, and the parsers that read such texts
// back. Cases come from literal tables and, for the raw formatters, from expected texts built out
// of integers, so the expectation shares no floating-point step with the code under test. The
// display precision is process-wide, so each test that formats sets it first, except the death
// test, which needs a fresh process where it is unset. Formatters return pointers into a shared
// ring of sixteen texts, so a result has to be compared or copied before sixteen more calls. The
// range-limit fixture replaces two core hooks and restores them, together with the over-range
// globals, after each of its tests.
struct TextCase {
    int digits;
    const char* (*format)(double);
    // The function's name as text, since the pointer above prints only as an address in a failure
    // message.
    const char* name;
    double value;
    const char* expected;
};

// Builds the label of a case from its inputs, for instance "FormatOhms(1500) at 4". Nine
// significant digits are enough to tell the table's values apart, 0.1234567 included.
std::string Case(const TextCase& c) {
    char value[32];
    std::snprintf(value, sizeof value, "%.9g", c.value);
    return std::string(c.name) + "(" + value + ") at " + std::to_string(c.digits);
}

// The formatters at the three precisions, over the whole range of each unit.
const TextCase kTexts[] = {
    // resistances
    {4, FormatOhms, "FormatOhms", 1500, "1.5 кОм"},
    {4, FormatOhms, "FormatOhms", 0, "0.001 Ом"},
    {5, FormatOhms, "FormatOhms", 0, "0.0001 Ом"},
    {6, FormatOhms, "FormatOhms", 0, "0.00001 Ом"},
    {4, FormatOhms, "FormatOhms", -2.2e6, "-2.2 МОм"},
    {4, FormatOhmsRaw, "FormatOhmsRaw", 0.5, "0.500 Ом"},
    {4, FormatOhmsRaw, "FormatOhmsRaw", 47, "47.00 Ом"},
    {4, FormatOhmsRaw, "FormatOhmsRaw", 123456, "123.5 кОм"},
    {5, FormatOhmsRaw, "FormatOhmsRaw", 1500, "1.5000 кОм"},
    {6, FormatOhmsRaw, "FormatOhmsRaw", 2.5e9, "2.50000 ГОм"},
    {4, FormatOhmsRaw, "FormatOhmsRaw", 1e11, "100.00 ГОм"},  // no 3-digit giga row
    {4, FormatOhms, "FormatOhms", 1e10, "10 ГОм"},
    {4, FormatOhms, "FormatOhms", 1e13, ">>"},
    {5, FormatOhms, "FormatOhms", 1e13, ">>"},
    {6, FormatOhms, "FormatOhms", 1e13, ">>"},
    {6, FormatOhmsOrAuto, "FormatOhmsOrAuto", 0.0, "автодиапазон"},
    // plain engineering values
    {4, FormatSiValue, "FormatSiValue", 1e-9, "0.001 мк"},
    {4, FormatSiValueRaw, "FormatSiValueRaw", 0, "0.000 "},
    {5, FormatSiValueRaw, "FormatSiValueRaw", 0, "0.0000 "},
    {6, FormatSiValueRaw, "FormatSiValueRaw", 123456, "123.456 к"},
    {6, FormatSiValueRaw, "FormatSiValueRaw", -1e-13, "0.00000 "},
    {6, FormatSiValueRaw, "FormatSiValueRaw", 2e11, "99.99999 Г"},
    {6, FormatSiValueRaw, "FormatSiValueRaw", -2e11, "-99.99999 Г"},
    {4, FormatSiValue, "FormatSiValue", 0, "0 "},
    {6, FormatSiValueTera, "FormatSiValueTera", 4.7e-9, "4.7 н"},
    {6, FormatSiValueTeraRaw, "FormatSiValueTeraRaw", 1e15, "999.999 T"},
    {4, FormatSiValueTeraRaw, "FormatSiValueTeraRaw", 3.3e-14, "0.033 п"},
    // exponent texts, six digits whatever the precision
    {4, FormatExpValue, "FormatExpValue", 0.00123, "1.23e-3"},
    {4, FormatExpValue, "FormatExpValue", 1e15, "999.999e+12"},
    {4, FormatExpValueRaw, "FormatExpValueRaw", 5, "5.00000"},
    {4, FormatExpValueRaw, "FormatExpValueRaw", -2.5e-13, "-0.25000e-12"},
    {6, FormatExpValueRaw, "FormatExpValueRaw", 45600, "45.6000e+3"},
    {4, FormatPlainValue, "FormatPlainValue", -1234.5, "-1234.5"},
    {4, FormatPlainValueRaw, "FormatPlainValueRaw", 2e9, "2.00000e+9"},
    {4, FormatFixed3, "FormatFixed3", 2.5, "2.5"},
    {4, FormatFixed3Dec, "FormatFixed3Dec", 2, "2.0"},
    {4, FormatFixed3Dec, "FormatFixed3Dec", 2.25, "2.25"},
    // volts, amperes, and the rest of the units
    {4, FormatVolts, "FormatVolts", 12, "12 В"},
    {4, FormatVolts, "FormatVolts", 0.0125, "12.5 мВ"},
    {6, FormatVolts, "FormatVolts", -1500, "-1.5 кВ"},
    {4, FormatVolts, "FormatVolts", 6000, ">>"},
    {5, FormatVolts, "FormatVolts", 6000, ">>"},
    {6, FormatVolts, "FormatVolts", 6000, ">>"},
    {4, FormatAmps, "FormatAmps", 1.2e-5, "12 мкА"},
    {5, FormatAmps, "FormatAmps", 0.1234567, "123.46 мА"},
    {4, FormatHertz, "FormatHertz", 1e6, "1 МГц"},
    {4, FormatHenries, "FormatHenries", 0.0047, "4.7 мГн"},
    {4, FormatSiemens, "FormatSiemens", 2e-6, "2 мкСм"},
    {4, FormatVoltsFixed, "FormatVoltsFixed", 1.5, "1.5 В"},
    {4, FormatMilliamps, "FormatMilliamps", 0.0125, "12.5 мА"},
    {4, FormatDegrees, "FormatDegrees", 25, "25 °"},
    // farads
    {4, FormatFarads, "FormatFarads", 3.3e-9, "3.3 нФ"},
    {4, FormatFaradsRaw, "FormatFaradsRaw", 0.02, "20000 мкФ"},
    {6, FormatFaradsRaw, "FormatFaradsRaw", 0.02, "20000.0 мкФ"},
    {4, FormatFaradsRaw, "FormatFaradsRaw", 0.0047, "4700 мкФ"},
    {4, FormatFaradsRaw, "FormatFaradsRaw", 0, "0.0 пФ"},
    {6, FormatFaradsRaw, "FormatFaradsRaw", 0, "0.000 пФ"},
    {4, FormatFarads, "FormatFarads", 1e-10, "100 пФ"},
    {4, FormatFarads, "FormatFarads", 0.2, ">>"},
    {5, FormatFarads, "FormatFarads", 0.2, ">>"},
    {6, FormatFarads, "FormatFarads", 0.2, ">>"},
    {4, FormatFaradsOrAuto, "FormatFaradsOrAuto", 0.0, "автодиапазон"},
    // seconds
    {4, FormatSeconds, "FormatSeconds", 1234.5, "1234 с"},
    {4, FormatSeconds, "FormatSeconds", 0.0025, "2.5 мс"},
    {6, FormatSeconds, "FormatSeconds", 12.5, "12.5 с"},
    {4, FormatDuration, "FormatDuration", 0.25, "250 мс"},
    {4, FormatDuration, "FormatDuration", 1.25, "1.25 с"},
    // whole seconds and milliseconds past the range of an int
    {4, FormatSeconds, "FormatSeconds", 3e9, "3000000000 с"},
    {4, FormatSeconds, "FormatSeconds", 1e300, "9223372036854775807 с"},
    {4, FormatDuration, "FormatDuration", -3e6, "-2999999999 мс"},  // + 0.5, toward zero
    {4, FormatDuration, "FormatDuration", -1e300, "-9223372036854775808 мс"},
};

// GoogleTest finds this overload by argument lookup and prints the parameter with it; without it
// the struct would appear as a dump of its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << Case(c); }

// The parameterized tests run under the suite name Table/ValueTexts, so the plain TEST(ValueTexts,
// ...) cases can share the name without needing this fixture or a parameter.
class ValueTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ValueTexts, GiveTheTextOfTheSystem) {
    const TextCase& c = GetParam();
    // Set for each case, because the rows mix precisions and the previous case leaves its own
    // behind.
    SetValueDigits(c.digits);
    EXPECT_STREQ(c.format(c.value), c.expected) << Case(c);
}

INSTANTIATE_TEST_SUITE_P(Table, ValueTexts, ::testing::ValuesIn(kTexts));

// ---- every decade of every table ----------------------------------------------
// The text expected for 10^e is built from integers only: the row that the
// formatter's table gives the decade (its prefix as a power of ten and its
// integer digits), then 10^(e - prefix) written out with the row's decimals.

struct Row {
    int prefix;  // 12, 9, ... -12
    // Used only to work out the decimals, so it belongs to the row and not to the value: 1e11 ohms
    // uses the two-digit giga row and still prints three integer digits, "100.00".
    int digits;  // integer digits of the row
};

// Rounds an exponent down to a multiple of three. Integer division truncates toward zero, so
// negative exponents need the offset: -1 gives -(3 / 3) * 3 = -3, -3 gives -(5 / 3) * 3 = -3, and
// -4 gives -6. Plain e / 3 * 3 would put -1 at 0.
int FloorTo3(int e) { return e >= 0 ? e / 3 * 3 : -((2 - e) / 3) * 3; }

// 10^n with the given decimals, rounded as printf rounds it.
std::string PowerOfTen(int n, int decimals) {
    // For a negative n the integer part is just "0" and the single 1 goes into the fraction.
    std::string whole = n >= 0 ? "1" + std::string(static_cast<size_t>(n), '0') : "0";
    std::string fraction(static_cast<size_t>(decimals), '0');
    // The 1 stands at position -n after the point: n = -2 with three decimals gives "0.010". When
    // -n exceeds the decimals the value is at most a tenth of the last place, so it rounds to zero
    // and the fraction keeps its zeros.
    if (n < 0 && -n <= decimals) fraction[static_cast<size_t>(-n - 1)] = '1';
    return decimals > 0 ? whole + "." + fraction : whole;
}

// Gives the Cyrillic prefix for a power of ten. The default stands for -12, the lowest prefix the
// decade tables produce.
const char* PrefixText(int prefix) {
    switch (prefix) {
    case 12: return "Т";
    case 9: return "Г";
    case 6: return "М";
    case 3: return "к";
    case 0: return "";
    case -3: return "м";
    case -6: return "мк";
    case -9: return "н";
    default: return "п";
    }
}

// The exponent counterpart of PrefixText. Prefix 0 gives no exponent at all, so 5 is written
// "5.00000" and not with "e+0".
const char* ExponentText(int prefix) {
    switch (prefix) {
    case 12: return "e+12";
    case 9: return "e+9";
    case 6: return "e+6";
    case 3: return "e+3";
    case 0: return "";
    case -3: return "e-3";
    case -6: return "e-6";
    case -9: return "e-9";
    default: return "e-12";
    }
}

// The plain row of a decade between two prefixes.
Row ByDecade(int e, int lowest, int highest) {
    // Decades outside the prefixes stay on the nearest one. With the range -6 to 9, decade 4 gives
    // prefix 3 and two digits, decade 10 gives prefix 9 and two digits, and decade -12 stays at
    // -6.
    int prefix = std::min(std::max(FloorTo3(e), lowest), highest);
    // Below the lowest prefix the value is a fraction with a single leading zero, so one integer
    // digit is counted; the subtraction would give zero or less there.
    return {prefix, e < lowest ? 1 : e - prefix + 1};
}

struct DecadeTable {
    const char* name;
    const char* (*format)(double);
    int first, last;  // decades covered
    // A plain function pointer, so the lambdas in the table must not capture anything.
    Row (*row)(int e);
    const char* unit;
    bool exponent;  // six digits and an exponent instead of a prefix
};

// Each entry restates the row choice of one raw formatter. Ohms and farads need their own lambdas
// because their rows don't follow the regular three-decade pattern at the ends; a change to a
// formatter's rows has to be repeated here.
const DecadeTable kDecadeTables[] = {
    {"FormatSiValueRaw", FormatSiValueRaw, -12, 10, [](int e) { return ByDecade(e, -6, 9); }, "", false},
    {"FormatSiValueTeraRaw", FormatSiValueTeraRaw, -15, 14, [](int e) { return ByDecade(e, -12, 12); }, "",
     false},
    {"FormatExpValueRaw", FormatExpValueRaw, -15, 14, [](int e) { return ByDecade(e, -12, 12); }, "", true},
    {"FormatOhmsRaw", FormatOhmsRaw, -3, 12,
     [](int e) {
         // The giga rows end at two integer digits, so 1e11 and 1e12 keep the decimals of 1e10.
         if (e >= 9) return Row{9, e >= 10 ? 2 : 1};
         // Below 10 ohms the row is the plain one-digit ohm row, with no milli prefix: 1e-3 is
         // expected as "0.001 Ом" at four digits.
         return e >= 1 ? ByDecade(e, 0, 6) : Row{0, 1};
     },
     "Ом", false},
    {"FormatFaradsRaw", FormatFaradsRaw, -15, -1,
     [](int e) {
         // Microfarads are the largest prefix, so from 1e-3 F the integer part grows to four and
         // then five digits. 1e-2 F at six digits leaves 6 - 5 = 1 decimal, "10000.0 мкФ"; 1e-1 F
         // uses the same row.
         if (e >= -3) return Row{-6, e >= -2 ? 5 : 4};
         // Under one picofarad the three-digit row applies, which leaves one decimal at four
         // digits, so 1e-15 F is expected as "0.0 пФ", and as "0.001 пФ" at six.
         return e >= -12 ? ByDecade(e, -12, -6) : Row{-12, 3};
     },
     "Ф", false},
};

// Powers of ten sit exactly on the row borders, where a scaling error would pick the neighbouring
// row. For FormatFaradsRaw at 1e-7 and four digits the row is {-9, 3}, so decimals = 1 and 10^(-7
// + 9) is written "100.0", followed by " нФ".
TEST(ValueTexts, EveryDecadeTakesItsOwnRow) {
    for (const DecadeTable& t : kDecadeTables)
        for (int digits = 4; digits <= 6; ++digits) {
            SetValueDigits(digits);
            for (int e = t.first; e <= t.last; ++e) {
                Row row = t.row(e);
                // Exponent texts have six digits whatever the precision. For the others the
                // difference can go negative, as with five integer digits at precision 4, and is
                // held at zero because PowerOfTen turns it into a string length.
                int decimals = t.exponent ? 6 - row.digits : std::max(0, digits - row.digits);
                std::string text = PowerOfTen(e - row.prefix, decimals) +
                                   (t.exponent ? ExponentText(row.prefix)
                                               : std::string(" ") + PrefixText(row.prefix)) +
                                   t.unit;
                // Parsing the text gives the same double as a literal 1eN would, while a computed
                // power could be off by a bit and fall just below the decade.
                double v = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
                EXPECT_EQ(t.format(v), text) << t.name << "(1e" << e << ") at " << digits;
                // The sign stays even when the digits round to zero: FormatSiValueRaw(-1e-12) at
                // four digits is expected as "-0.000 мк".
                EXPECT_EQ(t.format(-v), "-" + text) << t.name << "(-1e" << e << ") at " << digits;
            }
        }
    // The one a reviewer met, and its trimmed form.
    SetValueDigits(4);
    EXPECT_STREQ(FormatFaradsRaw(1e-7), "100.0 нФ");
    EXPECT_STREQ(FormatFarads(1e-7), "100 нФ");
    EXPECT_STREQ(FormatExpValueRaw(1e-7), "100.000e-9");
}

TEST(ValueTexts, ModeValueByMeasurementMode) {
    SetValueDigits(4);
    // Zero amperes take the micro row, so the text is "0 мкА" and not "0 А"; mode 13 does the same
    // with henries.
    EXPECT_STREQ(FormatModeValue(6, 0.0), "0 мкА");
    EXPECT_STREQ(FormatModeValue(6, -5.0), "-5 А");
    EXPECT_STREQ(FormatModeValue(13, 0.0), "0 мкГн");
    EXPECT_STREQ(FormatModeValue(1, 1500), "1.5 кОм");
    EXPECT_STREQ(FormatModeValue(4, 230), "230 В");
    EXPECT_STREQ(FormatModeValue(19, 3), "3 ");
    EXPECT_STREQ(FormatModeValue(22, 1e-3), "1 мСм");
    EXPECT_STREQ(FormatModeValue(8, 6e9), ">>");
    EXPECT_STREQ(FormatModeValue(26, 36.6), "36.6 °");
    EXPECT_STREQ(FormatModeValue(0, 0.00123), "1.23e-3");
    // Modes without a value text give a dash, and so does a number such as 99 that is no known
    // mode.
    EXPECT_STREQ(FormatModeValue(3, 1.0), "-");
    EXPECT_STREQ(FormatModeValue(10, 1.0), "-");
    EXPECT_STREQ(FormatModeValue(99, 1.0), "-");
    // The two lookups don't agree for every mode: mode 0 returns the fixed formatter here while
    // FormatModeValue writes an exponent text, and mode 3 returns FormatExpValue here while
    // FormatModeValue gives the dash.
    EXPECT_EQ(ModeValueFormatter(0), &FormatFixed3Dec);
    EXPECT_EQ(ModeValueFormatter(2), &FormatOhms);
    EXPECT_EQ(ModeValueFormatter(7), &FormatAmps);
    EXPECT_EQ(ModeValueFormatter(17), &FormatFarads);
    EXPECT_EQ(ModeValueFormatter(3), &FormatExpValue);
}

// The precision is process-wide: a fresh process (the threadsafe death-test
// style re-runs the program for this test alone) starts without one.
TEST(ValueTextsDeathTest, PrecisionStartsUnsetAndTheFirstFormatterTakesSix) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both checks run in the child process and come back through its exit code, since a failed
    // expectation there would not be counted by the parent. The precision has to be read before
    // the first formatter call, because that call stores six.
    EXPECT_EXIT(
        {
            bool unset = GetValueDigits() == 0;
            bool six = std::strcmp(FormatSiValueRaw(1.5), "1.50000 ") == 0 && GetValueDigits() == 6;
            std::exit(unset && six ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Values outside 4 to 6 move to the nearer end, which is why the loops over precisions in these
// tests run from 4 to 6.
TEST(ValueTexts, PrecisionIsClamped) {
    SetValueDigits(3);
    EXPECT_EQ(GetValueDigits(), 4);
    SetValueDigits(9);
    EXPECT_EQ(GetValueDigits(), 6);
}

// Only zeros at the end of a fraction go, and the point with them when nothing is left: "10.000 к"
// keeps the zero of its 10. A text that starts with a word is left whole, so a limit such as
// "более 1.500 кОм" comes back unchanged.
TEST(ValueTexts, TrimmingKeepsSuffixesAndLimitTexts) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"1.500 к", "1.5 к"},   {"2.000 ", "2 "},         {"1.50000e+3", "1.5e+3"},
                 {"0.000 ", "0 "},       {"10.000 к", "10 к"},     {"более 1.500 кОм", "более 1.500 кОм"},
                 {">>", ">>"},           {"12", "12"},             {"0.001 ", "0.001 "}};
    for (auto& c : cases) {
        // The cases are string literals, so each is copied into a writable buffer before trimming.
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.in);
        EXPECT_STREQ(TrimValueZeros(text), c.out) << c.in;
    }
}

// The insulation limit of the setting, as the configuration block lends it
// through core's hooks.
struct LimitSetting {
    struct {
        int32_t rizLimitFromSetting;
        int rizLimitMOhm;
    } meas;
};
// The hooks are plain functions without a context argument, so they reach the running test's block
// through this pointer. It is set only between SetUp and TearDown.
LimitSetting* g_setting = nullptr;
// Returns false and leaves the output alone when no block is set or the switch is off; the
// formatters then apply no limit from the setting.
bool FakeLimit(int* limit) {
    if (!g_setting || !g_setting->meas.rizLimitFromSetting) return false;
    *limit = g_setting->meas.rizLimitMOhm;
    return true;
}
// Hands back the former state so that a caller can switch the limit off and restore it later. It
// reads g_setting unchecked, so it may be called only while a RangeLimit test is running.
int32_t FakeSwitch(int32_t on) {
    int32_t was = g_setting->meas.rizLimitFromSetting;
    g_setting->meas.rizLimitFromSetting = on;
    return was;
}

class RangeLimit : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroing the block starts each test with the limit switched off.
        block_ = {};
        g_setting = &block_;
        // The whole table is copied before two entries are replaced, so TearDown can put back the
        // other hooks as well.
        saved_ = CoreHooks;
        CoreHooks.rizLimitFromSetting = FakeLimit;
        CoreHooks.switchRizLimitFromSetting = FakeSwitch;
    }
    void TearDown() override {
        // The original hooks return before the pointer is cleared, so FakeSwitch is no longer
        // installed once g_setting is null.
        CoreHooks = saved_;
        g_setting = nullptr;
        // One test changes the over-range text and bound, which are globals. Left changed, they
        // would alter the ohm texts of later tests.
        std::snprintf(OhmsOverText, sizeof OhmsOverText, ">>");
        OhmsOverBound = 9e12;
    }
    // Switches the limit on and sets it in megohms, while the formatters take ohms: Limit(500)
    // acts from 5e8.
    void Limit(int megohms) {
        block_.meas.rizLimitFromSetting = 1;
        block_.meas.rizLimitMOhm = megohms;
    }
    LimitSetting block_;
    CoreHookTable saved_;
};

TEST_F(RangeLimit, ValuesAboveTheLimitShowTheLimitAtEveryPrecision) {
    for (int digits = 4; digits <= 6; ++digits) {
        SetValueDigits(digits);
        Limit(10000);
        EXPECT_STREQ(FormatOhms(2e10), "более 10 ГОм") << digits;
        // The magnitude is compared with the limit, and the limit text carries no minus.
        EXPECT_STREQ(FormatOhms(-2e10), "более 10 ГОм") << digits;
        EXPECT_STREQ(FormatOhmsRangeLimited(2e10), "более 10 ГОм") << digits;
        Limit(500);
        EXPECT_STREQ(FormatOhms(6e8), "более 500 МОм") << digits;
        Limit(1500);
        EXPECT_STREQ(FormatOhms(2e9), "более 1.5 ГОм") << digits;
        Limit(1230);
        // The limit is written trimmed and with its own prefix, so 1230 megohms read "1.23 ГОм" at
        // all three precisions.
        EXPECT_STREQ(FormatOhms(2e9), "более 1.23 ГОм") << digits;
    }
    SetValueDigits(4);
    Limit(500);
    EXPECT_STREQ(FormatOhms(5e8), "500 МОм");  // at the limit is not above it
    EXPECT_STREQ(FormatOhmsRangeLimited(6e8), "более 500 МОм");
    // The stored 500 stays in the block; the switch alone decides whether it applies.
    block_.meas.rizLimitFromSetting = 0;
    EXPECT_STREQ(FormatOhms(6e8), "600 МОм");
}

TEST_F(RangeLimit, OutOfRangeTextHoldsForOneCallOnly) {
    SetValueDigits(4);
    Limit(500);
    // 6e8 lies above the 500 megohm limit, yet the number is shown: the setting's limit is off
    // during this call, and only values beyond the function's own bound get the out-of-range text.
    EXPECT_STREQ(FormatOhmsOutOfRange(6e8), "600 МОм");
    EXPECT_STREQ(FormatOhmsOutOfRange(6e10), "за диапазоном измерения");
    // The switch, the bound and the text must all be back after the call, or later FormatOhms
    // calls would show the wrong limit.
    EXPECT_EQ(block_.meas.rizLimitFromSetting, 1);
    EXPECT_EQ(OhmsOverBound, 9e12);
    EXPECT_STREQ(OhmsOverText, ">>");
    EXPECT_STREQ(FormatOhms(6e8), "более 500 МОм");
    // The engine's own over-range text comes back unchanged after the call.
    std::snprintf(OhmsOverText, sizeof OhmsOverText, "более 2 ГОм");
    OhmsOverBound = 2e9;
    // With the setting's limit off, the text expected from FormatOhms below can come only from
    // OhmsOverText and OhmsOverBound.
    block_.meas.rizLimitFromSetting = 0;
    EXPECT_STREQ(FormatOhmsOutOfRange(3e9), "3 ГОм");
    EXPECT_STREQ(FormatOhms(3e9), "более 2 ГОм");
}

TEST(ValueTexts, SeventeenthCallOverwritesTheFirst) {
    SetValueDigits(4);
    const char* first = FormatOhms(1);
    // A copy is needed because first points into the ring and changes when its slot is used again.
    std::string kept = first;
    // These fifteen calls fill the remaining slots. Formatters of different units share one ring,
    // so the count holds across all of them and wherever the ring stood at the start.
    for (int i = 0; i < 15; ++i) FormatVolts(i + 2);
    EXPECT_EQ(kept, first);  // sixteen texts live at once
    FormatAmps(7);
    EXPECT_STREQ(first, "7 А");
}

TEST(ValueTexts, SixteenTextsLiveTogetherInOneCall) {
    SetValueDigits(4);
    char line[256];
    // All three results must exist before snprintf reads them, and the order in which arguments
    // are evaluated is unspecified, so each call needs a buffer of its own.
    std::snprintf(line, sizeof line, "%s %s %s", FormatOhms(1500), FormatVolts(12), FormatFarads(3.3e-9));
    EXPECT_STREQ(line, "1.5 кОм 12 В 3.3 нФ");
}

struct ParseCase {
    int (*parse)(const char*, double*);
    const char* name;
    const char* text;
    double value;
    // The characters consumed from the start of the text, blanks, prefix and unit included; zero
    // means that no number was found.
    int count;
};

// Counts are in bytes and rely on one byte per Cyrillic letter: "4.7 кОм" is 3 + 1 + 3 = 7. A
// trailing word that is no unit isn't counted but the blank before it is, so "3 max" gives 2. The
// unit decides what "м" means: "5 мА" is 0.005, while "5 мОм" is 5e6.
const ParseCase kParses[] = {
    {ParseSiValue, "ParseSiValue", "4.7 кОм", 4700, 7},
    {ParseSiValue, "ParseSiValue", "10 МГц", 1e7, 6},
    {ParseSiValue, "ParseSiValue", "10 MHz", 1e7, 6},
    {ParseSiValue, "ParseSiValue", "5 мА", 0.005, 4},
    {ParseSiValue, "ParseSiValue", "5 мОм", 5e6, 5},
    {ParseSiValue, "ParseSiValue", "2 мкА", 2e-6, 5},
    {ParseSiValue, "ParseSiValue", "4.7 мГн", 4.7e-3, 7},
    {ParseSiValue, "ParseSiValue", "3 Гн", 3, 4},
    {ParseSiValue, "ParseSiValue", "1 ГГц", 1e9, 5},
    {ParseSiValue, "ParseSiValue", "100 нФ", 1e-7, 6},
    {ParseSiValue, "ParseSiValue", "10 пФ", 1e-11, 5},
    {ParseSiValue, "ParseSiValue", "12 В", 12, 4},
    {ParseSiValue, "ParseSiValue", "1.5k", 1500, 4},
    {ParseSiValue, "ParseSiValue", "3 max", 3, 2},   // a word, no unit
    {ParseSiValue, "ParseSiValue", "1,5", 1, 1},
    {ParseSiValue, "ParseSiValue", "7 N", 7, 2},     // Latin N is no prefix
    {ParseSiValue, "ParseSiValue", "2.5e-3", 2.5e-3, 6},
    {ParseSiValue, "ParseSiValue", "-8 В;", -8, 4},
    {ParseOhms, "ParseOhms", "2.2 M", 2.2e6, 5},
    {ParseOhms, "ParseOhms", "1 ГОм", 1e9, 5},
    {ParseOhms, "ParseOhms", "4.7 мОм", 4.7e6, 7},  // "м" is mega, as people type it
    {ParseOhms, "ParseOhms", "470 Ом", 470, 6},
    {ParseOhms, "ParseOhms", "1.5к", 1500, 4},
    {ParseOhms, "ParseOhms", "10 ГОм)", 1e10, 6},
    {ParseOhms, "ParseOhms", "33 x", 33, 3},
    {ScanNumber, "ScanNumber", "1.5Е3", 1500, 5},  // Cyrillic Е as the exponent
    {ScanNumber, "ScanNumber", "-2e-3x", -0.002, 5},
    {ScanNumber, "ScanNumber", "+7", 7, 2},
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name << "(\"" << c.text << "\")"; }

class Parsers : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parsers, ReadNumberPrefixAndUnit) {
    const ParseCase& c = GetParam();
    // A value that no case expects, so a parser that returns the right count without storing a
    // number still fails.
    double v = -12345;
    EXPECT_EQ(c.parse(c.text, &v), c.count) << c.name << " " << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.name << " " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, Parsers, ::testing::ValuesIn(kParses));

// A number has to start with a digit after its optional sign, so ".5" and "+.5" are refused. The
// output must stay untouched, which lets a caller keep a default in it.
TEST(Parsers, NoNumberReadsNothing) {
    for (const char* text : {".5", "", "кОм", "-", "+.5"}) {
        double v = 42;
        EXPECT_EQ(ScanNumber(text, &v), 0) << text;
        EXPECT_EQ(ParseSiValue(text, &v), 0) << text;
        EXPECT_EQ(ParseOhms(text, &v), 0) << text;
        EXPECT_EQ(v, 42) << text;
    }
}

TEST(Parsers, ReadTheFormattersTextsBack) {
    // Six significant digits keep the rounding error within the relative 1e-5 allowed below; a
    // lower precision would not.
    SetValueDigits(6);
    for (double v : {0.25, 47.0, 1500.0, 2.2e6, 4.7e9, 12345.6}) {
        double back = 0;
        const char* text = FormatOhms(v);
        EXPECT_GT(ParseOhms(text, &back), 0) << text;
        EXPECT_NEAR(back, v, v * 1e-5) << text;
    }
    // The plain values go down only to micro, so 3.3e-9 travels as "0.0033 мк" and still reads
    // back.
    for (double v : {3.3e-9, 1.2e-5, 0.005, 12.0, 4.7e3}) {
        double back = 0;
        const char* text = FormatSiValue(v);
        EXPECT_GT(ParseSiValue(text, &back), 0) << text;
        EXPECT_NEAR(back, v, v * 1e-5) << text;
    }
    // The engine's bound from its limit text: "более " and the resistance.
    const char* limit = FormatOhms(2e9);
    char overText[32];
    std::snprintf(overText, sizeof overText, "более %s", limit);
    double bound = 0;
    // Skips the five letters and the blank, one byte each in Windows-1251. Parsing from the start
    // would meet a word and leave bound at 0.
    ParseOhms(overText + 6, &bound);
    EXPECT_DOUBLE_EQ(bound, 2e9);
}

// The norm texts: the value as set, whatever the display precision and
// however small or large, in the prefixes its reader gives back.
struct NormText {
    double value;
    NormUnit unit;
    const char* text;
};
// The prefixes differ by unit. Ohms below one stay in ohms, because ParseOhms would read "м" as
// mega. Volts skip milli, so 0.05 stays "0.05 В" while 5e-4 becomes "500 мкВ". Beyond the largest
// prefix the integer part simply grows: 1e15 ohms are "1000000 ГОм".
const NormText kNormTexts[] = {
    {1e-9, NORM_OHMS, "0.000000001 Ом"},
    {1e-6, NORM_OHMS, "0.000001 Ом"},
    {1.5e-6, NORM_OHMS, "0.0000015 Ом"},
    {1e-5, NORM_OHMS, "0.00001 Ом"},
    {0.05, NORM_OHMS, "0.05 Ом"},
    {0.0, NORM_OHMS, "0 Ом"},
    {1.0, NORM_OHMS, "1 Ом"},
    {10.0, NORM_OHMS, "10 Ом"},
    {1.23456789, NORM_OHMS, "1.23456789 Ом"},
    {999.5, NORM_OHMS, "999.5 Ом"},
    {4700.0, NORM_OHMS, "4.7 кОм"},
    {100000.0, NORM_OHMS, "100 кОм"},
    {1e8, NORM_OHMS, "100 МОм"},
    {2e10, NORM_OHMS, "20 ГОм"},
    {1e15, NORM_OHMS, "1000000 ГОм"},
    {-2.5, NORM_OHMS, "-2.5 Ом"},
    {1e-12, NORM_FARADS, "1 пФ"},
    {1e-15, NORM_FARADS, "0.001 пФ"},
    {4.7e-9, NORM_FARADS, "4.7 нФ"},
    {1e-7, NORM_FARADS, "100 нФ"},
    {2.2e-6, NORM_FARADS, "2.2 мкФ"},
    {0.1, NORM_FARADS, "100000 мкФ"},
    {1e-9, NORM_VOLTS, "1 нВ"},
    {5e-4, NORM_VOLTS, "500 мкВ"},
    {0.05, NORM_VOLTS, "0.05 В"},
    {0.5, NORM_VOLTS, "0.5 В"},
    {12.0, NORM_VOLTS, "12 В"},
    {0.0, NORM_VOLTS, "0 В"},
    {1500.0, NORM_VOLTS, "1.5 кВ"},
    {1e15, NORM_VOLTS, "1000000000000 кВ"},
    {2.5e-3, NORM_AMPS, "2.5 мА"},
    {1e-6, NORM_AMPS, "1 мкА"},
    {0.02, NORM_SECONDS, "20 мс"},
    {1234.5, NORM_SECONDS, "1234.5 с"},
    {6e7, NORM_HERTZ, "60 МГц"},
};

TEST(NormTexts, AreTheValueAsSetAtEveryPrecision) {
    for (int digits : {4, 5, 6}) {
        SetValueDigits(digits);
        for (const NormText& n : kNormTexts) {
            // std::to_string writes six decimals, so values such as 1e-9 show as zero in the
            // trace; the expected text identifies the row then.
            SCOPED_TRACE(std::to_string(digits) + " digits, " + std::to_string(n.value));
            EXPECT_STREQ(FormatNormValue(n.value, n.unit), n.text);
        }
        EXPECT_STREQ(FormatOhmsValue(1e-6), "0.000001 Ом");
    }
}

// Every value of the span, decade by decade and between, reads back as
// itself: resistances through ParseOhms, the others through ParseSiValue.
TEST(NormTexts, ReadBackAsTheValueFromANanoToAPeta) {
    // The lowest precision, at which a formatter that followed it would lose the digits of
    // 3.14159265.
    SetValueDigits(4);
    for (NormUnit unit : {NORM_OHMS, NORM_FARADS, NORM_VOLTS, NORM_AMPS, NORM_SECONDS, NORM_HERTZ}) {
        for (int e = -9; e <= 15; ++e) {
            for (double mantissa : {1.0, 1.5, 2.2, 4.7, 9.99, 3.14159265}) {
                // The power may be off in its last bits, so the comparison below is relative. Its
                // 1e-12 still demands far more digits than the display precision gives.
                const double v = mantissa * std::pow(10.0, e);
                const char* text = FormatNormValue(v, unit);
                double back = -1.0;
                const int n = unit == NORM_OHMS ? ParseOhms(text, &back) : ParseSiValue(text, &back);
                // The reader must use up the whole text; a shorter count would mean that it
                // stopped before the prefix or the unit.
                EXPECT_EQ(n, static_cast<int>(std::strlen(text))) << text;
                EXPECT_NEAR(back, v, v * 1e-12) << text << " for " << v;
            }
        }
    }
}

}  // namespace
