// "instruments.cfg": sections and keys, address entries, channels and limits,
// options, the demonstration configuration and the error texts.
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include "hw_test_util.h"
#include "../child_run.h"
#include "platform/sys/bounds.h"
#include "platform/sys/ini.h"

namespace {

using Lines = std::vector<std::string>;

class CfgTest : public HwTest {};

TEST_F(CfgTest, FullConfigurationRecordsAndRoles) {
    ASSERT_EQ(Load(DataPath("full.cfg").c_str()), 0);
    // INSTR8 is missing, so INSTR9 is not read, and the log says so.
    EXPECT_EQ(StartLog(), (Lines{"Предупреждение: секция [INSTR9] файла instruments.cfg не прочитана."}))
        << Utf8(StartLog());
    ASSERT_EQ(InstrCount, 7);
    EXPECT_EQ(Instr("LOST"), nullptr);
    EXPECT_EQ(MaxPoints, 8 + 4 + 2);

    InstrRecord* main = Instr("MAIN");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(instr6483, main);
    // The mask picks out just the two expected bits; other flags of the record are not judged
    // here.
    EXPECT_EQ(main->flags & (INSTR_MAIN | INSTR_IS_USECHANS), INSTR_MAIN | INSTR_IS_USECHANS);
    EXPECT_EQ(main->interfaceType, 2);
    EXPECT_EQ(main->frame, 2);
    EXPECT_EQ(main->logicalAddress, 5);
    EXPECT_EQ(main->frameLa, 20);  // MF2_LA
    EXPECT_STREQ(main->ident, "Коммутатор");
    EXPECT_STREQ(main->subBlock, "основной блок");
    EXPECT_EQ(main->context, d6483);
    ASSERT_NE(d6483, nullptr);
    // Eight slots were declared and seven named. The empty eighth keeps its place in chans with
    // the hash 0, so channel numbers do not shift.
    EXPECT_EQ(CfgNames(main), (Lines{"X1:1", "X1:2", "X1:3", "X1:4", "X2:A", "X2:B", "X2:C", ""}));
    EXPECT_EQ(main->chans[0].cfgHash, HashName("X1:1"));
    EXPECT_EQ(main->chans[7].cfgHash, 0u);
    EXPECT_STREQ(main->chans[0].curName, "X1:1");  // working name from the configured one
    EXPECT_EQ(main->indexCount, 7);                 // the unwired slot stays out
    // The index has to be in rising order of id. Equal neighbours are allowed, since the
    // comparison is "not greater".
    for (int i = 1; i < main->indexCount; ++i)
        EXPECT_LE(main->chanIndex[i - 1].id, main->chanIndex[i].id);
    EXPECT_EQ(SwitchChans, main->chans);
    EXPECT_EQ(SwitchChanCount, 8);

    InstrRecord* cmd = Instr("CMD1");
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->flags & (INSTR_CMD | INSTR_CMD_MULTI), INSTR_CMD | INSTR_CMD_MULTI);
    EXPECT_EQ(cmd->interfaceType, 1);
    EXPECT_STREQ(cmd->address, "GPIB0::5::INSTR");
    EXPECT_EQ(cmd->lineCount, 3);
    EXPECT_EQ(cmd->lineIds[0], 5);
    EXPECT_EQ(cmd->lineIds[1], 7);
    EXPECT_EQ(cmd->lineIds[2], 9);

    InstrRecord* leds = Instr("LEDS");
    ASSERT_NE(leds, nullptr);
    EXPECT_STREQ(leds->resource, "TCPIP::10.0.0.5::5025::SOCKET");
    EXPECT_TRUE(leds->flags & INSTR_LED);
    EXPECT_EQ(leds->lineCount, 1);
    EXPECT_EQ(leds->lineIds[0], 255);
    EXPECT_EQ(StateInstr, leds);
    EXPECT_EQ(StateLine, 3);
    EXPECT_EQ(StatePass, 2);

