// CRC-32 against zlib's, and the check sums that files carry inside them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "core/common.h"
#include "platform/sys/registry.h"
#include "test_util.h"
#include "test_paths.h"

namespace {

// Checks the program's CRC-32 against zlib, used as an independent reference, first on plain
// buffers and then on whole files. The embedded-sum tests stamp a file, read it back, alter one
// byte at a time and expect the check to notice. The last tests read version, date and time texts
// of files and search folder lists, with the machine's Path value kept in a registry file inside
// the test's own temporary folder. Results and out parameters are compared together, since several
// calls fill their outputs even when they report failure.
uint32_t ZlibCrc(const std::string& bytes) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                                       static_cast<uInt>(bytes.size())));
}

// The eight hexadecimal digits of the sum follow directly after this text. Letters take one byte
// each, so the marker is 10 + 6 = 16 bytes long.
const std::string kMarker = "ВстроенныйCRC32=";

// A literal's bytes, byte 0 inside it too, without its terminator.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the terminator, hence N - 1. The length has to be given: built from a bare pointer,
    // a literal that starts with \x00 would come out empty.
    return std::string(literal, N - 1);
}

TEST(Crc32, MatchesTheStandardCheckAndZlib) {
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits, so this line holds
    // without zlib.
    EXPECT_EQ(CalcCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CalcCrc32("", 0), 0u);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(6483);
    // The lengths mix multiples of a machine word with ones that leave a remainder (7, 255,
    // 100001), so both whole blocks and leftover bytes are summed.
    for (size_t n : {1u, 2u, 7u, 64u, 255u, 4096u, 100001u}) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        EXPECT_EQ(CalcCrc32(bytes.data(), bytes.size()), ZlibCrc(bytes)) << n;
    }
}

TEST(Crc32, FindBytesTriesEveryPlace) {
    // Offsets: a 0, b 1, the zero byte 2, c 3, d 4, X 5, Y 6, Z 7. The length passed below is 8,
    // which leaves out the literal's terminator.
    const char buffer[] = "ab\0cdXYZ";
    EXPECT_EQ(FindBytes(buffer, 8, "XYZ"), buffer + 5);  // ends at the buffer's end
    EXPECT_EQ(FindBytes(buffer, 8, "cd"), buffer + 3);   // past a byte 0
    // With length 7 the Z lies in memory but outside the searched range, so it must not count
    // towards a match.
    EXPECT_EQ(FindBytes(buffer, 7, "XYZ"), nullptr);
    // The pattern is longer than the buffer: 2 - 3 in unsigned sizes would wrap to a huge count of
    // places to try.
    EXPECT_EQ(FindBytes(buffer, 2, "abc"), nullptr);
    // The single Z at offset 7 begins a match that the range's end cuts short.
    EXPECT_EQ(FindBytes(buffer, 8, "ZZ"), nullptr);
}

TEST(Crc32, WholeFiles) {
    TempDir dir;
    // A zero byte, a CR LF pair and bytes above 0x7F: a reader that stopped at zero or translated
    // line ends would give another sum.
    std::string bytes = Bytes("\x00\xFF\r\n binary ") + "Контакт";
    WriteBytes(dir / "a.bin", bytes);
    EXPECT_EQ(FileCrc32((dir / "a.bin").c_str()), ZlibCrc(bytes));
    WriteBytes(dir / "empty.bin", "");
    EXPECT_EQ(FileCrc32((dir / "empty.bin").c_str()), 0u);
    // A missing file gives 0 just as an empty one does, so the result alone cannot tell the two
    // apart.
    EXPECT_EQ(FileCrc32((dir / "missing.bin").c_str()), 0u);
}

// A module file with its check-sum field among other bytes.
std::string ModuleBytes() {
    // The digits start out as eight '0' characters, the very form in which they enter the sum. The
    // expected stamp is therefore simply the CRC of these bytes as they stand.
    return Bytes("MZ\x90\x00\x03\x00 header ") + kMarker + "00000000" + std::string(1, '\0') +
           Bytes("\x01\x02 версия 1.0 \xFE");
}

