// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include "measure_test_util.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "../hardware/standin_clock.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "measure/Measure.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "script/Script.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"
#include "test_paths.h"

// The name follows the "qrx-meas-" prefix directly, so "unit.cfg" becomes "qrx-meas-unit.cfg" and
// a second call with the same name overwrites the first file. TearDown deletes program files by
// this spelling, so the prefix has to change in both places. A failed write marks the test as
// failed but still returns the path.
std::string WriteTempFile(const std::string& name, const std::string& text) {
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    std::string path = std::string(base) + "qrx-meas-" + name;
    EXPECT_EQ(SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0), 0) << path;
    return path;
}

namespace {
// Read while the unit is being opened on a thread of its own.
uint32_t MainSessionNow() { return instr6483 ? std::atomic_ref<uint32_t>(instr6483->session).load() : 0; }
// A parallel task of the run is timed by the host's clock.
bool ATaskRuns() {
    // One occupied thread slot is enough. The slots are atomic because the tasks run beside the
    // thread that asks.
    for (const ParallelTask& t : ParallelTasks)
        if (t.thread.load()) return true;
    return false;
}
}  // namespace

// The clock receives functions, not a session number, so it can be installed before the unit is
// open: MainSessionNow gives 0 until the session exists.
void MeasStepsTest::UseStandInClock() {
    ASSERT_NE(standin_clock::Export(), nullptr);
    standin_clock::Use(MainSessionNow, ATaskRuns);
}

void MeasStepsTest::TearDown() {
    // A TearDown and SetUp within a test keep its thread on the stand-in's clock.
    standInClock_ = SysThreadHasOwnClock();
    // The flag above must be read before this line takes the clock off, or SetUp would find it
    // false and leave the thread on the host's clock.
    SysSetThreadClock(nullptr);
    // The switching panel's connectors, listed once from the station of this
    // test, are not the next test's.
    FreeInstrJacksList();
    // From here to LogFlags these are globals that outlive the fixture object, so a value left in
    // them would carry over into the next test of the same process.
    RunProtocolPath[0] = '\0';
    for (double& n : OptionRNorm) n = -1e9;
    ChainOptionMask = 0;
    // The options a program's run chose: a chain translation clears them, the
    // model a test fills itself does not.
    SelectedOptionMask = 0;
    LogFlags = 0;
    StepsTest::TearDown();
    // OpenHarness puts these into the process environment. They are removed so that a later test
    // does not inherit this harness or its timing.
    unsetenv("VQ6483_NETLIST");
    unsetenv("VQ6483_TIME_SCALE");
    unsetenv("VQ6483_CLOCK_SLEEP");
    // The stand-in's station as a fresh process finds it: no fault, sensor or
    // line history, and an empty call journal (it stops taking calls when
    // full, and a relay check on the real clock fills it).
    if (HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr)))
        if (auto set = reinterpret_cast<int32_t (*)(const char*)>(GetProcAddress(lib, "vqsim_set"))) set("CLEAR");
    // The path is empty in a test that wrote no netlist, and then there is nothing to delete.
    if (!netlistPath_.empty()) DeleteFile(netlistPath_.c_str());
    // The run protocol of the program file, kept read-only when it closed.
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    const std::string log = std::string(base) + "qrx-meas-program.log";
    // The read-only mark comes off before the deletion, which it could otherwise block; -1 leaves
    // the other attributes as they are.
    SetFileAttrs(log.c_str(), 0, -1, -1, -1);
    DeleteFile(log.c_str());
    // The run summaries written beside the program file, "<name> (<date>).txt"
    // and their RTF copies, read-only once written.
    const std::string summaries = "qrx-meas-program (";
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened gives an empty loop instead of an
    // exception out of the teardown.
    for (const auto& entry : std::filesystem::directory_iterator(SysDiskPath(base), ec)) {
        const std::string name = entry.path().filename().string();
        // A prefix test: "qrx-meas-program (x).txt" passes, while "qrx-meas-program.log" is
        // skipped because a dot stands where " (" is expected. The prefix is plain ASCII, so the
        // encoding of the rest of the name does not matter.
        if (name.rfind(summaries, 0) != 0) continue;
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove(entry.path(), ec);
    }
}

void MeasStepsTest::SetUp() {
    StepsTest::SetUp();
    // GoogleTest makes a new fixture object for each test, so a flag stored by TearDown is seen
    // here just when a test calls TearDown and SetUp itself.
    if (standInClock_) UseStandInClock();
}

