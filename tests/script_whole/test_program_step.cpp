// The measurement-program step "program" in runs of the run loop on the
// driver stand-in (its results counted, its errors ending the run, its
// jumps), its file, its description, and its editor's check with the
// failing line selected, drawn to a PNG.
#include <cstdio>
#include <cstring>
#include <string>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "script/executor.h"
#include "script/translate.h"
#include "shell/Main.h"
#include "QRX.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui_test.h"
#include "platform/zip/zip.h"
#include "stepProgram.h"
#include "test_paths.h"

namespace {

// X1:1-X2:1 is a good wire of 0.05 ohm, X1:2-X2:2 a bad one of 5 ohm, X1:4-X2:4 a resistor of 1k.
// Nothing joins X1:3 and X2:3, so that pair serves as an open circuit. The counts expected in the
// tests follow from these values; changing one here moves them.
const char kNetlist[] =
    "CONNECTOR X1 0 10\nCONNECTOR X2 10 10\nWIRE X1:1 X2:1 0.05\nWIRE X1:2 X2:2 5\nRES X1:4 X2:4 1k\n";
const char kChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\n";

// Fixture for the step's tests: each starts with a circuit written to a temporary netlist file, an
// open harness and a program holding the step that names the points. A test appends its own steps
// after that one and then runs them all.
class ProgramStepTest : public MeasStepsTest {
protected:
    // SetUp asks for the circuit through this virtual method, so a derived fixture can replace the
    // netlist without repeating the set-up.
    virtual const char* Netlist() const { return kNetlist; }
    void SetUp() override {
        MeasStepsTest::SetUp();
        netlist_ = WriteTempFile("prog.net", Netlist());
        OpenHarness(netlist_, kChannels, 20);
        // The run start renames the points: a first step names them again.
        AddUutStep();
    }
    // The recording steps added with Rec leave their comment in RecCalls when the run reaches
    // them, so a comment that is absent means the step was skipped or the run ended before it.
    bool Ran(const char* comment) const {
        for (const std::string& c : RecCalls)
            if (c == comment) return true;
        return false;
    }
    void TearDown() override {
        // The path is kept from SetUp for this. One test also calls TearDown and SetUp by hand
        // between its cases, so the two must stay an exact pair.
        DeleteFile(netlist_.c_str());
        MeasStepsTest::TearDown();
    }
    // A "program" step with the text and settings, read from its panel as
    // the editor leaves it.
    StepRecord* AddProgram(const char* text, int onerror = 0, int modeRow = 1, const char* common = nullptr) {
        // The settings go through the panel and not straight into the record: show opens it, the
        // controls are set, and readPanel carries them back into the step. Without that last call
        // the step would keep the values it was created with. A null common leaves the common norm
        // switched off with an empty text.
        StepRecord* s = Add("program");
        if (!s) return nullptr;
        StepTypeMethods* type = FindStepType("program");
        int p = type->show(s);
        EXPECT_GT(p, 0);
        ClearTextCtrl(p, P_TEXTBOX, text);
        SetCtrlVal(p, P_ONERROR, onerror);
        int items = 0;
        GetNumListItems(p, P_MODE, &items);
        // modeRow is the value of a list item, not its position, so the list is searched for it
        // and the index found is selected. With no such value the selection stays as show left it.
        for (int i = 0; i < items; ++i) {
            int v = -1;
            GetValueFromIndex(p, P_MODE, i, &v);
            if (v == modeRow) SetCtrlIndex(p, P_MODE, i);
        }
        SetCtrlVal(p, P_COMMONNORM, common ? 1 : 0);
        SetCtrlVal(p, P_CHKSTR, common ? common : "");
        type->readPanel(s);
        return s;
    }
    std::string Describe(StepRecord* s) {
        static char buffer[65536];
        // Emptied first, so that a description that writes nothing reads as empty and not as the
        // previous one. The result is returned as a string of its own, which lets a test compare
        // two descriptions although the buffer is shared.
        buffer[0] = '\0';
        FindStepType("program")->describe(s, buffer, sizeof buffer);
        return buffer;
    }
    std::string netlist_;
};

// A plain byte search, so both texts must be in the same encoding. The tests search the raw
// protocol and convert it with U only for the failure message.
bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(ProgramStepTest, ItsResultsOutOfNormAreCountedIntoTheRun) {
    // Against "<1" the 0.05 ohm wire passes, the 5 ohm wire fails and the unconnected pair fails:
    // two results out of norm. The step itself still counts as one bad test, hence 2 in allNotNorm
    // and 1 in numBadTests.
    AddProgram("X1:1, X2:1 ? <1;\nX1:2, X2:2 ? <1;\nX1:3, X2:3 ? <1;\n");
    std::string protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "Программа измерений.")) << U(protocol);
    EXPECT_TRUE(Has(protocol, "В процессе исполнения программы измерений найдено")) << U(protocol);
    EXPECT_TRUE(Has(protocol, " - 2.")) << U(protocol);
    EXPECT_EQ(allNotNorm.load(), 2);
    EXPECT_EQ(numBadTests, 1);
}

