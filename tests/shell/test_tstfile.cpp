// Test-program files: what is written (CR LF, the checksum an independent
// CRC-32 confirms), what is read back, and the files refused or left alone.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include "shell_test_util.h"
#include "../child_run.h"
#include "stepComment.h"
#include "script/Script.h"
#include "steps_uut/StepsUut.h"
#include "platform/sys/bounds.h"
#include "platform/sys/cp1251.h"
#include "test_paths.h"
#include "small_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <cstdlib>
#include <cstring>

namespace {

class TstFileTest : public ShellTest {};

StepRecord* AddStep(const char* key, const char* comment, uint32_t flags = 0) {
    StepTypeMethods* t = FindStepType(key);
    if (!t || !t->create) return nullptr;
    StepRecord* s = t->create(StepTablePanel());
    if (!s) return nullptr;
    std::snprintf(s->comment, sizeof s->comment, "%s", comment);
    s->flags = flags;
    Program.steps[Program.stepCount++] = s;
    return s;
}

// A small program of every flow type, flags and comments of all kinds.
void MakeProgram() {
    ASSERT_EQ(NewTestProgram(), 0);
    ASSERT_NE(AddStep("commentstep", "Начало <проверки> & \"кавычки\""), nullptr);
    ASSERT_NE(AddStep("label", "Метка", STEP_FLAG_BREAKPOINT), nullptr);
    StepRecord* jump = AddStep("gotostep", "Переход", STEP_FLAG_COMMENTED);
    ASSERT_NE(jump, nullptr);
    // The jump's own fields go through its save and load slots.
    StepTypeMethods* t = FindStepType("gotostep");
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("p", nullptr, &root);
    xmlelem_SetAttr(root, "label", "Метка");
    xmlelem_SetAttr(root, "cond", "$$x > 1");
    t->load(jump, root);
    xmldoc_Close(doc);
}

struct StepImage {
    std::string key, comment, params;
    uint32_t flags;
    bool operator==(const StepImage&) const = default;
};

std::vector<StepImage> Image() {
    std::vector<StepImage> out;
    for (int i = 0; i < Program.stepCount; ++i) {
        StepRecord* s = Program.steps[i];
        StepTypeMethods* t = FindStepType(s->typeKey);
        XmlElemHandle root = 0;
        XmlDocHandle doc = xmldoc_Create("params", nullptr, &root);
        if (t->save) t->save(s, root);
        int n = xmldoc_TextLen(doc, 0);
        std::string text(n, '\0');
        xmldoc_ToText(doc, 0, text.data(), n);
        xmldoc_Close(doc);
        out.push_back({s->typeKey, s->comment, text, s->flags});
    }
    return out;
}

TEST_F(TstFileTest, SavedAndReadBackTheStepsAreTheSameAndTheBytesAreCrLfWithAConfirmedCrc) {
    MakeProgram();
    std::vector<StepImage> before = Image();
    std::string path = Temp("same.qrx");
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    ASSERT_EQ(SaveTestProgram(buf), 0);
    EXPECT_STREQ(buf, path.c_str());
    std::string bytes = Bytes(path);
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"?>\r\n<VIR6483 CRC32=\"", 0), 0u) << bytes.substr(0, 80);
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') {
            ++lf;
            if (i > 0 && bytes[i - 1] == '\r') ++crlf;
        }
    EXPECT_GT(lf, 5u);
    EXPECT_EQ(lf, crlf) << "every line ends in CR LF";
    EXPECT_EQ(ProgramCrcText, PythonCrc(path));
    EXPECT_NE(bytes.find("<history>"), std::string::npos);

    FreeTestProgram();
    ASSERT_EQ(LoadTestProgram(path.c_str(), 0), 0) << PopupTexts();
    EXPECT_TRUE(popups_->Shown().empty()) << PopupTexts();
    EXPECT_EQ(Image(), before);
    EXPECT_EQ(ProgramHistoryCount, 1);
    EXPECT_EQ(OperatorMode, 0) << "a file saved for editing opens for editing";
}

