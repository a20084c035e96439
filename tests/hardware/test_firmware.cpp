// Firmware update of the LXI meter against a meter in Python (fw_peer.py) on a
// loopback port: the images beside the test program, the question through
// the popup hook, and the bytes the meter ends up with in its flash.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "hw_test_util.h"
#include "platform/sys/systime.h"
#include "platform/visa/visa.h"
#include "test_paths.h"

// Drives the firmware check and update of the LXI meter end to end, with a Python child process
// playing the meter. FirmwareTest gives each test its own folder for image files and, inside it,
// the directory where the peer keeps its flash; FwPeer starts the process and reports the port
// that Connect opens through VISA. CheckInstrFirmware then runs with scripted popup answers, and
// the tests compare its result, the popups, the commands the peer logged and the flash content. A
// replaced thread clock lets the update's long waits pass at once, so the tests poll in real time
// for what the meter finishes later.
extern char** environ;

namespace {

// fw_peer.py as a child process, steered through its standard input; it
// keeps its flash in outDir (the program's path).
class FwPeer {
public:
    // Blocks until the child prints its "PORT n" line, so the meter has announced its port before
    // a test connects. If a pipe, the spawn or that line fails, port_ stays 0 and the check in
    // Connect reports it.
    FwPeer(const std::string& outDir, std::vector<std::string> args) {
        int toChild[2], fromChild[2];
        // Close-on-exec keeps the parent's ends out of the child, while the descriptors duplicated
        // onto 0 and 1 stay open there. If the child inherited the write end of its own input,
        // closing in_ would never give it end of file.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = {"python3", Utf8Path(QRX_FW_PEER_PY), "--out", SysDiskPath(outDir.c_str())};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        // The pointers refer to the strings in argv, so argv must not change between here and the
        // spawn. The list has to end in a null pointer.
        for (std::string& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
        if (posix_spawnp(&pid_, "python3", &fa, nullptr, cargs.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops the child's ends. With fromChild[1] still open here, a child that died
        // would not show as end of file, and ReadLine would sit out its full time-out.
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        const std::string first = ReadLine();
        if (first.rfind("PORT ", 0) == 0) port_ = std::atoi(first.c_str() + 5);
    }
    // The order matters: closing the child's input is what tells it to finish, and only then can
    // waitpid return. Waiting first would hang on a child that is itself waiting for input.
    ~FwPeer() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (out_ >= 0) close(out_);
    }
    std::string Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }
    int Port() const { return port_; }
    // One line out, one line back. The reply's first three characters are a prefix and are cut
    // off, so an empty result can mean a failed write, a time-out or a reply without content.
    std::string Control(const std::string& line) {
        const std::string l = line + "\n";
        if (write(in_, l.data(), l.size()) != ssize_t(l.size())) return "";
        std::string reply = ReadLine();
        return reply.size() > 3 ? reply.substr(3) : "";
    }
    // The commands received, binary writes by their header.
    std::vector<std::string> Received() {
        std::vector<std::string> rx;
        const std::string all = Control("rx");
        // Splits at '|': "a|b" gives two entries, and an empty log gives an empty list, not one
        // empty entry.
        for (size_t at = 0; at < all.size();) {
            size_t e = all.find('|', at);
            if (e == std::string::npos) e = all.size();
            rx.push_back(all.substr(at, e - at));
            at = e + 1;
        }
        return rx;
    }

private:
    // The 15 seconds cover the whole line, not each read. Bytes after the newline stay in buf_ for
    // the next call; a time-out, an error or end of file gives an empty string.
    std::string ReadLine() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            const size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     end - std::chrono::steady_clock::now()).count());
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return {};
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buf_.append(chunk, size_t(n));
        }
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, port_ = 0;
    std::string buf_;
};

// Stores the low byte first whatever the host's byte order: 0x08000401 becomes 01 04 00 08. The
// caller must leave four bytes from at onwards.
void PutWord(std::string& d, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) d[at + k] = char(v >> (8 * k));
}

