// samples/alltypes.qrx, the program that uses every step type, laid out as
// the station lays it out (the sample configuration, the harness, the
// description files and the measurement program beside it), read through
// the program's reader and run through the run loop against the stand-ins,
// the operator's dialogs answered as a person answers them: each step's
// result and protocol lines, what the instruments did (the indicator unit
// played by route_peer.py), and the verdict, on the faulty harness and on
// its twin, and a run the operator stops.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <Multimeter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../hardware/route_peer.h"
#include "../measure_panel/probe_test_util.h"
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "py_peer.h"
#include "shell/Main.h"
#include "step_keys.h"
#include "steps_measure/ActProbe.h"
#include "test_paths.h"

namespace {

// The station folder: its name there, its file in samples/.
const std::vector<std::pair<std::string, std::string>> kStationFiles = {
    {"alltypes.qrx", "alltypes.qrx"},         {"alltypes.qrxprog", "alltypes.qrxprog"},
    {"harness.con", "harness.con"},           {"harness.cha", "harness.cha"},
    {"instruments.cfg", "instruments_alltypes.cfg"}, {"vxi6483.ini", "vxi6483.ini"},
    {"harness.net", "harness.net"},           {"harness_good.net", "harness_good.net"}};
// Where the sample program's message-based instrument and the sample
// configuration's indicator unit answer. The test's own station names the
// free ports its peers took in their place, so that suites running side by
// side on one machine never meet.
const char kSampleMeter[] = "TCPIP0::127.0.0.1::56483::SOCKET";
const char kSampleLeds[] = "TCPIP0::127.0.0.1::56484::SOCKET";
constexpr int kNotRun = -999;
const char kFourWire[] = "0:200, 1:201, 2:202, 3:203, 4:204, 5:205, 6:206, 7:207, 8:208, 9:209";
constexpr int kJump = STEP_RESULT_GOTO;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text with every from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every step of the program in its order: its type, what its run returns on
// the faulty harness and on its twin, a line it writes into the protocol on
// both, and one it writes on the faulty harness only.
struct StepCase {
    const char* key;
    int faulty, good;
    const char* line;
    const char* faultLine;
};
const StepCase kSteps[] = {
    {"mainparams", 0, 0, "      Жгут Ж-6483 (образец всех проверок)\n", nullptr},
    {"commentstep", 0, 0, "Образец всех видов проверок\n", nullptr},
    {"starthist", 0, 0, "История исполнения\n", nullptr},
    {"resettime", 0, 0, "Отсчёт времени проверки\n", nullptr},
    {"translcablesok", 0, 0, "Жгут кабелями\n", nullptr},
    {"translinstrchans", 0, 0, "Имена каналов приборов\n", nullptr},
    {"translinstrcon", 0, 0, "Соединения жгута с коммутатором\n", nullptr},
    {"translrealcha", 0, 0, "Реальные цепи (для отладки)\n", nullptr},
    {"translpairs", 0, 0, "Провода жгута парами точек\n  Цепи:\n№1 = X1:1,X2:1;\n", nullptr},
    {"translcha", 0, 0, "Цепи жгута\n", nullptr},
    {"conncrossjacks", 0, 0, "Переходники\n", nullptr},
    {"excljacks", 0, 0, "Исключённые разъёмы\n", nullptr},
    {"chainopts", 0, 0, "Цепи всех опций\n", nullptr},
    {"chainoptsnorm", 0, 0, "Нормы цепей опций\n", nullptr},
    {"translexcal", 0, 0, "Сопротивления оснастки\n", nullptr},
    {"translexcal_c", 0, 0, "Ёмкости оснастки\n", nullptr},
    {"sftrelays", 0, 0, "Самоконтроль реле\n", nullptr},
    {"check4w", 0, 0, "Оснастка 4-проводная\n", nullptr},
    {"msgpopup", 0, 0, "Подготовка\n", nullptr},
    {"picturepopup", 0, 0, "Схема подключения\n", nullptr},
    {"msgledpopup", 0, 0, "Индикаторы разъёмов\n", nullptr},
    {"ledsctrl", 0, 0, "Зажечь индикаторы\n", nullptr},
    {"ledsctrl", 0, 0, "Погасить индикаторы\n", nullptr},
    {"queryvars", 0, 0, "Номер жгута\nУстановка переменных:\n    Номер = ", nullptr},
    {"logvarpopup", 0, 0, "Серийный номер\n", nullptr},
    // The operator's first choice jumps to the label after it.
    {"multiselect", kJump, kJump, "Объём проверки\n", nullptr},
    {"label", kNotRun, kNotRun, "", nullptr},
    {"setupr", 0, 0, "Настройка измерения сопротивления.\n", nullptr},
    {"testr", 2, 0, "Проверка целостности цепей.\n",
     "НЕНОРМА: Цепь №5:\n   X1:5 - X2:5 сопротивление выше нормы (R=2.5 Ом)\n"},
    {"testkz", 1, 0, "Проверка замыканий между цепями.\n",
     "НЕНОРМА: Цепь №15 (X1:9) замкнута с цепью №16 (X1:10) (R=0.3 Ом)\n"},
    {"testtopology", 3, 0, "Проверка топологии цепей.\n", "2) Цепь №13 \"петля\" в обрыве: X3:9 и X3:10\n"},
    {"testrvibro", 3, 0, "Проверка целостности цепей под вибрацией.\n",
     "   X1:7 - X3:7 (Rмакс=более 10 Ом, больше нормы, Rср=0.08 Ом)\n"},
    {"checknou", 1, 0, "Проверка отсутствия напряжения.\n", "  Найдены нежелательные напряжения!\n"},
    {"setuppnp", 0, 0, "Настройка измерения параметров PN-переходов.\n", nullptr},
    {"setupze1920", 0, 0, "Настройка измерения LCR.\n", nullptr},
    {"program", 0, 0, "  Программа измерений завершена без ошибок.\n", nullptr},
    {"tablechecksetup", 0, 0, "Колонки таблиц\n", nullptr},
    {"tablecheck", 1, 0, "|5|X3:5     |X3:6     |1k +-5%|       1 кОм |    НОРМА |\n",
     "|3|X1:5     |X2:5     |<1     |      2.5 Ом | НЕ НОРМА |\n"},
    {"testtwistedpairs", 0, 0, "Проверка витых пар.\n", nullptr},
    {"setupriz", 0, 0, "Настройка измерения сопротивления изоляции.\n", nullptr},
    {"testriz", 2, 0, "Проверка сопротивления изоляции цепей.\n",
     "НЕНОРМА: Низкое сопротивление изоляции между цепями №14 \"экран\" (X3:12) и №17 (X2:9)"},
    {"setuppriz", 0, 0, "Настройка проверки прочности изоляции.\n", nullptr},
    {"testpriz", 2, 0, "Проверка прочности изоляции.\n", "НЕНОРМА: Пробой изоляции цепи №6 (X1:6, X2:6)"},
    {"actprobe", 0, 0, "Поиск контакта щупом\n", nullptr},
    {"aspelctrl", 0, 0, "Импульс ASPEL\n", nullptr},
    {"aspelwaveform", 0, 0, "Диаграмма ASPEL\n", nullptr},
    {"waitstopthread", 0, 0, "Конец импульса\n", nullptr},
    {"guronctrl", 0, 0, "Включить GURON24\n", nullptr},
    {"guronwaveform", 0, 0, "Диаграмма GURON24\n", nullptr},
    {"kusta104defseq", 0, 0, "Циклограмма KUSTA104\n", nullptr},
    {"setupvelsa", 0, 0, "Настройка анализатора\n", nullptr},
    {"testvelsa", 0, 0, "  Проверка завершена без ошибок.\n", nullptr},
    {"mbopenstep", 0, 0, "открыт Вольтметр (TCPIP0::127.0.0.1::56483::SOCKET)\n", nullptr},  // at the test's peer
    {"mbcmdstep", 0, 0, "на запрос *IDN?\n ответ: KORVANT,PYPEER,SN0042,1.07\n", nullptr},
    {"waittime", 0, 0, "Пауза\n", nullptr},
    {"gotostep", kJump, kJump, "Переход к концу\n", nullptr},
    // Passed over by the jump.
    {"commentstep", kNotRun, kNotRun, "", nullptr},
    {"label", kNotRun, kNotRun, "", nullptr},
    {"logstep", 0, 0, "Заключение\nПроверка жгута окончена.\n", nullptr},
    {"abortTag", 0, 0, "Завершение\n", nullptr},
    {"guronctrl", 0, 0, "Выключить GURON24\n", nullptr},
};
constexpr int kStepCount = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

// The step of the table whose protocol line is the given one; -1 if none.
int StepIndexByLine(const char* line) {
    for (int i = 0; i < kStepCount; ++i)
        if (std::strcmp(kSteps[i].line, line) == 0) return i;
    return -1;
}

// The faulty harness's verdict: each step that finds faults counts once.
std::string FailedVerdict() {
    int bad = 0;
    for (const StepCase& c : kSteps) bad += c.faulty > 0 && c.faulty != kJump ? 1 : 0;
    return "НЕНОРМ - " + std::to_string(bad) + " в " + std::to_string(bad) + " проверк" + PluralEndingAh(bad) + "\n";
}

// The dialogs the operator answers, in the order they come.
const std::vector<std::string> kDialogs = {"Подготовка", "Схема подключения", "Индикаторы", "Номер жгута",
                                           "Серийный номер", "Объём проверки"};

// The indicator unit's image with the given lamps (1-based) lit.
std::string Lit(std::initializer_list<int> leds) {
    std::string s(308, '0');
    for (int n : leds) s[static_cast<size_t>(n - 1)] = '1';
    return s;
}

// The stand-ins' own exports; their libraries stay loaded for the life of the
// process, as the binding keeps the drivers (never destroyed, so never leaked).
template <class Fn>
Fn Sim(const char* library, const char* name) {
    static auto* loaded = new std::map<std::string, HMODULE>;
    HMODULE& h = (*loaded)[library];
    if (!h) h = LoadLibrary(library);
    return h ? reinterpret_cast<Fn>(GetProcAddress(h, name)) : nullptr;
}
// The changes of a module channel's line on the shared station, oldest first.
std::vector<int32_t> LineEvents(const char* tag, int channel) {
    auto fn = Sim<int32_t (*)(const char*, int32_t, double*, int32_t*, int32_t)>("vqsimcore.dll", "vqsim_line_events");
    if (!fn) return {};
    double times[64];
    int32_t lines[64];
    const int32_t n = fn(tag, channel, times, lines, 64);
    return std::vector<int32_t>(lines, lines + (n > 0 ? std::min(n, 64) : 0));
}

// How often the modules' calls since the station's CLEAR entered the export.
int Calls(const char* name) {
    auto fn = Sim<int32_t (*)(int32_t, char*, int32_t, uint32_t*, double*)>("vqsimcore.dll", "vqsim_journal");
    if (!fn) return -1;
    int n = 0;
    for (int32_t i = 0, count = fn(-1, nullptr, 0, nullptr, nullptr); i < count; ++i) {
        char fn_name[64] = "";
        fn(i, fn_name, sizeof fn_name, nullptr, nullptr);
        n += std::strcmp(fn_name, name) == 0 ? 1 : 0;
    }
    return n;
}

class AllTypesTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        station_ = MakeStationFolder(Cp1251Path(QRX_TEST_OUT_DIR).c_str(), "alltypes_");
        leds_ = std::make_unique<RoutePeer>("glimo", "KORVANT,GLIMO308,SN6483,1.00");
        ASSERT_TRUE(leds_->py.Started());
        meter_ = std::make_unique<PyPeer>();
        ASSERT_TRUE(meter_->Started());
        CopySampleFiles(station_, kStationFiles);
        if (HasFatalFailure()) return;
        for (const auto& [name, sample] : kStationFiles) {
            const std::string path = station_ + "/" + name;
            std::string bytes;
            ASSERT_EQ(SysReadWholeFile(path.c_str(), &bytes, 0), 0) << name;
            const std::string copied = bytes;
            bytes = Here(Replaced(bytes, kSampleLeds, leds_->Resource()));
            if (bytes == copied) continue;
            const size_t mark = bytes.find("CRC32=\"");
            if (mark != std::string::npos) {
                // The program's checksum over what follows it, made anew.
                char crc[9];
                std::snprintf(crc, sizeof crc, "%08X", CalcCrc32(bytes.data() + mark + 16, bytes.size() - mark - 16));
                bytes.replace(mark + 7, 8, crc, 8);
            }
            ASSERT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0) << name;
        }
        popups_.reset();
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            // What the indicator unit was told before its window came up.
            if (r.title == "Индикаторы") ledsAtWindow_ = leds_->Fresh();
            a = UiPopupAnswer{};
            // The operator takes the first button (OK, continue, the first
            // choice) and leaves the proposed texts as they stand; a window
            // the test keeps open waits for its own action.
            a.result = keepOpen_ == r.title ? -1 : 1;
            if (keepOpen_ == r.title) keptOpen_ = true;
        });
    }
    void TearDown() override {
        unsetenv("VQ6483_FOURWIRE");
        if (auto set = Sim<int32_t (*)(const char*)>("vqsimcore.dll", "vqsim_set")) set("TIME_SCALE 1");
        UiSetPopupHook(nullptr);
        if (ActiveProbePanel > 0) HidePanel(ActiveProbePanel);
        WaitAllParallelTasks(10.0);
        CloseAllInstruments();
        if (instr6483) instr6483->session = 0;
        leds_.reset();
        meter_.reset();
        ClearChainModel();
        MeasStepsTest::TearDown();
        // The run leaves its summaries and protocols beside the program.
        RemoveStationFolder(station_);
    }
    // The station's instruments opened as the program opens them at its
    // start, then the step types offered as on that station.
    void OpenStation(const char* netlist) {
        setenv("VQ6483_CONFIG", SysDiskPath((station_ + "/vxi6483.ini").c_str()).c_str(), 1);
        setenv("VQ6483_NETLIST", SysDiskPath((station_ + "/" + netlist).c_str()).c_str(), 1);
        setenv("VQ6483_TIME_SCALE", "0", 1);
        // The run's waits for the unit cost no time (its parallel tasks
        // still get theirs, see UseStandInClock).
        setenv("VQ6483_CLOCK_SLEEP", "0", 1);
        // The four-wire fixture the program's check reads: X1:1-10's sense
        // lines on points 200-209.
        setenv("VQ6483_FOURWIRE", kFourWire, 1);
        ASSERT_EQ(LoadInstrumentsCfg((station_ + "/instruments.cfg").c_str()), 0);
        ASSERT_EQ(OpenAllInstruments(), 7);
        for (const char* name : {"MAIN", "CMD1", "CMD2", "K1", "RF1", "LEDA"}) {
            InstrRecord* r = FindInstrByName(name);
            ASSERT_NE(r, nullptr) << name;
            EXPECT_NE(r->session, 0u) << name;
        }
        leds_->vi = FindInstrByName("LEDA")->session;
        leds_->Fresh();  // its opening
        RegisterStepTypes();
        SetMainCtrlAttr(MP_SIMULATE, ATTR_CTRL_VAL, 0);
        HwType = 4;  // as the station's set-up reads it from the unit
    }
    void Load() {
        const std::string program = station_ + "/alltypes.qrx";
        shown_.clear();
        ASSERT_EQ(LoadTestProgram(program.c_str(), 1), 0);
        std::snprintf(Program.path, sizeof Program.path, "%s", program.c_str());
        std::snprintf(Program.folder, sizeof Program.folder, "%s/", station_.c_str());
        ASSERT_EQ(Program.stepCount, kStepCount);
    }
    // The operator at the active probe: touches X1:2 once the search waits,
    // leaves once it is found.
    void ProbeOperator(Operator& op) {
        op.Then([] { return ProbeStatus() == "ожидание подключения щупа..."; },
                [this] { EXPECT_EQ(SimFault(Session(), "TOUCH X1:2"), 0); })
            .Then([] { return ProbeStatus().rfind("НАЙДЕНО 1", 0) == 0; },
                  [] {
                      EXPECT_EQ(UiTestCtrlValText(ActiveProbePanel, APROBEP_FOUND), "X1:2");
                      UiTestClick(ActiveProbePanel, APROBEP_EXIT);
                  });
    }
    static std::string ProbeStatus() {
        return ActiveProbePanel > 0 ? UiTestCtrlValText(ActiveProbePanel, APROBEP_STATUSTXT) : "";
    }
    // Each step's result by its number (1-based), as the run loop traced it.
    std::map<int, int> Results() const {
        std::map<int, int> out;
        for (const std::string& l : TraceLines) {
            int step = 0, result = 0;
            if (std::sscanf(l.c_str(), "Step %d return %d", &step, &result) == 2) out[step] = result;
        }
        return out;
    }
    std::vector<std::string> DialogTitles() const {
        std::vector<std::string> v;
        for (const UiPopupRequest& r : shown_)
            if (r.kind == UI_POPUP_GENERIC) v.push_back(r.title);
        return v;
    }
    // The text with the sample's voltmeter named at this test's peer.
    std::string Here(const std::string& text) const { return Replaced(text, kSampleMeter, meter_->Resource()); }
    std::string station_;
    std::unique_ptr<RoutePeer> leds_;
    std::unique_ptr<PyPeer> meter_;
    std::vector<std::string> ledsAtWindow_;
    std::vector<UiPopupRequest> shown_;
    std::string keepOpen_;
    bool keptOpen_ = false;
};

