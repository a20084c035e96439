// Times the test-program reader and writer on a program of 4096 steps
// against tinyxml2 alone parsing and printing the same file, and the
// program's start-up to a ready main window with a configuration of 4096
// main-unit channels (the built program run from a station folder of its
// own). Built with the project, run by hand.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <tinyxml2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "tests/bench/verdict.h"
#include "tests/test_paths.h"

namespace {

std::string Temp(const char* name) {
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    return std::string(base) + "qrx-bench-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// A program of "mainparams" and 4095 comment steps, saved once.
const std::string& ProgramFile() {
    static std::string path;
    if (!path.empty()) return path;
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    RegisterStepTypes();
    MainPanel = LoadPanel(0, "QRX.uir", MP);
    NewTestProgram();
    StepTypeMethods* t = FindStepType("commentstep");
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("params", nullptr, &root);
    while (Program.stepCount < PROGRAM_STEP_MAX) {
        StepRecord* s = t->create(StepTablePanel());
        std::snprintf(s->comment, sizeof s->comment, "Проверка цепи X1:%d - X2:%d", Program.stepCount,
                      Program.stepCount + 1);
        char text[128];
        std::snprintf(text, sizeof text, "Подключите жгут %d и нажмите СТАРТ", Program.stepCount);
        xmlelem_SetAttr(root, "Message", text);
        t->load(s, root);
        Program.steps[Program.stepCount++] = s;
    }
    xmldoc_Close(doc);
    path = Temp("4096.qrx");
    std::atexit([] { DeleteFile(ProgramFile().c_str()); });
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    if (SaveTestProgram(buf) != 0) std::abort();
    return path;
}

void BM_LoadTestProgram(benchmark::State& state) {
    const std::string& path = ProgramFile();
    for (auto _ : state) {
        if (LoadTestProgram(path.c_str(), 0) != 0 || Program.stepCount != PROGRAM_STEP_MAX) std::abort();
    }
}

void BM_SaveTestProgram(benchmark::State& state) {
    const std::string& path = ProgramFile();
    if (LoadTestProgram(path.c_str(), 0) != 0) std::abort();
    std::string out = Temp("4096-out.qrx");
    for (auto _ : state) {
        char buf[300];
        std::snprintf(buf, sizeof buf, "%s", out.c_str());
        if (SaveTestProgram(buf) != 0) std::abort();
    }
    DeleteFile(out.c_str());
}

// Each arm's one pass is a function of its own, so that callgrind's
// --toggle-collect can count its instructions, which a loaded machine does
// not change (LoadTestProgram and SaveTestProgram are ours).
[[gnu::noinline]] void TxParse(const char* disk) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(disk) != tinyxml2::XML_SUCCESS) std::abort();
    benchmark::DoNotOptimize(doc.RootElement());
}

// The least a reader over tinyxml2 does: the parse, then every attribute
// of every element read once (tinyxml2 decodes a value at its first read).
[[gnu::noinline]] void TxParseAndRead(const char* disk) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(disk) != tinyxml2::XML_SUCCESS) std::abort();
    size_t sum = 0;
    const tinyxml2::XMLNode* n = doc.RootElement();
    while (n) {
        if (const tinyxml2::XMLElement* e = n->ToElement())
            for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) sum += a->Value()[0];
        if (n->FirstChild()) {
            n = n->FirstChild();
            continue;
        }
        while (n && !n->NextSibling()) n = n->Parent();
        if (n) n = n->NextSibling();
    }
    benchmark::DoNotOptimize(sum);
}

void CopyChildren(const tinyxml2::XMLElement* from, tinyxml2::XMLElement* to) {
    for (const tinyxml2::XMLElement* c = from->FirstChildElement(); c; c = c->NextSiblingElement()) {
        tinyxml2::XMLElement* e = to->GetDocument()->NewElement(c->Name());
        to->InsertEndChild(e);
        for (const tinyxml2::XMLAttribute* a = c->FirstAttribute(); a; a = a->Next())
            e->SetAttribute(a->Name(), a->Value());
        CopyChildren(c, e);
    }
}

// The least a writer over tinyxml2 does: the same elements and attributes
// built through its interface, then printed to the file.
[[gnu::noinline]] void TxBuildAndPrint(const tinyxml2::XMLDocument& source, const char* out) {
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    tinyxml2::XMLElement* root = doc.NewElement("VIR6483");
    doc.InsertEndChild(root);
    CopyChildren(source.RootElement(), root);
    if (doc.SaveFile(out) != tinyxml2::XML_SUCCESS) std::abort();
}