    InstrRecord* ps = Instr("PS1");
    ASSERT_NE(ps, nullptr);
    EXPECT_STREQ(ps->resource, "*");
    EXPECT_STREQ(ps->placeId, "PS-1");
    EXPECT_EQ(ps->addressId, 16);
    EXPECT_EQ(ps->switchId, 3);
    EXPECT_EQ(ps->interfaceType, 7);
    EXPECT_TRUE(ps->flags & INSTR_POWER);
    ASSERT_NE(ps->powerKind, nullptr);
    EXPECT_STREQ(ps->powerKind->name, "ИП");
    // The templates sit at fixed places in the array, and a place the configuration does not set
    // holds an empty text, not a null.
    EXPECT_STREQ(ps->powerKind->templates[1], "OUTP ON,(@%d)");
    EXPECT_STREQ(ps->powerKind->templates[3], "VOLT");
    EXPECT_STREQ(ps->powerKind->templates[0], "");

    InstrRecord* car = Instr("CAR");
    InstrRecord* mez = Instr("M1");
    ASSERT_NE(car, nullptr);
    ASSERT_NE(mez, nullptr);
    EXPECT_STREQ(car->resource, "");
    EXPECT_EQ(car->descrBits & DESCR_BASE, DESCR_BASE);
    // Carrier and mezzanine are linked in both directions. Positions count from 0 in the records
    // and from 1 in the text for the user: index 2 is "поз.3".
    EXPECT_EQ(car->mezzanines[2], mez);
    EXPECT_EQ(mez->carrierPos, 2);
    EXPECT_STREQ(mez->ident, "АЦП,         поз.3 на Носитель");
    EXPECT_EQ(mez->flags & (INSTR_DOREK_A | INSTR_DOREK_B), INSTR_DOREK_A | INSTR_DOREK_B);
    ASSERT_EQ(Dorek8InstrCount, 1);
    EXPECT_EQ(Dorek8InstrList[0], mez);

    InstrRecord* bu = Instr("BU");
    ASSERT_NE(bu, nullptr);
    EXPECT_TRUE(bu->flags & INSTR_CONTROL_UNIT);
    EXPECT_EQ(bu->interfaceType, 4);
    EXPECT_EQ(ControlUnitState.lamps[0], 1);
    EXPECT_EQ(ControlUnitState.lamps[1], 2);
    EXPECT_EQ(ControlUnitState.userButtons[0], 5);
    EXPECT_STREQ(ControlUnitState.userButtonNames[0], "Пуск");
    EXPECT_EQ(ControlUnitState.userButtons[2], 0);  // BPER3 without a name is dropped
    EXPECT_EQ(ControlUnitState.linesConfigured, 8);

    // One type group per type name, in order of appearance; every channel
    // knows its place.
    EXPECT_EQ(InstrTypeGroupCount, 7);
    // The type is "ASPEL" in the configuration, so the search ignores case.
    EXPECT_EQ(FindInstrTypeIndex("aspel"), 1);
    EXPECT_EQ(cmd->chans[3].typeGroup, 1);
    // Type group, instrument and channel are stored in the channel itself, so they can be read
    // from it without searching the list.
    EXPECT_EQ(cmd->chans[3].instrIndex, 1);
    EXPECT_EQ(cmd->chans[3].chanIndex, 3);
    ASSERT_NE(MultiLineCmdTypes[0], nullptr);
    EXPECT_STREQ(MultiLineCmdTypes[0], "ASPEL");
    // The entry after the last multi-line type is null.
    EXPECT_EQ(MultiLineCmdTypes[2], nullptr);
}

