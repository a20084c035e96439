// Command lines of the command instruments without hardware: requests built
// from contacts and texts with their refusals, the line masks and the line
// conflict, busy channels of a running pulse, the pulse checks, the texts,
// and the timing diagrams: their errors, planned length and run.
#include <algorithm>
#include <atomic>
#include <cstdarg>

#include "hw_test_util.h"
#include "platform/sys/systime.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {

std::vector<std::string> g_logged;
void CatchLogged(int, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_logged.push_back(text);
}
std::string Logged() {
    std::string all;
    for (auto& l : g_logged) all += l;
    return all;
}

// A main unit, an ASPEL module of two lines carrying K1..K4 and a one-line
// GURON24 carrying G1..G2; none opened (no hardware is driven).
const char kCfg[] =
    "[COMMON]\n"
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 4\nP1C1 = X1:1-4\n"
    "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = asp\nP1NCHANS = 70\nP1NLINES = 2\n"
    "P1C1 = K1,K2,K3,K4,K5,K6,K7,K8,K9,K10,K11,K12,K13,K14,K15,K16,K17,K18,K19,K20,K21,K22,K23,K24,K25,K26,K27,K28,K29,K30,K31,K32,K33,K34,K35\nP1C2 = K36,K37,K38,K39,K40,K41,K42,K43,K44,K45,K46,K47,K48,K49,K50,K51,K52,K53,K54,K55,K56,K57,K58,K59,K60,K61,K62,K63,K64,K65,K66,K67,K68,K69,K70\n"
    "[INSTR3]\nTYPENAME = GURON24\nMODEL = G\nNODRIVER = 1\nP1 = CMD2 1:3\nP1ID = gur\nP1NCHANS = 2\nP1NLINES = 1\n"
    "P1LINES = 3\nP1C1 = G1,G2\n";

// A channel's busy word as the pulse tasks write it (atomically).
int32_t Busy(ChannelRecord& ch) { return LoadBusy(ch); }

class CmdLines : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        file_ = std::make_unique<CfgFile>(kCfg);
        ASSERT_EQ(Load(file_->path()), 0);
        // The main unit's points take their channels' names, as the UUT
        // description gives them.
        for (int c = 0; c < instr6483->chanCount; ++c) {
            ChannelRecord& ch = instr6483->chans[c];
            if (!ch.cfgName[0] || ch.contactIndex < 0) continue;
            ContactRecord& k = ContactTable[ch.contactIndex];
            std::snprintf(k.name, sizeof k.name, "%s", ch.cfgName);
            k.hash = HashName(k.name);
            std::snprintf(ch.uutName, sizeof ch.uutName, "%s", ch.cfgName);
        }
        BuildContactIndex();
        aspel_ = Instr("CMD1");
        guron_ = Instr("CMD2");
        ASSERT_TRUE(aspel_ && guron_);
        WithoutHardware = 1;
        CheckOnly = 0;
        StopRequested = 0;
        QuietCmdLog = 0;
    }
    void TearDown() override {
        WaitAllParallelTasks(5.0);
        for (ParallelTask& t : ParallelTasks)
            while (t.busy.load()) Sleep(1);
        CheckOnly = 1;
        StopRequested = 0;
        QuietCmdLog = 0;
        HwTest::TearDown();
    }
    ContactRecord* C(const char* name) {
        ContactRecord* c = FindContactByName(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    CmdLineSet* FromText(int kind, int32_t line, const char* text) {
        const char* texts[1] = {text};
        return BuildCmdSetFromText(kind, 1, &line, 1, texts);
    }
    // The mask of a contact's channel on the ASPEL.
    uint32_t Mask(int channel) { return aspel_->chans[channel].lineMask; }
    std::unique_ptr<CfgFile> file_;
    InstrRecord* aspel_ = nullptr;
    InstrRecord* guron_ = nullptr;
};

TEST_F(CmdLines, RequestsFromContactsAndTheirRefusals) {
    // Two contacts on line 2, a third on every line: one entry, three pairs.
    CmdLineSet* set = FromText(CMD_KIND_ON, 2, "K1,K3");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->entryCount, 1);
    EXPECT_EQ(set->entries[0].instr, aspel_);
    ASSERT_EQ(set->entries[0].pairCount, 2);
    EXPECT_EQ(set->entries[0].pairs[1].channel, 2);
    EXPECT_EQ(set->entries[0].pairs[1].line, 2);
    FreeCmdLineSet(set);

    // A line without contacts: every instrument carrying it, every channel.
    const int32_t line3 = 3, none = 0;
    ContactRecord* const* noList = nullptr;
    set = BuildCmdSetFromContacts(CMD_KIND_OFF, 1, &line3, &none, &noList);
    ASSERT_NE(set, nullptr);
    // Instruments that are not open are skipped even without hardware.
    EXPECT_EQ(set->entryCount, 0);
    FreeCmdLineSet(set);

    struct Refusal {
        int32_t line;
        const char* text;
        const char* message;
    } const refusals[] = {
        {3, "K1", "Контакт K1 не подключен к линии 3 ни одного командного инструмента!"},
        {1, "X1:1", "Контакт X1:1 не подключен ни к какому командному инструменту!"},
        {0, "X1:2", "Контакт X1:2 не подключен ни к какому командному инструменту!"},
        {1, "нет", "Контакт \"нет\" не определен"},
    };
    for (const Refusal& r : refusals) {
        StatusText[0] = '\0';
        EXPECT_EQ(FromText(CMD_KIND_ON, r.line, r.text), nullptr) << r.text;
        EXPECT_NE(std::string(StatusText).find(r.message), std::string::npos) << cp1251::ToUtf8(StatusText);
    }

    // With hardware, an instrument that is not open is named.
    WithoutHardware = 0;
    EXPECT_EQ(FromText(CMD_KIND_ON, 1, "K1"), nullptr);
    EXPECT_STREQ(StatusText, "Контакт K1 принадлежит отсутствующему asp!");
    WithoutHardware = 1;
}

