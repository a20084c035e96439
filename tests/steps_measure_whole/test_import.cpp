// Programs made from BLENK UUT files and the typical program: the steps and
// their order, the chain lists each test gets, what is kept when the command
// ends early, the imported program's name and its first save, a run of an
// imported program on the stand-in, the window after an import; and the
// measurement steps' import constructors against their tables.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QRX.h"
#include "libraries/Libraries.h"
#include "import_test_util.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "shell/Main.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "test_paths.h"

namespace {

using import_test::kSampleChannels;
using import_test::kSampleStation;
using import_test::ReadFile;
using import_test::SavedText;

class ImportTest : public import_test::ImportFilesTest {
protected:
    void SetUp() override {
        ImportFilesTest::SetUp();
        MakeFiles("import_", "../libraries/blenk_files.py", " '" + Utf8Path(QRX_SAMPLES_DIR) + "'");
    }
    // A UUT file of the test's own: the [OK] lines given.
    std::string WriteOk(const std::string& name, const std::string& lines) {
        const std::string path = Path(name);
        const std::string text = "[OK]\r\n" + lines;
        EXPECT_EQ(SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0), 0);
        return path;
    }
    void WriteText(const std::string& name, const std::string& text) {
        EXPECT_EQ(SysWriteWholeFile(Path(name).c_str(), text.data(), text.size(), 0), 0);
    }
    // The command with the file dialog answered by the file.
    void Import(const std::string& okPath) {
        popups_->Answer(VAL_EXISTING_FILE_SELECTED, okPath);
        ImportOkFile();
    }
    // The steps as "key" each, commented ones "#key", a chain list with the
    // first line of its text: "translcha[...]".
    std::string StepList() {
        std::string out;
        for (int i = 0; i < Program.stepCount; ++i) {
            StepRecord* s = Program.steps[i];
            if (!out.empty()) out += ' ';
            if (s->flags & STEP_FLAG_COMMENTED) out += '#';
            out += s->typeKey;
            if (std::strcmp(s->typeKey, "translcha") == 0) out += "[" + FirstLine(s) + "]";
        }
        return out;
    }
    std::string FirstLine(StepRecord* s) {
        const std::string t = SavedText(s);
        return t.substr(0, t.find_first_of("\r\n"));
    }
    // Every popup answered: the file dialog with the path, every question
    // with its first button ("Продолжить", "Да", "OK").
    void AnswerAll(const std::string& okPath) {
        UiSetPopupHook([okPath, this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            if (r.kind == UI_POPUP_FILE_SELECT) {
                a.result = VAL_EXISTING_FILE_SELECTED;
                a.text = okPath;
            } else {
                a.result = 1;
            }
        });
    }
    // A fresh answer queue (the old one unhooked first).
    void NewScript() {
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    }
    std::string PopupTexts() const {
        std::string out;
        for (const UiPopupRequest& r : popups_->Shown()) out += U(r.title) + ": " + U(r.text) + "\n";
        return out;
    }
    // The sample station with the unit's type as its open reads it (attribute
    // 5), which the diode measurement needs.
    void OpenSample(const std::string& netlist) {
        OpenHarness(netlist, kSampleStation, 40);
        HwType = 4;
    }
};

