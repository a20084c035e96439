// What the program's tests at a desk share: the built program started as a
// station starts it from a folder of its own, and a virtual desktop (Xvfb
// with openbox) driven by xdotool as a person drives it.
#pragma once
#include "shell_test_util.h"

#include "drivers/vq6483vxi_32/counters_file.h"
#include "test_paths.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A window's place on the screen as xwininfo gives it.
struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
};

// A picture read back: its size and 0xAARRGGBB pixels.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool Load(const std::string& path) { return UiTestReadImage(path.c_str(), &width, &height, &pixels) == 0; }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
inline int Red(uint32_t c) { return (c >> 16) & 0xFF; }
inline int Green(uint32_t c) { return (c >> 8) & 0xFF; }
inline int Blue(uint32_t c) { return c & 0xFF; }


// Polls the condition until it holds or the seconds are up; whether it held.
inline bool WaitUntil(const std::function<bool()>& cond, double seconds, int everyMs = 100) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
}

// A process's state letter and start time (clock ticks after boot) as
// /proc gives them; false when there is no such process.
inline bool ProcessStat(pid_t pid, char* state, unsigned long long* started) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char line[1024] = "";
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    const char* close = std::strrchr(line, ')');  // after the command's name, which may hold anything
    if (!close || close[1] != ' ') return false;
    *state = close[2];
    // The start time is the 22nd field, the 20th after the state.
    const char* at = close + 2;
    for (int field = 0; field < 19 && at; ++field) {
        at = std::strchr(at, ' ');
        if (at) ++at;
    }
    *started = at ? std::strtoull(at, nullptr, 10) : 0;
    return true;
}

// The processes the tests started through a shell, by id and start time.
// An id names a process only while it lives: the ids wrap several times in
// a run of the suite, so the id of a program that ended a while ago may be
// another test's process by now, which nothing here may signal or wait for.
class KnownProcesses {
public:
    static void Note(pid_t pid) {
        if (pid <= 0) return;
        char state = 0;
        unsigned long long started = 0;
        const bool gone = kill(pid, 0) != 0 && errno == ESRCH;
        const bool read = !gone && ProcessStat(pid, &state, &started);
        // Without /proc only the liveness check is left.
        if (!gone && !read) return;
        std::lock_guard<std::mutex> hold(Lock());
        Starts()[pid] = gone || state == 'Z' ? kGone : started;
    }
    // Whether the id is still that of the process noted under it (an id
    // never noted: whatever has it).
    static bool Same(pid_t pid, unsigned long long started) {
        std::lock_guard<std::mutex> hold(Lock());
        const auto it = Starts().find(pid);
        return it == Starts().end() || (it->second != kGone && it->second == started);
    }

private:
    static constexpr unsigned long long kGone = ~0ULL;
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::map<pid_t, unsigned long long>& Starts() {
        static std::map<pid_t, unsigned long long> m;
        return m;
    }
};

// The process id a shell wrote into a file (echo $!), noted with its start
// time; 0 when the file holds none yet.
inline pid_t NotedPid(const std::string& text) {
    const pid_t pid = static_cast<pid_t>(std::atoi(text.c_str()));
    if (pid > 0) KnownProcesses::Note(pid);
    return pid > 0 ? pid : 0;
}

// Whether a process has ended. One whose parent shell has ended is left to
// init to reap, which takes its time: until then it is a zombie, ended too.
// A noted process whose id another process holds now has ended as well.
inline bool Ended(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return true;
    char state = 0;
    unsigned long long started = 0;
    if (!ProcessStat(pid, &state, &started)) return false;  // no /proc: alive, as kill says
    return state == 'Z' || !KnownProcesses::Same(pid, started);
}

// A signal for a process the test started, only while it is still that
// process; -1 when it has ended.
inline int Signal(pid_t pid, int sig) { return Ended(pid) ? -1 : kill(pid, sig); }

