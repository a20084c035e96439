// The registry: its types in menu order, the add-step list with its
// separators, the slots of each type, and a program naming a type this
// program cannot make.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "shell/Main.h"
#include "step_keys.h"
#include "steps_test_util.h"
#include "steps/StepsInternal.h"

namespace {

class RegistryTest : public StepsTest {};

TEST_F(RegistryTest, TheTableHoldsMainParamsThenTheRegistryTypesInMenuOrder) {
    ASSERT_EQ(std::size(kRegistryKeys), static_cast<size_t>(StepTypeRegistrySize));
    EXPECT_STREQ(StepTypeTable[0].typeKey, "mainparams");
    EXPECT_STREQ(StepTypeTable[0].title, "Общие параметры");
    int number = 1, separators = 0;
    for (int i = 0; i < StepTypeRegistrySize; ++i) {
        const StepTypeRegEntry& e = StepTypeRegistry[i];
        if (!kRegistryKeys[i][0]) {
            EXPECT_EQ(e.query, STEP_REG_SEPARATOR) << i;
            ++separators;
            continue;
        }
        ASSERT_NE(e.query, STEP_REG_SEPARATOR) << i;
        EXPECT_STREQ(StepTypeTable[number].typeKey, kRegistryKeys[i]) << i;
        EXPECT_EQ(FindStepType(kRegistryKeys[i]), &StepTypeTable[number]);
        ++number;
    }
    EXPECT_EQ(StepTypeRegistry[StepTypeRegistrySize].query, nullptr);
    EXPECT_EQ(number - 1, kRegisteredTypes);
    EXPECT_EQ(separators, kRegistrySeparators);
    EXPECT_EQ(FindStepType("Label"), nullptr);  // keys are case-sensitive
    EXPECT_EQ(FindStepType("nosuchtype"), nullptr);
}

// Each type registers its own place and key: the order is the same
// whatever order the linker loaded the types' sources in.
TEST_F(RegistryTest, EveryTypeHoldsAPlaceAndAKeyOfItsOwn) {
    std::set<std::pair<int32_t, int32_t>> places;
    std::set<std::string> keys;
    for (int i = 0; i < StepTypeRegistrySize; ++i) {
        const StepTypeRegEntry& e = StepTypeRegistry[i];
        if (e.query == STEP_REG_SEPARATOR) continue;
        const char* key = reinterpret_cast<const char*>(e.query(1));
        EXPECT_TRUE(places.insert({e.menuGroup, e.menuPlace}).second) << key;
        EXPECT_TRUE(keys.insert(key).second) << key;
        EXPECT_GE(e.menuGroup, STEP_MENU_FLOW) << key;
        EXPECT_LE(e.menuGroup, STEP_MENU_MBASED) << key;
    }
    EXPECT_EQ(keys.size(), static_cast<size_t>(kRegisteredTypes));
}

TEST_F(RegistryTest, SlotsAreFilledAsEachTypeAnswers) {
    for (int n = 0; n <= kRegisteredTypes; ++n) {
        const StepTypeMethods& t = StepTypeTable[n];
        SCOPED_TRACE(t.typeKey);
        ASSERT_NE(t.typeKey, nullptr);
        EXPECT_EQ(t.reserved, 0);
        // Every type answers every slot: none is left that only gives its title.
        for (const void* slot : {(const void*)t.create, (const void*)t.free, (const void*)t.clone,
                                 (const void*)t.setViewMode, (const void*)t.relayout, (const void*)t.describe,
                                 (const void*)t.show, (const void*)t.readPanel, (const void*)t.save,
                                 (const void*)t.load, (const void*)t.run})
            EXPECT_NE(slot, nullptr);
        ASSERT_NE(t.title, nullptr);
        // Of these types only the continuity, shorts, insulation and strength tests, the program, the
        // message-based commands, the command-module steps and the table checks have a duration weight.
        bool weighted = false;
        for (const char* k : {"testr", "testkz", "testtopology", "testrvibro", "testriz", "testpriz", "mbcmdstep", "program",
                              "aspelctrl", "guronctrl", "aspelwaveform", "guronwaveform", "checknou", "tablechecksetup",
                              "tablecheck", "testvelsa", "translpairs"})
            weighted = weighted || std::strcmp(t.typeKey, k) == 0;
        EXPECT_EQ(t.weight != nullptr, weighted);
    }
    // Offered here: every type but those registered as not offered and those
    // whose instrument this configuration lacks (the cyclogram step needs a
    // KUSTA104 unit, the indicator steps an LED instrument, the command-module
    // types and the thread wait a command instrument). The description types
    // that run from files are offered to files and left out of the menu only.
    for (const char* k : kRegistryKeys) {
        if (!*k) continue;
        const bool fromFiles = std::strcmp(k, "translpairs") == 0 || std::strcmp(k, "translcablesok") == 0 ||
                               std::strcmp(k, "translinstrchans") == 0 || std::strcmp(k, "translrealcha") == 0;
        int expected = std::strcmp(k, "starthist") == 0 || std::strcmp(k, "waitstopthread") == 0 ||
                       std::strcmp(k, "kusta104defseq") == 0 || std::strcmp(k, "msgledpopup") == 0 ||
                       std::strstr(k, "ctrl") || std::strstr(k, "waveform") ||
                       std::strcmp(k, "setupze1920") == 0 ||  // no LCR meter configured
                       std::strcmp(k, "checknou") == 0 ||     // registered as not offered
                       std::strstr(k, "velsa");               // nor an analyser
        EXPECT_EQ(FindStepType(k)->notOffered, expected) << k;
        EXPECT_EQ(FindStepType(k)->notInMenu, expected || fromFiles ? 1 : 0) << k;
        EXPECT_EQ((FindStepType(k)->traits & STEP_TRAIT_FROM_FILES) != 0, fromFiles) << k;
    }
    // What measures or describes the unit under test; the dialogs, jumps,
    // waits, history, report layout and instrument commands do not.
    for (const char* k : {"translinstrcon", "translcha", "translpairs", "excljacks", "chainopts", "translexcal_c",
                          "setupr", "testr", "testkz", "testtopology", "testriz", "testpriz", "checknou", "program",
                          "tablecheck", "testtwistedpairs", "testrvibro", "sftrelays", "check4w", "testvelsa"})
        EXPECT_NE(FindStepType(k)->traits & STEP_TRAIT_HARNESS, 0u) << k;
    for (const char* k : {"commentstep", "label", "gotostep", "msgpopup", "multiselect", "starthist",
                          "tablechecksetup", "waittime", "aspelctrl", "mbcmdstep"})
        EXPECT_EQ(FindStepType(k)->traits & STEP_TRAIT_HARNESS, 0u) << k;
    // The comment type shows no title in the step table; the list names it.
    EXPECT_STREQ(FindStepType("commentstep")->title, "");
    EXPECT_STREQ(FindStepType("translcha")->title, NewStepNames ? "Цепи" : "Цепи ОК");
}

TEST_F(RegistryTest, TheAddStepListHoldsTheOfferedTypesWithOneSeparatorPerGroup) {
    std::vector<std::pair<std::string, int>> items;
    for (int i = 0; i < AddStepListCount(); ++i) {
        const char* title = nullptr;
        int value = 0;
        ASSERT_EQ(AddStepListItem(i, &title, &value), 0);
        items.emplace_back(title, value);
    }
    auto num = [](const char* key) { return static_cast<int>(FindStepType(key) - StepTypeTable); };
    std::vector<std::pair<std::string, int>> expected = {
        {"Комментарий", num("commentstep")},
        {":метка:", num("label")},
        {"Переход к метке", num("gotostep")},
        {"Метка прерывания исполнения", num("abortTag")},
        {"Окно сообщения", num("msgpopup")},
        {"Окно сообщения с рисунком", num("picturepopup")},
        {"Окно мультивыбора", num("multiselect")},
        {"Окно запроса переменных", num("queryvars")},
        {"Окно запроса переменной шаблона протокола", num("logvarpopup")},
        {"Вывод в протокол", num("logstep")},
        {"_______________", -1},
        {"Соединения переходников с КП", num("conncrossjacks")},
        {"Соединения ОК c инструментами", num("translinstrcon")},
        {"Отключенные разъемы", num("excljacks")},
        {"Цепи ОК", num("translcha")},
        {"Выбор цепей", num("chainopts")},
        {"Опциональные нормы", num("chainoptsnorm")},
        {"Сопротивление оснастки", num("translexcal")},
        {"Емкость оснастки", num("translexcal_c")},
        {"_______________", -1},
        {"Настройка измерителя сопротивления", num("setupr")},
        {"Настройка измерителя сопротивления изоляции", num("setupriz")},
        {"Настройка проверки прочности изоляции", num("setuppriz")},
        {"Настройка измерителя параметров PN-переходов", num("setuppnp")},
        {"Проверка целостности цепей", num("testr")},
        {"Проверка на КЗ", num("testkz")},
        {"Проверка топологии цепей", num("testtopology")},
        {"Проверка сопротивления изоляции", num("testriz")},
        {"Проверка прочности изоляции", num("testpriz")},
        {"_______________", -1},
        {"Программа измерений", num("program")},
        {"Конфигурация табличных проверкок", num("tablechecksetup")},
        {"Табличная проверка", num("tablecheck")},
        {"Проверка витых пар", num("testtwistedpairs")},
        {"Проверка целостности цепей под вибрацией", num("testrvibro")},
        {"Активный щуп", num("actprobe")},
        {"_______________", -1},
        {"Конфигурация самоконтроля реле коммутаторов", num("sftrelays")},
        {"Проверка подключения 4-проводной оснастки", num("check4w")},
        {"_______________", -1},
        {"Сброс времени", num("resettime")},
        {"Ожидание момента времени / Задержка", num("waittime")},
        {"_______________", -1},  // the group of waittime ends at the next separator
        {"Открытие инструмента MessageBased", num("mbopenstep")},
        {"Команды инструмента MessageBased", num("mbcmdstep")},
    };
    EXPECT_EQ(items, expected);
    // The Steps menu holds the list's items, its separators too.
    EXPECT_EQ(AddStepMenuCount(), static_cast<int>(expected.size()));
    EXPECT_EQ(AddStepListWidth, std::max({StepsHooks.measureListText("Ожидание момента времени / Задержка"),
                                          StepsHooks.measureListText("Настройка измерителя параметров PN-переходов"),
                                          StepsHooks.measureListText("Окно запроса переменной шаблона протокола"),
                                          StepsHooks.measureListText("Настройка измерителя сопротивления изоляции"),
                                          StepsHooks.measureListText("Открытие инструмента MessageBased"),
                                          StepsHooks.measureListText("Команды инструмента MessageBased"),
                                          StepsHooks.measureListText("Конфигурация самоконтроля реле коммутаторов"),
                                          StepsHooks.measureListText("Проверка подключения 4-проводной оснастки")}) +
                                    12);
}

TEST_F(RegistryTest, TheAddStepListInsertsAfterTheCurrentStepAndIgnoresSeparators) {
    int before = Program.stepCount;
    SetMainCtrlAttr(MP_TSTLIST, ATTR_CTRL_VAL, -1);
    mp_TstList(0, MP_TSTLIST, EVENT_COMMIT, nullptr, 0, 0);
    SetMainCtrlAttr(MP_TSTLIST, ATTR_CTRL_VAL, static_cast<int>(FindStepType("label") - StepTypeTable));
    mp_TstList(0, MP_TSTLIST, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(Program.stepCount, before);
    SetCurrentStep(Program.steps[0]);
    mp_TstList(0, MP_TSTLIST, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(Program.stepCount, before + 1);
    EXPECT_STREQ(Program.steps[1]->typeKey, "label");
    EXPECT_EQ(CurrentStep, Program.steps[1]);
    EXPECT_EQ(Program.modified, 1);
    mnuAddStepCallback(0, 0, FindStepType("abortTag"), 0);
    ASSERT_EQ(Program.stepCount, before + 2);
    EXPECT_STREQ(Program.steps[2]->typeKey, "abortTag");  // after the current label
}

TEST_F(RegistryTest, AProgramNamingATypeNotBuiltKeepsItsStepsAfterTheReadersMessage) {
    const char* text =
        "<?xml version=\"1.0\"?>\n<VIR6483>"
        "<step steptag=\"mainparams\" flags=\"0\" comment=\"\"><params/></step>"
        "<step steptag=\"futurestep\" flags=\"0\" comment=\"a\"><params/></step>"
        "<step steptag=\"label\" flags=\"1\" comment=\"L\"><params/></step>"
        "<step steptag=\"futurestep\" flags=\"0\" comment=\"b\"><params/></step>"
        "<step steptag=\"starthist\" flags=\"2\" comment=\"h\"><params/></step>"
        "</VIR6483>";
    XmlDocHandle doc = xmldoc_FromText(text, 0);
    ASSERT_NE(doc, 0);
    popups_->Answer(1).Answer(1).Answer(1);
    EXPECT_EQ(ReadProgramSteps(xmldoc_Root(doc)), 0);
    xmldoc_Close(doc);
    ASSERT_EQ(Program.stepCount, 5);
    // The steps of the type not built stay in their places, as read.
    for (int i : {1, 3}) {
        EXPECT_TRUE(IsUnknownStep(Program.steps[i])) << i;
        EXPECT_STREQ(UnknownStepTitle(Program.steps[i]), "Неизвестный тип проверки: futurestep");
    }
    EXPECT_STREQ(Program.steps[1]->comment, "a");
    EXPECT_STREQ(Program.steps[3]->comment, "b");
    EXPECT_STREQ(Program.steps[2]->typeKey, "label");
    EXPECT_EQ(Program.steps[2]->flags, 1u);
    EXPECT_STREQ(Program.steps[2]->comment, "L");
    // The history step is not offered here: kept, read-only, marked.
    EXPECT_STREQ(Program.steps[4]->typeKey, "starthist");
    EXPECT_EQ(Program.steps[4]->flags, 2u);
    std::vector<std::string> shown;
    for (const UiPopupRequest& r : popups_->Shown()) shown.push_back(r.text);
    ASSERT_EQ(shown.size(), 2u) << U(shown.empty() ? "" : shown[0]);
    EXPECT_EQ(shown[0], "Неизвестный тип проверки: futurestep\n\n  Возможно, циклограма создана в более новой версии программы");
    EXPECT_EQ(shown[1].rfind("Запрещенный тип проверки: Старт записи истории исполнения\n", 0), 0u) << U(shown[1]);
}

TEST_F(RegistryTest, OverridesWithdrawAndForceTypes) {
    // The registry is built once per process; a second build over a copy of
    // the overrides shows the passes without disturbing the other tests.
    int32_t savedCount = OptStepOverrideCount;
    StepTypeOverride saved[OPT_STEP_OVERRIDE_MAX];
    std::memcpy(saved, OptStepOverrides, sizeof saved);
    StepTypeMethods table[STEP_TYPE_TABLE_SIZE];
    std::memcpy(table, StepTypeTable, sizeof table);
    int32_t savedWorkOnly = WorkOnlyMode;
    WorkOnlyMode = 1;  // no list items twice
    OptStepOverrideCount = 5;
    std::snprintf(OptStepOverrides[0].key, 32, "%s", "label");
    OptStepOverrides[0].enabled = 0;
    std::snprintf(OptStepOverrides[1].key, 32, "%s", "waitstopthread");
    OptStepOverrides[1].enabled = 1;
    std::snprintf(OptStepOverrides[2].key, 32, "%s", "futurestep");  // no such type: nothing is made
    OptStepOverrides[2].enabled = 1;
    std::snprintf(OptStepOverrides[3].key, 32, "%s", "translpairs");  // offered to files only: into the menu
    OptStepOverrides[3].enabled = 1;
    std::snprintf(OptStepOverrides[4].key, 32, "%s", "translrealcha");  // withdrawn: its steps do not run
    OptStepOverrides[4].enabled = 0;
    RegisterStepTypes();
    EXPECT_EQ(FindStepType("label")->notOffered, 1);
    EXPECT_EQ(FindStepType("waitstopthread")->notOffered, 0);
    EXPECT_EQ(FindStepType("futurestep"), nullptr);
    EXPECT_EQ(FindStepType("translpairs")->notOffered, 0);
    EXPECT_EQ(FindStepType("translpairs")->notInMenu, 0);
    EXPECT_EQ(FindStepType("translrealcha")->notOffered, 1);
    EXPECT_EQ(FindStepType("translcablesok")->notOffered, 0);  // no override: files only
    EXPECT_EQ(FindStepType("translcablesok")->notInMenu, 1);
    EXPECT_EQ(FindStepType("gotostep")->notOffered, 0);
    WorkOnlyMode = savedWorkOnly;
    OptStepOverrideCount = savedCount;
    std::memcpy(OptStepOverrides, saved, sizeof saved);
    // Built again as before: in work-only mode the build emptied the add-step
    // list and menu that the tests after this one use.
    RegisterStepTypes();
    std::memcpy(StepTypeTable, table, sizeof table);
    StepTypeCount = RecTypeIndex + 1;
}

}  // namespace
