// A CUPS server of the test's own: cupsd started on a private socket with a
// configuration, spool and log folder of its own, so no system queue or
// setting is touched; its queues added with lpadmin; and a receipt
// printer on a loopback port (AppSocket, as network receipt printers speak)
// that keeps the bytes of every job it is sent.
#pragma once
#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace cupstest {

inline bool Executable(const char *path) { return access(path, X_OK) == 0; }

inline std::string Quote(const std::string &s) { return "'" + s + "'"; }

inline std::string ReadFile(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Server {
 public:
  // Starts cupsd in a new folder of /tmp, removed when it ends; false with
  // why() when it cannot. Run as root, cupsd runs its filters as user lp,
  // which must read the spool and the queues' drivers there: the checkout,
  // with the build folder and the test's own temporary folder in it, may
  // lie where lp cannot look (under /root, in a home folder of mode 700).
  bool Start() {
    std::string name = "/tmp/qrx-cupsd-XXXXXX";
    if (!mkdtemp(name.data())) return Fail("no temporary folder for cupsd: " + name);
    dir_ = name;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    for (const char *sub : {"spool/temp", "log", "cache", "state", "out"}) std::filesystem::create_directories(dir_ / sub);
    socket_ = (dir_ / "cups.sock").string();
    if (socket_.size() >= sizeof(sockaddr_un{}.sun_path)) return Fail("the socket path is too long: " + socket_);
    const std::string d = dir_.string();
    std::ofstream(dir_ / "cups-files.conf") << "FileDevice Yes\nPrintcap " << d << "/printcap\nServerRoot " << d
                                            << "\nStateDir " << d << "/state\nCacheDir " << d
                                            << "/cache\nRequestRoot " << d << "/spool\nTempDir " << d
                                            << "/spool/temp\nAccessLog " << d << "/log/access_log\nErrorLog " << d
                                            << "/log/error_log\nPageLog " << d << "/log/page_log\nSandboxing relaxed\n";
    std::ofstream(dir_ / "cupsd.conf") << "Listen " << socket_
                                       << "\nBrowsing Off\nWebInterface No\nLogLevel info\n"
                                          "<Policy default>\n<Limit All>\nOrder Allow,Deny\nAllow all\n</Limit>\n"
                                          "</Policy>\n<Location />\nOrder Allow,Deny\nAllow all\n</Location>\n";
    const std::string conf = (dir_ / "cupsd.conf").string(), files = (dir_ / "cups-files.conf").string();
    const char *argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    if (posix_spawn(&pid_, "/usr/sbin/cupsd", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
      return Fail("cupsd does not start");
    // The clients of this process (Qt's printing, the receipt jobs, lpadmin) ask this server.
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    // The client library keeps the server it asked first (an earlier test's,
    // or the system's): it reads the setting anew.
    cupsSetServer(nullptr);
    for (int i = 0; i < 100; ++i) {
      // lpstat answers 0 also when it says the scheduler is not running;
      // what it says is read in its own words, whatever the locale
      if (Run("LC_ALL=C LANGUAGE= lpstat -r 2>/dev/null | grep -q 'scheduler is running'")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Fail("cupsd does not answer: " + ReadFile(dir_ / "log/error_log"));
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // A queue for the device URI, with the PPD when given (a raw queue without).
  bool AddQueue(const std::string &name, const std::string &uri, const std::string &ppd = std::string()) {
    // By its full path: /usr/sbin is not on an ordinary user's PATH.
    std::string cmd = "/usr/sbin/lpadmin -p " + name + " -E -v " + Quote(uri) + (ppd.empty() ? "" : " -P " + Quote(ppd));
    return Run(cmd + " >/dev/null 2>&1") || Fail("lpadmin cannot add " + name);
  }
  // Until no job is left pending or printing; false after the time.
  bool AllJobsDone(int seconds = 60) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Run("test -z \"$(lpstat -W not-completed -o 2>/dev/null)\"")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::filesystem::path Out(const std::string &name) const { return dir_ / "out" / name; }
  std::string Log() const { return ReadFile(dir_ / "log/error_log"); }
  const std::string &why() const { return why_; }

 private:
  bool Run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }
  bool Fail(const std::string &why) {
    why_ = why;
    return false;
  }
  std::filesystem::path dir_;
  std::string socket_, why_;
  pid_t pid_ = -1;
};

// A receipt printer on a free loopback port: every connection is one job,
// kept whole as it arrived.
class ReceiptPrinter {
 public:
  ReceiptPrinter() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ReceiptPrinter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  int port() const { return port_; }
  std::vector<std::string> Jobs() {
    std::lock_guard<std::mutex> hold(lock_);
    return jobs_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      std::string job;
      char buf[4096];
      for (;;) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) {
          if (stop_) break;
          continue;
        }
        ssize_t got = read(c, buf, sizeof buf);
        if (got <= 0) break;
        job.append(buf, static_cast<size_t>(got));
      }
      close(c);
      std::lock_guard<std::mutex> hold(lock_);
      jobs_.push_back(job);
    }
  }
  int listen_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> jobs_;
};

}  // namespace cupstest