// The print of two steps of types this program does not know, as a newer
// station's writer would put them among the others (CR LF, the root's depth).
std::string UnknownStepsPrint() {
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("VIR6483", nullptr, &root);
    XmlElemHandle a = xmlelem_AddElem(doc, root, "step");
    xmlelem_SetAttr(a, "steptag", "testlegacy7");
    xmlelem_SetAttr(a, "flags", "0");
    xmlelem_SetAttr(a, "comment", "Топология <X1> & \"кавычки\"");
    XmlElemHandle pa = xmlelem_AddElem(doc, a, "params");
    xmlelem_SetAttr(pa, "alg", "2");
    xmlelem_SetAttr(pa, "list", "X1:1;X1:2");
    XmlElemHandle pair = xmlelem_AddElem(doc, pa, "pair");
    xmlelem_SetAttr(pair, "a", "X1:1");
    xmlelem_SetAttr(pair, "b", "X2:7");
    xmlelem_SetText(xmlelem_AddElem(doc, pa, "note"), "цепь 1\nцепь 2");
    XmlElemHandle b = xmlelem_AddElem(doc, root, "step");
    xmlelem_SetAttr(b, "steptag", "futurestep");
    xmlelem_SetAttr(b, "flags", "256");
    xmlelem_SetAttr(b, "comment", "Новый тип");
    xmlelem_SetAttr(b, "extra", "x");
    xmlelem_SetText(xmlelem_AddElem(doc, b, "params"), "команды;\n");
    int n = xmldoc_TextLen(doc, 1);
    std::string text(static_cast<size_t>(n) + 1, '\0');
    xmldoc_ToText(doc, 1, text.data(), n);
    text.resize(static_cast<size_t>(n));
    xmldoc_Close(doc);
    const size_t from = text.find("<step"), to = text.rfind("</VIR6483>");
    std::string crlf;
    for (char c : text.substr(from, to - from)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // From the first step's indentation on.
    size_t indent = text.rfind('\n', from);
    return text.substr(indent + 1, from - indent - 1) + crlf;
}

TEST_F(TstFileTest, StepsOfUnknownTypesAreKeptShownDimmedAndWrittenBackByteForByte) {
    MakeProgram();
    std::string saved = Temp("known.qrx");
    Save(saved);
    // The two unknown steps go between the label and the jump.
    std::string bytes = Bytes(saved);
    const size_t jump = bytes.find("<step steptag=\"gotostep\"");
    ASSERT_NE(jump, std::string::npos);
    const size_t lineStart = bytes.rfind('\n', jump) + 1;
    bytes.insert(lineStart, UnknownStepsPrint());
    std::string input = Temp("unknown.qrx");
    Write(input, bytes);
    Restamp(input);

    FreeTestProgram();
    popups_->Answer(1).Answer(1);
    ASSERT_EQ(LoadTestProgram(input.c_str(), 0), 0) << PopupTexts();
    std::vector<std::string> shown;
    for (const UiPopupRequest& r : popups_->Shown()) shown.push_back(r.text);
    ASSERT_EQ(shown.size(), 2u) << PopupTexts();
    EXPECT_EQ(shown[0].rfind("Неизвестный тип проверки: testlegacy7\n", 0), 0u);
    EXPECT_EQ(shown[1].rfind("Неизвестный тип проверки: futurestep\n", 0), 0u);
    int first = -1;
    for (int i = 0; i < Program.stepCount && first < 0; ++i)
        if (IsUnknownStep(Program.steps[i])) first = i;
    ASSERT_GE(first, 1);
    ASSERT_LT(first + 2, Program.stepCount);
    StepRecord* a = Program.steps[first];
    StepRecord* b = Program.steps[first + 1];
    ASSERT_TRUE(IsUnknownStep(b));
    EXPECT_STREQ(Program.steps[first - 1]->typeKey, "label");
    EXPECT_STREQ(Program.steps[first + 2]->typeKey, "gotostep");
    EXPECT_STREQ(a->comment, "Топология <X1> & \"кавычки\"");
    EXPECT_EQ(b->flags, uint32_t(STEP_FLAG_BREAKPOINT));

    // Shown in the step table with the text and the tag, dimmed.
    RefreshStepTable();
    for (int row : {first + 1, first + 2}) {
        char title[256] = "";
        GetTableCellVal(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, row), title);
        EXPECT_EQ(std::string(title), row == first + 1 ? "Неизвестный тип проверки: testlegacy7"
                                                       : "Неизвестный тип проверки: futurestep");
        EXPECT_EQ(StepTableRowColor(row), 0xC0C0C0) << row;
    }
    EXPECT_NE(StepTableRowColor(first), 0xC0C0C0);
    // Its description says what it is; its run is an execution error.
    StepTypeMethods* t = FindStepType(a->typeKey);
    ASSERT_NE(t, nullptr);
    std::string text(4096, '\0');
    t->describe(a, text.data(), text.size());
    EXPECT_NE(std::string(text.c_str()).find("Неизвестный тип проверки: testlegacy7\n"), std::string::npos);

    // A run goes as far as the first of them and stops there with its
    // message, an execution error (the breakpoint of the label aside).
    const int32_t breakpoints = BreakpointsOn;
    BreakpointsOn = 0;
    SetMainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL, 1);
    LastFinishTime = -10.0;
    mp_Start(MainPanel, MP_START, EVENT_COMMIT, nullptr, 0, 0);
    BreakpointsOn = breakpoints;
    EXPECT_EQ(RunStepIndex, first);
    EXPECT_EQ(LastStepResult, -1);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_STREQ(StatusText, "Неизвестный тип проверки: testlegacy7");
    StopRequested = 0;

    // Saved again, the unknown elements stand as they were read.
    std::string out = Temp("again.qrx");
    Save(out);
    std::string cmd = std::string("python3 '") + Cp1251Path(QRX_SHELL_TEST_DIR) + "/unknown_steps.py' '" + input + "' '" + out +
                      "' testlegacy7 futurestep > '" + Temp("py.txt") + "' 2>&1";
    EXPECT_EQ(Shell(cmd.c_str()), 0) << Bytes(Temp("py.txt"));
    DeleteFile(Temp("py.txt").c_str());
    EXPECT_EQ(ProgramCrcText, PythonCrc(out));

    // A change of the step table's marks is written; the rest stays.
    b->flags = STEP_FLAG_COMMENTED;
    Save(out);
    FreeTestProgram();
    popups_->Answer(1).Answer(1);
    ASSERT_EQ(LoadTestProgram(out.c_str(), 0), 0) << PopupTexts();
    ASSERT_TRUE(IsUnknownStep(Program.steps[first + 1]));
    EXPECT_EQ(Program.steps[first + 1]->flags, uint32_t(STEP_FLAG_COMMENTED));
    EXPECT_NE(Bytes(out).find("extra=\"x\""), std::string::npos);
}