TEST_F(ProgramStepTest, AProgramErrorEndsTheRun) {
    // The bounds contradict each other, above 5 and below 1, so the line is an error of the
    // program and not a measured fault.
    AddProgram("X1:1, X2:1 ? >5 <1;\n");
    Rec("после");
    std::string protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "Ошибка процесса исполнения программы измерений!")) << U(protocol);
    EXPECT_TRUE(Has(protocol, "Ошибка указания границ больше/меньше")) << U(protocol);
    EXPECT_FALSE(Ran("после"));
    EXPECT_LT(LastStepResult, 0);
}

// An error the check of the procedures finds before the program runs is
// written into the protocol with its reason, as an error of the run is.
TEST_F(ProgramStepTest, AnErrorFoundBeforeTheRunReachesTheProtocolWithItsReason) {
    // The first text has a procedure that calls itself without end and so meets the nesting limit.
    // The second hides contradictory bounds in a procedure's body, reached through a call that
    // passes the point as an argument.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"процедура P($a)\nP($a);\nконец процедуры;\nP(1);\n", "Слишком большая вложенность процедур (9)!"},
        {"процедура P(@a)\n@a, X2:1 ? >5 <1;\nконец процедуры;\nP(\"X1:1\");\n",
         "Ошибка указания границ больше/меньше"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AddProgram(c.text);
        Rec("после");
        const std::string protocol = RunWithProtocol();
        EXPECT_TRUE(Has(protocol, "Ошибка процесса исполнения программы измерений!")) << U(protocol);
        EXPECT_TRUE(Has(protocol, c.reason)) << U(protocol);
        // The reason must stand before the general message. When the reason is missing, 0 is
        // compared instead of npos, so that case is reported by the check above alone and not a
        // second time here.
        EXPECT_LT(Has(protocol, c.reason) ? protocol.find(c.reason) : 0,
                  protocol.find("Ошибка процесса исполнения программы измерений!"));
        EXPECT_FALSE(Ran("после"));
        // Gives the next case a fresh program, counters and protocol. The SetUp after the last
        // case is matched by the TearDown that the test framework calls itself.
        TearDown();
        SetUp();
    }
}

TEST_F(ProgramStepTest, AJumpNeverHidesTheFaultsFoundBeforeIt) {
    // The 5 ohm wire fails first, then the jump leaves the step. The fault must still be in both
    // counters after the run has gone on from the label.
    AddProgram("X1:2, X2:2 ? <1;\nпереход ДАЛЕЕ\n");
    Rec("пропущен");
    Add("label", "ДАЛЕЕ");
    Rec("после метки");
    RunWithProtocol();
    EXPECT_FALSE(Ran("пропущен"));
    EXPECT_TRUE(Ran("после метки"));
    EXPECT_EQ(allNotNorm.load(), 1);
    EXPECT_EQ(numBadTests, 1);
}

TEST_F(ProgramStepTest, OnErrorStopEndsTheRunAfterFaults) {
    // The same fault as in the jump test, but with onerror 1 instead of 0: there the steps after
    // it still ran, here the run stops.
    AddProgram("X1:2, X2:2 ? <1;\n", 1);
    Rec("после");
    RunWithProtocol();
    EXPECT_FALSE(Ran("после"));
    EXPECT_EQ(allNotNorm.load(), 1);
}

TEST_F(ProgramStepTest, OnErrorAskRepeatsThePassWithItsCountersAtZero) {
    popups_->Answer(2).Answer(1);  // "Повторить", then "Продолжить"
    // The wire fails in both passes, so the question comes twice and two answers have to be
    // queued. Were the counter not set back before the repeat, it would end at 2.
    AddProgram("X1:2, X2:2 ? <1;\n", 2);
    std::string protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "===========Повтор проверки по запросу оператора===========")) << U(protocol);
    EXPECT_EQ(allNotNorm.load(), 1);  // the repeated pass counts once
}