// Sets the environment, writes the instrument file, opens the unit and names its contacts, in that
// order. timeScale_ and clockSleep_ must be set before the call. With 40 points and "P1C1 =
// A:1-40\n" the file ends in "P1NCHANS = 40" followed by that channel line. Chains can be added
// only afterwards, since they are looked up by contact name.
void MeasStepsTest::OpenHarness(const std::string& netlist, const std::string& channelLines, int points) {
    setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
    // The netlist is named as the program names files; the stand-in reads the environment as the disk does.
    setenv("VQ6483_NETLIST", SysDiskPath(netlist.c_str()).c_str(), 1);
    setenv("VQ6483_TIME_SCALE", timeScale_.c_str(), 1);
    setenv("VQ6483_CLOCK_SLEEP", clockSleep_.c_str(), 1);
    cfgPath_ = WriteTempFile("unit.cfg", "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nP1 = MAIN 1:1\n"
                                         "P1ID = m\nP1NCHANS = " + std::to_string(points) + "\n" + channelLines);
    OpenMainUnit(cfgPath_.c_str());
    // A failed ASSERT leaves just the function it stands in, so the caller has to ask before it
    // goes on with a unit that did not open.
    if (HasFatalFailure()) return;
    NameMainContacts();
}

// Loading the configuration must yield both instr6483 and d6483; the driver's own initEx then
// writes the session into the instrument record, where MainSessionNow and the counters find it.
// Each ASSERT guards the pointer or session that the following lines use.
void MeasStepsTest::OpenMainUnit(const char* cfgPath) {
    ASSERT_EQ(LoadInstrumentsCfg(cfgPath), 0);
    ASSERT_NE(instr6483, nullptr);
    ASSERT_NE(d6483, nullptr);
    using InitEx = int32_t (*)(const char*, const char*, int32_t*, int32_t*, int32_t*, uint32_t*);
    auto init = reinterpret_cast<InitEx>(instr6483->initEx);
    ASSERT_NE(init, nullptr);
    int32_t p = 0, meters = 0, modules = 0;
    ASSERT_EQ(init("vxi6483.ini", nullptr, &p, &meters, &modules, &instr6483->session), 0);
    ASSERT_NE(instr6483->session, 0u);
    SetCtrlVal(MainPanel, MP_SIMULATE, 0);
}

void MeasStepsTest::AddSampleChains(bool faultChains) {
    std::vector<std::vector<std::string>> chains = {
        {"X1:1", "X2:1"}, {"X1:2", "X2:2"}, {"X1:3", "X2:3"}, {"X1:4", "X2:4", "X3:4"},
        {"X1:5", "X2:5"}, {"X1:6", "X2:6"}, {"X1:7", "X3:7"}, {"X1:8", "X3:8"},
        {"X2:7", "X4:1"}, {"X2:8", "X4:2"}, {"X3:1", "X4:3"}, {"X3:2", "X4:4"},
        {"X3:9", "X3:10"}, {"X3:12"}};
    // Appended at the end, so the 14 chains above keep the numbers 1 to 14 and these single
    // contacts become 15 to 17.
    if (faultChains) chains.insert(chains.end(), {{"X2:9"}, {"X1:9"}, {"X1:10"}});
    for (size_t i = 0; i < chains.size(); ++i) AddChain(static_cast<int>(i) + 1, chains[i]);
}

// The chain is kept in chains_ as well as written to the model, because ApplyModel has to build it
// again after the model was cleared.
void MeasStepsTest::AddChain(int number, const std::vector<std::string>& contacts, uint32_t options) {
    chains_.push_back({number, contacts, options});
    FillChain(chains_.back());
}

// Writes one chain at the end of the model. The number is the caller's, while the index is the
// position: the first chain added as number 1 has index 0. d6483->chains must have room for one
// more record, and the contacts must already be named and indexed.
void MeasStepsTest::FillChain(const SavedChain& saved) {
    ChainRecord& c = d6483->chains[d6483->chainCount];
    c = ChainRecord{};
    c.number = saved.number;
    c.index = d6483->chainCount++;
    c.optionMask = saved.options;
    c.contactCount = static_cast<int32_t>(saved.contacts.size());
    c.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * saved.contacts.size()));
    for (size_t i = 0; i < saved.contacts.size(); ++i) {
        c.contacts[i] = FindContactIndexSorted(saved.contacts[i].c_str());
        // An unknown name must stop here, because the next line uses the result as an index into
        // pointChain.
        ASSERT_GE(c.contacts[i], 0) << saved.contacts[i];
        // The point refers back to its chain by index, not by chain number.
        if (d6483->pointChain) d6483->pointChain[c.contacts[i]] = c.index;
    }
}