// "TEST_RIZ" 0: every test is there, the insulation test commented out; the
// program is named after the UUT file, marked modified, and saved as the
// Python xml module reads it back.
TEST_F(ImportTest, AUutFileGivesTheGoldenProgram) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    Import(Path("golden.ok"));
    EXPECT_EQ(StepList(),
              "mainparams translinstrcon translcha[; Цепи образцового жгута, как его соединяет samples/harness_good.net] "
              "setupr testr testkz setupriz #testriz setuppriz testpriz");
    EXPECT_EQ(std::string(Program.path), Path("golden.qrx"));
    EXPECT_EQ(std::string(MainTitle), Path("golden.qrx"));
    EXPECT_EQ(Program.modified, 1);
    // The common list ran at once: the UUT's chains are known.
    ASSERT_NE(d6483, nullptr);
    EXPECT_GT(d6483->chainCount, 10);
    ASSERT_EQ(SaveCurrentProgram(), 0);
    const char* script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "assert root.tag == 'VIR6483'\n"
        "for s in root.findall('step'):\n"
        "    p = s.find('params')\n"
        "    extra = ''\n"
        "    if s.get('steptag') == 'mainparams': extra = p.get('OKname') + '|' + (p.text or '')\n"
        "    if s.get('steptag') in ('testr', 'testkz', 'testriz'): extra = p.get('RN') + '|' + p.get('onerror')\n"
        "    if s.get('steptag') == 'setuppriz': extra = p.get('U') + '|' + p.get('T')\n"
        "    print(s.get('steptag'), s.get('flags'), repr(s.get('comment')), extra)\n";
    const std::string py = Path("read.py");
    WriteText("read.py", script);
    const std::string out = Path("read.txt");
    ASSERT_EQ(SystemCp1251("/usr/bin/python3 '" + py + "' '" + Path("golden.qrx") + "' > '" + out + "'"), 0);
    EXPECT_EQ(ReadFile(out),
              U("mainparams 0 '' Жгут Ж-6483|Проверка жгута\n"
              "translinstrcon 0 '' \n"
              "translcha 0 '' \n"
              "setupr 0 '' \n"
              "testr 0 '' 1|2\n"
              "testkz 0 '' 100000|2\n"
              "setupriz 0 '' \n"
              "testriz 1 '' 1e+08|2\n"
              "setuppriz 0 '' 1500|1\n"
              "testpriz 0 '' \n"));
    EXPECT_EQ(Program.modified, 0);
}

// Which chain list each test gets: a test's own list where it differs
// from the one in force, else the common list where that differs; the
// common list (and an own diode list) run at once.
TEST_F(ImportTest, EachTestGetsItsChainListByTheRule) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    WriteText("a.cha", "; A\r\n№1 = X1:1, X2:1;\r\n");
    WriteText("b.cha", "; B\r\n№1 = X1:1, X2:1;\r\n№2 = X1:2, X2:2;\r\n");
    WriteText("c.cha", "; C\r\n№1 = X1:1, X2:1;\r\n№2 = X1:2, X2:2;\r\n№3 = X1:3, X2:3;\r\n");
    WriteText("d.cha", "; D\r\n№1 = X4:5, X4:6;\r\n№2 = X1:2, X2:2;\r\n№3 = X1:3, X2:3;\r\n№4 = X1:5, X2:5;\r\n");
    struct Case {
        const char* what;
        const char* lines;
        const char* steps;
        int chains;  // in the UUT model after the import, which translates every list in order: the last one
    };
    const Case cases[] = {
        {"only the common list: run at once, nothing more", "CHAINFILE = a.cha\r\n",
         "translcha[; A] setupr testr testkz setupriz testriz setuppriz testpriz", 1},
        {"a continuity list and the common one: the first not run, the common one before the shorts test",
         "CHAINFILE = a.cha\r\nR_CHAINFILE = b.cha\r\n",
         "translcha[; B] setupr testr translcha[; A] testkz setupriz testriz setuppriz testpriz", 1},
        {"own lists with the text in force add nothing",
         "R_CHAINFILE = b.cha\r\nKZ_CHAINFILE = b.cha\r\nRIZ_CHAINFILE = b.cha\r\n",
         "translcha[; B] setupr testr testkz setupriz testriz setuppriz testpriz", 2},
        {"a shorts list, then the common one back before the insulation test",
         "CHAINFILE = a.cha\r\nKZ_CHAINFILE = c.cha\r\n",
         "translcha[; A] setupr testr translcha[; C] testkz translcha[; A] setupriz testriz setuppriz testpriz", 1},
        {"no common list and a shorts list only: the shorts list is the first",
         "KZ_CHAINFILE = c.cha\r\nPRIZ_CHAINFILE = b.cha\r\n",
         "translcha[; C] setupr testr testkz setupriz testriz translcha[; B] setuppriz testpriz", 2},
        {"the diode list runs at once; the diode steps end the program",
         "CHAINFILE = a.cha\r\nTEST_DIOD = 1\r\nDIOD_CHAINFILE = d.cha\r\n",
         "translcha[; A] setupr testr testkz setupriz testriz setuppriz testpriz translcha[; D] setuppnp program", 4},
        {"the common list for the diodes is added, not run, and not made the one in force",
         "CHAINFILE = a.cha\r\nKZ_CHAINFILE = c.cha\r\nRIZ_CHAINFILE = c.cha\r\nPRIZ_CHAINFILE = c.cha\r\n"
         "TEST_DIOD = 1\r\n",
         "translcha[; A] setupr testr translcha[; C] testkz setupriz testriz setuppriz testpriz translcha[; A] "
         "setuppnp program",
         1},
    };
    for (const Case& c : cases) {
        const std::string ok = WriteOk(
            "rule.ok", std::string("CONNECTFILE = harness.con\r\nTEST_R = 1\r\nTEST_KZ = 1\r\nTEST_RIZ = 1\r\n"
                                   "TEST_PRIZ = 1\r\n") + c.lines);
        ClearChainModel();
        Program.modified = 0;  // no question about the program before
        Import(ok);
        EXPECT_EQ(U(StepList()), U(std::string("mainparams translinstrcon ") + c.steps)) << c.what;
        EXPECT_EQ(d6483->chainCount, c.chains) << c.what;
        EXPECT_EQ(Program.modified, 1) << c.what;
    }
    // The diode program lists the chains of the diode list.
    const std::string diodes = WriteOk(
        "diodes.ok", "CONNECTFILE = harness.con\r\nTEST_DIOD = 1\r\nDIOD_CHAINFILE = d.cha\r\nTEST_DIOD_U = 0.9\r\n");
    Program.modified = 0;
    Import(diodes);
    ASSERT_GT(Program.stepCount, 2);
    StepRecord* last = Program.steps[Program.stepCount - 1];
    ASSERT_STREQ(last->typeKey, "program");
    EXPECT_EQ(SavedText(last), "X4:5, X4:6;\nX1:2, X2:2;\nX1:3, X2:3;\nX1:5, X2:5;\n");
    EXPECT_TRUE(popups_->Pending() == 0);
}

