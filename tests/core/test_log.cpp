// The log: which line reaches which file and window, the encoded files, the
// folding of empty lines and many threads logging at once.
#include "qrx_panel_constants.h"

#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "test_util.h"
#include "child_run.h"

namespace {

std::vector<std::string> g_traced;
// Keeps each trace as "level:text", so one comparison checks both. A text is cut after 1023
// characters.
void Trace(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_traced.push_back(std::to_string(level) + ":" + text);
}

// Opens the files a run and the start-up would open, and puts the log's
// settings back afterwards.
class Log : public ::testing::Test {
protected:
    void SetUp() override {
        // The queue outlives a single test. Whatever is left in it goes out before this test opens
        // its files, or it would turn up in the texts compared later.
        FlushLog();
        LogMsg(LOG_TEXT, "settle");  // ends a pending empty-line fold
        FlushLog();
        g_traced.clear();
    }
    // Also called by hand between the cases of a test, so it must stand being run twice: closed
    // files are null and skipped, and panel_ is zeroed once discarded.
    void TearDown() override {
        for (FILE** f : {&RunProtocolFile, &SummaryFile, &FullSummaryFile, &AdminLogFile}) {
            if (*f) std::fclose(*f);
            *f = nullptr;
        }
        RunProtocolEncoded = SummaryEncoded = FullSummaryEncoded = 0;
        ProtocolLevel = LogFlags = SummaryOptions = 1;
        LogSuppressed = 0;
        // The window registrations go before the panel is discarded, so no later flush writes to a
        // box that is gone.
        for (auto& w : ProtocolWindows) w = ProtocolWindow{};
        FullProtocolView = TextCtrlRef{0, 0};
        SpyTrace = nullptr;
        FaultWords = FaultWordTable[0];
        if (panel_ > 0) DiscardPanel(panel_);
        panel_ = 0;
    }
    FILE* Open(const std::string& name, bool encoded = false) {
        FILE* f = SysFopen((dir_ / name).c_str(), "w");
        EXPECT_NE(f, nullptr) << name;
        if (f && encoded) std::fputs(ENCODED_MARKER, f);  // as the owner begins a new file
        return f;
    }
    // Only the admin log is opened with the marker here; the other three are plain text.
    void OpenAll() {
        RunProtocolFile = Open("run.log");
        SummaryFile = Open("summary.txt");
        FullSummaryFile = Open("full.txt");
        AdminLogFile = Open("admin.log", true);
    }
    // Closes the file and reads it back in text mode.
    std::string Close(FILE*& f, const std::string& name) {
        // The pointer comes by reference so that the global becomes null as well; TearDown then
        // does not close the same file again.
        if (f) std::fclose(f);
        f = nullptr;
        std::string text;
        EXPECT_EQ(SysReadWholeFile((dir_ / name).c_str(), &text, 1), 0);
        return text;
    }
    // UnscrambleLine works in place on zero-terminated text, hence the own copy and the added
    // zero. It drops a leading marker and returns the new length with the terminator counted, so
    // the text is one shorter.
    static std::string Decode(std::string text) {
        text.push_back('\0');
        int n = UnscrambleLine(text.data());
        return std::string(text.data(), static_cast<size_t>(n - 1));
    }
    // The low height keeps only a few lines visible, which the scrolling test needs. The panel is
    // stored in panel_, so TearDown discards it together with the box.
    int PlainBox() {
        panel_ = NewPanel(0, "log", 10, 10, 200, 300);
        int box = NewCtrl(panel_, CTRL_TEXT_BOX, "", 0, 0);
        SetCtrlAttribute(panel_, box, ATTR_HEIGHT, 100);
        return box;
    }
    TempDir dir_;
    int panel_ = 0;
};

TEST_F(Log, LinesReachTheFilesAndWindowsByTheLevelRules) {
    struct Case {
        int protocolLevel;
        int logFlags;
        // for each level 0..4: admin, full summary, summary, run protocol, window
        const char* reach[5];
    };
    // A letter means the line arrives there and a dash that it does not. In the second case level
    // 1 has "AF---": admin log and full summary take it, while summary, run protocol and window do
    // not. The third case differs only in the window, which now gets that line too.
    const Case cases[] = {
        {1, 1, {"-----", "AFSRW", "AFSRW", "AFSRW", "AFSRW"}},  // level 0 not even queued
        {2, 7, {"AF---", "AF---", "AFSRW", "AFSRW", "AFSRW"}},  // only errors kept
        {2, 5, {"AF--W", "AF--W", "AFSRW", "AFSRW", "AFSRW"}},  // 5: the windows get every line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ProtocolLevel " + std::to_string(c.protocolLevel) + ", LogFlags " +
                     std::to_string(c.logFlags));
        OpenAll();
        int box = PlainBox();
        RegisterProtocolWindow(&panel_, box);
        ProtocolLevel = c.protocolLevel;
        LogFlags = c.logFlags;
        // Collects the text each target should hold, keyed by its letter, in the order the lines
        // are logged.
        std::map<char, std::string> expected;
        for (int level = 0; level <= 4; ++level) {
            std::string line = "Уровень " + std::to_string(level) + " строка";
            LogMsg(level, "%s\n", line.c_str());
            for (char where : std::string(c.reach[level]))
                if (where != '-') expected[where] += line + "\n";
        }
        // LogMsg only queues; the files and the window are filled here, on the calling thread.
        FlushLog();
        std::string admin = Close(AdminLogFile, "admin.log");
        ASSERT_EQ(admin.compare(0, 9, "<encoded>"), 0);
        EXPECT_EQ(admin.find('\0'), std::string::npos);
        EXPECT_EQ(Decode(admin), expected['A']);
        EXPECT_EQ(Close(FullSummaryFile, "full.txt"), expected['F']);
        EXPECT_EQ(Close(SummaryFile, "summary.txt"), expected['S']);
        EXPECT_EQ(Close(RunProtocolFile, "run.log"), expected['R']);
        EXPECT_EQ(UiTestCtrlValText(panel_, box), expected['W']);
        // The next case needs default settings, no registered window and a new panel, so the
        // fixture is reset in the middle of the test.
        TearDown();
    }
}

