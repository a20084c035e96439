#include "platform/sys/cp1251.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <array>
#include <memory>
#include <string>
#include <vector>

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

namespace {
// The bytes Python's codecs write for each text (literals: Windows-1251) in
// Windows-1251, UTF-8 and UTF-8 with the mark.
std::vector<std::array<std::string, 3>> PythonEncoded(const std::vector<const char*>& texts) {
    std::string cmd =
        "python3 -c \"import sys; sys.stdout.buffer.write(b'\\x1e'.join(b'\\x1f'.join(t.encode(c) for c in "
        "('cp1251', 'utf-8', 'utf-8-sig')) for t in sys.argv[1:]))\"";
    for (const char* t : texts) cmd += " '" + cp1251::ToUtf8(t) + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::string all;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) all.append(buf, n);
    std::vector<std::array<std::string, 3>> out;
    size_t at = 0;
    while (at <= all.size() && !all.empty()) {
        size_t end = all.find('\x1e', at);
        if (end == std::string::npos) end = all.size();
        const std::string one = all.substr(at, end - at);
        const size_t a = one.find('\x1f'), b = one.find('\x1f', a + 1);
        out.push_back({one.substr(0, a), one.substr(a + 1, b - a - 1), one.substr(b + 1)});
        at = end + 1;
    }
    return out;
}
}  // namespace

// The same texts written by Python's codecs in the two encodings: only the
// UTF-8 ones (with or without the mark) are taken as UTF-8, and they convert
// to exactly what the Windows-1251 codec wrote.
TEST(Cp1251, TellsUtf8FilesFromWindows1251Ones) {
    const std::vector<const char*> texts = {"Разъём X1;1;X2;5", "Таблица соединений, изд. 5, лист 1", "Ж",
                                            "№ «Т» — 5 Ом", "ОК", "Тест"};
    const auto encoded = PythonEncoded(texts);
    ASSERT_EQ(encoded.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(cp1251::ToUtf8(texts[i]));
        const std::string& win = encoded[i][0];
        const std::string& utf8 = encoded[i][1];
        const std::string& sig = encoded[i][2];
        ASSERT_EQ(win, texts[i]);
        EXPECT_FALSE(cp1251::LooksLikeUtf8(win));
        EXPECT_TRUE(cp1251::LooksLikeUtf8(utf8));
        EXPECT_TRUE(cp1251::LooksLikeUtf8(sig));
        bool converted = false;
        EXPECT_EQ(cp1251::TextToCp1251(sig, &converted), win);
        EXPECT_TRUE(converted);
        EXPECT_EQ(cp1251::TextToCp1251(utf8), win);
        EXPECT_EQ(cp1251::TextToCp1251(win, &converted), win);
        EXPECT_FALSE(converted);
    }
    // Plain ASCII is neither; a Windows-1251 pair that happens to be
    // well-formed UTF-8 ("Т»": U+04BB, which the code page lacks) stays as it is.
    EXPECT_FALSE(cp1251::LooksLikeUtf8("X1;1;X2;5\r\n"));
    EXPECT_FALSE(cp1251::LooksLikeUtf8("\xD2\xBB"));
    EXPECT_FALSE(cp1251::LooksLikeUtf8("\xC0\x80"));          // an overlong NUL
    EXPECT_FALSE(cp1251::LooksLikeUtf8("\xED\xA0\x80"));      // a surrogate
    EXPECT_FALSE(cp1251::LooksLikeUtf8("\xD0\x96\xD0"));      // cut short
    EXPECT_EQ(cp1251::TextToCp1251("\xEF\xBB\xBF"), "");
}

namespace {
// The bytes Python's codecs write for the text (UTF-8 on the command line)
// in each of the codecs named, in order.
std::vector<std::string> PythonBytes(const std::string& utf8, const std::vector<std::string>& codecs) {
    std::string cmd = "python3 -c \"import sys; t = sys.argv[1]; sys.stdout.buffer.write(b'\\x1e\\x1e'.join("
                      "(b'\\xfe\\xff' + t.encode('utf-16-be')) if c == 'utf-16-be-sig' else t.encode(c) "
                      "for c in sys.argv[2:]))\" '" + utf8 + "'";
    for (const std::string& c : codecs) cmd += " " + c;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::string all;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) all.append(buf, n);
    std::vector<std::string> out;
    for (size_t at = 0;;) {
        const size_t end = all.find("\x1e\x1e", at);
        out.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return out;
}
}  // namespace

