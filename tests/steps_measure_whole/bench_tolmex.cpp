// The chain-table import of n rows over 400 connectors of 20 contacts on a
// station generated to match (400 instrument connectors of 26 channels):
// the whole command after the file dialog, tables read to steps made. Twice
// the rows should cost at most 2.5 times as much (processor time); an
// import that made no chain or no step fails.
// Built, not run by the tests: build/bin/bench_tolmex.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ImpTOLMEX.h"
#include "libraries/Libraries.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "tests/bench/verdict.h"

namespace {

constexpr int kConns = 400, kPins = 20;

class Station : public MeasStepsTest {
public:
    void TestBody() override {}
    void Open() {
        SetUp();
        const int points = kConns * 26;
        setenv("VQ6483_POINTS", std::to_string(points + 10).c_str(), 1);
        std::string net, channels;
        for (int c = 0; c < kConns; ++c) {
            net += "CONNECTOR X" + std::to_string(c + 1) + " " + std::to_string(26 * c) + " " + std::to_string(kPins) + "\n";
            channels += "P1C" + std::to_string(c + 1) + " = K" + std::to_string(c + 1) + ":1-26\n";
        }
        OpenHarness(WriteTempFile("bench-tolmex.net", net), channels, points);
    }
    void Close() {
        TearDown();
        unsetenv("VQ6483_POINTS");
    }
};

// The tables of n rows: pin p of each connector to pin p of the next, in a
// folder of the temporary files (not the working folder the benchmark is
// started in).
std::string WriteTables(int rows) {
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    const std::string dir = std::string(base) + "qrx-bench-tolmex-" + std::to_string(rows);
    MakeDir(dir.c_str());
    std::string chain = "B-Цепи\r\nОбозначение элемента кабеля (о)\tКонтакт (о)\tОбозначение элемента кабеля (к)\t"
                        "Контакт (к)\tСопротивление цепи\tТип цепи\t\tUсопр, В\r\n\r\n\r\n";
    for (int i = 0; i < rows; ++i) {
        const int c = i % kConns, p = (i / kConns) % kPins + 1;
        chain += "X" + std::to_string(c + 1) + "\t" + std::to_string(p) + "\tX" + std::to_string((c + 1) % kConns + 1) +
                 "\t" + std::to_string(p) + "\t0.05\t\t\t500\r\n";
    }
    std::string conns = "B-ПС\r\na\tb\tc\r\n\r\n\r\n";
    for (int c = 0; c < kConns; ++c) conns += "X" + std::to_string(c + 1) + "\t\tД\t" + std::to_string(kPins) + "\r\n";
    SysWriteWholeFile((dir + "/B-Цепи.txt").c_str(), chain.data(), chain.size(), 0);
    SysWriteWholeFile((dir + "/B-ПС.txt").c_str(), conns.data(), conns.size(), 0);
    return dir + "/B-Цепи.txt";
}

void BM_ImportChainTables(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Station s;
    s.Open();
    std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", "bench-tolmex-none");
    const std::string path = WriteTables(rows);
    for (auto _ : bench::Counted(state)) {
        UiTestWhen(
            [] {
                int v = 0;
                return ChainTablesPanel() > 0 && GetPanelAttribute(ChainTablesPanel(), ATTR_VISIBLE, &v) >= 0 && v;
            },
            [] { HidePanel(ChainTablesPanel()); });
        ImportChainTablesFrom(path.c_str());
    }
    state.counters["rows"] = rows;
    state.counters["steps"] = Program.stepCount;
    state.counters["chains"] = d6483 ? d6483->chainCount : 0;
    if (!d6483 || d6483->chainCount <= 0 || Program.stepCount <= 0) state.SkipWithError("nothing imported");
    s.Close();
}
BENCHMARK(BM_ImportChainTables)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bench::Verdict v("growth: twice the rows at most 2.5 times the time", bench::kCpuTime);
    v.Growth("BM_ImportChainTables", 2.5);
    return v.Run(argc, argv);
}