TEST_F(ProgramStepTest, TheCommonNormIsParsedOrRefused) {
    // With +-10% the 1k resistor lies inside 900 to 1100 for the first line and far outside 9 to
    // 11 for the second, so exactly one result is out of norm.
    AddProgram("X1:4, X2:4 ? 1000;\nX1:4, X2:4 ? 10;\n", 0, 1, "+-10%");
    RunWithProtocol();
    EXPECT_EQ(allNotNorm.load(), 1);
    // Each further norm gets a new program; the step that names the points has to be added again,
    // since it went with the freed steps.
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    AddUutStep();
    AddProgram("X1:4, X2:4;\n", 0, 1, ">5 <1");
    std::string protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "Ошибка в указании общих границ проверки")) << U(protocol);
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    AddUutStep();
    // Text with no bound in it gives a different message from the contradictory bounds above.
    AddProgram("X1:4, X2:4;\n", 0, 1, "абв");
    protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "Не указаны общие границы проверки")) << U(protocol);
}

TEST_F(ProgramStepTest, SavedAndLoadedItKeepsItsFieldsAndDescribesThem) {
    // Mode row 0 is the one that leaves the mode to the program's text; onerror 2 asks the
    // operator. Both differ from AddProgram's defaults, so a field lost in saving would show in
    // the description.
    StepRecord* s = AddProgram("печать а\n", 2, 0, "<5");
    std::string d = Describe(s);
    EXPECT_TRUE(Has(d, "(Программа измерений)")) << U(d);
    EXPECT_TRUE(Has(d, "Режим измерения: указывается в программе")) << U(d);
    EXPECT_TRUE(Has(d, "Границы проверки: <5")) << U(d);
    EXPECT_TRUE(Has(d, "При ненорма - запрос действия.")) << U(d);
    EXPECT_TRUE(Has(d, "Программа:\nпечать а")) << U(d);
    XmlDocHandle doc = xmldoc_Create("params", nullptr, 0);
    ASSERT_NE(doc, XmlDocHandle{});
    XmlElemHandle root = xmldoc_Root(doc);
    StepTypeMethods* type = FindStepType("program");
    ASSERT_EQ(type->save(s, root), 0);
    char mode[64] = "";
    XmlGetAttrStr(root, "mode", mode, sizeof mode);
    EXPECT_STREQ(mode, "PROGUSERMODE");
    StepRecord* copy = type->create(StepTablePanel());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(type->load(copy, root), 0);
    EXPECT_EQ(Describe(copy), d);
    // The copy came from create and was not added to the test program, so the test frees it
    // itself.
    type->free(copy);
    xmldoc_Close(doc);
    // A mode that names no row.
    XmlDocHandle doc2 = xmldoc_Create("params", nullptr, 0);
    ASSERT_NE(doc2, XmlDocHandle{});
    XmlElemHandle bad = xmldoc_Root(doc2);
    // Loading accepts an unknown mode and returns 0; the name is kept and shows up in the
    // description's error text.
    XmlSetAttrStr(bad, "mode", "НЕТТАКОГО");
    XmlSetText(bad, "печать а");
    StepRecord* odd = type->create(StepTablePanel());
    ASSERT_EQ(type->load(odd, bad), 0);
    EXPECT_TRUE(Has(Describe(odd), "Несовместимый режим измерения (НЕТТАКОГО)!\n"));
    type->free(odd);
    xmldoc_Close(doc2);
}

TEST_F(ProgramStepTest, AStepWithoutAModeFailsAtRunTime) {
    StepRecord* s = AddProgram("печать а\n");
    // The file gave no mode.
    XmlDocHandle doc = xmldoc_Create("params", nullptr, 0);
    ASSERT_NE(doc, XmlDocHandle{});
    XmlElemHandle root = xmldoc_Root(doc);
    XmlSetText(root, "печать а");
    // AddProgram had selected a mode; loading an element without the attribute takes it away
    // again. The load succeeds, and the failure appears only when the step runs.
    ASSERT_EQ(FindStepType("program")->load(s, root), 0);
    xmldoc_Close(doc);
    popups_->Answer(1);
    RunWithProtocol();
    EXPECT_LT(LastStepResult, 0);
    bool shown = false;
    for (const UiPopupRequest& r : popups_->Shown()) shown = shown || Has(r.text, "Несовместимый режим измерения!");
    EXPECT_TRUE(shown);
}

