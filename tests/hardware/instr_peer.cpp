/*
 * Plays instruments on background threads: bytes from a socket or a pseudo-terminal are cut into
 * lines and commands, logged, and passed to a handler whose answers go back as one line. A TCP
 * peer runs one Serve thread per accepted connection, a pseudo-terminal peer a single one once
 * started. The handler runs with mu_ held, the same mutex that guards the log and the control
 * unit's state, so it must not lock it again. It has to be set before a thread starts, and the
 * threads have to be joined before anything they use is destroyed.
 */
#include "instr_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

// Loops because one call may take only part of the bytes. A failure drops the rest silently, and
// MSG_NOSIGNAL keeps a client that has gone from killing the test process with SIGPIPE.
void SendAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        // The master of a pseudo-terminal is no socket: send fails with ENOTSOCK and write takes
        // over the same bytes before n is judged.
        if (n < 0 && errno == ENOTSOCK) n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Spaces around a command and a trailing CR are cut and empty pieces dropped: " *IDN? ;;CHANS?\r"
// gives "*IDN?" and "CHANS?".
std::vector<std::string> SplitCommands(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    // After a final ';' at equals the size, which substr still accepts; the empty piece is dropped
    // and the loop ends.
    while (at <= line.size()) {
        size_t e = line.find(';', at);
        std::string c = line.substr(at, e == std::string::npos ? std::string::npos : e - at);
        while (!c.empty() && c.front() == ' ') c.erase(0, 1);
        while (!c.empty() && (c.back() == ' ' || c.back() == '\r')) c.pop_back();
        if (!c.empty()) out.push_back(c);
        if (e == std::string::npos) break;
        at = e + 1;
    }
    return out;
}

}  // namespace

LinePeer::~LinePeer() = default;

std::vector<std::string> LinePeer::Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

void LinePeer::ClearReceived() {
    std::lock_guard<std::mutex> lock(mu_);
    received_.clear();
}

// Only sets the flag; an idle Serve sees it when its 50 ms poll runs out. Joining the thread is
// left to the caller.
void LinePeer::Stop() { stop_ = true; }

// buf belongs to one call, so each connection keeps its own unfinished line between reads.
void LinePeer::Serve(int fd) {
    std::string buf;
    char chunk[512];
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 50);
        if (r < 0) return;
        if (r == 0) continue;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR)) {
                // A pseudo-terminal whose slave is closed hangs up until it is
                // opened again.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            continue;
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        // End of file: the other side closed the connection, and an unfinished line in buf is
        // dropped.
        if (n == 0) return;
        if (n < 0) {
            // On Linux a master reads EIO while no one has the slave open, so this is waited out
            // rather than taken as the end.
            if (errno == EIO || errno == EAGAIN || errno == EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            return;
        }
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // A read may bring several lines or part of one: "A?\nB" handles "A?" and leaves "B" for
        // the next read.
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            std::string answers;
            bool any = false;
            {
                // Held for the whole line, so a test sees all of its commands logged or none. It
                // is released before sending, so a slow reader does not block the accessors.
                std::lock_guard<std::mutex> lock(mu_);
                for (const std::string& c : SplitCommands(line)) {
                    received_.push_back(c);
                    std::string a;
                    if (handler_ && handler_(c, a)) {
                        // any is kept apart from the text because an empty answer counts too: an
                        // empty one followed by "1" gives ";1".
                        if (any) answers += ";";
                        answers += a;
                        any = true;
                    }
                }
            }
            if (any) SendAll(fd, answers + "\n");
        }
    }
}

// ---- TCP ------------------------------------------------------------------------------

TcpPeer::TcpPeer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in a is still 0, so the kernel picks a free one; getsockname then writes it back
    // into a.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("bind");
    port_ = ntohs(a.sin_port);
}

void TcpPeer::Start(Handler h) {
    SetHandler(std::move(h));
    accept_ = std::thread([this] {
        while (!stop_) {
            // Blocks without a time-out; the shutdown of listenFd_ in Shutdown makes it fail,
            // which ends the thread.
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(mu_);
            fds_.push_back(fd);
            clients_.emplace_back([this, fd] { Serve(fd); });
        }
    });
}

TcpPeer::~TcpPeer() { Shutdown(); }

