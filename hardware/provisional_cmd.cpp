// PROVISIONAL: what the command lines call in the route-module and matrix
// drivers until those are built: each
// answers as a binding whose library is missing.
#include "core/common.h"
#include "hardware/common.h"
#include "hardware/drvbind.h"

int32_t vqkusta104_route_gp(uint32_t, int32_t, uint16_t*, int32_t, int32_t) { return DRV_NO_ENTRY; }
int32_t vqkusta104_route_off_all(uint32_t, int32_t) { return DRV_NO_ENTRY; }
int32_t vqkusta104_route_q(uint32_t, int32_t* count, uint16_t*) {
    if (count) *count = 0;
    return DRV_NO_ENTRY;
}
int32_t vqmatrix_route_gp(uint32_t, int32_t, uint32_t*, int32_t, int32_t) { return DRV_NO_ENTRY; }
int32_t vqmatrix_route_off_all(uint32_t, int32_t) { return DRV_NO_ENTRY; }
int32_t vqmatrix_route_q(uint32_t, int32_t* count, uint16_t*) {
    if (count) *count = 0;
    return DRV_NO_ENTRY;
}
int32_t vqlobracmd_route_gp(uint32_t, int32_t, int16_t*, int32_t) { return DRV_NO_ENTRY; }
int32_t vqlobracmd_route_off_all(uint32_t) { return DRV_NO_ENTRY; }
int32_t vqlobracmd_route_q(uint32_t, int32_t* count, int16_t*) {
    if (count) *count = 0;
    return DRV_NO_ENTRY;
}
