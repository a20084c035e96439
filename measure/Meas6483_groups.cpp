// The measurement between two contact groups (or one contact on a
// one-channel ADC module), its dry twin for the editors' checks, the check
// marks of chains, points and elements, the fixture capacitance of a pair
// and the voltage classes of the switch channels.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"

namespace {

const char kTwoGroups[] = "При измерении через коммутатор %s должны быть описаны 2 группы контактов!";
// The first %s takes the contact's name and the second the switch's name, as both callers pass
// them.
const char kNotOnSwitch[] = "Контакт %s не подключен к коммутатору %s";

const char* MainName() { return instr6483 ? instr6483->name : ""; }

// The instrument of a single contact that measures it alone: an ADC module
// (kind 0x80), else a message-based one; the slot of the one found.
struct SingleInstr {
    InstrRecord* adc = nullptr;
    // The same slot indexes the contact's chan array, which gives the input on that module. It
    // stays -1 as long as adc is null.
    int adcSlot = -1;
    InstrRecord* mbased = nullptr;
};

// Looks at up to four instrument slots and stops at the first empty one. The first instrument of
// each kind wins, so with two ADC modules the lower slot is used. The contact must not be null.
SingleInstr ScanSingle(const ContactRecord* c) {
    SingleInstr r;
    for (int k = 0; k < 4 && c->instr[k]; ++k) {
        uint32_t f = c->instr[k]->flags;
        // Tested first, so an instrument carrying both flags counts as message-based and never as
        // an ADC.
        if (f & INSTR_MBASED) {
            if (!r.mbased) r.mbased = c->instr[k];
        } else if ((f & INSTR_DOREK_B) && !r.adc) {
            r.adc = c->instr[k];
            r.adcSlot = k;
        }
    }
    return r;
}

// Only slot 0 counts. That is why the callers can take chan[0] as the switch channel once this has
// returned true.
bool OnMainUnit(const ContactRecord* c) { return c && c->instr[0] && (c->instr[0]->flags & INSTR_MAIN); }

// A missing instrument, a missing channel table or a number outside the table counts as not busy.
bool ChannelBusy(const InstrRecord* instr, int chan) {
    return instr && instr->chans && chan >= 0 && chan < instr->chanCount && instr->chans[chan].busy;
}

// Prefers the formatter in the mode's own row and falls back on the general one. The index is not
// checked here, so the mode must already be known to lie within the table.
const char* RowText(MeasModeIndex mode, double v) {
    const MeasModeRow& row = MeasModeTable[mode];
    return row.formatter ? row.formatter(v) : FormatModeValue(mode, v);
}

// The statuses after which MeasureBetweenGroups also requests a stop of the run. Other negative
// statuses fail only the measurement at hand.
bool Grave(int32_t s) {
    return s == static_cast<int32_t>(0xBFFC0804) || s == MEAS_ERR_NOT_READY || s == static_cast<int32_t>(0xBFFC0813) ||
           s == static_cast<int32_t>(0xBFFC0814);
}

// One contact measured on its ADC module.
int32_t MeasureOnAdc(MeasModeIndex mode, const ContactRecord* c, const SingleInstr& si, double* value, char* text) {
    // Only modes 0 and 4 can be read on the module. CheckMeasureBetweenGroups repeats this test
    // and the busy test, so a change to either belongs in both places.
    if (mode != 0 && mode != 4) {
        ShowStatusError("Несовместимый режим измерения!");
        return -1;
    }
    const int chan = c->chan[si.adcSlot];
    if (ChannelBusy(si.adc, chan)) {
        ShowStatusError("Канал %s занят!", c->name);
        return -1;
    }
    // Without hardware this zero is what the caller gets, with a successful return.
    double v = 0.0;
    if (!WithoutHardware) {
        const uint32_t h = si.adc->session;
        int16_t trig = 0;
        int32_t s = vqdorek8a_input_trigger_q(h, &trig);
        // The trigger call is made only when the query succeeded and returned 0, followed by a
        // short pause before the set-up goes on.
        if (s >= 0 && trig == 0) {
            s = vqdorek8a_input_trigger(h, 1);
            Delay(0.01);
        }
        // One element per channel, at least one, plus eight spare: 8 channels give 16 elements, a
        // channel count of 0 gives 9.
        std::vector<double> samples(static_cast<size_t>(si.adc->chanCount > 0 ? si.adc->chanCount : 1) + 8, 0.0);
        int32_t a = 0, b = 0;
        // Each call runs only if the one before succeeded, so the first failing status skips the
        // rest and is the one reported below.
        if (s >= 0) s = vqdorek8a_mode_once(h);
        if (s >= 0) s = vqdorek8a_sample_period(h, 0.02);
        if (s >= 0) s = vqdorek8a_num_sum(h, 800);
        if (s >= 0) s = vqdorek8a_config_trigger(h, 0);
        if (s >= 0) s = vqdorek8a_start(h);
        if (s >= 0) {
            // The wait is a little longer than the 0.02 passed as the sample period above.
            Delay(0.022);
            s = vqdorek8a_read_sample(h, samples.data(), &a, &b);
        }
        if (s < 0) return ReportDriverError(si.adc, s);
        if (chan >= 0 && static_cast<size_t>(chan) < samples.size()) v = samples[static_cast<size_t>(chan)];
    }
    if (value) *value = v;
    // The caller's buffer must hold 64 bytes; longer text is cut, still terminated.
    if (text) std::snprintf(text, 64, "%s", FormatVolts(v));
    return 0;
}

}  // namespace

