// Bringing the hardware into a known state: the preparation of the main
// switching system once it is open, and the reset of all instruments.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/ui/ui.h"
#include "platform/visa/visa.h"

char MainUnitPrepError[MAIN_UNIT_PREP_ERROR_SIZE] = "";

namespace {

constexpr int32_t kLinkLost = static_cast<int32_t>(0xBFFC080D);
constexpr int kModuleRecordBytes = 2416;
constexpr int kModuleHeaderBytes = 8;
constexpr char kPrepHead[] = "Ошибка подготовки ТЕСТ-6483-XXX:\n";

void ShowStartStatusText(const char* text) {
    if (StartPanel <= 0) CreateStartPanel("");
    if (StartStatusText) {
        std::strncpy(StartStatusText, text, START_STATUS_TEXT_SIZE - 1);
        StartStatusText[START_STATUS_TEXT_SIZE - 1] = '\0';
    }
    ShowStartStatus();
}

void NotePrepFailure(uint32_t vi, const char* call, int32_t status);

// The driver's table of switch modules, copied into the configuration block.
void CopyModuleTable(uint32_t vi) {
    int32_t address = 0;
    const int32_t s = vq6483_attr32_q(vi, 0, 35, &address);
    if (s < 0 && !UnitLacksAttribute(s)) NotePrepFailure(vi, "vq6483_attr32_q", s);
    if (s < 0 || address == 0) return;
    // The driver answers blocks below 2 GB, so the address fits the word.
    const auto* block =
        reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
    int32_t count = 0;
    std::memcpy(&count, block + 4, sizeof count);
    if (count <= 0) return;
    size_t size = kModuleHeaderBytes + static_cast<size_t>(kModuleRecordBytes) * static_cast<size_t>(count);
    void* copy = MemAlloc(MEM_HERE, size);
    MemFree(d6483->ModuleTable);  // the copy of an earlier opening
    d6483->ModuleTable = copy;
    if (copy) std::memcpy(copy, block, size);
}

// The first failure of the preparation: the call and the driver's text.
void NotePrepFailure(uint32_t vi, const char* call, int32_t status) {
    if (status >= 0 || MainUnitPrepError[0]) return;
    if (!call) call = "";
    char message[256] = "";
    vq6483_error_message(vi, status, message);
    message[sizeof message - 1] = '\0';
    std::snprintf(MainUnitPrepError, sizeof MainUnitPrepError, "%s%s: %s", kPrepHead, call, message);
}

// Every relay of the unit open; the first failing status, noted.
int32_t AllRelaysOff(uint32_t vi) {
    int32_t s = vq6483_conn_off_all(vi);
    if (s < 0) {
        NotePrepFailure(vi, "vq6483_conn_off_all", s);
        return s;
    }
    s = vq6483_do_connect(vi);
    NotePrepFailure(vi, "vq6483_do_connect", s);
    return s;
}

// The meter's failure as its status sink holds it (the call that made it
// is not known there).
void NoteMeterFailure(uint32_t vi, const char* what, int32_t status) {
    if (status >= 0 || MainUnitPrepError[0]) return;
    char pending[EXEC_ERROR_TEXT_SIZE] = "";
    ExecErrorText.Get(pending, sizeof pending);
    if (!pending[0]) {
        NotePrepFailure(vi, what, status);
        return;
    }
    std::snprintf(MainUnitPrepError, sizeof MainUnitPrepError, "%s%s: %s", kPrepHead, what, pending);
}

void MeasureParasiticCap(uint32_t vi) {
    MeasModeSettings& c = d6483->meas.blocks[MEAS_KIND_C];
    c.range = 1e-9;
    c.aperture = 0.8;
    ShowStartStatusText("ТЕСТ-6483-XXX: измерение паразитной емкости...");
    ProcessSystemEvents();
    // With relays in an unknown state the path measured is not the bare one.
    if (AllRelaysOff(vi) < 0) {
        c.range = 0.0;
        return;
    }
    int32_t input = (HwType == 4 || HwType == 8 || HwType == 9) ? 0x12341234 : 0x12121212;
    while (true) {
        if (const int32_t s = HardwareHooks.setupMeasMode(8); s != 0) {
            NoteMeterFailure(vi, "измерение паразитной емкости", s);
            break;
        }
        if (const int32_t s = vq6483_conn_p(vi, input, 0); s < 0) {
            NotePrepFailure(vi, "vq6483_conn_p", s);
            break;
        }
        double value = 0.0;
        const int32_t s = HardwareHooks.measureViaWorker(8, &value, nullptr);
        if (s >= 0) {
            if (value <= 1e-6) {
                d6483->ParasiticCap = value;
                if (SpyTrace) SpyTrace(32, "Measure parasitC=%s\n", FormatFarads(value));
            } else if (SpyTrace) {
                SpyTrace(32, "Wrong measure parasitC=%s\n", FormatFarads(value));
            }
            break;
        }
        // A failed reading is tried again on the next range up; failing on
        // every range it leaves the path unmeasured.
        c.range *= 10.0;
        if (!(c.range < 1.1e-7)) {
            NoteMeterFailure(vi, "измерение паразитной емкости", s);
            break;
        }
    }
    c.range = 0.0;
    AllRelaysOff(vi);
}

// Whether the self-test passed; one that could not run has not passed.
bool RunSelfTest(uint32_t vi) {
    ShowStartStatusText("ТЕСТ-6483-XXX: самоконтроль...");
    ProcessSystemEvents();
    int16_t result = 0;
    char message[256] = "";
    int32_t status = vq6483_self_test(vi, &result, message);
    message[sizeof message - 1] = '\0';
    if (status < 0 && result == 0 && !message[0]) vq6483_error_message(vi, status, message);
    message[sizeof message - 1] = '\0';
    if (status < 0) {
        StartLogPrintf("\nОшибка самоконтроля ТЕСТ-6483-XXX:\n%s", message);
        MsgBoxError("Ошибка самоконтроля ТЕСТ-6483-XXX:\n%s\n\nПри продолжении работы проверки могут "
                    "быть недостоверными!\n",
                    message);
        if (!MainUnitPrepError[0])
            std::snprintf(MainUnitPrepError, sizeof MainUnitPrepError, "Ошибка самоконтроля ТЕСТ-6483-XXX:\n%s",
                          message);
        return false;
    }
    // The first letter is the Latin C, as the station has always shown it.
    StartLogPrintf("\nCамоконтроль ТЕСТ-6483-XXX пройден.");
    return true;
}

}  // namespace