TEST_F(ProgramStepTest, TheCheckSelectsTheFailingLineAndIsDrawn) {
    const char text[] = "; проверка жгута\nX1:1, X2:1 ? <1;\nX1:2, X2:2 ? >5 <1;\nпечать конец\n";
    StepRecord* s = AddProgram(text);
    SetCurrentStep(s);
    // Cleared before the check, so that the zero counts expected further down speak of the check
    // alone.
    ResetCounters();
    int p = FindStepType("program")->show(s);
    ASSERT_GT(p, 0);
    FindStepType("program")->relayout(s);
    ASSERT_EQ(UiTestClick(p, P_TRANSLATE), 0);
    EXPECT_STREQ(U(StatusText).c_str(), U("Ошибка указания границ больше/меньше").c_str());
    int start = -1, length = -1;
    GetCtrlAttribute(p, P_TEXTBOX, ATTR_TEXT_SELECTION_START, &start);
    GetCtrlAttribute(p, P_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, &length);
    const std::string all = text;
    EXPECT_EQ(start, static_cast<int>(all.find("X1:2")));
    // The selection covers the statement with its semicolon but not the line break.
    EXPECT_EQ(length, static_cast<int>(std::strlen("X1:2, X2:2 ? >5 <1;")));
    // The check touched no relay and measured nothing.
    EXPECT_EQ(Counter(VQ6483SIM_CONNECTS), 0);
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    std::string png = Cp1251Path(QRX_PNG_DIR) + "/stepProgram_check.png";
    EXPECT_EQ(UiSavePanelImage(p, png.c_str()), 0);
    // A correct text: "OK".
    ClearTextCtrl(p, P_TEXTBOX, "X1:1, X2:1 ? <1;\n");
    ASSERT_EQ(UiTestClick(p, P_TRANSLATE), 0);
    EXPECT_STREQ(StatusText, "OK");
}