// What ends the command early leaves the old program as it was.
TEST_F(ImportTest, NothingIsLostWhenTheCommandEndsEarly) {
    StepRecord* kept = Add("label", "старый шаг");
    ASSERT_NE(kept, nullptr);
    std::snprintf(Program.path, sizeof Program.path, "%s", "/old/program.qrx");
    struct Case {
        const char* what;
        int modified;
        std::vector<UiPopupAnswer> answers;
        size_t questions;  // popups shown
    };
    const std::string notIni = Path("notini.ok");
    const Case cases[] = {
        {"a file that is no UUT file", 0, {{VAL_EXISTING_FILE_SELECTED, notIni}}, 2},
        {"a scrambled file without [OK]", 0, {{VAL_EXISTING_FILE_SELECTED, Path("other_33.ok")}}, 2},
        {"the dialog cancelled", 0, {{VAL_NO_FILE_SELECTED, ""}}, 1},
        {"a file that is not there", 0, {{VAL_EXISTING_FILE_SELECTED, Path("absent.ok")}}, 1},
        {"the save question cancelled", 3, {{3, ""}}, 1},
    };
    for (const Case& c : cases) {
        NewScript();
        for (const UiPopupAnswer& a : c.answers) popups_->Answer(a.result, a.text);
        Program.modified = c.modified;
        ImportOkFile();
        EXPECT_EQ(popups_->Shown().size(), c.questions) << c.what;
        // A file that gives nothing says so.
        if (c.questions == 2) {
            EXPECT_EQ(popups_->Shown()[1].text, "В файле " + c.answers[0].text +
                                                    " нет описания ОК (раздела [OK]): импортировать нечего, программа "
                                                    "осталась прежней.\n")
                << c.what;
        }
        ASSERT_EQ(Program.stepCount, 2) << c.what;
        EXPECT_EQ(Program.steps[1], kept) << c.what;
        EXPECT_EQ(Program.modified, c.modified) << c.what;
        EXPECT_STREQ(Program.path, "/old/program.qrx") << c.what;
    }
    EXPECT_EQ(popups_->Shown()[0].text, "Текущий файл не сохранялся.\nСохранить его сейчас?");
    Program.modified = 0;
    Program.path[0] = '\0';
}

