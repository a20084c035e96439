#include "platform/sys/registry.h"

#include <dirent.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "platform/sys/bounds.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/ini.h"
#include "sys_test_util.h"
#include "test_paths.h"

using systest::Child;
using systest::Disk;
using systest::ScopedEnv;
using systest::TempDir;

namespace {

// Both store files in a fresh folder.
class Registry : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv user{"QRX_REGISTRY_USER", Disk(tmp / "user.reg")};
    ScopedEnv machine{"QRX_REGISTRY_MACHINE", Disk(tmp / "machine.reg")};

    std::string read(int root, const char* key, const char* name) {
        char buf[256] = "";
        LONG r = RegReadString(root, key, name, buf, sizeof buf, nullptr);
        return r ? "ERR " + std::to_string(r) : std::string(buf);
    }
};

UNICODE_STRING counted(std::u16string& s, bool withZero) {
    UNICODE_STRING u;
    u.Buffer = s.data();
    u.Length = static_cast<uint16_t>((s.size() + (withZero ? 1 : 0)) * 2);
    u.MaximumLength = static_cast<uint16_t>((s.size() + 1) * 2);
    return u;
}

}  // namespace

TEST_F(Registry, ValuesKeysAndTheirCodes) {
    HKEY k = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Korvant\\Окно", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    const char text[] = "Значение";
    ASSERT_EQ(RegSetValueEx(k, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);
    DWORD n = 1234;
    ASSERT_EQ(RegSetValueEx(k, "Num", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4), 0);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(k, "TEXT", nullptr, &type, nullptr, &size), 0);  // names without case
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);
    BYTE small[4];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(k, "Text", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(RegQueryValueEx(k, "none", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);

    EXPECT_EQ(read(REGKEY_HKCU, "software\\korvant\\окно", "text"), text);
    DWORD got = 0;
    EXPECT_EQ(RegReadULong(REGKEY_HKCU, "Software\\Korvant\\Окно", "Num", &got), 0);
    EXPECT_EQ(got, 1234u);
    const BYTE blob[] = {0, 1, 0xFF, '%', '\n'};
    ASSERT_EQ(RegWriteBinary(REGKEY_HKCU, "Software\\Korvant", "Blob", blob, sizeof blob), 0);
    BYTE back[8];
    DWORD real = 0;
    ASSERT_EQ(RegReadBinary(REGKEY_HKCU, "Software\\Korvant", "Blob", back, sizeof back, &real), 0);
    EXPECT_EQ(real, sizeof blob);
    EXPECT_EQ(memcmp(back, blob, sizeof blob), 0);

    // Sub-keys enumerate in name order.
    RegEnsureKey(REGKEY_HKCU, "Software\\Korvant\\b");
    RegEnsureKey(REGKEY_HKCU, "Software\\Korvant\\A");
    std::vector<std::string> names;
    char name[64];
    for (DWORD i = 0; RegEnumerateKey(REGKEY_HKCU, "Software\\Korvant", i, name, sizeof name) == 0; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "Окно"}));
    DWORD subKeys = 0, values = 0;
    EXPECT_EQ(RegQueryInfoOnKey(REGKEY_HKCU, "Software\\Korvant", &subKeys, &values, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(values, 1u);

    // A key with sub-keys goes only as a tree; a handle to it then reports it.
    HKEY open;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Korvant\\Окно", 0, KEY_READ, &open), 0);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Korvant"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegRemoveValue(REGKEY_HKCU, "Software\\Korvant", "Blob"), 0);
    EXPECT_EQ(RegRemoveValue(REGKEY_HKCU, "Software\\Korvant", "Blob"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegRemoveKey(REGKEY_HKCU, "Software\\Korvant"), 0);
    EXPECT_EQ(RegKeyExists(REGKEY_HKCU, "Software\\Korvant\\A"), 0);
    EXPECT_EQ(RegQueryValueEx(open, "Text", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(open);
    EXPECT_EQ(RegCloseKey(open), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegWriteString(7, "x", "y", "z"), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, RootsMapOntoTheirStores) {
    ASSERT_EQ(RegWriteString(REGKEY_HKCR, ".qrx", "", "Korvant.QRX6483"), 0);
    EXPECT_EQ(read(REGKEY_HKLM, "Software\\Classes\\.qrx", ""), "Korvant.QRX6483");
    ASSERT_EQ(RegWriteString(REGKEY_HKU, ".DEFAULT\\X", "v", "users"), 0);
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, "X", "v", "me"), 0);
    EXPECT_EQ(read(REGKEY_HKLM, "X", "v"), "ERR 2");
    EXPECT_EQ(read(REGKEY_HKCU, "X", "v"), "me");
    EXPECT_EQ(read(REGKEY_HKU, ".DEFAULT\\X", "v"), "users");
    // HKCU and HKU live in the user's file, HKLM and HKCR in the machine's.
    std::string userFile = systest::DiskBytes(tmp / "user.reg");
    std::string machineFile = systest::DiskBytes(tmp / "machine.reg");
    EXPECT_NE(userFile.find("users"), std::string::npos);
    EXPECT_EQ(machineFile.find("users"), std::string::npos);
    EXPECT_NE(machineFile.find("Korvant.QRX6483"), std::string::npos);

    // The machine's "Path" is the PATH of the process unless one was stored.
    ScopedEnv path("PATH", "/opt/a:/opt/b");
    EXPECT_EQ(read(REGKEY_HKLM, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "Path"),
              "/opt/a;/opt/b");
}

TEST_F(Registry, AMachineStoreThatCannotBeWrittenDeniesAccess) {
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, "Software\\Korvant\\COMMON", "OK_FILES_ROOT", "D:\\Progs"), 0);
    ASSERT_EQ(chmod(Disk(tmp / "machine.reg").c_str(), 0444), 0);
    EXPECT_EQ(RegWriteString(REGKEY_HKLM, "Software\\Korvant\\COMMON", "OK_FILES_ROOT", "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegWriteString(REGKEY_HKCR, ".qrx", "", "x"), ERROR_ACCESS_DENIED);
    HKEY k;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Korvant", 0, KEY_WRITE, &k), ERROR_ACCESS_DENIED);
    EXPECT_EQ(read(REGKEY_HKLM, "Software\\Korvant\\COMMON", "OK_FILES_ROOT"), "D:\\Progs");
    EXPECT_EQ(RegWriteString(REGKEY_HKCU, "Software", "v", "fine"), 0);  // the user's store is another file
    chmod(Disk(tmp / "machine.reg").c_str(), 0644);
}

TEST_F(Registry, AStoreWithCrLfLinesIsReadAndKeptWhole) {
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, "Software\\Korvant\\COMMON", "OK_FILES_ROOT", "D:\\Прог"), 0);
    ASSERT_EQ(RegWriteULong(REGKEY_HKCU, "Software\\Korvant\\COMMON", "N", 7), 0);
    std::string lf = systest::DiskBytes(tmp / "user.reg");
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    systest::PutDiskBytes(tmp / "user.reg", crlf);

    EXPECT_EQ(read(REGKEY_HKCU, "Software\\Korvant\\COMMON", "OK_FILES_ROOT"), "D:\\Прог");
    DWORD n = 0;
    EXPECT_EQ(RegReadULong(REGKEY_HKCU, "Software\\Korvant\\COMMON", "N", &n), 0);
    EXPECT_EQ(n, 7u);
    // The next write keeps every setting that was there.
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, "Software\\Korvant", "new", "v"), 0);
    EXPECT_EQ(read(REGKEY_HKCU, "Software\\Korvant\\COMMON", "OK_FILES_ROOT"), "D:\\Прог");
    EXPECT_EQ(read(REGKEY_HKCU, "Software\\Korvant", "new"), "v");
    EXPECT_NE(systest::DiskBytes(tmp / "user.reg").find("OK_FILES_ROOT"), std::string::npos);
}

