// The serial layer: COM ports behind session numbers, over platform/sys's
// raw ports.
#include "hardware/asrl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/visa/serialmap.h"
#include "platform/visa/visa.h"

// Gives COM ports an interface like VISA's. asrl_Open opens and configures a port, fills its slot
// in the table and returns a number that carries the slot index; the other calls turn that number
// back into the slot through SlotOf and do nothing when the port is closed. The slot's DCB is the
// working copy of the line settings, which asrl_SetAttribute edits and applies as a whole.
// Formatted output is built in the one shared AsrlOutBuffer, so two threads must not print at
// once.
AsrlPort AsrlPortTable[ASRL_PORT_COUNT];
char AsrlOutBuffer[ASRL_OUT_BUFFER_SIZE];

namespace {

// The slot of an open serial session, or NULL.
AsrlPort* SlotOf(uint32_t session) {
    // The low byte is the slot index: 0x0A531302 is slot 2, COM3, while 0x0A531320 gives index 32
    // and is refused.
    if ((session & 0xFFFFFF00u) != ASRL_SESSION_BASE) return nullptr;
    uint32_t index = session & 0xFFu;
    if (index >= ASRL_PORT_COUNT) return nullptr;
    AsrlPort* p = &AsrlPortTable[index];
    // The number depends on the port alone, so one kept from before a close becomes valid again
    // when that port is reopened.
    return p->handle ? p : nullptr;
}

// Reads and writes give up after 1.2 s; a read asks for all it wants.
bool Configure(AsrlPort& p, int baud) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    // With a zero multiplier the limit is a flat 1200 ms, however many bytes are asked for.
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 1200;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 1200;
    if (!SerialSetTimeouts(p.handle, &t)) return false;
    DCB d{};
    d.DCBlength = sizeof d;
    // The present state is read first, so fields not set below keep the port's own values.
    if (!SerialGetState(p.handle, &d)) return false;
    d.BaudRate = static_cast<DWORD>(baud);
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.fAbortOnError = 1;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fRtsControl = RTS_CONTROL_DISABLE;
    d.fBinary = 1;
    d.fParity = 0;
    d.fOutX = 0;
    d.fInX = 0;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.fErrorChar = 0;
    d.fNull = 0;
    d.fOutxCtsFlow = 0;
    d.fOutxDsrFlow = 0;
    d.XonLim = 128;
    d.XoffLim = 128;
    if (!SerialSetState(p.handle, &d)) return false;
    p.dcb = d;
    return true;
}

}  // namespace

uint32_t asrl_Open(int port, double timeout, int baud) {
    if (port < 1 || port > ASRL_PORT_COUNT) return 0;
    const double start = Timer();
    AsrlPort& slot = AsrlPortTable[port - 1];
    if (slot.handle) {
        SerialClose(slot.handle);
        slot.handle = 0;
    }
    const std::string device = SerialDevicePath(port);
    while (true) {
        SerialHandle h = device.empty() ? 0 : SerialOpen(device.c_str());
        if (h) {
            // The slot is filled only once the settings are accepted, so a half-configured port is
            // never reachable by its session number. A refused one is closed before the next try.
            AsrlPort trial{};
            trial.handle = h;
            if (Configure(trial, baud)) {
                slot = trial;
                return ASRL_SESSION_BASE | static_cast<uint32_t>(port - 1);
            }
            SerialClose(h);
        }
        // Tested after the attempt, so even a timeout of 0 gives one try.
        if (Timer() - start > timeout) return 0;
        Sleep(10);
    }
}

void asrl_Close(uint32_t session) {
    AsrlPort* p = SlotOf(session);
    if (!p) return;
    SerialClose(p->handle);
    p->handle = 0;
}

int32_t asrl_SetAttribute(uint32_t session, uint32_t attribute, uint32_t value) {
    AsrlPort* p = SlotOf(session);
    if (!p) return VI_ERROR_INV_OBJECT;
    DCB& d = p->dcb;
    switch (attribute) {
    case VI_ATTR_TERMCHAR: d.EofChar = static_cast<char>(value); break;
    case VI_ATTR_ASRL_BAUD: d.BaudRate = value; break;
    case VI_ATTR_ASRL_DATA_BITS: d.ByteSize = static_cast<BYTE>(value); break;
    case VI_ATTR_ASRL_PARITY:
        // VISA numbers the parities 0 to 4 as the DCB does, so the value passes straight through;
        // the stop bits are numbered differently and need translating.
        d.Parity = static_cast<BYTE>(value);
        d.fParity = value != 0;
        break;
    case VI_ATTR_ASRL_STOP_BITS:
        if (value == VI_ASRL_STOP_ONE) d.StopBits = ONESTOPBIT;
        else if (value == VI_ASRL_STOP_ONE5) d.StopBits = ONE5STOPBITS;
        else if (value == VI_ASRL_STOP_TWO) d.StopBits = TWOSTOPBITS;
        break;
    case VI_ATTR_TERMCHAR_EN: d.fBinary = value == 0; break;
    case VI_ATTR_ASRL_REPLACE_CHAR: d.ErrorChar = static_cast<char>(value); break;
    case VI_ATTR_ASRL_XON_CHAR: d.XonChar = static_cast<char>(value); break;
    case VI_ATTR_ASRL_XOFF_CHAR: d.XoffChar = static_cast<char>(value); break;
    default: return -2;
    }
    // A setting the port refuses stays in the record for the next apply.
    SerialSetState(p->handle, &d);
    return 0;
}

