// The chain-topology test: the step's record and the parts of its run,
// shared by the step type and the sources of the test. Private to this
// folder.
#pragma once
#include <cstdint>
#include <vector>

#include "hardware/common.h"
#include "measure/Measure.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasureInternal.h"

struct TopologyStepRecord {
    StepRecord head;
    int32_t onerror;
    double RN;
    double RNKZ;
    int32_t kz_precision;
    int32_t chk_elem;
    int32_t simple_log;
    int32_t log_min;
    int32_t log_max;
    int32_t log_mean;
    // Not saved: 1 when a stored step had no short norm and got the default.
    int32_t rnkzDefaulted;
};

// The whole test: continuity, shorts, real chains and files, the fault
// report. The number of faults, or a negative status after an execution
// error or a refused norm.
int32_t RunTopologyTest(TopologyStepRecord* step, double RN, double RNKZ);
// The shorts phase: the number of joined sets found (ZChains), or a
// negative status (-1 without memory for the group points).
int32_t checkXChainsKZ(int32_t kz_precision, double RNKZ);
// The element and relay check; the number of faults, or -1 / the meter's
// negative status after an execution error.
int32_t CheckElementValues(TopologyStepRecord* step);
// The measured wiring into the real chain table, its difference list into
// the candidate list.
void Tested2Real();
void LogResistanceMap(double RN);

// The wiring behind the group-equivalent points (the fragments and free
// element pins that shorts really join), resolved after the shorts phase.
// A short inside one point: its fragments and pins, one entry per unit
// (fragment index or -1, pin point or -1), and the lowest reading.
struct HiddenShort {
    int32_t point;
    double value;
    std::vector<int32_t> fragments, pins;
};
// The units that are wired to each other.
struct WiredSet {
    std::vector<int32_t> fragments, pins;
    double value;
};
void ClearElementWiring();
// The number of shorts inside points, or the meter's negative status.
int32_t ResolveElementWiring(double RNKZ);
const std::vector<HiddenShort>& HiddenShorts();
std::vector<WiredSet> WiredSets();
// Two fragments wired to each other (true before any resolution).
bool FragmentsWired(int32_t a, int32_t b);
// The reading across a described element, 9.99e38 when none was taken.
double ElementAcrossR(int32_t e);
int32_t ReportHiddenShorts(int32_t number);

// The fault analysis; each takes and returns the running item number.
int32_t CheckOffJacks(int32_t number);
int32_t CheckAdditionalErrors(int32_t number);
int32_t CheckLeftErrors(int32_t number);
void checkJackCross(int32_t a, int32_t b);
int32_t CollectZChainChains(const ZChainRecord* z, int32_t* out);
int32_t CountForeignMembers(const ZChainRecord* z, int32_t c1, int32_t c2, int32_t* out1, int32_t* out2);
int32_t IsPointSwap(int32_t first, const ChainRecord* fragment, int32_t m, int32_t s);
int32_t ReportShortGroup(int32_t number, ZChainRecord* z);
void LogChainsJoined(const ZChainRecord* z, int32_t c1, int32_t c2);
void LogRaisedInShort(const ZChainRecord* z, int32_t c);
char* FormatFragmentRef(char* pos, int32_t form, const ChainRecord* record);
void MarkElementReported(ElementRecord* element);

// The member's fragment (an index into XChains), -1 for none; its element
// (an index into the element table), -1 for none.
int32_t MemberFragment(int32_t member);
// The member's group-equivalent point, nullptr for none.
const GroupEquivRecord* MemberPoint(int32_t member);
int32_t MemberElement(int32_t member);

// Connector flags the fault analysis sets next to JACK_MARK.
enum : uint32_t {
    JACK_OFF = 0x01,        // every chain point of it open and unshorted
    JACK_OPEN_POINT = 0x20, // has a point open to all others
};
// The chain flag of a joined chain or fragment.
constexpr uint32_t CHAIN_FLAG_BAD_KZ = 0x0002;