TEST_F(TstFileTest, AChangedByteIsRefusedAndTheOpenProgramStays) {
    MakeProgram();
    std::string path = Temp("changed.qrx");
    Save(path);
    std::string bytes = Bytes(path);
    size_t at = bytes.find(cp1251::ToUtf8("Метка"));  // a byte inside the checked range
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1] ^= 0x01;
    Write(path, bytes);
    StepRecord* open = Program.steps[1];
    int count = Program.stepCount;
    popups_->Answer(1).Answer(1);
    EXPECT_EQ(LoadTestProgram(path.c_str(), 0), -1);
    ASSERT_EQ(popups_->Shown().size(), 2u) << PopupTexts();
    EXPECT_EQ(popups_->Shown()[0].text,
              "ВНИМАНИЕ!\n\nКонтрольная сумма файла некорректна!\n\nФайл поврежден или несанкционированно изменен!\n");
    EXPECT_EQ(popups_->Shown()[1].text, "Несанкционированно измененный Файл с паролем\nне может быть открыт!\n");
    EXPECT_EQ(Program.stepCount, count);
    EXPECT_EQ(Program.steps[1], open);
    EXPECT_EQ(Bytes(path), bytes) << "a refused file is not rewritten";
}

TEST_F(TstFileTest, FilesWithoutAChecksumOrWithABadOneAreNeverMadeGoodByTheMark) {
    // No password: a wrong checksum is a warning, the file opens, and the
    // mark is not added (it would stamp a right checksum on a changed file).
    std::string text = "<?xml version=\"1.0\"?>\r\n<VIR6483 CRC32=\"00000000\" Password=\"\">\r\n"
                       "<step steptag=\"mainparams\" flags=\"0\" comment=\"\"><params/></step>\r\n</VIR6483>\r\n";
    std::string bad = Temp("bad.qrx");
    Write(bad, text);
    popups_->Answer(1);
    EXPECT_EQ(LoadTestProgram(bad.c_str(), 0), 0);
    EXPECT_EQ(popups_->Shown().size(), 1u) << PopupTexts();
    EXPECT_EQ(Bytes(bad), text);

    // No checksum at all: refused, whatever the file's date.
    std::string none = Temp("none.qrx");
    Write(none, "<?xml version=\"1.0\"?>\r\n<VIR6483 Password=\"\">\r\n"
                "<step steptag=\"mainparams\" flags=\"0\" comment=\"\"><params/></step>\r\n</VIR6483>\r\n");
    ASSERT_EQ(SetFileDateTo2005(none), 0);
    popups_->Answer(1);
    EXPECT_EQ(LoadTestProgram(none.c_str(), 0), -1);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[1].text,
              "Файл имеет неверный формат или несанкционированно изменен!\nФайл не может быть открыт!\n");
}

TEST_F(TstFileTest, TheMarkIsAddedAfterTheCheckNeverToAReadOnlyFileNorOverASavedZero) {
    MakeProgram();
    std::string path = Temp("mark.qrx");
    Save(path);
    std::string saved = Bytes(path);
    ASSERT_EQ(saved.find("enableMM"), std::string::npos) << "a file saved for editing has no mark";

    // Read-only: opened, never rewritten.
    ASSERT_EQ(SetFileAttrs(path.c_str(), 1, -1, -1, -1), 0);
    EXPECT_EQ(LoadTestProgram(path.c_str(), 0), 0) << PopupTexts();
    EXPECT_EQ(Bytes(path), saved);
    ASSERT_EQ(SetFileAttrs(path.c_str(), 0, -1, -1, -1), 0);

    // Writable: marked enableMM="1" as the last root attribute, checksum right.
    EXPECT_EQ(LoadTestProgram(path.c_str(), 0), 0) << PopupTexts();
    std::string marked = Bytes(path);
    size_t tagEnd = marked.find('>', marked.find("<VIR6483"));
    EXPECT_NE(marked.substr(0, tagEnd).find(" enableMM=\"1\""), std::string::npos) << marked.substr(0, tagEnd);
    EXPECT_EQ(ProgramCrcText, PythonCrc(path));
    EXPECT_TRUE(popups_->Shown().empty()) << PopupTexts();

    // A saved enableMM="0" stays as it is.
    std::string zero = marked;
    zero.replace(zero.find("enableMM=\"1\""), 12, "enableMM=\"0\"");
    Write(path, zero);
    Restamp(path);
    zero = Bytes(path);
    EXPECT_EQ(LoadTestProgram(path.c_str(), 0), 0) << PopupTexts();
    EXPECT_EQ(Bytes(path), zero);
}

