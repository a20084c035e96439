// Contact references, name ranges and the other instrument types.
#include "hw_test_util.h"
#include "script/Script.h"

namespace {

using Lines = std::vector<std::string>;

// Two instruments that share one point. CMD1's 48 channels are 5+3+3+3+1+1+1 = 17 from P1C1 and 31
// letters from P1C2, so P1NCHANS has to follow any change of the lists. M:1 is the seventeenth
// name, which puts it at chans[16]; a test below relies on that position.
constexpr char kCfg[] =
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
    "P1NCHANS = 2\nP1C1 = M:1,M:2\n"
    "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = c\nP1NCHANS = 48\n"
    "P1C1 = X1:1-5, X1:A-C, X1:AA-CC, X1:A1-3, X2:5, КОРПУС, M:1\nP1C2 = Y1:А-Ю\n";

// Loads kCfg afresh for each test and adds what a configuration alone does not give: two chains
// with numbers 3 and 7, and the script variables that the references with $ read.
class RefTest : public HwTest {
protected:
    // The configuration has to be loaded before the chains are added, because AddChain looks its
    // contacts up by name. An empty start-up log shows that the loader had no complaint about
    // kCfg.
    void SetUp() override {
        HwTest::SetUp();
        ResetGlobalVars();
        ResetLocalVars();
        file_ = std::make_unique<CfgFile>(kCfg);
        ASSERT_EQ(Load(file_->path()), 0);
        ASSERT_TRUE(StartLog().empty()) << Utf8(StartLog());
        AddChain(3, {"X1:1", "X1:2", "X1:3", "X1:4", "X1:5", "X2:5"});
        AddChain(7, {"X1:A", "X1:B"});
        SetStrVarValue("$conn", "X1");
        SetNumVarValue("$n", 3);
        SetNumVarValue("$k", 7);
    }
    // The variables are global to the process, so $conn, $n and $k would otherwise reach the tests
    // that run next.
    void TearDown() override {
        ResetGlobalVars();
        ResetLocalVars();
        HwTest::TearDown();
    }
    // Appends a chain to the table of the main unit. Contacts are stored as indices into
    // ContactTable, not as names, so each one has to exist in kCfg already.
    void AddChain(int number, const Lines& contacts) {
        ChainRecord& c = d6483->chains[d6483->chainCount];
        // The number is what a reference writes after №, while the index is the place in the
        // table: chain 7 has index 1 when chain 3 was added first.
        c.number = number;
        c.index = d6483->chainCount++;
        c.contactCount = static_cast<int32_t>(contacts.size());
        c.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * contacts.size()));
        for (size_t i = 0; i < contacts.size(); ++i) {
            c.contacts[i] = FindContactIndexSorted(contacts[i].c_str());
            ASSERT_GE(c.contacts[i], 0) << contacts[i];
        }
    }
    // The names a reference resolves to; the error text as the only entry
    // (prefixed "!") when it fails.
    Lines Resolve(int mode, const char* text, int* errPos = nullptr) {
        ContactRecord** list = nullptr;
        int pos = -1;
        char err[256] = "";
        int n = ResolveContactRef(mode, text, &list, &pos, err);
        if (errPos) *errPos = pos;
        if (n < 0) {
            // A failed call must leave the list null, so there is nothing to free on this path.
            EXPECT_EQ(list, nullptr);
            return {std::string("!") + err};
        }
        // No contacts means no list either: a blank reference returns 0 and null.
        EXPECT_EQ(n == 0, list == nullptr);
        Lines names = Names(list, n);
        // The list belongs to the caller. The names are already held as strings here, so freeing
        // it does not touch the result.
        MemFree(list);
        return names;
    }
    std::unique_ptr<CfgFile> file_;
};