// The file loads without a message, offers every type it holds on this
// station, and holds every registered type, none commented out.
// QRX_ALLTYPES_DRAFT names a draft to stamp into the sample first (see
// data/alltypes_draft.py): the program's own writer saves it.
TEST_F(AllTypesTest, TheSampleLoadsCleanlyAndHoldsEveryType) {
    OpenStation("harness.net");
    if (const char* draft = getenv("QRX_ALLTYPES_DRAFT")) {
        ASSERT_EQ(LoadTestProgram(draft, 1), 0);
        char path[MAX_PATHNAME_LEN];
        std::snprintf(path, sizeof path, "%s", Cp1251Path(QRX_SAMPLES_DIR, "/alltypes.qrx").c_str());
        ASSERT_EQ(SaveTestProgram(path), 0);
        std::string bytes;
        ASSERT_EQ(SysReadWholeFile(path, &bytes, 0), 0);
        ASSERT_EQ(SysWriteWholeFile((station_ + "/alltypes.qrx").c_str(), bytes.data(), bytes.size(), 0), 0);
    }
    Load();
    for (const UiPopupRequest& r : shown_) ADD_FAILURE() << U(r.title) << ": " << U(r.text);
    std::set<std::string> held;
    for (int i = 0; i < Program.stepCount; ++i) {
        const StepRecord* s = Program.steps[i];
        SCOPED_TRACE(i + 1);
        EXPECT_STREQ(s->typeKey, kSteps[i].key);
        EXPECT_EQ(s->flags & STEP_FLAG_NOT_OFFERED, 0u) << s->typeKey;
        EXPECT_EQ(s->flags & STEP_FLAG_COMMENTED, 0u) << s->typeKey;
        held.insert(s->typeKey);
    }
    int registered = 0;
    for (int i = 0; i < StepTypeRegistrySize && StepTypeRegistry[i].query; ++i) {
        if (StepTypeRegistry[i].query == STEP_REG_SEPARATOR) continue;
        const char* key = reinterpret_cast<const char*>(StepTypeRegistry[i].query(1));
        ++registered;
        EXPECT_TRUE(held.count(key)) << key;
    }
    EXPECT_EQ(registered, kRegisteredTypes);
    EXPECT_TRUE(held.count("mainparams"));
}