TEST_F(CfgTest, FullConfigurationOptionsAndLimits) {
    ASSERT_EQ(Load(DataPath("full.cfg").c_str()), 0);
    EXPECT_EQ(GetValueDigits(), 5);
    EXPECT_EQ(SkipFirmwareCheck, 1);
    EXPECT_EQ(NewStepNames, 1);
    EXPECT_DOUBLE_EQ(ParasiticCapCfg, 2e-12);
    EXPECT_EQ(MaxRizChains, 12);
    EXPECT_EQ(MaxBoxRelays, 750);
    // One option reaches two places: the global MaxBoxRelays and the capacity in the main unit's
    // descriptor.
    EXPECT_EQ(d6483->relayCapacity, 750);
    // EXT_HV_VOLT wins over EXT_HV_VOLT_DC.
    EXPECT_DOUBLE_EQ(ExtHvVoltAc, 500.0);
    EXPECT_DOUBLE_EQ(ExtHvVoltDc, 500.0);
    EXPECT_EQ(PopupAfind, 1);
    EXPECT_EQ(PopupObr, 1);
    EXPECT_EQ(PopupMm, 0);
    // Several options are packed into one word: 0x1 | 0x2 | 0x20000 | 0x10 = 0x20013. The one
    // shifted by 16 is a number kept in the upper half, not a single bit.
    EXPECT_EQ(d6483->CheckFlags, 0x1u | 0x2u | (2u << 16) | 0x10u);

    // FILE, then FILE1 missing, FILE2, FILE3, after the two built-in names.
    ASSERT_EQ(MetrologyFileCount, 5);
    EXPECT_STREQ(MetrologyFiles[0], "vq6483math.dll");
    EXPECT_STREQ(MetrologyFiles[2], "first.dll");
    EXPECT_STREQ(MetrologyFiles[4], "third.dll");
    EXPECT_STREQ(PosPrinterName, "Чековый принтер");
    // TAG2 repeats TAG1: one override, enabled by ENA1 alone.
    ASSERT_EQ(OptStepOverrideCount, 2);
    EXPECT_STREQ(OptStepOverrides[0].key, "testr");
    EXPECT_EQ(OptStepOverrides[0].enabled, 1);
    EXPECT_STREQ(OptStepOverrides[1].key, "testkz");
    EXPECT_EQ(OptStepOverrides[1].enabled, 0);
    EXPECT_EQ(VxiFrameLa[0], 16);
    EXPECT_EQ(VxiFrameIntf[0], 1);
    EXPECT_EQ(VxiFrameLa[1], 20);
    EXPECT_EQ(VxiFrameIntf[1], 0);

    // XCOMM read because USE_XCOMM is set, with the defaults of the rest.
    EXPECT_EQ(d6483->useXcomm, 1);
    EXPECT_EQ(d6483->xcommLcr, 3);
    EXPECT_EQ(d6483->xcommPriz, 2);
    EXPECT_EQ(d6483->xcommProtect, 2);
    EXPECT_DOUBLE_EQ(d6483->xcommProtectU, -1.0);
    ASSERT_NE(d6483->xcommDoorMsg, nullptr);
    EXPECT_STREQ(d6483->xcommDoorMsg, "Закройте\nдверь \"А\"");

    // MODE6483: R = 1 withdraws, LS = 0 offers an LCR mode without an LCR meter.
    EXPECT_EQ(HardwareHooks.measModeTable()[1].available, 0);
    EXPECT_EQ(HardwareHooks.measModeTable()[2].available, 1);
    EXPECT_EQ(HardwareHooks.measModeTable()[12].available, 0);
    EXPECT_EQ(HardwareHooks.measModeTable()[13].available, 1);
    EXPECT_EQ(HardwareHooks.measModeTable()[14].available, 0);

    // Limits: 500 and 500.0 share slot 1 of kind 1; kind 2 has its own slot.
    InstrRecord* main = Instr("MAIN");
    // Six bits for each kind of limit, kinds counted from 0 here: kind 0 is in bits 0 to 5, kind 1
    // in bits 6 to 11. The code is a slot number in ChannelLimitValues, and 0 means no limit.
    // Channel 1 has code 1 for kind 1, so its limit is values[1] = 250.
    auto code = [&](int chan, int kind) { return (main->chans[chan].limitCodes >> (6 * kind)) & 0x3F; };
    for (int c = 0; c < 5; ++c) EXPECT_EQ(code(c, 0), 1u) << c;
    EXPECT_EQ(code(5, 0), 0u);
    EXPECT_DOUBLE_EQ(ChannelLimitValues[0].values[1], 500.0);
    // One bit for each slot taken: 0x2 is slot 1 alone. Slot 0 stays free because the code 0
    // stands for "no limit".
    EXPECT_EQ(ChannelLimitValues[0].used, 0x2u);
    EXPECT_EQ(code(0, 1), 0u);
    EXPECT_EQ(code(1, 1), 1u);
    EXPECT_EQ(code(2, 1), 0u);
    EXPECT_EQ(code(3, 1), 1u);
    EXPECT_EQ(code(4, 1), 1u);
    EXPECT_DOUBLE_EQ(ChannelLimitValues[1].values[1], 250.0);
}