TEST_F(Log, PlainFilesEndTheirLinesWithCrLfAndEncodedOnesDecodeToTheSameLines) {
    SummaryFile = Open("summary.txt");
    RunProtocolFile = Open("run.log", true);
    RunProtocolEncoded = 1;
    // The samples hold runs of equal letters and of blanks, a tab and a percent sign, which the
    // encoding has to carry through unchanged.
    const char* lines[] = {"Проверка цепей: R = 0,12 Ом\n", "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ:\n",
                           "рррр PPPP    оооо ееее\n", "\tтабуляция и 100%\n"};
    std::string plain;
    for (const char* line : lines) {
        LogMsg(LOG_ERROR, "%s", line);
        plain += line;
    }
    FlushLog();
    std::fclose(SummaryFile);
    std::fclose(RunProtocolFile);
    SummaryFile = RunProtocolFile = nullptr;

    std::string onDisk;
    // A last argument of 0 reads the bytes as they are on the disk; with 1, as in Close, the
    // carriage returns would be gone.
    ASSERT_EQ(SysReadWholeFile((dir_ / "summary.txt").c_str(), &onDisk, 0), 0);
    std::string crlf;
    for (char ch : plain) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(onDisk, crlf);

    std::string encoded;
    ASSERT_EQ(SysReadWholeFile((dir_ / "run.log").c_str(), &encoded, 1), 0);
    ASSERT_GE(encoded.size(), 9u);
    EXPECT_EQ(encoded.substr(0, 9), "<encoded>");
    EXPECT_EQ(encoded.find('\0'), std::string::npos);
    // Encoding replaces byte by byte, so the file is longer than the text by the nine marker bytes
    // alone. The line feeds count once each because the file is read in text mode.
    EXPECT_EQ(encoded.size(), 9 + plain.size());
    EXPECT_EQ(encoded.find("Проверка"), std::string::npos) << "the text is not readable as it stands";
    EXPECT_EQ(Decode(encoded), plain);
    EXPECT_EQ(IsEncodedFile((dir_ / "run.log").c_str()), 1);
    EXPECT_EQ(IsEncodedFile((dir_ / "summary.txt").c_str()), 0);
}

