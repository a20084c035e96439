// The insulation test's record and run context, shared by its run and its
// detailed tests. Private to steps_measure/stepTestRIZ*.cpp.
#pragma once
#include <cstdint>

#include "steps_measure/MeasStep.h"

struct TestRIZRecord {
    StepRecord head;
    int32_t onerror;
    double RN;
    int32_t RNpair;
    int32_t warnLowU;
    int32_t chgpolarity;
    int32_t dofast;
    int32_t mxcheck;
    int32_t maxChains;
    int32_t maxChainsGrp;
    int32_t allpoints;
    int32_t alg;
    int32_t log_min;
    int32_t longtime;
    double meastime;
    double hvattentime;
    char basecha[64];
};

struct RizRunContext {
    int32_t reference;     // point index, GndPointCode or -1
    int32_t polarityMode;  // 0 forward, 1 reverse, 2 both
    int32_t screening;
    int32_t matrix;
    char referenceLine[256];
    char valueText[256];
    CrossTestParams cross;
};

constexpr char kRizTitle[] = "Проверка сопротивления изоляции";

// Bus mode and the pending heading of a polarity pass (0 none, 1 forward,
// 2 reverse).
void RizSetPolarity(int32_t busMode, int heading);
// Writes the reference line once, at level 4, ahead of the first fault.
void RizLogReferenceLine(RizRunContext* ctx);
// The RIZ settings' upper range limit (at most 9e12 in texts).
double RizRangeLimit();

int32_t TestRIZ_AllChains(TestRIZRecord* r, RizRunContext* ctx);
int32_t TestRIZ_AgainstRef(TestRIZRecord* r, RizRunContext* ctx);
int32_t TestRIZ_AllPairs(TestRIZRecord* r, RizRunContext* ctx);
