// The table of running copies in shared memory: who runs, who is busy, who
// holds the hardware, and a request to open a file handed over by a starting
// copy. Shared without a lock: every field has one writer by convention, and
// a starting copy writes the path before the request.
//
// The table is the user's own (one per user and session), so that a file is
// never handed to another user's copy; which copy drives the unit of the
// station is settled across users by the station's claim, a lock file of
// the station folder that every copy takes before it opens the unit.
//
// The block is the user's own (one per user and session), and whatever
// another copy wrote is checked before this copy acts on it: a slot
// index within bounds, a process that lives, a path that exists and names a
// test-program file.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "platform/sys/console.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

InstanceTable* Instances = nullptr;
int32_t OwnSlot = -1;
uint32_t OwnProcessId = 0;
char PendingOpenPath[260] = "";

namespace {

void* g_tableHandle = nullptr;
SysFileClaim g_station;
char g_stationNote[768] = "";
char g_tableNote[512] = "";

// The operator's words for why a file of the station could not be taken.
const char* CauseText(const char* path) {
    return FileErrorCauseText(SysLastFileErrorCause(path), "ошибка файла");
}

void NoteHolder(const SysClaimHolder& h) {
    char who[200] = "";
    if (h.pid && !h.user.empty())
        std::snprintf(who, sizeof who, "\nЕе держит процесс %u пользователя %s.", static_cast<unsigned>(h.pid),
                      h.user.c_str());
    else if (h.pid)
        std::snprintf(who, sizeof who, "\nЕе держит процесс %u.", static_cast<unsigned>(h.pid));
    std::snprintf(g_stationNote, sizeof g_stationNote, "Аппаратура уже подключена другим процессом QRX6483!%s", who);
}

// The table lives in the session's own name space: copies of one user on
// one display meet there, and another user's copies never see it. A station
// may keep copies apart (tests, a second station on one computer) by naming
// another block.
const char* TableName() {
    const char* name = std::getenv("QRX6483_INSTANCE_TABLE");
    if (name && *name) return name;
    static char own[128];
    SysSessionObjectName(INSTANCE_TABLE_NAME, own, sizeof own);
    return own;
}

// Fields another process writes are read and written as whole words.
uint32_t Load(const uint32_t& word) { return std::atomic_ref<const uint32_t>(word).load(); }
void Store(uint32_t& word, uint32_t value) { std::atomic_ref<uint32_t>(word).store(value); }

bool LiveOther(uint32_t pid) { return pid != 0 && pid != OwnProcessId && SysProcessAlive(pid); }

// The path of a request: terminated inside its field, an existing file whose
// name ends in ".qrx".
bool ValidRequestPath(const char* field, char* out) {
    size_t n = strnlen(field, sizeof Instances->openPath);
    if (n == 0 || n >= sizeof Instances->openPath) return false;
    std::memcpy(out, field, n);
    out[n] = '\0';
    if (n < 5 || CompareNamesNoCase(out + n - 4, ".qrx") != 0) return false;
    long size = 0;
    return FileExists(out, &size) == 1 && size >= 0;
}

}  // namespace

const char* InstanceTableName() { return TableName(); }

std::string StationClaimPath() {
    char folder[MAX_PATHNAME_LEN] = "", path[MAX_PATHNAME_LEN] = "";
    if (ProgramFolder[0]) std::snprintf(folder, sizeof folder, "%s", ProgramFolder);
    else GetProjectDir(folder);
    MakePathname(folder, STATION_CLAIM_FILE, path);
    return path;
}

int ClaimStation() {
    g_stationNote[0] = '\0';
    // This user's copy that holds the unit says so in the table at once,
    // before its claim could tell whose it is.
    if (Instances && LiveOther(Load(Instances->hardwarePid))) {
        NoteHolder(SysClaimHolder{Load(Instances->hardwarePid), ""});
        return 1;
    }
    const std::string path = StationClaimPath();
    SysClaimHolder holder;
    const int r = SysTakeFileClaim(path.c_str(), &g_station, &holder);
    if (r == 0) return 0;
    if (r == 1) NoteHolder(holder);
    else
        std::snprintf(g_stationNote, sizeof g_stationNote,
                      "Аппаратура не подключена: файл станции %s не открыт (%s), а без него не узнать, не работает "
                      "ли с аппаратурой копия другого пользователя.",
                      path.c_str(), CauseText(path.c_str()));
    return r == 1 ? 1 : -1;
}

int StationClaimed() { return g_station.fd >= 0 ? 1 : 0; }

void ReleaseStation() { SysDropFileClaim(&g_station); }

const char* StationClaimNote() { return g_stationNote; }

const char* InstanceTableNote() { return g_tableNote; }

void* OpenSharedTable(const char* name, int size, void** view, int* created) {
    *view = nullptr;
    *created = 0;
    SysSecurity users{0600};  // the user's own copies only
    DWORD rounded = static_cast<DWORD>((size + 255) / 256 * 256);
    HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, &users, PAGE_READWRITE, 0, rounded, name);
    if (!h) return nullptr;
    *created = GetLastError() != ERROR_ALREADY_EXISTS;
    void* v = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!v) {
        CloseHandle(h);
        return nullptr;
    }
    if (*created) MemZero(v, static_cast<size_t>(size));
    *view = v;
    return h;
}

void CloseSharedTable(void* handle, void* view) {
    if (!handle) return;
    if (view) UnmapViewOfFile(view);
    CloseHandle(static_cast<HANDLE>(handle));
}