// Five requests for an empty line are made below and three empty lines come out: one asked for
// right after another adds nothing, even when the two come from separate calls.
TEST_F(Log, EmptyLinesFoldAndEveryLineEndsWithOneLineFeed) {
    FullSummaryFile = Open("full.txt");
    const char* empty = "";
    LogMsg(LOG_TEXT, "a\n\n");
    LogMsg(LOG_TEXT, "\nb");    // its first line feed folds into the empty line before
    LogMsg(LOG_TEXT, "c\n");    // keeps its one line feed
    LogMsg(LOG_TEXT, empty);    // an empty format queues nothing
    LogMsg(LOG_TEXT, "%s", ""); // an empty text is an empty line
    LogMsg(LOG_TEXT, "d\n\n");
    LogMsg(LOG_TEXT, "\n");     // asks for the empty line that is there already
    LogMsg(LOG_TEXT, "e");
    FlushLog();
    EXPECT_EQ(Close(FullSummaryFile, "full.txt"), "a\n\nb\nc\n\nd\n\ne\n");
}

TEST_F(Log, SuppressedLogDoesNothingAndTheTraceSeesEveryTextAsText) {
    FullSummaryFile = Open("full.txt");
    SpyTrace = Trace;
    LogSuppressed = 1;
    LogMsg(LOG_ERROR, "скрыто\n");
    LogSuppressed = 0;
    LogMsg(LOG_DETAIL, "деталь\n");        // traced, not queued: no full summary wanted
    LogMsg(LOG_TEXT, "%s", "100%d %s\n");  // a given text is never a format
    FlushLog();
    EXPECT_EQ(Close(FullSummaryFile, "full.txt"), "100%d %s\n");
    // Both levels used here reach the trace as 32, and the suppressed line leaves no entry at all.
    // The percent signs arrive intact, so the finished text was not formatted a second time.
    EXPECT_EQ(g_traced, (std::vector<std::string>{"32:деталь\n", "32:100%d %s\n"}));
}

TEST_F(Log, LogNotFoundNamesTheFaultsOfTheCurrentSet) {
    FullSummaryFile = Open("full.txt");
    LogMsg(LOG_TEXT, "Проверка изоляции\n");
    // The name is printed as text, so its "%s" has to survive. An empty line sets it apart from
    // the line before.
    LogNotFound("Разъём %s Х1");
    // Another word set changes the wording of the result line, and a null name leaves out the
    // title. TearDown goes back to set 0.
    FaultWords = FaultWordTable[6];
    LogNotFound(nullptr);
    FlushLog();
    EXPECT_EQ(Close(FullSummaryFile, "full.txt"),
              "Проверка изоляции\n\nРазъём %s Х1\n  Ненорм не найдено.\n\n  Неисправностей не найдено.\n");
    EXPECT_EQ(GetSleepPolicy(), VAL_SLEEP_SOME);
}

TEST_F(Log, RichTextWindowsShowErrorsAndWarningsInTheirColours) {
    panel_ = LoadPanel(0, "QRX.uir", MP);
    ASSERT_GT(panel_, 0) << GetUILastErrorText();
    int page = 0;
    // The rich text control sits on a tab page with a panel handle of its own, so the calls below
    // use page and not panel_.
    ASSERT_EQ(GetPanelHandleFromTabPage(panel_, MP_TAB, 1, &page), 0);
    ASSERT_EQ(IsRichTextCtrl(page, LOG_LOG), 1);
    RegisterProtocolWindow(&page, LOG_LOG);
    LogErrColor = RichTextColor(200, 10, 20);
    LogErrBold = 1;
    LogMsg(LOG_TEXT, "первая\n");
    LogMsg(LOG_ERROR, "ошибка\n");
    LogMsg(LOG_WARNING, "внимание\n");
    FlushLog();
    std::string text;
    RichTextGetText(page, LOG_LOG, text);
    // The added 8 is the length of the last word in bytes, one for each letter in the single-byte
    // code page of these texts. Whatever follows that word is left out of the comparison.
    EXPECT_EQ(text.substr(0, text.find("внимание") + 8), "первая\r\nошибка\r\nвнимание");

    struct Expect {
        const char* word;
        int color;
        int bold;
    };
    for (const Expect& e : {Expect{"первая", RichTextColor(0, 0, 0), 0}, Expect{"ошибка", LogErrColor, 1},
                            Expect{"внимание", LogWarnColor, LogWarnBold}}) {
        SCOPED_TRACE(e.word);
        // The offset found in the fetched text serves directly as the selection start, so the
        // control has to count its line ends the way RichTextGetText returns them.
        RichTextSetSelStart(page, LOG_LOG, static_cast<int>(text.find(e.word)));
        RichTextSetSelLength(page, LOG_LOG, static_cast<int>(std::strlen(e.word)));
        // Starting from -2 keeps a getter that writes nothing from passing as colour 0 or as not
        // bold.
        int color = -2, bold = -2;
        double size = 0;
        RichTextGetSelColor(page, LOG_LOG, &color);
        RichTextGetSelBold(page, LOG_LOG, &bold);
        RichTextGetSelFontSize(page, LOG_LOG, &size);
        EXPECT_EQ(color, e.color);
        EXPECT_EQ(bold, e.bold);
        EXPECT_DOUBLE_EQ(size, RichTextFontSize(UiTextSize));
    }
    // TearDown does not touch the error colour and weight, so they are set again here for the
    // tests that follow.
    LogErrColor = RichTextColor(208, 0, 0);
    LogErrBold = 0;
}

