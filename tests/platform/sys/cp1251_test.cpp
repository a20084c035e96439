#include "platform/sys/cp1251.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

// Python's cp1251 codec is an independent reference for the whole upper half.
TEST(Cp1251, UpperHalfMatchesPythonCodec) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(
        popen("python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(128,256)).decode('cp1251', 'ignore').encode('utf-8'))\"", "r"),
        pclose);
    ASSERT_TRUE(p);
    std::string ref;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) ref.append(buf, n);
    std::string all;
    for (int b = 0x80; b < 0x100; ++b) all += static_cast<char>(b);
    EXPECT_EQ(cp1251::ToUtf8(all), ref);
    EXPECT_EQ(cp1251::FromUtf8(ref), [&] {
        std::string s = all;
        s.erase(0x98 - 0x80, 1);  // undefined in the code page
        return s;
    }());
}

TEST(Cp1251, LiteralsAreStoredAsWindows1251) {
    // The compiler stores literals as Windows-1251 bytes.
    EXPECT_EQ(std::string("ОК"), std::string("\xCE\xCA"));
    EXPECT_EQ(cp1251::ToUtf8("ОК"), std::string("\xD0\x9E\xD0\x9A"));
}

TEST(Cp1251, UnmappedAndMalformedBecomeFallback) {
    EXPECT_EQ(cp1251::FromUtf8("a\xE2\x82\xBD" "b"), "a?b");   // rouble sign: not in the code page
    EXPECT_EQ(cp1251::FromUtf8("\xC3\xA9"), "?");              // e acute: not in the code page
    EXPECT_EQ(cp1251::FromUtf8("\xD0"), "?");                  // truncated sequence
    EXPECT_EQ(cp1251::FromUtf8("\xF0\x9F\x98\x80", '_'), "_"); // outside the BMP
    // Overlong forms, as Python's codec refuses them: no NUL, '<' or letter slips through.
    EXPECT_EQ(cp1251::FromUtf8(std::string("a\xC0\x80" "b")), "a??b");
    EXPECT_EQ(cp1251::FromUtf8("\xC0\xBC"), "??");
    EXPECT_EQ(cp1251::FromUtf8("\xE0\x80\xBC"), "???");
    EXPECT_EQ(cp1251::FromUtf8("\xE0\x90\x90"), "???");  // the overlong of U+0410 "А"
    EXPECT_EQ(cp1251::FromUtf8("\xD0\x90"), "\xC0");       // while the real one reads
    EXPECT_EQ(cp1251::FromUtf16(u"Ж\U0001F600"), std::string("\xC6?"));
    EXPECT_EQ(cp1251::ToUtf16("\xC6\x98z"), u"Жz");
}
