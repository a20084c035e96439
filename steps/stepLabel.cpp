// The "label" step: a jump target named by its comment.
#include <cstdio>

#include "stepLabel.h"
#include "steps/StepSkeleton.h"

namespace {

// Plugs a step that has only the common record head into the step framework: its one own output is
// a description line printed from the head's comment, and it registers at place 20 of the flow
// menu.
struct Label : HeadOnlyStep {
    static constexpr const char* kTitle = ":метка:";
    static constexpr const char* kKey = "label";
    static constexpr const char* kPanelFile = "stepLabel.uir";
    static constexpr int kPanel = LABELP;

    static void Describe(Record* r, DescribeOut& out) { return out.Printf(":метка: %s\n", r->head.comment); }
};

}  // namespace

static intptr_t label_Query(int index) { return StepType<Label>::Query(index); }
static const StepTypeRegistrar registered({.query = label_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 20});
