// The binding of the BELVO base (carrier) module's library
// "vqmbase_32.dll". Modules are fitted into its positions 1..8; the
// opening asks vqmbase_m_type_q which module stands in each.
//
// Every function returns the export's VISA status, or 0xBFFF009E while the
// library or the export is missing; vqmbase_error_message then also writes
// "Драйвер управления инструментом не установлен!" into its buffer.
#pragma once
#include <cstdint>

#define VQMBASE_EXPORTS(X)                                                                          \
    X(PLAIN, int32_t, vqmbase_init, (const char* resource, uint16_t idQuery, uint16_t reset,       \
                                     uint32_t* vi),                                                 \
      (resource, idQuery, reset, vi))                                                               \
    X(PLAIN, int32_t, vqmbase_m_get_attribute, (uint32_t vi, uint32_t attr, int32_t* value),       \
      (vi, attr, value))                                                                            \
    X(PLAIN, int32_t, vqmbase_m_set_attribute, (uint32_t vi, uint32_t attr, int32_t value),        \
      (vi, attr, value))                                                                            \
    X(PLAIN, int32_t, vqmbase_m_type_q, (uint32_t vi, int16_t position, uint16_t* present,         \
                                         uint16_t* type),                                           \
      (vi, position, present, type))                                                                \
    X(PLAIN, int32_t, vqmbase_mem_q, (uint32_t vi, int32_t* bytes), (vi, bytes))                   \
    X(PLAIN, int32_t, vqmbase_time_q, (uint32_t vi, double* seconds), (vi, seconds))               \
    X(PLAIN, int32_t, vqmbase_config_trigger, (uint32_t vi, int16_t source, int16_t edge,          \
                                               int16_t output),                                     \
      (vi, source, edge, output))                                                                   \
    X(PLAIN, int32_t, vqmbase_config_trigger_q, (uint32_t vi, int32_t* source, int32_t* edge,      \
                                                 int32_t* output),                                  \
      (vi, source, edge, output))                                                                   \
    X(PLAIN, int32_t, vqmbase_config_ticks, (uint32_t vi, int16_t microseconds),                   \
      (vi, microseconds))                                                                           \
    X(PLAIN, int32_t, vqmbase_config_ticks_q, (uint32_t vi, int32_t* microseconds),                \
      (vi, microseconds))                                                                           \
    X(PLAIN, int32_t, vqmbase_start, (uint32_t vi), (vi))                                           \
    X(PLAIN, int32_t, vqmbase_stop, (uint32_t vi), (vi))                                            \
    X(PLAIN, int32_t, vqmbase_state, (uint32_t vi, int32_t* running), (vi, running))               \
    X(PLAIN, int32_t, vqmbase_time_sync, (uint32_t vi, uint16_t source), (vi, source))             \
    X(PLAIN, int32_t, vqmbase_reset, (uint32_t vi), (vi))                                           \
    X(PLAIN, int32_t, vqmbase_self_test, (uint32_t vi, int16_t* result, char* message),            \
      (vi, result, message))                                                                        \
    X(PLAIN, int32_t, vqmbase_error_query, (uint32_t vi, int32_t* code, char* message),            \
      (vi, code, message))                                                                          \
    X(ERRMSG, int32_t, vqmbase_error_message, (uint32_t vi, int32_t status, char* message),        \
      (vi, status, message))                                                                        \
    X(PLAIN, int32_t, vqmbase_revision_query, (uint32_t vi, char* driverRev, char* instrRev),      \
      (vi, driverRev, instrRev))                                                                    \
    X(PLAIN, int32_t, vqmbase_close, (uint32_t vi), (vi))

constexpr int VQMBASE_POSITIONS = 8;

// VQ_LIST_ONLY: the lists alone, for the stand-in libraries that define
// the exports themselves.
#ifndef VQ_LIST_ONLY
#define VQMBASE_DECLARE(kind, result, name, params, args) result name params;
VQMBASE_EXPORTS(VQMBASE_DECLARE)
#undef VQMBASE_DECLARE

// Writes "vqmbase_32.dll" into driverName when given (32 bytes), loads the
// library once and resolves its exports; the handle, NULL when absent.
void* LoadBelvoDriver(char* driverName);

struct DrvBinding;
extern DrvBinding BelvoBinding;
#endif  // VQ_LIST_ONLY
