// PROVISIONAL bindings of the module families the engine calls, until
// their bindings exist: each answers as a binding whose library is missing.
#include "hardware/drvbind.h"
#include "measure/Meas6483.h"

int32_t vqdorek8a_input_trigger_q(uint32_t, int16_t* state) {
    if (state) *state = 0;
    return DRV_NO_ENTRY;
}
int32_t vqdorek8a_input_trigger(uint32_t, int16_t) { return DRV_NO_ENTRY; }
int32_t vqdorek8a_mode_once(uint32_t) { return DRV_NO_ENTRY; }
int32_t vqdorek8a_sample_period(uint32_t, double) { return DRV_NO_ENTRY; }
int32_t vqdorek8a_num_sum(uint32_t, int32_t) { return DRV_NO_ENTRY; }
int32_t vqdorek8a_config_trigger(uint32_t, int32_t) { return DRV_NO_ENTRY; }
int32_t vqdorek8a_start(uint32_t) { return DRV_NO_ENTRY; }
int32_t vqdorek8a_read_sample(uint32_t, double*, int32_t*, int32_t*) { return DRV_NO_ENTRY; }
int32_t vqguron24_manual_cmd(uint32_t, int32_t, int32_t) { return DRV_NO_ENTRY; }
int32_t vqaspel_manual_cmd(uint32_t, int32_t, int32_t, int32_t) { return DRV_NO_ENTRY; }