void MeasStepsTest::AddPair(const std::string& a, const std::string& b) {
    pairs_.emplace_back(a, b);
    FillPair(a, b);
}

void MeasStepsTest::FillPair(const std::string& a, const std::string& b) {
    const int n = d6483->pairCount;
    // The result goes into a variable of its own, so the model keeps its old list if the
    // allocation fails. The count is raised last, once the new record is filled.
    auto* list = static_cast<PairRecord*>(MemRealloc(MEM_HERE, d6483->pairs, sizeof(PairRecord) * (n + 1)));
    ASSERT_NE(list, nullptr);
    d6483->pairs = list;
    list[n] = PairRecord{};
    list[n].point1 = FindContactIndexSorted(a.c_str());
    list[n].point2 = FindContactIndexSorted(b.c_str());
    d6483->pairCount = n + 1;
}

std::string MeasStepsTest::Describe(StepRecord* s) { return DescribeStep(s, 8192); }

// The parameters are written as XML attributes, so param="S21" becomes <params param="S21"/>, and
// go through the step type's own load as a program file's would. Values must be valid XML
// attribute text. A step that cannot be added fails the test and gives null, which the caller must
// expect.
StepRecord* MeasStepsTest::Loaded(const char* key, const std::string& params) {
    StepRecord* s = Add(key);
    EXPECT_NE(s, nullptr) << key;
    if (!s) return nullptr;
    std::string xml = "<params " + params + "/>";
    XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
    EXPECT_NE(doc, 0);
    Type(key)->load(s, xmldoc_Root(doc));
    xmldoc_Close(doc);
    return s;
}

std::string MeasStepsTest::Saved(StepRecord* s) {
    return SaveStep(s).attrs;
}

std::string MeasStepsTest::RunProgramProtocol(int level) {
    char path[MAX_PATHNAME_LEN] = "";
    MakeProtocolPath(Program.path, path, "log");
    // An older protocol at this path is removed first, so the text read below belongs to this run.
    DeleteFile(path);
    ProtocolLevel = level;
    Run();
    // Closed before it is read, so that lines still held in the file's buffer are in the text. The
    // level then goes back to 1, whatever it was before the call.
    CloseRunLogFile();
    ProtocolLevel = 1;
    std::string text;
    EXPECT_EQ(SysReadWholeFile(path, &text, 1), 0) << path;
    SetFileAttrs(path, 0, -1, -1, -1);  // a closed protocol is kept read-only
    DeleteFile(path);
    return text;
}

std::string MeasStepsTest::RunWithProtocol(int level) {
    // The run writes its protocol beside the program's file.
    std::string program = WriteTempFile("program.qrx", "");
    // The protocol's path is derived from the program's path, so an empty file in the temporary
    // folder is enough to lead the run's output there. The path is cleared again at the end
    // because that file is gone.
    std::snprintf(Program.path, sizeof Program.path, "%s", program.c_str());
    std::string text = RunProgramProtocol(level);
    DeleteFile(program.c_str());
    Program.path[0] = '\0';
    return text;
}

namespace {
// An instrument's channels named as their contacts.
void NameChannels(InstrRecord* r) {
    // A null instrument is accepted and does nothing. Channels without a configured name, or whose
    // contact lies outside the table, keep what they have.
    for (int c = 0; r && c < r->chanCount; ++c) {
        ChannelRecord& ch = r->chans[c];
        if (!ch.cfgName[0] || ch.contactIndex < 0 || ch.contactIndex >= ContactCount) continue;
        ContactRecord& k = ContactTable[ch.contactIndex];
        std::snprintf(k.name, sizeof k.name, "%s", ch.cfgName);
        // Hashed from the stored name, not from cfgName, so that the hash still fits if the copy
        // was cut to the field's size.
        k.hash = HashName(k.name);
        std::snprintf(ch.uutName, sizeof ch.uutName, "%s", ch.cfgName);
        ch.uutHash = k.hash;
    }
}
}  // namespace

void MeasStepsTest::NameMainContacts() {
    NameChannels(instr6483);
    // The lookup by name uses this index, so it has to be rebuilt after names change and before a
    // chain or pair is added.
    BuildContactIndex();
}