// Runs twice for a derived peer, from its own destructor and from this class's; listenFd_ at -1
// makes the second call do nothing.
void TcpPeer::Shutdown() {
    if (listenFd_ < 0) return;
    Stop();
    shutdown(listenFd_, SHUT_RDWR);
    // Joined before the clients are collected, so that no connection can be added afterwards.
    if (accept_.joinable()) accept_.join();
    close(listenFd_);
    std::vector<std::thread> clients;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : fds_) shutdown(fd, SHUT_RDWR);
        // Swapped out so that the joins run without mu_: a Serve thread may still need it to
        // finish a line, and joining under the lock would deadlock.
        clients.swap(clients_);
    }
    for (auto& t : clients) t.join();
    // Closed only after the joins, so no thread is left using a descriptor whose number could be
    // given out again.
    for (int fd : fds_) close(fd);
    fds_.clear();
    listenFd_ = -1;
}

std::string TcpPeer::Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

// ---- pseudo-terminal --------------------------------------------------------------------

PtyPeer::PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("posix_openpt");
    slave_ = ptsname(master_);
    // Raw on the master side too, so that nothing is echoed or translated.
    int slave = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
}

PtyPeer::~PtyPeer() {
    Stop();
    // The thread reads master_, so it ends before the close. It is not joinable when Start was
    // never called.
    if (serve_.joinable()) serve_.join();
    close(master_);
}

void PtyPeer::Start(Handler h) {
    SetHandler(std::move(h));
    serve_ = std::thread([this] { Serve(master_); });
}

void PtyPeer::Write(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("pty write");
}

