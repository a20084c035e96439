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
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "shell/Main.h"
#include "steps_measure/StepsMeasure.h"

namespace {

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";
const char kSampleStation[] =
    "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n[COMMON]\nMAX_PRIZ_UDC = 1500\n";

std::string ReadFile(const std::string& path) {
    std::string s;
    EXPECT_EQ(SysReadWholeFile(path.c_str(), &s, 0), 0) << path;
    return s;
}

class TaskImportTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        GetDir(cwd_);
        dir_ = std::string(QRX_TEST_OUT_DIR) + "/taskimport_" + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        ASSERT_EQ(std::system(("/usr/bin/python3 " QRX_PYTHON_DIR "/../libraries/ulvena_files.py '" + dir_ + "'").c_str()),
                  0);
    }
    void TearDown() override {
        HwType = savedHwType_;
        UiSetPopupHook(nullptr);
        SetDir(cwd_);
        MeasStepsTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // A task file of the test's own (Windows-1251 literals, LF).
    std::string WriteTask(const std::string& name, const std::string& text) {
        EXPECT_EQ(SysWriteWholeFile(Path(name).c_str(), text.data(), text.size(), 0), 0);
        return Path(name);
    }
    // The command with every popup answered: the file dialog with the path,
    // every question with its first button.
    void Import(const std::string& path) {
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
        ImportTaskFile();
        UiSetPopupHook(nullptr);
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
    static std::string Text(StepRecord* s) {
        XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
        FindStepType(s->typeKey)->save(s, xmldoc_Root(doc));
        const char* t = xmlelem_GetText(xmldoc_Root(doc));
        std::string text = t ? t : "";
        xmldoc_Close(doc);
        return text;
    }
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
    int32_t savedHwType_ = HwType;
    std::vector<UiPopupRequest> shown_;
    std::string dir_;
    char cwd_[MAX_PATHNAME_LEN] = "";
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
    OpenHarness(QRX_SAMPLES_DIR "/harness_good.net", kSampleChannels, 40);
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
    Import(Path("harness.lf.tsk"));
    EXPECT_EQ(U(Program_()), U(golden));
    Import(Path("harness_cyr.crlf.tsk"));
    EXPECT_EQ(U(folded(Program_())), U(folded(golden)));
    EXPECT_NE(Program_().find(";КR R1"), std::string::npos);
}

}  // namespace
