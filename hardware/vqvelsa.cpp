// The network analyser's driver binding: the loader, the forwarding
// functions (every call under one lock), the read descriptors freed at
// close, and the two roads the RF steps take: the calibration on a parallel
// task and the sweep.
#include "hardware/vqvelsa.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "core/common.h"
#include "hardware/drvbind.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"

DRVBIND_DEFINE_BINDING(vqvelsa_bind, VelsaBinding, VQVELSA_EXPORTS, "vqvelsa_32.dll", "vqvelsa.dll")
static_assert(vqvelsa_bind::entryCount == 87);

namespace {

// One lock for the library: the calibration task and the main thread never
// are inside it at once.
std::mutex& CallLock() {
    static std::mutex lock;
    return lock;
}

// The descriptors each session created and has not freed; under CallLock.
std::map<uint32_t, std::vector<uint32_t>>& Descriptors() {
    static std::map<uint32_t, std::vector<uint32_t>> open;
    return open;
}

template <class Fn>
Fn Entry(int index) {
    return DrvBindingEntry<Fn>(VelsaBinding, index);
}
#define VV_ENTRY(name) Entry<decltype(&name)>(vqvelsa_bind::DRV_ENTRY(name))

}  // namespace

#define VV_GEN_CALL(result, name, params, args)                                                 \
    DRVBIND_FORWARD(vqvelsa_bind, VelsaBinding, std::lock_guard<std::mutex> guard(CallLock()), \
                    result, name, params, args)
#define VV_GEN_OWN(result, name, params, args)
#define VV_GEN(kind, result, name, params, args) VV_GEN_##kind(result, name, params, args)
VQVELSA_EXPORTS(VV_GEN)

void* LoadVelsaDriver(char* driverName) { return DrvBindingLoad(VelsaBinding, driverName); }

int32_t vqvelsa_create_descriptor(uint32_t vi, uint32_t* descriptor) {
    auto entry = VV_ENTRY(vqvelsa_create_descriptor);
    if (!entry) return DRV_NO_ENTRY;
    std::lock_guard<std::mutex> guard(CallLock());
    int32_t status = entry(vi, descriptor);
    if (status >= 0 && descriptor) Descriptors()[vi].push_back(*descriptor);
    return status;
}

int32_t vqvelsa_free_descriptor(uint32_t vi, uint32_t descriptor) {
    auto entry = VV_ENTRY(vqvelsa_free_descriptor);
    if (!entry) return DRV_NO_ENTRY;
    std::lock_guard<std::mutex> guard(CallLock());
    int32_t status = entry(vi, descriptor);
    auto it = Descriptors().find(vi);
    if (status >= 0 && it != Descriptors().end()) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), descriptor), list.end());
    }
    return status;
}

int32_t vqvelsa_close(uint32_t vi) {
    auto entry = VV_ENTRY(vqvelsa_close);
    if (!entry) return DRV_NO_ENTRY;
    std::lock_guard<std::mutex> guard(CallLock());
    // The steps create a descriptor for every sweep and never free one.
    auto it = Descriptors().find(vi);
    if (it != Descriptors().end()) {
        if (auto freeEntry = VV_ENTRY(vqvelsa_free_descriptor))
            for (uint32_t d : it->second) freeEntry(vi, d);
        Descriptors().erase(it);
    }
    return entry(vi);
}

int VelsaOpenDescriptorCount(uint32_t vi) {
    std::lock_guard<std::mutex> guard(CallLock());
    auto it = Descriptors().find(vi);
    return it == Descriptors().end() ? 0 : static_cast<int>(it->second.size());
}

// ---- calibration and sweep ----------------------------------------------------------

namespace {

constexpr const char* kCalibrationName = "normalization";

// What the calibration task works on. It lives on the heap and belongs to
// both sides: the waiting caller may give the task up and return while the
// task is still inside the library; the last one out frees it.
struct CalibrationTask {
    uint32_t vi;
    int write;
    std::atomic<int32_t> status{0};
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> owners{2};
    // 0 running, 1 given up by the waiting side, 2 the task has left the
    // library: whichever side comes second resets the analyser.
    std::atomic<int32_t> handOver{0};
    void Release() {
        if (owners.fetch_sub(1) == 1) delete this;
    }
};

DWORD CalibrationRoutine(ParallelTask* slot) {
    auto* task = reinterpret_cast<CalibrationTask*>(slot->userValue);
    auto givenUp = [task] { return task->handOver.load() == 1; };
    int32_t status = vqvelsa_calibration_S_step(task->vi, 1, 3);
    if (status >= 0 && !givenUp()) {
        vqvelsa_calibration_S_finish(task->vi);  // its status tells nothing more
        if (task->write && !givenUp()) status = vqvelsa_calibration_S_write(task->vi, kCalibrationName);
    }
    task->status.store(status);
    // Out of the library now: a wait that gave up meanwhile leaves the reset to us.
    if (task->handOver.exchange(2) == 1) vqvelsa_reset(task->vi);
    task->done.store(1, std::memory_order_release);
    task->Release();
    return 0;
}

}  // namespace