void MeasStepsTest::NameAllContacts() {
    for (int i = 0; i < InstrCount; ++i) NameChannels(InstrList[i]);
    BuildContactIndex();
}

// Names come first because the chains and pairs are found by them. The Fill methods are used, not
// the Add ones, which would append to the very lists being walked.
void MeasStepsTest::ApplyModel() {
    NameMainContacts();
    ClearChainModel();
    for (const SavedChain& c : chains_) FillChain(c);
    for (const auto& p : pairs_) FillPair(p.first, p.second);
}

// The model is applied from inside the run, when the recorded step of this name is executed. A
// test that places "счетчики" before a step and "итог" after it gets in stepConnects_ and
// stepReadings_ what happened between the two.
void MeasStepsTest::AddUutStep() {
    Rec("описание ОК");
    RecAction = [this](const std::string& name) {
        if (name == "описание ОК") ApplyModel();
        if (name == "счетчики") ResetCounters();
        if (name == "итог") {
            stepConnects_ = Counter(VQ6483SIM_CONNECTS);
            stepReadings_ = Counter(VQ6483SIM_MEASUREMENTS);
        }
        return 0;
    };
}

namespace {
using CountersFn = int32_t (*)(uint32_t, int32_t, int32_t, uint64_t*);
// Null when the driver or its export is missing. Counter then gives -1 and ResetCounters does
// nothing.
CountersFn Counters() {
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    return lib ? reinterpret_cast<CountersFn>(GetProcAddress(lib, "vq6483sim_counters")) : nullptr;
}
}  // namespace

// Catches what one call writes to the protocol, without a program run. It replaces RunProtocolFile
// and leaves it null, so no run protocol may be open when it is called.
std::string ProtocolOf(const std::function<void()>& call) {
    const std::string path = WriteTempFile("protocol.log", "");
    RunProtocolFile = SysFopen(path.c_str(), "w");
    EXPECT_NE(RunProtocolFile, nullptr);
    ProtocolLevel = 1;
    call();
    // Flushed while the file is still open, so that pending lines reach it before the close.
    FlushLog();
    if (RunProtocolFile) std::fclose(RunProtocolFile);
    RunProtocolFile = nullptr;
    std::string text;
    EXPECT_EQ(SysReadWholeFile(path.c_str(), &text, 1), 0);
    DeleteFile(path.c_str());
    return text;
}

int32_t SimFault(uint32_t session, const char* statement) {
    using FaultFn = int32_t (*)(uint32_t, const char*);
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    auto fault = lib ? reinterpret_cast<FaultFn>(GetProcAddress(lib, "vq6483sim_fault")) : nullptr;
    return fault ? fault(session, statement) : -1;
}

int32_t StationSet(const char* statement) {
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    auto set = lib ? reinterpret_cast<int32_t (*)(const char*)>(GetProcAddress(lib, "vqsim_set")) : nullptr;
    return set ? set(statement) : -1;
}

int ConnectedPoints(uint32_t session) {
    // The driver gets no buffer size, so the room has to be sufficient beforehand: one entry per
    // point and 8 spare, or 9 entries when MaxPoints is not yet set.
    std::vector<uint32_t> routes(static_cast<size_t>(MaxPoints > 0 ? MaxPoints : 1) + 8);
    int32_t count = 0;
    if (vq6483_route_q(session, &count, routes.data()) != 0) return -1;
    return count;
}

namespace {
using PairReadingsFn = int32_t (*)(uint32_t, int32_t, int32_t, int32_t, uint64_t*);
PairReadingsFn PairReadingsExport() {
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    return lib ? reinterpret_cast<PairReadingsFn>(GetProcAddress(lib, "vq6483sim_pair_readings")) : nullptr;
}
}  // namespace

std::vector<uint64_t> PairReadings(uint32_t session, int32_t a, int32_t b) {
    // Zeros are returned if the export is missing or fails; the failed expectation, not the
    // values, tells that from a pair without readings.
    std::vector<uint64_t> v(3, 0);
    PairReadingsFn f = PairReadingsExport();
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(f(session, a, b, 0, v.data()), 0);
    }
    return v;
}

void ResetPairReadings(uint32_t session) {
    // The fourth argument asks for the reset, with -1 for both points and no array to fill;
    // PairReadings passes 0 there and leaves the counts standing.
    if (PairReadingsFn f = PairReadingsExport()) f(session, -1, -1, 1, nullptr);
}

