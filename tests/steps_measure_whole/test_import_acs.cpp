// Programs made from "АСК JORVA" test descriptions: the steps each record
// code gives and their order, the texts they get on the sample station,
// what stays when a file gives nothing, and the program of the sample
// harness saved, loaded and run on the stand-in.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "QRX.h"
#include "libraries/Libraries.h"
#include "import_test_util.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "shell/Main.h"
#include "steps_measure/StepsMeasure.h"
#include "test_paths.h"

namespace {

using import_test::kSampleChannels;
using import_test::ReadFile;
using import_test::SavedText;


// The connections of the sample station as the tester numbers them.
const char kConnections[] =
    "1 РМ\n"
    " X1/1-10 = 1.1 - 1.10\n"
    " X2/1-10 = 2.1 - 2.10\n"
    " X3/1-12 = 3.1 - 3.12\n"
    " X4/1-8 = 4.1 - 4.8\n";

class AcsImportTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        dir_ = Cp1251Path(QRX_TEST_OUT_DIR) + "/import_acs_" + std::to_string(::getpid());
        std::filesystem::remove_all(SysDiskPath(dir_.c_str()));
        std::filesystem::create_directories(SysDiskPath(dir_.c_str()));
    }
    void TearDown() override {
        UiSetPopupHook(nullptr);
        FreeAcsDoc(KeptAcsDoc());
        MeasStepsTest::TearDown();
        std::filesystem::remove_all(SysDiskPath(dir_.c_str()));
    }
    // A description of the test's own (the text as Windows-1251).
    std::string WriteAcs(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0), 0);
        return path;
    }
    // The command on an unmodified program, the dialog answered by the path.
    void Import(const std::string& path) {
        Program.modified = 0;
        popups_->Answer(VAL_EXISTING_FILE_SELECTED, path);
        ImportAcsFile();
    }
    std::string StepList() {
        std::string out;
        for (int i = 0; i < Program.stepCount; ++i) out += (i ? " " : "") + std::string(Program.steps[i]->typeKey);
        return out;
    }
    static StepRecord* Find(const char* key, int nth = 0) { return import_test::FindStep(key, nth); }
    std::string PopupTexts() const {
        std::string out;
        for (const UiPopupRequest& r : popups_->Shown())
            if (r.kind != UI_POPUP_FILE_SELECT) out += U(r.text) + "\n";
        return out;
    }
    void NewScript() {
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    }
    std::string dir_;
};

// The records РМ, ЦУ with star items, ПИ with its voltage and norm, and two
// "ЭТ" give the golden list, one measurement program for both "ЭТ".
TEST_F(AcsImportTest, TheRecordsGiveTheGoldenSteps) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    const std::string path = WriteAcs("golden.acs", std::string("1 РМ, Подключение жгута\n X1 = 1.1 - 1.10\n X4 = 4.1 - 4.2,\n 4.5\n") +
                                                        "2 ЦУ Цепи\n*X1/1 X2/1\n*X1/2  X2/2\n"
                                                        "3 ПИ, Изоляция\n 500 В, 20 <\n*X1/1 X2/1\n"
                                                        "4 ЭТ Первый\n 10 Ом < R < 20 Ом\n*X1:1 X1:2\n"
                                                        "5 ЭТ {Второй}\n*X2:1 X2:2\n");
    // Through the main menu.
    Program.modified = 0;
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, path);
    mnuCallback(0, MNU_FILE_IMP_ASKJORVA, nullptr, 0);
    EXPECT_EQ(StepList(),
              "mainparams translinstrcon translcha setupr testtopology translcha setupriz testriz setupr program");
    // The title line connects nothing: it stays as a comment.
    EXPECT_EQ(U(SavedText(Program.steps[1])),
              U(";Подключение жгута\nX1 = X1:1-10;\nX4 = X4:1-2,X4:5;\n"));
    EXPECT_EQ(U(SavedText(Program.steps[2])), U("№1 = X1:1 X2:1;\n№2 = X1:2 X2:2;\n"));
    EXPECT_EQ(U(SavedText(Program.steps[5])), U("№1 = X1:1 X2:1;\n"));
    EXPECT_NE(Saved(Program.steps[6]).find("U=500 "), std::string::npos) << Saved(Program.steps[6]);
    EXPECT_NE(Saved(Program.steps[7]).find("RN=20000000 "), std::string::npos) << Saved(Program.steps[7]);
    EXPECT_EQ(U(SavedText(Program.steps[9])), U("X1:1 X1:2 ? > 10 Ом < 20 Ом;\n\n;Второй\nX2:1 X2:2;\n\n"));
    EXPECT_NE(Saved(Program.steps[9]).find("mode=R "), std::string::npos) << U(Saved(Program.steps[9]));
    // Named after the description, unsaved.
    EXPECT_EQ(std::string(Program.path), dir_ + "/golden.qrx");
    EXPECT_EQ(std::string(MainTitle), dir_ + "/golden.qrx");
    EXPECT_NE(Program.modified, 0);
    EXPECT_EQ(KeptAcsDoc(), nullptr) << "the import frees its doc";
    // The import translated what it made and says what will not run: the
    // connector written without its pins ("X1 = 1.1 - 1.10") names one
    // point for ten channels, and nothing after it can be judged; the
    // topology test's norms are not in the file.
    ASSERT_EQ(popups_->Shown().back().title, "Импорт файла ПО АСК JORVA");
    EXPECT_EQ(PopupTexts(),
              U("Шаг 5 (Проверка топологии цепей): норм сопротивления в описании нет, приняты: цепь не более 10 Ом, "
                "между цепями не менее 100 кОм\n"
                "Не переводятся (исправьте до запуска программы):\n"
                "  Шаг 2 (Соединения ОК c инструментами), строка 2: Не совпадает количество контактов ОК (1) и "
                "инструментов (10)\n"
                "  Шаг 3 (Цепи ОК): не проверен, пока не переведены соединения шага 2\n"
                "  Шаг 6 (Цепи ОК): не проверен, пока не переведены соединения шага 2\n"
                "  Шаг 10 (Программа измерений): не проверен, пока не переведены соединения шага 2\n\n"));
}

