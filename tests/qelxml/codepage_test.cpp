// Framing rules of the UTF-8 conversion that no parsed document can show:
// characters cut off by the end of the text, and the output bound.
#include "qelxml/codepage.h"

#include <gtest/gtest.h>

#include <string>

using qelxml::Utf8ToCp1251;

TEST(QelxmlUtf8ToCp1251, SequencesAndFraming) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"abc<>&", "abc<>&"},
        {"\xD0\x90\xD1\x8F", "\xC0\xFF"},          // А я
        {"\xD0\x82\xD0\x83", "\x80\x81"},          // Ђ Ѓ
        {"\xD2\x90\xD2\x91", "\xA5\xB4"},          // Ґ ґ
        {"\xC3\xA9", "?"},                         // é is not in the code page
        {"\xC2\xA0\xC2\xA9\xC2\xBB", "\xA0\xA9\xBB"},
        {"\xC2\x98", "?"},                         // the code page's hole
        {"\xC0\xBC", "?"},                         // an overlong '<' stays harmless
        {"\xE2\x80\x93\xE2\x88\x92", "--"},        // en dash, minus sign
        {"\xE2\x80\xA6", ".."},                    // ellipsis
        {"\xE2\x80\x94\xE2\x84\xA2", "\x97\x99"},  // em dash, trade mark
        {"\xE2\x82\xAC", "\x88"},                  // euro sign
        {"\xE2\x86\x92", "?"},                     // an arrow
        {"\xE4\xB8\xAD" "x", "?x"},                // other three-byte leads
        {"\xEF\xBB\xBF<a/>", "?<a/>"},             // a byte-order mark
        {"\xF0\x9F\x98\x80<", "?<"},               // four bytes, one '?'
        // Continuation bytes cut off by the end count as 0, and the text ends.
        {"a\xD0", "a?"},
        {"a\xD1", "a\xF0"},                        // U+0440 from D1 and a zero
        {"a\xE2\x80", "a?"},
        {"a\xF0\x9F", "a?"},
    };
    for (const Case& c : cases) {
        const std::string got = Utf8ToCp1251(c.in);
        EXPECT_EQ(got, c.out) << "input of " << std::string(c.in).size() << " bytes";
        EXPECT_LE(got.size(), std::string(c.in).size());
    }
    EXPECT_EQ(Utf8ToCp1251(nullptr), "");
}

TEST(QelxmlUtf8ToCp1251, NeverLongerThanInputForAnyBytes) {
    // Every pair and triple of high bytes, terminated anywhere.
    for (int a = 0x80; a < 0x100; ++a)
        for (int b = 0x01; b < 0x100; b += 7) {
            const char in[] = {static_cast<char>(a), static_cast<char>(b), '\xA6', 0};
            for (size_t n = 1; n <= 3; ++n) {
                const std::string s(in, n);
                EXPECT_LE(Utf8ToCp1251(s.c_str()).size(), n);
            }
        }
}
