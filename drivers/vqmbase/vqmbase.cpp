// Stand-in of the BELVO base module's driver: a carrier whose positions
// hold the modules a test (or VQSIM_SETUP) fits with "MODULE carrier
// position type"; a trigger sequencer with its own time base.
#define VQ_LIST_ONLY
#include "hardware/vqmbase.h"

#include "drivers/simcore/simcore.h"

#define VQ_DECLARE(kind, result, name, params, args) VQ_EXPORT result name params;
VQMBASE_EXPORTS(VQ_DECLARE)
#undef VQ_DECLARE

using namespace vqcore;

namespace {

constexpr char kFamily[] = "vqmbase";
constexpr int32_t kMemoryBytes = 64 * 1024 * 1024;

struct Belvo : Device {
    Belvo() { family = kFamily; }
    int32_t trigSource = 0, trigEdge = 0, trigOutput = 0;
    int32_t ticks = 1;  // microseconds per tick of the time base
    int32_t sync = 0;
    bool running = false;
    double epoch = Now();  // the time base's zero
    Status lastError = 0;
};

template <class F>
Status On(uint32_t vi, const char* fn, F&& body) {
    return Call<Belvo>(vi, kFamily, fn, [&](Belvo& b) {
        Status st = body(b);
        if (st < 0) b.lastError = st;
        return st;
    });
}

}  // namespace

int32_t vqmbase_init(const char* resource, uint16_t, uint16_t, uint32_t* vi) {
    return OpenDevice(std::make_shared<Belvo>(), "vqmbase_init", resource, vi);
}

int32_t vqmbase_m_get_attribute(uint32_t vi, uint32_t attr, int32_t* value) {
    return On(vi, "vqmbase_m_get_attribute", [&](Belvo& b) {
        if (!value) return Param(2);
        auto it = b.attrs.find(attr);
        *value = it == b.attrs.end() ? 0 : it->second;
        return Status(0);
    });
}

int32_t vqmbase_m_set_attribute(uint32_t vi, uint32_t attr, int32_t value) {
    return On(vi, "vqmbase_m_set_attribute", [&](Belvo& b) {
        b.attrs[attr] = value;
        return Status(0);
    });
}

int32_t vqmbase_m_type_q(uint32_t vi, int16_t position, uint16_t* present, uint16_t* type) {
    return On(vi, "vqmbase_m_type_q", [&](Belvo& b) {
        if (position < 1 || position > VQMBASE_POSITIONS) return Param(1);
        if (!present || !type) return Param(present ? 3 : 2);
        uint16_t t = 0;
        *present = CarrierModule(b.tag, position, &t) ? 1 : 0;
        *type = *present ? t : 0;
        return Status(0);
    });
}

int32_t vqmbase_mem_q(uint32_t vi, int32_t* bytes) {
    return On(vi, "vqmbase_mem_q", [&](Belvo&) {
        if (!bytes) return Param(1);
        *bytes = kMemoryBytes;
        return Status(0);
    });
}

int32_t vqmbase_time_q(uint32_t vi, double* seconds) {
    return On(vi, "vqmbase_time_q", [&](Belvo& b) {
        if (!seconds) return Param(1);
        *seconds = Now() - b.epoch;
        return Status(0);
    });
}

int32_t vqmbase_config_trigger(uint32_t vi, int16_t source, int16_t edge, int16_t output) {
    return On(vi, "vqmbase_config_trigger", [&](Belvo& b) {
        if (source < 0 || source > 7) return Param(1);
        if (edge != 0 && edge != 1) return Param(2);
        if (output < 0 || output > 7) return Param(3);
        b.trigSource = source, b.trigEdge = edge, b.trigOutput = output;
        return Status(0);
    });
}

int32_t vqmbase_config_trigger_q(uint32_t vi, int32_t* source, int32_t* edge, int32_t* output) {
    return On(vi, "vqmbase_config_trigger_q", [&](Belvo& b) {
        if (!source || !edge || !output) return Param(!source ? 1 : !edge ? 2 : 3);
        *source = b.trigSource, *edge = b.trigEdge, *output = b.trigOutput;
        return Status(0);
    });
}

int32_t vqmbase_config_ticks(uint32_t vi, int16_t microseconds) {
    return On(vi, "vqmbase_config_ticks", [&](Belvo& b) {
        if (microseconds < 1) return Param(1);
        b.ticks = microseconds;
        return Status(0);
    });
}

int32_t vqmbase_config_ticks_q(uint32_t vi, int32_t* microseconds) {
    return On(vi, "vqmbase_config_ticks_q", [&](Belvo& b) {
        if (!microseconds) return Param(1);
        *microseconds = b.ticks;
        return Status(0);
    });
}

int32_t vqmbase_start(uint32_t vi) {
    return On(vi, "vqmbase_start", [&](Belvo& b) {
        b.running = true;
        b.epoch = Now();
        return Status(0);
    });
}

int32_t vqmbase_stop(uint32_t vi) {
    return On(vi, "vqmbase_stop", [&](Belvo& b) {
        b.running = false;
        return Status(0);
    });
}

int32_t vqmbase_state(uint32_t vi, int32_t* running) {
    return On(vi, "vqmbase_state", [&](Belvo& b) {
        if (!running) return Param(1);
        *running = b.running ? 1 : 0;
        return Status(0);
    });
}

int32_t vqmbase_time_sync(uint32_t vi, uint16_t source) {
    return On(vi, "vqmbase_time_sync", [&](Belvo& b) {
        b.sync = source;
        b.epoch = Now();
        return Status(0);
    });
}

int32_t vqmbase_reset(uint32_t vi) {
    return On(vi, "vqmbase_reset", [&](Belvo& b) {
        b.running = false;
        b.trigSource = b.trigEdge = b.trigOutput = 0;
        b.ticks = 1;
        b.attrs.clear();
        b.epoch = Now();
        return Status(0);
    });
}

int32_t vqmbase_self_test(uint32_t vi, int16_t* result, char* message) {
    return On(vi, "vqmbase_self_test", [&](Belvo&) { return SelfTest(result, message); });
}

int32_t vqmbase_error_query(uint32_t vi, int32_t* code, char* message) {
    return Call<Belvo>(vi, kFamily, "vqmbase_error_query", [&](Belvo& b) {
        if (!code || !message) return Param(code ? 2 : 1);
        *code = b.lastError;
        ErrorMessage(b.lastError, message, nullptr, 0);
        b.lastError = 0;
        return Status(0);
    });
}

int32_t vqmbase_error_message(uint32_t, int32_t status, char* message) {
    return ErrorMessage(status, message, nullptr, 0);
}

int32_t vqmbase_revision_query(uint32_t, char* driverRev, char* instrRev) {
    return RevisionQuery(driverRev, instrRev);
}

int32_t vqmbase_close(uint32_t vi) { return CloseDevice(vi, kFamily, "vqmbase_close"); }