// What a description gives that will not serve is told at the import, by
// record and line or by step and line: a code the format does not have, a
// test without its values, a chain and an element check whose points stand
// without a comma; a parameter line that starts with its number is read as
// one.
TEST_F(AcsImportTest, WhatCannotServeIsToldAtTheImport) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    Import(WriteAcs("told.acs", std::string(kConnections) +
                                    "2 ПИ, Изоляция\n*X1/1 X2/1\n500 В, 20 < МОм\n"  // lines 6 to 8
                                    "3 ЗЗ что-то\n"                                  // line 9
                                    "4 ПИ\n 500 В\n*X1/2\n"                         // lines 10 to 12
                                    "5 ЭТ Первый\n 10 Ом < R < 20 Ом\n*X1:1 X1:2\n"));
    EXPECT_EQ(StepList(), "mainparams translinstrcon translcha setupriz testriz translcha setupr program");
    EXPECT_NE(Saved(Program.steps[3]).find("U=500 "), std::string::npos) << Saved(Program.steps[3]);
    EXPECT_NE(Saved(Program.steps[4]).find("RN=20000000 "), std::string::npos) << Saved(Program.steps[4]);
    EXPECT_EQ(PopupTexts(),
              U("Неизвестный код записи: запись 3 (ЗЗ), строка 9; запись пропущена\n"
                "запись 4 (ПИ), строка 10: не задана норма сопротивления изоляции (\"... <\"); проверка изоляции не "
                "создана\n"
                "Не переводятся (исправьте до запуска программы):\n"
                "  Шаг 3 (Цепи ОК), строка 1: Ошибка синтаксиса\n"
                "  Шаг 8 (Программа измерений), строка 1: При измерении через коммутатор MAIN должны быть описаны 2 "
                "группы контактов!\n\n"));
}

struct StepsCase {
    const char* name;
    const char* records;  // after the connections
    const char* steps;    // after "mainparams translinstrcon"
};

TEST_F(AcsImportTest, EachCodeGivesItsSteps) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    const StepsCase cases[] = {
        {"a chain record of a title and comments", "2 ЦУ Заголовок {первый}\n{второй}\n", "commentstep"},
        {"a chain record of plain lines", "2 ЦУ Заголовок\nраз\nдва\nтри\n", "msgpopup"},
        {"a check record", "2 ПР\n{цепи}\n*X1/1 X2/1\n", "translcha testtopology"},
        {"insulation and dielectric", "2 ПИ\n 500 В, 1500 В, 60 с, 20 <\n*X1/1\n",
         "translcha setupriz testriz setuppriz testpriz"},
        {"insulation without a norm", "2 ПИ\n 500 В\n*X1/1\n", "translcha"},
        {"other codes", "2 ЗЗ что-то\n*X1/1\n", ""},
        {"consecutive element records", "2 ЭТ\n*A B\n3 ЭТ\n*C D\n4 ПР\n*X1/1\n5 ЭТ\n*E F\n",
         "setupr program translcha testtopology setupr program"},
    };
    for (const StepsCase& c : cases) {
        Import(WriteAcs("case.acs", std::string(kConnections) + c.records));
        EXPECT_EQ(StepList(), std::string("mainparams translinstrcon") + (*c.steps ? " " : "") + c.steps) << c.name;
    }
    Import(WriteAcs("msg.acs", std::string(kConnections) + "2 ЦУ Заголовок\nраз\n{не строка}\nдва\n"));
    ASSERT_EQ(StepList(), "mainparams translinstrcon msgpopup");
    const std::string msg = Saved(Program.steps[2]);
    EXPECT_NE(msg.find("раз"), std::string::npos) << U(msg);
    Import(WriteAcs("dv.acs", std::string(kConnections) + "2 ПИ\n 500 В, 1500 В, 60 с, 20 <\n"));
    EXPECT_NE(Saved(Find("setuppriz")).find("U=1500 "), std::string::npos) << Saved(Find("setuppriz"));
    EXPECT_NE(Describe(Find("setuppriz")).find("60"), std::string::npos) << U(Describe(Find("setuppriz")));
    EXPECT_NE(Saved(Find("setupriz")).find("U=500 "), std::string::npos);
}