// A Cortex-M image of size bytes: stack pointer, reset vector, 90 vectors
// mostly pointing at one default handler, then a counting pattern.
std::string Image(size_t size, uint32_t stack = 0x10008000u) {
    std::string d(size, '\0');
    // The pattern starts at 0x200, clear of the vector table, which ends at 0x40 + 4 * 90 = 0x1A8.
    // The words between 8 and 0x40 stay zero; the "reserved vector" case is refused for setting
    // one of them.
    for (size_t k = 0x200; k < size; ++k) d[k] = char(k * 7 + 3);
    PutWord(d, 0, stack);
    PutWord(d, 4, 0x08000401u);
    // Entries 0 to 49 share one handler. From 50 on every fifth entry has an address of its own,
    // such as 0x08000933 for entry 50, and the others are 0, so unused and individual vectors are
    // both present in an accepted image.
    for (int k = 0; k < 90; ++k) PutWord(d, 0x40 + 4 * k, k < 50 ? 0x08000801u : (k % 5 ? 0u : 0x08000901u + k));
    return d;
}

std::vector<std::string> Texts(const UiPopupScript& s) {
    std::vector<std::string> t;
    for (const UiPopupRequest& r : s.Shown()) t.push_back(r.title + ": " + r.text);
    return t;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The thread's own clock for the update: the host's seconds, and a wait for
// the meter (its erase, its writes, its restart) passes on it at once, since
// the meter in Python is done when it answers. The exchanges keep the host's
// time-outs.
struct UpdateClock {
    double skipped = 0.0;
    static double Now(void* d) {
        using Host = std::chrono::steady_clock;
        // Set once at the first call, so the clock starts near zero and the differences stay exact
        // as doubles.
        static const Host::time_point origin = Host::now();
        return std::chrono::duration<double>(Host::now() - origin).count() + static_cast<UpdateClock*>(d)->skipped;
    }
    // Adds the wait to skipped, which Now includes, so code that measures the time after waiting
    // sees it as passed. The sum also lets a test check how long the update would have waited.
    static void Wait(double seconds, void* d) {
        static_cast<UpdateClock*>(d)->skipped += seconds;
        std::this_thread::yield();
    }
};

class FirmwareTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        // The clock holds pointers into this fixture, so TearDown has to take it off the thread
        // before the object goes away.
        SysSetThreadClock(&clock_);
        static int serial = 0;
        char program[MAX_PATHNAME_LEN] = "";
        GetProjectDir(program);
        // The process id keeps test programs running side by side apart, and the serial number
        // keeps the tests within one process apart.
        folderName_ = "fwtest-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        folder_ = std::string(program) + "/" + folderName_;
        ASSERT_EQ(MakePath(folder_.c_str()), 0);
        out_ = folder_ + "/meter";
        ASSERT_EQ(MakePath(out_.c_str()), 0);
        // A copy, so the versions and path that a check writes into the descriptor do not carry
        // over to the next test. Its folderName points into folderName_, which must stay unchanged
        // while the descriptor is in use.
        descr_ = CudraFirmware;
        descr_.folderName = folderName_.c_str();
        viOpenDefaultRM(&rm_);
    }
    void TearDown() override {
        if (vi_) viClose(vi_);
        viClose(rm_);
        char name[MAX_FILENAME_LEN];
        // The meter's directory lies inside folder_, so it is emptied and removed first. The peer
        // is a local of the test body and has already ended by now, so it no longer writes there.
        for (const std::string& dir : {out_, folder_}) {
            // The names are collected before the first deletion, so the directory does not change
            // under the running search.
            std::vector<std::string> files;
            for (int r = GetFirstFile((dir + "/*").c_str(), 1, 1, 1, 1, 1, 0, name); r == 0; r = GetNextFile(name))
                files.push_back(dir + "/" + name);
            for (const std::string& f : files) DeleteFile(f.c_str());
            DeleteDir(dir.c_str());
        }
        SysSetThreadClock(nullptr);
        HwTest::TearDown();
    }
    void PutFile(const std::string& name, const std::string& bytes) {
        ASSERT_EQ(SysWriteWholeFile((folder_ + "/" + name).c_str(), bytes.data(), bytes.size(), 0), 0);
    }
    // A failed ASSERT leaves only this helper, not the calling test; vi_ then stays 0 unless
    // viOpen set it.
    void Connect(FwPeer& peer) {
        ASSERT_GT(peer.Port(), 0);
        ASSERT_EQ(viOpen(rm_, peer.Resource().c_str(), VI_NULL, 2000, &vi_), VI_SUCCESS);
    }
    // The read's result is ignored: an empty string stands for a flash not written yet, which
    // FlashOnce polls for and the failed-update test expects.
    std::string Flash() {
        std::string s;
        SysReadWholeFile((out_ + "/flash.bin").c_str(), &s, 0);
        return s;
    }
    // The update's waits pass at once, so the meter may still be taking in
    // its last message: what it received since the last look once it holds
    // `count` messages, and its flash once written (10 s at most).
    static std::vector<std::string> ReceivedOnce(FwPeer& peer, size_t count) {
        std::vector<std::string> rx;
        // The first look comes without a pause, then one every 10 ms of real time, not of the
        // skipped clock. If messages are missing at the end, the short list is returned and the
        // caller's comparison shows what came.
        for (int i = 0; i < 1000 && rx.size() < count; ++i) {
            if (i) usleep(10000);
            for (std::string& m : peer.Received()) rx.push_back(std::move(m));
        }
        return rx;
    }
    std::string FlashOnce() {
        std::string s = Flash();
        for (int i = 0; i < 1000 && s.empty(); ++i) {
            usleep(10000);
            s = Flash();
        }
        return s;
    }
    UpdateClock time_;
    const SysClock clock_{UpdateClock::Now, UpdateClock::Wait, &time_};
    std::string folderName_, folder_, out_;
    FirmwareDescr descr_{};
    ViSession rm_ = 0, vi_ = 0;
};

