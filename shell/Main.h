// Application shell: what the lower subsystems may call or read.
// PROVISIONAL: only the few entries the core services use, until the shell
// is built; shell/provisional.cpp defines them.
#pragma once
#include <cstdint>

// Entry of the optional trace library ("vqFSpyLog"), NULL while it is absent.
// Called as (level, printf format, arguments), always with level 32.
using SpyTraceFn = void (*)(int level, const char* format, ...);
extern SpyTraceFn SpyTrace;

// Writes the busy entry of this instance's slot of the instance table when
// the table is mapped; nothing otherwise.
void SetInstanceBusy(uint32_t flag);

// Root folders of the registry section COMMON; each may be empty.
extern char OK_FILES_ROOT[260];
extern char LOG_FILES_ROOT[260];
extern char LOG_FILES_XROOT[260];

// CRC-32 of the test-program file last read or written.
extern uint32_t ProgramCrc;
