// The byte streams behind the sessions: TCP sockets, serial ports and
// usbtmc device files, and where in them one answer ends.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/sys/serial.h"
#include "platform/visa/serialmap.h"
#include "platform/visa/visa_internal.h"

namespace visa_detail {

// ---- helpers -------------------------------------------------------------------------

Deadline::Deadline(uint32_t ms)
    : infinite_(ms == VI_TMO_INFINITE),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite_ ? 0 : ms)) {}

int Deadline::Left() const {
    if (infinite_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

IoSnap Snap(Instr& s) {
    std::lock_guard<std::mutex> lock(s.attrMu);
    IoSnap n{};
    n.tmo = s.tmo;
    n.term = s.termChar;
    n.termCharEn = s.termCharEn;
    bool asrl = s.rsrc.intf == Intf::Asrl;
    n.endInTerm = asrl && s.serial.endIn == VI_ASRL_END_TERMCHAR;
    n.endInLastBit = asrl && s.serial.endIn == VI_ASRL_END_LAST_BIT;
    n.dataBits = s.serial.dataBits;
    n.endOut = asrl ? s.serial.endOut : static_cast<uint16_t>(VI_ASRL_END_NONE);
    return n;
}

MsgScanner::End MsgScanner::Feed(uint8_t b, bool termOn, uint8_t term) {
    started = true;
    if (state == Data) {
        if (--left > 0) return None;
        state = Text;
        elementStart = false;
        if (termOn) return None;  // the answer still ends at its terminator
        Restart();
        return BlockEnd;
    }
    if (termOn && b == term) {
        Restart();
        return TermChar;
    }
    bool separator = b == ',' || b == ';';
    switch (state) {
    case Text:
        if (b == '#' && elementStart && blocks) {
            state = Hash;
            elementStart = false;
        } else {
            elementStart = separator;
        }
        break;
    case Hash:
        if (b >= '1' && b <= '9') {
            digitsLeft = b - '0';
            left = 0;
            state = Digits;
        } else {
            state = Text;
            elementStart = separator;
        }
        break;
    case Digits:
        if (!std::isdigit(b)) {
            state = Text;
            elementStart = separator;
            break;
        }
        left = left * 10 + static_cast<uint64_t>(b - '0');
        if (--digitsLeft > 0) break;
        if (left > 0) {
            state = Data;
        } else {
            state = Text;
            if (!termOn) {
                Restart();
                return BlockEnd;
            }
        }
        break;
    case Data:
        break;
    }
    return None;
}

bool QueryCounter::Feed(uint8_t b, uint8_t term) {
    switch (state) {
    case Data:
        if (--left == 0) state = Text;
        return false;
    case Quote:
        if (b == static_cast<uint8_t>(quote)) state = Text;
        if (b != '\n') return false;
        break;
    case Hash:
        if (b >= '1' && b <= '9') {
            digitsLeft = b - '0';
            left = 0;
            state = Digits;
            return false;
        }
        state = Text;
        break;
    case Digits:
        if (std::isdigit(b)) {
            left = left * 10 + static_cast<uint64_t>(b - '0');
            if (--digitsLeft == 0) state = left > 0 ? Data : Text;
            return false;
        }
        state = Text;
        break;
    case Text:
        break;
    }
    if (b == '\n' || b == term) {
        bool q = query, id = ident;
        *this = QueryCounter{};
        lastIdent = id;
        return q;
    }
    if (unitStart) {
        if (headerLen == 0 && (b == ' ' || b == '\t')) {
        } else if (b == '?') {
            if (headerLen == 4 && std::memcmp(header, "*IDN", 4) == 0) ident = true;
            unitStart = false;
        } else if (b == ' ' || b == '\t' || b == ';' || headerLen == sizeof header) {
            unitStart = false;
        } else {
            header[headerLen++] = static_cast<char>(std::toupper(b));
        }
    }
    if (b == ';') {
        unitStart = true;
        headerLen = 0;
    }
    if (b == '#') state = Hash;
    else if (b == '"' || b == '\'') {
        state = Quote;
        quote = static_cast<char>(b);
    } else if (b == '?') {
        query = true;
    }
    return false;
}

namespace {

using Clock = std::chrono::steady_clock;

void Compact(Instr& s) {
    if (s.inPos == 0) return;
    s.in.erase(0, s.inPos);
    s.inPos = 0;
}

// After a block that ended without the termination character, the
// terminator that instruments still send belongs to that answer.
void ApplyDrop(Instr& s, uint8_t term) {
    if (!s.dropTerm || s.inPos >= s.in.size()) return;
    if (static_cast<uint8_t>(s.in[s.inPos]) == term) ++s.inPos;
    s.dropTerm = false;
}

// How long the answer of a query whose read timed out may still come: as
// long as the read waited, at least a second and at most ten.
Clock::duration LateWindow(uint32_t tmo) {
    uint32_t ms = tmo == VI_TMO_INFINITE ? 10000u : std::clamp<uint32_t>(tmo, 1000u, 10000u);
    return std::chrono::milliseconds(ms);
}

bool AnyForgotten(const Instr& s) {
    return std::any_of(s.expected.begin(), s.expected.end(), [](const Expected& e) { return e.forgotten; });
}

// A scanner at the start of an answer of this kind.
MsgScanner Fresh(bool blocks) {
    MsgScanner sc;
    sc.blocks = blocks;
    return sc;
}

// The kind of the answer the reader takes next.
bool NextBlocks(const Instr& s) {
    for (const Expected& e : s.expected)
        if (!e.forgotten) return e.blocks;
    return true;
}

// One answer from pos on, ended by the termination character as the
// instrument sends it; true with pos after it when it ended in the buffer.
bool ScanAnswer(const std::string& in, size_t& pos, MsgScanner& sc, uint8_t term) {
    while (pos < in.size())
        if (sc.Feed(static_cast<uint8_t>(in[pos++]), true, term) != MsgScanner::None) return true;
    return false;
}

// Drops what has come of forgotten answers. Answers come in the order of
// their queries: those still wanted are stepped over (the first from where
// the reader stands), and the bytes of forgotten ones are taken out.
void Sweep(Instr& s, uint8_t term) {
    ApplyDrop(s, term);
    auto now = Clock::now();
    for (auto it = s.expected.begin(); it != s.expected.end();)
        it = it->forgotten && now > it->until ? s.expected.erase(it) : std::next(it);
    size_t pos = s.inPos;
    bool first = true;
    for (auto it = s.expected.begin(); it != s.expected.end() && pos < s.in.size();) {
        if (!it->forgotten) {
            MsgScanner sc = first && s.rd.started ? s.rd : Fresh(it->blocks);
            first = false;
            if (!ScanAnswer(s.in, pos, sc, term)) return;
            ++it;
            continue;
        }
        size_t start = pos;
        bool ended = ScanAnswer(s.in, pos, it->scan, term);
        s.in.erase(start, pos - start);
        pos = start;
        if (!ended) return;
        it = s.expected.erase(it);
    }
}

enum class Ended { No, TermChar, End };

// Accounts for one byte taken from the stream.
Ended Consume(Instr& s, const IoSnap& snap, uint8_t b) {
    if (!s.rd.started) s.rd.blocks = NextBlocks(s);
    bool termOn = snap.termCharEn || snap.endInTerm;
    MsgScanner::End e = s.rd.Feed(b, termOn, snap.term);
    Ended r = Ended::No;
    if (e == MsgScanner::TermChar) r = snap.termCharEn ? Ended::TermChar : Ended::End;
    else if (e == MsgScanner::BlockEnd) r = Ended::End;
    else if (snap.endInLastBit && snap.dataBits >= 5 && snap.dataBits <= 8 && (b & (1u << (snap.dataBits - 1)))) {
        r = Ended::End;
        s.rd = MsgScanner{};
    }
    if (r == Ended::No) return r;
    for (auto it = s.expected.begin(); it != s.expected.end(); ++it)
        if (!it->forgotten) {
            s.expected.erase(it);
            break;
        }
    if (e == MsgScanner::BlockEnd) {
        s.dropTerm = true;
        ApplyDrop(s, snap.term);
    }
    return r;
}

ViStatus ErrnoStatus(int err, bool socket) {
    switch (err) {
    case ETIMEDOUT: return VI_ERROR_TMO;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN: return socket ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
    default: return VI_ERROR_IO;
    }
}

// Reads what the device has sent, waiting until the deadline.
ViStatus ReadSome(Instr& s, const Deadline& dl) {
    uint8_t buf[4096];
    bool socket = s.rsrc.intf == Intf::Tcpip;
    if (s.rsrc.intf == Intf::Usb) {
        // usbtmc reads block in the driver, bounded by its own time-out.
        int left = dl.Left();
        if (left == 0) return VI_ERROR_TMO;
        unsigned int ms = left < 0 ? 0x7FFFFFFFu : static_cast<unsigned int>(left);
        ioctl(s.fd, USBTMC_IOCTL_SET_TIMEOUT, &ms);
        ssize_t n = read(s.fd, buf, sizeof buf);
        if (n < 0) return ErrnoStatus(errno, false);
        if (n == 0) return VI_ERROR_TMO;
        s.in.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        return VI_SUCCESS;
    }
    for (;;) {
        pollfd p{s.fd, POLLIN, 0};
        int r = poll(&p, 1, dl.Left());
        if (r < 0) {
            if (errno == EINTR) continue;
            return VI_ERROR_IO;
        }
        if (r == 0) return VI_ERROR_TMO;
        ssize_t n = socket ? recv(s.fd, buf, sizeof buf, 0) : read(s.fd, buf, sizeof buf);
        if (n > 0) {
            s.in.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
            return VI_SUCCESS;
        }
        if (n == 0) return socket ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (dl.Passed()) return VI_ERROR_TMO;
            continue;
        }
        return ErrnoStatus(errno, socket);
    }
}

// Waits for input; VI_SUCCESS once bytes for the reader were added.
ViStatus Fill(Instr& s, const IoSnap& snap, const Deadline& dl) {
    for (;;) {
        ViStatus st = ReadSome(s, dl);
        if (st < 0) return st;
        Sweep(s, snap.term);
        if (s.inPos < s.in.size()) return VI_SUCCESS;
    }
}

// Before a query goes out, the answers forgotten earlier come first or are
// given up when their time has passed, so that none of them is taken for
// the new query's answer. A unit that did not answer a query at all costs
// that wait once.
ViStatus AwaitLate(Instr& s, const IoSnap& snap) {
    for (;;) {
        Sweep(s, snap.term);
        bool any = false;
        Clock::time_point until{};
        for (const Expected& e : s.expected)
            if (e.forgotten) {
                until = any ? std::min(until, e.until) : e.until;
                any = true;
            }
        if (!any) return VI_SUCCESS;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1;
        ViStatus st = ReadSome(s, Deadline(static_cast<uint32_t>(std::max<long long>(ms, 1))));
        if (st < 0 && st != VI_ERROR_TMO) return st;
    }
}

// Whether a message written now completes a query.
bool HoldsQuery(const Instr& s, const uint8_t* buf, size_t cnt, uint8_t term, bool addTerm) {
    QueryCounter probe = s.wr;
    bool q = false;
    for (size_t i = 0; i < cnt; ++i) q |= probe.Feed(buf[i], term);
    if (addTerm) q |= probe.Feed(term, term);
    return q;
}

void NoteWritten(Instr& s, uint8_t b, uint8_t term) {
    if (!s.wr.Feed(b, term)) return;
    Expected e;
    e.blocks = !s.wr.lastIdent;
    s.expected.push_back(e);
}

bool ParseStb(const std::string& answer, uint16_t& stb) {
    const char* p = answer.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || v < 0 || v > 255) return false;
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end) return false;
    stb = static_cast<uint16_t>(v);
    return true;
}

