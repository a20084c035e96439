// "instruments.cfg" read with the guards of the loader: refused values and
// combinations, bounded counts, and the warnings for what it passes over.
#include <algorithm>

#include "hw_test_util.h"
#include "platform/sys/systime.h"
#include "test_paths.h"

namespace {

using Lines = std::vector<std::string>;
// The log puts this heading in front of a refusal, while warnings come without it. Expected lists
// therefore hold E plus one line for an error and a single line for a warning.
const std::string E = "Ошибка при загрузке конфигурации";

class CfgGuardTest : public HwTest {
protected:
    // Matches one whole log line, final full stop included, wherever it stands. Other lines in the
    // log don't fail it, so tests that care about order or about extra messages compare StartLog()
    // as a whole instead.
    bool Logged(const std::string& line) {
        const Lines log = StartLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

// Ends inside [INSTR1], so text appended by a test still belongs to that section until it opens
// another. There is no P1NCHANS here: the main unit has no channels unless the test adds them.
const char kMain[] = "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = U 1:1\nP1ID = a\n";

TEST_F(CfgGuardTest, AMessageBasedMainUnitIsRefusedAndItsBlockStaysItsOwn) {
    CfgFile f(
        "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = MAIN\nDriver = MESSAGEBASED\nINTF = TCPIP\n"
        "MEAS_VAL = U\nMEAS_CMD = MEAS?\nMEAS_FMT = %lf $1\nP1 = U TCPIP::10.0.0.1::INSTR\nP1ID = a\nP1NCHANS = 2\n"
        "P1C1 = A,B\n"
        "[INSTR2]\nTYPENAME = METER\nMODEL = METER\nDriver = MESSAGEBASED\nINTF = TCPIP\n"
        "P1 = MB TCPIP::10.0.0.2::INSTR\nP1ID = b\n");
    // Twice: the second load releases the first one's records and blocks.
    for (int pass = 0; pass < 2; ++pass) {
        // Load returns 0 although the driver is refused: a bad entry is reported in the log and
        // does not fail the load.
        ASSERT_EQ(Load(f.path()), 0);
        EXPECT_EQ(StartLog(), (Lines{E, "Ошибка в описании INSTR1, Driver."})) << Utf8(StartLog());
        InstrRecord* u = Instr("U");
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(instr6483, u);
        // The context has to remain the main unit's d6483. Had the refused driver attached a
        // message-based descriptor, code that goes by the flag or by the context would read one
        // structure as the other.
        EXPECT_EQ(u->context, d6483);
        EXPECT_EQ(u->flags & INSTR_MBASED, 0u);
        EXPECT_EQ(u->init, nullptr);
        EXPECT_EQ(u->close, nullptr);
        // The other section keeps its own descriptor.
        ASSERT_EQ(MbInstrCount, 1);
        EXPECT_EQ(MbInstrList[0], Instr("MB"));
        // The cast holds only for a message-based instrument, and the magic number confirms that
        // this context really is such a descriptor and not a block shared with INSTR1.
        EXPECT_EQ(static_cast<MBasedDescr*>(Instr("MB")->context)->magic, MBASED_MAGIC);
        EXPECT_TRUE(CheckHeap());
    }
    // Released here and not left to the fixture, so that the heap check also covers the state
    // after the last load has been freed.
    ReleaseInstrumentsCfg();
    EXPECT_TRUE(CheckHeap());
}

// MaxPoints must follow the 300 contacts really made. With tables sized by the first pass's two
// points, the accesses below to index 299 would run past their end.
TEST_F(CfgGuardTest, MaxPointsCountsTheRecordsMadeAndNotTheFirstPass) {
    // INSTR1's type name is misspelt and INSTR2 has a Cyrillic "Р1": the
    // first pass counts INSTR1's two points, the second pass makes INSTR3's 300.
    CfgFile f(
        "[INSTR1]\nTYPNAME = ASPEL\nP1 = A 1:1\nP1ID = a\nP1NCHANS = 2\nP1C1 = K1,K2\n"
        "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nР1 = B 1:2\nР1ID = b\n"
        "[INSTR3]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = U 1:3\nP1ID = c\n"
        "P1NCHANS = 300\nP1C1 = X:1-300\n");
    ASSERT_EQ(Load(f.path()), 0);
    // Only U exists: INSTR1 is not read without its TYPENAME, and INSTR2 has no P1 that the loader
    // recognises.
    ASSERT_EQ(InstrCount, 1);
    EXPECT_EQ(MaxPoints, 300);
    EXPECT_EQ(ContactCount, 300);
    ASSERT_NE(d6483->pointChain, nullptr);
    // The per-point tables hold every contact.
    for (int i = 0; i < ContactCount; ++i) EXPECT_EQ(d6483->pointChain[i], NO_CHAIN);
    d6483->pointFlags[ContactCount - 1] = 1;
    // The bit is set for the pair (0, 299) and read back as (299, 0), so the order of the two
    // points must not matter. The pair also reaches the last contact.
    SetPointPairBit(0, ContactCount - 1, 1);
    EXPECT_EQ(GetPointPairBit(ContactCount - 1, 0), 1);
    // Nothing of it went without a word.
    EXPECT_TRUE(Logged("Ошибка в описании INSTR2: нет P1 = ... .")) << Utf8(StartLog());
    EXPECT_TRUE(Logged("Предупреждение: секция [INSTR1] файла instruments.cfg не прочитана.")) << Utf8(StartLog());
    EXPECT_TRUE(Logged("Предупреждение: ключ TYPNAME в [INSTR1] не используется.")) << Utf8(StartLog());
    // The key is spelt with the Cyrillic letter, as in the file text above. Typed with a Latin P
    // it would look the same and the comparison would fail.
    EXPECT_TRUE(Logged("Предупреждение: ключ Р1 в [INSTR2] не используется.")) << Utf8(StartLog());
}

// An entry may not exceed 65,536 channels, and neither may the sum of the entries. A refused entry
// adds nothing to the sum: in the last case P1 keeps its 32768, while P2's 32769 would make 65537
// and is dropped whole, not trimmed to fit.
TEST_F(CfgGuardTest, ChannelCountsAreBounded) {
    struct Case {
        const char* entries;  // P<n> and P<n>NCHANS lines after the main unit's P1
        Lines errors;         // the keys refused
        // Serves for U's channel count as well, because P2 is refused in each case that has one
        // and only U can own accepted points.
        int points;           // MaxPoints afterwards
    } const cases[] = {
        {"P1NCHANS = 200000\n", {"P1NCHANS"}, 0},
        {"P1NCHANS = 20000000\n", {"P1NCHANS"}, 0},
        {"P1NCHANS = 65537\n", {"P1NCHANS"}, 0},
        {"P1NCHANS = -5\n", {"P1NCHANS"}, 0},
        {"P1NCHANS = 2000000000\nP2 = V 1:2\nP2ID = b\nP2NCHANS = 2000000000\n", {"P1NCHANS", "P2NCHANS"}, 0},
        // The total: the second entry would pass 65,536 points.
        {"P1NCHANS = 32768\nP2 = V 1:2\nP2ID = b\nP2NCHANS = 32769\n", {"P2NCHANS"}, 32768},
    };
    for (const Case& c : cases) {
        // The two entries of 2000000000 add up to 4000000000, above the signed 32-bit limit of
        // 2147483647. Each must be refused by itself before it gets into a sum.
        CfgFile f(std::string(kMain) + c.entries);
        ASSERT_EQ(Load(f.path()), 0);
        Lines log = StartLog();
        // Looks only for the refused keys, so a case passes even if the log holds further lines.
        for (const std::string& key : c.errors)
            EXPECT_NE(std::find(log.begin(), log.end(), "Ошибка в описании INSTR1, " + key + "."), log.end())
                << c.entries << Utf8(log);
        EXPECT_EQ(MaxPoints, c.points) << c.entries;
        EXPECT_EQ(Instr("U")->chanCount, c.points) << c.entries;
        // Only the case with 32768 accepted points gets here. Its pair table is the largest of the
        // test, and a size that had wrapped to zero or below would show up as a failure.
        if (c.points) {
            EXPECT_GT(d6483->pairBitsSize, 0) << c.entries;
            ClearPointPairBits();
        }
        // Each case loads its own file, so the records of the previous one are released first.
        ReleaseInstrumentsCfg();
    }
}

// U1, U2, CAR, M1 and M2 are the five instruments that load. LOST5 stands behind INSTR4, which has
// no P1, and is left out of the count; LOST7 is well formed but comes after INSTR6 with its
// misspelt type name, and is lost with it.
TEST_F(CfgGuardTest, InstrumentsPassedOverAreNamedInTheLog) {
    CfgFile f(
        "[COMMON]\nVALUE_DIGITS = 5\n"
        "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\n"
        "P1 = U1 1:1\nP1ID = a\nP1NCHAN = 4\nP2 = U2 99:1\nP2ID = b\n"
        "[INSTR2]\nTYPENAME = BELVO\nMODEL = B\nNODRIVER = 1\nBASE = 1\nP1 = CAR NOADDRESS\nP1ID = c\n"
        "[INSTR3]\nTYPENAME = DOREK8A\nMODEL = D\nNODRIVER = 1\nMEZ = 1\n"
        "P1 = M1 CAR : 2\nP1ID = d\nP2 = M2 CAR : 2\nP2ID = e\n"
        "[INSTR4]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\n"
        "[INSTR5]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = LOST5 1:5\nP1ID = f\n"
        "[INSTR6]\nTYPNAME = ASPEL\nP1 = LOST6 1:6\nP1ID = g\n"
        "[INSTR7]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = LOST7 1:7\nP1ID = h\n"
        "[COMMON]\nVALUE_DIGITS = 3\n");
    ASSERT_EQ(Load(f.path()), 0);
    // The whole log is compared, so the order counts: messages from reading the instruments, then
    // unread sections, repeated sections and keys, unused keys, and last the choice of the main
    // unit.
    const Lines expected = {
        E,
        "Ошибка в описании INSTR1, P2.",
        "Предупреждение: INSTR3, P2: позиция 2 носителя CAR уже занята инструментом M1.",
        E,
        "Ошибка в описании INSTR4: нет P1 = ... .",
        "Предупреждение: INSTR5, P1 не загружен: описание не учтено при подсчёте инструментов.",
        "Предупреждение: секция [INSTR6] файла instruments.cfg не прочитана.",
        "Предупреждение: секция [INSTR7] файла instruments.cfg не прочитана.",
        "Предупреждение: секция [COMMON] описана в instruments.cfg повторно, её ключи добавлены к первой.",
        "Предупреждение: ключ VALUE_DIGITS в [COMMON] задан повторно, используется первое значение.",
        "Предупреждение: ключ P1NCHAN в [INSTR1] не используется.",
        "Предупреждение: ключ TYPNAME в [INSTR6] не используется.",
        "Предупреждение: инструмент U2 с ошибкой в описании назначен основным блоком (VQ6483VXI).",
    };
    EXPECT_EQ(StartLog(), expected) << Utf8(StartLog());
    // The rules themselves stay as stored files know them.
    EXPECT_EQ(InstrCount, 5);
    // The repeated [COMMON] is merged into the first, and for a key given twice the first value
    // stays: 5, not 3.
    EXPECT_EQ(GetValueDigits(), 5);
    // Of two entries of the main unit's type the later one is chosen, even though its address 99:1
    // was refused. The last warning in the list tells the user so.
    EXPECT_EQ(instr6483, Instr("U2"));
    // The misspelt P1NCHAN is ignored, so U1 has no channels instead of 4.
    EXPECT_EQ(Instr("U1")->chanCount, 0);
    // Positions count from 1 in the file and from 0 in the array, so position 2 is element 1. M2
    // was read after M1 and takes the place over.
    EXPECT_EQ(Instr("CAR")->mezzanines[1], Instr("M2"));
    EXPECT_EQ(Instr("LOST5"), nullptr);
}

// A number counts only if nothing but blanks, a tab or a comment after ";" follows it, and quotes
// around it are allowed. "4x", "35 пФ", "0,5" and "5OO" with letters O are refused whole; reading
// just their leading digits would give plausible but wrong settings.
TEST_F(CfgGuardTest, NumbersWithTrailingTextAreRefusedAndKeepTheirDefaults) {
    CfgFile f(std::string(kMain) +
              "P1NCHANS = 4x\n"
              "[COMMON]\nPARAZIT_C = 35 пФ\nMAX_R_IDC = \"0.5\"\nVALUE_DIGITS = 5 ; digits\n"
              "[DEFAULT]\nR_APER = 0,5\nRIZ_U = 5OO\nPRIZ_U = 500 ; В\nPRIZ_I = 0.01\t\n"
              "LCR_FREQ = 1000\nLCR_U = 2\nLCR_BIAS = 1.5\nPNP_I = 20\nPNP_R4X = 1.5\n"
              "[MODE6483]\nRIZ = 1 2\n");
    ASSERT_EQ(Load(f.path()), 0);
    // The lines follow the order in which the loader reads the sections, not their order in the
    // file: [COMMON] is written after [INSTR1] but reported before it.
    const Lines expected = {
        E, "Ошибка загрузки instruments.cfg [COMMON] PARAZIT_C.",
        E, "Ошибка загрузки instruments.cfg [INSTR1] P1NCHANS.",
        E, "Ошибка загрузки instruments.cfg [DEFAULT] R_APER.",
        E, "Ошибка загрузки instruments.cfg [DEFAULT] RIZ_U.",
        E, "Ошибка загрузки instruments.cfg [DEFAULT] PNP_R4X.",
        E, "Ошибка загрузки instruments.cfg [MODE6483] RIZ.",
    };
    EXPECT_EQ(StartLog(), expected) << Utf8(StartLog());
    EXPECT_DOUBLE_EQ(ParasiticCapCfg, 0.0);
    EXPECT_EQ(Instr("U")->chanCount, 0);
    EXPECT_EQ(GetValueDigits(), 5);
    // Points at the live table and is not a copy, so the last check of this test sees the values
    // left by the second LoadMeasDefaults().
    const MeasModeSettings* d = MeasDefaults;
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_R].aperture, 0.02);    // not 0 s from "0"
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_RIZ].voltage, 100.0);  // not 5 V from "5"
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_PRIZ].voltage, 500.0);
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_PRIZ].priz.currentLimit, 0.01);
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_R].r.maxI, 0.5);
    // PNP_R4X takes a whole number. 1.5 is refused and not rounded down to 1, so the mode stays 0.
    EXPECT_EQ(d[MEAS_KIND_PNP].pnp.sourceMode, 0);
    // Cutting "1 2" at the blank would give 1 as well, so this value alone proves little; the
    // [MODE6483] line in the log shows the refusal.
    EXPECT_EQ(HardwareHooks.measModeTable()[2].available, 1);
    // The LCR and PNP values are read in their own units, not as milli-units.
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_LCR].lcr.frequency, 1000.0);
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_LCR].voltage, 2.0);
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_LCR].lcr.bias, 1.5);
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_PNP].current, 20.0);

    // Start-up reads the defaults again once the hardware is known: the same
    // values are refused, and not reported twice.
    ClearStartLog();
    LoadMeasDefaults();
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
    EXPECT_DOUBLE_EQ(d[MEAS_KIND_RIZ].voltage, 100.0);
}

