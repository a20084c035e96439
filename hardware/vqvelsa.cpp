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
#include "steps/StepCommon.h"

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

// "Ошибка VELSA: %s" with the analyser's text of the status.
void VelsaErrorText(uint32_t vi, int32_t status, char* errorText) {
    if (!errorText) return;
    char text[256] = "";
    vqvelsa_error_message(vi, status, text);
    std::snprintf(errorText, 256, "Ошибка VELSA: %s", text);
}

void PlainText(char* errorText, const char* text) {
    if (errorText) std::snprintf(errorText, 256, "%s", text);
}

// What the calibration task works on. It lives on the heap and belongs to
// both sides: the waiting caller may give the task up and return while the
// task is still inside the library; the last one out frees it.
struct CalibrationTask {
    uint32_t vi;
    int write;
    std::atomic<int32_t> status{0};
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> owners{2};
    void Release() {
        if (owners.fetch_sub(1) == 1) delete this;
    }
};

DWORD CalibrationRoutine(ParallelTask* slot) {
    auto* task = reinterpret_cast<CalibrationTask*>(slot->userValue);
    auto stopped = [slot] { return slot->stopAsked.load() != 0; };
    int32_t status = -1;
    if (!stopped()) {
        status = vqvelsa_calibration_S_step(task->vi, 1, 3);
        if (status >= 0 && !stopped()) {
            vqvelsa_calibration_S_finish(task->vi);  // its status tells nothing more
            if (task->write && !stopped()) status = vqvelsa_calibration_S_write(task->vi, kCalibrationName);
        }
    }
    if (status < 0) StopRequested = 1;
    task->status.store(status);
    task->done.store(1);
    task->Release();
    return 0;
}

// The reset after a time-out: it waits (keeping the window alive) until no
// call is inside the library, so that it never cuts into one.
void ResetWhenIdle(uint32_t vi) {
    auto entry = VV_ENTRY(vqvelsa_reset);
    if (!entry) return;
    std::unique_lock<std::mutex> lock(CallLock(), std::try_to_lock);
    while (!lock.owns_lock()) {
        PumpEventsIfDue();
        Sleep(2);
        lock.try_lock();
    }
    entry(vi);
}

int32_t SetUpScan(uint32_t vi, int32_t sampleCount, double start, double stop, int32_t points) {
    int32_t status = vqvelsa_sample_count(vi, sampleCount);
    if (status >= 0) status = vqvelsa_generator_power(vi, 0.0);
    if (status >= 0) status = vqvelsa_mode_sa(vi, 0);
    if (status >= 0) status = vqvelsa_reset_scan(vi);
    if (status >= 0) status = vqvelsa_add_scan_lin(vi, start, stop, points);
    return status;
}

}  // namespace

int32_t VelsaCalibrate(uint32_t vi, int32_t multiplier, double start, double stop, int32_t points, int write,
                       char* errorText, double timeoutScale) {
    const int32_t samples = multiplier < 5 ? 80000 * multiplier : 40000 * multiplier;
    int32_t status = SetUpScan(vi, samples, start, stop, points);
    if (status >= 0) status = vqvelsa_calibration_S_start(vi, kCalibrationName);
    if (status < 0) {
        VelsaErrorText(vi, status, errorText);
        return status;
    }
    auto* task = new CalibrationTask{vi, write};
    ParallelTask* slot = StartParallelTask(reinterpret_cast<uintptr_t>("Калибровка VELSA"), CalibrationRoutine,
                                           reinterpret_cast<uintptr_t>(task));
    if (!slot) {
        delete task;
        PlainText(errorText, "Нет свободной параллельной задачи для калибровки VELSA!");
        return -1;
    }
    std::snprintf(slot->name, sizeof slot->name, "%s", "Калибровка VELSA");
    const double deadline = Timer() + points * 0.1 * timeoutScale;
    while (!task->done.load() && Timer() < deadline) {
        PumpEventsIfDue();
        Sleep(2);
    }
    if (!task->done.load()) {
        StopParallelTask(slot, 0, 0);
        ResetWhenIdle(vi);
        task->Release();
        PlainText(errorText, "Калибровка не завершена!");
        return -1;
    }
    status = task->status.load();
    task->Release();
    if (status < 0) VelsaErrorText(vi, status, errorText);
    return status;
}

int32_t VelsaSweep(uint32_t vi, int32_t multiplier, double start, double stop, int32_t points, float* values,
                   float* frequencies, uint32_t* count, char* errorText) {
    if (count) *count = 0;
    if (points <= 0 || !values || !frequencies || !count) {
        PlainText(errorText, "Ошибка VELSA: неверные параметры сканирования");
        return -1;
    }
    int32_t status = vqvelsa_sample_count(vi, 40000 * multiplier);
    if (status >= 0) status = vqvelsa_generator_power(vi, 0.0);
    if (status >= 0) status = vqvelsa_mode_sa(vi, 0);
    if (status >= 0) status = vqvelsa_reset_scan(vi);
    if (status >= 0) status = vqvelsa_add_scan_lin(vi, start, stop, points);
    if (status >= 0) status = vqvelsa_scan_start(vi);
    if (status >= 0) status = vqvelsa_read_format(vi, 2);
    uint32_t descriptor = 0;
    if (status >= 0) status = vqvelsa_create_descriptor(vi, &descriptor);
    if (status >= 0) status = vqvelsa_read_buffer(vi, descriptor, 0x603, values);
    if (status < 0) {
        VelsaErrorText(vi, status, errorText);
        return status;
    }
    const double deadline = Timer() + points * 0.035;
    for (;;) {
        int16_t state = 1;
        status = vqvelsa_scan_state(vi, &state, nullptr);
        if (status < 0) {
            VelsaErrorText(vi, status, errorText);
            return status;
        }
        if (state == 0) break;
        if (Timer() > deadline) {
            vqvelsa_reset(vi);
            PlainText(errorText, "Сканирование не завершено!");
            return -1;
        }
        PumpEventsIfDue();
        Sleep(1);
    }
    uint32_t got = 0;
    status = vqvelsa_scan_read(vi, descriptor, points, &got);
    got = std::min<uint32_t>(got, static_cast<uint32_t>(points));
    if (status >= 0) status = vqvelsa_scan_frequency_q(vi, &got, frequencies);
    if (status < 0) {
        VelsaErrorText(vi, status, errorText);
        return status;
    }
    *count = std::min<uint32_t>(got, static_cast<uint32_t>(points));
    return status;
}