ViStatus SendRaw(Instr& s, const Deadline& dl, const uint8_t* buf, size_t cnt, size_t& done) {
    bool socket = s.rsrc.intf == Intf::Tcpip;
    while (done < cnt) {
        if (s.rsrc.intf != Intf::Usb) {
            pollfd p{s.fd, POLLOUT, 0};
            int r = poll(&p, 1, dl.Left());
            if (r < 0) {
                if (errno == EINTR) continue;
                return VI_ERROR_IO;
            }
            if (r == 0) return VI_ERROR_TMO;
            if ((p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLOUT))
                return socket ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
        ssize_t n = socket ? send(s.fd, buf + done, cnt - done, MSG_NOSIGNAL)
                           : write(s.fd, buf + done, cnt - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (dl.Passed()) return VI_ERROR_TMO;
            continue;
        }
        return n < 0 ? ErrnoStatus(errno, socket) : VI_ERROR_IO;
    }
    return VI_SUCCESS;
}

// ---- opening ----------------------------------------------------------------------------

// getaddrinfo on a thread of its own, so that a name server that does not
// answer costs no more than the open time-out. The thread finishes on its
// own after a time-out and frees what it found.
struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = EAI_FAIL;
    addrinfo* list = nullptr;
    ~Lookup() {
        if (list) freeaddrinfo(list);
    }
};

