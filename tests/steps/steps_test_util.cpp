// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include "steps_test_util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "script/Script.h"
#include "test_scratch.h"
#include "test_paths.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "steps/StepsInternal.h"

std::vector<std::string> RecCalls;
std::function<int(const std::string&)> RecAction;
int RecTypeIndex = -1;
std::vector<std::string> TraceLines;

namespace {

StepRecord* RecCreate(int) {
    auto* r = static_cast<StepRecord*>(MemCalloc(MEM_HERE, sizeof(StepRecord)));
    if (r) std::strcpy(r->typeKey, "rec");
    return r;
}
void RecFree(StepRecord* r) { MemFree(r); }
int RecRun(StepRecord* r) {
    RecCalls.push_back(r->comment);
    return RecAction ? RecAction(r->comment) : 0;
}
intptr_t rec_Query(int index) {
    switch (index) {
        case 0: return reinterpret_cast<intptr_t>("Запись");
        case 1: return reinterpret_cast<intptr_t>("rec");
        case 4: return reinterpret_cast<intptr_t>(RecCreate);
        case 5: return reinterpret_cast<intptr_t>(RecFree);
        case 14: return reinterpret_cast<intptr_t>(RecRun);
        default: return 0;
    }
}

// The trace hook is called by LogMsg on any thread (task threads included).
std::mutex g_traceLock;
void Trace(int, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(g_traceLock);
    TraceLines.push_back(text);
}

int g_mainPanel = 0;

#ifdef QRX_STEPS_ALONE
// Without the shell: the main panel as the step panels' parent.
void InstallMainWindowFake() { StepsHooks.stepTablePanel = [] { return g_mainPanel; }; }
#endif

}  // namespace

void StepsTest::SetUp() {
    static bool once = false;
    if (!once) {
        once = true;
        ReleaseInstrumentsCfg();
#ifdef QRX_STEPS_ALONE
        InstallMainWindowFake();
#endif
        RegisterStepTypes();
        // It stands for a check of the unit: a run of recorded steps has
        // checked something.
        RecTypeIndex = AddExtraStepType(rec_Query, STEP_TRAIT_CHECK);
        g_mainPanel = LoadPanel(0, "QRX.uir", MP);
    }
    ASSERT_GT(g_mainPanel, 0);
    MainPanel = g_mainPanel;
    // Every type's editor as a fresh process has it: a run or a program
    // read earlier may have left a type showing its read-only copy.
    for (StepTypeMethods& t : StepTypeTable) {
        if (!t.typeKey) break;
        if (t.setViewMode) t.setViewMode(0);
    }
    popups_ = std::make_unique<UiPopupScript>();
    RecCalls.clear();
    RecAction = nullptr;
    TraceLines.clear();
    {
        std::lock_guard<std::mutex> hold(g_traceLock);
        SpyTrace = Trace;
    }
    LastFinishTime = -10.0;
    // The hardware's type as a process knows it before a unit is opened: a
    // test that opened one (or set it) leaves it behind.
    HwType = 0;
    HwRevision = 0;
    StopRequested = 0;
    StepMode = StepNext = StepSkip = 0;
    BreakpointsOn = 0;
    OperatorMode = 0;
    WithoutHardware = 1;
    SetCtrlVal(MainPanel, MP_SIMULATE, 1);
    ShowStatus(nullptr);
    ExecErrorText.Clear();
    // As a run's start clears them: a driver call an earlier test made fail
    // is no fault of the steps this one runs on their own.
    DriverErrorStatus = 0;
    DriverErrorCall = nullptr;
    // No verdict shown yet: an earlier run may have left its result panel up.
    if (ResultPanel > 0) HidePanel(ResultPanel);
    ResultPanelShows = 0;
    ASSERT_EQ(NewTestProgram(), 0);
}

void StepsTest::TearDown() {
    WaitAllParallelTasks(2.0);
    // Every task thread has ended before the next test (or the exit): a
    // task's slot is free a moment before its thread is gone.
    EXPECT_TRUE(UiTestPumpUntil([] { return BusyParallelTaskCount() == 0; }, 5000));
    bool taskRan = false;
    for (ParallelTask& t : ParallelTasks) {
        taskRan = taskRan || t.routine;
        if (!t.busy.load()) t.routine = nullptr;
    }
    if (taskRan) Sleep(20);
    FreeTestProgramSteps();
    RecAction = nullptr;
    SpyTrace = nullptr;
    if (instr6483 && instr6483->session && instr6483->close) instr6483->close(instr6483->session);
    if (instr6483) instr6483->session = 0;
    MainUnitPrepError[0] = '\0';
    ReleaseInstrumentsCfg();
    if (!cfgPath_.empty()) DeleteFile(cfgPath_.c_str());
    WithoutHardware = 1;
    StagedSwitchTime = 0.0;
    popups_.reset();
    EXPECT_TRUE(CheckHeap());
}

StepRecord* StepsTest::Add(const char* key, const char* comment, uint32_t flags) {
    StepTypeMethods* t = FindStepType(key);
    EXPECT_NE(t, nullptr) << key;
    if (!t || !t->create) return nullptr;
    StepRecord* s = t->create(StepsHooks.stepTablePanel());
    EXPECT_NE(s, nullptr) << key;
    if (!s) return nullptr;
    std::snprintf(s->comment, sizeof s->comment, "%s", comment);
    s->flags = flags;
    Program.steps[Program.stepCount++] = s;
    StepsHooks.stepTableInsertRow(Program.stepCount, t->title, s->comment);
    return s;
}

