// Serial ports over termios, with the Win32 time-out rules of serial.h.
#include "platform/sys/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/sys/internal.h"

namespace {

// The state of one open port, with mu guarding the other members. SerialClose sets fd to -1 under
// that lock, so a call that found the port earlier but gets the lock later makes its system call
// on -1, which fails.
struct Port {
    int fd = -1;
    // The settings last accepted: read from the device at open, then replaced by Apply only on
    // success. SerialGetState returns this copy, so fields with no termios counterpart read back
    // as they were set.
    DCB dcb{};
    COMMTIMEOUTS tmo{};
    std::mutex mu;
};

// Guards the handle table and the counter only. No function holds it together with a port's mu, so
// a long read on one port does not hold up calls on another.
std::mutex g_mu;
std::map<SerialHandle, std::shared_ptr<Port>> g_ports;
SerialHandle g_next = 1;

// Returns a shared owner, so the Port outlives its removal from the table while a call still uses
// it. An unknown or closed handle gives null.
std::shared_ptr<Port> Find(SerialHandle h) {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_ports.find(h);
    return it == g_ports.end() ? nullptr : it->second;
}

// A constant outside the table also gives 9600, so the result alone does not prove a match; Apply
// compares it with the rate asked for.
DWORD BaudOf(speed_t s) {
    static const struct {
        speed_t c;
        DWORD baud;
    } table[] = {{B110, 110},       {B300, 300},         {B600, 600},         {B1200, 1200},
                 {B2400, 2400},     {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
                 {B38400, 38400},   {B57600, 57600},     {B115200, 115200},   {B230400, 230400},
                 {B460800, 460800}, {B500000, 500000},   {B921600, 921600},   {B1000000, 1000000},
                 {B1500000, 1500000}, {B2000000, 2000000}, {B3000000, 3000000}, {B4000000, 4000000}};
    for (const auto& e : table)
        if (e.c == s) return e.baud;
    return 9600;
}

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    // Linux gives the slave side of pseudo-terminals the character device majors 136 to 143.
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

bool Apply(Port& p, const DCB& d) {
    // Only the rates that StateOf can read back are taken.
    unsigned speed = 0;
    // For example, 576000 has a speed constant, but BaudOf answers 9600 for it and the rate is
    // refused; 115200 comes back as 115200 and passes.
    if (!SerialBaudConstant(d.BaudRate, &speed) || BaudOf(speed) != d.BaudRate) return false;
    SerialLineSettings line;
    line.baud = d.BaudRate;
    line.dataBits = d.ByteSize;
    // The parity constants 0 to 4 are the same numbers SerialConfigure takes, so the value passes
    // unchanged; a higher one is refused there.
    line.parity = d.Parity;
    line.checkParity = d.fParity != 0;
    // One and a half stop bits exist only for 5-bit characters, where the
    // UART gives them for the two-stop-bit setting.
    if (d.StopBits == TWOSTOPBITS || d.StopBits == ONE5STOPBITS) line.stopBits = 2;
    else if (d.StopBits == ONESTOPBIT) line.stopBits = 1;
    else return false;
    // CRTSCTS is one bit for both directions, so asking for either CTS output flow or the RTS
    // handshake turns on both.
    line.flow = (d.fOutX ? SERIAL_FLOW_XON_OUT : 0u) | (d.fInX ? SERIAL_FLOW_XON_IN : 0u) |
                (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE ? SERIAL_FLOW_RTS_CTS : 0u);
    line.xonChar = static_cast<uint8_t>(d.XonChar);
    line.xoffChar = static_cast<uint8_t>(d.XoffChar);
    // A refusal returns before the modem lines and p.dcb are touched, so the stored settings still
    // describe the last accepted state.
    if (SerialConfigure(p.fd, line) != SerialConfigResult::Ok) return false;
    // The modem lines follow the DTR and RTS settings; a pseudo-terminal has
    // none, which is no error.
    int lines = TIOCM_DTR;
    ioctl(p.fd, d.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &lines);
    lines = TIOCM_RTS;
    // Only RTS_CONTROL_DISABLE drops the line; the handshake setting raises it just as
    // RTS_CONTROL_ENABLE does.
    ioctl(p.fd, d.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &lines);
    p.dcb = d;
    p.dcb.DCBlength = sizeof(DCB);
    return true;
}

DCB StateOf(int fd) {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.fBinary = 1;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.XonLim = 2048;
    d.XoffLim = 512;
    termios t{};
    // When the line cannot be read, the answer is 9600 baud and 8 bits; the zeroed fields already
    // mean no parity and one stop bit.
    if (tcgetattr(fd, &t) != 0) {
        d.BaudRate = 9600;
        d.ByteSize = 8;
        return d;
    }
    d.BaudRate = BaudOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    if (t.c_cflag & PARENB) {
        bool odd = t.c_cflag & PARODD;
        // With CMSPAR the parity bit is constant and PARODD picks its value: set means mark, clear
        // means space.
        if (t.c_cflag & CMSPAR) d.Parity = odd ? MARKPARITY : SPACEPARITY;
        else d.Parity = odd ? ODDPARITY : EVENPARITY;
    }
    d.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    d.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    d.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return d;
}

using Clock = std::chrono::steady_clock;

// Rounds down and never goes below 0, so a remainder under one millisecond counts as expired. This
// also keeps a passed deadline from reaching poll as a negative number, which would mean waiting
// without limit.
int MsLeft(Clock::time_point end) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

}  // namespace

bool SerialBaudConstant(uint32_t baud, unsigned* speed) {
    // The header declares the result as unsigned, while SerialConfigure passes a speed_t pointer;
    // both work only while the two types are the same.
    static_assert(std::is_same_v<speed_t, unsigned>);
    static const struct {
        uint32_t baud;
        speed_t c;
    } table[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
        {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
    for (const auto& e : table)
        if (e.baud == baud) {
            *speed = e.c;
            return true;
        }
    return false;
}

// Builds the new settings in a local copy of the current ones and hands them over in a single
// tcsetattr call, so each early return leaves the device as it was.
SerialConfigResult SerialConfigure(int fd, const SerialLineSettings& set) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return SerialConfigResult::GetFailed;
    cfmakeraw(&t);
    speed_t speed = 0;
    if (!SerialBaudConstant(set.baud, &speed)) return SerialConfigResult::Unsupported;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, so a cable without it still works; CREAD turns the receiver
    // on.
    t.c_cflag |= CLOCAL | CREAD;
    switch (set.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return SerialConfigResult::Unsupported;
    }
    switch (set.parity) {
    case 0: break;
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: return SerialConfigResult::Unsupported;
    }
    if (set.checkParity) t.c_iflag |= INPCK;
    if (set.stopBits == 2) t.c_cflag |= CSTOPB;
    else if (set.stopBits != 1) return SerialConfigResult::Unsupported;
    // cfmakeraw clears IXON but not IXOFF or IXANY, so flow control left by an earlier user is
    // removed here before the requested bits go in.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (set.flow & ~(SERIAL_FLOW_XON_OUT | SERIAL_FLOW_XON_IN | SERIAL_FLOW_RTS_CTS))
        return SerialConfigResult::Unsupported;
    if (set.flow & SERIAL_FLOW_XON_OUT) t.c_iflag |= IXON;
    if (set.flow & SERIAL_FLOW_XON_IN) t.c_iflag |= IXOFF;
    if (set.flow & SERIAL_FLOW_RTS_CTS) t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = set.xonChar;
    t.c_cc[VSTOP] = set.xoffChar;
    // With VMIN at 1, an empty queue on a non-blocking descriptor gives EAGAIN. With 0 it would
    // give a read of 0 bytes, which SerialRead takes as the end of the line.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) == 0) return SerialConfigResult::Ok;
    // A pseudo-terminal keeps 8 bits without parity whatever it is told, and
    // the C library reports that as a failure of a call the kernel took.
    if (errno == EINVAL && IsPseudoTerminal(fd)) return SerialConfigResult::Ok;
    return SerialConfigResult::SetFailed;
}

SerialHandle SerialOpen(const char* devicePath) {
    if (!devicePath) return 0;
    std::string path = sysi::DiskPath(devicePath);
    // The check runs on the converted path, so "/dev/../etc/x" is refused although it starts with
    // "/dev/".
    if (path.rfind("/dev/", 0) != 0 || path.find("/../") != std::string::npos ||
        path.find("/./") != std::string::npos)
        return 0;
    // O_NONBLOCK keeps open from waiting for a carrier and lets SerialRead and SerialWrite do
    // their own timing with poll. O_NOCTTY keeps the port from becoming the controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    // No sharing: the lock keeps other openers out, this process included.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    ioctl(fd, TIOCEXCL);
    auto port = std::make_shared<Port>();
    port->fd = fd;
    port->dcb = StateOf(fd);
    std::lock_guard<std::mutex> lock(g_mu);
    // Handles count up from 1 and are not reused, so a stale one fails in Find instead of reaching
    // a newer port.
    SerialHandle h = g_next++;
    g_ports[h] = port;
    return h;
}

// Takes the handle out of the table first, so new calls and a second close fail at once. It then
// waits for the port's lock, and so for a read or write in progress, before closing the
// descriptor.
BOOL SerialClose(SerialHandle h) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        auto it = g_ports.find(h);
        if (it == g_ports.end()) return FALSE;
        port = it->second;
        g_ports.erase(it);
    }
    std::lock_guard<std::mutex> lock(port->mu);
    // The exclusive mark belongs to the terminal, not to this descriptor, and could outlast the
    // close while something else holds the terminal open.
    ioctl(port->fd, TIOCNXCL);
    close(port->fd);
    port->fd = -1;
    return TRUE;
}