TEST_F(CmdLines, RequestsBeyondTheirSizesAreRefused) {
    // 65 channels of one instrument in one request.
    std::string many;
    for (int i = 1; i <= 65; ++i) many += (i > 1 ? "," : "") + std::string("K") + std::to_string(i);
    EXPECT_EQ(FromText(CMD_KIND_ON, 1, many.c_str()), nullptr);
    EXPECT_STREQ(StatusText, "Слишком много каналов инструмента asp в одной команде (не более 64)!");
    many.resize(many.rfind(','));
    CmdLineSet* set = FromText(CMD_KIND_ON, 1, many.c_str());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->entries[0].pairCount, 64);
    FreeCmdLineSet(set);
    // Five lines from texts.
    const int32_t lines[5] = {1, 1, 1, 1, 1};
    const char* texts[5] = {"K1", "K2", "K3", "K4", "K5"};
    EXPECT_EQ(BuildCmdSetFromText(CMD_KIND_ON, 5, lines, 1, texts), nullptr);
    EXPECT_STREQ(StatusText, "Слишком много линий в одной команде (не более 4)!");
}

TEST_F(CmdLines, MasksFollowSwitchingAndTwoLinesConflict) {
    const int32_t line1 = 1, line2 = 2;
    const char* k1[1] = {"K1"};
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_ON, 0, 0, 0, 1, &line1, k1), 0);
    EXPECT_EQ(Mask(0), 1u);
    // Line 2 beside line 1: refused unless line 2's word allows line 1.
    LineCompatMasks[1] = 0;
    StatusText[0] = '\0';
    EXPECT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_ON, 0, 0, 0, 1, &line2, k1), -1);
    EXPECT_STREQ(StatusText, "Ошибка: попытка замкнуть две линии!");
    EXPECT_EQ(Mask(0), 1u);
    StopRequested = 0;
    LineCompatMasks[1] = 1u << 0;
    EXPECT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_ON, 0, 0, 0, 1, &line2, k1), 0);
    EXPECT_EQ(Mask(0), 3u);
    // Off on line 1 keeps line 2; "все" with kind 0 clears every line of every instrument.
    EXPECT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_OFF, 0, 0, 0, 1, &line1, k1), 0);
    EXPECT_EQ(Mask(0), 2u);
    const char* k2[1] = {"K2"};
    const int32_t line3 = 3;
    const char* g1[1] = {"G1"};
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_ON, 0, 0, 0, 1, &line1, k2), 0);
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_ON, 0, 0, 0, 1, &line3, g1), 0);
    EXPECT_EQ(guron_->chans[0].lineMask, 1u);
    const char* all[1] = {"все"};
    EXPECT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_OFF, 0, 0, 0, 1, &line2, all), 0);
    EXPECT_EQ(Mask(0) | Mask(1) | guron_->chans[0].lineMask, 0u);
    EXPECT_STREQ(StatusText, "отключение всех команд");
}