// A picture or file the test made in its own folder, copied where a person
// looks at the pictures. The test reads its own copy: runs side by side
// write the same names there.
inline void KeepToLookAt(const std::string& file, const std::string& name) {
    std::string bytes;
    if (SysReadWholeFile(file.c_str(), &bytes, 0) != 0) return;
    MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string path = Cp1251Path(QRX_PNG_DIR) + "/" + name;
    const std::string part = path + ".part-" + std::to_string(GetCurrentProcessId());
    if (SysWriteWholeFile(part.c_str(), bytes.data(), bytes.size(), 0) == 0) std::rename(SysDiskPath(part.c_str()).c_str(), SysDiskPath(path.c_str()).c_str());
    else std::remove(SysDiskPath(part.c_str()).c_str());
}

class ProgramTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        station_ = Temp("station");
        std::string cmd = "mkdir -p '" + Temp("home") + "' && '" + Cp1251Path(QRX_SAMPLES_DIR, "/../scripts/station") + "' '" + Cp1251Path(QRX_BIN_DIR) + "'"
                          " '" + station_ + "'";
        ASSERT_EQ(Shell(cmd.c_str()), 0) << cmd;
        table_ = "QRX6483_test_prog_" + std::to_string(GetCurrentProcessId());
        // The program's own environment: a home of its own, its own table,
        // the stand-in at full speed.
        env_ = "env HOME='" + Temp("home") + "' XDG_CONFIG_HOME='" + Temp("home") + "/.config' XDG_DATA_HOME='" +
               Temp("home") + "/.local/share' QRX_REGISTRY_MACHINE='" + Temp("home") +
               "/machine-registry' QRX6483_INSTANCE_TABLE=" + table_ + " VQ6483_TIME_SCALE=0 ";
    }
    void TearDown() override {
        SysRemoveNamedObjects(table_.c_str());
        // A program started in the background, and the shell that waits for
        // it and writes its status, write into the folder about to be
        // removed: both gone first (a program a failed test left running is
        // ended), or the removal meets a file still being made.
        for (const auto& [program, shell] : background_) {
            if (!WaitUntil([&] { return Ended(program); }, 30)) Signal(program, SIGKILL);
            WaitUntil([&] { return Ended(shell); }, 30);
        }
        ShellTest::TearDown();
    }
    int Run(const std::string& args, const std::string& out) {
        std::string cmd = env_ + args + " > '" + out + "' 2>&1";
        int status = Shell(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Utf8File(const std::string& path) {
        std::string s;
        SysReadWholeFile(path.c_str(), &s, 0);
        return s;
    }
    // The station's test build started in the background on a program of the
    // station (environment words before it), its console into out; the
    // shell that waits for it writes its exit status into status. Its
    // process id, 0 when it did not start.
    pid_t StartInBackground(const std::string& extra, const std::string& qrx, const std::string& out,
                            const std::string& status) {
        const std::string pidFile = status + ".pid";
        std::remove(SysDiskPath(status.c_str()).c_str());
        std::remove(SysDiskPath(pidFile.c_str()).c_str());
        if (Shell((env_ + extra + " sh -c '\"" + station_ + "/QRX6483_autorun\" /R \"" + station_ + "/" + qrx +
                         "\" > \"" + out + "\" 2>&1 & echo $! $$ > \"" + pidFile + "\"; wait $!; echo $? > \"" + status +
                         "\"' > /dev/null 2>&1 &")
                            .c_str()) != 0)
            return 0;
        int pid = 0, shell = 0;
        for (int i = 0; i < 100 && shell <= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (std::sscanf(Utf8File(pidFile).c_str(), "%d %d", &pid, &shell) != 2) pid = shell = 0;
        }
        if (shell > 0) {
            KnownProcesses::Note(pid);
            KnownProcesses::Note(shell);
            background_.emplace_back(pid, shell);
        }
        return pid;
    }

    std::string station_, table_, env_;
    std::vector<std::pair<pid_t, pid_t>> background_;  // programs started in the background, and their shells
};

// A virtual desktop (Xvfb with openbox) for the program, driven by xdotool
// as a person drives it; every command runs against its display.
class Desktop {
public:
    explicit Desktop(const std::string& scratch) : scratch_(scratch) {}
    ~Desktop() { Stop(); }
    // With a frame-buffer folder the screen can be read as it is drawn
    // (Screen). Ready once the window manager has taken the screen.
    bool Start(const std::string& fbDir = "", const std::string& screen = "1280x1024x24") {
        // A display whose socket went (a crashed server's clean-up by a test
        // beside this one, taking the name just as this server took it) is
        // given up and another server started.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (StartOnce(fbDir, screen)) return true;
            const bool lost = trouble_.find("Failed to open the display") != std::string::npos;
            Stop();
            if (!lost) return false;
        }
        return false;
    }
    bool StartOnce(const std::string& fbDir, const std::string& screen) {
        const std::string displayFile = scratch_ + "/display.txt", pids = scratch_ + "/desk-pids.txt";
        fbDir_ = fbDir;
        const std::string fb = fbDir.empty() ? "" : "-fbdir '" + fbDir + "' ";
        if (Shell(("Xvfb -displayfd 3 -screen 0 " + screen + " " + fb + "-nolisten tcp 3> '" + displayFile +
                         "' > /dev/null 2>&1 & echo $! > '" + pids + "'")
                            .c_str()) != 0)
            return false;
        xvfb_ = NotedPid(Read(pids));
        std::string display;
        WaitUntil(
            [&] {
                display = Read(displayFile);
                while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
                return !display.empty();
            },
            30, 50);
        if (display.empty()) {
            trouble_ = Ended(xvfb_) ? "Xvfb ended without a display" : "Xvfb gave no display";
            return false;
        }
        display_ = display;
        env_ = "DISPLAY=:" + display + " QT_QPA_PLATFORM=xcb ";
        // A window manager that ended before it took the screen is started again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string log = scratch_ + "/openbox.txt";
            if (Shell((env_ + "openbox > '" + log + "' 2>&1 & echo $! > '" + pids + "'").c_str()) != 0) break;
            wm_ = NotedPid(Read(pids));
            auto managed = [&] {
                return Output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
            };
            if (WaitUntil([&] { return managed() || Ended(wm_); }, 30) && managed()) return true;
            trouble_ = "openbox did not take the screen :" + display + (Ended(xvfb_) ? " (Xvfb ended)" : "") +
                       (Ended(wm_) ? ", it ended: " : ", it runs: ") + Read(log);
            if (!Ended(wm_)) break;
        }
        return false;
    }
    // Why Start failed.
    const std::string& Trouble() const { return trouble_; }
    // A process of the desk ended: it has the seconds given to end by itself,
    // then it is told to, then killed. The processes were started by a shell
    // that has ended: ours to end, not to wait for.
    static void End(pid_t pid, int seconds = 5) {
        if (pid <= 0) return;
        if (!WaitUntil([&] { return Ended(pid); }, seconds)) Signal(pid, SIGTERM);
        if (!WaitUntil([&] { return Ended(pid); }, 5)) Signal(pid, SIGKILL);
    }
    // The display server dies as a crashed one does.
    // A killed server leaves its socket in /tmp/.X11-unix: removed once the
    // server has ended, while nothing answers on it (no other server has
    // taken the display since).
    void KillDisplay() {
        if (xvfb_ <= 0) return;
        Signal(xvfb_, SIGKILL);
        if (!WaitUntil([&] { return Ended(xvfb_); }, 10)) return;
        const std::string socketPath = "/tmp/.X11-unix/X" + display_;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return;
        const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        const bool stale = !answered && errno == ECONNREFUSED;
        close(fd);
        if (stale) std::remove(SysDiskPath(socketPath.c_str()).c_str());
        const std::string lock = "/tmp/.X" + display_ + "-lock";
        if (std::atoi(Read(lock).c_str()) == xvfb_) std::remove(SysDiskPath(lock.c_str()).c_str());
    }
    void Stop() {
        Signal(wm_, SIGTERM);
        End(wm_);
        Signal(xvfb_, SIGTERM);
        End(xvfb_);
        wm_ = xvfb_ = 0;
    }
    const std::string& Env() const { return env_; }
    std::string Output(const std::string& command) const {
        const std::string out = scratch_ + "/desk-out.txt";
        Shell((env_ + command + " > '" + out + "' 2>/dev/null").c_str());
        return Read(out);
    }
    void Do(const std::string& command) const { Shell((env_ + command + " > /dev/null 2>&1").c_str()); }
    // A click and keys (one or more, as xdotool names them) with time after
    // them for the program to act, for what cannot be seen from outside.
    void Click(int x, int y) const {
        Press(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    void Key(const std::string& keys) const {
        Press(keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A click and keys as they are sent. The program takes its input in
    // the order sent: an action that opens a window waits for the window
    // before it sends more.
    void Press(int x, int y) const {
        Do("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    void Press(const std::string& keys) const { Do("xdotool key " + keys); }
    // The program's visible windows, menus included, as the ids xdotool gives.
    std::vector<std::string> Ids() const { return Lines(Output("xdotool search --onlyvisible --class QRX6483")); }
    // The lines of a command's output that are not empty.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> all;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string one = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (!one.empty()) all.push_back(one);
        }
        return all;
    }
    // A menu of the menu bar chosen with keys: the title clicked, the keys
    // sent once its menu is up (a new window of the program that the window
    // manager does not frame, taller than a tooltip), the menu waited for
    // to go. Whether it came and went.
    bool Menu(int x, int y, const std::string& keys) const {
        const std::vector<std::string> before = Ids();
        Press(x, y);
        std::string menu;
        WaitUntil(
            [&] {
                for (const std::string& id : Ids()) {
                    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
                    const std::string info = Output("xwininfo -id " + id);
                    const size_t h = info.find("Height:");
                    if (info.find("Override Redirect State: yes") != std::string::npos && h != std::string::npos &&
                        std::atoi(info.c_str() + h + 7) > 40)
                        menu = id;
                }
                return !menu.empty();
            },
            20, 50);
        if (menu.empty()) return false;
        Press(keys);
        return Gone(menu, 20);
    }
    // The program's visible windows (its class; the start-up window has no
    // title to be found by): id, title and place.
    struct Window {
        std::string id, title;
        WindowBox box;
    };
    std::vector<Window> Windows() const {
        std::vector<Window> all;
        for (const std::string& id : Ids()) {
            Window w;
            w.id = id;
            w.title = Output("xdotool getwindowname " + id);
            while (!w.title.empty() && w.title.back() == '\n') w.title.pop_back();
            w.box = Box(id);
            if (w.box.width > 1 && w.box.height > 1) all.push_back(w);
        }
        return all;
    }
    // Where a window is on the screen, as xwininfo gives it.
    WindowBox Box(const std::string& id) const {
        const std::string info = Output("xwininfo -id " + id);
        auto field = [&](const char* name) {
            const size_t f = info.find(name);
            return f == std::string::npos ? -1 : std::atoi(info.c_str() + f + std::strlen(name));
        };
        return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"),
                true};
    }
    // The start-up window (no title of its own) closed with OK at the middle
    // of its foot until the program has said it is ready (ready says whether
    // it has). OK stays dimmed until the start-up is done: a click before
    // is clicked again while the window stays.
    bool PassStartWindow(const std::function<bool()>& ready, int seconds = 120) const {
        std::string startId;
        return WaitUntil(
            [&] {
                if (ready()) return true;
                Window start;
                for (const Window& w : Windows())
                    if (startId.empty() ? w.title.find(".qrx") == std::string::npos : w.id == startId) start = w;
                if (!start.box.found) return false;
                startId = start.id;
                Press(start.box.x + start.box.width / 2, start.box.y + start.box.height - 18);
                return WaitUntil([&] { return ready() || Gone(startId, 0); }, 1) && ready();
            },
            seconds);
    }
    // The first window whose title holds the text (or any window when the
    // text is empty), but for one, waited for up to the seconds given. A
    // window is found once it stays where it is: the window manager and the
    // program place a new one after it is mapped. With framed, once the
    // window manager has framed it too.
    Window Find(const std::string& text, int seconds, const std::string& besides = "", bool framed = false) const {
        Window found;
        WaitUntil(
            [&] {
                for (const Window& w : Windows()) {
                    if (w.title.find(text) == std::string::npos || w.id == besides) continue;
                    if (framed && Output("xprop -id " + w.id + " _NET_FRAME_EXTENTS").find('=') == std::string::npos)
                        return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    const WindowBox b = Box(w.id);
                    if (b.x != w.box.x || b.y != w.box.y || b.width != w.box.width || b.height != w.box.height)
                        return false;
                    found = w;
                    return true;
                }
                return false;
            },
            seconds, 100);
        return found;
    }
    bool Gone(const std::string& id, int seconds) const {
        return WaitUntil(
            [&] {
                const std::vector<std::string> ids = Ids();
                return std::find(ids.begin(), ids.end(), id) == ids.end();
            },
            seconds, 100);
    }
    // What one window shows, as a picture (a copy kept with the pictures to look at).
    bool Shot(const std::string& id, const std::string& name, Picture* picture) const {
        const std::string xwd = scratch_ + "/window.xwd", png = scratch_ + "/window.png";
        std::remove(SysDiskPath(png.c_str()).c_str());
        if (Shell((env_ + "xwd -silent -id " + id + " -out '" + xwd + "' && /usr/bin/python3 '" + Cp1251Path(QRX_SHELL_TEST_DIR, "/xwd2png.py") + "' '" + xwd + "' '" + png + "'")
                            .c_str()) != 0)
            return false;
        KeepToLookAt(png, name);
        return picture->Load(png);
    }
    static std::string Read(const std::string& path) {
        std::string s;
        SysReadWholeFile(path.c_str(), &s, 0);
        return s;
    }
    // The whole screen as the frame buffer holds it (Start with a folder).
    bool Screen(const std::string& name, Picture* picture) const {
        const std::string xwd = scratch_ + "/screen.xwd", png = scratch_ + "/screen.png";
        std::remove(SysDiskPath(png.c_str()).c_str());
        if (fbDir_.empty() || Shell(("cp '" + fbDir_ + "/Xvfb_screen0' '" + xwd + "' && /usr/bin/python3 '" + Cp1251Path(QRX_SHELL_TEST_DIR, "/xwd2png.py") + "' '" + xwd + "' '" + png + "'")
                                              .c_str()) != 0)
            return false;
        KeepToLookAt(png, name);
        return picture->Load(png);
    }
    // The window manager's stacking of the client windows, bottom first, as
    // the decimal ids xdotool gives.
    std::vector<std::string> Stacking() const {
        std::vector<std::string> ids;
        const std::string text = Output("xprop -root _NET_CLIENT_LIST_STACKING");
        for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
            ids.push_back(std::to_string(std::strtoul(text.c_str() + at, nullptr, 16)));
        return ids;
    }
    // The share of a window's own area that no window stacked above it
    // covers (but those passed over), frames included, from the window
    // manager's stacking and the X server's geometry.
    double Uncovered(const std::string& id, const std::vector<std::string>& passedOver = {}) const {
        const std::vector<std::string> order = Stacking();
        const WindowBox w = Box(id);
        if (w.width <= 0 || w.height <= 0) return 0.0;
        std::vector<char> covered(static_cast<size_t>(w.width) * w.height, 0);
        bool above = false;
        for (const std::string& other : order) {
            if (other == id) {
                above = true;
                continue;
            }
            if (!above || std::find(passedOver.begin(), passedOver.end(), other) != passedOver.end() ||
                Output("xwininfo -id " + other).find("IsViewable") == std::string::npos)
                continue;
            WindowBox b = Box(other);
            const std::string extents = Output("xprop -id " + other + " _NET_FRAME_EXTENTS");
            int left = 0, right = 0, top = 0, bottom = 0;
            if (const size_t eq = extents.find('='); eq != std::string::npos)
                std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
            b.x -= left;
            b.y -= top;
            b.width += left + right;
            b.height += top + bottom;
            for (int y = std::max(b.y, w.y); y < std::min(b.y + b.height, w.y + w.height); ++y)
                for (int x = std::max(b.x, w.x); x < std::min(b.x + b.width, w.x + w.width); ++x)
                    covered[static_cast<size_t>(y - w.y) * w.width + (x - w.x)] = 1;
        }
        return 1.0 - static_cast<double>(std::count(covered.begin(), covered.end(), 1)) / covered.size();
    }
    // The visible windows of a process, as the ids xdotool gives.
    std::vector<std::string> WindowsOf(pid_t pid) const {
        return Lines(Output("xdotool search --onlyvisible --pid " + std::to_string(pid)));
    }
    // Where a window lies in the stacking, -1 when it is not there.
    int StackPlace(const std::string& id) const {
        const std::vector<std::string> order = Stacking();
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == id) return static_cast<int>(i);
        return -1;
    }
    // Another application's window (xlogo) at the screen's bottom right: its
    // id, empty when it did not come; its process id in the file.
    std::string OtherApplication(const std::string& pidFile) const {
        if (Shell((env_ + "xlogo -geometry 200x200+1060+800 > /dev/null 2>&1 & echo $! > '" + pidFile + "'")
                            .c_str()) != 0)
            return "";
        NotedPid(Read(pidFile));
        const std::string ids = Output("xdotool search --sync --class xlogo");
        return ids.substr(0, ids.find('\n'));
    }
    std::string Active() const {
        std::string id = Output("xdotool getactivewindow");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }
    // Keys to a window once it has the focus: a window just mapped gets it
    // from the window manager a moment later, and keys before go elsewhere.
    void KeysTo(const Window& w, const std::string& keys) const {
        WaitUntil([&] { return Active() == w.id; }, 10);
        Press(keys);
    }
    // The top of a window's frame on the screen: its client's top less the
    // frame the window manager put above it.
    int FrameTop(const std::string& id) const {
        const std::string info = Output("xwininfo -id " + id);
        const size_t at = info.find("Absolute upper-left Y:");
        const int y = at == std::string::npos ? -100000 : std::atoi(info.c_str() + at + 22);
        const std::string extents = Output("xprop -id " + id + " _NET_FRAME_EXTENTS");
        const size_t eq = extents.find('=');
        int left = 0, right = 0, top = 0, bottom = 0;
        if (eq != std::string::npos) std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
        return y - top;
    }

private:
    std::string scratch_, env_, fbDir_, trouble_;
    pid_t xvfb_ = 0, wm_ = 0;
    std::string display_;
};

// The first tool of a desk test that is not installed, NULL when all are.
inline const char* MissingDeskTool() {
    for (const char* tool : {"Xvfb", "openbox", "xwininfo", "xdotool", "xwd"})
        if (Shell((std::string("command -v ") + tool + " > /dev/null").c_str()) != 0) return tool;
    return nullptr;
}

// What a program under test writes to its console file: how often a text
// stands in it, waited for.
struct ConsoleFile {
    std::string path;
    size_t Said(const std::string& text) const {
        const std::string all = Desktop::Read(path);
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    bool WaitSaid(const std::string& text, size_t count, int seconds) const {
        return WaitUntil([&] { return Said(text) >= count; }, seconds);
    }
    std::string All() const { return Desktop::Read(path); }
};

// A run protocol's text as the report viewer reads it (an encoded one
// decoded), from the offset given on.
inline std::string ProtocolText(const std::string& path, size_t from = 0) {
    std::string lines;
    SysReadWholeFile(path.c_str(), &lines, 1);
    if (IsEncodedFile(path.c_str()) == 1) {
        char* body = lines.data();
        UnscrambleLine(body);
        lines = body;
    }
    return from < lines.size() ? lines.substr(from) : std::string();
}

// A dielectric hold under way on the unit whose counters the file mirrors,
// waited for: a switch-on in the dielectric-strength mode that has stood
// longer than the seconds given (an insulation reading's switch-on, however
// slowly the program runs, is not one). The switch-ons counted at its start,
// 0 when none came.
inline uint64_t WaitForAHold(const std::string& counters, double stood, double seconds) {
    uint64_t ons = 0, held = 0;
    auto since = std::chrono::steady_clock::now();
    WaitUntil(
        [&] {
            const Vq6483CountersFile c = Vq6483CountersFile::Read(SysDiskPath(counters.c_str()));
            const uint64_t now = c.counters[VQ6483SIM_HV_ONS];
            if (!c.counters[VQ6483SIM_HV_PRIZ] || now != ons) {
                ons = now;
                since = std::chrono::steady_clock::now();
                return false;
            }
            if (std::chrono::steady_clock::now() - since < std::chrono::duration<double>(stood)) return false;
            held = now;
            return true;
        },
        seconds, 20);
    return held;
}

// True once the process has ended, within the seconds given.
inline bool EndsWithin(pid_t pid, int seconds) { return WaitUntil([&] { return Ended(pid); }, seconds); }