TEST_F(TstFileTest, TooManyStepsOrARecordThatCannotBeMadeRefuseTheFileAndKeepTheProgram) {
    MakeProgram();
    std::vector<StepImage> before = Image();
    StepRecord* first = Program.steps[0];
    std::string text = "<?xml version=\"1.0\"?>\r\n<VIR6483 CRC32=\"        \" Password=\"\">\r\n";
    for (int i = 0; i <= PROGRAM_STEP_MAX; ++i)
        text += "<step steptag=\"label\" flags=\"0\" comment=\"L\"><params/></step>\r\n";
    text += "</VIR6483>\r\n";
    std::string many = Temp("many.qrx");
    Write(many, text);
    Restamp(many);
    popups_->Answer(1);
    EXPECT_EQ(LoadTestProgram(many.c_str(), 0), -1);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_NE(popups_->Shown()[0].text.find("4096"), std::string::npos) << PopupTexts();
    EXPECT_EQ(Program.steps[0], first);
    EXPECT_EQ(Image(), before);

    // The type "nullrec" cannot make its record.
    std::string failing = Temp("failing.qrx");
    Write(failing, "<?xml version=\"1.0\"?>\r\n<VIR6483 CRC32=\"        \" Password=\"\">\r\n"
                   "<step steptag=\"label\" flags=\"0\" comment=\"A\"><params/></step>\r\n"
                   "<step steptag=\"nullrec\" flags=\"0\" comment=\"B\"><params/></step>\r\n</VIR6483>\r\n");
    Restamp(failing);
    popups_->Answer(1);
    EXPECT_EQ(LoadTestProgram(failing.c_str(), 0), -1);
    ASSERT_EQ(popups_->Shown().size(), 2u) << PopupTexts();
    EXPECT_NE(popups_->Shown()[1].text.find("nullrec"), std::string::npos) << PopupTexts();
    EXPECT_EQ(Image(), before);
    EXPECT_TRUE(CheckHeap());
}