TEST_F(CfgTest, BrokenEntriesAreReportedAndLoadingGoesOn) {
    ASSERT_EQ(Load(DataPath("errors.cfg").c_str()), 0);
    const std::string E = "Ошибка при загрузке конфигурации";
    // The list fixes the order as well as the texts. A reported error is mostly a pair, the
    // heading E and then the detail, but some messages come without the heading.
    const Lines expected = {
        E, "Ошибка в описании INSTR1, P1.",
        E, "Ошибка в описании INSTR1, P2ID.",
        E, "Ошибка в описании INSTR1, P3C2.",
        "P3C1:[2](0-2)", "P3C2: need 4 chans!",
        E, "Ошибка описания каналов в INSTR1, P4C1: В описании больше контактов, чем заявлено.",
        "Дублирование описания в INSTR1, P5C2: a.",
        E, "Ошибка описания пределов в INSTR1, P5LIM1_1.",
        E, "Ошибка описания пределов в INSTR1, P5LIM2_1.",
        E, "Ошибка в описании INSTR2.",
        E, "Не найден драйвер nolib_32.dll.",
        E, "Ошибка в описании INSTR4.",
        E, "Ошибка в описании INSTR5, POWER_VOLT.",
        E, "Ошибка в описании INSTR5, POWER_CURR.",
        E, "Ошибка в описании INSTR5, P1.",
        "Ошибка загрузки instruments.cfg [INSTR6] CMD2.",
        "Ошибка загрузки instruments.cfg [INSTR7] MEAS1_FMT.",
        E, "Ошибка в описании INSTR8, P1.",
        E, "Ошибка в описании INSTR9, P2.",
        E, "Ошибка в описании INSTR10: нет P1 = ... .",
        E, "Ошибка в описании [COMMON]: STATE_INSTR не найден!",
    };
    EXPECT_EQ(StartLog(), expected) << Utf8(StartLog());

    // Every entry counts, and keeps what was read before its error.
    EXPECT_EQ(InstrCount, 6 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 2);
    // An entry with more contacts than declared is reported, but the names that fit are kept.
    EXPECT_EQ(CfgNames(Instr("OVER")), (Lines{"X1:1", "X1:2"}));
    // A short description leaves the remaining slots empty instead of reducing their number.
    EXPECT_EQ(CfgNames(Instr("SHORT")), (Lines{"A1", "A2", "", "", "", ""}));
    EXPECT_EQ(CfgNames(Instr("GOOD")), (Lines{"G1"}));
    EXPECT_EQ(CfgNames(Instr("BAD")), (Lines{"", ""}));
    EXPECT_STREQ(Instr("NOID")->ident, "");
    EXPECT_STREQ(Instr("PANEL1")->address, "USB0::1::INSTR");
    // The module's driver was not found, so its entry point stays null although the record is in
    // the list. Code that calls init has to check it.
    EXPECT_EQ(Instr("MOD1")->init, nullptr);
    // A safe template stays, an unsafe one is emptied.
    EXPECT_STREQ(Instr("PS1")->powerKind->templates[1], "OUTP %d");
    EXPECT_STREQ(Instr("PS1")->powerKind->templates[3], "");
    EXPECT_STREQ(Instr("PS1")->powerKind->templates[6], "");
    // A message-based section whose descriptor failed has no descriptor.
    EXPECT_EQ(Instr("MB1")->flags & INSTR_MBASED, 0u);
    // The flag and the descriptor go together: with neither set, the instrument is also left out
    // of the message-based list.
    EXPECT_EQ(Instr("MB1")->context, nullptr);
    EXPECT_EQ(MbInstrCount, 0);
    EXPECT_EQ(StateInstr, nullptr);
    EXPECT_EQ(Instr("LATER")->mezzanines[1], nullptr);
}

