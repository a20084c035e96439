// The table of the measurement modes.
//
// PROVISIONAL: keywords, driver codes, value formatters, names and the
// available flags; the measure functions (NULL here) and the user row's
// run-time settings come with the measurement engine.
#include "core/common.h"
#include "measure/Meas6483.h"

namespace {
const char kPnDesc[] = "PN-переходы";
}

MeasModeRow MeasModeTable[MEAS_MODE_COUNT] = {
    {{"PROGUSERMODE"}, 0, nullptr, nullptr, 0, 1, "PROGUSERMODE", "указывается в программе", "указывается в программе"},
    {{"R", "сопротивление"}, 5, FormatOhms, nullptr, 0, 1, "R", "сопротивление", "сопротивление"},
    {{"RIZ"}, 9, FormatOhms, nullptr, 0, 1, "RIZ", "сопротивление изоляции", "сопротивление изоляции"},
    {{"PRIZ"}, 10, nullptr, nullptr, 0, 1, "PRIZ", "прочность изоляции", "прочность изоляции"},
    {{"U", "напряжение"}, 1, FormatVolts, nullptr, 0, 1, "U", "напряжение", "напряжение"},
    {{"UAC"}, 2, FormatVolts, nullptr, 0, 1, "UAC", "переменное напряжение", "переменное напряжение"},
    {{"I", "ток"}, 3, FormatAmps, nullptr, 0, 1, "I", "ток", "ток"},
    {{"IAC"}, 3, FormatAmps, nullptr, 0, 1, "IAC", "переменный ток", "переменный ток"},
    {{"C", "емкость"}, 7, FormatFarads, nullptr, 0, 1, "C", "емкость", "емкость"},
    {{"PNP"}, 8, FormatVolts, nullptr, 1, 1, "PNP", kPnDesc, kPnDesc},
    {{"PNPI"}, 8, FormatVolts, nullptr, 1, 1, "PNPI", "PN-переходы U/I", "PN-переходы U/I"},
    {{"VDROP"}, 5, FormatVolts, nullptr, 0, 1, "VDROP", "падение напряжения", "падение напряжения"},
    {{"DCR", "DCR_LCR"}, 11, FormatOhms, nullptr, 0, 0, "DCR_LCR", "сопротивление DC", "сопротивление DC"},
    {{"LS", "LS_LCR"}, 12, FormatHenries, nullptr, 0, 0, "LS_LCR", "индуктивность, последовательная экв. схема", "индуктивность, последов. экв. схема"},
    {{"LP", "LP_LCR"}, 13, FormatHenries, nullptr, 0, 0, "LP_LCR", "индуктивность, параллельная экв. схема", "индуктивность, паралл. экв. схема"},
    {{"RS", "RS_LCR"}, 14, FormatOhms, nullptr, 0, 0, "RS_LCR", "сопротивление последовательная экв. схема", "сопротивление последов. экв. схема"},
    {{"RP", "RP_LCR"}, 15, FormatOhms, nullptr, 0, 0, "RP_LCR", "сопротивление, параллельная экв. схема", "сопротивление, паралл. экв. схема"},
    {{"CS", "CS_LCR"}, 16, FormatFarads, nullptr, 0, 0, "CS_LCR", "емкость, последовательная экв. схема", "емкость, последов. экв. схема"},
    {{"CP", "CP_LCR"}, 17, FormatFarads, nullptr, 0, 0, "CP_LCR", "емкость, параллельная экв. схема", "емкость, параллельная экв. схема"},
    {{"D", "D_LCR"}, 18, FormatExpValue, nullptr, 0, 0, "D_LCR", "тангенс угла потерь", "тангенс угла потерь"},
    {{"Q", "добротность", "Q_LCR"}, 19, FormatExpValue, nullptr, 0, 0, "Q_LCR", "добротность", "добротность"},
    {{"Z", "импеданс", "Z_LCR"}, 20, FormatOhms, nullptr, 0, 0, "Z_LCR", "импеданс", "импеданс"},
    {{"Y", "иммитанс", "Y_LCR"}, 21, FormatSiemens, nullptr, 0, 0, "Y_LCR", "иммитанс", "иммитанс"},
    {{"ESR", "ESR_LCR"}, 22, FormatOhms, nullptr, 0, 0, "ESR_LCR", "эквивалентное последовательное сопротивление", "экв. последов. сопротивление"},
    {{"Gp", "проводимость", "Gp_LCR"}, 23, FormatSiemens, nullptr, 0, 0, "Gp_LCR", "проводимость", "проводимость"},
    {{"Xs", "реактивность", "Xs_LCR"}, 24, FormatOhms, nullptr, 0, 0, "Xs_LCR", "реактивность", "реактивность"},
    {{"PHASE", "фаза", "фазу", "PHASE_LCR"}, 25, FormatDegrees, nullptr, 0, 0, "PHASE_LCR", "фаза", "фаза"},
};
