// Programs made from Ulvena task files: the sample harness as a task file
// (written by Python in Windows-1251) gives the golden program whatever its
// line ends and whichever K its element checks are typed with, and that
// program finds the harness's faults on the stand-in and passes the
// fault-free twin; bad and empty files leave the program as it was; the
// option numbers up to their limit; the order of the steps of other files.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "QRX.h"
#include "libraries/Libraries.h"
#include "import_test_util.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "shell/Main.h"
#include "steps_measure/StepsMeasure.h"
#include "stepMainParams.h"
#include "test_paths.h"

namespace {

using import_test::kSampleChannels;
using import_test::kSampleStation;
using import_test::ReadFile;


// The serial number the imported main step asks for at the run's start:
// its panel is answered with OK once the pump shows it. The poll ends with
// the test that started it, so that it never answers a later test's panel.
bool g_pollForInfo = false;
void PollForInfoPopup(void*) {
    if (!g_pollForInfo) return;
    int top = GetActivePanel();
    char title[256] = "";
    if (top > 0) GetPanelAttribute(top, ATTR_TITLE, title);
    if (top > 0 && std::strcmp(title, "Информация ОК") == 0) {
        SetCtrlVal(top, ILP_2_SN, "1");
        UiTestClick(top, ILP_2_OK);
        return;
    }
    PostDeferredCall(PollForInfoPopup, nullptr);
}

class TaskImportTest : public import_test::ImportFilesTest {
protected:
    void SetUp() override {
        ImportFilesTest::SetUp();
        MakeFiles("taskimport_", "../libraries/ulvena_files.py");
        g_pollForInfo = true;
    }
    void TearDown() override {
        g_pollForInfo = false;
        ImportFilesTest::TearDown();
    }
    // A task file of the test's own (Windows-1251 literals, LF).
    std::string WriteTask(const std::string& name, const std::string& text) {
        EXPECT_EQ(SysWriteWholeFile(Path(name).c_str(), text.data(), text.size(), 0), 0);
        return Path(name);
    }
    // The command with every popup answered, also those of a run after it:
    // the file dialog with the path, every question with its first button.
    void Import(const std::string& path, bool byMenu = false) {
        shown_.clear();
        UiSetPopupHook([path, this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            if (r.kind == UI_POPUP_FILE_SELECT) {
                a.result = VAL_EXISTING_FILE_SELECTED;
                a.text = path;
            } else if (r.text.find("Сохранить") != std::string::npos) {
                a.result = 2;  // the program before is not saved
            } else {
                a.result = 1;
            }
        });
        if (byMenu) mnuCallback(GetPanelMenuBar(MainPanel), MNU_FILE_IMP_ULVENA, nullptr, MainPanel);
        else ImportTaskFile();
    }
    std::string Shown() const {
        std::string out;
        for (const UiPopupRequest& r : shown_)
            if (r.kind != UI_POPUP_FILE_SELECT && r.text.find("Сохранить") == std::string::npos) out += U(r.title) + ": " + U(r.text) + "\n";
        return out;
    }
    std::string StepList() const {
        std::string out;
        for (int i = 0; i < Program.stepCount; ++i) out += std::string(i ? " " : "") + Program.steps[i]->typeKey;
        return out;
    }
    // The step's text as its program file keeps it.
    static std::string Text(StepRecord* s) { return import_test::SavedText(s); }
    // Every step as its key, its attributes and its text.
    std::string Program_() {
        std::string out;
        for (int i = 0; i < Program.stepCount; ++i)
            out += std::string(Program.steps[i]->typeKey) + " " + Saved(Program.steps[i]) + "|" +
                   Text(Program.steps[i]) + "\n";
        return out;
    }
    void OpenSample(const std::string& netlist) {
        OpenHarness(netlist, kSampleStation, 40);
        HwType = 4;
    }
};

std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "Строка " + std::to_string(i) + " инструкции\n";
    return s;
}

