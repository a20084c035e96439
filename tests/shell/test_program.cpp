// The built program started as a station starts it: from a folder of its
// own holding the program, its libraries, the driver stand-in, the panel
// files and the sample configuration, with nothing of the build machine.
#include "desk.h"

#include <cctype>
#include <sstream>
#include <tuple>

#include "../platform/docx/docx_fixture.h"
#include "test_paths.h"

namespace {

// The pixels of a rectangle of a picture by kind: white, black (nothing
// drawn), and all of them.
struct PixelCount {
    long white = 0, black = 0, all = 0;
};
PixelCount CountPixels(const Picture& img, const WindowBox& box) {
    PixelCount n;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            if (!img.Contains(x, y)) continue;
            const uint32_t c = img.At(x, y);
            ++n.all;
            if (Red(c) > 235 && Green(c) > 235 && Blue(c) > 235) ++n.white;
            else if (Red(c) < 20 && Green(c) < 20 && Blue(c) < 20) ++n.black;
        }
    return n;
}


TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLineAndEndsWithAnError) {
    std::string out = Temp("nodisplay.txt");
    int code = Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + station_ + "/QRX6483' '" + station_ +
                       "/demo.qrx'",
                   out);
    EXPECT_NE(code, 0);
    std::string text = Utf8File(out);
    EXPECT_NE(text.find("xvfb-run"), std::string::npos) << text;
    EXPECT_NE(text.find(U("нужен дисплей")), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// A station whose panels cannot load (here: their pictures are missing)
// has no window to show: the program says so and ends with an error.
TEST_F(ProgramTest, WithoutItsMainPanelItSaysSoAndEndsWithAnError) {
    ASSERT_EQ(Shell(("rm -rf '" + station_ + "/img'").c_str()), 0);
    std::string out = Temp("nopanel.txt");
    int code = Run("QT_QPA_PLATFORM=offscreen QRX6483_EXIT_WHEN_READY=1 '" + station_ + "/QRX6483' -E", out);
    EXPECT_NE(code, 0);
    std::string text = Utf8File(out);
    EXPECT_NE(text.find(U("панель QRX.uir не найдена")), std::string::npos) << text;
    EXPECT_EQ(text.find(U("готово")), std::string::npos) << text;
}

TEST_F(ProgramTest, ASecondStartWithAFileHandsItToTheFirstAndEnds) {
    std::string first = Temp("first.txt");
    std::string pidFile = Temp("first.pid");
    std::string cmd = env_ + "QT_QPA_PLATFORM=offscreen '" + station_ + "/QRX6483' -E > '" + first + "' 2>&1 & echo $! > '" +
                      pidFile + "'";
    ASSERT_EQ(Shell(cmd.c_str()), 0);
    auto waitFor = [&](const std::string& text, int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (Utf8File(first).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    bool ready = waitFor(U("готово"), 120);
    pid_t pid = NotedPid(Utf8File(pidFile));
    EXPECT_TRUE(ready) << Utf8File(first);
    if (ready) {
        std::string second = Temp("second.txt");
        auto start = std::chrono::steady_clock::now();
        const int code = Run("QT_QPA_PLATFORM=offscreen '" + station_ + "/QRX6483' '" + station_ + "/demo.qrx'", second);
        const std::string secondText = Utf8File(second);
        EXPECT_EQ(code, 0) << secondText;
        EXPECT_EQ(secondText.find(U("готово")), std::string::npos) << "the second copy ends before its window";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << secondText;
        EXPECT_TRUE(waitFor(U("файл другой копии: " + station_ + "/demo.qrx"), 60))
            << "first:\n" << Utf8File(first) << "\nsecond (exit " << code << "):\n" << secondText;
        // A name that begins as a switch does is a name, and a relative one
        // is the program folder's, whatever folder the second copy starts in.
        ASSERT_EQ(Shell(("cp '" + station_ + "/demo.qrx' '" + station_ + "/-e.qrx'").c_str()), 0);
        const std::string third = Temp("third.txt");
        const int thirdStatus = Shell(("cd '" + Temp("home") + "' && " + env_ + "QT_QPA_PLATFORM=offscreen '" +
                                             station_ + "/QRX6483' /R -e.qrx > '" + third + "' 2>&1")
                                                .c_str());
        const int thirdCode = WIFEXITED(thirdStatus) ? WEXITSTATUS(thirdStatus) : -1;
        EXPECT_EQ(thirdCode, 0) << Utf8File(third);
        EXPECT_TRUE(waitFor(U("файл другой копии: " + station_ + "/-e.qrx"), 60))
            << "first:\n" << Utf8File(first) << "\nthird (exit " << thirdCode << "):\n" << Utf8File(third);
    }
    Signal(pid, SIGTERM);
    // The shell started it, so it is not ours to wait for: what it writes at
    // its end must come before the test's folders are removed.
    if (!WaitUntil([&] { return Ended(pid); }, 30)) Signal(pid, SIGKILL);
}

// Under Xvfb, as a person at the station: the program starts in work mode on
// the sample program against the simulated station, СТАРТ is pressed, the
// run ends, and its protocol holds the run's lines; the main window is
// saved as a picture to look at.
class StationRunTest : public ProgramTest {
protected:
    // Runs the sample program once (extra: environment words before the
    // program), its main window kept as the picture named; the text of its
    // run protocol.
    std::string RunSample(const std::string& extra, const std::string& picture, const std::string& program = "") {
        std::string out = Temp("run.txt");
        const std::string shot = Temp(picture.c_str());
        std::remove(SysDiskPath(shot.c_str()).c_str());
        // The program's test build, beside the program in the station.
        Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
        int code = Run(extra + " QRX6483_AUTORUN='" + shot + "' '" + Cp1251Path(QRX_SHELL_TEST_DIR, "/on_xvfb") + "' '" +
                           station_ + "/QRX6483_autorun' /R '" + (program.empty() ? station_ + "/demo.qrx" : program) + "'",
                       out);
        std::string text = Utf8File(out);
        EXPECT_EQ(code, 0) << text;
        EXPECT_NE(text.find(U("готово (работа с ОК)")), std::string::npos) << text;
        size_t at = text.find("protocol ");
        if (at == std::string::npos) {
            ADD_FAILURE() << text;
            return "";
        }
        std::string protocol = text.substr(at + 9, text.find('\n', at) - at - 9);
        std::string lines;
        EXPECT_EQ(SysReadWholeFile(cp1251::FromUtf8(protocol).c_str(), &lines, 1), 0) << protocol;
        if (IsEncodedFile(cp1251::FromUtf8(protocol).c_str()) == 1) {
            char* body = lines.data();
            UnscrambleLine(body);
            lines = body;
        }
        long size = 0;
        EXPECT_EQ(FileExists(shot.c_str(), &size), 1);
        EXPECT_GT(size, 1000);
        KeepToLookAt(shot, picture);
        return lines;
    }
};

// The faults of samples/harness.net, one of each kind, as one run reports them.
void ExpectEveryFault(const std::string& lines) {
    const char* const faults[] = {
        "НЕНОРМА: Цепь №5:\n   X1:5 - X2:5 сопротивление выше нормы (R=2.5 Ом)\n",
        "НЕНОРМА: Цепь №13 \"петля\":\n   X3:9 - X3:10 обрыв\n",
        "НЕНОРМА: Цепь №15 (X1:9) замкнута с цепью №16 (X1:10) (R=0.3 Ом)\n",
        "НЕНОРМА: Низкое сопротивление изоляции между цепями №14 \"экран\" (X3:12) и №17 (X2:9)",
        // Broken down on the ramp at its gap's 1200 V: the voltage reached, no hold.
        "НЕНОРМА: Пробой изоляции цепи №6 (X1:6, X2:6) (U=1.2 кВ, выдержка 0 с)\n",
        "НЕНОРМ - 4 в 4 проверках\n",
    };
    for (const char* f : faults) EXPECT_NE(lines.find(f), std::string::npos) << U(f) << "\n" << U(lines);
    EXPECT_EQ(lines.find("Все проверки в норме."), std::string::npos) << U(lines);
}

// The faulted harness: the description steps translate at run time, and the
// continuity, shorts, insulation and dielectric strength tests find the
// raised resistance, the open, the short, the leak and the breakdown.
TEST_F(StationRunTest, UnderXvfbTheSampleProgramFindsTheHarnessFaults) {
    if (Shell("command -v Xvfb > /dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string lines = RunSample("", "main-after-run.png");
    EXPECT_NE(lines.find("Начало проверки образца"), std::string::npos) << U(lines);
    ExpectEveryFault(lines);
    EXPECT_NE(lines.find("Проверка окончена"), std::string::npos) << U(lines);
    EXPECT_EQ(lines.find("Пропускается переходом"), std::string::npos) << "the jump passes over it";
}

// The program and its description files copied into a folder of their own
// (the names in the program relative to it) run there as at the station.
TEST_F(StationRunTest, UnderXvfbACopyOfTheSampleRunsFromItsOwnFolder) {
    if (Shell("command -v Xvfb > /dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
    const std::string folder = Temp("elsewhere/harness");
    ASSERT_EQ(Shell(("mkdir -p '" + folder + "' && cp '" + station_ + "/demo.qrx' '" + station_ +
                           "/harness.con' '" + station_ + "/harness.cha' '" + folder + "/'")
                              .c_str()),
              0);
    std::string lines = RunSample("", "main-after-copied-run.png", folder + "/demo.qrx");
    EXPECT_EQ(lines.find("не найден"), std::string::npos) << U(lines);
    ExpectEveryFault(lines);
}

// A folder under base whose "/demo.qrx" makes a path of length bytes: folders
// of 200 letters and one to make up the rest.
std::string DeepFolder(const std::string& base, size_t length) {
    std::string folder = base;
    const size_t want = length - std::strlen("/demo.qrx");
    while (folder.size() + 1 + 200 < want) folder += "/" + std::string(200, 'd');
    if (folder.size() + 1 < want) folder += "/" + std::string(want - folder.size() - 1, 'e');
    return folder;
}

// Programs at long paths: one within the system's bound runs where it lies,
// its protocols beside it under its own whole name and nowhere else; a path
// past the bound is refused by name and nothing of it is written.
TEST_F(StationRunTest, UnderXvfbAProgramAtALongPathRunsThereAndOnePastTheBoundIsRefusedByName) {
    if (Shell("command -v Xvfb > /dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
    const std::string base = Temp("long");
    for (size_t length : {size_t{332}, size_t{4000}}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(Shell(("rm -rf '" + base + "'").c_str()), 0);
        const std::string folder = DeepFolder(base, length);
        ASSERT_EQ((folder + "/demo.qrx").size(), length);
        ASSERT_EQ(Shell(("mkdir -p '" + folder + "' && cp '" + station_ + "/demo.qrx' '" + station_ +
                         "/harness.con' '" + station_ + "/harness.cha' '" + folder + "/'")
                            .c_str()),
                  0);
        const std::string lines = RunSample("", "main-after-long-path-run.png", folder + "/demo.qrx");
        EXPECT_EQ(lines.find("не найден"), std::string::npos) << U(lines);
        ExpectEveryFault(lines);
        // Every file of the run lies in the program's own folder.
        const std::string out = Temp("long-files.txt");
        ASSERT_EQ(Shell(("cd '" + base + "' && find . -type f | sort > '" + out + "'").c_str()), 0);
        std::string expectedFolder = "." + folder.substr(base.size()) + "/";
        std::string listed = Utf8File(out);
        size_t at = 0, files = 0;
        for (size_t nl; (nl = listed.find('\n', at)) != std::string::npos; at = nl + 1, ++files)
            EXPECT_EQ(listed.compare(at, expectedFolder.size(), expectedFolder), 0) << listed.substr(at, nl - at);
        EXPECT_NE(listed.find(expectedFolder + "demo.log\n"), std::string::npos) << listed;
        EXPECT_GT(files, 3u);
    }
    // Past the bound: the command line's name is refused and said whole.
    ASSERT_EQ(Shell(("rm -rf '" + base + "'").c_str()), 0);
    const std::string tooLong = base + "/" + std::string(5000 - base.size() - 1 - 9, 'x') + "/demo.qrx";
    ASSERT_EQ(tooLong.size(), 5000u);
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
    const std::string out = Temp("long-refused.txt");
    const int code = Run("QRX6483_AUTORUN='" + Temp("refused.png") + "' '" + Cp1251Path(QRX_SHELL_TEST_DIR, "/on_xvfb") +
                             "' '" + station_ + "/QRX6483_autorun' /R '" + tooLong + "'",
                         out);
    const std::string text = Utf8File(out);
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find(U("Путь длиннее 4095 байт: " + tooLong)), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find(U("popup [")), std::string::npos) << "the refusal is shown, not only printed";
    EXPECT_EQ(Shell(("test -e '" + base + "'").c_str()) == 0, false) << "nothing written under the refused path";
}

// A program step fills a DOCX protocol from a template: the run's summary,
// shown in the report viewer at the run's end, is pasted at the mark, as
// Python's zipfile and LibreOffice read the document.
TEST_F(StationRunTest, UnderXvfbAProgramStepFillsTheDocxProtocol) {
    if (Shell("command -v Xvfb > /dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(docxfix::WriteDocx(SysDiskPath((station_ + "/template.docx").c_str()),
                                   "<w:p><w:r><w:t>Протокол проверки: &lt;ИЗДЕЛИЕ&gt;</w:t></w:r></w:p>"
                                   "<w:p><w:r><w:t>{ПРОТОКОЛ}</w:t></w:r></w:p>"));
    // The sample program with a summary and a program step of DOCX
    // statements after its description steps; the checksum made anew.
    std::string bytes;
    ASSERT_EQ(SysReadWholeFile((station_ + "/demo.qrx").c_str(), &bytes, 0), 0);
    const size_t params = bytes.find("LogComment=\"1\"");
    ASSERT_NE(params, std::string::npos);
    bytes.insert(params, "areItogLog=\"1\" ");
    const size_t after = bytes.find("<step steptag=\"setupr\"");
    ASSERT_NE(after, std::string::npos);
    // The sample file is UTF-8, as the editor writes it.
    bytes.insert(after, cp1251::ToUtf8(
                            "<step steptag=\"program\" flags=\"0\" comment=\"Протокол в DOCX\">\r\n"
                            "        <params onerror=\"0\" mode=\"PROGUSERMODE\" nolog=\"0\" use_file=\"0\">"
                            "DOCX Шаблон \"template.docx\"\r\nDOCX Замена &lt;ИЗДЕЛИЕ&gt;=Жгут Ж-6483\r\n"
                            "DOCX Протокол {ПРОТОКОЛ}\r\n</params>\r\n    </step>\r\n    "));
    const size_t mark = bytes.find("CRC32=\"");
    ASSERT_NE(mark, std::string::npos);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", CalcCrc32(bytes.data() + mark + 16, bytes.size() - mark - 16));
    bytes.replace(mark + 7, 8, crc, 8);
    const std::string program = station_ + "/docx.qrx";
    ASSERT_EQ(SysWriteWholeFile(program.c_str(), bytes.data(), bytes.size(), 0), 0);

    std::string lines = RunSample("", "main-after-docx-run.png", program);
    ExpectEveryFault(lines);
    // The filled copy of the template lies beside the run's protocol.
    std::string found = docxfix::Run("find '" + SysDiskPath(station_.c_str()) + "' '" + SysDiskPath(Temp("home").c_str()) +
                                     "' -name '*.docx' ! -name template.docx | head -1");
    while (!found.empty() && found.back() == '\n') found.pop_back();
    ASSERT_FALSE(found.empty()) << U(lines);
    const std::string body = docxfix::PyReadPart(found, "word/document.xml");
    EXPECT_NE(body.find(cp1251::ToUtf8("Протокол проверки: Жгут Ж-6483")), std::string::npos) << body;
    EXPECT_EQ(body.find("{"), std::string::npos) << "the mark is replaced: " << body;
    EXPECT_NE(body.find(cp1251::ToUtf8("Пробой изоляции цепи №6")), std::string::npos) << body;
    if (docxfix::HaveSoffice()) {
        const std::string text = docxfix::SofficeText(found);
        EXPECT_NE(text.find(cp1251::ToUtf8("Цепь №13")), std::string::npos) << text;
        EXPECT_NE(text.find(cp1251::ToUtf8("Протокол проверки: Жгут Ж-6483")), std::string::npos) << text;
    }
}

// The pixels two pictures differ in, inside a box.
long Differing(const Picture& a, const Picture& b, const WindowBox& box) {
    long n = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x)
            if (a.Contains(x, y) && b.Contains(x, y) && a.At(x, y) != b.At(x, y)) ++n;
    return n;
}


// On a desktop with a window manager (openbox on its own Xvfb display), as
// an operator sees it: after the faulted sample's run the verdict panel is
// mapped and still mapped five seconds later, the screen shows it, and
// Enter (to the window that has the focus) closes it.
TEST_F(StationRunTest, UnderAWindowManagerTheVerdictStaysUntilEnterClosesIt) {
    for (const char* tool : {"Xvfb", "openbox", "xwininfo", "xdotool"})
        if (Shell((std::string("command -v ") + tool + " > /dev/null").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    const std::string out = Temp("wm-run.txt"), pids = Temp("pids.txt");
    // The screen is read from Xvfb's own frame buffer (an XWD file in
    // -fbdir), not with xwd -root: xwd reads a Qt window lying wholly over
    // another of the same program as black where the frame buffer has it
    // drawn (each Qt window has a colormap of its own, and xwd reads a screen
    // of several colormaps window by window).
    const std::string fbDir = Temp("fb");
    ASSERT_EQ(Shell(("mkdir -p '" + fbDir + "'").c_str()), 0);
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start(fbDir)) << "no virtual desktop: " << desk.Trouble();
    const std::string& d = desk.Env();
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
    const std::string shot = Temp("main-after-wm-run.png");
    ASSERT_EQ(Shell((env_ + d + "QRX6483_AUTORUN='" + shot + "' QRX6483_AUTORUN_KEEP_VERDICT=1 '" + station_ +
                           "/QRX6483_autorun' /R '" + station_ + "/demo.qrx' > '" + out + "' 2>&1 & echo $! > '" + pids +
                           "'")
                              .c_str()),
              0);
    const pid_t program = NotedPid(Utf8File(pids));
    auto waitFor = [&](const std::string& text, int seconds) {
        return WaitUntil([&] { return Utf8File(out).find(text) != std::string::npos; }, seconds);
    };
    // A visible window of the program whose title holds the text. Windows
    // are listed by class and read by id: xdotool's search by name cannot
    // match a Cyrillic title outside a UTF-8 locale.
    auto byTitle = [&](const std::string& title) {
        for (const Desktop::Window& w : desk.Windows())
            if (w.title.find(title) != std::string::npos) return w;
        return Desktop::Window();
    };
    // The verdict panel's window, and whether it is mapped.
    auto mapped = [&]() {
        const Desktop::Window w = byTitle(U("Результат"));
        return !w.id.empty() && desk.Output("xwininfo -id " + w.id).find("Map State: IsViewable") != std::string::npos;
    };
    // Where a visible window is drawn.
    auto box = [&](const std::string& title) { return byTitle(title).box; };
    // The verdict's pixels by kind: the panel's grey, the FAIL field's red
    // (the faulted sample) with the red's bounds, the PASS field's green,
    // black (nothing drawn).
    struct Tally {
        long grey = 0, red = 0, green = 0, black = 0, all = 0;
        WindowBox field;
    };
    auto tally = [](const Picture& panel) {
        auto near = [](uint32_t c, int r, int g, int b) {
            return std::abs(Red(c) - r) + std::abs(Green(c) - g) + std::abs(Blue(c) - b) < 48;
        };
        Tally t;
        t.field = WindowBox{panel.width, panel.height, -1, -1, false};  // as x0 y0 x1 y1
        for (int y = 0; y < panel.height; ++y)
            for (int x = 0; x < panel.width; ++x) {
                const uint32_t c = panel.At(x, y);
                if (near(c, 0xF0, 0xF0, 0xF0)) ++t.grey;
                else if (near(c, 0xD0, 0x10, 0x10)) {
                    ++t.red;
                    t.field.x = std::min(t.field.x, x), t.field.y = std::min(t.field.y, y);
                    t.field.width = std::max(t.field.width, x), t.field.height = std::max(t.field.height, y);
                } else if (near(c, 0x10, 0xA0, 0x20)) ++t.green;
                else if (Red(c) < 20 && Green(c) < 20 && Blue(c) < 20) ++t.black;
            }
        t.all = static_cast<long>(panel.width) * panel.height;
        if (t.red > 0) t.field.width = t.field.width - t.field.x + 1, t.field.height = t.field.height - t.field.y + 1;
        return t;
    };
    WindowBox verdict, main;
    Picture screen;
    const bool shown = waitFor("verdict shown", 240);
    EXPECT_TRUE(shown) << Utf8File(out);
    if (shown) {
        EXPECT_TRUE(WaitUntil(mapped, 20)) << "the verdict is not on screen";
        const auto seen = std::chrono::steady_clock::now();
        // The screen as the frame buffer holds it, and the verdict cut from
        // it (the verdict as the screen shows it), taken again until the
        // verdict is drawn and the screen stays as it is, within the five
        // seconds the verdict must stay. The high-voltage warning goes down
        // first, a moment after the source went off.
        const std::string xwd = Temp("screen.xwd"), png = Temp("verdict-under-wm.png");
        const std::string panelPng = Temp("verdict-panel.png"), err = Temp("xwd.err");
        Picture panel;
        int taken = 0;
        long size = 0;
        auto take = [&] {
            if (box(U("Высокое напряжение")).found) return false;
            ++taken;
            const Picture before = screen;
            std::remove(SysDiskPath(png.c_str()).c_str());
            screen = Picture();
            panel = Picture();
            std::remove(SysDiskPath(err.c_str()).c_str());
            if (Shell(("cp '" + fbDir + "/Xvfb_screen0' '" + xwd + "' 2> '" + err + "' && /usr/bin/python3 '" + Cp1251Path(QRX_SHELL_TEST_DIR, "/xwd2png.py") + "' '" + xwd + "' '" + png + "' 2>> '" + err + "'")
                                .c_str()) != 0)
                return false;
            size = 0;
            if (FileExists(png.c_str(), &size) != 1 || size <= 1000 || !screen.Load(png)) return false;
            verdict = box(U("Результат"));
            main = box("demo.qrx");
            if (!verdict.found || !main.found) return false;
            char rect[96];
            std::snprintf(rect, sizeof rect, " %d %d %d %d", verdict.x, verdict.y, verdict.width, verdict.height);
            if (Shell(("/usr/bin/python3 '" + Cp1251Path(QRX_SHELL_TEST_DIR, "/xwd2png.py") + "' '" + xwd + "' '" + panelPng + "'" +
                             rect + " 2>> '" + err + "'")
                                .c_str()) != 0 ||
                !panel.Load(panelPng))
                return false;
            const Tally t = tally(panel);
            return t.black < t.all / 20 && before.width == screen.width &&
                   Differing(before, screen, WindowBox{0, 0, screen.width, screen.height, true}) < 100;
        };
        WaitUntil(take, 4.5, 200);
        EXPECT_TRUE(screen.width > 0) << png << " (taken " << taken << " times): " << Utf8File(err);
        EXPECT_GT(size, 1000);
        EXPECT_TRUE(verdict.found);
        EXPECT_TRUE(main.found);
        EXPECT_TRUE(panel.width > 0) << panelPng << ": " << Utf8File(err);
        KeepToLookAt(png, "verdict-under-wm.png");
        KeepToLookAt(panelPng, "verdict-panel.png");
        if (panel.width > 0) {
            EXPECT_EQ(panel.width, verdict.width);
            EXPECT_EQ(panel.height, verdict.height);
            const Tally t = tally(panel);
            // The white letters inside the red field.
            const long letters = t.red > 0 ? CountPixels(panel, t.field).white : 0;
            std::printf("verdict %dx%d at %d,%d: grey %ld, red %ld (field %dx%d at %d,%d, white %ld), green %ld, "
                        "black %ld of %ld\n",
                        panel.width, panel.height, verdict.x, verdict.y, t.grey, t.red, t.field.width, t.field.height,
                        t.field.x, t.field.y, letters, t.green, t.black, t.all);
            // What a person sees: the grey panel, the red FAIL field with its
            // white letters, no green PASS field, nothing left black.
            EXPECT_GT(t.grey, t.all / 3) << "the panel's grey";
            EXPECT_GT(t.red, t.all / 50) << "the FAIL field";
            EXPECT_GT(letters, t.red / 50) << "the FAIL field's white letters";
            EXPECT_EQ(t.green, 0) << "no PASS field for a faulted harness";
            EXPECT_LT(t.black, t.all / 20) << "the panel reads black";
        }
        std::this_thread::sleep_until(seen + std::chrono::seconds(5));
        EXPECT_TRUE(mapped()) << "the verdict went away by itself";
        // Enter goes to the window with the focus: the verdict's.
        Shell((d + "xdotool key Return").c_str());
        EXPECT_TRUE(waitFor("verdict closed", 20)) << Utf8File(out);
        EXPECT_FALSE(mapped()) << "Enter closed the verdict";
        EXPECT_TRUE(waitFor("run ended", 30)) << Utf8File(out);
        // The main window's picture after the run: the size of the window on
        // the screen, and the pixels the screen showed of it beside the verdict.
        Picture picture;
        EXPECT_TRUE(picture.Load(shot)) << shot;
        KeepToLookAt(shot, "main-after-wm-run.png");
        if (picture.width > 0 && main.found && screen.width > 0) {
            EXPECT_EQ(picture.width, main.width);
            EXPECT_EQ(picture.height, main.height);
            long same = 0, compared = 0;
            for (int y = 0; y < std::min(picture.height, main.height); y += 2)
                for (int x = 0; x < std::min(picture.width, main.width); x += 2) {
                    const int sx = main.x + x, sy = main.y + y;
                    if (!screen.Contains(sx, sy)) continue;
                    if (verdict.found && sx >= verdict.x - 40 && sx < verdict.x + verdict.width + 40 &&
                        sy >= verdict.y - 40 && sy < verdict.y + verdict.height + 40)
                        continue;
                    const uint32_t a = picture.At(x, y), b = screen.At(sx, sy);
                    ++compared;
                    if (std::abs(Red(a) - Red(b)) + std::abs(Green(a) - Green(b)) + std::abs(Blue(a) - Blue(b)) < 24)
                        ++same;
                }
            EXPECT_GT(compared, 10000);
            EXPECT_GT(same, compared * 9 / 10) << "the picture is what the screen showed";
            std::printf("main window %dx%d: %ld of %ld compared pixels as on the screen\n", main.width, main.height, same,
                        compared);
            // Drawn: many colours, little black.
            const PixelCount n = CountPixels(picture, WindowBox{0, 0, picture.width, picture.height, true});
            EXPECT_LT(n.black, n.all / 20);
            EXPECT_GT(n.white, n.all / 20);
        }
    }
    Desktop::End(program);
}


// The sample in work mode started on the desk's display from the station
// folder (env: environment words before it), its console into out and each
// message popup written there (QRX6483_WATCH_POPUPS); its pid, 0 when none.
pid_t SampleAtTheDesk(const Desktop& desk, const std::string& env, const std::string& station, const std::string& out,
                      const std::string& pids) {
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station + "/'").c_str());
    if (Shell((env + desk.Env() + "QRX6483_WATCH_POPUPS=1 '" + station + "/QRX6483_autorun' /R '" + station +
                     "/demo.qrx' > '" + out + "' 2>&1 & echo $! > '" + pids + "'")
                        .c_str()) != 0)
        return 0;
    return NotedPid(Desktop::Read(pids));
}

// Qt's own dialogs that the platform opens (a message box, a file
// selection), shown while another application is in front, belong to the
// main window: transient for it and above it in the window manager's
// stacking.
TEST_F(StationRunTest, AtTheDeskQtsOwnDialogsLieAboveTheMainWindow) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    for (const char* tool : {"xprop", "xlogo"})
        if (Shell((std::string("command -v ") + tool + " > /dev/null").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    const std::string out = Temp("dialogs-out.txt"), goMessage = Temp("go-message"), goFile = Temp("go-file");
    const std::string pidFile = Temp("dialogs.pid");
    ASSERT_EQ(Shell((desk.Env() + "'" + Cp1251Path(QRX_DESK_DIALOGS) + "' '" + goMessage + "' '" + goFile + "' > '" + out +
                           "' 2>&1 & echo $! > '" + pidFile + "'")
                              .c_str()),
              0);
    const pid_t pid = NotedPid(Desktop::Read(pidFile));
    ASSERT_GT(pid, 0);
    const ConsoleFile console{out};
    ASSERT_TRUE(console.WaitSaid("up", 1, 20)) << console.All();
    auto byTitle = [&](const std::string& title, int seconds) {
        for (int i = 0; i <= seconds * 4; ++i) {
            std::string id = desk.Output("xdotool search --onlyvisible --name '^" + title + "$'");
            id = id.substr(0, id.find('\n'));
            if (!id.empty()) return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return std::string();
    };
    const std::string main = byTitle("Main window", 10);
    ASSERT_FALSE(main.empty());
    const std::string logoPid = Temp("dialogs-xlogo.pid"), logo = desk.OtherApplication(logoPid);
    ASSERT_FALSE(logo.empty());
    // The window a window names in WM_TRANSIENT_FOR, as xdotool's decimal id.
    auto owner = [&](const std::string& id) {
        const std::string text = desk.Output("xprop -id " + id + " WM_TRANSIENT_FOR");
        const size_t at = text.find("0x");
        return at == std::string::npos ? std::string() : std::to_string(std::strtoul(text.c_str() + at, nullptr, 16));
    };
    const struct {
        const char* title;
        std::string go;
        const char* close;
    } dialogs[] = {{"Qt message", goMessage, "Return"}, {"Pick a file", goFile, "Escape"}};
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.title);
        desk.Do("xdotool windowactivate --sync " + logo);
        ASSERT_EQ(desk.Active(), logo);
        ASSERT_EQ(Shell(("touch '" + d.go + "'").c_str()), 0);
        const std::string dialog = byTitle(d.title, 10);
        ASSERT_FALSE(dialog.empty()) << console.All();
        EXPECT_EQ(owner(dialog), main) << "the dialog does not belong to the main window";
        EXPECT_GT(desk.StackPlace(dialog), desk.StackPlace(main)) << "the dialog lies under the main window";
        desk.Do("xdotool windowactivate --sync " + dialog + " key " + d.close);
        for (int i = 0; i < 40 && !byTitle(d.title, 0).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_TRUE(byTitle(d.title, 0).empty()) << "the dialog did not close";
    }
    EXPECT_TRUE(console.WaitSaid("done", 1, 30)) << console.All();
    EXPECT_TRUE(EndsWithin(pid, 30));
    Signal(static_cast<pid_t>(std::atoi(Desktop::Read(logoPid).c_str())), SIGTERM);
}

// The operator's desk from the README's command (the sample in work mode)
// under a window manager, driven by xdotool: the recent file opened over
// typed text asks first and keeps the text on Отмена; STOP's "Текущий
// протокол" shows this run's lines in front; the verdict closes with Enter;
// the main window after the run; Enter answers "Выйти из программы?". The
// test build only writes each message popup to the console
// (QRX6483_WATCH_POPUPS) so the test knows which one is up. The stand-in's
// clock runs at a quarter of real time: the run lasts some seconds, time
// enough for STOP, and not the half minute of the station.
TEST_F(StationRunTest, AtTheDeskUnderAWindowManagerNothingTypedIsLostAndStopShowsTheProtocol) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    const std::string out = Temp("desk-run.txt");
    const pid_t program = SampleAtTheDesk(desk, env_ + "VQ6483_TIME_SCALE=0.25 ", station_, out, Temp("desk-program.txt"));
    ASSERT_GT(program, 0);
    const ConsoleFile console{out};
    auto said = [&](const std::string& text) { return console.Said(text); };
    auto waitSaid = [&](const std::string& text, size_t count, int seconds) {
        return console.WaitSaid(text, count, seconds);
    };
    // The program is ready only once the start-up window is closed.
    ASSERT_TRUE(desk.PassStartWindow([&] { return said(U("готово (работа с ОК)")) > 0; })) << Desktop::Read(out);
    const Desktop::Window main = desk.Find("demo.qrx", 20, "", true);
    ASSERT_TRUE(main.box.found);
    const int cx = main.box.x, cy = main.box.y;
    // Where the client area of the default window holds what is used.
    auto openRecent = [&] {
        // Файл; Выход; the last recent file: the sample itself
        EXPECT_TRUE(desk.Menu(cx + 28, cy + 10, "Up Up Return")) << "the menu did not come or go";
    };
    // Inside the frame of "Наименование ОК" of the shown editor (whose
    // focus colours the frame); a blinking caret is a few pixels.
    const WindowBox nameField{15, 336, 540, 16, true};
    const long caret = 30;
    const std::string question = U("Текущий файл не сохранялся.");
    Picture before, typed, kept, reopened;
    ASSERT_TRUE(desk.Shot(main.id, "desk-before.png", &before));
    // Nothing changed: the recent file opens without a question (looked at
    // below, once the program has taken what was typed after it).
    openRecent();

    // Text typed into the step editor and nothing else.
    desk.Press(cx + 388, cy + 343);
    desk.Press("End");
    desk.Do("xdotool type --delay 80 ' X7'");
    WaitUntil([&] { return desk.Shot(main.id, "desk-typed.png", &typed) && Differing(before, typed, nameField) > 2 * caret; },
              10, 200);
    EXPECT_GT(Differing(before, typed, nameField), 2 * caret) << "the typed text is not shown";
    EXPECT_EQ(said(question), 0u) << Desktop::Read(out);
    openRecent();
    ASSERT_TRUE(waitSaid(question, 1, 10)) << Desktop::Read(out);
    EXPECT_EQ(said(U("[Да] [Нет] [Отмена]")), 1u) << Desktop::Read(out);
    Desktop::Window popup = desk.Find("QRX-6483", 10);
    ASSERT_TRUE(popup.box.found);
    Picture asked;
    EXPECT_TRUE(desk.Shot(popup.id, "desk-question.png", &asked));
    desk.KeysTo(popup, "Escape");  // Отмена: the file stays as typed
    EXPECT_TRUE(desk.Gone(popup.id, 10));
    // The editor has its focus back a moment after the popup goes.
    WaitUntil([&] { return desk.Shot(main.id, "desk-kept.png", &kept) && Differing(typed, kept, nameField) < caret; },
              10, 200);
    ASSERT_TRUE(kept.width > 0) << "no picture of the main window";
    EXPECT_LT(Differing(typed, kept, nameField), caret) << "Отмена lost the typed text";
    // Asked again, Нет: the sample is read anew, the typed text gone.
    openRecent();
    ASSERT_TRUE(waitSaid(question, 2, 10)) << Desktop::Read(out);
    popup = desk.Find("QRX-6483", 10);
    ASSERT_TRUE(popup.box.found);
    desk.Press(popup.box.x + popup.box.width / 2, popup.box.y + popup.box.height - 24);
    EXPECT_TRUE(desk.Gone(popup.id, 10));
    WaitUntil([&] {
        return desk.Shot(main.id, "desk-reopened.png", &reopened) && Differing(before, reopened, nameField) < caret;
    }, 20, 200);
    EXPECT_LT(Differing(before, reopened, nameField), caret) << "the sample was not read anew";

    // СТАРТ, then STOP while the run goes on: "Текущий протокол".
    const std::string stopQuestion = U("Прервать исполнение? | [Да] [Нет] [Текущий протокол]");
    desk.Press(cx + 285, cy + 41);
    EXPECT_TRUE(desk.Find(U("Выполнение"), 60).box.found) << "the run did not start";
    for (int i = 0; i < 20 && said(stopQuestion) == 0; ++i) {
        desk.Press(cx + 590, cy + 41);
        waitSaid(stopQuestion, 1, 2);
    }
    ASSERT_EQ(said(stopQuestion), 1u) << Desktop::Read(out);
    popup = desk.Find("QRX-6483", 10);
    ASSERT_TRUE(popup.box.found);
    desk.Press(popup.box.x + popup.box.width * 5 / 6, popup.box.y + popup.box.height - 24);
    // The viewer has the run protocol's path for its title.
    const Desktop::Window viewer = desk.Find(U(station_ + "/demo."), 10, main.id);
    ASSERT_TRUE(viewer.box.found) << Desktop::Read(out);
    const std::string protocolPath = viewer.title;
    EXPECT_EQ(protocolPath.find(".qrx"), std::string::npos) << protocolPath;
    WaitUntil([&] { return desk.Active() == viewer.id; }, 10);
    EXPECT_EQ(desk.Active(), viewer.id) << "the viewer is not in front";
    Picture soFar;
    ASSERT_TRUE(desk.Shot(viewer.id, "desk-protocol-so-far.png", &soFar));
    // The station is new: all the viewer can show is this run's lines.
    const PixelCount text = CountPixels(soFar, WindowBox{0, 0, soFar.width, soFar.height * 3 / 4, true});
    EXPECT_GT(text.white, text.all / 2);
    EXPECT_GT(text.black, 2000) << "the protocol so far is empty";
    EXPECT_EQ(said("cancelled by the watch"), 0u) << Desktop::Read(out);
    desk.Press("Return");  // Закрыть has the focus
    EXPECT_TRUE(desk.Gone(viewer.id, 10));

    // The run goes on to its verdict; Enter (to the verdict, which takes
    // the focus) closes it.
    const Desktop::Window verdict = desk.Find(U("Результат"), 300);
    ASSERT_TRUE(verdict.box.found) << Desktop::Read(out);
    WaitUntil([&] { return desk.Active() == verdict.id; }, 20);
    desk.Press("Return");
    EXPECT_TRUE(desk.Gone(verdict.id, 20));
    // The main window after the run, on the protocol's own page.
    desk.Do("xdotool windowsize --sync " + main.id + " 1270 1000");
    Picture resized, after;
    WaitUntil([&] { return desk.Shot(main.id, "desk-after-run.png", &resized) && resized.width == 1270; }, 10, 200);
    desk.Press(cx + 155, cy + 80);  // Протокол
    // The page drawn (a picture to look at).
    EXPECT_TRUE(WaitUntil(
        [&] {
            return desk.Shot(main.id, "desk-after-run.png", &after) && after.width == resized.width &&
                   Differing(resized, after, WindowBox{0, 0, after.width, after.height, true}) > 10000;
        },
        10, 200));
    std::string lines;
    EXPECT_EQ(SysReadWholeFile(cp1251::FromUtf8(protocolPath).c_str(), &lines, 1), 0) << protocolPath;
    if (IsEncodedFile(cp1251::FromUtf8(protocolPath).c_str()) == 1) {
        char* body = lines.data();
        UnscrambleLine(body);
        lines = body;
    }
    ExpectEveryFault(lines);

    // Выход: Enter answers "Выйти из программы?" with Да.
    EXPECT_TRUE(desk.Menu(cx + 28, cy + 10, "Up Return"));
    EXPECT_TRUE(waitSaid(U("Выйти из программы? | [Да] [Нет]"), 1, 10)) << Desktop::Read(out);
    desk.KeysTo(desk.Find("QRX-6483", 10), "Return");
    EXPECT_TRUE(EndsWithin(program, 20)) << Desktop::Read(out);
    Desktop::End(program);
}

// The operator's desk when the program's file has broken on disk meanwhile
// (cut short at two thirds): opening it again over typed text, answered
// "Нет", says what broke and where, and the program on screen stays with the
// text typed, its title and its unsaved change, which the exit asks about.
TEST_F(StationRunTest, AtTheDeskAFailedOpenKeepsTheProgramOnScreenWithItsEdits) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    const std::string out = Temp("desk-broken.txt");
    const pid_t program = SampleAtTheDesk(desk, env_, station_, out, Temp("desk-broken-pid.txt"));
    ASSERT_GT(program, 0);
    const ConsoleFile console{out};
    auto said = [&](const std::string& text) { return console.Said(text); };
    ASSERT_TRUE(desk.PassStartWindow([&] { return said(U("готово (работа с ОК)")) > 0; })) << Desktop::Read(out);
    const Desktop::Window main = desk.Find("demo.qrx", 20, "", true);
    ASSERT_TRUE(main.box.found);
    const int cx = main.box.x, cy = main.box.y;
    const std::string title = desk.Output("xdotool getwindowname " + main.id);
    ASSERT_NE(title.find("(CRC32="), std::string::npos) << title;
    // Inside the frame of "Наименование ОК" of the shown editor.
    const WindowBox nameField{15, 336, 540, 16, true};
    const long caret = 30;
    Picture before, typed, after;
    ASSERT_TRUE(desk.Shot(main.id, "broken-before.png", &before));
    desk.Press(cx + 388, cy + 343);
    desk.Press("End");
    desk.Do("xdotool type --delay 80 ' X7'");
    // The text typed whole: two pictures in a row the same.
    Picture last;
    WaitUntil(
        [&] {
            last = typed;
            return desk.Shot(main.id, "broken-typed.png", &typed) && Differing(before, typed, nameField) > 2 * caret &&
                   last.width == typed.width && Differing(last, typed, nameField) < caret;
        },
        10, 300);
    ASSERT_GT(Differing(before, typed, nameField), 2 * caret) << "the typed text is not shown";

    // The file breaks on disk; the recent file (the sample itself) again.
    const std::string sample = station_ + "/demo.qrx";
    std::string bytes;
    ASSERT_EQ(SysReadWholeFile(sample.c_str(), &bytes, 0), 0);
    ASSERT_EQ(SysWriteWholeFile(sample.c_str(), bytes.data(), bytes.size() * 2 / 3, 0), 0);
    EXPECT_TRUE(desk.Menu(cx + 28, cy + 10, "Up Up Return")) << "the menu did not come or go";
    ASSERT_TRUE(console.WaitSaid(U("Текущий файл не сохранялся."), 1, 10)) << Desktop::Read(out);
    Desktop::Window popup = desk.Find("QRX-6483", 10);
    ASSERT_TRUE(popup.box.found);
    desk.Press(popup.box.x + popup.box.width / 2, popup.box.y + popup.box.height - 24);  // Нет
    ASSERT_TRUE(console.WaitSaid("XML Error: TstFile.cpp-", 1, 10)) << Desktop::Read(out);
    EXPECT_EQ(said(U("demo.qrx, строка ")), 1u) << Desktop::Read(out);
    const Desktop::Window error = desk.Find(U("ОШИБКА"), 10);
    ASSERT_TRUE(error.box.found);
    Picture told;
    EXPECT_TRUE(desk.Shot(error.id, "broken-error.png", &told));
    desk.KeysTo(error, "Return");
    EXPECT_TRUE(desk.Gone(error.id, 10));

    // The program on screen as it was: the typed text, the title.
    WaitUntil([&] { return desk.Shot(main.id, "broken-kept.png", &after) && Differing(typed, after, nameField) < caret; },
              10, 200);
    EXPECT_LT(Differing(typed, after, nameField), caret) << "the typed text is gone";
    EXPECT_EQ(desk.Output("xdotool getwindowname " + main.id), title);
    EXPECT_FALSE(Ended(program)) << Desktop::Read(out);

    // Выход: the unsaved change is asked about; Нет ends the program.
    EXPECT_TRUE(desk.Menu(cx + 28, cy + 10, "Up Return"));
    ASSERT_TRUE(console.WaitSaid(U("Выйти из программы? | [Да] [Нет]"), 1, 10)) << Desktop::Read(out);
    desk.KeysTo(desk.Find("QRX-6483", 10), "Return");
    ASSERT_TRUE(console.WaitSaid(U("Файл проверок изменился."), 1, 10)) << Desktop::Read(out);
    popup = desk.Find("QRX-6483", 10);
    ASSERT_TRUE(popup.box.found);
    desk.Press(popup.box.x + popup.box.width / 2, popup.box.y + popup.box.height - 24);  // Нет
    EXPECT_TRUE(EndsWithin(program, 20)) << Desktop::Read(out);
    Desktop::End(program);
    EXPECT_EQ(SysReadWholeFile(sample.c_str(), &bytes, 0), 0);
    EXPECT_EQ(bytes.find("X7"), std::string::npos) << "Нет saved the change";
}

// Under a window manager the message window stands over the middle of the
// main window, where it opened and after it was moved away from the screen's
// corner, and it stays whole on the screen with the main window half off it.
TEST_F(StationRunTest, UnderAWindowManagerTheMessageWindowStandsOverTheMainWindow) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    const std::string out = Temp("desk-centre.txt");
    const pid_t program = SampleAtTheDesk(desk, env_, station_, out, Temp("desk-centre-program.txt"));
    ASSERT_GT(program, 0);
    const ConsoleFile console{out};
    ASSERT_TRUE(desk.PassStartWindow([&] { return console.Said(U("готово (работа с ОК)")) > 0; }))
        << Desktop::Read(out);
    Desktop::Window main = desk.Find("demo.qrx", 20, "", true);
    ASSERT_TRUE(main.box.found);
    const std::string question = U("Выйти из программы? | [Да] [Нет]");
    // The middle of a window's frame (title bar included) on the screen.
    auto middle = [&](const Desktop::Window& w, int* x, int* y) {
        const int top = desk.FrameTop(w.id);
        *x = w.box.x + w.box.width / 2;
        *y = (top + w.box.y + w.box.height) / 2;
    };
    struct Place {
        const char* name;
        int x, y;  // where the main window is moved; -1: as it opened
        bool over;  // the message's middle is over the main window's
    } places[] = {{"as opened", -1, -1, true}, {"moved", 260, 170, true}, {"half off the screen", 900, 600, false}};
    size_t asked = 0;
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        if (place.x >= 0) {
            desk.Do("xdotool windowmove --sync " + main.id + " " + std::to_string(place.x) + " " +
                    std::to_string(place.y));
            main = desk.Find("demo.qrx", 5);
            ASSERT_TRUE(main.box.found);
        }
        if (place.x > 0 && place.over) {
            EXPECT_GT(main.box.x, 100);
            EXPECT_GT(desk.FrameTop(main.id), 100);
        }
        EXPECT_TRUE(desk.Menu(main.box.x + 28, main.box.y + 10, "Up Return"));  // Файл, Выход
        ASSERT_TRUE(console.WaitSaid(question, ++asked, 10)) << Desktop::Read(out);
        const Desktop::Window popup = desk.Find("QRX-6483", 10);
        ASSERT_TRUE(popup.box.found);
        int mx = 0, my = 0, px = 0, py = 0;
        middle(main, &mx, &my);
        middle(popup, &px, &py);
        const int frameTop = desk.FrameTop(popup.id);
        if (place.over) {
            // Within the few pixels of a frame border the toolkit and the window manager count apart.
            EXPECT_NEAR(px, mx, 6);
            EXPECT_NEAR(py, my, 6) << "main " << desk.FrameTop(main.id) << " " << main.box.y << "+" << main.box.height
                                   << ", message " << frameTop << " " << popup.box.y << "+" << popup.box.height;
        } else {
            EXPECT_GE(popup.box.x, 0);
            EXPECT_GE(frameTop, 0);
            EXPECT_LE(popup.box.x + popup.box.width, 1280);
            EXPECT_LE(popup.box.y + popup.box.height, 1024);
            EXPECT_GT(px, main.box.x) << "the message is not over the main window";
            EXPECT_GT(py, desk.FrameTop(main.id));
        }
        desk.KeysTo(popup, "Escape");  // Нет
        EXPECT_TRUE(desk.Gone(popup.id, 10));
    }
    desk.Do("xdotool windowmove --sync " + main.id + " 0 0");
    main = desk.Find("demo.qrx", 5);
    EXPECT_TRUE(desk.Menu(main.box.x + 28, main.box.y + 10, "Up Return"));
    EXPECT_TRUE(console.WaitSaid(question, ++asked, 10)) << Desktop::Read(out);
    desk.KeysTo(desk.Find("QRX-6483", 10), "Return");
    EXPECT_TRUE(EndsWithin(program, 20)) << Desktop::Read(out);
    Desktop::End(program);
}

// The popup windows (menus) mapped on the screen now: override-redirect
// children of the root larger than a few pixels, where they stand.
std::vector<WindowBox> MappedPopupBoxes(const Desktop& desk) {
    const std::string tree = desk.Output("xwininfo -root -children");
    std::vector<WindowBox> boxes;
    for (size_t at = tree.find("0x"); at != std::string::npos; at = tree.find("\n     0x", at + 1)) {
        const size_t id0 = tree.find("0x", at);
        const std::string id = tree.substr(id0, tree.find(' ', id0) - id0);
        const std::string info = desk.Output("xwininfo -id " + id);
        auto field = [&](const char* name) {
            const size_t f = info.find(name);
            return f == std::string::npos ? -1 : std::atoi(info.c_str() + f + std::strlen(name));
        };
        if (info.find("Map State: IsViewable") != std::string::npos &&
            info.find("Override Redirect State: yes") != std::string::npos && field("Width:") > 10 &&
            field("Height:") > 10)
            boxes.push_back({field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                             field("Height:"), true});
    }
    return boxes;
}
int MappedPopups(const Desktop& desk) { return static_cast<int>(MappedPopupBoxes(desk).size()); }

// The engineer's desk under a window manager, driven by xdotool as a person
// drives it. The station's program: a right click in a step's text box, Esc,
// a click in the text, Ctrl+Z and Ctrl+V with nothing on the clipboard leave
// the program running, with no second menu after its own. The test build
// (whose message popups are written to the console): "abc" in the
// continuity step's norm is refused, the field marked and the old norm
// kept; a step added from the list of step types is asked about by Ctrl+N
// and by Файл -> Создать, and "Отмена" keeps it; the file saved then holds
// the added step and the old norm.
TEST_F(StationRunTest, AtTheEngineersDeskNoCrashNoLostWorkNoSilentChange) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
    const std::string program = station_ + "/demo.qrx";
    const std::string out = Temp("engineer.txt"), pids = Temp("engineer-pid.txt");
    auto start = [&](const char* binary, const char* extra) {
        Shell(("rm -f '" + out + "'").c_str());
        EXPECT_EQ(Shell((env_ + desk.Env() + extra + "'" + station_ + "/" + binary + "' /E '" + program +
                               "' > '" + out + "' 2>&1 & echo $! > '" + pids + "'")
                                  .c_str()),
                  0);
        return NotedPid(Desktop::Read(pids));
    };
    const ConsoleFile console{out};
    auto said = [&](const std::string& text) { return console.Said(text); };
    auto waitSaid = [&](const std::string& text, size_t count, int seconds) {
        return console.WaitSaid(text, count, seconds);
    };
    // Places in the client area of the window at its default size.
    struct Place {
        int x, y;
    };
    auto row = [](int n) { return Place{159, 118 + (n - 1) * 19}; };
    const Place fileMenu{27, 9}, commentBox{370, 411}, norm{91, 351}, normRight{150, 351}, stepList{892, 316},
        firstType{600, 70};

    // ---- the station's program: the text box's menu and an empty clipboard
    pid_t pid = start("QRX6483", "");
    ASSERT_TRUE(waitSaid(U("готово (редактирование)"), 1, 60)) << Desktop::Read(out);
    Desktop::Window main = desk.Find("demo.qrx", 20, "", true);
    ASSERT_TRUE(main.box.found);
    auto at = [&](Place p) { desk.Click(main.box.x + p.x, main.box.y + p.y); };
    at(row(2));  // the comment step
    at(commentBox);
    desk.Do("xdotool type --delay 60 'abc'");
    const int before = MappedPopups(desk);
    desk.Do("xdotool mousemove " + std::to_string(main.box.x + commentBox.x) + " " +
            std::to_string(main.box.y + commentBox.y) + " click 3");
    // A loaded machine maps and unmaps late: wait for the count, then
    // look once more that no second menu follows.
    auto popupsBecome = [&](int n, int seconds) { return WaitUntil([&] { return MappedPopups(desk) == n; }, seconds); };
    EXPECT_TRUE(popupsBecome(before + 1, 20)) << "the text box's menu";
    desk.Press("Escape");
    EXPECT_TRUE(popupsBecome(before, 20)) << "the menu stays after Esc";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(MappedPopups(desk), before) << "a second menu came up after the program's own";
    at(commentBox);
    desk.Key("ctrl+z");
    desk.Key("ctrl+v");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(Ended(pid)) << "the program ended:\n" << Desktop::Read(out);
    EXPECT_TRUE(desk.Find("demo.qrx", 5).box.found);
    Desktop::End(pid, 0);

    // ---- the test build: a refused norm and an added step
    pid = start("QRX6483_autorun", "QRX6483_WATCH_POPUPS=1 ");
    ASSERT_TRUE(waitSaid(U("готово (редактирование)"), 1, 60)) << Desktop::Read(out);
    main = desk.Find("demo.qrx", 20, "", true);
    ASSERT_TRUE(main.box.found);
    at(row(6));  // the continuity test, its norm 1 Ohm
    Picture plain, typed, back;
    ASSERT_TRUE(desk.Shot(main.id, "engineer-norm.png", &plain));
    at(norm);
    desk.Key("ctrl+a");
    desk.Do("xdotool type --delay 60 'abc'");
    desk.Key("Return");
    ASSERT_TRUE(desk.Shot(main.id, "engineer-norm-refused.png", &typed));
    at(row(7));
    at(row(6));
    ASSERT_TRUE(desk.Shot(main.id, "engineer-norm-kept.png", &back));
    auto marked = [&](const Picture& p) {
        const uint32_t c = p.At(normRight.x, normRight.y);
        return Red(c) > 230 && Green(c) < 215 && Blue(c) < 215;
    };
    EXPECT_FALSE(marked(plain));
    EXPECT_TRUE(marked(typed)) << "the refused text is not marked";
    EXPECT_TRUE(marked(back)) << "the kept norm is not marked as refused";

    at(row(3));
    at(stepList);  // the list of step types
    at(firstType);
    desk.Key("Home");
    for (int i = 0; i < 11; ++i) desk.Do("xdotool key Down");  // "Соединения переходников с КП"
    desk.Key("Return");
    const std::string question = U("Текущий файл не сохранялся.");
    desk.Press("ctrl+n");
    EXPECT_TRUE(waitSaid(question, 1, 10)) << Desktop::Read(out);
    Desktop::Window popup = desk.Find("QRX-6483", 10);
    EXPECT_TRUE(popup.box.found);
    desk.KeysTo(popup, "Escape");  // Отмена
    EXPECT_TRUE(desk.Gone(popup.id, 10));
    EXPECT_TRUE(desk.Menu(main.box.x + fileMenu.x, main.box.y + fileMenu.y, "Down Return"));  // Создать
    EXPECT_TRUE(waitSaid(question, 2, 10)) << Desktop::Read(out);
    popup = desk.Find("QRX-6483", 10);
    EXPECT_TRUE(popup.box.found);
    desk.KeysTo(popup, "Escape");
    EXPECT_TRUE(desk.Gone(popup.id, 10));
    EXPECT_EQ(said(U("[Да] [Нет] [Отмена]")), 2u) << Desktop::Read(out);
    desk.Press("ctrl+s");
    std::string saved;
    WaitUntil(
        [&] {
            saved = Utf8File(program);
            return saved.find("steptag=\"conncrossjacks\"") != std::string::npos &&
                   saved.find("</VIR6483>") != std::string::npos;
        },
        10);
    EXPECT_NE(saved.find("steptag=\"conncrossjacks\""), std::string::npos) << "the added step was lost";
    const size_t testr = saved.find("steptag=\"testr\"");
    ASSERT_NE(testr, std::string::npos);
    EXPECT_EQ(saved.find("<params RN=\"1\" ", testr), saved.find("<params", testr)) << saved.substr(testr, 200);

    // Выход: asked, and nothing left unsaved.
    EXPECT_TRUE(desk.Menu(main.box.x + fileMenu.x, main.box.y + fileMenu.y, "Up Return"));
    EXPECT_TRUE(waitSaid(U("Выйти из программы? | [Да] [Нет]"), 1, 10)) << Desktop::Read(out);
    desk.KeysTo(desk.Find("QRX-6483", 10), "Return");
    EXPECT_TRUE(EndsWithin(pid, 10)) << Desktop::Read(out);
    EXPECT_EQ(said(U("Файл проверок изменился.")), 0u) << Desktop::Read(out);
    Desktop::End(pid);
}

// A settings store that is no store (a broken disk, a copy cut short) is
// named once at the start, in a popup, and the program works on: before,
// every later save of the settings failed without a word.
TEST_F(ProgramTest, ACorruptedSettingsStoreIsNamedOnceAtTheStart) {
    // The user's store of the program started from the test (its folder the test's).
    const char* own = std::getenv("QRX_REGISTRY_USER");
    ASSERT_NE(own, nullptr);
    const std::string store = own;
    const std::string garbage = "PK\x03\x04 not a store\n";
    ASSERT_EQ(SysWriteWholeFile(cp1251::FromUtf8(store).c_str(), garbage.data(), garbage.size(), 0), 0);
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
    const std::string out = Temp("store-run.txt");
    const int code = Run("QT_QPA_PLATFORM=offscreen QRX6483_AUTORUN='" + Temp("store.png") + "' '" + station_ +
                             "/QRX6483_autorun' /R '" + station_ + "/demo.qrx'",
                         out);
    const std::string text = Utf8File(out);
    EXPECT_EQ(code, 0) << text;
    const std::string told = "QRX6483: popup [" + U("ОШИБКА !") + "] " + U("Хранилище настроек пользователя ") + store +
                             U(" повреждено (это не хранилище настроек)");
    size_t times = 0;
    for (size_t at = text.find(told); at != std::string::npos; at = text.find(told, at + 1)) ++times;
    EXPECT_EQ(times, 1u) << text;
    EXPECT_NE(text.find("run ended"), std::string::npos) << text;
    std::string kept;
    ASSERT_EQ(SysReadWholeFile(cp1251::FromUtf8(store).c_str(), &kept, 0), 0);
    EXPECT_EQ(kept, garbage) << "the store was written over";
}

// A driver call that never returns (the stand-in's HANG, in a resistance
// reading the measurement worker makes during the run, the main thread
// pumping meanwhile) holds the program on no signal: SIGTERM ends it within
// its bound of 20 s (the end at once's switch-off meets the hung session),
// with 128 + the signal, and the console says which wait was cut short.
TEST_F(ProgramTest, ASignalEndsTheProgramWithinItsBoundWhileADriverCallHangs) {
    // A reading of the worker that never returns, which the main thread's
    // end can still bound; and a switching call of the main thread itself,
    // which leaves the signal to the watch the signal handler armed.
    struct Case {
        const char* what;
        const char* hang;
        const char* said;
    } const cases[] = {
        {"the worker's reading hangs", "vq6483_measure:5", "завершение не закончилось за 20 с"},
        {"the main thread's switching hangs", "vq6483_do_connect:12", "not answered within 22 s"},
    };
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string counters = Temp("hang-counters.bin"), out = Temp("hang-run.txt");
        const std::string statusFile = Temp("hang-status.txt");
        std::remove(SysDiskPath(counters.c_str()).c_str());
        const pid_t pid = StartInBackground("QT_QPA_PLATFORM=offscreen QRX6483_AUTORUN='" + Temp("hang.png") +
                                                "' VQ6483_HANG=" + c.hang + " VQ6483_COUNTERS_FILE='" + counters + "'",
                                            "demo.qrx", out, statusFile);
        ASSERT_GT(pid, 0);
        // The run is under way and its calls have stopped: a thread is in the
        // call that never returns (the counters are written after each call).
        uint64_t seen = 0;
        auto stillFor = std::chrono::steady_clock::now();
        bool hung = false;
        for (int i = 0; i < 2400 && !hung; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const Vq6483CountersFile now = Vq6483CountersFile::Read(SysDiskPath(counters.c_str()));
            const uint64_t calls = now.counters[VQ6483SIM_MEASUREMENTS] + now.counters[VQ6483SIM_RELAY_OPS];
            if (calls != seen || now.counters[VQ6483SIM_MEASUREMENTS] < 4) {
                seen = calls;
                stillFor = std::chrono::steady_clock::now();
            }
            hung = std::chrono::steady_clock::now() - stillFor > std::chrono::seconds(2);
        }
        ASSERT_TRUE(hung) << Utf8File(out);
        ASSERT_TRUE(Utf8File(statusFile).empty()) << Utf8File(out);
        const auto sent = std::chrono::steady_clock::now();
        Signal(pid, SIGTERM);
        for (int i = 0; i < 1200 && Utf8File(statusFile).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto took = std::chrono::steady_clock::now() - sent;
        if (Utf8File(statusFile).empty()) Signal(pid, SIGKILL);
        EXPECT_EQ(std::atoi(Utf8File(statusFile).c_str()), 128 + SIGTERM) << Utf8File(out);
        EXPECT_LT(took, std::chrono::seconds(45)) << Utf8File(out);
        EXPECT_NE(Utf8File(out).find(U(c.said)), std::string::npos) << Utf8File(out);
    }
}

// Told to end by a signal, without a window system: SIGHUP while the
// start-up window waits ends the program with 128 + the signal and the unit
// closed; SIGINT twice during a run's high voltage (the second one does not
// wait for the run to wind down) leaves the source off, the relays
// released, the unit closed and the run's protocol naming the signal.
TEST_F(ProgramTest, ASignalEndsTheProgramWithTheSourceOffAndTheUnitClosed) {
    struct Case {
        const char* what;
        int signal, times;
        bool duringTheRun;
    } const cases[] = {{"SIGHUP at the start-up window", SIGHUP, 1, false},
                       {"SIGINT twice during the run", SIGINT, 2, true}};
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string counters = Temp("signal-counters.bin"), out = Temp("signal-run.txt");
        const std::string statusFile = Temp("signal-status.txt");
        const std::string log = station_ + "/demo.log";
        std::remove(SysDiskPath(log.c_str()).c_str());
        // The unattended run starts the run at once; the watch leaves the
        // start-up window waiting for a person.
        const std::string mode = c.duringTheRun ? "QRX6483_AUTORUN='" + Temp("signal.png") + "' VQ6483_TIME_SCALE=1 "
                                                : "QRX6483_WATCH_POPUPS=1 ";
        const pid_t pid = StartInBackground("QT_QPA_PLATFORM=offscreen " + mode + "VQ6483_COUNTERS_FILE='" + counters +
                                                "'",
                                            "demo.qrx", out, statusFile);
        ASSERT_GT(pid, 0);
        bool due = false;
        for (int i = 0; i < 1200 && !due; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const Vq6483CountersFile unit = Vq6483CountersFile::Read(SysDiskPath(counters.c_str()));
            due = c.duringTheRun ? unit.counters[VQ6483SIM_HV_ON] != 0 : unit.sessionOpen;
        }
        if (!c.duringTheRun) std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(due) << Utf8File(out);
        for (int k = 0; k < c.times; ++k) {
            Signal(pid, c.signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        for (int i = 0; i < 300 && Utf8File(statusFile).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(std::atoi(Utf8File(statusFile).c_str()), 128 + c.signal) << Utf8File(out);
        const Vq6483CountersFile unit = Vq6483CountersFile::Read(SysDiskPath(counters.c_str()));
        ASSERT_TRUE(unit.valid);
        EXPECT_EQ(unit.counters[VQ6483SIM_HV_ON], 0u) << "the source was left on";
        EXPECT_EQ(unit.counters[VQ6483SIM_HOT_SWITCHES], 0u);
        EXPECT_EQ(unit.closedRelays, 0u) << "relays were left closed";
        EXPECT_FALSE(unit.sessionOpen) << "the unit was not closed";
        if (c.duringTheRun) {
            std::string lines;
            SysReadWholeFile(log.c_str(), &lines, 1);
            if (IsEncodedFile(log.c_str()) == 1) {
                char* body = lines.data();
                UnscrambleLine(body);
                lines = body;
            }
            EXPECT_NE(lines.find("Исполнение прервано: программа получила сигнал SIGINT и завершается."),
                      std::string::npos)
                << U(lines);
        }
        Signal(pid, SIGKILL);
    }
}

// The operator's safety at the desk: the README's sample under a window
// manager, driven by xdotool, its high voltage read from outside through the
// stand-in's counters file. The stand-in's clock runs at a quarter of real
// time and the sample's dielectric hold is made as much longer, so that a
// hold still lasts over a second for STOP to come in while the rest of the
// run goes by sooner. The main window's
// frame is on the screen. While another application has the focus a run
// leaves it there, and the high-voltage warning and the progress panel lie
// above the main window (the screen kept as a picture to look at). STOP
// during a dielectric hold asks with the source off; "Нет" applies it again
// (the protocol says so) and the run goes on to the planted breakdown;
// "Текущий протокол" shows the protocol above the main window, the source
// off. A second run is stopped with "Да". The active-probe panel of a
// program handed over lies above the main window. A third run ends on
// SIGTERM: the source off, the relays released, the unit closed, the
// protocol's line naming the signal, a non-zero status.
TEST_F(StationRunTest, AtTheDeskTheSourceIsOffWhileAskedAndThePanelsLieAboveTheMainWindow) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    for (const char* tool : {"xprop", "xlogo"})
        if (Shell((std::string("command -v ") + tool + " > /dev/null").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    const std::string fb = Temp("desk-fb");
    ASSERT_EQ(Shell(("mkdir -p '" + fb + "'").c_str()), 0);
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start(fb)) << "no virtual desktop: " << desk.Trouble();
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
    {
        // A hold of 4.5 s (a ramp of 0.5 s before it): 1.25 s on the clock of the wall.
        ASSERT_TRUE(EditProgram(station_ + "/demo.qrx", "T=\"1\" URize", "T=\"4.5\" URize"));
    }
    const std::string counters = Temp("counters.bin"), out = Temp("safety-run.txt");
    const std::string statusFile = Temp("safety-status.txt");
    const std::string program = station_ + "/QRX6483_autorun", log = station_ + "/demo.log";
    const pid_t pid = StartInBackground(
        desk.Env() + "VQ6483_TIME_SCALE=0.25 QRX6483_WATCH_POPUPS=1 VQ6483_COUNTERS_FILE='" + counters + "'",
        "demo.qrx", out, statusFile);
    ASSERT_GT(pid, 0);
    const ConsoleFile console{out};
    auto waitSaid = [&](const std::string& text, size_t count, int seconds) {
        return console.WaitSaid(text, count, seconds);
    };
    auto unit = [&] { return Vq6483CountersFile::Read(SysDiskPath(counters.c_str())); };
    auto hvOn = [&] { return unit().counters[VQ6483SIM_HV_ON]; };
    auto hvOns = [&] { return unit().counters[VQ6483SIM_HV_ONS]; };
    // A dielectric hold under way: after a switch-on that stood longer than
    // the insulation readings do (a quarter of a second at most), the next
    // one (a new hold, over a second long).
    auto inAHold = [&](int seconds) {
        uint64_t ons = hvOns();
        auto since = std::chrono::steady_clock::now();
        bool longOne = false;
        for (int i = 0; i <= seconds * 50; ++i) {
            const Vq6483CountersFile c = unit();
            const uint64_t now = c.counters[VQ6483SIM_HV_ONS];
            if (now != ons) {
                if (longOne && c.counters[VQ6483SIM_HV_ON]) return true;
                ons = now;
                since = std::chrono::steady_clock::now();
            } else if (c.counters[VQ6483SIM_HV_ON] &&
                       std::chrono::steady_clock::now() - since > std::chrono::milliseconds(700)) {
                longOne = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    auto protocolTail = [&](size_t from) { return ProtocolText(log, from); };
    auto protocolSize = [&] { return protocolTail(0).size(); };
    const std::string stopQuestion = U("Прервать исполнение? | [Да] [Нет] [Текущий протокол]");

    // The program is ready only once the start-up window is closed.
    ASSERT_TRUE(desk.PassStartWindow([&] { return console.Said(U("готово (работа с ОК)")) > 0; })) << Desktop::Read(out);
    const Desktop::Window main = desk.Find("demo.qrx", 20, "", true);
    ASSERT_TRUE(main.box.found);
    EXPECT_GE(desk.FrameTop(main.id), 0) << "the title bar starts above the screen";
    const int cx = main.box.x, cy = main.box.y;
    auto startRun = [&] { desk.Click(cx + 285, cy + 41); };
    // СТАРТ pressed until the run's progress panel shows: the program takes
    // no СТАРТ in the second after a run ended, and one while a run goes on.
    auto startUnderWay = [&] {
        for (int i = 0; i < 30; ++i) {
            desk.Press(cx + 285, cy + 41);
            if (desk.Find(U("Выполнение"), 1).box.found) return true;
        }
        return false;
    };
    auto click = [&] { desk.Do("xdotool mousemove " + std::to_string(cx + 590) + " " + std::to_string(cy + 41) + " click 1"); };
    // STOP pressed until the question is asked the n-th time: on a loaded
    // machine a click that comes while the window is busy can be lost.
    auto stop = [&](size_t n) {
        for (int i = 0; i < 6; ++i) {
            click();
            if (waitSaid(stopQuestion, n, 10)) return true;
        }
        return false;
    };
    auto answer = [&](int button, int of) {
        const Desktop::Window popup = desk.Find("QRX-6483", 10);
        ASSERT_TRUE(popup.box.found);
        desk.Click(popup.box.x + popup.box.width * (2 * button - 1) / (2 * of), popup.box.y + popup.box.height - 24);
        EXPECT_TRUE(desk.Gone(popup.id, 10));
    };

    // Run 1, with another application in front.
    const std::string logoPid = Temp("xlogo.pid"), logo = desk.OtherApplication(logoPid);
    ASSERT_FALSE(logo.empty());
    size_t from = protocolSize();
    startRun();
    desk.Do("xdotool windowactivate --sync " + logo);
    int samples = 0, kept = 0;
    bool held = false;
    for (int i = 0; i < 600 && !held; ++i) {
        ++samples;
        kept += desk.Active() == logo ? 1 : 0;
        held = hvOn() && hvOns() >= 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(held) << "no high voltage";
    Desktop::Window warning = desk.Find(U("Высокое напряжение"), 5), progress = desk.Find(U("Выполнение"), 5);
    ASSERT_TRUE(inAHold(40)) << "no dielectric hold";
    for (int i = 0; i < 20; ++i) {
        ++samples;
        kept += desk.Active() == logo ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(kept, samples) << "a window of the run took the focus";
    warning = desk.Find(U("Высокое напряжение"), 5);
    ASSERT_TRUE(warning.box.found) << "the warning is not shown";
    ASSERT_TRUE(progress.box.found) << "the progress panel is not shown";
    const int mainPlace = desk.StackPlace(main.id);
    EXPECT_GE(mainPlace, 0);
    EXPECT_GT(desk.StackPlace(warning.id), mainPlace) << "the warning lies under the main window";
    EXPECT_GT(desk.StackPlace(progress.id), mainPlace) << "the progress panel lies under the main window";
    // What the operator sees: the yellow warning triangle drawn over the main
    // window with the red lightning inside it, in its middle.
    Picture screen;
    ASSERT_TRUE(desk.Screen("desk-hv-warning.png", &screen));
    long yellow = 0, red = 0, all = 0, redX = 0, redY = 0;
    const int bx = warning.box.x, by = warning.box.y, bw = warning.box.width, bh = warning.box.height;
    for (int y = by; y < by + bh; ++y)
        for (int x = bx; x < bx + bw; ++x) {
            // Inside the triangle: apex at the top middle, base along the bottom.
            if (!screen.Contains(x, y) || std::abs(2 * (x - bx) - bw) * bh > bw * (y - by)) continue;
            ++all;
            const uint32_t c = screen.At(x, y);
            yellow += Red(c) > 200 && Green(c) > 170 && Blue(c) < 90 ? 1 : 0;
            if (Red(c) > 150 && Green(c) < 110 && Blue(c) < 110) {
                ++red;
                redX += x - bx;
                redY += y - by;
            }
        }
    std::printf("warning %dx%d at %d,%d over the main window at %d,%d: of %ld pixels in the triangle %ld yellow, "
                "%ld red\n",
                bw, bh, bx, by, cx, cy, all, yellow, red);
    ASSERT_GT(all, 0);
    EXPECT_GT(yellow, all / 2) << "the warning is not drawn on the screen";
    EXPECT_GT(red, all / 12) << "no lightning inside the warning";
    EXPECT_LT(red, all / 4) << "the lightning fills the warning";
    if (red > 0) {
        EXPECT_NEAR(static_cast<double>(redX) / red / bw, 0.5, 0.1) << "the lightning is not in the middle";
        EXPECT_NEAR(static_cast<double>(redY) / red / bh, 0.55, 0.15) << "the lightning is not in the middle";
    }
    EXPECT_LT(warning.box.x, cx + main.box.width);
    EXPECT_LT(warning.box.y, cy + main.box.height);

    // STOP in the hold, "Нет": asked with the source off, then on again.
    const uint64_t onsBefore = hvOns();
    ASSERT_TRUE(stop(1)) << Desktop::Read(out);
    EXPECT_EQ(hvOn(), 0u) << "the source is on while the operator is asked";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(hvOn(), 0u) << "the source came on while the operator is asked";
    EXPECT_EQ(unit().counters[VQ6483SIM_HOT_SWITCHES], 0u);
    answer(2, 3);
    bool again = false;
    for (int i = 0; i < 100 && !again; ++i) {
        again = hvOns() > onsBefore && hvOn();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(again) << "the voltage was not applied again";
    // STOP, "Текущий протокол": the viewer above the main window, the source off.
    ASSERT_TRUE(inAHold(20));
    ASSERT_TRUE(stop(2)) << Desktop::Read(out);
    answer(3, 3);
    const Desktop::Window viewer = desk.Find(U(log), 10, main.id);
    ASSERT_TRUE(viewer.box.found) << Desktop::Read(out);
    EXPECT_EQ(hvOn(), 0u) << "the source is on while the protocol is read";
    EXPECT_GT(desk.StackPlace(viewer.id), desk.StackPlace(main.id)) << "the viewer lies under the main window";
    desk.KeysTo(viewer, "Return");
    EXPECT_TRUE(desk.Gone(viewer.id, 10));
    const Desktop::Window verdict = desk.Find(U("Результат"), 240);
    ASSERT_TRUE(verdict.box.found) << Desktop::Read(out);
    EXPECT_GT(desk.StackPlace(verdict.id), desk.StackPlace(main.id));
    WaitUntil([&] { return desk.Active() == verdict.id; }, 20);  // Enter goes to the window with the focus
    desk.Press("Return");
    EXPECT_TRUE(desk.Gone(verdict.id, 20));
    std::string lines = protocolTail(from);
    EXPECT_NE(lines.find("НЕНОРМА: Пробой изоляции цепи №6 (X1:6, X2:6)"), std::string::npos) << U(lines);
    const std::string reapplied = "Испытательное напряжение снято по команде СТОП; после продолжения оно подано вновь";
    size_t told = 0;
    for (size_t at = lines.find(reapplied); at != std::string::npos; at = lines.find(reapplied, at + 1)) ++told;
    EXPECT_EQ(told, 2u) << U(lines);
    EXPECT_EQ(unit().counters[VQ6483SIM_HOT_SWITCHES], 0u);

    // Run 2: STOP in a hold, "Да".
    from = protocolSize();
    ASSERT_TRUE(startUnderWay()) << Desktop::Read(out);
    ASSERT_TRUE(inAHold(60)) << "no dielectric hold";
    ASSERT_TRUE(stop(3)) << Desktop::Read(out);
    EXPECT_EQ(hvOn(), 0u) << "the source is on while the operator is asked";
    const uint64_t onsAsked = hvOns();
    answer(1, 3);
    WaitUntil([&] { return protocolTail(from).find("Исполнение программы прервано") != std::string::npos; }, 10, 50);
    lines = protocolTail(from);
    EXPECT_NE(lines.find("Исполнение программы прервано"), std::string::npos) << U(lines);
    EXPECT_EQ(lines.find(reapplied), std::string::npos) << U(lines);
    EXPECT_EQ(hvOns(), onsAsked) << "switched on again after the stop";
    EXPECT_EQ(hvOn(), 0u);

    // A program with the active probe handed over: its panel above the main window.
    const std::string probe = station_ + "/probe.qrx";
    // The checksum covers what follows its attribute.
    std::string body =
        ">\r\n    <step steptag=\"translinstrcon\" flags=\"0\" comment=\"\">\r\n"
        "        <params use_file=\"1\" use_file_q=\"0\" file=\"harness.con\"/>\r\n    </step>\r\n"
        "    <step steptag=\"translcha\" flags=\"0\" comment=\"\">\r\n"
        "        <params use_file=\"1\" use_file_q=\"0\" file=\"harness.cha\" add_chains=\"0\" add_points=\"0\" "
        "add_cross=\"0\" log_info=\"0\" skipnfound=\"0\"/>\r\n    </step>\r\n"
        "    <step steptag=\"actprobe\" flags=\"0\" comment=\"\">\r\n"
        "        <params probe=\"X2:10\" aper=\"0.002\" diam=\"10\" bmpExt=\"bmp\" table=\"X1:1;10;10;\r\n"
        "X1:2;30;10;\r\n\"/>\r\n    </step>\r\n</VIR6483>\r\n";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", CalcCrc32(body.data(), body.size()));
    const std::string file = "<?xml version=\"1.0\"?>\r\n<VIR6483 CRC32=\"" + std::string(crc) + "\"" + body;
    ASSERT_EQ(SysWriteWholeFile(probe.c_str(), file.data(), file.size(), 0), 0);
    auto handOver = [&](const std::string& path, const std::string& title) {
        Shell((env_ + desk.Env() + "'" + program + "' /R '" + path + "' > /dev/null 2>&1").c_str());
        return desk.Find(title, 20).box.found;
    };
    ASSERT_TRUE(handOver(probe, "probe.qrx")) << Desktop::Read(out);
    Desktop::Window probePanel;
    for (int i = 0; i < 30 && !probePanel.box.found; ++i) {
        desk.Press(cx + 285, cy + 41);
        probePanel = desk.Find(U("Активный щуп"), 1);
    }
    ASSERT_TRUE(probePanel.box.found) << Desktop::Read(out);
    EXPECT_GT(desk.StackPlace(probePanel.id), desk.StackPlace(main.id)) << "the probe panel lies under the main window";
    desk.Click(probePanel.box.x + 580, probePanel.box.y + 387);  // закрыть
    EXPECT_TRUE(desk.Gone(probePanel.id, 10));

    // Run 3: SIGTERM during the high voltage.
    ASSERT_TRUE(handOver(station_ + "/demo.qrx", "demo.qrx")) << Desktop::Read(out);
    from = protocolSize();
    ASSERT_TRUE(startUnderWay()) << Desktop::Read(out);
    // In a hold: the insulation readings' switch-ons are over too soon on this clock.
    ASSERT_TRUE(inAHold(60)) << "no high voltage";
    Signal(pid, SIGTERM);
    WaitUntil([&] { return !Desktop::Read(statusFile).empty(); }, 15, 50);
    EXPECT_EQ(std::atoi(Desktop::Read(statusFile).c_str()), 128 + SIGTERM) << Desktop::Read(out);
    const Vq6483CountersFile last = unit();
    EXPECT_EQ(last.counters[VQ6483SIM_HV_ON], 0u) << "the source was left on";
    EXPECT_EQ(last.closedRelays, 0u) << "relays were left closed";
    EXPECT_FALSE(last.sessionOpen) << "the unit was not closed";
    lines = protocolTail(from);
    EXPECT_NE(lines.find("Исполнение прервано: программа получила сигнал SIGTERM и завершается."), std::string::npos)
        << U(lines);
    const pid_t logoProcess = static_cast<pid_t>(std::atoi(Desktop::Read(logoPid).c_str()));
    Signal(logoProcess, SIGTERM);
    Desktop::End(logoProcess);
    Desktop::End(pid);
}

// The station's own program holds no unattended-run hook: nothing in the
// environment can press its buttons or answer its high-voltage questions.
TEST_F(ProgramTest, TheStationsProgramHasNoUnattendedRun) {
    if (Shell("command -v strings > /dev/null") != 0) GTEST_SKIP() << "strings is not installed";
    const std::string out = Temp("strings.txt");
    ASSERT_EQ(Shell(("strings '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483") + "' > '" + out + "'").c_str()), 0);
    const std::string text = Utf8File(out);
    EXPECT_GT(text.size(), 10000u);
    EXPECT_EQ(text.find("QRX6483_AUTORUN"), std::string::npos);
    ASSERT_EQ(Shell(("strings '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' > '" + out + "'").c_str()), 0);
    EXPECT_NE(Utf8File(out).find("QRX6483_AUTORUN"), std::string::npos) << "the test build keeps it";
}

// The fault-free twin passes the same program.
TEST_F(StationRunTest, UnderXvfbTheFaultFreeTwinPasses) {
    if (Shell("command -v Xvfb > /dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string lines =
        RunSample("VQ6483_NETLIST='" + station_ + "/harness_good.net'", "main-good-run.png");
    EXPECT_NE(lines.find("Проверка целостности цепей."), std::string::npos) << U(lines);
    EXPECT_EQ(lines.find("НЕНОРМА"), std::string::npos) << U(lines);
    EXPECT_NE(lines.find("Все проверки в норме."), std::string::npos) << U(lines);
}

// ===== The keyboard at the desk =============================================
// These find the program's windows by their class and ids, never by a
// title, and learn from the test build's console where the program stands.

// The program's largest visible window, the main window, once the window
// manager has framed it and it stays where it is.
Desktop::Window MainWindowOf(const Desktop& desk, int seconds) {
    Desktop::Window main;
    WaitUntil(
        [&] {
            main = Desktop::Window{};
            for (const Desktop::Window& w : desk.Windows())
                if (w.box.width * w.box.height > main.box.width * main.box.height) main = w;
            if (main.box.width <= 600) return false;
            if (desk.Output("xprop -id " + main.id + " _NET_FRAME_EXTENTS").find('=') == std::string::npos)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const WindowBox b = desk.Box(main.id);
            return b.x == main.box.x && b.y == main.box.y && b.width == main.box.width && b.height == main.box.height;
        },
        seconds, 100);
    return main;
}

// The start-up window closed with Enter (its OK is dimmed until the start-up
// is done, and Enter at it then waits for the next press) until the console
// says the program is ready.
bool PassStartWindowByKeys(const Desktop& desk, const ConsoleFile& console, const std::string& ready, int seconds) {
    return WaitUntil(
        [&] {
            if (console.Said(ready) > 0) return true;
            desk.Press("Return");
            return console.WaitSaid(ready, 1, 1);
        },
        seconds);
}

// The sample at the desk up to its main window: the desktop started, the
// program started on it (its console into out) and its start-up window
// passed by keys. What went wrong, empty once the main window stands.
std::string SampleReadyAtTheDesk(Desktop& desk, const std::string& env, const std::string& station,
                                 const std::string& out, const std::string& pids, pid_t* program,
                                 Desktop::Window* main) {
    if (!desk.Start()) return "no virtual desktop: " + desk.Trouble();
    *program = SampleAtTheDesk(desk, env, station, out, pids);
    if (*program <= 0) return "the program did not start";
    const ConsoleFile console{out};
    if (!PassStartWindowByKeys(desk, console, U("готово (работа с ОК)"), 120)) return "not ready:\n" + console.All();
    *main = MainWindowOf(desk, 20);
    return main->box.found ? "" : "no main window:\n" + console.All();
}

// Whether the main window has the focus, waited for. The window manager may
// leave the focus nowhere once a window of the program has gone (the
// start-up window, a menu): it is given to the main window then, as a click
// on its frame would.
bool FocusOn(const Desktop& desk, const Desktop::Window& main) {
    if (WaitUntil([&] { return desk.Active() == main.id; }, 10)) return true;
    desk.Do("xdotool windowactivate --sync " + main.id);
    return WaitUntil([&] { return desk.Active() == main.id; }, 20);
}

// Waits until a window other than the main one has the focus (one the
// program just opened); its id, empty when none came.
std::string FocusAwayFrom(const Desktop& desk, const std::string& main, int seconds) {
    std::string active;
    WaitUntil(
        [&] {
            active = desk.Active();
            const std::vector<std::string> ids = desk.Ids();
            return !active.empty() && active != main && std::find(ids.begin(), ids.end(), active) != ids.end();
        },
        seconds);
    return active != main ? active : "";
}

// Whatever the run asks is answered with Enter until its verdict is shown
// (or the seconds pass).
void AnswerUntilTheVerdict(Desktop& desk, const ConsoleFile& console, const Desktop::Window& main, int seconds) {
    size_t asked = 0;
    WaitUntil(
        [&] {
            const size_t now = console.Said(" | [");
            if (now > asked && !FocusAwayFrom(desk, main.id, 10).empty()) {
                desk.Press("Return");
                asked = now;
            }
            return console.Said("QRX6483: verdict FAIL shown") > 0;
        },
        seconds, 200);
}

// A menu of the menu bar chosen with keys: the title clicked, the keys sent
// once a menu is mapped, every menu waited for to go. Whether it came and went;
// where the menu stood, into shown when given.
// A menu bar passes over a click that comes as its menu has just closed:
// the title is clicked again until a menu comes.
bool ChooseFromMenu(const Desktop& desk, int x, int y, const std::string& keys, WindowBox* shown = nullptr) {
    const std::vector<WindowBox> before = MappedPopupBoxes(desk);
    std::vector<WindowBox> now;
    bool up = false;
    for (int attempt = 0; attempt < 10 && !up; ++attempt) {
        // The pointer comes to the title from outside, as a hand brings it.
        desk.Do("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y + 120));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        desk.Press(x, y);
        up = WaitUntil([&] { return (now = MappedPopupBoxes(desk)).size() > before.size(); }, 2, 50);
    }
    if (!up) return false;
    if (shown)
        for (const WindowBox& b : now)
            if (std::none_of(before.begin(), before.end(), [&](const WindowBox& o) {
                    return o.x == b.x && o.y == b.y && o.width == b.width && o.height == b.height;
                }))
                *shown = b;
    // A key at a time: Left or Right opens the next menu, and a key sent
    // while a loaded machine maps it can reach the menu being closed.
    const auto same = [](const std::vector<WindowBox>& a, const std::vector<WindowBox>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const WindowBox& x, const WindowBox& y) {
            return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height;
        });
    };
    std::vector<WindowBox> open = now;
    std::istringstream list(keys);
    for (std::string key; list >> key;) {
        desk.Press(key);
        if (key != "Left" && key != "Right") continue;
        WaitUntil(
            [&] {
                const std::vector<WindowBox> next = MappedPopupBoxes(desk);
                if (next.empty() || same(next, open)) return false;
                open = next;
                return true;
            },
            5, 50);
    }
    return WaitUntil([&] { return MappedPopupBoxes(desk).size() <= before.size(); }, 20, 50);
}

// Ctrl+F5 on the main window until a run starts: a key sent while a loaded
// machine settles the focus can reach no window, and the operator presses
// again (the keyboard's own test, after the start-up window, presses once).
bool StartByKeys(const Desktop& desk, const ConsoleFile& console, const Desktop::Window& main, int seconds) {
    const size_t before = console.Said("QRX6483: run started");
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!FocusOn(desk, main)) continue;
        desk.Press("ctrl+F5");
        if (console.WaitSaid("QRX6483: run started", before + 1, seconds / 3)) return true;
    }
    return false;
}

// How many Down keys reach an item of a menu of the main menu bar, as the
// console lists the menu (the dimmed items are passed over); -1 when the
// item is not there.
int DownsTo(const ConsoleFile& console, const std::string& menu, const std::string& text) {
    const std::string all = console.All(), mark = "QRX6483: menu " + menu + " ";
    int downs = 0;
    for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
        const std::string line = all.substr(at, all.find('\n', at) - at);
        if (line.find(" dimmed ") != std::string::npos) continue;
        if (line.substr(line.find(' ', mark.size()) + 1) == text) return downs;
        ++downs;
    }
    return -1;
}

// The lines of the run protocol the console names at the run's end.
std::string RunProtocolOf(const ConsoleFile& console) {
    const std::string all = console.All();
    const std::string mark = "QRX6483: run ended, protocol ";
    const size_t at = all.rfind(mark);
    if (at == std::string::npos) return "";
    const std::string path = all.substr(at + mark.size(), all.find('\n', at) - at - mark.size());
    std::string lines;
    if (SysReadWholeFile(cp1251::FromUtf8(path).c_str(), &lines, 1) != 0) return "";
    if (IsEncodedFile(cp1251::FromUtf8(path).c_str()) == 1) {
        char* body = lines.data();
        UnscrambleLine(body);
        lines = body;
    }
    return lines;
}

// An operator with a keyboard only: Enter closes the start-up window,
// Ctrl+F5 starts the sample, Enter answers what the run asks and closes the
// verdict; the run finds the harness's faults.
TEST_F(StationRunTest, AtTheDeskCtrlF5StartsTheSampleAndTheKeyboardTakesItToItsVerdict) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    const std::string out = Temp("keys-run.txt");
    pid_t program = 0;
    Desktop::Window main;
    ASSERT_EQ(SampleReadyAtTheDesk(desk, env_, station_, out, Temp("keys-program.txt"), &program, &main), "");
    const ConsoleFile console{out};
    ASSERT_TRUE(StartByKeys(desk, console, main, 60)) << "Ctrl+F5 started no run: " << console.All();
    // Whatever the run asks is answered with Enter.
    AnswerUntilTheVerdict(desk, console, main, 300);
    ASSERT_EQ(console.Said("QRX6483: verdict FAIL shown"), 1u) << console.All();
    ASSERT_FALSE(FocusAwayFrom(desk, main.id, 20).empty()) << "the verdict has no focus";
    desk.Press("Return");
    EXPECT_TRUE(console.WaitSaid("QRX6483: verdict closed", 1, 20)) << console.All();
    EXPECT_EQ(console.Said("QRX6483: run started"), 1u);
    ExpectEveryFault(RunProtocolOf(console));
    Desktop::End(program);
}

// The lines a console file holds after a marker, each the text after the
// prefix given, in order.
std::vector<std::string> SaidAfter(const std::string& all, const std::string& marker, const std::string& prefix) {
    std::vector<std::string> lines;
    const size_t from = all.find(marker);
    if (from == std::string::npos) return lines;
    for (size_t at = all.find(prefix, from); at != std::string::npos; at = all.find(prefix, at + 1))
        lines.push_back(all.substr(at + prefix.size(), all.find('\n', at) - at - prefix.size()));
    return lines;
}

// How the high-voltage picture stands last since the run started; "" when
// it was never shown.
std::string LastHvPicture(const ConsoleFile& console) {
    const std::vector<std::string> hv = SaidAfter(console.All(), "QRX6483: run started", "QRX6483: hv picture ");
    return hv.empty() ? std::string() : hv.back();
}

// The run clock's text in seconds: "%2d:%02d:%02d", -1 when it is not that.
int ClockSeconds(const std::string& text) {
    int h = -1, m = -1, sec = -1;
    char end = 0;
    if (text.size() < 8 || std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &sec, &end) != 3) return -1;
    char again[16];
    std::snprintf(again, sizeof again, "%2d:%02d:%02d", h, m, sec);
    if (text != again || m > 59 || sec > 59) return -1;
    return h * 3600 + m * 60 + sec;
}

// The keyboard as the start-up window leaves it: Enter closes it, the main
// window is the active one at once (no click, no window manager's help),
// and Ctrl+F5 starts the run. While it runs the progress panel's clock
// counts the run's seconds and keeps the last at its end; the high-voltage
// picture goes once the source is off, also while the verdict waits.
TEST_F(StationRunTest, AtTheDeskEnterThenCtrlF5RunsTheClockCountsAndTheHvPictureGoes) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    const std::string out = Temp("clock-run.txt");
    pid_t program = 0;
    Desktop::Window main;
    // The stand-in at real time, so that the run lasts some seconds.
    env_ += "VQ6483_TIME_SCALE=1 ";
    ASSERT_EQ(SampleReadyAtTheDesk(desk, env_, station_, out, Temp("clock-program.txt"), &program, &main), "");
    const ConsoleFile console{out};
    auto activeNamed = [&] {
        const std::string root = desk.Output("xprop -root _NET_ACTIVE_WINDOW");
        const size_t at = root.find("0x");
        return at != std::string::npos && std::to_string(std::strtoul(root.c_str() + at, nullptr, 16)) == main.id;
    };
    EXPECT_TRUE(WaitUntil(activeNamed, 10)) << "the window manager names another window active: "
                                            << desk.Output("xprop -root _NET_ACTIVE_WINDOW");
    ASSERT_TRUE(WaitUntil([&] { return desk.Active() == main.id; }, 10)) << "no keyboard focus on the main window";
    desk.Press("ctrl+F5");
    ASSERT_TRUE(console.WaitSaid("QRX6483: run started", 1, 30)) << "Ctrl+F5 started no run: " << console.All();
    AnswerUntilTheVerdict(desk, console, main, 600);
    ASSERT_EQ(console.Said("QRX6483: verdict FAIL shown"), 1u) << console.All();
    // The verdict waits: the picture goes within the pump's hold time
    // (0.25 s) and a loaded machine's margin.
    EXPECT_TRUE(WaitUntil([&] { return LastHvPicture(console) == "hidden"; }, 5))
        << LastHvPicture(console) << "\n" << console.All();
    EXPECT_EQ(console.Said("QRX6483: verdict closed"), 0u);
    const std::string all = console.All();
    const std::vector<std::string> hv = SaidAfter(all, "QRX6483: run started", "QRX6483: hv picture ");
    EXPECT_NE(std::find(hv.begin(), hv.end(), "bright"), hv.end()) << "the picture never came up bright";
    // How the picture stood as the verdict came, for whoever reads the run.
    const std::vector<std::string> atVerdict =
        SaidAfter(all.substr(0, all.find("QRX6483: verdict FAIL shown")), "QRX6483: run started", "QRX6483: hv picture ");
    const std::string whenVerdict = atVerdict.empty() ? "never shown" : atVerdict.back();
    RecordProperty("hv_picture_at_verdict", whenVerdict);
    std::printf("hv picture as the verdict came: %s\n", whenVerdict.c_str());
    // The clock: read at several moments of the run, each later one more
    // seconds, as the format has it.
    const std::string started = "QRX6483: run started";
    const std::string runOnly = all.substr(0, all.find("QRX6483: run ended", all.find(started)));
    std::vector<int> seconds;
    for (const std::string& text : SaidAfter(runOnly, started, "QRX6483: run clock ")) {
        ASSERT_GE(text.size(), 2u);
        const std::string inner = text.substr(1, text.size() - 2);  // [..]
        seconds.push_back(ClockSeconds(inner));
        EXPECT_GE(seconds.back(), 0) << "[" << inner << "]";
    }
    ASSERT_GE(seconds.size(), 2u) << all;
    for (size_t i = 1; i < seconds.size(); ++i) EXPECT_GT(seconds[i], seconds[i - 1]) << all;
    EXPECT_GE(seconds.back(), 2);
    // Kept at the end: nothing set it back after the run.
    const std::vector<std::string> afterEnd = SaidAfter(all, "QRX6483: run ended", "QRX6483: run clock ");
    EXPECT_TRUE(afterEnd.empty()) << afterEnd.front();
    desk.Press("Return");
    EXPECT_TRUE(console.WaitSaid("QRX6483: verdict closed", 1, 20)) << console.All();
    Desktop::End(program);
}

// With the stand-in's clock at TIME_SCALE 0 the high-voltage picture goes
// as well once the source is off: in the watched program while the verdict
// waits for its key, and in the unattended build that keeps its verdict up
// (scripts/demo-time's mode), where only the main window and the verdict
// stay on the screen.
TEST_F(StationRunTest, AtTimeScaleZeroTheHvPictureGoesWhileTheVerdictWaits) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    {
        Desktop desk(Temp(""));
        const std::string out = Temp("hv0-run.txt");
        pid_t program = 0;
        Desktop::Window main;
        ASSERT_EQ(SampleReadyAtTheDesk(desk, env_, station_, out, Temp("hv0-program.txt"), &program, &main), "");
        const ConsoleFile console{out};
        ASSERT_TRUE(StartByKeys(desk, console, main, 60)) << console.All();
        AnswerUntilTheVerdict(desk, console, main, 300);
        ASSERT_EQ(console.Said("QRX6483: verdict FAIL shown"), 1u) << console.All();
        EXPECT_TRUE(WaitUntil([&] { return LastHvPicture(console) == "hidden"; }, 5))
            << LastHvPicture(console) << "\n" << console.All();
        const std::vector<std::string> hv = SaidAfter(console.All(), "QRX6483: run started", "QRX6483: hv picture ");
        EXPECT_NE(std::find(hv.begin(), hv.end(), "bright"), hv.end()) << "the picture never came up bright";
        EXPECT_EQ(console.Said("QRX6483: verdict closed"), 0u) << "the verdict still waits";
        desk.Press("Return");
        EXPECT_TRUE(console.WaitSaid("QRX6483: verdict closed", 1, 20)) << console.All();
        Desktop::End(program);
    }
    {
        Desktop desk(Temp(""));
        ASSERT_TRUE(desk.Start()) << desk.Trouble();
        const std::string out = Temp("hv0-autorun.txt"), pids = Temp("hv0-autorun-pid.txt");
        Shell("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'");
        ASSERT_EQ(Shell(env_ + desk.Env() + "QRX6483_AUTORUN='" + Temp("hv0-main.png") +
                        "' QRX6483_AUTORUN_KEEP_VERDICT=1 '" + station_ + "/QRX6483_autorun' /R '" + station_ +
                        "/demo.qrx' > '" + out + "' 2>&1 & echo $! > '" + pids + "'"),
                  0);
        const pid_t program = NotedPid(Desktop::Read(pids));
        const ConsoleFile console{out};
        ASSERT_TRUE(console.WaitSaid("QRX6483: verdict shown", 1, 300)) << console.All();
        // The main window and the verdict, nothing over them.
        size_t windows = 0;
        EXPECT_TRUE(WaitUntil([&] { return (windows = desk.Windows().size()) == 2; }, 5)) << windows << " windows";
        Signal(program, SIGTERM);
        Desktop::End(program);
    }
}

// Where the console last placed a control of a window: "<kind> <panel>
// <control> x y width height"; found says whether it did.
WindowBox SaidPlace(const std::string& all, const std::string& kindAndPanel, const std::string& control) {
    const std::string mark = "QRX6483: " + kindAndPanel + " " + control + " ";
    const size_t at = all.rfind(mark);
    WindowBox b;
    if (at != std::string::npos)
        b.found = std::sscanf(all.c_str() + at + mark.size(), "%d %d %d %d", &b.x, &b.y, &b.width, &b.height) == 4;
    return b;
}

// The windows of a run open inside the screen, small or large: the main
// window made smaller to fit, its frame and title bar on the screen, its
// high-voltage notice inside it, and the progress panel at its top right
// within the screen.
TEST_F(StationRunTest, AtASmallScreenTheMainWindowAndTheProgressPanelFitIt) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    for (const auto& [screen, width, height] : {std::tuple{"800x600x24", 800, 600}, std::tuple{"1280x1024x24", 1280, 1024}}) {
        SCOPED_TRACE(screen);
        Desktop desk(Temp(""));
        ASSERT_TRUE(desk.Start("", screen)) << desk.Trouble();
        const std::string out = Temp((std::string("small-run-") + screen + ".txt").c_str());
        const pid_t program =
            SampleAtTheDesk(desk, env_ + "VQ6483_TIME_SCALE=1 ", station_, out, Temp("small-program.txt"));
        ASSERT_GT(program, 0);
        const ConsoleFile console{out};
        ASSERT_TRUE(PassStartWindowByKeys(desk, console, U("готово (работа с ОК)"), 120)) << console.All();
        const Desktop::Window main = MainWindowOf(desk, 20);
        ASSERT_TRUE(main.box.found) << console.All();
        EXPECT_GE(desk.FrameTop(main.id), 0);
        EXPECT_GE(main.box.x, 0);
        EXPECT_LE(main.box.x + main.box.width, width);
        EXPECT_LE(main.box.y + main.box.height, height);
        ASSERT_TRUE(StartByKeys(desk, console, main, 60)) << console.All();
        ASSERT_TRUE(console.WaitSaid("QRX6483: window READYP shown", 1, 60)) << console.All();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string all = console.All();
        size_t controls = 0;
        for (size_t at = all.find("QRX6483: window READYP "); at != std::string::npos;
             at = all.find("QRX6483: window READYP ", at + 1)) {
            char name[64] = "";
            int x = 0, y = 0, w = 0, h = 0;
            if (std::sscanf(all.c_str() + at, "QRX6483: window READYP %63s %d %d %d %d", name, &x, &y, &w, &h) != 5)
                continue;
            ++controls;
            EXPECT_GE(x, 0) << name;
            EXPECT_GE(y, 0) << name;
            EXPECT_LE(x + w, width) << name;
            EXPECT_LE(y + h, height) << name;
            // at the main window's top right
            EXPECT_GT(x, main.box.x + main.box.width / 2) << name;
            EXPECT_LE(x + w, main.box.x + main.box.width) << name;
        }
        EXPECT_GT(controls, 0u) << all;
        // The high-voltage notice (a picture with the tip "Высокое
        // напряжение") lies whole inside the main window, left of the text size.
        const WindowBox hv = SaidPlace(all, "main MP", "HIGHVOLT"), pitch = SaidPlace(all, "main MP", "PITCH");
        ASSERT_TRUE(hv.found && pitch.found) << all;
        EXPECT_GE(hv.x, main.box.x);
        EXPECT_LE(hv.x + hv.width, main.box.x + main.box.width);
        EXPECT_LE(hv.x + hv.width, pitch.x);
        Desktop::End(program, 1);
    }
}

// A placement of the main window saved off the screen (and larger than
// it) is restored only where it fits: on an 800x600 screen the window and
// its frame lie inside.
TEST_F(StationRunTest, AtASmallScreenASavedPlacementOffTheScreenIsBroughtInside) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    const std::string store = Temp("user-registry");
    {
        // The program's own store, written as the program writes it at exit.
        const char* before = std::getenv("QRX_REGISTRY_USER");
        const std::string kept = before ? before : "";
        setenv("QRX_REGISTRY_USER", SysDiskPath(store.c_str()).c_str(), 1);
        const char* key = "Software\\Korvant\\DIDO6483\\QRX6483\\MPanel";
        for (const auto& [tag, value] : {std::pair{"TOP", "700"}, std::pair{"LEFT", "900"}, std::pair{"WIDTH", "1200"},
                                         std::pair{"HEIGHT", "900"}, std::pair{"MAXIMIZE", "0"}})
            EXPECT_EQ(RegWriteString(1, key, tag, value), 0);
        if (before) setenv("QRX_REGISTRY_USER", kept.c_str(), 1);
        else {
            // back to the store the process used
            const char* config = std::getenv("XDG_CONFIG_HOME");
            const char* home = std::getenv("HOME");
            setenv("QRX_REGISTRY_USER",
                   ((config && *config ? std::string(config) : std::string(home ? home : "") + "/.config") + "/QRX6483/registry").c_str(), 1);
            char text[32] = "";
            DWORD size = 0;
            RegReadString(1, key, "TOP", text, sizeof text, &size);  // the store taken up again
            unsetenv("QRX_REGISTRY_USER");
        }
    }
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start("", "800x600x24")) << desk.Trouble();
    const std::string out = Temp("saved-run.txt");
    const pid_t program = SampleAtTheDesk(desk, env_ + "QRX_REGISTRY_USER='" + store + "' ", station_, out,
                                          Temp("saved-program.txt"));
    ASSERT_GT(program, 0);
    const ConsoleFile console{out};
    ASSERT_TRUE(PassStartWindowByKeys(desk, console, U("готово (работа с ОК)"), 120)) << console.All();
    const Desktop::Window main = MainWindowOf(desk, 20);
    ASSERT_TRUE(main.box.found) << console.All();
    const std::string extents = desk.Output("xprop -id " + main.id + " _NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    if (const size_t eq = extents.find('='); eq != std::string::npos)
        std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
    EXPECT_GE(main.box.x - left, 0);
    EXPECT_GE(main.box.y - top, 0);
    EXPECT_LE(main.box.x + main.box.width + right, 800);
    EXPECT_LE(main.box.y + main.box.height + bottom, 600);
    // The saved placement was read: the window is as large as the screen allows.
    EXPECT_GT(main.box.width, 700);
    Desktop::End(program, 1);
}

// The program's top-level panels, from its sources and its panel files:
// each panel a LoadPanel(0, ...) of the program names; where the call takes
// the panel (or the file) from a variable, each panel of the files that
// source names which the source mentions. Pairs of panel file and panel.
std::vector<std::pair<std::string, std::string>> TopLevelPanels(const std::string& scratch) {
    const std::string root = Utf8Path(QRX_SAMPLES_DIR, "/.."), list = scratch + "/loads.txt";
    Shell("grep -rlE 'LoadPanel\\(0, ' --include=*.cpp --exclude=*_bench.cpp --exclude-dir=tests --exclude-dir=platform "
          "--exclude-dir='build*' --exclude-dir=drivers '" + cp1251::FromUtf8(root) + "' > '" + list + "'");
    auto panelsOf = [&](const std::string& file) {
        std::vector<std::string> names;
        const std::string text = Desktop::Read(Cp1251Path(QRX_SAMPLES_DIR, "/../panels/") + file);
        for (size_t at = text.find("<panel name=\""); at != std::string::npos; at = text.find("<panel name=\"", at + 1)) {
            const size_t from = at + 13;
            names.push_back(text.substr(from, text.find('"', from) - from));
        }
        return names;
    };
    auto word = [](const std::string& text, const std::string& w) {
        for (size_t at = text.find(w); at != std::string::npos; at = text.find(w, at + 1)) {
            auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
            if ((at == 0 || !part(text[at - 1])) && (at + w.size() >= text.size() || !part(text[at + w.size()])))
                return true;
        }
        return false;
    };
    std::vector<std::pair<std::string, std::string>> all;
    auto add = [&](const std::string& file, const std::string& panel) {
        if (std::find(all.begin(), all.end(), std::pair{file, panel}) == all.end()) all.emplace_back(file, panel);
    };
    for (const std::string& source : Desktop::Lines(Desktop::Read(list))) {
        const std::string text = Desktop::Read(source);
        std::vector<std::string> named;  // the panel files the source names
        for (size_t at = text.find(".uir\""); at != std::string::npos; at = text.find(".uir\"", at + 1)) {
            const size_t open = text.rfind('"', at);
            const std::string file = text.substr(open + 1, at + 4 - open - 1);
            if (std::find(named.begin(), named.end(), file) == named.end()) named.push_back(file);
        }
        for (size_t at = text.find("LoadPanel(0, "); at != std::string::npos; at = text.find("LoadPanel(0, ", at + 1)) {
            const std::string call = text.substr(at + 13, text.find(')', at) - at - 13);
            const size_t comma = call.rfind(',');
            std::string file = call.substr(0, comma), panel = call.substr(comma + 1);
            while (!panel.empty() && panel[0] == ' ') panel.erase(0, 1);
            std::vector<std::string> files = named;
            if (file.size() > 2 && file.front() == '"') files = {file.substr(1, file.size() - 2)};
            // A variable (it has small letters) may hold any panel the source mentions.
            const bool variable = std::any_of(panel.begin(), panel.end(), [](char c) { return c >= 'a' && c <= 'z'; });
            for (const std::string& f : files)
                for (const std::string& p : panelsOf(f))
                    if (p == panel || (variable && word(text, p))) add(f, p);
        }
    }
    return all;
}

// On an 800x600 screen every top-level panel of the program opens with its
// whole frame on the screen, the frame as the window manager drew it:
// larger ones made smaller (sizable) or scrolling in a smaller window.
TEST_F(StationRunTest, AtASmallScreenEveryTopLevelPanelLiesInsideItWithItsFrame) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    if (Shell("command -v xprop > /dev/null") != 0) GTEST_SKIP() << "xprop is not installed";
    const std::vector<std::pair<std::string, std::string>> panels = TopLevelPanels(Temp(""));
    // The main window, the progress panel, the start-up and verdict windows,
    // the configuration and import dialogs among them.
    for (const char* known : {"MP", "READYP", "STARTP", "PFP", "CFGP", "PTBLIMP", "HVPICTP", "MEASP"})
        EXPECT_NE(std::find_if(panels.begin(), panels.end(), [&](const auto& p) { return p.second == known; }),
                  panels.end())
            << known;
    ASSERT_GT(panels.size(), 30u);
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start("", "800x600x24")) << desk.Trouble();
    std::string args;
    for (const auto& [file, panel] : panels)
        args += " '" + Cp1251Path(QRX_SAMPLES_DIR, "/../panels/") + file + "|" + panel + "'";
    const std::string out = Temp("panels-out.txt"), go = Temp("panels-go"), pidFile = Temp("panels.pid");
    ASSERT_EQ(Shell(desk.Env() + "'" + Cp1251Path(QRX_DESK_PANELS) + "' '" + go + "'" + args + " > '" + out +
                    "' 2>&1 & echo $! > '" + pidFile + "'"),
              0);
    const pid_t pid = NotedPid(Desktop::Read(pidFile));
    const ConsoleFile console{out};
    ASSERT_TRUE(console.WaitSaid("up", 1, 60)) << console.All();
    EXPECT_EQ(console.Said("failed "), 0u) << console.All();
    std::vector<std::pair<std::string, std::string>> shown;  // panel, window id
    for (const std::string& line : Desktop::Lines(console.All())) {
        char name[64] = "";
        unsigned long id = 0;
        if (std::sscanf(line.c_str(), "shown %63s %lu", name, &id) == 2) shown.emplace_back(name, std::to_string(id));
    }
    EXPECT_EQ(shown.size(), panels.size()) << console.All();
    std::printf("%zu top-level panels shown\n", shown.size());
    // Framed by the window manager, then the program's check of the real frame.
    WaitUntil(
        [&] {
            for (const auto& s : shown)
                if (desk.Output("xprop -id " + s.second + " _NET_FRAME_EXTENTS").find('=') == std::string::npos)
                    return false;
            return true;
        },
        30);
    for (const auto& [name, id] : shown) {
        WindowBox b;
        int left = 0, right = 0, top = 0, bottom = 0;
        // Placed once framed: a loaded machine takes its time.
        WaitUntil(
            [&] {
                b = desk.Box(id);
                const std::string extents = desk.Output("xprop -id " + id + " _NET_FRAME_EXTENTS");
                if (const size_t eq = extents.find('='); eq != std::string::npos)
                    std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
                return b.x - left >= 0 && b.y - top >= 0 && b.x + b.width + right <= 800 &&
                       b.y + b.height + bottom <= 600;
            },
            5, 200);
        SCOPED_TRACE(name + " at " + std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) +
                     "x" + std::to_string(b.height) + " frame " + std::to_string(left) + "," + std::to_string(right) +
                     "," + std::to_string(top) + "," + std::to_string(bottom));
        EXPECT_GE(b.x - left, 0);
        EXPECT_GE(b.y - top, 0);
        EXPECT_LE(b.x + b.width + right, 800);
        EXPECT_LE(b.y + b.height + bottom, 600);
    }
    Shell("touch '" + go + "'");
    Desktop::End(pid);
}

