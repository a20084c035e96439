// Measurement defaults and limits, and the preparation of the configuration
// block for the number of points.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/ini.h"

// Keeps one row of measurement defaults per kind and prepares the configuration block from them.
// LoadMeasDefaults fills the rows with built-in values for the hardware type and then reads the
// configuration file over them. ResetMeasSettings copies the rows into the block, after which
// ApplyHwMeasRanges can fit the ranges there to the hardware found. SetupD6483 performs the load
// and the copy after building the point tables, so MaxPoints must be set before it.
// ClampMeasSettings takes its limits from the block, not from the default rows.
MeasModeSettings MeasDefaults[MEAS_KIND_COUNT] = {};
double TestRelayR = 1.0;
// Zero or less means no override; ApplyHwMeasRanges uses only a positive value.
double MaxRRange = -1.0;

namespace {

// Wipes whatever an earlier load left, so the configuration file must be applied afterwards.
// Fields not assigned here, such as the priz current maxima, stay 0.
void BuiltInDefaults(int type) {
    const bool fam = type == 4 || type == 8 || type == 9;
    const bool t5 = type == 5;
    std::memset(MeasDefaults, 0, sizeof MeasDefaults);
    // A common start for each kind. The C and LCR blocks below replace the aperture, so this loop
    // must stay ahead of them.
    for (auto& b : MeasDefaults) {
        b.delay = -1.0;
        b.aperture = 0.02;
    }
    MeasModeSettings& r = MeasDefaults[MEAS_KIND_R];
    // Full scale and auto limit differ only for types outside both groups: 1e8 against 1e7.
    // ApplyHwMeasRanges repeats these numbers, so a change belongs in both places.
    r.fullScale = t5 ? 150 : 1e8;
    r.autoLimit = fam ? 1e8 : t5 ? 150 : 1e7;
    r.voltage = 1.0;
    r.current = 0.01;
    r.r.minU = 1.0;
    r.r.maxU = 30.0;
    r.r.minI = fam ? 0.0001 : t5 ? 0.0005 : 0.005;
    r.r.maxI = 1.0;
    // The lowest range of 1 Ohm in four decimals (ten ohms in three).
    r.resolution = fam ? 1e-4 : 1e-3;

    MeasModeSettings& riz = MeasDefaults[MEAS_KIND_RIZ];
    riz.fullScale = fam ? 2e10 : t5 ? 1e8 : 5e9;
    riz.voltage = 100.0;
    riz.riz.riseTime = 0.0;
    riz.riz.fallAddTime = 0.1;
    riz.riz.minU = 4.0;
    riz.riz.maxU = 1000.0;
    riz.riz.connectIxGnd = 0;

    MeasModeSettings& priz = MeasDefaults[MEAS_KIND_PRIZ];
    priz.voltage = 100.0;
    priz.priz.holdTime = 1.0;
    priz.priz.riseTime = 0.2;
    priz.priz.fallAddTime = 0.0;
    priz.priz.currentLimit = fam ? 0.025 : 0.0;
    priz.priz.minUdc = 4.0;
    priz.priz.maxUdc = 1050.0;
    priz.priz.minUac = 100.0;
    priz.priz.maxUac = 750.0;
    priz.priz.connectIxGnd = 0;

    MeasModeSettings& pnp = MeasDefaults[MEAS_KIND_PNP];
    pnp.voltage = 10.0;
    pnp.current = 5.0;
    pnp.pnp.sourceMode = 0;

    MeasModeSettings& c = MeasDefaults[MEAS_KIND_C];
    c.aperture = 0.4;
    // Uses HwRevision as it is at this moment. ReportInventory may set it later, which is why
    // ApplyHwMeasRanges chooses between 1e-6 and 1e-4 again.
    c.fullScale = c.autoLimit = fam ? 0.1 : (HwRevision < 3 ? 1e-6 : 1e-4);
    c.resolution = fam ? 1e-13 : 1e-12;

    MeasDefaults[MEAS_KIND_UDC].range = fam ? -1.0 : 100.0;
    MeasDefaults[MEAS_KIND_UAC].range = fam ? -1.0 : 650.0;

    MeasModeSettings& lcr = MeasDefaults[MEAS_KIND_LCR];
    lcr.aperture = fam ? 0.2 : 0.025;
    lcr.voltage = 1.0;
    lcr.lcr.frequency = 1000.0;
    lcr.lcr.bias = 0.0;

    // Reset with the rows, so that a key since removed from the file does not leave its old value
    // behind.
    TestRelayR = 1.0;
    MaxRRange = -1.0;
}

// Each target already holds its built-in value when its key is read. DEFAULT supplies the starting
// settings, COMMON the limits.
void ApplyCfgDefaults(IniStruct* ini) {
    const char* D = "DEFAULT";
    const char* C = "COMMON";
    IniReadDouble(ini, D, "TEST_RELAY_R", &TestRelayR);
    // The order must follow the MEAS_KIND values, because k selects both the name and the row:
    // "RIZ" yields the keys RIZ_APER and RIZ_DELAY.
    static const char* const names[MEAS_KIND_COUNT] = {"R",   "RIZ", "PRIZ", "PNP", "C",
                                                       "UDC", "UAC", "IDC",  "IAC", "LCR"};
    for (int k = 0; k < MEAS_KIND_COUNT; ++k) {
        // The longest key, PRIZ_DELAY, needs 11 bytes with its terminator.
        char key[32];
        std::snprintf(key, sizeof key, "%s_APER", names[k]);
        IniReadDoubleMs(ini, D, key, &MeasDefaults[k].aperture);
        std::snprintf(key, sizeof key, "%s_DELAY", names[k]);
        IniReadDoubleMs(ini, D, key, &MeasDefaults[k].delay);
    }
    MeasModeSettings& riz = MeasDefaults[MEAS_KIND_RIZ];
    IniReadDouble(ini, D, "RIZ_U", &riz.voltage);
    // Two spellings feed one field. The second is read later and wins when the file has both; the
    // priz rise time works the same way.
    IniReadDouble(ini, D, "RIZ_RIZE", &riz.riz.riseTime);
    IniReadDouble(ini, D, "RIZ_RISE", &riz.riz.riseTime);
    IniReadDouble(ini, D, "RIZ_FALLADD", &riz.riz.fallAddTime);
    MeasModeSettings& priz = MeasDefaults[MEAS_KIND_PRIZ];
    IniReadDouble(ini, D, "PRIZ_TIME", &priz.priz.holdTime);
    IniReadDouble(ini, D, "PRIZ_U", &priz.voltage);
    IniReadDouble(ini, D, "PRIZ_RIZE", &priz.priz.riseTime);
    IniReadDouble(ini, D, "PRIZ_RISE", &priz.priz.riseTime);
    IniReadDouble(ini, D, "PRIZ_FALADD", &priz.priz.fallAddTime);
    IniReadDouble(ini, D, "PRIZ_I", &priz.priz.currentLimit);
    // The millisecond rule is for times only: the PNP current and the LCR
    // values are read in their own units (1000 Hz is the LCR default).
    MeasModeSettings& pnp = MeasDefaults[MEAS_KIND_PNP];
    IniReadDouble(ini, D, "PNP_I", &pnp.current);
    IniReadDouble(ini, D, "PNP_U", &pnp.voltage);
    IniReadInt(ini, D, "PNP_R4X", &pnp.pnp.sourceMode);
    MeasModeSettings& lcr = MeasDefaults[MEAS_KIND_LCR];
    IniReadDouble(ini, D, "LCR_BIAS", &lcr.lcr.bias);
    IniReadDouble(ini, D, "LCR_FREQ", &lcr.lcr.frequency);
    IniReadDouble(ini, D, "LCR_U", &lcr.voltage);

    MeasModeSettings& r = MeasDefaults[MEAS_KIND_R];
    IniReadDouble(ini, D, "R_RESOLUTION", &r.resolution);
    IniReadDouble(ini, D, "C_RESOLUTION", &MeasDefaults[MEAS_KIND_C].resolution);

    IniReadDouble(ini, C, "MAX_R_RANGE", &MaxRRange);
    // These limits of the R row reach the block through ResetMeasSettings, and ClampMeasSettings
    // then applies them.
    IniReadDouble(ini, C, "MIN_R_UDC", &r.r.minU);
    IniReadDouble(ini, C, "MAX_R_UDC", &r.r.maxU);
    IniReadDouble(ini, C, "MIN_R_IDC", &r.r.minI);
    IniReadDouble(ini, C, "MAX_R_IDC", &r.r.maxI);
    IniReadDouble(ini, C, "MIN_RIZ_UDC", &riz.riz.minU);
    IniReadDouble(ini, C, "MAX_RIZ_UDC", &riz.riz.maxU);
    IniReadDouble(ini, C, "MIN_PRIZ_UDC", &priz.priz.minUdc);
    IniReadDouble(ini, C, "MAX_PRIZ_UDC", &priz.priz.maxUdc);
    IniReadDouble(ini, C, "MIN_PRIZ_UAC", &priz.priz.minUac);
    IniReadDouble(ini, C, "MAX_PRIZ_UAC", &priz.priz.maxUac);
    // This maximum and the three after it have no built-in value, so they are 0 unless the file
    // gives them.
    IniReadDouble(ini, C, "MAX_PRIZ_IAC", &priz.priz.maxIac);
    IniReadDouble(ini, C, "MAX_PRIZ_IDC", &priz.priz.maxIdc);
    IniReadDouble(ini, C, "MAX_PRIZ_XIAC", &priz.priz.maxXIac);
    IniReadDouble(ini, C, "MAX_PRIZ_XIDC", &priz.priz.maxXIdc);
    IniReadInt(ini, C, "PRIZ_I_ENA", &priz.priz.currentLimitOn);
}

}  // namespace