TEST_F(Registry, AStoreThatCannotBeReadIsKeptAndReported) {
    const std::string foreign = "QRX6483 registry 9\nK HKEY_CURRENT_USER\\Software\nV 1 a b\n";
    systest::PutDiskBytes(tmp / "user.reg", foreign);
    EXPECT_EQ(read(REGKEY_HKCU, "Software", "a"), "ERR " + std::to_string(ERROR_BADDB));
    EXPECT_EQ(RegWriteString(REGKEY_HKCU, "Software", "a", "c"), ERROR_BADDB);
    EXPECT_EQ(RegWriteULong(REGKEY_HKCU, "Other", "n", 1), ERROR_BADDB);
    EXPECT_EQ(RegRemoveKey(REGKEY_HKCU, "Software"), ERROR_BADDB);
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(RegKeyExists(REGKEY_HKCU, "Software"), 0);
    EXPECT_EQ(systest::DiskBytes(tmp / "user.reg"), foreign);
    // The machine's store is another file and works on.
    EXPECT_EQ(RegWriteString(REGKEY_HKLM, "Software", "a", "m"), 0);
    EXPECT_EQ(read(REGKEY_HKLM, "Software", "a"), "m");

    // Once the file is a store again (mended by hand), it reads and writes.
    systest::PutDiskBytes(tmp / "user.reg", "QRX6483 registry 1\r\nK HKEY_CURRENT_USER\\Software\r\nV 1 a b\r\n");
    EXPECT_EQ(read(REGKEY_HKCU, "Software", "a"), "b");
    EXPECT_EQ(RegWriteString(REGKEY_HKCU, "Software", "c", "d"), 0);
    EXPECT_EQ(read(REGKEY_HKCU, "Software", "a"), "b");

    // An empty file is an empty store, not a foreign one.
    systest::PutDiskBytes(tmp / "user.reg", "");
    EXPECT_EQ(read(REGKEY_HKCU, "Software", "a"), "ERR 2");
    EXPECT_EQ(RegWriteString(REGKEY_HKCU, "Software", "a", "e"), 0);

    // A store this user may not read is not one to write over either.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(Disk(tmp / "user.reg").c_str(), 0200), 0);
        EXPECT_EQ(RegWriteString(REGKEY_HKCU, "Software", "a", "f"), ERROR_ACCESS_DENIED);
        chmod(Disk(tmp / "user.reg").c_str(), 0600);
        EXPECT_EQ(read(REGKEY_HKCU, "Software", "a"), "e");
    }
}