// No full summary file is open in this test: the view depends on SummaryOptions, not on the file.
TEST_F(Log, TheFullProtocolViewGetsEveryQueuedLineWhileTheFullSummaryIsKept) {
    int box = PlainBox();
    FullProtocolView = TextCtrlRef{panel_, box};
    LogFlags = 7;
    ProtocolLevel = 2;
    LogMsg(LOG_DETAIL, "деталь");
    // The option is changed after the line was logged but before the flush, and the line does not
    // reach the view. It does not turn up later either: the final text holds the detail line once.
    SummaryOptions = 1;
    FlushLog();
    EXPECT_EQ(UiTestCtrlValText(panel_, box), "");
    SummaryOptions = 3;
    LogMsg(LOG_DETAIL, "деталь");
    LogMsg(LOG_TEXT, "текст");
    FlushLog();
    EXPECT_EQ(UiTestCtrlValText(panel_, box), "деталь\nтекст\n");
}

TEST_F(Log, APlainWindowShowsItsLastLine) {
    int box = PlainBox();
    RegisterProtocolWindow(&panel_, box);
    for (int i = 0; i < 60; ++i) LogMsg(LOG_TEXT, "строка %d", i);
    FlushLog();
    int lines = 0, visible = 0, first = -1;
    GetNumTextBoxLines(panel_, box, &lines);
    GetCtrlAttribute(panel_, box, ATTR_VISIBLE_LINES, &visible);
    GetCtrlAttribute(panel_, box, ATTR_FIRST_VISIBLE_LINE, &first);
    // Were all the lines visible at once, the check of the first visible one would prove nothing
    // about scrolling.
    ASSERT_GT(lines, visible);
    ASSERT_GT(visible, 0);
    // With 61 lines and 6 visible ones, for example, the first visible line must be 55.
    EXPECT_EQ(first, lines - visible);
    char last[64] = "";
    GetTextBoxLine(panel_, box, first + visible - 1, last);
    // The box may count an empty line behind the final line feed, so either that one or the last
    // text is accepted.
    EXPECT_TRUE(std::string(last) == "строка 59" || std::string(last).empty()) << last;
}

TEST(LineTransform, KeepsTheLengthHoldsNoZeroByteAndComesBack) {
    std::string all;
    // Every byte value but zero, which ends the text for both functions.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (const std::string& text : {all, std::string("Проверка цепи №1: R = 0,5 Ом\n"), std::string(""),
                                    std::string("рррр    оооо\n")}) {
        std::string buffer = text + '\0';
        // The returned length includes the terminator: 256 for the 255 bytes of the first text.
        EXPECT_EQ(ScrambleLine(buffer.data()), static_cast<int>(text.size()) + 1);
        EXPECT_EQ(std::strlen(buffer.c_str()), text.size()) << "no zero byte inside";
        // An empty text has no byte that could change.
        if (!text.empty()) {
            EXPECT_NE(buffer.substr(0, text.size()), text);
        }
        EXPECT_EQ(UnscrambleLine(buffer.data()), static_cast<int>(text.size()) + 1);
        EXPECT_EQ(std::string(buffer.c_str()), text);
    }
    std::string line = "Разрыв цепи X1:5\n";
    std::string encoded = line + '\0';
    ScrambleLine(encoded.data());
    // One marker followed by two encoded lines, as a file holds them. A single call decodes them
    // all: the line has 17 bytes, so 2 * 17 + 1 = 35 comes back, with the marker not counted.
    std::string file = std::string("<encoded>") + encoded.c_str() + encoded.c_str();
    file.push_back('\0');
    EXPECT_EQ(UnscrambleLine(file.data()), static_cast<int>(2 * line.size()) + 1);
    EXPECT_EQ(std::string(file.c_str()), line + line);
}