// The run on the faulty harness and on its twin: every step's result and
// lines, the dialogs answered, the instruments' work on the stand-ins, and
// the verdict: not in norm where the faults are measured, a pass on the twin.
TEST_F(AllTypesTest, EveryStepRunsOnTheFaultyHarnessAndOnItsTwin) {
    // The run is timed on the unit's clock: the vibration test's samples and
    // the operator's patience are its seconds, whatever the host's pace.
    UseStandInClock();
    for (const bool faulty : {true, false}) {
        SCOPED_TRACE(faulty ? "harness.net" : "harness_good.net");
        OpenStation(faulty ? "harness.net" : "harness_good.net");
        Load();
        auto clear = Sim<int32_t (*)(const char*)>("vqsimcore.dll", "vqsim_set");
        ASSERT_NE(clear, nullptr);
        clear("CLEAR");
        // The modules' clock moves only as they wait or are polled, so that
        // the analyser's sweeps and the control unit's sequence take none of
        // the host's time either; the pulses are timed by the system itself.
        clear("TIME_SCALE 0");
        Operator op;
        ProbeOperator(op);
        op.Start(180);
        shown_.clear();
        TraceLines.clear();
        HideResultPanel();  // the last verdict acknowledged
        const std::string protocol = RunProgramProtocol();
        EXPECT_EQ(op.Done(), op.Count());
        EXPECT_EQ(DialogTitles(), kDialogs);

        const std::map<int, int> results = Results();
        for (int i = 0; i < kStepCount; ++i) {
            const StepCase& c = kSteps[i];
            SCOPED_TRACE(std::to_string(i + 1) + " " + c.key);
            const int expected = faulty ? c.faulty : c.good;
            const auto it = results.find(i + 1);
            if (expected == kNotRun) {
                EXPECT_EQ(it, results.end());
            } else if (it == results.end()) {
                ADD_FAILURE() << "not run";
            } else {
                EXPECT_EQ(it->second, expected);
            }
            EXPECT_TRUE(Has(protocol, Here(c.line))) << U(Here(c.line));
            if (c.faultLine) {
                EXPECT_EQ(Has(protocol, c.faultLine), faulty) << U(c.faultLine);
            }
        }
        // The instruments did what their steps asked.
        EXPECT_EQ(LineEvents("ASP1", 1), (std::vector<int32_t>{1, 0}));  // one pulse
        EXPECT_EQ(LineEvents("ASP1", 2), (std::vector<int32_t>{1, 0}));  // the diagram
        EXPECT_EQ(LineEvents("GUR1", 1), (std::vector<int32_t>{1, 0}));  // on, and off at the end
        EXPECT_EQ(LineEvents("GUR1", 2), (std::vector<int32_t>{1, 0}));
        // The control unit took the sequence (the run's end resets the unit,
        // which deletes it again).
        EXPECT_EQ(Calls("vqkusta104_seq_define"), 1);
        EXPECT_EQ(Calls("vqkusta104_seq_add_route"), 2);
        const std::vector<std::string> received = meter_->Received();
        EXPECT_NE(std::find(received.begin(), received.end(), "*IDN?"), received.end());
        // The indicator unit, reset at the run's start and end: the message's
        // lamps lit while its window was open and dark after it, then the
        // control steps' two lit and every lamp put out.
        EXPECT_EQ(ledsAtWindow_, (std::vector<std::string>{"*RST", "ROUTE:SETUP " + Lit({1, 2, 3})}));
        EXPECT_EQ(leds_->Fresh(), (std::vector<std::string>{"ROUTE:OPEN:ALL", "ROUTE:SETUP " + Lit({5, 8}),
                                                             "ROUTE:OPEN:ALL", "*RST"}));
        EXPECT_EQ(leds_->Image(), "- " + Lit({}));
        EXPECT_EQ(leds_->py.Control("errors"), "0");
        ledsAtWindow_.clear();

        // The verdict: the result rule over the steps' results.
        EXPECT_EQ(allNotNorm.load() > 0, faulty);
        EXPECT_EQ(ResultPanelShows, faulty ? 2 : 1);
        EXPECT_EQ(Has(protocol, FailedVerdict()), faulty) << U(protocol);
        EXPECT_EQ(Has(protocol, "Все проверки в норме.\n"), !faulty);
        EXPECT_TRUE(Has(protocol, "Исполнение программы завершено")) << U(protocol);
        if (HasFailure()) std::printf("%s\n", U(protocol).c_str());

        FreeTestProgramSteps();
        CloseAllInstruments();
        if (instr6483) instr6483->session = 0;
        ClearChainModel();
        ReleaseInstrumentsCfg();
    }
}