// A broken file (cut short, in UTF-16, nested a million deep, with a NUL,
// without steps, with a foreign element among them, a bad or no checksum,
// larger than a program may be) says what broke and where, as the parser
// found it; the program on screen stays as it was, its edits, path and
// title included. Each open in a child whose memory is watched.
TEST_F(TstFileTest, ABrokenFileSaysWhyAndTheProgramOnScreenStaysWithItsEdits) {
    MakeProgram();
    const std::string keep = Temp("keep.qrx");
    Save(keep);
    const std::string saved = Bytes(keep);
    ASSERT_EQ(LoadTestProgram(keep.c_str(), 0), 0) << PopupTexts();
    std::snprintf(Program.path, sizeof Program.path, "%s", keep.c_str());
    SetProgramTitle();
    SetCurrentStep(Program.steps[1]);
    ShowCurrentStepPanel();
    ASSERT_GT(CurrentStepPanel, 0);
    ResetTextBox(CurrentStepPanel, COMMENTP_TEXTBOX, "набранный текст\n");
    const std::string title = MainTitle, crc = ProgramCrcText;
    // The program on screen, as the child that opened the file sees it: its
    // steps, path, title, checksum, whether it is changed, its step's text
    // and the text of the editor shown when that is the step's own.
    auto onScreen = [] {
        char kept[4096] = "";
        FindStepType(Program.steps[1]->typeKey)->describe(Program.steps[1], kept, sizeof kept);
        return std::to_string(Program.stepCount) + "\x1e" + Program.path + "\x1e" + MainTitle + "\x1e" +
               ProgramCrcText + "\x1e" + (Program.modified > 0 ? "modified" : "unmodified") + "\x1e" + kept + "\x1e" +
               (CurrentStep == Program.steps[1] && CurrentStepPanel > 0
                    ? UiTestCtrlValText(CurrentStepPanel, COMMENTP_TEXTBOX)
                    : std::string("another editor"));
    };
    auto split = [](const std::string& text, char mark) {
        std::vector<std::string> parts;
        for (size_t at = 0; at <= text.size();) {
            const size_t end = std::min(text.find(mark, at), text.size());
            parts.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return parts;
    };

    const std::string head = "<?xml version=\"1.0\"?>\r\n<VIR6483 CRC32=\"        \" Password=\"\">\r\n";
    const std::string step = "<step steptag=\"label\" flags=\"0\" comment=\"L\"><params/></step>\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : cp1251::ToUtf16(cp1251::FromUtf8(saved))) utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    std::string deep = head + "<step steptag=\"label\" flags=\"0\" comment=\"\"><params>";
    for (int i = 0; i < 1000000; ++i) deep += "<a>";
    for (int i = 0; i < 1000000; ++i) deep += "</a>";
    deep += "</params></step>\r\n</VIR6483>\r\n";
    std::string nul = saved;
    const size_t third = nul.find("\r\n", nul.find("<step")) + 2;
    nul.insert(third, 1, '\0');
    // The saved program carries a password: a byte changed inside the
    // checked range is refused, not only warned of.
    ASSERT_EQ(saved.find("Password=\"\""), std::string::npos);
    std::string changed = saved;
    const size_t label = changed.find(cp1251::ToUtf8("Метка"));
    ASSERT_NE(label, std::string::npos);
    changed[label + 1] ^= 0x01;
    std::string unsigned_ = saved;
    const size_t crcAt = unsigned_.find(" CRC32=\"");
    ASSERT_NE(crcAt, std::string::npos);
    unsigned_.erase(crcAt, 17);
    ASSERT_EQ(unsigned_.find("CRC32"), std::string::npos);
    struct Case {
        const char* what;
        std::string bytes;
        bool stamp;
        const char* told;  // in the last popup
        int asks = 1;      // popups answered after the file selection
        int64_t grown = 0;  // the file's size when it is grown past its bytes
    } cases[] = {
        {"cut at two thirds", saved.substr(0, saved.size() * 2 / 3), false, "XML_ERROR_"},
        {"UTF-16", utf16, false, "кодировке UTF-16"},
        {"nested a million deep", deep, true, "XML_ELEMENT_DEPTH_EXCEEDED"},
        {"a NUL", nul, false, "строка 4: нулевой байт"},
        {"no steps", head + "</VIR6483>\r\n", true, "Файл не содержит ни одной проверки."},
        {"a foreign element after a step", head + step + "<foo/>\r\n" + step + "</VIR6483>\r\n", true,
         "Неизвестный формат: foo"},
        {"a bad checksum on a file with a password", changed, false,
         "Несанкционированно измененный Файл с паролем\nне может быть открыт!\n", 2},
        {"no checksum", unsigned_, false,
         "Файл имеет неверный формат или несанкционированно изменен!\nФайл не может быть открыт!\n"},
        {"larger than a program may be", "", false, "больше 64 МБ", 1, int64_t(PROGRAM_FILE_SIZE_MAX) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Temp("broken.qrx");
        Write(path, c.bytes);
        if (c.stamp) Restamp(path);
        if (c.grown) {
            ASSERT_EQ(TruncateFile(path.c_str(), c.grown), 0);
        }
        const ChildRun run = RunInChild(
            [&] {
                popups_->Answer(2).Answer(VAL_EXISTING_FILE_SELECTED, path);
                for (int i = 0; i < c.asks; ++i) popups_->Answer(1);
                const int r = OpenTestProgram();
                return std::to_string(r) + " " + std::to_string(popups_->Pending()) + "\x1d" + PopupTexts() + "\x1d" +
                       (popups_->Shown().empty() ? "" : popups_->Shown().back().text) + "\x1d" + onScreen();
            },
            AddressSpaceBytes() + (1ull << 30), 120);
        ASSERT_TRUE(run.exited) << run.status;
        const std::vector<std::string> said = split(run.said, '\x1d');
        ASSERT_EQ(said.size(), 4u) << run.said;
        EXPECT_EQ(said[0], "-1 0") << said[1];
        const std::string& told = said[2];
        EXPECT_NE(told.find(c.told), std::string::npos) << said[1];
        if (std::strstr(c.told, "XML_")) {
            EXPECT_EQ(told.rfind("XML Error: TstFile.cpp-", 0), 0u) << told;
            EXPECT_NE(told.find(path + ", строка "), std::string::npos) << told;
        }
        const std::vector<std::string> screen = split(said[3], '\x1e');
        ASSERT_EQ(screen.size(), 7u) << said[3];
        EXPECT_EQ(screen[0], "4");
        EXPECT_EQ(screen[1], keep);
        EXPECT_EQ(screen[2], title);
        EXPECT_EQ(screen[3], crc);
        EXPECT_EQ(screen[4], "modified");
        EXPECT_NE(screen[5].find("набранный текст\n"), std::string::npos) << screen[5];
        // The shown editor is the program's own again.
        EXPECT_EQ(screen[6], "набранный текст\n");
        // Less than a program may be: what is past the bound is never read.
        EXPECT_LT(run.grownKb, ChildBoundKb(64L << 10));
        std::printf("%s: the open grew by %ld kB\n", c.what, run.grownKb);
        DeleteFile(path.c_str());
    }
}

// In the child of a death test: a save with files limited to 4 KiB.
[[noreturn]] void SaveUnderFileSizeLimit(const std::string& path) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    UiPopupScript quiet;
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    int r = SaveTestProgram(buf);
    bool shown = !quiet.Shown().empty() &&
                 quiet.Shown().back().text == "Ошибка сохранения файла!\nПопробуйте сохранить его в другом месте.";
    std::exit(r < 0 && shown ? 0 : 1);
}

// In a child whose files may not grow beyond a few hundred bytes, a save
// fails in the middle of writing; the old file must stay whole.
TEST_F(TstFileTest, ASaveThatFailsHalfWayLeavesTheOldFileIntact) {
    MakeProgram();
    std::string path = Temp("halfway.qrx");
    Save(path);
    const std::string old = Bytes(path);
    for (int i = 0; i < 200; ++i) AddStep("commentstep", "длинный комментарий, чтобы файл вырос за предел записи");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SaveUnderFileSizeLimit(path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Bytes(path), old);
    EXPECT_EQ(LeftoverFiles(), 0) << "no temporary file stays behind";
}

// In the child of a death test: a save onto a small disk of the child's own
// (a tmpfs in a mount namespace) that holds the old file and has no room
// for the new one. 77 when the namespace cannot be had.
[[noreturn]] void SaveOnAFullDisk(const std::string& folder) {
    if (!smalldisk::Mount(folder.c_str(), "16k")) std::exit(77);
    const std::string path = folder + "/full.qrx", old = "<old/>";
    if (SysWriteWholeFile(path.c_str(), old.data(), old.size(), 0) != 0) std::exit(1);
    UiPopupScript quiet;
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    const int r = SaveTestProgram(buf);
    std::string back;
    SysReadWholeFile(path.c_str(), &back, 0);
    const bool told = !quiet.Shown().empty() &&
                      quiet.Shown().back().text == "Ошибка сохранения файла!\nНедостаточно места на диске: " + folder +
                                                       "\nПопробуйте сохранить его в другом месте.";
    std::exit(r < 0 && told && back == old ? 0 : 2);
}

// A save the system refuses says why, as the system told it, and the file
// that was there stays as it was: a folder the user may not write (for root
// its immutable flag, which holds even the superuser; for another user the
// mode alone, the owner's write bit off while others' is on), the same
// folder read-only, a full disk.
TEST_F(TstFileTest, ARefusedSaveSaysWhyAndKeepsTheFile) {
    MakeProgram();
    const std::string folder = Temp("locked"), path = folder + "/kept.qrx";
    ASSERT_EQ(MakeDir(folder.c_str()), 0);
    Save(path);
    const std::string old = Bytes(path);
    AddStep("commentstep", "изменение после сохранения");
    auto immutable = [&](bool on) {
        return Shell(("chattr " + std::string(on ? "+i" : "-i") + " '" + folder + "' > /dev/null 2>&1").c_str()) ==
               0;
    };
    struct Unlock {
        std::function<bool(bool)> set;
        ~Unlock() { set(false); }
    } unlock{immutable};
    const bool root = geteuid() == 0;
    std::string notTried;
    if (!root || immutable(true)) {
        const struct {
            mode_t mode;
            const char* cause;
        } cases[] = {{root ? 0755u : 0577u, "Нет прав на запись в папку: "}, {0555, "Папка только для чтения: "}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.cause);
            if (root) immutable(false);
            ASSERT_EQ(chmod(SysDiskPath(folder.c_str()).c_str(), c.mode), 0);
            if (root) {
                ASSERT_TRUE(immutable(true));
            }
            char buf[300];
            std::snprintf(buf, sizeof buf, "%s", path.c_str());
            Program.modified = 1;
            EXPECT_LT(SaveTestProgram(buf), 0);
            ASSERT_FALSE(popups_->Shown().empty());
            EXPECT_EQ(U(popups_->Shown().back().text),
                      U("Ошибка сохранения файла!\n" + std::string(c.cause) + folder +
                        "\nПопробуйте сохранить его в другом месте."));
            EXPECT_EQ(Bytes(path), old);
            EXPECT_EQ(Program.modified, 1) << "the change is still to be saved";
        }
        if (root) immutable(false);
        chmod(SysDiskPath(folder.c_str()).c_str(), 0755);
    } else {
        notTried += "no immutable folders here (chattr): the rights cases are not tried. ";
    }
    const std::string small = Temp("small");
    ASSERT_EQ(MakeDir(small.c_str()), 0);
    for (int i = 0; i < 100; ++i) AddStep("commentstep", "длинный комментарий, чтобы файл не уместился на диске");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 77: a machine that gives no mount namespace has no full disk to offer.
    bool noDisk = false;
    EXPECT_EXIT(SaveOnAFullDisk(small), [&noDisk](int status) {
        noDisk = WIFEXITED(status) && WEXITSTATUS(status) == 77;
        return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || noDisk);
    }, "");
    if (noDisk) notTried += "no mount namespace here: the full disk is not tried.";
    if (!notTried.empty()) GTEST_SKIP() << notTried;
}