// Checks the contacts, connects the groups, lets the relays settle, measures through the mode's
// table row, formats the result and stages all relays off. With count1 at 0 nothing is switched
// and the reading is taken on whatever is connected. One contact without a second group goes to
// its own instrument instead. The output pointers may be null.
int32_t MeasureBetweenGroups(MeasModeIndex mode, double norm, int count1, ContactRecord** group1, int count2,
                             ContactRecord** group2, const char* name1, const char* name2, double* value,
                             double* value2, int* twoValues, char* text) {
    double v = 0.0, v2 = 0.0;
    // This is a global that the subtraction below relies on, so it is cleared first; otherwise the
    // capacitance of an earlier pair would be taken off this reading.
    FixtureCapOfPair = 0.0;
    if (twoValues) *twoValues = 0;
    if (mode < 0 || mode >= MEAS_MODE_COUNT) return -1;
    if (count1 > 0 && count2 == 0) {
        if (count1 == 1 && (MbInstrCount > 0 || Dorek8InstrCount > 0)) {
            SingleInstr si = ScanSingle(group1[0]);
            if (si.adc) return MeasureOnAdc(mode, group1[0], si, value, text);
            if (si.mbased) return 0;
        }
        ShowStatusError(kTwoGroups, MainName());
        return -1;
    }
    std::vector<int32_t> ch1, ch2;
    if (count1 > 0) {
        // One index runs over both groups: with counts 2 and 3, i = 2 is group2[0]. The contacts
        // are all checked before any relay is switched, so a wrong one leaves the switch as it
        // was.
        for (int i = 0; i < count1 + count2; ++i) {
            ContactRecord* c = i < count1 ? group1[i] : group2[i - count1];
            if (!OnMainUnit(c)) {
                ShowStatusError(kNotOnSwitch, c ? c->name : "", MainName());
                return -1;
            }
            (i < count1 ? ch1 : ch2).push_back(c->chan[0]);
        }
    }
    const MeasModeRow& row = MeasModeTable[mode];
    if (twoValues) *twoValues = row.twoValues;
    const uint32_t vi = MainHandle();
    int32_t status = 0;
    const bool hw = !WithoutHardware;
    // Past this line a run with hardware has a non-zero session handle.
    if (hw && !vi) return RequireMainSession();
    if (hw) {
        // The block runs once; a break leaves it for the common end, so a failed connection still
        // gets its relays staged off and its error logged. The status is still 0 at such a break,
        // and the failure is recognised there by LastMeterStatus.
        do {
            if (count1 > 0) {
                // A bus mode of 0, or no configuration block, means bus 1.
                const int32_t bus = d6483 && d6483->busMode ? d6483->busMode : 1;
                if (SetMeterStatus(vq6483_conn_2gp(vi, bus, ch1.data(), count1, ch2.data(), count2)) < 0) break;
                // A fixture capacitance is stored for a pair of channels, so it applies only to
                // one contact against one, and only in these three modes.
                if (count1 == 1 && count2 == 1 && (mode == 8 || mode == 17 || mode == 18))
                    FixtureCapOfPair = LookupFixtureCap(ch1[0], ch2[0]);
                if (vi && SetMeterStatus(vq6483_do_connect(vi)) < 0) break;
                SettleAfterConnect();
            }
            // A table row without a measuring function gives -1.
            status = row.measure ? row.measure(norm, &v, &v2) : -1;
            // Takes the fixture's share off the reading and stops at zero: 120 pF read with 20 pF
            // stored gives 100 pF, while 15 pF read gives 0 rather than -5 pF. Stored values up to
            // 1e-15 F are ignored.
            if (FixtureCapOfPair > 1e-15) {
                v -= FixtureCapOfPair;
                v2 -= FixtureCapOfPair;
                if (v < 0) v = 0.0;
                if (v2 < 0) v2 = 0.0;
            }
            if (count1 > 0 && value2 && (mode == 9 || mode == 10) && d6483 &&
                d6483->meas.blocks[MEAS_KIND_PNP].pnp.sourceMode && vi) {
                // The reverse pass reads the junction the other way round, in one reading.
                const int32_t window = d6483->meas.timeWindowOn;
                // The time window is switched off for the single reverse reading; the saved
                // setting is put back below even when a switching call fails.
                d6483->meas.timeWindowOn = 0;
                const int32_t bus = d6483->busMode ? d6483->busMode : 1;
                // Every switching call counts: a reverse pass on relays in an
                // unknown state reads nothing.
                int32_t s = SetMeterStatus(vq6483_conn_off_all(vi));
                // The groups change places here, which reverses the polarity across the junction.
                if (s >= 0) s = SetMeterStatus(vq6483_conn_2gp(vi, bus, ch2.data(), count2, ch1.data(), count1));
                if (s >= 0) s = SetMeterStatus(vq6483_do_connect(vi));
                if (s >= 0) {
                    SettleAfterConnect();
                    double r1 = 0.0, r2 = 0.0;
                    status = row.measure(norm, &r1, &r2);
                    // Mode 10 reports volts and amps, so its second result is the current of the
                    // reverse pass; mode 9 takes the reverse pass's first value.
                    v2 = mode == 10 ? r2 : r1;
                    if (LastMeterStatus.load() >= 0) {
                        s = SetMeterStatus(vq6483_conn_off_all(vi));
                        if (s >= 0) SetMeterStatus(vq6483_conn_2gp(vi, bus, ch1.data(), count1, ch2.data(), count2));
                    }
                }
                d6483->meas.timeWindowOn = window;
            }
        } while (false);
    } else {
        // In the dry run only mode 1 handles whole groups. Other modes are modelled for one
        // contact against one, and larger groups leave the value at 0.
        if (count1 > 0 && value) {
            if (mode == 1) SimMeasGroupToGroup(ch1.data(), count1, ch2.data(), count2, 100.0, &v);
            else if (count1 == 1 && count2 == 1) SimMeasPair(mode, ch1[0], ch2[0], &v, &v2);
        }
    }
    // Written after a failed reading too, so the caller must go by the return value before using
    // it.
    if (value) *value = v;
    if (value2) *value2 = v2;
    if (text) {
        if (!row.twoValues) {
            const MeasModeSettings* riz = d6483 ? &d6483->meas.blocks[MEAS_KIND_RIZ] : nullptr;
            if (mode == 2 && riz && riz->riz.stage1Voltage > 0) {
                // With a first stage configured, a first-stage result that is not negative is
                // shown in brackets after the main one. A negative one means there is none to
                // show, and the value itself is then labelled preliminary.
                if (riz->riz.stage1Result >= 0)
                    std::snprintf(text, 64, "%s (предв. %s)", RowText(2, v), RowText(2, riz->riz.stage1Result));
                else
                    std::snprintf(text, 64, "предв. %s", RowText(2, v));
            } else if (mode == 3) {
                // Mode 3 gives a verdict instead of a quantity, so its status replaces the value:
                // 0 for no breakdown, anything else for a breakdown. The last branch does the same
                // when no text is wanted.
                if (value) *value = status;
                if (status == 0) std::snprintf(text, 64, "%s", "пробой изоляции не обнаружен");
                else std::snprintf(text, 64, "%s: пробой изоляции", FaultWords ? FaultWords[0] : "");
            } else {
                std::snprintf(text, 64, "%s", RowText(mode, v));
            }
        } else if (mode == 10) {
            // The two values of mode 10 have different units, so the row's single formatter cannot
            // serve both.
            std::snprintf(text, 64, "%s / %s", FormatVolts(v), FormatAmps(v2));
        } else {
            std::snprintf(text, 64, "%s / %s", RowText(mode, v), RowText(mode, v2));
        }
    } else if (mode == 3 && value) {
        *value = status;
    }
    // Done after a failed reading as well, so the next connection does not take these points
    // along. Without hardware the status is reset instead, or an old failure would trip the test
    // below.
    if (hw && vi) StageAllRelaysOff(vi);
    else LastMeterStatus = 0;
    const int32_t last = LastMeterStatus.load();
    // The pending error goes to the log with both group names and is then cleared, so the caller
    // sees only -1. The run goes on unless the status is one of the grave ones.
    if (last < 0) {
        char pending[EXEC_ERROR_TEXT_SIZE] = "";
        ExecErrorText.Get(pending, sizeof pending);
        LogMsg(2, "%s и %s - Неисправность:\n   %s\n", name1 ? name1 : "", name2 ? name2 : "", pending);
        ExecErrorText.Clear();
        if (Grave(last)) StopRequested = 1;
        return -1;
    }
    // In mode 3 a non-zero status is a breakdown found, so callers must not read every non-zero
    // result as a failed meter.
    return status;
}