ViStatus Resolve(const std::string& host, const std::string& port, int flags, const Deadline& dl,
                 std::shared_ptr<Lookup>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    auto lk = std::make_shared<Lookup>();
    if (flags & AI_NUMERICHOST) {
        lk->rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &lk->list);
    } else {
        try {
            std::thread([lk, host, port, hints] {
                addrinfo* list = nullptr;
                int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
                std::lock_guard<std::mutex> lock(lk->mu);
                lk->rc = rc;
                lk->list = list;
                lk->done = true;
                lk->cv.notify_all();
            }).detach();
        } catch (...) {
            return VI_ERROR_SYSTEM_ERROR;
        }
        std::unique_lock<std::mutex> lock(lk->mu);
        if (dl.Left() < 0) lk->cv.wait(lock, [&] { return lk->done; });
        else if (!lk->cv.wait_for(lock, std::chrono::milliseconds(dl.Left()), [&] { return lk->done; }))
            return VI_ERROR_RSRC_NFOUND;
    }
    if (lk->rc != 0 || !lk->list) return VI_ERROR_RSRC_NFOUND;
    out = lk;
    return VI_SUCCESS;
}

ViStatus OpenTcp(Instr& s, uint32_t openTimeout) {
    Deadline dl(openTimeout == 0 ? 2000 : openTimeout);
    std::string host = s.rsrc.host;
    int flags = 0;
    in_addr a4;
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
        flags |= AI_NUMERICHOST;
    } else if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        flags |= AI_NUMERICHOST;
    }
    std::shared_ptr<Lookup> found;
    ViStatus st = Resolve(host, std::to_string(s.rsrc.port), flags, dl, found);
    if (st < 0) return st;
    addrinfo* list = found->list;
    st = VI_ERROR_RSRC_NFOUND;
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int r = connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int pr;
            do pr = poll(&p, 1, dl.Left());
            while (pr < 0 && errno == EINTR);
            int err = 0;
            socklen_t len = sizeof err;
            if (pr == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) r = 0;
        }
        if (r == 0) {
            s.fd = fd;
            st = VI_SUCCESS;
            break;
        }
        close(fd);
        if (dl.Passed()) break;
    }
    return st;
}