TEST(EmbeddedCrc, StampedFilePassesAndAnyChangeFails) {
    TempDir dir;
    std::string path = dir / "module.dll";
    std::string original = ModuleBytes();
    WriteBytes(path, original);
    ASSERT_EQ(EmbedCrc(path.c_str()), 0);

    std::string stamped = ReadBytes(path);
    ASSERT_EQ(stamped.size(), original.size());
    // Here the offset is 14 leading bytes + 16 of the marker = 30, so the digits fill bytes 30 to
    // 37.
    size_t digits = stamped.find(kMarker) + kMarker.size();
    char expected[9];
    // Eight upper-case digits with leading zeros, plus the terminator, fill the nine bytes
    // exactly.
    std::snprintf(expected, sizeof expected, "%08X", ZlibCrc(original));  // digits counted as '0'
    EXPECT_EQ(stamped.substr(digits, 8), expected);
    // Stamping may touch the eight digits alone; the bytes on both sides must stay as they were.
    EXPECT_EQ(stamped.substr(0, digits), original.substr(0, digits));
    EXPECT_EQ(stamped.substr(digits + 8), original.substr(digits + 8));

    uint32_t stored = 1, computed = 1, whole = 1;
    // computed takes the digits as '0' and so equals the stored sum, while whole runs over the
    // file as it lies on disk, stamped digits included.
    EXPECT_EQ(CheckEmbeddedCrc(path.c_str(), &stored, &computed, &whole), 0);
    EXPECT_EQ(stored, ZlibCrc(original));
    EXPECT_EQ(computed, stored);
    EXPECT_EQ(whole, ZlibCrc(stamped));
    EXPECT_EQ(CheckEmbeddedCrc(path.c_str(), &stored, &computed, nullptr), 0);

    // The first byte, the one just before the marker, the one just after the digits and the last:
    // an error of one at either edge of the field would let a change through.
    for (size_t at : {size_t{0}, digits - kMarker.size() - 1, digits + 8, stamped.size() - 1}) {
        std::string changed = stamped;
        // Flipping one bit always alters a CRC-32. Each pass starts again from the stamped bytes,
        // so just one byte differs.
        changed[at] ^= 0x01;
        WriteBytes(path, changed);
        EXPECT_EQ(CheckEmbeddedCrc(path.c_str(), &stored, &computed, nullptr), 1) << at;
        // The digits were not touched, so the stored sum still reads the same while the computed
        // one moves away from it.
        EXPECT_EQ(stored, ZlibCrc(original));
    }
}

TEST(EmbeddedCrc, FilesWithoutAMarkerOrTooShort) {
    TempDir dir;
    std::string plain = "no check sum in this file at all";
    WriteBytes(dir / "plain.bin", plain);
    // The sevens make an output that was left unwritten show up in the comparisons below.
    uint32_t stored = 7, computed = 7, whole = 7;
    EXPECT_EQ(CheckEmbeddedCrc((dir / "plain.bin").c_str(), &stored, &computed, &whole), -1);
    EXPECT_EQ(stored, 0u);
    // Without a marker no digits are replaced, so computed and whole are the same sum. Both are
    // filled in although the call returns -1.
    EXPECT_EQ(computed, ZlibCrc(plain));
    EXPECT_EQ(whole, ZlibCrc(plain));
    EXPECT_EQ(EmbedCrc((dir / "plain.bin").c_str()), -1);
    EXPECT_EQ(ReadBytes(dir / "plain.bin"), plain);

    // Marker and digits take 16 + 8 = 24 bytes, so 19 cannot hold a field.
    std::string shortFile = "0123456789abcdefghi";  // 19 bytes
    WriteBytes(dir / "short.bin", shortFile);
    EXPECT_EQ(EmbedCrc((dir / "short.bin").c_str()), -1);
    EXPECT_EQ(ReadBytes(dir / "short.bin"), shortFile);

    EXPECT_EQ(CheckEmbeddedCrc((dir / "missing.bin").c_str(), &stored, &computed, nullptr), -1);
    EXPECT_EQ(EmbedCrc((dir / "missing.bin").c_str()), -1);
    WriteBytes(dir / "empty.bin", "");
    EXPECT_EQ(CheckEmbeddedCrc((dir / "empty.bin").c_str(), &stored, &computed, nullptr), -1);
}

TEST(EmbeddedCrc, FieldAtTheEndAndDigitsThatAreNoNumber) {
    TempDir dir;
    // The file ends inside the digits: stamping keeps its length.
    std::string tail = "lead " + kMarker + "0000";
    WriteBytes(dir / "tail.bin", tail);
    ASSERT_EQ(EmbedCrc((dir / "tail.bin").c_str()), 0);
    // The file has 5 + 16 + 4 = 25 bytes; writing all eight digits would stretch it to 29.
    EXPECT_EQ(ReadBytes(dir / "tail.bin").size(), tail.size());
    uint32_t stored, computed;
    // The marker is there, so a number cut short counts as a mismatch (1), not as a missing field
    // (-1).
    EXPECT_EQ(CheckEmbeddedCrc((dir / "tail.bin").c_str(), &stored, &computed, nullptr), 1);

    std::string notHex = "lead " + kMarker + "ZZZZZZZZ" + std::string(1, '\0') + "rest";
    WriteBytes(dir / "nothex.bin", notHex);
    EXPECT_EQ(CheckEmbeddedCrc((dir / "nothex.bin").c_str(), &stored, &computed, nullptr), 1);
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(computed, ZlibCrc(notHex));  // nothing was overwritten
}