// A referenced file that is missing: one popup with its path, and its step
// made with an empty text.
TEST_F(ImportTest, AMissingReferenceGivesOnePopupAndAnEmptyStep) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    const std::string ok = WriteOk("missing.ok", "CONNECTFILE = harness.con\r\nCHAINFILE = gone.cha\r\n");
    Import(ok);
    ASSERT_EQ(popups_->Shown().size(), 2u) << PopupTexts();
    EXPECT_EQ(popups_->Shown()[1].title, "Ошибка открытия файла");
    EXPECT_EQ(popups_->Shown()[1].text, Path("gone.cha"));
    ASSERT_GT(Program.stepCount, 2);
    EXPECT_STREQ(Program.steps[2]->typeKey, "translcha");
    EXPECT_EQ(SavedText(Program.steps[2]), "");
    EXPECT_NE(SavedText(Program.steps[1]), "");
}

// Texts of the UUT file that will not translate are told at the import,
// by step and line, before anyone runs the program: a chain list naming a
// point the connections do not give, after connections that translate.
TEST_F(ImportTest, TextsThatWillNotTranslateAreToldAtTheImport) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    WriteText("bad.cha", "; цепи\r\n№1 = X1:1, X2:1;\r\n№2 = X1:2, X9:77;\r\n");
    const std::string ok = WriteOk("bad.ok", "CONNECTFILE = harness.con\r\nCHAINFILE = bad.cha\r\n");
    Import(ok);
    ASSERT_GE(popups_->Shown().size(), 2u);
    const UiPopupRequest& report = popups_->Shown().back();
    EXPECT_EQ(report.title, "Импорт файла ПО BLENK");
    EXPECT_EQ(report.text.find("Не переводятся (исправьте до запуска программы):\n  Шаг 3 (Цепи ОК), строка 3: "), 0u)
        << U(report.text);
    EXPECT_NE(report.text.find("X9:77"), std::string::npos) << U(report.text);
}

// The typical program: nine steps of defaults, a new file, not modified.
TEST_F(ImportTest, TheTypicalProgram) {
    Add("label", "старый шаг");
    CreateTypicalProgram();
    EXPECT_EQ(StepList(), "mainparams translinstrcon translcha[] setupr testtopology setupriz testriz setuppriz testpriz");
    EXPECT_STREQ(Program.path, "");
    EXPECT_STREQ(MainTitle, "<Новый файл>");
    EXPECT_EQ(Program.modified, 0);
    EXPECT_TRUE(popups_->Shown().empty());
    // Each step is a new step of its type: it saves as one made by the add-step menu.
    for (int i = 1; i < Program.stepCount; ++i) {
        StepRecord* fresh = FindStepType(Program.steps[i]->typeKey)->create(StepTablePanel());
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(Saved(Program.steps[i]), Saved(fresh)) << Program.steps[i]->typeKey;
        FindStepType(fresh->typeKey)->free(fresh);
    }
}

// The imported program's name may be that of a program already there: its
// first save asks, and "Нет" goes to "Сохранить как".
TEST_F(ImportTest, TheFirstSaveOverAnExistingProgramAsks) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    WriteText("golden.qrx", "старая программа");
    Import(Path("golden.ok"));
    NewScript();
    popups_->Answer(2).Answer(VAL_NO_FILE_SELECTED, "");
    EXPECT_EQ(SaveCurrentProgram(), -1);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[0].text, "Такой файл уже существует.\nЗаменить имеющийся файл?");
    EXPECT_EQ(popups_->Shown()[1].title, "Сохранить как");
    EXPECT_EQ(ReadFile(Path("golden.qrx")), "старая программа");
    // "Да" replaces it; later saves ask no more.
    NewScript();
    popups_->Answer(1);
    EXPECT_EQ(SaveCurrentProgram(), 0);
    EXPECT_NE(ReadFile(Path("golden.qrx")).find("VIR6483"), std::string::npos);
    EXPECT_EQ(SaveCurrentProgram(), 0);
    EXPECT_EQ(popups_->Shown().size(), 1u);
}