ViStatus OpenAsrl(Instr& s) {
    std::string path = SerialDevicePath(s.rsrc.asrl);
    if (path.empty()) return VI_ERROR_RSRC_NFOUND;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) return VI_ERROR_RSRC_BUSY;
        if (errno == EACCES || errno == EPERM) return VI_ERROR_INV_SETUP;
        return VI_ERROR_RSRC_NFOUND;
    }
    if (!isatty(fd)) {
        close(fd);
        return VI_ERROR_RSRC_NFOUND;
    }
    s.fd = fd;
    ViStatus st = ApplySerial(s, s.serial);
    if (st < 0) {
        close(fd);
        s.fd = -1;
    }
    return st;
}

ViStatus OpenUsb(Instr& s) {
    std::string path = UsbDevicePath(s.rsrc);
    if (path.empty()) return VI_ERROR_RSRC_NFOUND;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? VI_ERROR_RSRC_BUSY : VI_ERROR_RSRC_NFOUND;
    s.fd = fd;
    return VI_SUCCESS;
}

}  // namespace

ViStatus OpenTransport(Instr& s, uint32_t openTimeout) {
    switch (s.rsrc.intf) {
    case Intf::Tcpip: return OpenTcp(s, openTimeout);
    case Intf::Asrl: return OpenAsrl(s);
    case Intf::Usb: return OpenUsb(s);
    }
    return VI_ERROR_RSRC_NFOUND;
}