BOOL SerialGetState(SerialHandle h, DCB* dcb) {
    auto p = Find(h);
    if (!p || !dcb) return FALSE;
    std::lock_guard<std::mutex> lock(p->mu);
    *dcb = p->dcb;
    return TRUE;
}

BOOL SerialSetState(SerialHandle h, const DCB* dcb) {
    auto p = Find(h);
    if (!p || !dcb) return FALSE;
    std::lock_guard<std::mutex> lock(p->mu);
    return Apply(*p, *dcb) ? TRUE : FALSE;
}

BOOL SerialSetTimeouts(SerialHandle h, const COMMTIMEOUTS* t) {
    auto p = Find(h);
    if (!p || !t) return FALSE;
    std::lock_guard<std::mutex> lock(p->mu);
    p->tmo = *t;
    return TRUE;
}

BOOL SerialGetTimeouts(SerialHandle h, COMMTIMEOUTS* t) {
    auto p = Find(h);
    if (!p || !t) return FALSE;
    std::lock_guard<std::mutex> lock(p->mu);
    *t = p->tmo;
    return TRUE;
}

// Takes what is queued first and polls only when the queue is empty, so bytes already there are
// returned even with a very short time-out. The port's lock is held throughout, so other calls on
// this port wait.
BOOL SerialRead(SerialHandle h, void* buffer, DWORD count, DWORD* done) {
    if (done) *done = 0;
    auto p = Find(h);
    if (!p || (!buffer && count)) return FALSE;
    std::lock_guard<std::mutex> lock(p->mu);
    const COMMTIMEOUTS t = p->tmo;
    auto* out = static_cast<char*>(buffer);
    DWORD got = 0;
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    // Widened to 64 bits before multiplying, so large values do not wrap. A multiplier of 1, a
    // constant of 500 and 1000 bytes give 1500 ms.
    const uint64_t total =
        static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) * count + t.ReadTotalTimeoutConstant;
    const bool noTotal = total == 0;
    const bool useInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(total);
    while (got < count) {
        ssize_t n = read(p->fd, out + got, count - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            continue;
        }
        if (n == 0) break;  // the other side of a pseudo-terminal went away
        if (errno == EINTR) continue;
        if (errno == EIO) break;  // likewise: nothing will come
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (done) *done = got;
            return FALSE;
        }
        if (immediate) break;
        // -1 makes poll wait without limit, which stays in force when neither a total nor an
        // interval applies.
        int wait = -1;
        if (!noTotal) {
            wait = MsLeft(end);
            if (wait == 0) break;
        }
        // The interval counts only after the first byte. With 300 ms left and an interval of 20,
        // poll waits 20; before any byte it would wait the full 300.
        if (useInterval && got > 0) {
            int gap = static_cast<int>(t.ReadIntervalTimeout);
            if (wait < 0 || gap < wait) wait = gap;
        }
        pollfd pf{p->fd, POLLIN, 0};
        int r = poll(&pf, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            if (done) *done = got;
            return FALSE;
        }
        if (r == 0 && useInterval && got > 0) break;  // the gap between two bytes ran out
        // A hang-up with no input left ends the read successfully with the bytes gathered so far.
        if (r > 0 && (pf.revents & (POLLHUP | POLLERR)) && !(pf.revents & POLLIN)) break;
    }
    if (done) *done = got;
    return TRUE;
}