// The sample harness: the passport, three instruction pages, the
// connections on the instrument's connectors, the chain list with its
// option numbers right after them, the measurement steps of the two
// statements and the element checks.
TEST_F(TaskImportTest, TheSampleHarnessGivesTheGoldenProgram) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    Import(Path("harness.crlf.tsk"));
    ASSERT_EQ(StepList(),
              "mainparams msgpopup msgpopup msgpopup translinstrcon translcha chainopts setupr testtopology setupriz "
              "testriz chainopts setuppriz testpriz program");
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(Program.modified, 1);
    EXPECT_EQ(std::string(Program.path), Path("harness.crlf.qrx"));
    const std::string main = Saved(Program.steps[0]) + Text(Program.steps[0]);
    EXPECT_NE(main.find("Жгут образцовый"), std::string::npos) << U(main);
    EXPECT_NE(main.find("<НАИЗ>=Ж-1;"), std::string::npos) << "the value cut by the section's end\n" << U(main);
    const std::string pages[] = {Lines(1, 12), Lines(13, 30), Lines(31, 40)};
    for (int i = 0; i < 3; ++i) {
        const std::string s = Saved(Program.steps[1 + i]) + "|" + Text(Program.steps[1 + i]);
        EXPECT_NE(s.find("ИНСТРУКЦИЯ ОПЕРАТОРУ"), std::string::npos) << U(s);
        EXPECT_NE(s.find(pages[i]), std::string::npos) << i << "\n" << U(s);
    }
    EXPECT_EQ(U(Text(Program.steps[4])),
              U("X1:1-10= X1:1-10;\nX2:1-10= X2:1-10;\nX3:1-12= X3:1-12;\nX4:1-8= X4:1-8;\n"));
    EXPECT_NE(Saved(Program.steps[4]).find("csens=1"), std::string::npos) << Saved(Program.steps[4]);
    EXPECT_EQ(U(Text(Program.steps[5])),
              U("№1  (1,2) = X1:1, X2:1;\n№2  (1,2) = X1:2, X2:2;\n№3  (1,2) = X1:3, X2:3;\n"
                "№4  (1,2) = X1:4, X2:4, X3:4;\n№5  (1,2) = X1:5, X2:5;\n№6  (1,2) = X1:6, X2:6;\n"
                "№7  (1,2) = X1:7, X3:7;\n№8  (1,2) = X1:8, X3:8;\n№9  (1,2) = X2:7, X4:1;\n"
                "№10  (1,2) = X2:8, X4:2;\n№11  (1,2) = X3:1, X4:3;\n№12  (1,2) = X3:2, X4:4;\n"
                "№13  (1,2) = X3:9, X3:10;\n№14  (1,2) = X3:12;\n"));
    EXPECT_NE(Saved(Program.steps[6]).find("opts=1;\n"), std::string::npos) << Saved(Program.steps[6]);
    EXPECT_NE(Saved(Program.steps[11]).find("opts=2;\n"), std::string::npos) << Saved(Program.steps[11]);
    EXPECT_EQ(U(Text(Program.steps[14])),
              U(";KR R1 = 1к/5%\nрежим R, диапазон=авто, апертура=20мс;\nX3:5, X3:6 ? 1к +-5%;\n"
                ";KD D1 = 0.65/20%\nрежим PNP;\nX4:5, X4:6 ? 0.65 +-20%;\n"));
    // The LF copy gives the same program; the copy typed with a Cyrillic К
    // too, but for the letter in the comment lines that quote the checks.
    auto folded = [](std::string s) {
        for (size_t at; (at = s.find("К")) != std::string::npos;) s.replace(at, std::strlen("К"), "K");
        return s;
    };
    const std::string golden = Program_();
    Import(Path("harness.lf.tsk"), true);  // the main menu's item
    EXPECT_EQ(U(Program_()), U(golden));
    Import(Path("harness_cyr.crlf.tsk"));
    EXPECT_EQ(U(folded(Program_())), U(folded(golden)));
    EXPECT_NE(Program_().find(";КR R1"), std::string::npos);
}

