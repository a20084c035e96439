// The instance table: its layout, who may write it, and what this copy
// accepts of what others wrote there.
#include "shell_test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace {

class InstancesTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        name_ = "QRX6483_test_" + std::to_string(GetCurrentProcessId());
        setenv("QRX6483_INSTANCE_TABLE", name_.c_str(), 1);
        OwnProcessId = GetCurrentProcessId();
        // The station's claim in a folder of the test's own: the build's
        // program folder is every test's, and a test beside this one (the
        // menu's connect command) holds the station there.
        std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", dir_.c_str());
    }
    void TearDown() override {
        LeaveInstanceTable();
        if (peer_) CloseSharedTable(peerHandle_, peer_);
        peer_ = nullptr;
        SysRemoveNamedObjects(name_.c_str());
        unsetenv("QRX6483_INSTANCE_TABLE");
        PendingOpenPath[0] = '\0';
        ProgramFolder[0] = '\0';
        IsRunning = 0;
        ShellTest::TearDown();
    }
    // Another copy's view of the same table.
    InstanceTable& Peer() {
        if (!peer_) {
            int created = 0;
            void* view = nullptr;
            peerHandle_ = OpenSharedTable(name_.c_str(), sizeof(InstanceTable), &view, &created);
            peer_ = static_cast<InstanceTable*>(view);
        }
        return *peer_;
    }
    // The id of a process that has ended.
    static uint32_t DeadPid() {
        pid_t child = fork();
        if (child == 0) _exit(0);
        int status = 0;
        waitpid(child, &status, 0);
        return static_cast<uint32_t>(child);
    }

    std::string name_;
    void* peerHandle_ = nullptr;
    InstanceTable* peer_ = nullptr;
};

TEST_F(InstancesTest, TheTableHasItsLayoutAndOnlyTheStationsUsersMayWriteIt) {
    EXPECT_EQ(offsetof(InstanceTable, busy), 128u);
    EXPECT_EQ(offsetof(InstanceTable, hardwarePid), 256u);
    EXPECT_EQ(offsetof(InstanceTable, openRequestPid), 260u);
    EXPECT_EQ(offsetof(InstanceTable, openPath), 264u);
    EXPECT_EQ(sizeof(InstanceTable), 524u);
    ASSERT_EQ(JoinInstanceTable(nullptr), 0);
    ASSERT_NE(Instances, nullptr);
    EXPECT_EQ(OwnSlot, 0) << "the first copy makes the table and holds slot 0";
    EXPECT_EQ(Instances->pid[0], OwnProcessId);
    EXPECT_EQ(SysNamedMappingMode(name_.c_str()), 0600) << "no access for other users";
    SetRunActive(1);
    EXPECT_EQ(Peer().busy[0], 1u);
    SetRunActive(0);
    EXPECT_EQ(SetInstanceHardwareHolder(OwnProcessId), 0);
    EXPECT_EQ(Peer().hardwarePid, OwnProcessId);
    LeaveInstanceTable();
    EXPECT_EQ(Peer().pid[0], 0u);
    EXPECT_EQ(Peer().hardwarePid, 0u) << "the holder clears the hardware at exit";
}