// A store that is no regular file (a pipe, an endless device) or larger than
// a store may be is refused unread, kept, and named with its reason, as a
// corrupted one is; sound stores name nothing.
TEST_F(Registry, AStoreThatIsNoFileOrTooLargeIsRefusedUnreadAndNamed) {
    EXPECT_EQ(RegWriteString(REGKEY_HKLM, "Software", "a", "m"), 0);
    EXPECT_EQ(RegStoreProblems(), "");
    const std::string user = tmp / "user.reg";
    std::string big = "QRX6483 registry 1\nK HKEY_CURRENT_USER\\Software\n";
    big.resize(SETTINGS_STORE_SIZE_MAX + 1, '\n');
    const struct {
        const char* what;
        std::function<void()> make;
        LONG code;
        const char* told;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(Disk(user).c_str(), 0600), 0); }, ERROR_REGISTRY_IO_FAILED,
         "не прочитано: это не обычный файл, а устройство или канал"},
        {"a link to an endless device", [&] { ASSERT_EQ(symlink("/dev/zero", Disk(user).c_str()), 0); },
         ERROR_REGISTRY_IO_FAILED, "не прочитано: на месте файла стоит ссылка"},
        {"larger than a store may be", [&] { systest::PutDiskBytes(user, big); }, ERROR_REGISTRY_IO_FAILED,
         "не прочитано: его размер больше 16 МБ"},
        {"not a store", [&] { systest::PutDiskBytes(user, "QRX6483 registry 9\n"); }, ERROR_BADDB,
         "повреждено (это не хранилище настроек)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(Disk(user).c_str());
        c.make();
        const ChildRun run = RunInChild(
            [&] {
                char buf[64];
                const LONG r = RegReadString(REGKEY_HKCU, "Software", "a", buf, sizeof buf, nullptr);
                const LONG w = RegWriteString(REGKEY_HKCU, "Software", "a", "x");
                return std::to_string(r) + " " + std::to_string(w) + "\n" + RegStoreProblems();
            },
            1ull << 30, 60);
        ASSERT_TRUE(run.exited) << run.status;
        EXPECT_EQ(run.said.substr(0, run.said.find('\n')), std::to_string(c.code) + " " + std::to_string(c.code));
        const std::string told = run.said.substr(run.said.find('\n') + 1);
        EXPECT_EQ(told.rfind("Хранилище настроек пользователя " + user + " " + c.told, 0), 0u) << told;
        EXPECT_NE(told.find("пока оно не исправлено.\n"), std::string::npos) << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << "the machine's store is sound";
        EXPECT_LT(run.grownKb, (kChildRunSanitized ? 3 : 1) * (48L << 10));
    }
    struct stat st;
    ASSERT_EQ(lstat(Disk(user).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the refused store was replaced";
    unlink(Disk(user).c_str());
}

// Another user who may write the store's folder plants links where a save
// would open a file: at the store, at its writers' lock and at the temporary
// name a save of this process would once have used. None is followed: the
// file they point at keeps its bytes and bits, and a refusal names the file.
TEST_F(Registry, LinksPlantedBesideAStoreAreNeverFollowed) {
    const std::string user = tmp / "user.reg", victim = tmp / "private";
    const struct {
        const char* what;
        std::string link;  // planted, pointing at the victim
        LONG write;
        const char* told;  // in RegStoreProblems, "" for nothing
    } cases[] = {
        {"the store", user, ERROR_REGISTRY_IO_FAILED, "не прочитано: на месте файла стоит ссылка"},
        {"the writers' lock", user + ".lock", ERROR_ACCESS_DENIED, "на месте его файла блокировки"},
        {"the old temporary name", user + ".tmp.", ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Disk(tmp.path()));
        std::filesystem::create_directories(Disk(tmp.path()));
        systest::PutDiskBytes(victim, "QRX6483 registry 1\nK HKEY_CURRENT_USER\\Software\nV 1 a secret\n");
        ASSERT_EQ(chmod(Disk(victim).c_str(), 0600), 0);
        const ChildRun run = RunInChild(
            [&] {
                // The name of the child's own process, as a save once made it.
                const std::string link = c.link.back() == '.' ? c.link + std::to_string(getpid()) : c.link;
                if (symlink(Disk(victim).c_str(), Disk(link).c_str()) != 0) return std::string("no link");
                const LONG w = RegWriteString(REGKEY_HKCU, "Software", "a", "overwritten");
                struct stat st;
                const bool stillLink = lstat(Disk(link).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
                return std::to_string(w) + (stillLink ? " link" : " gone") + "\n" + RegStoreProblems();
            },
            1ull << 30, 60);
        ASSERT_TRUE(run.exited) << run.status;
        EXPECT_EQ(run.said.substr(0, run.said.find('\n')), std::to_string(c.write) + " link");
        const std::string told = run.said.substr(run.said.find('\n') + 1);
        if (*c.told) {
            EXPECT_EQ(told.rfind("Хранилище настроек пользователя " + user, 0), 0u) << told;
            EXPECT_NE(told.find(c.told), std::string::npos) << told;
            if (c.link != user) EXPECT_NE(told.find(c.link), std::string::npos) << "the lock named: " << told;
        } else {
            EXPECT_EQ(told, "");
        }
        EXPECT_EQ(systest::DiskBytes(victim), "QRX6483 registry 1\nK HKEY_CURRENT_USER\\Software\nV 1 a secret\n");
        struct stat st;
        ASSERT_EQ(stat(Disk(victim).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the victim's bits";
        // A save that went through left the store and its lock, no temporary file.
        for (const auto& e : std::filesystem::directory_iterator(Disk(tmp.path()))) {
            const std::string name = e.path().filename().string();
            if (name.find(".tmp.") != std::string::npos && !std::filesystem::is_symlink(e.path()))
                ADD_FAILURE() << "left behind: " << name;
        }
    }
}

// A station's machine store this user cannot reach (its folder closed to
// the user): a store of the user's own stands in, and that is said. The
// user is another one than the test's (root reaches every folder).
TEST_F(Registry, AStationStoreTheUserCannotReachIsNamed) {
    // The other user must reach the stores and the helper wherever the
    // checkout lies (under a home folder of mode 700 too): both stand in a
    // folder of /tmp of the test's own, removed however the test ends.
    char made[] = "/tmp/qrx-registry-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    struct Removed {
        std::string path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{made};
    const std::string base = made;  // plain ASCII: the same bytes on the disk and in the program
    const std::string open = base + "/open", station = base + "/station";
    ASSERT_EQ(chmod(made, 0711), 0);
    const std::string helper = base + "/sys_test_helper";
    std::error_code copied;
    std::filesystem::copy_file(Utf8Path(QRX_SYS_HELPER), helper, copied);
    ASSERT_FALSE(copied) << copied.message();
    ASSERT_EQ(chmod(helper.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Disk(open).c_str(), 0777), 0);
    ASSERT_EQ(chmod(Disk(open).c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Disk(station).c_str(), 0700), 0);
    systest::PutDiskBytes(station + "/registry", "QRX6483 registry 1\nK HKEY_LOCAL_MACHINE\\Software\nV 1 a s\n");
    if (geteuid() != 0) ASSERT_EQ(chmod(Disk(station).c_str(), 0), 0);
    ScopedEnv noMachine{"QRX_REGISTRY_MACHINE", ""};
    ScopedEnv ownUser{"QRX_REGISTRY_USER", Disk(open + "/user.reg")};
    ScopedEnv stationDir{"QRX_REGISTRY_STATION", Disk(station)};
    ScopedEnv data{"XDG_DATA_HOME", Disk(open + "/data")};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        const uid_t other = 4242;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(other, other, other) != 0 ||
                               setresuid(other, other, other) != 0))
            _exit(2);
        char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>("reg-problems"), nullptr};
        execv(argv[0], argv);
        _exit(3);
    }
    close(fds[1]);
    std::string told;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) told.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(Disk(station).c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(told.find(cp1251::ToUtf8("Хранилище настроек станции " + station +
                                       "/registry недоступно этому пользователю: вместо него используется собственное " +
                                       open + "/data/QRX6483/machine-registry")),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("read 2"), std::string::npos) << told;  // not the station's value
}

