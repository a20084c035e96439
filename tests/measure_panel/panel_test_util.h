// Helpers of the manual measurement panel's tests: the station opened on a
// small harness with named contacts, the panel's lists read back, pictures
// of the panel for a person to look at.
#pragma once
#include <string>
#include <vector>

#include "Multimeter.h"
#include "measure/MultimeterPanel.h"
#include "measure_test_util.h"

class PanelTest : public MeasStepsTest {
public:
    void SetUp() override;
    void TearDown() override;
    // Opens the unit on the netlist text with the channel lines.
    void OpenStationWith(const std::string& netlist, const std::string& channels, int points);
    // Marked rows of a list of MEASP (or of another panel).
    std::vector<int> MarkedRows(int control, int panel = 0) const;
    // The texts of a list's or ring's rows.
    std::vector<std::string> RowTexts(int control, int panel = 0) const;
    // Values of a ring's entries.
    std::vector<double> RingValues(int control, int panel = 0) const;
    int IntOf(int control, int panel = 0) const;
    double DblOf(int control, int panel = 0) const;
    bool Visible(int control) const;
    bool Dimmed(int control) const;
    // Chooses the ring entry of that value as a person does.
    void ChooseMode(int value);
    // Draws a panel into QRX_PNG_DIR/<name>.png.
    void SavePicture(int panel, const std::string& name);
    // Connects contacts by name to the unit's first and second bus and
    // applies the connection (the present connections of a run).
    void ConnectOnUnit(const std::vector<std::string>& plus, const std::vector<std::string>& minus);
    int savedHwType_ = 0, savedHwRevision_ = 0;
};

// Index of a contact by name, -1 when none.
int ContactByName(const char* name);