// Applies the contact checks of the real measurement without touching relays or meter; the norm
// and the names are not used. An empty first group passes at once.
int32_t CheckMeasureBetweenGroups(MeasModeIndex mode, double, int count1, ContactRecord** group1, int count2,
                                  ContactRecord** group2, const char*, const char*, double* value) {
    if (count1 == 0) return 0;
    if (count2 > 0) {
        for (int i = 0; i < count1 + count2; ++i) {
            ContactRecord* c = i < count1 ? group1[i] : group2[i - count1];
            if (!OnMainUnit(c)) {
                ShowStatusError(kNotOnSwitch, c ? c->name : "", MainName());
                return -1;
            }
        }
        if (value) *value = mode == 6 ? 5e-05 : mode == 2 ? 1e7 : 0.5;
        return 0;
    }
    if (count1 == 1) {
        if (MbInstrCount == 0 && Dorek8InstrCount == 0) {
            ShowStatusError(kTwoGroups, MainName());
            return -1;
        }
        // An ADC module takes precedence over a message-based instrument, in the same order as in
        // MeasureBetweenGroups.
        SingleInstr si = ScanSingle(group1[0]);
        if (!si.adc) {
            if (!si.mbased) {
                ShowStatusError(kTwoGroups, MainName());
                return -1;
            }
            if (value) *value = 0.5;
            return 0;
        }
        if (mode != 0 && mode != 4) {
            ShowStatusError("Несовместимый режим измерения!");
            return -1;
        }
        if (ChannelBusy(si.adc, group1[0]->chan[si.adcSlot])) {
            ShowStatusError("Канал %s занят!", group1[0]->name);
            return -1;
        }
        return 0;
    }
    ShowStatusError(kTwoGroups, MainName());
    return -1;
}

