// Raw serial ports in the shape of the Win32 communications calls: a port
// is opened by its device file, takes a DCB of line settings and a
// COMMTIMEOUTS record, and is read and written with those time-outs.
//
// Device files come from the caller (platform/visa/serialmap.h maps COM
// numbers onto them); only paths under /dev/ that name a terminal are
// opened. A port is opened for this process alone: a second open of the
// same device fails until the first is closed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sys/wintypes.h"

// The line settings, as Win32's DCB holds them (bit fields as plain words).
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary;
    DWORD fParity;
    DWORD fOutxCtsFlow;
    DWORD fOutxDsrFlow;
    DWORD fDtrControl;
    DWORD fDsrSensitivity;
    DWORD fTXContinueOnXoff;
    DWORD fOutX;
    DWORD fInX;
    DWORD fErrorChar;
    DWORD fNull;
    DWORD fRtsControl;
    DWORD fAbortOnError;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;  // 5..8
    BYTE Parity;    // NOPARITY .. SPACEPARITY
    BYTE StopBits;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
};

// Milliseconds; a read waits at most the total constant (plus the
// multiplier per byte asked) for all the bytes it asks for, and returns
// what has come by then. An interval of MAXDWORD with both totals 0 returns
// at once with what is there.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// An open port: > 0; 0 when closed.
using SerialHandle = intptr_t;

// Opens the device (Windows-1251 path) for reading and writing in raw mode;
// 0 when it cannot be opened (missing, not a terminal, in use).
SerialHandle SerialOpen(const char* devicePath);
BOOL SerialClose(SerialHandle port);

// The current settings (DCBlength set), and new ones applied at once. A
// pseudo-terminal takes every setting it can keep and reports success.
BOOL SerialGetState(SerialHandle port, DCB* dcb);
BOOL SerialSetState(SerialHandle port, const DCB* dcb);
BOOL SerialSetTimeouts(SerialHandle port, const COMMTIMEOUTS* timeouts);
BOOL SerialGetTimeouts(SerialHandle port, COMMTIMEOUTS* timeouts);

// Bytes moved into *done (0 on a time-out); FALSE when the call failed.
BOOL SerialRead(SerialHandle port, void* buffer, DWORD count, DWORD* done);
BOOL SerialWrite(SerialHandle port, const void* buffer, DWORD count, DWORD* done);
// Waits until everything written has left the port.
BOOL SerialFlush(SerialHandle port);
// Bytes waiting in the input queue, -1 when the port cannot say.
long SerialBytesAvailable(SerialHandle port);
// Drops what waits in the input and the output queues.
BOOL SerialPurge(SerialHandle port);

// ---- termios line set-up, shared with the VISA serial sessions ----

constexpr unsigned SERIAL_FLOW_XON_OUT = 1;  // IXON
constexpr unsigned SERIAL_FLOW_XON_IN = 2;   // IXOFF
constexpr unsigned SERIAL_FLOW_RTS_CTS = 4;  // CRTSCTS

struct SerialLineSettings {
    uint32_t baud = 9600;
    unsigned dataBits = 8;     // 5..8
    unsigned parity = 0;       // 0..4: none, odd, even, mark, space
    bool checkParity = false;  // INPCK
    unsigned stopBits = 1;     // 1 or 2
    unsigned flow = 0;         // SERIAL_FLOW_... bits; any other bit is unsupported
    uint8_t xonChar = 0x11, xoffChar = 0x13;
};

enum class SerialConfigResult {
    Ok,
    Unsupported,  // a setting the line cannot take; nothing was changed
    GetFailed,    // the current settings could not be read
    SetFailed,    // the new settings were refused
};

// The termios speed constant of a baud rate (speed_t); false when there is none.
bool SerialBaudConstant(uint32_t baud, unsigned* speed);

// Puts the terminal into raw mode with these line settings. A
// pseudo-terminal that refuses what it cannot keep counts as success.
SerialConfigResult SerialConfigure(int fd, const SerialLineSettings& set);