// At the largest number of steps the import stops with the step list's text.
TEST_F(ImportTest, AFullProgramTakesNoMoreSteps) {
    while (Program.stepCount < PROGRAM_STEP_MAX - 1) ASSERT_NE(Add("label"), nullptr);
    EXPECT_EQ(ImportAppendStep(nullptr), 0);
    EXPECT_EQ(ImportAppendStep(FindStepType("label")->create(StepTablePanel())), 1);
    ShowStatus(nullptr);
    EXPECT_EQ(ImportAppendStep(FindStepType("label")->create(StepTablePanel())), -1);
    EXPECT_EQ(Program.stepCount, PROGRAM_STEP_MAX);
    EXPECT_EQ(UiTestShownText(MainPanel, MP_MSG), "Программа содержит наибольшее число шагов");
    EXPECT_EQ(ImportInsertStep(0, FindStepType("label")->create(StepTablePanel())), -1);
}

// The program of a UUT file with every test on runs on the stand-in: each
// fault of the harness is reported by its test, the diodes pass; the
// fault-free twin passes everything.
TEST_F(ImportTest, AnImportedProgramFindsTheHarnessFaults) {
    const std::string net = ReadFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str()) +
                            "SHORT X1:1 X1:2 0.2\nLEAK X1:3 X1:8 10M\nBREAKDOWN X2:7 X3:1 1200\n";
    OpenSample(WriteTempFile("import.net", net));
    AnswerAll(Path("full.ok"));
    ImportOkFile();
    ASSERT_EQ(StepList(),
              "mainparams translinstrcon translcha[; Цепи образцового жгута, как его соединяет samples/harness_good.net] "
              "setupr testr testkz setupriz testriz setuppriz testpriz translcha[№1 = X4:5, X4:6;] setuppnp program");
    // Every step it made translates at the import: nothing to tell.
    for (const UiPopupRequest& r : shown_) EXPECT_NE(r.title, "Импорт файла ПО BLENK") << U(r.text);
    const std::string protocol = RunWithProtocol();
    import_test::KeepRunLog("import-run.log", protocol);
    const char* const faults[] = {
        "X1:5 - X2:5 сопротивление выше нормы",
        "X3:9 - X3:10 обрыв",
        "Цепь №1 (X1:1, X2:1) замкнута с цепью №2 (X1:2, X2:2)",
        "Низкое сопротивление изоляции между цепями №3 (X1:3, X2:3) и №8 (X1:8, X3:8)",
        "Пробой изоляции",
    };
    for (const char* f : faults) EXPECT_NE(protocol.find(f), std::string::npos) << U(f) << "\n" << U(protocol);
    EXPECT_EQ(protocol.find("Все проверки в норме."), std::string::npos);
    EXPECT_EQ(protocol.find("прервано"), std::string::npos) << U(protocol);
    EXPECT_GT(allNotNorm.load(), 0);
}