void BM_Tinyxml2Parse(benchmark::State& state) {
    std::string disk = SysDiskPath(ProgramFile().c_str());
    for (auto _ : state) TxParse(disk.c_str());
}

void BM_Tinyxml2ParseAndRead(benchmark::State& state) {
    std::string disk = SysDiskPath(ProgramFile().c_str());
    for (auto _ : state) TxParseAndRead(disk.c_str());
}

void BM_Tinyxml2BuildAndPrint(benchmark::State& state) {
    std::string disk = SysDiskPath(ProgramFile().c_str());
    tinyxml2::XMLDocument source;
    if (source.LoadFile(disk.c_str()) != tinyxml2::XML_SUCCESS) std::abort();
    std::string out = SysDiskPath(Temp("4096-txb.qrx").c_str());
    for (auto _ : state) TxBuildAndPrint(source, out.c_str());
    std::remove(out.c_str());
}

// The XML library alone on the same file: its conversion to Windows-1251
// and its handle tables over tinyxml2, without the steps.
void BM_QelxmlParse(benchmark::State& state) {
    std::string bytes;
    SysReadWholeFile(ProgramFile().c_str(), &bytes, 0);
    for (auto _ : state) {
        XmlDocHandle doc = xmldoc_FromText(bytes.c_str(), 1);
        if (!doc) std::abort();
        xmldoc_Close(doc);
    }
}

// The built program in a station folder laid out as scripts/station lays
// it out, in work mode (instruments searched and opened), timed from its
// start to the line it prints once its main window is shown; it then ends
// at once. Arguments: the main unit's channels (the sample's 40, or 4,096
// on 16 modules of 256), and 1 for the meter's start-up checks as the
// sample station has them (its self-test, FAST_START = 0, and its reading
// of the measuring path's parasitic capacitance, which the stand-in takes
// 0.8 s of its real-time clock for), 0 for neither (FAST_START = 1 and the
// capacitance configured, PARAZIT_C). The run must end with status 0 and
// report its main window on screen, or it is no start-up. Under a display
// (DISPLAY set) the program shows itself there, else offscreen. Judged by
// the time an operator waits: at most 1 s without the checks and 2 s with
// them, at either size.
struct Station {
    std::string folder, run;
    int channels = -1, selfTest = -1;

    bool LayOut(int wantChannels, int wantSelfTest, std::string* why) {
        if (channels == wantChannels && selfTest == wantSelfTest) return true;
        Remove();
        folder = Temp("station");
        const std::string cmd = "mkdir -p '" + folder + "/home' && '" + Utf8Path(QRX_SAMPLES_DIR, "/../scripts/station") + "' '" + Utf8Path(QRX_BIN_DIR) + "' '" + folder + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0) {
            *why = "scripts/station failed";
            return false;
        }
        std::string cfg, ini;
        if (SysReadWholeFile((folder + "/instruments.cfg").c_str(), &cfg, 0) != 0 ||
            SysReadWholeFile((folder + "/vxi6483.ini").c_str(), &ini, 0) != 0) {
            *why = "the station has no configuration";
            return false;
        }
        if (wantChannels != 40) {
            // The sample's 40 named channels, then one connector for the rest,
            // on modules of 256 channels.
            if (!Replace(&cfg, "P1NCHANS = 40", "P1NCHANS = " + std::to_string(wantChannels))) {
                *why = "the sample configuration changed";
                return false;
            }
            cfg += "\r\nP1C5 = X5:1-" + std::to_string(wantChannels - 40) + "\r\n";
            const size_t modules = ini.find("[LOBRA_1]"), debug = ini.find("[DEBUG]");
            if (modules == std::string::npos || debug == std::string::npos || debug < modules) {
                *why = "the sample unit changed";
                return false;
            }
            std::string layout;
            for (int m = 0; m * 256 < wantChannels; ++m)
                layout += "[LOBRA_" + std::to_string(m + 1) + "]\r\nSlot = " + std::to_string(m + 3) +
                          "\r\nMF_No = 1\r\nChan1 = " + std::to_string(m * 256 + 1) + "\r\nnChans = 256\r\n\r\n";
            ini.replace(modules, debug - modules, layout);
        }
        if (!Replace(&ini, "FAST_START = 0", wantSelfTest ? "FAST_START = 0" : "FAST_START = 1") ||
            !Replace(&cfg, "[COMMON]\r\n", wantSelfTest ? "[COMMON]\r\n" : "[COMMON]\r\nPARAZIT_C = 30e-12\r\n")) {
            *why = "the sample station changed";
            return false;
        }
        SysWriteWholeFile((folder + "/instruments.cfg").c_str(), cfg.data(), cfg.size(), 0);
        SysWriteWholeFile((folder + "/vxi6483.ini").c_str(), ini.data(), ini.size(), 0);
        const char* display = std::getenv("DISPLAY");
        run = "cd '" + folder + "' && env HOME='" + folder + "/home' XDG_CONFIG_HOME='" + folder +
              "/home/.config' XDG_DATA_HOME='" + folder + "/home/.local/share' QRX_REGISTRY_MACHINE='" + folder +
              "/home/machine-registry' QRX6483_INSTANCE_TABLE=QRX6483_bench_" +
              std::to_string(GetCurrentProcessId()) + (display && *display ? "" : " QT_QPA_PLATFORM=offscreen") +
              " QRX6483_EXIT_WHEN_READY=1 ./QRX6483 /R 2>&1";
        channels = wantChannels;
        selfTest = wantSelfTest;
        return true;
    }
    void Remove() {
        if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
        folder.clear();
        channels = selfTest = -1;
    }
    ~Station() { Remove(); }

    static bool Replace(std::string* text, const std::string& from, const std::string& to) {
        const size_t at = text->find(from);
        if (at == std::string::npos) return false;
        text->replace(at, from.size(), to);
        return true;
    }
};
Station g_station;