void LoadMeasDefaults() {
    const int32_t remembered = HwType;
    // Type 0 means that the hardware is not known yet; the values of type 4 stand in until then.
    BuiltInDefaults(remembered == 0 ? 4 : remembered);
    // Without a path, or when the file cannot be read, the built-in values remain in force.
    if (CfgFilePath[0]) {
        IniText ini = Ini_New(0);
        if (ini) {
            Ini_SetDuplicateChecking(ini, 0);
            if (Ini_ReadFromFile(ini, CfgFilePath) >= 0) {
                // Start-up reads the defaults again once the hardware is
                // known: the file's errors were reported the first time.
                static int reportedFor = -1;
                // The first read of a given load serial reports key errors and later ones are
                // quiet. With serial 7 the first call finds -1 and reports, the second finds 7 and
                // does not; serial 8 reports again.
                CfgKeyErrorsQuiet = reportedFor == CfgLoadSerial;
                reportedFor = CfgLoadSerial;
                ApplyCfgDefaults(ini);
                // The flag is global, so it is cleared at once to let other readers report their
                // errors.
                CfgKeyErrorsQuiet = false;
            }
            Ini_Dispose(ini);
        }
    }
    MeasModeSettings& priz = MeasDefaults[MEAS_KIND_PRIZ];
    // Done after the file is read, so a disabled current limit overrides MAX_PRIZ_XIDC. The other
    // three maxima are kept.
    if (priz.priz.currentLimitOn == 0) priz.priz.maxXIdc = 0.0;
    HwType = remembered;
}

