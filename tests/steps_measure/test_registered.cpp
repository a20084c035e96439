// The step types of a program that links the measuring steps without the
// shell: every type of the three step folders registers itself (the linker
// leaves none out), in the registry's order, and lends the importers its
// constructors by key and shape.
#include "libraries/Libraries.h"
#include "step_keys.h"
#include "steps_test_util.h"

namespace {

class RegisteredTypesTest : public StepsTest {};

TEST_F(RegisteredTypesTest, EveryTypeOfTheStepFoldersIsInTheTableInRegistryOrder) {
    int types = 0, separators = 0;
    for (int i = 0; i < StepTypeRegistrySize; ++i) {
        const StepTypeRegEntry& e = StepTypeRegistry[i];
        if (e.query == STEP_REG_SEPARATOR) {
            ++separators;
            continue;
        }
        ++types;
        const char* key = reinterpret_cast<const char*>(e.query(1));
        ASSERT_NE(key, nullptr) << i;
        EXPECT_EQ(FindStepType(key), &StepTypeTable[types]) << key;
        EXPECT_NE(FindStepType(key)->create, nullptr) << key;
    }
    EXPECT_EQ(StepTypeRegistry[StepTypeRegistrySize].query, nullptr);
    EXPECT_EQ(types, kRegisteredTypes);
    EXPECT_EQ(separators, kRegistrySeparators);
    for (const char* key : {"commentstep", "translcha", "testr"}) EXPECT_NE(FindStepType(key), nullptr) << key;
}

TEST_F(RegisteredTypesTest, TheImportersMakeStepsByKeyAndShape) {
    StepRecord* setup = MakeImportedStep<StepFromAcs>("setupr", 0);
    ASSERT_NE(setup, nullptr);
    EXPECT_STREQ(setup->typeKey, "setupr");
    FindStepType("setupr")->free(setup);
    EXPECT_NE(ImportMakers<StepFromOk>::Find("testr"), nullptr);
    EXPECT_NE(ImportMakers<StepFromText>::Find("translcha"), nullptr);
    // A type without a constructor of that shape, a key no type has: no step.
    EXPECT_EQ(ImportMakers<StepFromAcs>::Find("testr"), nullptr);
    EXPECT_EQ(MakeImportedStep<StepFromAcs>("nosuchtype", 0), nullptr);
}

}  // namespace