// ---- check marks --------------------------------------------------------------------

namespace {

// Sets the bits on the chain and then on the described chain its index names. A work chain with
// index 7 marks itself, then d6483->chains[7], and the walk ends there if that record's own index
// is 7. The guard ends it after four records should the indices form a loop. A null chain is
// ignored, which the callers rely on when WorkChain finds nothing.
void MarkUp(ChainRecord* chain, uint32_t bits) {
    for (int guard = 0; chain && guard < 4; ++guard) {
        chain->checkStatus |= bits;
        if (!d6483 || !d6483->chains || chain->index < 0 || chain->index >= d6483->chainCount) return;
        ChainRecord* described = &d6483->chains[chain->index];
        if (described == chain) return;
        chain = described;
    }
}

// Judged by the global meter status, so marks must be set before another meter call changes it.
// After a failure the connected argument is ignored and the error bit is set.
uint32_t TestedBits(int connected) {
    if (LastMeterStatus.load() < 0) return MARK_CHECKED | MARK_ERROR;
    return MARK_CHECKED | (connected ? uint32_t(MARK_CONNECTED) : 0u);
}

// The fault bit follows the mode currently set, not an argument. Modes without a bit of their own,
// and a missing configuration block, yield only the checked mark.
uint32_t FaultBits(int fault) {
    if (LastMeterStatus.load() < 0) return MARK_CHECKED | MARK_ERROR;
    if (!fault) return MARK_CHECKED;
    switch (d6483 ? d6483->meas.current.mode : 0) {
        case 1: case 12: return MARK_CHECKED | MARK_FAULT_R;
        case 2: return MARK_CHECKED | MARK_FAULT_RIZ;
        case 3: return MARK_CHECKED | MARK_FAULT_PRIZ;
        default: return MARK_CHECKED;
    }
}

// Null for an index outside the work chains, so that damaged or unset references are skipped.
ChainRecord* WorkChain(int32_t index) {
    return XChains && index >= 0 && index < XChainCount ? &XChains[index] : nullptr;
}

}  // namespace