// A text that does not fit is refused and its field left empty, never shortened: a cut address or
// driver name could point to something else. NET1's address has 37 characters and is refused,
// NET2's has 30 and is kept.
TEST_F(CfgGuardTest, TextsLongerThanTheirFieldsAreRefused) {
    const std::string name64(64, 'N');
    const std::string conn30(30, 'C');
    const std::string id128(128, 'i');
    const std::string place72(72, 'p');
    CfgFile f(std::string(kMain) +
              "P1NCHANS = 4\nP1C1 = " + conn30 + ":1-3, OK\n"
              "P2 = " + name64 + " 1:2\nP2ID = b\n"
              "P3 = ID3 1:3\nP3ID = " + id128 + "\n"
              "[INSTR2]\nTYPENAME = NET\nMODEL = NET\nNODRIVER = 1\nINTF = TCPIP\n"
              "P1 = NET1 TCPIP0::192.168.100.200::inst0::INSTR\nP1ID = c\n"
              "P2 = NET2 TCPIP0::10.0.0.2::inst0::INSTR\nP2ID = d\n"
              "P3 = PL PLACEID=" + place72 + "\nP3ID = e\n"
              "[INSTR3]\nTYPENAME = MOD\nMODEL = MOD\nINTF = GPIB\nDriver = " + std::string(40, 'd') + ".dll\nPrefix = x\n"
              "P1 = MOD1 GPIB0::1::INSTR\nP1ID = f\n"
              "[OPTSTEPS]\nTAG1 = " + std::string(32, 't') + "\nTAG2 = testr\n");
    ASSERT_EQ(Load(f.path()), 0);
    // The option steps are read before the instruments.
    const Lines expected = {
        E, "Ошибка загрузки instruments.cfg [OPTSTEPS] TAG1.",
        E, "Ошибка описания каналов в INSTR1, P1C1: Ошибка синтаксиса.",
        E, "Ошибка в описании INSTR1, P2.",
        E, "Ошибка в описании INSTR1, P3ID.",
        E, "Ошибка в описании INSTR2, P1.",
        E, "Ошибка в описании INSTR2, P3.",
        E, "Ошибка в описании INSTR3, Driver.",
        "Предупреждение: инструмент ID3 с ошибкой в описании назначен основным блоком (VQ6483VXI).",
    };
    EXPECT_EQ(StartLog(), expected) << Utf8(StartLog());
    // No two channels became one contact, and nothing was cut.
    InstrRecord* u = Instr("U");
    // All four names are empty, the fitting "OK" included: one bad name discards the whole P1C1
    // line. Cut to the same 30 letters, the channels 1 to 3 would have become a single contact.
    EXPECT_EQ(CfgNames(u), (Lines{"", "", "", ""}));
    EXPECT_STREQ(Instr("NET2")->address, "TCPIP0::10.0.0.2::inst0::INSTR");
    EXPECT_STREQ(Instr("NET1")->address, "");
    EXPECT_STREQ(Instr("ID3")->ident, "");
    EXPECT_STREQ(Instr("PL")->placeId, "");
    EXPECT_STREQ(Instr("MOD1")->driverFile, "");
    // The refused TAG1 leaves no gap: TAG2 takes the first slot.
    ASSERT_EQ(OptStepOverrideCount, 1);
    EXPECT_STREQ(OptStepOverrides[0].key, "testr");
}

