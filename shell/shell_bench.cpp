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
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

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

[[gnu::noinline]] void TxPrint(tinyxml2::XMLDocument& doc, const char* out) {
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

void BM_Tinyxml2Print(benchmark::State& state) {
    std::string disk = SysDiskPath(ProgramFile().c_str());
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(disk.c_str()) != tinyxml2::XML_SUCCESS) std::abort();
    std::string out = SysDiskPath(Temp("4096-tx.qrx").c_str());
    for (auto _ : state) TxPrint(doc, out.c_str());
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

// The built program from a station folder with 4096 main-unit channels, in
// work mode (argument 1: instruments searched and opened) or editing mode
// (2), up to its ready main window (then it ends at once).
void BM_StartupToReadyWindow(benchmark::State& state) {
    std::string station = Temp("station");
    std::string cmd = "mkdir -p '" + station + "/home' && cp -a " QRX_BIN_DIR "/QRX6483 " QRX_BIN_DIR "/*.so* " QRX_BIN_DIR
                      "/*.uir '" + station + "/' && cp " QRX_SAMPLES_DIR "/harness.net '" + station + "/'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::string cfg = "[COMMON]\r\n[INSTR1]\r\nTYPENAME = VQ6483VXI\r\nMODEL = VQ6483VXI\r\nP1 = MAIN 1: 10\r\nP1ID = m\r\n"
                      "P1NCHANS = 4096\r\nP1C1 = X1:1-4096\r\n";
    SysWriteWholeFile((station + "/instruments.cfg").c_str(), cfg.data(), cfg.size(), 0);
    std::string ini = "[MF_LA]\r\nMF1_LA = 10\r\nMF1_INTF = 0\r\n";
    for (int m = 0; m < 16; ++m)
        ini += "[LOBRA_" + std::to_string(m + 1) + "]\r\nSlot = " + std::to_string(m + 3) +
               "\r\nMF_No = 1\r\nChan1 = " + std::to_string(m * 256 + 1) + "\r\nnChans = 256\r\n";
    ini += "[DEBUG]\r\nFAST_START = 1\r\n[SIMULATOR]\r\nNETLIST = harness.net\r\nHWTYPE = 4\r\nTIME_SCALE = 0\r\n";
    SysWriteWholeFile((station + "/vxi6483.ini").c_str(), ini.data(), ini.size(), 0);
    std::string run = "cd '" + station + "' && env HOME='" + station + "/home' XDG_CONFIG_HOME='" + station +
                      "/home/.config' XDG_DATA_HOME='" + station + "/home/.local/share' QRX_REGISTRY_MACHINE='" +
                      station + "/home/machine-registry' QRX6483_INSTANCE_TABLE=QRX6483_bench_" +
                      std::to_string(GetCurrentProcessId()) +
                      " QT_QPA_PLATFORM=offscreen QRX6483_EXIT_WHEN_READY=1 ./QRX6483 " + std::string(state.range(0) == 1 ? "/R" : "-E") + " > '" + station +
                      "/out.txt' 2>&1";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int status = std::system(run.c_str());
        auto end = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program did not start");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    std::system(("rm -rf '" + station + "'").c_str());
}

}  // namespace

BENCHMARK(BM_LoadTestProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2ParseAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelxmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTestProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2Print)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2BuildAndPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToReadyWindow)->Arg(1)->Arg(2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
