// The query of a registered step type found by its key, for the tests that
// ask a type what its method table does not hold (its instruments, the
// instruments that offer it); the types' queries are their sources' own.
#pragma once
#include <cstring>

#include "steps/StepCommon.h"

// NULL when no type of the registry (RegisterStepTypes ordered it) has
// that key.
inline StepTypeQuery RegisteredQuery(const char* key) {
    for (int i = 0; i < StepTypeRegistrySize; ++i) {
        const StepTypeQuery q = StepTypeRegistry[i].query;
        if (!q || q == STEP_REG_SEPARATOR) continue;
        const char* k = reinterpret_cast<const char*>(q(STEP_QUERY_KEY));
        if (k && std::strcmp(k, key) == 0) return q;
    }
    return nullptr;
}