// The operator stops the run while the first message waits: the window
// closes, no later step runs but the closing section, and the run is never
// a pass.
TEST_F(AllTypesTest, AStopAtADialogEndsTheRunWithoutAPass) {
    OpenStation("harness_good.net");
    Load();
    keepOpen_ = "Подготовка";
    Operator op;
    op.Then([this] { return keptOpen_; }, [] { mp_Stop(MainPanel, MP_STOP, EVENT_COMMIT, nullptr, 0, 0); });
    op.Start(60);
    TraceLines.clear();
    HideResultPanel();
    const std::string protocol = RunProgramProtocol();
    EXPECT_EQ(op.Done(), op.Count());
    const std::map<int, int> results = Results();
    const int message = StepIndexByLine("Подготовка\n");
    ASSERT_GE(message, 0);
    for (int i = 0; i < kStepCount; ++i) {
        SCOPED_TRACE(std::to_string(i + 1) + " " + kSteps[i].key);
        const bool ran = results.count(i + 1) != 0;
        // Up to the message, then the steps after the abort tag.
        const bool expected = (i <= message && kSteps[i].good != kNotRun) || i >= kStepCount - 2;
        EXPECT_EQ(ran, expected);
    }
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_EQ(ResultPanelShows, 0);
    EXPECT_TRUE(Has(protocol, "Исполнение программы прервано")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "Все проверки в норме.")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "Проверка целостности цепей.")) << U(protocol);
    EXPECT_TRUE(Has(protocol, "Выключить GURON24\n")) << U(protocol);
    // The indicator steps came after the stop: no lamp was ever lit.
    for (const std::string& m : leds_->Fresh()) EXPECT_NE(m.rfind("ROUTE:SETUP", 0), 0u) << m;
    EXPECT_EQ(leds_->Image(), "- " + Lit({}));
    StopRequested = 0;
}

}  // namespace