TEST_F(CfgGuardTest, ANegativeLineCountOfTheMainUnitIsRefused) {
    CfgFile f("[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nIS_NLINES = -3\nP1 = U 1:1\nP1ID = a\n");
    ASSERT_EQ(Load(f.path()), 0);
    EXPECT_TRUE(Logged("Ошибка в описании INSTR1, IS_NLINES.")) << Utf8(StartLog());
    // A refused count acts as zero lines, and no compatibility mask may keep a bit for a line that
    // does not exist.
    EXPECT_EQ(IsLineCount, 0);
    for (uint32_t mask : LineCompatMasks) EXPECT_EQ(mask, 0u);
}

// The list needs room for all 4 contacts, not just for the 1 named contact. Sized by the named
// ones, it would be overrun by the three extra hashes, which the heap check is there to catch.
TEST_F(CfgGuardTest, TheContactHashListHoldsEveryHashedContact) {
    CfgFile f(std::string(kMain) +
              "P1NCHANS = 3\nP1C1 = A,B,C\n"
              "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = K 1:2\nP1ID = k\nP1NCHANS = 1\n"
              "P1C1 = K1\n");
    ASSERT_EQ(Load(f.path()), 0);
    ASSERT_EQ(ContactCount, 4);
    ASSERT_EQ(NamedContactCount, 1);
    // Hashes given to the unnamed contacts of the main unit (as a description
    // step that names them later would): the list holds them all.
    for (int i = 0; i < 3; ++i) ContactTable[i].hash = HashName("A") + static_cast<uint32_t>(i) + 1;
    BuildContactIndex();
    EXPECT_EQ(ContactHashCount, 4);
    EXPECT_TRUE(CheckHeap());
    // The main unit's three contacts come first in the table, so K1 has index 3.
    EXPECT_EQ(FindContactIndexSorted("K1"), 3);
}