void SetupSwitchSystem() {
    if (!instr6483 || !instr6483->session || !d6483) return;
    uint32_t vi = instr6483->session;
    MainUnitPrepError[0] = '\0';
    // A call of the opening that failed (a query of the unit's description
    // answered with an error, not with "no such attribute").
    if (const int32_t s = DriverErrorStatus.load(); s < 0) NotePrepFailure(vi, DriverErrorCall.load(), s);
    WithoutHardware = 0;  // the hardware is driven from here on
    ApplyHwMeasRanges();

    // The source limits guard the harness: one the unit did not take is a
    // failure (a unit without the attribute answers so and is no fault).
    const MeasSettingsImage& m = d6483->meas;
    const std::pair<int32_t, double> limits[] = {{60, m.blocks[MEAS_KIND_R].r.maxU},
                                                 {61, m.blocks[MEAS_KIND_R].r.maxI},
                                                 {62, m.blocks[MEAS_KIND_RIZ].riz.maxU},
                                                 {63, m.blocks[MEAS_KIND_PRIZ].priz.maxUdc},
                                                 {64, m.blocks[MEAS_KIND_PRIZ].priz.maxUac}};
    for (const auto& [attribute, value] : limits) {
        const int32_t s = vq6483_attr64(vi, 0, attribute, value);
        if (!UnitLacksAttribute(s)) NotePrepFailure(vi, "vq6483_attr64", s);
    }

    CopyModuleTable(vi);

    if (ParasiticCapCfg > 1e-15) d6483->ParasiticCap = ParasiticCapCfg;
    else if (HardwareHooks.measModeTable()[8].available) MeasureParasiticCap(vi);

    d6483->parasiticCap2 = 0.0;
    AllRelaysOff(vi);

    if (MainUnitPrepError[0]) {
        StartLogPrintf("\n%s", MainUnitPrepError);
        MsgBoxError("%s\n\nПроверки невозможны до повторного подключения аппаратуры!\n", MainUnitPrepError);
    }
    if (!SkipSelfTest) RunSelfTest(vi);
    // What the preparation's readings left in the status sink is not the run's.
    SetMeterStatus(0);
}

void ResetAllInstruments() {
    bool driven = WithoutHardware == 0;
    if (driven) MsgpShow("Ждите, идет сброс всех инструментов...");
    if (driven && !(d6483 && d6483->meas.LinkRepairState == 3)) {
        // A lost link goes to the repair before anything else is touched.
        if (vq6483_check_instruments_link(instr6483 ? instr6483->session : 0) < 0) {
            if (SpyTrace) SpyTrace(32, "vq6483_check_instruments_link ERROR!\n");
            HardwareHooks.checkRepairLink(kLinkLost);
        }
    }
    CommandLinesOffAll();
    PowerOffAll();
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r) continue;
        if (driven && r->session && r->reset) {
            ProcessDrawEvents();
            // Not reported here; the main unit's failure is noted for the
            // run start, which does not measure on a unit in an unknown state.
            const int32_t s = r->reset(r->session);
            if (s < 0 && r == instr6483) {
                int32_t none = 0;
                if (DriverErrorStatus.compare_exchange_strong(none, s)) DriverErrorCall = "vq6483_reset";
            }
        }
        for (int c = 0; c < r->chanCount && r->chans; ++c) {
            r->chans[c].lineState = 0;
            if (r->flags & INSTR_CMD) r->chans[c].lineState2 = 0;
        }
    }
    HardwareHooks.selectMeasInputLine(0);
    HardwareHooks.setupMeasMode(0);
    for (MBasedSlot& slot : MBasedSlots) {
        if (!slot.session || slot.serial) continue;
        ProcessDrawEvents();
        char command[8] = "*RST";
        size_t length = 4;
        if (slot.termChar) command[length++] = static_cast<char>(slot.termChar);
        ViUInt32 written = 0;
        viWrite(slot.session, reinterpret_cast<ViConstBuf>(command), static_cast<ViUInt32>(length), &written);
    }
    if (driven) MsgpHide();
}
