// What the sources of the VISA layer share: parsed resources, the session
// records, the byte stream of a session and the formatted I/O engines.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/visa/visa.h"

namespace visa_detail {

// ---- resources ----------------------------------------------------------------

enum class Intf { Tcpip, Asrl, Usb };

struct Resource {
    Intf intf = Intf::Tcpip;
    uint16_t board = 0;      // VI_ATTR_INTF_NUM (the port number for ASRL)
    std::string canonical;   // VI_ATTR_RSRC_NAME
    std::string rsrcClass;   // "SOCKET" or "INSTR"
    std::string host;        // TCPIP
    uint16_t port = 0;       // TCPIP
    int asrl = 0;            // ASRL port number
    uint16_t vid = 0, pid = 0;  // USB
    std::string serial;      // USB
    int usbIntf = -1;        // USB, -1 when not given
};

// VI_SUCCESS for a resource this layer can open, VI_ERROR_RSRC_NFOUND for a
// well-formed one of another kind, VI_ERROR_INV_RSRC_NAME otherwise.
ViStatus ParseResource(const char* name, Resource& out);

// Every resource the find calls know, in finding order.
std::vector<std::string> KnownResources();

// Resource names matching a find expression; VI_ERROR_INV_EXPR for a bad one.
ViStatus MatchResources(const char* expr, const std::vector<std::string>& names,
                        std::vector<std::string>& out);

// The usbtmc device file of a USB resource, or "".
std::string UsbDevicePath(const Resource& r);

// ---- sessions ---------------------------------------------------------------------

enum class Kind { Rm, FindList, Instr };

struct Object {
    ViObject id = 0;
    Kind kind = Kind::Rm;
    ViObject rm = 0;  // the resource manager that owns it
    std::mutex attrMu;
    ViAddr userData = nullptr;
    uint32_t tmo = 2000;
};

struct FindList : Object {
    std::vector<std::string> names;
    size_t next = 0;
};

// Where a definite-length block or the termination character ends an answer.
// A block (#NLLL...) starts only where a response data element starts: at
// the beginning of the answer or after ',' or ';'; elsewhere '#' is text.
struct MsgScanner {
    enum State : uint8_t { Text, Hash, Digits, Data };
    enum End { None, TermChar, BlockEnd };
    State state = Text;
    bool elementStart = true;  // the next byte starts a response data element
    bool blocks = true;        // false: the answer is plain text throughout
    int digitsLeft = 0;
    uint64_t left = 0;
    bool started = false;  // some bytes of the current answer were taken
    End Feed(uint8_t b, bool termOn, uint8_t term);
    // Back to the start of an answer, keeping the kind.
    void Restart() {
        bool b = blocks;
        *this = MsgScanner{};
        blocks = b;
    }
};

// Counts the program messages written that hold a query, so that a status
// byte query knows how many answers come before its own. It also notes an
// identification query: its answer is plain text (arbitrary ASCII data) in
// which '#' never starts a block.
struct QueryCounter {
    enum State : uint8_t { Text, Hash, Digits, Data, Quote };
    State state = Text;
    char quote = 0;
    int digitsLeft = 0;
    uint64_t left = 0;
    bool query = false;
    bool ident = false;      // the message holds "*IDN?"
    bool unitStart = true;   // collecting the header of a message unit
    uint8_t headerLen = 0;
    char header[6] = {};
    bool Feed(uint8_t b, uint8_t term);  // true: a message with a query ended
    bool lastIdent = false;  // whether the message that just ended held "*IDN?"
};

// One answer the session waits for, in the order the queries were written.
// A forgotten one belongs to a query whose read timed out: whatever of it
// still comes is dropped, until `until`.
struct Expected {
    bool forgotten = false;
    bool blocks = true;
    MsgScanner scan;  // forgotten: how far its dropped bytes went
    std::chrono::steady_clock::time_point until;
};

struct SerialSettings {
    uint32_t baud = 9600;
    uint16_t dataBits = 8, parity = VI_ASRL_PAR_NONE, stopBits = VI_ASRL_STOP_ONE;
    uint16_t flow = VI_ASRL_FLOW_NONE;
    uint16_t endIn = VI_ASRL_END_TERMCHAR, endOut = VI_ASRL_END_NONE;
    uint8_t replaceChar = 0, xonChar = 0x11, xoffChar = 0x13;
};

struct Instr : Object {
    Resource rsrc;
    int fd = -1;
    std::atomic<bool> closed{false};

