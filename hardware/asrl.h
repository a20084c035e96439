// The system's own serial layer: COM ports with session numbers that look
// like VISA sessions, the VISA attribute numbers for the line settings, and
// VISA-style statuses.
//
// A session is 0x0A531300 | (port number - 1) for COM1..COM32. Port numbers
// map onto device files as platform/visa/serialmap.h says. The slot table
// is process-wide and unlocked: a session is used by one caller at a time.
#pragma once
#include <cstdint>

#include "platform/sys/serial.h"

constexpr uint32_t ASRL_SESSION_BASE = 0x0A531300u;
constexpr int ASRL_PORT_COUNT = 32;
// What asrl_ReadUntil reads at most when it is given no maximum.
constexpr int ASRL_READ_DEFAULT_MAX = 256;
constexpr int ASRL_OUT_BUFFER_SIZE = 4096;

// One slot per port: the open port (0 when closed) and its line settings.
struct AsrlPort {
    SerialHandle handle;
    DCB dcb;
};
extern AsrlPort AsrlPortTable[ASRL_PORT_COUNT];
// asrl_Printf formats here; asrl_Write keeps a copy of what it writes.
extern char AsrlOutBuffer[ASRL_OUT_BUFFER_SIZE];

// The session of port n (1..32), opened and configured within timeout
// seconds (tried every 10 ms); 0 when it cannot be. A port open already is
// closed first.
uint32_t asrl_Open(int port, double timeout, int baud);
void asrl_Close(uint32_t session);
// 0, -2 for an attribute the layer does not know (nothing changed),
// 0xBFFF000E for a value that is no open serial session.
int32_t asrl_SetAttribute(uint32_t session, uint32_t attribute, uint32_t value);
// Bytes written, or 0xBFFF003E (nothing written), 0xBFFF000E.
int32_t asrl_Write(uint32_t session, const void* buffer, int length);
// The formatted text, with the terminator appended unless it ends with it
// already (none when 0); an empty text writes nothing and gives 0. The
// format is the program's own, never a text from a file or a person.
int32_t asrl_Printf(uint32_t session, char terminator, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t asrl_BytesAvailable(uint32_t session);
// Up to count bytes (three reads of up to 1.2 s each, stopping once 333 ms
// have passed after the third): the number read, 0xBFFF003E when a read fails.
int32_t asrl_Read(uint32_t session, void* buffer, int count);
// One byte at a time until a read gives nothing, the terminator (not
// stored) or maximum bytes; maximum < 1 stands for ASRL_READ_DEFAULT_MAX.
// The text is ended with a zero byte, so the buffer holds maximum + 1
// bytes. The number of bytes stored.
int32_t asrl_ReadUntil(uint32_t session, char terminator, char* buffer, int maximum);
// One answer read as asrl_ReadUntil reads it, with how it ended: VISA's
// VI_SUCCESS_TERM_CHAR at the terminator, VI_SUCCESS_MAX_CNT with maximum
// bytes and no terminator, VI_ERROR_TMO when the line fell silent before
// the terminator came (nothing, or an answer cut short), 0xBFFF003E when a
// read failed, 0xBFFF000E for no open session. The bytes stored in *count,
// the text ended with a zero byte.
int32_t asrl_ReadLine(uint32_t session, char terminator, char* buffer, int maximum, int32_t* count);
// Drops what waits in the input; 0.
int32_t asrl_FlushInput(uint32_t session);
// "COM%d" of every port 1..31 that has a device, each ended with a zero
// byte, the list with an empty string; the position of the final zero.
// out holds at least 32 * 6 + 1 bytes.
int asrl_ListPorts(char* out);
