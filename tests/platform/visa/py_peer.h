// The instrument of visa_peer.py, run as a child process for a test: a
// peer no one here wrote against the layer's own code. The test steers it
// through the child's standard input.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class PyPeer {
public:
    // Arguments after the script's name ("--unit", "--family", "6", ...).
    explicit PyPeer(const std::vector<std::string>& args = {});
    // Another peer script of the same shape (first line "PORT <n>" or "PTY <path>").
    PyPeer(const char* script, const std::vector<std::string>& args);
    ~PyPeer();
    PyPeer(const PyPeer&) = delete;
    PyPeer& operator=(const PyPeer&) = delete;

    bool Started() const { return port_ != 0 || !pty_.empty(); }
    uint16_t Port() const { return port_; }
    const std::string& PtyPath() const { return pty_; }
    // "TCPIP0::127.0.0.1::<port>::SOCKET", or "[::1]" for an IPv6 peer.
    std::string Resource() const;
    // One steering line; the peer's reply without "ok".
    std::string Control(const std::string& line);
    // The program messages the peer received, in order.
    std::vector<std::string> Received();

private:
    std::string ReadLine(int ms);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_, pty_;
    uint16_t port_ = 0;
    bool v6_ = false;
};