TEST_F(ImportTest, AnImportedProgramPassesTheFaultFreeHarness) {
    OpenSample(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    AnswerAll(Path("full.ok"));
    ImportOkFile();
    ASSERT_GT(Program.stepCount, 10);
    for (const UiPopupRequest& r : shown_) EXPECT_NE(r.title, "Импорт файла ПО BLENK") << U(r.text);
    const std::string protocol = RunWithProtocol();
    import_test::KeepRunLog("import-good-run.log", protocol);
    EXPECT_EQ(protocol.find("НЕНОРМА"), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("Границы проверки измеренных значений: <1.0 / >2.0.\n"), std::string::npos) << U(protocol);
    EXPECT_EQ(allNotNorm.load(), 0) << U(protocol);
    EXPECT_EQ(protocol.find("прервано"), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("Все проверки в норме."), std::string::npos) << U(protocol);
    // The same program finds a diode fitted the wrong way round.
    std::string reversed = ReadFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    const size_t at = reversed.find("DIODE X4:5 X4:6");
    ASSERT_NE(at, std::string::npos);
    reversed.replace(at, 15, "DIODE X4:6 X4:5");
    OpenSample(WriteTempFile("reversed.net", reversed));
    const std::string faulty = RunWithProtocol();
    const size_t program = faulty.find("Программа измерений.");
    ASSERT_NE(program, std::string::npos) << U(faulty);
    const size_t fault = faulty.find("НЕНОРМА", program);
    ASSERT_NE(fault, std::string::npos) << U(faulty);
    EXPECT_NE(faulty.find("X4:5", fault), std::string::npos) << U(faulty);
    EXPECT_EQ(faulty.find("НЕНОРМА"), fault) << "only the diode\n" << U(faulty);
}

// The main window after an import, for a person to look at.
TEST_F(ImportTest, TheWindowAfterAnImport) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    Import(Path("golden.ok"));
    EXPECT_EQ(StepTableRowCount(), Program.stepCount);
    EXPECT_EQ(StepTableRowColor(8), 0xC0C0C0) << "the commented-out insulation test is grey";
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    int w = 0, h = 0;
    ASSERT_EQ(UiTestSavePanelImage(MainPanel, (Cp1251Path(QRX_PNG_DIR) + "/main-after-import.png").c_str(), &w, &h),
              0);
    EXPECT_GT(w, 400);
    EXPECT_GT(h, 300);
}

// ----- the constructors ---------------------------------------------------------

class ImportConstructorTest : public MeasStepsTest {};

TEST_F(ImportConstructorTest, TaskGroupsGiveTheirNormsAndVoltages) {
    TaskParamGroup g{};
    struct Case {
        double R;
        const char* saved;
    };
    for (const Case& c : {Case{9999.0, "RN=9.999e+09 "}, Case{10000.0, "RN=10000 "}, Case{20.0, "RN=20000000 "}}) {
        g.R = c.R;
        StepRecord* s = TestRIZ_NewFromTask(nullptr, &g, StepTablePanel());
        ASSERT_NE(s, nullptr);
        Program.steps[Program.stepCount++] = s;
        EXPECT_NE(Saved(s).find(c.saved), std::string::npos) << c.R << " " << Saved(s);
        EXPECT_NE(Saved(s).find("log_min=1 "), std::string::npos) << Saved(s);
    }
    g.U = 1500.0;
    g.T = 60.0;
    g.voltageSign = 1;
    StepRecord* p = TestPRIZ_NewFromTask(nullptr, &g, StepTablePanel());
    StepRecord* ac = SetupPRIZ_NewFromTask(nullptr, &g, StepTablePanel());
    g.voltageSign = 0;
    StepRecord* dc = SetupPRIZ_NewFromTask(nullptr, &g, StepTablePanel());
    for (StepRecord* s : {p, ac, dc}) {
        ASSERT_NE(s, nullptr);
        Program.steps[Program.stepCount++] = s;
    }
    EXPECT_NE(Describe(ac).find("Напряжение проверки 1500 В переменного тока"), std::string::npos) << U(Describe(ac));
    EXPECT_NE(Describe(dc).find("Напряжение проверки 1500 В постоянного тока"), std::string::npos) << U(Describe(dc));
    EXPECT_NE(Saved(ac).find("T=60 "), std::string::npos) << Saved(ac);
    g.contMax = 2.5;
    StepRecord* t = TestTopology_NewFromTask(nullptr, &g, StepTablePanel());
    ASSERT_NE(t, nullptr);
    Program.steps[Program.stepCount++] = t;
    EXPECT_NE(Saved(t).find("RN=2.5 "), std::string::npos) << Saved(t);
    EXPECT_NE(Saved(t).find("RNKZ=100000 "), std::string::npos) << Saved(t);
    EXPECT_NE(Saved(t).find("log_min=1 log_max=1 log_mean=1 "), std::string::npos) << Saved(t);
}

