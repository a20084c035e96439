// The panel's tools on the stand-in: a harness of wires laid in one bundle,
// the panel opened in its contact form on the tool's ring entry, points
// marked and the measure button pressed as a person does, the tool's result
// box read back.
#pragma once
#include <string>
#include <vector>

#include "panel_test_util.h"

class ToolTest : public PanelTest {
protected:
    // Leaves the panel on R, as a first opening shows it (the tool entries
    // hide the cycle box and show the tool panels).
    void TearDown() override;
    // The panel in its contact form with the ring on the tool's entry.
    void OpenPanel(MeasModeIndex ringValue);
    // Marks the contact's row in the '+' (BASE_CONTS) or '-' list.
    void Mark(int list, const std::string& contact);
    // Presses "Измерить": the run starts the tool of the ring's entry.
    void Start();
    // Presses "СТОП" once the run shows it (from inside the run, as a person
    // presses it while the tool works).
    void StopWhenRunning();
    std::string Text(int panel, int control) const;
    // The relays the unit has applied.
    int AppliedRoutes() const;
    // The meter's own text of a status.
    std::string MeterText(int32_t status) const;
    // The texts of the popups shown so far, in order.
    std::vector<std::string> Popups() const;
};