void CloseTransport(Instr& s) {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
}

ViStatus ApplySerial(Instr& s, const SerialSettings& set) {
    SerialLineSettings line;
    line.baud = set.baud;
    line.dataBits = set.dataBits;
    line.parity = set.parity;
    line.checkParity = set.parity != VI_ASRL_PAR_NONE;
    // One and a half stop bits are not offered here (0 is refused).
    line.stopBits = set.stopBits == VI_ASRL_STOP_ONE ? 1u : set.stopBits == VI_ASRL_STOP_TWO ? 2u : 0u;
    line.flow = (set.flow & VI_ASRL_FLOW_XON_XOFF ? SERIAL_FLOW_XON_OUT | SERIAL_FLOW_XON_IN : 0u) |
                (set.flow & VI_ASRL_FLOW_RTS_CTS ? SERIAL_FLOW_RTS_CTS : 0u);
    // Any other flow control passes on as bits the line set-up refuses.
    if (set.flow & ~(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS))
        line.flow |= ~(SERIAL_FLOW_XON_OUT | SERIAL_FLOW_XON_IN | SERIAL_FLOW_RTS_CTS);
    line.xonChar = set.xonChar;
    line.xoffChar = set.xoffChar;
    switch (SerialConfigure(s.fd, line)) {
    case SerialConfigResult::Ok: return VI_SUCCESS;
    case SerialConfigResult::Unsupported: return VI_ERROR_NSUP_ATTR_STATE;
    case SerialConfigResult::GetFailed: return VI_ERROR_IO;
    case SerialConfigResult::SetFailed: break;
    }
    return VI_ERROR_INV_SETUP;
}