TEST_F(InstancesTest, ForgedSlotsAndRequestsAreIgnored) {
    // A table left by a dead copy that is idle and holds the hardware: no
    // file is handed to it, and its slot is taken.
    InstanceTable& t = Peer();
    uint32_t dead = DeadPid();
    t.pid[0] = dead;
    t.hardwarePid = dead;
    std::string file = Temp("given.qrx");
    Save(file);
    EXPECT_EQ(JoinInstanceTable(file.c_str()), 0);
    EXPECT_EQ(t.openRequestPid, 0u);
    EXPECT_EQ(OwnSlot, 0);
    EXPECT_EQ(t.hardwarePid, 0u);
    EXPECT_EQ(HardwareHeldElsewhere(), 0);

    // Requests to this copy naming what is no test-program file.
    std::string text = Temp("notes.txt");
    Write(text, "not a program");
    const std::string bad[] = {text, Temp("missing.qrx"), std::string(300, 'x') + ".qrx"};
    for (const std::string& path : bad) {
        std::memset(t.openPath, 'A', sizeof t.openPath);  // unterminated unless the path fits
        std::memcpy(t.openPath, path.c_str(), std::min(path.size() + 1, sizeof t.openPath));
        t.openRequestPid = OwnProcessId;
        ServeOpenRequest();
        EXPECT_EQ(t.openRequestPid, 0u);
        EXPECT_EQ(PendingOpenPath[0], '\0') << path;
        EXPECT_EQ(Program.path[0], '\0') << path;
    }
    // A request to another copy is not this one's.
    std::snprintf(t.openPath, sizeof t.openPath, "%s", file.c_str());
    t.openRequestPid = OwnProcessId + 1;
    ServeOpenRequest();
    EXPECT_EQ(Program.path[0], '\0');
}

TEST_F(InstancesTest, ARequestDuringARunIsKeptAndServedWhenTheRunEnds) {
    ASSERT_EQ(JoinInstanceTable(nullptr), 0);
    std::string file = Temp("later.qrx");
    Save(file);
    InstanceTable& t = Peer();
    std::snprintf(t.openPath, sizeof t.openPath, "%s", file.c_str());
    t.openRequestPid = OwnProcessId;
    IsRunning = 1;
    ServeOpenRequest();
    EXPECT_EQ(t.openRequestPid, 0u) << "taken at once";
    EXPECT_STREQ(Program.path, "");
    IsRunning = 0;
    ServeOpenRequest();
    EXPECT_STREQ(Program.path, file.c_str());
    EXPECT_EQ(PendingOpenPath[0], '\0');
}

TEST_F(InstancesTest, AFileGoesToTheIdleHolderOfTheHardwareNotToABusyOne) {
    InstanceTable& t = Peer();
    // Two live copies: this test's parent shell stands in for them.
    uint32_t idle = static_cast<uint32_t>(getppid());
    t.pid[0] = idle;
    t.pid[1] = 1;  // init: alive, busy holder
    t.busy[1] = 1;
    t.hardwarePid = 1;
    std::string file = Temp("handed.qrx");
    Save(file);
    EXPECT_EQ(JoinInstanceTable(file.c_str()), 0) << "the holder is busy: no hand-over";
    EXPECT_EQ(OwnSlot, 2);
    LeaveInstanceTable();
    t.busy[1] = 0;
    EXPECT_EQ(JoinInstanceTable(file.c_str()), 1);
    EXPECT_EQ(t.openRequestPid, 1u);
    EXPECT_STREQ(t.openPath, file.c_str());
    EXPECT_EQ(Instances, nullptr) << "the copy that handed over has left";
    // A full table: the copy ends.
    for (int i = 0; i < INSTANCE_SLOTS; ++i) t.pid[i] = idle;
    t.busy[0] = 1;
    t.hardwarePid = 0;
    t.openRequestPid = 0;
    for (int i = 0; i < INSTANCE_SLOTS; ++i) t.busy[i] = 1;
    EXPECT_EQ(JoinInstanceTable(nullptr), 2);
}

// ----- two people on one computer ---------------------------------------------------------

// A copy of one user, in a child process under that user's id: it joins
// the table of its own session, reports its join and its table, then, when
// it waits, reports the request addressed to it (or none) within ms, or
// once told to look (Look) that none has come.
struct UserCopy {
    pid_t pid = -1;
    int fd = -1, look = -1;
    std::string buf;

