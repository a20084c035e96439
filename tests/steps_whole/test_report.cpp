// The report of a run: the template language of the report-template
// parameters, the main-parameters step (editor, file form, describe, run),
// the summary logs, the run summary with its verdict, and the quality
// passport saved, printed to PDF and cut on a file-backed receipt queue.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "shell/Main.h"
#include "steps_test_util.h"
// After the test headers: its panel constant P would clash with their template parameters.
#include "stepMainParams.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

// Returns the file's text with its line ends read as plain newlines, which is what the last
// argument 1 asks for; the raw reads below pass 0. A file that cannot be read gives the text
// "<missing>" instead of a failure, so the comparison that follows fails and shows why.
std::string ReadText(const std::string& path) {
    std::string s;
    if (SysReadWholeFile(path.c_str(), &s, 1) != 0) return "<missing>";
    return s;
}

// The decoded text of an encoded file (its marker checked), else the text.
std::string Decoded(const std::string& text) {
    // A text shorter than the marker also compares unequal and comes back unchanged, so empty and
    // missing files pass through without being decoded.
    if (text.compare(0, ENCODED_MARKER_LEN, ENCODED_MARKER) != 0) return text;
    std::string copy = text;
    // Decoding works in place on the copy's own buffer and gets no length, so it relies on the
    // terminating zero.
    UnscrambleLine(copy.data());
    // The decoded text may end before the old size, so the string is cut at its zero; otherwise
    // comparisons by size would see leftover bytes.
    copy.resize(std::strlen(copy.c_str()));
    return copy;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Line sink for ExpandTemplate: the context is the std::string that Expand passes in, and the
// pieces are joined in the order they arrive with nothing added between them.
void CollectLines(void* context, const char* line, int length) {
    static_cast<std::string*>(context)->append(line, static_cast<size_t>(length));
}

// Expands a template into one string. A nonzero head treats the text as the part before
// <PROGRAM_ACTIONS>, where end-of-run parameters are refused. The result code is handed over only
// when rc is given, so a test that expects a refusal must pass it.
std::string Expand(const char* text, int head = 0, int* rc = nullptr) {
    std::string out;
    TemplateExpansion how;
    how.head = head;
    int r = ExpandTemplate(text, &how, CollectLines, &out);
    if (rc) *rc = r;
    return out;
}

// Runs the action on the information popup once the run start shows it.
void (*g_onPopup)(int) = nullptr;
// Looks at the active panel and, while it is not the popup, posts itself again, so the check
// repeats as long as deferred calls are being served. It has no limit of tries: use it only where
// the step's options make the popup appear.
void PollForPopup(void*) {
    int top = GetActivePanel();
    char title[256] = "";
    if (top > 0) GetPanelAttribute(top, ATTR_TITLE, title);
    if (top > 0 && std::strcmp(title, "Информация ОК") == 0) {
        // Returning without posting again makes the action run once for each WhenInfoPopupShows.
        g_onPopup(top);
        return;
    }
    PostDeferredCall(PollForPopup, nullptr);
}
// Must be called before Run(), because the popup is answered from inside the run. The action is a
// plain function pointer, so a lambda given here cannot capture; results leave it through static
// or global variables.
void WhenInfoPopupShows(void (*action)(int)) {
    g_onPopup = action;
    PostDeferredCall(PollForPopup, nullptr);
}

// A new folder of the scratch folder, its program's path (Windows-1251).
std::string TempDir() {
    return Cp1251Path(TestScratchMake("qrx-report"));
}

// The options are globals that outlive a test, so they are reset before and after each one, and
// again by tests that run several passes.
void ResetOptions() {
    LOG_TEMPLATE = 0;
    LOG_TEMPL_FILE[0] = POSPRINT_TEMPL_FILE[0] = '\0';
    RES_MSG_ALLNORM[0] = RES_MSG_NOTNORM[0] = '\0';
    POSPRINT_LEVEL = POSPRINT_SAVE = 0;
    // The one option here whose reset value is neither zero nor empty.
    POSPRINT_SAVEMODE = 1;
    POSPRINT_FOLDER[0] = '\0';
    POSPRINT_MSG_ALLNORM[0] = POSPRINT_MSG_NOTNORM[0] = '\0';
    AdminHeaderLine[0] = '\0';
    LOG_ENCODE = 0;
    PosPrinterName[0] = '\0';
}

// Fixture for the report tests: a new folder for each test, clean report options and template
// parameters, and the main-parameters type at hand. Its helpers work on Program.steps[0], which
// must be the main-parameters step.
class ReportTest : public StepsTest {
protected:
    // The base fixture goes first, since the options and the step type are set up on top of what
    // it prepares. A failed ASSERT here keeps the test body from running, so tests use mp_ without
    // checking it.
    void SetUp() override {
        StepsTest::SetUp();
        ResetOptions();
        ClearUserTemplateParams();
        FreeReportTemplates();
        dir_ = TempDir();
        mp_ = FindStepType("mainparams");
        ASSERT_NE(mp_, nullptr);
    }
    // Undoes the setup in reverse, with the base fixture last. The print output file is reset here
    // because ResetOptions does not cover it.
    void TearDown() override {
        ClearUserTemplateParams();
        FreeReportTemplates();
        ResetOptions();
        SetPrintOutputFile("");
        // The shell needs the name as it is on disk, not the program's Windows-1251 form; the
        // quotes keep spaces in the path together.
        std::string cmd = "rm -rf '" + SysDiskPath(dir_.c_str()) + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        StepsTest::TearDown();
    }
    // Loads the first step from a "params" element.
    void LoadMain(const std::string& params) {
        // Loads over the existing first record and adds no step. A failed ASSERT leaves only this
        // helper, so the calling test goes on with the parameters it had before.
        XmlDocHandle doc = xmldoc_FromText(params.c_str(), 0);
        ASSERT_NE(doc, 0u) << U(params);
        ASSERT_EQ(mp_->load(Program.steps[0], xmldoc_Root(doc)), 0);
        xmldoc_Close(doc);
    }
    std::string WriteFile(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        EXPECT_EQ(SysWriteWholeFile(path.c_str(), text.data(), text.size(), 1), 0);
        return path;
    }
    // The program saved in the folder (its path set, no unsaved changes).
    void PlaceProgram(const char* name = "жгут.qrx") {
        // The run names its files after this path: "жгут.qrx" gives "жгут.log", "жгут.txt" and
        // "жгут ПОЛНЫЙ.txt" in the same folder.
        std::snprintf(Program.path, sizeof Program.path, "%s/%s", dir_.c_str(), name);
        WriteFile(name, "<?xml version=\"1.0\"?>\n<VIR6483/>\n");
        Program.modified = 0;
        // A fixed checksum lets the protocol header be compared as text; its leading zeros also
        // show that eight digits are printed.
        ProgramCrc = 0x00C0FFEE;
    }
    // A step that logs one line in norm and one out of norm per run.
    void AddMeasuringStep() {
        // The LOG_TEXT line is dropped from a protocol that takes errors only, while the LOG_ERROR
        // line stays. Raising notNorm is what makes the run count a fault; the logged text alone
        // does not.
        RecAction = [](const std::string&) {
            LogMsg(LOG_TEXT, "%s", "  Цепь 1-2: 0.10 Ом норма\n");
            LogMsg(LOG_ERROR, "%s", "  Цепь 3-4: обрыв НЕНОРМА\n");
            notNorm += 1;
            return 0;
        };
        Rec("измерение");
    }
    std::string dir_;
    StepTypeMethods* mp_ = nullptr;
};

// ---- the template language -----------------------------------------------------------

TEST_F(ReportTest, TemplateExpansionOnATableOfTemplatesAndParameters) {
    // One standard parameter is filled and one is left empty, so the conditional lines can be
    // tried both ways.
    SetStdTemplateParam(TP_OK_NAME, "Жгут-7");
    SetStdTemplateParam(TP_OK_SERNUM, "");
    struct Case {
        const char* defs;
        const char* templ;
        const char* expected;
    };
    // In the <Z>=0 row a value of "0" counts as unset, like an empty one: the rest of the line
    // goes together with its newline, so "начало " joins "продолжение". In the <S>=42 row the last
    // line has no newline and gets one. In the last row the 31-character name is taken as an
    // unknown parameter and vanishes, while the 32-character one stays as text.
    const Case cases[] = {
        {"<A>=один;", "[<A>]\n", "[один]\n"},
        {"<A>=одна\nвторая;", "<A>|\n", "одна\nвторая|\n"},                   // a value spanning lines
        {"<A>=ab;;", "<A>\n", "ab;\n"},                                        // ';;' closes with one ';'
        {"<A>=ab;;;", "<A>\n", "ab;;\n"},
        {"; комментарий\n  <A>=x;\n;ещё\n<B>=y;", "<A><B>\n", "xy\n"},         // comment lines
        {"", "до <НЕТ> после\n", "до  после\n"},                               // unknown: nothing
        {"", "x < y, a<b <OK_NAME>\n", "x < y, a<b Жгут-7\n"},                 // '<' as it stands
        {"", "<ok_name>\n", "Жгут-7\n"},                                       // names ignore case
        {"", "<?OK_SERNUM>С/Н <OK_SERNUM>\nдальше\n", "дальше\n"},           // skipped line
        {"", "<?!OK_SERNUM>без номера\n", "без номера\n"},
        {"<S>=42;", "<?S>С/Н <S>\n<?!S>нет\nконец", "С/Н 42\nконец\n"},
        {"<Z>=0;", "начало <?Z>скрыто\nпродолжение\n", "начало продолжение\n"},  // what came before stays
        {"", "<?НЕТ>x\n<?!НЕТ>y\n", "y\n"},
        {"<O>=<имя оператора>;", "[<O>]<?O>x\n", "[]\n"},                      // the placeholder is empty
        {"", "<1234567890123456789012345678901>\n<12345678901234567890123456789012>\n",
         "\n<12345678901234567890123456789012>\n"},                            // 31 characters at most
    };
    for (const Case& c : cases) {
        // Without this the second <A> would be refused as already defined. Standard parameters
        // survive the clearing, which is why <OK_NAME> still expands in later rows.
        ClearUserTemplateParams();
        ASSERT_EQ(ParseTemplateParams(c.defs), 0) << U(c.defs);
        // U gives the UTF-8 form of the program's Windows-1251 text, so a mismatch prints legibly.
        EXPECT_EQ(U(Expand(c.templ)), U(c.expected)) << U(c.defs) << " / " << U(c.templ);
    }
}

TEST_F(ReportTest, DefinitionErrorsNameTheirFault) {
    struct Case {
        const char* defs;
        const char* status;
    };
    // The name in the second row has 26 letters and 5 digits, 31 characters between its brackets,
    // and is already too long to define. The rows with <ok_name> and <a> show that names are
    // compared without regard to case, and "шаблон" shows the same for the keyword.
    const Case cases[] = {
        {"<A>", "Ошибка в описани параметров шаблона протокола"},
        {"<ABCDEFGHIJKLMNOPQRSTUVWXYZ01234>=1;", "Ошибка в описани параметров шаблона протокола"},
        {"A=1;", "ОШИБКА A: параметр шаблона протокола должен быть формата '<имя>' !"},
        {"<ok_name>=x;", "ОШИБКА: <ok_name> это стандартный параметр шаблона протокола!"},
        {"<A>=1;\n<a>=2;", "ОШИБКА: параметр шаблона протокола <a> уже определен!"},
        {"<A>=без конца", "Ошибка описания параметра шаблона протокола <A> !"},
        {"<A>=\n", "Ошибка описания параметра шаблона протокола <A> !"},
        {"ШАБЛОН=", "Ошибка файла шаблона протокола"},
        {"шаблон=/нет/такого/файла.txt", "Ошибка файла шаблона протокола"},
    };
    for (const Case& c : cases) {
        ClearUserTemplateParams();
        // Neighbouring rows expect the same message, so the status is reset first; otherwise a row
        // could pass on the text left by the one before.
        ShowStatus(nullptr);
        EXPECT_EQ(ParseTemplateParams(c.defs), -1) << U(c.defs);
        EXPECT_EQ(U(StatusText), U(c.status)) << U(c.defs);
    }
    // What was defined before the error keeps its value.
    ClearUserTemplateParams();
    // The missing ';' after 2 spoils only the second definition: the result is -1, <A> stays and
    // <B> gets no entry.
    EXPECT_EQ(ParseTemplateParams("<A>=1;\n<B>=2"), -1);
    ASSERT_NE(FindTemplateParam("<A>"), nullptr);
    EXPECT_STREQ(FindTemplateParam("<A>")->value, "1");
    EXPECT_EQ(FindTemplateParam("<B>"), nullptr);
}

TEST_F(ReportTest, QuestionsAskTheOperatorAndPrervatStopsTheRun) {
    // The first question is answered with button 1 and a text, the second with button 3, the one
    // that breaks off.
    popups_->Answer(1, "SN-77").Answer(3);
    // Breaking off is not a definition error, so the result is 0. The caller learns of it from
    // StopRequested, checked at the end.
    EXPECT_EQ(ParseTemplateParams("<S>?Серийный номер;\n<T>?Второй\n<U>=не дойдёт;"), 0);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(U(popups_->Shown()[0].title), U("QRX-6483"));
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Серийный номер"));  // without its ';'
    EXPECT_EQ(U(popups_->Shown()[0].buttons[0]), U("OK"));
    EXPECT_EQ(U(popups_->Shown()[0].buttons.back()), U("Прервать"));
    EXPECT_EQ(popups_->Shown()[0].maxLength, 49151);
    ASSERT_NE(FindTemplateParam("<S>"), nullptr);
    EXPECT_STREQ(FindTemplateParam("<S>")->value, "SN-77");
    EXPECT_EQ(FindTemplateParam("<T>"), nullptr);
    EXPECT_EQ(FindTemplateParam("<U>"), nullptr);  // the rest stays unread
    EXPECT_EQ(StopRequested, 1);
}

TEST_F(ReportTest, TheMarkerSplitsHeadAndTail) {
    // The later texts are copied into this same block, which relies on the split leaving
    // ReportTemplateText pointing at it. All three fit into 64 bytes at one byte per letter.
    ReportTemplateText = static_cast<char*>(MemAlloc(MEM_HERE, 64));
    std::strcpy(ReportTemplateText, "шапка 1\nшапка 2\n  <PROGRAM_ACTIONS> \nхвост\n");
    // The marker may have blanks around it on its line. That whole line goes, and so does the
    // newline before it: the head ends without a newline and the tail starts with the following
    // line.
    ASSERT_EQ(SplitTemplateAtActions(), 0);
    EXPECT_EQ(U(ReportTemplateText), U("шапка 1\nшапка 2"));
    EXPECT_EQ(U(ReportTemplateTail), U("хвост\n"));
    std::strcpy(ReportTemplateText, "<program_actions>\nхвост");
    // With the marker on the first line the head is empty but the split still succeeds; a tail
    // without a closing newline is kept as it is.
    ASSERT_EQ(SplitTemplateAtActions(), 0);
    EXPECT_STREQ(ReportTemplateText, "");
    EXPECT_EQ(U(ReportTemplateTail), U("хвост"));
    std::strcpy(ReportTemplateText, "шапка\n<PROGRAM_ACTIONS>\n");
    EXPECT_EQ(SplitTemplateAtActions(), -1);  // the marker's line is the last one
    EXPECT_EQ(ReportTemplateTail, nullptr);
    // Named by ШАБЛОН, such a file is refused; a good one replaces the head.
    std::string bad = WriteFile("bad.tpl", "шапка\n<PROGRAM_ACTIONS>\n");
    std::string good = WriteFile("good.tpl", "Изделие <OK_NAME>\n<PROGRAM_ACTIONS>\nИтог <RESULT>\n");
    // The same text that the split refuses above is refused when read from a file, and the message
    // speaks of the template file, not of the definition.
    EXPECT_EQ(ParseTemplateParams(("ШАБЛОН=" + bad).c_str()), -1);
    EXPECT_EQ(U(StatusText), U("Ошибка файла шаблона протокола"));
    // Blanks around '=' are accepted, the file name ends at the end of its line, and the
    // definitions after it are still read.
    EXPECT_EQ(ParseTemplateParams(("ШАБЛОН = " + good + "\n<A>=1;").c_str()), 0);
    EXPECT_EQ(U(ReportTemplateText), U("Изделие <OK_NAME>"));
    EXPECT_EQ(U(ReportTemplateTail), U("Итог <RESULT>\n"));
    EXPECT_NE(FindTemplateParam("<A>"), nullptr);
    // A file of 256 KB or more is refused.
    std::string big = WriteFile("big.tpl", std::string(TEMPLATE_FILE_MAX, 'x'));
    char* text = nullptr;
    EXPECT_EQ(ReadTemplateFile(big.c_str(), &text), -1);
    EXPECT_EQ(text, nullptr);
}

TEST_F(ReportTest, EndOfRunParametersAreRefusedInTheHead) {
    int rc = 0;
    // The head is written when the run starts, before its end time is known, so the parameter is
    // refused there instead of coming out empty. Only the result code and the status matter here.
    Expand("Начало <START_DATE>\nКонец <END_TIME>\n", 1, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(U(StatusText), U("ОШИБКА: параметр шаблона протокола <END_TIME> должен быть после <PROGRAM_ACTIONS>!"));
    SetStdTemplateParam(TP_END_TIME, "12:34:56");
    // The same line passes with head 0 once the value is set, so the refusal depends on the place
    // and not on the parameter itself.
    EXPECT_EQ(Expand("Конец <END_TIME>\n", 0, &rc), "Конец 12:34:56\n");
    EXPECT_EQ(rc, 0);
}

// The limits of the table and the buffers: never written past.
TEST_F(ReportTest, TheTableAndTheBuffersAreBounded) {
    // Fills the slots behind the standard parameters. Each name and value carries its slot number,
    // and the last is <P254>=254, so finding "254" in slot MAX - 2 proves that none was skipped.
    // With 256 slots, 255 hold parameters and the last stays empty as the end mark.
    std::string defs;
    for (int i = StdTemplateParamCount; i < REPORT_TEMPLATE_PARAM_MAX - 1; ++i)
        defs += "<P" + std::to_string(i) + ">=" + std::to_string(i) + ";\n";
    ASSERT_EQ(ParseTemplateParams(defs.c_str()), 0);
    EXPECT_STREQ(ReportTemplateParams[REPORT_TEMPLATE_PARAM_MAX - 2].value, "254");
    EXPECT_EQ(ParseTemplateParams("<ЕЩЁ>=1;"), -1);
    EXPECT_EQ(U(StatusText), U("ОШИБКА: нет места для параметра шаблона протокола <ЕЩЁ> (не более 255)!"));
    // The direct setter meets the same limit as the parser and adds nothing to a full table.
    EXPECT_EQ(SetTemplateParamValue("<ЕЩЁ>", "1"), -1);
    EXPECT_EQ(ReportTemplateParams[REPORT_TEMPLATE_PARAM_MAX - 1].name[0], '\0');  // the end mark stays
    // Replacing a value needs no new slot, so it works on a full table. <P30> exists only while
    // there are at most 30 standard parameters.
    EXPECT_EQ(SetTemplateParamValue("<P30>", "новое"), 0);
    EXPECT_STREQ(FindTemplateParam("<P30>")->value, "новое");

    // The verdict keeps no text of its own: nothing is written through it.
    const char* verdict = ReportTemplateParams[TP_RESULT].value;
    EXPECT_EQ(SetTemplateParamValue("<RESULT>", "годен"), -1);
    // Both sides are const char*, so this compares addresses: the refused call must leave the
    // pointer itself alone, not just the text behind it.
    EXPECT_EQ(ReportTemplateParams[TP_RESULT].value, verdict);
    // A standard value is cut to its buffer.
    std::string longName(2000, 'Ж');
    EXPECT_EQ(SetTemplateParamValue("<OK_NAME>", longName.c_str()), 0);
    // 511 characters and the closing zero fill a buffer of 512 bytes.
    EXPECT_EQ(std::strlen(ReportTemplateParams[TP_OK_NAME].value), 511u);

    // An output line longer than the expansion buffer goes out in pieces.
    ClearUserTemplateParams();
    // With its newline the line is 100001 bytes long. Two full pieces and a rest come out only if
    // TEMPLATE_LINE_MAX lies between 33334 and 50000; the + 1 in the last check is the newline.
    std::string big(100000, 'q');
    ASSERT_EQ(SetTemplateParamValue("<BIG>", big.c_str()), 0);
    std::vector<int> lengths;
    TemplateExpansion how;
    ExpandTemplate("<BIG>\n", &how,
                   [](void* c, const char* line, int n) {
                       static_cast<std::vector<int>*>(c)->push_back(n);
                       // Each piece is ended by a zero as well as given with its length, so a sink
                       // may use either.
                       EXPECT_EQ(static_cast<int>(std::strlen(line)), n);
                   },
                   &lengths);
    ASSERT_EQ(lengths.size(), 3u);
    EXPECT_EQ(lengths[0], TEMPLATE_LINE_MAX);
    EXPECT_EQ(lengths[1], TEMPLATE_LINE_MAX);
    EXPECT_EQ(lengths[2], 100000 - 2 * TEMPLATE_LINE_MAX + 1);
}

// ---- the step: editor, file form, describe --------------------------------------------

TEST_F(ReportTest, TheFileFormRoundTripsAndAbsentKeysTakeTheirDefaults) {
    // The absent attributes must take their defaults: the description then holds just the name
    // line and an empty line.
    LoadMain("<params OKname=\"Жгут\"/>");
    char text[8192] = "";
    mp_->describe(Program.steps[0], text, sizeof text);
    EXPECT_EQ(U(text), U("    Наименование ОК: Жгут.\n\n"));  // LogLevel 1, no summary logs
    EXPECT_STREQ(ReportTemplateParams[TP_OK_NAME].value, "Жгут");

    OpenStation();  // the corrections are kept only with the main unit
    LoadMain(
        "<params OKname=\"Жгут-7\" BarCode=\"4600001\" LogLevel=\"2\" LogComment=\"1\" log_setups_no_detail=\"1\" "
        "ItoglogTxt=\"партия:\" areItogLog=\"1\" areItogLogFull=\"1\" ItogLogMode=\"2\" areItogLogSN=\"1\" "
        "areItogLogTxt=\"1\" LogTemplVars=\"&lt;A&gt;=1;\" R_DIFF=\"0.25\" C_DIFF=\"5e-10\" L_DIFF=\"1e-06\" "
        "R_MAX_U=\"2\" R_MAX_I=\"0.001\" RIZ_MAX_U=\"500\">Комментарий к жгуту</params>");
    // The step's comment is not part of the "params" element, so it is set by hand here, and again
    // on the copy below.
    std::snprintf(Program.steps[0]->comment, sizeof Program.steps[0]->comment, "%s", "первый шаг");
    mp_->describe(Program.steps[0], text, sizeof text);
    // The template parameters are printed as they stand and end without a newline, so the next
    // sentence follows "<A>=1;" on the same line. The measured values go through the program's own
    // formatters, so the test fixes the sentences but not the number format.
    std::string expected = std::string("    Наименование ОК: Жгут-7.\n") +
                           "    штрихкод:4600001\n"
                           "    первый шаг\n"
                           "    Комментарий:\nКомментарий к жгуту\n"
                           "    В протокол только ошибки\n"
                           "    Комментарии выводятся в протокол\n"
                           "    Протокол настроек без детализации\n"
                           "    Параметры шаблона протокола:\n<A>=1;"
                           "    Ведутся основной и полный итоговые протоколы (серийный номер для каждого ОК)\n"
                           "    (перезапись единого файла)\n"
                           "    Шаблон дополнительной информации:\nпартия:\n"
                           "\n"
                           "    Поправка на сопротивления оснастки " + FormatOhms(0.25) + "\n" +
                           "    Поправка на емкость оснастки " + FormatFarads(5e-10) + "\n" +
                           "    Поправка на индуктивность оснастки " + FormatHenries(1e-6) + "\n" +
                           "    Ограничение напряжение омметра " + FormatVolts(2) + "\n" +
                           "    Ограничение тока омметра " + FormatAmps(0.001) + "\n" +
                           "    Ограничение напряжение мегомметра " + FormatVolts(500) + "\n";
    EXPECT_EQ(U(text), U(expected));
    ASSERT_NE(d6483, nullptr);
    // Loading also passes the corrections on to the main unit's data, where 0.25 ohm, 0.001 A and
    // 500 V must arrive unscaled.
    EXPECT_DOUBLE_EQ(d6483->fixtureR, 0.25);
    EXPECT_DOUBLE_EQ(d6483->ohmmeterMaxI, 0.001);
    EXPECT_DOUBLE_EQ(d6483->megohmmeterMaxU, 500.0);

    // Saved and loaded into a new record: the same text.
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("params", nullptr, &root);
    ASSERT_EQ(mp_->save(Program.steps[0], root), 0);
    EXPECT_STREQ(xmlelem_FindAttr(root, "areItogLogFull"), "1");
    // Only the presence of the attribute is checked; how its number is written is left open.
    EXPECT_STREQ(xmlelem_FindAttr(root, "RIZ_MAX_U") ? "set" : "", "set");
    // This record never joins the program's steps, so the test has to free it itself.
    StepRecord* copy = mp_->create(StepsHooks.stepTablePanel());
    ASSERT_NE(copy, nullptr);
    std::snprintf(copy->comment, sizeof copy->comment, "%s", "первый шаг");
    ASSERT_EQ(mp_->load(copy, root), 0);
    char again[8192] = "";
    mp_->describe(copy, again, sizeof again);
    EXPECT_EQ(U(again), U(text));
    // The editor shows it and reads it back unchanged.
    SetCurrentStep(copy);
    ASSERT_GT(mp_->show(copy), 0);
    // The result counts the fields that differ from the record: 0 here, 1 after one change and 2
    // after two in the checks below.
    EXPECT_EQ(mp_->readPanel(copy), 0);
    SetCurrentStep(nullptr);
    mp_->free(copy);
    xmldoc_Close(doc);

    // Multi-line template parameters survive the program file's text.
    {
        // Takes in the awkward forms at once: a comment line, a value over two lines closed with
        // ';;', and a question.
        const char* multi = "; заголовок\n<A>=одна\nдве;;\n<Q>?Номер партии;\n";
        StepRecord* m = mp_->create(StepsHooks.stepTablePanel());
        ASSERT_NE(m, nullptr);
        LoadMain("<params OKname=\"x\"/>");
        XmlElemHandle r0 = 0;
        XmlDocHandle d0 = xmldoc_Create("params", nullptr, &r0);
        StepRecord* first = Program.steps[0];
        // Loading from an empty element gives the new record the defaults, so the text set in the
        // editor is its one difference.
        ASSERT_EQ(mp_->load(m, r0), 0);
        xmldoc_Close(d0);
        // set the text through the editor, as a person would
        SetCurrentStep(m);
        int panel = mp_->show(m);
        int tl = 0;
        // Page 1 of the tab holds the template parameters; page 0 holds the protocol and summary
        // options.
        GetPanelHandleFromTabPage(panel, P_TAB, 1, &tl);
        ClearTextCtrl(tl, TLTAB_TXT, multi);
        EXPECT_EQ(mp_->readPanel(m), 1);
        SetCurrentStep(nullptr);
        XmlElemHandle r1 = 0;
        XmlDocHandle d1 = xmldoc_Create("params", nullptr, &r1);
        ASSERT_EQ(mp_->save(m, r1), 0);
        std::vector<char> printed(65536);
        // Passing the element from save to load directly would prove nothing here. XML readers
        // turn a bare newline inside an attribute into a space, so the line breaks survive only if
        // they are written as character references, and that shows only after printing and parsing
        // the text.
        ASSERT_GT(xmldoc_ToText(d1, 0, printed.data(), static_cast<int>(printed.size())), 0);
        xmldoc_Close(d1);
        XmlDocHandle d2 = xmldoc_FromText(printed.data(), 0);
        ASSERT_NE(d2, 0u) << U(printed.data());
        ASSERT_EQ(mp_->load(first, xmldoc_Root(d2)), 0);
        xmldoc_Close(d2);
        char described[4096] = "";
        mp_->describe(first, described, sizeof described);
        EXPECT_TRUE(Contains(described, std::string("    Параметры шаблона протокола:\n") + multi)) << U(described);
        mp_->free(m);
    }

    // Without the main unit the corrections are neither written nor read.
    if (instr6483 && instr6483->session && instr6483->close) instr6483->close(instr6483->session);
    ReleaseInstrumentsCfg();
    root = 0;
    doc = xmldoc_Create("params", nullptr, &root);
    ASSERT_EQ(mp_->save(Program.steps[0], root), 0);
    EXPECT_EQ(xmlelem_FindAttr(root, "R_DIFF"), nullptr);
    xmldoc_Close(doc);
}

TEST_F(ReportTest, TheEditorPanelShowsItsFieldsAndDimsTheSummaryControls) {
    LoadMain("<params OKname=\"Жгут-7\" areItogLog=\"1\" areItogLogFull=\"0\" ItogLogMode=\"1\" "
             "areItogLogTxt=\"0\" ItoglogTxt=\"партия:\" LogTemplVars=\"&lt;ИЗД&gt;=Блок 5;\"/>");
    StepRecord* s = Program.steps[0];
    SetCurrentStep(s);
    int p = mp_->show(s);
    ASSERT_GT(p, 0);
    char title[256] = "";
    GetPanelAttribute(p, ATTR_TITLE, title);
    EXPECT_EQ(U(title), U("Общие параметры"));
    int lt = 0, tl = 0;
    GetPanelHandleFromTabPage(p, P_TAB, 0, &lt);
    GetPanelHandleFromTabPage(p, P_TAB, 1, &tl);
    ASSERT_GT(lt, 0);
    ASSERT_GT(tl, 0);
    // Starting from -1, a call that fails to fill the variable cannot pass for either state.
    int dimmed = -1;
    GetCtrlAttribute(lt, LTAB_ITOGLOG_TXT, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);  // no additional information asked
    GetCtrlAttribute(lt, LTAB_ITOGLOG_FMODE, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    // "не вести" dims everything of the summary logs.
    ASSERT_EQ(UiTestChooseRingItem(lt, LTAB_ITOGLOG_TODO, 0), 0);
    for (int c : {LTAB_ITOGLOG_FMODE, LTAB_ITOGLOG_SN, LTAB_AREITOGLOG_TXT, LTAB_ITOGLOG_TXT}) {
        GetCtrlAttribute(lt, c, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 1) << c;
    }
    EXPECT_EQ(mp_->readPanel(s), 1);
    char text[4096] = "";
    mp_->describe(s, text, sizeof text);
    EXPECT_FALSE(Contains(text, "итоговый"));
    // Capacitance and current are shown in nF and mA and read back in farads and amperes.
    SetCtrlVal(p, P_C_DIFF, 2.5);
    SetCtrlVal(p, P_R_MAX_I, 20.0);
    EXPECT_EQ(mp_->readPanel(s), 2);
    XmlElemHandle root = 0;
    // Opened only now because save writes the corrections just when the main unit is present.
    OpenStation();
    XmlDocHandle doc = xmldoc_Create("params", nullptr, &root);
    mp_->save(s, root);
    EXPECT_DOUBLE_EQ(std::atof(xmlelem_FindAttr(root, "C_DIFF")), 2.5e-9);
    EXPECT_DOUBLE_EQ(std::atof(xmlelem_FindAttr(root, "R_MAX_I")), 0.02);
    xmldoc_Close(doc);

    // The panel as a person sees it: both pages rendered for a look.
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    std::string out = Cp1251Path(QRX_PNG_DIR) + "/stepMainParams.png";
    // The renderer works on the panel file itself, not on the panel opened above. Its output is
    // thrown away, so a failure prints the command to run by hand.
    std::string cmd = "'" + Utf8Path(QRX_UIRENDER) + "' '" + Utf8Path(QRX_PANELS_DIR) + "/stepMainParams.uir' P '" + SysDiskPath(out.c_str()) +
                      "' --all-pages > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    long size = 0;
    EXPECT_GT(FileExists(out.c_str(), &size), 0);
    // A rough lower limit, which tells a drawn panel from an empty picture.
    EXPECT_GT(size, 10000);
    SetCurrentStep(nullptr);
}

// ---- a run: protocol, summaries, passport -------------------------------------------------

TEST_F(ReportTest, ARunWritesTheProtocolBothSummariesAndThePassport) {
    OpenStation();
    // The same run is made twice, with plain and with encoded files. Each pass starts from a new
    // program with its own file name, so the second cannot find the files of the first.
    for (int encoded = 0; encoded < 2; ++encoded) {
        SCOPED_TRACE(encoded ? "encoded" : "plain");
        FreeTestProgramSteps();
        ASSERT_EQ(NewTestProgram(), 0);
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
        ResetOptions();
        LOG_ENCODE = encoded;
        PlaceProgram(encoded ? "жгут2.qrx" : "жгут.qrx");
        POSPRINT_TEMPL_FILE[0] = '\0';
        std::string passportTpl = WriteFile("pasport.tpl", "ПАСПОРТ КАЧЕСТВА\nИзделие: <OK_NAME>\nОшибок: <ERRORS>\n");
        std::snprintf(POSPRINT_TEMPL_FILE, sizeof POSPRINT_TEMPL_FILE, "%s", passportTpl.c_str());
        POSPRINT_SAVE = 1;
        POSPRINT_SAVEMODE = 3;  // the common data folder's DAdavizav and a folder of the options
        std::snprintf(POSPRINT_FOLDER, sizeof POSPRINT_FOLDER, "%s/pasporta", dir_.c_str());
        // The common folder is not covered by ResetOptions, so it is kept here and put back at the
        // end of the pass.
        std::string savedCommon = CommonDataFolder;
        std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s/common", dir_.c_str());
        POSPRINT_MSG_NOTNORM[0] = '\0';
        std::snprintf(POSPRINT_MSG_NOTNORM, sizeof POSPRINT_MSG_NOTNORM, "%s", "БРАК");
        LoadMain("<params OKname=\"Жгут-7\" areItogLog=\"1\" areItogLogFull=\"1\" ItogLogMode=\"1\" "
                 "LogLevel=\"2\"/>");
        Add("commentstep", "заметка");
        AddMeasuringStep();
        // The page templates beside the program: the plain summaries get their RTF forms.
        if (!encoded) ASSERT_EQ(LoadRtfTemplatesFrom(Cp1251Path(QRX_BIN_DIR).c_str()), 1);
        Run();
        // A fault gives the run the result 1; the run in norm further down ends with 0.
        ASSERT_EQ(LastStepResult, 1);
        EXPECT_EQ(allNotNorm, 1);

        std::string stem = dir_ + (encoded ? "/жгут2" : "/жгут");
        if (!encoded) {
            for (const char* tail : {".rtf", " ПОЛНЫЙ.rtf"}) {
                std::string rtf = ReadText(stem + tail);
                EXPECT_EQ(rtf.compare(0, 5, "{\\rtf"), 0) << U(stem + tail);
                // RTF writes letters outside ASCII as hexadecimal escapes of their Windows-1251
                // bytes, so the word "Цепь" has to be searched for in that form.
                EXPECT_TRUE(Contains(rtf, "\\'d6\\'e5\\'ef\\'fc 3-4")) << "the summary's lines, escaped";
            }
            // Drops the loaded state, so the page templates of the plain pass do not carry over
            // into the encoded one.
            RtfTemplatesState = 0;
        }
        std::string protocol = ReadText(stem + ".log");
        std::string summary = ReadText(stem + ".txt");
        std::string full = ReadText(stem + " ПОЛНЫЙ.txt");
        for (const std::string* f : {&protocol, &summary, &full}) {
            // Checks both directions: the marker must be there in the encoded pass and must be
            // absent in the plain one.
            EXPECT_EQ(f->compare(0, ENCODED_MARKER_LEN, ENCODED_MARKER) == 0, encoded == 1) << U(*f);
            if (encoded) {
                EXPECT_FALSE(Contains(*f, "Жгут-7")) << "readable as it stands";
            }
        }
        protocol = Decoded(protocol);
        summary = Decoded(summary);
        full = Decoded(full);
        const std::string head = "==================================================\n      Жгут-7\n";
        EXPECT_EQ(U(protocol.substr(0, head.size())), U(head));
        EXPECT_TRUE(Contains(protocol, std::string(", ") + ReportTemplateParams[TP_START_TIME].value + "\n"));
        // The program's path, its beginning cut when it is long (as the test's own folder may be).
        EXPECT_TRUE(Contains(protocol, "(файл:")) << U(protocol);
        EXPECT_TRUE(Contains(protocol, std::string(encoded ? "/жгут2.qrx" : "/жгут.qrx") + ", CRC32=00C0FFEE)\n"))
            << U(protocol);
        EXPECT_TRUE(Contains(protocol, "  Цепь 3-4: обрыв НЕНОРМА\n"));
        // "В протокол только ошибки": the line in norm only in the full summary.
        EXPECT_FALSE(Contains(protocol, "норма\n"));
        // The search is case-sensitive, so the lower-case "норма" does not match the "НЕНОРМА" of
        // the fault line, which has to stay.
        EXPECT_FALSE(Contains(summary, "норма\n"));
        EXPECT_TRUE(Contains(full, "  Цепь 1-2: 0.10 Ом норма\n"));
        const std::string closing = "       Исполнение программы завершено\n"
                                    "__________________________________________________\n"
                                    "НЕНОРМ - 1 в 1 проверке\n"
                                    "__________________________________________________\n";
        for (const std::string* f : {&protocol, &summary, &full}) EXPECT_TRUE(Contains(*f, closing)) << U(*f);
        // The short summary follows the protocol's level; only the full one keeps the lines in
        // norm.
        EXPECT_EQ(U(summary), U(protocol));
        EXPECT_STREQ(ReportTemplateParams[TP_RESULT].value, "не соответствует");

        // The passport: its folder, its name with the start date and time.
        char* path = MakePassportPath(POSPRINT_FOLDER);
        std::string passportPath = path;
        // The folder is skipped, so this looks at the file name alone: the colons of the start
        // time must have been replaced there.
        EXPECT_FALSE(Contains(passportPath.substr(std::strlen(POSPRINT_FOLDER) + 1), ":"));
        std::string passport = ReadText(passportPath);
        // This template has no <RESULT>, so the message for a faulty unit is added at the end
        // after an empty line.
        EXPECT_EQ(U(passport), U("ПАСПОРТ КАЧЕСТВА\nИзделие: Жгут-7\nОшибок: 1\n\nБРАК\n")) << U(passportPath);
        std::string raw;
        ASSERT_EQ(SysReadWholeFile(passportPath.c_str(), &raw, 0), 0);
        EXPECT_TRUE(Contains(raw, "\r\n"));  // written in text mode
        std::string dadavizav = std::string(CommonDataFolder) + "/DAdavizav";
        EXPECT_EQ(ReadText(MakePassportPath(dadavizav.c_str())), passport);
        std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", savedCommon.c_str());
    }
}

TEST_F(ReportTest, TheSummaryLogNameCarriesTheSerialNumberAndTheStartTime) {
    OpenStation();
    PlaceProgram();
    // With ItogLogMode 0 the summary's name also carries the start date and time; the tests with
    // mode 1 find it under the program's name alone.
    LoadMain("<params OKname=\"Жгут\" areItogLog=\"0\" areItogLogFull=\"1\" ItogLogMode=\"0\" areItogLogSN=\"1\"/>");
    // The popup asks for the serial number; OK is pressed by the pump.
    static int panelSeen = 0;
    panelSeen = 0;
    WhenInfoPopupShows([](int top) {
        panelSeen = top;
        SetCtrlVal(top, ILP_2_SN, "A/7*:1");
        UiTestClick(top, ILP_2_OK);
    });
    Run();
    ASSERT_GT(panelSeen, 0);
    // '/' and '*' cannot stay in a file name and become '_', while the colon of the serial number
    // is kept. The parameter itself holds the changed text, so the protocol shows the same number
    // as the file name.
    EXPECT_STREQ(ReportTemplateParams[TP_OK_SERNUM].value, "A_7_:1");
    std::string date = ReportTemplateParams[TP_START_DATE].value;
    std::string time = ReportTemplateParams[TP_START_TIME].value;
    // In the start time, unlike in the serial number, the colons do become '_'.
    for (char& c : time)
        if (c == ':') c = '_';
    std::string expected = dir_ + "/жгут A_7_:1 (" + date + " " + time + ") ПОЛНЫЙ.txt";
    EXPECT_EQ(U(FullSummaryLogPath), U(expected));
    EXPECT_STREQ(SummaryLogPath, "");  // only the full summary
    EXPECT_TRUE(Contains(ReadText(expected), "      Серийный номер: A_7_:1\n"));
}

TEST_F(ReportTest, CancellingTheInformationPopupKeepsNoSummaryLogs) {
    OpenStation();
    PlaceProgram();
    LoadMain("<params OKname=\"Жгут\" areItogLog=\"1\" ItogLogMode=\"1\" areItogLogTxt=\"1\" ItoglogTxt=\"партия\"/>");
    // Cancelling drops only the summary logs: the run goes on and its protocol is still written.
    WhenInfoPopupShows([](int top) { UiTestClick(top, ILP_CANCEL); });
    Rec("измерение");  // a check in norm
    Run();
    EXPECT_EQ(LastStepResult, 0);
    EXPECT_STREQ(SummaryLogPath, "");
    EXPECT_EQ(FileExists((dir_ + "/жгут.txt").c_str(), nullptr), 0);
    EXPECT_TRUE(Contains(ReadText(dir_ + "/жгут.log"), "Все проверки в норме.\n"));
}

TEST_F(ReportTest, TheHeaderCarriesTheCommentAndTheAnswerCutToItsBuffer) {
    OpenStation();
    PlaceProgram();
    LoadMain("<params OKname=\"Жгут\" LogComment=\"1\" areItogLog=\"1\" ItogLogMode=\"1\" "
             "areItogLogTxt=\"1\">первая строка&#10;&#10;третья строка</params>");
    WhenInfoPopupShows([](int top) {
        // Longer than the answer's buffer on purpose: 1023 characters and the closing zero make
        // 1024 bytes.
        std::string answer(3000, 'z');
        ClearTextCtrl(top, ILP_TEXTBOX, answer.c_str());
        UiTestClick(top, ILP_OK);
    });
    Run();
    EXPECT_EQ(std::strlen(ReportTemplateParams[TP_OK_LOGTXT].value), 1023u);
    std::string protocol = ReadText(dir_ + "/жгут.log");
    // The empty line inside the comment must survive into the header.
    EXPECT_TRUE(Contains(protocol, "      Жгут\nпервая строка\n\nтретья строка\n")) << U(protocol);
    EXPECT_TRUE(Contains(protocol, "==================================================\n" + std::string(1023, 'z') + "\n"));
    EXPECT_EQ(ReadText(dir_ + "/жгут.txt"), protocol);
}

TEST_F(ReportTest, ALongProgramPathIsShortenedFromTheFront) {
    std::snprintf(Program.path, sizeof Program.path, "%s",
                  "/srv/programs/harness-family-0001/variant-0002/revision-0003/жгут-основной.qrx");
    ASSERT_GT(std::strlen(Program.path), 60u);
    LoadMain("<params OKname=\"Жгут\" areItogLog=\"0\"/>");
    Run();
    std::string shortPath = ReportTemplateParams[TP_OK_FNAME].value;
    // Whole folders are cut from the front until the path fits into 60 characters. What remains
    // takes 48 with the dots; keeping "/harness-family-0001" as well would make 68.
    EXPECT_EQ(U(shortPath), U("...") + U("/variant-0002/revision-0003/жгут-основной.qrx"));
    EXPECT_LE(shortPath.size(), 60u);
    // The root matches although its case differs, and the path is then shown relative to it. The
    // remaining 64 characters are shown whole, without dots.
    std::snprintf(OK_FILES_ROOT, sizeof OK_FILES_ROOT, "%s", "/SRV/programs");
    Run();
    EXPECT_EQ(U(ReportTemplateParams[TP_OK_FNAME].value),
              U("harness-family-0001/variant-0002/revision-0003/жгут-основной.qrx"));
    // ResetOptions does not touch this setting, so the test clears it itself.
    OK_FILES_ROOT[0] = '\0';
}

// A run that did not end normally is never reported as conforming.
TEST_F(ReportTest, TheVerdictOfAStoppedOrFailedRunIsNotConforming) {
    struct Case {
        const char* name;
        std::function<int(const std::string&)> action;
        const char* result;
        const char* line;
    };
    // None of the three runs counts a fault and each step returns 0, so the verdict has to come
    // from the stop request or the error text. "Ошибок 0" beside "не соответствует" is the
    // expected pair.
    const Case cases[] = {
        {"normal", [](const std::string&) { return 0; }, "соответствует", "Итог: соответствует"},
        {"stopped", [](const std::string&) { StopRequested = 1; return 0; }, "не соответствует",
         "Итог: не соответствует"},
        {"error", [](const std::string&) { ExecErrorText.Set("сбой"); return 0; }, "не соответствует",
         "Итог: не соответствует"},
    };
    OpenStation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeTestProgramSteps();
        ASSERT_EQ(NewTestProgram(), 0);
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
        PlaceProgram();
        std::string tpl = WriteFile("run.tpl", "<OK_NAME>\n<PROGRAM_ACTIONS>\nИтог: <RESULT>\nОшибок <ERRORS>\n");
        LoadMain("<params OKname=\"Жгут\" areItogLog=\"0\" LogTemplVars=\"ШАБЛОН=" + tpl + "\"/>");
        RecAction = c.action;
        Rec("шаг");
        // The three cases write to the same name, so the old protocol is removed; a line from an
        // earlier case could otherwise satisfy the check.
        std::remove((dir_ + "/жгут.log").c_str());
        Run();
        EXPECT_STREQ(ReportTemplateParams[TP_RESULT].value, c.result);
        std::string protocol = ReadText(dir_ + "/жгут.log");
        EXPECT_TRUE(Contains(protocol, std::string(c.line) + "\nОшибок 0\n")) << U(protocol);
    }
    // The same without a template: the stopped run says so, no fault-free sentence.
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    SetCtrlVal(MainPanel, MP_SIMULATE, 0);
    PlaceProgram();
    LoadMain("<params OKname=\"Жгут\" areItogLog=\"0\"/>");
    RecAction = [](const std::string&) { StopRequested = 1; return 0; };
    Rec("шаг");
    std::remove((dir_ + "/жгут.log").c_str());
    Run();
    std::string protocol = ReadText(dir_ + "/жгут.log");
    EXPECT_TRUE(Contains(protocol, "       Исполнение программы прервано !!!\n")) << U(protocol);
    EXPECT_FALSE(Contains(protocol, "Все проверки в норме."));
}

TEST_F(ReportTest, TheClosingLinesFollowTheFaultsAndTheOptions) {
    struct Case {
        int notNorm, badTests, stopped, errors;
        const char* allNorm;
        std::vector<std::string> expected;
    };
    const std::string sep = ReportSeparator;
    // The faulty rows differ in the count of failed checks: 5 in 2 gives the plural "проверках",
    // while a count of 0 leaves that part out. A message from the options replaces the built-in
    // sentence, and an error code of -1 adds the line about a failed execution.
    const Case cases[] = {
        {0, 0, 0, 0, "", {"       Исполнение программы завершено\n", sep, "Все проверки в норме.\n", sep}},
        {0, 0, 0, 0, "ГОДЕН", {"ГОДЕН\n"}},
        {5, 2, 0, 5, "", {"НЕНОРМ - 5 в 2 проверках\n"}},
        {1, 0, 0, 1, "", {"НЕНОРМ - 1\n"}},
        {0, 0, 1, -1, "", {"       Исполнение программы прервано !!!\n", "ошибка процесса исполнения!"}},
    };
    for (const Case& c : cases) {
        std::string log = dir_ + "/closing.log";
        std::remove(log.c_str());
        // The closing lines are tested without a run: the test opens the protocol file and sets
        // the counters that a run would have left.
        RunProtocolFile = SysFopen(log.c_str(), "a");
        ASSERT_NE(RunProtocolFile, nullptr);
        ProtocolLevel = 1;
        allNotNorm = c.notNorm;
        numBadTests = c.badTests;
        StopRequested = c.stopped;
        hw_errors = 0;
        std::snprintf(RES_MSG_ALLNORM, sizeof RES_MSG_ALLNORM, "%s", c.allNorm);
        LogRunSummary(c.errors);
        CloseRunLogFile();
        std::string text = ReadText(log);
        std::string joined;
        for (const std::string& e : c.expected) {
            EXPECT_TRUE(Contains(text, e)) << U(e) << " in\n" << U(text);
            joined += e;
        }
        // Only the row that lists four parts gives the complete closing block, so only there must
        // the parts follow each other directly; in the other rows different lines may stand
        // between them.
        if (c.expected.size() == 4) {
            EXPECT_TRUE(Contains(text, joined)) << U(text);
        }
    }
    // These counters are globals that later tests would otherwise start with.
    StopRequested = 0;
    allNotNorm = 0;
    numBadTests = 0;
}

// ---- the passport on paper and the receipt printer ------------------------------------------

TEST_F(ReportTest, ThePassportPrintsToPdfAndTheReceiptPrinterGetsItsCut) {
    // Calls the passport writer directly, so the parameters and messages that a run would fill are
    // set by hand.
    PlaceProgram();
    PassportTemplateText = static_cast<char*>(MemAlloc(MEM_HERE, 128));
    std::strcpy(PassportTemplateText, "ПАСПОРТ <OK_NAME>\nИтог: <RESULT>\n");
    SetStdTemplateParam(TP_OK_NAME, "Жгут-7");
    std::snprintf(POSPRINT_MSG_ALLNORM, sizeof POSPRINT_MSG_ALLNORM, "%s", "ГОДЕН");
    std::string pdf = dir_ + "/pasport.pdf";
    // Sends the print job to a PDF file, which pdftotext can turn back into text.
    SetPrintOutputFile(pdf.c_str());
    WriteQualityPassport(0, 1, 0);
    std::string txt = dir_ + "/pasport.txt";
    std::string cmd = "pdftotext -layout '" + SysDiskPath(pdf.c_str()) + "' '" + SysDiskPath(txt.c_str()) + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string paper = ReadText(txt);
    // pdftotext writes UTF-8.
    EXPECT_TRUE(Contains(paper, U("ПАСПОРТ Жгут-7"))) << paper;
    // Here the template does name <RESULT>, so the message from the options appears in its place.
    EXPECT_TRUE(Contains(paper, U("Итог: ГОДЕН"))) << paper;

    // The receipt printer: the page, then the feed and cut as a raw job.
    std::string queue = dir_ + "/pos.raw";
    std::snprintf(PosPrinterName, sizeof PosPrinterName, "file://%s", queue.c_str());
    std::string pdf2 = dir_ + "/receipt.pdf";
    SetPrintOutputFile(pdf2.c_str());
    WriteQualityPassport(1, 1, 0);
    std::string raw;
    ASSERT_EQ(SysReadWholeFile(queue.c_str(), &raw, 0), 0);
    // The length 5 is given because the last byte is zero; taken as an ordinary C string, the
    // literal would lose it.
    EXPECT_EQ(raw, std::string("\x0A\x0A\x1D\x56\x00", 5));
    long size = 0;
    EXPECT_GT(FileExists(pdf2.c_str(), &size), 0);
    // Filled beforehand, so an empty result proves that the call wrote the name.
    char printer[512] = "x";
    GetPrintAttribute(ATTR_PRINTER_NAME, printer);
    EXPECT_STREQ(printer, "") << "the printer chosen before is chosen again";
    // A queue that does not exist gets no cut and says so.
    EXPECT_EQ(PosPrinterFeedCut("QRX_no_such_queue"), -1);
    EXPECT_EQ(PosPrinterFeedCut(""), -1);
}

TEST_F(ReportTest, ThePassportFollowsTheSaveAndPrintOptions) {
    OpenStation();
    PlaceProgram();
    std::string tpl = WriteFile("p.tpl", "П <OK_NAME>\n");
    std::string folder = dir_ + "/pp";
    struct Case {
        int save, level, faults;
        bool saved;
        int printed;
    };
    // POSPRINT_SAVE 1 saves a passport, while 2 does not when there are faults. POSPRINT_LEVEL 0
    // prints nothing, 1 prints even with a fault, and 2 prints only a run without faults. The
    // fourth and fifth rows differ just in the fault count, 1 against 0, and so in the printing.
    const Case cases[] = {
        {1, 0, 0, true, 0}, {2, 0, 1, false, 0}, {2, 1, 1, false, 1}, {0, 2, 1, false, 0}, {0, 2, 0, false, 1},
    };
    int job = 0;
    for (const Case& c : cases) {
        FreeTestProgramSteps();
        ASSERT_EQ(NewTestProgram(), 0);
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
        PlaceProgram();
        std::snprintf(POSPRINT_TEMPL_FILE, sizeof POSPRINT_TEMPL_FILE, "%s", tpl.c_str());
        std::snprintf(POSPRINT_FOLDER, sizeof POSPRINT_FOLDER, "%s", folder.c_str());
        POSPRINT_SAVEMODE = 2;
        POSPRINT_SAVE = c.save;
        POSPRINT_LEVEL = c.level;
        // Each case prints to a file of its own, so an existing PDF can only come from that case.
        std::string pdf = dir_ + "/job" + std::to_string(++job) + ".pdf";
        SetPrintOutputFile(pdf.c_str());
        LoadMain("<params OKname=\"Жгут\" areItogLog=\"0\"/>");
        int faults = c.faults;
        // The count is captured by value in the step's action, which stands in for a measuring
        // step that finds that many faults.
        RecAction = [faults](const std::string&) {
            notNorm += faults;
            return 0;
        };
        Rec("шаг");
        // The passport folder is emptied before the run, so a passport from the case before cannot
        // be taken for this one's.
        std::system(("rm -rf '" + SysDiskPath(folder.c_str()) + "'").c_str());
        Run();
        EXPECT_EQ(FileExists(MakePassportPath(folder.c_str()), nullptr) > 0, c.saved) << c.save << c.level;
        EXPECT_EQ(FileExists(pdf.c_str(), nullptr) > 0, c.printed == 1) << c.save << c.level;
    }
}

}  // namespace