ViStatus SetNoDelay(Instr& s, bool on) {
    int v = on ? 1 : 0;
    return setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

uint32_t BytesAvailable(Instr& s) {
    int n = 0;
    if (s.rsrc.intf != Intf::Usb && ioctl(s.fd, FIONREAD, &n) != 0) n = 0;
    return static_cast<uint32_t>(s.in.size() - s.inPos) + static_cast<uint32_t>(n);
}

// ---- operations ---------------------------------------------------------------------------

ViStatus WriteLocked(Instr& s, const IoSnap& snap, const uint8_t* buf, size_t cnt, size_t& done) {
    done = 0;
    if (AnyForgotten(s) && HoldsQuery(s, buf, cnt, snap.term, snap.endOut == VI_ASRL_END_TERMCHAR)) {
        Compact(s);
        ViStatus st = AwaitLate(s, snap);
        if (st < 0) return st;
    }
    Deadline dl(snap.tmo);
    std::string last;
    const uint8_t* data = buf;
    if (snap.endOut == VI_ASRL_END_LAST_BIT && cnt > 0 && snap.dataBits >= 5 && snap.dataBits <= 8) {
        last.assign(reinterpret_cast<const char*>(buf), cnt);
        last.back() = static_cast<char>(static_cast<uint8_t>(last.back()) | (1u << (snap.dataBits - 1)));
        data = reinterpret_cast<const uint8_t*>(last.data());
    }
    ViStatus st = SendRaw(s, dl, data, cnt, done);
    for (size_t i = 0; i < done; ++i) NoteWritten(s, buf[i], snap.term);
    if (st < 0) return st;
    if (snap.endOut == VI_ASRL_END_TERMCHAR) {
        size_t extra = 0;
        st = SendRaw(s, dl, &snap.term, 1, extra);
        if (extra) NoteWritten(s, snap.term, snap.term);
    } else if (snap.endOut == VI_ASRL_END_BREAK) {
        tcdrain(s.fd);
        if (tcsendbreak(s.fd, 0) != 0) st = VI_ERROR_IO;
    }
    return st;
}

void ForgetAnswer(Instr& s, const IoSnap& snap) {
    bool termOn = snap.termCharEn || snap.endInTerm;
    for (auto it = s.expected.begin(); it != s.expected.end(); ++it) {
        if (it->forgotten) continue;
        if (termOn) {
            it->forgotten = true;
            it->scan = s.rd.started ? s.rd : Fresh(it->blocks);
            it->until = Clock::now() + LateWindow(snap.tmo);
        } else {
            // Without an end at the termination character the caller reads
            // to the time-out on purpose: the answer is what came.
            s.expected.erase(it);
        }
        break;
    }
    s.rd = MsgScanner{};
}

ViStatus ReadLocked(Instr& s, const IoSnap& snap, uint8_t* buf, size_t cnt, size_t& got) {
    got = 0;
    Compact(s);
    Sweep(s, snap.term);
    Deadline dl(snap.tmo);
    while (got < cnt) {
        if (s.inPos >= s.in.size()) {
            Compact(s);
            ViStatus st = Fill(s, snap, dl);
            if (st == VI_ERROR_TMO) ForgetAnswer(s, snap);
            if (st < 0) return st;
            continue;
        }
        while (got < cnt && s.inPos < s.in.size()) {
            uint8_t b = static_cast<uint8_t>(s.in[s.inPos++]);
            buf[got++] = b;
            Ended e = Consume(s, snap, b);
            if (e == Ended::TermChar) return VI_SUCCESS_TERM_CHAR;
            if (e == Ended::End) return VI_SUCCESS;
        }
    }
    return VI_SUCCESS_MAX_CNT;
}

ViStatus ClearLocked(Instr& s) {
    s.in.clear();
    s.inPos = 0;
    s.rd = MsgScanner{};
    s.wr = QueryCounter{};
    s.expected.clear();
    s.dropTerm = false;
    switch (s.rsrc.intf) {
    case Intf::Usb:
        return ioctl(s.fd, USBTMC_IOCTL_CLEAR) == 0 ? VI_SUCCESS : VI_ERROR_IO;
    case Intf::Asrl:
        tcflush(s.fd, TCIOFLUSH);
        return VI_SUCCESS;
    case Intf::Tcpip: {
        // Whatever has already arrived is stale.
        char buf[4096];
        for (int i = 0; i < 1024; ++i) {
            ssize_t n = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n == 0) return VI_ERROR_CONN_LOST;
            break;
        }
        return VI_SUCCESS;
    }
    }
    return VI_SUCCESS;
}

bool IdleLocked(Instr& s, const IoSnap& snap) {
    if (AnyForgotten(s)) {
        Compact(s);
        if (s.rsrc.intf != Intf::Usb) {
            Deadline now(0);
            while (ReadSome(s, now) == VI_SUCCESS) {
            }
        }
        Sweep(s, snap.term);
    }
    if (!s.expected.empty() || s.rd.started) return false;
    // Whole answers nobody asked for do not hold the polling up: the status
    // byte query steps over them. A part of one may still be coming.
    size_t pos = s.inPos;
    MsgScanner sc;
    while (ScanAnswer(s.in, pos, sc, snap.term)) sc = MsgScanner{};
    return !sc.started;
}

