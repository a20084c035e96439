// The table of the measurement modes: every keyword finds its row, the
// driver codes and texts, the verdict text, and the mode check of a point.
#include "meas_test_util.h"

namespace {

// One expected row of MeasModeTable, written out by hand so that a change in the real table shows
// up as a difference. The index serves twice: as the position in MeasModeTable and as the answer
// expected from FindMeasModeByKeyword.
struct ModeRow {
    int index;
    std::vector<const char*> keywords;
    int driverMode;
    int twoValues;
    const char* name;
    const char* shortDescr;
};

const std::vector<ModeRow> kRows = {
    {1, {"R", "сопротивление"}, 5, 0, "R", "сопротивление"},
    {2, {"RIZ"}, 9, 0, "RIZ", "сопротивление изоляции"},
    {3, {"PRIZ"}, 10, 0, "PRIZ", "прочность изоляции"},
    {4, {"U", "напряжение"}, 1, 0, "U", "напряжение"},
    {5, {"UAC"}, 2, 0, "UAC", "переменное напряжение"},
    {6, {"I", "ток"}, 3, 0, "I", "ток"},
    {7, {"IAC"}, 3, 0, "IAC", "переменный ток"},
    {8, {"C", "емкость"}, 7, 0, "C", "емкость"},
    {9, {"PNP"}, 8, 1, "PNP", "PN-переходы"},
    {10, {"PNPI"}, 8, 1, "PNPI", "PN-переходы U/I"},
    {11, {"VDROP"}, 5, 0, "VDROP", "падение напряжения"},
    {12, {"DCR", "DCR_LCR"}, 11, 0, "DCR_LCR", "сопротивление DC"},
    {13, {"LS", "LS_LCR"}, 12, 0, "LS_LCR", "индуктивность, последов. экв. схема"},
    {14, {"LP", "LP_LCR"}, 13, 0, "LP_LCR", "индуктивность, паралл. экв. схема"},
    {15, {"RS", "RS_LCR"}, 14, 0, "RS_LCR", "сопротивление последов. экв. схема"},
    {16, {"RP", "RP_LCR"}, 15, 0, "RP_LCR", "сопротивление, паралл. экв. схема"},
    {17, {"CS", "CS_LCR"}, 16, 0, "CS_LCR", "емкость, последов. экв. схема"},
    {18, {"CP", "CP_LCR"}, 17, 0, "CP_LCR", "емкость, параллельная экв. схема"},
    {19, {"D", "D_LCR"}, 18, 0, "D_LCR", "тангенс угла потерь"},
    {20, {"Q", "добротность", "Q_LCR"}, 19, 0, "Q_LCR", "добротность"},
    {21, {"Z", "импеданс", "Z_LCR"}, 20, 0, "Z_LCR", "импеданс"},
    {22, {"Y", "иммитанс", "Y_LCR"}, 21, 0, "Y_LCR", "иммитанс"},
    {23, {"ESR", "ESR_LCR"}, 22, 0, "ESR_LCR", "экв. последов. сопротивление"},
    {24, {"Gp", "проводимость", "Gp_LCR"}, 23, 0, "Gp_LCR", "проводимость"},
    {25, {"Xs", "реактивность", "Xs_LCR"}, 24, 0, "Xs_LCR", "реактивность"},
    {26, {"PHASE", "фаза", "фазу", "PHASE_LCR"}, 25, 0, "PHASE_LCR", "фаза"},
};

TEST(ModesTable, EveryKeywordFindsItsRow) {
    // Guards the loop below: a row dropped from kRows would otherwise go unchecked without a
    // failure.
    ASSERT_EQ(kRows.size(), 26u);
    for (const ModeRow& r : kRows) {
        const MeasModeRow& row = MeasModeTable[r.index];
        EXPECT_EQ(row.driverMode, r.driverMode) << r.name;
        EXPECT_EQ(row.twoValues, r.twoValues) << r.name;
        EXPECT_STREQ(row.name, r.name);
        EXPECT_STREQ(row.shortDescr, r.shortDescr) << r.name;
        EXPECT_NE(row.measure, nullptr) << r.name;
        // The four keyword slots are compared by position, and the unused ones must be null. For
        // R, slots 0 and 1 hold the two words, and slots 2 and 3 must be nullptr.
        for (size_t k = 0; k < 4; ++k) {
            if (k < r.keywords.size()) EXPECT_STREQ(row.keywords[k], r.keywords[k]) << r.name;
            else EXPECT_EQ(row.keywords[k], nullptr) << r.name;
        }
        for (const char* k : r.keywords) {
            EXPECT_EQ(FindMeasModeByKeyword(k), r.index) << k;
            // Case and Cyrillic/Latin look-alike letters are folded.
            std::string lower = k;
            // Lowers Latin capitals and leaves other bytes alone, so "DCR_LCR" becomes "dcr_lcr"
            // while a Cyrillic keyword is looked up again unchanged.
            for (char& ch : lower)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            EXPECT_EQ(FindMeasModeByKeyword(lower.c_str()), r.index) << lower;
        }
    }
    EXPECT_EQ(FindMeasModeByKeyword("С"), 8);  // Cyrillic Es as Latin C
    EXPECT_EQ(FindMeasModeByKeyword("PROGUSERMODE"), 0);
    // OHM belongs to none of the rows above and also gives 0, so a result of 0 does not by itself
    // prove that a keyword was recognised.
    EXPECT_EQ(FindMeasModeByKeyword("OHM"), 0);
    EXPECT_STREQ(MeasModeTable[0].longDescr, "указывается в программе");
    EXPECT_STREQ(MeasModeTable[13].longDescr, "индуктивность, последовательная экв. схема");
    EXPECT_STREQ(MeasModeTable[23].longDescr, "эквивалентное последовательное сопротивление");
}

TEST(ModesTable, UserRowTakesTheModeItDelegatesTo) {
    // Row 0 is shared, writable state. The test puts it into a known state first and sets it back
    // to 0 at the end, so that later tests do not inherit mode 10.
    SetProgUserMode(0);
    EXPECT_EQ(MeasModeTable[0].driverMode, 0);
    EXPECT_EQ(MeasModeTable[0].formatter, FormatExpValue);
    SetProgUserMode(10);
    // Code 8 and the two-value flag are those of row 10 (PNPI), which shows that row 0 took them
    // over from the chosen mode.
    EXPECT_EQ(MeasModeTable[0].driverMode, 8);
    EXPECT_EQ(MeasModeTable[0].twoValues, 1);
    EXPECT_EQ(MeasModeTable[0].formatter, FormatVolts);
    SetProgUserMode(0);
}

TEST(ModesTable, InsulationVerdict) {
    // The verdict goes by magnitude, with the limit itself counted as breakdown: 0.49 and -0.49
    // pass, 0.5 and -0.5 fail.
    EXPECT_STREQ(FormatInsulationVerdict(0.49), "Изоляция в норме");
    EXPECT_STREQ(FormatInsulationVerdict(-0.49), "Изоляция в норме");
    EXPECT_STREQ(FormatInsulationVerdict(0.5), "Пробой изоляции");
    EXPECT_STREQ(FormatInsulationVerdict(-0.5), "Пробой изоляции");
}

class ModeCheck : public MeasTest {};

TEST_F(ModeCheck, RefusesModesTheInstrumentsCannotMeasure) {
    LoadMain();
    InstrRecord adc{}, module{};
    adc.flags = INSTR_DOREK_B;
    module.flags = INSTR_DOREK_A;
    ContactRecord onAdc{}, onModule{}, bare{};
    onAdc.instr[0] = &adc;
    onModule.instr[0] = &module;
    ContactRecord* main1 = Contact(1);
    ContactRecord* list[1];

    // The cases vary one input at a time. The ADC contact passes mode 4 with count 1 and fails
    // with count 2; main1 passes mode 1 with second = 1 and fails with second = 0.
    struct Case {
        ContactRecord* contact;
        int mode, count, second, expected;
    };
    const Case cases[] = {
        {&onAdc, 4, 1, 0, 0},     {&onAdc, 0, 1, 0, 0},     {&onAdc, 1, 1, 0, -1},  // the ADC module: U only
        {&onModule, 0, 1, 0, 0},  {&onModule, 4, 1, 0, -1},                         // the other module: mode 0 only
        {main1, 1, 1, 1, 0},      {main1, 1, 1, 0, -1},                             // main unit alone: no
        {&onAdc, 4, 2, 0, -1},                                                      // a list of two
        {&bare, 2, 1, 0, 0},      {&bare, 0, 1, 0, -1},                             // no instrument
    };
    for (const Case& c : cases) {
        list[0] = c.contact;
        EXPECT_EQ(CheckModeForPoint(c.mode, c.count, list, c.second), c.expected)
            << "mode " << c.mode << " count " << c.count;
    }
    // Checked once after the loop, whose last case is itself a refusal: mode 0 on a contact
    // without an instrument.
    EXPECT_STREQ(StatusText, "Не определен режим измерения!");
}

TEST_F(ModeCheck, UserModeAndPnpiWithoutItsOption) {
    LoadMain();
    // With the current mode at 0 the user mode has nothing to delegate to, so the measurement must
    // be refused.
    d6483->meas.current.mode = 0;
    double v = 7.0, v2 = 7.0;
    EXPECT_EQ(MeasureUserMode(0.0, &v, &v2), -1);
    EXPECT_STREQ(StatusText, "Не определен режим измерения!");
    d6483->meas.blocks[MEAS_KIND_PNP].pnp.sourceMode = 0;
    // The marker value is set again, because the call above may have written to v. The later
    // comparison with 7.0 then proves that the refused PNPI reading left the output alone.
    v = 7.0;
    EXPECT_EQ(MeasurePNPI(0.0, &v, &v2), MEAS_ERR_NO_SETTINGS);
    EXPECT_EQ(v, 7.0);
    // Row 0 formats by index until it is set.
    MeasModeTable[0].formatter = nullptr;
    char text[64];
    // With no formatter in row 0, the text must come from the current mode. Mode 4 is U, so 0.0
    // has to read exactly as FormatVolts writes it.
    d6483->meas.current.mode = 4;
    EXPECT_EQ(MeasureInModeRow(0, 0.0, &v, nullptr, text), 0);  // without hardware: U answers 0
    EXPECT_EQ(v, 0.0);
    EXPECT_STREQ(text, FormatVolts(0.0));
    // Ends the test with row 0 set up for mode 0 again, since its formatter was nulled above and
    // the table outlives the test.
    SetProgUserMode(0);
}

}  // namespace
