// Programs made from "АСК JORVA" test descriptions: the steps each record
// code gives and their order, the texts they get on the sample station,
// what stays when a file gives nothing, and the program of the sample
// harness saved, loaded and run on the stand-in.
#include <unistd.h>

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

// The connections of the sample station as the tester numbers them.
const char kConnections[] =
    "1 РМ, Подключение жгута\n"
    " X1 = 1.1 - 1.10\n"
    " X2 = 2.1 - 2.10\n"
    " X3 = 3.1 - 3.12\n"
    " X4 = 4.1 - 4.8\n";

class AcsImportTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        dir_ = std::string(QRX_TEST_OUT_DIR) + "/import_acs_" + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        UiSetPopupHook(nullptr);
        FreeAcsDoc(KeptAcsDoc());
        MeasStepsTest::TearDown();
        std::filesystem::remove_all(dir_);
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
    // The step's text as it is saved.
    std::string SavedText(StepRecord* s) {
        XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
        FindStepType(s->typeKey)->save(s, xmldoc_Root(doc));
        const char* t = xmlelem_GetText(xmldoc_Root(doc));
        std::string text = t ? t : "";
        xmldoc_Close(doc);
        return text;
    }
    StepRecord* Find(const char* key, int nth = 0) {
        for (int i = 0; i < Program.stepCount; ++i)
            if (std::strcmp(Program.steps[i]->typeKey, key) == 0 && nth-- == 0) return Program.steps[i];
        return nullptr;
    }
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
    OpenHarness(QRX_SAMPLES_DIR "/harness_good.net", kSampleChannels, 40);
    const std::string path = WriteAcs("golden.acs", std::string(kConnections) +
                                                        "2 ЦУ Цепи\n*X1/1 X2/1\n*X1/2  X2/2\n"
                                                        "3 ПИ, Изоляция\n 500 В, 20 <\n*X1/1 X2/1\n"
                                                        "4 ЭТ Первый\n 10 Ом < R < 20 Ом\n*X1:1 X1:2\n"
                                                        "5 ЭТ {Второй}\n*X2:1 X2:2\n");
    Import(path);
    EXPECT_EQ(StepList(),
              "mainparams translinstrcon translcha setupr testtopology translcha setupriz testriz setupr program");
    EXPECT_EQ(U(SavedText(Program.steps[1])),
              U("Подключение жгута;\nX1 = X1:1-10;\nX2 = X2:1-10;\nX3 = X3:1-12;\nX4 = X4:1-8;\n"));
    EXPECT_EQ(U(SavedText(Program.steps[2])), U("№1 = X1:1 X2:1;\n№2 = X1:2 X2:2;\n"));
    EXPECT_EQ(U(SavedText(Program.steps[5])), U("№1 = X1:1 X2:1;\n"));
    EXPECT_NE(Saved(Program.steps[6]).find("U=500 "), std::string::npos) << Saved(Program.steps[6]);
    EXPECT_NE(Saved(Program.steps[7]).find("RN=20000000 "), std::string::npos) << Saved(Program.steps[7]);
    EXPECT_EQ(U(SavedText(Program.steps[9])), U("X1:1 X1:2 ? > 10 Ом < 20 Ом;\n\n;Второй\nX2:1 X2:2;\n\n"));
    EXPECT_NE(Saved(Program.steps[9]).find("R"), std::string::npos);
    // Named after the description, unsaved.
    EXPECT_EQ(std::string(Program.path), dir_ + "/golden.qrx");
    EXPECT_EQ(std::string(MainTitle), dir_ + "/golden.qrx");
    EXPECT_NE(Program.modified, 0);
    EXPECT_EQ(KeptAcsDoc(), nullptr) << "the import frees its doc";
    EXPECT_EQ(PopupTexts(), "");
}

struct StepsCase {
    const char* name;
    const char* records;  // after the connections
    const char* steps;    // after "mainparams translinstrcon"
};

TEST_F(AcsImportTest, EachCodeGivesItsSteps) {
    OpenHarness(QRX_SAMPLES_DIR "/harness_good.net", kSampleChannels, 40);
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
// was; only the missing one says so.
TEST_F(AcsImportTest, AFileThatGivesNothingKeepsTheProgram) {
    OpenHarness(QRX_SAMPLES_DIR "/harness_good.net", kSampleChannels, 40);
    Import(WriteAcs("first.acs", std::string(kConnections) + "2 ПР\n*X1/1 X2/1\n"));
    ASSERT_EQ(StepList(), "mainparams translinstrcon translcha testtopology");
    const std::vector<StepRecord*> before(Program.steps, Program.steps + Program.stepCount);
    const std::string path = Program.path;
    NewScript();
    const std::string missing = dir_ + "/нет такого.acs";
    Import(missing);
    EXPECT_EQ(PopupTexts(), U("Ошибка открытия файла:\n   " + missing + "\n"));
    NewScript();
    Import(WriteAcs("norm.acs", "1 ЦУ Цепи\n*X1:1 X1:2\n"));
    Import(WriteAcs("empty.acs", ""));
    EXPECT_EQ(PopupTexts(), "");
    EXPECT_EQ(std::vector<StepRecord*>(Program.steps, Program.steps + Program.stepCount), before);
    EXPECT_EQ(std::string(Program.path), path);
    // The command ends at the dialog's cancel without reading.
    Program.modified = 0;
    popups_->Answer(VAL_NO_FILE_SELECTED, "");
    ImportAcsFile();
    EXPECT_EQ(Program.stepCount, static_cast<int>(before.size()));
}

}  // namespace
