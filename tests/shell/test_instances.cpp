// The instance table: its layout, who may write it, and what this copy
// accepts of what others wrote there.
#include "shell_test_util.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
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
    }
    void TearDown() override {
        LeaveInstanceTable();
        if (peer_) CloseSharedTable(peerHandle_, peer_);
        peer_ = nullptr;
        SysRemoveNamedObjects(name_.c_str());
        unsetenv("QRX6483_INSTANCE_TABLE");
        PendingOpenPath[0] = '\0';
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
