// Channel lists, the list tokenizer, look-ups by type and the point-pair
// bitmap.
#include "hw_test_util.h"

namespace {

using Lines = std::vector<std::string>;

// A record with room for n channels.
struct Room {
    // The record only borrows the vector's buffer, so chans must not be resized afterwards. A
    // copied Room would still point into the buffer of the one it was copied from.
    explicit Room(int n) : chans(static_cast<size_t>(n)) {
        record.chanCount = n;
        record.chans = chans.data();
    }
    InstrRecord record = {};
    std::vector<ChannelRecord> chans;
};

TEST(ChannelList, Forms) {
    // A null error means the text must parse into exactly these names in this order, where an
    // empty string is a channel that takes a place but has no name, as "нет:1-4" takes four.
    // Otherwise error is the exact message expected. With room 3, "X1:1-4" fails for lack of
    // space, not for its syntax.
    struct Case {
        const char* text;
        int room;
        Lines names;  // for a good list
        const char* error;
    } const cases[] = {
        {"X1:1-3", 10, {"X1:1", "X1:2", "X1:3"}, nullptr},
        {"X1:3-1", 10, {"X1:3", "X1:2", "X1:1"}, nullptr},
        {"X1:A1-5", 10, {"X1:A1", "X1:A2", "X1:A3", "X1:A4", "X1:A5"}, nullptr},
        {"X1:1-2/5", 10, {"X1:1", "X1:2", "X1:5"}, nullptr},
        {"X1:01-03", 10, {"X1:1", "X1:2", "X1:3"}, nullptr},
        {"X1:1 3", 10, {"X1:1", "X1:2", "X1:3"}, nullptr},  // the '-' left out
        {"X1:4-, X2:1", 10, {"X1:4", "X2:1"}, nullptr},      // a '-' without a number
        {"нет:1-4", 10, {"", "", "", ""}, nullptr},
        {"A, нет, EXT-1.2, B", 10, {"A", "", "EXT-1.2", "B"}, nullptr},
        {"X2:A-C,K1", 10, {"X2:A", "X2:B", "X2:C", "K1"}, nullptr},
        {"X2:A-B/7;Z", 10, {"X2:A", "X2:B", "X2:7", "Z"}, nullptr},
        {"X2:A-B;Z", 10, {"X2:A", "X2:B"}, nullptr},  // ';' after a named group ends the list
        {"X2:А-В", 10, {"X2:А", "X2:Б", "X2:В"}, nullptr},
        {"; a comment line\nP1,P2", 10, {"P1", "P2"}, nullptr},
        {"X1:A1-A5", 10, {}, "Ошибка синтаксиса"},
        {"X1:-1", 10, {}, "Ошибка синтаксиса"},
        {"X1:1-3-5", 10, {}, "Ошибка синтаксиса"},
        {"X1:A-a", 10, {}, "Ошибка синтаксиса"},
        {"A B", 10, {}, "Ошибка синтаксиса"},
        {"X1:1-4", 3, {}, "В описании больше контактов, чем заявлено"},
    };
    for (const Case& c : cases) {
        Room room(c.room);
        int errPos = -1;
        char errText[256] = "?";
        int n = ParseChannelList(&room.record, 0, c.text, &errPos, errText);
        // A rejected list returns -1. Since errPos starts at -1 and errText at "?", these checks
        // pass only if the parser has filled in both.
        if (c.error) {
            EXPECT_EQ(n, -1) << c.text;
            EXPECT_STREQ(errText, c.error) << c.text;
            EXPECT_GT(errPos, 0) << c.text;
            continue;
        }
        ASSERT_EQ(n, static_cast<int>(c.names.size())) << c.text << ": " << errText;
        // CfgNames also returns the unnamed channels of the record, so with room for 10 only the
        // first n entries are compared.
        Lines all = CfgNames(&room.record);
        Lines got(all.begin(), all.begin() + n);
        EXPECT_EQ(got, c.names) << c.text;
        // A channel left without a name must carry hash 0, not the hash of an empty string.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(room.chans[i].cfgHash, room.chans[i].cfgName[0] ? HashName(room.chans[i].cfgName) : 0u);
    }
}

TEST(ChannelList, ThirtyOneNamesForThirtyChannels) {
    std::string text;
    // Builds "N1,N2,...,N31", one name more than the record holds; the comma goes before each name
    // but the first.
    for (int i = 1; i <= 31; ++i) text += (i > 1 ? "," : "") + ("N" + std::to_string(i));
    Room room(30);
    int errPos = 0;
    char errText[256];
    EXPECT_EQ(ParseChannelList(&room.record, 0, text.c_str(), &errPos, errText), -1);
    EXPECT_STREQ(errText, "В описании больше контактов, чем заявлено");
    EXPECT_STREQ(room.chans[29].cfgName, "N30");  // what came before the error stays
    // A list continues at the first index it is given.
    Room part(4);
    // The result counts the channels added, not the next free index: starting at 2, two names give
    // 2 and fill places 2 and 3 of 4.
    EXPECT_EQ(ParseChannelList(&part.record, 2, "Q1,Q2", &errPos, errText), 2);
    EXPECT_EQ(CfgNames(&part.record), (Lines{"", "", "Q1", "Q2"}));
}

TEST(ChannelList, ListTokens) {
    // The expected length is 1 when a delimiter follows the name, 0 at the end of the text and -1
    // on an error. It does not count the characters passed over: "X1:5" gives 1 although the name
    // itself has two.
    struct Case {
        const char* text;
        const char* name;
        char delimiter;
        int length;
    } const cases[] = {
        {"X1:5", "X1", ':', 1},       {"EXT-1.2,", "EXT-1.2", ',', 1}, {"  A  ", "A", '\0', 0},
        {"", "", '\0', 0},            {"A-", "A", '\0', -1},           {"A ::", "A", ':', 1},
        {"AB CD", "AB", '\0', -1},    {",A", ",", '\0', -1},
    };
    for (const Case& c : cases) {
        // No case expects '?' or 9, so a value left unwritten shows up as a mismatch.
        char name[32] = "", delimiter = '?';
        int length = 9;
        ReadListToken(c.text, name, &delimiter, &length);
        EXPECT_EQ(length, c.length) << c.text;
        // After an error only the length is compared; the name and delimiter given in those cases
        // are not checked.
        if (c.length >= 0) {
            EXPECT_STREQ(name, c.name) << c.text;
            EXPECT_EQ(delimiter, c.delimiter) << c.text;
        }
    }
}

class PairBitmap : public HwTest {};

TEST_F(PairBitmap, UpperTriangleLayout) {
    // With 33 points, row r holds 33 - r pairs, counting a point with itself. That is the smallest
    // size at which row 0 spills into a second 32-bit word while row 1 still fits in one.
    CfgFile f("[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = U 1:1\nP1ID = a\n"
              "P1NCHANS = 33\nP1C1 = X:1-33\n");
    ASSERT_EQ(Load(f.path()), 0);
    ASSERT_EQ(MaxPoints, 33);
    uint32_t** rows = d6483->pairRows;
    ASSERT_NE(rows, nullptr);
    // Row 0 holds 33 pairs in 2 words, row 1 holds 32 in 1; 4 x the words in all.
    EXPECT_EQ(rows[1] - rows[0], 2);
    EXPECT_EQ(rows[2] - rows[1], 1);
    EXPECT_EQ(rows[32] - rows[31], 1);
    // The size is in bytes: 2 words for row 0 and one for each of the other 32 rows make 34 words,
    // or 136 bytes.
    EXPECT_EQ(d6483->pairBitsSize, 4 * (2 + 32));

    // The order of the two points does not matter: 5 and 2 go to row 2, bit 3, which is mask 8,
    // and the bit is read back as (2, 5).
    SetPointPairBit(5, 2, 1);
    EXPECT_EQ(GetPointPairBit(2, 5), 1);
    EXPECT_EQ(rows[2][0], 1u << 3);  // row min(a, b), bit |a - b|
    SetPointPairBit(0, 32, 1);
    EXPECT_EQ(rows[0][1], 1u);  // word 1 of row 0
    SetPointPairBit(7, 7, 1);
    EXPECT_EQ(rows[7][0], 1u);
    // This pair is bit 1 of the same word that holds (2, 5), so setting one bit must leave its
    // neighbours alone.
    EXPECT_EQ(GetPointPairBit(3, 2), 0);
    SetPointPairBit(2, 5, 0);
    EXPECT_EQ(GetPointPairBit(5, 2), 0);
    // Valid points here are 0 to 32; one outside that range reads as 0.
    EXPECT_EQ(GetPointPairBit(-1, 2), 0);
    EXPECT_EQ(GetPointPairBit(33, 2), 0);
    ClearPointPairBits();
    EXPECT_EQ(GetPointPairBit(0, 32), 0);
    EXPECT_EQ(GetPointPairBit(7, 7), 0);
}

TEST_F(PairBitmap, ChannelsOfAType) {
    ASSERT_EQ(Load(DataPath("full.cfg").c_str()), 0);
    ChannelRecord** list = nullptr;
    // The type name matches in any letter case. The call allocates an array of pointers to channel
    // records, and the caller frees that array with MemFree.
    ASSERT_EQ(CollectTypeChannels("aspel", 0, &list), 4);
    EXPECT_STREQ(list[0]->cfgName, "X1:1");
    EXPECT_STREQ(list[3]->cfgName, "K2");
    MemFree(list);
    // The ASPEL channels carry their own names as system contacts.
    ASSERT_EQ(CollectTypeChannels("ASPEL", 1, &list), 4);
    MemFree(list);
    // list still holds the freed address here, so the null check that follows shows that an empty
    // result overwrites the pointer.
    EXPECT_EQ(CollectTypeChannels("VQ6483VXI", 1, &list), 0);  // not wired before the connections
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(CollectTypeChannels("NOSUCH", 0, &list), 0);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