TEST_F(Registry, NativeKeyNameWithATrailingZeroIsApartFromTheAnsiKey) {
    std::u16string path = u"\\REGISTRY\\MACHINE\\Software\\Korvant\\DIDO6483\\QRX6483\\ADMIN";
    UNICODE_STRING withZero = counted(path, true);
    HKEY k = nullptr;
    ULONG disp = 0;
    ASSERT_EQ(NtCreateKey(&k, KEY_ALL_ACCESS, &withZero, &disp), STATUS_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    std::u16string valueName = u"AP", text = u"Пароль";
    UNICODE_STRING vn = counted(valueName, false);
    ASSERT_EQ(NtSetValueKey(k, &vn, REG_SZ, text.data(), static_cast<ULONG>(text.size() * 2)), STATUS_SUCCESS);
    NtClose(k);

    // The ANSI calls reach only the name without the zero.
    HKEY ansi;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Korvant\\DIDO6483\\QRX6483\\ADMIN", 0, KEY_READ, &ansi),
              ERROR_FILE_NOT_FOUND);
    UNICODE_STRING withoutZero = counted(path, false);
    EXPECT_EQ(NtOpenKey(&ansi, KEY_READ, &withoutZero), STATUS_OBJECT_NAME_NOT_FOUND);

    // A 16-byte answer is too small; the second ask gets the needed size.
    ASSERT_EQ(NtOpenKey(&k, KEY_READ, &withZero), STATUS_SUCCESS);
    alignas(8) BYTE area[64];
    ULONG needed = 0;
    EXPECT_EQ(NtQueryValueKey(k, &vn, KeyValuePartialInformation, area, 16, &needed), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(needed, 12u + 12u);
    EXPECT_EQ(NtQueryValueKey(k, &vn, KeyValuePartialInformation, area, needed + 2, &needed), STATUS_SUCCESS);
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(area);
    EXPECT_EQ(info->Type, REG_SZ);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(info->Data), info->DataLength / 2), text);
    std::u16string missing = u"NONE";
    UNICODE_STRING mn = counted(missing, false);
    EXPECT_EQ(NtQueryValueKey(k, &mn, KeyValuePartialInformation, area, sizeof area, &needed),
              STATUS_OBJECT_NAME_NOT_FOUND);
    NtClose(k);

    // The same store: an ANSI string reads back through the native call.
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, "Software\\Korvant", "Имя", "Текст"), 0);
    std::u16string keyPath = u"\\Registry\\Machine\\SOFTWARE\\korvant", name = u"имя";
    UNICODE_STRING kp = counted(keyPath, false), nm = counted(name, false);
    ASSERT_EQ(NtOpenKey(&k, KEY_READ, &kp), STATUS_SUCCESS);
    ASSERT_EQ(NtQueryValueKey(k, &nm, KeyValuePartialInformation, area, sizeof area, &needed), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(info->Data), info->DataLength / 2), u"Текст");
    NtClose(k);
}