void StepsTest::Run() {
    LastFinishTime = -10.0;
    mp_Start(MainPanel, MP_START, EVENT_COMMIT, nullptr, 0, 0);
}

void StepsTest::OpenStation(const std::string& moreSections) {
    setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
    cfgPath_ = Cp1251Path(TestScratchTestDir(), "/qrx-steps.cfg");
    std::string text =
        "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 400\n" +
        moreSections;
    ASSERT_EQ(SysWriteWholeFile(cfgPath_.c_str(), text.data(), text.size(), 0), 0);
    ASSERT_EQ(LoadInstrumentsCfg(cfgPath_.c_str()), 0);
    ASSERT_NE(instr6483, nullptr);
    using InitEx = int32_t (*)(const char*, const char*, int32_t*, int32_t*, int32_t*, uint32_t*);
    auto init = reinterpret_cast<InitEx>(instr6483->initEx);
    ASSERT_NE(init, nullptr);
    int32_t points = 0, meters = 0, modules = 0;
    ASSERT_EQ(init("vxi6483.ini", nullptr, &points, &meters, &modules, &instr6483->session), 0);
    ASSERT_NE(instr6483->session, 0u);
    SetCtrlVal(MainPanel, MP_SIMULATE, 0);
}

bool StepsTest::Traced(const std::string& line) const {
    for (const std::string& l : TraceLines)
        if (l == line) return true;
    return false;
}

void SaveVerdictUir(int resultPanel, uint32_t stateWord, const std::string& path) {
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    int pass = 0, fail = 0, height = 0, width = 0;
    GetCtrlAttribute(resultPanel, PFP_PASS, ATTR_VISIBLE, &pass);
    GetCtrlAttribute(resultPanel, PFP_FAIL, ATTR_VISIBLE, &fail);
    GetPanelAttribute(resultPanel, ATTR_HEIGHT, &height);
    GetPanelAttribute(resultPanel, ATTR_WIDTH, &width);
    auto text = [](const char* t) { return cp1251::ToUtf8(t); };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uir>\n";
    x += "  <panel name=\"PFP\" title=\"" + text("Результат") + "\" top=\"0\" left=\"0\" height=\"" +
         std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" backcolor=\"0xF0F0F0\">\n";
    const char* verdict[2] = {"PASS", "FAIL"};
    const char* colour[2] = {"0x10A020", "0xD01010"};
    int shown[2] = {pass, fail};
    for (int i = 0; i < 2; ++i)
        x += std::string("    <control name=\"") + verdict[i] + "\" kind=\"textmsg\" top=\"45\" left=\"" +
             (i ? "85" : "70") + "\" value=\"" + verdict[i] + "\" pointsize=\"96\" bold=\"1\" "
             "textcolor=\"0xFFFFFF\" bgcolor=\"" + colour[i] + "\" visible=\"" + std::to_string(shown[i]) + "\"/>\n";
    x += "    <control name=\"CLOSE\" kind=\"button\" label=\"" + text("Закрыть") +
         "\" top=\"210\" left=\"90\" width=\"110\" height=\"30\"/>\n";
    x += "    <control name=\"OK\" kind=\"button\" label=\"OK\" top=\"210\" left=\"220\" width=\"110\" height=\"30\"/>\n";
    x += "  </panel>\n";
    // The lamps of the state word: run, high voltage, faults, pass, fail.
    x += "  <panel name=\"LAMPS\" title=\"" + text("Лампы") + "\" top=\"0\" left=\"0\" height=\"60\" width=\"330\">\n";
    const char* labels[5] = {"ИСП", "ВН", "ОШ", "НОРМА", "НЕНОРМА"};
    for (int i = 0; i < 5; ++i)
        x += "    <control name=\"L" + std::to_string(i) + "\" kind=\"led\" label=\"" + text(labels[i]) +
             "\" top=\"24\" left=\"" + std::to_string(14 + 58 * i) + "\" width=\"24\" height=\"24\" oncolor=\"" +
             (i == 1 || i == 4 ? "0xFF2020" : "0x20E020") + "\" value=\"" + std::to_string((stateWord >> i) & 1) +
             "\"/>\n";
    x += "  </panel>\n</uir>\n";
    ASSERT_EQ(SysWriteWholeFile(path.c_str(), x.data(), x.size(), 0), 0) << path;
}

SavedStep SaveStep(StepRecord* s) {
    SavedStep out;
    XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
    FindStepType(s->typeKey)->save(s, xmldoc_Root(doc));
    for (XmlAttrHandle a = xmlelem_FirstAttr(xmldoc_Root(doc)); a; a = xmlattr_Next(a))
        out.attrs += std::string(xmlattr_Name(a)) + "=" + xmlattr_Val(a) + " ";
    if (const char* text = xmlelem_GetText(xmldoc_Root(doc))) {
        out.hasText = true;
        out.text = text;
    }
    xmldoc_Close(doc);
    return out;
}

std::string DescribeStep(StepRecord* s, size_t size) {
    std::vector<char> text(size);
    char* end = FindStepType(s->typeKey)->describe(s, text.data(), size);
    return std::string(text.data(), end);
}