    UserCopy(uid_t uid, const std::string& file, int waitMs, const std::string& foreign = "") {
        int p[2], l[2];
        if (pipe(p) != 0) return;
        if (pipe(l) != 0) {
            close(p[0]);
            close(p[1]);
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            close(l[1]);
            auto say = [&](const std::string& line) {
                std::string l = line + "\n";
                if (write(p[1], l.data(), l.size()) < 0) _exit(3);
            };
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
                say("ERR setuid");
                _exit(2);
            }
            unsetenv("QRX6483_INSTANCE_TABLE");
            OwnProcessId = static_cast<uint32_t>(getpid());
            Instances = nullptr;
            OwnSlot = -1;
            if (!foreign.empty()) {
                // Another user's table is not even to be opened.
                int created = 0;
                void* view = nullptr;
                void* h = OpenSharedTable(foreign.c_str(), sizeof(InstanceTable), &view, &created);
                say(std::string("FOREIGN ") + (h && !created ? "opened" : h ? "made" : "refused"));
                if (h) CloseSharedTable(h, view);
            }
            const int r = JoinInstanceTable(file.empty() ? nullptr : file.c_str());
            say("JOIN " + std::to_string(r) + " " + std::to_string(OwnSlot) + " " + InstanceTableName() + " " +
                std::to_string(SysNamedMappingMode(InstanceTableName())));
            if (waitMs > 0) {
                std::string got = "NONE";
                bool told = false;
                for (int waited = 0; waited < waitMs && Instances; waited += 20) {
                    if (Instances->openRequestPid == OwnProcessId) {
                        got = std::string("REQ ") + Instances->openPath;
                        break;
                    }
                    if (told) break;
                    pollfd pf{l[0], POLLIN, 0};
                    told = poll(&pf, 1, 20) > 0;  // looked at once more before the answer
                }
                say(got);
            }
            LeaveInstanceTable();
            _exit(0);
        }
        close(p[1]);
        close(l[0]);
        fd = p[0];
        look = l[1];
    }
    ~UserCopy() {
        if (fd >= 0) close(fd);
        if (look >= 0) close(look);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    // What was to come has come: the copy answers with what it has.
    void Look() {
        if (look < 0) return;
        const ssize_t n = write(look, "!", 1);
        (void)n;
    }
    std::string Line(int ms = 15000) {
        for (;;) {
            size_t nl = buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return line;
            }
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, ms) <= 0) return "(none)";
            char chunk[512];
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return "(gone)";
            buf.append(chunk, static_cast<size_t>(n));
        }
    }
};

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    size_t at = 0;
    while (at < line.size()) {
        size_t e = line.find(' ', at);
        if (e == std::string::npos) e = line.size();
        w.push_back(line.substr(at, e - at));
        at = e + 1;
    }
    return w;
}

TEST_F(InstancesTest, TwoUsersOnOneComputerNeverSeeEachOthersCopies) {
    if (geteuid() != 0) GTEST_SKIP() << "two users need root to be made (CI runs as root)";
    // Two user ids that no account of this computer uses, of this process:
    // a run of this test beside it (the same session) makes tables of its own.
    uid_t userA = 100000 + 2 * static_cast<uid_t>(getpid() % 400000);
    while (getpwuid(userA) || getpwuid(userA + 1)) userA += 2;
    const uid_t userB = userA + 1;
    std::string file = Temp("shared.qrx");
    Save(file);
    chmod(SysDiskPath(dir_.c_str()).c_str(), 0755);
    chmod(SysDiskPath(file.c_str()).c_str(), 0644);

    UserCopy a1(userA, "", 8000);
    std::vector<std::string> ja = Words(a1.Line());
    ASSERT_EQ(ja.size(), 5u) << ja[0];
    EXPECT_EQ(ja[1], "0");
    EXPECT_EQ(ja[2], "0") << "the first copy makes its user's table";
    const std::string tableA = ja[3];
    EXPECT_EQ(tableA.rfind(std::string(INSTANCE_TABLE_NAME) + "." + std::to_string(userA) + ".", 0), 0u) << tableA;
    EXPECT_EQ(ja[4], std::to_string(0600));

    UserCopy b1(userB, "", 5000, tableA);
    EXPECT_EQ(b1.Line(), "FOREIGN refused");
    std::vector<std::string> jb = Words(b1.Line());
    ASSERT_EQ(jb.size(), 5u) << jb[0];
    EXPECT_EQ(jb[2], "0") << "the other user makes a table of its own";
    const std::string tableB = jb[3];
    EXPECT_NE(tableB, tableA);
    EXPECT_EQ(jb[4], std::to_string(0600));

    // The first user's second start with a file hands it over and ends.
    {
        UserCopy a2(userA, file, 0);
        std::vector<std::string> j2 = Words(a2.Line());
        ASSERT_GE(j2.size(), 2u);
        EXPECT_EQ(j2[1], "1") << "handed to the first user's idle copy";
    }
    EXPECT_EQ(a1.Line(), "REQ " + file);
    b1.Look();
    EXPECT_EQ(b1.Line(), "NONE") << "the other user's copy sees nothing";
    SysRemoveNamedObjects(tableA.c_str());
    SysRemoveNamedObjects(tableB.c_str());
}