// Overwrites the blocks completely, including ranges set by ApplyHwMeasRanges, so that function
// has to run after this one. The plain copy relies on both arrays having the same layout.
void ResetMeasSettings() {
    if (!d6483) return;
    MeasSettingsImage& m = d6483->meas;
    m.baseOnR = m.baseOnRIZ = m.baseOnC = 0;
    std::memcpy(m.blocks, MeasDefaults, sizeof m.blocks);
}

// Touches only ranges and leaves voltages, times and limits alone. HwType should be known by now:
// 0 takes the last branch here, while LoadMeasDefaults treats it as 4.
void ApplyHwMeasRanges() {
    if (!d6483) return;
    MeasModeSettings* b = d6483->meas.blocks;
    const int t = HwType;
    if (t == 4 || t == 8 || t == 9) {
        b[MEAS_KIND_UDC].range = b[MEAS_KIND_UAC].range = -1.0;
        b[MEAS_KIND_RIZ].fullScale = 2e10;
        b[MEAS_KIND_R].fullScale = b[MEAS_KIND_R].autoLimit = 1e8;
        b[MEAS_KIND_C].fullScale = b[MEAS_KIND_C].autoLimit = 0.1;
    } else if (t == 5) {
        // Type 5 keeps the UDC, UAC and C values that the block already holds.
        b[MEAS_KIND_RIZ].fullScale = 1e8;
        b[MEAS_KIND_R].fullScale = b[MEAS_KIND_R].autoLimit = 150;
    } else {
        b[MEAS_KIND_UDC].range = 100.0;
        b[MEAS_KIND_UAC].range = 650.0;
        b[MEAS_KIND_RIZ].fullScale = 5e9;
        b[MEAS_KIND_R].fullScale = 1e8;
        b[MEAS_KIND_R].autoLimit = 1e7;
        b[MEAS_KIND_C].fullScale = b[MEAS_KIND_C].autoLimit = HwRevision < 3 ? 1e-6 : 1e-4;
    }
    // Comes last so that the configured range beats the one of the type. The auto limit is not
    // changed.
    if (MaxRRange > 0.0) b[MEAS_KIND_R].fullScale = MaxRRange;
}

