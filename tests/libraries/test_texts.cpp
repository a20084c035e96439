// The two small languages of the library entries: contact lists of
// connector types and connection texts of adapters, and the rewriting of an
// adapter's text for chosen connector names.
#include "db_test_util.h"

namespace {

// Unpacks a list of names laid end to end, each closed by a NUL, with an empty string marking the
// end. A null list gives an empty vector, and "A1\0A2\0\0" gives {A1, A2}.
std::vector<std::string> NameList(const char* list) {
    std::vector<std::string> v;
    for (const char* s = list; s && *s; s += std::strlen(s) + 1) v.push_back(s);
    return v;
}

TEST(PinList, CountsAndNames) {
    struct {
        const char* text;
        int count;
        // Left empty where only the count is checked: the refused texts, whose count is -1, and
        // those such as "1-13" where listing the names adds nothing.
        std::vector<std::string> names;
    } cases[] = {
        {"1-13", 13, {}},
        {"A1-5/B1-5", 10, {"A1", "A2", "A3", "A4", "A5", "B1", "B2", "B3", "B4", "B5"}},
        {"13-1", 13, {}},
        {"3-1", 3, {"3", "2", "1"}},
        {"A-D", 4, {"A", "B", "C", "D"}},
        {"AA-DD", 4, {"AA", "BB", "CC", "DD"}},
        {"12", 1, {"12"}},
        {"1, 2 / КОР", 3, {"1", "2", "КОР"}},
        {"; a comment first\n1-3\n; and between\n/ 7", 4, {"1", "2", "3", "7"}},
        {"А-Г;", 4, {"А", "Б", "В", "Г"}},
        {"", 0, {}},
        {"A1-A5", -1, {}},
        {"1-5-7", -1, {}},
        {"-5", -1, {}},
        {"1-5;", -1, {}},
        {"1 2", -1, {}},
        {"1//2", -1, {}},
        {"1/", -1, {}},
        {"A-d", -1, {}},
        {"A-z", -1, {}},
        {"AB-CD", -1, {}},
        {"1-1234567890", -1, {}},
    };
    for (const auto& c : cases) {
        int count = 0;
        // With a null buffer the parser only counts, so the count is checked for every case,
        // refused ones included.
        ParsePinList(c.text, nullptr, 0, &count);
        EXPECT_EQ(count, c.count) << c.text;
        if (c.names.empty()) continue;
        char names[512];
        // The same text is parsed again, now with room for the names. The longest case takes 31
        // bytes, ten names of three bytes with their NULs and the closing one, well within the
        // 512.
        ParsePinList(c.text, names, sizeof names, &count);
        EXPECT_EQ(NameList(names), c.names) << c.text;
    }
}

TEST(PinList, TheErrorPositionAndASmallNamesBuffer) {
    const char* text = "1-5/A1-A5";
    int count = 0;
    const char* at = ParsePinList(text, nullptr, 0, &count);
    EXPECT_EQ(count, -1);
    // The text is 9 characters long, so the returned pointer stands at its closing NUL, past "A5"
    // and not at its start.
    EXPECT_EQ(at - text, 9) << "after the second token of the range";
    // The nine names of "1-9" need two bytes each, 18 before the closing NUL, so 8 bytes cannot
    // hold them.
    char names[8];
    ParsePinList("1-9", names, sizeof names, &count);
    EXPECT_EQ(count, -1) << "names that do not fit are an error, never written past the buffer";
    // A range of a billion contacts counts without listing them.
    ParsePinList("1-999999999", nullptr, 0, &count);
    // Nine digits are accepted, while the ten of "1-1234567890" in the table above are refused
    // although that number would still fit an int.
    EXPECT_EQ(count, 999999999);
}

TEST(CrossText, NameListsAndErrors) {
    struct {
        const char* text;
        bool ok;
        std::vector<std::string> uut, instr;
        // Three meanings: 0 is a filler for accepted texts, -1 marks a text without any statement,
        // which gives null but no message, and a positive value is the offset just past the token
        // that stopped the parser. In "X1:1-5 XS1;" that token is XS1, which ends at 10.
        int errorOffset;
    } cases[] = {
        {"X1:1-5, X2:1 = XS1:1-6;", true, {"X1", "X2"}, {"XS1"}, 0},
        {"X1 = XS1", true, {"X1"}, {"XS1"}, 0},
        {"X1:1-3 = K1:1-3;\nX1:4 = K2:1;\n; comment\nX3 = K1:4;", true, {"X1", "X3"}, {"K1", "K2"}, 0},
        {"; only\n; comments\n", false, {}, {}, -1},
        {"", false, {}, {}, -1},
        {"x1 = XS1; X1 = XS1;", true, {"x1", "X1"}, {"XS1"}, 0},
        {"X1.2-a:1 = XS1;", true, {"X1.2-a"}, {"XS1"}, 0},
        {"X1:1-5 XS1;", false, {}, {}, 10},
        {"X1:1-5 = XS1:1-5", false, {}, {}, 16},
        {"X1 = XS1 = X2;", false, {}, {}, 10},
        {"X1;", false, {}, {}, 3},
        {"X1 = XS1; X2", false, {}, {}, 12},
        {"X1 = ", false, {}, {}, 5},
        {"= XS1;", false, {}, {}, 1},
    };
    for (const auto& c : cases) {
        // Preset to -1 so that a parser which leaves the offset alone can be told from one that
        // reports position 0.
        int offset = -1;
        char error[256] = "";
        CrossEntry* e = ParseCrossEntry(c.text, &offset, error);
        if (c.ok) {
            ASSERT_NE(e, nullptr) << c.text << " " << U(error) << " at " << offset;
            // Names come in order of first appearance and once each, however many statements use
            // them; case counts, so x1 and X1 are two names.
            EXPECT_EQ(NameList(e->uutNames), c.uut) << c.text;
            EXPECT_EQ(NameList(e->instrNames), c.instr) << c.text;
            EXPECT_EQ(e->uutCount, static_cast<int>(c.uut.size()));
            EXPECT_EQ(e->instrCount, static_cast<int>(c.instr.size()));
            EXPECT_STREQ(e->text, c.text);
            EXPECT_STREQ(e->name, "");
            FreeCrossEntry(e);
        } else {
            EXPECT_EQ(e, nullptr) << c.text;
            if (c.errorOffset < 0) {
                EXPECT_STREQ(error, "") << c.text;
                EXPECT_EQ(offset, -1) << c.text;
            } else {
                EXPECT_STREQ(error, "Ошибка синтаксиса") << c.text;
                EXPECT_EQ(offset, c.errorOffset) << c.text;
            }
        }
    }
}

TEST(CrossText, RewritingForChosenNames) {
    struct {
        const char* text;
        // One replacement per distinct name, in the order of the entry's name lists. A null
        // pointer keeps the old name, as X1 in the last case.
        std::vector<const char*> uut, instr;
        // An equals sign right after a name is written with a blank on both sides and the blank
        // that followed it stays, hence the double blank in "K1 =  P1". After contact numbers the
        // spacing is copied as it is.
        const char* result;
    } cases[] = {
        {"X1:1-5 = XS1:1-5;", {"K7"}, {"P2"}, "K7:1-5 = P2:1-5;"},
        {"X1,X2=XS1;", {"A", "B"}, {"C"}, "A,B = C;"},
        {"; head\nX1 : 1-3 ,\n  X2 = XS1:1-4;\nX1:4 = XS2;\n; tail\n", {"A", "B"}, {"C", "D"},
         "; head\nA: 1-3 ,\n  B =  C:1-4;\nA:4 = D;\n; tail\n"},
        {"X1 = XS1", {"K1"}, {"P1"}, "K1 =  P1"},
        {"X1 = XS1;", {nullptr}, {"P"}, "X1 =  P;"},
    };
    for (const auto& c : cases) {
        CrossEntry* e = ParseCrossEntry(c.text, nullptr, nullptr);
        ASSERT_NE(e, nullptr) << c.text;
        // The instrument names go before the uut names here, the reverse of the table's columns.
        char* out = MakeCrossConnText(e, c.instr.data(), c.uut.data());
        ASSERT_NE(out, nullptr) << c.text;
        EXPECT_STREQ(out, c.result);
        // What the rewriting gives parses again with the new names.
        CrossEntry* again = ParseCrossEntry(out, nullptr, nullptr);
        ASSERT_NE(again, nullptr) << out;
        EXPECT_EQ(again->uutCount, e->uutCount);
        FreeCrossEntry(again);
        MemFree(out);
        FreeCrossEntry(e);
    }
    // Long replacement names for many references: the result holds them all.
    std::string text;
    // All 200 statements refer to the same two connectors, so the entry holds one name on each
    // side and the arrays below need a single element.
    for (int i = 0; i < 200; ++i) text += "X1:" + std::to_string(i + 1) + " = XS1:" + std::to_string(i + 1) + ";\n";
    CrossEntry* e = ParseCrossEntry(text.c_str(), nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    std::string longName(300, 'N');
    const char* uut[] = {longName.c_str()};
    const char* instr[] = {longName.c_str()};
    char* out = MakeCrossConnText(e, instr, uut);
    ASSERT_NE(out, nullptr);
    // Each line grows by 298 for X1 and 297 for XS1, 595 in all, which makes 119000 characters
    // over 200 lines.
    EXPECT_EQ(std::strlen(out), text.size() + 200 * ((300 - 2) + (300 - 3)));
    MemFree(out);
    FreeCrossEntry(e);
}

}  // namespace