std::vector<uint64_t> PointCloses(uint32_t session, int32_t first, int32_t count) {
    using Fn = int32_t (*)(uint32_t, int32_t, int32_t, int32_t, uint64_t*);
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    auto f = lib ? reinterpret_cast<Fn>(GetProcAddress(lib, "vq6483sim_point_closes")) : nullptr;
    EXPECT_NE(f, nullptr);
    std::vector<uint64_t> v(static_cast<size_t>(count), 0);
    if (f) {
        EXPECT_EQ(f(session, first, count, 0, v.data()), 0);
    }
    return v;
}

int64_t MeasStepsTest::Counter(int index) {
    CountersFn f = Counters();
    if (!f) return -1;
    // The index must be from 0 to 15, the range of this array. The counts are unsigned, and the
    // signed result leaves -1 free for a failure.
    uint64_t values[16] = {};
    if (f(Session(), 0, 16, values) != 0) return -1;
    return static_cast<int64_t>(values[index]);
}

void MeasStepsTest::ResetCounters() {
    if (CountersFn f = Counters()) f(Session(), 1, 0, nullptr);
}

// Must be called inside a running test, since GoogleTest has no current test info outside one. The
// caller removes the folder with RemoveStationFolder.
std::string MakeStationFolder(const std::string& in, const std::string& prefix) {
    MakeDir(in.c_str());
    // Made anew: the same test of another run of this program beside it has its own.
    std::string folder =
        in + "/" + prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_XXXXXX";
    // Both sides in the program's Windows-1251: made on the disk in UTF-8.
    std::string disk = SysDiskPath(folder.c_str());
    // mkdtemp replaces the six X in place, so it needs a writable string ending in them, and the
    // final name is read back from that string.
    EXPECT_NE(mkdtemp(disk.data()), nullptr) << disk;
    return cp1251::FromUtf8(disk);
}

// Each pair is the name in the folder, then the sample it is copied from. The first failure ends
// the copying and leaves the earlier files there.
void CopySampleFiles(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, sample] : files) {
        std::string bytes;
        ASSERT_EQ(SysReadWholeFile((Cp1251Path(QRX_SAMPLES_DIR) + "/" + sample).c_str(), &bytes, 0), 0) << sample;
        ASSERT_EQ(SysWriteWholeFile((folder + "/" + name).c_str(), bytes.data(), bytes.size(), 0), 0) << name;
    }
}

void RemoveStationFolder(const std::string& folder) {
    std::vector<std::string> left;
    char name[MAX_FILENAME_LEN];
    // The names are collected before anything is deleted, so the search is not disturbed by its
    // own deletions. Read-only, hidden and system files are included but directories are not, so a
    // folder with a subfolder is not empty for DeleteDir.
    for (int r = GetFirstFile((folder + "/*.*").c_str(), 1, 1, 1, 1, 1, 0, name); r == 0; r = GetNextFile(name))
        left.push_back(name);
    for (const std::string& f : left) {
        const std::string path = folder + "/" + f;
        SetFileAttrs(path.c_str(), 0, -1, -1, -1);
        DeleteFile(path.c_str());
    }
    DeleteDir(folder.c_str());
}

// Cuts the continuity phase out of a whole protocol, from the separator line above its title to
// the end of its closing line. It gives an empty string when the title is absent.
std::string ContinuitySection(const std::string& protocol) {
    size_t from = protocol.find("Проверка целостности цепей.");
    if (from == std::string::npos) return "";
    size_t sep = protocol.rfind("_____", from);
    // The search finds the last five underscores of the separator, so the start moves back to the
    // beginning of that line, or to 0 when it is the protocol's first.
    if (sep != std::string::npos) from = protocol.rfind('\n', sep) == std::string::npos ? 0 : protocol.rfind('\n', sep) + 1;
    size_t end = protocol.find("не найдено.", from);
    size_t end2 = protocol.find(" - ", protocol.find("В процессе проверки целостности цепей найдено", from));
    // The line that reports faults takes precedence over "не найдено.", which could otherwise
    // match in a later section. The end is then the line break after the " - " that follows the
    // phrase.
    if (protocol.find("В процессе проверки целостности цепей найдено", from) != std::string::npos)
        end = protocol.find('\n', end2);
    else if (end != std::string::npos)
        end = protocol.find('\n', end);
    // The line break is included: a start of 100 and a break at 250 give 151 characters. Without a
    // break the rest of the protocol is returned.
    return protocol.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}
