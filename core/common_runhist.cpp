// How far a run got, so that the next run of the same unchanged program can
// skip the checks that already passed.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/files.h"

int32_t RunHistEnabled = 0;
int32_t RunHistCounting = 0;

namespace {

RunHistRecord g_stored = {};   // read at the start; its id marks that skipping goes on
RunHistRecord g_current = {};  // this run's program and counts
char g_path[MAX_PATHNAME_LEN] = "";

bool PathKnown() {
    if (!g_path[0] && CommonDataFolder[0]) {
        // A folder that leaves no room for the name keeps no record: never
        // one under a cut name.
        const std::string path = std::string(CommonDataFolder) + "/runhist6483.bin";
        if (PathFits(path.c_str())) std::memcpy(g_path, path.c_str(), path.size() + 1);
    }
    return g_path[0] != '\0';
}

void PutU32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

bool ReadRecord(RunHistRecord* r) {
    FILE* f = SysFopen(g_path, "rb");
    if (!f) return false;
    unsigned char bytes[12];
    bool whole = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
    std::fclose(f);
    if (!whole) return false;
    r->programId = GetU32(bytes);
    r->checkNumber = static_cast<int32_t>(GetU32(bytes + 4));
    r->repeatNumber = static_cast<int32_t>(GetU32(bytes + 8));
    return true;
}

void WriteRecord(const RunHistRecord& r) {
    unsigned char bytes[12];
    PutU32(bytes, r.programId);
    PutU32(bytes + 4, static_cast<uint32_t>(r.checkNumber));
    PutU32(bytes + 8, static_cast<uint32_t>(r.repeatNumber));
    SysWriteWholeFile(g_path, bytes, sizeof bytes, 0);  // a failure only loses the resume
}

bool Counting() { return RunHistEnabled && RunHistCounting; }

}  // namespace

uint32_t RunHistLoad() {
    g_stored = {};
    g_current = {};
    // A program with unsaved changes is not the file its CRC-32 names: it
    // neither resumes nor records.
    if (RunHistEnabled && Program.modified == 0) {
        if (!PathKnown() || !ReadRecord(&g_stored)) g_stored.programId = 0;
        g_current.programId = ProgramCrc;
        if (g_stored.programId != g_current.programId) g_stored.programId = 0;
    }
    RunHistCounting = 1;
    return g_stored.programId;
}

void RunHistStopSkip() { RunHistCounting = 0; }

void RunHistFinish(int keep) {
    RunHistCounting = 0;
    if (RunHistEnabled && PathKnown()) {
        if (keep && g_current.programId) {
            WriteRecord(g_current);
        } else if (FileExists(g_path, nullptr)) {
            DeleteFile(g_path);
        }
    }
    g_stored = {};
    g_current = {};
}

uint32_t RunHistSkipId() {
    if (Counting()) return g_stored.programId;
    g_stored.programId = 0;
    return 0;
}

uint32_t RunHistNextStep() {
    if (!Counting()) return 0;
    ++g_current.checkNumber;
    g_current.repeatNumber = 0;
    if (g_current.checkNumber < g_stored.checkNumber) return g_stored.programId;
    if (g_current.checkNumber == g_stored.checkNumber && g_stored.repeatNumber == 0)
        g_stored.programId = 0;
    return 0;
}

// Repeats are counted in every check, so that the record of a run that stops
// inside one tells how far it got; only those of the stored check are skipped.
uint32_t RunHistNextRepeat() {
    if (!Counting()) return 0;
    ++g_current.repeatNumber;
    if (g_current.checkNumber != g_stored.checkNumber) return 0;
    if (g_current.repeatNumber < g_stored.repeatNumber) return g_stored.programId;
    if (g_current.repeatNumber == g_stored.repeatNumber) g_stored.programId = 0;
    return 0;
}