TEST(EncodedFile, IsToldByItsMarker) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* bytes;  // NULL: no file
        int expected;
    };
    // A missing file gives -1, apart from the 0 for a file without the marker. "<encoded" lacks
    // the last of the nine bytes and so counts as plain.
    const Case cases[] = {
        {"missing.log", nullptr, -1},      {"short.log", "<encoded", 0},
        {"marker.log", "<encoded>", 1},    {"lines.log", "<encoded>\x9F\x2F", 1},
        {"plain.log", "Протокол\r\n", 0}, {"empty.log", "", 0},
    };
    for (const Case& c : cases) {
        if (c.bytes) WriteBytes(dir / c.name, c.bytes);
        EXPECT_EQ(IsEncodedFile((dir / c.name).c_str()), c.expected) << c.name;
    }
}

// Eight threads log at once while the main thread writes the queue out.
struct Writer {
    // The records live on the test's stack, so the test has to wait for every thread before it
    // returns.
    int thread;
    std::atomic<bool>* done;
};

DWORD LogLines(void* parameter) {
    auto* w = static_cast<Writer*>(parameter);
    // One letter per thread, repeated 150 times, makes a line pieced together from two threads
    // visible.
    std::string payload(150, static_cast<char>('A' + w->thread));
    for (int i = 0; i < 10000; ++i) LogMsg(LOG_TEXT, "T%d %05d %s|\n", w->thread, i, payload.c_str());
    // Set after the last LogMsg, so a true flag means that all lines of this thread are in the
    // queue.
    w->done->store(true);
    return 0;
}

TEST_F(Log, EightThreadsLoseAndMixNoLine) {
    FullSummaryFile = Open("full.txt");
    constexpr int kThreads = 8;
    std::atomic<bool> done[kThreads];
    Writer writers[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        // Cleared before the thread starts; clearing it later could wipe out the thread's own
        // signal.
        done[t] = false;
        writers[t] = Writer{t, &done[t]};
        threads[t] = CreateThread(nullptr, 0, LogLines, &writers[t], 0, nullptr);
        ASSERT_NE(threads[t], nullptr);
    }
    // Flushing while the writers are still busy makes queueing and writing overlap. The flags are
    // read after the flush, so lines queued in between can remain when the loop ends.
    for (bool all = false; !all;) {
        FlushLog();
        all = true;
        for (auto& d : done) all = all && d.load();
    }
    for (HANDLE h : threads) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    // Takes the lines that came in behind the loop's last flush; nobody logs any more once the
    // threads have ended.
    FlushLog();
    std::string text = Close(FullSummaryFile, "full.txt");

    // The number of the line expected next from each thread. Threads may interleave freely, but
    // the lines of one thread have to stay in order.
    int next[kThreads] = {};
    int count = 0, bad = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++count;
        // The digit after 'T' names the thread; a line too short to have one gives -1 and counts
        // as bad.
        int t = line.size() > 1 ? line[1] - '0' : -1;
        char expected[256];
        if (t >= 0 && t < kThreads) {
            std::snprintf(expected, sizeof expected, "T%d %05d %s|", t, next[t],
                          std::string(150, static_cast<char>('A' + t)).c_str());
            if (line == expected) {
                // Advances on an exact match only, so after a lost line all later ones of that
                // thread count as bad too.
                ++next[t];
                continue;
            }
        }
        // Reports the first four bad lines and merely counts the rest, which may run to thousands.
        if (++bad < 5) ADD_FAILURE() << "line " << count << ": " << line;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(count, kThreads * 10000);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], 10000) << "thread " << t;
}

}  // namespace

