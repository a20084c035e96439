// Helpers of the step-framework tests: the step types registered once, a
// main panel so that the pump works in full, a recording step type, the run
// trace, and the main unit opened on the driver stand-in.
#pragma once
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/cp1251.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "steps/StepCommon.h"

// The recording type "rec": each run appends the step's comment to RecCalls
// and calls RecAction (when set) with it; its result is the action's. It
// counts as a check of the unit (STEP_TRAIT_CHECK).
extern std::vector<std::string> RecCalls;
extern std::function<int(const std::string&)> RecAction;
extern int RecTypeIndex;

// The trace lines of the run loop (level 32), in order.
extern std::vector<std::string> TraceLines;

// Readable form of Windows-1251 text for failure messages.
inline std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

// What a step's save slot writes: its attributes as "name=value " each, in
// their order, and its element's text (hasText false when it has none).
struct SavedStep {
    std::string attrs;
    bool hasText = false;
    std::string text;
};
SavedStep SaveStep(StepRecord* s);
// A step's describe text, the slot given room of size characters.
std::string DescribeStep(StepRecord* s, size_t size = 8192);

class StepsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Appends a step of the type with that key (the comment given).
    StepRecord* Add(const char* key, const char* comment = "", uint32_t flags = 0);
    StepRecord* Rec(const char* comment, uint32_t flags = 0) { return Add("rec", comment, flags); }
    // Presses START as the operator does; the run is over when it returns.
    void Run();
    // Opens the main unit on the stand-in and works with hardware.
    // The simulated main unit; more sections of "instruments.cfg" after it.
    void OpenStation(const std::string& moreSections = "");
    uint32_t Session() const { return instr6483 ? instr6483->session : 0; }
    bool Traced(const std::string& line) const;

    std::unique_ptr<UiPopupScript> popups_;
    std::string cfgPath_;
};

// Writes the result panel as it stands and the lamps of the state word as a
// panel file, for the panel renderer (uirender) to draw for a person.
void SaveVerdictUir(int resultPanel, uint32_t stateWord, const std::string& path);