// A rebuild asked for by an event that the point order's pump runs.
int g_nestedResult = 1;
int g_nestedRuns = 0;
// Calls the build again from within itself, and keeps the result for the test to judge once the
// outer build has returned.
void RebuildFromAnEvent(void*) {
    ++g_nestedRuns;
    g_nestedResult = BuildContactTable(0);
}

TEST_F(CfgGuardTest, ARebuildDuringTheSortWaitsForTheSort) {
    CfgFile f(std::string(kMain) +
              "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = K 1:2\nP1ID = k\nP1NCHANS = 3000\n"
              "P1C1 = K:3000-1\n");
    // The range runs downwards, so the contacts arrive in reverse and the sort has real work to
    // do.
    ASSERT_EQ(Load(f.path()), 0);
    ASSERT_EQ(NamedContactCount, 3000);
    // 1 is neither success (0) nor postponed (-1), so a callback that never ran cannot be mistaken
    // for either.
    g_nestedResult = 1;
    g_nestedRuns = 0;
    Delay(0.12);  // the pump is due again
    // Has to be queued before the build starts; the sort's own pump then runs it halfway through.
    PostDeferredCall(RebuildFromAnEvent, nullptr);
    EXPECT_EQ(BuildContactTable(1), 0);
    // Without this check the test could pass with the event never delivered during the build.
    EXPECT_EQ(g_nestedRuns, 1);
    EXPECT_EQ(g_nestedResult, -1);  // put off until the build under way was done
    ASSERT_EQ(NamedContactCount, 3000);
    EXPECT_EQ(ContactCount, 3000);
    for (int i = 1; i < NamedContactCount; ++i)
        EXPECT_LE(CollateNamesNoCase(SortedContacts[i - 1]->name, SortedContacts[i]->name), 0) << i;
    EXPECT_STREQ(SortedContacts[0]->name, "K:1");
    EXPECT_NE(FindContactByName("K:2999"), nullptr);
    EXPECT_TRUE(CheckHeap());
}

// The sample configuration of the simulated station passes without a word.
TEST_F(CfgGuardTest, TheSampleConfigurationLoadsWithoutErrorsOrWarnings) {
    const std::string path = Cp1251Path(QRX_SAMPLES_DIR) + "/instruments.cfg";
    // The samples may be absent where the tests run, and the test is then skipped, not failed.
    if (FileExists(path.c_str(), nullptr) != 1) GTEST_SKIP() << "no samples/instruments.cfg";
    ASSERT_EQ(Load(path.c_str()), 0);
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
    // A file that yields no instruments might be just as silent, so the empty log alone is not
    // enough.
    EXPECT_GT(InstrCount, 0);
}

}  // namespace
