/*
 * Starts a Python script as a child process and talks to it in lines over two pipes. The
 * constructor waits for a first line that gives a port or a pseudo-terminal path; without it
 * Started() stays false. Control then sends a line and takes one reply through ReadLine, and
 * Received builds on Control. Bytes read past a newline stay in buf_ for the next call, so replies
 * are matched to requests by order alone.
 */
#include "py_peer.h"
#include "test_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

PyPeer::PyPeer(const std::vector<std::string>& args) : PyPeer(Utf8Path(QRX_VISA_PEER_PY).c_str(), args) {}

PyPeer::PyPeer(const char* script, const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write
    // end of its own input, it would never see that input close, and the destructor would wait
    // forever.
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    std::vector<std::string> argv = {"python3", script};
    for (const std::string& a : args) {
        argv.push_back(a);
        if (a == "6") v6_ = true;
    }
    std::vector<char*> cargs;
    // These pointers refer to the strings in argv, which must not change from here until the
    // spawn.
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, cargs.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the child's ends closed here, a read reports end of file once the child exits.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (pid_ < 0) return;
    std::string first = ReadLine(15000);
    if (first.rfind("PORT ", 0) == 0) port_ = static_cast<uint16_t>(std::atoi(first.c_str() + 5));
    else if (first.rfind("PTY ", 0) == 0) pty_ = first.substr(4);
}

PyPeer::~PyPeer() {
    // The peer ends when its input closes.
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
}

std::string PyPeer::Resource() const {
    return std::string("TCPIP0::") + (v6_ ? "[::1]" : "127.0.0.1") + "::" + std::to_string(port_) + "::SOCKET";
}

std::string PyPeer::ReadLine(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return line;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{out_, POLLIN, 0};
        // The deadline covers the whole line, not each read. On a time-out the part already
        // received stays in buf_.
        if (left <= 0 || poll(&p, 1, left) <= 0) return {};
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) return {};
        buf_.append(chunk, static_cast<size_t>(n));
    }
}

std::string PyPeer::Control(const std::string& line) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "(peer gone)";
    std::string reply = ReadLine(10000);
    // "ok 4" gives "4", and a bare "ok" gives an empty string.
    return reply.size() >= 3 ? reply.substr(3) : reply == "ok" ? "" : "(no reply)";
}

std::vector<std::string> PyPeer::Received() {
    std::string all = Control("rx");
    std::vector<std::string> out;
    size_t start = 0;
    while (!all.empty()) {
        size_t bar = all.find('|', start);
        // "a|b" becomes two entries, and an empty reply gives none.
        out.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}