int32_t asrl_Write(uint32_t session, const void* buffer, int length) {
    AsrlPort* p = SlotOf(session);
    if (!p) return VI_ERROR_INV_OBJECT;
    if (!buffer || length <= 0) return VI_ERROR_IO;
    // The copy is skipped for asrl_Printf's text, which is in the buffer already, and for 255
    // bytes or more, which leave the old contents standing.
    if (buffer != AsrlOutBuffer && length < 255) {
        std::memcpy(AsrlOutBuffer, buffer, static_cast<size_t>(length));
        AsrlOutBuffer[length] = '\0';
    }
    DWORD done = 0;
    if (!SerialWrite(p->handle, buffer, static_cast<DWORD>(length), &done) || done == 0)
        return VI_ERROR_IO;
    SerialFlush(p->handle);
    return static_cast<int32_t>(done);
}

int32_t asrl_Printf(uint32_t session, char terminator, const char* format, ...) {
    if (!SlotOf(session)) return VI_ERROR_INV_OBJECT;
    va_list args;
    va_start(args, format);
    // Room is kept for the terminator.
    int n = std::vsnprintf(AsrlOutBuffer, sizeof AsrlOutBuffer - 1, format, args);
    va_end(args);
    if (n <= 0) return 0;
    // vsnprintf returns the length the full text would have had: 5000 is cut to the 4094
    // characters really stored, leaving one byte for the terminator and one for the zero.
    if (n > static_cast<int>(sizeof AsrlOutBuffer) - 2) n = static_cast<int>(sizeof AsrlOutBuffer) - 2;
    if (terminator && AsrlOutBuffer[n - 1] != terminator) {
        AsrlOutBuffer[n++] = terminator;
        AsrlOutBuffer[n] = '\0';
    }
    return asrl_Write(session, AsrlOutBuffer, n);
}

int32_t asrl_BytesAvailable(uint32_t session) {
    AsrlPort* p = SlotOf(session);
    if (!p) return VI_ERROR_INV_OBJECT;
    long n = SerialBytesAvailable(p->handle);
    return n < 0 ? VI_ERROR_IO : static_cast<int32_t>(n);
}

int32_t asrl_Read(uint32_t session, void* buffer, int count) {
    AsrlPort* p = SlotOf(session);
    if (!p) return VI_ERROR_INV_OBJECT;
    if (!buffer || count <= 0) return 0;
    const DWORD start = GetTickCount();
    auto* out = static_cast<char*>(buffer);
    int got = 0, tries = 0;
    while (got < count) {
        // Both conditions must hold, so a silent line costs three full waits, about 3.6 s. The
        // unsigned subtraction stays right when the tick counter wraps.
        if (tries >= 3 && GetTickCount() - start >= 333) break;
        DWORD n = 0;
        if (!SerialRead(p->handle, out + got, static_cast<DWORD>(count - got), &n)) return VI_ERROR_IO;
        got += static_cast<int>(n);
        ++tries;
    }
    return got;
}

int32_t asrl_ReadLine(uint32_t session, char terminator, char* buffer, int maximum, int32_t* count) {
    if (count) *count = 0;
    AsrlPort* p = SlotOf(session);
    if (!p) return VI_ERROR_INV_OBJECT;
    if (!buffer) return VI_ERROR_USER_BUF;
    // Without a maximum the answer buffers of the message-based layer bound it.
    if (maximum < 1) maximum = ASRL_READ_DEFAULT_MAX;
    int got = 0;
    // Stands unless the loop is left early. When maximum is reached, a terminator that follows is
    // still unread and starts the next answer.
    int32_t status = VI_SUCCESS_MAX_CNT;
    while (got < maximum) {
        char c = 0;
        DWORD n = 0;
        if (!SerialRead(p->handle, &c, 1, &n)) {
            status = VI_ERROR_IO;
            break;
        }
        if (n == 0) {
            status = VI_ERROR_TMO;
            break;
        }
        if (c == terminator) {
            status = VI_SUCCESS_TERM_CHAR;
            break;
        }
        buffer[got++] = c;
    }
    buffer[got] = '\0';
    if (count) *count = got;
    return status;
}

int32_t asrl_ReadUntil(uint32_t session, char terminator, char* buffer, int maximum) {
    if (!SlotOf(session)) return VI_ERROR_INV_OBJECT;
    if (!buffer) return 0;
    int32_t got = 0;
    // The status is dropped: a timeout or failed read shows only as a shorter count.
    asrl_ReadLine(session, terminator, buffer, maximum, &got);
    return got;
}

int32_t asrl_FlushInput(uint32_t session) {
    AsrlPort* p = SlotOf(session);
    if (!p) return 0;
    char scrap[256];
    while (true) {
        long n = SerialBytesAvailable(p->handle);
        if (n <= 0) break;
        DWORD done = 0;
        DWORD want = static_cast<DWORD>(n < 256 ? n : 256);
        // Stopping on an empty read keeps a port that reports bytes but delivers none from looping
        // forever.
        if (!SerialRead(p->handle, scrap, want, &done) || done == 0) break;
    }
    return 0;
}

int asrl_ListPorts(char* out) {
    int at = 0;
    for (int n : SerialPortNumbers()) {
        if (n > 31) break;
        // The + 1 steps over each name's zero: COM1 and COM12 take positions 0 to 4 and 5 to 10,
        // and the list ends with a zero at 11.
        at += std::snprintf(out + at, 8, "COM%d", n) + 1;
    }
    out[at] = '\0';
    if (at == 0) out[1] = '\0';  // an empty list is still two zero bytes
    return at;
}