void BM_StartupToReadyWindow(benchmark::State& state) {
    std::string why;
    if (!g_station.LayOut(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    // The console speaks UTF-8.
    const std::string ready = cp1251::ToUtf8("QRX6483: готово"), window = cp1251::ToUtf8("QRX6483: главное окно ");
    const std::string notShown = cp1251::ToUtf8("не показано");
    double whole = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FILE* out = popen(g_station.run.c_str(), "r");
        if (!out) {
            state.SkipWithError("the program could not be started");
            break;
        }
        std::string text, shownLine;
        double readySeconds = -1;
        char line[1024];
        while (std::fgets(line, sizeof line, out)) {
            text += line;
            if (readySeconds < 0 && std::strncmp(line, ready.c_str(), ready.size()) == 0)
                readySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (std::strncmp(line, window.c_str(), window.size()) == 0) shownLine = line;
        }
        const int status = pclose(out);
        whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || readySeconds < 0 || shownLine.empty() ||
            shownLine.find(notShown) != std::string::npos) {
            std::fprintf(stderr, "%s", text.c_str());
            state.SkipWithError("no ready main window (its output is above)");
            break;
        }
        state.SetIterationTime(readySeconds);
    }
    state.counters["with_shutdown_s"] = whole;
}

}  // namespace

BENCHMARK(BM_LoadTestProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2ParseAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelxmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTestProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2BuildAndPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToReadyWindow)
    ->ArgsProduct({{40, 4096}, {0, 1}})
    ->ArgNames({"channels", "checks"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench::Verdict verdict(
        "tinyxml2 alone on the same 4,096-step file: the reader at most 2.5 times its parse and read (and "
        "2.75 times its bare parse), the XML library's own parse at most 1.3 times the bare parse, the "
        "writer at most 2.5 times its build and print; the start-up to the ready main window at most 1 s "
        "without the meter's start-up checks and 2 s with them",
        bench::kCpuTime);  // the start-up runs on manual time, judged by its wall clock
    verdict.Ratio("BM_LoadTestProgram", "BM_Tinyxml2ParseAndRead", 2.5);
    verdict.Ratio("BM_LoadTestProgram", "BM_Tinyxml2Parse", 2.75);
    verdict.Ratio("BM_QelxmlParse", "BM_Tinyxml2Parse", 1.3);
    verdict.Ratio("BM_SaveTestProgram", "BM_Tinyxml2BuildAndPrint", 2.5);
    for (const char* channels : {"40", "4096"}) {
        const std::string run = std::string("BM_StartupToReadyWindow/channels:") + channels;
        verdict.TimeAtMost(run + "/checks:0", 1.0);
        verdict.TimeAtMost(run + "/checks:1", 2.0);
    }
    return verdict.Run(argc, argv);
}