// Changes the caller's block in place and tells by bits what was moved. With limits of 1 A and 1
// V, a current of 2.0 and a voltage of 0.5 both become 1.0 and the result is 0x2 | 0x4 = 0x6.
// Without a block or configuration nothing changes and the result is 0.
int ClampMeasSettings(MeasModeSettings* block) {
    if (!block || !d6483) return 0;
    const MeasModeSettings& r = d6483->meas.blocks[MEAS_KIND_R];
    int mask = 0;
    if (block->current < r.r.minI) {
        block->current = r.r.minI;
        mask |= 0x1;
    }
    if (block->current > r.r.maxI) {
        block->current = r.r.maxI;
        mask |= 0x2;
    }
    if (block->voltage < r.r.minU) {
        block->voltage = r.r.minU;
        mask |= 0x4;
    }
    if (block->voltage > r.r.maxU) {
        block->voltage = r.r.maxU;
        mask |= 0x8;
    }
    return mask;
}

// Pointers and counts are cleared together, so a repeated call or a failed allocation later leaves
// no stale table. The row pointers lead into pairBits and become void with it.
void FreePointTables(ConfigBlock& d) {
    MemFree(d.chains);
    MemFree(d.chains2);
    MemFree(d.pairBits);
    MemFree(d.pairRows);
    MemFree(d.pointChain);
    MemFree(d.pointFlags);
    d.chains = d.chains2 = nullptr;
    d.pairBits = nullptr;
    d.pairRows = nullptr;
    d.pointChain = nullptr;
    d.pointFlags = nullptr;
    d.pairBitsSize = 0;
    d.chainCount = 0;
}

