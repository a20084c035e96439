// Script variables: names, scopes, levels, the snapshot around a trial run
// and the per-owner clean-up of globals.
#include <cstring>

#include "platform/sys/systime.h"
#include "script_test_util.h"

using VarsTest = ScriptTest;

// The second argument of the lookup decides what happens to an unknown name: 1 creates the
// variable, 0 only searches and gives null. Getting the same pointer back, not just an equal
// value, shows that the spellings share one table entry.
TEST_F(VarsTest, NamesIgnoreCaseAndLookAlikeLetters) {
    NumVar* a = LookupNumVar("$$Abc", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(LookupNumVar("$$aBC", 0), a);
    EXPECT_EQ(LookupNumVar("$$Аbс", 0), a);  // Cyrillic А and с
    EXPECT_EQ(LookupNumVar("$Abc", 0), nullptr);  // a local is another variable
    EXPECT_EQ(a->count, 0);  // created without a value
}

TEST_F(VarsTest, CreatingOneKindRemovesTheOther) {
    // A name belongs to one kind at a time. Creating $x as a number takes the string with its text
    // out of the other table, and creating the string again removes the number, so a caller must
    // not keep a pointer across a change of kind.
    ASSERT_EQ(SetStrVarValue("$x", "text"), 0);
    ASSERT_NE(LookupNumVar("$x", 1), nullptr);
    EXPECT_EQ(LookupStrVar("$x", 0), nullptr);
    ASSERT_NE(LookupStrVar("$x", 1), nullptr);
    EXPECT_EQ(LookupNumVar("$x", 0), nullptr);
}

TEST_F(VarsTest, ResetLeavesTheSixPredefinedAndTheTimerCounts) {
    SetNumVarValue("$$other", 5);
    ResetGlobalVars();
    int used = 0;
    // A table entry is in use exactly when its name is not empty, so counting first characters
    // counts the variables, and $$other must no longer be among them.
    for (const NumVar& v : GlobalNumVars) used += v.name[0] != 0;
    EXPECT_EQ(used, 6);
    // The order matters as well as the number: the predefined variables take the first six entries
    // in the order of PredefinedGlobals.
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(GlobalNumVars[i].name, PredefinedGlobals[i]);
    EXPECT_EQ(Num("$$UMeas"), 0.0);
    // The timer variable reads as the time since RunTimeOrigin, so an origin 2.5 s in the past
    // gives about 2.5. The tolerance covers the time between the two calls.
    RunTimeOrigin = Timer() - 2.5;
    EXPECT_NEAR(Num("$$Таймер"), 2.5, 0.5);
    CheckErrorCount = 3;
    EXPECT_EQ(Num("$$Ошибки"), 3.0);
}

TEST_F(VarsTest, TableFullGivesNone) {
    char name[32];
    int made = 0;
    // Five names more than the table holds: each of these last lookups must return null and leave
    // the earlier variables counted once.
    for (int i = 0; i < VAR_TABLE_SIZE + 5; ++i) {
        std::snprintf(name, sizeof name, "$v%d", i);
        made += LookupNumVar(name, 1) != nullptr;
    }
    EXPECT_EQ(made, VAR_TABLE_SIZE);
}

TEST_F(VarsTest, LocalsDieAboveTheirLevel) {
    SetNumVarValue("$outer", 1);
    // The nesting depth at the moment of creation becomes the variable's level. $inner gets level
    // 1, while the later assignment to $outer finds the existing variable of level 0 and changes
    // it in place.
    ProcNestingDepth = 1;
    SetNumVarValue("$inner", 2);
    SetNumVarValue("$outer", 7);  // the caller's variable, changed inside
    ProcNestingDepth = 0;
    DropLocalsAbove(0);
    EXPECT_EQ(LookupNumVar("$inner", 0), nullptr);
    EXPECT_EQ(Num("$outer"), 7.0);
}

TEST_F(VarsTest, ElementReadersAndIndexCodes) {
    NumVar* a = LookupNumVar("$a", 1);
    const char* stmt = "$a[3] = {1, 2, 3}";
    char token[128];
    int len = 0;
    ASSERT_EQ(ExecCommonStatement(0, &stmt, token, &len, 0, nullptr), COMMON_DONE) << U(StatusText);
    int ok = 0;
    double v = 0;
    const char* t = "[2]x";
    // Elements count from 1, so [2] of {1, 2, 3} is 2.0. On success the reader returns the
    // position after the bracket, three characters on; on failure it returns its input unchanged
    // with ok at 0.
    EXPECT_EQ(GetNumElement(t, a, &ok, &v), t + 3);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(v, 2.0);
    t = "[4]";
    EXPECT_EQ(GetNumElement(t, a, &ok, &v), t);
    EXPECT_EQ(ok, 0);
    int index = 99;
    // The index comes back counted from 0: [3] gives 2. No bracket means the first element and
    // consumes nothing, -2 is an index above the count of 3, and -1 is a zero or something that is
    // no number.
    struct {
        const char* text;
        int index;
        int consumed;
    } cases[] = {{"x", 0, 0}, {"[1]", 0, 3}, {"[3]", 2, 3}, {"[4]", -2, 0}, {"[0]", -1, 0}, {"[x]", -1, 0}};
    for (auto& c : cases) {
        const char* q = ParseArrayIndex(c.text, a->count, &index);
        EXPECT_EQ(index, c.index) << c.text;
        EXPECT_EQ(q - c.text, c.consumed) << c.text;
    }
}

TEST_F(VarsTest, SubstStrVarSelectsAnElement) {
    const char* stmt = "$conn[2] = {\"X1\", \"X2\"}";
    char token[128];
    int len = 0;
    ASSERT_EQ(ExecCommonStatement(0, &stmt, token, &len, 0, nullptr), COMMON_DONE) << U(StatusText);
    char buffer[32] = "$conn";
    const char* t = "[2]:1";
    // The buffer is both input and output: it brings the variable's name and receives the text of
    // the element. The limit of 31 is one less than the buffer's size.
    EXPECT_EQ(SubstStrVar(t, buffer, 31), t + 3);
    EXPECT_STREQ(buffer, "X2");
    std::strcpy(buffer, "$conn");
    t = "[3]";
    EXPECT_EQ(SubstStrVar(t, buffer, 31), t);  // above the count: as given
    EXPECT_STREQ(buffer, "$conn");
    std::strcpy(buffer, "$none");
    EXPECT_EQ(SubstStrVar(t, buffer, 31), t);
}

TEST_F(VarsTest, LongNamesAreNoVariables) {
    EXPECT_EQ(VarNameLength("$abc+1"), 4);
    EXPECT_EQ(VarNameLength("$$"), 0);
    std::string name30 = "$" + std::string(29, 'a');
    std::string name31 = "$" + std::string(30, 'a');
    // The limit of 30 characters includes the '$', so 29 letters still make a name and 30 letters
    // give length 0.
    EXPECT_EQ(VarNameLength(name30.c_str()), 30);
    EXPECT_EQ(VarNameLength(name31.c_str()), 0);
    // A variable named by the first 30 characters exists on purpose: a reader that cut the long
    // name short would find it instead of returning null.
    ASSERT_EQ(SetNumVarValue(name31.substr(0, 30).c_str(), 1), 0);
    EXPECT_EQ(TakeNumVarRef(name31.c_str(), 0), nullptr);
}

// The trial run of a procedure body: values come back, names stay, a
// variable made during the trial ends zero.
TEST_F(VarsTest, SnapshotRestoresValuesAndZeroesNewcomers) {
    SetNumVarValue("$$g", 4);
    SetStrVarValue("$$s", "before");
    CheckErrorCount = 2;
    SaveVarSnapshot();
    SetNumVarValue("$$g", 9);
    SetStrVarValue("$$s", "after");
    const char* stmt = "$$arr[3] = {5, 6, 7}";
    char token[128];
    int len = 0;
    ASSERT_EQ(ExecCommonStatement(1, &stmt, token, &len, 0, nullptr), COMMON_DONE);
    CheckErrorCount = 5;
    RestoreVarSnapshot();
    EXPECT_EQ(Num("$$g"), 4.0);
    EXPECT_STREQ(LookupStrVar("$$s", 0)->values, "before");
    NumVar* arr = LookupNumVar("$$arr", 0);
    ASSERT_NE(arr, nullptr);
    // The newcomer keeps its name and its three elements after the restore; only 5, 6 and 7 are
    // replaced by zeros.
    ASSERT_EQ(arr->count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(arr->values[i], 0.0);
    EXPECT_EQ(CheckErrorCount, 2);
}

// A variable without a value at the snapshot that received an array during
// the trial has no elements in its shadow: only what the shadow holds may be
// copied back, the rest is zero.
TEST_F(VarsTest, SnapshotCopiesOnlyWhatTheShadowHolds) {
    NumVar* v = LookupNumVar("$$late", 1);  // count 0 at the snapshot
    ASSERT_NE(v, nullptr);
    SaveVarSnapshot();
    const char* stmt = "$$late[1000] = {1, 2}";
    char token[128];
    int len = 0;
    ASSERT_EQ(ExecCommonStatement(1, &stmt, token, &len, 0, nullptr), COMMON_DONE);
    RestoreVarSnapshot();
    ASSERT_EQ(v->count, 1000);
    double sum = 0;
    // Squares are summed so that stray positive and negative values cannot cancel to zero.
    for (int i = 0; i < 1000; ++i) sum += v->values[i] * v->values[i];
    EXPECT_EQ(sum, 0.0);
}

TEST_F(VarsTest, ChecksOfOneStepDropTheGlobalsTheyMade) {
    char token[128];
    int len = 0;
    // One check of a step: first the globals left by the same owner's earlier check go, then the
    // statement defines its array. Without the first call the second check would meet $$list as
    // already defined.
    auto check = [&](uintptr_t owner) {
        DropGlobalsSinceSnapshot(owner);
        const char* stmt = "$$list[3] = {1, 2, 3}";
        return ExecCommonStatement(1, &stmt, token, &len, 0, nullptr);
    };
    EXPECT_EQ(check(100), COMMON_DONE);
    EXPECT_EQ(check(100), COMMON_DONE) << U(StatusText);  // not "already defined"
    ASSERT_NE(LookupNumVar("$$list", 0), nullptr);
    DropGlobalsSinceSnapshot(200);  // another step's check keeps it
    ASSERT_NE(LookupNumVar("$$list", 0), nullptr);
    EXPECT_EQ(LookupNumVar("$$list", 0)->count, 3);
}
