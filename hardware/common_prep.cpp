// Bringing the hardware into a known state: the preparation of the main
// switching system once it is open, and the reset of all instruments.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "platform/ui/ui.h"
#include "platform/visa/visa.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {

constexpr int32_t kLinkLost = static_cast<int32_t>(0xBFFC080D);
constexpr int kModuleRecordBytes = 2416;
constexpr int kModuleHeaderBytes = 8;

void ShowStartStatusText(const char* text) {
    if (StartPanel <= 0) CreateStartPanel("");
    if (StartStatusText) {
        std::strncpy(StartStatusText, text, START_STATUS_TEXT_SIZE - 1);
        StartStatusText[START_STATUS_TEXT_SIZE - 1] = '\0';
    }
    ShowStartStatus();
}

// The driver's table of switch modules, copied into the configuration block.
void CopyModuleTable(uint32_t vi) {
    int32_t address = 0;
    if (vq6483_attr32_q(vi, 0, 35, &address) < 0 || address == 0) return;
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

void MeasureParasiticCap(uint32_t vi) {
    MeasModeSettings& c = d6483->meas.blocks[MEAS_KIND_C];
    c.range = 1e-9;
    c.aperture = 0.8;
    ShowStartStatusText("ТЕСТ-6483-XXX: измерение паразитной емкости...");
    ProcessSystemEvents();
    vq6483_conn_off_all(vi);
    vq6483_do_connect(vi);
    int32_t input = (HwType == 4 || HwType == 8 || HwType == 9) ? 0x12341234 : 0x12121212;
    while (true) {
        if (SetupMeasMode(8) != 0) break;
        if (vq6483_conn_p(vi, input, 0) < 0) break;
        double value = 0.0;
        if (MeasureViaWorker(8, &value, nullptr) >= 0) {
            if (value <= 1e-6) {
                d6483->ParasiticCap = value;
                if (SpyTrace) SpyTrace(32, "Measure parasitC=%s\n", FormatFarads(value));
            } else if (SpyTrace) {
                SpyTrace(32, "Wrong measure parasitC=%s\n", FormatFarads(value));
            }
            break;
        }
        // A failed reading is tried again on the next range up.
        c.range *= 10.0;
        if (!(c.range < 1.1e-7)) break;
    }
    c.range = 0.0;
    vq6483_conn_off_all(vi);
    vq6483_do_connect(vi);
}

void RunSelfTest(uint32_t vi) {
    ShowStartStatusText("ТЕСТ-6483-XXX: самоконтроль...");
    ProcessSystemEvents();
    int16_t result = 0;
    char message[256] = "";
    int32_t status = vq6483_self_test(vi, &result, message);
    message[sizeof message - 1] = '\0';
    // A self-test that could not run has not passed either.
    if (status < 0 && result == 0 && !message[0]) vq6483_error_message(vi, status, message);
    message[sizeof message - 1] = '\0';
    if (status < 0) {
        StartLogPrintf("\nОшибка самоконтроля ТЕСТ-6483-XXX:\n%s", message);
        MsgBoxError("Ошибка самоконтроля ТЕСТ-6483-XXX:\n%s\n\nПри продолжении работы проверки могут "
                    "быть недостоверными!\n",
                    message);
    } else {
        // The first letter is the Latin C, as the station has always shown it.
        StartLogPrintf("\nCамоконтроль ТЕСТ-6483-XXX пройден.");
    }
}

}  // namespace

void SetupSwitchSystem() {
    if (!instr6483 || !instr6483->session || !d6483) return;
    uint32_t vi = instr6483->session;
    WithoutHardware = 0;  // the hardware is driven from here on
    ApplyHwMeasRanges();

    const MeasSettingsImage& m = d6483->meas;
    vq6483_attr64(vi, 0, 60, m.blocks[MEAS_KIND_R].r.maxU);
    vq6483_attr64(vi, 0, 61, m.blocks[MEAS_KIND_R].r.maxI);
    vq6483_attr64(vi, 0, 62, m.blocks[MEAS_KIND_RIZ].riz.maxU);
    vq6483_attr64(vi, 0, 63, m.blocks[MEAS_KIND_PRIZ].priz.maxUdc);
    vq6483_attr64(vi, 0, 64, m.blocks[MEAS_KIND_PRIZ].priz.maxUac);

    CopyModuleTable(vi);

    if (ParasiticCapCfg > 1e-15) d6483->ParasiticCap = ParasiticCapCfg;
    else if (MeasModeTable[8].available) MeasureParasiticCap(vi);

    d6483->parasiticCap2 = 0.0;
    vq6483_conn_off_all(vi);
    vq6483_do_connect(vi);

    if (!SkipSelfTest) RunSelfTest(vi);
}

void ResetAllInstruments() {
    bool driven = WithoutHardware == 0;
    if (driven) MsgpShow("Ждите, идет сброс всех инструментов...");
    if (driven && !(d6483 && d6483->meas.LinkRepairState == 3)) {
        // A lost link goes to the repair before anything else is touched.
        if (vq6483_check_instruments_link(instr6483 ? instr6483->session : 0) < 0) {
            if (SpyTrace) SpyTrace(32, "vq6483_check_instruments_link ERROR!\n");
            CheckRepairLink(kLinkLost);
        }
    }
    CommandLinesOffAll();
    PowerOffAll();
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r) continue;
        if (driven && r->session && r->reset) {
            ProcessDrawEvents();
            r->reset(r->session);
        }
        for (int c = 0; c < r->chanCount && r->chans; ++c) {
            r->chans[c].lineState = 0;
            if (r->flags & INSTR_CMD) r->chans[c].lineState2 = 0;
        }
    }
    SelectMeasInputLine(0);
    SetupMeasMode(0);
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