TEST_F(CmdLines, APulseHoldsItsChannelsAndTheChecksBeforeIt) {
    const int32_t line1 = 1;
    const char* k1[1] = {"K1"};
    // Two pulses started together: the second finds the channel taken.
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "P1", CMD_KIND_PULSE, 0.3, 0, 0, 1, &line1, k1), 0);
    EXPECT_EQ(Busy(aspel_->chans[0]), 1);
    EXPECT_EQ(StartCmdTaskByChannels(nullptr, "P2", CMD_KIND_PULSE, 0.3, 0, 0, 1, &line1, k1), -1);
    EXPECT_STREQ(StatusText, "K1 (asp) уже используется!");
    EXPECT_EQ(StopRequested.load(), 0);  // the run goes on
    int named = 0;
    for (ParallelTask& t : ParallelTasks) named += t.thread.load() && std::strcmp(t.name, "P1") == 0;
    EXPECT_EQ(named, 1);
    WaitAllParallelTasks(5.0);
    for (ParallelTask& t : ParallelTasks)
        while (t.busy.load()) Sleep(1);
    EXPECT_EQ(Busy(aspel_->chans[0]), 0);

    struct Bad {
        int kind;
        double duration, period;
        const char* message;
    } const bad[] = {
        {CMD_KIND_PULSE, 0.0005, 0, "Не задана длительность."},
        {CMD_KIND_TRAIN, 0.9995, 1.0, "Период должен быть больше длительности."},
    };
    for (const Bad& b : bad) {
        StopRequested = 0;
        EXPECT_EQ(StartCmdTaskByChannels(nullptr, "", b.kind, b.duration, b.period, 2, 1, &line1, k1), -1);
        EXPECT_STREQ(StatusText, b.message);
        EXPECT_EQ(StopRequested.load(), 1);
    }
    StopRequested = 0;
    // An endless train runs until stopped; its planned end lies 999999 s ahead.
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "T", CMD_KIND_TRAIN, 0.01, 0.02, 0, 1, &line1, k1), 0);
    ParallelTask* train = nullptr;
    for (ParallelTask& t : ParallelTasks)
        if (t.thread.load() && std::strcmp(t.name, "T") == 0) train = &t;
    ASSERT_NE(train, nullptr);
    for (int i = 0; i < 500 && train->plannedEnd.load() == 0.0; ++i) Sleep(1);
    EXPECT_GT(train->plannedEnd.load() - Timer(), 999000.0);
    StopParallelTask(train, 1, 2000);
    while (train->busy.load()) Sleep(1);
    EXPECT_EQ(Busy(aspel_->chans[0]), 0);
}

TEST_F(CmdLines, TextsOfTheActions) {
    g_logged.clear();
    SpyTrace = CatchLogged;
    LogFlags |= 4;
    const int32_t lines[2] = {1, 2};
    const char* texts[2] = {"K1,K2", "K3"};
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_ON, 0, 0, 0, 2, lines, texts), 0);
    EXPECT_STREQ(StatusText, "включение команд");
    std::string all = Logged();
    EXPECT_NE(all.find("Включение каналов:\n линия 1: K1,K2\n линия 2: K3\n"), std::string::npos)
        << cp1251::ToUtf8(all);
    // One-line instruments: the channel list alone.
    const int32_t line3 = 3;
    const char* g[1] = {"G1,G2"};
    g_logged.clear();
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_OFF, 0, 0, 0, 1, &line3, g), 0);
    all = Logged();
    EXPECT_NE(all.find("Отключение каналов: \n"), std::string::npos);
    EXPECT_NE(all.find("линия 3: G1,G2"), std::string::npos) << cp1251::ToUtf8(all);
    // Quiet: nothing logged, the status line still changes.
    QuietCmdLog = 1;
    g_logged.clear();
    StatusText[0] = '\0';
    ASSERT_EQ(StartCmdTaskByChannels(nullptr, "", CMD_KIND_ON, 0, 0, 0, 1, &line3, g), 0);
    EXPECT_TRUE(g_logged.empty());
    EXPECT_STREQ(StatusText, "включение команд");
    SpyTrace = nullptr;
}

// ---- timing diagrams ----------------------------------------------------------------------

struct DiagramError {
    const char* text;
    const char* message;
    int offset;
};