TEST_F(ProgramStepTest, AllChainsWritesAProgramWithTheMeasuredReferenceValues) {
    AddChain(1, {"X1:1", "X2:1"});
    // The chain's first point, X1:4, is paired with each of the others: 1k to X2:4, and no
    // connection to X1:1.
    AddChain(2, {"X1:4", "X2:4", "X1:1"});
    StepRecord* s = AddProgram("");
    int p = FindStepType("program")->show(s);
    // Each point against the chain's first one; measured two-wire.
    popups_->Answer(1).Answer(2);
    ASSERT_EQ(UiTestClick(p, P_ALLCHAINS), 0);
    int length = 0;
    GetCtrlAttribute(p, P_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
    // One byte more than the reported length, for the terminating zero; the resize afterwards cuts
    // the string at that zero.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetCtrlVal(p, P_TEXTBOX, text.data());
    text.resize(std::strlen(text.c_str()));
    EXPECT_TRUE(Has(text, "; цепь № 1\nX1:1, X2:1 ? ")) << U(text);
    EXPECT_TRUE(Has(text, "; цепь № 2\nX1:4, X2:4 ? 1")) << U(text);
    EXPECT_TRUE(Has(text, "X1:4, X1:1 ? ")) << U(text);
    // Without the measurement: the pairs alone.
    ClearTextCtrl(p, P_TEXTBOX, "");
    popups_->Answer(1).Answer(1);
    ASSERT_EQ(UiTestClick(p, P_ALLCHAINS), 0);
    GetCtrlAttribute(p, P_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
    std::string plain(static_cast<size_t>(length) + 1, '\0');
    GetCtrlVal(p, P_TEXTBOX, plain.data());
    plain.resize(std::strlen(plain.c_str()));
    EXPECT_EQ(U(plain), U("; цепь № 1\nX1:1, X2:1;\n; цепь № 2\nX1:4, X2:4;\nX1:4, X1:1;\n"));
}

// The two table imports of the editor: a pair table with bounds read from a
// workbook or from the clipboard becomes program lines with the common
// norm switched on, and the program then measures those pairs.
const char kImportNetlist[] =
    "CONNECTOR X1 0 10\nCONNECTOR X2 10 10\nWIRE X1:1 X2:1 7\nRES X1:3 X2:3 2k\nWIRE X1:5 X2:5 1.5\n"
    "WIRE X1:6 X2:6 3\n";

class ProgramImportTest : public ProgramStepTest {
protected:
    static void SetUpTestSuite() { UiRegisterCallbacks_QRX(); }
    const char* Netlist() const override { return kImportNetlist; }
    void SetUp() override {
        ProgramStepTest::SetUp();
        // Set before every test, so that both imports read the columns of kPairRows in the same
        // way.
        ImpPairsChains = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 5};
    }
    // Chooses the import item; the dialog takes the first sheet.
    std::string Import(StepRecord* s, int item) {
        int p = FindStepType("program")->show(s);
        // Arranged before the callback is called, because the dialog opens inside that call: once
        // its panel exists, the Import button's handler is run.
        UiTestWhen([] { return ImportDialogPanel() > 0; },
                   [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
        SetCtrlVal(p, P_IMPORT, item);
        int result = 0;
        EXPECT_EQ(CallCtrlCallback(p, P_IMPORT, EVENT_COMMIT, 0, 0, &result), 0);
        int value = -1;
        GetCtrlVal(p, P_IMPORT, &value);
        // The list goes back to its first item after an import, so the same item can be chosen
        // again.
        EXPECT_EQ(value, 0);
        int common = 0;
        GetCtrlVal(p, P_COMMONNORM, &common);
        EXPECT_EQ(common, 1);
        char chk[128] = "";
        GetCtrlVal(p, P_CHKSTR, chk);
        EXPECT_STREQ(chk, "+-10%");  // the largest numeric bound, 2k, is above 2.01
        int length = 0;
        GetCtrlAttribute(p, P_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        GetCtrlVal(p, P_TEXTBOX, text.data());
        text.resize(std::strlen(text.c_str()));
        int items = 0;
        GetNumListItems(p, P_MODE, &items);
        for (int i = 0; i < items; ++i) {
            int v = -1;
            GetValueFromIndex(p, P_MODE, i, &v);
            if (v == 1) SetCtrlIndex(p, P_MODE, i);
        }
        FindStepType("program")->readPanel(s);
        return text;
    }
    void ExpectLinesAndRun(const std::string& text) {
        // "10 - 5" comes out with its bounds in rising order, while single values stay bare and
        // rely on the common +-10%. The 7 ohm wire lies between 5 and 10, 2k matches its value,
        // and 1.5 ohm lies within 1.35 to 1.65.
        EXPECT_EQ(U(text), U("X1:1, X2:1 ? >5 <10;\n"
                             "X1:3, X2:3 ? 2k;\n"
                             "X1:5, X2:5 ? 1.5;\n"
                             "X1:6, X2:6 ? 1.5;\n"));
        ResetCounters();
        std::string protocol = RunWithProtocol();
        EXPECT_GE(Counter(VQ6483SIM_MEASUREMENTS), 4);
        // Only the 3 ohm wire lies outside 1.5 +-10%.
        EXPECT_EQ(allNotNorm.load(), 1) << U(protocol);
        EXPECT_TRUE(Has(protocol, " - 1.")) << U(protocol);
    }
};

// The first row holds column headings and yields no program line, so five rows give four lines. A
// cell has room for 7 characters and the terminating zero.
const char kPairRows[][5][8] = {{"J1", "C1", "J2", "C2", "R"},   {"X1", "1", "X2", "1", "10 - 5"},
                                {"X1", "3", "X2", "3", "2k"},   {"X1", "5", "X2", "5", "1.5"},
                                {"X1", "6", "X2", "6", "1.5"}};

TEST_F(ProgramImportTest, FromAWorkbook) {
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>";
    for (const auto& row : kPairRows) {
        sheet += "<row>";
        // Inline strings keep the text in the sheet itself, so the archive needs no shared string
        // table.
        for (const char* cell : row) sheet += std::string("<c t=\"inlineStr\"><is><t>") + cell + "</t></is></c>";
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    const std::string book = WriteTempFile("pairs.xlsx", "");
    std::string error;
    ASSERT_EQ(zipio::WriteNewArchive(book.c_str(), {{"xl/worksheets/sheet1.xml", sheet}}, &error), 0) << error;
    StepRecord* s = AddProgram("");
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, book);
    std::string text = Import(s, 2);
    // The rows are already in the program's text box, so the run does not need the workbook.
    DeleteFile(book.c_str());
    ExpectLinesAndRun(text);
}

TEST_F(ProgramImportTest, FromTheClipboardAfterEmptyingTheBox) {
    std::string rows;
    for (const auto& row : kPairRows) rows += std::string(row[0]) + "\t" + row[1] + "\t" + row[2] + "\t" + row[3] + "\t" + row[4] + "\r\n";
    ClipboardPutText(rows.c_str());
    // The box must hold something for the question about clearing it to be asked. If the old line
    // survived, the exact comparison of the text would fail.
    StepRecord* s = AddProgram("X1:1, X2:1;\n");
    popups_->Answer(1);  // "Очистить текущее содержимое окна программы?" yes
    std::string text = Import(s, 3);
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Очистить текущее содержимое окна программы?"));
    ExpectLinesAndRun(text);
}

}  // namespace