TEST_F(TstFileTest, TheDefaultPasswordIsASettingAndAnotherPasswordOpensForTheOperator) {
    MakeProgram();
    std::string mine = Temp("default.qrx");
    Save(mine);
    // The installation's setting changes the default.
    SetMachineValue("DEFAULT_FILE_PASSWORD", "другой");
    LoadDefaultFilePassword();
    EXPECT_STREQ(DefaultFilePassword, "другой");
    ASSERT_EQ(LoadTestProgram(mine.c_str(), 0), 0) << PopupTexts();
    EXPECT_EQ(OperatorMode, 1) << "a file with a password other than the default is locked";
    EXPECT_EQ(EnableMMFlag, 1);
    // A template ignores the password.
    ASSERT_EQ(LoadTestProgram(mine.c_str(), 1), 0) << PopupTexts();
    EXPECT_EQ(OperatorMode, 0);
    std::snprintf(DefaultFilePassword, sizeof DefaultFilePassword, "%s", "QRX6483");
    // The password is stored scrambled, never as typed.
    EXPECT_EQ(Bytes(mine).find("QRX6483\""), std::string::npos);
    char text[64] = "QRX6483";
    ScramblePassword(text);
    EXPECT_STRNE(text, "QRX6483");
    EXPECT_EQ(std::strlen(text), 7u);
}

TEST_F(TstFileTest, OneOperatorSavingTwiceOnOneDayAddsOneHistoryEntryAndTheLatest32AreKept) {
    MakeProgram();
    std::string path = Temp("history.qrx");
    std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", "Иванов");
    Save(path);
    Save(path);
    EXPECT_EQ(ProgramHistoryCount, 1);
    for (int i = 0; i < 40; ++i) {
        std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "оператор %d", i);
        Save(path);
    }
    EXPECT_EQ(ProgramHistoryCount, 32);
    EXPECT_STREQ(ProgramHistory[31].oper, "оператор 39");
    EXPECT_STREQ(ProgramHistory[0].oper, "оператор 8");
    FreeTestProgram();
    ASSERT_EQ(LoadTestProgram(path.c_str(), 0), 0);
    EXPECT_EQ(ProgramHistoryCount, 32);
    EXPECT_STREQ(ProgramHistory[31].oper, "оператор 39");
    CurGlobalOperator[0] = '\0';
}