TEST(FileVersion, DateTimeNameAndVersionText) {
    TempDir dir;
    std::string path = dir / "vq6483math.dll";
    WriteBytes(path, "no version resource");
    // Each text starts as "x", so a buffer the call forgot to fill would be noticed.
    char version[32] = "x", date[16] = "x", time[16] = "x", name[128] = "x";
    ASSERT_EQ(GetFileVersionText(path.c_str(), version, date, time, name), 0);
    EXPECT_STREQ(version, "n/a");
    EXPECT_STREQ(name, "vq6483math.dll");
    int month, day, year, hours, minutes, seconds;
    // These calls give month before day, while the text compared below puts the day first.
    GetFileDate(path.c_str(), &month, &day, &year);
    GetFileTime(path.c_str(), &hours, &minutes, &seconds);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02d-%02d-%d", day, month, year);
    EXPECT_STREQ(date, expected);
    std::snprintf(expected, sizeof expected, "%02d:%02d", hours, minutes);
    EXPECT_STREQ(time, expected);
    // Every output may be null when the caller needs none of them.
    EXPECT_EQ(GetFileVersionText(path.c_str(), nullptr, nullptr, nullptr, nullptr), 0);

    // A missing file returns -1 but still fills the texts: no version, an empty date and the name
    // taken from the path.
    EXPECT_EQ(GetFileVersionText((dir / "none.dll").c_str(), version, date, time, name), -1);
    EXPECT_STREQ(version, "n/a");
    EXPECT_STREQ(date, "");
    EXPECT_STREQ(name, "none.dll");

    // Our own library beside the program carries the build's version.
    ASSERT_EQ(GetFileVersionText(Cp1251Path(QRX_BIN_DIR, "/libqelxml.so").c_str(), version, date, time, name), 0);
    EXPECT_STRNE(version, "n/a");
    EXPECT_NE(std::string(version).find('.'), std::string::npos) << version;
}

// Keeps the machine registry in a file of the test's own folder, so the search reads the Path
// written here and not one belonging to the computer.
class PathSearch : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QRX_REGISTRY_MACHINE", SysDiskPath((dir_ / "machine.reg").c_str()).c_str(), 1);
        for (const char* folder : {"A", "B", "C", "D"}) MakePath((dir_ / folder).c_str());
    }
    // The variable belongs to the whole process and would otherwise still point at this test's
    // file in later tests.
    void TearDown() override { unsetenv("QRX_REGISTRY_MACHINE"); }
    // ASSERT_EQ returns from this helper only; the calling test goes on after a failed write.
    void MachinePath(const std::string& value) {
        ASSERT_EQ(RegWriteString(REGKEY_HKLM, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                 "Path", value.c_str()), 0);
    }
    TempDir dir_;
};

TEST_F(PathSearch, ExtraFoldersFirstThenThePath) {
    WriteBytes(dir_ / "B/drv.ini", "b");
    WriteBytes(dir_ / "D/drv.ini", "d");
    // The / operator binds tighter than +, so this is the two joined paths with a semicolon
    // between them.
    MachinePath(dir_ / "C" + ";" + dir_ / "D\\");  // a trailing separator is dropped
    char full[MAX_PATHNAME_LEN];
    std::string extra = dir_ / "A" + ";" + dir_ / "B/";
    // The order is A, B, then C, D. A lacks the file, so B gives the first hit; the search for the
    // next one passes C and stops at D.
    PathSearchList* list = PathFileSearch(extra.c_str(), "drv.ini", full);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(full), dir_ / "B/drv.ini");
    EXPECT_EQ(PathFileSearchNext(list, "drv.ini", full), 1);
    EXPECT_EQ(std::string(full), dir_ / "D/drv.ini");
    EXPECT_EQ(PathFileSearchNext(list, "drv.ini", full), 0);
    PathFileSearchEnd(list);
    // Ending a null list is allowed, so a caller need not test the result first.
    PathFileSearchEnd(nullptr);

    WriteBytes(dir_ / "A/first.ini", "a");
    list = PathFileSearch(extra.c_str(), "first.ini", full);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(full), dir_ / "A/first.ini");
    PathFileSearchEnd(list);
    // When nothing is found there is no list, and so nothing to end.
    EXPECT_EQ(PathFileSearch(extra.c_str(), "none.ini", full), nullptr);
    EXPECT_EQ(PathFileSearch(nullptr, "none.ini", full), nullptr);
}

}  // namespace