// Writes until the driver takes no more, then polls for room. Running out of time is no failure:
// the result is TRUE with *done below count.
BOOL SerialWrite(SerialHandle h, const void* buffer, DWORD count, DWORD* done) {
    if (done) *done = 0;
    auto p = Find(h);
    if (!p || (!buffer && count)) return FALSE;
    std::lock_guard<std::mutex> lock(p->mu);
    const COMMTIMEOUTS t = p->tmo;
    const uint64_t total =
        static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * count + t.WriteTotalTimeoutConstant;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(total);
    const auto* in = static_cast<const char*>(buffer);
    DWORD put = 0;
    while (put < count) {
        ssize_t n = write(p->fd, in + put, count - put);
        if (n > 0) {
            put += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (done) *done = put;
            return FALSE;
        }
        // A total of 0 means no time limit here, not an immediate return.
        int wait = total ? MsLeft(end) : -1;
        if (wait == 0) break;
        pollfd pf{p->fd, POLLOUT, 0};
        if (poll(&pf, 1, wait) < 0 && errno != EINTR) {
            if (done) *done = put;
            return FALSE;
        }
    }
    if (done) *done = put;
    return TRUE;
}

BOOL SerialFlush(SerialHandle h) {
    auto p = Find(h);
    if (!p) return FALSE;
    std::lock_guard<std::mutex> lock(p->mu);
    // A pseudo-terminal has nothing to drain but may refuse the call.
    return tcdrain(p->fd) == 0 || IsPseudoTerminal(p->fd) ? TRUE : FALSE;
}

// An empty queue gives 0, so -1 is kept for an unknown handle or a refused ioctl.
long SerialBytesAvailable(SerialHandle h) {
    auto p = Find(h);
    if (!p) return -1;
    std::lock_guard<std::mutex> lock(p->mu);
    int n = 0;
    if (ioctl(p->fd, FIONREAD, &n) != 0) return -1;
    return n;
}

BOOL SerialPurge(SerialHandle h) {
    auto p = Find(h);
    if (!p) return FALSE;
    std::lock_guard<std::mutex> lock(p->mu);
    return tcflush(p->fd, TCIOFLUSH) == 0 ? TRUE : FALSE;
}