ViStatus ReadStbLocked(Instr& s, const IoSnap& snap, uint16_t& stb) {
    if (s.rsrc.intf == Intf::Usb) {
        uint8_t b = 0;
        if (ioctl(s.fd, USBTMC488_IOCTL_READ_STB, &b) != 0) return VI_ERROR_IO;
        stb = b;
        return VI_SUCCESS;
    }
    Compact(s);
    ViStatus st = AwaitLate(s, snap);
    if (st < 0) return st;
    Compact(s);
    Deadline dl(snap.tmo);
    static const uint8_t query[] = {'*', 'S', 'T', 'B', '?', '\n'};
    size_t done = 0;
    st = SendRaw(s, dl, query, sizeof query, done);
    if (st < 0) return st;
    // Everything buffered now came before the status byte query went out.
    const size_t sentAt = s.in.size();
    // Answers to earlier queries come first; they stay for the reads that
    // want them, and only the status byte's own answer is taken out. A
    // partly read answer nobody asked for counts as one of them.
    auto kindOf = [&](size_t k) { return k < s.expected.size() ? s.expected[k].blocks : true; };
    size_t skip = s.expected.size() + (s.expected.empty() && s.rd.started ? 1 : 0);
    {
        // Answers that were whole before the query went out are not its own,
        // asked for or not.
        size_t pos = s.inPos, whole = 0;
        MsgScanner sc = s.rd.started ? s.rd : Fresh(kindOf(0));
        while (ScanAnswer(s.in, pos, sc, snap.term)) sc = Fresh(kindOf(++whole));
        skip = std::max(skip, whole);
    }
    auto take = [&](size_t start, size_t end, size_t before) {
        std::string answer = s.in.substr(start, end - start);
        s.in.erase(start, end - start);
        if (!ParseStb(answer, stb)) return VI_ERROR_INV_RESP;
        if (before > 0) stb |= 0x10;  // earlier answers wait to be read
        return VI_SUCCESS;
    };
    for (;;) {
        size_t pos = s.inPos, k = 0;
        for (; k < skip; ++k) {
            MsgScanner sc = k == 0 && s.rd.started ? s.rd : Fresh(kindOf(k));
            if (!ScanAnswer(s.in, pos, sc, snap.term)) break;
        }
        if (k == skip) {
            size_t start = pos;
            MsgScanner own;
            if (ScanAnswer(s.in, pos, own, snap.term)) {
                return take(start, pos, skip > 0 || start > s.inPos ? 1 : 0);
            }
        }
        st = Fill(s, snap, dl);
        if (st == VI_ERROR_TMO) break;
        if (st < 0) return st;
    }
    // No answer of its own came in time. A unit answers in order, so when
    // the last answer that came ended after the query went out and reads as
    // a status byte, it is ours and the unit passed over the queries before
    // it: those are not waited for any more.
    std::vector<std::pair<size_t, size_t>> got;
    size_t pos = s.inPos, start = s.inPos;
    MsgScanner sc = s.rd.started ? s.rd : Fresh(kindOf(0));
    while (ScanAnswer(s.in, pos, sc, snap.term)) {
        got.emplace_back(start, pos);
        start = pos;
        sc = Fresh(kindOf(got.size()));
    }
    uint16_t v = 0;
    if (!got.empty() && got.back().second > sentAt &&
        ParseStb(s.in.substr(got.back().first, got.back().second - got.back().first), v)) {
        size_t kept = got.size() - 1;
        if (kept == 0 && s.rd.started) s.rd = MsgScanner{};
        s.expected.resize(std::min(kept, s.expected.size()));
        return take(got.back().first, got.back().second, kept);
    }
    // Late: its answer is dropped when it comes.
    Expected e;
    e.forgotten = true;
    e.until = Clock::now() + LateWindow(snap.tmo);
    s.expected.push_back(e);
    return VI_ERROR_TMO;
}

// ---- answers for the formatted reads ----------------------------------------------------

AnswerReader::AnswerReader(Instr& s, const IoSnap& snap) : s_(s), snap_(snap), deadline_(snap.tmo) {
    Compact(s_);
    Sweep(s_, snap_.term);
}

int AnswerReader::Peek() {
    if (ended_) return -1;
    if (error_ < 0) return -2;
    while (s_.inPos >= s_.in.size()) {
        Compact(s_);
        ViStatus st = Fill(s_, snap_, deadline_);
        if (st < 0) {
            error_ = st;
            return -2;
        }
    }
    return static_cast<uint8_t>(s_.in[s_.inPos]);
}

void AnswerReader::Take() {
    if (ended_ || s_.inPos >= s_.in.size()) return;
    uint8_t b = static_cast<uint8_t>(s_.in[s_.inPos++]);
    if (Consume(s_, snap_, b) != Ended::No) ended_ = true;
}

}  // namespace visa_detail
