// What the interpreter lends the hardware configuration: operands and
// criteria of its texts.
#include "hardware/common.h"
#include "measure/Measure.h"
#include "script/translate.h"

void RegisterScriptHooks() {
    RegisterMeasureHooks();
    HardwareHooks.parseValueOrToken = ParseValueOrToken;
    HardwareHooks.parseNumOperand = ParseNumOperand;
    HardwareHooks.parseIntOperand = ParseIntOperand;
    HardwareHooks.expandNameToken = ExpandNameToken;
    HardwareHooks.substStrVar = SubstStrVar;
    HardwareHooks.parseCriterion = ParseCriterion;
    HardwareHooks.checkCriterion = CheckCriterion;
    HardwareHooks.criterionMaxMagnitude = CriterionMaxMagnitude;
    MeasureHooks.setNumVarValue = SetNumVarValue;
}
