// The binding of the TELBO interface module's libraries: "vqtelbo_32.dll"
// (the module and its four 1-Wire bus masters) and "vq1w1820_32.dll" (the
// DS18x20 temperature sensors on those buses). The module counts as having
// a driver only when both libraries load.
//
// Every function returns the export's VISA status, or 0xBFFF009E while the
// library or the export is missing; vqtelbo_error_message then also writes
// "Драйвер управления инструментом не установлен!" into its buffer.
// Channels are 1..4, 0 all; a ROM code is the 8 bytes of a 1-Wire id.
#pragma once
#include <cstdint>

// Kinds: PLAIN forwards; ERRMSG is an error-message function.
#define VQTELBO_EXPORTS(X)                                                                          \
    X(PLAIN, int32_t, vqtelbo_init, (const char* resource, uint16_t idQuery, uint16_t reset,       \
                                     uint32_t* vi),                                                 \
      (resource, idQuery, reset, vi))                                                               \
    X(PLAIN, int32_t, vqtelbo_connect, (uint32_t vi, uint32_t carrier, uint16_t position,          \
                                        uint16_t idQuery, uint16_t reset),                          \
      (vi, carrier, position, idQuery, reset))                                                      \
    X(PLAIN, int32_t, vqtelbo_reset, (uint32_t vi), (vi))                                           \
    X(PLAIN, int32_t, vqtelbo_self_test, (uint32_t vi, int16_t* result, char* message),            \
      (vi, result, message))                                                                        \
    X(ERRMSG, int32_t, vqtelbo_error_message, (uint32_t vi, int32_t status, char* message),        \
      (vi, status, message))                                                                        \
    X(PLAIN, int32_t, vqtelbo_revision_query, (uint32_t vi, char* driverRev, char* instrRev),      \
      (vi, driverRev, instrRev))                                                                    \
    X(PLAIN, int32_t, vqtelbo_close, (uint32_t vi), (vi))                                           \
    X(PLAIN, int32_t, vqtelbo_chan_config, (uint32_t vi, int32_t channel, int32_t supply5V,        \
                                            int32_t dop),                                           \
      (vi, channel, supply5V, dop))                                                                 \
    X(PLAIN, int32_t, vqtelbo_input_trigger, (uint32_t vi, int32_t channel, uint16_t on),          \
      (vi, channel, on))                                                                            \
    X(PLAIN, int32_t, vqtelbo_input_trigger_q, (uint32_t vi, int32_t channel, uint16_t* on),       \
      (vi, channel, on))                                                                            \
    X(PLAIN, int32_t, vqtelbo_owSelect, (uint32_t vi, int32_t channel, int32_t select),            \
      (vi, channel, select))                                                                        \
    X(PLAIN, int32_t, vqtelbo_owFindAll, (uint32_t vi, int32_t* count, uint8_t* romCodes),         \
      (vi, count, romCodes))                                                                        \
    X(PLAIN, int32_t, vqtelbo_DS1WM_config, (uint32_t vi, int32_t longLine, int32_t reserved),     \
      (vi, longLine, reserved))                                                                     \
    X(PLAIN, int32_t, vqtelbo_DS1WM_config_q, (uint32_t vi, int32_t* longLine, int32_t* reserved), \
      (vi, longLine, reserved))

// vqtelbo_owFindAll writes at most this many codes (8 bytes each).
constexpr int VQTELBO_MAX_DEVICES = 256;

#define VQ1W1820_EXPORTS(X)                                                                         \
    X(PLAIN, int32_t, vq1w1820_connect, (uint32_t vi), (vi))                                        \
    X(PLAIN, int32_t, vq1w1820_close, (uint32_t vi), (vi))                                          \
    X(PLAIN, int32_t, vq1w1820_resolution, (uint32_t vi, const uint8_t* rom, int32_t bits),        \
      (vi, rom, bits))                                                                              \
    X(PLAIN, int32_t, vq1w1820_resolution_q, (uint32_t vi, const uint8_t* rom, int32_t* bits),     \
      (vi, rom, bits))                                                                              \
    X(PLAIN, int32_t, vq1w1820_convert, (uint32_t vi, const uint8_t* rom), (vi, rom))              \
    X(PLAIN, int32_t, vq1w1820_read_T, (uint32_t vi, const uint8_t* rom, double* celsius),         \
      (vi, rom, celsius))                                                                           \
    X(PLAIN, int32_t, vq1w1820_dev_select, (uint32_t vi, int32_t channel, int32_t select,          \
                                            const uint8_t* rom),                                    \
      (vi, channel, select, rom))

// VQ_LIST_ONLY: the lists alone, for the stand-in libraries that define
// the exports themselves.
#ifndef VQ_LIST_ONLY
#define VQTELBO_DECLARE(kind, result, name, params, args) result name params;
VQTELBO_EXPORTS(VQTELBO_DECLARE)
VQ1W1820_EXPORTS(VQTELBO_DECLARE)
#undef VQTELBO_DECLARE

// Writes "vqtelbo_32.dll" into driverName when given (32 bytes); loads the
// TELBO library and then the sensor library, each once; resolves both
// tables only when both are loaded. The TELBO handle, NULL otherwise (the
// next call tries the missing one again).
void* LoadTelboDriver(char* driverName);

struct DrvBinding;
extern DrvBinding TelboBinding;
extern DrvBinding Vq1w1820Binding;
#endif  // VQ_LIST_ONLY
