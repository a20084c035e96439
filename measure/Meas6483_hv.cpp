// The high-voltage interlocks of the meter's switching board, the test
// voltage through the worker, and the repair of a lost link to the hardware.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/visa/visa.h"

namespace {

bool InterlocksInUse() {
    return !WithoutHardware && d6483 && d6483->useXcomm && (d6483->xcommDoorEna || d6483->xcommButtonEna) &&
           MainHandle();
}

template <class T>
std::atomic_ref<T> Shared(T& field) {
    return std::atomic_ref<T>(field);
}

constexpr int32_t kLinkLostStatus = static_cast<int32_t>(0xBFFC080D);
// The status that raised the repair state last: a loss, or the link check's own.
std::atomic<int32_t> LinkTroubleStatus{0};

const char kLinkLostText[] =
    "Потеряна связь с аппаратурой!\nПроверьте подключение аппаратуры и повторите попытку подключения или\n"
    "закройте программу и перезагрузите аппаратуру (выключите и вновь включите)\n";

}  // namespace

int32_t ConfigureInterlocks() {
    if (!InterlocksInUse()) return 0;
    const uint32_t vi = MainHandle();
    vq6483_attr32(vi, 0, 42, d6483->xcommButtonEna ? 2 : 0);
    vq6483_attr32(vi, 0, 43, d6483->xcommDoorEna && d6483->xcommDoorPolar ? 1 : 0);
    return ReadInterlocks();
}

int32_t ReadInterlocks() {
    if (!InterlocksInUse()) return 0;
    int32_t x = 0;
    vq6483_attr32_q(MainHandle(), 0, 44, &x);
    int32_t bits = 0;
    if (d6483->xcommDoorEna && (x & 4)) bits |= 1;
    if (d6483->xcommButtonEna && (x & 2)) bits |= 2;
    return bits;
}

int32_t WaitInterlocksClosed() {
    for (;;) {
        if (ReadInterlocks() == 0) return 0;
        const char* text = d6483->xcommDoorMsg;
        if (!text || !text[0])
            text = d6483->xcommDoorIsButton
                       ? "Нельзя подавать высокое напряжение при отжатой кнопке защиты!\n\nДля продолжения нажмите кнопку защиты\n\n"
                       : "Нельзя подавать высокое напряжение при открытой дверке аппаратуры!\n\nДля продолжения закройте дверку\n\n";
        if (MsgBoxCustom(0, ProgramTitle, "Продолжить", "Прервать", nullptr, 1, 1, 2, "%s", text) == 1) continue;
        SetTestReadyPictVisible(0);
        AttentionHighVolt(0, 0);
        StopRequested = 1;
        SetMeterStatus(MEAS_ERR_INTERLOCK);
        SetHvLamp(0);
        return LastMeterStatus.load();
    }
}

int32_t CheckInterlockTrip() {
    int32_t r = ReadInterlocks();
    if (r != 0 && d6483 && Shared(d6483->meas.hvOn).load()) {
        vq6483_OffU(MainHandle());
        SetMeterStatus(MEAS_ERR_INTERLOCK);
    }
    return r;
}

std::atomic<int32_t> HighVoltOperatorOffs{0};

namespace {
// A switch-on under way: from the start of VoltSourceOn until it marked the
// source on (or left it off). The worker may be done with the unit's call
// while the source is not marked on yet: STOP then still switches off.
std::atomic<int32_t> g_switchingOn{0};
}  // namespace

int32_t HighVoltOffForOperator() {
    if (!d6483 || WithoutHardware) return 0;
    MeasSettingsImage& m = d6483->meas;
    const bool switching = g_switchingOn.load() != 0 || MeasWorker.command.load() == WORKER_HV_ON;
    if (!switching && !Shared(m.hvOn).load()) return 0;
    Shared(m.hvOn).store(0);
    Shared(m.hvEndTime).store(-1.0);
    // Counted first: a switch-on under way on the worker that returns after
    // this sees it and switches off itself.
    ++HighVoltOperatorOffs;
    // At once, whatever call of the unit the worker is in (a state query or
    // a switch-on that stalls): the switch-off waits for none of them.
    vq6483_OffU(MainHandle());
    AttentionHighVolt(0, 0);
    // The source must not come on behind the question: a switch-on still
    // under way is waited out (the worker then switches off again).
    if (switching) WaitWorkerIdleFor(MeasWorkerBusyLimit, false);
    return 1;
}

