// The VISA library as the system calls it: sessions on a resource manager,
// message-based I/O (plain and formatted), attributes, exclusive locks,
// service requests and status descriptions, in VISA's own C shape.
//
// Resources:
//   TCPIP[board]::host::port::SOCKET   raw SCPI over TCP; host a name, an IPv4
//                                      address or an IPv6 one in brackets
//                                      ("[::1]")
//   ASRL<n>[::INSTR]                   serial port n (device file from serialmap.h)
//   USB[board]::vid::pid::serial[::intf]::INSTR   a kernel usbtmc device
// Any other kind (GPIB, VXI, GPIB-VXI, PXI, TCPIP INSTR) gives
// VI_ERROR_RSRC_NFOUND; a malformed name VI_ERROR_INV_RSRC_NAME.
//
// Finding: viFindRsrc lists the resources of the list file named by the
// environment variable QRX_VISA_RESOURCES (one resource per line, '#' starts
// a comment; TCP instruments cannot be discovered), then the serial ports
// whose device files exist, then the usbtmc devices present in /dev.
//
// Reads end at the termination character when it is enabled, at the end of
// an IEEE 488.2 definite-length block (#NLLL...), whose data is never
// searched for the termination character, when the count is reached, or at
// the session's time-out. A block starts only where a response data element
// does (the answer's start, after ',' or ';'), and never in the answer to
// "*IDN?", which is plain text.
//
// A read that times out forgets the answer it waited for: what still comes
// of it is dropped, and before the next query is written the layer waits
// for it (as long as the read had waited, at least a second and at most
// ten, from its time-out), so that no later answer is taken for it. SOCKET and USB sessions start with the
// termination character (LF) enabled; serial sessions end reads at it
// through VI_ATTR_ASRL_END_IN.
//
// Service requests (SOCKET, USB, ASRL): while VI_EVENT_SERVICE_REQ is
// enabled for the handler mechanism, a thread of this layer asks the
// instrument for "*STB?" every 50 ms while the session is idle and calls the
// installed handlers on that thread whenever the RQS bit (0x40) of the status
// byte goes from clear to set, and once a second while it stays set. The
// handlers may do I/O on the session.
//
// Every function may be called from any thread; the I/O of one session is
// serialised. No function throws.
#pragma once
#include <cstdarg>
#include <cstdint>

// ---- types -------------------------------------------------------------------

typedef uint64_t ViUInt64;
typedef int64_t ViInt64;
typedef uint32_t ViUInt32;
typedef int32_t ViInt32;
typedef uint16_t ViUInt16;
typedef int16_t ViInt16;
typedef uint8_t ViUInt8;
typedef int8_t ViInt8;
typedef char ViChar;
typedef unsigned char ViByte;
typedef void* ViAddr;
typedef ViUInt16 ViBoolean;
typedef float ViReal32;
typedef double ViReal64;

typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViObject ViFindList;
typedef ViObject ViEvent;
typedef ViUInt32 ViEventType;
typedef ViUInt32 ViEventFilter;
typedef ViUInt32 ViAttr;
typedef ViUInt64 ViAttrState;  // wide enough for a pointer (VI_ATTR_USER_DATA)
typedef ViUInt32 ViAccessMode;
typedef ViUInt32 ViJobId;
typedef ViUInt16 ViVersion;
typedef ViUInt64 ViBusAddress;
typedef ViUInt64 ViBusSize;

typedef ViChar* ViString;
typedef const ViChar* ViConstString;
typedef ViChar* ViRsrc;
typedef const ViChar* ViConstRsrc;
typedef ViChar* ViKeyId;
typedef const ViChar* ViConstKeyId;
typedef ViByte* ViBuf;
typedef const ViByte* ViConstBuf;
typedef ViByte* ViPBuf;

typedef ViUInt64* ViPUInt64;
typedef ViUInt32* ViPUInt32;
typedef ViInt32* ViPInt32;
typedef ViUInt16* ViPUInt16;
typedef ViInt16* ViPInt16;
typedef ViUInt8* ViPUInt8;
typedef ViSession* ViPSession;
typedef ViFindList* ViPFindList;
typedef ViEvent* ViPEvent;
typedef ViEventType* ViPEventType;
typedef ViAddr* ViPAddr;
typedef ViUInt32* ViAUInt32;
typedef ViUInt16* ViAUInt16;

