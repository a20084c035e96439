// Instruments for the hardware tests, on a free loopback port or on the
// master side of a pseudo-terminal. A peer reads program messages line by
// line, splits them at ';' into commands and answers the queries among
// them in one line, joined by ';' as SCPI instruments do.
//
// Bu6483lPeer plays the control unit: identification, lamp channels,
// buttons and their service requests (the status byte raises RQS while a
// button event waits and the events are enabled; STATID? hands the events
// out one by one, 0 when none is left).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LinePeer {
public:
    // The answer to one command: true with the answer for a query, false
    // for a command that answers nothing.
    using Handler = std::function<bool(const std::string& command, std::string& answer)>;

    virtual ~LinePeer();
    // The commands received so far, one per entry.
    std::vector<std::string> Received();
    void ClearReceived();

protected:
    void Serve(int fd);  // until the peer stops or the other side goes
    void SetHandler(Handler h) { handler_ = std::move(h); }
    void Stop();
    std::atomic<bool> stop_{false};
    std::mutex mu_;

private:
    Handler handler_;
    std::vector<std::string> received_;
};

// Accepts every connection on a free loopback port.
class TcpPeer : public LinePeer {
public:
    TcpPeer();
    ~TcpPeer() override;
    uint16_t Port() const { return port_; }
    std::string Resource() const;  // "TCPIP0::127.0.0.1::<port>::SOCKET"

protected:
    void Start(Handler h);
    // Stops serving (every derived peer calls it first in its destructor).
    void Shutdown();

private:
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread accept_;
    std::vector<std::thread> clients_;
    std::vector<int> fds_;
};

// The master side of a pseudo-terminal pair; the slave is the port under
// test.
class PtyPeer : public LinePeer {
public:
    PtyPeer();
    ~PtyPeer() override;
    const std::string& SlavePath() const { return slave_; }
    // Starts answering with the handler (else the test speaks itself).
    void Start(Handler h);
    void Write(const std::string& bytes);
    // Up to want bytes, waiting at most ms in all (only without a handler).
    std::string Read(size_t want, int ms);

private:
    int master_ = -1;
    std::string slave_;
    std::thread serve_;
};

// A KORVANT module answering identification and its location queries.
class KorvantPtyPeer : public PtyPeer {
public:
    KorvantPtyPeer(std::string idn, std::string place, int addrId, int switchId);
};

class Bu6483lPeer : public TcpPeer {
public:
    explicit Bu6483lPeer(std::string idn = "KORVANT,BU6483L,SN0007,2.05", int nChans = 8,
                         int nButtons = 4);
    ~Bu6483lPeer() override;
    int Chan(int k);  // 1-based
    void Press(int button);   // 0-based: latches the state and queues an event
    void Release(int button);
    // A service request with no event behind it.
    void RaiseEmptyRequest();
    int Sre();
    uint32_t EventMask();
    int StatIdQueries();
    // The identification answer comes that late (to keep an opening busy).
    void SetIdnDelay(int ms) { idnDelayMs_ = ms; }
    // While silent the unit takes commands and answers no query.
    void SetSilent(bool silent) { silent_ = silent; }
    // When each identification query came.
    std::vector<std::chrono::steady_clock::time_point> IdnTimes();

private:
    bool Handle(const std::string& c, std::string& a);
    std::string idn_;
    std::vector<int> chans_, buttons_;
    std::deque<uint32_t> events_;
    bool empty_ = false;
    int sre_ = 0, ese_ = 0, statIds_ = 0;
    uint32_t mask_ = 0;
    std::atomic<int> idnDelayMs_{0};
    std::atomic<bool> silent_{false};
    std::vector<std::chrono::steady_clock::time_point> idnTimes_;
};