int32_t VoltSourceOn() {
    if (!d6483 || WithoutHardware) return 0;
    MeasSettingsImage& m = d6483->meas;
    auto repair = Shared(m.LinkRepairState);
    auto endTime = Shared(m.hvEndTime);
    if (repair.load() < 2) repair.store(0);
    // The operator's switch-off during the switch-on leaves the source off.
    ++g_switchingOn;
    const int32_t operatorOffs = HighVoltOperatorOffs.load();
    bool failed = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (m.current.voltage > 26.0) AttentionHighVolt(1, 1);
        ProcessDrawEvents();
        WaitMeasWorkerIdle();
        if (ReadInterlocks() != 0) {
            failed = true;
            break;
        }
        // STOP served by the waits above: no switch-on behind its question.
        if (HighVoltOperatorOffs.load() != operatorOffs) break;
        endTime.store(Timer() + 2.0);
        MeasWorker.operatorOffs = operatorOffs;
        PostWorkerCommand(WORKER_HV_ON, nullptr, nullptr);
        // The binding puts the end time back when it switched the voltage off again.
        if (!(endTime.load() < 0.001 && !StopRequested && repair.load() == 0)) break;
        if (HighVoltOperatorOffs.load() != operatorOffs) break;
    }
    if (!failed) {
        endTime.store(-1.0);
        if (LastMeterStatus.load() != 0) CheckRepairLink(LastMeterStatus.load());
        else if (HighVoltOperatorOffs.load() == operatorOffs) Shared(m.hvOn).store(1);
    }
    // The operator switched off meanwhile: whenever the unit's call came
    // back, the source stays off.
    if (HighVoltOperatorOffs.load() != operatorOffs) vq6483_OffU(MainHandle());
    --g_switchingOn;
    if (failed || repair.load() != 0 || ReadInterlocks() != 0) {
        Shared(m.hvOn).store(0);
        endTime.store(-1.0);
        vq6483_OffU(MainHandle());
        AttentionHighVolt(0, 0);
        if (repair.load() == 0) SetMeterStatus(MEAS_ERR_INTERLOCK);
    }
    if (!Shared(m.hvOn).load()) {
        MeasureHooks.setNumVarValue("$$UMeas", 0.0);
        MeasureHooks.setNumVarValue("$$IMeas", m.current.current);
        AttentionHighVolt(0, 0);
    }
    return LastMeterStatus.load();
}

int32_t VoltSourceOff() { return PostWorkerCommand(WORKER_HV_OFF, nullptr, nullptr); }

// ---- link repair ----------------------------------------------------------------

namespace {

bool Marked(const InstrRecord* r) { return r && r->session == REPAIR_HANDLE_MARK; }
bool OpenHandle(const InstrRecord* r) { return r && r->session && r->session != REPAIR_HANDLE_MARK; }
constexpr uint32_t kKeptOpen = INSTR_MAIN | 0x2 | INSTR_LCR | INSTR_CMD_MAIN;

template <class Fn>
void ForEachRecord(Fn fn) {
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r) continue;
        fn(r);
        for (InstrRecord* child : r->mezzanines)
            if (child) fn(child);
    }
}

// A handle that could not be reopened counts as closed.
void ClearMarks() {
    ForEachRecord([](InstrRecord* r) {
        if (Marked(r)) r->session = 0;
    });
}

}  // namespace

void CloseInstrumentsForRepair() {
    ForEachRecord([](InstrRecord* r) {
        if (OpenHandle(r) && (r->descrBits & DESCR_MEZ) && !(r->descrBits & DESCR_NODRIVER)) {
            if (r->close) r->close(r->session);
            r->session = REPAIR_HANDLE_MARK;
        }
    });
    ForEachRecord([](InstrRecord* r) {
        if (OpenHandle(r) && !(r->descrBits & DESCR_MEZ) && !(r->flags & kKeptOpen)) {
            if (!(r->descrBits & DESCR_NODRIVER) && r->close) r->close(r->session);
            else viClose(r->session);
            r->session = REPAIR_HANDLE_MARK;
        }
    });
    if (VisaRM) {
        viClose(VisaRM);
        VisaRM = 0;
    }
}

int32_t (*RepairRmOpener)(uint32_t* rm) = [](uint32_t* rm) -> int32_t { return viOpenDefaultRM(rm); };

