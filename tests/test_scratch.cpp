#include "test_scratch.h"

#include "platform/sys/cp1251.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef QRX_TEST_SCRATCH_GTEST
#include <gtest/gtest.h>
#endif

// The program's own folders, where the test program links the part that
// defines them (weak: a program without it sees null).
extern char UserDocsFolder[4096] __attribute__((weak));  // MAX_PATHNAME_LEN
extern char CommonDataFolder[4096] __attribute__((weak));
namespace cp1251 {
std::string FromUtf8(std::string_view utf8, char fallback) __attribute__((weak));
}
// The panel layer's, where the program has it.
void UiTestEndTest() __attribute__((weak));

namespace {

void MakeDir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), ec.message().c_str());
        std::abort();
    }
}

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

// The program's folders are Windows-1251; where it has them, it has the
// platform's conversion too.
void SetFolder(char* folder, const std::string& utf8) {
    if (folder) std::snprintf(folder, 260, "%s", cp1251::FromUtf8(utf8).c_str());
}

struct Scratch {
    std::string dir;
    std::string testDir;
    pid_t owner = 0;  // the process that made the folder and removes it
    int tests = 0;

    Scratch() {
        // Run as root on a machine that other checkouts share, every test
        // process takes the suite's own group, by which the leftovers check
        // (tests/leftovers.py) tells its files from theirs.
        if (geteuid() == 0 && getegid() != QRX_TEST_GID && setgid(QRX_TEST_GID) != 0) std::perror("setgid");
        const char* inherited = getenv("QRX_TEST_SCRATCH");
        struct stat st;
        if (inherited && *inherited && stat(inherited, &st) == 0 && S_ISDIR(st.st_mode)) {
            dir = inherited;
        } else {
            MakeDir(QRX_TEST_SCRATCH_ROOT);
            std::string tmpl = std::string(QRX_TEST_SCRATCH_ROOT) + "/" + program_invocation_short_name + "-XXXXXX";
            if (!mkdtemp(tmpl.data())) {
                std::perror(tmpl.c_str());
                std::abort();
            }
            dir = tmpl;
            owner = getpid();
            SetEnv("QRX_TEST_SCRATCH", dir);
        }
        const std::pair<const char*, const char*> process[] = {
            {"TMPDIR", "tmp"},          {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
            {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},
        };
        for (const auto& [name, sub] : process) {
            MakeDir(dir + "/" + sub);
            SetEnv(name, dir + "/" + sub);
        }
        // Qt makes its run-time folder in /tmp without one.
        MakeDir(dir + "/runtime");
        chmod((dir + "/runtime").c_str(), 0700);
        SetEnv("XDG_RUNTIME_DIR", dir + "/runtime");
        // Python run by a test never writes its byte code beside a script of the source tree.
        SetEnv("PYTHONDONTWRITEBYTECODE", "1");
        NextTest();
    }

    ~Scratch() {
        if (owner != getpid()) return;  // a forked child leaves its parent's folder alone
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The folders a test begins with: new ones for every test.
    void NextTest() {
        testDir = dir + "/t" + std::to_string(tests++);
        for (const char* sub : {"docs", "common-docs", "common-data"}) MakeDir(testDir + "/" + sub);
        SetEnv("QRX_DOCUMENTS_DIR", testDir + "/docs");
        SetEnv("QRX_COMMON_DOCUMENTS_DIR", testDir + "/common-docs");
        SetEnv("QRX_COMMON_APPDATA_DIR", testDir + "/common-data");
        SetEnv("QRX_REGISTRY_USER", testDir + "/user.reg");
        SetEnv("QRX_REGISTRY_MACHINE", testDir + "/machine.reg");
        // The process-wide folders too, should an earlier test have moved them.
        SetEnv("TMPDIR", dir + "/tmp");
        SetEnv("XDG_CONFIG_HOME", dir + "/config");
        SetEnv("XDG_DATA_HOME", dir + "/data");
        SetFolder(UserDocsFolder, testDir + "/docs");
        SetFolder(CommonDataFolder, testDir + "/common-data");
    }
};

Scratch& TheScratch() {
    static Scratch s;
    return s;
}

#ifdef QRX_TEST_SCRATCH_GTEST
class EveryTestAnew : public testing::EmptyTestEventListener {
    int started = 0;
    void OnTestStart(const testing::TestInfo&) override {
        // The first test keeps what the process began with.
        if (started++ > 0) TheScratch().NextTest();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        // What a test left waiting on the event pump ends with it.
        if (UiTestEndTest) UiTestEndTest();
    }
};
#endif

// Before main, so that static set-up of the program under test already
// finds the folders.
const bool g_made = [] {
    TheScratch();
#ifdef QRX_TEST_SCRATCH_GTEST
    testing::UnitTest::GetInstance()->listeners().Append(new EveryTestAnew);
#endif
    return true;
}();

}  // namespace

const std::string& TestScratchDir() { return TheScratch().dir; }

const std::string& TestScratchTestDir() { return TheScratch().testDir; }

std::string TestScratchMake(const std::string& prefix) {
    std::string tmpl = TheScratch().dir + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror(tmpl.c_str());
        return {};
    }
    return tmpl;
}
