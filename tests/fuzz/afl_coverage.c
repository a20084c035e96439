/* Edge coverage for AFL++ from gcc's -fsanitize-coverage=trace-pc.
   gcc calls __sanitizer_cov_trace_pc at every basic block; the block's
   address, hashed, stands for the block and the pair of the previous and
   this block for the edge, as AFL++'s own instrumentation counts them.
   AFL++'s run time (afl-compiler-rt) provides the map, the fork server and
   the persistent loop that its libFuzzer driver runs. */
#include <stdint.h>

extern uint8_t *__afl_area_ptr;

/* 64 KiB: the map size AFL++ uses unless told otherwise. */
enum { kMapBits = 16 };

static __thread uintptr_t previous;

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"), visibility("default")))
void __sanitizer_cov_trace_pc(void)
{
    const uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    const uintptr_t here = (uintptr_t)((pc * 0x9E3779B97F4A7C15ull) >> (64 - kMapBits));
    __afl_area_ptr[here ^ previous]++;
    previous = here >> 1;
}