// The dielectric tests of the other formats are new steps of the type.
TEST_F(ImportConstructorTest, TheDielectricTestsOfOtherFormatsAreNewSteps) {
    StepRecord* fresh = Add("testpriz");
    const std::string expected = Saved(fresh);
    ChainTableSet set{};
    TaskParamGroup g{};
    g.U = 700.0;
    for (StepRecord* s : {TestPRIZ_NewFromTask(nullptr, &g, StepTablePanel()),
                          TestPRIZ_NewFromChainTables(&set, StepTablePanel()), TestPRIZ_NewFromAcs(StepTablePanel())}) {
        ASSERT_NE(s, nullptr);
        Program.steps[Program.stepCount++] = s;
        EXPECT_EQ(Saved(s), expected);
        EXPECT_STREQ(s->comment, "");
    }
}

TEST_F(ImportConstructorTest, UutFileValuesReachTheirSteps) {
    OkFileRecord ok{};
    ok.POLAR_R = 2;
    ok.tstR_N = 1.5;
    ok.POLAR_KZ = 2;
    ok.tstKZ_N = 50000.0;
    ok.KZ_DOFAST = 0;
    ok.R_ALLPOINTS = 1;
    ok.POLAR_RIZ = 1;
    ok.tstRIZ_N = 2e7;
    ok.RIZ_DOFAST = 0;
    ok.RIZ_MAXCHAINS = 5;
    ok.RIZ_ALLPOINTS = 1;
    ok.R_Delay = 0.1;
    ok.R_Aper = 0.2;
    ok.ZERKA4WIRE = 1;
    ok.RIZ_U = 250.0;
    ok.PRIZ_U = 900.0;
    ok.PRIZ_Time = 2.0;
    ok.PRIZ_AcDc = 1;
    const int parent = StepTablePanel();
    struct Case {
        StepRecord* step;
        std::vector<const char*> saved;
    };
    const Case cases[] = {
        {TestR_NewFromOk(&ok, parent), {"onerror=2 ", "RN=1.5 ", "polarity=2 "}},
        {TestKZ_NewFromOk(&ok, parent), {"onerror=2 ", "RN=50000 ", "chgpolarity=1 ", "dofast=0 ", "allpoints=1 "}},
        {TestRIZ_NewFromOk(&ok, parent),
         {"onerror=2 ", "RN=20000000 ", "chgpolarity=0 ", "dofast=0 ", "maxChains=5 ", "allpoints=1 "}},
        {TestPRIZ_NewFromOk(&ok, parent), {"onerror=2 ", "chgpolarity=0 ", "maxChains=5 ", "allpoints=1 "}},
        {SetupR_NewFromOk(&ok, parent), {"aper=0.2 ", "measdelay=0.1 ", "r4w=1 "}},
        {SetupRIZ_NewFromOk(&ok, parent), {"U=250 "}},
        {SetupPRIZ_NewFromOk(&ok, parent), {"U=900 ", "T=2 ", "acdc=1 "}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.step, nullptr);
        Program.steps[Program.stepCount++] = c.step;
        const std::string saved = Saved(c.step);
        for (const char* part : c.saved) EXPECT_NE(saved.find(part), std::string::npos) << c.step->typeKey << ": " << saved;
    }
}