int32_t VelsaSetUpSweeps(uint32_t vi, int32_t sampleCount) {
    int32_t status = vqvelsa_sample_count(vi, sampleCount);
    if (status >= 0) status = vqvelsa_generator_power(vi, 0.0);
    if (status >= 0) status = vqvelsa_mode_sa(vi, 0);
    return status;
}

int VelsaCalibrate(uint32_t vi, int32_t sampleCount, double start, double stop, int32_t points, int write,
                   double limit, const VelsaPollHook& poll, int32_t* status) {
    int32_t st = VelsaSetUpSweeps(vi, sampleCount);
    if (st >= 0) st = vqvelsa_reset_scan(vi);
    if (st >= 0) st = vqvelsa_add_scan_lin(vi, start, stop, points);
    if (st >= 0) st = vqvelsa_calibration_S_start(vi, kCalibrationName);
    if (status) *status = st;
    if (st < 0) return VELSA_DRIVER_ERROR;
    auto* task = new CalibrationTask{vi, write ? 1 : 0};
    ParallelTask* slot = HardwareHooks.startParallelTask(0, CalibrationRoutine, reinterpret_cast<uintptr_t>(task));
    if (!slot) {
        delete task;
        return VELSA_NO_TASK;
    }
    std::snprintf(slot->name, sizeof slot->name, "%s", "Калибровка VELSA");
    const double t0 = Timer();
    while (!task->done.load(std::memory_order_acquire)) {
        const double elapsed = Timer() - t0;
        if (elapsed > limit) {
            // Given up: the slot leaves the task list; the reset waits for the
            // task to leave the library, never for the caller.
            if (task->handOver.exchange(1) == 2) vqvelsa_reset(vi);
            HardwareHooks.stopParallelTask(slot, 0, 0);
            task->Release();
            return VELSA_TIMED_OUT;
        }
        if (poll && poll(elapsed)) {
            task->Release();
            return VELSA_STOPPED;
        }
        Sleep(2);
    }
    st = task->status.load();
    task->Release();
    if (status) *status = st;
    return st < 0 ? VELSA_DRIVER_ERROR : VELSA_DONE;
}

int VelsaSweep(uint32_t vi, double start, double stop, int32_t points, float* values, float* frequencies,
               uint32_t* count, double limit, const VelsaPollHook& poll, int32_t* status) {
    int32_t dummy = 0;
    int32_t& st = status ? *status : dummy;
    if (count) *count = 0;
    st = 0;
    if (points <= 0 || !values || !frequencies || !count) {
        st = DRV_NO_ENTRY;
        return VELSA_DRIVER_ERROR;
    }
    const double t0 = Timer();
    st = vqvelsa_reset_scan(vi);
    if (st >= 0) st = vqvelsa_add_scan_lin(vi, start, stop, points);
    if (st >= 0) st = vqvelsa_scan_start(vi);
    if (st >= 0) st = vqvelsa_read_format(vi, 2);
    uint32_t descriptor = 0;
    if (st >= 0) st = vqvelsa_create_descriptor(vi, &descriptor);
    if (st >= 0) st = vqvelsa_read_buffer(vi, descriptor, 0x603, values);
    if (st < 0) return VELSA_DRIVER_ERROR;
    for (;;) {
        const double elapsed = Timer() - t0;
        if (elapsed > limit) {
            vqvelsa_reset(vi);
            return VELSA_TIMED_OUT;
        }
        if (poll && poll(elapsed)) return VELSA_STOPPED;
        int16_t state = 1;
        st = vqvelsa_scan_state(vi, &state, nullptr);
        if (st < 0) return VELSA_DRIVER_ERROR;
        if (state == 0) break;
        Sleep(1);
    }
    uint32_t got = 0;
    st = vqvelsa_scan_read(vi, descriptor, points, &got);
    got = std::min<uint32_t>(got, static_cast<uint32_t>(points));
    if (st >= 0) st = vqvelsa_scan_frequency_q(vi, &got, frequencies);
    if (st < 0) return VELSA_DRIVER_ERROR;
    *count = std::min<uint32_t>(got, static_cast<uint32_t>(points));
    return VELSA_DONE;
}