// The deadline is fixed at the start, so bytes trickling in do not extend it. No more than the
// missing bytes are read, which leaves later ones for the next call; on a time-out the result is
// shorter than want.
std::string PtyPeer::Read(size_t want, int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{master_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[256];
        ssize_t n = read(master_, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

KorvantPtyPeer::KorvantPtyPeer(std::string idn, std::string place, int addrId, int switchId) {
    // Captures copies, not this, so the thread may go on until the base destructor joins it, when
    // this class's part is already gone.
    Start([=](const std::string& c, std::string& a) {
        if (c == "*IDN?") a = idn;
        else if (c == "CONF:PLACEID?") a = place;
        else if (c == "CONF:ADDRID?") a = std::to_string(addrId);
        else if (c == "CONF:SWITCHID?") a = std::to_string(switchId);
        else if (c == "*STB?") a = "0";
        else return false;
        return true;
    });
}

// ---- the control unit ----------------------------------------------------------------------

Bu6483lPeer::~Bu6483lPeer() { Shutdown(); }

Bu6483lPeer::Bu6483lPeer(std::string idn, int nChans, int nButtons)
    : idn_(std::move(idn)), chans_(static_cast<size_t>(nChans)), buttons_(static_cast<size_t>(nButtons)) {
    // Comes last, when all members are initialised, since a client may reach Handle at once.
    Start([this](const std::string& c, std::string& a) { return Handle(c, a); });
}

namespace {

std::string Join(const std::vector<int>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

bool Starts(const std::string& s, const char* prefix, std::string* rest = nullptr) {
    size_t n = std::char_traits<char>::length(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    if (rest) *rest = s.substr(n);
    return true;
}

}  // namespace

// Called with mu_ held.
bool Bu6483lPeer::Handle(const std::string& c, std::string& a) {
    std::string rest;
    // Serve has logged the query already, but it changes no state here; commands without '?' still
    // take effect.
    if (silent_ && !c.empty() && c.back() == '?') return false;
    if (c == "*IDN?") {
        // Noted before the delay, so the delay does not shift it. The sleep holds mu_, so other
        // connections and the accessors wait as well.
        idnTimes_.push_back(std::chrono::steady_clock::now());
        if (idnDelayMs_) std::this_thread::sleep_for(std::chrono::milliseconds(idnDelayMs_));
        a = idn_;
    } else if (c == "NCHANS?") a = std::to_string(chans_.size());
    else if (c == "NBUTTONS?") a = std::to_string(buttons_.size());
    else if (c == "CHANS?") a = Join(chans_);
    else if (c == "BUTTONS?") a = Join(buttons_);
    else if (c == "*STB?") {
        // Needs both enable bits and something waiting; the answer is then 96. Reading it clears
        // nothing, only STATID? does.
        bool wait = (sre_ & 0x20) && (ese_ & 0x40) && (!events_.empty() || empty_);
        a = std::to_string(wait ? 0x60 : 0);
    } else if (c == "STATID?") {
        ++statIds_;
        uint32_t e = 0;
        if (!events_.empty()) {
            e = events_.front();
            events_.pop_front();
        } else {
            // Only an answer of 0 ends an empty request; with events 2 and 8 queued the answers
            // are 2, 8, 0.
            empty_ = false;
        }
        a = std::to_string(e);
    } else if (Starts(c, "CHANS ALL,", &rest)) {
        for (int& v : chans_) v = std::atoi(rest.c_str());
        return false;
    } else if (Starts(c, "*SRE ", &rest)) {
        sre_ = std::atoi(rest.c_str());
        return false;
    } else if (Starts(c, "*ESE ", &rest)) {
        ese_ = std::atoi(rest.c_str());
        return false;
    } else if (Starts(c, "BUTTONS:EVENT ", &rest)) {
        // Base 0 takes decimal and hexadecimal alike: "15" and "0x0F" give the same mask.
        mask_ = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 0));
        return false;
    } else if (Starts(c, "BUTTON", &rest) && !rest.empty() && rest.back() == '?') {
        // Numbers count from 1 here: "BUTTON2?" leaves "2?", atoi stops at the '?', and
        // buttons_[1] is answered.
        size_t k = static_cast<size_t>(std::atoi(rest.c_str()));
        a = k >= 1 && k <= buttons_.size() ? std::to_string(buttons_[k - 1]) : "0";
    } else if (Starts(c, "CHAN", &rest) && !rest.empty() && rest.back() == '?') {
        size_t k = static_cast<size_t>(std::atoi(rest.c_str()));
        a = k >= 1 && k <= chans_.size() ? std::to_string(chans_[k - 1]) : "0";
    } else if (Starts(c, "CHAN", &rest)) {
        size_t sp = rest.find(' ');
        size_t k = static_cast<size_t>(std::atoi(rest.c_str()));
        // "CHAN3 1" leaves "3 1": k is 3, the space is at 1, and chans_[2] becomes 1. A number out
        // of range is ignored.
        if (sp != std::string::npos && k >= 1 && k <= chans_.size()) chans_[k - 1] = std::atoi(rest.c_str() + sp + 1);
        return false;
    } else {
        return false;
    }
    return true;
}

int Bu6483lPeer::Chan(int k) {
    std::lock_guard<std::mutex> lock(mu_);
    return k >= 1 && static_cast<size_t>(k) <= chans_.size() ? chans_[k - 1] : -1;
}

void Bu6483lPeer::Press(int button) {
    std::lock_guard<std::mutex> lock(mu_);
    // at() throws for a button that does not exist, before the shift below uses the number.
    buttons_.at(static_cast<size_t>(button)) = 1;
    // Button 2 queues the value 4, if the mask has that bit; otherwise the press shows only in the
    // button state.
    if (mask_ & (1u << button)) events_.push_back(1u << button);
}

// Queues nothing and leaves an event of the earlier press waiting.
void Bu6483lPeer::Release(int button) {
    std::lock_guard<std::mutex> lock(mu_);
    buttons_.at(static_cast<size_t>(button)) = 0;
}

void Bu6483lPeer::RaiseEmptyRequest() {
    std::lock_guard<std::mutex> lock(mu_);
    empty_ = true;
}

int Bu6483lPeer::Sre() {
    std::lock_guard<std::mutex> lock(mu_);
    return sre_;
}

uint32_t Bu6483lPeer::EventMask() {
    std::lock_guard<std::mutex> lock(mu_);
    return mask_;
}

// Counts the answered ones; those that came while the unit was silent are not in it.
int Bu6483lPeer::StatIdQueries() {
    std::lock_guard<std::mutex> lock(mu_);
    return statIds_;
}

std::vector<std::chrono::steady_clock::time_point> Bu6483lPeer::IdnTimes() {
    std::lock_guard<std::mutex> lock(mu_);
    return idnTimes_;
}