// The expectations rest on the chains and variables of SetUp: №3[2-4,6] takes places 2, 3, 4 and 6
// of chain 3, the last being X2:5, and №$k[1] becomes №7[1], which is X1:A. Mode 0 stops at the
// first semicolon, mode 1 reads on behind it. A part after '/' keeps the connector, so X1:A-C/1
// ends with X1:1.
TEST_F(RefTest, ReferencesResolveToContactLists) {
    const std::string syntax = "!Ошибка синтаксиса";
    struct Case {
        int mode;
        const char* text;
        Lines expected;
    } const cases[] = {
        {1, "X1:1-3;", {"X1:1", "X1:2", "X1:3"}},
        {1, "X1:3-1", {"X1:3", "X1:2", "X1:1"}},
        {1, "X1:01-03", {"X1:1", "X1:2", "X1:3"}},
        {1, "X1:A1-3", {"X1:A1", "X1:A2", "X1:A3"}},
        {1, "X1:A1-A3", {syntax}},
        {1, "X1:A-C/1,X2:5", {"X1:A", "X1:B", "X1:C", "X1:1", "X2:5"}},
        {1, "X1:AA-CC", {"X1:AA", "X1:BB", "X1:CC"}},
        {1, "X1:A-a", {syntax}},
        {1, "X1:A-c", {syntax}},
        {1, "Y1:А-Я", {syntax}},
        {1, "X1:1 3", {syntax}},
        {1, "X1:1-,", {syntax}},
        {1, "X1:1,,X1:2", {syntax}},
        {1, "№3[2-4]", {"X1:2", "X1:3", "X1:4"}},
        {1, "№3[2-4,6]", {"X1:2", "X1:3", "X1:4", "X2:5"}},
        {1, "№3[*]", {"X1:1", "X1:2", "X1:3", "X1:4", "X1:5", "X2:5"}},
        {1, "#7[2,1]", {"X1:B", "X1:A"}},
        {1, "№3,", {"X1:1"}},
        {1, "№3[0]", {"!Индекс цепи должен начинаться с единицы"}},
        {1, "№7[9]", {"!В цепи №7 определено только 2 контакта"}},
        {1, "№3[4-4]", {syntax}},
        {1, "№9", {"!Цепь 9 не определена"}},
        {0, "X1:1; X1:2", {"X1:1"}},
        {1, "X1:1; X1:2", {"X1:1", "X1:2"}},
        {1, "X1:2, X1:2", {"X1:2", "X1:2"}},  // duplicates kept
        {1, "КОРПУС, x1:2", {"КОРПУС", "X1:2"}},
        {1, "$conn:2", {"X1:2"}},
        {1, "X1:$n", {"X1:3"}},
        {1, "X1:1-$n", {"X1:1", "X1:2", "X1:3"}},
        {1, "№$k[1]", {"X1:A"}},
        {1, "$nothing:2", {syntax}},
        {1, "   \n  ", {}},
        {1, "; a comment\nX1:1", {"X1:1"}},
        {1, "Z9:1", {"!Контакт \"Z9:1\" не определен"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Resolve(c.mode, c.text), c.expected) << cp1251::ToUtf8(c.text);

    // The range runs over consecutive Windows-1251 codes, 31 from А to Ю. The table above expects
    // the 32 letters of А-Я to be refused.
    Lines cyrillic = Resolve(1, "Y1:А-Ю");
    ASSERT_EQ(cyrillic.size(), 31u);
    EXPECT_EQ(cyrillic.front(), "Y1:А");
    EXPECT_EQ(cyrillic.back(), "Y1:Ю");
}

TEST_F(RefTest, ErrorOffsetAndAllPoints) {
    int pos = -1;
    EXPECT_EQ(Resolve(1, "X1:1, Z9:1", &pos), (Lines{"!Контакт \"Z9:1\" не определен"}));
    // Four characters, a comma, a blank and four more make 10, the end of the text.
    EXPECT_EQ(pos, 10);  // behind the offending token
    EXPECT_EQ(Resolve(1, "X1:1 X1:2", &pos), (Lines{"!Ошибка синтаксиса"}));
    // The second X1 ends at offset 7, before its colon: without a comma the reference fails as
    // soon as another name begins.
    EXPECT_EQ(pos, 7);

    // With the flag set, a chain without brackets gives all its contacts, where the table test
    // expects only the first one from "№3,". The star lists the chains in table order, and X2:5
    // then appears twice because duplicates are kept.
    d6483->allPoints = 1;
    EXPECT_EQ(Resolve(1, "№7,"), (Lines{"X1:A", "X1:B"}));
    Lines all = Resolve(1, "*, X2:5");
    EXPECT_EQ(all, (Lines{"X1:1", "X1:2", "X1:3", "X1:4", "X1:5", "X2:5", "X1:A", "X1:B", "X2:5"}));
    d6483->allPoints = 0;
    EXPECT_EQ(Resolve(1, "*"), (Lines{"!Ошибка синтаксиса"}));
}

TEST_F(RefTest, CaseOfContactNames) {
    UutNamesCaseSensitive = 1;
    EXPECT_EQ(Resolve(1, "x1:2"), (Lines{"!Контакт \"x1:2\" не определен"}));
    EXPECT_EQ(Resolve(1, "X1:2"), (Lines{"X1:2"}));
    EXPECT_EQ(FindContactByName("x1:2"), nullptr);
    UutNamesCaseSensitive = 0;
    // The name ends at the semicolon, so text cut straight from a reference can be passed in.
    ASSERT_NE(FindContactByName("x1:2;"), nullptr);
    EXPECT_STREQ(FindContactByName("x1:2;")->name, "X1:2");
    EXPECT_EQ(FindContactByName(""), nullptr);
    EXPECT_EQ(FindContactByName("X123456789012345678901234567890123"), nullptr);
    EXPECT_EQ(FindContactIndex("X1:2"), FindContactIndexSorted("X1:2"));
    // The main unit's point that CMD1's M:1 joined stays unnamed until the
    // connections name it.
    int k = Instr("MAIN")->chans[0].contactIndex;
    // Both channels refer to one contact record, so naming it once below names it for both
    // instruments.
    ASSERT_GE(k, 0);
    EXPECT_EQ(Instr("CMD1")->chans[16].contactIndex, k);
    EXPECT_EQ(FindContactByName("M:1"), nullptr);
    // Renaming takes three steps in this order: the name, the hash computed from it, and the
    // rebuilt index, since the look-up goes by the hash.
    std::strcpy(ContactTable[k].name, "J:1");
    ContactTable[k].hash = HashName("J:1");
    BuildContactIndex();
    int slot = -1;
    ContactRecord* c = FindContactOnInstrType("J:1", "ASPEL", &slot);
    ASSERT_EQ(c, &ContactTable[k]);
    // The same record is found for either type; the slot tells them apart, 1 for ASPEL and 0 for
    // the main unit. X1:A is wired to ASPEL alone, so the main unit's type does not find it.
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(FindContactOnInstrType("J:1", "VQ6483VXI", &slot), c);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(FindContactOnInstrType("X1:A", "VQ6483VXI", &slot), nullptr);
    EXPECT_EQ(FindInstrByName("cmd1"), Instr("CMD1"));
    EXPECT_EQ(FindInstrByName("NONE"), nullptr);
}

// Calls the expansion directly, without contacts or configuration. NextToken takes the first name
// and leaves the pointer at the rest, which is what ExpandNameRange expects.
TEST(NameRange, Expansion) {
    struct Case {
        const char* text;  // first name, then the rest
        Lines expected;    // empty: -1
    } const cases[] = {
        {"K1-K4", {"K1", "K2", "K3", "K4"}},
        {"K1-K40", {}},
        {"AA-DD", {"AA", "BB", "CC", "DD"}},
        {"DD-BB", {"DD", "CC", "BB"}},
        {"А-Г", {"А", "Б", "В", "Г"}},
        {"1-3", {"1", "2", "3"}},
        {"C-A", {"C", "B", "A"}},
        {"A-a", {}},
        {"AB-CD", {}},
        {"A -C", {"A"}},  // a blank before '-': no range
    };
    for (const Case& c : cases) {
        char first[32];
        int len = 0;
        const char* p = NextToken(c.text, first, 31, &len);
        char out[32 * 34];
        const char* before = p;
        int n = ExpandNameRange(&p, first, len, out);
        // An empty expectation stands for a refused range, so the output is not read.
        if (c.expected.empty()) {
            EXPECT_EQ(n, -1) << c.text;
            continue;
        }
        Lines got;
        // The names lie packed one after another, each with its terminator, and an empty string
        // ends the list.
        for (const char* s = out; *s; s += std::strlen(s) + 1) got.push_back(s);
        EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.text;
        EXPECT_EQ(got, c.expected) << c.text;
        // A single name means no range followed, and the pointer must stay so that the caller can
        // read the rest itself. A range is consumed whole.
        if (n == 1) {
            EXPECT_EQ(p, before);
        } else {
            EXPECT_EQ(*p, '\0') << c.text;
        }
    }
    char first[32];
    int len = 0;
    NextToken("A", first, 31, &len);
    const char* p = "-Z";
    char out[32 * 34];
    EXPECT_EQ(ExpandNameRange(&p, first, len, out), 26);
}

// A station of a few thousand contacts, among them names that differ only
// in letter case (one hash, two contacts while the case counts): every
// name finds its own contact, under either case rule a name equal to it,
// and a name not there nothing, through the sorted list's look-up as
// through the plain walk over the contacts.
class ContactLookup : public HwTest {};

TEST_F(ContactLookup, EveryNameOfALargeStationFindsItsContact) {
    // 1500 + 1500 + 26 + 26 names fill the 3052 channels.
    CfgFile file(
        "[COMMON]\nCHANS_CSENS = 1\n"
        "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
        "P1NCHANS = 2\nP1C1 = M:1,M:2\n"
        "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = c\nP1NCHANS = 3052\n"
        "P1C1 = X1:1-1500, X2:1-1500, Y:A-Z, Y:a-z\n");
    UutNamesCaseSensitive = 1;  // Y:a and Y:A two contacts
    ASSERT_EQ(Load(file.path()), 0);
    ASSERT_GE(ContactHashCount, 3052);
    for (int rule : {1, 0}) {
        UutNamesCaseSensitive = rule;
        for (int c = 0; c < ContactCount; ++c) {
            const char* name = ContactTable[c].name;
            // Points that no connection has named yet have an empty name and cannot be looked up.
            if (!name[0]) continue;
            const int found = FindContactIndexSorted(name);
            ASSERT_GE(found, 0) << name;
            EXPECT_EQ(CollateUutNames(ContactTable[found].name, name), 0) << name;
            // Only the exact rule fixes the record. With case ignored, Y:a may rightly find the
            // record of Y:A, so there the names need only compare equal.
            if (rule) EXPECT_EQ(found, c) << name;
            EXPECT_EQ(CollateUutNames(ContactTable[FindContactIndex(name)].name, name), 0) << name;
        }
        // Near misses: one past the last number, an unknown connector, a doubled letter, a bare
        // letter and a zero.
        for (const char* absent : {"X1:1501", "X3:1", "Y:AA", "Z", "X1:0"}) {
            EXPECT_EQ(FindContactIndexSorted(absent), -1) << absent;
            EXPECT_EQ(FindContactIndex(absent), -1) << absent;
        }
    }
    UutNamesCaseSensitive = 0;
    EXPECT_EQ(FindContactIndexSorted("y:q"), FindContactIndexSorted("Y:q"));
    UutNamesCaseSensitive = 1;
    EXPECT_NE(FindContactIndexSorted("Y:q"), FindContactIndexSorted("Y:Q"));
}

// The driver buffer is both input and output: a match overwrites it with the family's library
// name, so it needs room for more than the text passed in.
TEST(OtherTypes, FamilyByTypeOrByDriverName) {
    char driver[32] = "other.dll";
    // A known type binds its family's library whatever the driver name says.
    LoadOtherInstrDriver("HOSKE-16", driver);
    EXPECT_STREQ(driver, "vqmatrix_32.dll");
    // An unknown type falls back to the driver name, compared without regard to case and rewritten
    // in lower case.
    std::strcpy(driver, "VQVELSA_32.DLL");
    LoadOtherInstrDriver("UNKNOWN", driver);
    EXPECT_STREQ(driver, "vqvelsa_32.dll");
    std::strcpy(driver, "vqvelsa_64.dll");  // not a name of the family
    // Without a match the result is null and the buffer keeps its text.
    EXPECT_EQ(LoadOtherInstrDriver("UNKNOWN", driver), nullptr);
    EXPECT_STREQ(driver, "vqvelsa_64.dll");
    driver[0] = '\0';
    EXPECT_EQ(LoadOtherInstrDriver("UNKNOWN", driver), nullptr);
    EXPECT_STREQ(driver, "");
    // The Cyrillic look-alikes of a type name match too.
    std::strcpy(driver, "");
    LoadOtherInstrDriver("АSРЕL", driver);  // Cyrillic А, Р, Е
    EXPECT_STREQ(driver, "vqaspel_32.dll");
}

}  // namespace