TEST_F(Registry, IniObjectsGoToAndFromAKey) {
    IniText ini = Ini_New(0);
    Ini_PutRawString(ini, "MPanel", "TOP", "10");
    Ini_PutRawString(ini, "Editor", "FINDHIST0", "поиск");
    ASSERT_EQ(Ini_WriteToRegistry(ini, REGKEY_HKCU, "Software\\Korvant\\DIDO6483\\QRX6483\\"), 0);
    Ini_Dispose(ini);
    EXPECT_EQ(read(REGKEY_HKCU, "Software\\Korvant\\DIDO6483\\QRX6483\\Editor", "FINDHIST0"), "поиск");

    ini = Ini_New(0);
    ASSERT_EQ(Ini_ReadFromRegistry(ini, REGKEY_HKCU, "Software\\Korvant\\DIDO6483\\QRX6483"), 0);
    char v[32];
    EXPECT_EQ(Ini_GetRawStringIntoBuffer(ini, "Editor", "FINDHIST0", v, sizeof v), 1);
    EXPECT_STREQ(v, "поиск");
    int top = 0;
    EXPECT_EQ(Ini_GetInt(ini, "MPanel", "TOP", &top), 1);
    EXPECT_EQ(top, 10);
    EXPECT_EQ(Ini_ReadFromRegistry(ini, REGKEY_HKCU, "Software\\Nobody"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Ini_ReadFromRegistry(ini, 9, "Software"), -1);
    Ini_Dispose(ini);
}

TEST_F(Registry, ASecondProcessSeesWritesBothWays) {
    // Read once first, so that this process holds the store in memory.
    EXPECT_EQ(read(REGKEY_HKLM, "Software\\Shared", "v"), "ERR 2");
    {
        Child c({"reg-set", "2", "Software\\Shared", "v", "from child"});
        ASSERT_TRUE(c.started());
        EXPECT_EQ(c.line(), "0");
        EXPECT_EQ(c.exitCode(), 0);
    }
    EXPECT_EQ(read(REGKEY_HKLM, "Software\\Shared", "v"), "from child");
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, "Software\\Shared", "v", "from parent"), 0);
    Child c({"reg-get", "2", "Software\\Shared", "v"});
    EXPECT_EQ(c.line(), "from parent");
}

