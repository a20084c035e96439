// The control unit BU6483L: the operator's front panel (lamps and up to 16
// buttons), a message-based instrument whose driver the system carries.
//
// The entries init, close, reset, self_test and error_message take the place
// of a driver library's exports. Results are VISA statuses. A session that
// does not carry this driver's record gives 0xBFFF000E (error_message,
// revision_query and error_query also answer for session 0).
//
// Every query/answer pair runs under the named mutex "<resource>-MB", shared
// by every process of the system that opens the resource; a query whose
// mutex cannot be taken within BuLockTimeoutSeconds is refused with
// 0xBFFF0015. Plain writes are not locked. The service-request handler runs
// on VISA's service-request thread and calls the button callback there.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sys/threads.h"

constexpr uint32_t BU6483L_MAGIC = 0xB0648301u;
constexpr uint32_t BU6483L_MODEL_CODE = 0x0BD00001u;
constexpr int BU6483L_MAX_BUTTONS = 16;

// The driver's own statuses.
constexpr int32_t BU6483L_ERROR_PARAMETER1 = static_cast<int32_t>(0xBFFC0001);
constexpr int32_t BU6483L_ERROR_PARAMETER2 = static_cast<int32_t>(0xBFFC0002);
constexpr int32_t BU6483L_ERROR_PARAMETER3 = static_cast<int32_t>(0xBFFC0003);
constexpr int32_t BU6483L_ERROR_PARAMETER4 = static_cast<int32_t>(0xBFFC0004);
constexpr int32_t BU6483L_ERROR_MODEL = static_cast<int32_t>(0xBFFC0011);
constexpr int32_t BU6483L_ERROR_SELF_TEST = static_cast<int32_t>(0xBFFC0801);
constexpr int32_t BU6483L_ERROR_HARDWARE = static_cast<int32_t>(0xBFFC0802);
constexpr int32_t BU6483L_ERROR_BUSY = static_cast<int32_t>(0xBFFC0803);
constexpr int32_t BU6483L_ERROR_CHANNEL = static_cast<int32_t>(0xBFFC0813);

// Called on every button event with the states of buttons 0..15 (1 =
// pressed); a result whose low 16 bits are 0 switches the button events off.
// ControlUnitButtonEvent has this shape.
using BuButtonCallback = int (*)(uint32_t session, void* data, const uint8_t* buttons);

// The session record, kept in the session's VI_ATTR_USER_DATA from init to
// close.
struct BuSessionRecord {
    uint32_t magic;
    uint32_t rmSession;
    uint32_t session;
    uint32_t modelCode;
    char firmware[16];
    HANDLE mutex;
    int32_t nChans;
    int32_t nButtons;  // at most 16
    std::atomic<BuButtonCallback> buttonCallback;
    std::atomic<void*> callbackData;
    uint8_t buttons[BU6483L_MAX_BUTTONS];  // the service-request thread's own
    std::atomic<int32_t> inHandler;        // handlers running on the record
};

// How long a query waits for the resource's mutex; 10 s unless changed.
extern std::atomic<double> BuLockTimeoutSeconds;

// ---- entries bound by the configuration loader ----------------------------------

// Opens and identifies the unit and installs its service-request handler;
// idQuery and reset are not used. 0xBFFF003C without memory, 0xBFFF0011
// for another instrument; *session is 0 after any failure.
int32_t bu6483l_init(char* resource, int32_t idQuery, int32_t reset, uint32_t* session);
int32_t bu6483l_close(uint32_t session);
int32_t bu6483l_reset(uint32_t session);
int32_t bu6483l_self_test(uint32_t session, int16_t* result, char* text);
// text holds 256 bytes. 0x3FFF0085 when neither the driver nor VISA knows
// the status.
int32_t bu6483l_error_message(uint32_t session, int32_t status, char* text);

// ---- further operations ---------------------------------------------------------------

int32_t bu6483l_get_nchans(uint32_t session, int32_t* count);
int32_t bu6483l_get_nbuttons(uint32_t session, int32_t* count);
int32_t bu6483l_set_button_callback(uint32_t session, BuButtonCallback callback, void* data);
int32_t bu6483l_enable_button_events(uint32_t session, int32_t enable);
int32_t bu6483l_set_chan(uint32_t session, int32_t channel, uint8_t state);
int32_t bu6483l_set_all_chans(uint32_t session, uint8_t state);
int32_t bu6483l_chan_q(uint32_t session, int32_t channel, uint8_t* state);
// states holds nChans bytes (nButtons for the buttons).
int32_t bu6483l_chans_q(uint32_t session, uint8_t* states);
int32_t bu6483l_button_q(uint32_t session, int32_t button, uint8_t* state);
int32_t bu6483l_buttons_q(uint32_t session, uint8_t* states);
// Texts of 256 bytes.
int32_t bu6483l_revision_query(uint32_t session, char* driverRev, char* instrRev);
int32_t bu6483l_error_query(uint32_t session, int32_t* code, char* text);

// ---- the named mutex ---------------------------------------------------------------------

// 1 made, 0 it existed already, 0xBFFF0000 it could not be made; *handle is
// written in every case.
int32_t CreateNamedMutex(const char* name, HANDLE* handle);
// 0 acquired (or abandoned by its holder), 0xBFFF0015 when the time ran out.
int32_t WaitMutexSeconds(HANDLE handle, double seconds);
// 0 when the record's mutex is held now (or there is none to take),
// 0xBFFF0015 when it could not be taken in time.
int32_t bu6483l_lock(BuSessionRecord* record);
void bu6483l_unlock(BuSessionRecord* record);