#define _VI_FUNC
#define _VI_FUNCH
#define _VI_FUNCC

typedef ViStatus (*ViHndlr)(ViSession vi, ViEventType eventType, ViEvent event,
                            ViAddr userHandle);

// ---- general constants -------------------------------------------------------

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0
#define VI_FIND_BUFLEN 256

#define VI_TMO_IMMEDIATE 0u
#define VI_TMO_INFINITE 0xFFFFFFFFu

// Access modes of viOpen, lock types of viLock.
#define VI_NO_LOCK 0u
#define VI_EXCLUSIVE_LOCK 1u
#define VI_SHARED_LOCK 2u
#define VI_LOAD_CONFIG 4u

// Interface types (VI_ATTR_INTF_TYPE).
#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7

// Address spaces of the register calls.
#define VI_LOCAL_SPACE 0
#define VI_A16_SPACE 1
#define VI_A24_SPACE 2
#define VI_A32_SPACE 3

// Serial settings.
#define VI_ASRL_PAR_NONE 0
#define VI_ASRL_PAR_ODD 1
#define VI_ASRL_PAR_EVEN 2
#define VI_ASRL_PAR_MARK 3
#define VI_ASRL_PAR_SPACE 4
#define VI_ASRL_STOP_ONE 10
#define VI_ASRL_STOP_ONE5 15
#define VI_ASRL_STOP_TWO 20
#define VI_ASRL_FLOW_NONE 0
#define VI_ASRL_FLOW_XON_XOFF 1
#define VI_ASRL_FLOW_RTS_CTS 2
#define VI_ASRL_FLOW_DTR_DSR 4
#define VI_ASRL_END_NONE 0
#define VI_ASRL_END_LAST_BIT 1
#define VI_ASRL_END_TERMCHAR 2
#define VI_ASRL_END_BREAK 3

// Events and their mechanisms.
#define VI_EVENT_SERVICE_REQ 0x3FFF200Bu
#define VI_ALL_ENABLED_EVENTS 0x3FFF7FFFu
#define VI_QUEUE 1u
#define VI_HNDLR 2u
#define VI_SUSPEND_HNDLR 4u
#define VI_ALL_MECH 0xFFFFu
#define VI_ANY_HNDLR 0

// ---- attributes ----------------------------------------------------------------
// viGetAttribute writes the attribute's own type: ViUInt16 for the
// interface type and number, a string of at most 256 bytes for the class
// and name, a pointer for the user data.

#define VI_ATTR_RSRC_CLASS 0xBFFF0001u      // ViString: "INSTR", "SOCKET"
#define VI_ATTR_RSRC_NAME 0xBFFF0002u       // ViString: canonical resource name
#define VI_ATTR_USER_DATA 0x3FFF0007u       // ViAddr
#define VI_ATTR_TERMCHAR 0x3FFF0018u        // ViUInt8
#define VI_ATTR_TMO_VALUE 0x3FFF001Au       // ViUInt32, ms
#define VI_ATTR_ASRL_BAUD 0x3FFF0021u       // ViUInt32
#define VI_ATTR_ASRL_DATA_BITS 0x3FFF0022u  // ViUInt16, 5..8
#define VI_ATTR_ASRL_PARITY 0x3FFF0023u     // ViUInt16, VI_ASRL_PAR_...
#define VI_ATTR_ASRL_STOP_BITS 0x3FFF0024u  // ViUInt16, VI_ASRL_STOP_...
#define VI_ATTR_ASRL_FLOW_CNTRL 0x3FFF0025u // ViUInt16, VI_ASRL_FLOW_...
#define VI_ATTR_TERMCHAR_EN 0x3FFF0038u     // ViBoolean
#define VI_ATTR_DEST_INCREMENT 0x3FFF0041u  // ViInt32
#define VI_ATTR_MAINFRAME_LA 0x3FFF0070u    // ViInt16 (VXI only)
#define VI_ATTR_ASRL_AVAIL_NUM 0x3FFF00ACu  // ViUInt32, read only
#define VI_ATTR_ASRL_END_IN 0x3FFF00B3u     // ViUInt16, VI_ASRL_END_...
#define VI_ATTR_ASRL_END_OUT 0x3FFF00B4u    // ViUInt16, VI_ASRL_END_...
#define VI_ATTR_ASRL_REPLACE_CHAR 0x3FFF00BEu  // ViUInt8
#define VI_ATTR_ASRL_XON_CHAR 0x3FFF00C1u   // ViUInt8
#define VI_ATTR_ASRL_XOFF_CHAR 0x3FFF00C2u  // ViUInt8
#define VI_ATTR_MANF_ID 0x3FFF00D9u         // ViUInt16 (USB vendor id)
#define VI_ATTR_MODEL_CODE 0x3FFF00DFu      // ViUInt16 (USB product id)
#define VI_ATTR_SLOT 0x3FFF00E8u            // ViInt16 (VXI only)
#define VI_ATTR_INTF_TYPE 0x3FFF0171u       // ViUInt16, VI_INTF_...
#define VI_ATTR_INTF_NUM 0x3FFF0176u        // ViUInt16, board number
#define VI_ATTR_TCPIP_PORT 0x3FFF0197u      // ViUInt16, read only
#define VI_ATTR_TCPIP_NODELAY 0x3FFF019Au   // ViBoolean
#define VI_ATTR_TCPIP_ADDR 0xBFFF0195u      // ViString, read only: host as given
#define VI_ATTR_EVENT_TYPE 0x3FFF4010u      // ViEventType