    // Under attrMu.
    uint8_t termChar = '\n';
    bool termCharEn = false;
    bool noDelay = false;
    int32_t destIncrement = 1;
    SerialSettings serial;
    std::vector<std::pair<ViHndlr, ViAddr>> handlers;

    // Under io: the bytes received and not yet taken, and where answers end.
    std::mutex io;
    std::string in;
    size_t inPos = 0;
    MsgScanner rd;  // the answer being read: the first one not forgotten
    QueryCounter wr;
    std::deque<Expected> expected;  // answers to queries written and not yet read
    bool dropTerm = false;  // a block ended without the termination character

    std::atomic<bool> srqEnabled{false};
    std::atomic<bool> srqRearm{false};
    bool lastRqs = false;  // the poll thread's own, as the next
    std::chrono::steady_clock::time_point lastSrq;
};

// The settings an I/O operation works with, taken once at its start.
struct IoSnap {
    uint32_t tmo;
    uint8_t term;
    bool termCharEn;
    bool endInTerm;  // serial: END_IN at the termination character
    bool endInLastBit;
    uint16_t dataBits;
    uint16_t endOut;
};
IoSnap Snap(Instr& s);

class Deadline {
public:
    explicit Deadline(uint32_t ms);
    // Milliseconds left for poll(): -1 without limit.
    int Left() const;
    bool Passed() const { return Left() == 0; }

private:
    bool infinite_;
    std::chrono::steady_clock::time_point end_;
};

// ---- transports (visa_io.cpp), all with s.io held -------------------------------------

ViStatus OpenTransport(Instr& s, uint32_t openTimeout);
void CloseTransport(Instr& s);
ViStatus ApplySerial(Instr& s, const SerialSettings& set);
ViStatus SetNoDelay(Instr& s, bool on);
uint32_t BytesAvailable(Instr& s);

ViStatus WriteLocked(Instr& s, const IoSnap& snap, const uint8_t* buf, size_t cnt,
                     size_t& done);
ViStatus ReadLocked(Instr& s, const IoSnap& snap, uint8_t* buf, size_t cnt, size_t& got);
ViStatus ClearLocked(Instr& s);
ViStatus ReadStbLocked(Instr& s, const IoSnap& snap, uint16_t& stb);
// Whether the session waits for nothing, so that the poll thread may ask
// for the status byte; late answers that came meanwhile are dropped first.
bool IdleLocked(Instr& s, const IoSnap& snap);
// After a read that timed out: the answer it waited for is forgotten.
void ForgetAnswer(Instr& s, const IoSnap& snap);

// Takes bytes of one answer for the formatted reads.
class AnswerReader {
public:
    AnswerReader(Instr& s, const IoSnap& snap);
    // Next byte, -1 at the end of the answer, -2 on a failure (Error()).
    int Peek();
    void Take();
    bool Ended() const { return ended_; }
    ViStatus Error() const { return error_; }

private:
    Instr& s_;
    const IoSnap& snap_;
    Deadline deadline_;
    ViStatus error_ = VI_SUCCESS;
    bool ended_ = false;
};

// ---- formatted I/O (visa_format.cpp) --------------------------------------------------

// va_list wrapped so that one list can pass through the write and the read
// half of a query.
struct VaArgs {
    va_list ap;
};

ViStatus FormatWrite(const char* fmt, VaArgs& args, std::string& out);
ViStatus CheckScanFormat(const char* fmt);
ViStatus FormatRead(AnswerReader& r, const char* fmt, VaArgs& args);

}  // namespace visa_detail