// ----- one station, several users ---------------------------------------------------------

// Two accounts made for the test with useradd and removed with it.
struct StationUsers {
    std::string names[2];
    uid_t uid[2] = {0, 0};
    gid_t gid[2] = {0, 0};
    bool made = false;
    StationUsers() {
        const std::string base = "qrxst" + std::to_string(getpid() % 1000000);
        for (int i = 0; i < 2; ++i) {
            names[i] = base + (i ? "b" : "a");
            if (Shell("useradd -M -N -d /nonexistent -s /usr/sbin/nologin " + names[i] + " > /dev/null 2>&1") != 0)
                return;
            const passwd* pw = getpwnam(names[i].c_str());
            if (!pw) return;
            uid[i] = pw->pw_uid;
            gid[i] = pw->pw_gid;
        }
        made = true;
    }
    ~StationUsers() {
        for (const std::string& n : names)
            if (!n.empty()) Shell("userdel " + n + " > /dev/null 2>&1");
    }
};

// A copy of one user on the station folder: it tries to claim the station
// and says what it found, then waits for the next word; at "again" it tries
// once more, at "end" (or when the test is gone) it ends without a word, as
// a copy that is killed ends.
struct StationCopy {
    pid_t pid = -1;
    int from = -1, to = -1;
    StationCopy(uid_t uid, gid_t gid, const std::string& station) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(up[0]);
            close(down[1]);
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
            Instances = nullptr;  // the user's table is no part of the station's claim
            OwnProcessId = static_cast<uint32_t>(getpid());
            std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", station.c_str());
            for (;;) {
                const int r = ClaimStation();
                const std::string line = std::to_string(r) + " " + std::to_string(HardwareHeldElsewhere()) + " " +
                                         StationClaimNote() + "\x01";
                if (write(up[1], line.data(), line.size()) < 0) _exit(3);
                char word[8] = "";
                if (read(down[0], word, sizeof word) <= 0 || word[0] != 'a') _exit(0);
            }
        }
        close(up[1]);
        close(down[0]);
        from = up[0];
        to = down[1];
    }
    ~StationCopy() {
        if (to >= 0) close(to);
        if (from >= 0) close(from);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    std::string Said() {
        std::string line;
        char c;
        pollfd pf{from, POLLIN, 0};
        while (poll(&pf, 1, 15000) > 0 && read(from, &c, 1) == 1 && c != '\x01') line += c;
        return line;
    }
    void Again() { (void)!write(to, "a", 1); }
    void End() {
        (void)!write(to, "e", 1);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

TEST_F(InstancesTest, TwoUsersOnOneStationDriveItOneAtATimeAndTheSecondIsToldWhoHoldsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "the station's two users are made with useradd, which needs root";
    StationUsers users;
    if (!users.made) GTEST_SKIP() << "useradd could not make the test's users here";
    // The station folder every operator of the station may write, and the
    // folders above it open for them to pass.
    const std::string station = Temp("station");
    ASSERT_EQ(MakeDir(station.c_str()), 0);
    ASSERT_EQ(chmod(SysDiskPath(station.c_str()).c_str(), 0777), 0);
    // The programs as well: the build may lie in a home of mode 700.
    const PassableFolders passable(SysDiskPath(dir_.c_str())), programs(Utf8Path(QRX_BIN_DIR, ""));
    {
        StationCopy a(users.uid[0], users.gid[0], station);
        EXPECT_EQ(a.Said(), "0 0 ") << "the first user's copy takes the station";
        StationCopy b(users.uid[1], users.gid[1], station);
        const std::string told = b.Said();
        EXPECT_EQ(told, "1 1 Аппаратура уже подключена другим процессом QRX6483!\nЕе держит процесс " +
                            std::to_string(a.pid) + " пользователя " + users.names[0] + ".");
        // The first copy ends as a killed one does, without leaving: the
        // station is the second one's at once.
        a.End();
        b.Again();
        EXPECT_EQ(b.Said(), "0 0 ");
        b.End();
    }
    struct stat st;
    EXPECT_EQ(lstat(SysDiskPath((station + "/" + STATION_CLAIM_FILE).c_str()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Another user, or one who can write where the block lies, makes the
// user's table in advance with room for everybody and an idle copy "pid 1"
// in it: the start refuses the block by its file and runs on without a
// table, handing nothing to anyone.
TEST_F(InstancesTest, ATableBlockMadeInAdvanceByAnotherIsRefusedByName) {
    std::string file = Temp("given.qrx");
    Save(file);
    const struct {
        const char* what;
        bool foreign;  // made by another user (root only), else ours but open to all
    } cases[] = {{"open to every user", false}, {"made by another user", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreign && geteuid() != 0) {
            std::printf("not root: a block of another user cannot be made, only the wide one is tried\n");
            continue;
        }
        const std::string block = SysNamedMappingFile(name_.c_str());
        const int fd = open(block.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0) << block;
        ASSERT_EQ(fchmod(fd, 0666), 0);
        if (c.foreign) {
            ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        }
        ASSERT_EQ(ftruncate(fd, 768), 0);
        const uint32_t one = 1;
        ASSERT_EQ(pwrite(fd, &one, 4, offsetof(InstanceTable, pid)), 4);
        ASSERT_EQ(pwrite(fd, &one, 4, offsetof(InstanceTable, hardwarePid)), 4);
        close(fd);
        EXPECT_EQ(JoinInstanceTable(file.c_str()), 0) << "nothing handed over";
        EXPECT_EQ(Instances, nullptr);
        EXPECT_EQ(std::string(InstanceTableNote()).find("Таблица копий программы " + block + " не принята"), 0u)
            << InstanceTableNote();
        EXPECT_EQ(HardwareHeldElsewhere(), 0) << "the forged holder is nobody's";
        uint32_t request = 7;
        const int back = open(block.c_str(), O_RDONLY);
        ASSERT_GE(back, 0);
        ASSERT_EQ(pread(back, &request, 4, offsetof(InstanceTable, openRequestPid)), 4);
        close(back);
        EXPECT_EQ(request, 0u) << "the block was not written";
        SysRemoveNamedObjects(name_.c_str());
    }
}

TEST_F(InstancesTest, TheTableIsNamedForTheUserAndTheSession) {
    unsetenv("QRX6483_INSTANCE_TABLE");
    const char* saved = std::getenv("DISPLAY");
    const std::string display = saved ? saved : "";
    setenv("DISPLAY", ":7", 1);
    const std::string one = InstanceTableName();
    setenv("DISPLAY", ":8", 1);
    const std::string other = InstanceTableName();
    if (display.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(one, std::string(INSTANCE_TABLE_NAME) + "." + std::to_string(getuid()) + ".d-7");
    EXPECT_NE(one, other) << "another display is another session";
    setenv("QRX6483_INSTANCE_TABLE", name_.c_str(), 1);
    EXPECT_EQ(std::string(InstanceTableName()), name_) << "kept for the tests";
}

}  // namespace