// ---- statuses --------------------------------------------------------------------

#define VI_SUCCESS ((ViStatus)0)
#define VI_SUCCESS_EVENT_EN ((ViStatus)0x3FFF0002)
#define VI_SUCCESS_EVENT_DIS ((ViStatus)0x3FFF0003)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006)
#define VI_WARN_NULL_OBJECT ((ViStatus)0x3FFF0082)
#define VI_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085)
#define VI_SUCCESS_NESTED_EXCLUSIVE ((ViStatus)0x3FFF009A)

#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000)
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000E)
#define VI_ERROR_INV_SESSION VI_ERROR_INV_OBJECT
#define VI_ERROR_RSRC_LOCKED ((ViStatus)0xBFFF000F)
#define VI_ERROR_INV_EXPR ((ViStatus)0xBFFF0010)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012)
#define VI_ERROR_INV_ACC_MODE ((ViStatus)0xBFFF0013)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001D)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001E)
#define VI_ERROR_ATTR_READONLY ((ViStatus)0xBFFF001F)
#define VI_ERROR_INV_LOCK_TYPE ((ViStatus)0xBFFF0020)
#define VI_ERROR_INV_EVENT ((ViStatus)0xBFFF0026)
#define VI_ERROR_INV_MECH ((ViStatus)0xBFFF0027)
#define VI_ERROR_HNDLR_NINSTALLED ((ViStatus)0xBFFF0028)
#define VI_ERROR_INV_HNDLR_REF ((ViStatus)0xBFFF0029)
#define VI_ERROR_INV_SETUP ((ViStatus)0xBFFF003A)
#define VI_ERROR_ALLOC ((ViStatus)0xBFFF003C)
#define VI_ERROR_IO ((ViStatus)0xBFFF003E)
#define VI_ERROR_INV_FMT ((ViStatus)0xBFFF003F)
#define VI_ERROR_BERR ((ViStatus)0xBFFF0038)
#define VI_ERROR_NSUP_FMT ((ViStatus)0xBFFF0041)
#define VI_ERROR_NSUP_OPER ((ViStatus)0xBFFF0067)
#define VI_ERROR_USER_BUF ((ViStatus)0xBFFF0071)
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072)
#define VI_ERROR_INV_PARAMETER ((ViStatus)0xBFFF0078)
#define VI_ERROR_INV_RESP ((ViStatus)0xBFFF0079)  // answer does not fit the scan format
#define VI_ERROR_SESN_NLOCKED ((ViStatus)0xBFFF009C)
#define VI_ERROR_LIBRARY_NFOUND ((ViStatus)0xBFFF009E)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6)