TEST(FirmwareVersions, OrderedNumberByNumberWithHundredthsAfterThePoint) {
    // Ascending; "1.5" is 1.50, so it neither equals "1.05" nor falls below it.
    const char* order[] = {"0.99", "1.04", "1.05", "1.1", "1.5", "1.99", "2.0", "10.0"};
    // Compares every pair in both directions. For i equal to j both expectations are false, which
    // leaves only a result of 0.
    for (size_t i = 0; i < std::size(order); ++i)
        for (size_t j = 0; j < std::size(order); ++j) {
            SCOPED_TRACE(std::string(order[i]) + " vs " + order[j]);
            const int c = CompareFirmwareVersions(order[i], order[j]);
            EXPECT_EQ(c < 0, i < j);
            EXPECT_EQ(c > 0, i > j);
        }
    EXPECT_EQ(CompareFirmwareVersions("1.10", "1.1"), 0);
    EXPECT_EQ(CompareFirmwareVersions("1.50", "1.5"), 0);
    EXPECT_LT(CompareFirmwareVersions("1.05", "1.10"), 0);
    // The third part counts as a plain number, 2 below 10; read as hundredths, "2" would be 20 and
    // the order would turn round.
    EXPECT_LT(CompareFirmwareVersions("1.5.2", "1.5.10"), 0);
    EXPECT_GT(CompareFirmwareVersions("1.5.1", "1.5"), 0);
    EXPECT_LT(CompareFirmwareVersions("", "0.01"), 0);
}