TEST_F(CmdLines, DiagramErrorsAreShownAtTheirElement) {
    CheckOnly = 1;
    const DiagramError cases[] = {
        {"K1 1;", "Первым элементом описания должно быть время в секундах, метка или 'повтор'!", 0},
        {"0.5 = K1;", "Вторым элементом описания должен быть номер линии или 0(отключить)!", 6},
        {"0.5 1 K1;\nповтор;\n0.5 0 K1;", "Оператор бесконечного повтора должен быть последним", 10},
        {"0.5 1 K1;\nповтор 2;\n0.5 0 K1;", "Оператор повтора всей последовательности должен быть в ней последним", 10},
        {":a\n0.5 1 K1;\nповтор 2, b;", "Метка b не найдена", 13},
        {"0.5 1 K1;\nповтор -1;", "После слова \"повтор\" должна быть точка с запятой или счетчик повторов!", 17},
        {"0.5 1 X1:1;", "Контакт X1:1 не подключен ни к какому командному инструменту!", 6},
    };
    for (const DiagramError& c : cases) {
        StopRequested = 0;
        int offset = -1;
        EXPECT_EQ(StartTimingDiagram(0, nullptr, c.text, &offset), -1) << c.text;
        EXPECT_STREQ(StatusText, c.message) << cp1251::ToUtf8(StatusText);
        EXPECT_EQ(offset, c.offset) << c.text;
        EXPECT_EQ(StopRequested.load(), 1);
    }
    // 4096 elements are too many; 4095 pass.
    std::string big;
    for (int i = 0; i < 4095; ++i) big += "0 1 K1;\n";
    StopRequested = 0;
    EXPECT_EQ(StartTimingDiagram(0, nullptr, big.c_str(), nullptr), 0);
    big += "0 0 K1;\n";
    EXPECT_EQ(StartTimingDiagram(0, nullptr, big.c_str(), nullptr), -1);
    EXPECT_STREQ(StatusText, "Недостаточно памяти для выполнения операции!");
}

// The diagram's task, and the pump running on the main thread meanwhile.
ParallelTask* Diagram(const char* name) {
    for (ParallelTask& t : ParallelTasks)
        if (t.thread.load() && std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

TEST_F(CmdLines, DiagramsRunAsTasksForWhatTheyPlan) {
    // On and off three times: three passes planned and made.
    const double start = Timer();
    ASSERT_EQ(StartTimingDiagram(0, "D1", "; three passes\n0.05 линия 1 - K1;\n0.05 0 K1;\nповтор 3;\n", nullptr), 0);
    ParallelTask* t = Diagram("D1");
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 500 && t->plannedEnd.load() == 0.0; ++i) Sleep(1);
    EXPECT_NEAR(t->plannedEnd.load() - start, 0.3, 0.05);
    int pumps = 0;
    while (t->busy.load()) {
        PumpEvents();
        ++pumps;
    }
    EXPECT_GE(Timer() - start, 0.3);
    EXPECT_GT(pumps, 1);
    EXPECT_EQ(Mask(0), 0u);
    EXPECT_EQ(Busy(aspel_->chans[0]), 0);

    // A label and a repeat of five passes; the lines keep the last switching.
    ASSERT_EQ(StartTimingDiagram(0, "D2", "0 1 K2;\n:loop\n0.01 2 K3;\n0.01 0 K3;\nповтор 5, loop\n0 2 K4;", nullptr), 0);
    t = Diagram("D2");
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 500 && t->plannedEnd.load() == 0.0; ++i) Sleep(1);
    const double planned = t->plannedEnd.load() - Timer();
    EXPECT_LT(planned, 0.11);
    while (t->busy.load()) Sleep(1);
    EXPECT_EQ(Mask(1), 1u);
    EXPECT_EQ(Mask(2), 0u);
    EXPECT_EQ(Mask(3), 2u);

    // An endless diagram stops between switchings when asked.
    ASSERT_EQ(StartTimingDiagram(0, "", "0.05 1 K5;\n0.05 0 K5;\nповтор;", nullptr), 0);
    t = Diagram("Временная диаграмма ASPEL/KUSTA104/LOBRAx/MATRIX");
    ASSERT_NE(t, nullptr);
    Sleep(120);
    StopParallelTask(t, 1, 1000);
    while (t->busy.load()) Sleep(1);
    EXPECT_EQ(Busy(aspel_->chans[4]), 0);
}

TEST_F(CmdLines, PreciseWaitEndsOnTheStopEvent) {
    HANDLE stop = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const double t0 = Timer();
    EXPECT_EQ(PreciseWaitUntil(stop, t0 + 0.02), 100);
    EXPECT_GE(Timer(), t0 + 0.02);
    SetEvent(stop);
    EXPECT_EQ(PreciseWaitUntil(stop, Timer() + 10.0), 0);
    EXPECT_LT(Timer() - t0, 1.0);
    CloseHandle(stop);
}

}  // namespace
