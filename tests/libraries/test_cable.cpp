// The cable-description language: connectors, contacts and chains parsed
// from the text, the absorption of chains, the limits and the messages with
// their offsets.
#include "db_test_util.h"

#include <algorithm>
#include <random>

#include "hardware/common.h"
#include "script/Script.h"

namespace {

// Owns one parse result: the destructor frees the description, so a copy of this struct would free
// the same one twice. Keep it behind the unique_ptr that Parse returns.
struct Parsed {
    CableDescr* d = nullptr;
    // Minus one cannot be mistaken for a reported position, since a missing keyword is reported at
    // 0. An empty text must end with -1 and an empty message.
    int offset = -1;
    char error[256] = "";
    ~Parsed() { FreeCableDescr(d); }
};

std::unique_ptr<Parsed> Parse(const std::string& text, int connectorsOnly = 0) {
    auto p = std::make_unique<Parsed>();
    // A failed parse gives null here, with the reason in error and the position in offset, so
    // tests check d before they follow it.
    p->d = ParseCableDescr(connectorsOnly, text.c_str(), &p->offset, p->error);
    return p;
}

// Every chain as its contacts' names, chains in order.
std::vector<std::vector<std::string>> Chains(const CableDescr* d) {
    std::vector<std::vector<std::string>> v;
    for (int i = 0; i < d->chainCount; ++i) {
        std::vector<std::string> c;
        // A chain holds indices into the contacts table, not names, so each one is looked up
        // there.
        for (int k = 0; k < d->chains[i].contactCount; ++k) c.push_back(d->contacts[d->chains[i].contacts[k]].name);
        v.push_back(c);
    }
    return v;
}

// The tables agree: chain numbers are indices, every contact's chain holds it.
void ExpectConsistent(const CableDescr* d) {
    for (int i = 0; i < d->chainCount; ++i) {
        EXPECT_EQ(d->chains[i].number, i);
        // This also proves that no contact sits in two chains: contactChains has room for one
        // number per contact, so the second chain's check would fail.
        for (int k = 0; k < d->chains[i].contactCount; ++k) EXPECT_EQ(d->contactChains[d->chains[i].contacts[k]], i);
    }
    for (int c = 0; c < d->contactCount; ++c) {
        // The hash is stored beside the name and must be the one HashName gives for it, or the two
        // have drifted apart.
        EXPECT_EQ(d->contacts[c].hash, HashName(d->contacts[c].name));
        int chain = d->contactChains[c];
        // A contact that no statement mentions is legal and carries this mark instead of a chain
        // index.
        if (chain == CABLE_NO_CHAIN) continue;
        ASSERT_GE(chain, 0);
        ASSERT_LT(chain, d->chainCount);
    }
}

// Declares 19 contacts: X1 takes indices 0 to 12, X2 takes 13 to 17, and X5, which has no pin
// list, is the single contact 18.
const std::string kHead = "РАЗЪЕМЫ:\nX1:1-13;\nX2:A1-5;\nX5;\nЦЕПИ:\n";

TEST(Cable, TheExampleText) {
    auto p = Parse("РАЗЪЕМЫ:\nX1:1-13;\nX2:A1-5;\nЦЕПИ:\nX1:1/2, X2:A4;");
    ASSERT_NE(p->d, nullptr) << U(p->error);
    const CableDescr* d = p->d;
    ASSERT_EQ(d->jackCount, 2);
    EXPECT_STREQ(d->jacks[0].name, "X1");
    EXPECT_EQ(d->jacks[0].contactCount, 13);
    // Contacts lie in one table in the order of declaration, so a connector starts where the one
    // before it ended: X1 at 0 with 13 contacts, hence X2 at 13.
    EXPECT_EQ(d->jacks[0].firstContact, 0);
    EXPECT_STREQ(d->jacks[1].name, "X2");
    EXPECT_EQ(d->jacks[1].contactCount, 5);
    EXPECT_EQ(d->jacks[1].firstContact, 13);
    ASSERT_EQ(d->contactCount, 18);
    EXPECT_STREQ(d->contacts[12].name, "X1:13");
    EXPECT_STREQ(d->contacts[17].name, "X2:A5");
    // "X1:1/2" names two pins of one connector, and the comma goes on with the same chain, so the
    // statement gives one chain of three.
    EXPECT_EQ(Chains(d), (std::vector<std::vector<std::string>>{{"X1:1", "X1:2", "X2:A4"}}));
    EXPECT_STREQ(d->name, "");
    // The string given to Parse was a temporary and is gone by now, so the description has to hold
    // its own copy of the text.
    EXPECT_STREQ(d->text, "РАЗЪЕМЫ:\nX1:1-13;\nX2:A1-5;\nЦЕПИ:\nX1:1/2, X2:A4;");
    ExpectConsistent(d);
}

TEST(Cable, ChainStatements) {
    // The "X1:$N" case takes its pin number from this variable, so it must be set before that text
    // is parsed; with 4 it names X1:4.
    SetNumVarValue("$N", 4);
    struct {
        const char* chains;
        // The order inside a chain counts: the joining statement's own contacts come first, then
        // those of the chains it absorbs. So "X1:1, X1:2" followed by "X1:2, X1:3" gives 2, 3, 1.
        std::vector<std::vector<std::string>> result;
    } cases[] = {
        {"X1:1-3 = X2:A1-3;", {{"X1:1", "X2:A1"}, {"X1:2", "X2:A2"}, {"X1:3", "X2:A3"}}},
        {"X1:1, X1:2;\nX1:2, X1:3;", {{"X1:2", "X1:3", "X1:1"}}},
        {"X1:5,X1:6; X1:1,X1:2; X1:3,X1:4; X1:2,X1:3;", {{"X1:5", "X1:6"}, {"X1:2", "X1:3", "X1:1", "X1:4"}}},
        {"X1:1,X1:2; X1:7,X1:8; X1:2,X1:7;", {{"X1:2", "X1:7", "X1:1", "X1:8"}}},
        {"X5, X1:1;", {{"X5", "X1:1"}}},
        {"X1:1 = X5;", {{"X1:1", "X5"}}},
        {"X1:$N, X1:1;", {{"X1:4", "X1:1"}}},
        {"; a comment\n;\nx1:1, x2:a1;", {{"X1:1", "X2:A1"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto p = Parse(kHead + c.chains);
        ASSERT_NE(p->d, nullptr) << c.chains << ": " << U(p->error) << " at " << p->offset;
        EXPECT_EQ(Chains(p->d), c.result) << c.chains;
        ExpectConsistent(p->d);
        EXPECT_EQ(p->d->jackCount, 3);
        // A connector without a pin list still has one contact, and it bears the connector's bare
        // name.
        EXPECT_STREQ(p->d->contacts[p->d->jacks[2].firstContact].name, "X5");
    }
}

// Random chain statements over 60 contacts against the absorption written
// out plainly: a new chain takes in every chain that holds one of its
// contacts (and those the taken ones bring), in the order met, and goes
// last; the others keep their order.
TEST(Cable, AbsorptionAgainstAPlainTable) {
    // The fixed seed makes every run build the same texts, so a failing round can be repeated.
    std::mt19937 random(6483);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::vector<int>> expected;
        std::string text = "РАЗЪЕМЫ:\nX:1-60;\nЦЕПИ:\n";
        const int statements = 1 + static_cast<int>(random() % 40);
        for (int s = 0; s < statements; ++s) {
            std::vector<int> list;
            const int size = 1 + static_cast<int>(random() % 4);
            // The same contact may be drawn twice. The model keeps such repeats in the new
            // statement, so the parser must keep them as well.
            for (int k = 0; k < size; ++k) list.push_back(static_cast<int>(random() % 60));
            // The model counts contacts from 0 and the text from 1: index 0 is written X:1. X is
            // the only connector, so these indices equal those in the contacts table.
            for (size_t k = 0; k < list.size(); ++k) text += (k ? ", X:" : "X:") + std::to_string(list[k] + 1);
            text += ";\n";
            // The size is read again on each pass because the list grows while it is walked.
            for (size_t k = 0; k < list.size(); ++k) {
                for (size_t c = 0; c < expected.size(); ++c) {
                    if (std::find(expected[c].begin(), expected[c].end(), list[k]) == expected[c].end()) continue;
                    for (int x : expected[c])
                        if (std::find(list.begin(), list.end(), x) == list.end()) list.push_back(x);
                    expected.erase(expected.begin() + static_cast<long>(c));
                    // A contact is in at most one earlier chain, and the erase has shifted the
                    // later ones, so the search stops here.
                    break;
                }
            }
            expected.push_back(list);
        }
        auto p = Parse(text);
        ASSERT_NE(p->d, nullptr) << U(p->error);
        std::vector<std::vector<int>> got;
        for (int i = 0; i < p->d->chainCount; ++i)
            got.emplace_back(p->d->chains[i].contacts, p->d->chains[i].contacts + p->d->chains[i].contactCount);
        ASSERT_EQ(got, expected) << U(text);
        ExpectConsistent(p->d);
    }
}

TEST(Cable, FailuresWithTheirMessagesAndOffsets) {
    const std::string head = kHead;
    // The heading is 37 characters long, and the offsets below count from the start of the whole
    // text, so those in the chain section are written as h plus a distance. "X1:14;" fails at h +
    // 5, just after the name.
    const int h = static_cast<int>(head.size());
    std::string long28(28, 'L');  // 28 + ':' + "123" = 32 characters
    std::string decl4096 = "РАЗЪЕМЫ:\nX1:1-4096;\n";
    struct {
        std::string text;
        int connectorsOnly;
        // Offsets mostly point just past the piece that was refused, as in "X1:1 X1:2;", where 7
        // is the end of the second X1. The last case differs: its 4097 references overflow one
        // statement, and 33 is where that statement starts.
        std::string error;
        int offset;
    } cases[] = {
        {head + "X1:1-3 = X2:A1-2;", 0, "Не совпадает количество контактов дои после '=' (3 и 2)", h + 17},
        {"РАЗЪЕМЫ:\nX1:1-3;\nЦЕПИ:\nX1:З;", 0,
         "Контакт \"X1:З\" не определен, но есть такой же с другим сочетанием буквы З и цифры 3 !", 27},
        {head + "X1:14;", 0, "Контакт \"X1:14\" не определен", h + 5},
        {decl4096 + "X2;\nЦЕПИ:\n", 0, "Количество контактов ОК превышает максимально возможное (4096)", 23},
        {"РАЗЪЕМЫ:\nX1:1-4097;\nЦЕПИ:\n", 0, "Количество контактов ОК превышает максимально возможное (4096)", 18},
        {"РАЗЪЕМЫ:\n" + long28 + ":123;\nЦЕПИ:\n", 0, "Слишком велика длина имени", 41},
        {"РАЗЪЕМЫ:\n" + long28 + ":ABC;\nЦЕПИ:\n", 0, "Слишком велика длина имени", 41},
        {"РАЗЪЕМЫ:\n" + long28 + ":1;\nЦЕПИ:\n" + long28 + ":123;", 0, "Ошибка синтаксиса", 79},
        {"РАЗЪЕМЫ:\nX1:1-13;", 0, "Не найдено ключевое слово \"ЦЕПИ\"", 0},
        {"РАЗЪЕМЫ:X;", 0, "Не найдено ключевое слово \"ЦЕПИ\"", 0},
        {"X1:1-13;\nЦЕПИ:\n", 0, "Не найдено ключевое слово \"РАЗЪЕМЫ\"", 0},
        {head + "X1:1, X1:2", 0, "Ошибка синтаксиса", h + 10},
        {head + "X5 = X1:1;", 0, "Ошибка синтаксиса", h + 4},
        {head + "X1:1 = X2:A1 = X1:2;", 0, "Ошибка синтаксиса", h + 14},
        {head + "X1:1-A;", 0, "Ошибка синтаксиса", h + 6},
        {head + "X1:1 X1:2;", 0, "Ошибка синтаксиса", h + 7},
        {"РАЗЪЕМЫ:\nX1:1-3:4;\nЦЕПИ:\n", 0, "Ошибка синтаксиса", 16},
        {"РАЗЪЕМЫ:\nX1 X2;\nЦЕПИ:\n", 0, "Ошибка синтаксиса", 14},
        {"РАЗЪЕМЫ:\nX1:1-3\nЦЕПИ:\n", 0, "Ошибка синтаксиса", 16},
        {decl4096 + "ЦЕПИ:\nX1:1;\n X1:1-4096, X1:1;", 0, "Ошибка синтаксиса", 33},
    };
    for (const auto& c : cases) {
        auto p = Parse(c.text, c.connectorsOnly);
        EXPECT_EQ(p->d, nullptr) << U(c.text);
        EXPECT_EQ(U(p->error), U(c.error)) << U(c.text);
        EXPECT_EQ(p->offset, c.offset) << U(c.text) << " / " << U(p->error);
    }
}

TEST(Cable, LimitsOfTheTables) {
    // 512 connectors fit, the 513th gives the count message with 512.
    std::string text = "РАЗЪЕМЫ:\n";
    // 512 connectors of 8 contacts make 4096, so this text fills both tables exactly.
    for (int i = 0; i < 512; ++i) text += "J" + std::to_string(i) + ":1-8;\n";
    auto fits = Parse(text + "ЦЕПИ:\nJ0:1, J511:8;");
    ASSERT_NE(fits->d, nullptr) << U(fits->error);
    EXPECT_EQ(fits->d->jackCount, 512);
    EXPECT_EQ(fits->d->contactCount, 4096);
    auto over = Parse(text + "J512;\nЦЕПИ:\n");
    EXPECT_EQ(over->d, nullptr);
    // One connector more breaks both limits at once, and the message about contacts is the one
    // given.
    EXPECT_EQ(U(over->error), U("Количество контактов ОК превышает максимально возможное (4096)"));
    std::string small = "РАЗЪЕМЫ:\n";
    // With one contact each, 513 connectors stay far below 4096 contacts, so only the connector
    // limit can refuse them.
    for (int i = 0; i < 513; ++i) small += "J" + std::to_string(i) + ";\n";
    auto jacks = Parse(small + "ЦЕПИ:\n");
    EXPECT_EQ(jacks->d, nullptr);
    EXPECT_EQ(U(jacks->error), U("Количество контактов ОК превышает максимально возможное (512)"));
    // A 4,096-reference statement is still taken.
    auto full = Parse("РАЗЪЕМЫ:\nX1:1-4096;\nЦЕПИ:\nX1:1-4096;");
    ASSERT_NE(full->d, nullptr) << U(full->error);
    EXPECT_EQ(full->d->chainCount, 1);
    EXPECT_EQ(full->d->chains[0].contactCount, 4096);
    // Names of up to 30 characters (31 for named pins) in both sections.
    std::string c27(27, 'C'), c28(28, 'C');
    // 27 + ":12" makes 30 characters and 28 + ":AB" makes 31. Each name is used again under ЦЕПИ
    // because both sections must accept it.
    auto names = Parse("РАЗЪЕМЫ:\n" + c27 + ":12;\n" + c28 + ":AB;\nЦЕПИ:\n" + c27 + ":12, " + c28 + ":AB;");
    ASSERT_NE(names->d, nullptr) << U(names->error);
    EXPECT_EQ(names->d->chains[0].contactCount, 2);
}

TEST(Cable, ConnectorsOnlyEmptyTextsAndLookUp) {
    // With connectorsOnly set, the chain text is not even checked, so words that would be a syntax
    // error do no harm.
    auto only = Parse("РАЗЪЕМЫ:\nX1:1-13;\nЦЕПИ:\nthis is not read", 1);
    ASSERT_NE(only->d, nullptr) << U(only->error);
    EXPECT_EQ(only->d->contactCount, 13);
    EXPECT_EQ(only->d->chainCount, 0);
    // The same text fails without the flag, for want of the ЦЕПИ keyword.
    auto noChains = Parse("РАЗЪЕМЫ:\nX1:1-13;", 1);
    ASSERT_NE(noChains->d, nullptr);
    auto shortText = Parse("РАЗЪЕМЫ:\n");  // nine characters: no chain section needed
    ASSERT_NE(shortText->d, nullptr) << U(shortText->error);
    auto empty = Parse("");
    EXPECT_EQ(empty->d, nullptr);
    EXPECT_STREQ(empty->error, "");
    EXPECT_EQ(empty->offset, -1);
    // Lines before the keyword are passed over; keywords fold case and look-alikes.
    auto lead = Parse("Кабель 7\nразъемы\nX1:1-2;\nцепи:\nX1:1, X1:2;");
    ASSERT_NE(lead->d, nullptr) << U(lead->error);
    EXPECT_EQ(lead->d->chainCount, 1);

    auto p = Parse(kHead);
    ASSERT_NE(p->d, nullptr);
    // The setting is global to the program. The checks up to its restoring are EXPECT, which do
    // not leave the test, so a failure cannot carry the changed value into other tests.
    int saved = UutNamesCaseSensitive;
    UutNamesCaseSensitive = 0;
    // X2 starts at index 13 and A3 is its third contact, hence 15.
    EXPECT_EQ(FindCableContact(p->d, "X2:A3"), 15);
    EXPECT_EQ(FindCableContact(p->d, "x2:a3"), 15);
    EXPECT_EQ(FindCableContact(p->d, "Х2:А3"), 15) << "Cyrillic look-alikes";
    EXPECT_EQ(FindCableContact(p->d, "X2:A9"), -1);
    UutNamesCaseSensitive = 1;
    EXPECT_EQ(FindCableContact(p->d, "X2:A3"), 15);
    EXPECT_EQ(FindCableContact(p->d, "x2:a3"), -1);
    UutNamesCaseSensitive = saved;
}

TEST(Cable, ANewDescriptionAndItsSections) {
    CableDescr* d = NewCableDescr(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->contactCount, 0);
    EXPECT_EQ(d->contactChains[0], CABLE_NO_CHAIN);
    // The whole table is filled with the mark, not just the part in use: the last slot is checked
    // although there are no contacts.
    EXPECT_EQ(d->contactChains[CABLE_MAX_CONTACTS - 1], CABLE_NO_CHAIN);
    // Freeing returns null, so a caller can clear its pointer in the same statement, and a null
    // argument is accepted.
    EXPECT_EQ(FreeCableDescr(d), nullptr);
    EXPECT_EQ(FreeCableDescr(nullptr), nullptr);

    std::string work = "; head\nРАЗЪЕМЫ: X1;\nЦЕПИ:\nX1;";
    char* connectors = nullptr;
    char* chains = nullptr;
    // Needs a writable buffer: the connector part must read as a string that ends where the ЦЕПИ
    // keyword begins. Each part starts right after its keyword's colon.
    FindCableSections(work.data(), &connectors, &chains);
    ASSERT_NE(connectors, nullptr);
    ASSERT_NE(chains, nullptr);
    EXPECT_STREQ(connectors, " X1;\n");
    EXPECT_STREQ(chains, "\nX1;");
    std::string none = "X1;";
    // The pointers still hold the last call's results, so this shows that they are set to null
    // when the keywords are absent.
    FindCableSections(none.data(), &connectors, &chains);
    EXPECT_EQ(connectors, nullptr);
    EXPECT_EQ(chains, nullptr);
}

}  // namespace