TEST(FirmwareVersions, WriteHeadersArePaddedToWholeWords) {
    // The spaces after the command fill the header up to a multiple of four. Here 17 + 1 + 22
    // characters make 40 with a single space, while the shorter FLASH:REWRITE2 needs four spaces
    // to reach 40. In "#44096" the first 4 is the number of digits that follow.
    EXPECT_EQ(FwWriteHeader("FLASH:TEMP:WRITE2", 0, 4096), "FLASH:TEMP:WRITE2 0x00000000,4096,#44096");
    EXPECT_EQ(FwWriteHeader("FLASH:REWRITE2", 0x08000000u, 5120), "FLASH:REWRITE2    0x08000000,5120,#45120");
    EXPECT_EQ(FwWriteHeader("FLASH:TEMP:WRITE2", 0x1000, 512), "FLASH:TEMP:WRITE2   0x00001000,512,#3512");
    for (uint32_t n : {1u, 99u, 1024u, 123456u}) EXPECT_EQ(FwWriteHeader("FLASH:REWRITE2", 0, n).size() % 4, 0u);
}

TEST_F(FirmwareTest, ImagesAreCheckedBeforeAnythingIsSent) {
    // Each refused case breaks one rule in an otherwise good image. In "no default handler"
    // entries 20 to 59 get different addresses, so only 20 entries still share one handler instead
    // of 50.
    struct Case {
        const char* name;
        std::string bytes;
        long result;
        const char* popup;  // %s: the path
    } cases[] = {
        {"good", Image(5000), 5000, nullptr},
        {"short", Image(1000), -1, "%s\nне является прошивкой инструмента!!!"},
        {"stack above RAM", Image(2048, 0x10020004u), -1, "%s\nне является прошивкой инструмента!!!"},
        {"reserved vector", [] { auto d = Image(2048); PutWord(d, 0x24, 1); return d; }(), -1,
         "%s\nне является прошивкой инструмента!!!"},
        {"vector outside flash", [] { auto d = Image(2048); PutWord(d, 0x40 + 4 * 60, 0x08010004u); return d; }(),
         -1, "%s\nне является прошивкой инструмента!!!"},
        {"no default handler", [] { auto d = Image(2048); for (int k = 20; k < 60; ++k) PutWord(d, 0x40 + 4 * k, 0x08000101u + 2 * k); return d; }(),
         -1, "%s\nне является прошивкой инструмента!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_ + "/" + c.name + ".bin";
        PutFile(std::string(c.name) + ".bin", c.bytes);
        UiPopupScript popups;
        std::vector<uint8_t> image;
        EXPECT_EQ(ReadFirmwareImage(path.c_str(), &image), c.result);
        if (c.popup) {
            char text[1024];
            std::snprintf(text, sizeof text, c.popup, path.c_str());
            EXPECT_EQ(Texts(popups), std::vector<std::string>{std::string("ОШИБКА !: ") + text});
            EXPECT_TRUE(image.empty());
        } else {
            EXPECT_TRUE(popups.Shown().empty());
            // The result is the file's size, 5000, but the buffer is filled with 0xFF at least up
            // to the next multiple of 1024, which is 5120. The ASSERT protects the iterators below
            // from running past a shorter buffer.
            ASSERT_GE(image.size(), 5120u);
            EXPECT_EQ(std::string(image.begin(), image.begin() + 5000), c.bytes);
            EXPECT_EQ(std::string(image.begin() + 5000, image.begin() + 5120), std::string(120, '\xFF'));
        }
    }
    UiPopupScript popups;
    std::vector<uint8_t> image;
    EXPECT_EQ(ReadFirmwareImage((folder_ + "/none.bin").c_str(), &image), -1);
    EXPECT_EQ(Texts(popups), std::vector<std::string>{"ОШИБКА !: Ошибка открытия файла"});
}

TEST_F(FirmwareTest, TheNewestImageIsComparedWithTheMetersVersion) {
    PutFile("fw098.bin", Image(2048));
    PutFile("omrik_105_release.bin", Image(2048));
    PutFile("fw104.txt", Image(2048));
    // Results: 0 for equal versions, 1 for an update declined, 2 for a meter newer than the image,
    // -1 for an identification that is not accepted. The later tests add 3 for an update sent and
    // 4 for one that failed.
    struct Case {
        const char* idn;
        int result;
    } cases[] = {
        {"KORVANT,OMRIKLXI,0001,1.05", 0},
        {"KORVANT,OMRIKLXI,0001,1.5", 2},   // 1.50: newer, though its number once read as 105
        {"KORVANT,OMRIKLXI,0001,2.0", 2},
        {"KORVANT,OMRIKLXI,0001,1.04", 1},  // older: asked, and declined
        {"KORVANT,OMRIKLXI,1.04", -1},      // no third comma
        {"KORVANT,OMRIK,0001,1.04", -1},    // not the whole prefix
        {"ACME,OMRIKLXI,0001,1.04", -1},
    };
    FwPeer peer(out_, {});
    Connect(peer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idn);
        peer.Control(std::string("idn ") + c.idn);
        UiPopupScript popups;
        popups.Answer(2);  // "Нет" to the question, if it comes
        EXPECT_EQ(CheckInstrFirmware(vi_, &descr_), c.result);
        // The image is chosen before the identification is judged, so these fields are filled even
        // in the cases that return -1. The digits in the file name give the version: 105 is 1.05.
        EXPECT_EQ(descr_.fileVersion, 105);
        EXPECT_STREQ(descr_.fileVersionText, "1.05");
        EXPECT_EQ(descr_.filePath, folder_ + "/omrik_105_release.bin");
        if (c.result == 1) {
            ASSERT_EQ(popups.Shown().size(), 1u);
            EXPECT_EQ(popups.Shown()[0].text,
                      "Версия встроенного ПО данного CUDRA (1.04) более старая,\nчем поставленная с данной "
                      "программой (1.05).\n\nОбновить встроенное ПО?)");
            EXPECT_EQ(popups.Shown()[0].buttons, (std::vector<std::string>{"Да", "Нет"}));
            EXPECT_EQ(descr_.meterVersion, 104);
        } else {
            EXPECT_TRUE(popups.Shown().empty());
        }
        if (c.result == 2) {
            EXPECT_NE(std::string(StatusText).find("более новая, чем поставленная"), std::string::npos);
        }
        // Nothing but the identification reached the meter.
        EXPECT_EQ(peer.Received(), std::vector<std::string>{"*IDN?"});
    }
}