// With the configuration's [POPUP] MM the options menu offers the three
// multimeter popups; switched on through the menu, a run of the sample
// opens the multimeter on the contacts of the raised resistance and of the
// open (the continuity test) and of the short, narrowed down to its two
// points (the shorts test); Esc closes it each time and the run goes on to
// its verdict with every fault reported.
TEST_F(StationRunTest, AtTheDeskTheMultimeterPopupsOpenOnTheShortAndTheOpen) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    {
        std::string cfg = Utf8File(station_ + "/instruments.cfg");
        cfg += "\r\n[POPUP]\r\nMM = 1\r\n";
        ASSERT_EQ(SysWriteWholeFile((station_ + "/instruments.cfg").c_str(), cfg.data(), cfg.size(), 0), 0);
    }
    Desktop desk(Temp(""));
    const std::string out = Temp("mm-run.txt");
    pid_t program = 0;
    Desktop::Window main;
    ASSERT_EQ(SampleReadyAtTheDesk(desk, env_, station_, out, Temp("mm-program.txt"), &program, &main), "");
    const ConsoleFile console{out};
    for (const char* item : {"Мультиметр при КЗ", "Мультиметр при КЗ 1:1", "Мультиметр при обрыве"}) {
        const int downs = DownsTo(console, "OPTIONS", U(item));
        ASSERT_GT(downs, 0) << U(item) << "\n" << console.All();
        std::string keys = "Left Left";  // from Файл to Инструменты
        for (int i = 0; i < downs; ++i) keys += " Down";
        EXPECT_TRUE(ChooseFromMenu(desk, main.box.x + 28, main.box.y + 10, keys + " Return")) << U(item);
    }
    ASSERT_TRUE(StartByKeys(desk, console, main, 60)) << console.All();
    size_t shown = 0;
    WaitUntil(
        [&] {
            const size_t now = console.Said("QRX6483: multimeter shown");
            if (now > shown && !FocusAwayFrom(desk, main.id, 10).empty()) {
                desk.Press("Escape");
                if (console.WaitSaid("QRX6483: multimeter closed", now, 10)) shown = now;
            }
            return console.Said("QRX6483: verdict FAIL shown") > 0;
        },
        600, 200);
    const std::string all = console.All();
    ASSERT_EQ(console.Said("QRX6483: verdict FAIL shown"), 1u) << all;
    EXPECT_EQ(console.Said("QRX6483: multimeter shown"), console.Said("QRX6483: multimeter closed")) << all;
    for (const char* seen : {"QRX6483: multimeter shown + X1:5 - X2:5\n", "QRX6483: multimeter shown + X3:9 - X3:10\n",
                             "QRX6483: multimeter shown + X1:9 - X1:10\n"})
        EXPECT_EQ(console.Said(seen), 1u) << seen << all;
    EXPECT_GE(console.Said(U("Сопротивление выше нормы.")), 2u) << all;
    EXPECT_GE(console.Said(U("Сопротивление ниже нормы.")), 1u) << all;
    std::printf("the multimeter came up %zu times in the run\n", console.Said("QRX6483: multimeter shown"));
    ASSERT_FALSE(FocusAwayFrom(desk, main.id, 20).empty());
    desk.Press("Return");
    EXPECT_TRUE(console.WaitSaid("QRX6483: verdict closed", 1, 20)) << console.All();
    ExpectEveryFault(RunProtocolOf(console));
    Desktop::End(program);
}