namespace {

// Turns the code-page texts into UTF-8 so that failure messages can be read.
std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

std::vector<std::string> g_told;
// Installed as the protocolLost hook; g_told then shows how often a loss was announced and in
// which words.
void Told(const char* text) { g_told.push_back(text); }

// A folder of its own in the scratch, for a record that loses it.
std::string Folder(const TempDir& dir, const char* name) {
    const std::string path = dir / name;
    EXPECT_EQ(MakeDir(path.c_str()), 0);
    return path;
}

// Adds the loss hook to the log fixture. The hook table is saved before it is changed and put back
// whole, and the loss text is cleared on both sides because it stays set until someone clears it.
class Record : public Log {
protected:
    void SetUp() override {
        Log::SetUp();
        saved_ = CoreHooks;
        CoreHooks.protocolLost = Told;
        g_told.clear();
        ClearProtocolLoss();
    }
    void TearDown() override {
        CoreHooks = saved_;
        ClearProtocolLoss();
        Log::TearDown();
    }
    // The run protocol and the summary opened and named, as their owners do.
    void OpenRecord(const std::string& protocol) {
        RunProtocolFile = SysFopen(protocol.c_str(), "a");
        ASSERT_NE(RunProtocolFile, nullptr);
        // Ties the open file to its path, the one the loss message names.
        WatchLogFile(RunProtocolFile, protocol.c_str());
        SummaryFile = Open("summary.txt");
        WatchLogFile(SummaryFile, (dir_ / "summary.txt").c_str());
    }
    // Reads through the path and not the open stream, so it sees only what has left the stream's
    // buffer.
    std::string OnDisk(const std::string& path) {
        std::string text;
        SysReadWholeFile(path.c_str(), &text, 1);
        return text;
    }
    CoreHookTable saved_{};
};

}  // namespace

// Each batch of lines is on the disk once the main thread wrote it, with the
// files still open: a process killed then leaves its record up to there.
TEST_F(Record, EveryBatchIsOnTheDiskWhileTheFilesStayOpen) {
    const std::string protocol = dir_ / "run.log";
    OpenRecord(protocol);
    for (const char* section : {"Проверка цепей\n   A:1 - A:2 обрыв\n", "Проверка на КЗ\n  Ненорм не найдено.\n"}) {
        LogMsg(LOG_ERROR, "%s", section);
        FlushLog();
        EXPECT_NE(OnDisk(protocol).find(section), std::string::npos) << U(section);
        EXPECT_NE(OnDisk(dir_ / "summary.txt").find(section), std::string::npos) << U(section);
    }
    EXPECT_STREQ(ProtocolLoss(), "");
    EXPECT_TRUE(g_told.empty());
}

