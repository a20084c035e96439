// Core services: the run summary the run loop writes.
// PROVISIONAL: until the report templates are built; core/provisional_steps.cpp.
#pragma once
#include "core/common.h"

// Writes the end of the run's report: the fault-free sentence after a run
// without faults, else the counts of the run.
void LogRunSummary(int runResult);