TEST_F(TstFileTest, TheSampleProgramReadsWithoutAMessage) {
    std::string sample = Temp("demo.qrx");
    Write(sample, Bytes(Cp1251Path(QRX_SAMPLES_DIR, "/demo.qrx").c_str()));
    EXPECT_EQ(PythonCrc(sample), std::string(Bytes(sample).substr(Bytes(sample).find("CRC32=") + 7, 8)));
    ASSERT_EQ(LoadTestProgram(sample.c_str(), 0), 0) << PopupTexts();
    EXPECT_TRUE(popups_->Shown().empty()) << PopupTexts();
    const char* keys[] = {"mainparams", "commentstep", "translinstrcon", "translcha", "setupr",
                          "testr",      "testkz",      "setupriz",       "testriz",   "setuppriz",
                          "testpriz",   "gotostep",    "commentstep",    "label",     "commentstep"};
    ASSERT_EQ(Program.stepCount, 15);
    for (int i = 0; i < 15; ++i) EXPECT_STREQ(Program.steps[i]->typeKey, keys[i]);
    EXPECT_STREQ(Program.steps[13]->comment, "Конец");
}

// ---- the file commands -------------------------------------------------------------

TEST_F(TstFileTest, TheQuestionBeforeChangesAreLostAlwaysLeadsToSaveAs) {
    MakeProgram();
    std::string path = Temp("asked.qrx");
    Save(path);
    std::snprintf(Program.path, sizeof Program.path, "%s", path.c_str());
    Program.modified = 2;
    // "Отмена" keeps the program; "Да" asks for a name even with one.
    popups_->Answer(3);
    EXPECT_EQ(FileNewTestProgram(), -1);
    EXPECT_EQ(Program.stepCount, 4);
    std::string other = Temp("asked-as.qrx");
    popups_->Answer(1).Answer(VAL_NEW_FILE_SELECTED, other);
    EXPECT_EQ(FileNewTestProgram(), 0);
    ASSERT_EQ(popups_->Shown().size(), 3u) << PopupTexts();
    EXPECT_EQ(popups_->Shown()[1].text, "Текущий файл не сохранялся.\nСохранить его сейчас?");
    EXPECT_EQ(popups_->Shown()[2].title, "Сохранить как") << PopupTexts();
    EXPECT_EQ(PythonCrc(other).size(), 8u);
    EXPECT_EQ(Program.stepCount, 1);
    EXPECT_STREQ(Program.steps[0]->typeKey, "mainparams");
    EXPECT_STREQ(MainTitle, "<Новый файл>");

    // Reopening by name reads the file and names it in the title.
    ReopenTestProgram(other.c_str());
    EXPECT_EQ(Program.stepCount, 4);
    EXPECT_EQ(std::string(MainTitle), other + " (CRC32=" + ProgramCrcText + ")");
    // Save as onto another existing file asks first; "Нет" writes nothing.
    std::string before = Bytes(path);
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, path).Answer(2);
    EXPECT_EQ(SaveProgramAs(), -1);
    EXPECT_EQ(popups_->Shown().back().text, "Такой файл уже существует.\nЗаменить имеющийся файл?");
    EXPECT_EQ(Bytes(path), before);
}

// "Сохранить как" gives a name without an extension the program's own, so
// the file opens again; a name with one keeps it.
TEST_F(TstFileTest, SaveAsAddsQrxToANameWithoutAnExtension) {
    MakeProgram();
    popups_->Answer(VAL_NEW_FILE_SELECTED, Temp("plain"));
    ASSERT_EQ(SaveProgramAs(), 0) << PopupTexts();
    long size = 0;
    EXPECT_EQ(FileExists(Temp("plain.qrx").c_str(), &size), 1);
    EXPECT_EQ(FileExists(Temp("plain").c_str(), &size), 0);
    EXPECT_EQ(std::string(Program.path), Temp("plain.qrx"));
    ReopenTestProgram(Temp("plain.qrx").c_str());
    EXPECT_EQ(Program.stepCount, 4);
    popups_->Answer(VAL_NEW_FILE_SELECTED, Temp("named.v2.qrx"));
    ASSERT_EQ(SaveProgramAs(), 0) << PopupTexts();
    EXPECT_EQ(FileExists(Temp("named.v2.qrx").c_str(), &size), 1);
    EXPECT_EQ(FileExists(Temp("named.v2.qrx.qrx").c_str(), &size), 0);
}