// Another copy's window cannot be raised from here on X11 without its
// window id; the copy that takes the request raises its own window.
void ActivateInstanceWindow(uint32_t) {}

int JoinInstanceTable(const char* fileName) {
    OwnSlot = -1;
    void* view = nullptr;
    int created = 0;
    g_tableNote[0] = '\0';
    g_tableHandle = OpenSharedTable(TableName(), sizeof(InstanceTable), &view, &created);
    if (!g_tableHandle) {
        // Runs on without a table; one that is not the user's own is said.
        if (GetLastError() == ERROR_ACCESS_DENIED)
            std::snprintf(g_tableNote, sizeof g_tableNote,
                          "Таблица копий программы %s не принята: ее сделал другой пользователь или она открыта "
                          "шире, чем для одного пользователя; программа работает без нее.",
                          SysNamedMappingFile(TableName()).c_str());
        return 0;
    }
    Instances = static_cast<InstanceTable*>(view);
    InstanceTable& t = *Instances;
    if (created) {
        MemZero(&t, sizeof t);
        Store(t.pid[0], OwnProcessId);
        OwnSlot = 0;
        return 0;
    }
    if (fileName && *fileName && std::strlen(fileName) < sizeof t.openPath) {
        int target = -1;
        uint32_t holder = Load(t.hardwarePid);
        int holderSlot = -1;
        for (int i = 0; i < INSTANCE_SLOTS; ++i)
            if (Load(t.pid[i]) != 0 && Load(t.pid[i]) == holder && LiveOther(holder)) {
                holderSlot = i;
                break;
            }
        if (holderSlot >= 0) {
            if (Load(t.busy[holderSlot]) == 0) target = holderSlot;
        } else {
            for (int i = 0; i < INSTANCE_SLOTS && target < 0; ++i)
                if (LiveOther(Load(t.pid[i])) && Load(t.busy[i]) == 0) target = i;
        }
        if (target >= 0) {
            uint32_t pid = Load(t.pid[target]);
            ActivateInstanceWindow(pid);
            std::snprintf(t.openPath, sizeof t.openPath, "%s", fileName);
            std::atomic_thread_fence(std::memory_order_seq_cst);  // the path before the request
            Store(t.openRequestPid, pid);
            LeaveInstanceTable();
            return 1;
        }
    }
    // A slot whose copy has died is free again.
    for (int i = 0; i < INSTANCE_SLOTS; ++i) {
        uint32_t pid = Load(t.pid[i]);
        if (pid != 0 && pid != OwnProcessId && !SysProcessAlive(pid)) {
            Store(t.pid[i], 0);
            Store(t.busy[i], 0);
            pid = 0;
        }
        if (pid == 0) {
            Store(t.pid[i], OwnProcessId);
            OwnSlot = i;
            break;
        }
    }
    if (Load(t.hardwarePid) != 0 && !SysProcessAlive(Load(t.hardwarePid))) Store(t.hardwarePid, 0);
    if (OwnSlot < 0) {
        LeaveInstanceTable();
        return 2;
    }
    return 0;
}

void LeaveInstanceTable() {
    ReleaseStation();
    if (!g_tableHandle) return;
    if (Instances) {
        if (Load(Instances->hardwarePid) == OwnProcessId) Store(Instances->hardwarePid, 0);
        if (OwnSlot >= 0 && OwnSlot < INSTANCE_SLOTS && Load(Instances->pid[OwnSlot]) == OwnProcessId) {
            Store(Instances->pid[OwnSlot], 0);
            Store(Instances->busy[OwnSlot], 0);
        }
    }
    CloseSharedTable(g_tableHandle, Instances);
    g_tableHandle = nullptr;
    Instances = nullptr;
    OwnSlot = -1;
}

void SetInstanceBusy(uint32_t flag) {
    if (!Instances || OwnSlot < 0 || OwnSlot >= INSTANCE_SLOTS) return;
    Store(Instances->busy[OwnSlot], flag);
}

int SetInstanceHardwareHolder(uint32_t processId) {
    if (!Instances) return -1;
    Store(Instances->hardwarePid, processId);
    return 0;
}

int AnotherCopyRunsATest() {
    if (!Instances) return 0;
    for (int i = 0; i < INSTANCE_SLOTS; ++i)
        if (i != OwnSlot && Load(Instances->busy[i]) != 0 && LiveOther(Load(Instances->pid[i]))) return 1;
    return 0;
}

int HardwareHeldElsewhere() {
    if (Instances && LiveOther(Load(Instances->hardwarePid))) return 1;
    if (StationClaimed()) return 0;
    SysClaimHolder holder;
    return SysFileClaimHeld(StationClaimPath().c_str(), &holder) == 1 && holder.pid != OwnProcessId ? 1 : 0;
}

void ServeOpenRequest() {
    if (Instances && Load(Instances->openRequestPid) == OwnProcessId) {
        Store(Instances->openRequestPid, 0);
        char path[260];
        // A request that does not name an existing test-program file is ignored.
        if (ValidRequestPath(Instances->openPath, path)) {
            std::snprintf(PendingOpenPath, sizeof PendingOpenPath, "%s", path);
            ConsolePrintf("QRX6483: файл другой копии: %s\n", path);
        }
    }
    // Kept while a run is in progress: its sender has ended already.
    if (PendingOpenPath[0] && !IsRunning) {
        char path[260];
        std::snprintf(path, sizeof path, "%s", PendingOpenPath);
        PendingOpenPath[0] = '\0';
        ReopenTestProgram(path);
    }
}