// A missing file, one without "РМ" and an empty one leave the program as it
// was, and each says so.
TEST_F(AcsImportTest, AFileThatGivesNothingKeepsTheProgram) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    Import(WriteAcs("first.acs", std::string(kConnections) + "2 ПР\n*X1/1 X2/1\n"));
    ASSERT_EQ(StepList(), "mainparams translinstrcon translcha testtopology");
    const std::vector<StepRecord*> before(Program.steps, Program.steps + Program.stepCount);
    const std::string path = Program.path;
    NewScript();
    const std::string missing = dir_ + "/нет такого.acs";
    Import(missing);
    EXPECT_EQ(PopupTexts(), U("Ошибка открытия файла:\n   " + missing + "\n"));
    NewScript();
    const std::string norm = WriteAcs("norm.acs", "1 ЦУ Цепи\n*X1:1 X1:2\n"), empty = WriteAcs("empty.acs", "");
    Import(norm);
    Import(empty);
    EXPECT_EQ(PopupTexts(), U("В файле " + norm +
                              " нет записи подключения жгута (РМ): импортировать нечего, программа осталась прежней.\n\n"
                              "В файле " + empty +
                              " нет записи подключения жгута (РМ): импортировать нечего, программа осталась прежней.\n\n"));
    EXPECT_EQ(std::vector<StepRecord*>(Program.steps, Program.steps + Program.stepCount), before);
    EXPECT_EQ(std::string(Program.path), path);
    // The command ends at the dialog's cancel without reading.
    Program.modified = 0;
    popups_->Answer(VAL_NO_FILE_SELECTED, "");
    ImportAcsFile();
    EXPECT_EQ(Program.stepCount, static_cast<int>(before.size()));
}

}  // namespace

