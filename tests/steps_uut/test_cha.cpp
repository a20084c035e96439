// The chain-list language: chains, elements and relays into the chain
// model, its error texts and offsets, the add flags and excluded contacts.
#include <cmath>
#include <cstring>
#include <set>

#include "uut_test_util.h"
#include "test_paths.h"
#include "test_scratch.h"

namespace {

using Names = std::vector<std::string>;

// The value returned by Cha is the number of chains in the model, or -1 when the text is refused;
// err_ then holds the message and chaPos_ the offset.
TEST_F(UutTest, ChainStatements) {
    NamedStation();
    ASSERT_EQ(Cha("; the list\n№1 = X1:1-4 / 7, X2:3;\n№2 \"Питание\" (1, 30) = X1:05;\n№3 = X1:8, 2;\n"
                  "№4 = X3:5-3;\n;\n№5 = X2:1 - 2 /4, X3:7;"),
              -1);
    // "2" is a point name of its own, and none is defined.
    EXPECT_EQ(U(err_), U("Контакт ОК \"2\" не определен"));
    // The same list without №3: four chains come out, so the comment line and the lone semicolon
    // add nothing to the count.
    ASSERT_EQ(Cha("; the list\n№1 = X1:1-4 / 7, X2:3;\n№2 \"Пи\"\"тание\" (1, 30) = X1:05;\n"
                  "№4 = X3:5-3;\n;\n№5 = X2:1 - 2 /4, X3:7;"),
              4)
        << U(err_);
    // A slash keeps the connector of the contact before it, so "X1:1-4 / 7" is X1:1 to X1:4 and
    // then X1:7, while a comma starts a full point name.
    EXPECT_EQ(ChainPoints(0), (Names{"X1:1", "X1:2", "X1:3", "X1:4", "X1:7", "X2:3"}));
    EXPECT_EQ(d6483->chains[1].number, 2);
    // A doubled quote inside a quoted name stands for one quote.
    EXPECT_STREQ(d6483->chains[1].name, "Пи\"тание");
    // Option n sets bit n-1: (1, 30) gives 0x1 | 0x20000000. The error table below shows that 0
    // and 31 are refused.
    EXPECT_EQ(d6483->chains[1].optionMask, 0x20000001u);
    // A leading zero in a pin number is dropped: X1:05 is the point X1:5.
    EXPECT_EQ(ChainPoints(1), (Names{"X1:5"}));
    // A range may run downwards, and the contacts keep the order in which it was written.
    EXPECT_EQ(ChainPoints(2), (Names{"X3:5", "X3:4", "X3:3"}));
    EXPECT_EQ(ChainPoints(3), (Names{"X2:1", "X2:2", "X2:4", "X3:7"}));
    // pointChain holds the index of a chain in the table, not its number: X3:4 belongs to №4,
    // which stands at index 2 because the list has no №3.
    EXPECT_EQ(d6483->pointChain[Point("X3:4")], 2);
    EXPECT_EQ(d6483->pointChain[Point("X1:30")], NO_CHAIN);
    EXPECT_EQ(d6483->elements, nullptr);
    EXPECT_EQ(d6483->elementCount, 0);
    // The options listed for chain №2 go into that chain's mask alone; the selected mask is still
    // 0 afterwards.
    EXPECT_EQ(SelectedOptionMask, 0u);
}

TEST_F(UutTest, ElementStatements) {
    NamedStation();
    ASSERT_EQ(Cha("№1 = X1:1, X1:2;\n"
                  "R1 (5 кОм +-10%) = X1:5/15;\n"
                  "С2 \"фильтр\" (от 90 нФ до 110 нФ) = X1:6, X1:7;\n"
                  "LED3 U=2, I 0.01 (больше 1.5) (3) = X1:1, X1:8;\n"
                  "D4 (> 0.5 < 0.8) = X1:9/10;\n"
                  "C4 (1 мкФ) = X1:11/12;\n"),
              1)
        << U(err_);
    ASSERT_EQ(d6483->elementCount, 5);
    const ElementRecord& r1 = d6483->elements[0];
    // With no quoted name the element is called by its designation; C2 below has one and takes it
    // instead.
    EXPECT_STREQ(r1.name, "R1");
    EXPECT_EQ(r1.kind, 1);
    // The low part here is the number from the designation, 1 for R1, although the element stands
    // at index 0.
    EXPECT_EQ(r1.number, ELEMENT_CODE_BIT | 1);
    EXPECT_DOUBLE_EQ(r1.norm.nominal, 5000.0);
    EXPECT_EQ(r1.norm.boundCodes[0], NORM_NOM_PLUSMINUS + NORM_REL);
    EXPECT_DOUBLE_EQ(r1.norm.bounds[0], 10.0);
    // 5 kOhm with 10 percent either way allows 4500 to 5500. Both limits still pass with 0, and
    // 5501 returns 1.
    for (double v : {4500.0, 5500.0}) EXPECT_EQ(CheckCriterion(r1.norm.boundCodes, r1.norm.bounds, 5000.0, v), 0);
    EXPECT_EQ(CheckCriterion(r1.norm.boundCodes, r1.norm.bounds, 5000.0, 5501.0), 1);
    EXPECT_EQ(r1.contact1, Point("X1:5"));
    EXPECT_EQ(r1.contact2, Point("X1:15"));
    const ElementRecord& c2 = d6483->elements[1];
    EXPECT_EQ(c2.kind, 2);  // the Cyrillic С is a capacitor
    EXPECT_STREQ(c2.name, "фильтр");
    EXPECT_NEAR(c2.norm.nominal, 100e-9, 1e-15);  // no nominal: the middle of the bounds
    const ElementRecord& led = d6483->elements[2];
    // The digit belongs to the designation and not to the kind: LED3 has kind 5, and its (3) is an
    // option list as on a chain.
    EXPECT_EQ(led.kind, 5);
    EXPECT_DOUBLE_EQ(led.voltage, 2.0);
    EXPECT_DOUBLE_EQ(led.current, 0.01);
    // A single lower bound, more than 1.5, also serves as the nominal.
    EXPECT_DOUBLE_EQ(led.norm.nominal, 1.5);
    // chain1 and chain2 are chain indexes: X1:1 lies in the chain at index 0, and X1:8 lies in
    // none, which reads -1.
    EXPECT_EQ(led.chain1, 0);
    EXPECT_EQ(led.chain2, -1);
    EXPECT_EQ(d6483->elements[3].kind, 3);
    EXPECT_EQ(d6483->elements[4].kind, 2);  // C4 beside D4: number and kind together
    // A point on an element only maps to the first element that has it.
    EXPECT_EQ(d6483->pointChain[Point("X1:8")], ELEMENT_CODE_BIT | 2);
    // X1:1 is both in a chain and on the LED, and the chain wins. In pointChain an element is
    // coded by its index: X1:8 gives 2 for LED3, whose own number is 3.
    EXPECT_EQ(d6483->pointChain[Point("X1:1")], 0);
    EXPECT_GT(d6483->groupCount, 0);
    // Real chains: a plain value, and a second pair after '/'.
    ASSERT_EQ(Cha("R1 (100) = X1:1/2;\nR2 (100 / 200) = X1:3/4;", CHA_REAL_CHAINS), 0) << U(err_);
    // A lone value is stored as the nominal under norm kind 1. The pair 100 / 200 gets kind 0,
    // with its second value in bounds[3].
    EXPECT_EQ(d6483->elements[0].norm.kind, 1);
    EXPECT_DOUBLE_EQ(d6483->elements[0].norm.nominal, 100.0);
    EXPECT_EQ(d6483->elements[1].norm.kind, 0);
    EXPECT_DOUBLE_EQ(d6483->elements[1].norm.bounds[3], 200.0);
}

// The flags build on each other: 1 adds chains to the model that is there, 2 more lets a new chain
// take over one that shares a contact with it, and 4 more lets it join several. The model is
// translated afresh before each attempt because the previous one has changed or emptied it.
TEST_F(UutTest, AddFlagsTakeOverAndJoinChains) {
    NamedStation();
    const char* model = "№4 = X1:1, X1:2;\n№7 = X1:3;\n";
    ASSERT_EQ(Cha(model), 2);
    ASSERT_EQ(Cha("№ = X1:1, X2:9;", 3), -1);  // X2:9 is no point
    ASSERT_EQ(Cha(model), 2);
    ASSERT_EQ(Cha("№ = X1:1, X2:8;", 3), 2) << U(err_);
    // The extended chain keeps number 4 but moves to the end of the table, so №7 slides down to
    // index 0. Code that holds a chain index across such a translation would point at another
    // chain.
    EXPECT_EQ(d6483->chains[1].number, 4);
    // The contacts of the new statement come first in their order, followed by those of the taken
    // chain that it did not name.
    EXPECT_EQ(ChainPoints(1), (Names{"X1:1", "X2:8", "X1:2"}));
    EXPECT_EQ(d6483->chains[0].number, 7);
    ASSERT_EQ(Cha(model), 2);
    EXPECT_EQ(Cha("№ = X1:1, X2:8;", 1), -1);
    EXPECT_EQ(U(err_), U("Контакт X1:1 уже принадлежит цепи №4"));
    EXPECT_EQ(d6483->chainCount, 0);  // a failure in add mode empties the model
    ASSERT_EQ(Cha(model), 2);
    EXPECT_EQ(Cha("№ = X1:1, X1:3;", 3), -1);
    EXPECT_EQ(U(err_), U("Цепь объединяет другие: №4 и №7"));
    ASSERT_EQ(Cha(model), 2);
    ASSERT_EQ(Cha("№ = X1:1, X1:3;", 7), 1) << U(err_);
    // The joined chain takes the number of the chain that its first listed contact belonged to,
    // here X1:1 of №4. Its three contacts are X1:1, X1:3 and the X1:2 brought along, with no
    // contact held twice.
    EXPECT_EQ(d6483->chains[0].number, 4);
    EXPECT_EQ(d6483->chains[0].contactCount, 3);
    // Automatic numbers follow the largest; flag 8 numbers every chain.
    ASSERT_EQ(Cha(model), 2);
    ASSERT_EQ(Cha("№ = X1:9;\n№3 = X1:10;", 1), 4);
    // The largest number present was 7, so the unnumbered chain becomes 8; the explicit №3 stays 3
    // because it is free.
    EXPECT_EQ(d6483->chains[2].number, 8);
    EXPECT_EQ(d6483->chains[3].number, 3);
    ASSERT_EQ(Cha("№5 = X1:9;\n№5 = X1:10;", CHA_AUTO_NUMBERS), 2) << U(err_);
    // With automatic numbers the written ones are ignored, so №5 given twice is no error and the
    // chains become 1 and 2.
    EXPECT_EQ(d6483->chains[1].number, 2);
}

// Joining takes every chain the new one touches out of the table, whichever
// of them stand last; the table stays whole: each point names the chain that
// holds it. An element's designation stays taken in add mode.
TEST_F(UutTest, AddModeJoinsTheTakenChainsAndKeepsTheTableWhole) {
    NamedStation();
    const char* model = "№1 = X1:1;\n№2 = X1:2;\n№3 = X1:3;\n№4 = X1:4;\n№5 = X1:5;\nR1 = X1:6, X1:7;\n";
    ASSERT_EQ(Cha(model), 5);
    // The first statement replaces №5 and №2 by one chain, 5 - 2 + 1 = 4, and the second replaces
    // №1 by its extension, which leaves 4.
    ASSERT_EQ(Cha("№ = X1:5, X1:2, X1:9;\n№ = X1:1, X1:10;", 7), 4) << U(err_);
    std::set<int> numbers;
    for (int i = 0; i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        numbers.insert(c.number);
        // Taking a chain out moves others in the table, so the index stored in each record and the
        // pointChain entry of each contact must be moved with it.
        EXPECT_EQ(c.index, i);
        for (int k = 0; k < c.contactCount; ++k) EXPECT_EQ(d6483->pointChain[c.contacts[k]], i) << c.number;
        if (c.number == 5) EXPECT_EQ(ChainPoints(i), (Names{"X1:5", "X1:2", "X1:9"}));
        if (c.number == 1) EXPECT_EQ(ChainPoints(i), (Names{"X1:1", "X1:10"}));
    }
    EXPECT_EQ(numbers, (std::set<int>{1, 3, 4, 5}));
    EXPECT_EQ(Cha("R1 = X1:8, X1:11;", 7), -1);
    EXPECT_EQ(U(err_), U("Элемент R1 уже определен!"));
    // An element left out for an unknown contact takes no designation.
    ASSERT_EQ(Cha("R2 = X1:8, X9:1;\nR2 = X1:8, X1:11;", CHA_SKIP_UNKNOWN), 0) << U(err_);
    EXPECT_EQ(d6483->elementCount, 1);
    // A number a join took out is free again, and the next automatic number
    // follows the highest one left; a join that keeps it keeps it taken.
    ASSERT_EQ(Cha("№1 = X1:1;\n№9 = X1:2;\n№4 = X1:4;"), 3);
    // X1:2 comes first, so the join keeps №9 and frees №1. With 4 and 9 left, the next automatic
    // number is 10.
    ASSERT_EQ(Cha("№ = X1:2, X1:1;\n№ = X1:3;", 7), 3) << U(err_);
    numbers.clear();
    for (int i = 0; i < d6483->chainCount; ++i) numbers.insert(d6483->chains[i].number);
    EXPECT_EQ(numbers, (std::set<int>{4, 9, 10}));
    // Here the join of №4 and №10 keeps 4, while №9 is untouched and still taken, so the explicit
    // №9 at the end is refused.
    ASSERT_EQ(Cha("№ = X1:4, X1:3;\n№ = X1:5;\n№9 = X1:6;", 7), -1);
    EXPECT_EQ(U(err_), U("Номер цепи 9 уже определен! Проверьте флаг добавления цепей!"));
    ASSERT_EQ(Cha("№1 = X1:1;\n№9 = X1:2;\n№4 = X1:4;"), 3);
    // Now X1:1 comes first: the join keeps 1 and frees 9. The highest number left is 4, so the
    // automatic chain gets 5, and the explicit №9 is accepted.
    ASSERT_EQ(Cha("№ = X1:1, X1:2;\n№ = X1:3;\n№9 = X1:6;", 7), 4) << U(err_);
    numbers.clear();
    for (int i = 0; i < d6483->chainCount; ++i) numbers.insert(d6483->chains[i].number);
    EXPECT_EQ(numbers, (std::set<int>{1, 4, 5, 9}));
}

// Clearing the model zeroes only the chains in use: it relies on the table
// being zero past its count, which every translation leaves it (joins that
// take chains out, chains dropped, failures, pairs that merge chains).
TEST_F(UutTest, TheChainTableIsZeroPastItsCount) {
    NamedStation();
    // Gives the index of the first record past the count that has a nonzero byte, or -1. The
    // comparison covers the whole record, so a leftover in any field shows.
    const auto zeroPastCount = [] {
        static const ChainRecord zero{};
        for (int i = d6483->chainCount; i < MaxPoints; ++i)
            if (std::memcmp(&d6483->chains[i], &zero, sizeof zero) != 0) return i;
        return -1;
    };
    // №6 has only an unknown contact and is dropped after it was begun, so its slot must be zero
    // again.
    ASSERT_EQ(Cha("№1 = X1:1;\n№2 = X1:2;\n№3 = X1:3;\n№4 = X1:4;\n№5 = X1:5, X1:6;\n№6 = X9:1;", CHA_SKIP_UNKNOWN), 5);
    EXPECT_EQ(zeroPastCount(), -1);
    // Three chains become one and then two become one: 5 - 3 + 1 = 3, then 3 - 2 + 1 = 2. Three
    // slots are given up on the way and must be zero.
    ASSERT_EQ(Cha("№ = X1:5, X1:2, X1:1;\n№ = X1:3, X1:4;", CHA_ADD_CHAINS | CHA_ADD_POINTS | CHA_ADD_CROSS), 2)
        << U(err_);
    EXPECT_EQ(zeroPastCount(), -1);
    EXPECT_EQ(Cha("№1 = X1:1;\n№1 = X1:2;"), -1);
    EXPECT_EQ(zeroPastCount(), -1);
    int32_t status[2] = {0, 0};
    // The third pair links X1:2 with X1:3 and so merges the chains that the first two pairs had
    // made.
    ASSERT_EQ(TranslatePairs("X1:1;X1:2;\nX1:3;X1:4;\nX1:2;X1:3;\n", 0, status), 0);
    EXPECT_EQ(zeroPastCount(), -1);
    ClearChainModel();
    EXPECT_EQ(zeroPastCount(), -1);
}

// A description file written in UTF-8 (with a BOM, or Cyrillic that is valid
// UTF-8) or in UTF-16 with its mark (a spreadsheet's "Unicode text") is read
// as the text it is, into Windows-1251, and the log says so; a Windows-1251
// file is left as it is.
TEST_F(UutTest, AUtf8OrUtf16DescriptionFileIsReadAsWritten) {
    NamedStation();
    const std::string cyr = "\xE6\xE3\xF3\xF2";  // "жгут" in Windows-1251
    const std::string line = "№1 \"" + cyr + "\" = X1:1, X1:2;\r\n";
    const std::string utf8 = cp1251::ToUtf8(line);
    // Writes the byte order mark and then each 16-bit unit, high byte first for big-endian and low
    // byte first otherwise.
    auto utf16 = [&](bool big) {
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : cp1251::ToUtf16(line)) {
            const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            out += big ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    struct {
        const char* name;
        std::string bytes;
        const char* told;  // the encoding the log names
    } files[] = {
        {"bom.cha", "\xEF\xBB\xBF" + utf8, "UTF-8"},
        {"utf8.cha", utf8, "UTF-8"},
        {"le16.cha", utf16(false), "UTF-16"},
        {"be16.cha", utf16(true), "UTF-16"},
        {"cp1251.cha", line, nullptr},
    };
    const std::string dir = Cp1251Path(TestScratchMake("utf8"));
    ASSERT_FALSE(dir.empty());
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = std::string(dir) + "/" + f.name;
        ASSERT_EQ(SysWriteWholeFile(path.c_str(), f.bytes.data(), f.bytes.size(), 0), 0);
        DescrFields d = {};
        d.useFile = 1;
        std::snprintf(d.file, sizeof d.file, "%s", path.c_str());
        // The log is emptied for each file, or the encoding told for an earlier one would satisfy
        // the checks of a later one.
        LoggedLines.clear();
        // The text comes back allocated in d.text and is released below with MemFree.
        ASSERT_EQ(DescrReadFile(d, DescrLiterals{}, ""), 1);
        ASSERT_NE(d.text, nullptr);
        EXPECT_EQ(Cha(d.text), 1) << U(err_);
        // Whatever the encoding of the file, the name must end up as the same Windows-1251 bytes.
        EXPECT_STREQ(d6483->chains[0].name, cyr.c_str());
        EXPECT_EQ(Logged("записан в кодировке UTF-8"), f.told && std::strcmp(f.told, "UTF-8") == 0);
        EXPECT_EQ(Logged("записан в кодировке UTF-16"), f.told && std::strcmp(f.told, "UTF-16") == 0);
        MemFree(d.text);
        unlink(path.c_str());
    }
    // rmdir removes only an empty directory, which is why each file is unlinked at the end of its
    // round.
    rmdir(dir.c_str());
}

TEST_F(UutTest, UnknownContactsAreExcluded) {
    NamedStation();
    // X9 is not on the station. №5 loses two contacts and keeps three, №6 loses its only one and
    // is dropped, and R1 is left out whole because an element needs both contacts. That makes four
    // excluded contacts and one dropped chain.
    ASSERT_EQ(Cha("№5 = X1:1-2, X9:1/2, X1:3;\n№6 = X9:3;\nR1 = X1:4, X9:4;", CHA_SKIP_UNKNOWN), 1) << U(err_);
    EXPECT_EQ(ChainPoints(0), (Names{"X1:1", "X1:2", "X1:3"}));
    EXPECT_EQ(ExcludedContactCount, 4);
    EXPECT_EQ(DroppedChainCount, 1);
    EXPECT_EQ(d6483->elementCount, 0);
    char* text = BuildExcludedContactsText(ExcludedContactCount, DroppedChainCount, ExcludedContacts);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(U(text), U("Исключено из проверок контактов: 4 (цепей не добавлено: 1)\n"
                         "  Цепь №5: X9:1,X9:2;(осталось контактов: 3)\n"
                         "  Цепь №6: X9:3;\n"
                         "  R1: X9:4;(осталось контактов: 1, исключен из проверки)\n"
                         "\nЦеликом не проверяются разъемы:\n"
                         "  X9 [4]\n"));
    MemFree(text);
    // An automatically numbered chain reports its excluded contacts under its number.
    ASSERT_EQ(Cha("№4 = X1:1;", 0), 1);
    // The middle chain has no known contact and is dropped before it gets a number, so the report
    // shows it as "№?" and the third chain becomes 6, not 7. The count of 3 includes the №4
    // already in the model.
    ASSERT_EQ(Cha("№ = X1:2, X9:1;\n№ = X9:2;\n№ = X9:3, X1:3;", CHA_ADD_CHAINS | CHA_SKIP_UNKNOWN), 3) << U(err_);
    text = BuildExcludedContactsText(ExcludedContactCount, DroppedChainCount, ExcludedContacts);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(U(text), U("Исключено из проверок контактов: 3 (цепей не добавлено: 1)\n"
                         "  Цепь №5: X9:1;(осталось контактов: 1)\n"
                         "  Цепь №?: X9:2;\n"
                         "  Цепь №6: X9:3;(осталось контактов: 1)\n"
                         "\nЦеликом не проверяются разъемы:\n"
                         "  X9 [3]\n"));
    MemFree(text);
}

// One refused text. The reported position must lie right behind the first occurrence of `after` in
// `text`.
struct ChaError {
    const char* text;
    int flags;
    const char* message;
    const char* after;
};

TEST_F(UutTest, ChainListErrorsAndOffsets) {
    NamedStation();
    // The second statement names a contact with the Cyrillic letter З. The Z:31 case below needs
    // it to get the message about a mix-up of that letter and the digit 3.
    ASSERT_EQ(Conn("X1:1-32 = 1X1:1-32;\nZ:З1 = 1X2:1;\n"), 33);
    // Some cases come in pairs that differ only in flags: add mode extends the message on a
    // repeated chain number, and flag 0x10 makes "abc" in a norm be looked up as a variable
    // instead of being a syntax error at the bracket. The overlong relay name stops after its 31st
    // character.
    const ChaError cases[] = {
        {"№1 = X1:1;\n№1 = X1:2;", 0, "Номер цепи 1 уже определен!", "№1 = X1:1;\n№1"},
        {"№1 = X1:1;\n№1 = X1:2;", 1, "Номер цепи 1 уже определен! Проверьте флаг добавления цепей!",
         "№1 = X1:1;\n№1"},
        {"№ = X1:1;", 0, "Ошибка синтаксиса", "="},
        {"№1 (31) = X1:1;", 0, "Ошибка синтаксиса", "31"},
        {"№1 (0) = X1:1;", 0, "Ошибка синтаксиса", "(0"},
        {"№1 X1:1;", 0, "Ошибка синтаксиса", "X1"},
        {"№1 \"abc = X1:1;", 0, "Ошибка синтаксиса", "X1:1;"},
        {"r1 = X1:1/2;", 0, "Ошибка синтаксиса", "r1"},
        {"Q1 = X1:1/2;", 0, "Ошибка синтаксиса", "Q1"},
        {"R1 = X1:5;", 0, "R1: Должно быть определено 2 контакта", ";"},
        {"R1 \"R-5\" = X1:5/6/7;", 0, "R-5: Должно быть определено 2 контакта", ";"},
        {"№1 = X1:1/2;\nR1 = X1:1/2;", 0, "R1: оба контакта принадлежат одной цепи №1", "R1 = X1:1/2;"},
        {"R1 = X1:1/2;\nR1 = X1:3/4;", 0, "Элемент R1 уже определен!", "\nR1"},
        {"R1 U=abc = X1:1/2;", 0, "Ожидается число или переменная", "abc"},
        {"R1 (abc) = X1:1/2;", 0, "Ошибка синтаксиса", "("},
        {"R1 (abc) = X1:1/2;", 0x10, "Ожидается число или переменная", "abc"},
        {"№1 = X9:1;", 0, "Контакт ОК \"X9:1\" не определен", "X9:1"},
        {"№1 = Z:31;", 0, "Контакт ОК \"Z:31\" не определен, но есть такой же с другим сочетанием буквы З и цифры 3 !",
         "Z:31"},
        {"№1 = X1:1;\n№2 = X1:1;", 0, "Контакт X1:1 уже принадлежит цепи №1", "№2 = X1:1"},
        {"№99999999999 = X1:1;", 0, "Номер цепи 99999999999 вне допустимого диапазона (до 2147483647)!", "№99999999999"},
        {"№2147483648 = X1:1;", 1, "Номер цепи 2147483648 вне допустимого диапазона (до 2147483647)!", "№2147483648"},
        {"№1 = X1:1-2-3;", 0, "Ошибка синтаксиса", "1-2-"},
        {"№1 = X1:1-А2;", 0, "Ошибка синтаксиса", "А2"},
        {"№1 = X1:1 X1:2;", 0, "Ошибка синтаксиса", "X1:1 X1"},
        {"№1 = X1:1/2", 0, "Ошибка синтаксиса", "X1:1/2"},
        {"№1 = X1234567890123456789012345678:12;", 0, "Ошибка синтаксиса", ":12"},
        {"реле {}", 0, "Ожидается имя реле или 'тип' и имя типа реле!", "реле "},
        {"реле тип \"T\" НР", 0, "Ожидается '{'", "\"T\" "},
        {"реле \"K\" тип \"Q\" {x}", 0, "Тип реле 'Q' не определен!", "\"Q\" "},
        {"реле \"K12345678901234567890123456789012\" {}", 0, "Ошибка синтаксиса", "K123456789012345678901234567890"},
        {"реле \"K\" линия 9 {}", 0, "Линии 9 не определена ни в одном из командных инструментов!", "9"},
    };
    for (const ChaError& c : cases) {
        SCOPED_TRACE(U(c.text));
        EXPECT_EQ(Cha(c.text, c.flags), -1);
        EXPECT_EQ(U(err_), U(c.message));
        const std::string t = c.text;
        // The search takes the first occurrence, so a fragment that also stands earlier in the
        // text has to be given with enough before it, as in the repeated №1 cases.
        const size_t at = t.find(c.after);
        ASSERT_NE(at, std::string::npos);
        // For "R1 = X1:5;" the semicolon stands at offset 9, so the position expected is 10, just
        // behind it.
        EXPECT_EQ(chaPos_, static_cast<int>(at + std::strlen(c.after)));
        // A refused text leaves no chains, not even those read correctly before the error.
        EXPECT_EQ(d6483->chainCount, 0);
    }
}

TEST_F(UutTest, TextEndingInsideAPointListDropsTheStatementWithAWarning) {
    NamedStation();
    // A text that stops after a comma or an equals sign loses just its last statement. One that
    // stops after a complete contact without a semicolon is a syntax error, as the "X1:1/2" case
    // above shows.
    EXPECT_EQ(Cha("№1 = X1:1;\n№2 = X1:2,"), 1) << U(err_);
    EXPECT_TRUE(Logged("№2 = X1:2,")) << "warning naming the dropped statement";
    EXPECT_EQ(Cha("№1 = X1:1;\n№2 ="), 1);
    // A text without statements is a success with 0 chains, distinct from the -1 of an error.
    EXPECT_EQ(Cha(""), 0);
    EXPECT_EQ(Cha("  \n; nothing\n"), 0);
}

// Evident slips go on as the list says, each with a warning naming it.
TEST_F(UutTest, EvidentSlipsAreWarnedAndTranslated) {
    NamedStation();
    // 2147483647 is the largest chain number accepted; one more is refused in the error table
    // above.
    ASSERT_EQ(Cha("№1 = X1:1, X1:2, X1:1, X1:1;\n№2147483647 = X1:3/4/3;\nR1 = X1:5/5;\n"), 2) << U(err_);
    EXPECT_EQ(ChainPoints(0), (Names{"X1:1", "X1:2", "X1:1", "X1:1"}));  // taken as listed
    EXPECT_EQ(d6483->chains[1].number, 2147483647);
    EXPECT_EQ(ChainPoints(1), (Names{"X1:3", "X1:4", "X1:3"}));
    ASSERT_EQ(d6483->elementCount, 1);
    EXPECT_EQ(d6483->elements[0].contact1, d6483->elements[0].contact2);
    size_t told = 0;
    // X1:1 stands three times in №1, yet a single warning is expected.
    for (const std::string& l : LoggedLines) told += l.find("Контакт X1:1 указан в цепи №1 дважды") != std::string::npos;
    EXPECT_EQ(told, 1u) << "once per contact";
    EXPECT_TRUE(Logged("Контакт X1:3 указан в цепи №2147483647 дважды"));
    EXPECT_TRUE(Logged("R1: оба вывода элемента на одном контакте X1:5"));
    // A sound list says nothing.
    LoggedLines.clear();
    ASSERT_EQ(Cha("№1 = X1:1, X1:2;\nR1 = X1:5/6;\n"), 1);
    for (const std::string& l : LoggedLines) EXPECT_EQ(l.find("дважды"), std::string::npos) << U(l);
}

TEST_F(UutTest, Relays) {
    NamedStation();
    // A relay that has a type lists its contacts by position, the n-th entry being the relay's
    // contact n, and "-" leaves one unconnected. K1 skips contacts 3 and 4, which type T does not
    // use. K2 has no type and describes itself with station points.
    const char* text =
        "реле тип \"T\" { включение = 6,7; время = 10 мс; сопротивление = 1 Ом; контакты НР = 1,2; "
        "контакты НЗ = 2,5; }\n"
        "реле \"K1\" тип \"T\" линия 1, 2 { X1:1, X1:2, -, -, X1:5, 2X1:1, 2X1:2 }\n"
        "реле \"K2\" линия = 3 { вкл = 2X1:3; НР = X1:10, X1:11 }\n";
    ASSERT_EQ(Cha(text), 0) << U(err_) << " at " << chaPos_;
    ASSERT_EQ(d6483->relayTypeCount, 1);
    const RelayDescr& t = d6483->relayTypes[0];
    // The two coil contacts, 6 and 7, go into separate groups, one for each polarity.
    EXPECT_EQ(t.onContacts[0][0], 6);
    EXPECT_EQ(t.onContacts[1][0], 7);
    EXPECT_EQ(t.maxContact, 7);
    EXPECT_DOUBLE_EQ(t.contactResistance, 1.0);
    // A plain time is an upper limit, converted to seconds: 10 ms is at most 0.01.
    EXPECT_EQ(t.onNorm.boundCodes[0], NORM_MAX);
    EXPECT_NEAR(t.onNorm.bounds[0], 0.01, 1e-12);
    ASSERT_EQ(d6483->relayCount, 2);
    const RelayDescr& k1 = d6483->relays[0];
    EXPECT_STREQ(k1.name, "K1");
    // Relays store a point's index plus one, unlike the contacts of elements, which hold the index
    // itself. The type's contact numbers are replaced by the points at those places in K1's list:
    // 1 by X1:1, 5 by X1:5 and 6 by 2X1:1.
    EXPECT_EQ(k1.noPairs[0][0], Point("X1:1") + 1);
    EXPECT_EQ(k1.ncPairs[0][1], Point("X1:5") + 1);
    EXPECT_EQ(k1.onContacts[0][0], Point("2X1:1") + 1);
    EXPECT_EQ(k1.lines[1], 2);
    EXPECT_EQ(d6483->relays[1].lines[0], 3);
    // A type stays known after a translation without add flags; a relay is redefined never.
    ASSERT_EQ(Cha("реле \"K3\" тип \"T\" { X1:1, X1:2, -, -, X1:5, 2X1:1, 2X1:2 }"), 0) << U(err_);
    // Contact 6 is a coil contact of type T, so a "-" in its place is refused.
    EXPECT_EQ(Cha("реле \"K3\" тип \"T\" { X1:1, X1:2, -, -, X1:5, -, 2X1:2 }"), -1);
    EXPECT_EQ(U(err_), U("Контакт №6 не подключен ни к какому командному инструменту!"));
    EXPECT_EQ(Cha(std::string(text) + "реле \"K2\" { вкл = 2X1:3; НР = X1:10, X1:11 }"), -1);
    EXPECT_EQ(U(err_), U("Реле 'K2' уже определено!"));
    // This coil has one switched contact, so two lines are one too many; K1, with two coil
    // contacts, accepts both.
    EXPECT_EQ(Cha("реле \"K4\" линия 1, 2 { вкл = 2X1:3; НР = X1:10, X1:11 }"), -1);
    EXPECT_EQ(U(err_), U("Определено две линии, но требуется только одна!"));
    // Bodies of a relay type, each breaking one rule: contact numbers 0 and 65 are out of range, a
    // general pulse time needs switch-off contacts and those need a pulse time, and both a coil
    // and switched contacts must be given.
    struct BodyCase {
        const char* body;
        const char* message;
    } const bodies[] = {
        {"включение = (1,2,3,4,5); НР = 1,2;", "Контактов обмотки одной полярности не может быть более 4"},
        {"включение = 1, 2, 3; НР = 1,2;", "Ожидается не более двух контактов (или групп контактов)"},
        {"включение = 1; НР = 0, 2;", "Ошибка синтаксиса"},
        {"включение = 1; НР = 1, 65;", "Ошибка синтаксиса"},
        {"включение = 1; НР = 1;", "Второй контакт пары не определен"},
        {"включение = 1; импульс включения = 20 мс; НР = 1,2;", "Ошибка синтаксиса"},
        {"включение = 1; импульс = 20 мс; НР = 1,2;", "Не указаны контакты отключения"},
        {"включение = 1; выключение = 2; НР = 1,3;",
         "Контакты отключения допустимо указывать только совместно с временем импульса"},
        {"НР = 1,2;", "Не определены контакты обмотки"},
        {"включение = 1;", "Не определены переключаемые контакты"},
        {"включение = 1; время отключения (ждать 40000 с) = 100 с; НР = 1,2;", "Ошибка синтаксиса"},
        {"включение = 1; переменное сопротивление = 1; НР = 1,2;", "Ошибка синтаксиса"},
        {"включение = 1; контакты импульс = 1; НР = 1,2;", "Ошибка синтаксиса"},
    };
    for (const BodyCase& b : bodies) {
        SCOPED_TRACE(U(b.body));
        EXPECT_EQ(Cha(std::string("реле тип \"Q\" { ") + b.body + " }"), -1);
        EXPECT_EQ(U(err_), U(b.message));
    }
    // A time may follow its keyword with or without an equals sign, and the wait in brackets is
    // separate from the time limit itself.
    ASSERT_EQ(Cha("реле тип \"P\" { включение = 1; выключение = 2; импульс включения 20 мс; импульс = 30 мс; "
                  "время отключения (ждать 120 с) = 100 с +- 3%; НР = 3,4; }"),
              0)
        << U(err_);
    // P stands at index 1, so the refused Q bodies have not piled up as types ahead of it.
    const RelayDescr& p = d6483->relayTypes[1];
    EXPECT_DOUBLE_EQ(p.offWait, 120.0);
    // 100 s with 3 percent either way ends at 103 s, which still passes; 103.1 s does not.
    EXPECT_EQ(CheckCriterion(p.offNorm.boundCodes, p.offNorm.bounds, p.offNorm.nominal, 103.0), 0);
    EXPECT_EQ(CheckCriterion(p.offNorm.boundCodes, p.offNorm.bounds, p.offNorm.nominal, 103.1), 1);
}

}  // namespace