// The imported program on the stand-in: the harness's raised resistance and
// open loop-back, and a short, a leak and a breakdown added to it, are
// reported by their tests; the resistor and the diode checks pass; the
// fault-free twin passes everything.
TEST_F(TaskImportTest, TheImportedProgramFindsTheHarnessFaults) {
    const std::string net = ReadFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str()) +
                            "SHORT X1:1 X1:2 0.2\nLEAK X1:3 X1:8 10M\nBREAKDOWN X2:7 X3:1 1200\n";
    // The dielectric holds last their time on the stand-in's clock, which the
    // run alone waits on: none of it is slept.
    clockSleep_ = "0";
    OpenSample(WriteTempFile("task.net", net));
    // The insulation readings are fitted over the times the stand-in took them.
    UseStandInClock();
    Import(Path("harness.crlf.tsk"));
    ASSERT_EQ(Program.stepCount, 15);
    EXPECT_EQ(Shown(), "") << "every step translates at the import";
    PostDeferredCall(PollForInfoPopup, nullptr);
    const std::string protocol = RunWithProtocol();
    import_test::KeepRunLog("task-import-run.log", protocol);
    const char* const faults[] = {
        "В цепи №5 повышенное сопротивление (R=2.5 Ом) между контактами:\n - X1:5\n - X2:5",
        "Цепь №13 в обрыве: X3:9 и X3:10",
        "Замкнуты между собой, R=0.2 Ом:\n - цепь №1 (X1:1,X2:1),\n - цепь №2 (X1:2,X2:2).",
        "НЕНОРМА: Низкое сопротивление изоляции между цепями №3 (X1:3, X2:3) и №8 (X1:8, X3:8)",
        "НЕНОРМА: Пробой изоляции цепи №9 (X2:7, X4:1)",
    };
    for (const char* f : faults) EXPECT_NE(protocol.find(f), std::string::npos) << U(f) << "\n" << U(protocol);
    EXPECT_EQ(protocol.find("прервано"), std::string::npos) << U(protocol);
    const size_t program = protocol.find("Программа измерений.");
    ASSERT_NE(program, std::string::npos) << U(protocol);
    EXPECT_EQ(protocol.find("НЕНОРМА", program), std::string::npos) << "R1 and D1 pass\n" << U(protocol.substr(program));
    EXPECT_NE(protocol.find("Программа измерений завершена без ошибок.", program), std::string::npos);
}