// Clears the described chains only. MarkUp can mark a work chain and its described one, so
// clearing both takes ClearWorkChainFlags as well.
void ClearChainFlags(uint32_t bits) {
    if (!d6483 || !d6483->chains) return;
    for (int i = 0; i < d6483->chainCount; ++i) d6483->chains[i].checkStatus &= ~bits;
}

void ClearWorkChainFlags(uint32_t bits) {
    for (int i = 0; XChains && i < XChainCount; ++i) XChains[i].checkStatus &= ~bits;
}

// Clears the work chains and elements that the points refer to; the flags of the points themselves
// and the described chains are left alone.
void ClearGroupEquivFlags(uint32_t bits) {
    for (int i = 0; GroupEquivPoints && i < GroupEquivCount; ++i) {
        const GroupEquivRecord& p = GroupEquivPoints[i];
        for (int k = 0; k < p.chainCount && p.chains; ++k)
            if (ChainRecord* c = WorkChain(p.chains[k])) c->checkStatus &= ~bits;
        for (int k = 0; k < p.elementCount && p.elements && d6483 && d6483->elements; ++k)
            if (p.elements[k] >= 0 && p.elements[k] < d6483->elementCount)
                d6483->elements[p.elements[k]].checkStatus &= ~bits;
    }
}

void MarkChainTested(ChainRecord* chain, int connected) { MarkUp(chain, TestedBits(connected)); }

// Marks the point itself and then its chains, each of which passes the mark on to its described
// chain. Bits are only added, so earlier marks stay until they are cleared.
void MarkGroupTested(GroupEquivRecord* point, int connected) {
    if (!point) return;
    point->flags |= TestedBits(connected);
    for (int k = 0; k < point->chainCount && point->chains; ++k) MarkChainTested(WorkChain(point->chains[k]), connected);
}

void MarkChainFault(ChainRecord* chain, int fault) { MarkUp(chain, FaultBits(fault)); }

// Works as MarkGroupTested does, with the fault bit of the current mode in place of the connected
// bit.
void MarkPointFaults(GroupEquivRecord* point, int fault) {
    if (!point) return;
    point->flags |= FaultBits(fault);
    for (int k = 0; k < point->chainCount && point->chains; ++k) MarkChainFault(WorkChain(point->chains[k]), fault);
}