// A save that does not happen leaves the program under its old name: the
// password prompt cancelled (saving read-only) or a file that cannot be
// written; the title then names no file that does not exist.
TEST_F(TstFileTest, ASaveThatDoesNotHappenKeepsTheOldNameAndTitle) {
    MakeProgram();
    const std::string old = Temp("old.qrx");
    Save(old);
    std::snprintf(Program.path, sizeof Program.path, "%s", old.c_str());
    SetCurrentFileFolder();
    SetProgramTitle();
    const std::string title = MainTitle;
    const std::string folder = Program.folder;
    struct Case {
        const char* name;
        std::string target;
        std::function<int()> save;
        std::vector<int> answers;   // after the file popup's
        std::string told;
    } cases[] = {
        {"read-only, password cancelled", Temp("locked.qrx"), [] { return RunMenuCommand(MNU_FILE_SAVE_READONLY) ? 0 : -1; }, {0, 1},
         "Файл не сохранен"},
        {"read-only, empty password", Temp("locked.qrx"), [] { return RunMenuCommand(MNU_FILE_SAVE_READONLY) ? 0 : -1; }, {1, 1},
         "Файл не сохранен"},
        {"no such folder", Temp("missing/other.qrx"), [] { return SaveProgramAs(); }, {1},
         "Ошибка сохранения файла!\nПапка не найдена: " + Temp("missing") + "\nПопробуйте сохранить его в другом месте."},
    };
    for (const Case& c : cases) {
        popups_->Answer(VAL_NEW_FILE_SELECTED, c.target);
        for (int a : c.answers) popups_->Answer(a);
        c.save();
        ASSERT_FALSE(popups_->Shown().empty()) << c.name;
        EXPECT_EQ(popups_->Shown().back().text, c.told) << c.name << PopupTexts();
        EXPECT_STREQ(Program.path, old.c_str()) << c.name;
        EXPECT_STREQ(Program.folder, folder.c_str()) << c.name;
        EXPECT_EQ(MainTitle, title) << c.name;
        char shown[600] = "";
        GetPanelAttribute(MainPanel, ATTR_TITLE, shown);
        EXPECT_EQ(std::string(shown), title) << c.name;
        long size = 0;
        EXPECT_EQ(FileExists(c.target.c_str(), &size), 0) << c.name;
        EXPECT_EQ(OperatorMode, 0) << c.name;
    }
    // Saved, the program takes the new name.
    popups_->Answer(VAL_NEW_FILE_SELECTED, Temp("new.qrx"));
    ASSERT_EQ(SaveProgramAs(), 0) << PopupTexts();
    EXPECT_EQ(std::string(Program.path), Temp("new.qrx"));
    EXPECT_EQ(std::string(MainTitle).rfind(Temp("new.qrx"), 0), 0u) << MainTitle;
}

// Start-up fills the program's own template parameters, so messages and
// documents that name them get the version, date and time of the program.
TEST_F(TstFileTest, StartUpFillsTheProgramFileParameters) {
    const std::string exe = Temp("QRX6483");
    Write(exe, "program");
    ASSERT_EQ(Shell(("touch -d '2005-06-01 10:20:30' '" + exe + "'").c_str()), 0);
    FillProgramFileParams(exe.c_str());
    EXPECT_STREQ(ReportTemplateParams[TP_QRX_VER].value, "1.0.0");
    EXPECT_STREQ(ReportTemplateParams[TP_QRX_DATE].value, "01-06-2005");
    EXPECT_STREQ(ReportTemplateParams[TP_QRX_TIME].value, "10:20:30");
    const char* text = "версия <QRX_VER> от <QRX_DATE> <QRX_TIME>";
    ASSERT_EQ(ExpandMessageText(0, nullptr, &text, nullptr), 0);
    EXPECT_STREQ(SharedTextBuffer, "версия 1.0.0 от 01-06-2005 10:20:30");
}

// Text typed in the shown step editor counts as a change: every command that
// replaces the program asks first, and "Отмена" keeps the text.
TEST_F(TstFileTest, TextTypedInTheShownEditorIsAskedAboutFirst) {
    MakeProgram();
    const std::string path = Temp("typed.qrx");
    Save(path);
    struct Command {
        const char* name;
        std::function<void()> run;
    } commands[] = {
        {"open", [] { OpenTestProgram(); }},
        {"new", [] { FileNewTestProgram(); }},
        {"new from template", [] { NewFromTemplate(); }},
        {"recent file", [&] { ReopenTestProgram(path.c_str()); }},
        {"hand-over", [&] {
             std::snprintf(PendingOpenPath, sizeof PendingOpenPath, "%s", path.c_str());
             ServeOpenRequest();
         }},
    };
    for (const Command& c : commands) {
        ASSERT_EQ(LoadTestProgram(path.c_str(), 0), 0) << c.name;
        std::snprintf(Program.path, sizeof Program.path, "%s", path.c_str());
        Program.modified = 0;
        SetCurrentStep(Program.steps[1]);
        ShowCurrentStepPanel();
        ASSERT_GT(CurrentStepPanel, 0) << c.name;
        ResetTextBox(CurrentStepPanel, COMMENTP_TEXTBOX, "набранный текст\n");
        const size_t before = popups_->Shown().size();
        popups_->Answer(3);  // "Отмена"
        c.run();
        ASSERT_EQ(popups_->Shown().size(), before + 1) << c.name << PopupTexts();
        EXPECT_EQ(popups_->Shown().back().text, "Текущий файл не сохранялся.\nСохранить его сейчас?") << c.name;
        ASSERT_EQ(Program.stepCount, 4) << c.name;
        char kept[4096] = "";
        FindStepType(Program.steps[1]->typeKey)->describe(Program.steps[1], kept, sizeof kept);
        EXPECT_NE(std::string(kept).find("набранный текст\n"), std::string::npos) << c.name << " " << kept;
        EXPECT_GT(Program.modified, 0) << c.name;
        PendingOpenPath[0] = '\0';
    }
    // "Нет": the file is read again and the typed text is gone, as asked.
    const size_t before = popups_->Shown().size();
    popups_->Answer(2);
    ReopenTestProgram(path.c_str());
    EXPECT_EQ(popups_->Shown().size(), before + 1);
    EXPECT_EQ(Program.modified, 0);
    EXPECT_EQ(Bytes(path).find("набранный"), std::string::npos);
}

}  // namespace