TEST_F(TaskImportTest, TheImportedProgramPassesTheFaultFreeHarness) {
    OpenSample(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    Import(Path("harness.lf.tsk"));
    ASSERT_EQ(Program.stepCount, 15);
    EXPECT_EQ(Shown(), "") << "every step translates at the import";
    PostDeferredCall(PollForInfoPopup, nullptr);
    const std::string protocol = RunWithProtocol();
    EXPECT_EQ(protocol.find("НЕНОРМА"), std::string::npos) << U(protocol);
    EXPECT_EQ(allNotNorm.load(), 0) << U(protocol);
    EXPECT_EQ(protocol.find("прервано"), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("Все проверки в норме."), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("Программа измерений."), std::string::npos) << U(protocol);
    // The element checks measure: a diode fitted the wrong way round and a
    // resistor of another value fail in the program step, and only there.
    std::string wrong = ReadFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    for (auto [from, to] : {std::pair<const char*, const char*>{"DIODE X4:5 X4:6", "DIODE X4:6 X4:5"},
                            {"RES X3:5 X3:6 1k", "RES X3:5 X3:6 2k"}}) {
        const size_t at = wrong.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        wrong.replace(at, std::strlen(from), to);
    }
    OpenSample(WriteTempFile("wrong.net", wrong));
    PostDeferredCall(PollForInfoPopup, nullptr);
    const std::string faulty = RunWithProtocol();
    const size_t program = faulty.find("Программа измерений.");
    ASSERT_NE(program, std::string::npos) << U(faulty);
    EXPECT_EQ(faulty.find("НЕНОРМА"), faulty.find("НЕНОРМА", program)) << U(faulty);
    const std::string checks = faulty.substr(program);
    EXPECT_NE(checks.find("X3:5"), std::string::npos) << U(checks);
    EXPECT_NE(checks.find("X4:5"), std::string::npos) << U(checks);
}

// A file the reader refuses: its two popups in order and the program as it
// was; an empty or one-byte file: nothing at all.
TEST_F(TaskImportTest, FilesThatCannotBeReadLeaveTheProgramAsItWas) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    Import(Path("harness.crlf.tsk"));
    ASSERT_EQ(Program.stepCount, 15);
    Program.modified = 0;
    const std::string before = Program_();
    const std::string path(Program.path);
    Import(Path("badentry.crlf.tsk"));
    EXPECT_EQ(Shown(), U("ОШИБКА !: Неверный формат файла\nОШИБКА !: Ошибка формата файла ПО Ulvena:\n" +
                         Path("badentry.crlf.tsk") + "\n"));
    EXPECT_EQ(Program_(), before);
    EXPECT_EQ(Program.modified, 0);
    EXPECT_EQ(std::string(Program.path), path);
    // Each is refused with its reason, the file named; a missing one never
    // comes back from the file selection.
    const std::pair<const char*, const char*> refused[] = {
        {"empty.tsk", " пуст: импортировать нечего."},
        {"one.tsk", " пуст: импортировать нечего."},
        {"absent.tsk", nullptr},
    };
    for (const auto& [name, why] : refused) {
        Import(Path(name));
        EXPECT_EQ(Shown(), why ? U("ОШИБКА !: Файл " + Path(name) + why + "\n") : "") << name;
        EXPECT_EQ(Program_(), before) << name;
        EXPECT_EQ(Program.modified, 0) << name;
    }
    // A file that reads but holds nothing to make a step of says so and
    // keeps the program too.
    for (const char* text : {"\r\n\r\n   \r\n", "КЛЮЧИ:\r\nКОНЕЦ\r\n"}) {
        const std::string nothing = WriteTask("nothing.tsk", text);
        Import(nothing);
        EXPECT_EQ(Shown(), U("Импорт файла ПО Ulvena: В файле " + nothing +
                             " нет разделов, из которых делаются шаги программы: импортировать нечего, программа "
                             "осталась прежней.\n\n"))
            << U(text);
        EXPECT_EQ(Program_(), before) << U(text);
        EXPECT_EQ(Program.modified, 0);
    }
}

// 30 statements with chain lists import, the last choosing option 30; the
// 31st, or the 30th after two of the measuring modes, refuses the file.
TEST_F(TaskImportTest, ThirtyOptionNumbersAndNoMore) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    Import(Path("options30.crlf.tsk"));
    // Without a mating table the chains name no point of the station: the
    // import says so.
    EXPECT_EQ(Shown(), U("Импорт файла ПО Ulvena: Не переводятся (исправьте до запуска программы):\n"
                         "  Шаг 2 (Цепи ОК): Не описаны соединения с ОК!\n\n"));
    ASSERT_GT(Program.stepCount, 3);
    StepRecord* last = nullptr;
    int chainopts = 0;
    for (int i = 0; i < Program.stepCount; ++i)
        if (std::strcmp(Program.steps[i]->typeKey, "chainopts") == 0) last = Program.steps[i], ++chainopts;
    EXPECT_EQ(chainopts, 30);
    ASSERT_NE(last, nullptr);
    EXPECT_NE(Saved(last).find("opts=30;\n"), std::string::npos) << Saved(last);
    EXPECT_NE(Text(Program.steps[1]).find("№30  (30) = A:30;"), std::string::npos) << U(Text(Program.steps[1]));
    Program.modified = 0;
    const std::string before = Program_();
    for (const char* name : {"options31.lf.tsk", "options29modes2.crlf.tsk"}) {
        Import(Path(name));
        EXPECT_EQ(Shown(), U("ОШИБКА !: Файл содержит более 30 проверок с номерами опций цепей\nи не может быть "
                             "импортирован\nОШИБКА !: Ошибка формата файла ПО Ulvena:\n" +
                             Path(name) + "\n"))
            << name;
        EXPECT_EQ(Program_(), before) << name;
    }
}