// The record lost while the run goes on: the first failure is told once with
// its cause and the file, logged where the lines still go, and the file
// takes no more; the loss stays until the next run clears it.
TEST_F(Record, ALostRecordIsToldOnceWithItsCause) {
    struct Case {
        const char* what;
        // Each case brings its own way of losing the file while the stream on it stays open, which
        // the system allows.
        void (*lose)(const std::string& folder, const std::string& file);
        const char* cause;  // before " (<file>)."
    } cases[] = {
        {"the folder removed",
         [](const std::string& folder, const std::string& file) {
             // The file goes first, since a folder must be empty to be removed.
             EXPECT_EQ(DeleteFile(file.c_str()), 0);
             EXPECT_EQ(DeleteDir(folder.c_str()), 0);
         },
         "папка протокола удалена"},
        {"the file removed", [](const std::string&, const std::string& file) { EXPECT_EQ(DeleteFile(file.c_str()), 0); },
         "файл протокола удален"},
        {"another file put in its place",
         [](const std::string&, const std::string& file) {
             EXPECT_EQ(DeleteFile(file.c_str()), 0);
             // A new file under the old name: the path exists again, but the open stream still
             // belongs to the deleted one.
             EXPECT_EQ(SysWriteWholeFile(file.c_str(), "x", 1, 0), 0);
         },
         "файл протокола заменен другим"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Folder(dir_, c.what);
        const std::string protocol = folder + "/run.log";
        OpenRecord(protocol);
        LogMsg(LOG_TEXT, "before\n");
        FlushLog();
        // The first line was written with the file in place, so the loss falls between two batches
        // and the next flush has to notice it.
        c.lose(folder, protocol);
        LogMsg(LOG_TEXT, "during\n");
        FlushLog();
        const std::string expected = std::string("Протокол не записан: ") + c.cause + " (" + protocol + ").";
        EXPECT_EQ(U(ProtocolLoss()), U(expected));
        ASSERT_EQ(g_told.size(), 1u);
        EXPECT_EQ(U(g_told[0]), U(expected));
        LogMsg(LOG_TEXT, "after\n");
        FlushLog();
        EXPECT_EQ(g_told.size(), 1u) << "told twice";
        // The summary is still being written, so it has to hold the loss message as a line of its
        // own.
        const std::string summary = Close(SummaryFile, "summary.txt");
        EXPECT_NE(summary.find(expected), std::string::npos) << U(summary);
        // The stream stays open after a loss; closing it remains with its owner.
        std::fclose(RunProtocolFile);
        RunProtocolFile = nullptr;
        // Only the replaced file still exists under this path. It must hold its single "x", which
        // shows that no protocol line went into the foreign file.
        if (FileExists(protocol.c_str(), nullptr) > 0) EXPECT_EQ(OnDisk(protocol), "x");
        // The fixture's TearDown runs once after all the cases, so the loss and the messages are
        // cleared here for the next one.
        ClearProtocolLoss();
        g_told.clear();
    }
}

// A file past the size the process may write (a stand-in for a full disk
// any user has): the write that fails is told by its cause.
TEST_F(Record, AWriteTheSystemRefusesIsTold) {
    const std::string protocol = dir_ / "run.log";
    // Runs in a child because the lowered hard limit cannot be raised again without privilege and
    // would hamper every later test.
    const ChildRun run = RunInChild(
        [&] {
            // By default this signal ends the process; ignored, it lets the write fail with an
            // error the log can report.
            signal(SIGXFSZ, SIG_IGN);
            OpenRecord(protocol);
            LogMsg(LOG_TEXT, "%s", "fits\n");
            FlushLog();
            long size = 0;
            FileExists(protocol.c_str(), &size);
            // Sixteen bytes beyond the present size: if "fits" takes 6 bytes with its line end,
            // the cap is 22 and the next line cannot fit. The limit applies to the summary file as
            // well, yet the loss must be told just once.
            rlimit cap{static_cast<rlim_t>(size + 16), static_cast<rlim_t>(size + 16)};
            setrlimit(RLIMIT_FSIZE, &cap);
            LogMsg(LOG_TEXT, "%s", "a line longer than the sixteen bytes still allowed\n");
            FlushLog();
            // The child's variables do not reach the parent, so the loss text and the number of
            // messages travel back as one string.
            return std::string(ProtocolLoss()) + "|" + std::to_string(g_told.size());
        },
        0, 60);
    ASSERT_TRUE(run.exited) << run.status;
    EXPECT_EQ(U(run.said), U("Протокол не записан: превышен допустимый размер файла (" + protocol + ").|1"));
}

// A full disk (a tmpfs of its own, mounted where the test may): the
// protocol's failed write is told as the disk's, the summary on another
// disk takes the loss line.
TEST_F(Record, AFullDiskIsTold) {
    if (geteuid() != 0) GTEST_SKIP() << "a tmpfs of its own needs root; the file-size limit above stands in for it";
    const std::string mount = Folder(dir_, "small");
    ASSERT_EQ(SystemCp1251("mount -t tmpfs -o size=16k tmpfs '" + mount + "'"), 0);
    struct Unmount {
        std::string at;
        // Unmounts on every way out of the test, a failed assertion included.
        ~Unmount() { SystemCp1251("umount '" + at + "'"); }
    } unmount{mount};
    const std::string protocol = mount + "/run.log";
    OpenRecord(protocol);
    LogMsg(LOG_TEXT, "%s", "fits\n");
    FlushLog();
    std::string filler(64 * 1024, 'x');
    // 64 KB into a 16 KB disk uses up all the room that is left.
    SysWriteWholeFile((mount + "/filler").c_str(), filler.data(), filler.size(), 0);  // fails when full, as meant
    // The 8192 bytes do not fit into what remains of the memory page that the short first line
    // already occupies, so new room is needed and refused.
    LogMsg(LOG_TEXT, "%s\n", std::string(8192, 'y').c_str());
    FlushLog();
    const std::string expected = "Протокол не записан: недостаточно места на диске (" + protocol + ").";
    EXPECT_EQ(U(ProtocolLoss()), U(expected));
    EXPECT_EQ(g_told.size(), 1u);
    // One more pass, so that a loss line queued during the previous flush reaches the summary too.
    FlushLog();
    EXPECT_NE(Close(SummaryFile, "summary.txt").find(expected), std::string::npos);
    // Closed here and not left to TearDown: the unmount guard runs first, and an open file would
    // keep the mount busy.
    std::fclose(RunProtocolFile);
    RunProtocolFile = nullptr;
}