// The order of the two channels does not matter. The first matching entry wins, and 0 means that
// none is stored.
double LookupFixtureCap(int32_t channel1, int32_t channel2) {
    if (!d6483 || !d6483->fixtureCaps) return 0.0;
    for (int i = 0; i < d6483->fixtureCapCount; ++i) {
        const FixtureCapEntry& e = d6483->fixtureCaps[i];
        if ((e.channel1 == channel1 && e.channel2 == channel2) || (e.channel1 == channel2 && e.channel2 == channel1))
            return e.farads;
    }
    return 0.0;
}

// ---- voltage classes -------------------------------------------------------------------

namespace {

// kind 0 DC (bits 0-5), 1 AC (bits 6-11) of the channel's class word.
ChannelRecord* FindOverClass(int kind, double U, const int32_t* contacts, int count) {
    const ChannelLimitTable& t = ChannelLimitValues[kind];
    if (!t.used || !SwitchChans || !contacts) return nullptr;
    const double u = U - 1e-20;
    // Collects the classes rated below the voltage in one bit mask, so that each channel
    // afterwards needs only a single bit test. The comparison is strict: at 500 V a class of 500 V
    // passes, at 501 V it is too weak. Class 0 is left out because it stands for a channel without
    // a class.
    uint64_t weak = 0;
    for (int c = 1; c < 64; ++c)
        if ((t.used >> c & 1) && t.values[c] < u) weak |= uint64_t(1) << c;
    if (!weak) return nullptr;
    for (int i = 0; i < count; ++i) {
        const int32_t ch = contacts[i];
        if (ch < 0 || ch >= SwitchChanCount) continue;
        ChannelRecord& rec = SwitchChans[ch];
        // Each kind has six bits: a word of 0x143 holds DC class 3 in the low bits and AC class 5
        // above them.
        const uint32_t cls = (rec.limitCodes >> (6 * kind)) & 0x3F;
        if (cls && (weak >> cls & 1)) return &rec;
    }
    return nullptr;
}

// Returns the first offending channel over all the points; point numbers out of range are skipped.
ChannelRecord* OverPoints(int kind, double U, const int32_t* points, int count) {
    for (int i = 0; points && i < count; ++i) {
        const int32_t p = points[i];
        if (!GroupEquivPoints || p < 0 || p >= GroupEquivCount) continue;
        const GroupEquivRecord& g = GroupEquivPoints[p];
        if (ChannelRecord* r = FindOverClass(kind, U, g.contacts, g.contactCount)) return r;
    }
    return nullptr;
}

ChannelRecord* OverChains(int kind, double U, const int32_t* chains, int count, int all) {
    for (int i = 0; chains && d6483 && d6483->chains && i < count; ++i) {
        const int32_t c = chains[i];
        if (c < 0 || c >= d6483->chainCount) continue;
        const ChainRecord& ch = d6483->chains[c];
        // Without the all flag only the chain's first contact is checked, and an empty chain
        // checks nothing.
        int n = all ? ch.contactCount : (ch.contactCount > 0 ? 1 : 0);
        if (ChannelRecord* r = FindOverClass(kind, U, ch.contacts, n)) return r;
    }
    return nullptr;
}

}  // namespace

// Null means that no channel was found too weak, which is also the answer when no class values are
// in use or the channel table is missing.
ChannelRecord* FindChannelOverDCClass(double U, const int32_t* channels, int count) {
    return FindOverClass(0, U, channels, count);
}
ChannelRecord* FindChannelOverACClass(double U, const int32_t* channels, int count) {
    return FindOverClass(1, U, channels, count);
}
ChannelRecord* FindChannelOverDCLimit(double U, const int32_t* points, int count) {
    return OverPoints(0, U, points, count);
}
ChannelRecord* FindChannelOverACLimit(double U, const int32_t* points, int count) {
    return OverPoints(1, U, points, count);
}
ChannelRecord* FindChainChannelOverDCLimit(double U, const int32_t* chains, int count, int allContacts) {
    return OverChains(0, U, chains, count, allContacts);
}
ChannelRecord* FindChainChannelOverACLimit(double U, const int32_t* chains, int count, int allContacts) {
    return OverChains(1, U, chains, count, allContacts);
}