// A window of the program that was not among the ids before, framed by the
// window manager (no menu) and staying where it is, waited for; its id,
// empty when none came.
std::string NewFramedWindow(const Desktop& desk, const std::vector<std::string>& before, int seconds) {
    std::string found;
    WaitUntil(
        [&] {
            for (const std::string& id : desk.Ids()) {
                if (std::find(before.begin(), before.end(), id) != before.end() ||
                    desk.Output("xprop -id " + id + " _NET_FRAME_EXTENTS").find('=') == std::string::npos)
                    continue;
                const WindowBox a = desk.Box(id);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                const WindowBox b = desk.Box(id);
                if (a.width > 1 && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) {
                    found = id;
                    return true;
                }
            }
            return false;
        },
        seconds, 100);
    return found;
}

// The multimeter's probe panel, opened from "Инструменты", stands below the
// main window's menu bar and leaves it working: an item chosen while the
// panel is open opens its window, Esc closes the panel, and an item chosen
// then opens its window too.
TEST_F(StationRunTest, AtTheDeskTheMultimeterPanelLeavesTheMenuBarUncoveredAndWorking) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    const std::string out = Temp("mm-menus.txt");
    pid_t program = 0;
    Desktop::Window main;
    ASSERT_EQ(SampleReadyAtTheDesk(desk, env_, station_, out, Temp("mm-menus-pid.txt"), &program, &main), "");
    const ConsoleFile console{out};
    // From Файл, Left Left reaches Инструменты and Left Справка.
    auto choose = [&](const char* menu, const char* lefts, const char* item, WindowBox* shown = nullptr) {
        const int downs = DownsTo(console, menu, U(item));
        if (downs < 0) return false;
        std::string keys = lefts;
        for (int i = 0; i < downs; ++i) keys += " Down";
        return ChooseFromMenu(desk, main.box.x + 28, main.box.y + 10, keys + " Return", shown);
    };

    std::vector<std::string> before = desk.Ids();
    WindowBox menu;
    ASSERT_TRUE(choose("OPTIONS", "Left Left", "Измерение на щупах мультиметра", &menu)) << console.All();
    ASSERT_TRUE(console.WaitSaid("QRX6483: multimeter shown", 1, 20)) << console.All();
    const std::string panel = NewFramedWindow(desk, before, 20);
    ASSERT_FALSE(panel.empty()) << console.All();
    // A menu opens at the menu bar's foot: the panel, its frame included,
    // starts below it.
    ASSERT_TRUE(menu.found);
    EXPECT_GT(menu.y, main.box.y);
    EXPECT_GE(desk.FrameTop(panel), menu.y) << "the panel covers the menu bar";

    before = desk.Ids();
    ASSERT_TRUE(choose("OPTIONS", "Left Left", "Панель переменных")) << "no menu over the multimeter panel";
    EXPECT_TRUE(console.WaitSaid("QRX6483: window VARSP shown", 1, 20)) << console.All();
    EXPECT_FALSE(NewFramedWindow(desk, before, 20).empty()) << "the item chosen beside the panel opened no window";

    desk.Do("xdotool windowactivate --sync " + panel);
    ASSERT_TRUE(WaitUntil([&] { return desk.Active() == panel; }, 20)) << "the panel takes no focus";
    desk.Press("Escape");
    ASSERT_TRUE(console.WaitSaid("QRX6483: multimeter closed", 1, 20)) << console.All();
    EXPECT_TRUE(desk.Gone(panel, 10));

    before = desk.Ids();
    ASSERT_TRUE(choose("HELP", "Left", "Список каналов")) << "no menu after the multimeter panel";
    EXPECT_TRUE(console.WaitSaid("QRX6483: window SELCP shown", 1, 20)) << console.All();
    EXPECT_FALSE(NewFramedWindow(desk, before, 20).empty()) << "the item chosen after the panel opened no window";
    EXPECT_FALSE(Ended(program)) << console.All();
    Desktop::End(program);
}