TEST_F(FirmwareTest, WithoutAnImageTheMeterIsNotAsked) {
    PutFile("readme.txt", "no image");
    FwPeer peer(out_, {});
    Connect(peer);
    EXPECT_EQ(CheckInstrFirmware(vi_, &descr_), -1);
    EXPECT_EQ(descr_.fileVersion, 0);
    EXPECT_EQ(peer.Received(), std::vector<std::string>{});
}

TEST_F(FirmwareTest, AnOlderMeterGetsTheImageThroughItsTemporaryArea) {
    const std::string image = Image(5000);
    PutFile("fw105.bin", image);
    FwPeer peer(out_, {"--idn", "KORVANT,OMRIKLXI,0001,1.04"});
    Connect(peer);
    UiPopupScript popups;
    popups.Answer(1).Answer(1);  // "Да", then the restart notice
    EXPECT_EQ(CheckInstrFirmware(vi_, &descr_), 3);
    // The 5000 bytes count as 5120 for the erase and the final command, but the temporary area is
    // written in whole blocks of 4096. The second block starts at 0x1000 and is sent in full,
    // though only 1024 bytes of the 5120 fall into it. Each block is followed by an error query
    // and a read-back from 0x080A0000 plus its offset.
    const std::vector<std::string> want = {
        "*IDN?",
        "FLASH:TEMP:ERASE 5120",
        "*ERR?",
        "FLASH:TEMP:WRITE2 0x00000000,4096,#44096",
        "*ERR?",
        "MEMREAD? 0x080A0000,0x00001000",
        "FLASH:TEMP:WRITE2 0x00001000,4096,#44096",
        "*ERR?",
        "MEMREAD? 0x080A1000,0x00001000",
        "FLASH:TEMP:FIRMWARE 5120",
    };
    EXPECT_EQ(ReceivedOnce(peer, want.size()), want);
    // The meter was given its erase, each block's write and its restart.
    EXPECT_GE(time_.skipped, 3.0 + 2 * 0.1 + 5.0);
    EXPECT_EQ(FlashOnce(), image + std::string(120, '\xFF'));
    const std::vector<std::string> shown = Texts(popups);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1],
              "ВНИМАНИЕ!: После перезаписи прошивки инструмент перезагружеатся,\nпоэтому необходимо выйти из "
              "программы и зайти вновь!");
    EXPECT_STREQ(StatusText, "OK");
}