// May be called again: it frees the old tables and resets the measurement settings, so pointers
// into the tables do not survive it.
void SetupD6483() {
    if (!d6483) return;
    ConfigBlock& d = *d6483;
    HardwareHooks.startMeasWorker();

    // The loader bounds the points, so that the sizes below, computed in
    // size_t, also fit the block's 32-bit byte count.
    const int n = MaxPoints > 0 ? std::min(MaxPoints, MAX_TOTAL_POINTS) : 0;
    const size_t un = static_cast<size_t>(n);
    FreePointTables(d);
    if (n > 0) {
        d.chains = static_cast<ChainRecord*>(MemCalloc(MEM_HERE, sizeof(ChainRecord) * un));
        d.chains2 = static_cast<ChainRecord*>(MemCalloc(MEM_HERE, sizeof(ChainRecord) * un));
        // Upper triangle: row i holds the pairs (i, i + d) for d = 0 .. n-1-i.
        size_t words = 0;
        // Each row is rounded up to whole words. With 40 points row 0 holds 40 pairs and takes (40
        // + 31) / 32 = 2 words, while row 8 holds 32 and takes 1; the total is 8 * 2 + 32 * 1 = 48
        // words, or 192 bytes.
        for (size_t i = 0; i < un; ++i) words += (un - i + 31) / 32;
        if (words * 4 <= static_cast<size_t>(INT32_MAX)) {
            d.pairBits = static_cast<uint32_t*>(MemCalloc(MEM_HERE, words * 4));
            d.pairRows = static_cast<uint32_t**>(MemCalloc(MEM_HERE, sizeof(uint32_t*) * un));
        }
        // The bits and the row pointers exist together or not at all. If either allocation failed
        // both are dropped, and pairBitsSize stays 0 from FreePointTables.
        if (d.pairBits && d.pairRows) {
            d.pairBitsSize = static_cast<int32_t>(words * 4);
            uint32_t* row = d.pairBits;
            for (size_t i = 0; i < un; ++i) {
                d.pairRows[i] = row;
                // Must round exactly like the sum above, otherwise the last rows would run past
                // the allocation.
                row += (un - i + 31) / 32;
            }
        } else {
            MemFree(d.pairBits);
            MemFree(d.pairRows);
            d.pairBits = nullptr;
            d.pairRows = nullptr;
        }
        d.pointChain = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * un));
        // Filled instead of zeroed, so that each point starts with NO_CHAIN and not with index 0.
        if (d.pointChain) MemFillDwords(d.pointChain, static_cast<uint32_t>(NO_CHAIN), n);
        d.pointFlags = static_cast<uint8_t*>(MemCalloc(MEM_HERE, un));
    }
    // A MaxBoxRelays of 0 or 1 counts as not given, and the number of points is used.
    d.relayCapacity = MaxBoxRelays < 2 ? MaxPoints : MaxBoxRelays;
    d.busMode = 1;

    HardwareHooks.setCurrentMeasMode(0);
    // The load must precede the reset, which copies the rows just filled. The time limit is set
    // after both.
    LoadMeasDefaults();
    ResetMeasSettings();
    d.meas.settleTimeLimit = 1.0;

    // Cleared first, so that no pointer to the channels of an earlier instrument remains when none
    // of the cases below applies.
    SwitchChanCount = SwitchChanIndexCount = IsChanCount = 0;
    SwitchChans = IsChans = nullptr;
    SwitchChanIndex = nullptr;
    // The channel arrays are borrowed from the instrument records and not copied. The fallback
    // instrument supplies no index table, so SwitchChanIndex stays null there.
    if (instr6483 && instr6483->chanCount > 0) {
        SwitchChanCount = instr6483->chanCount;
        SwitchChans = instr6483->chans;
        SwitchChanIndexCount = instr6483->indexCount;
        SwitchChanIndex = instr6483->chanIndex;
    } else if (instrSternloom && instrSternloom->chanCount > 0) {
        SwitchChanCount = instrSternloom->chanCount;
        SwitchChans = instrSternloom->chans;
    }
    if (instrSternloom && instrIS && instrIS->chanCount > 0) {
        IsChanCount = instrIS->chanCount;
        IsChans = instrIS->chans;
    }
}
