// The "abortTag" step: the start of the abort section, run after a stop.
#include <cstdio>

#include "stepAbortTag.h"
#include "steps/StepSkeleton.h"

namespace {

// A marker step that adds no data to the common head: StepType<AbortTag> takes its texts and panel
// from here, and Describe prints it as a dashed line.
struct AbortTag : HeadOnlyStep {
    static constexpr const char* kTitle = "Метка прерывания исполнения";
    static constexpr const char* kKey = "abortTag";
    static constexpr const char* kPanelFile = "stepAbortTag.uir";
    static constexpr int kPanel = ABORTP;

    static void Describe(Record* r, DescribeOut& out) {
        // A comment gets a dashed line of its own before the fixed title line.
        if (r->head.comment[0]) out.Printf("----%s----\n", r->head.comment);
        return out.Printf("%s", "----Метка прерывания исполнения----\n");
    }
};

}  // namespace

static intptr_t abortTag_Query(int index) { return StepType<AbortTag>::Query(index); }
static const StepTypeRegistrar registered({.query = abortTag_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 40});
