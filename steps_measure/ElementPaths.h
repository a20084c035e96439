// What the described elements alone would read between two sets of points,
// and the rule that tells a short beside them: a reading between sets that
// elements join counts as a short only where the elements cannot explain
// it. The elements are taken at the lowest value their norm admits, and
// the resistance the reading leaves in parallel with them must lie below
// the short norm. The shorts test and the topology test judge by it.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "hardware/common.h"

// Diodes and light-emitting diodes: they conduct one way only.
bool DiodeLike(const ElementRecord& e);
// The lowest resistance the element's norm admits; 0 when it has no lower
// bound, so that nothing measured across it can be told from it.
double LowestInNorm(const ElementRecord& e);
// The resistance the listed elements (indices into the element table) give
// between the sets a and b: resistors at the lowest value of their norm,
// elements whose reading cannot be told from a short (inductors, two diodes
// against each other, resistors without a lower bound) as joined; 9.99e38
// when no element path joins them. setOf gives the set of a point, -1 for
// a point of no set.
double ElementPathR(const std::vector<int32_t>& elements, const std::function<int32_t(int32_t)>& setOf, int32_t a,
                    int32_t b);
// What a reading leaves beside the element path: the resistance in
// parallel with it, 9.99e38 when the path explains the reading.
double HiddenPath(double measured, double path);
// The rule itself: the reading needs a path the elements do not give, of
// less than the norm.
inline bool ReadsAsHiddenShort(double measured, double path, double norm) {
    return HiddenPath(measured, path) < norm;
}

// One reading between two points with the measure callback of the group
// checks (norm, value); with both set, the higher of the two polarities (a
// diode conducts one way, a short both). In dry run the simulated answer.
// 0, or the meter's negative status; the value 9.99e38 when none was read.
int32_t MeasurePointPair(int32_t p, int32_t q, bool both, double norm, int32_t (*measure)(double, double*),
                         double* R);

// A short between two working chains of one group point, which the group
// searches measure as one: the point, the two chains and the reading.
struct InsidePointShort {
    int32_t point;
    int32_t chainA, chainB;
    double value;
};
// Every group point whose elements join two working chains or more: its
// chains measured against each other at their first contacts (in both
// polarities when a diode is among its elements), the lowest readings
// first; a reading that the rule calls a short between chains that the
// shorts found so far do not join yet is one more. Appends them to found;
// 0, or the meter's negative status (a stop ends it with what was found).
int32_t FindShortsInsidePoints(double norm, int32_t (*measure)(double, double*), std::vector<InsidePointShort>* found);