// The legacy diode current is kept within the standard mode's 1..10 mA.
TEST_F(ImportConstructorTest, TheDiodeSetupKeepsAUsableLegacyCurrent) {
    // The measurement's default current as start-up sets it (no unit is
    // opened here): 0 mA is no current a step may hold.
    struct DefaultCurrent {
        double kept = MeasDefaults[MEAS_KIND_PNP].current;
        DefaultCurrent() { MeasDefaults[MEAS_KIND_PNP].current = 5.0; }
        ~DefaultCurrent() { MeasDefaults[MEAS_KIND_PNP].current = kept; }
    } defaultCurrent;
    StepRecord* fresh = Add("setuppnp");
    ASSERT_EQ(Saved(fresh), "I=5 ");
    const std::string defaults = Saved(fresh);
    struct Case {
        double mA;
        bool kept;
    };
    for (const Case& c : {Case{5.0, true}, Case{1.0, true}, Case{10.0, true}, Case{0.0, false}, Case{0.5, false},
                          Case{12.0, false}}) {
        OkFileRecord ok{};
        ok.TEST_DIOD_I = c.mA;
        StepRecord* s = SetupPNP_NewFromOk(&ok, StepTablePanel());
        ASSERT_NE(s, nullptr);
        Program.steps[Program.stepCount++] = s;
        char expected[64];
        std::snprintf(expected, sizeof expected, "I=%.8g ", c.mA);
        if (c.kept) {
            EXPECT_EQ(Saved(s).rfind(expected, 0), 0u) << c.mA << " " << Saved(s);
        } else {
            EXPECT_EQ(Saved(s), defaults) << c.mA;
        }
    }
}

TEST_F(ImportConstructorTest, ChainTableAndDescriptionValuesWithTheirComments) {
    ChainTableGroup groups[2] = {{0, 20, 500, 0, 0}, {0, 100, 1000, 0, 0}};
    ChainTableRow rows[1] = {};
    rows[0].prizU = 1500;
    rows[0].prizTime = 60;
    ChainTableSet set{};
    set.groupCount = 2;
    set.groups = groups;
    set.rowCount = 1;
    set.rows = rows;
    const int parent = StepTablePanel();
    struct Case {
        StepRecord* step;
        const char* comment;
        const char* saved;
    };
    const Case cases[] = {
        {SetupRIZ_NewFromChainTables(&set, parent, 1), "1000 В, 100 МОм", "U=1000 "},
        {TestRIZ_NewFromChainTables(&set, parent, 0), "", "RN=20000000 "},
        {SetupPRIZ_NewFromChainTables(&set, parent, 0), "1500 В, 60 с", "U=1500 "},
        {SetupPRIZ_NewFromAcs(parent, 600.0, 1, 5.0), "600 В, 5 с", "acdc=1"},
        {SetupRIZ_NewFromAcs(parent, 250.0), "250 В", "U=250 "},
        {TestRIZ_NewFromAcs(parent, 50.0), "50 МОм", "RN=50000000 "},
        {SetupR_NewFromChainTables(&set, parent), "", "r4w=1"},
        {SetupR_NewFromAcs(parent), "", "aper=0.02 "},
        {SetupR_NewFromTask(nullptr, nullptr, parent), "", "aper=0.02 "},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.step, nullptr);
        Program.steps[Program.stepCount++] = c.step;
        EXPECT_EQ(U(c.step->comment), U(c.comment)) << c.step->typeKey;
        EXPECT_NE(Saved(c.step).find(c.saved), std::string::npos) << c.step->typeKey << ": " << Saved(c.step);
    }
}

// A create that fails gives no step, and the importer leaves it out. The
// type's panels are not loaded yet in a fresh process, and a parent that is
// no panel makes the load, and so the create, fail.
TEST_F(ImportConstructorTest, AFailingCreateGivesNoStep) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OkFileRecord ok{};
            TaskParamGroup g{};
            const int before = Program.stepCount;
            const bool none = TestR_NewFromOk(&ok, 987654) == nullptr && SetupPNP_NewFromOk(&ok, 987654) == nullptr &&
                              TestRIZ_NewFromTask(nullptr, &g, 987654) == nullptr &&
                              SetupPRIZ_NewFromAcs(987654, 1.0, 0, 1.0) == nullptr &&
                              TestPRIZ_NewFromAcs(987654) == nullptr;
            const bool leftOut = ImportAppendStep(TestKZ_NewFromOk(&ok, 987654)) == 0 && Program.stepCount == before;
            std::_Exit(none && leftOut ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