// The order of the steps of other files: comments, a second chain list,
// the elements not wired, no mating table, statements without options.
TEST_F(TaskImportTest, TheStepsOfATaskFileInTheirOrder) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    struct Case {
        const char* what;
        const char* file;
        const char* steps;
    };
    const Case cases[] = {
        {"instruction, mating table, chains, measurements, chains; the elements not wired after the first list",
         "ИНСТРУКЦИЯ ОПЕРАТОРУ\nПодключите жгут\nТАБЛИЦА СТЫКОВКИ:\nX1: XS1/1...2;\nКОНЕЦ\n"
         "ПЕРЕЧЕНЬ ЭЛЕМЕНТОВ:\nR1, R2: Резистор : 1;(CT=НЕТ)\nКОНЕЦ\n"
         "СОЕДИНЕНИЯ:\n1: X1/1;\nКОНЕЦ\nИЗМЕРЕНИЯ:\n1: Rсв = 1, UTIR = 500|0|0|1М : 1500|1;\nКОНЕЦ\n"
         "СОЕДИНЕНИЯ:\n2: X1/2;\nКОНЕЦ\nзаметка после\n",
         "mainparams msgpopup translinstrcon translcha commentstep chainopts setupr testtopology setupriz testriz "
         "setuppriz testpriz translcha commentstep"},
        {"without a mating table every chain list is appended; no option bit, no chain options",
         "примечание\nСОЕДИНЕНИЯ:\n1: X1/1;\nКОНЕЦ\nИЗМЕРЕНИЯ:\n*: UTIR = 500|0|0|1М;\nКОНЕЦ\n"
         "РЕЖИМЫ ИЗМЕРЕНИЯ:\n1: Rсв = 2;\nКОНЕЦ\nСОЕДИНЕНИЯ:\n2: X1/2;\nКОНЕЦ\n",
         "mainparams commentstep translcha setupriz testriz setupr testtopology translcha"},
        {"a group with both the insulation and the dielectric test; a short instruction",
         "ИНСТРУКЦИЯ ОПЕРАТОРУ\n" "1\n\n2\n" "ИЗМЕРЕНИЯ:\n1: UTIR = 500|10|0|-1М;\nКОНЕЦ\n",
         "mainparams msgpopup chainopts setupriz testriz setuppriz testpriz"},
    };
    // A file without a mating table describes no connections: the chain
    // lists it gives have no UUT points to name, and the import tells each.
    const char* const reports[] = {
        "",
        "Импорт файла ПО Ulvena: Не переводятся (исправьте до запуска программы):\n"
        "  Шаг 3 (Цепи ОК): Не описаны соединения с ОК!\n  Шаг 8 (Цепи ОК): Не описаны соединения с ОК!\n\n",
        ""};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Import(WriteTask("order.tsk", c.file));
        EXPECT_EQ(StepList(), c.steps) << U(c.what);
        EXPECT_EQ(Shown(), U(reports[i])) << U(c.what);
    }
    // Tester connectors in their sorted order onto the instrument's four,
    // the one left over named from 101 on.
    Import(WriteTask("order.tsk", "ТАБЛИЦА СТЫКОВКИ:\nA: XS9/1;\nB: XS0/1...2;\nC: XS3/1, XS1/2, XS2/3;\nКОНЕЦ\n"));
    ASSERT_EQ(StepList(), "mainparams translinstrcon");
    EXPECT_EQ(U(Text(Program.steps[1])), U("A:1= XX105:1;\nB:1-2= X1:1-2;\nC:1-3= X4:1, X2:2, X3:3;\n"));
    // The list of the elements not wired, under its comment.
    Import(WriteTask("order.tsk", cases[0].file));
    StepRecord* wired = Program.steps[4];
    EXPECT_EQ(U(wired->comment), U("Не подключенные к коммутатору элементы"));
    EXPECT_NE(Saved(wired).find("Message=R1\nR2\n"), std::string::npos) << U(Saved(wired));
}

}  // namespace
