// The instance table: its layout, who may write it, and what this copy
// accepts of what others wrote there.
#include "shell_test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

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
    EXPECT_EQ(SysNamedMappingMode(name_.c_str()), 0660) << "no access for other users";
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

}  // namespace
