// A SCPI instrument on a free loopback port, for the VISA tests. It takes
// every connection made to it and answers line by line:
//   *IDN?          "KORVANT,VQPEER,SN0042,1.07"
//   *STB?          the status byte in decimal
//   *CLS           clears the status byte
//   STBLAG         the next status byte answer comes 500 ms late
//   PRESS          raises a service request: status byte 0x60 (RQS + ESB)
//   BLOCK?         a definite-length block "#210" + 10 bytes with LF inside
//   SLOW?          "LATE", 800 ms later
//   ECHO? <text>   "<text>"
//   LIST?          "1;0x20;-3;0"
//   MEAS?          "1.25E+01,-3.5"
// Every answer ends with LF; anything else is only recorded.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScpiPeer {
public:
    ScpiPeer();
    ~ScpiPeer();
    ScpiPeer(const ScpiPeer&) = delete;
    ScpiPeer& operator=(const ScpiPeer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Resource() const;
    // The lines received so far, without their terminators.
    std::vector<std::string> Received();
    int StatusByte() const { return stb_; }

    static const std::string kIdn;
    static const std::string kBlockData;

private:
    void AcceptLoop();
    void Serve(int fd);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> stb_{0};
    std::atomic<bool> lagStb_{false};
    std::thread acceptThread_;
    std::mutex mu_;
    std::vector<std::thread> clients_;
    std::vector<int> clientFds_;
    std::vector<std::string> received_;
};

// A loopback port that nobody listens on.
uint16_t UnusedPort();
