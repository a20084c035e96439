// The run's record as the station keeps it, the built program driven from
// outside on the sample: the protocol is on the disk section by section as
// the run goes (a process killed mid-run leaves what it had finished), and a
// protocol lost during a dielectric hold (a full disk, its folder removed)
// is told to the operator at once and stands beside the verdict: never a
// green verdict without it.
#include <sys/stat.h>

#include <regex>

#include "desk.h"
#include "test_paths.h"

namespace {

class RecordTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        Shell(("cp '" + Cp1251Path(QRX_BIN_DIR, "/QRX6483_autorun") + "' '" + station_ + "/'").c_str());
        counters_ = Temp("counters.bin");
        out_ = Temp("console.txt");
        status_ = Temp("status.txt");
    }
    void TearDown() override {
        for (pid_t pid : started_)
            Signal(pid, SIGKILL);
        for (pid_t pid : started_) EndsWithin(pid, 10);
        if (!mounted_.empty()) Shell(("umount '" + mounted_ + "'").c_str());
        ProgramTest::TearDown();
    }
    // The sample in a folder of its own below the station (its description
    // files beside it), its dielectric holds the seconds given long.
    std::string Sample(const std::string& folder, const std::string& hold) {
        for (const char* file : {"demo.qrx", "harness.con", "harness.cha"})
            Shell(("cp '" + station_ + "/" + file + "' '" + station_ + "/" + folder + "/'").c_str());
        const std::string program = station_ + "/" + folder + "/demo.qrx";
        std::string sample = Bytes(program);
        const size_t at = sample.find("T=\"1\" URize=\"0.5\"");
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) sample.replace(at, 5, "T=\"" + hold + "\"");
        Write(program, sample);
        Restamp(program);
        return folder + "/demo.qrx";
    }
    // The unattended run of the sample on the fault-free twin (every check
    // in norm: a green verdict unless something says otherwise), the unit at
    // the time scale given; its process id.
    pid_t Start(const std::string& program, const std::string& scale) {
        const pid_t pid = StartInBackground("QT_QPA_PLATFORM=offscreen QRX6483_AUTORUN='" + Temp("shot.png") +
                                                "' VQ6483_NETLIST='" + station_ + "/harness_good.net' VQ6483_COUNTERS_FILE='" +
                                                counters_ + "' VQ6483_TIME_SCALE=" + scale,
                                            program, out_, status_);
        if (pid > 0) started_.push_back(pid);
        return pid;
    }
    std::string Console() const { return Desktop::Read(out_); }
    // The sample's verdict as its result panel showed it.
    std::string Verdict() const {
        const std::string c = Console();
        const size_t at = c.find("QRX6483: verdict ");
        return at == std::string::npos ? "" : c.substr(at, c.find('\n', at) - at);
    }
    std::string counters_, out_, status_, mounted_;
    std::vector<pid_t> started_;
};

// A process killed during the dielectric hold (nothing of it runs after the
// signal) leaves the protocol of every step that ended before the hold: each
// line a whole run writes up to the dielectric test's heading is on the disk,
// those that carry the moment aside.
TEST_F(RecordTest, AProcessKilledMidRunLeavesEveryFinishedSectionOnTheDisk) {
    const std::string protocol = station_ + "/whole/demo.log";
    ASSERT_EQ(MakeDir((station_ + "/whole").c_str()), 0);
    const std::string program = Sample("whole", "4");
    const pid_t whole = Start(program, "0");
    ASSERT_GT(whole, 0);
    ASSERT_TRUE(EndsWithin(whole, 180)) << Console();
    const std::string all = ProtocolText(protocol);
    // The dielectric test's heading, which it writes before its first hold.
    const size_t heading = all.find("Проверка прочности изоляции.");
    ASSERT_NE(heading, std::string::npos) << U(all);

    const size_t from = all.size();
    const pid_t pid = Start(program, "0.25");
    ASSERT_GT(pid, 0);
    ASSERT_GT(WaitForAHold(counters_, 0.5, 90), 0u) << Console();
    Signal(pid, SIGKILL);
    ASSERT_TRUE(EndsWithin(pid, 10));
    const std::string cut = ProtocolText(protocol, from);
    ASSERT_FALSE(cut.empty()) << "nothing of the run reached the disk";
    const std::regex moment("[0-9]{2}[:-][0-9]{2}");
    size_t at = 0, lines = 0;
    for (size_t begin = 0; begin < heading;) {
        const size_t end = all.find('\n', begin);
        const std::string line = all.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty() || std::regex_search(line, moment)) continue;
        const size_t found = cut.find(line, at);
        EXPECT_NE(found, std::string::npos) << "lost: " << U(line);
        if (found != std::string::npos) at = found + line.size();
        ++lines;
    }
    EXPECT_GT(lines, 10u);
}

// The protocol lost during a dielectric hold: the operator is told at once
// with the cause, the run goes on to its verdict, and the verdict panel says
// the record is lost; the console of the test build tells both.
TEST_F(RecordTest, AProtocolLostDuringAHoldIsToldAndStandsBesideTheVerdict) {
    struct Case {
        const char* what;
        const char* cause;
        bool root;  // a tmpfs of its own
    } cases[] = {
        {"the folder removed", "папка протокола удалена", false},
        {"the disk full", "недостаточно места на диске", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root && geteuid() != 0) {
            std::printf("[  SKIPPED ] %s: a tmpfs of its own needs root (the file-size limit of test_core stands in)\n",
                        c.what);
            continue;
        }
        const std::string folder = c.root ? "small" : "gone";
        ASSERT_EQ(MakeDir((station_ + "/" + folder).c_str()), 0);
        if (c.root) {
            ASSERT_EQ(Shell(("mount -t tmpfs -o size=256k tmpfs '" + station_ + "/" + folder + "'").c_str()), 0);
            mounted_ = station_ + "/" + folder;
        }
        const std::string program = Sample(folder, "4");
        const pid_t pid = Start(program, "0.25");
        ASSERT_GT(pid, 0);
        ASSERT_GT(WaitForAHold(counters_, 0.5, 90), 0u) << Console();
        const std::string dir = station_ + "/" + folder;
        if (c.root) {
            Shell(("dd if=/dev/zero of='" + dir + "/filler' bs=4k > /dev/null 2>&1").c_str());
            // The file's last page is its own whatever the disk holds: its
            // rest taken too, the protocol's next line finds no room.
            long size = 0;
            FileExists((dir + "/demo.log").c_str(), &size);
            const std::string rest(static_cast<size_t>(4096 - size % 4096), ' ');
            if (FILE* f = SysFopen((dir + "/demo.log").c_str(), "ab")) {
                std::fwrite(rest.data(), 1, rest.size(), f);
                std::fclose(f);
            }
        }
        else ASSERT_EQ(Shell(("rm -rf '" + dir + "'").c_str()), 0);
        ASSERT_TRUE(EndsWithin(pid, 120)) << Console();
        const std::string told = std::string("Протокол не записан: ") + c.cause + " (" + dir + "/demo.log).";
        const std::string console = Console();
        EXPECT_NE(console.find(U("QRX6483: popup [ОШИБКА !] " + told)), std::string::npos) << console;
        // The verdict the measurements give, with the loss under it.
        EXPECT_EQ(Verdict(), U("QRX6483: verdict PASS | " + told)) << console;
        if (c.root) {
            Shell(("umount '" + mounted_ + "'").c_str());
            mounted_.clear();
        }
        Desktop::Read(status_);
        WaitUntil([&] { return !Desktop::Read(status_).empty(); }, 5, 20);
    }
}

}  // namespace
