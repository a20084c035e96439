/*
 * Plays a small SCPI instrument inside the test process. One thread accepts connections, and each
 * connection gets a thread running Serve, which cuts the incoming bytes into lines, records them
 * and answers. While these threads run, mu_ guards the recorded lines and the lists of threads and
 * sockets; the status byte and flags are atomics shared by all connections.
 */
#include "scpi_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

const std::string ScpiPeer::kIdn = "KORVANT,VQPEER,SN0042,1.07";
// The length is given because the data holds a zero byte, where a plain C string would end.
const std::string ScpiPeer::kBlockData = std::string("AB\nCD\n\0EF\n", 10);

namespace {

int ListenLoopback(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(a.sin_port);
    return fd;
}

void SendAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a signal that would end the test process.
        ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

ScpiPeer::ScpiPeer() {
    listenFd_ = ListenLoopback(port_);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScpiPeer::~ScpiPeer() {
    stop_ = true;
    // Wakes the blocked accept. Joining that thread first means that no client can be added during
    // the cleanup below.
    shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    close(listenFd_);
    std::vector<std::thread> clients;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : clientFds_) shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined without the lock, because Serve needs mu_ to record
        // a line and could otherwise never finish.
        clients.swap(clients_);
    }
    for (auto& t : clients) t.join();
    for (int fd : clientFds_) close(fd);
}

std::string ScpiPeer::Resource() const {
    return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

std::vector<std::string> ScpiPeer::Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

void ScpiPeer::AcceptLoop() {
    while (!stop_) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        clientFds_.push_back(fd);
        clients_.emplace_back([this, fd] { Serve(fd); });
    }
}

void ScpiPeer::Serve(int fd) {
    std::string buf;
    char chunk[1024];
    while (!stop_) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // One read may bring several lines or part of one; an unfinished line waits in buf for
        // more bytes.
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            {
                std::lock_guard<std::mutex> lock(mu_);
                received_.push_back(line);
            }
            if (line == "*IDN?") SendAll(fd, kIdn + "\n");
            else if (line == "*STB?") {
                // exchange clears the flag as it reads it, so only one answer is delayed.
                if (lagStb_.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
                SendAll(fd, std::to_string(stb_.load()) + "\n");
            } else if (line == "STBLAG") lagStb_ = true;
            else if (line == "*CLS") stb_ = 0;
            else if (line == "PRESS") stb_ = 0x60;
            else if (line == "BLOCK?") SendAll(fd, "#210" + kBlockData + "\n");
            else if (line == "SLOW?") {
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                SendAll(fd, "LATE\n");
            } else if (line.rfind("ECHO? ", 0) == 0) SendAll(fd, line.substr(6) + "\n");
            else if (line == "LIST?") SendAll(fd, "1;0x20;-3;0\n");
            else if (line == "MEAS?") SendAll(fd, "1.25E+01,-3.5\n");
        }
    }
}

uint16_t UnusedPort() {
    uint16_t port = 0;
    int fd = ListenLoopback(port);
    // Closing the socket frees the port, so a connection to it should be refused.
    close(fd);
    return port;
}