TEST_F(CfgTest, MessageBasedDescriptorIsCopiedPerEntry) {
    CfgFile f(
        "[INSTR1]\nTYPENAME = METER\nMODEL = METER\nDriver = MESSAGEBASED\nINTF = TCPIP\n"
        "TMO = 500\nEOL = \\r\nCMD1 = VOLT, (1 2) = VOLT %g,%.3e $1 $2\nMEAS_VAL = U\nMEAS_CMD = MEAS?\n"
        "MEAS_FMT = %lf $1\nMODE_VAL = Предел = 10\nMODE_SET = (1) RANGE %g $1\n"
        "P1 = M1 TCPIP::10.0.0.1::INSTR\nP1ID = a\nP2 = M2 TCPIP::10.0.0.2::INSTR\nP2ID = b\n");
    ASSERT_EQ(Load(f.path()), 0);
    // The log has to be empty before the descriptors are judged, otherwise a rejected key could
    // pass for a default.
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
    ASSERT_EQ(MbInstrCount, 2);
    auto* a = static_cast<MBasedDescr*>(Instr("M1")->context);
    auto* b = static_cast<MBasedDescr*>(Instr("M2")->context);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both entries come from one section, yet changing the state of one, such as its current mode,
    // must not change the other.
    EXPECT_NE(a, b);  // each entry its own fixed part
    EXPECT_EQ(a->magic, MBASED_MAGIC);
    EXPECT_EQ(a->currentMode, 1);
    EXPECT_EQ(a->timeout, 500);
    // The configuration holds a backslash and the letter r, and the descriptor the character they
    // stand for, carriage return, 13.
    EXPECT_EQ(a->eol, 13);
    // The section sets no baud rate, so this is the default.
    EXPECT_EQ(a->baud, 115200);
    EXPECT_EQ(Instr("M2")->flags & INSTR_MBASED, INSTR_MBASED);
}