void ReopenInstrumentsAfterRepair() {
    ViSession rm = 0;
    if (RepairRmOpener(&rm) < 0) {
        ClearMarks();
        return;
    }
    VisaRM = rm;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!Marked(r) || (r->descrBits & DESCR_MEZ) || (r->flags & kKeptOpen)) continue;
        uint32_t handle = 0;
        int32_t s = -1;
        if (r->descrBits & DESCR_NODRIVER) {
            s = viOpen(rm, r->resource, 0, 0, &handle);
        } else if (r->init) {
            s = reinterpret_cast<DrvInitFn>(r->init)(r->resource, 1, 1, &handle);
        }
        r->session = s >= 0 ? handle : 0;
        if (!(r->descrBits & DESCR_BASE) || !r->session) continue;
        for (int k = 0; k < 8; ++k) {
            InstrRecord* child = r->mezzanines[k];
            if (!Marked(child)) continue;
            uint32_t ch = 0;
            int32_t cs = child->init ? reinterpret_cast<DrvInitFn>(child->init)(r->resource, 1, 1, &ch) : -1;
            child->session = cs >= 0 ? ch : 0;
            if (child->session && child->connect) {
                using ConnectFn = int32_t (*)(uint32_t, uint32_t, int32_t, int32_t, int32_t);
                reinterpret_cast<ConnectFn>(child->connect)(child->session, r->session, k + 1, 1, 1);
            }
        }
    }
    ClearMarks();
}

std::atomic<uint32_t> LinkTroubleCount{0};

int32_t LinkTroubleError() {
    const int32_t trouble = LinkTroubleStatus.load() < 0 ? LinkTroubleStatus.load() : kLinkLostStatus;
    if (LastMeterStatus.load() >= 0) {
        SetMeterStatus(trouble);
        // A failed link check is named as such: its status says nothing of a loss.
        if (!IsLinkLossStatus(trouble)) {
            char message[256] = "";
            vq6483_error_message(MainHandle(), trouble, message);
            message[sizeof message - 1] = '\0';
            char text[EXEC_ERROR_TEXT_SIZE];
            std::snprintf(text, sizeof text, "Ошибка проверки связи с аппаратурой: %s", message);
            ExecErrorText.Set(text);
        }
    }
    // A repaired link has done with the repair: the error is reported, and
    // no later look at it repairs again (which would set the mode up again
    // and clear the error from the sink). A failed repair stays.
    if (d6483) {
        auto state = Shared(d6483->meas.LinkRepairState);
        int32_t repaired = 2;
        state.compare_exchange_strong(repaired, 0);
    }
    StopRequested = 1;
    return LastMeterStatus.load() < 0 ? LastMeterStatus.load() : trouble;
}

int32_t CheckRepairLink(int32_t status) {
    if (!d6483) return 0;
    MeasSettingsImage& m = d6483->meas;
    auto state = Shared(m.LinkRepairState);
    if (WithoutHardware) return state.load();
    const uint32_t vi = MainHandle();
    const bool loss = IsLinkLossStatus(status);
    const int32_t mode = m.current.mode;
    if (state.load() == 0) {
        if (loss) {
            state.store(1);
            LinkTroubleStatus = status;
            ++LinkTroubleCount;
        } else if (const int32_t check = (mode == 2 || mode == 3) ? vq6483_check_instruments_link(vi) : 0; check < 0) {
            MEAS_TRACE("vq6483_check_instruments_link ERROR!\n");
            state.store(2);
            LinkTroubleStatus = check;
            ++LinkTroubleCount;
        }
    }
    if (state.load() == 2) {
        ShowStatus("Подождите, производится обновление подключения аппаратуры...");
        Delay(1.0);
        AttentionHighVolt(0, 0);
        Delay(2.0);
        MEAS_TRACE("Try to vq6483_repair_instruments_link\n");
        auto attempt = [&]() {
            CloseInstrumentsForRepair();
            // A repair call that failed repaired nothing, whatever its counts say.
            if (vq6483_repair_instruments_link(vi, &m.repairErrMeas, &m.repairErrMux) < 0 && !m.repairErrMeas &&
                !m.repairErrMux)
                m.repairErrMeas = 1;
            ReopenInstrumentsAfterRepair();
            ShowStatus(nullptr);
        };
        attempt();
        if (m.repairErrMeas || m.repairErrMux) {
            MEAS_TRACE("vq6483_repair_instruments_link return errMeas=%d, errMux=%d\n", m.repairErrMeas,
                       m.repairErrMux);
            while ((m.repairErrMeas || m.repairErrMux) &&
                   MsgBoxCustom(0, ProgramTitle, "Повторить", "Прервать", nullptr, 1, 1, 2, "%s", kLinkLostText) == 1)
                attempt();
            if (m.repairErrMeas || m.repairErrMux) {
                MEAS_TRACE("vq6483_repair_instruments_link return errMeas=%d, errMux=%d\n", m.repairErrMeas,
                           m.repairErrMux);
                state.store(3);
                StopRequested = 1;
            }
        }
        if (mode != 0 && state.load() == 2) {
            SetupMeasMode(0);
            SetupMeasMode(mode);
        }
    }
    return state.load();
}
