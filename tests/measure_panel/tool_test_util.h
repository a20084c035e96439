// The panel's tools on the stand-in: a harness of wires laid in one bundle,
// the panel opened in its contact form with the tool's ring entry, points
// marked as a person marks them, and the tool's result box read back.
#pragma once
#include <string>
#include <vector>

#include "Multimeter.h"
#include "measure/Multimeter.h"
#include "measure_test_util.h"

class ToolTest : public MeasStepsTest {
protected:
    void TearDown() override;
    // The stand-in on a netlist written for the test (points channels, the
    // channel lines naming them).
    void OpenNetlist(const std::string& netlist, const std::string& channelLines, int points);
    // The panel in its contact form with the ring on the tool's entry.
    void OpenPanel(MeasModeIndex ringValue);
    // Marks the contact's row in the '+' (BASE_CONTS) or '-' list.
    void Mark(int list, const std::string& contact);
    // The main unit's line of a named contact.
    int Line(const std::string& contact) const;
    std::string Text(int panel, int control) const;
    // The texts of the popups shown so far, in order.
    std::vector<std::string> Popups() const;
    std::string netFile_;
};
