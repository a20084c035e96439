// The measurement engine's records that the configuration block holds.
//
// The records are laid out as the measurement engine keeps them, so that the
// hardware configuration can fill its defaults. This header depends on
// nothing, so that hardware/common.h can hold the records by value.
#pragma once
#include <cstdint>

// Index 0..26 of a row of MeasModeTable; 0 = no mode.
using MeasModeIndex = int32_t;
constexpr int MEAS_MODE_COUNT = 27;

// The settings of one mode kind: 328 bytes. The common fields come first;
// from the kind-dependent slot on, the meaning depends on the kind.
struct MeasModeSettings {
    int32_t mode;          // MeasModeIndex when last applied (current block: the current mode)
    int32_t pad0;
    double fullScale;      // range top
    double autoLimit;      // automatic-range top
    double range;          // explicit range; negative or ~0 = automatic
    double delay;          // settle delay, s; negative = the engine's own
    double aperture;       // integration time, s
    int32_t averageCount;  // readings averaged when above 1
    int32_t pad1;
    double voltage;        // V
    double current;        // A (PNP may hold mA)
    union {
        struct {                  // R and VDROP
            int32_t sourceMode;   // 0 own source, 1 R4X, 2 VDROP
            int32_t pad;
            double minU, maxU;    // MIN_R_UDC, MAX_R_UDC
            double minI, maxI;    // MIN_R_IDC, MAX_R_IDC
        } r;
        struct {                  // RIZ
            double stage1Voltage;
            double riseTime;      // RIZ_RISE
            double fallAddTime;   // RIZ_FALLADD
            double stage1Result;
            int32_t connectIxGnd;
            int32_t pad;
            double minU, maxU;    // MIN_RIZ_UDC, MAX_RIZ_UDC
            int32_t viaResistanceMode;
            int32_t pad2;
        } riz;
        struct {                  // PRIZ
            double slot10;
            double riseTime;      // PRIZ_RISE
            double fallAddTime;   // PRIZ_FALADD
            double slot13;
            int32_t connectIxGnd;
            int32_t pad;
            double currentLimit;  // PRIZ_I
            int32_t currentLimitOn;  // PRIZ_I_ENA
            int32_t ac;           // 1 AC test voltage
            double holdTime;      // PRIZ_TIME
            double minUdc, maxUdc, minUac, maxUac;   // MIN/MAX_PRIZ_UDC, _UAC
            double maxIac, maxIdc, maxXIac, maxXIdc;  // MAX_PRIZ_IAC ... _XIDC
        } priz;
        struct {                  // PNP and PNPI
            int32_t sourceMode;   // the R4X option (PNP_R4X)
            int32_t pad;
        } pnp;
        struct {                  // LCR modes
            double frequency;     // LCR_FREQ
            double bias;          // LCR_BIAS
        } lcr;
        uint8_t kindBytes[128];
    };
    // R and C: the smallest step the meter resolves on its lowest range
    // (R_RESOLUTION, C_RESOLUTION); a norm finer than it cannot be judged.
    double resolution;
    uint8_t reserved[120];  // not read by the engine
};
static_assert(sizeof(MeasModeSettings) == 328, "a mode's settings block holds 328 bytes");

// The ten mode kinds, in the order of the blocks.
enum MeasKind {
    MEAS_KIND_R = 0,
    MEAS_KIND_RIZ,
    MEAS_KIND_PRIZ,
    MEAS_KIND_PNP,
    MEAS_KIND_C,
    MEAS_KIND_UDC,
    MEAS_KIND_UAC,
    MEAS_KIND_IDC,
    MEAS_KIND_IAC,
    MEAS_KIND_LCR,
    MEAS_KIND_COUNT
};

// The whole measurement state inside the ConfigBlock.
struct MeasSettingsImage {
    MeasModeSettings current;                   // copy of the block applied last
    MeasModeSettings blocks[MEAS_KIND_COUNT];   // R, RIZ, PRIZ, PNP, C, U, UAC, I, IAC, LCR
    int32_t fourWire;
    int32_t baseOnR, baseOnRIZ, baseOnC;        // the offset-measurement switches
    double baseValue;
    int32_t currentSourceOn;
    int32_t pad0;
    double currentOnTime;
    int32_t hvOn;
    int32_t pad1;
    double hvEndTime;
    int32_t LinkRepairState;
    int32_t repairErrMeas, repairErrMux;
    int32_t rizLimitFromSetting;  // not 0: the insulation limit is rizLimitMOhm
    int32_t rizLimitMOhm;
    int32_t extHvSource;
    int32_t timeWindowOn;
    int32_t pad2;
    double timeWindow;
    double settleTimeLimit;  // s; 1.0 after the configuration is set up
};

// One measurement mode (a row of MeasModeTable).
struct MeasModeRow {
    const char* keywords[4];  // aliases; missing ones NULL
    int32_t driverMode;
    const char* (*formatter)(double);
    int32_t (*measure)(double norm, double* value, double* value2);
    int32_t twoValues;
    int32_t available;  // 1 = offered; set by the configuration loader
    const char* name;
    const char* longDescr;
    const char* shortDescr;
};

// A group-equivalent point of the current check.
struct GroupEquivRecord {
    uint32_t flags;
    int32_t contactCount;
    int32_t singleContact;
    int32_t* contacts;  // points at singleContact when the count is 1
    int32_t chainCount;
    int32_t singleChain;
    int32_t* chains;    // indexes into the working chain list
    int32_t elementCount;
    int32_t singleElement;
    int32_t* elements;  // indexes into the element table
};

struct CheckResultGroup {
    int32_t flag;
    int32_t count;
    int32_t* items;
};

struct ZChainRecord {
    int32_t count;
    int32_t* items;
    double value;
};