// A configuration that is there but no file to read (a pipe, an endless
// device) or larger than a configuration may be is named with its reason,
// unread (a pipe would block, /dev/zero never end), and the demonstration
// is loaded as for a missing file. Each in a child whose memory is watched.
TEST_F(CfgTest, AConfigurationThatIsNoFileIsNamedAndRefusedUnread) {
    const std::string dir = Cp1251Path(TestScratchTestDir());
    const std::string fifo = dir + "/fifo.cfg", zero = dir + "/zero.cfg";
    ASSERT_EQ(mkfifo(SysDiskPath(fifo.c_str()).c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", SysDiskPath(zero.c_str()).c_str()), 0);
    CfgFile grown("[COMMON]\n");
    // One byte above the limit, the smallest size that has to be refused.
    ASSERT_EQ(TruncateFile(grown.path(), static_cast<int64_t>(CONFIG_FILE_SIZE_MAX) + 1), 0);
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"a pipe", fifo, "это не обычный файл, а устройство или канал"},
        {"an endless device", zero, "это не обычный файл, а устройство или канал"},
        {"larger than a configuration may be", grown.path(),
         "его размер больше 4 МБ, а файлы такого рода читаются не больше этого"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda runs in the child, so the globals that Load changes there do not reach this
        // process. Its returned string comes back as run.said, the one thing to compare besides
        // the exit and the memory.
        const ChildRun run = RunInChild(
            [&] {
                // Only messages shown by this load are reported; earlier ones are skipped by
                // starting at the old count.
                const size_t before = popups_.Shown().size();
                const int r = Load(c.path.c_str());
                std::string told;
                // A separator that the messages do not contain marks the end of each, so two
                // messages cannot be mistaken for one.
                for (size_t i = before; i < popups_.Shown().size(); ++i) told += popups_.Shown()[i].text + "\x1d";
                return std::to_string(r) + " " + std::to_string(InstrCount) + "\x1d" + told;
            },
            AddressSpaceBytes() + (1ull << 30), 60);
        ASSERT_TRUE(run.exited) << run.status;
        // The demonstration: its two instruments.
        EXPECT_EQ(run.said, "0 2\x1dФайл конфигурации " + c.path + " не прочитан: " + c.reason +
                                ".\nЗагружается демонстрационная конфигурация.\x1d");
        // 32L << 10 is 32768 KB, or 32 MB, far below the gigabyte of growth the child is allowed.
        // Under a sanitizer, which needs memory of its own, the limit is three times that.
        EXPECT_LT(run.grownKb, (kChildRunSanitized ? 3 : 1) * (32L << 10));
    }
    // The pipe and the link were made by hand, so they are removed by hand.
    unlink(SysDiskPath(fifo.c_str()).c_str());
    unlink(SysDiskPath(zero.c_str()).c_str());
}

TEST_F(CfgTest, MissingFileLoadsTheDemonstration) {
    ASSERT_EQ(Load("/nonexistent/folder/instruments.cfg"), 0);
    // Exactly one message: the missing file and the change to the demonstration are told together.
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_EQ(popups_.Shown()[0].text, "Файл конфигурации не найден!\nЗагружается демонстрационная конфигурация.");
    ASSERT_EQ(InstrCount, 2);
    // Every channel can become a contact: the main unit's 400 and the 30
    // command channels.
    EXPECT_EQ(MaxPoints, 430);
    EXPECT_EQ(NewStepNames, 1);
    ASSERT_NE(d6483, nullptr);
    InstrRecord* main = InstrList[0];
    EXPECT_EQ(instr6483, main);
    EXPECT_EQ(main->flags, INSTR_MAIN);
    ASSERT_EQ(main->chanCount, 400);
    // Four connectors of 100 contacts: index 99 is the last of 1X1, index 100 starts 1X2 at
    // contact 1, and index 399 ends 1X4.
    EXPECT_STREQ(main->chans[0].cfgName, "1X1:1");
    EXPECT_STREQ(main->chans[99].cfgName, "1X1:100");
    EXPECT_STREQ(main->chans[100].cfgName, "1X2:1");
    EXPECT_STREQ(main->chans[399].cfgName, "1X4:100");
    InstrRecord* cmd = InstrList[1];
    EXPECT_STREQ(cmd->typeName, "ASPEL");
    EXPECT_EQ(cmd->flags, INSTR_CMD | INSTR_CMD_MULTI);
    ASSERT_EQ(cmd->chanCount, 30);
    EXPECT_STREQ(cmd->chans[0].cfgName, "CMD:1");
    EXPECT_STREQ(cmd->chans[29].cfgName, "CMD:30");
    EXPECT_EQ(cmd->lineCount, 2);
    EXPECT_EQ(cmd->lineIds[1], 2);
    // The command channels are contacts of their own, named as configured.
    EXPECT_EQ(ContactCount, 430);
    // Of the 430 contacts only the 30 command ones have names after loading. The main unit's 400
    // are still nameless, so a search by name cannot find them yet.
    EXPECT_EQ(NamedContactCount, 30);
    EXPECT_NE(FindContactByName("CMD:17"), nullptr);
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
}

TEST_F(CfgTest, EmptyFileGivesNoInstrumentAndNoBlock) {
    // Without a file name nothing is loaded and the answer is -1. That differs from an empty file,
    // which loads with 0 and no instruments.
    EXPECT_EQ(LoadInstrumentsCfg(""), -1);
    EXPECT_EQ(LoadInstrumentsCfg(nullptr), -1);
    ASSERT_EQ(Load(DataPath("empty.cfg").c_str()), 0);
    EXPECT_EQ(InstrCount, 0);
    EXPECT_EQ(MaxPoints, 0);
    // With no instruments there is no main unit's descriptor either, so code using d6483 has to
    // allow for null.
    EXPECT_EQ(d6483, nullptr);
    // The default number of digits, since the file sets none.
    EXPECT_EQ(GetValueDigits(), 4);
}

TEST_F(CfgTest, SectionScanStartsUnnumberedAndEndsAtAGap) {
    ASSERT_EQ(Load(DataPath("gaps.cfg").c_str()), 0);
    ASSERT_EQ(InstrCount, 2);
    EXPECT_STREQ(InstrList[0]->name, "FIRST");
    EXPECT_STREQ(InstrList[1]->name, "ONE");
    // The section after the gap is not read, so its instrument is absent rather than moved up to
    // the next place.
    EXPECT_EQ(Instr("THREE"), nullptr);
    // A further switching instrument gets contacts of its own.
    EXPECT_EQ(instrSternloom, InstrList[1]);
    EXPECT_EQ(instr6483, InstrList[0]);
    // Contact 1 belongs to the second switching instrument and has no name yet, so owning a
    // contact does not depend on its being named.
    EXPECT_EQ(ContactTable[1].instr[0], InstrList[1]);
    EXPECT_STREQ(ContactTable[1].name, "");
}

TEST_F(CfgTest, RolesWithoutAndWithTwoMainUnits) {
    {
        CfgFile f("[INSTR1]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = A1 1:1\nP1ID = a\n");
        ASSERT_EQ(Load(f.path()), 0);
        ASSERT_NE(instr6483, nullptr);
        // Without a main unit instr6483 is still not null. It points to an empty record with no
        // channels, so loops over its channels simply do nothing, but it must not be looked for in
        // InstrList.
        EXPECT_NE(instr6483, InstrList[0]);  // a blank record outside the list
        EXPECT_EQ(instr6483->chanCount, 0);
        EXPECT_NE(d6483, nullptr);
    }
    {
        CfgFile f(
            "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = U1 1:1\nP1ID = a\n"
            "P2 = U2 1:2\nP2ID = b\n[INSTR2]\nTYPENAME = IS6483VXI\nMODEL = I\nNODRIVER = 1\n"
            "P1 = IS 1:3\nP1ID = c\n");
        ASSERT_EQ(Load(f.path()), 0);
        // Both entries of the section are main units, and the last one read takes the role.
        EXPECT_EQ(instr6483, Instr("U2"));
        EXPECT_EQ(instrIS, Instr("IS"));
        EXPECT_EQ(instrSternloom, nullptr);
    }
}

TEST_F(CfgTest, LimitsAndTheirSixtyFourthValue) {
    std::string text = "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = U 1:1\nP1ID = a\n"
                       "P1NCHANS = 2\nP1C1 = A,B\n";
    // Sixty-four different values for channel 1, one more than fit: the code has six bits and 0
    // means "none", which leaves slots 1 to 63.
    for (int m = 1; m <= 64; ++m)
        text += "P1LIM3_" + std::to_string(m) + " = (" + std::to_string(m) + ") 1\n";
    // The first two values differ by 0.5e-21 and so have to share a slot. The third names channel
    // 3 of an instrument with two, which is an error.
    text += "P1LIM4_1 = (1e-21) 2\nP1LIM4_2 = (1.5e-21) 1\nP1LIM1_1 = (7) 3\n";
    CfgFile f(text);
    ASSERT_EQ(Load(f.path()), 0);
    const std::string E = "Ошибка при загрузке конфигурации";
    // The kinds are read in the order of their numbers, not in the order of the text: the error of
    // LIM1 comes before that of LIM3 although its line is last in the file.
    EXPECT_EQ(StartLog(), (Lines{E, "Ошибка описания пределов в INSTR1, P1LIM1_1.", E,
                                 "Ошибка описания пределов в INSTR1, P1LIM3_64."}))
        << Utf8(StartLog());
    InstrRecord* u = Instr("U");
    // Kind LIM3 is at bits 12 to 17, that is 6 x 2. Each accepted value replaced the one before on
    // channel 1, and the refused 64th left 63 in force.
    EXPECT_EQ((u->chans[0].limitCodes >> 12) & 0x3F, 63u);
    EXPECT_DOUBLE_EQ(ChannelLimitValues[2].values[63], 63.0);
    // Values within 1e-20 share a slot.
    EXPECT_EQ((u->chans[1].limitCodes >> 18) & 0x3F, 1u);
    EXPECT_EQ((u->chans[0].limitCodes >> 18) & 0x3F, 1u);
}

TEST_F(CfgTest, IniHelpers) {
    CfgFile f("[S]\nA = 0x10\nD = 20\nE = 0.5\nG = 1.0001\nFILE2 = x\nP = \n[T1]\nK = 1\n");
    IniText ini = Ini_New(0);
    ASSERT_EQ(Ini_ReadFromFile(ini, f.path()), 0);
    int32_t i = 7;
    // A missing key leaves the variable as it was, so callers put the default in it before
    // reading.
    IniReadInt(ini, "S", "missing", &i);
    EXPECT_EQ(i, 7);
    IniReadInt(ini, "S", "A", &i);
    // Integers may be written in hexadecimal: 0x10 is 16.
    EXPECT_EQ(i, 16);
    struct Ms {
        const char* key;
        double expected;
    } const ms[] = {{"D", 0.02}, {"E", 0.5}, {"G", 1.0001}};
    for (const Ms& c : ms) {
        double v = -1;
        IniReadDoubleMs(ini, "S", c.key, &v);
        EXPECT_DOUBLE_EQ(v, c.expected) << c.key;
    }
    char name[256];
    EXPECT_EQ(FindIniKeyPattern(ini, "S", "FILE%d", name), 3);
    EXPECT_STREQ(name, "FILE2");
    EXPECT_EQ(FindIniSectionPattern(ini, "T%d", name), 3);
    EXPECT_STREQ(name, "T1");
    // Without a match the answer is 0 and the name is emptied, so a name left from an earlier
    // search cannot be used by mistake.
    EXPECT_EQ(FindIniSectionPattern(ini, "U%d", name), 0);
    EXPECT_STREQ(name, "");
    Ini_Dispose(ini);

    char out[64];
    // The result has seven characters and the answer is 8, so the terminating zero is counted.
    // Only \n and \" are replaced here; \t stays as a backslash and a letter.
    EXPECT_EQ(UnescapeCfgText(out, "a\\nb\\\"c\\t"), 8);
    EXPECT_STREQ(out, "a\nb\"c\\t");
}

TEST_F(CfgTest, FormatTemplateCheck) {
    // Each row gives the template, the conversion letters allowed, the greatest number of
    // conversions and whether the modifier l may be used. The limits matter because printf takes
    // its arguments on trust: a %s for a number, or one conversion too many, would read something
    // that was not passed.
    struct Case {
        const char* text;
        const char* letters;
        int max;
        int l;
        int expected;
    } const cases[] = {
        {"VOLT %d", "diouxX", 1, 0, 0},
        {"OUTP %-03d%%", "diouxX", 1, 0, 0},
        {"VOLT %s", "diouxX", 1, 0, -1},
        {"CURR %n", "diouxX", 1, 0, -1},
        {"A %d %d", "diouxX", 1, 0, -1},
        {"A %*d", "diouxX", 1, 0, -1},
        {"A %ld", "diouxX", 1, 0, -1},
        {"SET %.3e,%g", "eEfFgGaA", 2, 1, 0},
        {"SET %lf", "eEfFgGaA", 2, 1, 0},
        {"trailing %", "eEfFgGaA", 2, 1, -1},
    };
    // Rows to note: "%%" is plain text and uses up no conversion, and "%*d" fails because the star
    // takes an argument of its own. "%ld" fails with l = 0 while "%lf" passes with l = 1, and a
    // percent sign at the very end is refused.
    for (const Case& c : cases)
        EXPECT_EQ(CheckCfgFormat(c.text, c.letters, c.max, c.l), c.expected) << c.text;
}

}  // namespace