TEST_F(Registry, WritersAreSerialisedAndReadersNeverSeeHalfAStore) {
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, "Flip", "v", std::string(200000, 'A').c_str()), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        std::vector<char> buf(200001);
        while (!stop) {
            LONG r = RegReadString(REGKEY_HKCU, "Flip", "v", buf.data(), static_cast<DWORD>(buf.size()), nullptr);
            std::string s = r ? "" : std::string(buf.data());
            if (s != std::string(200000, 'A') && s != std::string(200000, 'B')) ++bad;
            ++reads;
        }
    });
    // Two processes write at once: one flips a big value, one adds 100 values.
    Child flip({"reg-flip", "1", "Flip", "v", "40", "200000"});
    Child fill({"reg-fill", "1", "Fill", "n", "100"});
    EXPECT_EQ(flip.line(), "done");
    EXPECT_EQ(fill.line(), "done");
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);

    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKCU, "Fill", nullptr, &values, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(values, 100u);  // no write lost to the other writer
    DWORD real = 0;
    ASSERT_EQ(RegReadString(REGKEY_HKCU, "Flip", "v", nullptr, 0, &real), 0);
    EXPECT_EQ(real, 200001u);
    // Nothing is left beside the store but its lock.
    std::vector<std::string> left;
    if (DIR* d = opendir(Disk(tmp.path()).c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') left.push_back(e->d_name);
        closedir(d);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

// A batch reaches the store in one write: a reader of the file meets all of
// its values or none, whether the keys are ANSI or native.
// A write that leaves the store as it stands leaves its file alone (no new
// file in its place, nothing flushed to the disk); one that changes it puts
// a new one there.
TEST_F(Registry, AWriteThatChangesNothingLeavesTheFileAlone) {
    auto inode = [&] {
        struct stat st {};
        return stat(Disk(tmp / "user.reg").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, "Software\\Korvant", "A", "1"), 0);
    const auto first = inode();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(RegWriteString(REGKEY_HKCU, "Software\\Korvant", "A", "1"), 0);
    EXPECT_EQ(RegEnsureKey(REGKEY_HKCU, "Software\\Korvant"), 0);
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(RegWriteString(REGKEY_HKCU, "Software\\Korvant", "A", "2"), 0);
    EXPECT_NE(inode(), first);
    EXPECT_EQ(read(REGKEY_HKCU, "Software\\Korvant", "A"), "2");
}

TEST_F(Registry, ABatchOfValuesIsWrittenWholeOrNotAtAll) {
    std::u16string path = u"\\REGISTRY\\MACHINE\\Software\\Korvant\\ADMIN";
    UNICODE_STRING withZero = counted(path, true);
    HKEY admin = nullptr, common = nullptr, user = nullptr, readOnly = nullptr;
    ASSERT_EQ(NtCreateKey(&admin, KEY_ALL_ACCESS, &withZero, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Korvant\\COMMON", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &common, nullptr), 0);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Korvant", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user,
                             nullptr), 0);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Korvant\\COMMON", 0, KEY_READ, &readOnly), 0);
    std::string before = systest::DiskBytes(tmp / "machine.reg");

    // a key of the other store, or one without a write right: nothing changes
    RegStringUpdate mixed[] = {{common, "NAMES", "a\n"}, {user, "X", "1"}};
    EXPECT_EQ(RegSetStringValues(mixed, 2), ERROR_INVALID_PARAMETER);
    RegStringUpdate denied[] = {{common, "NAMES", "a\n"}, {readOnly, "X", "1"}};
    EXPECT_EQ(RegSetStringValues(denied, 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(systest::DiskBytes(tmp / "machine.reg"), before);

    RegStringUpdate both[] = {{common, "NAMES", "Иванов\n"}, {admin, "COUNT", "1"}};
    ASSERT_EQ(RegSetStringValues(both, 2), 0);
    EXPECT_EQ(read(REGKEY_HKLM, "Software\\Korvant\\COMMON", "NAMES"), "Иванов\n");
    std::u16string count = u"COUNT";
    UNICODE_STRING cn = counted(count, false);
    alignas(8) BYTE area[64];
    ULONG needed = 0;
    ASSERT_EQ(NtQueryValueKey(admin, &cn, KeyValuePartialInformation, area, sizeof area, &needed), STATUS_SUCCESS);
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(area);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(info->Data), info->DataLength / 2), u"1");

    // a store that cannot be written refuses the whole batch
    ASSERT_EQ(chmod(Disk(tmp / "machine.reg").c_str(), 0444), 0);
    RegStringUpdate later[] = {{common, "NAMES", "b\n"}, {admin, "COUNT", "2"}};
    EXPECT_EQ(RegSetStringValues(later, 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(read(REGKEY_HKLM, "Software\\Korvant\\COMMON", "NAMES"), "Иванов\n");
    chmod(Disk(tmp / "machine.reg").c_str(), 0644);
    for (HKEY k : {admin, common, user, readOnly}) RegCloseKey(k);
}

// The machine store holds the password digests: never readable by every
// local user. The user's store is the user's alone.
TEST_F(Registry, StoresAreMadeWithTheirOwnersModesAndKeepNoWiderOnes) {
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, "Software\\Korvant\\ADMIN", "AP", "$argon2id$x"), 0);
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, "Software\\Korvant", "v", "1"), 0);
    auto mode = [&](const char* name) {
        struct stat st{};
        return stat(Disk(tmp / name).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(mode("machine.reg"), 0640);
    EXPECT_EQ(mode("user.reg"), 0600);
    // Files an older version made wider lose the bits at the next write; a
    // station group that writes the machine store keeps that.
    ASSERT_EQ(chmod(Disk(tmp / "machine.reg").c_str(), 0664), 0);
    ASSERT_EQ(chmod(Disk(tmp / "user.reg").c_str(), 0644), 0);
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, "Software\\Korvant\\ADMIN", "AP", "$argon2id$y"), 0);
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, "Software\\Korvant", "v", "2"), 0);
    EXPECT_EQ(mode("machine.reg"), 0660);
    EXPECT_EQ(mode("user.reg"), 0600);
}