// Where the test build last said a control stands ("QRX6483: <kind>
// <panel> <control> x y w h"): its middle, waited for; found says whether.
struct ScreenSpot {
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
};
ScreenSpot SpotOf(const ConsoleFile& console, const std::string& kind, const std::string& panel,
                  const std::string& control, int seconds = 20) {
    ScreenSpot spot;
    const std::string mark = "QRX6483: " + kind + " " + panel + " " + control + " ";
    WaitUntil(
        [&] {
            const std::string all = console.All();
            const size_t at = all.rfind(mark);
            if (at == std::string::npos) return false;
            int x = 0, y = 0, w = 0, h = 0;
            if (std::sscanf(all.c_str() + at + mark.size(), "%d %d %d %d", &x, &y, &w, &h) != 4) return false;
            spot = {x, y, w, h, true};
            return true;
        },
        seconds, 100);
    return spot;
}

// A test program's bytes as its values: the checksum and the history of
// its saves (who saved it when) left out.
std::string ProgramValues(std::string bytes) {
    const size_t crc = bytes.find("CRC32=\"");
    if (crc != std::string::npos) bytes.replace(crc + 7, 8, "");
    const size_t from = bytes.find("<history"), to = bytes.find("</history>");
    if (from != std::string::npos && to != std::string::npos) bytes.erase(from, to + 10 - from);
    return bytes;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The engineer's desk: a small program built through the menus and the
// chain builders (the range builder numbering after the chain typed, its
// second connector the second one), saved, opened again and saved again
// with every value as it was; then in every text editor five edits undone
// (a sixth Ctrl+Z going no further than the text as opened) and redone by
// Ctrl+Y and Ctrl+Shift+Z, each state saved and read from the file; and an
// import of a pair table into the chain list undone in one step.
TEST_F(StationRunTest, AtTheEngineersDeskAProgramIsBuiltSavedReopenedAndItsEditsUndone) {
    if (const char* tool = MissingDeskTool()) GTEST_SKIP() << tool << " is not installed";
    Desktop desk(Temp(""));
    ASSERT_TRUE(desk.Start()) << "no virtual desktop: " << desk.Trouble();
    Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
    const std::string file = Temp("built.qrx"), pids = Temp("build-pid.txt");
    ConsoleFile console{Temp("build-run.txt")};
    Desktop::Window main;
    pid_t program = 0;
    int fileMenuX = 0, fileMenuY = 0;
    // The program started for editing, with the file or without.
    auto start = [&](const std::string& args) {
        ASSERT_EQ(Shell((env_ + desk.Env() + "QRX6483_WATCH_POPUPS=1 QRX6483_FILE_ANSWERS='" + file + "' '" +
                               station_ + "/QRX6483_autorun' /E " + args + " > '" + console.path + "' 2>&1 & echo $! > '" +
                               pids + "'")
                                  .c_str()),
                  0);
        program = NotedPid(Desktop::Read(pids));
        ASSERT_GT(program, 0);
        ASSERT_TRUE(console.WaitSaid(U("готово (редактирование)"), 1, 120)) << console.All();
        main = MainWindowOf(desk, 20);
        ASSERT_TRUE(main.box.found);
        fileMenuX = main.box.x + 28;
        fileMenuY = main.box.y + 10;
    };
    start("");
    auto click = [&](const ScreenSpot& s) {
        ASSERT_TRUE(s.found);
        desk.Click(s.x + s.width / 2, s.y + s.height / 2);
    };
    // Typed as keys; a line break as the Return key (xdotool would type it
    // as a line feed, a key no box takes).
    auto type = [&](const std::string& text) {
        for (size_t at = 0; at <= text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            if (end > at) desk.Do("xdotool type --delay 40 '" + text.substr(at, end - at) + "'");
            if (end < text.size()) desk.Key("Return");
            at = end + 1;
        }
    };
    // A field of the editor shown, its text replaced by the typed one.
    auto retype = [&](const std::string& panel, const std::string& control, const std::string& text) {
        click(SpotOf(console, "editor", panel, control));
        desk.Key("ctrl+a");
        type(text);
    };
    // Text typed at the end of a text box of the editor shown.
    auto append = [&](const std::string& panel, const std::string& control, const std::string& text) {
        click(SpotOf(console, "editor", panel, control));
        desk.Key("ctrl+End");
        type(text);
    };
    auto editors = [&](const std::string& panel) { return console.Said("QRX6483: editor " + panel + " shown"); };
    // A step type added from the menu "Проверки": its editor comes. The
    // test build lists the types the menu offers, in order, after "Правка".
    auto addStep = [&](const char* key, const std::string& panel) {
        const std::string all = console.All();
        int downs = -1;
        for (size_t at = all.find("QRX6483: step type "); at != std::string::npos && downs < 0;
             at = all.find("QRX6483: step type ", at + 1)) {
            int n = -1;
            char got[64] = "";
            if (std::sscanf(all.c_str() + at + 19, "%d %63s", &n, got) == 2 && std::strcmp(got, key) == 0) downs = n + 1;
        }
        ASSERT_GT(downs, 0) << key;
        std::string keys = "Right Right";  // from Файл to Проверки, its first item lit
        for (int i = 0; i < downs; ++i) keys += " Down";
        const size_t before = editors(panel);
        ASSERT_TRUE(ChooseFromMenu(desk, fileMenuX, fileMenuY, keys + " Return")) << key;
        ASSERT_TRUE(console.WaitSaid("QRX6483: editor " + panel + " shown", before + 1, 20)) << key << console.All();
    };
    // A window the program opens, known by its panel's name, and its control.
    auto windowSpot = [&](const std::string& panel, const std::string& control) {
        return SpotOf(console, "window", panel, control);
    };
    // A save, the file read back: it is taken away first, so that the file
    // there is the save's own.
    auto saveNow = [&] {
        std::remove(SysDiskPath(file.c_str()).c_str());
        desk.Key("ctrl+s");
        std::string bytes;
        WaitUntil([&] { return (bytes = Utf8File(file)).find("</VIR6483>") != std::string::npos; }, 20, 200);
        return bytes;
    };

    // ---- built through the menus and the builders
    retype("P", "NAME", "Desk harness");
    append("P", "COMMENT", "built at the desk");
    addStep("translinstrcon", "TICP");
    append("TICP", "TEXTBOX", "X1:1-10 = X1:1-10;\nX2:1-10 = X2:1-10;\n");
    addStep("translcha", "TCHP");
    append("TCHP", "TEXTBOX", "#1 = X1:1, X2:1;\n");
    // The range builder: three more chains, X1:2-4 with X2:2-4.
    size_t windows = console.Said("QRX6483: window CHDIAP shown");
    click(SpotOf(console, "editor", "TCHP", "CHDIAP"));
    ASSERT_TRUE(console.WaitSaid("QRX6483: window CHDIAP shown", windows + 1, 20)) << console.All();
    ASSERT_FALSE(FocusAwayFrom(desk, main.id, 20).empty());
    for (const char* field : {"X1_C1", "X2_C1"}) {
        click(windowSpot("CHDIAP", field));
        desk.Key("ctrl+a");
        type("2");
    }
    click(windowSpot("CHDIAP", "N"));
    desk.Key("ctrl+a");
    type("3");
    desk.Key("Tab");
    click(windowSpot("CHDIAP", "CREATE"));
    // The builder closed and the main window's again before it is clicked.
    ASSERT_TRUE(WaitUntil([&] { return desk.Active() == main.id; }, 20)) << "the range builder stays";
    // The chain builder: №5 of X1:5 and X2:5.
    windows = console.Said("QRX6483: window CHONE shown");
    click(SpotOf(console, "editor", "TCHP", "CHONE"));
    ASSERT_TRUE(console.WaitSaid("QRX6483: window CHONE shown", windows + 1, 20)) << console.All();
    ASSERT_FALSE(FocusAwayFrom(desk, main.id, 20).empty());
    for (const char* connector : {"X1", "X2"}) {
        click(windowSpot("CHONE", "X1"));
        desk.Key("ctrl+a");
        type(connector);
        click(windowSpot("CHONE", "X1_C1"));
        desk.Key("ctrl+a");
        type("5");
        click(windowSpot("CHONE", "ADD"));
    }
    click(windowSpot("CHONE", "CREATE"));
    ASSERT_TRUE(WaitUntil([&] { return desk.Active() == main.id; }, 20)) << "the chain builder stays";
    addStep("program", "P");
    append("P", "TEXTBOX", "; the program of the desk\n");
    addStep("commentstep", "COMMENTP");
    append("COMMENTP", "TEXTBOX", "a;b;c;d\nX1;7;X2;7\nX1;8;X2;8\n");  // a pair table to import later

    // ---- saved (Сохранить как: the file popup's answer), opened again, saved again
    desk.Key("ctrl+s");
    ASSERT_TRUE(console.WaitSaid("QRX6483: file popup", 1, 20)) << console.All();
    std::string first;
    WaitUntil([&] { return (first = Utf8File(file)).find("</VIR6483>") != std::string::npos; }, 20, 200);
    const std::string firstUtf = first;
    for (const char* value : {"Desk harness", "built at the desk", "X1:1-10 = X1:1-10;", "X2:1-10 = X2:1-10;",
                              "#1 = X1:1, X2:1;", "№2 = X1:2, X2:2;", "№3 = X1:3, X2:3;", "№4 = X1:4, X2:4;",
                              "№5 = X1:5, X2:5;", "; the program of the desk", "X1;7;X2;7"})
        EXPECT_NE(firstUtf.find(U(value)), std::string::npos) << U(value) << "\n" << firstUtf;
    // Выход (Enter: Да), and the program started again with the file.
    ASSERT_TRUE(ChooseFromMenu(desk, fileMenuX, fileMenuY, "Up Return"));
    ASSERT_TRUE(console.WaitSaid(" | [", 1, 20)) << console.All();
    ASSERT_FALSE(FocusAwayFrom(desk, main.id, 20).empty());
    desk.Press("Return");
    ASSERT_TRUE(EndsWithin(program, 30)) << console.All();
    console.path = Temp("reopened-run.txt");
    start("'" + file + "'");
    const std::string again = saveNow();
    EXPECT_EQ(ProgramValues(again), ProgramValues(first)) << "a value changed on the way through the file";

    // ---- five edits in each text editor, undone and redone
    const ScreenSpot table = SpotOf(console, "page", "TEST", "TSTTABLE");
    ASSERT_TRUE(table.found);
    auto row = [&](int r, const std::string& panel) {
        const size_t before = editors(panel);
        desk.Click(table.x + 120, table.y + 29 + 19 * (r - 1));
        return console.WaitSaid("QRX6483: editor " + panel + " shown", before + 1, 10);
    };
    struct TextEditor {
        int row;
        const char* panel;
        const char* box;
    } texts[] = {{1, "P", "COMMENT"}, {2, "TICP", "TEXTBOX"}, {3, "TCHP", "TEXTBOX"}, {4, "P", "TEXTBOX"},
                 {5, "COMMENTP", "TEXTBOX"}};
    std::string base = again;
    row(5, "COMMENTP");  // away from the first, so that each row below shows its editor anew
    for (const TextEditor& t : texts) {
        SCOPED_TRACE(t.panel + std::string(" ") + t.box);
        ASSERT_TRUE(row(t.row, t.panel) || t.row == 5) << console.All();
        append(t.panel, t.box, "qq;ww;ee");  // five edits: two words, a mark, ...
        for (int i = 0; i < 6; ++i) desk.Key("ctrl+z");  // one more than the edits
        const std::string undone = saveNow();
        EXPECT_EQ(ProgramValues(undone), ProgramValues(base)) << "the undo did not stop at the opened text";
        for (const char* k : {"ctrl+y", "ctrl+y", "ctrl+shift+z", "ctrl+shift+z", "ctrl+y"}) desk.Key(k);
        const std::string redone = saveNow();
        EXPECT_EQ(Occurrences(redone, "qq;ww;ee"), 1u) << "the redo did not bring all five back";
        for (int i = 0; i < 5; ++i) desk.Key("ctrl+z");
        base = saveNow();
        EXPECT_EQ(ProgramValues(base), ProgramValues(again));
    }

    // ---- an import of a pair table into the chain list, undone in one step
    ASSERT_TRUE(row(5, "COMMENTP") || editors("COMMENTP") > 0);
    click(SpotOf(console, "editor", "COMMENTP", "TEXTBOX"));
    desk.Key("ctrl+a");
    desk.Key("ctrl+c");
    ASSERT_TRUE(row(3, "TCHP"));
    // The import's menu: the keys once it is mapped, else they go to the
    // editor's text.
    const int menus = MappedPopups(desk);
    click(SpotOf(console, "editor", "TCHP", "IMPORT"));
    ASSERT_TRUE(WaitUntil([&] { return MappedPopups(desk) > menus; }, 20, 50)) << "the import's menu did not come";
    const size_t asked = console.Said(" | [");
    desk.Press("Down Down Down Return");  // "... из таблицы пар точек из буфера обмена"
    ASSERT_TRUE(console.WaitSaid(" | [", asked + 1, 20)) << console.All();  // replace the list?
    ASSERT_FALSE(FocusAwayFrom(desk, main.id, 20).empty());
    desk.Press("Return");
    windows = console.Said("QRX6483: window PTBLIMP shown");
    ASSERT_TRUE(console.WaitSaid("QRX6483: window PTBLIMP shown", windows + 1, 20)) << console.All();
    const std::string pairTable = FocusAwayFrom(desk, main.id, 20);
    ASSERT_FALSE(pairTable.empty());
    const size_t sortAsked = console.Said("QRX6483: window IMPCP shown");
    // Enter in the dialog commits a field, never imports: the button does.
    click(windowSpot("PTBLIMP", "IMPORT"));
    ASSERT_TRUE(console.WaitSaid("QRX6483: window IMPCP shown", sortAsked + 1, 20)) << console.All();
    // Escape once the sort window has the focus: before, it would close the pair table's.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string active = desk.Active();
        return !active.empty() && active != main.id && active != pairTable;
    }, 20)) << "the sort window has no focus";
    desk.Press("Escape");  // sorted, no connector list
    const std::string imported = saveNow();
    EXPECT_NE(imported.find("X1:7"), std::string::npos) << imported;
    EXPECT_EQ(imported.find("#1 = X1:1, X2:1;"), std::string::npos) << "the import replaces the list";
    click(SpotOf(console, "editor", "TCHP", "TEXTBOX"));
    desk.Key("ctrl+z");
    const std::string back = saveNow();
    EXPECT_EQ(ProgramValues(back), ProgramValues(again)) << "one Ctrl+Z did not bring back the list before the import";
    desk.Key("ctrl+y");
    EXPECT_EQ(ProgramValues(saveNow()), ProgramValues(imported));
    Picture shot;
    desk.Shot(main.id, "desk-built-program.png", &shot);
    Desktop::End(program);
}

}  // namespace