extern "C" {

// ---- resource manager and sessions ---------------------------------------------

// A new session on the default resource manager; several may be open.
// Closing it closes every session and find list opened through it.
ViStatus _VI_FUNC viOpenDefaultRM(ViPSession sesn);
// accessMode VI_NULL or VI_EXCLUSIVE_LOCK (taken within openTimeout ms);
// openTimeout also bounds the name look-up and the TCP connection (2000 ms
// when 0). *vi is 0 on failure.
ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode accessMode,
                         ViUInt32 openTimeout, ViPSession vi);
// Sessions, find lists and resource managers. VI_WARN_NULL_OBJECT for 0.
ViStatus _VI_FUNC viClose(ViObject vi);

// expr: '?' any one character, '*' / '+' zero / one or more of what precedes,
// [set], [^set], (group), a|b; matched whole and without regard to case, in
// time proportional to the expression's and the name's lengths.
// instrDesc (VI_FIND_BUFLEN bytes) gets the first match, *retCnt the count.
// No match: VI_ERROR_RSRC_NFOUND and no list.
ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList findList,
                             ViPUInt32 retCnt, ViChar instrDesc[]);
ViStatus _VI_FUNC viFindNext(ViFindList findList, ViChar instrDesc[]);

ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue);
ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue);

// desc gets at least 256 bytes. vi may be 0. A status this layer does not
// know gives VI_ERROR_INV_PARAMETER (and a short English note in desc).
ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);

// ---- locks -------------------------------------------------------------------------
// Exclusive locks, shared by the sessions of this process on one resource.
// Another session's I/O on a locked resource gives VI_ERROR_RSRC_LOCKED; its
// viLock waits up to timeout ms and then gives VI_ERROR_TMO.

ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                         ViConstKeyId requestedKey, ViChar accessKey[]);
ViStatus _VI_FUNC viUnlock(ViSession vi);

// ---- message-based I/O ---------------------------------------------------------------

ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
// VI_SUCCESS (message ended), VI_SUCCESS_TERM_CHAR (termination character),
// VI_SUCCESS_MAX_CNT (count reached first), or an error with *retCnt bytes.
ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
// Discards what the instrument has sent and not yet been read.
ViStatus _VI_FUNC viClear(ViSession vi);
// Queries "*STB?". Bit 4 (message available) is also set while answers to
// earlier queries wait unread; those answers stay for the next read. When
// its own answer does not come in time but the last that came arrived after
// the query and reads as a status byte, the unit left the earlier queries
// unanswered: that answer is taken as its own and they are not waited for.
ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status);

// Formatted writes: %d %i %u %x %X %o %c %s %f %e %E %g %G %% with flags,
// width, precision ('*' too) and the sizes h, l, ll (%lf is a double).
// The whole text is formatted first and then written with one write; an
// unknown conversion writes nothing and gives VI_ERROR_INV_FMT.
ViStatus _VI_FUNC viPrintf(ViSession vi, ViConstString writeFmt, ...);
ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, va_list params);
// Formatted reads of one answer: %t / %Nt (the answer through its end,
// terminator included; at most N characters), %s %c %[set] %d %i %u %x %o
// %f %e %g (sizes h, l, ll; %lf a double), '*' to skip, literal text, and
// white space matching any. What is left of the answer is discarded; an
// answer that does not end in time gives VI_ERROR_TMO. An answer that does
// not fit gives VI_ERROR_INV_RESP.
ViStatus _VI_FUNC viScanf(ViSession vi, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, va_list params);
// viPrintf then viScanf, the write arguments first, as one uninterrupted
// exchange.
ViStatus _VI_FUNC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                            va_list params);

// ---- events --------------------------------------------------------------------------

ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                   ViAddr userHandle);
// handler VI_ANY_HNDLR removes every handler of the event.
ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                     ViAddr userHandle);
// Only the handler mechanism is offered. eventType may be VI_ALL_ENABLED_EVENTS
// for viDisableEvent.
ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                ViEventFilter context);
ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);

// ---- register access -------------------------------------------------------------------
// None of the buses here has registers: VI_ERROR_NSUP_OPER on any session.

ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16);
ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16);
ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32);
ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32);
ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset,
                              ViBusSize length, ViAUInt32 buf32);

}  // extern "C"