// A table or description file as the other tools write it: UTF-16 with its
// mark in either byte order is read like UTF-8, a character the code page
// lacks counted where it stands; without the mark it is refused; a NUL is a
// blank and a note, never the end of the text.
TEST(Cp1251, DecodesTheFilesOtherToolsWrite) {
    const std::string table = "Разъём;Конт\r\nX1;1\r\nЖ2;2\r\n";
    const auto enc = PythonBytes(cp1251::ToUtf8(table), {"utf-16", "utf-16-be-sig", "utf-16-le", "utf-16-be", "utf-8-sig"});
    // An arrow and a character outside the basic plane, which the code page lacks.
    const auto oddEnc = PythonBytes(cp1251::ToUtf8("X1;1\r\nЖгут ") + "\xE2\x86\x92 5 \xF0\x9F\x98\x80;2\r\n",
                                    {"utf-16", "utf-16-be-sig", "utf-8"});
    ASSERT_EQ(enc.size(), 5u);
    ASSERT_EQ(oddEnc.size(), 3u);
    using F = cp1251::FileText;
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
        F::Form form;
        std::string text;
        size_t nul, unfit;
        int nulLine, unfitLine;
    } cases[] = {
        {"UTF-16 LE with its mark", enc[0], true, F::kUtf16Le, table, 0, 0, 0, 0},
        {"UTF-16 BE with its mark", enc[1], true, F::kUtf16Be, table, 0, 0, 0, 0},
        {"UTF-16 LE without a mark", enc[2], false, F::kCp1251, "", 0, 0, 0, 0},
        {"UTF-16 BE without a mark", enc[3], false, F::kCp1251, "", 0, 0, 0, 0},
        {"UTF-8 with its mark", enc[4], true, F::kUtf8, table, 0, 0, 0, 0},
        {"unfit characters, UTF-16 LE", oddEnc[0], true, F::kUtf16Le, "X1;1\r\nЖгут ? 5 ?;2\r\n", 0, 2, 0, 2},
        {"unfit characters, UTF-16 BE", oddEnc[1], true, F::kUtf16Be, "X1;1\r\nЖгут ? 5 ?;2\r\n", 0, 2, 0, 2},
        {"unfit characters, UTF-8", oddEnc[2], true, F::kUtf8, "X1;1\r\nЖгут ? 5 ?;2\r\n", 0, 2, 0, 2},
        {"NULs in Windows-1251", std::string("X1;1\r\nX2;2\0\r\n\0X3;3\r\n", 20), true, F::kCp1251,
         "X1;1\r\nX2;2 \r\n X3;3\r\n", 2, 0, 2, 0},
        {"a NUL in UTF-16", std::string("\xFF\xFE" "a\0\0\0b\0", 8), true, F::kUtf16Le, "a b", 1, 0, 1, 0},
        {"half a character at the end", std::string("\xFF\xFE" "a\0b", 5), true, F::kUtf16Le, "a?", 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "old";
        F info;
        EXPECT_EQ(cp1251::DecodeFileText(c.bytes, &text, &info), c.read);
        EXPECT_EQ(info.refused, !c.read);
        EXPECT_EQ(text, c.text);
        if (!c.read) continue;
        EXPECT_EQ(info.form, c.form);
        EXPECT_EQ(info.nulCount, c.nul);
        EXPECT_EQ(info.unfitCount, c.unfit);
        EXPECT_EQ(info.firstNulLine, c.nulLine);
        EXPECT_EQ(info.firstUnfitLine, c.unfitLine);
    }
    // The notes name the line of the first and the count.
    F info;
    std::string text;
    ASSERT_TRUE(cp1251::DecodeFileText(cases[8].bytes, &text, &info));
    EXPECT_EQ(cp1251::FileTextNotes(info), "Строка 2: нулевой байт прочитан как пробел (всего 2)\n");
    ASSERT_TRUE(cp1251::DecodeFileText(oddEnc[0], &text, &info));
    EXPECT_EQ(cp1251::FileTextNotes(info),
              "Строка 2: символ, которого нет в кодировке Windows-1251, прочитан как \"?\" (всего 2)\n");
    // A Windows-1251 text, Cyrillic and all, is never taken for UTF-16.
    ASSERT_TRUE(cp1251::DecodeFileText(table, &text, &info));
    EXPECT_EQ(text, table);
    EXPECT_EQ(cp1251::FileTextNotes(info), "");
}