namespace {

// The sample harness as a description: its chains, their insulation at
// 500 V against 100 MOhm, and every wire's resistance below 1 Ohm.
std::string HarnessAcs() {
    static const char* const chains[] = {"X1/1, X2/1", "X1/2, X2/2", "X1/3, X2/3", "X1/4, X2/4, X3/4",
                                         "X1/5, X2/5", "X1/6, X2/6", "X1/7, X3/7", "X1/8, X3/8",
                                         "X2/7, X4/1", "X2/8, X4/2", "X3/1, X4/3", "X3/2, X4/4",
                                         "X3/9, X3/10", "X3/12",      "X1/9",       "X1/10",
                                         "X2/9"};
    static const char* const pairs[] = {"X1/1, X2/1", "X1/2, X2/2", "X1/3, X2/3", "X1/4, X2/4", "X2/4, X3/4",
                                        "X1/5, X2/5", "X1/6, X2/6", "X1/7, X3/7", "X1/8, X3/8", "X2/7, X4/1",
                                        "X2/8, X4/2", "X3/1, X4/3", "X3/2, X4/4", "X3/9, X3/10"};
    std::string stars;
    for (const char* c : chains) stars += std::string("*") + c + "\n";
    std::string text = std::string(kConnections) + "2 ЦУ Цепи образцового жгута\n" + stars +
                       "3 ПИ, Проверка изоляции\n 500 В, 100 <\n" + stars + "4 ЭТ {Сопротивление проводов}\n R < 1 Ом\n";
    for (const char* p : pairs) text += std::string("*") + p + "\n";
    return text;
}

class AcsHarnessTest : public AcsImportTest {
protected:
    // The harness's description imported, saved and loaded back.
    // Every popup answered: the file dialog with the description, every
    // question with its first button ("Да": the detailed insulation test).
    void ImportSavedHarness() {
        const std::string acs = WriteAcs("harness.acs", HarnessAcs());
        UiSetPopupHook([acs, this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            a.result = r.kind == UI_POPUP_FILE_SELECT ? VAL_EXISTING_FILE_SELECTED : 1;
            if (r.kind == UI_POPUP_FILE_SELECT) a.text = acs;
        });
        Program.modified = 0;
        ImportAcsFile();
        ASSERT_EQ(StepList(),
                  "mainparams translinstrcon translcha setupr testtopology translcha setupriz testriz setupr program");
        // Translated at the import: every step does; only the topology
        // test's norms, which the format has no place for, are told.
        std::string report;
        for (const UiPopupRequest& r : shown_)
            if (r.title == "Импорт файла ПО АСК JORVA") report += U(r.text);
        EXPECT_EQ(report, U("Шаг 5 (Проверка топологии цепей): норм сопротивления в описании нет, приняты: цепь не "
                            "более 10 Ом, между цепями не менее 100 кОм\n"));
        shown_.clear();
        char path[MAX_PATHNAME_LEN];
        std::snprintf(path, sizeof path, "%s", Program.path);
        ASSERT_EQ(SaveTestProgram(path), 0);
        FreeTestProgramSteps();
        ASSERT_EQ(LoadTestProgram(path, 1), 0);
        ASSERT_EQ(StepList(),
                  "mainparams translinstrcon translcha setupr testtopology translcha setupriz testriz setupr program");
    }
    void Keep(const std::string& name, const std::string& protocol) {
        import_test::KeepRunLog(name, protocol);
    }
    std::vector<UiPopupRequest> shown_;
};

TEST_F(AcsHarnessTest, TheImportedProgramFindsTheHarnessFaults) {
    const std::string net = ReadFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str()) + "SHORT X1:1 X1:2 0.2\nLEAK X1:3 X1:8 10M\n";
    // Nothing but the unit is waited for: its waits cost no time.
    clockSleep_ = "0";
    OpenHarness(WriteTempFile("acs.net", net), kSampleChannels, 40);
    // The insulation readings are fitted over the times the stand-in took them.
    UseStandInClock();
    ImportSavedHarness();
    const std::string protocol = RunProgramProtocol();
    Keep("acs-run.log", protocol);
    // Each fault by the step that is there for it.
    const size_t topology = protocol.find("Проверка топологии цепей.");
    const size_t insulation = protocol.find("Проверка сопротивления изоляции цепей.");
    const size_t program = protocol.find("Программа измерений.");
    ASSERT_NE(topology, std::string::npos) << U(protocol);
    ASSERT_NE(insulation, std::string::npos) << U(protocol);
    ASSERT_NE(program, std::string::npos) << U(protocol);
    const std::string topologyPart = protocol.substr(topology, insulation - topology);
    const std::string insulationPart = protocol.substr(insulation, program - insulation);
    const std::string programPart = protocol.substr(program);
    EXPECT_NE(topologyPart.find("Цепь №13 в обрыве: X3:9 и X3:10"), std::string::npos) << U(topologyPart);
    EXPECT_NE(topologyPart.find("Замкнуты между собой, R=0.2 Ом:\n - цепь №1 (X1:1,X2:1),\n - цепь №2 (X1:2,X2:2)."),
              std::string::npos)
        << U(topologyPart);
    EXPECT_NE(insulationPart.find("НЕНОРМА: Низкое сопротивление изоляции между цепями №3 (X1:3, X2:3) и №8 (X1:8, X3:8)"),
              std::string::npos)
        << U(insulationPart);
    EXPECT_NE(programPart.find("НЕНОРМА: X1:5 и X2:5 = 2.5 Ом (должно быть < 1 Ом)"), std::string::npos)
        << U(programPart);
    EXPECT_NE(programPart.find("НЕНОРМА: X3:9 и X3:10 = обрыв"), std::string::npos) << U(programPart);
    EXPECT_EQ(programPart.find("НЕНОРМА: X1:1 "), std::string::npos) << "sound wires pass\n" << U(programPart);
    EXPECT_EQ(protocol.find("Все проверки в норме."), std::string::npos);
    EXPECT_EQ(protocol.find("прервано"), std::string::npos) << U(protocol);
}

TEST_F(AcsHarnessTest, TheImportedProgramPassesTheFaultFreeHarness) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    ImportSavedHarness();
    const std::string protocol = RunProgramProtocol();
    Keep("acs-good-run.log", protocol);
    EXPECT_EQ(protocol.find("НЕНОРМА"), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("Топология цепей полностью соответствует описанию цепей."), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("Программа измерений завершена без ошибок."), std::string::npos) << U(protocol);
    EXPECT_EQ(protocol.find("прервано"), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("Все проверки в норме."), std::string::npos) << U(protocol);
}

}  // namespace