TEST_F(FirmwareTest, AMeterWithoutTheTemporaryAreaIsRewrittenDirectly) {
    const std::string image = Image(5000);
    PutFile("fw105.bin", image);
    FwPeer peer(out_, {"--idn", "KORVANT,OMRIKLXI,0001,1.04", "--notemp"});
    Connect(peer);
    UiPopupScript popups;
    popups.Answer(1).Answer(1);
    EXPECT_EQ(CheckInstrFirmware(vi_, &descr_), 3);
    // After the error query that follows the erase, the update changes to a single direct write of
    // all 5120 bytes at 0x08000000, with no read-back and no closing command.
    EXPECT_EQ(ReceivedOnce(peer, 4), (std::vector<std::string>{"*IDN?", "FLASH:TEMP:ERASE 5120", "*ERR?",
                                                               "FLASH:REWRITE2    0x08000000,5120,#45120"}));
    EXPECT_EQ(FlashOnce(), image + std::string(120, '\xFF'));
    EXPECT_EQ(popups.Shown().size(), 2u);
}

TEST_F(FirmwareTest, AFailedUpdateIsReportedAndTheProgramGoesOn) {
    // "corrupt 261" hits byte 0x105, so the word at 0x104 is reported: vector 49, written as
    // 0x08000801 and read with its second byte 08 turned into F7. After a refused write the block
    // is still read back, so the first word, the stack pointer, is reported against erased flash
    // as a second popup.
    struct Case {
        const char* name;
        const char* control;
        std::vector<std::string> errors;
    } cases[] = {
        {"refused write", "werr 1",
         {"ОШИБКА !: Ошибка записи в промежуточное РПЗУ!\n\n-350,\"Flash write error\"",
          "ОШИБКА !: Ошибка записи РПЗУ!\n\nНеверно записанные данные!!!\nсмещение 0x080A0000,\n    записано  "
          "0x10008000\n    прочитано 0xFFFFFFFF"}},
        {"bad read-back", "corrupt 261",
         {"ОШИБКА !: Ошибка записи РПЗУ!\n\nНеверно записанные данные!!!\nсмещение 0x080A0104,\n    записано  "
          "0x08000801\n    прочитано 0x0800F701"}},
    };
    PutFile("fw105.bin", Image(5000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FwPeer peer(out_, {"--idn", "KORVANT,OMRIKLXI,0001,1.04"});
        Connect(peer);
        peer.Control(c.control);
        UiPopupScript popups;
        popups.Answer(1);
        EXPECT_EQ(CheckInstrFirmware(vi_, &descr_), 4);
        std::vector<std::string> shown = Texts(popups);
        ASSERT_FALSE(shown.empty());
        shown.erase(shown.begin());  // the question
        EXPECT_EQ(shown, c.errors);
        const std::vector<std::string> rx = peer.Received();
        EXPECT_FALSE(Has(rx, "FLASH:TEMP:FIRMWARE 5120"));
        EXPECT_FALSE(Has(rx, "FLASH:TEMP:WRITE2 0x00001000,4096,#44096"));  // the first failure ends it
        // The mismatch is read a second time before it is believed.
        EXPECT_EQ(std::count(rx.begin(), rx.end(), "MEMREAD? 0x080A0000,0x00001000"), 2);
        EXPECT_EQ(Flash(), "");
        // The next case opens a new session to a new peer, so this one is closed here. Setting vi_
        // to 0 keeps TearDown from closing it again.
        viClose(vi_);
        vi_ = 0;
    }
}

}  // namespace
